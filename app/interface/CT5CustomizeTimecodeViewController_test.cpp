/*
 * Checks the timecode rules first through the free functions and then through a real widget. The
 * function tests cover wrapping, digit filtering and the round trip from menu position to settings
 * and back. The widget test runs as one sequence on a single settings object, so its later
 * expectations rest on what earlier steps stored. User input is imitated by setting a field's text
 * and emitting the matching signal by hand.
 */
#include "app/interface/CT5CustomizeTimecodeViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "media/time_imaging/time/AVMTimeCode.h"

namespace {

// Widgets need a QApplication to exist first. It keeps references to argc and argv, hence the
// statics, and the object is not deleted at exit.
QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "Vardelune";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

TEST(CustomizeTimecode, NormalisingWrapsEachFieldAndShowsTwoDigits) {
  // 60 seconds stay 60 because the upper limit is itself allowed, while 61 minutes wrap to 0.
  EXPECT_EQ(CT5NormalizeCustomTimecode(100, 61, 60, 7), (std::array<int64_t, 4>{0, 0, 60, 7}));
  EXPECT_EQ(CT5NormalizeCustomTimecode(-1, -1, -5, 99), (std::array<int64_t, 4>{99, 60, 60, 99}));
  EXPECT_EQ(CT5NormalizeCustomTimecode(99, 60, 0, 100), (std::array<int64_t, 4>{99, 60, 0, 0}));
  EXPECT_EQ(CT5TimecodeFieldText(7), "07");
  EXPECT_EQ(CT5TimecodeFieldText(0), "00");
  EXPECT_EQ(CT5TimecodeFieldText(10), "10");
  EXPECT_EQ(CT5DigitsOnly("2a5"), "25");
  // The decimal point is dropped like a letter, so 29.97 turns into 2997 and not 29.
  EXPECT_EQ(CT5DigitsOnly("29.97"), "2997");
  EXPECT_EQ(CT5DigitsOnly("-3"), "3");
}

TEST(CustomizeTimecode, EveryRateEntryWritesARateThatReloadsAtItsPosition) {
  // Expected settings after choosing one menu position; blank, source-based and custom positions
  // are tested apart from this table.
  struct Case {
    int64_t position;
    int64_t outputType;
    AVMFramesPerSeconds fps;
    bool dropFrame;
  } cases[] = {
      {3, 32, {24000, 1000, 1001}, true}, {4, 32, {24000, 1000, 1000}, false},  {5, 32, {25000, 1000, 1000}, false},
      {6, 32, {30000, 1000, 1001}, true}, {7, 32, {30000, 1000, 1000}, false},  {8, 32, {50000, 1000, 1000}, false},
      {9, 32, {60000, 1000, 1001}, true}, {10, 32, {60000, 1000, 1000}, false},
  };
  for (const auto& c : cases) {
    auto settings = CT5PresetTimecodeInterface::timecodeInterface();
    // Starts from the opposite flag, so the later check fails unless the call really writes it.
    settings->setForceDropFrame(!c.dropFrame);
    const auto result = CT5ApplyTimecodeFrameRatePosition(settings.get(), c.position);
    EXPECT_FALSE(result.showCustomFrameRateGUIItems);
    EXPECT_EQ(settings->frameRateOutputType(), c.outputType) << c.position;
    EXPECT_EQ(settings->customFPS(), c.fps) << c.position;
    EXPECT_EQ(settings->forceDropFrame(), c.dropFrame) << c.position;
    EXPECT_EQ(CT5TimecodeFrameRatePositionForSettings(*settings), c.position);
  }
  // Types 1 and 4 and the two keyless positions.
  auto settings = CT5PresetTimecodeInterface::timecodeInterface();
  // 48 frames per second has no menu entry, which shows below whether a choice kept the stored
  // rate.
  settings->setCustomFPS({48000, 1000, 1000});
  CT5ApplyTimecodeFrameRatePosition(settings.get(), 1);
  EXPECT_EQ(settings->frameRateOutputType(), 4);
  EXPECT_EQ(CT5TimecodeFrameRatePositionForSettings(*settings), 1);
  // Position 11 has no key: the type moves from 4 to 32 and the 48 stays.
  CT5ApplyTimecodeFrameRatePosition(settings.get(), 11);
  EXPECT_EQ(settings->frameRateOutputType(), 32);
  EXPECT_EQ(settings->customFPS(), (AVMFramesPerSeconds{48000, 1000, 1000}));
  // A rate no entry writes reloads at position 0.
  EXPECT_EQ(CT5TimecodeFrameRatePositionForSettings(*settings), 0);
  const auto custom = CT5ApplyTimecodeFrameRatePosition(settings.get(), 12);
  // The type was 32 before, so the shared position 12 resolves to 8, not 16.
  EXPECT_EQ(settings->frameRateOutputType(), 8);
  EXPECT_TRUE(custom.showCustomFrameRateGUIItems);
  EXPECT_EQ(custom.customTimecodeFPSText, "48");
  EXPECT_EQ(CT5TimecodeFrameRatePositionForSettings(*settings), 12);
  // 99 is neither an output type key nor 32, so the lookup falls through to 0.
  settings->setFrameRateOutputType(99);
  EXPECT_EQ(CT5TimecodeFrameRatePositionForSettings(*settings), 0);
}

TEST(CustomizeTimecode, LoadingSettingsShowsThemAndEditsLandInThem) {
  TestApplication();
  CT5CustomizeTimecodeViewController view;
  EXPECT_FALSE(view.customTimecodeBoxShown());
  EXPECT_EQ(view.customTimecodeFPSText(), "30");

  auto settings = CT5PresetTimecodeInterface::timecodeInterface();
  // Source 3 is the one that makes the custom timecode box appear.
  settings->setTcValueSource(3);
  settings->setBcdTimecode(AVMTimeCode::bcdTimecodeFromHours(1, 2, 3, 7));
  settings->setFrameRateOutputType(32);
  settings->setCustomFPS({47000, 1000, 1000});  // no entry writes it
  view.setTimecodeInterface(settings);
  EXPECT_TRUE(view.customTimecodeBoxShown());
  EXPECT_EQ(view.selectedTimecodeIndex(), 3);
  EXPECT_EQ(view.field(0)->text().toStdString(), "01");
  EXPECT_EQ(view.field(3)->text().toStdString(), "07");
  EXPECT_EQ(view.selectedTCFrameRateTypeIndex(), 0);
  // Loading found no entry for 47 and applied position 0, replacing the type 32 set above.
  EXPECT_EQ(settings->frameRateOutputType(), 1);  // position 0 applied

  view.selectedStartTimecodeOptionChanged(0);
  EXPECT_EQ(settings->tcValueSource(), 0);
  EXPECT_FALSE(view.customTimecodeBoxShown());

  view.selectedStartTimecodeFrameRateOptionChanged(6);
  EXPECT_EQ(settings->customFPS(), (AVMFramesPerSeconds{30000, 1000, 1001}));
  // Loading the same object again must find 6 from the stored rate, not from what the view
  // remembers.
  view.setTimecodeInterface(settings);
  EXPECT_EQ(view.selectedTCFrameRateTypeIndex(), 6);

  // Typing keeps digits; ending the frames-per-second edit writes n × 1000.
  view.field(3)->setText("2a5");
  // setText does not emit textEdited, so the signal is sent by hand to run the digit filter.
  emit view.field(3)->textEdited(view.field(3)->text());
  EXPECT_EQ(view.field(3)->text().toStdString(), "25");
  view.field(4)->setText("48");
  emit view.field(4)->editingFinished();
  EXPECT_EQ(settings->customFPS(), (AVMFramesPerSeconds{48000, 1000, 1000}));
  // Position 6 had turned the flag on, so this shows that ending the edit clears it.
  EXPECT_FALSE(settings->forceDropFrame());
  EXPECT_EQ(settings->frameRateOutputType(), 32);

  view.field(1)->setText("61");
  emit view.field(1)->editingFinished();
  // 61 is above the limit of 60 and wraps to 0, shown with two digits.
  EXPECT_EQ(view.field(1)->text().toStdString(), "00");
  view.resetCustomTimecodeValue();
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(view.field(i)->text().toStdString(), "00");
  EXPECT_EQ(settings->bcdTimecode(), AVMTimeCode::bcdTimecodeFromHours(0, 0, 0, 0));

  view.setAllowEditing(false);
  EXPECT_FALSE(view.field(4)->isEnabled());
}

}  // namespace
