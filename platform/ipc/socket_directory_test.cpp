/*
 * Exercises the socket folder and name rules against the real file system. The fixture points
 * XDG_RUNTIME_DIR at a fresh temporary folder for each test, and the code under test reads that
 * variable on every call, so a test can change the folder or the environment and simply call
 * again. The last test checks name validation alone and needs no folder.
 */
#include "platform/ipc/socket_directory.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <filesystem>
#include <optional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ipc {
namespace {

class SocketDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen suffix over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/ipc-folder-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    // Kept as an optional so that TearDown can tell a variable that was unset from one that was
    // empty. The text is copied because setenv may invalidate the pointer.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    if (saved) saved_ = saved;
    ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(base_);
  }

  std::string base_;
  std::optional<std::string> saved_;
};

TEST_F(SocketDirectoryTest, MakesAPrivateFolderInTheRuntimeFolder) {
  auto folder = SocketDirectory();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, base_ + "/vardelune");
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(SocketPathForName("QpTzwLmoxa5710"), base_ + "/vardelune/QpTzwLmoxa5710");
}

TEST_F(SocketDirectoryTest, TightensALooseFolderOfItsOwn) {
  // The mode given to mkdir is reduced by the umask (0777 under 022 becomes 0755), so the chmod
  // that follows makes the folder loose whatever the umask is.
  ASSERT_EQ(::mkdir((base_ + "/vardelune").c_str(), 0777), 0);
  ::chmod((base_ + "/vardelune").c_str(), 0777);
  ASSERT_TRUE(SocketDirectory());
  struct stat info {};
  ::stat((base_ + "/vardelune").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SocketDirectoryTest, RefusesAFolderThatIsALinkOrAFile) {
  char other[] = "/tmp/ipc-folder-target.XXXXXX";
  ASSERT_NE(::mkdtemp(other), nullptr);
  // The target is a real folder of this user with mode 0700, so being a link is the only ground
  // for refusal.
  ASSERT_EQ(::symlink(other, (base_ + "/vardelune").c_str()), 0);
  EXPECT_FALSE(SocketDirectory());
  EXPECT_FALSE(SocketPathForName("QpTzwLmoxa5710"));
  std::filesystem::remove_all(other);

  ::unlink((base_ + "/vardelune").c_str());
  FILE* file = std::fopen((base_ + "/vardelune").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_FALSE(SocketDirectory());
}

// Without a runtime folder the sockets live in the user's cache folder: a
// folder another user made first at a predictable /tmp name changes nothing.
TEST_F(SocketDirectoryTest, WithoutARuntimeFolderUsesAPrivateFolderInTheCacheFolder) {
  const char* savedCache = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> restoreCache = savedCache ? std::optional<std::string>(savedCache) : std::nullopt;
  const std::string cache = base_ + "/cache";
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  // Both values fail the absolute-path check and lead to the cache folder. The second round also
  // finds the folders already made by the first, which covers the EEXIST path.
  for (const char* runtime : {"relative/path", ""}) {
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    auto folder = SocketDirectory();
    ASSERT_TRUE(folder) << runtime;
    EXPECT_EQ(*folder, cache + "/Vardelune/Connections");
    struct stat info {};
    ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(SocketPathForName("QpTzwLmoxa5710"), cache + "/Vardelune/Connections/QpTzwLmoxa5710");
  }
  // A link planted in place of the folder is refused, never followed.
  std::filesystem::remove_all(cache + "/Vardelune/Connections");
  // The parent folder is still valid here, so the refusal comes from the lstat check on the inner
  // folder.
  ASSERT_EQ(::symlink(base_.c_str(), (cache + "/Vardelune/Connections").c_str()), 0);
  EXPECT_FALSE(SocketDirectory());
  if (restoreCache) {
    ::setenv("XDG_CACHE_HOME", restoreCache->c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
}

// A socket bound at the name's path, as a registration makes it.
int BindSocketAt(const std::string& path) {
  // bind alone creates the socket file, and the wait looks only at the file, so no listen is
  // needed. The caller closes the returned descriptor; closing it does not remove the file.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the zeroed buffer holds keeps the path terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

TEST_F(SocketDirectoryTest, WaitingForANameEndsWhenItsSocketAppears) {
  using std::chrono::milliseconds;
  EXPECT_FALSE(WaitForRegisteredName("absent", milliseconds(30)));
  // Something of that name that is no socket does not count.
  const auto plain = SocketPathForName("plain");
  ASSERT_TRUE(plain);
  std::ofstream(*plain) << "x";
  // With a zero timeout the result rests on one look, which finds a regular file and not a socket.
  EXPECT_FALSE(WaitForRegisteredName("plain", milliseconds(0)));

  const auto path = SocketPathForName("late");
  ASSERT_TRUE(path);
  // The bind below may land before or after the waiter's first look, and the wait must succeed
  // either way. The 60 seconds are only a ceiling; the appearance of the socket ends the wait
  // early.
  auto waiter = std::async(std::launch::async, [] { return WaitForRegisteredName("late", std::chrono::seconds(60)); });
  const int fd = BindSocketAt(*path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(WaitForRegisteredName("late", milliseconds(0))) << "a name already there answers at once";
  ::close(fd);
}

TEST(RegisteredNameTest, TakesTheSystemsNamesAsTheyAreAndRefusesPathTricks) {
  // The explicit length 8 keeps the bytes behind the NUL; built from the bare literal the string
  // would be "nul", a valid name. The 200 characters exceed what a socket address can hold.
  const std::pair<std::string, bool> cases[] = {
      {"QpTzwLmoxa5710", true},
      {"Uhaemwxwm_2962", true},
      {"8617kqwo29pz05_4711", true},
      {"QpTzwLmoxa5710-690000000.123456", true},
      {"", false},
      {".", false},
      {"..", false},
      {".lock", false},
      {"a/b", false},
      {"../escape", false},
      {std::string("nul\0byte", 8), false},
      {std::string(200, 'x'), false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(IsValidRegisteredName(name), valid) << name;
  }
}

}  // namespace
}  // namespace platform::ipc
