/*
 * Turns CinemaDNG frame files into 8-bit RGB pictures, pixel buffers and images at a chosen width,
 * and answers questions about a frame's size, timecode and rate. A frame's bytes are read whole,
 * prepared, handed to LibRaw and unpacked, then developed and, if still too wide, averaged down;
 * the single-frame, batch and asynchronous decoders share that path. The width settings live in
 * the queue object and persist, so settings passed with one batch also govern later calls.
 * Asynchronous requests run on the queue's execution queue, which must be set before they are
 * made. Failures come back as false, nullopt, null or a missing registry entry rather than as
 * exceptions from LibRaw.
 */
#include "camera_raw/cinemadng/ADBDecodeQueue.h"

#include <libraw/libraw.h>
#include <strings.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

#include "camera_raw/cinemadng/ADBDNGFrameBytes.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMPixelConverterImage.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "media/time_imaging/pixels/AVMPixelFormat.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/media/four_char_code.h"

namespace {

// The pixel formats a caller may request for registry images through kAVMFormatTypeKey;
// RegistryPixelFormat maps other codes to 32ARGB.
constexpr uint32_t k2VUY = platform::FourCharCode("2vuy");
constexpr uint32_t kB64A = platform::FourCharCode("b64a");
constexpr uint32_t kY416 = platform::FourCharCode("y416");

// Ignores case, so "A001.DNG" passes. The decoders test it before opening a file; the size,
// timecode and rate queries go by content alone.
bool HasDNGExtension(const platform::URL& url) { return ::strcasecmp(url.pathExtension().c_str(), "dng") == 0; }

// How far a frame file got when it was opened.
enum class FrameState {
  NotDNG,   // not a file LibRaw reads, or not a DNG: an invalid frame
  Damaged,  // a DNG whose header or raw data cannot be read in full
  Read,     // the raw image is in memory
};

// A LibRaw instance together with the memory it reads from. It can be moved, because moving the
// vector hands over its storage without changing the address LibRaw holds.
struct OpenedFrame {
  // The bytes LibRaw reads from; they outlive it.
  std::vector<uint8_t> bytes;
  // Declared after the bytes so that it is destroyed before them. Null for a frame refused during
  // preparation, so check the state for Read before using it or the upright sizes.
  std::unique_ptr<LibRaw> raw;
  FrameState state = FrameState::NotDNG;

  // Upright size at full resolution: orientations that turn the picture by
  // a quarter exchange width and height.
  uint64_t uprightWidth() const {
    // LibRaw's flip is 3 for a half turn and 5 or 6 for the quarter turns, so bit 4 marks the
    // exchange. A 4096 × 2160 frame with flip 6 has an upright width of 2160.
    const auto& sizes = raw->imgdata.sizes;
    return (sizes.flip & 4) ? sizes.height : sizes.width;
  }
  uint64_t uprightHeight() const {
    const auto& sizes = raw->imgdata.sizes;
    return (sizes.flip & 4) ? sizes.width : sizes.height;
  }
};

// Opens the file and reads its raw image. LibRaw reports damage by return
// codes; anything it throws past them (an allocation that fails) counts as
// damage too.
OpenedFrame OpenFrame(const std::function<int(LibRaw&)>& open) {
  // The callback supplies the source, a path or a buffer, so both share the same checks. The state
  // starts as NotDNG and is changed once more is known, which lets the early returns below leave
  // it alone.
  OpenedFrame frame;
  try {
    frame.raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    // Short reads are reported through the return codes; LibRaw's own
    // handler would print them to the console.
    frame.raw->set_dataerror_handler([](void*, const char*, const int) {}, nullptr);
    const int opened = open(*frame.raw);
    if (opened != LIBRAW_SUCCESS) {
      // An input error means the data ended or could not be read, which counts as damage; other
      // failures mean LibRaw does not recognise or support the content.
      frame.state = opened == LIBRAW_IO_ERROR ? FrameState::Damaged : FrameState::NotDNG;
      return frame;
    }
    // LibRaw also opens raw formats of other cameras. Those have no DNG version and stay NotDNG.
    if (frame.raw->imgdata.idata.dng_version == 0) return frame;
    const auto& sizes = frame.raw->imgdata.sizes;
    // Widened before multiplying: both sides are 16-bit, and 65,535 × 65,535 does not fit in a
    // signed 32-bit int. The test comes before unpack() so that a header with huge dimensions is
    // turned down before memory is allocated for its samples.
    const uint64_t pixels = uint64_t(sizes.raw_width) * sizes.raw_height;
    if (pixels == 0 || pixels > kADBMaximumFramePixels || sizes.width == 0 || sizes.height == 0) {
      frame.state = FrameState::Damaged;
      return frame;
    }
    // Opening parses the metadata only; unpack() reads the samples. Read therefore promises that
    // the whole raw image was decoded, not merely that the header made sense.
    frame.state = frame.raw->unpack() == LIBRAW_SUCCESS ? FrameState::Read : FrameState::Damaged;
  } catch (...) {
    frame.state = FrameState::Damaged;
  }
  return frame;
}

// Opens a frame held in memory once its bytes are prepared: deflated raw
// data inflated, the raw image digest checked (ADBDNGFrameBytes.h).
OpenedFrame OpenPreparedFrame(std::vector<uint8_t> bytes) {
  std::string why;
  // Runs before LibRaw sees the data, since inflating and digest checking work on the file's own
  // bytes. A refusal is reported as Damaged, with no LibRaw instance.
  auto prepared = ADBPrepareDNGFrameBytes(bytes.data(), bytes.size(), &why);
  if (!prepared) {
    platform::Log("DNG frame refused: %s", why.c_str());
    OpenedFrame refused;
    refused.state = FrameState::Damaged;
    return refused;
  }
  // An empty result means the original bytes serve as they are, so they must not be replaced by
  // it.
  if (!prepared->rewritten.empty()) bytes = std::move(prepared->rewritten);
  // A moved vector keeps its storage, so LibRaw's buffer stays valid.
  OpenedFrame frame = OpenFrame([&](LibRaw& raw) { return raw.open_buffer(bytes.data(), bytes.size()); });
  // Done after opening, because the callback above refers to the local vector. From here on the
  // frame owns the buffer that LibRaw still reads during development.
  frame.bytes = std::move(bytes);
  return frame;
}

// A frame file read whole, within the budget of the largest frame of 16-bit
// samples; empty when it cannot be read so. Only a regular file is opened:
// a pipe or a device in a frame's place would keep the reader waiting.
std::vector<uint8_t> ReadFrameFile(const std::string& path) {
  constexpr uint64_t kLargestFrameFile = kADBMaximumFramePixels * 4;
  std::ifstream file;
  if (platform::IsRegularFile(path)) file.open(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  if (file.is_open() && file) {
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg() gives -1 on failure, so the sign is tested before the cast to unsigned, where -1
    // would become an enormous size. The upper limit is checked before the buffer is allocated.
    if (size > 0 && uint64_t(size) <= kLargestFrameFile) {
      bytes.resize(size_t(size));
      // A short read, as when the file shrinks after it was measured, discards everything, so
      // callers do not receive a zero-filled tail as frame data.
      if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) bytes.clear();
    }
  }
  return bytes;
}

OpenedFrame OpenFrameFile(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFrameFile(path);
  if (bytes.empty()) return OpenFrame([&](LibRaw& raw) { return raw.open_file(path.c_str()); });
  return OpenPreparedFrame(std::move(bytes));
}

// Area-averaging reduction of packed 8-bit RGB.
std::vector<uint8_t> ReduceRGB(const uint8_t* source, uint64_t sourceWidth, uint64_t sourceHeight, uint64_t width,
                               uint64_t height) {
  // Expects tightly packed rows, three bytes a pixel without padding, and nonzero target
  // dimensions. The result is packed the same way.
  std::vector<uint8_t> reduced(width * height * 3);
  for (uint64_t y = 0; y < height; ++y) {
    // Scales the edges with integer division, so neighbouring boxes meet without gap or overlap.
    // Reducing 5 rows to 2 gives rows 0–1 and rows 2–4.
    const uint64_t top = y * sourceHeight / height;
    // Keeps each box at least one row high. With 2 source rows and 3 target rows, the first box
    // would otherwise run from 0 to 0 and the average would divide by zero.
    const uint64_t bottom = std::max(top + 1, (y + 1) * sourceHeight / height);
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t left = x * sourceWidth / width;
      const uint64_t right = std::max(left + 1, (x + 1) * sourceWidth / width);
      uint64_t sum[3] = {0, 0, 0};
      for (uint64_t sy = top; sy < bottom; ++sy) {
        const uint8_t* pixel = source + (sy * sourceWidth + left) * 3;
        for (uint64_t sx = left; sx < right; ++sx, pixel += 3) {
          sum[0] += pixel[0];
          sum[1] += pixel[1];
          sum[2] += pixel[2];
        }
      }
      const uint64_t count = (bottom - top) * (right - left);
      uint8_t* out = &reduced[(y * width + x) * 3];
      // Adding half the count rounds to nearest instead of down: a sum of 5 over 2 pixels gives (5
      // + 1) / 2 = 3.
      for (int c = 0; c < 3; ++c) out[c] = uint8_t((sum[c] + count / 2) / count);
    }
  }
  return reduced;
}

// Missing settings, a value that is not a number and an unlisted code all fall back to 32ARGB, so
// the converter is asked for one of four known formats.
uint32_t RegistryPixelFormat(const platform::Dictionary* settings) {
  if (settings) {
    if (const platform::Value* format = settings->find(kAVMFormatTypeKey); format && format->isNumber()) {
      const auto code = uint32_t(uint64_t(format->integerValue()));
      if (code == k2VUY || code == kB64A || code == kY416) return code;
    }
  }
  return platform::kPixelFormatType_32ARGB;
}

// nullopt means the key is absent or not a number; applyDecoderSettings then leaves the current
// width as it is. A stored 0 is a real value and is passed on.
std::optional<uint32_t> WidthSetting(const platform::Dictionary& settings, const char* key) {
  const platform::Value* value = settings.find(key);
  if (!value || !value->isNumber()) return std::nullopt;
  return uint32_t(int32_t(value->integerValue()));
}

}  // namespace

// Development at a reduced size: without a minimum width the frame is
// developed whole; with one the queue reads for a preview and the picture
// may be developed at the preferred width (never below the minimum, never
// above the full width). The maximum width caps the picture in both cases.
// LibRaw's half-size development serves whenever half the width is enough;
// the rest of the reduction is an area average of the developed pixels.
static std::optional<ADBDevelopedPicture> DevelopOpenedFrame(OpenedFrame frame, uint32_t preferredWidth,
                                                             uint32_t minimumWidth, uint32_t maximumWidth) {
  // Takes the frame by value, so the bytes and LibRaw stay alive throughout development. The state
  // test also protects the size calls below, which need a LibRaw instance.
  if (frame.state != FrameState::Read) return std::nullopt;
  try {
    const uint64_t fullWidth = frame.uprightWidth();
    uint64_t target = fullWidth;
    // With full width 4096, preferred 480, minimum 480 and maximum 1920 the target is 480. The
    // maximum is applied last, so it wins over a larger minimum: minimum 480 with maximum 320
    // gives 320.
    if (minimumWidth != 0) target = std::min<uint64_t>(std::max(preferredWidth, minimumWidth), fullWidth);
    if (maximumWidth != 0) target = std::min<uint64_t>(target, maximumWidth);
    target = std::max<uint64_t>(target, 1);

    auto& params = frame.raw->imgdata.params;
    params.output_bps = 8;
    params.output_color = 1;  // sRGB
    params.use_camera_wb = 1;
    params.no_auto_bright = 1;
    // Half-size development skips full demosaicing and is much faster. For a 4096-wide frame and a
    // target of 480 it applies, as 2048 is enough. Without a minimum width it stays off even if
    // the maximum then reduces the picture.
    params.half_size = minimumWidth != 0 && fullWidth / 2 >= target;
    if (frame.raw->dcraw_process() != LIBRAW_SUCCESS) return std::nullopt;
    int error = 0;
    libraw_processed_image_t* image = frame.raw->dcraw_make_mem_image(&error);
    if (!image) return std::nullopt;
    std::optional<ADBDevelopedPicture> picture;
    // ReduceRGB and the copy below read width × height × 3 bytes, so the layout and the size of
    // the data are confirmed first. Another layout, such as a one-channel picture, yields nullopt.
    if (image->type == LIBRAW_IMAGE_BITMAP && image->colors == 3 && image->bits == 8 && image->width > 0 &&
        image->height > 0 && image->data_size >= uint64_t(image->width) * image->height * 3) {
      picture.emplace();
      picture->width = image->width;
      picture->height = image->height;
      if (picture->width > target) {
        // Keeps the aspect ratio, rounded to the nearest row and at least 1. A 2048 × 1080 picture
        // reduced to 480 gives (1080 × 480 + 1024) / 2048 = 253 rows.
        const uint64_t height = std::max<uint64_t>(1, (picture->height * target + picture->width / 2) / picture->width);
        picture->rgb = ReduceRGB(image->data, image->width, image->height, target, height);
        picture->width = target;
        picture->height = height;
      } else {
        picture->rgb.assign(image->data, image->data + uint64_t(image->width) * image->height * 3);
      }
    }
    LibRaw::dcraw_clear_mem(image);
    return picture;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ADBDevelopedPicture> ADBDevelopDNGFrame(const std::string& path, uint32_t preferredWidth,
                                                      uint32_t minimumWidth, uint32_t maximumWidth) {
  return DevelopOpenedFrame(OpenFrameFile(path), preferredWidth, minimumWidth, maximumWidth);
}

std::optional<ADBDevelopedPicture> ADBDevelopDNGFrameInMemory(const uint8_t* bytes, size_t length,
                                                              uint32_t preferredWidth, uint32_t minimumWidth,
                                                              uint32_t maximumWidth) {
  // The bytes are copied, so the caller's buffer need only last for the call, and preparation may
  // replace the copy.
  if (!bytes || length == 0) return std::nullopt;
  return DevelopOpenedFrame(OpenPreparedFrame(std::vector<uint8_t>(bytes, bytes + length)), preferredWidth,
                            minimumWidth, maximumWidth);
}

// ---- creation

std::shared_ptr<ADBDecodeQueue> ADBDecodeQueue::queueWithExecutionQueue() {
  // Created through make_shared because the asynchronous decoder calls shared_from_this(), which
  // needs an object owned by a shared_ptr. The serial queue runs requests one at a time, in the
  // order they were submitted.
  auto queue = std::make_shared<ADBDecodeQueue>();
  queue->setExecutionQueue(platform::DispatchQueue::serial("executionQueue"));
  return queue;
}

std::shared_ptr<ADBDecodeQueue> ADBDecodeQueue::decodeQueue() {
  return decodeQueueWithDecoderSettings(defaultDecoderSettings());
}

// The nonzero minimum selects preview development: frames wider than 480 come out 480 wide,
// narrower ones at their own width.
platform::Dictionary ADBDecodeQueue::defaultDecoderSettings() {
  return platform::Dictionary{
      {kADBPreferredWidth, int64_t(480)}, {kADBMinimumWidth, int64_t(480)}, {kADBMaximumWidth, int64_t(1920)}};
}

std::shared_ptr<ADBDecodeQueue> ADBDecodeQueue::decodeQueueWithPreferredWidth(int64_t preferredWidth,
                                                                              int64_t minimumWidth,
                                                                              int64_t maximumWidth) {
  auto queue = queueWithExecutionQueue();
  // The casts keep the low 32 bits. A minimum of 0 asks for whole-frame development, a maximum of
  // 0 for no cap.
  queue->setPreferredWidth(uint32_t(uint64_t(preferredWidth)));
  queue->setMinimumWidth(uint32_t(uint64_t(minimumWidth)));
  queue->setMaximumWidth(uint32_t(uint64_t(maximumWidth)));
  return queue;
}

std::shared_ptr<ADBDecodeQueue> ADBDecodeQueue::decodeQueueWithDecoderSettings(const platform::Dictionary& settings) {
  auto queue = queueWithExecutionQueue();
  queue->applyDecoderSettings(settings);
  return queue;
}

// Changes just the widths that are present, so a partial dictionary adjusts the queue without
// resetting the others.
void ADBDecodeQueue::applyDecoderSettings(const platform::Dictionary& settings) {
  if (const auto width = WidthSetting(settings, kADBPreferredWidth)) setPreferredWidth(*width);
  if (const auto width = WidthSetting(settings, kADBMinimumWidth)) setMinimumWidth(*width);
  if (const auto width = WidthSetting(settings, kADBMaximumWidth)) setMaximumWidth(*width);
}

// ---- facts of a frame file

bool ADBDecodeQueue::frameURLCanBeRead(const platform::URL& url) {
  // Unpacks the raw image in full, so true means the samples could be read too. That makes it as
  // costly as the first half of a decode.
  return url.isValid() && OpenFrameFile(url.path()).state == FrameState::Read;
}

// Reports the upright full-resolution size, whatever the width settings are; decoded pictures may
// be smaller. It too unpacks the samples, so a frame with a sound header but broken data gets the
// invalid size.
platform::Size ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(const platform::URL& url) {
  if (!url.isValid()) return kInvalidFrameDimensions;
  const OpenedFrame frame = OpenFrameFile(url.path());
  if (frame.state == FrameState::Damaged) platform::Log("DNG Exception");
  if (frame.state != FrameState::Read) return kInvalidFrameDimensions;
  return platform::SizeMake(double(frame.uprightWidth()), double(frame.uprightHeight()));
}

std::optional<ADBDNGTimeCode> ADBDecodeQueue::timeCodeForDNGFrameAtURL(const platform::URL& url) {
  if (!url.isValid()) return std::nullopt;
  // Reads the tag straight from the file's bytes without LibRaw. A file that cannot be read gives
  // an empty vector, which is no TIFF and so ends in nullopt.
  const std::vector<uint8_t> bytes = ReadFrameFile(url.path());
  return ADBDNGTimeCodeOfFrameBytes(bytes.data(), bytes.size());
}

std::optional<ADBDNGFrameRate> ADBDecodeQueue::frameRateForDNGFrameAtURL(const platform::URL& url) {
  if (!url.isValid()) return std::nullopt;
  const std::vector<uint8_t> bytes = ReadFrameFile(url.path());
  return ADBDNGFrameRateOfFrameBytes(bytes.data(), bytes.size());
}

// The bit depth does not matter, because development fixes the output at three 8-bit channels.
uint32_t ADBDecodeQueue::nativePixelFormatAtBitDepth(uint64_t) { return platform::kPixelFormatType_24RGB; }

void ADBDecodeQueue::enumerateNativePixelFormats(const std::function<void(uint32_t, bool*)>& block) {
  if (!block) return;
  // The block is called once, so there is nothing left for its stop flag to interrupt.
  bool stop = false;
  block(platform::kPixelFormatType_24RGB, &stop);
}

std::optional<platform::Size> ADBDecodeQueue::frameSizeForDNGFrameAtURL(const platform::URL& url) const {
  const platform::Size size = nativeFrameSizeForDNGFrameAtURL(url);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

// ---- decoding

bool ADBDecodeQueue::decodeFrameAtURL(const platform::URL& url, platform::PixelBufferRef* intoPixelBuffer) {
  if (!intoPixelBuffer || !url.isValid() || !HasDNGExtension(url)) return false;
  const auto picture = ADBDevelopDNGFrame(url.path(), preferredWidth(), minimumWidth(), maximumWidth());
  if (!picture) return false;
  // One plane holds the interleaved RGB, in rows of width × 3 bytes. It belongs to the local
  // picture and is valid until this method returns.
  const void* planes[] = {picture->rgb.data()};
  return AVMImage::fillEssenceOfPixelBufferRef(intoPixelBuffer, planes, picture->width, picture->height,
                                               platform::kPixelFormatType_24RGB);
}

ADBDecodedFrameRegistry ADBDecodeQueue::decodedFrameRegistryForFrameURLs(const AVMURLList& urls,
                                                                         const platform::Dictionary* decoderSettings) {
  ADBDecodedFrameRegistry registry;
  if (decoderSettings) applyDecoderSettings(*decoderSettings);
  // Read once, after the new settings are applied, so that all frames of the batch are developed
  // with the same widths even if a setter is called meanwhile.
  const uint32_t preferred = preferredWidth(), minimum = minimumWidth(), maximum = maximumWidth();
  const uint32_t format = RegistryPixelFormat(decoderSettings);
  const auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(
      kAVMPixelFormat_24RGB, AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(format), true);
  for (const platform::URL& url : urls) {
    // A frame that cannot be decoded is skipped and the batch goes on. Callers find failures by
    // looking for URLs absent from the registry; a URL listed twice is decoded twice and keeps one
    // entry.
    if (!url.isValid() || !HasDNGExtension(url)) continue;
    const auto picture = ADBDevelopDNGFrame(url.path(), preferred, minimum, maximum);
    if (!picture) continue;
    auto image = AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(
        *converter, {picture->rgb.data()}, {picture->width * 3},
        platform::SizeMake(double(picture->width), double(picture->height)));
    if (image) registry[url] = std::move(image);
  }
  return registry;
}

void ADBDecodeQueue::asynchronuslyDecodeFrameURLs(
    AVMURLList urls, std::optional<platform::Dictionary> decoderSettings,
    std::function<void(const ADBDecodedFrameRegistry&)> completionHandler) {
  // Holds its own reference, so replacing the execution queue from another thread cannot release
  // it during this call.
  const auto queue = executionQueue();
  if (!queue) {
    platform::Log("DNG decode queue has no execution queue; nothing decoded");
    // Here the handler runs at once on the calling thread with an empty registry; otherwise it
    // runs later on the execution queue. Callers waiting for it get an answer either way.
    if (completionHandler) completionHandler({});
    return;
  }
  // The request keeps the decode queue alive until its block has run.
  queue->async([self = shared_from_this(), urls = std::move(urls), decoderSettings = std::move(decoderSettings),
                completionHandler = std::move(completionHandler)] {
    const ADBDecodedFrameRegistry registry =
        self->decodedFrameRegistryForFrameURLs(urls, decoderSettings ? &*decoderSettings : nullptr);
    if (completionHandler) completionHandler(registry);
  });
}

platform::ImageRef ADBDecodeQueue::imageForDNGFrameAtURL(const platform::URL& url) {
  // Passing no settings keeps the queue's current widths and gives a 32ARGB image. The result is
  // thus subject to the preview size, not necessarily full resolution.
  const ADBDecodedFrameRegistry registry = decodedFrameRegistryForFrameURLs({url}, nullptr);
  const auto found = registry.find(url);
  if (found == registry.end() || !found->second) return nullptr;
  if (auto picture = found->second->nsImageEquivalent()) return picture;
  return platform::Image::withPixelBuffer(found->second->pixelBuffer());
}

// Returns a copy of the shared pointer taken under the lock, so the caller can use the queue after
// the lock is released.
std::shared_ptr<platform::DispatchQueue> ADBDecodeQueue::executionQueue() const {
  std::lock_guard lock(mutex_);
  return executionQueue_;
}
void ADBDecodeQueue::setExecutionQueue(const std::shared_ptr<platform::DispatchQueue>& queue) {
  std::lock_guard lock(mutex_);
  executionQueue_ = queue;
}
std::shared_ptr<platform::Archivable> ADBDecodeQueue::colorTransformer() const {
  std::lock_guard lock(mutex_);
  return colorTransformer_;
}
void ADBDecodeQueue::setColorTransformer(const std::shared_ptr<platform::Archivable>& transformer) {
  std::lock_guard lock(mutex_);
  colorTransformer_ = transformer;
}
