#include "app/control/AppDelegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5Preferences.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "testing/media_fixtures.h"
#include "testing/seams/log_capture.h"

namespace {

using Vardelune::AppDelegate;

// Runs what the main queue holds, and what that adds.
void DrainMain() {
  // Stops at the first pass that returns zero. The cap of 20 rounds keeps a block that keeps
  // requeuing itself from hanging the test.
  for (int round = 0; round < 20 && platform::DrainMainQueue() > 0; ++round) {
  }
}

// Holds the table rows in a plain vector, so a test can seed it with names and compare the names
// left afterwards.
class FakePresetsController : public Vardelune::PresetArrayController {
 public:
  explicit FakePresetsController(const std::vector<std::string>& monikers) {
    for (const auto& moniker : monikers) presets.push_back(CT5Preset::presetWithMoniker(moniker));
  }
  CT5PresetList arrangedObjects() override { return presets; }
  void addObject(const std::shared_ptr<CT5Preset>& preset) override { presets.push_back(preset); }
  // Indexes refer to positions before the removal, so the kept rows are copied to a new list
  // instead of erasing in place, which would shift later positions. From A, B, C, D, indexes 0 and
  // 2 leave B and D. Duplicates and indexes past the end match nothing extra and are harmless
  // here.
  void removeObjectsAtArrangedObjectIndexes(const std::vector<uint64_t>& indexes) override {
    CT5PresetList kept;
    for (uint64_t index = 0; index < presets.size(); ++index) {
      if (std::find(indexes.begin(), indexes.end(), index) == indexes.end()) kept.push_back(presets[index]);
    }
    presets = kept;
  }
  std::vector<std::string> monikers() const {
    std::vector<std::string> names;
    for (const auto& preset : presets) names.push_back(preset->moniker());
    return names;
  }
  CT5PresetList presets;
};

// Answers the delete prompt without showing a window. A response of 1 counts as cancel, which is
// also the default, so a test must set another value to let a removal through.
class FakePrompt : public Vardelune::PresetDeletePrompt {
 public:
  bool userSpecifiedNotToAskAgainForPromptType(int64_t type) override { return type == 1 && notAgain; }
  void prepareForModalSessionForPromptType(int64_t type, const std::string& message) override {
    // Each prepared prompt adds one message, so the size of this list also tells how often the
    // user was asked.
    messages.push_back(message);
    EXPECT_EQ(type, 1);
  }
  int64_t runModal() override { return response; }
  bool responseTranslatesToCanceled(int64_t answer, int64_t type) override { return answer == 1 && type == 1; }
  bool notAgain = false;
  int64_t response = 1;
  std::vector<std::string> messages;
};

// Records the paths and discovery type of each request instead of analyzing anything.
class FakeAnalysis : public CT5TranscodeFormatAnalysis {
 public:
  void analyzeFilePathsForHDMediaFiles(const std::vector<std::string>& paths, int64_t type) override {
    calls.emplace_back(paths, type);
  }
  std::vector<std::set<std::string>> knownGroupsOfFilePathsConformingToGroupingParadigm(int64_t) override { return {}; }
  std::vector<std::pair<std::vector<std::string>, int64_t>> calls;
};

// The bare name stands for number one, and gaps are filled before the sequence grows: Preset with
// Preset 3 gives Preset 2, while Preset 2 alone gives Preset.
TEST(AppDelegate, GenericPresetNamesTakeTheFirstFreeNumber) {
  const struct {
    std::vector<std::string> arranged;
    std::string expected;
  } cases[] = {
      {{}, "Preset"},
      {{"Preset", "Preset 2"}, "Preset 3"},
      {{"Preset 2"}, "Preset"},
      {{"Preset", "Preset 3"}, "Preset 2"},
      {{"preset"}, "Preset"},  // names compare exactly
      {{"Preset", "Preset-2"}, "Preset 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppDelegate::genericPresetName(c.arranged), c.expected);
}

// One name selects the singular wording and two the plural; names are listed one per line in the
// order given.
TEST(AppDelegate, DeletionPromptNamesEveryPreset) {
  EXPECT_EQ(AppDelegate::deletionMessage({"Web"}),
            "The following preset will be deleted:\n\nWeb\n\nAre you sure you want to delete?");
  EXPECT_EQ(AppDelegate::deletionMessage({"Web", "Proxy"}),
            "The following presets will be deleted:\n\nWeb\nProxy\n\nAre you sure you want to delete?");
}

// The environment's callbacks capture this fixture's address, so a fixture must stay where it was
// built and not be copied or moved.
struct DelegateFixture {
  DelegateFixture(std::vector<std::string> monikers = {"Preset", "Preset 2"}) {
    controller = std::make_shared<FakePresetsController>(monikers);
    Vardelune::AppDelegateEnvironment environment;
    environment.defaults = std::make_shared<platform::UserDefaults>("com.test.delegate", folder.path());
    // The manager gets the same defaults object as the environment, so both work on one store in
    // the temporary folder.
    environment.presetManager = CT5PresetManager::managerWithDefaults(environment.defaults);
    environment.presetsController = controller;
    environment.formatAnalysis = analysis;
    // The prompt is read when the callback runs, not when the environment is built.
    environment.interface.makePromptWindowController = [this] { return prompt; };
    environment.interface.terminate = [this] { ++terminations; };
    environment.interface.showAlert = [this](const std::string& title, const std::string&) { alerts.push_back(title); };
    delegate = AppDelegate::create(std::move(environment));
  }
  // Members are destroyed in reverse order, so the folder, declared first, outlives the fixture's
  // references to the delegate and the fakes.
  vardelune_testing::TemporaryFolder folder;
  std::shared_ptr<FakePresetsController> controller;
  std::shared_ptr<FakePrompt> prompt = std::make_shared<FakePrompt>();
  std::shared_ptr<FakeAnalysis> analysis = std::make_shared<FakeAnalysis>();
  int terminations = 0;
  std::vector<std::string> alerts;
  std::shared_ptr<AppDelegate> delegate;
};

TEST(AppDelegate, NewGenericPresetJoinsTheController) {
  DelegateFixture fixture;
  fixture.delegate->addNewPreset();
  // The first call has already taken Preset 3, so this one must see the updated list to arrive at
  // Preset 4.
  fixture.delegate->addNewGenericPreset();
  EXPECT_EQ(fixture.controller->monikers(), (std::vector<std::string>{"Preset", "Preset 2", "Preset 3", "Preset 4"}));
}

TEST(AppDelegate, RemovalAsksUnlessTheUserSaidNotTo) {
  DelegateFixture fixture({"A", "B", "C", "D"});
  fixture.delegate->establishIntitalInterfaceState();
  ASSERT_EQ(fixture.delegate->promptWindowController(), fixture.prompt);
  // Only the addresses matter: they serve as identities to tell the presets table from another
  // one.
  int table = 0, otherTable = 0;
  fixture.delegate->setTablePresets(&table);

  // Cancel keeps the presets; the prompt names them.
  fixture.prompt->response = 1;
  fixture.delegate->deleteKeyPressedOnSelectedRows({0, 2}, &table);
  DrainMain();
  // Asserted rather than expected, because the next check indexes the first message.
  ASSERT_EQ(fixture.prompt->messages.size(), 1u);
  EXPECT_NE(fixture.prompt->messages[0].find("presets will be deleted:\n\nA\nC\n"), std::string::npos);
  EXPECT_EQ(fixture.controller->monikers().size(), 4u);

  // Delete removes them.
  fixture.prompt->response = 2;
  fixture.delegate->deleteKeyPressedOnSelectedRows({0, 2}, &table);
  DrainMain();
  EXPECT_EQ(fixture.controller->monikers(), (std::vector<std::string>{"B", "D"}));

  // Other tables, empty selections and indexes past the end do nothing.
  fixture.delegate->deleteKeyPressedOnSelectedRows({0}, &otherTable);
  fixture.delegate->deleteKeyPressedOnSelectedRows({}, &table);
  fixture.delegate->removePresetsAtIndexes({7});
  DrainMain();
  // The two messages come from the cancelled and the confirmed removal above; none of the three
  // ignored calls added another.
  EXPECT_EQ(fixture.prompt->messages.size(), 2u);
  EXPECT_EQ(fixture.controller->monikers().size(), 2u);

  // Once the user has asked not to be asked again, removal runs at once.
  fixture.prompt->notAgain = true;
  // The list is now B, D, so index 1 is D and B remains.
  fixture.delegate->removePresetsAtIndexes({1});
  DrainMain();
  EXPECT_EQ(fixture.prompt->messages.size(), 2u);
  EXPECT_EQ(fixture.controller->monikers(), (std::vector<std::string>{"B"}));
}

TEST(AppDelegate, OpeningFilesAndClosingWindows) {
  DelegateFixture fixture;
  platform::ScopedLogCapture log;
  // A missing file is still reported as handled; the failure shows up in the log, and no analysis
  // is requested.
  EXPECT_TRUE(fixture.delegate->applicationOpenFile(fixture.folder.path() + "/missing.mov"));
  EXPECT_TRUE(fixture.analysis->calls.empty());
  EXPECT_TRUE(log.contains("missing.mov"));
  // The temporary folder serves as a path that exists, so the request reaches the analysis.
  EXPECT_TRUE(fixture.delegate->applicationOpenFile(fixture.folder.path()));
  ASSERT_EQ(fixture.analysis->calls.size(), 1u);
  EXPECT_EQ(fixture.analysis->calls[0].first, std::vector<std::string>{fixture.folder.path()});
  EXPECT_EQ(fixture.analysis->calls[0].second, kCT5DiscoveryTypeUser);

  int mainWindow = 0, logsWindow = 0;
  fixture.delegate->setWindow(&mainWindow);
  fixture.delegate->windowWillClose(&logsWindow);
  EXPECT_EQ(fixture.terminations, 0) << "other windows leave the application running";
  fixture.delegate->windowWillClose(&mainWindow);
  EXPECT_EQ(fixture.terminations, 1);
}

TEST(AppDelegate, ShutDownWritesThePresets) {
  DelegateFixture fixture;
  std::atomic<int> written{0};
  int observer = 0;
  // The observer's address is the key for removing it later. The callback holds a reference to the
  // counter, so removal must come before the counter goes out of scope.
  platform::NotificationCenter::defaultCenter()->addObserver(
      &observer, [&](const platform::Notification&) { ++written; }, kCT5PresetsWrittenToDiskNotification);
  fixture.delegate->applicationWillTerminate();
  platform::NotificationCenter::defaultCenter()->removeObserver(&observer);
  // The queue is not drained and the observer is already gone, so the write must have been
  // announced before applicationWillTerminate returned, and exactly once.
  EXPECT_EQ(written, 1);
  // Written, not only registered: a fresh store over the same folder reads them.
  platform::UserDefaults reread("com.test.delegate", fixture.folder.path());
  EXPECT_TRUE(reread.persistentDomain().find(kCT5PredefinedPresetsDataKey) != nullptr);
  EXPECT_TRUE(reread.persistentDomain().find(kCT5UserDefinedPresetsDataKey) != nullptr);
}

// The watch image follows the preset manager and announces itself; the
// presets list's toggle request starts watching, which first checks the
// presets and tells the user what is wrong.
TEST(AppDelegate, WatchImageAndToggleRequests) {
  DelegateFixture fixture;
  int observer = 0, announced = 0;
  auto center = platform::NotificationCenter::defaultCenter();
  center->addObserver(
      &observer, [&](const platform::Notification&) { ++announced; }, Vardelune::kWatchStatusDidChangeNotification);
  fixture.delegate->updateWatchFolderImage();
  EXPECT_EQ(fixture.delegate->watchImage(), Vardelune::kWatchGrayImage);
  EXPECT_EQ(announced, 1);

  fixture.delegate->establishIntitalInterfaceState();
  // Switching every preset off makes the check that precedes watching fail, which yields one alert
  // and leaves no active analysis.
  for (auto& preset : fixture.delegate->presetManager()->allPresets()) preset->setActive(false);
  center->postNotificationName(Vardelune::kRequestWatchFolderToggleNotification);
  DrainMain();
  center->removeObserver(&observer);
  ASSERT_EQ(fixture.alerts.size(), 1u) << "no active preset: the user is told";
  EXPECT_FALSE(fixture.delegate->presetManager()->activeWatchFolderAnalysis());
}

// The presets table over the preset manager: new presets join the user's
// list under their name, predefined presets are never removed.
TEST(AppDelegate, PresetControllerOverThePresetManager) {
  vardelune_testing::TemporaryFolder folder;
  auto defaults = std::make_shared<platform::UserDefaults>("com.test.delegate", folder.path());
  auto manager = CT5PresetManager::managerWithDefaults(defaults);
  auto controller = Vardelune::PresetArrayControllerForPresetManager(manager);
  // Taken before anything is added, because this count doubles as the index of the first user
  // preset, which follows the standard ones in the arranged list.
  const size_t standard = manager->standardPresets().size();
  // With no standard presets, index 0 would be the user's own preset and the removal below would
  // prove nothing about predefined ones.
  ASSERT_GT(standard, 0u);
  controller->addObject(CT5Preset::presetWithMoniker("Preset 9"));
  ASSERT_EQ(manager->userDefinedPresets().size(), 1u);
  EXPECT_EQ(manager->userDefinedPresets()[0]->moniker(), "Preset 9");
  EXPECT_EQ(controller->arrangedObjects().size(), standard + 1);
  // Mixes a predefined row with the user's row: the first is refused, yet the second is still
  // removed.
  controller->removeObjectsAtArrangedObjectIndexes({0, standard});
  EXPECT_EQ(manager->standardPresets().size(), standard);
  EXPECT_TRUE(manager->userDefinedPresets().empty());
}

}  // namespace
