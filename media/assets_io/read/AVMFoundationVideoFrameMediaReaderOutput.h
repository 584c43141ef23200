// The video output of the image-sequence reader. Each pull decodes the next
// image file of the reader's frame volume into a pixel buffer, stamps it as
// the next frame at the volume's presentation rate and hands it on through
// the output's transformer when another format or size was asked for. The
// range of interest limits which files are decoded, its end file included;
// a frame-rate converter drops files or repeats frames.
#pragma once

#include <cstdint>
#include <memory>

#include "media/assets_io/read/AVMFrameVolume.h"
#include "media/assets_io/read/AVMFrameVolumeMediaReaderOutput.h"
#include "platform/foundation/atomic_property.h"

class AVMFoundationVideoFrameMediaReaderOutput : public AVMFrameVolumeMediaReaderOutput {
 public:
  // A file that cannot be decoded or transformed gives nullptr (then
  // readingError() says so) and the next call carries on with the
  // following file.
  AVMFoundationVideoFrameMediaReaderOutput()
      : AVMFrameVolumeMediaReaderOutput({.readsTheEndFrame = true, .passesOverAFrameThatFails = true}) {}

  // The volume whose image files it decodes: its reader's, given as the
  // output is attached, and held weakly, as the reader holds it.
  std::shared_ptr<AVMFrameVolume> frameVolume() const { return frameVolume_.get().lock(); }
  void setFrameVolume(const std::shared_ptr<AVMFrameVolume>& volume) { frameVolume_.set(volume); }

 protected:
  uint64_t frameCount() override;
  Picture pictureAtIndex(uint64_t index) override;
  // The volume's presentation rate.
  AVMFramesPerSeconds frameRate() override;
  // The slot in the seconds the frames are stamped with, so that 29.97 fps
  // ranges select the frames that are shown at those times.
  uint64_t frameIndexAtTime(const platform::MediaTime& time, const AVMFramesPerSeconds& fps) override;
  // Through the transformer set up on the first frame, when one is needed.
  std::shared_ptr<AVMMediaBuffer> deliveredBuffer(const std::shared_ptr<AVMFoundationMediaBuffer>& buffer) override;

 private:
  platform::AtomicProperty<std::weak_ptr<AVMFrameVolume>> frameVolume_;
};
