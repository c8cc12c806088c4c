// Starting other programs on Linux: always an argument vector through
// posix_spawnp, never a shell string built from data.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/platform.h"
#include "platform/spawn_args_linux.h"

namespace dalvo::platform {
namespace {

// The shell script of the detached clean-up: fifteen quiet attempts about a
// second apart, ending as soon as the folder is gone. The folder is never
// part of the script; it arrives in DALVO_CLEANUP_DIR.
constexpr char kCleanupScript[] =
    "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do "
    "rm -rf -- \"$DALVO_CLEANUP_DIR\" 2>/dev/null; "
    "[ -e \"$DALVO_CLEANUP_DIR\" ] || exit 0; sleep 1; done";

}  // namespace

namespace {

// Starts argv[0] (looked up on PATH) in its own session with the standard
// streams on /dev/null and none of our other descriptors, in workDir when
// given; the pid.
Result<pid_t> spawnChild(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, const std::string& workDir) {
  if (argv.empty()) return fail("spawn: no program");
  auto [args, envp] = spawnVectors(argv, extraEnv);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own session: the child outlives us and ignores our terminal's signals,
  // and starts with no signals blocked, whatever this process blocks.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  // The child gets none of our descriptors (the shell's sockets, the pipe a
  // tool reads our address from): standard streams on /dev/null, the rest closed.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&files, workDir.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &files, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// The exit of a child as seen by the thread that reaps it.
struct ChildExit {
  std::mutex mu;
  std::condition_variable done;
  bool exited = false;
  int status = 0;
};

}  // namespace

Status spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     const std::string& workDir) {
  auto pid = spawnChild(argv, extraEnv, workDir);
  if (!pid) return fail(pid.error());
  // Reap it whenever it ends so it never lingers as a zombie; we never wait on it.
  std::thread([pid = *pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return Status::OK();
}

void spawnFolderRemoval(const std::string& folder) {
  (void)spawnDetached({"/bin/sh", "-c", kCleanupScript}, {"DALVO_CLEANUP_DIR=" + folder});
}

Status openWithDefault(const std::string& target, std::chrono::milliseconds wait,
                       const std::string& workDir) {
  // xdg-open would read a leading '-' as one of its own options.
  if (target.empty() || target.front() == '-')
    return fail("xdg-open: not a link or path: " + target);
  if (wait <= std::chrono::milliseconds(0)) return spawnDetached({"xdg-open", target}, {}, workDir);
  auto pid = spawnChild({"xdg-open", target}, {}, workDir);
  if (!pid) return fail(pid.error());
  // xdg-open ends as soon as it has handed the target to a handler, or fails
  // at once when there is none; a handler that keeps it busy past the wait has
  // taken the target. Whoever waits last, the reaper thread always reaps.
  auto exit = std::make_shared<ChildExit>();
  std::thread([pid = *pid, exit] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(exit->mu);
    exit->exited = true;
    exit->status = status;
    exit->done.notify_all();
  }).detach();
  std::unique_lock lock(exit->mu);
  if (!exit->done.wait_for(lock, wait, [&] { return exit->exited; })) return Status::OK();
  if (WIFEXITED(exit->status) && WEXITSTATUS(exit->status) == 0) return Status::OK();
  if (WIFEXITED(exit->status))
    return fail("xdg-open: exit status " + std::to_string(WEXITSTATUS(exit->status)));
  return fail("xdg-open: ended by signal " + std::to_string(WTERMSIG(exit->status)));
}

Status openAndHear(const std::string& target, const std::string& workDir) {
  return openWithDefault(target, kOpenerVerdictWait, workDir);
}

}  // namespace dalvo::platform
