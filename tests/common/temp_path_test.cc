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

// A process that holds a run folder as a run does, until Kill ends it as SIGKILL ends a
// run: its lock goes with it.
class FolderHolder : public vtrx_test::ChildUntilKilled {
 public:
  explicit FolderHolder(const std::string& folder)
      : ChildUntilKilled([&] { return HoldRunFolder(folder) >= 0; }) {}
  bool held() const { return ready(); }
};

TEST(RemoveLeftoverRunFolders, RemovesOnlyTheFoldersOfEndedRuns) {
  vtrx_test::TempDir tmp, outside;
  ScopedTmpdir scoped(tmp.path().c_str());
  const auto name = [](const std::string& prefix) { return prefix + MakeUuid(); };
  const auto folder = [&](const std::string& folder_name) {
    const std::string path = tmp.File(folder_name);
    std::filesystem::create_directory(path);
    vtrx_test::WriteFile(path + "/cef.log", "log");
    return path;
  };
  // Ended: held by a process that was killed.
  const std::string dead_cache = folder(name("cef_cache_")), dead_log = folder(name("cef_log_"));
  {
    FolderHolder cache(dead_cache), log(dead_log);
    ASSERT_TRUE(cache.held() && log.held());
  }
  std::filesystem::create_directory(dead_cache + "/Default");
  vtrx_test::WriteFile(dead_cache + "/Default/Cookies", "c");
  // Live: held by a process that runs, also while a clean-up in this process looks at it.
  const std::string live = folder(name("cef_cache_"));
  FolderHolder holder(live);
  ASSERT_TRUE(holder.held());
  const std::string mine = MakeUniqueTempPath("cef_log_");
  ASSERT_GE(HoldRunFolder(mine), 0);
  // Never held: a run being set up, or an older program's.
  const std::string unheld = folder(name("cef_log_"));
  const std::string empty_lock = folder(name("cef_cache_"));
  vtrx_test::WriteFile(empty_lock + "/.vantorix-run.lock", "");
  // Not a run folder: another name, or a link to an ended run's folder out of TMPDIR.
  const std::string other = folder("cef_cache_leftover");
  const std::string target = outside.File(name("cef_cache_"));
  std::filesystem::create_directory(target);
  {
    FolderHolder ended(target);
    ASSERT_TRUE(ended.held());
  }
  const std::string link = tmp.File(name("cef_cache_"));
  std::filesystem::create_directory_symlink(target, link);

  RemoveLeftoverRunFolders({"cef_cache_", "cef_log_"});

  EXPECT_FALSE(std::filesystem::exists(dead_cache));
  EXPECT_FALSE(std::filesystem::exists(dead_log));
  for (const std::string& kept : {live, mine, unheld, empty_lock, other})
    EXPECT_TRUE(std::filesystem::is_directory(kept)) << kept;
  EXPECT_TRUE(vtrx_test::FileExists(live + "/cef.log"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(vtrx_test::FileExists(target + "/.vantorix-run.lock")) << "nothing followed out of TMPDIR";

  // Once its process is gone, the live run's folder is a leftover too.
  holder.Kill();
  RemoveLeftoverRunFolders({"cef_cache_", "cef_log_"});
  EXPECT_FALSE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(mine));
}

}  // namespace
