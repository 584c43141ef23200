// What the ARRI raw, ARRI MXF and CinemaDNG utilities need of the camera-raw
// decoders, as two small interfaces. By default they are answered by the
// decoders' own classes (ARRI's decode queues and MXF reader, the CinemaDNG
// volume and decode queue); tests install fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/geometry.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/graphics/image.h"

// Decoded pictures by frame file path, or by frame index.
using HDFDecodedFramesByPath = std::map<std::string, platform::ImageRef>;
using HDFDecodedFramesByIndex = std::map<uint64_t, platform::ImageRef>;

// One opened ARRI raw MXF clip.
class HDFARRIMXFClip {
 public:
  virtual ~HDFARRIMXFClip() = default;
  virtual int64_t frameCount() const = 0;
  // The display dictionary of the clip's raw header.
  virtual platform::Dictionary headerMetadata() const = 0;
  // Decodes every index below the frame count with ARRI's default proxy
  // settings and calls the completion once, before returning.
  virtual void decodeRawFramesAtIndexes(const std::set<uint64_t>& indexes,
                                        const std::function<void(const HDFDecodedFramesByIndex&)>& completion) = 0;
};

class HDFARRIRawDecoding {
 public:
  virtual ~HDFARRIRawDecoding() = default;
  // The display dictionary of one frame file's header; empty when it cannot be read.
  virtual platform::Dictionary metadataForRawVolumeWithSampleFileURL(const platform::URL& frame) = 0;
  // Decodes the frame files with ARRI's default proxy settings and calls the
  // completion exactly once (on the decoder's queue or before returning);
  // frames that fail are absent.
  virtual void decodeFrameURLs(std::vector<platform::URL> frames,
                               std::function<void(const HDFDecodedFramesByPath&)> completion) = 0;
  // Extension "mxf" in any case and ARRI's MXF reader opens the file.
  virtual bool isAnArriMXFMediaFile(const platform::URL& url) = 0;
  // The clip of an ARRI raw MXF file (audio omitted); nullptr when there is none.
  virtual std::shared_ptr<HDFARRIMXFClip> openMXFClip(const platform::URL& url) = 0;
};

// A frame's own SMPTE timecode: BCD digits (AVMTimeCode's layout) and the
// drop-frame flag.
struct HDFFrameTimecode {
  uint64_t bcd = 0;
  bool dropFrame = false;
};

class HDFCinemaDNGDecoding {
 public:
  virtual ~HDFCinemaDNGDecoding() = default;
  // The frame files of the folder's CinemaDNG volume; the volume's walk ends
  // once it holds more than `limit` frames. Empty without a volume.
  virtual std::vector<platform::URL> volumeFrameURLs(const platform::URL& folder, uint64_t limit) = 0;
  virtual bool frameURLCanBeRead(const platform::URL& frame) = 0;
  // The rendered size of a frame; nullopt on failure.
  virtual std::optional<platform::Size> frameSizeForDNGFrameAtURL(const platform::URL& frame) = 0;
  // One frame decoded synchronously; nullptr on failure.
  virtual platform::ImageRef imageForDNGFrameAtURL(const platform::URL& frame) = 0;
  // The timecode the frame records (its TimeCodes tag); nullopt without one.
  virtual std::optional<HDFFrameTimecode> timecodeForDNGFrameAtURL(const platform::URL&) { return std::nullopt; }
  // The frame-rate code of the rate the frame records (its FrameRate tag);
  // 0 without one.
  virtual uint64_t frameRateForDNGFrameAtURL(const platform::URL&) { return 0; }
};

// The decoders in use. Installing nullptr goes back to the camera-raw decoders.
std::shared_ptr<HDFARRIRawDecoding> HDFARRIRawDecodingInUse();
void HDFInstallARRIRawDecoding(std::shared_ptr<HDFARRIRawDecoding> decoding);
std::shared_ptr<HDFCinemaDNGDecoding> HDFCinemaDNGDecodingInUse();
void HDFInstallCinemaDNGDecoding(std::shared_ptr<HDFCinemaDNGDecoding> decoding);
