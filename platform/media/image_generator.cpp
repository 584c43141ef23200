/*
 * Finds the picture a movie shows at a given time by decoding its first decodable video track. The
 * factory picks that track once; after that each copyImageAtTime call builds its own reader, so
 * calls share only the asset, the track and the two settings. A request is first turned into a
 * start time, then samples are read from there, and the chosen picture goes through Scaled before
 * it is returned.
 */
#include "platform/media/image_generator.h"

#include <cmath>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/media/asset_reader.h"
#include "platform/media/ffmpeg_support.h"

namespace platform {

using namespace media_detail;

// The first decodable video track in the asset's order wins. copyImageAtTime uses track_ without a
// null check, so generators have to come from here, not from the default constructor.
std::shared_ptr<AssetImageGenerator> AssetImageGenerator::assetImageGeneratorWithAsset(AssetRef asset) {
  if (!asset) return nullptr;
  for (const auto& track : asset->tracksWithMediaType(kAVMediaTypeVideo))
    if (track->isDecodable()) {
      auto generator = std::make_shared<AssetImageGenerator>();
      // Moving the asset out is possible only because this pass of the loop returns; a further
      // pass would find it empty.
      generator->asset_ = std::move(asset);
      generator->track_ = track;
      return generator;
    }
  return nullptr;
}

namespace {

// Shrinks a picture to fit the limit, never enlarges it. When it cannot scale, it returns the
// source at full size, so callers may get a picture above the limit.
PixelBufferRef Scaled(const PixelBufferRef& source, Size limit) {
  const double width = static_cast<double>(source->width()), height = static_cast<double>(source->height());
  if (limit.width <= 0 || limit.height <= 0 || (width <= limit.width && height <= limit.height)) return source;
  // The smaller ratio makes both sides fit: 320x180 in 160x160 gives min(0.5, 0.89) = 0.5, so
  // 160x90.
  const double scale = std::min(limit.width / width, limit.height / height);
  // A very flat picture could round to nothing: 4000x10 in 100x100 has scale 0.025 and height
  // 0.25, which is raised to 1.
  const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
  const AVPixelFormat format = AVPixelFormatForPixelFormatType(source->pixelFormatType());
  auto target = PixelBuffer::create(static_cast<size_t>(w), static_cast<size_t>(h), source->pixelFormatType());
  if (format == AV_PIX_FMT_NONE || !target || source->isPlanar()) return source;
  const SwsContextPtr sws(sws_getContext(static_cast<int>(source->width()), static_cast<int>(source->height()), format,
                                         w, h, format, SWS_LANCZOS, nullptr, nullptr, nullptr));
  if (!sws) return source;
  source->lockBaseAddress(kPixelBufferLockReadOnly);
  target->lockBaseAddress(0);
  const uint8_t* in[1] = {static_cast<const uint8_t*>(source->baseAddress())};
  const int inStride[1] = {static_cast<int>(source->bytesPerRow())};
  uint8_t* out[1] = {static_cast<uint8_t*>(target->baseAddress())};
  const int outStride[1] = {static_cast<int>(target->bytesPerRow())};
  sws_scale(sws.get(), in, inStride, 0, static_cast<int>(source->height()), out, outStride);
  target->unlockBaseAddress(0);
  source->unlockBaseAddress(kPixelBufferLockReadOnly);
  // The new buffer gets the source's attachments, so whatever describes the picture stays with it
  // after scaling.
  for (const auto& [key, value] : source->attachments()) target->setAttachment(key, value);
  return target;
}

}  // namespace

PixelBufferRef AssetImageGenerator::copyImageAtTime(MediaTime requestedTime, MediaTime* actualTime,
                                                    std::shared_ptr<Error>* error) {
  auto fail = [&](std::shared_ptr<Error> reason) {
    if (!reason) {
      Dictionary info;
      info.set("NSLocalizedDescription", std::string("no picture at the requested time"));
      reason = Error::errorWithDomain(kAVFoundationErrorDomain, kAVErrorDecodeFailed, std::move(info));
    }
    // A null reason has become a general decoding error by now, so a failed call reports something
    // even if the reader gave no error.
    SetError(error, std::move(reason));
    return PixelBufferRef();
  };
  if (!MediaTimeIsNumeric(requestedTime)) return fail(nullptr);
  // Past the end: the last picture, found by reading the final second.
  MediaTime start = requestedTime;
  const MediaTime end = MediaTimeRangeGetEnd(track_->timeRange());
  // A request exactly at the end counts as past it, since the range excludes its end.
  const bool pastEnd = MediaTimeIsNumeric(end) && MediaTimeCompare(requestedTime, end) >= 0;
  if (pastEnd) start = MediaTimeMaximum(kMediaTimeZero, MediaTimeSubtract(end, MediaTimeMake(1, 1)));
  // A time before the start of the movie is answered with its beginning.
  if (start.value < 0) start = kMediaTimeZero;
  auto reader = AssetReader::assetReaderWithAsset(asset_);
  auto output = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
      track_, Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(pixelFormat_)}});
  output->setDecodesFewPictures(true);
  reader->addOutput(output);
  reader->setTimeRange(MediaTimeRangeMake(start, kMediaTimePositiveInfinity));
  if (!reader->startReading()) return fail(reader->error());
  SampleBufferRef picture;
  // Inside the movie the first sample is the answer. Past the end the loop runs until the samples
  // stop, and the last one stays in picture.
  while (auto sample = output->copyNextSampleBuffer()) {
    picture = sample;
    if (!pastEnd) break;
  }
  // The loop also ends when reading fails, so a picture kept from before the failure is not passed
  // off as the last one.
  if (!picture || reader->status() == AssetReaderStatus::Failed) return fail(reader->error());
  if (actualTime) *actualTime = picture->presentationTimeStamp();
  return Scaled(picture->imageBuffer(), maximumSize_);
}

}  // namespace platform
