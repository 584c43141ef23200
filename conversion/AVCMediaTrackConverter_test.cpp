/*
 * These tests drive the track converters directly. The timecode cases write a real movie in a
 * temporary folder, with small video frames on one serial queue and a timecode track that is told
 * of each appended frame, then check both the converter's own record and the samples read back
 * from the file. A shared helper builds the options, runs the writer and returns the results in
 * one struct, so a case differs only in frame step, start timecode, audio length and how the end
 * is reported. The other tests need no media data and look at the base converter, pixel formats
 * and how the converter is created.
 */
#include "conversion/AVCMediaTrackConverter.h"

#include <gtest/gtest.h>

#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "platform/media/pixel_buffer.h"
#include "testing/media_fixtures.h"

using namespace platform;

namespace {

constexpr AVMVideoFrameRate k25p = 0x70019;

// The timecode overlay sits three levels deep: media options hold video options, which hold
// overlay options, which hold the overlay. The converter is only created when it finds the overlay
// at the end of that chain.
std::shared_ptr<AVCMediaConversionOptions> TimecodeOptions(uint64_t framesPerTimecodeValue, AVMVideoFrameRate rate,
                                                           AVMBCDTimecode start) {
  auto overlay = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(start, rate);
  overlay->framesPerTimecodeValue = framesPerTimecodeValue;
  auto overlays = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, overlay);
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setOverlayOptions(overlays);
  auto options = std::make_shared<AVCMediaConversionOptions>();
  options->setVideoConversionOptions(video);
  return options;
}

// Both end callbacks signal the same semaphore, so a test can wait for the end without caring
// whether a range came with it.
class RecordingTrackDelegate : public AVCMediaTrackConverterDelegate {
 public:
  void frameWasWrittenToTheOutputStream() override { ++frames; }
  void conversionTasksHaveEnded() override { ended.signal(); }
  void conversionTasksHaveEndedWithFinalWriteTimeRange(const MediaTimeRange&) override { ended.signal(); }
  std::atomic<int> frames{0};
  DispatchSemaphore ended{0};
};

struct TimecodeRun {
  std::vector<std::string> texts;
  int64_t appended = 0;
  // The movie keeps the track's first frame number (the start timecode).
  std::vector<int32_t> frameNumbers;
  std::shared_ptr<Error> error;
  // Tells a success, where the error is null, from a completion that never ran.
  bool completed = false;
};

// Writes `videoFrames` small ProRes frames at 25 fps beside a timecode track
// that follows them, then reads the timecode samples back.
TimecodeRun RunTimecodeTrack(const std::shared_ptr<AVCMediaConversionOptions>& options, int videoFrames,
                             MediaTime longestAudio, bool reportRange) {
  TimecodeRun run;
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("tc.mov");
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(path), kAVFileTypeQuickTimeMovie);
  // ASSERT macros work only in functions returning void, so this helper pairs each EXPECT with an
  // early return of the partly filled result.
  EXPECT_TRUE(writer);
  if (!writer) return run;
  auto video = AssetWriterInput::assetWriterInputWithMediaType(
      kAVMediaTypeVideo, Dictionary{{kAVVideoCodecKey, Value(kAVVideoCodecAppleProRes422)},
                                    {kAVVideoWidthKey, Value(64)},
                                    {kAVVideoHeightKey, Value(36)}});
  auto adaptor = AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(video, {});
  writer->addInput(video);
  // The timecode input has to join the writer before startWriting, because a writer accepts no new
  // inputs afterwards.
  auto timecode =
      AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(options, video, writer, nullptr);
  EXPECT_TRUE(timecode);
  if (!timecode) return run;
  // Set before the conversion starts, since the track's end is worked out from it. An invalid time
  // stands for no other track.
  timecode->setLongestNonVideoTrackDuration(longestAudio);
  EXPECT_TRUE(writer->startWriting());
  writer->startSessionAtSourceTime(kMediaTimeZero);

  DispatchSemaphore done(0);
  timecode->convertMediaTrackWithCompletionHandler([&](const std::shared_ptr<Error>& error) {
    run.error = error;
    run.completed = true;
    done.signal();
  });
  // The frame counter is touched only by the block on this serial queue, so it needs no lock.
  auto videoQueue = DispatchQueue::serial("video");
  int frame = 0;
  DispatchSemaphore videoDone(0);
  // One picture serves every frame, because only the frame times and their number matter here.
  auto picture = PixelBuffer::create(64, 36, FourCharCode("2vuy"));
  video->requestMediaDataWhenReadyOnQueue(videoQueue, [&] {
    while (video->isReadyForMoreMediaData() && frame < videoFrames) {
      if (!adaptor->appendPixelBuffer(picture, MediaTimeMake(frame, 25))) return;
      // Reported only after the append succeeded, so the timecode track never counts a frame the
      // movie lacks.
      timecode->frameWasWrittenToTheOutputStream();
      if (++frame == videoFrames) {
        video->markAsFinished();
        // With 100 frames the range starts at 99/25 s and lasts 1/25 s, so the video ends at
        // exactly 4 s. The other branch ends the track without a range.
        if (reportRange) {
          timecode->conversionTasksHaveEndedWithFinalWriteTimeRange(
              MediaTimeRangeMake(MediaTimeMake(frame - 1, 25), MediaTimeMake(1, 25)));
        } else {
          timecode->conversionTasksHaveEnded();
        }
        videoDone.signal();
      }
    }
  });
  // Both waits come before finishWriting: the video block and the timecode completion refer to
  // locals of this function, and both inputs must be done before the file is closed.
  EXPECT_TRUE(videoDone.wait(60));
  EXPECT_TRUE(done.wait(60));
  EXPECT_TRUE(writer->finishWriting());
  run.texts = timecode->textualRepsOfAppendedSampleBuffers();
  run.appended = timecode->assetWriterInput()->appendedSampleCount();

  auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
  EXPECT_TRUE(asset);
  if (!asset) return run;
  auto tracks = asset->tracksWithMediaType(kAVMediaTypeTimecode);
  EXPECT_EQ(tracks.size(), 1u);
  if (tracks.empty()) return run;
  auto reader = AssetReader::assetReaderWithAsset(asset);
  // Without output settings the reader hands out the samples as stored, which keeps the raw frame
  // numbers.
  auto output = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(tracks[0], std::nullopt);
  reader->addOutput(output);
  EXPECT_TRUE(reader->startReading());
  while (auto sample = output->copyNextSampleBuffer()) {
    const Data& data = sample->dataBuffer();
    // A buffer may carry several samples, each a big-endian 32-bit frame number. The bytes are
    // widened to unsigned before shifting so that a high first byte does not shift into a sign
    // bit.
    for (size_t offset = 0; offset + 4 <= data.size(); offset += 4) {
      run.frameNumbers.push_back(static_cast<int32_t>((uint32_t(data[offset]) << 24) |
                                                      (uint32_t(data[offset + 1]) << 16) |
                                                      (uint32_t(data[offset + 2]) << 8) | uint32_t(data[offset + 3])));
    }
  }
  return run;
}

}  // namespace

TEST(AVCMediaTrackConverter, BaseReportsAnEmptyErrorAndTellsItsDelegate) {
  AVCMediaTrackConverter converter;
  auto delegate = std::make_shared<RecordingTrackDelegate>();
  converter.setTrackDelegate(delegate);
  int calls = 0;
  std::shared_ptr<Error> received;
  converter.convertMediaTrackWithCompletionHandler([&](const std::shared_ptr<Error>& error) {
    ++calls;
    received = error;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(received);
  // A wait of zero passes only if the delegate was told before the convert call returned.
  EXPECT_TRUE(delegate->ended.wait(0));
  EXPECT_FALSE(converter.hasVideo());
}

TEST(AVCMediaTrackConverter, OnlyDeepFormatsNeedExplicitResizing) {
  const struct {
    uint32_t format;
    bool resize;
  } cases[] = {{FourCharCode("y416"), true},
               {FourCharCode("b64a"), true},
               {FourCharCode("2vuy"), false},
               {FourCharCode("420v"), false},
               {FourCharCode("v210"), false}};
  for (const auto& c : cases) {
    EXPECT_EQ(AVCMediaTrackConverter::outputPixelFormatNeedsExplicitResizing(c.format), c.resize) << c.format;
  }
}

TEST(AVCTimecodeMediaTrackConverter, FollowsTheVideoAndExtendsToTheLongestAudio) {
  // 01:00:00:00 at 25 fps is frame 90000.
  const AVMBCDTimecode start = AVMTimeCode::bcdTimecodeFromTextualTimecode("01:00:00:00");
  // The video lasts 100/25 = 4 s. Audio of 4.2 s is 105 frames at 25 fps, hence five samples more
  // than the 100 for the video. With a step of two, 100 frames give 50 samples plus the single
  // overtime one.
  const struct {
    const char* name;
    uint64_t step;
    MediaTime audio;
    bool reportRange;
    size_t samples;
  } cases[] = {
      {"one sample per frame, 4.2 s of audio adds five overtime samples", 1, MediaTimeMake(42, 10), true, 105},
      {"without audio no extension", 1, kMediaTimeInvalid, true, 100},
      {"an invalid final range gives no extension", 1, MediaTimeMake(42, 10), false, 100},
      {"every second frame: the last frame's start adds one overtime sample", 2, kMediaTimeInvalid, true, 51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TimecodeRun run = RunTimecodeTrack(TimecodeOptions(c.step, k25p, start), 100, c.audio, c.reportRange);
    EXPECT_TRUE(run.completed);
    EXPECT_FALSE(run.error);
    // Must stop the test on a mismatch, because the loop below indexes the texts up to the
    // expected count.
    ASSERT_EQ(run.texts.size(), c.samples);
    EXPECT_EQ(run.appended, static_cast<int64_t>(c.samples));
    ASSERT_FALSE(run.frameNumbers.empty());
    EXPECT_EQ(run.frameNumbers.front(), 90000);
    // The texts are read from the samples' bytes: the timecode advances one
    // frame per sample, and overtime samples repeat the last one.
    const size_t advancing = std::min<size_t>(c.samples, 100 / c.step);
    // With 105 samples, indexes 0 to 99 count up from frame 90000, and 100 to 104 are held at
    // 90099 by the minimum.
    for (size_t i = 0; i < c.samples; ++i) {
      const auto frame = static_cast<uint64_t>(std::min(i, advancing - 1));
      EXPECT_EQ(run.texts[i], AVMTimeCode::textualTimecodeFromBCDTimecode(
                                  AVMTimeCode::bcdTimecodeFromVideoFrameNumber(90000 + frame, k25p), k25p, true))
          << i;
    }
    // The last advancing index is 99 for a step of one, which is 3 s and 24 frames past the start,
    // and 49 for a step of two, which is 1 s and 24 frames.
    EXPECT_EQ(run.texts[advancing - 1], c.step == 1 ? "01:00:03:24" : "01:00:01:24");
  }
}

TEST(AVCTimecodeMediaTrackConverter, DropFrameRateMarksTheSamples) {
  constexpr AVMVideoFrameRate k2997Drop = 0x4301E;
  // Starting two frames before the minute puts the skip in the middle of a four-frame run: ;28,
  // ;29, then ;02, ;03.
  auto options = TimecodeOptions(1, k2997Drop, AVMTimeCode::bcdTimecodeFromTextualTimecode("00:00:59:28"));
  const TimecodeRun run = RunTimecodeTrack(options, 4, kMediaTimeInvalid, true);
  ASSERT_EQ(run.texts.size(), 4u);
  // Drop-frame counting skips ;00 and ;01 at the start of minute one.
  EXPECT_EQ(run.texts[0], "00:00:59;28");
  EXPECT_EQ(run.texts[2], "00:01:00;02");
  EXPECT_EQ(run.texts[3], "00:01:00;03");
  ASSERT_FALSE(run.frameNumbers.empty());
  // The stored number counts real frames. Nothing is skipped before the first minute, so the plain
  // product holds and gives 1798.
  EXPECT_EQ(run.frameNumbers.front(), 59 * 30 + 28);
}

TEST(AVCTimecodeMediaTrackConverter, NoConverterWithoutATimecodeTrackOverlay) {
  vardelune_testing::TemporaryFolder folder;
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(folder.file("x.mov")), kAVFileTypeQuickTimeMovie);
  auto options = std::make_shared<AVCMediaConversionOptions>();
  // Video options are present but carry no overlay options, so the search for the overlay ends one
  // level early.
  options->setVideoConversionOptions(std::make_shared<AVCVideoConversionOptions>());
  EXPECT_FALSE(AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(options, nullptr, writer, {}));
}

TEST(AVCTimecodeMediaTrackConverter, AShownTrackIsTheDesiredWidthByItsTextSize) {
  vardelune_testing::TemporaryFolder folder;
  for (const bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "shown" : "hidden");
    auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(folder.file(visible ? "a.mov" : "b.mov")),
                                                  kAVFileTypeQuickTimeMovie);
    auto options = TimecodeOptions(1, k25p, 0x01000000);
    auto video = options->videoConversionOptions();
    video->desiredWidth = 1280;
    // The overlay is changed in place through the options and before the converter is created, so
    // the new input is sized from these values.
    auto overlay = video->overlayOptions()->avTimecodeTrackOverlay();
    overlay->visible = visible;
    overlay->textSize = 30;
    auto converter =
        AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(options, nullptr, writer, {});
    ASSERT_TRUE(converter);
    const Size size = converter->assetWriterInput()->naturalSize();
    // A shown track takes its width from the desired video width and its height from the text
    // size, here 1280 by 30. A hidden one has no area.
    EXPECT_EQ(size.width, visible ? 1280 : 0);
    EXPECT_EQ(size.height, visible ? 30 : 0);
  }
}
