#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::ipc {

// Every message is one frame: a 4-byte big-endian length, then that many bytes
// of binary property list. Frames above the limit are refused by both sides.
inline constexpr uint32_t kMaximumFrameLength = 32u * 1024u * 1024u;

std::vector<uint8_t> MakeFrame(const std::vector<uint8_t>& payload);

// Cuts a byte stream into frames. Holds at most one partial frame, in memory
// that grows with the bytes received.
class FrameReader {
 public:
  enum class Status { kNeedMore, kFrame, kMalformed };

  void append(const uint8_t* bytes, size_t count);
  // kFrame moves the next payload into `payload`; kMalformed is final.
  Status next(std::vector<uint8_t>& payload);
  // Bytes received and not yet handed out as a frame.
  size_t buffered() const { return buffer_.size() - consumed_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t consumed_ = 0;
  bool broken_ = false;
};

}  // namespace platform::ipc
