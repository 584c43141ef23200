/*
 * Picks a function that turns one pixel format into another and runs it over whole pictures. The
 * factory intersects the output format's writers with the input format's readers and stores one
 * match, or null when there is none. A source pixel buffer is locked and taken apart into planes,
 * which are checked, paired with a destination from a pool and passed on to convertPlanes. From
 * there a GPU function gets the picture in one call, while a processor function runs over bands of
 * rows on several threads. The candidate list and the pool are each guarded by their own mutex.
 */
#include "media/time_imaging/pixels/AVMPixelConverter.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "media/time_imaging/pixels/AVMPixelConversionLists.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/format_description.h"
#include "platform/media/pixel_formats.h"

namespace {

AVMPixelConverter::ConversionMethods ToVector(std::span<const AVMPixelConversionFunction> list) {
  return AVMPixelConverter::ConversionMethods(list.begin(), list.end());
}

// The number of planes the conversion functions read for an input format.
// "r55p" is described with three planes but is read as one plane of words.
uint64_t PlanesRead(AVMPixelFormat format) {
  if (format == kAVMPixelFormat_r55p) return 1;
  const uint64_t planes = AVMPixelFormatPlaneCount(format);
  // A count of 0 becomes 1, so convertDataHeldInPlanes demands at least one source plane whatever
  // the format.
  return planes == 0 ? 1 : planes;
}

// Whether a plane of the format has half the picture's rows (the chroma
// planes of the 4:2:0 layouts).
bool PlaneHasHalfTheRows(AVMPixelFormat format, size_t plane) {
  // ConvertInBands asks this for input and output planes alike: where it is true, a band starting
  // at picture row 128 starts at row 64 of the plane.
  if (format == kAVMPixelFormat_y420) return plane == 1 || plane == 2;
  if (format == kAVMPixelFormat_420v || format == kAVMPixelFormat_420f) return plane == 1;
  return false;
}

// Whether a conversion goes between a Y'CbCr and an RGB layout.
bool ChangesColourModel(AVMPixelFormat input, uint32_t outputType) {
  const platform::PixelFormatDescriptor* from = platform::PixelFormatDescriptorFor(AVMPixelFormatDefinition(input));
  const platform::PixelFormatDescriptor* to = platform::PixelFormatDescriptorFor(outputType);
  // A format without a descriptor counts as no change, so its picture gets no matrix attachment.
  if (!from || !to) return false;
  const auto isColour = [](platform::PixelComponents components) {
    return components == platform::PixelComponents::YCbCr || components == platform::PixelComponents::RGB;
  };
  // Both sides must be colour and differ: "2vuy" to 32ARGB is a change, "2vuy" to "y420" is not,
  // and neither is a pair in which one side has some other kind of components.
  return isColour(from->components) && isColour(to->components) && from->components != to->components;
}

// Pictures are converted in bands of rows on the shared workers: every
// processor function converts each row (and each row pair of a 4:2:0
// layout) on its own, so the bands write the bytes one call would. Bands
// hold a multiple of this many rows, the last one the rest.
constexpr uint64_t kBandRows = 16;

// Runs `function` over the picture in bands, side by side; one call for a
// small picture.
void ConvertInBands(AVMPixelConversionFunction function, AVMPixelFormat input, AVMPixelFormat output,
                    const std::vector<const void*>& inputPlanes, const std::vector<uint64_t>& inputLineSizes,
                    const std::vector<void*>& outputPlanes, const std::vector<uint64_t>& outputLineSizes,
                    uint64_t width, uint64_t height) {
  // hardware_concurrency() may return 0 when the number is unknown; the maximum turns that into
  // one processor.
  const uint64_t processors = std::max(1u, std::thread::hardware_concurrency());
  // Dividing by 32 gives each band at least 32 rows, so a picture of fewer than 64 rows is never
  // split.
  const uint64_t bands = std::min(processors, height / (2 * kBandRows));
  // Converts `rows` rows starting at `firstRow`. The plane vectors are copied because each band
  // moves the pointers to its own first row while the other bands are reading the originals.
  auto convert = [&](uint64_t firstRow, uint64_t rows) {
    std::vector<const void*> in(inputPlanes);
    std::vector<void*> out(outputPlanes);
    // Moves each plane to the band's first row by whole lines. firstRow is a multiple of 16, so
    // halving it for a 4:2:0 chroma plane is exact and no chroma row is shared by two bands. Null
    // planes stay null instead of becoming small bogus addresses.
    for (size_t i = 0; i < in.size() && i < inputLineSizes.size(); ++i)
      if (in[i])
        in[i] = static_cast<const uint8_t*>(in[i]) +
                (PlaneHasHalfTheRows(input, i) ? firstRow / 2 : firstRow) * inputLineSizes[i];
    for (size_t i = 0; i < out.size() && i < outputLineSizes.size(); ++i)
      if (out[i])
        out[i] = static_cast<uint8_t*>(out[i]) +
                 (PlaneHasHalfTheRows(output, i) ? firstRow / 2 : firstRow) * outputLineSizes[i];
    // The essence is given the band's row count, not the picture's height, so the function stops
    // where the next band begins.
    AVMPixelConversionEssence essence =
        AVMPixelConverter::essenceFromInputPlanes(in.data(), inputLineSizes.data(), out.data(), outputLineSizes.data(),
                                                  width, rows, kAVMPixelConversionBytesPerPixelUnset);
    function(&essence, true, nullptr);
  };
  // bands is 0 below 32 rows and 1 up to 63 rows or on a single processor. Both cases end here,
  // which also keeps the division below from dividing by zero.
  if (bands < 2) {
    convert(0, height);
    return;
  }
  // Rounds the band down to a multiple of 16 rows. With 1080 rows and 8 bands, 1080 / 8 = 135
  // becomes 128; seven bands take 128 rows each and the last starts at row 896 and takes the
  // remaining 184.
  const uint64_t bandRows = (height / bands) / kBandRows * kBandRows;
  auto group = platform::DispatchGroup::create();
  auto workers = platform::DispatchQueue::global();
  // Starts at band 1, because the calling thread converts band 0 itself while the workers do the
  // others.
  for (uint64_t band = 1; band < bands; ++band) {
    const uint64_t first = band * bandRows;
    const uint64_t rows = band + 1 == bands ? height - first : bandRows;
    // `first` and `rows` are captured by value since they end with this loop pass. `convert` is
    // captured by reference and lives on this stack frame, one more reason why the function must
    // not return before the wait is over.
    group->async(workers, [&convert, first, rows] { convert(first, rows); });
  }
  convert(0, bandRows);
  // The bands write into the caller's locked buffers: every one ends first.
  // They are finite work on this process's own threads, so the wait has no
  // time limit.
  group->wait(platform::kDispatchForever);
}

}  // namespace

// --- factories ---------------------------------------------------------------------

std::shared_ptr<AVMPixelConverter> AVMPixelConverter::pixelConverterWithInputPixelFormat(
    AVMPixelFormat inputPixelFormat, AVMPixelFormat outputPixelFormat, bool useGPUAcceleration) {
  auto converter = std::make_shared<AVMPixelConverter>();
  // No value means that one of the formats has no lists. It is stored as an empty list, and the
  // caller still gets a converter, but one without a function, whose conversions return false.
  const std::optional<ConversionMethods> candidates =
      intersectionOfInputMethodsForPixelFormat(inputPixelFormat, outputPixelFormat);
  converter->setAllRelevantConversionMethods(candidates.value_or(ConversionMethods()));

  AVMPixelConversionFunction chosen = nullptr;
  if (candidates && !candidates->empty()) {
    if (useGPUAcceleration) {
      // The first GPU candidate wins, in the order of the output format's writing list. If there
      // is none, the choice falls through to the processor functions, so a GPU request is a
      // preference and not a condition.
      const ConversionMethods gpu = gpuAcceleratedConversionMethodsInList(*candidates);
      if (!gpu.empty() && gpu.front() != nullptr) chosen = gpu.front();
    }
    if (chosen == nullptr) {
      // Without a GPU request a GPU function is never chosen, even as the
      // only candidate.
      const ConversionMethods cpu = nonGPUAccleratedConversionMethodsInList(*candidates);
      if (!cpu.empty()) chosen = cpu.front();
    }
  }
  converter->setConversionMethod(chosen);
  converter->setInputPixelFormat(inputPixelFormat);
  converter->setOutputPixelFormat(outputPixelFormat);
  converter->setConverionInfo(nullptr);
  // Must come after setOutputPixelFormat: configure() derives the destination's pixel code from
  // the output format, and does so a single time per converter.
  converter->configure();
  return converter;
}

std::shared_ptr<AVMPixelConverter> AVMPixelConverter::pixelConverterWithInputPixelFormat(
    AVMPixelFormat inputPixelFormat, AVMPixelFormat outputPixelFormat) {
  // Asks for GPU functions by default; a pair that has only processor functions gets the first of
  // those.
  return pixelConverterWithInputPixelFormat(inputPixelFormat, outputPixelFormat, true);
}

std::shared_ptr<AVMPixelConverter> AVMPixelConverter::pixelConverterWithInputPixelFormatColorLUT(
    AVMPixelFormat, AVMPixelFormat, const std::shared_ptr<void>&) {
  return nullptr;
}
std::shared_ptr<AVMPixelConverter> AVMPixelConverter::pixelConverterWithInputPixelDefinition(uint32_t, uint32_t) {
  return nullptr;
}
std::shared_ptr<AVMPixelConverter>
AVMPixelConverter::pixelConverterWithInputPixelFormatCoreVideoCompliantOutputPixelFormat(uint32_t, uint32_t) {
  return nullptr;
}
std::shared_ptr<AVMPixelConverter> AVMPixelConverter::pixelConverterNotCheckedForFormatComplianceWithInputPixelFormat(
    uint32_t, uint32_t) {
  return nullptr;
}

AVMPixelConversionEssence AVMPixelConverter::essenceFromInputPlanes(
    const void* const* inputPlanes, const uint64_t* inputLineSizes, void* const* outputPlanes,
    const uint64_t* outputLineSizes, uint64_t imageWidth, uint64_t imageHeight, uint64_t bytesPerPixel) {
  AVMPixelConversionEssence essence;
  AVMPixelConversionEssenceMake(&essence, inputPlanes, inputLineSizes, outputPlanes, outputLineSizes, imageWidth,
                                imageHeight, bytesPerPixel);
  return essence;
}

// --- function lists ----------------------------------------------------------------

AVMPixelConverter::ConversionMethods AVMPixelConverter::gpuAcceleratedConversionMethods() {
  return ToVector(AVMGPUAcceleratedConversionMethods());
}

// Keeps the order of the list, which matters because the factory takes the first entry of the
// result.
AVMPixelConverter::ConversionMethods AVMPixelConverter::nonGPUAccleratedConversionMethodsInList(
    const ConversionMethods& list) {
  ConversionMethods result;
  for (AVMPixelConversionFunction function : list) {
    if (!AVMIsGPUAcceleratedConversionMethod(function)) result.push_back(function);
  }
  return result;
}

AVMPixelConverter::ConversionMethods AVMPixelConverter::gpuAcceleratedConversionMethodsInList(
    const ConversionMethods& list) {
  ConversionMethods result;
  for (AVMPixelConversionFunction function : list) {
    if (AVMIsGPUAcceleratedConversionMethod(function)) result.push_back(function);
  }
  return result;
}

AVMPixelConverter::ConversionMethods AVMPixelConverter::gpuConversionMethodsInList(const ConversionMethods& list) {
  return gpuAcceleratedConversionMethodsInList(list);
}

AVMPixelConverter::ConversionMethodsDictionary AVMPixelConverter::conversionMethodsDictionaryForPixelFormat(
    AVMPixelFormat pixelFormat) {
  ConversionMethodsDictionary dictionary;
  // A format without lists gives an empty dictionary, so look the keys up before use; a format
  // with lists has both keys, even if a list is empty.
  if (const AVMPixelFormatConversionLists* lists = AVMPixelConversionListsForPixelFormat(pixelFormat)) {
    dictionary[kAVMPixelFormatInputMethods] = ToVector(lists->reading);
    dictionary[kAVMPixelFormatOutputMethods] = ToVector(lists->writing);
  }
  return dictionary;
}

std::optional<AVMPixelConverter::ConversionMethods> AVMPixelConverter::intersectionOfInputMethodsForPixelFormat(
    AVMPixelFormat inputPixelFormat, AVMPixelFormat outputPixelFormat) {
  const AVMPixelFormatConversionLists* input = AVMPixelConversionListsForPixelFormat(inputPixelFormat);
  const AVMPixelFormatConversionLists* output = AVMPixelConversionListsForPixelFormat(outputPixelFormat);
  // No value says that a format has no lists at all, while an empty result says that both have
  // lists but share no function.
  if (input == nullptr || output == nullptr) return std::nullopt;
  ConversionMethods result;
  // The outer loop runs over the writers, so the result follows the output format's order, and
  // with it the priority by which the factory chooses. A function is matched by its address.
  for (AVMPixelConversionFunction writer : output->writing) {
    for (AVMPixelConversionFunction reader : input->reading) {
      if (reader == writer) result.push_back(writer);
    }
  }
  return result;
}

// --- pixel-format codes ------------------------------------------------------------

std::vector<uint64_t> AVMPixelConverter::allPixelFormats() {
  std::vector<uint64_t> formats;
  for (const AVMPixelFormatDescriptor& entry : kAVMPixelFormatTable) formats.push_back(entry.code);
  return formats;
}

AVMPixelFormat AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(uint32_t fourCharCode) {
  return AVMPixelFormatFromFourCharCode(fourCharCode);
}

uint32_t AVMPixelConverter::pixelFormatDefinitionForPixelFormat(AVMPixelFormat pixelFormat) {
  return AVMPixelFormatDefinition(pixelFormat);
}

uint32_t AVMPixelConverter::coreVideoPixelFormatForPixelFormat(AVMPixelFormat pixelFormat) {
  return AVMPixelFormatCoreVideoType(pixelFormat);
}

bool AVMPixelConverter::coreVideoNativelySupportsOutputFormat(uint32_t pixelFormatType) {
  // The comparison is exact and the list holds packed types, so a planar type such as "420v" gives
  // false.
  constexpr uint32_t kNative[] = {platform::kPixelFormatType_32ARGB, platform::FourCharCode("2vuy"),
                                  platform::FourCharCode("b64a"), platform::FourCharCode("v408")};
  for (uint32_t native : kNative) {
    if (native == pixelFormatType) return true;
  }
  return false;
}

uint64_t AVMPixelConverter::paddingBitsForPixelFormat(AVMPixelFormat) { return 0; }

AVMPixelFormatBytesPerPixel AVMPixelConverter::bytesPerPixelsForPixelFormat(AVMPixelFormat pixelFormat) {
  return AVMPixelFormatBytesPerPixelOf(pixelFormat);
}

uint64_t AVMPixelConverter::bytesPerImageRowForPixelFormat(AVMPixelFormat pixelFormat, uint64_t imageWidth) {
  return AVMPixelFormatBytesPerImageRow(pixelFormat, imageWidth);
}

uint64_t AVMPixelConverter::numberOfDataPlanesInPixelFormat(AVMPixelFormat pixelFormat) {
  return AVMPixelFormatPlaneCount(pixelFormat);
}

// Calls the handler once, before returning. The vectors it receives are locals of this function,
// so a handler that needs them later has to copy them. Formats other than the two bi-planar ones
// get three null pointers.
void AVMPixelConverter::imageCreationDataForPlanarPixelFormat(AVMPixelFormat pixelFormat,
                                                              AVMPixelDimensions imageDimensions,
                                                              const PlanarImageCreationHandler& completionHandler) {
  if (!completionHandler) return;
  // "420v" and "420f" differ only in bit 4 of their four-character codes.
  if ((pixelFormat | 0x10) != kAVMPixelFormat_420v) {
    completionHandler(nullptr, nullptr, nullptr);
    return;
  }
  // Entry 0 describes luma and entry 1 the interleaved chroma. For 1920 x 1080 that is widths 1920
  // and 960, heights 1080 and 540, and 1920 bytes per row for both, as 960 Cb Cr pairs take two
  // bytes each. An odd height rounds up: 1079 rows give 540 chroma rows.
  const double w = imageDimensions.width, h = imageDimensions.height;
  const std::vector<int64_t> widths = {int64_t(w), int64_t(std::round(w * 0.5))};
  const std::vector<int64_t> heights = {int64_t(h), int64_t(std::round(h * 0.5))};
  const std::vector<int64_t> bytesPerRow = {int64_t(w), int64_t(std::round(w))};
  completionHandler(&widths, &heights, &bytesPerRow);
}

// --- formula functions -------------------------------------------------------------

AVMColorFormulaFunction AVMPixelConverter::rgbToYUVConversionMethodForBitDepth(int64_t bitDepth) {
  // Depth 16 alone selects the sixteen-bit formula; any other value, 10 and 12 included, gets the
  // eight-bit one.
  return bitDepth == 16 ? &SixteenBit_RGB_To_SixteenBit_YUV : &EightBitRGB_ToEightBitYUV_HQ;
}

AVMColorFormulaFunction AVMPixelConverter::yuvToRGBConversionMethodForBitDepth(int64_t bitDepth) {
  return bitDepth == 16 ? &SixteenBit_YUV444toSixteenBit_RGB : &EightBitYUV_To_EightBitRGB_HQ;
}

// --- instances -----------------------------------------------------------------------

void AVMPixelConverter::configure() {
  // The once-flag makes later calls do nothing, so the stored code stays that of the output format
  // at the first call.
  std::call_once(configToken_,
                 [this] { avCompliantPixelCode_.store(coreVideoPixelFormatForPixelFormat(outputPixelFormat_)); });
}

void AVMPixelConverter::addDimensionsToTheConversionInfoDictionary(AVMPixelDimensions dimensions) {
  // The factory leaves the dictionary null, so dimensions are dropped until one has been set.
  // Existing entries are overwritten.
  if (!converionInfo_) return;
  (*converionInfo_)["imageWidth"] = dimensions.width;
  (*converionInfo_)["imageHeight"] = dimensions.height;
}

AVMPixelConverter::ConversionMethods AVMPixelConverter::allRelevantConversionMethods() const {
  // The copy is made while the lock is held, so the caller gets a list of its own that a later set
  // cannot change.
  std::lock_guard<std::mutex> lock(methodsMutex_);
  return allRelevantConversionMethods_;
}

// Replaces the stored candidates only; the function that conversions run is a separate member and
// stays as it was.
void AVMPixelConverter::setAllRelevantConversionMethods(const ConversionMethods& methods) {
  std::lock_guard<std::mutex> lock(methodsMutex_);
  allRelevantConversionMethods_ = methods;
}

bool AVMPixelConverter::convertDataHeldInPixelBufferRef(const platform::PixelBufferRef& source,
                                                        platform::PixelBufferRef* destination) {
  // All refusals come before the lock, so every path that locks the source also reaches the unlock
  // at the end.
  if (!source || destination == nullptr || conversionMethod_ == nullptr) return false;
  source->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  std::vector<const void*> planes;
  std::vector<uint64_t> lineSizes;
  if (source->isPlanar()) {
    for (size_t i = 0; i < source->planeCount(); ++i) {
      const void* base = source->baseAddressOfPlane(i);
      planes.push_back(base);
      // A plane without an address keeps its place with line size 0, so the later planes keep
      // their indices. convertDataHeldInPlanes then refuses the picture if the input format needs
      // that plane.
      lineSizes.push_back(base ? source->bytesPerRowOfPlane(i) : 0);
    }
  } else {
    planes.push_back(source->baseAddress());
    lineSizes.push_back(source->bytesPerRow());
  }
  const AVMPixelDimensions dimensions{double(int32_t(source->width())), double(int32_t(source->height()))};
  // The source stays locked for the whole call, because the plane addresses gathered above are
  // used until the last band has ended.
  const bool converted = convertDataHeldInPlanes(planes, lineSizes, dimensions, destination);
  source->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return converted;
}

platform::PixelBufferRef AVMPixelConverter::pooledDestination(uint64_t width, uint64_t height) const {
  const uint32_t code = avCompliantPixelCode();
  // The lock covers both the check and the creation of the buffer, so another thread with a
  // different size cannot swap the pool in between.
  std::lock_guard lock(poolMutex_);
  // One pool is kept, for the latest size and code. Pictures of a steady size reuse it, while
  // alternating between two sizes builds a new pool each time.
  if (!pool_ || pool_->width() != width || pool_->height() != height || pool_->pixelFormatType() != code)
    pool_ = platform::PixelBufferPool::create(width, height, code);
  // If the pool could not be created, pool_ is null: this call returns null and the next one tries
  // again.
  return pool_ ? pool_->createPixelBuffer() : nullptr;
}

bool AVMPixelConverter::convertDataHeldInPlanes(const std::vector<const void*>& sourcePlanes,
                                                const std::vector<uint64_t>& sizesOfSourceLines,
                                                AVMPixelDimensions imageDimensions,
                                                platform::PixelBufferRef* destination) {
  if (conversionMethod_ == nullptr || destination == nullptr) return false;
  // The function reads as many planes as the input format has; refuse a
  // source that lacks one rather than reading through a null plane.
  const uint64_t needed = PlanesRead(inputPixelFormat_);
  // Surplus planes are accepted and too few are refused. Both vectors are checked because they are
  // indexed in parallel.
  if (sourcePlanes.size() < needed || sizesOfSourceLines.size() < needed) return false;
  for (uint64_t i = 0; i < needed; ++i) {
    if (sourcePlanes[i] == nullptr) return false;
  }
  // Written as a negated comparison so that NaN is refused too. It also keeps negative values away
  // from the unsigned conversion below, which is undefined for them.
  if (!(imageDimensions.width >= 1) || !(imageDimensions.height >= 1)) return false;
  // Fractions are dropped, so a width of 1920.7 converts 1920 pixels.
  const uint64_t width = uint64_t(imageDimensions.width), height = uint64_t(imageDimensions.height);

  platform::PixelBufferRef buffer = pooledDestination(width, height);
  // Up to this point *destination is untouched, so a caller that gets false keeps whatever it held
  // before.
  if (!buffer) return false;
  *destination = buffer;

  buffer->lockBaseAddress(0);
  // Every plane of the destination is filled, planar formats included.
  std::vector<void*> outputPlanes;
  std::vector<uint64_t> outputLineSizes;
  // A packed buffer counts as one plane, whose address and line size come from the buffer itself
  // instead of the per-plane calls.
  const size_t planeCount = buffer->isPlanar() ? buffer->planeCount() : 1;
  for (size_t i = 0; i < planeCount; ++i) {
    outputPlanes.push_back(buffer->isPlanar() ? buffer->baseAddressOfPlane(i) : buffer->baseAddress());
    outputLineSizes.push_back(buffer->isPlanar() ? buffer->bytesPerRowOfPlane(i) : buffer->bytesPerRow());
  }
  convertPlanes(sourcePlanes, sizesOfSourceLines, outputPlanes, outputLineSizes, width, height);
  buffer->unlockBaseAddress(0);
  // The functions go between Y'CbCr and RGB by the BT.601 matrix. The
  // picture says so, so that whoever turns it back (an encoder's feed) uses
  // the same matrix rather than guessing one and shifting every colour.
  if (ChangesColourModel(inputPixelFormat_, buffer->pixelFormatType()))
    buffer->setAttachment(platform::kPixelBufferYCbCrMatrixKey, platform::kYCbCrMatrix_ITU_R_601_4);
  return true;
}

void AVMPixelConverter::convertPlanes(const std::vector<const void*>& sourcePlanes,
                                      const std::vector<uint64_t>& sizesOfSourceLines,
                                      const std::vector<void*>& outputPlanes,
                                      const std::vector<uint64_t>& sizesOfOutputLines, uint64_t width,
                                      uint64_t height) const {
  // Empty vectors are turned away silently, and nothing else about the planes is checked here. A
  // direct caller has to supply each plane that the function reads or writes, as
  // convertDataHeldInPlanes does.
  if (conversionMethod_ == nullptr || sourcePlanes.empty() || outputPlanes.empty()) return;
  // A GPU function is not split into bands: it gets the full height and the unshifted planes, even
  // while no implementation is registered and its CPU twin does the work.
  if (AVMIsGPUAcceleratedConversionMethod(conversionMethod_)) {
    AVMPixelConversionEssence essence =
        essenceFromInputPlanes(sourcePlanes.data(), sizesOfSourceLines.data(), outputPlanes.data(),
                               sizesOfOutputLines.data(), width, height, kAVMPixelConversionBytesPerPixelUnset);
    conversionMethod_(&essence, true, nullptr);
    return;
  }
  ConvertInBands(conversionMethod_, inputPixelFormat_, outputPixelFormat_, sourcePlanes, sizesOfSourceLines,
                 outputPlanes, sizesOfOutputLines, width, height);
}
