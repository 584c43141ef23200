/*
 * Exercises the bridge from checksum choice to the reply over a real connection, with a fake
 * preset and a fake transcode log. The fixture's log maps checksums to output paths and records
 * what it was asked, so tests can check both the question and the answer. A serial queue stands
 * for the main queue, and an empty sync on it waits for registration to finish. Connection names
 * carry the process id, so test processes running side by side do not claim the same name.
 */
#include "app/control/CT5Castorane4Bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/crypto/digest.h"
#include "platform/ipc/proxy.h"
#include "testing/app_control_fakes.h"
#include "testing/media_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vardelune_testing::TemporaryFolder;

// The shared fake preset, named as the bridge's preset and asking for MD5
// checksums of its sources.
class PostPreset : public app_control_fakes::FakePreset {
 public:
  PostPreset() : FakePreset("Dunmerrow Post", false) {}
  CT5TranscodePresetRef copy() const override { return std::make_shared<PostPreset>(); }
  std::string presetId() const override { return "post"; }
  // Bit 2 makes CT5ChecksumsOfFile compute SHA-1, so that is the digest expected for files read
  // here. It also means that only legacy types 6 and 7, which both become bit 2, have their given
  // value used.
  int64_t logSourceChecksumTypes() const override { return 2; }
};

// The bridge asks only for the post preset; the other operations return neutral values to satisfy
// the interface.
class PostPresets : public CT5TranscodePresetOperations {
 public:
  CT5TranscodePresetList activePresets() override { return {}; }
  CT5TranscodePresetRef dunmerrowPostPreset() override { return std::make_shared<PostPreset>(); }
  bool activeWatchFolderAnalysis() override { return false; }
  bool managedPresetsAreFreeOfProblems(int64_t, bool) override { return true; }
  CCSConversionOptionsObject conversionOptionsForPreset(
      const CT5TranscodePresetRef&, const std::vector<std::shared_ptr<HDFMediaFileDetail>>&) override {
    return nullptr;
  }
  void setAudioTrackOmissionRegistry(const CCSConversionOptionsObject&, const platform::Dictionary&) override {}
  void setTimeRangeDictionaries(const CCSConversionOptionsObject&, const platform::Array&) override {}
  CT5TimecodeSettingsRef newTimecodeInterface() override { return nullptr; }
};

// An absent checksum or type leaves its key out altogether, so the request class has to supply its
// own default.
platform::Dictionary Packaged(const std::string& source, std::optional<std::string> checksum,
                              std::optional<uint64_t> type) {
  platform::Dictionary packaged;
  packaged.set("sourceURL", platform::Value(platform::URL::fileURLWithPath(source)));
  if (checksum) packaged.set("checksumValue", platform::Value(*checksum));
  if (type) packaged.set("checksumType", platform::Value(*type));
  return packaged;
}

TEST(TVQProxyRetrievalRequest, PackagesArchivesAndCopiesWithTheirDefaults) {
  TVQProxyRetrievalRequest::registerArchivableClasses();
  auto plain = TVQProxyRetrievalRequest::proxyRetrievalRequestFromPackagedRequest<TVQAbridgedProxyRetrievalRequest>(
      Packaged("/m/a.mov", std::nullopt, std::nullopt));
  EXPECT_EQ(plain->checksumTypeForSource(), kTVQNoChecksumType);
  // The default type has no entry in the legacy table, so a request without a type ends up with
  // bit 0.
  EXPECT_EQ(CT5NormalizedChecksumTypeForLegacyAlgorithm(plain->checksumTypeForSource()), 0u);
  auto packaged = plain->packagedProxyRetrievalRequest();
  // The fallbacks 9 and true differ from the expected values, so a key missing from the package
  // cannot pass for a packaged default.
  EXPECT_EQ(packaged.unsignedIntegerForKey("startRegion", 9), 0u);
  EXPECT_EQ(packaged.unsignedIntegerForKey("duration"), 5u);
  EXPECT_FALSE(packaged.boolForKey("createFull", true));
  EXPECT_TRUE(packaged.boolForKey("createIfMissing"));
  EXPECT_FALSE(packaged.contains("proxyURL"));

  plain->setProxyFileURL(platform::URL::fileURLWithPath("/p/a.mov"));
  // A duration other than the default 5 shows that the archive and the copy carry the value over
  // instead of starting afresh.
  plain->setDurationOfAbridgedProxy(12);
  auto data = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(plain));
  auto back = platform::KeyedUnarchiver::unarchivedObjectOfClass<TVQAbridgedProxyRetrievalRequest>(
      "TVQAbridgedProxyRetrievalRequest", data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->packagedProxyRetrievalRequest(), plain->packagedProxyRetrievalRequest());
  // The bridge casts the result of copy() statically to the abridged class; this dynamic cast
  // proves that a copy really has that type.
  auto copy = std::dynamic_pointer_cast<TVQAbridgedProxyRetrievalRequest>(plain->copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->durationOfAbridgedProxy(), 12u);

  // Covers the whole table, including 6 and 7 sharing bit 2, and then 0, 8 and 9, which lie
  // outside it and give 0.
  const uint64_t legacy[] = {1, 2, 3, 4, 5, 6, 7, 0, 8, 9};
  const uint64_t bits[] = {1, 4, 16, 32, 64, 2, 2, 0, 0, 0};
  for (size_t i = 0; i < std::size(legacy); ++i) {
    EXPECT_EQ(CT5NormalizedChecksumTypeForLegacyAlgorithm(legacy[i]), bits[i]) << legacy[i];
  }
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = folder.file("source.mov");
    std::ofstream(source) << "source bytes";
    proxy = folder.file("proxy.mov");
    std::ofstream(proxy) << "proxy";
    CT5Castorane4BridgeEnvironment environment;
    environment.presets = std::make_shared<PostPresets>();
    environment.mainQueue = mainQueue;
    environment.connectionName = "bridge-test-" + std::to_string(getpid());
    // Stands in for the transcode log. It compares checksum values and ignores the bit they are
    // filed under, and like a real enumeration it ends once the block sets stop.
    environment.enumerateOutputFilePaths = [this](const std::string&, const std::string& title,
                                                  const platform::Dictionary& registry,
                                                  const CT5Castorane4BridgeEnvironment::PathBlock& block) {
      // Recorded before any matching, so a test can tell a look-up that found nothing from one
      // that never took place.
      registries.push_back(registry);
      EXPECT_EQ(title, "Dunmerrow Post");
      for (const auto& [bit, value] : registry) {
        auto found = logged.find(value.stringValue());
        if (found == logged.end()) continue;
        bool stop = false;
        for (const auto& path : found->second) {
          block(path, &stop);
          if (stop) return;
        }
      }
    };
    bridge = CT5Castorane4Bridge::create(environment);
  }

  TemporaryFolder folder;
  // Serial, so a block queued by the bridge has finished by the time a later sync returns.
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::serial("bridge test main queue");
  std::string source, proxy;
  std::map<std::string, std::vector<std::string>> logged;  // checksum → output paths
  std::vector<platform::Dictionary> registries;
  // Declared last and so destroyed first: the fixture lets go of the bridge while the log and the
  // folder that its look-up uses still exist.
  std::shared_ptr<CT5Castorane4Bridge> bridge;
};

// Checks which checksum the look-up is asked with. The log stays empty, so the results do not
// matter, only the recorded registry.
TEST_F(BridgeTest, ChecksumsComeFromTheRequestOrFromTheFile) {
  const std::string sha1 = platform::SHA1Hex(std::string_view("source bytes"));
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> checksum;
    std::optional<uint64_t> type;
    platform::Dictionary registry;  // what the lookup was asked with; empty: no lookup
  };
  // The key is the bit of the requested type, whichever way the value was obtained. Type 9 has no
  // bit, so the SHA-1 read from the file is filed under "0". An absent file gives no checksum when
  // no value was sent, so no look-up follows.
  const std::vector<Case> cases = {
      {"type 6 with a value: taken as SHA-1, the file is not read",
       folder.file("absent.mov"),
       "abc",
       6,
       {{"2", platform::Value("abc")}}},
      {"type 1 with a value: not a post checksum, the file is read", source, "abc", 1, {{"1", platform::Value(sha1)}}},
      {"type 9: the file is read", source, "abc", 9, {{"0", platform::Value(sha1)}}},
      {"no value", source, std::nullopt, 6, {{"2", platform::Value(sha1)}}},
      {"missing source", folder.file("absent.mov"), std::nullopt, 6, {}},
      {"a folder is not read", folder.path(), std::nullopt, 6, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a size of 1 below means this case made exactly one look-up.
    registries.clear();
    bridge->proxyRetrievalResultsForPackagedRequests({platform::Value(Packaged(c.path, c.checksum, c.type))});
    if (c.registry.empty()) {
      EXPECT_TRUE(registries.empty()) << c.name;
    } else {
      ASSERT_EQ(registries.size(), 1u) << c.name;
      EXPECT_EQ(registries[0], c.registry) << c.name;
    }
  }
  // A fifo would block a plain open; it is refused without reading.
  std::string fifo = folder.file("fifo");
  // Mode 0600 lets the user read the fifo, so it passes the access check and is refused for not
  // being a regular file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(CT5ChecksumsOfFile(fifo, 2, {}).empty());
  // The file holds 12 bytes, over the limit of 4, so its size alone rules it out before anything
  // is read.
  EXPECT_TRUE(CT5ChecksumsOfFile(source, 2, {.maximumBytes = 4}).empty());
}

TEST_F(BridgeTest, RepliesOverTheConnectionWithTheFoundProxiesOnly) {
  // The first path does not exist, so the bridge must pass over it and take the second. No other
  // checksum is logged, so the requests with "first" and "third" must be missing from the reply.
  logged["second"] = {folder.file("gone.mov"), proxy};
  // Shared pointers let the handler own what it writes to, even if a reply arrives after the test
  // body has ended.
  auto replied = std::make_shared<platform::DispatchSemaphore>(0);
  auto reply = std::make_shared<platform::Array>();
  auto root = std::make_shared<platform::ipc::RootObject>(CT5Castorane4RequesterProtocol());
  root->setHandler(kReturnProxyRetrievalResults, [replied, reply](const platform::Array& arguments) {
    *reply = arguments.at(0).arrayValue();
    // Signalled only after the reply is stored, so the test reads it once wait has returned and
    // not while it is being written.
    replied->signal();
    return platform::Value();
  });
  const std::string requesterName = "bridge-requester-" + std::to_string(getpid());
  auto requester = platform::ipc::Connection::registerName(requesterName, root);
  ASSERT_TRUE(requester);

  bridge->configureBroadcastConnection();
  // Registration runs as a block on this queue; the empty sync returns once that block is done,
  // and only then are the connection and its name set.
  mainQueue->sync([] {});
  ASSERT_TRUE(bridge->broadcastConnection());
  auto peer = platform::ipc::Proxy::lookup(*bridge->connectionName(), CT5Castorane4BridgeProtocol(), 20);
  ASSERT_TRUE(peer);
  platform::Array requests = {platform::Value(Packaged(source, std::string("first"), 6)),
                              platform::Value(Packaged(source, std::string("second"), 7)),
                              platform::Value(Packaged(source, std::string("third"), 6))};
  // The flag and the folder are both given, to show that neither makes the bridge create a proxy.
  peer->call(kSubmitProxyRetrievalRequests, {platform::Value(requests), platform::Value(true),
                                             platform::Value(folder.file("out")), platform::Value(requesterName)});
  ASSERT_TRUE(replied->wait(10));
  ASSERT_EQ(reply->size(), 1u);
  const auto& answer = (*reply)[0].dictionaryValue();
  EXPECT_EQ(answer.urlForKey("proxyURL").path(), proxy);
  // The answer repeats what the requester sent: type 7 comes back as 7, not as the bit 2 used for
  // the look-up, so the requester can match it to its own request.
  EXPECT_EQ(answer.stringForKey("checksumValue"), "second");
  EXPECT_EQ(answer.unsignedIntegerForKey("checksumType"), 7u);
  EXPECT_EQ(answer.unsignedIntegerForKey("duration"), 5u);
  EXPECT_FALSE(fs::exists(folder.file("out")));  // nothing is ever written

  // Nothing found: the requester still hears, with an empty list.
  peer->call(kSubmitProxyRetrievalRequests, {platform::Value(platform::Array{}), platform::Value(false),
                                             platform::Value(""), platform::Value(requesterName)});
  // The first wait used up the first signal, so this one can end only with a second reply.
  ASSERT_TRUE(replied->wait(10));
  EXPECT_TRUE(reply->empty());
  requester->invalidate();
}

// Submissions are handled in order: a message whose arguments do not fit is
// refused before the one after it, which legacy requesters send with a nil
// folder, is answered.
TEST_F(BridgeTest, RefusesASubmissionThatDoesNotFitAndTakesANilFolder) {
  logged["found"] = {proxy};
  auto replied = std::make_shared<platform::DispatchSemaphore>(0);
  // A list of replies rather than the latest one, so that an unexpected answer to the refused
  // message would be counted.
  auto replies = std::make_shared<std::vector<platform::Array>>();
  auto root = std::make_shared<platform::ipc::RootObject>(CT5Castorane4RequesterProtocol());
  root->setHandler(kReturnProxyRetrievalResults, [replied, replies](const platform::Array& arguments) {
    replies->push_back(arguments.at(0).arrayValue());
    replied->signal();
    return platform::Value();
  });
  const std::string requesterName = "bridge-typed-requester-" + std::to_string(getpid());
  auto requester = platform::ipc::Connection::registerName(requesterName, root);
  ASSERT_TRUE(requester);
  bridge->configureBroadcastConnection();
  mainQueue->sync([] {});
  auto peer = platform::ipc::Proxy::lookup(*bridge->connectionName(), CT5Castorane4BridgeProtocol(), 20);
  ASSERT_TRUE(peer);

  // A text where the list of requests goes.
  peer->call(kSubmitProxyRetrievalRequests, {platform::Value("not a list"), platform::Value(false), platform::Value(""),
                                             platform::Value(requesterName)});
  // The empty value is the nil folder: it decodes as an absent optional and must not cause the
  // message to be refused.
  peer->call(kSubmitProxyRetrievalRequests,
             {platform::Value(platform::Array{platform::Value(Packaged(source, std::string("found"), 6))}),
              platform::Value(false), platform::Value(), platform::Value(requesterName)});
  ASSERT_TRUE(replied->wait(10));
  // One reply in all. Had the first message been accepted, its answer would have come before this
  // one, because the retrieval queue is serial.
  ASSERT_EQ(replies->size(), 1u);
  ASSERT_EQ(replies->front().size(), 1u);
  EXPECT_EQ(replies->front()[0].dictionaryValue().urlForKey("proxyURL").path(), proxy);
  requester->invalidate();
}

// The replies go out from the bridge's own queue: a main queue that is busy
// (or a requester whose look-up waits) never holds them, and they never hold it.
TEST_F(BridgeTest, RepliesGoOutWhileTheMainQueueIsBusy) {
  auto replied = std::make_shared<platform::DispatchSemaphore>(0);
  auto root = std::make_shared<platform::ipc::RootObject>(CT5Castorane4RequesterProtocol());
  root->setHandler(kReturnProxyRetrievalResults, [replied](const platform::Array&) {
    replied->signal();
    return platform::Value();
  });
  const std::string requesterName = "bridge-busy-requester-" + std::to_string(getpid());
  auto requester = platform::ipc::Connection::registerName(requesterName, root);
  ASSERT_TRUE(requester);
  bridge->configureBroadcastConnection();
  // This must come before the queue is blocked below, since registration itself needs the main
  // queue.
  mainQueue->sync([] {});
  auto peer = platform::ipc::Proxy::lookup(*bridge->connectionName(), CT5Castorane4BridgeProtocol(), 20);
  ASSERT_TRUE(peer);

  auto released = std::make_shared<platform::DispatchSemaphore>(0);
  // Holds the main queue for up to 60, well beyond the 10 the test waits, so a reply that needed
  // this queue could not arrive in time.
  mainQueue->async([released] { released->wait(60); });
  peer->call(kSubmitProxyRetrievalRequests, {platform::Value(platform::Array{}), platform::Value(false),
                                             platform::Value(""), platform::Value(requesterName)});
  EXPECT_TRUE(replied->wait(10)) << "the reply waited for the main queue";
  // Frees the main queue at once, so that the blocked task does not sit out its full wait after
  // the test.
  released->signal();
  requester->invalidate();
}

}  // namespace
