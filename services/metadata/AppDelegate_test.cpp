// The service's steps driven in this process: the path split, bounded
// analysis waits, partner limits, posters, snapshots and the one-by-one
// requests, with replies going to a fake application over a real connection.
#include "services/metadata/AppDelegate.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMetadataKeys.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/graphics/bitmap.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/system/file_tree.h"
#include "testing/programs/metadata_test_service/fake_application.h"
#include "testing/programs/metadata_test_service/fake_card_utilities.h"
#include "testing/card_tree_fixtures.h"
#include "testing/media_fixtures.h"
#include "testing/seams/log_capture.h"

using namespace vardelune_testing;
using orv_fakes::FakeApplication;
namespace sel = orv_selector;

namespace {

// A card utility that never answers for files named "STALL…": its search
// completions are kept and run only when the test lets them go.
class StallingUtility : public HDFUtility {
 public:
  StallingUtility() : HDFUtility("Stalling", "", 0, 0, 0) {}
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFGoProHeroUtility", "HDFUtility", "NSObject"};
  }
  // Only names that begin with STALL are held; the search at position 0 does not match the word
  // further on. All other items get the answer 0 at once.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completion) override {
    if (url.lastPathComponent().rfind("STALL", 0) != 0) return completion(0);
    // Searches may come from worker threads while the test thread calls release.
    std::lock_guard lock(mutex);
    held.push_back(std::move(completion));
  }
  // The completions are moved out under the lock and run without it, so one that leads to another
  // search can take the mutex again without a deadlock.
  void release() {
    std::vector<HDFNodeTypeCompletion> completions;
    {
      std::lock_guard lock(mutex);
      completions.swap(held);
    }
    for (auto& completion : completions) completion(0);
  }
  std::mutex mutex;
  std::vector<HDFNodeTypeCompletion> held;
};

// A decoder that delivers a fixed list of TIFF frames and records the locations it was asked for.
class FrameDecoder : public HDFUtility, public HDFDecoderUtility {
 public:
  // The frames are given at construction and delivered for any URL, so tests with this decoder
  // need no real movie. An empty list plays a decoder that answers in time but has nothing to
  // offer.
  explicit FrameDecoder(std::vector<platform::Data> frames) : frames_(std::move(frames)) {}
  std::vector<std::string> archiveClassNames() const override { return {"HDFUtility", "NSObject"}; }
  bool fileAtURLHasVideoTrack(const platform::URL&) override { return true; }
  bool fileAtURLHasAudioTrack(const platform::URL&) override { return false; }
  std::optional<platform::Array> trackDecodingInformationForMediaVolumeAtURL(const platform::URL&) override {
    return std::nullopt;
  }
  // Both single-image forms answer null at once, which makes createImageForVideoFile pass over
  // this decoder.
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL&, ImageCompletion c) override { c(nullptr); }
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL&, uint64_t, ImageCompletion c) override {
    c(nullptr);
  }
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL&,
                                                               const std::vector<double>& locations, uint64_t width,
                                                               TiffDataCompletion c) override {
    // Recorded on the calling thread before the answer is sent, so the test can read both values
    // once createImagesForVideoFile has returned.
    askedLocations = locations;
    askedWidth = width;
    // The answer comes from another thread, so the service really has to wait for it. The block
    // has its own copy of the frames and does not touch the decoder.
    platform::DispatchQueue::global()->async([c, frames = frames_] { c(frames); });
  }
  std::vector<double> askedLocations;
  uint64_t askedWidth = 0;

 private:
  std::vector<platform::Data> frames_;
};

// All bytes of the bitmap get the same value, so two shades give files that differ and one shade
// gives equal files. The 320 by 180 size allows a clean halving to 160 by 90.
platform::Data TiffFrame(uint8_t shade) {
  platform::Bitmap bitmap = platform::Bitmap::rgba8(320, 180);
  std::fill(bitmap.bytes.begin(), bitmap.bytes.end(), shade);
  return platform::EncodeTIFF(bitmap);
}

// Reads the file as raw bytes for comparing images. A file that cannot be opened gives an empty
// string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test framework builds a new fixture for each test, so the folder, the fake application, the
// delegate and the termination count all start afresh.
class AppDelegateTest : public ::testing::Test {
 protected:
  // Registration is needed once for the whole suite and is not repeated for each test.
  static void SetUpTestSuite() {
    orv_fakes::RegisterFakeCardUtilities();
    HDFRegisterUtilityClass<StallingUtility>();
  }
  void SetUp() override {
    ASSERT_TRUE(application.isRegistered());
    // Replies go to whichever application is named here; tests that need separate replies name
    // another one later.
    delegate->setParentSignature(application.name());
    delegate->setSuicideDelay(0);
    // The handler counts the terminations, so a test can see that the timer ran and go on
    // afterwards. It takes the mutex because it may run on another thread than the test.
    delegate->setTerminationHandler([this] {
      std::lock_guard lock(mutex);
      ++terminations;
    });
  }
  int terminationCount() {
    std::lock_guard lock(mutex);
    return terminations;
  }
  // Writes a five-frame movie of 64 by 36 pixels without a timecode under the given name. EXPECT
  // is used because ASSERT returns without a value and cannot stand in a function that returns a
  // string.
  std::string movie(const std::string& name) {
    TestMovieOptions options;
    options.width = 64;
    options.height = 36;
    options.frameCount = 5;
    options.timecode = "";
    const std::string path = folder.file(name);
    EXPECT_TRUE(WriteTestMovie(path, options));
    return path;
  }

  TemporaryFolder folder;
  FakeApplication application;
  std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
  std::mutex mutex;
  int terminations = 0;
};

}  // namespace

TEST_F(AppDelegateTest, SplitComparesWholePathComponents) {
  ASSERT_EQ(::mkdir(folder.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.file("a/b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.file("a/bc").c_str(), 0755), 0);
  // One byte of text is enough here: the expected lists follow from the names and from what
  // exists, not from the contents.
  for (const char* name : {"a/bc/x.mov", "a/b/y.mov", "a/.hidden.mov"}) std::ofstream(folder.file(name)) << "x";
  const std::string b = folder.file("a/b"), x = folder.file("a/bc/x.mov"), y = folder.file("a/b/y.mov");
  // With grouping on, a file inside a given folder is dropped in favour of the folder, in
  // whichever order they come; with it off, both stay. A folder given twice comes back once, and a
  // hidden or missing file gives nothing.
  struct Case {
    std::vector<std::string> paths;
    bool group;
    std::vector<std::string> files, folders;
  } cases[] = {
      // A file of /a/bc does not lie under the accepted folder /a/b.
      {{b, x}, true, {x}, {b}},
      {{y, b}, true, {}, {b}},
      {{y, b}, false, {y}, {b}},
      {{b, b}, true, {}, {b}},
      {{folder.file("a/.hidden.mov"), folder.file("a/none.mov")}, true, {}, {}},
  };
  for (const auto& c : cases) {
    const auto [files, folders] = AppDelegate::filePathsBrokenIntoDisjointDirectoriesAndFilePaths(c.paths, c.group);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(folders, c.folders);
  }
  // The comparison ignores case, and a name without a dot has no extension, even if the whole name
  // equals one.
  EXPECT_TRUE(AppDelegate::filePathHasExtensionInList("/x/A.MOV", {"txt", "mov"}));
  EXPECT_FALSE(AppDelegate::filePathHasExtensionInList("/x/mov", {"mov"}));
}

TEST_F(AppDelegateTest, AStalledAnalysisGivesNoEntryAndTheDiscoveryGoesOn) {
  movie("STALL.mov");
  const std::string good = movie("good.mov");
  // The low limit makes the service give up on the held search soon, so the test does not take as
  // long as the normal wait.
  delegate->setAnalysisTimeLimit(1);
  platform::ScopedLogCapture log;
  ORVGroupingDiscoveryRequest request;
  request.paths = {platform::Value(platform::URL::fileURLWithPath(folder.path()))};
  request.discoveryId = "DiscTask-7";
  delegate->discoverGroupings(request);
  HDFSharedInstanceOf<StallingUtility>()->release();  // a late answer touches nothing freed

  ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
  const auto replies = application.replies();
  // One reply with the entries and one with the count. The stalled file adds no reply of its own
  // and does not show up in the count.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].arguments[1].integerValue(), kORVGroupingIndependent);
  // The single entry has to be the good movie, which shows that giving up on one file does not
  // cost the others their place.
  const auto entries = orv_fakes::DecodeEntries(replies[0].arguments[0].dataValue()).arrayValue();
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries[0].dictionaryValue();
  EXPECT_EQ(entry.stringForKey(kORVEntryFilePathKey), good);
  EXPECT_EQ(entry.dictionaryForKey(kORVEntryMetadataKey)->stringForKey(kORVMetadataPrettyFrameRateKey), "25.00");
  EXPECT_EQ(replies[1].arguments[1].unsignedIntegerValue(), 1u);
  EXPECT_TRUE(log.contains("STALL.mov did not finish in time"));
}

TEST_F(AppDelegateTest, PartnerSearchKeepsToItsAncestorAndLimits) {
  const std::string root = folder.file("cards");
  std::vector<std::string> clips;
  // Both cards hold a clip of the same name, which makes them candidates for the volumes of one
  // clip. The paths come back in clips in the order of the cards.
  ASSERT_TRUE(WriteXDCAMEXCardTree(root, {{"CARD_A", "100_0001_01"}, {"CARD_B", "100_0001_01"}}, &clips));
  const auto card = HDFSharedInstanceOf<orv_fakes::FakeXDCAMExUtility>();
  const auto decoders = HDFUtilityList{HDFAppleAVUtility::sharedInstance()};
  const auto entry = delegate->analysisEntryForFileURL(platform::URL::fileURLWithPath(clips[0]), decoders, card);
  ASSERT_TRUE(entry);
  // Reduces the result to its file paths, so that each case compares both the members and their
  // order.
  const auto volumes = [](const ORVPartnerAssociations& found) {
    std::vector<std::string> paths;
    for (const auto& value : found.volumeEntries) {
      paths.push_back(value.dictionaryValue().stringForKey(kORVEntryFilePathKey));
    }
    return paths;
  };
  // The ancestor bounds the search: the common root finds both clips, one card's folder only the
  // clip in it. In every case the entry's own clip is part of the result.
  struct Case {
    std::string ancestor;
    std::vector<std::string> volumes;
  } cases[] = {
      {root, {clips[0], clips[1]}},
      {root + "/CARD_A", {clips[0]}},
      {root + "/CARD", {clips[0]}},  // a text prefix of both cards is neither's folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(volumes(delegate->partnershipAssociationsForHDMediaEntry(*entry, nullptr, &c.ancestor)), c.volumes)
        << c.ancestor;
  }
  // The first clip has no sound file beside it, so the key has to be absent and not merely empty.
  EXPECT_FALSE(entry->dictionaryForKey(kORVEntryMetadataKey)->contains(kHDFMediaMetadataExternalAudioInfoDictionary));

  // A clip with its sound beside it: the sound's merged metadata under its path.
  TestMovieOptions wav;
  // Without a video encoder the fixture writes sound alone.
  wav.videoEncoder = "";
  wav.audioEncoder = "pcm_s16le";
  wav.container = "wav";
  wav.timecode = "";
  // Four characters are the dot and a three-letter extension, so the sound gets the clip's own
  // stem with .WAV behind it.
  const std::string sound = clips[1].substr(0, clips[1].size() - 4) + ".WAV";
  ASSERT_TRUE(WriteTestMovie(sound, wav));
  // Analysed only now, as the sound has to be on disk when the clip's neighbours are looked at.
  const auto withSound = delegate->analysisEntryForFileURL(platform::URL::fileURLWithPath(clips[1]), decoders, card);
  ASSERT_TRUE(withSound);
  const auto* external =
      withSound->dictionaryForKey(kORVEntryMetadataKey)->dictionaryForKey(kHDFMediaMetadataExternalAudioInfoDictionary);
  ASSERT_TRUE(external);
  ASSERT_TRUE(external->dictionaryForKey(sound)) << "keyed by the audio file's path";
  EXPECT_TRUE(external->dictionaryForKey(sound)->contains(kHDFMediaMetadataAudioInfoDictionary));

  // A given registry replaces the search on disk. The second card's clip is still there but is not
  // in the registry, so only the entry itself remains.
  platform::Array unrelated{platform::Value(platform::Dictionary{{kORVEntryFilePathKey, "/elsewhere.MP4"}})};
  const auto limited = delegate->partnershipAssociationsForHDMediaEntry(*entry, &unrelated);
  EXPECT_EQ(volumes(limited), std::vector<std::string>{clips[0]});
  EXPECT_EQ(limited.knownEntries.size(), 2u) << "the entry and the registry's, nothing analysed";
}

TEST_F(AppDelegateTest, AVolumesClipsComeInItsOrderEachWithPostersOfItsOwn) {
  // Twelve cards holding a clip of one name: the fake card utility takes them
  // for the volumes of one clip. Its entries come in the volume's order, and
  // no two posters share a file although the clips share their name.
  const std::string root = folder.file("cards");
  std::vector<CardClip> clips;
  // The numbers run from 10 to 21 and all have two digits, so the order of the text is also the
  // order of the numbers and the expected order is plain.
  for (int i = 10; i < 22; ++i) clips.push_back({"CARD_" + std::to_string(i), "100_0001_01"});
  std::vector<std::string> paths;
  ASSERT_TRUE(WriteXDCAMEXCardTree(root, clips, &paths));
  // The folder is not made beforehand, so the posters arriving in it also show that a missing
  // output folder is no obstacle.
  const std::string posters = folder.file("posters");
  ORVGroupingDiscoveryRequest request;
  request.paths.emplace_back(root);
  request.desiredGroupings = kORVDesiredMergeSeries;
  request.discoveryId = "cards";
  request.createImagesForVideoFiles = true;
  request.imageOutputDirectory = posters;
  delegate->discoverGroupings(request);
  ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
  // One inner list per reply that carries a merged series. Two replies of six clips would thus
  // differ from one reply of twelve.
  std::vector<std::vector<std::string>> series;
  std::set<std::string> images;
  size_t imageCount = 0;
  for (const auto& reply : application.replies()) {
    // The final count arrives through the same connection and has no entries to decode.
    if (reply.selector != sel::kEncodedHDInformationFileRegistryGroupings) continue;
    const platform::Value entries = orv_fakes::DecodeEntries(reply.arguments[0].dataValue());
    if (reply.arguments[1].integerValue() == kORVGroupingMergeSeries) series.emplace_back();
    for (const auto& entry : entries.arrayValue()) {
      const auto& dictionary = entry.dictionaryValue();
      const std::string path = dictionary.stringForKey(kORVEntryFilePathKey);
      if (reply.arguments[1].integerValue() == kORVGroupingMergeSeries) series.back().push_back(path);
      const std::string image = dictionary.stringForKey(kORVEntryImageFileKey);
      EXPECT_TRUE(platform::IsRegularFile(image)) << path;
      // The set drops repeated paths while imageCount goes up for each entry, so the two can only
      // agree if no path was used twice.
      images.insert(image);
      ++imageCount;
    }
  }
  // Demands exactly one series with all twelve clips in the order of the cards.
  EXPECT_EQ(series, std::vector<std::vector<std::string>>{paths});
  EXPECT_EQ(images.size(), imageCount) << "each poster has a file of its own";
  // The folder holds as many files as there are entries, so no attempt left an extra file behind.
  EXPECT_EQ(platform::SortedDirectoryEntries(posters)->size(), imageCount);
}

TEST_F(AppDelegateTest, ClipsAreEachOpenedOnceWithAndWithoutPosters) {
  // Every look at a clip (its decoders, its format search, its metadata, its
  // timecode, its partner entry, its poster) shares one opening of it.
  std::vector<CardClip> clips;
  for (int i = 10; i < 18; ++i) clips.push_back({"CARD_" + std::to_string(i), "100_0001_01"});
  std::vector<std::string> cardClips;
  ASSERT_TRUE(WriteXDCAMEXCardTree(folder.file("cards"), clips, &cardClips));
  std::vector<std::string> movies;
  ASSERT_EQ(::mkdir(folder.file("movies").c_str(), 0755), 0);
  // The four movies are called A000_C001.mov to A003_C001.mov. As plain files in one folder they
  // take another way through the discovery than the eight card clips.
  for (int i = 0; i < 4; ++i) {
    movies.push_back(folder.file("movies/A00" + std::to_string(i) + "_C001.mov"));
    ASSERT_TRUE(WriteTestMovie(movies.back(), {}));
  }
  const struct {
    std::string root;
    std::vector<std::string> clips;
  } trees[] = {{folder.file("cards"), cardClips}, {folder.file("movies"), movies}};
  // Each tree is searched twice, without and with posters, and the same number of openings is
  // demanded both times: making a poster must not cost another one.
  for (const auto& tree : trees) {
    for (const bool posters : {false, true}) {
      SCOPED_TRACE(tree.root + (posters ? " with posters" : " without posters"));
      // All four runs use one fake application. Without this, the wait below would be met at once
      // by the count of the run before.
      application.clear();
      ORVGroupingDiscoveryRequest request;
      request.paths.emplace_back(tree.root);
      request.desiredGroupings = kORVDesiredMergeSeries;
      request.discoveryId = "opened once";
      request.createImagesForVideoFiles = posters;
      // The posters go beside the searched tree, not into it, where a discovery could come across
      // them as files.
      if (posters) request.imageOutputDirectory = tree.root + "-posters";
      // The counter keeps running over all tests, so only the difference over one discovery says
      // something.
      const uint64_t before = platform::ffmpeg::StreamInformationReads();
      delegate->discoverGroupings(request);
      ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
      EXPECT_EQ(application.replies().back().arguments[1].unsignedIntegerValue(), tree.clips.size());
      // Eight reads for the cards and four for the movies: a clip probed again by any of the steps
      // would raise the difference above the number of clips.
      EXPECT_EQ(platform::ffmpeg::StreamInformationReads() - before, tree.clips.size());
      if (posters) {
        EXPECT_EQ(platform::SortedDirectoryEntries(request.imageOutputDirectory)->size(), tree.clips.size());
      }
    }
  }
}

TEST_F(AppDelegateTest, PostersRepeatTheLastFrameAndAskTheNextDecoder) {
  // This file is not created; the fake decoders do not look at the URL, and the service takes only
  // the stem for the poster names from it.
  const std::string video = folder.file("clip.mov");
  const std::string posters = folder.file("posters");
  ASSERT_EQ(::mkdir(posters.c_str(), 0755), 0);
  // The first decoder answers in time but with no frames, so nothing is written for it and the
  // second has to be asked.
  auto empty = std::make_shared<FrameDecoder>(std::vector<platform::Data>{});
  auto two = std::make_shared<FrameDecoder>(std::vector<platform::Data>{TiffFrame(40), TiffFrame(200)});
  const std::vector<double> locations{0, 0.5, 1};
  // Three locations meet two frames, so the last frame is used twice. All frames are resized from
  // 320 by 180 to the exact 160 by 90.
  const auto images =
      delegate->createImagesForVideoFile(video, {empty, two}, locations, posters, 320, std::make_pair(160.0, 90.0));
  EXPECT_EQ(empty->askedLocations, locations) << "the next decoder is asked with the same locations";
  EXPECT_EQ(two->askedWidth, 320u);
  ASSERT_EQ(images.size(), 3u);
  // The three files are made in quick succession, and a set of three shows that each still got
  // another name.
  EXPECT_EQ(std::set<std::string>(images.begin(), images.end()).size(), 3u) << "each image has its own name";
  for (const auto& image : images) {
    // The name begins with the stem and an underscore; the time that follows differs from run to
    // run and is not checked.
    EXPECT_EQ(image.rfind(posters + "/clip_", 0), 0u) << image;
    EXPECT_EQ(image.substr(image.size() - 5), ".tiff");
    const auto bitmap = platform::DecodeImageFile(image);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 160u);
    EXPECT_EQ(bitmap->height, 90u);
  }
  // The shades 40 and 200 give different bytes, so equal contents here would mean that one frame
  // was written for both locations.
  EXPECT_NE(Contents(images[0]), Contents(images[1]));
  EXPECT_EQ(Contents(images[1]), Contents(images[2])) << "the third is a copy of the second frame";
  // Nothing delivered: no image and no file left.
  EXPECT_FALSE(delegate->createImageForVideoFile(video, {empty, two}, posters, 200, std::nullopt));
  // The count is still that of the first request: the failed one reserved a name but left no file.
  EXPECT_EQ(platform::SortedDirectoryEntries(posters)->size(), 3u);
}

TEST_F(AppDelegateTest, SnapshotsReplaceOnlyARegularFileAtTheirDestination) {
  const std::string video = movie("shot.mov");
  const std::string target = folder.file("target.txt");
  std::ofstream(target) << "keep me";
  // The link's target is a regular file, so a check that followed links would accept it and write
  // over target.txt.
  ASSERT_EQ(::symlink(target.c_str(), folder.file("link.tiff").c_str()), 0);
  ASSERT_EQ(::mkdir(folder.file("folder.tiff").c_str(), 0755), 0);
  std::ofstream(folder.file("old.tiff")) << "old";
  // The four destinations are an absent one, a regular file, a link and a folder. Only the first
  // two may be written.
  struct Case {
    std::string destination;
    bool written;
  } cases[] = {
      {folder.file("new.tiff"), true},
      {folder.file("old.tiff"), true},
      {folder.file("link.tiff"), false},
      {folder.file("folder.tiff"), false},
  };
  int expectedTerminations = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(delegate->createSynchronusFFmpegSnapShotForFileAtPath(video, c.destination), c.written) << c.destination;
    // Raised for refused destinations as well, since the service is to end after a snapshot
    // request whatever came of it.
    ++expectedTerminations;
    if (c.written) {
      const auto bitmap = platform::DecodeImageFile(c.destination);
      ASSERT_TRUE(bitmap) << c.destination;
      EXPECT_EQ(bitmap->width, 64u) << "no wider than 400: the frame as it is";
    }
  }
  struct stat info {};
  ASSERT_EQ(::lstat(folder.file("link.tiff").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is left alone";
  EXPECT_EQ(Contents(target), "keep me") << "nothing is written through the link";
  // The comma first refills info through stat and then yields the mode, so this looks at the
  // folder and not at the link examined before.
  EXPECT_TRUE(S_ISDIR((::stat(folder.file("folder.tiff").c_str(), &info), info.st_mode)));
  // The asynchronous form writes and then starts the timer.
  delegate->createFFmpegSnapShotForFileAtPath(video, folder.file("async.tiff"));
  ++expectedTerminations;
  // No picture: the old file goes, nothing is written.
  EXPECT_FALSE(delegate->createSynchronusFFmpegSnapShotForFileAtPath(folder.file("none.mov"), folder.file("old.tiff")));
  ++expectedTerminations;
  // The path held a snapshot from the loop above, so its absence shows a removal and not merely
  // that nothing was written.
  EXPECT_NE(::access(folder.file("old.tiff").c_str(), F_OK), 0);
  // Every snapshot starts the suicide timer (here with no delay).
  for (int i = 0; i < 200 && terminationCount() < expectedTerminations; ++i) {
    // Waiting on a semaphore that nobody signals serves as a short pause. The number of rounds is
    // bounded, so a missing termination fails the test below and does not hang it.
    platform::DispatchSemaphore(0).wait(0.05);
  }
  // Four cases, the asynchronous snapshot and the one without a picture make six.
  EXPECT_EQ(terminationCount(), expectedTerminations);
  // Checked after the terminations, because the asynchronous form starts its timer only when the
  // file has been written; reaching the full count means the image is there.
  EXPECT_TRUE(platform::DecodeImageFile(folder.file("async.tiff")));
}

TEST_F(AppDelegateTest, FormatDiscoveryCountsIgnoredFilesAndSkipsFilesOfRecognisedLeaves) {
  const std::string kept = movie("a.mov");
  const std::string ignored = movie("b.avi");
  std::string error;
  const std::string frames = folder.file("frames");
  // Two frames are enough for the folder to be recognised as an image sequence.
  ASSERT_TRUE(WriteDPXFrameFolder(frames, 2, &error)) << error;
  TestMovieOptions options;
  options.frameCount = 3;
  options.timecode = "";
  // A real movie inside the frames folder: it could be decoded, so its absence from the replies
  // comes from the rule about recognised leaves alone.
  ASSERT_TRUE(WriteTestMovie(frames + "/clip.mov", options));
  // The ignored extension is given in capitals while the file is b.avi, so the match has to ignore
  // case.
  delegate->asynchronuslyDiscoverHDFormatsForFilePaths({kept, ignored, frames + "/clip.mov"}, {frames}, "DiscTask-3",
                                                       {"AVI"});
  ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
  const auto replies = application.replies();
  // The leaf comes first, then the one file that is sent, then the count. In these replies the
  // item's path is the second argument.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].arguments[1].stringValue(), frames);
  EXPECT_EQ(replies[1].arguments[1].stringValue(), kept);
  const auto entry = orv_fakes::DecodeEntries(replies[1].arguments[0].dataValue()).dictionaryValue();
  ASSERT_TRUE(entry.arrayForKey(kORVEntryDecodersKey));
  // The format discovery sends decoders by name, so the value is compared with plain text.
  EXPECT_EQ(entry.arrayForKey(kORVEntryDecodersKey)->front(), platform::Value("Apple"));
  EXPECT_FALSE(entry.contains(kORVEntryHDUtilitiesKey)) << "no card utility recognises a plain movie";
  // The three are the frames folder, a.mov and b.avi. The clip inside the frames folder is not
  // among them, or there would be four.
  EXPECT_EQ(replies[2].arguments[1].unsignedIntegerValue(), 3u) << "the ignored file is counted, not sent";
}

TEST_F(AppDelegateTest, RegistryOfAnIgnoredMovieSendsOnlyTheCountZero) {
  const std::string ignored = movie("b.MOV");
  // The file ends in .MOV and the list says mov. The file is dropped while the paths are
  // collected, so no decoder is asked and no entry is made.
  delegate->asynchronuslyCreateDecodableFileRegistryForFileSystemPaths({ignored}, "DiscTask-4", {"mov"}, false, "", {});
  ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
  const auto replies = application.replies();
  // A single reply means that the count comes even when there is nothing to report, so the
  // application learns that the discovery is over.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].arguments[0].stringValue(), "DiscTask-4");
  EXPECT_EQ(replies[0].arguments[1].unsignedIntegerValue(), 0u);
}

TEST_F(AppDelegateTest, AnEmptyDiscoverySendsOnlyTheCountZero) {
  // No paths are given at all. The count is the sign that a discovery has ended, so it must not be
  // left out just because there was no work.
  ORVGroupingDiscoveryRequest request;
  request.discoveryId = "DiscTask-0";
  request.desiredGroupings = 3;
  delegate->discoverGroupings(request);
  ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
  const auto replies = application.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].arguments[0].stringValue(), "DiscTask-0");
  EXPECT_EQ(replies[0].arguments[1].unsignedIntegerValue(), 0u);
}

TEST_F(AppDelegateTest, PosterRequestAnswersWithTheImageOrNil) {
  const std::string video = movie("poster.mov");
  const std::string posters = folder.file("posters");
  ASSERT_EQ(::mkdir(posters.c_str(), 0755), 0);
  // The request expects an archived array of utilities, built here with one real decoder in it.
  const platform::Data decoders = platform::KeyedArchiver::archivedDataWithRootObject(
      platform::Value(platform::Array{platform::Value(HDFAppleAVUtility::sharedInstance())}));
  // Three requests in a row: one that works, one for a file that does not exist, and one whose
  // decoder list cannot be read.
  delegate->asynchronuslyCreateImageFileForHDVideoFileAtPath(video, decoders, posters);
  delegate->asynchronuslyCreateImageFileForHDVideoFileAtPath(folder.file("missing.mov"), decoders, posters);
  delegate->asynchronuslyCreateImageFileForHDVideoFileAtPath(video, platform::DataFromString("not an archive"),
                                                             posters);
  ASSERT_TRUE(application.waitForReplies(3));
  const auto replies = application.replies();
  // Each request is answered once, and the answers are checked in the order of the requests. The
  // two failures are told apart from success by a null image argument, not by silence.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].selector, sel::kImageCreatedForVideoFile);
  EXPECT_EQ(replies[0].arguments[0].stringValue(), video);
  const auto bitmap = platform::DecodeImageFile(replies[0].arguments[1].stringValue());
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width, 64u);
  EXPECT_TRUE(replies[1].arguments[1].isNull()) << "no decoder could make an image";
  EXPECT_TRUE(replies[2].arguments[1].isNull()) << "a damaged list names no decoder";
}

// Which paths a grouping discovery reports, for the split, the skip rule,
// hidden names, deep search and image-sequence folders.
TEST_F(AppDelegateTest, DiscoveryFindsWhatTheDroppedPathsHold) {
  ASSERT_EQ(::mkdir(folder.file("x").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.file("x/.sub").c_str(), 0755), 0);
  // One file for each rule: plain, hidden by its own name, with an ignored extension, and a
  // visible file in a hidden folder.
  const std::string a = movie("x/a.mov"), hidden = movie("x/.hidden.mov"), skipped = movie("x/skip.avi");
  const std::string inHidden = movie("x/.sub/c.mov");
  const std::string frames = folder.file("frames");
  ASSERT_TRUE(WriteDPXFrameFolder(frames, 2));
  const std::string x = folder.file("x");
  // In the first case x and x/a.mov are given together and only a.mov and .sub/c.mov are expected:
  // .hidden.mov and skip.avi lie in the same folder but are left out when found by searching.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool deep;
    std::set<std::string> found;
  } cases[] = {
      {"a file beside its given folder is found again below it; hidden folders are searched",
       {x, a},
       true,
       {a, inHidden}},
      {"an ignored extension given directly is still analysed", {skipped}, true, {skipped}},
      {"a hidden file given directly: only without deep search", {hidden}, true, {}},
      {"a hidden file given directly without deep search", {hidden}, false, {hidden}},
      {"frames given with their folder's name are not files",
       {frames + "/frame_0001.dpx", frames + "/frame_0002.dpx"},
       true,
       {frames}},
      {"a frames folder", {frames}, true, {frames}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case keeps the replies of one discovery from being counted in the
    // next.
    FakeApplication app;
    delegate->setParentSignature(app.name());
    ORVGroupingDiscoveryRequest request;
    for (const auto& path : c.paths) request.paths.emplace_back(path);
    // Given in capitals against skip.avi. The rule works on files found by searching, not on those
    // named in the request.
    request.extensionsToIgnore = {"AVI"};
    request.performDeepSearchOfSubDirectories = c.deep;
    request.discoveryId = c.name;
    delegate->discoverGroupings(request);
    ASSERT_TRUE(app.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
    // A set, because the cases are about which paths are found and not about their order.
    std::set<std::string> found;
    const auto replies = app.replies();
    for (const auto& reply : replies) {
      if (reply.selector != sel::kEncodedHDInformationFileRegistryGroupings) continue;
      const platform::Value entries = orv_fakes::DecodeEntries(reply.arguments[0].dataValue());
      for (const auto& entry : entries.arrayValue()) {
        found.insert(entry.dictionaryValue().stringForKey(kORVEntryFilePathKey));
      }
    }
    EXPECT_EQ(found, c.found);
    // The sent count must equal the number of different paths. A file reported twice would
    // disappear in the set but show up here.
    EXPECT_EQ(replies.back().arguments[1].unsignedIntegerValue(), c.found.size());
  }
}

// A dropped folder whose tree goes deeper than the longest path the system
// allows: what can be named is found, and the log says what was not searched.
TEST_F(AppDelegateTest, ATreeDeeperThanThePathLimitIsSearchedAsFarAsItCanBeNamedAndSaysSo) {
  ASSERT_EQ(::mkdir(folder.file("deep").c_str(), 0755), 0);
  // This movie lies above the chain of long names, so it can be found whatever happens further
  // down.
  const std::string top = movie("deep/top.mov");
  // 20 folders of 240-byte names: past the 4,096-byte limit. Made through
  // descriptors, as no path can name the last ones.
  int fd = ::open(folder.file("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string name(240, 'd');
  // Each round makes a folder inside the open one, opens it and closes the one above, so a single
  // descriptor walks down. The close comes before the check, so a failed open does not leave the
  // old one behind.
  for (int level = 0; level < 20; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
  }
  ::close(fd);
  platform::ScopedLogCapture log;
  ORVGroupingDiscoveryRequest request;
  request.paths.emplace_back(folder.file("deep"));
  request.discoveryId = "deep";
  delegate->discoverGroupings(request);
  ASSERT_TRUE(application.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine));
  // The unreachable part must not turn the whole search into a failure, so the count for the
  // reachable part still arrives.
  EXPECT_EQ(application.replies().back().arguments[1].unsignedIntegerValue(), 1u) << "the movie at the top";
  EXPECT_TRUE(log.contains("deeper than the longest path the system allows"));
  // The folder's own removal names paths; the deep tree goes through descriptors.
  EXPECT_TRUE(platform::RemoveItemNoFollow(folder.file("deep/" + name)));
}

TEST_F(AppDelegateTest, PresenceTestAnswersPerItemWhetherSomethingDecodableIsThere) {
  // The folder ends up with one movie, a text file and an empty folder, so an item of each kind
  // can be asked about and the folder as a whole contains something decodable.
  const std::string clip = movie("clip.mov");
  const std::string notes = folder.file("notes.txt");
  std::ofstream(notes) << "not a movie";
  ASSERT_EQ(::mkdir(folder.file("empty").c_str(), 0755), 0);
  const platform::URL folderURL = platform::URL::fileURLWithPath(folder.path());
  // Four items are text and one is a URL, which covers both kinds that get an answer.
  const platform::Dictionary presence = delegate->synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(
      {platform::Value(clip), platform::Value(notes), platform::Value(folder.file("empty")), platform::Value(folderURL),
       platform::Value(folder.file("missing.mov"))},
      {});
  EXPECT_EQ(presence.objectForKey(clip), platform::Value(true));
  EXPECT_EQ(presence.objectForKey(notes), platform::Value(false)) << "a file nothing decodes";
  // An empty folder and a missing file both answer false and do not lose their key, so the caller
  // can tell a checked item from one that was not understood.
  EXPECT_EQ(presence.objectForKey(folder.file("empty")), platform::Value(false));
  EXPECT_EQ(presence.objectForKey(folderURL.absoluteString()), platform::Value(true)) << "a URL answers under its text";
  EXPECT_EQ(presence.objectForKey(folder.file("missing.mov")), platform::Value(false));
  // The same clip that was true above turns false when its extension is ignored, in capitals
  // against a lower-case name.
  const auto ignoring =
      delegate->synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath({platform::Value(clip)}, {"MOV"});
  EXPECT_EQ(ignoring.objectForKey(clip), platform::Value(false));
}

// Pipes, sockets and devices hold no media, and opening one may wait for
// ever: among a folder's files, given directly or behind a link, every
// request passes them over and answers for the movie beside them.
TEST_F(AppDelegateTest, PipesSocketsAndDevicesAreNeverOpened) {
  ASSERT_EQ(::mkdir(folder.file("drop").c_str(), 0755), 0);
  const std::string clip = movie("drop/clip.mov");
  // The pipe, the device and the socket all end in .mov, so the extension cannot be what rules
  // them out; the kind of the item has to be looked at.
  const std::string pipe = folder.file("drop/pipe.mov");
  // Opening a pipe for reading normally waits until somebody opens it for writing, which nobody
  // does here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string device = folder.file("drop/device.mov");
  // The name itself is a link, so only a check that follows it sees the device. Reading /dev/zero
  // does not come to an end.
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  const std::string socketPath = folder.file("drop/socket.mov");
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address has a fixed field for the path. The length must stay below its size so that the
  // copy and its closing zero fit.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket's entry in the folder; nothing needs to connect to it.
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::vector<std::string> blocking = {pipe, device, socketPath};
  const std::string drop = folder.file("drop");

  // The requests reply in two ways: groupings carry their paths inside the archived entries, the
  // other requests send the path as the second argument. This gathers both, so one comparison
  // serves all cases.
  const auto pathsSent = [](const std::vector<orv_fakes::Reply>& replies) {
    std::set<std::string> paths;
    for (const auto& reply : replies) {
      if (reply.selector == sel::kEncodedHDInformationFileRegistryGroupings) {
        const platform::Value entries = orv_fakes::DecodeEntries(reply.arguments[0].dataValue());
        for (const auto& entry : entries.arrayValue())
          paths.insert(entry.dictionaryValue().stringForKey(kORVEntryFilePathKey));
      } else if (reply.selector == sel::kEncodedHDInformationRegistry) {
        paths.insert(reply.arguments[1].stringValue());
      }
    }
    return paths;
  };
  // The blocking items come before the movie, so a request that got stuck on one of them would not
  // reach the movie.
  std::vector<std::string> givenDirectly = blocking;
  givenDirectly.push_back(clip);
  // Each case starts another request on the same delegate: two hand over the folder, so that the
  // items are found by searching, and two name the items directly.
  const struct {
    const char* what;
    std::function<void(AppDelegate&)> request;
  } cases[] = {
      {"grouping discovery of the folder",
       [&](AppDelegate& d) {
         ORVGroupingDiscoveryRequest request;
         request.paths.emplace_back(drop);
         request.discoveryId = "DiscTask-folder";
         request.desiredGroupings = 3;
         d.discoverGroupings(request);
       }},
      {"grouping discovery of the items themselves",
       [&](AppDelegate& d) {
         ORVGroupingDiscoveryRequest request;
         for (const auto& path : givenDirectly) request.paths.emplace_back(path);
         request.discoveryId = "DiscTask-items";
         request.desiredGroupings = 3;
         d.discoverGroupings(request);
       }},
      {"per-file registry of the folder",
       [&](AppDelegate& d) {
         d.asynchronuslyCreateDecodableFileRegistryForFileSystemPaths({drop}, "DiscTask-registry", {}, false, "", {});
       }},
      {"format discovery of the items",
       [&](AppDelegate& d) {
         d.asynchronuslyDiscoverHDFormatsForFilePaths(givenDirectly, {}, "DiscTask-formats", {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApplication app;
    delegate->setParentSignature(app.name());
    c.request(*delegate);
    // The limit turns a request that hangs on an opened pipe into a failed test.
    ASSERT_TRUE(app.waitFor(sel::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine, std::chrono::seconds(60)));
    // The movie has to be there and nothing else: an empty result would mean that the neighbours
    // had stopped the search.
    EXPECT_EQ(pathsSent(app.replies()), std::set<std::string>{clip});
  }
  // The presence test answers in the call itself, so it is run apart from the table. Every
  // blocking item gets a false under its own path.
  platform::Array items;
  for (const auto& path : blocking) items.emplace_back(path);
  const platform::Dictionary presence =
      delegate->synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(items, {});
  for (const auto& path : blocking) EXPECT_EQ(presence.objectForKey(path), platform::Value(false)) << path;
  ::close(listening);
}
