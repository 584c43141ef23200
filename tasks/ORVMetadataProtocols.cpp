#include "tasks/ORVMetadataProtocols.h"

namespace {

using platform::ipc::ArgKind;
using platform::ipc::OneWay;
using platform::ipc::Protocol;
using platform::ipc::TwoWay;
namespace sel = orv_selector;

constexpr ArgKind kString = ArgKind::kString;
constexpr ArgKind kData = ArgKind::kData;
constexpr ArgKind kList = ArgKind::kList;
constexpr ArgKind kDictionary = ArgKind::kDictionary;
constexpr ArgKind kBool = ArgKind::kBool;
constexpr ArgKind kInt64 = ArgKind::kInt64;
constexpr ArgKind kUInt64 = ArgKind::kUInt64;

}  // namespace

const Protocol& ORVMetadataDelegate() {
  static const Protocol protocol(
      "ORVMetadataDelegate",
      {
          TwoWay(sel::kCreateFFmpegSnapShot, {kString, kString}, ArgKind::kNone),
          TwoWay(sel::kCreateSynchronusFFmpegSnapShot, {kString, kString}, kBool),
          OneWay(sel::kCreateImageFileForHDVideoFile, {kString, kData, kString}),
          OneWay(sel::kCreateDecodableFileRegistry, {kList}),
          OneWay(sel::kCreateDecodableFileRegistryWithId, {kList, kString, kList, kBool, kString}),
          TwoWay(sel::kListOfKnownVideoFileExtensions, {}, kList),
          TwoWay(sel::kDiscoverPresenceOfVideoFiles, {kList, kList}, kDictionary),
          OneWay(sel::kDiscoverGroupings,
                 {kList, kInt64, kString, kList, kList, kBool, kString, kDictionary, kList, kList, kBool}),
          OneWay(sel::kDiscoverGroupingsShort, {kList, kInt64, kString, kList, kBool, kString, kList}),
          OneWay(sel::kCreateDecodableFileRegistryWithKnownFiles, {kList, kString, kList, kBool, kString, kList}),
          OneWay(sel::kDiscoverHDFormats, {kList, kList, kString}),
          OneWay(sel::kDiscoverHDFormatsIgnoring, {kList, kList, kString, kList}),
      });
  return protocol;
}

const Protocol& ORVMetadataRecipient() {
  static const Protocol protocol(
      "ORVMetadataRecipient",
      {
          OneWay(sel::kEncodedDecodableFileRegistry, {kData, kList}),
          OneWay(sel::kEncodedHDInformationFileRegistryGroupings, {kData, kInt64, kString}),
          OneWay(sel::kEncodedHDInformationRegistry, {kData, kString, kString}),
          OneWay(sel::kTotalDecodableFileSystemPathsFoundAtPath, {kString, kUInt64}),
          OneWay(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine, {kString, kUInt64, kUInt64}),
          OneWay(sel::kImageCreatedForVideoFile, {kString, kString}),
      });
  return protocol;
}
