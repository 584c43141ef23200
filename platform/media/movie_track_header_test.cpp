/*
 * Writes small ProRes movies with AssetWriter and reads their track headers back, to check the
 * timecode track's display size both as the writer leaves it and after SetTimecodeTrackDisplaySize
 * has changed the finished file. WriteMovie makes a movie with or without a timecode track, and
 * TrackOf picks out one track's size by handler type. The second test tries its refusals before
 * the one accepted size on the same file, so its checks depend on their order.
 */
#include "platform/media/movie_track_header.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/media/asset_writer.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/timecode_sample.h"
#include "testing/media_fixtures.h"
#include "testing/movie_boxes.h"

using namespace platform;

namespace {

// A one-picture ProRes movie of 320 x 180; with a timecode track when asked,
// of the given display size.
bool WriteMovie(const std::string& path, bool withTimecode, std::optional<Size> timecodeSize) {
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(path), kAVFileTypeQuickTimeMovie);
  auto video = AssetWriterInput::assetWriterInputWithMediaType(
      kAVMediaTypeVideo, Dictionary{{kAVVideoCodecKey, Value(kAVVideoCodecAppleProRes422)},
                                    {kAVVideoWidthKey, Value(320)},
                                    {kAVVideoHeightKey, Value(180)}});
  if (!writer || !video) return false;
  writer->addInput(video);
  // Stays null for a movie without timecode; the later test of this reference decides whether a
  // timecode sample is written.
  AssetWriterInputRef timecode;
  if (withTimecode) {
    timecode = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeTimecode, std::nullopt);
    // When no size is asked for the input is left as created, which the hidden.mov case expects to
    // read back as 0 x 0.
    if (timecodeSize) timecode->setNaturalSize(*timecodeSize);
    writer->addInput(timecode);
    video->addTrackAssociationWithTrackOfInput(timecode, kAVTrackAssociationTypeTimecode);
  }
  if (!writer->startWriting()) return false;
  auto black = PixelBuffer::create(320, 180, FourCharCode("2vuy"));
  if (!video->appendSampleBuffer(
          SampleBuffer::createForImageBuffer(black, {MediaTimeMake(1, 25), kMediaTimeZero, kMediaTimeZero})))
    return false;
  video->markAsFinished();
  if (timecode) {
    auto description = TimeCodeFormatDescriptionCreate(kTimeCodeFormatType_TimeCode32, MediaTimeMake(1, 25), 25,
                                                       kTimeCodeFlag_24HourMax);
    // One hour at 25 frames a second is 3600 x 25 = 90000 frames.
    auto sample = TimeCodeSampleBufferCreate(description, TimeCodeBigEndianBytes(90000),  // 01:00:00:00
                                             {MediaTimeMake(1, 25), kMediaTimeZero, kMediaTimeInvalid});
    if (!timecode->appendSampleBuffer(SampleBuffer::createWithTimeCodeSample(*sample))) return false;
    timecode->markAsFinished();
  }
  return writer->finishWriting();
}

vardelune_testing::TrackHeaderSize TrackOf(const std::string& path, const std::string& handler) {
  for (const auto& track : vardelune_testing::TrackHeaderSizes(path))
    if (track.handler == handler) return track;
  // A missing track gives a default record instead of a failure, so a caller that must tell the
  // two apart checks the handler as well as the size.
  return {};
}

}  // namespace

TEST(MovieTrackHeader, AShownTimecodeTrackKeepsTheSizeItWasGiven) {
  vardelune_testing::TemporaryFolder folder;
  const struct {
    const char* name;
    std::optional<Size> size;
    double width, height;
  } cases[] = {{"shown.mov", Size{1920, 20}, 1920, 20}, {"hidden.mov", std::nullopt, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file(c.name);
    ASSERT_TRUE(WriteMovie(path, true, c.size));
    const auto timecode = TrackOf(path, "tmcd");
    ASSERT_EQ(timecode.handler, "tmcd");
    EXPECT_EQ(timecode.width, c.width);
    EXPECT_EQ(timecode.height, c.height);
    const auto video = TrackOf(path, "vide");
    EXPECT_EQ(video.width, 320) << "the picture track keeps its own size";
    EXPECT_EQ(video.height, 180);
  }
}

TEST(MovieTrackHeader, FilesWithoutATimecodeTrackAreLeftAlone) {
  vardelune_testing::TemporaryFolder folder;
  const std::string pictures = folder.file("pictures.mov");
  ASSERT_TRUE(WriteMovie(pictures, false, std::nullopt));
  const std::string text = folder.file("notes.mov");
  // The first four characters read as a big-endian box size of 0x6E6F7420, far beyond the 11 bytes
  // of the file, so the search for the movie box gives up at once.
  std::ofstream(text) << "not a movie";
  const std::string timed = folder.file("timed.mov");
  ASSERT_TRUE(WriteMovie(timed, true, std::nullopt));
  EXPECT_FALSE(SetTimecodeTrackDisplaySize(pictures, 320, 20));
  EXPECT_FALSE(SetTimecodeTrackDisplaySize(text, 320, 20));
  EXPECT_FALSE(SetTimecodeTrackDisplaySize(folder.file("missing.mov"), 320, 20));
  // The range is checked before the file is opened, so these two refusals leave the header as it
  // was; the zero width read below confirms it.
  EXPECT_FALSE(SetTimecodeTrackDisplaySize(timed, 70000, 20)) << "no size a track header cannot hold";
  EXPECT_FALSE(SetTimecodeTrackDisplaySize(timed, -1, 20));
  EXPECT_EQ(TrackOf(timed, "tmcd").width, 0);
  // Stored as 16.16 fixed point: 640 becomes 0x02800000 and 36 becomes 0x00240000.
  EXPECT_TRUE(SetTimecodeTrackDisplaySize(timed, 640, 36));
  EXPECT_EQ(TrackOf(timed, "tmcd").width, 640);
  EXPECT_EQ(TrackOf(timed, "tmcd").height, 36);
}
