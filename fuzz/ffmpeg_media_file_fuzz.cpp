// Feeds arbitrary bytes to the FFmpeg reading road as a media file: the
// reader (opening, outputs, pull reading to the end) and the asset pipeline
// (full and quick descriptions, one track reader per track) must end with a
// result or a clean failure, never a crash, a hang or an allocation the file
// does not pay for.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ffmpeg_access/FFMAssetFileIOPipeline.h"
#include "ffmpeg_access/FFMMediaURLReader.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/media/format_description.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static const std::string path = [] {
    char name[] = "/tmp/ffmpeg_media_file_fuzz.XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return 0;
  const bool written = write(fd, bytes, length) == ssize_t(length);
  close(fd);
  if (!written) return 0;
  const platform::URL url = platform::URL::fileURLWithPath(path);

  {
    const platform::Dictionary pull{{kAVMBufferSupplyParadigmKey, 1}};
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &pull);
    for (const char* type : {platform::kAVMediaTypeVideo, platform::kAVMediaTypeAudio})
      for (const auto& output : reader->unattachedReaderOutputForMediaType(type, nullptr)) reader->addOutput(output);
    if (reader->beginReading())
      for (const auto& output : reader->outputs())
        for (int frames = 0; frames < 64 && output->nextMediaBuffer(); ++frames) {
        }
  }

  for (bool picture : {false, true}) {
    auto asset = picture ? FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(url)
                         : FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
    if (!asset) continue;
    for (const auto& track : asset->tracks()) {
      auto reader =
          track->mediaType() == kAVMMediaTypeVideo
              ? std::shared_ptr<FFMAssetTrackReader>(std::make_shared<FFMVideoAssetTrackReader>(track, nullptr))
              : std::make_shared<FFMAudioAssetTrackReader>(track, nullptr);
      reader->configureReaderWithVolumeAtURL(url, {}, nullptr);
      for (int reads = 0; reads < 16; ++reads) {
        auto frames = reader->nextDecodedAndTransformedFrames();
        if (!frames || frames->empty()) break;
      }
    }
  }
  return 0;
}
