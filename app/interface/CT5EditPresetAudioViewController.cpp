/*
 * Fills the audio menus from a list of encoder descriptions and keeps them in step with the preset
 * being edited. Encoder information is first reshaped into an ordered list whose entries hold
 * ready-made channel and sample-rate items. Choosing an encoder refills the two dependent menus,
 * stores the format and then the channels and rate, and finally shows the preset again. Showing
 * the preset runs the other way, from the stored values to the menus. The loading_ flag is shared
 * by both directions and blocks writes to the preset while menus are being set.
 */
#include "app/interface/CT5EditPresetAudioViewController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "media/assets_io/model/AVMAudioConversions.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Contains(const std::string& text, const char* part) { return Lower(text).find(Lower(part)) != std::string::npos; }
// rfind with position 0 can match at the start alone, which makes it a prefix test that does not
// scan the rest of the text.
bool BeginsWith(const std::string& text, const char* part) { return Lower(text).rfind(Lower(part), 0) == 0; }

// Three decimals keep odd rates exact: 11025 gives "11.025" and 44100 gives "44.100".
std::string KilohertzText(double hertz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", hertz / 1000.0);
  return text;
}

// The "text" and "numChannels" keys are what fillChannelAndRateMenus reads for the label and the
// item data.
Value ChannelEntry(const std::string& text, int64_t count) {
  return Value(Dictionary{{"text", Value(text)}, {"numChannels", Value(count)}});
}

Value RateEntry(const std::string& text, int64_t hertz) {
  return Value(Dictionary{{"text", Value(text)}, {"value", Value(hertz)}});
}

struct FormatCode {
  uint32_t formatId;
  int64_t code;
};
// The codes are also tested as bits against the codec's mask of valid formats. A format without a
// row here gets no code, so its encoder is shown disabled.
constexpr FormatCode kFormatCodes[] = {
    {CT5FourCharCode("lpcm"), kCT5AudioFormatLPCM}, {CT5FourCharCode("aac "), kCT5AudioFormatAAC},
    {CT5FourCharCode("ac-3"), kCT5AudioFormatAC3},  {CT5FourCharCode("alac"), kCT5AudioFormatAppleLossless},
    {CT5FourCharCode(".mp2"), kCT5AudioFormatMP2},  {CT5FourCharCode(".mp3"), kCT5AudioFormatMP3},
    {CT5FourCharCode("alaw"), kCT5AudioFormatALaw}, {CT5FourCharCode("ulaw"), kCT5AudioFormatMuLaw},
};

// Accepts the -1 of a menu without a selection and returns null for it. The pointer refers into
// the array and holds until that array changes.
const Dictionary* EntryAt(const Array& entries, int index) {
  if (index < 0 || size_t(index) >= entries.size() || !entries[size_t(index)].isDictionary()) return nullptr;
  return &entries[size_t(index)].dictionaryValue();
}

}  // namespace

std::string CT5FormattedAudioDescription(const std::string& description) {
  // Without a comma, find returns npos and substr keeps the whole text. "AAC, stereo" becomes
  // "AAC".
  return description.substr(0, description.find(','));
}

// No list at all gives nullopt, while a list without usable counts gives an empty array.
std::optional<platform::Array> CT5AudioChannelRegistryForEncodingInfoDictionary(const platform::Dictionary& info) {
  const Array* list = info.arrayForKey(kAVMEncodableChannelsListKey);
  if (!list) return std::nullopt;
  std::vector<uint64_t> counts;
  for (const Value& value : *list) {
    if (value.isNumber()) counts.push_back(value.unsignedIntegerValue());
  }
  // Sorted so that the menu runs from few channels to many, whatever order the source list had.
  std::sort(counts.begin(), counts.end());
  Array entries;
  // 0xFFFFFFFF in the list stands for any number of channels and outweighs the other counts. The
  // INT64_MAX on its Custom item is a marker: the stored count comes from the typed field.
  if (std::find(counts.begin(), counts.end(), uint64_t(0xFFFFFFFFu)) != counts.end()) {
    // Any number of channels.
    entries = {ChannelEntry("Mono", 1),          ChannelEntry("Stereo (L/R)", 2), ChannelEntry("Quadraphonic", 4),
               ChannelEntry("5.0", 5),           ChannelEntry("6.0", 6),          ChannelEntry("7.0", 7),
               ChannelEntry("Custom", INT64_MAX)};
    return entries;
  }
  // Counts 0 and 3 produce no item. A count above 4 is labelled with its number, so 6 becomes
  // "6.0".
  for (uint64_t count : counts) {
    if (count == 1) entries.push_back(ChannelEntry("Mono", 1));
    if (count == 2) entries.push_back(ChannelEntry("Stereo (L/R)", 2));
    if (count == 4) entries.push_back(ChannelEntry("Quadraphonic", 4));
    if (count > 4) entries.push_back(ChannelEntry(std::to_string(count) + ".0", int64_t(count)));
  }
  return entries;
}

std::optional<platform::Array> CT5AudioSampleRateInterfaceDictionariesForSampleRateRanges(
    const platform::Array* ranges) {
  if (!ranges) return std::nullopt;
  Array entries;
  for (const Value& range : *ranges) {
    if (!range.isDictionary()) continue;
    // Just the upper end of each range is offered: a range from 8000 to 48000 gives the single
    // item "48.000".
    const double high = range.dictionaryValue().doubleForKey(kAVMHighValueKey);
    if (high >= 1) entries.push_back(RateEntry(KilohertzText(high), int64_t(high)));
  }
  // With no usable upper value, a fixed list of rates is offered. Its Custom item carries 0, since
  // the real rate is typed.
  if (entries.empty()) {
    for (int64_t rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, 192000}) {
      entries.push_back(RateEntry(KilohertzText(double(rate)), rate));
    }
    entries.push_back(RateEntry("Custom", 0));
  }
  return entries;
}

platform::Array CT5FormattedAndOrderedEncodingInformationDictionaries(const std::vector<platform::Dictionary>& infos) {
  std::optional<Dictionary> pcm, lossless, aac;
  std::vector<Dictionary> mpeg4, others;
  for (const Dictionary& info : infos) {
    Dictionary entry = info;
    const std::string formatted = CT5FormattedAudioDescription(info.stringForKey(kAVMFormatDescriptionKey));
    entry.set("formattedAudioDescription", Value(formatted));
    // Replaces the raw counts under the same key with menu dictionaries. If nothing usable came
    // out, the raw numbers stay, and the menu filling skips them because they are not
    // dictionaries.
    if (auto channels = CT5AudioChannelRegistryForEncodingInfoDictionary(info); channels && !channels->empty()) {
      entry.set(kAVMEncodableChannelsListKey, Value(std::move(*channels)));
    }
    if (auto rates =
            CT5AudioSampleRateInterfaceDictionariesForSampleRateRanges(info.arrayForKey(kAVMSampleRateRangesKey));
        rates && !rates->empty()) {
      entry.set("formattedAudioSampleRates", Value(std::move(*rates)));
    }
    // A later entry of one of the three places replaces the earlier one.
    if (Contains(formatted, "PCM")) {
      // The branches run in order and the first match wins, so a text with both "PCM" and "MPEG-4"
      // lands here.
      pcm = std::move(entry);
    } else if (Contains(formatted, "Apple Lossless")) {
      lossless = std::move(entry);
    } else if (BeginsWith(formatted, "AAC")) {
      aac = std::move(entry);
    } else if (Contains(formatted, "MPEG-4")) {
      mpeg4.push_back(std::move(entry));
    } else {
      others.push_back(std::move(entry));
    }
  }
  // Compares the full description and not the shortened one, so entries that share the text before
  // the comma still get a fixed order.
  auto byDescription = [](const Dictionary& a, const Dictionary& b) {
    return a.stringForKey(kAVMFormatDescriptionKey) < b.stringForKey(kAVMFormatDescriptionKey);
  };
  std::stable_sort(mpeg4.begin(), mpeg4.end(), byDescription);
  std::stable_sort(others.begin(), others.end(), byDescription);
  Array ordered;
  // These three lead the list in this order, and a missing one leaves no gap. The MPEG-4 entries
  // follow, then the rest.
  for (auto* place : {&pcm, &lossless, &aac}) {
    if (*place) ordered.push_back(Value(std::move(**place)));
  }
  for (auto& entry : mpeg4) ordered.push_back(Value(std::move(entry)));
  for (auto& entry : others) ordered.push_back(Value(std::move(entry)));
  return ordered;
}

platform::Array CT5SystemAudioEncoderEntries() {
  std::vector<Dictionary> infos;
  // When the system returns no list, infos stays empty and so does the result.
  if (const auto formats = AVMAudioConversions::availableSystemAudioEncoders()) {
    for (const Value& format : *formats) {
      if (!format.isNumber()) continue;
      Dictionary info = AVMAudioConversions::encodingInformationForAudioFormat(uint32_t(format.unsignedIntegerValue()));
      // Only the format ID: the system has no information on it.
      if (info.size() <= 1) continue;
      infos.push_back(std::move(info));
    }
  }
  return CT5FormattedAndOrderedEncodingInformationDictionaries(infos);
}

std::optional<int64_t> CT5AudioFormatTypeForFormatId(uint32_t formatId) {
  for (const auto& row : kFormatCodes) {
    if (row.formatId == formatId) return row.code;
  }
  return std::nullopt;
}

// Builds the widgets, connects them and fills the encoder menu last, because filling touches the
// other menus, fields and labels. Passing encoderEntries replaces the query for the system's
// encoders.
CT5EditPresetAudioViewController::CT5EditPresetAudioViewController(QWidget* parent,
                                                                   std::optional<platform::Array> encoderEntries)
    : CT5EditPresetViewController(parent) {
  setObjectName("CT5EditPresetAudioView");
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  outer->addLayout(form);
  encoderPopup_ = new QComboBox(this);
  encoderPopup_->setObjectName("systemAudioEncoders");
  form->addRow("Encoder:", encoderPopup_);
  audioChannelsPopup_ = new QComboBox(this);
  audioChannelsPopup_->setObjectName("audioChannelsPopup");
  textNumberOfCustomAudioChannels_ = new QLineEdit(this);
  labelAudioChannels_ = new QLabel("channels", this);
  auto* channelRow = new QHBoxLayout();
  channelRow->addWidget(audioChannelsPopup_, 1);
  channelRow->addWidget(textNumberOfCustomAudioChannels_);
  channelRow->addWidget(labelAudioChannels_);
  form->addRow("Channels:", channelRow);
  audioSampleRatePopup_ = new QComboBox(this);
  audioSampleRatePopup_->setObjectName("audioSampleRatePopup");
  textCustomSampleRate_ = new QLineEdit(this);
  labelSampleRateKHz_ = new QLabel("Hz", this);
  auto* rateRow = new QHBoxLayout();
  rateRow->addWidget(audioSampleRatePopup_, 1);
  rateRow->addWidget(textCustomSampleRate_);
  rateRow->addWidget(labelSampleRateKHz_);
  form->addRow("Sample Rate:", rateRow);
  sampleSizePopup_ = new QComboBox(this);
  sampleSizePopup_->setObjectName("audioSampleSizePopup");
  // The bit count is stored as an int, and showPresetOutput searches with an int as well. The two
  // types should be changed together.
  for (int bits : {16, 24, 32}) sampleSizePopup_->addItem(QString("%1 bits").arg(bits), bits);
  form->addRow("Sample Size:", sampleSizePopup_);
  // Placeholder text appears when the current index is -1, the state used for a value that does
  // not come from the menu.
  for (QComboBox* menu : {encoderPopup_, audioChannelsPopup_, audioSampleRatePopup_, sampleSizePopup_})
    menu->setPlaceholderText("Same as source");
  outer->addStretch();
  for (QLineEdit* field : {textNumberOfCustomAudioChannels_, textCustomSampleRate_}) {
    // controlTextDidChange filters just the fields that carry this identifier.
    field->setProperty("identifier", kCT5NumericOnlyIdentifier);
    field->setMaximumWidth(80);
    connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
    connect(field, &QLineEdit::editingFinished, this, [this, field] { controlTextDidEndEditing(field); });
  }
  textNumberOfCustomAudioChannels_->setText(QString::number(numberOfCustomAudioChannels_));
  textCustomSampleRate_->setText(QString::number(customAudioSampleRateValue_));
  // activated is emitted for a user's choice and not for setCurrentIndex, so selecting items from
  // code does not run these handlers.
  connect(encoderPopup_, &QComboBox::activated, this, [this] { selectedAudioEncoderChanged(); });
  connect(audioChannelsPopup_, &QComboBox::activated, this, [this] { selectedAudioChannelsChanged(); });
  connect(audioSampleRatePopup_, &QComboBox::activated, this, [this] { selectedAudioSampleRateChanged(); });
  connect(sampleSizePopup_, &QComboBox::activated, this, [this] { selectedAudioSampleSizeChanged(); });
  setEncoderEntries(encoderEntries ? std::move(*encoderEntries) : CT5SystemAudioEncoderEntries());
}

void CT5EditPresetAudioViewController::setEncoderEntries(platform::Array entries) {
  encoders_ = std::move(entries);
  loading_ = true;
  encoderPopup_->clear();
  // Each entry gets an item, with empty text if it is not a dictionary. Menu index and index in
  // encoders_ must stay equal, as EntryAt is called with the menu's index.
  for (const Value& entry : encoders_) {
    encoderPopup_->addItem(QString::fromStdString(
        entry.isDictionary() ? entry.dictionaryValue().stringForKey("formattedAudioDescription") : std::string()));
  }
  loading_ = false;
  fillChannelAndRateMenus();
}

// Rebuilds both menus from the chosen encoder. Without a chosen encoder they end up empty.
void CT5EditPresetAudioViewController::fillChannelAndRateMenus() {
  loading_ = true;
  audioChannelsPopup_->clear();
  audioSampleRatePopup_->clear();
  if (const Dictionary* entry = EntryAt(encoders_, encoderPopup_->currentIndex())) {
    if (const Array* channels = entry->arrayForKey(kAVMEncodableChannelsListKey)) {
      for (const Value& channel : *channels) {
        if (!channel.isDictionary()) continue;
        // Item data is stored as qlonglong, the same type the findData calls use for channels and
        // rates.
        audioChannelsPopup_->addItem(QString::fromStdString(channel.dictionaryValue().stringForKey("text")),
                                     qlonglong(channel.dictionaryValue().integerForKey("numChannels")));
      }
    }
    if (const Array* rates = entry->arrayForKey("formattedAudioSampleRates")) {
      for (const Value& rate : *rates) {
        if (!rate.isDictionary()) continue;
        audioSampleRatePopup_->addItem(QString::fromStdString(rate.dictionaryValue().stringForKey("text")),
                                       qlonglong(rate.dictionaryValue().integerForKey("value")));
      }
    }
  }
  // Cleared without regard to its earlier value, so a caller that is still loading has to set the
  // flag again after this call.
  loading_ = false;
  // Clearing and refilling changes the current text, so the custom state has to be worked out
  // afresh afterwards.
  checkSelectedAudioChannelsForCustomSelection();
  checkSelectedAudioSampleRateForCustomSelection();
}

void CT5EditPresetAudioViewController::viewBeingLoadedIntoSuperView() { selectFromPreset(); }

void CT5EditPresetAudioViewController::selectFromPreset() { showPresetOutput(); }

// Sets the menus from the preset without writing to it. The order matters: the encoder is chosen
// first, the dependent menus are filled from it, and then their items are selected. Without a
// preset the menus stay as they are.
void CT5EditPresetAudioViewController::showPresetOutput() {
  const auto preset = presetToEdit();
  if (!preset) return;
  loading_ = true;
  // Encoders the video codec's files cannot carry are disabled, with why.
  const auto codecId = preset->selectedVideoCodecId();
  const Dictionary registry = preset->mediaTranscodeRegistry();
  const Dictionary* codecEntry = codecId ? registry.dictionaryForKey(*codecId) : nullptr;
  // The mask is 0 when no codec is chosen or the registry has no entry for it, and then each
  // encoder is disabled.
  const int64_t valid = codecEntry ? codecEntry->integerForKey(kCT5RegistryValidAudioFormatsKey, 0) : 0;
  const CT5PresetAudioOutput output = CT5Preset::audioOutputOfPreset(*preset);
  auto* model = qobject_cast<QStandardItemModel*>(encoderPopup_->model());
  int chosen = -1;
  for (size_t i = 0; i < encoders_.size(); ++i) {
    const Dictionary* entry = EntryAt(encoders_, int(i));
    const auto code =
        entry ? CT5AudioFormatTypeForFormatId(uint32_t(entry->unsignedIntegerForKey(kAVMFormatIdKey))) : std::nullopt;
    // Code and mask are compared bit by bit: with a mask of 6, codes 2 and 4 would pass and 1
    // would not.
    const bool carried = code && (*code & valid) != 0;
    if (QStandardItem* item = model ? model->item(int(i)) : nullptr) {
      item->setEnabled(carried);
      item->setToolTip(carried ? QString() : QString("Not carried by the files of this video codec"));
    }
    // The first entry with the preset's format is taken, even if it was just disabled, so the menu
    // still shows what is stored. With no match chosen stays -1 and the placeholder appears.
    if (code && *code == output.format && chosen < 0) chosen = int(i);
  }
  encoderPopup_->setCurrentIndex(chosen);
  // The FFmpeg road decides the format of its files itself.
  encoderPopup_->setEnabled(!output.ffmpegRoad);
  encoderPopup_->setToolTip(output.ffmpegRoad ? QString("The format of this video codec's files is fixed") : QString());
  // Tells two empty selections apart: a format is set but no listed encoder has it, or the preset
  // names no format of its own.
  if (output.format != kCT5AudioFormatNative && chosen < 0)
    encoderPopup_->setPlaceholderText("Set by the video codec");
  else
    encoderPopup_->setPlaceholderText("Same as source");
  loading_ = false;
  fillChannelAndRateMenus();
  // fillChannelAndRateMenus has cleared the flag, and the selections below are still part of
  // loading.
  loading_ = true;
  const bool written = output.format != kCT5AudioFormatNative;
  audioChannelsPopup_->setEnabled(written);
  audioSampleRatePopup_->setEnabled(written);
  if (written) {
    // The values the conversion takes: the preset's own, or those it falls
    // back to.
    audioChannelsPopup_->setCurrentIndex(audioChannelsPopup_->findData(qlonglong(output.channels)));
    audioSampleRatePopup_->setCurrentIndex(audioSampleRatePopup_->findData(qlonglong(output.sampleRate)));
    // Runs when the value looked up above has no item. With the any-number list, which has no 8, a
    // preset count of 8 picks Custom and puts 8 in the field. If the list has no Custom item,
    // findText returns -1 and nothing is selected.
    if (const int64_t channels = preset->selectedAudioChannelCount();
        channels > 0 && audioChannelsPopup_->currentIndex() < 0) {
      numberOfCustomAudioChannels_ = channels;
      textNumberOfCustomAudioChannels_->setText(QString::number(channels));
      audioChannelsPopup_->setCurrentIndex(audioChannelsPopup_->findText("Custom"));
    }
    // The same fallback for the rate: a preset value missing from the menu goes into the typed
    // field, and Custom is chosen if it is offered.
    if (const int64_t rate = preset->selectedAudioSampleRate(); rate > 0 && audioSampleRatePopup_->currentIndex() < 0) {
      customAudioSampleRateValue_ = rate;
      textCustomSampleRate_->setText(QString::number(rate));
      audioSampleRatePopup_->setCurrentIndex(audioSampleRatePopup_->findText("Custom"));
    }
  } else {
    // With the native format there is no channel or rate choice to show, so both menus fall back
    // to their placeholder.
    audioChannelsPopup_->setCurrentIndex(-1);
    audioSampleRatePopup_->setCurrentIndex(-1);
  }
  // Only linear PCM has a sample size.
  sampleSizePopup_->setCurrentIndex(output.sampleSize > 0 ? sampleSizePopup_->findData(int(output.sampleSize)) : -1);
  const bool sized = output.format == kCT5AudioFormatLPCM;
  sampleSizePopup_->setEnabled(sized);
  // Three cases: PCM can be edited, another written format explains that the format decides, and
  // the native format follows the source.
  sampleSizePopup_->setPlaceholderText(written && !sized ? "Set by the format" : "Same as source");
  sampleSizePopup_->setToolTip(sized || !written ? QString() : QString("Compressed sound has no sample size"));
  loading_ = false;
  // Done after the selections above, since the text field's visibility depends on the item now
  // chosen.
  checkSelectedAudioChannelsForCustomSelection();
  checkSelectedAudioSampleRateForCustomSelection();
}

void CT5EditPresetAudioViewController::selectedAudioSampleSizeChanged() {
  auto preset = presetToEdit();
  // An index of -1 has no data and would be stored as 0.
  if (loading_ || !preset || sampleSizePopup_->currentIndex() < 0) return;
  preset->setSelectedAudioSampleSize(sampleSizePopup_->currentData().toLongLong());
}

void CT5EditPresetAudioViewController::checkSelectedAudioChannelsForCustomSelection() {
  // Decided by the item's text, so the Custom labels must keep starting with that word. An empty
  // selection has empty text and counts as not custom.
  customChannels_ = audioChannelsPopup_->currentText().startsWith("custom", Qt::CaseInsensitive);
  textNumberOfCustomAudioChannels_->setVisible(customChannels_);
  labelAudioChannels_->setVisible(customChannels_);
}

void CT5EditPresetAudioViewController::checkSelectedAudioSampleRateForCustomSelection() {
  customRate_ = audioSampleRatePopup_->currentText().startsWith("custom", Qt::CaseInsensitive);
  textCustomSampleRate_->setVisible(customRate_);
  // The menu texts are in kilohertz but the typed value is in hertz. The unit label therefore
  // stays visible and changes its text.
  labelSampleRateKHz_->setText(customRate_ ? "Hz" : "kHz");
}

// Stores the new format first, then carries the channels and rate over to the new encoder's menus.
// An encoder whose format has no code leaves the preset's format unchanged.
void CT5EditPresetAudioViewController::selectedAudioEncoderChanged() {
  if (loading_) return;
  fillChannelAndRateMenus();
  const Dictionary* entry = EntryAt(encoders_, encoderPopup_->currentIndex());
  auto preset = presetToEdit();
  if (!entry || !preset) return;
  if (const auto code = CT5AudioFormatTypeForFormatId(uint32_t(entry->unsignedIntegerForKey(kAVMFormatIdKey)))) {
    preset->setSelectedAudioFormatType(*code);
  }
  // The rate and channels the conversion would take stay chosen where the
  // encoder offers them (the preset's own, else 44.1 kHz stereo).
  const CT5PresetAudioOutput output = CT5Preset::audioOutputOfPreset(*preset);
  loading_ = true;
  // If the encoder does not offer this count, the selection left by the refill stays.
  if (const int at = audioChannelsPopup_->findData(qlonglong(output.channels)); at >= 0)
    audioChannelsPopup_->setCurrentIndex(at);
  if (const int at = audioSampleRatePopup_->findData(qlonglong(output.sampleRate)); at >= 0)
    audioSampleRatePopup_->setCurrentIndex(at);
  // Must be cleared before the next two calls, which store nothing while it is set.
  loading_ = false;
  selectedAudioChannelsChanged();
  selectedAudioSampleRateChanged();
  // Shows the preset once more, as the new format also decides the sample size menu and the
  // placeholders.
  showPresetOutput();
}

void CT5EditPresetAudioViewController::selectedAudioChannelsChanged() {
  // Comes first because customChannels_ decides below which value is stored.
  checkSelectedAudioChannelsForCustomSelection();
  auto preset = presetToEdit();
  if (loading_ || !preset || audioChannelsPopup_->currentIndex() < 0) return;
  // The Custom item's data is a marker and not a real count, so the typed number is stored in its
  // place.
  preset->setSelectedAudioChannelCount(customChannels_ ? numberOfCustomAudioChannels_
                                                       : audioChannelsPopup_->currentData().toLongLong());
}

void CT5EditPresetAudioViewController::selectedAudioSampleRateChanged() {
  checkSelectedAudioSampleRateForCustomSelection();
  auto preset = presetToEdit();
  if (loading_ || !preset || audioSampleRatePopup_->currentIndex() < 0) return;
  // The Custom item carries 0 as its data, so the typed rate in hertz is taken instead.
  preset->setSelectedAudioSampleRate(customRate_ ? customAudioSampleRateValue_
                                                 : audioSampleRatePopup_->currentData().toLongLong());
}

void CT5EditPresetAudioViewController::controlTextDidChange(QLineEdit* field) {
  if (!field || field->property("identifier").toString() != kCT5NumericOnlyIdentifier) return;
  const QString digits = CT5DigitsOnlyText(field->text());
  // Text is replaced just when a character was dropped, which keeps the cursor in place during
  // normal typing.
  if (digits != field->text()) field->setText(digits);
}

void CT5EditPresetAudioViewController::controlTextDidEndEditing(QLineEdit* field) {
  // Empty text converts to 0 and is ignored like a null field, so the last good number stays in
  // use.
  const int64_t value = field ? field->text().toLongLong() : 0;
  if (value <= 0) return;
  // The typed values are kept and, while their custom item is chosen, stored.
  if (field == textNumberOfCustomAudioChannels_) {
    // Set before selectedAudioChannelsChanged runs, since that method reads the member and not the
    // field.
    numberOfCustomAudioChannels_ = value;
    updateCurrentlySelectedAudioRegistryEntryValue(value, "numberOfCustomAudioChannelsKey");
    if (customChannels_) selectedAudioChannelsChanged();
  } else if (field == textCustomSampleRate_) {
    // As with the channels, the member must be current before the handler stores it. If another
    // rate is chosen, the number waits until Custom is picked.
    customAudioSampleRateValue_ = value;
    updateCurrentlySelectedAudioRegistryEntryValue(value, "customAudioSampleRateValueKey");
    if (customRate_) selectedAudioSampleRateChanged();
  }
}

void CT5EditPresetAudioViewController::updateCurrentlySelectedAudioRegistryEntryValue(int64_t, const std::string&) {}
