/*
 * Builds the Video tab, shows a preset in it and writes the user's choices back. A new preset is
 * loaded later on the main queue: the codec's registry entry decides which items exist or are
 * enabled, loaders select what the preset holds, and values without an item are replaced. User
 * actions go the other way, from a signal to a handler to the preset, often ending in an update of
 * dependent controls and a store write. Menu items are recognised by tags in their item data. Free
 * functions at the top do the conversions and list edits.
 */
#include "app/interface/CT5EditPresetVideoViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "app/interface/CT5OverlayAnchorViewController.h"
#include "app/interface/CT5SmallViews.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/media_settings.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The tag tells what kind of item this is and may be shared, as by the fixed frame sizes. The
// value tells items with the same tag apart.
constexpr int kTagRole = Qt::UserRole + 1;
constexpr int kValueRole = Qt::UserRole + 2;

// DNxHD's registry entry also lists "mov" for the platform engine; its
// description offers FFmpeg's encoder only.
constexpr std::array<CT5VideoCodecChoice, 13> kCodecChoices = {{
    {.codecId = kCT5H264Id, .title = "H.264", .platformEncoder = true, .ffmpegEncoder = "libx264"},
    {.codecId = kCT5JPEG2000Id, .title = "JPEG 2000", .platformEncoder = false, .ffmpegEncoder = "jpeg2000"},
    {.codecId = kCT5MotionJPEGId, .title = "Motion JPEG", .platformEncoder = true, .ffmpegEncoder = "mjpeg"},
    {.codecId = kCT5MPEG4Id, .title = "MPEG-4", .platformEncoder = false, .ffmpegEncoder = "mpeg4"},
    {.codecId = kCT5MPEG2Id, .title = "MPEG-2", .platformEncoder = false, .ffmpegEncoder = "mpeg2video"},
    {.codecId = kCT5ProRes4444Id, .title = "ProRes 4444", .platformEncoder = true, .ffmpegEncoder = nullptr},
    {.codecId = kCT5ProRes422Id, .title = "ProRes 422", .platformEncoder = true, .ffmpegEncoder = nullptr},
    {.codecId = kCT5ProRes422HQId, .title = "ProRes 422 - HQ", .platformEncoder = true, .ffmpegEncoder = nullptr},
    {.codecId = kCT5ProRes422LTId, .title = "ProRes 422 - LT", .platformEncoder = true, .ffmpegEncoder = nullptr},
    {.codecId = kCT5ProRes422ProxyId, .title = "ProRes 422 - Proxy", .platformEncoder = true, .ffmpegEncoder = nullptr},
    {.codecId = kCT5AvidDNxHDId, .title = "Avid DNxHD", .platformEncoder = false, .ffmpegEncoder = "dnxhd"},
    {.codecId = kCT5DigitalVideoId,
     .title = "Digital Video (DV)",
     .platformEncoder = false,
     .ffmpegEncoder = "dvvideo"},
    {.codecId = kCT5WindowsMediaId, .title = "Windows Media", .platformEncoder = false, .ffmpegEncoder = "wmv2"},
}};

// Specific frame rates of the menu; none of the fixed items' titles starts
// with a number.
constexpr const char* kSpecificFrameRates[] = {"23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};

// Width and height in pixels, as they are stored in the preset and shown in the item's title.
struct SpecificSize {
  int width, height;
};
// The smallest and largest entries, 160 by 120 and 3840 by 2160, are also the limits that
// storeCustomDimensions applies to a typed size.
constexpr SpecificSize kSpecificSizes[] = {{160, 120}, {320, 240},  {480, 270},   {640, 480},
                                           {960, 540}, {1280, 720}, {1920, 1080}, {3840, 2160}};
// Divisors of the source size, matched by position with the titles in buildControls: 1 is Current,
// 2 is Half and 16 is Sixteenth. Both lists must keep the same order and length.
constexpr int64_t kScaleFactors[] = {1, 2, 4, 8, 16};

// Anchor bits of the crop buttons, cells row by row from the top left.
constexpr std::array<int64_t, 9> kAnchorBits = {9, 10, 12, 17, 18, 20, 33, 34, 36};

// The primaries text goes into the preset as it stands, while the title is for display. The two
// can change independently, but altering a primaries text would leave stored presets without a
// matching item.
struct ColourChoice {
  const char* primaries;  // nullptr: automatic
  const char* title;
};
// The automatic entry has no text to store. Its item gets a tag of its own, and choosing it clears
// the preset's primaries.
constexpr ColourChoice kColourChoices[] = {
    {nullptr, "Automatic"}, {"ITU_R_2020", "Rec. 2020"},       {"ITU_R_709_2", "Rec. 709"},
    {"P22", "sRGB"},        {"SMPTE_C", "Rec. 601 (SMPTE-C)"}, {"EBU_3213", "Rec. 601 (EBU 3213)"}};

// The code is tested as a bit mask against the codec's valid formats in loadAudioFormat, so it has
// to share bits with that mask for the item to be enabled.
struct AudioFormatChoice {
  int64_t code;
  const char* title;
};
// The menu lists the formats in this order. They are looked up by code, so reordering changes the
// display and no stored choice.
constexpr AudioFormatChoice kAudioFormats[] = {
    {kCT5AudioFormatNative, "Native"},
    {kCT5AudioFormatBestFit, "Best Fit"},
    {kCT5AudioFormatLPCM, "Linear PCM"},
    {kCT5AudioFormatAppleLossless, "Apple Lossless"},
    {kCT5AudioFormatAAC, "AAC"},
    {kCT5AudioFormatAC3Fixed, "AC-3 (fixed)"},
    {kCT5AudioFormatAC3, "AC-3 (variable)"},
    {kCT5AudioFormatMP2, "MPEG Layer II"},
    {kCT5AudioFormatMP3, "MP3"},
    {kCT5AudioFormatWMA1, "Windows Media Audio 1"},
    {kCT5AudioFormatWMA2, "Windows Media Audio 2"},
    {kCT5AudioFormatMSADPCM, "Microsoft ADPCM"},
    {kCT5AudioFormatALaw, "A-law"},
    {kCT5AudioFormatMuLaw, "\u00B5-law"},
};

// The value is attached when one is given. Items such as the frame rates carry none, and their
// handler reads the title instead.
void AddItem(QComboBox* menu, const QString& title, const QString& tag, const QVariant& value = {}) {
  menu->addItem(title);
  const int index = menu->count() - 1;
  menu->setItemData(index, tag, kTagRole);
  if (value.isValid()) menu->setItemData(index, value, kValueRole);
}

// A separator takes up an index like any other item. Its tag lets KeepOnlyItems spare it and lets
// the sample rates find their place in front of "separator2".
void AddSeparator(QComboBox* menu, const QString& tag = "separator") {
  menu->insertSeparator(menu->count());
  menu->setItemData(menu->count() - 1, tag, kTagRole);
}

// A disabled item stays in the list but cannot be picked by the user, while setCurrentIndex can
// still select it. An index outside the menu has no item and changes nothing.
void SetItemEnabled(QComboBox* menu, int index, bool enabled) {
  auto* model = qobject_cast<QStandardItemModel*>(menu->model());
  if (!model) return;
  if (QStandardItem* item = model->item(index)) item->setEnabled(enabled);
}

// Removes every item whose tag is not among the kept ones.
void KeepOnlyItems(QComboBox* menu, const std::set<QString>& kept) {
  // Walking from the end keeps the indexes still to be visited valid while items are removed.
  for (int i = menu->count() - 1; i >= 0; --i) {
    if (!kept.count(CT5EditPresetVideoViewController::tagOfItem(menu, i))) menu->removeItem(i);
  }
}

// A boolean of the entry; `absent` when it holds none.
bool EntryFlag(const Dictionary* entry, const char* key, bool absent) {
  if (!entry) return absent;
  // A null value counts as missing. Callers choose the default for that case: restricted bit rates
  // and profiles are off unless the entry allows them, custom and scaled sizes are on unless it
  // forbids them.
  const Value* value = entry->find(key);
  if (!value || value->isNull()) return absent;
  return value->boolValue();
}

// Values that are not strings are skipped, so the result can be shorter than the array. A null
// array gives an empty list.
std::vector<std::string> TextsOf(const Array* array) {
  std::vector<std::string> texts;
  if (!array) return texts;
  for (const Value& value : *array) {
    if (value.isString()) texts.push_back(value.stringValue());
  }
  return texts;
}

// The parent owns the menu. The object name identifies it from outside, for example in a test's
// failure message.
QComboBox* NewMenu(QWidget* parent, const char* name) {
  auto* menu = new QComboBox(parent);
  menu->setObjectName(name);
  return menu;
}

// The "identifier" property marks the field for controlTextDidChange, which removes everything but
// digits from fields that carry it.
QLineEdit* NewNumericField(QWidget* parent, const char* name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setProperty("identifier", "numericOnlyTextBox");
  field->setMaximumWidth(80);
  return field;
}

// The extensions of an encoder registry entry that the engine writes, in menu order.
Array ExtensionsOfEngine(const Dictionary& entry, const char* engine) {
  Array extensions;
  const Dictionary* engines = entry.dictionaryForKey(kCT5RegistryExtensionsKey);
  const Array* ordered = entry.arrayForKey(kCT5RegistryOrderedExtensionsKey);
  // Two parts of the entry are needed: the dictionary tells which engine writes an extension, and
  // the ordered list gives the sequence. With either missing the result is empty.
  if (!engines || !ordered) return extensions;
  for (const Value& extension : *ordered) {
    // For an ordered list of mov, mp4 and avi where the engine is named for mp4 and avi, the
    // result is mp4, avi. An extension absent from the dictionary is left out.
    if (extension.isString() && engines->stringForKey(extension.stringValue()) == engine)
      extensions.push_back(extension);
  }
  return extensions;
}

Dictionary FFmpegDescription(const char* title, const char* codec, Array extensions) {
  return Dictionary{{"title", Value(title)}, {"codec", Value(codec)}, {"extensions", Value(std::move(extensions))}};
}

// Differs from the FFmpeg form by its numeric codecType, which is widened to 64 bits for storage.
Dictionary PlatformDescription(const char* title, const std::string& codec, uint32_t codecType, Array extensions) {
  return Dictionary{{"title", Value(title)},
                    {"codec", Value(codec)},
                    {"codecType", Value(uint64_t(codecType))},
                    {"extensions", Value(std::move(extensions))}};
}

// Joins the two engines' descriptions under one title and keeps both parts whole, so a reader can
// still see which engine writes which extension.
Dictionary HybridDescription(const char* title, Dictionary apple, Dictionary ffmpeg) {
  Array extensions = apple.arrayForKey("extensions") ? *apple.arrayForKey("extensions") : Array{};
  if (const Array* more = ffmpeg.arrayForKey("extensions")) {
    for (const Value& extension : *more) {
      // The platform's extensions come first and repeats are dropped: mov, mp4 joined with mp4,
      // avi gives mov, mp4, avi.
      if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
        extensions.push_back(extension);
      }
    }
  }
  // The joined list is complete at this point, so both descriptions can be moved from.
  return Dictionary{{"title", Value(title)},
                    {"apple", Value(std::move(apple))},
                    {"ffmpeg", Value(std::move(ffmpeg))},
                    {"extensions", Value(std::move(extensions))}};
}

// The sign between the numbers is U+00D7, not the letter x, so a search by title has to use it as
// well.
std::string SizeTitle(int width, int height) { return std::to_string(width) + " \u00D7 " + std::to_string(height); }

}  // namespace

const std::array<CT5VideoCodecChoice, 13>& CT5VideoCodecChoices() { return kCodecChoices; }

// Describes each codec choice found in the registry, in menu order. A codec without an entry is
// left out, so positions in the result need not match positions in the table.
platform::Array CT5AvailableVideoOutputs() {
  const Dictionary registry = CT5PresetMediaEncodingOptions::currentMediaEncoderRegistry();
  Array outputs;
  for (const CT5VideoCodecChoice& choice : kCodecChoices) {
    const Dictionary* entry = registry.dictionaryForKey(choice.codecId);
    if (!entry) continue;
    Dictionary platformOutput, ffmpegOutput;
    // The two encoder fields of the choice decide which halves are filled. The registry entry then
    // supplies the extensions for the engine concerned.
    if (choice.platformEncoder) {
      platformOutput = PlatformDescription(choice.title, entry->stringForKey(kCT5RegistryQTCodecKey),
                                           uint32_t(entry->integerForKey(kCT5RegistryQTCodecCodeKey)),
                                           ExtensionsOfEngine(*entry, kCT5EnginePlatform));
    }
    if (choice.ffmpegEncoder) {
      ffmpegOutput =
          FFmpegDescription(choice.title, choice.ffmpegEncoder, ExtensionsOfEngine(*entry, kCT5EngineFFmpeg));
    }
    // H.264 and Motion JPEG have both encoders and get the joined form. The other codecs name
    // exactly one, so the other branch has a single filled description to pass on.
    if (choice.platformEncoder && choice.ffmpegEncoder) {
      outputs.push_back(Value(HybridDescription(choice.title, std::move(platformOutput), std::move(ffmpegOutput))));
    } else {
      outputs.push_back(Value(choice.platformEncoder ? std::move(platformOutput) : std::move(ffmpegOutput)));
    }
  }
  return outputs;
}

// Turns a codec id into its extensions in registry order, whichever engine writes them. A value
// that is not a string, an unknown codec and an entry without a list all give an empty array.
platform::Array CT5SelectedVideoCodecExtensionsTransformer(const platform::Value& value) {
  if (!value.isString()) return {};
  const Dictionary registry = CT5PresetMediaEncodingOptions::currentMediaEncoderRegistry();
  const Dictionary* entry = registry.dictionaryForKey(value.stringValue());
  if (!entry) return {};
  const Array* extensions = entry->arrayForKey(kCT5RegistryOrderedExtensionsKey);
  return extensions ? *extensions : Array{};
}

// For "videoBitRate" the result is "videoBitRate-index", the key under which CT5StoredMenuIndex
// looks for a menu position.
std::string CT5IndexKeyForStandardRegistryKey(const std::string& key) { return key + "-index"; }

// Falls back to 0, the first item, when there is no entry or no stored number.
int64_t CT5StoredMenuIndex(const platform::Dictionary* entry, const std::string& key, int64_t itemCount) {
  if (!entry) return 0;
  const Value* stored = entry->find(CT5IndexKeyForStandardRegistryKey(key));
  if (!stored || !stored->isNumber()) return 0;
  const int64_t index = stored->integerValue();
  // The count may have shrunk since the index was stored. With two items, a stored 1 is used and a
  // stored 2 becomes 0.
  return index < itemCount ? index : 0;
}

// Reduces a rate code to a whole number so that loadFrameRate can compare it with the menu titles.
int64_t CT5FrameRateKeyForCode(uint64_t code) {
  const AVMFramesPerSeconds fps = AVMFrameRate::fpsForVideoFrameRate(code);
  // Guards the division and returns 0, which loadFrameRate does not match with any item.
  if (fps.nominalSeconds == 0) return 0;
  // 25000 frames in 1000 nominal seconds give 25. A fraction is cut off, not rounded.
  return static_cast<int64_t>(double(fps.frames) / double(fps.nominalSeconds));
}

// Reading stops at the first character that does not belong to the number, and text without a
// leading number gives 0. That is how "Half Step" is told from "24".
float CT5LeadingFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

int64_t CT5TruncatedLeadingNumber(const std::string& title) {
  const float value = CT5LeadingFloat(title);
  // strtof also accepts words such as "inf" and "nan", and casting those to an integer is
  // undefined, so they become 0. An ordinary title such as "29.97" becomes 29.
  return std::isfinite(value) ? static_cast<int64_t>(value) : 0;
}

// Text inside the range comes back unchanged and is not reformatted. With the limits 1 and 240,
// empty text reads as 0 and gives "1", "30" stays "30", and "2997" gives "240".
std::string CT5ClampedNumericText(const std::string& text, uint64_t minimum, uint64_t maximum) {
  const float value = CT5LeadingFloat(text);
  // The test is negated so that a NaN, for which every comparison is false, also ends at the
  // minimum.
  if (!(value >= float(minimum))) return std::to_string(minimum);
  if (value > float(maximum)) return std::to_string(maximum);
  return text;
}

// Writes the rate in kilohertz with three decimals: 44100 becomes "44.100" and 11025 becomes
// "11.025". The same text is used to add menu items and to find them again.
std::string CT5SampleRateTitle(int64_t hertz) {
  char title[32];
  std::snprintf(title, sizeof title, "%.3f", double(float(hertz) / 1000.0f));
  return title;
}

int64_t CT5SampleRateFromTitle(const std::string& title) {
  // The product has to stay in float. 44.1 is held as slightly less than 44.1, and the float
  // product rounds back to 44100, while a double product would be about 44099.998 and be cut to
  // 44099.
  return static_cast<int64_t>(CT5LeadingFloat(title) * 1000.0f);
}

// Adds a track with the lowest free number and returns the list in numeric order. Numbers 1, 2 and
// 4 get a new 3 between 2 and 4.
platform::Array CT5AddingExcludedAudioTrack(const platform::Array& tracks) {
  std::set<int64_t> used;
  for (const Value& track : tracks) {
    if (!track.isDictionary()) continue;
    // Entries that are not dictionaries, or that hold no number, block no number here and are
    // still carried over into the result.
    if (const Value* number = track.dictionaryValue().find("trackNumber"); number && number->isNumber()) {
      used.insert(number->integerValue());
    }
  }
  // Counting starts at 1, so an empty list receives track 1. The search passes over used numbers
  // until it meets a gap.
  int64_t next = 1;
  while (used.count(next)) ++next;
  Array result = tracks;
  result.push_back(Value(Dictionary{{"trackNumber", Value(next)}}));
  auto numberOf = [](const Value& track) -> std::optional<int64_t> {
    if (!track.isDictionary()) return std::nullopt;
    const Value* number = track.dictionaryValue().find("trackNumber");
    if (!number || !number->isNumber()) return std::nullopt;
    return number->integerValue();
  };
  // Entries without a number keep their place before the numbered ones.
  std::stable_sort(result.begin(), result.end(), [&](const Value& a, const Value& b) {
    const auto na = numberOf(a), nb = numberOf(b);
    // An entry without a number sorts before one with a number, and two such entries count as
    // equal. This keeps the comparison consistent, which stable_sort requires.
    if (!na || !nb) return !na && nb;
    return *na < *nb;
  });
  return result;
}

// The rows are positions in the list as passed in. Copying the survivors leaves those positions
// valid throughout, whereas erasing in place would shift them. From three tracks, rows 0 and 2
// leave the middle one, and a row past the end has no effect.
platform::Array CT5RemovingExcludedAudioTracks(const platform::Array& tracks, const std::vector<uint64_t>& rows) {
  Array result;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (std::find(rows.begin(), rows.end(), i) == rows.end()) result.push_back(tracks[i]);
  }
  return result;
}

// ---- table ----

std::vector<uint64_t> CT5EditPresetExcludeAudioTableView::selectedRowIndexes() const {
  std::set<uint64_t> rows;
  // The selection reports cells, not rows. The set merges repeats and yields the rows in ascending
  // order.
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows.insert(uint64_t(index.row()));
  return {rows.begin(), rows.end()};
}

// Delete acts on the tab, which edits the preset and rebuilds this table. Other keys, and Delete
// before a tab has been set, go to the ordinary table handling.
void CT5EditPresetExcludeAudioTableView::keyPressEvent(QKeyEvent* event) {
  if (tab_ && CT5KeyEventIsDelete(*event)) {
    tab_->removeExcludedAudioTrackFromPreset();
    // Marks the key as used, so that it does not travel on to the parent widget.
    event->accept();
    return;
  }
  QTableWidget::keyPressEvent(event);
}

// ---- tab ----

CT5EditPresetVideoViewController::CT5EditPresetVideoViewController(QWidget* parent)
    : CT5EditPresetViewController(parent) {
  setObjectName("CT5EditPresetVideoView");
  availableVideoOutputs_ = CT5AvailableVideoOutputs();
  // Just the fixed items are made here. What depends on a codec is filled in when a preset is
  // loaded.
  buildControls();
}

// Without a value the first item with the tag is returned, which suits tags that occur once. With
// a value both have to match, and callers pass the type the item was given: QString, qlonglong or
// QSize. The result is -1 when nothing matches.
int CT5EditPresetVideoViewController::indexOfItem(const QComboBox* menu, const QString& tag, const QVariant& value) {
  for (int i = 0; i < menu->count(); ++i) {
    if (menu->itemData(i, kTagRole).toString() != tag) continue;
    if (!value.isValid() || menu->itemData(i, kValueRole) == value) return i;
  }
  return -1;
}

// An empty menu has the current index -1, which becomes an empty tag and so equals none of the
// tags that handlers test for.
QString CT5EditPresetVideoViewController::tagOfItem(const QComboBox* menu, int index) {
  return index < 0 ? QString() : menu->itemData(index, kTagRole).toString();
}

// An index without an item counts as disabled, so a failed lookup can be passed in directly.
bool CT5EditPresetVideoViewController::itemIsEnabled(const QComboBox* menu, int index) {
  auto* model = qobject_cast<QStandardItemModel*>(menu->model());
  QStandardItem* item = model ? model->item(index) : nullptr;
  return item && item->isEnabled();
}

// Menus are connected through activated, which Qt sends for user choices and not for
// setCurrentIndex, so loading does not run the handlers. Check boxes use toggled, which does fire
// on setChecked, and loading blocks their signals for that reason.
void CT5EditPresetVideoViewController::buildControls() {
  // The controls scroll when the pane is shorter than they are.
  auto* tabLayout = new QVBoxLayout(this);
  tabLayout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  tabLayout->addWidget(scroll);
  // Created without a parent because setWidget below hands it to the scroll area.
  auto* content = new QWidget();
  scroll->setWidget(content);
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* columns = new QHBoxLayout();
  outer->addLayout(columns);
  auto* videoBox = new QGroupBox("Video", this);
  auto* audioBox = new QGroupBox("Audio", this);
  // Adding the boxes to this layout moves them from the tab to the content widget, so they scroll
  // along with it.
  columns->addWidget(videoBox, 3);
  columns->addWidget(audioBox, 2);
  auto* video = new QFormLayout(videoBox);
  auto* audio = new QFormLayout(audioBox);

  // Codec and extension.
  popupVideoCodecs_ = NewMenu(videoBox, "popupVideoCodecs");
  // The codec id is the item's value. Both loading and selectedVideoCodecChanged go by it, so
  // titles can change without affecting presets.
  for (const auto& codec : kCodecChoices) AddItem(popupVideoCodecs_, codec.title, "codec", QString(codec.codecId));
  popupVideoExtensions_ = NewMenu(videoBox, "popupVideoExtensions");
  auto* codecRow = new QHBoxLayout();
  codecRow->addWidget(popupVideoCodecs_, 1);
  codecRow->addWidget(popupVideoExtensions_);
  video->addRow("Codec:", codecRow);
  connect(popupVideoCodecs_, &QComboBox::activated, this, [this] { selectedVideoCodecChanged(); });
  // Extension items carry no tag or value. Their position, which follows the registry's ordered
  // list, is what the handler passes on.
  connect(popupVideoExtensions_, &QComboBox::activated, this, [this] { updateSelectedOutputExtension(); });

  // Frame rate.
  popupVideoFrameRate_ = NewMenu(videoBox, "popupVideoFrameRate");
  // The four modes come first under tags of their own. The specific rates share the tag "rate",
  // and the handler treats any tag other than the four as a specific rate.
  AddItem(popupVideoFrameRate_, "Current", "current");
  AddItem(popupVideoFrameRate_, "Half Step", "halfStep");
  AddItem(popupVideoFrameRate_, "Custom", "custom");
  AddItem(popupVideoFrameRate_, "Restrict To", "restrict");
  AddSeparator(popupVideoFrameRate_);
  for (const char* rate : kSpecificFrameRates) AddItem(popupVideoFrameRate_, rate, "rate");
  // This field lacks the "identifier" property of the numeric fields, so controlTextDidChange
  // names it explicitly.
  textCustomFPS_ = new QLineEdit(videoBox);
  textCustomFPS_->setObjectName("textCustomFPS");
  textCustomFPS_->setMaximumWidth(60);
  auto* rateRow = new QHBoxLayout();
  rateRow->addWidget(popupVideoFrameRate_, 1);
  rateRow->addWidget(textCustomFPS_);
  video->addRow("Frame Rate:", rateRow);
  connect(popupVideoFrameRate_, &QComboBox::activated, this, [this] { popupFrameRateSelectionChanged(); });

  // Frame size, aspect and crop anchor.
  popupVideoDimensions_ = NewMenu(videoBox, "popupVideoDimensions");
  const char* scaleTitles[] = {"Current", "Half", "Quarter", "Eighth", "Sixteenth"};
  for (size_t i = 0; i < std::size(kScaleFactors); ++i) {
    AddItem(popupVideoDimensions_, scaleTitles[i], "scale", qlonglong(kScaleFactors[i]));
  }
  AddSeparator(popupVideoDimensions_);
  for (const auto& size : kSpecificSizes) {
    // The size is kept as one QSize, so a lookup compares width and height together and the title
    // need not be parsed.
    AddItem(popupVideoDimensions_, QString::fromStdString(SizeTitle(size.width, size.height)), "size",
            QSize(size.width, size.height));
  }
  AddSeparator(popupVideoDimensions_);
  AddItem(popupVideoDimensions_, "Custom", "customSize");
  textCustomWidth_ = NewNumericField(videoBox, "textCustomWidth");
  textCustomHeight_ = NewNumericField(videoBox, "textCustomHeight");
  auto* sizeRow = new QHBoxLayout();
  sizeRow->addWidget(popupVideoDimensions_, 1);
  sizeRow->addWidget(textCustomWidth_);
  sizeRow->addWidget(textCustomHeight_);
  video->addRow("Frame Size:", sizeRow);
  connect(popupVideoDimensions_, &QComboBox::activated, this, [this] { selectedVideoDimensionsChanged(); });

  preserveAspectRatio_ = new QCheckBox("Preserve aspect ratio", videoBox);
  preserveAspectRatio_->setObjectName("preserveAspectRatio");
  popupAspectRatioPreservation_ = NewMenu(videoBox, "popupAspectRatioPreservation");
  // The numbers 2, 3 and 4 are what the preset stores. Letterbox has to stay first, because
  // loadAspect pairs item 0 with type 2 when it corrects an unknown value.
  AddItem(popupAspectRatioPreservation_, "Letterbox", "aspect", qlonglong(2));
  AddItem(popupAspectRatioPreservation_, "Crop", "aspect", qlonglong(3));
  AddItem(popupAspectRatioPreservation_, "Fit", "aspect", qlonglong(4));
  auto* aspectRow = new QHBoxLayout();
  aspectRow->addWidget(preserveAspectRatio_);
  aspectRow->addWidget(popupAspectRatioPreservation_, 1);
  video->addRow("Aspect:", aspectRow);
  connect(preserveAspectRatio_, &QCheckBox::toggled, this, [this](bool on) {
    if (auto preset = presetToEdit()) preset->setPreserveAspectRatio(on);
    // The box decides whether the crop anchor can be shown, so the visibility is worked out again
    // and the change is written to the store.
    genericInterfaceItemTriggeredNeedForGUIRefresh();
  });
  connect(popupAspectRatioPreservation_, &QComboBox::activated, this, [this] { videoAspectRatioPopupChanged(); });

  boxCropAnchor_ = new QGroupBox("Crop Anchor", videoBox);
  boxCropAnchor_->setObjectName("boxCropAnchor");
  auto* anchorGrid = new QGridLayout(boxCropAnchor_);
  anchorGrid->setSpacing(2);
  for (size_t cell = 0; cell < anchorButtons_.size(); ++cell) {
    auto* button = new CT5CropAnchorButton(boxCropAnchor_);
    // Cells run row by row: cell 5 goes to row 1, column 2. The anchor table uses the same order,
    // so a button's place in the array gives its stored value.
    anchorGrid->addWidget(button, int(cell / 3), int(cell % 3));
    connect(button, &QPushButton::clicked, this, [this, button] { anchorButtonPressed(button); });
    anchorButtons_[cell] = button;
  }
  video->addRow(QString(), boxCropAnchor_);

  // Bit depth, colour, bit rate, profile.
  popupVideoBitDepths_ = NewMenu(videoBox, "popupVideoBitDepths");
  AddItem(popupVideoBitDepths_, "Automatic", "automaticDepth");
  video->addRow("Bit Depth:", popupVideoBitDepths_);
  connect(popupVideoBitDepths_, &QComboBox::activated, this, [this] { selectedVideoBitDepthDidChange(); });
  popupVideoColorSpace_ = NewMenu(videoBox, "popupVideoColorSpace");
  for (const auto& colour : kColourChoices) {
    // Automatic gets a separate tag and no value, so a lookup under "primaries" cannot land on it.
    AddItem(popupVideoColorSpace_, colour.title, colour.primaries ? "primaries" : "automaticColor",
            colour.primaries ? QVariant(QString(colour.primaries)) : QVariant());
  }
  video->addRow("Color Primaries:", popupVideoColorSpace_);
  connect(popupVideoColorSpace_, &QComboBox::activated, this, [this] { selectedColorPrimariesDidChange(); });
  popupVideoBitRate_ = NewMenu(videoBox, "popupVideoBitRate");
  AddItem(popupVideoBitRate_, "Automatic", "automaticRate");
  // This item is addressed by its position 1 in loadBitRate, in the handler and in the visibility
  // update. An item inserted before it would break all three.
  AddItem(popupVideoBitRate_, "Restrict To (kbps)", "customRate");
  textRestrictedDataRate_ = NewNumericField(videoBox, "textRestrictedDataRate");
  auto* bitRateRow = new QHBoxLayout();
  bitRateRow->addWidget(popupVideoBitRate_, 1);
  bitRateRow->addWidget(textRestrictedDataRate_);
  video->addRow("Bit Rate:", bitRateRow);
  connect(popupVideoBitRate_, &QComboBox::activated, this, [this] { selectedVideoBitRateOptionDidChange(); });
  popupVideoProfile_ = NewMenu(videoBox, "popupVideoProfile");
  AddItem(popupVideoProfile_, "Automatic", "automaticProfile");
  video->addRow("Profile:", popupVideoProfile_);
  connect(popupVideoProfile_, &QComboBox::activated, this, [this] { selectedVideoProfileDidChange(); });

  popupProRes422BitDepth_ = NewMenu(videoBox, "popupProRes422BitDepth");
  // The preset stores the position itself, 0 for 8-bit and 1 for 10-bit, so the order of these two
  // items must not change.
  popupProRes422BitDepth_->addItems({"8-bit", "10-bit"});
  video->addRow("ProRes 422 Depth:", popupProRes422BitDepth_);
  connect(popupProRes422BitDepth_, &QComboBox::activated, this, [this](int index) {
    auto preset = presetToEdit();
    if (!preset || index < 0) return;
    // The last of the two depth choices counts: the bit-depth menu goes
    // back to automatic, where this choice decides.
    preset->setProRes422BitDepthIndex(uint64_t(index));
    // -2 is the value selectedVideoBitDepthDidChange stores for Automatic.
    preset->setVideoBitDepth(-2);
    // Setting the index from code does not send activated, so this does not come back through the
    // other depth handler.
    popupVideoBitDepths_->setCurrentIndex(indexOfItem(popupVideoBitDepths_, "automaticDepth"));
    showReasonOfDisabledChoice(popupVideoBitDepths_);
  });
  popupH264ColorRange_ = NewMenu(videoBox, "popupH264ColorRange");
  // Here too the position is stored, with 1 for Full Range.
  popupH264ColorRange_->addItems({"Video Range", "Full Range"});
  video->addRow("H.264 Range:", popupH264ColorRange_);
  connect(popupH264ColorRange_, &QComboBox::activated, this, [this](int index) {
    if (auto preset = presetToEdit(); preset && index >= 0) preset->setH264ColorRangeIndex(uint64_t(index));
  });
  useGPUAcceleration_ = new QCheckBox("Use GPU acceleration", videoBox);
  useGPUAcceleration_->setObjectName("useGPUAcceleration");
  video->addRow(QString(), useGPUAcceleration_);
  connect(useGPUAcceleration_, &QCheckBox::toggled, this, [this](bool on) {
    if (auto preset = presetToEdit()) preset->setUseGPUAcceleration(on);
  });

  // Audio.
  audioFormatPopup_ = NewMenu(audioBox, "audioFormatPopup");
  for (const auto& format : kAudioFormats) AddItem(audioFormatPopup_, format.title, "format", qlonglong(format.code));
  audio->addRow("Format:", audioFormatPopup_);
  connect(audioFormatPopup_, &QComboBox::activated, this, [this] { selectedAudioFormatPopupChanged(); });
  audioSampleRatePopup_ = NewMenu(audioBox, "audioSampleRatePopup");
  AddItem(audioSampleRatePopup_, "Native", "native");
  AddItem(audioSampleRatePopup_, "Best Fit", "bestFit");
  // The two separators stand next to each other until rates are inserted between them. The
  // finished menu reads Native, Best Fit, the rates, Custom, with a line on either side of the
  // rates.
  AddSeparator(audioSampleRatePopup_, "separator1");
  AddSeparator(audioSampleRatePopup_, "separator2");
  AddItem(audioSampleRatePopup_, "Custom", "custom");
  audio->addRow("Sample Rate:", audioSampleRatePopup_);
  connect(audioSampleRatePopup_, &QComboBox::activated, this, [this] { audioSampleRatePopupSelectionChanged(); });
  audioSampleRateCustomText_ = NewNumericField(audioBox, "audioSampleRateCustomText");
  audioSampleRateCustomLabel_ = new QLabel("Hz", audioBox);
  auto* customRateRow = new QHBoxLayout();
  customRateRow->addWidget(audioSampleRateCustomText_);
  customRateRow->addWidget(audioSampleRateCustomLabel_);
  customRateRow->addStretch();
  audio->addRow(QString(), customRateRow);
  audioChannelsPopup_ = NewMenu(audioBox, "audioChannelsPopup");
  AddItem(audioChannelsPopup_, "Match Source", "matchSource");
  AddItem(audioChannelsPopup_, "Best Fit", "bestFit");
  AddItem(audioChannelsPopup_, "Mono", "mono");
  AddItem(audioChannelsPopup_, "Stereo", "stereo");
  AddItem(audioChannelsPopup_, "Quad", "quad");
  AddItem(audioChannelsPopup_, "Custom", "custom");
  audio->addRow("Channels:", audioChannelsPopup_);
  connect(audioChannelsPopup_, &QComboBox::activated, this, [this] { audioChannelsSelectionChanged(); });
  audioChannelsCustomChannelsText_ = NewNumericField(audioBox, "audioChannelsCustomChannelsText");
  audioChannelsCustomChannelsLabel_ = new QLabel("channels", audioBox);
  auto* customChannelsRow = new QHBoxLayout();
  customChannelsRow->addWidget(audioChannelsCustomChannelsText_);
  customChannelsRow->addWidget(audioChannelsCustomChannelsLabel_);
  customChannelsRow->addStretch();
  audio->addRow(QString(), customChannelsRow);

  excludeCertainAudioTracks_ = new QCheckBox("Leave out audio tracks", audioBox);
  excludeCertainAudioTracks_->setObjectName("excludeCertainAudioTracks");
  audio->addRow(excludeCertainAudioTracks_);
  connect(excludeCertainAudioTracks_, &QCheckBox::toggled, this, [this](bool on) {
    if (auto preset = presetToEdit()) preset->setExcludeCertainAudioTracks(on);
  });
  audioTrackOmissionTable_ = new CT5EditPresetExcludeAudioTableView(0, 1, audioBox);
  audioTrackOmissionTable_->setObjectName("audioTrackOmissionTable");
  // Gives the table its way back to the tab. Without it the Delete key would not remove tracks.
  audioTrackOmissionTable_->setVideoTab(this);
  audioTrackOmissionTable_->setHorizontalHeaderLabels({"Track"});
  audioTrackOmissionTable_->horizontalHeader()->setStretchLastSection(true);
  audioTrackOmissionTable_->verticalHeader()->hide();
  audioTrackOmissionTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  audioTrackOmissionTable_->setMaximumHeight(120);
  audio->addRow(audioTrackOmissionTable_);
  auto* trackButtons = new QHBoxLayout();
  auto* addTrack = new QPushButton("+", audioBox);
  auto* removeTrack = new QPushButton("\u2212", audioBox);
  trackButtons->addWidget(addTrack);
  trackButtons->addWidget(removeTrack);
  trackButtons->addStretch();
  audio->addRow(trackButtons);
  connect(addTrack, &QPushButton::clicked, this, [this] { addExludedAudioTrackToPreset(); });
  connect(removeTrack, &QPushButton::clicked, this, [this] { removeExcludedAudioTrackFromPreset(); });
  outer->addStretch();

  // Text fields: digits only while typing, clamping when editing ends, and
  // the bound texts written into the preset.
  for (QLineEdit* field : {textCustomFPS_, textCustomWidth_, textCustomHeight_, textRestrictedDataRate_,
                           audioSampleRateCustomText_, audioChannelsCustomChannelsText_}) {
    // textEdited reports typing and not setText, so replacing the text inside the handler does not
    // call it again.
    connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
    // This comes with Return or when the field loses focus, which is when a half-typed number may
    // be clamped without disturbing the user.
    connect(field, &QLineEdit::editingFinished, this, [this, field] { controlTextDidEndEditing(field); });
  }
}

void CT5EditPresetVideoViewController::setPresetToEdit(std::shared_ptr<CT5Preset> preset) {
  CT5EditPresetViewController::setPresetToEdit(std::move(preset));
  // The preset is read when the queued work runs and not captured now. If two presets are set in
  // quick succession, both loads show the later one.
  onMainQueueLater([this] { conformInterfaceToSelectionsMadeForPreset(presetToEdit()); });
}

// Gives no value when the preset has no codec or the registry does not know it. The loaders then
// work with a null entry and their defaults.
std::optional<platform::Dictionary> CT5EditPresetVideoViewController::registryEntry(const CT5Preset& preset) const {
  const auto codec = preset.selectedVideoCodecId();
  if (!codec) return std::nullopt;
  const Dictionary registry = preset.mediaTranscodeRegistry();
  const Dictionary* entry = registry.dictionaryForKey(*codec);
  if (!entry) return std::nullopt;
  // The entry is copied because the registry is a local that ends with this function, and a
  // pointer into it would dangle.
  return *entry;
}

void CT5EditPresetVideoViewController::conformInterfaceToSelectionsMadeForPreset(
    const std::shared_ptr<CT5Preset>& preset) {
  // The queued load can find no preset set, and the controls then stay as they are.
  if (!preset) return;
  // While this is set, controlTextDidChange does not write field texts into the preset.
  loading_ = true;
  // 1-2: the codec, and the menus emptied down to their fixed items.
  const std::string codecId = preset->selectedVideoCodecId().value_or("");
  popupVideoExtensions_->clear();
  // Depth and profile items belong to the previous codec. They are cleared before the loaders
  // append the new ones, otherwise each load would add the list again.
  KeepOnlyItems(popupVideoBitDepths_, {"automaticDepth"});
  KeepOnlyItems(popupVideoProfile_, {"automaticProfile"});
  // 3: the codec's entry and its item.
  const std::optional<Dictionary> entryValue = registryEntry(*preset);
  // The pointer refers to the copy above, which stays in place until the loaders have finished.
  const Dictionary* entry = entryValue ? &*entryValue : nullptr;
  // A codec without an item leaves the menu where it was, and the preset keeps its id.
  if (const int item = indexOfItem(popupVideoCodecs_, "codec", QString::fromStdString(codecId)); item >= 0) {
    popupVideoCodecs_->setCurrentIndex(item);
  }
  // 4: extensions.
  const std::vector<std::string> extensions =
      TextsOf(entry ? entry->arrayForKey(kCT5RegistryOrderedExtensionsKey) : nullptr);
  for (const auto& extension : extensions) popupVideoExtensions_->addItem(QString::fromStdString(extension));
  if (!extensions.empty()) {
    const Dictionary stored = preset->outputExtensionRegistry();
    const std::string chosen = stored.stringForKey(codecId);
    const auto found = std::find(extensions.begin(), extensions.end(), chosen);
    // An extension the codec no longer offers falls back to the first in the list. This changes
    // the menu and not the preset.
    const int index = found == extensions.end() ? 0 : int(found - extensions.begin());
    popupVideoExtensions_->setCurrentIndex(index < popupVideoExtensions_->count() ? index : 0);
  }
  // 5-9.
  loadFrameRate(*preset);
  // These loaders append their items before selecting one, so they rely on the menus having been
  // emptied above.
  loadBitDepth(*preset, entry);
  loadColorPrimaries(*preset);
  loadBitRate(*preset, entry);
  loadProfile(*preset, entry);
  // 10-13.
  enableDimensionItems(entry);
  loadDimensions(*preset);
  // The loaders called from here on return true when they had to replace a value. Joining the
  // results with |= makes each loader run even after an earlier one reported a correction, which
  // || would not.
  bool corrected = loadAspect(*preset);
  corrected |= loadCropAnchor(*preset);
  // 14.
  corrected |= loadAudioFormat(*preset, entry);
  // Has to follow the format loader, which may just have replaced the preset's format. The rates
  // listed here depend on the final one.
  activeAudioFormatChangedForPreset(preset);

  // Directly bound controls.
  textCustomFPS_->setText(QString::fromStdString(preset->customFPSText()));
  textCustomWidth_->setText(QString::fromStdString(preset->customWidthText()));
  textCustomHeight_->setText(QString::fromStdString(preset->customHeightText()));
  textRestrictedDataRate_->setText(QString::number(preset->restrictedDataRateValue().integerValue()));
  {
    // The boxes act on their state change; loading sets them quietly.
    const QSignalBlocker aspect(preserveAspectRatio_), gpu(useGPUAcceleration_), tracks(excludeCertainAudioTracks_);
    preserveAspectRatio_->setChecked(preset->preserveAspectRatio());
    useGPUAcceleration_->setChecked(preset->useGPUAcceleration());
    excludeCertainAudioTracks_->setChecked(preset->excludeCertainAudioTracks());
  }
  // Any stored number other than 1 shows the first item, so the menu is not left without a
  // selection.
  popupProRes422BitDepth_->setCurrentIndex(preset->proRes422BitDepthIndex() == 1 ? 1 : 0);
  popupH264ColorRange_->setCurrentIndex(preset->h264ColorRangeIndex() == 1 ? 1 : 0);
  // Comes after the indexes are set: the menus show the stored choice even while the codec makes
  // them unavailable.
  enableCodecSpecificChoices(*preset);
  reloadExcludedTracks();
  loading_ = false;
  // 15.
  updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(preset, corrected);
}

// Selects a mode by its type, or a specific rate by comparing whole numbers. The return value is
// false on every path, including the one that resets the preset, so no store write follows from
// here.
bool CT5EditPresetVideoViewController::loadFrameRate(CT5Preset& preset) {
  const int64_t type = preset.frameRateType();
  const char* fixed = type == kCT5FrameRateMatchSource ? "current"
                      : type == kCT5FrameRateHalfStep  ? "halfStep"
                      : type == kCT5FrameRateCustom    ? "custom"
                      : type == kCT5FrameRateRestrict  ? "restrict"
                                                       : nullptr;
  if (fixed) {
    popupVideoFrameRate_->setCurrentIndex(indexOfItem(popupVideoFrameRate_, fixed));
    return false;
  }
  const int64_t key = CT5FrameRateKeyForCode(preset.customVideoFrameRate());
  for (int i = 0; i < popupVideoFrameRate_->count(); ++i) {
    // The title is cut to a whole number, so "29.97" compares as 29. The four modes and the
    // separator give 0 and are passed over.
    const int64_t value = CT5TruncatedLeadingNumber(popupVideoFrameRate_->itemText(i).toStdString());
    if (value == 0) continue;
    if (value == key) {
      popupVideoFrameRate_->setCurrentIndex(i);
      return false;
    }
  }
  // No item for the stored rate: back to the source's rate (not flushed).
  preset.setFrameRateType(kCT5FrameRateMatchSource);
  preset.setCustomVideoFrameRate(0);
  popupVideoFrameRate_->setCurrentIndex(indexOfItem(popupVideoFrameRate_, "current"));
  return false;
}

void CT5EditPresetVideoViewController::loadBitDepth(const CT5Preset& preset, const platform::Dictionary* entry) {
  // Every usual depth is listed; those the codec's output cannot have are
  // disabled, with the reason as their tooltip.
  const std::string codecId = preset.selectedVideoCodecId().value_or("");
  // Here listed holds the depths the registry names, and kept those that may be chosen. A depth in
  // the first but not in the second is shown as disabled.
  std::set<int64_t> listed, kept;
  if (const Array* depths = entry ? entry->arrayForKey(kCT5RegistryValidBitDepthsKey) : nullptr) {
    for (const Value& depth : *depths) {
      if (depth.isNumber()) listed.insert(depth.integerValue());
    }
  }
  // What the codec's files hold: the ProRes encoders write ten-bit
  // samples, fed eight or more bits by the road; every other codec eight.
  for (int64_t depth : {8, 10}) {
    if (depth == 8 || CT5CodecKeepsDeepPictures(codecId)) kept.insert(depth);
  }
  // The set merges repeats and sorts by number. Registry depths of 8 and 24 would give the menu 8,
  // 10, 16, 24.
  std::set<int64_t> shown = listed;
  shown.insert({8, 10, 16});
  const int codecItem = indexOfItem(popupVideoCodecs_, "codec", QString::fromStdString(codecId));
  const QString title = codecItem >= 0 ? popupVideoCodecs_->itemText(codecItem) : QString("This codec");
  QStringList keptTitles;
  for (int64_t depth : kept) keptTitles << QString::number(depth);
  // For H.264 the text reads "H.264 is written with 8 bits", and for a codec that keeps deeper
  // pictures it ends in "8 or 10 bits".
  const QString reason = QString("%1 is written with %2 bits").arg(title, keptTitles.join(" or "));
  for (int64_t depth : shown) {
    AddItem(popupVideoBitDepths_, QString::number(depth), "depth", qlonglong(depth));
    const int index = popupVideoBitDepths_->count() - 1;
    if (kept.count(depth)) continue;
    SetItemEnabled(popupVideoBitDepths_, index, false);
    popupVideoBitDepths_->setItemData(index, QString("Not available: %1").arg(reason), Qt::ToolTipRole);
  }
  // The depth the preset holds, else the stored menu index.
  const int held = indexOfItem(popupVideoBitDepths_, "depth", qlonglong(preset.videoBitDepth()));
  // The held depth may be a disabled item. It is selected all the same, so the menu tells what the
  // preset contains, and the next call puts the reason on the menu itself.
  popupVideoBitDepths_->setCurrentIndex(
      held >= 0 ? held : int(CT5StoredMenuIndex(entry, kCT5RegistryValidBitDepthsKey, popupVideoBitDepths_->count())));
  showReasonOfDisabledChoice(popupVideoBitDepths_);
}

// An item's tooltip is seen in the open list. Copying it to the menu explains an unavailable
// choice while the list is closed, and an available choice clears the text again.
void CT5EditPresetVideoViewController::showReasonOfDisabledChoice(QComboBox* menu) {
  const int index = menu->currentIndex();
  menu->setToolTip(index >= 0 && !itemIsEnabled(menu, index) ? menu->itemData(index, Qt::ToolTipRole).toString()
                                                             : QString());
}

// Disables the two menus that belong to particular codecs and says why in their tooltips. The
// preset's stored values are left alone, so they are still there when the user returns to such a
// codec.
void CT5EditPresetVideoViewController::enableCodecSpecificChoices(const CT5Preset& preset) {
  const std::string codecId = preset.selectedVideoCodecId().value_or("");
  const bool proRes422 = CT5CodecIsProRes422(codecId);
  popupProRes422BitDepth_->setEnabled(proRes422);
  popupProRes422BitDepth_->setToolTip(proRes422 ? QString() : QString("Applies to the ProRes 422 codecs only"));
  const bool h264 = codecId == kCT5H264Id;
  popupH264ColorRange_->setEnabled(h264);
  popupH264ColorRange_->setToolTip(h264 ? QString() : QString("Applies to H.264 only"));
}

void CT5EditPresetVideoViewController::loadColorPrimaries(CT5Preset& preset) {
  const auto primaries = preset.selectedColorPrimaries();
  const int item = primaries ? indexOfItem(popupVideoColorSpace_, "primaries", QString::fromStdString(*primaries)) : -1;
  if (item < 0) {
    popupVideoColorSpace_->setCurrentIndex(indexOfItem(popupVideoColorSpace_, "automaticColor"));
    // Without chosen primaries the gamma correction is switched off too, as
    // selectedColorPrimariesDidChange does for Automatic. A value of 1.0 leaves the picture
    // unchanged.
    preset.setUseGammaCorrection(false);
    preset.setGammaCorrectionValue(1.0);
  } else {
    popupVideoColorSpace_->setCurrentIndex(item);
  }
}

// Three sources are applied in rising priority: the entry's stored index, the codec's permission,
// and the preset's own restriction.
void CT5EditPresetVideoViewController::loadBitRate(CT5Preset& preset, const platform::Dictionary* entry) {
  popupVideoBitRate_->setCurrentIndex(int(CT5StoredMenuIndex(entry, "videoBitRate", popupVideoBitRate_->count())));
  const bool allowed = EntryFlag(entry, kCT5RegistryAllowRestrictedVideoBitRateKey, false);
  SetItemEnabled(popupVideoBitRate_, 1, allowed);
  if (!allowed) {
    // The preset's flag has to be cleared before it is tested below, or a codec that forbids a
    // restriction would still show one.
    preset.setRestrictVideoDataRate(false);
    popupVideoBitRate_->setCurrentIndex(0);
  }
  if (preset.restrictVideoDataRate()) popupVideoBitRate_->setCurrentIndex(1);
}

// Passes the profile titles to the block group by group, from baseline to high. The second
// argument tells whether another group follows, which is how the caller places separators between
// groups and none after the last.
void CT5EditPresetVideoViewController::enumerateH264Groupings(
    const std::function<void(const std::vector<std::string>&, bool, bool*)>& block) const {
  if (!block) return;
  const Dictionary titles = CT5PresetMediaEncodingOptions::h264ProfileDictionary();
  const std::vector<std::string> groups[] = {
      CT5PresetMediaEncodingOptions::orderedBaseLineH264Keys(), CT5PresetMediaEncodingOptions::orderedMainH264Keys(),
      CT5PresetMediaEncodingOptions::orderedExtendedH264Keys(), CT5PresetMediaEncodingOptions::orderedHighH264Keys()};
  for (size_t g = 0; g < std::size(groups); ++g) {
    std::vector<std::string> group;
    for (const auto& key : groups[g]) group.push_back(titles.stringForKey(key));
    bool stop = false;
    block(group, g + 1 < std::size(groups), &stop);
    // The flag is looked at after the block returns, so the group that raises it has been handled
    // in full.
    if (stop) return;
  }
}

void CT5EditPresetVideoViewController::loadProfile(CT5Preset& preset, const platform::Dictionary* entry) {
  // The menu holds just Automatic at this point, so a codec without profiles needs nothing more
  // than item 0.
  if (!EntryFlag(entry, kCT5RegistryAllowProfileLevelKey, false)) {
    popupVideoProfile_->setCurrentIndex(0);
    return;
  }
  std::optional<std::string> title;
  if (preset.selectedVideoCodecId() == std::string(kCT5H264Id)) {
    enumerateH264Groupings([this](const std::vector<std::string>& group, bool more, bool*) {
      for (const auto& item : group) AddItem(popupVideoProfile_, QString::fromStdString(item), "profile");
      if (more) AddSeparator(popupVideoProfile_);
    });
    Dictionary profiles = preset.selectedVideoProfileRegistry();
    if (const Value* key = profiles.find(kCT5H264Id)) {
      const Dictionary titles = CT5PresetMediaEncodingOptions::h264ProfileDictionary();
      if (key->isString()) {
        if (const Value* found = titles.find(key->stringValue()); found && found->isString()) {
          title = found->stringValue();
        }
      }
      // The stored key has no title, so the profile no longer exists. It is taken out of the
      // preset, which then agrees with the Automatic shown in the menu.
      if (!title) {
        profiles.remove(kCT5H264Id);
        preset.setSelectedVideoProfileRegistry(profiles);
      }
    }
  }
  // Profile items carry no value and are found by their title. Without a title the menu goes to
  // Automatic.
  const int item = title ? popupVideoProfile_->findText(QString::fromStdString(*title)) : -1;
  popupVideoProfile_->setCurrentIndex(item >= 0 ? item : 0);
}

// Disables the sizes the codec cannot take. This runs before loadDimensions, which may still
// select a disabled item if the preset holds it.
void CT5EditPresetVideoViewController::enableDimensionItems(const platform::Dictionary* entry) {
  const bool custom = EntryFlag(entry, kCT5RegistryAllowsCustomDimensionsKey, true);
  const bool scalable = EntryFlag(entry, kCT5RegistryAllowsScalableDimensionsKey, true);
  const Array* exact = entry ? entry->arrayForKey(kCT5RegistryListOfExactDimensionsKey) : nullptr;
  for (int i = 0; i < popupVideoDimensions_->count(); ++i) {
    const QString tag = tagOfItem(popupVideoDimensions_, i);
    if (tag == "customSize") SetItemEnabled(popupVideoDimensions_, i, custom);
    if (tag == "scale") SetItemEnabled(popupVideoDimensions_, i, scalable);
    if (tag == "size") {
      const QSize size = popupVideoDimensions_->itemData(i, kValueRole).toSize();
      // No list, or an empty one, allows every fixed size. Otherwise a size has to equal one of
      // the listed boxes in both width and height.
      bool allowed = !exact || exact->empty();
      if (exact) {
        for (const Value& value : *exact) {
          const auto box = value.objectAs<platform::BoxedValue>();
          if (box && box->sizeValue().width == double(size.width()) &&
              box->sizeValue().height == double(size.height())) {
            allowed = true;
          }
        }
      }
      SetItemEnabled(popupVideoDimensions_, i, allowed);
    }
  }
}

// Type 0 means a fraction of the source and type 1 a size in pixels. Anything that leads to no
// item is reset to the full source size.
void CT5EditPresetVideoViewController::loadDimensions(CT5Preset& preset) {
  int item = -1;
  const int64_t type = preset.dimensionType();
  if (type == 0) {
    // A factor of 0 is read as 1, the full size, because the scale items begin at 1.
    const int64_t factor = preset.dimensionsScaleFactor() == 0 ? 1 : preset.dimensionsScaleFactor();
    item = indexOfItem(popupVideoDimensions_, "scale", qlonglong(factor));
  } else if (type == 1 && preset.expressedDimensionsWidth() > 0 && preset.expressedDimensionsHeight() > 0) {
    item = indexOfItem(popupVideoDimensions_, "size",
                       QSize(int(preset.expressedDimensionsWidth()), int(preset.expressedDimensionsHeight())));
    // A size outside the fixed list counts as custom, for example 800 by 600. A custom size of 640
    // by 480 shows as the fixed item instead.
    if (item < 0) item = indexOfItem(popupVideoDimensions_, "customSize");
  }
  if (item < 0) {
    // Reset to the full source size (not flushed by itself).
    item = indexOfItem(popupVideoDimensions_, "scale", qlonglong(1));
    preset.setDimensionType(0);
    preset.setDimensionsScaleFactor(1);
    preset.setExpressedDimensionsWidth(0);
    preset.setExpressedDimensionsHeight(0);
  }
  popupVideoDimensions_->setCurrentIndex(item);
}

// Returns true when the type had no item and was replaced, so that the caller writes the store. A
// stored 7 becomes 2 with Letterbox shown, while 2, 3 and 4 are left alone.
bool CT5EditPresetVideoViewController::loadAspect(CT5Preset& preset) {
  const int item =
      indexOfItem(popupAspectRatioPreservation_, "aspect", qlonglong(preset.aspectRatioPreservationType()));
  if (item >= 0) {
    popupAspectRatioPreservation_->setCurrentIndex(item);
    return false;
  }
  popupAspectRatioPreservation_->setCurrentIndex(0);
  preset.setAspectRatioPreservationType(2);
  return true;
}

bool CT5EditPresetVideoViewController::loadCropAnchor(CT5Preset& preset) {
  // Each value combines a row bit, 8, 16 or 32, with a column bit, 1, 2 or 4. Middle left is 16 +
  // 1 = 17, and bottom right is 32 + 4 = 36.
  const auto found = std::find(kAnchorBits.begin(), kAnchorBits.end(), preset.videoCropAnchor());
  bool corrected = false;
  // Cell 4 is the centre, whose value 18 is also what an unknown anchor is replaced by below. The
  // two have to stay in step.
  size_t cell = 4;
  if (found == kAnchorBits.end()) {
    preset.setVideoCropAnchor(18);
    corrected = true;
  } else {
    cell = size_t(found - kAnchorBits.begin());
  }
  highlightAnchorButton(anchorButtons_[cell]);
  return corrected;
}

namespace {

// The format the audio box shows: the preset's choice, or the format the
// preset names where its choice is the source's (a built-in preset's AAC),
// as the Audio tab shows it.
int64_t ShownAudioFormatType(const CT5Preset& preset) {
  const int64_t chosen = preset.selectedAudioFormatType();
  if (chosen != kCT5AudioFormatNative) return chosen;
  const CT5PresetAudioOutput output = CT5Preset::audioOutputOfPreset(preset);
  // The preset's own choice stands on the FFmpeg road and where the output names no format either.
  // In the remaining case the menu shows the format of the output.
  return output.ffmpegRoad || output.format == kCT5AudioFormatNative ? chosen : output.format;
}

}  // namespace

// Enables the formats the codec accepts and selects the shown one. A format that is missing or
// disabled is replaced by Best Fit in the preset, and the result tells the caller to write the
// store.
bool CT5EditPresetVideoViewController::loadAudioFormat(CT5Preset& preset, const platform::Dictionary* entry) {
  // Without an entry the mask is 0, which disables every format and leads to Best Fit below.
  const int64_t valid = entry ? entry->integerForKey(kCT5RegistryValidAudioFormatsKey, 0) : 0;
  for (int i = 0; i < audioFormatPopup_->count(); ++i) {
    const int64_t code = audioFormatPopup_->itemData(i, kValueRole).toLongLong();
    // One shared bit is enough: with a mask of 6, a code of 2 is enabled and a code of 8 is not.
    SetItemEnabled(audioFormatPopup_, i, (code & valid) != 0);
  }
  bool corrected = false;
  int item = indexOfItem(audioFormatPopup_, "format", qlonglong(ShownAudioFormatType(preset)));
  if (item < 0 || !itemIsEnabled(audioFormatPopup_, item)) {
    preset.setSelectedAudioFormatType(kCT5AudioFormatBestFit);
    item = indexOfItem(audioFormatPopup_, "format", qlonglong(kCT5AudioFormatBestFit));
    corrected = true;
  }
  audioFormatPopup_->setCurrentIndex(item);
  return corrected;
}

void CT5EditPresetVideoViewController::activeAudioFormatChangedForPreset(const std::shared_ptr<CT5Preset>& preset) {
  if (!preset) return;
  // Takes out the rates of the previous format and keeps both separators, because the new rates
  // are placed in relation to the second one.
  KeepOnlyItems(audioSampleRatePopup_, {"native", "bestFit", "custom", "separator1", "separator2"});
  const int64_t format = ShownAudioFormatType(*preset);
  if (format == kCT5AudioFormatBestFit || format == kCT5AudioFormatNative) {
    // With an open format there is nothing to choose for rate, channels or sample size. All three
    // take the same open value, replacing what was stored, and the two menus are locked.
    preset->setSelectedAudioSampleRate(format);
    preset->setSelectedAudioChannelCount(format);
    preset->setSelectedAudioSampleSize(format);
    const bool best = format == kCT5AudioFormatBestFit;
    audioSampleRatePopup_->setCurrentIndex(indexOfItem(audioSampleRatePopup_, best ? "bestFit" : "native"));
    audioChannelsPopup_->setCurrentIndex(indexOfItem(audioChannelsPopup_, best ? "bestFit" : "matchSource"));
    audioSampleRatePopup_->setEnabled(false);
    audioChannelsPopup_->setEnabled(false);
    return;
  }
  CT5PresetMediaEncodingOptions::sharedInstance()->enumerateAllValidAudioSampleRatesForAudioFormat(
      format, preset->selectedVideoCodecId().value_or(""), [this](int64_t rate, bool*) {
        // The position is looked up again for each rate. Every insertion pushes the separator down
        // by one, so the rates end up in the order in which they are delivered.
        const int at = indexOfItem(audioSampleRatePopup_, "separator2");
        audioSampleRatePopup_->insertItem(at, QString::fromStdString(CT5SampleRateTitle(rate)));
        audioSampleRatePopup_->setItemData(at, "rate", kTagRole);
        audioSampleRatePopup_->setItemData(at, qlonglong(rate), kValueRole);
      });
  audioSampleRatePopup_->setEnabled(true);
  audioChannelsPopup_->setEnabled(true);

  // A rate or count the preset leaves open shows what the conversion takes.
  const CT5PresetAudioOutput output = CT5Preset::audioOutputOfPreset(*preset);
  // This shows the output's values first. An explicit rate or count in the preset is applied
  // afterwards and wins.
  if (output.format != kCT5AudioFormatNative) {
    if (const int at = indexOfItem(audioSampleRatePopup_, "rate", qlonglong(output.sampleRate)); at >= 0)
      audioSampleRatePopup_->setCurrentIndex(at);
    const char* channelsTag = output.channels == 4   ? "quad"
                              : output.channels == 2 ? "stereo"
                              : output.channels == 1 ? "mono"
                                                     : nullptr;
    if (channelsTag) audioChannelsPopup_->setCurrentIndex(indexOfItem(audioChannelsPopup_, channelsTag));
  }
  const int64_t rate = preset->selectedAudioSampleRate();
  if (rate != kCT5AudioFormatNative && rate != kCT5AudioFormatBestFit) {
    // The rate is found by its title, so 48000 looks for "48.000". The tag is checked as well, so
    // that just a rate item can match.
    const int item = audioSampleRatePopup_->findText(QString::fromStdString(CT5SampleRateTitle(rate)));
    if (item >= 0 && tagOfItem(audioSampleRatePopup_, item) == "rate") {
      audioSampleRatePopup_->setCurrentIndex(item);
    } else if (rate > 0) {
      // A rate typed into the custom field is kept and shown there.
      audioSampleRatePopup_->setCurrentIndex(indexOfItem(audioSampleRatePopup_, "custom"));
      audioSampleRateCustomText_->setText(QString::number(rate));
    } else {
      // A rate of zero or below that is neither of the two open values shows Best Fit. The preset
      // is not changed by this.
      audioSampleRatePopup_->setCurrentIndex(indexOfItem(audioSampleRatePopup_, "bestFit"));
    }
  }
  const int64_t channels = preset->selectedAudioChannelCount();
  if (channels != kCT5AudioFormatNative && channels != kCT5AudioFormatBestFit) {
    const char* tag = channels == 4 ? "quad" : channels == 2 ? "stereo" : channels == 1 ? "mono" : nullptr;
    if (tag) {
      audioChannelsPopup_->setCurrentIndex(indexOfItem(audioChannelsPopup_, tag));
    } else if (channels > 0) {
      // A count typed into the custom field is kept and shown there.
      audioChannelsPopup_->setCurrentIndex(indexOfItem(audioChannelsPopup_, "custom"));
      audioChannelsCustomChannelsText_->setText(QString::number(channels));
    } else {
      // A count that is not positive has no meaning here, so Best Fit is both shown and stored.
      preset->setSelectedAudioChannelCount(kCT5AudioFormatBestFit);
      audioChannelsPopup_->setCurrentIndex(indexOfItem(audioChannelsPopup_, "bestFit"));
    }
  }
}

// Works out from the menus and the preset which extra controls are shown, and keeps the answers in
// members that other handlers read. It changes no preset value. The last argument decides whether
// the store is written, which loading asks for after a correction and most handlers by default.
void CT5EditPresetVideoViewController::updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(
    const std::shared_ptr<CT5Preset>& preset, bool synchronize) {
  const QString rate = tagOfItem(popupVideoFrameRate_, popupVideoFrameRate_->currentIndex());
  // The rate field serves two modes, Custom and Restrict To, and is hidden in the others.
  hideCustomFPSItems_ = !(rate == "custom" || rate == "restrict");
  customDimensionsSelected_ = tagOfItem(popupVideoDimensions_, popupVideoDimensions_->currentIndex()) == "customSize";
  scaledDimensionsSelected_ = preset && preset->dimensionType() == 0;
  const auto edited = presetToEdit();
  // The anchor matters when a picture is cropped to a fixed size. Four conditions must hold
  // together: a preset is present, its size is not a fraction of the source, its aspect is
  // preserved, and its type is 3, Crop.
  const bool anchorHidden = scaledDimensionsSelected_ || !edited || !edited->preserveAspectRatio() ||
                            edited->aspectRatioPreservationType() != 3;
  textCustomFPS_->setVisible(!hideCustomFPSItems_);
  textCustomWidth_->setVisible(customDimensionsSelected_);
  textCustomHeight_->setVisible(customDimensionsSelected_);
  boxCropAnchor_->setHidden(anchorHidden);
  textRestrictedDataRate_->setVisible(popupVideoBitRate_->currentIndex() == 1);
  const bool customChannels = tagOfItem(audioChannelsPopup_, audioChannelsPopup_->currentIndex()) == "custom";
  audioChannelsCustomChannelsText_->setVisible(customChannels);
  audioChannelsCustomChannelsLabel_->setVisible(customChannels);
  const bool customRate = tagOfItem(audioSampleRatePopup_, audioSampleRatePopup_->currentIndex()) == "custom";
  audioSampleRateCustomText_->setVisible(customRate);
  audioSampleRateCustomLabel_->setVisible(customRate);
  if (synchronize) synchronizeDefaults();
}

// ---- actions ----

void CT5EditPresetVideoViewController::popupFrameRateSelectionChanged() {
  auto preset = presetToEdit();
  if (!preset) return;
  const int index = popupVideoFrameRate_->currentIndex();
  const QString tag = tagOfItem(popupVideoFrameRate_, index);
  // Translates the item's tag into the stored type. The rates fall through to the last case, so a
  // new fixed item needs its own line here.
  const int64_t type = tag == "current"    ? kCT5FrameRateMatchSource
                       : tag == "halfStep" ? kCT5FrameRateHalfStep
                       : tag == "custom"   ? kCT5FrameRateCustom
                       : tag == "restrict" ? kCT5FrameRateRestrict
                                           : kCT5FrameRateSpecific;
  // A specific rate is read from the title, "25" giving 25.0, and turned into a code. The other
  // modes store 0, so no code of an earlier choice is left behind.
  const uint64_t code = type == kCT5FrameRateSpecific
                            ? AVMFrameRate::videoFrameRateFromFloatingPointRate(
                                  double(CT5LeadingFloat(popupVideoFrameRate_->itemText(index).toStdString())))
                            : 0;
  preset->setFrameRateType(type);
  preset->setCustomVideoFrameRate(code);
  updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(preset, true);
}

void CT5EditPresetVideoViewController::updateSelectedOutputExtension() {
  auto preset = presetToEdit();
  // An empty menu has the index -1, which must not reach the unsigned conversion below.
  if (!preset || popupVideoExtensions_->currentIndex() < 0) return;
  preset->updateSelectedExtensionForVideoCodecId(preset->selectedVideoCodecId().value_or(""),
                                                 uint64_t(popupVideoExtensions_->currentIndex()));
  updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(preset, true);
}

// The button's place in the array gives the value at the same place in the anchor table. An object
// that is not one of the nine buttons is ignored.
void CT5EditPresetVideoViewController::anchorButtonPressed(QObject* sender) {
  auto preset = presetToEdit();
  const auto found = std::find(anchorButtons_.begin(), anchorButtons_.end(), sender);
  if (!preset || found == anchorButtons_.end()) return;
  preset->setVideoCropAnchor(kAnchorBits[size_t(found - anchorButtons_.begin())]);
  highlightAnchorButton(*found);
  synchronizeDefaults();
}

// Keeps one button checked at a time. setChecked does not send clicked, so this does not lead back
// into anchorButtonPressed. A null button would uncheck them all.
void CT5EditPresetVideoViewController::highlightAnchorButton(QPushButton* button) {
  for (CT5CropAnchorButton* other : anchorButtons_) {
    if (other != button) other->setChecked(false);
  }
  if (button) button->setChecked(true);
}

void CT5EditPresetVideoViewController::selectedVideoCodecChanged() {
  auto preset = presetToEdit();
  const int index = popupVideoCodecs_->currentIndex();
  if (!preset || tagOfItem(popupVideoCodecs_, index) != "codec") return;
  // The id is stored before the reload, because the reload takes the codec from the preset and not
  // from the menu.
  preset->setSelectedVideoCodecId(popupVideoCodecs_->itemData(index, kValueRole).toString().toStdString());
  conformInterfaceToSelectionsMadeForPreset(preset);
  // The reload writes the store just when it corrected something, so the codec change itself needs
  // this call.
  synchronizeDefaults();
}

void CT5EditPresetVideoViewController::storeCustomDimensions(CT5Preset& preset) {
  // The custom size reaches the preset as whole numbers inside the limits.
  const int64_t width = std::atoll(CT5ClampedNumericText(textCustomWidth_->text().toStdString(), 160, 3840).c_str());
  const int64_t height = std::atoll(CT5ClampedNumericText(textCustomHeight_->text().toStdString(), 120, 2160).c_str());
  // The limits are applied again because the two readers differ. "1e3" passes the first check as
  // 1000 and comes back unchanged, atoll then stops after the 1, and the clamp raises that to 160.
  preset.setExpressedDimensionsWidth(std::clamp<int64_t>(width, 160, 3840));
  preset.setExpressedDimensionsHeight(std::clamp<int64_t>(height, 120, 2160));
}

// Stores one of two forms and clears the other: a fraction has type 0 and no pixel size, a pixel
// size has type 1 and factor 0. loadDimensions relies on this to find the item again.
void CT5EditPresetVideoViewController::selectedVideoDimensionsChanged() {
  auto preset = presetToEdit();
  const int index = popupVideoDimensions_->currentIndex();
  if (!preset || index < 0) return;
  const QString tag = tagOfItem(popupVideoDimensions_, index);
  if (tag == "scale") {
    preset->setDimensionType(0);
    preset->setDimensionsScaleFactor(popupVideoDimensions_->itemData(index, kValueRole).toLongLong());
    preset->setExpressedDimensionsHeight(0);
    preset->setExpressedDimensionsWidth(0);
  } else {
    preset->setDimensionType(1);
    // Custom starts from 0 by 0 and is filled from the text fields just below, within the limits.
    const QSize size = tag == "size" ? popupVideoDimensions_->itemData(index, kValueRole).toSize() : QSize(0, 0);
    preset->setDimensionsScaleFactor(0);
    preset->setExpressedDimensionsWidth(size.width());
    preset->setExpressedDimensionsHeight(size.height());
    if (tag == "customSize") storeCustomDimensions(*preset);
  }
  updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(preset, true);
}

void CT5EditPresetVideoViewController::videoAspectRatioPopupChanged() {
  auto preset = presetToEdit();
  const int index = popupAspectRatioPreservation_->currentIndex();
  if (!preset || tagOfItem(popupAspectRatioPreservation_, index) != "aspect") return;
  // The new type has to be in the preset before the update that follows, which shows the anchor
  // box for type 3.
  preset->setAspectRatioPreservationType(popupAspectRatioPreservation_->itemData(index, kValueRole).toLongLong());
  updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(preset, true);
}

void CT5EditPresetVideoViewController::genericInterfaceItemTriggeredNeedForGUIRefresh() {
  // This passes a null preset on as well. The update copes with that and hides the crop anchor.
  updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(presetToEdit(), true);
}

void CT5EditPresetVideoViewController::selectedAudioFormatPopupChanged() {
  auto preset = presetToEdit();
  const int index = audioFormatPopup_->currentIndex();
  if (!preset || tagOfItem(audioFormatPopup_, index) != "format") return;
  preset->setSelectedAudioFormatType(audioFormatPopup_->itemData(index, kValueRole).toLongLong());
  // The format is already stored, as this call reads it from the preset to list the matching rates
  // and to lock or free the two menus.
  activeAudioFormatChangedForPreset(preset);
  updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(preset, true);
}

void CT5EditPresetVideoViewController::audioSampleRatePopupSelectionChanged() {
  auto preset = presetToEdit();
  const int index = audioSampleRatePopup_->currentIndex();
  if (!preset || index < 0) return;
  const QString tag = tagOfItem(audioSampleRatePopup_, index);
  if (tag == "native") {
    preset->setSelectedAudioSampleRate(kCT5AudioFormatNative);
  } else if (tag == "bestFit") {
    preset->setSelectedAudioSampleRate(kCT5AudioFormatBestFit);
  } else if (tag == "custom") {
    // The custom field's rate, once one was typed.
    if (const int64_t typed = audioSampleRateCustomText_->text().toLongLong(); typed > 0) {
      preset->setSelectedAudioSampleRate(typed);
    }
  } else {
    // A specific rate is taken from its title: "48.000" becomes 48000.
    preset->setSelectedAudioSampleRate(CT5SampleRateFromTitle(audioSampleRatePopup_->itemText(index).toStdString()));
  }
  updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(preset, true);
}

void CT5EditPresetVideoViewController::audioChannelsSelectionChanged() {
  auto preset = presetToEdit();
  if (!preset) return;
  const QString tag = tagOfItem(audioChannelsPopup_, audioChannelsPopup_->currentIndex());
  // -1 stands for Match Source and is also kept when the tag matches none of the branches.
  int64_t count = -1;
  if (tag == "matchSource") {
    count = -1;
  } else if (tag == "bestFit") {
    count = -2;
  } else if (tag == "custom") {
    const int64_t typed = audioChannelsCustomChannelsText_->text().toLongLong();
    // An empty or zero field counts as no number, and Match Source is stored until one is typed.
    count = typed > 0 ? typed : -1;
  } else if (tag == "mono") {
    count = 1;
  } else if (tag == "stereo") {
    count = 2;
  } else if (tag == "quad") {
    count = 4;
  }
  preset->setSelectedAudioChannelCount(count);
  updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(preset, true);
  // Reloads the tab as if the codec had been chosen again. The count must be in the preset by now,
  // because the reload selects the channel item from there.
  selectedVideoCodecChanged();
}

void CT5EditPresetVideoViewController::selectedVideoBitRateOptionDidChange() {
  if (auto preset = presetToEdit()) preset->setRestrictVideoDataRate(popupVideoBitRate_->currentIndex() == 1);
  // Runs without a preset too, so that the field follows the menu in any case.
  textRestrictedDataRate_->setVisible(popupVideoBitRate_->currentIndex() == 1);
}

// Menu items hold titles while the preset stores keys, so the title is looked up backwards.
// Choices are kept per codec, and changing one codec's profile leaves the others in place.
void CT5EditPresetVideoViewController::selectedVideoProfileDidChange() {
  auto preset = presetToEdit();
  if (!preset) return;
  const std::string codec = preset->selectedVideoCodecId().value_or("");
  std::optional<std::string> key;
  const int index = popupVideoProfile_->currentIndex();
  // Automatic has a different tag and leaves the key unset. The entry is then removed, which is
  // how the preset expresses an automatic profile.
  if (codec == kCT5H264Id && tagOfItem(popupVideoProfile_, index) == "profile") {
    const std::string title = popupVideoProfile_->itemText(index).toStdString();
    const Dictionary titles = CT5PresetMediaEncodingOptions::h264ProfileDictionary();
    for (const auto& [name, value] : titles) {
      if (value.isString() && value.stringValue() == title) {
        key = name;
        break;
      }
    }
  }
  Dictionary profiles = preset->selectedVideoProfileRegistry();
  if (key) {
    profiles.set(codec, Value(*key));
  } else {
    profiles.remove(codec);
  }
  preset->setSelectedVideoProfileRegistry(profiles);
}

void CT5EditPresetVideoViewController::selectedVideoBitDepthDidChange() {
  auto preset = presetToEdit();
  const int index = popupVideoBitDepths_->currentIndex();
  if (!preset || index < 0) return;
  // Automatic is stored as -2. It matches no depth item on loading, where the index stored in the
  // entry then decides, or item 0 without one.
  const int64_t depth = tagOfItem(popupVideoBitDepths_, index) == "depth"
                            ? popupVideoBitDepths_->itemData(index, kValueRole).toLongLong()
                            : -2;
  preset->setVideoBitDepth(depth);
  // The ProRes 422 codecs' own depth menu shows the same choice.
  if (CT5CodecIsProRes422(preset->selectedVideoCodecId().value_or("")) && depth > 0) {
    // The smaller menu knows two depths. 8 selects the first, and anything deeper, such as 10 or
    // 16, selects the second.
    preset->setProRes422BitDepthIndex(depth > 8 ? 1 : 0);
    popupProRes422BitDepth_->setCurrentIndex(depth > 8 ? 1 : 0);
  }
  showReasonOfDisabledChoice(popupVideoBitDepths_);
}

void CT5EditPresetVideoViewController::selectedColorPrimariesDidChange() {
  auto preset = presetToEdit();
  if (!preset) return;
  const int index = popupVideoColorSpace_->currentIndex();
  if (tagOfItem(popupVideoColorSpace_, index) == "primaries") {
    preset->setSelectedColorPrimaries(popupVideoColorSpace_->itemData(index, kValueRole).toString().toStdString());
  } else {
    // Automatic clears the primaries and resets the gamma correction with them, the same state
    // that loadColorPrimaries produces.
    preset->setSelectedColorPrimaries(std::nullopt);
    preset->setUseGammaCorrection(false);
    preset->setGammaCorrectionValue(1.0);
  }
}

// Rebuilds the table from the preset, one number box per entry. Adding or removing a track calls
// this again, because each box remembers its row and would otherwise write to the wrong entry.
void CT5EditPresetVideoViewController::reloadExcludedTracks() {
  auto preset = presetToEdit();
  const Array tracks = preset ? preset->excludedAudioTrackDictionaries() : Array{};
  audioTrackOmissionTable_->clearContents();
  audioTrackOmissionTable_->setRowCount(int(tracks.size()));
  for (size_t row = 0; row < tracks.size(); ++row) {
    auto* number = new CT5EditPresetExcludeAudioTableCellView(audioTrackOmissionTable_);
    // The range is set before the value, since a new box would otherwise cut it at Qt's default
    // maximum of 99.
    number->setRange(1, 999);
    const Value* value = tracks[row].isDictionary() ? tracks[row].dictionaryValue().find("trackNumber") : nullptr;
    // An entry without a number shows 1. The signal is connected afterwards, so filling the box
    // does not write that 1 into the preset.
    number->setValue(value && value->isNumber() ? int(value->integerValue()) : 1);
    // The row's number writes back into its entry.
    connect(number, &QSpinBox::valueChanged, this, [this, row](int newValue) {
      auto edited = presetToEdit();
      if (!edited) return;
      // The list is fetched, changed and set as a whole. The preset is asked for at the time of
      // the change, and the row is checked because the list may be shorter by then.
      Array list = edited->excludedAudioTrackDictionaries();
      if (row >= list.size() || !list[row].isDictionary()) return;
      Dictionary entry = list[row].dictionaryValue();
      entry.set("trackNumber", Value(int64_t(newValue)));
      list[row] = Value(std::move(entry));
      edited->setExcludedAudioTrackDictionaries(list);
    });
    audioTrackOmissionTable_->setItem(int(row), 0, new QTableWidgetItem());
    // The table takes over the number box, so clearing or shrinking the table disposes of it.
    audioTrackOmissionTable_->setCellWidget(int(row), 0, number);
  }
}

void CT5EditPresetVideoViewController::addExludedAudioTrackToPreset() {
  auto preset = presetToEdit();
  if (!preset) return;
  // The new track is sorted in by number and can land between existing rows, which is why the
  // whole table is rebuilt and not just extended.
  preset->setExcludedAudioTrackDictionaries(CT5AddingExcludedAudioTrack(preset->excludedAudioTrackDictionaries()));
  reloadExcludedTracks();
}

void CT5EditPresetVideoViewController::removeExcludedAudioTrackFromPreset() {
  auto preset = presetToEdit();
  // The rows are read before the preset changes, since the rebuild below discards the selection.
  // With nothing selected the preset stays untouched.
  const std::vector<uint64_t> rows = audioTrackOmissionTable_->selectedRowIndexes();
  if (!preset || rows.empty()) return;
  preset->setExcludedAudioTrackDictionaries(
      CT5RemovingExcludedAudioTracks(preset->excludedAudioTrackDictionaries(), rows));
  reloadExcludedTracks();
}

void CT5EditPresetVideoViewController::controlTextDidChange(QLineEdit* field) {
  if (!field) return;
  if (field == textCustomFPS_ || field == textCustomWidth_ || field == textCustomHeight_ ||
      field->property("identifier").toString() == "numericOnlyTextBox") {
    const QString digits = CT5DigitsOnlyText(field->text());
    // The text is replaced just when something was removed. Setting it on each keystroke would
    // send the cursor to the end while the user edits in the middle.
    if (digits != field->text()) field->setText(digits);
  }
  auto preset = presetToEdit();
  if (!preset || loading_) return;
  // Unfinished text is stored as typed. Limits are applied when editing ends, so a width may pass
  // through "6" and "64" on its way to "640".
  if (field == textCustomFPS_) preset->setCustomFPSText(field->text().toStdString());
  if (field == textCustomWidth_) preset->setCustomWidthText(field->text().toStdString());
  if (field == textCustomHeight_) preset->setCustomHeightText(field->text().toStdString());
  // An empty field reads as 0.
  if (field == textRestrictedDataRate_) preset->setRestrictedDataRateValue(Value(field->text().toLongLong()));
}

// Brings the text into range, shows the result in the field and stores it. The rate and channel
// fields are stored without clamping, and the data rate field needs nothing here because typing
// has already stored it.
void CT5EditPresetVideoViewController::controlTextDidEndEditing(QLineEdit* field) {
  auto preset = presetToEdit();
  if (field == textCustomFPS_) {
    // The rate field keeps digits only on purpose, so "29.97" becomes 2997
    // and then 240; its text reaches no conversion.
    field->setText(QString::fromStdString(CT5ClampedNumericText(field->text().toStdString(), 1, 240)));
    if (preset) preset->setCustomFPSText(field->text().toStdString());
  } else if (field == textCustomWidth_ || field == textCustomHeight_) {
    const bool width = field == textCustomWidth_;
    field->setText(QString::fromStdString(
        CT5ClampedNumericText(field->text().toStdString(), width ? 160 : 120, width ? 3840 : 2160)));
    if (preset) {
      if (width) {
        preset->setCustomWidthText(field->text().toStdString());
      } else {
        preset->setCustomHeightText(field->text().toStdString());
      }
      // The texts are remembered in any case, but they become the output size just while Custom is
      // selected. Otherwise leaving the field would overwrite a fixed size or a fraction.
      if (customDimensionsSelected_) storeCustomDimensions(*preset);
    }
    synchronizeInterfaceForLoadedPresetKeyPath("transcodeDimensionsIndex");
  } else if (preset && field == audioSampleRateCustomText_) {
    const int64_t rate = field->text().toLongLong();
    // The field keeps its last number while hidden. Checking for the Custom item stops that number
    // from replacing a rate picked in the menu.
    if (rate > 0 && tagOfItem(audioSampleRatePopup_, audioSampleRatePopup_->currentIndex()) == "custom") {
      preset->setSelectedAudioSampleRate(rate);
    }
  } else if (preset && field == audioChannelsCustomChannelsText_) {
    const int64_t count = field->text().toLongLong();
    // A count of 0, which is also what empty text reads as, is ignored, and the preset keeps the
    // count it had.
    if (count > 0 && tagOfItem(audioChannelsPopup_, audioChannelsPopup_->currentIndex()) == "custom") {
      preset->setSelectedAudioChannelCount(count);
    }
  }
}
