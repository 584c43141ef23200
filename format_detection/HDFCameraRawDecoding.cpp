#include "format_detection/HDFCameraRawDecoding.h"

#include <mutex>

namespace {

class NoARRIRawDecoding : public HDFARRIRawDecoding {
 public:
  platform::Dictionary metadataForRawVolumeWithSampleFileURL(const platform::URL&) override { return {}; }
  void decodeFrameURLs(std::vector<platform::URL>,
                       std::function<void(const HDFDecodedFramesByPath&)> completion) override {
    if (completion) completion({});
  }
  bool isAnArriMXFMediaFile(const platform::URL&) override { return false; }
  std::shared_ptr<HDFARRIMXFClip> openMXFClip(const platform::URL&) override { return nullptr; }
};

class NoCinemaDNGDecoding : public HDFCinemaDNGDecoding {
 public:
  std::vector<platform::URL> volumeFrameURLs(const platform::URL&, uint64_t) override { return {}; }
  bool frameURLCanBeRead(const platform::URL&) override { return false; }
  std::optional<platform::Size> frameSizeForDNGFrameAtURL(const platform::URL&) override { return std::nullopt; }
  platform::ImageRef imageForDNGFrameAtURL(const platform::URL&) override { return nullptr; }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<HDFARRIRawDecoding> arri;
  std::shared_ptr<HDFCinemaDNGDecoding> dng;
};

Installed& TheInstalled() {
  static Installed installed;
  return installed;
}

}  // namespace

std::shared_ptr<HDFARRIRawDecoding> HDFARRIRawDecodingInUse() {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  if (!installed.arri) installed.arri = std::make_shared<NoARRIRawDecoding>();
  return installed.arri;
}

void HDFInstallARRIRawDecoding(std::shared_ptr<HDFARRIRawDecoding> decoding) {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  installed.arri = decoding ? std::move(decoding) : std::make_shared<NoARRIRawDecoding>();
}

std::shared_ptr<HDFCinemaDNGDecoding> HDFCinemaDNGDecodingInUse() {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  if (!installed.dng) installed.dng = std::make_shared<NoCinemaDNGDecoding>();
  return installed.dng;
}

void HDFInstallCinemaDNGDecoding(std::shared_ptr<HDFCinemaDNGDecoding> decoding) {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  installed.dng = decoding ? std::move(decoding) : std::make_shared<NoCinemaDNGDecoding>();
}
