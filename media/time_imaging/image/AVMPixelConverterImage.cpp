#include "media/time_imaging/image/AVMPixelConverterImage.h"

AVMImageRef AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(const AVMPixelConverter& converter,
                                                                       const std::vector<const void*>& sourcePlanes,
                                                                       const std::vector<uint64_t>& sizesOfSourceLines,
                                                                       const platform::Size& imageDimensions) {
  AVMPixelConversionFunction function = converter.conversionMethod();
  if (!function || sourcePlanes.empty() || sourcePlanes.size() != sizesOfSourceLines.size()) return nullptr;
  if (!(imageDimensions.width >= 1) || !(imageDimensions.height >= 1)) return nullptr;
  const uint32_t format = AVMPixelConverter::coreVideoPixelFormatForPixelFormat(converter.outputPixelFormat());
  const uint64_t width = static_cast<uint64_t>(imageDimensions.width);
  const uint64_t height = static_cast<uint64_t>(imageDimensions.height);
  AVMImageRef image = AVMImage::imageWithWidth(width, height, format);
  if (!image) return nullptr;
  std::vector<void*> outputPlanes = image->dataPlanes();
  // The image's own line sizes go with it: without them the plain ARGB copy
  // would give the output the source's (possibly padded) line size and
  // write past the image's packed rows.
  std::vector<uint64_t> outputLineSizes = image->lineSizesOfDataPlanes();
  converter.convertPlanes(sourcePlanes, sizesOfSourceLines, outputPlanes, outputLineSizes, width, height);
  return image;
}
