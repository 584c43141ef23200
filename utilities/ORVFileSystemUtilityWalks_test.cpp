/*
 * Runs the walks, copy checks, volume queries, tool runs and locks of ORVFileSystemUtility against
 * real files in a temporary folder, and the mount helpers of the platform layer against made-up
 * tables and folders. Each fixture test builds its own small tree and compares whole lists, so the
 * order of results is checked along with their content. Results that depend on the machine, such
 * as the type of the mount or the right to set the immutable flag, are read first and the
 * expectations follow from them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/log.h"
#include "platform/system/volumes.h"
#include "utilities/ORVFileSystemUtility.h"
#include "testing/seams/log_capture.h"

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Gives each test an empty root folder of its own. The helpers take paths relative to that root
// and hand back full ones.
class ORVFileSystemWalksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "walk-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string itself, so the pattern holds the real
    // name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // Immutable items cannot be deleted, so locks left by a test, even one that stopped early,
    // have to go before the tree is removed.
    utility_.unlockFile(root_.string());
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ignored);
  }

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }
  // Creates missing parent folders first, since ofstream does not. The stream is a temporary that
  // closes at the end of its statement, so the content is on disk when the path is returned.
  std::string file(const std::string& relative, size_t size = 1) const {
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary) << std::string(size, 'x');
    return path(relative);
  }
  std::string folder(const std::string& relative) const {
    fs::create_directories(path(relative));
    return path(relative);
  }
  // Keeps the given order, so comparing against it also checks the sorting of the result.
  Paths under(const std::string& base, const Paths& relatives) const {
    Paths full;
    for (const auto& relative : relatives) {
      full.push_back(path(base) + "/" + relative);
    }
    return full;
  }

  // A source tree with hidden items at several depths and links that lead
  // out of it.
  void makeSourceTree() {
    file("src/a.mov", 3);
    file("src/.hidden.mov", 100);
    file("src/.hiddenFolder/x.mov", 100);
    file("src/Clip/b.mov", 5);
    file("src/Clip/.c.mov", 100);
    file("src/Clip/.deep/d.mov", 7);
    file("src/Clip/Sub/e.mov", 11);
    file("outside/f.mov", 1000);
    fs::create_directory_symlink(path("outside"), path("src/link"));
  }

  fs::path root_;
  ORVFileSystemUtility utility_;
};

TEST_F(ORVFileSystemWalksTest, SourceListsSkipHiddenItemsAndNeverFollowLinks) {
  makeSourceTree();
  const std::string src = path("src");
  // Files only, any depth, without top-level hidden items; a file two levels
  // inside a hidden folder stays; the link is listed, not entered.
  EXPECT_EQ(utility_.sourceFilesAtDirectory(src),
            under("src", {"Clip/.deep/d.mov", "Clip/Sub/e.mov", "Clip/b.mov", "a.mov", "link"}));
  // Starting at 99 shows that the method resets the totals instead of adding to them.
  uint64_t files = 99;
  uint64_t bytes = 99;
  const Paths withFolders = utility_.sourceFilesAtDirectoryCountDirectories(src, true, files, bytes);
  // "Clip/.deep" is missing because its own name is hidden, although the file inside it is listed.
  EXPECT_EQ(withFolders,
            under("src", {"Clip", "Clip/.deep/d.mov", "Clip/Sub", "Clip/Sub/e.mov", "Clip/b.mov", "a.mov", "link"}));
  // The two folders are in the list but not in the count, which leaves d.mov, e.mov, b.mov, a.mov
  // and the link.
  EXPECT_EQ(files, 5u);
  // A link's size is the length of its target text, which depends on the temporary path and so has
  // to be measured.
  const uint64_t linkSize = fs::read_symlink(path("src/link")).string().size();
  EXPECT_EQ(bytes, 7u + 11u + 5u + 3u + linkSize);
  EXPECT_EQ(utility_.numberOfBytesAtDirectory(src), bytes);
  // Hidden files count here; the linked folder's file does not.
  EXPECT_EQ(utility_.numberOfFilesAtDirectory(src), 8);
  EXPECT_EQ(utility_.numberOfFilesAtDirectory(path("src/a.mov")), 0);
  EXPECT_EQ(utility_.numberOfFilesAtDirectory(path("missing")), 0);

  EXPECT_EQ(utility_.sourceFilesAtDirectory(src, false), under("src", {"Clip", "a.mov", "link"}));
  // Added only now so that the counts and lists above stay simple. It separates the two switches:
  // with hidden items allowed, this folder still stays out until the Spotlight switch is off as
  // well.
  folder("src/.Trashes");
  EXPECT_EQ(utility_.sourceFilesAtDirectory(src, false, false),
            under("src", {".hidden.mov", ".hiddenFolder", "Clip", "a.mov", "link"}));
  EXPECT_EQ(utility_.sourceFilesAtDirectory(src, false, false, false),
            under("src", {".Trashes", ".hidden.mov", ".hiddenFolder", "Clip", "a.mov", "link"}));
  EXPECT_TRUE(utility_.sourceFilesAtDirectory(path("missing")).empty());

  EXPECT_EQ(utility_.subDirectoriesAtDirectory(src), under("src", {"Clip", "Clip/Sub"}));
  // Folders follow the files here, so "Clip" comes last despite its name.
  EXPECT_EQ(utility_.fullFileSystemPathsForContentsOfDirectoryAtPath(src, true),
            under("src", {"a.mov", "link", "Clip"}));
  Paths onlyFolders;
  // The null pointer shows that the file list may be left out.
  utility_.uncoverFileSystemPathsForContentsOfDirectoryAtPath(src, false, nullptr, &onlyFolders);
  EXPECT_EQ(onlyFolders, under("src", {".Trashes", ".hiddenFolder", "Clip"}));
}

TEST_F(ORVFileSystemWalksTest, ClearingEmptiesTheTreeButNotLinkTargets) {
  makeSourceTree();
  const std::string readOnly = file("src/Clip/read-only.mov");
  // Deleting needs write permission on the folder and not on the file, so a read-only file must
  // not stop the clearing.
  chmod(readOnly.c_str(), 0444);
  EXPECT_TRUE(utility_.clearDirectoryContents(path("src")));
  EXPECT_EQ(utility_.numberOfFilesAtDirectory(path("src")), 0);
  // Emptied sub-folders stay, the link itself is gone, its target is whole.
  EXPECT_TRUE(fs::is_directory(path("src/Clip/Sub")));
  EXPECT_TRUE(fs::is_directory(path("src/.hiddenFolder")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("src/link"))));
  EXPECT_TRUE(fs::exists(path("outside/f.mov")));
  // A missing folder has nothing to clear and counts as success.
  EXPECT_TRUE(utility_.clearDirectoryContents(path("missing")));
}

TEST_F(ORVFileSystemWalksTest, ClearingUnlocksOnlyTheLockedFile) {
  const std::string locked = file("src/locked.mov");
  const std::string elsewhere = file("outside/locked-too.mov");
  fs::create_directory_symlink(path("outside"), path("src/link"));
  // Setting the flag needs a privilege and a file system that supports it, so the test is skipped
  // elsewhere. If just the first lock succeeds, TearDown removes it.
  if (!utility_.lockItemAtPath(locked) || !utility_.lockItemAtPath(elsewhere)) {
    GTEST_SKIP() << "this file system or user cannot set the immutable flag";
  }
  EXPECT_TRUE(utility_.clearDirectoryContents(path("src")));
  EXPECT_FALSE(fs::exists(locked));
  // The file reached only through a link keeps its lock.
  EXPECT_FALSE(utility_.filePathHasWritePermissions(elsewhere));
  // The lock is removed through the parent folder, which shows that unlockFile reaches the items
  // below.
  EXPECT_TRUE(utility_.unlockFile(path("outside")));
  EXPECT_TRUE(utility_.filePathHasWritePermissions(elsewhere));
}

TEST_F(ORVFileSystemWalksTest, RemovingSubFoldersKeepsFilesLinksAndContentsFolders) {
  file("card/top.txt");
  file("card/A/inner.txt");
  file("card/A/B/deeper.txt");
  file("card/XDCAM_CONTENTS/keep.mxf");
  file("outside/f.mov");
  fs::create_directory_symlink(path("outside"), path("card/link"));
  // "A" goes with everything in it, while the top-level file, the link and the folder with
  // CONTENTS in its name are passed over.
  utility_.removeDirectoriesAtPath(path("card"));
  EXPECT_TRUE(fs::exists(path("card/top.txt")));
  EXPECT_FALSE(fs::exists(path("card/A")));
  EXPECT_TRUE(fs::exists(path("card/XDCAM_CONTENTS/keep.mxf")));
  EXPECT_TRUE(fs::is_symlink(path("card/link")));
  EXPECT_TRUE(fs::exists(path("outside/f.mov")));
}

TEST_F(ORVFileSystemWalksTest, SubPathSearches) {
  file("card/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS");
  file("card/.hidden/DCIM/x.jpg");
  file("card/Clip/A001.R3D");
  const std::string card = path("card");
  struct Case {
    const char* sequence;
    std::optional<std::string> extension;
    bool intermediate;
    bool ignoreHidden;
    bool found;
  };
  // The extension is given with and without its dot and in either letter case. "DCIM" lies below
  // ".hidden", so it is found just when hidden paths are allowed. "/CLIP" already has its leading
  // slash and gains the trailing one, which then matches "/Clip/" in the path of A001.R3D.
  const Case cases[] = {
      {"AVCHD/BDMV", std::string("mts"), true, true, true},
      {"bdmv/stream", std::string(".MTS"), false, true, true},
      {"STREAM", std::string("mov"), false, true, false},
      {"DCIM", std::nullopt, true, true, false},
      {"DCIM", std::nullopt, true, false, true},
      {"/CLIP", std::nullopt, true, true, true},
      {"A001.R3D", std::nullopt, true, true, false},  // not a folder inside the path
      {"A001.R3D", std::nullopt, false, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        utility_.fileSystemPathContainingSubPathSequence(c.sequence, c.extension, card, c.intermediate, c.ignoreHidden),
        c.found)
        << c.sequence << " " << c.intermediate << c.ignoreHidden;
  }

  struct FileCase {
    const char* subPath;
    bool suffix;
    std::optional<std::string> extension;
    bool found;
  };
  // The first row needs the slash that is added to folder paths, and then finds 00000.MTS by its
  // ending. The third row matches the folder but finds no entry ending in ".mov".
  const FileCase fileCases[] = {
      {"BDMV/STREAM/", false, std::string(".mts"), true},
      {"/STREAM", true, std::nullopt, true},
      {"/STREAM", true, std::string(".mov"), false},
      {"bdmv", false, std::nullopt, false},  // case matters here
      {"DCIM", false, std::nullopt, false},  // hidden at the top
      {"Clip/A001", false, std::nullopt, true},
  };
  for (const auto& c : fileCases) {
    EXPECT_EQ(utility_.directoryPathHasFilesContainingSubPath(card, c.subPath, c.suffix, c.extension), c.found)
        << c.subPath;
  }
  // A folder that is not a mounted removable drive is never searched.
  EXPECT_FALSE(utility_.removableDriveHasFilesContainingSubPath(card, "AVCHD", false, std::nullopt));
}

TEST_F(ORVFileSystemWalksTest, CopyChecks) {
  const std::string destination = folder("dest");
  // The one name already taken at the destination. The sources below need not exist, because just
  // their last path components are used.
  file("dest/clip.mov");
  struct Case {
    Paths sources;
    bool clear;
  };
  // The lists with one entry take the path for a single source, the longer ones the path that also
  // looks for repeated names.
  const Case cases[] = {
      {{}, false},
      {{"/x/a.mov", "/y/a.mov"}, false},  // same name twice, even into an empty place
      {{"/x/a.mov", "/x/b.mov"}, true},
      {{"/x/clip.mov", "/x/b.mov"}, false},
      {{"/x/clip.mov"}, false},
      {{"/x/new.mov"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utility_.pathToReplicateIsClearOfNoneConventionNamingConfilictsForSources(c.sources, destination),
              c.clear)
        << c.sources.size();
  }
  // No volume has to be mounted for these rows, since the answer comes from the text of the path
  // alone.
  const struct {
    const char* path;
    bool root;
  } volumes[] = {{"/Volumes/CARD", true}, {"/Volumes/CARD/DCIM", false}, {"/Volumes", false}, {"/media/CARD", false}};
  for (const auto& c : volumes) {
    EXPECT_EQ(utility_.directoryIsRootOfAMountedVolume(c.path), c.root) << c.path;
  }
}

TEST_F(ORVFileSystemWalksTest, CommandsRunWithArgumentVectors) {
  const auto printf = utility_.pathForTerminalCommand("printf");
  ASSERT_TRUE(printf.has_value());
  EXPECT_EQ(printf->front(), '/');
  // The tool receives a backslash and an n and prints the newlines itself, which are then
  // stripped: "a", "b" and the argument run together. "$(x)" arrives unchanged because no shell
  // reads the arguments.
  EXPECT_EQ(utility_.executeTerminalCommand(*printf, {"a\\nb\\n%s", "c d;$(x)"}), "abc d;$(x)");
  EXPECT_EQ(utility_.executeTerminalCommandWithDelimitedArguments(*printf, {"a\\nb\\n"}, true), "a\nb\n");
  EXPECT_EQ(utility_.executeTerminalCommand(path("missing-tool"), {}), std::nullopt);
  // Without the check up front the launch itself fails, and the result is the same.
  EXPECT_EQ(utility_.executeTerminalCommand(path("missing-tool"), {}, false), std::nullopt);

  // The first name is well formed but not installed. The others are turned down before any folder
  // is searched.
  for (const char* name : {"no-such-tool-vardelune", "", "../printf", "bin/printf"}) {
    EXPECT_EQ(utility_.pathForTerminalCommand(name), std::nullopt) << name;
  }

  // Far more output than a pipe holds.
  const auto head = utility_.pathForTerminalCommand("head");
  ASSERT_TRUE(head.has_value());
  const auto mebibyte =
      utility_.executeTerminalCommandWithDelimitedArguments(*head, {"-c", "1048576", "/dev/zero"}, true);
  ASSERT_TRUE(mebibyte.has_value());
  EXPECT_EQ(mebibyte->size(), 1048576u);

  const std::string a = file("a.bin", 4096);
  const std::string b = file("b.bin", 4096);
  // One byte shorter but otherwise equal, so the difference shows at the end of the file and not
  // in any byte.
  const std::string c = file("c.bin", 4095);
  EXPECT_TRUE(utility_.bytesForFileAtPath(a, b));
  EXPECT_FALSE(utility_.bytesForFileAtPath(a, c));
  EXPECT_FALSE(utility_.bytesForFileAtPath(a, path("missing")));
}

TEST(ORVFileSystemVolumes, MountTableAndRemovableFlags) {
  // The mount table writes a space as the octal escape \040, which must be decoded. The line with
  // too few fields is dropped, which leaves two entries.
  const auto entries = platform::ParseMountTable(
      "/dev/sdb1 /media/user/My\\040Card vfat rw 0 0\n"
      "broken-line\n"
      "proc /proc proc rw 0 0\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mountPoint, "/media/user/My Card");
  EXPECT_EQ(entries[0].type, "vfat");
  EXPECT_EQ(entries[1].device, "proc");

  std::string pattern = (fs::temp_directory_path() / "sysfs-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path sys = pattern;
  // Copies the layout of sysfs, where a partition's folder lies inside that of its disk. Just the
  // disk has a "removable" file, so the answer for sdb1 has to come from its parent.
  fs::create_directories(sys / "devices" / "sdb" / "sdb1");
  fs::create_directories(sys / "devices" / "sda" / "sda1");
  std::ofstream(sys / "devices" / "sdb" / "removable") << "1\n";
  std::ofstream(sys / "devices" / "sdb" / "sdb1" / "partition") << "1\n";
  std::ofstream(sys / "devices" / "sda" / "removable") << "0\n";
  std::ofstream(sys / "devices" / "sda" / "sda1" / "partition") << "1\n";
  // Stands in for the class folder of sysfs, whose entries are links into the device tree.
  const fs::path block = sys / "class-block";
  fs::create_directories(block);
  for (const char* name : {"sdb", "sda"}) {
    fs::create_directory_symlink(sys / "devices" / name, block / name);
  }
  fs::create_directory_symlink(sys / "devices" / "sdb" / "sdb1", block / "sdb1");
  fs::create_directory_symlink(sys / "devices" / "sda" / "sda1", block / "sda1");
  // Besides disks and partitions, the rows cover an unknown device, a name without "/dev/" and a
  // name that tries to climb out of the folder.
  const struct {
    const char* device;
    bool removable;
  } cases[] = {{"/dev/sdb", true},   {"/dev/sdb1", true}, {"/dev/sda1", false},
               {"/dev/nope", false}, {"tmpfs", false},    {"/dev/../etc", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::BlockDeviceIsRemovable(c.device, block.string()), c.removable) << c.device;
  }
  // This test does not use the fixture, so it removes its folder itself.
  fs::remove_all(sys);
}

TEST_F(ORVFileSystemWalksTest, VolumesAndSpace) {
  const auto mounted = utility_.allMountedVolumes();
  ASSERT_FALSE(mounted.empty());
  EXPECT_TRUE(utility_.volumeMountedAtPath(std::string("/")));
  // The added slash checks that both sides are brought to one form before they are compared.
  EXPECT_TRUE(utility_.volumeMountedAtPath(mounted.back() + "/"));
  EXPECT_FALSE(utility_.volumeMountedAtPath(std::nullopt));
  EXPECT_FALSE(utility_.volumeMountedAtPath(path("not-a-mount")));
  EXPECT_FALSE(utility_.driveIsRemovable(root_.string()));

  // The description of the disk holding a folder comes from its mount.
  const auto mount = platform::MountHoldingPath(root_.string());
  ASSERT_TRUE(mount.has_value());
  const auto description = utility_.diskArbitrationAttributesForURL(platform::URL::fileURLWithPath(root_.string()));
  // The temporary folder may lie on a disk or on something like tmpfs, which has no device node
  // and therefore no description. Both cases are accepted.
  if (mount->device.rfind("/dev/", 0) == 0) {
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->stringForKey("DAVolumeKind"), mount->type);
    EXPECT_EQ(description->stringForKey("DAMediaBSDName"), mount->device.substr(5));
    // Not every file system has an identifier, so the test asks just that both methods agree on
    // whether there is one.
    EXPECT_EQ(utility_.uuidForDiskRepresentingURL(platform::URL::fileURLWithPath(root_.string())).has_value(),
              description->contains("DAVolumeUUID"));
  } else {
    EXPECT_FALSE(description.has_value());
  }
  // A default-constructed URL is not valid and is turned down before any mount is looked up.
  EXPECT_FALSE(utility_.diskArbitrationAttributesForURL(platform::URL()).has_value());
  EXPECT_FALSE(utility_.uuidForDiskRepresentingURL(platform::URL()).has_value());

  folder("drive/.Trashes");
  // An ordinary folder is not a removable drive, so the call must refuse and leave .Trashes in
  // place.
  EXPECT_FALSE(utility_.removeSpotlightFilesFromDriveAtPath(path("drive")));
  EXPECT_TRUE(fs::exists(path("drive/.Trashes")));

  EXPECT_GT(utility_.freeSpaceAtPath(root_.string()), 0u);
  EXPECT_EQ(utility_.freeSpaceAtPath(path("missing")), 0u);
  EXPECT_TRUE(utility_.spaceRemainingAtDirectory(root_.string()).has_value());
  EXPECT_FALSE(utility_.spaceRemainingAtDirectory(file("plain.txt")).has_value());

  folder("empty");
  EXPECT_EQ(utility_.fastFolderSizeAtFSRef(path("empty")), 0u);
  for (int i = 0; i < 45; ++i) {
    file("many/f" + std::to_string(i), 10);
  }
  file("many/sub/g", 7);
  // 45 files of 10 bytes make 450, and the 7 bytes in the sub-folder bring the total to 457. The
  // folders' own sizes would push it higher if they were counted.
  EXPECT_EQ(utility_.fastFolderSizeAtFSRef(path("many")), 457u);
  EXPECT_EQ(utility_.fastFolderSizeAtFSRef(path("missing")), 0u);
}

TEST_F(ORVFileSystemWalksTest, OperationsWithoutPlatformSupportSayNoWithOneLogLine) {
  const std::string source = folder("source");
  // Each entry turns its method's own way of saying no, be it 0, false or no value, into true, so
  // one loop can check them all.
  const std::function<bool()> operations[] = {
      [&] { return utility_.diskNumberForPath("/Volumes/CARD/x") == 0; },
      [&] { return !utility_.ejectDrive("NotMounted"); },
      [&] { return !utility_.renameDrive("NewName", "OldName"); },
      [&] { return !utility_.systemOffloadRateForPathInMegaBytesPerSecond(source); },
      [&] { return !utility_.createDiskImageForDirectoryAtPath(source); },
      [&] { return !utility_.createDiskImageAtDirectory(path("images"), "x.dmg", 0); },
      [&] { return !utility_.mountDMGLocatatedAt(path("x.dmg"), std::nullopt); },
  };
  for (size_t i = 0; i < std::size(operations); ++i) {
    // A fresh capture in each round makes the count belong to that one operation.
    platform::ScopedLogCapture capture;
    EXPECT_TRUE(operations[i]()) << i;
    EXPECT_EQ(capture.count(), 1u) << i;
  }
  // Arguments that are turned down beforehand must not produce the line about missing platform
  // support.
  platform::ScopedLogCapture capture;
  EXPECT_FALSE(utility_.renameDrive("Bad:Name", "OldName").has_value());
  EXPECT_FALSE(utility_.createDiskImageForDirectoryAtPath(path("missing")).has_value());
  EXPECT_EQ(capture.count(), 0u);
}

TEST_F(ORVFileSystemWalksTest, UnlockingPlainItemsSucceeds) {
  const std::string clip = file("tree/clip.mov");
  // These items carry no lock, so no flag has to be written and the test passes without special
  // privileges.
  EXPECT_TRUE(utility_.unlockFile(path("tree")));
  EXPECT_TRUE(utility_.unlockDirectory(path("tree")));
  platform::ScopedLogCapture capture;
  EXPECT_FALSE(utility_.unlockFile(path("missing")));
  // The text before the error number is checked, not the number itself.
  EXPECT_TRUE(capture.contains("Message: "));
  EXPECT_FALSE(utility_.unlockDirectory(path("missing")));
}

}  // namespace
