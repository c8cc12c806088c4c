// The demo's pieces that could fail without a sound: the generated archive
// (a valid zip of the asked size), the certificate (trusted for 127.0.0.1),
// the status host (each verdict is the launcher's verdict of that name), and
// the generated FiveM tree (found by the launcher's own finders).
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <filesystem>
#include <set>

#include "base/version.h"
#include "core/status.h"
#include "demo/cache_archive.h"
#include "demo/certificate.h"
#include "demo/community_hosts.h"
#include "demo/fivem_tree.h"
#include "demo/state.h"
#include "fivem/cfg_document.h"
#include "fivem/citizenfx_ini.h"
#include "fivem/fivem_folder.h"
#include "player/nick_store.h"
#include "support/case_name.h"
#include "support/fivem_tree.h"
#include "support/temp_dir.h"
#include "support/tls_host.h"
#include "support/env.h"

namespace dalvo::testing {
namespace {

namespace fs = std::filesystem;

struct ArchiveCase {
  std::string name;
  std::uint64_t bytes;
  int entries;
};

class DemoCacheArchive : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(DemoCacheArchive, IsAValidZipOfTheAskedSize) {
  const ArchiveCase& c = GetParam();
  TempDir dir;
  const std::string path = (dir / "DalvoCache.zip").string();
  ASSERT_TRUE(demo::writeCacheArchive(path, c.bytes, c.entries).ok());

  const auto size = fs::file_size(path);
  EXPECT_LE(size, c.bytes);
  EXPECT_GE(size + 16 * 1024, c.bytes);

  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(z, nullptr) << "zip error " << err;
  ASSERT_EQ(zip_get_num_entries(z, 0), c.entries);
  std::set<std::string> firstBytes;
  for (zip_int64_t i = 0; i < c.entries; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
    EXPECT_EQ(std::string(st.name).rfind("pack/server-cache-priv/", 0), 0u) << st.name;
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    // Every byte read back: the CRC of each entry is checked at its end.
    zip_file_t* f = zip_fopen_index(z, i, 0);
    ASSERT_NE(f, nullptr);
    std::string data(st.size, '\0');
    EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size)) << st.name;
    char extra;
    EXPECT_EQ(zip_fread(f, &extra, 1), 0) << st.name;
    zip_fclose(f);
    firstBytes.insert(data.substr(0, 32));
  }
  zip_close(z);
  EXPECT_EQ(firstBytes.size(), static_cast<size_t>(c.entries)) << "entries repeat each other";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoCacheArchive,
                         ::testing::Values(ArchiveCase{"one_entry", 1 << 20, 1},
                                           ArchiveCase{"a_dozen", 3 << 20, 12},
                                           ArchiveCase{"many_small", 2 << 20, 300}),
                         CaseName());

TEST(DemoCertificate, IsTrustedFor127001ByItself) {
  TempDir dir;
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  ASSERT_TRUE(demo::makeCertificate(cert, key).ok());
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::group_all, fs::perms::none);

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(cert.c_str());
  client.enable_server_certificate_verification(true);
  auto res = client.Get("/");
  server.stop();
  t.join();
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "ok");
}

// The status host with each verdict, fetched and decided as the launcher does.
class DemoStatusHost : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoStatusHost, VerdictIsTheLaunchersVerdict) {
  TempDir dir;
  demo::DemoFolder folder{dir.str()};
  ASSERT_TRUE(folder.create().ok());
  // The suite's own certificate, which the process already trusts.
  fs::copy_file(TlsHost::certificate().first, folder.certFile());
  fs::copy_file(TlsHost::certificate().second, folder.keyFile());
  dalvo::testing::setEnv("DALVO_CA_FILE", TlsHost::certificate().first);
  demo::DemoState state(folder);
  ASSERT_TRUE(state.setVerdict(GetParam()).ok());
  demo::CommunityHosts hosts;
  ASSERT_TRUE(hosts.start(state, 0).ok());

  auto section = fetchRemote(hosts.base() + "/launcher.json", std::chrono::system_clock::now());
  if (GetParam() == "offline") {
    EXPECT_FALSE(section.ok());
    return;
  }
  ASSERT_TRUE(section.ok()) << section.error();
  EXPECT_EQ(decide(kVersion, *section).state, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Verdicts, DemoStatusHost, ::testing::ValuesIn(demo::DemoState::verdicts()),
                         [](const auto& info) { return info.param; });

TEST(DemoFiveMTree, IsWhatTheLaunchersFindersFind) {
  TempDir dir;
  demo::DemoFolder folder{dir.str()};
  ASSERT_TRUE(folder.create().ok());
  ASSERT_TRUE(demo::writeFiveMTree(folder).ok());
  ScopedEnv env({{"LOCALAPPDATA", folder.local()}, {"APPDATA", folder.roaming()}});

  EXPECT_EQ(normaliseFiveMDir(folder.local() + "/FiveM"), folder.fivemApp());
  EXPECT_EQ(readFiveMChannel(folder.fivemApp()), "production");
  const OverrideRead nick = readNickOverride(folder.fivemApp());
  EXPECT_TRUE(nick.found);
  EXPECT_EQ(nick.value, demo::kDemoNickOverride);
  auto cfg = fivemCfgPath();
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_TRUE(fs::exists(*cfg)) << *cfg;
  EXPECT_TRUE(fs::exists(fs::path(*cfg).parent_path() / "gta5_settings.xml"));
}

}  // namespace
}  // namespace dalvo::testing
