// Reads an R3D clip like any other source of the read road. Video comes from
// a RED decode queue, one frame per pull, at the reduced size of the input
// essence's scale factor, converted to the output essence's pixel format and
// timed at the clip's rate. Sound is not decoded at read time: the factory
// extracts the clip's audio into a Sun audio file in the caller's temporary
// folder, which the separated reader reads through a platform reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_raw/red/REDDecodeQueue.h"
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"
#include "media/assets_io/read/AVMFrameVolumeMediaReaderOutput.h"
#include "media/assets_io/read/AVMFrameVolumeMediaURLReader.h"

class REDMediaURLReader;

// Frames run from the range's start to its end frame, that one included,
// timed from 0 at the clip's rate (nativeFPS, set when the output is added).
// A frame that does not decode ends the reading; a later call tries that
// frame again.
class REDMediaReaderOutput : public AVMFrameVolumeReaderOutput<REDMediaURLReader, REDDecodeQueue> {
 public:
  REDMediaReaderOutput() : AVMFrameVolumeReaderOutput({.readsTheEndFrame = true}) {}

  static std::shared_ptr<REDMediaReaderOutput> mediaReaderOutputWithMediaType(
      const std::string& mediaType, const platform::Dictionary* options,
      const std::shared_ptr<REDDecodeQueue>& decodeQueue);

  uint64_t nextFrameToDecode() const { return nextIndexToDecode(); }

 protected:
  // The clip's frames, once its first load tells how many there are.
  uint64_t frameCount() override;
  Picture pictureAtIndex(uint64_t index) override;
};

class REDMediaURLReader
    : public AVMFrameVolumeMediaURLReader<AVMSeperatedAudioVideoMediaURLReader, REDMediaReaderOutput> {
 public:
  REDMediaURLReader() = default;

  // nullptr unless the file is a loadable R3D clip. Unless "omitAudioKey" is
  // YES, a clip with sound has it extracted into "tempDirectory".
  static std::shared_ptr<REDMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::Dictionary* options);

  // The scale factor of a "scaleFactor" option value.
  static int64_t scaleFactorForOption(double factor);
  // The scale factor that decodes a clip of the full size no smaller than
  // the desired size.
  static int64_t scaleFactorForOutputDimensions(platform::Size desired, platform::Size full);

  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  const std::type_info* readerOutputClassForMediaType(const std::string& mediaType) override;
  bool canAutoScaleVideo() const override { return true; }
  uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) override;
  void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) override;
  bool buildMediaReaderMechanisms() override { return false; }
  void destroyMediaReaderMechanisms() override {}

 protected:
  // At the reduced size of the options' scale factor, else the smallest
  // that covers the output essence.
  std::shared_ptr<AVMMediaEssence> videoEssence(const platform::Dictionary* options) override;
  // Decodes at the input essence's scale factor and depth and converts to
  // the output essence's pixel format; nullptr without a video input essence.
  std::shared_ptr<REDMediaReaderOutput> unattachedVideoOutput(const platform::Dictionary* options) override;
  // The output is timed at the clip's rate.
  void videoOutputAdded(REDMediaReaderOutput& output) override;
};
