// The media-list road over fake readers: sorting sources into readers and
// merges, blank fill-ins, representative video properties and the progress
// the pumps report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "conversion/AVCMediaConversionOptions.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "format_detection/HDFRedUtility.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/write/AVMMediaWriter.h"
#include "platform/media/format_description.h"
#include "platform/media/media_settings.h"
#include "services/transcode/ORVMediaListConversionRoad.h"
#include "tasks/CCSFileConversionSource.h"
#include "testing/media_fixtures.h"

namespace {

using platform::MediaTimeMake;
// Both names are plain C strings, but the fakes compare them with std::string arguments, so the
// test is on text and not on pointers.
constexpr const char* kVideo = platform::kAVMediaTypeVideo;
constexpr const char* kAudio = platform::kAVMediaTypeAudio;

// An output of numbered buffers, one per 1/10 s.
class CountingOutput : public AVMMediaReaderOutput {
 public:
  // platformBuffers picks the concrete buffer class handed out, so one fake can stand for the
  // platform's own supply and for the plain buffer type.
  CountingOutput(int count, bool platformBuffers) : count_(count), platformBuffers_(platformBuffers) {}
  std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() override {
    // next_ stays put once it reaches count_, so every later call gives null again. A count of 0
    // gives null on the first call, which is how a source without buffers is played.
    if (next_ >= count_) return nullptr;
    // The timescale is 10, so the buffers start at 0, 0.1, 0.2 s and so on. The last of 100 starts
    // at 9.9 s, not 10 s, and the progress checks below depend on that.
    const auto pts = MediaTimeMake(next_++, 10);
    if (platformBuffers_) return AVMFoundationMediaBuffer::mediaBufferWithPTS(pts, MediaTimeMake(1, 10));
    return AVMMediaBuffer::mediaBufferWithPTS(pts, MediaTimeMake(1, 10));
  }

 private:
  int count_, next_ = 0;
  bool platformBuffers_;
};

// A reader of a file that may hold video and audio, of given lengths.
class FakeReader : public AVMMediaURLReader {
 public:
  // A length of 0 means that the file lacks that medium. The lengths are the whole state of the
  // fake; no file is opened at path.
  FakeReader(std::string path, double videoSeconds, double audioSeconds)
      : path_(std::move(path)), videoSeconds_(videoSeconds), audioSeconds_(audioSeconds) {}
  // An absent or unknown medium gives a default URL, which timeRangeOfFirstTrackWithMediaType
  // takes as the sign that there is no track.
  platform::URL fileURLForMediaType(const std::string& mediaType) override {
    if (mediaType == kVideo && videoSeconds_ > 0) return platform::URL::fileURLWithPath(path_);
    if (mediaType == kAudio && audioSeconds_ > 0) return platform::URL::fileURLWithPath(path_);
    return {};
  }
  platform::MediaTime durationOfLongestTrackOfMediaType(const std::string& mediaType) override {
    const double seconds = mediaType == kVideo ? videoSeconds_ : mediaType == kAudio ? audioSeconds_ : 0;
    // Seconds become ticks of 1/600 s, with the fraction cut off: 10 s gives 6000/600. A missing
    // medium gives a zero duration rather than an invalid time.
    return MediaTimeMake(static_cast<int64_t>(seconds * 600), 600);
  }
  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary*) override {
    // A missing track must give the invalid range, because a valid range of zero length would read
    // as a track that exists but is empty.
    if (!fileURLForMediaType(mediaType).isValid()) return platform::kMediaTimeRangeInvalid;
    return {platform::kMediaTimeZero, durationOfLongestTrackOfMediaType(mediaType)};
  }
  void enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes, const platform::Dictionary*,
                                              const AVMMediaEssenceListBlock& block) override {
    for (const auto& type : mediaTypes) {
      bool stop = false;
      // The block is called just for media the file holds, so a reader of "empty:0:0" never calls
      // it.
      if (type == kVideo && videoSeconds_ > 0) block(type, {AVMFoundationVideoMediaEssence::mediaEssence()}, &stop);
      if (type == kAudio && audioSeconds_ > 0) block(type, {AVMFoundationAudioMediaEssence::mediaEssence()}, &stop);
    }
  }
  // Makes a new output on each call and leaves it unattached; whoever asks must pass it to
  // addOutput. An output comes back even for a length of 0, and it then ends at once.
  AVMMediaReaderOutputList unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override {
    const double seconds = mediaType == kVideo ? videoSeconds_ : audioSeconds_;
    // Ten buffers per second of media: 10 s gives 100. Video comes as platform buffers and audio
    // as plain ones.
    auto output = std::make_shared<CountingOutput>(static_cast<int>(seconds * 10), mediaType == kVideo);
    output->setMediaType(mediaType);
    output->addOptions(options);
    return {output};
  }
  std::string path_;
  double videoSeconds_, audioSeconds_;
};

// Builds a source from a path and optional utility lists. The order here is hd, then decoders,
// while the detail's factory takes decoders first, so the two are swapped in the call.
std::shared_ptr<CCSFileConversionSource> Source(const std::string& path, HDFUtilityList hd = {},
                                                HDFUtilityList decoders = {}) {
  return CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
      HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, std::move(decoders), std::move(hd), nullptr), nullptr,
      nullptr);
}

// A road whose readers are the fakes named by path: "<name>:<video s>:<audio s>".
struct FakeRoad {
  // The factory set in the constructor captures this, so a FakeRoad must stay where it was built:
  // a copied or moved one would still record into the old object.
  ORVMediaListConversionRoad road;
  std::vector<platform::Dictionary> optionsSeen;
  std::vector<HDFUtilityRef> utilitiesSeen;
  FakeRoad() {
    road.setReaderFactory([this](const platform::URL& url, const HDFUtilityRef& utility, const AVMMediaEssenceList&,
                                 const platform::Dictionary& options) -> std::shared_ptr<AVMMediaReader> {
      // Recorded before the name is parsed, so calls that end without a reader are listed too, in
      // call order.
      optionsSeen.push_back(options);
      utilitiesSeen.push_back(utility);
      const std::string name = url.lastPathComponent();
      double video = 0, audio = 0;
      // Skips the text up to the first colon, then needs two numbers: "a:10:0" gives 10 s of video
      // and no audio. "unreadable" has no colon, so fewer than two values are read and the factory
      // returns null, as for a file no reader can open.
      if (std::sscanf(name.c_str(), "%*[^:]:%lf:%lf", &video, &audio) != 2) return nullptr;
      return std::make_shared<FakeReader>(url.path(), video, audio);
    });
  }
};

// Each inner list of groups is one group of sources, and the road returns one reader dictionary
// per group. The pump tests pass no groups, since they hand their readers over directly.
std::shared_ptr<CCSInternalDistributedMediaListConversionTask> TaskOf(std::vector<CCSFileConversionSourceList> groups,
                                                                      const std::string& folder,
                                                                      bool omitAudio = false) {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  // The output essence is a platform one, and the supply paradigm checked in
  // OneFileWithBothMediaSharesItsReader follows from it.
  video->setOutputEssence(AVMFoundationVideoMediaEssence::mediaEssence());
  auto options = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(
      platform::kAVFileTypeQuickTimeMovie, video, std::make_shared<AVCAudioConversionOptions>(), nullptr);
  options->omitAudio = omitAudio;
  auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      std::string("taskId-2"), std::string("app"), groups, std::nullopt, options);
  // Silent fill-in files are written below this folder, so tests that cause them need a real,
  // writable one.
  task->setConversionFolder(folder);
  return task;
}

// Gives the file name behind a pair, or an empty string when there is no pair or its reader is not
// a fake, so a wrong result fails the comparison instead of crashing.
std::string ReaderPath(const std::optional<ORVReaderPair>& pair) {
  auto fake = pair ? std::dynamic_pointer_cast<FakeReader>(pair->reader) : nullptr;
  return fake ? platform::URL::fileURLWithPath(fake->path_).lastPathComponent() : "";
}

// GoogleTest builds a new fixture for each test, so the recorded options and any utility search
// set on the road do not carry over.
class ORVMediaListConversionRoadSetup : public ::testing::Test {
 protected:
  vardelune_testing::TemporaryFolder folder_;
  FakeRoad fake_;
};

TEST_F(ORVMediaListConversionRoadSetup, OneFileWithBothMediaSharesItsReader) {
  auto task = TaskOf({{Source("/m/a:10:10")}}, folder_.path());
  const auto groups = fake_.road.fullyConfiguredMediaReaderDictionariesForTask(task, nullptr);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_TRUE(groups[0].videoReaderPair && groups[0].audioReaderPair);
  // Compares the pointers: one reader object must serve both media, not two readers opened on the
  // same file.
  EXPECT_EQ(groups[0].videoReaderPair->reader, groups[0].audioReaderPair->reader);
  EXPECT_TRUE(groups[0].audioItemsToMerge.empty());
  // The setup itself attaches the outputs, one for each medium. A second one would show here as a
  // size of 2.
  EXPECT_EQ(groups[0].videoReaderPair->reader->outputsOfMediaType(kVideo).size(), 1u);
  EXPECT_EQ(groups[0].videoReaderPair->reader->outputsOfMediaType(kAudio).size(), 1u);
  // A platform output essence asks readers to be pulled.
  EXPECT_EQ(fake_.optionsSeen[0].integerForKey(kAVMBufferSupplyParadigmKey), 1);
}

TEST_F(ORVMediaListConversionRoadSetup, SeparateAudioFilesAreMergedInGroupOrder) {
  struct Case {
    const char* video;
    // In the second case the video file has its own sound, which goes first in the merge, before
    // a1 and a2.
    std::vector<std::string> merged;
  } cases[] = {{"/m/v:10:0", {"a1:0:10", "a2:0:10"}}, {"/m/v:10:10", {"v:10:10", "a1:0:10", "a2:0:10"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video);
    auto task = TaskOf({{Source(c.video), Source("/m/a1:0:10"), Source("/m/a2:0:10")}}, folder_.path());
    const auto groups = fake_.road.fullyConfiguredMediaReaderDictionariesForTask(task, nullptr);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(ReaderPath(groups[0].videoReaderPair), platform::URL::fileURLWithPath(c.video).lastPathComponent());
    // With more than one audio source there is no direct audio reader; the sound is found in the
    // merge items alone.
    EXPECT_FALSE(groups[0].audioReaderPair);
    std::vector<std::string> merged;
    for (const auto& item : groups[0].audioItemsToMerge) merged.push_back(item.url->lastPathComponent());
    EXPECT_EQ(merged, c.merged);
  }
}

TEST_F(ORVMediaListConversionRoadSetup, GroupsWithoutSoundGetSilenceAlsoWhenOthersHaveSound) {
  // The second group has no sound: it gets a blank WAVE file over its video,
  // so that the sound of later groups stays with their pictures.
  auto task = TaskOf({{Source("/m/a:2:2")}, {Source("/m/b:1:0")}}, folder_.path());
  const auto groups = fake_.road.fullyConfiguredMediaReaderDictionariesForTask(task, nullptr);
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups[1].audioItemsToMerge.size(), 1u);
  const std::string blank = groups[1].audioItemsToMerge[0].url->path();
  // rfind with position 0 can match at the start only, so this tests that the path begins with the
  // folder and "audio-".
  EXPECT_EQ(blank.rfind(folder_.path() + "/audio-", 0), 0u) << blank;
  EXPECT_TRUE(std::filesystem::file_size(blank) > 0);
  // The setup changes the task: the blank file joins the group's sources, so the group of one
  // video now counts two.
  EXPECT_EQ(task->groupedListsOfFileConversionSources().value()[1]->size(), 2u);
}

TEST_F(ORVMediaListConversionRoadSetup, OmittedAudioIsNeitherLookedUpNorFilledIn) {
  auto task = TaskOf({{Source("/m/a:2:2")}, {Source("/m/b:1:0")}}, folder_.path(), true);
  const auto groups = fake_.road.fullyConfiguredMediaReaderDictionariesForTask(task, nullptr);
  ASSERT_EQ(groups.size(), 2u);
  // Checked for both groups, as the first has sound that must be ignored and the second has none
  // that must not be filled in.
  for (const auto& group : groups) {
    EXPECT_FALSE(group.audioReaderPair);
    EXPECT_TRUE(group.audioItemsToMerge.empty());
  }
  EXPECT_TRUE(fake_.optionsSeen[0].boolForKey(kAVMOmitAudioKey));
}

// Audio is omitted here so that no blank file joins the group and disturbs the count at the end.
TEST_F(ORVMediaListConversionRoadSetup, UnreadableAndEmptySources) {
  // No reader: skipped but kept; neither medium: removed from its group.
  auto task = TaskOf({{Source("/m/unreadable"), Source("/m/empty:0:0"), Source("/m/v:1:0")}}, folder_.path(), true);
  const auto groups = fake_.road.fullyConfiguredMediaReaderDictionariesForTask(task, nullptr);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(ReaderPath(groups[0].videoReaderPair), "v:1:0");
  // Of three sources, "empty:0:0" goes, while "unreadable" and "v:1:0" stay, which leaves two.
  EXPECT_EQ(task->groupedListsOfFileConversionSources().value()[0]->size(), 2u);
}

TEST_F(ORVMediaListConversionRoadSetup, PrimaryUtilityComesFromTheDetailFirst) {
  const auto red = HDFRedUtility::sharedInstance();
  const auto platformUtility = HDFAppleAVUtility::sharedInstance();
  // Sources hold copies of their details: utilities compare by name.
  const auto name = [&](const std::shared_ptr<CCSFileConversionSource>& source) {
    auto utility = fake_.road.primaryUtilityForFileSource(*source);
    return utility ? utility->name() : std::string();
  };
  // With both lists filled, the hd utility wins over the decoder; the next line shows the decoder
  // used when hd is empty.
  EXPECT_EQ(name(Source("/m/x", {red}, {platformUtility})), red->name());
  EXPECT_EQ(name(Source("/m/x", {}, {platformUtility})), platformUtility->name());
  // With no utility in the detail and no search set, the result is null, which the lambda turns
  // into an empty name.
  EXPECT_EQ(name(Source("/m/x")), "");
  // The search is the last resort, asked once the detail names no utility. It captures red by
  // reference, so it must not run after this test body ends.
  fake_.road.setUtilitySearch([&](const platform::URL&) { return red; });
  EXPECT_EQ(name(Source("/m/x")), red->name());
}

// Sets the essence straight on the source, so the properties can be worked out without opening a
// reader.
std::shared_ptr<CCSFileConversionSource> VideoSource(double width, double height, AVMFramesPerSeconds rate) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setDimensions({width, height});
  essence->setFrameRate(rate);
  auto source = Source("/m/v");
  source->setVideoMediaEssence(essence);
  return source;
}

TEST(ORVMediaListConversionRoadEssences, RepresentativeVideoProperties) {
  const AVMFramesPerSeconds pal{25, 1, 1};
  const AVMFramesPerSeconds ntsc{30000, 1001, 1001};
  auto mixed = ORVMediaListConversionRoad::discoverRepresentativeVideoPropertiesFromListOfMediaSources(
      {VideoSource(1920, 1080, pal), VideoSource(1280, 1440, ntsc)});
  // Width and height are taken as separate maxima: 1920 from the first source and 1440 from the
  // second, a size that neither source has.
  EXPECT_EQ(mixed.dimensions, (platform::Size{1920, 1440}));
  EXPECT_TRUE(mixed.mixedFrameRates);
  // The higher rate wins: 30000/1001 is about 29.97 frames per second, against 25.
  EXPECT_EQ(mixed.frameRate.frames, 30000u);
  EXPECT_EQ(mixed.frameDuration.timescale, 600000);
  // 20020/600000 s equals 1001/30000 s, one frame at the chosen rate. In the same timescale a
  // frame at 25 per second is 24000 ticks, so both rates fit in whole ticks.
  EXPECT_EQ(mixed.frameDuration.value, 20020);

  auto same = ORVMediaListConversionRoad::discoverRepresentativeVideoPropertiesFromListOfMediaSources(
      {VideoSource(1920, 1080, pal), VideoSource(1920, 1080, pal)});
  EXPECT_FALSE(same.mixedFrameRates);
  // 1000/25000 s is 1/25 s, so equal sources keep their own rate.
  EXPECT_EQ(same.frameDuration.value, 1000);
  EXPECT_EQ(same.frameDuration.timescale, 25000);
}

// A writer input that pulls on its own thread until the supply ends.
class ThreadPullInput : public AVMMediaWriterInput {
 public:
  // Returns at once while a detached thread pulls. The thread uses this, so the input must live
  // until completion is called; the count is final by then, as completion comes after the last
  // increment.
  void asynchronuslyPullAndWriteAllMediaBuffersFromBlock(AVMMediaBufferPullBlock pull,
                                                         AVMCompletionBlock completion) override {
    std::thread([this, pull, completion] {
      while (auto buffer = pull()) ++written;
      completion();
    }).detach();
  }
  // Buffers pushed in by the caller are added to the same counter, so written is the total
  // whichever way the supply works.
  void consumeMediaBuffer(const AVMMediaBufferRef&) override { ++written; }
  std::atomic<int> written{0};
};

// Progress is weighted by the length of each reader, not by the number of readers: 10 s and 30 s
// make 40 s in all.
TEST(ORVMediaListConversionRoadPumps, PlatformPumpSharesProgressByReaderSeconds) {
  auto first = std::make_shared<FakeReader>("/m/a", 10, 0);
  auto second = std::make_shared<FakeReader>("/m/b", 30, 0);
  for (const auto& reader : {first, second}) {
    // Outputs must be attached before the pump runs, as the fakes do not attach their own.
    for (const auto& output : reader->unattachedReaderOutputForMediaType(kVideo, nullptr)) reader->addOutput(output);
  }
  auto input = std::make_shared<ThreadPullInput>();
  input->setMediaType(kVideo);
  // The input pulls on a thread of its own, so progress may arrive off the test's thread and the
  // vector needs a lock.
  std::mutex mutex;
  std::vector<double> progress;
  ORVMediaListConversionRoad road;
  auto task = TaskOf({}, "/tmp");
  const bool complete = road.executeAVCovnversionForOrderedVideoReaders({first, second}, {}, input, nullptr, task, {},
                                                                        [&](double fraction) {
                                                                          std::lock_guard lock(mutex);
                                                                          progress.push_back(fraction);
                                                                        });
  EXPECT_TRUE(complete);
  // 100 buffers from the first reader and 300 from the second. The count can be read here because
  // the call returns after the pump has finished.
  EXPECT_EQ(input->written, 400);
  ASSERT_EQ(progress.size(), 400u);
  EXPECT_DOUBLE_EQ(progress.front(), 0);
  // Entry 100 is the first buffer of the second reader: 10 s done of 40 s is 0.25.
  EXPECT_DOUBLE_EQ(progress[100], 0.25);
  // The last buffer starts at 29.9 s of the second reader, so the value is (10 + 29.9) / 40 =
  // 0.9975 and not quite 1.
  EXPECT_NEAR(progress.back(), 1.0, 0.01);
}

TEST(ORVMediaListConversionRoadPumps, PlatformPumpFailsWhenASourceGivesNothing) {
  auto good = std::make_shared<FakeReader>("/m/a", 1, 0);
  // Has a video output that holds no buffers, so the failure comes from the missing supply and not
  // from a missing output.
  auto empty = std::make_shared<FakeReader>("/m/b", 0, 0);
  for (const auto& reader : {good, empty}) {
    for (const auto& output : reader->unattachedReaderOutputForMediaType(kVideo, nullptr)) reader->addOutput(output);
  }
  auto input = std::make_shared<ThreadPullInput>();
  ORVMediaListConversionRoad road;
  EXPECT_FALSE(road.executeAVCovnversionForOrderedVideoReaders({good, empty}, {}, input, nullptr, TaskOf({}, "/tmp"),
                                                               {}, nullptr));
  // The ten buffers of the good reader are written before the failure shows, so a false result
  // does not mean that nothing was written.
  EXPECT_EQ(input->written, 10);
}

TEST(ORVMediaListConversionRoadPumps, FFmpegPairGivesVideoNineTenthsAndAudioTheRest) {
  auto video = std::make_shared<FakeReader>("/m/v", 60, 0);
  auto audio = std::make_shared<FakeReader>("/m/a", 0, 60);
  for (const auto& output : video->unattachedReaderOutputForMediaType(kVideo, nullptr)) video->addOutput(output);
  for (const auto& output : audio->unattachedReaderOutputForMediaType(kAudio, nullptr)) audio->addOutput(output);
  auto videoInput = std::make_shared<ThreadPullInput>();
  auto audioInput = std::make_shared<ThreadPullInput>();
  std::vector<double> progress;
  ORVMediaListConversionRoad road;
  EXPECT_TRUE(road.executeFFmpegConversionForVideoReader(video, audio, videoInput, audioInput, TaskOf({}, "/tmp"), {},
                                                         [&](double f) { progress.push_back(f); }));
  // 60 s at ten buffers per second gives 600 for video and 600 for audio, with one report per
  // buffer.
  ASSERT_EQ(progress.size(), 1200u);
  EXPECT_DOUBLE_EQ(progress[0], 0);
  // The last video buffer starts at 59.9 s: 0.9 * 59.9 / 60 = 0.8985.
  EXPECT_NEAR(progress[599], 0.9, 0.01);
  // The first audio buffer starts at 0 s, so progress begins exactly where the video share ends.
  // Audio then adds up to 0.1 more.
  EXPECT_DOUBLE_EQ(progress[600], 0.9);
  EXPECT_NEAR(progress.back(), 1.0, 0.01);
}

// The same reader is passed as video and as audio reader, and buffers of each medium must reach
// their own input: 2 s give 20 on each side. No progress block is given, so the pump must cope
// with null.
TEST(ORVMediaListConversionRoadPumps, FFmpegPairWalksAReaderOfBothMediaOnce) {
  auto both = std::make_shared<FakeReader>("/m/both", 2, 2);
  for (const char* type : {kVideo, kAudio}) {
    for (const auto& output : both->unattachedReaderOutputForMediaType(type, nullptr)) both->addOutput(output);
  }
  auto videoInput = std::make_shared<ThreadPullInput>();
  auto audioInput = std::make_shared<ThreadPullInput>();
  ORVMediaListConversionRoad road;
  EXPECT_TRUE(
      road.executeFFmpegConversionForVideoReader(both, both, videoInput, audioInput, TaskOf({}, "/tmp"), {}, nullptr));
  EXPECT_EQ(videoInput->written, 20);
  EXPECT_EQ(audioInput->written, 20);
}

TEST(ORVMediaListConversionRoadMerges, OmittedStreamsOfAnFFmpegFileAreLeftOutOfTheMerge) {
  ORVMediaListConversionRoad road;
  std::vector<int64_t> omittedSeen;
  // Stands in for the extraction of a file with three audio tracks, numbered from 1. It returns
  // one path per track that is not omitted, and the track number at the end of the name tells
  // which it was.
  road.setAudioExtraction([&](const platform::URL& file, const std::string& folder, const std::vector<int64_t>& omit) {
    omittedSeen = omit;
    std::vector<platform::URL> files;
    for (int64_t track = 1; track <= 3; ++track) {
      if (std::find(omit.begin(), omit.end(), track) == omit.end()) {
        files.push_back(
            platform::URL::fileURLWithPath(folder + "/" + file.lastPathComponent() + std::to_string(track)));
      }
    }
    return files;
  });
  ORVAudioMergeItem ffmpegItem{nullptr, FFMAudioMediaEssence::mediaEssence(), nullptr,
                               platform::URL::fileURLWithPath("/m/three streams.mkv")};
  ORVAudioMergeItem platformItem{nullptr, AVMFoundationAudioMediaEssence::mediaEssence(), nullptr,
                                 platform::URL::fileURLWithPath("/m/plain.wav")};
  // An item without a file adds nothing to the result. It sits between the other two to show that
  // their order is kept.
  ORVAudioMergeItem withoutFile{nullptr, nullptr, nullptr, std::nullopt};
  // Omissions are keyed by the full path of the file and list the track numbers to leave out.
  const platform::Dictionary omissions{{"/m/three streams.mkv", platform::Array{int64_t{2}}}};
  const auto files = road.audioFilesToMergeForItems({ffmpegItem, withoutFile, platformItem}, omissions, "/f");
  // Tracks 1 and 3 of the first item and the platform file make three.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path(), "/f/three streams.mkv1");
  EXPECT_EQ(files[1].path(), "/f/three streams.mkv3");
  // The platform file keeps its own path instead of one below "/f", so it did not go through the
  // extraction.
  EXPECT_EQ(files[2].path(), "/m/plain.wav");
  // Each extraction overwrites omittedSeen, so this also shows that no later call with another
  // list took place.
  EXPECT_EQ(omittedSeen, (std::vector<int64_t>{2}));
}

}  // namespace
