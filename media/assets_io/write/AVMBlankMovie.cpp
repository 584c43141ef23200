#include "media/assets_io/write/AVMBlankMovie.h"

#include <algorithm>
#include <atomic>

#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/time_imaging/image/AVMImage.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/media/asset_writer.h"

namespace {

// The platform normally finishes a one-frame movie in well under a second.
constexpr double kBlankMovieTimeLimit = 120.0;

}  // namespace

bool writeBlankQuickTimeVideoFileToURL(const platform::URL& url, const platform::MediaTimeRange& timeRange,
                                       const std::string& videoCodec, const platform::Size& dimensions) {
  if (!platform::MediaTimeIsNumeric(timeRange.duration) || timeRange.duration.value <= 0) {
    platform::Log("Blank movie refused: no duration");
    return false;
  }
  auto black = AVMImage::blackImageWithDimensions(dimensions, platform::FourCharCode("2vuy"));
  if (!black || !black->pixelBuffer()) return false;

  auto writer = platform::AssetWriter::assetWriterWithURL(url, platform::kAVFileTypeQuickTimeMovie);
  if (!writer) return false;
  platform::Dictionary settings{{platform::kAVVideoCodecKey, videoCodec},
                                {platform::kAVVideoWidthKey, dimensions.width},
                                {platform::kAVVideoHeightKey, dimensions.height}};
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeVideo, settings);
  if (!input || !writer->canAddInput(input)) return false;
  writer->addInput(input);
  if (!writer->startWriting()) return false;
  auto queue = platform::DispatchQueue::serial("video queue");
  writer->startSessionAtSourceTime(platform::kMediaTimeZero);

  // Answered by the writer's completion: whether the file was completed.
  auto finished = platform::CallbackAnswer<bool>::create();
  auto written = std::make_shared<std::atomic<bool>>(false);
  // Time zero at a movie-like timescale: a track counted in whole seconds
  // gives the encoder no usable time base.
  const platform::MediaTimeScale timescale = std::max<platform::MediaTimeScale>(timeRange.duration.timescale, 600);
  const platform::MediaTime zero = platform::MediaTimeMake(0, timescale);
  const platform::SampleTimingInfo timing{platform::MediaTimeConvertScale(timeRange.duration, timescale), zero, zero};
  auto picture = black->pixelBuffer();
  // The input keeps its block, and the writer its input: the block holds
  // them weakly so that nothing outlives this call.
  std::weak_ptr<platform::AssetWriterInput> weakInput = input;
  std::weak_ptr<platform::AssetWriter> weakWriter = writer;
  input->requestMediaDataWhenReadyOnQueue(queue, [=, completed = finished->reply()] {
    auto input = weakInput.lock();
    auto writer = weakWriter.lock();
    if (!input || !writer) return;
    // The block may be called again before the platform sees the input
    // finished; the one frame is written once.
    while (input->isReadyForMoreMediaData() && !written->exchange(true)) {
      if (auto sample = AVMMediaFormat::sampleBufferFromPixelBuffer(picture, timing)) {
        if (!input->appendSampleBuffer(sample)) platform::Log("Blank movie: the black frame was refused");
      }
      input->markAsFinished();
      writer->finishWritingWithCompletionHandler([=] {
        auto finishedWriter = weakWriter.lock();
        completed(finishedWriter && finishedWriter->status() == platform::AssetWriterStatus::Completed);
      });
    }
  });
  const auto completed = finished->wait(kBlankMovieTimeLimit);
  if (!completed) {
    platform::Log("Blank movie was not finished in time");
    writer->cancelWriting();
    return false;
  }
  return std::get<0>(*completed);
}
