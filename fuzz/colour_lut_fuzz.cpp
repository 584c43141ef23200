// Feeds arbitrary bytes to the colour LUT loader as a LUT file, builds a
// transformer from it and corrects small buffers with whatever table results.
// Every input must give a table or no table without a crash, a hang or an
// allocation out of proportion to its size.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "colour/CCFColorTransformer.h"
#include "colour/CCFCubicColorTransformer.h"
#include "platform/media/four_char_code.h"

namespace {

const std::string& LUTPath() {
  static const std::string path = [] {
    char folder[] = "/tmp/vardelune-lut-fuzz.XXXXXX";
    const char* made = ::mkdtemp(folder);
    return std::string(made ? made : "/tmp") + "/input.cube";
  }();
  return path;
}

void Correct(const std::shared_ptr<CCFColorTransformer>& transformer, uint32_t format, uint8_t fill) {
  auto buffer = platform::PixelBuffer::create(5, 3, format);
  if (!buffer) return;
  buffer->lockBaseAddress(0);
  auto* bytes = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t i = 0; i < buffer->dataSize(); ++i) bytes[i] = static_cast<uint8_t>(fill + i * 37);
  buffer->unlockBaseAddress(0);
  transformer->transformColorsInPixelBuffer(buffer, format);
  // The cube's banded transform starts threads per frame: its lookups are
  // the dispatch's, so only the one-dimensional direct path runs here.
  if (format == platform::kPixelFormatType_32ARGB &&
      !std::dynamic_pointer_cast<CCFCubicColorTransformer>(transformer)) {
    transformer->transformColorsInPixelBuffer(buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(LUTPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
      platform::URL::fileURLWithPath(LUTPath()), [&](std::shared_ptr<CCFColorTransformer> transformer) {
        if (!transformer) return;
        const uint8_t fill = size > 0 ? data[0] : 0;
        Correct(transformer, platform::kPixelFormatType_32ARGB, fill);
        Correct(transformer, platform::FourCharCode("b64a"), fill);
        Correct(transformer, platform::FourCharCode("2vuy"), fill);
        Correct(transformer, platform::FourCharCode("y416"), fill);
      });
  return 0;
}
