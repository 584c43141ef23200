// Audio bridges: FFmpeg-decoded audio written as linear-PCM audio files
// (through the platform media layer's audio files) that the platform media
// layer reads afterwards — one interleaved file per
// audio stream (16-bit big-endian AIFF for sources of up to 16 bits, 32-bit
// float WAV for wider ones) or one mono 32-bit float WAV file per channel.
//
// Every frame of every packet is decoded (send/receive) and the decoders are
// drained at the end. Every sample format a decoder can give is converted;
// ADPCM IMA QuickTime audio alone writes no samples here, its samples come
// from the IMA4 side file of the asset converter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/media/audio_file.h"
#include "platform/media/format_description.h"
#include "platform/media/media_time.h"

inline constexpr uint32_t kAVCAudioFileAIFFType = platform::kAudioFileAIFFType;
inline constexpr uint32_t kAVCAudioFileWAVEType = platform::kAudioFileWAVEType;
inline constexpr uint32_t kAVCLinearPCMFormatID = 0x6C70636D;  // 'lpcm'
inline constexpr uint32_t kAVCFormatFlagIsFloat = 1;
inline constexpr uint32_t kAVCFormatFlagIsBigEndian = 2;
inline constexpr uint32_t kAVCFormatFlagIsSignedInteger = 4;
inline constexpr uint32_t kAVCFormatFlagIsPacked = 8;

class AVCFFAudioToAVAudioFileBridge;

using AVCAudioBridgeConversionBlock =
    std::function<void(const AVFrame* frame, const std::vector<AVCFFAudioToAVAudioFileBridge*>& bridges)>;

class AVCMediaBridge {
 public:
  virtual ~AVCMediaBridge() = default;
};

class AVCFFAudioToAVAudioBridge : public AVCMediaBridge {
 public:
  virtual void closeOutputToNewWrites() {}
  virtual bool convertAndWriteDecodedFrameDataToOutput(const AVFrame*) { return false; }

  AVStream* inputStream() const noexcept { return inputStream_; }
  void setInputStream(AVStream* stream) noexcept { inputStream_ = stream; }
  // The stream's opened decoder (FFmpeg keeps none in the stream); shared by
  // the bridges of one stream.
  const std::shared_ptr<AVCodecContext>& decoderContext() const noexcept { return decoder_; }
  void setDecoderContext(std::shared_ptr<AVCodecContext> decoder) { decoder_ = std::move(decoder); }

 protected:
  AVStream* inputStream_ = nullptr;
  std::shared_ptr<AVCodecContext> decoder_;
};

class AVCFFAudioToAVAudioFileBridge : public AVCFFAudioToAVAudioBridge {
 public:
  AVCFFAudioToAVAudioFileBridge();
  ~AVCFFAudioToAVAudioFileBridge() override;

  bool configureBridgeForAIFFOutputWithInputAudioStream(AVStream* stream);
  bool configureBridgeForWAVOutputWithInputAudioStream(AVStream* stream);
  bool convertAndWriteDecodedFrameDataToOutput(const AVFrame* frame) override;
  // Closes the file, its sizes patched; later writes fail.
  void closeOutputToNewWrites() override;

  // Creates (or truncates) the output file at outputURL in outputASBD.
  bool createOutputFile();
  // Writes bytes at offset bytesWritten and moves it on; "Write Error!!!" on failure.
  bool writeBytes(const void* bytes, size_t count);

  static uint64_t numberOfChannelsInAudioFrame(const AVFrame* frame, const AVCodecContext* decoder);
  static AVCAudioBridgeConversionBlock conversionBlockS16PlanarIMA4_To_UncompressedS16();
  static AVCAudioBridgeConversionBlock conversionBlockS16Planar_To_S16();
  static AVCAudioBridgeConversionBlock conversionBlockS16toS16();
  static AVCAudioBridgeConversionBlock conversionBlock32BitSignedIntTo32BitFloat();
  static AVCAudioBridgeConversionBlock conversionBlock32BitPaddedFloatPlanarTo32BitUnpaddedFloatInterleaved();
  // Any other sample format as interleaved 16-bit (u8, u8p) or 32-bit float.
  static AVCAudioBridgeConversionBlock conversionBlockAnyToInterleaved();

  // A bridge over a stream with its decoder opened, its file
  // "<folder>/<base name>-<stream index>.<aiff|wav>" created; nullptr when
  // the file cannot be made or no conversion exists.
  static std::shared_ptr<AVCFFAudioToAVAudioFileBridge> interleavedLPCMFFAudioStreamToAVFileBridgeForAVStream(
      AVStream* stream, std::shared_ptr<AVCodecContext> decoder, const platform::URL& folder,
      const std::string& baseName);
  // One file per audio stream of the source, in stream order; audio streams
  // are numbered 1, 2, ... for the omission list. Empty when nothing could
  // be written (the error is never filled in).
  static std::vector<platform::URL> extractedAudioURLsFromMultiMediaFileAtURL(
      const platform::URL& source, const std::string& folder, const std::vector<int64_t>& audioTrackNumbersToOmit,
      std::shared_ptr<platform::Error>* extractionError);
  static std::vector<platform::URL> extractedAudioURLsFromMultiMediaFileAtURL(
      const platform::URL& source, const std::string& folder, std::shared_ptr<platform::Error>* extractionError);
  // The same, telling for each file where its first sample lies on the
  // source's time line (the time of the stream's first decoded sound; the
  // invalid time when the stream gave none with a time), so that the
  // extracted sound can be placed against the source's pictures again.
  static std::vector<platform::URL> extractedAudioURLsWithFirstSampleTimesFromMultiMediaFileAtURL(
      const platform::URL& source, const std::string& folder, const std::vector<int64_t>& audioTrackNumbersToOmit,
      std::vector<platform::MediaTime>* firstSampleTimes);

  const platform::URL& outputURL() const noexcept { return outputURL_; }
  void setOutputURL(const platform::URL& url) { outputURL_ = url; }
  uint64_t bytesWritten() const noexcept { return bytesWritten_; }
  const platform::AudioStreamBasicDescription& outputASBD() const noexcept { return asbd_; }
  platform::AudioStreamBasicDescription& mutableOutputASBD() noexcept { return asbd_; }
  uint32_t outputFileType() const noexcept { return fileType_; }
  void setOutputFileType(uint32_t type) noexcept { fileType_ = type; }
  const AVCAudioBridgeConversionBlock& conversionBlock() const noexcept { return block_; }
  void setConversionBlock(AVCAudioBridgeConversionBlock block) { block_ = std::move(block); }
  const std::string& fileExtension() const noexcept { return extension_; }
  void setFileExtension(const std::string& extension) { extension_ = extension; }

 private:
  platform::URL outputURL_;
  uint64_t bytesWritten_ = 0;
  platform::AudioStreamBasicDescription asbd_{};
  uint32_t fileType_ = kAVCAudioFileAIFFType;
  AVCAudioBridgeConversionBlock block_;
  std::string extension_;
  std::unique_ptr<platform::AudioFile> file_;
};

class AVCFFAudioToAVAudioChannelFilesBridge : public AVCFFAudioToAVAudioFileBridge {
 public:
  using ChannelExtractionCompletion = std::function<void(const std::vector<platform::URL>& urls, bool failed)>;

  static AVCAudioBridgeConversionBlock conversionBlockS16PlanarPacketToS16ChannelFiles();
  static AVCAudioBridgeConversionBlock conversionBlockS16PacketToS16ChannelFiles();
  static AVCAudioBridgeConversionBlock conversionBlockS16PacketTo32BitFloatChannelFiles();
  static AVCAudioBridgeConversionBlock
  conversionBlock32BitPaddedFloatPlanarPacketTo32BitUnpaddedFloatInterleavedChannelFiles();
  static AVCAudioBridgeConversionBlock conversionBlock32BitSignedIntPacketTo32BitFloatInterleavedChannelFiles();
  // Every other sample format (u8, u8p, flt, s16p, dbl, dblp, s32p) as float.
  static AVCAudioBridgeConversionBlock conversionBlockAnyPacketTo32BitFloatChannelFiles();

  // Mono float WAV bridges, one per decoder channel, without files.
  static std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> channelBridgeBridgesForAudioStream(
      AVStream* stream, std::shared_ptr<AVCodecContext> decoder, AVFormatContext* formatContext);

  // Runs on the queue (the caller's thread when none) and calls the
  // completion exactly once. The input stays the caller's.
  static void asynchronuslyExtractAudioChannelsFromAVFormatContext(AVFormatContext* formatContext,
                                                                   const std::string& folder,
                                                                   std::shared_ptr<platform::DispatchQueue> queue,
                                                                   ChannelExtractionCompletion completion);
  static void asynchronuslyExtractAudioChannelsFromMultipMediaFileAtURL(const platform::URL& source,
                                                                        const std::string& folder,
                                                                        std::shared_ptr<platform::DispatchQueue> queue,
                                                                        ChannelExtractionCompletion completion);

  // What the diagnostic run over one file left behind.
  struct ChannelFilesDiagnostic {
    std::string folder;                     // the scratch folder; the caller removes it
    bool extracted = false;                 // the extraction completed within the wait
    std::vector<platform::URL> floatFiles;  // the extraction's mono float WAV files
    std::vector<platform::URL> aiffFiles;   // mono 16-bit AIFF files, one per channel
  };
  // Diagnostic: extracts the channels of the source into a new private
  // folder under the temporary directory, waits at most timeoutSeconds for
  // that, then writes one mono 16-bit AIFF file per channel of the same
  // source, "<base name>-<channel>-<stream index>.aiff" with the channels
  // numbered as the extraction numbers them. The folder is kept and
  // reported (empty when it could not be made).
  static ChannelFilesDiagnostic temp(const platform::URL& source, double timeoutSeconds = 60.0);
};
