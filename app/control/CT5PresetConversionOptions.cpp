// The conversion options of one transcode, built from a copy of the queue
// item's preset and the item's source media file details.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMNumbers.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/file_checks.h"
#include "platform/graphics/image.h"
#include "platform/media/format_description.h"
#include "platform/media/media_settings.h"
#include "utilities/ORVPathText.h"

namespace {

using platform::Dictionary;
using platform::Value;

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// The FFmpeg road of a codec identifier without a row of its own (a
// platform codec whose chosen extension FFmpeg writes): MPEG-4 video with
// AAC sound in ".mp4".
constexpr CT5FFmpegOutput kFFmpegFallbackOutput{
    .codecId = "", .videoCodec = 13, .extension = "mp4", .audioCodec = 0x15002, .audioBitRate = 192000};

const CT5FFmpegOutput& FFmpegOutputOf(const std::optional<std::string>& codec) {
  const CT5FFmpegOutput* row = codec ? CT5FFmpegOutputForCodecId(*codec) : nullptr;
  return row ? *row : kFFmpegFallbackOutput;
}

constexpr const char* kOverlayFontName = "Lucida Grande";

// Colour-primaries names presets store, with the matrix and transfer
// function each stands for.
struct ColourRow {
  const char* primaries;
  const char* matrix;
  const char* transfer;  // nullptr: none
};
constexpr ColourRow kColourRows[] = {
    {platform::kColorPrimaries_ITU_R_2020, platform::kYCbCrMatrix_ITU_R_2020, platform::kTransferFunction_ITU_R_2020},
    {platform::kColorPrimaries_ITU_R_709_2, platform::kYCbCrMatrix_ITU_R_709_2,
     platform::kTransferFunction_ITU_R_709_2},
    {"P22", platform::kYCbCrMatrix_ITU_R_709_2, platform::kTransferFunction_ITU_R_709_2},
    {platform::kColorPrimaries_SMPTE_C, platform::kYCbCrMatrix_ITU_R_601_4, nullptr},
    {platform::kColorPrimaries_EBU_3213, platform::kYCbCrMatrix_ITU_R_601_4, nullptr},
};

bool ContainsIgnoringCase(const std::string& text, const char* part) {
  return ::strcasestr(text.c_str(), part) != nullptr;
}

bool IsAVCHDUtility(const HDFUtilityRef& utility) {
  if (!utility) return false;
  const auto chain = utility->archiveClassNames();
  return std::find(chain.begin(), chain.end(), "HDFAVCHDUtility") != chain.end();
}

Dictionary TextAttributes(uint64_t size, const std::shared_ptr<platform::ArchivableColor>& color) {
  Dictionary attributes{{kCTFontAttributeName, Value(kOverlayFontName)},
                        {kCTFontSizeAttributeName, Value(double(size))}};
  if (color) attributes.set(kCTForegroundColorAttributeName, Value(color));
  return attributes;
}

bool NeedsFFmpeg(const CT5Preset& preset, const std::optional<std::string>& codec) {
  const auto known = CT5Preset::codecIdsKnownToNeedFFmpegForOutput();
  return (codec && std::find(known.begin(), known.end(), *codec) != known.end()) ||
         preset.selectedExtensionRequiresFFmpeg();
}

// The platform essence of an audio format type; linear PCM in the chosen
// sample size (16, 24 or 32 bits; 32 when none is chosen).
std::shared_ptr<AVMMediaEssence> AudioEssenceForType(int64_t type, int64_t sampleSize,
                                                     const AVCAudioConversionOptions& audio) {
  platform::AudioStreamBasicDescription asbd;
  const uint64_t rate = audio.convertedSampleRate;
  const uint64_t channels = audio.convertedNumberOfChannels;
  asbd.mSampleRate = rate == kAVCUnsetConversionValue ? 44100.0 : double(rate);
  asbd.mChannelsPerFrame = channels == kAVCUnsetConversionValue ? 2u : uint32_t(channels);
  switch (type) {
    case kCT5AudioFormatAppleLossless:
      asbd.mFormatID = platform::kAudioFormatAppleLossless;
      asbd.mFormatFlags = 4;  // 32-bit source data
      asbd.mFramesPerPacket = 1024;
      break;
    case kCT5AudioFormatAAC:
      asbd.mFormatID = platform::kAudioFormatMPEG4AAC;
      asbd.mFormatFlags = 1;  // AAC main
      asbd.mFramesPerPacket = 1024;
      break;
    case kCT5AudioFormatLPCM: {
      asbd.mFormatID = platform::kAudioFormatLinearPCM;
      asbd.mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
      const uint32_t bits = sampleSize == 16 || sampleSize == 24 ? uint32_t(sampleSize) : 32u;
      asbd.mBytesPerPacket = bits / 8 * asbd.mChannelsPerFrame;
      asbd.mFramesPerPacket = 1;
      asbd.mBytesPerFrame = bits / 8 * asbd.mChannelsPerFrame;
      asbd.mBitsPerChannel = bits;
      break;
    }
    default:
      return nullptr;  // the source's format, best fit and the rest: no essence
  }
  return AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(
      AVMMediaFormat::audioFormatDescriptionFromAudioStreamBasicDescription(asbd));
}

// A sample size the editor names (16, 24 or 32 bits); 0 for none.
int64_t NamedLinearPCMSize(int64_t size) { return size == 16 || size == 24 || size == 32 ? size : 0; }

// The FFmpeg codec number of signed little-endian linear PCM of a size.
int32_t LinearPCMCodecNumber(int64_t size) { return size == 24 ? 0x1000C : size == 32 ? 0x10008 : 0x10000; }

// The audio format a preset writes on the platform road: the editor's
// choice, or, where that is the source's sound, the format its stored audio
// options name with a rate and channel count (as the built-in presets do:
// AAC, 48 kHz, two channels).
int64_t NamedAudioFormatType(const CT5Preset& preset, const AVCAudioConversionOptions* stored) {
  const int64_t chosen = preset.selectedAudioFormatType();
  if (chosen != kCT5AudioFormatNative || !stored) return chosen;
  if (stored->convertedSampleRate == kAVCUnsetConversionValue ||
      stored->convertedNumberOfChannels == kAVCUnsetConversionValue)
    return chosen;
  struct Named {
    uint32_t formatId;
    int64_t type;
  };
  constexpr Named kNamed[] = {{platform::kAudioFormatMPEG4AAC, kCT5AudioFormatAAC},
                              {platform::kAudioFormatLinearPCM, kCT5AudioFormatLPCM},
                              {platform::kAudioFormatAppleLossless, kCT5AudioFormatAppleLossless}};
  for (const Named& named : kNamed)
    if (named.formatId == stored->convertedFormatId) return named.type;
  return chosen;
}

// The fastest rate among the sources' "Frame Rate" entries; invalid when
// none states one.
AVMFramesPerSeconds FastestSourceRate(const CT5MediaFileList& files) {
  AVMFramesPerSeconds fastest = kInvalidFramesPerSeconds;
  for (const auto& file : files) {
    const auto metadata = file ? file->metadata() : nullptr;
    const Value* code = metadata ? metadata->find(kHDFMediaMetadataFrameRate) : nullptr;
    if (!code || !code->isNumber()) continue;
    const AVMFramesPerSeconds rate = AVMFrameRate::fpsForVideoFrameRate(code->unsignedIntegerValue());
    if (!AVMFramesPerSecondsIsValid(rate)) continue;
    if (!AVMFramesPerSecondsIsValid(fastest) ||
        AVMFrameRate::numericFrameRateForFPS(rate) > AVMFrameRate::numericFrameRateForFPS(fastest))
      fastest = rate;
  }
  return fastest;
}

// The whole rate of the custom field, kept within what the field accepts.
double CustomFieldRate(const CT5Preset& preset) {
  const double rate = std::strtod(preset.customFPSText().c_str(), nullptr);
  return std::isfinite(rate) ? std::clamp(std::floor(rate), 1.0, 240.0) : 1.0;
}

// The editor's frame-rate choice: the source's rate, half of it, the custom
// rate, the source's rate up to the custom rate, or a specific rate. A
// predefined preset's restriction caps whatever the choice gives (the rate
// the options' own rule writes for the fastest source); a restriction never
// raises a rate, and a source without a stated rate keeps its own.
void ApplyFrameRateChoice(const CT5Preset& preset, const CT5MediaFileList& files, AVCVideoConversionOptions& video) {
  switch (preset.frameRateType()) {
    case kCT5FrameRateHalfStep:
      video.halfStepConversion = true;
      break;
    case kCT5FrameRateCustom:
      video.outputFPS = AVMFrameRate::fpsForFloatingPointFrameRate(CustomFieldRate(preset));
      break;
    case kCT5FrameRateSpecific:
      if (preset.customVideoFrameRate() != 0)
        video.outputFPS = AVMFrameRate::fpsForVideoFrameRate(preset.customVideoFrameRate());
      break;
    default:
      break;
  }
  const bool restricted = preset.frameRateType() == kCT5FrameRateRestrict || preset.restrictFPS();
  if (!restricted) return;
  const double limit = CustomFieldRate(preset);
  const AVMFramesPerSeconds written = video.outputFramesPerSecondsForSourceRate(FastestSourceRate(files));
  if (!AVMFramesPerSecondsIsValid(written)) return;
  if (AVMFrameRate::numericFrameRateForFPS(written) > limit + 0.01) {
    video.outputFPS = AVMFrameRate::fpsForFloatingPointFrameRate(limit);
    video.halfStepConversion = false;
  }
}

// The bit depth the output is asked for: the bit-depth menu's choice, or
// for the ProRes 422 codecs without one their own eight- or ten-bit choice
// (ten bits only: eight is what the road gives them anyway).
std::optional<uint64_t> ChosenBitDepth(const CT5Preset& preset) {
  if (const int64_t depth = preset.videoBitDepth(); depth == 8 || depth == 10 || depth == 16) return uint64_t(depth);
  if (CT5CodecIsProRes422(preset.selectedVideoCodecId().value_or("")) && preset.proRes422BitDepthIndex() == 1)
    return 10;
  return std::nullopt;
}

// The picture size inside a predefined preset's restricted size: the
// source's picture at its own aspect ratio, as large as fits in the box, in
// even numbers of pixels.
platform::Size FittedSize(double sourceWidth, double sourceHeight, double boxWidth, double boxHeight) {
  if (!(sourceWidth > 0) || !(sourceHeight > 0)) return {boxWidth, boxHeight};
  const double scale = std::min(boxWidth / sourceWidth, boxHeight / sourceHeight);
  auto even = [](double value) { return std::max(2.0, 2.0 * std::round(value / 2.0)); };
  return {std::min(boxWidth, even(sourceWidth * scale)), std::min(boxHeight, even(sourceHeight * scale))};
}

}  // namespace

CT5PresetAudioOutput CT5Preset::audioOutputOfPreset(const CT5Preset& preset) {
  CT5PresetAudioOutput output;
  const auto stored = preset.conversionOptions();
  if (!stored || stored->omitAudio) return output;
  const auto audio = stored->audioConversionOptions();
  const auto codec = preset.selectedVideoCodecId();
  const auto chosen = [](int64_t value, uint64_t storedValue, int64_t unset) {
    if (value > 0) return value;
    return storedValue == kAVCUnsetConversionValue ? unset : int64_t(storedValue);
  };
  const uint64_t storedRate = audio ? audio->convertedSampleRate : kAVCUnsetConversionValue;
  const uint64_t storedChannels = audio ? audio->convertedNumberOfChannels : kAVCUnsetConversionValue;
  if (codec && !stored->omitVideo && NeedsFFmpeg(preset, codec)) {
    // The road's own sound, at the chosen rate and channel count.
    struct RoadSound {
      int64_t ffmpegCodec, format, sampleSize;
    };
    constexpr RoadSound kRoadSounds[] = {{0x15002, kCT5AudioFormatAAC, 0},
                                         {0x15000, kCT5AudioFormatMP2, 0},
                                         {0x15008, kCT5AudioFormatWMA2, 0},
                                         {0x10000, kCT5AudioFormatLPCM, 16}};
    output.ffmpegRoad = true;
    const int64_t road = FFmpegOutputOf(codec).audioCodec;
    for (const RoadSound& sound : kRoadSounds) {
      if (sound.ffmpegCodec != road) continue;
      output.format = sound.format;
      output.sampleSize = sound.sampleSize;
    }
    // Linear PCM in the size chosen, else in each track's own.
    if (output.format == kCT5AudioFormatLPCM) output.sampleSize = NamedLinearPCMSize(preset.selectedAudioSampleSize());
    output.sampleRate = chosen(preset.selectedAudioSampleRate(), storedRate, 0);
    output.channels = chosen(preset.selectedAudioChannelCount(), storedChannels, 0);
    return output;
  }
  const int64_t format = NamedAudioFormatType(preset, audio.get());
  if (format != kCT5AudioFormatLPCM && format != kCT5AudioFormatAAC && format != kCT5AudioFormatAppleLossless)
    return output;  // no essence: the source's sound
  output.format = format;
  output.sampleRate = chosen(preset.selectedAudioSampleRate(), storedRate, 44100);
  output.channels = chosen(preset.selectedAudioChannelCount(), storedChannels, 2);
  if (format == kCT5AudioFormatLPCM) {
    const int64_t size = preset.selectedAudioSampleSize();
    output.sampleSize = size == 16 || size == 24 ? size : 32;
  }
  return output;
}

AVCOverlayAnchorType CT5Preset::anchorTypeForIndex(CT5OverlayAnchorIndex index) {
  constexpr AVCOverlayAnchorType kAnchors[] = {9, 10, 12, 17, 18, 20, 33, 34, 36};
  return index < std::size(kAnchors) ? kAnchors[index] : 18;
}

bool CT5Preset::presetHasValidExpressedDimensions(const CT5Preset& preset) {
  const int64_t width = preset.expressedDimensionsWidth(), height = preset.expressedDimensionsHeight();
  // A negative size (only a damaged or hand-made file holds one) is no size.
  return width > 0 && height > 0 && width != kLargest && height != kLargest;
}

platform::Size CT5Preset::expressedDimensionsForPreset(const CT5Preset& preset) {
  return platform::SizeMake(double(preset.expressedDimensionsWidth()), double(preset.expressedDimensionsHeight()));
}

void CT5Preset::enumerateUniqueNativeVideoDimensionsFoundInListOfMediaFiles(
    const CT5MediaFileList& files, const std::function<void(double width, double height)>& block) {
  if (!block) return;
  std::vector<platform::Size> seen;
  for (const auto& file : files) {
    const auto metadata = file ? file->metadata() : nullptr;
    const auto box = metadata ? metadata->objectForKeyAs<platform::BoxedValue>(kHDFMediaMetadataDimensions) : nullptr;
    if (!box || box->type() != platform::BoxedValue::Type::Size) continue;
    const platform::Size size = box->sizeValue();
    if (std::find(seen.begin(), seen.end(), size) != seen.end()) continue;
    seen.push_back(size);
    block(size.width, size.height);
  }
}

std::shared_ptr<AVCMediaConversionOptions> CT5Preset::conversionOptionsForPreset(
    const std::shared_ptr<CT5Preset>& preset, const CT5MediaFileList& files) {
  if (!preset) return nullptr;
  const auto stored = preset->conversionOptions();
  if (!stored) return nullptr;
  const CT5Preset& p = *preset;
  const std::shared_ptr<HDFMediaFileDetail> first = files.empty() ? nullptr : files.front();
  std::string extension = "mov";
  std::optional<std::string> codec;
  std::shared_ptr<AVCVideoConversionOptions> video;

  if (!stored->omitVideo) {
    video = std::make_shared<AVCVideoConversionOptions>();
    codec = p.selectedVideoCodecId();

    // Look-up table.
    const auto lutPath = p.colorLUTPath();
    if (p.useColorLUTFile() && lutPath && platform::IsAccessible(*lutPath, F_OK)) {
      video->setColorCorrectionFileURL(platform::URL::fileURLWithPath(*lutPath));
    }

    // Size.
    const int64_t factor = p.dimensionsScaleFactor();
    const int64_t scale = p.dimensionType() == 0 && factor >= 1 && factor != kLargest ? factor : 0;  // 0: none
    const std::optional<platform::Size> specific = p.dimensionType() == 1 && presetHasValidExpressedDimensions(p)
                                                       ? std::optional<platform::Size>(expressedDimensionsForPreset(p))
                                                       : std::nullopt;
    int64_t minW = kLargest, minH = kLargest, count = 0;
    enumerateUniqueNativeVideoDimensionsFoundInListOfMediaFiles(files, [&](double width, double height) {
      ++count;
      if (width < double(minW)) minW = int64_t(width);
      if (height < double(minH)) minH = int64_t(height);
    });
    if (specific && count == 1 &&
        AVMMediaFormat::dimensionsAreEqual(platform::SizeMake(double(minW), double(minH)), *specific)) {
      video->desiredWidth = uint64_t(minW);
      video->desiredHeight = uint64_t(minH);
      video->resizeType = 5;
    } else if (scale != 0) {
      video->scaleFactor = double(scale);
      // Without a source size the size stays unset: the source's size is scaled.
      if (count > 0) {
        video->desiredWidth = uint64_t(minW / scale);
        video->desiredHeight = uint64_t(minH / scale);
      }
    } else {
      const platform::Size candidate = specific ? *specific : platform::SizeMake(double(minW), double(minH));
      if (count > 0 || specific) {
        video->desiredWidth = uint64_t(std::min(double(minW), candidate.width));
        video->desiredHeight = uint64_t(std::min(double(minH), candidate.height));
      }
      if (p.preserveAspectRatio()) video->resizeType = p.aspectRatioPreservationType();
      // A letterbox or crop frame is the one chosen: cut to the source's
      // own height or width it would lose its bars or its cut. The picture
      // is placed in it, enlarged where it is smaller.
      if (specific && (video->resizeType == 2 || video->resizeType == 3)) {
        video->desiredWidth = uint64_t(specific->width);
        video->desiredHeight = uint64_t(specific->height);
      }
      // Fit makes the frame itself smaller: the source's size halved, both
      // sides together, until neither exceeds the chosen size.
      if (video->resizeType == kAVMImageResizeTypeHalveToFit && count > 0) {
        const platform::Size halved =
            AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(
                platform::SizeMake(double(minW), double(minH)),
                platform::SizeMake(double(video->desiredWidth), double(video->desiredHeight)), video->resizeType)
                ->outputDimensions();
        video->desiredWidth = uint64_t(halved.width);
        video->desiredHeight = uint64_t(halved.height);
      }
    }
    // A predefined preset's size restriction: the picture fits inside the
    // size its stored options name, at its own aspect ratio.
    const auto storedVideo = stored->videoConversionOptions();
    if (p.restrictFrameDimensions() && storedVideo && storedVideo->desiredWidth != kAVCUnsetConversionValue &&
        storedVideo->desiredHeight != kAVCUnsetConversionValue) {
      const double boxWidth = double(storedVideo->desiredWidth), boxHeight = double(storedVideo->desiredHeight);
      const bool sized = video->desiredWidth != kAVCUnsetConversionValue;
      const double width = sized ? double(video->desiredWidth) : count > 0 ? double(minW) : 0;
      const double height = sized ? double(video->desiredHeight) : count > 0 ? double(minH) : 0;
      if (width <= 0 || height <= 0) {
        video->desiredWidth = storedVideo->desiredWidth;
        video->desiredHeight = storedVideo->desiredHeight;
        video->resizeType = 4;
      } else if (width > boxWidth || height > boxHeight) {
        const platform::Size fitted = FittedSize(width, height, boxWidth, boxHeight);
        video->desiredWidth = uint64_t(fitted.width);
        video->desiredHeight = uint64_t(fitted.height);
      }
    }
    video->cropAnchor = p.videoCropAnchor();

    // Frame rate and bit depth.
    ApplyFrameRateChoice(p, files, *video);
    if (const auto depth = ChosenBitDepth(p)) video->desiredOutputBitDepth = *depth;

    // Timecode.
    std::shared_ptr<AVCVideoTimecodeImageOverlay> timecode;
    std::shared_ptr<AVCTimecodeTrackOverlay> timecodeTrack;
    if (p.overlayATimecodeSequence() || p.addQTTimecodeTrack()) {
      AVMBCDTimecode bcd = kInvalidBCDTimecode;
      AVMVideoFrameRate rate = 0;
      const auto tc = p.tcInterface() ? p.tcInterface() : CT5PresetTimecodeInterface::timecodeInterface();
      tc->normalizedFrameRateAndBCDStartTimecodeForListOfFiles(files, [&](AVMBCDTimecode b, AVMVideoFrameRate r) {
        bcd = b;
        rate = r;
      });
      // No start timecode at all: the overlays start at their own default.
      if (tc->bcdTimecodeFromListOfMediaFiles(files) == kInvalidBCDTimecode) bcd = kDefaultStartBCDTimecode;
      if (p.overlayATimecodeSequence()) {
        timecode = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
            bcd, rate, TextAttributes(p.timecodeOverlayTextSize(), p.timecodeOverlayTextColor()),
            p.timecodeOverlayBackgroundColor(), anchorTypeForIndex(p.timecodeOverlayAnchorIndex()));
        if (timecode) timecode->setIncludeBackgroundColor(p.includeTimecodeOverlayBackgroundColor());
      }
      if (p.addQTTimecodeTrack()) {
        timecodeTrack = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(bcd, rate);
        if (timecodeTrack) {
          timecodeTrack->visible = true;
          timecodeTrack->framesPerTimecodeValue = 1;
        }
      }
    }

    // Watermark image.
    std::shared_ptr<AVCVideoImageFileOverlay> image;
    const platform::URL imageURL = p.watermarkImageURL();
    if (p.overlayWatermarkImage() && imageURL.isValid() && platform::IsAccessible(imageURL.path(), F_OK)) {
      if (const auto loaded = platform::Image::withContentsOfFile(imageURL.path()); loaded && loaded->width() > 0) {
        const double width = std::strtod(p.watermarkImageWidth().value_or("0").c_str(), nullptr);
        image = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(
            imageURL, width / double(loaded->width()), anchorTypeForIndex(p.watermarkImageAnchorIndex()), false);
      }
    }

    // Text.
    std::shared_ptr<AVCVideoTextualImageOverlay> text;
    if (p.overlayWatermarkText()) {
      std::optional<std::string> message;
      if (p.useCustomOverlayText() || files.empty()) {
        message = p.customOverlayText();
      } else if (first && first->filePath()) {
        message = ORVPathText::DeletingPathExtension(ORVPathText::LastPathComponent(*first->filePath()));
      }
      if (message) {
        text = AVCVideoTextualImageOverlay::textualOverlayWithText(
            *message, TextAttributes(p.overlayTextFontSize(), p.overlayTextColor()), p.overlayTextBackgroundColor(),
            anchorTypeForIndex(p.watermarkTextAnchorIndex()), false);
        if (text) text->setIncludeBackgroundColor(p.includeOverlayTextBackgroundColor());
      }
    }
    if (image || text || timecode || timecodeTrack) {
      video->setOverlayOptions(
          AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(image, text, timecode, timecodeTrack));
    }

    // GPU: AVCHD material is decoded without it.
    video->gpuAcceleration = p.useGPUAcceleration();
    if (video->gpuAcceleration) {
      for (const auto& file : files) {
        if (!file) continue;
        const auto utilities = file->hdUtilities();
        const bool avchd = std::any_of(utilities.begin(), utilities.end(), IsAVCHDUtility);
        if (avchd || ContainsIgnoringCase(ORVPathText::LastPathComponent(file->filePath().value_or("")), ".MTS")) {
          video->gpuAcceleration = false;
          break;
        }
      }
    }

    // Output essence.
    const platform::Size size = platform::SizeMake(double(video->desiredWidth), double(video->desiredHeight));
    if (NeedsFFmpeg(p, codec)) {
      // The codec and container the preset's codec names.
      const CT5FFmpegOutput& road = FFmpegOutputOf(codec);
      auto essence = FFMVideoMediaEssence::mediaEssence();
      essence->setDimensions(size);
      essence->setCodecId(static_cast<int32_t>(road.videoCodec));
      auto output = std::dynamic_pointer_cast<FFMVideoMediaEssence>(essence->copy());
      if (output)
        FFMBase::populateOutputVideoEssence(output, FFMCodecIDForNumber(static_cast<int32_t>(road.videoCodec)));
      video->setOutputEssence(output);
      extension = road.extension;
    } else {
      auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
      essence->setDimensions(size);
      auto output = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(essence->copy());
      if (output) {
        output->setFileType(platform::kAVFileTypeQuickTimeMovie);
        output->setVideoCodec(p.selectedAppleVideoCodec().value_or(""));
        output->setVideoCodecType(p.selectedVideoCodecCode());
      }
      video->setOutputEssence(output);
      extension = "mov";
    }

    // Bit rate, in units of 1024 bit/s.
    const Value rate = p.restrictedDataRateValue();
    if (p.restrictVideoDataRate() && rate.isNumber()) {
      video->outputBitRate = uint64_t(std::max<int64_t>(0, rate.integerValue())) * 1024;
      video->useCustomOutputBitRate = true;
    }

    // Profile.
    const Dictionary profiles = p.selectedVideoProfileRegistry();
    if (const Value* profile = codec ? profiles.find(*codec) : nullptr; profile && profile->isString()) {
      video->useExplicitVideoProfile = true;
      video->setVideoProfile(profile->stringValue());
    }

    // Colour. H.264's full range travels with the colour properties the
    // writers take (video range is every encoder's own).
    std::optional<Dictionary> colourProperties;
    if (codec == std::string(kCT5H264Id) && p.h264ColorRangeIndex() == 1) {
      colourProperties = Dictionary{{kAVMEncoderFullRangeVideoKey, Value(true)}};
    }
    if (const auto primaries = p.selectedColorPrimaries()) {
      for (const ColourRow& row : kColourRows) {
        if (*primaries != row.primaries) continue;
        Dictionary colour = colourProperties.value_or(Dictionary{});
        colour.set(kAVMEncoderColorPrimariesKey, Value(row.primaries));
        colour.set(kAVMEncoderYCbCrMatrixKey, Value(row.matrix));
        if (p.useGammaCorrection()) {
          colour.set(kAVMEncoderGammaLevelKey, Value(p.gammaCorrectionValue()));
        } else if (row.transfer) {
          colour.set(kAVMEncoderTransferFunctionKey, Value(row.transfer));
        }
        colourProperties = std::move(colour);
        break;
      }
    }
    if (colourProperties) video->setColorPrimariesDictionary(*colourProperties);
  }

  std::shared_ptr<AVCAudioConversionOptions> audio;
  if (!stored->omitAudio) {
    // The stored audio record itself is changed, as callers of the preset
    // copy expect.
    audio = stored->audioConversionOptions();
    if (!audio) audio = std::make_shared<AVCAudioConversionOptions>();
    // The editor's rate and channel count (a concrete value, not the
    // source's or best fit) replace the stored ones.
    if (p.selectedAudioSampleRate() > 0) audio->convertedSampleRate = uint64_t(p.selectedAudioSampleRate());
    if (p.selectedAudioChannelCount() > 0) audio->convertedNumberOfChannels = uint64_t(p.selectedAudioChannelCount());
    const int64_t sampleSize = p.selectedAudioSampleSize();
    if (codec && NeedsFFmpeg(p, codec)) {
      auto essence = FFMAudioMediaEssence::mediaEssence();
      const CT5FFmpegOutput& road = FFmpegOutputOf(codec);
      essence->setCodecId(static_cast<int32_t>(road.audioCodec));
      // Linear PCM in the size the editor names; without one, each track
      // keeps its own.
      if (road.audioCodec == LinearPCMCodecNumber(16) && NamedLinearPCMSize(sampleSize) > 0) {
        essence->setCodecId(LinearPCMCodecNumber(sampleSize));
        essence->setBitDepth(sampleSize);
      }
      if (road.audioBitRate > 0) essence->setBitRate(road.audioBitRate);
      if (audio->convertedSampleRate != kAVCUnsetConversionValue)
        essence->setSampleRate(int64_t(audio->convertedSampleRate));
      if (audio->convertedNumberOfChannels != kAVCUnsetConversionValue)
        essence->setChannels(int64_t(audio->convertedNumberOfChannels));
      audio->setOutputEssence(essence);
    } else {
      audio->setOutputEssence(AudioEssenceForType(NamedAudioFormatType(p, audio.get()), sampleSize, *audio));
    }
  }

  auto result = stored->copy();
  result->setVideoConversionOptions(video);
  result->setAudioConversionOptions(audio);
  if (auto other = result->otherConversionOptions()) {
    other->set(kAVMPreferredExtensionKey, Value(extension));
  } else {
    result->setOtherConversionOptions(
        std::make_shared<Dictionary>(Dictionary{{kAVMPreferredExtensionKey, Value(extension)}}));
  }
  return result;
}
