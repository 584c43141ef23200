// The conversion options of one transcode, built from a copy of the queue
// item's preset and the item's source media file details.
#include <strings.h>

#include <algorithm>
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
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/file_checks.h"
#include "platform/graphics/image.h"
#include "platform/media/format_description.h"
#include "platform/media/media_settings.h"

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

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

std::shared_ptr<AVMMediaEssence> AudioEssenceForType(int64_t type, const AVCAudioConversionOptions& audio) {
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
    case kCT5AudioFormatLPCM:
      asbd.mFormatID = platform::kAudioFormatLinearPCM;
      asbd.mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
      asbd.mBytesPerPacket = 4 * asbd.mChannelsPerFrame;
      asbd.mFramesPerPacket = 1;
      asbd.mBytesPerFrame = 4 * asbd.mChannelsPerFrame;
      asbd.mBitsPerChannel = 32;
      break;
    default:
      return nullptr;  // the source's format, best fit and the rest: no essence
  }
  return AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(
      AVMMediaFormat::audioFormatDescriptionFromAudioStreamBasicDescription(asbd));
}

}  // namespace

AVCOverlayAnchorType CT5Preset::anchorTypeForIndex(uint64_t index) {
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
    }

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
        if (timecode) timecode->includeBackgroundColor = p.includeTimecodeOverlayBackgroundColor();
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
        std::string name = LastComponent(*first->filePath());
        if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
        message = name;
      }
      if (message) {
        text = AVCVideoTextualImageOverlay::textualOverlayWithText(
            *message, TextAttributes(p.overlayTextFontSize(), p.overlayTextColor()), p.overlayTextBackgroundColor(),
            anchorTypeForIndex(p.watermarkTextAnchorIndex()), false);
        if (text) text->includeBackgroundColor = p.includeOverlayTextBackgroundColor();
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
        if (avchd || ContainsIgnoringCase(LastComponent(file->filePath().value_or("")), ".MTS")) {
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

    // Colour.
    if (const auto primaries = p.selectedColorPrimaries()) {
      for (const ColourRow& row : kColourRows) {
        if (*primaries != row.primaries) continue;
        Dictionary colour{{kAVMEncoderColorPrimariesKey, Value(row.primaries)},
                          {kAVMEncoderYCbCrMatrixKey, Value(row.matrix)}};
        if (p.useGammaCorrection()) {
          colour.set(kAVMEncoderGammaLevelKey, Value(p.gammaCorrectionValue()));
        } else if (row.transfer) {
          colour.set(kAVMEncoderTransferFunctionKey, Value(row.transfer));
        }
        video->setColorPrimariesDictionary(colour);
        break;
      }
    }
  }

  std::shared_ptr<AVCAudioConversionOptions> audio;
  if (!stored->omitAudio) {
    // The stored audio record itself is changed, as callers of the preset
    // copy expect.
    audio = stored->audioConversionOptions();
    if (!audio) audio = std::make_shared<AVCAudioConversionOptions>();
    if (codec && NeedsFFmpeg(p, codec)) {
      auto essence = FFMAudioMediaEssence::mediaEssence();
      const CT5FFmpegOutput& road = FFmpegOutputOf(codec);
      essence->setCodecId(static_cast<int32_t>(road.audioCodec));
      if (road.audioBitRate > 0) essence->setBitRate(road.audioBitRate);
      audio->setOutputEssence(essence);
    } else {
      audio->setOutputEssence(AudioEssenceForType(p.selectedAudioFormatType(), *audio));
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
