// The two protocols between the application and a metadata service, both
// halves of the conversation in one place: the service's root object answers
// the requests of ORVMetadataDelegate, the application's root object answers
// the replies of ORVMetadataRecipient. Every message is a typed struct
// (platform/ipc/typed_message.h) whose fields are its arguments in wire
// order; the protocol tables are made from those structs and both peers
// encode and decode with them. The selectors are used letter for letter,
// misspellings included. Records travel as keyed archives in data
// arguments; a poster size travels as {"width", "height"} (or nil).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ipc/protocol.h"
#include "platform/ipc/typed_message.h"

namespace orv_selector {
// Requests (ORVMetadataDelegate), in protocol order.
inline constexpr const char* kCreateFFmpegSnapShot = "createFFmpegSnapShotForFileAtPath:writeToFile:";
inline constexpr const char* kCreateSynchronusFFmpegSnapShot =
    "createSynchronusFFmpegSnapShotForFileAtPath:writeToFile:";
inline constexpr const char* kCreateImageFileForHDVideoFile =
    "asynchronuslyCreateImageFileForHDVideoFileAtPath:encodedDecoderUtilitiesList:outputImageToDirectory:";
inline constexpr const char* kCreateDecodableFileRegistry =
    "asynchronuslyCreateDecodableFileRegistryForFileSystemPaths:";
inline constexpr const char* kCreateDecodableFileRegistryWithId =
    "asynchronuslyCreateDecodableFileRegistryForFileSystemPaths:discoveryId:extensionsToIgnore:"
    "createImagesForVideoFiles:imageOutputDirectory:";
inline constexpr const char* kListOfKnownVideoFileExtensions = "synchronusListOfKnownVideoFileExtensions";
inline constexpr const char* kDiscoverPresenceOfVideoFiles =
    "synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath:extensionsToIgnore:";
inline constexpr const char* kDiscoverGroupings =
    "asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths:desiredMediaFileGroupings:discoveryId:"
    "extensionsToIgnore:knownMediaFilesToIgnore:createImagesForVideoFiles:imageOutputDirectory:desiredImageSize:"
    "desiredImagePercentageLocations:keysToIgnore:performDeepSearchOfSubDirectories:";
inline constexpr const char* kDiscoverGroupingsShort =
    "asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths:desiredMediaFileGroupings:discoveryId:"
    "extensionsToIgnore:createImagesForVideoFiles:imageOutputDirectory:knownMediaFilesToIgnore:";
inline constexpr const char* kCreateDecodableFileRegistryWithKnownFiles =
    "asynchronuslyCreateDecodableFileRegistryForFileSystemPaths:discoveryId:extensionsToIgnore:"
    "createImagesForVideoFiles:imageOutputDirectory:knownMediaFilesToIgnore:";
inline constexpr const char* kDiscoverHDFormats =
    "asynchronuslyDiscoverHDFormatsForFilePaths:leafDirectories:discoveryId:";
inline constexpr const char* kDiscoverHDFormatsIgnoring =
    "asynchronuslyDiscoverHDFormatsForFilePaths:leafDirectories:discoveryId:extensionsToIgnore:";

// Replies (ORVMetadataRecipient), in protocol order.
inline constexpr const char* kEncodedDecodableFileRegistry = "encodedDecodableFileRegistry:forFileSystemPaths:";
inline constexpr const char* kEncodedHDInformationFileRegistryGroupings =
    "encodedHDInformationFileRegistryGroupings:groupingParadigm:identifier:";
inline constexpr const char* kEncodedHDInformationRegistry =
    "encodedHDInformationRegistry:forFileSystemPath:identifier:";
inline constexpr const char* kTotalDecodableFileSystemPathsFoundAtPath =
    "totalDecodableFileSystemPathsFoundAtPath:numberOfDecodableFiles:";
inline constexpr const char* kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine =
    "totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId:numberOfDecodableFiles:daemonProcessId:";
inline constexpr const char* kImageCreatedForVideoFile = "imageCreatedForVideoFile:imagePath:";
}  // namespace orv_selector

// Grouping codes of encodedHDInformationFileRegistryGroupings:.
inline constexpr int64_t kORVGroupingIndependent = 0;
inline constexpr int64_t kORVGroupingSpanSeries = 1;
inline constexpr int64_t kORVGroupingMergeSeries = 2;
// Desired groupings: a bit set.
inline constexpr int64_t kORVDesiredSpanSeries = 1;
inline constexpr int64_t kORVDesiredMergeSeries = 2;

// --- Requests (ORVMetadataDelegate), in protocol order.

// Two-way; the snapshot is written before the call returns.
struct ORVCreateFFmpegSnapShotRequest {
  static constexpr const char* kSelector = orv_selector::kCreateFFmpegSnapShot;
  using Result = platform::ipc::NilObject;
  std::string videoPath;
  std::string imagePath;
  VARDELUNE_IPC_FIELDS(videoPath, imagePath)
};

struct ORVCreateSynchronusFFmpegSnapShotRequest {
  static constexpr const char* kSelector = orv_selector::kCreateSynchronusFFmpegSnapShot;
  using Result = bool;  // the image was written
  std::string videoPath;
  std::string imagePath;
  VARDELUNE_IPC_FIELDS(videoPath, imagePath)
};

struct ORVCreateImageFileRequest {
  static constexpr const char* kSelector = orv_selector::kCreateImageFileForHDVideoFile;
  using Result = void;
  std::string videoPath;
  platform::Data encodedDecoderUtilitiesList;  // keyed archive of an array of decoder utilities
  std::string outputImageToDirectory;
  VARDELUNE_IPC_FIELDS(videoPath, encodedDecoderUtilitiesList, outputImageToDirectory)
};

struct ORVCreateDecodableFileRegistryRequest {
  static constexpr const char* kSelector = orv_selector::kCreateDecodableFileRegistry;
  using Result = void;
  platform::Array paths;
  VARDELUNE_IPC_FIELDS(paths)
};

struct ORVCreateDecodableFileRegistryWithIdRequest {
  static constexpr const char* kSelector = orv_selector::kCreateDecodableFileRegistryWithId;
  using Result = void;
  std::vector<std::string> paths;
  std::string discoveryId;
  std::vector<std::string> extensionsToIgnore;
  bool createImagesForVideoFiles = false;
  std::string imageOutputDirectory;
  VARDELUNE_IPC_FIELDS(paths, discoveryId, extensionsToIgnore, createImagesForVideoFiles, imageOutputDirectory)
};

struct ORVListOfKnownVideoFileExtensionsRequest {
  static constexpr const char* kSelector = orv_selector::kListOfKnownVideoFileExtensions;
  using Result = platform::Array;  // extension strings
  VARDELUNE_IPC_FIELDS()
};

struct ORVDiscoverPresenceOfVideoFilesRequest {
  static constexpr const char* kSelector = orv_selector::kDiscoverPresenceOfVideoFiles;
  using Result = platform::Dictionary;  // each given item to a flag
  platform::Array items;                // strings or file URLs
  std::vector<std::string> extensionsToIgnore;
  VARDELUNE_IPC_FIELDS(items, extensionsToIgnore)
};

// The grouping discovery. What the sender leaves out travels as nil.
struct ORVDiscoverGroupingsRequest {
  static constexpr const char* kSelector = orv_selector::kDiscoverGroupings;
  using Result = void;
  platform::Array paths;  // strings or file URLs
  int64_t desiredMediaFileGroupings = 0;
  std::string discoveryId;
  std::vector<std::string> extensionsToIgnore;
  std::vector<std::string> knownMediaFilesToIgnore;
  bool createImagesForVideoFiles = false;
  std::string imageOutputDirectory;
  std::optional<platform::Dictionary> desiredImageSize;            // {"width", "height"}
  std::optional<platform::Array> desiredImagePercentageLocations;  // numbers
  std::optional<std::vector<std::string>> keysToIgnore;            // top-level entry keys
  bool performDeepSearchOfSubDirectories = true;
  VARDELUNE_IPC_FIELDS(paths, desiredMediaFileGroupings, discoveryId, extensionsToIgnore, knownMediaFilesToIgnore,
                       createImagesForVideoFiles, imageOutputDirectory, desiredImageSize,
                       desiredImagePercentageLocations, keysToIgnore, performDeepSearchOfSubDirectories)
};

// The grouping discovery without size, locations and keys; the known files
// come last.
struct ORVDiscoverGroupingsShortRequest {
  static constexpr const char* kSelector = orv_selector::kDiscoverGroupingsShort;
  using Result = void;
  platform::Array paths;
  int64_t desiredMediaFileGroupings = 0;
  std::string discoveryId;
  std::vector<std::string> extensionsToIgnore;
  bool createImagesForVideoFiles = false;
  std::string imageOutputDirectory;
  std::vector<std::string> knownMediaFilesToIgnore;
  VARDELUNE_IPC_FIELDS(paths, desiredMediaFileGroupings, discoveryId, extensionsToIgnore, createImagesForVideoFiles,
                       imageOutputDirectory, knownMediaFilesToIgnore)
};

struct ORVCreateDecodableFileRegistryWithKnownFilesRequest {
  static constexpr const char* kSelector = orv_selector::kCreateDecodableFileRegistryWithKnownFiles;
  using Result = void;
  std::vector<std::string> paths;
  std::string discoveryId;
  std::vector<std::string> extensionsToIgnore;
  bool createImagesForVideoFiles = false;
  std::string imageOutputDirectory;
  std::vector<std::string> knownMediaFilesToIgnore;
  VARDELUNE_IPC_FIELDS(paths, discoveryId, extensionsToIgnore, createImagesForVideoFiles, imageOutputDirectory,
                       knownMediaFilesToIgnore)
};

struct ORVDiscoverHDFormatsRequest {
  static constexpr const char* kSelector = orv_selector::kDiscoverHDFormats;
  using Result = void;
  std::vector<std::string> filePaths;
  std::vector<std::string> leafDirectories;
  std::string discoveryId;
  VARDELUNE_IPC_FIELDS(filePaths, leafDirectories, discoveryId)
};

struct ORVDiscoverHDFormatsIgnoringRequest {
  static constexpr const char* kSelector = orv_selector::kDiscoverHDFormatsIgnoring;
  using Result = void;
  std::vector<std::string> filePaths;
  std::vector<std::string> leafDirectories;
  std::string discoveryId;
  std::vector<std::string> extensionsToIgnore;
  VARDELUNE_IPC_FIELDS(filePaths, leafDirectories, discoveryId, extensionsToIgnore)
};

// --- Replies (ORVMetadataRecipient), all one-way, in protocol order.

struct ORVDecodableFileRegistryReply {
  static constexpr const char* kSelector = orv_selector::kEncodedDecodableFileRegistry;
  using Result = void;
  platform::Data registry;
  platform::Array paths;
  VARDELUNE_IPC_FIELDS(registry, paths)
};

// One group of the grouping discovery: a keyed archive of its entries.
struct ORVGroupingsReply {
  static constexpr const char* kSelector = orv_selector::kEncodedHDInformationFileRegistryGroupings;
  using Result = void;
  platform::Data encodedEntries;
  int64_t groupingParadigm = kORVGroupingIndependent;
  std::string identifier;  // the discovery id
  VARDELUNE_IPC_FIELDS(encodedEntries, groupingParadigm, identifier)
};

// One entry of the per-file registry or the format discovery.
struct ORVRegistryReply {
  static constexpr const char* kSelector = orv_selector::kEncodedHDInformationRegistry;
  using Result = void;
  platform::Data encodedEntry;
  std::string path;
  std::string identifier;  // the discovery id
  VARDELUNE_IPC_FIELDS(encodedEntry, path, identifier)
};

struct ORVTotalAtPathReply {
  static constexpr const char* kSelector = orv_selector::kTotalDecodableFileSystemPathsFoundAtPath;
  using Result = void;
  std::string path;
  uint64_t numberOfDecodableFiles = 0;
  VARDELUNE_IPC_FIELDS(path, numberOfDecodableFiles)
};

// The last message of a discovery.
struct ORVDiscoveryTotalReply {
  static constexpr const char* kSelector = orv_selector::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine;
  using Result = void;
  std::string discoveryId;
  uint64_t numberOfDecodableFiles = 0;
  uint64_t daemonProcessId = 0;
  VARDELUNE_IPC_FIELDS(discoveryId, numberOfDecodableFiles, daemonProcessId)
};

// nil as image path when no image was made.
struct ORVImageCreatedReply {
  static constexpr const char* kSelector = orv_selector::kImageCreatedForVideoFile;
  using Result = void;
  std::string videoPath;
  std::optional<std::string> imagePath;
  VARDELUNE_IPC_FIELDS(videoPath, imagePath)
};

// The application's end: the replies of a metadata service. A receiver
// answers every reply; what it does not act on is passed over, as the
// defaults here do. ORVServeMetadataRecipient makes a root object hand each
// reply, decoded, to its method while the receiver lives.
class ORVMetadataRecipientReceiver {
 public:
  virtual ~ORVMetadataRecipientReceiver() = default;
  virtual void onDecodableFileRegistry(const ORVDecodableFileRegistryReply&) {}
  virtual void onGroupings(const ORVGroupingsReply&) {}
  virtual void onRegistry(const ORVRegistryReply&) {}
  virtual void onTotalAtPath(const ORVTotalAtPathReply&) {}
  virtual void onDiscoveryTotal(const ORVDiscoveryTotalReply&) {}
  virtual void onImageCreated(const ORVImageCreatedReply&) {}
};
void ORVServeMetadataRecipient(platform::ipc::RootObject& root, std::weak_ptr<ORVMetadataRecipientReceiver> receiver);

const platform::ipc::Protocol& ORVMetadataDelegate();
const platform::ipc::Protocol& ORVMetadataRecipient();
