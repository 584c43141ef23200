// Which conversion functions read and write each pixel format, and which of
// them are GPU functions.
#pragma once

#include <span>

#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"
#include "media/time_imaging/pixels/AVMPixelFormat.h"

struct AVMPixelFormatConversionLists {
  AVMPixelFormat format;
  std::span<const AVMPixelConversionFunction> reading;  // functions taking the format as input
  std::span<const AVMPixelConversionFunction> writing;  // functions producing it
};

// nullptr for formats without lists ("py48", "pyv8", "v40>", "r24p", "b24p",
// "R10k", "p32a", "p64a" and codes outside the table).
const AVMPixelFormatConversionLists* AVMPixelConversionListsForPixelFormat(AVMPixelFormat code);

// The nine GPU functions; membership in this list alone makes a function a
// GPU function for the converter's choice.
std::span<const AVMPixelConversionFunction> AVMGPUAcceleratedConversionMethods();
bool AVMIsGPUAcceleratedConversionMethod(AVMPixelConversionFunction function);

struct AVMPixelConversionMethodName {
  AVMPixelConversionFunction function;
  const char* name;
};
// Every conversion function of the lists and the other conversion functions,
// with its name (for logs, tests and benchmarks).
std::span<const AVMPixelConversionMethodName> AVMPixelConversionMethodNames();
const char* AVMPixelConversionFunctionName(AVMPixelConversionFunction function);  // nullptr if unknown
