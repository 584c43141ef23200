/*
 * Writes a short movie, reads all its pictures in order as a reference, and checks that the
 * generator returns the same pixels and times for single requests. It then checks scaling to a
 * size limit and the error for an invalid time.
 */
#include "platform/media/image_generator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/media/asset_reader.h"
#include "testing/media_fixtures.h"

using namespace platform;

namespace {

TEST(AssetImageGeneratorTest, GivesThePictureShownAtATime) {
  vardelune_testing::TemporaryFolder folder;
  vardelune_testing::TestMovieOptions options;
  options.frameCount = 20;
  options.audioEncoder.clear();
  options.timecode.clear();
  const std::string path = folder.file("movie.mov");
  std::string reason;
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(path, options, &reason)) << reason;
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
  auto generator = AssetImageGenerator::assetImageGeneratorWithAsset(asset);
  ASSERT_TRUE(generator);

  // The reference: every picture read in order.
  auto reader = AssetReader::assetReaderWithAsset(asset);
  // Asks for the generator's default pixel layout, because the comparison below is byte by byte.
  auto output = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
      asset->tracksWithMediaType(kAVMediaTypeVideo)[0],
      Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(kPixelFormatType_32ARGB)}});
  reader->addOutput(output);
  ASSERT_TRUE(reader->startReading());
  std::vector<PixelBufferRef> pictures;
  while (auto sample = output->copyNextSampleBuffer()) pictures.push_back(sample->imageBuffer());
  // Stops the test here on a wrong count, as the cases index this list up to 19.
  ASSERT_EQ(pictures.size(), 20u);

  // Compares row by row, four bytes a pixel, because the two buffers may have different row
  // strides and the padding is not part of the picture.
  auto same = [](const PixelBufferRef& a, const PixelBufferRef& b) {
    if (a->width() != b->width() || a->height() != b->height()) return false;
    for (size_t y = 0; y < a->height(); ++y)
      if (std::memcmp(static_cast<const uint8_t*>(a->baseAddress()) + y * a->bytesPerRow(),
                      static_cast<const uint8_t*>(b->baseAddress()) + y * b->bytesPerRow(), a->width() * 4) != 0)
        return false;
    return true;
  };
  // Frames last 1/25 s. 1/5 s is exactly the start of frame 5; 11/50 s is 5.5 frames, so frame 5
  // is still shown; 5 s lies past the end and gives the last frame, 19.
  struct Case {
    MediaTime requested;
    int expectedFrame;
  } cases[] = {{kMediaTimeZero, 0}, {MediaTimeMake(1, 5), 5}, {MediaTimeMake(11, 50), 5}, {MediaTimeMake(5, 1), 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedFrame);
    MediaTime actual = kMediaTimeInvalid;
    auto picture = generator->copyImageAtTime(c.requested, &actual);
    ASSERT_TRUE(picture);
    EXPECT_EQ(MediaTimeCompare(actual, MediaTimeMake(c.expectedFrame, 25)), 0);
    EXPECT_TRUE(same(picture, pictures[static_cast<size_t>(c.expectedFrame)]));
  }
  // The limit is square but the picture is not: the width reaches 160 first and the height follows
  // the aspect to 90.
  generator->setMaximumSize(Size{160, 160});
  auto small = generator->copyImageAtTime(kMediaTimeZero);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 160u);
  EXPECT_EQ(small->height(), 90u);
  std::shared_ptr<Error> error;
  // An invalid time is refused before any reader is made, and the error must be filled in.
  EXPECT_FALSE(generator->copyImageAtTime(kMediaTimeInvalid, nullptr, &error));
  EXPECT_TRUE(error);
}

}  // namespace
