/*
 * Drives the tab with a two-entry library held by the fixture and checks what ends up in the
 * edited preset. The tab reads the library through a callback, so a test changes library_ and
 * synchronises to imitate an edited library. Both routes for removed files are covered, the posted
 * notification and the direct call.
 */
#include "app/interface/CT5EditPresetColorCorrectionViewController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>

#include "testing/CT5EditPresetTestSupport.h"
#include "platform/foundation/notification_center.h"

namespace {

class ColorCorrectionTab : public ::testing::Test {
 protected:
  void SetUp() override {
    CT5TestApplication();
    library_ = {{"/luts/Warm.cube", "Warm", 1}, {"/luts/Cool.cube", "Cool", 2}};
    tab_ = std::make_unique<CT5EditPresetColorCorrectionViewController>(nullptr, [this] { return library_; });
    preset_ = CT5MakeEditedPreset();
    tab_->setPresetToEdit(preset_);
  }

  // Declared before tab_ and therefore destroyed after it, since the tab's source callback reads
  // this member.
  std::vector<CT5ColorLUTRecord> library_;
  std::unique_ptr<CT5EditPresetColorCorrectionViewController> tab_;
  std::shared_ptr<CT5Preset> preset_;
};

TEST_F(ColorCorrectionTab, TurningTheLUTOnStoresTheChosenEntry) {
  tab_->viewBeingLoadedIntoSuperView();
  ASSERT_EQ(tab_->popupLuts()->count(), 2);
  tab_->popupLuts()->setCurrentIndex(1);
  // Row 1 must survive the click: the tab reads it before the reload puts the popup back on row 0.
  tab_->useColorLUTSwitch()->click();
  EXPECT_TRUE(preset_->useColorLUTFile());
  EXPECT_EQ(preset_->colorLUTPath(), std::optional<std::string>("/luts/Cool.cube"));
  tab_->popupLuts()->setCurrentIndex(0);
  // Called by hand because setCurrentIndex() does not emit activated.
  tab_->selectedLUTDidChange();
  EXPECT_EQ(preset_->colorLUTPath(), std::optional<std::string>("/luts/Warm.cube"));
  // With two entries the valid indexes are 0 and 1, so 5 must leave the stored path alone.
  tab_->selectColorLUTAtIndex(5);
  EXPECT_EQ(preset_->colorLUTPath(), std::optional<std::string>("/luts/Warm.cube"));
}

TEST_F(ColorCorrectionTab, ThePresetFollowsTheLibrary) {
  preset_->setUseColorLUTFile(true);
  preset_->setColorLUTPath(std::string("/LUTS/cool.CUBE"));
  tab_->viewBeingLoadedIntoSuperView();
  EXPECT_EQ(tab_->popupLuts()->currentIndex(), 1) << "letter case does not count";
  EXPECT_EQ(preset_->colorLUTPath(), std::optional<std::string>("/LUTS/cool.CUBE"));

  // A path that left the library goes first, the switch on the next pass.
  library_.pop_back();
  tab_->syncrhonizeLUTInterface();
  EXPECT_EQ(preset_->colorLUTPath(), std::nullopt);
  EXPECT_TRUE(preset_->useColorLUTFile());
  tab_->syncrhonizeLUTInterface();
  EXPECT_FALSE(preset_->useColorLUTFile());

  library_.clear();
  preset_->setUseColorLUTFile(true);
  preset_->setColorLUTPath(std::string("/luts/Warm.cube"));
  // An empty library clears switch and path in a single pass, unlike the two passes needed above.
  tab_->syncrhonizeLUTInterface();
  EXPECT_FALSE(preset_->useColorLUTFile());
  EXPECT_EQ(preset_->colorLUTPath(), std::nullopt);
}

TEST_F(ColorCorrectionTab, RemovedLibraryFilesClearOnlyTheEditedPresetsOwnLUT) {
  preset_->setUseColorLUTFile(true);
  preset_->setColorLUTPath(std::string("/luts/Warm.cube"));
  auto removed = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"/luts/Cool.cube"});
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5LutFilesRemovedNotification, removed);
  // The tab queues its handling of the notification, so the events must run before the preset is
  // checked; otherwise the expectations would hold without the handler having run.
  CT5DrainEvents();
  EXPECT_EQ(preset_->colorLUTPath(), std::optional<std::string>("/luts/Warm.cube"));
  EXPECT_TRUE(preset_->useColorLUTFile());
  // The direct call works at once and needs no draining; the path differs from the stored one in
  // letter case only.
  tab_->lutFilePathsWereRemoved({"/LUTS/WARM.cube"});
  EXPECT_EQ(preset_->colorLUTPath(), std::nullopt);
  EXPECT_FALSE(preset_->useColorLUTFile());
}

TEST(ColorCorrectionTransformer, NamesTheTableKind) {
  EXPECT_EQ(CT5ColorCorrectionDimensionsToDisplayValueTransformer(1), "3D LUT");
  EXPECT_EQ(CT5ColorCorrectionDimensionsToDisplayValueTransformer(2), "1D LUT");
  EXPECT_EQ(CT5ColorCorrectionDimensionsToDisplayValueTransformer(0), "1D LUT");
  EXPECT_EQ(CT5ColorCorrectionDimensionsToDisplayValueTransformer(std::nullopt), "");
}

}  // namespace
