/*
 * Runs CT5PresetManager against a settings store and folders in a temporary directory, so its
 * lists, archives and exported files can be checked after real writes. A test starts a manager
 * over the shared store, changes it or the presets it hands out, and reads the result back; a
 * second start over the same store plays the part of a restart. The lists hold shared presets, so
 * a change made to a fetched preset is at once a change inside the manager. Alerts and scans
 * arrive asynchronously, so those tests drain the main queue or wait on the manager's own queues
 * before they compare.
 */
#include "app/control/CT5PresetManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/control/CT5Preferences.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "testing/CT5PresetTestSupport.h"
#include "testing/keyed_archive_surgery.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/media_settings.h"

namespace {

using platform::Value;
namespace fs = std::filesystem;

// Fixture that gives a test an empty directory and a settings store holding nothing but registered
// defaults. The store outlives the managers a test creates, which is what makes restarts testable.
class CT5PresetManagerTest : public testing::Test {
 protected:
  // The process id in the directory name keeps parallel test processes apart, and the removal
  // clears what an earlier test left behind. HOME is pointed into that directory, with
  // XDG_DESKTOP_DIR unset, so that a desktop lookup cannot reach the real one. The archive classes
  // are registered before the default lists are built, since the predefined one archives a
  // CT5Preset. The search interval of 0 seconds lets the watching test see the next scan without a
  // real delay.
  void SetUp() override {
    CT5Preset::registerArchiveClasses();
    root_ = fs::path(testing::TempDir()) / ("manager-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home" / "Desktop");
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_DESKTOP_DIR");
    defaults_ = std::make_shared<platform::UserDefaults>("presets", (root_ / "settings").string());
    defaults_->registerDefaults(
        platform::Dictionary{{kCT5PredefinedPresetsDataKey, Value(CT5PresetManager::defaultPresetListArchive(true))},
                             {kCT5UserDefinedPresetsDataKey, Value(CT5PresetManager::defaultPresetListArchive(false))},
                             {"sortPresetsAlphabetically", Value(true)},
                             {"sortPresetsByEnabled", Value(false)},
                             {kCT5SecondsBetweenWatchFolderSearchesKey, Value(0)}});
  }
  void TearDown() override { fs::remove_all(root_); }

  // Loads a new manager from the store on each call. Calling it again therefore shows what was
  // really written, not what an earlier manager still holds in memory.
  std::shared_ptr<CT5PresetManager> Start() { return CT5PresetManager::managerWithDefaults(defaults_); }

  // Creates the folder if needed and returns its path, so repeating a call is harmless and can
  // serve to build an expected value. It also brings back a folder that was deleted; a test that
  // needs the folder gone must keep the returned string instead of calling again.
  std::string Folder(const std::string& name) {
    fs::create_directories(root_ / name);
    return (root_ / name).string();
  }

  // Keeps the order of the list, so comparing the result checks the sorting as well as the
  // contents.
  static std::vector<std::string> Names(const CT5PresetList& list) {
    std::vector<std::string> names;
    for (const auto& preset : list) names.push_back(preset->moniker());
    return names;
  }

  // Returns the first match, or nullptr when the name is not in the list. The preset is the
  // manager's own object, not a copy, so setters called on it change the manager's state.
  static std::shared_ptr<CT5Preset> Named(const CT5PresetList& list, const std::string& name) {
    for (const auto& preset : list) {
      if (preset->moniker() == name) return preset;
    }
    return nullptr;
  }

  fs::path root_;
  std::shared_ptr<platform::UserDefaults> defaults_;
};

// The expected order shows that names are compared without regard to case: "iPad 1" stands between
// "H.264" and "ProRes 422", while a byte comparison would put the lower-case names last.
TEST_F(CT5PresetManagerTest, FirstStartGivesTheSevenBuiltInPresetsSortedByName) {
  const auto manager = Start();
  EXPECT_EQ(Names(manager->standardPresets()),
            (std::vector<std::string>{"4K to ProRes4444", "Dunmerrow Post", "H.264", "iPad 1", "iPad 2 & 3",
                                      "iPhone 6+", "ProRes 422"}));
  EXPECT_TRUE(manager->userDefinedPresets().empty());
  // The optional is empty when there are no presets whatever. Here seven exist and none is active,
  // so it must hold an empty list, and dereferencing it is valid.
  EXPECT_EQ(manager->activePresets()->size(), 0u);

  // Expected settings of one built-in preset. A null profile means two things at once: the
  // explicit-profile flag is off and the profile itself is absent. The width is independent of
  // restrictDimensions: "4K to ProRes4444" carries 1920 although it does not restrict the
  // dimensions.
  struct Row {
    const char* moniker;
    const char* presetId;
    const char* codecId;
    bool restrictFPS;
    bool restrictDimensions;
    bool gpu;
    uint64_t width;
    const char* profile;
    bool audio;
  };
  const Row rows[] = {
      {"H.264", "H264Preset000001", kCT5H264Id, false, false, true, kAVCUnsetConversionValue, nullptr, true},
      {"iPhone 6+", "iPhone6Thru700001", kCT5H264Id, true, true, false, 1920, "H264_High_4_2", true},
      {"iPad 2 & 3", "iPad3Preset00003", kCT5H264Id, true, true, false, 1920, "H264_High_4_1", true},
      {"iPad 1", "iPad1Preset00001", kCT5H264Id, true, true, false, 1280, "H264_High_4_1", true},
      {"4K to ProRes4444", "4KTo4444_00001", kCT5ProRes4444Id, false, false, true, 1920, nullptr, false},
      {"ProRes 422", "ProRes4220000001", kCT5ProRes422Id, false, false, true, kAVCUnsetConversionValue, nullptr, false},
      {"Dunmerrow Post", "DWPPreset0000002", kCT5H264Id, true, false, false, 640, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.moniker);
    const auto preset = Named(manager->standardPresets(), row.moniker);
    ASSERT_TRUE(preset);
    EXPECT_TRUE(preset->predefined());
    EXPECT_EQ(preset->presetId(), std::optional<std::string>(row.presetId));
    EXPECT_EQ(preset->selectedVideoCodecId(), std::optional<std::string>(row.codecId));
    EXPECT_EQ(preset->restrictFPS(), row.restrictFPS);
    EXPECT_EQ(preset->restrictFrameDimensions(), row.restrictDimensions);
    EXPECT_EQ(preset->customFPSText(), "30");
    const auto options = preset->conversionOptions();
    ASSERT_TRUE(options && options->videoConversionOptions());
    const auto video = options->videoConversionOptions();
    EXPECT_EQ(options->convertedFileType(), std::optional<std::string>(platform::kAVFileTypeQuickTimeMovie));
    EXPECT_EQ(video->exportPreset(), "AVAssetExportPresetPassthrough");
    EXPECT_EQ(video->gpuAcceleration, row.gpu);
    EXPECT_EQ(video->desiredWidth, row.width);
    EXPECT_EQ(video->useExplicitVideoProfile, row.profile != nullptr);
    EXPECT_EQ(video->videoProfile(), row.profile ? std::optional<std::string>(row.profile) : std::nullopt);
    EXPECT_EQ(video->convertedPixelFormat, video->decodedPixelFormat);
    EXPECT_FALSE(video->overlayOptions());
    EXPECT_EQ(options->audioConversionOptions() != nullptr, row.audio);
    if (row.audio) {
      EXPECT_EQ(options->audioConversionOptions()->convertedSampleRate, 48000u);
      EXPECT_EQ(options->audioConversionOptions()->convertedBitRate, 96000u);
      // The code has four characters, so the trailing blank in "aac " is part of the value.
      EXPECT_EQ(options->audioConversionOptions()->convertedFormatId, CT5FourCharCode("aac "));
    }
  }
  EXPECT_EQ(CT5PresetManager::dunmerrowPostPreset()->logSourceChecksumTypes(), 2);
}

// The stored list holds three kinds of entry: a known built-in with the user's changes, a
// predefined preset whose identifier is no longer built in, and a bare preset. The first is kept
// as it is, the second moves to the user's list, and the third ends up in neither. The six missing
// built-ins are filled in, which gives seven again. Two entries are both called "H.264", so the
// name cannot be what decides.
TEST_F(CT5PresetManagerTest, StoredPredefinedPresetsAreReconciledWithTheBuiltIns) {
  auto h264 = CT5PresetManager::h264Preset();
  h264->setActive(true);
  h264->addWatchFolders({Folder("watch")});
  auto retired = CT5PresetManager::proRes422Preset();
  retired->setPresetId(std::string("RetiredPreset01"));
  retired->setMoniker("H.264");  // a name clash: the moved copy gets a unique name
  auto placeholder = std::make_shared<CT5Preset>();
  auto user = CT5Preset::presetWithMoniker("Mine");
  user->setPresetId(std::string("Preset-1.000000"));
  platform::Data predefined = platform::KeyedArchiver::archivedDataWithRootObject(
      Value(platform::Array{Value(h264), Value(retired), Value(placeholder)}));
  // Both lists are written straight into the store before the manager exists, because it loads
  // them on construction.
  defaults_->setData(predefined, kCT5PredefinedPresetsDataKey);
  defaults_->setData(platform::KeyedArchiver::archivedDataWithRootObject(Value(platform::Array{Value(user)})),
                     kCT5UserDefinedPresetsDataKey);

  const auto manager = Start();
  EXPECT_EQ(manager->standardPresets().size(), 7u);
  const auto stored = Named(manager->standardPresets(), "H.264");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->active());  // the user's changes stay
  EXPECT_EQ(stored->activeWatchFolders().size(), 1u);
  EXPECT_EQ(Names(manager->userDefinedPresets()), (std::vector<std::string>{"H.264-2", "Mine"}));
  const auto moved = Named(manager->userDefinedPresets(), "H.264-2");
  EXPECT_FALSE(moved->predefined());
  // User presets get a fresh identifier at every start.
  const auto mine = Named(manager->userDefinedPresets(), "Mine");
  EXPECT_NE(mine->presetId(), std::optional<std::string>("Preset-1.000000"));
  // Searching backwards from position 0 can match at the very start and nowhere else, so this
  // tests for the prefix "Preset-".
  EXPECT_EQ(mine->presetId()->rfind("Preset-", 0), 0u);
  EXPECT_EQ(manager->activePresets()->size(), 1u);

  // A damaged stored list neither stops the start nor is lost.
  defaults_->setData(platform::DataFromString("not an archive"), kCT5UserDefinedPresetsDataKey);
  const auto again = Start();
  EXPECT_EQ(again->standardPresets().size(), 7u);
  EXPECT_TRUE(again->userDefinedPresets().empty());
  // The unreadable bytes are set aside under a key of their own, so a later write of the user's
  // list does not replace them.
  EXPECT_EQ(defaults_->dataForKey(std::string(kCT5UserDefinedPresetsDataKey) + "-unreadable"),
            platform::DataFromString("not an archive"));
}

// Names are unique across both lists: a copy of the standard "H.264" becomes "H.264-2". The number
// is appended to the whole desired name, so a copy of "Preset-2" is "Preset-2-2", not "Preset-3".
// Passing the same preset twice in one call must give two different names, so the first copy has
// to count when the second is named.
TEST_F(CT5PresetManagerTest, NamesIdentifiersCopiesAndRemovalsAreStored) {
  auto manager = Start();
  manager->addNewUserDefinedPreset();
  manager->addNewUserDefinedPreset();
  EXPECT_EQ(Names(manager->userDefinedPresets()), (std::vector<std::string>{"Preset", "Preset-2"}));
  manager->copyPresetAndAddToUserDefinedPresets(Named(manager->userDefinedPresets(), "Preset-2"));
  const auto h264 = Named(manager->standardPresets(), "H.264");
  manager->copyListOfPresetsAndAddToUserDefinedPresets({h264, h264});
  EXPECT_EQ(Names(manager->userDefinedPresets()),
            (std::vector<std::string>{"H.264-2", "H.264-3", "Preset", "Preset-2", "Preset-2-2"}));
  const auto copy = Named(manager->userDefinedPresets(), "H.264-2");
  EXPECT_FALSE(copy->predefined());
  EXPECT_FALSE(manager->presetIsPredefined(copy));
  EXPECT_TRUE(manager->presetIsPredefined(h264));
  EXPECT_FALSE(manager->presetIsPredefined(nullptr));

  std::vector<std::string> ids;
  for (const auto& preset : manager->allPresets()) ids.push_back(*preset->presetId());
  std::sort(ids.begin(), ids.end());
  // Sorting puts equal identifiers side by side, and std::unique returns the end of the range when
  // it found no neighbours to drop. Both lists are included, since an identifier must not repeat
  // between them.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());

  // A removal skips predefined presets without refusing the rest of the request: the seven
  // standard ones stay, and the five user presets become four.
  manager->removePresets({h264, copy});
  EXPECT_EQ(manager->standardPresets().size(), 7u);
  EXPECT_EQ(manager->userDefinedPresets().size(), 4u);

  // The copy "H.264-3" keeps its name after the restart, although "H.264-2" has become free.
  const auto restarted = Start();
  EXPECT_EQ(Names(restarted->userDefinedPresets()),
            (std::vector<std::string>{"H.264-3", "Preset", "Preset-2", "Preset-2-2"}));
}

// Asking for the current sort type flips the direction, while asking for another type starts
// ascending again. Ascending by enabled state puts active presets first. The second request swaps
// the two groups, but names inside a group stay in ascending order: "a", "C", "b", "D" turns into
// "b", "D", "a", "C", not into a plain reversal.
TEST_F(CT5PresetManagerTest, SortingByEnabledStateFlipsOnTheSecondRequest) {
  auto manager = Start();
  for (const char* name : {"b", "C", "a", "D"}) {
    manager->addNewUserDefinedPreset();
    // Each pass renames the preset it added, which frees the name "Preset" for the next one;
    // without that the lookup would find an older preset.
    const auto added = Named(manager->userDefinedPresets(), "Preset");
    added->setMoniker(name);
    added->setActive(std::string(name) == "C" || std::string(name) == "a");
  }
  manager->sortPresetsWithSortType(kCT5PresetSortByName);  // same type: flips to descending
  EXPECT_EQ(Names(manager->userDefinedPresets()), (std::vector<std::string>{"D", "C", "b", "a"}));
  manager->sortPresetsWithSortType(kCT5PresetSortByEnabled);
  EXPECT_TRUE(manager->currentSortIsAscending());
  EXPECT_EQ(Names(manager->userDefinedPresets()), (std::vector<std::string>{"a", "C", "b", "D"}));
  manager->sortPresetsWithSortType(kCT5PresetSortByEnabled);
  EXPECT_FALSE(manager->currentSortIsAscending());
  EXPECT_EQ(Names(manager->userDefinedPresets()), (std::vector<std::string>{"b", "D", "a", "C"}));
}

TEST_F(CT5PresetManagerTest, ExportAndImportRoundTripWithoutLocalResources) {
  auto manager = Start();
  auto clip = CT5Preset::presetWithMoniker("Clip");
  CT5FillEveryPresetProperty(*clip, Folder("out"), Folder("watch"));
  clip->setMoniker("Clip");
  const std::string exports = Folder("exports");
  // Takes the plain name before the export, so the two clips must move on to "Clip-1" and
  // "Clip-2". Its text is no archive, and the same file serves further down as the damaged one.
  std::ofstream(fs::path(exports) / "Clip.vardelunePreset") << "taken";
  auto slashed = CT5Preset::presetWithMoniker("a/../b");
  manager->exportPresets({clip, clip, slashed}, platform::URL::fileURLWithPath(exports, true));

  EXPECT_TRUE(fs::exists(fs::path(exports) / "Clip-1.vardelunePreset"));
  EXPECT_TRUE(fs::exists(fs::path(exports) / "Clip-2.vardelunePreset"));
  // The moniker "a/../b" first becomes "a_.._b" as the slashes are replaced, then "a____b" as the
  // two dots become two underscores. The count of four below, the file already there included,
  // shows that nothing else was written to the folder.
  EXPECT_TRUE(fs::exists(fs::path(exports) / "a____b.vardelunePreset"));
  EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 4);
  // The explicit length of 3 is needed: built from the literal alone, the string would end at the
  // NUL and hold just "x".
  EXPECT_EQ(CT5PresetManager::presetFileNameForMoniker(std::string("x\0y", 3)), "x_y");
  EXPECT_EQ(CT5PresetManager::presetFileNameForMoniker(".."), "__");
  EXPECT_EQ(CT5PresetManager::presetFileNameForMoniker(""), "Preset");

  // The exported preset keeps its settings but brings no folders, image or LUT.
  const std::string upper = (fs::path(exports) / "Clip-1.VARDELUNEPRESET").string();
  // With the extension in capitals, the import has to compare extensions without regard to case.
  fs::rename(fs::path(exports) / "Clip-1.vardelunePreset", upper);
  ASSERT_TRUE(manager->importPresetAtURL(platform::URL::fileURLWithPath(upper)));
  const auto imported = Named(manager->userDefinedPresets(), "Clip");
  ASSERT_TRUE(imported);
  EXPECT_TRUE(imported->watchFolderDictionaries().empty());
  EXPECT_TRUE(imported->outputLocationDictionaries().empty());
  EXPECT_FALSE(imported->watermarkImageURL().isValid());
  EXPECT_FALSE(imported->overlayWatermarkImage());
  EXPECT_FALSE(imported->colorLUTPath());
  EXPECT_FALSE(imported->useColorLUTFile());
  EXPECT_FALSE(imported->predefined());
  EXPECT_EQ(imported->customOverlayText(), "Draft");
  // The name comes from the archive, not from the file: "Clip-1" was imported as "Clip". This
  // second file also holds "Clip", which is now taken, so the result is "Clip-2"; that it equals
  // the file's name is a coincidence.
  EXPECT_TRUE(manager->importPresetAtURL(platform::URL::fileURLWithPath(exports + "/Clip-2.vardelunePreset")));
  EXPECT_TRUE(Named(manager->userDefinedPresets(), "Clip-2"));

  // A file made elsewhere with folders in it: the import drops them too.
  auto foreign = CT5Preset::presetWithMoniker("Foreign");
  foreign->addWatchFolders({Folder("watch")});
  // Archived directly instead of through exportPresets, so the watch folder is in the bytes and it
  // is the import that has to drop it.
  const platform::Data bytes = platform::KeyedArchiver::archivedDataWithRootObject(Value(foreign));
  const std::string foreignPath = exports + "/Foreign.vardelunePreset";
  std::ofstream(foreignPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ASSERT_TRUE(manager->importPresetAtURL(platform::URL::fileURLWithPath(foreignPath)));
  EXPECT_TRUE(Named(manager->userDefinedPresets(), "Foreign")->activeWatchFolders().empty());

  // Refused: another extension, a damaged archive, another class, no file.
  const size_t before = manager->userDefinedPresets().size();
  // A copy of a file that was just accepted, so the extension alone can be the reason for the
  // refusal.
  fs::copy_file(foreignPath, exports + "/Foreign.plist");
  EXPECT_FALSE(manager->importPresetAtURL(platform::URL::fileURLWithPath(exports + "/Foreign.plist")));
  EXPECT_FALSE(manager->importPresetAtURL(platform::URL::fileURLWithPath(exports + "/Clip.vardelunePreset")));
  // The array contains a valid preset, but the root object must itself be a CT5Preset.
  const platform::Data list =
      platform::KeyedArchiver::archivedDataWithRootObject(Value(platform::Array{Value(foreign)}));
  std::ofstream(exports + "/List.vardelunePreset", std::ios::binary)
      .write(reinterpret_cast<const char*>(list.data()), list.size());
  EXPECT_FALSE(manager->importPresetAtURL(platform::URL::fileURLWithPath(exports + "/List.vardelunePreset")));
  EXPECT_FALSE(manager->importPresetAtURL(platform::URL::fileURLWithPath(exports + "/None.vardelunePreset")));
  // A preset archive with an empty body, or a name of blanks only, has no
  // name to show.
  const platform::Data empty = testing_archive::EditArchivedObject(bytes, "CT5Preset", [](plist_t object, plist_t) {
    // The keys are collected first and removed afterwards, because the dictionary must not change
    // while the iterator walks it. "$class" stays, so the object is still recognised as a
    // CT5Preset, only without content. The caller owns each key string and the iterator and frees
    // them; the values still belong to the dictionary.
    std::vector<std::string> keys;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(object, &iterator);
    char* key = nullptr;
    plist_t value = nullptr;
    for (plist_dict_next_item(object, iterator, &key, &value); key != nullptr;
         plist_dict_next_item(object, iterator, &key, &value)) {
      if (std::strcmp(key, "$class") != 0) keys.emplace_back(key);
      std::free(key);
      key = nullptr;
    }
    std::free(iterator);
    for (const auto& name : keys) plist_dict_remove_item(object, name.c_str());
  });
  ASSERT_FALSE(empty.empty());
  auto blank = CT5Preset::presetWithMoniker(" \t");
  blank->setPresetId(std::string("Blank-1"));
  const platform::Data blankBytes = platform::KeyedArchiver::archivedDataWithRootObject(Value(blank));
  for (const auto& [name, data] : {std::pair{"Empty", empty}, std::pair{"Blank", blankBytes}}) {
    const std::string nameless = exports + "/" + name + ".vardelunePreset";
    std::ofstream(nameless, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    EXPECT_FALSE(manager->importPresetAtURL(platform::URL::fileURLWithPath(nameless))) << name;
  }
  // None of the refused files may leave a preset behind, not even one that decoded properly and
  // failed for its name.
  EXPECT_EQ(manager->userDefinedPresets().size(), before);
}

// The cases share one manager and build on each other, so their order matters: a preset activated
// in one case is still active in the next. Mask 3 combines the output folder check with the one
// for no active preset, and 15 adds both watch folder checks. Mask 1 finds nothing while no preset
// is active, since the output check looks at active presets.
TEST_F(CT5PresetManagerTest, ProblemCheckFollowsTheMask) {
  auto manager = Start();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    CT5PresetProblemMask mask;
    std::vector<std::string> problems;
    const char* atFault;
  };
  // The paths are kept as strings, because calling Folder again after the deletion would create
  // the folders anew and hide the problem.
  const std::string out = Folder("out"), watch = Folder("watch");
  const auto h264 = Named(manager->standardPresets(), "H.264");
  const auto pro = Named(manager->standardPresets(), "ProRes 422");
  const Case cases[] = {
      {"no active preset", [] {}, 3, {"No preset selected"}, nullptr},
      {"no active preset, output check only", [] {}, 1, {}, nullptr},
      {"active without output folder",
       [&] { h264->setActive(true); },
       15,
       {"No active output folders selected in preset \"H.264\"", "No items to process"},
       "H.264"},
      {"deleted output and watch folders",
       [&] {
         // The folders are added while they exist and deleted afterwards. The preset then still
         // lists them, so the problem becomes a missing folder rather than no folder selected.
         h264->addListOfPathsToOutputLocations({out});
         h264->addWatchFolders({watch});
         fs::remove_all(out);
         fs::remove_all(watch);
       },
       15,
       {"Non-existent output folder in \"H.264\" at path " + out,
        "Non-existent watch folder in \"H.264\" at path " + watch},
       "H.264"},
      {"all there",
       [&] {
         fs::create_directories(out);
         fs::create_directories(watch);
       },
       15,
       {},
       nullptr},
      {"second preset at fault",
       [&] { pro->setActive(true); },
       3,
       {"No active output folders selected in preset \"ProRes 422\""},
       "ProRes 422"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    CT5PresetList atFault;
    std::vector<std::string> texts;
    for (const auto& problem : manager->problemsOfManagedPresets(c.mask, &atFault)) texts.push_back(problem.problem);
    EXPECT_EQ(texts, c.problems);
    // A null atFault stands for no preset at fault and is turned into an empty string here, as a
    // std::string must not be compared with a null pointer.
    EXPECT_EQ(atFault.empty() ? std::string() : atFault.front()->moniker(), c.atFault ? c.atFault : "");
    EXPECT_EQ(manager->managedPresetsAreFreeOfProblems(c.mask, false), c.problems.empty());
  }

  const auto [title, message] =
      CT5PresetManager::problemAlertText({{"No preset selected", "Activate at least one preset"}});
  EXPECT_EQ(title, "Problem with a Preset");
  EXPECT_EQ(message,
            "The following problem must be fixed before processing can begin:\n\nProblem:\tNo preset selected\n"
            "Solution:\tActivate at least one preset\n\n");
  EXPECT_EQ(CT5PresetManager::problemAlertText({{"a", "b"}, {"c", "d"}}).first, "Preset Problems Exist");
}

// Checks that fail for the files of one addition share one alert, which
// names every file not queued; a later addition gets an alert of its own.
TEST_F(CT5PresetManagerTest, ProblemsOfOneAdditionShareOneAlertNamingItsFiles) {
  auto manager = Start();
  Named(manager->standardPresets(), "H.264")->setActive(true);
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::shared_ptr<CT5Preset>> opened;
  manager->setProblemPresenter(
      [&](const std::string& title, const std::string& message, const std::shared_ptr<CT5Preset>& first) {
        shown.emplace_back(title, message);
        opened.push_back(first);
      });
  // The alert is delivered through the main queue, which nothing else runs during the test, so the
  // queue is drained repeatedly until the time is up. Waiting for the gathering time plus 0.5
  // seconds, 1 second in total, leaves room for the delayed block.
  const auto runMainQueueFor = [](double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      platform::DrainMainQueue();
      std::this_thread::yield();
    }
  };
  EXPECT_FALSE(manager->managedPresetsAreFreeOfProblems(3, true, {"/clips/A001.mov"}));
  EXPECT_FALSE(manager->managedPresetsAreFreeOfProblems(3, true, {"/clips/A002.mov", "/clips/A001.mov"}));
  runMainQueueFor(CT5PresetManager::kProblemAlertGatheringSeconds + 0.5);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Problem with a Preset");
  EXPECT_EQ(shown[0].second.rfind("The following problem must be fixed before processing can begin:\n\n", 0), 0u);
  EXPECT_NE(shown[0].second.find("The following files were not queued:\n\n/clips/A001.mov\n/clips/A002.mov\n"),
            std::string::npos)
      << shown[0].second;
  EXPECT_EQ(opened[0]->moniker(), "H.264");

  EXPECT_FALSE(manager->managedPresetsAreFreeOfProblems(3, true, {"/clips/B001.mov"}));
  // Made while the alert for "B001.mov" is still being gathered, when a file passed without the
  // wish to inform could most easily slip into it.
  EXPECT_FALSE(manager->managedPresetsAreFreeOfProblems(3, false, {"/clips/C001.mov"}));
  runMainQueueFor(CT5PresetManager::kProblemAlertGatheringSeconds + 0.5);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[1].second.find("The following file was not queued:\n\n/clips/B001.mov\n"), std::string::npos);
  EXPECT_EQ(shown[1].second.find("C001"), std::string::npos) << "a check that does not inform names nothing";
}

// Collects the folders each scan hands over.
class ScanRecorder {
 public:
  void record(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    scans_.push_back(paths);
    changed_.notify_all();
  }
  // The count is the total since the start, not the number of new scans, and a scan recorded
  // before the call is counted too. After 10 seconds without enough scans the result is false.
  // Since more than the requested number also passes, surplus scans have to be caught by comparing
  // the exact size later.
  bool waitForScans(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return scans_.size() >= count; });
  }
  std::vector<std::vector<std::string>> scans() {
    std::lock_guard lock(mutex_);
    return scans_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> scans_;
};

// "/AB" begins with the same characters as "/A" but does not lie inside it, so it stays, while
// "/A/B" is covered by "/A" and goes. The result is ordered by length, which puts "/Media/Watch"
// before "/Media/Watch2".
TEST_F(CT5PresetManagerTest, WatchFolderPruningComparesWholeComponents) {
  EXPECT_EQ(CT5PresetManager::prunedWatchFolderPaths({"/A/B", "/AB", "/A"}), (std::vector<std::string>{"/A", "/AB"}));
  EXPECT_EQ(CT5PresetManager::prunedWatchFolderPaths({"/Media/Watch2", "/Media/Watch/Sub", "/Media/Watch"}),
            (std::vector<std::string>{"/Media/Watch", "/Media/Watch2"}));
}

TEST_F(CT5PresetManagerTest, WatchingScansAgainAfterEachFreshDiscoveryOnly) {
  auto manager = Start();
  ScanRecorder recorder;
  manager->setWatchFolderAnalysisHandler([&](const std::vector<std::string>& paths, int64_t type) {
    EXPECT_EQ(type, 2);
    recorder.record(paths);
  });
  std::vector<bool> states;
  manager->addWatchStateObserver([&](bool active) { states.push_back(active); });
  std::vector<std::string> alerts;
  manager->setProblemPresenter([&](const std::string&, const std::string& message, const std::shared_ptr<CT5Preset>&) {
    alerts.push_back(message);
  });
  // Returns once the blocks queued earlier on the corral queue have run. This makes the watch
  // state current and lets the test read `states`, which is filled on that queue.
  auto settle = [&] { manager->watchFolderCorral()->sync([] {}); };

  // Refused start: no preset is active.
  manager->commandCommencmentOfWatchFolderObservation();
  settle();
  EXPECT_FALSE(manager->activeWatchFolderAnalysis());
  // One drain without waiting is enough: no files are involved in a refused start, so its alert is
  // not held back for gathering.
  platform::DrainMainQueue();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("No preset selected"), std::string::npos);

  const auto h264 = Named(manager->standardPresets(), "H.264");
  h264->setActive(true);
  h264->addListOfPathsToOutputLocations({Folder("out")});
  h264->addWatchFolders({Folder("A"), Folder("A/B"), Folder("AB")});
  EXPECT_EQ(manager->numberOfActiveWatchFolders(), 3);
  EXPECT_TRUE(manager->watchTaskBeginningAtDateIsStillFresh(std::nullopt));
  // While watching is off, a discovery without a date counts as fresh, but one with a date does
  // not, even if that date is now.
  EXPECT_FALSE(manager->watchTaskBeginningAtDateIsStillFresh(platform::TimeIntervalSinceReferenceDate()));

  manager->commandCommencmentOfWatchFolderObservation();
  ASSERT_TRUE(recorder.waitForScans(1));
  EXPECT_TRUE(manager->activeWatchFolderAnalysis());
  // Three folders are active but two are handed over, because a scan of "A" already covers "A/B".
  EXPECT_EQ(recorder.scans()[0], (std::vector<std::string>{Folder("A"), Folder("AB")}));
  // The start date identifies the period of watching. A discovery has to hand back this very value
  // to count as fresh; a date one second earlier is already stale.
  const platform::TimeInterval firstStart = *manager->dateStartWatchingCommandReceived();
  EXPECT_TRUE(manager->watchTaskBeginningAtDateIsStillFresh(firstStart));
  EXPECT_FALSE(manager->watchTaskBeginningAtDateIsStillFresh(firstStart - 1));

  // The end of the discovery schedules the next scan (0 seconds apart here).
  manager->analysisForWatchFolderPathsHasEnded({}, firstStart);
  ASSERT_TRUE(recorder.waitForScans(2));

  // Stop and start while the discovery of the first period still runs: its
  // end starts no second chain beside the new period's own.
  manager->ceaseWatchFolderObservation();
  settle();
  EXPECT_FALSE(manager->watchTaskBeginningAtDateIsStillFresh(firstStart));
  manager->commandCommencmentOfWatchFolderObservation();
  ASSERT_TRUE(recorder.waitForScans(3));
  const platform::TimeInterval secondStart = *manager->dateStartWatchingCommandReceived();
  EXPECT_FALSE(manager->watchTaskBeginningAtDateIsStillFresh(firstStart));
  manager->analysisForWatchFolderPathsHasEnded({}, firstStart);   // stale: ignored
  manager->analysisForWatchFolderPathsHasEnded({}, secondStart);  // current: one scan
  ASSERT_TRUE(recorder.waitForScans(4));
  // These waits follow the way a surplus scan would take: the ended discovery is handled on the
  // corral queue, the wake-up passes through the delay queue, and the scan is back on the corral
  // queue. If the stale end had been accepted as well, a fifth scan would have been recorded by
  // then.
  settle();
  manager->delayQueue()->sync([] {});
  settle();
  EXPECT_EQ(recorder.scans().size(), 4u);

  // With every folder switched off a scan starts nothing, and watching stays on.
  for (const auto& entry : h264->watchFolderDictionaries()) entry->set(kCT5EntryActiveKey, Value(false));
  manager->analyzeActiveWatchFolders();
  settle();
  EXPECT_EQ(recorder.scans().size(), 4u);
  EXPECT_TRUE(manager->activeWatchFolderAnalysis());
  manager->ceaseWatchFolderObservation();
  settle();
  EXPECT_FALSE(manager->activeWatchFolderAnalysis());
  // Observers hear of changes alone: neither the refused start nor the scan without folders adds
  // an entry, which leaves two starts and two stops.
  EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}));
}

TEST_F(CT5PresetManagerTest, WritingAllPresetsPostsTheNotification) {
  auto manager = Start();
  int posts = 0;
  const auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
      kCT5PresetsWrittenToDiskNotification, nullptr, nullptr, [&](const platform::Notification&) { ++posts; });
  Named(manager->standardPresets(), "H.264")->setActive(true);
  manager->writeAllPresetsToDisk();
  // The observer is removed before the checks, since the notification center is shared by the
  // whole process and the block refers to the local counter. Writing both lists must post once,
  // not once per list.
  platform::NotificationCenter::defaultCenter()->removeObserver(token);
  EXPECT_EQ(posts, 1);
  EXPECT_TRUE(Named(Start()->standardPresets(), "H.264")->active());
}

}  // namespace
