/*
 * Decodes one audio stream with FFmpeg, converts it to interleaved integers and collects all of it
 * in memory before writing the WAVE file. The header needs the final data size, so it is built
 * last and placed in front of the samples. The command-line function only checks its arguments and
 * turns the result into an exit status.
 */
#include "tools/audio_file_conversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <memory>

#include "platform/foundation/file_placement.h"
#include "platform/foundation/url.h"
#include "platform/media/ffmpeg_support.h"

namespace md = platform::ffmpeg;

namespace {

// Emits the lowest byte first and drops whatever lies above the requested count.
void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

std::vector<uint8_t> WaveHeader(int channels, int sampleRate, int bitsPerSample, uint64_t dataBytes) {
  std::vector<uint8_t> header;
  const auto append = [&](const char* text) { header.insert(header.end(), text, text + 4); };
  // Bytes for one sample of every channel: stereo at 24 bits gives 6, and at 48000 Hz a byte rate
  // of 288000.
  const int blockAlign = channels * bitsPerSample / 8;
  append("RIFF");
  // The 36 counts what follows this field before the samples: 4 for "WAVE", 24 for the format
  // chunk and 8 for the data chunk's head.
  PutLE(header, uint32_t(36 + dataBytes), 4);
  append("WAVE");
  append("fmt ");
  PutLE(header, 16, 4);
  PutLE(header, 1, 2);  // integer PCM
  PutLE(header, uint32_t(channels), 2);
  PutLE(header, uint32_t(sampleRate), 4);
  PutLE(header, uint32_t(sampleRate) * uint32_t(blockAlign), 4);
  PutLE(header, uint32_t(blockAlign), 2);
  PutLE(header, uint32_t(bitsPerSample), 2);
  append("data");
  PutLE(header, uint32_t(dataBytes), 4);
  return header;
}

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Appends interleaved signed samples of the resampler's output (16 or 32 bits)
// in the requested width.
void AppendSamples(std::vector<uint8_t>& data, const uint8_t* samples, int count, int channels, int bitsPerSample) {
  const size_t values = size_t(count) * size_t(channels);
  if (bitsPerSample == 16) {
    data.insert(data.end(), samples, samples + values * 2);
    return;
  }
  const auto* words = reinterpret_cast<const int32_t*>(samples);
  for (size_t i = 0; i < values; ++i) {
    const auto word = uint32_t(words[i]);
    if (bitsPerSample == 24) {
      // 0x12345678 becomes 0x123456, stored as 56 34 12.
      PutLE(data, word >> 8, 3);  // the top 24 bits
    } else {
      PutLE(data, word, 4);
    }
  }
}

}  // namespace

bool ConvertAudioFileToWave(const std::string& source, const std::string& destination, int bitsPerSample,
                            std::string* error) {
  if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32) return Fail(error, "unsupported sample size");
  std::string openError;
  // Relative paths are taken from the working folder; FFmpeg opens local files only.
  const md::FormatContextPtr input = md::OpenInputFile(platform::URL::fileURLWithPath(source).path(), &openError);
  if (!input) return Fail(error, "could not open " + source + ": " + openError);
  const int streamIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (streamIndex < 0) return Fail(error, "no sound in " + source);
  const AVStream* stream = input->streams[streamIndex];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  // An unknown codec leaves the context null, so it shares the failure path below with a decoder
  // that will not open.
  md::CodecContextPtr codec(decoder ? avcodec_alloc_context3(decoder) : nullptr);
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    return Fail(error, "no decoder for the sound of " + source);
  }
  const int channels = codec->ch_layout.nb_channels;
  const int sampleRate = codec->sample_rate;
  // With at most 64 channels of 4 bytes, the block size stays within 256 and fits its two-byte
  // header field.
  if (channels <= 0 || channels > 64 || sampleRate <= 0) return Fail(error, "sound without channels or rate");

  // The resampler has no packed 24-bit format, so 24-bit output is produced as 32 bits and
  // narrowed in AppendSamples.
  const AVSampleFormat outputFormat = bitsPerSample == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
  SwrContext* raw = nullptr;
  // Layout and rate are the same on both sides; only the sample format and its interleaving
  // change.
  const int made = swr_alloc_set_opts2(&raw, &codec->ch_layout, outputFormat, sampleRate, &codec->ch_layout,
                                       codec->sample_fmt, sampleRate, 0, nullptr);
  const md::SwrContextPtr resampler(raw);
  if (made < 0 || swr_init(resampler.get()) < 0) return Fail(error, "could not set up the sample conversion");

  std::vector<uint8_t> data;
  std::vector<uint8_t> buffer;
  md::PacketPtr packet(av_packet_alloc());
  md::FramePtr frame(av_frame_alloc());
  // Takes every frame the decoder has ready. EAGAIN means it wants another packet and EOF that it
  // has been flushed; both count as success.
  const auto drain = [&]() -> bool {
    while (true) {
      const int status = avcodec_receive_frame(codec.get(), frame.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
      if (status < 0) return false;
      const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
      // Four bytes per value is enough for either output format. Interleaved output uses a single
      // plane, hence the one-entry pointer array below.
      buffer.resize(size_t(std::max(capacity, 0)) * size_t(channels) * 4);
      uint8_t* out[1] = {buffer.data()};
      const int converted = swr_convert(resampler.get(), out, capacity,
                                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      if (converted < 0) return false;
      AppendSamples(data, buffer.data(), converted, channels, bitsPerSample);
    }
  };
  bool ok = true;
  while (ok && av_read_frame(input.get(), packet.get()) >= 0) {
    // Draining after each packet empties the decoder, so the next send is not refused for lack of
    // room. Packets of other streams are skipped but still unreferenced.
    if (packet->stream_index == streamIndex) ok = avcodec_send_packet(codec.get(), packet.get()) >= 0 && drain();
    av_packet_unref(packet.get());
  }
  // A null packet starts the flush, which releases frames the decoder was holding back; without it
  // the end of the sound could be lost.
  if (ok) ok = avcodec_send_packet(codec.get(), nullptr) >= 0 && drain();
  if (!ok) return Fail(error, "the sound of " + source + " could not be decoded");
  // The RIFF size field holds 36 plus the data size in 32 bits, so the data may reach 4294967259
  // bytes at most.
  if (data.size() > 0xFFFFFFFFull - 36) return Fail(error, "the sound is too long for a WAVE file");

  std::vector<uint8_t> file = WaveHeader(channels, sampleRate, bitsPerSample, data.size());
  file.insert(file.end(), data.begin(), data.end());
  // The destination is first touched here, so a failure to open or decode the source leaves it
  // alone.
  if (!platform::WriteFileIntoPlace(destination, file.data(), file.size())) {
    return Fail(error, "could not write " + destination);
  }
  return true;
}

int RunAudioConverterCommand(const std::vector<std::string>& arguments, std::string* error) {
  if (arguments.size() != 6 || arguments[0] != "-f" || arguments[1] != "WAVE" || arguments[2] != "-d") {
    if (error) *error = "usage: afconvert -f WAVE -d I16|I24|I32 source destination";
    return 2;
  }
  int bits = 0;
  if (arguments[3] == "I16") bits = 16;
  if (arguments[3] == "I24") bits = 24;
  if (arguments[3] == "I32") bits = 32;
  // Still zero when no known format matched. Status 2 marks a bad command line, while 1 marks a
  // conversion that failed.
  if (bits == 0) {
    if (error) *error = "unsupported data format " + arguments[3];
    return 2;
  }
  return ConvertAudioFileToWave(arguments[4], platform::URL::fileURLWithPath(arguments[5]).path(), bits, error) ? 0 : 1;
}
