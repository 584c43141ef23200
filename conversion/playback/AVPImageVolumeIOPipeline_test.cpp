/*
 * Checks the image-volume reader, the asset built for a volume and two image-file functions,
 * mostly against pictures that the ffmpeg command writes into a temporary folder. WriteSequence
 * makes the frame files, a volume is built over their URLs, and ConfiguredReader runs asset, track
 * and options through the pipeline to a configured reader. Synchronous reads hand their frames
 * back to the caller, while read-ahead sends them from the decode queues to a RecordingDelegate,
 * on which the test must wait before it looks. The later tests paint red and blue halves, so that
 * a turned or wrongly scaled picture shows in a few pixels.
 */
#include "conversion/playback/AVPImageVolumeIOPipeline.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "testing/media_fixtures.h"

using vardelune_testing::TemporaryFolder;

namespace {

// Collects what a reader enqueues.
class RecordingDelegate : public AVMAssetTrackFrameManagementDelegate {
 public:
  // Runs on the decode queues, several of which may deliver at once, hence the lock. The static
  // cast holds because this delegate is given only to video readers.
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::static_pointer_cast<AVMVideoMediaFrame>(frame));
    changed_.notify_all();
  }
  // The count is tested under the lock before any sleep, so frames that arrived ahead of the call
  // are not missed. It gives false when 60 seconds pass with fewer than count frames.
  bool waitForFrames(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return frames_.size() >= count; });
  }
  // Hands out a copy of the list, so that a test can walk it without holding the lock while queues
  // still append.
  std::vector<std::shared_ptr<AVMVideoMediaFrame>> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  void simpleEnqueueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, uint64_t*) override {}
  void simpleDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, uint64_t*, bool) override {}
  // Both enqueue overloads end in the same list, so a frame is recorded whichever one a reader
  // picks. The block is not run.
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t, AVMFrameCountBlock) override {
    enqueueFrame(frame);
  }
  void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t) override {}
  void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, bool) override {}
  void asynchronuslyDequeueAllNonEmptyFramesFromChannelAtIndex(uint64_t, bool, AVMPlainBlock) override {}
  void asynchronuslyDequeueAllFramesFromChannelAtIndex(uint64_t, bool, AVMPlainBlock) override {}
  // Far above the 30 frames of a sequence here, so this limit does not stand in the way of a full
  // read-ahead.
  uint64_t channelMediaFrameLimit() const override { return 1000; }
  void updateChannelMediaFrameLimit(uint64_t) override {}
  uint64_t mediaFramesNeededForSmoothPlayback() const override { return 0; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<AVMVideoMediaFrame>> frames_;
};

// A 30-frame PNG sequence of 256 x 144 made by the ffmpeg command.
std::vector<platform::URL> WriteSequence(const TemporaryFolder& folder) {
  // A failed ffmpeg run gives an empty list, which the tests catch by asserting 30 frames before
  // they go on.
  if (!vardelune_testing::RunFFmpeg(
          {"-f", "lavfi", "-i", "testsrc=size=256x144:rate=30", "-frames:v", "30", folder.file("frame_%04d.png")}))
    return {};
  std::vector<platform::URL> urls;
  // ffmpeg numbers its files from 1 and the volume counts from 0, so frame 0 is frame_0001.png and
  // frame 29 is frame_0030.png.
  for (int i = 1; i <= 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", i);
    urls.push_back(platform::URL::fileURLWithPath(folder.file(name)));
  }
  return urls;
}

// The volume must not be null, as its URL is read here. The result is nullptr when the pipeline
// gives a reader of another class.
std::shared_ptr<AVPImageVolumeVideoTrackReader> ConfiguredReader(const std::shared_ptr<AVPImageVolume>& volume,
                                                                 double scale,
                                                                 std::shared_ptr<RecordingDelegate> delegate = {}) {
  auto asset = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
  // A volume without frames has no asset, and the reader is then made without a track.
  auto track = asset ? asset->tracks().front() : nullptr;
  auto pipeline = AVPImageVolumeIOPipeline::trackIOPipelineStub();
  auto reader = std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(
      pipeline->unconfiguredTrackReaderForMediaType(kAVMMediaTypeVideo, track, delegate));
  if (!reader) return nullptr;
  int calls = 0;
  platform::Dictionary options{
      {kAVPImageVolumeObjectKey, platform::Value(std::static_pointer_cast<platform::Archivable>(volume))},
      {kAVMScaleFactorKey, scale}};
  // The block captures a local by reference, which works because the completion runs before the
  // call returns. The count checked straight afterwards proves both that and that it ran once.
  reader->configureReaderWithVolumeAtURL(volume->volumeURL(), options, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  return reader;
}

}  // namespace

// 0.5 and 0.25 are exact as floats, so these rows pin the band edges: each belongs to the band
// above it, giving 2 and 4. Scales of 1 and 2 still reduce by 4, not by 1.
TEST(AVPImageVolumeVideoTrackReader, ScaleFactorTable) {
  const std::pair<float, uint64_t> cases[] = {{1.0f, 4},  {0.75f, 2}, {0.5f, 2},    {0.3f, 4},
                                              {0.25f, 4}, {0.1f, 8},  {0.0625f, 8}, {2.0f, 4}};
  for (auto [scale, factor] : cases)
    EXPECT_EQ(AVPImageVolumeVideoTrackReader::scaleFactorForScale(scale), factor) << scale;
}

TEST(AVPImageVolumeIOPipeline, AssetOfAVolumeIsOneTickPerFrameAtItsRate) {
  TemporaryFolder folder;
  auto frames = WriteSequence(folder);
  ASSERT_EQ(frames.size(), 30u);
  auto volume =
      AVPImageVolume::imageVolumeAtURL(platform::URL::fileURLWithPath(folder.path(), true), frames, {}, {}, "seq");
  EXPECT_EQ(volume->nativeSize(), (platform::Size{256, 144}));
  auto asset = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(volume->videoFrameRate(), kAVPImageVolumeDefaultFrameRate);
  AVMTimeRange range = asset->naturalTimeRange();
  // The duration counts ticks, one for each frame: 30 ticks of 1001/30000 s make 1.001 s.
  EXPECT_EQ(range.duration, 30u);
  EXPECT_EQ(range.timeBase.seconds, 1001u);
  EXPECT_EQ(range.timeBase.clockTicks, 30000u);
  ASSERT_EQ(asset->tracks().size(), 1u);

  auto thirty = AVPImageVolume::imageVolumeAtURL({}, frames, {}, {}, "");
  thirty->setVideoFrameRate(0x4001E);
  AVMTimeRange whole = AVPImageVolumeIOPipeline::assetForImageVolume(thirty)->naturalTimeRange();
  // Compared by cross-multiplying, so that 1/30 and 1000/30000 both pass; the test fixes the
  // length of a tick and not how the fraction is written.
  EXPECT_EQ(whole.timeBase.seconds * 30, whole.timeBase.clockTicks);  // one tick per 1/30 s
  EXPECT_EQ(thirty->videoFrameRate(), 0x4001Eu);
  EXPECT_EQ(AVPImageVolumeIOPipeline::assetForImageVolume(AVPImageVolume::imageVolumeAtURL({}, {}, {}, {}, "")),
            nullptr);
  EXPECT_EQ(AVPImageVolumeIOPipeline::assetForImageVolume(nullptr), nullptr);
}

// Tells apart the three answers of a read: a list with one frame, an empty list for a frame file
// that was refused, and no list at all past the end.
TEST(AVPImageVolumeVideoTrackReader, SynchronousReadsDeliverTheDeclaredSizeAndFrameRanges) {
  TemporaryFolder folder;
  auto frames = WriteSequence(folder);
  ASSERT_EQ(frames.size(), 30u);
  // Frame 5 is damaged and frame 6 has another size.
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(frames[5].path(), 300));
  // Overwrites the file in place, so the URL in the list stays valid. Frame 0 is left intact
  // because the declared size comes from it. Reduced by 8, this picture would be 40 x 30 and not
  // the declared 32 x 18.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", "-update", "1", frames[6].path()}));
  auto volume = AVPImageVolume::imageVolumeAtURL({}, frames, {}, {}, "");
  // 0.0625 lies below 0.25, so the factor is 8: 256 / 8 = 32 and 144 / 8 = 18.
  auto reader = ConfiguredReader(volume, 0.0625);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->configured());
  EXPECT_EQ(reader->scaleFactor(), 8u);
  EXPECT_EQ(reader->scaledWidth(), 32u);
  EXPECT_EQ(reader->dimensions(), (platform::Size{256, 144}));
  EXPECT_EQ(reader->decodedDimensions(), (platform::Size{32, 18}));

  for (uint64_t i = 0; i < 30; ++i) {
    auto list = reader->nextDecodedAndTransformedFrames();
    ASSERT_TRUE(list.has_value()) << i;
    // A refused frame still moves the read head on by one. Otherwise the loop counter and the
    // frame index would part here, and the range check for frame 7 would fail.
    if (i == 5 || i == 6) {
      EXPECT_TRUE(list->empty()) << i;
      continue;
    }
    ASSERT_EQ(list->size(), 1u) << i;
    auto frame = std::static_pointer_cast<AVMVideoMediaFrame>(list->front());
    EXPECT_EQ(AVPImageVolumeVideoTrackReader::pictureSize(*frame->coreVideoCapableImage()), reader->decodedDimensions())
        << i;
    EXPECT_EQ(frame->naturalTimeRange(), AVPImageVolumeVideoTrackReader::timeRangeForFrameAtIndex(i));
  }
  EXPECT_FALSE(reader->nextDecodedAndTransformedFrames().has_value());
  // The start is a frame number, not a playing time: 17 ticks of 1000/600000 s are about 0.028 s,
  // while frame 17 of a 29.97 volume plays at about 0.567 s.
  AVMTimeRange seventeen = AVPImageVolumeVideoTrackReader::timeRangeForFrameAtIndex(17);
  EXPECT_EQ(seventeen.start, 17u);
  EXPECT_EQ(seventeen.duration, 1u);
  EXPECT_EQ(seventeen.timeBase.seconds, 1000u);
  EXPECT_EQ(seventeen.timeBase.clockTicks, 600000u);

  // Skipping 0 frames reads the next one; skipping past the end gives nil.
  reader->setNextIndexToDecode(10);
  // The head stands at 10, so passing over none reads frame 10 and leaves the head at 11.
  auto skipped = reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(0);
  ASSERT_TRUE(skipped && skipped->size() == 1);
  EXPECT_EQ(skipped->front()->naturalTimeRange().start, 10u);
  // 11 + 100 lies beyond the last frame, 29. The head does not spring back afterwards, so the
  // plain read that follows finds nothing either.
  EXPECT_FALSE(reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(100).has_value());
  EXPECT_FALSE(reader->nextDecodedAndTransformedFrames().has_value());
}

TEST(AVPImageVolumeVideoTrackReader, ReadAheadDecodesEveryFrameOnQueueIModN) {
  TemporaryFolder folder;
  auto frames = WriteSequence(folder);
  ASSERT_EQ(frames.size(), 30u);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto volume = AVPImageVolume::imageVolumeAtURL({}, frames, {}, {}, "");
  auto reader = ConfiguredReader(volume, 0.5, delegate);
  ASSERT_NE(reader, nullptr);
  auto queues = reader->decodeQueues();
  ASSERT_FALSE(queues.empty());
  // The label carries the position in the vector, so a queue number from decodeQueueIndexForFrame
  // can be used directly as an index into it. With 8 queues, frame 9 goes to queue 1 and frame 29
  // to queue 5.
  for (size_t i = 0; i < queues.size(); ++i) EXPECT_EQ(queues[i]->label(), "imageVolumeQueue:" + std::to_string(i));
  for (uint64_t i : {0u, 9u, 29u}) EXPECT_EQ(reader->decodeQueueIndexForFrame(i), i % queues.size());

  // One call more than there are frames, so that asking past the end is covered too.
  for (int i = 0; i < 31; ++i) reader->readNextDataSegment();
  ASSERT_TRUE(delegate->waitForFrames(30));
  // The queues run side by side, so frames may arrive out of order and only the set of starts is
  // compared. Thirty different starts with 29 as the largest can only be 0 to 29.
  std::set<uint64_t> starts;
  for (auto& frame : delegate->frames()) {
    starts.insert(frame->naturalTimeRange().start);
    EXPECT_EQ(AVPImageVolumeVideoTrackReader::pictureSize(*frame->coreVideoCapableImage()), (platform::Size{128, 72}));
  }
  EXPECT_EQ(starts.size(), 30u);
  EXPECT_EQ(*starts.rbegin(), 29u);

  // Repositioning moves the read head on the read queue and reports YES.
  platform::DispatchGroup moved;
  // Entered before the request goes out; otherwise the wait could find the group empty and return
  // before the block has run. The answer is written before leave, so it is settled once the wait
  // succeeds.
  moved.enter();
  bool answer = false;
  reader->repositionReadHeadToFrameAtIndex(3, [&](bool ok) {
    answer = ok;
    moved.leave();
  });
  ASSERT_TRUE(moved.wait(10));
  EXPECT_TRUE(answer);
  EXPECT_EQ(reader->nextIndexToDecode(), 3u);
  EXPECT_FALSE(reader->repositioningReadHead());
}

// The scale option is given but must have no effect without a volume: the factor stays at its
// initial 1, and a read reports the end at once. The completion is still due.
TEST(AVPImageVolumeVideoTrackReader, OptionsWithoutAVolumeLeaveItUnconfigured) {
  auto reader = std::make_shared<AVPImageVolumeVideoTrackReader>();
  int calls = 0;
  reader->configureReaderWithVolumeAtURL({}, {{kAVMScaleFactorKey, 0.5}}, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(reader->configured());
  EXPECT_EQ(reader->scaleFactor(), 1u);
  EXPECT_FALSE(reader->nextDecodedAndTransformedFrames().has_value());
  auto pipeline = std::make_shared<AVPImageVolumeTrackIOPipeline>();
  EXPECT_TRUE(std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(
      pipeline->preferredAssetTrackReaderInstanceForMediaType(kAVMMediaTypeVideo)));
  EXPECT_FALSE(std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(
      pipeline->preferredAssetTrackReaderInstanceForMediaType(1)));
}

namespace {

// A picture whose left half is red and right half blue, as the `ffmpeg` command writes it.
std::string WriteRedBlue(const TemporaryFolder& folder, const std::string& name, int width, int height) {
  // Each half gets width / 2 in whole pixels, so the width must be even; 641 would give a picture
  // 640 wide.
  std::string size = std::to_string(width / 2) + "x" + std::to_string(height);
  std::string path = folder.file(name);
  // The lavfi input takes the graph's result from a pad named out0, so that label cannot be
  // changed freely.
  if (!vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i",
                                     "color=c=red:s=" + size + "[a];color=c=blue:s=" + size + "[b];[a][b]hstack[out0]",
                                     "-frames:v", "1", path}))
    return {};
  return path;
}

// The JPEG file with an EXIF segment carrying the orientation inserted after its start marker.
std::string WithOrientation(const std::string& jpeg, int orientation, const std::string& out) {
  std::ifstream in(jpeg, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                                'M',  'M',  0,    42,   0,   0,   0,   8,   0, 1,
                                0x01, 0x12, 0,    3,    0,   0,   0,   1,   0, static_cast<unsigned char>(orientation),
                                0,    0,    0,    0,    0,   0};
  // A JPEG start marker is two bytes long, hence the offset; everything behind it moves back
  // unchanged. The table is an array and not a string literal, so sizeof counts no closing zero.
  bytes.insert(bytes.begin() + 2, exif, exif + sizeof exif);
  std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out;
}

// R, G, B, A of one pixel.
std::array<int, 4> PixelAt(const platform::ImageRef& image, size_t x, size_t y) {
  // Rows are found through bytesPerRow, since a row may be padded beyond width * 4 bytes. Neither
  // x nor y is checked, so callers must stay inside the picture.
  auto bitmap = image->bitmap();
  const uint8_t* p = &bitmap->bytes[y * bitmap->bytesPerRow + x * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The wide margins let through the small colour shifts of JPEG coding and scaling, while a blend
// of both halves, about 128 in each channel, counts as neither colour.
bool IsRed(const std::array<int, 4>& p) { return p[0] > 200 && p[2] < 60; }
bool IsBlue(const std::array<int, 4>& p) { return p[2] > 200 && p[0] < 60; }

}  // namespace

TEST(ImageFileFunctions, FirstPictureOfAFileAndThumbnailsBoundedOnTheLongerSide) {
  TemporaryFolder folder;
  std::string png = WriteRedBlue(folder, "wide.png", 640, 360);
  ASSERT_FALSE(png.empty());
  platform::ImageRef image = MyCreateCGImageFromFile(png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 640u);
  EXPECT_EQ(image->height(), 360u);
  // Both points keep well away from the seam at x = 320, where scaling or compression could mix
  // the colours.
  EXPECT_TRUE(IsRed(PixelAt(image, 10, 180)));
  EXPECT_TRUE(IsBlue(PixelAt(image, 630, 180)));

  // 640 x 360 at 100 pixels: 100 x 56.25, rounded to 100 x 56.
  platform::ImageRef thumbnail = MyCreateThumbnailImageFromURL(platform::URL::fileURLWithPath(png), 100);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->width(), 100u);
  EXPECT_EQ(thumbnail->height(), 56u);
  EXPECT_TRUE(IsRed(PixelAt(thumbnail, 5, 28)));
  EXPECT_TRUE(IsBlue(PixelAt(thumbnail, 95, 28)));

  // A picture already within the bound keeps its size.
  platform::ImageRef whole = MyCreateThumbnailImageFromURL(platform::URL::fileURLWithPath(png), 1000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width(), 640u);
  EXPECT_EQ(whole->height(), 360u);
}

TEST(ImageFileFunctions, ThumbnailsTurnAJpegUprightByItsOrientation) {
  TemporaryFolder folder;
  std::string jpeg = WriteRedBlue(folder, "plain.jpg", 64, 32);
  ASSERT_FALSE(jpeg.empty());
  struct Case {
    int orientation;
    size_t width, height;
    // Where red and blue land: the first pixel, then the last along the longer side.
    bool redFirst;
  } cases[] = {
      {1, 32, 16, true},   // as stored, halved
      {3, 32, 16, false},  // turned 180 degrees
      {6, 16, 32, true},   // turned a quarter clockwise: the left (red) half on top
      {8, 16, 32, false},  // turned a quarter anticlockwise: the right (blue) half on top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    std::string path = WithOrientation(jpeg, c.orientation, folder.file("o" + std::to_string(c.orientation) + ".jpg"));
    platform::ImageRef thumbnail = MyCreateThumbnailImageFromURL(platform::URL::fileURLWithPath(path), 32);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width(), c.width);
    EXPECT_EQ(thumbnail->height(), c.height);
    // Two pixels in from opposite corners, so one pair of points serves both shapes: in 32 x 16
    // they are (2, 2) and (29, 13), on either side of the seam at x = 16, and in 16 x 32 they lie
    // on either side of y = 16.
    auto first = PixelAt(thumbnail, 2, 2);
    auto last = PixelAt(thumbnail, c.width - 3, c.height - 3);
    EXPECT_TRUE(c.redFirst ? IsRed(first) && IsBlue(last) : IsBlue(first) && IsRed(last));
    // The full picture is the file's picture as stored.
    platform::ImageRef stored = MyCreateCGImageFromFile(path);
    ASSERT_TRUE(stored);
    // Orientations 6 and 8 would make this 32 if the full picture were turned as well.
    EXPECT_EQ(stored->width(), 64u);
  }
}

TEST(ImageFileFunctions, MissingAndDamagedFilesGiveNothingAndSaySo) {
  TemporaryFolder folder;
  std::string missing = folder.file("none.png");
  std::string damaged = folder.file("damaged.png");
  // Starts with the PNG signature, so the file can be opened and recognised but holds no picture
  // to decode; the missing file fails one step earlier. The temporary stream is closed at the end
  // of this statement, before anything reads the file.
  std::ofstream(damaged) << "\x89PNG\r\n\x1a\n not really a picture";
  struct Case {
    std::string path;
    bool thumbnail;
    const char* message;
  } cases[] = {
      {missing, false, "Image source is NULL.\n"},
      {damaged, false, "Image not created from image source.\n"},
      {missing, true, "Image source is NULL.\n"},
      {damaged, true, "Thumbnail image not created from image source.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.thumbnail ? " thumbnail" : ""));
    // Capturing has to start before the call and end before the checks, so that only what the
    // function prints is collected. The message is searched for, not compared whole, as a decoding
    // library may print lines of its own.
    testing::internal::CaptureStderr();
    platform::ImageRef image = c.thumbnail ? MyCreateThumbnailImageFromURL(platform::URL::fileURLWithPath(c.path), 64)
                                           : MyCreateCGImageFromFile(c.path);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image);
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
  }
}
