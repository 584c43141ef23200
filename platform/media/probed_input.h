// Probed inputs: a local file opened by FFmpeg with its stream information
// read, for looking at only. Reading a movie's stream information decodes
// its first packets and is the dearest part of every look at a file; while
// a file is being analysed, every look at it (which tracks, which codecs,
// how long) shares one probe instead of opening the file again.
//
// A probe is kept only while its path is held (ProbedInputHold), and only
// for as long as the file keeps the size, modification time and identity
// it was opened with; at most kMaximumHeldInputs paths are held at once, a
// further hold keeps nothing. Nobody reads packets from a probed input:
// whoever demuxes or decodes opens the file for itself
// (OpenInputFileForReading), and takes the held probe's stream information
// instead of reading it again.
#pragma once

#include <memory>
#include <string>

#include "platform/media/ffmpeg_support.h"

namespace platform::ffmpeg {

using ProbedInput = std::shared_ptr<const AVFormatContext>;

inline constexpr size_t kMaximumHeldInputs = 64;

// The file opened as OpenInputFile opens it (stream information read):
// the held probe while the path is held and the file is unchanged, else a
// new one, kept when the path is held. nullptr on failure, with the reason
// in *errorText (a failure is kept like a probe).
ProbedInput ProbedInputFile(const std::string& path, std::string* errorText = nullptr);

// The probe held for the path while the file is unchanged, without opening
// anything: nullptr when the path is not held or has no probe yet.
ProbedInput HeldProbedInput(const std::string& path);

// The file opened for demuxing as OpenInputFile opens it. While its probe
// is held and the file unchanged, only the container's header is read and
// the stream information is the probe's (its first packets are not decoded
// again); a header whose streams are not the probe's has its own read.
FormatContextPtr OpenInputFileForReading(const std::string& path, std::string* errorText = nullptr);

// Holds a path's probe from construction to destruction; holds of one path
// nest, and the last one to end lets the probe go.
class ProbedInputHold {
 public:
  explicit ProbedInputHold(const std::string& path);
  ~ProbedInputHold();
  ProbedInputHold(const ProbedInputHold&) = delete;
  ProbedInputHold& operator=(const ProbedInputHold&) = delete;

  // False when the hold keeps nothing (too many paths held already, or no
  // local path).
  bool holds() const noexcept { return !key_.empty(); }

 private:
  std::string key_;
};

// The number of paths held now (for tests).
size_t HeldProbedInputCount();

}  // namespace platform::ffmpeg
