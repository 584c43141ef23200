/*
 * Reads a media file with FFmpeg and hands its decoded pictures and sound to outputs, each tied to
 * one stream. Outputs are made from the open file's streams, and addOutput lends them a decoder
 * before reading starts. A push reader runs readLoop on the read queue, feeding a block or each
 * output's list until it is paused. A pull reader reads packets when nextMediaBuffer asks, until
 * the asking output has a frame. Both seek to the range of interest first and end in
 * finishReading, which drains the decoders and marks the reader completed.
 */
#include "ffmpeg_access/FFMMediaURLReader.h"

#include <cmath>
#include <filesystem>

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMDecoder.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/log.h"
#include "platform/media/format_description.h"

namespace {

constexpr int64_t kStatusReading = 1;
constexpr int64_t kStatusCompleted = 2;

// Timestamps below this mean the decoder gave none.
constexpr int64_t kNoDecoderTimestampBelow = -100000;

// An empty string stands for a failed lookup; buildMediaReaderMechanisms then leaves the file
// unopened.
std::string AbsolutePath(const platform::URL& url) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(url.path(), error);
  return error ? std::string() : absolute.string();
}

// A range that fails this test is ignored by the reading code: there is no seek, and frames are
// not dropped or cut for their time.
bool RangeIsUsable(const platform::MediaTimeRange& range) {
  return platform::MediaTimeIsValid(range.start) && platform::MediaTimeIsValid(range.duration) &&
         range.duration.epoch == 0 && range.duration.value >= 0;
}

// Frames of the stream that the duration covers, rounded: pictures at the
// stream's frame rate, blocks of sound of the decoder's frame size. INT64_MAX
// when the stream gives no count.
int64_t FramesCoveredByDuration(const AVStream* stream, const AVCodecContext* decoder,
                                const platform::MediaTime& duration) {
  const double seconds = platform::MediaTimeGetSeconds(duration);
  // Written as a negated comparison so that NaN is caught together with negative lengths.
  if (!(seconds >= 0) || !stream) return INT64_MAX;
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return INT64_MAX;
    // Two seconds at 25 frames per second give 50 pictures. The average rate is preferred, and the
    // real frame rate stands in when the average is unset.
    return int64_t(std::llround(seconds * av_q2d(rate)));
  }
  // Rounded up so that a partly covered block still counts: one second at 48000 Hz in blocks of
  // 1024 is 46.875, hence 47. A decoder that reports no frame size gets no count.
  if (decoder && decoder->frame_size > 0 && decoder->sample_rate > 0)
    return int64_t(std::ceil(seconds * decoder->sample_rate / decoder->frame_size));
  return INT64_MAX;
}

// Whether a picture decoded after the initial seek lies before the range
// (the seek lands on the key frame before the range's start).
bool FrameIsBeforeRange(const AVFrame* frame, const AVStream* stream, const platform::MediaTimeRange& range) {
  const int64_t timestamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  // Without a usable time stamp the frame counts as inside and is delivered. The comparison uses
  // the frame's start, so a picture that begins before the range is dropped even if it lasts into
  // it.
  if (timestamp == AV_NOPTS_VALUE || !stream || stream->time_base.den <= 0) return false;
  const platform::MediaTime start = platform::media_detail::MediaTimeFromTimestamp(timestamp, stream->time_base);
  return platform::MediaTimeCompare(start, range.start) < 0;
}

// Where a decoded sound frame lies against a range of interest. A frame
// partly inside is cut, in place, to the samples inside the range (its data
// pointers, sample count and time stamp move; the buffers stay the frame's
// own), so that a range reads its own length and no straddling frame is
// lost whole. Unknown when the frame carries no time stamp or rate.
enum class SoundPlacement { Unknown, Before, Inside, After };

// Frame and range are both turned into sample numbers before they are compared. At 48000 Hz, a
// frame of 1024 samples starting at 47616 against a range starting at 1 s (48000) loses 384
// samples and keeps 640.
SoundPlacement CutSoundFrameToRange(AVFrame* frame, const AVStream* stream, const platform::MediaTimeRange& range) {
  int64_t timestamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  if (timestamp == AV_NOPTS_VALUE || !stream || stream->time_base.num <= 0 || stream->time_base.den <= 0 ||
      frame->sample_rate <= 0 || frame->nb_samples <= 0 || range.start.timescale <= 0 || range.duration.timescale <= 0)
    return SoundPlacement::Unknown;
  const AVRational sampleTime{1, frame->sample_rate};
  const int64_t first =
      av_rescale_q_rnd(timestamp, stream->time_base, sampleTime, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  const int64_t last = first + frame->nb_samples;
  const int64_t rangeStart = av_rescale_rnd(range.start.value, frame->sample_rate, range.start.timescale,
                                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  // The duration is rounded by itself and added to the rounded start, so the number of samples in
  // the range does not depend on where the start falls between two samples.
  const int64_t rangeEnd =
      rangeStart + av_rescale_rnd(range.duration.value, frame->sample_rate, range.duration.timescale,
                                  AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  // Both ends are half open: a frame ending exactly at the start lies before the range, and one
  // beginning exactly at the end lies after it.
  if (last <= rangeStart) return SoundPlacement::Before;
  if (first >= rangeEnd) return SoundPlacement::After;
  const int64_t skipped = std::max<int64_t>(0, rangeStart - first);
  const int64_t kept = std::min(last, rangeEnd) - first - skipped;
  if (skipped > 0) {
    const auto format = AVSampleFormat(frame->format);
    const int64_t bytes = av_get_bytes_per_sample(format);
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int planes = planar ? channels : 1;
    // Planar data moves by the skipped samples in each plane; packed data has one plane in which
    // every channel's samples must be passed. Skipping 384 samples of 16-bit stereo moves 768
    // bytes per plane, or 1536 bytes when packed.
    const int64_t offset = skipped * bytes * (planar ? 1 : channels);
    for (int plane = 0; plane < planes; ++plane) frame->extended_data[plane] += offset;
    // The first planes are also named by data[] when extended_data is a
    // separate array (more channels than data[] holds).
    if (frame->extended_data != frame->data)
      for (int plane = 0; plane < std::min(planes, AV_NUM_DATA_POINTERS); ++plane) frame->data[plane] += offset;
    // Both time stamp fields are moved, since some readers of the frame prefer pts and others
    // best_effort_timestamp.
    timestamp += av_rescale_q(skipped, sampleTime, stream->time_base);
    frame->pts = timestamp;
    frame->best_effort_timestamp = timestamp;
  }
  frame->nb_samples = int(kept);
  frame->pkt_duration = av_rescale_q(kept, sampleTime, stream->time_base);
  return SoundPlacement::Inside;
}

}  // namespace

// ---------------------------------------------------------------------------
// Outputs

std::vector<std::shared_ptr<FFMMediaReaderOutput>> FFMMediaReaderOutput::readerOutputsForAVMediaType(
    const std::string& mediaType, const AVFormatContext* context, const platform::Dictionary* options) {
  return readerOutputsForFFMediaType(FFMMediaURLReader::ffMediaTypeForAVMediaType(mediaType), context, options);
}

// Gives one output for each stream of the type that FFmpeg has a decoder for; other streams are
// passed over, so the list may be empty. The outputs are not attached yet: addOutput does that.
std::vector<std::shared_ptr<FFMMediaReaderOutput>> FFMMediaReaderOutput::readerOutputsForFFMediaType(
    int64_t mediaType, const AVFormatContext* context, const platform::Dictionary* options) {
  std::vector<std::shared_ptr<FFMMediaReaderOutput>> result;
  if (!context || (mediaType != AVMEDIA_TYPE_VIDEO && mediaType != AVMEDIA_TYPE_AUDIO)) return result;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    if (!stream || !stream->codecpar || stream->codecpar->codec_type != mediaType) continue;
    if (!avcodec_find_decoder(stream->codecpar->codec_id)) continue;
    // Copied for each stream, so the caller's dictionary stays as it was given.
    platform::Dictionary copy = options ? *options : platform::Dictionary{};
    const platform::Value* desired = copy.find(kAVMDesiredBufferSizeKey);
    std::shared_ptr<FFMMediaReaderOutput> output;
    // Pictures keep this limit of 1, so push reading into the list pauses after a packet that
    // delivers one. Sound takes the desired size when it is a positive integer, and is otherwise
    // practically unlimited.
    uint64_t limit = 1;
    if (mediaType == AVMEDIA_TYPE_AUDIO) {
      output = AVMMediaReaderOutput::mediaReaderOutputWithMediaType<FFMMediaReaderOutput>(platform::kAVMediaTypeAudio,
                                                                                          &copy);
      if (auto essence = copy.objectForKeyAs<FFMAudioMediaEssence>(kAVMOutputEssenceKey)) {
        if (essence->codecId() == 0) essence->setFFCodecId(stream->codecpar->codec_id);
        FFMBase::updateMissingAudioOutputEssenceComponents(essence, stream, essence->ffCodecId());
      }
      limit = desired && desired->isInteger() && desired->integerValue() > 0 ? uint64_t(desired->integerValue())
                                                                             : uint64_t(INT64_MAX);
    } else {
      auto video = AVMMediaReaderOutput::mediaReaderOutputWithMediaType<FFMVideoMediaReaderOutput>(
          platform::kAVMediaTypeVideo, &copy);
      auto input = std::dynamic_pointer_cast<FFMVideoMediaEssence>(FFMMediaEssence::mediaEssenceFromStream(stream));
      std::shared_ptr<AVMMediaEssence> outputEssence = copy.objectForKeyAs<AVMMediaEssence>(kAVMOutputEssenceKey);
      // Without an essence in the options, the output starts from a copy of the input's own
      // description; the steps below then fill in what an FFmpeg or a foundation essence lacks.
      if (!outputEssence && input) outputEssence = input->copy();
      if (auto ffOutput = std::dynamic_pointer_cast<FFMVideoMediaEssence>(outputEssence))
        FFMBase::updateMissingVideoOutputEssenceComponents(ffOutput, stream, stream->codecpar->codec_id);
      if (auto foundation = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(outputEssence)) {
        if (input) input->populateMissingAVFoundationVideoOutputEssenceComponents(foundation);
        video->setDesiresFoundationBuffers(true);
      }
      // Without both essences no transformer is set, and bufferFromFrame then wraps the decoded
      // picture as it is.
      if (input && outputEssence)
        video->setVideoTransformer(
            FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(input, outputEssence, copy));
      output = video;
    }
    // The stream is borrowed from the format context, so the output must not use it after the
    // reader has closed the file.
    output->setStream(stream);
    output->setBufferLimit(limit);
    result.push_back(std::move(output));
  }
  return result;
}

size_t FFMMediaReaderOutput::bufferedCount() const {
  std::lock_guard lock(bufferMutex_);
  return outputBuffer_.size();
}

// Returns a copy made under the lock, so the caller can run the block with no lock held.
FFMPushBlock FFMMediaReaderOutput::pushBlock() const {
  std::lock_guard lock(bufferMutex_);
  return pushBlock_;
}

void FFMMediaReaderOutput::setPushBlock(FFMPushBlock block) {
  std::lock_guard lock(bufferMutex_);
  pushBlock_ = std::move(block);
}

std::shared_ptr<AVMMediaBuffer> FFMMediaReaderOutput::popOldestBuffer() {
  std::lock_guard lock(bufferMutex_);
  if (outputBuffer_.empty()) return nullptr;
  auto buffer = std::move(outputBuffer_.front());
  outputBuffer_.pop_front();
  return buffer;
}

// A push block takes precedence over the list. The reader is paused after the lock is released,
// and readLoop looks at the pause between packets, so a packet that completes three pictures can
// leave three in a list limited to 1.
void FFMMediaReaderOutput::enqueueMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  if (FFMPushBlock block = pushBlock()) {
    block(this, buffer);
    return;
  }
  bool full = false;
  {
    std::lock_guard lock(bufferMutex_);
    outputBuffer_.push_back(buffer);
    full = outputBuffer_.size() >= bufferLimit_;
  }
  if (full)
    if (auto owner = reader()) owner->setPaused(true);
}

void FFMMediaReaderOutput::closeMediaReader() { readingHasEnded = true; }

std::shared_ptr<AVMMediaBuffer> FFMMediaReaderOutput::bufferFromFrame(AVFrame* frame) {
  const AVRational timeBase = stream_ ? stream_->time_base : AVRational{1, 1};
  if (mediaType() == platform::kAVMediaTypeAudio)
    return FFMMediaBuffer::audioMediaBufferWithFrame(frame, timeBase, copyAVFrameContents_);
  return FFMMediaBuffer::videoMediaBufferWithFrame(frame, timeBase, copyAVFrameContents_);
}

void FFMMediaReaderOutput::receiveDecodedFrame(AVFrame* frame, bool* decodedFrameShouldBeFreed) {
  auto buffer = bufferFromFrame(frame);
  if (!buffer) return;
  // When the buffer wraps this very frame it has taken it over, and the caller must not free it. A
  // buffer holding another frame or a copy leaves the flag alone.
  if (auto ff = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer); ff && ff->bufferFrame() == frame)
    *decodedFrameShouldBeFreed = false;
  enqueueMediaBuffer(buffer);
}

// Buffered frames go first. An empty list in push reading returns nullptr at once, after
// restarting the loop if this is the governing output. In pull reading the call waits until a
// frame has been read or reading has ended.
std::shared_ptr<AVMMediaBuffer> FFMMediaReaderOutput::nextMediaBuffer() {
  if (auto buffer = popOldestBuffer()) return buffer;
  auto owner = reader();
  if (!owner) return nullptr;
  if (!owner->isPullReader()) {
    // Push reading: an empty list on the governing output resumes the loop.
    if (owner->governingOutput().get() == this && owner->status() != kStatusCompleted &&
        bufferedCount() < bufferLimit_) {
      owner->setPaused(false);
      owner->startReadCycle();
    }
    return nullptr;
  }
  // Has to come before the first packet is read, or reading would begin at the head of the file.
  owner->advanceReadHeadToMatchInitialOffset();
  // A buffer the frame rate manager wants shown several times is handed out again without reading.
  if (cachedBuffer_ && remainingUsesOfCachedBuffer_ != 0) {
    --remainingUsesOfCachedBuffer_;
    return cachedBuffer_;
  }
  auto self = std::static_pointer_cast<FFMMediaReaderOutput>(shared_from_this());
  auto manager = frameRateConverter();
  owner->enqueueNextFrameForReaderOutput(self, manager, nullptr);
  auto buffer = popOldestBuffer();
  if (buffer && manager) {
    const int64_t rate = manager->usageRateForCurrentFrame();
    if (rate >= 2) {
      cachedBuffer_ = buffer;
      // With a usage rate of 3 the buffer is returned now and on the next two calls, so 2 uses
      // remain.
      remainingUsesOfCachedBuffer_ = rate - 1;
    }
  }
  return buffer;
}

// A transformer gives foundation buffers when it can make them and they are wanted, and FFmpeg
// buffers otherwise. Without a transformer the picture is wrapped untouched.
std::shared_ptr<AVMMediaBuffer> FFMVideoMediaReaderOutput::bufferFromFrame(AVFrame* frame) {
  const AVRational timeBase = stream() ? stream()->time_base : AVRational{1, 1};
  if (videoTransformer_) {
    if (videoTransformer_->canProductFoundationVideoBuffers() && desiresFoundationBuffers_) {
      const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
      if (auto toFoundation =
              std::dynamic_pointer_cast<FFMAVVideoFrameToFoundationMediaBufferTransformer>(videoTransformer_))
        return toFoundation->transformedFoundationMediaBufferFromFrame(frame, pts, timeBase);
      return videoTransformer_->transformedFoundationMediaBufferFromFrame(frame, timeBase);
    }
    return videoTransformer_->transformedFFMediaBufferFromFrame(frame, timeBase);
  }
  return FFMMediaBuffer::videoMediaBufferWithFrame(frame, timeBase, copyAVFrameContents());
}

void FFMVideoMediaReaderOutput::receiveDecodedFrame(AVFrame* frame, bool* decodedFrameShouldBeFreed) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return;
  auto buffer = bufferFromFrame(frame);
  if (!buffer) return;
  const platform::MediaTime pts = buffer->pts();
  const platform::MediaTime duration = buffer->duration();
  // A picture without a usable time is placed by counting: with a duration of 40/1000 and three
  // buffers built before it, it gets 120/1000. This assumes pictures of equal length.
  if ((!platform::MediaTimeIsValid(pts) || pts.value < kNoDecoderTimestampBelow) &&
      platform::MediaTimeIsValid(duration))
    buffer->setPts(platform::MediaTimeMake(duration.value * readBuffers_, duration.timescale));
  // Cleared even if the picture is not enqueued below: the buffer already holds the frame, and the
  // decoding side must not free it as well.
  if (auto ff = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer); ff && ff->bufferFrame() == frame)
    *decodedFrameShouldBeFreed = false;
  ++readBuffers_;
  // Pictures past the needed count are built and counted but not delivered.
  if (framesSupplied_ < framesNeeded_) enqueueMediaBuffer(buffer);
  ++framesSupplied_;
}

// ---------------------------------------------------------------------------
// Reader

FFMMediaURLReader::~FFMMediaURLReader() { destroyMediaReaderMechanisms(); }

// A buffer supply paradigm of 1 selects the pull reader; the key is taken out of the copy passed
// on. The reader is returned even when the file could not be opened, so callers learn of that from
// the later calls.
std::shared_ptr<FFMMediaURLReader> FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::Dictionary* options) {
  if (options) {
    const platform::Value* paradigm = options->find(kAVMBufferSupplyParadigmKey);
    if (paradigm && paradigm->isNumber() && paradigm->integerValue() == 1) {
      platform::Dictionary copy = *options;
      copy.remove(kAVMBufferSupplyParadigmKey);
      return FFMPullMediaURLReader::pullReaderWithMediaVolumeAtURL(url, &copy);
    }
  }
  auto reader = readerOfClass<FFMMediaURLReader>(url, options);
  reader->buildMediaReaderMechanisms();
  return reader;
}

std::shared_ptr<FFMPullMediaURLReader> FFMPullMediaURLReader::pullReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::Dictionary* options) {
  auto reader = readerOfClass<FFMPullMediaURLReader>(url, options);
  reader->buildMediaReaderMechanisms();
  return reader;
}

// Opens the file and one decoder per stream, all inside nativeConfigToken. The result is true when
// this very call opened the file; it is false when the open fails or the body does not run.
bool FFMMediaURLReader::buildMediaReaderMechanisms() {
  bool opened = false;
  nativeConfigToken.run([&] {
    nativeConfigTried_ = true;
    const std::string path = AbsolutePath(mediaFileURL());
    if (path.empty()) return;
    std::string error;
    // Set before the file is opened, so that opening it and its decoders already falls under the
    // limit.
    FFMLimitAllocations();
    auto context = platform::ffmpeg::OpenInputFile(path, &error);
    if (!context) return;
    decoders_.resize(context->nb_streams);
    // Pushing pauses at an output's buffer limit, counted in pictures per
    // packet; pulling asks for pictures and may decode on every thread.
    const FFMDecoderThreads threads = isPullReader() ? FFMDecoderThreads::automatic : FFMDecoderThreads::callingThread;
    // decoders_ runs parallel to the context's streams: an entry may be null, but its place has to
    // stay, since the stream index is used to look it up.
    for (unsigned i = 0; i < context->nb_streams; ++i)
      decoders_[i] = FFMOpenDecoderForStream(context->streams[i], threads);
    // Stored last, once the decoders are in place, because other methods take a non-null context
    // as the sign that the reader can work.
    formatContext_ = std::move(context);
    isReaderBuilt = true;
    opened = true;
  });
  return opened;
}

void FFMMediaURLReader::destroyMediaReaderMechanisms() {
  // Attached outputs hold plain pointers to these decoders and to the context's streams, so they
  // must not be used for reading after this.
  decoders_.clear();
  formatContext_.reset();
}

int64_t FFMMediaURLReader::ffMediaTypeForAVMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeVideo) return AVMEDIA_TYPE_VIDEO;
  if (mediaType == platform::kAVMediaTypeAudio) return AVMEDIA_TYPE_AUDIO;
  // For this value readerOutputsForFFMediaType returns an empty list.
  return -1;
}

std::string FFMMediaURLReader::avMediaTypeForFFMediaType(int64_t mediaType) {
  if (mediaType == AVMEDIA_TYPE_VIDEO) return platform::kAVMediaTypeVideo;
  if (mediaType == AVMEDIA_TYPE_AUDIO) return platform::kAVMediaTypeAudio;
  return {};
}

// Video comes before audio whatever the order given; repeated and other types fall away.
std::vector<int64_t> FFMMediaURLReader::ffmpegMediaTypesForAVMediaTypes(const std::vector<std::string>& mediaTypes) {
  std::vector<int64_t> result;
  auto has = [&](const char* type) {
    return std::find(mediaTypes.begin(), mediaTypes.end(), type) != mediaTypes.end();
  };
  if (has(platform::kAVMediaTypeVideo)) result.push_back(AVMEDIA_TYPE_VIDEO);
  if (has(platform::kAVMediaTypeAudio)) result.push_back(AVMEDIA_TYPE_AUDIO);
  return result;
}

std::optional<AVMMediaReaderOutputList> FFMMediaURLReader::readerOutputsForFFMediaType(
    int64_t mediaType, const platform::Dictionary* options) {
  // Opens the file on demand. nullopt means that there is no open file, while an empty list means
  // that no stream of the type has a decoder.
  if (!formatContext_ && !buildMediaReaderMechanisms()) return std::nullopt;
  AVMMediaReaderOutputList list;
  for (auto& output : FFMMediaReaderOutput::readerOutputsForFFMediaType(mediaType, formatContext_.get(), options))
    list.push_back(output);
  return list;
}

AVMMediaReaderOutputList FFMMediaURLReader::unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                                               const platform::Dictionary* options) {
  AVMMediaReaderOutputList list;
  for (auto& output : FFMMediaReaderOutput::readerOutputsForAVMediaType(mediaType, formatContext_.get(), options))
    list.push_back(output);
  return list;
}

// Takes outputs made from this reader's own context. The stream pointers are compared because an
// index alone could also fit a stream of another file. The decoder is lent as a plain pointer and
// stays in decoders_.
bool FFMMediaURLReader::addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) {
  auto ff = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output);
  if (!ff || !ff->stream() || !formatContext_) return false;
  const int index = ff->stream()->index;
  if (index < 0 || unsigned(index) >= formatContext_->nb_streams || formatContext_->streams[index] != ff->stream())
    return false;
  ff->setDecoder(decoders_[size_t(index)].get());
  ff->setReader(std::static_pointer_cast<FFMMediaURLReader>(shared_from_this()));
  return AVMMediaURLReader::addOutput(output);
}

bool FFMMediaURLReader::statusIsFinished() const {
  const int64_t value = status();
  return value == 2 || value == 3 || value == 4;
}

// Chooses the governing output before the first read cycle, since the initial seek asks for its
// stream. The same output later restarts a paused loop from nextMediaBuffer.
bool FFMMediaURLReader::beginReading() {
  if (!isReaderBuilt && !buildMediaReaderMechanisms()) return false;
  readerConfigurationToken.run([this] {
    std::shared_ptr<FFMMediaReaderOutput> governing;
    for (const auto& output : outputs()) {
      auto ff = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output);
      if (!ff) continue;
      // The last video output wins; without video, the first output governs.
      if (!governing || ff->mediaType() == platform::kAVMediaTypeVideo) governing = ff;
    }
    governingOutput_ = governing;
    startReadCycle();
  });
  return true;
}

// The block is set on the outputs before reading begins, so the first frame already goes to it.
// Without a block the frames collect in the lists of the outputs.
bool FFMMediaURLReader::beginPushReadingWithSupplyBlock(const FFMPushBlock& block) {
  if (block)
    for (const auto& output : outputs())
      if (auto ff = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output)) ff->setPushBlock(block);
  return beginReading();
}

bool FFMMediaURLReader::beginPushReadingWithMediaBufferSupplyBlock(
    const std::function<void(const std::shared_ptr<AVMMediaBuffer>&)>& block) {
  // An empty function is passed on as no block at all: wrapped in the lambda below it would look
  // set and throw when called. Receivers learn of the end by a null buffer.
  if (!block) return beginPushReadingWithSupplyBlock(nullptr);
  return beginPushReadingWithSupplyBlock(
      [block](const void*, const std::shared_ptr<AVMMediaBuffer>& buffer) { block(buffer); });
}

// The first output attached to the stream receives its packets; nullptr tells the read loops to
// skip the packet.
std::shared_ptr<FFMMediaReaderOutput> FFMMediaURLReader::outputForStreamIndex(int index) const {
  for (const auto& output : outputs())
    if (auto ff = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output);
        ff && ff->stream() && ff->stream()->index == index)
      return ff;
  return nullptr;
}

// Moves to the start of the range, inside readerOffsetConfigToken because it is reached from every
// read cycle and every pull request. The seek is made in the governing output's stream, or in the
// first stream with a usable time base when there is none.
void FFMMediaURLReader::advanceReadHeadToMatchInitialOffset() {
  readerOffsetConfigToken.run([this] {
    const platform::MediaTimeRange range = mediaRangeOfInterest();
    if (!RangeIsUsable(range) || !formatContext_) return;
    const AVStream* seekStream = nullptr;
    if (auto governing = governingOutput()) seekStream = governing->stream();
    if (!seekStream)
      for (unsigned i = 0; i < formatContext_->nb_streams && !seekStream; ++i)
        if (formatContext_->streams[i]->time_base.den > 0) seekStream = formatContext_->streams[i];
    if (!seekStream || seekStream->time_base.num <= 0) return;
    const platform::MediaTime converted = platform::MediaTimeConvertScale(
        range.start, seekStream->time_base.den, platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
    // The start is first counted in units of 1/den and then divided by num. For 2 s and a time
    // base of 1001/30000 that is 60000 / 1001 = 59, cut down from 59.94, so the seek target does
    // not lie behind the start.
    const int64_t timestamp = converted.value / seekStream->time_base.num;
    // Backward: the key frame at or before the start, so that no picture of
    // the range is skipped (pictures before the start are dropped on read).
    av_seek_frame(formatContext_.get(), seekStream->index, timestamp, AVSEEK_FLAG_BACKWARD);
    // The decoders have to forget what they hold from before the jump, or old reference data would
    // mix with the new packets.
    for (auto& decoder : decoders_)
      if (decoder) avcodec_flush_buffers(decoder.get());
  });
}

// Queues a read loop unless reading is finished. The shared pointer caught in the block keeps the
// reader alive until the queued loop has run.
void FFMMediaURLReader::startReadCycle() {
  advanceReadHeadToMatchInitialOffset();
  if (statusIsFinished() || !formatContext_) return;
  setStatus(kStatusReading);
  // One loop at a time: a restart while a loop is queued adds nothing.
  if (loopQueued_.exchange(true)) return;
  auto self = std::static_pointer_cast<FFMMediaURLReader>(shared_from_this());
  readQueue_->async([self] {
    // Cleared before the loop and not after it: a restart asked for while this loop is on its way
    // to a pause can then queue the next one and is not lost.
    self->loopQueued_ = false;
    self->readLoop();
  });
}

// Reads packet by packet until a pause, the end of the file or a read error. Packets of streams
// without an output are noted and released undecoded.
void FFMMediaURLReader::readLoop() {
  if (paused_ || statusIsFinished()) return;
  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return;
  const platform::MediaTimeRange range = mediaRangeOfInterest();
  const bool rangeIsUsable = RangeIsUsable(range);
  for (;;) {
    const int read = av_read_frame(formatContext_.get(), packet.get());
    if (read < 0) {
      // The report comes first, so outputs have their errors before finishReading delivers the
      // last frames and the end signal.
      reportEndOfPackets(read, range, rangeIsUsable);
      finishReading(nullptr);
      return;
    }
    noteReadPacket(*packet);
    if (auto output = outputForStreamIndex(packet->stream_index)) {
      const FFMDecodeResult result = FFMDecodePacket(output->decoder(), packet.get(), [&](AVFrame* frame) {
        // After the initial seek: pictures before the range are not delivered.
        if (rangeIsUsable && FrameIsBeforeRange(frame, output->stream(), range)) return false;
        bool shouldBeFreed = true;
        output->receiveDecodedFrame(frame, &shouldBeFreed);
        // True tells FFMDecodePacket that a buffer has taken the frame over.
        return !shouldBeFreed;
      });
      // A damaged picture is reported, but reading goes on with the next packet.
      if (result.damagedFrames > 0 || result.failed) output->reportReadingError("A damaged picture was refused");
    }
    av_packet_unref(packet.get());
    // The pause is looked at after the packet has been released, so the next loop goes on with the
    // following packet and nothing is read twice.
    if (paused_) return;
  }
}

// Keeps, for each stream, the furthest end seen so far in seconds, for the check made at the end
// of the file. A packet with time stamp 100 and duration 1 at 1/25 ends at 101 / 25 = 4.04 s.
void FFMMediaURLReader::noteReadPacket(const AVPacket& packet) {
  if (!formatContext_ || packet.stream_index < 0 ||
      static_cast<unsigned>(packet.stream_index) >= formatContext_->nb_streams)
    return;
  const AVStream* stream = formatContext_->streams[packet.stream_index];
  const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (pts == AV_NOPTS_VALUE || stream->time_base.den <= 0) return;
  // Minus infinity marks a stream from which no timed packet has been read.
  if (readEnds_.size() < formatContext_->nb_streams) readEnds_.resize(formatContext_->nb_streams, -INFINITY);
  const double end = double(pts + std::max<int64_t>(packet.duration, 0)) * av_q2d(stream->time_base);
  // The maximum is kept because packets arrive in decoding order, where a later packet may be
  // shown earlier.
  readEnds_[size_t(packet.stream_index)] = std::max(readEnds_[size_t(packet.stream_index)], end);
}

void FFMMediaURLReader::reportEndOfPackets(int readResult, const platform::MediaTimeRange& range, bool rangeIsUsable) {
  // A regular end still has to be compared with the declared durations; any other code is a read
  // error and goes to every output.
  if (readResult == AVERROR_EOF) return reportStreamsThatEndEarly(range, rangeIsUsable);
  for (const auto& output : outputs())
    if (auto ff = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output))
      ff->reportReadingError("The media file could not be read: " + platform::ffmpeg::AVErrorText(readResult));
}

// Compares how far each output's stream was read with the end it declares, limited to the end of
// the range. A stream without a known duration is passed over.
void FFMMediaURLReader::reportStreamsThatEndEarly(const platform::MediaTimeRange& range, bool rangeIsUsable) {
  // A duration guessed from the bit rate promises nothing.
  if (!formatContext_ || formatContext_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return;
  // One picture of slack, for the rounding of the last sample's duration.
  double frame = 0.04;
  for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
    const AVStream* stream = formatContext_->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream->avg_frame_rate.num > 0 &&
        stream->avg_frame_rate.den > 0) {
      // The first video stream with an average rate sets the slack for the sound streams as well.
      frame = 1.0 / av_q2d(stream->avg_frame_rate);
      break;
    }
  }
  const double rangeEnd =
      rangeIsUsable ? platform::MediaTimeGetSeconds(platform::MediaTimeRangeGetEnd(range)) : INFINITY;
  for (const auto& output : outputs()) {
    auto ff = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output);
    const AVStream* stream = ff ? ff->stream() : nullptr;
    if (!stream || stream->time_base.den <= 0) continue;
    // The duration the stream declares, else the file's.
    double declaredEnd = NAN;
    const double start =
        stream->start_time != AV_NOPTS_VALUE ? double(stream->start_time) * av_q2d(stream->time_base) : 0;
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
      declaredEnd = start + double(stream->duration) * av_q2d(stream->time_base);
    } else if (formatContext_->duration > 0 && formatContext_->duration != AV_NOPTS_VALUE) {
      // The container's duration is counted in units of AV_TIME_BASE, not in the stream's time
      // base.
      declaredEnd = start + double(formatContext_->duration) / AV_TIME_BASE;
    }
    if (!std::isfinite(declaredEnd)) continue;
    const double wanted = std::min(declaredEnd, rangeEnd);
    const size_t index = size_t(stream->index);
    const double reached = index < readEnds_.size() ? readEnds_[index] : -INFINITY;
    // At 25 pictures per second the slack is 0.04 s: for a wanted end of 10 s, reaching 9.97 s
    // passes and 9.9 s is reported. A stream without any packet stands at minus infinity and is
    // reported too; the log line then shows 0.
    if (reached + frame < wanted) {
      platform::Log("The media file ends at %.3f s, before the %.3f s it declares", std::max(reached, 0.0), wanted);
      ff->reportReadingError("The media file ends before its declared duration");
    }
  }
}

// Drains the decoders, marks the reader completed, then closes each output and tells its block. In
// this order the delayed frames arrive before the null buffer that signals the end. accept, when
// given, is asked for each drained frame and may refuse it.
void FFMMediaURLReader::finishReading(const std::function<bool()>& accept) {
  for (const auto& output : outputs()) {
    auto ff = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output);
    if (!ff || !ff->decoder()) continue;
    // A null packet makes the decoder give out the frames it still holds back.
    FFMDecodePacket(ff->decoder(), nullptr, [&](AVFrame* frame) {
      if (accept && !accept()) return false;
      bool shouldBeFreed = true;
      ff->receiveDecodedFrame(frame, &shouldBeFreed);
      return !shouldBeFreed;
    });
  }
  setStatus(kStatusCompleted);
  paused_ = true;
  for (const auto& output : outputs()) {
    auto ff = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output);
    if (!ff) continue;
    ff->closeMediaReader();
    // The block is let go once it has heard the end: it may hold this reader,
    // which holds the output.
    FFMPushBlock block = ff->pushBlock();
    ff->setPushBlock(nullptr);
    if (block) block(this, nullptr);
  }
}

// Reads until the requested output has been handed a frame, or finishes the reader. Frames met on
// the way for other outputs go to those outputs. The completion handler, if any, is called on
// every path, on the calling thread.
void FFMMediaURLReader::enqueueNextFrameForReaderOutput(const std::shared_ptr<FFMMediaReaderOutput>& requested,
                                                        const std::shared_ptr<AVMFrameRateManager>& manager,
                                                        const std::function<void()>& completionHandler) {
  if (statusIsFinished() || !formatContext_) {
    if (!formatContext_ && !statusIsFinished()) finishReading(nullptr);
    if (completionHandler) completionHandler();
    return;
  }
  setStatus(kStatusReading);
  auto self = std::static_pointer_cast<FFMMediaURLReader>(shared_from_this());
  // Runs on the read queue and returns when the request is done: a request
  // always ends (a frame for the output, the end of the file or an error).
  readQueue_->sync([&] {
    // Asked again on the queue: a request that ran before this one may have finished the reader in
    // the meantime.
    if (statusIsFinished()) return;
    const platform::MediaTimeRange range = mediaRangeOfInterest();
    const bool rangeIsUsable = RangeIsUsable(range);
    platform::ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!packet) {
      finishReading(nullptr);
      return;
    }
    // stop means that the requested output got a frame and the reader stays open; ended means that
    // the range is used up and the reader finishes.
    bool stop = false;
    bool ended = false;
    while (!stop && !ended) {
      const int read = av_read_frame(formatContext_.get(), packet.get());
      if (read < 0) {
        reportEndOfPackets(read, range, rangeIsUsable);
        break;
      }
      noteReadPacket(*packet);
      auto output = outputForStreamIndex(packet->stream_index);
      if (!output) {
        av_packet_unref(packet.get());
        continue;
      }
      const FFMDecodeResult result = FFMDecodePacket(output->decoder(), packet.get(), [&](AVFrame* frame) {
        // One packet can complete several frames; those after the end of the range are refused
        // here.
        if (ended) return false;
        // Sound is cut to the range by its samples: a decoder without a
        // fixed frame size (PCM) gives no frame count to stop at, and a
        // frame that straddles either end keeps its part inside.
        const bool sound = output->stream() && output->stream()->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        const SoundPlacement placement =
            rangeIsUsable && sound ? CutSoundFrameToRange(frame, output->stream(), range) : SoundPlacement::Unknown;
        if (placement == SoundPlacement::Before) return false;
        if (placement == SoundPlacement::After) {
          // Another output running past the range does not end the request, since the requested
          // stream may still have frames inside it.
          if (output == requested) ended = true;
          return false;
        }
        if (placement == SoundPlacement::Inside) {
          // The manager is asked after the range test, so frames outside the range do not reach
          // its rate decision. A rate of zero or less drops the frame, and reading goes on.
          if (manager && manager->usageRateForNewlyReadFrame() <= 0) return false;
          bool shouldBeFreed = true;
          output->receiveDecodedFrame(frame, &shouldBeFreed);
          if (output == requested) stop = true;
          return !shouldBeFreed;
        }
        // Reached by pictures, and by sound whose place in the range could not be told.
        if (rangeIsUsable && FrameIsBeforeRange(frame, output->stream(), range)) return false;
        if (rangeIsUsable) {
          // INT64_MAX stands for a count not worked out yet. If the stream offers no rate or frame
          // size it stays that way, and the count does not end the reading.
          if (output->framesNeeded() == INT64_MAX)
            output->setFramesNeeded(FramesCoveredByDuration(output->stream(), output->decoder(), range.duration));
          output->setNumberOfLastReadFrame(output->numberOfLastReadFrame() + 1);
        }
        // The frame was counted just above, so this test already includes it.
        if (output->numberOfLastReadFrame() >= output->framesNeeded()) {
          ended = true;
          return false;
        }
        if (manager && manager->usageRateForNewlyReadFrame() <= 0) return false;
        bool shouldBeFreed = true;
        output->receiveDecodedFrame(frame, &shouldBeFreed);
        if (output == requested) stop = true;
        return !shouldBeFreed;
      });
      if (result.damagedFrames > 0 || result.failed) output->reportReadingError("A damaged picture was refused");
      av_packet_unref(packet.get());
    }
    // The request is met; the decoders keep their state for the next one.
    if (stop) return;
    // Reached at the end of the range or of the file. After the end of the range drained frames
    // are refused; at the end of the file the delayed ones are delivered, unless the manager gives
    // them a rate of 0.
    finishReading([&] { return !ended && (!manager || manager->usageRateForNewlyReadFrame() != 0); });
  });
  (void)self;
  if (completionHandler) completionHandler();
}

platform::URL FFMMediaURLReader::fileURLForMediaType(const std::string& mediaType) {
  if (!formatContext_) return {};
  const int64_t type = ffMediaTypeForAVMediaType(mediaType);
  for (unsigned i = 0; i < formatContext_->nb_streams; ++i)
    if (formatContext_->streams[i]->codecpar->codec_type == type) return mediaFileURL();
  return {};
}

// Looks at the first stream of the type and no further: if that one has no usable times, the base
// class answers.
platform::MediaTimeRange FFMMediaURLReader::timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                                               const platform::Dictionary* options) {
  if (formatContext_) {
    const int64_t type = ffMediaTypeForAVMediaType(mediaType);
    for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
      const AVStream* stream = formatContext_->streams[i];
      if (stream->codecpar->codec_type != type) continue;
      // A stream without a known start or duration has no range (FFmpeg's
      // no-value markers are not times).
      if (stream->start_time == AV_NOPTS_VALUE || stream->duration == AV_NOPTS_VALUE || stream->time_base.den <= 0)
        break;
      // The time base's numerator goes into the value: 300 ticks of 1001/30000 become
      // 300300/30000, or 10.01 s.
      const platform::MediaTimeRange range = platform::MediaTimeRangeMake(
          platform::MediaTimeMake(stream->time_base.num * stream->start_time, stream->time_base.den),
          platform::MediaTimeMake(stream->time_base.num * stream->duration, stream->time_base.den));
      if (RangeIsUsable(range)) return range;
      break;
    }
  }
  return AVMMediaURLReader::timeRangeOfFirstTrackWithMediaType(mediaType, options);
}

// Compares the attached outputs, not every stream of the file, and gives zero when none of them
// has a known duration.
platform::MediaTime FFMMediaURLReader::durationOfLongestTrackOfMediaType(const std::string& mediaType) {
  platform::MediaTime longest = platform::kMediaTimeZero;
  bool found = false;
  const int64_t type = ffMediaTypeForAVMediaType(mediaType);
  for (const auto& output : outputs()) {
    auto ff = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output);
    if (!ff || !ff->stream() || ff->stream()->codecpar->codec_type != type) continue;
    const AVStream* stream = ff->stream();
    platform::MediaTime duration;
    if (stream->duration != AV_NOPTS_VALUE && stream->time_base.den > 0) {
      duration = platform::MediaTimeMake(int64_t(stream->time_base.num) * stream->duration, stream->time_base.den);
    } else if (formatContext_ && formatContext_->duration != AV_NOPTS_VALUE && formatContext_->duration > 0) {
      // A Matroska stream carries no duration of its own: the file's stands
      // (else the task would report no progress at all).
      duration = platform::MediaTimeMake(formatContext_->duration, AV_TIME_BASE);
    } else {
      continue;
    }
    // The first duration is taken without a comparison; found keeps the starting zero from
    // standing in for a real one.
    if (!found || platform::MediaTimeCompare(duration, longest) > 0) longest = duration;
    found = true;
  }
  return longest;
}

// The depth comes from the codec's identifier, so it is 16 for 16-bit PCM and 0 for codecs without
// a fixed sample size. INT64_MAX means that there is no such stream.
uint64_t FFMMediaURLReader::bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) {
  const int64_t type = ffMediaTypeForAVMediaType(mediaType);
  if (formatContext_ && type >= 0)
    for (unsigned i = 0; i < formatContext_->nb_streams; ++i)
      if (formatContext_->streams[i]->codecpar->codec_type == type)
        return uint64_t(av_get_bits_per_sample(formatContext_->streams[i]->codecpar->codec_id));
  return uint64_t(INT64_MAX);
}

void FFMMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) {
  if (!formatContext_ || !block) return;
  bool stop = false;
  for (unsigned i = 0; i < formatContext_->nb_streams && !stop; ++i) {
    const AVStream* stream = formatContext_->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const AVCodecContext* decoder = decoders_[i].get();
    // The opened decoder's format is preferred to the one the stream declares.
    const int format = decoder ? int(decoder->pix_fmt) : stream->codecpar->format;
    // The format is widened as a signed number first, so FFmpeg's -1 for no format arrives as the
    // largest uint64_t.
    block(uint64_t(int64_t(format)), &stop);
  }
}

// Sorts the essences into a video and an audio list, then calls the block once for each type asked
// for, video first. An empty list is passed on as well, and a stop set during the video call
// leaves audio out.
void FFMMediaURLReader::enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                                               const platform::Dictionary*,
                                                               const AVMMediaEssenceListBlock& block) {
  if (!block) return;
  AVMMediaEssenceList video, audio;
  if (formatContext_)
    for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
      const AVStream* stream = formatContext_->streams[i];
      const AVMediaType type = stream->codecpar->codec_type;
      if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
      if (auto essence = FFMMediaEssence::mediaEssenceFromStream(stream))
        (type == AVMEDIA_TYPE_VIDEO ? video : audio).push_back(essence);
    }
  bool stop = false;
  auto wants = [&](const char* type) {
    return std::find(mediaTypes.begin(), mediaTypes.end(), type) != mediaTypes.end();
  };
  if (wants(platform::kAVMediaTypeVideo)) block(platform::kAVMediaTypeVideo, video, &stop);
  if (!stop && wants(platform::kAVMediaTypeAudio)) block(platform::kAVMediaTypeAudio, audio, &stop);
}

// ---------------------------------------------------------------------------
// Pull reader

bool FFMPullMediaURLReader::beginReading() {
  // Opening the file is enough here: packets are read when nextMediaBuffer asks for them, and no
  // governing output is chosen.
  if (isReaderBuilt) return true;
  return buildMediaReaderMechanisms();
}

// Replaces the push reader's cycle, so no loop is queued that would read packets between the
// requests.
void FFMPullMediaURLReader::startReadCycle() { platform::Log(std::string()); }
