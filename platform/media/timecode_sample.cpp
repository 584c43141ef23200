/*
 * Builds timecode samples and reads their frame numbers back. A format description is made first,
 * and each sample then shares ownership of it beside four data bytes and a timing entry. The bytes
 * are passed directly or through a block that is allocated zeroed and filled afterwards; both ways
 * end in the same sample function. Refused input gives nullptr or false.
 */
#include "platform/media/timecode_sample.h"

#include <cstring>
#include <ostream>

namespace platform {

std::shared_ptr<const TimeCodeFormatDescription> TimeCodeFormatDescriptionCreate(uint32_t mediaSubType,
                                                                                 MediaTime frameDuration,
                                                                                 uint32_t frameQuanta,
                                                                                 uint32_t timeCodeFlags) {
  if (!MediaTimeIsNumeric(frameDuration) || frameDuration.value <= 0 || frameQuanta == 0) return nullptr;
  auto description = std::make_shared<TimeCodeFormatDescription>();
  description->mediaSubType = mediaSubType;
  description->frameDuration = frameDuration;
  description->frameQuanta = frameQuanta;
  description->timeCodeFlags = timeCodeFlags;
  return description;
}

std::shared_ptr<TimeCodeSampleBuffer> TimeCodeSampleBufferCreate(
    std::shared_ptr<const TimeCodeFormatDescription> formatDescription, const std::array<uint8_t, 4>& data,
    const SampleTimingInfo& timing) {
  if (!formatDescription) return nullptr;
  auto sample = std::make_shared<TimeCodeSampleBuffer>();
  sample->formatDescription = std::move(formatDescription);
  sample->data = data;
  sample->timing = timing;
  return sample;
}

std::shared_ptr<BlockBuffer> BlockBufferCreateWithMemoryBlock(size_t length) {
  if (length == 0 || length > kBlockBufferMaximumLength) return nullptr;
  auto block = std::make_shared<BlockBuffer>();
  block->bytes.assign(length, 0);
  return block;
}

bool BlockBufferReplaceDataBytes(const void* source, BlockBuffer* destination, size_t offset, size_t length) {
  // Checking the offset first keeps the subtraction from wrapping, and comparing the remainder
  // avoids an offset + length sum that could overflow. In a block of 4, offset 1 leaves 3 bytes,
  // so a length of 4 is refused.
  if (!source || !destination || offset > destination->bytes.size() || destination->bytes.size() - offset < length)
    return false;
  std::memcpy(destination->bytes.data() + offset, source, length);
  return true;
}

std::shared_ptr<TimeCodeSampleBuffer> TimeCodeSampleBufferCreateWithBlockBuffer(
    std::shared_ptr<const TimeCodeFormatDescription> formatDescription, const BlockBuffer& block,
    const SampleTimingInfo& timing) {
  std::array<uint8_t, 4> data{};
  // The exact match keeps the copy below within both buffers; an 8-byte block is refused, not cut.
  if (block.bytes.size() != data.size()) return nullptr;
  std::memcpy(data.data(), block.bytes.data(), data.size());
  return TimeCodeSampleBufferCreate(std::move(formatDescription), data, timing);
}

int32_t TimeCodeSampleBufferFrameNumber(const TimeCodeSampleBuffer& sample) noexcept {
  // Each byte is widened before its shift, since it would otherwise promote to signed int. 00 01
  // A5 74 gives 65536 + 42240 + 116 = 107892, whatever the host's byte order.
  const uint32_t bits = (static_cast<uint32_t>(sample.data[0]) << 24) | (static_cast<uint32_t>(sample.data[1]) << 16) |
                        (static_cast<uint32_t>(sample.data[2]) << 8) | static_cast<uint32_t>(sample.data[3]);
  return static_cast<int32_t>(bits);
}

// std::hex stays set on a stream, so std::dec restores it for later output.
void PrintTo(const SMPTETime& t, std::ostream* out) {
  *out << t.hours << ":" << t.minutes << ":" << t.seconds << ":" << t.frames << " flags 0x" << std::hex << t.flags
       << std::dec;
}

}  // namespace platform
