#include "app/interface/CT5EditPresetPreviewWindowController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/interface/CT5EditPresetSession.h"
#include "testing/CT5EditPresetTestSupport.h"
#include "app/interface/CT5EditPresetTimecodeViewController.h"
#include "app/interface/CT5EditPresetWatermarkViewController.h"

namespace {

TEST(PreviewWindow, SizeFollowsThePresetsFrameSize) {
  struct Case {
    int64_t type, factor, width, height;
    uint64_t previewWidth, previewHeight;
  } cases[] = {
      {0, 3, 0, 0, 640, 360},           {0, 2, 0, 0, 960, 540},     {0, 0, 0, 0, 1920, 1080},
      {0, INT64_MAX, 0, 0, 1920, 1080}, {1, 0, 0, 720, 1920, 1080}, {1, 0, 1280, 720, 1280, 720},
      {1, 0, 1280, 0, 1920, 1080},
  };
  auto preset = CT5MakeEditedPreset();
  for (const auto& c : cases) {
    preset->setDimensionType(c.type);
    preset->setDimensionsScaleFactor(c.factor);
    preset->setExpressedDimensionsWidth(c.width);
    preset->setExpressedDimensionsHeight(c.height);
    EXPECT_EQ(CT5PreviewDimensionsForPreset(*preset), (std::pair<uint64_t, uint64_t>{c.previewWidth, c.previewHeight}))
        << c.type << " " << c.factor << " " << c.width;
  }
}

TEST(PreviewWindow, EachAnchorCellPlacesTheOverlayWithTheSharedRule) {
  const QSize area(640, 360), overlay(100, 40);
  const QPoint expected[] = {{10, 10},   {270, 10}, {530, 10},  {10, 160}, {270, 160},
                             {530, 160}, {10, 310}, {270, 310}, {530, 310}};
  for (uint64_t cell = 0; cell < 9; ++cell) {
    const QRect frame = CT5PreviewOverlayFrame(area, overlay, CT5Preset::anchorTypeForIndex(cell));
    EXPECT_EQ(frame.topLeft(), expected[cell]) << cell;
    EXPECT_EQ(frame.size(), overlay);
  }
  EXPECT_EQ(CT5PreviewOverlayFrame(area, overlay, CT5Preset::anchorTypeForIndex(12)).topLeft(), expected[4]);
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    CT5TestApplication();
    log_ = std::make_shared<CT5EditorServiceLog>();
    preview_ = std::make_unique<CT5EditPresetPreviewWindowController>(CT5MakeLoggingEditorServices(log_));
    preset_ = CT5MakeEditedPreset();
    preset_->setOverlayWatermarkText(true);
    preset_->setOverlayATimecodeSequence(true);
    preset_->setTimecodeOverlayAnchorIndex(12);
    preview_->setPresetToEdit(preset_);
    CT5DrainEvents();
  }
  QPoint placed(QWidget* view, uint64_t cell) const {
    return CT5PreviewOverlayFrame(preview_->pictureArea()->size(), view->size(), CT5Preset::anchorTypeForIndex(cell))
        .topLeft();
  }

  std::shared_ptr<CT5EditorServiceLog> log_;
  std::unique_ptr<CT5EditPresetPreviewWindowController> preview_;
  std::shared_ptr<CT5Preset> preset_;
};

TEST_F(Preview, OverlaysSitOnThePresetsCells) {
  EXPECT_EQ(preview_->previewWidth(), 1920u);
  EXPECT_EQ(preview_->pictureArea()->size(), QSize(640, 360));
  QLabel* timecode = preview_->labelPreviewTimecodeOverlay();
  EXPECT_EQ(timecode->pos(), placed(timecode, 4)) << "a cell above 8 is the centre";
  QLineEdit* text = preview_->labelPreviewWatermarkText();
  EXPECT_EQ(text->text(), "File Name");
  EXPECT_EQ(text->pos(), placed(text, preset_->watermarkTextAnchorIndex()));

  preset_->setUseCustomOverlayText(true);
  preset_->setCustomOverlayText("Dailies");
  CT5PostPresetValueDidChange(preset_, "customOverlayText");
  EXPECT_EQ(text->text(), "Dailies");
  preset_->setTimecodeOverlayAnchorIndex(6);
  preset_->setTimecodeOverlayTextSize(90);
  CT5PostPresetValueDidChange(preset_, "timecodeOverlayTextSize");
  EXPECT_EQ(timecode->pos(), placed(timecode, 6));
  CT5PostPresetValueDidChange(CT5MakeEditedPreset(), "customOverlayText");
  EXPECT_EQ(text->text(), "Dailies") << "other presets are not followed";
}

TEST_F(Preview, TheTimecodeBackgroundColoursOnlyTheTimecodeLabel) {
  preset_->setIncludeTimecodeOverlayBackgroundColor(true);
  preset_->setTimecodeOverlayBackgroundColor(platform::ArchivableColor::colorWithRed(1, 0, 0, 1));
  CT5PostPresetValueDidChange(preset_, "includeTimecodeOverlayBackgroundColor");
  EXPECT_TRUE(preview_->labelPreviewTimecodeOverlay()->property("drawsBackground").toBool());
  EXPECT_EQ(preview_->labelPreviewTimecodeOverlay()->property("backgroundColor").value<QColor>(), QColor(255, 0, 0));
  EXPECT_FALSE(preview_->labelPreviewWatermarkText()->property("drawsBackground").toBool());
}

TEST_F(Preview, DoubleClickEditsOnlyACustomText) {
  QLineEdit* text = preview_->labelPreviewWatermarkText();
  const QPoint inside = text->geometry().center();
  preview_->mouseDownAt(inside, 2);
  EXPECT_TRUE(text->isReadOnly()) << "the file name is not edited";
  preset_->setUseCustomOverlayText(true);
  preview_->mouseDownAt(QPoint(0, 0), 2);
  EXPECT_TRUE(text->isReadOnly());
  preview_->mouseDownAt(inside, 2);
  EXPECT_FALSE(text->isReadOnly());
  EXPECT_TRUE(preview_->textBeingEdited());
  text->setText("On Set");
  preview_->controlTextDidEndEditing();
  EXPECT_EQ(preset_->customOverlayText(), "On Set");
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_FALSE(preview_->textBeingEdited());
}

TEST_F(Preview, APickInTheTextPopoverMovesTheTextOnly) {
  const uint64_t image = preset_->watermarkImageAnchorIndex(), timecode = preset_->timecodeOverlayAnchorIndex();
  preview_->buttonSelectedAtIndex(1, preview_->overlayAnchorController());
  EXPECT_EQ(preset_->watermarkImageAnchorIndex(), image) << "no popover yet: nothing written";
  EXPECT_EQ(log_->relayed.size(), 1u) << "the relay is still told";
  preview_->showAlignmentOptions(preview_->watermarkTextMenu()->actions().front());
  EXPECT_EQ(preview_->viewBeingRepositioned(), preview_->labelPreviewWatermarkText());
  EXPECT_EQ(preview_->overlayAnchorController()->highlightedIndex(), preset_->watermarkTextAnchorIndex());
  preview_->overlayAnchorController()->anchorButtonList()[2]->click();
  EXPECT_EQ(preset_->watermarkTextAnchorIndex(), 2u);
  EXPECT_EQ(preset_->watermarkImageAnchorIndex(), image);
  EXPECT_EQ(preset_->timecodeOverlayAnchorIndex(), timecode);
  EXPECT_EQ(preview_->labelPreviewWatermarkText()->pos(), placed(preview_->labelPreviewWatermarkText(), 2));
  EXPECT_EQ(log_->relayed.back(), static_cast<const void*>(preview_.get()));
  preview_->mouseDownAt(QPoint(1, 1), 1);
  EXPECT_FALSE(preview_->popoverAlignmentSelection()->isVisible());
}

TEST(PresetEditorSession, TheRelayKeepsTabsAndPreviewInStep) {
  CT5TestApplication();
  CT5EditPresetSession session;
  auto preset = CT5MakeEditedPreset();
  preset->setOverlayATimecodeSequence(true);
  session.openEditInterfaceForPreset(preset);
  session.openPreviewWindowForPreset(preset);
  CT5DrainEvents();
  auto* timecodeTab = session.editor()->timecodeViewController();
  auto* preview = session.preview();
  timecodeTab->timecodeOverlayAnchorViewController()->anchorButtonList()[0]->click();
  QLabel* label = preview->labelPreviewTimecodeOverlay();
  EXPECT_EQ(label->pos(),
            CT5PreviewOverlayFrame(preview->pictureArea()->size(), label->size(), CT5Preset::anchorTypeForIndex(0))
                .topLeft());
  // A pick in the preview re-highlights the tabs' grids.
  preview->openAlignmentPopoverForViewNeedingAlignment(preview->previewWatermarkImageView());
  preview->overlayAnchorController()->anchorButtonList()[8]->click();
  EXPECT_EQ(preset->watermarkImageAnchorIndex(), 8u);
  EXPECT_EQ(session.editor()->watermarkViewController()->watermarkImageAnchorViewController()->highlightedIndex(), 8u);
  EXPECT_EQ(timecodeTab->timecodeOverlayAnchorViewController()->highlightedIndex(), 0u);
  preview->hide();
}

}  // namespace
