/*
 * Checks how sound is extracted from movies into scratch audio files, and how an opened input
 * answers questions about its tracks. The tests generate their own movies in a temporary folder
 * and then look at the number, place and duration of the files that come back. One input class
 * writes to a fixed path and must clear it when extraction fails, while the other makes a new
 * folder for each call and splits the channels into separate files.
 */
#include "conversion/AVCInternalMediaAssetConverterInput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ffmpeg_access/FFMAssetFileIOPipeline.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/asset.h"
#include "platform/media/ffmpeg_support.h"
#include "testing/media_fixtures.h"

using namespace platform;

TEST(AVCInternalAVMediaAssetConverterInput, UniversalAudioNeverHandsBackAnOldFile) {
  vardelune_testing::TemporaryFolder folder;
  vardelune_testing::TestMovieOptions movie;
  // The duration check further down expects about 1.0 s of sound from these 25 frames, so a change
  // of the count means a change of that number too.
  movie.frameCount = 25;
  movie.audioEncoder = "pcm_s16le";
  movie.timecode.clear();
  const std::string withAudio = folder.file("with.mov");
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(withAudio, movie));
  // The same options without an audio encoder give a movie with picture only, which is the input
  // that must make the extraction fail.
  movie.audioEncoder.clear();
  const std::string silent = folder.file("silent.mov");
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(silent, movie));

  auto input = AVCInternalAVMediaAssetConverterInput::internalAVMediaAssetConverterForFileAtURL(
      URL::fileURLWithPath(withAudio), nullptr, std::nullopt);
  ASSERT_TRUE(input);
  const std::string scratch = folder.file("scratch");
  auto files = input->universialAudioURLsForMediaFile(URL::fileURLWithPath(withAudio), scratch, 32);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  // The path is the same on each call, so a file left from an earlier run could be mistaken for a
  // new result. That is what the silent movie probes.
  EXPECT_EQ(files->front().path(), scratch + "/addAudioOut/AudioOut.wav");
  auto audio = Asset::assetWithURL(files->front());
  ASSERT_TRUE(audio);
  EXPECT_NEAR(MediaTimeGetSeconds(audio->duration()), 1.0, 0.05);

  // The tool fails on a movie without sound: the earlier file is gone, not reused.
  EXPECT_FALSE(input->universialAudioURLsForMediaFile(URL::fileURLWithPath(silent), scratch, 32));
  EXPECT_FALSE(std::filesystem::exists(scratch + "/addAudioOut/AudioOut.wav"));

  EXPECT_FALSE(AVCInternalAVMediaAssetConverterInput::internalAVMediaAssetConverterForFileAtURL(
      URL::fileURLWithPath(folder.file("missing.mov")), nullptr, std::nullopt));
}

TEST(AVCInternalNonAVMediaAssetConverterInput, UniversalAudioFromAnOpenedInputIsOneFilePerChannel) {
  vardelune_testing::TemporaryFolder folder;
  const std::string source = folder.file("stereo.mov");
  // One channel holds 0.5 and the other -0.5, for 0.5 s. The maps put the picture first in the
  // file, so the audio is not stream 0 and has to be looked for.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5|-0.5:s=48000:d=0.5", "-f", "lavfi", "-i",
                                            "testsrc=size=64x64:rate=25:duration=0.5", "-map", "1", "-map", "0", "-c:v",
                                            "mjpeg", "-c:a", "pcm_s16le", source}));
  auto input = platform::ffmpeg::OpenInputFile(source, nullptr);
  ASSERT_NE(input, nullptr);
  const std::string scratch = folder.file("scratch");
  // No value at all means that the class cannot extract, which differs from the empty list
  // expected at the end of this test.
  EXPECT_FALSE(AVCInternalMediaAssetConverterInput::universialAudioURLsForFormatContext(input.get(), scratch, 32))
      << "the base has no audio road";
  auto files = AVCInternalNonAVMediaAssetConverterInput::universialAudioURLsForFormatContext(input.get(), scratch, 32);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  for (const auto& file : *files) {
    // Two steps up from the file must be the scratch folder, so each file lies in a folder
    // directly below it. The rfind from position 0 gives 0 only when that folder's name starts
    // with "Audio-".
    EXPECT_EQ(std::filesystem::path(file.path()).parent_path().parent_path(), std::filesystem::path(scratch));
    EXPECT_EQ(std::filesystem::path(file.path()).parent_path().filename().string().rfind("Audio-", 0), 0u);
    auto audio = Asset::assetWithURL(file);
    ASSERT_TRUE(audio);
    EXPECT_NEAR(MediaTimeGetSeconds(audio->duration()), 0.5, 0.05);
  }
  // Without an input the folder is still made and the list is empty.
  files = AVCInternalNonAVMediaAssetConverterInput::universialAudioURLsForFormatContext(nullptr, scratch, 32);
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

TEST(AVCInternalNonAVMediaAssetConverterInput, TracksByMediaTypeAndCompletions) {
  vardelune_testing::TemporaryFolder folder;
  vardelune_testing::TestMovieOptions movie;
  movie.frameCount = 10;
  movie.audioEncoder = "pcm_s16le";
  const std::string path = folder.file("clip.mov");
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(path, movie));
  const URL url = URL::fileURLWithPath(path);
  // A valid URL does not make up for a missing asset: the factory must give nothing.
  EXPECT_FALSE(AVCInternalNonAVMediaAssetConverterInput::internalNonAVMediaAssetConverterForAVMAsset(nullptr, nullptr,
                                                                                                     nullptr, url));
  auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
  ASSERT_TRUE(asset);
  auto input = AVCInternalNonAVMediaAssetConverterInput::internalNonAVMediaAssetConverterForAVMAsset(asset, nullptr,
                                                                                                     nullptr, url);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->tracksOfMediaType(kAVMediaTypeVideo).size(), 1u);
  EXPECT_EQ(input->tracksOfMediaType(kAVMediaTypeAudio).size(), 1u);
  EXPECT_TRUE(input->tracksOfMediaType(kAVMediaTypeTimecode).empty());
  EXPECT_TRUE(input->mediaFileHasDecodableAudioTracks(url, {}));
  EXPECT_FALSE(input->openAllReadMechanisms());

  // The semaphore starts at 0, so the wait succeeds only once the completion has signalled. The
  // call must both answer and answer with an error.
  DispatchSemaphore called(0);
  std::shared_ptr<Error> received;
  input->asynchronuslyConfigureInputTracks({}, {}, [&](const std::shared_ptr<Error>& error) {
    received = error;
    called.signal();
  });
  EXPECT_TRUE(called.wait(10));
  EXPECT_TRUE(received);

  // Two extractions in one folder use two folders.
  const std::string scratch = folder.file("scratch");
  auto first = input->universialAudioURLsForMediaFile(url, scratch, 32);
  auto second = input->universialAudioURLsForMediaFile(url, scratch, 32);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), 1u);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_NE(first->front().URLByDeletingLastPathComponent(), second->front().URLByDeletingLastPathComponent());
}
