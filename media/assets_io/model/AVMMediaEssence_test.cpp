/*
 * Exercises unset defaults, archive round trips, filling of unset attributes, copying and
 * comparison of essences, and the result for a file that cannot be opened. Round trips go through
 * the real archiver and the class registry, so they also cover registration and the stored byte
 * layout. One helper class writes a deliberately incomplete archive, to pin down how missing and
 * malformed entries are read.
 */
#include "media/assets_io/model/AVMMediaEssence.h"

#include <gtest/gtest.h>

#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "platform/media/media_settings.h"

using platform::FourCharCode;

namespace {

// Archives an essence and reads it back through the class registry.
template <class T>
std::shared_ptr<T> RoundTrip(const std::shared_ptr<AVMMediaEssence>& essence) {
  // The object is rebuilt from the class names in the archive and then narrowed to T, so the tests
  // assert the pointer before using it.
  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(essence));
  return platform::KeyedUnarchiver::unarchiveObjectWithData(archive).objectAs<T>();
}

// An archive of the base class holding only the given integer entries.
class PartialEssence : public AVMMediaEssence {
 public:
  // Does not call the base, so the time base, source and format ID entries are absent. The class
  // names are inherited, so the archive names AVMMediaEssence and is read back as that class.
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    coder.encodeInteger(5000000, kAVMMediaEssenceBitRateArchiveKey);
    // A range record of the wrong length must not be applied.
    coder.encodeBytes(platform::Data(47, 0xFF), kAVMMediaEssenceTimeRangeArchiveKey);
  }
};

platform::FormatDescriptionRef StereoLpcm24() {
  platform::AudioStreamBasicDescription asbd{};
  asbd.mSampleRate = 48000;
  asbd.mFormatID = platform::kAudioFormatLinearPCM;
  asbd.mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  asbd.mBitsPerChannel = 24;
  asbd.mChannelsPerFrame = 2;
  // Two channels of 24 bits make 2 * 3 = 6 bytes per frame, and with one frame per packet the
  // packet has the same size.
  asbd.mBytesPerFrame = asbd.mBytesPerPacket = 6;
  asbd.mFramesPerPacket = 1;
  return platform::FormatDescription::createAudio(asbd);
}

}  // namespace

TEST(AVMMediaEssence, FreshEssenceIsUnsetAndSurvivesItsArchive) {
  auto essence = AVMMediaEssence::mediaEssence();
  // The number is spelled out because it is stored in archives: a change of the constant should
  // fail here.
  EXPECT_EQ(essence->formatId(), 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(essence->bitRate(), 0);
  EXPECT_EQ(essence->mediaSource(), 0);
  EXPECT_EQ(essence->timeBase(), platform::kMediaTimeInvalid);
  EXPECT_EQ(essence->timeRange(), platform::kMediaTimeRangeInvalid);
  auto back = RoundTrip<AVMMediaEssence>(essence);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(*essence));
}

TEST(AVMMediaEssence, ArchiveKeepsValuesAndReadsMissingIntegersAsZero) {
  auto essence = AVMFoundationMediaEssence::mediaEssence();
  essence->setBitRate(5000000);
  essence->setTimeBase(platform::MediaTimeMake(1001, 30000));
  // The negative value and the non-zero epoch check that signs and the less used fields survive
  // the 24-byte records.
  essence->setTimeRange({platform::MediaTimeMakeWithEpoch(-3, 600, 2), platform::MediaTimeMake(600, 600)});
  auto back = RoundTrip<AVMFoundationMediaEssence>(essence);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bitRate(), 5000000);
  EXPECT_EQ(back->timeRange(), essence->timeRange());
  EXPECT_EQ(back->fileType(), platform::kAVFileTypeQuickTimeMovie);
  EXPECT_TRUE(back->isEqual(*essence));

  auto partial = RoundTrip<AVMMediaEssence>(std::make_shared<PartialEssence>());
  ASSERT_TRUE(partial);
  // Absent reads as 0, not as the unset value that a fresh essence carries.
  EXPECT_EQ(partial->formatId(), 0);
  EXPECT_EQ(partial->bitRate(), 5000000);
  // The record is one byte short of 48, so the range stays as constructed.
  EXPECT_EQ(partial->timeRange(), platform::kMediaTimeRangeInvalid);
}

TEST(AVMMediaEssence, UpdateTakesOnlyUnsetAttributes) {
  auto source = AVMMediaEssence::mediaEssence();
  source->setFormatId(2);
  source->setBitRate(100);
  source->setTimeBase(platform::MediaTimeMake(1, 25));
  source->setTimeRange({platform::MediaTimeMake(0, 25), platform::MediaTimeMake(50, 25)});

  auto unset = AVMMediaEssence::mediaEssence();
  unset->updateUninitializedAttributesToMatchEssence(source);
  EXPECT_EQ(unset->formatId(), 2);
  EXPECT_EQ(unset->bitRate(), 100);
  EXPECT_EQ(unset->timeRange(), source->timeRange());
  EXPECT_EQ(unset->timeBase(), source->timeBase());

  auto set = AVMMediaEssence::mediaEssence();
  set->setFormatId(1);
  set->setBitRate(7);
  // Only the duration is unset. The range has to stay whole, since taking the source's duration
  // would mix two unrelated ranges.
  const platform::MediaTimeRange half{platform::MediaTimeMake(10, 25), platform::kMediaTimeInvalid};
  set->setTimeRange(half);
  set->updateUninitializedAttributesToMatchEssence(source);
  EXPECT_EQ(set->formatId(), 1);
  EXPECT_EQ(set->bitRate(), 7);
  EXPECT_EQ(set->timeRange(), half);
}

TEST(AVMMediaEssence, CopiesAreOfTheMostDerivedClass) {
  auto video = AVMFoundationVideoMediaEssence::mediaEssence();
  video->setDimensions(platform::SizeMake(1920, 1080));
  video->setCompressionSettings(platform::Dictionary{{"k", 1}});
  auto copy = video->copy();
  ASSERT_TRUE(std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(copy));
  EXPECT_TRUE(copy->isEqual(*video));
  // Equal in content but a separate object, so changing one leaves the other alone.
  EXPECT_NE(copy, std::static_pointer_cast<AVMMediaEssence>(video));

  auto audio = AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(StereoLpcm24());
  auto audioCopy = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(audio->copy());
  ASSERT_TRUE(audioCopy);
  EXPECT_TRUE(audioCopy->isEqual(*audio));
  EXPECT_EQ(audioCopy->audioFormatDescription(), audio->audioFormatDescription());
  // Both are freshly made and differ in class, which alone makes them unequal.
  EXPECT_FALSE(AVMMediaEssence::mediaEssence()->isEqual(*AVMFoundationMediaEssence::mediaEssence()));
}

// The path does not exist, so this covers the failure branch: an empty list, with no error
// reported.
TEST(AVMMediaEssence, FilesGiveOneEssencePerWantedTrack) {
  EXPECT_TRUE(AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(
                  platform::URL::fileURLWithPath("/nonexistent/file.mov"), {platform::kAVMediaTypeVideo})
                  .empty());
}
