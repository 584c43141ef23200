// The whole road of a transcode: a 10-second 1080p25 H.264 + PCM QuickTime
// movie with a start timecode, read through the platform URL reader
// ('2vuy' pictures, linear PCM) and written through the platform movie
// writer as ProRes 422 HQ + PCM with its timecode track, beside
// `ffmpeg -c:v prores_ks -profile:v 3 -c:a pcm_s16le` doing the same in the
// same run, the two alternating. Prints our time over the command's (below
// 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "media/assets_io/write/AVMFoundationMediaURLWriter.h"
#include "media/assets_io/write/AVMFoundationMediaWriterInput.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"

namespace {

// This is 10 s × 25 frames per second, and has to follow the duration and rate in the arguments
// that make the source.
constexpr int kFrames = 250;
// The low twelve bits, 0x019, give the 25 frames per second.
constexpr AVMVideoFrameRate k25p = 0x70019;

// The benchmark fills these in after its last iteration and main reads them. They stay 0 when it
// was filtered out or stopped early, and main then prints no summary.
double ourSeconds = 0, ffmpegSeconds = 0;

vardelune_testing::TemporaryFolder& Folder() {
  static vardelune_testing::TemporaryFolder folder;
  return folder;
}

// The source is encoded on the first call, which the benchmark makes before its loop, so this work
// is not timed. The start timecode given here is repeated as a constant in the writer's options
// and in the final check, and the three must agree.
const std::string& SourcePath() {
  static const std::string path = [] {
    std::string file = Folder().file("source.mov");
    std::string error;
    if (!vardelune_testing::RunFFmpeg(
            {"-f",       "lavfi",   "-i",        "testsrc2=size=1920x1080:rate=25:duration=10",
             "-f",       "lavfi",   "-i",        "sine=frequency=440:sample_rate=48000:duration=10",
             "-c:v",     "libx264", "-preset",   "veryfast",
             "-pix_fmt", "yuv420p", "-c:a",      "pcm_s16le",
             "-ac",      "2",       "-timecode", "01:00:00:00",
             file},
            &error)) {
      std::fprintf(stderr, "could not write the source: %s\n", error.c_str());
      file.clear();
    }
    return file;
  }();
  return path;
}

// One pull loop per track, each on its writer input's queue; true when the
// file is complete and holds every frame.
bool transcodeThroughReaderAndWriter(const std::string& source, const std::string& target) {
  // Every iteration writes to the same path, so the previous result is removed first. On the first
  // pass there is nothing to remove, which is why the return value is ignored.
  std::remove(target.c_str());
  auto reader =
      AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(source));
  if (!reader) return false;
  auto pictures = AVMFoundationVideoMediaEssence::mediaEssence();
  pictures->setPixelFormat(platform::FourCharCode("2vuy"));
  const platform::Dictionary videoOptions{
      {kAVMOutputEssenceKey, platform::Value(std::static_pointer_cast<AVMMediaEssence>(pictures))}};
  auto videoOutputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, &videoOptions);
  // No audio format is asked for; the one the output settles on is taken from its options further
  // down and handed to the writer.
  auto audioOutputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr);
  // Exactly one track of each kind is expected, because the rest of the function drives one video
  // and one audio loop.
  if (videoOutputs.size() != 1 || audioOutputs.size() != 1 || !reader->addOutput(videoOutputs[0]) ||
      !reader->addOutput(audioOutputs[0]))
    return false;
  auto video = videoOutputs[0], audio = audioOutputs[0];

  auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(target), nullptr);
  if (!writer) return false;
  auto prores = AVMFoundationVideoMediaEssence::mediaEssence();
  prores->setVideoCodec("apch");
  prores->setVideoCodecType(platform::FourCharCode("apch"));
  // Nothing here sets a size or rate on this essence. The code relies on the reader having filled
  // them in on the object it was given in the options, so these lines must come after the video
  // output is made.
  prores->setDimensions(pictures->dimensions());
  prores->setFrameRate(pictures->frameRate());
  prores->setPixelFormat(platform::FourCharCode("2vuy"));
  platform::Dictionary videoSettings{{kAVMOutputEssenceKey, platform::Value(prores)}};
  // The writer gets the same essence the audio output reads with, so both ends agree on the sample
  // format.
  platform::Dictionary audioSettings{{kAVMOutputEssenceKey, audio->options().objectForKey(kAVMOutputEssenceKey)}};
  auto videoInput = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(
      writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &videoSettings));
  auto audioInput = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(
      writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, &audioSettings));
  if (!videoInput || !audioInput || !writer->addWriterInput(videoInput) || !writer->addWriterInput(audioInput))
    return false;
  auto timecodeTrack =
      platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeTimecode, std::nullopt);
  // The start, 01:00:00:00, is a constant and is not read from the source's own timecode track.
  const platform::Dictionary timecodeOptions{
      {kAVMTimecodeFrameRateKey, k25p}, {kAVMTimecodeEncodedStartTime, AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0)}};
  // The timecode track is tied to the video input before writing begins, and the short circuit
  // keeps writing from starting when that fails.
  if (!videoInput->createAssociationWithAssetWriterInput(timecodeTrack, platform::kAVTrackAssociationTypeTimecode,
                                                         &timecodeOptions) ||
      !writer->beginWritingMedia())
    return false;

  // Both loops signal the same semaphore, so it is waited on twice, and it does not matter which
  // track ends first.
  platform::DispatchSemaphore pulled(0), finished(0);
  int frames = 0;
  videoInput->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(
      [&]() -> AVMMediaBufferRef {
        auto buffer = video->nextMediaBuffer();
        // The comparison adds 1 for a picture and 0 for the closing null, so the total is the
        // number of pictures. Only the video loop touches it until both loops have signalled.
        frames += buffer != nullptr;
        return buffer;
      },
      [&] { pulled.signal(); });
  audioInput->asynchronuslyPullAndWriteAllMediaBuffersFromBlock([&] { return audio->nextMediaBuffer(); },
                                                                [&] { pulled.signal(); });
  if (!pulled.wait(600) || !pulled.wait(600)) return false;
  // Both loops have ended by now, so no more buffers are due when the inputs are closed, and the
  // file is finished only after that.
  videoInput->markInputAsFinished();
  audioInput->markInputAsFinished();
  writer->finishMediaWritingWithCompletionHandler([&] { finished.signal(); });
  if (!finished.wait(600)) return false;
  // A signal says only that a callback ran. Whether the work succeeded is judged here, from the
  // count and the errors of the writer and both inputs.
  return frames == kFrames && !writer->error() && !videoInput->error() && !audioInput->error();
}

// The two runs alternate, ours first, so that a change in the machine's load
// falls on both alike; each pair's ratio is kept.
std::vector<double> pairRatios;

// The target is reused on every pass, so -y is needed to overwrite it without a question, and
// -nostdin keeps the command off the terminal. Profile 3 is ProRes 422 HQ, matching the 'apch'
// type on our side.
bool RunFFmpegCommand(const std::string& source, const std::string& target) {
  const auto result =
      platform::RunAndCapture("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", source, "-c:v", "prores_ks",
                                                  "-profile:v", "3", "-c:a", "pcm_s16le", target});
  return result.launched && result.terminationStatus == 0;
}

// The library's own time for this benchmark covers both sides together, so each side is timed by
// hand and reported as a counter.
void BM_ReaderAndWriterBesideFFmpegCommand(benchmark::State& state) {
  const std::string& source = SourcePath();
  if (source.empty()) return state.SkipWithError("no source");
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!transcodeThroughReaderAndWriter(source, Folder().file("ours.mov"))) return state.SkipWithError("failed");
    // This one reading ends our time and starts the command's, so nothing falls between the two.
    const auto middle = std::chrono::steady_clock::now();
    if (!RunFFmpegCommand(source, Folder().file("ffmpeg.mov"))) return state.SkipWithError("ffmpeg failed");
    const auto end = std::chrono::steady_clock::now();
    const double oursNow = std::chrono::duration<double>(middle - start).count();
    const double theirsNow = std::chrono::duration<double>(end - middle).count();
    ours += oursNow;
    theirs += theirsNow;
    // With 6 s for ours and 8 s for the command, 0.75 is kept for this pair.
    pairRatios.push_back(oursNow / theirsNow);
  }
  // These are means over the iterations, so main's overall ratio equals that of the summed times
  // and can differ from the mean of the pair ratios.
  ourSeconds = ours / static_cast<double>(state.iterations());
  ffmpegSeconds = theirs / static_cast<double>(state.iterations());
  state.counters["ours_s"] = ourSeconds;
  state.counters["ffmpeg_s"] = ffmpegSeconds;
  // The result must be what the command makes: ProRes 422 HQ, PCM, timecode.
  const auto probe = platform::RunAndCapture(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_tag_string,codec_name:stream_tags=timecode",
                           "-of", "compact", Folder().file("ours.mov")});
  // The check runs after the timed loop, on the file left by the last iteration. Each missing item
  // is reported, not only the first.
  for (const char* wanted : {"codec_tag_string=apch", "codec_name=pcm_s16le", "timecode=01:00:00:00"})
    if (probe.standardOutput.find(wanted) == std::string::npos) {
      std::fprintf(stderr, "the transcoded movie lacks %s:\n%s", wanted, probe.standardOutput.c_str());
      state.SkipWithError("wrong output");
    }
}
BENCHMARK(BM_ReaderAndWriterBesideFFmpegCommand)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ourSeconds > 0 && ffmpegSeconds > 0) {
    std::printf(
        "10 s 1080p H.264 + PCM to ProRes 422 HQ + PCM: reader and writer %.3f s, ffmpeg command %.3f s, "
        "ratio %.2f (below 1 is faster); pairs:",
        ourSeconds, ffmpegSeconds, ourSeconds / ffmpegSeconds);
    // The pairs are printed in the order they ran, which shows whether one odd pass explains the
    // overall ratio.
    for (const double ratio : pairRatios) std::printf(" %.2f", ratio);
    std::printf("\n");
  }
  return 0;
}
