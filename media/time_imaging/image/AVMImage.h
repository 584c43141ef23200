// AVMImage: one picture in memory — a pixel buffer in one pixel format, the
// pixel memory behind it (owned by the image in most cases), a platform
// picture view of the same pixels and an optional per-pixel blend map used
// when overlays are blended.
//
// An image has one of four shapes, fixed by the operation that made it:
//   own memory (imageWithWidth… and copies): the image allocated its planes
//     and the buffer was made over them;
//   wrapper (imageWithPixelBuffer): the image holds a buffer it was handed;
//   picture only (imageWithCIImage): no buffer, only the picture view;
//   buffer copy (copy()): like own memory, one plane.
// Pixel memory of an image is shared between the image and its buffer and is
// freed when the last of them goes, so a buffer handed out stays valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/graphics/bitmap.h"
#include "platform/foundation/geometry.h"
#include "platform/graphics/image.h"
#include "platform/graphics/text.h"
#include "platform/media/pixel_buffer.h"

// Platform pixel format types used by name.
inline constexpr uint32_t kAVMImageFormat_32ARGB = platform::kPixelFormatType_32ARGB;
inline constexpr uint32_t kAVMImageFormat_2vuy = platform::FourCharCode("2vuy");
inline constexpr uint32_t kAVMImageFormat_v216 = platform::FourCharCode("v216");
inline constexpr uint32_t kAVMImageFormat_y416 = platform::FourCharCode("y416");
inline constexpr uint32_t kAVMImageFormat_b64a = platform::FourCharCode("b64a");

// Error domains of the blend operations (the domain is the message).
// Developer setting (standard user defaults): the word the attributed-string
// renderer draws.
inline constexpr const char* kAVMImageSampleWordKey = "AVMImageSampleWord";
inline constexpr const char* kAVMImageMismatchingPixelFormatDomain = "Mismatching pixel format";
inline constexpr const char* kAVMImageNoBlendingMethodDomain = "No blending method found for pixel format";

class AVMImage {
 public:
  AVMImage();
  virtual ~AVMImage();
  AVMImage(const AVMImage&) = delete;
  AVMImage& operator=(const AVMImage&) = delete;

  // --- Object and pixel memory ----------------------------------------------
  // A new image holding a byte copy of the buffer in one plane (row padding
  // included); the blend map is not copied. An image without a buffer copies
  // to an empty image carrying only underlyingBitsPerComponent.
  std::shared_ptr<AVMImage> copy() const;
  // Replaces pixelBuffer with a deep copy of `buffer`.
  bool copyContentsOfPixelBuffer(const platform::PixelBufferRef& buffer);
  uint64_t bitsPerComponent();
  platform::PixelBufferRef* addressOfPixelBuffer() { return &pixelBuffer_; }
  // Frees the image's data: buffer, planes, line sizes, blend map, picture
  // view. May run more than once.
  void destroyUnderlyingData();
  // Gives up the data at once (the conversion engine drops frames early).
  void invalidateImage();
  void copyBlendMapFromImage(const std::shared_ptr<AVMImage>& other);
  // Copies `totalBytes` bytes to the buffer's base address; NO when the lock
  // fails, there is no base address, or the bytes do not fit the buffer.
  bool copyBytesIntoUnderlyingPixelBuffer(const void* bytes, uint64_t totalBytes);
  bool imageCanFitWithinBoundingBox(const platform::Rect& box, const platform::Point& desiredOrigin) const;
  // Blend map of a 32-bit ARGB image: alpha ÷ 255 per pixel.
  void buildBlendMap();

  static bool copyContentsOfPixelBuffer(const platform::PixelBufferRef& source, platform::PixelBufferRef* result);
  static uint64_t bitsPerComponentForFormat(uint32_t pixelFormat);
  static bool pixelFormatSupportsAlpha(uint32_t pixelFormat);
  static bool pixelFormatIsRGB(uint32_t pixelFormat);
  static bool pixelFormatIsYUV(uint32_t pixelFormat);
  static bool frameCanFitWithinBoundingBox(const platform::Rect& box, const platform::Rect& frame);

  static std::shared_ptr<AVMImage> imageWithPixelBuffer(platform::PixelBufferRef buffer);
  static std::shared_ptr<AVMImage> imageWithPixelBuffer(platform::PixelBufferRef buffer,
                                                        const platform::Size& dimensions, uint32_t cvPixelFormat);
  static std::shared_ptr<AVMImage> imageWithCIImage(platform::ImageRef image);

  // --- Images with their own memory, fills, black images --------------------
  static std::shared_ptr<AVMImage> imageWithWidth(uint64_t width, uint64_t height, uint32_t pixelFormat);
  static std::shared_ptr<AVMImage> imageWithWidth(uint64_t width, uint64_t height, uint32_t pixelFormat,
                                                  const platform::Dictionary& options);
  static std::shared_ptr<AVMImage> imageWithWidth(uint64_t width, uint64_t height, uint32_t pixelFormat,
                                                  const void* bytes);
  static bool fillEssenceOfPixelBufferRef(platform::PixelBufferRef* buffer, const void* const* inputPlanes,
                                          uint64_t width, uint64_t height, uint32_t pixelFormat);
  static bool fillEssenceOfPixelBufferRef(platform::PixelBufferRef* buffer, uint64_t width, uint64_t height,
                                          uint32_t pixelFormat);
  static std::shared_ptr<AVMImage> blackImageWithDimensions(const platform::Size& dimensions, uint32_t pixelFormat);

  // --- Lanczos-3 resizing ------------------------------------------------------
  static bool canResizeImagesWithPixelFormat(uint32_t pixelFormat);
  static std::shared_ptr<AVMImage> lanczos3ResizedImageFromPixelBuffer(const platform::PixelBufferRef& buffer,
                                                                       const platform::Size& resizedDimensions,
                                                                       uint32_t pixelFormat, uint64_t width,
                                                                       uint64_t height);
  static std::shared_ptr<AVMImage> lanczos3ResizedImageFromPixelBuffer(const platform::PixelBufferRef& buffer,
                                                                       const platform::Size& resizedDimensions);
  static std::shared_ptr<AVMImage> lanczos3ResizedImageFromImage(const std::shared_ptr<AVMImage>& image,
                                                                 const platform::Size& resizedDimensions);

  // --- Placement, portion copy and blending -------------------------------------
  static platform::Rect properlyPositionedOverlayFrame(const platform::Rect& overlayFrame,
                                                       const platform::Rect& positionedInsideOfFrame,
                                                       int64_t withAnchorType, int32_t edgePadding);
  static bool overwritePixelsInPixelBuffer(const platform::PixelBufferRef& destination,
                                           const platform::PixelBufferRef& withPixelsInBuffer,
                                           const platform::Rect& sourceImageAreaOfInterest,
                                           const platform::Point& overwriteOrigin, uint32_t pixelFormat);
  static bool overwritePixelsInImage(const std::shared_ptr<AVMImage>& destination,
                                     const std::shared_ptr<AVMImage>& withImage,
                                     const platform::Rect& sourceImageAreaOfInterest,
                                     const platform::Point& overwriteOrigin);
  static void overlayARGB_8Bit_PixelBuffer(const platform::PixelBufferRef& source,
                                           const platform::Rect& portionToOverlay,
                                           const platform::PixelBufferRef& overPixelBuffer,
                                           const platform::Point& atPoint);
  static void overlayYUV422_8Bit_PixelBuffer(const platform::PixelBufferRef& source,
                                             const platform::Rect& portionToOverlay,
                                             const platform::PixelBufferRef& overPixelBuffer,
                                             const platform::Point& atPoint);
  static void overlayARGB_16Bit_PixelBuffer(const platform::PixelBufferRef& source,
                                            const platform::Rect& portionToOverlay,
                                            const platform::PixelBufferRef& overPixelBuffer,
                                            const platform::Point& atPoint);
  static void overlayYUV422_16Bit_PixelBuffer(const platform::PixelBufferRef& source,
                                              const platform::Rect& portionToOverlay,
                                              const platform::PixelBufferRef& overPixelBuffer,
                                              const platform::Point& atPoint);
  static void overlayYUV4444_16Bit_PixelBuffer(const platform::PixelBufferRef& source,
                                               const platform::Rect& portionToOverlay,
                                               const platform::PixelBufferRef& overPixelBuffer,
                                               const platform::Point& atPoint);
  static bool blendImage(const std::shared_ptr<AVMImage>& image, const platform::PixelBufferRef& intoPixelBuffer,
                         uint32_t ofFormat, const platform::Point& atPoint, std::shared_ptr<platform::Error>* error);
  static bool blendImage(const std::shared_ptr<AVMImage>& image, const std::shared_ptr<AVMImage>& intoImage,
                         const platform::Point& atPoint, std::shared_ptr<platform::Error>* error);
  static void blendARGB_8_Bit_Image(const std::shared_ptr<AVMImage>& image,
                                    const platform::PixelBufferRef& overPixelBuffer, const platform::Point& atPoint);
  static void blendARGB_16_Bit_Image(const std::shared_ptr<AVMImage>& image,
                                     const platform::PixelBufferRef& overPixelBuffer, const platform::Point& atPoint);
  static void blendYUV422Image(const std::shared_ptr<AVMImage>& image, const platform::PixelBufferRef& overPixelBuffer,
                               const platform::Point& atPoint, double blendThreshold);
  static void blendYUV422_16Bit_Image(const std::shared_ptr<AVMImage>& image,
                                      const platform::PixelBufferRef& overPixelBuffer, const platform::Point& atPoint,
                                      double blendThreshold);
  static void blendYUV4444_16Bit_Image(const std::shared_ptr<AVMImage>& image,
                                       const platform::PixelBufferRef& overPixelBuffer, const platform::Point& atPoint,
                                       double blendThreshold);
  static void blendYUV422Image(const std::shared_ptr<AVMImage>& image, const std::shared_ptr<AVMImage>& overImage,
                               const platform::Point& atPoint, double blendThreshold);
  static uint32_t argbBlendMapPixelTypeNeededForFinalOutputPixelFormatType(uint32_t pixelFormat);

  // --- Text and colour images ---------------------------------------------------
  static std::shared_ptr<AVMImage> imageFromText(const std::string& text, uint32_t outputPixelFormat,
                                                 const platform::TextAttributes& attributes,
                                                 const std::optional<platform::Color>& backgroundColor,
                                                 double edgeSmoothingFactor, bool buildBlendMap);
  static std::shared_ptr<AVMImage> imageFromText(const std::string& text, uint32_t outputPixelFormat,
                                                 const platform::TextAttributes& attributes,
                                                 const std::optional<platform::Color>& backgroundColor);
  // The attribute-dictionary forms (keys of platform/graphics/text.h).
  static std::shared_ptr<AVMImage> imageFromText(const std::string& text, uint32_t outputPixelFormat,
                                                 const platform::Dictionary& attributes,
                                                 const std::optional<platform::Color>& backgroundColor,
                                                 double edgeSmoothingFactor, bool buildBlendMap) {
    return imageFromText(text, outputPixelFormat, platform::TextAttributesFromDictionary(attributes), backgroundColor,
                         edgeSmoothingFactor, buildBlendMap);
  }
  static std::shared_ptr<AVMImage> imageFromText(const std::string& text, uint32_t outputPixelFormat,
                                                 const platform::Dictionary& attributes,
                                                 const std::optional<platform::Color>& backgroundColor) {
    return imageFromText(text, outputPixelFormat, platform::TextAttributesFromDictionary(attributes), backgroundColor);
  }
  // knownForegroundYUV and knownBackgroundYUV are not used.
  static std::shared_ptr<AVMImage> interpolatedYUV422TextImageFromInputYUV422TextImage(
      const std::shared_ptr<AVMImage>& image, const int* knownForegroundYUV, const int* knownBackgroundYUV);
  static std::shared_ptr<AVMImage> imageFromBackgroundColor(const std::optional<platform::Color>& color,
                                                            const platform::Rect& boundingBox, uint32_t pixelFormat);
  // Draws the sample word of the developer setting kAVMImageSampleWordKey
  // (the attributed string is not used) in Times-Roman at 54 points on a
  // clear background; nullptr when the setting holds no word.
  static std::shared_ptr<AVMImage> imageFromAttributedString(const platform::AttributedString& attributedString,
                                                             uint32_t outputFormat, bool createBlendMap);
  static std::shared_ptr<AVMImage> imageFromAttributedString(const platform::AttributedString& attributedString,
                                                             uint32_t outputFormat) {
    return imageFromAttributedString(attributedString, outputFormat, false);
  }

  // --- Bitmaps, image files and platform pictures -------------------------------
  static std::shared_ptr<AVMImage> imageFromBitmap(const platform::Bitmap& bitmap, uint32_t outputPixelFormat,
                                                   bool createBlendMap);
  static std::shared_ptr<AVMImage> imageFromBitmap(const platform::Bitmap& bitmap, uint32_t outputPixelFormat);
  static std::shared_ptr<AVMImage> imageFromFileAtURL(const platform::URL& url, double scaling,
                                                      const std::shared_ptr<platform::ImageFilter>& filter,
                                                      uint32_t outputPixelFormat, bool createBlendMap);
  static std::shared_ptr<AVMImage> imageFromFileAtURL(const platform::URL& url, double scaling,
                                                      uint32_t outputPixelFormat, bool createBlendMap);
  static std::shared_ptr<AVMImage> imageFromFileAtURL(const platform::URL& url, double scaling,
                                                      uint32_t outputPixelFormat);
  static std::shared_ptr<AVMImage> imageFromFileAtURL(const platform::URL& url, double scaling);
  static std::shared_ptr<AVMImage> imageFromData(const platform::Data& data);
  static platform::ImageRef scaledCIImageMinimumWidth(const platform::ImageRef& image, uint64_t currentWidth,
                                                      uint64_t minimumWidth);
  static platform::ImageRef scaledCIImageMaximumWidth(const platform::ImageRef& image, uint64_t currentWidth,
                                                      uint64_t maximumWidth);
  // The picture view (the platform's image object) of the image.
  platform::ImageRef nsImageEquivalent() const { return wrappedImage_; }
  static platform::ImageRef nsImageEquivalentForCIImage(const platform::ImageRef& image) { return image; }
  static platform::Data pngDataFromTiffData(const platform::Data& tiffData);
  static platform::ImageRef imageByScalingProportionallyToSize(const platform::Size& size,
                                                               const platform::ImageRef& sourceImage);
  static platform::ImageRef panoramicImageSequenceFromListOfTiffImageData(const std::vector<platform::Data>& list,
                                                                          int64_t blendSlices,
                                                                          double imageTransitionPercentage);
  // A new 32-bit ARGB buffer holding the picture.
  static platform::PixelBufferRef pixelBufferFromCGImage(const platform::ImageRef& image);
  // A new buffer of the format over a copy of the picture's bytes.
  static platform::PixelBufferRef argbPixelBufferFromImage(const platform::ImageRef& image, uint32_t argbPixelFormat);
  // A buffer scaled down to the size, in the source's format; nullptr when the
  // source cannot be read or the size is not a reduction.
  static platform::PixelBufferRef scaledARGBPixelBufferFromPixelBuffer(const platform::PixelBufferRef& buffer,
                                                                       int64_t scaledWidth, int64_t scaledHeight);

  // --- Properties ------------------------------------------------------------------
  // The plane setters store what they are given: memory set this way stays
  // its owner's and is not freed by the image.
  const std::vector<void*>& dataPlanes() const { return dataPlanes_; }
  void setDataPlanes(std::vector<void*> planes) { dataPlanes_ = std::move(planes); }
  const std::vector<uint64_t>& lineSizesOfDataPlanes() const { return lineSizesOfDataPlanes_; }
  void setLineSizesOfDataPlanes(std::vector<uint64_t> sizes) { lineSizesOfDataPlanes_ = std::move(sizes); }
  platform::Size dimensions() const { return dimensions_; }
  void setDimensions(const platform::Size& dimensions) { dimensions_ = dimensions; }
  uint64_t bytesPerRow() const { return bytesPerRow_; }
  void setBytesPerRow(uint64_t value) { bytesPerRow_ = value; }
  uint32_t pixelFormat() const { return pixelFormat_; }
  void setPixelFormat(uint32_t pixelFormat) { pixelFormat_ = pixelFormat; }
  const platform::PixelBufferRef& pixelBuffer() const { return pixelBuffer_; }
  void setPixelBuffer(platform::PixelBufferRef buffer) { pixelBuffer_ = std::move(buffer); }
  const platform::ImageRef& wrappedImage() const { return wrappedImage_; }
  void setWrappedImage(platform::ImageRef image) { wrappedImage_ = std::move(image); }
  // nullptr when the image has no blend map; width × height entries otherwise.
  const float* pixelAlphaBlendMap() const { return blendMap_.empty() ? nullptr : blendMap_.data(); }
  size_t pixelAlphaBlendMapCount() const { return blendMap_.size(); }
  void setPixelAlphaBlendMap(std::vector<float> map) { blendMap_ = std::move(map); }
  uint64_t numberOfDataPlanes() const { return numberOfDataPlanes_; }
  void setNumberOfDataPlanes(uint64_t value) { numberOfDataPlanes_ = value; }
  bool manuallyReleasePixelBuffer() const { return manuallyReleasePixelBuffer_; }
  void setManuallyReleasePixelBuffer(bool value) { manuallyReleasePixelBuffer_ = value; }
  bool destoyed() const { return destoyed_; }
  void setDestoyed(bool value) { destoyed_ = value; }
  uint64_t underlyingBitsPerComponent() const { return underlyingBitsPerComponent_; }
  void setUnderlyingBitsPerComponent(uint64_t value) { underlyingBitsPerComponent_ = value; }

 private:
  struct PlaneMemory;
  void adoptOwnPixelBuffer(platform::PixelBufferRef buffer);
  // Allocates the planes of an own-memory image and makes its buffer; false
  // when the format or geometry is refused.
  bool allocateOwnMemory(uint64_t width, uint64_t height, uint32_t pixelFormat, bool singlePlaneOnly,
                         const void* bytes);

  bool manuallyReleasePixelBuffer_ = false;
  bool destoyed_ = false;
  uint32_t pixelFormat_ = 0;
  std::vector<void*> dataPlanes_;
  std::vector<uint64_t> lineSizesOfDataPlanes_;
  uint64_t bytesPerRow_ = 0;
  platform::PixelBufferRef pixelBuffer_;
  platform::ImageRef wrappedImage_;
  std::vector<float> blendMap_;
  uint64_t numberOfDataPlanes_ = 0;
  uint64_t underlyingBitsPerComponent_ = INT64_MAX;
  platform::Size dimensions_;
  std::shared_ptr<PlaneMemory> memory_;
};

using AVMImageRef = std::shared_ptr<AVMImage>;
