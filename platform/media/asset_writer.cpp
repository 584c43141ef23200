/*
 * Feeds samples from several inputs into one container file through FFmpeg, either storing them as
 * they come or encoding pictures and PCM first. An input is created, added while the writer's
 * status is still Unknown, and takes samples once startWriting has opened the file. The writer's
 * mutex guards the tracks of its inputs, and an append goes by the track's kind to storing,
 * encoding or reading a start timecode. Packets wait in memory until the header can be written,
 * then go straight to the muxer. finishWriting ends the tracks, writes the trailer and keeps the
 * file; failure, cancelling or destruction before that removes it.
 */
#include "platform/media/asset_writer.h"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libavutil/timecode.h>
#include <libswresample/swresample.h>
}

#include "platform/foundation/log.h"
#include "platform/media/asset.h"
#include "platform/media/compression_session.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/movie_track_header.h"

namespace platform {

using namespace media_detail;

namespace {

// Ties a file type to the FFmpeg muxer that writes it. Where video is false, canAddInput refuses
// both picture and timecode inputs.
struct FileTypeEntry {
  const char* fileType;
  const char* muxer;
  bool video;
};
// Several types share a muxer, and later code compares the muxer's name to settle PCM byte order,
// channel layouts and the timecode option, so changing a name here changes those choices too.
constexpr std::array kFileTypes{
    FileTypeEntry{kAVFileTypeQuickTimeMovie, "mov", true},
    FileTypeEntry{kAVFileTypeMPEG4, "mp4", true},
    FileTypeEntry{kAVFileTypeAppleM4V, "ipod", true},
    FileTypeEntry{kAVFileTypeAppleM4A, "ipod", false},
    FileTypeEntry{kAVFileType3GPP, "3gp", true},
    FileTypeEntry{kAVFileTypeWAVE, "wav", false},
    FileTypeEntry{kAVFileTypeAIFF, "aiff", false},
    FileTypeEntry{kAVFileTypeAIFC, "aiff", false},
    FileTypeEntry{kAVFileTypeCoreAudioFormat, "caf", false},
};

// The result points into the static table, so a writer may keep it for its whole life. An unlisted
// type gives null.
const FileTypeEntry* FileTypeFor(const std::string& fileType) {
  for (const auto& entry : kFileTypes)
    if (fileType == entry.fileType) return &entry;
  return nullptr;
}

std::shared_ptr<Error> WriterError(int64_t code, const std::string& reason) {
  Dictionary info;
  info.set("NSLocalizedDescription", reason);
  return Error::errorWithDomain(kAVFoundationErrorDomain, code, std::move(info));
}

// The PCM codec of a linear PCM description.
AVCodecID PCMCodecFor(uint32_t bits, bool isFloat, bool bigEndian) {
  if (isFloat) {
    if (bits == 64) return bigEndian ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
    return bigEndian ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
  }
  switch (bits) {
    // One-byte samples have no byte order, and the 8-bit codec is unsigned, which matches how
    // LinearPCMToFloat reads them.
    case 8:
      return AV_CODEC_ID_PCM_U8;
    case 16:
      return bigEndian ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
    case 24:
      return bigEndian ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
    case 32:
      return bigEndian ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
    // Other widths, 20 bits for example, have no codec here. learnParameters and openAudioEncoder
    // turn this value into a refusal.
    default:
      return AV_CODEC_ID_NONE;
  }
}

// Bytes of one sample word in a linear PCM description.
uint32_t WordBytes(const AudioStreamBasicDescription& a) {
  // Guards the division below; callers take a zero word size as an unusable format.
  if (a.mChannelsPerFrame == 0) return 0;
  // mBytesPerFrame covers one channel when the channels are kept apart and all of them when
  // interleaved. Interleaved stereo with 4 bytes a frame gives 4 / 2 = 2 bytes a word.
  const uint32_t perFrame =
      (a.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? a.mBytesPerFrame : a.mBytesPerFrame / a.mChannelsPerFrame;
  // A description without a frame size falls back to the bit depth: 16 bits give 2 bytes.
  return perFrame > 0 ? perFrame : a.mBitsPerChannel / 8;
}

// Checks both the description and its audio part for null, so callers may dereference the stream
// description once this has returned true.
bool IsLinearPCM(const FormatDescriptionRef& d) {
  return d && d->streamBasicDescription() && d->streamBasicDescription()->mFormatID == kAudioFormatLinearPCM;
}

// Interleaved float samples of a linear PCM sample buffer; false when the
// bytes do not hold the frames the buffer claims.
bool LinearPCMToFloat(const AudioStreamBasicDescription& a, const Data& data, int64_t frames, std::vector<float>& out) {
  const uint32_t channels = a.mChannelsPerFrame;
  const uint32_t word = WordBytes(a);
  const uint32_t bits = a.mBitsPerChannel;
  // A word of more than 8 bytes would not fit the 64-bit accumulator that the loop below fills.
  if (channels == 0 || word == 0 || word > 8 || bits == 0 || bits > word * 8 || frames < 0) return false;
  // The product is taken in 64 bits before the comparison. 1024 stereo frames of 2-byte words need
  // 4096 bytes; extra bytes at the end are tolerated, missing ones are not.
  if (static_cast<uint64_t>(frames) * channels * word > data.size()) return false;
  const bool isFloat = a.mFormatFlags & kAudioFormatFlagIsFloat;
  const bool bigEndian = a.mFormatFlags & kAudioFormatFlagIsBigEndian;
  const bool planar = a.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
  const bool alignedHigh = a.mFormatFlags & kAudioFormatFlagIsAlignedHigh;
  out.resize(static_cast<size_t>(frames) * channels);
  for (int64_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      // Planar data holds one channel's frames after another. With 4 stereo frames of 2-byte
      // words, channel 1 of frame 2 lies at (1 * 4 + 2) * 2 = 12 when planar and at (2 * 2 + 1) *
      // 2 = 10 when interleaved.
      const size_t offset = planar
                                ? (static_cast<size_t>(c) * static_cast<size_t>(frames) + static_cast<size_t>(i)) * word
                                : (static_cast<size_t>(i) * channels + c) * word;
      uint64_t raw = 0;
      // Collects the word from its most significant byte down, so raw holds the number itself
      // whatever the byte order of the source or the host.
      for (uint32_t b = 0; b < word; ++b) {
        const uint8_t byte = data[offset + (bigEndian ? b : word - 1 - b)];
        raw = (raw << 8) | byte;
      }
      float value;
      if (isFloat) {
        if (word == 8) {
          double d;
          std::memcpy(&d, &raw, 8);
          value = static_cast<float>(d);
        } else {
          const auto r32 = static_cast<uint32_t>(raw);
          std::memcpy(&value, &r32, 4);
        }
      } else {
        // Samples narrower than their word sit in its low bits unless flagged as aligned high.
        // Moving them to the top gives both cases one scale: 24 bits in a 4-byte word shift left
        // by 8.
        if (!alignedHigh && bits < word * 8) raw <<= (word * 8 - bits);
        if (bits == 8 && word == 1) {
          value = (static_cast<int>(raw) - 128) / 128.0f;  // 8-bit PCM is unsigned
        } else {
          // Puts the word's sign bit at bit 63, so the signed cast restores the sign and dividing
          // by 2^63 gives a value from -1 up to 1. A 16-bit 0x4000 becomes 2^62, which is 0.5.
          const auto shifted = static_cast<int64_t>(raw << (64 - word * 8));
          value = static_cast<float>(static_cast<double>(shifted) / 9223372036854775808.0);
        }
      }
      out[static_cast<size_t>(i) * channels + c] = value;
    }
  return true;
}

// The FFmpeg layout of an output's channel-layout setting, for the tags that
// name a layout of their channel count; otherwise FFmpeg's default order.
// The readers name six and eight channels of a movie by the hexagonal and
// octagonal tags, whatever the source's layout: in a movie those are 5.1
// and 7.1 (FFmpeg's default layouts of six and eight), as nearly every such
// source is; sound files keep the layouts the tags name.
AVChannelLayout ChannelLayoutForSettings(const Dictionary& settings, int channels, bool movie) {
  static constexpr std::array<std::pair<uint32_t, uint64_t>, 6> kLayouts{{
      {kAudioChannelLayoutTag_Mono, AV_CH_LAYOUT_MONO},
      {kAudioChannelLayoutTag_Stereo, AV_CH_LAYOUT_STEREO},
      {kAudioChannelLayoutTag_Quadraphonic, AV_CH_LAYOUT_QUAD},
      {kAudioChannelLayoutTag_Pentagonal, AV_CH_LAYOUT_5POINT0_BACK},
      {kAudioChannelLayoutTag_Hexagonal, AV_CH_LAYOUT_HEXAGONAL},
      {kAudioChannelLayoutTag_Octagonal, AV_CH_LAYOUT_OCTAGONAL},
  }};
  AVChannelLayout layout = media_detail::WrittenChannelLayout(channels);
  const Data* data = settings.dataForKey(kAVChannelLayoutKey);
  // Without a setting, or with one too short to hold a tag, the default order stands.
  if (data == nullptr || data->size() < sizeof(uint32_t)) return layout;
  uint32_t tag = 0;
  // Reads just the leading tag of the setting. Copying the bytes avoids relying on their
  // alignment.
  std::memcpy(&tag, data->data(), sizeof(tag));
  if (movie && (tag == kAudioChannelLayoutTag_Hexagonal || tag == kAudioChannelLayoutTag_Octagonal)) return layout;
  // The low 16 bits of a Core Audio layout tag hold its channel count. A tag that disagrees with
  // the real count is ignored, so a stereo tag on six channels keeps the default six-channel
  // order.
  for (const auto& [known, mask] : kLayouts)
    if (known == tag && int(tag & 0xFFFF) == channels) av_channel_layout_from_mask(&layout, mask);
  return layout;
}

}  // namespace

// What the writer knows about one input: its format, its progress, its feeder and the encoder it
// may own. Once the input belongs to a writer these fields are used under that writer's mutex;
// before that the input's methods touch them without a lock.
struct AssetWriterInput::Track {
  // Stored keeps the samples' own coding, Video and Audio encode by the output settings, and
  // TimeCode yields start metadata for a video stream instead of packets.
  enum class Kind { Stored, Video, Audio, TimeCode };
  Kind kind = Kind::Stored;
  bool finished = false;
  // Counts PCM frames for sound given as linear PCM, and buffers or pictures otherwise. A held
  // picture is counted when it goes to the encoder, so the count can lag one behind the appends.
  int64_t appended = 0;
  // A numerator of 0 means the time base is not chosen yet, which is what ensureTimeBase tests.
  AVRational timeBase{0, 1};
  // Null until the track's format is known; maybeWriteHeader holds the header back on that. Owned
  // here and freed by the destructor.
  AVCodecParameters* parameters = nullptr;
  // Stays -1 until the header gives the track a stream. A timecode track keeps -1 for good.
  int streamIndex = -1;
  // Weak references, so that inputs associated with each other do not keep one another alive.
  std::vector<std::pair<std::weak_ptr<AssetWriterInput>, std::string>> associations;

  std::shared_ptr<DispatchQueue> queue;
  std::function<void()> block;
  // True while a RunPull waits in the queue, so that a track has at most one pull waiting there.
  bool pullScheduled = false;

  // Where the appended samples began and have reached (seconds of their
  // presentation start and end), when the last one came and since when the
  // input's feeder has asked for data, for the interleaving of the tracks.
  double appendedStart = INFINITY;
  // The infinite starting values let min and max take the first sample as it is, and a value that
  // is still infinite tells runsAhead that nothing was appended.
  double appendedEnd = -INFINITY;
  std::chrono::steady_clock::time_point lastAppend;
  std::optional<std::chrono::steady_clock::time_point> pullingSince;

  // Compressed video.
  uint32_t codecType = 0;
  // Zero or less means the size of the first picture is used.
  int32_t width = 0, height = 0;
  ScalingMode scaling = ScalingMode::Resize;
  AVRational pixelAspect{0, 1};
  Dictionary sessionProperties;
  CompressionSessionRef session;
  PixelBufferRef heldPicture;
  MediaTime heldTime = kMediaTimeInvalid;
  // Kept for the last picture, which has no successor to measure its duration by.
  MediaTime lastDuration = kMediaTimeInvalid;
  MediaTime lastPictureTime = kMediaTimeInvalid;

  // Encoded audio.
  CodecContextPtr audioEncoder;
  // Resamples interleaved float into the rate, layout and sample format of the encoder. The fifo
  // after it gathers the result until a full encoder frame is there.
  SwrContextPtr swr;
  AVAudioFifo* fifo = nullptr;
  // Timestamp of the next encoder frame, in samples at the output rate. The first buffer's time
  // sets it and from then on it advances by the samples sent.
  int64_t audioNext = AV_NOPTS_VALUE;
  // The source format the resampler was built for; appendAudio refuses buffers that differ from
  // it.
  int sourceRate = 0, sourceChannels = 0;

  // Timecode.
  bool haveTimecode = false;
  int64_t firstFrameNumber = 0;
  std::shared_ptr<const TimeCodeFormatDescription> timeCode;

  ~Track() {
    avcodec_parameters_free(&parameters);
    if (fifo) av_audio_fifo_free(fifo);
  }
};

// The state of a writer and the work on its tracks. Apart from RunPull, which locks for itself,
// the methods that touch shared state take no lock and expect the caller to hold the mutex. Status
// leaves Unknown for Writing and then settles on Completed, Failed or Cancelled; packets are taken
// while it is Writing.
struct AssetWriter::Impl {
  using Track = AssetWriterInput::Track;

  mutable std::recursive_mutex mutex;
  // The _any form is needed because std::condition_variable waits on a std::mutex alone, not on a
  // recursive one.
  std::condition_variable_any progress;
  // Goes up with each notify. RunPull compares its value before and after a feeder's block to see
  // whether anything moved in the meantime.
  uint64_t progressCount = 0;
  AssetWriterStatus status = AssetWriterStatus::Unknown;
  std::shared_ptr<Error> error;
  std::vector<AssetWriterInputRef> inputs;
  const FileTypeEntry* fileType = nullptr;
  std::string path;
  OutputContextPtr context;
  bool headerWritten = false;
  bool optimizeForNetwork = false;
  // The bare Track pointers stay valid because inputs holds the inputs that own the tracks, and
  // nothing is taken out of that list.
  std::deque<std::pair<Track*, PacketPtr>> pending;
  // Source time that becomes zero in the file. With the default of zero, queuePacket leaves
  // timestamps alone.
  MediaTime sessionStart = kMediaTimeZero;
  size_t pendingBytes = 0;
  // Samples wait in memory until every track has told what it holds; past
  // this much the inputs report that they are not ready.
  static constexpr size_t kPendingLimit = size_t{256} << 20;
  // A picture or sound track that has reached further than this beyond
  // another one that is still being written waits for it: otherwise a fast
  // track (sound is read and written far quicker than pictures are coded)
  // runs to its end, and what the file reader and the muxer hold for the
  // slow one grows with the length of the clip. A track whose feeder asks
  // for data but has not given its first sample holds the others at the
  // start of the media; one that has taken nothing for a while no longer
  // holds them back, so that a feeder which must finish one track before
  // the other still ends.
  static constexpr double kInterleaveSeconds = 1.0;
  static constexpr std::chrono::seconds kStalledTrack{10};
  static constexpr std::chrono::seconds kFirstSampleWait{30};

  // A timecode track puts no packets into the muxer, so its progress neither holds other tracks
  // back nor is held back.
  static bool interleaves(const AssetWriterInput& input) {
    const Track& t = *input.track_;
    if (t.kind == Track::Kind::TimeCode) return false;
    return t.kind != Track::Kind::Stored || input.mediaType() == kAVMediaTypeVideo ||
           input.mediaType() == kAVMediaTypeAudio;
  }

  // Moves the track's marks after a successful append. A bare pixel buffer comes with a null
  // sample and counts as a point in time, while a sample at 2.0 s lasting 0.5 s moves the end to
  // 2.5.
  void noteAppended(Track& track, const SampleBuffer* sample, MediaTime presentationTime) {
    if (!MediaTimeIsNumeric(presentationTime)) return;
    const double start = MediaTimeGetSeconds(presentationTime);
    double end = start;
    if (sample) {
      const MediaTime duration = sample->duration();
      if (MediaTimeIsNumeric(duration) && duration.value > 0) end += MediaTimeGetSeconds(duration);
    }
    // Stored video can arrive in decode order, where presentation times step back, so the marks
    // take the extremes rather than the latest sample.
    track.appendedStart = std::min(track.appendedStart, start);
    track.appendedEnd = std::max(track.appendedEnd, end);
    track.lastAppend = std::chrono::steady_clock::now();
  }

  // Tells whether a track must wait for a slower one. With sound at 3.0 s and pictures at 1.5 s
  // the lead of 1.5 s exceeds the limit, and sound is held until pictures reach 2.0 s.
  bool runsAhead(const AssetWriterInput& input) const {
    const Track& track = *input.track_;
    // A track without samples is not ahead of anything, so its first sample is not held up by this
    // test.
    if (!interleaves(input) || !std::isfinite(track.appendedEnd)) return false;
    const auto now = std::chrono::steady_clock::now();
    double mediaStart = INFINITY;
    // The earliest start among the inputs. It is finite here, because the track being tested has
    // appended something itself.
    for (const auto& other : inputs) mediaStart = std::min(mediaStart, other->track_->appendedStart);
    for (const auto& other : inputs) {
      const Track& t = *other->track_;
      if (&t == &track || t.finished || !interleaves(*other)) continue;
      double reached = t.appendedEnd;
      if (!std::isfinite(reached)) {
        // A track with no sample yet counts only while its feeder has a block registered and began
        // asking no more than 30 seconds ago. An input that is merely pushed to, without a
        // request, does not hold the others before its first sample.
        if (!t.block || !t.pullingSince || now - *t.pullingSince > kFirstSampleWait) continue;
        reached = mediaStart;
      } else if (now - t.lastAppend > kStalledTrack) {
        continue;
      }
      if (track.appendedEnd - reached > kInterleaveSeconds) return true;
    }
    return false;
  }

  // Removes a file that was not finished. After a completed finishWriting the context is already
  // gone and this does nothing.
  ~Impl() { closeFile(false); }

  void fail(int64_t code, const std::string& reason) {
    // The first failure is kept; later ones, often consequences of it, do not replace the error.
    if (status == AssetWriterStatus::Failed) return;
    // Set before the blocks are sent off, so that a feeder woken by its last call finds the writer
    // failed. The file itself stays until finishWriting or destruction removes it.
    status = AssetWriterStatus::Failed;
    error = WriterError(code, reason);
    Log("Asset writer failed: %s", reason.c_str());
    callBlocksOnceMore();
    notify();
  }

  // A writer that fails or is cancelled asks no input for more data; each
  // block that is still waiting is called once more on its queue, so that
  // its feeder sees the input is not ready, reads the status and ends its
  // work rather than waiting for a call that will never come.
  void callBlocksOnceMore() {
    for (const auto& input : inputs) {
      Track& track = *input->track_;
      // Taking the block out of the track stops schedulePull from using it again and drops the
      // track's hold on whatever the block captured. A moved-from std::function has an unspecified
      // value, hence the explicit null that follows.
      std::function<void()> block = std::move(track.block);
      track.block = nullptr;
      std::shared_ptr<DispatchQueue> queue = std::move(track.queue);
      track.queue.reset();
      if (block && queue && !track.finished) queue->async(std::move(block));
    }
  }

  // The count changes under the mutex that waiters hold while testing it, so a wake-up cannot slip
  // in between their test and their wait.
  void notify() {
    ++progressCount;
    progress.notify_all();
  }

  void closeFile(bool keep) {
    // Without a context there is nothing to do. This lets closeFile be called repeatedly and
    // protects a completed file, whose context was released with keep set, from being removed
    // later.
    if (!context) return;
    context.reset();
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }

  // Fixes the unit of the track's timestamps once. The input's own time scale comes first, then
  // that of the first time seen, so 1001/30000 gives 1/30000. It must not change afterwards,
  // because queued packets are already counted in it.
  void ensureTimeBase(Track& track, const AssetWriterInput& input, const MediaTime& time) {
    if (track.timeBase.num != 0) return;
    // 600 ticks a second hold frames of 24, 25 and 30 a second in whole numbers: 25, 24 and 20
    // ticks.
    const int32_t scale = input.mediaTimeScale() > 0 ? input.mediaTimeScale()
                          : MediaTimeIsNumeric(time) ? time.timescale
                                                     : 600;
    track.timeBase = AVRational{1, scale};
  }

  // Stored and encoded packets alike pass through here, with timestamps in the track's time base.
  // It takes over the packet, and false means that the writer is no longer writing or that the
  // write failed.
  bool queuePacket(Track& track, PacketPtr packet) {
    if (status != AssetWriterStatus::Writing) return false;
    if (MediaTimeIsNumeric(sessionStart) && sessionStart.value != 0) {
      // Moves source time to file time. A session starting at 10 s in a 1/600 base has an offset
      // of 6000, so a pts of 6600 becomes 600; media from before the start gets a negative
      // timestamp.
      const int64_t offset = TimestampFromMediaTime(sessionStart, track.timeBase);
      if (packet->pts != AV_NOPTS_VALUE) packet->pts -= offset;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts -= offset;
    }
    if (!headerWritten) {
      // These bytes make isReadyForMoreMediaData hold the feeders back while the header is still
      // waiting for some track.
      pendingBytes += static_cast<size_t>(packet->size);
      pending.emplace_back(&track, std::move(packet));
      notify();
      return true;
    }
    return writePacket(track, *packet);
  }

  bool writePacket(Track& track, AVPacket& packet) {
    // A track that got no stream when the header was written drops its packets, and the append
    // still counts as done.
    if (track.streamIndex < 0) return true;
    AVStream* stream = context->streams[track.streamIndex];
    packet.stream_index = track.streamIndex;
    // The muxer may replace the stream's time base while writing the header, so the conversion
    // uses the value found there now. A pts of 300 in 1/600 is half a second and becomes 7680 in
    // 1/15360.
    av_packet_rescale_ts(&packet, track.timeBase, stream->time_base);
    // FFmpeg takes over the packet's data and may hold it back to order the streams by decode
    // time, so an error reported here can stem from an earlier packet.
    const int result = av_interleaved_write_frame(context.get(), &packet);
    notify();
    if (result < 0) {
      fail(kAVErrorUnknown, "cannot write a sample: " + AVErrorText(result));
      return false;
    }
    return true;
  }

  // The header is written once every input has told what it holds (its
  // first sample or its end), because the container needs every track's
  // parameters and the start timecode before the first sample.
  void maybeWriteHeader(bool force) {
    if (headerWritten || status != AssetWriterStatus::Writing) return;
    // One silent input that is not finished keeps the header waiting, unless finishWriting forces
    // it. If video has parameters but sound has neither samples nor an end, this returns and the
    // video packets stay pending.
    for (const auto& input : inputs) {
      const Track& t = *input->track_;
      const bool known = t.kind == Track::Kind::TimeCode ? t.haveTimecode : t.parameters != nullptr;
      if (!known && !t.finished && !force) return;
    }
    AVStream* firstVideo = nullptr;
    for (const auto& input : inputs) {
      Track& t = *input->track_;
      // An input that ended without telling its format gets no stream, so an empty track does not
      // spoil the file.
      if (t.kind == Track::Kind::TimeCode || !t.parameters) continue;
      AVStream* stream = avformat_new_stream(context.get(), nullptr);
      if (!stream || avcodec_parameters_copy(stream->codecpar, t.parameters) < 0) {
        fail(kAVErrorUnknown, "cannot add a track");
        return;
      }
      // A source's codec tag is kept only if this container maps it to the same codec. FFmpeg
      // refuses a header with a tag that does not fit, while 0 lets the muxer choose one.
      const uint32_t tag = stream->codecpar->codec_tag;
      if (tag != 0 && (!context->oformat->codec_tag ||
                       av_codec_get_id(context->oformat->codec_tag, tag) != stream->codecpar->codec_id))
        stream->codecpar->codec_tag = 0;
      stream->time_base = t.timeBase;
      t.streamIndex = stream->index;
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !firstVideo) firstVideo = stream;
    }
    // Ends in failure when no input gave any media; a timecode input alone does not make a file.
    if (context->nb_streams == 0) {
      fail(kAVErrorNoDataCaptured, "no media data was appended");
      return;
    }
    bool timecode = false;
    for (const auto& input : inputs) {
      const Track& t = *input->track_;
      if (t.kind != Track::Kind::TimeCode || !t.haveTimecode || !t.timeCode) continue;
      // The start timecode belongs to the track associated with this timecode input, provided it
      // has a stream. If several are associated the last one found is used; with none, the first
      // video stream; without video the timecode is left out.
      AVStream* video = nullptr;
      for (const auto& other : inputs)
        for (const auto& [associated, type] : other->track_->associations)
          if (type == kAVTrackAssociationTypeTimecode && associated.lock() == input && other->track_->streamIndex >= 0)
            video = context->streams[other->track_->streamIndex];
      if (!video) video = firstVideo;
      if (!video) continue;
      const auto& d = *t.timeCode;
      AVTimecode tc;
      const int flags = (d.timeCodeFlags & kTimeCodeFlag_DropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0) |
                        (d.timeCodeFlags & kTimeCodeFlag_24HourMax ? AV_TIMECODE_FLAG_24HOURSMAX : 0) |
                        (d.timeCodeFlags & kTimeCodeFlag_NegTimesOK ? AV_TIMECODE_FLAG_ALLOWNEGATIVE : 0);
      // The rate is the inverse of the frame duration: 1001/30000 gives 30000/1001. Without a
      // usable duration the whole frame count per second stands in.
      const AVRational rate = MediaTimeIsNumeric(d.frameDuration) && d.frameDuration.value > 0
                                  ? AVRational{d.frameDuration.timescale, static_cast<int>(d.frameDuration.value)}
                                  : AVRational{static_cast<int>(d.frameQuanta), 1};
      // An unusable timecode costs the file its timecode, not its media, so this logs and goes on.
      if (av_timecode_init(&tc, rate, flags, static_cast<int>(t.firstFrameNumber), nullptr) < 0) {
        Log("The start timecode cannot be written: frame %lld at %u frames a second",
            static_cast<long long>(t.firstFrameNumber), d.frameQuanta);
        continue;
      }
      char text[AV_TIMECODE_STR_SIZE];
      // Turns the start frame into text: frame 90 at 25 frames a second reads 00:00:03:15.
      av_timecode_make_string(&tc, text, 0);
      // FFmpeg's mov family of muxers builds a timecode track from this entry and counts its
      // frames by the stream's average rate, so both must be set before the header is written.
      av_dict_set(&video->metadata, "timecode", text, 0);
      video->avg_frame_rate = rate;
      timecode = true;
    }
    AVDictionary* options = nullptr;
    // Moves the index in front of the media when the trailer is written. Muxers that do not know
    // the option leave it in the dictionary.
    if (optimizeForNetwork) av_dict_set(&options, "movflags", "+faststart", 0);
    if (timecode && std::strcmp(fileType->muxer, "mov") != 0) av_dict_set(&options, "write_tmcd", "1", 0);
    const int result = avformat_write_header(context.get(), &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (result < 0) {
      fail(kAVErrorUnknown, "cannot start the file: " + AVErrorText(result));
      return;
    }
    headerWritten = true;
    notify();
    // Sends the waiting packets in the order they were queued. A write that fails changes the
    // status through fail, which ends the loop; the rest is then dropped.
    while (!pending.empty() && status == AssetWriterStatus::Writing) {
      auto [track, packet] = std::move(pending.front());
      pending.pop_front();
      writePacket(*track, *packet);
    }
    pending.clear();
    pendingBytes = 0;
  }

  // Parameters of a stored sample's track, from its description.
  bool learnParameters(Track& track, const FormatDescriptionRef& description) {
    // The first description settles the track. Later samples do not alter parameters that may
    // already be in the header.
    if (track.parameters) return true;
    if (!description) return false;
    AVCodecParameters* p = avcodec_parameters_alloc();
    // Parameters that FFmpeg itself supplied are preferred as the fullest; otherwise the basics
    // are rebuilt from the picture size or the audio description.
    if (description->codecParameters()) {
      avcodec_parameters_copy(p, description->codecParameters());
    } else if (description->mediaType() == kMediaType_Video) {
      p->codec_type = AVMEDIA_TYPE_VIDEO;
      p->codec_id = CodecIDForCodecType(description->mediaSubType());
      p->width = description->dimensions().width;
      p->height = description->dimensions().height;
      if (p->codec_id == AV_CODEC_ID_RAWVIDEO) {
        p->format = AVPixelFormatForPixelFormatType(description->mediaSubType());
        // The media subtype has its first character in the top byte, whereas MKTAG puts it in the
        // lowest, so the bytes are taken apart and packed the other way round.
        const uint32_t s = description->mediaSubType();
        p->codec_tag = MKTAG(s >> 24, (s >> 16) & 0xFF, (s >> 8) & 0xFF, s & 0xFF);
      }
    } else if (const auto* a = description->streamBasicDescription()) {
      p->codec_type = AVMEDIA_TYPE_AUDIO;
      p->sample_rate = static_cast<int>(a->mSampleRate);
      p->ch_layout = WrittenChannelLayout(static_cast<int>(a->mChannelsPerFrame));
      if (a->mFormatID == kAudioFormatLinearPCM) {
        const bool isFloat = a->mFormatFlags & kAudioFormatFlagIsFloat;
        // Stored PCM is written interleaved, in the container's byte order for AIFF.
        const bool bigEndian =
            std::strcmp(fileType->muxer, "aiff") == 0 ||
            ((a->mFormatFlags & kAudioFormatFlagIsBigEndian) && std::strcmp(fileType->muxer, "wav") != 0);
        p->codec_id = PCMCodecFor(a->mBitsPerChannel, isFloat, bigEndian);
        p->bits_per_coded_sample = static_cast<int>(a->mBitsPerChannel);
        // Bytes of one interleaved frame: two channels of 16 bits give 4.
        p->block_align = static_cast<int>(a->mChannelsPerFrame * a->mBitsPerChannel / 8);
      } else {
        p->codec_id = CodecIDForCodecType(a->mFormatID);
        p->frame_size = static_cast<int>(a->mFramesPerPacket);
        const Data& cookie = description->magicCookie();
        if (!cookie.empty()) {
          // The buffer must come from FFmpeg's allocator because avcodec_parameters_free releases
          // it, and it needs zeroed padding since bitstream readers may read past the end.
          p->extradata = static_cast<uint8_t*>(av_mallocz(cookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
          std::memcpy(p->extradata, cookie.data(), cookie.size());
          p->extradata_size = static_cast<int>(cookie.size());
        }
      }
    }
    // Fresh parameters start out with no codec, so a description that matched none of the branches
    // ends here too. The track keeps its null parameters and the caller fails the writer.
    if (p->codec_id == AV_CODEC_ID_NONE) {
      avcodec_parameters_free(&p);
      return false;
    }
    track.parameters = p;
    return true;
  }

  // Puts samples in the file without coding them again. Linear PCM is repacked to interleaved
  // words in the byte order of the track's codec; other data is copied as one packet for each
  // buffer.
  bool appendStored(AssetWriterInput& input, Track& track, const SampleBuffer& sample) {
    if (sample.imageBuffer()) {
      fail(kAVErrorOperationNotAllowed, "pictures need an input with output settings");
      return false;
    }
    // The sample's own description wins, and the input's source hint serves samples that carry
    // none.
    const FormatDescriptionRef description = sample.formatDescription() ? sample.formatDescription() : input.hint_;
    if (!learnParameters(track, description)) {
      fail(kAVErrorOperationNotAllowed, "the sample's format cannot be stored in this file");
      return false;
    }
    const Data& bytes = sample.dataBuffer();
    if (IsLinearPCM(description)) {
      const auto& a = *description->streamBasicDescription();
      // The floats are thrown away. The conversion runs for its checks, which the copying loop
      // below needs before it indexes into the bytes.
      std::vector<float> ignored;
      const int64_t frames = sample.numSamples();
      if (!LinearPCMToFloat(a, bytes, frames, ignored)) {
        fail(kAVErrorOperationNotAllowed, "the PCM sample is shorter than it claims");
        return false;
      }
      // Without a time scale set on the input, PCM counts time in its own samples.
      ensureTimeBase(track, input, MediaTimeMake(0, static_cast<int32_t>(a.mSampleRate)));
      const uint32_t word = WordBytes(a);
      const uint32_t channels = a.mChannelsPerFrame;
      const AVCodecParameters& p = *track.parameters;
      const bool targetBigEndian = p.codec_id == AV_CODEC_ID_PCM_S16BE || p.codec_id == AV_CODEC_ID_PCM_S24BE ||
                                   p.codec_id == AV_CODEC_ID_PCM_S32BE || p.codec_id == AV_CODEC_ID_PCM_F32BE ||
                                   p.codec_id == AV_CODEC_ID_PCM_F64BE;
      const bool sourceBigEndian = a.mFormatFlags & kAudioFormatFlagIsBigEndian;
      const bool planar = a.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
      // Packets hold samples packed to their bit depth, in agreement with the block_align that
      // learnParameters set.
      const uint32_t outWord = a.mBitsPerChannel / 8;
      PacketPtr packet(av_packet_alloc());
      if (av_new_packet(packet.get(), static_cast<int>(frames * channels * outWord)) < 0) return false;
      for (int64_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
          const size_t from = planar ? (c * static_cast<size_t>(frames) + static_cast<size_t>(i)) * word
                                     : (static_cast<size_t>(i) * channels + c) * word;
          uint8_t* to = packet->data + (static_cast<size_t>(i) * channels + c) * outWord;
          // Significant bytes of the word, most significant first in `be`.
          uint8_t be[8];
          for (uint32_t b = 0; b < word; ++b) be[b] = bytes[from + (sourceBigEndian ? b : word - 1 - b)];
          // Fills the word from the front for a big-endian codec and from the back otherwise. The
          // bytes 12 34 stay so in big-endian and are written 34 12 in little-endian.
          for (uint32_t b = 0; b < outWord; ++b) to[targetBigEndian ? b : outWord - 1 - b] = be[b];
        }
      const MediaTime pts = sample.presentationTimeStamp();
      packet->pts = packet->dts =
          MediaTimeIsNumeric(pts) ? TimestampFromMediaTime(pts, track.timeBase) : track.appended;
      // Rounded to the track's ticks: 1024 frames at 48000 Hz are 12.8 ticks of 1/600 s and become
      // 13.
      packet->duration = av_rescale_q(frames, AVRational{1, static_cast<int>(a.mSampleRate)}, track.timeBase);
      // A PCM packet decodes without its neighbours, so it is always a point to start from.
      packet->flags |= AV_PKT_FLAG_KEY;
      track.appended += frames;
      return queuePacket(track, std::move(packet));
    }
    const auto& timing = sample.sampleTimingInfoArray();
    // The whole buffer becomes one packet, so its first timing entry speaks for it.
    const MediaTime pts = timing.empty() ? kMediaTimeInvalid : timing.front().presentationTimeStamp;
    ensureTimeBase(track, input, pts);
    PacketPtr packet(av_packet_alloc());
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return false;
    if (!bytes.empty()) std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = TimestampFromMediaTime(pts, track.timeBase);
    const MediaTime dts = timing.empty() ? kMediaTimeInvalid : timing.front().decodeTimeStamp;
    // A sample without a decode time is taken to decode in the order it is shown.
    packet->dts = MediaTimeIsNumeric(dts) ? TimestampFromMediaTime(dts, track.timeBase) : packet->pts;
    const MediaTime duration = sample.duration();
    packet->duration = MediaTimeIsNumeric(duration) ? TimestampFromMediaTime(duration, track.timeBase) : 0;
    if (sample.isSync()) packet->flags |= AV_PKT_FLAG_KEY;
    ++track.appended;
    return queuePacket(track, std::move(packet));
  }

  // Takes the start frame from the first sample. Later samples are checked and counted, but their
  // numbers are not used.
  bool appendTimecode(Track& track, const SampleBuffer& sample) {
    const FormatDescriptionRef& description = sample.formatDescription();
    if (!description || !description->timeCodeDescription()) {
      fail(kAVErrorOperationNotAllowed, "a timecode input takes timecode samples only");
      return false;
    }
    const Data& bytes = sample.dataBuffer();
    const bool wide = description->mediaSubType() == kTimeCodeFormatType_TimeCode64;
    if (bytes.size() < (wide ? 8u : 4u)) {
      fail(kAVErrorOperationNotAllowed, "the timecode sample is too short");
      return false;
    }
    if (!track.haveTimecode) {
      uint64_t value = 0;
      // Frame numbers are big-endian: the bytes 00 00 00 5A give 90.
      for (size_t i = 0; i < (wide ? 8u : 4u); ++i) value = (value << 8) | bytes[i];
      // The 32-bit form goes through a signed type so that a negative start survives the widening:
      // FF FF FF FF is -1, not 4294967295.
      track.firstFrameNumber = wide ? static_cast<int64_t>(value) : static_cast<int32_t>(static_cast<uint32_t>(value));
      track.timeCode = description->timeCodeDescription();
      track.haveTimecode = true;
      maybeWriteHeader(false);
    }
    ++track.appended;
    notify();
    return status == AssetWriterStatus::Writing;
  }

  // Creates the track's compression session with the first picture, because the size may have to
  // come from it. Later calls find the session and return at once.
  bool openSession(Track& track, const PixelBuffer& first) {
    if (track.session) return true;
    const int32_t width = track.width > 0 ? track.width : static_cast<int32_t>(first.width());
    const int32_t height = track.height > 0 ? track.height : static_cast<int32_t>(first.height());
    Track* target = &track;
    // Hides the writer's own status inside this method. Success is judged by whether a session
    // came back.
    int status = 0;
    track.session = CompressionSession::create(
        width, height, track.codecType, Dictionary{},
        [this, target](void*, int result, uint32_t, SampleBufferRef encoded) {
          // Runs for a picture the encoder has finished with. It changes the track and the packet
          // queue without locking, so the writer's mutex must already be held at that moment.
          if (result != 0 || !encoded) {
            fail(kAVErrorUnknown, "a picture could not be compressed");
            return;
          }
          // The encoder's setup data is known once it has produced a sample, so a video track
          // becomes known to maybeWriteHeader with its first encoded picture, not with its first
          // append.
          if (!target->parameters) {
            if (!encoded->formatDescription() || !encoded->formatDescription()->codecParameters()) return;
            target->parameters = avcodec_parameters_alloc();
            avcodec_parameters_copy(target->parameters, encoded->formatDescription()->codecParameters());
            if (target->pixelAspect.num > 0 && target->pixelAspect.den > 0)
              target->parameters->sample_aspect_ratio = target->pixelAspect;
          }
          PacketPtr packet(av_packet_alloc());
          const Data& bytes = encoded->dataBuffer();
          if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return;
          std::memcpy(packet->data, bytes.data(), bytes.size());
          const auto& timing = encoded->sampleTimingInfoArray().front();
          packet->pts = TimestampFromMediaTime(timing.presentationTimeStamp, target->timeBase);
          packet->dts = MediaTimeIsNumeric(timing.decodeTimeStamp)
                            ? TimestampFromMediaTime(timing.decodeTimeStamp, target->timeBase)
                            : packet->pts;
          packet->duration = TimestampFromMediaTime(timing.duration, target->timeBase);
          if (encoded->isSync()) packet->flags |= AV_PKT_FLAG_KEY;
          queuePacket(*target, std::move(packet));
          // This packet may have made the last unknown track known, in which case the header and
          // the waiting packets are written right here.
          maybeWriteHeader(false);
        },
        &status);
    if (!track.session) {
      fail(kAVErrorEncoderNotFound, "no encoder for " + FourCharCodeString(track.codecType));
      return false;
    }
    // A setting the encoder does not take is logged and skipped; the picture is still encoded
    // without it.
    for (const auto& [key, value] : track.sessionProperties)
      if (track.session->setProperty(key, value) != 0)
        Log("The %s encoder does not take the setting %s", FourCharCodeString(track.codecType).c_str(), key.c_str());
    return true;
  }

  bool encodePicture(AssetWriterInput& input, Track& track, const PixelBufferRef& picture, MediaTime time,
                     MediaTime duration) {
    // Must come before the session is used, since its callback converts times with the track's
    // time base.
    ensureTimeBase(track, input, time);
    if (!openSession(track, *picture)) return false;
    PixelBufferRef source = picture;
    // Modes other than Resize fit the picture to the session's size here. Resize hands it over
    // unchanged, as does a fitting attempt that gives no buffer.
    if (track.scaling != ScalingMode::Resize && (static_cast<int32_t>(picture->width()) != track.session->width() ||
                                                 static_cast<int32_t>(picture->height()) != track.session->height()))
      if (auto fitted = ScaledPixelBuffer(*picture, track.session->width(), track.session->height(), track.scaling))
        source = fitted;
    const int result = track.session->encodeFrame(source, time, duration, nullptr);
    if (result != 0) {
      fail(kAVErrorUnknown, "the encoder refused a picture (" + std::to_string(result) + ")");
      return false;
    }
    ++track.appended;
    // An encoder may keep pictures back without giving a packet, so taking one in already counts
    // as progress for waiting feeders.
    notify();
    // The callback can fail the writer even though encodeFrame returned 0, so the status decides.
    return status == AssetWriterStatus::Writing;
  }

  // Pictures wait one step so that each gets the time to the next as its duration.
  bool appendPicture(AssetWriterInput& input, Track& track, const PixelBufferRef& picture, MediaTime time,
                     MediaTime duration) {
    if (!picture || !MediaTimeIsNumeric(time)) return false;
    // An equal time is refused as well, since it would give the held picture a duration of zero.
    // The refusal returns false without failing the writer.
    if (MediaTimeIsNumeric(track.lastPictureTime) && MediaTimeCompare(time, track.lastPictureTime) <= 0) {
      Log("Pictures must be appended in increasing presentation times");
      return false;
    }
    track.lastPictureTime = time;
    bool ok = true;
    if (track.heldPicture) {
      // Pictures at 0 and 100/3000 give the first one a duration of 100/3000; the second now waits
      // for its own successor.
      const MediaTime held = MediaTimeSubtract(time, track.heldTime);
      ok = encodePicture(input, track, track.heldPicture, track.heldTime, held);
      track.lastDuration = held;
    }
    track.heldPicture = picture;
    track.heldTime = time;
    // A duration given by the caller replaces the measured one for a picture that turns out to be
    // the last. Pictures with a successor still use the distance to it.
    if (MediaTimeIsNumeric(duration) && duration.value > 0) track.lastDuration = duration;
    return ok && status == AssetWriterStatus::Writing;
  }

  // Sets up the encoder, resampler and fifo at the first buffer, because a rate or channel count
  // missing from the settings is taken from the source. It also fills the track's parameters, so a
  // sound track is known before its first packet exists.
  bool openAudioEncoder(AssetWriterInput& input, Track& track, const AudioStreamBasicDescription& source) {
    if (track.audioEncoder) return true;
    const Dictionary& s = *input.settings_;
    const auto formatID = static_cast<uint32_t>(s.unsignedIntegerForKey(kAVFormatIDKey));
    const int rate = static_cast<int>(s.doubleForKey(kAVSampleRateKey, source.mSampleRate));
    const int channels = static_cast<int>(s.integerForKey(kAVNumberOfChannelsKey, source.mChannelsPerFrame));
    if (rate <= 0 || channels <= 0 || channels > 64) {
      fail(kAVErrorOperationNotAllowed, "unusable audio settings");
      return false;
    }
    const AVCodec* codec = nullptr;
    if (formatID == kAudioFormatLinearPCM) {
      const bool isFloat = s.boolForKey(kAVLinearPCMIsFloatKey);
      const auto bits = static_cast<uint32_t>(s.integerForKey(kAVLinearPCMBitDepthKey, 16));
      bool bigEndian = s.boolForKey(kAVLinearPCMIsBigEndianKey);
      // AIFF and WAV fix the byte order, whatever the setting says. CodecOfInput makes the same
      // choice when an input is added, so the two must stay in step.
      if (std::strcmp(fileType->muxer, "aiff") == 0) bigEndian = true;
      if (std::strcmp(fileType->muxer, "wav") == 0) bigEndian = false;
      codec = avcodec_find_encoder(PCMCodecFor(bits, isFloat, bigEndian));
    } else if (formatID == kAudioFormatMPEGLayer3) {
      codec = avcodec_find_encoder_by_name("libmp3lame");
    } else {
      codec = avcodec_find_encoder(CodecIDForCodecType(formatID));
    }
    if (!codec) {
      fail(kAVErrorEncoderNotFound, "no audio encoder for " + FourCharCodeString(formatID));
      return false;
    }
    track.audioEncoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext& c = *track.audioEncoder;
    c.sample_rate = rate;
    const bool movie = std::strcmp(fileType->muxer, "wav") != 0 && std::strcmp(fileType->muxer, "aiff") != 0;
    c.ch_layout = ChannelLayoutForSettings(s, channels, movie);
    // Takes the first sample format the encoder lists, since the resampler can convert to it;
    // planar float stands in for an encoder that lists none.
    c.sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c.time_base = AVRational{1, rate};
    // Puts the codec's setup data in the context, where the container's header can get it, rather
    // than in the packets. It has an effect only if set before the encoder is opened.
    c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A bit rate in the settings wins. Otherwise AAC gets 64000 for each channel, 128000 for
    // stereo, and codecs other than AAC and the AC-3 kinds keep the encoder's default.
    if (const int64_t bitRate = s.integerForKey(kAVEncoderBitRateKey); bitRate > 0)
      c.bit_rate = bitRate;
    else if (formatID == kAudioFormatMPEG4AAC)
      c.bit_rate = 64000 * channels;
    else if (formatID == kAudioFormatAC3 || formatID == kAudioFormatEnhancedAC3)
      // AC-3 encoders do not open without a bit rate: the usual ones.
      c.bit_rate = channels == 1 ? 96000 : channels == 2 ? 192000 : 448000;
    // Apple Lossless switches to 32-bit samples if more than 16 bits are asked for and the encoder
    // offers them; without a hint the depth counts as 16.
    if (formatID == kAudioFormatAppleLossless && codec->sample_fmts)
      for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S32P && s.integerForKey(kAVEncoderBitDepthHintKey, 16) > 16) c.sample_fmt = *f;
    const int opened = avcodec_open2(&c, codec, nullptr);
    if (opened < 0) {
      fail(kAVErrorEncoderNotFound, "cannot open the audio encoder: " + AVErrorText(opened));
      return false;
    }
    track.sourceRate = static_cast<int>(source.mSampleRate);
    track.sourceChannels = static_cast<int>(source.mChannelsPerFrame);
    AVChannelLayout in;
    av_channel_layout_default(&in, track.sourceChannels);
    // Giving both sides the same layout keeps the resampler from mixing or reordering channels.
    // Differing counts are mixed from FFmpeg's default layout of the source count.
    if (track.sourceChannels == channels) in = c.ch_layout;  // channels pass through in their order
    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &c.ch_layout, c.sample_fmt, rate, &in, AV_SAMPLE_FMT_FLT,
                                         track.sourceRate, 0, nullptr);
    track.swr.reset(raw);
    if (made < 0 || swr_init(track.swr.get()) < 0) {
      fail(kAVErrorUnknown, "cannot convert the audio for the encoder");
      return false;
    }
    // The 4096 samples are a starting size; writing to the fifo enlarges it when needed.
    track.fifo = av_audio_fifo_alloc(c.sample_fmt, channels, 4096);
    // Replaces any time scale set on the input, because drainAudio counts timestamps in output
    // samples.
    track.timeBase = AVRational{1, rate};
    track.parameters = avcodec_parameters_alloc();
    avcodec_parameters_from_context(track.parameters, &c);
    return true;
  }

  // Cuts the fifo into encoder frames and queues the packets that come out. With flush set it also
  // sends the short remainder and ends the encoder, after which no more samples may be sent.
  bool drainAudio(Track& track, bool flush) {
    AVCodecContext& c = *track.audioEncoder;
    // Encoders that accept any frame length, such as PCM, report 0 and are fed 1024 samples at a
    // time.
    const int frameSize = c.frame_size > 0 ? c.frame_size : 1024;
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    auto receive = [&] {
      while (avcodec_receive_packet(&c, packet.get()) == 0) {
        // The queue keeps what it is given, so the data moves to a packet of its own and the
        // shared one can be filled again.
        PacketPtr owned(av_packet_alloc());
        av_packet_move_ref(owned.get(), packet.get());
        if (!queuePacket(track, std::move(owned))) return false;
      }
      return true;
    };
    // With 2500 samples waiting and frames of 1024, two frames go out and 452 samples stay for the
    // next buffer; a flush sends those 452 as a shorter last frame.
    while (av_audio_fifo_size(track.fifo) >= frameSize || (flush && av_audio_fifo_size(track.fifo) > 0)) {
      const int count = std::min(frameSize, av_audio_fifo_size(track.fifo));
      frame->nb_samples = count;
      frame->format = c.sample_fmt;
      frame->sample_rate = c.sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &c.ch_layout);
      // A new buffer for each round, since the encoder may still hold a reference to the previous
      // one.
      if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
      av_audio_fifo_read(track.fifo, reinterpret_cast<void**>(frame->data), count);
      frame->pts = track.audioNext;
      track.audioNext += count;
      const int sent = avcodec_send_frame(&c, frame.get());
      av_frame_unref(frame.get());
      if (sent < 0) {
        fail(kAVErrorUnknown, "the audio encoder refused samples: " + AVErrorText(sent));
        return false;
      }
      if (!receive()) return false;
    }
    if (flush) {
      // A null frame tells the encoder that the input has ended, so that it gives up the packets
      // it was still holding.
      avcodec_send_frame(&c, nullptr);
      return receive();
    }
    return true;
  }

  // Resamples into the fifo. A null pointer with 0 frames makes the resampler give out the tail it
  // holds back, which finishTrack relies on.
  bool convertAudio(Track& track, const float* samples, int frames) {
    AVCodecContext& c = *track.audioEncoder;
    // An upper bound that includes samples still held in the resampler; the number really produced
    // is known after the conversion.
    const int capacity = swr_get_out_samples(track.swr.get(), frames);
    if (capacity <= 0) return true;
    uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, c.ch_layout.nb_channels, capacity, c.sample_fmt, 0) < 0)
      return false;
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    const int produced = swr_convert(track.swr.get(), planes, capacity, samples ? in : nullptr, frames);
    if (produced > 0) av_audio_fifo_write(track.fifo, reinterpret_cast<void**>(planes), produced);
    // The sample block and the array of plane pointers are separate allocations, and the block
    // must go first because the array holds its address.
    av_freep(&planes[0]);
    av_freep(&planes);
    return produced >= 0;
  }

  bool appendAudio(AssetWriterInput& input, Track& track, const SampleBuffer& sample) {
    const FormatDescriptionRef& description = sample.formatDescription();
    if (!IsLinearPCM(description)) {
      fail(kAVErrorOperationNotAllowed, "an audio input with settings takes linear PCM");
      return false;
    }
    const auto& a = *description->streamBasicDescription();
    if (!openAudioEncoder(input, track, a)) return false;
    // The resampler was built for the first buffer's rate and channel count and would misread
    // anything else. Bit depth may change, since the samples are turned to float beforehand.
    if (static_cast<int>(a.mSampleRate) != track.sourceRate ||
        static_cast<int>(a.mChannelsPerFrame) != track.sourceChannels) {
      fail(kAVErrorOperationNotAllowed, "the PCM format changed within the track");
      return false;
    }
    std::vector<float> samples;
    if (!LinearPCMToFloat(a, sample.dataBuffer(), sample.numSamples(), samples)) {
      fail(kAVErrorOperationNotAllowed, "the PCM sample is shorter than it claims");
      return false;
    }
    // The first buffer places the track in time. This has to follow openAudioEncoder, which sets
    // the time base used for the conversion.
    if (track.audioNext == AV_NOPTS_VALUE) {
      const MediaTime pts = sample.presentationTimeStamp();
      track.audioNext = MediaTimeIsNumeric(pts) ? TimestampFromMediaTime(pts, track.timeBase) : 0;
    }
    if (!convertAudio(track, samples.data(), static_cast<int>(sample.numSamples()))) return false;
    // Counts frames of the source, which differ from the encoded number when the rate is changed.
    track.appended += sample.numSamples();
    return drainAudio(track, false) && status == AssetWriterStatus::Writing;
  }

  // Ends a track by pushing out what is still held on the way to the file. A second call does
  // nothing, so finishWriting can run it over inputs that were already marked as finished.
  void finishTrack(AssetWriterInput& input, Track& track) {
    if (track.finished) return;
    if (track.kind == Track::Kind::Video && status == AssetWriterStatus::Writing) {
      if (track.heldPicture) {
        MediaTime duration = track.lastDuration;
        // A single picture with no known duration lasts one tick of its own time scale, 1/600 s at
        // a scale of 600.
        if (!MediaTimeIsNumeric(duration) || duration.value <= 0) duration = MediaTimeMake(1, track.heldTime.timescale);
        encodePicture(input, track, track.heldPicture, track.heldTime, duration);
        track.heldPicture.reset();
      }
      // Makes the encoder deliver the pictures it still holds. Their packets pass through
      // queuePacket, so this has to happen while the status is still Writing.
      if (track.session) track.session->completeFrames(kMediaTimeIndefinite);
    }
    if (track.kind == Track::Kind::Audio && track.audioEncoder && status == AssetWriterStatus::Writing) {
      // The resampler is emptied before the encoder, because its tail has to reach the fifo ahead
      // of the final flush.
      convertAudio(track, nullptr, 0);
      drainAudio(track, true);
    }
    track.finished = true;
    // The pull block may hold the input itself; let it go with the track's end.
    track.block = nullptr;
    track.queue.reset();
    notify();
    // The end of an empty track can be the last thing the header was waiting for.
    maybeWriteHeader(false);
  }

  // Puts one call of the feeder's block on its queue. It does nothing before startWriting or after
  // the track's end, so callers need not check first.
  void schedulePull(const AssetWriterInputRef& input) {
    Track& track = *input->track_;
    if (!track.queue || !track.block || track.finished || track.pullScheduled || status != AssetWriterStatus::Writing)
      return;
    track.pullScheduled = true;
    // A waiting pull does not keep the input alive; if the input is gone by the time it runs,
    // RunPull returns.
    std::weak_ptr<AssetWriterInput> weak = input;
    track.queue->async([weak] { RunPull(weak); });
  }

  static void RunPull(const std::weak_ptr<AssetWriterInput>& weak) {
    auto input = weak.lock();
    if (!input) return;
    // This reference keeps the writer, and with it the mutex used below, alive until the pull is
    // over.
    auto writer = input->writer_.lock();
    if (!writer) return;
    Impl& impl = *writer->impl_;
    std::function<void()> block;
    uint64_t before;
    {
      std::lock_guard lock(impl.mutex);
      Track& track = *input->track_;
      track.pullScheduled = false;
      if (track.finished || impl.status != AssetWriterStatus::Writing) return;
      // Works on a copy, because the block may end its own track and so clear the stored one while
      // it is running.
      block = track.block;
      before = impl.progressCount;
    }
    // Called without the mutex, so that a slow feeder does not stop other threads from appending
    // or finishing.
    block();
    // Declared after the writer's reference and therefore released before it, so the mutex is not
    // destroyed while locked.
    std::unique_lock lock(impl.mutex);
    if (input->track_->finished || impl.status != AssetWriterStatus::Writing) return;
    // Nothing happened during the call: wait for progress anywhere in
    // the file (another input writing, a track finishing) before asking again.
    if (impl.progressCount == before)
      impl.progress.wait_for(lock, std::chrono::milliseconds(5), [&] { return impl.progressCount != before; });
    // pullScheduled was cleared before the block ran. If the block registered itself anew, a pull
    // is already waiting and this call adds no second one.
    impl.schedulePull(input);
  }
};

// Inputs.

AssetWriterInput::AssetWriterInput() : track_(std::make_unique<Track>()) {}
// Defined here because Track has to be a complete type where the pointer to it is destroyed.
AssetWriterInput::~AssetWriterInput() = default;

// Chooses the track's kind from the media type and from whether there are output settings. A codec
// without an encoder, an unknown audio format or another media type gives null; an audio encoder
// that cannot be opened shows itself at the first sample.
std::shared_ptr<AssetWriterInput> AssetWriterInput::assetWriterInputWithMediaType(
    const std::string& mediaType, std::optional<Dictionary> outputSettings, FormatDescriptionRef sourceFormatHint) {
  using Kind = Track::Kind;
  std::shared_ptr<AssetWriterInput> input(new AssetWriterInput);
  input->mediaType_ = mediaType;
  input->hint_ = std::move(sourceFormatHint);
  Track& track = *input->track_;
  if (mediaType == kAVMediaTypeTimecode) {
    track.kind = Kind::TimeCode;
  } else if (mediaType == kAVMediaTypeVideo) {
    // Without settings the kind stays Stored and samples are written in the coding they arrive in.
    if (outputSettings) {
      const uint32_t codec = FourCharCodeFromString(outputSettings->stringForKey(kAVVideoCodecKey));
      if (!CompressionSession::codecTypeIsSupported(codec)) {
        Log("No video encoder for the codec \"%s\"", outputSettings->stringForKey(kAVVideoCodecKey).c_str());
        return nullptr;
      }
      track.kind = Kind::Video;
      track.codecType = codec;
      track.width = static_cast<int32_t>(outputSettings->integerForKey(kAVVideoWidthKey));
      track.height = static_cast<int32_t>(outputSettings->integerForKey(kAVVideoHeightKey));
      track.scaling = ScalingModeFromName(outputSettings->stringForKey(kAVVideoScalingModeKey));
      if (const Dictionary* aspect = outputSettings->dictionaryForKey(kAVVideoPixelAspectRatioKey))
        track.pixelAspect =
            AVRational{static_cast<int>(aspect->integerForKey(kAVVideoPixelAspectRatioHorizontalSpacingKey)),
                       static_cast<int>(aspect->integerForKey(kAVVideoPixelAspectRatioVerticalSpacingKey))};
      if (const Dictionary* compression = outputSettings->dictionaryForKey(kAVVideoCompressionPropertiesKey))
        for (const auto& [key, value] : *compression) track.sessionProperties.set(key, value);
      if (const Dictionary* colour = outputSettings->dictionaryForKey(kAVVideoColorPropertiesKey))
        for (const auto& [key, value] : *colour) track.sessionProperties.set(key, value);
    }
  } else if (mediaType == kAVMediaTypeAudio) {
    if (outputSettings) {
      const auto formatID = static_cast<uint32_t>(outputSettings->unsignedIntegerForKey(kAVFormatIDKey));
      // MP3 is named separately because openAudioEncoder looks its encoder up by name rather than
      // through the format's codec.
      const bool known = formatID == kAudioFormatLinearPCM || formatID == kAudioFormatMPEGLayer3 ||
                         CodecIDForCodecType(formatID) != AV_CODEC_ID_NONE;
      if (!known) {
        Log("No audio encoder for the format %s", FourCharCodeString(formatID).c_str());
        return nullptr;
      }
      track.kind = Kind::Audio;
    }
  } else {
    return nullptr;
  }
  // Moved last, as the branches above still read the settings. An Audio track always has them,
  // which openAudioEncoder relies on when it dereferences them.
  input->settings_ = std::move(outputSettings);
  return input;
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
  auto writer = writer_.lock();
  if (!writer) return false;
  std::lock_guard lock(writer->impl_->mutex);
  const auto& impl = *writer->impl_;
  // The limit on pending bytes counts until the header is written; after that the lead over slower
  // tracks is what holds a feeder back.
  return impl.status == AssetWriterStatus::Writing && !track_->finished &&
         (impl.headerWritten || impl.pendingBytes < AssetWriter::Impl::kPendingLimit) && !impl.runsAhead(*this);
}

bool AssetWriterInput::isFinished() const {
  auto writer = writer_.lock();
  // An input without a writer has no mutex to take, so the field is read directly.
  if (!writer) return track_->finished;
  std::lock_guard lock(writer->impl_->mutex);
  return track_->finished;
}

int64_t AssetWriterInput::appendedSampleCount() const {
  auto writer = writer_.lock();
  if (!writer) return track_->appended;
  std::lock_guard lock(writer->impl_->mutex);
  return track_->appended;
}

bool AssetWriterInput::appendSampleBuffer(const SampleBufferRef& sample) {
  auto writer = writer_.lock();
  if (!writer || !sample) return false;
  AssetWriter::Impl& impl = *writer->impl_;
  std::lock_guard lock(impl.mutex);
  // A sample after the end is refused without failing the writer, unlike one of the wrong kind.
  if (impl.status != AssetWriterStatus::Writing || track_->finished) return false;
  bool ok = false;
  switch (track_->kind) {
    case Track::Kind::Stored:
      ok = impl.appendStored(*this, *track_, *sample);
      break;
    case Track::Kind::TimeCode:
      ok = impl.appendTimecode(*track_, *sample);
      break;
    case Track::Kind::Audio:
      ok = impl.appendAudio(*this, *track_, *sample);
      break;
    case Track::Kind::Video:
      if (!sample->imageBuffer()) {
        impl.fail(kAVErrorOperationNotAllowed, "a video input with settings takes pictures");
        return false;
      }
      ok = impl.appendPicture(*this, *track_, sample->imageBuffer(), sample->presentationTimeStamp(),
                              sample->duration());
      break;
  }
  if (ok) {
    // Reached after a successful append, so a refused sample does not shift the marks that
    // runsAhead compares.
    impl.noteAppended(*track_, sample.get(), sample->presentationTimeStamp());
    impl.maybeWriteHeader(false);
  }
  return ok && impl.status == AssetWriterStatus::Writing;
}

bool AssetWriterInput::appendPixelBufferInternal(const PixelBufferRef& buffer, MediaTime presentationTime) {
  auto writer = writer_.lock();
  if (!writer || !buffer) return false;
  AssetWriter::Impl& impl = *writer->impl_;
  std::lock_guard lock(impl.mutex);
  if (impl.status != AssetWriterStatus::Writing || track_->finished || track_->kind != Track::Kind::Video) return false;
  // A bare buffer has no duration of its own; it gets one from the next picture or, as the last,
  // from the previous distance.
  const bool ok = impl.appendPicture(*this, *track_, buffer, presentationTime, kMediaTimeInvalid);
  if (ok) {
    impl.noteAppended(*track_, nullptr, presentationTime);
    impl.maybeWriteHeader(false);
  }
  return ok && impl.status == AssetWriterStatus::Writing;
}

void AssetWriterInput::markAsFinished() {
  auto writer = writer_.lock();
  if (!writer) {
    track_->finished = true;
    return;
  }
  std::lock_guard lock(writer->impl_->mutex);
  writer->impl_->finishTrack(*this, *track_);
}

void AssetWriterInput::requestMediaDataWhenReadyOnQueue(std::shared_ptr<DispatchQueue> queue,
                                                        std::function<void()> block) {
  auto writer = writer_.lock();
  if (!writer) {
    track_->queue = std::move(queue);
    track_->block = std::move(block);
    return;
  }
  std::lock_guard lock(writer->impl_->mutex);
  track_->queue = std::move(queue);
  track_->block = std::move(block);
  // Keeps the time of the first request, so that registering again does not extend how long an
  // input without samples can hold the others back.
  if (!track_->pullingSince) track_->pullingSince = std::chrono::steady_clock::now();
  // Before startWriting this does nothing; the block is stored and startWriting schedules it.
  writer->impl_->schedulePull(shared_from_this());
}

bool AssetWriterInput::canAddTrackAssociationWithTrackOfInput(const std::shared_ptr<AssetWriterInput>& input,
                                                              const std::string& associationType) const {
  if (!input || input.get() == this || associationType.empty()) return false;
  // A timecode association has to point at a timecode input, since maybeWriteHeader looks for one
  // at its far end.
  if (associationType == kAVTrackAssociationTypeTimecode && input->mediaType() != kAVMediaTypeTimecode) return false;
  auto writer = writer_.lock();
  if (!writer) return true;
  std::lock_guard lock(writer->impl_->mutex);
  // Associations are closed once writing starts, because the header that uses them may be written
  // at any time from then on.
  return writer->impl_->status == AssetWriterStatus::Unknown;
}

void AssetWriterInput::addTrackAssociationWithTrackOfInput(const std::shared_ptr<AssetWriterInput>& input,
                                                           const std::string& associationType) {
  if (!canAddTrackAssociationWithTrackOfInput(input, associationType)) return;
  auto writer = writer_.lock();
  // Stays empty for an input without a writer, which has no mutex to hold.
  std::unique_lock<std::recursive_mutex> lock;
  if (writer) lock = std::unique_lock(writer->impl_->mutex);
  track_->associations.emplace_back(input, associationType);
}

std::shared_ptr<AssetWriterInputPixelBufferAdaptor>
AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
    AssetWriterInputRef input, std::optional<Dictionary> sourcePixelBufferAttributes) {
  // Pixel buffers need a track that encodes, so stored, sound and timecode inputs get no adaptor.
  if (!input || input->track_->kind != AssetWriterInput::Track::Kind::Video) return nullptr;
  auto adaptor = std::make_shared<AssetWriterInputPixelBufferAdaptor>();
  adaptor->input_ = std::move(input);
  adaptor->attributes_ = std::move(sourcePixelBufferAttributes);
  // The pool exists only if attributes were given; without them pool_ keeps its default.
  if (adaptor->attributes_) adaptor->pool_ = PixelBufferPool::createWithAttributes(*adaptor->attributes_);
  return adaptor;
}

bool AssetWriterInputPixelBufferAdaptor::appendPixelBuffer(const PixelBufferRef& buffer, MediaTime presentationTime) {
  return input_->appendPixelBufferInternal(buffer, presentationTime);
}

// The writer.

AssetWriter::AssetWriter() : impl_(std::make_unique<Impl>()) {}

AssetWriter::~AssetWriter() {
  // The lock is released at the end of this body, before impl_ and the mutex in it are destroyed.
  std::lock_guard lock(impl_->mutex);
  if (impl_->context) impl_->closeFile(false);
}

std::shared_ptr<AssetWriter> AssetWriter::assetWriterWithURL(const URL& url, const std::string& fileType,
                                                             std::shared_ptr<Error>* error) {
  const FileTypeEntry* entry = FileTypeFor(fileType);
  if (!entry) {
    SetError(error, WriterError(kAVErrorOperationNotAllowed, "unknown file type " + fileType));
    return nullptr;
  }
  const std::string path = MediaFilePath(url);
  if (path.empty()) {
    SetError(error, WriterError(kAVErrorOperationNotAllowed, "not a local file"));
    return nullptr;
  }
  struct stat info {};
  // lstat does not follow links, so a symbolic link counts as something already there and is
  // refused. An empty regular file is accepted, as when the caller has reserved the name.
  if (::lstat(path.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || info.st_size > 0)) {
    SetError(error, WriterError(kAVErrorFileAlreadyExists, "the file already exists: " + path));
    return nullptr;
  }
  const std::string folder = path.substr(0, path.find_last_of('/'));
  // A file directly under the root leaves an empty folder name, as /a.mov does, which stands for
  // the root itself.
  if (::stat(folder.empty() ? "/" : folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    SetError(error, WriterError(kAVErrorOperationNotAllowed, "no folder for " + path));
    return nullptr;
  }
  std::shared_ptr<AssetWriter> writer(new AssetWriter);
  writer->url_ = url;
  writer->fileType_ = fileType;
  writer->impl_->fileType = entry;
  writer->impl_->path = path;
  return writer;
}

namespace {

// The codec an input will put in the file, as far as its settings or its
// source hint tell before the first sample; AV_CODEC_ID_NONE when unknown.
AVCodecID CodecOfInput(const AssetWriterInput& input, const char* muxer) {
  const bool aiff = std::strcmp(muxer, "aiff") == 0, wav = std::strcmp(muxer, "wav") == 0;
  const auto& settings = input.outputSettings();
  if (input.mediaType() == kAVMediaTypeVideo) {
    if (settings) return CodecIDForCodecType(FourCharCodeFromString(settings->stringForKey(kAVVideoCodecKey)));
  } else if (input.mediaType() == kAVMediaTypeAudio && settings) {
    const auto formatID = static_cast<uint32_t>(settings->unsignedIntegerForKey(kAVFormatIDKey));
    if (formatID == kAudioFormatLinearPCM) {
      // Follows the byte order rule of openAudioEncoder, so that the codec checked here is the one
      // used later.
      const bool bigEndian = aiff || (settings->boolForKey(kAVLinearPCMIsBigEndianKey) && !wav);
      return PCMCodecFor(static_cast<uint32_t>(settings->integerForKey(kAVLinearPCMBitDepthKey, 16)),
                         settings->boolForKey(kAVLinearPCMIsFloatKey), bigEndian);
    }
    if (formatID == kAudioFormatMPEGLayer3) return AV_CODEC_ID_MP3;
    return CodecIDForCodecType(formatID);
  }
  const FormatDescriptionRef& hint = input.sourceFormatHint();
  // Without a hint there is nothing to judge by, and canAddInput then skips its codec check.
  if (!hint || input.mediaType() == kAVMediaTypeTimecode) return AV_CODEC_ID_NONE;
  if (const auto* a = hint->streamBasicDescription(); a && a->mFormatID == kAudioFormatLinearPCM) {
    const bool bigEndian = aiff || ((a->mFormatFlags & kAudioFormatFlagIsBigEndian) && !wav);
    return PCMCodecFor(a->mBitsPerChannel, (a->mFormatFlags & kAudioFormatFlagIsFloat) != 0, bigEndian);
  }
  return CodecIDForCodecType(hint->mediaSubType());
}

}  // namespace

bool AssetWriter::canAddInput(const AssetWriterInputRef& input) const {
  if (!input) return false;
  std::lock_guard lock(impl_->mutex);
  // An input belongs to one writer at a time. Its reference expires with that writer, after which
  // the input can be added elsewhere unless it fails another test here.
  if (impl_->status != AssetWriterStatus::Unknown || !input->writer_.expired()) return false;
  if (input->mediaType() == kAVMediaTypeVideo && !impl_->fileType->video) return false;
  if (input->mediaType() == kAVMediaTypeTimecode && !impl_->fileType->video) return false;
  // What the container cannot hold (PCM in MPEG-4, ProRes in MPEG-4) is
  // refused now rather than failing the file when its header is written.
  if (const AVCodecID codec = CodecOfInput(*input, impl_->fileType->muxer); codec != AV_CODEC_ID_NONE) {
    const AVOutputFormat* format = av_guess_format(impl_->fileType->muxer, nullptr, nullptr);
    // FFmpeg answers 0 for a codec the container cannot hold and a negative number when it does
    // not know; the unknown case is let through.
    if (format && avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 0) return false;
  }
  for (const auto& existing : impl_->inputs)
    if (existing == input) return false;
  return true;
}

void AssetWriter::addInput(const AssetWriterInputRef& input) {
  // A refused input is ignored without an error, so callers that need to know should ask
  // canAddInput first.
  if (!canAddInput(input)) return;
  std::lock_guard lock(impl_->mutex);
  // Weak, because the writer already owns its inputs and a strong reference back would keep both
  // alive for good.
  input->writer_ = weak_from_this();
  impl_->inputs.push_back(input);
}

std::vector<AssetWriterInputRef> AssetWriter::inputs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->inputs;
}

bool AssetWriter::startWriting() {
  std::lock_guard lock(impl_->mutex);
  Impl& impl = *impl_;
  if (impl.status != AssetWriterStatus::Unknown) return false;
  // Read once here; changing the option after writing has started has no effect on the file.
  impl.optimizeForNetwork = optimizeForNetwork_;
  if (impl.inputs.empty()) {
    impl.status = AssetWriterStatus::Writing;
    impl.fail(kAVErrorOperationNotAllowed, "the writer has no inputs");
    return false;
  }
  impl.context = MakeOutputContext(impl.fileType->muxer);
  if (!impl.context) {
    impl.status = AssetWriterStatus::Writing;
    impl.fail(kAVErrorUnknown, "cannot make the " + std::string(impl.fileType->muxer) + " muxer");
    return false;
  }
  const int opened = OpenOutputFile(impl.path, &impl.context->pb);
  impl.status = AssetWriterStatus::Writing;
  if (opened < 0) {
    impl.fail(kAVErrorUnknown, "cannot create " + impl.path + ": " + AVErrorText(opened));
    // Drops the context directly instead of calling closeFile, which would remove whatever lies at
    // a path this writer could not open.
    impl.context.reset();
    return false;
  }
  // Blocks registered before this point get their first call now that the status is Writing.
  for (const auto& input : impl.inputs) impl.schedulePull(input);
  return true;
}

void AssetWriter::startSessionAtSourceTime(MediaTime startTime) {
  std::lock_guard lock(impl_->mutex);
  // The start is subtracted as packets are queued, so it has to be set before the first sample; a
  // later change would shift only the packets after it.
  if (MediaTimeIsNumeric(startTime)) impl_->sessionStart = startTime;
}

bool AssetWriter::finishWriting() {
  std::lock_guard lock(impl_->mutex);
  Impl& impl = *impl_;
  if (impl.status == AssetWriterStatus::Failed) impl.closeFile(false);
  // A repeated call does no work and reports whether the file was completed.
  if (impl.status != AssetWriterStatus::Writing) return impl.status == AssetWriterStatus::Completed;
  // Ends the tracks still open, which pushes their last packets out and normally lets the header
  // be written. The forced call after it covers a header that is still waiting.
  for (const auto& input : impl.inputs) impl.finishTrack(*input, *input->track_);
  impl.maybeWriteHeader(true);
  if (impl.status == AssetWriterStatus::Writing) {
    // A null packet empties the muxer's interleaving queue, so the trailer comes after the last
    // sample.
    av_interleaved_write_frame(impl.context.get(), nullptr);
    const int result = av_write_trailer(impl.context.get());
    if (result < 0) impl.fail(kAVErrorUnknown, "cannot complete the file: " + AVErrorText(result));
  }
  if (impl.context && impl.context->pb && impl.status == AssetWriterStatus::Writing) {
    // Closed here rather than left to closeFile, since the last buffered bytes are written now and
    // an error in doing so, such as a full disk, must still fail the file.
    if (avio_closep(&impl.context->pb) < 0) impl.fail(kAVErrorUnknown, "cannot close the file");
  }
  const bool ok = impl.status == AssetWriterStatus::Writing;
  // A failed file is removed rather than left looking like a movie.
  impl.closeFile(ok);
  if (ok) {
    for (const auto& input : impl.inputs) {
      const Size size = input->naturalSize();
      if (input->track_->kind != AssetWriterInput::Track::Kind::TimeCode || !input->track_->haveTimecode ||
          (size.width <= 0 && size.height <= 0))
        continue;
      // Works on the finished file through its path, so it must follow closeFile. The first
      // timecode input that has a timecode and a size is used, and a failure is logged without
      // undoing the file.
      if (!SetTimecodeTrackDisplaySize(impl.path, size.width, size.height))
        Log("The timecode track's display size could not be written");
      break;
    }
    // Set after the display size is written, so a caller that sees Completed finds the file in its
    // final form.
    impl.status = AssetWriterStatus::Completed;
  }
  impl.notify();
  return ok;
}

void AssetWriter::finishWritingWithCompletionHandler(std::function<void()> handler) {
  // The detached thread holds the writer until the handler has returned, so the caller may drop
  // its own reference at once. The handler runs on that thread.
  auto self = shared_from_this();
  std::thread([self, handler = std::move(handler)] {
    self->finishWriting();
    if (handler) handler();
  }).detach();
}

void AssetWriter::cancelWriting() {
  std::lock_guard lock(impl_->mutex);
  // A completed or failed writer keeps its status, and with it a completed file.
  if (impl_->status != AssetWriterStatus::Writing && impl_->status != AssetWriterStatus::Unknown) return;
  impl_->status = AssetWriterStatus::Cancelled;
  // Removes the partly written file. A writer that was not started has no context, so nothing on
  // disk is touched.
  impl_->closeFile(false);
  // Comes after the status change, so that feeders see Cancelled in their last call and stop.
  impl_->callBlocksOnceMore();
  impl_->notify();
}

AssetWriterStatus AssetWriter::status() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->status;
}

std::shared_ptr<Error> AssetWriter::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

}  // namespace platform
