/*
 * Builds sample buffers from bytes, a picture or a timecode sample, and answers questions about
 * their timing. The factories check their input before allocating and return nullptr when it does
 * not fit, so the counts, sizes and timing entries agree in a finished buffer. Timecode samples go
 * through the byte factory and its checks. The bytes sit behind a shared pointer to const data,
 * which lets retimed copies use the same block.
 */
#include "platform/media/sample_buffer.h"

namespace platform {

std::shared_ptr<SampleBuffer> SampleBuffer::createWithData(FormatDescriptionRef formatDescription, Data data,
                                                           int64_t numSamples, std::vector<SampleTimingInfo> timing,
                                                           std::vector<size_t> sampleSizes) {
  if (numSamples < 0) return nullptr;
  // With 3 samples, timing may have 0, 1 or 3 entries; 2 are refused.
  if (!timing.empty() && timing.size() != 1 && static_cast<int64_t>(timing.size()) != numSamples) return nullptr;
  // The sizes must account for the whole block: sizes 100, 50 and 70 need 220 bytes, and a single
  // size of 4 for 10 samples needs 40. An empty list skips the check.
  if (sampleSizes.size() > 1) {
    if (static_cast<int64_t>(sampleSizes.size()) != numSamples) return nullptr;
    size_t total = 0;
    for (size_t size : sampleSizes) total += size;
    if (total != data.size()) return nullptr;
  } else if (sampleSizes.size() == 1 && sampleSizes[0] * static_cast<size_t>(numSamples) != data.size()) {
    return nullptr;
  }
  std::shared_ptr<SampleBuffer> buffer(new SampleBuffer);
  buffer->formatDescription_ = std::move(formatDescription);
  buffer->data_ = std::make_shared<const Data>(std::move(data));
  buffer->numSamples_ = numSamples;
  buffer->timing_ = std::move(timing);
  buffer->sampleSizes_ = std::move(sampleSizes);
  return buffer;
}

std::shared_ptr<SampleBuffer> SampleBuffer::createForImageBuffer(PixelBufferRef imageBuffer,
                                                                 const SampleTimingInfo& timing,
                                                                 FormatDescriptionRef formatDescription) {
  if (!imageBuffer) return nullptr;
  // This dereferences the picture, so the null check has to come first.
  if (!formatDescription) formatDescription = FormatDescription::createVideoForImageBuffer(*imageBuffer);
  if (!formatDescription) return nullptr;
  std::shared_ptr<SampleBuffer> buffer(new SampleBuffer);
  buffer->formatDescription_ = std::move(formatDescription);
  buffer->imageBuffer_ = std::move(imageBuffer);
  buffer->numSamples_ = 1;
  buffer->timing_ = {timing};
  return buffer;
}

std::shared_ptr<SampleBuffer> SampleBuffer::createWithTimeCodeSample(const TimeCodeSampleBuffer& sample) {
  auto description = FormatDescription::createTimeCode(sample.formatDescription);
  if (!description) return nullptr;
  return createWithData(std::move(description), Data(sample.data.begin(), sample.data.end()), 1, {sample.timing},
                        {sample.data.size()});
}

// Unlike createWithData, this refuses empty timing unless the buffer has no samples. The original
// keeps its own timing.
std::shared_ptr<SampleBuffer> SampleBuffer::createCopyWithNewTiming(std::vector<SampleTimingInfo> timing) const {
  if (timing.size() != 1 && static_cast<int64_t>(timing.size()) != numSamples_) return nullptr;
  std::shared_ptr<SampleBuffer> copy(new SampleBuffer(*this));
  copy->timing_ = std::move(timing);
  return copy;
}

const Data& SampleBuffer::dataBuffer() const noexcept {
  // A static empty block gives the returned reference something lasting to point to when there are
  // no bytes.
  static const Data kEmpty;
  return data_ ? *data_ : kEmpty;
}

MediaTime SampleBuffer::presentationTimeStamp() const noexcept {
  return timing_.empty() ? kMediaTimeInvalid : timing_.front().presentationTimeStamp;
}

MediaTime SampleBuffer::duration() const noexcept {
  if (timing_.empty()) return kMediaTimeInvalid;
  if (timing_.size() == 1) {
    const MediaTime& one = timing_.front().duration;
    if (!MediaTimeIsNumeric(one) || numSamples_ <= 1) return one;
    // Only the value is scaled, the timescale stays: 5 samples of 1001/30000 give 5005/30000. A
    // duration that is not numeric was already returned unscaled.
    MediaTime total = one;
    total.value = one.value * numSamples_;
    return total;
  }
  MediaTime total = kMediaTimeZero;
  for (const auto& entry : timing_) total = MediaTimeAdd(total, entry.duration);
  return total;
}

}  // namespace platform
