/*
 * Checks the file-system utility against real files, links and attributes. Tests that touch the
 * disk share a fixture that gives each a fresh temporary directory; they build items there with
 * its helpers, call the utility, and compare results with absolute paths. Tests of text rules,
 * UUIDs and instances run without the fixture. A missing file is expected to show as an empty
 * optional, false or zero.
 */
#include "utilities/ORVFileSystemUtility.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;

class ORVFileSystemUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fs-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the directory, so pattern must be a
    // writable buffer and holds the real path only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // File-system errors during cleanup land in this variable instead of being thrown. Owner
    // rights come back first, because a directory without them could not be emptied.
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }
  // Makes missing parent folders, then writes; an existing file is truncated. The temporary stream
  // closes at the end of its statement, so the content is written out before the path is returned.
  std::string file(const std::string& relative, const std::string& content = "x") const {
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary) << content;
    return path(relative);
  }
  std::string folder(const std::string& relative) const {
    fs::create_directories(path(relative));
    return path(relative);
  }

  fs::path root_;
  ORVFileSystemUtility utility_;
};

TEST_F(ORVFileSystemUtilityTest, UniquePathsCountUpFromTwo) {
  file("clip.mov");
  file("clip-2.mov");
  folder("Out");
  file("clip");
  folder("Reel.1");
  folder("Busy");
  folder("Busy-2");
  struct Case {
    const char* given;
    const char* unique;
  };
  // clip.mov and clip-2.mov are both taken, so counting reaches 3. The results for clip and Reel.1
  // carry no number, since the rebuilt names "clip." and "Reel" are already free.
  const Case cases[] = {
      {"clip.mov", "clip-3.mov"}, {"fresh.mov", "fresh.mov"},
      {"Out", "Out-2"},           {"clip", "clip."},  // a file without extension gets a lone "."
      {"Reel.1", "Reel"},                             // a folder keeps no extension
      {"Busy", "Busy-3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utility_.uniqueFileSystemPathForPath(path(c.given)), path(c.unique)) << c.given;
  }
  EXPECT_FALSE(fs::exists(path("clip-3.mov")));  // nothing is created

  // The directory variant treats a dot as part of the name: Reel.1 becomes Reel.1-2 here, not Reel
  // as above.
  EXPECT_EQ(utility_.directoryPathThatDoesNotYetExistsForPath(path("Busy")), path("Busy-3"));
  EXPECT_EQ(utility_.directoryPathThatDoesNotYetExistsForPath(path("Reel.1")), path("Reel.1-2"));
  const std::string made = utility_.createUniqueDirectoryPathForPath(path("Out"));
  EXPECT_EQ(made, path("Out-2"));
  EXPECT_TRUE(fs::is_directory(made));
}

TEST_F(ORVFileSystemUtilityTest, ReservedPathsAreNeverHandedOutTwice) {
  file("clip.mov");
  // The flag selects a folder (true) or a file (false). Each reservation creates its item, so the
  // second call finds clip-2.mov taken and moves on to clip-3.mov.
  const auto first = utility_.reserveUniqueFileSystemPathForPath(path("clip.mov"), false);
  const auto second = utility_.reserveUniqueFileSystemPathForPath(path("clip.mov"), false);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, path("clip-2.mov"));
  EXPECT_EQ(*second, path("clip-3.mov"));
  EXPECT_TRUE(fs::is_regular_file(*second));

  const auto out = utility_.reserveUniqueFileSystemPathForPath(path("Out"), true);
  const auto again = utility_.reserveUniqueFileSystemPathForPath(path("Out"), true);
  ASSERT_TRUE(out && again);
  EXPECT_EQ(*out, path("Out"));
  EXPECT_EQ(*again, path("Out-2"));
  EXPECT_TRUE(fs::is_directory(*again));

  // A dangling link is an existing item: the name is not written through.
  fs::create_symlink(path("elsewhere.mov"), path("link.mov"));
  // fs::exists follows links and would call link.mov free; creating a file through it would make
  // elsewhere.mov, which the next check rules out.
  EXPECT_EQ(utility_.reserveUniqueFileSystemPathForPath(path("link.mov"), false), path("link-2.mov"));
  EXPECT_FALSE(fs::exists(path("elsewhere.mov")));
  EXPECT_EQ(utility_.reserveUniqueFileSystemPathForPath(path("missing/clip.mov"), false), std::nullopt);
}

TEST(ORVFileSystemUtility, SizeAndSpeedTexts) {
  struct Case {
    int64_t size;
    const char* text;
  };
  // Units are decimal and start at KB. The unit is picked before rounding: 999999 / 1000 is
  // 999.999, which prints as 1000.00 KB instead of moving up to MB.
  const Case cases[] = {
      {999, "1.00 KB"},        {1500, "1.50 KB"},          {999999, "1000.00 KB"}, {1000000, "1.00 MB"},
      {1000000000, "1.00 GB"}, {2500000000000, "2.50 TB"}, {-1500, "-1.50 KB"},    {0, "0.00 KB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ORVFileSystemUtility::fileSizeDescriptionFromRawSize(c.size), c.text) << c.size;
  }
  EXPECT_EQ(ORVFileSystemUtility::fileCopySpeedDescriptionFromPerSecondSpeed(1500.0), "1.50 KB/s");
  EXPECT_EQ(ORVFileSystemUtility::fileCopySpeedDescriptionFromPerSecondSpeed(45e6), "45.00 MB/s");
}

TEST(ORVFileSystemUtility, NameRules) {
  ORVFileSystemUtility utility;
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {{"a:b", false}, {"a(b", false}, {"a\\b", false},      {"a~", false},
                        {"a/b", true},  {"a b", true},  {"Reel_01.mov", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(utility.directoryNameIsValid(c.name), c.valid) << c.name;
  }
  EXPECT_EQ(ORVFileSystemUtility::invalidFilePathCharacters().size(), 19u);
  EXPECT_EQ(ORVFileSystemUtility::invalidFileNameCharacters().size(), 20u);
  EXPECT_EQ(utility.removeInvalidPathCharactersFromPath("a:b/(c)"), "ab/c");
  EXPECT_EQ(utility.removeInvalidFileNameCharactersFromFile("my clip:1/(a).mov"), "myclip1/a.mov");
  EXPECT_EQ(utility.escapeFilePathCharacters("a b&c\"d"), "a\\ b\\&c\\\"d");
  EXPECT_EQ(utility.removeNonNumericsFromString("v1.2-3a", false), "123");
  EXPECT_EQ(utility.removeNonNumericsFromString("v1.2-3a", true), "1.23");

  // A dot counts at the start of the path or of its last component; a dotted folder in the middle,
  // as in /a/.b/c, does not.
  const struct {
    const char* path;
    bool hidden;
  } hidden[] = {{".x", true}, {"a/.x", true}, {".a/b", true}, {"a/b", false}, {"/a/.b/c", false}};
  for (const auto& c : hidden) {
    EXPECT_EQ(utility.filePathIsHidden(c.path), c.hidden) << c.path;
  }
}

TEST(ORVFileSystemUtility, NumericOrderIsStableOnLeadingDigits) {
  ORVFileSystemUtility utility;
  // The expected order fits a key read from the first run of digits: none.mov 0, both A002 clips
  // 2, -5.mov 5 as the minus is no sign, then 9 and 10. The clips tied on 2 keep their given
  // order, C003 before C001.
  const std::vector<std::string> given = {"/c/10.mov",       "/c/9.mov",    "/c/A002C003.mov",
                                          "/c/A002C001.mov", "/c/none.mov", "/c/-5.mov"};
  const std::vector<std::string> expected = {"/c/none.mov", "/c/A002C003.mov", "/c/A002C001.mov",
                                             "/c/-5.mov",   "/c/9.mov",        "/c/10.mov"};
  EXPECT_EQ(utility.orderFilePathsByAscendingNumericValue(given), expected);
}

TEST_F(ORVFileSystemUtilityTest, CreationOrderPutsUndatedPathsLast) {
  const std::string early = file("early.mov");
  struct statx first {};
  ASSERT_EQ(statx(AT_FDCWD, early.c_str(), 0, STATX_BTIME | STATX_MTIME, &first), 0);
  // Make a second file whose time stamp is strictly later (the file-system
  // clock is coarse, so wait for it to move on by creating probes).
  std::string late;
  // The bound keeps a stuck clock from hanging the test; late stays empty until a probe is newer.
  for (int attempt = 0; attempt < 1000000 && late.empty(); ++attempt) {
    const std::string probe = file("late.mov");
    struct statx second {};
    ASSERT_EQ(statx(AT_FDCWD, probe.c_str(), 0, STATX_BTIME | STATX_MTIME, &second), 0);
    // stx_mask tells which fields the file system filled in; without a birth time the modification
    // time stands in.
    const auto& a = (first.stx_mask & STATX_BTIME) ? first.stx_btime : first.stx_mtime;
    const auto& b = (second.stx_mask & STATX_BTIME) ? second.stx_btime : second.stx_mtime;
    if (b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec > a.tv_nsec)) {
      late = probe;
    } else {
      // Removing the probe makes the next round create a new file; rewriting the old one would
      // keep its birth time.
      fs::remove(probe);
    }
  }
  ASSERT_FALSE(late.empty());
  const std::string missing = path("missing.mov");
  // The input is the exact reverse of the expected order, so returning it unchanged would fail.
  EXPECT_EQ(utility_.orderFilePathsByCreationDate({missing, late, early}),
            (std::vector<std::string>{early, late, missing}));
}

TEST_F(ORVFileSystemUtilityTest, FirstMatchingFileInNameOrder) {
  file("00002.MTS");
  file("00001.MTS");
  file("00001.CPI");
  // Both 00001 files match; CPI sorts before MTS, although it was created last.
  EXPECT_EQ(utility_.firstFileMatchingPattern("00001", root_.string()), path("00001.CPI"));
  EXPECT_EQ(utility_.firstFileMatchingPattern(".MTS", root_.string()), path("00001.MTS"));
  EXPECT_EQ(utility_.firstFileMatchingPattern("mts", root_.string()), std::nullopt);
  EXPECT_EQ(utility_.firstFileMatchingPattern("0", path("missing")), std::nullopt);
}

TEST_F(ORVFileSystemUtilityTest, FileBytesSizesAndLinks) {
  const std::string clip = file("clip.bin", "0123456789");
  const std::string same = file("same.bin", "abcdefghij");
  EXPECT_EQ(utility_.lastBytesinFile(clip, 3), platform::DataFromString("789"));
  EXPECT_EQ(utility_.lastBytesinFile(clip, 10), platform::DataFromString("0123456789"));
  // Zero bytes of an existing file is an empty value, while asking for more than the file holds,
  // 11 of 10, gives no value instead of a shorter one.
  EXPECT_EQ(utility_.lastBytesinFile(clip, 0), platform::Data{});
  EXPECT_EQ(utility_.lastBytesinFile(clip, 11), std::nullopt);
  EXPECT_EQ(utility_.lastBytesinFile(path("missing"), 0), std::nullopt);

  EXPECT_EQ(utility_.sizeOfFileAtPath(clip), 10u);
  EXPECT_EQ(utility_.sizeOfFileAtPath(path("missing")), 0u);
  // With two paths the call compares sizes: these files differ in content but both hold ten bytes.
  EXPECT_TRUE(utility_.sizeOfFileAtPath(clip, same));
  EXPECT_FALSE(utility_.sizeOfFileAtPath(clip, path("missing")));

  fs::create_symlink(clip, path("absolute"));
  // Both links sit at absolute paths; what differs is the target text stored in them, and that
  // decides the answer below.
  fs::create_symlink("clip.bin", path("relative"));
  EXPECT_TRUE(utility_.filePathIsASymbolicLink(path("relative")));
  EXPECT_FALSE(utility_.filePathIsASymbolicLink(clip));
  EXPECT_FALSE(utility_.filePathIsASymbolicLink(path("missing")));
  EXPECT_TRUE(utility_.isSymbolicLinkAtLocationAbsolute(path("absolute")));
  EXPECT_FALSE(utility_.isSymbolicLinkAtLocationAbsolute(path("relative")));
  EXPECT_FALSE(utility_.isSymbolicLinkAtLocationAbsolute(clip));

  chmod(clip.c_str(), 0640);
  EXPECT_EQ(utility_.directoryPosixPermissionsForPath(clip), 0640u);
  EXPECT_EQ(utility_.directoryPosixPermissionsForPath(path("missing")), 0u);
  EXPECT_TRUE(utility_.filePathHasWritePermissions(clip));
  EXPECT_TRUE(ORVFileSystemUtility::filePathHasReadPermissions(clip));
  EXPECT_FALSE(ORVFileSystemUtility::filePathHasReadPermissions(path("missing")));
}

TEST_F(ORVFileSystemUtilityTest, RemovingAFolderLeavesLinkTargetsAlone) {
  const std::string outside = file("outside/keep.txt");
  file("doomed/sub/a.txt");
  // The removal must unlink this link, not descend through it, or keep.txt would be lost.
  fs::create_symlink(path("outside"), path("doomed/sub/link"));
  EXPECT_TRUE(utility_.removeContentsAtPath(path("doomed")));
  EXPECT_FALSE(fs::exists(path("doomed")));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(utility_.removeContentsAtPath(path("doomed")));
}

TEST_F(ORVFileSystemUtilityTest, ExtendedAttributeRoundTrip) {
  const std::string clip = file("clip.mov");
  // The explicit length of 9 keeps the embedded zero byte: 4 letters, the zero, then 4 more
  // characters. A plain C string would end after reel.
  const std::string value = std::string("reel\0A001", 9);
  if (setxattr(clip.c_str(), "user.org.vardelune.reel", value.data(), value.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user extended attributes (errno " << errno << ")";
  }
  // The attribute is found with or without the user. prefix it was stored under.
  EXPECT_EQ(utility_.valueForExtendedAttribute("org.vardelune.reel", clip), platform::DataFromString(value));
  EXPECT_EQ(utility_.valueForExtendedAttribute("user.org.vardelune.reel", clip), platform::DataFromString(value));
  EXPECT_EQ(utility_.valueForExtendedAttribute("org.vardelune.other", clip), std::nullopt);
  EXPECT_EQ(utility_.valueForExtendedAttribute("org.vardelune.reel", path("missing")), std::nullopt);
}

TEST(ORVFileSystemUtility, UUIDsAreRandomUpperCaseVersionFour) {
  ORVFileSystemUtility utility;
  // The fixed 4 is the version digit, and 8, 9, A or B carry the variant bits 10.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::string first = utility.generateUUID();
  const std::string second = utility.generateUUID();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

TEST(ORVFileSystemUtility, SharedInstanceIsOneObject) {
  EXPECT_EQ(ORVFileSystemUtility::sharedInstance(), ORVFileSystemUtility::sharedInstance());
  EXPECT_NE(ORVFileSystemUtility::fileSystemUtility(), ORVFileSystemUtility::fileSystemUtility());
}

}  // namespace
