/*
 * Reads a sequence of still images as a video track and makes upright thumbnails of single files.
 * Configuring the reader takes the volume out of the options, sets scale and pixel format, and
 * decodes the first frame to learn the size that later frames are held to. Frames are then fetched
 * directly by index or scheduled on a set of serial queues that pass them to a delegate. Both
 * routes decode through the same method, so they drop the same frames. The asset behind the track
 * is made from the volume's frame count and rate alone.
 */
#include "conversion/playback/AVPImageVolumeIOPipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/log.h"
#include "platform/graphics/image.h"

namespace {

// The picture size of an image, whether it holds its planes or wraps a
// platform picture (the images of pixel format 0).
platform::Size PictureSize(const AVMImage& image) {
  if (image.dimensions().width > 0) return image.dimensions();
  if (const auto& wrapped = image.wrappedImage())
    return platform::Size{static_cast<double>(wrapped->width()), static_cast<double>(wrapped->height())};
  return {};
}

}  // namespace

platform::Size AVPImageVolumeVideoTrackReader::pictureSize(const AVMImage& image) { return PictureSize(image); }

// ---- AVPImageVolumeVideoTrackReader

uint64_t AVPImageVolumeVideoTrackReader::scaleFactorForScale(float scale) noexcept {
  if (scale >= 1.0f) return 4;  // 4, not 1: a full-size request still reads at a quarter
  // The result is a divisor of the picture size, chosen by the first threshold the scale reaches:
  // 0.6 gives 2, 0.3 gives 4 and 0.1 gives 8.
  if (scale >= 0.5f) return 2;
  if (scale >= 0.25f) return 4;
  return 8;
}

void AVPImageVolumeVideoTrackReader::configureReaderWithVolumeAtURL(const platform::URL&,
                                                                    const platform::Dictionary& options,
                                                                    AVMPlainBlock completionHandler) {
  // Without a volume the reader stays unconfigured, yet the completion handler still runs. A
  // caller has to check the configured state and not take the callback as success.
  auto volume = options.objectForKeyAs<AVPImageVolume>(kAVPImageVolumeObjectKey);
  if (volume) {
    platform::Size dimensions{};
    if (!volume->rawFrameURLs().empty()) dimensions = AVPImageVolume::imageFileSize(volume->rawFrameURLs().front());
    // The standard library may report 0 processors when it cannot tell, and the lower bound of 1
    // makes sure there is at least one queue to schedule on.
    const uint64_t processors = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::shared_ptr<platform::DispatchQueue>> queues;
    for (uint64_t i = 0; i < processors; ++i)
      queues.push_back(platform::DispatchQueue::serial("imageVolumeQueue:" + std::to_string(i)));
    imageVolume_.set(volume);
    setConfigurationOptions(options);
    dimensions_.set(dimensions);
    decodeQueues_.set(std::move(queues));
    colorTransformer_.set(options.objectForKeyAs<platform::Archivable>(kAVMColorTransformerKey));
    // Without a numeric scale the current scale factor is left as it is. With one, the width is
    // that of the full picture divided by the factor, fraction dropped: 1922 at factor 4 becomes
    // 480.
    if (const platform::Value* scale = options.find(kAVMScaleFactorKey); scale && scale->isNumber()) {
      const uint64_t factor = scaleFactorForScale(scale->floatValue());
      scaleFactor_.set(factor);
      scaledWidth_.set(static_cast<uint64_t>(dimensions.width / static_cast<double>(factor)));
    }
    pixelFormat_.set(static_cast<uint32_t>(options.unsignedIntegerForKey(kAVMFormatTypeKey, 0)));
    // The size of the first frame as this reader delivers it is the size of
    // every frame.
    if (!volume->rawFrameURLs().empty()) {
      // Has to follow the settings above, because it decodes with the scale factor and pixel
      // format just stored. If this first frame cannot be decoded, the decoded size is left unset
      // here.
      const auto first =
          AVMImage::imageFromFileAtURL(volume->rawFrameURLs().front(), 1.0 / double(scaleFactor()), pixelFormat_.get());
      if (first) decodedDimensions_.set(PictureSize(*first));
    }
    // Set last, so that a reader marked as configured already has its queues, format and sizes in
    // place.
    setConfigured(true);
  }
  if (completionHandler) completionHandler();
}

std::shared_ptr<AVMVideoMediaFrame> AVPImageVolumeVideoTrackReader::videoFrameFromFrameURL(const platform::URL& url,
                                                                                           uint64_t index) {
  const platform::Size expected = decodedDimensions();
  auto image = AVMImage::imageFromFileAtURL(url, 1.0 / static_cast<double>(scaleFactor()), pixelFormat_.get());
  if (!image) return nullptr;
  const platform::Size size = PictureSize(*image);
  // A frame of another size is logged and left out, since the track promises one size for all its
  // frames. While no expected size is known, with a width of 0, frames of differing sizes pass.
  if (expected.width > 0 && size != expected) {
    platform::Log("Image-sequence frame %s is %gx%g, not %gx%g: left out", url.lastPathComponent().c_str(), size.width,
                  size.height, expected.width, expected.height);
    return nullptr;
  }
  return AVMVideoMediaFrame::videoMediaFrameWithImage(image, timeRangeForFrameAtIndex(index));
}

uint64_t AVPImageVolumeVideoTrackReader::frameCount() const {
  const auto volume = imageVolume();
  return volume ? volume->rawFrameURLs().size() : 0;
}

// The two empty answers differ. No value means there is no volume or the index lies past the end;
// an empty list means the index is valid but its frame could not be decoded or had the wrong size.
std::optional<AVMMediaFrameList> AVPImageVolumeVideoTrackReader::framesAtIndex(uint64_t index) {
  const auto volume = imageVolume();
  if (!volume || index >= volume->rawFrameURLs().size()) return std::nullopt;
  AVMMediaFrameList frames;
  if (auto frame = videoFrameFromFrameURL(volume->rawFrameURLs()[index], index)) frames.push_back(frame);
  return frames;
}

// Deals the frames out in turn: with 8 queues, frame 10 goes to queue 2. Scheduling uses the same
// rule.
uint64_t AVPImageVolumeVideoTrackReader::decodeQueueIndexForFrame(uint64_t index) const {
  const auto queues = decodeQueues();
  return queues.empty() ? 0 : index % queues.size();
}

void AVPImageVolumeVideoTrackReader::scheduleFrameAtIndex(uint64_t index) {
  const auto volume = imageVolume();
  const auto queues = decodeQueues();
  if (!volume || index >= volume->rawFrameURLs().size() || queues.empty()) return;
  const platform::URL url = volume->rawFrameURLs()[index];
  // The job holds only a weak reference, so waiting jobs do not keep a discarded reader alive and
  // end at once when it is gone. The URL is copied into the job. Neighbouring frames run on
  // different queues and may finish out of order, so the delegate cannot rely on arrival order.
  queues[index % queues.size()]->async([weak = weak_from_this(), url, index] {
    auto reader = std::static_pointer_cast<AVPImageVolumeVideoTrackReader>(weak.lock());
    if (!reader) return;
    auto frame = reader->videoFrameFromFrameURL(url, index);
    auto delegate = reader->frameManagementDelegate();
    // A frame file that cannot be decoded is skipped.
    if (frame && delegate) delegate->enqueueFrame(frame);
  });
}

// ---- AVPImageVolumeIOPipeline

std::shared_ptr<AVMMutableComposition> AVPImageVolumeIOPipeline::assetForImageVolume(
    const std::shared_ptr<AVPImageVolume>& volume) {
  if (!volume || volume->rawFrameURLs().empty()) return nullptr;
  // The default rate is stored in the caller's volume, not just used here, so whoever asks the
  // volume later gets the rate the asset was built with.
  if (volume->videoFrameRate() == 0) volume->setVideoFrameRate(kAVPImageVolumeDefaultFrameRate);
  return AVMFrameVolumeComposition(AVMFramesPerSecondsMakeWithFrameRate(volume->videoFrameRate()),
                                   uint64_t(volume->rawFrameURLs().size()));
}

std::shared_ptr<AVPImageVolumeIOPipeline> AVPImageVolumeIOPipeline::ioPipelineForImageVolume(
    const std::shared_ptr<AVPImageVolume>& volume) {
  auto pipeline = std::make_shared<AVPImageVolumeIOPipeline>();
  pipeline->setImageVolume(volume);
  return pipeline;
}

// ---------------------------------------------------------------------------
// Pictures of single files

namespace {

bool Readable(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return !path.empty() && file.good();
}

// Reads at most the first `limit` bytes of a file.
std::vector<uint8_t> HeadOfFile(const std::string& path, size_t limit) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes(limit);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  // A file shorter than the limit puts the stream in a failed state, and the count of bytes read
  // then gives the true length. A file that does not open yields an empty vector.
  bytes.resize(file ? limit : static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return bytes;
}

// The orientation tag (0x0112) of IFD 0 of the TIFF structure at
// bytes[start, end); 1 (upright) when it is absent or out of range.
int TIFFOrientation(const std::vector<uint8_t>& bytes, size_t start, size_t end) {
  if (end > bytes.size() || end < start || end - start < 8) return 1;
  const uint8_t* base = bytes.data() + start;
  const size_t size = end - start;
  bool big;
  if (base[0] == 'M' && base[1] == 'M')
    big = true;
  else if (base[0] == 'I' && base[1] == 'I')
    big = false;
  else
    return 1;
  auto u16 = [&](size_t at) -> uint32_t {
    return big ? (base[at] << 8 | base[at + 1]) : (base[at + 1] << 8 | base[at]);
  };
  auto u32 = [&](size_t at) -> uint32_t { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at)); };
  if (u16(2) != 42) return 1;
  const size_t ifd = u32(4);
  // The size is at least 8 here, so the subtraction cannot wrap, and the two-byte entry count lies
  // within the data.
  if (ifd > size - 2) return 1;
  const size_t count = u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each and follow the two-byte count: with the directory at offset 8, the
    // second one starts at 8 + 2 + 12 = 22.
    const size_t entry = ifd + 2 + i * 12;
    if (entry > size - 12) return 1;
    if (u16(entry) != 0x0112) continue;
    const uint32_t value = u16(entry + 8);  // SHORT, left-justified in the value field
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

// The EXIF orientation of a JPEG (APP1 "Exif") or TIFF file, read from the
// file's first 256 KiB; 1 for every other file.
int FileOrientation(const std::string& path) {
  const std::vector<uint8_t> bytes = HeadOfFile(path, 256 * 1024);
  if (bytes.size() >= 8 && ((bytes[0] == 'M' && bytes[1] == 'M') || (bytes[0] == 'I' && bytes[1] == 'I')))
    return TIFFOrientation(bytes, 0, bytes.size());
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 1;
  size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // image data: no more metadata segments
    // The big-endian length counts its own two bytes but not the marker. A segment at offset 2
    // with length 16 is therefore followed by the next one at 2 + 2 + 16 = 20. A length below 2
    // could not even cover itself and ends the search.
    const size_t length = static_cast<size_t>(bytes[at + 2] << 8 | bytes[at + 3]);
    if (length < 2) break;
    const size_t payload = at + 4;
    // A segment may run past the part of the file that was read, so its end is clamped to the
    // bytes at hand.
    const size_t end = std::min(at + 2 + length, bytes.size());
    // APP1 can carry other metadata too, so the signature is checked and the walk goes on when it
    // differs. The TIFF structure starts right after these six bytes, and its offsets count from
    // there.
    if (marker == 0xE1 && end >= payload + 6 && std::memcmp(bytes.data() + payload, "Exif\0\0", 6) == 0)
      return TIFFOrientation(bytes, payload + 6, end);
    at += 2 + length;
  }
  return 1;
}

// The picture turned upright for an EXIF orientation (2–8); the picture
// itself for 1 or when it cannot be shown as RGBA.
platform::ImageRef Oriented(const platform::ImageRef& image, int orientation) {
  if (orientation <= 1 || orientation > 8) return image;
  const std::optional<platform::Bitmap> source = image->bitmap();
  if (!source) return image;
  const size_t w = source->width, h = source->height;
  // Orientations 5 to 8 turn the picture on its side, so width and height change places.
  const bool swaps = orientation >= 5;
  platform::Bitmap out = platform::Bitmap::rgba8(swaps ? h : w, swaps ? w : h);
  for (size_t y = 0; y < out.height; ++y) {
    for (size_t x = 0; x < out.width; ++x) {
      // Walks the output and looks up where each pixel comes from, so every output pixel is filled
      // once. For a 400 x 300 picture with orientation 6 the output is 300 x 400, and its top left
      // pixel comes from column 0, row 299, the bottom left of the source.
      size_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
        default:
          break;
      }
      std::memcpy(&out.bytes[y * out.bytesPerRow + x * 4], &source->bytes[sy * source->bytesPerRow + sx * 4], 4);
    }
  }
  platform::ImageRef upright = platform::Image::withBitmap(out);
  return upright ? upright : image;
}

}  // namespace

platform::ImageRef MyCreateCGImageFromFile(const std::string& path) {
  // Checked before decoding so that a file that cannot be opened and one that cannot be decoded
  // give different messages.
  if (!Readable(path)) {
    std::fputs("Image source is NULL.\n", stderr);
    return nullptr;
  }
  platform::ImageRef image = platform::Image::withContentsOfFile(path);
  if (!image) std::fputs("Image not created from image source.\n", stderr);
  return image;
}

platform::ImageRef MyCreateThumbnailImageFromURL(const platform::URL& url, size_t maxPixelSize) {
  // A URL that is not a file becomes an empty path, which the check below turns away.
  const std::string path = url.isFileURL() ? url.path() : std::string();
  if (!Readable(path)) {
    std::fputs("Image source is NULL.\n", stderr);
    return nullptr;
  }
  // A maximum size of 0 skips the decoding and ends in the failure message with a null result.
  platform::ImageRef image = maxPixelSize > 0 ? platform::Image::withContentsOfFile(path) : nullptr;
  if (image) image = Oriented(image, FileOrientation(path));
  if (image) {
    const size_t longer = std::max(image->width(), image->height());
    // Pictures are only ever made smaller. With a limit of 1000, a 4000 x 3000 picture is scaled
    // by 0.25 to 1000 x 750, while an 800 x 600 one keeps its size.
    if (longer > maxPixelSize) image = image->lanczosScaled(static_cast<double>(maxPixelSize) / longer);
  }
  if (!image) std::fputs("Thumbnail image not created from image source.\n", stderr);
  return image;
}
