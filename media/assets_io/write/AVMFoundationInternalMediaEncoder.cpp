/*
 * Turns media buffers into written video in one of two ways. The adaptor encoder appends the
 * picture itself, copied first if need be, at its written time. The compression encoder gives
 * pictures evenly spaced times and submits them to a session, whose callback leads to
 * compressionOutput; that queues the result, and appendPendingSamples moves the queue into the
 * platform input while it is ready. flushEncodingBuffer makes the session give out the frames it
 * still holds. The compression encoder guards its list of submitted times and its queue of
 * finished samples with separate locks, and holds neither while calling encodeFrame or
 * appendSampleBuffer.
 */
#include "media/assets_io/write/AVMFoundationInternalMediaEncoder.h"

#include <algorithm>

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/write/AVMFoundationMediaWriterInput.h"
#include "media/assets_io/write/AVMFoundationVideoEncoding.h"
#include "platform/foundation/log.h"

namespace {

platform::SampleBufferRef sampleBufferOf(const AVMMediaBufferRef& buffer) {
  // A buffer of another kind, or a null one, gives a null sample, which both encoders report as a
  // failed encode.
  auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  return platformBuffer ? platformBuffer->sampleBuffer() : nullptr;
}

std::shared_ptr<AVMFoundationVideoMediaEssence> videoEssence(const platform::Dictionary& settings, const char* key) {
  return settings.objectForKeyAs<AVMFoundationVideoMediaEssence>(key);
}

// A buffer's time with its offset taken off: the time it is written at.
platform::MediaTime WrittenTimeOf(const AVMMediaBufferRef& buffer, const platform::MediaTime& pts) {
  const platform::MediaTime offset = buffer->ptsOffset();
  // A time or offset that is not numeric, or an offset of zero, leaves the time unchanged, so the
  // result may itself be non-numeric. A time of 10 s with an offset of 8 s gives 2 s.
  if (!platform::MediaTimeIsNumeric(pts) || !platform::MediaTimeIsNumeric(offset) || offset.value == 0) return pts;
  return platform::MediaTimeSubtract(pts, offset);
}

platform::MediaTime frameDurationOf(const std::shared_ptr<AVMFoundationVideoMediaEssence>& essence) {
  // Invalid stands for an unknown rate, which lets the compression encoder's factory fall back to
  // another essence.
  if (!essence) return platform::kMediaTimeInvalid;
  return AVMFramesPerSecondsFrameDuration(essence->frameRate());
}

}  // namespace

// ---- AVMFoundationInternalMediaEncoder

bool AVMFoundationInternalMediaEncoder::encodeMediaBuffer(const AVMMediaBufferRef&) { return false; }

void AVMFoundationInternalMediaEncoder::flushEncodingBuffer() {}

std::shared_ptr<AVMFoundationMediaWriterInput> AVMFoundationInternalMediaEncoder::writerInput() const {
  std::lock_guard lock(mutex_);
  // The input is held weakly, so the encoder does not keep it alive, and callers must expect null
  // once it is gone.
  return writerInput_.lock();
}

void AVMFoundationInternalMediaEncoder::setWriterInput(const std::shared_ptr<AVMFoundationMediaWriterInput>& input) {
  std::lock_guard lock(mutex_);
  writerInput_ = input;
}

std::optional<platform::Dictionary> AVMFoundationInternalMediaEncoder::writerOutputOptions() const {
  std::lock_guard lock(mutex_);
  return writerOutputOptions_;
}

void AVMFoundationInternalMediaEncoder::setWriterOutputOptions(std::optional<platform::Dictionary> options) {
  std::lock_guard lock(mutex_);
  writerOutputOptions_ = std::move(options);
}

// ---- AVMFoundationInternalVideoMediaEncoder

bool AVMFoundationInternalVideoMediaEncoder::needScrubbedVideoFrame() const {
  std::lock_guard lock(mutex_);
  return needScrubbedVideoFrame_;
}

void AVMFoundationInternalVideoMediaEncoder::setNeedScrubbedVideoFrame(bool need) {
  std::lock_guard lock(mutex_);
  needScrubbedVideoFrame_ = need;
}

int64_t AVMFoundationInternalVideoMediaEncoder::observedVideoFormat() const {
  std::lock_guard lock(mutex_);
  return observedVideoFormat_;
}

void AVMFoundationInternalVideoMediaEncoder::setObservedVideoFormat(int64_t format) {
  std::lock_guard lock(mutex_);
  observedVideoFormat_ = format;
}

std::function<void(platform::PixelBuffer&)> AVMFoundationInternalVideoMediaEncoder::attachYUVColorPrimariesBlock()
    const {
  std::lock_guard lock(mutex_);
  // The caller gets its own copy of the block and runs it after the lock is released.
  return attachYUVColorPrimariesBlock_;
}

void AVMFoundationInternalVideoMediaEncoder::setAttachYUVColorPrimariesBlock(
    std::function<void(platform::PixelBuffer&)> block) {
  std::lock_guard lock(mutex_);
  attachYUVColorPrimariesBlock_ = std::move(block);
}

bool AVMFoundationInternalVideoMediaEncoder::outputPixelFormatNeedsExplicitResizing(uint32_t pixelFormat) noexcept {
  return AVMOutputPixelFormatNeedsExplicitResizing(pixelFormat);
}

bool AVMFoundationInternalVideoMediaEncoder::videoOutputRequiresCleanVideoFrameWithOutputPixelFormat(
    uint32_t pixelFormat, uint32_t codecType) noexcept {
  return AVMVideoOutputRequiresCleanVideoFrame(pixelFormat, codecType);
}

// ---- AVMFoundationInternalPixelBufferAdaptorMediaEncoder

std::shared_ptr<AVMFoundationInternalPixelBufferAdaptorMediaEncoder>
AVMFoundationInternalPixelBufferAdaptorMediaEncoder::mediaEncoderForWriterInput(
    const std::shared_ptr<AVMFoundationMediaWriterInput>& input) {
  auto encoder = std::make_shared<AVMFoundationInternalPixelBufferAdaptorMediaEncoder>();
  encoder->setWriterInput(input);
  // Without a platform input the encoder is still returned but has no adaptor, and
  // encodeMediaBuffer returns false until one is set.
  if (input && input->avWriterInput()) {
    encoder->setPixelBufferAdaptor(
        platform::AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
            input->avWriterInput(), std::nullopt));
  }
  return encoder;
}

std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor>
AVMFoundationInternalPixelBufferAdaptorMediaEncoder::pixelBufferAdaptor() const {
  std::lock_guard lock(mutex_);
  return pixelBufferAdaptor_;
}

void AVMFoundationInternalPixelBufferAdaptorMediaEncoder::setPixelBufferAdaptor(
    std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> adaptor) {
  std::lock_guard lock(mutex_);
  pixelBufferAdaptor_ = std::move(adaptor);
}

bool AVMFoundationInternalPixelBufferAdaptorMediaEncoder::encodeMediaBuffer(const AVMMediaBufferRef& buffer) {
  const platform::SampleBufferRef sample = sampleBufferOf(buffer);
  if (!sample || !sample->imageBuffer()) return false;
  const platform::MediaTime presentationTime = WrittenTimeOf(buffer, sample->presentationTimeStamp());
  platform::PixelBufferRef picture = sample->imageBuffer();

  // The first picture with an image settles the format, the colour block and the need for a copy;
  // later pictures reuse those choices even if their format differs. The accessors called inside
  // take mutex_ themselves, so it is not held here.
  std::call_once(configurationToken_, [&] {
    const uint32_t format = picture->pixelFormatType();
    setObservedVideoFormat(format);
    if (format == platform::FourCharCode("y416") || format == platform::FourCharCode("2vuy"))
      setAttachYUVColorPrimariesBlock(AVMAttachRec709ColorAttachments);
    auto input = writerInput();
    // Without an input or an output essence the need for a copy stays as it was, since the codec
    // type is part of the decision.
    if (auto essence = input ? videoEssence(input->outputSettings(), kAVMOutputEssenceKey) : nullptr)
      setNeedScrubbedVideoFrame(
          videoOutputRequiresCleanVideoFrameWithOutputPixelFormat(format, essence->videoCodecType()));
  });

  if (needScrubbedVideoFrame()) {
    // The copy owns its memory, so it stays valid while the platform still
    // holds it, whatever happens to the source.
    platform::PixelBufferRef clean = AVMCleanCopyOfPixelBuffer(picture);
    if (!clean) return false;
    // The colour attachments go on the copy and leave the source picture untouched. A picture that
    // needs no copy is appended without this step.
    if (auto attach = attachYUVColorPrimariesBlock()) attach(*clean);
    picture = clean;
  }
  auto adaptor = pixelBufferAdaptor();
  return adaptor && adaptor->appendPixelBuffer(picture, presentationTime);
}

// ---- AVMFoundationInternalCompressionSessionMediaEncoder

void MediaConsumer_MediaEncoder_Compression_Callback(void*, void* sourceFrameRefCon, int status, uint32_t infoFlags,
                                                     platform::SampleBufferRef sample) {
  // The reference is the encoder pointer that encodeMediaBuffer passed with the frame, so the
  // encoder must stay alive until the session has returned its frames.
  auto* encoder = static_cast<AVMFoundationInternalCompressionSessionMediaEncoder*>(sourceFrameRefCon);
  if (!encoder) {
    if (!sample) platform::Log("Failed to created sample buffer");
    return;
  }
  encoder->compressionOutput(status, infoFlags, std::move(sample));
}

std::shared_ptr<AVMFoundationInternalCompressionSessionMediaEncoder>
AVMFoundationInternalCompressionSessionMediaEncoder::mediaEncoderForWriterInput(
    const std::shared_ptr<AVMFoundationMediaWriterInput>& input) {
  if (!input) return nullptr;
  auto encoder = std::make_shared<AVMFoundationInternalCompressionSessionMediaEncoder>();
  // This sets writerInput_, not associatedInput_. Finished samples and errors go to the associated
  // input, so setAssociatedInput has to be called as well, or samples stay in the queue.
  encoder->setWriterInput(input);
  const platform::Dictionary settings = input->outputSettings();
  auto inputEssence = videoEssence(settings, kAVMInputEssenceKey);
  auto outputEssence = videoEssence(settings, kAVMOutputEssenceKey);

  platform::MediaTime frameDuration = frameDurationOf(outputEssence);
  // The output's rate wins, and the input's rate is used when the output has none. The output
  // essence is still required below, because the size and the codec come from it.
  if (!platform::MediaTimeIsValid(frameDuration)) frameDuration = frameDurationOf(inputEssence);
  if (!platform::MediaTimeIsValid(frameDuration)) return nullptr;
  if (!outputEssence) return nullptr;
  encoder->frameDuration_ = frameDuration;

  const bool hardware = settings.boolForKey(kAVMUseGPUAccelerationKey, kAVMDefaultUseGPUAcceleration);
  platform::Dictionary encoderChoice;
  encoderChoice.set(platform::kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder, hardware);

  const platform::Size size = outputEssence->dimensions();
  int status = 0;
  // The session calls back on the thread that submits or completes frames,
  // while the encoder is alive: its frames carry the encoder as reference.
  auto session = platform::CompressionSession::create(
      static_cast<int32_t>(size.width), static_cast<int32_t>(size.height), outputEssence->videoCodecType(),
      encoderChoice,
      [](void* refCon, int frameStatus, uint32_t flags, platform::SampleBufferRef sample) {
        MediaConsumer_MediaEncoder_Compression_Callback(nullptr, refCon, frameStatus, flags, std::move(sample));
      },
      &status);
  if (!session) {
    platform::Log("failed to created accelerated encoder");
    return nullptr;
  }
  // The options are applied before the encoder is returned, and so before any frame is submitted.
  AVMApplyCompressionSessionOptions(
      settings, [&](const std::string& key, const platform::Value& value) { return session->setProperty(key, value); });
  encoder->compressionSession_ = std::move(session);
  return encoder;
}

std::shared_ptr<AVMFoundationMediaWriterInput> AVMFoundationInternalCompressionSessionMediaEncoder::associatedInput()
    const {
  std::lock_guard lock(mutex_);
  return associatedInput_.lock();
}

void AVMFoundationInternalCompressionSessionMediaEncoder::setAssociatedInput(
    const std::shared_ptr<AVMFoundationMediaWriterInput>& input) {
  std::lock_guard lock(mutex_);
  associatedInput_ = input;
}

platform::CompressionSessionRef AVMFoundationInternalCompressionSessionMediaEncoder::compressionSession() const {
  // The session and the frame duration are set in the factory before the encoder is handed out,
  // which is why they are read without a lock.
  return compressionSession_;
}

platform::MediaTime AVMFoundationInternalCompressionSessionMediaEncoder::frameDuration() const {
  return frameDuration_;
}

size_t AVMFoundationInternalCompressionSessionMediaEncoder::compressionBufferCount() const {
  std::lock_guard lock(bufferMutex_);
  // Counts the times of submitted pictures that no session output has yet taken off the list.
  return compressionBuffer_.size();
}

size_t AVMFoundationInternalCompressionSessionMediaEncoder::pendingSampleCount() const {
  std::lock_guard lock(pendingMutex_);
  return pendingSamples_.size();
}

bool AVMFoundationInternalCompressionSessionMediaEncoder::encodeMediaBuffer(const AVMMediaBufferRef& buffer) {
  const platform::SampleBufferRef sample = sampleBufferOf(buffer);
  if (!sample || !sample->imageBuffer() || !compressionSession_) return false;
  // The index is the number of pictures the session has accepted. It rises only after success, so
  // a refused picture's number, and with it its time, goes to the next one. Calls must come one at
  // a time, or two pictures could get the same index.
  const uint64_t index = framesEncoded_.load();
  if (index == 0) {
    // Pictures are numbered from 0, unless their road placed them on the
    // output's time line (an offset, even 0): then from the first picture's
    // place, rounded to the frame grid, so the pictures keep their start
    // against the sound. A place before the start is 0.
    const platform::MediaTime offset = buffer->ptsOffset();
    const platform::MediaTime first = WrittenTimeOf(buffer, sample->presentationTimeStamp());
    int64_t ticks = 0;
    // The place is kept in ticks of the frame duration's timescale: with 1001/24000, a first
    // picture at 0.5 s gives 12000. A buffer without a numeric offset starts at 0 whatever its own
    // time is.
    if (platform::MediaTimeIsNumeric(offset) && platform::MediaTimeIsNumeric(first) && first.timescale > 0 &&
        first.value > 0)
      ticks = platform::MediaTimeConvertScale(first, frameDuration_.timescale,
                                              platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero)
                  .value;
    firstPresentationTicks_.store(std::max<int64_t>(ticks, 0));
  }
  // Later times come from the index and not from the source, so uneven source times do not show in
  // the output. Starting at 12000 with 1001/24000, picture 2 is placed at 14002/24000.
  // Whole-number arithmetic keeps rounding errors from building up.
  const platform::MediaTime presentationTime = platform::MediaTimeMake(
      firstPresentationTicks_.load() + static_cast<int64_t>(index) * frameDuration_.value, frameDuration_.timescale);
  {
    // The time is listed before the frame is submitted, because the session may call back on this
    // thread inside encodeFrame and take an entry off. The lock ends with this block, since that
    // callback takes the same mutex.
    std::lock_guard lock(bufferMutex_);
    compressionBuffer_.push_back(presentationTime);
  }
  const int status = compressionSession_->encodeFrame(sample->imageBuffer(), presentationTime, frameDuration_, this);
  if (status != 0) return false;
  framesEncoded_.fetch_add(1);
  return true;
}

void AVMFoundationInternalCompressionSessionMediaEncoder::compressionOutput(int, uint32_t,
                                                                            platform::SampleBufferRef sample) {
  {
    std::lock_guard lock(bufferMutex_);
    // The oldest entry goes, whichever picture the output belongs to, so the list serves as a
    // count of outstanding pictures. It is shortened for failed outputs too.
    if (!compressionBuffer_.empty()) compressionBuffer_.pop_front();
  }
  // A null sample is what marks a failed picture. The error is put on the associated input,
  // because the caller of encodeMediaBuffer may have returned long before.
  if (!sample) {
    platform::Log("Failed to created sample buffer");
    if (auto input = associatedInput())
      input->setError(platform::Error::errorWithDomain("Failed to created sample buffer", 0));
    return;
  }
  {
    std::lock_guard lock(pendingMutex_);
    pendingSamples_.push_back(std::move(sample));
  }
  // Appending is tried straight away. Samples the platform input is not ready for stay queued
  // until the next output or another call to appendPendingSamples.
  appendPendingSamples();
}

bool AVMFoundationInternalCompressionSessionMediaEncoder::appendPendingSamples() {
  auto input = associatedInput();
  auto platformInput = input ? input->avWriterInput() : nullptr;
  // With no platform input nothing can be moved, so the answer just tells whether anything is
  // waiting.
  if (!platformInput) return pendingSampleCount() == 0;
  while (true) {
    platform::SampleBufferRef next;
    {
      std::lock_guard lock(pendingMutex_);
      // True means the queue is empty; false means samples wait for an input that is not ready,
      // and the caller has to try again later.
      if (pendingSamples_.empty()) return true;
      // Readiness is checked before a sample is taken off, so one that must wait keeps its place
      // at the front.
      if (!platformInput->isReadyForMoreMediaData()) return false;
      next = pendingSamples_.front();
      pendingSamples_.pop_front();
    }
    const platform::MediaTime presentationTime = next->presentationTimeStamp();
    if (platformInput->appendSampleBuffer(next)) {
      // Only samples the platform input accepted are reported, with the time they carry. A refused
      // one sets an error and is not queued again, and the loop goes on with the next.
      input->noteFrameAppended(presentationTime);
    } else {
      platform::Log("Append failure");
      input->setError(platform::Error::errorWithDomain("Append failure", 0));
    }
  }
}

void AVMFoundationInternalCompressionSessionMediaEncoder::flushEncodingBuffer() {
  platform::Log("About to flush the buffer");
  // The indefinite time asks the session to finish every frame it holds. Its callbacks can run on
  // this thread during the call, so no lock is held here. A missing session is treated like a
  // failed flush.
  if (!compressionSession_ || compressionSession_->completeFrames(platform::kMediaTimeIndefinite) != 0) {
    platform::Log("Could not complete compression");
    if (auto input = associatedInput())
      input->setError(platform::Error::errorWithDomain("Could not complete compression", 0));
  } else {
    // This means the session has given out its frames, not that they are written: some may still
    // be in pendingSamples_ if the input was not ready. appendPendingSamples returning true shows
    // that the queue has been emptied.
    platform::Log("Buffer was flushed");
  }
}
