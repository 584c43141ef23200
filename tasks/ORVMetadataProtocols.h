// The two protocols between the application and a metadata service: the
// service's root object answers ORVMetadataDelegate, the application's root
// object answers ORVMetadataRecipient. Both peers use the selectors letter
// for letter, misspellings included. Records travel as keyed archives in data
// arguments; a poster size travels as {"width", "height"} (or nil).
#pragma once

#include "platform/ipc/protocol.h"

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

const platform::ipc::Protocol& ORVMetadataDelegate();
const platform::ipc::Protocol& ORVMetadataRecipient();
