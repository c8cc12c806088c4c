#include "community/identifiers.h"

#include <gtest/gtest.h>

#include "community/steam_ids.h"
#include "support/case_name.h"
#include "support/fake_discord.h"
#include "support/fivem_tree.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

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
  DiscordIdentity d = detectDiscord();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ(d.id, "312345678901234567");
  EXPECT_EQ(d.name, "lokal");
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
