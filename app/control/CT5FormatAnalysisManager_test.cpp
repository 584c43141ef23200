/*
 * Runs the analysis manager against fakes of the transcode queue, the detail store, the watch
 * folders and the service launcher, with the test itself playing the metadata service. A test asks
 * for an analysis, reads the request the fake service recorded, and answers under that request's
 * discovery id, first with registries and then with the end of the discovery. Replies are only
 * queued by these calls, so results are read after the discovery queue has been drained. The
 * fakes' recorded handovers, launches and ended watches are what the expectations look at.
 */
#include "app/control/CT5FormatAnalysisManager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/control/CT5TranscodeManager.h"
#include "format_detection/HDFUtility.h"
#include "testing/app_control_fakes.h"
#include "testing/media_fixtures.h"

using namespace app_control_fakes;

namespace {

// With `decodable` false the decoders array is still present but empty, which is how a service's
// reply describes a file that must yield no detail.
platform::Dictionary Registry(const std::string& path, bool decodable = true) {
  platform::Array decoders;
  if (decodable) decoders.emplace_back(std::make_shared<HDFUtility>());
  return platform::Dictionary{{"filePath", platform::Value(path)},
                              {"decoders", platform::Value(decoders)},
                              {"hdUtilities", platform::Value(platform::Array{})},
                              {"metadata", platform::Value(platform::Dictionary{{"Duration", "00:00:04"}})}};
}

// No decoders are needed here, because the fake store hands the detail over as it is, without
// building it from a record.
CT5MediaFileDetailRef Detail(const std::string& path) {
  return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, nullptr);
}

// Order is kept, so comparisons also check the order of a group; a detail without a path shows up
// as an empty string instead of silently shortening the list.
std::vector<std::string> PathsOf(const CT5MediaFileDetailList& details) {
  std::vector<std::string> paths;
  for (const auto& detail : details) paths.push_back(detail->filePath().value_or(""));
  return paths;
}

class FormatAnalysis : public ::testing::Test {
 protected:
  // A fresh manager is created for each test, so discoveries and remembered groups don't carry
  // over. The manager holds the launcher only weakly; the fixture's own pointer keeps it alive.
  void SetUp() override {
    defaults_ = std::make_shared<platform::UserDefaults>("test.analysis", folder_.path());
    CT5FormatAnalysisEnvironment environment;
    environment.defaults = defaults_;
    environment.transcodeQueue = queue_;
    environment.database = store_;
    environment.watchFolders = watch_;
    manager_ = CT5FormatAnalysisManager::create(environment);
    manager_->setMetadataServiceLauncher(launcher_);
  }
  // Everything queued so far on the discovery queue has run.
  void drain() {
    // The empty block returns once the blocks ahead of it are done. Work that those blocks queue
    // later is not waited for.
    manager_->discoveryQueue()->sync([] {});
  }
  // Requests are counted from zero, so index 0 waits for a list of at least one. The request is
  // copied under the service's mutex since another thread may still append; after a timeout an
  // empty request is returned, so the test goes on with a recorded failure instead of reading past
  // the end.
  DiscoveryRequest waitForRequest(size_t index = 0) {
    auto& service = *launcher_->service;
    EXPECT_TRUE(service.waitUntil([&] { return service.requests.size() > index; }));
    std::lock_guard lock(service.mutex());
    return service.requests.size() > index ? service.requests[index] : DiscoveryRequest{};
  }

  // Declared first so that it exists before the defaults that use its path and is destroyed after
  // them.
  vardelune_testing::TemporaryFolder folder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<FakeTranscodeQueue> queue_ = std::make_shared<FakeTranscodeQueue>();
  std::shared_ptr<FakeDetailStore> store_ = std::make_shared<FakeDetailStore>();
  std::shared_ptr<FakeWatchFolders> watch_ = std::make_shared<FakeWatchFolders>();
  std::shared_ptr<FakeLauncher> launcher_ = std::make_shared<FakeLauncher>();
  std::shared_ptr<CT5FormatAnalysisManager> manager_;
};

TEST_F(FormatAnalysis, NoPathsOrOnlyKnownPathsStartNoServiceAndStayIdle) {
  // The outer optional tells whether the hook ran at all, the inner one whether it was given an
  // id; a plain optional could not tell "not called" from "called with none".
  std::optional<std::optional<std::string>> id;
  manager_->analyzeFilePathsForHDMediaFiles({}, kCT5DiscoveryTypeUser, nullptr,
                                            [&](const std::optional<std::string>& given) { id = given; });
  drain();
  ASSERT_TRUE(id.has_value());
  EXPECT_FALSE(id->has_value());
  store_->knownDetails["/m/a.mov"] = Detail("/m/a.mov");
  manager_->analyzeFilePathsForHDMediaFiles({"/m/a.mov"}, kCT5DiscoveryTypeUser);
  drain();
  EXPECT_EQ(launcher_->launches, 0);
  EXPECT_TRUE(manager_->isIdle());
  ASSERT_EQ(queue_->handovers.size(), 1u);
  EXPECT_EQ(queue_->handovers[0].grouping, kCT5GroupingIndependent);
  EXPECT_TRUE(queue_->handovers[0].mergeIsOrganic) << "one known detail goes as an organic single";
}

// The road of a drop: a counted discovery, the grouped reply queued with
// its grouping, its type and the folder it was found in, idle at the end.
TEST_F(FormatAnalysis, DroppedFolderIsDiscoveredQueuedWithItsRootAndEndsIdle) {
  const std::string root = folder_.file("card");
  // Only the folder is created; the files named in the reply below never exist on disk.
  std::filesystem::create_directories(root);
  std::vector<bool> idleChanges;
  manager_->setIsIdleObserver([&](bool idle) { idleChanges.push_back(idle); });
  manager_->analyzeFilePathsForHDMediaFiles({root}, kCT5DiscoveryTypeUser);
  const auto request = waitForRequest();
  EXPECT_EQ(request.paths, std::vector<std::string>{root});
  EXPECT_EQ(request.groupings, 3);
  EXPECT_TRUE(request.posters);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(request.discoveryId.rfind("DiscTask-", 0), 0u);
  EXPECT_FALSE(manager_->isIdle());

  // The call carries the id and the grouping but neither the type nor the root, so both have to
  // come from the task registered under that id. That is why the reply goes in before the end. Of
  // three registries, the one without decoders drops out and two details remain.
  manager_->asynchronuslyProcessMetadataRegistryList(
      {platform::Value(Registry(root + "/A/1.MP4")), platform::Value(Registry(root + "/A/2.MP4")),
       platform::Value(Registry(root + "/notes.txt", false))},
      kCT5GroupingSpan, request.discoveryId, nullptr);
  manager_->analysisTaskWithIdHasComeToAnEnd(request.discoveryId);
  drain();
  ASSERT_EQ(queue_->handovers.size(), 1u);
  const auto& handover = queue_->handovers[0];
  EXPECT_EQ(PathsOf(handover.details), (std::vector<std::string>{root + "/A/1.MP4", root + "/A/2.MP4"}));
  EXPECT_EQ(handover.grouping, kCT5GroupingSpan);
  EXPECT_EQ(handover.discoveryType, kCT5DiscoveryTypeUser);
  for (const auto& detail : handover.details)
    EXPECT_EQ(detail->additionalInformation()->stringForKey(kCT5DiscoveryRootKey), root);
  EXPECT_EQ(store_->created.size(), 2u) << "no database entry without decoders";
  EXPECT_TRUE(manager_->isIdle());
  // Exactly one change each way: busy when the discovery is counted, idle when it ends, with no
  // flicker while the reply is processed.
  EXPECT_EQ(idleChanges, (std::vector<bool>{false, true}));
  EXPECT_EQ(manager_->knownGroupsOfFilePathsConformingToGroupingParadigm(kCT5GroupingSpan).size(), 1u);
}

TEST_F(FormatAnalysis, KnownMergeGroupWinsOverSpanAndRepeatedGroupsAreKeptOnce) {
  const std::vector<std::string> paths{"/m/a.mov", "/m/b.mov", "/m/c.mov"};
  platform::Array registries;
  for (const auto& path : {paths[0], paths[1]}) registries.emplace_back(Registry(path));
  // No task has this id, yet the groups are still remembered. The pair is reported once as a span
  // and twice as a merge.
  for (int64_t grouping : {kCT5GroupingSpan, kCT5GroupingMerge, kCT5GroupingMerge})
    manager_->asynchronuslyProcessMetadataRegistryList(registries, grouping, "DiscTask-none", nullptr);
  // The same members in the other order are the same group.
  manager_->asynchronuslyProcessMetadataRegistryList(
      {platform::Value(Registry(paths[1])), platform::Value(Registry(paths[0]))}, kCT5GroupingMerge, "DiscTask-none",
      nullptr);
  drain();
  EXPECT_EQ(manager_->knownGroupsOfFilePathsConformingToGroupingParadigm(kCT5GroupingMerge).size(), 1u);
  EXPECT_TRUE(manager_->knownGroupsOfFilePathsConformingToGroupingParadigm(7).empty());
  // Forgets what the replies above may have queued, so that the handovers counted below come from
  // the known details alone.
  queue_->handovers.clear();
  for (const auto& path : paths) store_->knownDetails[path] = Detail(path);
  // The first two paths belong to both a span and a merge group and must leave as one merge
  // handover; the third is in no group and follows by itself, here not as an organic merge, unlike
  // the lone known file in the first test.
  manager_->analyzeFilePathsForHDMediaFiles(paths, kCT5DiscoveryTypeWatchFolder);
  drain();
  ASSERT_EQ(queue_->handovers.size(), 2u);
  EXPECT_EQ(PathsOf(queue_->handovers[0].details), (std::vector<std::string>{paths[0], paths[1]}));
  EXPECT_EQ(queue_->handovers[0].grouping, kCT5GroupingMerge);
  EXPECT_EQ(PathsOf(queue_->handovers[1].details), std::vector<std::string>{paths[2]});
  EXPECT_FALSE(queue_->handovers[1].mergeIsOrganic);
  EXPECT_EQ(queue_->handovers[1].discoveryType, kCT5DiscoveryTypeWatchFolder);
}

TEST_F(FormatAnalysis, DeliveredOutputIsAnalysedWithoutDatabasePostersOrBusyState) {
  manager_->analyzeFilePathsForHDMediaFiles({"/out/outFile.mov"}, kCT5DiscoveryTypeDeliveredOutput);
  const auto request = waitForRequest();
  EXPECT_FALSE(request.posters);
  EXPECT_EQ(store_->lookups, 0);
  // Checked while the request is still unanswered: the discovery has an id and is active, but is
  // not counted. Its end must still remove it from the active ids.
  EXPECT_TRUE(manager_->isIdle());
  manager_->processMetadataRegistryForFileSystemPath("/out/outFile.mov", Registry("/out/outFile.mov"),
                                                     request.discoveryId);
  manager_->analysisTaskWithIdHasComeToAnEnd(request.discoveryId);
  drain();
  EXPECT_EQ(queue_->outputsAnalysed.size(), 1u);
  EXPECT_TRUE(queue_->handovers.empty());
  EXPECT_TRUE(manager_->activeDiscoveryIds().empty());
}

TEST_F(FormatAnalysis, StaleWatchFolderReplyIsDroppedButItsEndSchedulesTheNextSearch) {
  manager_->analyzeFilePathsForHDMediaFiles({"/watch/a.mov"}, kCT5DiscoveryTypeWatchFolder);
  const auto request = waitForRequest();
  // Turned stale only after the request went out, so it is the reply that meets the outdated
  // watch. Dropping the details must not skip the end, which reports the paths and releases the
  // count.
  watch_->fresh = false;
  manager_->asynchronuslyProcessMetadataRegistryList({platform::Value(Registry("/watch/a.mov"))},
                                                     kCT5GroupingIndependent, request.discoveryId, nullptr);
  manager_->analysisTaskWithIdHasComeToAnEnd(request.discoveryId);
  drain();
  EXPECT_TRUE(queue_->handovers.empty());
  EXPECT_EQ(watch_->endedWatches, (std::vector<std::vector<std::string>>{{"/watch/a.mov"}}));
  EXPECT_TRUE(manager_->isIdle());
}

// A service that cannot be started, once more, leaves nothing registered or
// counted, and the requester's hook hears of the failure.
TEST_F(FormatAnalysis, NoServiceMeansNoTaskAndTheManagerStaysIdle) {
  launcher_->answers = false;
  std::optional<std::optional<std::string>> id;
  // The path is not in the store, so only a service could answer for it.
  manager_->analyzeFilePathsForHDMediaFiles({"/m/new.mov"}, kCT5DiscoveryTypeUser, nullptr,
                                            [&](const std::optional<std::string>& given) { id = given; });
  drain();
  ASSERT_TRUE(id.has_value());
  EXPECT_FALSE(id->has_value());
  EXPECT_EQ(launcher_->launches, 2) << "one launch and one retry";
  EXPECT_TRUE(manager_->isIdle());
  EXPECT_TRUE(manager_->activeDiscoveryIds().empty());
}

TEST(FormatAnalysisIds, DiscoveryIdsNeverRepeat) {
  std::set<std::string> ids;
  // The calls follow each other faster than a coarse clock may advance, so ids taken from the bare
  // time could collide; the set would swallow a duplicate and end up smaller than 200.
  for (int i = 0; i < 200; ++i) ids.insert(CT5FormatAnalysisManager::newDiscoveryId());
  EXPECT_EQ(ids.size(), 200u);
}

}  // namespace
