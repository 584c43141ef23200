// Feeds arbitrary bytes to the decoders of the conversion options and the
// overlay set, as the transcode service receives them inside presets and
// task records. Every input must be refused or decoded without a crash, a
// hang or unbounded memory, and whatever decodes must survive being copied,
// asked its derived questions, counted through a few frames and archived
// again. Nothing here reads files an archive names.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "conversion/AVCFrameRateConverter.h"
#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

namespace {

void ExerciseOverlays(const std::shared_ptr<AVCVideoOverlayOptions>& overlays) {
  if (!overlays) return;
  auto copy = overlays->copy();
  (void)copy->initialBCDTimecode();
  copy->updateTimecodeOverlaysWithNaturalOutputFPS({50000, 1000, 1000});
  for (int frame = 0; frame < 3; ++frame) copy->blendAllOverlaysIntoPixelBuffer(nullptr, 32);
  (void)copy->currentBCDTimecode();
}

void ExerciseVideo(const std::shared_ptr<AVCVideoConversionOptions>& video) {
  if (!video) return;
  auto copy = video->copy();
  (void)copy->frameRetentionRatio();
  (void)copy->normalizedOutputFramesPerSeconds();
  (void)copy->wrappedVideoConversionOptions();
  (void)copy->convertedFrameDuration();
  (void)copy->hasActualImagesToOverlay();
  auto converter = AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(copy);
  if (auto reducer = std::dynamic_pointer_cast<AVCFrameRateReducer>(converter)) {
    for (int frame = 0; frame < 8; ++frame) {
      reducer->frameWillBeReturned();
      reducer->updateTheFramesAccountedForWithFramesToBypassCompletionBlock(nullptr);
    }
  } else if (auto extender = std::dynamic_pointer_cast<AVCFrameRateExtender>(converter)) {
    for (int frame = 0; frame < 8; ++frame) (void)extender->repeatCountForNextDecodedFrame();
  }
  ExerciseOverlays(copy->overlayOptions());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::SetLogSinkForTesting([](const std::string&) {});
    AVCRegisterConversionArchiveClasses();
  });
  const platform::Data data(bytes, bytes + length);
  if (auto media = platform::KeyedUnarchiver::unarchivedObjectOfClass<AVCMediaConversionOptions>(
          "AVCMediaConversionOptions", data)) {
    auto copy = media->copy();
    (void)copy->conversionTimeRange();
    ExerciseVideo(copy->videoConversionOptions());
    if (auto audio = copy->audioConversionOptions()) (void)audio->assetWriterFormatOptions();
    (void)platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(copy));
  }
  ExerciseVideo(
      platform::KeyedUnarchiver::unarchivedObjectOfClass<AVCVideoConversionOptions>("AVCVideoConversionOptions", data));
  ExerciseOverlays(
      platform::KeyedUnarchiver::unarchivedObjectOfClass<AVCVideoOverlayOptions>("AVCVideoOverlayOptions", data));
  return 0;
}
