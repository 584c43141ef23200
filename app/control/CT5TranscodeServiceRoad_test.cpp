// The sound and time of what users bring, through the road a queued item
// takes: the application's own preset options and source groups, sent as a
// list task to the real transcode service, the output probed with ffprobe
// and its sound decoded by ffmpeg. Every expectation comes from the source:
// its own tracks and channels (each with a tone of its own), where its sound
// starts against its pictures, its rate and its start timecode.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "app/control/CT5TranscodeManager.h"
#include "app/control/CT5TranscodeMediaInformation.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "format_detection/HDFMetadataKeys.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/keyed_archive.h"
#include "testing/seams/test_setting.h"
#include "platform/ipc/connection.h"
#include "platform/process/process.h"
#include "services/transcode/ORVMediaListConversionRoad.h"
#include "tasks/CCSFileConversionSource.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "testing/ari_test_frame.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"
#include "testing/process_fixtures.h"
#include "testing/runtime_fixtures.h"
#include "utilities/ORVApplication.h"

namespace fs = std::filesystem;
namespace sel = ccs_selector;
using vardelune_testing::RunFFmpeg;

namespace {

// The longest audio frame of the outputs' encoders (MPEG audio layer II).
constexpr double kOneAudioFrame = 1152.0 / 48000;
constexpr double kPresent = 0.015;  // amplitude of a tone that is there
constexpr double kAbsent = 0.005;   // amplitude of one that is not
// A tone mixed down with seven others (7.1 into one channel) keeps less.
constexpr double kPresentInAMix = 0.01;

// --- what ffprobe and ffmpeg tell of a file ---

using Stream = vardelune_testing::ProbedStream;
struct Probed {
  std::vector<Stream> streams;
  std::string timecode;  // where the file keeps its start timecode
  std::vector<Stream> ofType(const std::string& type) const {
    std::vector<Stream> found;
    for (const auto& stream : streams)
      if (stream.type == type) found.push_back(stream);
    return found;
  }
};

double RateOf(const std::string& text) {
  const size_t slash = text.find('/');
  const double numerator = std::strtod(text.c_str(), nullptr);
  const double denominator = slash == std::string::npos ? 1 : std::strtod(text.c_str() + slash + 1, nullptr);
  return denominator > 0 ? numerator / denominator : 0;
}

// The pictures last as many frames as they count (an MPEG stream's own
// duration leaves its last frame out).
Probed Probe(const std::string& path) {
  Probed probed{vardelune_testing::ProbeStreams(path, true), vardelune_testing::ProbeStartTimecode(path)};
  for (auto& stream : probed.streams) {
    if (stream.type == "video" && stream.frames > 0 && RateOf(stream.frameRate) > 0)
      stream.duration = double(stream.frames) / RateOf(stream.frameRate);
  }
  return probed;
}

// The DNxHD rate nearest to a rate: DNxHD has profiles at these only.
double NearestDNxHDRate(double rate) {
  const double rates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 50, 60000.0 / 1001};
  return *std::min_element(std::begin(rates), std::end(rates),
                           [rate](double a, double b) { return std::fabs(a - rate) < std::fabs(b - rate); });
}

// A track's sound as ffmpeg decodes it (at the track's own rate), and the
// amplitude of one of its tones in a channel over half a second.
std::vector<float> DecodeSound(const std::string& path, size_t audioIndex) {
  return vardelune_testing::DecodeSoundWithFFmpeg(path, audioIndex);
}
double ToneAmplitude(const std::vector<float>& samples, int channels, int rate, int channel, double frequency,
                     double from) {
  return vardelune_testing::ToneAmplitude(samples, channels, channel, rate, frequency, from);
}

// What ffprobe tells of each audio track's samples: rate, codec and bits a
// sample (0 where the codec keeps none).
struct SoundFormat {
  int rate = 0;
  std::string codec;
  int bits = 0;
};
std::vector<SoundFormat> SoundFormatsOf(const std::string& path) {
  const auto flat = vardelune_testing::ProbeFlat(path, {"-select_streams", "a", "-show_streams"});
  std::vector<SoundFormat> formats;
  for (size_t k = 0;; ++k) {
    const std::string key = "streams.stream." + std::to_string(k) + ".";
    const auto codec = flat.find(key + "codec_name");
    if (codec == flat.end()) break;
    SoundFormat format;
    format.codec = codec->second;
    const auto number = [&](const char* name) {
      const auto found = flat.find(key + name);
      return found == flat.end() ? 0 : std::atoi(found->second.c_str());
    };
    format.rate = number("sample_rate");
    format.bits = number("bits_per_raw_sample");
    if (format.bits == 0) format.bits = number("bits_per_sample");
    formats.push_back(format);
  }
  return formats;
}

// Seconds into the decoded stream where the sound first and last passes a
// tenth of the tones' level; -1 when it never does.
constexpr float kAudible = 0.0125f;
double SoundOnset(const std::vector<float>& samples, int channels, int rate) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) > kAudible) return double(i / size_t(std::max(channels, 1))) / rate;
  return -1;
}
double SoundEnd(const std::vector<float>& samples, int channels, int rate) {
  for (size_t i = samples.size(); i-- > 0;)
    if (std::fabs(samples[i]) > kAudible) return double(i / size_t(std::max(channels, 1)) + 1) / rate;
  return -1;
}

// Seconds into the decoded stream where its first silence of at least a
// tenth of a second after `after` begins; -1 when there is none.
double SilenceAfter(const std::vector<float>& samples, int channels, int rate, double after) {
  const size_t frames = samples.size() / size_t(std::max(channels, 1));
  const size_t needed = size_t(rate) / 10;
  size_t run = 0;
  for (size_t f = size_t(std::max(0.0, after) * rate); f < frames; ++f) {
    bool quiet = true;
    for (int c = 0; c < channels && quiet; ++c)
      quiet = std::fabs(samples[f * size_t(channels) + size_t(c)]) <= kAudible;
    run = quiet ? run + 1 : 0;
    if (run == needed) return double(f + 1 - needed) / rate;
  }
  return -1;
}

// The tone of each channel of a decoded track: the candidate the channel
// holds most of.
std::vector<double> TonesOfChannels(const std::vector<float>& samples, int channels, int rate,
                                    const std::vector<double>& candidates, double from) {
  std::vector<double> tones;
  for (int c = 0; c < channels; ++c) {
    double best = 0, loudest = 0;
    for (const double tone : candidates) {
      const double amplitude = ToneAmplitude(samples, channels, rate, c, tone, from);
      if (amplitude > loudest) {
        loudest = amplitude;
        best = tone;
      }
    }
    tones.push_back(best);
  }
  return tones;
}

// Where a track's sound starts and ends against the pictures, by its
// samples: padding a container lays out (MXF) does not count.
struct Placement {
  double lead = 0;  // sound start less picture start
  double tail = 0;  // sound end less picture end
  double gap = -1;  // a pause within the sound less picture start; -1: none
};
Placement PlacementOfSound(const Stream& audio, int rate, const std::vector<float>& samples, const Stream& video) {
  const double start = audio.start;
  const double onset = SoundOnset(samples, audio.channels, rate);
  const double pause = SilenceAfter(samples, audio.channels, rate, onset);
  const double end = SoundEnd(samples, audio.channels, rate);
  return Placement{start + onset - video.start, start + end - (video.start + video.duration),
                   pause >= 0 && pause < end ? start + pause - video.start : -1};
}

// --- sources as users bring them ---

std::string Sine(double frequency, double seconds) {
  return "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=" + std::to_string(seconds);
}

struct Source {
  std::string name{};
  std::string path{};  // what is dropped: a file or a folder
  // The tones of each audio track (which channel holds which is read from
  // the source itself).
  std::vector<std::vector<double>> tones{};
  // The file holding the source's pictures and sound together, probed for
  // where its sound starts and ends against its pictures; empty when they
  // live apart (a card's channel files).
  std::string soundAndPictures{};
  std::vector<std::string> separateSoundFiles{};
  // A frame folder's pictures: as many as this, at the rate the window
  // shows for the folder.
  int pictureFrames = 0;
  bool sequence = false;
  bool burnTimecode = false;
};

constexpr size_t kSourceCount = 25;

// Makes the source of the given place in the table.
bool MakeSource(const std::string& root, size_t place, Source* made) {
  size_t next = 0;
  // Each source below is made only when it is the one asked for.
  auto wanted = [&] { return next++ == place; };
  std::vector<Source> table;
  std::vector<Source>* sources = &table;
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  auto tone = [](double frequency, double seconds = 2) {
    return std::vector<std::string>{"-f", "lavfi", "-i", Sine(frequency, seconds)};
  };
  std::string error;
  auto make = [&](const std::vector<std::string>& arguments, const std::string& path) {
    auto all = arguments;
    all.push_back(path);
    return RunFFmpeg(all, &error);
  };

  if (wanted()) {
    Source four{.name = "four mono tracks in MXF", .path = root + "/four.mxf", .tones = {{300}, {500}, {700}, {900}}};
    four.soundAndPictures = four.path;
    if (!make(join({picture,
                    tone(300),
                    tone(500),
                    tone(700),
                    tone(900),
                    {"-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-c:v", "mpeg2video", "-c:a",
                     "pcm_s16le", "-timecode", "10:00:00:00"}}),
              four.path))
      return false;
    sources->push_back(four);
  }

  if (wanted()) {
    Source stereoMono{
        .name = "stereo and mono tracks in QuickTime", .path = root + "/stereo mono.mov", .tones = {{300, 500}, {900}}};
    stereoMono.soundAndPictures = stereoMono.path;
    if (!make(join({picture,
                    tone(300),
                    tone(500),
                    tone(900),
                    {"-filter_complex", "[1:a][2:a]amerge=inputs=2[stereo]", "-map", "0:v", "-map", "[stereo]", "-map",
                     "3:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-timecode", "10:00:00:00"}}),
              stereoMono.path))
      return false;
    sources->push_back(stereoMono);
  }

  if (wanted()) {
    // The fourth channel is the low-frequency one.
    Source surround{
        .name = "5.1 in one track", .path = root + "/surround.mov", .tones = {{300, 500, 700, 80, 1100, 1300}}};
    surround.soundAndPictures = surround.path;
    if (!make(join({picture,
                    tone(300),
                    tone(500),
                    tone(700),
                    tone(80),
                    tone(1100),
                    tone(1300),
                    {"-filter_complex", "[1:a][2:a][3:a][4:a][5:a][6:a]join=inputs=6:channel_layout=5.1[sound]", "-map",
                     "0:v", "-map", "[sound]", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}}),
              surround.path))
      return false;
    sources->push_back(surround);
  }

  // A P2 card: the clip's pictures and its four channel files.
  for (const char* sampleFormat : {"pcm_s16le", "pcm_s24le"}) {
    if (!wanted()) continue;
    Source card{.name = std::string("P2 card with four channel files in ") + sampleFormat,
                .path = root + "/P2/CONTENTS/VIDEO/0001AB.MXF",
                .tones = {{300}, {500}, {700}, {900}}};
    fs::create_directories(root + "/P2/CONTENTS/VIDEO");
    fs::create_directories(root + "/P2/CONTENTS/AUDIO");
    fs::create_directories(root + "/P2/CONTENTS/CLIP");
    if (!make(join({picture, {"-c:v", "mpeg2video", "-timecode", "01:00:00:00"}}), card.path)) return false;
    const double channelTones[] = {300, 500, 700, 900};
    for (int channel = 0; channel < 4; ++channel) {
      const std::string file = root + "/P2/CONTENTS/AUDIO/0001AB0" + std::to_string(channel) + ".MXF";
      // One PCM channel per OP-Atom file, as P2 cards keep their sound.
      if (!make(join({tone(channelTones[channel]), {"-c:a", sampleFormat, "-f", "mxf_opatom"}}), file)) return false;
      card.separateSoundFiles.push_back(file);
    }
    std::ofstream(root + "/P2/CONTENTS/CLIP/0001AB.XML")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main>\n<ClipContent>\n<ClipName>0001AB</ClipName>\n"
           "</ClipContent>\n</P2Main>\n";
    sources->push_back(card);
  }

  for (const char* extension : {"mpg", "ts"}) {
    if (!wanted()) continue;
    Source late{.name = std::string("sound 0.3 s after the pictures in .") + extension,
                .path = root + "/late." + extension,
                .tones = {{440}}};
    late.soundAndPictures = late.path;
    std::vector<std::string> arguments = join({picture, {"-itsoffset", "0.3"}, tone(440, 1.7)});
    arguments.insert(arguments.end(), {"-c:v", "mpeg2video", "-c:a", "mp2"});
    if (std::string(extension) == "ts") arguments.insert(arguments.end(), {"-f", "mpegts"});
    if (!make(arguments, late.path)) return false;
    sources->push_back(late);
  }

  struct Sequence {
    const char* name;
    const char* extension;
    const char* rate;  // the sidecar's, none when empty
    const char* timecode;
  };
  for (const Sequence& made : {Sequence{"SHOTA", "png", "24", "05:00:00:00"},
                               Sequence{"SHOTB", "tif", "23.976", "06:00:00:00"}, Sequence{"SHOTC", "png", "", ""}}) {
    if (!wanted()) continue;
    Source sequence{.name = std::string(made.extension) + " sequence" +
                            (*made.rate ? std::string(" at ") + made.rate : "") +
                            (*made.rate ? " with a sidecar" : " without a sidecar"),
                    .path = root + "/" + made.name};
    sequence.sequence = true;
    fs::create_directories(sequence.path);
    if (!RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "91",
                    sequence.path + "/" + made.name + "_%04d." + made.extension},
                   &error))
      return false;
    if (*made.rate) {
      std::ofstream(sequence.path + "/" + made.name + ".XML")
          << "<clip><input_rate>" << made.rate << "</input_rate><start_tc>" << made.timecode << "</start_tc></clip>\n";
    }
    sources->push_back(sequence);
  }

  if (wanted()) {
    // A CinemaDNG folder whose metadata names no rate, its timecode burnt in.
    Source dng{.name = "CinemaDNG folder", .path = root + "/A001C002"};
    dng.sequence = true;
    dng.burnTimecode = true;
    if (!vardelune_testing::WriteDNGTestClip(dng.path, 20)) return false;
    sources->push_back(dng);
  }

  if (wanted()) {
    // A film-rate movie: every output keeps its rate and start timecode.
    Source film{.name = "23.976 fps movie", .path = root + "/film rate.mov", .tones = {{300, 500}}};
    film.soundAndPictures = film.path;
    if (!make(join({{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=24000/1001:duration=2"},
                    tone(300),
                    tone(500),
                    {"-filter_complex", "[1:a][2:a]amerge=inputs=2[stereo]", "-map", "0:v", "-map", "[stereo]", "-c:v",
                     "mpeg4", "-c:a", "pcm_s16le", "-timecode", "01:00:00:00"}}),
              film.path))
      return false;
    sources->push_back(film);
  }

  if (wanted()) {
    Source silent{.name = "picture-only clip", .path = root + "/pictures only.mov"};
    silent.soundAndPictures = silent.path;
    if (!make(join({picture, {"-c:v", "mpeg4"}}), silent.path)) return false;
    sources->push_back(silent);
  }
  // Every sample format a movie's sound comes in, two tones in two channels.
  for (const char* sampleFormat : {"pcm_s24le", "pcm_s32le", "pcm_f32le"}) {
    if (!wanted()) continue;
    Source pcm{.name = std::string("stereo ") + sampleFormat + " in QuickTime",
               .path = root + "/" + sampleFormat + ".mov",
               .tones = {{300, 500}}};
    pcm.soundAndPictures = pcm.path;
    if (!make(join({{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=2"},
                    tone(300),
                    tone(500),
                    {"-filter_complex", "[1:a][2:a]amerge=inputs=2[stereo]", "-map", "0:v", "-map", "[stereo]", "-c:v",
                     "libx264", "-c:a", sampleFormat}}),
              pcm.path))
      return false;
    sources->push_back(pcm);
  }

  if (wanted()) {
    // Planar float samples, as the AAC decoder gives them.
    Source aac{.name = "AAC in MPEG-4", .path = root + "/aac.mp4", .tones = {{300, 500}}};
    aac.soundAndPictures = aac.path;
    if (!make(join({picture,
                    tone(300),
                    tone(500),
                    {"-filter_complex", "[1:a][2:a]amerge=inputs=2[stereo]", "-map", "0:v", "-map", "[stereo]", "-c:v",
                     "libx264", "-c:a", "aac", "-b:a", "192k"}}),
              aac.path))
      return false;
    sources->push_back(aac);
  }

  // 5.1 and 7.1 in one 24-bit track (the fourth channel the low-frequency one).
  struct Surround {
    const char* layout;
    std::vector<double> tones;
  };
  for (const Surround& surround : {Surround{"5.1", {300, 500, 700, 80, 1100, 1300}},
                                   Surround{"7.1", {300, 500, 700, 80, 1100, 1300, 1500, 1700}}}) {
    if (!wanted()) continue;
    Source made{.name = std::string(surround.layout) + " in one 24-bit track",
                .path = root + "/surround " + surround.layout + ".mov",
                .tones = {surround.tones}};
    made.soundAndPictures = made.path;
    std::vector<std::vector<std::string>> parts = {picture};
    std::string graph;
    for (size_t c = 0; c < surround.tones.size(); ++c) {
      parts.push_back(tone(surround.tones[c]));
      graph += "[" + std::to_string(c + 1) + ":a]";
    }
    graph += "join=inputs=" + std::to_string(surround.tones.size()) + ":channel_layout=" + surround.layout + "[sound]";
    parts.push_back({"-filter_complex", graph, "-map", "0:v", "-map", "[sound]", "-c:v", "mpeg4", "-c:a", "pcm_s24le"});
    if (!make(join(parts), made.path)) return false;
    sources->push_back(made);
  }

  if (wanted()) {
    Source mono{.name = "mono at 44.1 kHz", .path = root + "/MONO441.mov", .tones = {{440}}};
    mono.soundAndPictures = mono.path;
    if (!make(join({picture,
                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a",
                     "pcm_s16le"}}),
              mono.path))
      return false;
    sources->push_back(mono);
  }

  if (wanted()) {
    // A pause in the sound a second into the pictures shows where it lies.
    Source early{.name = "sound from 0.22 s before to 0.32 s before the end of the pictures in .ts",
                 .path = root + "/early.ts",
                 .tones = {{440}}};
    early.soundAndPictures = early.path;
    if (!make(join({{"-itsoffset", "0.22"},
                    picture,
                    tone(440, 1.9),
                    {"-af", "volume=enable='between(t,1.22,1.42)':volume=0", "-c:v", "mpeg2video", "-c:a", "mp2", "-f",
                     "mpegts"}}),
              early.path))
      return false;
    sources->push_back(early);
  }

  if (wanted()) {
    // A clip whose sound stops long before its pictures: the track is
    // filled with silence to the pictures' end.
    Source shortSound{.name = "sound shorter than the pictures", .path = root + "/short sound.mov", .tones = {{440}}};
    shortSound.soundAndPictures = shortSound.path;
    if (!make(join({{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3.6"},
                    tone(440, 1),
                    {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}}),
              shortSound.path))
      return false;
    sources->push_back(shortSound);
  }

  // ARRI frame folders: one with its clip's WAV, one without beside it.
  auto arriFolder = [&](const std::string& folder, bool withSound) {
    fs::create_directories(folder);
    if (!vardelune_testing::WriteAriTestFolder(folder, 50)) return false;
    if (!withSound) return true;
    return make(
        join({tone(300),
              tone(500),
              {"-filter_complex", "[0:a][1:a]amerge=inputs=2[stereo]", "-map", "[stereo]", "-c:a", "pcm_s24le"}}),
        folder + "/A001C001.wav");
  };
  if (wanted()) {
    Source arri{.name = "ARRI folder with its WAV", .path = root + "/ARRI_WAV", .tones = {{300, 500}}};
    arri.sequence = true;
    arri.pictureFrames = 50;
    arri.separateSoundFiles = {arri.path + "/A001C001.wav"};
    if (!arriFolder(arri.path, true)) return false;
    sources->push_back(arri);
  }
  if (wanted()) {
    Source dng{.name = "CinemaDNG folder with its WAV", .path = root + "/A001C003", .tones = {{300, 500}}};
    dng.sequence = true;
    dng.pictureFrames = 50;
    dng.separateSoundFiles = {dng.path + "/A001C003.wav"};
    if (!vardelune_testing::WriteDNGTestClip(dng.path, 50)) return false;
    // As long as its 50 frames at the folder's 25 fps: the frame-sequence
    // reader settles a folder's rate from its sound's length.
    if (!make(join({tone(300, 2),
                    tone(500, 2),
                    {"-filter_complex", "[0:a][1:a]amerge=inputs=2[stereo]", "-map", "[stereo]", "-c:a", "pcm_s16le"}}),
              dng.separateSoundFiles.front()))
      return false;
    sources->push_back(dng);
  }

  if (wanted()) {
    Source alone{.name = "ARRI folder without a WAV beside one with", .path = root + "/ARRI_NOWAV"};
    alone.sequence = true;
    if (!arriFolder(root + "/ARRI_WAV", true) || !arriFolder(alone.path, false)) return false;
    sources->push_back(alone);
  }

  if (table.size() != 1) return false;
  *made = table.front();
  return true;
}

// --- the application's side ---

// The detail the metadata service makes of a dropped item: the format
// utility that recognises it, the decoders that find its pictures, their
// metadata merged, and the metadata of the clip's separate sound files.
std::shared_ptr<HDFMediaFileDetail> DiscoveredDetail(const std::string& path) {
  auto aggregate = HDFFormatAggregate::sharedInstance();
  const platform::URL url = platform::URL::fileURLWithPath(path);
  auto found = std::make_shared<std::promise<std::pair<HDFUtilityRef, platform::URL>>>();
  auto answered = std::make_shared<std::once_flag>();
  aggregate->discoverFormatUtilityForItemAtURL(
      url, aggregate->orderedUtilitiesByFormatDiscoverySpeed(),
      [found, answered](const HDFUtilityRef& utility, const platform::URL& item, HDFFormatNodeType) {
        std::call_once(*answered, [&] { found->set_value({utility, item}); });
      });
  auto answer = found->get_future();
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return nullptr;
  const auto [utility, item] = answer.get();
  const HDFUtilityList decoders = aggregate->videoDecodersIdentifyingAVideoTrackInFileAtURL(url);
  platform::Dictionary merged;
  for (const auto& decoder : decoders) {
    const auto values = decoder->metadataDictionaryForFileAtURL(url, nullptr);
    if (!values.empty()) merged = decoder->mergeMetadataDictionariesInListOrderedByPriority({values, merged});
  }
  if (utility) {
    const auto values = utility->metadataDictionaryForFileAtURL(item.isValid() ? item : url, nullptr);
    if (!values.empty()) merged = utility->mergeMetadataDictionariesInListOrderedByPriority({values, merged});
  }
  if (const platform::Array* externals = merged.arrayForKey(kHDFMediaMetadataExternalAudioURLs)) {
    platform::Dictionary sound;
    for (const auto& value : *externals) {
      const platform::URL file = value.isURL() ? value.urlValue() : platform::URL::fileURLWithPath(value.stringValue());
      platform::Dictionary fileMetadata;
      for (const HDFUtilityRef& engine :
           HDFUtilityList{HDFAppleAVUtility::sharedInstance(), HDFFFmpegUtility::sharedInstance()}) {
        const auto values = engine->metadataDictionaryForFileAtURL(file, nullptr);
        if (!values.empty())
          fileMetadata = engine->mergeMetadataDictionariesInListOrderedByPriority({values, fileMetadata});
      }
      if (!fileMetadata.empty()) sound.set(file.path(), platform::Value(std::move(fileMetadata)));
    }
    merged.set(kHDFMediaMetadataExternalAudioInfoDictionary, platform::Value(std::move(sound)));
  }
  HDFUtilityList format;
  if (utility) format.push_back(utility);
  return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, decoders, format,
                                                          std::make_shared<platform::Dictionary>(merged));
}

struct PresetChoice {
  const char* name;
  const char* codecId;
  uint64_t extensionIndex;
  bool builtIn = false;  // the built-in preset of the codec, not a new one
  // The Audio tab's choices; the source's where not given.
  int64_t audioFormat = kCT5AudioFormatNative;
  int64_t sampleRate = 0;
  int64_t channels = 0;
  int64_t sampleSize = 0;
};
constexpr PresetChoice kPresets[] = {
    {.name = "ProRes", .codecId = kCT5ProRes422Id, .extensionIndex = 0},
    {.name = "H.264 .mov", .codecId = kCT5H264Id, .extensionIndex = 0},
    {.name = "H.264 .mp4", .codecId = kCT5H264Id, .extensionIndex = 1},
    {.name = "DNxHD", .codecId = kCT5AvidDNxHDId, .extensionIndex = 0},
    {.name = "MPEG-2", .codecId = kCT5MPEG2Id, .extensionIndex = 0},
    {.name = "JPEG 2000", .codecId = kCT5JPEG2000Id, .extensionIndex = 0},
    {.name = "Motion JPEG", .codecId = kCT5MotionJPEGId, .extensionIndex = 0},
    {.name = "built-in H.264", .codecId = kCT5H264Id, .extensionIndex = 0, .builtIn = true},
    {.name = "ProRes with 24-bit mono PCM at 44.1 kHz",
     .codecId = kCT5ProRes422Id,
     .extensionIndex = 0,
     .audioFormat = kCT5AudioFormatLPCM,
     .sampleRate = 44100,
     .channels = 1,
     .sampleSize = 24},
    {.name = "MPEG-2 in one channel at 44.1 kHz",
     .codecId = kCT5MPEG2Id,
     .extensionIndex = 0,
     .sampleRate = 44100,
     .channels = 1},
};

std::shared_ptr<CT5Preset> PresetFor(const PresetChoice& choice, const Source& source) {
  auto preset = choice.builtIn ? CT5PresetManager::h264Preset() : std::make_shared<CT5Preset>();
  preset->setSelectedVideoCodecId(std::string(choice.codecId));
  preset->updateSelectedExtensionForVideoCodecId(choice.codecId, choice.extensionIndex);
  preset->setAddQTTimecodeTrack(true);
  preset->setOverlayATimecodeSequence(source.burnTimecode);
  if (choice.audioFormat != kCT5AudioFormatNative) preset->setSelectedAudioFormatType(choice.audioFormat);
  if (choice.sampleRate > 0) preset->setSelectedAudioSampleRate(choice.sampleRate);
  if (choice.channels > 0) preset->setSelectedAudioChannelCount(choice.channels);
  if (choice.sampleSize > 0) preset->setSelectedAudioSampleSize(choice.sampleSize);
  return preset;
}

// The task the queue sends for one item with the preset: a timecode track
// asked for (and burnt-in timecode where the source wants it tested).
std::shared_ptr<CCSInternalDistributedMediaListConversionTask> TaskFor(
    const std::vector<std::shared_ptr<HDFMediaFileDetail>>& details, const std::shared_ptr<CT5Preset>& preset) {
  auto options = CT5Preset::conversionOptionsForPreset(preset->copy(), details);
  if (!options) return nullptr;
  auto manager = CT5TranscodeManager::create(CT5TranscodeManagerEnvironment{});
  std::vector<CCSFileConversionSourceList> groups;
  std::vector<CT5TranscodeSourceFile> files;
  for (const auto& detail : details)
    files.push_back({detail, CT5TranscodeMediaInformation::informationForMediaFileDetail(detail, nullptr)});
  manager->constructTranscodeGroupsAndAudioOmissionRegistryForListOfTranscodeFileInterfaces(
      files, nullptr,
      [&](const std::vector<CCSFileConversionSourceList>& made, const platform::Dictionary&) { groups = made; });
  return CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      std::string("taskId-road"), CT5Application::sharedInstance()->distributedId(), groups, std::nullopt, options);
}

// --- the real transcode service ---

struct Outcome {
  int64_t status = -1;
  std::string path;
  std::vector<double> progress;
  std::string log;
};

class ServiceRoad {
 public:
  ServiceRoad() {
    auto root = std::make_shared<platform::ipc::RootObject>(CCSServicesCommClientSideProtocolInternal());
    root->setHandler(sel::kUpdateCompletionPercentageForTaskWithId, [this](const platform::Array& arguments) {
      std::lock_guard lock(mutex_);
      progress_.push_back(arguments[1].doubleValue());
      changed_.notify_all();
      return platform::Value();
    });
    root->setHandler(sel::kDistributedFileConversionTaskWithIDHasComeToAnEnd, [this](const platform::Array& arguments) {
      std::lock_guard lock(mutex_);
      ended_ = {arguments[1].integerValue(), arguments[2].stringValue()};
      changed_.notify_all();
      return platform::Value();
    });
    connection_ = platform::ipc::Connection::registerName(CT5Application::sharedInstance()->distributedId(), root);
  }

  bool ready() const { return connection_ != nullptr; }

  // Runs the task in a service of its own and waits for its end report.
  Outcome convert(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                  const std::string& folder) {
    {
      std::lock_guard lock(mutex_);
      progress_.clear();
      ended_.reset();
    }
    Outcome outcome;
    auto service = platform::ChildProcess::launch(std::string(VARDELUNE_BUILD_DIR) + "/tests/ORVTranscodeDaemon", {},
                                                  std::nullopt, platform::ProcessOutputMode::Capture);
    if (!service) return outcome;
    const auto name =
        CCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(service->pid());
    auto proxy = platform::ipc::Proxy::lookup(name, CCSServicesCommDaemonProtocolInternal(), 50);
    if (proxy && proxy->call(sel::kForceDaemonTemporaryFolderToPath, {folder}).boolValue()) {
      proxy->call(
          sel::kInvokeEncodeVideoConversionForTask,
          {platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task)), uint64_t{0}, uint64_t{0}});
      std::unique_lock lock(mutex_);
      // The service's captured output is read while it runs, so a service
      // that logs much never blocks on a full pipe.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240);
      while (!ended_ && std::chrono::steady_clock::now() < limit) {
        changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return ended_.has_value(); });
        lock.unlock();
        service->isRunning();
        lock.lock();
      }
      if (ended_) {
        outcome.status = ended_->first;
        outcome.path = ended_->second;
        // The last report may be handled after the end on another thread.
        changed_.wait_for(lock, std::chrono::seconds(5),
                          [this] { return !progress_.empty() && progress_.back() >= 1.0; });
      }
      outcome.progress = progress_;
    }
    service->sendSignal(SIGKILL);
    service->waitUntilExit(10);
    outcome.log = service->standardError();
    return outcome;
  }

 private:
  std::shared_ptr<platform::ipc::Connection> connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<double> progress_;
  std::optional<std::pair<int64_t, std::string>> ended_;
};

// --- the table ---

class TranscodeServiceRoad : public ::testing::TestWithParam<size_t> {
 protected:
  static void SetUpTestSuite() {
    HDFRegisterFormatUtilities();
    CT5Preset::registerArchiveClasses();
    ORVMediaListConversionRoad::registerArchivableClasses();
    CCSInternalDistributedTask::registerArchivableClasses();
  }
  vardelune_testing::PrivateRuntime runtime_;
  vardelune_testing::ScopedEnvironmentVariable parentWatch_{platform::kParentWatchSecondsTestSetting, "0.5"};
};

TEST_P(TranscodeServiceRoad, EverySoundAndTimeOfTheSourceReachesTheOutput) {
  const std::string media = runtime_.root() + "/media";
  fs::create_directories(media);
  Source source;
  ASSERT_TRUE(MakeSource(media, GetParam(), &source));
  SCOPED_TRACE(source.name);

  auto detail = DiscoveredDetail(source.path);
  ASSERT_TRUE(detail);
  std::string sourceTimecode;
  double sourceRate = 0;  // of its pictures; 0 when nothing states one
  // The rate and start timecode the window shows for a sequence.
  if (source.sequence) {
    const platform::Value* code = detail->metadata()->find(kHDFMediaMetadataFrameRate);
    if (code && code->isNumber())
      sourceRate = AVMFrameRate::numericFrameRateForVideoFrameRate(code->unsignedIntegerValue());
    sourceTimecode = detail->metadata()->stringForKey(kHDFMediaMetadataTextualStartTimecode);
  }

  // What the source holds, by ffprobe and its decoded sound: each track's
  // channels, samples, the tone of each channel, and where the sound lies
  // against the pictures.
  std::vector<double> everyTone;
  for (const auto& track : source.tones) everyTone.insert(everyTone.end(), track.begin(), track.end());
  std::vector<int> sourceChannels;
  std::vector<SoundFormat> sourceFormats;
  std::vector<std::vector<double>> sourceTones;
  std::optional<Placement> sourcePlacement;
  const auto learn = [&](const std::string& file, size_t index, const Stream& audio, const Stream& video) {
    const std::vector<float> sound = DecodeSound(file, index);
    const SoundFormat format = SoundFormatsOf(file).at(index);
    sourceChannels.push_back(audio.channels);
    sourceFormats.push_back(format);
    sourceTones.push_back(TonesOfChannels(sound, audio.channels, format.rate, everyTone,
                                          SoundOnset(sound, audio.channels, format.rate) + 0.2));
    sourcePlacement = PlacementOfSound(audio, format.rate, sound, video);
  };
  if (!source.soundAndPictures.empty()) {
    const Probed probed = Probe(source.soundAndPictures);
    ASSERT_EQ(probed.ofType("video").size(), 1u);
    const auto audio = probed.ofType("audio");
    for (size_t k = 0; k < audio.size(); ++k) learn(source.soundAndPictures, k, audio[k], probed.ofType("video")[0]);
    sourceTimecode = probed.timecode;
    sourceRate = RateOf(probed.ofType("video")[0].frameRate);
  } else if (!source.separateSoundFiles.empty()) {
    Stream video;
    if (source.pictureFrames > 0) {
      // A frame folder's pictures start at its time zero; how long they last
      // depends on the rate they are written at (the end is judged then).
      video.start = 0;
      video.duration = 0;
    } else {
      const Probed pictures = Probe(source.path);
      sourceTimecode = pictures.timecode;
      sourceRate = RateOf(pictures.ofType("video")[0].frameRate);
      video = pictures.ofType("video")[0];
    }
    for (const auto& file : source.separateSoundFiles) {
      const Probed sound = Probe(file);
      ASSERT_EQ(sound.ofType("audio").size(), 1u) << file;
      // A separate sound file starts with its clip.
      Stream audio = sound.ofType("audio")[0];
      audio.start = video.start;
      learn(file, 0, audio, video);
    }
  }
  ASSERT_EQ(sourceChannels.size(), source.tones.size());

  ServiceRoad road;
  ASSERT_TRUE(road.ready());
  for (const PresetChoice& choice : kPresets) {
    SCOPED_TRACE(choice.name);
    const auto preset = PresetFor(choice, source);
    // What the preset's Audio tab shows it writes: a channel count, rate and
    // sample size it names, else each track's own.
    const CT5PresetAudioOutput named = CT5Preset::audioOutputOfPreset(*preset);
    auto task = TaskFor({detail}, preset);
    ASSERT_TRUE(task);
    const std::string folder = runtime_.scratchBase() + "/CTCommDaemon-" + choice.name;
    const Outcome outcome = road.convert(task, folder);
    ASSERT_EQ(outcome.status, kCCSConversionStatusCompleted) << outcome.log;
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_LE(*std::max_element(outcome.progress.begin(), outcome.progress.end()), 1.0);
    EXPECT_DOUBLE_EQ(outcome.progress.back(), 1.0);
    EXPECT_EQ(outcome.log.find("left out"), std::string::npos) << "every part of the preset is in the output";
    EXPECT_EQ(outcome.log.find("Failed to encode"), std::string::npos) << "every buffer is encoded";

    const Probed output = Probe(outcome.path);
    const auto video = output.ofType("video");
    ASSERT_EQ(video.size(), 1u) << outcome.path;
    // Every picture of the source: a track of sound never ends them early.
    if (sourceRate > 0 && source.pictureFrames == 0 && !source.soundAndPictures.empty()) {
      const Stream pictures = Probe(source.soundAndPictures).ofType("video")[0];
      EXPECT_NEAR(video[0].duration, pictures.duration, 0.05) << "the pictures' length";
    }
    const auto audio = output.ofType("audio");
    const std::vector<SoundFormat> formats = SoundFormatsOf(outcome.path);
    // Every track of the source, each its own track in its own channels
    // (MPEG audio holds at most two: more are downmixed).
    ASSERT_EQ(audio.size(), sourceChannels.size()) << outcome.path;
    ASSERT_EQ(formats.size(), audio.size());
    const bool mpegAudio = choice.codecId == std::string(kCT5MPEG2Id);
    const bool mxf = choice.codecId == std::string(kCT5AvidDNxHDId);
    for (size_t k = 0; k < audio.size(); ++k) {
      SCOPED_TRACE("audio track " + std::to_string(k + 1));
      const int own = named.channels > 0 ? int(named.channels) : sourceChannels[k];
      const int wanted = mpegAudio ? std::min(own, 2) : own;
      ASSERT_EQ(audio[k].channels, wanted);
      // The rate the preset names, else the track's own (MXF holds 48 kHz
      // only, and the log says so).
      const int rate = formats[k].rate;
      if (named.sampleRate > 0) {
        EXPECT_EQ(rate, named.sampleRate);
      } else if (mxf) {
        EXPECT_EQ(rate, 48000);
        if (sourceFormats[k].rate != 48000) {
          EXPECT_NE(outcome.log.find("48000 Hz"), std::string::npos) << "the changed rate is told";
        }
      } else {
        EXPECT_EQ(rate, sourceFormats[k].rate);
      }
      // Linear PCM in the size the preset names, else the track's own.
      if (formats[k].codec.rfind("pcm_", 0) == 0) {
        if (named.sampleSize > 0) {
          EXPECT_EQ(formats[k].bits, named.sampleSize) << formats[k].codec;
        } else if (sourceFormats[k].codec.rfind("pcm_", 0) == 0) {
          // MXF holds 16 and 24-bit linear PCM only, and the log says so.
          const int held = mxf ? std::min(sourceFormats[k].bits, 24) : sourceFormats[k].bits;
          EXPECT_EQ(formats[k].bits, held) << formats[k].codec;
          if (held != sourceFormats[k].bits) {
            EXPECT_NE(outcome.log.find("the track is written as pcm_s24le"), std::string::npos) << "the size is told";
          }
        }
      }
      const std::vector<float> sound = DecodeSound(outcome.path, k);
      const double onset = SoundOnset(sound, audio[k].channels, rate);
      ASSERT_GE(onset, 0) << "the track holds its sound";
      const double measured = onset + 0.2;  // past the encoders' first frames
      const std::vector<double>& mine = sourceTones[k];
      for (const double tone : everyTone) {
        const bool ofThisTrack = std::find(mine.begin(), mine.end(), tone) != mine.end();
        if (audio[k].channels == sourceChannels[k]) {
          // Channel by channel: each holds its own tone and no other.
          for (int c = 0; c < audio[k].channels; ++c) {
            const double amplitude = ToneAmplitude(sound, audio[k].channels, rate, c, tone, measured);
            if (mine[size_t(c)] == tone) {
              EXPECT_GT(amplitude, kPresent) << tone << " Hz in channel " << c;
            } else {
              EXPECT_LT(amplitude, kAbsent) << tone << " Hz in channel " << c;
            }
          }
        } else {
          // Mixed at a downmix's levels (or spread over more channels): the
          // track's own tones (the low-frequency channel is not carried),
          // none of another track's.
          double loudest = 0;
          for (int c = 0; c < audio[k].channels; ++c)
            loudest = std::max(loudest, ToneAmplitude(sound, audio[k].channels, rate, c, tone, measured));
          const bool lowFrequency = mine.size() >= 6 && tone == mine[3];
          if (ofThisTrack && !lowFrequency) {
            EXPECT_GT(loudest, kPresentInAMix) << tone << " Hz";
          } else if (!ofThisTrack) {
            EXPECT_LT(loudest, kAbsent) << tone << " Hz";
          }
        }
      }
      // Placed against the pictures as in the source, and as long as they
      // are (silence fills what the source's sound leaves).
      ASSERT_TRUE(sourcePlacement);
      const Placement placed = PlacementOfSound(audio[k], rate, sound, video[0]);
      double sourceTail = sourcePlacement->tail;
      if (source.pictureFrames > 0) sourceTail -= source.pictureFrames / RateOf(video[0].frameRate);
      // Sound before the pictures stays before them, or is cut off where the
      // container starts its sound with its pictures.
      const bool cut = sourcePlacement->lead < -kOneAudioFrame && std::fabs(placed.lead) <= kOneAudioFrame;
      if (!cut) {
        EXPECT_NEAR(placed.lead, sourcePlacement->lead, kOneAudioFrame) << "start against the pictures";
      }
      if (sourcePlacement->gap >= 0) {
        EXPECT_NEAR(placed.gap, sourcePlacement->gap, kOneAudioFrame) << "its pause against the pictures";
      }
      EXPECT_NEAR(placed.tail, sourceTail, kOneAudioFrame) << "end against the pictures";
      const double trackEnd = audio[k].start + double(sound.size() / size_t(audio[k].channels)) / rate;
      EXPECT_NEAR(trackEnd, video[0].start + video[0].duration, 2 * kOneAudioFrame) << "the track's end";
    }
    // The source's rate (a sequence's as the window shows it); DNxHD writes
    // a rate it has no profile for at its nearest one, and says so.
    if (sourceRate > 0) {
      const double written = mxf ? NearestDNxHDRate(sourceRate) : sourceRate;
      EXPECT_NEAR(RateOf(video[0].frameRate), written, 0.01) << video[0].frameRate;
      if (mxf && std::fabs(written - sourceRate) > 0.01) {
        // Told on the item: the line names it and both rates.
        const std::string item = fs::path(source.path).filename().string();
        char rates[64];
        std::snprintf(rates, sizeof rates, "at %.3f frames per second: %s is written at %.3f", sourceRate, item.c_str(),
                      written);
        const size_t told = outcome.log.find(rates);
        EXPECT_NE(told, std::string::npos) << "the changed rate is told: " << rates;
        EXPECT_NE(outcome.log.rfind("DNxHD has no", told), std::string::npos);
      }
    }
    // The start timecode, in every file: a timecode track, MXF's
    // component, the MPEG-2 pictures' GOP headers.
    if (!sourceTimecode.empty() && sourceTimecode != kHDFMetadataValueUnknown) {
      EXPECT_EQ(output.timecode, sourceTimecode);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, TranscodeServiceRoad, ::testing::Range<size_t>(0, kSourceCount));

// Two chapters of one recording converted into one file, the first with a
// few milliseconds of sound (as a camera leaves a chapter that ended at
// once): the pictures of both, and the sound of each where it lies against
// its own pictures, silence between.
TEST_F(TranscodeServiceRoad, ChaptersFollowOneAnotherWithTheirOwnSound) {
  const std::string media = runtime_.root() + "/media";
  fs::create_directories(media);
  std::string error;
  const std::string first = media + "/GH010007.MP4", second = media + "/GH020007.MP4";
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                         Sine(440, 0.021), "-c:v", "libx264", "-c:a", "aac", first},
                        &error))
      << error;
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", Sine(660, 2),
                 "-af", "volume=enable='between(t,1,1.2)':volume=0", "-c:v", "libx264", "-c:a", "aac", second},
                &error))
      << error;
  std::vector<std::shared_ptr<HDFMediaFileDetail>> details;
  for (const auto& path : {first, second}) {
    details.push_back(DiscoveredDetail(path));
    ASSERT_TRUE(details.back()) << path;
  }
  ServiceRoad road;
  ASSERT_TRUE(road.ready());
  Source none;
  for (const PresetChoice& choice : kPresets) {
    SCOPED_TRACE(choice.name);
    auto task = TaskFor(details, PresetFor(choice, none));
    ASSERT_TRUE(task);
    const Outcome outcome = road.convert(task, runtime_.scratchBase() + "/CTCommDaemon-" + choice.name);
    ASSERT_EQ(outcome.status, kCCSConversionStatusCompleted) << outcome.log;
    const Probed output = Probe(outcome.path);
    const auto video = output.ofType("video");
    const auto audio = output.ofType("audio");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NEAR(video[0].duration, 4.0, 0.05) << "the pictures of both chapters";
    const int rate = SoundFormatsOf(outcome.path).at(0).rate;
    const int channels = audio[0].channels;
    const std::vector<float> sound = DecodeSound(outcome.path, 0);
    // A time against the pictures, in the decoded stream.
    const auto decoded = [&](double seconds) { return seconds - audio[0].start + video[0].start; };
    const double trackEnd = audio[0].start + double(sound.size() / size_t(channels)) / rate;
    EXPECT_NEAR(trackEnd, video[0].start + video[0].duration, 2 * kOneAudioFrame) << "the track's end";
    double second440 = 0, first660 = 0, second660 = 0;
    for (int c = 0; c < channels; ++c) {
      first660 = std::max(first660, ToneAmplitude(sound, channels, rate, c, 660, decoded(0.5)));
      second660 = std::max(second660, ToneAmplitude(sound, channels, rate, c, 660, decoded(2.3)));
      second440 = std::max(second440, ToneAmplitude(sound, channels, rate, c, 440, decoded(2.3)));
    }
    EXPECT_LT(first660, kAbsent) << "the first chapter holds silence after its sound";
    EXPECT_GT(second660, kPresent) << "the second chapter's sound";
    EXPECT_LT(second440, kAbsent);
    const double pause = SilenceAfter(sound, channels, rate, decoded(2.1));
    ASSERT_GE(pause, 0);
    EXPECT_NEAR(pause + audio[0].start - video[0].start, 3.0, kOneAudioFrame) << "the second chapter's pause";
  }
}

}  // namespace
