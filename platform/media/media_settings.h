// Keys and values of the settings dictionaries the media layer takes:
// decoded-picture settings of reader outputs, LPCM and encoder settings of
// audio, and the video output settings of writer inputs.
#pragma once

namespace platform {

// Pixel buffer attributes.
inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
// These constants are const char pointers, so == between one of them and a string held elsewhere
// compares addresses; compare the text instead. The same goes for every constant below.
inline constexpr const char* kCVPixelBufferWidthKey = "Width";
inline constexpr const char* kCVPixelBufferHeightKey = "Height";
// In Core Video the value under this key is a dictionary, and even an empty one asks for buffers
// backed by an IOSurface.
inline constexpr const char* kCVPixelBufferIOSurfacePropertiesKey = "IOSurfaceProperties";

// Audio settings.
inline constexpr const char* kAVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* kAVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* kAVNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* kAVChannelLayoutKey = "AVChannelLayoutKey";
// Counts the bits of one sample in one channel, so 16-bit stereo at 48000 Hz takes 16 * 2 * 48000
// = 1536000 bits per second.
inline constexpr const char* kAVLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* kAVLinearPCMIsBigEndianKey = "AVLinearPCMIsBigEndianKey";
inline constexpr const char* kAVLinearPCMIsFloatKey = "AVLinearPCMIsFloatKey";
// The one audio key here without the Key suffix, so a search by that suffix misses it. True gives
// each channel a buffer of its own; false alternates the channels' samples in one buffer.
inline constexpr const char* kAVLinearPCMIsNonInterleaved = "AVLinearPCMIsNonInterleaved";
inline constexpr const char* kAVEncoderBitRateKey = "AVEncoderBitRateKey";
inline constexpr const char* kAVEncoderBitDepthHintKey = "AVEncoderBitDepthHintKey";
inline constexpr const char* kAVEncoderAudioQualityKey = "AVEncoderAudioQualityKey";

// Video settings.
inline constexpr const char* kAVVideoCodecKey = "AVVideoCodecKey";
inline constexpr const char* kAVVideoWidthKey = "AVVideoWidthKey";
inline constexpr const char* kAVVideoHeightKey = "AVVideoHeightKey";
inline constexpr const char* kAVVideoScalingModeKey = "AVVideoScalingModeKey";
// The value is a nested dictionary: primaries, transfer function and matrix go inside it, not
// beside it.
inline constexpr const char* kAVVideoColorPropertiesKey = "AVVideoColorPropertiesKey";
inline constexpr const char* kAVVideoColorPrimariesKey = "ColorPrimaries";
inline constexpr const char* kAVVideoTransferFunctionKey = "TransferFunction";
inline constexpr const char* kAVVideoYCbCrMatrixKey = "YCbCrMatrix";
// Also a nested dictionary; bit rate, key frame interval, profile, reordering and expected frame
// rate belong inside it.
inline constexpr const char* kAVVideoCompressionPropertiesKey = "AVVideoCompressionPropertiesKey";
inline constexpr const char* kAVVideoAverageBitRateKey = "AverageBitRate";
// Counted in frames: 30 at 30 frames per second puts key frames at most one second apart, and 1
// makes every frame a key frame.
inline constexpr const char* kAVVideoMaxKeyFrameIntervalKey = "MaxKeyFrameInterval";
inline constexpr const char* kAVVideoProfileLevelKey = "ProfileLevel";
// Allowing reordering lets the encoder use B-frames, so decode order may differ from presentation
// order.
inline constexpr const char* kAVVideoAllowFrameReorderingKey = "AllowFrameReordering";
inline constexpr const char* kAVVideoExpectedSourceFrameRateKey = "ExpectedFrameRate";

inline constexpr const char* kAVVideoCleanApertureKey = "AVVideoCleanApertureKey";
inline constexpr const char* kAVVideoCleanApertureWidthKey = "CleanApertureWidth";
inline constexpr const char* kAVVideoCleanApertureHeightKey = "CleanApertureHeight";
inline constexpr const char* kAVVideoCleanApertureHorizontalOffsetKey = "CleanApertureHorizontalOffset";
inline constexpr const char* kAVVideoCleanApertureVerticalOffsetKey = "CleanApertureVerticalOffset";
// Holds the two spacings as a ratio: 1440x1080 pixels with a spacing of 4 to 3 are shown 1440 * 4
// / 3 = 1920 wide.
inline constexpr const char* kAVVideoPixelAspectRatioKey = "AVVideoPixelAspectRatioKey";
inline constexpr const char* kAVVideoPixelAspectRatioHorizontalSpacingKey = "HorizontalSpacing";
inline constexpr const char* kAVVideoPixelAspectRatioVerticalSpacingKey = "VerticalSpacing";

inline constexpr const char* kAVVideoScalingModeFit = "AVVideoScalingModeFit";
// Scales each axis on its own, so the source's aspect ratio is not kept.
inline constexpr const char* kAVVideoScalingModeResize = "AVVideoScalingModeResize";
// Keeps the aspect ratio and pads with black: 1920x1080 into 960x960 becomes a 960x540 picture
// between bars.
inline constexpr const char* kAVVideoScalingModeResizeAspect = "AVVideoScalingModeResizeAspect";
// Keeps the aspect ratio and crops instead: the same source is scaled to about 1707x960 and loses
// its sides.
inline constexpr const char* kAVVideoScalingModeResizeAspectFill = "AVVideoScalingModeResizeAspectFill";

// Codec identifiers of the video settings (their values are the codec types).
inline constexpr const char* kAVVideoCodecH264 = "avc1";
inline constexpr const char* kAVVideoCodecHEVC = "hvc1";
inline constexpr const char* kAVVideoCodecJPEG = "jpeg";
inline constexpr const char* kAVVideoCodecAppleProRes422 = "apcn";
inline constexpr const char* kAVVideoCodecAppleProRes422HQ = "apch";
inline constexpr const char* kAVVideoCodecAppleProRes422LT = "apcs";
inline constexpr const char* kAVVideoCodecAppleProRes422Proxy = "apco";
inline constexpr const char* kAVVideoCodecAppleProRes4444 = "ap4h";

// Colour values of the settings.
inline constexpr const char* kAVVideoColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
// The primaries and matrix values have this same text, so the string has a meaning only together
// with its key.
inline constexpr const char* kAVVideoTransferFunction_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kAVVideoYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kAVVideoYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";

// File types of writers.
inline constexpr const char* kAVFileTypeQuickTimeMovie = "com.apple.quicktime-movie";
// Writer file types are uniform type identifiers, not file extensions or MIME types.
inline constexpr const char* kAVFileTypeMPEG4 = "public.mpeg-4";
inline constexpr const char* kAVFileTypeAppleM4V = "com.apple.m4v-video";
inline constexpr const char* kAVFileTypeAppleM4A = "com.apple.m4a-audio";
inline constexpr const char* kAVFileType3GPP = "public.3gpp";
inline constexpr const char* kAVFileTypeWAVE = "com.microsoft.waveform-audio";
inline constexpr const char* kAVFileTypeAIFF = "public.aiff-audio";
inline constexpr const char* kAVFileTypeAIFC = "public.aifc-audio";
inline constexpr const char* kAVFileTypeCoreAudioFormat = "com.apple.coreaudio-format";

// Track association types.
inline constexpr const char* kAVTrackAssociationTypeTimecode = "tmcd";

}  // namespace platform
