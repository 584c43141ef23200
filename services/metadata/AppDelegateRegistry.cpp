// Requests that describe files one by one, without grouping: the per-file
// registry, the format discovery, the known video extensions and the
// presence test.
#include <algorithm>
#include <cctype>
#include <set>

#include "ffmpeg_access/FFMBase.h"
#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFRawImageSequenceUtility.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/media/probed_input.h"
#include "services/metadata/AppDelegate.h"
#include "services/metadata/ORVMetadataSupport.h"
#include "utilities/ORVPathText.h"

namespace om = orv_metadata;

namespace {

platform::Array UtilityValues(const HDFUtilityList& utilities) {
  platform::Array out;
  for (const auto& utility : utilities) out.emplace_back(utility);
  return out;
}

}  // namespace

// The overload that takes a discovery id does the real work.
void AppDelegate::asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(const platform::Array&) {
  // Accepted for older callers; it does nothing and sends nothing.
  decoderDiscoveryQueue_->async([] {});
}

// Builds the entry for one file or one image-sequence folder. A nullopt from completeEntry is
// passed on, and the caller then neither sends nor counts the item.
std::optional<platform::Dictionary> AppDelegate::registryEntry(const std::string& path, const HDFUtilityList& decoders,
                                                               bool createImages, const std::string& imageDirectory) {
  const platform::URL url = platform::URL::fileURLWithPath(path);
  platform::Dictionary entry;
  entry.set(kORVEntryDecodersKey, platform::Value(UtilityValues(decoders)));
  auto completed =
      completeEntry(std::move(entry), url, mergedMetadataForFileAtURL(url, decoders),
                    HDFFormatAggregate::sharedInstance()->orderedUtilitiesByFormatDiscoverySpeed(), nullptr);
  if (!completed) return std::nullopt;
  // The path travels as the reply's argument.
  completed->remove(kORVEntryFilePathKey);
  // A poster is an extra: if none can be made, the entry still goes out, just without
  // kORVEntryImageFileKey.
  if (createImages && !imageDirectory.empty() && !decoders.empty()) {
    if (const auto image = createImageForVideoFile(path, decoders, imageDirectory, 200, std::nullopt)) {
      completed->set(kORVEntryImageFileKey, platform::Value(*image));
    }
  }
  return completed;
}

// Works in two passes: the paths are first sorted into folders, then each folder is reported
// either as one image sequence or file by file. Ignored extensions are dropped in the first pass,
// known items in the second. Each entry is sent as soon as it is ready, and the count follows at
// the end, even when it is zero.
void AppDelegate::asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
    const std::vector<std::string>& paths, const std::string& discoveryId,
    const std::vector<std::string>& extensionsToIgnore, bool createImagesForVideoFiles,
    const std::string& imageOutputDirectory, const std::vector<std::string>& knownMediaFilesToIgnore) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The block copies all arguments, so it does not depend on the caller's strings and lists. It
  // holds the delegate weakly: if that has gone before the block starts, nothing is sent, not even
  // the count.
  decoderDiscoveryQueue_->async([=] {
    auto self = weak.lock();
    if (!self) return;
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    const std::set<std::string> known(knownMediaFilesToIgnore.begin(), knownMediaFilesToIgnore.end());
    // Folder → the files collected in it, in collection order.
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    // The returned pointer is good only until the next push_back on folders, which may move the
    // elements.
    const auto folderList = [&](const std::string& folder) -> std::vector<std::string>* {
      for (auto& [path, files] : folders) {
        if (path == folder) return &files;
      }
      return nullptr;
    };
    const auto collect = [&](const std::string& path) {
      if (platform::IsFolder(path)) {
        // A folder that already has a list starts again empty, because its contents are about to
        // be collected anew. With /x/a.mov given before /x, the file first opens the list of /x,
        // the folder then clears it, and the search below adds a.mov once.
        if (auto* files = folderList(path)) {
          files->clear();
        } else {
          folders.push_back({path, {}});
        }
        return;
      }
      // Folders have returned by now, so a folder whose name ends in an ignored extension is still
      // searched.
      if (filePathHasExtensionInList(path, extensionsToIgnore)) return;
      // A file given on its own opens a list for its parent too. The second pass therefore tests
      // that parent as an image sequence, and a single frame file can lead to its whole folder
      // being reported.
      const std::string parent = om::ParentPath(path);
      auto* files = folderList(parent);
      if (!files) {
        folders.push_back({parent, {}});
        // Taken after the push_back, since an earlier pointer could be stale.
        files = &folders.back().second;
      }
      files->push_back(path);
    };
    // Only regular files and folders: pipes, sockets and devices may block.
    for (const auto& path : paths) {
      if (!platform::IsRegularFileOrFolder(path)) continue;
      collect(path);
      if (!platform::IsFolder(path)) continue;
      // When the contents cannot be listed, the folder keeps its own entry from collect and is
      // still tested as an image sequence.
      if (const auto below = om::SubpathsOfFolder(path)) {
        for (const auto& relative : *below) {
          const std::string child = ORVPathText::Joined(path, relative);
          if (platform::IsRegularFileOrFolder(child)) collect(child);
        }
      }
    }
    size_t found = 0;
    for (const auto& [folder, files] : folders) {
      // The folder is asked before its files. When it is an image sequence it is reported as one
      // item and its files are not looked at singly, also when the folder is known or gives no
      // entry.
      const HDFUtilityList sequenceDecoders = self->decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(
          platform::URL::fileURLWithPath(folder), aggregate->imageSequenceDecoders());
      if (!sequenceDecoders.empty()) {
        if (known.count(folder)) continue;
        if (auto entry =
                self->registryEntry(folder, sequenceDecoders, createImagesForVideoFiles, imageOutputDirectory)) {
          ++found;
          self->sendInformationDictionaryToParentApp(*entry, folder, discoveryId);
        }
        continue;
      }
      for (const auto& file : files) {
        // Known items are matched by exact path text, so another spelling of the same file does
        // not count as known.
        if (known.count(file)) continue;
        // The hold spans the decoder test, the metadata and the poster of this file, and ends
        // before the next file begins.
        const platform::ffmpeg::ProbedInputHold probe(file);
        const HDFUtilityList decoders = self->decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(
            platform::URL::fileURLWithPath(file), aggregate->videoFileDecoders());
        if (decoders.empty()) continue;
        // Only entries that are really sent raise the count, unlike in the format discovery below.
        if (auto entry = self->registryEntry(file, decoders, createImagesForVideoFiles, imageOutputDirectory)) {
          ++found;
          self->sendInformationDictionaryToParentApp(*entry, file, discoveryId);
        }
      }
    }
    self->sendFinalCount(discoveryId, found);
  });
}

void AppDelegate::describeFormatItem(const std::string& path, const HDFUtilityList& decoders,
                                     const std::string& discoveryId,
                                     const std::vector<std::string>& extensionsToIgnore) {
  // The extension rule applies to existing files alone: a folder or a path with nothing at it goes
  // on to the search. An empty list is tested first and saves the looks at the disk.
  if (!extensionsToIgnore.empty() && platform::Exists(path) && !platform::IsFolder(path) &&
      filePathHasExtensionInList(path, extensionsToIgnore)) {
    return;
  }
  const platform::URL url = platform::URL::fileURLWithPath(path);
  platform::Dictionary metadata = mergedMetadataForFileAtURL(url, decoders);
  // The result has two levels. An empty optional ends the item without a reply; a null utility
  // inside it means that no card format was recognised, and the entry is sent without
  // kORVEntryHDUtilitiesKey.
  const auto utility = formatSearch(
      url, HDFFormatAggregate::sharedInstance()->orderedNonDecoderUtilitiesByFormatDiscoverySpeed(), nullptr, metadata);
  if (!utility) return;
  // Here the decoders travel as names, whereas registryEntry sends the utilities themselves.
  platform::Array names;
  for (const auto& decoder : decoders) names.emplace_back(decoder->name());
  platform::Dictionary entry;
  // The metadata can be moved only now, as the search above still uses it.
  entry.set(kORVEntryMetadataKey, platform::Value(std::move(metadata)));
  entry.set(kORVEntryDecodersKey, platform::Value(std::move(names)));
  if (*utility)
    entry.set(kORVEntryHDUtilitiesKey, platform::Value(platform::Array{platform::Value((*utility)->name())}));
  sendInformationDictionaryToParentApp(entry, path, discoveryId);
}

// All leaf folders are handled before the first file, because the file loop needs the complete set
// of recognised leaves.
void AppDelegate::asynchronuslyDiscoverHDFormatsForFilePaths(const std::vector<std::string>& filePaths,
                                                             const std::vector<std::string>& leafDirectories,
                                                             const std::string& discoveryId,
                                                             const std::vector<std::string>& extensionsToIgnore) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  decoderDiscoveryQueue_->async([=] {
    auto self = weak.lock();
    if (!self) return;
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    uint64_t count = 0;
    std::set<std::string> recognisedLeaves;
    for (const auto& leaf : leafDirectories) {
      const HDFUtilityList decoders = aggregate->videoDecodersIdentifyingAVideoTrackInFileAtURL(
          platform::URL::fileURLWithPath(leaf), aggregate->directoryVolumeDecoders());
      if (decoders.empty()) continue;
      // Stored as the URL gives it, the same form in which the file loop looks up a file's parent.
      recognisedLeaves.insert(platform::URL::fileURLWithPath(leaf).path());
      self->describeFormatItem(leaf, decoders, discoveryId, extensionsToIgnore);
      ++count;
    }
    for (const auto& file : filePaths) {
      const platform::URL url = platform::URL::fileURLWithPath(file);
      // Only the direct parent is compared: with the leaf /x/frames, /x/frames/clip.mov is passed
      // over but /x/frames/sub/clip.mov is not. Files passed over here are not counted either.
      if (recognisedLeaves.count(url.URLByDeletingLastPathComponent().path())) continue;
      const platform::ffmpeg::ProbedInputHold probe(url.path());
      const HDFUtilityList decoders =
          aggregate->videoDecodersIdentifyingAVideoTrackInFileAtURL(url, aggregate->videoFileDecoders());
      if (decoders.empty()) continue;
      // Counted even when its extension is ignored and nothing is sent for it.
      self->describeFormatItem(file, decoders, discoveryId, extensionsToIgnore);
      ++count;
    }
    self->sendFinalCount(discoveryId, count);
  });
}

// The order is FFmpeg's own list, then the two fixed additions, then the image-sequence
// extensions; what append adds is left out if it is already listed.
platform::Array AppDelegate::synchronusListOfKnownVideoFileExtensions() {
  std::vector<std::string> extensions = FFMBase::knownVideoMediaExtensions();
  const auto append = [&extensions](const std::string& extension) {
    // The comparison respects case, which is why the sequence extensions are lowered before they
    // come here. An extension of dots alone is empty by then and is dropped.
    if (!extension.empty() && std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
      extensions.push_back(extension);
  };
  for (const char* extra : {"mov", "r3d"}) append(extra);
  // The frame files of the image sequences, lower case and without dots.
  for (const auto& decoder : HDFFormatAggregate::sharedInstance()->imageSequenceDecoders()) {
    auto sequence = std::dynamic_pointer_cast<HDFRawImageSequenceUtility>(decoder);
    if (!sequence) continue;
    // Copied by value because the text is changed in place: ".DPX" turns into "dpx".
    for (std::string extension : sequence->validImageFilesExtensions()) {
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      extension.erase(std::remove(extension.begin(), extension.end(), '.'), extension.end());
      append(extension);
    }
  }
  platform::Array out;
  for (const auto& extension : extensions) out.emplace_back(extension);
  return out;
}

// Each text or URL item gets a true or false, also when nothing exists at its path. Items of other
// kinds have no key in the reply, so a caller must not expect one answer per item.
platform::Dictionary AppDelegate::synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(
    const platform::Array& items, const std::vector<std::string>& extensionsToIgnore) {
  platform::Dictionary presence;
  const auto aggregate = HDFFormatAggregate::sharedInstance();
  for (const auto& item : items) {
    std::string path, key;
    if (item.isString()) {
      path = key = item.stringValue();
    } else if (item.isURL()) {
      // Dictionary keys are text: a URL item answers under its URL text.
      path = item.urlValue().path();
      key = item.urlValue().absoluteString();
    } else {
      continue;
    }
    // The registry also lists a given file that nothing decodes: only an
    // entry with decoders means a decodable file is there.
    const auto registry = aggregate->decodableFileRegistryForFileSystemPaths({path}, 1, extensionsToIgnore);
    const bool found =
        std::any_of(registry.begin(), registry.end(), [](const auto& entry) { return !entry.second.empty(); });
    presence.set(key, platform::Value(found));
  }
  return presence;
}
