// Feeds arbitrary bytes to the ARRI raw decoder stand-in as one frame file
// held in memory, as the decode queues hand it over: the header, the display
// metadata dictionary and a development at every proxy size must answer
// without a crash, a hang or an allocation the frame does not pay for.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "vendor_sdk/arriraw/arri_raw_sdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  if (length >= ArriRawMeta::kHeaderSize) {
    ArriRawMeta::ArriFileHeaderV3 header;
    std::memcpy(header.bytes, bytes, ArriRawMeta::kHeaderSize);
    ARRDecodeQueue::metadataForRawVolumeHeader(&header);
  }
  ArriRaw::ArriRawImageDecoder decoder;
  ArriRaw::RawImageMetadata metadata;
  if (decoder.read(metadata, bytes, length).isError()) return 0;
  for (int factor = 0; factor <= 2; ++factor) {
    ArriRaw::ArriRawDecoderSettings settings;
    if (settings.setFromFileHeader(metadata).isError()) return 0;
    settings.setProxyMode(factor > 0);
    settings.setProxyFactor(factor);
    if (decoder.setup(settings).isError()) return 0;
    ArriRaw::RgbImageDataTpl<uint16_t> image;
    decoder.read(image, bytes, length);
  }
  return 0;
}
