/*
 * Serves the image files of a frame volume as pixel buffers, one index at a time. The volume is
 * held weakly, so each method that needs it takes a strong reference first and answers with no
 * frames, the rate for code 0 or a failed picture once it is gone. A time becomes an index, the
 * index a file and the file a decoded copy. The stamped buffer made from that copy then passes
 * through the transformer, if the first frame called for one.
 */
#include "media/assets_io/read/AVMFoundationVideoFrameMediaReaderOutput.h"

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/file_checks.h"

uint64_t AVMFoundationVideoFrameMediaReaderOutput::frameCount() {
  const auto volume = frameVolume();
  return volume ? volume->frameCount() : 0;
}

AVMFramesPerSeconds AVMFoundationVideoFrameMediaReaderOutput::frameRate() {
  const auto volume = frameVolume();
  return AVMFrameRate::fpsForVideoFrameRate(volume ? volume->presentationFrameRate() : 0);
}

uint64_t AVMFoundationVideoFrameMediaReaderOutput::frameIndexAtTime(const platform::MediaTime& time,
                                                                    const AVMFramesPerSeconds& fps) {
  // fps.frames is the number of ticks in a second and fps.nominalSeconds the ticks one frame
  // lasts. At 25 fps (25000 and 1000), 2 s scales to 50000 ticks and gives index 50.
  const auto timescale = static_cast<int32_t>(fps.frames);
  if (timescale <= 0 || fps.nominalSeconds == 0) return 0;
  const platform::MediaTime scaled =
      platform::MediaTimeConvertScale(time, timescale, platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
  // Tested before the cast to unsigned, where a negative time would turn into a huge index.
  if (!platform::MediaTimeIsNumeric(scaled) || scaled.value <= 0) return 0;
  return static_cast<uint64_t>(scaled.value) / fps.nominalSeconds;
}

AVMFrameVolumeMediaReaderOutput::Picture AVMFoundationVideoFrameMediaReaderOutput::pictureAtIndex(uint64_t index) {
  const auto volume = frameVolume();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  if (index >= frames.size()) return {.failure = "Frame file " + std::to_string(index) + " is gone"};
  const platform::URL& file = frames[index];
  // A pipe or a device in a frame's place would keep the reader waiting:
  // the file is opened without waiting and checked as opened.
  std::shared_ptr<AVMImage> image;
  if (const auto bytes = platform::ReadRegularFile(file.path())) image = AVMImage::imageFromData(*bytes);
  platform::PixelBufferRef copy;
  if (!image || !image->pixelBuffer() || !AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), &copy) || !copy)
    return {.failure = "Frame file could not be decoded: " + file.lastPathComponent()};
  return {.pixels = copy};
}

std::shared_ptr<AVMMediaBuffer> AVMFoundationVideoFrameMediaReaderOutput::deliveredBuffer(
    const std::shared_ptr<AVMFoundationMediaBuffer>& buffer) {
  const auto sample = buffer->sampleBuffer();
  // Must come before transformer() is read, since the first frame's image settles whether there is
  // one.
  configureTransformerOnce(buffer, sample ? sample->imageBuffer() : nullptr, true);
  const auto transformer = this->transformer();
  if (!transformer) return buffer;
  std::shared_ptr<AVMMediaBuffer> result;
  if (auto* video = dynamic_cast<AVMVideoTransformationProtocol*>(transformer.get())) {
    result = video->transformedMediaBufferFromSourceBuffer(buffer);
  } else {
    result = transformer->transformedBuffer(buffer);
  }
  if (!result) setReadingError("Frame could not be transformed");
  return result;
}
