// Image volumes on the media-foundation asset road: the asset of a volume is
// a composition with one video track, one tick per frame; its track
// pipeline's video reader decodes the frame files on one serial queue per
// processor (frame i on queue i mod n) and hands each frame to its delegate.
// Frame i carries the range (i, 1) in the time base of 1000 seconds per
// 600,000 ticks.
//
// Every delivered picture has the size the reader declares
// (decodedDimensions: the first frame reduced by the scale factor); a frame
// file of another size is refused rather than passed on at a size the
// writer was not set up for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conversion/playback/AVPImageVolume.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "media/assets_io/read/AVMAssetTrackReader.h"
#include "media/assets_io/read/AVMFrameVolumeIOPipeline.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/url.h"
#include "platform/graphics/image.h"

class AVMImage;
class AVMVideoMediaFrame;

// The reader option that carries the volume.
inline constexpr const char* kAVPImageVolumeObjectKey = "imageVolumeKey";
// The rate a volume without one plays at: 29.97 progressive, non-drop.
inline constexpr uint64_t kAVPImageVolumeDefaultFrameRate = 0x4501E;

// The reader of tracks that are not video: it reads nothing.
class AVPImageVolumeTrackReader : public AVMAssetTrackReader {
 public:
  using AVMAssetTrackReader::AVMAssetTrackReader;
};

class AVPImageVolumeVideoTrackReader : public AVMFrameVolumeVideoTrackReader<AVPImageVolumeTrackReader> {
 public:
  using AVMFrameVolumeVideoTrackReader::AVMFrameVolumeVideoTrackReader;

  // Takes the volume of the options, its first frame's size, the decode
  // queues, the colour transformer and the scale factor; without a volume
  // nothing is configured. The completion runs in every case, before return.
  void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                      AVMPlainBlock completionHandler) override;
  // Frame file `index` decoded at the reader's size; nullptr when it cannot
  // be decoded or has another size.
  std::shared_ptr<AVMVideoMediaFrame> videoFrameFromFrameURL(const platform::URL& url, uint64_t index);
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
      uint64_t count) override {
    return framesAfterPassingOver(count);
  }
  void advanceReadHeadByNumberOfFrames(int64_t, AVMBoolBlock) override {}

  // The reduction factor of a scale option: 2 for [0.5, 1), 4 for
  // [0.25, 0.5), 8 below 0.25, and 4 for 1 and above.
  static uint64_t scaleFactorForScale(float scale) noexcept;
  // The number of the decode queue that decodes frame `index`.
  uint64_t decodeQueueIndexForFrame(uint64_t index) const;
  static AVMTimeRange timeRangeForFrameAtIndex(uint64_t index) { return AVMFrameVolumeFrameRange(index); }
  // The picture size of a decoded frame's image.
  static platform::Size pictureSize(const AVMImage& image);

  std::shared_ptr<AVPImageVolume> imageVolume() const { return imageVolume_.get(); }
  std::shared_ptr<platform::Archivable> colorTransformer() const { return colorTransformer_.get(); }
  uint64_t scaleFactor() const { return scaleFactor_.get(); }
  uint64_t scaledWidth() const { return scaledWidth_.get(); }
  platform::Size dimensions() const { return dimensions_.get(); }
  // The size every delivered picture has; 0 x 0 until configured.
  platform::Size decodedDimensions() const { return decodedDimensions_.get(); }
  std::vector<std::shared_ptr<platform::DispatchQueue>> decodeQueues() const { return decodeQueues_.get(); }

 protected:
  uint64_t frameCount() const override;
  // The frame, or an empty list when it cannot be decoded.
  std::optional<AVMMediaFrameList> framesAtIndex(uint64_t index) override;
  // On decode queue index mod n; a frame file that cannot be decoded is
  // skipped.
  void scheduleFrameAtIndex(uint64_t index) override;

 private:
  platform::AtomicProperty<std::shared_ptr<AVPImageVolume>> imageVolume_;
  platform::AtomicProperty<std::shared_ptr<platform::Archivable>> colorTransformer_;
  platform::AtomicProperty<uint64_t> scaleFactor_{1};
  platform::AtomicProperty<uint64_t> scaledWidth_;
  platform::AtomicProperty<platform::Size> dimensions_;
  platform::AtomicProperty<platform::Size> decodedDimensions_;
  platform::AtomicProperty<uint32_t> pixelFormat_;
  platform::AtomicProperty<std::vector<std::shared_ptr<platform::DispatchQueue>>> decodeQueues_;
};

class AVPImageVolumeTrackIOPipeline
    : public AVMFrameVolumeTrackIOPipeline<AVPImageVolumeVideoTrackReader, AVPImageVolumeTrackReader> {};

class AVPImageVolumeIOPipeline : public AVMFrameVolumeIOPipeline<AVPImageVolumeTrackIOPipeline> {
 public:
  // A composition with one video track, one tick per frame; nullptr for a
  // volume without frames. A volume without a rate gets 29.97.
  static std::shared_ptr<AVMMutableComposition> assetForImageVolume(const std::shared_ptr<AVPImageVolume>& volume);
  static std::shared_ptr<AVPImageVolumeIOPipeline> ioPipelineForImageVolume(
      const std::shared_ptr<AVPImageVolume>& volume);

  std::shared_ptr<AVPImageVolume> imageVolume() const { return imageVolume_.get(); }
  void setImageVolume(std::shared_ptr<AVPImageVolume> volume) { imageVolume_.set(std::move(volume)); }

 private:
  platform::AtomicProperty<std::shared_ptr<AVPImageVolume>> imageVolume_;
};

// The first picture of an image file, decoded within the picture decoder's
// pixel and size limits; nullptr with "Image source is NULL." (the file
// cannot be read) or "Image not created from image source." (it holds no
// picture that decodes) on the standard error stream.
platform::ImageRef MyCreateCGImageFromFile(const std::string& path);
// The first picture of a local file, turned upright by the EXIF orientation
// of a JPEG or TIFF file, scaled down (Lanczos, sizes rounded to the
// nearest pixel) to at most maxPixelSize pixels on its longer side; a
// smaller picture is kept at its size. nullptr with "Image source is NULL."
// or "Thumbnail image not created from image source." on failure.
platform::ImageRef MyCreateThumbnailImageFromURL(const platform::URL& url, size_t maxPixelSize);
