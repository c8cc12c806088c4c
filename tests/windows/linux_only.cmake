# Test suites that the Windows build leaves out, each with its reason. The
# README's Windows section lists them for the reader. (Cases of a ported
# suite that only Linux can run are in its *_linux_test.cpp beside it.)
set(DALVO_LINUX_ONLY_TESTS
  # Check what only Linux has: Unix file modes and owners, links, /proc,
  # POSIX signals, resource limits, inotify, the XDG folders; the Windows
  # counterparts are in platform/windows/.
  core/config_test.cpp
  core/crash_test.cpp
  core/instance_test.cpp
  diag/report_test.cpp
  platform/files_test.cpp
  platform/folders_test.cpp
  platform/output_file_test.cpp
  update/swap_test.cpp)

# Support code that drives what only Linux has.
set(DALVO_LINUX_ONLY_SUPPORT
  support/creation_watch_linux.cpp
  support/xvfb_linux.cpp)
