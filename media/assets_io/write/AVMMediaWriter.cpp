/*
 * Gives media writers and their inputs their neutral base behaviour: guarded state, refusals, and
 * completions that run at once until a subclass replaces them. A writer holds its inputs in a
 * numbered registry, and the count of active inputs works on a snapshot of it, asking each input
 * for its finished flag. Marking an input finished therefore does two things: it takes the input
 * out of that count and ends its readiness loop. Getters hand out copies made under the object's
 * own mutex, so a caller changes state only through the setters. Output naming is a static step
 * that needs no writer.
 */
#include "media/assets_io/write/AVMMediaWriter.h"

#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/log.h"
#include "utilities/ORVPathText.h"

// ---- AVMMediaConsumer

void AVMMediaConsumer::consumeMediaBuffer(const AVMMediaBufferRef&) {}

void AVMMediaConsumer::consumeMediaBufferWithNewEssence(const AVMMediaBufferRef& buffer,
                                                        const std::shared_ptr<AVMMediaEssence>&) {
  consumeMediaBuffer(buffer);
}

// ---- AVMMediaWriter

bool AVMMediaWriter::canAddInput(const std::shared_ptr<AVMMediaWriterInput>&) { return false; }

// Refuses without touching the registry: an input appears in inputs() only after registerInput()
// or setWriterInputRegistry().
bool AVMMediaWriter::addWriterInput(const std::shared_ptr<AVMMediaWriterInput>&) { return false; }

bool AVMMediaWriter::beginWritingMedia() { return false; }

void AVMMediaWriter::finishMediaWritingWithCompletionHandler(AVMCompletionBlock completion) {
  // Calling an empty std::function throws std::bad_function_call, so a caller may pass nullptr
  // only because of this test.
  if (completion) completion();
}

// The shared pointers are copied under the lock, so the caller can walk the result without it, and
// the inputs stay alive even if the registry is replaced meanwhile.
std::vector<std::shared_ptr<AVMMediaWriterInput>> AVMMediaWriter::inputs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<AVMMediaWriterInput>> result;
  result.reserve(writerInputRegistry_.size());
  for (const auto& [key, input] : writerInputRegistry_) result.push_back(input);
  return result;
}

// Must run without mutex_ held: inputs() locks it, and a std::mutex locked twice by one thread
// deadlocks. Null entries are skipped, so a registry of one open input, one finished input and one
// null counts 1. The number can be out of date as soon as it is returned, since inputs finish
// independently of the writer's lock.
uint64_t AVMMediaWriter::activeMediaWriterInputs() const {
  uint64_t active = 0;
  for (const auto& input : inputs()) {
    if (input && !input->isFinished()) ++active;
  }
  return active;
}

std::shared_ptr<AVMMediaWriterInput> AVMMediaWriter::unattachedWriterInputsForMediaType(const std::string&,
                                                                                        const platform::Dictionary*) {
  return nullptr;
}

platform::MediaTime AVMMediaWriter::knownDurationOfMediaSource() const {
  std::lock_guard lock(mutex_);
  return knownDurationOfMediaSource_;
}

void AVMMediaWriter::setKnownDurationOfMediaSource(const platform::MediaTime& duration) {
  std::lock_guard lock(mutex_);
  knownDurationOfMediaSource_ = duration;
}

// Returns a copy of the map, though its entries still point to the same inputs. Adding to or
// removing from the copy has no effect on the writer until it is passed to
// setWriterInputRegistry().
AVMMediaWriter::Registry AVMMediaWriter::writerInputRegistry() const {
  std::lock_guard lock(mutex_);
  return writerInputRegistry_;
}

void AVMMediaWriter::setWriterInputRegistry(Registry registry) {
  std::lock_guard lock(mutex_);
  writerInputRegistry_ = std::move(registry);
}

platform::Dictionary AVMMediaWriter::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void AVMMediaWriter::setOptions(platform::Dictionary options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

std::shared_ptr<platform::Error> AVMMediaWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void AVMMediaWriter::setError(std::shared_ptr<platform::Error> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

void AVMMediaWriter::registerInput(const std::shared_ptr<AVMMediaWriterInput>& input) {
  std::lock_guard lock(mutex_);
  // Counting and inserting share one lock, or two threads could take the same key and one input
  // would replace the other. The first input gets key 0, the next 1; the count is a free key as
  // long as the keys run from 0 without gaps.
  const uint64_t key = writerInputRegistry_.size();
  writerInputRegistry_[key] = input;
}

// ---- AVMMediaURLWriter

void AVMMediaURLWriter::setMediaURL(const platform::URL& url) {
  std::lock_guard lock(mutex_);
  mediaURL_ = url;
}

platform::URL AVMMediaURLWriter::mediaURL() const {
  std::lock_guard lock(mutex_);
  return mediaURL_;
}

std::optional<platform::URL> AVMMediaURLWriter::mediaURLToBeWrittenAtDirectory(const std::string& directory,
                                                                               const std::string& preferredFileName,
                                                                               const platform::Dictionary* options) {
  if (directory.empty() || preferredFileName.empty()) return std::nullopt;
  std::string extension = kAVMDefaultPreferredExtension;
  if (options) {
    if (const platform::Value* value = options->find(kAVMPreferredExtensionKey)) {
      // A value of the wrong type refuses the name instead of falling back to the default
      // extension, so the caller never gets a file of a type it did not ask for.
      if (!value->isString()) {
        platform::Log("Refused output extension: not a text");
        return std::nullopt;
      }
      extension = value->stringValue();
    }
  }
  // Both parts are tested before they are joined, because the extension can carry a path as well:
  // "mov/../../x" would otherwise lead out of the directory.
  if (!ORVPathText::IsSafeFileName(preferredFileName) || !ORVPathText::IsSafeFileName(extension)) {
    platform::Log("Refused output name \"%s.%s\": it must be one file name without \"/\" or \"..\"",
                  preferredFileName.c_str(), extension.c_str());
    return std::nullopt;
  }
  const platform::URL base = platform::URL::fileURLWithPath(directory, true);
  if (!base.isValid()) return std::nullopt;
  return base.URLByAppendingPathComponent(preferredFileName + "." + extension);
}

// ---- AVMMediaWriterInput

platform::Dictionary AVMMediaWriterInput::outputSettings() const { return writerOutputSettings(); }

// Goes through the virtual variant, so a subclass that overrides only that one also handles this
// call.
void AVMMediaWriterInput::markInputAsFinished() { markInputAsFinishedWithCompletionHandler(nullptr); }

void AVMMediaWriterInput::markInputAsFinishedWithCompletionHandler(AVMCompletionBlock completion) {
  // The flag is set before the completion runs, so the completion already sees isFinished() as
  // true.
  setIsFinished(true);
  if (completion) completion();
}

void AVMMediaWriterInput::appendMediaBuffer(const AVMMediaBufferRef&) {}

void AVMMediaWriterInput::asynchronuslyPullAndWriteAllMediaBuffersFromBlock(AVMMediaBufferPullBlock,
                                                                            AVMCompletionBlock completion) {
  if (completion) completion();
}

void AVMMediaWriterInput::requestInputMediaDataWhenReadyOnQueue(const std::shared_ptr<platform::DispatchQueue>& queue,
                                                                std::function<void()> block) {
  if (!queue || !block) return;
  // The input must be owned by a shared_ptr; otherwise the weak pointer is empty and the block is
  // never called.
  std::weak_ptr<AVMMediaConsumer> weakSelf = weak_from_this();
  // The task holds the input only weakly, so a pending or running loop does not keep it alive, and
  // the loop ends by itself once the input is gone. On a serial queue, later tasks wait until this
  // one returns.
  queue->async([weakSelf, block = std::move(block)] {
    while (auto self = std::static_pointer_cast<AVMMediaWriterInput>(weakSelf.lock())) {
      // Tested before every call of the block, so an input finished before the task starts never
      // has its block called.
      if (self->isFinished()) return;
      // Drops the strong reference before the block runs. If the block or another thread then
      // releases the last owner, the input is destroyed and the next lock() ends the loop.
      self.reset();
      block();
    }
  });
}

std::string AVMMediaWriterInput::mediaType() const {
  std::lock_guard lock(mutex_);
  return mediaType_;
}

void AVMMediaWriterInput::setMediaType(std::string mediaType) {
  std::lock_guard lock(mutex_);
  mediaType_ = std::move(mediaType);
}

void AVMMediaWriterInput::setIsFinished(bool finished) noexcept {
  // A finished input never becomes unfinished again.
  if (finished) isFinished_.store(true);
}

platform::Dictionary AVMMediaWriterInput::writerOutputSettings() const {
  std::lock_guard lock(mutex_);
  return writerOutputSettings_;
}

void AVMMediaWriterInput::setWriterOutputSettings(platform::Dictionary settings) {
  std::lock_guard lock(mutex_);
  writerOutputSettings_ = std::move(settings);
}

std::shared_ptr<platform::Error> AVMMediaWriterInput::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void AVMMediaWriterInput::setError(std::shared_ptr<platform::Error> error) {
  std::lock_guard lock(mutex_);
  // Later failures, often consequences of the first, do not replace it. Passing nullptr does not
  // clear an error once it is set.
  if (!error_) error_ = std::move(error);
}
