/*
 * Turns the choices of a small form (timecode source, frame rate, typed start timecode) into
 * writes on a shared settings object. Two maps tie stored values to menu positions, and free
 * functions apply a position to the settings or find the position that settings stand for. The
 * widget keeps its own copy of the selected positions and visibility flags. Its handlers update
 * that copy, write to the settings if there are some, then call refreshControls to bring the
 * widgets in line. A guard flag stops the refresh from being taken for a user's choice.
 */
#include "app/interface/CT5CustomizeTimecodeViewController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cctype>
#include <cmath>

#include "media/time_imaging/time/AVMTimeCode.h"

// Read both ways: loading looks up the stored value as the key, while configureSourceItems
// searches for the menu position. The positions must match the order of the items added to
// sourceMenu_.
const std::map<int64_t, int64_t>& CT5TimecodeSourceIndexRegistry() {
  static const std::map<int64_t, int64_t> registry{{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  return registry;
}

// Output types and rates share one key space, and IsOutputTypeKey tells them apart. Keys 8 and 16
// both lead to position 12, so going from position back to key is ambiguous there and needs the
// extra step in CT5ApplyTimecodeFrameRatePosition.
const std::map<int64_t, int64_t>& CT5TimecodeFrameRateTypeIndexRegistry() {
  static const std::map<int64_t, int64_t> registry{{1, 0},     {4, 1},      {23976, 3}, {24000, 4},
                                                   {25000, 5}, {29970, 6},  {30000, 7}, {50000, 8},
                                                   {59970, 9}, {60000, 10}, {8, 12},    {16, 12}};
  return registry;
}

namespace {

constexpr int64_t kOutputTypeCustomRate = 32;

bool IsOutputTypeKey(int64_t key) { return key == 1 || key == 4 || key == 8 || key == 16; }

// The rate a rate key writes: whole rates count in real seconds, the
// NTSC-style ones (k / 1000 not whole) in 1001 nominal seconds.
AVMFramesPerSeconds RateForKey(int64_t key) {
  // Key 23976 gives 23.976, which rounds to 24 and becomes {24000, 1000, 1001}. Key 25000 gives 25
  // exactly and becomes {25000, 1000, 1000}.
  const double rate = static_cast<double>(key) / 1000.0;
  const bool whole = key % 1000 == 0;
  return {static_cast<uint64_t>(std::llround(rate)) * 1000, 1000, whole ? 1000u : 1001u};
}

// Jumps to the opposite end instead of taking a remainder: with a maximum of 60, both 61 and 75
// become 0, and -5 becomes 60.
int64_t Wrap(int64_t value, int64_t maximum) {
  if (value < 0) return maximum;
  if (value > maximum) return 0;
  return value;
}

}  // namespace

// Each field wraps on its own with no carry, so 61 minutes become 0 and leave the hours as they
// were.
std::array<int64_t, 4> CT5NormalizeCustomTimecode(int64_t hours, int64_t minutes, int64_t seconds, int64_t frames) {
  return {Wrap(hours, 99), Wrap(minutes, 60), Wrap(seconds, 60), Wrap(frames, 99)};
}

// Expects a value that is not negative, as CT5NormalizeCustomTimecode returns: 7 gives "07" and 10
// gives "10".
std::string CT5TimecodeFieldText(int64_t value) {
  return value > 9 ? std::to_string(value) : "0" + std::to_string(value);
}

std::string CT5DigitsOnly(const std::string& text) {
  std::string digits;
  for (char c : text) {
    // The cast matters because isdigit is undefined for negative values, which the bytes of
    // non-ASCII UTF-8 text can be where char is signed.
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  return digits;
}

// A null settings pointer is allowed: nothing is written, but the result still says whether the
// custom rate controls belong on screen.
CT5FrameRateMenuResult CT5ApplyTimecodeFrameRatePosition(CT5PresetTimecodeInterface* settings, int64_t position) {
  CT5FrameRateMenuResult result;
  const AVMFramesPerSeconds fps = settings ? settings->customFPS() : AVMFramesPerSeconds{};
  std::optional<int64_t> key;
  // The map iterates in ascending key order, so position 12 stops at key 8 before it reaches 16.
  for (const auto& [candidate, at] : CT5TimecodeFrameRateTypeIndexRegistry()) {
    if (at == position) {
      key = candidate;
      break;
    }
  }
  // Position 12 stands for both custom types; a settings object already on
  // one of them keeps it.
  if (key == 8 && settings && settings->frameRateOutputType() == 16) key = 16;

  // Reached for positions 2 and 11 and for a position outside the menu, such as -1. The type
  // changes but the stored rate stays, so a rate of 48 survives picking a blank entry.
  if (!key) {
    if (settings) {
      settings->setFrameRateOutputType(kOutputTypeCustomRate);
      settings->setForceDropFrame(false);
    }
    return result;
  }
  if (*key == 1 || *key == 4) {
    if (settings) {
      settings->setFrameRateOutputType(*key);
      settings->setForceDropFrame(false);
    }
    return result;
  }
  if (*key == 8 || *key == 16) {
    if (settings) {
      settings->setFrameRateOutputType(*key);
      settings->setForceDropFrame(false);
    }
    result.showCustomFrameRateGUIItems = true;
    // The check keeps a zero realSeconds out of the division. The division is whole and ignores
    // nominalSeconds, so both {30000, 1000, 1000} and {30000, 1000, 1001} read "30".
    if (fps.frames != 0 && fps.realSeconds != 0 && fps.nominalSeconds != 0) {
      result.customTimecodeFPSText = std::to_string(fps.frames / fps.realSeconds);
    }
    return result;
  }
  if (settings) {
    settings->setFrameRateOutputType(kOutputTypeCustomRate);
    settings->setCustomFPS(RateForKey(*key));
    // Keys that are not a multiple of 1000 turn the flag on: 29970 leaves a remainder of 970,
    // 30000 leaves none.
    settings->setForceDropFrame(*key % 1000 != 0);
  }
  return result;
}

int64_t CT5TimecodeFrameRatePositionForSettings(const CT5PresetTimecodeInterface& settings) {
  const auto& registry = CT5TimecodeFrameRateTypeIndexRegistry();
  const int64_t type = settings.frameRateOutputType();
  // at() cannot throw here, because the four output types are keys of the registry.
  if (IsOutputTypeKey(type)) return registry.at(type);
  if (type == kOutputTypeCustomRate) {
    const AVMFramesPerSeconds fps = settings.customFPS();
    for (const auto& [key, position] : registry) {
      // Rates are compared in the form RateForKey writes, so {30000, 1000, 1001} matches key 29970
      // and returns 6. A rate without an entry, or an unknown type, ends at 0.
      if (!IsOutputTypeKey(key) && RateForKey(key) == fps) return position;
    }
  }
  return 0;
}

// ---- view ----

CT5CustomizeTimecodeViewController::CT5CustomizeTimecodeViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("CT5CustomizeTimecodeViewController");
  auto* layout = new QVBoxLayout(this);
  sourceMenu_ = new QComboBox(this);
  // The item order is the position numbering of the source registry, so inserting or moving an
  // item means changing the registry too.
  sourceMenu_->addItems({"Source Metadata", "Source File Name", "File Creation Date", "Custom"});
  frameRateMenu_ = new QComboBox(this);
  // Thirteen items for positions 0 to 12. The blank ones at 2 and 11 must stay, or the later rates
  // shift away from their registry positions.
  frameRateMenu_->addItems(
      {"Match Source", "Half of Source", "", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60", "", "Custom"});
  auto* form = new QFormLayout;
  form->addRow("Start Timecode", sourceMenu_);
  form->addRow("Frame Rate", frameRateMenu_);
  layout->addLayout(form);
  labelCustomTimecode_ = new QLabel("Custom Start Timecode", this);
  boxCustomTimecode_ = new QGroupBox(this);
  auto* timeRow = new QHBoxLayout(boxCustomTimecode_);
  for (size_t i = 0; i < 5; ++i) {
    fields_[i] = new QLineEdit(this);
    fields_[i]->setObjectName("numericOnlyTextBox");
    // textEdited is emitted for typing but not for setText, so fieldEdited can write cleaned text
    // back without calling itself.
    connect(fields_[i], &QLineEdit::textEdited, this, [this, i] { fieldEdited(i); });
    connect(fields_[i], &QLineEdit::editingFinished, this, [this, i] { fieldEditingEnded(i); });
    if (i < 4) timeRow->addWidget(fields_[i]);
  }
  layout->addWidget(labelCustomTimecode_);
  layout->addWidget(boxCustomTimecode_);
  labelCustomFPS_ = new QLabel("Frames per Second", this);
  form->addRow(labelCustomFPS_, fields_[4]);
  // Connected after the items were added, since filling an empty menu changes its current index.
  connect(sourceMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!updating_) selectedStartTimecodeOptionChanged(index);
  });
  connect(frameRateMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!updating_) selectedStartTimecodeFrameRateOptionChanged(index);
  });
  // Without settings both menus apply once and write nothing.
  configureSourceItems();
  configureFrameRateItems();
  refreshControls();
}

// Loading also writes: the timecode goes back normalized and the frame-rate position is applied.
// Passing null drops the settings and leaves the controls as they are.
void CT5CustomizeTimecodeViewController::setTimecodeInterface(std::shared_ptr<CT5PresetTimecodeInterface> settings) {
  settings_ = std::move(settings);
  if (!settings_) return;
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  AVMTimeCode::decodeBCDTimecode(settings_->bcdTimecode(), &hours, &minutes, &seconds, &frames);
  normalizeCustomTimcodeValueForHours(static_cast<int64_t>(hours), static_cast<int64_t>(minutes),
                                      static_cast<int64_t>(seconds), static_cast<int64_t>(frames));
  const auto& sources = CT5TimecodeSourceIndexRegistry();
  // A source value without an entry leaves the earlier menu position in place.
  if (auto found = sources.find(settings_->tcValueSource()); found != sources.end()) {
    selectedTimecodeIndex_ = found->second;
  }
  customBoxShown_ = settings_->tcValueSource() == kCT5TimecodeSourceStored;
  // The position is worked out first and then applied, which can alter the settings: a custom rate
  // of 47 has no entry, gives position 0, and so the output type becomes 1.
  selectedFrameRateIndex_ = CT5TimecodeFrameRatePositionForSettings(*settings_);
  configureFrameRateItems();
  refreshControls();
}

void CT5CustomizeTimecodeViewController::setAllowEditing(bool allow) {
  allowEditing_ = allow;
  refreshControls();
}

void CT5CustomizeTimecodeViewController::selectedStartTimecodeOptionChanged(int64_t index) {
  selectedTimecodeIndex_ = index;
  configureSourceItems();
  refreshControls();
}

void CT5CustomizeTimecodeViewController::selectedStartTimecodeFrameRateOptionChanged(int64_t index) {
  selectedFrameRateIndex_ = index;
  configureFrameRateItems();
  refreshControls();
}

void CT5CustomizeTimecodeViewController::configureSourceItems() {
  for (const auto& [source, position] : CT5TimecodeSourceIndexRegistry()) {
    if (position != selectedTimecodeIndex_) continue;
    if (settings_) settings_->setTcValueSource(source);
    break;
  }
  // Read back from the settings after the write, so the box follows the stored source. With no
  // settings it stays hidden.
  customBoxShown_ = settings_ && settings_->tcValueSource() == kCT5TimecodeSourceStored;
}

void CT5CustomizeTimecodeViewController::configureFrameRateItems() {
  const CT5FrameRateMenuResult result = CT5ApplyTimecodeFrameRatePosition(settings_.get(), selectedFrameRateIndex_);
  showCustomFrameRate_ = result.showCustomFrameRateGUIItems;
  // With no new text the previous one is kept, so the field still has a value when the custom
  // controls appear again.
  if (result.customTimecodeFPSText) customFPSText_ = *result.customTimecodeFPSText;
}

void CT5CustomizeTimecodeViewController::resetCustomTimecodeValue() { normalizeCustomTimcodeValueForHours(0, 0, 0, 0); }

// Fields and settings get the same wrapped values, so what is shown matches what is stored.
// Without settings the fields alone change.
void CT5CustomizeTimecodeViewController::normalizeCustomTimcodeValueForHours(int64_t hours, int64_t minutes,
                                                                             int64_t seconds, int64_t frames) {
  const auto values = CT5NormalizeCustomTimecode(hours, minutes, seconds, frames);
  for (size_t i = 0; i < 4; ++i) fields_[i]->setText(QString::fromStdString(CT5TimecodeFieldText(values[i])));
  if (settings_) {
    settings_->setBcdTimecode(
        AVMTimeCode::bcdTimecodeFromHours(static_cast<uint64_t>(values[0]), static_cast<uint64_t>(values[1]),
                                          static_cast<uint64_t>(values[2]), static_cast<uint64_t>(values[3])));
  }
}

void CT5CustomizeTimecodeViewController::refreshControls() {
  // setCurrentIndex emits currentIndexChanged, whose handlers would write to the settings and call
  // this method again. The flag must be set before both calls and cleared after them.
  updating_ = true;
  sourceMenu_->setCurrentIndex(static_cast<int>(selectedTimecodeIndex_));
  frameRateMenu_->setCurrentIndex(static_cast<int>(selectedFrameRateIndex_));
  updating_ = false;
  boxCustomTimecode_->setVisible(customBoxShown_);
  labelCustomTimecode_->setVisible(customBoxShown_);
  fields_[4]->setVisible(showCustomFrameRate_);
  labelCustomFPS_->setVisible(showCustomFrameRate_);
  fields_[4]->setText(QString::fromStdString(customFPSText_));
  // Disabling the group box also disables the four time fields inside it. The rate field sits in
  // the form outside the box and needs its own entry.
  for (QWidget* control : {static_cast<QWidget*>(sourceMenu_), static_cast<QWidget*>(frameRateMenu_),
                           static_cast<QWidget*>(boxCustomTimecode_), static_cast<QWidget*>(fields_[4])}) {
    control->setEnabled(allowEditing_);
  }
}

void CT5CustomizeTimecodeViewController::fieldEdited(size_t index) {
  QLineEdit* edited = fields_[index];
  const std::string digits = CT5DigitsOnly(edited->text().toStdString());
  // Text is replaced just when it differs, because setText moves the cursor to the end.
  if (digits != edited->text().toStdString()) edited->setText(QString::fromStdString(digits));
  // Mirrored on each edit so that a refresh in the middle of typing puts back the same text.
  if (index == 4) customFPSText_ = digits;
}

void CT5CustomizeTimecodeViewController::fieldEditingEnded(size_t index) {
  if (index == 4) {
    customFPSText_ = fields_[4]->text().toStdString();
    if (settings_) {
      const uint64_t rate = std::strtoull(customFPSText_.c_str(), nullptr, 10);
      settings_->setForceDropFrame(false);
      // A typed 48 becomes {48000, 1000, 1000}. The output type is left alone.
      settings_->setCustomFPS({rate * 1000, 1000, 1000});
    }
    return;
  }
  // The four fields are packed into one stored value, so ending an edit in one of them normalizes
  // and writes them together. Empty text converts to 0.
  normalizeCustomTimcodeValueForHours(fields_[0]->text().toLongLong(), fields_[1]->text().toLongLong(),
                                      fields_[2]->text().toLongLong(), fields_[3]->text().toLongLong());
}
