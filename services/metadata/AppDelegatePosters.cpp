// Poster images: TIFF files of still frames from the decoder utilities, for
// the grouping discovery (several per file), the per-file registry and the
// application's explicit request (one per file), and the two FFmpeg
// snapshots that end the service afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "media/time_imaging/image/AVMImage.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/graphics/bitmap.h"
#include "platform/ipc/proxy.h"
#include "platform/media/probed_input.h"
#include "services/metadata/AppDelegate.h"
#include "tasks/ORVMetadataProtocols.h"
#include "services/metadata/ORVMetadataSupport.h"
#include "utilities/ORVPathText.h"

namespace om = orv_metadata;

namespace {

// The poster name with the current time; formed again while a file is there
// or while the name was handed out already: posters of clips with one name
// are made side by side, and two of them must never get the same path.
std::string FreshImagePath(const std::string& videoPath, const std::string& outputDirectory) {
  // The set keeps each name for the life of the process, so a name is not given out twice even
  // when its file was never written or has been removed since.
  struct Names {
    std::mutex mutex;
    std::set<std::string> handedOut;
  };
  static auto* names = new Names;  // never destroyed: workers may still ask while the process ends
  std::lock_guard lock(names->mutex);
  for (;;) {
    // For /clips/shot.mov and the folder /out the path is /out/shot_<time>.tiff. The lock stays
    // held through the retries, and a retry succeeds once the time text differs.
    std::string path = ORVPathText::Joined(
        outputDirectory, om::StemOfLastComponent(videoPath) + "_" + om::ReferenceSecondsNow() + ".tiff");
    // The file test comes first, so a path that is taken on disk does not enter the set. Nothing
    // is created on disk here; until the caller writes, the set alone reserves the name.
    if (!platform::Exists(path) && names->handedOut.insert(path).second) return path;
  }
}

// Empty data counts as a failed write and leaves the destination as it was.
bool WriteData(const std::string& path, const platform::Data& data) {
  return !data.empty() && platform::WriteFileIntoPlace(path, data.data(), data.size());
}

// A missing image, an image without a bitmap and an encoding without bytes all give nullopt, so
// callers that get a value can rely on it having bytes.
std::optional<platform::Data> TiffOfImage(const platform::ImageRef& image) {
  const auto bitmap = image ? image->bitmap() : std::nullopt;
  if (!bitmap) return std::nullopt;
  platform::Data tiff = platform::EncodeTIFF(*bitmap);
  if (tiff.empty()) return std::nullopt;
  return tiff;
}

}  // namespace

// Without an exact size the delivered bytes pass through untouched. With one, the frame is
// decoded, resized and encoded again: a 320 by 180 frame with the size (160, 90) becomes a 160 by
// 90 TIFF.
std::optional<platform::Data> AppDelegate::posterTiffData(
    const platform::Data& delivered, const std::optional<std::pair<double, double>>& exactImageSize) {
  if (!exactImageSize) return delivered;
  const auto image = AVMImage::imageFromData(delivered);
  // Each step hands a failure on as null: data that does not decode gives no image, hence no
  // resized image and no TIFF, and the last line falls back to the delivered bytes.
  const auto resized = image ? AVMImage::lanczos3ResizedImageFromImage(
                                   image, platform::SizeMake(exactImageSize->first, exactImageSize->second))
                             : nullptr;
  const auto tiff = resized ? TiffOfImage(resized->nsImageEquivalent()) : std::nullopt;
  // A failed resize writes the frame at the size the decoder delivered.
  return tiff ? *tiff : delivered;
}

// The hold stays in posterProbes_ until releaseProbesForPosters takes it out, which
// createImagesForVideoFile does once it is done with the file. Nothing is kept when half of the
// permitted inputs are already held.
void AppDelegate::keepProbeForPoster(const std::string& path) {
  if (!keepsProbesForPosters_ || platform::ffmpeg::HeldProbedInputCount() >= platform::ffmpeg::kMaximumHeldInputs / 2)
    return;
  // The hold is made before mutex_ is taken, so other users of the lock do not wait while the file
  // is probed.
  auto hold = std::make_unique<platform::ffmpeg::ProbedInputHold>(path);
  if (!hold->holds()) return;
  std::lock_guard lock(mutex_);
  // A path that already has a hold keeps the first one. The second is then destroyed when the
  // method returns, after the lock, because the lock was declared later and goes first.
  posterProbes_.try_emplace(path, std::move(hold));
}

// An empty path releases every kept probe, a known path just its own, and an unknown path nothing.
void AppDelegate::releaseProbesForPosters(const std::string& path) {
  std::map<std::string, std::unique_ptr<platform::ffmpeg::ProbedInputHold>> released;
  {
    std::lock_guard lock(mutex_);
    if (path.empty()) {
      released.swap(posterProbes_);
    } else if (auto found = posterProbes_.find(path); found != posterProbes_.end()) {
      // The map node is moved out whole, since the unique_ptr in it cannot be copied.
      released.insert(posterProbes_.extract(found));
    }
  }
  // The probes are closed outside the lock.
}

// Decoders are asked in list order until one yields at least one written file. The result holds
// only the paths that were written, in frame order, so it can be shorter than the list of
// locations and is empty when all decoders fail.
std::vector<std::string> AppDelegate::createImagesForVideoFile(
    const std::string& videoPath, const HDFUtilityList& decoders, const std::vector<double>& imageLocationPercentages,
    const std::string& outputDirectory, uint64_t maxPosterWidth,
    const std::optional<std::pair<double, double>>& exactImageSize) {
  std::vector<std::string> written;
  const platform::URL url = platform::URL::fileURLWithPath(videoPath);
  // The file's look and its reading for the frames share one probe.
  const platform::ffmpeg::ProbedInputHold probe(videoPath);
  for (const auto& utility : decoders) {
    auto* decoder = dynamic_cast<HDFDecoderUtility*>(utility.get());
    if (!decoder) continue;
    // The callback owns its own copy of the handover, so an answer that comes after the wait has
    // given up still has somewhere to go.
    auto answer = om::Handover<std::vector<platform::Data>>::make();
    decoder->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        url, imageLocationPercentages, maxPosterWidth,
        [answer](const std::vector<platform::Data>& data) { answer->set(data); });
    auto frames = answer->wait(analysisTimeLimit_);
    if (!frames) {
      platform::Log("Poster frames of %s did not arrive in time", videoPath.c_str());
      continue;
    }
    // Fewer frames than locations: the last one stands in for the rest.
    if (!frames->empty() && frames->size() < imageLocationPercentages.size()) {
      // With three locations and two frames the list grows to three and the third file repeats the
      // second frame. The test for an empty list guards back(), which needs an element.
      frames->resize(imageLocationPercentages.size(), frames->back());
    }
    std::string path;
    for (size_t i = 0; i < frames->size(); ++i) {
      // A new name is needed only once the previous frame has really been written. If that write
      // failed, the path is still free and the next frame uses it.
      if (i == 0 || platform::Exists(path)) path = FreshImagePath(videoPath, outputDirectory);
      const auto data = posterTiffData((*frames)[i], exactImageSize);
      if (data && WriteData(path, *data)) written.push_back(path);
    }
    // One written frame is enough to stop, so the files of one call all come from the same
    // decoder.
    if (!written.empty()) break;
  }
  // Reached on success and on failure alike, so a probe kept by keepProbeForPoster does not
  // outlast this call. The local hold above goes at the return.
  releaseProbesForPosters(videoPath);
  return written;
}

// One name is taken up front and shared by all attempts, since at most one file is written. The
// first decoder whose image can be encoded and stored ends the search; nullopt means that none
// could.
std::optional<std::string> AppDelegate::createImageForVideoFile(
    const std::string& videoPath, const HDFUtilityList& decoders, const std::string& outputDirectory,
    uint64_t maxPosterWidth, const std::optional<std::pair<double, double>>& exactImageSize) {
  const std::string path = FreshImagePath(videoPath, outputDirectory);
  const platform::URL url = platform::URL::fileURLWithPath(videoPath);
  const platform::ffmpeg::ProbedInputHold probe(videoPath);
  for (const auto& utility : decoders) {
    auto* decoder = dynamic_cast<HDFDecoderUtility*>(utility.get());
    if (!decoder) continue;
    auto answer = om::Handover<platform::ImageRef>::make();
    decoder->asynchronuslyCreatePosterImageForVideoFileAtURL(
        url, maxPosterWidth, [answer](const platform::ImageRef& image) { answer->set(image); });
    const auto image = answer->wait(analysisTimeLimit_);
    if (!image) {
      platform::Log("Poster of %s did not arrive in time", videoPath.c_str());
      continue;
    }
    // There are two levels of absence: an empty optional means the time ran out, while a null
    // image inside it is the decoder's own answer that it has none. A picture without width or
    // height is treated like the latter.
    if (!*image || (*image)->width() == 0 || (*image)->height() == 0) continue;
    const auto tiff = TiffOfImage(*image);
    if (!tiff) continue;
    const auto data = posterTiffData(*tiff, exactImageSize);
    if (data && WriteData(path, *data)) return path;
  }
  return std::nullopt;
}

// The work runs on the calling thread, which waits up to analysisTimeLimit_ for each decoder. One
// reply goes out in every case, with the image's path or without one.
void AppDelegate::asynchronuslyCreateImageFileForHDVideoFileAtPath(const std::string& videoPath,
                                                                   const platform::Data& encodedDecoderUtilitiesList,
                                                                   const std::string& outputImageToDirectory) {
  std::set<std::string> classes = HDFRegisteredUtilityClassNames();
  // The archive's root is the list itself, so its class has to be allowed beside the registered
  // utilities.
  classes.insert("NSArray");
  const platform::Value decoded =
      platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, encodedDecoderUtilitiesList);
  HDFUtilityList decoders;
  // Elements that are not utilities are dropped. A damaged archive yields no elements, so the
  // decoder list is empty and the reply carries no image.
  for (const auto& value : decoded.arrayValue()) {
    if (auto utility = value.objectAs<HDFUtility>()) decoders.push_back(utility);
  }
  const auto image = createImageForVideoFile(videoPath, decoders, outputImageToDirectory, 200, std::nullopt);
  sendImageCreated(videoPath, image);
}

// ---- snapshots

namespace {

enum class Destination { Absent, RegularFile, Refused };

// Snapshots write only to the path they name: a regular file there is
// replaced, anything else (a folder, a link, a device) is left alone.
Destination InspectDestination(const std::string& path) {
  struct stat info {};
  if (path.empty()) return Destination::Refused;
  // lstat looks at the link and not at its target, so a link to a regular file is refused. ENOENT
  // also covers a missing parent folder; the write that follows then decides. Other errors count
  // as refusal.
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Destination::Absent : Destination::Refused;
  return S_ISREG(info.st_mode) ? Destination::RegularFile : Destination::Refused;
}

}  // namespace

// True means that a new image stands at imagePath. A timeout, a null image, a refused destination
// and a failed write all give false.
bool AppDelegate::createSynchronusFFmpegSnapShotForFileAtPath(const std::string& videoPath,
                                                              const std::string& imagePath) {
  auto answer = om::Handover<platform::ImageRef>::make();
  HDFFFmpegUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
      platform::URL::fileURLWithPath(videoPath), 400,
      [answer](const platform::ImageRef& image) { answer->set(image); });
  // The service ends shortly after this request, whether or not the image came.
  beginSuicideTimer();
  const auto image = answer->wait(analysisTimeLimit_);
  // The destination is examined after the wait, so the answer reflects what is there just before
  // the write or removal and not what was there when the request came.
  const auto destination = InspectDestination(imagePath);
  if (destination == Destination::Refused) {
    platform::Log("Snapshot not written: %s is not a regular file", imagePath.c_str());
    return false;
  }
  const auto tiff = image ? TiffOfImage(*image) : std::nullopt;
  if (!tiff) {
    // An earlier snapshot is removed when there is no new picture, so a file at this path cannot
    // be mistaken for the result of this request.
    if (destination == Destination::RegularFile) ::unlink(imagePath.c_str());
    return false;
  }
  return WriteData(imagePath, *tiff);
}

// The outcome is handled in the callback, with the same rules for the destination as the
// synchronous form. The file is written even if the delegate has gone by then; only the timer
// needs it, and here the timer starts after the writing.
void AppDelegate::createFFmpegSnapShotForFileAtPath(const std::string& videoPath, const std::string& imagePath) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  HDFFFmpegUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
      platform::URL::fileURLWithPath(videoPath), 400, [weak, imagePath](const platform::ImageRef& image) {
        const auto destination = InspectDestination(imagePath);
        if (destination == Destination::Refused) {
          platform::Log("Snapshot not written: %s is not a regular file", imagePath.c_str());
        } else if (const auto tiff = image ? TiffOfImage(image) : std::nullopt) {
          WriteData(imagePath, *tiff);
        } else if (destination == Destination::RegularFile) {
          ::unlink(imagePath.c_str());
        }
        if (auto self = weak.lock()) self->beginSuicideTimer();
      });
}
