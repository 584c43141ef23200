// Reads a movie file through the platform media layer: the file becomes a
// platform asset with an asset reader, its tracks are described as media
// essences, and each platform track of a requested media type gets one
// reader output with decoding settings derived from the caller's output
// essence. The platform reader starts once, at the range of interest.
// Its sound can be switched to another file (a converted copy of it): the
// audio is then read from that file alone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/assets_io/read/AVMMediaReader.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"

class AVMFoundationMediaReaderOutput;
using AVMFoundationMediaReaderOutputList = std::vector<std::shared_ptr<AVMFoundationMediaReaderOutput>>;

class AVMFoundationMediaURLReader : public AVMMediaURLReader {
 public:
  AVMFoundationMediaURLReader() = default;

  // nullptr when the platform cannot open the file.
  static std::shared_ptr<AVMFoundationMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
      const platform::URL& url, const platform::Dictionary* options = nullptr) {
    return openReader<AVMFoundationMediaURLReader>(url, options);
  }
  // Outputs of every platform track of the type, in track order, not attached.
  static AVMFoundationMediaReaderOutputList readerOutputsForMediaType(
      const std::string& mediaType, const std::shared_ptr<AVMFoundationMediaURLReader>& urlReader,
      const platform::Dictionary* options);

  platform::URL fileURLForMediaType(const std::string& mediaType) override;
  // For audio: reads the sound from the given file from now on, through a
  // platform reader of its own (no options); an invalid URL, or a file that
  // cannot be opened, leaves the reader without sound. Outputs attached
  // before the switch keep reading what they read. Other types are ignored.
  void updateReaderForMediaType(const std::string& mediaType, const platform::URL& url) override;
  // The reader of the file the sound was switched to; nullptr when the
  // sound was not switched or the file could not be opened.
  std::shared_ptr<AVMFoundationMediaURLReader> audioURLReader() const;
  void setMediaRangeOfInterest(const platform::MediaTimeRange& range) override;
  bool acceptsSuggestionsForOutputFormats() const override { return true; }
  platform::MediaTime durationOfLongestTrackOfMediaType(const std::string& mediaType) override;
  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  void enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                              const platform::Dictionary* options,
                                              const AVMMediaEssenceListBlock& block) override;
  using AVMMediaURLReader::enumerateMediaEssenceListForMediaTypes;
  AVMMediaReaderOutputList unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) override;
  void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) override;
  bool isBuilt() override;
  bool addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) override;
  // Starts the platform reader once; later calls answer the first call's result.
  bool beginReading() override;

  platform::AssetRef urlAsset() const;
  void setUrlAsset(const platform::AssetRef& asset);
  platform::AssetReaderRef avReader() const;
  void setAvReader(const platform::AssetReaderRef& reader);
  bool hasBegunReading() const { return hasBegunReading_; }
  void setHasBegunReading(bool begun) { hasBegunReading_ = begun; }

 protected:
  // The factory of the platform reader for class R.
  template <class R>
  static std::shared_ptr<R> openReader(const platform::URL& url, const platform::Dictionary* options);

 private:
  static bool openPlatformReader(AVMFoundationMediaURLReader& reader, const platform::URL& url,
                                 const platform::Dictionary& options);
  // Whether the sound was switched to another file, and that file's reader.
  std::pair<bool, std::shared_ptr<AVMFoundationMediaURLReader>> audioRedirection() const;
  bool beginOwnReading();

  mutable std::mutex platformMutex_;
  std::atomic<bool> hasBegunReading_{false};
  platform::AssetRef urlAsset_;
  platform::AssetReaderRef avReader_;
  platform::DispatchOnce beginReadingToken_;
  bool audioRedirected_ = false;
  std::shared_ptr<AVMFoundationMediaURLReader> audioURLReader_;
};

template <class R>
std::shared_ptr<R> AVMFoundationMediaURLReader::openReader(const platform::URL& url,
                                                           const platform::Dictionary* options) {
  platform::Dictionary opened = options ? *options : platform::Dictionary{};
  if (!opened.contains(platform::kAVURLAssetPreferPreciseDurationAndTimingKey)) {
    opened.set(platform::kAVURLAssetPreferPreciseDurationAndTimingKey, true);
  }
  auto reader = readerOfClass<R>(url, &opened);
  if (!reader || !openPlatformReader(*reader, url, opened)) return nullptr;
  return reader;
}
