// The grouping discovery: the paths a user dropped (or a watch folder gave)
// are split into files and folders, every decodable movie file and
// image-sequence folder at and below them is analysed, spanned recordings
// and card volumes are grouped, and the results go out group by group,
// followed by one final count.
#include <cstdio>
#include <deque>
#include <map>
#include <set>

#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "services/metadata/AppDelegate.h"
#include "tasks/ORVMetadataProtocols.h"
#include "services/metadata/ORVMetadataSupport.h"
#include "utilities/ORVPathText.h"

namespace om = orv_metadata;

namespace {

HDFUtilityList UtilitiesOf(const platform::Value& list) {
  HDFUtilityList out;
  for (const auto& value : list.arrayValue()) {
    if (auto utility = value.objectAs<HDFUtility>()) out.push_back(utility);
  }
  return out;
}

// "Media Format" and "prettyFrameRate" of an entry about to be sent.
void AddDisplayKeys(platform::Dictionary& entry) {
  const HDFUtilityList utilities = UtilitiesOf(entry.objectForKey(kORVEntryHDUtilitiesKey));
  platform::Dictionary* metadata =
      entry.find(kORVEntryMetadataKey) ? entry.find(kORVEntryMetadataKey)->ifDictionary() : nullptr;
  if (utilities.empty() || !metadata) return;
  metadata->set(kHDFMediaMetadataMediaFormat, platform::Value(utilities.front()->name()));
  const platform::Value rate = metadata->objectForKey(kHDFMediaMetadataFrameRate);
  if (rate.isNumber()) {
    const platform::MediaTime time = AVMFrameRate::framesPerSecondsForFrameRate(rate.unsignedIntegerValue());
    if (time.timescale != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f",
                    static_cast<double>(static_cast<float>(time.value) / static_cast<float>(time.timescale)));
      metadata->set(kORVMetadataPrettyFrameRateKey, platform::Value(std::string(text)));
    }
  } else {
    metadata->set(kORVMetadataPrettyFrameRateKey, platform::Value(kHDFMetadataValueUnknown));
  }
}

}  // namespace

bool AppDelegate::filePathHasExtensionInList(const std::string& path, const std::vector<std::string>& list) {
  const std::string extension = ORVPathText::PathExtension(path);
  for (const auto& candidate : list) {
    if (om::EqualsIgnoringCase(candidate, extension)) return true;
  }
  return false;
}

std::pair<std::vector<std::string>, std::vector<std::string>>
AppDelegate::filePathsBrokenIntoDisjointDirectoriesAndFilePaths(const std::vector<std::string>& paths,
                                                                bool groupSubPathsUnderParent) {
  std::vector<std::string> sorted = paths;
  om::SortByLength(sorted);
  std::vector<std::string> files, folders;
  const auto underAcceptedFolder = [&](const std::string& path) {
    for (const auto& folder : folders) {
      if (om::PathIsAtOrBelow(path, folder)) return true;
    }
    return false;
  };
  for (const auto& path : sorted) {
    // Hidden and nameless paths are skipped, the file system's root too.
    const std::string last = ORVPathText::LastPathComponent(path);
    if (last.empty() || last == "/" || last.front() == '.') continue;
    // Pipes, sockets and devices are no media and may block whoever opens them.
    if (!platform::IsRegularFileOrFolder(path)) continue;
    if (platform::IsFolder(path)) {
      if (groupSubPathsUnderParent && underAcceptedFolder(path)) continue;
      folders.push_back(path);
    } else {
      if (groupSubPathsUnderParent && underAcceptedFolder(om::ParentPath(path))) continue;
      files.push_back(path);
    }
  }
  return {files, folders};
}

void AppDelegate::discoverGroupings(const ORVGroupingDiscoveryRequest& request) {
  {
    std::lock_guard lock(mutex_);
    keysToOmit_.clear();
    if (request.keysToIgnore) keysToOmit_ = *request.keysToIgnore;
  }
  std::vector<std::string> paths;
  for (const auto& value : request.paths) {
    if (value.isString()) {
      paths.push_back(value.stringValue());
    } else if (value.isURL()) {
      paths.push_back(value.urlValue().path());
    }
  }
  const bool posters = request.createImagesForVideoFiles && !request.imageOutputDirectory.empty();
  keepsProbesForPosters_ = posters;
  if (posters && !platform::Exists(request.imageOutputDirectory)) {
    om::CreateFolderWithIntermediates(request.imageOutputDirectory);
  }
  uint64_t decodable = 0;
  // Posters are made side by side on the shared workers, at most one list
  // per processor, while the search goes on; the lists leave in the order
  // the search gave them, from this thread.
  struct Outgoing {
    int64_t grouping;
    platform::Array plain;  // what goes out when its posters do not come in time
    std::shared_ptr<om::Handover<platform::Array>> withPosters;
  };
  std::deque<Outgoing> outgoing;
  const size_t inFlight = om::SideBySide<int>::ProcessorCount();
  const auto sendFront = [&](double wait) {
    auto entries = outgoing.front().withPosters->wait(wait);
    if (!entries && wait == 0) return false;
    if (!entries) platform::Log("Posters of a discovery did not come in time; the entries go without them");
    sendGroupedInformationEntries(entries ? *entries : outgoing.front().plain, outgoing.front().grouping,
                                  request.discoveryId);
    outgoing.pop_front();
    return true;
  };
  // Waits for the oldest lists while more than `keep` are on their way, then
  // sends those that are ready.
  const auto sendReady = [&](size_t keep) {
    while (outgoing.size() > keep) sendFront(analysisPieceLimit());
    while (!outgoing.empty() && sendFront(0)) {
    }
  };
  const uint64_t posterWidth =
      request.desiredImageSize ? static_cast<uint64_t>(request.desiredImageSize->first * 2) : uint64_t{200};
  const std::vector<double> posterLocations = request.desiredImagePercentageLocations.empty()
                                                  ? std::vector<double>{0}
                                                  : request.desiredImagePercentageLocations;
  // Copies what it needs: it may run on a worker.
  // A list's posters are made side by side too: a card's clips come as one list.
  const auto withPosters = [this, posterWidth, posterLocations, folder = request.imageOutputDirectory,
                            size = request.desiredImageSize](platform::Array entries) {
    const auto imagesOf = [&](size_t i) {
      const auto* dictionary = entries[i].ifDictionary();
      if (!dictionary) return std::vector<std::string>{};
      return createImagesForVideoFile(dictionary->stringForKey(kORVEntryFilePathKey),
                                      UtilitiesOf(dictionary->objectForKey(kORVEntryDecodersKey)), posterLocations,
                                      folder, posterWidth, size);
    };
    std::vector<std::vector<std::string>> images(entries.size());
    if (entries.size() == 1) {
      images[0] = imagesOf(0);
    } else if (!entries.empty()) {
      om::SideBySide<std::vector<std::string>> work(entries.size(), imagesOf);
      for (size_t i = 0; i < entries.size(); ++i) {
        if (auto made = work.take(i, analysisPieceLimit())) images[i] = std::move(*made);
      }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      auto* dictionary = entries[i].ifDictionary();
      if (!dictionary || images[i].empty()) continue;
      platform::Array list;
      for (const auto& image : images[i]) list.emplace_back(image);
      dictionary->set(kORVEntryImageFileKey, platform::Value(images[i].front()));
      dictionary->set(kORVEntryListOfImageFilesKey, platform::Value(std::move(list)));
    }
    return entries;
  };
  const auto entriesCallback = [&](const platform::Array& entries, int64_t grouping) {
    decodable += entries.size();
    platform::Array listed = entries;
    for (auto& entry : listed) {
      if (auto* dictionary = entry.ifDictionary()) AddDisplayKeys(*dictionary);
    }
    auto made = om::Handover<platform::Array>::make();
    auto self = weak_from_this().lock();
    if (!posters) {
      made->set(listed);
    } else if (!self) {
      made->set(withPosters(listed));
    } else {
      platform::DispatchQueue::global()->async(
          [self, made, listed, withPosters]() mutable { made->set(withPosters(std::move(listed))); });
    }
    outgoing.push_back({grouping, std::move(listed), std::move(made)});
    sendReady(inFlight);
  };
  enumerateMediaFileInformationDictionariesForFileSystemPaths(
      paths, request.extensionsToIgnore, request.knownMediaFilesToIgnore, request.performDeepSearchOfSubDirectories,
      request.desiredGroupings, entriesCallback, [](uint64_t) {}, [](uint64_t) {});
  sendReady(0);
  keepsProbesForPosters_ = false;
  releaseProbesForPosters();
  sendFinalCount(request.discoveryId, decodable);
}

void AppDelegate::enumerateMediaFileInformationDictionariesForFileSystemPaths(
    const std::vector<std::string>& paths, const std::vector<std::string>& extensionsToIgnore,
    const std::vector<std::string>& knownMediaFilesToIgnore, bool deepSearch, int64_t desiredGroupings,
    const EntriesCallback& fileEnumerationBlock, const std::function<void(uint64_t)>& knownItemsToEvaluateBlock,
    const std::function<void(uint64_t)>& itemsEvaluatedBlock) {
  if (!fileEnumerationBlock) return;
  const auto aggregate = HDFFormatAggregate::sharedInstance();
  const HDFUtilityList videoDecoders = aggregate->videoFileDecoders();
  const HDFUtilityList sequenceDecoders = aggregate->imageSequenceDecoders();
  const std::set<std::string> known(knownMediaFilesToIgnore.begin(), knownMediaFilesToIgnore.end());

  platform::Dictionary fileRegistry;    // path → entry already reported
  platform::Dictionary folderRegistry;  // path → entry of an image-sequence folder
  std::set<std::string> evaluated;

  const auto markEvaluated = [&](const std::vector<std::string>& marked) {
    evaluated.insert(marked.begin(), marked.end());
    if (itemsEvaluatedBlock) itemsEvaluatedBlock(marked.size());
  };
  const auto skipped = [&](const std::string& path) {
    return known.count(path) || filePathHasExtensionInList(path, extensionsToIgnore);
  };
  struct AnalysesAhead {
    std::vector<std::string> paths;
    std::map<std::string, size_t> index;
    std::unique_ptr<om::SideBySide<SinglePathAnalysis>> work;
  };
  // The analyses made ahead of the deep search's files: a file that enters
  // the registry (a partner found with an earlier file) is never analysed on
  // its own, so its analysis ahead is no longer wanted.
  AnalysesAhead* filesAhead = nullptr;
  const auto registerFile = [&](const std::string& path, const platform::Value& entry) {
    fileRegistry.set(path, entry);
    if (!filesAhead || !filesAhead->work) return;
    if (const auto found = filesAhead->index.find(path); found != filesAhead->index.end()) {
      filesAhead->work->drop(found->second);
      filesAhead->index.erase(found);
    }
  };
  const bool wantSpans = (desiredGroupings & kORVDesiredSpanSeries) != 0;
  const bool wantMerges = (desiredGroupings & kORVDesiredMergeSeries) != 0;

  const auto sendPartners = [&](const ORVPartnerAssociations& partners) {
    const auto& volumes = partners.volumeEntries;
    const auto& spans = partners.spanEntries;
    std::set<std::string> sent;
    const auto send = [&](const platform::Array& entries, int64_t code) {
      for (const auto& entry : entries) sent.insert(entry.dictionaryValue().stringForKey(kORVEntryFilePathKey));
      fileEnumerationBlock(entries, code);
    };
    if (wantSpans && wantMerges && volumes.size() >= spans.size() && !volumes.empty() && !spans.empty()) {
      send(volumes, kORVGroupingMergeSeries);
      send(spans, kORVGroupingSpanSeries);
    } else {
      if (wantSpans && !spans.empty()) send(spans, kORVGroupingSpanSeries);
      if (wantMerges && !volumes.empty()) send(volumes, kORVGroupingMergeSeries);
    }
    if (wantSpans) {
      for (const auto& other : partners.otherSpanEntries) send(other, kORVGroupingSpanSeries);
    }
    for (const auto& [key, value] : partners.knownEntries) {
      const std::string path = value.dictionaryValue().stringForKey(kORVEntryFilePathKey);
      if (sent.count(path)) continue;
      fileEnumerationBlock(platform::Array{value}, kORVGroupingIndependent);
      if (platform::IsFolder(path)) {
        folderRegistry.set(path, value);
      } else if (platform::Exists(path)) {
        registerFile(path, value);
      }
    }
    for (const auto& [key, value] : partners.knownEntries) registerFile(key, value);
  };

  // Folder analysis of a list of paths against the image-sequence decoders.
  enum class Partners { None, LimitedToGroup, Unlimited };
  const auto folderGroup = [&](Partners mode) {
    return [&, mode](const HDFUtilityRef&, const platform::Array& entries, bool) {
      if (entries.empty()) return;
      for (const auto& entry : entries) {
        folderRegistry.set(entry.dictionaryValue().stringForKey(kORVEntryFilePathKey), entry);
      }
      if (mode == Partners::None) {
        fileEnumerationBlock(entries, kORVGroupingIndependent);
      } else {
        sendPartners(partnershipAssociationsForHDMediaEntry(entries.front().dictionaryValue(),
                                                            mode == Partners::LimitedToGroup ? &entries : nullptr));
      }
    };
  };
  const auto folderAnalysis = [&](const std::vector<std::string>& folders, Partners mode) {
    analysisEntriesForFilePathsGroupedByHDMediaUtility(folders, sequenceDecoders, folderGroup(mode));
  };

  // The deep search takes one path after the other, and what it finds
  // decides which later paths it still looks at (partners found, frames of
  // sequences). The analyses of the paths it will look at unless something
  // found before decides otherwise are made ahead, side by side on the
  // shared workers; each is taken when the search comes to its path, so the
  // results go out in the search's own order.
  const HDFUtilityList reference = aggregate->orderedUtilitiesByFormatDiscoverySpeed();
  const auto analyseAhead = [&](AnalysesAhead& ahead, std::vector<std::string> paths, const HDFUtilityList& decoders) {
    ahead.paths = std::move(paths);
    for (size_t i = 0; i < ahead.paths.size(); ++i) ahead.index.emplace(ahead.paths[i], i);
    if (ahead.paths.size() < 2) return;
    ahead.work = std::make_unique<om::SideBySide<SinglePathAnalysis>>(
        ahead.paths.size(), [this, &ahead, decoders, &reference](size_t i) {
          return analysisOfSinglePath(ahead.paths[i], decoders, reference);
        });
  };
  const auto analysisOf = [&](AnalysesAhead& ahead, const std::string& path, const HDFUtilityList& decoders,
                              const GroupCallback& block) {
    const auto found = ahead.index.find(path);
    if (!ahead.work || found == ahead.index.end()) {
      analysisEntriesForFilePathsGroupedByHDMediaUtility({path}, decoders, block);
      return;
    }
    const size_t index = found->second;
    ahead.index.erase(found);  // a path asked for again is analysed again
    auto analysis = ahead.work->take(index, analysisPieceLimit());
    if (!analysis) {
      platform::Log("Analysis of %s did not finish in time; no entry", path.c_str());
      return;
    }
    groupAnalyses({std::move(*analysis)}, block);
  };

  // 1–4: split, parents, folder contents, the total.
  auto [files, folders] = filePathsBrokenIntoDisjointDirectoriesAndFilePaths(paths, true);
  std::vector<std::pair<std::string, std::vector<std::string>>> parents;
  for (const auto& file : files) {
    const std::string parent = om::ParentPath(file);
    auto found = std::find_if(parents.begin(), parents.end(), [&](const auto& p) { return p.first == parent; });
    if (found == parents.end()) {
      parents.push_back({parent, {}});
      found = std::prev(parents.end());
    }
    found->second.push_back(file);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> contents;
  uint64_t listed = 0;
  for (const auto& folder : folders) {
    auto below = om::SubpathsOfFolder(folder);
    if (!below) continue;
    om::SortByLength(*below);
    listed += below->size();
    contents.push_back({folder, std::move(*below)});
  }
  if (knownItemsToEvaluateBlock) knownItemsToEvaluateBlock(files.size() + listed + parents.size() + contents.size());

  // 5: the folders that hold given files may be image sequences themselves.
  for (const auto& [parent, given] : parents) {
    folderAnalysis({parent}, Partners::None);
    if (folderRegistry.contains(parent)) {
      markEvaluated(given);
      std::erase_if(files, [&names = given](const std::string& file) {
        return std::find(names.begin(), names.end(), file) != names.end();
      });
    }
    markEvaluated({parent});
  }

  // 6: the given files, grouped by format, partners among the group.
  analysisEntriesForFilePathsGroupedByHDMediaUtility(
      files, videoDecoders, [&](const HDFUtilityRef&, const platform::Array& entries, bool) {
        if (entries.empty()) return;
        sendPartners(partnershipAssociationsForHDMediaEntry(entries.front().dictionaryValue(), &entries));
      });
  markEvaluated(files);

  // 7: the given folders themselves.
  std::vector<std::string> listedFolders;
  for (const auto& [folder, below] : contents) listedFolders.push_back(folder);
  folderAnalysis(listedFolders, Partners::LimitedToGroup);
  markEvaluated(listedFolders);

  // 8: below the given folders, or the leftovers of the given paths.
  if (deepSearch) {
    for (const auto& [folder, below] : contents) {
      std::vector<std::string> joined;
      joined.reserve(below.size());
      for (const auto& relative : below) joined.push_back(ORVPathText::Joined(folder, relative));
      if (folderRegistry.contains(folder)) {
        markEvaluated(joined);
        continue;
      }
      auto [deepFiles, deepFolders] = filePathsBrokenIntoDisjointDirectoriesAndFilePaths(joined, false);
      AnalysesAhead folderAnalyses;
      {
        std::vector<std::string> ahead;
        for (const auto& subfolder : deepFolders)
          if (!folderRegistry.contains(subfolder)) ahead.push_back(subfolder);
        analyseAhead(folderAnalyses, std::move(ahead), sequenceDecoders);
      }
      for (const auto& subfolder : deepFolders) {
        if (!folderRegistry.contains(subfolder))
          analysisOf(folderAnalyses, subfolder, sequenceDecoders, folderGroup(Partners::Unlimited));
        markEvaluated({subfolder});
      }
      // Frames of image sequences are never analysed as files.
      std::vector<std::string> frames;
      for (const auto& [sequence, entry] : folderRegistry) {
        for (const auto& file : deepFiles) {
          if (file != sequence && om::PathIsAtOrBelow(file, sequence)) frames.push_back(file);
        }
      }
      if (!frames.empty()) markEvaluated(frames);
      AnalysesAhead fileAnalyses;
      {
        std::vector<std::string> ahead;
        for (const auto& file : deepFiles)
          if (!evaluated.count(file) && !skipped(file) && !fileRegistry.contains(file)) ahead.push_back(file);
        analyseAhead(fileAnalyses, std::move(ahead), videoDecoders);
      }
      filesAhead = &fileAnalyses;
      // A partner's analysis begun ahead is taken over by the partner search;
      // one not begun is never done.
      const AppDelegate::AnalysesAhead reuse = [&](const std::string& path) -> AnalysisAhead {
        const auto found = fileAnalyses.index.find(path);
        if (!fileAnalyses.work || found == fileAnalyses.index.end()) return nullptr;
        const size_t index = found->second;
        fileAnalyses.index.erase(found);
        return [work = fileAnalyses.work.get(), index, limit = analysisPieceLimit()] {
          return work->takeIfBegun(index, limit);
        };
      };
      for (const auto& file : deepFiles) {
        if (evaluated.count(file)) continue;
        if (!skipped(file) && !fileRegistry.contains(file)) {
          analysisOf(fileAnalyses, file, videoDecoders,
                     [&, &root = folder](const HDFUtilityRef&, const platform::Array& entries, bool) {
                       if (entries.empty()) return;
                       sendPartners(partnershipAssociationsForHDMediaEntry(entries.front().dictionaryValue(), nullptr,
                                                                           &root, reuse));
                     });
        }
        markEvaluated({file});
      }
      filesAhead = nullptr;
    }
  } else {
    AnalysesAhead leftoverAnalyses;
    {
      std::vector<std::string> ahead;
      std::set<std::string> once;
      for (const auto& path : paths)
        if (!evaluated.count(path) && !skipped(path) && !fileRegistry.contains(path) && once.insert(path).second)
          ahead.push_back(path);
      analyseAhead(leftoverAnalyses, std::move(ahead), videoDecoders);
    }
    for (const auto& path : paths) {
      if (evaluated.count(path) || skipped(path) || fileRegistry.contains(path)) continue;
      analysisOf(
          leftoverAnalyses, path, videoDecoders, [&](const HDFUtilityRef&, const platform::Array& entries, bool) {
            if (entries.empty()) return;
            sendPartners(partnershipAssociationsForHDMediaEntry(entries.front().dictionaryValue(), nullptr, nullptr));
          });
    }
  }
}
