/*
 * Checks which Steam account is picked from loginusers.vdf, and how a Discord identity is
 * obtained. Discord is first asked over its local socket or pipe; if that yields no usable id, the
 * clients' leveldb files are searched for one. The fixture points the home, application data and
 * runtime folders into a temporary tree, where each test writes the storage files it needs and
 * starts its fake peer. The concurrency test instead hands Identifiers a fake clock and its own
 * scan function, so that it can count scans and hold one open while other callers arrive.
 */
#include "community/identifiers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "community/identifiers_fixture.h"
#include "community/steam_ids.h"
#include "support/case_name.h"
#include "support/fake_clock.h"
#include "support/fake_discord.h"

namespace dalvo {
namespace {

using testing::FakeClock;
using testing::FakeDiscord;
using testing::IdentifiersTest;
using testing::kA;
using testing::kB;
using testing::kC;
using testing::kWindowsBuild;
using testing::loginUsers;
using testing::userBlock;
using testing::writeFile;
using namespace std::chrono_literals;

// The target is the id of the logged-in account, or empty when none is known. An id of 0 with an
// empty persona is the expected result when the file lists no user.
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

// A target wins over everything else. Without one, a later block replaces the current choice if it
// is marked most recent or has a strictly larger timestamp, so equal or absent timestamps keep the
// first block. The mark is not final: Andi is marked with timestamp 100, yet Budi, unmarked with
// 200, follows and is chosen. Several cases write their keys in lower case because key names are
// matched without regard to case.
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

// The formatted fields must be empty as well: a bare "steam:" or "discord:" prefix would look like
// an id to whoever reads them.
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
  // A decoy: the storage holds a different id, so the expectations below also show that the
  // handshake takes precedence over the files.
  writeFile(leveldb("discord") / "000001.log", R"("userId":"999999999999999999")");
  PlayerIdentifiers ids = Identifiers().GetPlayerIdentifiers();
  EXPECT_EQ(ids.discordId, "412345678901234567");
  EXPECT_EQ(ids.discordFmt, "discord:412345678901234567");
  EXPECT_EQ(ids.discordName, "Pemain Kuldo");
  EXPECT_TRUE(ids.ok);
  // The first message sent to the peer must be exactly this object, with the application id and
  // protocol version 1 and no further keys.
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
  // What the peer does wrong. With kNormal the reply itself is well formed, and the fault lies in
  // userId instead.
  FakeDiscord::Reply reply;
  std::string userId;
};

class IdentifiersBadPeer : public IdentifiersTest,
                           public ::testing::WithParamInterface<BadAnswer> {};

// The storage file puts binary bytes in front of its JSON, as a real .ldb mixes records with other
// data, so the scan must find the object inside raw bytes. Its id differs from the ones the peer
// is given, which shows where the answer came from.
TEST_P(IdentifiersBadPeer, FallsBackToLocalStorage) {
  FakeDiscord peer(runtime());
  peer.setUser(GetParam().userId, "pemain", "");
  peer.misbehave(GetParam().reply);
  writeFile(
      leveldb("discord") / "000005.ldb",
      std::string("\x01\x02garbage\xff") + R"({"id":"312345678901234567","username":"lokal"})");
  // Measured on the real clock because the wait on the peer is real I/O. The silent peer is the
  // case that needs this bound: it sends nothing, so the query's own deadline has to end the wait.
  const auto began = std::chrono::steady_clock::now();
  PlayerIdentifiers ids = Identifiers().GetPlayerIdentifiers();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ(ids.discordId, "312345678901234567");
  EXPECT_EQ(ids.discordName, "lokal");
}

// The first six cases give the peer a valid id, so that the broken reply alone can cause the
// fallback. The last two send a proper reply whose id is empty or not a number, and that must be
// rejected just the same.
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
  // The scan counts itself before it blocks, so the test can see that it has begun. The ten-second
  // limit lets the test end with a failure, not a hang, if release never comes.
  Identifiers identifiers(clock, [&] {
    ++scans;
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return release; });
    return DiscordIdentity{"312345678901234567", "lokal"};
  });
  // Sized up front: each thread writes through a reference to its own element, and a vector that
  // grew would move the elements away. The results are read after the joins, so they need no lock.
  std::vector<PlayerIdentifiers> got(4);
  std::vector<std::thread> callers;
  for (auto& g : got) callers.emplace_back([&] { g = identifiers.GetPlayerIdentifiers(); });
  // Waits up to about one second (500 times 2 ms) for the first caller to enter the scan.
  for (int i = 0; i < 500 && scans == 0; ++i) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(50ms);  // the other callers reach the running scan
  {
    std::lock_guard lock(mu);
    // Set under the mutex the scan waits with. Otherwise the change could fall between its check
    // of release and its going to sleep, and the notification would be lost.
    release = true;
  }
  cv.notify_all();
  for (auto& t : callers) t.join();
  for (const auto& g : got) EXPECT_EQ(g.discordId, "312345678901234567");
  EXPECT_EQ(scans, 1);

  // The result is still served at an age of 59 seconds and has expired at exactly 60, when the
  // next call scans again. That second scan returns at once because release stays true.
  clock.advance(59s);
  EXPECT_EQ(identifiers.GetPlayerIdentifiers().discordName, "lokal");
  EXPECT_EQ(scans, 1);
  clock.advance(1s);
  identifiers.GetPlayerIdentifiers();
  EXPECT_EQ(scans, 2);
}

// The files are read in name order and the first id found ends the search: 000001 has none, 000002
// supplies it, and the id in 000003 must not replace it. The record in 000002 has no user name, so
// the name stays empty and is not filled in from the later file.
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

// One client's folder is filled and the others do not exist, so a client missing from the scan's
// list fails under its own name.
TEST_P(IdentifiersClientFolder, IsScanned) {
  writeFile(home() / GetParam().folder / "Local Storage" / "leveldb" / "000007.ldb",
            R"(x{"id":"712345678901234567","username":"canary_user"}x)");
  DiscordIdentity d = scanDiscordLevelDB();
  EXPECT_EQ(d.id, "712345678901234567");
  EXPECT_EQ(d.name, "canary_user");
}

// The stable, test and canary clients' folders; on Linux also the Flatpak build's.
std::vector<ClientFolder> clientFolders() {
  std::vector<ClientFolder> folders;
  for (const char* client : {"discord", "discordptb", "discordcanary"}) {
    // The seven characters of "discord" are skipped to get the case name, so "discordptb" gives
    // "ptb". For plain "discord" nothing would remain, hence the word "stable". The conversion to
    // std::string matters: two char pointers would be compared by address.
    const std::string name = client == std::string("discord") ? "stable" : client + 7;
    folders.push_back(
        {name, (kWindowsBuild ? "AppData/Roaming/" : ".config/") + std::string(client)});
  }
  if (!kWindowsBuild)
    folders.push_back({"flatpak", ".var/app/com.discordapp.Discord/config/discord"});
  return folders;
}

// The list is built while the tests are being registered, before any fixture or temporary home
// exists. That is why the folders are relative and are joined to home() inside the test.
INSTANTIATE_TEST_SUITE_P(Cases, IdentifiersClientFolder, ::testing::ValuesIn(clientFolders()),
                         testing::CaseName());

}  // namespace
}  // namespace dalvo
