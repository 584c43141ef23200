/*
 * Exercises sources over a fake URL decoder with hand-made inputs, then once over format detection
 * with a real movie. The fixture installs a factory that looks up paths in a map, so a test
 * registers a file and builds its source from the same path. The factory belongs to the whole
 * process, so tests that replace it must put the default back.
 */
#include "conversion/AVCMediaSource.h"

#include <gtest/gtest.h>

#include "testing/media_fixtures.h"

#include <map>

#include "platform/media/format_description.h"

namespace {

// An input that answers with fixed values, so the two frameworks' media types and the capability
// can be combined freely, even in ways that contradict each other.
struct FakeInput : AVCDecoderInputInterface {
  FakeInput(uint64_t capability, int32_t ffType, std::string avType)
      : capability(capability), ffType(ffType), avType(std::move(avType)) {}
  uint64_t playbackCapability() const override { return capability; }
  int32_t ffMediaType() const override { return ffType; }
  std::string avMediaType() const override { return avType; }
  uint64_t capability;
  int32_t ffType;
  std::string avType;
};

struct FakeURLDecoder : AVCURLDecoderInterface {
  platform::URL url() const override { return location; }
  std::vector<AVCDecoderInputRef> videoDecoders() const override { return video; }
  std::vector<AVCDecoderInputRef> allDecoders() const override {
    // Keeps the order the interface promises, audio before video, which MovieTracksAudioFirst
    // relies on.
    auto all = audio;
    all.insert(all.end(), video.begin(), video.end());
    return all;
  }
  void addTertiaryVideoInputWithPlaybackCapability(uint64_t capability) override {
    // Like a real added raw-decoder input it has no stream (-1) and no platform type, so only its
    // capability can make it video.
    video.push_back(std::make_shared<FakeInput>(capability, -1, ""));
  }
  platform::URL location;
  std::vector<AVCDecoderInputRef> audio, video;
};

// The default capability 3 sets both the platform bit (1) and the FFmpeg bit (2).
AVCDecoderInputRef Video(uint64_t capability = 3) {
  return std::make_shared<FakeInput>(capability, 0, platform::kAVMediaTypeVideo);
}
AVCDecoderInputRef Audio(uint64_t capability = 3) {
  return std::make_shared<FakeInput>(capability, 1, platform::kAVMediaTypeAudio);
}

// Files the fake URL decoder knows, by path.
class AVCMediaSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The map is searched when a source is made, not here, so files added later in a test are
    // found.
    AVCSetURLDecoderFactory([this](const platform::URL& url) -> std::shared_ptr<AVCURLDecoderInterface> {
      // A new decoder for each call keeps an added raw-decoder input out of the next source of the
      // same path; CapabilityTable opens one path several times.
      auto decoder = std::make_shared<FakeURLDecoder>();
      decoder->location = url;
      const auto found = files_.find(url.path());
      // An unknown path still gets a decoder, only without inputs, so its source has an empty
      // track list rather than none.
      if (found != files_.end()) {
        decoder->audio = found->second.first;
        decoder->video = found->second.second;
      }
      return decoder;
    });
  }
  // The installed factory captures this fixture, so leaving it in place would let later tests call
  // into a destroyed object.
  void TearDown() override { AVCSetURLDecoderFactory(nullptr); }
  void AddFile(const std::string& path, std::vector<AVCDecoderInputRef> audio, std::vector<AVCDecoderInputRef> video) {
    files_[path] = {std::move(audio), std::move(video)};
  }
  std::map<std::string, std::pair<std::vector<AVCDecoderInputRef>, std::vector<AVCDecoderInputRef>>> files_;
};

// Held as optionals so that they compare directly with mediaType() and can be passed to the
// queries unchanged.
const std::optional<std::string> kVideo = platform::kAVMediaTypeVideo;
const std::optional<std::string> kAudio = platform::kAVMediaTypeAudio;

}  // namespace

TEST_F(AVCMediaSourceTest, MovieTracksAudioFirst) {
  const auto first = Audio(), second = Audio(), picture = Video();
  AddFile("/media/movie.mov", {first, second}, {picture});
  const auto source = AVCMediaURLSource::mediaSourceWithURL(platform::URL::fileURLWithPath("/media/movie.mov"));
  ASSERT_TRUE(source->mediaTracks());
  ASSERT_EQ(source->mediaTracks()->size(), 3u);
  EXPECT_EQ((*source->mediaTracks())[0]->mediaType(), kAudio);
  const auto audio = source->tracksOfMediaType(kAudio);
  ASSERT_EQ(audio.size(), 2u);
  // Compares pointers: the tracks stand over the very inputs that were registered, in the same
  // order.
  EXPECT_EQ(audio[0]->decoderInput(), first);
  EXPECT_EQ(audio[1]->decoderInput(), second);
  EXPECT_TRUE(source->tracksOfMediaType(std::nullopt).empty());
  EXPECT_EQ(source->mediaURL().path(), "/media/movie.mov");
}

// Crosses what a file contains with the capability known beforehand. A video input is added only
// when the file has none and the known value has a bit of 4, 8, 16 or 32. So sound.wav with 8 ends
// up with one audio and one video track, while movie.mov with 8 keeps its single video track.
TEST_F(AVCMediaSourceTest, CapabilityTable) {
  AddFile("/cards/arri", {}, {});
  AddFile("/media/sound.wav", {Audio(1)}, {});
  AddFile("/media/movie.mov", {}, {Video(2)});
  struct Case {
    const char* path;
    uint64_t known;
    size_t audioTracks, videoTracks;
    bool videoPlayable, audioPlayable;
  };
  const Case cases[] = {
      {"/cards/arri", 8, 0, 1, true, false},         {"/cards/arri", 0, 0, 0, false, false},
      {"/cards/arri", 1, 0, 0, false, false},        {"/cards/arri", 2, 0, 0, false, false},
      {"/media/sound.wav", 8, 1, 1, true, true},     {"/media/movie.mov", 8, 0, 1, true, false},
      {"/media/unknown.mov", 0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " known " + std::to_string(c.known));
    const auto source = AVCMediaURLSource::mediaSourceWithURL(platform::URL::fileURLWithPath(c.path), c.known);
    EXPECT_EQ(source->tracksOfMediaType(kAudio).size(), c.audioTracks);
    const auto video = source->tracksOfMediaType(kVideo);
    // An ASSERT, because the later checks mean little once the number of tracks is wrong.
    ASSERT_EQ(video.size(), c.videoTracks);
    EXPECT_EQ(source->mediaSourceHasPlayableTracksOfMediaType(kVideo), c.videoPlayable);
    EXPECT_EQ(source->mediaSourceHasPlayableTracksOfMediaType(kAudio), c.audioPlayable);
    EXPECT_EQ(source->mediaURL().path(), c.path);
  }
  // The added raw-decoder input carries the known capability; a file with video gets none.
  const auto arri = AVCMediaURLSource::mediaSourceWithURL(platform::URL::fileURLWithPath("/cards/arri"), 8);
  EXPECT_EQ(arri->tracksOfMediaType(kVideo)[0]->decoderInput()->playbackCapability(), 8u);
  const auto movie = AVCMediaURLSource::mediaSourceWithURL(platform::URL::fileURLWithPath("/media/movie.mov"), 8);
  // The file's own value 2 is still there, so the known 8 neither replaced it nor was merged into
  // it.
  EXPECT_EQ(movie->tracksOfMediaType(kVideo)[0]->decoderInput()->playbackCapability(), 2u);
}

TEST(AVCMediaSource, MediaTypesAndDistinctInputs) {
  struct Case {
    AVCDecoderInputRef input;
    std::optional<std::string> type;
  };
  // The first two cases are decided by FFmpeg's type alone, the third by the platform's type alone
  // and the fourth by its nonzero capability. The fifth has a platform type that is neither audio
  // nor video and capability 0, so nothing applies.
  const Case cases[] = {
      {std::make_shared<FakeInput>(2, 1, ""), kAudio},
      {std::make_shared<FakeInput>(2, 0, ""), kVideo},
      {std::make_shared<FakeInput>(1, -1, platform::kAVMediaTypeAudio), kAudio},
      {std::make_shared<FakeInput>(16, -1, ""), kVideo},
      {std::make_shared<FakeInput>(0, -1, "text"), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AVCMediaTrack::mediaTypeForDecoderInput(c.input), c.type);

  // A track of neither type is kept but never matched.
  AVCMediaSource source;
  // No tracks were set yet: the queries treat a nullopt list as an empty one.
  EXPECT_TRUE(source.allTrackDecoderInputs().empty());
  EXPECT_FALSE(source.mediaSourceHasPlayableTracksOfMediaType(kVideo));
  const auto shared = Video(0);
  source.setMediaTracks(std::vector<std::shared_ptr<AVCMediaTrack>>{
      AVCMediaTrack::trackWithDecoderInput(shared), AVCMediaTrack::trackWithDecoderInput(shared),
      AVCMediaTrack::trackWithDecoderInput(std::make_shared<FakeInput>(0, -1, "text")),
      std::make_shared<AVCMediaTrack>()});
  // Four tracks give two inputs: the shared one counts once, the text input once, and the last
  // track has no input.
  EXPECT_EQ(source.allTrackDecoderInputs().size(), 2u);
  // Here tracks are counted, not inputs, so both tracks over the shared input match.
  EXPECT_EQ(source.tracksOfMediaType(kVideo).size(), 2u);
  // Video with no capability at all is not playable.
  EXPECT_FALSE(source.mediaSourceHasPlayableTracksOfMediaType(kVideo));
}

TEST(AVCMediaSource, SourcesStandOnFormatDetectionByDefault) {
  AVCSetURLDecoderFactory(nullptr);
  vardelune_testing::TemporaryFolder folder;
  vardelune_testing::TestMovieOptions options;
  options.videoEncoder = "mpeg4";
  options.audioEncoder = "pcm_s16le";
  options.timecode = "";
  options.frameCount = 5;
  const std::string movie = folder.file("clip.mov");
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(movie, options));

  const auto source = AVCMediaURLSource::mediaSourceWithURL(platform::URL::fileURLWithPath(movie));
  ASSERT_TRUE(source->mediaTracks());
  // A lower bound, since the check needs just one audio and one video track, whatever else
  // detection lists.
  ASSERT_GE(source->mediaTracks()->size(), 2u);
  EXPECT_EQ(source->mediaTracks()->front()->mediaType(), kAudio) << "audio inputs come first";
  EXPECT_TRUE(source->mediaSourceHasPlayableTracksOfMediaType(kVideo));
  EXPECT_TRUE(source->mediaSourceHasPlayableTracksOfMediaType(kAudio));
  EXPECT_EQ(source->mediaURL().path(), movie);
  const auto inputs = source->allTrackDecoderInputs();
  EXPECT_EQ(inputs.size(), source->mediaTracks()->size()) << "each input once";
  // The cast succeeds only for the wrapper made by the default URL decoder, which shows that no
  // fake was in use.
  const auto* detected = dynamic_cast<const AVCFormatDetectionDecoderInput*>(inputs.front().get());
  ASSERT_NE(detected, nullptr);
  EXPECT_NE(detected->hdfDecoderInput(), nullptr);

  // A folder of frames that only a raw decoder reads gets that decoder's input.
  const auto frames = AVCMediaURLSource::mediaSourceWithURL(platform::URL::fileURLWithPath(folder.path(), true), 32);
  ASSERT_TRUE(frames->mediaTracks());
  // The known value 32 is a raw-decoder bit and detection lists no video input for the folder, so
  // the one track is the added input.
  ASSERT_EQ(frames->mediaTracks()->size(), 1u);
  EXPECT_EQ(frames->mediaTracks()->front()->mediaType(), kVideo);
  EXPECT_TRUE(frames->mediaSourceHasPlayableTracksOfMediaType(kVideo));
  // A missing file with no known capability still gives a source, just one without playable video.
  EXPECT_FALSE(AVCMediaURLSource::mediaSourceWithURL(platform::URL::fileURLWithPath(folder.file("none.mov")))
                   ->mediaSourceHasPlayableTracksOfMediaType(kVideo));
}
