/*
 * Runs short clips through the video track converter into temporary movie files and decodes those
 * files again, so frame counts and times are judged by what was really written. A fake reader
 * supplies numbered frames and records which were read; one test takes its frames from an FFmpeg
 * pipeline instead. Full conversions go through Convert, which starts the writer and its session,
 * runs the converter, waits for the completion and finishes the file before decoding it. The
 * append and process steps are also called directly on converters that were made but not started,
 * and there the test itself must do the work of a run, such as storing the last written time and
 * flushing the session.
 */
#include "conversion/AVCNonNativeMediaTrackConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include "ffmpeg_access/FFMAssetFileIOPipeline.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/four_char_code.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/media_settings.h"
#include "testing/lut_fixtures.h"
#include "testing/media_fixtures.h"

using namespace platform;

namespace {

// Hands out `count` 2vuy frames of the given size, one per read, and
// counts the frames it was asked to bypass.
class FakeFrameReader : public AVMAssetTrackReader {
 public:
  FakeFrameReader(int count, int width, int height, bool interlaced)
      : count_(count), width_(width), height_(height), interlaced_(interlaced) {}
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFrames() override {
    // The end of the track is an empty list, not nullopt, so a loop that only tests the optional
    // would never stop. The comparison is >= because a bypass can move next_ beyond count_.
    if (next_ >= count_) return AVMMediaFrameList{};
    auto image = AVMImage::imageWithWidth(width_, height_, FourCharCode("2vuy"));
    // Frame n starts at tick n of a 1/25 s clock and lasts one tick, so frame 3 starts at 0.12 s.
    // This is the source time; the converter gives frames new times for the output.
    auto frame = AVMVideoMediaFrame::videoMediaFrameWithImage(
        image, AVMTimeRangeMake(AVMSecondsPerClockTicksMake(1, 25), static_cast<uint64_t>(next_), 1));
    frame->setInterlacedFrame(interlaced_);
    // Stores the index before advancing it, so the list holds source frame numbers. Bypassed
    // frames leave gaps: read, bypass 1, read gives 0, 2.
    delivered.push_back(next_++);
    return AVMMediaFrameList{frame};
  }
  void bypassNumberOfFrames(uint64_t count) override { next_ += static_cast<int>(count); }
  std::vector<int> delivered;
  // Pipelines refer to their track without holding it.
  std::shared_ptr<AVMAssetTrack> track;

 private:
  int count_, width_, height_;
  bool interlaced_;
  int next_ = 0;
};

// Both end callbacks add to the same counter, so a count of one shows that the run ended once,
// whichever form was used. Only the second form sets the range, which otherwise stays invalid.
class EndRecorder : public AVCMediaTrackConverterDelegate {
 public:
  void frameWasWrittenToTheOutputStream() override { ++frames; }
  void conversionTasksHaveEnded() override { ++ends; }
  void conversionTasksHaveEndedWithFinalWriteTimeRange(const MediaTimeRange& r) override {
    range = r;
    ++ends;
  }
  std::atomic<int> frames{0};
  std::atomic<int> ends{0};
  MediaTimeRange range = kMediaTimeRangeInvalid;
};

// The defaults describe ten progressive frames at 25 in and 25 out, with no requested size, into a
// QuickTime file. The rate test fills this struct by position, so a new or moved field changes the
// meaning of its initialisers.
struct Case {
  int sourceFrames = 10;
  bool interlaced = false;
  double inputRate = 25, outputRate = 25;
  uint64_t desiredWidth = kAVCUnsetConversionValue, desiredHeight = kAVCUnsetConversionValue;
  const char* fileType = kAVFileTypeQuickTimeMovie;
  std::optional<MediaTimeRange> range;
};

// What is left of a conversion once its file has been decoded. The times are in seconds as read
// back from the file; reader stays null when the caller brought its own pipeline, and converter
// stays null when none could be made.
struct Outcome {
  std::shared_ptr<Error> error;
  std::vector<double> times;
  std::shared_ptr<AVCNonNativeVideoTrackConverter> converter;
  std::shared_ptr<FakeFrameReader> reader;
  MediaTimeRange finalRange = kMediaTimeRangeInvalid;
  int ends = 0;
};

std::shared_ptr<AVMAssetTrackIOPipeline> FakePipeline(const std::shared_ptr<FakeFrameReader>& reader, int frames) {
  auto track = AVMAssetTrack::mediaObjectWithTimeRange(
      AVMTimeRangeMake(AVMSecondsPerClockTicksMake(1, 25), 0, static_cast<uint64_t>(frames)));
  track->setMediaType(kAVMMediaTypeVideo);
  auto pipeline = std::make_shared<AVMAssetTrackIOPipeline>();
  pipeline->setAssetTrack(track);
  // The local pointer ends with this function; the copy in the reader keeps the track alive for as
  // long as the reader lives.
  reader->track = track;
  pipeline->setTrackReader(reader);
  return pipeline;
}

std::shared_ptr<AVCMediaConversionOptions> Options(const Case& c, const char* codec, uint32_t codecCode) {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(codec);
  video->videoCodecCode = codecCode;
  video->inputFPS = AVMFrameRate::fpsForFloatingPointFrameRate(c.inputRate);
  video->outputFPS = AVMFrameRate::fpsForFloatingPointFrameRate(c.outputRate);
  video->desiredWidth = c.desiredWidth;
  video->desiredHeight = c.desiredHeight;
  auto options = std::make_shared<AVCMediaConversionOptions>();
  options->setVideoConversionOptions(video);
  // Must match the 320 x 180 frames of the fake reader, since an unset output side is worked out
  // from the decoded size: a desired width of 160 gives a height of 180 * 160 / 320 = 90.
  options->otherConversionOptions()->set(kAVMDecodedVideoFrameDimensionsValue, AVCSizeValue({320, 180}));
  if (c.range) options->otherConversionOptions()->set(kAVMPlaybackTimeRangeKey, AVCTimeRangeValue(*c.range));
  return options;
}

// Performs one whole conversion and collects the results. Without a pipeline it builds a fake one
// from the case; with one, sourceFrames only decides whether the writer is required to finish
// successfully.
Outcome Convert(const Case& c, std::shared_ptr<AVMAssetTrackIOPipeline> pipeline = nullptr) {
  Outcome outcome;
  vardelune_testing::TemporaryFolder folder;
  const bool mpeg4 = std::string(c.fileType) == kAVFileTypeMPEG4;
  const std::string path = folder.file(mpeg4 ? "out.mp4" : "out.mov");
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(path), c.fileType);
  if (!pipeline) {
    outcome.reader = std::make_shared<FakeFrameReader>(c.sourceFrames, 320, 180, c.interlaced);
    pipeline = FakePipeline(outcome.reader, c.sourceFrames);
  }
  // The codec goes with the route: H.264 is compressed by the writer input of an MPEG-4 file,
  // while ProRes 422 comes from a compression session and is passed through to the QuickTime file.
  auto options = mpeg4 ? Options(c, kAVVideoCodecH264, FourCharCode("avc1"))
                       : Options(c, kAVVideoCodecAppleProRes422, FourCharCode("apcn"));
  const auto rate = AVMFrameRate::fpsForFloatingPointFrameRate(c.outputRate);
  // A frame duration is the inverse of the rate, so the seconds become the value and the frames
  // the timescale: 0.04 s at 25 frames a second, 0.02 s at 50.
  const MediaTime d = MediaTimeMake(static_cast<int64_t>(rate.nominalSeconds), static_cast<int32_t>(rate.frames));
  auto converter =
      AVCNonNativeVideoTrackConverter::trackConverterForAssetTrackIOPipeline(pipeline, writer, options, d, nullptr);
  EXPECT_TRUE(converter);
  // EXPECT_TRUE records the failure but carries on, and a fatal ASSERT cannot be used in a
  // function that returns a value, so the null converter needs its own exit.
  if (!converter) return outcome;
  auto ends = std::make_shared<EndRecorder>();
  converter->setTrackDelegate(ends);
  EXPECT_TRUE(writer->startWriting());
  // The writer has to be writing before a session can start, and both must happen before samples
  // are appended. The session starts at zero because the converter times its first frame at zero.
  writer->startSessionAtSourceTime(kMediaTimeZero);
  DispatchSemaphore done(0);
  int calls = 0;
  // The error and the call count are stored before the signal, so the thread released by the wait
  // sees both.
  converter->convertMediaTrackWithCompletionHandler([&](const std::shared_ptr<Error>& error) {
    outcome.error = error;
    ++calls;
    done.signal();
  });
  EXPECT_TRUE(done.wait(60));
  EXPECT_EQ(calls, 1);
  // A movie without any sample is refused by the writer.
  const bool finished = writer->finishWriting();
  if (c.sourceFrames > 0) {
    EXPECT_TRUE(finished);
  }
  // The file can be decoded only after finishWriting, which completes its index. An empty source
  // leaves the list of times empty.
  for (const auto& picture : vardelune_testing::DecodeVideoDirectly(path)) outcome.times.push_back(picture.seconds);
  outcome.converter = converter;
  outcome.finalRange = ends->range;
  outcome.ends = ends->ends;
  return outcome;
}

// A converter of the fake source into a new file of the type, not started.
struct Unstarted {
  // Members are destroyed in reverse order, so being first keeps the folder object alive until the
  // converter and the writer that use its file are gone.
  vardelune_testing::TemporaryFolder folder;
  std::string path;
  AssetWriterRef writer;
  std::shared_ptr<FakeFrameReader> reader;
  std::shared_ptr<AVCNonNativeVideoTrackConverter> converter;
};

// Gives tests a converter whose steps they can call one by one. The writer is not started here,
// and the converter may be null, so callers check it and start the writer before they append.
std::unique_ptr<Unstarted> MakeUnstarted(const char* fileType, int frames) {
  auto made = std::make_unique<Unstarted>();
  const bool mpeg4 = std::string(fileType) == kAVFileTypeMPEG4;
  made->path = made->folder.file(mpeg4 ? "out.mp4" : "out.mov");
  made->writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(made->path), fileType);
  made->reader = std::make_shared<FakeFrameReader>(frames, 320, 180, false);
  Case c;
  c.fileType = fileType;
  auto options = mpeg4 ? Options(c, kAVVideoCodecH264, FourCharCode("avc1"))
                       : Options(c, kAVVideoCodecAppleProRes422, FourCharCode("apcn"));
  made->converter = AVCNonNativeVideoTrackConverter::trackConverterForAssetTrackIOPipeline(
      FakePipeline(made->reader, frames), made->writer, options, MediaTimeMake(1, 25), nullptr);
  return made;
}

}  // namespace

TEST(AVCNonNativeVideoTrackConverter, ProcessStepRunsOnItsQueueAndCallsBackOnce) {
  auto made = MakeUnstarted(kAVFileTypeQuickTimeMovie, 3);
  ASSERT_TRUE(made->converter);
  EXPECT_TRUE(made->converter->duplicateOfLastFrameBeforeCompression().empty());
  AVCNonNativeMediaTrackConverter::FrameList frames;
  while (auto next = made->reader->nextDecodedAndTransformedFrames()) {
    // This break ends the loop, because the reader reports its end with a list that holds no
    // frames.
    if (next->empty()) break;
    for (const auto& frame : *next) frames.push_back(frame);
  }
  ASSERT_EQ(frames.size(), 3u);
  DispatchSemaphore done(0);
  std::atomic<int> calls{0};
  made->converter->asynchronuslyProcessReadFrames(frames, [&] {
    ++calls;
    done.signal();
  });
  ASSERT_TRUE(done.wait(30));
  // An empty batch is processed too: the completion is what callers wait on.
  made->converter->asynchronuslyProcessReadFrames({}, [&] {
    ++calls;
    done.signal();
  });
  ASSERT_TRUE(done.wait(30));
  // One call for the batch of three and one for the empty batch. The callbacks capture locals by
  // reference, which is why each batch is waited for before going on.
  EXPECT_EQ(calls.load(), 2);
}

TEST(AVCNonNativeVideoTrackConverter, SingleStepAppendSkipsFramesBeforeTheRangeOnTheSessionRouteOnly) {
  const struct {
    const char* fileType;
    // Five frames are timed at 0, 0.04, 0.08, 0.12 and 0.16 s and the range starts at 0.08 s. The
    // session route leaves out the first two and writes three; the adaptor route ignores the range
    // and writes all five.
    size_t written;
  } cases[] = {{kAVFileTypeQuickTimeMovie, 3u}, {kAVFileTypeMPEG4, 5u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileType);
    auto made = MakeUnstarted(c.fileType, 5);
    ASSERT_TRUE(made->converter);
    auto& converter = *made->converter;
    ASSERT_TRUE(made->writer->startWriting());
    made->writer->startSessionAtSourceTime(kMediaTimeZero);
    const MediaTimeRange range = MediaTimeRangeMake(MediaTimeMake(2, 25), MediaTimeMake(3, 25));
    for (int i = 0; i < 5; ++i) {
      const auto frames = made->reader->nextDecodedAndTransformedFrames();
      ASSERT_TRUE(frames && frames->size() == 1u);
      const MediaTime end = converter.appendMediaFramesToTheWriterInput(*frames, range);
      // The time must be valid for the two frames before the range as well: they are not encoded,
      // yet they still move the clock forward, so the first encoded frame keeps its time of 0.08
      // s.
      ASSERT_TRUE(MediaTimeIsValid(end));
      EXPECT_NEAR(MediaTimeGetSeconds(end), i * 0.04, 1e-9) << "the first frame is at 0, each next one frame later";
      // The append works out the next time from the last written one but leaves storing it to the
      // caller. Without this line the times would not advance from frame to frame.
      converter.setLastWrittenTime(end);
    }
    EXPECT_TRUE(converter.startTimeEstablished);
    EXPECT_NEAR(converter.startInTime, 0.08, 1e-9);
    // Encoding is asynchronous, so the session has to emit its pending frames before the input is
    // marked as finished; a sample arriving later could not be appended. On the MPEG-4 route there
    // is no session and nothing to flush.
    if (auto session = converter.compressionSession()) {
      EXPECT_EQ(session->completeFrames(kMediaTimeIndefinite), 0);
    }
    converter.assetWriterInput()->markAsFinished();
    ASSERT_TRUE(made->writer->finishWriting());
    EXPECT_EQ(vardelune_testing::DecodeVideoDirectly(made->path).size(), c.written);
  }
}

// On the session route the single-step append applies the colour table to
// each frame before it is encoded; without one the frame is left as it is.
TEST(AVCNonNativeVideoTrackConverter, SingleStepAppendAppliesTheColourTableOnce) {
  vardelune_testing::TemporaryFolder luts;
  const std::string cube = luts.file("dark.cube");
  vardelune_testing::CubeLUTTextOptions lut;
  lut.face = 17;
  // Squares every component: white stays white, greys darken.
  ASSERT_TRUE(
      vardelune_testing::WriteTextFile(cube, vardelune_testing::CubeLUTText(lut, [](double r, double g, double b) {
                                         return std::array<double, 3>{r * r, g * g, b * b};
                                       })));
  for (const bool withTable : {true, false}) {
    SCOPED_TRACE(withTable ? "with a table" : "without");
    auto made = MakeUnstarted(kAVFileTypeQuickTimeMovie, 2);
    ASSERT_TRUE(made->converter);
    auto& converter = *made->converter;
    // The table has to be set before the first append, since the transformer is configured once,
    // from the first frame, and a later change would not be picked up.
    if (withTable)
      converter.conversionOptions()->videoConversionOptions()->setColorCorrectionFileURL(URL::fileURLWithPath(cube));
    ASSERT_TRUE(made->writer->startWriting());
    made->writer->startSessionAtSourceTime(kMediaTimeZero);
    const auto frames = made->reader->nextDecodedAndTransformedFrames();
    ASSERT_TRUE(frames && frames->size() == 1u);
    auto buffer =
        std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames->front())->coreVideoCapableImage()->pixelBuffer();
    ASSERT_EQ(buffer->lockBaseAddress(0), 0);
    // A mid-grey picture: Cb Y Cr Y all 128 and luma 180.
    auto* bytes = static_cast<uint8_t*>(buffer->baseAddress());
    // Fills whole rows, padding included. Even bytes are chroma, where 128 is neutral, and odd
    // bytes are luma; the pattern carries over from row to row because the row length is even.
    for (size_t i = 0; i < buffer->bytesPerRow() * buffer->height(); ++i) bytes[i] = i % 2 ? 180 : 128;
    buffer->unlockBaseAddress(0);
    ASSERT_TRUE(MediaTimeIsValid(converter.appendMediaFramesToTheWriterInput(*frames, kMediaTimeRangeInvalid)));
    // The flag records the attempt, not its success, so it is set without a table too; only the
    // transformer pointer tells the two cases apart.
    EXPECT_TRUE(converter.attemptedToConfigureColorTransformer);
    EXPECT_EQ(converter.colorTransformer() != nullptr, withTable);
    EXPECT_EQ(converter.pixelBufferPixelFormat, FourCharCode("2vuy"));
    ASSERT_EQ(buffer->lockBaseAddress(kPixelBufferLockReadOnly), 0);
    // The table is applied in place, so the source buffer itself shows the result. Byte 1 is the
    // first luma sample of the Cb Y Cr Y group.
    const uint8_t luma = static_cast<const uint8_t*>(buffer->baseAddress())[1];
    buffer->unlockBaseAddress(kPixelBufferLockReadOnly);
    if (withTable) {
      // In video range, luma 180 is (180 - 16) / 219, about 0.75. Squared that is about 0.56, or a
      // luma near 139, so 160 leaves room for rounding and interpolation while staying clear of
      // the untouched 180.
      EXPECT_LT(luma, 160) << "the table darkens the grey picture";
    } else {
      EXPECT_EQ(luma, 180);
    }
    if (auto session = converter.compressionSession()) session->completeFrames(kMediaTimeIndefinite);
    converter.assetWriterInput()->markAsFinished();
    EXPECT_TRUE(made->writer->finishWriting());
  }
}

TEST(AVCNonNativeVideoTrackConverter, TestPicturesAndTheFourTwoTwoExperiment) {
  EXPECT_EQ(AVCNonNativeVideoTrackConverter::empty420ImageWithDimensions({0, 4}), nullptr);
  const auto noise = AVCNonNativeVideoTrackConverter::empty420ImageWithDimensions({8, 4});
  ASSERT_NE(noise, nullptr);
  ASSERT_NE(noise->pixelBuffer(), nullptr);
  EXPECT_EQ(noise->pixelBuffer()->pixelFormatType(), FourCharCode("420v"));
  auto buffer = noise->pixelBuffer();
  ASSERT_EQ(buffer->lockBaseAddress(kPixelBufferLockReadOnly), 0);
  for (size_t plane = 0; plane < buffer->planeCount(); ++plane) {
    const auto* row = static_cast<const uint8_t*>(buffer->baseAddressOfPlane(plane));
    for (size_t y = 0; y < buffer->heightOfPlane(plane); ++y, row += buffer->bytesPerRowOfPlane(plane)) {
      // The second plane holds interleaved Cb and Cr, and its width counts pairs, so each row has
      // twice as many bytes: for 8 x 4 pixels, 4 pairs or 8 bytes in each of 2 rows. Row padding
      // is not checked.
      for (size_t x = 0; x < buffer->widthOfPlane(plane) * (plane == 0 ? 1 : 2); ++x) {
        EXPECT_GE(row[x], 13);
        EXPECT_LE(row[x], 235);
      }
    }
  }
  buffer->unlockBaseAddress(kPixelBufferLockReadOnly);

  // Cb Y Cr Y pairs: the luma of a 4:2:2 picture is the luma of its 4:2:0 copy.
  auto source = PixelBuffer::create(4, 2, FourCharCode("2vuy"));
  ASSERT_EQ(source->lockBaseAddress(0), 0);
  for (size_t y = 0; y < 2; ++y) {
    auto* row = static_cast<uint8_t*>(source->baseAddress()) + y * source->bytesPerRow();
    // Gives luma 20, 60, 90, 200 in the first row and 21, 60, 90, 199 in the second. The rows
    // differ so that a repeated first row would be noticed.
    const uint8_t pixels[] = {128, static_cast<uint8_t>(20 + y), 128, 60, 100, 90, 140, static_cast<uint8_t>(200 - y)};
    std::copy(std::begin(pixels), std::end(pixels), row);
  }
  source->unlockBaseAddress(0);
  const auto converted =
      AVCNonNativeVideoTrackConverter::yuv422Toyuv420Experiment(AVMImage::imageWithPixelBuffer(source));
  ASSERT_NE(converted, nullptr);
  auto out = converted->pixelBuffer();
  ASSERT_EQ(out->pixelFormatType(), FourCharCode("420v"));
  ASSERT_EQ(out->lockBaseAddress(kPixelBufferLockReadOnly), 0);
  const auto* luma = static_cast<const uint8_t*>(out->baseAddressOfPlane(0));
  EXPECT_EQ(luma[0], 20);
  EXPECT_EQ(luma[1], 60);
  EXPECT_EQ(luma[3], 200);
  // Reads the start of the second row through the output's own row length, which may be larger
  // than the four visible pixels.
  EXPECT_EQ(luma[out->bytesPerRowOfPlane(0)], 21);
  out->unlockBaseAddress(kPixelBufferLockReadOnly);
  EXPECT_EQ(AVCNonNativeVideoTrackConverter::yuv422Toyuv420Experiment(nullptr), nullptr);
}

TEST(AVCNonNativeVideoTrackConverter, RetimesFramesFromZeroAtTheOutputDuration) {
  const Outcome outcome = Convert(Case{});
  ASSERT_FALSE(outcome.error);
  ASSERT_EQ(outcome.times.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(outcome.times[i], i * 0.04, 1e-6) << i;
  EXPECT_EQ(outcome.ends, 1);
  // The final range starts where the last frame ends, not where it begins: ten frames of 0.04 s
  // end at 0.4 s, while the last one is shown at 0.36 s. Its duration is one output frame.
  EXPECT_NEAR(MediaTimeGetSeconds(outcome.finalRange.start), 0.4, 1e-9);
  EXPECT_NEAR(MediaTimeGetSeconds(outcome.finalRange.duration), 0.04, 1e-9);
  EXPECT_TRUE(outcome.converter->compressionSession()) << "a QuickTime output goes through a session";
  EXPECT_EQ(outcome.converter->framesBeingCompressedCount(), 0u) << "every emitted frame is released";
}

TEST(AVCNonNativeVideoTrackConverter, RateChangesAndInterlacedFrames) {
  const struct {
    const char* name;
    Case c;
    size_t written;
    std::vector<int> delivered;  // source frames read (the rest were bypassed)
  } cases[] = {
      {"2/1 writes every frame twice",
       {10, false, 25, 50, kAVCUnsetConversionValue, kAVCUnsetConversionValue, kAVFileTypeQuickTimeMovie, std::nullopt},
       20,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"1/2 keeps every other frame",
       {10, false, 50, 25, kAVCUnsetConversionValue, kAVCUnsetConversionValue, kAVFileTypeQuickTimeMovie, std::nullopt},
       5,
       {0, 2, 4, 6, 8}},
      {"interlaced frames are written twice",
       {5, true, 25, 25, kAVCUnsetConversionValue, kAVCUnsetConversionValue, kAVFileTypeQuickTimeMovie, std::nullopt},
       10,
       {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Convert(c.c);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.times.size(), c.written);
    // Repeated frames are read once and doubled by the converter, so the reader's list has no
    // duplicates. When halving the rate, each read is followed by a bypass of one: after frame 8
    // the index reaches 10 and the track ends.
    EXPECT_EQ(outcome.reader->delivered, c.delivered);
  }
}

TEST(AVCNonNativeVideoTrackConverter, TimeRangeAndEmptyTrack) {
  Case ranged;
  ranged.sourceFrames = 50;
  ranged.range = MediaTimeRangeMake(kMediaTimeZero, MediaTimeMake(1, 1));
  const Outcome outcome = Convert(ranged);
  ASSERT_FALSE(outcome.error);
  // The frame at 1.0 s is the last one.
  EXPECT_EQ(outcome.times.size(), 26u);
  // Progress is complete although only part of the 50 source frames was needed, so it is measured
  // against the requested range and not the whole track.
  EXPECT_FLOAT_EQ(outcome.converter->percentComplete(), 1.0f);

  Case empty;
  empty.sourceFrames = 0;
  const Outcome none = Convert(empty);
  // A track without frames is a normal end, not an error: the delegate is still told once, and
  // with nothing written there is no valid final range.
  EXPECT_FALSE(none.error);
  EXPECT_EQ(none.ends, 1);
  EXPECT_FALSE(MediaTimeRangeIsValid(none.finalRange));
}

TEST(AVCNonNativeVideoTrackConverter, SessionAndFramesAgreeOnTheOutputSize) {
  // Width given, height unset: the session keeps the source aspect.
  Case widthOnly;
  widthOnly.desiredWidth = 160;
  const Outcome half = Convert(widthOnly);
  ASSERT_FALSE(half.error);
  EXPECT_EQ(half.converter->outputWidth, 160u);
  EXPECT_EQ(half.converter->outputHeight, 90u);
  // 320 source pixels over 160 output pixels.
  EXPECT_DOUBLE_EQ(half.converter->actualNativeToOutputWidthRatio, 2.0);
  ASSERT_EQ(half.times.size(), 10u);

  // Equal width but another height: the frames are resized too.
  Case heightDiffers;
  heightDiffers.desiredWidth = 320;
  heightDiffers.desiredHeight = 240;
  const Outcome taller = Convert(heightDiffers);
  ASSERT_FALSE(taller.error);
  // The widths are equal here, so only the height, 180 against 240, calls for a resampler. A check
  // of the width alone would hand the session frames of the wrong size.
  EXPECT_TRUE(taller.converter->imageTransformer());
  EXPECT_EQ(taller.times.size(), 10u);

  // MPEG-4 compresses in the writer input: no session.
  Case mpeg4;
  mpeg4.fileType = kAVFileTypeMPEG4;
  const Outcome mp4 = Convert(mpeg4);
  ASSERT_FALSE(mp4.error);
  EXPECT_FALSE(mp4.converter->compressionSession());
  EXPECT_TRUE(mp4.converter->pixelAdaptor());
  EXPECT_EQ(mp4.times.size(), 10u);
}

TEST(AVCNonNativeVideoTrackConverter, DecodesAMovieThroughTheFFmpegPipeline) {
  vardelune_testing::TemporaryFolder folder;
  vardelune_testing::FFmpegMovieOptions movie;
  movie.videoCodec = "mpeg4";
  movie.audioCodec.clear();
  movie.seconds = 0.4;
  const std::string source = folder.file("source.mp4");
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(source, movie));
  const URL url = URL::fileURLWithPath(source);
  auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
  ASSERT_TRUE(asset);
  std::shared_ptr<AVMAssetTrack> videoTrack;
  for (const auto& track : asset->tracks()) {
    // Keeps the last video track if there are several.
    if (track->mediaType() == kAVMMediaTypeVideo) videoTrack = track;
  }
  ASSERT_TRUE(videoTrack);
  Dictionary trackOptions;
  auto pipeline =
      AVMAssetFileIOPipeline::trackPipelineForAssetTrack<FFMAssetFileIOPipeline>(videoTrack, url, &trackOptions);
  ASSERT_TRUE(pipeline);
  // No fake reader is made here, so outcome.reader is null and must not be used.
  const Outcome outcome = Convert(Case{}, pipeline);
  ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
  ASSERT_EQ(outcome.times.size(), 10u);
  EXPECT_NEAR(outcome.times.back(), 0.36, 1e-6);
  EXPECT_NEAR(MediaTimeGetSeconds(outcome.finalRange.start), 0.4, 1e-9);
}
