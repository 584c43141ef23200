// The transcode manager's merge and span groups: the entries and items a
// group gives, merge series made of related entries, and members split off.
#include "app/control/CT5TranscodeManager.h"

#include <algorithm>

#include "utilities/ORVPathText.h"

namespace {

using ORVPathText::LastPathComponent;

// The members of a merge series that make up a span of its own files (a
// card volume holding a spanned recording): analysis sends that span as a
// span series of its own, so they are converted through it and not also as
// single files of the merge.
std::set<std::string> SpannedMembersOfMergeSeries(const CT5GroupTranscodeRef& group, int64_t grouping) {
  std::set<std::string> spanned;
  if (grouping != kCT5GroupingMerge) return spanned;
  // All member paths are gathered first, because the span test below needs the complete set: a
  // span's later parts may stand after the member being looked at.
  std::set<std::string> members;
  for (const auto& member : group->transcodeFileInterfaces()) {
    const auto detail = member->mediaFileDetail();
    if (detail && detail->filePath()) members.insert(*detail->filePath());
  }
  for (const auto& member : group->transcodeFileInterfaces()) {
    const auto detail = member->mediaFileDetail();
    const HDFUtilityList utilities = detail ? detail->hdUtilities() : HDFUtilityList{};
    // Members without a detail, a path or a usable first utility cannot name a span, so they are
    // left out of the result and stay single files.
    if (utilities.empty() || !utilities.front() || !detail->filePath()) continue;
    const HDFURLList span =
        utilities.front()->orderedSpanURLsForVideoFile(platform::URL::fileURLWithPath(*detail->filePath()));
    // A span counts only when it has at least two parts and the merge holds every one of them.
    // With members A1, A2 and B, where A1 and A2 form a span, A1 and A2 are returned and B is not.
    // If A2 were absent from the group, A1 would not be returned either and would still be
    // converted as a single file.
    const bool ownSpan = span.size() >= 2 && std::all_of(span.begin(), span.end(), [&](const platform::URL& part) {
                           return members.count(part.path()) != 0;
                         });
    if (!ownSpan) continue;
    for (const auto& part : span) spanned.insert(part.path());
  }
  return spanned;
}

// A member without a detail or path is reported as not spanned, so the callers still hand it out.
bool IsSpannedMember(const std::set<std::string>& spanned, const CT5TranscodeFileRef& member) {
  const auto detail = member ? member->mediaFileDetail() : nullptr;
  return detail && detail->filePath() && spanned.count(*detail->filePath()) != 0;
}

}  // namespace

// Hands `block` the group itself when its preference is on, then one single-file interface per
// member that no span of its own covers. `block` runs synchronously and can end the sequence
// through its stop flag.
void CT5TranscodeManager::createConfigurationInterfacesForGroupTranscode(const CT5GroupTranscodeRef& group,
                                                                         int64_t grouping,
                                                                         const ConfigurationBlock& block) {
  if (!block || !group) return;
  // Each preference limits only its own grouping; a grouping that is neither span nor merge is
  // always wanted.
  const bool wanted = (grouping != kCT5GroupingSpan || setting("mergeSpanPref")) &&
                      (grouping != kCT5GroupingMerge || setting("mergeVolumesPref"));
  bool stop = false;
  if (wanted) {
    block(group, &stop);
    // This is tested only after the group was handed out. When the group is not wanted, the
    // members still follow as single files even with this preference on, so the files are not
    // lost.
    if (setting("outputMergeOnlyPref")) return;
  }
  const std::set<std::string> spanned = SpannedMembersOfMergeSeries(group, grouping);
  for (const auto& member : group->transcodeFileInterfaces()) {
    if (stop) break;
    if (IsSpannedMember(spanned, member)) continue;
    auto detail = member->mediaFileDetail();
    // No preset is attached here, unlike in the controller variant below. A missing path gives an
    // empty moniker.
    block(CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker(
              LastPathComponent(detail ? detail->filePath().value_or("") : ""), detail, nullptr),
          &stop);
  }
}

// Does for each preset what the configuration variant does once: the group first if wanted, then
// the remaining members as single files, each carrying that preset. Null presets are skipped.
void CT5TranscodeManager::createTranscodeControllersForGroupTranscode(const CT5GroupTranscodeRef& group,
                                                                      const CT5TranscodePresetList& presets,
                                                                      int64_t grouping, const ControllerBlock& block) {
  if (!block || !group) return;
  const std::set<std::string> spanned = SpannedMembersOfMergeSeries(group, grouping);
  for (const auto& preset : presets) {
    if (!preset) continue;
    bool wanted = true;
    bool only = false;
    // A preset with its own merge and span preferences replaces the global settings entirely,
    // including the one for merged output only. For example, a preset that wants merges but not
    // merged output only gives the group and its members, whatever the global settings say.
    if (preset->customMergeAndSpanPreferences()) {
      if (grouping == kCT5GroupingMerge) wanted = preset->searchForMergePartners();
      if (grouping == kCT5GroupingSpan) wanted = preset->searchForSpanPartners();
      only = preset->outputMergedOrSpannedFileOnly();
    } else {
      if (grouping == kCT5GroupingMerge) wanted = setting("mergeVolumesPref");
      if (grouping == kCT5GroupingSpan) wanted = setting("mergeSpanPref");
      only = setting("outputMergeOnlyPref");
    }
    // The flag starts afresh for each preset, so setting it ends only the current preset's
    // members; the next preset is still processed.
    bool stop = false;
    if (wanted) {
      block(group, preset, &stop);
      if (only) continue;
    }
    for (const auto& member : group->transcodeFileInterfaces()) {
      if (stop) break;
      if (IsSpannedMember(spanned, member)) continue;
      auto detail = member->mediaFileDetail();
      block(CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker(
                LastPathComponent(detail ? detail->filePath().value_or("") : ""), detail, preset),
            preset, &stop);
    }
  }
}

// Matches the single-file entries waiting for configuration against the known merge groups and
// sends each match of two or more entries to `intake`. The work runs on the configuration queue
// and the handler is called there with the number of series; without a handler nothing is done at
// all.
void CT5TranscodeManager::createMergeSeriesForAllRelatedConfigurationInterfacesWithCompletionHandler(
    std::function<void(uint64_t)> completionHandler) {
  if (!completionHandler) return;
  auto self = shared_from_this();
  configurationQueue_->async([self, completionHandler] {
    auto groups = self->env_.formatAnalysis
                      ? self->env_.formatAnalysis->knownGroupsOfFilePathsConformingToGroupingParadigm(kCT5GroupingMerge)
                      : std::vector<std::set<std::string>>{};
    // Runs parallel to `groups`: `assigned[g]` collects the entries whose file belongs to
    // `groups[g]`.
    std::vector<std::vector<CT5TranscodeConfigurationRef>> assigned(groups.size());
    for (const auto& entry : self->itemsToConfigure()) {
      auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(entry->transcodeToConfigure());
      auto detail = single ? single->mediaFileDetail() : nullptr;
      if (!detail || !detail->filePath()) continue;
      for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].count(*detail->filePath())) {
          assigned[g].push_back(entry);
          // The first matching group takes the entry, so a file listed in two groups does not end
          // up in two series.
          break;
        }
      }
    }
    uint64_t count = 0;
    std::vector<CT5TranscodeConfigurationRef> toRemove;
    std::vector<CT5MediaFileDetailList> lists;
    for (const auto& entries : assigned) {
      // One file makes no series. With groups {a, b} and {c, d} and entries for a, b and c, the
      // count is 1 and the entry for c stays as it is.
      if (entries.size() < 2) continue;
      CT5MediaFileDetailList details;
      for (const auto& entry : entries) {
        details.push_back(std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(entry->transcodeToConfigure())
                              ->mediaFileDetail());
        toRemove.push_back(entry);
      }
      lists.push_back(std::move(details));
      ++count;
    }
    // The details were already collected in `lists`, so the entries can go before the series are
    // taken in. Without the preference they stay beside the new series.
    if (self->setting("outputMergeOnlyPref") && !toRemove.empty()) self->removeConfigurationInterfaces(toRemove);
    for (auto& details : lists) {
      self->intake({std::move(details), kCT5GroupingMerge, kCT5FileDiscoveryTypeUser, false, {}, true});
    }
    completionHandler(count);
  });
}

// Merges the given entries into the first one that already holds a group, or into a new series
// when none does.
void CT5TranscodeManager::createMergeSeriesForListOfConfigurationInterfaces(
    std::vector<CT5TranscodeConfigurationRef> entries) {
  // Nulls must go first: the entries are dereferenced below, and a null `target` stands for "no
  // group found".
  std::erase(entries, nullptr);
  if (entries.empty()) return;
  auto self = shared_from_this();
  configurationQueue_->async([self, entries = std::move(entries)] {
    CT5TranscodeConfigurationRef target;
    for (const auto& entry : entries) {
      if (std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(entry->transcodeToConfigure())) {
        target = entry;
        break;
      }
    }
    // Without a target this is every entry, since none of them is null.
    std::vector<CT5TranscodeConfigurationRef> rest;
    for (const auto& entry : entries) {
      if (entry != target) rest.push_back(entry);
    }
    if (target) {
      auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(target->transcodeToConfigure());
      CT5MediaFileDetailList details;
      for (const auto& entry : rest) {
        auto item = entry->transcodeToConfigure();
        if (auto other = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item)) {
          for (const auto& member : other->transcodeFileInterfaces()) details.push_back(member->mediaFileDetail());
        } else if (auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item)) {
          details.push_back(single->mediaFileDetail());
        }
      }
      // The existing group grows in place, so its entry stays in the list and is not part of
      // `rest`.
      group->addTranscodeFileInterfaces(details);
    } else {
      CT5MediaFileDetailList details;
      for (const auto& entry : entries) {
        auto item = entry->transcodeToConfigure();
        for (const auto& detail : item ? item->sourceMediaFileDetails() : CT5MediaFileDetailList{}) {
          details.push_back(detail);
        }
      }
      self->intake({std::move(details), kCT5GroupingMerge, kCT5FileDiscoveryTypeUser, false, {}, true});
    }
    // Absorbed groups are always removed, single files only under the preference. Merging group G
    // with group H and file a removes H; a stays as its own entry as well when the preference is
    // off.
    if (!self->setting("outputMergeOnlyPref")) {
      std::erase_if(rest, [](const CT5TranscodeConfigurationRef& entry) {
        return std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(entry->transcodeToConfigure()) !=
               nullptr;
      });
    }
    if (!rest.empty()) self->removeConfigurationInterfaces(rest);
  });
}

// Takes members out of a group by index and dissolves the entry when fewer than two remain. The
// indexes are applied to the member order found when the queued work runs, not when the method is
// called.
void CT5TranscodeManager::removeTranscodeFileInterfacesFromGroupConfigurationInterface(
    const CT5TranscodeConfigurationRef& entry, std::vector<uint64_t> indexesToRemove, bool createIndependent) {
  if (!entry) return;
  auto self = shared_from_this();
  configurationQueue_->async([self, entry, indexes = std::move(indexesToRemove), createIndependent]() mutable {
    auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(entry->transcodeToConfigure());
    if (!group) return;
    // Sorting puts the lowest index first, which the first-member test below relies on, and
    // dropping duplicates keeps a member from being taken out twice: {2, 0, 2} becomes {0, 2}.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    auto members = group->transcodeFileInterfaces();
    std::vector<CT5TranscodeFileRef> removed;
    for (uint64_t index : indexes) {
      // Indexes past the end are ignored.
      if (index < members.size()) removed.push_back(members[index]);
    }
    const bool firstRemoved = !members.empty() && !removed.empty() && removed.front() == members.front();
    group->removeTranscodeFileInterfaces(removed);
    // Done after the removal, so that the entry is refreshed from the group's new first member.
    if (firstRemoved) entry->updateInterfaceRepresentation();
    auto remaining = group->transcodeFileInterfaces();
    // A lone remaining member goes back through `intake` as a single file, because its group entry
    // is dropped below.
    if (remaining.size() == 1) {
      self->intake({{remaining.front()->mediaFileDetail()},
                    0,
                    kCT5FileDiscoveryTypeUser,
                    false,
                    self->env_.presets ? self->env_.presets->activePresets() : CT5TranscodePresetList{},
                    true});
    }
    // Without this flag the removed members are simply dropped from the configuration list.
    if (createIndependent) {
      CT5MediaFileDetailList details;
      for (const auto& member : removed) details.push_back(member->mediaFileDetail());
      self->intake({std::move(details), kCT5GroupingIndependent, kCT5FileDiscoveryTypeUser, false,
                    self->env_.presets ? self->env_.presets->activePresets() : CT5TranscodePresetList{}, true});
    }
    // Removing one of three members leaves two and keeps the entry; removing two or three drops
    // it. The lock ends with this block, so the notification is posted without holding it.
    if (remaining.size() < 2) {
      std::lock_guard lock(self->listsMutex_);
      std::erase(self->itemsToConfigure_, entry);
    }
    self->post(kCT5ConfigListCountChangedNotification);
  });
}

// The caller does not say which group was reordered, so every group entry takes its image path
// from its group again. Single-file entries are left alone.
void CT5TranscodeManager::orderOfGroupInterfacedidChange() {
  auto self = shared_from_this();
  configurationQueue_->async([self] {
    for (const auto& entry : self->itemsToConfigure()) {
      if (auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(entry->transcodeToConfigure())) {
        entry->setImageFilePath(group->imageFilePath());
      }
    }
  });
}
