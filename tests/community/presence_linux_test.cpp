// What the presence client finds only on Linux: the temporary folders as a
// fallback for the runtime folder, and sockets that belong to another user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "community/presence_fixture.h"
#include "platform/platform.h"

namespace dalvo {
namespace {

using testing::FakeDiscord;
using testing::PresenceTest;
using testing::ScopedEnv;
using testing::TempDir;

TEST_F(PresenceTest, FallsBackToTheTemporaryFolder) {
  FakeDiscord peer(dir_ / "tmp", 0);
  makePresence("123456789012345678");
  startLoop();
  firstCycle();
  EXPECT_TRUE(peer.waitForActivities(1));
}

TEST(PresencePipes, CandidatesInOrder) {
  ScopedEnv env({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}});
  auto c = platform::discordPipeCandidates();
  ASSERT_EQ(c.size(), 90u);
  EXPECT_EQ(c[0], "/run/user/1000/discord-ipc-0");
  EXPECT_EQ(c[9], "/run/user/1000/discord-ipc-9");
  EXPECT_EQ(c[10], "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(c[20], "/run/user/1000/snap.discord/discord-ipc-0");
  EXPECT_EQ(c[30], "/var/tmp/discord-ipc-0");
  EXPECT_EQ(c[60], "/tmp/discord-ipc-0");
}

// A socket of another user in a shared folder is never spoken to: it could
// collect the activity or answer with a forged identity.
TEST(PresencePipes, RefusesASocketOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string path = (dir / "discord-ipc-0").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
      _exit(2);
    (void)!::write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  ::close(ready[1]);  // a child that fails ends the read below
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  {
    ScopedEnv env({{"XDG_RUNTIME_DIR", dir.str()}, {"TMPDIR", dir.str()}});
    auto opened = platform::openDiscordPipe();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "discord ipc pipe tidak ditemukan");
  }
  ::close(ready[0]);
}

}  // namespace
}  // namespace dalvo
