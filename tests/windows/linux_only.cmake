# Test suites that the Windows build leaves out, each with its reason. The
# README's Windows section lists them for the reader.
set(DALVO_LINUX_ONLY_TESTS
  # Set the environment with POSIX setenv/unsetenv.
  cache/cache_test.cpp
  cache/download_test.cpp
  cache/probe_test.cpp
  core/app_test.cpp
  core/instance_test.cpp
  core/status_test.cpp
  update/fetch_file_test.cpp
  # Talk to peers over POSIX sockets or Unix sockets.
  cache/cache_launcher_test.cpp
  community/identifiers_test.cpp
  community/presence_test.cpp
  diag/diagnostics_launcher_test.cpp
  diag/diagnostics_test.cpp
  # Check Unix file modes, links, /proc, signals or resource limits.
  core/config_test.cpp
  core/crash_test.cpp
  core/desktop_test.cpp
  diag/report_test.cpp
  fivem/backup_test.cpp
  fivem/processes_test.cpp
  mods/mods_test.cpp
  platform/files_test.cpp
  platform/folders_test.cpp
  platform/output_file_test.cpp
  player/booster_test.cpp
  player/nick_store_test.cpp
  shell/browser_shell_test.cpp
  update/self_update_test.cpp
  update/swap_test.cpp)
