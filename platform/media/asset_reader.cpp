/*
 * Reads the tracks of a media file through FFmpeg and hands them out as sample buffers: packets as
 * stored, decoded pictures, or linear PCM. Outputs and the time range are set while the status is
 * Unknown; startReading then opens the file, prepares each output and seeks to the range start.
 * From there a request on an output goes through nextSample to produce, which follows the output's
 * mode to nextStored, nextPicture or nextPCM. These pull packets from a single demuxer through
 * fillPackets, which also queues what it meets for the other outputs. The reader's mutex is held
 * during the whole request, since the demuxer, the scratch frame and the status are shared. A null
 * sample means either the end or a failure, and the status tells which.
 */
#include "platform/media/asset_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/foundation/log.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/probed_input.h"

namespace platform {

using namespace media_detail;

namespace {

// The registered converter lives in a function-local static: it is made on
// first use, so a registration from another file's static initialiser
// cannot be wiped by this file's initialisation running later.
struct ConversionRegistry {
  std::mutex mutex;
  PixelBufferConversionFunction function;
};

ConversionRegistry& Conversions() {
  static ConversionRegistry registry;
  return registry;
}

// Returns a copy, so the registry's lock is already released when the caller runs the converter.
PixelBufferConversionFunction CurrentConversion() {
  ConversionRegistry& registry = Conversions();
  std::lock_guard lock(registry.mutex);
  return registry.function;
}

std::shared_ptr<Error> ReaderError(int64_t code, const std::string& reason) {
  Dictionary info;
  info.set("NSLocalizedDescription", reason);
  return Error::errorWithDomain(kAVFoundationErrorDomain, code, std::move(info));
}

// The setting may be one number or a list, of which just the first entry counts. 0 means nothing
// usable was asked for; prepare then falls back to 2vuy.
uint32_t RequestedPixelFormat(const Dictionary& settings) {
  const Value* value = settings.find(kCVPixelBufferPixelFormatTypeKey);
  if (!value) return 0;
  if (value->isNumber()) return static_cast<uint32_t>(value->unsignedIntegerValue());
  if (const Array* list = value->ifArray(); list && !list->empty() && list->front().isNumber())
    return static_cast<uint32_t>(list->front().unsignedIntegerValue());
  return 0;
}

// Goes by the prefix of FFmpeg's codec name, so "pcm_s16le" matches, and so does "pcm_alaw", which
// is not linear. A codec without a descriptor counts as not PCM.
bool IsPCM(const AVCodecParameters& parameters) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
  return descriptor && std::strncmp(descriptor->name, "pcm_", 4) == 0;
}

// Bytes of one PCM frame (all channels); QuickTime files often leave the
// block alignment unset. 0 when not known.
int PCMFrameBytes(const AVCodecParameters& parameters) {
  if (parameters.block_align > 0) return parameters.block_align;
  // With 24 bits and two channels this gives 24 / 8 * 2 = 6 bytes.
  return av_get_bits_per_sample(parameters.codec_id) / 8 * parameters.ch_layout.nb_channels;
}

// prepare chooses the mode: Stored passes packets on undecoded, Picture decodes video and converts
// the pixels, PCM decodes audio and resamples it.
enum class OutputMode { Stored, Picture, PCM };

// The linear PCM an output delivers. prepare fills it from the settings and refuses values out of
// range, so the conversion code relies on positive rates, 1 to 64 channels and whole-byte words.
struct PCMFormat {
  int sampleRate = 0;
  int channels = 0;
  int bits = 16;
  bool isFloat = false;
  bool bigEndian = false;
  bool nonInterleaved = false;
};

}  // namespace

// Replaces the converter registered before. An empty function takes it away, and
// HasPixelBufferConversionFunction answers false again.
void SetPixelBufferConversionFunction(PixelBufferConversionFunction function) {
  ConversionRegistry& registry = Conversions();
  std::lock_guard lock(registry.mutex);
  registry.function = std::move(function);
}

bool HasPixelBufferConversionFunction() { return static_cast<bool>(CurrentConversion()); }

// The methods here take no lock themselves: the AssetReader method that calls them must already
// hold `mutex`, which is not recursive.
struct AssetReader::Impl {
  struct Output {
    AssetReaderTrackOutputRef output;
    // Index into context->streams; startReading checks it against the file before it is used.
    int stream = -1;
    OutputMode mode = OutputMode::Stored;
    CodecContextPtr decoder;
    // Packets of this stream that were read but not used yet. They also arrive while another
    // output is reading, so an output that is read far behind the others makes its queue grow.
    std::deque<PacketPtr> packets;
    bool flushed = false;   // the decoder was sent the end of the stream
    bool finished = false;  // this output gave its last sample
    // The sample after the one handed out last, read ahead so that the
    // output knows it has given its last sample as soon as it has.
    SampleBufferRef ahead;
    // Tells a later call, which takes `ahead`, from the first one, which has nothing read yet and
    // must go to produce.
    bool readAhead = false;
    uint32_t pixelFormat = 0;
    SwsContextPtr sws;
    SwrContextPtr swr;
    PCMFormat pcm;
    // Unset until the first decoded frame gives it a timestamp. After that it advances by the
    // number of samples produced, so rounded timestamps cannot open gaps or overlaps between
    // buffers.
    int64_t nextSample = AV_NOPTS_VALUE;  // PCM position at the output rate
    // Describes the converted PCM, while `storedDescription` describes the packets as they lie in
    // the file.
    FormatDescriptionRef description;
    FormatDescriptionRef storedDescription;
    bool sourceIsPCM = false;
  };

  mutable std::mutex mutex;
  AssetReaderStatus status = AssetReaderStatus::Unknown;
  std::shared_ptr<Error> error;
  MediaTimeRange range{kMediaTimeZero, kMediaTimePositiveInfinity};
  bool rangeSet = false;
  FormatContextPtr context;
  std::vector<std::unique_ptr<Output>> outputs;
  // Shared by the outputs: once one of them meets the end of the file, the others just use up
  // their queues.
  bool demuxEnded = false;
  // The three tallies below serve endsEarly. startReading sizes them to the number of streams.
  std::vector<int64_t> packetsRead;  // by stream
  std::vector<int64_t> samplesRead;  // PCM frames, by stream
  std::vector<double> readEnd;       // seconds, by stream
  // Scratch frame shared by the outputs. What is needed from it must be taken before the next
  // decodeFrame, which overwrites it.
  FramePtr frame{av_frame_alloc()};

  // The first failure stays: a later one changes neither the code nor the reason.
  void fail(int64_t code, const std::string& reason) {
    if (status == AssetReaderStatus::Failed) return;
    status = AssetReaderStatus::Failed;
    error = ReaderError(code, reason);
    Log("Asset reader failed: %s", reason.c_str());
  }

  double rangeStartSeconds() const {
    const double s = MediaTimeGetSeconds(range.start);
    // A negative or NaN start counts as 0, so callers can compare with it directly.
    return s > 0 ? s : 0;
  }
  double rangeEndSeconds() const {
    const MediaTime end = MediaTimeRangeGetEnd(range);
    // An open end becomes infinity, so the tests of the form "time >= end" simply never hold.
    if (!MediaTimeIsNumeric(end)) return INFINITY;
    return MediaTimeGetSeconds(end);
  }

  // Counts a packet read and the end of the time it covers.
  void notePacket(const AVPacket& packet) {
    // The caller has checked that the index lies within the tallies.
    const auto index = static_cast<size_t>(packet.stream_index);
    ++packetsRead[index];
    const AVStream* stream = context->streams[packet.stream_index];
    const AVCodecParameters& parameters = *stream->codecpar;
    // A packet of 4096 bytes with 4 bytes per frame counts as 1024 samples.
    if (IsPCM(parameters) && PCMFrameBytes(parameters) > 0)
      samplesRead[index] += packet.size / PCMFrameBytes(parameters);
    const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (pts == AV_NOPTS_VALUE) return;
    const double end = (pts + std::max<int64_t>(packet.duration, 0)) * av_q2d(stream->time_base);
    // Takes the maximum because packets come in decode order: with reordered pictures a later
    // packet can end earlier than one already seen.
    readEnd[index] = std::max(readEnd[index], end);
  }

  // At the end of the file: whether a stream with an output holds less than
  // its header promises (a file cut short at a sample boundary ends without
  // an error). Without a range every packet of the index must have come;
  // PCM is judged by its samples, since QuickTime and AVI count samples, not
  // packets; with a range, what was read must reach the range's end or the
  // stream's, whichever comes first.
  bool endsEarly() const {
    // A duration that FFmpeg estimated, from the bit rate for instance, promises nothing, so the
    // checks that depend on the duration are skipped for it.
    const bool headerDuration = context->duration_estimation_method == AVFMT_DURATION_FROM_STREAM;
    for (const auto& out : outputs) {
      const auto index = static_cast<size_t>(out->stream);
      const AVStream* stream = context->streams[out->stream];
      const AVCodecParameters& parameters = *stream->codecpar;
      const bool pcm = IsPCM(parameters) && PCMFrameBytes(parameters) > 0 && parameters.sample_rate > 0;
      if (pcm) {
        if (!headerDuration || stream->duration <= 0) continue;
        // A duration of 90000 ticks of 1/90000 s at 48000 Hz promises 48000 samples.
        const int64_t expected =
            av_rescale_q(stream->duration, stream->time_base, AVRational{1, parameters.sample_rate});
        int64_t wanted = expected;
        if (rangeSet && std::isfinite(rangeEndSeconds())) {
          const double start =
              stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0;
          // Counted from the stream's own start: with a range end at 2 s, a stream start at 0.5 s
          // and 48000 Hz this is 72000 samples.
          const auto rangeSamples = static_cast<int64_t>((rangeEndSeconds() - start) * parameters.sample_rate);
          wanted = std::min(wanted, rangeSamples);
        }
        // Samples before the range start were skipped by the seek.
        const int64_t skipped =
            rangeSet ? static_cast<int64_t>(std::max(0.0, rangeStartSeconds()) * parameters.sample_rate) : 0;
        const int64_t slack = parameters.sample_rate / 100;  // 10 ms of rounding and seek alignment
        if (samplesRead[index] + skipped + slack < wanted) return true;
        continue;
      }
      if (!rangeSet) {
        // FFmpeg leaves this count at 0 when the container does not give it, and then nothing can
        // be judged.
        const int64_t expected = stream->nb_frames;
        if (expected > 0 && packetsRead[index] < expected) return true;
        continue;
      }
      if (!headerDuration || stream->duration <= 0 || stream->duration == AV_NOPTS_VALUE) continue;
      const double start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0;
      const double streamEnd = start + stream->duration * av_q2d(stream->time_base);
      // With a stream that ends at 10 s and a range that ends at 4 s, reading has to reach 4 s.
      const double wanted = std::min(streamEnd, rangeEndSeconds());
      // Half a frame of slack for rounding of the last sample's duration.
      double slack = 0.001;
      // At 25 frames a second the slack is 0.5 / 25 = 20 ms; without a known frame rate it stays
      // at 1 ms.
      if (stream->avg_frame_rate.num > 0) slack = std::max(slack, 0.5 / av_q2d(stream->avg_frame_rate));
      if (readEnd[index] + slack < wanted) return true;
    }
    return false;
  }

  // Reads until a packet of the output's stream is queued; false at the end
  // of the file or on failure.
  bool fillPackets(Output& out) {
    // Returns at once when the queue already holds a packet, put there while another output was
    // reading.
    while (out.packets.empty()) {
      if (demuxEnded) return false;
      PacketPtr packet(av_packet_alloc());
      const int result = av_read_frame(context.get(), packet.get());
      if (result == AVERROR_EOF) {
        demuxEnded = true;
        // The end is seen once, as `demuxEnded` stops further reads, so the check for a short file
        // runs a single time, with the tallies complete.
        if (endsEarly()) fail(kAVErrorFileFailedToParse, "the file ends before its last sample");
        return false;
      }
      if (result < 0) {
        fail(kAVErrorFileFailedToParse, "cannot read the file: " + AVErrorText(result));
        return false;
      }
      // Some containers reveal new streams while they are read. Such a stream has no place in the
      // tallies, which were sized at the start.
      if (packet->stream_index >= 0 && static_cast<size_t>(packet->stream_index) < packetsRead.size())
        notePacket(*packet);
      // Checked before the packet is matched to an output, so damage in a stream nobody reads
      // fails the reader too.
      if (packet->flags & AV_PKT_FLAG_CORRUPT) {
        fail(kAVErrorFileFailedToParse, "the file is damaged");
        return false;
      }
      // A packet that finds no unfinished output is dropped. Skipping finished outputs keeps their
      // queues from filling with packets nobody will take.
      for (auto& other : outputs)
        if (other->stream == packet->stream_index && !other->finished) {
          other->packets.push_back(std::move(packet));
          // Needed because `packet` is empty after the move, and the condition above would
          // dereference it on the next round.
          break;
        }
    }
    return true;
  }

  // Turns one packet into one sample buffer with its own copy of the bytes. Packets outside the
  // range are left out, and the first one at or past its end gives null.
  SampleBufferRef nextStored(Output& out) {
    const AVStream* stream = context->streams[out.stream];
    const double end = rangeEndSeconds();
    while (fillPackets(out)) {
      PacketPtr packet = std::move(out.packets.front());
      out.packets.pop_front();
      // The end is tested on the decode time, which rises from packet to packet. Presentation
      // times jump back and forth with reordered pictures, so stopping at the first late one would
      // lose packets still inside the range.
      const int64_t order = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      if (rangeSet && order != AV_NOPTS_VALUE && order * av_q2d(stream->time_base) >= end) return nullptr;
      const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      // Packets that end by the range start are skipped, except for video, where later pictures
      // may need them as references. With a start of 2 s, an audio packet from 1.5 to 1.75 s is
      // left out.
      if (rangeSet && pts != AV_NOPTS_VALUE && stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO &&
          (pts + packet->duration) * av_q2d(stream->time_base) <= rangeStartSeconds() && packet->duration > 0)
        continue;
      Data bytes(packet->data, packet->data + packet->size);
      int64_t count = 1;
      std::vector<SampleTimingInfo> timing;
      std::vector<size_t> sizes;
      const AVCodecParameters& parameters = *stream->codecpar;
      const int frameBytes = PCMFrameBytes(parameters);
      if (out.sourceIsPCM && frameBytes > 0 && parameters.sample_rate > 0) {
        // A PCM packet holds many frames, each counted as a sample. An incomplete frame at the end
        // is cut off: 1026 bytes with 4 per frame give 256 frames and 1024 bytes.
        count = packet->size / frameBytes;
        bytes.resize(static_cast<size_t>(count * frameBytes));
        const AVRational rate{1, parameters.sample_rate};
        // One timing entry and one size are given for the whole packet. They describe a single PCM
        // frame, so the duration is one tick of the sample rate.
        timing.push_back({MediaTimeMake(1, parameters.sample_rate),
                          MediaTimeMake(av_rescale_q(pts, stream->time_base, rate), parameters.sample_rate),
                          kMediaTimeInvalid});
        sizes.push_back(static_cast<size_t>(frameBytes));
      } else {
        timing.push_back({MediaTimeFromTimestamp(packet->duration, stream->time_base),
                          MediaTimeFromTimestamp(pts, stream->time_base),
                          MediaTimeFromTimestamp(packet->dts, stream->time_base)});
        sizes.push_back(bytes.size());
      }
      auto sample = SampleBuffer::createWithData(out.storedDescription, std::move(bytes), count, std::move(timing),
                                                 std::move(sizes));
      if (sample) sample->setSync((packet->flags & AV_PKT_FLAG_KEY) != 0);
      return sample;
    }
    return nullptr;
  }

  // Next decoded frame into `frame`; false at the end or on failure.
  bool decodeFrame(Output& out) {
    for (;;) {
      // The decoder is asked for a frame before it is fed, since one packet may yield several
      // frames or none. EAGAIN means it wants more input, and end of file means it is drained
      // after the flush.
      const int received = avcodec_receive_frame(out.decoder.get(), frame.get());
      if (received == 0) return true;
      if (received == AVERROR_EOF) return false;
      if (received != AVERROR(EAGAIN)) {
        fail(kAVErrorDecodeFailed, "cannot decode: " + AVErrorText(received));
        return false;
      }
      if (out.flushed) return false;
      if (fillPackets(out)) {
        PacketPtr packet = std::move(out.packets.front());
        out.packets.pop_front();
        const int sent = avcodec_send_packet(out.decoder.get(), packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
          fail(kAVErrorDecodeFailed, "cannot decode: " + AVErrorText(sent));
          return false;
        }
      } else {
        // fillPackets answers false both at the end and on failure, and the status tells them
        // apart. Only a real end may flush the decoder.
        if (status == AssetReaderStatus::Failed) return false;
        // A null packet starts draining: the frames held back for reordering come out of the next
        // receive calls, until the decoder reports the end.
        avcodec_send_packet(out.decoder.get(), nullptr);
        out.flushed = true;
      }
    }
  }

  // Tries the cheapest way first: wrapping the frame, then the registered converter, then the v210
  // packer, then swscale. Null means no way worked, which nextPicture turns into a failure.
  PixelBufferRef convertPicture(Output& out, const AVFrame& decoded) {
    // A frame already in the requested layout is wrapped without conversion. 420f is excluded
    // because the comparison sees the layout and not the frame's color range, so it goes on to a
    // step that produces full range.
    if (PixelFormatTypeForAVPixelFormat(static_cast<AVPixelFormat>(decoded.format)) == out.pixelFormat &&
        out.pixelFormat != FourCharCode("420f"))
      return PixelBufferWrappingFrame(decoded);
    // A registered converter goes before the built-in ones, and the built-in ones take over when
    // it returns nothing. It runs with the reader's mutex held, so it must not call back into the
    // same reader.
    if (auto conversion = CurrentConversion()) {
      if (auto wrapped = PixelBufferWrappingFrame(decoded))
        if (auto converted = conversion(wrapped, out.pixelFormat)) return converted;
    }
    if (out.pixelFormat == FourCharCode("v210")) return V210PixelBufferFromFrame(decoded, out.sws);
    const AVPixelFormat target = AVPixelFormatForPixelFormatType(out.pixelFormat);
    if (target == AV_PIX_FMT_NONE) return nullptr;
    auto buffer =
        PixelBuffer::create(static_cast<size_t>(decoded.width), static_cast<size_t>(decoded.height), out.pixelFormat);
    if (!buffer) return nullptr;
    // FFmpeg marks full range in two ways: by the color range field or by the older YUVJ formats.
    // Either one counts.
    const bool sourceFull = decoded.color_range == AVCOL_RANGE_JPEG || decoded.format == AV_PIX_FMT_YUVJ420P ||
                            decoded.format == AV_PIX_FMT_YUVJ422P || decoded.format == AV_PIX_FMT_YUVJ444P;
    const bool targetFull = out.pixelFormat == FourCharCode("420f");
    ScaleContextBetweenRanges(out.sws, decoded.width, decoded.height, static_cast<AVPixelFormat>(decoded.format),
                              sourceFull, decoded.width, decoded.height, target, targetFull,
                              SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
    if (!out.sws) return nullptr;
    AVColorSpace matrix = decoded.colorspace;
    // Without a stated matrix the height decides: 1080 lines give BT.709, 576 lines give SMPTE
    // 170M.
    if (matrix == AVCOL_SPC_UNSPECIFIED || matrix == AVCOL_SPC_RESERVED)
      matrix = decoded.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    const int* coefficients = sws_getCoefficients(matrix);
    // Both sides get the same coefficients, so a YCbCr target keeps the source's matrix and at
    // most the range changes. The last three values are neutral brightness, contrast and
    // saturation, the latter two in 16.16 fixed point.
    sws_setColorspaceDetails(out.sws.get(), coefficients, sourceFull ? 1 : 0, coefficients, targetFull ? 1 : 0, 0,
                             1 << 16, 1 << 16);
    // The plane addresses are fetched and written between lock and unlock; they should not be used
    // after the unlock.
    buffer->lockBaseAddress(0);
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // A buffer that is not planar is treated as one plane. swscale takes up to four.
    const size_t count = buffer->isPlanar() ? buffer->planeCount() : 1;
    for (size_t i = 0; i < count && i < 4; ++i) {
      planes[i] = static_cast<uint8_t*>(buffer->isPlanar() ? buffer->baseAddressOfPlane(i) : buffer->baseAddress());
      strides[i] = static_cast<int>(buffer->isPlanar() ? buffer->bytesPerRowOfPlane(i) : buffer->bytesPerRow());
    }
    const int rows = sws_scale(out.sws.get(), decoded.data, decoded.linesize, 0, decoded.height, planes, strides);
    buffer->unlockBaseAddress(0);
    if (rows <= 0) return nullptr;
    // Records the matrix the conversion used, so a guess made from the height is written down as
    // well.
    if (auto name = YCbCrMatrixName(matrix); !name.empty()) buffer->setAttachment(kPixelBufferYCbCrMatrixKey, name);
    if (auto name = ColorPrimariesName(decoded.color_primaries); !name.empty())
      buffer->setAttachment(kPixelBufferColorPrimariesKey, name);
    if (auto name = TransferFunctionName(decoded.color_trc); !name.empty())
      buffer->setAttachment(kPixelBufferTransferFunctionKey, name);
    return buffer;
  }

  // Decodes until a picture falls within the range, converts it and returns it with its timing.
  // Null at the range end, at the end of the stream or on failure.
  SampleBufferRef nextPicture(Output& out) {
    const AVStream* stream = context->streams[out.stream];
    const double start = rangeStartSeconds();
    const double end = rangeEndSeconds();
    while (decodeFrame(out)) {
      const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      int64_t duration = frame->pkt_duration;
      // Without a duration on the frame, one frame of the average rate is used: 25 frames a second
      // in a time base of 1/12800 gives 512 ticks.
      if (duration <= 0 && stream->avg_frame_rate.num > 0)
        duration = av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
      const double seconds = pts * av_q2d(stream->time_base);
      // Decoders give pictures in presentation order, so the first one at or past the end finishes
      // the output.
      if (pts != AV_NOPTS_VALUE && seconds >= end) {
        av_frame_unref(frame.get());
        return nullptr;
      }
      // After the backward seek, pictures that end by the range start were decoded just as
      // references. One that spans the start is kept whole: with a start of 1.01 s, the picture
      // from 1.00 to 1.04 s is delivered. Counting at least one tick keeps a picture without a
      // duration that begins exactly at the start.
      if (pts != AV_NOPTS_VALUE && (pts + std::max<int64_t>(duration, 1)) * av_q2d(stream->time_base) <= start) {
        av_frame_unref(frame.get());
        continue;
      }
      PixelBufferRef picture = convertPicture(out, *frame);
      // Woven fields say so, whatever layout they were converted into.
      if (const std::string fields = FieldDetailOfFrame(*frame); picture && !fields.empty())
        picture->setAttachment(kPixelBufferFieldDetailKey, fields);
      // Unref resets the frame's fields, so the timestamps and the field detail have to be read
      // before this.
      av_frame_unref(frame.get());
      if (!picture) {
        fail(kAVErrorDecodeFailed, "cannot convert the picture to " + FourCharCodeString(out.pixelFormat));
        return nullptr;
      }
      SampleTimingInfo timing{MediaTimeFromTimestamp(duration, stream->time_base),
                              MediaTimeFromTimestamp(pts, stream->time_base), kMediaTimeInvalid};
      return SampleBuffer::createForImageBuffer(std::move(picture), timing);
    }
    return nullptr;
  }

  // FFmpeg has no 24-bit sample format, so 24-bit output is resampled as 32-bit words, and
  // pcmSample drops the lowest byte.
  AVSampleFormat pcmSampleFormat(const PCMFormat& f) const {
    AVSampleFormat format;
    if (f.isFloat)
      format = f.bits == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
    else if (f.bits == 8)
      format = AV_SAMPLE_FMT_U8;
    else if (f.bits == 16)
      format = AV_SAMPLE_FMT_S16;
    else
      format = AV_SAMPLE_FMT_S32;
    return f.nonInterleaved ? av_get_planar_sample_fmt(format) : format;
  }

  // Converted PCM of one decoded frame (or of the resampler's rest when
  // `decoded` is null) as a sample buffer.
  SampleBufferRef pcmSample(Output& out, const AVFrame* decoded) {
    const PCMFormat& f = out.pcm;
    const AVSampleFormat format = pcmSampleFormat(f);
    const int inSamples = decoded ? decoded->nb_samples : 0;
    // An upper bound that includes what the resampler still holds from earlier frames. The real
    // count comes from swr_convert.
    const int capacity = swr_get_out_samples(out.swr.get(), inSamples);
    if (capacity <= 0) return nullptr;
    const int wordBytes = av_get_bytes_per_sample(format);
    std::vector<uint8_t> converted(static_cast<size_t>(capacity) * static_cast<size_t>(wordBytes * f.channels));
    // As many entries as the 64 channels that prepare admits at most.
    uint8_t* planes[64] = {};
    const int planeCount = f.nonInterleaved ? f.channels : 1;
    // The planes lie one after another in `converted`, spaced by the capacity and not by the
    // number of samples produced.
    const size_t planeBytes = f.nonInterleaved ? static_cast<size_t>(capacity * wordBytes) : converted.size();
    for (int c = 0; c < planeCount && c < 64; ++c) planes[c] = converted.data() + static_cast<size_t>(c) * planeBytes;
    const int produced =
        swr_convert(out.swr.get(), planes, capacity,
                    decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr, inSamples);
    // Also reached when the resampler keeps all its input for later; nextPCM then goes on with the
    // next frame.
    if (produced <= 0) return nullptr;
    // Trim to the time range.
    int64_t first = out.nextSample;
    int64_t skip = 0;
    int64_t keep = produced;
    // The cut is made to the sample. At 48000 Hz with a range from 0.5 to 0.51 s, the start is
    // sample 24000 and the end 24480. A frame of 1024 samples at 23552 then gets skip = 448 and
    // keep = 928, which leaves 480 samples.
    const auto startSample = static_cast<int64_t>(std::llround(rangeStartSeconds() * f.sampleRate));
    double endSeconds = rangeEndSeconds();
    const MediaTime trackEnd = MediaTimeRangeGetEnd(out.output->track()->timeRange());
    // The track's own end limits the output too, so samples decoded past it, such as an encoder's
    // padding, are cut off.
    if (MediaTimeIsNumeric(trackEnd) && MediaTimeGetSeconds(trackEnd) > 0)
      endSeconds = std::min(endSeconds, MediaTimeGetSeconds(trackEnd));
    if (first < startSample) skip = std::min<int64_t>(produced, startSample - first);
    if (std::isfinite(endSeconds)) {
      const auto endSample = static_cast<int64_t>(std::llround(endSeconds * f.sampleRate));
      keep = std::max<int64_t>(0, std::min<int64_t>(first + produced, endSample) - first);
    }
    // Advances over everything produced, before the early return below, so that samples trimmed
    // away still count for the position of the next ones.
    out.nextSample += produced;
    if (keep <= skip) return nullptr;
    const int outBytes = f.bits / 8;
    const int64_t frames = keep - skip;
    Data bytes(static_cast<size_t>(frames * f.channels * outBytes));
    // Interleaved or plane after plane, in the requested word size and order.
    for (int64_t i = 0; i < frames; ++i)
      for (int c = 0; c < f.channels; ++c) {
        const uint8_t* word;
        if (f.nonInterleaved)
          word = planes[c] + (skip + i) * wordBytes;
        else
          word = converted.data() + ((skip + i) * f.channels + c) * wordBytes;
        // With 480 frames of 16-bit stereo, frame 2 of the second channel lies at byte (480 + 2) *
        // 2 = 964 plane after plane, and at (2 * 2 + 1) * 2 = 10 interleaved.
        const size_t index = f.nonInterleaved ? static_cast<size_t>((c * frames + i) * outBytes)
                                              : static_cast<size_t>((i * f.channels + c) * outBytes);
        uint8_t* target = bytes.data() + index;
        // On a little-endian machine the lowest byte comes first: 0x12345678 lies as 78 56 34 12,
        // so copying from the second byte keeps 56 34 12. The swap below makes that 12 34 56 for
        // big-endian output.
        if (f.bits == 24)
          std::memcpy(target, word + 1, 3);  // top three bytes of the 32-bit word
        else
          std::memcpy(target, word, static_cast<size_t>(outBytes));
        if (f.bigEndian)
          for (int b = 0; b < outBytes / 2; ++b) std::swap(target[b], target[outBytes - 1 - b]);
      }
    SampleTimingInfo timing{MediaTimeMake(1, f.sampleRate), MediaTimeMake(first + skip, f.sampleRate),
                            kMediaTimeInvalid};
    return SampleBuffer::createWithData(out.description, std::move(bytes), frames, {timing},
                                        {static_cast<size_t>(outBytes * f.channels)});
  }

  // Decodes and resamples until a frame leaves samples within the range. A frame that is trimmed
  // away completely, or that the resampler holds back, leads to the next round.
  SampleBufferRef nextPCM(Output& out) {
    const AVStream* stream = context->streams[out.stream];
    for (;;) {
      if (!decodeFrame(out)) {
        // No resampler here means that no frame was ever decoded, so there is nothing left to
        // flush.
        if (status == AssetReaderStatus::Failed || !out.swr) return nullptr;
        // At the end the resampler can still hold delayed samples; a null frame brings them out.
        // The call after that finds nothing and ends the output.
        if (auto rest = out.nextSample != AV_NOPTS_VALUE ? pcmSample(out, nullptr) : nullptr) return rest;
        return nullptr;
      }
      // Made from the first decoded frame, because its layout, sample format and rate are what the
      // resampler will really be fed.
      if (!out.swr) {
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, out.pcm.channels);
        AVChannelLayout inLayout = frame->ch_layout;
        // Some files give just a number of channels without saying what they are. The usual layout
        // for that number is assumed.
        if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&inLayout, inLayout.nb_channels);
        // As many channels as the source's are its own, in its order: the
        // default layout of the count (2.1 for three) would remix them.
        if (inLayout.nb_channels == out.pcm.channels) outLayout = inLayout;
        SwrContext* raw = nullptr;
        const int made =
            swr_alloc_set_opts2(&raw, &outLayout, pcmSampleFormat(out.pcm), out.pcm.sampleRate, &inLayout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        // Ownership is taken before the result is checked, so a context whose setup fails is freed
        // as well.
        out.swr.reset(raw);
        if (made < 0 || swr_init(out.swr.get()) < 0) {
          av_frame_unref(frame.get());
          fail(kAVErrorDecodeFailed, "cannot convert the audio");
          return nullptr;
        }
      }
      // Only the first frame's timestamp places the output, at 0 if it has none. A timestamp of
      // 1024 in 1/44100 s becomes sample 1115 at 48000 Hz.
      if (out.nextSample == AV_NOPTS_VALUE) {
        const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
        out.nextSample = av_rescale_q(pts, stream->time_base, AVRational{1, out.pcm.sampleRate});
      }
      if (out.nextSample * (1.0 / out.pcm.sampleRate) >= rangeEndSeconds()) {
        av_frame_unref(frame.get());
        return nullptr;
      }
      auto sample = pcmSample(out, frame.get());
      av_frame_unref(frame.get());
      if (sample) return sample;
      if (status == AssetReaderStatus::Failed) return nullptr;
    }
  }

  SampleBufferRef produce(Output& out);

  // Chooses the output's mode and opens its decoder. Needs the open context; on false, fail has
  // already set the reason. Checking the settings here lets startReading refuse them, before a
  // first sample is asked for.
  bool prepare(Output& out) {
    const AVStream* stream = context->streams[out.stream];
    const AVCodecParameters& parameters = *stream->codecpar;
    const auto& track = out.output->track();
    out.storedDescription = track->formatDescriptions().empty() ? nullptr : track->formatDescriptions().front();
    out.sourceIsPCM = IsPCM(parameters);
    const auto& settings = out.output->outputSettings();
    // Absent settings ask for the stored packets. An empty dictionary is different: for video and
    // audio it asks for decoding with the defaults, 2vuy pictures or 16-bit PCM at the source's
    // rate and channel count.
    if (!settings) {
      out.mode = OutputMode::Stored;
      return true;
    }
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) {
      out.mode = OutputMode::Picture;
      out.pixelFormat = RequestedPixelFormat(*settings);
      if (out.pixelFormat == 0) out.pixelFormat = FourCharCode("2vuy");
      // A registered converter lets any format through here, since only calling it with a picture
      // shows whether it can deliver that format.
      if (AVPixelFormatForPixelFormatType(out.pixelFormat) == AV_PIX_FMT_NONE &&
          out.pixelFormat != FourCharCode("v210") && !CurrentConversion()) {
        fail(kAVErrorDecodeFailed, "no conversion to " + FourCharCodeString(out.pixelFormat));
        return false;
      }
    } else if (parameters.codec_type == AVMEDIA_TYPE_AUDIO) {
      out.mode = OutputMode::PCM;
      const uint32_t formatID =
          static_cast<uint32_t>(settings->unsignedIntegerForKey(kAVFormatIDKey, kAudioFormatLinearPCM));
      if (formatID != kAudioFormatLinearPCM) {
        fail(kAVErrorOperationNotAllowed, "audio outputs deliver linear PCM only");
        return false;
      }
      PCMFormat& f = out.pcm;
      f.sampleRate = static_cast<int>(settings->doubleForKey(kAVSampleRateKey, parameters.sample_rate));
      f.channels = static_cast<int>(settings->integerForKey(kAVNumberOfChannelsKey, parameters.ch_layout.nb_channels));
      f.isFloat = settings->boolForKey(kAVLinearPCMIsFloatKey, false);
      f.bits = static_cast<int>(settings->integerForKey(kAVLinearPCMBitDepthKey, f.isFloat ? 32 : 16));
      f.bigEndian = settings->boolForKey(kAVLinearPCMIsBigEndianKey, false);
      f.nonInterleaved = settings->boolForKey(kAVLinearPCMIsNonInterleaved, false);
      const bool bitsOK =
          f.isFloat ? (f.bits == 32 || f.bits == 64) : (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
      // The limit of 64 channels must not exceed the plane array in pcmSample.
      if (f.sampleRate <= 0 || f.sampleRate > 768000 || f.channels <= 0 || f.channels > 64 || !bitsOK) {
        fail(kAVErrorOperationNotAllowed, "unsupported linear PCM settings");
        return false;
      }
      AudioStreamBasicDescription asbd;
      asbd.mSampleRate = f.sampleRate;
      asbd.mFormatID = kAudioFormatLinearPCM;
      // 8-bit samples are unsigned, matching the format chosen in pcmSampleFormat, so the signed
      // flag is set only for wider integers.
      asbd.mFormatFlags = (f.isFloat ? kAudioFormatFlagIsFloat : (f.bits > 8 ? kAudioFormatFlagIsSignedInteger : 0u)) |
                          kAudioFormatFlagIsPacked | (f.bigEndian ? kAudioFormatFlagIsBigEndian : 0u) |
                          (f.nonInterleaved ? kAudioFormatFlagIsNonInterleaved : 0u);
      asbd.mBitsPerChannel = static_cast<uint32_t>(f.bits);
      asbd.mChannelsPerFrame = static_cast<uint32_t>(f.channels);
      // Non-interleaved audio counts the bytes of one channel here, whereas the sample size in
      // pcmSample covers all the channels.
      asbd.mBytesPerFrame = static_cast<uint32_t>((f.bits / 8) * (f.nonInterleaved ? 1 : f.channels));
      asbd.mBytesPerPacket = asbd.mBytesPerFrame;
      asbd.mFramesPerPacket = 1;
      const AudioChannelLayout layout = AudioChannelLayoutWithTag(ChannelLayoutTagForChannelCount(f.channels));
      out.description = FormatDescription::createAudio(asbd, &layout);
    } else {
      out.mode = OutputMode::Stored;
      return true;
    }
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) {
      fail(kAVErrorDecodeFailed, "no decoder for the track");
      return false;
    }
    out.decoder.reset(avcodec_alloc_context3(codec));
    if (!out.decoder || avcodec_parameters_to_context(out.decoder.get(), &parameters) < 0) {
      fail(kAVErrorDecodeFailed, "cannot set up the decoder");
      return false;
    }
    // Gives the decoder the unit of the packet timestamps. This and the threading options have to
    // be set before avcodec_open2.
    out.decoder->pkt_timebase = stream->time_base;
    av_opt_set(out.decoder.get(), "threads", "auto", 0);
    // Frame threading takes in several packets before the first picture comes out. Slice threading
    // avoids that delay, which matters when few pictures are wanted.
    if (out.output->decodesFewPictures()) out.decoder->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(out.decoder.get(), codec, nullptr) < 0) {
      fail(kAVErrorDecodeFailed, "cannot open the decoder");
      return false;
    }
    return true;
  }
};

std::shared_ptr<AssetReaderTrackOutput> AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
    AssetTrackRef track, std::optional<Dictionary> outputSettings) {
  if (!track) return nullptr;
  std::shared_ptr<AssetReaderTrackOutput> output(new AssetReaderTrackOutput);
  output->track_ = std::move(track);
  output->settings_ = std::move(outputSettings);
  return output;
}

const std::string& AssetReaderTrackOutput::mediaType() const { return track_->mediaType(); }

SampleBufferRef AssetReaderTrackOutput::copyNextSampleBuffer() {
  // The output holds its reader weakly, so it does not keep it alive; once the reader is gone, or
  // before the output was added to one, there are no samples.
  auto reader = reader_.lock();
  return reader ? reader->nextSample(index_) : nullptr;
}

AssetReader::AssetReader() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
AssetReader::~AssetReader() = default;

std::shared_ptr<AssetReader> AssetReader::assetReaderWithAsset(AssetRef asset, std::shared_ptr<Error>* error) {
  if (!asset) {
    SetError(error, ReaderError(kAVErrorOperationNotAllowed, "no asset"));
    return nullptr;
  }
  // The file is not opened yet, so one that cannot be read shows up as a failure of startReading.
  std::shared_ptr<AssetReader> reader(new AssetReader);
  reader->asset_ = std::move(asset);
  return reader;
}

bool AssetReader::canAddOutput(const AssetReaderTrackOutputRef& output) const {
  if (!output || !output->track()) return false;
  std::lock_guard lock(impl_->mutex);
  // Outputs can be added only before reading starts, and an output belongs to one reader at a
  // time. It is free again once that reader is destroyed.
  if (impl_->status != AssetReaderStatus::Unknown || !output->reader_.expired()) return false;
  if (output->track()->asset() != asset_) return false;
  // One output for each track, because fillPackets gives a packet to a single output.
  for (const auto& existing : impl_->outputs)
    if (existing->output->track() == output->track()) return false;
  // Other tracks (timecode, data) come as stored: they take no settings, or
  // an empty dictionary, which asks for nothing.
  if (output->outputSettings() && !output->outputSettings()->empty() &&
      output->track()->mediaType() != kAVMediaTypeVideo && output->track()->mediaType() != kAVMediaTypeAudio)
    return false;
  // Settings ask for decoding, so a track that cannot be decoded is accepted only without them.
  if (output->outputSettings() && !output->track()->isDecodable()) return false;
  return true;
}

void AssetReader::addOutput(const AssetReaderTrackOutputRef& output) {
  if (!canAddOutput(output)) return;
  std::lock_guard lock(impl_->mutex);
  auto entry = std::make_unique<Impl::Output>();
  entry->output = output;
  entry->stream = output->track()->streamIndex();
  // The reader owns the output, so the way back must be weak or neither would ever be freed. The
  // index stays valid because entries are appended and not removed.
  output->reader_ = weak_from_this();
  output->index_ = impl_->outputs.size();
  impl_->outputs.push_back(std::move(entry));
}

std::vector<AssetReaderTrackOutputRef> AssetReader::outputs() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<AssetReaderTrackOutputRef> list;
  for (const auto& entry : impl_->outputs) list.push_back(entry->output);
  return list;
}

// An invalid range, or one set after reading has started, is ignored without an error. Setting a
// range also changes how endsEarly judges a short file.
void AssetReader::setTimeRange(const MediaTimeRange& range) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->status == AssetReaderStatus::Unknown && MediaTimeRangeIsValid(range)) {
    impl_->range = range;
    impl_->rangeSet = true;
  }
}

MediaTimeRange AssetReader::timeRange() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->range;
}

// Works once for each reader: a failure here leaves the status at Failed, so another attempt needs
// a new reader.
bool AssetReader::startReading() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->status != AssetReaderStatus::Unknown) return false;
  if (impl_->outputs.empty()) {
    impl_->fail(kAVErrorOperationNotAllowed, "no outputs");
    return false;
  }
  std::string reason;
  impl_->context = OpenInputFileForReading(MediaFilePath(asset_->url()), &reason);
  if (!impl_->context) {
    impl_->fail(kAVErrorFileFailedToParse, reason);
    return false;
  }
  impl_->packetsRead.assign(impl_->context->nb_streams, 0);
  impl_->samplesRead.assign(impl_->context->nb_streams, 0);
  // Minus infinity makes a stream that gave no packet count as having reached no point in time.
  impl_->readEnd.assign(impl_->context->nb_streams, -INFINITY);
  for (auto& out : impl_->outputs) {
    // The index was found when the asset was examined, while the file is opened anew here and may
    // hold fewer streams.
    if (out->stream < 0 || out->stream >= static_cast<int>(impl_->context->nb_streams)) {
      impl_->fail(kAVErrorFileFailedToParse, "the file changed since it was opened");
      return false;
    }
    if (!impl_->prepare(*out)) return false;
  }
  const double start = impl_->rangeStartSeconds();
  // Lands at or before the start, so that decoding can begin at a key frame; the output paths drop
  // what comes too early. Stream -1 means the time is in AV_TIME_BASE units: 1.5 s is 1500000.
  if (start > 0)
    av_seek_frame(impl_->context.get(), -1, static_cast<int64_t>(start * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  impl_->status = AssetReaderStatus::Reading;
  return true;
}

void AssetReader::cancelReading() {
  std::lock_guard lock(impl_->mutex);
  // Completed and Failed stay as they are. A request under way holds the mutex, so cancelling
  // waits for it and takes effect on the next one.
  if (impl_->status == AssetReaderStatus::Reading || impl_->status == AssetReaderStatus::Unknown)
    impl_->status = AssetReaderStatus::Cancelled;
}

AssetReaderStatus AssetReader::status() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->status;
}

std::shared_ptr<Error> AssetReader::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

SampleBufferRef AssetReader::Impl::produce(Output& out) {
  switch (out.mode) {
    case OutputMode::Stored:
      return nextStored(out);
    case OutputMode::Picture:
      return nextPicture(out);
    case OutputMode::PCM:
      return nextPCM(out);
  }
  return nullptr;
}

// Each output reads one sample ahead: when the one it hands out is its last,
// it is finished at once, and the reader completes as soon as every output
// has handed out its last sample, without a further call that answers
// nothing.
SampleBufferRef AssetReader::nextSample(size_t outputIndex) {
  std::lock_guard lock(impl_->mutex);
  // After a cancel or a failure nothing more is handed out, not even a sample already read ahead.
  if (impl_->status != AssetReaderStatus::Reading || outputIndex >= impl_->outputs.size()) return nullptr;
  Impl::Output& out = *impl_->outputs[outputIndex];
  if (out.finished) return nullptr;
  // The first call for an output produces two samples, later ones one each. With samples A, B and
  // C, the first call returns A and holds B, the second returns B and holds C, and the third
  // returns C, finds nothing more and finishes the output.
  SampleBufferRef sample = out.readAhead ? std::move(out.ahead) : impl_->produce(out);
  out.ahead = nullptr;
  out.readAhead = false;
  if (sample && impl_->status == AssetReaderStatus::Reading) {
    out.ahead = impl_->produce(out);
    out.readAhead = true;
    if (out.ahead) return sample;
  }
  // If reading ahead failed, the status is no longer Reading: the output is not marked finished,
  // but the good sample in hand is still returned.
  if (impl_->status == AssetReaderStatus::Reading) {
    out.finished = true;
    out.packets.clear();
    bool all = true;
    for (const auto& other : impl_->outputs) all = all && other->finished;
    if (all) impl_->status = AssetReaderStatus::Completed;
  }
  return sample;
}

}  // namespace platform
