// Asset writers: write one movie or audio file (QuickTime, MPEG-4, WAVE,
// AIFF, CAF; the file type decides the container, not the name) from writer
// inputs. An input without output settings takes samples as they are
// (compressed samples, LPCM, timecode samples); an input with video settings
// compresses pictures appended as sample buffers or through a pixel buffer
// adaptor; an input with audio settings encodes LPCM.
//
// Inputs are fed by the caller or pull their data: the block given to
// requestMediaDataWhenReadyOnQueue is called on its queue again and again
// while the input is ready, until the input is marked finished. An input
// that is not ready refuses nothing silently: appendSampleBuffer answers NO
// and the caller waits for the next call of its block. When the writer
// fails or is cancelled, every block still waiting is called once more: the
// input is then not ready and the writer's status tells why.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/media_settings.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/media/sample_buffer.h"

namespace platform {

enum class AssetWriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

class AssetWriter;

class AssetWriterInput : public std::enable_shared_from_this<AssetWriterInput> {
 public:
  // mediaType is "vide", "soun" or "tmcd". nullptr for another media type,
  // video settings without a codec this build encodes, or audio settings
  // with an unknown format.
  static std::shared_ptr<AssetWriterInput> assetWriterInputWithMediaType(
      const std::string& mediaType, std::optional<Dictionary> outputSettings,
      FormatDescriptionRef sourceFormatHint = nullptr);
  ~AssetWriterInput();

  const std::string& mediaType() const noexcept { return mediaType_; }
  const std::optional<Dictionary>& outputSettings() const noexcept { return settings_; }
  const FormatDescriptionRef& sourceFormatHint() const noexcept { return hint_; }

  // Timescale of the track; 0 lets the first sample decide.
  int32_t mediaTimeScale() const noexcept { return mediaTimeScale_; }
  void setMediaTimeScale(int32_t timescale) noexcept { mediaTimeScale_ = timescale; }

  // Display size of the track; zero lets the track's own pictures decide.
  // A timecode track's size is written into the finished file's track
  // header (a timecode track that is shown has one). Only before writing.
  Size naturalSize() const noexcept { return naturalSize_; }
  void setNaturalSize(const Size& size) noexcept { naturalSize_ = size; }

  bool isReadyForMoreMediaData() const;
  // YES when the sample was taken.
  bool appendSampleBuffer(const SampleBufferRef& sample);
  void markAsFinished();
  bool isFinished() const;
  void requestMediaDataWhenReadyOnQueue(std::shared_ptr<DispatchQueue> queue, std::function<void()> block);

  // Associations between tracks ("tmcd": this video track's timecode is
  // the other input's track). Only before writing starts.
  bool canAddTrackAssociationWithTrackOfInput(const std::shared_ptr<AssetWriterInput>& input,
                                              const std::string& associationType) const;
  void addTrackAssociationWithTrackOfInput(const std::shared_ptr<AssetWriterInput>& input,
                                           const std::string& associationType);

  // Number of samples (or LPCM frames) taken so far.
  int64_t appendedSampleCount() const;

 private:
  friend class AssetWriter;
  friend class AssetWriterInputPixelBufferAdaptor;
  struct Track;
  AssetWriterInput();
  bool appendPixelBufferInternal(const PixelBufferRef& buffer, MediaTime presentationTime);

  std::string mediaType_;
  std::optional<Dictionary> settings_;
  FormatDescriptionRef hint_;
  int32_t mediaTimeScale_ = 0;
  Size naturalSize_{0, 0};
  std::weak_ptr<AssetWriter> writer_;
  std::unique_ptr<Track> track_;
};

using AssetWriterInputRef = std::shared_ptr<AssetWriterInput>;

class AssetWriterInputPixelBufferAdaptor {
 public:
  // An adaptor of a video input that has output settings; nullptr otherwise.
  static std::shared_ptr<AssetWriterInputPixelBufferAdaptor> assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
      AssetWriterInputRef input, std::optional<Dictionary> sourcePixelBufferAttributes);

  const AssetWriterInputRef& assetWriterInput() const noexcept { return input_; }
  const std::optional<Dictionary>& sourcePixelBufferAttributes() const noexcept { return attributes_; }
  // YES when the picture was taken; presentation times must increase.
  bool appendPixelBuffer(const PixelBufferRef& buffer, MediaTime presentationTime);
  // Buffers of the source attributes (format and size), or nullptr when
  // the attributes do not name them.
  PixelBufferPoolRef pixelBufferPool() const noexcept { return pool_; }

 private:
  AssetWriterInputRef input_;
  std::optional<Dictionary> attributes_;
  PixelBufferPoolRef pool_;
};

class AssetWriter : public std::enable_shared_from_this<AssetWriter> {
 public:
  // A writer of a file of the given type at a local path. nullptr with an
  // error for an unknown file type, a URL that is not a local file, a
  // missing folder or a file that already holds data (an empty file, a
  // reserved name, is replaced).
  static std::shared_ptr<AssetWriter> assetWriterWithURL(const URL& url, const std::string& fileType,
                                                         std::shared_ptr<Error>* error = nullptr);
  ~AssetWriter();

  const URL& outputURL() const noexcept { return url_; }
  const std::string& outputFileType() const noexcept { return fileType_; }
  // Move the movie index to the front of the file.
  bool shouldOptimizeForNetworkUse() const noexcept { return optimizeForNetwork_; }
  void setShouldOptimizeForNetworkUse(bool optimize) noexcept { optimizeForNetwork_ = optimize; }

  bool canAddInput(const AssetWriterInputRef& input) const;
  void addInput(const AssetWriterInputRef& input);
  std::vector<AssetWriterInputRef> inputs() const;

  // Opens the file; YES on success.
  bool startWriting();
  // Times before the source time are cut; the file's timeline starts there.
  void startSessionAtSourceTime(MediaTime startTime);
  // Marks every input finished, completes the file and then calls the
  // handler (on another thread); status() then tells success from failure.
  void finishWritingWithCompletionHandler(std::function<void()> handler);
  // The same, waiting for the end; YES when the file is complete.
  bool finishWriting();
  // Stops writing and removes the partial file.
  void cancelWriting();

  AssetWriterStatus status() const;
  std::shared_ptr<Error> error() const;

 private:
  friend class AssetWriterInput;
  struct Impl;
  AssetWriter();

  URL url_;
  std::string fileType_;
  bool optimizeForNetwork_ = false;
  std::unique_ptr<Impl> impl_;
};

using AssetWriterRef = std::shared_ptr<AssetWriter>;

}  // namespace platform
