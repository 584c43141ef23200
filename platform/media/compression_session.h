// Video compression sessions over libavcodec: pictures in, compressed
// samples out through an output callback. The codec type picks the encoder
// ('avc1' libx264, 'hvc1' libx265, the ProRes family with prores_ks,
// 'jpeg' Motion JPEG, 'mp4v' MPEG-4 part 2, uncompressed '2vuy' and 'v210').
// There is no hardware encoder: a request for one uses the software
// encoder and says so in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/value.h"
#include "platform/media/sample_buffer.h"

namespace platform {

// Status codes (0 is success).
inline constexpr int kVTPropertyNotSupportedErr = -12900;
inline constexpr int kVTPropertyReadOnlyErr = -12901;
inline constexpr int kVTParameterErr = -12902;
inline constexpr int kVTInvalidSessionErr = -12903;
inline constexpr int kVTCouldNotFindVideoEncoderErr = -12908;
inline constexpr int kVTVideoEncoderMalfunctionErr = -12911;
inline constexpr int kVTFormatDescriptionChangeNotSupportedErr = -12916;

// Keys of the encoder-choice dictionary given to a new session.
inline constexpr const char* kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder =
    "EnableHardwareAcceleratedVideoEncoder";
inline constexpr const char* kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder =
    "RequireHardwareAcceleratedVideoEncoder";

// Session properties.
inline constexpr const char* kVTCompressionPropertyKey_AverageBitRate = "AverageBitRate";
inline constexpr const char* kVTCompressionPropertyKey_DataRateLimits = "DataRateLimits";
inline constexpr const char* kVTCompressionPropertyKey_ProfileLevel = "ProfileLevel";
inline constexpr const char* kVTCompressionPropertyKey_ColorPrimaries = "ColorPrimaries";
inline constexpr const char* kVTCompressionPropertyKey_TransferFunction = "TransferFunction";
inline constexpr const char* kVTCompressionPropertyKey_YCbCrMatrix = "YCbCrMatrix";
inline constexpr const char* kVTCompressionPropertyKey_MaxKeyFrameInterval = "MaxKeyFrameInterval";
inline constexpr const char* kVTCompressionPropertyKey_AllowFrameReordering = "AllowFrameReordering";
inline constexpr const char* kVTCompressionPropertyKey_RealTime = "RealTime";
inline constexpr const char* kVTCompressionPropertyKey_Quality = "Quality";
inline constexpr const char* kVTCompressionPropertyKey_ExpectedFrameRate = "ExpectedFrameRate";
// Our own: YES writes full-range (0-255) H.264 or HEVC and flags it so; NO
// video range. The pictures are brought into that range on the way in.
inline constexpr const char* kVTCompressionPropertyKey_FullRangeVideo = "FullRangeVideo";
// 2 codes interlaced pictures, with the field that comes first in time
// named by the field detail (a kFieldDetail_… text; top first without one);
// 1 or none, progressive ones.
inline constexpr const char* kVTCompressionPropertyKey_FieldCount = "FieldCount";
inline constexpr const char* kVTCompressionPropertyKey_FieldDetail = "FieldDetail";
inline constexpr const char* kCVImageBufferGammaLevelKey = "GammaLevel";

inline constexpr const char* kVTProfileLevel_H264_Baseline_AutoLevel = "H264_Baseline_AutoLevel";
inline constexpr const char* kVTProfileLevel_H264_Main_AutoLevel = "H264_Main_AutoLevel";
inline constexpr const char* kVTProfileLevel_H264_High_AutoLevel = "H264_High_AutoLevel";
inline constexpr const char* kVTProfileLevel_HEVC_Main_AutoLevel = "HEVC_Main_AutoLevel";
inline constexpr const char* kVTProfileLevel_HEVC_Main10_AutoLevel = "HEVC_Main10_AutoLevel";

// Flags of the output callback.
inline constexpr uint32_t kVTEncodeInfo_FrameDropped = 1u << 1;

class CompressionSession {
 public:
  // Called once per submitted frame with the frame's reference and its
  // compressed sample (nullptr with a non-zero status when encoding failed).
  // The callback runs on the thread that submits or completes frames.
  using OutputCallback =
      std::function<void(void* sourceFrameRefCon, int status, uint32_t infoFlags, SampleBufferRef sample)>;

  // A session, or nullptr with the reason in *status for an unknown codec
  // type, an encoder this FFmpeg lacks, or a size below 1.
  static std::shared_ptr<CompressionSession> create(int32_t width, int32_t height, uint32_t codecType,
                                                    const Dictionary& encoderSpecification, OutputCallback callback,
                                                    int* status = nullptr);
  // True when this build can encode the codec type.
  static bool codecTypeIsSupported(uint32_t codecType);

  ~CompressionSession();
  CompressionSession(const CompressionSession&) = delete;
  CompressionSession& operator=(const CompressionSession&) = delete;

  int32_t width() const noexcept { return width_; }
  int32_t height() const noexcept { return height_; }
  uint32_t codecType() const noexcept { return codecType_; }

  // 0 when the property is taken; properties apply to frames from the next
  // key frame on, and only before the first frame for most encoders.
  int setProperty(const std::string& key, const Value& value);
  Value property(const std::string& key) const;

  // Submits a picture; 0 when it was accepted. The picture is copied (and
  // converted) before the call returns: the caller may release or reuse it
  // at once.
  int encodeFrame(const PixelBufferRef& imageBuffer, MediaTime presentationTime, MediaTime duration,
                  void* sourceFrameRefCon);
  // Delivers every pending frame to the callback; 0 on success. Frames
  // submitted afterwards start a new coded sequence.
  int completeFrames(MediaTime completeUntilPresentationTime = kMediaTimeIndefinite);
  // Drops pending frames; later calls answer kVTInvalidSessionErr.
  void invalidate();

 private:
  struct Impl;
  CompressionSession();
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t codecType_ = 0;
  std::unique_ptr<Impl> impl_;
};

using CompressionSessionRef = std::shared_ptr<CompressionSession>;

}  // namespace platform
