/*
 * Checks which base folders are chosen and refused by changing environment variables and building
 * real folders, links and modes under a temporary root. Guards record the variables first and
 * restore them at scope exit. The steps within a test build on each other: the runtime test goes
 * from a good base to a link to no variable at all, and the cache test reuses its first base for
 * the refusals.
 */
#include "platform/system/temporary_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Restores XDG_RUNTIME_DIR when a test changed it.
class RuntimeDirectoryGuard {
 public:
  RuntimeDirectoryGuard() {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) {
      saved_ = value;
    }
  }
  // Runs at scope exit, so the variable is restored even when a failed ASSERT leaves the test
  // early.
  ~RuntimeDirectoryGuard() {
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A path
  // that cannot be examined gives 0, which never equals the expected 0700.
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(TemporaryFolder, PrivateBaseUnderTheRuntimeFolderOrAFreshOne) {
  // Must stand before the first setenv, or it would save the test's own value.
  RuntimeDirectoryGuard guard;
  std::string pattern = (fs::temp_directory_path() / "runtime-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path runtime = pattern;

  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(platform::PrivateTemporaryBase(), (runtime / "vardelune").string());
  EXPECT_EQ(ModeOf((runtime / "vardelune").string()), 0700u);

  // A base that others may enter, or a link, is not used.
  fs::remove(runtime / "vardelune");
  fs::create_directory(runtime / "elsewhere");
  fs::create_directory_symlink(runtime / "elsewhere", runtime / "vardelune");
  const auto fallback = platform::PrivateTemporaryBase();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_NE(*fallback, (runtime / "vardelune").string());
  // A search from the end limited to position 0 can match only there, so 0 means the path has this
  // prefix.
  EXPECT_EQ(fallback->rfind("/tmp/vardelune-", 0), 0u);
  EXPECT_EQ(ModeOf(*fallback), 0700u);
  EXPECT_EQ(platform::PrivateTemporaryBase(), fallback);  // made once

  // With no runtime folder the call reaches the static fallback again and must find the one made
  // above.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::PrivateTemporaryBase(), fallback);
  // The fallback is held in a static beyond this test; a later call in the process would find it
  // gone and make another.
  fs::remove_all(*fallback);
  fs::remove_all(runtime);
}

// Restores an environment variable when a test changed it.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~EnvironmentGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the guard, as the string literals
  // used here do.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(TemporaryFolder, TranscodeScratchLivesInTheCacheFolderAndIsPrivate) {
  EnvironmentGuard cacheGuard("XDG_CACHE_HOME"), homeGuard("HOME");
  std::string pattern = (fs::temp_directory_path() / "cache-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;

  // The cache folder does not exist yet, so the call has to make it as well as the two levels
  // below.
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  const fs::path base = root / "cache" / "Vardelune" / "Transcode";
  EXPECT_EQ(platform::TranscodeScratchBase(), base.string());
  EXPECT_EQ(ModeOf(base.string()), 0700u);
  EXPECT_EQ(platform::TranscodeScratchBase(), base.string());  // the same for every caller

  // Without the variable: the home folder's cache.
  unsetenv("XDG_CACHE_HOME");
  setenv("HOME", (root / "home").c_str(), 1);
  EXPECT_EQ(platform::TranscodeScratchBase(), (root / "home" / ".cache" / "Vardelune" / "Transcode").string());

  // A base that others may enter, or a link, is refused.
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  // 0755 leaves 055 under the mask 077, so the folder that was accepted above is now refused.
  chmod(base.c_str(), 0755);
  EXPECT_FALSE(platform::TranscodeScratchBase().has_value());
  // Removes the empty folder to free its name for the link.
  fs::remove(base);
  fs::create_directory(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", base);
  EXPECT_FALSE(platform::TranscodeScratchBase().has_value());
  fs::remove_all(root);
}

}  // namespace
