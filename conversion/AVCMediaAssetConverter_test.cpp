#include "conversion/AVCMediaAssetConverter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/media/ffmpeg_support.h"
#include "platform/media/media_settings.h"
#include "testing/media_fixtures.h"

using vardelune_testing::RunFFmpeg;
using vardelune_testing::TemporaryFolder;

namespace {

platform::URL File(const std::string& path) { return platform::URL::fileURLWithPath(path); }

}  // namespace

TEST(AVCMediaAssetConverter, AvFoundationCanHandleNativleyByTheFirstVideoAndAudioInputs) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // ffmpeg arguments before the output; none: a test movie
    bool converter;
    bool native;
  } cases[] = {
      {"mjpeg.mov",
       {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i",
        "sine=sample_rate=48000:duration=1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"},
       true,
       true},
      {"h264.mov", {}, true, false},  // 'avc1' tracks are left to FFmpeg
      {"tone.wav", {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:a", "pcm_s16le"}, true, true},
      {"vorbis.mkv",
       {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i",
        "sine=sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libvorbis"},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    std::string path = folder.file(c.name);
    if (c.arguments.empty()) {
      ASSERT_TRUE(vardelune_testing::WriteTestMovie(path, {}));
    } else {
      auto arguments = c.arguments;
      arguments.push_back(path);
      ASSERT_TRUE(RunFFmpeg(arguments));
    }
    auto converter =
        AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(path), std::nullopt, folder.path());
    ASSERT_EQ(converter != nullptr, c.converter);
    if (!converter) continue;
    EXPECT_EQ(converter->avFoundationCanHandleNativley(), c.native);
    EXPECT_EQ(converter->assetReader() != nullptr, c.native);
    EXPECT_EQ(converter->nonNativeMediaFileAsset() != nullptr, !c.native);
    EXPECT_EQ(converter->intermediateAudioRequired(), !c.native);
    EXPECT_FALSE(converter->decoderInputs().empty());
    EXPECT_TRUE(converter->externalAudioURLs().empty());
  }
  TemporaryFolder folder;
  std::string garbage = folder.file("garbage.mov");
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(garbage, 4096));
  EXPECT_EQ(
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(garbage), std::nullopt, folder.path()),
      nullptr);
}

TEST(AVCMediaAssetConverter, Ima4AudioGetsASideFileInAPrivateFolder) {
  TemporaryFolder folder;
  // Quotes and blanks reach the audio converter as one argument.
  std::string path = folder.file("it's \"ima4\" audio.mov");
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-ac", "2", "-c:a", "adpcm_ima_qt", path}));
  std::vector<platform::URL> extra{File(folder.file("extra.wav"))};
  auto first = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(path), extra, folder.path());
  auto second =
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(path), std::nullopt, folder.path());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->intermediateAudioRequired());
  auto firstAudio = first->externalAudioURLs();
  auto secondAudio = second->externalAudioURLs();
  ASSERT_EQ(firstAudio.size(), 2u);
  ASSERT_EQ(secondAudio.size(), 1u);
  EXPECT_EQ(firstAudio[0], extra[0]);
  const platform::URL& sideFile = firstAudio[1];
  EXPECT_EQ(sideFile.lastPathComponent(), "AudioOut.wav");
  EXPECT_EQ(std::filesystem::path(sideFile.path()).parent_path().filename().string().rfind("addAudioOut-", 0), 0u);
  // Two conversions never share one side file.
  EXPECT_NE(sideFile, secondAudio[0]);
  EXPECT_GT(std::filesystem::file_size(sideFile.path()), 44u * 1000);  // about 1 s of 16-bit stereo
}

TEST(AVCMediaAssetConverter, VolumeFactories) {
  TemporaryFolder folder;
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-frames:v", "5", folder.file("f_%02d.png")}));
  auto sequence = AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
      platform::URL::fileURLWithPath(folder.path(), true), std::nullopt, folder.path());
  ASSERT_NE(sequence, nullptr);
  ASSERT_NE(sequence->imageVolume(), nullptr);
  EXPECT_EQ(sequence->imageVolume()->videoFrameRate(), 0x4001Eu);
  ASSERT_NE(sequence->nonNativeMediaFileAsset(), nullptr);
  EXPECT_EQ(sequence->nonNativeMediaFileAsset()->naturalTimeRange().duration, 5u);
  EXPECT_FALSE(sequence->avFoundationCanHandleNativley());
  TemporaryFolder empty;
  const auto emptyURL = platform::URL::fileURLWithPath(empty.path(), true);
  EXPECT_EQ(AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(emptyURL, std::nullopt, ""),
            nullptr);
  EXPECT_EQ(AVCMediaAssetConverter::arriRawMediaAssetConverterForMultiMediaFileAtURL(emptyURL, std::nullopt, ""),
            nullptr);
  EXPECT_EQ(AVCMediaAssetConverter::cinemanDNGMediaAssetConverterForMultiMediaFileAtURL(emptyURL, std::nullopt, ""),
            nullptr);
  EXPECT_EQ(AVCMediaAssetConverter::redRawMediaAssetConverterForMultiMediaFileAtURL(File(empty.file("x.R3D")),
                                                                                    std::nullopt, ""),
            nullptr);
}

namespace {

// Codec ids and packet counts per stream type of a file, read by FFmpeg.
struct StreamSummary {
  AVCodecID video = AV_CODEC_ID_NONE;
  AVCodecID audio = AV_CODEC_ID_NONE;
  size_t videoPackets = 0;
};

StreamSummary Summarize(const std::string& path) {
  StreamSummary summary;
  auto input = platform::media_detail::OpenInputFile(path, nullptr);
  if (!input) return summary;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* p = input->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && summary.video == AV_CODEC_ID_NONE) summary.video = p->codec_id;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && summary.audio == AV_CODEC_ID_NONE) summary.audio = p->codec_id;
  }
  summary.videoPackets = vardelune_testing::ReadPacketsDirectly(path, "video").size();
  return summary;
}

}  // namespace

TEST(AVCMediaAssetConverter, ExportsByPassThroughOrByReencodingForAPreset) {
  TemporaryFolder folder;
  std::string source = folder.file("source.mov");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000:duration=1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", source}));
  auto options = std::make_shared<AVCMediaConversionOptions>();
  auto video = std::make_shared<AVCVideoConversionOptions>();
  options->setVideoConversionOptions(video);

  std::string passed = folder.file("passed.mov");
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(passed, 100));  // replaced
  int calls = 0;
  std::shared_ptr<platform::Error> error;
  AVCMediaAssetConverter::exportMultiMediaFileAtURL(File(source), File(passed), options, [&](const auto& e) {
    ++calls;
    error = e;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, nullptr);
  StreamSummary remux = Summarize(passed);
  EXPECT_EQ(remux.video, AV_CODEC_ID_MJPEG);
  EXPECT_EQ(remux.audio, AV_CODEC_ID_PCM_S16LE);
  // A remux keeps every picture as it was stored.
  EXPECT_EQ(vardelune_testing::ReadPacketsDirectly(passed, "video"),
            vardelune_testing::ReadPacketsDirectly(source, "video"));

  video->setExportPreset("AVAssetExportPresetAppleProRes422LPCM");
  video->setVideoCodec("apcn");
  options->setVideoConversionOptions(video);  // the options keep a copy
  std::string encoded = folder.file("encoded.mov");
  calls = 0;
  AVCMediaAssetConverter::exportMultiMediaFileAtURL(File(source), File(encoded), options, [&](const auto& e) {
    ++calls;
    error = e;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, nullptr) << (error ? error->domain() : "");
  StreamSummary reencoded = Summarize(encoded);
  EXPECT_EQ(reencoded.video, AV_CODEC_ID_PRORES);
  EXPECT_EQ(reencoded.videoPackets, 25u);
  EXPECT_NE(reencoded.audio, AV_CODEC_ID_NONE);
  EXPECT_EQ(vardelune_testing::DecodeVideoDirectly(encoded).size(), 25u);

  calls = 0;
  AVCMediaAssetConverter::exportMultiMediaFileAtURL(File(folder.file("missing.mov")), File(encoded), options,
                                                    [&](const auto& e) {
                                                      ++calls;
                                                      error = e;
                                                    });
  EXPECT_EQ(calls, 1);
  EXPECT_NE(error, nullptr);
}

TEST(AVCMediaAssetConverter, SourceDescriptionsFromDecoderInputsAndVolumes) {
  TemporaryFolder folder;
  std::string source = folder.file("clip.mov");
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=30000/1001:duration=0.5", "-c:v", "mjpeg", source}));
  auto converter =
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(source), std::nullopt, folder.path());
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(converter->outputFrameDurationForAVMAssetVideoTrack(nullptr), platform::MediaTimeMake(1001, 30000));
  EXPECT_EQ(converter->decodedInputDimensionsForAVMAssetVideoTrack(nullptr), (platform::Size{176, 144}));

  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-frames:v", "3", folder.file("f_%02d.png")}));
  std::filesystem::remove(source);
  auto sequence = AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
      platform::URL::fileURLWithPath(folder.path(), true), std::nullopt, folder.path());
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(sequence->outputFrameDurationForAVMAssetVideoTrack(nullptr), platform::MediaTimeMake(1000, 30000));
  EXPECT_EQ(sequence->decodedInputDimensionsForAVMAssetVideoTrack(nullptr), (platform::Size{64, 48}));
  auto settings = AVCMediaAssetConverter::defaultVideoDecodingSettingsForCVPixelFormatType(0x32767579);
  EXPECT_EQ(settings.integerForKey(platform::kCVPixelBufferPixelFormatTypeKey), 0x32767579);
  EXPECT_NE(settings.dictionaryForKey(platform::kCVPixelBufferIOSurfacePropertiesKey), nullptr);
}
