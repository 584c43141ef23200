// AVCExternalMediaFileOutput: one FFmpeg output file of the external media
// converter — its container, the video and audio codecs chosen for it, the
// byte stream opened for writing and the muxer context over it.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/media/ffmpeg_support.h"

class AVCExternalMediaFileOutput {
 public:
  AVCExternalMediaFileOutput() = default;
  ~AVCExternalMediaFileOutput() { closeOutputContext(); }
  AVCExternalMediaFileOutput(const AVCExternalMediaFileOutput&) = delete;
  AVCExternalMediaFileOutput& operator=(const AVCExternalMediaFileOutput&) = delete;

  // The output with the file created (or truncated) and a muxer of the given
  // container over it; nullptr when the file does not open. The codecs are
  // the container's defaults.
  static std::shared_ptr<AVCExternalMediaFileOutput> externalMediaFileOutputForFile(const std::string& path,
                                                                                    const AVOutputFormat* format);
  // The same with the codecs given (AV_CODEC_ID_NONE keeps the default).
  static std::shared_ptr<AVCExternalMediaFileOutput> externalMediaFileOutputForFile(const std::string& path,
                                                                                    const AVOutputFormat* format,
                                                                                    AVCodecID videoCodec,
                                                                                    AVCodecID audioCodec);
  // The container FFmpeg guesses from the path alone; nullptr when none.
  static std::shared_ptr<AVCExternalMediaFileOutput> externalMediaFileOutputForFile(const std::string& path);
  // A free "name.ext" (else "name-2.ext", "name-3.ext", ...) in the folder,
  // the container chosen by the video codec, else by the audio codec.
  static std::shared_ptr<AVCExternalMediaFileOutput> externalMediaFileOutputForVideoFormat(
      AVCodecID videoCodec, AVCodecID audioCodec, const std::string& outputDirectory,
      const std::string& preferredFileName, const std::string& preferredExtension);

  // The first free path of "folder/name.ext", "folder/name-2.ext", ...,
  // reserved by creating the file exclusively; empty when the name is unsafe
  // or no name could be reserved.
  static std::string reserveOutputPath(const std::string& folder, const std::string& name,
                                       const std::string& extension);

  void closeOutputContext();

  const std::string& outputFile() const noexcept { return outputFile_; }
  AVIOContext* outputIOContext() const noexcept { return formatContext_ ? formatContext_->pb : nullptr; }
  AVFormatContext* formatContext() const noexcept { return formatContext_.get(); }
  const AVOutputFormat* outputFormat() const noexcept { return format_; }
  AVCodecID videoCodec() const noexcept { return videoCodec_; }
  AVCodecID audioCodec() const noexcept { return audioCodec_; }

 private:
  std::string outputFile_;
  // The muxer context; it owns the byte stream it writes into.
  platform::ffmpeg::OutputContextPtr formatContext_;
  const AVOutputFormat* format_ = nullptr;
  AVCodecID videoCodec_ = AV_CODEC_ID_NONE;
  AVCodecID audioCodec_ = AV_CODEC_ID_NONE;
};
