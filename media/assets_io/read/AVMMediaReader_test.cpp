/*
 * Exercises the reader and output bases through a plain URL reader and a small subclass with fixed
 * durations. No media is opened, because the bases only store the URL. The tests follow an output
 * from creation through attachment to supply, and check the neutral answers that subclasses
 * inherit.
 */
#include "media/assets_io/read/AVMMediaReader.h"

#include <gtest/gtest.h>

namespace {

using platform::kAVMediaTypeAudio;
using platform::kAVMediaTypeVideo;

class FileReader : public AVMMediaURLReader {
 public:
  // Hides the base factory of the same name. Static functions are not dispatched virtually, so
  // only a call through FileReader:: builds a FileReader; one through AVMMediaReader:: still
  // builds the plain URL reader.
  static std::shared_ptr<FileReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                         const platform::Dictionary* options) {
    return readerOfClass<FileReader>(url, options);
  }
  // Video lasts 4 s, audio 6 s.
  platform::MediaTime durationOfLongestTrackOfMediaType(const std::string& type) override {
    // The second argument is the timescale, so 6 over 1 is six seconds. Every type other than
    // audio gets 4.
    return platform::MediaTimeMake(type == kAVMediaTypeAudio ? 6 : 4, 1);
  }
};

TEST(AVMMediaReader, FactoryMakesAURLReaderOfTheReceivingClass) {
  const auto url = platform::URL::fileURLWithPath("/media/clip.mov");
  const platform::Dictionary options{{"a", 1}, {"b", 2}};
  auto base = AVMMediaReader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
  ASSERT_TRUE(base);
  // Applied to a reference to a polymorphic class, typeid gives the dynamic type, so the check
  // below proves the exact class and would fail for a subclass.
  const AVMMediaReader& baseReader = *base;
  EXPECT_EQ(typeid(baseReader), typeid(AVMMediaURLReader));
  EXPECT_EQ(base->mediaFileURL(), url);
  EXPECT_EQ(base->options().objectForKey("b").integerValue(), 2);
  EXPECT_EQ(base->status(), 0);
  EXPECT_FALSE(platform::MediaTimeRangeIsValid(base->mediaRangeOfInterest()));

  auto sub = FileReader::mediaFileReaderWithMediaVolumeAtURL(url, nullptr);
  ASSERT_TRUE(sub);
  // With no override, the answer for any media type is the one media file URL.
  EXPECT_EQ(sub->fileURLForMediaType(kAVMediaTypeAudio), url);
  EXPECT_FALSE(platform::MediaTimeRangeIsValid(sub->timeRangeOfFirstTrackWithMediaType(kAVMediaTypeVideo, nullptr)));
}

TEST(AVMMediaReader, SuppliesEachOutputOnceInAttachmentOrder) {
  auto reader = AVMMediaReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL());
  auto video1 = AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeVideo);
  auto audio = AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeAudio);
  auto video2 = AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeVideo);
  EXPECT_TRUE(reader->addOutput(video1));
  // Lists compare by shared pointer, so equality here means the same output objects, not similar
  // ones.
  EXPECT_EQ(reader->outputs(), AVMMediaReaderOutputList{video1});
  // Audio goes between the two videos, so the checks below show that filtering by type keeps the
  // attachment order.
  reader->addOutput(audio);
  reader->addOutput(video2);
  EXPECT_EQ(reader->outputsOfMediaType(kAVMediaTypeVideo), (AVMMediaReaderOutputList{video1, video2}));
  EXPECT_EQ(reader->nextReaderOutputOfMediaType(kAVMediaTypeVideo), video1);
  EXPECT_EQ(reader->nextReaderOutputOfMediaType(kAVMediaTypeVideo), video2);
  EXPECT_EQ(reader->nextReaderOutputOfMediaType(kAVMediaTypeVideo), nullptr);
  // Using up the video outputs leaves the audio output available.
  EXPECT_EQ(reader->nextReaderOutputOfMediaType(kAVMediaTypeAudio), audio);
  EXPECT_TRUE(video1->hasBeenSupplied());
}

TEST(AVMMediaReader, LongestDurationOverAttachedMediaTypes) {
  auto reader = FileReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL(), nullptr);
  // With nothing attached no type is asked, so the result is zero although FileReader has
  // durations to give.
  EXPECT_EQ(platform::MediaTimeCompare(reader->durationOfLongestMediaTrack(), platform::kMediaTimeZero), 0);
  reader->addOutput(AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeVideo));
  EXPECT_EQ(platform::MediaTimeGetSeconds(reader->durationOfLongestMediaTrack()), 4.0);
  // The second type raises the maximum from 4 to 6 seconds.
  reader->addOutput(AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeAudio));
  EXPECT_EQ(platform::MediaTimeGetSeconds(reader->durationOfLongestMediaTrack()), 6.0);
}

TEST(AVMMediaReader, BaseAbilitiesAreNeutral) {
  // A reader on the stack has no shared_ptr owner; this works because none of the base methods
  // called here uses shared_from_this.
  AVMMediaURLReader reader;
  EXPECT_FALSE(reader.isBuilt());
  EXPECT_FALSE(reader.buildMediaReaderMechanisms());
  EXPECT_FALSE(reader.beginReading());
  EXPECT_FALSE(reader.acceptsSuggestionsForOutputFormats());
  EXPECT_TRUE(reader.unattachedReaderOutputForMediaType(kAVMediaTypeVideo, nullptr).empty());
  // The largest signed 64-bit value, pinning what callers must compare against for an unknown
  // depth.
  EXPECT_EQ(reader.bitDepthOfFirstTrackOfMediaType(kAVMediaTypeVideo), 0x7FFFFFFFFFFFFFFFull);
  bool called = false;
  reader.enumerateReaderSupportedPixelFormatsWithBlock([&](uint64_t, bool*) { called = true; });
  EXPECT_FALSE(called);
}

TEST(AVMMediaReaderOutput, OptionsAndNeutralOutput) {
  const platform::Dictionary options{{"k", "v"}};
  auto output = AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeVideo, &options);
  EXPECT_EQ(output->mediaType(), kAVMediaTypeVideo);
  output->addOptions(nullptr);
  // The null call above left the single entry from the factory untouched.
  EXPECT_EQ(output->options().size(), 1u);
  const platform::Dictionary more{{"k", "w"}, {"x", 1}};
  output->addOptions(&more);
  EXPECT_EQ(output->options().stringForKey("k"), "w");
  // One held entry plus two added makes two, because k is overwritten.
  EXPECT_EQ(output->options().size(), 2u);
  // The base reports unfinished even though it has no buffer to give: the flag starts false and
  // nextMediaBuffer does not touch it.
  EXPECT_FALSE(output->isFinished());
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
  EXPECT_FALSE(output->hasBeenSupplied());
}

}  // namespace
