/*
 * Builds audio essences from a platform format description, an asset track or a sample buffer, and
 * archives, copies and compares them. The factories all go through
 * loadAttributesFromAudioFormatDescription, which stores the stream description and derives
 * channels, depth and settings from it. An archive carries the stream description as 40 bytes, and
 * reading rebuilds a format description from them and loads it the same way. Each accessor takes
 * the essence's mutex for its own field only, so a run of several calls is not one atomic step.
 */
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"

#include <cstring>

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaFormat.h"

namespace {

// The key's spelling is part of the stored format.
constexpr const char* kFormatDescriptionRefKey = "avmoundationAudioMediaEssenceAudioFormatDescriptionRef";
// Also part of the stored format: the writer and the reader below must agree on this exact text.
constexpr const char* kStreamDescriptionKey = "testASBD";

}  // namespace

// The layout is the rate in bytes 0 to 7, then eight 32-bit words at offsets 8, 12 and so on up to
// 36, which makes 8 + 8 * 4 = 40 bytes. Shifting the bytes out one at a time gives the same result
// whatever the host's byte order.
platform::Data AVMAudioStreamDescriptionArchiveBytes(const platform::AudioStreamBasicDescription& asbd) {
  platform::Data bytes;
  uint64_t rateBits = 0;
  // The bit pattern of the double is kept, not its integer value, so fractional rates survive
  // exactly.
  std::memcpy(&rateBits, &asbd.mSampleRate, 8);
  // A rate of 48000.0 has the bits 0x40E7700000000000 and is stored as 00 00 00 00 00 70 E7 40.
  for (size_t i = 0; i < 8; ++i) bytes.push_back(uint8_t(rateBits >> (8 * i)));
  // The order of these words is the format; it must match the field list of the reader below.
  const uint32_t words[] = {asbd.mFormatID,      asbd.mFormatFlags,      asbd.mBytesPerPacket, asbd.mFramesPerPacket,
                            asbd.mBytesPerFrame, asbd.mChannelsPerFrame, asbd.mBitsPerChannel, asbd.mReserved};
  for (uint32_t word : words) {
    for (size_t i = 0; i < 4; ++i) bytes.push_back(uint8_t(word >> (8 * i)));
  }
  return bytes;
}

// On false the caller's struct is left untouched, so it keeps whatever it was initialised with.
bool AVMAudioStreamDescriptionFromArchiveBytes(const platform::Data& bytes,
                                               platform::AudioStreamBasicDescription* asbd) {
  // The exact length is checked first because the lambda below indexes the bytes without a check
  // of its own.
  if (bytes.size() != 40 || !asbd) return false;
  auto word = [&](size_t offset, size_t length) {
    uint64_t value = 0;
    // Each byte is widened before the shift: as a plain int it could not be shifted by the 32 to
    // 56 bits that the rate needs.
    for (size_t i = 0; i < length; ++i) value |= uint64_t(bytes[offset + i]) << (8 * i);
    return value;
  };
  const uint64_t rateBits = word(0, 8);
  std::memcpy(&asbd->mSampleRate, &rateBits, 8);
  // Pointers in the same order as the writer's words, so that entry i lands in the field it came
  // from.
  uint32_t* fields[] = {&asbd->mFormatID,        &asbd->mFormatFlags,   &asbd->mBytesPerPacket,
                        &asbd->mFramesPerPacket, &asbd->mBytesPerFrame, &asbd->mChannelsPerFrame,
                        &asbd->mBitsPerChannel,  &asbd->mReserved};
  // The last word starts at 8 + 4 * 7 = 36 and ends at byte 39, the end of the checked length.
  for (size_t i = 0; i < 8; ++i) *fields[i] = uint32_t(word(8 + 4 * i, 4));
  return true;
}

std::shared_ptr<AVMFoundationAudioMediaEssence> AVMFoundationAudioMediaEssence::mediaEssence() {
  return std::make_shared<AVMFoundationAudioMediaEssence>();
}

std::shared_ptr<AVMMediaEssence> AVMFoundationAudioMediaEssence::newInstance() const {
  return std::make_shared<AVMFoundationAudioMediaEssence>();
}

void AVMFoundationAudioMediaEssence::loadAttributesFromAudioFormatDescription(
    const platform::FormatDescriptionRef& description) {
  if (!description || !description->streamBasicDescription()) return;
  setAudioFormatDescription(description);
  const platform::AudioStreamBasicDescription asbd = *description->streamBasicDescription();
  // The getters for rate and format read this struct, so it must be set for them to report the new
  // description.
  setStreamDescription(asbd);
  const platform::AudioChannelLayout* layout = description->channelLayout();
  // A layout tag carries its channel count in its low 16 bits; layouts given
  // by channel descriptions or a bitmap count 0.
  setChannels(layout ? int64_t(layout->mChannelLayoutTag & 0xFFFF) : int64_t(asbd.mChannelsPerFrame));
  setSampleRate(int64_t(asbd.mSampleRate));
  setSampleFormat(int64_t(asbd.mFormatID));
  setBitDepth(int64_t(asbd.mBitsPerChannel));
  setAvAudioSettings(AVMMediaFormat::audioFormatDictionaryForAudioFormatDescription(description));
}

// The result is never null: a null description gives an essence that still has its initial values.
std::shared_ptr<AVMFoundationAudioMediaEssence>
AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(
    const platform::FormatDescriptionRef& description) {
  auto essence = mediaEssence();
  essence->loadAttributesFromAudioFormatDescription(description);
  return essence;
}

std::shared_ptr<AVMFoundationAudioMediaEssence> AVMFoundationAudioMediaEssence::audioEssenceFromAudioTrack(
    const platform::AssetTrackRef& track) {
  if (!track) return nullptr;
  auto essence = audioMediaEssenceWithAudioFormatDescription(AVMMediaFormat::formatDescriptionForTrack(track));
  // Loading a description does not set the format ID, so it is taken from the stream description
  // unless it already has a value.
  if (essence->formatId() == kAVMUnsetEssenceValue) essence->setFormatId(essence->sampleFormat());
  if (essence->bitRate() == 0) {
    const double rate = track->estimatedDataRate();
    // The bounds are open because the cast truncates: -2147483648.5 still becomes a valid int32. A
    // rate outside them, or a NaN, which fails both comparisons, is stored as 0.
    const bool fits = rate > -2147483649.0 && rate < 2147483648.0;
    essence->setBitRate(fits ? int64_t(int32_t(rate)) : 0);
  }
  // The time base is one sample, such as 1/48000 s at 48 kHz. The track's range is converted to
  // the same timescale below, so start and duration count in samples.
  const int32_t timescale = int32_t(essence->sampleRate());
  const platform::MediaTime oneSample = platform::MediaTimeMake(1, timescale);
  essence->setTimeBase(oneSample);
  const platform::MediaTimeRange range = track->timeRange();
  essence->setTimeRange(platform::MediaTimeRangeMake(
      platform::MediaTimeConvertScale(range.start, timescale, platform::MediaTimeRoundingMethod::QuickTime),
      platform::MediaTimeConvertScale(range.duration, timescale, platform::MediaTimeRoundingMethod::QuickTime)));
  return essence;
}

std::shared_ptr<AVMFoundationAudioMediaEssence> AVMFoundationAudioMediaEssence::mediaEssenceFromMediaBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer) {
  // A buffer of another class, or a null one, gives a null pointer here and so a null essence.
  auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  const platform::SampleBufferRef sample = platformBuffer ? platformBuffer->sampleBuffer() : nullptr;
  if (!sample || !sample->formatDescription()) return nullptr;
  return audioMediaEssenceWithAudioFormatDescription(sample->formatDescription());
}

void AVMFoundationAudioMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  AVMFoundationMediaEssence::encodeWithCoder(coder);
  if (audioFormatDescription()) {
    // The entry once held the writer's in-memory address, meaningless in any
    // other process and skipped by every reader: it is written as zero so no
    // address leaves the process.
    const uint8_t zero[8] = {};
    coder.encodeBytes(zero, sizeof zero, kFormatDescriptionRefKey);
  }
  // Written even when no format description is held; the entry is then the current stream
  // description, all zeros for a fresh essence.
  coder.encodeBytes(AVMAudioStreamDescriptionArchiveBytes(streamDescription()), kStreamDescriptionKey);
}

bool AVMFoundationAudioMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!AVMFoundationMediaEssence::initWithCoder(coder)) return false;
  platform::AudioStreamBasicDescription asbd{};
  // An entry of the wrong length is skipped without failing the read, and the essence keeps its
  // initial stream description.
  if (AVMAudioStreamDescriptionFromArchiveBytes(coder.decodeBytesForKey(kStreamDescriptionKey), &asbd)) {
    // Set before loading, because the load returns early if no usable format description can be
    // made from the bytes. The stream description is then still restored.
    setStreamDescription(asbd);
    // Channels come back as the stream description's channels per frame.
    loadAttributesFromAudioFormatDescription(
        AVMMediaFormat::audioFormatDescriptionFromAudioStreamBasicDescription(asbd));
  }
  return !coder.failed();
}

void AVMFoundationAudioMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  AVMFoundationMediaEssence::copyAttributesInto(target);
  // The cast is unchecked: the target must be of this class or derived from it, as newInstance
  // makes it.
  auto& audio = static_cast<AVMFoundationAudioMediaEssence&>(target);
  // The copy refers to the same description and derives everything from it.
  if (const platform::FormatDescriptionRef description = audioFormatDescription();
      description && description->streamBasicDescription()) {
    // Values set by hand after loading are derived anew: with setChannels(6) on a two-channel
    // description without a layout, the copy has 2 channels.
    audio.loadAttributesFromAudioFormatDescription(description);
    return;
  }
  // Without one there is nothing to derive from: the copy takes the values.
  audio.setStreamDescription(streamDescription());
  audio.setChannels(channels());
  audio.setBitDepth(bitDepth());
  audio.setAvAudioSettings(avAudioSettings());
}

// The format description reference is not compared, nor are the values stored by setSampleFormat
// and setSampleRate. Two essences holding different description objects can therefore be equal.
bool AVMFoundationAudioMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  const auto& audio = static_cast<const AVMFoundationAudioMediaEssence&>(other);
  return AVMFoundationMediaEssence::attributesEqual(other) && streamDescription() == audio.streamDescription() &&
         channels() == audio.channels() && bitDepth() == audio.bitDepth() &&
         avAudioSettings() == audio.avAudioSettings();
}

int64_t AVMFoundationAudioMediaEssence::sampleFormat() const {
  std::lock_guard lock(mutex_);
  return int64_t(streamDescription_.mFormatID);
}
int64_t AVMFoundationAudioMediaEssence::sampleRate() const {
  std::lock_guard lock(mutex_);
  const double rate = streamDescription_.mSampleRate;
  // The limits lie just inside the int64 range of about 9.22e18, which keeps the cast defined. NaN
  // and rates beyond them report 0, and 44100.5 reports 44100.
  return (rate > -9.2e18 && rate < 9.2e18) ? int64_t(rate) : 0;
}
void AVMFoundationAudioMediaEssence::setSampleFormat(int64_t sampleFormat) {
  std::lock_guard lock(mutex_);
  sampleFormat_ = sampleFormat;
}
void AVMFoundationAudioMediaEssence::setSampleRate(int64_t sampleRate) {
  std::lock_guard lock(mutex_);
  sampleRate_ = sampleRate;
}
int64_t AVMFoundationAudioMediaEssence::channels() const {
  std::lock_guard lock(mutex_);
  return channels_;
}
void AVMFoundationAudioMediaEssence::setChannels(int64_t channels) {
  std::lock_guard lock(mutex_);
  channels_ = channels;
}
int64_t AVMFoundationAudioMediaEssence::bitDepth() const {
  std::lock_guard lock(mutex_);
  return bitDepth_;
}
void AVMFoundationAudioMediaEssence::setBitDepth(int64_t bitDepth) {
  std::lock_guard lock(mutex_);
  bitDepth_ = bitDepth;
}
// Returned by value under the lock, so the caller's reference stays usable if another thread sets
// a new description.
platform::FormatDescriptionRef AVMFoundationAudioMediaEssence::audioFormatDescription() const {
  std::lock_guard lock(mutex_);
  return audioFormatDescription_;
}
void AVMFoundationAudioMediaEssence::setAudioFormatDescription(platform::FormatDescriptionRef description) {
  std::lock_guard lock(mutex_);
  audioFormatDescription_ = std::move(description);
}
platform::AudioStreamBasicDescription AVMFoundationAudioMediaEssence::streamDescription() const {
  std::lock_guard lock(mutex_);
  return streamDescription_;
}
void AVMFoundationAudioMediaEssence::setStreamDescription(const platform::AudioStreamBasicDescription& description) {
  std::lock_guard lock(mutex_);
  streamDescription_ = description;
}
platform::Dictionary AVMFoundationAudioMediaEssence::avAudioSettings() const {
  std::lock_guard lock(mutex_);
  return avAudioSettings_;
}
void AVMFoundationAudioMediaEssence::setAvAudioSettings(platform::Dictionary settings) {
  std::lock_guard lock(mutex_);
  avAudioSettings_ = std::move(settings);
}
