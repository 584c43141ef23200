/*
 * Checks how the frame-volume reader shares its work between its own video output and a separate
 * sound reader. A stub family supplies an output without frames and an essence that can be
 * switched off, while a real sound file written for each test backs the audio side. The tests
 * follow outputs and the range of interest into both readers, then look at which essence lists
 * arrive and in what order. No frame is pulled here.
 */
#include "media/assets_io/read/AVMFrameVolumeMediaURLReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"
#include "media/assets_io/read/AVMFrameVolumeMediaReaderOutput.h"
#include "testing/media_fixtures.h"

namespace {

using platform::kAVMediaTypeAudio;
using platform::kAVMediaTypeVideo;

class FamilyOutput : public AVMFrameVolumeMediaReaderOutput {
 public:
  // Default reading rules are enough, since with a frame count of 0 a pull would end before it
  // asked for a picture.
  FamilyOutput() : AVMFrameVolumeMediaReaderOutput({}) {}

 protected:
  uint64_t frameCount() override { return 0; }
  Picture pictureAtIndex(uint64_t) override { return {}; }
};

// A family whose video has an essence or not, over the separated reader of
// a sound file (or of none).
class FamilyReader : public AVMFrameVolumeMediaURLReader<AVMSeperatedAudioVideoMediaURLReader, FamilyOutput> {
 public:
  // The reader is created by separatedReader, so the essence flag can only be set afterwards;
  // until then it is true.
  static std::shared_ptr<FamilyReader> open(const platform::URL& soundFile, bool hasEssence) {
    auto reader = separatedReader<FamilyReader>(platform::URL::fileURLWithPath("/clips/A001"), soundFile, nullptr);
    reader->hasEssence_ = hasEssence;
    return reader;
  }
  // Counts the calls of the videoOutputAdded() hook, which addOutput() makes only for outputs of
  // the family's class.
  int outputsAdded = 0;

 protected:
  std::shared_ptr<AVMMediaEssence> videoEssence(const platform::Dictionary*) override {
    // A nullptr makes the reader leave the video list out altogether, rather than deliver an empty
    // one.
    return hasEssence_ ? AVMFoundationVideoMediaEssence::mediaEssence() : nullptr;
  }
  std::shared_ptr<FamilyOutput> unattachedVideoOutput(const platform::Dictionary*) override {
    return std::make_shared<FamilyOutput>();
  }
  void videoOutputAdded(FamilyOutput&) override { ++outputsAdded; }

 private:
  bool hasEssence_ = true;
};

class FrameVolumeURLReader : public testing::Test {
 protected:
  void SetUp() override {
    vardelune_testing::TestMovieOptions sound;
    // Without a video encoder or a timecode, and with PCM in a WAV container, the fixture is a
    // plain sound file.
    sound.videoEncoder.clear();
    sound.timecode.clear();
    sound.audioEncoder = "pcm_s16le";
    sound.container = "wav";
    sound.frameCount = 25;
    std::string error;
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against a
    // sound file that was not written.
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(folder.file("sound.wav"), sound, &error)) << error;
  }
  platform::URL soundFile() const { return platform::URL::fileURLWithPath(folder.file("sound.wav")); }

  // Returns the types in the order in which their lists arrive. It leaves the stop flag alone, so
  // every list comes through, and each must hold at least one essence.
  static std::vector<std::string> listedTypes(FamilyReader& reader, const std::vector<std::string>& asked) {
    std::vector<std::string> types;
    reader.enumerateMediaEssenceListForMediaTypes(asked, nullptr,
                                                  [&](const std::string& type, const AVMMediaEssenceList& list, bool*) {
                                                    EXPECT_FALSE(list.empty()) << type;
                                                    types.push_back(type);
                                                  });
    return types;
  }

  vardelune_testing::TemporaryFolder folder;
};

// The family's video outputs belong to the reader once added; a sound
// output joins only through the sound reader, which also gets the range.
TEST_F(FrameVolumeURLReader, WiresVideoToItselfAndSoundToTheSoundReader) {
  const auto reader = FamilyReader::open(soundFile(), true);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->audioURLReader(), nullptr);

  const auto video = reader->unattachedReaderOutputForMediaType(kAVMediaTypeVideo, nullptr);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_TRUE(reader->addOutput(video.front()));
  // The static cast holds because this output came from unattachedVideoOutput(), which makes a
  // FamilyOutput.
  EXPECT_EQ(std::static_pointer_cast<FamilyOutput>(video.front())->parentReader(), reader);
  EXPECT_EQ(reader->outputsAdded, 1);
  // A plain output fails the cast to the family's class, and its video type keeps it out of the
  // audio branch, so addOutput() falls through to false.
  EXPECT_FALSE(reader->addOutput(AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeVideo)))
      << "a video output of another class";

  const auto sound = reader->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, nullptr);
  ASSERT_EQ(sound.size(), 1u);
  // The sound reader has to accept the output first; only then does this reader list it as well.
  EXPECT_TRUE(reader->addOutput(sound.front()));
  EXPECT_FALSE(reader->addOutput(AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeAudio)))
      << "a sound output the sound reader refuses";
  // One video and one sound output: neither of the two refused outputs may have been listed. The
  // sound reader holds just the sound output.
  EXPECT_EQ(reader->outputs().size(), 2u);
  EXPECT_EQ(reader->audioURLReader()->outputs().size(), 1u);

  const auto range = platform::MediaTimeRangeMake(platform::MediaTimeMake(1, 25), platform::MediaTimeMake(10, 25));
  // A single call has to reach both readers, or sound and video would cover different stretches of
  // the clip.
  reader->setMediaRangeOfInterest(range);
  EXPECT_EQ(reader->mediaRangeOfInterest(), range);
  EXPECT_EQ(reader->audioURLReader()->mediaRangeOfInterest(), range);

  // With no sound file there is no sound reader, so asking for sound outputs gives an empty list
  // and even an output that another reader accepted is refused.
  const auto silent = FamilyReader::open(platform::URL(), true);
  ASSERT_NE(silent, nullptr);
  EXPECT_TRUE(silent->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, nullptr).empty());
  EXPECT_FALSE(silent->addOutput(sound.front()));
}

// Video is listed first, then sound, whatever order they were asked in;
// a family without a video essence lists only its sound.
TEST_F(FrameVolumeURLReader, ListsVideoThenSound) {
  const auto both = FamilyReader::open(soundFile(), true);
  // Sound is asked for first on purpose: the request is only searched for each type, and the video
  // list is always built before the sound list.
  EXPECT_EQ(listedTypes(*both, {kAVMediaTypeAudio, kAVMediaTypeVideo}),
            (std::vector<std::string>{kAVMediaTypeVideo, kAVMediaTypeAudio}));
  EXPECT_EQ(listedTypes(*both, {kAVMediaTypeAudio}), (std::vector<std::string>{kAVMediaTypeAudio}));
  // The missing essence removes the video entry without disturbing the sound that follows.
  EXPECT_EQ(listedTypes(*FamilyReader::open(soundFile(), false), {kAVMediaTypeVideo, kAVMediaTypeAudio}),
            (std::vector<std::string>{kAVMediaTypeAudio}));
  EXPECT_EQ(listedTypes(*FamilyReader::open(platform::URL(), true), {kAVMediaTypeVideo, kAVMediaTypeAudio}),
            (std::vector<std::string>{kAVMediaTypeVideo}));

  // Setting the stop flag in the first callback must hold back the second list, although both were
  // built before delivery began.
  std::vector<std::string> untilStopped;
  both->enumerateMediaEssenceListForMediaTypes({kAVMediaTypeVideo, kAVMediaTypeAudio}, nullptr,
                                               [&](const std::string& type, const AVMMediaEssenceList&, bool* stop) {
                                                 untilStopped.push_back(type);
                                                 *stop = true;
                                               });
  EXPECT_EQ(untilStopped, (std::vector<std::string>{kAVMediaTypeVideo}));
}

}  // namespace
