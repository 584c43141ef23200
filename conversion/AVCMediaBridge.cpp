/*
 * Decodes the audio streams of a media file with FFmpeg and writes them as uncompressed PCM,
 * either one interleaved file per stream or one mono file per channel. Each stream gets a decoder
 * and one or more bridges holding an output format, a file, a write offset and a conversion block
 * chosen from the decoder's sample format. Packets are read in file order and sent to their
 * stream's decoder, and each decoded frame goes through the block, which writes to the bridges.
 * After the last packet the decoders are drained and only then are the files closed. Bridges of
 * one stream share its decoder.
 */
#include "conversion/AVCMediaBridge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/media/ffmpeg_support.h"

namespace {

// The shifts work on a promoted int, and the cast drops the bits above 16: 0x1234 gives 0x3412.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// Sample i of channel c of a decoded frame as a value in [-1, 1]; 16-bit
// values are scaled by 1/32767 and 32-bit integers by 2^-31, as the float
// files of 16- and 32-bit sources are.
double SampleAt(const AVFrame* frame, int channels, int c, int i) {
  auto format = static_cast<AVSampleFormat>(frame->format);
  bool planar = av_sample_fmt_is_planar(format);
  // Planar frames keep each channel in its own plane, while packed frames interleave all channels
  // in plane 0.
  const uint8_t* plane = planar ? frame->extended_data[c] : frame->extended_data[0];
  // In a packed stereo frame, sample 3 of channel 1 is at 3 * 2 + 1 = 7; in a planar frame it is
  // at 3 in plane 1.
  size_t index = planar ? static_cast<size_t>(i) : static_cast<size_t>(i) * channels + c;
  // Mapping the format to its packed form lets one case serve both layouts, since the index above
  // already accounts for the difference.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit audio has its zero at 128, so 0 gives -1.0, 128 gives 0 and 255 gives
      // 127/128, about 0.992.
      return (static_cast<int>(plane[index]) - 128) / 128.0;
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(plane)[index] / 32767.0;
    case AV_SAMPLE_FMT_S32:
      return reinterpret_cast<const int32_t*>(plane)[index] * 4.656613e-10;
    case AV_SAMPLE_FMT_S64:
      return static_cast<double>(reinterpret_cast<const int64_t*>(plane)[index]) / 9223372036854775808.0;
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(plane)[index];
    case AV_SAMPLE_FMT_DBL:
      return reinterpret_cast<const double*>(plane)[index];
    default:
      // An unknown format is written as silence, so the output keeps its length.
      return 0;
  }
}

// Sample i of channel c as a 16-bit integer (8-bit sources widened exactly).
int16_t Sample16At(const AVFrame* frame, int channels, int c, int i) {
  auto format = static_cast<AVSampleFormat>(frame->format);
  bool planar = av_sample_fmt_is_planar(format);
  const uint8_t* plane = planar ? frame->extended_data[c] : frame->extended_data[0];
  size_t index = planar ? static_cast<size_t>(i) : static_cast<size_t>(i) * channels + c;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Multiplying by 256 keeps the 8-bit steps exact: 0 becomes -32768, 128 becomes 0 and 255
      // becomes 32512.
      return static_cast<int16_t>((static_cast<int>(plane[index]) - 128) * 256);
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(plane)[index];
    default: {
      // Wider formats go through the double value. The clamp is needed because decoded floats may
      // exceed full scale, and a value such as 1.2 would not fit in 16 bits; it becomes 1.0 and
      // then 32767.
      double v = std::clamp(SampleAt(frame, channels, c, i), -1.0, 1.0);
      return static_cast<int16_t>(std::lrint(v * 32767.0));
    }
  }
}

// Guards the conversion blocks that index planes directly. The channel count is the number the
// caller is going to read, which may be lower than the frame's own; the extra channels are then
// ignored.
bool FrameIsUsable(const AVFrame* frame, int channels) {
  if (!frame || frame->nb_samples <= 0 || channels <= 0 || !frame->extended_data) return false;
  // A frame with fewer channels than the bridges has no planes for the rest.
  if (frame->ch_layout.nb_channels > 0 && frame->ch_layout.nb_channels < channels) return false;
  // A packed frame has just one plane to check, whatever its channel count.
  int planes = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) ? channels : 1;
  for (int p = 0; p < planes; ++p)
    if (!frame->extended_data[p]) return false;
  return true;
}

// Finds, sets up and opens a decoder for one stream. Any step that fails gives nullptr, and the
// shared pointer's closer frees a context that was already allocated. Callers treat nullptr as a
// stream to skip, not as a failure of the whole file.
std::shared_ptr<AVCodecContext> OpenDecoder(AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  std::shared_ptr<AVCodecContext> context(avcodec_alloc_context3(codec), platform::ffmpeg::CodecContextCloser());
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
  // Tells the decoder the unit of the packet timestamps, which FFmpeg expects to be set before
  // decoding starts. The extraction code later reads frame times in this same time base.
  context->pkt_timebase = stream->time_base;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

// Sends a packet (nullptr drains) and hands out every frame.
void DecodeAll(AVCodecContext* decoder, const AVPacket* packet, const std::function<void(const AVFrame*)>& onFrame) {
  int status = avcodec_send_packet(decoder, packet);
  // EAGAIN means that the decoder has frames waiting to be read, and EOF that it was already told
  // to drain. Neither stops the loop below from collecting frames; any other error ends the call
  // without output.
  if (status < 0 && status != AVERROR(EAGAIN) && status != AVERROR_EOF) return;
  const platform::ffmpeg::FramePtr frame(av_frame_alloc());
  if (!frame) return;
  // One packet can yield no frame, one or several, so this reads until the decoder reports that it
  // has no more for now.
  while (avcodec_receive_frame(decoder, frame.get()) >= 0) {
    // The same frame object is reused for every pass, so the callback must use or copy the samples
    // before it returns.
    onFrame(frame.get());
    av_frame_unref(frame.get());
  }
}

// A file-name part taken from an input name: never empty, "." or "..".
std::string SafeBaseName(const std::string& name) {
  // A slash would let the name reach into another folder once it is appended to the output folder,
  // so such names are replaced whole instead of being trimmed.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return "audio";
  return name;
}

std::string BaseNameOf(const platform::URL& url) {
  // The stem drops only the last extension, so "clip.tar.gz" gives "clip.tar". A path that ends in
  // a slash has an empty stem and gives "audio".
  return SafeBaseName(std::filesystem::path(url.path()).stem().string());
}

using Bridges = std::vector<AVCFFAudioToAVAudioFileBridge*>;

}  // namespace

// ---------------------------------------------------------------------------

AVCFFAudioToAVAudioFileBridge::AVCFFAudioToAVAudioFileBridge() = default;
AVCFFAudioToAVAudioFileBridge::~AVCFFAudioToAVAudioFileBridge() = default;

// Looks for the channel count in the frame first, then in the decoder, and last counts the leading
// non-null plane pointers, at most 8. It returns 0 for a null frame, which the conversion blocks
// then reject.
uint64_t AVCFFAudioToAVAudioFileBridge::numberOfChannelsInAudioFrame(const AVFrame* frame,
                                                                     const AVCodecContext* decoder) {
  if (!frame) return 0;
  if (frame->ch_layout.nb_channels > 0) return static_cast<uint64_t>(frame->ch_layout.nb_channels);
  if (decoder && decoder->ch_layout.nb_channels > 0) return static_cast<uint64_t>(decoder->ch_layout.nb_channels);
  uint64_t count = 0;
  while (count < 8 && frame->data[count]) ++count;
  return count;
}

// Appends at the running offset. The offset moves only after a successful write, so a failed block
// leaves no gap and the next write starts at the same position. With no open file, the call logs
// and returns false.
bool AVCFFAudioToAVAudioFileBridge::writeBytes(const void* bytes, size_t count) {
  if (!file_ || !file_->writeBytes(bytesWritten_, bytes, count)) {
    platform::Log("Write Error!!!");
    return false;
  }
  bytesWritten_ += count;
  return true;
}

// The URL, file type and stream format must be set before this call, because they are handed over
// here. The offset restarts at 0, so a bridge can be given a new file.
bool AVCFFAudioToAVAudioFileBridge::createOutputFile() {
  file_ = platform::AudioFile::create(outputURL_, fileType_, asbd_);
  bytesWritten_ = 0;
  return file_ != nullptr;
}

// Dropping the file as well as closing it makes later writeBytes calls fail instead of reaching a
// closed file. Calling this twice is harmless, since the second call finds no file.
void AVCFFAudioToAVAudioFileBridge::closeOutputToNewWrites() {
  if (file_) file_->close();
  file_.reset();
}

// Passes the bridge to its own block as a list of one, so the same block type serves both single
// files and per-channel files. The result says only whether a block was set; write failures show
// up in the log from writeBytes.
bool AVCFFAudioToAVAudioFileBridge::convertAndWriteDecodedFrameDataToOutput(const AVFrame* frame) {
  if (!block_) return false;
  block_(frame, Bridges{this});
  return true;
}

// Returns a block that does nothing but is not null, so the AIFF configuration still counts as
// successful and the output file is created.
AVCAudioBridgeConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlockS16PlanarIMA4_To_UncompressedS16() {
  // IMA4 samples are written from the asset converter's IMA4 side file.
  return [](const AVFrame*, const Bridges&) {};
}

AVCAudioBridgeConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlockS16toS16() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    auto* bridge = bridges.front();
    int channels = static_cast<int>(numberOfChannelsInAudioFrame(frame, bridge->decoderContext().get()));
    if (!FrameIsUsable(frame, channels)) return;
    size_t count = static_cast<size_t>(channels) * frame->nb_samples;
    std::vector<uint16_t> buffer(count);
    // Plane 0 already holds the samples of all channels in file order, because this block is
    // chosen only for the packed 16-bit format. A stereo frame of 1024 samples copies 2 * 1024 * 2
    // = 4096 bytes.
    std::memcpy(buffer.data(), frame->extended_data[0], count * 2);
    // The decoder delivers samples in host byte order, while AIFF output is flagged big-endian.
    // The swap is done on the copy, so the decoder's frame stays untouched.
    if (bridge->outputASBD().mFormatFlags & kAVCFormatFlagIsBigEndian)
      for (auto& v : buffer) v = Swap16(v);
    bridge->writeBytes(buffer.data(), count * 2);
  };
}

// Interleaves the 16-bit planes: sample i of channel c lands at i * channels + c, so stereo comes
// out as L0 R0 L1 R1. Samples are handled as unsigned bit patterns, which keeps the byte swap free
// of sign extension.
AVCAudioBridgeConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlockS16Planar_To_S16() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    auto* bridge = bridges.front();
    int channels = static_cast<int>(numberOfChannelsInAudioFrame(frame, bridge->decoderContext().get()));
    if (!FrameIsUsable(frame, channels)) return;
    bool swap = bridge->outputASBD().mFormatFlags & kAVCFormatFlagIsBigEndian;
    std::vector<uint16_t> buffer(static_cast<size_t>(channels) * frame->nb_samples);
    for (int i = 0; i < frame->nb_samples; ++i)
      for (int c = 0; c < channels; ++c) {
        uint16_t v = reinterpret_cast<const uint16_t*>(frame->extended_data[c])[i];
        buffer[static_cast<size_t>(i) * channels + c] = swap ? Swap16(v) : v;
      }
    bridge->writeBytes(buffer.data(), buffer.size() * 2);
  };
}

AVCAudioBridgeConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlock32BitSignedIntTo32BitFloat() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    auto* bridge = bridges.front();
    int channels = static_cast<int>(numberOfChannelsInAudioFrame(frame, bridge->decoderContext().get()));
    if (!FrameIsUsable(frame, channels)) return;
    std::vector<float> buffer(static_cast<size_t>(channels) * frame->nb_samples);
    const auto* in = reinterpret_cast<const int32_t*>(frame->extended_data[0]);
    // The factor is 2^-31, so -2147483648 becomes about -1.0 and 1073741824 about 0.5. The product
    // is formed in double and rounded to float once.
    for (size_t k = 0; k < buffer.size(); ++k) buffer[k] = static_cast<float>(in[k] * 4.656613e-10);
    bridge->writeBytes(buffer.data(), buffer.size() * 4);
  };
}

// Interleaves the float planes by copying their 32-bit patterns, with no arithmetic, so sample
// values come through bit for bit, including those beyond full scale.
AVCAudioBridgeConversionBlock
AVCFFAudioToAVAudioFileBridge::conversionBlock32BitPaddedFloatPlanarTo32BitUnpaddedFloatInterleaved() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    auto* bridge = bridges.front();
    int channels = static_cast<int>(numberOfChannelsInAudioFrame(frame, bridge->decoderContext().get()));
    if (!frame || frame->nb_samples <= 0 || channels <= 0) return;
    std::vector<uint32_t> buffer;
    buffer.reserve(static_cast<size_t>(channels) * frame->nb_samples);
    for (int i = 0; i < frame->nb_samples; ++i)
      for (int c = 0; c < channels; ++c)
        if (frame->extended_data[c]) buffer.push_back(reinterpret_cast<const uint32_t*>(frame->extended_data[c])[i]);
    bridge->writeBytes(buffer.data(), buffer.size() * 4);
  };
}

// The general route for formats without a block of their own. The output's float flag, read when a
// frame arrives, chooses between 32-bit floats and 16-bit integers, so the configured format and
// the bytes written stay in step.
AVCAudioBridgeConversionBlock AVCFFAudioToAVAudioFileBridge::conversionBlockAnyToInterleaved() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    auto* bridge = bridges.front();
    int channels = static_cast<int>(numberOfChannelsInAudioFrame(frame, bridge->decoderContext().get()));
    if (!FrameIsUsable(frame, channels)) return;
    size_t count = static_cast<size_t>(channels) * frame->nb_samples;
    if (bridge->outputASBD().mFormatFlags & kAVCFormatFlagIsFloat) {
      std::vector<float> buffer(count);
      for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < channels; ++c)
          buffer[static_cast<size_t>(i) * channels + c] = static_cast<float>(SampleAt(frame, channels, c, i));
      bridge->writeBytes(buffer.data(), count * 4);
    } else {
      bool swap = bridge->outputASBD().mFormatFlags & kAVCFormatFlagIsBigEndian;
      std::vector<uint16_t> buffer(count);
      for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < channels; ++c) {
          // Sample16At returns a signed value in host order; the unsigned cast keeps its bits so
          // that the swap can work on them.
          auto v = static_cast<uint16_t>(Sample16At(frame, channels, c, i));
          buffer[static_cast<size_t>(i) * channels + c] = swap ? Swap16(v) : v;
        }
      bridge->writeBytes(buffer.data(), count * 2);
    }
  };
}

// Sets the flags, file type, extension and block for 16-bit output. Sizes, rate and channel count
// are left to interleavedLPCMFFAudioStreamToAVFileBridgeForAVStream. Sample formats other than
// 8-bit and 16-bit ones leave the block null and return false, unless the codec is QuickTime IMA4,
// which is tested first.
bool AVCFFAudioToAVAudioFileBridge::configureBridgeForAIFFOutputWithInputAudioStream(AVStream* stream) {
  const AVCodecContext* decoder = decoder_.get();
  if (!stream || !decoder) return false;
  int bytes = av_get_bytes_per_sample(decoder->sample_fmt);
  asbd_.mFormatFlags = kAVCFormatFlagIsPacked | kAVCFormatFlagIsBigEndian;
  if (bytes >= 2) asbd_.mFormatFlags |= kAVCFormatFlagIsSignedInteger;
  fileType_ = kAVCAudioFileAIFFType;
  extension_ = "aiff";
  if (stream->codecpar->codec_id == AV_CODEC_ID_ADPCM_IMA_QT)
    block_ = conversionBlockS16PlanarIMA4_To_UncompressedS16();
  else if (decoder->sample_fmt == AV_SAMPLE_FMT_S16P)
    block_ = conversionBlockS16Planar_To_S16();
  else if (decoder->sample_fmt == AV_SAMPLE_FMT_S16)
    block_ = conversionBlockS16toS16();
  else if (decoder->sample_fmt == AV_SAMPLE_FMT_U8 || decoder->sample_fmt == AV_SAMPLE_FMT_U8P)
    block_ = conversionBlockAnyToInterleaved();
  else
    block_ = nullptr;
  return block_ != nullptr;
}

// The counterpart for decoders with samples wider than 16 bits. The float flag matters beyond the
// file header: conversionBlockAnyToInterleaved reads it to decide what it writes.
bool AVCFFAudioToAVAudioFileBridge::configureBridgeForWAVOutputWithInputAudioStream(AVStream* stream) {
  const AVCodecContext* decoder = decoder_.get();
  if (!stream || !decoder) return false;
  asbd_.mFormatFlags = kAVCFormatFlagIsFloat | kAVCFormatFlagIsPacked;
  extension_ = "wav";
  fileType_ = kAVCAudioFileWAVEType;
  switch (decoder->sample_fmt) {
    case AV_SAMPLE_FMT_S32:
      block_ = conversionBlock32BitSignedIntTo32BitFloat();
      break;
    case AV_SAMPLE_FMT_FLTP:
      block_ = conversionBlock32BitPaddedFloatPlanarTo32BitUnpaddedFloatInterleaved();
      break;
    case AV_SAMPLE_FMT_NONE:
      block_ = nullptr;
      break;
    default:  // flt, s32p, dbl, dblp, s64, s64p: converted to float
      block_ = conversionBlockAnyToInterleaved();
      break;
  }
  return block_ != nullptr;
}

// Builds a bridge that is ready to receive frames, with its file already created. It returns
// nullptr if an argument is missing, if no block suits the sample format or if the file can't be
// created.
std::shared_ptr<AVCFFAudioToAVAudioFileBridge>
AVCFFAudioToAVAudioFileBridge::interleavedLPCMFFAudioStreamToAVFileBridgeForAVStream(
    AVStream* stream, std::shared_ptr<AVCodecContext> decoder, const platform::URL& folder,
    const std::string& baseName) {
  if (!stream || !decoder || !folder.isValid()) return nullptr;
  auto bridge = std::make_shared<AVCFFAudioToAVAudioFileBridge>();
  bridge->setInputStream(stream);
  bridge->setDecoderContext(decoder);
  int bytes = av_get_bytes_per_sample(decoder->sample_fmt);
  int channels = decoder->ch_layout.nb_channels;
  // More than 2 bytes per sample goes to float WAV, the rest to 16-bit AIFF. A decoder with no
  // known sample format reports 0 bytes, takes the AIFF side and is turned down there.
  bool configured = bytes > 2 ? bridge->configureBridgeForWAVOutputWithInputAudioStream(stream)
                              : bridge->configureBridgeForAIFFOutputWithInputAudioStream(stream);
  // The file holds 16-bit integers or 32-bit floats, whatever the decoder's width.
  int written = bytes > 2 ? 4 : 2;
  auto& asbd = bridge->asbd_;
  asbd.mFormatID = kAVCLinearPCMFormatID;
  asbd.mSampleRate = decoder->sample_rate;
  asbd.mBitsPerChannel = 8 * written;
  asbd.mChannelsPerFrame = static_cast<uint32_t>(channels);
  asbd.mFramesPerPacket = 1;
  // Frame and packet sizes are equal because linear PCM has one frame per packet. A stereo double
  // source has 8-byte samples but is written as 4-byte floats, so a frame takes 4 * 2 = 8 bytes.
  asbd.mBytesPerPacket = asbd.mBytesPerFrame = static_cast<uint32_t>(written * channels);
  // The stream index keeps apart the files of several audio streams in one source: stream 1 of
  // "song.mov" with float output becomes "song-1.wav".
  std::string name = SafeBaseName(baseName) + "-" + std::to_string(stream->index) + "." + bridge->extension_;
  bridge->outputURL_ = folder.URLByAppendingPathComponent(name);
  // The configuration result is tested first, so no empty file is left behind for a stream that
  // can't be converted.
  if (!configured || !bridge->createOutputFile()) return nullptr;
  return bridge;
}

std::vector<platform::URL> AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
    const platform::URL& source, const std::string& folder, std::shared_ptr<platform::Error>* extractionError) {
  return extractedAudioURLsFromMultiMediaFileAtURL(source, folder, {}, extractionError);
}

std::vector<platform::URL> AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
    const platform::URL& source, const std::string& folder, const std::vector<int64_t>& audioTrackNumbersToOmit,
    std::shared_ptr<platform::Error>*) {
  return extractedAudioURLsWithFirstSampleTimesFromMultiMediaFileAtURL(source, folder, audioTrackNumbersToOmit,
                                                                       nullptr);
}

// Runs the whole extraction into one file per audio stream. URLs come back in stream order, and
// firstSampleTimes, if given, is cleared first and then gets one entry per returned URL at the
// same position. An unusable source or folder, or no convertible stream, gives an empty list.
std::vector<platform::URL> AVCFFAudioToAVAudioFileBridge::extractedAudioURLsWithFirstSampleTimesFromMultiMediaFileAtURL(
    const platform::URL& source, const std::string& folder, const std::vector<int64_t>& audioTrackNumbersToOmit,
    std::vector<platform::MediaTime>* firstSampleTimes) {
  if (firstSampleTimes) firstSampleTimes->clear();
  if (!source.isValid() || folder.empty()) return {};
  std::error_code error;
  // The error-code overloads don't throw on file system errors. The directory test that follows
  // decides, so a folder that already exists is accepted.
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, error)) return {};
  platform::URL folderURL = platform::URL::fileURLWithPath(folder, true);
  auto input = platform::ffmpeg::OpenInputFile(source.path(), nullptr);
  if (!input || input->nb_streams == 0) return {};

  // Indexed by stream index so that a packet finds its bridge directly; entries stay null for
  // streams that are not extracted.
  std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> table(input->nb_streams);
  int64_t audioNumber = 0;
  bool any = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // Track numbers start at 1 and count audio streams only, including omitted ones and those that
    // fail to open. With video, audio, audio, omitting 2 leaves out the stream with index 2.
    ++audioNumber;
    if (std::find(audioTrackNumbersToOmit.begin(), audioTrackNumbersToOmit.end(), audioNumber) !=
        audioTrackNumbersToOmit.end())
      continue;
    auto decoder = OpenDecoder(stream);
    if (!decoder) continue;
    table[i] = interleavedLPCMFFAudioStreamToAVFileBridgeForAVStream(stream, decoder, folderURL, BaseNameOf(source));
    any |= table[i] != nullptr;
  }
  if (!any) return {};

  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return {};
  // The source time of each stream's first decoded sound.
  std::vector<platform::MediaTime> firstTimes(input->nb_streams, platform::kMediaTimeInvalid);
  std::vector<bool> decodedAny(input->nb_streams, false);
  // Decodes one packet, or drains on nullptr, for a single bridge. It notes the source time of the
  // stream's first frame before that frame is converted.
  auto write = [&](AVCFFAudioToAVAudioFileBridge& bridge, const AVPacket* p) {
    const AVStream* stream = bridge.inputStream();
    DecodeAll(bridge.decoderContext().get(), p, [&](const AVFrame* frame) {
      if (stream && !decodedAny[stream->index]) {
        // Set even when the first frame has no timestamp, so a later frame's time is never
        // reported as the start; the entry then stays invalid.
        decodedAny[stream->index] = true;
        const int64_t time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        if (time != AV_NOPTS_VALUE && stream->time_base.num > 0 && stream->time_base.den > 0)
          firstTimes[stream->index] = platform::MediaTimeMake(time * stream->time_base.num, stream->time_base.den);
      }
      bridge.convertAndWriteDecodedFrameDataToOutput(frame);
    });
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    int index = packet->stream_index;
    if (index >= 0 && static_cast<size_t>(index) < table.size() && table[index]) write(*table[index], packet.get());
    // Each read gives the packet a new reference to its data, so it is released even when no
    // bridge wanted it.
    av_packet_unref(packet.get());
  }
  std::vector<platform::URL> urls;
  for (auto& bridge : table) {
    if (!bridge) continue;
    // Decoders may hold back frames until they are drained. This has to come before the close,
    // after which writes fail and the tail of the sound would be lost.
    write(*bridge, nullptr);
    bridge->closeOutputToNewWrites();
    // Skipping here leaves out both the URL and the time, which keeps the two lists aligned.
    if (!platform::IsRegularFile(bridge->outputURL().path())) continue;
    urls.push_back(bridge->outputURL());
    if (firstSampleTimes) firstSampleTimes->push_back(firstTimes[bridge->inputStream()->index]);
  }
  return urls;
}

// ---------------------------------------------------------------------------
// Per-channel files

namespace {

// Calls `sample(k, i)` for every channel k of the bridges and writes each
// channel's N floats to bridge k.
void WriteChannelFloats(const AVFrame* frame, const Bridges& bridges,
                        const std::function<float(int channel, int index)>& sample) {
  // One bridge stands for one channel, and its position in the list is the channel index passed to
  // sample.
  int channels = static_cast<int>(bridges.size());
  if (!frame || frame->nb_samples <= 0 || channels == 0) return;
  std::vector<float> buffer(static_cast<size_t>(frame->nb_samples));
  for (int k = 0; k < channels; ++k) {
    for (int i = 0; i < frame->nb_samples; ++i) buffer[i] = sample(k, i);
    // The buffer is refilled for each channel and is written out before the next one overwrites
    // it.
    bridges[k]->writeBytes(buffer.data(), buffer.size() * 4);
  }
}

}  // namespace

// Splits a packed 32-bit frame into float files. With two bridges, sample 3 of channel 1 is read
// from position 3 * 2 + 1 = 7, so the list must hold one bridge for every channel of the frame.
AVCAudioBridgeConversionBlock
AVCFFAudioToAVAudioChannelFilesBridge::conversionBlock32BitSignedIntPacketTo32BitFloatInterleavedChannelFiles() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    int channels = static_cast<int>(bridges.size());
    if (!FrameIsUsable(frame, channels)) return;
    const auto* in = reinterpret_cast<const int32_t*>(frame->extended_data[0]);
    WriteChannelFloats(frame, bridges, [&](int k, int i) {
      return static_cast<float>(in[static_cast<size_t>(i) * channels + k] * 4.656613e-10);
    });
  };
}

AVCAudioBridgeConversionBlock
AVCFFAudioToAVAudioChannelFilesBridge::conversionBlockS16PacketTo32BitFloatChannelFiles() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    int channels = static_cast<int>(bridges.size());
    if (!FrameIsUsable(frame, channels)) return;
    bool swap = bridges.front()->outputASBD().mFormatFlags & kAVCFormatFlagIsBigEndian;
    const auto* in = reinterpret_cast<const uint16_t*>(frame->extended_data[0]);
    WriteChannelFloats(frame, bridges, [&](int k, int i) {
      uint16_t v = in[static_cast<size_t>(i) * channels + k];
      // The cast back to signed comes before the division, otherwise negative samples would turn
      // into large positive ones: 0xFFFF must read as -1, not 65535.
      return static_cast<float>(static_cast<int16_t>(swap ? Swap16(v) : v) / 32767.0);
    });
  };
}

AVCAudioBridgeConversionBlock AVCFFAudioToAVAudioChannelFilesBridge::
    conversionBlock32BitPaddedFloatPlanarPacketTo32BitUnpaddedFloatInterleavedChannelFiles() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    int channels = static_cast<int>(bridges.size());
    if (!FrameIsUsable(frame, channels)) return;
    for (int k = 0; k < channels; ++k)
      bridges[k]->writeBytes(frame->extended_data[k], static_cast<size_t>(frame->nb_samples) * 4);
  };
}

// Splits packed 16-bit frames without changing width or byte order. The bridges must therefore
// describe 16-bit samples in host order, as the big-endian flag is not consulted here.
AVCAudioBridgeConversionBlock AVCFFAudioToAVAudioChannelFilesBridge::conversionBlockS16PacketToS16ChannelFiles() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    int channels = static_cast<int>(bridges.size());
    if (!FrameIsUsable(frame, channels)) return;
    const auto* in = reinterpret_cast<const int16_t*>(frame->extended_data[0]);
    std::vector<int16_t> buffer(static_cast<size_t>(frame->nb_samples));
    for (int k = 0; k < channels; ++k) {
      for (int i = 0; i < frame->nb_samples; ++i) buffer[i] = in[static_cast<size_t>(i) * channels + k];
      bridges[k]->writeBytes(buffer.data(), buffer.size() * 2);
    }
  };
}

AVCAudioBridgeConversionBlock AVCFFAudioToAVAudioChannelFilesBridge::conversionBlockS16PlanarPacketToS16ChannelFiles() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    int channels = static_cast<int>(bridges.size());
    if (!FrameIsUsable(frame, channels)) return;
    for (int k = 0; k < channels; ++k)
      bridges[k]->writeBytes(frame->extended_data[k], static_cast<size_t>(frame->nb_samples) * 2);
  };
}

AVCAudioBridgeConversionBlock
AVCFFAudioToAVAudioChannelFilesBridge::conversionBlockAnyPacketTo32BitFloatChannelFiles() {
  return [](const AVFrame* frame, const Bridges& bridges) {
    int channels = static_cast<int>(bridges.size());
    if (!FrameIsUsable(frame, channels)) return;
    WriteChannelFloats(frame, bridges,
                       [&](int k, int i) { return static_cast<float>(SampleAt(frame, channels, k, i)); });
  };
}

// Prepares one mono float WAV bridge per channel, in channel order, but creates no files: the
// caller has to set the output URL and then call createOutputFile. All bridges share the decoder
// and hold the same block, so a frame needs to be decoded and converted only once for the whole
// list.
std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>>
AVCFFAudioToAVAudioChannelFilesBridge::channelBridgeBridgesForAudioStream(AVStream* stream,
                                                                          std::shared_ptr<AVCodecContext> decoder,
                                                                          AVFormatContext*) {
  std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>> bridges;
  if (!stream || !decoder) return bridges;
  AVCAudioBridgeConversionBlock block;
  switch (decoder->sample_fmt) {
    case AV_SAMPLE_FMT_S32:
      block = conversionBlock32BitSignedIntPacketTo32BitFloatInterleavedChannelFiles();
      break;
    case AV_SAMPLE_FMT_S16:
      block = conversionBlockS16PacketTo32BitFloatChannelFiles();
      break;
    case AV_SAMPLE_FMT_FLTP:
      block = conversionBlock32BitPaddedFloatPlanarPacketTo32BitUnpaddedFloatInterleavedChannelFiles();
      break;
    case AV_SAMPLE_FMT_NONE:
      // The block stays empty for an unknown sample format; ExtractChannels checks for that before
      // decoding.
      break;
    default:  // u8, u8p, flt, s16p, s32p, dbl, dblp, s64, s64p
      block = conversionBlockAnyPacketTo32BitFloatChannelFiles();
      break;
  }
  for (int c = 0; c < decoder->ch_layout.nb_channels; ++c) {
    auto bridge = std::make_shared<AVCFFAudioToAVAudioFileBridge>();
    bridge->setInputStream(stream);
    bridge->setDecoderContext(decoder);
    auto& asbd = bridge->mutableOutputASBD();
    asbd.mFormatFlags = kAVCFormatFlagIsFloat | kAVCFormatFlagIsPacked;
    asbd.mFormatID = kAVCLinearPCMFormatID;
    asbd.mSampleRate = decoder->sample_rate;
    asbd.mBitsPerChannel = 32;
    asbd.mChannelsPerFrame = 1;
    asbd.mFramesPerPacket = 1;
    asbd.mBytesPerFrame = asbd.mBytesPerPacket = 4;
    bridge->setFileExtension("wav");
    bridge->setOutputFileType(kAVCAudioFileWAVEType);
    bridge->setConversionBlock(block);
    bridges.push_back(bridge);
  }
  return bridges;
}

namespace {

// Does the per-channel extraction on an open input: it creates the files, reads the input from its
// current position to the end, then drains and closes. The input stays owned by the caller.
std::vector<platform::URL> ExtractChannels(AVFormatContext* input, const std::string& folder,
                                           const std::string& prefix) {
  std::vector<platform::URL> urls;
  platform::URL folderURL = platform::URL::fileURLWithPath(folder, true);
  if (!input || !folderURL.isValid()) return urls;
  // Keyed by stream index, so packets can be matched to their bridges and the result is listed by
  // ascending index.
  std::map<int, std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>>> lists;
  int channelNumber = 0;
  // Streams from the last to the first: channel numbers count from the last.
  for (int i = static_cast<int>(input->nb_streams) - 1; i >= 0; --i) {
    AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    auto decoder = OpenDecoder(stream);
    if (!decoder) continue;
    auto bridges = AVCFFAudioToAVAudioChannelFilesBridge::channelBridgeBridgesForAudioStream(stream, decoder, input);
    auto& list = lists[stream->index];
    int k = 0;
    for (auto& bridge : bridges) {
      // The name carries a running channel number and the stream index. With stereo stream 1 and
      // mono stream 2, stream 2 is handled first and gets "-0-2", then stream 1 gets "-1-1" and
      // "-2-1".
      std::string name = prefix + "-" + std::to_string(channelNumber + k) + "-" + std::to_string(stream->index) + "." +
                         bridge->fileExtension();
      bridge->setOutputURL(folderURL.URLByAppendingPathComponent(name));
      if (bridge->createOutputFile()) list.push_back(bridge);
      ++k;
    }
    // Advances by the number of channels, not of files created, so numbering does not shift when a
    // file can't be created.
    channelNumber += static_cast<int>(bridges.size());
  }
  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  auto write = [&](std::vector<std::shared_ptr<AVCFFAudioToAVAudioFileBridge>>& list, const AVPacket* p) {
    // Decoder and block are taken from the first bridge, so an empty list has to be ruled out
    // first.
    if (list.empty() || !list.front()->conversionBlock()) return;
    Bridges raw;
    for (auto& bridge : list) raw.push_back(bridge.get());
    DecodeAll(list.front()->decoderContext().get(), p,
              [&](const AVFrame* frame) { list.front()->conversionBlock()(frame, raw); });
  };
  // If the packet can't be allocated, the loop is skipped but the files are still drained and
  // closed below.
  while (packet && av_read_frame(input, packet.get()) >= 0) {
    auto found = lists.find(packet->stream_index);
    if (found != lists.end()) write(found->second, packet.get());
    av_packet_unref(packet.get());
  }
  for (auto& [index, list] : lists) {
    write(list, nullptr);
    for (auto& bridge : list) {
      bridge->closeOutputToNewWrites();
      urls.push_back(bridge->outputURL());
    }
  }
  return urls;
}

// Without a queue the work runs on the calling thread, so a completion may be called before the
// extraction method returns.
void RunOn(const std::shared_ptr<platform::DispatchQueue>& queue, std::function<void()> work) {
  if (queue)
    queue->async(std::move(work));
  else
    work();
}

}  // namespace

// Only the raw context pointer is captured, so the caller must keep the context open, and not read
// from it elsewhere, until the completion has run. The folder is copied and may go away at once.
void AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromAVFormatContext(
    AVFormatContext* formatContext, const std::string& folder, std::shared_ptr<platform::DispatchQueue> queue,
    ChannelExtractionCompletion completion) {
  RunOn(queue, [formatContext, folder, completion] {
    auto urls = ExtractChannels(formatContext, folder, "audioFile");
    if (completion) completion(urls, false);
  });
}

void AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromMultipMediaFileAtURL(
    const platform::URL& source, const std::string& folder, std::shared_ptr<platform::DispatchQueue> queue,
    ChannelExtractionCompletion completion) {
  RunOn(queue, [source, folder, completion] {
    // Opened inside the queued work, so the caller doesn't wait for file access when a queue is
    // given. The source URL and the folder are captured by copy for the same reason.
    auto input = platform::ffmpeg::OpenInputFile(source.path(), nullptr);
    if (!input) {
      // A source that can't be opened still gets its callback, with an empty list, so a waiting
      // caller is released.
      if (completion) completion({}, false);
      return;
    }
    // The input opened here is closed here.
    auto urls = ExtractChannels(input.get(), folder, BaseNameOf(source));
    if (completion) completion(urls, false);
  });
}

namespace {

// Writes one mono 16-bit big-endian AIFF file per channel of every audio
// stream of the source by its own decode loop.
std::vector<platform::URL> WriteChannelAIFFFiles(const platform::URL& source, const std::string& folder) {
  std::vector<platform::URL> urls;
  auto input = platform::ffmpeg::OpenInputFile(source.path(), nullptr);
  if (!input) return urls;
  platform::URL folderURL = platform::URL::fileURLWithPath(folder, true);
  // What one stream needs while it is decoded. files and offsets run in parallel, one entry per
  // channel, and the files are owned here.
  struct Channels {
    std::shared_ptr<AVCodecContext> decoder;
    std::vector<std::unique_ptr<platform::AudioFile>> files;
    std::vector<uint64_t> offsets;
  };
  std::map<int, Channels> streams;
  std::string base = BaseNameOf(source);
  int channelNumber = 0;
  for (int i = static_cast<int>(input->nb_streams) - 1; i >= 0; --i) {
    AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    auto decoder = OpenDecoder(stream);
    // Rate and channel count go into the output format and the file names, so a stream that lacks
    // either is skipped before it uses up channel numbers.
    if (!decoder || decoder->ch_layout.nb_channels <= 0 || decoder->sample_rate <= 0) continue;
    platform::AudioStreamBasicDescription asbd{};
    asbd.mFormatID = kAVCLinearPCMFormatID;
    asbd.mFormatFlags = kAVCFormatFlagIsPacked | kAVCFormatFlagIsSignedInteger | kAVCFormatFlagIsBigEndian;
    asbd.mSampleRate = decoder->sample_rate;
    asbd.mBitsPerChannel = 16;
    asbd.mChannelsPerFrame = 1;
    asbd.mFramesPerPacket = 1;
    asbd.mBytesPerFrame = asbd.mBytesPerPacket = 2;
    Channels entry;
    entry.decoder = decoder;
    for (int c = 0; c < decoder->ch_layout.nb_channels; ++c) {
      std::string name = base + "-" + std::to_string(channelNumber + c) + "-" + std::to_string(stream->index) + ".aiff";
      platform::URL url = folderURL.URLByAppendingPathComponent(name);
      auto file = platform::AudioFile::create(url, kAVCAudioFileAIFFType, asbd);
      if (!file) {
        // A stream is kept with all of its channel files or not at all, so the number of files can
        // serve as its channel count while decoding.
        entry.files.clear();
        break;
      }
      entry.files.push_back(std::move(file));
      urls.push_back(url);
    }
    entry.offsets.assign(entry.files.size(), 0);
    channelNumber += decoder->ch_layout.nb_channels;
    if (!entry.files.empty()) streams.emplace(stream->index, std::move(entry));
  }
  // Decodes one packet, or drains on nullptr, and writes each channel at its own offset. An offset
  // moves only when its write succeeds, so one failing channel doesn't disturb the others.
  auto write = [](Channels& entry, const AVPacket* packet) {
    DecodeAll(entry.decoder.get(), packet, [&](const AVFrame* frame) {
      int channels = static_cast<int>(entry.files.size());
      if (!FrameIsUsable(frame, channels)) return;
      std::vector<uint16_t> buffer(static_cast<size_t>(frame->nb_samples));
      for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frame->nb_samples; ++i)
          buffer[i] = Swap16(static_cast<uint16_t>(Sample16At(frame, channels, c, i)));
        size_t bytes = buffer.size() * 2;
        if (entry.files[c]->writeBytes(entry.offsets[c], buffer.data(), bytes))
          entry.offsets[c] += bytes;
        else
          platform::Log("Write Error!!!");
      }
    });
  };
  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  while (packet && av_read_frame(input.get(), packet.get()) >= 0) {
    auto found = streams.find(packet->stream_index);
    if (found != streams.end()) write(found->second, packet.get());
    av_packet_unref(packet.get());
  }
  for (auto& [index, entry] : streams) {
    // The drain can still write samples, so it has to run before the files are closed.
    write(entry, nullptr);
    for (auto& file : entry.files) file->close();
  }
  return urls;
}

}  // namespace

// Extracts the channels of one source twice into a new folder, as float WAV files through the
// bridges and as 16-bit AIFF files through the separate loop, so the two can be compared. It
// blocks the calling thread. If no folder can be made, the result comes back in its initial state.
AVCFFAudioToAVAudioChannelFilesBridge::ChannelFilesDiagnostic AVCFFAudioToAVAudioChannelFilesBridge::temp(
    const platform::URL& source, double timeoutSeconds) {
  ChannelFilesDiagnostic result;
  std::error_code error;
  std::filesystem::path root = std::filesystem::temp_directory_path(error);
  if (error) return result;
  const auto made = platform::MakeNewPrivateFolder(root.string(), "vardelune-channels-");
  if (!made) return result;
  result.folder = *made;

  // The extraction needs a queue of its own: without one, RunOn would do the work on this thread
  // and the timeout could not cut the wait short.
  auto queue = platform::DispatchQueue::serial("vardelune.audio-channel-diagnostic");
  const auto extracted = platform::WaitForCallback<const std::vector<platform::URL>&, bool>(
      timeoutSeconds, [&](std::function<void(const std::vector<platform::URL>&, bool)> reply) {
        asynchronuslyExtractAudioChannelsFromMultipMediaFileAtURL(source, result.folder, queue, std::move(reply));
      });
  result.extracted = extracted.has_value();
  // On a timeout the folder is already recorded in the result, but both file lists stay unfilled
  // and the AIFF pass is not started.
  if (!result.extracted) {
    platform::Log("Channel extraction did not finish in time");
    return result;
  }
  result.floatFiles = std::get<0>(*extracted);
  // Runs on this thread, outside the timeout. Both passes use the same base name and numbering in
  // the same folder, and the extensions ".wav" and ".aiff" keep their files apart.
  result.aiffFiles = WriteChannelAIFFFiles(source, result.folder);
  return result;
}
