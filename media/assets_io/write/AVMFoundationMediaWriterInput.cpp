/*
 * Feeds one platform writer input from a pull block or a reader output and keeps dependent tracks,
 * such as timecode, in step with it. Each buffer is offered to the media encoder first and is
 * appended as a platform sample when the encoder does not take it. Both kinds of run work on the
 * serial pull queue and send waiting compressed samples before they ask for more. Dependent tracks
 * work on queues of their own, woken by noted frames and by the end of the source. Once-flags,
 * shared by the different ways a run can end, keep the finishing steps and the completion from
 * happening twice.
 */
#include "media/assets_io/write/AVMFoundationMediaWriterInput.h"

#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMMediaReader.h"
#include "media/assets_io/write/AVMFoundationMediaURLWriter.h"
#include "media/assets_io/write/AVMFoundationVideoEncoding.h"
#include "platform/foundation/log.h"
#include "platform/media/format_description.h"

// State of one pull run, shared by the pull block and the dependent tracks.
struct AVMFoundationMediaWriterInput::PullRun {
  AVMMediaBufferPullBlock pull;
  AVMCompletionBlock completion;
  // Set once at the end of the source; the dependent loops read it.
  std::shared_ptr<std::atomic<bool>> endOfSource = std::make_shared<std::atomic<bool>>(false);
  int64_t unfinishedDependentInputs = 0;  // under dependentInputsMutex_
  bool sourceEnded = false;               // touched on the pull queue only
  bool done = false;                      // likewise
};

namespace {

// After the end of the source a dependent track that is not ready is tried
// again a little later until it completes: nothing else would wake it. Ten
// seconds of refusals end it with a log line instead of waiting for ever.
constexpr int kMaximumDependentRetries = 2000;
constexpr double kDependentRetryInterval = 0.005;
constexpr double kReaderOutputRetryInterval = 0.01;

// The error that stopped the input's file, when its writer failed or was
// cancelled; nullptr while it writes (or without a writer).
std::shared_ptr<platform::Error> WritingStoppedError(const std::shared_ptr<AVMFoundationMediaWriterInput>& input) {
  auto writer = input ? input->parentWriter() : nullptr;
  auto assetWriter = writer ? writer->avAssetWriter() : nullptr;
  if (!assetWriter) return nullptr;
  // Writing and completed files both give nullptr below; just the failed and cancelled states
  // count as stopped.
  const auto status = assetWriter->status();
  if (status == platform::AssetWriterStatus::Cancelled)
    return platform::Error::errorWithDomain("Media writing was cancelled", 0);
  if (status != platform::AssetWriterStatus::Failed) return nullptr;
  // The platform's own error is preferred; the general one makes sure that a failed file never
  // looks like a healthy one to callers that test for null.
  if (auto failure = assetWriter->error()) return failure;
  return platform::Error::errorWithDomain("Media writing failed", 0);
}

// Runs on the dependent track's own queue. The attempt number grows only through the retry at the
// end; a wake-up from a new frame starts again at 0.
void serviceDependentTrack(const std::shared_ptr<AVMFoundationDependentMediaWriterInput>& dependent,
                           const AVMDependentTrackContext& context, int attempt) {
  if (WritingStoppedError(dependent->parentInput())) {
    // Nothing more will be written: the track ends now.
    if (!dependent->isFinished()) dependent->abandonTrack(context);
    return;
  }
  dependent->serviceTrack(context);
  // While the source still runs, one pass is enough, because the next noted frame wakes the track
  // again. Retries begin only when no further frame will come.
  if (dependent->isFinished() || !context.endOfSource->load()) return;
  auto queue = dependent->workQueue();
  if (!queue) return;
  if (attempt >= kMaximumDependentRetries) {
    platform::Log("The dependent track did not take its last samples; it ends incomplete");
    // The parent gets the error before the track is abandoned, so a completion that follows from
    // the track's end can already see it.
    if (auto parent = dependent->parentInput())
      parent->setError(platform::Error::errorWithDomain("Dependent track incomplete", 0));
    dependent->abandonTrack(context);
    return;
  }
  // The retry is posted with a delay rather than slept through, which leaves the queue free, and
  // the block keeps the dependent track alive until then.
  queue->after(kDependentRetryInterval,
               [dependent, context, attempt] { serviceDependentTrack(dependent, context, attempt + 1); });
}

}  // namespace

AVMFoundationMediaWriterInput::AVMFoundationMediaWriterInput()
    : pullQueue_(platform::DispatchQueue::serial("pull queue")) {}

// Sets up the path from buffer to platform input. Video with an output essence tries the
// compression session first and falls back to the pixel-buffer adaptor; audio takes its settings
// from an essence; everything else uses the ready settings, if there are any. The platform input
// is made once, at whichever step first needs it.
std::shared_ptr<AVMFoundationMediaWriterInput> AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(
    const std::string& mediaType, const platform::Dictionary* outputSettings) {
  auto input =
      AVMMediaWriterInput::mediaWriterInputWithMediaType<AVMFoundationMediaWriterInput>(mediaType, outputSettings);
  const platform::Dictionary settings = input->writerOutputSettings();
  std::optional<platform::Dictionary> platformSettings;
  // Settings prepared by the caller win over settings derived from an essence, both for audio and
  // for the fallback video encoder.
  if (const platform::Dictionary* ready = settings.dictionaryForKey(kAVMAVAssetWriterInputSettingsKey))
    platformSettings = *ready;
  auto inputEssence = settings.objectForKeyAs<AVMMediaEssence>(kAVMInputEssenceKey);
  auto outputEssence = settings.objectForKeyAs<AVMMediaEssence>(kAVMOutputEssenceKey);
  // The input essence comes first; in this function the choice matters for audio alone, as the
  // video branch looks at each essence separately.
  auto essence = inputEssence ? inputEssence : outputEssence;

  if (mediaType == platform::kAVMediaTypeVideo && outputEssence) {
    if (auto encoder = AVMFoundationInternalCompressionSessionMediaEncoder::mediaEncoderForWriterInput(input)) {
      // The encoder keeps only a weak reference to the input, while the input owns the encoder, so
      // the two do not keep each other alive.
      encoder->setAssociatedInput(input);
      encoder->setWriterOutputOptions(std::nullopt);
      input->setMediaEncoder(encoder);
      platformSettings.reset();  // the platform input passes the compressed samples through
    } else {
      auto videoIn = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(inputEssence);
      auto videoOut = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(outputEssence);
      std::optional<platform::Dictionary> options = platformSettings;
      if (!options && videoIn && videoOut) options = videoWriterOptionsForMediaWithInput(videoIn, videoOut, settings);
      if (videoOut) {
        const platform::Size size = videoOut->dimensions();
        // The hint tells the platform input the codec and the picture size in advance. If no
        // description can be made, the input is created without one further down.
        auto hint = platform::FormatDescription::createVideo(
            videoOut->videoCodecType(), static_cast<int32_t>(size.width), static_cast<int32_t>(size.height));
        if (hint)
          input->setAvWriterInput(platform::AssetWriterInput::assetWriterInputWithMediaType(mediaType, options, hint));
      }
      platformSettings = options;
      // The adaptor binds to the platform input, so that must exist first.
      if (!input->avWriterInput())
        input->setAvWriterInput(platform::AssetWriterInput::assetWriterInputWithMediaType(mediaType, platformSettings));
      auto fallback = AVMFoundationInternalPixelBufferAdaptorMediaEncoder::mediaEncoderForWriterInput(input);
      fallback->setWriterOutputOptions(options);
      input->setMediaEncoder(fallback);
    }
  } else if (mediaType == platform::kAVMediaTypeAudio) {
    if (auto audio = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(essence)) {
      if (!platformSettings) platformSettings = audio->avAudioSettings();
    }
  }
  // Reached without a platform input by the compression path, by audio and by plain settings.
  // Empty settings make the platform input pass samples through as they are, which is what already
  // compressed samples need.
  if (!input->avWriterInput())
    input->setAvWriterInput(platform::AssetWriterInput::assetWriterInputWithMediaType(mediaType, platformSettings));
  return input;
}

platform::Dictionary AVMFoundationMediaWriterInput::videoWriterOptionsForMediaWithInput(
    const std::shared_ptr<AVMFoundationVideoMediaEssence>& inputEssence,
    const std::shared_ptr<AVMFoundationVideoMediaEssence>& outputEssence, const platform::Dictionary& options) {
  platform::Dictionary settings;
  if (!outputEssence) return settings;
  settings.set(platform::kAVVideoCodecKey, outputEssence->videoCodec());
  const platform::Size outSize = outputEssence->dimensions();
  // A scaling mode is set only when the sizes differ or the input size is unknown. 1920×1080 to
  // 1920×1080 leaves it out; 1920×1080 to 1280×720 sets it from the resize option.
  if (!inputEssence || !AVMMediaFormat::dimensionsAreEqual(inputEssence->dimensions(), outSize))
    settings.set(platform::kAVVideoScalingModeKey, AVMScalingModeForResizeType(options.find(kAVMImageResizeTypeKey)));
  settings.set(platform::kAVVideoWidthKey, static_cast<uint64_t>(outSize.width));
  settings.set(platform::kAVVideoHeightKey, static_cast<uint64_t>(outSize.height));
  if (outputEssence->colorProperties() || outputEssence->pixelFormat() == platform::FourCharCode("2vuy")) {
    // The essence itself is given the Rec. 709 properties, as callers expect.
    if (!outputEssence->colorProperties()) {
      outputEssence->setColorProperties(
          platform::Dictionary{{platform::kAVVideoColorPrimariesKey, platform::kAVVideoColorPrimaries_ITU_R_709_2},
                               {platform::kAVVideoTransferFunctionKey, platform::kAVVideoTransferFunction_ITU_R_709_2},
                               {platform::kAVVideoYCbCrMatrixKey, platform::kAVVideoYCbCrMatrix_ITU_R_709_2}});
    }
    // The step above filled in missing properties, so the value exists here even when only the
    // pixel format led into this branch.
    settings.set(platform::kAVVideoColorPropertiesKey, *outputEssence->colorProperties());
  }
  return settings;
}

void AVMFoundationMediaWriterInput::markInputAsFinishedWithCompletionHandler(AVMCompletionBlock completion) {
  // Set before anything else, so that consumeMediaBuffer drops buffers that arrive while the input
  // is being finished.
  setIsFinished(true);
  // The flag is shared with the ends of the pull and reader runs, so the platform input is marked
  // as finished once, whichever of them comes first.
  std::call_once(markInputAsFinishedToken_, [&] {
    if (auto platformInput = avWriterInput()) platformInput->markAsFinished();
  });
  // The completion shares its flag with the runs as well: the first one to finalize has its
  // completion called, and a later one is not called.
  std::call_once(finalizationToken_, [&] {
    if (completion) completion();
  });
}

void AVMFoundationMediaWriterInput::consumeMediaBuffer(const AVMMediaBufferRef& buffer) {
  if (!buffer || isFinished()) return;
  // An encoder that returns true has taken charge of the buffer, and appending it here too would
  // write the picture twice. The base encoder returns false, which leads to the direct append
  // below.
  if (auto encoder = mediaEncoder(); encoder && encoder->encodeMediaBuffer(buffer)) return;
  auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  platform::SampleBufferRef sample = platformBuffer ? platformBuffer->sampleBuffer() : nullptr;
  auto platformInput = avWriterInput();
  if (!sample || !platformInput) return;

  // A valid offset moves the sample earlier on the output's time line. At timescale 48000, a time
  // of 96000 with an offset of 48000 becomes 48000, so second 2 of the source is written at second
  // 1.
  const platform::MediaTime offset = buffer->ptsOffset();
  if (platform::MediaTimeIsValid(offset)) {
    const platform::MediaTime pts = sample->presentationTimeStamp();
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp = AVMMediaFormat::subtractTime(pts, offset, pts.timescale);
    // An invalid decode time means that samples decode in the order they are presented.
    timing.decodeTimeStamp = platform::kMediaTimeInvalid;
    // Audio samples last one unit of their timescale each; a picture keeps
    // its own duration, or it would be shown for one tick only.
    const platform::MediaTime ownDuration = sample->duration();
    timing.duration = sample->imageBuffer() && platform::MediaTimeIsNumeric(ownDuration)
                          ? ownDuration
                          : platform::MediaTimeMake(1, pts.timescale);
    // One timing entry serves all samples in the buffer. For 1024 audio samples at 48000 Hz the
    // entry of 1/48000 s gives about 21.3 ms in total.
    if (auto copy = sample->createCopyWithNewTiming({timing})) {
      if (!platformInput->appendSampleBuffer(copy)) {
        platform::Log("Big problem");
        setError(platform::Error::errorWithDomain("Big problem", 0));
      }
      return;
    }
  }
  if (!platformInput->appendSampleBuffer(sample)) {
    platform::Log("Append failure");
    setError(platform::Error::errorWithDomain("Append failure", 0));
  }
}

// Returns at once; the work happens in pullStep on the pull queue each time the platform wants
// data. The pull block returns a buffer, or null for the end of the source, and is not called
// again after that null.
void AVMFoundationMediaWriterInput::asynchronuslyPullAndWriteAllMediaBuffersFromBlock(AVMMediaBufferPullBlock pull,
                                                                                      AVMCompletionBlock completion) {
  auto run = std::make_shared<PullRun>();
  run->pull = std::move(pull);
  run->completion = std::move(completion);
  {
    std::lock_guard lock(dependentInputsMutex_);
    // The count is taken here and falls by one as each dependent track completes, so associate the
    // tracks before starting the run. With two tracks it goes 2, 1, 0, and the completion comes at
    // 0.
    run->unfinishedDependentInputs = static_cast<int64_t>(dependentInputs_.size());
  }
  auto platformInput = avWriterInput();
  if (!platformInput) {
    setError(platform::Error::errorWithDomain("Writer config error", 0));
    // Even this early failure finalizes on the pull queue, so the completion does not run inside
    // the caller's own call.
    pullQueue_->async([self = std::static_pointer_cast<AVMFoundationMediaWriterInput>(shared_from_this()), run] {
      self->finalize(run);
    });
    return;
  }
  // The platform input keeps the block and this object owns the platform input, so a strong
  // reference here would keep both alive in a circle.
  std::weak_ptr<AVMMediaConsumer> weakSelf = weak_from_this();
  platformInput->requestMediaDataWhenReadyOnQueue(pullQueue_, [weakSelf, run] {
    if (auto self = std::static_pointer_cast<AVMFoundationMediaWriterInput>(weakSelf.lock())) self->pullStep(run);
  });
}

void AVMFoundationMediaWriterInput::asynchronuslyPullAndWriteAllMediaBuffersFromReaderOutput(
    const std::shared_ptr<AVMMediaReaderOutput>& output, AVMCompletionBlock completion) {
  struct ReaderRun {
    std::shared_ptr<AVMMediaReaderOutput> output;
    AVMCompletionBlock completion;
    bool flushed = false;
    bool done = false;
  };
  auto run = std::make_shared<ReaderRun>();
  run->output = output;
  run->completion = std::move(completion);
  auto platformInput = avWriterInput();
  if (!platformInput || !output) {
    setError(platform::Error::errorWithDomain("Writer config error", 0));
    std::call_once(finalizationToken_, [&] {
      if (run->completion) run->completion();
    });
    return;
  }
  std::weak_ptr<AVMMediaConsumer> weakSelf = weak_from_this();
  // The block may be called many times; run carries the state from one call to the next, and since
  // the queue is serial its flags need no lock.
  platformInput->requestMediaDataWhenReadyOnQueue(pullQueue_, [weakSelf, run, platformInput] {
    auto self = std::static_pointer_cast<AVMFoundationMediaWriterInput>(weakSelf.lock());
    if (!self || run->done) return;
    while (!run->done) {
      // Waiting samples go before new ones to keep decode order. When the platform is not ready
      // the block just returns and is called again later, unless the file has stopped, in which
      // case no such call can be relied on and the run ends here.
      if (!self->appendPending() || !platformInput->isReadyForMoreMediaData()) {
        if (auto failure = WritingStoppedError(self)) {
          run->done = true;
          self->setError(failure);
          std::call_once(self->finalizationToken_, [&] {
            if (run->completion) run->completion();
          });
        }
        return;
      }
      // Checked after the waiting samples have gone, so the frames released by the flush are
      // written before the input is marked as finished.
      if (run->flushed) {
        run->done = true;
        if (auto failure = run->output->readingError()) self->setError(failure);
        std::call_once(self->finalizationToken_, [&] {
          platform::Log("*********************");
          std::call_once(self->markInputAsFinishedToken_, [&] { platformInput->markAsFinished(); });
          if (run->completion) run->completion();
        });
        return;
      }
      if (AVMMediaBufferRef buffer = run->output->nextMediaBuffer()) {
        self->consumeMediaBuffer(buffer);
        continue;
      }
      // A null buffer alone is not the end, as the output may merely have nothing yet. Only a
      // finished output or a finished input leads to the flush, which forces out the frames still
      // inside the compression session.
      if (self->isFinished() || run->output->isFinished()) {
        if (auto encoder =
                std::dynamic_pointer_cast<AVMFoundationInternalCompressionSessionMediaEncoder>(self->mediaEncoder()))
          encoder->flushEncodingBuffer();
        run->flushed = true;
        continue;
      }
      // Nothing yet and not finished: wait a little rather than spin.
      platform::DispatchSemaphore(0).wait(kReaderOutputRetryInterval);
    }
  });
}

// Returns true when nothing is left waiting, which is also the answer for inputs without a
// compression session.
bool AVMFoundationMediaWriterInput::appendPending() {
  auto encoder = std::dynamic_pointer_cast<AVMFoundationInternalCompressionSessionMediaEncoder>(mediaEncoder());
  return !encoder || encoder->appendPendingSamples();
}

bool AVMFoundationMediaWriterInput::endIfWritingStopped(const std::shared_ptr<PullRun>& run) {
  auto failure = WritingStoppedError(std::static_pointer_cast<AVMFoundationMediaWriterInput>(shared_from_this()));
  if (!failure) return false;
  // The file will take nothing more: the completion comes now, with the
  // error, without waiting for the source or the dependent tracks.
  setError(failure);
  run->done = true;
  // Dependent tracks read this flag from their own queues, so they too learn that no more frames
  // are coming.
  run->endOfSource->store(true);
  finalize(run);
  return true;
}

// The order of the checks matters: waiting samples, end of source, readiness, next buffer. The
// loop runs until the platform is full or the run is done, and a later call resumes from the state
// kept in run.
void AVMFoundationMediaWriterInput::pullStep(const std::shared_ptr<PullRun>& run) {
  auto platformInput = avWriterInput();
  while (!run->done) {
    // Compressed frames the platform could not take yet go first, in order.
    if (!appendPending()) {
      endIfWritingStopped(run);
      return;
    }
    // Tested before readiness because ending the run appends nothing to this input.
    if (run->sourceEnded) {
      endOfSource(run);
      return;
    }
    if (!platformInput->isReadyForMoreMediaData()) {
      endIfWritingStopped(run);
      return;  // otherwise the platform calls again when ready
    }
    AVMMediaBufferRef buffer = run->pull ? run->pull() : nullptr;
    if (buffer) {
      // Dependent tracks start before the first buffer is consumed, so their contexts exist when
      // that frame is noted.
      std::call_once(initializationToken_, [&] { startDependentInputs(run); });
      consumeMediaBuffer(buffer);
      continue;
    }
    // The flush may leave samples waiting, so the loop goes round once more instead of ending
    // here. If the platform is full then, the next call finds this flag set and carries on without
    // pulling again.
    run->sourceEnded = true;
    if (auto encoder = mediaEncoder()) encoder->flushEncodingBuffer();
  }
}

void AVMFoundationMediaWriterInput::endOfSource(const std::shared_ptr<PullRun>& run) {
  std::call_once(haltFrameRequestToken_, [&] {
    // Dependent tracks start with the first buffer; a source without any
    // still gets its extra frames and lets the completion come.
    std::call_once(initializationToken_, [&] { startDependentInputs(run); });
    bool noDependents = false;
    {
      std::lock_guard lock(dependentInputsMutex_);
      noDependents = dependentInputs_.empty();
    }
    // Stored before the dependent tracks are woken below, since a track that saw false would
    // return without scheduling a retry, and no later frame would wake it.
    run->endOfSource->store(true);
    std::call_once(markInputAsFinishedToken_, [&] { avWriterInput()->markAsFinished(); });
    run->done = true;
    // With dependent tracks the completion is left to the countdown in startDependentInputs, so it
    // waits until the last of them has completed.
    if (noDependents) {
      finalize(run);
    } else {
      serviceDependents();
    }
  });
}

void AVMFoundationMediaWriterInput::finalize(const std::shared_ptr<PullRun>& run) {
  std::call_once(finalizationToken_, [&] {
    // However the run ended, a file that stopped being written is an error.
    if (!error())
      if (auto failure =
              WritingStoppedError(std::static_pointer_cast<AVMFoundationMediaWriterInput>(shared_from_this())))
        setError(failure);
    // Released once called: a completion that holds this input would
    // otherwise keep it alive through the run for ever.
    AVMCompletionBlock completion = std::move(run->completion);
    run->completion = nullptr;
    if (completion) completion();
  });
}

void AVMFoundationMediaWriterInput::startDependentInputs(const std::shared_ptr<PullRun>& run) {
  std::weak_ptr<AVMMediaConsumer> weakSelf = weak_from_this();
  blash(run->endOfSource, [weakSelf, run] {
    auto self = std::static_pointer_cast<AVMFoundationMediaWriterInput>(weakSelf.lock());
    if (!self) return;
    bool last = false;
    {
      // Tracks complete on different queues, so the count is lowered and tested under one lock;
      // exactly one of them can see it reach 0. The lock is released before finalize runs the
      // caller's completion.
      std::lock_guard countLock(self->dependentInputsMutex_);
      last = --run->unfinishedDependentInputs == 0;
    }
    if (last) self->finalize(run);
  });
}

// Builds one context per dependent track, the set of callbacks through which it sees the parent's
// progress and writes its samples, and then wakes the tracks. The frame duration stays zero
// without a compression session.
void AVMFoundationMediaWriterInput::blash(std::shared_ptr<const std::atomic<bool>> endOfSource,
                                          AVMCompletionBlock completion) {
  platform::MediaTime frameDuration = platform::kMediaTimeZero;
  if (auto encoder = std::dynamic_pointer_cast<AVMFoundationInternalCompressionSessionMediaEncoder>(mediaEncoder()))
    frameDuration = encoder->frameDuration();
  std::weak_ptr<AVMMediaConsumer> weakSelf = weak_from_this();
  auto parent = [weakSelf] { return std::static_pointer_cast<AVMFoundationMediaWriterInput>(weakSelf.lock()); };

  {
    // Contexts are stored in the order of the tracks, so the same index joins the two lists. The
    // lock must be gone before serviceDependents, which takes it again.
    std::lock_guard lock(dependentInputsMutex_);
    dependentContexts_.clear();
    for (const auto& dependent : dependentInputs_) {
      std::weak_ptr<platform::AssetWriterInput> track = dependent->writerInput();
      AVMDependentTrackContext context;
      context.endOfSource = endOfSource;
      // Count and last time are read under one lock so that they belong to the same frame. When
      // the parent is gone, both outputs are left as the caller set them.
      context.parentProgress = [parent](int64_t* written, platform::MediaTime* last) {
        if (auto self = parent()) {
          std::lock_guard progressLock(self->dependentInputsMutex_);
          *written = self->framesWritten_;
          *last = self->ptsOfLastFrame_;
        }
      };
      context.additionalFramesNeeded = additionalFramesNeeded();
      context.frameDuration = frameDuration;
      context.isReadyForMoreMediaData = [track] {
        auto input = track.lock();
        return input && input->isReadyForMoreMediaData();
      };
      // False means that the sample was not written: the track is gone, no buffer could be made,
      // or the platform refused it.
      context.appendTimecodeSample = [track](const std::shared_ptr<platform::TimeCodeSampleBuffer>& sample) {
        auto input = track.lock();
        auto buffer = sample ? platform::SampleBuffer::createWithTimeCodeSample(*sample) : nullptr;
        return input && buffer && input->appendSampleBuffer(buffer);
      };
      context.markAsFinished = [track] {
        if (auto input = track.lock()) input->markAsFinished();
      };
      context.completion = completion;
      dependentContexts_.push_back(std::move(context));
    }
  }
  // Tracks whose samples are due at once (none written yet) get their run now.
  serviceDependents();
}

// Copies the pairs under the lock and posts the work outside it, because the callbacks in a
// context take the same lock.
void AVMFoundationMediaWriterInput::serviceDependents() {
  std::vector<std::pair<std::shared_ptr<AVMFoundationDependentMediaWriterInput>, AVMDependentTrackContext>> work;
  {
    std::lock_guard lock(dependentInputsMutex_);
    // Both sizes limit the loop: before blash has run there are no contexts and nothing is posted,
    // and a track added later has no context yet.
    for (size_t i = 0; i < dependentInputs_.size() && i < dependentContexts_.size(); ++i)
      work.emplace_back(dependentInputs_[i], dependentContexts_[i]);
  }
  for (auto& [dependent, context] : work) {
    auto queue = dependent->workQueue();
    if (!queue || dependent->isFinished()) continue;
    queue->async([dependent = dependent, context = context] { serviceDependentTrack(dependent, context, 0); });
  }
}

// Adds a second track to the movie, links it to this one and registers it as a dependent. True
// means registered; the writer must already be this input's parent for that.
bool AVMFoundationMediaWriterInput::createAssociationWithAssetWriterInput(const platform::AssetWriterInputRef& input,
                                                                          const std::string& associationType,
                                                                          const platform::Dictionary* options) {
  auto platformInput = avWriterInput();
  if (!platformInput || !input) return false;
  auto writer = parentWriter();
  auto assetWriter = writer ? writer->avAssetWriter() : nullptr;
  if (!assetWriter) {
    if (platformInput->canAddTrackAssociationWithTrackOfInput(input, associationType))
      platformInput->addTrackAssociationWithTrackOfInput(input, associationType);
    return false;
  }
  if (!assetWriter->canAddInput(input)) {
    platform::Log("The %s track cannot be added to the movie", input->mediaType().c_str());
    return false;
  }
  // The track joins the movie even if the platform then declines the association; the link is
  // optional, the track is not.
  assetWriter->addInput(input);
  if (platformInput->canAddTrackAssociationWithTrackOfInput(input, associationType))
    platformInput->addTrackAssociationWithTrackOfInput(input, associationType);

  std::shared_ptr<AVMFoundationDependentMediaWriterInput> dependent;
  if (input->mediaType() == platform::kAVMediaTypeTimecode) {
    auto timecode = std::make_shared<AVMFoundationTimecodeMediaWriterInput>();
    // The default rate is set first and replaced only when the options name one, so a timecode
    // track has a rate even without options.
    timecode->setTimecodeFrameRate(kAVMDefaultTimecodeFrameRate);
    if (options) {
      if (options->find(kAVMTimecodeFrameRateKey))
        timecode->setTimecodeFrameRate(options->unsignedIntegerForKey(kAVMTimecodeFrameRateKey));
      if (options->find(kAVMTimecodeEncodedStartTime))
        timecode->setBcdTimecode(options->unsignedIntegerForKey(kAVMTimecodeEncodedStartTime));
    }
    dependent = timecode;
  } else {
    dependent = std::make_shared<AVMFoundationDependentMediaWriterInput>();
  }
  dependent->setParentInput(std::static_pointer_cast<AVMFoundationMediaWriterInput>(shared_from_this()));
  dependent->setWriterInput(input);
  // Each dependent track gets its own serial queue, so its passes do not overlap and a slow one
  // does not hold up the pull queue.
  dependent->setWorkQueue(platform::DispatchQueue::serial("dependent queue"));
  std::lock_guard lock(dependentInputsMutex_);
  dependentInputs_.push_back(std::move(dependent));
  return true;
}

void AVMFoundationMediaWriterInput::noteFrameAppended(const platform::MediaTime& presentationTime) {
  {
    std::lock_guard lock(dependentInputsMutex_);
    // Compressed frames can arrive out of display order, so the latest time is kept rather than
    // the most recent one: for times 0, 3, 1, 2 it stays at 3 while the count reaches 4.
    if (platform::MediaTimeCompare(presentationTime, ptsOfLastFrame_) > 0) ptsOfLastFrame_ = presentationTime;
    ++framesWritten_;
  }
  // Called after the lock is released, because it takes the same lock to copy the list of tracks.
  serviceDependents();
}

std::shared_ptr<AVMFoundationMediaURLWriter> AVMFoundationMediaWriterInput::parentWriter() const {
  std::lock_guard lock(mutex_);
  // The writer is held weakly, so this gives nullptr once it is gone as well as before the input
  // was added.
  return parentWriter_.lock();
}

void AVMFoundationMediaWriterInput::setParentWriter(const std::shared_ptr<AVMFoundationMediaURLWriter>& writer) {
  std::lock_guard lock(mutex_);
  parentWriter_ = writer;
}

platform::AssetWriterInputRef AVMFoundationMediaWriterInput::avWriterInput() const {
  std::lock_guard lock(mutex_);
  return avWriterInput_;
}

void AVMFoundationMediaWriterInput::setAvWriterInput(platform::AssetWriterInputRef input) {
  std::lock_guard lock(mutex_);
  avWriterInput_ = std::move(input);
}

std::vector<std::shared_ptr<AVMFoundationDependentMediaWriterInput>> AVMFoundationMediaWriterInput::dependentInputs()
    const {
  // Callers get a copy of the list, which stays valid while tracks are added on another thread.
  std::lock_guard lock(dependentInputsMutex_);
  return dependentInputs_;
}

std::shared_ptr<AVMFoundationInternalMediaEncoder> AVMFoundationMediaWriterInput::mediaEncoder() const {
  std::lock_guard lock(mutex_);
  return mediaEncoder_;
}

void AVMFoundationMediaWriterInput::setMediaEncoder(std::shared_ptr<AVMFoundationInternalMediaEncoder> encoder) {
  std::lock_guard lock(mutex_);
  mediaEncoder_ = std::move(encoder);
}

int64_t AVMFoundationMediaWriterInput::framesWritten() const {
  // Guarded by the dependents' lock, not by mutex_, because noteFrameAppended changes the count
  // and the last time under it.
  std::lock_guard lock(dependentInputsMutex_);
  return framesWritten_;
}

platform::MediaTime AVMFoundationMediaWriterInput::ptsOfLastFrame() const {
  std::lock_guard lock(dependentInputsMutex_);
  return ptsOfLastFrame_;
}
