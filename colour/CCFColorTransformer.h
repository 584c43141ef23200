// Applies a one-dimensional colour look-up table to pixel buffers, and builds
// transformers (one-dimensional or cubic) from LUT text files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "colour/CCFColorLUT.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/graphics/image.h"
#include "platform/media/pixel_buffer.h"

// One table entry.
struct CCFRGBTriplet {
  uint64_t red = 0;
  uint64_t green = 0;
  uint64_t blue = 0;
};

// Table depths a transformer accepts: table values and lattice arithmetic
// are 32-bit.
inline constexpr uint64_t kCCFMaximumTransformationBitDepth = 32;

class CCFColorTransformer : public platform::Archivable, public std::enable_shared_from_this<CCFColorTransformer> {
 public:
  using BuildCompletionHandler = std::function<void(std::shared_ptr<CCFColorTransformer>)>;

  // Loads the LUT file on the calling thread and calls the handler once,
  // before returning: nullptr when the file gives no usable table, a cubic
  // transformer for a cube, else a one-dimensional one. Nothing happens
  // without a handler.
  static void asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(const platform::URL& url,
                                                                      const BuildCompletionHandler& completionHandler);
  static void createColorTransformerFromColorLUTFileAtURL(const platform::URL& url,
                                                          const BuildCompletionHandler& completionHandler);
  static std::shared_ptr<CCFColorTransformer> colorTransformerFromRGBDictionaries(
      const CCFColorDictionaries& dictionaries, uint64_t withColorTransformationBitDepth);
  static bool fillColorTransformerColorTransformationTable(CCFColorTransformer& transformer,
                                                           const CCFColorDictionaries& withValuesInRGBDictionaries);
  static uint64_t defaultTransformationColorDepth() { return 8; }
  static CCFColorDictionaries defaultRGBDictionaries();
  // An 8-bit ARGB buffer of the image's size holding its pixels (alpha byte
  // 255); nullptr when the image has no pixels to draw.
  static platform::PixelBufferRef cvPixelBufferRefFromNSImage(const platform::ImageRef& image);

  CCFColorTransformer();
  ~CCFColorTransformer() override;
  CCFColorTransformer(const CCFColorTransformer&) = delete;
  CCFColorTransformer& operator=(const CCFColorTransformer&) = delete;

  std::vector<std::string> archiveClassNames() const override { return {"CCFColorTransformer", "NSObject"}; }

  const CCFRGBTriplet* transformationLookupTable() const { return table_.get(); }
  CCFRGBTriplet* mutableTransformationLookupTable() { return table_.get(); }
  uint64_t numberOfEntriesInTransformationTable() const { return entryCount_; }
  uint64_t colorBitDepthOfTransformationTable() const { return tableDepth_; }
  void setColorBitDepthOfTransformationTable(uint64_t depth) { tableDepth_ = depth; }
  std::shared_ptr<platform::DispatchQueue> transformationQueue() const;
  void setTransformationQueue(std::shared_ptr<platform::DispatchQueue> queue);

  virtual bool allNeededTablesHaveBeenConstructed() const;
  virtual void constructTransformationTableOfSize(uint64_t count);
  void tearDownTransformationLookupTable();
  virtual void tearDownTransformer();

  // Corrects the triple in place. Table indexes outside the table leave
  // that component unchanged.
  virtual void correctRedValue(int32_t* red, int32_t* green, int32_t* blue, int32_t inputBitDepth) const;

  // Dispatch by Core Video format; unknown formats are left unchanged. A
  // format the transformer corrects in parallel bands goes to its bands.
  void transformColorsInPixelBuffer(const platform::PixelBufferRef& buffer, uint32_t pixelType);
  // 8-bit ARGB in place.
  virtual void transformColorsInPixelBuffer(const platform::PixelBufferRef& buffer);
  // 8-bit ARGB from source into destination's red, green and blue bytes.
  void transformColorsInPixelBuffer(const platform::PixelBufferRef& source,
                                    const platform::PixelBufferRef& placeCorrectionsInPixelBuffer);
  // On transformationQueue; the handler (when set) runs once afterwards.
  virtual void asynchronuslyTransformColorsInPixelBuffer(const platform::PixelBufferRef& buffer,
                                                         std::function<void()> completionHandler);

  void transformColorsInARGB32PixelBuffer(const platform::PixelBufferRef& buffer);
  void transformColorsInARGB64PixelBuffer(const platform::PixelBufferRef& buffer);
  void transformColorsInYUV422_EightBit_PixelBuffer(const platform::PixelBufferRef& buffer);
  void transformColorsInYUV422_Sixteen_Bit_PixelBuffer(const platform::PixelBufferRef& buffer);
  void transformColorsInYUV4444PixelBuffer(const platform::PixelBufferRef& buffer);
  void transformColorsInYUV422PixelBuffer(const platform::PixelBufferRef& buffer, uint64_t bitDepth);

  CCFColorDictionaries rgbLutValueDictionariesWithRedKey(const std::string& redKey, const std::string& greenKey,
                                                         const std::string& andBlueKey) const;
  virtual std::shared_ptr<CCFColorTransformer> configuredColorTransformer() const;

 protected:
  // The byte each 8-bit component value becomes in the direct ARGB path.
  struct ByteLookup {
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
  };
  ByteLookup directByteLookup() const;
  // Corrects the buffer in parallel bands when this transformer has a banded
  // transform for the format, with the per-pixel result; false when it has
  // none and the per-pixel loop is to run.
  virtual bool transformColorsInBands(const platform::PixelBufferRef& buffer, uint32_t pixelType);

 private:
  std::unique_ptr<CCFRGBTriplet[]> table_;
  uint64_t entryCount_ = 0;
  uint64_t tableDepth_ = 0;
  mutable std::mutex queueMutex_;
  std::shared_ptr<platform::DispatchQueue> transformationQueue_;
};

// Signed 32-bit shifts with the count taken modulo 32, as the colour
// formulas define them.
inline int32_t CCFShiftLeft(int32_t x, int64_t count) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(x) << (count & 31));
}
inline int32_t CCFShiftRight(int32_t x, int64_t count) noexcept { return x >> (count & 31); }
