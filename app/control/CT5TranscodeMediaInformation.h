// The display strings of one media file (format, frame size, timecode,
// duration, size, dates, codec, bit rate, colour, pixel format, frame count,
// drop frame) and its audio sources with their tracks, built from a media
// file detail. `CT5TranscodeMediaInformation` also carries the user's
// per-file overrides of the preset; `CT5TranscodeTaskDetails` is the same
// strings for the rows of the expanded details view (`CT5MediaFileInterface`).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/control/CT5TranscodeManagerEnvironment.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "platform/foundation/value.h"

using CT5AudioSourceRef = std::shared_ptr<platform::Dictionary>;
using CT5AudioSourceList = std::vector<CT5AudioSourceRef>;

struct CT5MediaDisplayStrings {
  std::string fileName;
  std::string formatName;
  std::string dimensions;
  std::string frameRate;
  std::string startTimecode;
  std::string duration;
  std::string fileSize;
  std::string dateCreated;
  std::string dateModified;
  std::string videoCodec;
  std::string videoBitRate;
  std::string videoIsDropFrame;
  std::string videoColorSpace;
  std::string pixelFormat;
  std::string totalVideoFrames;
};

// Builds the strings and the audio sources of a detail, and records the
// clip's external audio files on the detail itself. `withInUse` puts "inUse"
// on every track entry.
void CT5BuildMediaDisplayStrings(HDFMediaFileDetail& detail, bool withInUse, CT5MediaDisplayStrings& strings,
                                 CT5AudioSourceList& audioSources);
// 1 "Mono", 2 "Stereo (L/R)", 4 "Quadraphonic", else "%ld.0".
std::string CT5InterfaceDescriptionForNumberOfAudioChannels(int64_t channels);

// The records are filled by their builders and edited on one thread at a
// time (the manager's queues, the interface's main thread).
class CT5TranscodeMediaInformation {
 public:
  CT5TranscodeMediaInformation() = default;
  CT5TranscodeMediaInformation(const CT5TranscodeMediaInformation&) = delete;
  CT5TranscodeMediaInformation& operator=(const CT5TranscodeMediaInformation&) = delete;

  // `timecode` is the default per-file timecode settings (may be nullptr).
  static std::shared_ptr<CT5TranscodeMediaInformation> informationForMediaFileDetail(
      const std::shared_ptr<HDFMediaFileDetail>& detail, CT5TimecodeSettingsRef timecode = nullptr);
  static CT5AudioSourceRef audioSourceDictionaryForFile(const std::string& path,
                                                        const platform::Dictionary* trackDictionary);
  // Display strings, flags and LUT copied; the timecode settings copied
  // through their archive; a new list sharing the audio source dictionaries.
  std::shared_ptr<CT5TranscodeMediaInformation> copy() const;

  std::string filePath;
  CT5MediaDisplayStrings strings;
  CT5AudioSourceList audioSourceDictionaries;
  bool timecodeMatchesPreset = true;
  CT5TimecodeSettingsRef customTimecodeInterface;
  bool colorCorrectionMatchesPreset = true;
  bool customActiveColorCorrection = false;
  std::optional<std::string> customColorLUTFile;
  bool customAudioTrackOmission = false;
};

class CT5TranscodeTaskDetails {
 public:
  static std::shared_ptr<CT5TranscodeTaskDetails> taskDetailsFromMediaFileDetail(
      const std::shared_ptr<HDFMediaFileDetail>& detail);
  static CT5AudioSourceRef audioSourceDictionaryForFile(const std::string& path,
                                                        const platform::Dictionary* trackDictionary);
  CT5MediaDisplayStrings strings;
  CT5AudioSourceList audioSourceDictionaries;
};

class CT5MediaFileInterface {
 public:
  static std::shared_ptr<CT5MediaFileInterface> mediaFileInterfaceFromMediaFileDetail(
      const std::shared_ptr<HDFMediaFileDetail>& detail, const std::string& interfaceMoniker);
  std::shared_ptr<HDFMediaFileDetail> mediaFileDetail;
  std::shared_ptr<CT5TranscodeTaskDetails> interfaceDetails;
  std::string interfaceMoniker;
};
