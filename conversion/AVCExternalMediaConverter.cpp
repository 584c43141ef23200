/*
 * Converts the streams of one input media file by demuxing it in a single loop and handing each
 * packet to the group made for its stream, which decodes, converts, encodes and muxes it. The
 * stages must run in order: open the input, create decoders and groups, create output streams with
 * resamplers and FIFOs, write the header, read packets, drain decoders and encoders, write the
 * trailer. One path muxes all groups into a single shared output, while the other uses a registry
 * that gives each input stream index an output of its own. The static entry points chain these
 * stages together on the calling thread.
 */
#include "conversion/AVCExternalMediaConverter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/media/ffmpeg_support.h"

namespace {}  // namespace

// A group keeps a raw AVStream pointer that belongs to inputContext_. This body runs before the
// members are destroyed, so the groups go before the context whatever order the members are
// declared in.
AVCExternalMediaConverter::~AVCExternalMediaConverter() {
  // Groups hold decoders over the input's streams: release them first.
  audioGroups_.clear();
  videoGroups_.clear();
}

// Answers nullptr when the path is empty, cannot be made absolute or does not open. The file is
// opened by its absolute path, but inputFile_ keeps the caller's spelling.
std::shared_ptr<AVCExternalMediaConverter> AVCExternalMediaConverter::externalMediaConverterForMediaFile(
    const std::string& path) {
  if (path.empty()) return nullptr;
  std::error_code error;
  // Normalizing is purely textual: "/a/b/../c.mov" becomes "/a/c.mov" without looking at links on
  // disk. If absolute() fails it yields an empty path, so testing the error afterwards is early
  // enough.
  std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
  if (error) return nullptr;
  std::string reason;
  auto context = platform::ffmpeg::OpenInputFile(absolute, &reason);
  if (!context) return nullptr;
  auto converter = std::make_shared<AVCExternalMediaConverter>();
  converter->inputFile_ = path;
  converter->inputContext_ = std::move(context);
  return converter;
}

std::string AVCExternalMediaConverter::inputFile() const {
  std::lock_guard lock(mutex_);
  return inputFile_;
}

// Changes only the stored name; the input context that is already open stays as it is.
void AVCExternalMediaConverter::setInputFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  inputFile_ = path;
}

// Stops with false at the first wanted stream whose decoder is missing or does not open, but keeps
// the groups already added, and the audio extraction below carries on with those. Each call
// appends, so a second call for the same type would give a stream a second group. Streams of types
// not asked for are passed over.
bool AVCExternalMediaConverter::createDecodersForStreamsOfMediaTypes(const std::vector<int64_t>& mediaTypes) {
  if (!inputContext_) return false;
  for (unsigned i = 0; i < inputContext_->nb_streams; ++i) {
    AVStream* stream = inputContext_->streams[i];
    int64_t type = stream->codecpar->codec_type;
    if (std::find(mediaTypes.begin(), mediaTypes.end(), type) == mediaTypes.end()) continue;
    if (type == AVMEDIA_TYPE_VIDEO) {
      auto group = AVCExternalMediaConversionGroup::externalMediaConversionGroupWithInputStream<
          AVCExternalVideoMediaConversionGroup>(stream);
      if (!group->openDecoder()) return false;
      videoGroups_.push_back(group);
    } else if (type == AVMEDIA_TYPE_AUDIO) {
      auto group = AVCExternalMediaConversionGroup::externalMediaConversionGroupWithInputStream<
          AVCExternalAudioMediaConversionGroup>(stream);
      if (!group->openDecoder()) return false;
      audioGroups_.push_back(group);
    } else {
      // Another type gets a decoder check but no group.
      const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
      if (!codec) return false;
    }
  }
  return true;
}

// Video groups come before audio groups whatever their order in the input, and output streams are
// created in this order. With audio at input index 0 and video at 1, the video output stream is
// still created first.
std::vector<std::shared_ptr<AVCExternalMediaConversionGroup>> AVCExternalMediaConverter::allConversionGroups() const {
  std::vector<std::shared_ptr<AVCExternalMediaConversionGroup>> groups(videoGroups_.begin(), videoGroups_.end());
  groups.insert(groups.end(), audioGroups_.begin(), audioGroups_.end());
  return groups;
}

// Gives constant-time lookup from a packet's stream index to its group, with nullptr for streams
// that have none: three streams with only audio at index 1 give {null, group, null}. The pointers
// are borrowed, so the table is valid only while the group vectors hold their groups.
std::vector<AVCExternalMediaConversionGroup*> AVCExternalMediaConverter::streamTable() const {
  std::vector<AVCExternalMediaConversionGroup*> table(inputContext_ ? inputContext_->nb_streams : 0, nullptr);
  for (const auto& group : allConversionGroups()) {
    int index = group->inputStream()->index;
    if (index >= 0 && static_cast<size_t>(index) < table.size()) table[index] = group.get();
  }
  return table;
}

// Builds the output and everything a group needs to write to it, or answers nullptr at the first
// failure. Run it after the decoders are created, since it works through the existing groups.
std::shared_ptr<AVCExternalMediaFileOutput> AVCExternalMediaConverter::mediaOutputMechanismsForConversionWithOptions(
    const platform::Dictionary& options) {
  auto output = AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(
      static_cast<AVCodecID>(options.integerForKey("videoCodec")),
      static_cast<AVCodecID>(options.integerForKey("audioCodec")), options.stringForKey("outputDirectory"),
      options.stringForKey("preferredName"), options.stringForKey("preferredExtension"));
  if (!output) return nullptr;
  for (const auto& group : allConversionGroups()) {
    group->setOutputStream(group->createOutputStreamFromInputStream(group->inputStream(), *output, nullptr));
    if (!group->outputStream()) return nullptr;
  }
  // A separate pass after the output streams, because by then every audio group has its encoder
  // configured and opened.
  for (const auto& group : audioGroups_)
    if (!group->buildAudioResamplerWithOptions(nullptr) || !group->buildFIFOQueue()) return nullptr;
  return output;
}

// Expects an output whose streams are all created, since the header describes them and none can be
// added afterwards. A null output is accepted and answers false, so the result of the set-up
// method can be passed in directly.
bool AVCExternalMediaConverter::convertWithMediaOutput(const std::shared_ptr<AVCExternalMediaFileOutput>& output) {
  if (!output || !output->formatContext() || !inputContext_) return false;
  AVFormatContext* context = output->formatContext();
  if (avformat_write_header(context, nullptr) < 0) return false;
  auto table = streamTable();
  const platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return false;
  // A negative result means end of file or a read error; both end the loop, and what was read so
  // far is still drained and finished.
  while (av_read_frame(inputContext_.get(), packet.get()) >= 0) {
    int index = packet->stream_index;
    // The size test matters because some demuxers discover streams while reading, which can give
    // an index beyond the table made earlier.
    if (index >= 0 && static_cast<size_t>(index) < table.size() && table[index]) {
      AVCExternalMediaConversionGroup* group = table[index];
      // The result is not checked, so a packet that fails to decode does not end the conversion,
      // and it is still counted as processed.
      group->decodeAndPassPacket(packet.get(), context);
      group->setPacketsProcessed(group->packetsProcessed() + 1);
    }
    // The one packet is reused for every read, so its data must be released each time, also when
    // no group took it.
    av_packet_unref(packet.get());
  }
  for (const auto& group : allConversionGroups()) {
    // Decoders with this capability hold frames back until they get an empty packet. This has to
    // come before the flush, because an encoder that has been drained takes no more frames.
    if (group->decoderContext()->codec->capabilities & AV_CODEC_CAP_DELAY) {
      group->decodeAndPassPacket(nullptr, context);
      platform::Log("Done");
    }
    group->flushOutputToContext(context);
  }
  if (av_write_trailer(context) < 0) {
    platform::Log("Trailer write error");
    return false;
  }
  // The local context pointer must not be used after this call.
  output->closeOutputContext();
  return true;
}

// Each registry key is an input stream index and each value the output for that stream alone.
// Outputs are independent: one whose header fails is left out while the others are still written.
bool AVCExternalMediaConverter::convertWithMediaOutputRegistry(const OutputRegistry& registry) {
  if (!inputContext_) return false;
  std::map<int, bool> headerWritten;
  for (const auto& [index, output] : registry) {
    headerWritten[index] = avformat_write_header(output->formatContext(), nullptr) >= 0;
    if (!headerWritten[index]) platform::Log("Error");
  }
  // Answers nullptr both for a stream without an output and for one whose header failed, so
  // callers need a single test before muxing.
  auto outputOf = [&](int index) -> AVFormatContext* {
    auto found = registry.find(index);
    if (found == registry.end() || !headerWritten[index]) return nullptr;
    return found->second->formatContext();
  };
  auto table = streamTable();
  const platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return false;
  while (av_read_frame(inputContext_.get(), packet.get()) >= 0) {
    int index = packet->stream_index;
    if (index >= 0 && static_cast<size_t>(index) < table.size() && table[index]) {
      if (AVFormatContext* context = outputOf(index)) table[index]->decodeAndPassPacket(packet.get(), context);
    }
    av_packet_unref(packet.get());
  }
  // Every frame still inside a decoder, the FIFO and the encoder is written.
  for (const auto& group : allConversionGroups()) {
    AVFormatContext* context = outputOf(group->inputStream()->index);
    if (!context) continue;
    group->decodeAndPassPacket(nullptr, context);
    group->flushOutputToContext(context);
  }
  for (const auto& [index, output] : registry) {
    // Closing only after a good trailer doubles as the success mark: the extraction below takes an
    // output without a format context as complete.
    if (headerWritten[index] && av_write_trailer(output->formatContext()) >= 0) output->closeOutputContext();
  }
  return false;
}

bool AVCExternalMediaConverter::asynchronuslyConvertToOutputFile(const std::string& path,
                                                                 std::shared_ptr<platform::DispatchQueue>) {
  auto output = AVCExternalMediaFileOutput::externalMediaFileOutputForFile(path);
  if (!output) return false;
  for (const auto& group : allConversionGroups())
    group->setOutputStream(group->createOutputStreamFromInputStream(group->inputStream(), *output, nullptr));
  for (const auto& group : audioGroups_)
    if (!group->buildAudioResamplerWithOptions(nullptr)) platform::Log("Failed to build the resampler");
  return false;
}

// Picks the little-endian PCM codec for a sample size. 8 bits are unsigned, as WAV expects, and 32
// and 64 bits become floating point, not integer. Any other size, 16, 20 or 0 among them, gives
// signed 16-bit.
AVCodecID AVCExternalMediaConverter::pcmCodecForBitsPerSample(int bitsPerSample) noexcept {
  switch (bitsPerSample) {
    case 8:
      return AV_CODEC_ID_PCM_U8;
    case 24:
      return AV_CODEC_ID_PCM_S24LE;
    case 32:
      return AV_CODEC_ID_PCM_F32LE;
    case 64:
      return AV_CODEC_ID_PCM_F64LE;
    default:
      return AV_CODEC_ID_PCM_S16LE;
  }
}

// Writes one WAV file per audio stream that has a decoder. The completion, if given, is called
// once, before this method returns, with the paths of the finished files; the list is empty when
// the input does not open or nothing could be written.
void AVCExternalMediaConverter::asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
    const std::string& sourcePath, const std::string& outputDirectory, const platform::Dictionary*,
    std::shared_ptr<platform::DispatchQueue>, const ExtractionCompletion& completion) {
  std::vector<std::string> paths;
  auto converter = externalMediaConverterForMediaFile(sourcePath);
  if (!converter) {
    platform::Log("Failed to create the decoders");
    platform::Log("Error");
    if (completion) completion(paths, nullptr);
    return;
  }
  // A failure here is only logged, because groups made before the failing stream can still be
  // extracted.
  if (!converter->createDecodersForStreamsOfMediaTypes({kAVCExternalMediaTypeAudio}))
    platform::Log("Failed to create the decoders");
  if (converter->audioGroups_.empty()) platform::Log("Error");

  OutputRegistry registry;
  const AVOutputFormat* wav = nullptr;
  AVCodecID pcmCodec = AV_CODEC_ID_NONE;
  AVFormatContext* input = converter->inputContext_.get();
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AVCExternalAudioMediaConversionGroup* group = nullptr;
    for (const auto& candidate : converter->audioGroups_)
      if (candidate->inputStream() == stream) group = candidate.get();
    if (!group) continue;  // no decoder: nothing can be written for it
    if (pcmCodec == AV_CODEC_ID_NONE) {
      // Chosen once, from the first audio stream, for every file of the call.
      int bits = av_get_bits_per_sample(stream->codecpar->codec_id);
      // Compressed codecs report 0 bits per sample, so the decoder's sample format decides
      // instead. AAC decoded to 4-byte float samples gives 8 * 4 = 32, which selects 32-bit float
      // PCM.
      if (bits == 0) bits = 8 * av_get_bytes_per_sample(group->decoderContext()->sample_fmt);
      pcmCodec = pcmCodecForBitsPerSample(bits);
      wav = av_guess_format("wav", nullptr, nullptr);
    }
    char name[128];
    // The stream index keeps the names of one call apart, and the time separates calls.
    std::snprintf(name, sizeof name, "AudioFile-%d-%f", stream->index, platform::TimeIntervalSinceReferenceDate());
    std::string path = AVCExternalMediaFileOutput::reserveOutputPath(outputDirectory, name, "wav");
    if (path.empty() || !wav) continue;
    auto output = AVCExternalMediaFileOutput::externalMediaFileOutputForFile(path, wav, AV_CODEC_ID_NONE, pcmCodec);
    if (!output) {
      ::unlink(path.c_str());
      continue;
    }
    group->setOutputStream(group->createOutputStreamFromInputStream(stream, *output, nullptr));
    if (!group->outputStream() || !group->buildAudioResamplerWithOptions(nullptr) || !group->buildFIFOQueue()) {
      platform::Log("Failed to build the resampler");
      // A stream that cannot be written leaves no empty file behind.
      output.reset();
      ::unlink(path.c_str());
      continue;
    }
    // Only a fully prepared output is registered, so the conversion can count on its stream,
    // resampler and FIFO being there.
    registry[stream->index] = output;
  }
  // The result is not used, since success is judged for each file in the loop below.
  converter->convertWithMediaOutputRegistry(registry);
  for (const auto& [index, output] : registry) {
    // Only outputs whose trailer was written are closed; the others are damaged.
    if (!output->formatContext() && platform::IsRegularFile(output->outputFile()))
      paths.push_back(output->outputFile());
    else
      ::unlink(output->outputFile().c_str());
  }
  if (completion) completion(paths, nullptr);
}

void AVCExternalMediaConverter::asynchronuslyConvertMediaFile(const std::string& path,
                                                              const platform::Dictionary& options,
                                                              std::shared_ptr<platform::DispatchQueue>,
                                                              const ExtractionCompletion&) {
  auto converter = externalMediaConverterForMediaFile(path);
  if (!converter) return;
  std::vector<int64_t> types;
  // A codec value of 0 is AV_CODEC_ID_NONE and leaves that media type out: no decoder, no group
  // and no output stream are made for it.
  if (options.integerForKey("videoCodec") != 0) types.push_back(kAVCExternalMediaTypeVideo);
  if (options.integerForKey("audioCodec") != 0) types.push_back(kAVCExternalMediaTypeAudio);
  // Stricter than the extraction above: one stream without a working decoder stops the whole
  // conversion before any output is created.
  if (!converter->createDecodersForStreamsOfMediaTypes(types)) {
    platform::Log("Could not create decoding mechanisms for the input media streams");
    return;
  }
  converter->convertWithMediaOutput(converter->mediaOutputMechanismsForConversionWithOptions(options));
}

void AVCExternalMediaConverter::asynchronuslyExtractAudioChannelsFromMediaFile(
    const std::string& path, const std::string& directory, std::shared_ptr<platform::DispatchQueue> queue,
    const ExtractionCompletion& completion) {
  asynchronuslyExtractAudioChannelsFromMediaFile(path, directory, -1, nullptr, std::move(queue), completion);
}

void AVCExternalMediaConverter::asynchronuslyExtractAudioChannelsFromMediaFile(const std::string& path,
                                                                               const std::string&, int64_t,
                                                                               const platform::Dictionary*,
                                                                               std::shared_ptr<platform::DispatchQueue>,
                                                                               const ExtractionCompletion&) {
  // Opens the input and its audio decoders; writes no file.
  auto converter = externalMediaConverterForMediaFile(path);
  if (converter && !converter->createDecodersForStreamsOfMediaTypes({kAVCExternalMediaTypeAudio}))
    platform::Log("Could not create decoding mechanisms for the input media streams");
}
