/*
 * Chooses a container for the wanted codecs, reserves a free file name and opens a muxer on it.
 * The codec-driven factory runs these steps in that order and ends, like the shorter factories, in
 * the one that takes a path, a format and both codecs, where the object is filled. Failure is
 * reported as nullptr or an empty path.
 */
#include "conversion/AVCExternalMediaFileOutput.h"

#include <unistd.h>

#include <cerrno>

#include "ffmpeg_access/FFMBase.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/media/ffmpeg_support.h"
#include "utilities/ORVPathText.h"

std::string AVCExternalMediaFileOutput::reserveOutputPath(const std::string& folder, const std::string& name,
                                                          const std::string& extension) {
  // The extension may be empty, but if given it must pass the same check as the name, since both
  // become part of the path.
  if (folder.empty() || !ORVPathText::IsSafeFileName(name) ||
      (!extension.empty() && !ORVPathText::IsSafeFileName(extension))) {
    platform::Log("Refusing output name \"%s.%s\"", name.c_str(), extension.c_str());
    return {};
  }
  std::string base = folder.back() == '/' ? folder : folder + "/";
  for (int n = 1; n < 10000; ++n) {
    std::string path = base + name + (n == 1 ? "" : "-" + std::to_string(n)) + "." + extension;
    // Creating the file is itself the test for a free name, so two callers cannot be given the
    // same path.
    if (platform::ReserveNewFile(path, 0644)) return path;
    // Only a taken name is worth another try; errors such as a missing folder end the search.
    if (errno != EEXIST) return {};
  }
  return {};
}

std::shared_ptr<AVCExternalMediaFileOutput> AVCExternalMediaFileOutput::externalMediaFileOutputForFile(
    const std::string& path, const AVOutputFormat* format) {
  // A null format is passed on and refused by the overload below.
  return externalMediaFileOutputForFile(path, format, format ? format->video_codec : AV_CODEC_ID_NONE,
                                        format ? format->audio_codec : AV_CODEC_ID_NONE);
}

std::shared_ptr<AVCExternalMediaFileOutput> AVCExternalMediaFileOutput::externalMediaFileOutputForFile(
    const std::string& path, const AVOutputFormat* format, AVCodecID videoCodec, AVCodecID audioCodec) {
  // Only absolute paths are accepted.
  if (!format || path.empty() || path.front() != '/') return nullptr;
  auto output = std::make_shared<AVCExternalMediaFileOutput>();
  // Only the file protocol: a crafted name cannot reach another one.
  output->formatContext_ = platform::ffmpeg::OpenOutputContext(path, format);
  if (!output->formatContext_) return nullptr;
  output->outputFile_ = path;
  output->format_ = format;
  output->videoCodec_ = videoCodec;
  output->audioCodec_ = audioCodec;
  return output;
}

std::shared_ptr<AVCExternalMediaFileOutput> AVCExternalMediaFileOutput::externalMediaFileOutputForFile(
    const std::string& path) {
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (!format) return nullptr;
  return externalMediaFileOutputForFile(path, format);
}

std::shared_ptr<AVCExternalMediaFileOutput> AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(
    AVCodecID videoCodec, AVCodecID audioCodec, const std::string& outputDirectory,
    const std::string& preferredFileName, const std::string& preferredExtension) {
  if (videoCodec == AV_CODEC_ID_NONE && audioCodec == AV_CODEC_ID_NONE) return nullptr;
  std::string extension = preferredExtension;
  std::string probePath = outputDirectory + "/" + preferredFileName + "." + extension;
  const AVOutputFormat* format = nullptr;
  if (videoCodec != AV_CODEC_ID_NONE) {
    const char* codecName = avcodec_get_name(videoCodec);
    // The codec name is tried as a container's short name beside the path. "pcm_s16le" is no such
    // name, so in the audio branch "clip.wav" is settled by its extension.
    format = av_guess_format(codecName, probePath.c_str(), nullptr);
    if (!format) {
      format = av_guess_format(codecName, nullptr, nullptr);
      if (format && format->extensions) {
        auto extensions = FFMBase::validExtensionsForOutputFormat(format);
        // The container was found without the path, so its own first extension replaces the
        // preferred one.
        if (!extensions.empty()) extension = extensions.front();
      }
    }
  } else {
    format = av_guess_format(avcodec_get_name(audioCodec), probePath.c_str(), nullptr);
  }
  if (!format) return nullptr;
  // Reserved only once a container is known, so an earlier refusal leaves no empty file behind.
  std::string path = reserveOutputPath(outputDirectory, preferredFileName, extension);
  if (path.empty()) return nullptr;
  auto output = externalMediaFileOutputForFile(path, format, videoCodec, audioCodec);
  // Removes the reserved empty file when the muxer cannot be opened on it.
  if (!output) ::unlink(path.c_str());
  return output;
}

// Also run by the destructor; a second call does nothing. The path, format and codecs stay
// readable.
void AVCExternalMediaFileOutput::closeOutputContext() { formatContext_.reset(); }
