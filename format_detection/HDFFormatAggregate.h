// The registry of all format utilities of the process. It fixes the order in
// which utilities are asked about an item (fast, specific card and raw-format
// tests first, the general platform and FFmpeg engines last), offers the
// fixed sub-lists the services need, finds the first utility of a list that
// recognises an item as video, finds a utility by name, and builds the
// registry of decodable files for a set of paths.
//
// The lists are made of class names through the utility class table
// (HDFUtilityRegistry.h): a class this build does not hold is simply absent.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "platform/dispatch/dispatch.h"

using HDFFormatCompletion =
    std::function<void(const HDFUtilityRef& utility, const platform::URL& url, HDFFormatNodeType nodeType)>;
// Path → the decoder utilities that found a video track there, in list order.
using HDFDecodableFileRegistry = std::vector<std::pair<std::string, HDFUtilityList>>;

class HDFFormatAggregate {
 public:
  HDFFormatAggregate();
  static std::shared_ptr<HDFFormatAggregate> sharedInstance();

  // --- the fixed lists (new lists of shared instances) ---
  HDFUtilityList orderedUtilitiesByFormatDiscoverySpeed() const;
  HDFUtilityList playbackUtilities() const;
  static HDFUtilityList formatUtilitiesOrderedByPrecedence();
  HDFUtilityList videoFileDecoders() const;
  HDFUtilityList imageSequenceDecoders() const;
  HDFUtilityList directoryVolumeDecoders() const { return imageSequenceDecoders(); }
  HDFUtilityList imageSequenceUtilities() const { return imageSequenceDecoders(); }
  HDFUtilityList videoDecoderUtilities() const;
  HDFUtilityList mediaDecoderUtilities() const;
  HDFUtilityList orderedNonDecoderUtilitiesByFormatDiscoverySpeed() const;
  HDFUtilityList mxfUtilities() const;
  HDFUtilityList avchdUtilities() const;
  HDFUtilityList allUtilities() const;
  HDFUtilityList utilitiesFalselyIdenifyingAsAVPlaybackCapable() const;
  HDFUtilityList utilitiesFalselyIdenifyingAsFFmpegPlaybackCapable() const;
  HDFUtilityList utilitiesNeedingOldQuickTimeToPlayback() const;

  // The first utility of the discovery order with that name (exact case).
  HDFUtilityRef utilityWithName(const std::string& name) const;
  HDFUtilityRef subsequentUtilityInPrecendenceOrderingForUtility(const HDFUtilityRef& utility) const;
  void enumerateDecoderUtilites(const std::function<void(const HDFUtilityRef&, bool* stop)>& block) const;
  void enumerateAllUtilities(const std::function<void(const HDFUtilityRef&, bool* stop)>& block) const;

  // --- first-match search ---
  // The first utility of the list whose answer constitutes video essence;
  // (nil, URL, 0) when none. The first question runs on the caller's thread,
  // each later one on the serial "Format Queue"; the completion runs once.
  void discoverFirstMatchingFormatUtilityForItemAtURL(const platform::URL& url, HDFUtilityList utilities,
                                                      HDFFormatCompletion completionBlock);
  void discoverFormatUtilityForItemAtURL(const platform::URL& url, HDFUtilityList limitSearchToFormatUtilities,
                                         HDFFormatCompletion completionBlock) {
    discoverFirstMatchingFormatUtilityForItemAtURL(url, std::move(limitSearchToFormatUtilities),
                                                   std::move(completionBlock));
  }
  void discoverPlaybackUtilityForItemAtURL(const platform::URL& url, HDFFormatCompletion completionBlock) {
    discoverFirstMatchingFormatUtilityForItemAtURL(url, playbackUtilities(), std::move(completionBlock));
  }

  // --- cache-recording searches ---
  void orderedUtilitiesNodeTypeSearchForItemAtURL(const platform::URL& url, const HDFUtilityRef& startingWithUtility,
                                                  HDFFormatCompletion completionBlock);
  void orderedUtilitiesNodeTypeSearchForItemAtURL(const platform::URL& url,
                                                  std::shared_ptr<HDFUtilityList> inOrderedList,
                                                  HDFFormatNodeType lookingForNodeType,
                                                  HDFFormatCompletion completionBlock);
  void discoverCoreUtilityForItemAtURL(const platform::URL& url, HDFFormatNodeType restrictUtilityMatchesToNodeTypes,
                                       HDFFormatCompletion completionBlock);
  void discoverFormatUtilityForItemAtURL(const platform::URL& url, bool rediscoverIfAlreadyAnalyzed,
                                         HDFFormatCompletion completionBlock);
  void addEntryToFormatCacheForURL(const platform::URL& url, const HDFUtilityRef& utility, HDFFormatNodeType nodeType);
  void clearFormatCache();
  // The cache entry of the URL: "cacheURLKey", "cacheVolumeKey", "cacheNodeTypeKey".
  std::optional<platform::Dictionary> formatCacheEntryForURL(const platform::URL& url);

  // --- decoders of an item ---
  HDFUtilityList videoDecodersIdentifyingAVideoTrackInFileAtURL(const platform::URL& url,
                                                                const HDFUtilityList& decoderUtilitiesToCheck) const;
  HDFUtilityList audioDecodersIdentifyingAnAudioTrackInFileAtURL(const platform::URL& url,
                                                                 const HDFUtilityList& decoderUtilitiesToCheck) const;
  HDFUtilityList videoFileDecodersIdentifyingAVideoTrackInFileAtURL(const platform::URL& url) const;
  HDFUtilityList videoDirectoryDecodersIdentifyingAVideoTrackInFileAtURL(const platform::URL& url) const;
  HDFUtilityList videoDecodersIdentifyingAVideoTrackInFileAtURL(const platform::URL& url) const;

  // --- decodable files ---
  // Entries in the order they were found. Blocks until the walk is done.
  HDFDecodableFileRegistry decodableFileRegistryForFileSystemPaths(const std::vector<std::string>& paths,
                                                                   uint64_t quitThreshold,
                                                                   const std::vector<std::string>& extensionsToIgnore);
  HDFDecodableFileRegistry decodableFileRegistryForFileSystemPaths(const std::vector<std::string>& paths);

  bool cacheDiscoveredFormatItems() const { return cacheDiscoveredFormatItems_; }
  void setCacheDiscoveredFormatItems(bool cache) { cacheDiscoveredFormatItems_ = cache; }
  std::shared_ptr<platform::DispatchQueue> discoveryCacheQueue() const { return discoveryCacheQueue_; }
  std::shared_ptr<platform::DispatchQueue> formatSearchQueue() const { return formatSearchQueue_; }

 private:
  std::atomic<bool> cacheDiscoveredFormatItems_{true};
  std::shared_ptr<platform::DispatchQueue> discoveryCacheQueue_;
  std::shared_ptr<platform::DispatchQueue> formatSearchQueue_;
  // Touched only on discoveryCacheQueue_.
  std::map<platform::URL, platform::Dictionary> formatDiscoveryCache_;
};

// The class names of the format discovery order, for tests that walk the table.
const std::vector<std::string>& HDFFormatDiscoveryOrderClassNames();
