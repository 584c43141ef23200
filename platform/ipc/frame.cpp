#include "platform/ipc/frame.h"

#include <algorithm>

namespace platform::ipc {

std::vector<uint8_t> MakeFrame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame;
  frame.reserve(payload.size() + 4);
  const auto length = static_cast<uint32_t>(payload.size());
  frame.push_back(static_cast<uint8_t>(length >> 24));
  frame.push_back(static_cast<uint8_t>(length >> 16));
  frame.push_back(static_cast<uint8_t>(length >> 8));
  frame.push_back(static_cast<uint8_t>(length));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

void FrameReader::append(const uint8_t* bytes, size_t count) {
  if (broken_) return;
  // Drop what earlier frames used before growing.
  if (consumed_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + count);
}

FrameReader::Status FrameReader::next(std::vector<uint8_t>& payload) {
  if (broken_) return Status::kMalformed;
  const size_t available = buffer_.size() - consumed_;
  if (available < 4) return Status::kNeedMore;
  const uint8_t* head = buffer_.data() + consumed_;
  const uint32_t length =
      (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | uint32_t{head[3]};
  if (length == 0 || length > kMaximumFrameLength) {
    broken_ = true;
    buffer_.clear();
    consumed_ = 0;
    return Status::kMalformed;
  }
  // The buffer grows as bytes arrive, never by what a length only claims:
  // many peers each announcing a large frame must not reserve memory.
  if (available - 4 < length) return Status::kNeedMore;
  payload.assign(head + 4, head + 4 + length);
  consumed_ += 4 + length;
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  }
  return Status::kFrame;
}

}  // namespace platform::ipc
