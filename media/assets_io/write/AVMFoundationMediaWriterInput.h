// One track of a platform movie file: owns the platform writer input,
// chooses its settings from the essences and options it is given, puts a
// video encoder in front of it, and writes buffers pulled from a block on
// its own "pull queue" whenever the platform is ready. It keeps the count
// and latest time of the frames written, which its timecode track follows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/assets_io/write/AVMFoundationDependentMediaWriterInput.h"
#include "media/assets_io/write/AVMFoundationInternalMediaEncoder.h"
#include "media/assets_io/write/AVMMediaWriter.h"
#include "platform/media/asset_writer.h"

class AVMFoundationMediaURLWriter;
class AVMMediaReaderOutput;
class AVMFoundationVideoMediaEssence;
class AVMMediaEssence;

class AVMFoundationMediaWriterInput : public AVMMediaWriterInput {
 public:
  AVMFoundationMediaWriterInput();

  // Settings may hold ready platform settings (kAVMAVAssetWriterInputSettingsKey)
  // and the input and output essences. A video input with an output essence
  // gets a compression-session encoder, or else the pixel-buffer encoder.
  static std::shared_ptr<AVMFoundationMediaWriterInput> mediaWriterInputWithMediaType(
      const std::string& mediaType, const platform::Dictionary* outputSettings);

  // Platform video settings for the fallback encoder.
  static platform::Dictionary videoWriterOptionsForMediaWithInput(
      const std::shared_ptr<AVMFoundationVideoMediaEssence>& inputEssence,
      const std::shared_ptr<AVMFoundationVideoMediaEssence>& outputEssence, const platform::Dictionary& options);

  void markInputAsFinishedWithCompletionHandler(AVMCompletionBlock completion) override;
  // Returns at once; the completion runs once, after the source ended and
  // every dependent track finished. error() tells whether all went well.
  void asynchronuslyPullAndWriteAllMediaBuffersFromBlock(AVMMediaBufferPullBlock pull,
                                                         AVMCompletionBlock completion) override;
  // Writes every buffer of a reader output until it or this input is
  // finished; the completion runs once. While the output has nothing yet
  // the loop waits a little instead of asking again at once.
  void asynchronuslyPullAndWriteAllMediaBuffersFromReaderOutput(const std::shared_ptr<AVMMediaReaderOutput>& output,
                                                                AVMCompletionBlock completion);
  void consumeMediaBuffer(const AVMMediaBufferRef& buffer) override;

  // Starts the dependent tracks: each follows the frames written until the
  // end-of-source flag is set and it has covered them, then calls
  // `completion` once.
  void blash(std::shared_ptr<const std::atomic<bool>> endOfSource, AVMCompletionBlock completion);

  // Records a track association of the given type with the track of D and
  // makes D this input's dependent input (a timecode track for "tmcd").
  // NO without a platform input or before this input was added to a writer.
  bool createAssociationWithAssetWriterInput(const platform::AssetWriterInputRef& input,
                                             const std::string& associationType, const platform::Dictionary* options);

  std::shared_ptr<AVMFoundationMediaURLWriter> parentWriter() const;
  void setParentWriter(const std::shared_ptr<AVMFoundationMediaURLWriter>& writer);
  platform::AssetWriterInputRef avWriterInput() const;
  void setAvWriterInput(platform::AssetWriterInputRef input);
  std::vector<std::shared_ptr<AVMFoundationDependentMediaWriterInput>> dependentInputs() const;
  std::shared_ptr<AVMFoundationInternalMediaEncoder> mediaEncoder() const;
  void setMediaEncoder(std::shared_ptr<AVMFoundationInternalMediaEncoder> encoder);
  const std::shared_ptr<platform::DispatchQueue>& pullQueue() const noexcept { return pullQueue_; }

  int64_t framesWritten() const;
  platform::MediaTime ptsOfLastFrame() const;
  // Called for every compressed frame the platform took: advances the
  // counters and lets the dependent tracks catch up.
  void noteFrameAppended(const platform::MediaTime& presentationTime);

 private:
  struct PullRun;
  void pullStep(const std::shared_ptr<PullRun>& run);
  void endOfSource(const std::shared_ptr<PullRun>& run);
  // When the writer failed or was cancelled: records its error, ends the run
  // and calls the completion; NO while the file is still being written.
  bool endIfWritingStopped(const std::shared_ptr<PullRun>& run);
  void startDependentInputs(const std::shared_ptr<PullRun>& run);
  void serviceDependents();
  void finalize(const std::shared_ptr<PullRun>& run);
  bool appendPending();

  std::weak_ptr<AVMFoundationMediaURLWriter> parentWriter_;
  platform::AssetWriterInputRef avWriterInput_;
  std::vector<std::shared_ptr<AVMFoundationDependentMediaWriterInput>> dependentInputs_;
  std::vector<AVMDependentTrackContext> dependentContexts_;
  std::shared_ptr<AVMFoundationInternalMediaEncoder> mediaEncoder_;
  std::shared_ptr<platform::DispatchQueue> pullQueue_;

  // Guards framesWritten, ptsOfLastFrame and the count of unfinished
  // dependent inputs.
  mutable std::mutex dependentInputsMutex_;
  int64_t framesWritten_ = 0;
  platform::MediaTime ptsOfLastFrame_ = platform::kMediaTimeZero;

  std::once_flag initializationToken_;
  std::once_flag haltFrameRequestToken_;
  std::once_flag markInputAsFinishedToken_;
  std::once_flag finalizationToken_;
};
