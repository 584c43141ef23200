/*
 * Checks the protocol tables, the wire form of the typed messages and the serving of replies. The
 * tables are first compared with hand-written rows, then one sample of each message goes through a
 * round trip under a protocol joining both halves. Further tests pin the argument places of the
 * grouping request, show that ill-fitting arguments are refused with a log line, and call a root
 * object's handlers directly. No service process is started; handlers and codecs are called in
 * place.
 */
#include "tasks/ORVMetadataProtocols.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"
#include "testing/typed_message_round_trip.h"

namespace {

using platform::ipc::ArgKind;
using platform::ipc::Protocol;
using V = platform::Value;

// Short names keep each row below readable as a signature, with one letter or so per argument in
// wire order.
constexpr ArgKind S = ArgKind::kString;
constexpr ArgKind D = ArgKind::kData;
constexpr ArgKind L = ArgKind::kList;
constexpr ArgKind Dict = ArgKind::kDictionary;
constexpr ArgKind B = ArgKind::kBool;
constexpr ArgKind I64 = ArgKind::kInt64;
constexpr ArgKind U64 = ArgKind::kUInt64;
constexpr ArgKind N = ArgKind::kNone;

// One row of a protocol table. A result of N alone doesn't tell whether the sender waits: the
// first request is two-way and returns nil, the third is one-way with a void result, and both have
// N. The oneway flag separates them.
struct Expected {
  const char* selector;
  std::vector<ArgKind> arguments;
  bool oneway;
  ArgKind result;
};

// The requests and replies in protocol order, with the kinds both peers send.
TEST(MetadataProtocolsTest, EveryMessageIsDeclaredInOrderWithItsKinds) {
  // The kinds are written out by hand rather than derived from the structs, so a changed field
  // type or order shows up here. Optional fields have the kind of the value they hold: the poster
  // size is Dict although it may travel as nil.
  const std::vector<Expected> requests = {
      {orv_selector::kCreateFFmpegSnapShot, {S, S}, false, N},
      {orv_selector::kCreateSynchronusFFmpegSnapShot, {S, S}, false, B},
      {orv_selector::kCreateImageFileForHDVideoFile, {S, D, S}, true, N},
      {orv_selector::kCreateDecodableFileRegistry, {L}, true, N},
      {orv_selector::kCreateDecodableFileRegistryWithId, {L, S, L, B, S}, true, N},
      {orv_selector::kListOfKnownVideoFileExtensions, {}, false, L},
      {orv_selector::kDiscoverPresenceOfVideoFiles, {L, L}, false, Dict},
      {orv_selector::kDiscoverGroupings, {L, I64, S, L, L, B, S, Dict, L, L, B}, true, N},
      {orv_selector::kDiscoverGroupingsShort, {L, I64, S, L, B, S, L}, true, N},
      {orv_selector::kCreateDecodableFileRegistryWithKnownFiles, {L, S, L, B, S, L}, true, N},
      {orv_selector::kDiscoverHDFormats, {L, L, S}, true, N},
      {orv_selector::kDiscoverHDFormatsIgnoring, {L, L, S, L}, true, N},
  };
  const std::vector<Expected> replies = {
      {orv_selector::kEncodedDecodableFileRegistry, {D, L}, true, N},
      {orv_selector::kEncodedHDInformationFileRegistryGroupings, {D, I64, S}, true, N},
      {orv_selector::kEncodedHDInformationRegistry, {D, S, S}, true, N},
      {orv_selector::kTotalDecodableFileSystemPathsFoundAtPath, {S, U64}, true, N},
      {orv_selector::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine, {S, U64, U64}, true, N},
      {orv_selector::kImageCreatedForVideoFile, {S, S}, true, N},
  };
  // Pairs of pointers let one loop check both tables without copying them.
  for (const auto& [protocol, expected] :
       {std::pair{&ORVMetadataDelegate(), &requests}, std::pair{&ORVMetadataRecipient(), &replies}}) {
    // Must stop the test on a mismatch, since the loop below indexes the protocol's messages by
    // the expected count.
    ASSERT_EQ(protocol->messages().size(), expected->size()) << protocol->name();
    for (size_t index = 0; index < expected->size(); ++index) {
      const auto& message = protocol->messages()[index];
      const auto& want = (*expected)[index];
      // Counts from one, so a failure in the grouping request at index 7 is reported as #8.
      SCOPED_TRACE(protocol->name() + " #" + std::to_string(index + 1));
      EXPECT_EQ(message.selector, want.selector);
      EXPECT_EQ(message.arguments, want.arguments);
      EXPECT_EQ(message.oneway, want.oneway);
      EXPECT_EQ(message.result, want.result);
    }
  }
}

// Joins both tables under one protocol and adds no messages of its own, so the round trip can look
// up requests and replies alike. It points at the two function-local statics, which are built
// before this one and so outlive it.
const Protocol& BothHalves() {
  static const Protocol protocol("BothHalves", {&ORVMetadataDelegate(), &ORVMetadataRecipient()}, {});
  return protocol;
}

// Every request and reply, sent with its typed struct and decoded by the
// other end's: each arrives as it was sent.
TEST(MetadataProtocolsTest, EveryTypedMessageArrivesAsItWasSent) {
  const platform::Data archive = {'b', 'p', 'l', 'i', 's', 't'};
  // A plain string and a file URL side by side, because the fields typed as platform::Array accept
  // either and must keep the difference.
  const platform::Array paths{V("/cards/A"), V(platform::URL::fileURLWithPath("/cards/B"))};
  // One sample for each of the twelve requests and six replies. Most are filled by position, so
  // reordering a struct's fields changes what these values mean. The long grouping request names
  // its fields and sets all three optionals; its groupings value is 1 | 2 = 3, the same as the
  // literal in the short form.
  const auto sent = std::make_tuple(
      ORVCreateFFmpegSnapShotRequest{"/in/a.mov", "/out/a.tiff"},
      ORVCreateSynchronusFFmpegSnapShotRequest{"/in/a.mov", "/out/a.tiff"},
      ORVCreateImageFileRequest{"/in/a.mov", archive, "/posters"}, ORVCreateDecodableFileRegistryRequest{paths},
      ORVCreateDecodableFileRegistryWithIdRequest{{"/in/a.wav"}, "DiscTask-1", {"AVI"}, true, "/posters"},
      ORVListOfKnownVideoFileExtensionsRequest{}, ORVDiscoverPresenceOfVideoFilesRequest{paths, {"AVI"}},
      ORVDiscoverGroupingsRequest{
          .paths = paths,
          .desiredMediaFileGroupings = kORVDesiredSpanSeries | kORVDesiredMergeSeries,
          .discoveryId = "DiscTask-2",
          .extensionsToIgnore = {"AVI"},
          .knownMediaFilesToIgnore = {"/cards/A/known.mxf"},
          .createImagesForVideoFiles = true,
          .imageOutputDirectory = "/posters",
          .desiredImageSize = platform::Dictionary{{"width", V(160.0)}, {"height", V(90.0)}},
          .desiredImagePercentageLocations = platform::Array{V(0.0), V(0.5)},
          .keysToIgnore = std::vector<std::string>{"imageFile"},
          .performDeepSearchOfSubDirectories = false,
      },
      ORVDiscoverGroupingsShortRequest{paths, 3, "DiscTask-3", {}, false, "", {"/cards/A/known.mxf"}},
      ORVCreateDecodableFileRegistryWithKnownFilesRequest{{"/in/a.wav"}, "DiscTask-4", {}, false, "", {"/k.wav"}},
      ORVDiscoverHDFormatsRequest{{"/in/a.mxf"}, {"/in"}, "DiscTask-5"},
      ORVDiscoverHDFormatsIgnoringRequest{{"/in/a.mxf"}, {"/in"}, "DiscTask-6", {"AVI"}},
      ORVDecodableFileRegistryReply{archive, paths}, ORVGroupingsReply{archive, kORVGroupingSpanSeries, "DiscTask-2"},
      ORVRegistryReply{archive, "/in/a.wav", "DiscTask-4"}, ORVTotalAtPathReply{"/in", 2},
      ORVDiscoveryTotalReply{"DiscTask-2", 3, 4711}, ORVImageCreatedReply{"/in/a.mov", std::nullopt});
  vardelune_testing::ExpectEveryMessageArrivesAsSent(BothHalves(), sent);
}

// The grouping request as the application sends it: what it does not ask
// for travels as nil in its place, and the service reads it back as absent.
TEST(MetadataProtocolsTest, TheGroupingRequestKeepsItsElevenPlaces) {
  // Only four fields are set; the rest keep the struct's defaults.
  ORVDiscoverGroupingsRequest request;
  request.paths = {V("/cards/A")};
  request.desiredMediaFileGroupings = 3;
  request.discoveryId = "DiscTask-7";
  request.imageOutputDirectory = "/posters";
  const platform::Array wire = platform::ipc::Encode(request);
  // An unset vector travels as an empty list, while an unset optional travels as nil. Places 4 and
  // 5 are thus empty lists, places 8 to 10 are nil, and the closing true is the struct's default
  // for the deep search.
  const platform::Array expected = {V(platform::Array{V("/cards/A")}),
                                    V(int64_t{3}),
                                    V("DiscTask-7"),
                                    V(platform::Array{}),
                                    V(platform::Array{}),
                                    V(false),
                                    V("/posters"),
                                    V(),
                                    V(),
                                    V(),
                                    V(true)};
  EXPECT_EQ(wire, expected);
  const auto decoded = platform::ipc::Decode<ORVDiscoverGroupingsRequest>(wire);
  // Has to be an assertion that ends the test, as the lines below dereference the result.
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->desiredImageSize);
  EXPECT_FALSE(decoded->desiredImagePercentageLocations);
  EXPECT_FALSE(decoded->keysToIgnore);
  EXPECT_TRUE(decoded->performDeepSearchOfSubDirectories);
}

TEST(MetadataProtocolsTest, AMessageThatDoesNotFitIsRefusedWithALogLine) {
  // A default request encodes to eleven fitting values, so each altered copy below has a single
  // reason to be refused.
  const platform::Array grouping = platform::ipc::Encode(ORVDiscoverGroupingsRequest{});
  platform::Array shortGrouping = grouping;
  // Leaves ten values. The missing deep search flag isn't filled in from the struct's default; the
  // whole message is refused.
  shortGrouping.pop_back();
  platform::Array sizeAsText = grouping;
  // Index 7 is desiredImageSize, where a dictionary or nil fits but text doesn't.
  sizeAsText[7] = V("160x90");
  const struct {
    const char* label;
    // Wrapped as a function returning bool because the cases decode into different struct types.
    std::function<bool()> decodes;
    const char* selector;
  } cases[] = {
      {"grouping request one short",
       [&] { return bool(platform::ipc::Decode<ORVDiscoverGroupingsRequest>(shortGrouping)); },
       orv_selector::kDiscoverGroupings},
      {"poster size as text", [&] { return bool(platform::ipc::Decode<ORVDiscoverGroupingsRequest>(sizeAsText)); },
       orv_selector::kDiscoverGroupings},
      {"discovery total with a negative count",
       [] {
         // The count is unsigned, so -1 must be refused and not wrap round to a huge number of
         // files.
         return bool(platform::ipc::Decode<ORVDiscoveryTotalReply>({V("D"), V(int64_t{-1}), V(uint64_t{1})}));
       },
       orv_selector::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine},
      {"image reply without its video path",
       [] {
         // Nil is accepted for the optional image path only; the video path is a plain string and
         // must be present.
         return bool(platform::ipc::Decode<ORVImageCreatedReply>({V(), V("/p.tiff")}));
       },
       orv_selector::kImageCreatedForVideoFile},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so that a line logged by an earlier one can't satisfy this
    // check. The first two cases share a selector and would otherwise hide each other.
    platform::ScopedLogCapture capture;
    EXPECT_FALSE(c.decodes()) << c.label;
    EXPECT_TRUE(capture.contains(std::string("Refused \"") + c.selector)) << c.label;
  }
}

}  // namespace

namespace {

// Overrides a single reply and leaves the others to the empty defaults. An absent image path is
// recorded as "nil", which keeps it apart from an empty one.
struct RepliesHeard : ORVMetadataRecipientReceiver {
  std::vector<std::string> images;
  void onImageCreated(const ORVImageCreatedReply& reply) override {
    images.push_back(reply.videoPath + ":" + reply.imagePath.value_or("nil"));
  }
};

TEST(MetadataProtocolsTest, TheRecipientReceiverAnswersEveryReply) {
  // The test holds the owning pointer; serving takes a weak one, so the receiver must be kept
  // alive here for replies to reach it.
  auto heard = std::make_shared<RepliesHeard>();
  platform::ipc::RootObject root(ORVMetadataRecipient());
  ORVServeMetadataRecipient(root, std::weak_ptr<ORVMetadataRecipientReceiver>(heard));
  // Walks the protocol table and not a fixed list, so a reply declared without being served fails
  // here.
  for (const auto& message : ORVMetadataRecipient().messages())
    EXPECT_TRUE(root.handlerFor(message.selector)) << message.selector;
  root.handlerFor(orv_selector::kImageCreatedForVideoFile)(
      platform::ipc::Encode(ORVImageCreatedReply{"/in/a.mov", std::nullopt}));
  EXPECT_EQ(heard->images, std::vector<std::string>{"/in/a.mov:nil"});
  // Opened after the valid reply, so it covers only the refused one.
  platform::ScopedLogCapture capture;
  // A number in place of the video path is what doesn't fit; the nil image path would be fine by
  // itself.
  root.handlerFor(orv_selector::kImageCreatedForVideoFile)({V(1), V()});
  EXPECT_EQ(heard->images.size(), 1u) << "a reply that does not fit never reaches the receiver";
  EXPECT_TRUE(capture.contains("Refused"));
}

}  // namespace
