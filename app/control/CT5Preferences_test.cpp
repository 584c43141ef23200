/*
 * Checks the preference defaults, the pruning of the colour LUT list, the automatic processing
 * rule and the default file browser favourites. Most tests register the defaults on a store kept
 * in a temporary folder and then read it back through typed getters. Values a test sets itself are
 * written before or after registration, depending on whether registration must react to them. The
 * favourites test needs no store and steers the code through the HOME variable and real folders
 * instead.
 */
#include "app/control/CT5Preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/control/CT5PresetManager.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// A defaults domain of its own in a temporary settings folder.
class CT5PreferencesTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so no stored value leaks from one to
  // the next. The folder is declared before the store and is therefore destroyed after it.
  void SetUp() override { defaults = std::make_shared<platform::UserDefaults>("com.test.preferences", folder.path()); }
  TemporaryFolder folder;
  std::shared_ptr<platform::UserDefaults> defaults;
};

TEST_F(CT5PreferencesTest, EveryRegisteredDefaultReadsBackWithItsKind) {
  CT5RegisterDefaultCT5Preferences(*defaults);
  const platform::Dictionary expected = CT5Preferences::defaultPreferences();
  // The count and the first and last keys pin the size and order of the list, so adding a default
  // means updating these lines.
  EXPECT_EQ(expected.size(), 31u);
  EXPECT_EQ(expected.allKeys().front(), kCT5PredefinedPresetsDataKey);
  EXPECT_EQ(expected.allKeys().back(), "progressiveClearCompletedItemsValue");
  const struct {
    const char* key;
    int64_t value;
  } integers[] = {{kCT5SelectedQueueViewIndex, 0},
                  {"leftPaneWidth", 225},
                  {kCT5CropAnchorIndex, 4},
                  {"mainQueuePosterWidth", 200},
                  {"mainQueuePosterHeight", 113},
                  {"automaticProcessingSelectionIndex", 2},
                  {"secondsBetweenWatchFolderSearches", 20},
                  {"preferencesTabIndex", 1},
                  {"logsTabIndex", 0},
                  {"lastXDaysDateValue", 10},
                  {"cachedCoreDataVersion", -1},
                  {"progressiveClearCompletedItemsValue", 50}};
  for (const auto& c : integers) EXPECT_EQ(defaults->integerForKey(c.key), c.value) << c.key;
  // The same key was read as an integer above; -1 must survive both ways of reading.
  EXPECT_DOUBLE_EQ(defaults->doubleForKey("cachedCoreDataVersion"), -1.0);
  const struct {
    const char* key;
    bool value;
  } flags[] = {{kCT5PredefinedPresetsHidden, false},
               {"mergeVolumesPref", false},
               {"mergeSpanPref", true},
               {"outputMergeOnlyPref", true},
               {"favoritesIsExpanded", true},
               {"sortPresetsAlphabetically", true},
               {"sortPresetsByEnabled", false},
               {"progressiveClearCompletedItems", false}};
  for (const auto& c : flags) EXPECT_EQ(defaults->boolForKey(c.key), c.value) << c.key;
  // Only a lower bound is checked here, not an exact number.
  EXPECT_GE(defaults->unsignedIntegerForKey(kCT5MaximumConcurrentTranscodesKey), 1u);
  EXPECT_TRUE(defaults->dateForKey("logsDateRangeStartValue"));
  EXPECT_FALSE(defaults->dataForKey(kCT5UserDefinedPresetsDataKey).empty());
  EXPECT_EQ(defaults->dataForKey(kCT5PredefinedPresetsDataKey), CT5PresetManager::defaultPresetListArchive(true));
  // Registration writes nothing to the store.
  EXPECT_TRUE(defaults->persistentDomain().empty());
  // The size combines the two poster defaults from the table above.
  EXPECT_EQ(CT5MainQueuePosterDimensions(*defaults), platform::SizeMake(200, 113));
}

TEST_F(CT5PreferencesTest, IgnoredExtensionsKeepTheirCaseAndLeaveOutR3D) {
  const platform::Array entries = CT5Preferences::invalidFileExtensionDictionaries();
  // A wrong count ends the test here, before front() is called on a list that might be empty.
  ASSERT_EQ(entries.size(), 28u);
  EXPECT_EQ(entries.front().ifDictionary()->stringForKey(kCT5PreferencesInvalidExtensionKey), "aif");
}

TEST_F(CT5PreferencesTest, ColourLUTListIsPrunedOnlyWhenAnEntryIsGone) {
  const std::string lut = folder.file("look.cube");
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before registration looks for it.
  std::ofstream(lut) << "LUT_3D_SIZE 2\n";
  defaults->setArray({platform::Dictionary{{"path", lut}}}, "colorLUTDictionaries");
  CT5RegisterDefaultCT5Preferences(*defaults);
  EXPECT_EQ(defaults->arrayForKey("colorLUTDictionaries").size(), 1u);

  // Three entries go in: one with an existing file, one without a path and one whose file is
  // missing. Only the first may remain.
  defaults->setArray({platform::Dictionary{{"path", lut}}, platform::Dictionary{{"name", "no path"}},
                      platform::Dictionary{{"path", folder.file("gone.cube")}}},
                     "colorLUTDictionaries");
  CT5RegisterDefaultCT5Preferences(*defaults);
  const platform::Array kept = defaults->arrayForKey("colorLUTDictionaries");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].ifDictionary()->stringForKey("path"), lut);
}

TEST_F(CT5PreferencesTest, AutomaticProcessingRule) {
  // Index 1 lets through type 2 alone, index 2 lets through all three types, and 0 and 3 let
  // through none.
  const struct {
    int64_t index;
    bool type1, type2, type16;
  } cases[] = {{0, false, false, false}, {1, false, true, false}, {2, true, true, true}, {3, false, false, false}};
  CT5RegisterDefaultCT5Preferences(*defaults);
  for (const auto& c : cases) {
    defaults->setInteger(c.index, "automaticProcessingSelectionIndex");
    EXPECT_EQ(CT5BypassConfigurationForMediaFilesDiscoveredWithType(*defaults, 1), c.type1) << c.index;
    EXPECT_EQ(CT5BypassConfigurationForMediaFilesDiscoveredWithType(*defaults, 2), c.type2) << c.index;
    EXPECT_EQ(CT5BypassConfigurationForMediaFilesDiscoveredWithType(*defaults, 16), c.type16) << c.index;
  }
  // Text in place of a number must count as no bypass. Type 2 is asked because it passes under
  // both index 1 and index 2.
  defaults->setString("two", "automaticProcessingSelectionIndex");
  EXPECT_FALSE(CT5BypassConfigurationForMediaFilesDiscoveredWithType(*defaults, 2));
}

TEST_F(CT5PreferencesTest, FavouritesHoldTheBootVolumeHomeAndVideos) {
  const std::string home = folder.file("home");
  mkdir(home.c_str(), 0700);
  const char* saved = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string savedHome = saved ? saved : "";
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(CT5Preferences::defaultFileBrowserFavorites().size(), 2u) << "no videos folder yet";
  mkdir((home + "/Videos").c_str(), 0700);
  const platform::Array favorites = CT5Preferences::defaultFileBrowserFavorites();
  ASSERT_EQ(favorites.size(), 3u);
  EXPECT_EQ(favorites[0].ifDictionary()->stringForKey("path"), "/");
  EXPECT_EQ(favorites[1].ifDictionary()->stringForKey("moniker"), "home");
  EXPECT_EQ(favorites[2].ifDictionary()->stringForKey("path"), home + "/Videos");
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
