/*
 * Compresses pictures with FFmpeg's software encoders behind a session that takes properties,
 * frames and a callback. The encoder is opened by the first encodeFrame, from the properties set
 * until then. Most codecs run through one context: a frame is sent and the packets that are ready
 * go to the callback. ProRes on a machine with several processors instead uses a set of
 * single-threaded coders on their own threads, and deliverCoded puts their results back in order.
 * Callbacks run on the thread that calls the session, and completeFrames has to be called to get
 * the last frames out.
 */
#include "platform/media/compression_session.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/foundation/log.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/media_codecs.h"

namespace platform {

using namespace media_detail;

namespace {

// The encoder of each code this layer writes, and the picture format it is
// fed. The FFmpeg profile that selects a code (the ProRes family) is the codec
// table's (media_codecs.h).
struct EncoderEntry {
  uint32_t codecType;
  const char* encoder;
  // Becomes the context's pix_fmt; incoming pixel buffers are converted to it before they are
  // encoded.
  AVPixelFormat pixelFormat;
};

const EncoderEntry kEncoders[] = {
    {.codecType = FourCharCode("avc1"), .encoder = "libx264", .pixelFormat = AV_PIX_FMT_YUV420P},
    {.codecType = FourCharCode("hvc1"), .encoder = "libx265", .pixelFormat = AV_PIX_FMT_YUV420P},
    {.codecType = FourCharCode("apco"), .encoder = "prores_ks", .pixelFormat = AV_PIX_FMT_YUV422P10LE},
    {.codecType = FourCharCode("apcs"), .encoder = "prores_ks", .pixelFormat = AV_PIX_FMT_YUV422P10LE},
    {.codecType = FourCharCode("apcn"), .encoder = "prores_ks", .pixelFormat = AV_PIX_FMT_YUV422P10LE},
    {.codecType = FourCharCode("apch"), .encoder = "prores_ks", .pixelFormat = AV_PIX_FMT_YUV422P10LE},
    {.codecType = FourCharCode("ap4h"), .encoder = "prores_ks", .pixelFormat = AV_PIX_FMT_YUVA444P10LE},
    {.codecType = FourCharCode("ap4x"), .encoder = "prores_ks", .pixelFormat = AV_PIX_FMT_YUVA444P10LE},
    {.codecType = FourCharCode("jpeg"), .encoder = "mjpeg", .pixelFormat = AV_PIX_FMT_YUVJ422P},
    {.codecType = FourCharCode("mp4v"), .encoder = "mpeg4", .pixelFormat = AV_PIX_FMT_YUV420P},
    {.codecType = FourCharCode("2vuy"), .encoder = "rawvideo", .pixelFormat = AV_PIX_FMT_UYVY422},
    {.codecType = FourCharCode("v210"), .encoder = "v210", .pixelFormat = AV_PIX_FMT_YUV422P10LE},
};

// Finds the row only; whether FFmpeg was built with that encoder is checked by the callers.
const EncoderEntry* EncoderFor(uint32_t codecType) {
  for (const auto& entry : kEncoders)
    if (entry.codecType == codecType) return &entry;
  return nullptr;
}

// -1 when the codec table has no entry for the code; configure sets a profile only for values from
// 0 up.
int FFmpegProfileOf(uint32_t codecType) {
  const MediaCodecEntry* codec = MediaCodecForCodecType(codecType);
  return codec ? codec->ffmpegProfile : -1;
}

bool IsString(const Value& value) { return value.kind() == Value::Kind::String; }

// What has to be remembered of a frame until its packet comes out: the caller's own pointer,
// handed back in the callback, and the duration in ticks of the time base.
struct PendingFrame {
  void* refCon;
  int64_t duration;
};

// Intra-only encoders whose frames are coded side by side, each by a coder
// of its own: every frame's bytes are those one coder writes, and a slow
// frame holds up no other coder (libavcodec's frame threads wait for the
// oldest frame before they take the next).
bool CodesFramesSideBySide(const EncoderEntry& entry) { return std::strcmp(entry.encoder, "prores_ks") == 0; }

// Frames coded side by side: a picture waits for a coder while at most this
// many more than the coders wait, and finished frames wait for the ones
// before them up to this many times the coders.
constexpr size_t kWaitingPictures = 1;
constexpr size_t kFinishedFramesPerCoder = 2;

}  // namespace

// The state of a session. Two locks guard it: mutex serialises the public calls, and codingMutex
// guards what the coders' threads share. The threads take only codingMutex, so a public call can
// wait for them while it holds mutex.
struct CompressionSession::Impl {
  // Recursive: the output callback may ask the session for its properties.
  std::recursive_mutex mutex;
  const EncoderEntry* entry = nullptr;
  const AVCodec* codec = nullptr;
  OutputCallback callback;
  Dictionary properties;
  CodecContextPtr context;
  // A numerator of 0 means not yet chosen; the first frame sets it.
  AVRational timeBase{0, 1};
  AVRational frameRate{0, 1};  // from the first frame's duration when no rate was set
  SwsContextPtr sws;
  // The encoder's pictures come from a pool: a frame-threaded encoder holds
  // one per thread, and each freed one is handed out again instead of
  // being allocated and faulted in anew for every frame.
  AVBufferPool* picturePool = nullptr;
  // Row sizes of the pooled pictures, fixed together with the pool.
  int pictureLinesizes[4] = {};
  FramePtr frame{av_frame_alloc()};
  PacketPtr packet{av_packet_alloc()};
  std::map<int64_t, PendingFrame> pending;  // by presentation timestamp
  FormatDescriptionRef description;
  bool invalid = false;
  // Timestamp of the last accepted frame. It outlives completeFrames, so times have to go on
  // rising afterwards.
  int64_t lastPts = AV_NOPTS_VALUE;
  // The size the encoder codes: the session's, or the nearest it takes.
  int codedWidth = 0, codedHeight = 0;

  // Side-by-side coding (CodesFramesSideBySide): `context` describes the
  // stream, the coders encode. Guarded by codingMutex.
  struct Coded {
    // The result of one picture: a packet, or a negative FFmpeg status in place of it.
    PacketPtr packet;
    int status = 0;
  };
  // Empty unless frames are coded side by side; encodeFrame and completeFrames choose their path
  // by this.
  std::vector<CodecContextPtr> coders;
  std::vector<std::thread> coderThreads;
  std::mutex codingMutex;
  std::condition_variable codingChanged;
  std::deque<std::pair<int64_t, FramePtr>> waiting;  // pictures by presentation timestamp
  size_t coding = 0;                                 // pictures waiting or being coded
  std::deque<int64_t> submitted;                     // timestamps not yet delivered, in order
  std::map<int64_t, Coded> coded;                    // finished, by timestamp
  bool stopping = false;

  ~Impl() {
    // The threads use the members of this object, so they have to end before any of it is torn
    // down.
    stopCoders();
    av_buffer_pool_uninit(&picturePool);
  }

  void runCoder(AVCodecContext* coder) {
    for (;;) {
      std::unique_lock lock(codingMutex);
      codingChanged.wait(lock, [&] { return stopping || !waiting.empty(); });
      // Stopping is tested before the queue, so pictures still waiting are not started.
      if (stopping) return;
      auto [pts, picture] = std::move(waiting.front());
      waiting.pop_front();
      // Encoding runs without the lock; this is what lets the coders work at the same time.
      lock.unlock();
      Coded result{PacketPtr(av_packet_alloc()), 0};
      // The encoder is intra-only and single-threaded, so one picture in gives one packet out,
      // with nothing held back.
      result.status = avcodec_send_frame(coder, picture.get());
      if (result.status >= 0) result.status = avcodec_receive_packet(coder, result.packet.get());
      picture.reset();  // the picture goes back to its pool
      lock.lock();
      // A failure is stored as well. deliverCoded waits for an entry under each submitted
      // timestamp and would never wake if failed frames left none.
      coded[pts] = std::move(result);
      --coding;
      // Coders and the session's thread wait on the same condition variable, so waking just one
      // could wake the wrong one.
      codingChanged.notify_all();
    }
  }

  // Ends the coders' threads; the frames they had not finished are lost.
  void stopCoders() {
    {
      // Setting the flag under the lock keeps a coder from missing it between its test and its
      // sleep.
      std::lock_guard lock(codingMutex);
      stopping = true;
    }
    codingChanged.notify_all();
    // Joined without codingMutex, which a coder needs to finish. A coder in the middle of a
    // picture completes it first.
    for (auto& thread : coderThreads) thread.join();
    coderThreads.clear();
    // Only after the threads are gone, since they hold plain pointers to these contexts.
    coders.clear();
    std::lock_guard lock(codingMutex);
    waiting.clear();
    coded.clear();
    submitted.clear();
    coding = 0;
    // Leaves everything as before the first start, so a later open can set up new coders. With no
    // coders running the whole function does nothing harmful and may be called twice.
    stopping = false;
  }

  // Hands the finished frames that are next in order to the callback (all
  // of them, waiting for each, when `everything`); 0, or the first failure.
  int deliverCoded(bool everything) {
    // The first failure is kept while later frames are still delivered, so one bad frame does not
    // hold back the rest.
    int failure = 0;
    for (;;) {
      Coded next;
      int64_t pts = 0;
      {
        std::unique_lock lock(codingMutex);
        if (submitted.empty()) return failure;
        if (everything)
          codingChanged.wait(lock, [&] { return coded.count(submitted.front()) != 0; });
        else if (!coded.count(submitted.front()))
          return failure;
        pts = submitted.front();
        submitted.pop_front();
        // Taken out under the lock but delivered after it is released, so the callback does not
        // hold up the coders.
        next = std::move(coded[pts]);
        coded.erase(pts);
      }
      PendingFrame source{nullptr, 0};
      if (auto it = pending.find(pts); it != pending.end()) {
        source = it->second;
        pending.erase(it);
      }
      if (next.status < 0) {
        Log("The %s encoder failed on a frame: %s", entry->encoder, AVErrorText(next.status).c_str());
        if (!failure) failure = kVTVideoEncoderMalfunctionErr;
        if (callback) callback(source.refCon, kVTVideoEncoderMalfunctionErr, kVTEncodeInfo_FrameDropped, nullptr);
        continue;
      }
      // Fills in what the encoder left open. Intra-only frames are not reordered, so the decode
      // time equals the presentation time.
      if (next.packet->pts == AV_NOPTS_VALUE) next.packet->pts = pts;
      if (next.packet->dts == AV_NOPTS_VALUE) next.packet->dts = pts;
      if (next.packet->duration <= 0) next.packet->duration = source.duration;
      deliverPacket(*next.packet, source);
    }
  }

  // Hands one picture to the coders, first waiting (and delivering what is
  // finished meanwhile) while the coders have enough to do. The waits here
  // and in deliverCoded have no time limit: they wait for the coders'
  // threads, each coding one picture in memory, which always ends.
  int submitToCoders(FramePtr picture, int64_t pts) {
    // With 7 coders at most 8 pictures wait or are being coded, and at most 14 frames are
    // submitted but not yet delivered.
    const size_t pictureLimit = coders.size() + kWaitingPictures;
    const size_t finishedLimit = coders.size() * kFinishedFramesPerCoder;
    for (;;) {
      // Run before each test for room, since delivering is what shortens the submitted queue. On a
      // failure the new picture is not queued.
      if (const int status = deliverCoded(false); status != 0) return status;
      std::unique_lock lock(codingMutex);
      // Two limits, because coding falls when a picture is finished but submitted only when it is
      // delivered. Without the second, one slow frame would let finished packets pile up behind
      // it.
      const bool room = coding < pictureLimit && submitted.size() < finishedLimit;
      if (room) {
        waiting.emplace_back(pts, std::move(picture));
        submitted.push_back(pts);
        ++coding;
        codingChanged.notify_all();
        return 0;
      }
      // Wakes for room or for a finished oldest frame. Waiting for room alone could hang: with the
      // submitted queue full, only a delivery by this same thread makes room.
      codingChanged.wait(lock, [&] {
        return (coding < pictureLimit && submitted.size() < finishedLimit) ||
               (!submitted.empty() && coded.count(submitted.front()) != 0);
      });
    }
  }

  // Gives `frame` (format and size set) a picture from the pool; false when
  // the layout is unknown or memory ran out.
  bool getPooledPicture(AVFrame& picture) {
    // The picture's planes share one pooled buffer, held by buf[0]; dropping that reference
    // returns the memory to the pool.
    const auto format = static_cast<AVPixelFormat>(picture.format);
    constexpr int kAlignment = 64;
    // The layout is worked out once. This holds because format and coded size depend only on the
    // session's codec and size, which do not change.
    if (!picturePool) {
      // The width is rounded up to a multiple of 64 first, so 1000 pixels are laid out as 1024.
      if (av_image_fill_linesizes(pictureLinesizes, format, FFALIGN(picture.width, kAlignment)) < 0) return false;
      ptrdiff_t linesizes[4] = {};
      for (int i = 0; i < 4; ++i) {
        pictureLinesizes[i] = FFALIGN(pictureLinesizes[i], kAlignment);
        linesizes[i] = pictureLinesizes[i];
      }
      size_t sizes[4] = {};
      if (av_image_fill_plane_sizes(sizes, format, picture.height, linesizes) < 0) return false;
      size_t pictureBytes = kAlignment;  // room to align the first plane
      for (const size_t size : sizes) pictureBytes += FFALIGN(size, kAlignment);
      picturePool = av_buffer_pool_init(pictureBytes, nullptr);
      if (!picturePool) return false;
    }
    picture.buf[0] = av_buffer_pool_get(picturePool);
    if (!picture.buf[0]) return false;
    // The buffer itself may start anywhere; the 64 spare bytes counted above make this step to the
    // next multiple of 64 fit.
    uint8_t* at = reinterpret_cast<uint8_t*>(FFALIGN(reinterpret_cast<uintptr_t>(picture.buf[0]->data), kAlignment));
    // Formats with fewer than four planes have a row size of 0 from there on, which ends the loop.
    for (int i = 0; i < 4 && pictureLinesizes[i] > 0; ++i) {
      picture.data[i] = at;
      picture.linesize[i] = pictureLinesizes[i];
      // Luma and alpha have all rows, the chroma planes fewer, rounded up: 1080 rows give 540 in
      // 4:2:0 and 1080 in 4:2:2.
      const int rows = i == 0 || i == 3 ? picture.height
                                        : AV_CEIL_RSHIFT(picture.height, av_pix_fmt_desc_get(format)->log2_chroma_h);
      at += FFALIGN(static_cast<size_t>(pictureLinesizes[i]) * static_cast<size_t>(rows), kAlignment);
    }
    picture.extended_data = picture.data;
    return true;
  }

  // Which woven field comes first in time, for interlaced pictures; empty
  // for progressive ones.
  std::string fieldDetail() const {
    // Only a field count of exactly 2 means interlaced. If the order was not set, the top field is
    // taken to come first.
    const Value* count = properties.find(kVTCompressionPropertyKey_FieldCount);
    if (!count || !count->isNumber() || count->integerValue() != 2) return {};
    const std::string detail = properties.stringForKey(kVTCompressionPropertyKey_FieldDetail);
    return detail == kFieldDetail_TemporalBottomFirst ? detail : std::string(kFieldDetail_TemporalTopFirst);
  }

  // Sets up a context of the encoder for this session's stream.
  void configure(AVCodecContext& c, int32_t width, int32_t height, uint32_t codecType) {
    // Applied alike to the stream's context and to each coder, and has to stay so: the format
    // description is made from the first, while the packets come from the others.
    c.width = width;
    c.height = height;
    c.time_base = timeBase;
    c.pix_fmt = entry->pixelFormat;
    // Puts the codec's headers into the context's extradata, from which the format description is
    // built, instead of into the key frames.
    c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c.color_range = entry->pixelFormat == AV_PIX_FMT_YUVJ422P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (const Value* full = properties.find(kVTCompressionPropertyKey_FullRangeVideo); full && full->boolValue())
      c.color_range = AVCOL_RANGE_JPEG;
    if (const int profile = FFmpegProfileOf(entry->codecType); profile >= 0) {
      av_opt_set_int(c.priv_data, "profile", profile, 0);
      av_opt_set(c.priv_data, "vendor", "apl0", 0);
    }
    if (codecType == FourCharCode("avc1")) av_opt_set(c.priv_data, "preset", "veryfast", 0);
    if (codecType == FourCharCode("hvc1")) {
      av_opt_set(c.priv_data, "preset", "veryfast", 0);
      av_opt_set(c.priv_data, "x265-params", "log-level=error", 0);
      c.codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    if (codecType == FourCharCode("2vuy")) c.codec_tag = MKTAG('2', 'v', 'u', 'y');
    if (codecType == FourCharCode("jpeg")) c.strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    if (const Value* rate = properties.find(kVTCompressionPropertyKey_ExpectedFrameRate); rate && rate->isNumber())
      c.framerate = av_d2q(rate->doubleValue(), 100000);
    else if (frameRate.num > 0)
      c.framerate = frameRate;
    // Properties that were not set leave the encoder's own default in place, here and below.
    if (const Value* v = properties.find(kVTCompressionPropertyKey_AverageBitRate)) c.bit_rate = v->integerValue();
    if (const Value* v = properties.find(kVTCompressionPropertyKey_DataRateLimits); v && v->ifArray()) {
      const Array& limits = *v->ifArray();
      // The limits come as pairs of bytes and seconds, and the first pair is used: 500000 bytes in
      // 1 second gives 4000000 bits per second. The buffer is then as large as one second at that
      // rate.
      if (limits.size() >= 2 && limits[1].doubleValue() > 0) {
        c.rc_max_rate = static_cast<int64_t>(limits[0].doubleValue() * 8 / limits[1].doubleValue());
        c.rc_buffer_size = static_cast<int>(std::min<int64_t>(c.rc_max_rate, INT32_MAX));
      }
    }
    if (const Value* v = properties.find(kVTCompressionPropertyKey_MaxKeyFrameInterval))
      c.gop_size = static_cast<int>(v->integerValue());
    if (const Value* v = properties.find(kVTCompressionPropertyKey_AllowFrameReordering); v && !v->boolValue())
      c.max_b_frames = 0;
    if (const Value* v = properties.find(kVTCompressionPropertyKey_ProfileLevel); v && IsString(*v)) {
      const std::string& profile = v->stringValue();
      // The order of the tests matters: "Main10" contains "Main", so it has to be looked for
      // first.
      const char* name = profile.find("Baseline") != std::string::npos ? "baseline"
                         : profile.find("Main10") != std::string::npos ? "main10"
                         : profile.find("Main") != std::string::npos   ? "main"
                         : profile.find("High") != std::string::npos   ? "high"
                                                                       : nullptr;
      if (name) av_opt_set(c.priv_data, "profile", name, 0);
    }
    SetUpEncoderForFields(c, fieldDetail());
    c.color_primaries = ColorPrimariesFromName(properties.stringForKey(kVTCompressionPropertyKey_ColorPrimaries));
    c.colorspace = YCbCrMatrixFromName(properties.stringForKey(kVTCompressionPropertyKey_YCbCrMatrix));
    const std::string transfer = properties.stringForKey(kVTCompressionPropertyKey_TransferFunction);
    c.color_trc = TransferFunctionFromName(transfer);
    // A plain gamma curve has no transfer name of its own, so the level decides. Only 2.2 and 2.8,
    // within 0.01, can be expressed; others stay unspecified.
    if (transfer == kTransferFunction_UseGamma) {
      const double gamma = properties.doubleForKey(kCVImageBufferGammaLevelKey);
      c.color_trc = std::fabs(gamma - 2.2) < 0.01   ? AVCOL_TRC_GAMMA22
                    : std::fabs(gamma - 2.8) < 0.01 ? AVCOL_TRC_GAMMA28
                                                    : AVCOL_TRC_UNSPECIFIED;
    }
  }

  // Opens the encoder for the session's size and makes the stream's description. On failure the
  // context is empty again, so the next frame tries anew.
  int open(int32_t sessionWidth, int32_t sessionHeight, uint32_t codecType) {
    context.reset(avcodec_alloc_context3(codec));
    if (!context) return kVTVideoEncoderMalfunctionErr;
    AVCodecContext& c = *context;
    // The pictures are scaled to a size the encoder takes.
    const auto [width, height] = ffmpeg::SizeTheEncoderTakes(codec, entry->pixelFormat, sessionWidth, sessionHeight);
    codedWidth = width;
    codedHeight = height;
    configure(c, width, height, codecType);
    const bool sideBySide = CodesFramesSideBySide(*entry) && av_cpu_count() > 1;
    // One thread for the side-by-side case, where this context encodes nothing and only describes
    // the stream; 0 lets FFmpeg choose.
    c.thread_count = sideBySide ? 1 : 0;
    const int status = avcodec_open2(&c, codec, nullptr);
    if (status < 0) {
      Log("Cannot open the %s encoder: %s", entry->encoder, AVErrorText(status).c_str());
      context.reset();
      return kVTVideoEncoderMalfunctionErr;
    }
    if (sideBySide) {
      // Each coder is set up as the stream's own context. One processor is
      // left to the reader and the picture steps that feed the coders.
      const int count = std::clamp(av_cpu_count() - 1, 2, 32);
      // The count is the processors less one, held between 2 and 32: 2 processors give 2 coders, 8
      // give 7, 64 give 32.
      for (int i = 0; i < count; ++i) {
        CodecContextPtr coder(avcodec_alloc_context3(codec));
        if (!coder) {
          stopCoders();
          context.reset();
          return kVTVideoEncoderMalfunctionErr;
        }
        configure(*coder, width, height, codecType);
        coder->thread_count = 1;
        const int opened = avcodec_open2(coder.get(), codec, nullptr);
        if (opened < 0) {
          Log("Cannot open a coder of the %s encoder: %s", entry->encoder, AVErrorText(opened).c_str());
          stopCoders();
          context.reset();
          return kVTVideoEncoderMalfunctionErr;
        }
        coders.push_back(std::move(coder));
      }
      // The threads start only once all coders are open, so a failure above has no thread to end.
      // The vector no longer changes while they run.
      for (const auto& coder : coders) coderThreads.emplace_back([this, raw = coder.get()] { runCoder(raw); });
    }
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    // Read after the encoder was opened, since opening is what fills in the extradata.
    avcodec_parameters_from_context(parameters, &c);
    Dictionary extensions = ColorExtensions(*parameters);
    description =
        FormatDescription::createWithCodecParameters(kMediaType_Video, codecType, parameters, std::move(extensions));
    avcodec_parameters_free(&parameters);
    return 0;
  }

  // Hands every packet the encoder has ready to the callback.
  int deliver() {
    for (;;) {
      const int received = avcodec_receive_packet(context.get(), packet.get());
      // Neither is an error: EAGAIN means the encoder wants more frames first, EOF that it has
      // been drained.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
      if (received < 0) return kVTVideoEncoderMalfunctionErr;
      PendingFrame source{nullptr, packet->duration};
      // Matched by presentation time, because with reordered frames the packets come out in
      // another order than the pictures went in.
      if (auto it = pending.find(packet->pts); it != pending.end()) {
        source = it->second;
        pending.erase(it);
      }
      deliverPacket(*packet, source);
    }
  }

  // One compressed frame to the callback, as a sample of the stream.
  void deliverPacket(AVPacket& packet, const PendingFrame& source) {
    const int64_t duration = packet.duration > 0 ? packet.duration : source.duration;
    SampleTimingInfo timing{MediaTimeFromTimestamp(duration, timeBase), MediaTimeFromTimestamp(packet.pts, timeBase),
                            MediaTimeFromTimestamp(packet.dts, timeBase)};
    auto sample = SampleBuffer::createWithData(description, Data(packet.data, packet.data + packet.size), 1, {timing},
                                               {static_cast<size_t>(packet.size)});
    // Marks the frames at which decoding can start.
    if (sample) sample->setSync((packet.flags & AV_PKT_FLAG_KEY) != 0);
    // Released only now, after data, size, times and flags have been taken from the packet; the
    // single-context path reuses it for the next one.
    av_packet_unref(&packet);
    const int status = sample ? 0 : kVTVideoEncoderMalfunctionErr;
    // The caller still holds the session's mutex here, which is recursive so that the callback can
    // call back in.
    if (callback) callback(source.refCon, status, 0, std::move(sample));
  }
};

CompressionSession::CompressionSession() : impl_(std::make_unique<Impl>()) {}
CompressionSession::~CompressionSession() = default;

// Needs both a row in the table and an encoder of that name in FFmpeg.
bool CompressionSession::codecTypeIsSupported(uint32_t codecType) {
  const EncoderEntry* entry = EncoderFor(codecType);
  return entry && avcodec_find_encoder_by_name(entry->encoder);
}

std::shared_ptr<CompressionSession> CompressionSession::create(int32_t width, int32_t height, uint32_t codecType,
                                                               const Dictionary& encoderSpecification,
                                                               OutputCallback callback, int* status) {
  auto fail = [&](int code) {
    // The status pointer is optional, on failure and on success.
    if (status) *status = code;
    return std::shared_ptr<CompressionSession>();
  };
  if (width < 1 || height < 1) return fail(kVTParameterErr);
  const EncoderEntry* entry = EncoderFor(codecType);
  if (!entry) return fail(kVTCouldNotFindVideoEncoderErr);
  const AVCodec* codec = avcodec_find_encoder_by_name(entry->encoder);
  if (!codec) return fail(kVTCouldNotFindVideoEncoderErr);
  // A demand for hardware is logged and not refused; the session is made with the software
  // encoder.
  if (encoderSpecification.boolForKey(kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder) ||
      encoderSpecification.boolForKey(kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder))
    Log("No hardware encoder here: %s uses the software encoder %s", FourCharCodeString(codecType).c_str(),
        entry->encoder);
  std::shared_ptr<CompressionSession> session(new CompressionSession);
  session->width_ = width;
  session->height_ = height;
  session->codecType_ = codecType;
  session->impl_->entry = entry;
  session->impl_->codec = codec;
  session->impl_->callback = std::move(callback);
  if (status) *status = 0;
  return session;
}

// Checks the value against the session's codec and stores it. Most properties are read when the
// encoder is opened, so setting one after the first frame takes effect only after completeFrames
// and a new frame; the field order is also read for each picture.
int CompressionSession::setProperty(const std::string& key, const Value& value) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (impl_->invalid) return kVTInvalidSessionErr;
  const bool h26x = codecType_ == FourCharCode("avc1") || codecType_ == FourCharCode("hvc1");
  if (key == kVTCompressionPropertyKey_ColorPrimaries) {
    if (!IsString(value) || ColorPrimariesFromName(value.stringValue()) == AVCOL_PRI_UNSPECIFIED)
      return kVTPropertyNotSupportedErr;
  } else if (key == kVTCompressionPropertyKey_YCbCrMatrix) {
    if (!IsString(value) || YCbCrMatrixFromName(value.stringValue()) == AVCOL_SPC_UNSPECIFIED)
      return kVTPropertyNotSupportedErr;
  } else if (key == kVTCompressionPropertyKey_TransferFunction) {
    // UseGamma is let through by name: it has no transfer function of its own and is resolved from
    // the gamma level in configure.
    if (!IsString(value) || (value.stringValue() != kTransferFunction_UseGamma &&
                             TransferFunctionFromName(value.stringValue()) == AVCOL_TRC_UNSPECIFIED))
      return kVTPropertyNotSupportedErr;
  } else if (key == kCVImageBufferGammaLevelKey) {
    if (!value.isNumber()) return kVTParameterErr;
  } else if (key == kVTCompressionPropertyKey_ProfileLevel) {
    if (!IsString(value)) return kVTParameterErr;
    const std::string& profile = value.stringValue();
    // A profile has to belong to the codec: one starting with "HEVC_" is refused for an avc1
    // session.
    const bool matches = (codecType_ == FourCharCode("avc1") && profile.rfind("H264_", 0) == 0) ||
                         (codecType_ == FourCharCode("hvc1") && profile.rfind("HEVC_", 0) == 0);
    if (!matches) return kVTPropertyNotSupportedErr;
  } else if (key == kVTCompressionPropertyKey_AverageBitRate || key == kVTCompressionPropertyKey_MaxKeyFrameInterval ||
             key == kVTCompressionPropertyKey_ExpectedFrameRate || key == kVTCompressionPropertyKey_Quality) {
    if (!value.isNumber()) return kVTParameterErr;
    if (key == kVTCompressionPropertyKey_AverageBitRate && !h26x && codecType_ != FourCharCode("mp4v") &&
        codecType_ != FourCharCode("jpeg"))
      return kVTPropertyNotSupportedErr;
  } else if (key == kVTCompressionPropertyKey_DataRateLimits) {
    // The limits are pairs, so an odd count is malformed. An empty array passes and sets no limit.
    if (!value.ifArray() || value.ifArray()->size() % 2 != 0) return kVTParameterErr;
    if (!h26x && codecType_ != FourCharCode("mp4v")) return kVTPropertyNotSupportedErr;
  } else if (key == kVTCompressionPropertyKey_AllowFrameReordering || key == kVTCompressionPropertyKey_RealTime) {
    if (!value.isNumber()) return kVTParameterErr;
  } else if (key == kVTCompressionPropertyKey_FieldCount) {
    if (!value.isNumber() || (value.integerValue() != 1 && value.integerValue() != 2)) return kVTParameterErr;
  } else if (key == kVTCompressionPropertyKey_FieldDetail) {
    if (!IsString(value) || (value.stringValue() != kFieldDetail_TemporalTopFirst &&
                             value.stringValue() != kFieldDetail_TemporalBottomFirst))
      return kVTPropertyNotSupportedErr;
  } else if (key == kVTCompressionPropertyKey_FullRangeVideo) {
    if (!value.isNumber()) return kVTParameterErr;
    if (!h26x) return kVTPropertyNotSupportedErr;
  } else {
    // Unknown keys are refused and not stored, so what property returns was accepted here.
    return kVTPropertyNotSupportedErr;
  }
  impl_->properties.set(key, value);
  return 0;
}

Value CompressionSession::property(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->properties.objectForKey(key);
}

int CompressionSession::encodeFrame(const PixelBufferRef& imageBuffer, MediaTime presentationTime, MediaTime duration,
                                    void* sourceFrameRefCon) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  Impl& s = *impl_;
  if (s.invalid) return kVTInvalidSessionErr;
  if (!imageBuffer || !MediaTimeIsNumeric(presentationTime)) return kVTParameterErr;
  if (!s.context) {
    // The first frame's timescale becomes the tick of the stream: a time of 1001/30000 gives
    // 1/30000. Later frames are converted to it.
    if (s.timeBase.num == 0) s.timeBase = AVRational{1, presentationTime.timescale};
    // Without a stated rate the first frame's duration gives it: encoders
    // that derive their level or rate control from the rate would otherwise
    // take one frame per tick of the time base.
    if (!s.properties.find(kVTCompressionPropertyKey_ExpectedFrameRate) && MediaTimeIsNumeric(duration) &&
        duration.value > 0)
      av_reduce(&s.frameRate.num, &s.frameRate.den, duration.timescale, duration.value, INT32_MAX);
    // A duration of 1001/30000 has by now become a rate of 30000/1001.
    if (const int status = s.open(width_, height_, codecType_); status != 0) return status;
  }
  const int64_t pts = TimestampFromMediaTime(presentationTime, s.timeBase);
  // Times have to rise strictly. They are the keys that lead from a packet back to its frame, so a
  // repeated one would overwrite the earlier entry.
  if (s.lastPts != AV_NOPTS_VALUE && pts <= s.lastPts) return kVTParameterErr;
  AVFrame& frame = *s.frame;
  // The shared frame is described afresh each time, since unreferencing or moving it clears these
  // fields.
  frame.format = s.context->pix_fmt;
  frame.width = s.codedWidth;
  frame.height = s.codedHeight;
  frame.color_range = s.context->color_range;
  // Encoders that write the colour description per picture (ProRes) read it
  // from the frame, not from the context.
  frame.color_primaries = s.context->color_primaries;
  frame.color_trc = s.context->color_trc;
  frame.colorspace = s.context->colorspace;
  if (!s.getPooledPicture(frame)) return kVTVideoEncoderMalfunctionErr;
  if (!FillFrameFromPixelBuffer(*imageBuffer, frame, s.sws)) {
    av_frame_unref(&frame);
    return kVTParameterErr;
  }
  // Of the source formats, only these five are taken to carry alpha that the conversion has filled
  // in.
  if (frame.format == AV_PIX_FMT_YUVA444P10LE && imageBuffer->pixelFormatType() != kPixelFormatType_32ARGB &&
      imageBuffer->pixelFormatType() != FourCharCode("BGRA") &&
      imageBuffer->pixelFormatType() != FourCharCode("RGBA") &&
      imageBuffer->pixelFormatType() != FourCharCode("b64a") &&
      imageBuffer->pixelFormatType() != FourCharCode("y416")) {
    // Opaque source: full alpha.
    for (int y = 0; y < frame.height; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(frame.data[3] + static_cast<ptrdiff_t>(y) * frame.linesize[3]);
      // 1023 is the highest 10-bit value, 2^10 - 1. The row is stepped in bytes and only then read
      // as 16-bit words.
      for (int x = 0; x < frame.width; ++x) row[x] = 1023;
    }
  }
  MarkFrameFields(frame, s.fieldDetail());
  frame.pts = pts;
  frame.pkt_duration = MediaTimeIsNumeric(duration) ? TimestampFromMediaTime(duration, s.timeBase) : 0;
  // Recorded before the frame is sent, because its packet may already be delivered within this
  // call.
  s.pending[pts] = PendingFrame{sourceFrameRefCon, frame.pkt_duration};
  if (!s.coders.empty()) {
    FramePtr picture(av_frame_alloc());
    if (!picture) {
      av_frame_unref(&frame);
      s.pending.erase(pts);
      return kVTVideoEncoderMalfunctionErr;
    }
    // Hands the picture's buffer over to the coder without copying it, and leaves the shared frame
    // empty for the next call.
    av_frame_move_ref(picture.get(), &frame);
    s.lastPts = pts;
    return s.submitToCoders(std::move(picture), pts);
  }
  const int sent = avcodec_send_frame(s.context.get(), &frame);
  // The encoder keeps its own reference, so the session's can go whether or not sending worked.
  av_frame_unref(&frame);
  if (sent < 0) {
    s.pending.erase(pts);
    return kVTVideoEncoderMalfunctionErr;
  }
  // Moved forward only for an accepted frame, so a refused one can be sent again with the same
  // time.
  s.lastPts = pts;
  return s.deliver();
}

// Waits for everything sent so far; the time passed in is not used. Without an opened encoder
// there is nothing to finish, and that counts as success.
int CompressionSession::completeFrames(MediaTime) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  Impl& s = *impl_;
  if (s.invalid) return kVTInvalidSessionErr;
  if (!s.context) return 0;
  int status = 0;
  if (!s.coders.empty()) {
    // All submitted frames have to be delivered before the coders are stopped, since stopping
    // throws away what is left.
    status = s.deliverCoded(true);
    s.stopCoders();
  } else {
    // A null frame tells FFmpeg that no more will come, which makes it give out the packets it was
    // holding back.
    avcodec_send_frame(s.context.get(), nullptr);
    status = s.deliver();
  }
  // Frames the encoder never returned are reported as dropped.
  for (const auto& [pts, source] : s.pending)
    if (s.callback) s.callback(source.refCon, kVTVideoEncoderMalfunctionErr, kVTEncodeInfo_FrameDropped, nullptr);
  s.pending.clear();
  // A drained encoder takes no more frames, so the next encodeFrame opens a new one with the
  // properties as they are then.
  s.context.reset();
  return status;
}

// Ends the session without callbacks: frames still under way are dropped unreported. Setting
// properties, encoding and completing then return kVTInvalidSessionErr, while properties can still
// be read.
void CompressionSession::invalidate() {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->invalid = true;
  impl_->stopCoders();
  impl_->context.reset();
  impl_->pending.clear();
}

}  // namespace platform
