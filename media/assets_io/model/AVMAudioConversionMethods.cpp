// The sample-word part of the audio conversions: canonical descriptions and
// the table of conversion methods.
#include <cstring>

#include "media/assets_io/model/AVMAudioConversions.h"
#include "platform/foundation/boxed_value.h"

namespace {

// Objective-C type string stored with every boxed word: a struct of four unsigned 64-bit values.
// It has to change together with the layout of AVMAudioWordBasicDescription, since boxing pairs it
// with sizeof word.
constexpr const char* kWordObjCType = "{AVMAudioWordBasicDescription=QQQQ}";

constexpr AVMAudioWordBasicDescription kFloat32Word{kAVMAudioWordFloatingPoint, 0, 4, 0};
constexpr AVMAudioWordBasicDescription kInt16Word{kAVMAudioWordSignedInteger, 0, 2, 0};
// The same 4 bytes as the float word, but the last value tells them apart: 32 bits less 8 leaves
// the 24 that carry the sample.
constexpr AVMAudioWordBasicDescription kInt24In32Word{kAVMAudioWordSignedInteger, 0, 4, 8};

struct MethodEntry {
  AVMAudioConversionMethod method;
  AVMAudioWordBasicDescription input;
  AVMAudioWordBasicDescription output;
  bool accelerated;
};

// Everything below searches this table, so a new conversion needs just a row here. A function
// without a row can be boxed, but unboxing it gives nullptr. Both rows are marked as not
// accelerated, so the accelerated list of a lookup is empty for now.
const MethodEntry kMethodTable[] = {
    {AVM_Audio_32BitFloat_To_16BitSignedInteger, kFloat32Word, kInt16Word, false},
    {AVM_Audio_32Bit_Signed_Integer_To_Signed_24Bit_Clamped_32Bit_FloatingPoint, kInt24In32Word, kFloat32Word, false},
};

platform::Dictionary EntryDictionary(const MethodEntry& entry) {
  return platform::Dictionary{
      {kAVMAudioConversionInputKey, AVMBoxedAudioWordDescription(entry.input)},
      {kAVMAudioConversionOutputKey, AVMBoxedAudioWordDescription(entry.output)},
      {kAVMAudioConversionMethodKey, AVMBoxedAudioConversionMethod(entry.method)},
      {kAVMAudioConversionAcceleratedKey, entry.accelerated},
  };
}

}  // namespace

platform::Value AVMBoxedAudioWordDescription(const AVMAudioWordBasicDescription& word) {
  return platform::Value(platform::BoxedValue::valueWithBytes(&word, sizeof word, kWordObjCType));
}

// Gives none for a value that is not a box or whose bytes cannot be read as a word; the local word
// is returned only after getValue has filled it.
std::optional<AVMAudioWordBasicDescription> AVMUnboxedAudioWordDescription(const platform::Value& value) {
  auto box = value.objectAs<platform::BoxedValue>();
  AVMAudioWordBasicDescription word;
  if (!box || !box->getValue(&word, sizeof word)) return std::nullopt;
  return word;
}

platform::Value AVMBoxedAudioConversionMethod(AVMAudioConversionMethod method) {
  return platform::Value(platform::BoxedValue::valueWithPointer(reinterpret_cast<const void*>(method)));
}

AVMAudioConversionMethod AVMUnboxedAudioConversionMethod(const platform::Value& value) {
  auto box = value.objectAs<platform::BoxedValue>();
  // Word descriptions travel in the same box class, so the kind is checked before the pointer is
  // read.
  if (!box || box->type() != platform::BoxedValue::Type::Pointer) return nullptr;
  // Only addresses of the table's own functions come back as functions.
  for (const auto& entry : kMethodTable) {
    if (reinterpret_cast<const void*>(entry.method) == box->pointerValue()) return entry.method;
  }
  return nullptr;
}

platform::Array AVMAudioValueRangesFromPropertyBytes(const platform::Data& bytes) {
  platform::Array ranges;
  // A trailing partial pair is dropped: 40 bytes give two ranges and the last 8 are ignored.
  // Adding to the offset, rather than subtracting 16 from the unsigned size, keeps input shorter
  // than 16 bytes from wrapping round.
  for (size_t offset = 0; offset + 16 <= bytes.size(); offset += 16) {
    double low = 0, high = 0;
    // Copied rather than cast, because the byte buffer promises no alignment for a double.
    std::memcpy(&low, bytes.data() + offset, 8);
    std::memcpy(&high, bytes.data() + offset + 8, 8);
    // Narrowing to float keeps whole numbers exact up to 16777216; larger ones may be rounded.
    ranges.push_back(platform::Dictionary{{kAVMLowValueKey, float(low)}, {kAVMHighValueKey, float(high)}});
  }
  return ranges;
}

AVMAudioStreamAdvancedDescription AVMAudioConversions::canonicalCoreAudioAdvancedAudioStreamDescription() {
  AVMAudioStreamAdvancedDescription description{};
  description.streamDescription = canonicalOSXAudioStreamDescription();
  description.structure.word = kFloat32Word;
  description.structure.channels = {1, true};
  description.structure.reserved = 0;
  return description;
}

platform::AudioStreamBasicDescription AVMAudioConversions::canonicalOSXAudioStreamDescription() {
  platform::AudioStreamBasicDescription asbd{};
  asbd.mSampleRate = 48000;
  asbd.mFormatID = platform::kAudioFormatLinearPCM;
  asbd.mFormatFlags = platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked |
                      platform::kAudioFormatFlagIsNonInterleaved;
  // Non-interleaved data has one channel per buffer, so a frame is a single sample: 32 bits / 8 =
  // 4 bytes. A packet is one frame and has the same size.
  asbd.mBytesPerPacket = 4;
  asbd.mFramesPerPacket = 1;
  asbd.mBytesPerFrame = 4;
  asbd.mChannelsPerFrame = 1;
  asbd.mBitsPerChannel = 32;
  return asbd;
}

platform::AudioStreamBasicDescription AVMAudioConversions::emptyAudioStreamDescription() { return {}; }

std::optional<platform::Dictionary> AVMAudioConversions::inputAndOutputWordDescriptionsForConversionMethod(
    AVMAudioConversionMethod method) {
  if (!method) return std::nullopt;
  for (const auto& entry : kMethodTable) {
    if (entry.method == method) return EntryDictionary(entry);
  }
  return std::nullopt;
}

platform::Array AVMAudioConversions::wordStructureDictionariesForAllAudioConversionMethods() {
  platform::Array entries;
  for (const auto& entry : kMethodTable) entries.push_back(EntryDictionary(entry));
  return entries;
}

// Scans the whole table and keeps the methods whose input equals the source and whose output
// equals the target. Direction matters: 32-bit float to 16-bit integer finds one normal method,
// the reverse finds none. No match gives two empty lists, not an error.
platform::Dictionary AVMAudioConversions::audioConversionMethodsForAudioStreamsWithStructure(
    const AVMAudioWordBasicDescription& source, const AVMAudioWordBasicDescription& target) {
  platform::Array accelerated, normal;
  for (const platform::Value& value : wordStructureDictionariesForAllAudioConversionMethods()) {
    const platform::Dictionary* entry = value.ifDictionary();
    if (!entry || !entry->contains(kAVMAudioConversionInputKey) || !entry->contains(kAVMAudioConversionOutputKey) ||
        !entry->contains(kAVMAudioConversionMethodKey)) {
      continue;
    }
    const auto input = AVMUnboxedAudioWordDescription(entry->objectForKey(kAVMAudioConversionInputKey));
    const auto output = AVMUnboxedAudioWordDescription(entry->objectForKey(kAVMAudioConversionOutputKey));
    // The empty checks come first so that neither optional is dereferenced without a value.
    if (!input || !output || !AVMAudioWordBasicDescriptionsAreEqual(*input, source) ||
        !AVMAudioWordBasicDescriptionsAreEqual(*output, target)) {
      continue;
    }
    // Handed on still boxed; a caller gets the callable function back through
    // AVMUnboxedAudioConversionMethod.
    platform::Value method = entry->objectForKey(kAVMAudioConversionMethodKey);
    if (entry->boolForKey(kAVMAudioConversionAcceleratedKey)) {
      accelerated.push_back(std::move(method));
    } else {
      normal.push_back(std::move(method));
    }
  }
  return platform::Dictionary{{kAVMAcceleratedMethodsKey, accelerated}, {kAVMNormalMethodsKey, normal}};
}
