/*
 * Holds the settings of a media conversion and moves them to and from keyed archives. A media
 * record refers to a video and an audio record, and the video record in turn to overlay options
 * and an output essence. In these three records initWithCoder reads back the keys that
 * encodeWithCoder wrote, and an entry of the wrong kind generally marks the coder as failed
 * instead of stopping the decoding. The constructors register the archive classes, once per
 * process. The video record also derives values from its settings, such as the output frame rate
 * and the share of frames to keep.
 */
#include "conversion/AVCMediaConversionOptions.h"

#include <cstring>
#include <mutex>

#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"
#include "platform/media/export_session.h"
#include "platform/media/media_settings.h"

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

// Objective-C type encoding of a time range: two times, each a 64-bit value, a 32-bit scale,
// 32-bit flags and a 64-bit epoch. AVCTimeRangeFromValue compares it character by character, so a
// changed string would make ranges already stored unreadable.
constexpr const char* kTimeRangeObjCType = "{CMTimeRange={CMTime=qiIq}{CMTime=qiIq}}";

// The strings are the class names used in archives, so they belong to the stored format and must
// stay as they are even if a C++ type is renamed. Runs only through the once-guard in
// AVCRegisterConversionArchiveClasses.
void RegisterClasses() {
  using platform::RegisterArchivableClass;
  AVMMediaEssence::registerArchivableClasses();
  FFMMediaEssence::registerArchivableClasses();
  RegisterArchivableClass<AVCMediaConversionOptions>("AVCMediaConversionOptions");
  RegisterArchivableClass<AVCVideoConversionOptions>("AVCVideoConversionOptions");
  RegisterArchivableClass<AVCAudioConversionOptions>("AVCAudioConversionOptions");
  RegisterArchivableClass<AVCNativeVideoOutputOptions>("AVCNativeVideoOutputOptions");
  RegisterArchivableClass<AVCNonNativeVideoOutputOptions>("AVCNonNativeVideoOutputOptions");
  RegisterArchivableClass<AVCVideoOverlayOptions>("AVCVideoOverlayOptions");
  RegisterArchivableClass<AVCVideoOverlay>("AVCVideoOverlay");
  // Subclasses also pass their ancestors, nearest first, down to NSObject.
  RegisterArchivableClass<AVCVideoImageOverlay>("AVCVideoImageOverlay", {"AVCVideoOverlay", "NSObject"});
  RegisterArchivableClass<AVCVideoImageFileOverlay>("AVCVideoImageFileOverlay",
                                                    {"AVCVideoImageOverlay", "AVCVideoOverlay", "NSObject"});
  RegisterArchivableClass<AVCVideoTextualImageOverlay>("AVCVideoTextualImageOverlay",
                                                       {"AVCVideoImageOverlay", "AVCVideoOverlay", "NSObject"});
  RegisterArchivableClass<AVCVideoTimecodeImageOverlay>("AVCVideoTimecodeImageOverlay",
                                                        {"AVCVideoImageOverlay", "AVCVideoOverlay", "NSObject"});
  RegisterArchivableClass<AVCTimecodeTrackOverlay>("AVCTimecodeTrackOverlay");
}

// Keyed objects of one expected kind. A missing key or a nil entry reads as
// absent (false); an entry of another kind refuses the archive.
bool DecodeString(KeyedUnarchiver& coder, const char* key, std::string& out) {
  const Value value = coder.decodeObjectForKey(key);
  // out is written only on success, so a caller that ignores a false result keeps the value it had
  // before.
  if (value.isNull()) return false;
  if (!value.isString()) {
    coder.failWithReason(std::string("the value for key \"") + key + "\" is not a string");
    return false;
  }
  out = value.stringValue();
  return true;
}

// Hands back the Value itself, not a C++ number, so that each caller picks the integer or
// floating-point reading its field needs.
bool DecodeNumber(KeyedUnarchiver& coder, const char* key, Value& out) {
  const Value value = coder.decodeObjectForKey(key);
  if (value.isNull()) return false;
  if (!value.isNumber()) {
    coder.failWithReason(std::string("the value for key \"") + key + "\" is not a number");
    return false;
  }
  out = value;
  return true;
}

// A null result means either that nothing was stored or that the entry had the wrong class; only
// the second marks the coder as failed. Callers can therefore store the pointer as it is and check
// the coder once at the end.
template <class T>
std::shared_ptr<T> DecodeRecord(KeyedUnarchiver& coder, const char* className, const char* key) {
  const Value value = coder.decodeObjectOfClassesForKey({className}, key);
  auto record = value.objectAs<T>();
  if (!value.isNull() && !record)
    coder.failWithReason(std::string("the value for key \"") + key + "\" is not a " + className);
  return record;
}

// An essence of the given family; another essence refuses the archive.
template <class Family>
std::shared_ptr<AVMMediaEssence> DecodeEssence(KeyedUnarchiver& coder, const char* key) {
  auto essence = DecodeRecord<AVMMediaEssence>(coder, "AVMMediaEssence", key);
  // The cast only tests the family; the pointer returned stays one to the base class. An absent
  // essence passes through as null without failing the archive.
  if (essence && dynamic_cast<Family*>(essence.get()) == nullptr) {
    coder.failWithReason(std::string("the essence under key \"") + key + "\" is of the wrong media type");
    return nullptr;
  }
  return essence;
}

// Turns a null pointer into a nil entry, which the decoding helpers read as absent.
Value EssenceValue(const std::shared_ptr<AVMMediaEssence>& essence) { return essence ? Value(essence) : Value(); }

std::shared_ptr<AVMMediaEssence> CopyOfEssence(const std::shared_ptr<AVMMediaEssence>& essence) {
  return essence ? essence->copy() : nullptr;
}

// Widens one factor before a multiplication, so that the product of two 64-bit numbers is computed
// in 128 bits and can be checked for overflow afterwards.
unsigned __int128 Wide(uint64_t value) { return value; }

}  // namespace

void AVCRegisterConversionArchiveClasses() {
  // call_once makes concurrent callers wait until the registration is complete, so no constructor
  // here finishes with only part of the classes known.
  static std::once_flag once;
  std::call_once(once, RegisterClasses);
}

// Boxes the archive bytes of the range under the type string that AVCTimeRangeFromValue demands;
// the two functions have to change together.
Value AVCTimeRangeValue(const platform::MediaTimeRange& range) {
  const platform::Data bytes = AVMMediaTimeRangeArchiveBytes(range);
  return Value(platform::BoxedValue::valueWithBytes(bytes.data(), bytes.size(), kTimeRangeObjCType));
}

std::optional<platform::MediaTimeRange> AVCTimeRangeFromValue(const Value& value) {
  const auto box = value.objectAs<platform::BoxedValue>();
  // The value must be a box, must hold raw bytes and must carry the exact type string. The bytes
  // are interpreted only after that, and that step can refuse them too.
  if (!box || box->type() != platform::BoxedValue::Type::Bytes || box->objCType() != kTimeRangeObjCType) {
    return std::nullopt;
  }
  platform::MediaTimeRange range;
  if (!AVMMediaTimeRangeFromArchiveBytes(box->bytes(), &range)) return std::nullopt;
  return range;
}

// --- Output options -----------------------------------------------------------

AVCNativeVideoOutputOptions::AVCNativeVideoOutputOptions() { AVCRegisterConversionArchiveClasses(); }

// Copies start from a freshly constructed record, so a field added to the class but not here would
// silently fall back to its default in every copy.
std::shared_ptr<AVCNativeVideoOutputOptions> AVCNativeVideoOutputOptions::copy() const {
  auto result = std::make_shared<AVCNativeVideoOutputOptions>();
  result->videoCodecCode = videoCodecCode;
  result->pixelFormat = pixelFormat;
  return result;
}

AVCNonNativeVideoOutputOptions::AVCNonNativeVideoOutputOptions() { AVCRegisterConversionArchiveClasses(); }

std::shared_ptr<AVCNonNativeVideoOutputOptions> AVCNonNativeVideoOutputOptions::copy() const {
  auto result = std::make_shared<AVCNonNativeVideoOutputOptions>();
  result->pixelFormat = pixelFormat;
  return result;
}

// --- Video options --------------------------------------------------------------

AVCVideoConversionOptions::AVCVideoConversionOptions()
    : videoCodec_(platform::kAVVideoCodecH264),
      exportPreset_(platform::kAVAssetExportPresetPassthrough),
      tieredConversionOptions_(std::make_shared<platform::Array>()) {
  AVCRegisterConversionArchiveClasses();
  // A new record is set up for H.264, so both pixel formats start as "420v".
  convertedPixelFormat = optimizedPixelFormatForVideoCodec(platform::kAVVideoCodecH264);
  decodedPixelFormat = convertedPixelFormat;
}

AVCVideoConversionOptions::~AVCVideoConversionOptions() = default;

// H.264 gets 8-bit 4:2:0 in video range, JPEG gets 4:2:2 in full range, and any other codec string
// falls through to 8-bit 4:2:2 in "2vuy" order.
uint32_t AVCVideoConversionOptions::optimizedPixelFormatForVideoCodec(const std::string& videoCodec) {
  if (videoCodec == platform::kAVVideoCodecH264) return platform::FourCharCode("420v");
  if (videoCodec == platform::kAVVideoCodecJPEG) return platform::FourCharCode("yuvf");
  return platform::FourCharCode("2vuy");
}

void AVCVideoConversionOptions::setOverlayOptions(const std::shared_ptr<AVCVideoOverlayOptions>& value) {
  // Stores a copy, so later changes to the caller's object do not reach this record. Null clears
  // the overlays.
  overlayOptions_.set(value ? value->copy() : nullptr);
}

// Gives the result its own tiered list, output essence and overlay options, so that editing these
// on one record leaves the other alone. A new field needs a line here as well as in
// encodeWithCoder and initWithCoder.
std::shared_ptr<AVCVideoConversionOptions> AVCVideoConversionOptions::copy() const {
  auto result = std::make_shared<AVCVideoConversionOptions>();
  result->setVideoCodec(videoCodec());
  result->videoCodecCode = videoCodecCode;
  result->setExportPreset(exportPreset());
  result->halfStepConversion = halfStepConversion;
  result->setColorCorrectionFileURL(colorCorrectionFileURL());
  const auto tiered = tieredConversionOptions();
  // Copies the list object, not just the pointer to it; a null list stays null.
  result->setTieredConversionOptions(tiered ? std::make_shared<platform::Array>(*tiered) : nullptr);
  result->convertedPixelFormat = convertedPixelFormat;
  result->decodedPixelFormat = decodedPixelFormat;
  result->pixelFormatBeforeOverlays = pixelFormatBeforeOverlays;
  result->convertedWidth = convertedWidth;
  result->convertedHeight = convertedHeight;
  result->desiredWidth = desiredWidth;
  result->desiredHeight = desiredHeight;
  result->resizeType = resizeType;
  result->cropAnchor = cropAnchor;
  result->scaleFactor = scaleFactor;
  result->decoderScale = decoderScale;
  result->gpuAcceleration = gpuAcceleration;
  result->maintainBitDepth = maintainBitDepth;
  result->nativeInputBitDepth = nativeInputBitDepth;
  result->desiredOutputBitDepth = desiredOutputBitDepth;
  result->useCustomOutputBitRate = useCustomOutputBitRate;
  result->outputBitRate = outputBitRate;
  result->useExplicitVideoProfile = useExplicitVideoProfile;
  result->setVideoProfile(videoProfile());
  result->setColorPrimariesDictionary(colorPrimariesDictionary());
  result->inputFPS = inputFPS;
  result->outputFPS = outputFPS;
  result->setOutputEssence(CopyOfEssence(outputEssence()));
  // No explicit copy is needed, since the setter makes one.
  result->setOverlayOptions(overlayOptions());
  return result;
}

// The key strings are part of the stored format and have to match initWithCoder letter for letter,
// in the spelling used here. Some numbers are stored as objects and others as plain integers,
// floats or booleans, and the reading side must use the same form for each key.
void AVCVideoConversionOptions::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(Value(videoCodec()), "videoCodec");
  coder.encodeInteger(videoCodecCode, "codecCode");
  coder.encodeObject(Value(exportPreset()), "exportPreset");
  coder.encodeBool(halfStepConversion, "halfStep");
  const platform::URL url = colorCorrectionFileURL();
  // A URL that is not valid is written as nil and so leaves the field untouched on reading.
  coder.encodeObject(url.isValid() ? Value(url) : Value(), "colorCorrectionURL");
  const auto tiered = tieredConversionOptions();
  coder.encodeObject(tiered ? Value(*tiered) : Value(), "tieredVideoOptinos");
  coder.encodeObject(Value(static_cast<uint64_t>(convertedPixelFormat)), "pixFmt");
  coder.encodeObject(Value(static_cast<uint64_t>(decodedPixelFormat)), "decodePixFmt");
  coder.encodeObject(Value(convertedHeight), "height");
  coder.encodeObject(Value(convertedWidth), "width");
  // Both scales are narrowed to float, so a double such as 0.1 comes back as about 0.100000001.
  // Comparing a decoded record with its source for exact equality can fail here.
  coder.encodeObject(Value(static_cast<float>(scaleFactor)), "scale");
  coder.encodeFloat(static_cast<float>(decoderScale), "decoderScale");
  coder.encodeObject(Value(desiredWidth), "desWidth");
  coder.encodeObject(Value(desiredHeight), "desHeight");
  coder.encodeInteger(resizeType, "resizeType");
  coder.encodeInteger(cropAnchor, "cropAnchor");
  coder.encodeInteger(static_cast<int64_t>(nativeInputBitDepth), "nativeInputBitDepth");
  coder.encodeInteger(static_cast<int64_t>(desiredOutputBitDepth), "desOutputBitDepth");
  coder.encodeBool(gpuAcceleration, "gpuAcc");
  coder.encodeBool(maintainBitDepth, "maintainBitDepth");
  // Each rate is stored as its three integers rather than as a quotient, so 30000 frames in 1001
  // seconds survive without rounding.
  coder.encodeInteger(static_cast<int64_t>(inputFPS.frames), "inFrames");
  coder.encodeInteger(static_cast<int64_t>(inputFPS.nominalSeconds), "inNominal");
  coder.encodeInteger(static_cast<int64_t>(inputFPS.realSeconds), "inReal");
  coder.encodeInteger(static_cast<int64_t>(outputFPS.frames), "outFrames");
  coder.encodeInteger(static_cast<int64_t>(outputFPS.nominalSeconds), "outNominal");
  coder.encodeInteger(static_cast<int64_t>(outputFPS.realSeconds), "outReal");
  coder.encodeInteger(static_cast<int64_t>(outputBitRate), "outBitRate");
  coder.encodeBool(useCustomOutputBitRate, "useCustomOutBitRate");
  coder.encodeBool(useExplicitVideoProfile, "useExplicitVideoProfile");
  // An absent profile, dictionary or overlay record leaves its key out altogether, whereas other
  // absent objects are written as nil. The reader treats both alike.
  if (const auto profile = videoProfile()) coder.encodeObject(Value(*profile), "videoProfile");
  if (const auto primaries = colorPrimariesDictionary()) coder.encodeObject(Value(*primaries), "videoColorPrimriesDic");
  if (const auto overlays = overlayOptions()) coder.encodeObject(Value(overlays), "overlayOptions");
  coder.encodeObject(EssenceValue(outputEssence()), "outputEssence");
}

// Does not stop at a bad entry: decoding goes on, the coder remembers the failure, and the last
// line reports it. A record for which this returns false may be partly filled and should not be
// used. Entries read through DecodeString or DecodeNumber keep their constructed value when
// missing, while those read straight from the coder take whatever it returns.
bool AVCVideoConversionOptions::initWithCoder(KeyedUnarchiver& coder) {
  std::string text;
  if (DecodeString(coder, "videoCodec", text)) setVideoCodec(text);
  videoCodecCode = static_cast<uint32_t>(coder.decodeIntegerForKey("codecCode"));
  if (DecodeString(coder, "exportPreset", text)) setExportPreset(text);
  halfStepConversion = coder.decodeBoolForKey("halfStep");
  const Value url = coder.decodeObjectForKey("colorCorrectionURL");
  // Nil keeps the present URL, and anything other than a URL or nil refuses the archive. The
  // tiered list and the color primaries below follow the same pattern.
  if (url.isURL()) {
    setColorCorrectionFileURL(url.urlValue());
  } else if (!url.isNull()) {
    coder.failWithReason("the value for key \"colorCorrectionURL\" is not a URL");
  }
  const Value tiered = coder.decodeObjectForKey("tieredVideoOptinos");
  if (tiered.isArray()) {
    setTieredConversionOptions(std::make_shared<platform::Array>(tiered.arrayValue()));
  } else if (!tiered.isNull()) {
    coder.failWithReason("the value for key \"tieredVideoOptinos\" is not a list");
  }
  // Shared by the reads below; each uses it only after a successful DecodeNumber, so a number left
  // from an earlier key is never taken for a later one.
  Value number;
  if (DecodeNumber(coder, "pixFmt", number))
    convertedPixelFormat = static_cast<uint32_t>(number.unsignedIntegerValue());
  if (DecodeNumber(coder, "decodePixFmt", number)) {
    decodedPixelFormat = static_cast<uint32_t>(number.unsignedIntegerValue());
  }
  if (DecodeNumber(coder, "height", number)) convertedHeight = number.unsignedIntegerValue();
  if (DecodeNumber(coder, "width", number)) convertedWidth = number.unsignedIntegerValue();
  if (DecodeNumber(coder, "scale", number)) scaleFactor = static_cast<double>(number.floatValue());
  // Stored as a plain float and not as an object, so there is no nil to test for. Asking for the
  // key first keeps the constructed scale when an archive lacks it.
  if (coder.containsValueForKey("decoderScale"))
    decoderScale = static_cast<double>(coder.decodeFloatForKey("decoderScale"));
  if (DecodeNumber(coder, "desWidth", number)) desiredWidth = number.unsignedIntegerValue();
  if (DecodeNumber(coder, "desHeight", number)) desiredHeight = number.unsignedIntegerValue();
  resizeType = coder.decodeIntegerForKey("resizeType");
  cropAnchor = coder.decodeIntegerForKey("cropAnchor");
  // The cast undoes the one made in encodeWithCoder, so even values above the signed 64-bit range
  // come back unchanged.
  nativeInputBitDepth = static_cast<uint64_t>(coder.decodeIntegerForKey("nativeInputBitDepth"));
  desiredOutputBitDepth = static_cast<uint64_t>(coder.decodeIntegerForKey("desOutputBitDepth"));
  gpuAcceleration = coder.decodeBoolForKey("gpuAcc");
  maintainBitDepth = coder.decodeBoolForKey("maintainBitDepth");
  auto integer = [&](const char* key) { return static_cast<uint64_t>(coder.decodeIntegerForKey(key)); };
  // Real seconds go before nominal seconds in the braces, although encodeWithCoder writes them the
  // other way round. Order in the archive does not matter because values are found by key, but
  // here it decides which member gets which number.
  inputFPS = {integer("inFrames"), integer("inReal"), integer("inNominal")};
  outputFPS = {integer("outFrames"), integer("outReal"), integer("outNominal")};
  outputBitRate = integer("outBitRate");
  useCustomOutputBitRate = coder.decodeBoolForKey("useCustomOutBitRate");
  useExplicitVideoProfile = coder.decodeBoolForKey("useExplicitVideoProfile");
  if (DecodeString(coder, "videoProfile", text)) setVideoProfile(text);
  const Value primaries = coder.decodeObjectForKey("videoColorPrimriesDic");
  if (primaries.isDictionary()) {
    setColorPrimariesDictionary(primaries.dictionaryValue());
  } else if (!primaries.isNull()) {
    coder.failWithReason("the value for key \"videoColorPrimriesDic\" is not a dictionary");
  }
  // Sets the member directly: the decoded record is new and has no other owner, so the copy made
  // by setOverlayOptions would be wasted. A missing entry leaves no overlays.
  overlayOptions_.set(DecodeRecord<AVCVideoOverlayOptions>(coder, "AVCVideoOverlayOptions", "overlayOptions"));
  setOutputEssence(DecodeEssence<AVMVideoMediaEssence>(coder, "outputEssence"));
  return !coder.failed();
}

// Asks only whether an overlay object is present, not whether it has anything to draw;
// hasActualImagesToOverlay makes that stricter test.
bool AVCVideoConversionOptions::overlaysAreNeeded() const {
  const auto overlays = overlayOptions();
  return overlays && (overlays->watermakOverlay() || overlays->textualOverlay() || overlays->timecodeOverlay());
}

bool AVCVideoConversionOptions::hasActualImagesToOverlay() const {
  if (!overlaysAreNeeded()) return false;
  const auto overlays = overlayOptions();
  const auto watermark = overlays->watermakOverlay();
  const auto text = overlays->textualOverlay();
  // Watermark and text count only once they have an image, while a timecode overlay counts by its
  // presence. With just a text overlay that has no image yet, overlaysAreNeeded is true and this
  // is false.
  return (watermark && watermark->overlayImage()) || (text && text->overlayImage()) || overlays->timecodeOverlay();
}

// Gives output rate to input rate in lowest terms, so 60 frames per second in and 30 out give 1:2,
// one frame kept of every two. Invalid rates, equal rates and numbers that do not fit all give one
// to one, meaning that no frames are dropped or added.
AVMRatio AVCVideoConversionOptions::frameRetentionRatio() const {
  if (!AVMFramesPerSecondsIsValid(inputFPS) || !AVMFramesPerSecondsIsValid(outputFPS)) return kOneToOneRatio;
  AVMFramesPerSeconds in = inputFPS;
  AVMFramesPerSeconds out = outputFPS;
  // Brings both rates to a common number of seconds so that their frame counts can be compared
  // directly. For 25 frames in 1 second against 50 in 2, the common value is 2, the first becomes
  // 50 in 2, and the rates turn out equal.
  if (in.realSeconds != out.realSeconds) {
    const uint64_t common = AVMLeastCommonMultiple(in.realSeconds, out.realSeconds);
    if (common == 0) return kOneToOneRatio;  // does not fit 64 bits
    for (AVMFramesPerSeconds* fps : {&in, &out}) {
      if (fps->realSeconds == common) continue;
      // The division leaves no remainder, as common is a multiple of realSeconds. Only the
      // multiplication can outgrow 64 bits, hence the wide type and the check after it.
      const unsigned __int128 frames = Wide(fps->frames) * (common / fps->realSeconds);
      if (frames > UINT64_MAX) return kOneToOneRatio;
      *fps = {static_cast<uint64_t>(frames), common, common};
    }
  }
  if (in.frames == out.frames) return kOneToOneRatio;
  // Whole frames per second; the integer division drops any fraction.
  const uint64_t c = in.frames / in.realSeconds;
  const uint64_t d = out.frames / out.realSeconds;
  // Rates below one frame per second give no integral rate to divide by.
  if (c == 0 || d == 0) return kOneToOneRatio;
  // Both rates are at least 1 here, so the divisor is too and the divisions below are defined. For
  // 50 in and 20 out it is 10, which gives 2:5.
  const uint64_t g = AVMGreatestCommonDivisor(c, d);
  return {d / g, c / g};
}

AVMFramesPerSeconds AVCVideoConversionOptions::outputFramesPerSecondsForSourceRate(
    AVMFramesPerSeconds sourceRate) const {
  // A valid explicit output rate wins over everything, including halfStepConversion. Without one,
  // the source rate is used, halved in steps if that option is set and unchanged otherwise.
  if (AVMFramesPerSecondsIsValid(outputFPS)) return outputFPS;
  return halfStepConversion ? AVMFrameRate::halfStepFramesPerSeconds(sourceRate) : sourceRate;
}

// Applies the same rule with the record's own inputFPS as the source rate, so the result can be
// invalid if neither rate has been set.
AVMFramesPerSeconds AVCVideoConversionOptions::normalizedOutputFramesPerSeconds() const {
  return outputFramesPerSecondsForSourceRate(inputFPS);
}

platform::Dictionary AVCVideoConversionOptions::wrappedVideoConversionOptions() const {
  platform::Dictionary options;
  options.set(kAVMUseGPUAccelerationKey, Value(gpuAcceleration));
  // The inverse of maintainBitDepth: asking to keep the bit depth switches the playback
  // configuration off.
  options.set(kAVMConfigureForVideoPlaybackKey, Value(!maintainBitDepth));
  // Zero means that the four-character code has no counterpart; the key is then left out, so the
  // dictionary never carries a format of 0.
  const uint64_t format = AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(decodedPixelFormat);
  if (format != 0) options.set(kAVMDesiredOutputAVMPixelFormatKey, Value(format));
  return options;
}

// Taken from outputFPS alone. A caller that wants the rate derived from the input or from
// halfStepConversion has to start from normalizedOutputFramesPerSeconds instead.
platform::MediaTime AVCVideoConversionOptions::convertedFrameDuration() const {
  return AVMFramesPerSecondsFrameDuration(outputFPS);
}

// --- Audio options ----------------------------------------------------------------

AVCAudioConversionOptions::AVCAudioConversionOptions() { AVCRegisterConversionArchiveClasses(); }

// The output essence is duplicated, so changing it in one record does not affect the other. As
// with the video options, a new field must be added here and in both coder methods.
std::shared_ptr<AVCAudioConversionOptions> AVCAudioConversionOptions::copy() const {
  auto result = std::make_shared<AVCAudioConversionOptions>();
  result->preserveNativeAudioSettings = preserveNativeAudioSettings;
  result->convertedFormatId = convertedFormatId;
  result->convertedBitRate = convertedBitRate;
  result->convertedSampleRate = convertedSampleRate;
  result->convertedNumberOfChannels = convertedNumberOfChannels;
  result->setAudioTrackOmissionRegistry(audioTrackOmissionRegistry());
  result->setCommandLineArgs(commandLineArgs());
  result->setOutputEssence(CopyOfEssence(outputEssence()));
  return result;
}

void AVCAudioConversionOptions::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeBool(preserveNativeAudioSettings, "preserveNativeAudio");
  // The 32-bit format code is widened to a signed 64-bit number, so it is never negative in the
  // archive.
  coder.encodeObject(Value(static_cast<int64_t>(convertedFormatId)), "formatId");
  coder.encodeObject(Value(convertedBitRate), "bitRate");
  coder.encodeObject(Value(convertedSampleRate), "sampleRate");
  coder.encodeObject(Value(convertedNumberOfChannels), "numChannels");
  const auto arguments = commandLineArgs();
  // Missing arguments are stored as nil, which the reader takes as absent.
  coder.encodeObject(arguments ? Value(*arguments) : Value(), "commandLineArgs");
  coder.encodeObject(Value(audioTrackOmissionRegistry()), "audioToOmit");
  coder.encodeObject(EssenceValue(outputEssence()), "outputAudioEssence");
}

// Follows the same rule as the video options: read everything, let the coder collect failures and
// report them at the end. Numbers that are missing keep their constructed values.
bool AVCAudioConversionOptions::initWithCoder(KeyedUnarchiver& coder) {
  preserveNativeAudioSettings = coder.decodeBoolForKey("preserveNativeAudio");
  Value number;
  if (DecodeNumber(coder, "formatId", number)) {
    // Going through the unsigned type keeps the low 32 bits, so a code stored as a negative number
    // is restored as well: -1 becomes 0xFFFFFFFF.
    convertedFormatId = static_cast<uint32_t>(static_cast<uint64_t>(number.integerValue()));
  }
  if (DecodeNumber(coder, "bitRate", number)) convertedBitRate = number.unsignedIntegerValue();
  if (DecodeNumber(coder, "sampleRate", number)) convertedSampleRate = number.unsignedIntegerValue();
  if (DecodeNumber(coder, "numChannels", number)) convertedNumberOfChannels = number.unsignedIntegerValue();
  std::string arguments;
  if (DecodeString(coder, "commandLineArgs", arguments)) setCommandLineArgs(arguments);
  // Stored archives may hold another kind here; it is ignored and the empty
  // registry kept, as readers of older presets expect.
  const Value omitted = coder.decodeObjectForKey("audioToOmit");
  if (omitted.isDictionary()) setAudioTrackOmissionRegistry(omitted.dictionaryValue());
  // Requires an audio essence; a video essence under this key fails the archive and leaves the
  // field null.
  setOutputEssence(DecodeEssence<AVMAudioMediaEssence>(coder, "outputAudioEssence"));
  return !coder.failed();
}

// --- Media options ------------------------------------------------------------------

AVCMediaConversionOptions::AVCMediaConversionOptions()
    : convertedFileType_(std::string(platform::kAVFileTypeQuickTimeMovie)),
      otherOptions_(std::make_shared<platform::Dictionary>()) {
  // New records begin as QuickTime movies with an empty dictionary of other options. initWithCoder
  // replaces both, even when the archive has no entry for them.
  AVCRegisterConversionArchiveClasses();
}

std::shared_ptr<AVCMediaConversionOptions> AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(
    const std::string& fileType, const std::shared_ptr<AVCVideoConversionOptions>& videoOptions,
    const std::shared_ptr<AVCAudioConversionOptions>& audioOptions,
    const std::shared_ptr<AVCVideoOverlayOptions>& /*overlayOptions*/) {
  // Settings without a parameter here, such as streaming and the two omit flags, keep their
  // constructed values.
  auto result = std::make_shared<AVCMediaConversionOptions>();
  result->setConvertedFileType(fileType);
  result->setVideoConversionOptions(videoOptions);
  result->setAudioConversionOptions(audioOptions);
  return result;
}

// Gives the copy its own dictionary of other options, so that adding a key to one record does not
// change the other.
std::shared_ptr<AVCMediaConversionOptions> AVCMediaConversionOptions::copy() const {
  auto result = std::make_shared<AVCMediaConversionOptions>();
  result->setConvertedFileType(convertedFileType());
  result->setVideoConversionOptions(videoConversionOptions());
  result->setAudioConversionOptions(audioConversionOptions());
  result->prepareForInternetStreaming = prepareForInternetStreaming;
  const auto other = otherConversionOptions();
  // A null dictionary becomes an empty one, so the copy of a decoded record without other options
  // differs from its source in this one respect.
  result->setOtherConversionOptions(other ? std::make_shared<platform::Dictionary>(*other)
                                          : std::make_shared<platform::Dictionary>());
  result->omitVideo = omitVideo;
  result->omitAudio = omitAudio;
  return result;
}

// The nested video and audio records are archived as objects under their own keys; one that is
// absent is written as nil and decodes to null.
void AVCMediaConversionOptions::encodeWithCoder(KeyedArchiver& coder) const {
  const auto fileType = convertedFileType();
  coder.encodeObject(fileType ? Value(*fileType) : Value(), "fileType");
  const auto video = videoConversionOptions();
  coder.encodeObject(video ? Value(video) : Value(), "videoOptions");
  const auto audio = audioConversionOptions();
  coder.encodeObject(audio ? Value(audio) : Value(), "audioOptions");
  coder.encodeBool(prepareForInternetStreaming, "streaming");
  const auto other = otherConversionOptions();
  coder.encodeObject(other ? Value(*other) : Value(), "otherOptions");
  coder.encodeBool(omitVideo, "omitVideo");
  coder.encodeBool(omitAudio, "omitAudio");
}

bool AVCMediaConversionOptions::initWithCoder(KeyedUnarchiver& coder) {
  // A bare record: nothing of construction survives decoding.
  std::string fileType;
  // A missing file type clears the QuickTime default set by the constructor, so callers must
  // expect an empty optional after decoding.
  setConvertedFileType(DecodeString(coder, "fileType", fileType) ? std::optional<std::string>(fileType) : std::nullopt);
  // An absent record and one of the wrong class both leave this null; only the latter also makes
  // the decoding fail.
  videoOptions_.set(DecodeRecord<AVCVideoConversionOptions>(coder, "AVCVideoConversionOptions", "videoOptions"));
  audioOptions_.set(DecodeRecord<AVCAudioConversionOptions>(coder, "AVCAudioConversionOptions", "audioOptions"));
  prepareForInternetStreaming = coder.decodeBoolForKey("streaming");
  const Value other = coder.decodeObjectForKey("otherOptions");
  if (other.isDictionary()) {
    setOtherConversionOptions(std::make_shared<platform::Dictionary>(other.dictionaryValue()));
  } else {
    // Null, not an empty dictionary, which is why the readers of these options check the pointer
    // first.
    setOtherConversionOptions(nullptr);
    if (!other.isNull()) coder.failWithReason("the value for key \"otherOptions\" is not a dictionary");
  }
  omitVideo = coder.decodeBoolForKey("omitVideo");
  omitAudio = coder.decodeBoolForKey("omitAudio");
  return !coder.failed();
}

// Gives the invalid range when there is no dictionary, when the key is missing and when the stored
// value is not a readable range, so one validity test covers all three.
platform::MediaTimeRange AVCMediaConversionOptions::conversionTimeRange() const {
  // The local pointer keeps the dictionary alive while value points into it.
  const auto other = otherConversionOptions();
  if (!other) return platform::kMediaTimeRangeInvalid;
  const Value* value = other->find(kAVMPlaybackTimeRangeKey);
  if (value == nullptr) return platform::kMediaTimeRangeInvalid;
  return AVCTimeRangeFromValue(*value).value_or(platform::kMediaTimeRangeInvalid);
}
