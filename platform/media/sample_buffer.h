// Sample buffers: one or more media samples with their timing, their format
// description and either an image buffer (decoded video) or a block of bytes
// (compressed samples, PCM audio, timecode samples).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/media/format_description.h"
#include "platform/media/media_records.h"

namespace platform {

inline constexpr SampleTimingInfo kSampleTimingInfoInvalid{kMediaTimeInvalid, kMediaTimeInvalid, kMediaTimeInvalid};

class SampleBuffer {
 public:
  // A buffer over a block of bytes holding numSamples samples. Timing has
  // one entry for all samples or one per sample; sampleSizes is empty, one
  // size for all, or one per sample.
  static std::shared_ptr<SampleBuffer> createWithData(FormatDescriptionRef formatDescription, Data data,
                                                      int64_t numSamples, std::vector<SampleTimingInfo> timing,
                                                      std::vector<size_t> sampleSizes = {});
  // A buffer holding one picture. Without a description one is made from the picture.
  static std::shared_ptr<SampleBuffer> createForImageBuffer(PixelBufferRef imageBuffer, const SampleTimingInfo& timing,
                                                            FormatDescriptionRef formatDescription = nullptr);
  // A buffer holding a ready timecode sample; nullptr without a description.
  static std::shared_ptr<SampleBuffer> createWithTimeCodeSample(const TimeCodeSampleBuffer& sample);

  // A copy sharing this buffer's samples with new timing; nullptr when the
  // timing has neither one entry nor one per sample.
  std::shared_ptr<SampleBuffer> createCopyWithNewTiming(std::vector<SampleTimingInfo> timing) const;

  const FormatDescriptionRef& formatDescription() const noexcept { return formatDescription_; }
  const PixelBufferRef& imageBuffer() const noexcept { return imageBuffer_; }
  // The bytes of the samples; empty for an image buffer.
  const Data& dataBuffer() const noexcept;
  const std::vector<size_t>& sampleSizes() const noexcept { return sampleSizes_; }
  int64_t numSamples() const noexcept { return numSamples_; }

  const std::vector<SampleTimingInfo>& sampleTimingInfoArray() const noexcept { return timing_; }
  // The first sample's presentation and decode times; the duration of all samples.
  MediaTime presentationTimeStamp() const noexcept;
  MediaTime duration() const noexcept;

  // Sync sample (key frame); true unless a codec said otherwise.
  bool isSync() const noexcept { return sync_; }
  void setSync(bool sync) noexcept { sync_ = sync; }

  // Small named values that travel with the samples.
  Dictionary& attachments() noexcept { return attachments_; }
  const Dictionary& attachments() const noexcept { return attachments_; }

 private:
  SampleBuffer() = default;

  FormatDescriptionRef formatDescription_;
  PixelBufferRef imageBuffer_;
  std::shared_ptr<const Data> data_;
  std::vector<size_t> sampleSizes_;
  int64_t numSamples_ = 0;
  std::vector<SampleTimingInfo> timing_;
  bool sync_ = true;
  Dictionary attachments_;
};

using SampleBufferRef = std::shared_ptr<SampleBuffer>;

}  // namespace platform
