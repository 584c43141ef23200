/*
 * Exercises the one process-wide manager with a store that records its calls instead of writing
 * files. Because the manager outlives each test, the fixture closes whatever preset was left open,
 * runs the queued write and clears the record before a test begins. The tests then cover the
 * single build of the windows, the order of writing and opening, the anchor relay in both
 * directions, the editor's close button, and the posted notification and log line. Queued work is
 * checked by running events until the expected state appears.
 */
#include "app/interface/CT5InterfaceManager.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "app/interface/CT5EditPresetPreviewWindowController.h"
#include "app/interface/CT5EditPresetSession.h"
#include "testing/CT5EditPresetTestSupport.h"
#include "app/interface/CT5EditPresetTimecodeViewController.h"
#include "app/interface/CT5EditPresetWatermarkViewController.h"
#include "testing/CT5InterfaceTestSupport.h"
#include "app/interface/CT5PreferencesWindowController.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

namespace {

// Notes the loaded preset at each write, which lets a test prove the order of writing and
// switching. It calls back into the manager and takes its mutex, so it would deadlock if the
// manager called the store with the lock held.
class RecordingPresetStore : public CT5PresetStore {
 public:
  // What was open in the editor at each write.
  std::vector<std::shared_ptr<CT5Preset>> writes;
  int ceased = 0;
  void writeAllPresetsToDisk() override { writes.push_back(CT5InterfaceManager::sharedInstance().loadedPreset()); }
  void ceaseWatchFolderObservation() override { ++ceased; }
};

// The three anchors start at different indexes, 0, 8 and 6, so a mix-up between the overlays shows
// in the relay test.
std::shared_ptr<CT5Preset> Preset(const std::string& name) {
  auto preset = CT5MakeEditedPreset(name);
  preset->setWatermarkImageAnchorIndex(0);
  preset->setWatermarkTextAnchorIndex(8);
  preset->setTimecodeOverlayAnchorIndex(6);
  return preset;
}

class CT5InterfaceManagerTest : public ::testing::Test {
 protected:
  // The order matters: the store goes in first so that the write queued by closing lands in it,
  // the events are drained so that the write happens now, and the record is then cleared.
  // Otherwise that write could be counted in the test.
  void SetUp() override {
    manager.setPresetStore(store);
    manager.closePresetEditView();
    CT5DrainEvents();
    store->writes.clear();
  }
  // The manager would otherwise keep the editor registered, which breaks the relay test's first
  // check on a repeated run, and would hold on to this test's store.
  void TearDown() override {
    manager.setTopLevelPresetEditViewController(nullptr);
    manager.setPresetStore(nullptr);
  }
  // Members are initialised in the order declared, so the application must stay above the manager,
  // whose first use creates widgets.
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
  // Draining gives a wrongly queued block the chance to run, so the empty record below means that
  // none was queued.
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
  // The second write comes from closing. It is awaited because closing clears the preset at once
  // but writes later.
  ASSERT_TRUE(CT5RunEventsUntil([&] { return store->writes.size() == 2; }));
}

TEST_F(CT5InterfaceManagerTest, AnchorRelayBetweenTabsAndPreview) {
  CT5EditPresetTopLevelViewController& shell = *manager.presetEditorSession().editor();
  const auto preset = Preset("Watermarked");
  CT5OpenPresetEditorForPreset(shell, preset);
  CT5EditPresetPreviewWindowController* preview = manager.previewWindowController();
  ASSERT_NE(preview, nullptr);
  manager.openPreviewWindowForPreset(preset);
  EXPECT_EQ(preview->presetToEdit(), preset);
  auto* watermarkImage = shell.watermarkViewController()->watermarkImageAnchorViewController();
  auto* watermarkText = shell.watermarkViewController()->watermarkTextAnchorViewController();
  auto* timecode = shell.timecodeViewController()->timecodeOverlayAnchorViewController();
  // Works out where an overlay should sit for an anchor index, from the picture area's size and
  // the overlay's own size, so no pixel positions are fixed in the test.
  auto placedAt = [&](QWidget* view, int64_t index) {
    return CT5PreviewOverlayFrame(preview->pictureArea()->size(), view->size(), CT5Preset::anchorTypeForIndex(index))
        .topLeft();
  };

  // No shell registered: nothing changes.
  preset->setWatermarkImageAnchorIndex(2);
  manager.overlayPositioningElementDidChange(preview);
  EXPECT_NE(watermarkImage->highlightedIndex(), 2u);

  manager.setTopLevelPresetEditViewController(&shell);
  // The same call as before now reaches the tabs: the image highlight moves to 2, while text and
  // timecode show the 8 and 6 given by Preset().
  manager.overlayPositioningElementDidChange(preview);
  EXPECT_EQ(watermarkImage->highlightedIndex(), 2u);
  EXPECT_EQ(watermarkText->highlightedIndex(), 8u);
  EXPECT_EQ(timecode->highlightedIndex(), 6u);

  preset->setWatermarkTextAnchorIndex(0);
  // The other direction: with a tab as sender, the preview's label moves to the preset's new
  // anchor, here from index 8 to 0.
  manager.overlayPositioningElementDidChange(shell.watermarkViewController());
  EXPECT_EQ(preview->labelPreviewWatermarkText()->pos(), placedAt(preview->labelPreviewWatermarkText(), 0));
  preset->setTimecodeOverlayAnchorIndex(2);
  manager.overlayPositioningElementDidChange(shell.timecodeViewController());
  EXPECT_EQ(preview->labelPreviewTimecodeOverlay()->pos(), placedAt(preview->labelPreviewTimecodeOverlay(), 2));

  // Any other sender is ignored.
  preset->setWatermarkImageAnchorIndex(4);
  int other = 0;
  // The address of a local matches no known sender, so the image highlight stays at 2 although the
  // preset now says 4.
  manager.overlayPositioningElementDidChange(&other);
  EXPECT_EQ(watermarkImage->highlightedIndex(), 2u);
  // The preview belongs to the shared manager and would stay on screen after this test.
  preview->hide();
}

// The editor's own buttons reach the manager: close leaves the editor and
// writes every preset.
TEST_F(CT5InterfaceManagerTest, EditorCloseButtonClosesThroughTheManager) {
  CT5EditPresetTopLevelViewController& shell = *manager.presetEditorSession().editor();
  const auto preset = Preset("Closing");
  manager.openEditInterfaceForPreset(preset);
  EXPECT_EQ(manager.loadedPreset(), preset);
  // The press travels through the closePresetEditView callback set when the manager was built. The
  // preset is therefore gone on return, and the write follows from the queue.
  shell.closeButtonPressed();
  EXPECT_FALSE(manager.presetIsBeingEdited());
  ASSERT_TRUE(CT5RunEventsUntil([&] { return store->writes.size() == 1; }));
}

TEST_F(CT5InterfaceManagerTest, QueueRepresentationChangeIsPostedAndTestStopsWatching) {
  int posts = 0;
  auto center = platform::NotificationCenter::defaultCenter();
  center->addObserver(
      this, [&](const platform::Notification&) { ++posts; }, kCT5QueueRepChangedNotification,
      manager.notificationObject());
  manager.selectedQueueRepresentationDidChange();
  // Removed before the test ends because the observer captures the local counter by reference. No
  // events are run before the count is checked, so the post must be delivered synchronously.
  center->removeObserver(this);
  EXPECT_EQ(posts, 1);

  manager.test();
  EXPECT_EQ(store->ceased, 1);

  // The capture has to exist before the call, or the message would be missed.
  platform::ScopedLogCapture logs;
  manager.windowWillClose();
  EXPECT_TRUE(logs.contains("Closing"));
}

}  // namespace
