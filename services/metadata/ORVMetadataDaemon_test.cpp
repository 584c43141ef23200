// The real ORVMetadataDaemon process (and the same service with stand-in
// card utilities) driven by a fake application over the connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "format_detection/HDFMetadataKeys.h"
#include "testing/seams/test_setting.h"
#include "platform/graphics/bitmap.h"
#include "platform/process/process.h"
#include "services/metadata/AppDelegate.h"
#include "testing/programs/metadata_test_service/fake_application.h"
#include "testing/programs/metadata_test_service/fake_card_utilities.h"
#include "testing/card_fixtures.h"
#include "testing/card_tree_fixtures.h"
#include "testing/media_fixtures.h"
#include "testing/process_fixtures.h"

using namespace vardelune_testing;
using orv_fakes::FakeApplication;
namespace sel = orv_selector;

namespace {

// The test reads the archived entries, which name the stand-in classes too.
// The services it starts watch their parents every 50 ms and log each pass,
// unless a test sets another interval.
class ORVMetadataDaemonProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { orv_fakes::RegisterFakeCardUtilities(); }
  void watchParentEvery(const std::string& seconds) {
    parentWatch_.reset();
    parentWatch_.emplace(platform::kParentWatchSecondsTestSetting, seconds);
  }

 private:
  std::optional<ScopedEnvironmentVariable> parentWatch_{std::in_place, platform::kParentWatchSecondsTestSetting,
                                                        "0.05"};
};

// The tests' build of the service: the shipped code, reading the watch setting.
const std::string kDaemon = std::string(VARDELUNE_BUILD_DIR) + "/tests/ORVMetadataDaemon";
const std::string kFakeCardDaemon = std::string(VARDELUNE_BUILD_DIR) + "/tests/orv_metadata_fake_card_daemon";

std::string FreshBroadcastName(const FakeApplication& application) {
  static int counter = 0;
  return application.name() + "-" + std::to_string(++counter) + ".000000";
}

struct Service {
  std::shared_ptr<platform::ChildProcess> process;
  std::shared_ptr<platform::ipc::Proxy> proxy;
};

// Starts the program and looks its connection up as the application does
// (plus more tries, as sanitizer builds start slowly).
Service Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& broadcast) {
  Service service;
  service.process =
      platform::ChildProcess::launch(program, arguments, std::nullopt, platform::ProcessOutputMode::Capture);
  if (service.process && !broadcast.empty()) {
    service.proxy = platform::ipc::Proxy::lookup(broadcast, ORVMetadataDelegate(), 100);
  }
  return service;
}

void ExpectKilled(platform::ChildProcess& process, double seconds) {
  ASSERT_TRUE(process.waitUntilExit(seconds)) << "the service did not end itself";
  EXPECT_EQ(process.terminationReason(), platform::ProcessTerminationReason::UncaughtSignal);
  EXPECT_EQ(process.terminationStatus(), SIGKILL);
}

// Whether the log holds at least `passes` parent watch passes.
std::function<bool(const std::string&)> ParentWatchPasses(size_t passes) {
  return [passes](const std::string& log) { return CountOccurrences(log, "Parent watch pass") >= passes; };
}

platform::Array Strings(const std::vector<std::string>& texts) {
  platform::Array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

platform::Array EntriesOf(const orv_fakes::Reply& reply) {
  return orv_fakes::DecodeEntries(reply.arguments[0].dataValue()).arrayValue();
}

std::vector<std::string> PathsOf(const platform::Array& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.dictionaryValue().stringForKey(kORVEntryFilePathKey));
  return paths;
}

}  // namespace

// The shipped program reads no test setting and links no test seam; the
// tests' build of the same code reads the settings.
TEST(ORVMetadataDaemonPrograms, OnlyTheTestsBuildReadsTestSettings) {
  EXPECT_EQ(OnlyTheTestsBuildReadsTestSettings(VARDELUNE_BUILD_DIR, "ORVMetadataDaemon"), std::optional<bool>(true));
}

TEST_F(ORVMetadataDaemonProcess, ReversedMarkersRegisterTheBroadcastNameWatchTheParentAndEndWithIt) {
  FakeApplication application;
  ASSERT_TRUE(application.isRegistered());
  const std::string broadcast = FreshBroadcastName(application);
  auto service = Start(kDaemon, {"broadcastName", broadcast, "ignored", "parent", application.name()}, broadcast);
  ASSERT_TRUE(service.process);
  ASSERT_TRUE(service.proxy) << "the name after \"broadcastName\" is registered";
  const platform::Value extensions = service.proxy->call(sel::kListOfKnownVideoFileExtensions);
  ASSERT_TRUE(extensions.isArray());
  // The image sequences' frame files too: DPX, ARRI raw and CinemaDNG.
  for (const char* extension : {"mov", "r3d", "mp4", "dpx", "ari", "dng"}) {
    EXPECT_EQ(std::count(extensions.arrayValue().begin(), extensions.arrayValue().end(), platform::Value(extension)), 1)
        << extension;
  }
  EXPECT_TRUE(WaitForStandardError(*service.process, ParentWatchPasses(3)))
      << "the parent answers, so the watch goes on";
  EXPECT_TRUE(service.process->isRunning());
  application.quit();
  // The next pass finds no parent.
  ExpectKilled(*service.process, 30);
}

TEST_F(ORVMetadataDaemonProcess, CommandLinesWithoutBothMarkers) {
  FakeApplication application;
  struct Case {
    std::vector<std::string> arguments;
    bool endsItself;
  } cases[] = {
      {{"parent", application.name()}, true},
      {{"broadcastName", "QpTzwLmoxa5710-lonely"}, true},
      {{"parent", application.name(), "broadcastName"}, true},  // no value after the marker
      {{}, false},
  };
  for (const auto& c : cases) {
    auto process =
        platform::ChildProcess::launch(kDaemon, c.arguments, std::nullopt, platform::ProcessOutputMode::Capture);
    ASSERT_TRUE(process);
    if (c.endsItself) {
      // At start-up, before any watch pass.
      ExpectKilled(*process, 30);
      EXPECT_EQ(CountOccurrences(process->standardError(), "Parent watch pass"), 0u);
    } else {
      // Nothing registered, nothing watched: a watch pass would have found
      // no parent at once. Forty watch intervals with neither an end nor a
      // pass; a slow machine can only make this wait prove less, never fail.
      EXPECT_FALSE(process->waitUntilExit(2)) << "a service without arguments stays idle";
      EXPECT_EQ(CountOccurrences(process->standardError(), "Parent watch pass"), 0u);
      process->sendSignal(SIGKILL);
      process->waitUntilExit(10);
    }
  }
}

// Card groupings through the whole process: the volumes of the first clip
// and its spans, in the order the sizes decide; every entry carries the
// card utility's values; the omitted keys are gone at the top level only.
TEST_F(ORVMetadataDaemonProcess, CardGroupingsGoOutInOrderWithTheDiscoveryIdAndPosters) {
  struct Case {
    const char* name;
    std::vector<CardClip> clips;
    int64_t desired;
    std::vector<int64_t> codes;                     // grouping codes in reply order
    std::vector<std::vector<std::string>> members;  // clip paths relative to the root, per reply
    uint64_t count;
  } cases[] = {
      {"two volumes, two spans: volumes first",
       {{"CARD_A", "100_0001_01"}, {"CARD_A", "100_0001_02"}, {"CARD_B", "100_0001_01"}},
       3,
       {2, 1},
       {{"CARD_A/BPAV/CLPR/100_0001_01/100_0001_01.MP4", "CARD_B/BPAV/CLPR/100_0001_01/100_0001_01.MP4"},
        {"CARD_A/BPAV/CLPR/100_0001_01/100_0001_01.MP4", "CARD_A/BPAV/CLPR/100_0001_02/100_0001_02.MP4"}},
       4},
      {"one volume, three spans: spans first",
       {{"CARD_A", "200_0001_01"}, {"CARD_A", "200_0001_02"}, {"CARD_A", "200_0001_03"}},
       3,
       {1, 2},
       {{"CARD_A/BPAV/CLPR/200_0001_01/200_0001_01.MP4", "CARD_A/BPAV/CLPR/200_0001_02/200_0001_02.MP4",
         "CARD_A/BPAV/CLPR/200_0001_03/200_0001_03.MP4"},
        {"CARD_A/BPAV/CLPR/200_0001_01/200_0001_01.MP4"}},
       4},
      {"no groupings desired: every entry alone",
       {{"CARD_A", "100_0001_01"}, {"CARD_A", "100_0001_02"}, {"CARD_B", "100_0001_01"}},
       0,
       {0, 0, 0},
       {{"CARD_A/BPAV/CLPR/100_0001_01/100_0001_01.MP4"},
        {"CARD_B/BPAV/CLPR/100_0001_01/100_0001_01.MP4"},
        {"CARD_A/BPAV/CLPR/100_0001_02/100_0001_02.MP4"}},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const std::string root = folder.file("cards");
    std::string error;
    ASSERT_TRUE(WriteXDCAMEXCardTree(root, c.clips, nullptr, &error)) << error;
    const std::string posters = folder.file("posters/deeper");

    FakeApplication application;
    const std::string broadcast = FreshBroadcastName(application);
    auto service = Start(kFakeCardDaemon, {"parent", application.name(), "broadcastName", broadcast}, broadcast);
    ASSERT_TRUE(service.proxy);
    const std::string id = "DiscTask-1234.5";
    service.proxy->call(sel::kDiscoverGroupings,
                        {Strings({root}), platform::Value(c.desired), platform::Value(id), Strings({"txt"}),
                         platform::Array{}, platform::Value(true), platform::Value(posters),
                         platform::Value(platform::Dictionary{{"width", 32.0}, {"height", 18.0}}),
                         platform::Array{platform::Value(0.0), platform::Value(0.5), platform::Value(0.9)},
                         Strings({kORVEntryImageFileKey, kHDFMediaMetadataFrameRate}), platform::Value(true)});
    ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
    const auto replies = application.replies();
    ASSERT_EQ(replies.size(), c.codes.size() + 1);
    for (size_t i = 0; i < c.codes.size(); ++i) {
      ASSERT_EQ(replies[i].selector, sel::kEncodedHDInformationFileRegistryGroupings);
      EXPECT_EQ(replies[i].arguments[1].integerValue(), c.codes[i]);
      EXPECT_EQ(replies[i].arguments[2].stringValue(), id);
      const platform::Array entries = EntriesOf(replies[i]);
      std::vector<std::string> expected;
      for (const auto& member : c.members[i]) expected.push_back(root + "/" + member);
      EXPECT_EQ(PathsOf(entries), expected);
      for (const auto& value : entries) {
        const auto& entry = value.dictionaryValue();
        EXPECT_FALSE(entry.contains(kORVEntryImageFileKey));
        const auto* metadata = entry.dictionaryForKey(kORVEntryMetadataKey);
        ASSERT_TRUE(metadata);
        EXPECT_TRUE(metadata->contains(kHDFMediaMetadataFrameRate)) << "keys inside the metadata stay";
        EXPECT_EQ(metadata->stringForKey(kHDFMediaMetadataMediaFormat), "Sony XDCAM EX");
        EXPECT_EQ(metadata->stringForKey(kORVMetadataPrettyFrameRateKey), "29.97") << "the card utility's rate wins";
        const auto* decoders = entry.arrayForKey(kORVEntryDecodersKey);
        ASSERT_TRUE(decoders && !decoders->empty());
        const auto* images = entry.arrayForKey(kORVEntryListOfImageFilesKey);
        ASSERT_TRUE(images);
        ASSERT_EQ(images->size(), 3u) << "one poster per location";
        for (const auto& image : *images) {
          const auto bitmap = platform::DecodeImageFile(image.stringValue());
          ASSERT_TRUE(bitmap) << image.stringValue();
          EXPECT_EQ(bitmap->width, 32u);
          EXPECT_EQ(bitmap->height, 18u);
        }
      }
    }
    const auto& last = replies.back();
    ASSERT_EQ(last.selector, sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine);
    EXPECT_EQ(last.arguments[0].stringValue(), id);
    EXPECT_EQ(last.arguments[1].unsignedIntegerValue(), c.count) << "an entry sent in two groups counts twice";
    EXPECT_EQ(last.arguments[2].unsignedIntegerValue(), uint64_t(service.process->pid()));
    service.process->sendSignal(SIGKILL);
    service.process->waitUntilExit(10);
  }
}

// The real service on real card layouts: an XDCAM EX card whose first clip
// stands alone and whose second recording spans two files goes out as the
// card's volume and that span; an XDCAM HD card's Sub proxies go out only
// for a clip whose full-resolution file is missing.
TEST_F(ORVMetadataDaemonProcess, EverySpanOfACardVolumeGoesOutAndProxiesOfPresentClipsDoNot) {
  TemporaryFolder folder;
  const std::string root = folder.file("cards");
  std::string error;
  ASSERT_TRUE(WriteXDCAMEXCardTree(root, {{"EX", "100_0001_01"}, {"EX", "100_0002_01"}, {"EX", "100_0002_02"}}, nullptr,
                                   &error))
      << error;
  const std::string hd = root + "/HD";
  ASSERT_TRUE(BuildCardTree(hd, {{"Clip/Clip0001.MXF", CardMedia::Mxf},
                                 {"Sub/Clip0001S01.MXF", CardMedia::Mxf},
                                 {"Sub/Clip0002S01.MXF", CardMedia::Mxf}}));
  FakeApplication application;
  const std::string broadcast = FreshBroadcastName(application);
  auto service = Start(kDaemon, {"parent", application.name(), "broadcastName", broadcast}, broadcast);
  ASSERT_TRUE(service.proxy);
  service.proxy->call(sel::kDiscoverGroupings,
                      {Strings({root + "/EX", hd}), platform::Value(int64_t{3}), platform::Value("DiscTask-7"),
                       platform::Array{}, platform::Array{}, platform::Value(false), platform::Value(""),
                       platform::Value(), platform::Array{}, platform::Array{}, platform::Value(true)});
  ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
  std::vector<std::pair<int64_t, std::vector<std::string>>> groups;
  for (const auto& reply : application.replies()) {
    if (reply.selector != sel::kEncodedHDInformationFileRegistryGroupings) continue;
    groups.emplace_back(reply.arguments[1].integerValue(), PathsOf(EntriesOf(reply)));
  }
  const auto ex = [&](const char* clip) { return XDCAMEXClipPath(root, {"EX", clip}); };
  const std::vector<std::pair<int64_t, std::vector<std::string>>> expected = {
      {2, {ex("100_0001_01"), ex("100_0002_01"), ex("100_0002_02")}},
      {1, {ex("100_0002_01"), ex("100_0002_02")}},
      {0, {hd + "/Clip/Clip0001.MXF"}},
      {0, {hd + "/Sub/Clip0002S01.MXF"}},
  };
  EXPECT_EQ(groups, expected);
  service.process->sendSignal(SIGKILL);
  service.process->waitUntilExit(10);
}

TEST_F(ORVMetadataDaemonProcess, PerFileRegistryGivesOneEntryForADPXFolderAndNoneForItsFrames) {
  TemporaryFolder folder;
  const std::string frames = folder.file("shot/frames");
  std::string error;
  ASSERT_TRUE(WriteDPXFrameFolder(frames, 3, &error)) << error;
  FakeApplication application;
  const std::string broadcast = FreshBroadcastName(application);
  auto service = Start(kFakeCardDaemon, {"parent", application.name(), "broadcastName", broadcast}, broadcast);
  ASSERT_TRUE(service.proxy);
  service.proxy->call(sel::kCreateDecodableFileRegistryWithKnownFiles,
                      {Strings({folder.file("shot")}), platform::Value("DiscTask-9"), platform::Array{},
                       platform::Value(false), platform::Value(folder.file("posters")), platform::Array{}});
  ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
  const auto replies = application.replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].selector, sel::kEncodedHDInformationRegistry);
  EXPECT_EQ(replies[0].arguments[1].stringValue(), frames);
  const auto entry = orv_fakes::DecodeEntries(replies[0].arguments[0].dataValue()).dictionaryValue();
  EXPECT_FALSE(entry.contains(kORVEntryFilePathKey)) << "the path travels beside the entry";
  ASSERT_TRUE(entry.arrayForKey(kORVEntryHDUtilitiesKey));
  EXPECT_EQ(replies[1].arguments[1].unsignedIntegerValue(), 1u);
  service.process->sendSignal(SIGKILL);
  service.process->waitUntilExit(10);
}

TEST_F(ORVMetadataDaemonProcess, AFinalCountWithoutParentStartsTheSuicideTimer) {
  // Passes a minute apart: after the first, only the timer can end the
  // service within the wait.
  watchParentEvery("60");
  FakeApplication application;
  const std::string broadcast = FreshBroadcastName(application);
  auto service = Start(kDaemon, {"parent", application.name(), "broadcastName", broadcast}, broadcast);
  ASSERT_TRUE(service.proxy);
  ASSERT_TRUE(WaitForStandardError(*service.process, ParentWatchPasses(1))) << "the first pass found the parent";
  application.quit();
  // The empty discovery ends at once with its count, which finds no parent.
  service.proxy->call(sel::kDiscoverHDFormats, {platform::Array{}, platform::Array{}, platform::Value("DiscTask-0")});
  ExpectKilled(*service.process, 30);
}
