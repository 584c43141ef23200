/*
 * Runs the push and the pull reader over short movies and checks frame counts, sample counts,
 * times, end states and errors. Attach opens a movie and adds its outputs; a test then sets its
 * range, frame limit or frame rate converter before reading starts. With a supply block, buffers
 * arrive on the read queue and the test waits on a semaphore that the closing nullptr signals.
 * Without one, the test calls nextMediaBuffer itself, which empties the list in push reading and
 * decodes on request in pull reading. Loops that poll isFinished have a round limit, so a reader
 * that never ends fails the test instead of hanging it.
 */
#include "ffmpeg_access/FFMMediaURLReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRateManager.h"
#include "platform/media/format_description.h"
#include "testing/media_fixtures.h"

namespace {

using vardelune_testing::TemporaryFolder;

std::string Fixture(const char* name) {
  return std::string(VARDELUNE_SOURCE_DIR) + "/testing/fixtures/ffmpeg_access/" + name;
}
// 2 s of mpeg4 at 25 fps, 160 × 90, and mono 16-bit PCM at 8000 Hz.
platform::URL TwoSecondMovie() { return platform::URL::fileURLWithPath(Fixture("mpeg4_pcm_2s.mov")); }

// Keep the whole struct alive while reading: an output holds its reader only weakly, and its
// stream belongs to the reader's format context. An output stays null when it was not asked for or
// the file has no such stream.
struct AttachedReader {
  std::shared_ptr<FFMMediaURLReader> reader;
  std::shared_ptr<FFMMediaReaderOutput> video;
  std::shared_ptr<FFMMediaReaderOutput> audio;
};

// The options go to the reader alone; the outputs are made without options. Only the first output
// of each type is added, video before audio. A missing stream is not a failure here, so tests that
// depend on an output assert it themselves.
AttachedReader Attach(const platform::URL& url, const platform::Dictionary& options, bool video = true,
                      bool audio = true) {
  AttachedReader result;
  result.reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
  if (video) {
    auto outputs = result.reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr);
    if (!outputs.empty()) {
      result.video = std::dynamic_pointer_cast<FFMMediaReaderOutput>(outputs[0]);
      EXPECT_TRUE(result.reader->addOutput(outputs[0]));
    }
  }
  if (audio) {
    auto outputs = result.reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr);
    if (!outputs.empty()) {
      result.audio = std::dynamic_pointer_cast<FFMMediaReaderOutput>(outputs[0]);
      EXPECT_TRUE(result.reader->addOutput(outputs[0]));
    }
  }
  return result;
}

const platform::Dictionary kPull{{kAVMBufferSupplyParadigmKey, 1}};

// Counts samples per channel, as nb_samples does, so the mono fixture adds up to 2 × 8000 = 16000.
// A null buffer, one of another class or one without a frame counts as 0.
int64_t AudioSamples(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  auto ff = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer);
  return ff && ff->bufferFrame() ? ff->bufferFrame()->nb_samples : 0;
}

TEST(FFMMediaURLReaderTest, SupplyParadigmOneGivesThePullReaderWithoutTheKey) {
  struct Case {
    std::optional<int> paradigm;
    bool pull;
  };
  // Only the value 1 selects pull reading; 0, 2 and a missing key all give the push reader.
  for (const Case& c : {Case{1, true}, Case{0, false}, Case{2, false}, Case{std::nullopt, false}}) {
    platform::Dictionary options{{"other", "x"}};
    if (c.paradigm) options.set(kAVMBufferSupplyParadigmKey, *c.paradigm);
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(TwoSecondMovie(), &options);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->isPullReader(), c.pull);
    // The pull reader has lost the key, while the push reader keeps what it was given: present for
    // 0 and 2, absent where it was never set.
    EXPECT_EQ(reader->options().contains(kAVMBufferSupplyParadigmKey), !c.pull && c.paradigm.has_value());
    EXPECT_EQ(reader->options().stringForKey("other"), "x");
    EXPECT_TRUE(reader->formatContext());
  }
}

TEST(FFMMediaURLReaderTest, PushReadingWithABlockDeliversEveryFrameAndEndsOncePerOutput) {
  auto attached = Attach(TwoSecondMovie(), {});
  ASSERT_TRUE(attached.video && attached.audio);
  std::mutex mutex;
  int videoBuffers = 0, ends = 0;
  int64_t samples = 0;
  platform::DispatchSemaphore done(0);
  // The block captures locals by reference and runs on the read queue, so the test must not leave
  // this scope before the last end has arrived.
  ASSERT_TRUE(attached.reader->beginPushReadingWithSupplyBlock(
      [&](const void* sender, const std::shared_ptr<AVMMediaBuffer>& buffer) {
        std::lock_guard lock(mutex);
        if (!buffer) {
          // An end names the reader, not the output that ended, so ends can only be counted.
          EXPECT_EQ(sender, attached.reader.get());
          // Two outputs hold the block, so the second nullptr is the last call; signalling at the
          // first could let the checks below run too early.
          if (++ends == 2) done.signal();
          return;
        }
        if (sender == attached.video.get()) ++videoBuffers;
        if (sender == attached.audio.get()) samples += AudioSamples(buffer);
      }));
  ASSERT_TRUE(done.wait(30));
  EXPECT_EQ(attached.reader->governingOutput(), attached.video);
  // 2 s at 25 frames per second.
  EXPECT_EQ(videoBuffers, 50);
  EXPECT_EQ(samples, 16000);
  EXPECT_EQ(attached.reader->status(), 2);
  EXPECT_TRUE(attached.video->isFinished() && attached.audio->isFinished());
  EXPECT_FALSE(attached.video->readingError());
}

TEST(FFMMediaURLReaderTest, AVideoOutputEnqueuesOnlyTheFramesItNeeds) {
  auto attached = Attach(TwoSecondMovie(), {}, true, false);
  // Set before reading starts, because the default of INT64_MAX would let all 50 pictures through.
  attached.video->setFramesNeeded(5);
  std::atomic<int> buffers{0};
  platform::DispatchSemaphore done(0);
  ASSERT_TRUE(
      attached.reader->beginPushReadingWithSupplyBlock([&](const void*, const std::shared_ptr<AVMMediaBuffer>& buffer) {
        if (buffer)
          ++buffers;
        else
          done.signal();
      }));
  ASSERT_TRUE(done.wait(30));
  // Pictures 6 to 50 reach the output but are not enqueued, so the block never sees them.
  EXPECT_EQ(buffers, 5);
  // Later frames were still made and counted.
  EXPECT_EQ(attached.video->framesSupplied(), 50);
}

TEST(FFMMediaURLReaderTest, TheLastVideoOutputGovernsElseTheFirstOutput) {
  {
    // With no video output attached, the first output governs, here the only one.
    auto attached = Attach(TwoSecondMovie(), {}, false, true);
    ASSERT_TRUE(attached.reader->beginReading());
    EXPECT_EQ(attached.reader->governingOutput(), attached.audio);
  }
  {
    // The audio output first, then the video output: the video one governs.
    auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(TwoSecondMovie(), nullptr);
    auto audio = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr);
    auto video = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr);
    // Audio goes in first on purpose: a reader that simply took its first output would fail the
    // check below.
    ASSERT_TRUE(reader->addOutput(audio[0]) && reader->addOutput(video[0]));
    ASSERT_TRUE(reader->beginReading());
    EXPECT_EQ(reader->governingOutput(), video[0]);
  }
}

TEST(FFMMediaURLReaderTest, PushReadingPausesAtTheVideoLimitAndResumesFromTheGoverningOutput) {
  auto attached = Attach(TwoSecondMovie(), {}, true, false);
  ASSERT_TRUE(attached.reader->beginReading());
  int pictures = 0;
  std::vector<int64_t> times;
  // Each empty answer restarts the loop; waiting on the read queue lets it
  // run to its next pause.
  for (int round = 0; round < 500 && !attached.video->isFinished(); ++round) {
    // The queue is serial, so this empty block runs only after the loop queued before it has
    // paused or ended. Without the wait, the test could use up its rounds while the reader was
    // still decoding.
    attached.reader->readQueue()->sync([] {});
    // The list never holds more than one picture at a pause. If each picture costs one full and
    // one empty round, 50 pictures take about 100 of the 500 rounds.
    EXPECT_LE(attached.video->bufferedCount(), 1u);
    if (auto buffer = attached.video->nextMediaBuffer()) {
      ++pictures;
      // Only the value is kept, without its timescale; that gives the right order as long as all
      // pictures share one timescale.
      times.push_back(buffer->pts().value);
    }
  }
  while (attached.video->nextMediaBuffer()) ++pictures;
  // Reading can end while a picture is still in the list. The drain after the loop adds such
  // pictures to the count but not to the times.
  EXPECT_EQ(pictures, 50);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}

TEST(FFMMediaURLReaderTest, PullReadingGivesEveryFrameThenNil) {
  auto attached = Attach(TwoSecondMovie(), kPull);
  // This decodes nothing in pull reading; the first nextMediaBuffer does. Other pull tests leave
  // the call out.
  ASSERT_TRUE(attached.reader->beginReading());
  int pictures = 0;
  while (attached.video->nextMediaBuffer()) ++pictures;
  EXPECT_EQ(pictures, 50);
  EXPECT_TRUE(attached.video->isFinished());
  // The audio read alongside was kept in the audio output's list.
  int64_t samples = 0;
  while (auto buffer = attached.audio->nextMediaBuffer()) samples += AudioSamples(buffer);
  EXPECT_EQ(samples, 16000);
  // Asking again after the end still gives nullptr and does not start the file over.
  EXPECT_FALSE(attached.video->nextMediaBuffer());
}

// Drops every other frame (usage 0 at position 0) or repeats each three times.
std::shared_ptr<AVMFrameRateManager> Manager(int64_t defaultUsage, std::map<uint64_t, int64_t> positions,
                                             AVMRatio ratio) {
  auto manager = std::make_shared<AVMFrameRateManager>();
  auto registry = std::make_shared<AVMFrameUsageRegistry>();
  // The usage is how often a decoded frame is handed out: 0 drops it, 1 supplies it once, 3
  // supplies it three times. Positions missing from the map get this default.
  registry->defaultUsage = defaultUsage;
  registry->positions = std::move(positions);
  manager->setFramesReadToSuppliedRatio(ratio);
  manager->setFrameUsageRegistry(registry);
  return manager;
}

TEST(FFMMediaURLReaderTest, PullReadingHonoursTheFrameRateManagersDropsAndRepeats) {
  {
    auto attached = Attach(TwoSecondMovie(), kPull, true, false);
    // Position 0 is dropped in each cycle of two frames, not just once in the file: 50 pictures
    // become 25, where a single drop would leave 49.
    attached.video->setFrameRateConverter(Manager(1, {{0, 0}}, AVMRatio{1, 2}));
    int pictures = 0;
    while (attached.video->nextMediaBuffer()) ++pictures;
    EXPECT_EQ(pictures, 25);
  }
  {
    auto attached = Attach(TwoSecondMovie(), kPull, true, false);
    attached.video->setFrameRateConverter(Manager(3, {}, AVMRatio{1, 3}));
    auto first = attached.video->nextMediaBuffer();
    ASSERT_TRUE(first);
    // Compares pointers, not pictures: a repeat hands out the same cached buffer without decoding
    // again. The fourth request is the first to need a new frame.
    EXPECT_EQ(attached.video->nextMediaBuffer(), first);
    EXPECT_EQ(attached.video->nextMediaBuffer(), first);
    auto second = attached.video->nextMediaBuffer();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
  }
}

TEST(FFMMediaURLReaderTest, ARangeOfInterestSeeksAndStopsAfterItsFrames) {
  auto attached = Attach(TwoSecondMovie(), kPull, true, false);
  // Set before the first request, since that request already has to seek.
  attached.reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(1, 1), platform::MediaTimeMake(400, 1000)));
  std::vector<double> seconds;
  while (auto buffer = attached.video->nextMediaBuffer())
    seconds.push_back(platform::MediaTimeGetSeconds(buffer->pts()));
  ASSERT_EQ(seconds.size(), 10u);
  // The count comes from the range: 0.4 s at 25 frames per second is 10 frames.
  EXPECT_EQ(attached.video->framesNeeded(), 10);
  // The seek lands on the key frame before 1 s (0.96 s); the pictures before
  // the range are decoded but not delivered.
  EXPECT_NEAR(seconds.front(), 1.0, 1e-9);
}

// PCM has no fixed frame size to count by: its sound is cut to the range by
// samples, the frame straddling the start keeping its part inside.
TEST(FFMMediaURLReaderTest, ARangeOfPCMSoundReadsItsOwnLength) {
  // At 8 samples per millisecond, the first case expects 3200 samples. The second starts away from
  // a round time, the third wants just 8 samples, and the last runs past the end of the movie,
  // leaving 100 ms or 800 samples.
  const struct {
    int64_t startMilliseconds, durationMilliseconds;
  } cases[] = {{1000, 400}, {1003, 400}, {250, 1}, {1900, 400}};
  for (const auto& c : cases) {
    auto attached = Attach(TwoSecondMovie(), kPull, false, true);
    ASSERT_TRUE(attached.audio);
    attached.reader->setMediaRangeOfInterest(platform::MediaTimeRangeMake(
        platform::MediaTimeMake(c.startMilliseconds, 1000), platform::MediaTimeMake(c.durationMilliseconds, 1000)));
    int64_t samples = 0;
    std::optional<double> first;
    while (auto buffer = attached.audio->nextMediaBuffer()) {
      auto ff = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer);
      ASSERT_TRUE(ff && ff->bufferFrame() && attached.audio->stream());
      // The frame's time counts in units of the stream's time base, so it is scaled to seconds. It
      // must be the time of the first sample kept, not of the frame as it was decoded.
      if (!first) first = double(ff->bufferFrame()->pts) * av_q2d(attached.audio->stream()->time_base);
      samples += AudioSamples(buffer);
    }
    // 8000 samples a second; the movie ends at 2 s.
    const int64_t end = std::min<int64_t>(c.startMilliseconds + c.durationMilliseconds, 2000);
    // Cutting may round by one sample, so the total may differ by 1.
    EXPECT_NEAR(double(samples), double(end - c.startMilliseconds) * 8, 1) << c.startMilliseconds;
    ASSERT_TRUE(first) << c.startMilliseconds;
    // The start may be off by one sample, 1/8000 s. A straddling frame delivered whole, or cut
    // without moving its time, would miss this by more unless the cut was that small.
    EXPECT_NEAR(*first, double(c.startMilliseconds) / 1000, 1.0 / 8000) << c.startMilliseconds;
  }
}

TEST(FFMMediaURLReaderTest, PushReadingStartsAtTheRangeOfInterest) {
  auto attached = Attach(TwoSecondMovie(), {}, true, false);
  attached.reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(1, 1), platform::MediaTimeMake(400, 1000)));
  // Filled on the read queue without a lock; it is read only after the semaphore, when no more
  // buffers come.
  std::vector<double> seconds;
  platform::DispatchSemaphore done(0);
  ASSERT_TRUE(
      attached.reader->beginPushReadingWithSupplyBlock([&](const void*, const std::shared_ptr<AVMMediaBuffer>& buffer) {
        if (buffer)
          seconds.push_back(platform::MediaTimeGetSeconds(buffer->pts()));
        else
          done.signal();
      }));
  ASSERT_TRUE(done.wait(30));
  // Push reading has no end of range: it reads on to the end of the file.
  ASSERT_EQ(seconds.size(), 25u);
  EXPECT_NEAR(seconds.front(), 1.0, 1e-9);
}

TEST(FFMMediaURLReaderTest, QueriesAnswerFromTheStreams) {
  auto attached = Attach(TwoSecondMovie(), {});
  auto& reader = *attached.reader;
  EXPECT_EQ(reader.bitDepthOfFirstTrackOfMediaType(platform::kAVMediaTypeAudio), 16u);
  // The one file serves all its media types, so the answer is the URL the reader was opened with.
  EXPECT_EQ(reader.fileURLForMediaType(platform::kAVMediaTypeVideo), TwoSecondMovie());
  const platform::MediaTimeRange range =
      reader.timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeVideo, nullptr);
  ASSERT_TRUE(platform::MediaTimeRangeIsValid(range));
  EXPECT_NEAR(platform::MediaTimeGetSeconds(range.duration), 2.0, 1e-9);
  EXPECT_NEAR(platform::MediaTimeGetSeconds(reader.durationOfLongestTrackOfMediaType(platform::kAVMediaTypeAudio)), 2.0,
              1e-9);
  int essences = 0;
  reader.enumerateMediaEssenceListForMediaTypes(
      {platform::kAVMediaTypeVideo, platform::kAVMediaTypeAudio},
      [&](const std::string&, const AVMMediaEssenceList& list, bool*) { essences += int(list.size()); });
  // One essence for the video stream and one for the audio stream.
  EXPECT_EQ(essences, 2);

  auto silent = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
      platform::URL::fileURLWithPath(Fixture("mpeg4_bframes_2s.mp4")), nullptr);
  // A file without sound answers INT64_MAX, not 0, so a caller must test for it before using the
  // number as a depth.
  EXPECT_EQ(silent->bitDepthOfFirstTrackOfMediaType(platform::kAVMediaTypeAudio), uint64_t(INT64_MAX));
  EXPECT_FALSE(silent->fileURLForMediaType(platform::kAVMediaTypeAudio).isValid());
}

TEST(FFMMediaURLReaderTest, AStreamWithoutADurationOfItsOwnTakesTheFiles) {
  // Matroska streams carry no duration: the file's gives the progress base.
  TemporaryFolder folder;
  const std::string matroska = folder.file("clip.mkv");
  // Needs a working ffmpeg tool. Both streams are made 3 s long, so the file's duration is right
  // for either of them.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=duration=3:size=64x48:rate=25", "-f", "lavfi",
                                            "-i", "sine=duration=3:sample_rate=48000", "-c:v", "mpeg4", "-c:a",
                                            "pcm_s16le", matroska}));
  auto attached = Attach(platform::URL::fileURLWithPath(matroska), {});
  for (const char* type : {platform::kAVMediaTypeVideo, platform::kAVMediaTypeAudio})
    EXPECT_NEAR(platform::MediaTimeGetSeconds(attached.reader->durationOfLongestTrackOfMediaType(type)), 3.0, 0.1)
        << type;
}

TEST(FFMMediaURLReaderTest, DamagedAndForeignFilesFailCleanly) {
  TemporaryFolder folder;
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(folder.file("garbage.mov"), 4096));
  auto garbage = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
      platform::URL::fileURLWithPath(folder.file("garbage.mov")), nullptr);
  // The reader comes back even though the file could not be opened; the failure shows only in the
  // calls that follow.
  ASSERT_TRUE(garbage);
  EXPECT_FALSE(garbage->beginReading());
  // This one answers nullopt, which sets a failed opening apart from a file without such streams;
  // the next call gives an empty list for both.
  EXPECT_FALSE(garbage->readerOutputsForFFMediaType(0, nullptr));
  EXPECT_TRUE(garbage->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr).empty());
  EXPECT_FALSE(platform::MediaTimeRangeIsValid(
      garbage->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeVideo, nullptr)));

  // A file cut in the middle of its media data: every read loop ends.
  ASSERT_TRUE(vardelune_testing::WriteTruncatedCopy(Fixture("mpeg4_pcm_2s.mov"), folder.file("cut.mov"), 30000));
  for (const auto& options : {platform::Dictionary{}, kPull}) {
    auto attached = Attach(platform::URL::fileURLWithPath(folder.file("cut.mov")), options, true, false);
    // A cut copy that cannot be opened yields no output, and then there is no loop to test.
    if (!attached.video) continue;
    // The result is left unchecked, because what matters is that reading ends, not whether it
    // could start.
    attached.reader->beginReading();
    int pictures = 0;
    for (int round = 0; round < 200 && !attached.video->isFinished(); ++round) {
      attached.reader->readQueue()->sync([] {});
      if (attached.video->nextMediaBuffer()) ++pictures;
    }
    EXPECT_TRUE(attached.video->isFinished());
    EXPECT_LT(pictures, 50);
  }
}

TEST(FFMMediaURLReaderTest, DamagedPicturesAreRefusedAndReported) {
  TemporaryFolder folder;
  const std::string damaged = folder.file("damaged.mov");
  // The damage goes into a copy, as the fixture is shared with other tests.
  ASSERT_TRUE(vardelune_testing::WriteTruncatedCopy(Fixture("mpeg4_pcm_2s.mov"), damaged, 1u << 20));
  {
    // Garbage over the middle of the media data.
    std::FILE* file = std::fopen(damaged.c_str(), "r+b");
    ASSERT_TRUE(file);
    std::fseek(file, 20000, SEEK_SET);
    // Overwrites bytes 20000 to 22999 with a fixed pattern (0, 239, 222 and so on), so each run
    // damages the same pictures.
    for (int i = 0; i < 3000; ++i) std::fputc((i * 7919) & 0xFF, file);
    std::fclose(file);
  }
  auto attached = Attach(platform::URL::fileURLWithPath(damaged), kPull, true, false);
  ASSERT_TRUE(attached.video);
  int pictures = 0;
  while (attached.video->nextMediaBuffer()) ++pictures;
  EXPECT_LT(pictures, 50);
  // The error stays on the output after reading has ended, so a short count can be told from a
  // short movie.
  EXPECT_TRUE(attached.video->readingError());
}

TEST(FFMMediaURLReaderTest, AddOutputRefusesOutputsOfAnotherFile) {
  auto first = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(TwoSecondMovie(), nullptr);
  auto second = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(TwoSecondMovie(), nullptr);
  auto outputs = second->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr);
  ASSERT_EQ(outputs.size(), 1u);
  // Both readers have the same URL open, yet the output is refused: its stream belongs to the
  // second reader's own format context.
  EXPECT_FALSE(first->addOutput(outputs[0]));
  // A plain base class output has no FFmpeg stream to read from.
  EXPECT_FALSE(first->addOutput(std::make_shared<AVMMediaReaderOutput>()));
  // A refusal leaves the output unattached, so its own reader can still take it.
  EXPECT_TRUE(second->addOutput(outputs[0]));
}

}  // namespace

// A movie whose index promises more than its data holds (cut before it was
// opened, or while it is read): push and pull reading both end with a
// reading error instead of ending as if the movie were whole.
TEST(FFMMediaURLReaderTest, AFileThatEndsBeforeItsDeclaredDurationIsAReadingError) {
  TemporaryFolder folder;
  vardelune_testing::TestMovieOptions movie;
  movie.width = 64;
  movie.height = 48;
  movie.frameCount = 100;
  // The index has to come before the media data; otherwise the cut would remove it and the file
  // could not be opened at all.
  movie.indexFirst = true;
  movie.timecode.clear();
  const std::string whole = folder.file("whole.mov");
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(whole, movie));
  // The last field tells whether reading must end with an error. The two whole movies guard
  // against errors reported at a normal end.
  const struct {
    const char* what;
    bool pull;
    bool cutBeforeOpening;
    bool ends;
  } cases[] = {
      {"push, whole", false, false, false},
      {"pull, whole", true, false, false},
      {"push, cut before opening", false, true, true},
      {"pull, cut before opening", true, true, true},
      {"push, cut while read", false, false, true},
      {"pull, cut while read", true, false, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh copy, because cutting changes the file in place.
    const std::string path = folder.file("copy " + std::to_string(++index) + ".mov");
    std::filesystem::copy_file(whole, path);
    // Keeps 60 percent of the bytes: 100000 become 60000. Multiplying before dividing keeps the
    // integer result from falling to 0.
    const auto cut = [&path] { std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10); };
    const bool cutWhileRead = c.ends && !c.cutBeforeOpening;
    if (c.cutBeforeOpening) cut();
    auto attached = Attach(platform::URL::fileURLWithPath(path), c.pull ? kPull : platform::Dictionary{}, true, false);
    ASSERT_TRUE(attached.video);
    if (c.pull) {
      int pictures = 0;
      while (attached.video->nextMediaBuffer()) {
        // Five pictures of 100 lie well inside the part that is kept, so reading goes on for a
        // while before it meets the new end.
        if (++pictures == 5 && cutWhileRead) cut();
      }
    } else {
      std::atomic<int> pictures{0};
      platform::DispatchSemaphore done(0);
      ASSERT_TRUE(attached.reader->beginPushReadingWithSupplyBlock(
          [&](const void*, const std::shared_ptr<AVMMediaBuffer>& buffer) {
            if (!buffer) {
              done.signal();
              return;
            }
            // The push block runs on the read queue: the cut lands mid-read.
            if (++pictures == 5 && cutWhileRead) cut();
          }));
      // Also keeps the captured counter, semaphore and path alive until the block has had its last
      // call.
      ASSERT_TRUE(done.wait(30));
    }
    // Checks both directions: a cut movie must report an error and a whole one must not.
    EXPECT_EQ(attached.video->readingError() != nullptr, c.ends);
  }
}
