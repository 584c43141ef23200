/*
 * Works out a start timecode and a frame rate for a list of media files from six stored choices,
 * and copies and archives those choices. One mutex guards all six fields: copying and coding hold
 * it throughout, while the resolving methods go through the locking getters and hold no lock in
 * between. A setter on another thread can therefore take effect between two of their reads.
 * Normalization runs both resolvers, then fits the frames count to the resulting rate.
 */
#include "app/control/CT5PresetTimecodeInterface.h"

#include <cstring>

#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"

namespace {

// Field names inside the archive, shared by encodeWithCoder and initWithCoder. Renaming one means
// that values in archives already written are no longer found.
constexpr const char* kBCDTimecodeKey = "encodedBCDTimecode";
constexpr const char* kValueSourceKey = "tcValueSource";
constexpr const char* kForceFrameRateKey = "forceFR";
constexpr const char* kForceDropKey = "forceDrop";
constexpr const char* kOutputTypeKey = "frOutputType";
constexpr const char* kCustomFPSKey = "customFPS";

// The record as it lies in memory: three little-endian 64-bit words.
constexpr size_t kCustomFPSBytes = 24;

// Shifting instead of copying memory gives the same bytes on any host. For example, 30000 (0x7530)
// becomes 0x30, 0x75 and six zero bytes. The word order must match the one in FPSOfBytes.
platform::Data BytesOfFPS(const AVMFramesPerSeconds& fps) {
  platform::Data bytes(kCustomFPSBytes);
  const uint64_t words[3] = {fps.frames, fps.realSeconds, fps.nominalSeconds};
  for (size_t w = 0; w < 3; ++w) {
    for (size_t b = 0; b < 8; ++b) bytes[w * 8 + b] = uint8_t(words[w] >> (8 * b));
  }
  return bytes;
}

// Reads 24 bytes without checking the length, so the caller must do that first.
AVMFramesPerSeconds FPSOfBytes(const platform::Data& bytes) {
  uint64_t words[3] = {0, 0, 0};
  for (size_t w = 0; w < 3; ++w) {
    // The cast must come before the shift: a byte promotes to int, which cannot be shifted by up
    // to 56 bits.
    for (size_t b = 0; b < 8; ++b) words[w] |= uint64_t(bytes[w * 8 + b]) << (8 * b);
  }
  return {words[0], words[1], words[2]};
}

// Gives null for a null file, a file without metadata or a missing key, so callers need only one
// test. The pointer leads into the file's metadata and must not be kept beyond it.
const platform::Value* MetadataValue(const std::shared_ptr<HDFMediaFileDetail>& file, const char* key) {
  if (!file) return nullptr;
  const auto metadata = file->metadata();
  return metadata ? metadata->find(key) : nullptr;
}

}  // namespace

std::shared_ptr<CT5PresetTimecodeInterface> CT5PresetTimecodeInterface::timecodeInterface() {
  return std::make_shared<CT5PresetTimecodeInterface>();
}

void CT5PresetTimecodeInterface::registerArchiveClass() {
  static std::once_flag once;
  // The name must stay equal to the first one archiveClassNames returns, since that is how an
  // archive refers to this class.
  std::call_once(once,
                 [] { platform::RegisterArchivableClass<CT5PresetTimecodeInterface>("CT5PresetTimecodeInterface"); });
}

// Copies field by field because a mutex cannot be copied. A new field has to be added here and in
// both coder methods. Only this object's mutex is taken, as no other thread can see the new object
// yet.
std::shared_ptr<CT5PresetTimecodeInterface> CT5PresetTimecodeInterface::copy() const {
  auto other = std::make_shared<CT5PresetTimecodeInterface>();
  std::lock_guard lock(mutex_);
  other->bcdTimecode_ = bcdTimecode_;
  other->tcValueSource_ = tcValueSource_;
  other->forceFrameRate_ = forceFrameRate_;
  other->forceDropFrame_ = forceDropFrame_;
  other->frameRateOutputType_ = frameRateOutputType_;
  other->customFPS_ = customFPS_;
  return other;
}

// Assigns the members directly: the setters would lock the same non-recursive mutex again. The
// coder's failure state is read only at the end, so after a false result the fields may already
// have been overwritten.
bool CT5PresetTimecodeInterface::initWithCoder(platform::KeyedUnarchiver& coder) {
  std::lock_guard lock(mutex_);
  bcdTimecode_ = AVMBCDTimecode(coder.decodeInt64ForKey(kBCDTimecodeKey));
  tcValueSource_ = coder.decodeInt64ForKey(kValueSourceKey);
  forceFrameRate_ = coder.decodeBoolForKey(kForceFrameRateKey);
  forceDropFrame_ = coder.decodeBoolForKey(kForceDropKey);
  frameRateOutputType_ = coder.decodeInt64ForKey(kOutputTypeKey);
  // An archive without this key leaves the custom rate as it was.
  if (coder.containsValueForKey(kCustomFPSKey)) {
    const platform::Value value = coder.decodeObjectOfClassesForKey({"NSData"}, kCustomFPSKey);
    // Data of another length is not the record: the default stays.
    if (value.isData() && value.dataValue().size() == kCustomFPSBytes) customFPS_ = FPSOfBytes(value.dataValue());
  }
  return !coder.failed();
}

void CT5PresetTimecodeInterface::encodeWithCoder(platform::KeyedArchiver& coder) const {
  std::lock_guard lock(mutex_);
  coder.encodeInt64(int64_t(bcdTimecode_), kBCDTimecodeKey);
  coder.encodeInt64(tcValueSource_, kValueSourceKey);
  coder.encodeBool(forceFrameRate_, kForceFrameRateKey);
  coder.encodeBool(forceDropFrame_, kForceDropKey);
  coder.encodeInt64(frameRateOutputType_, kOutputTypeKey);
  coder.encodeObject(platform::Value(BytesOfFPS(customFPS_)), kCustomFPSKey);
}

AVMBCDTimecode CT5PresetTimecodeInterface::bcdTimecodeFromListOfMediaFiles(const CT5MediaFileList& files) const {
  // The getter releases the lock before the switch runs, which matters because some branches lock
  // again through bcdTimecode().
  switch (tcValueSource()) {
    case kCT5TimecodeSourceMetadata:
      // File order outranks the kind of value: text in the first file beats an encoded number in
      // the second. Within one file the encoded number wins.
      for (const auto& file : files) {
        const platform::Value* encoded = MetadataValue(file, kHDFMediaMetadataEncodedStartTimecode);
        if (encoded && encoded->isNumber()) return encoded->unsignedIntegerValue();
        // "Unknown" is how metadata says a value is missing.
        const platform::Value* text = MetadataValue(file, kHDFMediaMetadataTextualStartTimecode);
        if (text && text->isString() && text->stringValue() != kHDFMetadataValueUnknown) {
          return AVMTimeCode::bcdTimecodeFromTextualTimecode(text->stringValue());
        }
      }
      // The stored timecode is not used as a fallback here, unlike in the creation date case.
      return kInvalidBCDTimecode;
    case kCT5TimecodeSourceCreationDate:
      // Only the first file counts. An empty list or a null first entry falls through to the
      // stored timecode.
      if (!files.empty() && files.front()) {
        return AVMTimeCode::bcdTimecodeFromCreationDateOfFile(files.front()->filePath().value_or(""));
      }
      return bcdTimecode();
    case kCT5TimecodeSourceStored:
      return bcdTimecode();
    default:
      return kInvalidBCDTimecode;
  }
}

AVMVideoFrameRate CT5PresetTimecodeInterface::videoFrameRateFromListOfMediaFiles(const CT5MediaFileList& files) const {
  // Both settings are read once, so every file in the loop is judged by the same values.
  const int64_t type = frameRateOutputType();
  const bool forced = forceDropFrame();
  bool drop = forced;
  if (type == 1 || type == 4) {
    AVMVideoFrameRate result = 0;
    for (const auto& file : files) {
      const platform::Value* number = MetadataValue(file, kHDFMediaMetadataFrameRate);
      // Booleans also count as numbers, hence the extra test. A file skipped here does not
      // contribute its drop flag either.
      if (!number || !number->isNumber() || number->isBool()) continue;
      AVMVideoFrameRate rate = number->unsignedIntegerValue();
      const platform::Value* dropValue = MetadataValue(file, kHDFMediaMetadataDropFrame);
      // The flag of one file carries over to the files after it.
      if (dropValue && dropValue->isNumber() && !forced) drop = dropValue->boolValue();
      // Makes the rate's drop bit agree with the flag in both directions. With no flag seen and
      // none forced, a drop bit already in the rate is cleared.
      if (drop && !AVMFrameRate::isDropframe(rate)) AVMFrameRate::turnOnBitIndicator(kAVMFrameRateDropFrame, rate);
      if (!drop && AVMFrameRate::isDropframe(rate)) AVMFrameRate::turnOffBitIndicator(kAVMFrameRateDropFrame, rate);
      if (type == 4) rate = AVMFrameRate::halfStepVideoFrameRateForFrame(rate);
      // Later files overwrite earlier ones, so the last usable rate wins; 0 remains if there was
      // none.
      result = rate;
    }
    return result;
  }
  // The custom rate ignores the files altogether.
  if (type == 8 || type == 32) return AVMFrameRate::videoFrameRateFromFramesPerSeconds(customFPS(), forced);
  return 0;
}

void CT5PresetTimecodeInterface::normalizedFrameRateAndBCDStartTimecodeForListOfFiles(
    const CT5MediaFileList& files,
    const std::function<void(AVMBCDTimecode bcdTimecode, AVMVideoFrameRate frameRate)>& completionHandler) const {
  if (!completionHandler) return;
  const AVMBCDTimecode bcd = bcdTimecodeFromListOfMediaFiles(files);
  const AVMVideoFrameRate rate = videoFrameRateFromListOfMediaFiles(files);
  const AVMFramesPerSeconds fps = AVMFrameRate::fpsForVideoFrameRate(rate);
  // Whole frames per second: {30000, 1000, 1001} gives 30000 / 1000 = 30. A record with no seconds
  // gives 0, and the loop below then halves the frames count down to 0.
  const uint64_t framesPerSecond = fps.realSeconds != 0 ? fps.frames / fps.realSeconds : 0;
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  AVMTimeCode::decodeBCDTimecode(bcd, &hours, &minutes, &seconds, &frames);
  while (frames > framesPerSecond) frames >>= 1;
  // No lock is held at this point, so the handler may call this object's getters and setters.
  completionHandler(AVMTimeCode::bcdTimecodeFromHours(hours, minutes, seconds, frames), rate);
}

// Defines a getter and setter pair that lock separately and pass values by copy. Reading a value,
// changing it and setting it back is therefore not one atomic step.
#define CT5_LOCKED_PROPERTY(Type, getter, setter, member) \
  Type CT5PresetTimecodeInterface::getter() const {       \
    std::lock_guard lock(mutex_);                         \
    return member;                                        \
  }                                                       \
  void CT5PresetTimecodeInterface::setter(Type value) {   \
    std::lock_guard lock(mutex_);                         \
    member = value;                                       \
  }

CT5_LOCKED_PROPERTY(AVMBCDTimecode, bcdTimecode, setBcdTimecode, bcdTimecode_)
CT5_LOCKED_PROPERTY(int64_t, tcValueSource, setTcValueSource, tcValueSource_)
CT5_LOCKED_PROPERTY(bool, forceFrameRate, setForceFrameRate, forceFrameRate_)
CT5_LOCKED_PROPERTY(bool, forceDropFrame, setForceDropFrame, forceDropFrame_)
CT5_LOCKED_PROPERTY(int64_t, frameRateOutputType, setFrameRateOutputType, frameRateOutputType_)
CT5_LOCKED_PROPERTY(AVMFramesPerSeconds, customFPS, setCustomFPS, customFPS_)

#undef CT5_LOCKED_PROPERTY
