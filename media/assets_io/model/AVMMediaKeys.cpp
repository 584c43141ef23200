/*
 * Keeps the option keys in a constant table that pairs the name of each listed constant with its
 * string, and hands that table out as a read-only span. The table is built at compile time and
 * never changes, so callers can walk it at any time without a lock.
 */
#include "media/assets_io/model/AVMMediaKeys.h"

#include <array>

namespace {

// The # operator turns the argument into text as written, while the second use yields the
// constant's value: kAVMScaleFactorKey becomes {"kAVMScaleFactorKey", "scaleFactor"}. Name and
// value therefore cannot drift apart when a constant is renamed.
#define AVM_OPTION_KEY(name) \
  AVMMediaOptionKey { #name, name }

// Element type and count are deduced from the list, so a new entry needs no size change. Order
// matters: the key test compares the strings position by position, and a constant is seen by
// callers of AVMMediaOptionKeys only once it has an entry here.
constexpr std::array kOptionKeys{
    AVM_OPTION_KEY(kAVMPlaybackFilePathKey),
    AVM_OPTION_KEY(kAVMColorTransformerKey),
    AVM_OPTION_KEY(kAVMColorTransformerMonikerKey),
    AVM_OPTION_KEY(kAVMScaleFactorKey),
    AVM_OPTION_KEY(kAVMUseGPUAccelerationKey),
    AVM_OPTION_KEY(kAVMConfigureForVideoPlaybackKey),
    AVM_OPTION_KEY(kAVMDesiredOutputAVMPixelFormatKey),
    AVM_OPTION_KEY(kAVMFormatTypeKey),
    AVM_OPTION_KEY(kAVMPlaybackTimeRangeOrderedDictionariesKey),
    AVM_OPTION_KEY(kAVMPlaybackTimeRangeKey),
    AVM_OPTION_KEY(kAVMPlaybackSizingKey),
    AVM_OPTION_KEY(kAVMActualSizingValue),
    AVM_OPTION_KEY(kAVMHalfSizingValue),
    AVM_OPTION_KEY(kAVMFitToScreenSizingValue),
    AVM_OPTION_KEY(kAVMNativeVideoDimensionsValue),
    AVM_OPTION_KEY(kAVMDecodedVideoFrameDimensionsValue),
    AVM_OPTION_KEY(kAVMDesiredOutputDimensionsValue),
    AVM_OPTION_KEY(kAVMTimeDisplayTypeKey),
    AVM_OPTION_KEY(kAVMLoopPlaybackKey),
    AVM_OPTION_KEY(kAVMTotalNumberOfSecondsToBufferKey),
    AVM_OPTION_KEY(kAVMDesiredBufferSizeKey),
    AVM_OPTION_KEY(kAVMInputFrameClassStringKey),
    AVM_OPTION_KEY(kAVMImageResizeTypeKey),
    AVM_OPTION_KEY(kAVMImageCropAnchorKey),
    AVM_OPTION_KEY(kAVMSampleMediaBufferKey),
    AVM_OPTION_KEY(kAVMInputEssenceKey),
    AVM_OPTION_KEY(kAVMOutputEssenceKey),
    AVM_OPTION_KEY(kAVMInputToOutputBridgeKey),
    AVM_OPTION_KEY(kAVMPassThroughKey),
    AVM_OPTION_KEY(kAVMAVAssetReaderTrackOutputSettingsKey),
    AVM_OPTION_KEY(kAVMAVAssetWriterInputSettingsKey),
    AVM_OPTION_KEY(kAVMPreferredExtensionKey),
    AVM_OPTION_KEY(kAVMVideoFormatKey),
    AVM_OPTION_KEY(kAVMAudioFormatKey),
    AVM_OPTION_KEY(kAVMRestrictedVideoBitRateKey),
    AVM_OPTION_KEY(kAVMEncoderProfileKey),
    AVM_OPTION_KEY(kAVMEncoderColorPrimariesKey),
    AVM_OPTION_KEY(kAVMEncoderYCbCrMatrixKey),
    AVM_OPTION_KEY(kAVMEncoderTransferFunctionKey),
    AVM_OPTION_KEY(kAVMEncoderGammaLevelKey),
    AVM_OPTION_KEY(kAVMFileTypeKey),
    AVM_OPTION_KEY(kAVMOmitAudioKey),
    AVM_OPTION_KEY(kAVMOmitLPCMAudioBitDepthsKey),
    AVM_OPTION_KEY(kAVMTempDirectory),
    AVM_OPTION_KEY(kAVMNumericFrameRateKey),
    AVM_OPTION_KEY(kAVMDropFrameKey),
    AVM_OPTION_KEY(kAVMBufferSupplyParadigmKey),
    AVM_OPTION_KEY(kAVMMaintainComponentTimecodesKey),
    AVM_OPTION_KEY(kAVMTimecodeFrameRateKey),
    AVM_OPTION_KEY(kAVMTimecodeEncodedStartTime),
};

#undef AVM_OPTION_KEY

}  // namespace

// The span refers to the static table and copies nothing, so it stays valid after the call.
std::span<const AVMMediaOptionKey> AVMMediaOptionKeys() noexcept { return kOptionKeys; }
