/*
 * Holds the three message protocols and the failure-reason file to tables and values written out
 * by hand. The expected selectors are literals, not ccs_selector constants, so a changed constant
 * fails here instead of changing both sides of a comparison. The tests climb from the
 * declarations, through encoding and decoding of the typed structs, to a root object that
 * dispatches to a receiver; the last one writes and reads a reason in a real temporary folder. The
 * tables are compared by position, so a new message needs its row at the same place as in its
 * protocol.
 */
#include "tasks/CCSServicesCommProtocols.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"
#include "testing/typed_message_round_trip.h"

namespace {

using platform::ipc::ArgKind;
using platform::ipc::MessageDeclaration;
using platform::ipc::Protocol;

// Short aliases let a table row show the shape of its message: {D, U64, U64} is an archive
// followed by two unsigned numbers.
constexpr ArgKind S = ArgKind::kString;
constexpr ArgKind D = ArgKind::kData;
constexpr ArgKind L = ArgKind::kList;
constexpr ArgKind B = ArgKind::kBool;
constexpr ArgKind I32 = ArgKind::kInt32;
constexpr ArgKind I64 = ArgKind::kInt64;
constexpr ArgKind U64 = ArgKind::kUInt64;
constexpr ArgKind F = ArgKind::kDouble;
constexpr ArgKind TR = ArgKind::kTimeRange;
// Has the same value as N, but stands in argument lists: {O} is one argument that must be nil,
// while {} is no argument at all.
constexpr ArgKind O = kCCSUnsentObjectArgument;
// Used in the result column for messages whose Result is void.
constexpr ArgKind N = ArgKind::kNone;
constexpr bool kOneWay = true;
constexpr bool kTwoWay = false;

// The rows fill this by position, so the order of the fields must match the order of the columns
// in the tables.
struct Expected {
  const char* selector;
  std::vector<ArgKind> arguments;
  // In the tables below this is true exactly where result is N: a message with an answer has to
  // wait for it.
  bool oneway;
  ArgKind result;
};

// Optional values are declared with the kind they have when present: requestSharedPresetTitles may
// answer nil, yet its result is L. Lists of strings and platform::Array arguments share that kind
// too.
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

// Kept apart from the server table because the daemon protocol is that table with these rows at
// its end.
const std::vector<Expected> kDaemonAdds = {
    {"forceDaemonTemporaryFolderToPath:", {S}, kTwoWay, B},
    {"issueKillMessage", {}, kOneWay, N},
};

// An argument that may be absent still shows its plain kind: convertedFilePath is S and
// outputPaths is L, although both can travel as nil. Only the O places refuse everything but nil.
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
  // Must come before the loop, which indexes messages() by the rows of the table. A failed ASSERT
  // leaves only this helper, so the calling test still goes on to its next protocol.
  ASSERT_EQ(protocol.messages().size(), expected.size()) << protocol.name();
  for (size_t index = 0; index < expected.size(); ++index) {
    const MessageDeclaration& message = protocol.messages()[index];
    const Expected& want = expected[index];
    // Names the protocol and the row in each failure below; rows count from 1, so index 0 is shown
    // as #1.
    SCOPED_TRACE(protocol.name() + " #" + std::to_string(index + 1) + " " + want.selector);
    EXPECT_EQ(message.selector, want.selector);
    EXPECT_EQ(message.arguments, want.arguments);
    EXPECT_EQ(message.oneway, want.oneway);
    EXPECT_EQ(message.result, want.result);
    // Compares addresses, not contents: the lookup has to lead to this very entry. Two entries
    // with the same selector could not both pass.
    EXPECT_EQ(protocol.find(want.selector), &message);
  }
}

TEST(ServicesCommProtocolsTest, EveryMessageIsDeclaredInOrderWithItsKindsAndOneWayFlag) {
  ExpectDeclarations(CCSServicesCommServerSideProtocolInternal(), kServerSide);
  // A copy, so that the shared table stays as it is: 17 server rows and 2 added ones make the 19
  // expected of the daemon protocol.
  std::vector<Expected> daemon = kServerSide;
  daemon.insert(daemon.end(), kDaemonAdds.begin(), kDaemonAdds.end());
  ExpectDeclarations(CCSServicesCommDaemonProtocolInternal(), daemon);
  ExpectDeclarations(CCSServicesCommClientSideProtocolInternal(), kClientSide);
  // Equal addresses show that both calls return one lasting object. Callers rely on this when they
  // keep a pointer to a protocol or to one of its messages.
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
    // The object is the first argument in all three messages, and a string is already enough to
    // make it something other than nil.
    platform::Array arguments{platform::Value("task")};
    // Gives the remaining arguments values of their declared kind, so that only the first can
    // cause the refusal: {O, F} becomes {"task", 0.5}, {O, B} becomes {"task", true} and {O, S}
    // becomes {"task", "x"}.
    for (size_t index = 1; index < message->arguments.size(); ++index) {
      arguments.push_back(message->arguments[index] == F   ? platform::Value(0.5)
                          : message->arguments[index] == B ? platform::Value(true)
                                                           : platform::Value("x"));
    }
    EXPECT_FALSE(platform::ipc::ConformArguments(*message, arguments, conformed, problem)) << selector;
  }
  // The same rule on the server side, here with data, so the refusal is not tied to strings.
  EXPECT_FALSE(platform::ipc::ConformArguments(
      *CCSServicesCommServerSideProtocolInternal().find(ccs_selector::kInvokeEncodedVideoVolumeDiscoveryTask),
      {platform::Value(platform::Data{1})}, conformed, problem));
}

}  // namespace

namespace {

using V = platform::Value;

// Joins the protocols so that one lookup covers all 31 messages: the server side comes in through
// the daemon protocol (19), and the client side adds 12. The static is built on the first call and
// lives on, so the returned reference stays valid.
const platform::ipc::Protocol& EveryServicesMessage() {
  static const Protocol protocol(
      "EveryServicesMessage", {&CCSServicesCommDaemonProtocolInternal(), &CCSServicesCommClientSideProtocolInternal()},
      {});
  return protocol;
}

// Every message of the three protocols, sent with its typed struct and
// decoded by the other end's: each arrives as it was sent.
TEST(ServicesCommProtocolsTest, EveryTypedMessageArrivesAsItWasSent) {
  // At this level an archive is just bytes to carry; nothing unpacks it, so a few characters are
  // enough.
  const platform::Data archive = {'b', 'p', 'l', 'i', 's', 't'};
  const platform::ipc::TimeRangeArgument range{{0, 600, 1, 0}, {1200, 600, 1, 0}};
  const platform::Array dictionaries{V(platform::Dictionary{{"mediaFilePathKey", V("/in/a.mov")}})};
  // A tuple, because each message is a type of its own. Where neighbouring fields share a type the
  // values mostly differ, such as 3 and 9 for start and duration or "R" and "T" for signature and
  // task id, so a mix-up shows. INT64_MAX is the largest count that fits both signed and unsigned
  // 64-bit integers, and the timeout of -1 checks that the sign survives.
  const auto sent = std::make_tuple(
      CCSConnectCommServerRequest{"Requester-1"}, CCSInvokeEncodedVideoVolumeDiscoveryRequest{},
      CCSInvokeVideoConversionRequest{}, CCSInvokeEncodedVideoConversionRequest{archive},
      CCSInvokeEncodedVideoConversionStartAtSecondRequest{archive, 3, 9},
      CCSInvokeEncodeVideoConversionForTaskRequest{archive, uint64_t{INT64_MAX}, uint64_t{INT64_MAX}},
      CCSCancelTaskRequest{}, CCSNonNativeMergeFilesRequest{{"/a.mov", "/b.mov"}, "/ab.mov", "/scratch"},
      CCSMergeFilesRequest{{"/a.mov"}, "/copy.mov"}, CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest{4},
      CCSRequestSharedPresetTitlesRequest{}, CCSInvokeShallowMediaFormatDiscoveryRequest{archive, -1},
      CCSInvokeEncodedDistributedServiceProviderRequest{archive},
      CCSInvokeDistributedEncodingForIndependentFilesRequest{dictionaries, "Proxy", {V("/out")}, range, "R", "T"},
      CCSInvokeDistributedEncodingForMergedFilesRequest{dictionaries, "Proxy", {}, range, "R", "T"},
      CCSCancelTranscodeTaskWithIdRequest{"T-1"}, CCSPidOfDistributedAppRequest{},
      CCSForceDaemonTemporaryFolderRequest{"/cache/CTCommDaemon-1"}, CCSIssueKillMessageRequest{},
      CCSCompletionPercentageReport{"T-1", 0.5}, CCSCompletionPercentageForTaskObjectReport{{}, 0.25},
      CCSTranscodeStatusReport{"T-1", 4}, CCSEncodedTaskStatusReport{}, CCSTaskStatusReport{},
      CCSTaskEndWithOutputPathsReport{"T-1", 3, std::vector<std::string>{"/out/a.mov"}},
      CCSTaskEndWithSignatureReport{{}, "Service-1"},
      CCSTaskWithIdEndReport{"T-1", 3, std::string("/scratch/a.mov"), 4711},
      CCSVideoVolumeInspectionForFileReport{{}, true}, CCSVideoVolumeInspectionForEncodedTaskReport{{}, false},
      CCSPresetDoesNotExistReport{"Gone"},
      CCSFileAnalysisEndReport{"A-1", platform::Array{V(platform::Dictionary{})}, platform::Array{}});
  vardelune_testing::ExpectEveryMessageArrivesAsSent(EveryServicesMessage(), sent);
}

// What the system sends travels in the places and kinds the peers expect,
// absent values as nil.
TEST(ServicesCommProtocolsTest, TheSentMessagesKeepTheirWireLayout) {
  // A round trip cannot notice two fields swapped in a struct, because both ends use the same
  // field list. Here the encoded form is therefore compared with one written by hand.
  struct Case {
    const char* label;
    platform::Array encoded;
    platform::Array wire;
  };
  const platform::Data archive = {1, 2};
  // An absent value keeps its place as V(): without an output path the end report is still four
  // values long, and the process id stays fourth. The integer types count as well: the status is
  // signed, the process id unsigned.
  const Case cases[] = {
      {"list task to a service",
       platform::ipc::Encode(
           CCSInvokeEncodeVideoConversionForTaskRequest{archive, uint64_t{INT64_MAX}, uint64_t{INT64_MAX}}),
       {V(archive), V(uint64_t{INT64_MAX}), V(uint64_t{INT64_MAX})}},
      {"scratch folder", platform::ipc::Encode(CCSForceDaemonTemporaryFolderRequest{"/x"}), {V("/x")}},
      {"service's end report",
       platform::ipc::Encode(CCSTaskWithIdEndReport{"T", 3, std::string("/o.mov"), 42}),
       {V("T"), V(int64_t{3}), V("/o.mov"), V(uint64_t{42})}},
      {"end for a requester without output",
       platform::ipc::Encode(CCSTaskWithIdEndReport{"T", 4, std::nullopt, uint64_t{INT64_MAX}}),
       {V("T"), V(int64_t{4}), V(), V(uint64_t{INT64_MAX})}},
      {"end without output paths",
       platform::ipc::Encode(CCSTaskEndWithOutputPathsReport{"T", 4, std::nullopt}),
       {V("T"), V(int64_t{4}), V()}},
      {"analysis not taken",
       platform::ipc::Encode(CCSFileAnalysisEndReport{std::nullopt, std::nullopt, std::nullopt}),
       {V(), V(), V()}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded, c.wire) << c.label;
}

TEST(ServicesCommProtocolsTest, AReportThatDoesNotFitIsRefusedWithALogLine) {
  // Each row is held against the declared {S, I64, S, U64}. The last one also has a signed -1 in
  // the unsigned place, so two of its values differ in kind from the declaration.
  const std::vector<platform::Array> misfits = {
      {V("T"), V(int64_t{3}), V("/o.mov")},                          // one short
      {V(7), V(int64_t{3}), V("/o.mov"), V(uint64_t{1})},            // a number for the task id
      {V("T"), V("three"), V("/o.mov"), V(uint64_t{1})},             // text for the status
      {V("T"), V(int64_t{3}), V(platform::Data{}), V(int64_t{-1})},  // data for a path
  };
  for (const auto& arguments : misfits) {
    // A new capture for each row, started before the decoding, so a line logged for an earlier row
    // cannot satisfy this one.
    platform::ScopedLogCapture capture;
    // A refusal shows as an empty result, so a caller has to test it before using the report.
    EXPECT_FALSE(platform::ipc::Decode<CCSTaskWithIdEndReport>(arguments));
    EXPECT_TRUE(
        capture.contains(std::string("Refused \"") + ccs_selector::kDistributedFileConversionTaskWithIDHasComeToAnEnd))
        << capture.lines().size();
  }
}

}  // namespace

namespace {

using V = platform::Value;

// One object plays both receivers and overrides one method of each. The methods left alone keep
// the neutral defaults, which the test below also checks.
struct EndsHeard : CCSServicesCommServerSideReceiver, CCSServicesCommClientSideReceiver {
  std::vector<std::string> merged;
  std::vector<std::string> ended;
  // Answers true because the default is false: the answer alone then tells whether this method was
  // reached.
  bool onMergeFiles(const CCSMergeFilesRequest& request) override {
    merged = request.inputs;
    return true;
  }
  void onTaskWithIdEnd(const CCSTaskWithIdEndReport& report) override {
    // Spells out an absent path, so that it can be told from an empty one: "T:nil" against "T:".
    ended.push_back(report.taskId + ":" + report.convertedFilePath.value_or("nil"));
  }
};

// A receiver answers every message of its protocol: what it acts on reaches
// its method decoded, the rest and everything after it is gone is answered
// neutrally.
TEST(ServicesCommProtocolsTest, AReceiverAnswersEveryMessageOfItsProtocol) {
  auto heard = std::make_shared<EndsHeard>();
  // Declared before the root object and therefore destroyed after it.
  const auto protocol = Protocol(
      "BothSides", {&CCSServicesCommServerSideProtocolInternal(), &CCSServicesCommClientSideProtocolInternal()}, {});
  platform::ipc::RootObject root(protocol);
  // Each call gets a weak pointer to its own base class, so serving does not keep the receiver
  // alive and `heard` remains its only owner.
  CCSServeServerSide(root, std::weak_ptr<CCSServicesCommServerSideReceiver>(heard));
  CCSServeClientSide(root, std::weak_ptr<CCSServicesCommClientSideReceiver>(heard));
  // Runs after both calls, so it also shows that serving the second side leaves the handlers of
  // the first in place. It covers 17 server and 12 client messages.
  for (const auto& message : protocol.messages()) EXPECT_TRUE(root.handlerFor(message.selector)) << message.selector;

  // Calls the handler directly with wire values, without a connection, so the decoding and the
  // dispatch are what is tested.
  const auto call = [&](const char* selector, const platform::Array& arguments) {
    return root.handlerFor(selector)(arguments);
  };
  EXPECT_EQ(call(ccs_selector::kMergeFilesInList, platform::ipc::Encode(CCSMergeFilesRequest{{"/a.mov"}, "/b.mov"})),
            V(true));
  EXPECT_EQ(heard->merged, std::vector<std::string>{"/a.mov"});
  call(ccs_selector::kDistributedFileConversionTaskWithIDHasComeToAnEnd,
       platform::ipc::Encode(CCSTaskWithIdEndReport{"T", 3, std::nullopt, 1}));
  EXPECT_EQ(heard->ended, std::vector<std::string>{"T:nil"});
  // EndsHeard does not override this method, so the false comes from the base class.
  EXPECT_EQ(call(ccs_selector::kConnectCommServerToAppWithBroadcastSignature, {V("R")}), V(false));
  // The default answers nullopt, which has to cross as a null value and not as an empty list.
  EXPECT_TRUE(call(ccs_selector::kRequestSharedPresetTitles, {}).isNull());

  // Destroys the receiver while the root object keeps its handlers. The same merge request that
  // was answered with true above must now get false instead of reaching a dead object.
  heard.reset();
  EXPECT_EQ(call(ccs_selector::kMergeFilesInList, platform::ipc::Encode(CCSMergeFilesRequest{{"/a.mov"}, "/b.mov"})),
            V(false));
}

// A service's reason travels through its folder as one line, cut to the
// budget; the application reads back only a regular file's text.
TEST(ServiceFailureReason, OneLineOfTheServicesOwnErrorTravelsThroughItsFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that overlap on one machine out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("reason-" + std::to_string(::getpid()));
  // A folder left by an earlier run with the same process id could still hold a reason and break
  // the first check.
  fs::remove_all(folder);
  fs::create_directories(folder);
  EXPECT_FALSE(CCSReadServiceFailureReason(folder.string())) << "none left";
  // An empty reason is reported as not written.
  EXPECT_FALSE(CCSWriteServiceFailureReason(folder.string(), ""));
  // The text ends at the first line break; what follows it is dropped, not joined on.
  ASSERT_TRUE(CCSWriteServiceFailureReason(folder.string(), "The media file ends at 3.2 s\nsecond line"));
  EXPECT_EQ(CCSReadServiceFailureReason(folder.string()), "The media file ends at 3.2 s");
  // 3000 letters, a tab and four more letters make 3005 bytes, of which the first 1000 remain. The
  // write also replaces the shorter reason from before.
  ASSERT_TRUE(CCSWriteServiceFailureReason(folder.string(), std::string(3000, 'x') + "\ttail"));
  EXPECT_EQ(CCSReadServiceFailureReason(folder.string())->size(), kCCSMaximumServiceFailureReasonBytes);
  // The tab becomes a space, while the two bytes of the accented letter come through unchanged:
  // bytes above ASCII are not treated as control characters.
  ASSERT_TRUE(CCSWriteServiceFailureReason(folder.string(), "tab\there \xC3\xA9"));
  EXPECT_EQ(CCSReadServiceFailureReason(folder.string()), "tab here \xC3\xA9");

  // A link put in its place is not followed.
  const fs::path file = folder / kCCSServiceFailureReasonFileName;
  // The regular file has to go first, since a symbolic link cannot be created over an existing
  // path.
  fs::remove(file);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // read. The target is a regular file with text in it, which leaves the link as the only ground
  // for refusing it.
  std::ofstream(folder / "elsewhere") << "not the service's";
  fs::create_symlink(folder / "elsewhere", file);
  EXPECT_FALSE(CCSReadServiceFailureReason(folder.string()));
  fs::remove_all(folder);
  // An empty folder name yields no reason, just like a folder without one.
  EXPECT_FALSE(CCSReadServiceFailureReason(""));
}

}  // namespace
