// Small generated media files for tests: movies made with the libav
// encoders, a predictable picture and tone, direct decodes to compare
// against, and damaged copies.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vardelune_testing {

struct TestMovieOptions {
  int width = 320;
  int height = 180;
  int frameRateNumerator = 25;
  int frameRateDenominator = 1;
  int frameCount = 50;
  // FFmpeg encoder names; empty videoEncoder or audioEncoder leaves the track out.
  std::string videoEncoder = "libx264";
  std::string audioEncoder = "aac";
  int sampleRate = 48000;
  int channels = 2;
  // Start timecode of a timecode track ("HH:MM:SS:FF"); empty for none.
  std::string timecode = "01:00:00:00";
  // Container by FFmpeg muxer name ("mov", "mp4", "wav", ...).
  std::string container = "mov";
  // Movie index before the media data (QuickTime and MPEG-4).
  bool indexFirst = false;
};

// Options of a movie with its index first, as cameras and copy tools write
// it: a reader knows its whole duration before its data has all arrived, so
// it can be cut while it is read.
inline TestMovieOptions IndexFirstMovie(std::string videoEncoder, std::string audioEncoder, int frameCount = 500) {
  TestMovieOptions options;
  options.frameCount = frameCount;
  options.indexFirst = true;
  options.videoEncoder = std::move(videoEncoder);
  options.audioEncoder = std::move(audioEncoder);
  return options;
}

// Writes a movie to an absolute path; false with the reason in *error.
bool WriteTestMovie(const std::string& path, const TestMovieOptions& options, std::string* error = nullptr);

// The picture of frame `index` as 8-bit Y'CbCr 4:2:0 planes, each
// plane's rows packed: a diagonal gradient with a bright square that moves
// by one step per frame.
struct PlanarPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, cb, cr;
};
PlanarPicture TestPicture(int index, int width, int height);

// The tone of the test movies at sample n of channel c (a sine per channel).
float TestToneSample(int64_t n, int channel, int sampleRate);

// Every picture of the first video track decoded by libavcodec alone,
// converted to 4:2:0 8-bit when needed, with its presentation time in
// seconds. Empty on failure.
struct DecodedPicture {
  PlanarPicture picture;
  double seconds = 0;
};
std::vector<DecodedPicture> DecodeVideoDirectly(const std::string& path);

// The baseline of the read benchmarks: the first video track decoded by
// libavcodec (threads as the platform reader uses them) and every picture
// converted to packed 4:2:2 '2vuy' (uyvy422) by libswscale with the
// `ffmpeg` command's default scaler, into one reused buffer. The number of
// pictures, or -1 on failure. `None` only decodes (the lower bound of any
// reader); `Fastest` takes libswscale's unscaled path (chroma rows repeated).
enum class DirectConversion { None, Bicubic, Fastest };
int64_t DecodeTo2vuyDirectly(const std::string& path, DirectConversion conversion = DirectConversion::Bicubic);

// Every packet of the first stream of a media type ("video", "audio") as stored.
std::vector<std::vector<uint8_t>> ReadPacketsDirectly(const std::string& path, const std::string& mediaType);

// Runs /usr/bin/ffmpeg with the arguments (after "-nostdin -v error -y")
// and waits at most two minutes; false with its messages in *error.
bool RunFFmpeg(const std::vector<std::string>& arguments, std::string* error = nullptr);

// The streams of a file as ffprobe reports them, in stored order: media
// type ("video", "audio", "data"), codec name, start time in seconds (with
// edit lists applied), and with countFrames the frames it decodes. Empty
// when ffprobe refuses the file.
struct ProbedStream {
  std::string type;
  std::string codec;
  double start = 0;
  int64_t frames = -1;
  int width = 0;
  int height = 0;
  double duration = NAN;  // NAN when ffprobe tells none
  int channels = 0;
  std::string frameRate;  // as ffprobe writes it ("24000/1001")
};
// A transport stream's streams are listed once, not again for their program.
std::vector<ProbedStream> ProbeStreams(const std::string& path, bool countFrames = false);
// ffprobe's flat output with the given options ("-show_streams", …) as keys
// and values: "streams.stream.0.codec_name" -> "prores". Empty on failure.
std::map<std::string, std::string> ProbeFlat(const std::string& path, const std::vector<std::string>& options);
// The first `seconds` of an audio stream (0: the file's first) as the
// `ffmpeg` command decodes it: interleaved 32-bit float samples at the
// stream's own rate. Empty on failure.
std::vector<float> DecodeSoundWithFFmpeg(const std::string& path, size_t audioIndex, double seconds = 5);
// The amplitude of a sine of the frequency in one channel of interleaved
// samples, over `length` seconds from `from` (Goertzel's filter, one band);
// 0 when the samples do not reach that far.
double ToneAmplitude(const std::vector<float>& samples, int channels, int channel, int sampleRate, double frequency,
                     double from, double length = 0.5);
// The container's format names by ffprobe ("mov,mp4,m4a,3gp,3g2,mj2", "mxf"); empty on failure.
std::string ProbeFormatName(const std::string& path);
// The start timecode ffprobe reads from the file's container or a stream,
// else from the first picture's GOP header (where an MPEG program stream
// keeps it) ("HH:MM:SS:FF"); empty when it finds none.
std::string ProbeStartTimecode(const std::string& path);

// What users bring: a movie the `ffmpeg` command made from its test picture
// (320 x 180 at 25 fps) and a 440 Hz tone (48 kHz stereo), `seconds` long.
// videoCodec and audioCodec are ffmpeg encoder names (empty: no such track);
// `timecode` ("HH:MM:SS:FF", empty for none) is the start timecode.
struct FFmpegMovieOptions {
  std::string videoCodec = "mjpeg";
  std::string audioCodec = "pcm_s16le";
  double seconds = 4;
  int channels = 2;
  std::string timecode;
  std::vector<std::string> extraArguments;  // before the output name
};
bool WriteFFmpegMovie(const std::string& path, const FFmpegMovieOptions& options, std::string* error = nullptr);

// A copy of the first `keepBytes` bytes of a file.
bool WriteTruncatedCopy(const std::string& source, const std::string& target, size_t keepBytes);
// A file of pseudo-random bytes; with `header` first when given.
bool WriteGarbageFile(const std::string& path, size_t bytes, const std::string& header = {});

// A private temporary folder removed with its contents on destruction.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vardelune_testing
