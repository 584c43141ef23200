/*
 * Describes small fixture files through the asset pipeline and checks the compositions and readers
 * that come out. The first tests look at the tracks, their ids and their channels; the last takes
 * a described asset on to track pipelines, by hand and through the base builder. Files that cannot
 * be opened must give a null asset, which is why the results are asserted before their tracks are
 * used.
 */
#include "ffmpeg_access/FFMAssetFileIOPipeline.h"

#include <gtest/gtest.h>

#include "testing/media_fixtures.h"

namespace {

platform::URL Fixture(const char* name) {
  return platform::URL::fileURLWithPath(std::string(VARDELUNE_SOURCE_DIR) + "/testing/fixtures/ffmpeg_access/" + name);
}

TEST(FFMAssetFileIOPipelineTest, VideoSubtitleAudioGivesTracksZeroAndTwo) {
  // The quick and the probing description must agree on the tracks, so one set of checks serves
  // for both.
  for (bool picture : {false, true}) {
    const platform::URL url = Fixture("video_subtitle_audio.mkv");
    auto asset = picture ? FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(url)
                         : FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
    ASSERT_TRUE(asset);
    const auto tracks = asset->tracks();
    ASSERT_EQ(tracks.size(), 2u);
    // The subtitle stream is left out but still uses up its index: two tracks come out, with ids 0
    // and 2. A position in tracks() is therefore no substitute for a track id.
    EXPECT_EQ(tracks[0]->trackId(), 0);
    EXPECT_EQ(tracks[0]->mediaType(), kAVMMediaTypeVideo);
    EXPECT_EQ(tracks[0]->naturalFrameRate().frames, 25u);
    EXPECT_EQ(tracks[1]->trackId(), 2);
    EXPECT_EQ(tracks[1]->mediaType(), kAVMMediaTypeAudio);
    EXPECT_EQ(tracks[1]->channelRegistry().size(), 1u);
  }
}

TEST(FFMAssetFileIOPipelineTest, StereoAudioGetsOneChannelPerAudioChannel) {
  auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(Fixture("pcm_stereo_1s.wav"));
  ASSERT_TRUE(asset);
  ASSERT_EQ(asset->tracks().size(), 1u);
  const AVMChannelRegistry registry = asset->tracks()[0]->channelRegistry();
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_TRUE(registry.count(0) && registry.count(1));
}

TEST(FFMAssetFileIOPipelineTest, FilesThatDoNotOpenGiveNoAsset) {
  vardelune_testing::TemporaryFolder folder;
  // This file exists but holds no media, whereas the second path does not exist.
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(folder.file("noise.mov"), 2048));
  EXPECT_FALSE(
      FFMAssetFileIOPipeline::assetForMediaFileAtURL(platform::URL::fileURLWithPath(folder.file("noise.mov"))));
  EXPECT_FALSE(FFMAssetFileIOPipeline::assetForMediaFileAtURL(platform::URL::fileURLWithPath("/nonexistent.mov")));
}

TEST(FFMAssetFileIOPipelineTest, TrackPipelinesMakeFFmpegReaders) {
  FFMAssetTrackIOPipeline pipeline;
  auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(Fixture("mpeg4_pcm_2s.mov"));
  ASSERT_TRUE(asset);
  auto audioTrack = asset->tracks()[1];
  auto delegate = std::make_shared<FFMAssetTrackIOPipeline>();
  auto reader = pipeline.unconfiguredTrackReaderForMediaType(kAVMMediaTypeAudio, audioTrack, delegate);
  ASSERT_TRUE(std::dynamic_pointer_cast<FFMAudioAssetTrackReader>(reader));
  EXPECT_EQ(reader->assetTrack(), audioTrack);
  EXPECT_EQ(reader->frameManagementDelegate(), delegate);
  // Type 0 is neither audio nor video; this method falls back to an audio reader for it.
  EXPECT_TRUE(
      std::dynamic_pointer_cast<FFMAudioAssetTrackReader>(pipeline.preferredAssetTrackReaderInstanceForMediaType(0)));
  EXPECT_TRUE(
      std::dynamic_pointer_cast<FFMVideoAssetTrackReader>(pipeline.preferredAssetTrackReaderInstanceForMediaType(2)));
  // A plain base reader fails the cast, so the accessor answers null although a reader is set.
  pipeline.setTrackReader(std::make_shared<AVMAssetTrackReader>());
  EXPECT_FALSE(pipeline.ffmpegTrackReader());

  // The base builder makes FFmpeg track pipelines with configured readers.
  auto filePipeline =
      AVMAssetFileIOPipeline::pipelineForMediaFileAtURL<FFMAssetFileIOPipeline>(Fixture("mpeg4_pcm_2s.mov"));
  platform::DispatchSemaphore built(0);
  filePipeline->buildPipelineAsynchronouslyForAsset(asset, [&] { built.signal(); });
  ASSERT_TRUE(built.wait(30));
  const auto pipelines = filePipeline->trackIOPipelines();
  ASSERT_EQ(pipelines.size(), 2u);
  auto video = std::dynamic_pointer_cast<FFMAssetTrackIOPipeline>(pipelines[0]);
  ASSERT_TRUE(video && video->ffmpegTrackReader());
  // A reader stores its format context only at the end of a successful configuration, so this
  // shows that the builder configured it.
  EXPECT_TRUE(video->ffmpegTrackReader()->trackFormatContext());
}

}  // namespace
