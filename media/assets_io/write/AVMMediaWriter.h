// The shapes every destination of media buffers shares: a consumer takes
// buffers, a writer owns its inputs and options, a URL writer writes one file
// and knows how to name it, and a writer input is one track of one media type
// with its output settings. The platform movie writer and the FFmpeg writer
// derive from these; callers hold writers only through these types.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/media_time.h"

class AVMMediaBuffer;
class AVMMediaEssence;
class AVMMediaWriterInput;

using AVMMediaBufferRef = std::shared_ptr<AVMMediaBuffer>;
using AVMCompletionBlock = std::function<void()>;
// Gives the next buffer to write, or nullptr at the end of the source.
using AVMMediaBufferPullBlock = std::function<AVMMediaBufferRef()>;

class AVMMediaConsumer : public std::enable_shared_from_this<AVMMediaConsumer> {
 public:
  AVMMediaConsumer() = default;
  virtual ~AVMMediaConsumer() = default;
  AVMMediaConsumer(const AVMMediaConsumer&) = delete;
  AVMMediaConsumer& operator=(const AVMMediaConsumer&) = delete;

  // Writes one buffer; nothing in the base.
  virtual void consumeMediaBuffer(const AVMMediaBufferRef& buffer);
  // Forwards the buffer to consumeMediaBuffer(); the essence is not used.
  virtual void consumeMediaBufferWithNewEssence(const AVMMediaBufferRef& buffer,
                                                const std::shared_ptr<AVMMediaEssence>& essence);
};

class AVMMediaURLWriter;

class AVMMediaWriter : public AVMMediaConsumer {
 public:
  using Registry = std::map<uint64_t, std::shared_ptr<AVMMediaWriterInput>>;

  AVMMediaWriter() = default;

  virtual bool canAddInput(const std::shared_ptr<AVMMediaWriterInput>& input);
  virtual bool addWriterInput(const std::shared_ptr<AVMMediaWriterInput>& input);
  virtual bool beginWritingMedia();
  // The base calls the block at once.
  virtual void finishMediaWritingWithCompletionHandler(AVMCompletionBlock completion);

  // The registered inputs, in no defined order.
  std::vector<std::shared_ptr<AVMMediaWriterInput>> inputs() const;
  // Registered inputs not yet marked finished.
  uint64_t activeMediaWriterInputs() const;
  // A new input not yet added to the writer; nullptr in the base.
  virtual std::shared_ptr<AVMMediaWriterInput> unattachedWriterInputsForMediaType(const std::string& mediaType,
                                                                                  const platform::Dictionary* options);

  platform::MediaTime knownDurationOfMediaSource() const;
  void setKnownDurationOfMediaSource(const platform::MediaTime& duration);
  Registry writerInputRegistry() const;
  void setWriterInputRegistry(Registry registry);
  platform::Dictionary options() const;
  void setOptions(platform::Dictionary options);
  // Why writing failed, or nullptr. Set before the finishing completion
  // runs, so that the completion can tell a complete file from a failed one.
  std::shared_ptr<platform::Error> error() const;
  void setError(std::shared_ptr<platform::Error> error);

  // A URL writer of class T when T is a URL writer, else a plain
  // AVMMediaURLWriter, with the URL set and the options copied in.
  template <class T = AVMMediaWriter>
  static std::shared_ptr<AVMMediaURLWriter> mediaWriterWithURL(const platform::URL& url,
                                                               const platform::Dictionary* options);

 protected:
  // Stores the input under the registry's count before the insertion.
  void registerInput(const std::shared_ptr<AVMMediaWriterInput>& input);

  mutable std::mutex mutex_;

 private:
  Registry writerInputRegistry_;
  platform::Dictionary options_;
  std::shared_ptr<platform::Error> error_;
  platform::MediaTime knownDurationOfMediaSource_ = platform::kMediaTimeInvalid;
};

class AVMMediaURLWriter : public AVMMediaWriter {
 public:
  void setMediaURL(const platform::URL& url);
  platform::URL mediaURL() const;

  // <directory>/<name>.<extension>, the extension taken from
  // kAVMPreferredExtensionKey or "mov". Nothing checks whether the file
  // exists. nullopt for an empty directory or name, and for a name or
  // extension that is not one plain file name (ORVPathText::IsSafeFileName).
  static std::optional<platform::URL> mediaURLToBeWrittenAtDirectory(const std::string& directory,
                                                                     const std::string& preferredFileName,
                                                                     const platform::Dictionary* options);

 private:
  platform::URL mediaURL_;
};

template <class T>
std::shared_ptr<AVMMediaURLWriter> AVMMediaWriter::mediaWriterWithURL(const platform::URL& url,
                                                                      const platform::Dictionary* options) {
  std::shared_ptr<AVMMediaURLWriter> writer;
  if constexpr (std::is_base_of_v<AVMMediaURLWriter, T>) {
    writer = std::make_shared<T>();
  } else {
    writer = std::make_shared<AVMMediaURLWriter>();
  }
  writer->setMediaURL(url);
  if (options) {
    platform::Dictionary merged = writer->options();
    merged.addEntriesFromDictionary(*options);
    writer->setOptions(std::move(merged));
  }
  return writer;
}

class AVMMediaWriterInput : public AVMMediaConsumer {
 public:
  AVMMediaWriterInput() = default;

  // The input's settings.
  platform::Dictionary outputSettings() const;
  void markInputAsFinished();
  // Sets isFinished, then calls the block.
  virtual void markInputAsFinishedWithCompletionHandler(AVMCompletionBlock completion);
  // Nothing in the base.
  virtual void appendMediaBuffer(const AVMMediaBufferRef& buffer);
  // The base never calls the pull block; it calls the completion at once.
  virtual void asynchronuslyPullAndWriteAllMediaBuffersFromBlock(AVMMediaBufferPullBlock pull,
                                                                 AVMCompletionBlock completion);
  // One task on the queue calls the block again and again until the input
  // is finished: the block must supply data and in the end mark the input
  // finished.
  void requestInputMediaDataWhenReadyOnQueue(const std::shared_ptr<platform::DispatchQueue>& queue,
                                             std::function<void()> block);

  std::string mediaType() const;
  void setMediaType(std::string mediaType);
  bool isFinished() const noexcept { return isFinished_.load(); }
  void setIsFinished(bool finished) noexcept;
  int64_t additionalFramesNeeded() const noexcept { return additionalFramesNeeded_.load(); }
  void setAdditionalFramesNeeded(int64_t frames) noexcept { additionalFramesNeeded_.store(frames); }
  platform::Dictionary writerOutputSettings() const;
  void setWriterOutputSettings(platform::Dictionary settings);
  // The first failure of this track (an append the platform refused, a
  // failed encoder), or nullptr. Set before the pull completion runs.
  std::shared_ptr<platform::Error> error() const;
  // Keeps the first error.
  void setError(std::shared_ptr<platform::Error> error);

  // A new T with the media type set and the settings copied in.
  template <class T = AVMMediaWriterInput>
  static std::shared_ptr<T> mediaWriterInputWithMediaType(const std::string& mediaType,
                                                          const platform::Dictionary* outputSettings) {
    static_assert(std::is_base_of_v<AVMMediaWriterInput, T>);
    auto input = std::make_shared<T>();
    input->setMediaType(mediaType);
    if (outputSettings) {
      platform::Dictionary merged = input->writerOutputSettings();
      merged.addEntriesFromDictionary(*outputSettings);
      input->setWriterOutputSettings(std::move(merged));
    }
    return input;
  }

 protected:
  mutable std::mutex mutex_;

 private:
  platform::Dictionary writerOutputSettings_;
  std::string mediaType_;
  std::shared_ptr<platform::Error> error_;
  std::atomic<bool> isFinished_{false};
  std::atomic<int64_t> additionalFramesNeeded_{0};
};
