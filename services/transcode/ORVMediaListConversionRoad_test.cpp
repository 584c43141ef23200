/*
 * Converts small generated clips through the road and checks what comes out: the written file, the
 * task's status, the end report and the progress. The fixture makes a clip with sound and a silent
 * one; a test wraps clips as sources, groups them into a task with options for the platform writer
 * or FFmpeg's, and hands the task to the road with the callbacks of a RecordingHost. The road
 * answers through those callbacks, so the recorder has to outlive the run. Files are read back
 * through the platform asset or by running ffprobe and ffmpeg. One test takes planning and pumping
 * apart, in that order, and the last drives a single picture step with neither task nor file.
 */
#include "services/transcode/ORVMediaListConversionRoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <utility>
#include <atomic>
#include <mutex>
#include <thread>

#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMMediaURLReader.h"
#include "ffmpeg_access/FFMVideoMediaFrameTransformer.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/log.h"
#include "platform/media/asset.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/process/process.h"
#include "platform/media/format_description.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "platform/media/pixel_buffer.h"
#include "tasks/CCSFileConversionSource.h"
#include "testing/media_fixtures.h"
#include "testing/output_probe.h"
#include "testing/movie_boxes.h"
#include "testing/seams/log_capture.h"

namespace fs = std::filesystem;
using vardelune_testing::TemporaryFolder;

namespace {

using Task = CCSInternalDistributedMediaListConversionTask;

// The shared utility, alone in its list, serves for both utility arguments. The path need not
// exist: the failure test builds a source for a missing movie this way and meets the failure when
// the task is executed.
std::shared_ptr<CCSFileConversionSource> PlatformSource(const std::string& path) {
  const HDFUtilityList utility{HDFAppleAVUtility::sharedInstance()};
  return CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
      HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, utility, utility, nullptr), nullptr, nullptr);
}

// Options of a QuickTime H.264 output whose size and rate come from the
// sources, with a timecode track.
std::shared_ptr<AVCMediaConversionOptions> QuickTimeOptions(bool timecodeTrack = true) {
  // No dimensions or frame rate are set here. Tests that need them change the returned object
  // through its option getters before the task is executed.
  auto video = std::make_shared<AVCVideoConversionOptions>();
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setVideoCodec(platform::kAVVideoCodecH264);
  video->setOutputEssence(essence);
  auto audio = std::make_shared<AVCAudioConversionOptions>();
  audio->setOutputEssence(AVMFoundationAudioMediaEssence::mediaEssence());
  auto overlays = std::make_shared<AVCVideoOverlayOptions>();
  auto track = std::make_shared<AVCTimecodeTrackOverlay>();
  // The test clips run at 25 fps too (50 frames last 2 s), so the track counts one timecode frame
  // per picture.
  track->timecodeFrameRate = 25;
  // Binary-coded decimal: each hex digit is one decimal digit, so the value reads 01 00 00 00.
  // Burnt-in timecode in ProResMovie starts at the same value.
  track->bcdStartTimecode = 0x01000000;
  overlays->setAvTimecodeTrackOverlay(track);
  // Without the track the video options get no overlay options at all. Code that adds another
  // overlay through overlayOptions(), as ProResMovie does, must therefore ask for the track as
  // well.
  if (timecodeTrack) video->setOverlayOptions(overlays);
  return AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(platform::kAVFileTypeQuickTimeMovie, video,
                                                                             audio, nullptr);
}

// Options of an output written through FFmpeg: codecs by FFmpeg's ids, the
// container by its file type and extension.
std::shared_ptr<AVCMediaConversionOptions> FFmpegOptions(const char* fileType, AVCodecID videoCodec,
                                                         AVCodecID audioCodec, const char* extension) {
  // The essence types decide the writer here: FFmpeg essences with codec ids take the place of the
  // platform essences of QuickTimeOptions, while the task and the sources stay the same.
  auto video = std::make_shared<AVCVideoConversionOptions>();
  auto videoEssence = FFMVideoMediaEssence::mediaEssence();
  videoEssence->setFFCodecId(videoCodec);
  video->setOutputEssence(videoEssence);
  auto audio = std::make_shared<AVCAudioConversionOptions>();
  auto audioEssence = FFMAudioMediaEssence::mediaEssence();
  audioEssence->setFFCodecId(audioCodec);
  audio->setOutputEssence(audioEssence);
  auto options = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(fileType, video, audio, nullptr);
  // The finished file takes its extension from this entry: with "mp4" the tests look for
  // outFile.mp4.
  options->setOtherConversionOptions(
      std::make_shared<platform::Dictionary>(platform::Dictionary{{kAVMPreferredExtensionKey, extension}}));
  return options;
}

std::shared_ptr<AVCMediaConversionOptions> FFmpegMPEG4Options() {
  // AV_CODEC_ID_MPEG4 is MPEG-4 Part 2 video, not H.264; the platform constant beside it names the
  // container.
  return FFmpegOptions(platform::kAVFileTypeMPEG4, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, "mp4");
}

// Each inner list is one group. Groups follow one another in the output, while the sources inside
// a group run side by side: {{a}, {b}} plays b after a, {{a, b}} gives b as sound to the pictures
// of a. Null options are accepted here, and the failure tests use them to see the task refused
// later.
std::shared_ptr<Task> TaskOf(std::vector<CCSFileConversionSourceList> groups,
                             const std::shared_ptr<AVCMediaConversionOptions>& options) {
  return Task::distributedMediaListConversionTaskWithId(std::string("taskId-1"), std::string("app"), groups,
                                                        std::nullopt, options);
}

// A host that records what the road reports.
struct RecordingHost {
  // Handed out both as the application's temp folder and as the default one, so whichever the road
  // asks for, the output lands where the test looks: directly in this folder, as outFile with its
  // extension.
  std::string folder;
  // Held while a callback records, because reports may arrive on a thread other than the test's.
  std::mutex mutex;
  std::vector<double> progress;
  // A count and not a flag, so that a second end report for one task would show. It runs on over
  // several tasks given to the same host.
  int ends = 0;
  std::string endPath;
  // Stays null after a completed or a cancelled task; a failed one sets it.
  std::shared_ptr<platform::Error> endError;
  // Atomic because it is set by the test and read in a callback that may run on another thread. It
  // must be set before the execution starts to act on the first report.
  std::atomic<bool> cancelAfterFirstReport{false};
  // Read by the road's cancel poll without the mutex, hence atomic.
  std::atomic<bool> cancelled{false};
  // Runs once, at the first report.
  std::function<void()> atFirstReport;

  // The callbacks capture this object by pointer, so it has to live until the road makes its last
  // call. Calling this again gives another set of callbacks that write into the same record.
  ORVListRoadHost host() {
    ORVListRoadHost h;
    h.applicationTempFolder = [this] { return std::optional<std::string>(folder); };
    // The folder the road would store is dropped, so the one the test chose stays in force and the
    // output path can be predicted.
    h.setApplicationTempFolder = [](const std::string&) {};
    h.defaultTempFolderPath = [this] { return folder; };
    // remove_all accepts a path that is not there, so first use and reuse take the same way. A
    // file system error throws here and does not return false; a refusal is played by a test that
    // replaces this callback.
    h.createCleanFolderAtPath = [](const std::string& path) {
      fs::remove_all(path);
      fs::create_directories(path);
      return true;
    };
    h.receivedCancelInstruction = [this] { return cancelled.load(); };
    h.updateCompletionPercentageForTask = [this](const auto&, double fraction) {
      std::lock_guard lock(mutex);
      progress.push_back(fraction);
      // Set after the fraction is recorded, so a cancelled run has at least one report to look at.
      // The road learns of it at its next poll, not from this call.
      if (cancelAfterFirstReport) cancelled = true;
      // The function is moved out before it is called, so later reports find it empty. It runs
      // with the mutex held and must not call back into this host: the mutex is not recursive.
      if (atFirstReport) std::exchange(atFirstReport, nullptr)();
    };
    h.conversionTasksEndedForTask = [this](const auto&, const std::string& path, const auto& error) {
      std::lock_guard lock(mutex);
      ++ends;
      endPath = path;
      endError = error;
    };
    return h;
  }
};

double Seconds(const platform::MediaTime& time) { return platform::MediaTimeGetSeconds(time); }

// A platform essence of interleaved signed linear PCM at 48 kHz.
std::shared_ptr<AVMFoundationAudioMediaEssence> PlatformLinearPCM(uint32_t channels, uint32_t bits) {
  // Zeroed first, so that the fields not named below are 0 and not leftovers.
  platform::AudioStreamBasicDescription pcm{};
  pcm.mSampleRate = 48000;
  pcm.mFormatID = platform::kAudioFormatLinearPCM;
  // With neither the float nor the big-endian flag set, these are little-endian integers; packed
  // means the sample fills all of its bytes.
  pcm.mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  pcm.mChannelsPerFrame = channels;
  pcm.mBitsPerChannel = bits;
  // Linear PCM has one frame per packet, so both sizes are equal: 2 channels of 24 bits give 2 *
  // 24 / 8 = 6 bytes, 1 channel of 16 bits gives 2.
  pcm.mBytesPerFrame = pcm.mBytesPerPacket = channels * bits / 8;
  pcm.mFramesPerPacket = 1;
  auto sound = AVMFoundationAudioMediaEssence::mediaEssence();
  sound->setStreamDescription(pcm);
  // The same format a second time, as a settings dictionary. The two must be changed together, or
  // the essence would describe two different sounds. The value types differ by key: the rate is a
  // double, the counts are 64-bit integers.
  sound->setAvAudioSettings(platform::Dictionary{{platform::kAVFormatIDKey, uint64_t{platform::kAudioFormatLinearPCM}},
                                                 {platform::kAVSampleRateKey, 48000.0},
                                                 {platform::kAVNumberOfChannelsKey, uint64_t{channels}},
                                                 {platform::kAVLinearPCMBitDepthKey, uint64_t{bits}},
                                                 {platform::kAVLinearPCMIsFloatKey, false},
                                                 {platform::kAVLinearPCMIsBigEndianKey, false},
                                                 {platform::kAVLinearPCMIsNonInterleaved, false}});
  return sound;
}

// Each test gets new folders, newly written clips and an empty record, so none depends on files or
// counts left by another.
class ORVMediaListConversionRoadMedia : public ::testing::Test {
 protected:
  // Once for the whole suite, before its first task is made.
  static void SetUpTestSuite() { ORVMediaListConversionRoad::registerArchivableClasses(); }
  void SetUp() override {
    vardelune_testing::TestMovieOptions withSound;
    // 2 s at 25 fps; the silent clip below has 25 frames, 1 s. The 3 s expected of the joined
    // movies is their sum.
    withSound.frameCount = 50;
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(media_.file("with sound.mov"), withSound));
    // A copy, so that the two clips differ in sound and length alone and can be joined without a
    // change of size or rate.
    vardelune_testing::TestMovieOptions silent = withSound;
    // An empty encoder name makes a movie without a sound track.
    silent.audioEncoder.clear();
    silent.frameCount = 25;
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(media_.file("silent.mov"), silent));
    // A subfolder that does not exist yet: it comes into being through the host's
    // createCleanFolderAtPath.
    host_.folder = output_.path() + "/service";
  }
  TemporaryFolder media_, output_;
  RecordingHost host_;
};

TEST_F(ORVMediaListConversionRoadMedia, TwoClipsBecomeOneMovieWithContinuousSoundAndTimecode) {
  // Two groups of one source each, so the clips play one after the other. The second has no sound
  // of its own, which makes the road supply some.
  auto task = TaskOf({{PlatformSource(media_.file("with sound.mov"))}, {PlatformSource(media_.file("silent.mov"))}},
                     QuickTimeOptions());
  ORVMediaListConversionRoad road;
  road.executeConversionListTask(task, host_.host());

  ASSERT_EQ(host_.ends, 1);
  // The message is evaluated when the check fails, and then the error is not null, so the
  // dereference holds.
  EXPECT_EQ(host_.endError, nullptr) << host_.endError->domain();
  EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
  EXPECT_EQ(host_.endPath, host_.folder + "/outFile.mov");
  ASSERT_FALSE(host_.progress.empty());
  // Exactly 1.0 and not merely near it: the last report has to say that the work is complete.
  EXPECT_DOUBLE_EQ(host_.progress.back(), 1.0);

  auto movie = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(host_.endPath));
  ASSERT_NE(movie, nullptr);
  const auto video = movie->tracksWithMediaType(platform::kAVMediaTypeVideo);
  const auto audio = movie->tracksWithMediaType(platform::kAVMediaTypeAudio);
  // Asserted, because the first element is used below and an empty list would be read out of
  // range.
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(movie->tracksWithMediaType(platform::kAVMediaTypeTimecode).size(), 1u);
  // 50 frames and 25 frames at 25 fps: 2 s + 1 s. The tolerance is a little more than one frame,
  // 0.04 s.
  EXPECT_NEAR(Seconds(video[0]->timeRange().duration), 3.0, 0.05);
  // The silent clip's second is filled with silence, so the sound runs on.
  EXPECT_NEAR(Seconds(audio[0]->timeRange().duration), 3.0, 0.05);
  // The blank sound joined the second group of the task.
  const auto groups = task->groupedListsOfFileConversionSources().value();
  // The task was built with one source in this group, so the execution changes the task it is
  // given: the group now holds the clip and its silence.
  EXPECT_EQ(groups[1]->size(), 2u);
}

TEST_F(ORVMediaListConversionRoadMedia, EverySourceStreamIsReadOnceForTheWholeConversion) {
  // Its utility, its tracks, its essences and its reader share one reading
  // of the source's stream information.
  auto task = TaskOf({{PlatformSource(media_.file("with sound.mov"))}}, QuickTimeOptions());
  ORVMediaListConversionRoad road;
  // Taken as a difference, since earlier tests may have raised the counter. It is read again right
  // after the execution, before the output is opened, so that looking at the result does not count
  // as a reading of the source.
  const uint64_t reads = platform::ffmpeg::StreamInformationReads();
  road.executeConversionListTask(task, host_.host());
  EXPECT_EQ(platform::ffmpeg::StreamInformationReads() - reads, 1u);
  ASSERT_EQ(host_.ends, 1);
  EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
  auto movie = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(host_.endPath));
  ASSERT_NE(movie, nullptr);
  const auto video = movie->tracksWithMediaType(platform::kAVMediaTypeVideo);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_NEAR(Seconds(video[0]->timeRange().duration), 2.0, 0.05);
}

// A shown timecode track is as wide as the pictures and as high as its text;
// a hidden one has no display size.
TEST_F(ORVMediaListConversionRoadMedia, AShownTimecodeTrackIsTheOutputWidthByItsTextSize) {
  // Both runs set the same text size, so the height of 0 in the hidden run comes from the
  // visibility and not from a missing size.
  for (const bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "shown" : "hidden");
    auto options = QuickTimeOptions();
    auto track = options->videoConversionOptions()->overlayOptions()->avTimecodeTrackOverlay();
    track->visible = visible;
    track->textSize = 24;
    auto task = TaskOf({{PlatformSource(media_.file("with sound.mov"))}}, options);
    ORVMediaListConversionRoad road;
    road.executeConversionListTask(task, host_.host());
    ASSERT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
    vardelune_testing::TrackHeaderSize pictures, timecode;
    // The header sizes are read from the file's own boxes. "vide" and "tmcd" are the QuickTime
    // handler types of picture and timecode tracks.
    for (const auto& header : vardelune_testing::TrackHeaderSizes(host_.endPath)) {
      if (header.handler == "vide") pictures = header;
      if (header.handler == "tmcd") timecode = header;
    }
    ASSERT_EQ(timecode.handler, "tmcd");
    // Without this, a picture width of 0 would let the shown track pass with no width at all.
    ASSERT_GT(pictures.width, 0);
    EXPECT_EQ(timecode.width, visible ? pictures.width : 0);
    EXPECT_EQ(timecode.height, visible ? 24 : 0);
    // The second run writes to the same path, so the first file is removed: a run that wrote
    // nothing could not pass on the strength of the earlier one.
    std::filesystem::remove(host_.endPath);
    host_.ends = 0;
  }
}

// Sound files beside a silent clip in one group (an AU file among them) are
// the group's sound, not further video sources: one track each, in order.
TEST_F(ORVMediaListConversionRoadMedia, SoundFilesBesideASilentClipAreItsSound) {
  // The format is named with -f au, so it does not hang on the upper-case extension, which the
  // road has to recognise by itself.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
                                            "-c:a", "pcm_s16be", "-f", "au", media_.file("tone.AU")}));
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000:duration=1",
                                            "-c:a", "pcm_s16le", media_.file("tone.wav")}));
  // The clip comes first and the rest is sound, so the output should have one audio track fewer
  // than the group has names: 2 names give 1 track, 3 names give 2.
  const std::vector<std::vector<std::string>> groups = {{"silent.mov", "tone.AU"},
                                                        {"silent.mov", "tone.wav", "tone.AU"}};
  for (const auto& names : groups) {
    SCOPED_TRACE(names.size());
    CCSFileConversionSourceList group;
    for (const auto& name : names) group.push_back(PlatformSource(media_.file(name)));
    auto task = TaskOf({group}, QuickTimeOptions(false));
    ORVMediaListConversionRoad road;
    RecordingHost recording;
    // A folder per case, named after the number of sources, keeps the outputs apart.
    recording.folder = output_.path() + "/" + std::to_string(names.size());
    road.executeConversionListTask(task, recording.host());
    ASSERT_EQ(recording.ends, 1);
    EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
    auto movie = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(recording.endPath));
    ASSERT_NE(movie, nullptr);
    const auto video = movie->tracksWithMediaType(platform::kAVMediaTypeVideo);
    const auto audio = movie->tracksWithMediaType(platform::kAVMediaTypeAudio);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), names.size() - 1);
    // The pictures last as long as the silent clip, 25 frames. Had the sound files been laid end
    // to end instead of side by side, the durations checked next would not all be 1 s.
    EXPECT_NEAR(Seconds(video[0]->timeRange().duration), 1.0, 0.05);
    for (const auto& track : audio) EXPECT_NEAR(Seconds(track->timeRange().duration), 1.0, 0.05);
  }
}

// A movie read through FFmpeg gives its sound as one file per audio stream,
// extracted through the conversion engine (the road's default), each
// stream a track of the output. Pictures in a layout no pixel conversion
// reads (bgr0) are brought in through one that one does.
TEST_F(ORVMediaListConversionRoadMedia, FFmpegReadSoundIsExtractedPerStreamAndMerged) {
  const struct {
    const char* pixelFormat;
    int64_t status;
  } cases[] = {
      {"yuv420p", kCCSConversionStatusCompleted},
      {"bgr0", kCCSConversionStatusCompleted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixelFormat);
    // FFV1 is lossless and takes both layouts, so the reader meets the very pixel format given to
    // -pix_fmt. A lossy codec would have forced another one.
    const std::string source = media_.file(std::string("two streams ") + c.pixelFormat + ".mkv");
    ASSERT_TRUE(vardelune_testing::RunFFmpeg(
        {"-f",       "lavfi",       "-i",   "testsrc=size=320x180:rate=25:duration=1",
         "-f",       "lavfi",       "-i",   "sine=frequency=440:sample_rate=48000:duration=1",
         "-f",       "lavfi",       "-i",   "sine=frequency=660:sample_rate=48000:duration=1",
         "-map",     "0",           "-map", "1",
         "-map",     "2",           "-c:v", "ffv1",
         "-pix_fmt", c.pixelFormat, "-c:a", "pcm_s16le",
         source}));
    auto task = TaskOf({{PlatformSource(source)}}, QuickTimeOptions(false));
    ORVMediaListConversionRoad road;
    // Replaces the road's own choice of reader, so it has to be set before the execution. The
    // utility and the known essences are not needed: the FFmpeg reader opens the file from its URL
    // and options.
    road.setReaderFactory([](const platform::URL& url, const HDFUtilityRef&, const AVMMediaEssenceList&,
                             const platform::Dictionary& options) -> std::shared_ptr<AVMMediaReader> {
      return FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
    });
    RecordingHost recording;
    recording.folder = output_.path() + "/" + c.pixelFormat;
    road.executeConversionListTask(task, recording.host());
    ASSERT_EQ(recording.ends, 1);
    EXPECT_EQ(task->conversionStatus(), c.status);
    // A case that expects another status has no finished movie to examine.
    if (c.status != kCCSConversionStatusCompleted) continue;
    auto movie = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(recording.endPath));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->tracksWithMediaType(platform::kAVMediaTypeVideo).size(), 1u);
    const auto audio = movie->tracksWithMediaType(platform::kAVMediaTypeAudio);
    ASSERT_EQ(audio.size(), 2u) << "one track per stream";
    for (const auto& track : audio) EXPECT_NEAR(Seconds(track->timeRange().duration), 1.0, 0.05);
    // Matroska streams carry no duration: the file's gives the progress.
    std::lock_guard lock(recording.mutex);
    // A fraction strictly between 0 and 1 shows that a share was worked out while pumping. The
    // final 1.0 alone would also come from a road that knew no duration.
    EXPECT_TRUE(std::any_of(recording.progress.begin(), recording.progress.end(),
                            [](double fraction) { return fraction > 0 && fraction < 1; }));
  }
}

// The sound inside an MXF file (as ARRI cameras record it) is extracted
// track by track through the conversion engine and merged into one WAV
// file, one channel per track, in the given folder.
TEST_F(ORVMediaListConversionRoadMedia, MxfSoundIsExtractedAndMergedOneChannelPerTrack) {
  // The extension makes ffmpeg write MXF. The two tones become two separate mono tracks, in the
  // order of the -map arguments.
  const std::string clip = media_.file("A001C001.mxf");
  ASSERT_TRUE(
      vardelune_testing::RunFFmpeg({"-f",   "lavfi",     "-i",   "testsrc=size=320x180:rate=25:duration=1",
                                    "-f",   "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000:duration=1",
                                    "-f",   "lavfi",     "-i",   "sine=frequency=660:sample_rate=48000:duration=1",
                                    "-map", "0",         "-map", "1",
                                    "-map", "2",         "-c:v", "mpeg2video",
                                    "-c:a", "pcm_s24le", "-ac",  "1",
                                    clip}));
  // The extraction is called directly, with no host to create folders, so the test makes the
  // folder itself.
  const std::string folder = output_.file("conversion");
  fs::create_directories(folder);
  ORVMediaListConversionRoad road;
  const auto merged = road.extractAndMergeAudioForMediaFileAtURL(platform::URL::fileURLWithPath(clip), folder,
                                                                 "ExtractedAudio", 96000, 48000);
  ASSERT_TRUE(merged);
  // rfind from position 0 is a test for "starts with": the folder and the given name are fixed,
  // what follows the name is left open.
  EXPECT_EQ(merged->path().rfind(folder + "/ExtractedAudio", 0), 0u) << merged->path();
  EXPECT_EQ(merged->pathExtension(), "wav");
  auto asset = platform::Asset::assetWithURL(*merged);
  ASSERT_NE(asset, nullptr);
  const auto audio = asset->tracksWithMediaType(platform::kAVMediaTypeAudio);
  ASSERT_EQ(audio.size(), 1u);
  // Two mono tracks become one track of two channels, not two tracks.
  EXPECT_EQ(audio[0]->formatDescriptions().front()->streamBasicDescription()->mChannelsPerFrame, 2u);
  EXPECT_NEAR(Seconds(asset->duration()), 1.0, 0.05);
  // Each channel holds its own track's tone, not a mix of both.
  const std::vector<float> sound = vardelune_testing::DecodeSoundWithFFmpeg(merged->path(), 0);
  // In the order of the tracks in the source, so the index is also the channel expected to hold
  // the tone.
  const double tones[] = {440, 660};
  for (int channel = 0; channel < 2; ++channel) {
    // FFmpeg's sine source has an amplitude of 1/8, so a channel that holds its tone alone
    // measures about 0.125. An even mix of both tones would give about 0.06 for each and fail this
    // check as well as the next.
    EXPECT_GT(vardelune_testing::ToneAmplitude(sound, 2, channel, 48000, tones[channel], 0.2), 0.1) << channel;
    // 1 - channel picks the other tone: 660 Hz for channel 0, 440 Hz for channel 1.
    EXPECT_LT(vardelune_testing::ToneAmplitude(sound, 2, channel, 48000, tones[1 - channel], 0.2), 0.005) << channel;
  }
  // A file without sound gives nothing.
  EXPECT_FALSE(road.extractAndMergeAudioForMediaFileAtURL(platform::URL::fileURLWithPath(media_.file("silent.mov")),
                                                          folder, "ExtractedAudio", 96000, 48000));
}

// The plan of a two-group task, taken step by step: the second group starts
// where the first one's pictures end, the silent group's sound is a fill-in
// made in the task's working folder as long as its pictures, and the file
// is written only when the plan is pumped.
TEST_F(ORVMediaListConversionRoadMedia, ThePlanOfTwoGroupsPlacesEachAfterTheOneBefore) {
  auto task = TaskOf({{PlatformSource(media_.file("with sound.mov"))}, {PlatformSource(media_.file("silent.mov"))}},
                     QuickTimeOptions());
  ORVMediaListConversionRoad road;
  const ORVListRoadHost host = host_.host();
  // The steps are called one by one here, so the road is given its host by hand before planning,
  // and it is taken back with an empty host after pumping.
  road.setHost(host);
  ORVListConversionPlan plan;
  // An empty optional means that planning went through; a string would be the reason it stopped.
  ASSERT_EQ(road.planConversionListTask(task, host, plan), std::nullopt);

  EXPECT_EQ(plan.serviceFolder, host_.folder);
  // The working folder lies directly inside the service's folder, whereas the output goes into the
  // service's folder itself, beside it.
  EXPECT_EQ(fs::path(plan.conversionFolder).parent_path(), fs::path(host_.folder));
  EXPECT_EQ(task->conversionFolder(), plan.conversionFolder);
  EXPECT_EQ(plan.outputPath, host_.folder + "/outFile.mov");
  ASSERT_EQ(plan.groups.size(), 2u);
  ASSERT_EQ(plan.videoReaders.size(), 2u);
  // The planned durations, not the nominal 2 s and 1 s, are the basis of the checks that follow,
  // so these can ask for exact positions even if a duration is slightly off.
  const double first = Seconds(plan.groups[0].duration), second = Seconds(plan.groups[1].duration);
  EXPECT_NEAR(first, 2.0, 0.05);
  EXPECT_NEAR(second, 1.0, 0.05);
  EXPECT_DOUBLE_EQ(Seconds(plan.groups[0].outputStart), 0);
  // The second group begins exactly where the first ends, with neither gap nor overlap.
  EXPECT_DOUBLE_EQ(Seconds(plan.groups[1].outputStart), first);

  ASSERT_NE(plan.videoInput, nullptr);
  // Both groups feed the same audio input, so the output has one sound track; its single feed
  // holds the groups' pieces in playing order.
  ASSERT_EQ(plan.audioInputs.size(), 1u);
  ASSERT_EQ(plan.feeds.size(), 1u);
  const auto& pieces = plan.feeds[0].entries;
  ASSERT_EQ(pieces.size(), 2u) << "one piece of sound per group";
  // Recorded sound may differ a little from its pictures in length, so the tolerance is loose; the
  // fill-in is made to measure and is held to a microsecond.
  EXPECT_NEAR(pieces[0].seconds, first, 0.05);
  EXPECT_NEAR(pieces[1].seconds, second, 1e-6) << "the fill-in is as long as the pictures";
  // A shift is what comes off a sample's time: the fill-in starts at 0 and the group at 2 s, and 0
  // - (-2) = 2.
  EXPECT_DOUBLE_EQ(Seconds(pieces[1].shift), -first) << "the fill-in starts with its group";
  // The entry holds the general reader type; the cast gives access to the file's URL and shows
  // that the silence is read from a real file.
  auto fill = std::dynamic_pointer_cast<AVMMediaURLReader>(pieces[1].reader);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fs::path(fill->mediaFileURL().path()).parent_path(), fs::path(plan.conversionFolder));

  EXPECT_EQ(host_.ends, 0);
  EXPECT_TRUE(host_.progress.empty()) << "planning writes nothing";
  // Takes the plan filled in above. Pumping without planning first would have no readers and no
  // writer to work with.
  ASSERT_EQ(road.pumpConversionListPlan(task, host, plan), std::nullopt);
  road.setHost({});
  auto movie = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(plan.outputPath));
  ASSERT_NE(movie, nullptr);
  // The two planned durations add up to the movie, about 3 s.
  EXPECT_NEAR(Seconds(movie->duration()), first + second, 0.05);
  EXPECT_EQ(host_.ends, 0) << "the end report is the execution's, not the pump's";
}

// A step that cannot go on stops the plan with the reason the task ends
// with, and the steps after it are not taken.
TEST_F(ORVMediaListConversionRoadMedia, APlanStopsAtTheFirstStepThatFails) {
  // Each case has a single thing wrong, so the reason that comes back identifies the step that
  // stopped the plan.
  struct Case {
    const char* what;
    std::shared_ptr<AVCMediaConversionOptions> options;
    bool folderRefused;
    const char* reason;
  };
  const Case cases[] = {
      {"the service refuses the folder", QuickTimeOptions(), true,
       "The working folder is not the service's own; nothing was converted"},
      {"no options", nullptr, false, "The task carries no conversion options"},
  };
  for (const Case& c : cases) {
    // The source is readable in both cases, so the reason cannot come from it.
    auto task = TaskOf({{PlatformSource(media_.file("with sound.mov"))}}, c.options);
    ORVListRoadHost host = host_.host();
    // Changes the local copy of the callbacks; the recorder and the next case keep the usual one.
    if (c.folderRefused) host.createCleanFolderAtPath = [](const std::string&) { return false; };
    ORVMediaListConversionRoad road;
    ORVListConversionPlan plan;
    // The whole text is compared, so rewording a reason in the road means changing it here too.
    EXPECT_EQ(road.planConversionListTask(task, host, plan), std::optional<std::string>(c.reason)) << c.what;
    EXPECT_TRUE(plan.groups.empty()) << c.what << ": no reader was made";
    EXPECT_EQ(plan.writer, nullptr) << c.what;
  }
}

TEST_F(ORVMediaListConversionRoadMedia, FFmpegOutputOfTheSameTaskIsAFileFFprobeAccepts) {
  // The same two groups as in the QuickTime test, so a difference in the result comes from the
  // FFmpeg writer's road.
  const auto options = FFmpegMPEG4Options();
  auto task =
      TaskOf({{PlatformSource(media_.file("with sound.mov"))}, {PlatformSource(media_.file("silent.mov"))}}, options);
  ORVMediaListConversionRoad road;
  road.executeConversionListTask(task, host_.host());

  ASSERT_EQ(host_.ends, 1);
  EXPECT_EQ(host_.endError, nullptr) << host_.endError->domain();
  EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
  EXPECT_EQ(host_.endPath, host_.folder + "/outFile.mp4");
  // With -v error ffprobe prints nothing but errors beside the entries asked for, and csv=p=0
  // leaves out the section name, so each line is just a stream's type.
  const auto probe = platform::RunAndCapture(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", host_.endPath},
      std::nullopt, 60);
  // Asserted first: a program that did not start has no exit status worth checking.
  ASSERT_TRUE(probe.launched);
  EXPECT_EQ(probe.terminationStatus, 0) << probe.standardError;
  EXPECT_NE(probe.standardOutput.find("video"), std::string::npos) << probe.standardOutput;
  EXPECT_NE(probe.standardOutput.find("audio"), std::string::npos) << probe.standardOutput;
  // The FFmpeg road reports its pairs' shares and ends at 1.0.
  ASSERT_FALSE(host_.progress.empty());
  EXPECT_DOUBLE_EQ(host_.progress.back(), 1.0);
}

// The audio options' rate, sample size and channel count reach every track
// on both writers; without them each track keeps the source's own.
TEST_F(ORVMediaListConversionRoadMedia, AudioOptionsRateSizeAndChannelsReachEveryTrack) {
  const std::string source = media_.file("stereo and mono.mov");
  // The pan filter copies the mono 300 Hz tone to both channels, so the first sound track is
  // stereo; the 900 Hz tone stays mono. The source is thus 16-bit, 48 kHz, with 2 and 1 channels,
  // each of which some case has to change or keep.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f",
                                            "lavfi",
                                            "-i",
                                            "testsrc=size=320x180:rate=25:duration=1",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=300:sample_rate=48000:duration=1",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=900:sample_rate=48000:duration=1",
                                            "-filter_complex",
                                            "[1:a]pan=stereo|c0=c0|c1=c0[stereo]",
                                            "-map",
                                            "0:v",
                                            "-map",
                                            "[stereo]",
                                            "-map",
                                            "2:a",
                                            "-c:v",
                                            "mpeg4",
                                            "-c:a",
                                            "pcm_s16le",
                                            source}));
  struct Case {
    const char* name;
    bool ffmpegWriter;
    uint64_t rate, channels;        // asked for; unset: the source's
    const char* codec;              // of every output track
    std::vector<int> wantChannels;  // per track
    int wantRate;
  };
  // Asking for 2 channels turns the mono track into stereo as well, so {2, 2}; leaving the values
  // unset keeps {2, 1} at 48000 Hz. The sample size comes from the chosen codec or essence, 24
  // bits in each case.
  const Case cases[] = {
      {"platform LPCM 96 kHz 24-bit stereo", false, 96000, 2, "pcm_s24le", {2, 2}, 96000},
      {"platform, the source's own",
       false,
       kAVCUnsetConversionValue,
       kAVCUnsetConversionValue,
       "pcm_s24le",
       {2, 1},
       48000},
      {"FFmpeg LPCM 96 kHz 24-bit stereo", true, 96000, 2, "pcm_s24le", {2, 2}, 96000},
      {"FFmpeg, the source's own",
       true,
       kAVCUnsetConversionValue,
       kAVCUnsetConversionValue,
       "pcm_s24le",
       {2, 1},
       48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<AVCMediaConversionOptions> options;
    auto audio = std::make_shared<AVCAudioConversionOptions>();
    // Rate and channels are set on the options, not on the essence; these are the values that have
    // to reach each track.
    audio->convertedSampleRate = c.rate;
    audio->convertedNumberOfChannels = c.channels;
    if (c.ffmpegWriter) {
      auto video = std::make_shared<AVCVideoConversionOptions>();
      auto videoEssence = FFMVideoMediaEssence::mediaEssence();
      videoEssence->setFFCodecId(AV_CODEC_ID_MPEG4);
      video->setOutputEssence(videoEssence);
      auto audioEssence = FFMAudioMediaEssence::mediaEssence();
      audioEssence->setFFCodecId(AV_CODEC_ID_PCM_S24LE);
      audio->setOutputEssence(audioEssence);
      options = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(platform::kAVFileTypeQuickTimeMovie,
                                                                                    video, audio, nullptr);
      options->setOtherConversionOptions(
          std::make_shared<platform::Dictionary>(platform::Dictionary{{kAVMPreferredExtensionKey, "mov"}}));
    } else {
      options = QuickTimeOptions(false);
      // This essence says 48 kHz and 2 channels in both platform cases. The expected 96 kHz shows
      // that the options outrank it, and the expected mono track shows that with nothing asked for
      // the source's channels do.
      audio->setOutputEssence(PlatformLinearPCM(2, 24));
      options->setAudioConversionOptions(audio);
    }
    auto task = TaskOf({{PlatformSource(source)}}, options);
    ORVMediaListConversionRoad road;
    RecordingHost recording;
    // c refers into the array, so the pointer difference is the case's index, 0 to 3, which gives
    // each case its own folder.
    recording.folder = output_.path() + "/" + std::to_string(&c - cases);
    road.executeConversionListTask(task, recording.host());
    ASSERT_EQ(recording.ends, 1);
    ASSERT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
    const auto probe =
        platform::RunAndCapture("/usr/bin/ffprobe",
                                {"-v", "error", "-select_streams", "a", "-show_entries",
                                 "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", recording.endPath},
                                std::nullopt, 60);
    // One line per track, in order, such as "pcm_s24le,96000,2". Comparing the whole text also
    // catches a missing or an extra track.
    std::string expected;
    for (const int channels : c.wantChannels)
      expected += std::string(c.codec) + "," + std::to_string(c.wantRate) + "," + std::to_string(channels) + "\n";
    EXPECT_EQ(probe.standardOutput, expected);
  }
}

// Sources whose sound and pictures start at different times: an AVCHD-like
// transport stream, an MPEG-4 file whose sound an edit list delays, MXF.
struct OffsetSource {
  // Also the output name given to ffmpeg, whose extension picks the container where the arguments
  // have no -f.
  const char* name;
  std::vector<std::string> arguments;  // ffmpeg arguments before the output name
};
std::vector<OffsetSource> OffsetSources() {
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2"};
  const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2"};
  // Flattens the pieces into one argument list in the order given, so inputs and options can be
  // put together by name.
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // -itsoffset applies to the input that follows it, so it has to stand between the picture and
  // the sound: there it delays the sound alone.
  return {
      {"clip.mts", join({picture, sound, {"-c:v", "libx264", "-c:a", "ac3", "-f", "mpegts"}})},
      // AC-3 has no encoder delay of its own to blur where the sound starts.
      {"delayed.mp4", join({picture, {"-itsoffset", "0.5"}, sound, {"-c:v", "libx264", "-bf", "2", "-c:a", "ac3"}})},
      // An MPEG-2 program stream whose sound starts 0.3 s after its pictures.
      {"delayed.mpg", join({picture, {"-itsoffset", "0.3"}, sound, {"-c:v", "mpeg2video", "-c:a", "mp2"}})},
  };
}

// The start of the sound less the start of the pictures, by ffprobe.
double SoundLead(const std::string& path) {
  // The first stream of each kind counts, and the isnan checks keep later ones from replacing it.
  // If a kind is missing its start stays NaN, the difference is NaN too, and a comparison with it
  // fails instead of passing unnoticed.
  const auto streams = vardelune_testing::ProbeStreams(path);
  double video = NAN, audio = NAN;
  for (const auto& stream : streams) {
    if (stream.type == "video" && std::isnan(video)) video = stream.start;
    if (stream.type == "audio" && std::isnan(audio)) audio = stream.start;
  }
  // Positive when the sound starts later, as about 0.5 for the delayed MPEG-4 file; negative when
  // it starts first.
  return audio - video;
}

// One time origin for every track: the earliest start becomes the output's
// start and each track keeps its offset to it, within one audio frame.
TEST_F(ORVMediaListConversionRoadMedia, SoundKeepsItsOffsetToThePictures) {
  // About 0.021 s, roughly half the length of a picture at 25 fps.
  constexpr double kOneAudioFrame = 1024.0 / 48000;
  for (const auto& source : OffsetSources()) {
    const std::string path = media_.file(source.name);
    auto arguments = source.arguments;
    arguments.push_back(path);
    ASSERT_TRUE(vardelune_testing::RunFFmpeg(arguments));
    for (const bool ffmpegWriter : {false, true}) {
      SCOPED_TRACE(std::string(source.name) + (ffmpegWriter ? " through FFmpeg" : " through the platform writer"));
      // Linear PCM sound: no encoder delay blurs where the sound starts.
      auto options = QuickTimeOptions(false);
      if (ffmpegWriter) {
        options = FFmpegOptions(platform::kAVFileTypeQuickTimeMovie, AV_CODEC_ID_MPEG4, AV_CODEC_ID_PCM_S16LE, "mov");
      }
      // Replaces the essence that QuickTimeOptions sets by default; 1 channel matches the mono
      // sine of the sources.
      if (!ffmpegWriter) options->audioConversionOptions()->setOutputEssence(PlatformLinearPCM(1, 16));
      auto task = TaskOf({{PlatformSource(path)}}, options);
      ORVMediaListConversionRoad road;
      RecordingHost recording;
      recording.folder = output_.path() + "/" + source.name + (ffmpegWriter ? "-ffmpeg" : "");
      road.executeConversionListTask(task, recording.host());
      ASSERT_EQ(recording.ends, 1);
      ASSERT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
      // Compared with the offset measured in the source, not with the 0.3 or 0.5 asked of ffmpeg,
      // since muxers may round or move the starts.
      EXPECT_NEAR(SoundLead(recording.endPath), SoundLead(path), kOneAudioFrame);
      // Larger than any real start time, so the first stream replaces it. With no picture or sound
      // stream in the output it stays, and the check below fails.
      double earliest = 1e9;
      for (const auto& stream : vardelune_testing::ProbeStreams(recording.endPath))
        if (stream.type == "video" || stream.type == "audio") earliest = std::min(earliest, stream.start);
      // Together with the offset this fixes both tracks: one starts at 0, the other later by the
      // source's offset.
      EXPECT_NEAR(earliest, 0, kOneAudioFrame);
    }
  }
}

// Pictures that start after their sound fill the written rate's grid to
// their own end: a 25 fps transport stream whose sound comes 0.22 s first
// lasts as long at 30 fps, every picture as many frames as its time asks.
TEST_F(ORVMediaListConversionRoadMedia, PicturesAfterTheirSoundLastTheirLengthAtAnotherRate) {
  // Here -itsoffset stands before the picture input, so the pictures are the late ones. The sound
  // lasts 1.1 s and the pictures 1 s.
  const std::string path = media_.file("early sound.ts");
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-itsoffset", "0.22", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=1", "-f", "lavfi", "-i",
       "sine=sample_rate=48000:duration=1.1", "-c:v", "libx264", "-c:a", "ac3", "-f", "mpegts", path}));
  // SoundLead is negative when the sound comes first, hence the minus sign. This checks the source
  // itself: without a real lead in it the test would prove nothing.
  ASSERT_GT(-SoundLead(path), 0.2);
  for (const bool ffmpegWriter : {false, true}) {
    SCOPED_TRACE(ffmpegWriter ? "through FFmpeg" : "through the platform writer");
    auto options = ffmpegWriter ? FFmpegOptions(platform::kAVFileTypeQuickTimeMovie, AV_CODEC_ID_MPEG4,
                                                AV_CODEC_ID_PCM_S16LE, "mov")
                                : QuickTimeOptions(false);
    // 25 pictures over 1 s have to fill 30 frame times, so some of them are written twice. A grid
    // counted from the start of the sound instead of the pictures would give another number.
    options->videoConversionOptions()->outputFPS = AVMFrameRate::fpsForFloatingPointFrameRate(30);
    auto task = TaskOf({{PlatformSource(path)}}, options);
    ORVMediaListConversionRoad road;
    RecordingHost recording;
    recording.folder = output_.path() + (ffmpegWriter ? "/ffmpeg" : "/platform");
    road.executeConversionListTask(task, recording.host());
    ASSERT_EQ(recording.ends, 1);
    ASSERT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
    const auto streams = vardelune_testing::ProbeStreams(recording.endPath, true);
    // The stream list is indexed below, so it must not be empty.
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[0].frames, 30) << "a second of pictures at 30 fps";
  }
}

// An MPEG-2 program stream (pictures from 0.54 s) keeps every picture.
TEST_F(ORVMediaListConversionRoadMedia, ProgramStreamKeepsEveryFrame) {
  const std::string source = media_.file("program.mpg");
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i",
                                            "sine=sample_rate=48000", "-frames:v", "50", "-t", "2", "-c:v",
                                            "mpeg2video", "-c:a", "mp2", source}));
  // Counts the source first: if ffmpeg had written fewer than 50 pictures, the loss would
  // otherwise be blamed on the conversion.
  ASSERT_EQ(vardelune_testing::ProbeStreams(source, true).at(0).frames, 50);
  auto task = TaskOf({{PlatformSource(source)}}, QuickTimeOptions(false));
  ORVMediaListConversionRoad road;
  road.executeConversionListTask(task, host_.host());
  ASSERT_EQ(host_.ends, 1);
  ASSERT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
  const auto streams = vardelune_testing::ProbeStreams(host_.endPath, true);
  ASSERT_FALSE(streams.empty());
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[0].frames, 50);
}

TEST_F(ORVMediaListConversionRoadMedia, WholeMultipleSizesAreFittedByTheWriterInput) {
  // 640 x 360 to 320 x 180 is a factor of exactly 2 in both directions, which makes it a whole
  // multiple.
  vardelune_testing::TestMovieOptions large;
  large.width = 640;
  large.height = 360;
  large.frameCount = 10;
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(media_.file("large.mov"), large));
  auto options = QuickTimeOptions(false);
  // The options hold the essence as its base type, so the concrete type is needed to set the
  // dimensions. The change goes to the shared object and reaches the task made from these options
  // below.
  std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(options->videoConversionOptions()->outputEssence())
      ->setDimensions({320, 180});
  auto task = TaskOf({{PlatformSource(media_.file("large.mov"))}}, options);
  ORVMediaListConversionRoad road;
  road.executeConversionListTask(task, host_.host());
  ASSERT_EQ(host_.ends, 1);
  EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
  const auto probe = platform::RunAndCapture("/usr/bin/ffprobe",
                                             {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=width,height", "-of", "csv=p=0", host_.endPath},
                                             std::nullopt, 60);
  // Both numbers in one line and nothing after it: a single picture stream of exactly the size
  // asked for.
  EXPECT_EQ(probe.standardOutput, "320,180\n");
}

// Burnt-in timecode comes with a timecode track as well, so comparing it with timecodeTrack
// isolates what is drawn into the pictures.
enum class Drawn { nothing, timecodeTrack, burntInTimecode };

// The ProRes 422 HQ movie of the clip with a timecode track, burnt-in
// timecode or neither; its path, empty when the task failed.
std::string ProResMovie(const std::string& clip, const std::string& folder, Drawn drawn) {
  // Anything but nothing asks for the track, which also creates the overlay options that the
  // burnt-in case needs below.
  auto options = QuickTimeOptions(drawn != Drawn::nothing);
  auto video = options->videoConversionOptions();
  auto essence = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(video->outputEssence());
  essence->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
  // The codec alone says ProRes 422; 'apch' is the type code of its HQ variant.
  essence->setVideoCodecType(platform::FourCharCode("apch"));
  if (drawn == Drawn::burntInTimecode) {
    const platform::Dictionary font{{kCTFontAttributeName, platform::Value("Helvetica")},
                                    {kCTFontSizeAttributeName, platform::Value(20.0)}};
    video->overlayOptions()->setTimecodeOverlay(
        AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0x01000000, 0x40019, font, nullptr, 36));
  }
  RecordingHost host;
  host.folder = folder;
  auto task = TaskOf({{PlatformSource(clip)}}, options);
  ORVMediaListConversionRoad road;
  road.executeConversionListTask(task, host.host());
  // An empty path stands for a failed or cancelled task, so callers test the string before using
  // it. The file itself stays in the caller's folder after the recorder here is gone.
  return task->conversionStatus() == kCCSConversionStatusCompleted ? host.endPath : std::string();
}

// framemd5 prints one line per decoded picture with its hash, so two movies with equal text have
// the same pictures at the same times. Only the picture stream is mapped; the sound and the
// timecode track do not enter into it.
std::string FrameHashes(const std::string& movie) {
  return platform::RunAndCapture("/usr/bin/ffmpeg", {"-v", "error", "-i", movie, "-map", "0:v", "-f", "framemd5", "-"},
                                 std::nullopt, 60)
      .standardOutput;
}

// A timecode track draws nothing: every picture of a ProRes output with it
// is the one written without it.
TEST_F(ORVMediaListConversionRoadMedia, ATimecodeTrackLeavesEveryPictureAsWithoutIt) {
  const std::string clip = media_.file("with sound.mov");
  const std::string with = ProResMovie(clip, output_.path() + "/with", Drawn::timecodeTrack);
  const std::string without = ProResMovie(clip, output_.path() + "/without", Drawn::nothing);
  ASSERT_FALSE(with.empty());
  ASSERT_FALSE(without.empty());
  const std::string hashes = FrameHashes(with);
  // Picture lines begin with the stream number, "0,". Without this check two failed runs with
  // empty output would count as equal.
  EXPECT_NE(hashes.find("\n0,"), std::string::npos);
  EXPECT_EQ(hashes, FrameHashes(without));
}

// Burnt-in timecode at the bottom right changes the bottom of every picture
// and leaves the top as the reader gave it.
TEST_F(ORVMediaListConversionRoadMedia, BurntInTimecodeIsDrawnIntoTheBottomOfEveryPicture) {
  const std::string clip = media_.file("with sound.mov");
  const std::string burnt = ProResMovie(clip, output_.path() + "/burnt", Drawn::burntInTimecode);
  // Made with the timecode track and not with nothing, so the two movies differ only in the drawn
  // text.
  const std::string plain = ProResMovie(clip, output_.path() + "/plain", Drawn::timecodeTrack);
  ASSERT_FALSE(burnt.empty());
  ASSERT_FALSE(plain.empty());
  // The last argument picks the half: true is the top, which must stay practically the same at 45
  // dB or more; false is the bottom, where the text brings the ratio below 30 dB.
  EXPECT_GE(vardelune_testing::HalfPicturesPSNR(burnt, plain, true), 45.0);
  EXPECT_LT(vardelune_testing::HalfPicturesPSNR(burnt, plain, false), 30.0);
}

TEST_F(ORVMediaListConversionRoadMedia, CancelDuringPumpingEndsCancelledWithoutFinishingTheFile) {
  // Raised by the first progress report, so the cancel arrives when pumping has begun and not
  // before the plan is made.
  host_.cancelAfterFirstReport = true;
  auto task = TaskOf({{PlatformSource(media_.file("with sound.mov"))}, {PlatformSource(media_.file("silent.mov"))}},
                     QuickTimeOptions());
  ORVMediaListConversionRoad road;
  road.executeConversionListTask(task, host_.host());
  ASSERT_EQ(host_.ends, 1);
  // A cancel has its own status and carries no error, which sets it apart from a failure. The end
  // is still reported once, with the path of the output.
  EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusCancelled);
  EXPECT_EQ(host_.endError, nullptr);
  EXPECT_EQ(host_.endPath, host_.folder + "/outFile.mov");
  ASSERT_FALSE(host_.progress.empty());
  // A last report of 1.0 would mean that the file was written to its end despite the cancel.
  EXPECT_LT(host_.progress.back(), 1.0);
}

// A conversion cancelled while it pumps lets go of every reader it opened,
// and with them their decoders and the pictures decoded ahead, on each
// writer's road.
TEST_F(ORVMediaListConversionRoadMedia, ACancelledConversionReleasesItsReaders) {
  // Both kinds of reader are paired with both writers, since each pairing has its own objects that
  // could hold on to a reader.
  const struct {
    const char* what;
    bool ffmpegReader, ffmpegOutput;
  } cases[] = {
      {"the road's own reader to the platform writer", false, false},
      {"FFmpeg's reader to the platform writer", true, false},
      {"the road's own reader to FFmpeg's writer", false, true},
      {"FFmpeg's reader to FFmpeg's writer", true, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    host.folder = output_.path() + "/cancelled " + std::to_string(++index);
    host.cancelAfterFirstReport = true;
    std::mutex openedMutex;
    // Weak, so that the list watches the readers without keeping them alive.
    std::vector<std::weak_ptr<AVMMediaReader>> opened;
    {
      // The inner scope ends the task and the road before the check, so neither of them can be
      // what still holds a reader.
      auto task = TaskOf({{PlatformSource(media_.file("with sound.mov"))}, {PlatformSource(media_.file("silent.mov"))}},
                         c.ffmpegOutput ? FFmpegMPEG4Options() : QuickTimeOptions());
      ORVMediaListConversionRoad road;
      // Every reader passes through here on its way to the road and is noted. For the road's own
      // kind the factory asks the road itself, so the objects are the same as without a factory.
      road.setReaderFactory([&, ffmpeg = c.ffmpegReader](const platform::URL& url, const HDFUtilityRef& utility,
                                                         const AVMMediaEssenceList& known,
                                                         const platform::Dictionary& options) {
        std::shared_ptr<AVMMediaReader> reader =
            ffmpeg ? FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &options)
                   : road.readerForMediaFileAtURL(url, utility, known, options);
        std::lock_guard lock(openedMutex);
        opened.push_back(reader);
        return reader;
      });
      road.executeConversionListTask(task, host.host());
      ASSERT_EQ(host.ends, 1);
      EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusCancelled);
    }
    // all_of is true for an empty list, so without this the test would pass with no reader noted.
    ASSERT_FALSE(opened.empty());
    // The writer's pull queue may still be ending its last call, which
    // holds the supplies, when the road returns: the readers go with it.
    const auto released = [&] {
      return std::all_of(opened.begin(), opened.end(), [](const auto& reader) { return reader.expired(); });
    };
    // A limit on the wait: a reader that is still held after 10 s makes the check fail instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!released() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(released());
  }
}

// A source cut short while it is converted (a card pulled, a copy stopped):
// the reader meets the end of the data long before the duration the movie
// declared, and the conversion fails instead of completing with part of it.
TEST_F(ORVMediaListConversionRoadMedia, ASourceCutShortDuringItsConversionFails) {
  // keptTenths is how much of the file remains, 4 for 40%. A cut at 9 leaves most of the movie
  // readable, so the conversion has nearly all of it when the data ends and must still fail.
  const struct {
    const char* what;
    std::string videoEncoder, audioEncoder;
    bool ffmpegReader, ffmpegOutput;
    int keptTenths;
  } cases[] = {
      {"H.264 and AAC", "libx264", "aac", false, false, 4},
      {"ProRes and PCM, cut near its end", "prores_ks", "pcm_s16le", false, false, 9},
      {"H.264 and AAC to FFmpeg's writer", "libx264", "aac", false, true, 4},
      {"H.264 and AAC read through FFmpeg", "libx264", "aac", true, false, 4},
      {"ProRes and PCM read through FFmpeg, cut near its end", "prores_ks", "pcm_s16le", true, false, 9},
      {"pictures only read through FFmpeg", "libx264", "", true, true, 4},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file per case, as the cut destroys it.
    const std::string source = media_.file("take " + std::to_string(++index) + ".mov");
    // The index lies in front of the samples, so cutting the tail takes samples away and leaves
    // the declared duration as it was.
    ASSERT_TRUE(
        vardelune_testing::WriteTestMovie(source, vardelune_testing::IndexFirstMovie(c.videoEncoder, c.audioEncoder)));
    RecordingHost host;
    host.folder = output_.path() + "/cut " + std::to_string(index);
    const int kept = c.keptTenths;
    // Runs inside the first progress report, when the source is already open. Multiplying before
    // dividing matters with integers: 1,000,000 * 4 / 10 is 400,000, while 4 / 10 alone would be
    // 0. The values are captured by copy because the host keeps the function.
    host.atFirstReport = [source, kept] { fs::resize_file(source, fs::file_size(source) * kept / 10); };
    auto task = TaskOf({{PlatformSource(source)}}, c.ffmpegOutput ? FFmpegMPEG4Options() : QuickTimeOptions(false));
    ORVMediaListConversionRoad road;
    if (c.ffmpegReader) {
      road.setReaderFactory([](const platform::URL& url, const HDFUtilityRef&, const AVMMediaEssenceList&,
                               const platform::Dictionary& options) -> std::shared_ptr<AVMMediaReader> {
        return FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
      });
    }
    road.executeConversionListTask(task, host.host());
    ASSERT_EQ(host.ends, 1);
    // The cut hangs on the first report; with none, the file would still be whole and a failure
    // would have another cause.
    ASSERT_FALSE(host.progress.empty()) << "the conversion began before the cut";
    EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusFailed);
    EXPECT_NE(host.endError, nullptr);
  }
}

// One road and one host serve all four tasks in turn, so the end count runs from 1 to 4 and each
// task has to add exactly one.
TEST_F(ORVMediaListConversionRoadMedia, TasksThatCannotBeWrittenEndFailed) {
  // Made before the first task, so that the check at the end sees the log lines of all of them.
  platform::ScopedLogCapture log;
  ORVMediaListConversionRoad road;
  // No readable source: nothing to write is a failure, not an empty success.
  auto unreadable = TaskOf({{PlatformSource(media_.file("missing.mov"))}}, QuickTimeOptions());
  road.executeConversionListTask(unreadable, host_.host());
  ASSERT_EQ(host_.ends, 1);
  EXPECT_EQ(unreadable->conversionStatus(), kCCSConversionStatusFailed);
  EXPECT_NE(host_.endError, nullptr);
  // No progress either: the task ended before anything was pumped.
  EXPECT_TRUE(host_.progress.empty());

  // Options of another kind than the conversion options.
  auto noOptions = TaskOf({{PlatformSource(media_.file("silent.mov"))}}, nullptr);
  road.executeConversionListTask(noOptions, host_.host());
  ASSERT_EQ(host_.ends, 2);
  EXPECT_EQ(noOptions->conversionStatus(), kCCSConversionStatusFailed);

  // Sound whose encoder refuses the settings (MPEG audio at 768 kbit/s):
  // a file of pictures alone is no success.
  auto video = std::make_shared<AVCVideoConversionOptions>();
  auto videoEssence = FFMVideoMediaEssence::mediaEssence();
  videoEssence->setFFCodecId(AV_CODEC_ID_MPEG2VIDEO);
  video->setOutputEssence(videoEssence);
  auto audio = std::make_shared<AVCAudioConversionOptions>();
  auto audioEssence = FFMAudioMediaEssence::mediaEssence();
  audioEssence->setFFCodecId(AV_CODEC_ID_MP2);
  audioEssence->setBitRate(768000);
  audio->setOutputEssence(audioEssence);
  auto refused =
      AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType("public.mpeg", video, audio, nullptr);
  refused->setOtherConversionOptions(
      std::make_shared<platform::Dictionary>(platform::Dictionary{{kAVMPreferredExtensionKey, "mpg"}}));
  auto soundRefused = TaskOf({{PlatformSource(media_.file("with sound.mov"))}}, refused);
  road.executeConversionListTask(soundRefused, host_.host());
  ASSERT_EQ(host_.ends, 3);
  EXPECT_EQ(soundRefused->conversionStatus(), kCCSConversionStatusFailed);

  // A source whose samples stop at 60% while its index is whole: the output
  // is finished, and the task still fails.
  vardelune_testing::TestMovieOptions movie;
  // Small pictures keep the movie quick to write, and the index in front survives the cut that
  // follows.
  movie.width = 64;
  movie.height = 48;
  movie.timecode.clear();
  movie.indexFirst = true;
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(media_.file("whole.mov"), movie));
  // As integers, size * 6 / 10 keeps the first 60% of the bytes.
  ASSERT_TRUE(vardelune_testing::WriteTruncatedCopy(media_.file("whole.mov"), media_.file("cut.mov"),
                                                    fs::file_size(media_.file("whole.mov")) * 6 / 10));
  auto cut = TaskOf({{PlatformSource(media_.file("cut.mov"))}}, QuickTimeOptions());
  road.executeConversionListTask(cut, host_.host());
  ASSERT_EQ(host_.ends, 4);
  EXPECT_EQ(cut->conversionStatus(), kCCSConversionStatusFailed);
  // The end of each is logged with its result: none says its file was written.
  EXPECT_FALSE(log.contains("Done writing")) << ::testing::PrintToString(log.lines());
}

}  // namespace

namespace {

// Size and pixel format are what a picture transformer is chosen by here, so no codec is set.
std::shared_ptr<AVMFoundationVideoMediaEssence> PictureEssence(double width, double height, uint32_t format) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setDimensions({width, height});
  essence->setPixelFormat(format);
  return essence;
}

// A step that gives a picture nothing (here one of another size and format
// than the step was made for) fails the conversion with the step's reason:
// the picture is not passed on to the writer unconverted.
TEST(ORVMediaListConversionRoadChain, AStepThatGivesAPictureNothingFailsTheConversionWithItsReason) {
  // ARGB has the plain number 32 as its pixel format, while the others are four-character codes.
  // That is why the step's name below shows '2vuy' in quotes and 32 without.
  const uint32_t argb = 32, yuv = platform::FourCharCode("2vuy"), deep = platform::FourCharCode("b64a");
  ORVVideoTransformerMember member;
  // Fixed to pictures of 64 x 32 in '2vuy', turned into ARGB of the same size; a picture that
  // differs from this input is what it cannot serve.
  member.frameTransformer = FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
      PictureEssence(64, 32, yuv), PictureEssence(64, 32, argb), {});
  ASSERT_TRUE(member.frameTransformer);
  // Free text that the road should carry into its failure reason; the last check looks for it
  // there.
  member.step = "pixel format conversion from '2vuy' 64 x 32 to 32 64 x 32";
  // The first picture at 25 fps, lasting 1/25 s; an invalid decode time means that none is given.
  const platform::SampleTimingInfo timing{platform::MediaTimeMake(1, 25), platform::MediaTimeMake(0, 25),
                                          platform::kMediaTimeInvalid};
  // The pixels are left as created, since the checks look at size, format and whether a buffer
  // arrives, not at the image.
  const auto picture = [&](size_t width, size_t height, uint32_t format) {
    return AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(
        platform::PixelBuffer::create(width, height, format), timing);
  };

  ORVMediaListConversionRoad road;
  std::shared_ptr<AVMMediaBuffer> passed = nullptr;
  int calls = 0;
  // Counting the calls tells a call with null from no call at all; the pointer alone could not.
  const auto take = [&](const std::shared_ptr<AVMMediaBuffer>& buffer) {
    ++calls;
    passed = buffer;
  };
  // The picture it was made for is converted.
  road.transformMediaBuffer(picture(64, 32, yuv), {member}, take);
  ASSERT_EQ(calls, 1);
  ASSERT_TRUE(passed);
  // Stays empty if the finder does not call back, and then the comparison with the expected format
  // fails.
  std::optional<std::string> format;
  ORVMediaListConversionRoad::findDimensionsAndPixelFormatForVideoMediaBuffer(
      passed, [&](int64_t pixelFormat, platform::Size) { format = std::to_string(pixelFormat); });
  EXPECT_EQ(format, std::to_string(argb));
  // Checked before the second picture, so the failure found afterwards belongs to that one.
  EXPECT_FALSE(road.conversionFailure());

  // A deep picture of another size is not.
  const auto deepPicture = picture(32, 16, deep);
  road.transformMediaBuffer(deepPicture, {member}, take);
  // The taker is called for the failed picture too, with null, so whoever waits for a result still
  // gets an answer.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(passed, nullptr) << "the unconverted picture is passed on";
  ASSERT_TRUE(road.conversionFailure());
  // The reason has to contain the step's text; it may say more around it.
  EXPECT_NE(road.conversionFailure()->find(member.step), std::string::npos) << *road.conversionFailure();
}

}  // namespace
