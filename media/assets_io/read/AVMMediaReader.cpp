/*
 * Keeps the shared state of readers and their outputs behind mutexes held by each object; getters
 * hand back copies, so callers work on snapshots. Outputs are attached with addOutput and then
 * drawn one at a time through nextReaderOutputOfMediaType, which marks each one it returns.
 * Subclasses supply real answers by overriding the virtual methods, while the ones here give
 * neutral results such as zero durations, invalid ranges and empty lists. The free functions at
 * the end bridge between essence lists and the block-based enumeration.
 */
#include "media/assets_io/read/AVMMediaReader.h"

#include <algorithm>

#include "media/assets_io/read/AVMAssetTrackChannel.h"
#include "platform/foundation/log.h"

void AVMMediaReaderOutput::addOptions(const platform::Dictionary* options) {
  if (!options) return;
  std::lock_guard lock(mutex_);
  // Merges over what is held: with {k: v} present, adding {k: w, x: 1} leaves two entries, k now
  // being w.
  options_.addEntriesFromDictionary(*options);
}

void AVMMediaReaderOutput::setOption(const std::string& key, platform::Value value) {
  std::lock_guard lock(mutex_);
  options_.set(key, std::move(value));
}

std::string AVMMediaReaderOutput::mediaType() const {
  std::lock_guard lock(mutex_);
  return mediaType_;
}

void AVMMediaReaderOutput::setMediaType(const std::string& mediaType) {
  std::lock_guard lock(mutex_);
  mediaType_ = mediaType;
}

platform::Dictionary AVMMediaReaderOutput::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

std::shared_ptr<AVMMediaReaderOutputDelegate> AVMMediaReaderOutput::delegate() const {
  std::lock_guard lock(mutex_);
  // Held weakly, so the output does not keep its delegate alive. The result is nullptr once the
  // last owner has let go; otherwise the returned pointer keeps the delegate alive while the
  // caller uses it.
  return delegate_.lock();
}

void AVMMediaReaderOutput::setDelegate(const std::shared_ptr<AVMMediaReaderOutputDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

std::shared_ptr<AVMFrameRateManager> AVMMediaReaderOutput::frameRateConverter() const {
  std::lock_guard lock(mutex_);
  return frameRateConverter_;
}

void AVMMediaReaderOutput::setFrameRateConverter(const std::shared_ptr<AVMFrameRateManager>& converter) {
  std::lock_guard lock(mutex_);
  frameRateConverter_ = converter;
}

std::shared_ptr<platform::Error> AVMMediaReaderOutput::readingError() const {
  std::lock_guard lock(mutex_);
  return readingError_;
}

void AVMMediaReaderOutput::setReadingError(const std::string& message) {
  {
    // This scope ends before the log call, so logging never runs with the mutex held.
    std::lock_guard lock(mutex_);
    // Leaves the whole function, so a later failure is neither stored nor logged.
    if (readingError_) return;
    // The message is passed as the error's domain with code 0, so failures differ by text and not
    // by code.
    readingError_ = platform::Error::errorWithDomain(message, 0);
  }
  platform::Log(message);
}

AVMMediaReader::~AVMMediaReader() {
  {
    std::lock_guard lock(mutex_);
    // Gives up only this reader's references; an output that a consumer still holds lives on.
    outputs_.clear();
  }
  // Called on this class: a subclass that owns mechanisms destroys them in
  // its own destructor, as C++ has already unwound it here.
  AVMMediaReader::destroyMediaReaderMechanisms();
}

std::shared_ptr<AVMMediaURLReader> AVMMediaReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::Dictionary* options) {
  return readerOfClass<AVMMediaURLReader>(url, options);
}

AVMMediaReaderOutputList AVMMediaReader::outputsOfMediaType(const std::string& mediaType) const {
  AVMMediaReaderOutputList found;
  // Loops over a copy, so the reader's mutex is not held while each output locks its own. Null
  // entries are skipped because addOutput takes them as they come.
  for (const auto& output : outputs()) {
    if (output && output->mediaType() == mediaType) found.push_back(output);
  }
  return found;
}

// The result means unknown and is a huge number, so callers must compare with kAVMNotFound before
// using it as a depth.
uint64_t AVMMediaReader::bitDepthOfFirstTrackOfMediaType(const std::string&) { return kAVMNotFound; }

bool AVMMediaReader::isBuilt() { return isReaderBuilt; }

AVMMediaReaderOutputList AVMMediaReader::unattachedReaderOutputForMediaType(const std::string&,
                                                                            const platform::Dictionary*) {
  return {};
}

bool AVMMediaReader::addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) {
  std::lock_guard lock(mutex_);
  // Attachment order is kept, and later decides which output is supplied first. An output added
  // twice is listed twice but supplied once, as the mark sits on the output itself.
  outputs_.push_back(output);
  return true;
}

// Each call searches from the front, and only the marks move it forward. With video1, audio and
// video2 attached, three calls for video give video1, video2 and nullptr. Clearing an output's
// mark makes it available again. No null check is needed here, since outputsOfMediaType has
// already dropped null entries.
std::shared_ptr<AVMMediaReaderOutput> AVMMediaReader::nextReaderOutputOfMediaType(const std::string& mediaType) {
  for (const auto& output : outputsOfMediaType(mediaType)) {
    if (!output->hasBeenSupplied()) {
      output->setHasBeenSupplied(true);
      return output;
    }
  }
  return nullptr;
}

// Only types with an attached output count: a source's longer audio is ignored until an audio
// output is added.
platform::MediaTime AVMMediaReader::durationOfLongestMediaTrack() {
  std::vector<std::string> types;
  for (const auto& output : outputs()) {
    if (!output) continue;
    const std::string type = output->mediaType();
    // Each type is kept once, so two video outputs cause a single duration query.
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  // Starting at zero gives zero for a reader without outputs. With video at 4 s and audio at 6 s,
  // this goes from 0 to 4 to 6.
  platform::MediaTime longest = platform::kMediaTimeZero;
  for (const auto& type : types) {
    const platform::MediaTime duration = durationOfLongestTrackOfMediaType(type);
    if (platform::MediaTimeCompare(duration, longest) > 0) longest = duration;
  }
  return longest;
}

platform::MediaTime AVMMediaReader::durationOfLongestTrackOfMediaType(const std::string&) {
  return platform::kMediaTimeZero;
}

AVMMediaReaderOutputList AVMMediaReader::outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

void AVMMediaReader::setOutputs(AVMMediaReaderOutputList outputs) {
  std::lock_guard lock(mutex_);
  // Replaces the whole list. Supplied marks live on the outputs, so one carried over from the old
  // list keeps its mark.
  outputs_ = std::move(outputs);
}

platform::MediaTimeRange AVMMediaReader::mediaRangeOfInterest() const {
  std::lock_guard lock(mutex_);
  return mediaRangeOfInterest_;
}

void AVMMediaReader::setMediaRangeOfInterest(const platform::MediaTimeRange& range) {
  std::lock_guard lock(mutex_);
  mediaRangeOfInterest_ = range;
}

platform::Dictionary AVMMediaReader::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void AVMMediaReader::setOptions(platform::Dictionary options) {
  std::lock_guard lock(mutex_);
  // Drops all earlier entries. To merge, copy options(), add to the copy and set it back, as
  // readerOfClass does.
  options_ = std::move(options);
}

void AVMMediaReader::setOption(const std::string& key, platform::Value value) {
  std::lock_guard lock(mutex_);
  options_.set(key, std::move(value));
}

platform::URL AVMMediaURLReader::fileURLForMediaType(const std::string&) { return mediaFileURL(); }

platform::MediaTimeRange AVMMediaURLReader::timeRangeOfFirstTrackWithMediaType(const std::string&,
                                                                               const platform::Dictionary*) {
  return platform::kMediaTimeRangeInvalid;
}

// The block is never called here, so AVMMediaEssencesOfType returns an empty list for a reader
// that does not override this.
void AVMMediaURLReader::enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>&,
                                                               const platform::Dictionary*,
                                                               const AVMMediaEssenceListBlock&) {}

void AVMMediaURLReader::updateReaderForMediaType(const std::string&, const platform::URL&) {}

platform::URL AVMMediaURLReader::mediaFileURL() const {
  // The base class's mutex_ is private, so the URL has its own. A URL and options set together are
  // therefore two separate changes to another thread.
  std::lock_guard lock(urlMutex_);
  return mediaFileURL_;
}

void AVMMediaURLReader::setMediaFileURL(const platform::URL& url) {
  std::lock_guard lock(urlMutex_);
  mediaFileURL_ = url;
}

AVMMediaEssenceList AVMMediaEssencesOfType(AVMMediaURLReader& reader, const std::string& mediaType,
                                           const platform::Dictionary* options) {
  AVMMediaEssenceList collected;
  // The block captures the local list by reference, so an override must make all its calls before
  // it returns. Stop is left alone, so the enumeration runs to its end.
  reader.enumerateMediaEssenceListForMediaTypes({mediaType}, options,
                                                [&](const std::string&, const AVMMediaEssenceList& essences, bool*) {
                                                  collected.insert(collected.end(), essences.begin(), essences.end());
                                                });
  return collected;
}

void AVMDeliverMediaEssenceLists(const std::vector<std::pair<std::string, AVMMediaEssenceList>>& lists,
                                 const AVMMediaEssenceListBlock& block) {
  bool stop = false;
  for (const auto& [type, essences] : lists) {
    // An empty list is delivered too. Stop is tested after the call: if the block sets it on the
    // second of three lists, the third is never delivered.
    block(type, essences, &stop);
    if (stop) return;
  }
}
