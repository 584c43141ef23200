/*
 * Decodes raw frame files in the background and reports each outcome to a weakly held delegate. A
 * request goes onto a serial queue, where the file is read whole, settings are taken from its
 * header if none are held yet, and the pixels are decoded with the held settings. The mutex covers
 * the metadata, the settings and the delegate, which other threads may touch meanwhile; the
 * configured flag is atomic and read without it.
 */
#include "camera_raw/arri/ARRRawDecoder.h"

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "platform/foundation/file_checks.h"

namespace {

// Reads the whole file within the frame budget; empty when it cannot.
platform::Data ReadWholeFile(const platform::URL& url) {
  platform::Data bytes;
  // A pipe or a device in a frame's place would keep the reader waiting.
  if (!url.isValid() || !platform::IsRegularFile(url.path())) return bytes;
  FILE* file = std::fopen(url.path().c_str(), "rb");
  if (!file) return bytes;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    // ftell returns -1 on failure, so the sign is tested before the cast, which would turn it into
    // a huge number. An empty file stops here too.
    if (size > 0 && uint64_t(size) <= kARRMaximumFrameFileBytes && std::fseek(file, 0, SEEK_SET) == 0) {
      bytes.resize(size_t(size));
      // A short read drops everything, so the caller gets the whole file or nothing.
      if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    }
  }
  std::fclose(file);
  return bytes;
}

}  // namespace

ARRRawDecoder::ARRRawDecoder() : decodeQueue_(platform::DispatchQueue::serial("decode queue")) {}

std::shared_ptr<ARRRawDecoder> ARRRawDecoder::decoderWithDelegate(
    const std::shared_ptr<ARRRawDecoderDelegate>& delegate) {
  auto decoder = std::make_shared<ARRRawDecoder>();
  decoder->setDelegate(delegate);
  return decoder;
}

bool ARRRawDecoder::configureDefaultSettings(ArriRaw::ArriRawDecoderSettings& settings,
                                             const ArriRaw::RawImageMetadata& metadata) {
  const ArriRaw::RawImageMetadata copy = metadata;
  return !settings.setFromFileHeader(copy).isError();
}

bool ARRRawDecoder::configureMetadataAndSetttingsFromFileData(const platform::Data& data,
                                                              ArriRaw::ArriRawImageDecoder& decoder) {
  // The mutex is not recursive, so nothing called under this lock may take it again;
  // configureDefaultSettings is static and does not.
  std::lock_guard lock(mutex_);
  const bool ok = !decoder.read(_imageMetadata, data.data(), data.size()).isError() &&
                  configureDefaultSettings(_decoderSettings, _imageMetadata);
  // A failure leaves the flag false, so the next decode tries its own file's header.
  configured_ = ok;
  return ok;
}

void ARRRawDecoder::decodeArriRawSequenceFileAtURL(const platform::URL& url, uint64_t sequenceIndex) {
  // The decode runs even when nobody waits for it; the decoder lives until it has.
  decodeQueue_->async([self = shared_from_this(), url, sequenceIndex] { self->decodeNow(url, sequenceIndex); });
}

void ARRRawDecoder::decodeNow(const platform::URL& url, uint64_t sequenceIndex) {
  std::shared_ptr<ARRDecodedRGBFrame> result;
  const platform::Data bytes = ReadWholeFile(url);
  if (!bytes.empty()) {
    ArriRaw::ArriRawImageDecoder decoder;
    if (configured_ || configureMetadataAndSetttingsFromFileData(bytes, decoder)) {
      ArriRaw::RgbImageDataTpl<uint16_t> frame;
      if (!decoder.setup(decoderSettings()).isError() && !decoder.read(frame, bytes.data(), bytes.size()).isError()) {
        const auto delegateNow = delegate();
        const uint32_t format = delegateNow ? delegateNow->argbPixelFormat() : platform::kPixelFormatType_32ARGB;
        result = ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(
            platform::BoxedValue::valueWithPointer(&frame), format);
      }
    }
  }
  // Reached after a failed read or decode too, with a null result. The delegate is fetched anew
  // because it may have gone during the decode, and called without the mutex held, so it can use
  // the locking getters.
  if (const auto receiver = delegate()) receiver->decodedRGBFrame(result, sequenceIndex, shared_from_this());
}

ArriRaw::ArriRawDecoderSettings ARRRawDecoder::decoderSettings() const {
  std::lock_guard lock(mutex_);
  return _decoderSettings;
}
std::shared_ptr<ARRRawDecoderDelegate> ARRRawDecoder::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
void ARRRawDecoder::setDelegate(const std::shared_ptr<ARRRawDecoderDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}
