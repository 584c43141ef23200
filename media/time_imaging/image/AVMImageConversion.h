// Runs one pixel conversion function over a whole picture: the input plane
// with its bytes per row into the planes of an own-memory image.
#pragma once

#include <cstdint>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"

void AVMImageConvertWholePicture(AVMPixelConversionFunction function, const void* input, uint64_t inputBytesPerRow,
                                 const AVMImageRef& image);
