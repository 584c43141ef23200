// The overlay set of a conversion: watermark, text, burnt-in timecode and the
// timecode track. It is fitted once to the first frame that receives
// overlays (frame size, pixel format, scale to the final output) and then
// blends its overlays into every frame and keeps its timecodes running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/atomic_property.h"
#include "conversion/AVCVideoOverlay.h"
#include "media/time_imaging/image/AVMImage.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/media/pixel_buffer.h"

class AVCVideoOverlayOptions : public platform::Archivable {
 public:
  AVCVideoOverlayOptions();

  // A set holding copies of the overlays (each may be nullptr), not fitted.
  static std::shared_ptr<AVCVideoOverlayOptions> videoOverlayOptionsWithImageFileOverlay(
      const std::shared_ptr<AVCVideoImageFileOverlay>& watermark,
      const std::shared_ptr<AVCVideoTextualImageOverlay>& text,
      const std::shared_ptr<AVCVideoTimecodeImageOverlay>& timecode,
      const std::shared_ptr<AVCTimecodeTrackOverlay>& timecodeTrack);

  // Copies of the four overlays and the same fitted flag (copies carry no
  // rendered images).
  std::shared_ptr<AVCVideoOverlayOptions> copy() const;
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"AVCVideoOverlayOptions", "NSObject"}; }

  bool timecodeOverlayNeeded() const;
  bool overlaysExist() const;
  AVMBCDTimecode currentBCDTimecode() const;
  AVMBCDTimecode initialBCDTimecode() const;
  void updateInitialBCDTimecode(AVMBCDTimecode timecode);
  void updateTimecodeOverlaysWithNaturalOutputFPS(AVMFramesPerSeconds outputFPS);
  // A burnt-in timecode without a rate of its own (a source whose metadata
  // names none) counts at the rate the pictures are written at; an invalid
  // rate changes nothing.
  void countRatelessBurntInTimecodeAtWrittenRate(AVMFramesPerSeconds writtenFPS);
  // Once the set is fitted: why the burnt-in timecode it holds cannot be
  // drawn (no rate, or no room in the frame); nullopt when it can or when
  // the set holds none. A conversion asked for it is not complete without it.
  std::optional<std::string> burntInTimecodeFailure() const;
  static uint32_t preferredOutputPixelFormatForPixelFormat(uint32_t pixelFormat);
  // (format, has alpha, stop): 32-bit ARGB, '2vuy', 'y416', 'v216'.
  static void enumerateValidPixelFormats(const std::function<void(uint32_t, bool, bool*)>& block);

  // Fits the overlays to frames of the format and size that receive them,
  // with the size of the final output frames.
  void configureOverlayOptionsBasedOnPixelBufferWithFormat(uint32_t pixelFormat,
                                                           const platform::Size& sizeOfFrameReceivingOverlays,
                                                           const platform::Size& sizeOfFrameAfterTranscode);
  void configureOverlayOptionsBasedOnSamplePixelBuffer(const platform::PixelBufferRef& sample,
                                                       const platform::Size& sizeOfFrameReceivingOverlays,
                                                       const platform::Size& sizeOfFrameAfterTranscode);
  void configureOverlayOptionsBasedOnSamplePixelBuffer(const platform::PixelBufferRef& sample,
                                                       const platform::Size& postConversionDimensions);

  // Blends watermark, text and timecode (in that order) and advances the
  // timecodes. Called once per output frame.
  void blendAllOverlaysIntoPixelBuffer(const platform::PixelBufferRef& buffer, uint32_t pixelBufferFormat);
  void blendAllOverlaysIntoImage(const AVMImageRef& image);
  AVMImageRef imageAfterBlendingOverlays(const AVMImageRef& image);

  // Copied on set.
  std::shared_ptr<AVCVideoImageFileOverlay> watermakOverlay() const { return watermark_.get(); }
  void setWatermakOverlay(const std::shared_ptr<AVCVideoImageFileOverlay>& overlay) {
    watermark_.set(overlay ? overlay->copy() : nullptr);
  }
  std::shared_ptr<AVCVideoTextualImageOverlay> textualOverlay() const { return text_.get(); }
  void setTextualOverlay(const std::shared_ptr<AVCVideoTextualImageOverlay>& overlay) {
    text_.set(overlay ? overlay->copy() : nullptr);
  }
  std::shared_ptr<AVCVideoTimecodeImageOverlay> timecodeOverlay() const { return timecode_.get(); }
  void setTimecodeOverlay(const std::shared_ptr<AVCVideoTimecodeImageOverlay>& overlay) {
    timecode_.set(overlay ? overlay->copy() : nullptr);
  }
  std::shared_ptr<AVCTimecodeTrackOverlay> avTimecodeTrackOverlay() const { return track_.get(); }
  void setAvTimecodeTrackOverlay(const std::shared_ptr<AVCTimecodeTrackOverlay>& overlay) {
    track_.set(overlay ? overlay->copy() : nullptr);
  }
  bool configuredBasedOnSampleInput = false;

 private:
  void fitWatermark(uint32_t pixelFormat, const platform::Rect& box, double ratio);
  void fitText(uint32_t pixelFormat, const platform::Rect& box);
  void fitTimecode(uint32_t pixelFormat, const platform::Rect& box, double ratio);

  platform::AtomicProperty<std::shared_ptr<AVCVideoImageFileOverlay>> watermark_;
  platform::AtomicProperty<std::shared_ptr<AVCVideoTextualImageOverlay>> text_;
  platform::AtomicProperty<std::shared_ptr<AVCVideoTimecodeImageOverlay>> timecode_;
  platform::AtomicProperty<std::shared_ptr<AVCTimecodeTrackOverlay>> track_;
};
