/*
 * Stores the settings of a transcode preset, archives and restores them, and answers questions
 * derived from them, such as the pixel format, the active folders and whether a media format is
 * wanted. All settings live in one Fields object guarded by a mutex. Methods that take the lock
 * work on that object directly, while the derived queries go through the generated getters, which
 * lock for themselves. Reading an archive builds on the constructor's defaults, so it belongs on a
 * newly made preset. Folder, format and colour correction entries are shared pointers, so a change
 * made through a list from a getter reaches the preset's own entry.
 */
#include "app/control/CT5Preset.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/media/export_session.h"
#include "platform/media/media_codecs.h"
#include "platform/media/media_settings.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Besides 0, this is the archived integer that initWithCoder treats as no value for its guarded
// fields.
constexpr int64_t kLargest = INT64_MAX;

// An XDG_DESKTOP_DIR that is set but empty counts as unset. With HOME at /home/sam the fallback is
// /home/sam/Desktop; without HOME it is /Desktop. Whether the folder exists is left to the caller.
std::string DesktopFolder() {
  if (const char* desktop = std::getenv("XDG_DESKTOP_DIR"); desktop && *desktop) return desktop;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/Desktop";
}

// The setter of the stored options copies them, like every other object
// property that copies on assignment; the rest are assigned as given.
template <class T>
void Assign(T& member, T value) {
  member = std::move(value);
}
// Overload resolution prefers this plain function to the template, so the generated setter picks
// it for the options without a special case. A null value stays null. The getter still hands out
// the stored object itself, so changes made through that pointer do reach the preset.
void Assign(std::shared_ptr<AVCMediaConversionOptions>& member, std::shared_ptr<AVCMediaConversionOptions> value) {
  member = value ? value->copy() : nullptr;
}

// Turns a list of shared entries into an array of independent dictionaries for the archive. Null
// entries are skipped, so the array can be shorter than the list.
Array EntriesAsArray(const CT5EntryList& list, bool withoutUtilities = false) {
  Array array;
  for (const CT5EntryRef& entry : list) {
    if (!entry) continue;
    Dictionary copy = *entry;
    // The key is removed from the copy only; the live entry keeps its utilities and can still be
    // matched.
    if (withoutUtilities) copy.remove(kCT5EntryUtilitiesKey);
    array.push_back(Value(std::move(copy)));
  }
  return array;
}

// Entries of an archived list: dictionaries only. Location entries must name
// a path as text; their "active" flag is read as a number.
CT5EntryList EntriesFromArray(const Array& array, bool locations) {
  // Elements of the wrong kind are dropped one by one, so a single bad entry doesn't cost the user
  // the rest of the list.
  CT5EntryList list;
  for (const Value& value : array) {
    const Dictionary* entry = value.ifDictionary();
    if (!entry) continue;
    if (locations) {
      const Value* path = entry->find(kCT5EntryPathKey);
      if (!path || !path->isString()) continue;
      const Value* active = entry->find(kCT5EntryActiveKey);
      // The location entry is built anew from its two known keys, so anything else in the archived
      // dictionary is left behind. A missing flag makes the location inactive.
      list.push_back(std::make_shared<Dictionary>(
          Dictionary{{kCT5EntryPathKey, *path}, {kCT5EntryActiveKey, Value(active && active->boolValue())}}));
    } else {
      // Other entries, such as colour corrections, are copied whole because their keys are not
      // known here.
      list.push_back(std::make_shared<Dictionary>(*entry));
    }
  }
  return list;
}

// A missing flag or one that is not a number counts as inactive. The queries on locations, colour
// corrections and format groups share this test, so they agree on what active means.
bool EntryIsActive(const Dictionary& entry) {
  const Value* active = entry.find(kCT5EntryActiveKey);
  return active && active->isNumber() && active->boolValue();
}

// Lengths are compared first, which rules out a match on a mere prefix. The explicit length is
// needed because a string view need not end in a null byte.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The format groups: title and the utility classes of the group.
struct FormatGroup {
  // The title is also the key by which archived active flags find their group again. After a
  // renaming, older archives no longer reach the group and it keeps its default flag.
  const char* title;
  std::vector<const char*> classes;
};

// The table is built once, on first use, and its order is the order of the groups in a preset. A
// class may stand in several groups: HDFRedUtility belongs to both RED Epic Dragon and RED
// Scarlet, so switching off one of them still lets its files through while the other is active.
const std::vector<FormatGroup>& FormatGroups() {
  static const std::vector<FormatGroup> groups = {
      {"ARRI Alexa", {"HDFARRIAlexaUtility", "HDFARRIUDFUtility", "HDFARRIRawUtility", "HDFArriMXFUtility"}},
      {"ARRI Amira", {"HDFARRIAlexaUtility"}},
      {"Adobe Cinema DNG", {"HDFAdobeCinemaDNGUtility"}},
      {"Canon AVCHD", {"HDFCanonAVCHDUtility"}},
      {"Canon EOS Cinema", {"HDFCanonEOSCinemaUtility"}},
      {"Canon EOS Digital SLR", {"HDFCanonEOSConsumerUtility"}},
      {"Canon XF", {"HDFCanonXFUtility"}},
      {"DPX Volume", {"HDFDPXUtility"}},
      {"General Movies", {"HDFAppleAVUtility", "HDFFFmpegUtility"}},
      {"GoPro", {"HDFGoProHeroUtility"}},
      {"Image Sequences", {"HDFRawImageSequenceUtility"}},
      {"JVC ProHD", {"HDFJVCProHDUtility"}},
      {"MXF Files", {"HDFMXFUtility"}},
      {"Panasonic AVCCAM", {"HDFPanasonicAVCCAMUtility"}},
      {"Panasonic P2", {"HDFPanasonicP2Utility"}},
      {"Panasonic VariCam", {"HDFPanasonicVaricamUtility"}},
      {"RED Epic Dragon", {"HDFRedUtility"}},
      {"RED ONE", {"HDFRedONEUtility"}},
      {"RED Scarlet", {"HDFRedUtility"}},
      {"Sony NXCAM", {"HDFSonyNXCAMUtility"}},
      {"Sony XAVC", {"HDFSonyXAVCMXFUtility"}},
      {"Sony XDCAM Ex", {"HDFSonyXDCAMExUtility"}},
      {"Sony XDCAM HD", {"HDFSonyXDCAMHDUtility"}},
  };
  return groups;
}

// Writing and reading share this constant, so the key of the options cannot drift apart between
// the two.
constexpr const char* kOptionsKey = "options";

// Copies each archived group's "active" flag onto the first group of the
// same title; archived groups without a twin are ignored.
void CopyActiveFlagsByTitle(const Array& archivedGroups, const CT5EntryList& groups) {
  for (const Value& value : archivedGroups) {
    const Dictionary* archived = value.ifDictionary();
    if (!archived) continue;
    const Value* title = archived->find(kCT5EntryTitleKey);
    const Value* active = archived->find(kCT5EntryActiveKey);
    // A group with an unusable title or flag is passed over, which leaves the live group's flag as
    // it was.
    if (!title || !title->isString() || !active || !active->isNumber()) continue;
    for (const CT5EntryRef& group : groups) {
      if (group && group->stringForKey(kCT5EntryTitleKey) == title->stringValue()) {
        group->set(kCT5EntryActiveKey, Value(active->boolValue()));
        // Titles are taken as unique, so the search ends at the first match.
        break;
      }
    }
  }
}

}  // namespace

// The property list is included twice with different macro definitions: here each line becomes a
// zero-initialised member, and below it becomes a getter and a setter. A new line in the list thus
// gives a working property, but it is archived only once encodeWithCoder and initWithCoder handle
// it too.
struct CT5Preset::Fields {
#define CT5_PRESET_PROPERTY(Type, name, Setter) Type name{};
#include "app/control/CT5PresetProperties.inc"
#undef CT5_PRESET_PROPERTY
  // Kept out of the property list and not archived; a copy of the preset starts again at 0.
  uint64_t transcodeIndex = 0;
};

// Values are returned and taken by value, so no reference into the guarded fields escapes the
// lock. Each call locks on its own: a getter followed by a setter is not one atomic step, and code
// that must read and write together has to hold the lock itself.
#define CT5_PRESET_PROPERTY(Type, name, Setter) \
  Type CT5Preset::name() const {                \
    std::lock_guard lock(mutex_);               \
    return fields_->name;                       \
  }                                             \
  void CT5Preset::Setter(Type value) {          \
    std::lock_guard lock(mutex_);               \
    Assign(fields_->name, std::move(value));    \
  }
#include "app/control/CT5PresetProperties.inc"
#undef CT5_PRESET_PROPERTY

uint64_t CT5Preset::transcodeIndex() const {
  std::lock_guard lock(mutex_);
  return fields_->transcodeIndex;
}

void CT5Preset::setTranscodeIndex(uint64_t value) {
  std::lock_guard lock(mutex_);
  fields_->transcodeIndex = value;
}

// Sets only the fields whose default differs from zero, false or empty. No lock is taken, since no
// other thread can know the object yet. initWithCoder falls back on these values where an archive
// has nothing usable, so changing one also changes how incomplete archives are read.
CT5Preset::CT5Preset() : fields_(std::make_unique<Fields>()) {
  Fields& f = *fields_;
  f.moniker = "Preset";
  f.conversionOptions = std::make_shared<AVCMediaConversionOptions>();
  f.customTimecodeFrameRate = true;
  f.useGPUAcceleration = true;
  // Each preset gets entries of its own, all active, so switching a format off here does not touch
  // other new presets.
  f.formatsToTranscodeDictionaries = mediaFormatDictionaries();
  // This is the registry as it stands now. A restored preset later lays its archived entries over
  // it.
  f.mediaTranscodeRegistry = CT5PresetMediaEncodingOptions::currentMediaEncoderRegistry();
  f.frameRateType = kCT5FrameRateMatchSource;
  f.videoCropAnchor = 18;
  f.customFPSText = "30";
  f.customWidthText = "1920";
  f.customHeightText = "1080";
  // The explicit integer makes this a number from the start rather than an empty value, in line
  // with initWithCoder, which accepts only numbers for it.
  f.restrictedDataRateValue = Value(int64_t(0));
  f.preserveAspectRatio = true;
  f.videoBitDepth = -2;
  f.aspectRatioPreservationType = 2;
  f.gammaCorrectionValue = 1.0;
  // These four defaults survive an archive that holds 0 for them, because they are read through
  // the guarded helper.
  f.selectedAudioFormatType = -1;
  f.selectedAudioSampleRate = -1;
  f.selectedAudioSampleSize = -1;
  f.selectedAudioChannelCount = -1;
  f.timecodeOverlayAnchorIndex = 7;
  f.timecodeOverlayTextColor = platform::ArchivableColor::blackColor();
  f.timecodeOverlayBackgroundColor = platform::ArchivableColor::whiteColor();
  f.timecodeOverlayTextSize = 50;
  f.tcInterface = CT5PresetTimecodeInterface::timecodeInterface();
  f.watermarkImageAnchorIndex = 4;
  f.watermarkTextAnchorIndex = 1;
  f.watermarkImageAspectRatio = 1.0f;
  f.customOverlayText = "Overlay Text";
  f.overlayTextColor = platform::ArchivableColor::blackColor();
  f.overlayTextBackgroundColor = platform::ArchivableColor::whiteColor();
  f.overlayTextFontSize = 50;
}

// Defined here because destroying the unique pointer needs the complete Fields type, which is
// known only in this source.
CT5Preset::~CT5Preset() = default;

// May be called repeatedly and from several threads: one call does the work and the others wait
// until it is done. The options and the timecode interface are registered too because a preset's
// archive contains objects of both.
void CT5Preset::registerArchiveClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    HDFRegisterFormatUtilities();
    AVCRegisterConversionArchiveClasses();
    CT5PresetTimecodeInterface::registerArchiveClass();
    platform::RegisterArchivableClass<CT5Preset>("CT5Preset");
  });
}

// --- factories ---

std::shared_ptr<CT5Preset> CT5Preset::presetWithMoniker(const std::string& moniker) {
  // Makes a preset with the default encoder and the desktop as its output location.
  auto preset = std::make_shared<CT5Preset>();
  preset->setMoniker(moniker);
  preset->setSelectedVideoCodecId(defaultEncoderId());
  // The folder is added only if it exists. Without a desktop folder the preset starts with no
  // output location, and the result is not reported.
  preset->addListOfPathsToOutputLocations({DesktopFolder()});
  return preset;
}

std::shared_ptr<CT5Preset> CT5Preset::presetWithMoniker(
    const std::string& moniker, const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
    const std::string& codecIdentifier) {
  // Unlike the variant with a name alone, this one adds no output location. The setter copies the
  // options, so the caller may go on changing its own object.
  auto preset = std::make_shared<CT5Preset>();
  preset->setMoniker(moniker);
  preset->setConversionOptions(conversionOptions);
  preset->setSelectedVideoCodecId(codecIdentifier);
  return preset;
}

std::shared_ptr<CT5Preset> CT5Preset::predefinedPresetWithMoniker(
    const std::string& moniker, const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
    const std::string& codecIdentifier, uint64_t restrictOutputToFrameRate) {
  // Builds on the plain factory, then marks the preset as predefined and, if asked, limits its
  // frame rate. removePredefinedRestrictions later takes back these flags.
  auto preset = presetWithMoniker(moniker, conversionOptions, codecIdentifier);
  preset->setPredefined(true);
  // Zero stands for no limit; the text then stays at the constructor's 30 and the restriction
  // stays off.
  if (restrictOutputToFrameRate != 0) {
    const AVMFramesPerSeconds fps = AVMFramesPerSecondsMakeWithFrameRate(restrictOutputToFrameRate);
    // The rate is a quotient of frames and seconds; zero seconds gives 0 instead of a division by
    // zero.
    const double rate = fps.realSeconds != 0 ? double(fps.frames) / double(fps.realSeconds) : 0.0;
    // The text holds a whole number. A quotient of 24000 by 1001, about 23.976, is rounded to 24,
    // where plain truncation would give 23.
    preset->setCustomFPSText(std::to_string(int64_t(std::lround(rate))));
    preset->setRestrictFPS(true);
  }
  return preset;
}

// Accepts every entry, so the check in initWithCoder currently turns nothing away.
bool CT5Preset::registryEntryForVideoCodecIsValid(const std::string&, const platform::Dictionary&) { return true; }

// Builds options from a plain settings structure, always as a QuickTime movie with the passthrough
// export preset. The caller's settings decide the codec, pixel formats, dimensions and bit depth.
std::shared_ptr<AVCMediaConversionOptions> CT5Preset::fixedConversionOptions(const CT5FixedOptionsSettings& settings) {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(settings.videoCodec);
  video->videoCodecCode = settings.videoCodecCode;
  video->setExportPreset(platform::kAVAssetExportPresetPassthrough);
  video->convertedPixelFormat = settings.convertedPixelFormat;
  video->decodedPixelFormat = settings.decodedPixelFormat;
  video->gpuAcceleration = settings.gpuAcceleration;
  video->halfStepConversion = settings.halfStepConversion;
  video->desiredWidth = settings.desiredWidth;
  video->desiredHeight = settings.desiredHeight;
  // The flag and the profile are set together, so an explicit profile is announced only when there
  // is one.
  if (settings.videoProfile) {
    video->useExplicitVideoProfile = true;
    video->setVideoProfile(settings.videoProfile);
  }
  video->maintainBitDepth = settings.maintainBitDepth;
  video->desiredOutputBitDepth = settings.desiredOutputBitDepth;
  // Stays null when the settings describe no audio, and is passed on as such.
  std::shared_ptr<AVCAudioConversionOptions> audio;
  if (settings.audio) {
    audio = std::make_shared<AVCAudioConversionOptions>();
    audio->convertedFormatId = settings.audio->formatId;
    audio->convertedSampleRate = settings.audio->sampleRate;
    audio->convertedBitRate = settings.audio->bitRate;
    audio->convertedNumberOfChannels = settings.audio->channels;
  }
  auto options = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(
      platform::kAVFileTypeQuickTimeMovie, video, audio, nullptr);
  // Set apart from the audio settings: their absence alone does not set this flag.
  options->omitAudio = settings.omitAudio;
  return options;
}

// --- archive ---

void CT5Preset::encodeWithCoder(platform::KeyedArchiver& coder) const {
  // The lock is held to the end, so the archive shows the preset at one moment and not a mixture
  // of two edits.
  std::lock_guard lock(mutex_);
  const Fields& f = *fields_;
  auto text = [&](const std::string& value, const char* key) { coder.encodeObject(Value(value), key); };
  // An absent text writes no key at all, and the reader's helper turns a missing key back into an
  // absent text.
  auto optionalText = [&](const std::optional<std::string>& value, const char* key) {
    if (value) text(*value, key);
  };
  // Unlike optional texts, a colour is handed to the coder even when the pointer is null.
  auto color = [&](const std::shared_ptr<platform::ArchivableColor>& value, const char* key) {
    coder.encodeObject(Value(value), key);
  };

  // Keys are fixed names that need not match the fields: logSourceChecksumTypes, for instance, is
  // stored as logChecksumType. Each must be spelled exactly as in initWithCoder, and changing one
  // cuts off the value in existing archives.
  coder.encodeInteger(int64_t(f.selectedViewIndex), "selectedViewIndex");
  text(f.moniker, "moniker");
  optionalText(f.presetId, "presetId");
  coder.encodeInteger(f.logSourceChecksumTypes, "logChecksumType");
  coder.encodeInteger(f.logOutputChecksumTypes, "logOutputChecksumType");
  coder.encodeObject(Value(f.conversionOptions), kOptionsKey);
  coder.encodeBool(f.active, "active");
  coder.encodeBool(f.predefined, "predefined");
  // The lists hold shared pointers, so their entries are first copied into plain dictionaries that
  // the coder can store.
  coder.encodeObject(Value(EntriesAsArray(f.outputLocationDictionaries)), "outLocs");
  coder.encodeObject(Value(EntriesAsArray(f.watchFolderDictionaries)), "watchFolderDics");
  coder.encodeBool(f.limitTranscodeFormats, "limitTranscodeFormats");
  coder.encodeBool(f.outputPathMaintainsVolumeStructure, "maintainOutputVolumeStructure");
  coder.encodeBool(f.outputPathMaintainsWatchFolderStructure, "maintainOutputWatchFolderStructure");
  coder.encodeBool(f.customMergeAndSpanPreferences, "customMergeAndSpan");
  coder.encodeBool(f.forgoLogEntries, "forgoLogs");
  coder.encodeBool(f.sharePreset, "sharePreset");
  coder.encodeBool(f.searchForSpanPartners, "spanSearch");
  coder.encodeBool(f.searchForMergePartners, "mergeSearch");
  coder.encodeBool(f.mergeMaintainsComponentTimecodes, "mergeMaintainsComps");
  coder.encodeBool(f.customTimecodeFrameRate, "customTimecodeFrameRate");
  coder.encodeInteger(f.customTimecodeFrameRateIndex, "customTimecodeFrameRateIndex");
  coder.encodeInteger(f.customDropFrameIndex, "customDropFrameIndex");
  coder.encodeInteger(f.defaultTimecodeValueIndex, "defaultTimecodeValueIndex");
  coder.encodeBool(f.outputMergedOrSpannedFileOnly, "outputMergedOrSpannedOnly");
  coder.encodeBool(f.useGPUAcceleration, "useGPU");
  coder.encodeInteger(f.frameRateType, "theFrameRateType");
  coder.encodeInteger(int64_t(f.customVideoFrameRate), "customVideoFrameRate");
  coder.encodeInteger(f.videoCropAnchor, "videoCropAnchor");
  text(f.customFPSText, "customFPSText");
  text(f.customWidthText, "customWidth");
  text(f.customHeightText, "customHeight");
  coder.encodeObject(f.restrictedDataRateValue, "customDataRate");
  coder.encodeObject(Value(f.selectedVideoProfileRegistry), "cachedVideoProfiles");
  coder.encodeBool(f.restrictVideoDataRate, "restrictVideoDataRate");
  coder.encodeBool(f.preserveAspectRatio, "preserveAspectRatio");
  coder.encodeBool(f.restrictFPS, "restrictFPS");
  coder.encodeBool(f.restrictFrameDimensions, "restrictFrameDimensions");
  coder.encodeBool(f.useColorLUTFile, "useColorLUT");
  optionalText(f.colorLUTPath, "colorLUTPath");
  coder.encodeInteger(f.videoBitDepth, "cachedVideoBitDepth");
  coder.encodeInteger(f.dimensionType, "dimensionType");
  coder.encodeInteger(f.dimensionsScaleFactor, "dimensionScaleFactor");
  coder.encodeInteger(f.expressedDimensionsWidth, "expressDimensionWidth");
  coder.encodeInteger(f.expressedDimensionsHeight, "expressDimensionHeight");
  coder.encodeInteger(f.aspectRatioPreservationType, "ratioPreserveType");
  coder.encodeInteger(int64_t(f.proRes422BitDepthIndex), "proRes422BitDepthIndex");
  coder.encodeInteger(int64_t(f.h264ColorRangeIndex), "h264ColorRangeIndex");
  // The groups' utilities are not archived: they are rebuilt by title.
  coder.encodeObject(Value(EntriesAsArray(f.formatsToTranscodeDictionaries, true)), "formatDics");
  // Without a selected codec an empty value is written under the key, which the reader does not
  // take for text.
  coder.encodeObject(f.selectedVideoCodecId ? Value(*f.selectedVideoCodecId) : Value(), "cachedSelectedVideoId");
  coder.encodeObject(Value(f.outputExtensionRegistry), "extensionsReg");
  optionalText(f.selectedColorPrimaries, "selectedColorPrimaries");
  coder.encodeBool(f.useGammaCorrection, "useGammaCorrection");
  // The value is narrowed to float here and widened again on reading, so 2.2 comes back as roughly
  // 2.20000005. Comparisons after a round trip need a tolerance.
  coder.encodeFloat(float(f.gammaCorrectionValue), "gammaCorrectionValue");
  coder.encodeObject(Value(f.excludedAudioTrackDictionaries), "excludedAudioDictionaries");
  coder.encodeBool(f.excludeCertainAudioTracks, "excludeCertainAudioTracks");
  coder.encodeInteger(f.selectedAudioFormatType, "cachedAudioType");
  coder.encodeInteger(f.selectedAudioSampleRate, "cachedAudioSampleRate");
  coder.encodeInteger(f.selectedAudioSampleSize, "cachedAudioSampleSize");
  coder.encodeInteger(f.selectedAudioChannelCount, "cachedAudioChannelCount");
  coder.encodeBool(f.overlayATimecodeSequence, "overlayATimecodeSeq");
  coder.encodeBool(f.addQTTimecodeTrack, "addQTTCTrack");
  coder.encodeInteger(int64_t(f.timecodeOverlayAnchorIndex), "timecodeOverlayAnchorIndex");
  color(f.timecodeOverlayTextColor, "tcOverlayTextColor");
  color(f.timecodeOverlayBackgroundColor, "tcOverlayBoxColor");
  coder.encodeBool(f.includeTimecodeOverlayBackgroundColor, "includeTcOverlayBoxColor");
  coder.encodeInteger(int64_t(f.timecodeOverlayTextSize), "tcOverlayTextSize");
  coder.encodeObject(Value(f.tcInterface), "tcInterface");
  coder.encodeBool(f.overlayWatermarkImage, "overlayAnImage");
  coder.encodeObject(f.watermarkImageURL.isValid() ? Value(f.watermarkImageURL) : Value(), "waterImageURL");
  coder.encodeInteger(int64_t(f.watermarkImageAnchorIndex), "watermarkImageAnchorIndex");
  coder.encodeInteger(int64_t(f.watermarkTextAnchorIndex), "watermarkTextAnchorIndex");
  coder.encodeObject(f.watermarkImageWidth ? Value(*f.watermarkImageWidth) : Value(), "waterImageWidth");
  coder.encodeObject(f.watermarkImageHeight ? Value(*f.watermarkImageHeight) : Value(), "waterImageHeight");
  coder.encodeFloat(f.watermarkImageAspectRatio, "waterImageAspect");
  coder.encodeBool(f.overlayWatermarkText, "overlayATextMessage");
  coder.encodeBool(f.useCustomOverlayText, "useCustomOverlayText");
  text(f.customOverlayText, "customOverlayText");
  color(f.overlayTextColor, "watermarkTextColor");
  color(f.overlayTextBackgroundColor, "watermarkBackgroundColor");
  coder.encodeBool(f.includeOverlayTextBackgroundColor, "useWatermarkTextBGColor");
  coder.encodeInteger(int64_t(f.overlayTextFontSize), "overlayTextFontSize");
  coder.encodeObject(Value(EntriesAsArray(f.colorCorrectionDictionaries)), "ccDics");
  // The registry is stored with the preset so that its entries keep their values even if the
  // current registry changes; initWithCoder merges the two.
  coder.encodeObject(Value(f.mediaTranscodeRegistry), "cachedTranscoderRegistry");
}

// Fills a newly constructed preset from an archive. It must not run twice on one object: folders
// and excluded audio tracks are appended to what is there, and a second run would double them. On
// a false result some fields may already have been replaced, so the object should be discarded.
bool CT5Preset::initWithCoder(platform::KeyedUnarchiver& coder) {
  // Objects of a class other than the key's are refused: the archive may
  // come from a file someone gave the user.
  auto object = [&](const std::set<std::string>& classes, const char* key) -> Value {
    // A missing key gives an empty value without asking the coder to decode anything, so older
    // archives that lack a key pass through here.
    return coder.containsValueForKey(key) ? coder.decodeObjectOfClassesForKey(classes, key) : Value();
  };
  auto text = [&](const char* key) -> std::optional<std::string> {
    const Value value = object({"NSString"}, key);
    // A value of another kind reads as absent, and the caller decides whether that keeps the
    // default or clears the field.
    return value.isString() ? std::optional<std::string>(value.stringValue()) : std::nullopt;
  };
  auto array = [&](const char* key) -> std::optional<Array> {
    const Value value = object({"NSArray"}, key);
    return value.isArray() ? std::optional<Array>(value.arrayValue()) : std::nullopt;
  };
  auto dictionary = [&](const char* key) -> std::optional<Dictionary> {
    const Value value = object({"NSDictionary"}, key);
    return value.isDictionary() ? std::optional<Dictionary>(value.dictionaryValue()) : std::nullopt;
  };
  auto color = [&](const char* key, std::shared_ptr<platform::ArchivableColor>& member) {
    // A missing key keeps the constructor's colour; a key that is present replaces it, even with
    // null if no colour object comes out.
    if (!coder.containsValueForKey(key)) return;
    member = object({"NSColor"}, key).objectAs<platform::ArchivableColor>();
  };
  // 0 and the largest value keep the default.
  auto guarded = [&](const char* key, int64_t& member) {
    // With the constructor's crop anchor of 18, an archived 4 gives 4, while an archived 0 leaves
    // 18. Negative values such as -1 are taken over.
    const int64_t value = coder.decodeIntegerForKey(key);
    if (value != 0 && value != kLargest) member = value;
  };

  // Held for the whole read, so the code below works on the fields directly and other threads see
  // no half-restored preset.
  std::lock_guard lock(mutex_);
  Fields& f = *fields_;
  f.selectedViewIndex = uint64_t(coder.decodeIntegerForKey("selectedViewIndex"));
  // A missing name becomes empty and does not fall back to the constructor's name.
  f.moniker = text("moniker").value_or("");
  if (auto id = text("presetId")) f.presetId = id;
  f.logSourceChecksumTypes = coder.decodeIntegerForKey("logChecksumType");
  f.logOutputChecksumTypes = coder.decodeIntegerForKey("logOutputChecksumType");
  // An archive without options leaves none: the preset then yields no options.
  f.conversionOptions = object({"AVCMediaConversionOptions"}, kOptionsKey).objectAs<AVCMediaConversionOptions>();
  f.active = coder.decodeBoolForKey("active");
  f.predefined = coder.decodeBoolForKey("predefined");
  if (auto list = array("outLocs")) {
    // Rebuilding the entries keeps only dictionaries with a text path, so later code can rely on
    // both location keys being there.
    for (auto& entry : EntriesFromArray(*list, true)) f.outputLocationDictionaries.push_back(entry);
  }
  if (auto list = array("watchFolderDics")) {
    for (auto& entry : EntriesFromArray(*list, true)) f.watchFolderDictionaries.push_back(entry);
  }
  // Fields read without a check, like this one, take whatever the coder returns and lose the
  // constructor's default.
  f.limitTranscodeFormats = coder.decodeBoolForKey("limitTranscodeFormats");
  f.outputPathMaintainsVolumeStructure = coder.decodeBoolForKey("maintainOutputVolumeStructure");
  f.outputPathMaintainsWatchFolderStructure = coder.decodeBoolForKey("maintainOutputWatchFolderStructure");
  f.customMergeAndSpanPreferences = coder.decodeBoolForKey("customMergeAndSpan");
  f.forgoLogEntries = coder.decodeBoolForKey("forgoLogs");
  f.sharePreset = coder.decodeBoolForKey("sharePreset");
  f.searchForSpanPartners = coder.decodeBoolForKey("spanSearch");
  f.searchForMergePartners = coder.decodeBoolForKey("mergeSearch");
  f.mergeMaintainsComponentTimecodes = coder.decodeBoolForKey("mergeMaintainsComps");
  f.customTimecodeFrameRate = coder.decodeBoolForKey("customTimecodeFrameRate");
  f.customTimecodeFrameRateIndex = coder.decodeIntegerForKey("customTimecodeFrameRateIndex");
  f.customDropFrameIndex = coder.decodeIntegerForKey("customDropFrameIndex");
  f.defaultTimecodeValueIndex = coder.decodeIntegerForKey("defaultTimecodeValueIndex");
  f.outputMergedOrSpannedFileOnly = coder.decodeBoolForKey("outputMergedOrSpannedOnly");
  f.useGPUAcceleration = coder.decodeBoolForKey("useGPU");
  guarded("theFrameRateType", f.frameRateType);
  f.customVideoFrameRate = uint64_t(coder.decodeIntegerForKey("customVideoFrameRate"));
  guarded("videoCropAnchor", f.videoCropAnchor);
  // These three texts replace their defaults only if the archive really holds text for them.
  if (auto value = text("customFPSText")) f.customFPSText = *value;
  if (auto value = text("customWidth")) f.customWidthText = *value;
  if (auto value = text("customHeight")) f.customHeightText = *value;
  if (coder.containsValueForKey("customDataRate")) {
    const Value rate = object({"NSNumber"}, "customDataRate");
    // A value of another kind leaves the constructor's 0, so the field still holds a number.
    if (rate.isNumber()) f.restrictedDataRateValue = rate;
  }
  if (auto profiles = dictionary("cachedVideoProfiles")) {
    for (const auto& [codec, profile] : *profiles) f.selectedVideoProfileRegistry.set(codec, profile);
  }
  f.restrictVideoDataRate = coder.decodeBoolForKey("restrictVideoDataRate");
  f.preserveAspectRatio = coder.decodeBoolForKey("preserveAspectRatio");
  f.restrictFPS = coder.decodeBoolForKey("restrictFPS");
  f.restrictFrameDimensions = coder.decodeBoolForKey("restrictFrameDimensions");
  f.useColorLUTFile = coder.decodeBoolForKey("useColorLUT");
  // Assigned without a condition: no text in the archive means no path.
  f.colorLUTPath = text("colorLUTPath");
  guarded("cachedVideoBitDepth", f.videoBitDepth);
  f.dimensionType = coder.decodeIntegerForKey("dimensionType");
  f.dimensionsScaleFactor = coder.decodeIntegerForKey("dimensionScaleFactor");
  f.expressedDimensionsWidth = coder.decodeIntegerForKey("expressDimensionWidth");
  f.expressedDimensionsHeight = coder.decodeIntegerForKey("expressDimensionHeight");
  f.aspectRatioPreservationType = coder.decodeIntegerForKey("ratioPreserveType");
  f.proRes422BitDepthIndex = uint64_t(coder.decodeIntegerForKey("proRes422BitDepthIndex"));
  f.h264ColorRangeIndex = uint64_t(coder.decodeIntegerForKey("h264ColorRangeIndex"));
  // Only read at this point; the flags are applied at the end of the method.
  const std::optional<Array> formatGroups = array("formatDics");
  const std::optional<Dictionary> extensions = dictionary("extensionsReg");
  if (extensions) {
    for (const auto& [codec, extension] : *extensions) {
      // selectedFileExtension accepts only text, so other values are not taken into the registry.
      if (extension.isString()) f.outputExtensionRegistry.set(codec, extension);
    }
  }
  f.selectedColorPrimaries = text("selectedColorPrimaries");
  f.useGammaCorrection = coder.decodeBoolForKey("useGammaCorrection");
  // The check keeps the neutral default of 1.0 for archives written without this key.
  if (coder.containsValueForKey("gammaCorrectionValue")) {
    f.gammaCorrectionValue = double(coder.decodeFloatForKey("gammaCorrectionValue"));
  }
  if (coder.containsValueForKey("excludedAudioDictionaries")) {
    // Another kind of value is ignored, not a reason to refuse the preset.
    const Value excluded = coder.decodeObjectOfClassesForKey(
        {"NSArray", "NSDictionary", "NSString", "NSNumber", "NSData", "NSDate"}, "excludedAudioDictionaries");
    if (const Array* list = excluded.ifArray()) {
      // The elements are kept as they are, whatever their kind, so code that uses the list must
      // check each one.
      for (const Value& entry : *list) f.excludedAudioTrackDictionaries.push_back(entry);
    }
  }
  f.excludeCertainAudioTracks = coder.decodeBoolForKey("excludeCertainAudioTracks");
  guarded("cachedAudioType", f.selectedAudioFormatType);
  guarded("cachedAudioSampleRate", f.selectedAudioSampleRate);
  guarded("cachedAudioSampleSize", f.selectedAudioSampleSize);
  guarded("cachedAudioChannelCount", f.selectedAudioChannelCount);
  f.overlayATimecodeSequence = coder.decodeBoolForKey("overlayATimecodeSeq");
  f.addQTTimecodeTrack = coder.decodeBoolForKey("addQTTCTrack");
  if (coder.containsValueForKey("timecodeOverlayAnchorIndex")) {
    f.timecodeOverlayAnchorIndex = uint64_t(coder.decodeIntegerForKey("timecodeOverlayAnchorIndex"));
  }
  color("tcOverlayTextColor", f.timecodeOverlayTextColor);
  color("tcOverlayBoxColor", f.timecodeOverlayBackgroundColor);
  f.includeTimecodeOverlayBackgroundColor = coder.decodeBoolForKey("includeTcOverlayBoxColor");
  f.timecodeOverlayTextSize = uint64_t(coder.decodeIntegerForKey("tcOverlayTextSize"));
  // Replaced only when an object was decoded, so a bad or missing one leaves the constructor's
  // interface in place.
  if (auto tc = object({"CT5PresetTimecodeInterface"}, "tcInterface").objectAs<CT5PresetTimecodeInterface>()) {
    f.tcInterface = tc;
  }
  f.overlayWatermarkImage = coder.decodeBoolForKey("overlayAnImage");
  f.watermarkImageURL = object({"NSURL"}, "waterImageURL").urlValue();
  if (coder.containsValueForKey("watermarkImageAnchorIndex")) {
    f.watermarkImageAnchorIndex = uint64_t(coder.decodeIntegerForKey("watermarkImageAnchorIndex"));
  }
  if (coder.containsValueForKey("watermarkTextAnchorIndex")) {
    f.watermarkTextAnchorIndex = uint64_t(coder.decodeIntegerForKey("watermarkTextAnchorIndex"));
  }
  f.watermarkImageWidth = text("waterImageWidth");
  f.watermarkImageHeight = text("waterImageHeight");
  f.watermarkImageAspectRatio = coder.decodeFloatForKey("waterImageAspect");
  f.overlayWatermarkText = coder.decodeBoolForKey("overlayATextMessage");
  f.useCustomOverlayText = coder.decodeBoolForKey("useCustomOverlayText");
  f.customOverlayText = text("customOverlayText").value_or("");
  color("watermarkTextColor", f.overlayTextColor);
  color("watermarkBackgroundColor", f.overlayTextBackgroundColor);
  f.includeOverlayTextBackgroundColor = coder.decodeBoolForKey("useWatermarkTextBGColor");
  f.overlayTextFontSize = uint64_t(coder.decodeIntegerForKey("overlayTextFontSize"));
  // This list is replaced as a whole, unlike the folder lists, which are appended to.
  if (auto list = array("ccDics")) f.colorCorrectionDictionaries = EntriesFromArray(*list, false);

  // The archived registry entries keep their values and gain the keys the
  // current registry has added since; codecs only in the current one stay.
  if (auto archived = dictionary("cachedTranscoderRegistry")) {
    const Dictionary current = CT5PresetMediaEncodingOptions::currentMediaEncoderRegistry();
    for (const auto& [codec, value] : *archived) {
      const Dictionary* archivedEntry = value.ifDictionary();
      // An archived entry that is not a dictionary leaves the current one untouched.
      if (!archivedEntry) continue;
      Dictionary merged = *archivedEntry;
      const Dictionary* currentEntry = current.dictionaryForKey(codec);
      // Skipping here keeps the current registry's entry, which the constructor put in place.
      if (currentEntry && !registryEntryForVideoCodecIsValid(codec, *currentEntry)) continue;
      if (currentEntry) {
        for (const auto& [key, currentValue] : *currentEntry) {
          // With an archived entry of a=1 and a current one of a=2 and b=3, the result is a=1 and
          // b=3.
          if (!merged.contains(key)) merged.set(key, currentValue);
        }
      }
      // A codec the current registry no longer knows is added as archived, so a preset that uses
      // it keeps its selection.
      f.mediaTranscodeRegistry.set(codec, Value(std::move(merged)));
    }
  }
  if (auto codec = text("cachedSelectedVideoId")) {
    // This has to come after the merge: a codec known only from the archive would otherwise not be
    // found and would be swapped for the default encoder.
    f.selectedVideoCodecId = f.mediaTranscodeRegistry.dictionaryForKey(*codec) ? *codec : defaultEncoderId();
  }
  // The groups come from the constructor, complete with utilities, and only their flags are taken
  // from the archive. A group that was not yet in the archive stays active.
  if (formatGroups) CopyActiveFlagsByTitle(*formatGroups, f.formatsToTranscodeDictionaries);
  // Skipped entries do not count as failure; the result depends only on the coder's own error
  // state.
  return !coder.failed();
}

// Produces a preset with the same settings but no identity of its own yet.
std::shared_ptr<CT5Preset> CT5Preset::copy() const {
  auto other = std::make_shared<CT5Preset>();
  std::shared_ptr<AVCMediaConversionOptions> options;
  {
    std::lock_guard lock(mutex_);
    // Taking two locks cannot deadlock here, because no other thread can hold the lock of an
    // object that was created just above.
    std::lock_guard otherLock(other->mutex_);
    *other->fields_ = *fields_;
    // The identifier belongs to the original. Keeping it would make two presets answer to the same
    // one.
    other->fields_->presetId.reset();
    other->fields_->transcodeIndex = 0;
    // The interface is copied so that the presets do not share one; a null interface is replaced
    // by a new one, so the copy always gets an object to work with if the factory supplies one.
    other->fields_->tcInterface =
        fields_->tcInterface ? fields_->tcInterface->copy() : CT5PresetTimecodeInterface::timecodeInterface();
    options = fields_->conversionOptions;
  }
  // Called after the block so that the setter can take the lock. The setter copies the options,
  // which ends the sharing left by the assignment of all fields.
  other->setConversionOptions(options);
  return other;
}

void CT5Preset::removePredefinedRestrictions() {
  // Only the flags are cleared. The frame rate text and the frame dimensions keep their values and
  // apply again if the user turns a restriction back on.
  std::lock_guard lock(mutex_);
  fields_->predefined = false;
  fields_->restrictFPS = false;
  fields_->restrictFrameDimensions = false;
}

void CT5Preset::removeLocalResources() {
  // Clears the settings that refer to files and folders on this computer. The two flags are
  // switched off along with their paths, so neither the image overlay nor the colour LUT stays
  // enabled without its file. Text overlays need no file and are left alone.
  std::lock_guard lock(mutex_);
  fields_->watchFolderDictionaries.clear();
  fields_->outputLocationDictionaries.clear();
  fields_->watermarkImageURL = platform::URL();
  fields_->overlayWatermarkImage = false;
  fields_->colorLUTPath.reset();
  fields_->useColorLUTFile = false;
}

// --- codec choice ---

namespace {

// The registry entry of the selected codec; empty when there is none.
Dictionary SelectedEntry(const CT5Preset& preset) {
  // The codec and the registry are fetched by two separately locked calls, so a change between
  // them can be seen by one and not the other.
  const auto codec = preset.selectedVideoCodecId();
  if (!codec) return {};
  // The registry is held in a local variable because the entry pointer leads into it; on a
  // temporary it would dangle. The entry is returned by value for the same reason.
  const Dictionary registry = preset.mediaTranscodeRegistry();
  const Dictionary* entry = registry.dictionaryForKey(*codec);
  return entry ? *entry : Dictionary();
}

uint32_t EntryCode(const Dictionary& entry, const char* key) {
  const Value* value = entry.find(key);
  // Anything but an integer gives 0, which the callers pass on as no code. Wider integers are cut
  // to their lower 32 bits.
  return value && value->isInteger() ? uint32_t(value->unsignedIntegerValue()) : 0;
}

}  // namespace

std::optional<std::string> CT5Preset::selectedAppleVideoCodec() const {
  // Kept in a variable because the pointer found next refers to memory inside it.
  const Dictionary entry = SelectedEntry(*this);
  const Value* codec = entry.find(kCT5RegistryQTCodecKey);
  return codec && codec->isString() ? std::optional<std::string>(codec->stringValue()) : std::nullopt;
}

uint32_t CT5Preset::selectedVideoCodecCode() const {
  return EntryCode(SelectedEntry(*this), kCT5RegistryQTCodecCodeKey);
}

uint32_t CT5Preset::selectedApplePixelFormat() const {
  return EntryCode(SelectedEntry(*this), kCT5RegistryQTPixelFormatKey);
}

std::optional<int64_t> CT5Preset::ffmpegCodec() const {
  const Dictionary entry = SelectedEntry(*this);
  const Value* codec = entry.find(kCT5RegistryFFCodecKey);
  // The optional keeps a codec number of 0 apart from having no number at all.
  return codec && codec->isInteger() ? std::optional<int64_t>(codec->integerValue()) : std::nullopt;
}

std::optional<std::string> CT5Preset::selectedFileExtension() const {
  const auto codec = selectedVideoCodecId();
  if (!codec) return std::nullopt;
  // The user's extension for each codec is kept in a registry of its own, apart from the codec's
  // list of possible extensions.
  const Dictionary registry = outputExtensionRegistry();
  const Value* extension = registry.find(*codec);
  return extension && extension->isString() ? std::optional<std::string>(extension->stringValue()) : std::nullopt;
}

bool CT5Preset::selectedExtensionRequiresFFmpeg() const {
  const auto extension = selectedFileExtension();
  if (!extension) return false;
  const Dictionary entry = SelectedEntry(*this);
  const Dictionary* engines = entry.dictionaryForKey(kCT5RegistryExtensionsKey);
  // The entry maps each extension to the engine that writes it. The answer therefore depends on
  // the extension chosen and may differ between two extensions of the same codec.
  return engines && engines->stringForKey(*extension) == kCT5EngineFFmpeg;
}

void CT5Preset::updateSelectedExtensionForVideoCodecId(const std::string& codecId, uint64_t indexOfExtension) {
  // One lock covers both looking up the possible extensions and storing the choice, so the two
  // belong to the same registry state.
  std::lock_guard lock(mutex_);
  const Dictionary* entry = fields_->mediaTranscodeRegistry.dictionaryForKey(codecId);
  const Array* ordered = entry ? entry->arrayForKey(kCT5RegistryOrderedExtensionsKey) : nullptr;
  // An unknown codec or an index past the end changes nothing, and the earlier choice stays. With
  // three extensions, 0 to 2 are accepted.
  if (!ordered || indexOfExtension >= ordered->size()) return;
  const Value& extension = (*ordered)[indexOfExtension];
  if (extension.isString()) fields_->outputExtensionRegistry.set(codecId, extension);
}

// Derives the pixel format from the codec code. For ProRes 422, H.264 and MPEG-4 the preset's own
// settings decide as well; a codec not covered here gives 0.
uint32_t CT5Preset::selectedPixelFormatType() const {
  const uint32_t code = selectedVideoCodecCode();
  if (code == CT5FourCharCode("ap4h")) return CT5FourCharCode("y416");
  if (code == CT5FourCharCode("2vuy")) return CT5FourCharCode("2vuy");
  if (platform::IsProRes422CodecType(code)) return selectedYUV422PixelFormatType();
  if (code == CT5FourCharCode("mp4v") || code == CT5FourCharCode("avc1")) return selectedH264PixelFormatType();
  return 0;
}

uint32_t CT5Preset::selectedYUV422PixelFormatType() const {
  // Index 1 selects the 10-bit format, and every other index the 8-bit one.
  return proRes422BitDepthIndex() == 1 ? CT5FourCharCode("v210") : CT5FourCharCode("2vuy");
}

bool CT5Preset::presetHasOverlays() const {
  if (overlayATimecodeSequence() || overlayWatermarkImage() || overlayWatermarkText()) return true;
  // Colour corrections count only while active, so a preset with none but switched-off ones has no
  // overlays.
  return !activeColorCorrectionDictionaries().empty();
}

std::shared_ptr<AVCMediaConversionOptions> CT5Preset::defaultEightBitProResOutputWithOverlays() const {
  // These options do not depend on the preset's fields. Frames are decoded as y416, converted to
  // 2vuy and written as ProRes 422 at 8 bits without sound.
  CT5FixedOptionsSettings settings;
  settings.videoCodec = platform::kAVVideoCodecAppleProRes422;
  settings.videoCodecCode = CT5FourCharCode("apcn");
  settings.convertedPixelFormat = CT5FourCharCode("2vuy");
  settings.decodedPixelFormat = CT5FourCharCode("y416");
  settings.gpuAcceleration = true;
  settings.maintainBitDepth = true;
  settings.desiredOutputBitDepth = 8;
  settings.omitAudio = true;
  return fixedConversionOptions(settings);
}

platform::Array CT5Preset::activeColorCorrectionDictionaries() const {
  Array active;
  for (const CT5EntryRef& entry : colorCorrectionDictionaries()) {
    // Copies of the entries are returned, so changing the result does not alter the preset.
    if (entry && EntryIsActive(*entry)) active.push_back(Value(*entry));
  }
  return active;
}

platform::Dictionary CT5Preset::selectedTranscodeDimensionsDictioanry() const {
  // The size is fixed at 1920 by 1080, whatever dimensions the preset has selected.
  return Dictionary{{"previewDimensions", Value(platform::BoxedValue::valueWithSize(platform::SizeMake(1920, 1080)))}};
}

platform::Size CT5Preset::previewDimensionsForSelectedTranscodeDimensionsIndex() const {
  const auto box = selectedTranscodeDimensionsDictioanry().objectForKeyAs<platform::BoxedValue>("previewDimensions");
  // A missing box gives an empty size instead of a null access.
  return box ? box->sizeValue() : platform::Size{};
}

std::vector<std::string> CT5Preset::codecIdsKnownToNeedFFmpegForOutput() {
  // A fixed list, not derived from the registry, so a further codec of this kind has to be added
  // by hand.
  return {kCT5JPEG2000Id, kCT5MPEG4Id, kCT5MPEG2Id, kCT5AvidDNxHDId, kCT5DigitalVideoId, kCT5WindowsMediaId};
}

// --- locations ---

bool CT5PathIsWithinFolder(const std::string& path, const std::string& folder, bool ignoreCase) {
  // Trailing slashes are ignored, so /media/Card/ and /media/Card name the same folder, while a
  // lone slash is kept as the root. The test compares text only: links and parts such as .. are
  // not resolved.
  std::string_view base = folder;
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  // An empty folder name contains nothing. A path shorter than the folder cannot lie in it, and
  // ruling it out here keeps the index used at the end within the text.
  if (base.empty() || path.size() < base.size()) return false;
  const std::string_view head = std::string_view(path).substr(0, base.size());
  const bool same = ignoreCase ? EqualIgnoringCase(head, base) : head == base;
  if (!same) return false;
  // "/media/Card" holds "/media/Card/clip.mov" but not "/media/Card2".
  return path.size() == base.size() || base == "/" || path[base.size()] == '/';
}

// Returns true if at least one of the paths is in the list afterwards, whether it was there before
// or is new. One missing folder among several therefore does not make the result false. The caller
// must hold the lock when the list belongs to a preset.
bool CT5Preset::addListOfPaths(const std::vector<std::string>& paths, CT5EntryList& list, bool activateExistingPaths) {
  bool result = false;
  for (const std::string& path : paths) {
    bool listed = false;
    for (const CT5EntryRef& entry : list) {
      const Value* listedPath = entry ? entry->find(kCT5EntryPathKey) : nullptr;
      // Paths are compared letter for letter, so the same folder with and without a trailing slash
      // makes two entries.
      if (!listedPath || !listedPath->isString() || listedPath->stringValue() != path) continue;
      // Only the entry of the given folder is switched on again; other
      // locations the user switched off stay off.
      if (activateExistingPaths) entry->set(kCT5EntryActiveKey, Value(true));
      // The loop goes on after a match, so further entries of the same path are switched on as
      // well.
      listed = true;
    }
    // A path already listed counts even if its folder is currently gone, such as on a disk that is
    // not mounted; only new paths are looked up on disk.
    if (listed) {
      result = true;
    } else if (platform::IsFolder(path)) {
      list.push_back(
          std::make_shared<Dictionary>(Dictionary{{kCT5EntryPathKey, Value(path)}, {kCT5EntryActiveKey, Value(true)}}));
      result = true;
    }
  }
  return result;
}

bool CT5Preset::addWatchFolders(const std::vector<std::string>& paths) {
  // The list is edited in place, so the lock stays held during the folder checks too.
  std::lock_guard lock(mutex_);
  return addListOfPaths(paths, fields_->watchFolderDictionaries);
}

bool CT5Preset::addListOfPathsToOutputLocations(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  return addListOfPaths(paths, fields_->outputLocationDictionaries);
}

std::vector<std::string> CT5Preset::activePathsInLocationDictionaryList(const CT5EntryList& list) {
  // The result keeps the list's order and names each path once: active entries /a, /b, /a give /a,
  // /b.
  std::vector<std::string> paths;
  for (const CT5EntryRef& entry : list) {
    if (!entry || !EntryIsActive(*entry)) continue;
    const Value* path = entry->find(kCT5EntryPathKey);
    if (!path || !path->isString() || path->stringValue().empty()) continue;
    // A linear search is used here because a set would lose the order.
    if (std::find(paths.begin(), paths.end(), path->stringValue()) == paths.end()) paths.push_back(path->stringValue());
  }
  return paths;
}

std::vector<std::string> CT5Preset::activeOutputPaths() const {
  return activePathsInLocationDictionaryList(outputLocationDictionaries());
}

std::vector<std::string> CT5Preset::activeWatchFolders() const {
  return activePathsInLocationDictionaryList(watchFolderDictionaries());
}

// Case is ignored when matching. Nested folders are all returned: for /w/sub/a.mov with /w and
// /w/sub active, the result holds both, in list order.
std::vector<std::string> CT5Preset::activeWatchFoldersContainingMediaFilePath(const std::string& path) const {
  std::vector<std::string> folders;
  for (const std::string& folder : activeWatchFolders()) {
    if (CT5PathIsWithinFolder(path, folder, true)) folders.push_back(folder);
  }
  return folders;
}

// --- format groups ---

CT5EntryList CT5Preset::mediaFormatDictionaries() {
  // Every call creates new group entries, all switched on, while the utilities in them are shared
  // objects.
  CT5EntryList groups;
  for (const FormatGroup& group : FormatGroups()) {
    Array utilities;
    // A class this build does not hold is left out of its group.
    for (const char* className : group.classes) {
      // If no class of a group is available, the group still appears with an empty list, and its
      // title can still receive an archived flag.
      if (HDFUtilityRef utility = HDFSharedUtilityOfClass(className)) utilities.push_back(Value(utility));
    }
    groups.push_back(std::make_shared<Dictionary>(Dictionary{{kCT5EntryTitleKey, Value(group.title)},
                                                             {kCT5EntryActiveKey, Value(true)},
                                                             {kCT5EntryUtilitiesKey, Value(std::move(utilities))}}));
  }
  return groups;
}

void CT5Preset::updateSelectionStatusForAllActiveFormats(bool active) {
  // The getter returns a copy of the list, but the copy points to the same groups, so the flags
  // change in the preset itself.
  for (const CT5EntryRef& group : formatsToTranscodeDictionaries()) group->set(kCT5EntryActiveKey, Value(active));
}

// Tells whether a file recognised by the given utilities should be transcoded by this preset. One
// match in one active group is enough.
bool CT5Preset::atLeastOneActiveFormatMatchesUtilitiesInList(const HDFUtilityList& utilities) const {
  // This comes before the limit check: a file that no utility recognises is refused even by a
  // preset that accepts all formats.
  if (utilities.empty()) return false;
  if (!limitTranscodeFormats()) return true;
  for (const CT5EntryRef& group : formatsToTranscodeDictionaries()) {
    if (!group || !EntryIsActive(*group)) continue;
    const Array* members = group->arrayForKey(kCT5EntryUtilitiesKey);
    if (!members) continue;
    for (const Value& member : *members) {
      // Elements that are not utilities are skipped, so an odd entry cannot cause a false match.
      const auto utility = member.objectAs<HDFUtility>();
      if (!utility) continue;
      for (const HDFUtilityRef& candidate : utilities) {
        // The utilities decide for themselves what counts as equal; comparing pointers would
        // demand the very same object.
        if (candidate && utility->isEqualToUtility(candidate.get())) return true;
      }
    }
  }
  return false;
}

void CT5Preset::updateActiveStausEntriesToMatchThoseInFormatDictionaries(const platform::Array& archivedGroups) {
  // Applies the same rule as reading an archive: flags go over by title, and groups without a
  // counterpart keep theirs. The copied list shares its entries with the preset, so nothing has to
  // be set back.
  CopyActiveFlagsByTitle(archivedGroups, formatsToTranscodeDictionaries());
}
