// Reads an ARRI raw frame folder like any other source of the read road.
// Video is described by one ARRI video essence whose size is the smallest
// proxy decode that still covers the wanted output, and delivered by one
// video output that decodes the volume's frame files one per pull through a
// CPU decode queue. Sound comes from the folder's WAV file through the
// frame-sequence base's audio reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/arri/ARRMediaEssence.h"
#include "camera_raw/arri/ARRVolume.h"
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"
#include "media/assets_io/read/AVMFrameVolumeMediaReaderOutput.h"
#include "media/assets_io/read/AVMFrameVolumeMediaURLReader.h"

inline constexpr const char* kARRProxyOptionsKey = "proxyOptions";
inline constexpr const char* kARRSampleURLKey = "sampleURL";

// --- shared by the ARRI readers ---

// The default proxy settings, changed by the input essence's scale factor
// (options "inputEssenceKey"): below 1 full size, otherwise that factor.
platform::Dictionary ARRProxySettingsForOptions(const platform::Dictionary* options);
// Walks the proxy ladder with a decode of the first frame per setting and
// fills the essence's dimensions, scale factor and native dimensions: the
// smallest decode that covers the output essence (options
// "outputEssenceKey"), the full size without one. When even the full size is
// smaller than the output, the full size with factor 0.
void ARRChooseProxyDecode(const platform::Dictionary* options,
                          const std::function<std::shared_ptr<AVMImage>(const platform::Dictionary&)>& decode,
                          ARRVideoMediaEssence& essence);
// The video essence of an ARRI clip: the natively decoded pixel format, the
// proxy decode ARRChooseProxyDecode chooses, and the rate of the header's
// metadata when it has one.
std::shared_ptr<ARRVideoMediaEssence> ARRProxyDecodedVideoEssence(
    const platform::Dictionary* options,
    const std::function<std::shared_ptr<AVMImage>(const platform::Dictionary&)>& decode,
    const platform::Dictionary& headerMetadata);
// The playback rate of a header's metadata ("Playback FPS", frames per
// second × 1000), if it has one.
std::optional<AVMFramesPerSeconds> ARRPlaybackRate(const platform::Dictionary& headerMetadata);

class ARRMediaURLReader;

class ARRMediaReaderOutput : public AVMFrameVolumeReaderOutput<ARRMediaURLReader, ARRDecodeQueue> {
 public:
  using AVMFrameVolumeReaderOutput::AVMFrameVolumeReaderOutput;
};

// Frames run from the range's start up to, not including, its end frame,
// timed from 0 at the clip's rate (nativeFPS).
class ARRVideoMediaReaderOutput : public ARRMediaReaderOutput, public ARRDecodeQueueDelegate {
 public:
  ARRVideoMediaReaderOutput() : ARRMediaReaderOutput(AVMFrameVolumeReading{}) {}
  ~ARRVideoMediaReaderOutput() override;

  // nullptr unless the media type is video (or empty). Configures a new CPU
  // decode queue from "sampleURL" with "proxyOptions" when both are given.
  static std::shared_ptr<ARRVideoMediaReaderOutput> mediaReaderOutputWithMediaType(const std::string& mediaType,
                                                                                   const platform::Dictionary* options);

  void videoFrameDecoded(const std::shared_ptr<AVMVideoMediaFrame>&) override {}

 protected:
  uint64_t frameCount() override;
  Picture pictureAtIndex(uint64_t index) override;
};

class ARRMediaURLReader
    : public AVMFrameVolumeMediaURLReader<AVMFrameSequenceMediaURLReader, ARRVideoMediaReaderOutput> {
 public:
  ARRMediaURLReader() = default;
  ~ARRMediaURLReader() override;

  // The folder's volume, then mediaFileReaderWithFrameVolume.
  static std::shared_ptr<ARRMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::Dictionary* options);
  // The audio file is the volume's; the URL given here is not used.
  static std::shared_ptr<ARRMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::URL& audioFileURL,
                                                                                const platform::Dictionary* options);
  // nullptr unless the volume is an ARRI volume.
  static std::shared_ptr<ARRMediaURLReader> mediaFileReaderWithFrameVolume(
      const std::shared_ptr<AVMFrameVolume>& volume, const platform::Dictionary* options);

  std::shared_ptr<ARRVolume> arriVolume() const;

  bool isBuilt() override { return false; }
  void destroyMediaReaderMechanisms() override {}
  void stopReading() override {}
  bool canAutoScaleVideo() const override { return true; }
  void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) override;
  uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) override;
  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  const std::type_info* readerOutputClassForMediaType(const std::string& mediaType) override;

 protected:
  // The smallest proxy decode of the first frame that covers the output.
  std::shared_ptr<AVMMediaEssence> videoEssence(const platform::Dictionary* options) override;
  // Timed at the header's playback rate.
  std::shared_ptr<ARRVideoMediaReaderOutput> unattachedVideoOutput(const platform::Dictionary* options) override;
};
