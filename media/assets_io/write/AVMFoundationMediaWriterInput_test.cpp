/*
 * Drives the writer input end to end with synthetic pictures and sound, then checks its counters,
 * its chosen settings and the finished file as ffprobe or the project's reader sees it. Tests that
 * write a file take the input from a writer, add it, begin writing, feed it, mark it finished and
 * finish the writer, in that order. Pulling runs asynchronously, so the blocks capture test locals
 * by reference and signal semaphores that the test waits on before it reads results. Tests of
 * settings and encoder choice build an input directly and inspect it without writing anything.
 */
#include "media/assets_io/write/AVMFoundationMediaWriterInput.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <sstream>

#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "media/assets_io/read/AVMMediaReader.h"
#include "media/assets_io/write/AVMFoundationMediaURLWriter.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/log.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"
#include "testing/seams/log_capture.h"

namespace {

// The frame count is tied to literals further down: 100 frames at 25 per second last 4.0 s, the
// last one starts at 99/25 s, and five extra timecode samples make 105. Changing kFrames means
// changing those expectations too.
constexpr int kWidth = 320, kHeight = 180, kFrames = 100;
constexpr AVMVideoFrameRate k25p = 0x70019;

// The valid frame rate set here is what leads the input to pick the compression-session encoder;
// sizedEssence below leaves the rate out to get the other one. The codec is stored both as a
// string and as a four-character code, and the two must agree.
std::shared_ptr<AVMFoundationVideoMediaEssence> outputEssence(const std::string& codec, AVMFramesPerSeconds rate) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setVideoCodec(codec);
  essence->setVideoCodecType(platform::FourCharCodeFromString(codec));
  essence->setDimensions(platform::Size{kWidth, kHeight});
  essence->setFrameRate(rate);
  essence->setPixelFormat(platform::FourCharCode("2vuy"));
  return essence;
}

// A '2vuy' picture whose brightness follows the frame number.
AVMMediaBufferRef testFrame(int index, platform::MediaTime pts) {
  // Pixel memory may be touched only between the lock and the unlock, so the picture is filled
  // completely before it is wrapped in a sample buffer.
  auto picture = platform::PixelBuffer::create(kWidth, kHeight, platform::FourCharCode("2vuy"));
  picture->lockBaseAddress(0);
  auto* bytes = static_cast<uint8_t*>(picture->baseAddress());
  for (int y = 0; y < kHeight; ++y) {
    // Rows are stepped by bytesPerRow, not by kWidth * 2, because a pixel buffer may pad its rows.
    uint8_t* row = bytes + y * picture->bytesPerRow();
    // Each pixel takes two bytes: the even byte is chroma, held at the neutral 128, and the odd
    // byte is luma. The remainder keeps luma within 16 to 235, the video range. For frame 3 at x =
    // 16, y = 4 the sum is 6 + 2 + 4 = 12, so luma is 28; the next frame is 2 brighter at the same
    // place, until the value wraps.
    for (int x = 0; x < kWidth * 2; x += 2) {
      row[x] = 128;
      row[x + 1] = static_cast<uint8_t>(16 + (index * 2 + x / 8 + y) % 220);
    }
  }
  picture->unlockBaseAddress(0);
  // The frame lasts 1/25 s. An invalid decode time means that none is given, which suits pictures
  // that are not compressed yet.
  platform::SampleTimingInfo timing{platform::MediaTimeMake(1, 25), pts, platform::kMediaTimeInvalid};
  return AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(
      platform::SampleBuffer::createForImageBuffer(picture, timing), true);
}

// Puts the path last and asks ffprobe to print nothing but errors besides the requested fields.
// Just standard output is returned, so a file that cannot be read shows up as text lacking the
// expected field, and the caller's expectation fails.
std::string probe(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"-v", "error"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  all.push_back(path);
  return platform::RunAndCapture("/usr/bin/ffprobe", all, std::nullopt, 60).standardOutput;
}

// Starts out as not ok, so each early return in writeMovie reports failure without further work.
// The input and the timecode track are kept so that their counters can be read after the writer
// has gone out of scope; the input refers to its writer weakly and does not keep it alive.
struct WrittenMovie {
  bool ok = false;
  std::shared_ptr<AVMFoundationMediaWriterInput> input;
  platform::AssetWriterInputRef timecodeTrack;
};

// Writes kFrames frames (stamped from 7 s on, to show they are restamped)
// with a timecode track at 10:00:00:00, and waits for the end.
WrittenMovie writeMovie(const std::string& path, const std::string& codec, int64_t additionalFrames = 0) {
  WrittenMovie result;
  auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), nullptr);
  if (!writer) return result;
  platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(outputEssence(codec, {25000, 1000, 1000}))}};
  auto input = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(
      writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
  result.input = input;
  // The input has to belong to a writer before the timecode track is associated with it, since an
  // association without a parent writer is refused. Both steps come before writing begins.
  if (!input || !writer->addWriterInput(input)) return result;
  auto timecodeTrack =
      platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeTimecode, std::nullopt);
  result.timecodeTrack = timecodeTrack;
  // The start time is handed over in binary-coded decimal form together with the timecode frame
  // rate. These options concern the timecode track; the picture rate comes separately from the
  // output essence.
  platform::Dictionary timecodeOptions{{kAVMTimecodeFrameRateKey, k25p},
                                       {kAVMTimecodeEncodedStartTime, AVMTimeCode::bcdTimecodeFromHours(10, 0, 0, 0)}};
  if (!input->createAssociationWithAssetWriterInput(timecodeTrack, platform::kAVTrackAssociationTypeTimecode,
                                                    &timecodeOptions))
    return result;
  input->setAdditionalFramesNeeded(additionalFrames);
  if (!writer->beginWritingMedia()) return result;

  int next = 0;
  // The completion does not run on the test's thread, so what it records is atomic. A count, not a
  // flag, is kept because a second call would be an error as well.
  std::atomic<int> completions{0};
  std::atomic<bool> timecodeDoneFirst{false};
  platform::DispatchSemaphore pulled(0), finished(0);
  input->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(
      [&]() -> AVMMediaBufferRef {
        // Null ends the source. The test on next comes before the increment, so frames 0 to 99 are
        // handed out and further calls would keep returning null.
        if (next == kFrames) return nullptr;
        const int i = next++;
        // Frame i is stamped (175 + i)/25 s: the first at 7 s, the last at 274/25 = 10.96 s.
        return testFrame(i, platform::MediaTimeMake(175 + i, 25));
      },
      [&] {
        // Sampled inside the completion on purpose. Read after the wait, the timecode track might
        // have finished in the meantime and a wrong order would go unnoticed.
        timecodeDoneFirst = input->dependentInputs().at(0)->isFinished();
        ++completions;
        // Signalling comes last, so both results are stored before the waiting thread goes on and
        // reads them.
        pulled.signal();
      });
  if (!pulled.wait(120)) return result;
  // The end of pulling does not close the file. The input is marked finished, then the writer is
  // asked to finish, and the second wait holds the caller back until the movie is complete and can
  // be opened by ffprobe.
  input->markInputAsFinished();
  writer->finishMediaWritingWithCompletionHandler([&] { finished.signal(); });
  if (!finished.wait(60)) return result;
  EXPECT_TRUE(timecodeDoneFirst);  // the completion waits for the timecode track
  result.ok = completions == 1 && !writer->error() && !input->error();
  return result;
}

struct CodecCase {
  const char* codec;
  const char* ffprobeName;
  const char* tag;
};

class WriterInputCodecTest : public ::testing::TestWithParam<CodecCase> {};

// Runs once for each codec and looks at the result from two sides: what the input counted while
// writing, and what an independent tool finds in the file. ASSERT_TRUE on the movie stops the test
// early, because the later lines use movie.input, which can be null after a failure.
TEST_P(WriterInputCodecTest, WritesFramesRateAndTimecode) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file(std::string("clip_") + GetParam().codec + ".mov");
  auto movie = writeMovie(path, GetParam().codec);
  ASSERT_TRUE(movie.ok);
  EXPECT_NE(std::dynamic_pointer_cast<AVMFoundationInternalCompressionSessionMediaEncoder>(movie.input->mediaEncoder()),
            nullptr);
  EXPECT_EQ(movie.input->framesWritten(), kFrames);
  // Shows the restamping: the frames begin at zero instead of 7 s, and frame 99 at 1000/25000 s
  // per frame lands on 99000/25000 = 3.96 s. Without restamping the latest time would be 10.96 s.
  EXPECT_EQ(platform::MediaTimeCompare(movie.input->ptsOfLastFrame(), platform::MediaTimeMake(99000, 25000)), 0);

  const std::string video =
      probe(path, {"-select_streams", "v:0", "-count_frames", "-show_entries",
                   "stream=codec_name,codec_tag_string,nb_read_frames,r_frame_rate", "-of", "default=nw=1"});
  EXPECT_NE(video.find(std::string("codec_name=") + GetParam().ffprobeName), std::string::npos) << video;
  // The codec name is the same for all five ProRes variants in the list, so the tag is what tells
  // whether the requested variant was written.
  EXPECT_NE(video.find(std::string("codec_tag_string=") + GetParam().tag), std::string::npos) << video;
  EXPECT_NE(video.find("nb_read_frames=100"), std::string::npos) << video;
  EXPECT_NE(video.find("r_frame_rate=25/1"), std::string::npos) << video;
  const std::string timecode =
      probe(path, {"-show_entries", "stream_tags=timecode:format_tags=timecode", "-of", "default=nw=1:nk=1"});
  EXPECT_NE(timecode.find("10:00:00:00"), std::string::npos) << timecode;
}

// The four-character code doubles as the test's name suffix. It has to be unique and made of
// letters and digits, which holds for these eight codes; a code with a space or a dot would need
// converting first.
INSTANTIATE_TEST_SUITE_P(Codecs, WriterInputCodecTest,
                         ::testing::Values(CodecCase{"avc1", "h264", "avc1"}, CodecCase{"apco", "prores", "apco"},
                                           CodecCase{"apcs", "prores", "apcs"}, CodecCase{"apcn", "prores", "apcn"},
                                           CodecCase{"apch", "prores", "apch"}, CodecCase{"ap4h", "prores", "ap4h"},
                                           CodecCase{"jpeg", "mjpeg", "jpeg"}, CodecCase{"2vuy", "rawvideo", "2vuy"}),
                         [](const auto& info) { return std::string(info.param.codec); });

// The project's own movie reads back with its start timecode, and its
// timecode track can be read through the platform URL reader.
TEST(AVMFoundationMediaWriterInputTest, OwnMovieTimecodeReadsBack) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("own.mov");
  ASSERT_TRUE(writeMovie(path, "apcn").ok);
  auto reader = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(path));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->urlAsset()->startTimecode(), "10:00:00:00");
  auto outputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeTimecode, nullptr);
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_TRUE(reader->addOutput(outputs[0]));
  auto buffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(outputs[0]->nextMediaBuffer());
  ASSERT_TRUE(buffer && buffer->sampleBuffer());
  const platform::Data& bytes = buffer->sampleBuffer()->dataBuffer();
  // The frame number takes four bytes; checking the size first keeps the indexing below within
  // bounds.
  ASSERT_GE(bytes.size(), 4u);
  const uint32_t frameNumber =
      (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  EXPECT_EQ(frameNumber, 10u * 3600 * 25);
  EXPECT_EQ(outputs[0]->readingError(), nullptr);
}

TEST(AVMFoundationMediaWriterInputTest, TimecodeTrackGetsTheExtraFrames) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("extra.mov");
  auto movie = writeMovie(path, "apco", 5);
  ASSERT_TRUE(movie.ok);
  // 100 picture frames plus the 5 additional ones are expected on the timecode track, counted at
  // the platform input itself.
  EXPECT_EQ(movie.timecodeTrack->appendedSampleCount(), 105);
  const std::string tracks =
      probe(path, {"-show_entries", "stream=codec_type,codec_tag_string,duration", "-of", "compact"});
  // The extra samples must not lengthen the track in the file: 100 frames at 25 per second are 4.0
  // s, while 105 would show as 4.2 s. The string also relies on the compact output joining the
  // fields with bars in this order.
  EXPECT_NE(tracks.find("codec_type=data|codec_tag_string=tmcd|duration=4.0"), std::string::npos) << tracks;
}

TEST(AVMFoundationMediaWriterInputTest, EmptySourceCompletesOnceAndMarksFinished) {
  vardelune_testing::TemporaryFolder folder;
  auto writer =
      AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("e.mov")), nullptr);
  ASSERT_TRUE(writer);
  platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(outputEssence("apcn", {25000, 1000, 1000}))}};
  auto input = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(
      writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
  ASSERT_TRUE(writer->addWriterInput(input));
  ASSERT_TRUE(writer->beginWritingMedia());
  std::atomic<int> completions{0};
  platform::DispatchSemaphore done(0);
  // The very first pull already ends the source, so no frame reaches the encoder. The run must
  // still go through its normal ending, or a caller waiting for the completion would hang.
  input->asynchronuslyPullAndWriteAllMediaBuffersFromBlock([]() -> AVMMediaBufferRef { return nullptr; },
                                                           [&] {
                                                             ++completions;
                                                             done.signal();
                                                           });
  ASSERT_TRUE(done.wait(30));
  // An empty block run synchronously on the pull queue returns after the work queued before it. A
  // second completion already waiting there would therefore have been counted by the next line.
  input->pullQueue()->sync([] {});
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(input->avWriterInput()->isFinished());
  int marks = 0;
  input->markInputAsFinishedWithCompletionHandler([&] { ++marks; });
  EXPECT_EQ(marks, 0);  // the pull completion already ran for this input
}

// Whatever ends a write — a full disk (here a file-size limit) or a cancel —
// every input's completion comes exactly once, with an error, even for an
// input that was waiting for the platform and for one with a timecode track.
TEST(AVMFoundationMediaWriterInputTest, FailedOrCancelledWriteCallsEveryCompletionOnceWithAnError) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "file-size limit");
    vardelune_testing::TemporaryFolder folder;
    auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL(
        platform::URL::fileURLWithPath(folder.file("stopped.mov")), nullptr);
    ASSERT_TRUE(writer);
    std::vector<std::shared_ptr<AVMFoundationMediaWriterInput>> inputs;
    // Two video inputs share one writer, so a single failure has to reach both. The timecode track
    // is attached to the first one below, which gives one input with a dependent track to wind up
    // and one without.
    for (const char* codec : {"apch", "apcn"}) {
      platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(outputEssence(codec, {25000, 1000, 1000}))}};
      auto input = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(
          writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
      ASSERT_TRUE(input && writer->addWriterInput(input));
      inputs.push_back(input);
    }
    auto timecodeTrack =
        platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeTimecode, std::nullopt);
    ASSERT_TRUE(inputs[0]->createAssociationWithAssetWriterInput(
        timecodeTrack, platform::kAVTrackAssociationTypeTimecode,
        std::make_unique<platform::Dictionary>(platform::Dictionary{{kAVMTimecodeFrameRateKey, k25p}}).get()));

    // The limit applies to the whole process, so the old value is saved here and put back as soon
    // as the completions have arrived.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    if (!cancel) {
      // By default this signal ends the process when a write goes past the limit. Ignored, it lets
      // the write fail with an ordinary error, which the writer can report.
      std::signal(SIGXFSZ, SIG_IGN);
      // Only the soft limit is lowered, to 262144 bytes. An unprivileged process can raise a soft
      // limit back up to the hard one, but could not undo a lowered hard limit.
      struct rlimit small = saved;
      small.rlim_cur = 256 * 1024;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ASSERT_TRUE(writer->beginWritingMedia());
    std::atomic<int> completions[2] = {0, 0};
    std::atomic<bool> errorSeen[2] = {false, false};
    platform::DispatchSemaphore done(0), tenPulled(0);
    for (size_t n = 0; n < inputs.size(); ++n) {
      // The counter and n are captured by value because the blocks outlive this turn of the loop.
      // Sharing the counter through a pointer also lets copies of the pull block continue the same
      // count.
      auto counter = std::make_shared<int>(0);
      auto input = inputs[n];
      input->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(
          [&, counter, n]() -> AVMMediaBufferRef {
            if (*counter == 2500) return nullptr;  // 100 s: far beyond the limit
            const int i = (*counter)++;
            // Fires on the eleventh pull of the first input, after ten frames have been handed
            // out, so that the cancel strikes in the middle of writing and not before it started.
            if (n == 0 && i == 10) tenPulled.signal();
            return testFrame(i, platform::MediaTimeMake(i, 25));
          },
          [&, n, input] {
            // The error is read inside the completion: it must already be recorded when the
            // completion runs, since that is the moment a caller would look at it.
            errorSeen[n] = input->error() != nullptr;
            ++completions[n];
            done.signal();
          });
    }
    if (cancel) {
      ASSERT_TRUE(tenPulled.wait(60));
      writer->avAssetWriter()->cancelWriting();
    }
    // Each input signals once, so two waits cover both, in whichever order they end. The result is
    // kept in a variable so that the file-size limit can be restored before an assertion may leave
    // the test.
    const bool bothCame = done.wait(60) && done.wait(60);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_TRUE(bothCame);
    // Both queues are drained before counting, so a late duplicate completion on either one would
    // be seen.
    for (auto& input : inputs) input->pullQueue()->sync([] {});
    for (size_t n = 0; n < inputs.size(); ++n) {
      EXPECT_EQ(completions[n], 1) << "input " << n;
      EXPECT_TRUE(errorSeen[n]) << "input " << n;
    }
    EXPECT_EQ(writer->avAssetWriter()->status(),
              cancel ? platform::AssetWriterStatus::Cancelled : platform::AssetWriterStatus::Failed);
    // Finishing a writer that has already failed or been cancelled must still call back; otherwise
    // a caller's usual closing steps would block for good.
    platform::DispatchSemaphore finished(0);
    writer->finishMediaWritingWithCompletionHandler([&] { finished.signal(); });
    EXPECT_TRUE(finished.wait(30));
  }
}

// The encoder is told the track's rate: 1080p25 H.264 gets the level the
// `ffmpeg` command gives the same pictures (4.0), not one for thousands of
// frames a second.
TEST(AVMFoundationMediaWriterInputTest, H264LevelFollowsTheFrameRate) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("hd.mov");
  auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), nullptr);
  ASSERT_TRUE(writer);
  auto essence = outputEssence("avc1", {25000, 1000, 1000});
  // Replaces the small default size. At 1920 by 1080 a picture has 120 * 68 = 8160 macroblocks, or
  // 204000 a second at 25 frames, which fits level 4.0; a far higher assumed rate would push the
  // level up.
  essence->setDimensions(platform::Size{1920, 1080});
  platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(essence)}};
  auto input = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(
      writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
  ASSERT_TRUE(input && writer->addWriterInput(input));
  ASSERT_TRUE(writer->beginWritingMedia());
  auto picture = platform::PixelBuffer::create(1920, 1080, platform::FourCharCode("2vuy"));
  picture->lockBaseAddress(0);
  for (size_t y = 0; y < 1080; ++y) {
    auto* row = static_cast<uint8_t*>(picture->baseAddress()) + y * picture->bytesPerRow();
    // The same byte pattern as in testFrame: odd bytes are luma, even ones neutral chroma. At x =
    // 17, y = 3 luma is 16 + (8 + 3) = 27. One picture is enough here, since the five frames
    // differ in their time stamps alone.
    for (size_t x = 0; x < 3840; ++x) row[x] = static_cast<uint8_t>(x % 2 ? 16 + (x / 2 + y) % 220 : 128);
  }
  picture->unlockBaseAddress(0);
  int next = 0;
  platform::DispatchSemaphore pulled(0), finished(0);
  input->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(
      [&]() -> AVMMediaBufferRef {
        if (next == 5) return nullptr;
        platform::SampleTimingInfo timing{platform::MediaTimeMake(1, 25), platform::MediaTimeMake(next++, 25),
                                          platform::kMediaTimeInvalid};
        return AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(
            platform::SampleBuffer::createForImageBuffer(picture, timing), true);
      },
      [&] { pulled.signal(); });
  ASSERT_TRUE(pulled.wait(120));
  input->markInputAsFinished();
  writer->finishMediaWritingWithCompletionHandler([&] { finished.signal(); });
  ASSERT_TRUE(finished.wait(60));
  ASSERT_EQ(writer->error(), nullptr);
  const std::string level = probe(path, {"-select_streams", "v:0", "-show_entries", "stream=level", "-of", "csv=p=0"});
  // ffprobe prints the level as ten times its value, so 4.0 reads 40. Cutting at the first line
  // break drops the rest of the output; without a break the whole text is compared.
  EXPECT_EQ(level.substr(0, level.find_first_of("\n")), "40") << level;
}

// The input is built directly and was added to no writer. The refusal has to come before anything
// is recorded, so the list of dependent tracks is checked as well as the return value.
TEST(AVMFoundationMediaWriterInputTest, AssociationNeedsAWriter) {
  platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(outputEssence("apcn", {25000, 1000, 1000}))}};
  auto input = AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeVideo, &settings);
  auto timecodeTrack =
      platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeTimecode, std::nullopt);
  EXPECT_FALSE(
      input->createAssociationWithAssetWriterInput(timecodeTrack, platform::kAVTrackAssociationTypeTimecode, nullptr));
  EXPECT_TRUE(input->dependentInputs().empty());
}

// The counters are plain integers read straight after the calls, so this also requires the block
// to run before the call returns. The second block is dropped, not kept for later.
TEST(AVMFoundationMediaWriterInputTest, MarkingFinishedTwiceCallsTheFirstBlockOnly) {
  auto input = AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeAudio, nullptr);
  int first = 0, second = 0;
  input->markInputAsFinishedWithCompletionHandler([&] { ++first; });
  input->markInputAsFinishedWithCompletionHandler([&] { ++second; });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(input->isFinished());
}

}  // namespace

namespace {

// Leaves out the frame rate and the pixel format. The missing rate selects the pixel-buffer
// encoder, and the missing format is why the settings made from it carry no colour properties.
// Dimensions are taken as doubles so that fractional sizes can be tried.
std::shared_ptr<AVMFoundationVideoMediaEssence> sizedEssence(double width, double height) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setVideoCodec("apcn");
  essence->setVideoCodecType(platform::FourCharCode("apcn"));
  essence->setDimensions(platform::Size{width, height});
  return essence;
}

TEST(AVMFoundationMediaWriterInputTest, FallbackSettingsScaleOnlyWhenSizesDiffer) {
  struct Case {
    std::optional<int64_t> resizeType;
    const char* mode;
  };
  // With no resize option the result is the same as for 4, so keeping the aspect is the default; 0
  // and 5 both stretch, and 3 fills.
  const Case cases[] = {{std::nullopt, platform::kAVVideoScalingModeResizeAspect},
                        {4, platform::kAVVideoScalingModeResizeAspect},
                        {0, platform::kAVVideoScalingModeResize},
                        {5, platform::kAVVideoScalingModeResize},
                        {3, platform::kAVVideoScalingModeResizeAspectFill}};
  for (const auto& c : cases) {
    platform::Dictionary options;
    if (c.resizeType) options.set(kAVMImageResizeTypeKey, *c.resizeType);
    const auto settings = AVMFoundationMediaWriterInput::videoWriterOptionsForMediaWithInput(
        sizedEssence(1920, 1080), sizedEssence(1280.7, 720.2), options);
    EXPECT_EQ(settings.stringForKey(platform::kAVVideoScalingModeKey), c.mode);
    EXPECT_EQ(settings.stringForKey(platform::kAVVideoCodecKey), "apcn");
    // Fractional sizes are cut off, not rounded: 1280.7 becomes 1280, where rounding would give
    // 1281.
    EXPECT_EQ(settings.integerForKey(platform::kAVVideoWidthKey), 1280);
    EXPECT_EQ(settings.integerForKey(platform::kAVVideoHeightKey), 720);
    EXPECT_FALSE(settings.contains(platform::kAVVideoColorPropertiesKey));
  }
  // Equal sizes leave the scaling mode out even though a resize type is given, so the option has
  // an effect only when there is something to scale.
  const auto same = AVMFoundationMediaWriterInput::videoWriterOptionsForMediaWithInput(
      sizedEssence(1920, 1080), sizedEssence(1920, 1080), platform::Dictionary{{kAVMImageResizeTypeKey, 3}});
  EXPECT_FALSE(same.contains(platform::kAVVideoScalingModeKey));
}

TEST(AVMFoundationMediaWriterInputTest, TwoVuyOutputGetsRec709ColourProperties) {
  auto out = sizedEssence(640, 360);
  out->setPixelFormat(platform::FourCharCode("2vuy"));
  const auto settings =
      AVMFoundationMediaWriterInput::videoWriterOptionsForMediaWithInput(sizedEssence(640, 360), out, {});
  const platform::Dictionary* colour = settings.dictionaryForKey(platform::kAVVideoColorPropertiesKey);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->stringForKey(platform::kAVVideoColorPrimariesKey), "ITU_R_709_2");
  EXPECT_EQ(colour->stringForKey(platform::kAVVideoTransferFunctionKey), "ITU_R_709_2");
  EXPECT_EQ(colour->stringForKey(platform::kAVVideoYCbCrMatrixKey), "ITU_R_709_2");
  ASSERT_TRUE(out->colorProperties().has_value());  // the essence was given them too
  EXPECT_EQ(*out->colorProperties(), *colour);
}

TEST(AVMFoundationMediaWriterInputTest, EncoderChoice) {
  // A valid output frame rate: the compression session, with a pass-through
  // platform input even when ready-made settings are given.
  platform::Dictionary withRate{
      {kAVMOutputEssenceKey, platform::Value(outputEssence("apcn", {25000, 1000, 1000}))},
      {kAVMAVAssetWriterInputSettingsKey,
       platform::Dictionary{
           {platform::kAVVideoCodecKey, "avc1"}, {platform::kAVVideoWidthKey, 64}, {platform::kAVVideoHeightKey, 64}}}};
  auto session = AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeVideo, &withRate);
  auto sessionEncoder =
      std::dynamic_pointer_cast<AVMFoundationInternalCompressionSessionMediaEncoder>(session->mediaEncoder());
  ASSERT_NE(sessionEncoder, nullptr);
  EXPECT_EQ(sessionEncoder->associatedInput(), session);
  EXPECT_FALSE(sessionEncoder->writerOutputOptions().has_value());
  // A rate of 25000 over 1000 gives a frame duration of 1000/25000, that is 0.04 s.
  EXPECT_EQ(platform::MediaTimeCompare(sessionEncoder->frameDuration(), platform::MediaTimeMake(1000, 25000)), 0);
  ASSERT_TRUE(session->avWriterInput());
  // The session hands over frames that are already compressed, so the platform input must have no
  // settings of its own. If the ready-made avc1 settings were applied here, they would clash with
  // the apcn frames.
  EXPECT_FALSE(session->avWriterInput()->outputSettings().has_value());

  // No frame rate anywhere: the pixel-buffer encoder over a compressing input.
  auto in = sizedEssence(320, 180);
  platform::Dictionary noRate{{kAVMInputEssenceKey, platform::Value(in)},
                              {kAVMOutputEssenceKey, platform::Value(sizedEssence(320, 180))}};
  auto fallback = AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeVideo, &noRate);
  auto adaptorEncoder =
      std::dynamic_pointer_cast<AVMFoundationInternalPixelBufferAdaptorMediaEncoder>(fallback->mediaEncoder());
  ASSERT_NE(adaptorEncoder, nullptr);
  // Here the platform input does the compressing, so the settings have to reach both the encoder
  // and the input, and the encoder needs an adaptor to pass raw pictures through.
  ASSERT_TRUE(adaptorEncoder->writerOutputOptions().has_value());
  EXPECT_EQ(adaptorEncoder->writerOutputOptions()->stringForKey(platform::kAVVideoCodecKey), "apcn");
  ASSERT_TRUE(fallback->avWriterInput());
  EXPECT_TRUE(fallback->avWriterInput()->outputSettings().has_value());
  EXPECT_NE(adaptorEncoder->pixelBufferAdaptor(), nullptr);

  // Not video: no encoder.
  auto audio = AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeAudio, nullptr);
  EXPECT_EQ(audio->mediaEncoder(), nullptr);
}

}  // namespace

namespace {

// 0.1 s of 48 kHz stereo 16-bit PCM presented at `seconds`.
AVMMediaBufferRef pcmBuffer(int64_t seconds, platform::MediaTime offset) {
  platform::AudioStreamBasicDescription asbd;
  asbd.mSampleRate = 48000;
  asbd.mFormatID = platform::kAudioFormatLinearPCM;
  asbd.mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  // Two channels of 16 bits make 4 bytes per frame, and uncompressed sound has one frame per
  // packet, so both sizes are equal.
  asbd.mBytesPerPacket = asbd.mBytesPerFrame = 4;
  asbd.mFramesPerPacket = 1;
  asbd.mChannelsPerFrame = 2;
  asbd.mBitsPerChannel = 16;
  auto description = platform::FormatDescription::createAudio(asbd);
  platform::SampleTimingInfo timing{platform::MediaTimeMake(1, 48000), platform::MediaTimeMake(seconds * 48000, 48000),
                                    platform::kMediaTimeInvalid};
  // 4800 frames at 48000 a second are 0.1 s and take 19200 bytes, all zero and so silent. The
  // single timing and the single size of 4 bytes hold for every frame in the buffer.
  auto sample = platform::SampleBuffer::createWithData(description, platform::Data(4800 * 4, 0), 4800, {timing}, {4});
  auto buffer = AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true);
  buffer->setPtsOffset(offset);
  return buffer;
}

TEST(AVMFoundationMediaWriterInputTest, PtsOffsetMovesSamplesEarlier) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("offset.mov");
  auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), nullptr);
  ASSERT_TRUE(writer);
  auto input = writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, nullptr);
  ASSERT_TRUE(writer->addWriterInput(input));
  ASSERT_TRUE(writer->beginWritingMedia());
  // Feeds the input directly instead of through a pull block. The buffer is stamped 10 s and its
  // offset is 48000/48000 = 1 s; the offset is subtracted, so the first packet is expected at 9 s
  // and not at 11 s.
  input->consumeMediaBuffer(pcmBuffer(10, platform::MediaTimeMake(48000, 48000)));
  EXPECT_EQ(input->error(), nullptr);
  input->markInputAsFinished();
  platform::DispatchSemaphore finished(0);
  writer->finishMediaWritingWithCompletionHandler([&] { finished.signal(); });
  ASSERT_TRUE(finished.wait(30));
  ASSERT_EQ(writer->error(), nullptr);
  const std::string packets =
      probe(path, {"-select_streams", "a:0", "-show_entries", "packet=pts_time", "-of", "default=nw=1:nk=1"});
  EXPECT_EQ(packets.substr(0, packets.find('\n')), "9.000000") << packets;
}

}  // namespace

namespace {

TEST(AVMFoundationMediaWriterInputTest, HardwareRequestFollowsTheOption) {
  struct Case {
    std::optional<bool> gpu;
    bool asksForHardware;
  };
  for (const Case c : {Case{std::nullopt, true}, Case{true, true}, Case{false, false}}) {
    platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(outputEssence("apcn", {25000, 1000, 1000}))}};
    if (c.gpu) settings.set(kAVMUseGPUAccelerationKey, *c.gpu);
    std::vector<std::string> lines;
    // The sink captures a local vector, so it is removed again right after the one call of
    // interest, before the vector goes out of scope and before other messages could mix in.
    platform::SetLogSinkForTesting([&](const std::string& line) { lines.push_back(line); });
    auto input = AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeVideo, &settings);
    platform::SetLogSinkForTesting(nullptr);
    bool asked = false;
    // The choice of encoder class is the same in all three cases, so the log line is what reveals
    // whether hardware was asked for. It is written where no hardware encoder is found, which the
    // two positive cases depend on. An absent option counts as a yes.
    for (const auto& line : lines) asked = asked || line.find("No hardware encoder here") != std::string::npos;
    EXPECT_EQ(asked, c.asksForHardware);
    EXPECT_NE(std::dynamic_pointer_cast<AVMFoundationInternalCompressionSessionMediaEncoder>(input->mediaEncoder()),
              nullptr);
  }
}

}  // namespace

namespace {

// Frames can be reported out of presentation order. The count goes up for both, but the latest
// time is a maximum: after 2/25 s, a frame at 1/25 s leaves it at 2/25 s.
TEST(AVMFoundationMediaWriterInputTest, LateFramesCountWithoutMovingTheLatestTime) {
  auto input = AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeVideo, nullptr);
  input->noteFrameAppended(platform::MediaTimeMake(2, 25));
  input->noteFrameAppended(platform::MediaTimeMake(1, 25));
  EXPECT_EQ(input->framesWritten(), 2);
  EXPECT_EQ(platform::MediaTimeCompare(input->ptsOfLastFrame(), platform::MediaTimeMake(2, 25)), 0);
}

TEST(AVMFoundationMediaWriterInputTest, PixelBufferEncoderCleansOnlyY416ForProRes) {
  struct Case {
    const char* format;
    bool scrubbed;
  };
  for (const Case c : {Case{"y416", true}, Case{"2vuy", false}}) {
    SCOPED_TRACE(c.format);
    vardelune_testing::TemporaryFolder folder;
    auto writer =
        AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("p.mov")), nullptr);
    // No frame rate: the pixel-buffer encoder.
    platform::Dictionary settings{{kAVMInputEssenceKey, platform::Value(sizedEssence(64, 32))},
                                  {kAVMOutputEssenceKey, platform::Value(sizedEssence(64, 32))}};
    auto input = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(
        writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
    ASSERT_TRUE(writer->addWriterInput(input));
    ASSERT_TRUE(writer->beginWritingMedia());
    auto encoder =
        std::dynamic_pointer_cast<AVMFoundationInternalPixelBufferAdaptorMediaEncoder>(input->mediaEncoder());
    ASSERT_NE(encoder, nullptr);
    auto picture = platform::PixelBuffer::create(64, 32, platform::FourCharCodeFromString(c.format));
    platform::SampleTimingInfo timing{platform::MediaTimeMake(1, 25), platform::MediaTimeMake(0, 25),
                                      platform::kMediaTimeInvalid};
    // Calls the encoder directly, without a pull run, because the point is what it learns from the
    // first picture: it takes the format from the frame itself, and the essences here name none.
    encoder->encodeMediaBuffer(AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(
        platform::SampleBuffer::createForImageBuffer(picture, timing), true));
    EXPECT_EQ(encoder->observedVideoFormat(), platform::FourCharCodeFromString(c.format));
    EXPECT_EQ(encoder->needScrubbedVideoFrame(), c.scrubbed);
    EXPECT_TRUE(encoder->attachYUVColorPrimariesBlock() != nullptr);
    EXPECT_TRUE(picture->attachments().empty());  // the source itself is never changed
  }
}

}  // namespace

namespace {

// Gives its buffers, then nothing for a few calls before it is finished.
class ScriptedOutput : public AVMMediaReaderOutput {
 public:
  std::vector<AVMMediaBufferRef> buffers;
  // Counts down once the buffers are used up, so there is a stretch in which the output returns
  // null without being finished. A loop that took null for the end would stop too early.
  int emptyCallsBeforeFinish = 3;
  // Atomic because the writing loop calls in from another thread than the one that reads the
  // count. The buffers have no such guard and must be filled before the output is handed over.
  std::atomic<int> calls{0};
  AVMMediaBufferRef nextMediaBuffer() override {
    ++calls;
    if (!buffers.empty()) {
      auto next = buffers.front();
      buffers.erase(buffers.begin());
      return next;
    }
    if (emptyCallsBeforeFinish > 0) --emptyCallsBeforeFinish;
    return nullptr;
  }
  bool isFinished() const override { return buffers.empty() && emptyCallsBeforeFinish == 0; }
};

TEST(AVMFoundationMediaWriterInputTest, ReaderOutputLoopWritesEverythingAndCompletesOnce) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("reader.mov");
  auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), nullptr);
  platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(outputEssence("apcn", {25000, 1000, 1000}))}};
  auto input = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(
      writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
  ASSERT_TRUE(writer->addWriterInput(input));
  ASSERT_TRUE(writer->beginWritingMedia());
  auto output = std::make_shared<ScriptedOutput>();
  for (int i = 0; i < 10; ++i) output->buffers.push_back(testFrame(i, platform::MediaTimeMake(i, 25)));
  std::atomic<int> completions{0};
  platform::DispatchSemaphore done(0), finished(0);
  input->asynchronuslyPullAndWriteAllMediaBuffersFromReaderOutput(output, [&] {
    ++completions;
    done.signal();
  });
  ASSERT_TRUE(done.wait(60));
  input->pullQueue()->sync([] {});
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(input->framesWritten(), 10);
  // Ten buffers and three empty answers reach the finished state after 13 calls, so the bound
  // leaves room for a few more.
  EXPECT_LT(output->calls, 20);  // no asking again and again while nothing comes
  input->markInputAsFinished();
  writer->finishMediaWritingWithCompletionHandler([&] { finished.signal(); });
  ASSERT_TRUE(finished.wait(30));
  EXPECT_EQ(writer->error(), nullptr);
}

}  // namespace

namespace {

TEST(AVMFoundationMediaWriterInputTest, AudioInputTakesTheEssenceSettingsUnlessGivenReadyOnes) {
  auto essence = AVMFoundationAudioMediaEssence::mediaEssence();
  const platform::Dictionary aac{{platform::kAVFormatIDKey, platform::kAudioFormatMPEG4AAC},
                                 {platform::kAVSampleRateKey, 48000.0},
                                 {platform::kAVNumberOfChannelsKey, 2}};
  essence->setAvAudioSettings(aac);
  platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(essence)}};
  auto input = AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeAudio, &settings);
  ASSERT_TRUE(input->avWriterInput());
  ASSERT_TRUE(input->avWriterInput()->outputSettings().has_value());
  EXPECT_EQ(*input->avWriterInput()->outputSettings(), aac);

  const platform::Dictionary pcm{{platform::kAVFormatIDKey, platform::kAudioFormatLinearPCM},
                                 {platform::kAVSampleRateKey, 48000.0},
                                 {platform::kAVNumberOfChannelsKey, 2},
                                 {platform::kAVLinearPCMBitDepthKey, 16},
                                 {platform::kAVLinearPCMIsFloatKey, false},
                                 {platform::kAVLinearPCMIsBigEndianKey, false},
                                 {platform::kAVLinearPCMIsNonInterleaved, false}};
  // The essence stays in the dictionary, so both sources of settings are present at once and the
  // comparison shows that the ready-made ones win.
  settings.set(kAVMAVAssetWriterInputSettingsKey, pcm);
  auto ready = AVMFoundationMediaWriterInput::mediaWriterInputWithMediaType(platform::kAVMediaTypeAudio, &settings);
  ASSERT_TRUE(ready->avWriterInput());
  EXPECT_EQ(*ready->avWriterInput()->outputSettings(), pcm);
}

}  // namespace

namespace {

TEST(AVMFoundationMediaWriterInputTest, AssociationDefaultsAndOtherDependentTracks) {
  vardelune_testing::TemporaryFolder folder;
  auto writer =
      AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("d.mov")), nullptr);
  platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(outputEssence("apcn", {25000, 1000, 1000}))}};
  auto input = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(
      writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
  ASSERT_TRUE(writer->addWriterInput(input));
  auto timecodeTrack =
      platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeTimecode, std::nullopt);
  ASSERT_TRUE(
      input->createAssociationWithAssetWriterInput(timecodeTrack, platform::kAVTrackAssociationTypeTimecode, nullptr));
  auto audioTrack =
      platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeAudio, std::nullopt);
  // An association type other than timecode is accepted too, but yields a dependent track that is
  // not a timecode one, as the failed cast at the end confirms.
  ASSERT_TRUE(input->createAssociationWithAssetWriterInput(audioTrack, "sync", nullptr));

  const auto dependents = input->dependentInputs();
  ASSERT_EQ(dependents.size(), 2u);
  // Dependent tracks are listed in the order in which they were associated, so the timecode track
  // comes first.
  auto timecode = std::dynamic_pointer_cast<AVMFoundationTimecodeMediaWriterInput>(dependents[0]);
  ASSERT_NE(timecode, nullptr);
  // Without options the timecode track falls back to this frame rate and to a start time of zero.
  EXPECT_EQ(timecode->timecodeFrameRate(), 0x45018u);
  EXPECT_EQ(timecode->bcdTimecode(), 0u);
  EXPECT_EQ(timecode->parentInput(), input);
  EXPECT_EQ(timecode->writerInput(), timecodeTrack);
  ASSERT_TRUE(timecode->workQueue());
  EXPECT_EQ(timecode->workQueue()->label(), "dependent queue");
  EXPECT_EQ(std::dynamic_pointer_cast<AVMFoundationTimecodeMediaWriterInput>(dependents[1]), nullptr);
}

}  // namespace
