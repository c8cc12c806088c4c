// What the identifiers find only on Linux: Steam's files (registry.vdf and
// loginusers.vdf in the home folder), and sockets at discord-ipc-N that are
// not this user's Discord.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <stdexcept>

#include "community/identifiers.h"
#include "community/identifiers_fixture.h"
#include "community/steam_ids.h"
#include "support/case_name.h"
#include "support/fake_discord.h"

namespace dalvo {
namespace {

using testing::FakeDiscord;
using testing::IdentifiersTest;
using testing::kA;
using testing::kB;
using testing::loginUsers;
using testing::userBlock;
using testing::writeFile;
using namespace std::chrono_literals;

// Builds Steam's registry.vdf with the nesting of the real file. An empty argument leaves its key
// out entirely, which is a different case from an ActiveUser of "0". The Apps block comes before
// SteamPath on purpose in the text: a parser that loses its depth on leaving a nested block would
// miss the keys after it.
std::string registryVdf(const std::string& steamPath, const std::string& activeUser) {
  return "\"Registry\"\n{\n\t\"HKLM\"\n\t{\n\t}\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n"
         "\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n\t\t\t\t{\n"
         "\t\t\t\t\t\"language\"\t\t\"english\"\n"
         "\t\t\t\t\t\"Apps\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"7\"\n\t\t\t\t\t\t{\n"
         "\t\t\t\t\t\t\t\"Updating\"\t\t\"0\"\n\t\t\t\t\t\t}\n\t\t\t\t\t}\n" +
         (steamPath.empty() ? "" : "\t\t\t\t\t\"SteamPath\"\t\t\"" + steamPath + "\"\n") +
         "\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"pid\"\t\t\"4242\"\n" +
         (activeUser.empty() ? "" : "\t\t\t\t\t\t\"ActiveUser\"\t\t\"" + activeUser + "\"\n") +
         "\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

// steamPath is the text written into the registry, steamDir the folder that really receives
// loginusers.vdf. They are separate so that a test can write an untidy path, or none, and still
// place the file. With empty users no loginusers.vdf is written.
void steamFiles(const std::filesystem::path& home, const std::string& steamPath,
                const std::string& activeUser, const std::filesystem::path& steamDir,
                const std::string& users) {
  writeFile(home / ".steam" / "registry.vdf", registryVdf(steamPath, activeUser));
  if (!users.empty()) writeFile(steamDir / "config" / "loginusers.vdf", users);
}

// ActiveUser holds the 32-bit account number, and the 64-bit id is that number plus
// 76561197960265728: 12345678 gives 76561197972611406, or 110000100bc614e in hex. The persona must
// come from the block with that id, although another block is marked most recent.
TEST_F(IdentifiersTest, ActiveUserGivesTheIdsAndItsOwnPersona) {
  const auto steam = home() / ".local" / "share" / "Steam";
  steamFiles(home(), steam.string(), "12345678", steam,
             loginUsers(userBlock(kA, "Andi", "\t\t\"MostRecent\"\t\t\"1\"\n") +
                        userBlock("76561197972611406", "Aktif", "")));
  PlayerIdentifiers ids = Identifiers().GetPlayerIdentifiers();
  EXPECT_TRUE(ids.ok);
  EXPECT_EQ(ids.steamId64, "76561197972611406");
  EXPECT_EQ(ids.steamHex, "110000100bc614e");
  EXPECT_EQ(ids.steamHexFmt, "steam:110000100bc614e");
  EXPECT_EQ(ids.steamName, "Aktif");
  EXPECT_EQ(ids.discordId, "");
  // An ordered_json keeps the keys in the order they were inserted, so comparing the dump pins the
  // field names and also their order.
  nlohmann::ordered_json j = ids;
  EXPECT_EQ(j.dump(), R"({"steamHex":"110000100bc614e","steamHexFmt":"steam:110000100bc614e",)"
                      R"("steamId64":"76561197972611406","steamName":"Aktif","discordId":"",)"
                      R"("discordFmt":"","discordName":"","ok":true})");
}

// The ids are computed from ActiveUser and need no entry in loginusers.vdf. The name stays empty
// rather than being taken from Andi, whose block is marked most recent but belongs to another
// account.
TEST_F(IdentifiersTest, ActiveUserMissingFromTheFileHasNoPersona) {
  const auto steam = home() / "steam";
  steamFiles(home(), steam.string(), "12345678", steam,
             loginUsers(userBlock(kA, "Andi", "\t\t\"MostRecent\"\t\t\"1\"\n")));
  SteamIdentity s = detectSteam();
  EXPECT_EQ(s.hex, "110000100bc614e");
  EXPECT_EQ(s.name, "");
}

// An ActiveUser of "0" means nobody is logged in, so the choice falls to the block marked
// MostRecent. The registry path has a doubled slash, a "." part and a trailing slash, and
// getSteamPath must return it as plain home/Steam.
TEST_F(IdentifiersTest, NotLoggedInTakesTheMostRecentUserUnderACleanedPath) {
  const auto steam = home() / "Steam";
  steamFiles(home(), home().string() + "//./Steam/", "0", steam,
             loginUsers(userBlock(kA, "Andi", "") +
                        userBlock(kB, "Budi", "\t\t\"MostRecent\"\t\t\"1\"\n")));
  EXPECT_EQ(getSteamPath(), steam.string());
  SteamIdentity s = detectSteam();
  EXPECT_EQ(s.decimal, kB);
  EXPECT_EQ(s.hex, "1100001025e4c02");
  EXPECT_EQ(s.name, "Budi");
}

// With no SteamPath in the registry the folder falls back to ~/.local/share/Steam. There is no
// ActiveUser and no MostRecent mark either, so the first user in the file is taken.
TEST_F(IdentifiersTest, FallbackSteamFolderWithoutSteamPath) {
  const auto steam = home() / ".local" / "share" / "Steam";
  steamFiles(home(), "", "", steam, loginUsers(userBlock(kA, "Andi", "")));
  EXPECT_EQ(getSteamPath(), steam.string());
  EXPECT_EQ(detectSteam().decimal, kA);
}

// A listener at path that never accepts, its queue already full: a blocking
// connect to it waits until the listener goes.
class StuckListener {
 public:
  explicit StuckListener(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The extra byte copies the terminating zero. The path must fit in sun_path together with that
    // zero, so the temporary folder has to be a short one.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 0) != 0)
      throw std::runtime_error("cannot listen on " + path);
    // Connections are added until one is refused, which shows that the queue is full. The sockets
    // are non-blocking because a blocking one would hang here on the very condition being set up.
    // 64 is just an upper bound; with a backlog of 0 the refusal comes much sooner.
    for (int i = 0; i < 64; ++i) {
      int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(c);
        break;
      }
      queued_.push_back(c);
    }
  }
  ~StuckListener() {
    // The test may already have released the listener. Setting fd_ to -1 in release() makes this
    // second call harmless.
    release();
    for (int c : queued_) ::close(c);
  }
  // Closes the listener, which wakes a connect waiting on it.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::vector<int> queued_;
};

// Something at discord-ipc-0 that is not this user's Discord: the query
// passes it over at once and asks the real client at discord-ipc-1.
struct Impostor {
  // kQueueFull would hang a client that connects in blocking mode, kFileOfAnotherUser is a working
  // peer whose socket file has a different owner, and kLink is a symbolic link to a working peer
  // in another folder.
  enum Kind { kQueueFull, kFileOfAnotherUser, kLink };
  std::string name;
  Kind kind;
};

class IdentifiersImpostor : public IdentifiersTest,
                            public ::testing::WithParamInterface<Impostor> {};

TEST_P(IdentifiersImpostor, IsPassedOver) {
  FakeDiscord real(runtime(), 1);
  const std::string first = (runtime() / "discord-ipc-0").string();
  std::unique_ptr<StuckListener> stuck;
  std::unique_ptr<FakeDiscord> fake;
  switch (GetParam().kind) {
    case Impostor::kQueueFull:
      stuck = std::make_unique<StuckListener>(first);
      break;
    case Impostor::kFileOfAnotherUser:
      // Giving a file away needs root, so without it this case is skipped. The peer still runs in
      // this process and just the owner of its socket file changes.
      if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the socket file to another user";
      fake = std::make_unique<FakeDiscord>(runtime(), 0);
      ASSERT_EQ(::chown(first.c_str(), 65534, 65534), 0);
      break;
    case Impostor::kLink:
      fake = std::make_unique<FakeDiscord>(dir_ / "elsewhere", 0);
      std::filesystem::create_symlink(fake->path(), first);
      break;
  }
  // The false peer gets its own id, so that an answer taken from it cannot be mistaken for the
  // real client's 412345678901234567.
  if (fake) fake->setUser("999999999999999999", "penyamar", "");

  // The query runs on its own thread so that a hang becomes a failure after three seconds. On a
  // timeout the listener must be released before get(), which would otherwise wait forever for a
  // query stuck in connect.
  auto query = std::async(std::launch::async, [] { return queryDiscordIPC(); });
  if (query.wait_for(3s) != std::future_status::ready) {
    ADD_FAILURE() << "the query waits on a socket that does not accept";
    if (stuck) stuck->release();
  }
  const DiscordIdentity d = query.get();
  EXPECT_EQ(d.id, "412345678901234567");
  if (fake) {
    // Ignoring the impostor's answer is not enough: no handshake may have reached it at all.
    EXPECT_EQ(fake->handshakes(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentifiersImpostor,
                         ::testing::Values(Impostor{"queue full", Impostor::kQueueFull},
                                           Impostor{"file of another user",
                                                    Impostor::kFileOfAnotherUser},
                                           Impostor{"link", Impostor::kLink}),
                         testing::CaseName());

}  // namespace
}  // namespace dalvo
