/*
 * Mixes several audio tracks into one stream of PCM blocks. The composition only records which
 * part of a track goes where. The reader's startReading fixes the output format and opens a
 * decoder per entry, all delivering float samples at the mix's rate and channel count, so that
 * mixing is plain addition. Each copyNextSampleBuffer then tops up the sources' queues through
 * fill, sums up to 1024 frames and converts them to the wanted word. It has to follow a successful
 * startReading, and returns null at the end or on failure, which status tells apart.
 */
#include "platform/media/audio_mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "platform/media/ffmpeg_support.h"

namespace platform {

std::shared_ptr<AudioMixComposition> AudioMixComposition::create() { return std::make_shared<AudioMixComposition>(); }

bool AudioMixComposition::insertAudioTracksOfAsset(const AssetRef& asset, const MediaTimeRange& timeRange,
                                                   const MediaTime& atTime) {
  if (!asset || !MediaTimeRangeIsValid(timeRange) || !MediaTimeIsNumeric(atTime)) return false;
  auto audio = asset->tracksWithMediaType(kAVMediaTypeAudio);
  // The tracks of one asset share the range and the start time, so they sound together.
  for (const auto& track : audio) tracks_.push_back({track, timeRange, atTime});
  // When this is false nothing was added, and the composition is as before.
  return !audio.empty();
}

bool AudioMixComposition::insertAudioTrack(const AssetTrackRef& track, const MediaTimeRange& timeRange,
                                           const MediaTime& atTime) {
  if (!track || !track->hasMediaType(kAVMediaTypeAudio) || !MediaTimeRangeIsValid(timeRange) ||
      !MediaTimeIsNumeric(atTime))
    return false;
  tracks_.push_back({track, timeRange, atTime});
  return true;
}

MediaTime AudioMixComposition::duration() const {
  MediaTime latest = kMediaTimeZero;
  for (const auto& inserted : tracks_) {
    MediaTime length = inserted.range.duration;
    // What the track really holds from the start of the range on. Asking for 10 s from second 2 of
    // a track that ends at 5 leaves 3 s; placed at 1 s, it ends at 4 s.
    const MediaTime available =
        MediaTimeSubtract(MediaTimeRangeGetEnd(inserted.track->timeRange()), inserted.range.start);
    // If the track's end is not a number, the requested length stands. Without tracks the result
    // is zero.
    if (MediaTimeIsNumeric(available)) length = MediaTimeMinimum(length, available);
    latest = MediaTimeMaximum(latest, MediaTimeAdd(inserted.at, length));
  }
  return latest;
}

// The decoding state of one inserted track. Samples are appended at the back and taken from the
// front, and what one block does not use waits here for the next.
struct AudioMixReader::Source {
  AssetReaderRef reader;
  AssetReaderTrackOutputRef output;
  std::deque<float> samples;   // interleaved at the mix's channel count
  int64_t leadingSilence = 0;  // frames
  bool ended = false;
};

// Defined here because Source is incomplete in the header, and destroying the vector of unique_ptr
// needs the full type.
AudioMixReader::~AudioMixReader() = default;

std::shared_ptr<AudioMixReader> AudioMixReader::readerWithComposition(std::shared_ptr<AudioMixComposition> composition,
                                                                      std::optional<Dictionary> outputSettings) {
  if (!composition) return nullptr;
  // The constructor is private, so make_shared cannot reach it. The settings are kept unread until
  // startReading.
  std::shared_ptr<AudioMixReader> reader(new AudioMixReader);
  reader->composition_ = std::move(composition);
  reader->settings_ = std::move(outputSettings);
  return reader;
}

bool AudioMixReader::startReading() {
  // A reader starts once; after success, failure or completion a further call is refused without
  // changing its status.
  if (status_ != AssetReaderStatus::Unknown) return false;
  auto fail = [&](const std::string& reason) {
    status_ = AssetReaderStatus::Failed;
    Dictionary info;
    info.set("NSLocalizedDescription", reason);
    error_ = Error::errorWithDomain(kAVFoundationErrorDomain, kAVErrorOperationNotAllowed, std::move(info));
    return false;
  };
  if (composition_->tracks_.empty()) return fail("the composition has no audio track");
  for (const auto& inserted : composition_->tracks_) {
    const auto& descriptions = inserted.track->formatDescriptions();
    const AudioStreamBasicDescription* asbd =
        descriptions.empty() ? nullptr : descriptions[0]->streamBasicDescription();
    if (!asbd) return fail("a track without an audio description");
    // Each maximum is taken on its own: a 48 kHz mono and a 44.1 kHz stereo track give a 48 kHz
    // stereo mix.
    sampleRate_ = std::max(sampleRate_, static_cast<int>(asbd->mSampleRate));
    channels_ = std::max(channels_, static_cast<int>(asbd->mChannelsPerFrame));
  }
  if (settings_) {
    sampleRate_ = static_cast<int>(settings_->doubleForKey(kAVSampleRateKey, sampleRate_));
    channels_ = static_cast<int>(settings_->integerForKey(kAVNumberOfChannelsKey, channels_));
    // The default depends on what else was asked for: a bit depth without the float key means
    // integer words, neither key means float.
    float_ = settings_->boolForKey(kAVLinearPCMIsFloatKey, !settings_->find(kAVLinearPCMBitDepthKey));
    bits_ = static_cast<int>(settings_->integerForKey(kAVLinearPCMBitDepthKey, 32));
    if (!float_ && bits_ != 16 && bits_ != 24 && bits_ != 32) return fail("unsupported bit depth");
    // Float output has one width, whatever depth was asked for.
    if (float_) bits_ = 32;
  }
  if (sampleRate_ <= 0 || channels_ <= 0 || channels_ > 64) return fail("unusable mix format");
  for (const auto& inserted : composition_->tracks_) {
    auto source = std::make_unique<Source>();
    // Each entry has a reader of its own, even for two tracks of one asset, so the sources can be
    // drained at different speeds.
    source->reader = AssetReader::assetReaderWithAsset(inserted.track->asset());
    if (!source->reader) return fail("cannot read a track of the composition");
    source->output = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        inserted.track, Dictionary{{kAVFormatIDKey, Value(kAudioFormatLinearPCM)},
                                   {kAVLinearPCMIsFloatKey, Value(true)},
                                   {kAVLinearPCMBitDepthKey, Value(32)},
                                   {kAVSampleRateKey, Value(static_cast<double>(sampleRate_))},
                                   {kAVNumberOfChannelsKey, Value(channels_)}});
    source->reader->addOutput(source->output);
    // The range and the output have to be in place before the reader starts.
    source->reader->setTimeRange(inserted.range);
    if (!source->reader->startReading()) return fail("cannot read a track of the composition");
    // The start time in frames of the mix: 0.25 s at 48000 gives 12000 frames of silence before
    // the first sample.
    source->leadingSilence = static_cast<int64_t>(std::llround(MediaTimeGetSeconds(inserted.at) * sampleRate_));
    sources_.push_back(std::move(source));
  }
  AudioStreamBasicDescription asbd;
  asbd.mSampleRate = sampleRate_;
  asbd.mFormatID = kAudioFormatLinearPCM;
  asbd.mFormatFlags = (float_ ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked;
  asbd.mBitsPerChannel = static_cast<uint32_t>(bits_);
  asbd.mChannelsPerFrame = static_cast<uint32_t>(channels_);
  // For packed 24-bit stereo this is 2 * 24 / 8 = 6 bytes.
  asbd.mBytesPerFrame = asbd.mBytesPerPacket = static_cast<uint32_t>(channels_ * bits_ / 8);
  asbd.mFramesPerPacket = 1;
  const AudioChannelLayout layout = AudioChannelLayoutWithTag(media_detail::ChannelLayoutTagForChannelCount(channels_));
  description_ = FormatDescription::createAudio(asbd, &layout);
  // Set last, so copyNextSampleBuffer returns null until everything above has succeeded.
  status_ = AssetReaderStatus::Reading;
  return true;
}

bool AudioMixReader::fill(Source& source, size_t frames) {
  // Queues at least this many values, or fewer when the track ends first. False only when the
  // source's reader failed, whose error then becomes this reader's.
  const size_t wanted = frames * static_cast<size_t>(channels_);
  // Silence is produced only as far as this block needs it, so a late start does not fill memory
  // with zeros.
  while (source.leadingSilence > 0 && source.samples.size() < wanted) {
    source.samples.insert(source.samples.end(), static_cast<size_t>(channels_), 0.0f);
    --source.leadingSilence;
  }
  while (!source.ended && source.samples.size() < wanted) {
    auto sample = source.output->copyNextSampleBuffer();
    // Null means the end or a failure; only the source reader's status tells which.
    if (!sample) {
      source.ended = true;
      if (source.reader->status() == AssetReaderStatus::Failed) {
        status_ = AssetReaderStatus::Failed;
        error_ = source.reader->error();
        return false;
      }
      break;
    }
    const Data& bytes = sample->dataBuffer();
    const size_t count = bytes.size() / sizeof(float);
    const auto* words = reinterpret_cast<const float*>(bytes.data());
    // A decoded buffer is queued whole, so the queue may exceed what was wanted.
    source.samples.insert(source.samples.end(), words, words + count);
  }
  return true;
}

SampleBufferRef AudioMixReader::copyNextSampleBuffer() {
  if (status_ != AssetReaderStatus::Reading) return nullptr;
  constexpr size_t kFrames = 1024;
  size_t available = 0;
  for (auto& source : sources_) {
    if (!fill(*source, kFrames)) return nullptr;
    // The longest source decides the block's length, up to 1024 frames. A mix of 48000 frames
    // comes as 46 full blocks and a last one of 896.
    available = std::max(available, std::min(source->samples.size() / static_cast<size_t>(channels_), kFrames));
  }
  if (available == 0) {
    status_ = AssetReaderStatus::Completed;
    return nullptr;
  }
  const size_t values = available * static_cast<size_t>(channels_);
  std::vector<float> mix(values, 0.0f);
  for (auto& source : sources_) {
    // A source that has run short adds only what it has; the rest of the block keeps the other
    // sources' sum.
    const size_t take = std::min(values, source->samples.size());
    for (size_t i = 0; i < take; ++i) mix[i] += source->samples[i];
    source->samples.erase(source->samples.begin(), source->samples.begin() + static_cast<std::ptrdiff_t>(take));
  }
  const size_t word = static_cast<size_t>(bits_ / 8);
  Data bytes(values * word);
  for (size_t i = 0; i < values; ++i) {
    uint8_t* target = bytes.data() + i * word;
    // Float sums are passed on unclamped, so loud tracks together may go beyond 1.0.
    if (float_) {
      std::memcpy(target, &mix[i], sizeof(float));
      continue;
    }
    const double clamped = std::clamp(static_cast<double>(mix[i]), -1.0, 1.0);
    const double scale = std::ldexp(1.0, bits_ - 1);
    // At 16 bits the scale is 32768: 0.375 becomes 12288, and 1.0 would become 32768, which does
    // not fit and is held at 32767.
    const auto value = static_cast<int64_t>(
        std::clamp(std::lround(clamped * scale), -static_cast<long>(scale), static_cast<long>(scale) - 1));
    // Written low byte first: 12288 is 0x3000 and becomes 00 30. The same loop serves 2, 3 and 4
    // byte words.
    for (size_t b = 0; b < word; ++b)
      target[b] = static_cast<uint8_t>((static_cast<uint64_t>(value) >> (8 * b)) & 0xFF);
  }
  // The time comes from the count of frames already delivered, not from adding up durations, so no
  // rounding builds up.
  SampleTimingInfo timing{MediaTimeMake(1, sampleRate_), MediaTimeMake(position_, sampleRate_), kMediaTimeInvalid};
  position_ += static_cast<int64_t>(available);
  return SampleBuffer::createWithData(description_, std::move(bytes), static_cast<int64_t>(available), {timing},
                                      {word * static_cast<size_t>(channels_)});
}

}  // namespace platform
