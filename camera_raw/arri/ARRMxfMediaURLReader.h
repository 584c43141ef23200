// Reads ARRI MXF clips. The clip is opened with the C MXF library (a clip
// whose duration was never written is recovered first); each frame is
// rebuilt in memory as an ARRI raw frame file — the clip's 4096-byte header
// with the frame's sizes, the frame's picture bytes and the clip's look block
// — and developed by a CPU decode queue. Sound is read from the same file by
// a platform reader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/arri/mxf/arri_mxf_metadata.h"
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "media/assets_io/read/AVMFrameVolumeMediaReaderOutput.h"
#include "media/assets_io/read/AVMFrameVolumeMediaURLReader.h"
#include "platform/foundation/atomic_property.h"

inline constexpr const char* kARRMxfStructKey = "mxfStruct";
inline constexpr const char* kARRHeaderStructKey = "headerStruct";

using ARRDecodedFramesByIndex = std::map<uint64_t, std::shared_ptr<AVMImage>>;

class ARRMxfMediaURLReader;

// Frames run from the range's start up to, not including, its end frame;
// each buffer carries the time of its frame index, a repeat that of the
// index after it.
class ARRMxfVideoMediaReaderOutput : public AVMFrameVolumeReaderOutput<ARRMxfMediaURLReader, ARRDecodeQueue> {
 public:
  ARRMxfVideoMediaReaderOutput() : AVMFrameVolumeReaderOutput({.stampsTheFrameIndex = true}) {}

  // nullptr unless the media type is video (or empty). The new CPU decode
  // queue is configured from "mxfStruct", "headerStruct" and "proxyOptions"
  // when all three are given.
  static std::shared_ptr<ARRMxfVideoMediaReaderOutput> mediaReaderOutputWithMediaType(
      const std::string& mediaType, const platform::Dictionary* options);

 protected:
  uint64_t frameCount() override;
  Picture pictureAtIndex(uint64_t index) override;
};

class ARRMxfMediaURLReader : public AVMFrameVolumeMediaURLReader<AVMMediaURLReader, ARRMxfVideoMediaReaderOutput> {
 public:
  ARRMxfMediaURLReader() = default;
  // Closes the clip object and the file.
  ~ARRMxfMediaURLReader() override;

  // YES when the extension is "mxf" in any case and the library opens the file.
  static bool isAnArriMXFMediaFile(const platform::URL& url);
  // nullptr unless the file is an ARRI MXF clip that opens.
  static std::shared_ptr<ARRMxfMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                   const platform::Dictionary* options);
  // Up to copySize bytes from the descriptor's position, in pieces of at
  // most 1 MiB; nullopt when nothing was read.
  static std::optional<platform::Data> copyFileData(int fd, uint64_t copySize);
  // The frame image of frame n: the header (given the frame's sizes), the
  // picture bytes and the look block. The header record is the caller's
  // copy; nullopt when the picture cannot be located or read.
  static std::optional<platform::Data> frameDataForArriMxfFile(mxf_file_t* file, ArriRawMeta::ArriFileHeaderV3* header,
                                                               uint64_t frameIndex, int fileHandleId);

  bool buildEssence();
  std::optional<platform::Data> frameDataAtIndex(uint64_t index);
  // nullopt for an index at or beyond frameCount.
  std::optional<platform::Data> rawFrameDataAtIndex(uint64_t index);
  // Decodes the frames on the caller's thread and calls the block once with
  // every image that decoded; nothing happens without a block or indexes.
  void decodeRawFramesAtIndexes(const std::set<uint64_t>& indexes, const platform::Dictionary* decoderSettings,
                                const std::function<void(const ARRDecodedFramesByIndex&)>& completionHandler);
  platform::Dictionary headerMetadata() const;

  bool canAutoScaleVideo() const override { return true; }
  bool audioNeedsToBeExtracted() const override;
  void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) override;
  uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) override;
  platform::URL fileURLForMediaType(const std::string& mediaType) override;
  void updateReaderForMediaType(const std::string& mediaType, const platform::URL& url) override;
  platform::MediaTime durationOfLongestTrackOfMediaType(const std::string& mediaType) override;
  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  bool beginReading() override;

  int fd() const { return fd_; }
  int64_t frameCount() const { return frameCount_; }
  int64_t endFrame() const { return endFrame_; }
  int64_t startFrame() const { return startFrame_; }
  mxf_file_t* mxfFile() const { return mxfFile_; }
  ArriRawMeta::ArriFileHeaderV3 header() const;
  void setHeader(const ArriRawMeta::ArriFileHeaderV3& header);
  std::shared_ptr<AVMFoundationMediaURLReader> audioURLReader() const { return audioURLReader_.get(); }
  void setAudioURLReader(std::shared_ptr<AVMFoundationMediaURLReader> reader) {
    audioURLReader_.set(std::move(reader));
  }
  // The playback rate of the header ("Playback FPS" / 1000), if it has one.
  std::optional<AVMFramesPerSeconds> playbackRate() const;

 protected:
  // The smallest proxy decode of frame 0 that covers the output.
  std::shared_ptr<AVMMediaEssence> videoEssence(const platform::Dictionary* options) override;
  // Only when the clip has frames and a raw decoder can be made; timed at
  // the header's playback rate.
  std::shared_ptr<ARRMxfVideoMediaReaderOutput> unattachedVideoOutput(const platform::Dictionary* options) override;
  // The platform reader of the clip's own sound.
  std::shared_ptr<AVMFoundationMediaURLReader> soundReader() const override { return audioURLReader(); }

 private:
  void closeClip();

  // Frame builds share the descriptor, the header record and the clip object.
  mutable std::mutex readerMutex_;
  int fd_ = -1;
  int64_t frameCount_ = 0;
  int64_t endFrame_ = -1;
  int64_t startFrame_ = 0;
  mxf_file_t* mxfFile_ = nullptr;
  ArriRawMeta::ArriFileHeaderV3 header_;
  platform::AtomicProperty<std::shared_ptr<AVMFoundationMediaURLReader>> audioURLReader_;
};
