// What each format family is read and converted with: one row per family
// (HDFFormatFamily, the utility class's), holding the family's media reader,
// its two asset converters and where the single-file road finds its sound.
// The roads ask the row of their source's utility and never test the
// utility's class themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

class AVMMediaReader;
class AVCMediaAssetConverter;
class AVCMediaAssetConverter2;

// Where the single-file road finds a clip's sound besides the clip itself.
enum class AVCFamilyExternalAudio : uint8_t {
  None,
  CardAudioFiles,   // the card's audio files of a video file (P2)
  VolumeAudioFile,  // the sound file beside the frames of a frame folder
  ClipAudio,        // the clip's own sound, extracted from an .r3d file
};

struct AVCFormatFamilyFactories {
  using MediaReaderFactory = std::shared_ptr<AVMMediaReader> (*)(const platform::URL& url, HDFUtility& utility,
                                                                 const platform::Dictionary& options);
  using AssetConverterFactory = std::shared_ptr<AVCMediaAssetConverter> (*)(
      const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
      const std::string& temporaryDirectory);
  using AssetConverter2Factory = std::shared_ptr<AVCMediaAssetConverter2> (*)();

  HDFFormatFamily family;
  // The list road's reader; nullptr: the platform's or FFmpeg's reader, as
  // the source's essences or tracks decide.
  MediaReaderFactory mediaReader;
  // The first asset converter of the family; nullptr: a movie file's.
  AssetConverterFactory assetConverter;
  // A new, uninitialised converter of the single-file road; nullptr: a plain
  // AVCMediaAssetConverter2.
  AssetConverter2Factory assetConverter2;
  AVCFamilyExternalAudio externalAudio;
};

// Every family's row, one each.
std::span<const AVCFormatFamilyFactories> AVCFormatFamilyFactoriesTable();

// The row of a family; of a utility's family (a movie's for nullptr).
const AVCFormatFamilyFactories& AVCFormatFamilyFactoriesFor(HDFFormatFamily family);
const AVCFormatFamilyFactories& AVCFormatFamilyFactoriesOf(const HDFUtility* utility);
