/*
 * Runs the file tree functions on real files, links, pipes and permissions in a temporary folder
 * made afresh for each test. The tests concentrate on the choices a caller relies on: sort order,
 * which of several names wins, what happens to links, and which items count as unreadable.
 */
#include "platform/system/file_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "testing/permission_fixtures.h"

namespace {

namespace fs = std::filesystem;

class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tree-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void touch(const std::string& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }
  fs::path root_;
};

TEST_F(FileTreeTest, ListingsAreSortedByteWise) {
  // The last name is the two-byte UTF-8 form of an accented e. By bytes, capitals come before
  // small letters, "a10" comes before "a2" because '1' is less than '2', and bytes above 0x7F come
  // last.
  for (const char* name : {"b", "B", "a10", "a2", ".hidden", "\xC3\xA9"}) {
    touch(name);
  }
  const auto names = platform::SortedDirectoryEntries(root_.string());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "B", "a10", "a2", "b", "\xC3\xA9"}));
  EXPECT_EQ(platform::SortedDirectoryEntries((root_ / "missing").string()), std::nullopt);
  // A file is not a folder, so it gives no listing instead of an empty one.
  EXPECT_EQ(platform::SortedDirectoryEntries((root_ / "b").string()), std::nullopt);
}

TEST_F(FileTreeTest, CaseInsensitiveLookupPrefersTheExactName) {
  touch("CARD/Clip/A001.mxf");
  touch("CARD/CLIP/A002.mxf");
  touch("CARD/mediapro.xml");
  const std::string card = (root_ / "CARD").string();
  struct Case {
    const char* name;
    std::optional<std::string> found;
  };
  // The folder holds both "CLIP" and "Clip". 'L' is 0x4C and 'l' is 0x6C, so "CLIP" is the first
  // match for "clip", while each exact spelling finds itself.
  const Case cases[] = {
      {"CLIP", card + "/CLIP"},  {"clip", card + "/CLIP"},  // first in sorted order
      {"Clip", card + "/Clip"},  {"MEDIAPRO.XML", card + "/mediapro.xml"},
      {"GENERAL", std::nullopt}, {"", std::nullopt},
      {"../CARD", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FindCaseInsensitive(card, c.name), c.found) << c.name;
  }
  EXPECT_EQ(platform::FindCaseInsensitive((root_ / "missing").string(), "x"), std::nullopt);
}

TEST_F(FileTreeTest, RemovalNeverFollowsLinks) {
  touch("keep/precious.txt");
  touch("doomed/a/b/c.txt");
  touch("doomed/.hidden");
  // Lies two levels down, so the rule is tested inside the recursion and not just at the top.
  fs::create_directory_symlink(root_ / "keep", root_ / "doomed" / "a" / "dir-link");
  fs::create_symlink(root_ / "keep" / "precious.txt", root_ / "doomed" / "file-link");
  EXPECT_TRUE(platform::RemoveItemNoFollow((root_ / "doomed").string()));
  EXPECT_FALSE(fs::exists(root_ / "doomed"));
  EXPECT_TRUE(fs::exists(root_ / "keep" / "precious.txt"));

  // A link given directly is removed itself.
  fs::create_directory_symlink(root_ / "keep", root_ / "top-link");
  // With the slash kept, the system would resolve the link to the folder behind it; the function
  // has to trim it first.
  EXPECT_TRUE(platform::RemoveItemNoFollow((root_ / "top-link/").string()));
  // symlink_status looks at the link itself, so a link left behind would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "top-link")));
  EXPECT_TRUE(fs::exists(root_ / "keep" / "precious.txt"));

  EXPECT_FALSE(platform::RemoveItemNoFollow((root_ / "missing").string()));
  EXPECT_FALSE(platform::RemoveItemNoFollow("/"));
}

// What cannot be read is named: files and folders (a folder that cannot be
// listed is not entered), a link by its own path; pipes and readable items
// are not, and a link to a folder is not walked into.
TEST_F(FileTreeTest, UnreadableItemsAreNamedInWalkOrder) {
  // A privileged user can read files whatever their mode, which would leave nothing unreadable to
  // find.
  if (!vardelune_testing::DropFileAccessOverride()) GTEST_SKIP() << "file modes cannot be made to apply here";
  touch("a/readable.mov");
  touch("a/secret.mov");
  touch("a/z-locked/inside.mov");
  touch("b/other.mov");
  // Has no permissions at all, yet must not be listed, since only regular files and folders are
  // checked.
  ASSERT_EQ(mkfifo((root_ / "a/pipe").c_str(), 0000), 0);
  fs::create_symlink(root_ / "a/secret.mov", root_ / "a/link-to-secret");
  fs::create_symlink(root_ / "a", root_ / "b/link-to-a");
  ASSERT_EQ(chmod((root_ / "a/secret.mov").c_str(), 0000), 0);
  ASSERT_EQ(chmod((root_ / "a/z-locked").c_str(), 0000), 0);
  const std::vector<std::string> found =
      platform::UnreadableItemsUnder({(root_ / "a").string(), (root_ / "b").string()});
  // The order is that of the sorted names in "a": link-to-secret, pipe, readable.mov, secret.mov,
  // z-locked. The file inside z-locked is absent, because the folder is not entered.
  EXPECT_EQ(found, (std::vector<std::string>{(root_ / "a/link-to-secret").string(), (root_ / "a/secret.mov").string(),
                                             (root_ / "a/z-locked").string()}));
  EXPECT_EQ(platform::UnreadableItemsUnder({(root_ / "a").string()}, 100, 1).size(), 1u) << "bounded";
  // link-to-a leads to a folder with unreadable items, but it is skipped and other.mov can be
  // read.
  EXPECT_TRUE(platform::UnreadableItemsUnder({(root_ / "b").string()}).empty());
  // Gives access back so that TearDown can empty the folder.
  chmod((root_ / "a/z-locked").c_str(), 0700);
}

}  // namespace
