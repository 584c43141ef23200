/*
 * Turns one media file detail into display text and per-source audio dictionaries.
 * CT5BuildMediaDisplayStrings does the work: it picks a utility, may write external audio entries
 * back to the detail, reads the metadata and the file's own times, then fills the strings and
 * appends the audio sources. The two factories that call it differ in the in-use flag on tracks,
 * and the row builder wraps the plainer of the two. A value that is absent or of the wrong type
 * mostly ends as an "Unknown" text instead of an error.
 */
#include "app/control/CT5TranscodeMediaInformation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/boxed_value.h"
#include "tasks/CCSNestedRecords.h"
#include "utilities/ORVConversionUtility.h"
#include "utilities/ORVFileSystemUtility.h"
#include "utilities/ORVPathText.h"

namespace {

// The format must hold exactly one floating-point conversion, since a single double is passed.
// snprintf cuts a text longer than the buffer instead of writing past it.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

using ORVPathText::LastPathComponent;

// Long date and long time in the local time zone.
std::string LongDateText(platform::TimeInterval date) {
  // The cast drops fractions of a second. localtime_r fills the caller's own struct, so concurrent
  // calls share no static buffer.
  std::time_t seconds = static_cast<std::time_t>(platform::UnixTimeFromDate(date));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[128];
  // The "-" flag drops the zero padding, so the fifth day reads "5" and not "05".
  std::strftime(text, sizeof text, "%B %-d, %Y at %-I:%M:%S %p %Z", &local);
  return text;
}

// Accepts a real date or a text that is already formatted, which passes through unchanged. Any
// other type gives nothing, which leaves the caller's "Unknown" text in place.
std::optional<std::string> DateText(const platform::Value& value) {
  if (value.isDate()) return LongDateText(value.dateValue());
  if (value.isString()) return value.stringValue();
  return std::nullopt;
}

const platform::Value* Find(const platform::Dictionary& metadata, const char* key) { return metadata.find(key); }

// Builds the dictionary for one audio file, with one entry per track in sorted key order. A null
// `tracks` gives a source without a "tracks" key, while an empty dictionary gives the key with an
// empty list.
CT5AudioSourceRef AudioSource(const std::string& path, const platform::Dictionary* tracks, bool withInUse) {
  auto source = std::make_shared<platform::Dictionary>();
  // The source itself is marked in use in both variants; `withInUse` governs only the track
  // entries.
  source->set("inUse", platform::Value(true));
  source->set("filePath", platform::Value(path));
  source->set("fileName", platform::Value(LastPathComponent(path)));
  if (!tracks) return source;
  std::vector<std::string> keys = tracks->allKeys();
  // The keys sort as text, not as numbers, so "1", "2", "10" come out as "1", "10", "2". The sort
  // makes the numbering repeatable.
  std::sort(keys.begin(), keys.end());
  platform::Array list;
  int position = 0;
  for (const auto& key : keys) {
    ++position;
    platform::Dictionary info;
    // An entry that is not a dictionary leaves `info` empty. The track then still takes its
    // number, and its details read "Unknown".
    if (const auto* value = tracks->dictionaryForKey(key)) info = *value;
    platform::Dictionary track;
    // The number is the position in the sorted list, counted from 1, not the key: key "10" in the
    // example above becomes track "2".
    track.set("trackNum", platform::Value(std::to_string(position)));
    const auto* channels = info.find(kHDFMediaMetadataNumberOfAudioChannels);
    track.set("channels",
              platform::Value(channels && channels->isNumber()
                                  ? CT5InterfaceDescriptionForNumberOfAudioChannels(channels->integerValue())
                                  : std::string("Unknown")));
    const auto* formatName = info.find(kHDFMediaMetadataAudioFormatName);
    const auto* depth = info.find(kHDFMediaMetadataAudioBitDepth);
    std::string format = "Unknown";
    // The bit depth is added only to a known format name, so a depth alone still reads "Unknown".
    // A name "PCM" with depth 24 gives "PCM, 24 bit".
    if (formatName && formatName->isString()) {
      format = formatName->stringValue();
      if (depth && depth->isNumber()) format += ", " + std::to_string(static_cast<int>(depth->integerValue())) + " bit";
    }
    track.set("format", platform::Value(format));
    const auto* bitRate = info.find(kHDFMediaMetadataAudioBitRate);
    // The stored rate is divided by 1000 for display: 256000 gives "256.00 kbit/s".
    track.set("bitRate",
              platform::Value(bitRate && bitRate->isNumber() ? Format("%.2f kbit/s", bitRate->floatValue() / 1000.0f)
                                                             : std::string("Unknown")));
    // Scaled the same way: 48000 gives "48.00 kHz".
    const auto* rate = info.find(kHDFMediaMetadataAudioSampleRate);
    track.set("sampleRate", platform::Value(rate && rate->isNumber() ? Format("%.2f kHz", rate->floatValue() / 1000.0f)
                                                                     : std::string("Unknown")));
    const auto* duration = info.find(kHDFMediaMetadataAudioDuration);
    std::string durationText = "Unknown";
    // The unsigned cast lets one comparison reject both ends: -1 wraps to a huge value and fails
    // the limit just as 3000000000 does. Both leave "Unknown", while 12.0 is converted.
    if (duration && duration->isNumber() && static_cast<uint64_t>(duration->integerValue()) <= 2147483646ULL) {
      durationText = ORVConversionUtility::secondsToHoursMinutesSeconds(duration->doubleValue());
    }
    track.set("duration", platform::Value(durationText));
    if (withInUse) track.set("inUse", platform::Value(true));
    list.push_back(platform::Value(std::move(track)));
  }
  source->set("tracks", platform::Value(std::move(list)));
  return source;
}

}  // namespace

// Only 1, 2 and 4 have names. Any other count is printed with ".0", so 6 gives "6.0" and 3 gives
// "3.0".
std::string CT5InterfaceDescriptionForNumberOfAudioChannels(int64_t channels) {
  switch (channels) {
    case 1:
      return "Mono";
    case 2:
      return "Stereo (L/R)";
    case 4:
      return "Quadraphonic";
    default:
      return std::to_string(channels) + ".0";
  }
}

// Fills every field of `s`, but only appends to `audioSources`, so a caller that reuses a list
// keeps its earlier entries.
void CT5BuildMediaDisplayStrings(HDFMediaFileDetail& detail, bool withInUse, CT5MediaDisplayStrings& s,
                                 CT5AudioSourceList& audioSources) {
  HDFUtilityRef utility;
  // The first entry of hdUtilities wins, and decoderUtilities is consulted only when that list is
  // empty. The chosen utility serves both the external audio lookup and the format name; with
  // none, it stays null.
  if (auto list = detail.hdUtilities(); !list.empty()) {
    utility = list.front();
  } else if (auto decoders = detail.decoderUtilities(); !decoders.empty()) {
    utility = decoders.front();
  }
  const std::string path = detail.filePath().value_or("");

  // The cast asks whether the utility also offers the external audio interface. It gives null for
  // a null utility too, so no separate check is needed.
  if (auto* external = dynamic_cast<HDFExternalAudioUtility*>(utility.get()); external && !path.empty()) {
    platform::Array entries;
    for (const auto& url :
         external->associatedExternalAudioURLsForVideoFileAtURL(platform::URL::fileURLWithPath(path))) {
      entries.push_back(platform::Value(
          platform::Dictionary{{"path", platform::Value(url.path())}, {"active", platform::Value(true)}}));
    }
    // Stored only when something was found, so a lookup that finds nothing keeps the entries
    // already on the detail.
    if (!entries.empty()) detail.setExternalAudioDictionaries(std::move(entries));
  }

  // A detail without metadata leaves this dictionary empty, and the lookups below then take their
  // fallbacks.
  platform::Dictionary metadata;
  if (auto shared = detail.metadata()) metadata = *shared;

  // Metadata dates come first and act as the fallback; the file system's times replace them below
  // when they can be read.
  std::optional<std::string> created, modified;
  if (const auto* v = Find(metadata, kHDFMediaMetadataCreationDate)) created = DateText(*v);
  if (const auto* v = Find(metadata, kHDFMediaMetadataModificationDate)) modified = DateText(*v);
  struct statx attributes {};
  if (!path.empty() && statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &attributes) == 0) {
    // The mask tells which fields were really filled. Not every file system records a birth time,
    // and without this check a zero time would replace the metadata date.
    if (attributes.stx_mask & STATX_BTIME) {
      created = LongDateText(platform::DateFromUnixTime(static_cast<double>(attributes.stx_btime.tv_sec)));
    }
    if (attributes.stx_mask & STATX_MTIME) {
      modified = LongDateText(platform::DateFromUnixTime(static_cast<double>(attributes.stx_mtime.tv_sec)));
    }
  }

  s.fileName = LastPathComponent(path);
  // The format name comes from the utility, not from the metadata.
  s.formatName = utility ? utility->displayMask() : "Unknown Format";

  s.dimensions = "Unknown Dimensions";
  // Only a boxed size is accepted. A text such as "1920x1080" keeps the fallback, while a size of
  // 1920 by 1080 gives "1920 x 1080", with any fraction cut off.
  if (const auto* v = Find(metadata, kHDFMediaMetadataDimensions); v && v->isObject()) {
    if (auto box = v->objectAs<platform::BoxedValue>(); box && box->type() == platform::BoxedValue::Type::Size) {
      auto size = box->sizeValue();
      s.dimensions =
          std::to_string(static_cast<int>(size.width)) + " x " + std::to_string(static_cast<int>(size.height));
    }
  }

  // The metadata's own marker for an unknown value is treated like a missing one, so both show the
  // same text.
  const auto* timecode = Find(metadata, kHDFMediaMetadataTextualStartTimecode);
  s.startTimecode = timecode && timecode->isString() && timecode->stringValue() != kHDFMetadataValueUnknown
                        ? timecode->stringValue()
                        : "Unknown Timecode";

  const auto* duration = Find(metadata, kHDFMediaMetadataDuration);
  s.duration = duration && duration->isNumber() ? Format("%.2f", duration->floatValue()) : "Unknown Duration";

  const auto* size = Find(metadata, kHDFMediaMetadataSize);
  s.fileSize = size && size->isNumber() ? ORVFileSystemUtility::fileSizeDescriptionFromRawSize(size->integerValue())
                                        : "Unknown File Size";
  s.dateCreated = created.value_or("Unknown Creation Date");
  s.dateModified = modified.value_or("Unknown Modification Date");
  const auto* codec = Find(metadata, kHDFMediaMetadataVideoFormatName);
  s.videoCodec = codec && codec->isString() ? codec->stringValue() : "Unknown Video Codec";

  const auto* rate = Find(metadata, kHDFMediaMetadataFrameRate);
  s.frameRate = "Unknown Frame Rate";
  if (rate && rate->isNumber()) {
    auto fps = AVMFrameRate::framesPerSecondsForFrameRate(static_cast<AVMVideoFrameRate>(rate->integerValue()));
    // A zero timescale keeps the fallback text instead of dividing by zero. A value of 25 over a
    // timescale of 1 gives "25.00".
    if (fps.timescale != 0) {
      s.frameRate = Format("%.2f", static_cast<float>(fps.value) / static_cast<float>(fps.timescale));
    }
  }

  const auto* bitRate = Find(metadata, kHDFMediaMetadataVideoBitRate);
  s.videoBitRate = bitRate && bitRate->isNumber()
                       ? Format("%.3f kbits/sec", static_cast<float>(bitRate->unsignedIntegerValue()) / 1000.0f)
                       : "Unknown Video Bit Rate";
  const auto* colour = Find(metadata, kHDFMediaMetadataVideoColorSpaceName);
  s.videoColorSpace = colour && colour->isString() ? colour->stringValue() : "Unknown Color Space";
  const auto* pixels = Find(metadata, kHDFMediaMetadataVideoPixelFormat);
  s.pixelFormat = pixels && pixels->isString() ? pixels->stringValue() : "Unknown Pixel Format";

  s.totalVideoFrames = "Unknown number of video frames";
  // A stored total takes precedence over the count worked out from rate and duration.
  if (const auto* frames = Find(metadata, kHDFMediaMetadataTotalFrames)) {
    s.totalVideoFrames = std::to_string(static_cast<uint64_t>(frames->integerValue())) + " frames";
  } else if (rate) {
    // Uses a rate expressed as frames per whole number of seconds. Multiplying before dividing
    // keeps precision: 30000 frames per 1001 seconds over 10 seconds gives 300000 / 1001 = 299,
    // where dividing first would give 290. A missing duration counts as 0 seconds and gives "0
    // frames".
    auto fps = AVMFrameRate::fpsForVideoFrameRate(static_cast<AVMVideoFrameRate>(rate->integerValue()));
    uint64_t seconds = duration ? static_cast<uint64_t>(duration->integerValue()) : 0;
    // A rate without a time base counts no frames rather than dividing by zero.
    uint64_t count = fps.realSeconds ? fps.frames * seconds / fps.realSeconds : 0;
    s.totalVideoFrames = std::to_string(count) + " frames";
  }
  // Drop-frame timecode is recognised by a semicolon, as in "01:00:00;00". This reads
  // startTimecode, so it must run after that field is set; the fallback text holds no semicolon
  // and gives "NO".
  s.videoIsDropFrame = s.startTimecode.find(';') != std::string::npos ? "YES" : "NO";

  // The clip's own tracks are appended before those of external files, and a clip without this
  // dictionary adds no source of its own.
  if (const auto* info = metadata.dictionaryForKey(kHDFMediaMetadataAudioInfoDictionary)) {
    audioSources.push_back(AudioSource(path, info, withInUse));
  }
  if (const auto* externals = metadata.dictionaryForKey(kHDFMediaMetadataExternalAudioInfoDictionary)) {
    for (const auto& [externalPath, value] : *externals) {
      // Here the key is the path of the external file and the value must be a dictionary holding
      // its own audio info. Entries lacking either are skipped and give no source.
      if (!value.isDictionary()) continue;
      if (const auto* info = value.dictionaryValue().dictionaryForKey(kHDFMediaMetadataAudioInfoDictionary)) {
        audioSources.push_back(AudioSource(externalPath, info, withInUse));
      }
    }
  }
}

// A null detail still returns an object: it carries the timecode settings, but its strings are
// empty rather than "Unknown".
std::shared_ptr<CT5TranscodeMediaInformation> CT5TranscodeMediaInformation::informationForMediaFileDetail(
    const std::shared_ptr<HDFMediaFileDetail>& detail, CT5TimecodeSettingsRef timecode) {
  auto information = std::make_shared<CT5TranscodeMediaInformation>();
  information->customTimecodeInterface = std::move(timecode);
  if (!detail) return information;
  CT5BuildMediaDisplayStrings(*detail, true, information->strings, information->audioSourceDictionaries);
  information->filePath = detail->filePath().value_or("");
  return information;
}

CT5AudioSourceRef CT5TranscodeMediaInformation::audioSourceDictionaryForFile(const std::string& path,
                                                                             const platform::Dictionary* tracks) {
  return AudioSource(path, tracks, true);
}

// The copy constructor is deleted, so fields are carried over by hand; a field added to the class
// must be added here or copies silently lose it.
std::shared_ptr<CT5TranscodeMediaInformation> CT5TranscodeMediaInformation::copy() const {
  auto other = std::make_shared<CT5TranscodeMediaInformation>();
  other->filePath = filePath;
  other->strings = strings;
  // Only the list is new. An edit inside one of the dictionaries, such as to "inUse", shows in
  // both objects.
  other->audioSourceDictionaries = audioSourceDictionaries;
  other->timecodeMatchesPreset = timecodeMatchesPreset;
  // A separate settings record lets the copy's timecode be edited without changing the original's.
  other->customTimecodeInterface = CCSCopyOfArchivableRecord(customTimecodeInterface);
  other->colorCorrectionMatchesPreset = colorCorrectionMatchesPreset;
  other->customActiveColorCorrection = customActiveColorCorrection;
  other->customColorLUTFile = customColorLUTFile;
  other->customAudioTrackOmission = customAudioTrackOmission;
  return other;
}

// Passes false, so the tracks in the details view carry no "inUse" entry. A null detail gives an
// object with blank strings.
std::shared_ptr<CT5TranscodeTaskDetails> CT5TranscodeTaskDetails::taskDetailsFromMediaFileDetail(
    const std::shared_ptr<HDFMediaFileDetail>& detail) {
  auto details = std::make_shared<CT5TranscodeTaskDetails>();
  if (detail) CT5BuildMediaDisplayStrings(*detail, false, details->strings, details->audioSourceDictionaries);
  return details;
}

CT5AudioSourceRef CT5TranscodeTaskDetails::audioSourceDictionaryForFile(const std::string& path,
                                                                        const platform::Dictionary* tracks) {
  return AudioSource(path, tracks, false);
}

// The row shares the detail but holds strings built at this moment, so later changes to the detail
// do not reach them. interfaceDetails is set even when the detail is null.
std::shared_ptr<CT5MediaFileInterface> CT5MediaFileInterface::mediaFileInterfaceFromMediaFileDetail(
    const std::shared_ptr<HDFMediaFileDetail>& detail, const std::string& interfaceMoniker) {
  auto row = std::make_shared<CT5MediaFileInterface>();
  row->mediaFileDetail = detail;
  row->interfaceDetails = CT5TranscodeTaskDetails::taskDetailsFromMediaFileDetail(detail);
  row->interfaceMoniker = interfaceMoniker;
  return row;
}
