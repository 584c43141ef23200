/*
 * Exercises the recent documents list in a throwaway folder instead of the user's own data folder.
 * The fixture points XDG_DATA_HOME there before each test and puts the old value back afterwards,
 * so the code under test finds its list by its usual route. The tests note files and then search
 * the raw text of the list.
 */
#include "platform/system/recent_documents.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RecentDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "recent-XXXXXX").string();
    // mkdtemp overwrites the six X's in the string itself, so the folder's name can be taken from
    // pattern only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    // The data folder is not made here, so the first note into it has to create it.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path root_;
  // Empty means the variable was unset, which TearDown must tell from one set to an empty string.
  std::optional<std::string> saved_;
};

TEST_F(RecentDocuments, EntriesAreAddedToTheFreedesktopListAndKeepWhatOthersWrote) {
  const std::string list = (root_ / "data" / "recently-used.xbel").string();
  EXPECT_EQ(platform::RecentDocumentsListPath(), list);
  const std::string movie = (root_ / "A 001.mov").string();
  std::ofstream(movie) << "x";
  ASSERT_TRUE(platform::NoteNewRecentDocuments({movie}, "Vardelune"));
  std::string text = Contents(list);
  EXPECT_NE(text.find("href=\"file://" + root_.string() + "/A%20001.mov\""), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"Vardelune\""), std::string::npos) << text;
  EXPECT_NE(text.find("video/quicktime"), std::string::npos) << text;

  // Another program's entry stays; a second note of a file adds no second entry.
  const std::string other = (root_ / "other.txt").string();
  std::ofstream(other) << "y";
  ASSERT_TRUE(platform::NoteNewRecentDocuments({other}, "Editor"));
  ASSERT_TRUE(platform::NoteNewRecentDocuments({movie, "relative/ignored.mov"}, "Vardelune"));
  text = Contents(list);
  EXPECT_NE(text.find("other.txt"), std::string::npos);
  // The first and the last match share one offset when the name stands in the list once; a second
  // entry would move the last.
  EXPECT_EQ(text.find("A%20001.mov"), text.rfind("A%20001.mov"));
  EXPECT_EQ(text.find("ignored.mov"), std::string::npos);
}

TEST_F(RecentDocuments, AListThatCannotBeReadIsLeftAsItIs) {
  fs::create_directories(root_ / "data");
  const std::string list = (root_ / "data" / "recently-used.xbel").string();
  // The unnamed stream closes at the end of this statement, so the broken text is on disk before
  // the call reads it.
  std::ofstream(list) << "<xbel><bookmark href=";
  EXPECT_FALSE(platform::NoteNewRecentDocuments({(root_ / "a.mov").string()}, "Vardelune"));
  EXPECT_EQ(Contents(list), "<xbel><bookmark href=");
}

}  // namespace
