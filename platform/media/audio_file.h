// Audio files written the way the platform's audio-file interface writes
// them: create a file of a stream description, write bytes of audio data
// at an offset of the data, close with the header's sizes patched. WAVE
// (integer PCM or IEEE float, little-endian) and AIFF (big-endian integer
// PCM); the samples are written as given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/url.h"
#include "platform/media/format_description.h"

namespace platform {

inline constexpr uint32_t kAudioFileAIFFType = 0x41494646;  // 'AIFF'
inline constexpr uint32_t kAudioFileWAVEType = 0x57415645;  // 'WAVE'
// The most audio data a header states: the 32-bit sizes of both file types
// with room for the header's own bytes. Beyond it the sizes stay here.
inline constexpr uint64_t kAudioFileLargestDataByteCount = 0xFFFFFF00u;

class AudioFile {
 public:
  // Creates (or truncates) the file with `permissions`; nullptr for another
  // file type, a description without channels, bits or rate, or a path that
  // cannot be opened (a symbolic link is not followed).
  static std::unique_ptr<AudioFile> create(const URL& url, uint32_t fileType, const AudioStreamBasicDescription& format,
                                           mode_t permissions = 0644);
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Writes count bytes at offset bytes into the audio data; false once
  // closed or when the write fails.
  bool writeBytes(uint64_t offset, const void* bytes, size_t count);
  // Patches the header's sizes and closes; later writes fail. True when
  // the header was written and the file closed.
  bool close();

  uint32_t fileType() const noexcept { return type_; }
  const AudioStreamBasicDescription& format() const noexcept { return format_; }
  // The bytes of audio data written so far (the end of the furthest write).
  uint64_t dataByteCount() const noexcept { return dataBytes_; }
  // Where the audio data starts in the file.
  uint64_t headerSize() const noexcept { return type_ == kAudioFileWAVEType ? 44 : 54; }

 private:
  AudioFile(int fd, uint32_t type, const AudioStreamBasicDescription& format);
  bool writeHeader();

  int fd_ = -1;
  uint32_t type_ = 0;
  AudioStreamBasicDescription format_;
  uint64_t dataBytes_ = 0;
};

}  // namespace platform
