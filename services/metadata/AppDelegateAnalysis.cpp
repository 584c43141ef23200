// Analysis entries: the decoders that find a video track, the format utility
// that recognises the item, the merged metadata of all of them, external
// audio, grouping by format utility, and the partner files of an entry.
#include <set>

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFMetadataKeys.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/media/probed_input.h"
#include "services/metadata/AppDelegate.h"
#include "services/metadata/ORVMetadataSupport.h"

using orv_metadata::Handover;

namespace {

// Goes by the class names the utility reports, and one match among them is enough. The utility is
// dereferenced at once, so callers must rule out null first.
bool IsRawImageSequenceUtility(const HDFUtilityRef& utility) {
  for (const auto& name : utility->archiveClassNames()) {
    if (name == "HDFRawImageSequenceUtility") return true;
  }
  return false;
}

platform::Array UtilityValues(const HDFUtilityList& utilities) {
  platform::Array out;
  for (const auto& utility : utilities) out.emplace_back(utility);
  return out;
}

// Undoes UtilityValues: keeps the order and silently drops values that are not utilities. Callers
// read an empty result as "no utility named in this entry".
HDFUtilityList UtilitiesOf(const platform::Value& list) {
  HDFUtilityList out;
  for (const auto& value : list.arrayValue()) {
    if (auto utility = value.objectAs<HDFUtility>()) out.push_back(utility);
  }
  return out;
}

// Compares the references pair by pair, so the same utilities in another order count as different.
// The size test must come first, because this form of std::equal reads as many elements of b as a
// has.
bool SameUtilities(const HDFUtilityList& a, const HDFUtilityList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// What a format search hands over from its callback. The utility is null when none recognised the
// item; the url is the one the search answered with, which may be invalid, and formatSearch then
// uses the one it asked about.
struct FormatMatch {
  HDFUtilityRef utility;
  platform::URL url;
};

}  // namespace

// The result keeps the order of the list passed in. That order matters later:
// mergedMetadataForFileAtURL merges in it, and SameUtilities compares by it.
HDFUtilityList AppDelegate::decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(
    const platform::URL& url, const HDFUtilityList& decoderUtilitiesToCheck) {
  // A single CinemaDNG frame is never taken for a movie by the engines.
  const bool rawFrame = orv_metadata::EqualsIgnoringCase(url.pathExtension(), "dng");
  HDFUtilityList found;
  // The decoders open the item: a pipe, socket or device is never given them.
  if (!platform::IsRegularFileOrFolder(url.path())) return found;
  for (const auto& utility : decoderUtilitiesToCheck) {
    // The null test stands first because the raw-frame test dereferences the utility. For a file
    // such as "a.DNG" every utility but a raw image sequence one is passed over without being
    // asked.
    if (!utility || (rawFrame && !IsRawImageSequenceUtility(utility))) continue;
    auto* decoder = dynamic_cast<HDFDecoderUtility*>(utility.get());
    if (decoder && decoder->fileAtURLHasVideoTrack(url)) found.push_back(utility);
  }
  return found;
}

// Folds the answers one by one, each utility merging its own answer ahead of what was gathered so
// far. For the list A, B the result is B's merge of {B's answer, A's merge of {A's answer,
// nothing}}, so a later utility stands before an earlier one in priority.
platform::Dictionary AppDelegate::mergedMetadataForFileAtURL(const platform::URL& url,
                                                             const HDFUtilityList& utilities) {
  platform::Dictionary merged;
  for (const auto& utility : utilities) {
    if (!utility) continue;
    const platform::Dictionary answer = utility->metadataDictionaryForFileAtURL(url, nullptr);
    if (answer.empty()) continue;
    merged = utility->mergeMetadataDictionariesInListOrderedByPriority({answer, merged});
  }
  return merged;
}

// Answers a dictionary from audio file path to that file's merged metadata. List elements may be
// URLs or path strings; anything else becomes an invalid URL and is skipped, and so is a file
// neither engine has metadata for. No list at all gives an empty dictionary.
platform::Dictionary AppDelegate::externalAudioDictionary(const platform::Dictionary& metadata) {
  platform::Dictionary audio;
  const HDFUtilityList engines{HDFAppleAVUtility::sharedInstance(), HDFFFmpegUtility::sharedInstance()};
  const platform::Array* urls = metadata.arrayForKey(kHDFMediaMetadataExternalAudioURLs);
  for (const auto& value : urls ? *urls : platform::Array{}) {
    const platform::URL url =
        value.isURL() ? value.urlValue()
                      : (value.isString() ? platform::URL::fileURLWithPath(value.stringValue()) : platform::URL());
    if (!url.isValid()) continue;
    // Both engines look at the audio file through one probe of it.
    const platform::ffmpeg::ProbedInputHold probe(url.path());
    platform::Dictionary merged = mergedMetadataForFileAtURL(url, engines);
    if (!merged.empty()) audio.set(url.path(), platform::Value(std::move(merged)));
  }
  return audio;
}

// Has three outcomes that callers must tell apart: nullopt when a wait ran out, a null reference
// when no utility recognises the item, and otherwise the utility, with its values merged into
// `merged`. The search and the metadata load each get the full limit, so at the default of 120
// seconds one call can wait up to 240.
std::optional<HDFUtilityRef> AppDelegate::formatSearch(const platform::URL& url, const HDFUtilityList& searchList,
                                                       const HDFUtilityRef& knownUtility,
                                                       platform::Dictionary& merged) {
  const double limit = analysisTimeLimit_;
  FormatMatch match;
  if (knownUtility) {
    match = {knownUtility, url};
  } else {
    // The callback captures its own copy of the handle, so an answer that comes after the wait has
    // given up does not reach into the locals of a call that has already returned.
    auto found = Handover<FormatMatch>::make();
    HDFFormatAggregate::sharedInstance()->discoverFormatUtilityForItemAtURL(
        url, searchList, [found](const HDFUtilityRef& utility, const platform::URL& answered, HDFFormatNodeType) {
          found->set({utility, answered});
        });
    const auto answer = found->wait(limit);
    if (!answer) {
      platform::Log("Format search for %s did not finish in time; no entry", url.path().c_str());
      return std::nullopt;
    }
    match = *answer;
  }
  // An engaged optional holding null: the search did finish, and `merged` keeps the decoders'
  // values untouched, so completeEntry still makes an entry.
  if (!match.utility) return HDFUtilityRef();
  auto loaded = Handover<platform::Dictionary>::make();
  // The item the search answered with is loaded in preference to the one asked about.
  match.utility->loadMetadataValuesAsynchronuslyForFileAtURL(
      match.url.isValid() ? match.url : url, [loaded](const platform::Dictionary& values) { loaded->set(values); });
  const auto values = loaded->wait(limit);
  if (!values) {
    platform::Log("Metadata of %s did not arrive in time; no entry", url.path().c_str());
    return std::nullopt;
  }
  // The format utility's known values win over the decoders'.
  if (!values->empty()) merged = match.utility->mergeMetadataDictionariesInListOrderedByPriority({*values, merged});
  return match.utility;
}

// Shared last stage of both analysisEntryForFileURL overloads, which put in the decoders
// beforehand. A timeout gives up the whole entry rather than returning one with only the decoders'
// metadata.
std::optional<platform::Dictionary> AppDelegate::completeEntry(platform::Dictionary entry, const platform::URL& url,
                                                               platform::Dictionary merged,
                                                               const HDFUtilityList& searchList,
                                                               const HDFUtilityRef& knownUtility) {
  const auto utility = formatSearch(url, searchList, knownUtility, merged);
  if (!utility) return std::nullopt;
  // Without a recognising utility the key is left out, which is how analysisOfSinglePath later
  // sees that the format is unknown.
  if (*utility) entry.set(kORVEntryHDUtilitiesKey, platform::Value(platform::Array{platform::Value(*utility)}));
  // Must follow formatSearch, since the list of audio files may have come only with the format
  // utility's values.
  if (merged.contains(kHDFMediaMetadataExternalAudioURLs)) {
    merged.set(kHDFMediaMetadataExternalAudioInfoDictionary, platform::Value(externalAudioDictionary(merged)));
  }
  entry.set(kORVEntryMetadataKey, platform::Value(std::move(merged)));
  // Records the path asked about, even when the search answered with another URL. Partner lookups
  // and the reuse of analyses begun ahead match entries by this path.
  entry.set(kORVEntryFilePathKey, platform::Value(url.path()));
  return entry;
}

std::optional<platform::Dictionary> AppDelegate::analysisEntryForFileURL(const platform::URL& url,
                                                                         const HDFUtilityList& matchingDecoders,
                                                                         const HDFUtilityList& hdUtilitiesToReference) {
  platform::Dictionary entry;
  entry.set(kORVEntryDecodersKey, platform::Value(UtilityValues(matchingDecoders)));
  return completeEntry(std::move(entry), url, mergedMetadataForFileAtURL(url, matchingDecoders), hdUtilitiesToReference,
                       nullptr);
}

std::optional<platform::Dictionary> AppDelegate::analysisEntryForFileURL(const platform::URL& url,
                                                                         const HDFUtilityList& knownDecoders,
                                                                         const HDFUtilityRef& knownHDUtility) {
  // The explicit list type picks the searching overload; a null utility passed on to completeEntry
  // would mean a search there as well.
  if (!knownHDUtility) return analysisEntryForFileURL(url, knownDecoders, HDFUtilityList{});
  platform::Dictionary entry;
  entry.set(kORVEntryDecodersKey, platform::Value(UtilityValues(knownDecoders)));
  // The search list is empty because formatSearch does not read it when the utility is known.
  return completeEntry(std::move(entry), url, mergedMetadataForFileAtURL(url, knownDecoders), {}, knownHDUtility);
}

// URLs without an entry are dropped, so the result can be shorter than the list and its positions
// need not match. Callers must identify an entry by its file path, not by its index.
platform::Array AppDelegate::analysisEntriesForFileURLs(const std::vector<platform::URL>& urls,
                                                        const HDFUtilityList& knownDecoders,
                                                        const HDFUtilityRef& knownHDUtility,
                                                        const AnalysesAhead& madeAhead) {
  std::vector<AnalysisAhead> ahead(urls.size());
  if (madeAhead) {
    // All claims are taken here, on the calling thread, before any side-by-side work starts; the
    // pieces then only call the functions obtained.
    for (size_t i = 0; i < urls.size(); ++i) ahead[i] = madeAhead(urls[i].path());
  }
  // The entries do not depend on one another: a card's clips are analysed
  // side by side, as plain files are, each over one probe of its file, and
  // kept in the order of the list.
  const auto entryOf = [this, urls, knownDecoders, knownHDUtility,
                        ahead](size_t i) -> std::optional<platform::Dictionary> {
    if (ahead[i]) {
      auto analysis = ahead[i]();
      // The analysis begun ahead chose its decoders and utility for itself, so it stands in only
      // if it chose exactly what is passed in here. With decoders {A, B} known and {A} found
      // ahead, the file is analysed again below.
      if (analysis && analysis->entry && SameUtilities(analysis->decoders, knownDecoders) &&
          analysis->entry->stringForKey(kORVEntryFilePathKey) == urls[i].path()) {
        const HDFUtilityList found = UtilitiesOf(analysis->entry->objectForKey(kORVEntryHDUtilitiesKey));
        if (found.size() == 1 && found.front() == knownHDUtility) return std::move(analysis->entry);
      }
    }
    // Made only after the reuse above has failed, so a reused analysis costs no further probe. As
    // a named local it lasts until the entry is finished.
    const platform::ffmpeg::ProbedInputHold probe(urls[i].path());
    auto entry = analysisEntryForFileURL(urls[i], knownDecoders, knownHDUtility);
    if (entry) keepProbeForPoster(urls[i].path());
    return entry;
  };
  std::vector<std::optional<platform::Dictionary>> made(urls.size());
  // A single URL is analysed directly on the calling thread, where only the waits inside
  // formatSearch bound the time.
  if (urls.size() == 1) {
    made[0] = entryOf(0);
  } else if (!urls.empty()) {
    orv_metadata::SideBySide<std::optional<platform::Dictionary>> work(urls.size(), entryOf);
    for (size_t i = 0; i < urls.size(); ++i) {
      // Two layers of optional: the outer one is empty when the piece ran out of time, the inner
      // one when the analysis ended without an entry. The limit is 4 * 120 + 60 = 540 seconds by
      // default.
      auto entry = work.take(i, analysisPieceLimit());
      if (!entry) {
        platform::Log("Analysis of %s did not finish in time; no entry", urls[i].path().c_str());
        continue;
      }
      made[i] = std::move(*entry);
    }
  }
  // Closes the gaps but keeps the order: three URLs of which the second failed give the first and
  // third entries.
  platform::Array entries;
  for (auto& entry : made) {
    if (entry) entries.emplace_back(std::move(*entry));
  }
  return entries;
}

// Each early return leaves the entry unset while the decoders found so far stay in the result. An
// entry that survives names a format utility, which groupAnalyses relies on for its grouping.
AppDelegate::SinglePathAnalysis AppDelegate::analysisOfSinglePath(const std::string& path,
                                                                  const HDFUtilityList& decodersToReference,
                                                                  const HDFUtilityList& reference) {
  SinglePathAnalysis analysis;
  const platform::URL url = platform::URL::fileURLWithPath(path);
  // Every look at the file, the format search's steps on the one shared
  // queue among them, shares one probe of it made here, side by side with
  // the other paths' analyses.
  const platform::ffmpeg::ProbedInputHold probe(url.path());
  analysis.decoders = decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(url, decodersToReference);
  // With no video track found, the costlier metadata load and format search are not started.
  if (analysis.decoders.empty()) return analysis;
  analysis.entry = analysisEntryForFileURL(url, analysis.decoders, reference);
  if (!analysis.entry) return analysis;
  const HDFUtilityList utilities = UtilitiesOf(analysis.entry->objectForKey(kORVEntryHDUtilitiesKey));
  if (utilities.empty()) {
    // completeEntry makes an entry even when no utility recognised the file; such an entry belongs
    // to no format group and is discarded here.
    analysis.entry.reset();
    return analysis;
  }
  // A card's low-resolution copy of a clip is no clip of its own while the
  // full clip is there.
  if (const platform::URL full = utilities.front()->fullClipURLOfProxyFile(url); full.isValid()) {
    platform::Log("%s is the proxy of %s; only the full clip is analysed", path.c_str(), full.path().c_str());
    analysis.entry.reset();
  }
  // Reached while the probe above is still held, and only for entries that were not discarded, so
  // unrecognised files and proxies keep no probe for a poster.
  if (analysis.entry) keepProbeForPoster(url.path());
  return analysis;
}

// Formats X, Y, X give two calls: X with the first and third entries and lastGroup false, then Y
// with the second and lastGroup true. When no analysis has an entry the block is not called at
// all, so a caller cannot count on seeing lastGroup.
void AppDelegate::groupAnalyses(const std::vector<SinglePathAnalysis>& analyses,
                                const GroupCallback& enumerationBlock) {
  struct Group {
    HDFUtilityRef utility;
    platform::Array entries;
  };
  // Groups keyed by the utility's name, kept in the order they were formed.
  std::vector<std::pair<std::string, Group>> groups;
  for (const auto& analysis : analyses) {
    if (!analysis.entry) continue;
    const HDFUtilityList utilities = UtilitiesOf(analysis.entry->objectForKey(kORVEntryHDUtilitiesKey));
    if (utilities.empty()) continue;
    const std::string name = utilities.front()->name();
    // Matches by name, not by object: the group hands out the utility of its first entry, and
    // later entries with an equal name join it.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
    if (group == groups.end()) {
      groups.push_back({name, Group{utilities.front(), {}}});
      // push_back may have moved the vector's storage, so the iterator is taken anew.
      group = std::prev(groups.end());
    }
    group->second.entries.emplace_back(*analysis.entry);
  }
  if (!enumerationBlock) return;
  for (size_t i = 0; i < groups.size(); ++i) {
    enumerationBlock(groups[i].second.utility, groups[i].second.entries, i + 1 == groups.size());
  }
}

// The block runs on the calling thread, and only after every path has finished or run out of time,
// because the groups and the last of them are not known before that.
void AppDelegate::analysisEntriesForFilePathsGroupedByHDMediaUtility(const std::vector<std::string>& paths,
                                                                     const HDFUtilityList& decodersToReference,
                                                                     const GroupCallback& enumerationBlock) {
  const HDFUtilityList reference = HDFFormatAggregate::sharedInstance()->orderedUtilitiesByFormatDiscoverySpeed();
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const auto& path : paths) {
    // Keeps the first occurrence: a, b, a becomes a, b. Paths are compared as plain strings, so
    // two spellings of one file count as two.
    if (seen.insert(path).second) distinct.push_back(path);
  }
  // Independent files are analysed side by side, their results kept in
  // the order of the list.
  std::vector<SinglePathAnalysis> analyses(distinct.size());
  if (distinct.size() == 1) {
    analyses[0] = analysisOfSinglePath(distinct[0], decodersToReference, reference);
  } else if (!distinct.empty()) {
    orv_metadata::SideBySide<SinglePathAnalysis> work(
        distinct.size(), [&](size_t i) { return analysisOfSinglePath(distinct[i], decodersToReference, reference); });
    for (size_t i = 0; i < distinct.size(); ++i) {
      auto analysis = work.take(i, analysisPieceLimit());
      if (!analysis) {
        platform::Log("Analysis of %s did not finish in time; no entry", distinct[i].c_str());
        // The slot keeps its default analysis without an entry, which groupAnalyses passes over.
        continue;
      }
      analyses[i] = std::move(*analysis);
    }
  }
  groupAnalyses(analyses, enumerationBlock);
}

// Asks the clip's format utility for its volume and span files, narrows them by the registry and
// the common ancestor, analyses the remaining partners, and then builds the lists from the known
// entries. Without a format utility there are no partners, and the result holds just the clip and
// the registry.
ORVPartnerAssociations AppDelegate::partnershipAssociationsForHDMediaEntry(const platform::Dictionary& entry,
                                                                           const platform::Dictionary* registry,
                                                                           const std::string* commonAncestor,
                                                                           const AnalysesAhead& madeAhead) {
  ORVPartnerAssociations result;
  const std::string path = entry.stringForKey(kORVEntryFilePathKey);
  const platform::URL url = platform::URL::fileURLWithPath(path);
  const HDFUtilityList utilities = UtilitiesOf(entry.objectForKey(kORVEntryHDUtilitiesKey));
  const HDFUtilityRef utility = utilities.empty() ? nullptr : utilities.front();
  HDFURLList volumes, spans;
  if (utility && !path.empty()) {
    volumes = utility->orderedVolumeURLsForVideoFile(url);
    spans = utility->orderedSpanURLsForVideoFile(url);
  }
  HDFURLList candidates = volumes;
  for (const auto& span : spans) {
    // Volumes come first, then spans not yet listed: volumes {A, B} and spans {A, C} give A, B, C,
    // so no file is analysed twice.
    if (std::find(candidates.begin(), candidates.end(), span) == candidates.end()) candidates.push_back(span);
  }
  result.knownEntries.set(path, platform::Value(entry));
  if (registry) {
    // A registry entry under the clip's own path replaces the one passed in. Lookups further down
    // go by file path, so the registry must be keyed that way.
    for (const auto& [key, value] : *registry) result.knownEntries.set(key, value);
  }
  if (registry || commonAncestor) {
    std::set<std::string> registered;
    if (registry) {
      for (const auto& [key, value] : *registry) {
        if (const auto* known = value.ifDictionary()) {
          // The stored path goes through a URL so that it has the same form as the candidate paths
          // it is compared with.
          registered.insert(platform::URL::fileURLWithPath(known->stringForKey(kORVEntryFilePathKey)).path());
        }
      }
    }
    // When both limits are given a candidate must pass both. This narrows only what is analysed;
    // the volume and span lists themselves stay whole for the lookups below.
    std::erase_if(candidates, [&](const platform::URL& candidate) {
      if (registry && !registered.count(candidate.path())) return true;
      return commonAncestor && !orv_metadata::PathIsAtOrBelow(candidate.path(), *commonAncestor);
    });
  }
  // The count is taken while the clip is still among the candidates, so {A} for clip A means no
  // partner, and {A, B} leaves B to analyse.
  if (candidates.size() >= 2 && utility) {
    std::erase(candidates, url);
    const HDFUtilityList decoders = UtilitiesOf(entry.objectForKey(kORVEntryDecodersKey));
    // Partners are taken to share the clip's decoders and format utility, which spares them the
    // decoder checks and the format search. A fresh entry replaces one already known under its
    // path.
    for (auto& partner : analysisEntriesForFileURLs(candidates, decoders, utility, madeAhead)) {
      const std::string partnerPath = partner.dictionaryValue().stringForKey(kORVEntryFilePathKey);
      result.knownEntries.set(partnerPath, std::move(partner));
    }
  }
  for (const auto& volume : volumes) {
    // The order is the utility's, not the dictionary's, and a volume file without an entry is left
    // out.
    if (const auto* known = result.knownEntries.find(volume.path())) result.volumeEntries.push_back(*known);
  }
  for (const auto& span : spans) {
    if (const auto* known = result.knownEntries.find(span.path())) result.spanEntries.push_back(*known);
  }
  // Every other spanned recording of the volume is a span series too, so that
  // the volume's single files can leave its parts to it.
  std::set<std::string> spanned;
  // Holds every path already given to a series, beginning with the clip's own, so that no
  // recording is listed twice.
  for (const auto& span : spans) spanned.insert(span.path());
  for (const auto& volume : volumes) {
    const auto* known = result.knownEntries.find(volume.path());
    if (spanned.count(volume.path()) || !known || !known->isDictionary()) continue;
    const HDFUtilityList owners = UtilitiesOf(known->dictionaryValue().objectForKey(kORVEntryHDUtilitiesKey));
    // Each volume file is asked through its own entry's utility, which need not be the clip's.
    const HDFURLList parts = owners.empty() ? HDFURLList{} : owners.front()->orderedSpanURLsForVideoFile(volume);
    platform::Array entries;
    for (const auto& part : parts) {
      const auto* partEntry = spanned.count(part.path()) ? nullptr : result.knownEntries.find(part.path());
      // A part without an entry, or one already in another series, ends the walk and leaves the
      // count short for the test below.
      if (!partEntry) break;
      entries.push_back(*partEntry);
    }
    // Only whole series of two or more parts count: three parts with the last one unknown give two
    // entries against three, and the series is dropped.
    if (parts.size() < 2 || entries.size() != parts.size()) continue;
    // Marked only once the series is accepted, so the parts of a rejected one stay free for
    // another.
    for (const auto& part : parts) spanned.insert(part.path());
    result.otherSpanEntries.push_back(std::move(entries));
  }
  return result;
}

ORVPartnerAssociations AppDelegate::partnershipAssociationsForHDMediaEntry(const platform::Dictionary& entry,
                                                                           const platform::Array* limitToEntries) {
  // Null and empty both mean "no limit", not "no partners".
  if (!limitToEntries || limitToEntries->empty())
    return partnershipAssociationsForHDMediaEntry(entry, nullptr, nullptr);
  platform::Dictionary registry;
  // The clip must be registered too, or the filter would drop it from the candidates: clip A
  // limited to {B} would leave only B, fewer than the two needed for B to be analysed.
  registry.set(entry.stringForKey(kORVEntryFilePathKey), platform::Value(entry));
  for (const auto& element : *limitToEntries) {
    if (const auto* other = element.ifDictionary()) registry.set(other->stringForKey(kORVEntryFilePathKey), element);
  }
  return partnershipAssociationsForHDMediaEntry(entry, &registry, nullptr);
}
