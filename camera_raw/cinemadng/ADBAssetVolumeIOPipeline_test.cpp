/*
 * Builds small clip folders of DNG frames in a temporary folder and drives the asset, track
 * pipeline and track reader over them, from composition timing down to developed images. The
 * fixture's clip() makes a folder and configuredReader() opens a reader on it; the tests then look
 * at its decoders, its queued reads or its on-demand reads. Queued reads report to a
 * RecordingPipeline passed as the reader's delegate, so a test waits on that pipeline's future
 * before it looks at frames or at the decoder index.
 */
#include "camera_raw/cinemadng/ADBAssetVolumeIOPipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "camera_raw/cinemadng/ADBVideoMediaFrame.h"
#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/four_char_code.h"
#include "testing/dng_test_writer.h"
#include "testing/frame_reading_fixtures.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

constexpr double kWaitSeconds = 30;
// One tick is 1000/600000 s, that is 1/600 s. The reader stamps frame i as tick i with length 1 in
// this base, whereas the composition counts in the clip's own base, 1/25 s by default.
const AVMSecondsPerClockTicks kGlobalTimeBase = AVMTimeBaseMake(1000, 600000);

using RecordingPipeline = vardelune_testing::RecordingPipeline<ADBAssetVolumeTrackIOPipeline>;

// Boxes a size as the option dictionaries expect it; a string such as "4096x2160" in the same
// place is not taken as a size.
platform::Value SizeValue(double width, double height) {
  return platform::Value(platform::BoxedValue::valueWithSize(platform::SizeMake(width, height)));
}

// The fixture is built anew for each test, so clips of the same name in different tests do not
// share a folder.
class ADBAssetVolumeIOPipelineTest : public ::testing::Test {
 protected:
  // A clip folder of `frames` 64 × 32 frames; the frames listed in `cut` are
  // truncated copies.
  platform::URL clip(int frames, const std::string& name = "clip", std::vector<int> cut = {}) {
    const std::string path = folder.file(name);
    std::filesystem::create_directories(path);
    for (int i = 0; i < frames; ++i) {
      char file[32];
      // Four padded digits keep name order equal to frame order: F_0002 sorts before F_0010, which
      // F_2 and F_10 would not do.
      std::snprintf(file, sizeof file, "/F_%04d.dng", i);
      EXPECT_TRUE(WriteDNGTestFrame(path + file));
      // The truncated copy replaces the whole frame just written, so the clip keeps its frame
      // count. Frame 0 must not be listed in `cut` if the clip is to open by its URL, because the
      // listing gives no frames when the first one cannot be read.
      if (std::find(cut.begin(), cut.end(), i) != cut.end()) {
        const std::string whole = folder.file("whole.dng");
        EXPECT_TRUE(WriteDNGTestFrame(whole));
        EXPECT_TRUE(WriteTruncatedCopy(whole, path + file, 300));
      }
    }
    return platform::URL::fileURLWithPath(path);
  }
  // Returns the reader whether or not configuring worked: the callback is expected for a missing
  // or invalid URL too, so callers that care ask configured().
  static std::shared_ptr<ADBVideoAssetTrackReader> configuredReader(
      const platform::URL& url, const platform::Dictionary& options,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate = nullptr) {
    auto reader = std::make_shared<ADBVideoAssetTrackReader>(nullptr, delegate);
    bool called = false;
    // The callback has to run before this call returns. It captures a local by reference and the
    // flag is tested on the next line.
    reader->configureReaderWithVolumeAtURL(url, options, [&] { called = true; });
    EXPECT_TRUE(called);
    return reader;
  }
  TemporaryFolder folder;
};

TEST_F(ADBAssetVolumeIOPipelineTest, AssetsHaveOneTickPerFrameAtThePresentationRate) {
  const platform::URL url = clip(240);
  const auto asset =
      std::dynamic_pointer_cast<AVMMutableComposition>(ADBAssetVolumeIOPipeline::assetForMediaFileAtURL(url));
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->naturalTimeRange().timeBase, AVMTimeBaseMake(1000, 25000));
  // 240 frames at 1/25 s each make 240 ticks, a clip of 9.6 s.
  EXPECT_EQ(asset->naturalTimeRange().duration, 240u);
  ASSERT_EQ(asset->tracks().size(), 1u);
  const auto track = asset->tracks().front();
  EXPECT_EQ(track->mediaType(), kAVMMediaTypeVideo);
  EXPECT_EQ(track->trackId(), 0);
  EXPECT_EQ(track->naturalFrameRate(), AVMFramesPerSecondsMakeWithRealAndNominal(25000, 1000, 1000));
  EXPECT_EQ(track->playbackFrameRate(), track->naturalFrameRate());

  // Setting 0x1000 beside a rate stretches the tick from 1000 to 1001 parts: 30 becomes 1001/30000
  // s, about 29.97 fps, while the nominal rate stays 30000/1000. Without it 50 gives 1000/50000 s,
  // and code 0 falls back to 25 fps.
  const struct {
    uint64_t code;
    AVMFramesPerSeconds natural;
    AVMSecondsPerClockTicks timeBase;
  } cases[] = {
      {0x1000 | 30, {30000, 1000, 1001}, AVMTimeBaseMake(1001, 30000)},
      {0x1000 | 24, {24000, 1000, 1001}, AVMTimeBaseMake(1001, 24000)},
      {50, {50000, 1000, 1000}, AVMTimeBaseMake(1000, 50000)},
      {0, {25000, 1000, 1000}, AVMTimeBaseMake(1000, 25000)},
  };
  for (const auto& c : cases) {
    // A limit of 2 lets a third frame in before the listing stops, hence the duration of 3 below.
    // The volume is made afresh for each case so that no rate carries over from the one before.
    const auto volume = ADBCinemaDNGVolume::volumeForURL(url, 2);
    volume->setPresentationFrameRate(c.code);
    const auto composition = ADBAssetVolumeIOPipeline::assetForMediaVolume(volume);
    ASSERT_NE(composition, nullptr);
    EXPECT_EQ(composition->naturalTimeRange().timeBase, c.timeBase) << c.code;
    EXPECT_EQ(composition->naturalTimeRange().duration, 3u);
    EXPECT_EQ(composition->tracks().front()->naturalFrameRate(), c.natural) << c.code;
  }
  // A volume without frames and a path that does not exist both give no asset, rather than an
  // asset of zero length.
  EXPECT_EQ(ADBAssetVolumeIOPipeline::assetForMediaVolume(std::make_shared<ADBCinemaDNGVolume>()), nullptr);
  EXPECT_EQ(ADBAssetVolumeIOPipeline::assetForMediaFileAtURL(platform::URL::fileURLWithPath(folder.file("no"))),
            nullptr);
}

TEST_F(ADBAssetVolumeIOPipelineTest, DecoderWidthsFollowTheWantedSize) {
  const platform::URL url = clip(2);
  // The expected widths follow one pattern: preferred is the wanted width, minimum is half of it,
  // and maximum is twice it but no more than the frame's width. Wanting 1920 of 4096 gives 3840,
  // 1920 and 960; wanting all 4096 would double to 8192 and is held at 4096.
  const struct {
    platform::Dictionary options;
    uint32_t maximum, preferred, minimum;
  } cases[] = {
      {{{"Dimensions", SizeValue(4096, 2160)}, {kAVMDesiredOutputDimensionsValue, SizeValue(1920, 1080)}},
       3840,
       1920,
       960},
      {{{"Dimensions", SizeValue(4096, 2160)}, {kAVMScaleFactorKey, 0.5}}, 4096, 2048, 1024},
      {{{"dimensions", SizeValue(4096, 2160)}}, 4096, 4096, 2048},
      // A "Dimensions" entry that is not a size: the first frame is measured.
      {{{"Dimensions", "4096x2160"}, {"dimensions", SizeValue(4096, 2160)}}, 64, 64, 32},
      {{}, 64, 64, 32},
  };
  for (const auto& c : cases) {
    platform::Dictionary options = c.options;
    // One processor gives exactly one decoder, whose widths can then be read without asking which
    // of several is meant.
    options.set(kADBMaximumProcessors, 1);
    const auto reader = configuredReader(url, options);
    ASSERT_EQ(reader->videoDecoders().size(), 1u);
    const auto decoder = reader->videoDecoders().front();
    EXPECT_EQ(decoder->maximumWidth(), c.maximum);
    EXPECT_EQ(decoder->preferredWidth(), c.preferred);
    EXPECT_EQ(decoder->minimumWidth(), c.minimum);
  }
  // Without a frame size there is nothing to derive widths from, so no setting is passed on.
  EXPECT_TRUE(ADBVideoAssetTrackReader::decoderSettingsForFrameSize(std::nullopt, {}).empty());
  // A frame size that cannot be had leaves the queues at their own widths.
  const std::string cut = folder.file("cut.dng");
  ASSERT_TRUE(WriteTruncatedCopy(ADBCinemaDNGVolume::volumeForURL(url)->orderedFrameURLs()[0].path(), cut, 300));
  // The volume is put together by hand because listing a folder would refuse a first frame that
  // cannot be read.
  const auto damaged = AVMFrameVolume::volumeForURL<ADBCinemaDNGVolume>(url, {platform::URL::fileURLWithPath(cut)},
                                                                        platform::URL(), platform::URL());
  // The volume in the options wins over the URL: the clip at `url` is whole and would have given a
  // maximum width of 64.
  const auto reader =
      configuredReader(url, {{kADBCinemaDNGVolumeObjectKey, platform::Value(damaged)}, {kADBMaximumProcessors, 1}});
  EXPECT_EQ(reader->rawVolume(), damaged);
  EXPECT_EQ(reader->videoDecoders().front()->maximumWidth(), 1920u);
  EXPECT_EQ(reader->videoDecoders().front()->preferredWidth(), 240u);
}

TEST_F(ADBAssetVolumeIOPipelineTest, DecodersTakeFramesInTurn) {
  const platform::URL url = clip(3);
  const auto eight = configuredReader(url, {{kADBMaximumProcessors, 8}});
  const auto decoders = eight->videoDecoders();
  ASSERT_EQ(decoders.size(), 8u);
  // Nine calls on eight decoders: the ninth, i = 8, must come round to decoder 0. The decoder
  // count follows the option, not the three frames of the clip.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(eight->nextDecoder(), decoders[i % 8]) << i;

  // Two decoders alternate over successive reads.
  auto pipeline = std::make_shared<RecordingPipeline>();
  // Set before the first read, since frames may arrive from then on.
  pipeline->expected = 3;
  const auto two = configuredReader(url, {{kADBMaximumProcessors, 2}}, pipeline);
  ASSERT_EQ(two->videoDecoders().size(), 2u);
  for (int i = 0; i < 3; ++i) two->readNextDataSegment();
  ASSERT_EQ(pipeline->arrived.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Three reads used decoders 0, 1 and 0, which leaves the index at 1, the decoder handed out
  // next.
  EXPECT_EQ(two->decoderToUseIndex(), 1u);
  EXPECT_EQ(two->nextDecoder(), two->videoDecoders()[1]);

  // No decoders asked for: still one, so that frames get their pictures.
  EXPECT_EQ(configuredReader(url, {{kADBMaximumProcessors, 0}})->videoDecoders().size(), 1u);
  // The default number of decoders is left open here; only the lower bound of one is relied on.
  EXPECT_GE(configuredReader(url, {})->videoDecoders().size(), 1u);
  // A reader that was never configured has no decoders, so nextDecoder() can return null.
  EXPECT_EQ(std::make_shared<ADBVideoAssetTrackReader>()->nextDecoder(), nullptr);
}

TEST_F(ADBAssetVolumeIOPipelineTest, QueuedReadsEnqueueInOrderAndSettleEveryFrame) {
  // Frame 1 is the damaged one, so that the clip still opens and whole frames follow the failure.
  // It must not hold them up or drop out of the sequence.
  const platform::URL url = clip(4, "clip", {1});
  auto pipeline = std::make_shared<RecordingPipeline>();
  pipeline->expected = 4;
  // With two decoders, neighbouring frames are developed by different queues, so their order of
  // arrival is not merely that of a single queue.
  const auto reader = configuredReader(
      url, {{kADBMaximumProcessors, 2}, {kAVMFormatTypeKey, platform::FourCharCode("2vuy")}}, pipeline);
  for (int i = 0; i < 5; ++i) reader->readNextDataSegment();  // one past the end
  ASSERT_EQ(pipeline->arrived.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::vector<std::shared_ptr<AVMMediaFrame>> frames;
  {
    // The list is copied under the pipeline's lock and the lock is released before the waits
    // below, so the pipeline is not blocked while images are still being developed.
    std::lock_guard lock(pipeline->mutex);
    frames = pipeline->frames;
  }
  ASSERT_EQ(frames.size(), 4u);
  for (uint64_t i = 0; i < frames.size(); ++i) {
    const auto frame = std::dynamic_pointer_cast<ADBVideoMediaFrame>(frames[i]);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->naturalTimeRange(), AVMTimeRangeMake(kGlobalTimeBase, i, 1));
    EXPECT_EQ(frame->mediaType(), kAVMMediaTypeVideo);
    // Waiting comes before the state is read: until the wait is over, the frame may still be in
    // development and Failed would not be settled.
    const auto image = frame->waitForImage(kWaitSeconds);
    if (i == 1) {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(frame->developmentState(), ADBVideoMediaFrame::DevelopmentState::Failed);
    } else {
      ASSERT_NE(image, nullptr) << i;
      EXPECT_EQ(image->pixelBuffer()->pixelFormatType(), platform::FourCharCode("2vuy"));
      EXPECT_EQ(image->dimensions(), platform::SizeMake(64, 32));
      // Both ways to the picture must give the same object, not merely an equal one.
      EXPECT_EQ(frame->coreVideoCapableImage(), image);
    }
  }
}

TEST_F(ADBAssetVolumeIOPipelineTest, FramesOnDemand) {
  // Nine frames with the last one damaged let three calls in a row meet a good frame, a failure
  // and the end of the clip, starting from index 7.
  const platform::URL url = clip(9, "clip", {8});
  const auto reader = configuredReader(url, {{kADBMaximumProcessors, 3}});
  std::promise<bool> moved;
  // Unlike configuring, moving the head may answer later, so the result goes through a promise and
  // is waited for.
  reader->repositionReadHeadToFrameAtIndex(7, [&](bool done) { moved.set_value(done); });
  auto movedFuture = moved.get_future();
  ASSERT_EQ(movedFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(movedFuture.get());
  const auto seventh = reader->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(seventh);
  ASSERT_EQ(seventh->size(), 1u);
  EXPECT_EQ(seventh->front()->naturalTimeRange(), AVMTimeRangeMake(kGlobalTimeBase, 7, 1));
  const auto video = std::dynamic_pointer_cast<AVMVideoMediaFrame>(seventh->front());
  ASSERT_TRUE(video && video->coreVideoCapableImage());
  // No pixel format was asked for, so the default of 32ARGB applies; the queued-read test gets
  // "2vuy" because it sets kAVMFormatTypeKey.
  EXPECT_EQ(video->coreVideoCapableImage()->pixelBuffer()->pixelFormatType(), platform::kPixelFormatType_32ARGB);

  // Checked between the two reads, so that the error seen afterwards can only come from frame 8.
  EXPECT_EQ(reader->readingError(), nullptr);

  // A damaged frame gives an empty answer and the reader's error; past the
  // end there is none.
  ::testing::internal::CaptureStderr();
  const auto damaged = reader->nextDecodedAndTransformedFrames();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(damaged->empty());
  EXPECT_NE(reader->readingError(), nullptr);
  // An empty list and nullopt mean different things: after the first the head has moved on and
  // reading may continue, after the second no frame is left.
  EXPECT_EQ(reader->nextDecodedAndTransformedFrames(), std::nullopt);
}

TEST_F(ADBAssetVolumeIOPipelineTest, UnconfiguredReadersReadNothing) {
  const auto reader = configuredReader(platform::URL::fileURLWithPath(folder.file("missing")), {});
  EXPECT_FALSE(reader->configured());
  EXPECT_EQ(reader->rawVolume(), nullptr);
  EXPECT_EQ(reader->nextDecodedAndTransformedFrames(), std::nullopt);
  reader->readNextDataSegment();
  int answers = 0;
  // Adding 100 for true and 1 for false checks both number and kind of answers in one value: 1
  // means a single callback with false, while two of them would give 2.
  reader->advanceReadHeadByNumberOfFrames(3, [&](bool done) { answers += done ? 100 : 1; });
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(configuredReader(platform::URL(), {})->configured());
}

TEST_F(ADBAssetVolumeIOPipelineTest, PipelinesMakeCinemaDNGTrackReaders) {
  const platform::URL url = clip(2);
  const auto asset = ADBAssetVolumeIOPipeline::assetForMediaFileAtURL(url);
  ASSERT_NE(asset, nullptr);
  const auto track = asset->tracks().front();
  // Given the URL, this route hands back a reader that is already configured. Building the
  // pipeline from the asset alone, further down, leaves its reader unconfigured, and the caller
  // has to configure it before reading.
  const auto configured =
      ADBAssetVolumeIOPipeline::trackPipelineForAssetTrack<ADBAssetVolumeIOPipeline>(track, url, nullptr);
  ASSERT_NE(configured, nullptr);
  const auto reader = std::dynamic_pointer_cast<ADBVideoAssetTrackReader>(configured->trackReader());
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->configured());
  EXPECT_EQ(reader->rawVolume()->frameCount(), 2u);

  const auto pipeline = ADBAssetVolumeIOPipeline::pipelineForAsset<ADBAssetVolumeIOPipeline>(asset);
  ASSERT_EQ(pipeline->trackIOPipelines().size(), 1u);
  const auto unconfigured =
      std::dynamic_pointer_cast<ADBVideoAssetTrackReader>(pipeline->trackIOPipelines().front()->trackReader());
  ASSERT_NE(unconfigured, nullptr);
  EXPECT_FALSE(unconfigured->configured());

  ADBAssetVolumeTrackIOPipeline stub;
  EXPECT_EQ(std::dynamic_pointer_cast<ADBVideoAssetTrackReader>(
                stub.preferredAssetTrackReaderInstanceForMediaType(kAVMMediaTypeAudio)),
            nullptr);
  // Asking for the base reader class shows that the failed cast above was due to the type and not
  // to a null reader.
  EXPECT_NE(std::dynamic_pointer_cast<ADBAssetTrackReader>(
                stub.preferredAssetTrackReaderInstanceForMediaType(kAVMMediaTypeAudio)),
            nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<ADBVideoAssetTrackReader>(
                stub.unconfiguredTrackReaderForMediaType(kAVMMediaTypeAudio, nullptr, nullptr)),
            nullptr);
}

}  // namespace
