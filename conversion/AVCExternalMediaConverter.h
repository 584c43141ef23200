// AVCExternalMediaConverter: converts a media file with FFmpeg alone —
// demuxes the input, has one conversion group per selected stream decode,
// convert, encode and mux it — into one output file for all groups or one
// output per audio stream. Its used road is the extraction of every audio
// stream as an uncompressed WAV file.
//
// Everything runs on the caller's thread; the "asynchronusly" operations
// have finished and called their completion when they return.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "conversion/AVCExternalMediaConversionGroup.h"
#include "conversion/AVCExternalMediaFileOutput.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

// FFmpeg's media types, as the converter's option lists carry them.
inline constexpr int64_t kAVCExternalMediaTypeVideo = 0;
inline constexpr int64_t kAVCExternalMediaTypeAudio = 1;

class AVCExternalMediaConverter {
 public:
  // From input stream index to the output receiving that stream.
  using OutputRegistry = std::map<int, std::shared_ptr<AVCExternalMediaFileOutput>>;
  using ExtractionCompletion =
      std::function<void(const std::vector<std::string>& paths, const std::shared_ptr<platform::Error>& error)>;

  AVCExternalMediaConverter() = default;
  ~AVCExternalMediaConverter();
  AVCExternalMediaConverter(const AVCExternalMediaConverter&) = delete;
  AVCExternalMediaConverter& operator=(const AVCExternalMediaConverter&) = delete;

  // The converter with the file opened (file protocol only) and probed;
  // nullptr when FFmpeg cannot open it.
  static std::shared_ptr<AVCExternalMediaConverter> externalMediaConverterForMediaFile(const std::string& path);

  // Opens a decoder and makes a group for every stream of the given FFmpeg
  // media types; false at the first stream whose decoder is missing or does
  // not open (groups made before stay).
  bool createDecodersForStreamsOfMediaTypes(const std::vector<int64_t>& mediaTypes);
  // Video groups, then audio groups.
  std::vector<std::shared_ptr<AVCExternalMediaConversionGroup>> allConversionGroups() const;

  // The output of the options "videoCodec", "audioCodec" (FFmpeg codec ids of
  // the linked FFmpeg), "outputDirectory", "preferredName",
  // "preferredExtension", with every group's output stream made; nullptr on
  // any failure.
  std::shared_ptr<AVCExternalMediaFileOutput> mediaOutputMechanismsForConversionWithOptions(
      const platform::Dictionary& options);
  bool convertWithMediaOutput(const std::shared_ptr<AVCExternalMediaFileOutput>& output);
  // One output per stream; always false (no caller reads it).
  bool convertWithMediaOutputRegistry(const OutputRegistry& registry);
  bool asynchronuslyConvertToOutputFile(const std::string& path, std::shared_ptr<platform::DispatchQueue> queue);

  // Writes every audio stream of the file as "AudioFile-<stream index>-<time>.wav"
  // in the folder, the PCM codec chosen once from the first audio stream, and
  // calls the completion (when given) with the written paths in stream order.
  static void asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
      const std::string& sourcePath, const std::string& outputDirectory, const platform::Dictionary* pcmOptions,
      std::shared_ptr<platform::DispatchQueue> queue, const ExtractionCompletion& completion);
  // Converts into the container of the codecs in the options; the completion
  // is not called.
  static void asynchronuslyConvertMediaFile(const std::string& path, const platform::Dictionary& options,
                                            std::shared_ptr<platform::DispatchQueue> queue,
                                            const ExtractionCompletion& completion);
  static void asynchronuslyExtractAudioChannelsFromMediaFile(const std::string& path, const std::string& directory,
                                                             std::shared_ptr<platform::DispatchQueue> queue,
                                                             const ExtractionCompletion& completion);
  static void asynchronuslyExtractAudioChannelsFromMediaFile(const std::string& path, const std::string& directory,
                                                             int64_t outputFormat,
                                                             const platform::Dictionary* formatOptions,
                                                             std::shared_ptr<platform::DispatchQueue> queue,
                                                             const ExtractionCompletion& completion);

  // The PCM codec of the WAV files for b bits per sample.
  static AVCodecID pcmCodecForBitsPerSample(int bitsPerSample) noexcept;

  std::string inputFile() const;
  void setInputFile(const std::string& path);
  const std::vector<std::shared_ptr<AVCExternalAudioMediaConversionGroup>>& audioConversionGroups() const noexcept {
    return audioGroups_;
  }
  const std::vector<std::shared_ptr<AVCExternalVideoMediaConversionGroup>>& videoConversionGroups() const noexcept {
    return videoGroups_;
  }
  AVFormatContext* inputContext() const noexcept { return inputContext_.get(); }
  std::shared_ptr<AVCExternalMediaFileOutput> output() const { return output_; }
  void setOutput(std::shared_ptr<AVCExternalMediaFileOutput> output) { output_ = std::move(output); }

 private:
  // The group of each input stream index (nullptr for streams without one).
  std::vector<AVCExternalMediaConversionGroup*> streamTable() const;

  mutable std::mutex mutex_;
  std::string inputFile_;
  std::vector<std::shared_ptr<AVCExternalAudioMediaConversionGroup>> audioGroups_;
  std::vector<std::shared_ptr<AVCExternalVideoMediaConversionGroup>> videoGroups_;
  platform::ffmpeg::FormatContextPtr inputContext_;
  std::shared_ptr<AVCExternalMediaFileOutput> output_;
};
