/*
 * Checks the base utility's identity, archiving, default answers and metadata merging, then runs
 * the FFmpeg and platform engine utilities on small movies written at run time. The first tests
 * need at most a file of a few bytes; those on the fixture write their media into the fixture's
 * folder. Archive round trips depend on the process-wide class registry, so classes are registered
 * before anything is read back. Apart from the asynchronous metadata load, results delivered to
 * completions are read right after the call, so those calls must complete before they return.
 */
#include "format_detection/HDFUtility.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFMetadataKeys.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/media/probed_input.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// Upper limit for the asynchronous load, so that a completion that never comes fails the test
// instead of hanging it.
constexpr auto kWait = std::chrono::seconds(30);

// A registered utility class of its own, as a card utility would be.
class TestCardUtility : public HDFUtility {
 public:
  // By the header's constants the codes are the FFmpeg engine (2), JVC (16) and XDCAM EX (16).
  TestCardUtility() : HDFUtility("Test Card", "", 2, 16, 16) {}
  std::vector<std::string> archiveClassNames() const override { return {"TestCardUtility", "HDFUtility", "NSObject"}; }
};
// Differs from its base in class alone, which is what the exact-class equality checks need.
class TestCardSubUtility : public TestCardUtility {
 public:
  // Without this override the class would register as "TestCardUtility" and replace that entry; a
  // card's round trip would then return an object of this class and fail the equality checks.
  std::vector<std::string> archiveClassNames() const override {
    return {"TestCardSubUtility", "TestCardUtility", "HDFUtility", "NSObject"};
  }
};

// Encodes the utility as the root object in memory and reads it back as an HDFUtility. The result
// is a new object made by the registered factory, or nullptr when the class has none.
std::shared_ptr<HDFUtility> ArchiveRoundTrip(const std::shared_ptr<HDFUtility>& utility) {
  const platform::Data data = platform::KeyedArchiver::archivedDataWithRootObject(
      platform::Value(std::static_pointer_cast<platform::Archivable>(utility)));
  return platform::KeyedUnarchiver::unarchivedObjectOfClass<HDFUtility>("HDFUtility", data);
}

TEST(HDFUtility, IdentityEqualityAndArchives) {
  // Reading an archive needs the classes registered beforehand. The two test classes are not among
  // the built-in ones and are added by hand; they stay registered for the rest of the process.
  HDFRegisterFormatUtilities();
  HDFRegisterUtilityClass<TestCardUtility>();
  HDFRegisterUtilityClass<TestCardSubUtility>();
  const auto base = HDFUtility::utility();
  EXPECT_EQ(base->name(), "Format");
  EXPECT_EQ(base->displayMask(), "Format");
  // Compares addresses: both calls have to return the same object.
  EXPECT_EQ(HDFUtility::sharedInstance(), HDFUtility::sharedInstance());

  // The numbers are engine, manufacturer and media format; 5, 0, 1 in the first row means
  // AVFoundation, no maker and movie.
  const struct {
    std::shared_ptr<HDFUtility> utility;
    std::string name, mask;
    uint64_t engine, manufacturer, format;
  } cases[] = {
      {HDFAppleAVUtility::sharedInstance(), "Apple", "Apple QuickTime", 5, 0, 1},
      {HDFFFmpegUtility::sharedInstance(), "FFmpeg Utility", "Video", 2, 0, 0},
      {HDFSharedInstanceOf<TestCardUtility>(), "Test Card", "Test Card", 2, 16, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.utility->name(), c.name);
    EXPECT_EQ(c.utility->displayMask(), c.mask);
    const auto back = ArchiveRoundTrip(c.utility);
    // Stops the test on failure, because the lines below dereference the result.
    ASSERT_NE(back, nullptr) << c.name;
    // Pointer comparison: the archive must yield a separate object, even for a utility that exists
    // as a shared instance.
    EXPECT_NE(back, c.utility);
    EXPECT_TRUE(back->isEqualToUtility(c.utility.get()));
    EXPECT_TRUE(c.utility->isEqual(*back));
    // The hash is taken from the class alone, so two objects of one class agree whatever their
    // fields hold.
    EXPECT_EQ(back->hash(), c.utility->hash());
    EXPECT_EQ(back->name(), c.name);
    EXPECT_EQ(back->displayMask(), c.mask);
    EXPECT_EQ(back->nativePlaybackEngine(), c.engine);
    EXPECT_EQ(back->manufacturer(), c.manufacturer);
    EXPECT_EQ(back->mediaFileFormat(), c.format);
  }
  // Equality is by exact class, both ways.
  const auto card = HDFSharedInstanceOf<TestCardUtility>();
  const auto sub = HDFSharedInstanceOf<TestCardSubUtility>();
  // The subclass inherits the same five identity values and is a TestCardUtility by inheritance,
  // so a check by fields or by dynamic_cast would wrongly pass in at least one direction.
  EXPECT_FALSE(card->isEqualToUtility(sub.get()));
  EXPECT_FALSE(sub->isEqualToUtility(card.get()));
  EXPECT_FALSE(card->isEqualToUtility(nullptr));
  // isEqual accepts any archivable object, so it has to reject one that is not a utility before
  // comparing classes.
  EXPECT_FALSE(card->isEqual(platform::BoxedValue(platform::BoxedValue::Type::Size, {}, {}, {}, "", nullptr)));

  // An unregistered class never comes out of an archive.
  class Stranger : public HDFUtility {
   public:
    std::vector<std::string> archiveClassNames() const override {
      return {"StrangerUtility", "HDFUtility", "NSObject"};
    }
  };
  // The chain also names HDFUtility, which is registered; nullptr therefore shows too that no base
  // object is made in place of the unknown class.
  EXPECT_EQ(ArchiveRoundTrip(std::make_shared<Stranger>()), nullptr);
}

TEST(HDFUtility, NodeTypeEssenceTables) {
  // The video test masks with 1 + 8 + 16. For example 273 is 256 + 16 + 1 and matches twice, while
  // 65544 is 65536 + 8 and matches only through the decodable bit.
  for (const uint64_t video : {9, 137, 257, 273, 513, 65544})
    EXPECT_TRUE(HDFormat::nodeTypeConstitutesVideoEssence(video)) << video;
  // None of these holds 1, 8 or 16: 1028 is 1024 + 4 and 2050 is 2048 + 2.
  for (const uint64_t other : {0, 2, 1028, 2050, 4096})
    EXPECT_FALSE(HDFormat::nodeTypeConstitutesVideoEssence(other)) << other;
  // Audio is bit 2 or bit 2048. 139 is 128 + 8 + 2 + 1, so one item can count as both video and
  // audio; 9 is 8 + 1 and has neither audio bit.
  for (const uint64_t audio : {2, 139, 2050}) EXPECT_TRUE(HDFormat::nodeTypeConstitutesAudioEssence(audio)) << audio;
  EXPECT_FALSE(HDFormat::nodeTypeConstitutesAudioEssence(9));
  const auto extensions = HDFormat::knownFileExtensionsMisconstruedAsVideoFiles();
  // Must hold before front and back are read, which is undefined on an empty vector. The exact
  // count means that adding an extension needs a change here.
  ASSERT_EQ(extensions.size(), 28u);
  EXPECT_EQ(extensions.front(), "aif");
  EXPECT_EQ(extensions.back(), "zip");
}

TEST(HDFUtility, DefaultAnswers) {
  TemporaryFolder folder;
  const auto utility = HDFUtility::utility();
  const platform::URL file = platform::URL::fileURLWithPath(folder.file("a.txt"));
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the checks run.
  std::ofstream(file.path()) << "x";
  // Only an existing plain file counts; a folder, a missing path and an empty URL are each
  // refused.
  EXPECT_TRUE(utility->itemAtURLExistsAndIsAFile(file));
  EXPECT_FALSE(utility->itemAtURLExistsAndIsAFile(platform::URL::fileURLWithPath(folder.path())));
  EXPECT_FALSE(utility->itemAtURLExistsAndIsAFile(platform::URL::fileURLWithPath(folder.file("missing"))));
  EXPECT_FALSE(utility->itemAtURLExistsAndIsAFile(platform::URL()));
  int calls = 0;
  utility->determineMediaPlaybackLevelOfItemAtURL(file, [&](uint64_t type) {
    EXPECT_EQ(type, 0u);
    ++calls;
  });
  // Read without waiting: the base has to call the completion during the call itself, and exactly
  // once.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(utility->bcdStartTimecodeForVideoFileAtURL(file), kInvalidBCDTimecode);
  EXPECT_TRUE(utility->orderedSpanURLsForVideoFile(file).empty());
  // Tests whether the optional holds a value, so an empty list would fail here; the base must give
  // no list at all.
  EXPECT_FALSE(utility->volumeRootsList());
}

TEST(HDFUtility, MetadataDictionariesAndMerge) {
  TemporaryFolder folder;
  const platform::URL file = platform::URL::fileURLWithPath(folder.file("clip.bin"));
  std::ofstream(file.path()) << "12345";

  const platform::Dictionary base = HDFUtility::utility()->metadataDictionaryForFileAtURL(file, nullptr);
  // The base answers "Unknown" although its name is "Format"; the card utility below reports its
  // own name.
  EXPECT_EQ(base.stringForKey(kHDFMediaMetadataMediaFormat), "Unknown");
  // The size is the five bytes written above. It is a number when known and the text "Unknown"
  // when not, as the missing file shows.
  EXPECT_EQ(base.unsignedIntegerForKey(kHDFMediaMetadataSize), 5u);
  EXPECT_NE(base.stringForKey(kHDFMediaMetadataModificationDate), "Unknown");
  EXPECT_EQ(base.urlForKey(kHDFMediaMetadataFileURL), file);
  const platform::Dictionary card =
      HDFSharedInstanceOf<TestCardUtility>()->metadataDictionaryForFileAtURL(file, nullptr);
  EXPECT_EQ(card.stringForKey(kHDFMediaMetadataMediaFormat), "Test Card");
  // 11 default keys, "Media Format" and "Media File".
  EXPECT_EQ(card.size(), 13u);
  const platform::Dictionary missing = HDFUtility::utility()->metadataDictionaryForFileAtURL(
      platform::URL::fileURLWithPath(folder.file("none")), nullptr);
  EXPECT_EQ(missing.stringForKey(kHDFMediaMetadataSize), "Unknown");
  // The file URL is not a default key, so for an unreadable item it is absent rather than
  // "Unknown".
  EXPECT_FALSE(missing.contains(kHDFMediaMetadataFileURL));

  const auto utility = HDFUtility::utility();
  const platform::Dictionary a = {{kHDFMediaMetadataDuration, "Unknown"}, {kHDFMediaMetadataFrameRate, int64_t(0)}};
  const platform::Dictionary b = {{kHDFMediaMetadataDuration, 12.5},
                                  {kHDFMediaMetadataFrameRate, int64_t(25)},
                                  {kHDFMediaMetadataAudioInfoDictionary, platform::Dictionary{}}};
  // The first dictionary has priority. Its duration is "Unknown", so 12.5 comes from the second;
  // its frame rate of 0 is a real value and hides the 25.
  const platform::Dictionary merged = utility->mergeMetadataDictionariesInListOrderedByPriority({a, b});
  EXPECT_DOUBLE_EQ(merged.doubleForKey(kHDFMediaMetadataDuration), 12.5);
  // The fallback of -1 tells a stored 0 from a missing key.
  EXPECT_EQ(merged.integerForKey(kHDFMediaMetadataFrameRate, -1), 0) << "a known 0 wins";
  EXPECT_TRUE(merged.contains(kHDFMediaMetadataAudioInfoDictionary));
  const platform::Dictionary empty = utility->mergeMetadataDictionariesInListOrderedByPriority({});
  // Merging nothing still gives the full set of default keys, so callers can look up those keys
  // without testing for an empty result.
  EXPECT_EQ(empty.size(), 11u);
  for (const auto& [key, value] : empty) EXPECT_EQ(value.stringValue(), "Unknown") << key;

  // The asynchronous load answers with the receiver's own dictionary.
  std::promise<platform::Dictionary> loaded;
  HDFSharedInstanceOf<TestCardUtility>()->loadMetadataValuesAsynchronuslyForFileAtURL(
      file, [&](const platform::Dictionary& metadata) { loaded.set_value(metadata); });
  auto result = loaded.get_future();
  // Checked before get, which would otherwise block without limit.
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get().stringForKey(kHDFMediaMetadataMediaFormat), "Test Card");
}

// ---- the engine utilities on files the ffmpeg command and the test writer make

class HDFEngineUtilityTest : public ::testing::Test {
 protected:
  // Writes a movie into the fixture's folder and returns its path. The check is an EXPECT because
  // ASSERT needs a function returning void; after a failure the path is still returned and the
  // calling test goes on.
  std::string movie(const std::string& name, TestMovieOptions options) {
    const std::string path = folder.file(name);
    std::string error;
    EXPECT_TRUE(WriteTestMovie(path, options, &error)) << error;
    return path;
  }
  // A QuickTime movie and a WAVE sound file without timecode.
  std::string plainMovie() {
    TestMovieOptions mov;
    mov.timecode = "";
    return movie("clip.mov", mov);
  }
  std::string plainSound() {
    TestMovieOptions wav;
    wav.videoEncoder = "";
    wav.audioEncoder = "pcm_s16le";
    wav.container = "wav";
    wav.timecode = "";
    return movie("sound.wav", wav);
  }
  static uint64_t NodeType(HDFUtility& utility, const std::string& path) {
    // Starts at 99 because 0 is a valid answer, "not recognised"; a completion that is never
    // called shows up as 99.
    uint64_t found = 99;
    utility.discoverFormatNodeTypeOfItemAtURL(platform::URL::fileURLWithPath(path),
                                              [&](uint64_t type) { found = type; });
    return found;
  }
  // GoogleTest builds a new fixture object for each test, so several tests can use the name
  // clip.mov without meeting each other's files.
  TemporaryFolder folder;
};

TEST_F(HDFEngineUtilityTest, NodeTypesOfMoviesSoundAndOtherFiles) {
  const std::string video = plainMovie();
  const std::string sound = plainSound();
  TestMovieOptions mkv;
  mkv.timecode = "";
  mkv.container = "matroska";
  const std::string matroska = movie("clip.mkv", mkv);
  const std::string text = folder.file("notes.txt");
  std::ofstream(text) << "not media";

  auto& ffmpeg = *HDFFFmpegUtility::sharedInstance();
  // 9 is video (1) plus decodable video (8), 2 is audio, and 0 is a file that is no media.
  // Matroska is asked of FFmpeg alone.
  EXPECT_EQ(NodeType(ffmpeg, video), 9u);
  EXPECT_EQ(NodeType(ffmpeg, matroska), 9u);
  EXPECT_EQ(NodeType(ffmpeg, sound), 2u);
  EXPECT_EQ(NodeType(ffmpeg, text), 0u);
  auto& platformEngine = *HDFAppleAVUtility::sharedInstance();
  EXPECT_EQ(NodeType(platformEngine, video), 9u);
  EXPECT_EQ(NodeType(platformEngine, sound), 2u);
  EXPECT_EQ(NodeType(platformEngine, text), 0u);
  // The movie does carry sound although its node type 9 lacks the audio bit, so the track query is
  // what reveals it.
  EXPECT_TRUE(ffmpeg.fileAtURLHasAudioTrack(platform::URL::fileURLWithPath(video)));
  EXPECT_FALSE(ffmpeg.fileAtURLHasVideoTrack(platform::URL::fileURLWithPath(sound)));
}

TEST_F(HDFEngineUtilityTest, PlatformMetadataDiscoveryGivesTheFirstVideoTracksDescriptions) {
  const std::string video = plainMovie();
  const std::string sound = plainSound();
  struct Case {
    std::string path;
    // Whether descriptions are expected: a sound file without pictures and a missing file both
    // have to answer with no value.
    bool described;
  } cases[] = {{video, true}, {sound, false}, {folder.file("missing.mov"), false}};
  // A utility of its own, because the test later sets its player item and layer, and on the shared
  // instance these would carry over to other tests.
  auto utility = HDFAppleAVUtility::utility();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int calls = 0;
    std::optional<std::vector<platform::FormatDescriptionRef>> found;
    utility->discoverAVMetadataForItemAtURL(platform::URL::fileURLWithPath(c.path), [&](const auto& descriptions) {
      ++calls;
      found = descriptions;
    });
    EXPECT_EQ(calls, 1);
    // Stops here on a mismatch, since the optional is dereferenced below when descriptions are
    // expected.
    ASSERT_EQ(found.has_value(), c.described);
    if (c.described) {
      ASSERT_FALSE(found->empty());
      EXPECT_EQ(found->front()->mediaType(), platform::FourCharCode("vide"));
    }
  }
  // A new utility holds an empty player and no item or layer; the references
  // are kept as given.
  EXPECT_NE(utility->player(), nullptr);
  // The player's current item and the utility's stored item are separate references, which is why
  // both are set further down.
  EXPECT_EQ(utility->player()->currentItem(), nullptr);
  EXPECT_EQ(utility->playerItem(), nullptr);
  EXPECT_EQ(utility->playerLayer(), nullptr);
  auto item =
      platform::PlayerItem::playerItemWithAsset(platform::Asset::assetWithURL(platform::URL::fileURLWithPath(video)));
  ASSERT_NE(item, nullptr);
  utility->setPlayerItem(item);
  utility->player()->replaceCurrentItemWithPlayerItem(item);
  utility->setPlayerLayer(platform::PlayerLayer::playerLayerWithPlayer(utility->player()));
  EXPECT_EQ(utility->playerItem(), item);
  EXPECT_EQ(utility->playerLayer()->player(), utility->player());
  EXPECT_EQ(utility->player()->currentItem(), item);
  // A change observed on the player item leaves the references as they are.
  int context = 0;
  // Called directly, without a real change of the item; the context serves only as an address to
  // pass.
  utility->observeValueForKeyPath("status", item.get(), platform::Dictionary{{"new", platform::Value(int64_t{1})}},
                                  &context);
  EXPECT_EQ(utility->playerItem(), item);
  EXPECT_EQ(utility->player()->currentItem(), item);
}

TEST_F(HDFEngineUtilityTest, MetadataOfAMovieWithTimecodeAndTwoSoundTracks) {
  TestMovieOptions options;
  options.audioEncoder = "pcm_s16le";
  options.timecode = "01:00:00:00";
  const platform::URL url = platform::URL::fileURLWithPath(movie("clip.mov", options));

  const platform::Dictionary metadata =
      HDFAppleAVUtility::sharedInstance()->metadataDictionaryForFileAtURL(url, nullptr);
  EXPECT_EQ(metadata.stringForKey(kHDFMediaMetadataMediaFormat), "Apple");
  EXPECT_EQ(metadata.stringForKey(kHDFMediaMetadataTextualStartTimecode), "01:00:00:00");
  // The tolerance is just over one frame, which lasts 0.04 s at 25 frames per second.
  EXPECT_NEAR(metadata.doubleForKey(kHDFMediaMetadataDuration), 2.0, 0.05);
  // Only the low twelve bits of the frame-rate code are compared; the bits above them are left
  // open.
  EXPECT_EQ(metadata.unsignedIntegerForKey(kHDFMediaMetadataFrameRate) & 0xFFF, 25u);
  const platform::Dictionary* audio = metadata.dictionaryForKey(kHDFMediaMetadataAudioInfoDictionary);
  ASSERT_NE(audio, nullptr);
  // Sound tracks are keyed by their index as text, and a missing key gives a null pointer, so each
  // level is checked before it is used.
  ASSERT_NE(audio->dictionaryForKey("0"), nullptr);
  EXPECT_EQ(audio->dictionaryForKey("0")->integerForKey(kHDFMediaMetadataAudioSampleRate), 48000);
  EXPECT_EQ(audio->dictionaryForKey("0")->integerForKey(kHDFMediaMetadataNumberOfAudioChannels), 2);
  EXPECT_NE(HDFAppleAVUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(url), kInvalidBCDTimecode);

  const platform::Dictionary ffmpeg = HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(url, nullptr);
  // The same file gets another media format here, and it is not the utility's name, "FFmpeg
  // Utility".
  EXPECT_EQ(ffmpeg.stringForKey(kHDFMediaMetadataMediaFormat), "Playable Video");
  EXPECT_EQ(ffmpeg.stringForKey(kHDFMediaMetadataVideoFormatName), "h264");
  EXPECT_NEAR(ffmpeg.doubleForKey(kHDFMediaMetadataDuration), 2.0, 0.05);
  const platform::Dictionary* ffAudio = ffmpeg.dictionaryForKey(kHDFMediaMetadataAudioInfoDictionary);
  ASSERT_NE(ffAudio, nullptr);
  // pcm_s16le stores signed 16-bit samples.
  EXPECT_EQ(ffAudio->dictionaryForKey("0")->integerForKey(kHDFMediaMetadataAudioBitDepth), 16);

  const auto tracks = HDFFFmpegUtility::sharedInstance()->trackDecodingInformationForMediaVolumeAtURL(url);
  ASSERT_TRUE(tracks);
  // At least picture and sound; a lower bound leaves room for a further track such as timecode. It
  // also protects the access to the first entry below.
  ASSERT_GE(tracks->size(), 2u);
  EXPECT_TRUE((*tracks)[0].ifDictionary()->boolForKey("video"));
}

TEST_F(HDFEngineUtilityTest, AHeldMoviesStartTimecodeFollowsTheFile) {
  // While a movie is held for its analysis its timecode track is read once;
  // a movie written over it is read anew.
  TestMovieOptions options;
  options.timecode = "01:00:00:00";
  const std::string path = movie("clip.mov", options);
  const platform::URL url = platform::URL::fileURLWithPath(path);
  // Lives to the end of the test, so the movie is still held when its file is replaced.
  const platform::ffmpeg::ProbedInputHold hold(path);
  const auto startOf = [&] {
    return HDFAppleAVUtility::sharedInstance()
        ->metadataDictionaryForFileAtURL(url, nullptr)
        .stringForKey(kHDFMediaMetadataTextualStartTimecode);
  };
  EXPECT_EQ(startOf(), "01:00:00:00");
  EXPECT_EQ(startOf(), "01:00:00:00");
  options.timecode = "02:00:00:00";
  // Makes the new movie differ in length as well as timecode: 20 frames last 0.8 s, against the 2
  // s of the default movie.
  options.frameCount = 20;
  const std::string other = movie("other.mov", options);
  // The second movie is finished under another name and then moved over the first, so the held
  // path never shows a half-written file. The next read must notice the change in spite of the
  // hold.
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(startOf(), "02:00:00:00");
}

TEST_F(HDFEngineUtilityTest, DurationsOfMatroskaStreamsAndThePresentationSizeOfAnamorphicPictures) {
  // Matroska streams carry no duration of their own: the file's stands.
  const std::string matroska = folder.file("clip.mkv");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=duration=3:size=64x48:rate=25", "-f", "lavfi", "-i",
                         "sine=duration=3:sample_rate=48000", "-c:v", "mpeg4", "-c:a", "pcm_s16le", matroska}));
  const platform::Dictionary ffmpeg = HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(
      platform::URL::fileURLWithPath(matroska), nullptr);
  EXPECT_NEAR(ffmpeg.doubleForKey(kHDFMediaMetadataDuration), 3.0, 0.1);
  const platform::Dictionary* audio = ffmpeg.dictionaryForKey(kHDFMediaMetadataAudioInfoDictionary);
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(audio->dictionaryForKey("0"), nullptr);
  EXPECT_NEAR(audio->dictionaryForKey("0")->doubleForKey(kHDFMediaMetadataAudioDuration), 3.0, 0.1);

  // 1440x1080 of 4:3 pixels is shown at 1920x1080.
  const std::string anamorphic = folder.file("anamorphic.mov");
  // setsar changes only the declared pixel shape and the stored pictures stay 1440 wide. 1440 x
  // 4/3 = 1920, so a utility that reported the stored size would fail.
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=1440x1080:rate=25", "-vf", "setsar=4/3", "-c:v",
                         "mpeg4", anamorphic}));
  const platform::Dictionary shown = HDFAppleAVUtility::sharedInstance()->metadataDictionaryForFileAtURL(
      platform::URL::fileURLWithPath(anamorphic), nullptr);
  // The size is a boxed object; the typed look-up gives null if the entry is missing or holds
  // something else, such as the text "Unknown".
  auto size = shown.objectForKeyAs<platform::BoxedValue>(kHDFMediaMetadataDimensions);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->sizeValue(), (platform::Size{1920, 1080}));
}

TEST_F(HDFEngineUtilityTest, PosterTiffDataIsScaledByHalving) {
  TestMovieOptions options;
  options.width = 1920;
  options.height = 1080;
  options.frameCount = 10;
  options.audioEncoder = "";
  options.timecode = "";
  const platform::URL url = platform::URL::fileURLWithPath(movie("wide.mov", options));
  // FFmpeg seeks forward to a key frame at or after the position: the test
  // movie has one key frame only, so the middle position finds none.
  const struct {
    // Plain pointers are enough because the shared instances outlive the loop.
    HDFDecoderUtility* utility;
    size_t pictures;
  } cases[] = {{HDFFFmpegUtility::sharedInstance().get(), 1}, {HDFAppleAVUtility::sharedInstance().get(), 2}};
  for (const auto& [utility, pictures] : cases) {
    std::vector<platform::Data> tiffs;
    utility->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
        url, {0.0, 0.5}, 500, [&](const std::vector<platform::Data>& data) { tiffs = data; });
    ASSERT_EQ(tiffs.size(), pictures);
    const auto picture = platform::DecodeImageData(tiffs[0].data(), tiffs[0].size());
    ASSERT_TRUE(picture);
    // Halving goes on until the width fits: 1920, 960, 480. The height follows with 1080, 540,
    // 270, so the result is 480 wide rather than exactly 500.
    EXPECT_EQ(picture->width, 480u);
    EXPECT_EQ(picture->height, 270u);
  }
  std::vector<platform::Data> none;
  // A file that cannot be opened must leave the list empty, with no placeholder picture in it.
  HDFFFmpegUtility::sharedInstance()->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
      platform::URL::fileURLWithPath(folder.file("missing.mov")), {0.0}, 500,
      [&](const std::vector<platform::Data>& data) { none = data; });
  EXPECT_TRUE(none.empty());
}

}  // namespace
