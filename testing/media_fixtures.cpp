/*
 * Makes media files for tests and reads them back by routes of its own. WriteTestMovie encodes
 * computed pictures and tones through the FFmpeg libraries, and the Direct functions demux and
 * decode with the same libraries. The other writers and probes start the ffmpeg and ffprobe
 * commands through RunTool, which sends a tool's output to a temporary file that the caller parses
 * and then removes. Readers answer an empty result, or -1 for a count, when a file cannot be
 * opened, while writers answer false. The temporary files are named by process id, so the tool
 * calls within one process must follow one another.
 */
#include "testing/media_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/media/ffmpeg_support.h"

namespace vardelune_testing {
namespace {

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Closed as the media layer's output owner closes one: the file, then the context.
struct Muxer {
  // Null until the muxer is allocated, so an early return before that closes nothing.
  AVFormatContext* context = nullptr;
  ~Muxer() {
    if (context) platform::ffmpeg::OutputContextCloser()(context);
  }
};

// Owns the codec context only; the stream belongs to the muxer's format context. WriteTestMovie
// declares its encoders after the muxer, so they are destroyed first.
struct Encoder {
  AVCodecContext* context = nullptr;
  AVStream* stream = nullptr;
  ~Encoder() { avcodec_free_context(&context); }
};

// Sends one frame to the encoder and writes every packet that is ready as a result. A null frame
// tells the encoder that no more will come and brings out the packets it held back; after that it
// takes no further frames.
bool Drain(Encoder& encoder, AVFormatContext* muxer, AVFrame* frame, std::string* error) {
  int sent = avcodec_send_frame(encoder.context, frame);
  if (sent < 0) {
    if (error) *error = "send: " + ErrorText(sent);
    return false;
  }
  AVPacket* packet = av_packet_alloc();
  for (;;) {
    int received = avcodec_receive_packet(encoder.context, packet);
    // EAGAIN means the encoder wants another frame before it can give more, and EOF that a flush
    // is complete. Neither is a failure.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) {
      av_packet_free(&packet);
      if (error) *error = "receive: " + ErrorText(received);
      return false;
    }
    // The encoder counts in its own time base, but avformat_write_header may have given the stream
    // another. From 1/25 to 1/12800, for instance, picture 1 moves from time 1 to 512.
    av_packet_rescale_ts(packet, encoder.context->time_base, encoder.stream->time_base);
    packet->stream_index = encoder.stream->index;
    // The writer takes over the packet's data and leaves the packet blank, so the same packet
    // serves the next round.
    int written = av_interleaved_write_frame(muxer, packet);
    if (written < 0) {
      av_packet_free(&packet);
      if (error) *error = "write: " + ErrorText(written);
      return false;
    }
  }
  av_packet_free(&packet);
  return true;
}

}  // namespace

// Draws a 4:2:0 picture from its index alone: a diagonal grey ramp with a white box that moves 4
// pixels right and 2 down per index. At 320 × 180 the box is 30 wide, and picture 10 has it at
// (40, 20). A decoded picture can be compared with a fresh call for the same index and size.
PlanarPicture TestPicture(int index, int width, int height) {
  PlanarPicture picture;
  picture.width = width;
  picture.height = height;
  picture.y.resize(static_cast<size_t>(width * height));
  // Chroma sizes round up, so a picture 5 pixels wide has 3 chroma columns.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  picture.cb.resize(static_cast<size_t>(cw * ch));
  picture.cr.resize(static_cast<size_t>(cw * ch));
  const int box = std::max(8, height / 6);
  // The box wraps before it reaches the edge. Where the picture is no larger than the box, the
  // floor of 1 avoids a remainder by zero and the box stays at 0.
  const int bx = (index * 4) % std::max(1, width - box);
  const int by = (index * 2) % std::max(1, height - box);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The ramp stays between 16 and 215, so the box at 235 stands out everywhere.
      int value = 16 + ((x + y) * 200) / std::max(1, width + height);
      if (x >= bx && x < bx + box && y >= by && y < by + box) value = 235;
      picture.y[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(value);
    }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      picture.cb[static_cast<size_t>(y * cw + x)] = static_cast<uint8_t>(64 + (x * 128) / std::max(1, cw));
      picture.cr[static_cast<size_t>(y * cw + x)] = static_cast<uint8_t>(64 + (y * 128) / std::max(1, ch));
    }
  return picture;
}

// Channel 0 sounds at 440 Hz, channel 1 at 880 Hz and so on, so that swapped or mixed channels can
// be heard apart. The phase comes from the absolute sample number, which keeps the tone unbroken
// across encoder frames.
float TestToneSample(int64_t n, int channel, int sampleRate) {
  const double frequency = 440.0 * (channel + 1);
  return static_cast<float>(0.25 * std::sin(2 * M_PI * frequency * static_cast<double>(n) / sampleRate));
}

// Opens the encoders that are named, writes the header, then all pictures, then all sound, then
// the trailer. An empty encoder name leaves that stream out. On failure it answers false, with the
// failing step in *error when the caller gave one, and a partly written file may stay on disk.
bool WriteTestMovie(const std::string& path, const TestMovieOptions& options, std::string* error) {
  Muxer muxer;
  int status = avformat_alloc_output_context2(&muxer.context, nullptr, options.container.c_str(), path.c_str());
  if (status < 0 || !muxer.context) {
    if (error) *error = "muxer: " + ErrorText(status);
    return false;
  }
  Encoder video, audio;
  const AVRational rate{options.frameRateNumerator, options.frameRateDenominator};
  if (!options.videoEncoder.empty()) {
    const AVCodec* codec = avcodec_find_encoder_by_name(options.videoEncoder.c_str());
    if (!codec) {
      if (error) *error = "no encoder " + options.videoEncoder;
      return false;
    }
    video.context = avcodec_alloc_context3(codec);
    video.context->width = options.width;
    video.context->height = options.height;
    // One tick is one picture, so a picture's index is its timestamp.
    video.context->time_base = av_inv_q(rate);
    video.context->framerate = rate;
    // Starts from the first pixel format the encoder lists and prefers YUV420P when that is
    // listed, since TestPicture draws in it and no conversion is then needed. An encoder without a
    // list gets YUV420P.
    video.context->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* f = codec->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f)
      if (*f == AV_PIX_FMT_YUV420P) video.context->pix_fmt = AV_PIX_FMT_YUV420P;
    video.context->gop_size = 12;
    // These only label the stream as BT.709; the sample values stay as TestPicture computed them.
    video.context->color_primaries = AVCOL_PRI_BT709;
    video.context->color_trc = AVCOL_TRC_BT709;
    video.context->colorspace = AVCOL_SPC_BT709;
    // Containers such as MOV keep the codec's headers in the file header instead of in the
    // packets. The flag counts only if it is set before the encoder opens.
    if (muxer.context->oformat->flags & AVFMT_GLOBALHEADER) video.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (options.videoEncoder == "libx264") {
      av_opt_set(video.context->priv_data, "preset", "veryfast", 0);
      av_opt_set(video.context->priv_data, "crf", "18", 0);
    }
    if ((status = avcodec_open2(video.context, codec, nullptr)) < 0) {
      if (error) *error = "open video: " + ErrorText(status);
      return false;
    }
    video.stream = avformat_new_stream(muxer.context, nullptr);
    // Copied after opening, because the encoder fills in its header data only then.
    avcodec_parameters_from_context(video.stream->codecpar, video.context);
    video.stream->time_base = video.context->time_base;
    video.stream->avg_frame_rate = rate;
    // The muxer reads this tag while it writes the header, so it has to be set before that.
    if (!options.timecode.empty()) av_dict_set(&video.stream->metadata, "timecode", options.timecode.c_str(), 0);
  }
  if (!options.audioEncoder.empty()) {
    const AVCodec* codec = avcodec_find_encoder_by_name(options.audioEncoder.c_str());
    if (!codec) {
      if (error) *error = "no encoder " + options.audioEncoder;
      return false;
    }
    audio.context = avcodec_alloc_context3(codec);
    audio.context->sample_rate = options.sampleRate;
    // Picks FFmpeg's usual layout for the channel count, such as stereo for 2.
    av_channel_layout_default(&audio.context->ch_layout, options.channels);
    audio.context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    audio.context->time_base = AVRational{1, options.sampleRate};
    audio.context->bit_rate = 128000;
    if (muxer.context->oformat->flags & AVFMT_GLOBALHEADER) audio.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((status = avcodec_open2(audio.context, codec, nullptr)) < 0) {
      if (error) *error = "open audio: " + ErrorText(status);
      return false;
    }
    audio.stream = avformat_new_stream(muxer.context, nullptr);
    avcodec_parameters_from_context(audio.stream->codecpar, audio.context);
    audio.stream->time_base = audio.context->time_base;
  }
  // The file is created only after both encoders have opened, so an unknown encoder name leaves no
  // file behind.
  if ((status = avio_open(&muxer.context->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    if (error) *error = "open file: " + ErrorText(status);
    return false;
  }
  AVDictionary* muxerOptions = nullptr;
  // The MOV muxer then moves its index in front of the media data when the trailer is written.
  if (options.indexFirst) av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
  status = avformat_write_header(muxer.context, &muxerOptions);
  // Options the muxer did not take stay in the dictionary, so it is freed on success and on
  // failure.
  av_dict_free(&muxerOptions);
  if (status < 0) {
    if (error) *error = "header: " + ErrorText(status);
    return false;
  }
  AVFrame* frame = av_frame_alloc();
  // Frees the one shared frame on every return path; the loops below unreference its buffers after
  // each use.
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frameOwner(frame, [](AVFrame* f) { av_frame_free(&f); });
  if (video.context) {
    platform::ffmpeg::SwsContextPtr sws;
    for (int i = 0; i < options.frameCount; ++i) {
      PlanarPicture picture = TestPicture(i, options.width, options.height);
      frame->format = video.context->pix_fmt;
      frame->width = options.width;
      frame->height = options.height;
      // Each picture gets a new buffer, because the encoder may still hold a reference to the last
      // one.
      av_frame_get_buffer(frame, 0);
      const uint8_t* planes[3] = {picture.y.data(), picture.cb.data(), picture.cr.data()};
      const int strides[3] = {options.width, (options.width + 1) / 2, (options.width + 1) / 2};
      // sws_getCachedContext keeps the old context when the parameters match and otherwise frees
      // it and makes a new one. It therefore has to receive ownership through release(), and
      // reset() takes back whatever it returns.
      sws.reset(sws_getCachedContext(sws.release(), options.width, options.height, AV_PIX_FMT_YUV420P, options.width,
                                     options.height, video.context->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr));
      sws_scale(sws.get(), planes, strides, 0, options.height, frame->data, frame->linesize);
      frame->pts = i;
      const bool ok = Drain(video, muxer.context, frame, error);
      av_frame_unref(frame);
      if (!ok) return false;
    }
    sws.reset();
    // Encoders may hold pictures back to reorder them; without this flush the last ones would be
    // missing from the file.
    if (!Drain(video, muxer.context, nullptr, error)) return false;
  }
  if (audio.context) {
    // Gives the sound the length of the pictures: 50 pictures at 25 a second make 96000 samples at
    // 48000 Hz, and 30 pictures at 30000/1001 make 48048.
    const int64_t total = av_rescale(options.frameCount, static_cast<int64_t>(options.sampleRate) * rate.den, rate.num);
    // Encoders such as AAC fix the samples per frame. Those that take any number, such as PCM,
    // report 0 and get 1024.
    const int chunk = audio.context->frame_size > 0 ? audio.context->frame_size : 1024;
    for (int64_t n = 0; n < total; n += chunk) {
      // The last frame is cut to what is left, so that the total is not exceeded.
      const int count = static_cast<int>(std::min<int64_t>(chunk, total - n));
      frame->format = audio.context->sample_fmt;
      frame->nb_samples = count;
      frame->sample_rate = options.sampleRate;
      av_channel_layout_copy(&frame->ch_layout, &audio.context->ch_layout);
      av_frame_get_buffer(frame, 0);
      const bool planar = av_sample_fmt_is_planar(audio.context->sample_fmt);
      for (int s = 0; s < count; ++s)
        for (int c = 0; c < options.channels; ++c) {
          const float v = TestToneSample(n + s, c, options.sampleRate);
          // Planar formats keep one plane per channel, while packed ones interleave all channels
          // in plane 0: in stereo, sample 3 of channel 1 is element 3 × 2 + 1 = 7. Integer formats
          // scale the float by their largest value, so the peak of 0.25 becomes 8191 in 16 bits.
          switch (audio.context->sample_fmt) {
            case AV_SAMPLE_FMT_FLTP:
              reinterpret_cast<float*>(frame->data[c])[s] = v;
              break;
            case AV_SAMPLE_FMT_FLT:
              reinterpret_cast<float*>(frame->data[0])[s * options.channels + c] = v;
              break;
            case AV_SAMPLE_FMT_S16:
              reinterpret_cast<int16_t*>(frame->data[0])[s * options.channels + c] = static_cast<int16_t>(v * 32767);
              break;
            case AV_SAMPLE_FMT_S16P:
              reinterpret_cast<int16_t*>(frame->data[c])[s] = static_cast<int16_t>(v * 32767);
              break;
            case AV_SAMPLE_FMT_S32P:
              reinterpret_cast<int32_t*>(frame->data[c])[s] = static_cast<int32_t>(v * 2147483647.0);
              break;
            default:
              (void)planar;
              break;
          }
        }
      // The time base is one sample, so the timestamp is the number of the frame's first sample.
      frame->pts = n;
      const bool ok = Drain(audio, muxer.context, frame, error);
      av_frame_unref(frame);
      if (!ok) return false;
    }
    if (!Drain(audio, muxer.context, nullptr, error)) return false;
  }
  // Completes the file; a MOV gets its index here and cannot be read without it.
  if ((status = av_write_trailer(muxer.context)) < 0) {
    if (error) *error = "trailer: " + ErrorText(status);
    return false;
  }
  return true;
}

namespace {

// The caller closes the context (CloseLocal).
AVFormatContext* OpenLocal(const std::string& path) { return platform::ffmpeg::OpenInputFile(path, nullptr).release(); }

// Closes a context of OpenLocal with the file's own I/O context.
void CloseLocal(AVFormatContext*& context) {
  if (context) platform::ffmpeg::FormatContextCloser()(context);
  // Cleared through the reference, so closing a second time does nothing.
  context = nullptr;
}

}  // namespace

// Decodes every picture of the best video stream, in output order, to 8-bit 4:2:0 with its time in
// seconds. It stays apart from the application's own reader, so a test can hold one against the
// other. A file without a decodable video stream gives an empty list.
std::vector<DecodedPicture> DecodeVideoDirectly(const std::string& path) {
  std::vector<DecodedPicture> pictures;
  AVFormatContext* context = OpenLocal(path);
  if (!context) return pictures;
  const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = index >= 0 ? avcodec_find_decoder(context->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  // A missing stream leaves the codec null and so the decoder null, and the first test then stops
  // before `index` is used on the stream array.
  if (!decoder || avcodec_parameters_to_context(decoder, context->streams[index]->codecpar) < 0 ||
      avcodec_open2(decoder, codec, nullptr) < 0) {
    avcodec_free_context(&decoder);
    CloseLocal(context);
    return pictures;
  }
  const AVRational timeBase = context->streams[index]->time_base;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  platform::ffmpeg::SwsContextPtr sws;
  // Takes all pictures that are ready, which may be none or several for one packet. The sizes come
  // from each frame, so a change of size within the stream is followed.
  auto receive = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      DecodedPicture decoded;
      PlanarPicture& p = decoded.picture;
      p.width = frame->width;
      p.height = frame->height;
      const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
      p.y.resize(static_cast<size_t>(p.width * p.height));
      p.cb.resize(static_cast<size_t>(cw * ch));
      p.cr.resize(static_cast<size_t>(cw * ch));
      uint8_t* planes[3] = {p.y.data(), p.cb.data(), p.cr.data()};
      int strides[3] = {p.width, cw, cw};
      // Point sampling at an unchanged size takes luma over without blending neighbours; a source
      // already in YUV420P keeps its values.
      sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), p.width, p.height, AV_PIX_FMT_YUV420P,
                                     SWS_POINT, nullptr, nullptr, nullptr));
      sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
      // Stream ticks times the tick's length: 512 at 1/12800 is 0.04 seconds.
      decoded.seconds = frame->best_effort_timestamp * av_q2d(timeBase);
      pictures.push_back(std::move(decoded));
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(context, packet) >= 0) {
    // A packet the decoder refuses is passed over and reading goes on, so a damaged file still
    // yields the pictures that decode.
    if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0) receive();
    av_packet_unref(packet);
  }
  // A null packet puts the decoder into draining, and the call after it collects the pictures it
  // had held back for reordering.
  avcodec_send_packet(decoder, nullptr);
  receive();
  sws.reset();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  CloseLocal(context);
  return pictures;
}

// Decodes the whole video and answers how many pictures came through, or -1 when the file or its
// decoder cannot be opened. The pixels are thrown away; only the work and the count matter. With
// DirectConversion::None the conversion is left out.
int64_t DecodeTo2vuyDirectly(const std::string& path, DirectConversion conversion) {
  AVFormatContext* context = OpenLocal(path);
  if (!context) return -1;
  const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = index >= 0 ? avcodec_find_decoder(context->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  // Lets FFmpeg choose the thread count. It has to be set before the decoder opens, since the
  // threads are made there.
  if (decoder) av_opt_set(decoder, "threads", "auto", 0);
  if (!decoder || avcodec_parameters_to_context(decoder, context->streams[index]->codecpar) < 0 ||
      avcodec_open2(decoder, codec, nullptr) < 0) {
    avcodec_free_context(&decoder);
    CloseLocal(context);
    return -1;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  platform::ffmpeg::SwsContextPtr sws;
  // Shared by all pictures, so it is allocated again only when a larger picture comes.
  std::vector<uint8_t> packed;
  int64_t pictures = 0;
  auto receive = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      if (conversion == DirectConversion::None) {
        ++pictures;
        av_frame_unref(frame);
        continue;
      }
      // UYVY stores two bytes per pixel, so a row of 1920 pixels takes 3840 bytes.
      const int stride = frame->width * 2;
      packed.resize(static_cast<size_t>(stride) * static_cast<size_t>(frame->height));
      uint8_t* planes[1] = {packed.data()};
      int strides[1] = {stride};
      sws.reset(sws_getCachedContext(
          sws.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
          frame->height, AV_PIX_FMT_UYVY422, conversion == DirectConversion::Fastest ? SWS_FAST_BILINEAR : SWS_BICUBIC,
          nullptr, nullptr, nullptr));
      // sws_scale answers the number of rows written; a picture that fails to convert is not
      // counted.
      if (sws && sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) > 0) ++pictures;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(context, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0) receive();
    av_packet_unref(packet);
  }
  avcodec_send_packet(decoder, nullptr);
  receive();
  sws.reset();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  CloseLocal(context);
  return pictures;
}

// Returns the compressed packets of the best stream in file order, undecoded, so that two files
// can be compared byte for byte. Any media type other than "audio" means video.
std::vector<std::vector<uint8_t>> ReadPacketsDirectly(const std::string& path, const std::string& mediaType) {
  std::vector<std::vector<uint8_t>> packets;
  AVFormatContext* context = OpenLocal(path);
  if (!context) return packets;
  const AVMediaType type = mediaType == "audio" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
  const int index = av_find_best_stream(context, type, -1, -1, nullptr, 0);
  AVPacket* packet = av_packet_alloc();
  while (index >= 0 && av_read_frame(context, packet) >= 0) {
    // The bytes are copied, because the packet's data is released just below.
    if (packet->stream_index == index) packets.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  CloseLocal(context);
  return packets;
}

namespace {

// Runs a program by absolute path with its standard output in `output`
// (else /dev/null) and its messages in *messages; waits at most two minutes.
bool RunTool(std::vector<std::string> all, const std::string& output, std::string* messages) {
  // The pointers lead into `all`, which is held by value and must stay unchanged until the child
  // has started.
  std::vector<char*> argv;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string log =
      std::filesystem::temp_directory_path().string() + "/vardelune-ffmpeg-" + std::to_string(::getpid()) + ".log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Messages go to a file rather than a pipe, so a talkative tool cannot block on a full pipe
  // while this process waits.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  // posix_spawn does not search PATH, which is why the callers pass absolute paths.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    if (messages) *messages = "cannot start " + all.front();
    return false;
  }
  // Waits on the child's pid file descriptor, bounded.
  int status = 0;
  bool exited = false;
  // A pid file descriptor becomes readable when the process ends, so poll can wait for the child
  // with a time limit, here 120000 ms. waitpid then collects its exit status.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    exited = ::poll(&entry, 1, 120000) == 1 && ::waitpid(pid, &status, 0) == pid;
    ::close(pidfd);
  }
  // Without a collected exit the child is killed and then reaped, so that no zombie stays behind.
  // `exited` remains false and the run counts as failed.
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // The log is read before it is removed, and only after the child has ended, so its text is
  // complete.
  std::ifstream text(log);
  std::string logged((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  std::remove(log.c_str());
  // Success needs a normal exit with code 0; an end by a signal is a failure.
  const bool ok = exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok && messages) *messages = exited ? all.front() + " failed: " + logged : all.front() + " did not finish";
  return ok;
}

}  // namespace

bool RunFFmpeg(const std::vector<std::string>& arguments, std::string* error) {
  // -nostdin keeps ffmpeg from reading the test's own input, and -y overwrites an existing target
  // without asking.
  std::vector<std::string> all = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunTool(std::move(all), "", error);
}

// Reads one ProbedStream per stream from ffprobe's compact output, where a line looks like
// "index=0|codec_name=h264|codec_type=video". The list is empty when ffprobe fails.
std::vector<ProbedStream> ProbeStreams(const std::string& path, bool countFrames) {
  std::vector<std::string> all = {"/usr/bin/ffprobe", "-v", "error"};
  // Counting decodes the whole file, which takes time. Without it ffprobe has no frame count to
  // give, and `frames` keeps its initial value.
  if (countFrames) all.push_back("-count_frames");
  all.insert(all.end(), {"-show_entries",
                         "stream=index,codec_type,codec_name,start_time,nb_read_frames,width,height,duration,channels,"
                         "r_frame_rate",
                         "-of", "compact=p=0:nk=0", path});
  const std::string output =
      std::filesystem::temp_directory_path().string() + "/vardelune-ffprobe-" + std::to_string(::getpid()) + ".txt";
  std::vector<ProbedStream> streams;
  if (RunTool(std::move(all), output, nullptr)) {
    std::ifstream lines(output);
    std::vector<int> indices;
    for (std::string line; std::getline(lines, line);) {
      ProbedStream stream;
      int index = -1;
      size_t start = 0;
      // Cuts the line at each "|". The last field ends at the line's end, which puts `start` one
      // past it and ends the loop.
      while (start <= line.size()) {
        size_t end = line.find('|', start);
        if (end == std::string::npos) end = line.size();
        const std::string field = line.substr(start, end - start);
        start = end + 1;
        const size_t equals = field.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = field.substr(0, equals), value = field.substr(equals + 1);
        // ffprobe prints "N/A" for what it cannot tell; such a field keeps its initial value
        // instead of turning into 0.
        const bool known = !value.empty() && value != "N/A";
        if (key == "codec_type") stream.type = value;
        if (key == "codec_name") stream.codec = value;
        if (key == "start_time" && known) stream.start = std::strtod(value.c_str(), nullptr);
        if (key == "nb_read_frames" && known) stream.frames = std::strtoll(value.c_str(), nullptr, 10);
        if (key == "width" && known) stream.width = std::atoi(value.c_str());
        if (key == "height" && known) stream.height = std::atoi(value.c_str());
        if (key == "duration" && known) stream.duration = std::strtod(value.c_str(), nullptr);
        if (key == "channels" && known) stream.channels = std::atoi(value.c_str());
        // Kept as ffprobe's fraction, such as "30000/1001", so that no precision is lost.
        if (key == "r_frame_rate" && known) stream.frameRate = value;
        if (key == "index" && known) index = std::atoi(value.c_str());
      }
      // ffprobe can list a stream a second time under a program, as in transport streams. The
      // first line for an index wins.
      if (std::find(indices.begin(), indices.end(), index) != indices.end()) continue;
      indices.push_back(index);
      if (!stream.type.empty()) streams.push_back(stream);
    }
  }
  std::remove(output.c_str());
  return streams;
}

// Maps ffprobe's flat keys to their values, so "streams.stream.0.width=320" becomes the value 320
// under the full dotted key. The options choose what is shown; a failed run gives an empty map.
std::map<std::string, std::string> ProbeFlat(const std::string& path, const std::vector<std::string>& options) {
  std::vector<std::string> all = {"/usr/bin/ffprobe", "-v", "error"};
  all.insert(all.end(), options.begin(), options.end());
  all.insert(all.end(), {"-of", "flat", path});
  const std::string output =
      std::filesystem::temp_directory_path().string() + "/vardelune-ffprobe-" + std::to_string(::getpid()) + ".txt";
  std::map<std::string, std::string> values;
  if (RunTool(std::move(all), output, nullptr)) {
    std::ifstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      const auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      // Flat output puts strings in quotes and leaves numbers bare; dropping the outer pair makes
      // both read alike.
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      values[line.substr(0, equals)] = value;
    }
  }
  std::remove(output.c_str());
  return values;
}

// Decodes up to `seconds` of one track to interleaved 32-bit floats. `audioIndex` counts the sound
// streams alone, so 0 is the first track even when a picture stream precedes it.
std::vector<float> DecodeSoundWithFFmpeg(const std::string& path, size_t audioIndex, double seconds) {
  const std::string output =
      std::filesystem::temp_directory_path().string() + "/vardelune-sound-" + std::to_string(::getpid()) + ".f32";
  std::vector<float> samples;
  // The final "-" sends the samples to standard output, which RunTool directs into the file.
  if (RunTool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:" + std::to_string(audioIndex),
               "-t", std::to_string(seconds), "-f", "f32le", "-acodec", "pcm_f32le", "-"},
              output, nullptr)) {
    std::ifstream file(output, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The division drops an incomplete sample at the end, so the copy below stays within both
    // buffers.
    samples.resize(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  }
  std::remove(output.c_str());
  return samples;
}

// Measures how strongly one frequency sounds in one channel, using the Goertzel algorithm, which
// computes a single frequency of a Fourier transform. Over a whole number of cycles a sine of
// amplitude 0.25 gives about 0.25, and a frequency that is absent gives about 0. `from` and
// `length` are in seconds.
double ToneAmplitude(const std::vector<float>& samples, int channels, int channel, int sampleRate, double frequency,
                     double from, double length) {
  if (channels <= 0 || channel < 0 || channel >= channels || sampleRate <= 0 || length <= 0) return 0;
  const size_t first = size_t(std::max(0.0, from) * sampleRate), count = size_t(length * sampleRate);
  // A window that runs past the end gives 0 rather than a shorter measurement. In stereo at 48000
  // Hz, from 0.5 for 0.25 seconds needs (24000 + 12000) × 2 = 72000 values.
  if (count == 0 || (first + count) * size_t(channels) > samples.size()) return 0;
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
  double previous = 0, before = 0;
  for (size_t i = 0; i < count; ++i) {
    // Each step needs only the last two results, so the window is read once and nothing is stored.
    const double value = samples[(first + i) * size_t(channels) + size_t(channel)] + coefficient * previous - before;
    before = previous;
    previous = value;
  }
  const double power = previous * previous + before * before - coefficient * previous * before;
  // A sine's transform has the magnitude amplitude × count / 2, which this undoes. Rounding can
  // push the power just below zero, hence the floor before the root.
  return 2 * std::sqrt(std::max(0.0, power)) / double(count);
}

// Answers the first line ffprobe prints for the container's format name, or an empty string when
// it fails.
std::string ProbeFormatName(const std::string& path) {
  const std::string output =
      std::filesystem::temp_directory_path().string() + "/vardelune-ffprobe-" + std::to_string(::getpid()) + ".txt";
  std::string name;
  if (RunTool({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", path},
              output, nullptr)) {
    std::ifstream text(output);
    std::getline(text, name);
  }
  std::remove(output.c_str());
  return name;
}

namespace {

// The timecode of the first GOP header of an MPEG-1/2 video stream in an
// MPEG program or elementary stream, where such a file keeps its start
// timecode; empty for other files or without one. It is read from the first
// picture's bytes: the decoder's frame tags lag a picture behind in a stream
// of intra-only GOPs.
std::string FirstGOPTimecode(const std::string& path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return {};
  std::string timecode;
  const std::string format = context->iformat->name;
  // "mpeg" is FFmpeg's name for a program stream and "mpegvideo" for a bare video stream; for
  // other formats the loop below never starts.
  const bool mpeg = format == "mpeg" || format == "mpegvideo";
  AVPacket* packet = av_packet_alloc();
  // A program stream makes its streams as their first packets come.
  while (mpeg && packet && av_read_frame(context, packet) >= 0) {
    const bool ours = context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // A GOP start code, then drop-frame flag, hours (5 bits), minutes (6),
    // a marker bit, seconds (6) and pictures (6).
    for (int i = 0; ours && i + 8 <= packet->size; ++i) {
      // The bytes 00 00 01 B8 mark a GOP header. The loop's bound leaves room for these four and
      // the four that hold the timecode.
      const uint8_t* at = packet->data + i;
      if (at[0] != 0 || at[1] != 0 || at[2] != 1 || at[3] != 0xB8) continue;
      const uint32_t bits = uint32_t(at[4]) << 24 | uint32_t(at[5]) << 16 | uint32_t(at[6]) << 8 | uint32_t(at[7]);
      char text[16];
      // From the top bit down: the flag at 31, hours from 26, minutes from 20, the marker at 19,
      // seconds from 13 and pictures from 7. The bytes 04 08 00 00 therefore read as
      // "01:00:00:00".
      std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", (bits >> 26) & 0x1F, (bits >> 20) & 0x3F,
                    (bits >> 13) & 0x3F, (bits >> 31) != 0 ? ';' : ':', (bits >> 7) & 0x3F);
      timecode = text;
      break;
    }
    av_packet_unref(packet);
    // Sound packets are passed over, but the first video packet ends the search whether it held a
    // GOP header or not.
    if (ours) break;
  }
  av_packet_free(&packet);
  CloseLocal(context);
  return timecode;
}

}  // namespace

// Prefers a timecode tag of the container or a stream, and looks into the MPEG video itself only
// when ffprobe shows none. Empty when neither has one.
std::string ProbeStartTimecode(const std::string& path) {
  const std::string output =
      std::filesystem::temp_directory_path().string() + "/vardelune-ffprobe-" + std::to_string(::getpid()) + ".txt";
  // The first timecode ffprobe prints with these options.
  const auto first = [&](std::vector<std::string> options) {
    std::vector<std::string> all{"/usr/bin/ffprobe", "-v", "error"};
    all.insert(all.end(), options.begin(), options.end());
    all.insert(all.end(), {"-of", "csv=p=0", path});
    std::string timecode;
    if (RunTool(std::move(all), output, nullptr)) {
      std::ifstream text(output);
      for (std::string line; timecode.empty() && std::getline(text, line);) {
        // CSV lines can be empty or start with a separator, so the timecode is cut out from the
        // first character that is neither comma nor blank up to the next such one.
        const size_t start = line.find_first_not_of(", \t\r");
        if (start == std::string::npos) continue;
        timecode = line.substr(start, line.find_first_of(", \t\r", start) - start);
      }
    }
    std::remove(output.c_str());
    return timecode;
  };
  const std::string timecode = first({"-show_entries", "format_tags=timecode:stream_tags=timecode"});
  if (!timecode.empty()) return timecode;
  return FirstGOPTimecode(path);
}

// Lets ffmpeg generate its own test pattern and a 440 Hz sine and encode them. The order matters:
// inputs come first, since options that follow them apply to the output, and the path comes last.
// An empty codec name leaves out both the input and its options.
bool WriteFFmpegMovie(const std::string& path, const FFmpegMovieOptions& options, std::string* error) {
  const std::string seconds = std::to_string(options.seconds);
  std::vector<std::string> arguments;
  if (!options.videoCodec.empty())
    arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=" + seconds});
  if (!options.audioCodec.empty())
    arguments.insert(arguments.end(),
                     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds});
  if (!options.videoCodec.empty()) arguments.insert(arguments.end(), {"-c:v", options.videoCodec});
  if (!options.audioCodec.empty())
    arguments.insert(arguments.end(), {"-c:a", options.audioCodec, "-ac", std::to_string(options.channels)});
  if (!options.timecode.empty()) arguments.insert(arguments.end(), {"-timecode", options.timecode});
  // Placed after the fixed options, just before the path, so that they apply to the output file.
  arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
  arguments.push_back(path);
  return RunFFmpeg(arguments, error);
}

bool WriteTruncatedCopy(const std::string& source, const std::string& target, size_t keepBytes) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes(keepBytes);
  in.read(bytes.data(), static_cast<std::streamsize>(keepBytes));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  // gcount is what was really read, so a source shorter than keepBytes is copied whole without
  // padding.
  out.write(bytes.data(), in.gcount());
  return static_cast<bool>(out);
}

// Fills the file after `header` with noise from a fixed seed, so every run gets the same bytes and
// a failure can be repeated. A header longer than `bytes` is still written whole.
bool WriteGarbageFile(const std::string& path, size_t bytes, const std::string& header) {
  std::mt19937 random(12345);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << header;
  for (size_t i = header.size(); i < bytes; ++i) out.put(static_cast<char>(random() & 0xFF));
  return static_cast<bool>(out);
}

// mkdtemp replaces the X's in place with a unique ending, so it needs a writable, null-terminated
// copy of the name. When it fails, path_ stays empty.
TemporaryFolder::TemporaryFolder() {
  std::string base = std::filesystem::temp_directory_path().string() + "/vardelune-media-XXXXXX";
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (mkdtemp(name.data())) path_ = name.data();
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // An empty path means that no folder was made, so there is nothing to remove. The error code
  // overload keeps the destructor from throwing when a removal fails.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace vardelune_testing
