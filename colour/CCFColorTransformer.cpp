#include "colour/CCFColorTransformer.h"

#include <algorithm>
#include <optional>

#include "colour/CCFCubicColorTransformer.h"
#include "media/time_imaging/pixels/AVMPixelRows.h"
#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"
#include "platform/media/four_char_code.h"
#include "utilities/ORVMathUtility.h"
#include "utilities/ORVPixelTransformerKeys.h"

namespace {

constexpr uint32_t k2vuy = platform::FourCharCode("2vuy");
constexpr uint32_t kb64a = platform::FourCharCode("b64a");
constexpr uint32_t kv216 = platform::FourCharCode("v216");
constexpr uint32_t ky416 = platform::FourCharCode("y416");

// Locks the buffer's base address for writing for the life of the object.
class ScopedBaseAddressLock {
 public:
  explicit ScopedBaseAddressLock(const platform::PixelBufferRef& buffer)
      : buffer_(buffer), locked_(buffer && buffer->lockBaseAddress(0) == platform::kPixelBufferSuccess) {}
  ~ScopedBaseAddressLock() {
    if (locked_) buffer_->unlockBaseAddress(0);
  }
  ScopedBaseAddressLock(const ScopedBaseAddressLock&) = delete;
  ScopedBaseAddressLock& operator=(const ScopedBaseAddressLock&) = delete;
  // Locked, one plane, with a base address and rows of at least minimumRowBytes.
  bool usable(size_t minimumRowBytes) const {
    return locked_ && !buffer_->isPlanar() && buffer_->baseAddress() != nullptr &&
           buffer_->bytesPerRow() >= minimumRowBytes;
  }

 private:
  const platform::PixelBufferRef& buffer_;
  bool locked_;
};

// Depth of the largest red, green or blue value of the dictionaries: the
// smallest e with 2^e at or above it.
uint64_t DepthOfLargestValue(const CCFColorDictionaries& dictionaries) {
  uint64_t largest = 0;
  for (const auto& dictionary : dictionaries) {
    for (const char* key : {ORVPixelTransformerRedKey, ORVPixelTransformerGreenKey, ORVPixelTransformerBlueKey}) {
      const platform::Value* value = dictionary.find(key);
      if (value != nullptr && value->isNumber()) {
        largest = std::max(largest, CCFUnsignedIntegerFromDouble(value->doubleValue()));
      }
    }
  }
  return ORVMathUtility::nearestInclusiveBaseTwoPowerForInteger(
      ORVMathUtility::nearestInclusiveBaseTwoNumberForInteger(largest));
}

bool DepthIsUsable(uint64_t depth) { return depth != 0 && depth <= kCCFMaximumTransformationBitDepth; }

}  // namespace

CCFColorTransformer::CCFColorTransformer()
    : transformationQueue_(platform::DispatchQueue::serial("color transformation queue")) {}

CCFColorTransformer::~CCFColorTransformer() { tearDownTransformationLookupTable(); }

std::shared_ptr<platform::DispatchQueue> CCFColorTransformer::transformationQueue() const {
  std::lock_guard lock(queueMutex_);
  return transformationQueue_;
}

void CCFColorTransformer::setTransformationQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  std::lock_guard lock(queueMutex_);
  transformationQueue_ = std::move(queue);
}

void CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
    const platform::URL& url, const BuildCompletionHandler& completionHandler) {
  if (!completionHandler) {
    return;
  }
  const auto file = CCFColorLUTFile::colorLUTFileFromURL(url);
  file->loadColorLUTFileEssenceWithLoadCompletionHandler(nullptr);
  if (!file->fileIsLoaded() || file->orderedColorDictionaries().empty()) {
    completionHandler(nullptr);
    return;
  }
  const CCFColorDictionaries dictionaries = file->normalizedRGBLutValueDictionaries();
  if (file->dimensions() == 1) {
    // The table's depth comes from its largest value: the last entry of a
    // cube is not always its brightest.
    const uint64_t colorDepth = DepthOfLargestValue(dictionaries);
    const std::vector<int32_t> shaperValues = file->samplingIntervals();
    const uint64_t shaperDepth = shaperValues.empty()
                                     ? 0
                                     : ORVMathUtility::nearestInclusiveBaseTwoPowerForInteger(
                                           static_cast<uint64_t>(std::max<int32_t>(shaperValues.back(), 0)));
    std::shared_ptr<CCFColorTransformer> transformer;
    if (DepthIsUsable(colorDepth)) {
      transformer = CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(dictionaries, colorDepth,
                                                                                       shaperValues, shaperDepth);
    }
    completionHandler(transformer);
    return;
  }
  const uint64_t depth = file->entryBitDepth();
  completionHandler(DepthIsUsable(depth) ? CCFColorTransformer::colorTransformerFromRGBDictionaries(dictionaries, depth)
                                         : nullptr);
}

void CCFColorTransformer::createColorTransformerFromColorLUTFileAtURL(const platform::URL& url,
                                                                      const BuildCompletionHandler& completionHandler) {
  asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(url, completionHandler);
}

std::shared_ptr<CCFColorTransformer> CCFColorTransformer::colorTransformerFromRGBDictionaries(
    const CCFColorDictionaries& dictionaries, uint64_t depth) {
  auto transformer = std::make_shared<CCFColorTransformer>();
  transformer->constructTransformationTableOfSize(dictionaries.size());
  fillColorTransformerColorTransformationTable(*transformer, dictionaries);
  transformer->setColorBitDepthOfTransformationTable(depth);
  return transformer;
}

bool CCFColorTransformer::fillColorTransformerColorTransformationTable(CCFColorTransformer& transformer,
                                                                       const CCFColorDictionaries& dictionaries) {
  if (transformer.numberOfEntriesInTransformationTable() < dictionaries.size()) {
    return false;
  }
  CCFRGBTriplet* table = transformer.mutableTransformationLookupTable();
  auto component = [](const platform::Dictionary& dictionary, const char* key) {
    const platform::Value* value = dictionary.find(key);
    return value != nullptr && value->isNumber() ? CCFUnsignedIntegerFromDouble(value->doubleValue()) : 0;
  };
  for (size_t i = 0; i < dictionaries.size(); ++i) {
    table[i].red = component(dictionaries[i], ORVPixelTransformerRedKey);
    table[i].green = component(dictionaries[i], ORVPixelTransformerGreenKey);
    table[i].blue = component(dictionaries[i], ORVPixelTransformerBlueKey);
  }
  return true;
}

CCFColorDictionaries CCFColorTransformer::defaultRGBDictionaries() {
  CCFColorDictionaries dictionaries;
  dictionaries.reserve(256);
  if (ORVMathUtility::integerIsPowerOfTwo(defaultTransformationColorDepth())) {
    dictionaries.push_back(CCFColorLUTFile::argbDictionaryForRedValue(0, 0, 0));
  }
  return dictionaries;
}

platform::PixelBufferRef CCFColorTransformer::cvPixelBufferRefFromNSImage(const platform::ImageRef& image) {
  if (!image) {
    return nullptr;
  }
  const auto bitmap = image->bitmap();
  if (!bitmap || bitmap->width == 0 || bitmap->height == 0) {
    return nullptr;
  }
  auto buffer = platform::PixelBuffer::create(bitmap->width, bitmap->height, platform::kPixelFormatType_32ARGB);
  if (!buffer) {
    return nullptr;
  }
  buffer->lockBaseAddress(0);
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t y = 0; y < bitmap->height; ++y) {
    const uint8_t* source = bitmap->bytes.data() + y * bitmap->bytesPerRow;
    uint8_t* row = base + y * buffer->bytesPerRow();
    for (size_t x = 0; x < bitmap->width; ++x) {
      // The drawing context has no alpha: its first byte is skipped.
      row[4 * x] = 0xFF;
      row[4 * x + 1] = source[4 * x];
      row[4 * x + 2] = source[4 * x + 1];
      row[4 * x + 3] = source[4 * x + 2];
    }
  }
  buffer->unlockBaseAddress(0);
  return buffer;
}

bool CCFColorTransformer::allNeededTablesHaveBeenConstructed() const { return table_ != nullptr; }

void CCFColorTransformer::constructTransformationTableOfSize(uint64_t count) {
  tearDownTransformer();
  if (count == 0) {
    return;
  }
  table_ = std::make_unique<CCFRGBTriplet[]>(count);
  entryCount_ = count;
}

void CCFColorTransformer::tearDownTransformationLookupTable() {
  table_.reset();
  entryCount_ = 0;
}

void CCFColorTransformer::tearDownTransformer() { tearDownTransformationLookupTable(); }

void CCFColorTransformer::correctRedValue(int32_t* red, int32_t* green, int32_t* blue, int32_t inputBitDepth) const {
  const CCFRGBTriplet* table = table_.get();
  if (table == nullptr) {
    return;
  }
  const int64_t shift = static_cast<int64_t>(tableDepth_) - inputBitDepth;
  auto correct = [&](int32_t* x, uint64_t CCFRGBTriplet::*channel) {
    int32_t index = *x;
    if (shift > 0) {
      index = CCFShiftLeft(*x, shift) | CCFShiftRight(CCFShiftLeft(*x, shift), inputBitDepth);
    } else if (shift < 0) {
      index = CCFShiftRight(*x, -shift);
    }
    if (index < 0 || static_cast<uint64_t>(index) >= entryCount_) {
      return;  // beyond the table: left as it is
    }
    const auto value = static_cast<int32_t>(table[index].*channel);
    if (shift > 0) {
      *x = CCFShiftRight(value, shift);
    } else if (shift == 0) {
      *x = value;
    } else {
      *x = CCFShiftLeft(value, -shift) | CCFShiftRight(value, inputBitDepth);
    }
  };
  correct(red, &CCFRGBTriplet::red);
  correct(green, &CCFRGBTriplet::green);
  correct(blue, &CCFRGBTriplet::blue);
}

CCFColorTransformer::ByteLookup CCFColorTransformer::directByteLookup() const {
  ByteLookup lookup{};
  const int64_t shift = static_cast<int64_t>(tableDepth_) - 8;
  for (int32_t x = 0; x < 256; ++x) {
    lookup.red[x] = lookup.green[x] = lookup.blue[x] = static_cast<uint8_t>(x);
    uint64_t index = static_cast<uint64_t>(x);
    if (shift > 0) {
      index = (index << (shift & 63)) | ((index << (shift & 63)) >> 8);
    } else if (shift < 0) {
      index >>= (-shift & 63);
    }
    if (table_ == nullptr || index >= entryCount_) {
      continue;  // beyond the table: left as it is
    }
    const CCFRGBTriplet& entry = table_[index];
    auto byte = [&](uint64_t value) {
      if (shift < 0) {
        int32_t v = static_cast<int32_t>(value);
        return static_cast<uint8_t>(CCFShiftLeft(v, -shift) | CCFShiftRight(v, 8));
      }
      return static_cast<uint8_t>(value >> (shift & 63));
    };
    lookup.red[x] = byte(entry.red);
    lookup.green[x] = byte(entry.green);
    lookup.blue[x] = byte(entry.blue);
  }
  return lookup;
}

bool CCFColorTransformer::transformColorsInBands(const platform::PixelBufferRef&, uint32_t) { return false; }

void CCFColorTransformer::transformColorsInPixelBuffer(const platform::PixelBufferRef& buffer, uint32_t pixelType) {
  if (transformColorsInBands(buffer, pixelType)) return;
  switch (pixelType) {
    case platform::kPixelFormatType_32ARGB:
      transformColorsInARGB32PixelBuffer(buffer);
      break;
    case k2vuy:
      transformColorsInYUV422_EightBit_PixelBuffer(buffer);
      break;
    case kb64a:
      transformColorsInARGB64PixelBuffer(buffer);
      break;
    case kv216:
      transformColorsInYUV422_Sixteen_Bit_PixelBuffer(buffer);
      break;
    case ky416:
      transformColorsInYUV4444PixelBuffer(buffer);
      break;
    default:
      break;  // other layouts, among them bi-planar 4:2:0 and 'v210', pass unchanged
  }
}

void CCFColorTransformer::transformColorsInPixelBuffer(const platform::PixelBufferRef& buffer) {
  ScopedBaseAddressLock lock(buffer);
  if (!lock.usable(buffer ? buffer->width() * 4 : 0)) {
    return;
  }
  const ByteLookup lookup = directByteLookup();
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t y = 0; y < buffer->height(); ++y) {
    uint8_t* p = base + y * buffer->bytesPerRow();
    for (size_t i = 0; i < buffer->width(); ++i, p += 4) {
      p[1] = lookup.red[p[1]];
      p[2] = lookup.green[p[2]];
      p[3] = lookup.blue[p[3]];
    }
  }
}

void CCFColorTransformer::transformColorsInPixelBuffer(const platform::PixelBufferRef& source,
                                                       const platform::PixelBufferRef& destination) {
  if (!source || !destination) {
    return;
  }
  const bool sameBuffer = source == destination;
  ScopedBaseAddressLock sourceLock(source);
  std::optional<ScopedBaseAddressLock> destinationLock;
  if (!sameBuffer) destinationLock.emplace(destination);
  const size_t rowBytes = source->width() * 4;
  if (!sourceLock.usable(rowBytes) || (!sameBuffer && !destinationLock->usable(rowBytes)) ||
      destination->height() < source->height()) {
    return;
  }
  const ByteLookup lookup = directByteLookup();
  const auto* sourceBase = static_cast<const uint8_t*>(source->baseAddress());
  auto* destinationBase = static_cast<uint8_t*>(destination->baseAddress());
  for (size_t y = 0; y < source->height(); ++y) {
    const uint8_t* s = sourceBase + y * source->bytesPerRow();
    uint8_t* d = destinationBase + y * destination->bytesPerRow();
    for (size_t i = 0; i < source->width(); ++i, s += 4, d += 4) {
      d[1] = lookup.red[s[1]];
      d[2] = lookup.green[s[2]];
      d[3] = lookup.blue[s[3]];
    }
  }
}

void CCFColorTransformer::asynchronuslyTransformColorsInPixelBuffer(const platform::PixelBufferRef& buffer,
                                                                    std::function<void()> completionHandler) {
  auto self = weak_from_this().lock();
  auto queue = transformationQueue();
  if (!self || !queue) {
    // Not shared, or without a queue: the work runs here, and the handler
    // still runs once.
    transformColorsInPixelBuffer(buffer);
    if (completionHandler) completionHandler();
    return;
  }
  queue->async([self, buffer, handler = std::move(completionHandler)] {
    self->transformColorsInPixelBuffer(buffer);
    if (handler) handler();
  });
}

void CCFColorTransformer::transformColorsInARGB32PixelBuffer(const platform::PixelBufferRef& buffer) {
  ScopedBaseAddressLock lock(buffer);
  if (!lock.usable(buffer ? buffer->width() * 4 : 0)) {
    return;
  }
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t y = 0; y < buffer->height(); ++y) {
    uint8_t* p = base + y * buffer->bytesPerRow();
    for (size_t i = 0; i < buffer->width(); ++i, p += 4) {
      int32_t r = p[1], g = p[2], b = p[3];
      correctRedValue(&r, &g, &b, 8);
      p[1] = static_cast<uint8_t>(r);
      p[2] = static_cast<uint8_t>(g);
      p[3] = static_cast<uint8_t>(b);
    }
  }
}

void CCFColorTransformer::transformColorsInARGB64PixelBuffer(const platform::PixelBufferRef& buffer) {
  ScopedBaseAddressLock lock(buffer);
  if (!lock.usable(buffer ? buffer->width() * 8 : 0)) {
    return;
  }
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t y = 0; y < buffer->height(); ++y) {
    uint8_t* p = base + y * buffer->bytesPerRow();
    for (size_t i = 0; i < buffer->width(); ++i, p += 8) {
      int32_t r = avm_pixels::Load16BE(p + 2), g = avm_pixels::Load16BE(p + 4), b = avm_pixels::Load16BE(p + 6);
      correctRedValue(&r, &g, &b, 16);
      avm_pixels::Store16BE(p + 2, r);
      avm_pixels::Store16BE(p + 4, g);
      avm_pixels::Store16BE(p + 6, b);
    }
  }
}

void CCFColorTransformer::transformColorsInYUV422_EightBit_PixelBuffer(const platform::PixelBufferRef& buffer) {
  ScopedBaseAddressLock lock(buffer);
  if (!lock.usable(0)) {
    return;
  }
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  const size_t groups = buffer->bytesPerRow() / 4;
  for (size_t y = 0; y < buffer->height(); ++y) {
    uint8_t* p = base + y * buffer->bytesPerRow();
    for (size_t i = 0; i < groups; ++i, p += 4) {
      // Cb Y0 Cr Y1: the pair is converted once from its first luma.
      int32_t r = 0, g = 0, b = 0;
      EightBitYUV_To_EightBitRGB_HQ(p[1], p[0], p[2], &r, &g, &b);
      correctRedValue(&r, &g, &b, 8);
      int32_t luma = 0, cb = 0, cr = 0;
      EightBitRGB_ToEightBitYUV_HQ(r, g, b, &luma, &cb, &cr);
      p[0] = static_cast<uint8_t>(cb);
      p[1] = static_cast<uint8_t>(luma);
      p[2] = static_cast<uint8_t>(cr);
      p[3] = static_cast<uint8_t>(luma);
    }
  }
}

void CCFColorTransformer::transformColorsInYUV422_Sixteen_Bit_PixelBuffer(const platform::PixelBufferRef& buffer) {
  ScopedBaseAddressLock lock(buffer);
  if (!lock.usable(0)) {
    return;
  }
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  const size_t groups = buffer->bytesPerRow() / 8;
  for (size_t y = 0; y < buffer->height(); ++y) {
    uint8_t* p = base + y * buffer->bytesPerRow();
    for (size_t i = 0; i < groups; ++i, p += 8) {
      int32_t r = 0, g = 0, b = 0;
      SixteenBit_YUV444toSixteenBit_RGB(avm_pixels::Load16LE(p + 2), avm_pixels::Load16LE(p),
                                        avm_pixels::Load16LE(p + 4), &r, &g, &b);
      correctRedValue(&r, &g, &b, 16);
      int32_t luma = 0, cb = 0, cr = 0;
      SixteenBit_RGB_To_SixteenBit_YUV(r, g, b, &luma, &cb, &cr);
      avm_pixels::Store16LE(p, cb);
      avm_pixels::Store16LE(p + 2, luma);
      avm_pixels::Store16LE(p + 4, cr);
      avm_pixels::Store16LE(p + 6, luma);
    }
  }
}

void CCFColorTransformer::transformColorsInYUV4444PixelBuffer(const platform::PixelBufferRef& buffer) {
  ScopedBaseAddressLock lock(buffer);
  if (!lock.usable(buffer ? buffer->width() * 8 : 0)) {
    return;
  }
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t y = 0; y < buffer->height(); ++y) {
    uint8_t* p = base + y * buffer->bytesPerRow();
    for (size_t i = 0; i < buffer->width(); ++i, p += 8) {
      // A Y Cb Cr; alpha is left alone.
      int32_t r = 0, g = 0, b = 0;
      SixteenBit_YUV444toSixteenBit_RGB(avm_pixels::Load16LE(p + 2), avm_pixels::Load16LE(p + 4),
                                        avm_pixels::Load16LE(p + 6), &r, &g, &b);
      correctRedValue(&r, &g, &b, 16);
      int32_t luma = 0, cb = 0, cr = 0;
      SixteenBit_RGB_To_SixteenBit_YUV(r, g, b, &luma, &cb, &cr);
      avm_pixels::Store16LE(p + 2, luma);
      avm_pixels::Store16LE(p + 4, cb);
      avm_pixels::Store16LE(p + 6, cr);
    }
  }
}

void CCFColorTransformer::transformColorsInYUV422PixelBuffer(const platform::PixelBufferRef& buffer,
                                                             uint64_t bitDepth) {
  if (bitDepth == 8) {
    transformColorsInYUV422_EightBit_PixelBuffer(buffer);
  } else {
    transformColorsInYUV422_Sixteen_Bit_PixelBuffer(buffer);
  }
}

CCFColorDictionaries CCFColorTransformer::rgbLutValueDictionariesWithRedKey(const std::string& redKey,
                                                                            const std::string& greenKey,
                                                                            const std::string& blueKey) const {
  CCFColorDictionaries defaults = defaultRGBDictionaries();
  if (redKey == ORVPixelTransformerRedKey && greenKey == ORVPixelTransformerGreenKey &&
      blueKey == ORVPixelTransformerBlueKey) {
    return defaults;
  }
  CCFColorDictionaries renamed;
  renamed.reserve(defaults.size());
  for (const auto& dictionary : defaults) {
    platform::Dictionary entry;
    entry.set(redKey, dictionary.objectForKey(ORVPixelTransformerRedKey));
    entry.set(greenKey, dictionary.objectForKey(ORVPixelTransformerGreenKey));
    entry.set(blueKey, dictionary.objectForKey(ORVPixelTransformerBlueKey));
    renamed.push_back(std::move(entry));
  }
  return renamed;
}

std::shared_ptr<CCFColorTransformer> CCFColorTransformer::configuredColorTransformer() const {
  return CCFColorTransformer::colorTransformerFromRGBDictionaries(
      CCFColorTransformer::defaultRGBDictionaries(), CCFColorTransformer::defaultTransformationColorDepth());
}
