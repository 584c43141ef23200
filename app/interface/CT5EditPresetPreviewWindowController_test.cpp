/*
 * Tests the preview window on three levels: the plain functions for its size and overlay
 * placement, a live window driven by posted preset changes, clicks and popover picks, and a pixel
 * comparison with the conversion's own drawing. The live tests share a fixture whose services
 * write to a log, so a test can see which sender was relayed. A test that expects the window to
 * follow a preset sets the value first and posts the change afterwards. The drawing tests reduce
 * the preview's picture and the converted frames to the same colour counts, so one set of
 * thresholds can judge both.
 */
#include "app/interface/CT5EditPresetPreviewWindowController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstring>

#include "app/interface/CT5EditPresetSession.h"
#include "app/interface/CT5EditPresetTopLevelViewController.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/four_char_code.h"
#include "platform/media/pixel_buffer.h"
#include "testing/CT5EditPresetTestSupport.h"
#include "testing/seams/log_capture.h"
#include "app/interface/CT5EditPresetTimecodeViewController.h"
#include "app/interface/CT5EditPresetWatermarkViewController.h"

namespace {

// With type 0 the factor divides 1920 x 1080: 3 gives 640 x 360 and 2 gives 960 x 540, while 0 and
// INT64_MAX leave the full size. With type 1 the expressed width and height are taken, but only as
// a pair: 1280 x 720 is kept, and a zero in either one falls back to 1920 x 1080.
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
    // The pair stands in its own parentheses because the macro would otherwise split it into
    // several arguments at its commas.
    EXPECT_EQ(CT5PreviewDimensionsForPreset(*preset), (std::pair<uint64_t, uint64_t>{c.previewWidth, c.previewHeight}))
        << c.type << " " << c.factor << " " << c.width;
  }
}

TEST(PreviewWindow, EachAnchorCellPlacesTheOverlayWithTheSharedRule) {
  const QSize area(640, 360), overlay(100, 40);
  // Cells run row by row from the top left, with a margin of 10. For a 100 x 40 overlay the right
  // column starts at 640 - 100 - 10 = 530 and the bottom row at 360 - 40 - 10 = 310; the centre is
  // (640 - 100) / 2 = 270 across and (360 - 40) / 2 = 160 down.
  const QPoint expected[] = {{10, 10},   {270, 10}, {530, 10},  {10, 160}, {270, 160},
                             {530, 160}, {10, 310}, {270, 310}, {530, 310}};
  for (uint64_t cell = 0; cell < 9; ++cell) {
    const QRect frame = CT5PreviewOverlayFrame(area, overlay, CT5Preset::anchorTypeForIndex(cell));
    EXPECT_EQ(frame.topLeft(), expected[cell]) << cell;
    EXPECT_EQ(frame.size(), overlay);
  }
  // An index beyond the nine cells lands in the centre, the same place as cell 4.
  EXPECT_EQ(CT5PreviewOverlayFrame(area, overlay, CT5Preset::anchorTypeForIndex(12)).topLeft(), expected[4]);
}

// A preview window on a preset with the watermark text and the timecode both switched on. The
// members are destroyed in reverse order, so the window goes before the fixture lets go of the log
// that its services write to.
class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, as Qt allows no widget before the application object exists.
    CT5TestApplication();
    log_ = std::make_shared<CT5EditorServiceLog>();
    preview_ = std::make_unique<CT5EditPresetPreviewWindowController>(CT5MakeLoggingEditorServices(log_));
    preset_ = CT5MakeEditedPreset();
    preset_->setOverlayWatermarkText(true);
    preset_->setOverlayATimecodeSequence(true);
    // Outside the grid on purpose, so that the timecode starts in the centre through the fallback.
    preset_->setTimecodeOverlayAnchorIndex(12);
    preview_->setPresetToEdit(preset_);
    // Lets any work queued while the preset was set finish before a test looks at the views.
    CT5DrainEvents();
  }
  // The position a view should have in a cell, worked out from its current size. Call it after a
  // change of text or font size, since a view that has grown has another right, bottom or centre
  // position.
  QPoint placed(QWidget* view, uint64_t cell) const {
    return CT5PreviewOverlayFrame(preview_->pictureArea()->size(), view->size(), CT5Preset::anchorTypeForIndex(cell))
        .topLeft();
  }

  std::shared_ptr<CT5EditorServiceLog> log_;
  std::unique_ptr<CT5EditPresetPreviewWindowController> preview_;
  std::shared_ptr<CT5Preset> preset_;
};

TEST_F(Preview, OverlaysSitOnThePresetsCells) {
  // The preset stands for a frame 1920 wide, while the picture area shows it at 640 x 360, a third
  // of that size.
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
  // Cell and size change together but only the size is posted, so the handling of a new size must
  // also place the label again from the preset's current cell.
  preset_->setTimecodeOverlayAnchorIndex(6);
  preset_->setTimecodeOverlayTextSize(90);
  CT5PostPresetValueDidChange(preset_, "timecodeOverlayTextSize");
  EXPECT_EQ(timecode->pos(), placed(timecode, 6));
  // A change posted for a different preset object must leave the text alone, even though the key
  // is one the window reacts to.
  CT5PostPresetValueDidChange(CT5MakeEditedPreset(), "customOverlayText");
  EXPECT_EQ(text->text(), "Dailies") << "other presets are not followed";
}

// The label's look is read from its properties, which need no painting. Red 1 with green and blue
// 0 has to arrive as QColor(255, 0, 0), and the watermark text must not pick up the box.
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
  // No change is posted here, so the double click itself has to notice that the text is now a
  // custom one.
  preset_->setUseCustomOverlayText(true);
  // A double click away from the text leaves it read-only, custom text or not.
  preview_->mouseDownAt(QPoint(0, 0), 2);
  EXPECT_TRUE(text->isReadOnly());
  // The capture begins after the clicks that are ignored, so the first line it holds comes from
  // the accepted one.
  platform::ScopedLogCapture log;
  preview_->mouseDownAt(inside, 2);
  EXPECT_FALSE(text->isReadOnly());
  EXPECT_TRUE(preview_->textBeingEdited());
  // The typed text has to replace the old one; without the selection the new letters would be
  // added to it and the stored text would not be just the typed words.
  text->selectAll();
  QTest::keyClicks(text, "On Set");
  // A copy taken before editing ends, so the counts cover the six keys of "On Set", space
  // included, and nothing logged later.
  const std::vector<std::string> typed = log.lines();
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(typed.front(), "editing");
  EXPECT_EQ(std::count(typed.begin(), typed.end(), "Did change"), 6) << "once a key";
  EXPECT_EQ(std::count(typed.begin(), typed.end(), "changearoo"), 6);
  preview_->controlTextDidEndEditing();
  EXPECT_EQ(log.lines().back(), "ended");
  EXPECT_EQ(preset_->customOverlayText(), "On Set");
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_FALSE(preview_->textBeingEdited());
}

TEST_F(Preview, APickInTheTextPopoverMovesTheTextOnly) {
  const uint64_t image = preset_->watermarkImageAnchorIndex(), timecode = preset_->timecodeOverlayAnchorIndex();
  // A pick reported straight to the window while no view is being repositioned: there is nothing
  // to write it to, but the relay call still goes out.
  preview_->buttonSelectedAtIndex(1, preview_->overlayAnchorController());
  EXPECT_EQ(preset_->watermarkImageAnchorIndex(), image) << "no popover yet: nothing written";
  EXPECT_EQ(log_->relayed.size(), 1u) << "the relay is still told";
  preview_->showAlignmentOptions(preview_->watermarkTextMenu()->actions().front());
  EXPECT_EQ(preview_->viewBeingRepositioned(), preview_->labelPreviewWatermarkText());
  EXPECT_EQ(preview_->overlayAnchorController()->highlightedIndex(), preset_->watermarkTextAnchorIndex());
  // Clicks the grid's own button, so the pick travels from the grid through the window to the
  // preset, as a user's would. The image and timecode cells are compared with their values from
  // the start of the test to show that only the text moved.
  preview_->overlayAnchorController()->anchorButtonList()[2]->click();
  EXPECT_EQ(preset_->watermarkTextAnchorIndex(), 2u);
  EXPECT_EQ(preset_->watermarkImageAnchorIndex(), image);
  EXPECT_EQ(preset_->timecodeOverlayAnchorIndex(), timecode);
  EXPECT_EQ(preview_->labelPreviewWatermarkText()->pos(), placed(preview_->labelPreviewWatermarkText(), 2));
  // The sender is compared as a bare address, which is also how the session's relay tells the
  // preview from the tabs.
  EXPECT_EQ(log_->relayed.back(), static_cast<const void*>(preview_.get()));
  // A single click in the picture closes the popover.
  preview_->mouseDownAt(QPoint(1, 1), 1);
  EXPECT_FALSE(preview_->popoverAlignmentSelection()->isVisible());
}

// Follows a pick in both directions through a real session: from the timecode tab's grid to the
// preview's label, then from the preview's popover to the watermark tab's grid. The relay
// highlights the timecode cell again on the way back, so that cell has to come out as 0, the value
// picked first.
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

// --- the preview and the output draw the burnt-in timecode alike ---

struct Drawn {
  // Counts over the examined area, where all is the total that the tests take shares of. A pixel
  // blended at the edge of a digit may match none of the three colours, so they need not add up to
  // all.
  int64_t text = 0, box = 0, picture = 0, all = 0;
};

// Each channel may be off by 40, which lets slightly blended pixels count. Yellow (255, 255, 0)
// accepts red from 215 up and blue up to 40, so it cannot be mistaken for blue (0, 0, 255).
bool Close(QRgb pixel, QColor colour) {
  return std::abs(qRed(pixel) - colour.red()) <= 40 && std::abs(qGreen(pixel) - colour.green()) <= 40 &&
         std::abs(qBlue(pixel) - colour.blue()) <= 40;
}

// The bounds are inclusive, as QRect's bottom() and right() name the last row and column. An empty
// rectangle has them before its top and left, so the loops do not run and all stays 0, which the
// tests reject. The area must lie inside the image.
Drawn Count(const QImage& image, const QRect& area, QColor text, QColor box, QColor picture) {
  Drawn drawn;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      drawn.text += Close(pixel, text);
      drawn.box += Close(pixel, box);
      drawn.picture += Close(pixel, picture);
      ++drawn.all;
    }
  }
  return drawn;
}

// The timecode as the preview shows it: the label's part of the picture area.
Drawn PreviewTimecode(CT5EditPresetPreviewWindowController& preview, QColor text, QColor box, QColor picture) {
  // The label's geometry is used directly as a rectangle in the grabbed picture, which holds while
  // the picture has one pixel per widget unit.
  const QImage image = preview.pictureArea()->grab().toImage();
  return Count(image, preview.labelPreviewTimecodeOverlay()->geometry(), text, box, picture);
}

// The overlay set the conversion draws from the options the preset gives a
// 640 x 360 source at 25 fps, fitted to pictures of that size and format.
std::shared_ptr<AVCVideoOverlayOptions> FittedOverlays(const std::shared_ptr<CT5Preset>& preset, uint32_t format) {
  auto metadata = std::make_shared<platform::Dictionary>(platform::Dictionary{
      {kHDFMediaMetadataDimensions, platform::Value(platform::BoxedValue::valueWithSize({640, 360}))},
      {kHDFMediaMetadataFrameRate, platform::Value(AVMFrameRate::videoFrameRateFromFloatingPointRate(25))}});
  // The options are made from a copy of the preset, so the preset that the editor and the preview
  // share is not handed over.
  const auto options = CT5Preset::conversionOptionsForPreset(
      preset->copy(), {HDFMediaFileDetail::mediaFileDetailForFileAtPath("/media/A001.mov", {}, {}, metadata)});
  // Any missing link in the chain gives null. The callers then return empty counts, and the test
  // stops at its check that all is above 0. The set is copied so that fitting it does not touch
  // the one held by the options.
  auto overlays = options && options->videoConversionOptions() && options->videoConversionOptions()->overlayOptions()
                      ? options->videoConversionOptions()->overlayOptions()->copy()
                      : nullptr;
  if (overlays) overlays->configureOverlayOptionsBasedOnPixelBufferWithFormat(format, {640, 360}, {640, 360});
  return overlays;
}

// The timecode as the conversion draws it from the task the preset gives,
// into 32-bit ARGB pictures of the preview's picture colour: the part of the
// picture that changed.
Drawn OutputTimecode(const std::shared_ptr<CT5Preset>& preset, QColor text, QColor box, QColor picture) {
  constexpr uint32_t kARGB = 32;
  const auto overlays = FittedOverlays(preset, kARGB);
  if (!overlays) return {};
  auto frame = platform::PixelBuffer::create(640, 360, kARGB);
  frame->lockBaseAddress(0);
  for (size_t y = 0; y < 360; ++y) {
    // Rows are found through bytesPerRow, since a row may be longer than the 640 x 4 = 2560 bytes
    // it uses.
    auto* row = static_cast<uint8_t*>(frame->baseAddress()) + y * frame->bytesPerRow();
    for (size_t x = 0; x < 640; ++x) {
      const uint8_t argb[4] = {255, uint8_t(picture.red()), uint8_t(picture.green()), uint8_t(picture.blue())};
      std::memcpy(row + 4 * x, argb, 4);
    }
  }
  // The lock for filling ends before the blend; the pixels are locked again, read-only, to be
  // examined.
  frame->unlockBaseAddress(0);
  overlays->blendAllOverlaysIntoPixelBuffer(frame, kARGB);
  QImage image(640, 360, QImage::Format_RGB32);
  frame->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  // Grows to the bounding box of the changed pixels. Untouched pixels between the digits lie
  // inside it too, and they are what the test counts as picture when there is no box.
  QRect changed;
  for (int y = 0; y < 360; ++y) {
    const auto* row = static_cast<const uint8_t*>(frame->baseAddress()) + size_t(y) * frame->bytesPerRow();
    for (int x = 0; x < 640; ++x) {
      const QRgb pixel = qRgb(row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]);
      image.setPixel(x, y, pixel);
      // Close alone would pass over changes of up to 40 in a channel; the exact comparison of red
      // also takes in fainter ones.
      if (!Close(pixel, picture) || (row[4 * x + 1] != picture.red())) changed |= QRect(x, y, 1, 1);
    }
  }
  frame->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return Count(image, changed, text, box, picture);
}

// The same in '2vuy' pictures (Cb Y0 Cr Y1) of a mid grey, the format the
// list road draws into for most sources: yellow digits are bright with
// little blue, a blue box has much blue, the grey keeps its neutral chroma.
Drawn OutputTimecodeInTwoVuy(const std::shared_ptr<CT5Preset>& preset) {
  const uint32_t k2vuy = platform::FourCharCode("2vuy");
  const auto overlays = FittedOverlays(preset, k2vuy);
  if (!overlays) return {};
  auto frame = platform::PixelBuffer::create(640, 360, k2vuy);
  frame->lockBaseAddress(0);
  for (size_t y = 0; y < 360; ++y) {
    auto* row = static_cast<uint8_t*>(frame->baseAddress()) + y * frame->bytesPerRow();
    for (size_t x = 0; x < 640; ++x) {
      // Two bytes a pixel: the even ones hold chroma, where 128 is neutral, and the odd ones luma.
      row[2 * x] = 128;      // Cb or Cr
      row[2 * x + 1] = 100;  // Y
    }
  }
  frame->unlockBaseAddress(0);
  overlays->blendAllOverlaysIntoPixelBuffer(frame, k2vuy);
  Drawn drawn;
  frame->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  for (size_t y = 0; y < 360; ++y) {
    const auto* row = static_cast<const uint8_t*>(frame->baseAddress()) + y * frame->bytesPerRow();
    // Four bytes describe two pixels that share one Cb and one Cr, so the 640 pixels of a row are
    // read as 320 pairs.
    for (size_t pair = 0; pair < 320; ++pair) {
      const int cb = row[4 * pair], y0 = row[4 * pair + 1], cr = row[4 * pair + 2], y1 = row[4 * pair + 3];
      // A difference of up to 6 still counts as the untouched grey, which leaves room for
      // rounding.
      const bool grey =
          std::abs(cb - 128) <= 6 && std::abs(cr - 128) <= 6 && std::abs(y0 - 100) <= 6 && std::abs(y1 - 100) <= 6;
      if (grey) continue;  // outside the overlay or between its digits
      // Counts changed pairs, not the pixels of a bounding box as the ARGB road does, so shares of
      // all mean something different here and picture stays 0.
      ++drawn.all;
      // Yellow has a very low Cb and a high luma, blue a very high Cb, so the two limits cannot
      // both hold for one pair.
      drawn.text += cb < 80 && y0 > 150;
      drawn.box += cb > 200;
    }
  }
  frame->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return drawn;
}

TEST(PreviewAndOutput, DrawTheBurntInTimecodeInTheSameColoursWithABoxOnlyWhenChosen) {
  CT5TestApplication();
  CT5Preset::registerArchiveClasses();
  CT5EditPresetSession session;
  auto preset = CT5MakeEditedPreset();
  session.openEditInterfaceForPreset(preset);
  session.openPreviewWindowForPreset(preset);
  CT5DrainEvents();
  CT5EditPresetPreviewWindowController* preview = session.preview();
  auto* tab = session.editor()->timecodeViewController();
  EXPECT_FALSE(preview->labelPreviewTimecodeOverlay()->isVisible()) << "no timecode burnt in yet";
  QCheckBox* burn = nullptr;
  QCheckBox* box = nullptr;
  // The switches are found by their titles, so a title changed in the timecode tab has to be
  // changed here as well.
  for (auto* check : tab->findChildren<QCheckBox*>()) {
    if (check->text() == "Burn in a timecode") burn = check;
    if (check->text() == "Draw a box behind the timecode") box = check;
  }
  ASSERT_TRUE(burn && box);
  burn->click();
  CT5DrainEvents();
  EXPECT_TRUE(preview->labelPreviewTimecodeOverlay()->isVisible()) << "shown once ticked";
  const QColor yellow(255, 255, 0), blue(0, 0, 255);
  // The converted frame is filled with the preview's own background, so both pictures are judged
  // against the same colour.
  const QColor picture = preview->pictureArea()->palette().color(QPalette::Window);
  tab->timecodeOverlayTextColorChanged(yellow);
  // Sets the box's colour only; the box stays off until its switch is clicked at the end of the
  // first pass.
  tab->toggleIncludeTimecodeOverlayBoxColor(blue);
  CT5DrainEvents();
  // The order matters: the preset starts without a box, and the click at the end of each pass
  // flips the switch for the next one.
  for (const bool withBox : {false, true}) {
    SCOPED_TRACE(withBox ? "with a box" : "without a box");
    const Drawn shown = PreviewTimecode(*preview, yellow, blue, picture);
    const Drawn written = OutputTimecode(preset, yellow, blue, picture);
    for (const Drawn& drawn : {shown, written}) {
      ASSERT_GT(drawn.all, 0);
      EXPECT_GT(drawn.text, 0) << "digits in the text colour";
      if (withBox) {
        // A share, as the two pictures may differ in size: of 3000 pixels more than 1000 must be
        // in the box's colour.
        EXPECT_GT(drawn.box, drawn.all / 3) << "the box in its colour";
      } else {
        EXPECT_EQ(drawn.box, 0) << "no box";
        EXPECT_GT(drawn.picture, drawn.all / 4) << "the picture between the digits";
      }
    }
    // In YUV pictures only the digits change the picture without a box (no
    // black rectangle); with one, the box's blue covers it.
    const Drawn yuv = OutputTimecodeInTwoVuy(preset);
    ASSERT_GT(yuv.all, 0);
    EXPECT_GT(yuv.text, 0);
    if (withBox) {
      EXPECT_GT(yuv.box, yuv.all / 3);
    } else {
      EXPECT_EQ(yuv.box, 0);
      EXPECT_GT(yuv.text, yuv.all / 2) << "no box: the changed pixels are the digits";
    }
    box->click();
    CT5DrainEvents();
  }
}

}  // namespace
