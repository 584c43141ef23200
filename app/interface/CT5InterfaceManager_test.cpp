#include "app/interface/CT5InterfaceManager.h"

#include <gtest/gtest.h>

#include "app/interface/CT5InterfaceTestSupport.h"
#include "app/interface/CT5PreferencesWindowController.h"
#include "platform/foundation/log.h"

namespace {

class RecordingPresetStore : public CT5PresetStore {
 public:
  // What was open in the editor at each write.
  std::vector<CT5InterfacePresetRef> writes;
  int ceased = 0;
  void writeAllPresetsToDisk() override { writes.push_back(CT5InterfaceManager::sharedInstance().loadedPreset()); }
  void ceaseWatchFolderObservation() override { ++ceased; }
};

class FakeTab : public CT5OverlayAnchorTab {
 public:
  CT5InterfacePresetRef preset;
  std::vector<std::string> highlights;
  CT5InterfacePresetRef presetToEdit() const override { return preset; }
  void highlightImageAnchorAtIndex(int64_t index) override { highlights.push_back("image " + std::to_string(index)); }
  void highlightTextAnchorAtIndex(int64_t index) override { highlights.push_back("text " + std::to_string(index)); }
};

class FakeShell : public CT5PresetEditorShell {
 public:
  FakeTab watermark, timecode;
  CT5OverlayAnchorTab* watermarkViewController() override { return &watermark; }
  CT5OverlayAnchorTab* timecodeViewController() override { return &timecode; }
};

CT5InterfacePresetRef Preset(const std::string& name) {
  auto preset = std::make_shared<CT5InterfacePreset>();
  preset->moniker = name;
  preset->watermarkImageAnchorIndex = 0;
  preset->watermarkTextAnchorIndex = 8;
  preset->timecodeOverlayAnchorIndex = 6;
  return preset;
}

class CT5InterfaceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.setPresetStore(store);
    manager.closePresetEditView();
    CT5DrainEvents();
    store->writes.clear();
  }
  void TearDown() override {
    manager.setTopLevelPresetEditViewController(nullptr);
    manager.setPresetStore(nullptr);
  }
  QApplication& application = CT5TestApplication();
  CT5InterfaceManager& manager = CT5InterfaceManager::sharedInstance();
  std::shared_ptr<RecordingPresetStore> store = std::make_shared<RecordingPresetStore>();
};

TEST_F(CT5InterfaceManagerTest, OneInstanceWithItsWindowsBuiltOnce) {
  EXPECT_EQ(&CT5InterfaceManager::sharedInstance(), &manager);
  EXPECT_EQ(CT5InterfaceManager::buildCount(), 1);
  ASSERT_NE(manager.preferencesWindowController(), nullptr);
  EXPECT_TRUE(manager.preferencesWindowController()->windowLoaded());
  EXPECT_TRUE(manager.loadColorLUTWindowController()->windowLoaded());
  EXPECT_TRUE(manager.logsWindowController()->windowLoaded());
  EXPECT_EQ(manager.loadColorLUTWindowController()->interfaceFileName(), "CT5LoadColorLUTWindowController");
  ASSERT_NE(manager.previewWindowController(), nullptr);
  EXPECT_EQ(CT5InterfaceManager::interfaceDescriptionForNumberOfAudioChannels(2), "Stereo (L/R)");
}

TEST_F(CT5InterfaceManagerTest, SwitchingPresetsWritesFirstAndOnlyForAnotherPreset) {
  const auto first = Preset("First");
  const auto second = Preset("Second");
  // Nothing loaded, nil, or the preset already loaded: nothing happens.
  manager.saveCurrentPresetAndLoadNewPreset(first);
  manager.openEditInterfaceForPreset(first);
  EXPECT_TRUE(manager.presetIsBeingEdited());
  manager.saveCurrentPresetAndLoadNewPreset(nullptr);
  manager.saveCurrentPresetAndLoadNewPreset(first);
  CT5DrainEvents();
  EXPECT_TRUE(store->writes.empty());
  EXPECT_EQ(manager.loadedPreset(), first);

  manager.saveCurrentPresetAndLoadNewPreset(second);
  EXPECT_EQ(manager.loadedPreset(), first);  // after the current event
  ASSERT_TRUE(CT5RunEventsUntil([&] { return manager.loadedPreset() == second; }));
  ASSERT_EQ(store->writes.size(), 1u);
  EXPECT_EQ(store->writes[0], first);  // written before the new preset opened

  manager.closePresetEditView();
  EXPECT_FALSE(manager.presetIsBeingEdited());
  ASSERT_TRUE(CT5RunEventsUntil([&] { return store->writes.size() == 2; }));
}

TEST_F(CT5InterfaceManagerTest, AnchorRelayBetweenTabsAndPreview) {
  FakeShell shell;
  shell.watermark.preset = Preset("Watermarked");
  shell.timecode.preset = shell.watermark.preset;
  CT5PreviewWindowController* preview = manager.previewWindowController();

  // No shell registered: nothing changes.
  manager.overlayPositioningElementDidChange(preview);
  EXPECT_TRUE(shell.watermark.highlights.empty());

  manager.setTopLevelPresetEditViewController(&shell);
  manager.overlayPositioningElementDidChange(preview);
  EXPECT_EQ(shell.watermark.highlights, (std::vector<std::string>{"image 0", "text 8"}));
  EXPECT_EQ(shell.timecode.highlights, (std::vector<std::string>{"image 6"}));

  manager.overlayPositioningElementDidChange(&shell.watermark);
  EXPECT_EQ(preview->watermarkImagePosition(), 0);
  EXPECT_EQ(preview->watermarkTextPosition(), 8);
  shell.timecode.preset->timecodeOverlayAnchorIndex = 2;
  manager.overlayPositioningElementDidChange(&shell.timecode);
  EXPECT_EQ(preview->timecodeOverlayPosition(), 2);

  int other = 0;
  manager.overlayPositioningElementDidChange(&other);
  EXPECT_EQ(shell.watermark.highlights.size(), 2u);
}

TEST_F(CT5InterfaceManagerTest, QueueRepresentationChangeIsPostedAndTestStopsWatching) {
  int posts = 0;
  auto center = platform::NotificationCenter::defaultCenter();
  center->addObserver(
      this, [&](const platform::Notification&) { ++posts; }, kCT5QueueRepChangedNotification,
      manager.notificationObject());
  manager.selectedQueueRepresentationDidChange();
  center->removeObserver(this);
  EXPECT_EQ(posts, 1);

  manager.test();
  EXPECT_EQ(store->ceased, 1);

  platform::ScopedLogCapture logs;
  manager.windowWillClose();
  EXPECT_TRUE(logs.contains("Closing"));
}

}  // namespace
