/*
 * Writes WAVE and AIFF files by putting a fixed-size header in front of sample bytes that are
 * stored as given. Creation writes a header with zero sizes, writes then go to positions after it
 * while the furthest end is tracked, and closing writes the header again with the final sizes. The
 * header length built here must agree with headerSize(), which places the data.
 */
#include "platform/media/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

constexpr uint32_t kFormatFlagIsFloat = 1;

void Put16le(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32le(std::vector<uint8_t>& out, uint32_t v) {
  Put16le(out, v & 0xFFFF);
  Put16le(out, v >> 16);
}
void Put16be(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back((v >> 8) & 0xFF);
  out.push_back(v & 0xFF);
}
void Put32be(std::vector<uint8_t>& out, uint32_t v) {
  Put16be(out, v >> 16);
  Put16be(out, v & 0xFFFF);
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
// The 80-bit extended float of an AIFF sample rate.
void PutExtended(std::vector<uint8_t>& out, double value) {
  // For 48000, frexp gives 0.732421875 and 16. The stored exponent is 16 - 1 + 16383 = 16398, and
  // the mantissa's top 16 bits are 0xBB80, which is 48000.
  int exponent = 0;
  double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, 0.5 <= mantissa < 1
  uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 64));
  Put16be(out, static_cast<uint32_t>(exponent - 1 + 16383));
  Put32be(out, static_cast<uint32_t>(bits >> 32));
  Put32be(out, static_cast<uint32_t>(bits & 0xFFFFFFFF));
}

}  // namespace

std::unique_ptr<AudioFile> AudioFile::create(const URL& url, uint32_t fileType,
                                             const AudioStreamBasicDescription& format, mode_t permissions) {
  if (fileType != kAudioFileAIFFType && fileType != kAudioFileWAVEType) return nullptr;
  if (format.mChannelsPerFrame == 0 || format.mBitsPerChannel == 0 || format.mSampleRate <= 0) return nullptr;
  if (!url.isValid()) return nullptr;
  int fd = ::open(url.path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, permissions);
  if (fd < 0) return nullptr;
  // Owned before the header is written, so a failed write closes the descriptor through the
  // destructor.
  auto file = std::unique_ptr<AudioFile>(new AudioFile(fd, fileType, format));
  if (!file->writeHeader()) return nullptr;
  return file;
}

AudioFile::AudioFile(int fd, uint32_t type, const AudioStreamBasicDescription& format)
    : fd_(fd), type_(type), format_(format) {}

AudioFile::~AudioFile() { close(); }

bool AudioFile::writeBytes(uint64_t offset, const void* bytes, size_t count) {
  if (fd_ < 0) return false;
  const char* cursor = static_cast<const char*>(bytes);
  uint64_t position = headerSize() + offset;
  size_t left = count;
  while (left > 0) {
    // pwrite may store fewer bytes than asked, so the loop moves on by what was written until
    // nothing is left.
    ssize_t written = ::pwrite(fd_, cursor, left, static_cast<off_t>(position));
    if (written <= 0) return false;
    cursor += written;
    position += static_cast<uint64_t>(written);
    left -= static_cast<size_t>(written);
  }
  // Taking the maximum keeps a rewrite of earlier data from shrinking the total.
  dataBytes_ = std::max<uint64_t>(dataBytes_, offset + count);
  return true;
}

bool AudioFile::close() {
  if (fd_ < 0) return true;
  bool ok = writeHeader();
  // The close call stands first in the condition so that it runs even when the header failed.
  ok = ::close(fd_) == 0 && ok;
  // Makes a second close, such as the destructor's, do nothing.
  fd_ = -1;
  return ok;
}

bool AudioFile::writeHeader() {
  std::vector<uint8_t> header;
  uint32_t channels = format_.mChannelsPerFrame;
  uint32_t bits = format_.mBitsPerChannel;
  // Bits round up to whole bytes, so 20-bit stereo takes 2 * 3 = 6 bytes a frame.
  uint32_t frameBytes = channels * ((bits + 7) / 8);
  // Sizes above 4 GiB cannot be stated; keep them at the largest value.
  uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(dataBytes_, kAudioFileLargestDataByteCount));
  if (type_ == kAudioFileWAVEType) {
    PutTag(header, "RIFF");
    // This size leaves out the first 8 bytes of the file: 44 - 8 = 36. The cap on data keeps the
    // sum within 32 bits.
    Put32le(header, 36 + data);
    PutTag(header, "WAVE");
    PutTag(header, "fmt ");
    Put32le(header, 16);
    Put16le(header, (format_.mFormatFlags & kFormatFlagIsFloat) ? 3 : 1);
    Put16le(header, channels);
    Put32le(header, static_cast<uint32_t>(format_.mSampleRate));
    Put32le(header, static_cast<uint32_t>(format_.mSampleRate) * frameBytes);
    Put16le(header, frameBytes);
    Put16le(header, bits);
    PutTag(header, "data");
    Put32le(header, data);
  } else {
    PutTag(header, "FORM");
    // As above for the longer header: 54 - 8 = 46.
    Put32be(header, 46 + data);
    PutTag(header, "AIFF");
    PutTag(header, "COMM");
    Put32be(header, 18);
    Put16be(header, channels);
    Put32be(header, frameBytes ? data / frameBytes : 0);
    Put16be(header, bits);
    PutExtended(header, format_.mSampleRate);
    PutTag(header, "SSND");
    Put32be(header, 8 + data);
    Put32be(header, 0);
    Put32be(header, 0);
  }
  return ::pwrite(fd_, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
}

}  // namespace platform
