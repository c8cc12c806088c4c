#include "community/identifiers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "community/steam_ids.h"
#include "support/case_name.h"
#include "support/fake_clock.h"
#include "support/fake_discord.h"
#include "support/fivem_tree.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using testing::FakeClock;
using testing::FakeDiscord;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using namespace std::chrono_literals;

std::string userBlock(const std::string& id, const std::string& persona, const std::string& extra) {
  return "\t\"" + id + "\"\n\t{\n\t\t\"AccountName\"\t\t\"acc" + id.substr(13) +
         "\"\n\t\t\"PersonaName\"\t\t\"" + persona + "\"\n" + extra + "\t}\n";
}

std::string loginUsers(const std::string& blocks) { return "\"users\"\n{\n" + blocks + "}\n"; }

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

const std::string kA = "76561198000000001", kB = "76561198000000002", kC = "76561198000000003";

struct VdfCase {
  std::string name;
  std::string content;
  std::string target;
  std::uint64_t id;
  std::string persona;
};

class LoginUsersVdf : public ::testing::TestWithParam<VdfCase> {};

TEST_P(LoginUsersVdf, ChoosesTheUser) {
  SteamUser u = parseLoginUsersVDF(GetParam().content, GetParam().target);
  EXPECT_EQ(u.id, GetParam().id);
  EXPECT_EQ(u.persona, GetParam().persona);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginUsersVdf,
    ::testing::Values(
        VdfCase{"second marked most recent",
                loginUsers(userBlock(kA, "Andi", "\t\t\"MostRecent\"\t\t\"0\"\n") +
                           userBlock(kB, "Budi", "\t\t\"MostRecent\"\t\t\"1\"\n")),
                "", 76561198000000002ULL, "Budi"},
        VdfCase{"larger timestamp without flags",
                loginUsers(userBlock(kA, "Andi", "\t\t\"Timestamp\"\t\t\"1700000000\"\n") +
                           userBlock(kB, "Budi", "\t\t\"Timestamp\"\t\t\"1700000500\"\n")),
                "", 76561198000000002ULL, "Budi"},
        VdfCase{"equal timestamps keep the first",
                loginUsers(userBlock(kA, "Andi", "\t\t\"Timestamp\"\t\t\"1700000000\"\n") +
                           userBlock(kB, "Budi", "\t\t\"Timestamp\"\t\t\"1700000000\"\n")),
                "", 76561198000000001ULL, "Andi"},
        VdfCase{"no timestamps keep the first",
                loginUsers(userBlock(kA, "Andi", "") + userBlock(kB, "Budi", "")), "",
                76561198000000001ULL, "Andi"},
        VdfCase{
            "newer block after the most recent one",
            loginUsers(userBlock(kA, "Andi",
                                 "\t\t\"mostrecent\"\t\t\"1\"\n\t\t\"timestamp\"\t\t\"100\"\n") +
                       userBlock(kB, "Budi", "\t\t\"timestamp\"\t\t\"200\"\n")),
            "", 76561198000000002ULL, "Budi"},
        VdfCase{"target beats most recent",
                loginUsers(userBlock(kA, "Andi", "") +
                           userBlock(kB, "Budi", "\t\t\"MostRecent\"\t\t\"1\"\n") +
                           userBlock(kC, "Cici", "")),
                kA, 76561198000000001ULL, "Andi"},
        VdfCase{"lower-case persona key",
                loginUsers("\t\"" + kC + "\"\n\t{\n\t\t\"personaname\"\t\t\"cici\"\n\t}\n"), "",
                76561198000000003ULL, "cici"},
        VdfCase{"no users", "\"users\"\n{\n}\n", "", 0, ""}),
    testing::CaseName());

// A home folder with Steam's files and Discord's local storage, and a private
// runtime folder for a fake Discord peer.
class IdentifiersTest : public ::testing::Test {
 protected:
  IdentifiersTest()
      : env_({{"HOME", home().string()},
              {"XDG_CONFIG_HOME", (home() / ".config").string()},
              {"XDG_RUNTIME_DIR", runtime().string()},
              {"TMPDIR", (dir_ / "tmp").string()}}) {
    std::filesystem::create_directories(runtime());
  }

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path runtime() const { return dir_ / "run"; }

  void steamFiles(const std::string& steamPath, const std::string& activeUser,
                  const std::filesystem::path& steamDir, const std::string& users) {
    writeFile(home() / ".steam" / "registry.vdf", registryVdf(steamPath, activeUser));
    if (!users.empty()) writeFile(steamDir / "config" / "loginusers.vdf", users);
  }

  std::filesystem::path leveldb(const std::string& client) const {
    return home() / ".config" / client / "Local Storage" / "leveldb";
  }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(IdentifiersTest, ActiveUserGivesTheIdsAndItsOwnPersona) {
  const auto steam = home() / ".local" / "share" / "Steam";
  steamFiles(steam.string(), "12345678", steam,
             loginUsers(userBlock(kA, "Andi", "\t\t\"MostRecent\"\t\t\"1\"\n") +
                        userBlock("76561197972611406", "Aktif", "")));
  PlayerIdentifiers ids = Identifiers().GetPlayerIdentifiers();
  EXPECT_TRUE(ids.ok);
  EXPECT_EQ(ids.steamId64, "76561197972611406");
  EXPECT_EQ(ids.steamHex, "110000100bc614e");
  EXPECT_EQ(ids.steamHexFmt, "steam:110000100bc614e");
  EXPECT_EQ(ids.steamName, "Aktif");
  EXPECT_EQ(ids.discordId, "");
  nlohmann::ordered_json j = ids;
  EXPECT_EQ(j.dump(), R"({"steamHex":"110000100bc614e","steamHexFmt":"steam:110000100bc614e",)"
                      R"("steamId64":"76561197972611406","steamName":"Aktif","discordId":"",)"
                      R"("discordFmt":"","discordName":"","ok":true})");
}

TEST_F(IdentifiersTest, ActiveUserMissingFromTheFileHasNoPersona) {
  const auto steam = home() / "steam";
  steamFiles(steam.string(), "12345678", steam,
             loginUsers(userBlock(kA, "Andi", "\t\t\"MostRecent\"\t\t\"1\"\n")));
  SteamIdentity s = detectSteam();
  EXPECT_EQ(s.hex, "110000100bc614e");
  EXPECT_EQ(s.name, "");
}

TEST_F(IdentifiersTest, NotLoggedInTakesTheMostRecentUserUnderACleanedPath) {
  const auto steam = home() / "Steam";
  steamFiles(home().string() + "//./Steam/", "0", steam,
             loginUsers(userBlock(kA, "Andi", "") +
                        userBlock(kB, "Budi", "\t\t\"MostRecent\"\t\t\"1\"\n")));
  EXPECT_EQ(getSteamPath(), steam.string());
  SteamIdentity s = detectSteam();
  EXPECT_EQ(s.decimal, kB);
  EXPECT_EQ(s.hex, "1100001025e4c02");
  EXPECT_EQ(s.name, "Budi");
}

TEST_F(IdentifiersTest, FallbackSteamFolderWithoutSteamPath) {
  const auto steam = home() / ".local" / "share" / "Steam";
  steamFiles("", "", steam, loginUsers(userBlock(kA, "Andi", "")));
  EXPECT_EQ(getSteamPath(), steam.string());
  EXPECT_EQ(detectSteam().decimal, kA);
}

TEST_F(IdentifiersTest, NothingInstalled) {
  PlayerIdentifiers ids = Identifiers().GetPlayerIdentifiers();
  EXPECT_FALSE(ids.ok);
  EXPECT_EQ(ids.steamHex, "");
  EXPECT_EQ(ids.steamHexFmt, "");
  EXPECT_EQ(ids.discordId, "");
  EXPECT_EQ(ids.discordFmt, "");
}

TEST_F(IdentifiersTest, DiscordFromTheHandshake) {
  FakeDiscord peer(runtime());
  writeFile(leveldb("discord") / "000001.log", R"("userId":"999999999999999999")");
  PlayerIdentifiers ids = Identifiers().GetPlayerIdentifiers();
  EXPECT_EQ(ids.discordId, "412345678901234567");
  EXPECT_EQ(ids.discordFmt, "discord:412345678901234567");
  EXPECT_EQ(ids.discordName, "Pemain Kuldo");
  EXPECT_TRUE(ids.ok);
  EXPECT_EQ(peer.handshakeBodies().at(0),
            (nlohmann::json{{"client_id", kIdentityAppId}, {"v", 1}}));

  peer.setUser("512345678901234567", "pemain2", "");
  DiscordIdentity d = queryDiscordIPC();
  EXPECT_EQ(d.id, "512345678901234567");
  EXPECT_EQ(d.name, "pemain2");  // no display name: the user name
}

// A peer that answers wrongly (or not at all) is ignored and the local
// storage answers instead, within the query's deadline.
struct BadAnswer {
  std::string name;
  FakeDiscord::Reply reply;
  std::string userId;
};

class IdentifiersBadPeer : public IdentifiersTest,
                           public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(IdentifiersBadPeer, FallsBackToLocalStorage) {
  FakeDiscord peer(runtime());
  peer.setUser(GetParam().userId, "pemain", "");
  peer.misbehave(GetParam().reply);
  writeFile(
      leveldb("discord") / "000005.ldb",
      std::string("\x01\x02garbage\xff") + R"({"id":"312345678901234567","username":"lokal"})");
  const auto began = std::chrono::steady_clock::now();
  PlayerIdentifiers ids = Identifiers().GetPlayerIdentifiers();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ(ids.discordId, "312345678901234567");
  EXPECT_EQ(ids.discordName, "lokal");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifiersBadPeer,
    ::testing::Values(BadAnswer{"oversized", FakeDiscord::Reply::kOversized, "412345678901234567"},
                      BadAnswer{"cut", FakeDiscord::Reply::kCutFrame, "412345678901234567"},
                      BadAnswer{"garbage", FakeDiscord::Reply::kGarbage, "412345678901234567"},
                      BadAnswer{"closed", FakeDiscord::Reply::kClose, "412345678901234567"},
                      BadAnswer{"silent", FakeDiscord::Reply::kSilent, "412345678901234567"},
                      BadAnswer{"close opcode", FakeDiscord::Reply::kWrongOp, "412345678901234567"},
                      BadAnswer{"empty id", FakeDiscord::Reply::kNormal, ""},
                      BadAnswer{"id not a snowflake", FakeDiscord::Reply::kNormal, "<b>1</b>"}),
    testing::CaseName());

// A listener at path that never accepts, its queue already full: a blocking
// connect to it waits until the listener goes.
class StuckListener {
 public:
  explicit StuckListener(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 0) != 0)
      throw std::runtime_error("cannot listen on " + path);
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
      if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the socket file to another user";
      fake = std::make_unique<FakeDiscord>(runtime(), 0);
      ASSERT_EQ(::chown(first.c_str(), 65534, 65534), 0);
      break;
    case Impostor::kLink:
      fake = std::make_unique<FakeDiscord>(dir_ / "elsewhere", 0);
      std::filesystem::create_symlink(fake->path(), first);
      break;
  }
  if (fake) fake->setUser("999999999999999999", "penyamar", "");

  auto query = std::async(std::launch::async, [] { return queryDiscordIPC(); });
  if (query.wait_for(3s) != std::future_status::ready) {
    ADD_FAILURE() << "the query waits on a socket that does not accept";
    if (stuck) stuck->release();
  }
  const DiscordIdentity d = query.get();
  EXPECT_EQ(d.id, "412345678901234567");
  if (fake) {
    EXPECT_EQ(fake->handshakes(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentifiersImpostor,
                         ::testing::Values(Impostor{"queue full", Impostor::kQueueFull},
                                           Impostor{"file of another user",
                                                    Impostor::kFileOfAnotherUser},
                                           Impostor{"link", Impostor::kLink}),
                         testing::CaseName());

// The page asks every few seconds while an id is missing, and the scan reads
// every storage file whole: one scan answers every caller for a minute,
// also those that arrive while it runs.
class IdentifiersConcurrency : public IdentifiersTest {};

TEST_F(IdentifiersConcurrency, OneStorageScanServesAMinute) {
  FakeClock clock;
  std::atomic<int> scans = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  Identifiers identifiers(clock, [&] {
    ++scans;
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return release; });
    return DiscordIdentity{"312345678901234567", "lokal"};
  });
  std::vector<PlayerIdentifiers> got(4);
  std::vector<std::thread> callers;
  for (auto& g : got) callers.emplace_back([&] { g = identifiers.GetPlayerIdentifiers(); });
  for (int i = 0; i < 500 && scans == 0; ++i) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(50ms);  // the other callers reach the running scan
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : callers) t.join();
  for (const auto& g : got) EXPECT_EQ(g.discordId, "312345678901234567");
  EXPECT_EQ(scans, 1);

  clock.advance(59s);
  EXPECT_EQ(identifiers.GetPlayerIdentifiers().discordName, "lokal");
  EXPECT_EQ(scans, 1);
  clock.advance(1s);
  identifiers.GetPlayerIdentifiers();
  EXPECT_EQ(scans, 2);
}

TEST_F(IdentifiersTest, LocalStorageScanInNameOrder) {
  const auto dir = leveldb("discord");
  writeFile(dir / "000001.ldb", "nothing here");
  writeFile(dir / "000002.log", R"(..."userId":"212345678901234567"...)");
  writeFile(dir / "000003.ldb", R"({"id":"112345678901234567","username":"later"})");
  writeFile(dir / "LOG", R"({"id":"012345678901234567","username":"not a store file"})");
  DiscordIdentity d = scanDiscordLevelDB();
  EXPECT_EQ(d.id, "212345678901234567");
  EXPECT_EQ(d.name, "");
}

struct ClientFolder {
  std::string name;
  std::string folder;  // under the home folder
};

class IdentifiersClientFolder : public IdentifiersTest,
                                public ::testing::WithParamInterface<ClientFolder> {};

TEST_P(IdentifiersClientFolder, IsScanned) {
  writeFile(home() / GetParam().folder / "Local Storage" / "leveldb" / "000007.ldb",
            R"(x{"id":"712345678901234567","username":"canary_user"}x)");
  DiscordIdentity d = scanDiscordLevelDB();
  EXPECT_EQ(d.id, "712345678901234567");
  EXPECT_EQ(d.name, "canary_user");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifiersClientFolder,
    ::testing::Values(ClientFolder{"stable", ".config/discord"},
                      ClientFolder{"ptb", ".config/discordptb"},
                      ClientFolder{"canary", ".config/discordcanary"},
                      ClientFolder{"flatpak", ".var/app/com.discordapp.Discord/config/discord"}),
    testing::CaseName());

}  // namespace
}  // namespace dalvo
