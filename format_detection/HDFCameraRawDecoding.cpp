/*
 * Adapts the ARRI and CinemaDNG decoders to the two interfaces that format detection uses, and
 * holds the one instance of each that is in use. The adapters turn decoded images into platform
 * pictures, drop those that yield none, and convert missing queues, readers and volumes into empty
 * results. An instance is created on the first request unless one was installed before, and
 * installing replaces it for later requests. Both instances sit behind one mutex and are handed
 * out as shared pointers, so a caller can go on using an instance after it has been replaced.
 */
#include "format_detection/HDFCameraRawDecoding.h"

#include <cmath>
#include <mutex>

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/arri/ARRMxfMediaURLReader.h"
#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"
#include "camera_raw/cinemadng/ADBDecodeQueue.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"

namespace {

// A decoded picture as the utilities take it.
platform::ImageRef PictureOf(const std::shared_ptr<AVMImage>& image) {
  // A picture that the image already wraps is preferred, and a pixel buffer is wrapped only
  // without one. With neither, the result is null and the decode methods leave that frame out.
  if (!image) return nullptr;
  if (image->wrappedImage()) return image->wrappedImage();
  return image->pixelBuffer() ? platform::Image::withPixelBuffer(image->pixelBuffer()) : nullptr;
}

// Keeps the reader alive as long as the clip. The reader must not be null, since the methods use
// it unchecked; openMXFClip creates a clip only when it got a reader.
class ARRIMXFClip : public HDFARRIMXFClip {
 public:
  explicit ARRIMXFClip(std::shared_ptr<ARRMxfMediaURLReader> reader) : reader_(std::move(reader)) {}
  int64_t frameCount() const override { return reader_->frameCount(); }
  platform::Dictionary headerMetadata() const override { return reader_->headerMetadata(); }
  void decodeRawFramesAtIndexes(const std::set<uint64_t>& indexes,
                                const std::function<void(const HDFDecodedFramesByIndex&)>& completion) override {
    if (!completion) return;
    const platform::Dictionary settings = ARRDecodeQueue::defaultProxySettings();
    bool called = false;
    // The callback writes to locals by reference and the flag is read right after the call, so
    // this depends on the reader finishing before it returns.
    reader_->decodeRawFramesAtIndexes(indexes, &settings, [&](const ARRDecodedFramesByIndex& frames) {
      HDFDecodedFramesByIndex pictures;
      for (const auto& [index, image] : frames) {
        if (auto picture = PictureOf(image)) pictures[index] = std::move(picture);
      }
      called = true;
      completion(pictures);
    });
    // The reader calls nothing for an empty set; the completion still runs once.
    if (!called) completion({});
  }

 private:
  std::shared_ptr<ARRMxfMediaURLReader> reader_;
};

// ARRI's decode queues and MXF reader.
class ARRIRawDecoding : public HDFARRIRawDecoding {
 public:
  platform::Dictionary metadataForRawVolumeWithSampleFileURL(const platform::URL& frame) override {
    return ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(frame);
  }
  void decodeFrameURLs(std::vector<platform::URL> frames,
                       std::function<void(const HDFDecodedFramesByPath&)> completion) override {
    const auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
    const platform::Dictionary settings = ARRDecodeQueue::defaultProxySettings();
    // Without a queue the completion gets an empty map, so a caller waiting for it is not left
    // hanging.
    if (!queue) {
      if (completion) completion({});
      return;
    }
    // The callback holds the queue and its own copy of the completion, so both outlive this method
    // if the decoding finishes later.
    queue->asynchronuslyDecodeFrameURLs(std::move(frames), &settings,
                                        [queue, completion](const std::optional<ARRDecodedFrameRegistry>& decoded) {
                                          HDFDecodedFramesByPath pictures;
                                          // A decode without a registry ends as an empty map, the
                                          // same as one in which no frame gave a picture.
                                          if (decoded) {
                                            for (const auto& [url, image] : *decoded) {
                                              // Keyed by file path instead of URL, so callers must
                                              // look frames up by path().
                                              if (auto picture = PictureOf(image)) pictures[url.path()] = picture;
                                            }
                                          }
                                          if (completion) completion(pictures);
                                        });
  }
  bool isAnArriMXFMediaFile(const platform::URL& url) override {
    return ARRMxfMediaURLReader::isAnArriMXFMediaFile(url);
  }
  std::shared_ptr<HDFARRIMXFClip> openMXFClip(const platform::URL& url) override {
    // The clip interface offers only frames and header entries, so the audio is left out when the
    // file is opened.
    const platform::Dictionary options = {{kAVMOmitAudioKey, true}};
    auto reader = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
    return reader ? std::make_shared<ARRIMXFClip>(std::move(reader)) : nullptr;
  }
};

// The CinemaDNG volume and decode queue.
class CinemaDNGDecoding : public HDFCinemaDNGDecoding {
 public:
  std::vector<platform::URL> volumeFrameURLs(const platform::URL& folder, uint64_t limit) override {
    const auto volume = ADBCinemaDNGVolume::volumeForURL(folder, limit);
    if (!volume) return {};
    const auto frames = volume->orderedFrameURLs();
    return std::vector<platform::URL>(frames.begin(), frames.end());
  }
  bool frameURLCanBeRead(const platform::URL& frame) override { return ADBDecodeQueue::frameURLCanBeRead(frame); }
  std::optional<platform::Size> frameSizeForDNGFrameAtURL(const platform::URL& frame) override {
    // A missing queue gives the same answer as a frame that cannot be read, so callers have one
    // failure case to handle.
    const auto queue = ADBDecodeQueue::decodeQueue();
    return queue ? queue->frameSizeForDNGFrameAtURL(frame) : std::nullopt;
  }
  platform::ImageRef imageForDNGFrameAtURL(const platform::URL& frame) override {
    const auto queue = ADBDecodeQueue::decodeQueue();
    return queue ? queue->imageForDNGFrameAtURL(frame) : nullptr;
  }
  std::optional<HDFFrameTimecode> timecodeForDNGFrameAtURL(const platform::URL& frame) override {
    const auto code = ADBDecodeQueue::timeCodeForDNGFrameAtURL(frame);
    if (!code) return std::nullopt;
    return HDFFrameTimecode{AVMTimeCode::bcdTimecodeFromHours(code->hours, code->minutes, code->seconds, code->frames),
                            code->dropFrame};
  }
  uint64_t frameRateForDNGFrameAtURL(const platform::URL& frame) override {
    const auto rate = ADBDecodeQueue::frameRateForDNGFrameAtURL(frame);
    if (!rate) return 0;
    // In thousandths of a frame per second, as a sidecar's rate is read
    // (24000/1001 is the NTSC 24 fps code).
    const double thousandths = std::round(1000.0 * rate->numerator / rate->denominator);
    // The rounding gives whole thousandths to look up: 24000/1001 becomes 23976 over 1000,
    // 30000/1001 becomes 29970 over 1000, and 25/1 becomes 25000 over 1000.
    return AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
        AVMFramesPerSecondsMake(static_cast<uint64_t>(thousandths), 1000));
  }
};

// One mutex guards both pointers; read or change either of them only while holding it.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<HDFARRIRawDecoding> arri;
  std::shared_ptr<HDFCinemaDNGDecoding> dng;
};

// A function-local static is built on first use and its construction is thread-safe, so code that
// runs during static initialisation can already ask for a decoder.
Installed& TheInstalled() {
  static Installed installed;
  return installed;
}

}  // namespace

// The lock covers only the lookup and the creation. Calls on the returned decoder run outside it,
// so they can overlap between threads.
std::shared_ptr<HDFARRIRawDecoding> HDFARRIRawDecodingInUse() {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  if (!installed.arri) installed.arri = std::make_shared<ARRIRawDecoding>();
  return installed.arri;
}

void HDFInstallARRIRawDecoding(std::shared_ptr<HDFARRIRawDecoding> decoding) {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  // Null puts a fresh default in place at once. The replaced decoder may be destroyed here with
  // the mutex held, so its destructor must not call these functions, which would lock the same
  // mutex again.
  installed.arri = decoding ? std::move(decoding) : std::make_shared<ARRIRawDecoding>();
}

// Creates the CinemaDNG default on the first request, under the same lock as the ARRI one.
std::shared_ptr<HDFCinemaDNGDecoding> HDFCinemaDNGDecodingInUse() {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  if (!installed.dng) installed.dng = std::make_shared<CinemaDNGDecoding>();
  return installed.dng;
}

void HDFInstallCinemaDNGDecoding(std::shared_ptr<HDFCinemaDNGDecoding> decoding) {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  // Callers that fetched the earlier decoder keep it; only later requests see the new one.
  installed.dng = decoding ? std::move(decoding) : std::make_shared<CinemaDNGDecoding>();
}
