/*
 * Checks how process names are sorted into FiveM, Steam and Discord, how the FiveM family is
 * ended, how its data folder is found, chosen and stored, and how companion apps are opened. Plain
 * functions are tested from tables of names and paths; the rest goes through the fixture's fivem
 * object, with the process hooks replaced and the folder dialog's answers queued. The kill tests
 * start real child processes, and ownEntries narrows a system snapshot to them before anything is
 * counted or ended. The final test makes the calls on a locked app and expects files and hooks
 * untouched.
 */
#include "fivem/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "core/config.h"
#include "fivem/fivem_folder.h"
#include "processes_test.h"
#include "support/fake_opener.h"
#include "support/fivem_app.h"
#include "support/named_process.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMAppTest;
using testing::FiveMNamesLock;
using testing::FiveMTree;
using testing::NamedProcess;
using testing::ScopedEnv;
using testing::writeFile;

// A name and the whole status expected from a list that holds just that name. The flags stand in
// the order FiveM, Steam, Discord.
struct NameCase {
  const char* name;
  ProcessStatus status;
};

// Matching ignores letter case but needs the full name: "FiveM_" plus anything, even nothing, plus
// ".exe" counts as FiveM, while "FiveMx.exe" lacks the underscore and "FiveM.exe.bak" has the
// wrong ending. Steam and Discord go by fixed names, so "steamwebhelper.exe" and
// "DiscordDevelopment.exe" set no flag.
TEST(ProcessNames, ClassifiesEachName) {
  const NameCase cases[] = {
      {"FiveM.exe", {true, false, false}},
      {"FIVEM.EXE", {true, false, false}},
      {"FiveM_b2944_GTAProcess.exe", {true, false, false}},
      {"fivem_ChromeBrowser.EXE", {true, false, false}},
      {"FiveM_.exe", {true, false, false}},
      {"FiveM_ROSLauncher", {false, false, false}},
      {"FiveMx.exe", {false, false, false}},
      {"FiveM.exe.bak", {false, false, false}},
      {"steam.exe", {false, true, false}},
      {"Steam.EXE", {false, true, false}},
      {"steamwebhelper.exe", {false, false, false}},
      {"Discord.exe", {false, false, true}},
      {"DiscordPTB.exe", {false, false, true}},
      {"discordcanary.exe", {false, false, true}},
      {"Vesktop.exe", {false, false, true}},
      {"DiscordDevelopment.exe", {false, false, false}},
      {"discord", {false, false, false}},
      {"", {false, false, false}},
  };
  // isFiveMExe has to agree with the status flag for each name; if the two drifted apart, the
  // status could report a process that a kill passes over.
  for (const NameCase& c : cases) {
    EXPECT_EQ(inspectProcesses({c.name}), c.status) << c.name;
    EXPECT_EQ(isFiveMExe(c.name), c.status.fivem) << c.name;
  }
  // Flags add up over the list, and names that match nothing ("x", "y") neither set nor clear one.
  EXPECT_EQ(inspectProcesses({"steam.exe", "x", "FiveM_GTAProcess.exe", "vesktop.exe", "y"}),
            (ProcessStatus{true, true, true}));
  EXPECT_EQ(inspectProcesses({}), ProcessStatus{});
}

// Narrower than the status above: a list of helpers alone sets the fivem flag in inspectProcesses
// but is not a running client here. Other programs beside the client do not hide it.
TEST(ProcessNames, OnlyTheClientItselfMeansRunning) {
  EXPECT_TRUE(anyFiveMClient({"bash", "FIVEM.EXE"}));
  EXPECT_TRUE(anyFiveMClient({"fivem.exe"}));
  EXPECT_FALSE(anyFiveMClient({"FiveM_b2944_GTAProcess.exe", "FiveM_ChromeBrowser.exe"}));
  EXPECT_FALSE(anyFiveMClient({}));
}

// The entries of a real snapshot that are the given children: tests act on
// their own processes only.
std::vector<platform::ProcessEntry> ownEntries(const std::vector<const NamedProcess*>& kids) {
  auto snap = platform::snapshotProcesses();
  EXPECT_TRUE(snap.ok());
  std::vector<platform::ProcessEntry> out;
  // EXPECT_TRUE records a failed snapshot but does not stop the function, so this return keeps the
  // loop from reading a result that holds no list.
  if (!snap) return out;
  for (const auto& e : *snap) {
    // Matching is by pid, not by name, so a real FiveM or Steam on the same machine is left out.
    // The result keeps the snapshot's order rather than that of kids, and a child that has exited
    // is simply absent.
    for (const NamedProcess* k : kids) {
      if (e.pid == k->pid()) out.push_back(e);
    }
  }
  return out;
}

std::vector<std::string> namesOf(const std::vector<platform::ProcessEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.exeName);
  return names;
}

// The lock is a fixture member, so it is taken before a test body starts its first child and
// released after the body's children are destroyed.
class RealProcesses : public FiveMAppTest {
 protected:
  FiveMNamesLock lock_{false};
};

// Four of the six children belong to the family: the client under two spellings and two helpers.
// Steam and Discord run alongside to show that a kill passes over them.
TEST_F(RealProcesses, StatusAndKillCoverExactlyTheFiveMFamily) {
  // Wine shows the Windows path of the program as argv[0].
  NamedProcess client(R"(C:\Users\p\AppData\Local\FiveM\FiveM.app\FiveM.exe)");
  NamedProcess upper("FIVEM.EXE");
  NamedProcess game("/home/p/.wine/drive_c/FiveM/FiveM.app/FiveM_b2944_GTAProcess.exe");
  NamedProcess browser("FiveM_ChromeBrowser.exe");
  NamedProcess steam("steam.exe");
  NamedProcess discord("Discord.exe");
  const std::vector<const NamedProcess*> kids = {&client,  &upper, &game,
                                                 &browser, &steam, &discord};

  std::vector<platform::ProcessEntry> mine = ownEntries(kids);
  std::vector<std::string> names = namesOf(mine);
  // Sorted by byte value because the snapshot's order is not fixed: capitals come before small
  // letters, so "FIVEM.EXE" precedes "FiveM.exe", and "." precedes "_". The two children started
  // with a full path appear under their file name alone.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Discord.exe", "FIVEM.EXE", "FiveM.exe",
                                             "FiveM_ChromeBrowser.exe",
                                             "FiveM_b2944_GTAProcess.exe", "steam.exe"}));
  // The default running test sees the whole system, where our client runs.
  EXPECT_TRUE(isFivemRunning());

  // Both hooks take a fresh snapshot on each call, so the status asked after the kill sees what is
  // left. Limiting them to kids also keeps KillFiveM from ending a client that the machine's user
  // has open.
  processes.snapshotNames = [&] { return namesOf(ownEntries(kids)); };
  processes.terminateFiveM = [&] { return terminateFiveMIn(ownEntries(kids)); };
  EXPECT_EQ(fivem->GetProcessStatus(), (ProcessStatus{true, true, true}));

  SettingsResult r = fivem->KillFiveM();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.msg, "Berhasil menutup 4 proses FiveM.");
  // Waiting for the exits also makes sure the four are gone before the next status is taken; a
  // child still on its way out could otherwise be counted again.
  for (NamedProcess* k : {&client, &upper, &game, &browser})
    EXPECT_EQ(k->waitExit(), kEndedByTerminate);
  EXPECT_TRUE(steam.alive());
  EXPECT_TRUE(discord.alive());

  EXPECT_EQ(fivem->GetProcessStatus(), (ProcessStatus{false, true, true}));
  // Having nothing to end is a success with its own message, not an error and not a count of zero.
  r = fivem->KillFiveM();
  EXPECT_EQ(r.msg, "FiveM tidak sedang berjalan.");
  EXPECT_TRUE(r.ok);
}

// The two views of the same process list differ here: no client is running, yet the status shows
// FiveM, and a kill still ends both helpers.
TEST_F(RealProcesses, HelpersAloneShowInTheStatusButDoNotCountAsRunning) {
  NamedProcess game("FiveM_b2944_GTAProcess.exe");
  NamedProcess browser("FiveM_ChromeBrowser.exe");
  const std::vector<const NamedProcess*> kids = {&game, &browser};
  const auto names = namesOf(ownEntries(kids));
  EXPECT_FALSE(anyFiveMClient(names));
  EXPECT_TRUE(inspectProcesses(names).fivem);
  // Takes a new snapshot instead of reusing names, since ending a process needs its pid.
  auto killed = terminateFiveMIn(ownEntries(kids));
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_EQ(*killed, 2);
  EXPECT_EQ(game.waitExit(), kEndedByTerminate);
  EXPECT_EQ(browser.waitExit(), kEndedByTerminate);
}

// A partial success counts as success: the result is an error if no process could be ended, and
// otherwise the number that were.
TEST_F(RealProcesses, TerminationFailsOnlyWhenNothingWasEnded) {
  NamedProcess client("FiveM.exe");
  const int gone = 0x3ffffff0;  // above any pid the kernel hands out
  auto entries = ownEntries({&client});
  ASSERT_EQ(entries.size(), 1u);

  // Both names belong to the family but neither pid exists. The error has to mention the second
  // pid, which shows that the first failure does not end the loop.
  auto none = terminateFiveMIn({{gone, "FiveM.exe"}, {gone + 1, "FiveM_x.exe"}});
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find(std::to_string(gone + 1)), std::string::npos) << none.error();

  // The first entry fails, the second is the real child and ends, and the third is skipped because
  // of its name, so the count is 1 and the failure before it is not reported.
  auto some = terminateFiveMIn({{gone, "FiveM.exe"}, entries[0], {gone + 1, "steam.exe"}});
  ASSERT_TRUE(some.ok()) << some.error();
  EXPECT_EQ(*some, 1);
  EXPECT_EQ(client.waitExit(), kEndedByTerminate);

  processes.terminateFiveM = [&] { return terminateFiveMIn({{gone, "FiveM.exe"}}); };
  SettingsResult r = fivem->KillFiveM();
  EXPECT_FALSE(r.ok);
  // rfind with position 0 returns 0 just when the text begins with the given string. The beginning
  // is compared and the rest of the system's error text left open.
  EXPECT_EQ(r.msg.rfind("Gagal menutup FiveM: terminate " + std::to_string(gone), 0), 0u) << r.msg;
}

// ---- The FiveM folder ----

TEST(FiveMFolder, ExistingDirWalksUpToAFolder) {
  // The answer is the nearest existing folder at or above the path. A file, or a path below a
  // file, leads to the folder holding it, and the root answers itself. An empty or relative path
  // with no existing part gives "" and does not fall back to the working directory.
  FiveMTree t;
  writeFile(t.root() / "file", "x");
  EXPECT_EQ(existingDir(t.app()), t.app());
  EXPECT_EQ(existingDir(t.app() + "/missing/deeper"), t.app());
  EXPECT_EQ(existingDir((t.root() / "file").string()), t.root().string());
  EXPECT_EQ(existingDir((t.root() / "file" / "below").string()), t.root().string());
  EXPECT_EQ(existingDir("/"), "/");
  EXPECT_EQ(existingDir(""), "");
  EXPECT_EQ(existingDir("relative/missing"), "");
}

// A folder qualifies when it holds a folder named "data". If its FiveM.app child qualifies too,
// the child wins, as "both" shows.
TEST(FiveMFolder, NormalisesAChosenFolder) {
  FiveMTree t;
  const std::string named = t.makeFiveMData("other/fivem.APP");
  const std::string plain = t.makeFiveMData("plain");
  const std::string bothInstall = t.makeFiveMData("both");
  t.makeFiveMData("both/FiveM.app");
  // Here "data" is a regular file, so the name alone must not be enough.
  writeFile(t.root() / "datafile" / "data", "not a folder");
  fs::create_directories(t.root() / "emptyapp" / "FiveM.app");

  struct Case {
    std::string chosen, want;
  };
  // A folder that already qualifies comes back exactly as given, trailing slash and letter case
  // included. An install folder is turned into its FiveM.app, and what fits neither way gives "".
  const Case cases[] = {
      {t.app(), t.app()},
      {t.app() + "/", t.app() + "/"},
      {t.install(), t.app()},
      {named, named},
      {plain, plain},
      {bothInstall, (fs::path(bothInstall) / "FiveM.app").string()},
      {(t.root() / "datafile").string(), ""},
      {(t.root() / "emptyapp").string(), ""},
      {(t.root() / "missing").string(), ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normaliseFiveMDir(c.chosen), c.want) << c.chosen;
  EXPECT_FALSE(isFiveMData((t.root() / "datafile").string()));
  EXPECT_TRUE(isFiveMData(plain));
}

// The default install also exists in the tree, so this shows that a valid stored folder wins over
// detection and is not rewritten.
TEST_F(LocateFiveM, KeepsAQualifyingStoredFolder) {
  const std::string elsewhere = tree.makeFiveMData("D/Games/FiveM.app");
  store(elsewhere);
  EXPECT_EQ(fivem->LocateFiveM(), elsewhere);
  EXPECT_EQ(stored(), elsewhere);
}

// Removing "data" is enough to disqualify the stored folder although the folder itself is still
// there. stored() reads the config file from disk, so the detected folder must have been saved and
// not just returned.
TEST_F(LocateFiveM, DetectsAndStoresWhenTheStoredFolderNoLongerQualifies) {
  const std::string stale = tree.makeFiveMData("D/Games/FiveM.app");
  store(stale);
  fs::remove_all(fs::path(stale) / "data");
  EXPECT_EQ(fivem->LocateFiveM(), tree.app());
  EXPECT_EQ(stored(), tree.app());

  // The install folder itself, when it holds data and has no FiveM.app.
  fs::remove_all(tree.app());
  // The folder stored by the first half was removed with tree.app(), so this call has to detect
  // again.
  fs::create_directories(fs::path(tree.install()) / "data");
  EXPECT_EQ(fivem->LocateFiveM(), tree.install());
  EXPECT_EQ(stored(), tree.install());
}

// A search that finds nothing answers "" but does not write that over the setting.
TEST_F(LocateFiveM, LeavesAStaleFolderStoredWhenNothingIsFound) {
  const std::string stale = (tree.root() / "gone").string();
  store(stale);
  fs::remove_all(tree.install());
  EXPECT_EQ(fivem->LocateFiveM(), "");
  EXPECT_EQ(stored(), stale);
}

class PickFiveM : public FiveMAppTest {};

// The cases form one sequence on one app: the folder stored by one case is the starting point of
// the next. A refused folder and a failed dialog therefore have to leave the previous value, and
// an empty answer is a success that stores nothing.
TEST_F(PickFiveM, StoresTheNormalisedChoice) {
  // Not inside E: Windows, whose names ignore case, would take it for E's
  // FiveM.app.
  const std::string named = tree.makeFiveMData("F/fivem.APP");
  const std::string plain = tree.makeFiveMData("E/GameData");
  const std::string invalid = (tree.root() / "E").string();
  struct Case {
    Result<std::string> answer;
    Result<std::string> want;
    std::string stored;  // fivemDir afterwards
  };
  const Case cases[] = {
      {std::string(), std::string(), ""},
      {tree.install(), tree.app(), tree.app()},
      {named, named, named},
      {invalid, fail("folder tidak valid: tidak ada folder \"data\" di " + invalid), named},
      {plain, plain, plain},
      {fail("no dialog"), fail("no dialog"), plain},
  };
  // The answers are queued before the first call, and each PickFiveM uses the next one, so both
  // loops must go through the cases in the same order.
  for (const Case& c : cases) host.list().answers.push_back(c.answer);
  for (const Case& c : cases) {
    Result<std::string> got = fivem->PickFiveM();
    // Stops the test on a mismatch, because the branches below read the value or the error of both
    // results.
    ASSERT_EQ(got.ok(), c.want.ok());
    if (got.ok())
      EXPECT_EQ(*got, *c.want);
    else
      EXPECT_EQ(got.error(), c.want.error());
    EXPECT_EQ(app->config().get().fivemDir, c.stored);
  }
  ASSERT_FALSE(host.list().shown.empty());
  EXPECT_EQ(host.list().shown[0].title, "Pilih folder FiveM Application Data (FiveM.app)");
  EXPECT_EQ(host.list().shown[0].defaultDir, tree.install());
}

// With the install folder gone, the dialog opens one step up, in the folder that held it. No
// answer is queued, which comes back as an empty success.
TEST_F(PickFiveM, StartsInTheNearestExistingFolder) {
  fs::remove_all(tree.install());
  Result<std::string> r = fivem->PickFiveM();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "");
  EXPECT_EQ(host.list().shown.back().defaultDir, tree.local());
}

// ---- Companions and the lock ----

TEST_F(Companions, OpensOnlySteamAndDiscord) {
  std::vector<std::string> opened;
  bool broken = false;
  // The link is recorded before the simulated failure, so a failed launch still shows which link
  // was tried.
  processes.launchURI = [&](const std::string& uri) -> Status {
    opened.push_back(uri);
    if (broken) return fail("xdg-open not found");
    return Status::OK();
  };
  struct Case {
    const char* arg;
    bool broken;
    SettingsResult want;
    const char* uri;  // null: nothing opened
  };
  // The argument is trimmed and its letter case ignored, so "  STEAM\t" works. "discordcanary"
  // counts as Discord in the process status but is no companion name, and an unknown name is
  // refused before the hook is called.
  const Case cases[] = {
      {"  STEAM\t", false, {true, "Membuka Steam..."}, "steam://open/main"},
      {"discord", false, {true, "Membuka Discord..."}, "discord://"},
      {"Discord",
       true,
       {false, "Gagal membuka Discord (pastikan sudah terpasang): xdg-open not found"},
       "discord://"},
      {"discordcanary", false, {false, "Aplikasi tidak dikenal."}, nullptr},
      {"", false, {false, "Aplikasi tidak dikenal."}, nullptr},
  };
  for (const Case& c : cases) {
    opened.clear();
    broken = c.broken;
    SettingsResult r = fivem->LaunchCompanion(c.arg);
    EXPECT_EQ(r.ok, c.want.ok) << c.arg;
    EXPECT_EQ(r.msg, c.want.msg) << c.arg;
    EXPECT_EQ(opened, c.uri ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
  }
}

// An argument starting with a dash could be read as an option by the program that opens links, so
// it is refused, as is an empty one. The empty record shows that the opener was not started.
TEST(OpenWithDefault, NeverPassesAnOption) {
  testing::FakeOpener opener;
  EXPECT_FALSE(platform::openWithDefault("--help").ok());
  EXPECT_FALSE(platform::openWithDefault("").ok());
  EXPECT_EQ(opener.opened(), std::vector<std::string>{});
}

TEST_F(Companions, LockedOperationsAnswerWithTheLockMessageAndTouchNothing) {
  const std::string ini = "[Game]\r\nUpdateChannel=beta\r\n";
  writeFile(tree.ini(), ini);
  // Gives RestoreBackup something to restore: had the call got past the lock, the ini would now
  // read "old" and the comparison below would fail.
  writeFile(tree.ini() + ".dalvobak", "old");
  writeFile(tree.gtaSettings(), testing::gtaSettingsXML());
  bool touched = false;
  processes.launchURI = [&](const std::string&) {
    touched = true;
    return Status::OK();
  };
  processes.terminateFiveM = [&]() -> Result<int> {
    touched = true;
    return 1;
  };
  auto locked = lockedApp();
  const std::string msg = locked.app->lockedMsg();
  // Makes sure the message has real text; two empty strings would satisfy the comparisons below as
  // well.
  ASSERT_EQ(msg.rfind("Launcher terkunci", 0), 0u);

  // The calls run while this list is built, in the order written, so their effects are complete
  // before the checks below.
  const std::vector<std::pair<const char*, SettingsResult>> answers = {
      {"KillFiveM", locked->KillFiveM()},
      {"LaunchCompanion", locked->LaunchCompanion("steam")},
      {"RestoreBackup", locked->RestoreBackup("ini")},
      {"ApplyGraphicsPreset", locked->ApplyGraphicsPreset("potato")},
      {"ApplyGraphicsTweaks", locked->ApplyGraphicsTweaks(true, true, "canary")},
  };
  for (const auto& [op, r] : answers) {
    EXPECT_FALSE(r.ok) << op;
    EXPECT_EQ(r.msg, msg) << op;
  }
  Result<std::string> pick = locked->PickFiveM();
  ASSERT_FALSE(pick.ok());
  EXPECT_EQ(pick.error(), msg);

  EXPECT_FALSE(touched);
  // Zero queries means the lock is checked before the operations even ask whether FiveM is
  // running.
  EXPECT_EQ(runningQueries, 0);
  EXPECT_EQ(testing::readFile(tree.ini()), ini);
  EXPECT_EQ(testing::readFile(tree.gtaSettings()), testing::gtaSettingsXML());
  EXPECT_FALSE(fs::exists(tree.gtaSettings() + ".dalvobak"));
}

}  // namespace
}  // namespace dalvo
