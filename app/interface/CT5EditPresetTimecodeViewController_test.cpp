/*
 * Drives the timecode tab as a user would, by clicking cells, ending edits and passing senders,
 * then compares the preset, the widgets and the logged service calls. Each test adjusts a fresh
 * preset first and calls open() afterwards, because opening is what carries the preset's values
 * into the controls. Posted events are drained there, so the checks see a settled tab. The last
 * test needs no widget and calls a free function directly.
 */
#include "app/interface/CT5EditPresetTimecodeViewController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QGroupBox>
#include <QLineEdit>
#include <cstdlib>

#include "app/interface/CT5CustomizeTimecodeViewController.h"
#include "testing/CT5EditPresetTestSupport.h"
#include "platform/foundation/notification_center.h"

namespace {

class TimecodeTab : public ::testing::Test {
 protected:
  // Qt needs an application object before any widget is built, so that call stays ahead of the
  // tab. The services are in place before a test hands over the preset.
  void SetUp() override {
    CT5TestApplication();
    log_ = std::make_shared<CT5EditorServiceLog>();
    tab_ = std::make_unique<CT5EditPresetTimecodeViewController>();
    tab_->setServices(CT5MakeLoggingEditorServices(log_));
    preset_ = CT5MakeEditedPreset();
    // The observer is registered under this fixture and its callback writes to a member, so
    // TearDown must remove it, or a later notification would reach a destroyed fixture.
    platform::NotificationCenter::defaultCenter()->addObserver(
        this, [this](const platform::Notification&) { ++textSizeNotes_; }, kCT5TextSizeUpdatedNotification);
  }
  void TearDown() override { platform::NotificationCenter::defaultCenter()->removeObserver(this); }
  // Changes to preset_ that a test wants shown on opening must be made before this call.
  void open() {
    tab_->setPresetToEdit(preset_);
    CT5DrainEvents();
  }
  // The buttons of a choice, found by their names as the layout gives them.
  std::vector<bool> choiceStates(bool drop) const {
    static const char* const dropNames[] = {"buttonDropFrameMatchesVideo", "buttonForceDropFrame",
                                            "buttonForceNonDropFrame"};
    static const char* const defaultNames[] = {"buttonDefaultTimecodeIsZero", "buttonDefaultTimecodeIsTOD",
                                               "buttonDefaultTimecodeIsCustom"};
    std::vector<bool> states;
    for (size_t i = 0; i < 3; ++i) {
      // Looking the button up by name and comparing it with the accessor pins both the object name
      // and its place in the array.
      auto* button = tab_->findChild<QAbstractButton*>(drop ? dropNames[i] : defaultNames[i]);
      EXPECT_EQ(button, drop ? tab_->dropFrameButton(i) : tab_->defaultTimecodeButton(i));
      // A button that was not found counts as unchecked, so the test goes on and reports the
      // mismatch instead of dereferencing null.
      states.push_back(button && button->isChecked());
    }
    return states;
  }

  std::shared_ptr<CT5EditorServiceLog> log_;
  std::unique_ptr<CT5EditPresetTimecodeViewController> tab_;
  std::shared_ptr<CT5Preset> preset_;
  int textSizeNotes_ = 0;
};

TEST_F(TimecodeTab, SettingAPresetAppliesItsChoicesAndPostsTheTextSizeOnce) {
  preset_->setCustomDropFrameIndex(2);
  // 7 matches none of the three buttons. It tests that opening neither replaces an unknown choice
  // with a default nor loses it.
  preset_->setDefaultTimecodeValueIndex(7);
  preset_->setTimecodeOverlayAnchorIndex(3);
  open();
  EXPECT_EQ(textSizeNotes_, 1);
  EXPECT_EQ(choiceStates(true), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(choiceStates(false), (std::vector<bool>{false, false, false})) << "a choice outside 0-2 lights none";
  EXPECT_EQ(preset_->defaultTimecodeValueIndex(), 7) << "written back unchanged";
  EXPECT_EQ(tab_->timecodeOverlayAnchorViewController()->highlightedIndex(), 3u);
  EXPECT_EQ(tab_->customizeTCViewController()->timecodeInterface(), preset_->tcInterface());
  EXPECT_EQ(tab_->textTimecodeFontSize()->text(), "50");

  tab_->defaultTimecodeIndexChanged(tab_->defaultTimecodeButton(1));
  EXPECT_EQ(preset_->defaultTimecodeValueIndex(), 1);
  EXPECT_EQ(choiceStates(false), (std::vector<bool>{false, true, false}));
  // This button is first in its own group. Had the handler looked only at that position, the
  // drop-frame choice would have gone from 2 to 0.
  tab_->timecodeDropFrameObjectChanged(tab_->defaultTimecodeButton(0));
  EXPECT_EQ(preset_->customDropFrameIndex(), 2) << "a sender of another group changes nothing";

  tab_->textTimecodeFontSize()->setText("64");
  // setText does not emit editingFinished, so the test emits it to stand for the user leaving the
  // field. That edit brings the notification count from 1 to 2.
  emit tab_->textTimecodeFontSize()->editingFinished();
  EXPECT_EQ(preset_->timecodeOverlayTextSize(), 64u);
  EXPECT_EQ(textSizeNotes_, 2);
}

// The size field shows the box colour behind its digits, which stay
// readable on any colour.
TEST_F(TimecodeTab, TheTextSizeStaysReadableOnTheBoxColour) {
  preset_->setIncludeTimecodeOverlayBackgroundColor(true);
  open();
  QLineEdit* size = tab_->textTimecodeFontSize();
  // Gives the field a known size to be drawn at, with room for its digits.
  size->resize(80, 24);
  const struct {
    QColor box;
    // The expected digit colour for each box: white on the two dark ones, black on the two light
    // ones.
    QColor digits;
  } cases[] = {{QColor(0, 0, 0), Qt::white},
               {QColor(20, 20, 140), Qt::white},
               {QColor(255, 255, 255), Qt::black},
               {QColor(255, 230, 0), Qt::black}};
  for (const auto& c : cases) {
    tab_->toggleIncludeTimecodeOverlayBoxColor(c.box);
    EXPECT_EQ(size->property("backgroundColor").value<QColor>(), c.box);
    // The picture of the field holds the digits in the readable colour.
    const QImage picture = size->grab().toImage();
    bool digitsDrawn = false;
    for (int y = 0; y < picture.height() && !digitsDrawn; ++y) {
      for (int x = 0; x < picture.width() && !digitsDrawn; ++x) {
        const QColor pixel = picture.pixelColor(x, y);
        // A pixel counts as a digit when each channel is within 40 of the expected colour, which
        // leaves room for smoothed edges, and when it differs from the box by more than 200 in
        // total. On the blue box, white differs by 235 + 235 + 115 = 585, so the background cannot
        // pass for a digit. The search ends at the first match.
        digitsDrawn = std::abs(pixel.red() - c.digits.red()) < 40 && std::abs(pixel.green() - c.digits.green()) < 40 &&
                      std::abs(pixel.blue() - c.digits.blue()) < 40 &&
                      std::abs(pixel.red() - c.box.red()) + std::abs(pixel.green() - c.box.green()) +
                              std::abs(pixel.blue() - c.box.blue()) >
                          200;
      }
    }
    EXPECT_TRUE(digitsDrawn) << c.box.name(QColor::HexArgb).toStdString();
  }
  // A faint box shows nearly the field's own base.
  EXPECT_EQ(CT5ReadableTextColorOn(QColor(0, 0, 0, 40), Qt::white), QColor(Qt::black));
  // An alpha of 40 out of 255 lets most of the base through. Black at that strength over white
  // leaves about 215 per channel, still light, so black digits are expected; over black it stays
  // black, so white ones are.
  EXPECT_EQ(CT5ReadableTextColorOn(QColor(0, 0, 0, 40), Qt::black), QColor(Qt::white));
}

TEST_F(TimecodeTab, CustomTimecodeFieldsNormaliseEachValue) {
  open();
  struct Case {
    std::array<int64_t, 4> typed;
    std::array<const char*, 4> shown;
  };
  // The first two rows go past the limits in both directions, including 61 and 60 on either side
  // of the highest minute. The last row is ordinary and must come back unchanged.
  const Case cases[] = {
      {{100, 61, -5, -1}, {"00", "00", "60", "99"}},
      {{-1, 60, 7, 100}, {"99", "60", "07", "00"}},
      {{23, 59, 59, 29}, {"23", "59", "59", "29"}},
  };
  const char* const names[] = {"textCustomTimecodeHours", "textCustomTimecodeMinutes", "textCustomTimecodeSeconds",
                               "textCustomTimecodeFrames"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(tab_->findChild<QLineEdit*>(names[i]), tab_->customTimecodeField(i));
  for (const auto& c : cases) {
    for (size_t i = 0; i < 4; ++i) tab_->customTimecodeField(i)->setText(QString::number(c.typed[i]));
    // Ending the edit in the hours field alone must rewrite all four fields, as the next loop
    // checks.
    tab_->controlTextDidEndEditing(tab_->customTimecodeField(0));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(tab_->customTimecodeField(i)->text().toStdString(), c.shown[i]) << i;
  }
  // Text that is not a number reads as zero and is shown with two digits.
  tab_->customTimecodeField(1)->setText("ab");
  tab_->controlTextDidEndEditing(tab_->customTimecodeField(1));
  EXPECT_EQ(tab_->customTimecodeField(1)->text(), "00");
  // Choice 2 is the custom one, yet the box with the four fields stays hidden.
  tab_->configureDefaultTimecodeIndex(2);
  EXPECT_TRUE(tab_->boxCustomTimecode()->isHidden()) << "the preset keeps no custom default timecode";
}

TEST_F(TimecodeTab, PickingACellMovesOnlyTheTimecodeOverlay) {
  open();
  // Both watermark anchors are noted first, since the same kind of grid could be wired to the
  // wrong anchor.
  const uint64_t image = preset_->watermarkImageAnchorIndex(), text = preset_->watermarkTextAnchorIndex();
  // A real click takes the whole path from the cell through the grid's delegate to the preset.
  tab_->timecodeOverlayAnchorViewController()->anchorButtonList()[2]->click();
  EXPECT_EQ(preset_->timecodeOverlayAnchorIndex(), 2u);
  EXPECT_EQ(preset_->watermarkImageAnchorIndex(), image);
  EXPECT_EQ(preset_->watermarkTextAnchorIndex(), text);
  // An ASSERT, because the next line reads element 0 and must not run on an empty log.
  ASSERT_EQ(log_->relayed.size(), 1u);
  // The tab has two base classes, and their addresses within one object can differ. Casting to the
  // preset tab base before void makes the comparison use that base's address.
  EXPECT_EQ(log_->relayed[0], static_cast<const void*>(static_cast<CT5EditPresetViewController*>(tab_.get())));
  // A grid the tab does not own. If the sender were not compared, the anchor would go from 2 to 5.
  CT5OverlayAnchorViewController stranger;
  tab_->buttonSelectedAtIndex(5, &stranger);
  EXPECT_EQ(preset_->timecodeOverlayAnchorIndex(), 2u);
}

TEST_F(TimecodeTab, BoxColourShowsBehindTheSizeField) {
  // The background flag is set before opening, so the field is already meant to draw a background
  // when the colour arrives.
  preset_->setIncludeTimecodeOverlayBackgroundColor(true);
  open();
  tab_->toggleIncludeTimecodeOverlayBoxColor(QColor(255, 0, 0));
  EXPECT_EQ(CT5QColorFromArchivableColor(preset_->timecodeOverlayBackgroundColor()), QColor(255, 0, 0));
  EXPECT_TRUE(tab_->textTimecodeFontSize()->property("drawsBackground").toBool());
  EXPECT_EQ(tab_->textTimecodeFontSize()->property("backgroundColor").value<QColor>(), QColor(255, 0, 0));
}

TEST(TimecodeTabTransformer, OnlyTheNumberSixteenIsUndefined) {
  EXPECT_FALSE(CT5PresetTimecodeFrameRateIsDefinedTransformer(platform::Value(int64_t(16))));
  EXPECT_TRUE(CT5PresetTimecodeFrameRateIsDefinedTransformer(platform::Value(int64_t(15))));
  EXPECT_TRUE(CT5PresetTimecodeFrameRateIsDefinedTransformer(platform::Value()));
  // The text "16" is not converted to a number, and an empty value is not taken for 16 either, so
  // both count as defined.
  EXPECT_TRUE(CT5PresetTimecodeFrameRateIsDefinedTransformer(platform::Value("16")));
}

}  // namespace
