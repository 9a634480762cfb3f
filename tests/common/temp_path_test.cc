#include "common/temp_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sys/stat.h>

#include "tests/support/process.h"

namespace {

TEST(MakeUuid, RandomVersionFourUpperCase) {
  const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = MakeUuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Sets TMPDIR for the scope of a test and puts the old value back.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
    if (value)
      setenv("TMPDIR", value, 1);
    else
      unsetenv("TMPDIR");
  }
  ~ScopedTmpdir() {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(MakeUniqueTempPath, BaseFromTmpdirWithOneSlash) {
  vtrx_test::TempDir dir;
  const std::string nested = dir.path() + "/a/b";
  struct Case {
    std::optional<std::string> tmpdir;  // nullopt: TMPDIR unset
    std::string base;
  } cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {dir.path(), dir.path()},
      {dir.path() + "/", dir.path()},
      {nested, nested},  // missing parents are created
  };
  for (const auto& c : cases) {
    const std::string& expected_base = c.base;
    ScopedTmpdir scoped(c.tmpdir ? c.tmpdir->c_str() : nullptr);
    const std::string path = MakeUniqueTempPath("cef_cache_");
    const std::string prefix = expected_base + "/cef_cache_";
    ASSERT_EQ(path.substr(0, prefix.size()), prefix);
    EXPECT_EQ(path.size(), prefix.size() + 36);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u) << "readable by its owner only";
    std::filesystem::remove(path);
  }
}

}  // namespace
