/*
 * Exercises the engine against real media written to temporary folders, along with its handling of
 * options records alone. A record class unrelated to conversion drives the refusals, and two logs
 * collect what a converter tells its delegate and its completion. The conversion tests make a
 * source movie, build a converter, attach a delegate, start the run and block on the completion
 * log before looking at the results. The last test shortens the source in the middle of a run and
 * expects an error.
 */
#include "services/transcode/ORVConversionTranscodeEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "colour/CCFColorTransformer.h"
#include "services/transcode/AppDelegate.h"
#include "testing/ORVTranscodeTestSupport.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/media/asset.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "testing/lut_fixtures.h"
#include "testing/media_fixtures.h"

namespace fs = std::filesystem;
using vardelune_testing::TemporaryFolder;

namespace {

// An archivable object that is neither a conversion options record nor a colour transformer, so
// the engine's casts of it give null.
class Unrelated : public platform::Archivable {
 public:
  std::vector<std::string> archiveClassNames() const override { return {"Unrelated", "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver&) const override {}
};

// Checks that the first tier's options are a changed copy: the container and the codec are
// replaced, other fields carry over and the source keeps its values.
TEST(ORVConversionTranscodeEngine, OptionsFieldsAndTheTierOneCopy) {
  ORVConversionTranscodeEngine engine;
  auto options = ORVTestH264ConversionOptions(platform::kAVFileTypeMPEG4);
  options->omitAudio = true;
  EXPECT_EQ(engine.convertedFileType(options), std::optional<std::string>(platform::kAVFileTypeMPEG4));
  EXPECT_EQ(engine.convertedFileType(std::make_shared<Unrelated>()), std::nullopt);
  EXPECT_EQ(engine.convertedFileType(nullptr), std::nullopt);

  // A codec other than H.264 is set first. Otherwise the checks below could not tell a replaced
  // codec from one that was copied, nor notice a change to the source's record.
  options->videoConversionOptions()->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
  auto tierOne = std::dynamic_pointer_cast<AVCMediaConversionOptions>(engine.tierOneConversionOptions(options));
  ASSERT_NE(tierOne, nullptr);
  ASSERT_NE(tierOne, options);
  EXPECT_EQ(tierOne->convertedFileType(), std::optional<std::string>(platform::kAVFileTypeQuickTimeMovie));
  EXPECT_EQ(tierOne->videoConversionOptions()->videoCodec(), platform::kAVVideoCodecH264);
  EXPECT_EQ(tierOne->videoConversionOptions()->videoCodecCode, platform::FourCharCode("mp4v"));
  // The engine does not write the pixel format or the audio flag for the first tier, so these two
  // values can only have come through the copy.
  EXPECT_EQ(tierOne->videoConversionOptions()->convertedPixelFormat, platform::FourCharCode("2vuy"));
  EXPECT_TRUE(tierOne->omitAudio);
  // The task's own options stay as they were.
  EXPECT_EQ(options->convertedFileType(), std::optional<std::string>(platform::kAVFileTypeMPEG4));
  EXPECT_EQ(options->videoConversionOptions()->videoCodec(), platform::kAVVideoCodecAppleProRes422);

  // Options without a video record get one for the first tier.
  auto bare = std::make_shared<AVCMediaConversionOptions>();
  auto bareTierOne = std::dynamic_pointer_cast<AVCMediaConversionOptions>(engine.tierOneConversionOptions(bare));
  ASSERT_NE(bareTierOne->videoConversionOptions(), nullptr);
  EXPECT_EQ(bareTierOne->videoConversionOptions()->videoCodecCode, platform::FourCharCode("mp4v"));
  // The video record was added to the copy alone; the source still has none.
  EXPECT_EQ(bare->videoConversionOptions(), nullptr);
  // Options of another kind pass through unchanged.
  auto unrelated = std::make_shared<Unrelated>();
  // The comparison is of pointers: the very same object has to come back.
  EXPECT_EQ(engine.tierOneConversionOptions(unrelated), unrelated);
}

// Pins the fixed options field by field, so that a change to one of the constants in the engine
// shows up here.
TEST(ORVConversionTranscodeEngine, LegacyEntryOptionsAreTheFixedSet) {
  ORVConversionTranscodeEngine engine;
  auto options = std::dynamic_pointer_cast<AVCMediaConversionOptions>(engine.vuduConversionOptions());
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->convertedFileType(), std::optional<std::string>(platform::kAVFileTypeQuickTimeMovie));
  EXPECT_TRUE(options->prepareForInternetStreaming);
  auto video = options->videoConversionOptions();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->videoCodec(), platform::kAVVideoCodecH264);
  EXPECT_EQ(video->videoCodecCode, platform::FourCharCode("avc1"));
  EXPECT_EQ(video->exportPreset(), "AVAssetExportPreset640x480");
  EXPECT_EQ(video->convertedPixelFormat, platform::FourCharCode("420v"));
  EXPECT_FALSE(video->gpuAcceleration);
  EXPECT_EQ(video->desiredWidth, 480u);
  EXPECT_EQ(video->desiredHeight, 270u);
  EXPECT_TRUE(video->halfStepConversion);
  EXPECT_EQ(video->overlayOptions(), nullptr);
  EXPECT_EQ(video->outputFPS, video->normalizedOutputFramesPerSeconds()) << "the rate is normalized once made";
  auto audio = options->audioConversionOptions();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->convertedFormatId, platform::FourCharCode("aac "));
  EXPECT_EQ(audio->convertedSampleRate, 44100u);
  EXPECT_EQ(audio->convertedBitRate, 96000u);
  EXPECT_EQ(audio->convertedNumberOfChannels, 2u);
  // An engine that is not connected to the conversion library has no such options to offer.
  EXPECT_EQ(ORVUnconnectedTranscodeEngine().vuduConversionOptions(), nullptr);
}

TEST(ORVConversionTranscodeEngine, ExtensionsComeFromTheEngineTable) {
  ORVConversionTranscodeEngine engine;
  // The last row is a type the table does not know; without a preferred extension the answer is no
  // value rather than a default.
  const std::tuple<std::string, std::optional<std::string>, std::optional<std::string>> cases[] = {
      {platform::kAVFileTypeQuickTimeMovie, std::nullopt, "mov"},
      {platform::kAVFileTypeMPEG4, std::nullopt, "mp4"},
      {"public.unknown", std::nullopt, std::nullopt},
  };
  for (const auto& [type, preferred, expected] : cases) {
    EXPECT_EQ(engine.fileExtensionForOutputFileType(type, preferred), expected) << type;
    // Also compared with the library's own function, so the engine cannot drift away from the
    // table it forwards to.
    EXPECT_EQ(engine.fileExtensionForOutputFileType(type, preferred),
              AVCMediaConversionOptions::fileExtensionForOutputFileType(type, preferred))
        << type;
  }
}

TEST(ORVConversionTranscodeEngine, ColourTransformerIsStoredOnlyInConversionOptions) {
  TemporaryFolder folder;
  const std::string cube = folder.file("good.cube");
  vardelune_testing::CubeLUTTextOptions lut;
  lut.face = 2;
  ASSERT_TRUE(vardelune_testing::WriteTextFile(cube, vardelune_testing::CubeLUTText(lut)));
  // The handler fills this local by reference and the assertion follows directly, so the build has
  // to call back before it returns.
  std::shared_ptr<CCFColorTransformer> transformer;
  CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
      platform::URL::fileURLWithPath(cube), [&](std::shared_ptr<CCFColorTransformer> built) { transformer = built; });
  ASSERT_NE(transformer, nullptr);

  ORVConversionTranscodeEngine engine;
  auto options = ORVTestH264ConversionOptions();
  // With no dictionary present, a successful store has to create one.
  options->setOtherConversionOptions(nullptr);  // as decoded from an archive without them
  // The refusal must come before the dictionary is created, which the null check on the next line
  // confirms.
  EXPECT_FALSE(engine.storeColorTransformer(options, std::make_shared<Unrelated>()));
  EXPECT_EQ(options->otherConversionOptions(), nullptr);
  EXPECT_FALSE(engine.storeColorTransformer(std::make_shared<Unrelated>(), transformer));
  ASSERT_TRUE(engine.storeColorTransformer(options, transformer));
  ASSERT_NE(options->otherConversionOptions(), nullptr);
  // Read back under the key the engine stored it with, and compared by pointer, so a rebuilt or
  // copied transformer would not pass.
  EXPECT_EQ(options->otherConversionOptions()->objectForKeyAs<CCFColorTransformer>(kAVMColorTransformerKey),
            transformer);

  // The service's LUT loading, which the list road calls, reaches the options through the engine.
  AppDelegate service(std::make_shared<ORVConversionTranscodeEngine>(), nullptr);
  auto loaded = ORVTestH264ConversionOptions();
  ASSERT_TRUE(service.loadColorCorrectionFile(platform::URL::fileURLWithPath(cube), loaded));
  EXPECT_NE(loaded->otherConversionOptions()->objectForKeyAs<CCFColorTransformer>(kAVMColorTransformerKey), nullptr);
}

// Shared ground for the tests that need media: sources are written to one temporary folder and
// results to another.
class ORVConversionTranscodeEngineMedia : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, on a temporary engine; the tests then use the
  // engine that belongs to the fixture.
  static void SetUpTestSuite() { ORVConversionTranscodeEngine().registerArchivableClasses(); }
  // Writes a small movie and returns its path. An empty audio encoder gives a movie without sound.
  // The default of 25 frames lasts one second, and 50 frames last two.
  std::string movie(const std::string& name, const std::string& audio = "pcm_s16le", int frames = 25) {
    vardelune_testing::TestMovieOptions options;
    options.width = 64;
    options.height = 48;
    options.frameCount = frames;
    options.audioEncoder = audio;
    options.timecode.clear();
    const std::string path = media_.file(name);
    // An EXPECT is used because the fatal ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_TRUE(vardelune_testing::WriteTestMovie(path, options));
    return path;
  }
  TemporaryFolder media_, scratch_;
  ORVConversionTranscodeEngine engine_;
};

// Runs the audio helpers on a movie with sound, a silent one, a file of garbage and a sound file,
// to separate "nothing to extract" from "cannot be read".
TEST_F(ORVConversionTranscodeEngineMedia, AudioHelpersAnswerForMoviesAndRefuseGarbage) {
  const std::string withSound = movie("sound.mov");
  const std::string silent = movie("silent.mov", "");
  const std::string garbage = media_.file("garbage.mov");
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(garbage, 4096));

  vardelune_testing::FFmpegMovieOptions tone;
  // Clearing the video codec leaves a file with sound alone.
  tone.videoCodec.clear();
  tone.seconds = 1;
  const std::string wav = media_.file("tone.wav");
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(wav, tone));
  // A PCM file is read natively; H.264 video is left to FFmpeg.
  EXPECT_EQ(engine_.avFoundationCanHandleNativley(platform::URL::fileURLWithPath(wav), scratch_.path()),
            std::optional<bool>(true));
  EXPECT_EQ(engine_.avFoundationCanHandleNativley(platform::URL::fileURLWithPath(withSound), scratch_.path()),
            std::optional<bool>(false));
  // Garbage gives no value, which is a different answer from the false given for the readable
  // movie above.
  EXPECT_EQ(engine_.avFoundationCanHandleNativley(platform::URL::fileURLWithPath(garbage), scratch_.path()),
            std::nullopt);

  const auto extracted =
      engine_.extractedAudioURLsFromMultiMediaFileAtURL(platform::URL::fileURLWithPath(withSound), scratch_.path());
  ASSERT_EQ(extracted.size(), 1u);
  EXPECT_TRUE(fs::exists(extracted[0].path()));
  EXPECT_TRUE(engine_.extractedAudioURLsFromMultiMediaFileAtURL(platform::URL::fileURLWithPath(silent), scratch_.path())
                  .empty());

  const auto lpcm = engine_.extractAndConvertToLPCMAudioChannelsInMediaFile(withSound, scratch_.path());
  ASSERT_TRUE(lpcm);
  ASSERT_EQ(lpcm->size(), 1u);
  EXPECT_EQ(fs::path(lpcm->front()).extension(), ".wav");
  auto extractedWav = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(lpcm->front()));
  ASSERT_NE(extractedWav, nullptr);
  // The movie has 25 frames, which is one second; the tolerance of 0.05 seconds leaves room for
  // the audio's own block sizes.
  EXPECT_NEAR(platform::MediaTimeGetSeconds(extractedWav->duration()), 1.0, 0.05);
  const auto none = engine_.extractAndConvertToLPCMAudioChannelsInMediaFile(silent, scratch_.path());
  // Both forms of "nothing written" are accepted for a silent movie, since the test does not
  // depend on which one the library chooses.
  EXPECT_TRUE(!none || none->empty());
}

// What the service would receive from a converter.
class DelegateLog : public ORVTranscodeConverterDelegate {
 public:
  void updateCompletionPercentageForConverter(ORVTranscodeAssetConverter* converter, float fraction) override {
    // Reports may arrive on a thread of the converter while the test reads the log, so both sides
    // take the mutex.
    std::lock_guard lock(mutex);
    // The pointer is kept so that the test can check which object presented itself as the
    // converter.
    converters.push_back(converter);
    fractions.push_back(fraction);
  }
  void conversionTasksEndedForConverter(ORVTranscodeAssetConverter*, const std::shared_ptr<platform::Error>&) override {
    std::lock_guard lock(mutex);
    ++ends;
  }
  std::mutex mutex;
  std::vector<ORVTranscodeAssetConverter*> converters;
  std::vector<float> fractions;
  int ends = 0;
};

// Records the calls of a completion and lets the test wait for the first one. The handler refers
// to the log by pointer, so the log has to outlive the run it was given to.
struct CompletionLog {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  std::shared_ptr<platform::Error> error;
  ORVConversionCompletion handler() {
    return [this](const std::shared_ptr<platform::Error>& result) {
      std::lock_guard lock(mutex);
      ++calls;
      error = result;
      // Notified with the mutex held: the waiter needs that mutex to return, so it cannot destroy
      // the log while the notification is still under way.
      changed.notify_all();
    };
  }
  bool waitForCall(double seconds = 120) {
    std::unique_lock lock(mutex);
    // The predicate covers a completion that was called before the wait began, which is what
    // happens when a second run is refused on the spot. A timeout gives false.
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return calls > 0; });
  }
};

// Takes one conversion from extracted audio to a finished file, then checks the refused second
// run, the tracks of the output and the relayed progress.
TEST_F(ORVConversionTranscodeEngineMedia, ConverterRelaysProgressAndCompletesOnceWithAReadableFile) {
  const std::string source = movie("source.mov", "aac", 50);
  const std::string output = scratch_.file("converted.mov");
  const std::string folder = scratch_.file("per-file");
  fs::create_directories(folder);
  auto converter = engine_.mediaAssetConverterForMultiMediaVolumeAtURL(
      platform::URL::fileURLWithPath(source), platform::URL::fileURLWithPath(output), ORVTestH264ConversionOptions(),
      nullptr, {}, folder);
  ASSERT_NE(converter, nullptr);
  EXPECT_TRUE(converter->canDecodeVideo());
  EXPECT_TRUE(converter->canDecodeAudio());
  EXPECT_EQ(converter->temporaryDirectory(), folder);
  // The wrapper keeps only a weak pointer to its delegate, so this local has to live for the whole
  // run for progress to be recorded.
  auto delegate = std::make_shared<DelegateLog>();
  converter->setDelegate(delegate);

  // The audio is extracted to the converter's own temporary folder first, because the run below
  // takes paths of sound files that already exist.
  const auto audio = engine_.extractAndConvertToLPCMAudioChannelsInMediaFile(source, converter->temporaryDirectory());
  ASSERT_TRUE(audio && audio->size() == 1u);
  CompletionLog done;
  converter->asynchronuslyConvertMediaAssetWithUniversalAudioFiles(*audio, done.handler());
  ASSERT_TRUE(done.waitForCall());
  {
    std::lock_guard lock(done.mutex);
    ASSERT_EQ(done.error, nullptr) << done.error->localizedDescription();
  }
  // A second run of the same converter is refused rather than rewriting the output.
  CompletionLog again;
  // The refusal calls the handler on this thread before returning, so the wait that follows is
  // satisfied at once.
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler(again.handler());
  ASSERT_TRUE(again.waitForCall());
  EXPECT_NE(again.error, nullptr);
  // The refused run must report to its own completion and leave the first one at a single call.
  EXPECT_EQ(done.calls, 1);

  auto asset = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(output));
  ASSERT_NE(asset, nullptr);
  ASSERT_EQ(asset->tracksWithMediaType(platform::kAVMediaTypeVideo).size(), 1u);
  ASSERT_EQ(asset->tracksWithMediaType(platform::kAVMediaTypeAudio).size(), 1u);
  // 50 frames at 25 per second make 2.0 seconds.
  EXPECT_NEAR(platform::MediaTimeGetSeconds(asset->duration()), 2.0, 0.1);
  std::lock_guard lock(delegate->mutex);
  ASSERT_FALSE(delegate->fractions.empty());
  // The delegate has to see the wrapper that the service holds, not the library's converter behind
  // it.
  for (auto* reported : delegate->converters) EXPECT_EQ(reported, converter.get());
  EXPECT_LE(delegate->fractions.back(), 1.0f);
  // The wrapper's handler for the library's end report has an empty body, so nothing reaches the
  // delegate's end method.
  EXPECT_EQ(delegate->ends, 0) << "the end travels through the completion only";
}

// Covers two ways to get no converter: the options fail the cast before the library is asked, and
// the library itself declines an unreadable source.
TEST_F(ORVConversionTranscodeEngineMedia, NoConverterForOptionsOfAnotherKindOrAnUnreadableSource) {
  const std::string source = movie("source.mov");
  const std::string garbage = media_.file("garbage.mov");
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(garbage, 4096));
  const auto out = platform::URL::fileURLWithPath(scratch_.file("out.mov"));
  EXPECT_EQ(
      engine_.mediaAssetConverterForMultiMediaVolumeAtURL(platform::URL::fileURLWithPath(source), out,
                                                          std::make_shared<Unrelated>(), nullptr, {}, scratch_.path()),
      nullptr);
  EXPECT_EQ(
      engine_.mediaAssetConverterForMultiMediaVolumeAtURL(platform::URL::fileURLWithPath(garbage), out,
                                                          ORVTestH264ConversionOptions(), nullptr, {}, scratch_.path()),
      nullptr);
}

}  // namespace

// A source cut short while the engine converts it (a card pulled, a copy
// stopped): the readers meet the end of the data long before the duration
// the movie declared, and the conversion fails instead of completing short.
TEST_F(ORVConversionTranscodeEngineMedia, ASourceCutShortDuringItsConversionFails) {
  const struct {
    const char* what;
    std::string videoEncoder, audioEncoder;
    // Tenths of the file's size left after the cut: 4 keeps 40 percent and 9 keeps 90 percent, so
    // the second case loses just the tail.
    int keptTenths;
  } cases[] = {
      {"H.264 and AAC", "libx264", "aac", 4},
      {"ProRes and PCM, cut near its end", "prores_ks", "pcm_s16le", 9},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The running number gives each case its own source and folder, as the previous case has left
    // its source shortened.
    const std::string source = media_.file("take " + std::to_string(++index) + ".mov");
    ASSERT_TRUE(
        vardelune_testing::WriteTestMovie(source, vardelune_testing::IndexFirstMovie(c.videoEncoder, c.audioEncoder)));
    const std::string folder = scratch_.file("cut " + std::to_string(index));
    fs::create_directories(folder);
    auto converter = engine_.mediaAssetConverterForMultiMediaVolumeAtURL(
        platform::URL::fileURLWithPath(source), platform::URL::fileURLWithPath(folder + "/converted.mov"),
        ORVTestH264ConversionOptions(), nullptr, {}, folder);
    ASSERT_NE(converter, nullptr);
    // Cut at the first report.
    class Cutter : public DelegateLog {
     public:
      std::string path;
      int kept = 0;
      // Atomic because progress may be reported from a thread other than the test's, which reads
      // the flag at the end.
      std::atomic<bool> cut{false};
      void updateCompletionPercentageForConverter(ORVTranscodeAssetConverter* converter, float fraction) override {
        // The exchange lets the first report alone do the cut; later ones would shorten the file
        // further. The multiplication comes before the division: 1000 bytes with 4 tenths kept
        // become 400.
        if (!cut.exchange(true)) fs::resize_file(path, fs::file_size(path) * kept / 10);
        DelegateLog::updateCompletionPercentageForConverter(converter, fraction);
      }
    };
    auto delegate = std::make_shared<Cutter>();
    // Path and share are filled in before the delegate is attached, since a report may use them as
    // soon as the run starts.
    delegate->path = source;
    delegate->kept = c.keptTenths;
    converter->setDelegate(delegate);
    CompletionLog done;
    converter->asynchronuslyConvertMediaAssetWithCompletionHandler(done.handler());
    ASSERT_TRUE(done.waitForCall());
    // Without a progress report there would have been no cut, and an error would then prove
    // nothing about shortened sources.
    ASSERT_TRUE(delegate->cut) << "the conversion began before the cut";
    std::lock_guard lock(done.mutex);
    EXPECT_NE(done.error, nullptr) << "a conversion of a source cut short is a failure";
  }
}
