// Media readers open one source and hand out reader outputs, one per track
// and media type; a consumer pulls media buffers from an output until it is
// finished. These bases fix what every reader of the system answers; the
// platform, FFmpeg, camera raw and frame-sequence readers subclass them.
// Media types are the platform's media type strings (platform::kAVMediaTypeVideo, ...).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/time_imaging/time/AVMFrameRateManager.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/format_description.h"
#include "platform/media/media_time.h"

class AVMMediaBuffer;
class AVMMediaEssence;
class AVMMediaTransformer;

// Supplies media transformers to outputs that ask for one.
class AVMMediaReaderOutputDelegate {
 public:
  virtual ~AVMMediaReaderOutputDelegate() = default;
  virtual std::shared_ptr<AVMMediaTransformer> mediaTransformerForInputEssence(
      const std::shared_ptr<AVMMediaEssence>& inputEssence, const std::shared_ptr<AVMMediaEssence>& outputEssence,
      const platform::Dictionary& transformationOptions) = 0;
};

class AVMMediaReaderOutput : public std::enable_shared_from_this<AVMMediaReaderOutput> {
 public:
  AVMMediaReaderOutput() = default;
  virtual ~AVMMediaReaderOutput() = default;
  AVMMediaReaderOutput(const AVMMediaReaderOutput&) = delete;
  AVMMediaReaderOutput& operator=(const AVMMediaReaderOutput&) = delete;

  // A new output of class O with the media type and the options.
  template <class O = AVMMediaReaderOutput>
  static std::shared_ptr<O> mediaReaderOutputWithMediaType(const std::string& mediaType,
                                                           const platform::Dictionary* options = nullptr) {
    auto output = std::make_shared<O>();
    output->setMediaType(mediaType);
    output->addOptions(options);
    return output;
  }

  // Adds the entries; nullptr is ignored.
  void addOptions(const platform::Dictionary* options);
  // The next buffer of the output's media type; nullptr when none is left.
  virtual std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() { return nullptr; }
  virtual bool isFinished() const { return isFinished_; }

  std::string mediaType() const;
  void setMediaType(const std::string& mediaType);
  platform::Dictionary options() const;
  std::shared_ptr<AVMMediaReaderOutputDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<AVMMediaReaderOutputDelegate>& delegate);
  std::shared_ptr<AVMFrameRateManager> frameRateConverter() const;
  void setFrameRateConverter(const std::shared_ptr<AVMFrameRateManager>& converter);
  bool hasBeenSupplied() const { return hasBeenSupplied_; }
  void setHasBeenSupplied(bool supplied) { hasBeenSupplied_ = supplied; }
  // Why reading stopped short (a failed or cancelled source, a frame that
  // could not be decoded); nullptr while reading and after a normal end, so
  // that a consumer can tell a cut-off stream from a complete one.
  std::shared_ptr<platform::Error> readingError() const;

 protected:
  // Records the failure (the first one is kept) and logs it.
  void setReadingError(const std::string& message);
  // Set by a concrete output when its source is exhausted (or failed).
  std::atomic<bool> readingHasEnded{false};
  // Lets subclasses record what they deliver (the reader stores the
  // delivered essence here).
  void setOption(const std::string& key, platform::Value value);

 private:
  mutable std::mutex mutex_;
  platform::Dictionary options_;
  bool isFinished_ = false;
  std::atomic<bool> hasBeenSupplied_{false};
  std::string mediaType_;
  std::weak_ptr<AVMMediaReaderOutputDelegate> delegate_;
  std::shared_ptr<AVMFrameRateManager> frameRateConverter_;
  std::shared_ptr<platform::Error> readingError_;
};

using AVMMediaReaderOutputList = std::vector<std::shared_ptr<AVMMediaReaderOutput>>;
using AVMPixelFormatEnumerationBlock = std::function<void(uint64_t pixelFormat, bool* stop)>;

class AVMMediaURLReader;

class AVMMediaReader : public std::enable_shared_from_this<AVMMediaReader> {
 public:
  AVMMediaReader() = default;
  // Drops the outputs. A subclass with mechanisms destroys them in its own
  // destructor (a base destructor cannot reach the subclass).
  virtual ~AVMMediaReader();
  AVMMediaReader(const AVMMediaReader&) = delete;
  AVMMediaReader& operator=(const AVMMediaReader&) = delete;

  // A URL reader for the file or volume with the options added. Subclasses
  // offer their own factory over readerOfClass.
  static std::shared_ptr<AVMMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
      const platform::URL& url, const platform::Dictionary* options = nullptr);

  AVMMediaReaderOutputList outputsOfMediaType(const std::string& mediaType) const;
  virtual bool canAutoScaleVideo() const { return false; }
  virtual bool audioNeedsToBeExtracted() const { return false; }
  virtual bool acceptsSuggestionsForOutputFormats() const { return false; }
  virtual void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock&) {}
  // kAVMNotFound-style unset value when unknown.
  virtual uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType);
  virtual bool isBuilt();
  virtual bool buildMediaReaderMechanisms() { return false; }
  virtual void destroyMediaReaderMechanisms() {}
  virtual AVMMediaReaderOutputList unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                                      const platform::Dictionary* options);
  virtual bool addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output);
  // The first attached output of the type not supplied yet, now marked supplied.
  std::shared_ptr<AVMMediaReaderOutput> nextReaderOutputOfMediaType(const std::string& mediaType);
  platform::MediaTime durationOfLongestMediaTrack();
  virtual platform::MediaTime durationOfLongestTrackOfMediaType(const std::string& mediaType);
  virtual bool beginReading() { return false; }
  virtual bool beginPushReadingWithMediaBufferSupplyBlock(
      const std::function<void(const std::shared_ptr<AVMMediaBuffer>&)>&) {
    return false;
  }
  virtual void stopReading() {}
  platform::Dictionary readerOptions() const { return options(); }

  int64_t status() const { return status_; }
  void setStatus(int64_t status) { status_ = status; }
  AVMMediaReaderOutputList outputs() const;
  void setOutputs(AVMMediaReaderOutputList outputs);
  platform::MediaTimeRange mediaRangeOfInterest() const;
  virtual void setMediaRangeOfInterest(const platform::MediaTimeRange& range);
  platform::Dictionary options() const;
  void setOptions(platform::Dictionary options);
  // Adds one entry to the options.
  void setOption(const std::string& key, platform::Value value);

 protected:
  // A new reader of class R for the URL, with the options added.
  template <class R>
  static std::shared_ptr<R> readerOfClass(const platform::URL& url, const platform::Dictionary* options);

  std::atomic<bool> isReaderBuilt{false};

 private:
  mutable std::mutex mutex_;
  std::atomic<int64_t> status_{0};
  AVMMediaReaderOutputList outputs_;
  platform::Dictionary options_;
  platform::MediaTimeRange mediaRangeOfInterest_ = platform::kMediaTimeRangeInvalid;
};

using AVMMediaEssenceList = std::vector<std::shared_ptr<AVMMediaEssence>>;
using AVMMediaEssenceListBlock =
    std::function<void(const std::string& mediaType, const AVMMediaEssenceList& essences, bool* stop)>;

class AVMMediaURLReader : public AVMMediaReader {
 public:
  static std::shared_ptr<AVMMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
      const platform::URL& url, const platform::Dictionary* options = nullptr) {
    return readerOfClass<AVMMediaURLReader>(url, options);
  }

  // The file that holds the media type; the base answers mediaFileURL.
  virtual platform::URL fileURLForMediaType(const std::string& mediaType);
  virtual platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                                      const platform::Dictionary* options);
  virtual void enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                                      const platform::Dictionary* options,
                                                      const AVMMediaEssenceListBlock& block);
  void enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                              const AVMMediaEssenceListBlock& block) {
    enumerateMediaEssenceListForMediaTypes(mediaTypes, nullptr, block);
  }
  virtual void updateReaderForMediaType(const std::string& mediaType, const platform::URL& url);

  platform::URL mediaFileURL() const;
  void setMediaFileURL(const platform::URL& url);

 private:
  mutable std::mutex urlMutex_;
  platform::URL mediaFileURL_;
};

// Every essence of the media type that the reader lists, gathered in order.
AVMMediaEssenceList AVMMediaEssencesOfType(AVMMediaURLReader& reader, const std::string& mediaType,
                                           const platform::Dictionary* options);
// Hands each type's list to the block in order until the block sets stop.
void AVMDeliverMediaEssenceLists(const std::vector<std::pair<std::string, AVMMediaEssenceList>>& lists,
                                 const AVMMediaEssenceListBlock& block);

template <class R>
std::shared_ptr<R> AVMMediaReader::readerOfClass(const platform::URL& url, const platform::Dictionary* options) {
  static_assert(std::is_base_of_v<AVMMediaURLReader, R>);
  auto reader = std::make_shared<R>();
  reader->setMediaFileURL(url);
  if (options) {
    platform::Dictionary merged = reader->options();
    merged.addEntriesFromDictionary(*options);
    reader->setOptions(std::move(merged));
  }
  return reader;
}
