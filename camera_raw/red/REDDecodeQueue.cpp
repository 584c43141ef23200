/*
 * Frames take one path here: decodeNative sizes an aligned block from the clip and the scale
 * factor, lets the decoder fill it and returns packed bytes, which its three callers then put into
 * a pixel buffer, convert into an image or reorder to ARGB. The clip must be loaded before that,
 * by the constructor that takes a URL, by loadClip, or by decodeFrameAtIndex, which loads on
 * demand. Scale factor and decode mode are set as a pair, because the block size follows the one
 * and the decoder follows the other. After construction the clip, its URL and the converter are
 * touched under one mutex, which is not recursive.
 */
#include "camera_raw/red/REDDecodeQueue.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMPixelConverterImage.h"
#include "media/time_imaging/pixels/AVMPixelFormat.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"
#include "platform/media/four_char_code.h"
#include "platform/process/process.h"

namespace {

constexpr uint32_t kBGRA = platform::FourCharCode("BGRA");
constexpr uint32_t kB48R = platform::FourCharCode("b48r");
constexpr uint32_t k2VUY = platform::FourCharCode("2vuy");
constexpr uint32_t kB64A = platform::FourCharCode("b64a");
constexpr uint32_t kY416 = platform::FourCharCode("y416");

// The decoder library is set up once per process, from the bundle's own
// library folder (never a relative folder, which would load a library lying in
// the working folder).
void EnsureSdkInitialized() {
  // A failed set-up is only logged. The lambda still returns normally, so call_once counts it as
  // done and later calls do not try again.
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string folder = platform::BundleLibFolder();
    if (R3DSDK::InitializeSdk(folder.c_str(), 0) != R3DSDK::ISInitializeOK) {
      platform::Log("R3D decoder could not be initialised from %s", folder.c_str());
    }
  });
}

// Asks for alignment - 1 spare bytes, so that an aligned address with size bytes after it always
// lies inside the block. With alignment 16 and a block at 0x1009, (0x1009 + 15) & ~15 gives
// 0x1010, and size comes back as the offset 7. The mask works only for powers of two. On failure
// size keeps the wanted size.
void* AlignedAllocation(size_t& size, size_t alignment) {
  void* block = std::malloc(size + alignment - 1);
  if (!block) return nullptr;
  const auto address = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = (address + alignment - 1) & ~uintptr_t(alignment - 1);
  size = size_t(aligned - address);
  return reinterpret_cast<void*>(aligned);
}

// A clip opened for one question.
struct OpenedClip {
  // An invalid URL skips the load, so callers have to ask loaded() before they read facts from the
  // clip.
  explicit OpenedClip(const platform::URL& url) {
    EnsureSdkInitialized();
    if (url.isValid()) clip.LoadFrom(url.path().c_str());
  }
  bool loaded() const { return clip.Status() == R3DSDK::LSClipLoaded; }
  R3DSDK::Clip clip;
};

// Appends the four bytes from the highest down: 28 becomes 0, 0, 0, 28. The shift is signed so
// that the loop can end at -8.
void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

std::shared_ptr<AVMPixelConverter> ConverterBetween(uint32_t from, uint32_t to) {
  return AVMPixelConverter::pixelConverterWithInputPixelFormat(
      AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(from),
      AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(to), true);
}

}  // namespace

void* AlignedMalloc(size_t& size) { return AlignedAllocation(size, 16); }
void* AlignedAudioMalloc(size_t& size) { return AlignedAllocation(size, 512); }
// The offset is the value the allocation wrote back, not the size that was asked for. Subtracting
// it recovers the address malloc returned, the only one free accepts. A null pointer is ignored.
void AlignedFree(void* pointer, size_t offset) {
  if (pointer) std::free(static_cast<uint8_t*>(pointer) - offset);
}

// ---- creation

REDDecodeQueue::REDDecodeQueue() : REDDecodeQueue(nullptr, nullptr) {}

// A failed load does not throw; it shows only in clipLoadStatus_. The load comes before the
// options are read because a desired size is turned into a scale factor with the clip's own width
// and height. Among the options the decode mode key wins over the desired size, and that wins over
// the scale factor; with none of them the member defaults of one eighth stay.
REDDecodeQueue::REDDecodeQueue(const platform::URL* url, const platform::Dictionary* options) {
  EnsureSdkInitialized();
  if (url && url->isValid()) {
    clipURL_ = *url;
    clipLoadStatus_ = clip_.LoadFrom(url->path().c_str());
  }
  const platform::Value* desired = options ? options->find(kAVMDesiredOutputDimensionsValue) : nullptr;
  const platform::Value* scale = options ? options->find(kAVMScaleFactorKey) : nullptr;
  if (options && options->contains(kREDDecodeModeConfigurationKey)) {
    scaleFactor_ = 8;
    decodeMode_ = R3DSDK::DecodeEighthResolutionGood;
  } else if (desired && desired->objectAs<platform::BoxedValue>()) {
    const platform::Size size = desired->objectAs<platform::BoxedValue>()->sizeValue();
    updateDecodeQueueScaleFactor(scaleFactorForDesiredDimensions(size, clip_.Width(), clip_.Height()));
  } else if (scale && scale->isNumber()) {
    // The fraction is cut off, so 2.9 asks for 2. Zero, negative and NaN factors all become 0,
    // which the step table turns into full resolution.
    const float factor = scale->isReal() ? float(scale->doubleValue()) : float(scale->integerValue());
    updateDecodeQueueScaleFactor(factor > 0 ? uint64_t(factor) : 0);
  }
  redFrameDecodeQueue_ = platform::DispatchQueue::serial("red frame decode queue");
  // Stored directly and not through setDecodedPixelFormat, so no converter is made here.
  // decodedFrameAtIndex returns nullptr until one is set.
  decodedPixelFormat_ =
      options ? uint32_t(options->unsignedIntegerForKey(kAVMFormatTypeKey, platform::kPixelFormatType_32ARGB))
              : platform::kPixelFormatType_32ARGB;
}

std::shared_ptr<REDDecodeQueue> REDDecodeQueue::decodeQueueForRedFileAtURL(const platform::URL& url,
                                                                           const platform::Dictionary* options) {
  auto queue = std::make_shared<REDDecodeQueue>(&url, options);
  // Status 0 is the success value of LoadFrom; with any other the new queue is dropped.
  return queue->clipLoadStatus() == 0 ? queue : nullptr;
}

std::shared_ptr<REDDecodeQueue> REDDecodeQueue::decodeQueueForRedFileAtURL(const platform::URL& url, double scaleFactor,
                                                                           int64_t decodedImagePixelDepth) {
  // The check opens and drops a clip of its own. The queue gets just the URL and keeps status 7,
  // which is what makes decodeFrameAtIndex load the clip later.
  if (!canLoadClipFileAtURL(url)) return nullptr;
  auto queue = std::make_shared<REDDecodeQueue>();
  queue->updateDecodeQueueScaleFactor(scaleFactor > 0 ? uint64_t(scaleFactor) : 0);
  queue->setClipURL(url);
  queue->decodedPixelFormat_ = nativePixelFormatAtBitDepth(decodedImagePixelDepth);
  return queue;
}

// ---- facts of a file

bool REDDecodeQueue::canLoadClipFileAtURL(const platform::URL& url) {
  // The name is tested before the file is opened, so files with another extension cost no decoder
  // work. The lambda takes unsigned char because toupper is undefined for negative char values.
  std::string extension = url.pathExtension();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  if (extension != "R3D") return false;
  return OpenedClip(url).loaded();
}

bool REDDecodeQueue::clipFileAtURLHasAudio(const platform::URL& url) {
  if (!canLoadClipFileAtURL(url)) return false;
  // canLoadClipFileAtURL has already closed its clip, so this is a second load that can fail by
  // itself. That is why loaded() is asked again, here and in the functions below.
  OpenedClip opened(url);
  size_t largest = 0;
  return opened.loaded() && opened.clip.AudioBlockCountAndSize(&largest) > 0;
}

platform::Size REDDecodeQueue::nativeDimensionsForR3DFile(const platform::URL& url) {
  if (!canLoadClipFileAtURL(url)) return {0, 0};
  OpenedClip opened(url);
  if (!opened.loaded()) return {0, 0};
  return platform::SizeMake(double(opened.clip.Width()), double(opened.clip.Height()));
}

double REDDecodeQueue::videoFrameRateForR3DFile(const platform::URL& url) {
  if (!canLoadClipFileAtURL(url)) return 0;
  OpenedClip opened(url);
  return opened.loaded() ? double(opened.clip.VideoAudioFramerate()) : 0;
}

// Judges by loading alone: unlike the frame rate and the dimensions, the count does not depend on
// the file's extension.
uint64_t REDDecodeQueue::videoFramesInR3DFileAtURL(const platform::URL& url) {
  if (!url.isValid()) return uint64_t(platform::kNSNotFound);
  OpenedClip opened(url);
  return opened.loaded() ? opened.clip.VideoFrameCount() : uint64_t(platform::kNSNotFound);
}

std::optional<std::string> REDDecodeQueue::textualTimecodeForR3DFileAtURL(const platform::URL& url) {
  OpenedClip opened(url);
  if (!opened.loaded()) return std::nullopt;
  const char* text = opened.clip.Timecode(0);
  if (!text) return std::nullopt;
  // Copied into a string of its own, so the result does not depend on the clip, which is closed on
  // return.
  return std::string(text);
}

std::optional<std::string> REDDecodeQueue::uuidForR3DFileAtURL(const platform::URL& url) {
  if (!canLoadClipFileAtURL(url)) return std::nullopt;
  OpenedClip opened(url);
  // The buffer starts zeroed and its last byte is set to zero after the call, so the string built
  // from it ends within 128 bytes even if the decoder fills the whole buffer.
  char buffer[128] = {};
  if (!opened.loaded() || !opened.clip.Uuid(buffer, sizeof buffer)) return std::nullopt;
  buffer[sizeof buffer - 1] = 0;
  return std::string(buffer);
}

// The mask with 0xF drops the higher bits: 11 is binary 1011 and gives 3, while 0xF3 keeps only
// 0011 and gives 2.
uint32_t REDDecodeQueue::channelCountOfChannelMask(uint32_t mask) { return uint32_t(std::popcount(mask & 0xFu)); }

// The magic and six 32-bit words make 4 + 6 * 4 = 28 bytes, the header size stated in the first
// word. Adding or removing a word means changing that number too, since readers use it to find the
// samples.
std::vector<uint8_t> REDDecodeQueue::sunAudioHeader(uint32_t sampleRate, uint32_t channels) {
  std::vector<uint8_t> header = {'.', 's', 'n', 'd'};
  PutBigEndian(header, 28);           // header size
  PutBigEndian(header, 0xFFFFFFFFu);  // data size not stated
  PutBigEndian(header, 5);            // 32-bit linear samples
  PutBigEndian(header, sampleRate);
  PutBigEndian(header, channels);
  PutBigEndian(header, 0);
  return header;
}

// Collects the header and the decoded blocks in memory and writes the file in one step at the end.
// It returns false before writing anything if the clip has no audio blocks or the block size is 0.
bool REDDecodeQueue::extractAudioFromR3DFileAtURL(const platform::URL& url, const platform::URL& outputToFileAtURL) {
  if (!canLoadClipFileAtURL(url) || !outputToFileAtURL.isValid()) return false;
  OpenedClip opened(url);
  size_t largest = 0;
  const size_t blocks = opened.loaded() ? opened.clip.AudioBlockCountAndSize(&largest) : 0;
  if (blocks == 0 || largest == 0) return false;
  const uint32_t sampleRate = opened.clip.MetadataItemAsInt(R3DSDK::RMD_SAMPLERATE);
  const uint32_t channels = channelCountOfChannelMask(opened.clip.MetadataItemAsInt(R3DSDK::RMD_CHANNEL_MASK));

  // Goes in as the block size and comes out as the offset for AlignedFree, so largest has to be
  // kept apart for the loop.
  size_t offset = largest;
  void* buffer = AlignedAudioMalloc(offset);
  if (!buffer) return false;
  std::vector<uint8_t> file = sunAudioHeader(sampleRate, channels);
  for (size_t block = 0; block < blocks; ++block) {
    // Set anew for each block, because the decoder takes the capacity in this variable and returns
    // the byte count in it. The test against largest then keeps the copy from reading past the
    // buffer.
    size_t size = largest;
    if (opened.clip.DecodeAudioBlock(block, buffer, &size) == R3DSDK::DSDecodeOK && size <= largest) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      file.insert(file.end(), bytes, bytes + size);
    } else {
      platform::Log("problem");
    }
  }
  // The samples have been copied into file, so the block can go before the write.
  AlignedFree(buffer, offset);
  return platform::WriteFileIntoPlace(outputToFileAtURL.path(), file.data(), file.size());
}

// Depths below 16, such as 8, 10 or 12, give the 8-bit format; 16 and above give the 16-bit one.
uint32_t REDDecodeQueue::nativePixelFormatAtBitDepth(int64_t bitDepth) { return bitDepth < 16 ? kBGRA : kB48R; }

// Offers the 16-bit format first. The stop flag is looked at after each call, so a caller that
// sets it at once sees only that one.
void REDDecodeQueue::enumerateNativePixelFormats(const std::function<void(uint32_t, bool*)>& block) {
  if (!block) return;
  bool stop = false;
  for (const uint32_t format : {kB48R, kBGRA}) {
    block(format, &stop);
    if (stop) return;
  }
}

uint64_t REDDecodeQueue::scaleFactorForDesiredDimensions(platform::Size desired, uint64_t fullWidth,
                                                         uint64_t fullHeight) {
  const double w = desired.width, h = desired.height;
  // A width below 1 becomes 0, which skips the exact test and its division by zero. A full width
  // of 0 passes the test for any whole width and yields 0, which updateDecodeQueueScaleFactor
  // takes as full resolution.
  const auto wholeWidth = w >= 1 ? uint64_t(w) : 0;
  // An exact multiple of the width decides alone; the height is not consulted.
  if (wholeWidth > 0 && fullWidth % wholeWidth == 0) return uint64_t(double(fullWidth) / w);
  uint64_t s = 1;
  // Doubles s until the scaled width or height no longer exceeds the wanted one, then goes back
  // one step. For 4096 x 2160 and a wish of 1000 x 500, s runs 1, 2, 4, 8 and stops as 512 is not
  // above 1000; halving gives 4, a picture of 1024 x 540 that still covers the wish.
  if (double(fullWidth) > w) {
    do {
      if (double(fullHeight / s) <= h) break;
      s *= 2;
    } while (double(fullWidth / s) > w);
  }
  if (s > 1) s /= 2;
  return s;
}

// ---- decoding

void REDDecodeQueue::updateDecodeQueueScaleFactor(uint64_t requestedFactor) {
  struct Step {
    uint64_t atLeast;
    uint64_t factor;
    uint32_t mode;
  };
  // Ordered from the largest step down, so the first match is the largest factor not above the
  // request: 12 gives 8, 3 gives 2, 40 gives 16. The last row starts at 0 and catches 0 and 1, so
  // a row always matches. Each factor must fit its mode, or the output block would have the wrong
  // size for the decoded frame.
  static constexpr Step kSteps[] = {{16, 16, R3DSDK::DecodeSixteenthResolutionGood},
                                    {8, 8, R3DSDK::DecodeEighthResolutionGood},
                                    {4, 4, R3DSDK::DecodeQuarterResolutionGood},
                                    {2, 2, R3DSDK::DecodeHalfResolutionPremium},
                                    {0, 1, R3DSDK::DecodeFullResolutionPremium}};
  for (const Step& step : kSteps) {
    if (requestedFactor >= step.atLeast) {
      scaleFactor_ = step.factor;
      decodeMode_ = step.mode;
      return;
    }
  }
}

// The converter's source has to be the layout that decodedFrameAtIndex decodes for the same
// format: BGRA for 32-bit ARGB and '2vuy', 'b48r' for 'b64a' and 'y416'. A format added here needs
// the matching choice there.
void REDDecodeQueue::setDecodedPixelFormat(uint32_t pixelFormat) {
  decodedPixelFormat_ = pixelFormat;
  std::shared_ptr<AVMPixelConverter> converter;
  if (pixelFormat == platform::kPixelFormatType_32ARGB || pixelFormat == k2VUY) {
    converter = ConverterBetween(kBGRA, pixelFormat);
  } else if (pixelFormat == kB64A || pixelFormat == kY416) {
    converter = ConverterBetween(kB48R, pixelFormat);
  } else {
    return;  // the previous converter stays
  }
  setPixelConverter(converter);
}

platform::Size REDDecodeQueue::decodedVideoDimensions() const {
  std::lock_guard lock(mutex_);
  // Guards the divisions below against a zero factor. They are whole-number divisions, so a height
  // of 135 at factor 8 gives 16.
  const uint64_t scale = std::max<uint64_t>(scaleFactor_, 1);
  return platform::SizeMake(double(clip_.Width() / scale), double(clip_.Height() / scale));
}

uint64_t REDDecodeQueue::totalClipFrames() const {
  std::lock_guard lock(mutex_);
  return clip_.VideoFrameCount();
}

double REDDecodeQueue::videoFrameRate() const {
  std::lock_guard lock(mutex_);
  return clip_.Status() == R3DSDK::LSClipLoaded ? double(clip_.VideoAudioFramerate()) : 0;
}

bool REDDecodeQueue::loadClip() {
  std::lock_guard lock(mutex_);
  if (!clipURL_.isValid()) {
    clipLoadStatus_ = kREDNoClipURLLoadStatus;
    return false;
  }
  clipLoadStatus_ = clip_.LoadFrom(clipURL_.path().c_str());
  return clipLoadStatus_ == 0;
}

// Does not load the clip. The sizes are written once the decoder has been called, even if it
// fails; on the earlier returns they stay as the caller set them.
std::optional<std::vector<uint8_t>> REDDecodeQueue::decodeNative(uint64_t index, uint32_t pixelType, uint64_t* width,
                                                                 uint64_t* height) {
  // Must come before the lock below, since decodedVideoDimensions takes the same mutex and locking
  // it twice in one thread would hang.
  const platform::Size size = decodedVideoDimensions();
  const auto w = uint64_t(size.width), h = uint64_t(size.height);
  const size_t bytesPerPixel = R3DSDK::BytesPerPixelOfPixelType(pixelType);
  if (w == 0 || h == 0 || bytesPerPixel == 0) return std::nullopt;
  // A 64 x 32 clip at factor 2 in 16-bit RGB needs 32 * 16 * 6 = 3072 bytes.
  const size_t total = size_t(w * h * bytesPerPixel);
  size_t offset = total;
  void* buffer = AlignedMalloc(offset);
  if (!buffer) return std::nullopt;
  R3DSDK::VideoDecodeJob job;
  job.Mode = decodeMode_;
  job.PixelType = pixelType;
  job.OutputBuffer = buffer;
  job.BytesPerRow = size_t(w) * bytesPerPixel;
  job.OutputBufferSize = total;
  R3DSDK::DecodeStatus status;
  {
    // Held for the decoder call alone, so that frames wanted by several threads use the clip one
    // after another while allocating and copying go on in parallel.
    std::lock_guard lock(mutex_);
    status = clip_.DecodeVideoFrame(size_t(index), job);
  }
  std::optional<std::vector<uint8_t>> bytes;
  if (status == R3DSDK::DSDecodeOK) {
    const auto* data = static_cast<const uint8_t*>(buffer);
    // Copied out so that the aligned block can be freed at one place, whether or not the decode
    // succeeded.
    bytes.emplace(data, data + total);
  }
  AlignedFree(buffer, offset);
  *width = w;
  *height = h;
  return bytes;
}

bool REDDecodeQueue::decodeFrameAtIndex(uint64_t index, platform::PixelBufferRef* outputToPixelBuffer) {
  if (!outputToPixelBuffer) return false;
  // Loads only while the status is not 0, so later frames reuse the clip. A failed load is tried
  // again at the next call.
  if (clipLoadStatus_ != 0 && !loadClip()) return false;
  // Read once, so the check, the decode and the new buffer agree even if another thread changes
  // the format meanwhile.
  const uint32_t format = decodedPixelFormat_;
  const bool deep = AVMMediaFormat::bitsPerCVPixelFormatSample(format) == 16;
  // The decoded bytes are handed over unchanged, so only the native layout
  // of each depth describes them truly; any other format would be garbage.
  if (format != (deep ? kB48R : kBGRA)) {
    platform::Log("RED frames decode only into their native pixel formats");
    return false;
  }
  uint64_t w = 0, h = 0;
  const auto bytes =
      decodeNative(index, deep ? R3DSDK::kPixelTypeRGB16Interleaved : R3DSDK::kPixelTypeBGRA8Interleaved, &w, &h);
  if (!bytes) return false;
  const void* planes[] = {bytes->data()};
  return AVMImage::fillEssenceOfPixelBufferRef(outputToPixelBuffer, planes, w, h, format);
}

std::shared_ptr<AVMImage> REDDecodeQueue::decodedFrameAtIndex(uint64_t index) {
  const uint32_t format = decodedPixelFormat_;
  const bool deep = format == kY416 || format == kB64A;
  const uint32_t pixelType = deep ? R3DSDK::kPixelTypeRGB16Interleaved : R3DSDK::kPixelTypeBGRA8Interleaved;
  uint64_t w = 0, h = 0;
  const auto bytes = decodeNative(index, pixelType, &w, &h);
  // Holding the shared pointer keeps this converter alive through the conversion, even if
  // setPixelConverter replaces it meanwhile.
  const auto converter = pixelConverter();
  if (!bytes || !converter) return nullptr;
  return AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(*converter, {bytes->data()},
                                                                    {w * R3DSDK::BytesPerPixelOfPixelType(pixelType)},
                                                                    platform::SizeMake(double(w), double(h)));
}

void REDDecodeQueue::asynchronuslyDecodeFramesAtIndexes(
    std::vector<uint64_t> indexes, std::function<void(const REDDecodedImages&)> completionHandler) {
  // The batch keeps the queue alive until its block has run.
  redFrameDecodeQueue_->async([this, self = shared_from_this(), indexes = std::move(indexes),
                               completionHandler = std::move(completionHandler)] {
    REDDecodedImages images;
    // A frame that fails to decode is skipped and its index is missing from the map. An index
    // listed twice is decoded twice and the later image replaces the earlier one.
    for (const uint64_t index : indexes) {
      uint64_t w = 0, h = 0;
      const auto bytes = decodeNative(index, R3DSDK::kPixelTypeBGRA8Interleaved, &w, &h);
      if (!bytes) continue;
      // B, G, R, A bytes become A, R, G, B with full alpha.
      std::vector<uint8_t> argb(bytes->size());
      // Source bytes 10, 20, 30, 40 become 255, 30, 20, 10; the source's fourth byte is dropped.
      for (size_t i = 0; i + 3 < bytes->size(); i += 4) {
        argb[i] = 255;
        argb[i + 1] = (*bytes)[i + 2];
        argb[i + 2] = (*bytes)[i + 1];
        argb[i + 3] = (*bytes)[i];
      }
      // The pictures are 32-bit ARGB; an image of another format gets them
      // converted, so that an image's bytes always match its format.
      const uint32_t format = decodedPixelFormat_;
      std::shared_ptr<AVMImage> image;
      if (format == platform::kPixelFormatType_32ARGB) {
        image = AVMImage::imageWithWidth(w, h, format);
        if (image && !image->copyBytesIntoUnderlyingPixelBuffer(argb.data(), argb.size())) image = nullptr;
      } else if (const auto converter = ConverterBetween(platform::kPixelFormatType_32ARGB, format);
                 converter && converter->conversionMethod()) {
        image = AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(*converter, {argb.data()}, {w * 4},
                                                                           platform::SizeMake(double(w), double(h)));
      } else {
        // Without a usable converter the image keeps the ARGB bytes and is labelled as ARGB, so
        // callers should read the image's own format rather than assume the queue's.
        image = AVMImage::imageWithWidth(w, h, platform::kPixelFormatType_32ARGB);
        if (image && !image->copyBytesIntoUnderlyingPixelBuffer(argb.data(), argb.size())) image = nullptr;
      }
      if (image) images[index] = image;
    }
    // Runs even when no frame decoded, with an empty map. It runs on the serial queue, so a slow
    // handler holds up the next batch.
    if (completionHandler) completionHandler(images);
  });
}

platform::URL REDDecodeQueue::clipURL() const {
  std::lock_guard lock(mutex_);
  return clipURL_;
}
// Changes the URL only. A clip already loaded stays in use until loadClip is called, as
// decodeFrameAtIndex does not reload while the status is 0.
void REDDecodeQueue::setClipURL(const platform::URL& url) {
  std::lock_guard lock(mutex_);
  clipURL_ = url;
}
std::shared_ptr<AVMPixelConverter> REDDecodeQueue::pixelConverter() const {
  std::lock_guard lock(mutex_);
  return pixelConverter_;
}
void REDDecodeQueue::setPixelConverter(const std::shared_ptr<AVMPixelConverter>& converter) {
  std::lock_guard lock(mutex_);
  pixelConverter_ = converter;
}
std::shared_ptr<platform::Archivable> REDDecodeQueue::colorTransformer() const {
  std::lock_guard lock(mutex_);
  return colorTransformer_;
}
void REDDecodeQueue::setColorTransformer(const std::shared_ptr<platform::Archivable>& transformer) {
  std::lock_guard lock(mutex_);
  colorTransformer_ = transformer;
}
