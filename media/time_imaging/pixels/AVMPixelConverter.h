// Chooses the conversion function between two pixel formats, preferring a
// GPU function when asked, and runs it over planes or pixel buffers. Also the
// class operations that read pixel-format codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"
#include "media/time_imaging/pixels/AVMPixelFormat.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/pixel_buffer_pool.h"

// Keys of the per-format dictionary of conversionMethodsDictionaryForPixelFormat.
inline constexpr const char* kAVMPixelFormatInputMethods = "kAVMPixelFormatInputMethods";
inline constexpr const char* kAVMPixelFormatOutputMethods = "kAVMPixelFormatOutputMethods";
// Defined beside them; no operation uses them.
inline constexpr const char* kAVMPixelFormatMethodsList = "methodsList";
inline constexpr const char* kAVMPixelFormatBytesPerPixel = "bytesPerPixel";

// Width and height of a picture.
struct AVMPixelDimensions {
  double width = 0;
  double height = 0;
};

class AVMPixelConverter {
 public:
  using ConversionMethods = std::vector<AVMPixelConversionFunction>;
  using ConversionMethodsDictionary = std::map<std::string, ConversionMethods>;
  using ConversionInfo = std::map<std::string, double>;

  // --- factories ---
  // Never nullptr: conversionMethod() is null when nothing converts the pair.
  static std::shared_ptr<AVMPixelConverter> pixelConverterWithInputPixelFormat(AVMPixelFormat inputPixelFormat,
                                                                               AVMPixelFormat outputPixelFormat,
                                                                               bool useGPUAcceleration);
  // The same with GPU acceleration requested.
  static std::shared_ptr<AVMPixelConverter> pixelConverterWithInputPixelFormat(AVMPixelFormat inputPixelFormat,
                                                                               AVMPixelFormat outputPixelFormat);
  // These make no converter (nullptr).
  static std::shared_ptr<AVMPixelConverter> pixelConverterWithInputPixelFormatColorLUT(
      AVMPixelFormat inputPixelFormat, AVMPixelFormat outputPixelFormat, const std::shared_ptr<void>& colorLUT);
  static std::shared_ptr<AVMPixelConverter> pixelConverterWithInputPixelDefinition(uint32_t inputPixelDefinition,
                                                                                   uint32_t outputPixelDefinition);
  static std::shared_ptr<AVMPixelConverter> pixelConverterWithInputPixelFormatCoreVideoCompliantOutputPixelFormat(
      uint32_t inputPixelFormat, uint32_t coreVideoCompliantOutputPixelFormat);
  static std::shared_ptr<AVMPixelConverter> pixelConverterNotCheckedForFormatComplianceWithInputPixelFormat(
      uint32_t inputPixelFormat, uint32_t outputPixelFormat);

  static AVMPixelConversionEssence essenceFromInputPlanes(const void* const* inputPlanes,
                                                          const uint64_t* inputLineSizes, void* const* outputPlanes,
                                                          const uint64_t* outputLineSizes, uint64_t imageWidth,
                                                          uint64_t imageHeight, uint64_t bytesPerPixel);

  // --- function lists ---
  static ConversionMethods gpuAcceleratedConversionMethods();
  static ConversionMethods nonGPUAccleratedConversionMethodsInList(const ConversionMethods& list);
  static ConversionMethods gpuAcceleratedConversionMethodsInList(const ConversionMethods& list);
  static ConversionMethods gpuConversionMethodsInList(const ConversionMethods& list);
  // Both keys for formats with lists (an empty list where there is none of
  // that kind); an empty dictionary otherwise.
  static ConversionMethodsDictionary conversionMethodsDictionaryForPixelFormat(AVMPixelFormat pixelFormat);
  // The functions that read the input and write the output, in the order of
  // the output's writing list; nullopt when either format has no lists.
  static std::optional<ConversionMethods> intersectionOfInputMethodsForPixelFormat(AVMPixelFormat inputPixelFormat,
                                                                                   AVMPixelFormat outputPixelFormat);

  // --- pixel-format codes ---
  static std::vector<uint64_t> allPixelFormats();
  static AVMPixelFormat pixelFormatFromFourCharCodeDefinition(uint32_t fourCharCode);
  static uint32_t pixelFormatDefinitionForPixelFormat(AVMPixelFormat pixelFormat);
  static uint32_t coreVideoPixelFormatForPixelFormat(AVMPixelFormat pixelFormat);
  static bool coreVideoNativelySupportsOutputFormat(uint32_t pixelFormatType);
  static uint64_t paddingBitsForPixelFormat(AVMPixelFormat pixelFormat);
  static AVMPixelFormatBytesPerPixel bytesPerPixelsForPixelFormat(AVMPixelFormat pixelFormat);
  static uint64_t bytesPerImageRowForPixelFormat(AVMPixelFormat pixelFormat, uint64_t imageWidth);
  static uint64_t numberOfDataPlanesInPixelFormat(AVMPixelFormat pixelFormat);
  // Calls the handler once, synchronously: with plane widths, heights and
  // bytes per row for "420v"/"420f", with three nullptrs for other codes.
  using PlanarImageCreationHandler =
      std::function<void(const std::vector<int64_t>* planeWidths, const std::vector<int64_t>* planeHeights,
                         const std::vector<int64_t>* planeBytesPerRow)>;
  static void imageCreationDataForPlanarPixelFormat(AVMPixelFormat pixelFormat, AVMPixelDimensions imageDimensions,
                                                    const PlanarImageCreationHandler& completionHandler);

  // --- formula functions ---
  static AVMColorFormulaFunction rgbToYUVConversionMethodForBitDepth(int64_t bitDepth);
  static AVMColorFormulaFunction yuvToRGBConversionMethodForBitDepth(int64_t bitDepth);

  // --- instances ---
  AVMPixelConverter() = default;  // no function, no conversion info, no candidates
  void configure();
  void addDimensionsToTheConversionInfoDictionary(AVMPixelDimensions dimensions);
  void temp() {}

  // Converts a pixel buffer into a buffer of the output format placed in
  // *destination: one no one else holds, from the converter's pool of its
  // last size (every byte of the picture is written). NO without a
  // function, for a missing source, or when the source lacks the planes of
  // the input format.
  bool convertDataHeldInPixelBufferRef(const platform::PixelBufferRef& source, platform::PixelBufferRef* destination);
  bool convertDataHeldInPlanes(const std::vector<const void*>& sourcePlanes,
                               const std::vector<uint64_t>& sizesOfSourceLines, AVMPixelDimensions imageDimensions,
                               platform::PixelBufferRef* destination);
  // Runs the function from the source planes into the output planes (all
  // of the input and output format): a processor function in bands of rows
  // on the shared workers, side by side, which write the bytes of one whole
  // call; a GPU function in one call.
  void convertPlanes(const std::vector<const void*>& sourcePlanes, const std::vector<uint64_t>& sizesOfSourceLines,
                     const std::vector<void*>& outputPlanes, const std::vector<uint64_t>& sizesOfOutputLines,
                     uint64_t width, uint64_t height) const;
  // A buffer of the output layout (avCompliantPixelCode) no one else
  // holds, from the converter's pool of its last size; its bytes are those
  // of an earlier picture. nullptr when the layout cannot be allocated.
  platform::PixelBufferRef pooledDestination(uint64_t width, uint64_t height) const;

  AVMPixelConversionFunction conversionMethod() const { return conversionMethod_; }
  void setConversionMethod(AVMPixelConversionFunction method) { conversionMethod_ = method; }
  AVMPixelFormat inputPixelFormat() const { return inputPixelFormat_; }
  void setInputPixelFormat(AVMPixelFormat format) { inputPixelFormat_ = format; }
  AVMPixelFormat outputPixelFormat() const { return outputPixelFormat_; }
  void setOutputPixelFormat(AVMPixelFormat format) { outputPixelFormat_ = format; }
  // nullptr stands for no dictionary.
  std::shared_ptr<ConversionInfo> converionInfo() const { return converionInfo_; }
  void setConverionInfo(std::shared_ptr<ConversionInfo> info) { converionInfo_ = std::move(info); }
  ConversionMethods allRelevantConversionMethods() const;
  void setAllRelevantConversionMethods(const ConversionMethods& methods);
  uint32_t avCompliantPixelCode() const { return avCompliantPixelCode_.load(); }
  void setAvCompliantPixelCode(uint32_t code) { avCompliantPixelCode_.store(code); }

 private:
  AVMPixelConversionFunction conversionMethod_ = nullptr;
  AVMPixelFormat inputPixelFormat_ = 0;
  AVMPixelFormat outputPixelFormat_ = 0;
  std::shared_ptr<ConversionInfo> converionInfo_;
  mutable std::mutex methodsMutex_;
  ConversionMethods allRelevantConversionMethods_;
  std::once_flag configToken_;
  std::atomic<uint32_t> avCompliantPixelCode_{0};
  // Output buffers of the last size converted, handed out again once free.
  mutable std::mutex poolMutex_;
  mutable platform::PixelBufferPoolRef pool_;
};
