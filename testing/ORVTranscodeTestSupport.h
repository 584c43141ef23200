// Conversion options the transcode service's tests hand to the real engine:
// H.264 in 2vuy pictures, into the given file type.
#pragma once

#include <memory>
#include <string>

#include "conversion/AVCMediaConversionOptions.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"

inline std::shared_ptr<AVCMediaConversionOptions> ORVTestH264ConversionOptions(
    const char* fileType = platform::kAVFileTypeQuickTimeMovie) {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(platform::kAVVideoCodecH264);
  video->videoCodecCode = platform::FourCharCode("avc1");
  video->convertedPixelFormat = platform::FourCharCode("2vuy");
  video->decodedPixelFormat = platform::FourCharCode("2vuy");
  auto options = std::make_shared<AVCMediaConversionOptions>();
  options->setConvertedFileType(std::string(fileType));
  options->setVideoConversionOptions(video);
  return options;
}
