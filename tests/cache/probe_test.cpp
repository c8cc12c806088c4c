// The probe against the CDN fake: direct archives whose servers differ in
// HEAD, range and validator support, and the CDN download page.
#include "cache/probe.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/http.h"
#include "support/case_name.h"
#include "support/cdn_host.h"
#include "support/env.h"

namespace dalvo::cache {
namespace {

using testing::CdnFaults;
using testing::CdnHost;

// The length is the size the successful probes must report. A body of 123456 bytes lets a test
// tell the full length from the length of a short range answer.
const std::string kBody(123456, 'z');
constexpr const char* kModified = "Wed, 05 Mar 2025 09:07:31 GMT";
// This is kModified in milliseconds since the Unix epoch: 09:07:31 UTC on 5 March 2025 is
// 1741165651 seconds, times 1000. The two constants must change together, and so must the
// "2025.03.05-0907" strings below.
constexpr long long kModifiedMs = 1741165651000LL;

class ProbeTest : public ::testing::Test {
 protected:
  // Declared before cdn_ so that the CA file is in the environment before the server is built, and
  // stays there until the server has been destroyed. Members are built in declaration order and
  // destroyed in reverse.
  dalvo::testing::ScopedEnv caEnv_ =
      dalvo::testing::ScopedEnv({{"DALVO_CA_FILE", CdnHost::caFile()}});
  CdnHost cdn_;
};

// One archive as the fake serves it (faults, lastModified, etag), followed by what the probe must
// report about it. An empty validator string stands for a server without that header. An updated
// value of 0 means that no date is known.
struct ArchiveCase {
  std::string name;
  CdnFaults faults;
  std::string lastModified, etag;
  bool ok;
  long long size;
  std::string version;
  long long updated;
  std::string error;
};

class ArchiveProbe : public ProbeTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ArchiveProbe, SizeVersionAndError) {
  const ArchiveCase& c = GetParam();
  cdn_.put("/DalvoCache.zip", kBody, c.lastModified, c.etag);
  cdn_.faults("/DalvoCache.zip", c.faults);
  // Blanks around it and a query after ".ZIP" still name a direct archive.
  CacheInfo info = probeSource("  " + cdn_.url("/DalvoCache.zip") + "  ", cdn_.base());
  EXPECT_TRUE(info.isZip);
  // The reported address must have lost the blanks that were put around the input, since it is
  // compared with the bare URL.
  EXPECT_EQ(info.binUrl, cdn_.url("/DalvoCache.zip"));
  EXPECT_EQ(info.ok, c.ok) << info.error;
  EXPECT_EQ(info.size, c.size);
  EXPECT_EQ(info.binVersion, c.version);
  EXPECT_EQ(info.updated, c.updated);
  EXPECT_EQ(info.error, c.error);
  // Bounds the traffic of one probe. Whichever fallbacks a refused HEAD or an ignored range leads
  // to, the fake may have logged at most four requests.
  EXPECT_LE(cdn_.requests().size(), 4u);
}

// The version comes from the date when there is one, with the seconds dropped: 09:07:31 gives
// "2025.03.05-0907". Without a date it comes from the ETag, stripped of W/ and its quotes and cut
// to 12 characters, so W/"0123456789abcdefgh" gives "0123456789ab". With neither it is the word
// "zip", which a 404 reports too, along with size 0. No case sets both validators, so their
// precedence is not pinned here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveProbe,
    ::testing::Values(
        ArchiveCase{
            "head answers", {}, kModified, "", true, 123456, "2025.03.05-0907", kModifiedMs, ""},
        ArchiveCase{"head refused range honoured",
                    {.refuseHead = true},
                    kModified,
                    "",
                    true,
                    123456,
                    "2025.03.05-0907",
                    kModifiedMs,
                    ""},
        ArchiveCase{"head refused range ignored",
                    {.refuseHead = true, .ignoreRange = true},
                    "",
                    "\"abc\"",
                    true,
                    123456,
                    "abc",
                    0,
                    ""},
        ArchiveCase{"weak etag cut to twelve bytes",
                    {},
                    "",
                    "W/\"0123456789abcdefgh\"",
                    true,
                    123456,
                    "0123456789ab",
                    0,
                    ""},
        ArchiveCase{"no validators", {}, "", "", true, 123456, "zip", 0, ""},
        ArchiveCase{"not found",
                    {.status = 404},
                    "",
                    "",
                    false,
                    0,
                    "zip",
                    0,
                    "Server cache membalas HTTP 404"}),
    testing::CaseName());

// Port 1 on the loopback address normally has no listener, so the connection itself fails and
// there is no HTTP status to report. isZip must still be true because it follows from the address
// alone.
TEST_F(ProbeTest, ArchiveServerDownGivesTheTransportError) {
  CacheInfo info = probeSource("https://127.0.0.1:1/DalvoCache.zip", cdn_.base());
  EXPECT_FALSE(info.ok);
  EXPECT_TRUE(info.isZip);
  EXPECT_NE(info.error.find("http:"), std::string::npos) << info.error;
}

// In HTML the ampersand of a link is written &amp;, so the probe has to decode it before it can
// read v or request the build. The links start with a slash and must come back joined to the base
// address. Only the bin build is put on the server: size and date describe that one, while the exe
// build is known from its link alone.
TEST_F(ProbeTest, PageWithEscapedAmpersandGivesBothBuilds) {
  cdn_.page("/download/",
            "<a href=\"/download/?file=exe&amp;v=31\">exe</a>"
            "<a href=\"/download/?file=bin&amp;v=215\">bin</a>");
  cdn_.put("/download/?file=bin&v=215", kBody, kModified);
  CacheInfo info = probeSource(cdn_.url("/download/"), cdn_.base());
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_FALSE(info.isZip);
  EXPECT_EQ(info.binVersion, "215");
  EXPECT_EQ(info.binUrl, cdn_.base() + "/download/?file=bin&v=215");
  EXPECT_EQ(info.exeVersion, "31");
  EXPECT_EQ(info.exeUrl, cdn_.base() + "/download/?file=exe&v=31");
  EXPECT_EQ(info.size, 123456);
  EXPECT_EQ(info.updated, kModifiedMs);
}

// The link here is bare text without an href or a leading slash, and it must still be found and
// resolved. A size of -1 means the length is unknown, which is not an error: ok stays true. A
// missing exe link is no error either and leaves exeUrl empty.
TEST_F(ProbeTest, PageBuildWithoutLengthHasSizeMinusOne) {
  cdn_.page("/p", "download/?file=bin&v=7");
  cdn_.put("/download/?file=bin&v=7", kBody);
  cdn_.faults("/download/?file=bin&v=7", {.noLength = true});
  CacheInfo info = probeSource(cdn_.url("/p"), cdn_.base());
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.size, -1);
  EXPECT_TRUE(info.exeUrl.empty());
}

// A page that offers just the exe build counts as having no cache version. A page that cannot be
// fetched reports its HTTP status, in a wording different from that for an archive.
TEST_F(ProbeTest, PageFailures) {
  cdn_.page("/exe-only", "download/?file=exe&v=9");
  EXPECT_EQ(probeSource(cdn_.url("/exe-only"), cdn_.base()).error,
            "versi cache tidak ditemukan di halaman CDN");
  EXPECT_EQ(probeSource(cdn_.url("/missing"), cdn_.base()).error, "CDN membalas HTTP 404");
}

TEST_F(ProbeTest, PageReadStopsAtFourMebibytes) {
  // A link beyond the first 4 MiB is never seen: the rest is not downloaded.
  cdn_.page("/big", std::string(4 * 1024 * 1024, ' ') + "download/?file=bin&v=1");
  EXPECT_EQ(probeSource(cdn_.url("/big"), cdn_.base()).error,
            "versi cache tidak ditemukan di halaman CDN");
}

// The suffix is looked for at the end of the path, ignoring case, after blanks, query and fragment
// are set aside. That is why ?file=a.zip does not count, and why "/zip" fails for want of the dot.
// ".zi" is shorter than the suffix and must be handled without reading before its start.
TEST(CacheAddress, ZipURLs) {
  EXPECT_TRUE(isZipURL(" https://x/Cache.ZIP?x=1 "));
  EXPECT_TRUE(isZipURL("https://x/a.zip#frag"));
  EXPECT_FALSE(isZipURL("https://x/zip"));
  EXPECT_FALSE(isZipURL("https://x/download/?file=a.zip"));
  EXPECT_FALSE(isZipURL(".zi"));
}

TEST(CacheAddress, VersionFromEachHttpDateForm) {
  // The three date forms HTTP allows: the current one, the older one with a two-digit year (25
  // must become 2025), and the C asctime form, which pads the day with a blank.
  for (const char* date : {"Wed, 05 Mar 2025 09:07:31 GMT", "Wednesday, 05-Mar-25 09:07:31 GMT",
                           "Wed Mar  5 09:07:31 2025"}) {
    auto t = http::parseDate(date);
    ASSERT_TRUE(t.has_value()) << date;
    EXPECT_EQ(versionFromTime(*t), "2025.03.05-0907") << date;
  }
  EXPECT_FALSE(http::parseDate("yesterday").has_value());
}

}  // namespace
}  // namespace dalvo::cache
