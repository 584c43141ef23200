/*
 * Describes platform video: codec, pixel format, colour and compression settings, size and frame
 * rate. An essence is built from a sample buffer's image or from an asset track, then its gaps can
 * be filled, either from another essence or from defaults for its codec. Those two steps look for
 * unset values (an empty codec, an absent dictionary, the unset constants), so the factories and
 * the archive reader leave unknown fields in that state where they can. Accessors lock the
 * essence's mutex for one field at a time.
 */
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/media_settings.h"

namespace {

using platform::FourCharCode;

// These keys are part of the stored format: a changed spelling would leave the matching entry of
// existing archives unread.
constexpr const char* kVideoCodecKey = "foundationVideoMediaEssenceVideoCodec";
constexpr const char* kColorPropertiesKey = "foundationVideoMediaEssenceColorProperties";
constexpr const char* kCompressionSettingsKey = "foundationVideoMediaEssenceCompressionSettings";
constexpr const char* kPixelFormatKey = "foundationVideoMediaEssenceAVPixelFormat";
constexpr const char* kDimensionsKey = "foundationVideoMediaEssenceDimensions";
constexpr const char* kFrameRateKey = "foundationVideoMediaEssenceFrameRate";
constexpr const char* kVideoCodecTypeKey = "foundationVideoMediaEssenceVideoCodecType";

// An absent dictionary is archived as a null value, which DictionaryEntry turns back into an
// absent one.
platform::Value OptionalDictionary(const std::optional<platform::Dictionary>& dictionary) {
  return dictionary ? platform::Value(*dictionary) : platform::Value();
}

// A missing entry or one of another type counts as absent and does not fail the read.
std::optional<platform::Dictionary> DictionaryEntry(const platform::Value& value) {
  if (const platform::Dictionary* dictionary = value.ifDictionary()) return *dictionary;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<AVMFoundationVideoMediaEssence> AVMFoundationVideoMediaEssence::mediaEssence() {
  return std::make_shared<AVMFoundationVideoMediaEssence>();
}

std::shared_ptr<AVMMediaEssence> AVMFoundationVideoMediaEssence::newInstance() const {
  return std::make_shared<AVMFoundationVideoMediaEssence>();
}

// Only a platform buffer that carries an image gives an essence; audio samples, other buffer
// classes and null give null. Codec and colour stay unset, because they are not read from the
// image.
std::shared_ptr<AVMFoundationVideoMediaEssence> AVMFoundationVideoMediaEssence::mediaEssenceFromMediaBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer) {
  auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  const platform::SampleBufferRef sample = platformBuffer ? platformBuffer->sampleBuffer() : nullptr;
  const platform::PixelBufferRef image = sample ? sample->imageBuffer() : nullptr;
  if (!image) return nullptr;
  auto essence = mediaEssence();
  essence->setPixelFormat(image->pixelFormatType());
  essence->setDimensions(platform::SizeMake(double(image->width()), double(image->height())));
  const platform::MediaTime duration = buffer->duration();
  // The frame rate is the inverse of the buffer's duration: 1001/30000 s passes 30000 as the
  // frames and 1001 as the seconds. The timescale goes through uint32 first, so that it is not
  // sign-extended to 64 bits.
  essence->setFrameRate(AVMFramesPerSecondsMake(uint64_t(uint32_t(duration.timescale)), uint64_t(duration.value)));
  return essence;
}

std::shared_ptr<AVMFoundationVideoMediaEssence> AVMFoundationVideoMediaEssence::videoEssenceFromVideoTrack(
    const platform::AssetTrackRef& track) {
  if (!track) return nullptr;
  auto essence = mediaEssence();
  essence->setDimensions(AVMMediaFormat::trackDimensionsForVideoTrack(track));
  essence->setMediaSource(0);
  essence->setBitRate(int64_t(track->estimatedDataRate()));
  // The track's rate is a float; passing it through AVMFrameRate gives a rate of whole frames over
  // whole seconds, from which the frame duration below is taken.
  const AVMFramesPerSeconds fps =
      AVMFrameRate::fpsForVideoFrameRate(AVMFrameRate::videoFrameRateFromFloatingPointRate(track->nominalFrameRate()));
  essence->setFrameRate(fps);
  // One frame's duration.
  const platform::MediaTime timeBase = AVMFramesPerSecondsFrameDuration(fps);
  essence->setTimeBase(timeBase);
  const platform::MediaTimeRange trackRange = track->timeRange();
  // Start and duration are both converted to the timescale of the frame duration, so the range and
  // the time base count in the same units.
  essence->setTimeRange(
      platform::MediaTimeRangeMake(platform::MediaTimeConvertScale(trackRange.start, timeBase.timescale,
                                                                   platform::MediaTimeRoundingMethod::QuickTime),
                                   platform::MediaTimeConvertScale(trackRange.duration, timeBase.timescale,
                                                                   platform::MediaTimeRoundingMethod::QuickTime)));

  const platform::FormatDescriptionRef description = AVMMediaFormat::formatDescriptionForTrack(track);
  // Without a format description the essence is still returned, with size, rates and times, but
  // with codec, pixel format and colour unset.
  if (!description) return essence;
  const uint32_t subtype = description->mediaSubType();
  // The track's exact code is kept here and as the format ID, whichever branch below picks the
  // codec name.
  essence->setVideoCodecType(subtype);
  essence->setFormatId(subtype);
  // One codec name and one pixel format serve every type this helper accepts; the exact variant
  // remains in the codec type.
  if (AVMMediaFormat::videoCodecTypeIsProRes422(subtype)) {
    essence->setPixelFormat(FourCharCode("2vuy"));
    essence->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
    // Only this branch sets colour properties. In the others they stay absent, and the populate
    // step below can derive them from the pixel format.
    essence->setColorProperties(
        AVMMediaFormat::colorPropertiesNeededForConversionOutputOfPixelFormatType(FourCharCode("2vuy")));
  } else if (subtype == FourCharCode("ap4h")) {
    essence->setPixelFormat(FourCharCode("y416"));
    essence->setVideoCodec(platform::kAVVideoCodecAppleProRes4444);
  } else {
    // The fallback for all remaining subtypes.
    essence->setPixelFormat(FourCharCode("420v"));
    essence->setVideoCodec(platform::kAVVideoCodecH264);
  }
  return essence;
}

// Fills codec, codec type, pixel format and colour properties in that order, since each choice
// depends on the ones before it. A preferred pixel format that the codec supports replaces even
// one that was already set; the other fields are kept unless they are unset or a value they depend
// on was just filled.
void AVMFoundationVideoMediaEssence::populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats(
    const std::vector<int64_t>& preferredPixelFormats) {
  // A default essence supplies the initial values that count as unset in the comparisons below.
  const AVMFoundationVideoMediaEssence fresh;
  bool codecFilled = false;
  if (videoCodec().empty()) {
    setVideoCodec(platform::kAVVideoCodecH264);
    codecFilled = true;
  }
  const std::string codec = videoCodec();
  // With a newly chosen codec the old type is replaced even if it was set, as it may belong to
  // another codec.
  if (codecFilled || videoCodecType() == fresh.videoCodecType()) {
    // The first type listed for the codec is taken. If none is listed, the type stays as it was.
    AVMMediaFormat::enumerateVideoCodecTypesForVideoCodec(codec, [&](uint32_t type, bool* stop) {
      setVideoCodecType(type);
      *stop = true;
    });
  }
  bool formatFilled = false;
  // The caller's list is the outer loop, so its order decides: with preferences A, B and a codec
  // that lists B, A, the result is A.
  for (int64_t preferred : preferredPixelFormats) {
    // Unset entries stand for no preference; populateUninitializedAttributes passes just one of
    // these.
    if (preferred == kAVMUnsetEssenceValue) continue;
    AVMMediaFormat::enumeratePixelFormatsForVideoCodec(codec, [&](uint32_t format, bool* stop) {
      // Compared as 64-bit values, so a preference that does not fit in 32 bits matches no format
      // instead of being cut down to one.
      if (int64_t(format) == preferred) {
        setPixelFormat(format);
        formatFilled = true;
        *stop = true;
      }
    });
    // Stop ends only the enumeration; this ends the search through the preferences.
    if (formatFilled) break;
  }
  // No preference matched: the codec's first listed format is used, but only if the format is
  // unset or the codec was just chosen.
  if (!formatFilled && (codecFilled || pixelFormat() == fresh.pixelFormat())) {
    AVMMediaFormat::enumeratePixelFormatsForVideoCodec(codec, [&](uint32_t format, bool* stop) {
      setPixelFormat(format);
      formatFilled = true;
      *stop = true;
    });
  }
  // Colour properties belong to a pixel format, so existing ones are replaced when the format was
  // filled above.
  if (!colorProperties() || formatFilled) {
    // The mask keeps the low 32 bits, which is the width the lookup takes.
    setColorProperties(AVMMediaFormat::colorPropertiesNeededForConversionOutputOfPixelFormatType(
        uint32_t(uint64_t(pixelFormat()) & 0xFFFFFFFFu)));
  }
}

void AVMFoundationVideoMediaEssence::populateUninitializedAttributes() {
  // The single unset entry is skipped by the search, which leaves a format that is already set in
  // place if the codec was set too.
  populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats({kAVMUnsetEssenceValue});
}

void AVMFoundationVideoMediaEssence::updateUninitializedAttributesToMatchEssence(
    const std::shared_ptr<const AVMMediaEssence>& other) {
  // Size and frame rate can come from any kind of video essence, as the cast asks for the
  // interface only. A null pointer or an audio essence fails both casts and changes nothing here.
  if (const auto* video = dynamic_cast<const AVMVideoMediaEssence*>(other.get())) {
    if (!AVMMediaFormat::frameDimensionsAreValid(dimensions())) setDimensions(video->dimensions());
    if (!AVMFramesPerSecondsIsValid(frameRate())) setFrameRate(video->frameRate());
  }
  if (const auto* source = dynamic_cast<const AVMFoundationVideoMediaEssence*>(other.get())) {
    // The codec is filled first because the codec type check below tests against it.
    if (videoCodec().empty()) setVideoCodec(source->videoCodec());
    if (!colorProperties()) setColorProperties(source->colorProperties());
    if (!compressionSettings()) setCompressionSettings(source->compressionSettings());
    // The source's type is taken only if it fits this essence's codec. If this one already had a
    // different codec, the type can stay unset.
    if (videoCodecType() == kAVMUnsetVideoCodecType &&
        AVMMediaFormat::videoCodecTypeIsValid(source->videoCodecType(), videoCodec())) {
      setVideoCodecType(source->videoCodecType());
    }
    if (pixelFormat() == kAVMUnsetEssenceValue) setPixelFormat(source->pixelFormat());
  }
  // Runs for every kind of essence, so the base attributes are handled even if the other one is
  // not video.
  AVMFoundationMediaEssence::updateUninitializedAttributesToMatchEssence(other);
}

void AVMFoundationVideoMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  AVMFoundationMediaEssence::encodeWithCoder(coder);
  const std::string codec = videoCodec();
  // An empty codec is written as a null value; the reader turns it back into an empty string.
  coder.encodeObject(codec.empty() ? platform::Value() : platform::Value(codec), kVideoCodecKey);
  coder.encodeObject(OptionalDictionary(colorProperties()), kColorPropertiesKey);
  coder.encodeObject(OptionalDictionary(compressionSettings()), kCompressionSettingsKey);
  coder.encodeInteger(pixelFormat(), kPixelFormatKey);
  const platform::Size size = dimensions();
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(size)), kDimensionsKey);
  const AVMFramesPerSeconds fps = frameRate();
  // Written as three numbers in the order frames, real seconds, nominal seconds, so a reader must
  // keep that order.
  coder.encodeObject(platform::Array{fps.frames, fps.realSeconds, fps.nominalSeconds}, kFrameRateKey);
  coder.encodeInteger(int64_t(videoCodecType()), kVideoCodecTypeKey);
}

bool AVMFoundationVideoMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!AVMFoundationMediaEssence::initWithCoder(coder)) return false;
  // An archive without the pixel-format or codec-type entry reads 0 for them.
  setPixelFormat(coder.decodeInt64ForKey(kPixelFormatKey));
  const platform::Value codec = coder.decodeObjectForKey(kVideoCodecKey);
  // Anything but a string reads as an empty codec, which the populate step treats as unset.
  setVideoCodec(codec.isString() ? codec.stringValue() : std::string());
  setColorProperties(DictionaryEntry(coder.decodeObjectForKey(kColorPropertiesKey)));
  setCompressionSettings(DictionaryEntry(coder.decodeObjectForKey(kCompressionSettingsKey)));
  // The type is archived as a 64-bit integer and cut back to its 32 bits here, so codes with the
  // top bit set come back unchanged.
  setVideoCodecType(uint32_t(uint64_t(coder.decodeInt64ForKey(kVideoCodecTypeKey))));
  // A size or frame rate that cannot be read leaves the initial value in place.
  if (const auto size = AVMSizeFromArchive(coder, kDimensionsKey)) setDimensions(*size);
  if (const auto rate = AVMFramesPerSecondsFromArchive(coder, kFrameRateKey)) setFrameRate(*rate);
  // Problems the coder met in the entries above are reported only here, after the fields have been
  // set.
  return !coder.failed();
}

void AVMFoundationVideoMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  AVMFoundationMediaEssence::copyAttributesInto(target);
  // The cast is unchecked and relies on the target being of this class, as newInstance creates it.
  auto& video = static_cast<AVMFoundationVideoMediaEssence&>(target);
  // Each getter releases this essence's lock before the setter takes the target's. The two are not
  // held together, so essences copying into each other cannot deadlock here, but a change made
  // meanwhile may be copied in part.
  video.setVideoCodec(videoCodec());
  video.setColorProperties(colorProperties());
  video.setCompressionSettings(compressionSettings());
  video.setVideoCodecType(videoCodecType());
  video.setPixelFormat(pixelFormat());
  video.setDimensions(dimensions());
  video.setFrameRate(frameRate());
}

// The other essence must be of this class too, since the cast does not check it. Every field
// archived above takes part, so a field added to one should be added to the other and to the copy.
bool AVMFoundationVideoMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  const auto& video = static_cast<const AVMFoundationVideoMediaEssence&>(other);
  return AVMFoundationMediaEssence::attributesEqual(other) && videoCodec() == video.videoCodec() &&
         colorProperties() == video.colorProperties() && compressionSettings() == video.compressionSettings() &&
         videoCodecType() == video.videoCodecType() && pixelFormat() == video.pixelFormat() &&
         dimensions() == video.dimensions() && frameRate() == video.frameRate();
}

// Worked out from the current pixel format on each call, so it follows setPixelFormat without a
// field of its own.
int64_t AVMFoundationVideoMediaEssence::pixelBitDepth() const {
  return AVMMediaFormat::bitsPerCVPixelFormatSample(uint32_t(uint64_t(pixelFormat()) & 0xFFFFFFFFu));
}

// Returned as a copy made under the lock; a reference could be read while another thread sets the
// codec.
std::string AVMFoundationVideoMediaEssence::videoCodec() const {
  std::lock_guard lock(mutex_);
  return videoCodec_;
}
void AVMFoundationVideoMediaEssence::setVideoCodec(std::string codec) {
  std::lock_guard lock(mutex_);
  videoCodec_ = std::move(codec);
}
uint32_t AVMFoundationVideoMediaEssence::videoCodecType() const {
  std::lock_guard lock(mutex_);
  return videoCodecType_;
}
void AVMFoundationVideoMediaEssence::setVideoCodecType(uint32_t codecType) {
  std::lock_guard lock(mutex_);
  videoCodecType_ = codecType;
}
// No value means not set, which is distinct from an empty dictionary: only the former is filled by
// the populate and update steps.
std::optional<platform::Dictionary> AVMFoundationVideoMediaEssence::colorProperties() const {
  std::lock_guard lock(mutex_);
  return colorProperties_;
}
void AVMFoundationVideoMediaEssence::setColorProperties(std::optional<platform::Dictionary> properties) {
  std::lock_guard lock(mutex_);
  colorProperties_ = std::move(properties);
}
std::optional<platform::Dictionary> AVMFoundationVideoMediaEssence::compressionSettings() const {
  std::lock_guard lock(mutex_);
  return compressionSettings_;
}
void AVMFoundationVideoMediaEssence::setCompressionSettings(std::optional<platform::Dictionary> settings) {
  std::lock_guard lock(mutex_);
  compressionSettings_ = std::move(settings);
}
platform::Size AVMFoundationVideoMediaEssence::dimensions() const {
  std::lock_guard lock(mutex_);
  return dimensions_;
}
void AVMFoundationVideoMediaEssence::setDimensions(platform::Size dimensions) {
  std::lock_guard lock(mutex_);
  dimensions_ = dimensions;
}
int64_t AVMFoundationVideoMediaEssence::pixelFormat() const {
  std::lock_guard lock(mutex_);
  return pixelFormat_;
}
// Stored as given; callers that need a 32-bit format code mask the value themselves.
void AVMFoundationVideoMediaEssence::setPixelFormat(int64_t pixelFormat) {
  std::lock_guard lock(mutex_);
  pixelFormat_ = pixelFormat;
}
AVMFramesPerSeconds AVMFoundationVideoMediaEssence::frameRate() const {
  std::lock_guard lock(mutex_);
  return frameRate_;
}
// No check is made here. An invalid rate counts as unset when the essence is matched to another.
void AVMFoundationVideoMediaEssence::setFrameRate(AVMFramesPerSeconds frameRate) {
  std::lock_guard lock(mutex_);
  frameRate_ = frameRate;
}
