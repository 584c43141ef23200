// Readers of sources whose pictures and sound live apart. The separated
// reader reads a separate audio file, if there is one, through a platform
// reader. The frame-sequence reader reads a frame volume and settles the rate
// its frames are presented at. The platform frame-sequence reader scans an
// image-sequence folder as a photo volume, decodes the image files in order
// for video and reads the volume's audio file for audio.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "media/assets_io/read/AVMFoundationVideoFrameMediaReaderOutput.h"
#include "media/assets_io/read/AVMFrameVolume.h"
#include "media/assets_io/read/AVMFrameVolumeMediaURLReader.h"
#include "media/assets_io/read/AVMMediaReader.h"
#include "platform/foundation/atomic_property.h"

class AVMSeperatedAudioVideoMediaURLReader : public AVMMediaURLReader {
 public:
  static std::shared_ptr<AVMSeperatedAudioVideoMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
      const platform::URL& url, const platform::Dictionary* options) {
    return separatedReader<AVMSeperatedAudioVideoMediaURLReader>(url, platform::URL(), options);
  }
  static std::shared_ptr<AVMSeperatedAudioVideoMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
      const platform::URL& url, const platform::URL& audioFileURL, const platform::Dictionary* options) {
    return separatedReader<AVMSeperatedAudioVideoMediaURLReader>(url, audioFileURL, options);
  }

  // The class of the outputs of the media type; nullptr when there is none.
  virtual const std::type_info* readerOutputClassForMediaType(const std::string& mediaType);
  // For audio: reads the given file from now on (without options).
  void updateReaderForMediaType(const std::string& mediaType, const platform::URL& url) override;
  platform::URL fileURLForMediaType(const std::string& mediaType) override;
  platform::MediaTime durationOfLongestTrackOfMediaType(const std::string& mediaType) override;
  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  // Starts the audio reader; video outputs decode on demand.
  bool beginReading() override;

  std::shared_ptr<AVMFoundationMediaURLReader> audioURLReader() const { return audioURLReader_.get(); }
  void setAudioURLReader(std::shared_ptr<AVMFoundationMediaURLReader> reader) {
    audioURLReader_.set(std::move(reader));
  }

 protected:
  // A reader of class R for the volume, with a platform reader of the audio
  // file unless the options omit audio.
  template <class R>
  static std::shared_ptr<R> separatedReader(const platform::URL& url, const platform::URL& audioFileURL,
                                            const platform::Dictionary* options) {
    auto reader = readerOfClass<R>(url, options);
    if (reader) reader->attachAudioFile(audioFileURL, options);
    return reader;
  }

 private:
  void attachAudioFile(const platform::URL& audioFileURL, const platform::Dictionary* options);

  platform::AtomicProperty<std::shared_ptr<AVMFoundationMediaURLReader>> audioURLReader_;
};

class AVMFrameSequenceMediaURLReader : public AVMSeperatedAudioVideoMediaURLReader {
 public:
  // nullptr without a volume.
  static std::shared_ptr<AVMFrameSequenceMediaURLReader> mediaFileReaderWithFrameVolume(
      const std::shared_ptr<AVMFrameVolume>& volume, const platform::Dictionary* options) {
    return frameSequenceReader<AVMFrameSequenceMediaURLReader>(volume, options);
  }

  // Video: from 0 for the volume's frames at "numericFrameRate" of the options, else of
  // the reader's own options (the rate it settled), else 25.
  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;

  std::shared_ptr<AVMFrameVolume> frameVolume() const { return frameVolume_.get(); }
  void setFrameVolume(std::shared_ptr<AVMFrameVolume> volume) { frameVolume_.set(std::move(volume)); }

 protected:
  template <class R>
  static std::shared_ptr<R> frameSequenceReader(const std::shared_ptr<AVMFrameVolume>& volume,
                                                const platform::Dictionary* options) {
    if (!volume) return nullptr;
    auto reader = separatedReader<R>(volume->volumeURL(), volume->audioFileURL(), options);
    if (!reader) return nullptr;
    reader->setFrameVolume(volume);
    reader->settlePresentationFrameRate(options);
    return reader;
  }

 private:
  void settlePresentationFrameRate(const platform::Dictionary* options);

  platform::AtomicProperty<std::shared_ptr<AVMFrameVolume>> frameVolume_;
};

class AVMFoundationFrameSequenceMediaURLReader
    : public AVMFrameVolumeMediaURLReader<AVMFrameSequenceMediaURLReader, AVMFoundationVideoFrameMediaReaderOutput> {
 public:
  AVMFoundationFrameSequenceMediaURLReader() = default;

  // nullptr for a folder without images.
  static std::shared_ptr<AVMFoundationFrameSequenceMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
      const platform::URL& url, const platform::Dictionary* options);
  // The frames of a volume a format utility made; nullptr without a volume.
  static std::shared_ptr<AVMFoundationFrameSequenceMediaURLReader> mediaFileReaderWithFrameVolume(
      const std::shared_ptr<AVMFrameVolume>& volume, const platform::Dictionary* options) {
    return frameSequenceReader<AVMFoundationFrameSequenceMediaURLReader>(volume, options);
  }

  const std::type_info* readerOutputClassForMediaType(const std::string& mediaType) override;

 protected:
  // The size and depth of the first image (none when it does not decode)
  // at the rate the frames are presented at.
  std::shared_ptr<AVMMediaEssence> videoEssence(const platform::Dictionary* options) override;
  std::shared_ptr<AVMFoundationVideoFrameMediaReaderOutput> unattachedVideoOutput(
      const platform::Dictionary* options) override;
  // The output decodes the image files of this reader's volume.
  void videoOutputAdded(AVMFoundationVideoFrameMediaReaderOutput& output) override;
};
