// The naming rules of the cache's zip extraction: which wrapping folder is
// cut, which caches an archive carries, and what counts as inside the target.
#include "cache/entry_names.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace dalvo::cache {
namespace {

namespace fs = std::filesystem;

struct PrefixCase {
  std::string name;
  std::vector<std::string_view> entries;
  std::string prefix;
};

class StripPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(StripPrefix, Detects) {
  EXPECT_EQ(detectStripPrefix(GetParam().entries), GetParam().prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripPrefix,
    ::testing::Values(
        PrefixCase{"wrapper and private cache",
                   {"pack/", "pack/server-cache-priv/", "pack/server-cache-priv/a/b.bin",
                    "pack/server-cache-priv/c.bin"},
                   "pack/server-cache-priv/"},
        PrefixCase{"one wrapping folder", {"cache/a", "cache/b"}, "cache/"},
        PrefixCase{"data with both caches", {"data/cache/x", "data/server-cache-priv/y"}, "data/"},
        PrefixCase{"two roots", {"cache/x", "server-cache-priv/y"}, ""},
        PrefixCase{"a top-level file", {"pack/a", "readme.txt"}, ""},
        PrefixCase{"full data path any case",
                   {"Data/Server-Cache-Priv/x", ".\\data\\server-cache-priv\\y"},
                   "data/server-cache-priv/"},
        PrefixCase{"private cache at the top",
                   {"/server-cache-priv/a", "server-cache-priv/b"},
                   "server-cache-priv/"},
        PrefixCase{"dotted root refused", {"../a", "../b"}, ""}, PrefixCase{"nothing", {}, ""}),
    testing::CaseName());

TEST(CacheKinds, BothCachesAreSeen) {
  auto k = cacheKinds({"./data/cache/a", "\\server-cache-priv\\b"});
  EXPECT_TRUE(k.plain);
  EXPECT_TRUE(k.priv);
  EXPECT_FALSE(cacheKinds({"pack/cache/a"}).plain);
}

struct WithinCase {
  std::string name;
  fs::path root, path;
  bool inside;
};

class Within : public ::testing::TestWithParam<WithinCase> {};

TEST_P(Within, ComparesWholeComponents) {
  EXPECT_EQ(isWithin(GetParam().root, GetParam().path), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Within,
    ::testing::Values(WithinCase{"the root itself", "/t/cache", "/t/cache", true},
                      WithinCase{"below", "/t/cache", "/t/cache/a/b", true},
                      WithinCase{"a sibling sharing the first letters", "/t/cache", "/t/cache2/a",
                                 false},
                      WithinCase{"above", "/t/cache", "/t", false},
                      WithinCase{"the file system's root", "/", "/a/b", true}
#ifdef _WIN32
                      ,
                      WithinCase{"backslashes", "C:\\t\\cache", "C:\\t\\cache\\a\\b", true},
                      WithinCase{"another drive", "C:\\t", "D:\\t\\a", false}
#endif
                      ),
    testing::CaseName());

}  // namespace
}  // namespace dalvo::cache
