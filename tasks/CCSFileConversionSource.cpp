/*
 * Holds one conversion source as a media file detail plus a video and an audio essence, and moves
 * it in and out of a keyed archive. Setters copy the detail but keep the caller's essence pointer,
 * so essences are shared between a source, its copies and its callers. One mutex guards the three
 * fields, and copying and encoding read them through the locking getters. Decoding builds the
 * three values first and stores them only if the coder reports no failure.
 */
#include "tasks/CCSFileConversionSource.h"

#include "tasks/CCSInternalDistributedTask.h"

namespace {

constexpr const char* kDetailKey = "mediaFileDetail";
constexpr const char* kVideoEssenceKey = "sourceVideoMediaEssence";
constexpr const char* kAudioEssenceKey = "sourceAudioMediaEssence";

// An essence of the given particulars (video or audio), or absent.
template <class Particulars>
std::shared_ptr<AVMMediaEssence> DecodeEssence(platform::KeyedUnarchiver& coder, const std::string& key) {
  auto essence = ccs_archive::DecodeRecord<AVMMediaEssence>(coder, {"AVMMediaEssence"}, key);
  // An absent essence passes through as null. One that is present but of the other medium, such as
  // an audio essence under the video key, fails the whole decode.
  if (essence && dynamic_cast<Particulars*>(essence.get()) == nullptr) {
    coder.failWithReason("the essence for key \"" + key + "\" is not of the expected medium");
    return nullptr;
  }
  return essence;
}

}  // namespace

std::shared_ptr<CCSFileConversionSource> CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
    const CCSMediaFileDetailObject& detail, const std::shared_ptr<AVMMediaEssence>& videoEssence,
    const std::shared_ptr<AVMMediaEssence>& audioEssence) {
  auto source = std::make_shared<CCSFileConversionSource>();
  source->setMediaFileDetail(detail);
  source->setVideoMediaEssence(videoEssence);
  source->setAudioMediaEssence(audioEssence);
  return source;
}

CCSMediaFileDetailObject CCSFileConversionSource::mediaFileDetail() const {
  std::lock_guard lock(mutex_);
  return mediaFileDetail_;
}

void CCSFileConversionSource::setMediaFileDetail(const CCSMediaFileDetailObject& detail) {
  // Copied before the lock is taken, so the mutex is held just for the move.
  auto copy = CCSCopyOfMediaFileDetail(detail);
  std::lock_guard lock(mutex_);
  mediaFileDetail_ = std::move(copy);
}

std::shared_ptr<AVMMediaEssence> CCSFileConversionSource::videoMediaEssence() const {
  std::lock_guard lock(mutex_);
  return videoMediaEssence_;
}

void CCSFileConversionSource::setVideoMediaEssence(const std::shared_ptr<AVMMediaEssence>& essence) {
  std::lock_guard lock(mutex_);
  videoMediaEssence_ = essence;
}

std::shared_ptr<AVMMediaEssence> CCSFileConversionSource::audioMediaEssence() const {
  std::lock_guard lock(mutex_);
  return audioMediaEssence_;
}

void CCSFileConversionSource::setAudioMediaEssence(const std::shared_ptr<AVMMediaEssence>& essence) {
  std::lock_guard lock(mutex_);
  audioMediaEssence_ = essence;
}

std::shared_ptr<CCSFileConversionSource> CCSFileConversionSource::copy() const {
  auto source = std::make_shared<CCSFileConversionSource>();
  // The getters take the non-recursive mutex themselves, so holding it across these calls would
  // deadlock.
  source->setMediaFileDetail(mediaFileDetail());
  source->setVideoMediaEssence(videoMediaEssence());
  source->setAudioMediaEssence(audioMediaEssence());
  return source;
}

void CCSFileConversionSource::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeObject(platform::Value(mediaFileDetail()), kDetailKey);
  coder.encodeObject(platform::Value(videoMediaEssence()), kVideoEssenceKey);
  coder.encodeObject(platform::Value(audioMediaEssence()), kAudioEssenceKey);
}

bool CCSFileConversionSource::initWithCoder(platform::KeyedUnarchiver& coder) {
  auto detail = ccs_archive::DecodeRecord<platform::Archivable>(coder, {kCCSMediaFileDetailClassName}, kDetailKey);
  auto video = DecodeEssence<AVMVideoMediaEssence>(coder, kVideoEssenceKey);
  auto audio = DecodeEssence<AVMAudioMediaEssence>(coder, kAudioEssenceKey);
  // A failure the coder recorded under any of the three keys is caught here, before a field is
  // assigned, so the record keeps its earlier contents.
  if (coder.failed()) return false;
  std::lock_guard lock(mutex_);
  // The decoded detail is this record's own: no copy needed.
  mediaFileDetail_ = std::move(detail);
  videoMediaEssence_ = std::move(video);
  audioMediaEssence_ = std::move(audio);
  return true;
}
