/*
 * Opens a media file for one track and turns the packets of that track's stream into frames.
 * Configuration must come first: it leaves the format context, the stream and the transformer that
 * the reads and seeks use. A read pulls a packet, stamps it and hands it to the transformer, and
 * at the end of the stream empties the decoder. Read-head moves share one routine that seeks and
 * flushes on the serial read queue, so they run in turn with the queued reads. The last read time
 * stamp links the two sides, as it decides the direction of a seek.
 */
#include "ffmpeg_access/FFMAssetTrackReader.h"

#include <filesystem>

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMDecoder.h"
#include "ffmpeg_access/FFMVideoMediaTransformer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"

namespace {

inline constexpr const char* kResizeDetailsKey = "resizeDetails";

}  // namespace

// The transformer was built from a stream that the format context owns, so this reader lets go of
// it before the context.
FFMAssetTrackReader::~FFMAssetTrackReader() {
  mediaTransformer_.reset();
  trackFormatContext_.reset();
}

void FFMAssetTrackReader::configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                                         AVMPlainBlock completionHandler) {
  // The steps run in a lambda called on the spot, so an early return still reaches the completion
  // handler below. Results stay in locals until the end, and a failure leaves the members as they
  // were.
  [&] {
    auto track = assetTrack();
    // A negative id would turn into a huge index in the unsigned cast below.
    if (!track || track->trackId() < 0) return;
    std::error_code error;
    const std::string path = std::filesystem::absolute(url.path(), error).string();
    if (error || path.empty()) return;
    std::string reason;
    FFMLimitAllocations();
    auto context = platform::ffmpeg::OpenInputFile(path, &reason);
    if (!context) return;
    const unsigned index = unsigned(track->trackId());
    if (index >= context->nb_streams || !context->streams[index] ||
        !avcodec_find_decoder(context->streams[index]->codecpar->codec_id))
      return;
    AVStream* stream = context->streams[index];
    std::shared_ptr<FFMMediaTransformer> transformer;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      transformer = FFMAudioMediaTransformer::transformerForStream(stream);
    } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      const bool gpu = options.boolForKey(kAVMUseGPUAccelerationKey, false);
      const bool playback = options.boolForKey(kAVMConfigureForVideoPlaybackKey, true);
      auto resize = options.objectForKeyAs<AVMImageResizeDetails>(kResizeDetailsKey);
      const platform::Value* desired = options.find(kAVMDesiredOutputAVMPixelFormatKey);
      // A colour transformer takes precedence: when one is given, a desired output format is not
      // looked at.
      if (auto colour = options.objectForKeyAs<CCFColorTransformer>(kAVMColorTransformerKey)) {
        // Corrected pictures are 32-bit ARGB (bgra, which both tables turn
        // into ARGB); resize details are not used on this road.
        auto video = FFMVideoMediaTransformer::transformerForStream(stream, AV_PIX_FMT_BGRA, gpu, playback);
        if (video) video->setColorTransformer(std::move(colour));
        transformer = std::move(video);
      } else if (desired && desired->isInteger()) {
        // The converter needs both ends: the input is the format named in the stream's codec
        // parameters, the output the one asked for.
        const AVMPixelFormat input = FFMVideoMediaTransformer::avmEquivalentPixelFormatForFFmpegPixelFormat(
            AVPixelFormat(stream->codecpar->format));
        transformer = FFMVideoMediaTransformer::transformerForStream(
            stream,
            AVMPixelConverter::pixelConverterWithInputPixelFormat(input,
                                                                  AVMPixelFormat(desired->unsignedIntegerValue()), gpu),
            resize);
      }
      // Reached when neither option was given and also when the transformer asked for could not be
      // made.
      if (!transformer)
        transformer = FFMVideoMediaTransformer::transformerForStream(stream, AV_PIX_FMT_YUYV422, gpu, playback, resize);
    } else {
      return;
    }
    // A transformer whose decoder did not open decodes nothing.
    if (transformer && !transformer->decoder()) transformer = nullptr;
    // The stream pointer borrows from the context. Moving the owning pointer below does not move
    // the context itself, so it stays valid for as long as the context is held.
    readerStream_ = stream;
    // This may be null: the reader then counts as configured and still reads packets, but yields
    // no frames.
    mediaTransformer_ = std::move(transformer);
    trackFormatContext_ = std::move(context);
    setConfigured(true);
  }();
  if (completionHandler) completionHandler();
}

// Takes the track's own time base if it is set, then the stream's, then the universal one. Zero
// clock ticks mark a base that is not set.
AVMSecondsPerClockTicks FFMAssetTrackReader::trackTimeBase() const {
  if (auto track = assetTrack()) {
    const AVMSecondsPerClockTicks base = track->naturalTimeRange().timeBase;
    if (base.clockTicks != 0) return base;
  }
  if (readerStream_) return FFMBase::timeBaseOfStream(readerStream_);
  return kAVMUniversalTimeBase;
}

// With a track base of 1/30000 and a real rate of 30000/1001 this gives 1001 ticks per frame; with
// 1/25 and 25 frames per second it gives 1. Negative rate parts become 0 before the unsigned cast,
// and callers must check for a zero denominator.
AVMRatio FFMAssetTrackReader::ticksPerFrame() const {
  if (!readerStream_) return kOneToOneRatio;
  const AVRational rate = readerStream_->r_frame_rate;
  return AVMTimeBasesPerNominalFrame(
      trackTimeBase(), AVMFramesPerSecondsMake(uint64_t(std::max(rate.num, 0)), uint64_t(std::max(rate.den, 0))));
}

void FFMAssetTrackReader::stampPacket(AVPacket* packet) {
  // A program stream gives some packets a decode time only: they are shown
  // at it plus the stream's reordering delay, as its other packets are (a
  // time counted from 0 would put them before the start, and they would be
  // lost).
  if (packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && presentationDelay_)
    packet->pts = packet->dts + *presentationDelay_;
  // With pts 7200 and dts 3600 the delay is 3600, so a later packet that has only dts 10800 is
  // shown at 14400.
  if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) presentationDelay_ = packet->pts - packet->dts;
  if (packet->pts == AV_NOPTS_VALUE) {
    const AVMRatio ratio = ticksPerFrame();
    const uint64_t number = noNativePTSFrameNumber_++;
    // Multiplying before dividing keeps the fraction: at 5/2 ticks per frame the stamps run 0, 2,
    // 5 rather than 0, 2, 4.
    packet->pts = ratio.denominator ? int64_t(ratio.numerator * number / ratio.denominator) : int64_t(number);
  } else {
    // Stamps worked out from the decode time count here too, but made-up ones do not, so they
    // never influence the direction of a seek.
    lastReadTimeStamp_ = uint64_t(packet->pts);
  }
}

// On success the packet holds a reference that the caller must drop before asking for the next
// one. Packets of other streams are dropped here and not counted.
bool FFMAssetTrackReader::readPacketOfStream(AVPacket* packet) {
  if (!trackFormatContext_ || !readerStream_) return false;
  for (;;) {
    if (av_read_frame(trackFormatContext_.get(), packet) < 0) return false;
    if (packet->stream_index == readerStream_->index) {
      ++packetsOfStreamRead_;
      return true;
    }
    av_packet_unref(packet);
  }
}

std::optional<AVMMediaFrameList> FFMAssetTrackReader::readFrames(AVMSecondsPerClockTicks timeBase) {
  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  while (readPacketOfStream(packet.get())) {
    // Must be noted before stamping, which fills the gap. A packet with only a decode time counts
    // as having no time stamp.
    const bool hadTimeStamp = packet->pts != AV_NOPTS_VALUE;
    stampPacket(packet.get());
    std::optional<AVMMediaFrameList> frames;
    if ((hadTimeStamp || decodePacketsWithInvalidPTS_) && mediaTransformer_)
      frames = mediaTransformer_->transformedMediaFramesFromAVPacket(packet.get(), readerStream_, timeBase);
    av_packet_unref(packet.get());
    // A decoder that reorders pictures can take a packet and give nothing back yet, so an empty
    // result means reading on, not the end.
    if (frames && !frames->empty()) return frames;
  }
  // The end of the stream: the pictures the decoder still holds.
  if (mediaTransformer_ && !drained_) {
    // Set before draining so that an empty answer ends the matter: later calls return at once
    // without asking the decoder again. If pictures do come, the flag is cleared and the next call
    // meets the end of the stream and drains once more.
    drained_ = true;
    auto frames = mediaTransformer_->transformedMediaFramesFromAVPacket(nullptr, readerStream_, timeBase);
    if (frames && !frames->empty()) {
      drained_ = false;  // more may follow
      return frames;
    }
  }
  return std::nullopt;
}

std::optional<AVMMediaFrameList> FFMAssetTrackReader::nextDecodedAndTransformedFrames() {
  if (!trackFormatContext_) return std::nullopt;
  auto frames = readFrames(trackTimeBase());
  // Nothing left becomes an empty list here, which keeps nullopt free to mean that there is no
  // context.
  return frames ? *frames : AVMMediaFrameList{};
}

std::optional<AVMMediaFrameList> FFMAssetTrackReader::nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
    uint64_t count) {
  bypassNumberOfFrames(count);
  return nextDecodedAndTransformedFrames();
}

void FFMAssetTrackReader::bypassNumberOfFrames(uint64_t count) {
  if (count == 0 || !trackFormatContext_) return;
  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return;
  uint64_t taken = 0;
  while (taken < count && readPacketOfStream(packet.get())) {
    const bool hadTimeStamp = packet->pts != AV_NOPTS_VALUE;
    stampPacket(packet.get());
    if ((hadTimeStamp || decodePacketsWithInvalidPTS_) && mediaTransformer_) {
      // The packets are decoded rather than jumped over because later pictures may be predicted
      // from them. Packets refused for lack of a time stamp do not count towards the total.
      mediaTransformer_->decodeAndDisposeOfMediaFramesFromAVPacket(packet.get(), readerStream_);
      ++taken;
    }
    av_packet_unref(packet.get());
  }
}

void FFMAssetTrackReader::asynchronuslyReadAndDecodeNextDataFramesForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, AVMFrameListBlock completionHandler) {
  auto self = std::static_pointer_cast<FFMAssetTrackReader>(shared_from_this());
  _readQueue->async([self, track, completionHandler = std::move(completionHandler)] {
    std::optional<AVMMediaFrameList> frames;
    // The flag is raised as soon as a seek is requested, so reads queued ahead of that seek give
    // up and answer nullopt instead of decoding from the old position.
    if (!self->repositioningReadHead() && self->trackFormatContext_) {
      AVMSecondsPerClockTicks timeBase = self->trackTimeBase();
      // The time base of the track passed in wins over that of the reader's own track.
      if (track && track->naturalTimeRange().timeBase.clockTicks != 0) timeBase = track->naturalTimeRange().timeBase;
      frames = self->readFrames(timeBase);
    }
    if (completionHandler) completionHandler(frames);
  });
}

void FFMAssetTrackReader::readNextDataSegment() {
  auto self = std::static_pointer_cast<FFMAssetTrackReader>(shared_from_this());
  _readQueue->async([self] {
    if (self->repositioningReadHead() || !self->trackFormatContext_) return;
    auto frames = self->readFrames(self->trackTimeBase());
    if (!frames || frames->empty()) {
      self->outOfFrames();
      return;
    }
    if (auto delegate = self->frameManagementDelegate())
      for (size_t i = 0; i < frames->size(); ++i) delegate->enqueueFrame((*frames)[i], uint64_t(i), nullptr);
  });
}

void FFMAssetTrackReader::seekOnReadQueue(std::function<bool(int64_t* target, int* flags)> target,
                                          AVMBoolBlock completionBlock) {
  // Raised on the calling thread, before the block is queued, so that reads already waiting see
  // it.
  setRepositioningReadHead(true);
  auto self = std::static_pointer_cast<FFMAssetTrackReader>(shared_from_this());
  _readQueue->async([self, target = std::move(target), completionBlock = std::move(completionBlock)] {
    bool succeeded = false;
    int64_t timestamp = 0;
    int flags = 0;
    // The target is computed here rather than by the caller because a read still running may move
    // the last read time stamp. Without a context the block below is still called, with false.
    if (self->trackFormatContext_ && self->readerStream_ && target(&timestamp, &flags))
      succeeded = av_seek_frame(self->trackFormatContext_.get(), self->readerStream_->index, timestamp, flags) >= 0;
    self->setRepositioningReadHead(false);
    // The decoder still holds pictures from before the move and, once drained, would take no more
    // packets until flushed.
    if (self->mediaTransformer_ && self->mediaTransformer_->decoder())
      avcodec_flush_buffers(self->mediaTransformer_->decoder());
    self->drained_ = false;
    if (completionBlock) completionBlock(succeeded);
  });
}

void FFMAssetTrackReader::repositionReadHeadToTimeLocation(double seconds, AVMBoolBlock completionBlock) {
  // Seconds pass through whole microseconds: 1.5 becomes 1500000, or 19200 in a 1/12800 time base.
  // Before anything is read the last time stamp is 2^63, so such a seek goes backward. The raw
  // pointer is good because the queued block holds the reader.
  seekOnReadQueue(
      [this, seconds](int64_t* target, int* flags) {
        *target = av_rescale_q(int64_t(seconds * 1000000), AVRational{1, 1000000}, readerStream_->time_base);
        *flags = uint64_t(*target) < lastReadTimeStamp_ ? AVSEEK_FLAG_BACKWARD : 0;
        return true;
      },
      std::move(completionBlock));
}

void FFMAssetTrackReader::repositionReadHeadToTimeLocationAsPercentageOfDuration(double fraction,
                                                                                 AVMBoolBlock completionBlock) {
  // Half of a two-second file becomes a seek to 1.0 seconds.
  const double seconds = fraction * FFMBase::contextDurationInSeconds(trackFormatContext_.get());
  repositionReadHeadToTimeLocation(seconds, std::move(completionBlock));
}

void FFMAssetTrackReader::repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock) {
  // Frame 25 gives 15 and frame 7 gives 0; without the test the unsigned subtraction would wrap.
  const uint64_t start = index > 10 ? index - 10 : 0;
  // Packets without time stamps go on counting from the frame sought.
  noNativePTSFrameNumber_ = start;
  seekOnReadQueue(
      [this, start](int64_t* target, int* flags) {
        // At 1001 ticks per frame, frame 15 becomes tick 15015.
        const AVMRatio ratio = ticksPerFrame();
        *target = ratio.denominator ? int64_t(ratio.numerator * start / ratio.denominator) : int64_t(start);
        *flags = uint64_t(*target) <= lastReadTimeStamp_ ? AVSEEK_FLAG_BACKWARD : 0;
        return true;
      },
      std::move(completionBlock));
}

void FFMVideoAssetTrackReader::advanceReadHeadByNumberOfFrames(int64_t count, AVMBoolBlock completionBlock) {
  seekOnReadQueue(
      [this, count](int64_t* target, int* flags) {
        const bool haveTimeStamp = lastReadTimeStamp_ != kFFMNoReadTimeStamp;
        const int64_t from = haveTimeStamp ? int64_t(lastReadTimeStamp_.load()) : 0;
        // One frame of the stream's real rate in its time base.
        const AVRational rate = readerStream_->r_frame_rate;
        // At 25 frames per second in a 1/12800 time base one frame is 512 ticks, and 20 frames are
        // 10240.
        const int64_t perFrame = rate.num > 0 && rate.den > 0
                                     ? av_rescale_q(1, AVRational{rate.den, rate.num}, readerStream_->time_base)
                                     : 1;
        // A frame shorter than half a tick would round to 0 and the head would not move, hence at
        // least 1. A negative count moves back, stopping at 0.
        int64_t wanted = from + count * std::max<int64_t>(perFrame, 1);
        if (readerStream_->duration != AV_NOPTS_VALUE) {
          const int64_t start = readerStream_->start_time != AV_NOPTS_VALUE ? readerStream_->start_time : 0;
          wanted = std::min(wanted, start + readerStream_->duration);
        }
        *target = std::max<int64_t>(wanted, 0);
        *flags = haveTimeStamp && *target < from ? AVSEEK_FLAG_BACKWARD : 0;
        return true;
      },
      std::move(completionBlock));
}

void FFMAudioAssetTrackReader::readDecodeAndEnqueueAllAudioPackets() {
  auto self = std::static_pointer_cast<FFMAudioAssetTrackReader>(shared_from_this());
  _readQueue->async([self] {
    platform::ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!packet) return;
    // Leaves the demuxer at the end of the stream, so a read queued after this finds no more
    // packets.
    while (self->readPacketOfStream(packet.get())) {
      self->stampPacket(packet.get());
      if (self->mediaTransformer_)
        self->mediaTransformer_->decodeAndDisposeOfMediaFramesFromAVPacket(packet.get(), self->readerStream_);
      av_packet_unref(packet.get());
    }
  });
}
