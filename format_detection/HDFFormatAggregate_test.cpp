/*
 * Checks the process-wide aggregate: the content and order of its utility lists, the first-match
 * search, and the registry of decodable files. Three fakes with fixed answers are registered under
 * class names from the discovery order, so results depend on a piece of a file name and not on
 * real card media. The suite setup must run before the lists are read, because they are built from
 * the class table, and the teardown hands the borrowed names back. Both the search and the walk
 * use real files, written to a temporary folder.
 */
#include "format_detection/HDFFormatAggregate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFDPXUtility.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFRedUtility.h"
#include "format_detection/HDFSonyXDCAMExUtility.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// The longest wait for an answer, not a delay: wait_for returns as soon as the promise is set.
constexpr auto kWait = std::chrono::seconds(30);

// Card utilities with fixed answers, registered under names of the discovery order.
template <int Id>
class FakeUtility : public HDFUtility, public HDFDecoderUtility {
 public:
  FakeUtility() : HDFUtility("Fake " + std::to_string(Id), "", 0, 0, 0) {}
  std::vector<std::string> archiveClassNames() const override { return {className(), "HDFUtility", "NSObject"}; }
  // The name decides which place in the discovery order a fake takes. Id 3 and any other Id share
  // the last name, so a fourth fake needs a branch of its own here and a matching restore in
  // TearDownTestSuite.
  static std::string className() {
    return Id == 1 ? "HDFSonyXDCAMExUtility" : Id == 2 ? "HDFRedUtility" : "HDFDPXUtility";
  }
  // A file outside the claim gets 2, which lets the search go on to the next utility; plain.mov
  // passes all three fakes this way and reaches the Apple utility. The match is case-sensitive and
  // looks only at the last path component.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completion) override {
    ++asked;
    completion(url.lastPathComponent().find(claims) != std::string::npos ? answer : 2);
  }
  // Uses the same test as the node type question, but ignores the answer value, so a claim alone
  // makes the fake a video decoder of the file.
  bool fileAtURLHasVideoTrack(const platform::URL& url) override {
    return url.lastPathComponent().find(claims) != std::string::npos;
  }
  bool fileAtURLHasAudioTrack(const platform::URL&) override { return false; }
  std::optional<platform::Array> trackDecodingInformationForMediaVolumeAtURL(const platform::URL&) override {
    return {};
  }
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL&, ImageCompletion c) override { c(nullptr); }
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL&, uint64_t, ImageCompletion c) override {
    c(nullptr);
  }
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL&, const std::vector<double>&,
                                                               uint64_t, TiffDataCompletion c) override {
    c({});
  }
  // The default is a control character that the file names here do not contain, so a fake claims
  // nothing until the setup configures it. An empty string would be found in every name and claim
  // everything.
  std::string claims = "\x01";
  uint64_t answer = 137;
  std::atomic<int> asked{0};
};

struct Match {
  HDFUtilityRef utility;
  uint64_t nodeType = 0;
};

// Turns the asynchronous search into a blocking call. The completion may run on this thread or on
// the search queue, hence the promise and the atomic counter; the counter matters because a second
// set_value would throw. The URL must come back unchanged even when nothing matches.
Match Discover(const platform::URL& url, const HDFUtilityList& list) {
  std::promise<Match> found;
  std::atomic<int> calls{0};
  HDFFormatAggregate::sharedInstance()->discoverFirstMatchingFormatUtilityForItemAtURL(
      url, list, [&](const HDFUtilityRef& utility, const platform::URL& answered, uint64_t type) {
        EXPECT_EQ(answered, url);
        if (calls++ == 0) found.set_value({utility, type});
      });
  // Taking the future after the search has started is fine: a value set earlier stays in the
  // promise's shared state.
  auto result = found.get_future();
  EXPECT_EQ(result.wait_for(kWait), std::future_status::ready);
  return result.get();
}

class HDFFormatAggregateTest : public ::testing::Test {
 protected:
  // Runs once, before the first test. The real classes go in first so that the fakes, registered
  // after them, hold the three names. The claims sit on shared instances and therefore last for
  // all tests of the suite.
  static void SetUpTestSuite() {
    HDFRegisterFormatUtilities();
    HDFRegisterUtilityClass<FakeUtility<1>>();
    HDFRegisterUtilityClass<FakeUtility<2>>();
    HDFRegisterUtilityClass<FakeUtility<3>>();
    HDFSharedInstanceOf<FakeUtility<1>>()->claims = "C0001";
    HDFSharedInstanceOf<FakeUtility<2>>()->claims = ".R3D";
    HDFSharedInstanceOf<FakeUtility<2>>()->answer = 1;
    HDFSharedInstanceOf<FakeUtility<3>>()->claims = "A001";
    HDFSharedInstanceOf<FakeUtility<3>>()->answer = 65544;
  }
  // The real classes come back for the tests that run after these in one process.
  static void TearDownTestSuite() {
    HDFRegisterUtilityClass<HDFSonyXDCAMExUtility>();
    HDFRegisterUtilityClass<HDFRedUtility>();
    HDFRegisterUtilityClass<HDFDPXUtility>();
  }
  // Each test gets its own fixture object and so its own folder, unlike the fakes, which are
  // shared.
  TemporaryFolder folder;
};

TEST_F(HDFFormatAggregateTest, ListsFollowTheTableAndSkipClassesNotBuilt) {
  const auto aggregate = HDFFormatAggregate::sharedInstance();
  const auto names = [](const HDFUtilityList& list) {
    std::vector<std::string> out;
    for (const auto& utility : list) out.push_back(utility->archiveClassNames().front());
    return out;
  };
  // The expected order below adds up to the same number, 7 raw and frame formats + 16 cards + 2
  // engines = 25, so every class of the table has to be present in this build.
  EXPECT_EQ(HDFFormatDiscoveryOrderClassNames().size(), 25u);
  const std::vector<std::string> cards = {"HDFCanonEOSConsumerUtility",
                                          "HDFGoProHeroUtility",
                                          "HDFJVCProHDProResUtility",
                                          "HDFSonyXDCAMExUtility",
                                          "HDFJVCProHDXDCAMUtility",
                                          "HDFSonyNXCAMUtility",
                                          "HDFPanasonicAVCCAMUtility",
                                          "HDFCanonAVCHDUtility",
                                          "HDFCanonXFUtility",
                                          "HDFCanonEOSCinemaUtility",
                                          "HDFPanasonicP2Utility",
                                          "HDFPanasonicVaricamUtility",
                                          "HDFSonyXDCAMHDUtility",
                                          "HDFSonyXAVCMXFUtility",
                                          "HDFAVCHDUtility",
                                          "HDFMXFUtility"};
  std::vector<std::string> discovery = {
      "HDFARRIRawUtility",        "HDFArriMXFUtility", "HDFAdobeCinemaDNGUtility",  "HDFDPXUtility",
      "HDFBlackMagicURSAUtility", "HDFRedUtility",     "HDFRawImageSequenceUtility"};
  discovery.insert(discovery.end(), cards.begin(), cards.end());
  discovery.insert(discovery.end(), {"HDFAppleAVUtility", "HDFFFmpegUtility"});
  EXPECT_EQ(names(aggregate->orderedUtilitiesByFormatDiscoverySpeed()), discovery);
  // This list has an order of its own: Red comes before Arri MXF here, although the discovery
  // order asks Arri MXF first.
  EXPECT_EQ(names(aggregate->videoFileDecoders()),
            (std::vector<std::string>{"HDFRedUtility", "HDFArriMXFUtility", "HDFAppleAVUtility", "HDFFFmpegUtility"}));
  // The first fake implements the decoder interface and is still expected under its card name, so
  // membership follows the class name and not the interface.
  EXPECT_EQ(names(aggregate->orderedNonDecoderUtilitiesByFormatDiscoverySpeed()), cards);
  EXPECT_EQ(names(HDFFormatAggregate::formatUtilitiesOrderedByPrecedence()),
            (std::vector<std::string>{"HDFAppleAVUtility", "HDFFFmpegUtility"}));
  EXPECT_EQ(aggregate->utilityWithName("Apple"), HDFAppleAVUtility::sharedInstance());
  EXPECT_EQ(aggregate->utilityWithName("Format"), nullptr);
  EXPECT_EQ(aggregate->utilityWithName("apple"), nullptr);
  EXPECT_EQ(aggregate->subsequentUtilityInPrecendenceOrderingForUtility(HDFAppleAVUtility::sharedInstance()),
            HDFFFmpegUtility::sharedInstance());
  EXPECT_EQ(aggregate->subsequentUtilityInPrecendenceOrderingForUtility(HDFFFmpegUtility::sharedInstance()), nullptr);
  int seen = 0;
  // The flag becomes false at the first utility and true at the second, so a count of 2 shows that
  // the enumeration ends right after the stop.
  aggregate->enumerateAllUtilities([&](const HDFUtilityRef&, bool* stop) { *stop = ++seen == 2; });
  EXPECT_EQ(seen, 2);
}

TEST_F(HDFFormatAggregateTest, FirstMatchFollowsTheDiscoveryOrder) {
  TestMovieOptions options;
  options.timecode = "";
  options.frameCount = 5;
  const std::string clip = folder.file("C0001.MP4");
  const std::string plain = folder.file("plain.mov");
  const std::string sound = folder.file("sound.wav");
  ASSERT_TRUE(WriteTestMovie(clip, options));
  ASSERT_TRUE(WriteTestMovie(plain, options));
  TestMovieOptions wav = options;
  wav.videoEncoder = "";
  wav.audioEncoder = "pcm_s16le";
  wav.container = "wav";
  ASSERT_TRUE(WriteTestMovie(sound, wav));

  const auto order = HDFFormatAggregate::sharedInstance()->orderedUtilitiesByFormatDiscoverySpeed();
  const Match card = Discover(platform::URL::fileURLWithPath(clip), order);
  EXPECT_EQ(card.utility, HDFSharedInstanceOf<FakeUtility<1>>()) << "the card utility comes before the engines";
  EXPECT_EQ(card.nodeType, 137u);
  // No fake claims this name, so the answer has to come from the real engines, where Apple is
  // asked before FFmpeg.
  const Match movie = Discover(platform::URL::fileURLWithPath(plain), order);
  EXPECT_EQ(movie.utility, HDFAppleAVUtility::sharedInstance());
  EXPECT_EQ(movie.nodeType, 9u);
  const Match audio = Discover(platform::URL::fileURLWithPath(sound), order);
  EXPECT_EQ(audio.utility, nullptr) << "audio alone is no video essence";
  // An empty URL and, below, an empty list must still run the completion with a null utility;
  // otherwise the wait in Discover would time out.
  EXPECT_EQ(Discover(platform::URL(), order).utility, nullptr);
  EXPECT_EQ(Discover(platform::URL::fileURLWithPath(plain), {}).utility, nullptr);
}

TEST_F(HDFFormatAggregateTest, DecodableFileRegistry) {
  const auto aggregate = HDFFormatAggregate::sharedInstance();
  const std::string text = folder.file("notes.txt");
  std::ofstream(text) << "x";
  // A listed file is registered even when no decoder claims it.
  const auto one = aggregate->decodableFileRegistryForFileSystemPaths({text});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].second.empty());
  for (const std::string ignored : {"txt", "TXT", ".txt"}) {
    // The extension matches with or without its dot and in either case. The largest threshold
    // keeps the entry limit from being the reason for an empty result.
    EXPECT_TRUE(aggregate->decodableFileRegistryForFileSystemPaths({text}, UINT64_MAX, {ignored}).empty()) << ignored;
  }
  EXPECT_TRUE(aggregate->decodableFileRegistryForFileSystemPaths({".hidden", folder.file("missing")}).empty());

  // Deep search: frame folders register once and hide their contents and,
  // as a text prefix ignoring case, their neighbours' too.
  const std::string root = folder.file("X");
  // mkdir creates one level only, so the root has to exist before its subfolders, and those before
  // the files.
  mkdir(root.c_str(), 0700);
  for (const std::string sub : {"/A001", "/a0012", "/B"}) mkdir((root + sub).c_str(), 0700);
  // Each temporary stream closes at the end of its statement, so the files are on disk before the
  // walk. All four names contain .R3D and would be claimed by the second fake; only the folder
  // rules and the leading dot keep three of them out.
  std::ofstream(root + "/A001/f1.R3D") << "x";
  std::ofstream(root + "/a0012/hidden.R3D") << "x";
  std::ofstream(root + "/B/.secret.R3D") << "x";
  std::ofstream(root + "/B/take.R3D") << "x";
  const auto registry = aggregate->decodableFileRegistryForFileSystemPaths({root});
  std::vector<std::string> paths;
  for (const auto& [path, decoders] : registry) paths.push_back(path.substr(root.size()));
  // The third fake claims A001 but not a0012, as its match is case-sensitive. a0012 is missing
  // because its path begins with that of A001 when case is ignored.
  EXPECT_EQ(paths, (std::vector<std::string>{"/A001", "/B/take.R3D"}));
  // A folder given with a trailing "/" (or twice) is the same folder, searched once.
  for (const std::vector<std::string>& given :
       {std::vector<std::string>{root + "/"}, {root + "//"}, {root, root + "/"}, {folder.path() + "//X/"}}) {
    // Cutting at root.size() also checks the spelling of the stored paths: a trailing slash kept
    // from the input would leave "//A001" instead of "/A001". Giving the folder twice must yield
    // two entries, not four.
    std::vector<std::string> found;
    for (const auto& [path, decoders] : aggregate->decodableFileRegistryForFileSystemPaths(given))
      found.push_back(path.substr(root.size()));
    EXPECT_EQ(found, (std::vector<std::string>{"/A001", "/B/take.R3D"})) << given.front();
  }
  // The same tree gives two entries without a limit, so a threshold of 1 has to end the walk after
  // the first.
  const auto limited = aggregate->decodableFileRegistryForFileSystemPaths({root}, 1, {});
  EXPECT_EQ(limited.size(), 1u);
}

}  // namespace
