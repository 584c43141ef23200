/*
 * Finds a code's table row by linear scan.
 */
#include "media/time_imaging/pixels/AVMPixelFormat.h"

const AVMPixelFormatDescriptor* AVMPixelFormatDescriptorFor(AVMPixelFormat code) {
  for (const AVMPixelFormatDescriptor& entry : kAVMPixelFormatTable) {
    if (entry.code == code) return &entry;
  }
  // kAVMPixelFormatUnset ends here too, having no row.
  return nullptr;
}
