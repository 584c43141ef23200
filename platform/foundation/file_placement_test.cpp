/*
 * Exercises the file placement functions on a real file system and checks contents, permission
 * bits, errno and the names left in a folder. The tests work inside a ScratchFolder, which is
 * removed with what it holds when the test ends. Failures are provoked for real: a folder without
 * write permission, a folder in the target's place, a file size limit, a missing parent. Comparing
 * the sorted list of names with the expected one shows that no temporary stayed behind. Several
 * tests set errno to 0 before a call that must fail, so that a stale value cannot pass for the new
 * one.
 */
#include "platform/foundation/file_placement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/foundation/file_checks.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Holds a folder made by mkdtemp for as long as the object lives. `path_` stays empty when the
// folder could not be made, and the destructor then touches nothing.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& base = fs::temp_directory_path().string()) {
    // mkdtemp writes the random characters over the X's in this very buffer, so it has to be a
    // writable string, and it holds the real name only after success.
    std::string pattern = base + "/file_placement-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      // A folder still at mode 0500 could not be emptied, so the owner's rights are added before
      // the removal. The overloads with an error code report failures there instead of throwing
      // out of a destructor.
      fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
      fs::remove_all(path_, ignored);
    }
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no set order; sorted, they can be compared with a
    // literal list. '-' sorts before '.', so "preset-1.txt" comes ahead of "preset.txt".
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string.
std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Follows links, since it uses stat. The mask 07777 drops the file type and keeps the permission
// bits, so a plain file compares as 0600 and not 0100600. A path that cannot be examined gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(WriteFileIntoPlace, ReplacesTheFileAndLeavesNoTemporary) {
  ScratchFolder folder;
  const std::string path = folder / "settings.plist";
  ASSERT_TRUE(WriteFileIntoPlace(path, "first", 5));
  EXPECT_EQ(ModeOf(path), 0600u);  // a new file is its owner's only
  ::chmod(path.c_str(), 0640);
  // No permissions are passed here. The file was set to 0640 just before, so a result of 0640 can
  // be told from the 0600 that a new file gets.
  ASSERT_TRUE(WriteFileIntoPlace(path, "second", 6));
  EXPECT_EQ(Contents(path), "second");
  EXPECT_EQ(ModeOf(path), 0640u);  // the replaced file's permissions are kept
  ASSERT_TRUE(WriteFileIntoPlace(path, "third", 5, 0600));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"settings.plist"});
}

TEST(WriteFileIntoPlace, KeepsTheOldFileWhenTheWriteFails) {
  ScratchFolder folder;
  const std::string path = folder / "data";
  Write(path, "old");
  // The temporary cannot be made in a folder that may not be written.
  if (::geteuid() != 0) {
    ::chmod(folder.path().c_str(), 0500);
    errno = 0;
    // Mode 0500 lets the owner enter the folder but not add a name to it, hence EACCES. Root
    // passes such checks, so this part is skipped for root.
    EXPECT_FALSE(WriteFileIntoPlace(path, "new", 3));
    EXPECT_EQ(errno, EACCES);
    ::chmod(folder.path().c_str(), 0700);
    EXPECT_EQ(Contents(path), "old");
  }
  // The rename fails over a folder that is not empty; the temporary goes.
  const std::string occupied = folder / "occupied";
  fs::create_directory(occupied);
  Write(occupied + "/inside", "x");
  errno = 0;
  EXPECT_FALSE(WriteFileIntoPlace(occupied, "new", 3));
  EXPECT_NE(errno, 0);
  EXPECT_EQ(Contents(occupied + "/inside"), "x");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"data", "occupied"}));
  // A write refused part way (here by a file size limit) leaves the old
  // file and no temporary.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process that writes past the limit. Ignored, it lets the write
  // fail with EFBIG, which the function can report.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered; the hard one stays, so a process without privileges can raise
  // the soft limit again afterwards. The 8192 bytes written below cannot fit in 1024.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string large(8192, 'n');
  errno = 0;
  const bool written = WriteFileIntoPlace(path, large.data(), large.size());
  // errno is saved at once because restoring the limit and the handler may change it. The checks
  // wait until both are restored, so that test output is not held to the small limit.
  const int reason = errno;
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(reason, EFBIG);
  EXPECT_EQ(Contents(path), "old");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"data", "occupied"}));
}

TEST(WriteNewFileExclusively, RefusesEveryNameThatIsTaken) {
  ScratchFolder folder;
  Write(folder / "preset.txt", "taken");
  ASSERT_EQ(::symlink("nowhere", (folder / "preset-1.txt").c_str()), 0);  // a dangling link is taken too
  auto name = [](int attempt) {
    return attempt == 0 ? std::string("preset.txt") : "preset-" + std::to_string(attempt) + ".txt";
  };
  // Attempt 0 gives the existing file, attempt 1 the dangling link, and attempt 2 the first free
  // name, "preset-2.txt".
  const auto placed = WriteNewFileExclusively(folder.path(), name, "new", 3);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, folder / "preset-2.txt");
  EXPECT_EQ(Contents(folder / "preset.txt"), "taken");
  EXPECT_EQ(Contents(*placed), "new");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"preset-1.txt", "preset-2.txt", "preset.txt"}));

  errno = 0;
  // With a limit of 2, attempts 0 and 1 are made and both names are taken, so the call fails
  // although "preset-3.txt" would be free.
  EXPECT_FALSE(WriteNewFileExclusively(folder.path(), name, "more", 4, 2));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(folder.names().size(), 3u);
  EXPECT_FALSE(WriteNewFileExclusively(folder / "missing", name, "more", 4));
}

TEST(CopyFileIntoPlace, CopiesOverTheTargetWithTheAskedPermissions) {
  ScratchFolder folder;
  const std::string source = folder / "source.mov";
  const std::string target = folder / "target.mov";
  Write(source, std::string(200000, 'm'));
  ::chmod(source.c_str(), 0604);
  Write(target, "reserved");
  // 0604 differs from the usual 0600 and 0644, so finding it on the target shows that it came from
  // the source.
  ASSERT_TRUE(CopyFileIntoPlace(source, target));
  EXPECT_EQ(Contents(target), Contents(source));
  EXPECT_EQ(ModeOf(target), 0604u);
  ASSERT_TRUE(CopyFileIntoPlace(source, target, 0644));
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_FALSE(CopyFileIntoPlace(folder / "missing", target));
  EXPECT_EQ(Contents(target), Contents(source));
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"source.mov", "target.mov"}));
}

TEST(MoveFileIntoPlace, RenamesWithinOneFileSystem) {
  ScratchFolder folder;
  Write(folder / "scratch", "merged");
  Write(folder / "output", "old");
  ASSERT_TRUE(MoveFileIntoPlace(folder / "scratch", folder / "output", 0644));
  EXPECT_EQ(Contents(folder / "output"), "merged");
  EXPECT_EQ(ModeOf(folder / "output"), 0644u);
  EXPECT_FALSE(ExistsNoFollow(folder / "scratch"));
  // The source went with the first move. The second one must fail without harming the target it
  // names.
  EXPECT_FALSE(MoveFileIntoPlace(folder / "scratch", folder / "output"));
  EXPECT_EQ(Contents(folder / "output"), "merged");
}

TEST(MoveFileIntoPlace, CopiesAcrossFileSystems) {
  ScratchFolder disk;
  if (!IsFolder("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  ScratchFolder memory("/dev/shm");
  ASSERT_FALSE(memory.path().empty());
  struct stat diskInfo {
  }, memoryInfo{};
  ::stat(disk.path().c_str(), &diskInfo);
  ::stat(memory.path().c_str(), &memoryInfo);
  // On one device a plain rename would succeed and the copying path would go untested.
  if (diskInfo.st_dev == memoryInfo.st_dev) GTEST_SKIP() << "/dev/shm is on the scratch folder's file system";

  const std::string source = memory / "converted.mov";
  const std::string target = disk / "converted.mov";
  Write(source, std::string(100000, 'c'));
  ::chmod(source.c_str(), 0640);
  Write(target, "reserved");
  ASSERT_TRUE(MoveFileIntoPlace(source, target));
  EXPECT_EQ(Contents(target), std::string(100000, 'c'));
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_FALSE(ExistsNoFollow(source));
  EXPECT_EQ(disk.names(), std::vector<std::string>{"converted.mov"});
  EXPECT_TRUE(memory.names().empty());
}

// A finished scratch file goes into place or goes away: it is never left.
TEST(MoveFileIntoPlaceOrDiscard, PlacesTheFileOrRemovesIt) {
  ScratchFolder folder;
  Write(folder / "scratch", "merged");
  Write(folder / "output", "old");
  ASSERT_TRUE(MoveFileIntoPlaceOrDiscard(folder / "scratch", folder / "output"));
  EXPECT_EQ(Contents(folder / "output"), "merged");
  Write(folder / "scratch", "again");
  // The target's folder does not exist, so the move fails and the scratch file is removed. The
  // errno read next must still be that of the move, not one left by the removal.
  EXPECT_FALSE(MoveFileIntoPlaceOrDiscard(folder / "scratch", folder / "missing/output"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"output"});
}

// What is at the name decides: nothing, a file, a folder or a link (even a
// dangling one) is taken; a missing folder cannot hold the name.
TEST(ReserveNewFile, TakesOnlyANameThatNothingHolds) {
  ScratchFolder folder;
  Write(folder / "file", "x");
  fs::create_directory(folder / "folder");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  struct Case {
    std::string name;
    bool reserved;
    int error;
  };
  const Case cases[] = {
      {"new.mov", true, 0},
      {"file", false, EEXIST},
      {"folder", false, EEXIST},
      {"dangling", false, EEXIST},
      {"missing/new.mov", false, ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    const bool reserved = ReserveNewFile(folder / c.name, 0644);
    // errno means something only after a failure, so success is recorded as 0 to match the table.
    const int error = reserved ? 0 : errno;
    EXPECT_EQ(reserved, c.reserved) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  EXPECT_EQ(Contents(folder / "new.mov"), "");
  EXPECT_FALSE(ExistsNoFollow(folder / "nowhere")) << "a link is never followed";
}

// New folders, loose ones of this user and links: only this user's own
// folders end up private, and a link is never followed.
TEST(MakePrivateFolder, MakesOrTightensFoldersOfThisUserOnly) {
  ScratchFolder folder;
  const std::string fresh = folder / "a/b/Thumbnails";
  ASSERT_TRUE(MakePrivateFolder(fresh));
  EXPECT_EQ(ModeOf(fresh), 0700u);
  EXPECT_EQ(ModeOf(folder / "a"), 0700u) << "the folders made above it too";

  const std::string loose = folder / "loose";
  // The umask may take bits from the mode given to mkdir; the chmod that follows sets exactly
  // 0755.
  ASSERT_EQ(::mkdir(loose.c_str(), 0755), 0);
  ::chmod(loose.c_str(), 0755);
  ASSERT_TRUE(MakePrivateFolder(loose));
  EXPECT_EQ(ModeOf(loose), 0700u);

  const std::string target = folder / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ::chmod(target.c_str(), 0755);
  ASSERT_EQ(::symlink(target.c_str(), (folder / "link").c_str()), 0);
  EXPECT_FALSE(MakePrivateFolder(folder / "link"));
  EXPECT_EQ(ModeOf(target), 0755u) << "the link's target is left alone";
  Write(folder / "file", "x");
  EXPECT_FALSE(MakePrivateFolder(folder / "file"));
}

// Each call makes a folder of its own, private to this user; a prefix that
// would leave the parent and a parent that is not there are refused.
TEST(MakeNewPrivateFolder, MakesAFreshPrivateFolderInsideTheParent) {
  ScratchFolder folder;
  const auto first = MakeNewPrivateFolder(folder.path(), "scratch-");
  // The parent is given with a trailing slash here. The prefix check below expects a single slash,
  // so a path with "//" would fail it.
  const auto second = MakeNewPrivateFolder(folder.path() + "/", "scratch-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const std::string& made : {*first, *second}) {
    EXPECT_EQ(made.rfind(folder / "scratch-", 0), 0u) << made;
    EXPECT_EQ(ModeOf(made), 0700u) << made;
  }
  errno = 0;
  EXPECT_FALSE(MakeNewPrivateFolder(folder.path(), "../escape-"));
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_FALSE(MakeNewPrivateFolder(folder / "missing", "scratch-"));
  EXPECT_EQ(errno, ENOENT);
  // The two refused calls added nothing: the folder holds just the two made above.
  EXPECT_EQ(folder.names().size(), 2u);
}

}  // namespace
}  // namespace platform
