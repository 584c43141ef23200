/*
 * Checks that the editor's controls write to the preset when their state changes through an
 * accessibility action or a program's toggle, and that showing another preset leaves the earlier
 * one alone. The first test runs one scenario over a table that pairs a switch's title with a
 * factory for its tab and a reader for its flag. The second covers the timecode tab's choices,
 * where one button of a group stays chosen. Both read the preset as well as the button, so a box
 * that merely looks right does not pass.
 */
#include "app/interface/CT5EditPresetViewController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QRadioButton>
#include <functional>

#include "app/interface/CT5EditPresetColorCorrectionViewController.h"
#include "app/interface/CT5EditPresetGeneralViewController.h"
#include "app/interface/CT5EditPresetTimecodeViewController.h"
#include "app/interface/CT5EditPresetVideoViewController.h"
#include "app/interface/CT5EditPresetWatermarkViewController.h"
#include "testing/CT5EditPresetTestSupport.h"

namespace {

// The title finds the button and labels failures, so it must equal the displayed text exactly.
struct EditorSwitch {
  const char* title;
  std::function<std::unique_ptr<CT5EditPresetViewController>()> makeTab;
  std::function<bool(const CT5Preset&)> flag;
};

// For tabs that need no constructor arguments. The log is not kept, as these tests never read it.
template <typename Tab>
std::unique_ptr<CT5EditPresetViewController> Make() {
  auto tab = std::make_unique<Tab>();
  tab->setServices(CT5MakeLoggingEditorServices(std::make_shared<CT5EditorServiceLog>()));
  return tab;
}

// This tab takes a source of look-up tables; one fixed record keeps the test independent of files
// on disk. Unlike Make, no services are set.
std::unique_ptr<CT5EditPresetViewController> MakeColorTab() {
  return std::make_unique<CT5EditPresetColorCorrectionViewController>(nullptr, [] {
    return std::vector<CT5ColorLUTRecord>{{"/luts/Warm.cube", "Warm", 1}};
  });
}

// Searches nested children too and returns the first match, or null when no button has the title.
QAbstractButton* ButtonTitled(QWidget& tab, const char* title) {
  for (auto* button : tab.findChildren<QAbstractButton*>()) {
    if (button->text() == title) return button;
  }
  return nullptr;
}

// What an assistive technology does to a check box: its Toggle action,
// which changes the state without a click.
void ToggleThroughAccessibility(QAbstractButton* button) {
  // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
  // expectations.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
  ASSERT_NE(accessible, nullptr);
  ASSERT_NE(accessible->actionInterface(), nullptr);
  // Checked first because doAction() returns nothing, so an unsupported action could pass
  // unnoticed.
  ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

// Each switch of the editor acts on its state change, whatever changed it;
// loading a preset sets the switches without writing to the preset.
TEST(EditorSwitches, AnAccessibleToggleReachesThePresetAndLoadingWritesNothing) {
  CT5TestApplication();
  const EditorSwitch switches[] = {
      {"Look for span series", Make<CT5EditPresetGeneralViewController>,
       [](const CT5Preset& p) { return p.searchForSpanPartners(); }},
      {"Offer this preset to other programs", Make<CT5EditPresetGeneralViewController>,
       [](const CT5Preset& p) { return p.sharePreset(); }},
      {"Burn in a timecode", Make<CT5EditPresetTimecodeViewController>,
       [](const CT5Preset& p) { return p.overlayATimecodeSequence(); }},
      {"Burn in a text", Make<CT5EditPresetWatermarkViewController>,
       [](const CT5Preset& p) { return p.overlayWatermarkText(); }},
      {"Apply a colour look-up table", MakeColorTab, [](const CT5Preset& p) { return p.useColorLUTFile(); }},
      {"Preserve aspect ratio", Make<CT5EditPresetVideoViewController>,
       [](const CT5Preset& p) { return p.preserveAspectRatio(); }},
      {"Use GPU acceleration", Make<CT5EditPresetVideoViewController>,
       [](const CT5Preset& p) { return p.useGPUAcceleration(); }},
      {"Leave out audio tracks", Make<CT5EditPresetVideoViewController>,
       [](const CT5Preset& p) { return p.excludeCertainAudioTracks(); }},
  };
  for (const EditorSwitch& entry : switches) {
    SCOPED_TRACE(entry.title);
    auto tab = entry.makeTab();
    auto preset = CT5MakeEditedPreset();
    tab->setPresetToEdit(preset);
    tab->viewBeingLoadedIntoSuperView();
    // Lets work queued while loading finish before the box is read.
    CT5DrainEvents();
    QAbstractButton* box = ButtonTitled(*tab, entry.title);
    ASSERT_NE(box, nullptr);
    // Switches may start on or off, so later checks are relative to this value. Starting from
    // false, the flag goes true, false, then true again before the other preset is loaded.
    const bool before = entry.flag(*preset);
    ASSERT_EQ(box->isChecked(), before);

    ToggleThroughAccessibility(box);
    EXPECT_EQ(box->isChecked(), !before);
    EXPECT_EQ(entry.flag(*preset), !before);
    box->toggle();  // the keyboard's Space and a program's toggle alike
    EXPECT_EQ(entry.flag(*preset), before);

    // Another preset with the opposite value: the box follows it, and the
    // preset shown before keeps its own value.
    auto other = CT5MakeEditedPreset("Other");
    ToggleThroughAccessibility(box);
    ASSERT_EQ(entry.flag(*preset), !before);
    tab->setPresetToEdit(other);
    tab->viewBeingLoadedIntoSuperView();
    CT5DrainEvents();
    EXPECT_EQ(box->isChecked(), entry.flag(*other));
    // Fails if loading the second preset pushes its state into the first.
    EXPECT_EQ(entry.flag(*preset), !before);
  }
}

// The timecode tab's choices: an accessible toggle chooses, and toggling
// the chosen one off chooses it again.
TEST(EditorSwitches, TimecodeChoicesFollowAnAccessibleToggle) {
  CT5TestApplication();
  auto tab = Make<CT5EditPresetTimecodeViewController>();
  // The cast holds because Make built exactly this type; the button accessors are not on the base
  // class.
  auto* timecode = static_cast<CT5EditPresetTimecodeViewController*>(tab.get());
  auto preset = CT5MakeEditedPreset();
  tab->setPresetToEdit(preset);
  CT5DrainEvents();
  ToggleThroughAccessibility(timecode->dropFrameButton(1));
  EXPECT_EQ(preset->customDropFrameIndex(), 1);
  EXPECT_FALSE(timecode->dropFrameButton(0)->isChecked());
  // An independent check box would end up unchecked here, leaving nothing chosen; the group must
  // keep index 1 in both the button and the preset.
  ToggleThroughAccessibility(timecode->dropFrameButton(1));
  EXPECT_TRUE(timecode->dropFrameButton(1)->isChecked());
  EXPECT_EQ(preset->customDropFrameIndex(), 1);
  // The default timecode is a separate choice with its own index in the preset.
  ToggleThroughAccessibility(timecode->defaultTimecodeButton(2));
  EXPECT_EQ(preset->defaultTimecodeValueIndex(), 2);
}

}  // namespace
