// The pixel converter's conversion into a new image. It lives beside
// AVMImage because the converter's own library sits below the image's.
#pragma once

#include <vector>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"

// A new image of the converter's output layout (its platform pixel format)
// and the given size, filled by the converter's function from the source
// planes; nullptr when the converter has no function or the output layout is
// not a platform layout. The image's rows are packed.
AVMImageRef AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(const AVMPixelConverter& converter,
                                                                       const std::vector<const void*>& sourcePlanes,
                                                                       const std::vector<uint64_t>& sizesOfSourceLines,
                                                                       const platform::Size& imageDimensions);
