// Reads a CinemaDNG clip like any other source of the read road: a
// frame-sequence reader over the clip's volume. Video frames are developed
// one per pull by a DNG decode queue at the width the input essence was
// measured for, converted to the output essence's pixel format and timed at
// the volume's presentation rate; sound comes from the clip's WAV file
// through the platform reader the frame-sequence base attaches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"
#include "camera_raw/cinemadng/ADBDecodeQueue.h"
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"
#include "media/assets_io/read/AVMFrameVolumeMediaReaderOutput.h"
#include "media/assets_io/read/AVMFrameVolumeMediaURLReader.h"

class ADBMediaURLReader;

class ADBMediaReaderOutput : public AVMFrameVolumeReaderOutput<ADBMediaURLReader, ADBDecodeQueue> {
 public:
  using AVMFrameVolumeReaderOutput::AVMFrameVolumeReaderOutput;
};

// Frames run from the range's start to its end frame, that one included,
// timed from 0 at the volume's presentation rate.
class ADBVideoMediaReaderOutput : public ADBMediaReaderOutput {
 public:
  ADBVideoMediaReaderOutput() : ADBMediaReaderOutput({.readsTheEndFrame = true}) {}

  // Video: an output without a queue; other types: a plain base output.
  static std::shared_ptr<AVMMediaReaderOutput> mediaReaderOutputWithMediaType(const std::string& mediaType,
                                                                              const platform::Dictionary* options);
  static std::shared_ptr<ADBVideoMediaReaderOutput> videoMediaReaderOutputWithOptions(
      const platform::Dictionary* options, const std::shared_ptr<ADBDecodeQueue>& decodeQueue);

 protected:
  uint64_t frameCount() override;
  // Developed on the calling thread.
  Picture pictureAtIndex(uint64_t index) override;
  AVMFramesPerSeconds frameRate() override;

 private:
  std::shared_ptr<ADBCinemaDNGVolume> volume() const;
};

class ADBMediaURLReader
    : public AVMFrameVolumeMediaURLReader<AVMFrameSequenceMediaURLReader, ADBVideoMediaReaderOutput> {
 public:
  ADBMediaURLReader() = default;

  // nullptr unless the URL gives a CinemaDNG volume.
  static std::shared_ptr<ADBMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::Dictionary* options);
  // The audio file URL is ignored: the volume supplies it.
  static std::shared_ptr<ADBMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::URL& audioFileURL,
                                                                                const platform::Dictionary* options);
  // nullptr unless the volume is a CinemaDNG volume.
  static std::shared_ptr<ADBMediaURLReader> mediaFileReaderWithFrameVolume(
      const std::shared_ptr<AVMFrameVolume>& volume, const platform::Dictionary* options);

  bool canAutoScaleVideo() const override { return true; }
  void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) override;
  uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) override;
  const std::type_info* readerOutputClassForMediaType(const std::string& mediaType) override;

 protected:
  // Measured by developing the first frame; nullptr when it does not develop.
  std::shared_ptr<AVMMediaEssence> videoEssence(const platform::Dictionary* options) override;
  // Decodes at the input essence's queue width and converts to the output
  // essence's pixel format; nullptr without a CinemaDNG input essence.
  std::shared_ptr<ADBVideoMediaReaderOutput> unattachedVideoOutput(const platform::Dictionary* options) override;
};
