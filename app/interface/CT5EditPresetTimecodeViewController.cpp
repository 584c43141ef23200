/*
 * Builds the timecode tab and keeps its controls and the edited preset in step. A user's change
 * goes from a control to a handler, which stores the value in the preset, refreshes the controls
 * that show it and then posts the change or tells the relay, so that listeners read the new value.
 * Loading goes the other way: setPresetToEdit keeps the preset and fills the controls later on the
 * main queue. Both ways meet in the configure and synchronize methods, which is why the radio
 * buttons are set with their signals blocked.
 */
#include "app/interface/CT5EditPresetTimecodeViewController.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/interface/CT5CustomizeTimecodeViewController.h"
#include "app/interface/CT5InterfaceServices.h"
#include "platform/foundation/notification_center.h"

// Only the number 16 gives false; other numbers, and values that are not numbers at all, give
// true.
bool CT5PresetTimecodeFrameRateIsDefinedTransformer(const platform::Value& value) {
  return !(value.isNumber() && value.integerValue() == 16);
}

namespace {

QRadioButton* NewChoice(const QString& title, QWidget* parent) {
  // One of a row is on at a time: a radio button to every user, assistive
  // technologies included (each row is its own button group).
  return new QRadioButton(title, parent);
}

// Only the choice's button on, quietly; a stored choice outside the three
// switches all of them off, which an exclusive group refuses, so the group
// lets go while the buttons are set.
template <size_t N>
void CheckOnly(const std::array<QAbstractButton*, N>& buttons, int64_t choice) {
  // The buttons of a row share one group, so the first button's group stands for the whole row.
  QButtonGroup* group = buttons[0]->group();
  if (group) group->setExclusive(false);
  for (size_t i = 0; i < N; ++i) {
    // Without the blocker, setChecked would send toggled, and the handler behind it would call
    // back into this function while the row is half set. Choice 1 leaves only the second button
    // on; choice 5 matches no index and leaves the row empty.
    const QSignalBlocker quiet(buttons[i]);
    buttons[i]->setChecked(int64_t(i) == choice);
  }
  if (group) group->setExclusive(true);
}

}  // namespace

// Builds three boxes: the overlay with its anchor grid, the drop frame and default timecode
// choices, and the start timecode. It only makes and connects the controls; their values arrive
// with setPresetToEdit.
CT5EditPresetTimecodeViewController::CT5EditPresetTimecodeViewController(QWidget* parent)
    : CT5EditPresetViewController(parent) {
  setObjectName("CT5EditPresetTimecodeView");
  auto* outer = new QVBoxLayout(this);
  auto* overlay = new QGroupBox("Timecode Overlay", this);
  auto* overlayLayout = new QHBoxLayout(overlay);
  auto* settings = new QFormLayout();
  overlayLayout->addLayout(settings, 1);
  settings->addRow(addPresetSwitch(
      overlay, "Burn in a timecode", &CT5Preset::overlayATimecodeSequence, &CT5Preset::setOverlayATimecodeSequence,
      [this] { CT5PostPresetValueDidChange(presetToEdit(), "overlayATimecodeSequence"); }));
  // The digits' own colour, as the output and the preview draw them.
  colorWellTimecodeTextColor_ =
      addColorWell(overlay, "colorWellTimecodeTextColor", "Timecode text colour", &CT5Preset::timecodeOverlayTextColor,
                   [this](const QColor& color) { timecodeOverlayTextColorChanged(color); });
  auto* textColourRow = new QHBoxLayout();
  textColourRow->addWidget(colorWellTimecodeTextColor_);
  textColourRow->addStretch();
  settings->addRow("Text colour:", textColourRow);
  // Gets no callback, unlike the two overlay switches, so this class posts no change for it.
  settings->addRow(addPresetSwitch(overlay, "Add a timecode track", &CT5Preset::addQTTimecodeTrack,
                                   &CT5Preset::setAddQTTimecodeTrack));
  // The callback refreshes the tab's own colours first and posts afterwards.
  QCheckBox* includeBox =
      addPresetSwitch(overlay, "Draw a box behind the timecode", &CT5Preset::includeTimecodeOverlayBackgroundColor,
                      &CT5Preset::setIncludeTimecodeOverlayBackgroundColor, [this] {
                        synchronizeInterfaceForLoadedPresetKeyPath("includeTimecodeOverlayBackgroundColor");
                        CT5PostPresetValueDidChange(presetToEdit(), "includeTimecodeOverlayBackgroundColor");
                      });
  colorWellTimecodeBoxColor_ = addColorWell(
      overlay, "colorWellTimecodeBoxColor", "Timecode box colour", &CT5Preset::timecodeOverlayBackgroundColor,
      [this](const QColor& color) { toggleIncludeTimecodeOverlayBoxColor(color); });
  auto* boxRow = new QHBoxLayout();
  boxRow->addWidget(includeBox);
  boxRow->addWidget(colorWellTimecodeBoxColor_);
  boxRow->addStretch();
  settings->addRow(boxRow);
  textTimecodeFontSize_ = new QLineEdit(overlay);
  textTimecodeFontSize_->setObjectName("textTimecodeFontSize");
  textTimecodeFontSize_->setProperty("identifier", kCT5NumericOnlyIdentifier);
  settings->addRow("Text size:", textTimecodeFontSize_);
  // textEdited reports typing but not setText, so putting the filtered text back does not start
  // this again. The text is only replaced when the filter removed something, because setText moves
  // the cursor to the end.
  connect(textTimecodeFontSize_, &QLineEdit::textEdited, this, [this] {
    const QString digits = CT5DigitsOnlyText(textTimecodeFontSize_->text());
    if (digits != textTimecodeFontSize_->text()) textTimecodeFontSize_->setText(digits);
  });
  connect(textTimecodeFontSize_, &QLineEdit::editingFinished, this, [this] {
    auto preset = presetToEdit();
    // An empty field, a zero or a number too large for 64 bits all read as 0, and the preset then
    // keeps its previous size.
    const uint64_t size = textTimecodeFontSize_->text().toULongLong();
    if (preset && size > 0) preset->setTimecodeOverlayTextSize(size);
    timecodeOverlayTextSizeChanged();
  });
  viewTimecodeOverlayPositioningContainer_ = new QWidget(overlay);
  viewTimecodeOverlayPositioningContainer_->setObjectName("viewTimecodeOverlayPositioningContainer");
  viewTimecodeOverlayPositioningContainer_->setFixedSize(110, 110);
  overlayLayout->addWidget(viewTimecodeOverlayPositioningContainer_);
  anchorGrid_ = new CT5OverlayAnchorViewController();
  // Picks come back through buttonSelectedAtIndex, which compares the reporting grid with
  // anchorGrid_.
  anchorGrid_->setDelegate(this);
  anchorGrid_->addAnchorViewToSuperView(viewTimecodeOverlayPositioningContainer_, 18);
  outer->addWidget(overlay);

  auto* choices = new QGroupBox("Timecode", this);
  auto* choicesLayout = new QFormLayout(choices);
  auto* dropRow = new QHBoxLayout();
  // The position in this list is the number stored in the preset: 0 matches the video, 1 forces
  // drop frame, 2 forces non-drop frame. Reordering the titles would change the meaning of stored
  // presets.
  const char* dropTitles[] = {"Match the video", "Drop frame", "Non-drop frame"};
  const char* dropNames[] = {"buttonDropFrameMatchesVideo", "buttonForceDropFrame", "buttonForceNonDropFrame"};
  // Each row needs its own group: all six radio buttons have the same parent, and without groups
  // Qt would let only one of the six be on.
  auto* dropGroup = new QButtonGroup(this);
  for (size_t i = 0; i < 3; ++i) {
    dropFrameButtons_[i] = NewChoice(dropTitles[i], choices);
    dropFrameButtons_[i]->setObjectName(dropNames[i]);
    dropGroup->addButton(dropFrameButtons_[i]);
    dropRow->addWidget(dropFrameButtons_[i]);
    // The choice made, whatever made it (a click, the keyboard, an
    // assistive technology's press); setting the buttons is quiet.
    connect(dropFrameButtons_[i], &QAbstractButton::toggled, this, [this, i](bool on) {
      // A new choice toggles two buttons, the old one off and the new one on; only the one going
      // on is handled, so the choice is stored once.
      if (on) timecodeDropFrameObjectChanged(dropFrameButtons_[i]);
    });
  }
  choicesLayout->addRow("Drop frame:", dropRow);
  auto* defaultRow = new QHBoxLayout();
  // Stored by position like the row above: 0 for zero, 1 for time of day, 2 for custom.
  const char* defaultTitles[] = {"Zero", "Time of day", "Custom"};
  const char* defaultNames[] = {"buttonDefaultTimecodeIsZero", "buttonDefaultTimecodeIsTOD",
                                "buttonDefaultTimecodeIsCustom"};
  auto* defaultGroup = new QButtonGroup(this);
  for (size_t i = 0; i < 3; ++i) {
    defaultTimecodeButtons_[i] = NewChoice(defaultTitles[i], choices);
    defaultTimecodeButtons_[i]->setObjectName(defaultNames[i]);
    defaultGroup->addButton(defaultTimecodeButtons_[i]);
    defaultRow->addWidget(defaultTimecodeButtons_[i]);
    connect(defaultTimecodeButtons_[i], &QAbstractButton::toggled, this, [this, i](bool on) {
      if (on) defaultTimecodeIndexChanged(defaultTimecodeButtons_[i]);
    });
  }
  choicesLayout->addRow("Default timecode:", defaultRow);
  // The preset keeps no custom default timecode, so its fields are never
  // offered; they only keep the normalised value.
  boxCustomTimecode_ = new QGroupBox(choices);
  boxCustomTimecode_->setObjectName("boxCustomTimecode");
  const char* fieldNames[] = {"textCustomTimecodeHours", "textCustomTimecodeMinutes", "textCustomTimecodeSeconds",
                              "textCustomTimecodeFrames"};
  auto* fieldsRow = new QHBoxLayout(boxCustomTimecode_);
  for (size_t i = 0; i < customFields_.size(); ++i) {
    customFields_[i] = new QLineEdit("00", boxCustomTimecode_);
    customFields_[i]->setObjectName(fieldNames[i]);
    customFields_[i]->setMaximumWidth(40);
    fieldsRow->addWidget(customFields_[i]);
    // Finishing any one field normalises all four together.
    connect(customFields_[i], &QLineEdit::editingFinished, this,
            [this, i] { controlTextDidEndEditing(customFields_[i]); });
  }
  boxCustomTimecode_->hide();
  outer->addWidget(choices);

  auto* start = new QGroupBox("Start Timecode", this);
  auto* startLayout = new QVBoxLayout(start);
  auto* viewCustomizeTCContainer = new QWidget(start);
  auto* containerLayout = new QVBoxLayout(viewCustomizeTCContainer);
  containerLayout->setContentsMargins(0, 0, 0, 0);
  customizeTC_ = new CT5CustomizeTimecodeViewController(viewCustomizeTCContainer);
  containerLayout->addWidget(customizeTC_);
  startLayout->addWidget(viewCustomizeTCContainer);
  outer->addWidget(start);
  outer->addStretch();
}

// Keeps the preset at once and fills the controls later. The queued step asks for the preset again
// instead of capturing the one passed in, so if another preset is set before it runs, the newer
// one is shown; with none set it does nothing.
void CT5EditPresetTimecodeViewController::setPresetToEdit(std::shared_ptr<CT5Preset> preset) {
  CT5EditPresetViewController::setPresetToEdit(std::move(preset));
  onMainQueueLater([this] {
    auto preset = presetToEdit();
    if (!preset) return;
    reloadPresetSwitches();
    // The text goes in before the text size is synchronized below, since that step fits the field
    // to its contents.
    textTimecodeFontSize_->setText(QString::number(preset->timecodeOverlayTextSize()));
    synchronizeInterfaceForLoadedPresetKeyPath("includeTimecodeOverlayBackgroundColor");
    synchronizeInterfaceForLoadedPresetKeyPath("timecodeOverlayTextSize");
    synchronizeInterfaceForLoadedPresetKeyPath("timecodeOverlayTextColor");
    anchorGrid_->highlightButtonAtIndex(preset->timecodeOverlayAnchorIndex());
    customizeTC_->setTimecodeInterface(preset->tcInterface());
    // This and the next call also write the index back to the preset. It is the value just read,
    // so loading does not alter the choice, even one outside the three buttons.
    configureDropFrameIndex(preset->customDropFrameIndex());
    configureDefaultTimecodeIndex(preset->defaultTimecodeValueIndex());
    normalizeCustomTimcodeValueForHourse(0, 0, 0, 0);
  });
}

// Highlights the stored cell again whenever the tab is put on show, as the cell may have changed
// in the meantime.
void CT5EditPresetTimecodeViewController::viewBeingLoadedIntoSuperView() {
  if (auto preset = presetToEdit()) anchorGrid_->highlightButtonAtIndex(preset->timecodeOverlayAnchorIndex());
}

// The way in for the session's relay after a pick in the preview. The preset already holds the new
// cell by then, so nothing is stored or relayed from here.
void CT5EditPresetTimecodeViewController::highlightTimecodeOverlayAnchorImageButtonAtIndex(uint64_t index) {
  anchorGrid_->highlightButtonAtIndex(index);
}

// Brings the controls for one key up to date from the preset; keys it does not know and a missing
// preset are ignored. It posts no preset change, so loading can use it without telling the preview
// that something was edited.
void CT5EditPresetTimecodeViewController::synchronizeInterfaceForLoadedPresetKeyPath(const std::string& keyPath) {
  const auto preset = presetToEdit();
  if (!preset) return;
  if (keyPath == "includeTimecodeOverlayBackgroundColor") {
    const QColor color = CT5QColorFromArchivableColor(preset->timecodeOverlayBackgroundColor());
    // The size field shows the box colour behind its text only while the box is switched on,
    // whereas the colour well shows it either way, so the stored colour stays visible when the box
    // is off.
    CT5ShowBackgroundColorBehindText(textTimecodeFontSize_, preset->includeTimecodeOverlayBackgroundColor(), color);
    CT5ShowBackgroundColor(colorWellTimecodeBoxColor_, true, color);
  } else if (keyPath == "timecodeOverlayTextSize") {
    textTimecodeFontSize_->adjustSize();
    // Tells listeners that the field's size was adjusted; it is separate from the preset change
    // that timecodeOverlayTextSizeChanged posts.
    platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5TextSizeUpdatedNotification);
  } else if (keyPath == "timecodeOverlayTextColor") {
    CT5ShowBackgroundColor(colorWellTimecodeTextColor_, true,
                           CT5QColorFromArchivableColor(preset->timecodeOverlayTextColor()));
  }
}

// The preset is written before the post, because a listener reads the colour from the preset and
// would otherwise draw the old one.
void CT5EditPresetTimecodeViewController::timecodeOverlayTextColorChanged(const QColor& color) {
  auto preset = presetToEdit();
  if (!preset) return;
  preset->setTimecodeOverlayTextColor(CT5ArchivableColorFromQColor(color));
  synchronizeInterfaceForLoadedPresetKeyPath("timecodeOverlayTextColor");
  CT5PostPresetValueDidChange(preset, "timecodeOverlayTextColor");
}

void CT5EditPresetTimecodeViewController::buttonSelectedAtIndex(uint64_t index,
                                                                CT5OverlayAnchorViewController* controller) {
  auto preset = presetToEdit();
  // Reports from another grid are ignored, as is a pick made with no preset to store it in.
  if (controller != anchorGrid_ || !preset) return;
  preset->setTimecodeOverlayAnchorIndex(index);
  // Must follow the setter: the session's relay takes the cell from the preset when it places the
  // preview's label.
  overlayPositioningElementDidChange();
}

// Stores the box's colour and leaves the switch that shows the box as it is. The shared refresh
// key covers both the well and the size field's background, while the post names the colour
// itself.
void CT5EditPresetTimecodeViewController::toggleIncludeTimecodeOverlayBoxColor(const QColor& color) {
  auto preset = presetToEdit();
  if (!preset) return;
  preset->setTimecodeOverlayBackgroundColor(CT5ArchivableColorFromQColor(color));
  synchronizeInterfaceForLoadedPresetKeyPath("includeTimecodeOverlayBackgroundColor");
  CT5PostPresetValueDidChange(preset, "timecodeOverlayBackgroundColor");
}

// Runs after every finished edit of the size field, also when the entry read as 0 and the stored
// size stayed the same.
void CT5EditPresetTimecodeViewController::timecodeOverlayTextSizeChanged() {
  synchronizeInterfaceForLoadedPresetKeyPath("timecodeOverlayTextSize");
  CT5PostPresetValueDidChange(presetToEdit(), "timecodeOverlayTextSize");
}

// Turns the button into its position in the row, so the second button gives 1. An object that is
// not in the row is ignored.
void CT5EditPresetTimecodeViewController::timecodeDropFrameObjectChanged(QObject* sender) {
  const auto found = std::find(dropFrameButtons_.begin(), dropFrameButtons_.end(), sender);
  if (found != dropFrameButtons_.end()) configureDropFrameIndex(found - dropFrameButtons_.begin());
}

// Serves both a user's choice and the loading of a preset. A choice outside the row, say 7,
// switches all three buttons off but is stored unchanged.
void CT5EditPresetTimecodeViewController::configureDropFrameIndex(int64_t choice) {
  CheckOnly(dropFrameButtons_, choice);
  if (auto preset = presetToEdit()) preset->setCustomDropFrameIndex(choice);
}

void CT5EditPresetTimecodeViewController::defaultTimecodeIndexChanged(QObject* sender) {
  const auto found = std::find(defaultTimecodeButtons_.begin(), defaultTimecodeButtons_.end(), sender);
  if (found != defaultTimecodeButtons_.end()) configureDefaultTimecodeIndex(found - defaultTimecodeButtons_.begin());
}

// Works like the drop frame row. Custom is stored as 2, and the box with the custom fields stays
// hidden then too.
void CT5EditPresetTimecodeViewController::configureDefaultTimecodeIndex(int64_t choice) {
  CheckOnly(defaultTimecodeButtons_, choice);
  if (auto preset = presetToEdit()) preset->setDefaultTimecodeValueIndex(choice);
}

void CT5EditPresetTimecodeViewController::resetCustomTimecodeValue() {
  normalizeCustomTimcodeValueForHourse(0, 0, 0, 0);
}

// The field that ended is not looked at, since the four values are normalised as a whole. Text
// that is not a number counts as 0.
void CT5EditPresetTimecodeViewController::controlTextDidEndEditing(QLineEdit*) {
  normalizeCustomTimcodeValueForHourse(customFields_[0]->text().toLongLong(), customFields_[1]->text().toLongLong(),
                                       customFields_[2]->text().toLongLong(), customFields_[3]->text().toLongLong());
}

// The order hours, minutes, seconds, frames is shared by the arguments, the result and
// customFields_, so one index serves all of them. Writing the texts back does not send
// editingFinished, so this does not start itself again.
void CT5EditPresetTimecodeViewController::normalizeCustomTimcodeValueForHourse(int64_t hours, int64_t minutes,
                                                                               int64_t seconds, int64_t frames) {
  const auto values = CT5NormalizeCustomTimecode(hours, minutes, seconds, frames);
  for (size_t i = 0; i < customFields_.size(); ++i) {
    customFields_[i]->setText(QString::fromStdString(CT5TimecodeFieldText(values[i])));
  }
}
