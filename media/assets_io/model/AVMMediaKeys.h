// Keys of the option dictionaries that configure readers, reader outputs,
// transformers, writers, writer inputs and encoders. The strings are shared
// with other processes and with dictionaries built elsewhere, so each key has
// exactly the text given here; a key differing only in letter case is a
// different key.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Groups the option keys; it has no operations.
class AVMMediaKeys {};

inline constexpr const char* kAVMPlaybackFilePathKey = "playbackFile";
inline constexpr const char* kAVMColorTransformerKey = "colorTransformer";
inline constexpr const char* kAVMColorTransformerMonikerKey = "colorTransformerMoniker";
inline constexpr const char* kAVMScaleFactorKey = "scaleFactor";
inline constexpr const char* kAVMUseGPUAccelerationKey = "gpuAcceleration";
inline constexpr const char* kAVMConfigureForVideoPlaybackKey = "configureForPlayback";
inline constexpr const char* kAVMDesiredOutputAVMPixelFormatKey = "desiredOutputFormat";
inline constexpr const char* kAVMFormatTypeKey = "formatType";
inline constexpr const char* kAVMPlaybackTimeRangeOrderedDictionariesKey = "timeRangeDictionaries";
inline constexpr const char* kAVMPlaybackTimeRangeKey = "timeRangeKey";
inline constexpr const char* kAVMPlaybackSizingKey = "playbackSizing";
inline constexpr const char* kAVMActualSizingValue = "actualSize";
inline constexpr const char* kAVMHalfSizingValue = "halfSize";
inline constexpr const char* kAVMFitToScreenSizingValue = "fitToScreen";
inline constexpr const char* kAVMNativeVideoDimensionsValue = "inputDimensions";
inline constexpr const char* kAVMDecodedVideoFrameDimensionsValue = "decodedDimensions";
inline constexpr const char* kAVMDesiredOutputDimensionsValue = "desiredOutputDimensions";
inline constexpr const char* kAVMTimeDisplayTypeKey = "timeDisplayKey";
inline constexpr const char* kAVMLoopPlaybackKey = "loopPlaybackKey";
inline constexpr const char* kAVMTotalNumberOfSecondsToBufferKey = "secondsToBufferKey";
inline constexpr const char* kAVMDesiredBufferSizeKey = "desiredBufferSize";
inline constexpr const char* kAVMInputFrameClassStringKey = "inputFrameClassKey";
inline constexpr const char* kAVMImageResizeTypeKey = "imageResizeTypeKey";
inline constexpr const char* kAVMImageCropAnchorKey = "imageCropAnchorKey";
inline constexpr const char* kAVMSampleMediaBufferKey = "sampleMediaBufferKey";
inline constexpr const char* kAVMInputEssenceKey = "inputEssenceKey";
inline constexpr const char* kAVMOutputEssenceKey = "outputEssenceKey";
inline constexpr const char* kAVMInputToOutputBridgeKey = "inputToOutputBridgeKey";
inline constexpr const char* kAVMPassThroughKey = "passThroughKey";
inline constexpr const char* kAVMAVAssetReaderTrackOutputSettingsKey = "avAssetReaderTrackOutputSettingsKey";
inline constexpr const char* kAVMAVAssetWriterInputSettingsKey = "avAssetWriterInputSettingsKey";
inline constexpr const char* kAVMPreferredExtensionKey = "preferredExtensionKey";
inline constexpr const char* kAVMVideoFormatKey = "videoFormatKey";
inline constexpr const char* kAVMAudioFormatKey = "audioFormatKey";
inline constexpr const char* kAVMRestrictedVideoBitRateKey = "restrictedVideoBitRateKey";
inline constexpr const char* kAVMEncoderProfileKey = "encoderProfileKey";
inline constexpr const char* kAVMEncoderColorPrimariesKey = "encoderColorPrimariesKey";
inline constexpr const char* kAVMEncoderYCbCrMatrixKey = "encoderYCbCrMatrixKey";
inline constexpr const char* kAVMEncoderTransferFunctionKey = "encoderTransferFunctionKey";
inline constexpr const char* kAVMEncoderGammaLevelKey = "encoderGammaLevelKey";
// YES: the encoder writes full-range (0-255) video and flags it so; NO or
// absent: video range.
inline constexpr const char* kAVMEncoderFullRangeVideoKey = "encoderFullRangeVideoKey";
// The pictures are woven fields kept as they are: the encoder writes them
// interlaced, the field that comes first in time named by the platform's
// field detail text ("TemporalTopFirst", "TemporalBottomFirst"). Absent:
// progressive.
inline constexpr const char* kAVMEncoderFieldDetailKey = "encoderFieldDetailKey";
// How a frame transformer places a picture of another aspect ratio in its
// output frame, keeping the picture's own aspect: 2 whole picture with black
// bars, 3 filling the frame with the excess cut at kAVMImageCropAnchorKey.
// Absent: the transformer's own sizing (kAVMImageResizeTypeKey).
inline constexpr const char* kAVMImageAspectPlacementKey = "imageAspectPlacementKey";
inline constexpr const char* kAVMFileTypeKey = "fileTypeKey";
inline constexpr const char* kAVMOmitAudioKey = "omitAudioKey";
inline constexpr const char* kAVMOmitLPCMAudioBitDepthsKey = "omitLPCMAudioBitDepthsKey";
inline constexpr const char* kAVMTempDirectory = "tempDirectory";
inline constexpr const char* kAVMNumericFrameRateKey = "numericFrameRate";
inline constexpr const char* kAVMDropFrameKey = "dropFrame";
inline constexpr const char* kAVMBufferSupplyParadigmKey = "bufferSupplyParadigmKey";
inline constexpr const char* kAVMMaintainComponentTimecodesKey = "maintainComponentTimecodesKey";
inline constexpr const char* kAVMTimecodeFrameRateKey = "TimecodeFrameRate";
inline constexpr const char* kAVMTimecodeEncodedStartTime = "EncodedStartTimecode";

// Defaults the reading code applies when an entry is absent.
inline constexpr bool kAVMDefaultUseGPUAcceleration = true;
inline constexpr long kAVMDefaultSecondsToBuffer = 3;
inline constexpr long kAVMDefaultImageResizeType = 4;
inline constexpr long kAVMDefaultImageCropAnchor = 2;
inline constexpr const char* kAVMDefaultPreferredExtension = "mov";
inline constexpr double kAVMDefaultNumericFrameRate = 25.0;
// 23.976 frames per second, progressive, non-drop.
inline constexpr unsigned long long kAVMDefaultTimecodeFrameRate = 0x45018;

// Every option key constant in its declared order, by constant name and key
// string, so that the whole vocabulary can be walked.
struct AVMMediaOptionKey {
  std::string_view constantName;
  const char* key;
};

std::span<const AVMMediaOptionKey> AVMMediaOptionKeys() noexcept;
