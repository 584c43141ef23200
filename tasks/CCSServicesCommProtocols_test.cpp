#include "tasks/CCSServicesCommProtocols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ipc::ArgKind;
using platform::ipc::MessageDeclaration;
using platform::ipc::Protocol;

constexpr ArgKind S = ArgKind::kString;
constexpr ArgKind D = ArgKind::kData;
constexpr ArgKind L = ArgKind::kList;
constexpr ArgKind B = ArgKind::kBool;
constexpr ArgKind I32 = ArgKind::kInt32;
constexpr ArgKind I64 = ArgKind::kInt64;
constexpr ArgKind U64 = ArgKind::kUInt64;
constexpr ArgKind F = ArgKind::kDouble;
constexpr ArgKind TR = ArgKind::kTimeRange;
constexpr ArgKind O = kCCSUnsentObjectArgument;
constexpr ArgKind N = ArgKind::kNone;
constexpr bool kOneWay = true;
constexpr bool kTwoWay = false;

struct Expected {
  const char* selector;
  std::vector<ArgKind> arguments;
  bool oneway;
  ArgKind result;
};

const std::vector<Expected> kServerSide = {
    {"connectCommServerToAppWithBroadcastSignature:", {S}, kTwoWay, B},
    {"invokeEncodedVideoVolumeDiscoveryTask:", {O}, kOneWay, N},
    {"invokeVideoConversionTaskForVuduPreset:", {O}, kOneWay, N},
    {"invokeEncodedVideoConversionTaskForVuduPreset:", {D}, kOneWay, N},
    {"invokeEncodedVideoConversionTaskForVuduPreset:startAtSecond:durationInSeconds:", {D, U64, U64}, kOneWay, N},
    {"invokeEncodeVideoConversionForTask:startAtSecond:durationInSeconds:", {D, U64, U64}, kOneWay, N},
    {"cancelTask", {}, kOneWay, N},
    {"nonNativeMergeFilesInList:outputFile:tempFolder:", {L, S, S}, kTwoWay, B},
    {"mergeFilesInList:outputFile:", {L, S}, kTwoWay, B},
    {"updateSuggestedNumberOfSimultaneousConversions:", {U64}, kOneWay, N},
    {"requestSharedPresetTitles", {}, kTwoWay, L},
    {"invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask:timeout:", {D, I64}, kOneWay, N},
    {"invokeEncodedDistributedServiceProviderTask:", {D}, kOneWay, N},
    {"invokeDistributedEncodingTaskForIndependentMediaFileDictionaries:presetTitle:outputFolderURLs:"
     "conversionTimeRange:communicationSignature:encodingTaskId:",
     {L, S, L, TR, S, S},
     kOneWay,
     N},
    {"invokeDistributedEncodingTaskForMergedMediaFileDictionaries:presetTitle:outputFolderURLs:"
     "conversionTimeRange:communicationSignature:encodingTaskId:",
     {L, S, L, TR, S, S},
     kOneWay,
     N},
    {"canacelTranscodeTaskWithId:", {S}, kOneWay, N},
    {"pidOfDistributedApp", {}, kTwoWay, I32},
};

const std::vector<Expected> kDaemonAdds = {
    {"forceDaemonTemporaryFolderToPath:", {S}, kTwoWay, B},
    {"issueKillMessage", {}, kOneWay, N},
};

const std::vector<Expected> kClientSide = {
    {"updateCompletionPercentageForDistributedMediaFileConversionTaskWithId:updatedPercentage:", {S, F}, kOneWay, N},
    {"updateCompletionPercentageForDistributedMediaFileConversionTask:updatedPercentage:", {O, F}, kOneWay, N},
    {"transcodeStatusDidChangeForTaskWithId:status:", {S, I64}, kOneWay, N},
    {"distributedEncodedFileConversionTaskStatusHasChanged:", {O}, kOneWay, N},
    {"distributedFileConversionTaskStatusHasChanged:", {O}, kOneWay, N},
    {"distributedFileConversionTaskHasComeToAnEnd:conversionStatus:outputPaths:", {S, I64, L}, kOneWay, N},
    {"distributedFileConversionTaskHasComeToAnEnd:signatureOfDistributedApp:", {O, S}, kOneWay, N},
    {"distributedFileConversionTaskWithIDHasComeToAnEnd:conversionStatus:convertedFilePath:daemonProcessId:",
     {S, I64, S, U64},
     kOneWay,
     N},
    {"videoVolumeInspectionConcludedForFileAtURL:isAVideoVolume:", {O, B}, kOneWay, N},
    {"videoVolumeInspectionConcludedForEncodedTask:isAVideoVolue:", {O, B}, kOneWay, N},
    {"presetWithTitleDoesNotExist:", {S}, kOneWay, N},
    {"fileAnalysisTaskHasEndedForTaskWithId:mediaURLDictionaries:nonMediaURLs:", {S, L, L}, kOneWay, N},
};

void ExpectDeclarations(const Protocol& protocol, const std::vector<Expected>& expected) {
  ASSERT_EQ(protocol.messages().size(), expected.size()) << protocol.name();
  for (size_t index = 0; index < expected.size(); ++index) {
    const MessageDeclaration& message = protocol.messages()[index];
    const Expected& want = expected[index];
    SCOPED_TRACE(protocol.name() + " #" + std::to_string(index + 1) + " " + want.selector);
    EXPECT_EQ(message.selector, want.selector);
    EXPECT_EQ(message.arguments, want.arguments);
    EXPECT_EQ(message.oneway, want.oneway);
    EXPECT_EQ(message.result, want.result);
    EXPECT_EQ(protocol.find(want.selector), &message);
  }
}

TEST(ServicesCommProtocolsTest, EveryMessageIsDeclaredInOrderWithItsKindsAndOneWayFlag) {
  ExpectDeclarations(CCSServicesCommServerSideProtocolInternal(), kServerSide);
  std::vector<Expected> daemon = kServerSide;
  daemon.insert(daemon.end(), kDaemonAdds.begin(), kDaemonAdds.end());
  ExpectDeclarations(CCSServicesCommDaemonProtocolInternal(), daemon);
  ExpectDeclarations(CCSServicesCommClientSideProtocolInternal(), kClientSide);
  EXPECT_EQ(&CCSServicesCommDaemonProtocolInternal(), &CCSServicesCommDaemonProtocolInternal()) << "declared once";
}

TEST(ServicesCommProtocolsTest, ObjectArgumentsTravelAsValuesOnlyWhereTheSystemSendsThem) {
  const auto& client = CCSServicesCommClientSideProtocolInternal();
  platform::Array conformed;
  std::string problem;
  // The application reports the requester's own task id as a string.
  EXPECT_TRUE(platform::ipc::ConformArguments(
      *client.find(ccs_selector::kDistributedFileConversionTaskHasComeToAnEndOutputPaths),
      {platform::Value("OtherX47261h5rtqqyb9-1.000000"), platform::Value(int64_t{5}),
       platform::Value(platform::Array{platform::Value("/out/a.mov")})},
      conformed, problem))
      << problem;
  // Messages nothing sends take no object across: anything but nil is refused.
  for (const char* selector : {ccs_selector::kUpdateCompletionPercentageForTask,
                               ccs_selector::kDistributedFileConversionTaskHasComeToAnEndSignature,
                               ccs_selector::kVideoVolumeInspectionConcludedForEncodedTask}) {
    const auto* message = client.find(selector);
    ASSERT_TRUE(message) << selector;
    platform::Array arguments{platform::Value("task")};
    for (size_t index = 1; index < message->arguments.size(); ++index) {
      arguments.push_back(message->arguments[index] == F   ? platform::Value(0.5)
                          : message->arguments[index] == B ? platform::Value(true)
                                                           : platform::Value("x"));
    }
    EXPECT_FALSE(platform::ipc::ConformArguments(*message, arguments, conformed, problem)) << selector;
  }
  EXPECT_FALSE(platform::ipc::ConformArguments(
      *CCSServicesCommServerSideProtocolInternal().find(ccs_selector::kInvokeEncodedVideoVolumeDiscoveryTask),
      {platform::Value(platform::Data{1})}, conformed, problem));
}

}  // namespace
