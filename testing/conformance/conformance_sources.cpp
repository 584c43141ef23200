/*
 * Builds the media one table row describes, mostly from generated ffmpeg pictures and tones, and
 * records beside it what the result must hold. MakeSource picks a maker by the row's layout; the
 * maker writes its files below the folder and appends to MadeSource the path to open and a Clip
 * for each expected delivery. PictureSource, TonesOf and GapAt depend on the row alone, and
 * TonesOf and GapAt feed both the ffmpeg arguments and the Clip, so sound and expectation change
 * together. Movies and frames come before the sidecars and WAVs that share their folders. A failed
 * write ends the maker with false and leaves earlier files in place.
 */
#include "testing/conformance/conformance_sources.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testing/ari_test_frame.h"
#include "testing/card_fixtures.h"
#include "testing/card_tree_fixtures.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"

namespace fs = std::filesystem;
using namespace vardelune_testing;

namespace vardelune_conformance {

namespace {

// Fixed notation with four decimals, as ffmpeg options and filter expressions take it: 80 becomes
// "80.0000". Times finer than a tenth of a millisecond are lost.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

// Takes a fraction or a plain number: "30000/1001" gives about 29.97, "25" gives 25. Text that
// starts with no number makes stod throw.
double RateOf(const char* rate) {
  const std::string text(rate);
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// Keeps the rate exact where RateOf would round it. Without a slash, npos makes substr take the
// whole text and the denominator is 1. stoi stops at a decimal point, so a rate such as 23.976 has
// to come as a fraction.
void ParseRate(const char* rate, int* numerator, int* denominator) {
  const std::string text(rate);
  const size_t slash = text.find('/');
  *numerator = std::stoi(text.substr(0, slash));
  *denominator = slash == std::string::npos ? 1 : std::stoi(text.substr(slash + 1));
}

// Every channel has a tone of its own; a surround track's low-frequency
// channel (the fourth) a low one, as encoders band-limit it.
std::vector<double> TonesOf(const SourceRow& row) {
  // `channel` runs on across the tracks while `c` starts again in each. Two stereo tracks get 300,
  // 410, 520 and 630 Hz; one 5.1 track gets 300, 410, 520, 80, 740 and 850, the low channel still
  // using up its number.
  std::vector<double> tones;
  int channel = 0;
  for (const Track& track : row.tracks) {
    for (int c = 0; c < track.channels; ++c, ++channel) {
      const bool lfe = track.channels >= 6 && c == 3;
      tones.push_back(lfe ? 80.0 : 300.0 + 110.0 * channel);
    }
  }
  return tones;
}

// The sound's own length, and where its gap lies on the picture's clock
// (negative: too short for one).
double SoundLength(const SourceRow& row) {
  // Without a stated length the sound ends with the picture. A 4 s picture whose sound starts at 1
  // has 3 s of it; with a start of -0.5 it has 4.5 s.
  return row.soundSeconds > 0 ? row.soundSeconds : row.seconds - row.soundStart;
}
double GapAt(const SourceRow& row) {
  const double length = SoundLength(row);
  if (row.tracks.empty() || length < 0.3) return -1;
  // Half the sound's length, rounded to 10 ms to fall on the 10 ms frames ToneSource makes, then
  // moved to the picture's clock. With 3 s of picture and sound starting at 0.5, the length is
  // 2.5, its middle 1.25 and the result 1.75.
  return row.soundStart + std::round(length / 2 * 100) / 100;
}

// How fast the interlaced picture's bar runs: picture widths a second.
constexpr int kBarWidthsASecond = 4;

// The conformance picture at the row's size and rate. An interlaced one has
// a white bar moving along its top faster than its width a field, drawn at twice the rate and woven
// into fields, so that a woven picture scaled as one shows.
std::string PictureSource(const SourceRow& row, int width, int height, double seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // RGB first: a subsampled picture would round an odd side down.
  const std::string still = ",format=gbrp,drawbox=x=iw/4:y=ih/4:w=iw/2:h=ih/2:color=0xFD0000:t=fill";
  if (row.scan == Scan::Progressive) {
    return "color=c=0x606060:s=" + size + ":r=" + row.rate + ":d=" + Number(seconds) + still;
  }
  // One drawn frame becomes one field, so the sources run at twice the row's rate, kept as a
  // fraction: 30000/1001 turns into 60000/1001.
  int numerator = 0, denominator = 1;
  ParseRate(row.rate, &numerator, &denominator);
  const std::string fieldRate = std::to_string(2 * numerator) + "/" + std::to_string(denominator);
  const std::string bar = std::to_string(MovingBarWidth(width)) + "x" + std::to_string(std::max(2, height / 8));
  const bool top = row.scan == Scan::TopFieldFirst;
  // tinterlace weaves two drawn frames into one of the same height, which brings the rate back to
  // the row's; setfield then marks the field order, which has to agree with the weave. At 1920
  // wide and 50 fields a second the bar jumps 153.6 pixels a field against its width of 80, so the
  // two fields of a frame show it in separate places.
  return "color=c=0x606060:s=" + size + ":r=" + fieldRate + ":d=" + Number(seconds) + still +
         "[still];color=c=white:s=" + bar + ":r=" + fieldRate + ":d=" + Number(seconds) +
         "[bar];[still][bar]overlay=x='mod(t*" + std::to_string(kBarWidthsASecond * width) + "\\," +
         std::to_string(width) + ")':y=0,tinterlace=mode=" + (top ? "interleave_top" : "interleave_bottom") +
         ",setfield=" + (top ? "tff" : "bff");
}

}  // namespace

// PictureSource draws the bar with this same function, so the drawn width and the reported one
// agree. 1920 gives 80; below 96 the floor of 4 pixels takes over.
int MovingBarWidth(int pictureWidth) { return std::max(4, pictureWidth / 24); }

// The same formula as the overlay expression in PictureSource; change both together. At 1920 wide
// the bar runs 7680 pixels a second, so at 0.3 s it has covered 2304 and lies at 384.
double MovingBarLeft(int pictureWidth, double seconds) {
  return std::fmod(seconds * kBarWidthsASecond * pictureWidth, double(pictureWidth));
}

namespace {

// A sine of the frequency, silent for the gap (on the sound's own clock).
std::string ToneSource(double frequency, int sampleRate, double seconds, double gapOnSoundClock) {
  // Frames of 10 ms, so that the gap starts where it is asked to.
  std::string tone = "sine=frequency=" + Number(frequency) + ":sample_rate=" + std::to_string(sampleRate) +
                     ":samples_per_frame=" + std::to_string(sampleRate / 100) + ":duration=" + Number(seconds);
  // A negative start means a tone without a gap. Otherwise the volume filter is switched on just
  // for the gap: a start of 1.25 mutes from 1.25 to 1.31.
  if (gapOnSoundClock >= 0) {
    tone += ",volume=enable='between(t," + Number(gapOnSoundClock) + "," + Number(gapOnSoundClock + kGapSeconds) +
            ")':volume=0";
  }
  return tone;
}

// The channels of a layout in their order, so that the n-th tone lands on the n-th channel.
std::string JoinMap(const std::string& layout, int channels) {
  static const std::pair<const char*, const char*> kChannels[] = {
      {"stereo", "FL FR"}, {"quad", "FL FR BL BR"}, {"5.1", "FL FR FC LFE BL BR"}, {"7.1", "FL FR FC LFE BL BR SL SR"}};
  std::string names;
  // A layout outside the table leaves `names` empty, and the result is then an empty string, so
  // the join filter gets no map option and assigns the channels itself.
  for (const auto& [name, list] : kChannels)
    if (layout == name) names = list;
  std::string map;
  size_t start = 0;
  // Walks the space-separated names, pairing input c's single channel with the c-th name. Stereo
  // gives ":map=0.0-FL|1.0-FR". It ends at the shorter of the channel count and the name list.
  for (int c = 0; c < channels && start < names.size(); ++c) {
    size_t end = names.find(' ', start);
    if (end == std::string::npos) end = names.size();
    map += (c ? "|" : "") + std::to_string(c) + ".0-" + names.substr(start, end - start);
    start = end + 1;
  }
  return map.empty() ? std::string() : ":map=" + map;
}

const char* LayoutFor(const Track& track) {
  // A layout named by the track wins over the one its channel count suggests. Counts outside the
  // switch fall to mono, so a track of three channels, say, has to name its own.
  if (track.layout) return track.layout;
  switch (track.channels) {
    case 2:
      return "stereo";
    case 4:
      return "quad";
    case 6:
      return "5.1";
    case 8:
      return "7.1";
    default:
      return "mono";
  }
}

// What may differ between files made from one row. The card makers change the size for a proxy,
// the timecode for the parts of a span, or leave out the sound, while the row stays untouched. An
// empty timecode writes none.
struct MovieShape {
  int width = 0, height = 0;
  double seconds = 0;
  std::string timecode;
  bool withSound = true;
};

// One movie of the row's axes: its picture, its sound tracks (tones and
// gap), its scan, rate and timecode.
bool MakeMovie(const SourceRow& row, const MovieShape& shape, const std::string& path, std::string* error) {
  std::vector<std::string> arguments;
  // ffmpeg applies -itsoffset to the next input only, so it stands before the picture's. Sound
  // that starts before the picture is made by delaying the picture: a start of -0.5 puts the
  // picture at 0.5 and leaves the tones at 0.
  if (row.soundStart < 0 && shape.withSound) arguments.insert(arguments.end(), {"-itsoffset", Number(-row.soundStart)});
  std::string picture = PictureSource(row, shape.width, shape.height, shape.seconds);
  // Drops frames 2, 7, 12 and so on up to 97, which is 20 of the first 100, and keeps all later
  // ones. The kept frames hold their times, so the first part has uneven gaps and the rest runs
  // evenly.
  if (row.variableRate) picture += ",select='not(eq(mod(n\\,5)\\,2)*lt(n\\,100))'";
  arguments.insert(arguments.end(), {"-f", "lavfi", "-i", picture});

  const std::vector<double> tones = TonesOf(row);
  // Has to agree with SoundLength, from which GapAt takes the middle. They match while
  // shape.seconds equals row.seconds, as ShapeOf sets it.
  const double length = row.soundSeconds > 0 ? row.soundSeconds : shape.seconds - row.soundStart;
  const double gap = GapAt(row);
  std::string graph;
  std::vector<std::string> maps = {"-map", "0:v"};
  // Input 0 is the picture, so the tones count from 1, one input for each channel across all
  // tracks.
  int input = 1, channel = 0;
  if (shape.withSound) {
    for (size_t t = 0; t < row.tracks.size(); ++t) {
      const Track& track = row.tracks[t];
      std::string joined;
      for (int c = 0; c < track.channels; ++c, ++channel, ++input) {
        // Repeated for every tone, since the offset holds for one input.
        if (row.soundStart > 0) arguments.insert(arguments.end(), {"-itsoffset", Number(row.soundStart)});
        // GapAt answers on the picture's clock while the sine counts from its own start, so the
        // sound's start is taken off again: 1.75 with a start of 0.5 becomes 1.25.
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                           ToneSource(tones[size_t(channel)], track.sampleRate, length,
                                                      gap < 0 ? -1 : gap - row.soundStart)});
        joined += "[" + std::to_string(input) + ":a]";
      }
      // A mono track needs no join and is mapped straight from its input. `input` has already
      // moved past it, hence the minus one.
      if (track.channels == 1) {
        maps.insert(maps.end(), {"-map", std::to_string(input - 1) + ":a"});
      } else {
        // A first stereo track gives
        // "[1:a][2:a]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR[t0]". The label carries
        // the track's index, so it stays unique with mono tracks in between.
        if (!graph.empty()) graph += ";";
        graph += joined + "join=inputs=" + std::to_string(track.channels) + ":channel_layout=" + LayoutFor(track) +
                 JoinMap(LayoutFor(track), track.channels) + "[t" + std::to_string(t) + "]";
        maps.insert(maps.end(), {"-map", "[t" + std::to_string(t) + "]"});
      }
    }
  }
  if (!graph.empty()) arguments.insert(arguments.end(), {"-filter_complex", graph});
  // The maps are in track order, so output audio stream t is row.tracks[t]; the codec and sample
  // rate options further down address the streams by that number.
  arguments.insert(arguments.end(), maps.begin(), maps.end());

  const std::string codec = row.videoCodec;
  arguments.insert(arguments.end(), {"-c:v", codec});
  // Null leaves the pixel format, and likewise the profile, to the encoder's default.
  if (row.pixelFormat) arguments.insert(arguments.end(), {"-pix_fmt", row.pixelFormat});
  if (row.profile) arguments.insert(arguments.end(), {"-profile:v", row.profile});
  // DNxHD is defined for set bit rates at each picture size and rate, so the encoder has to be
  // told one.
  if (codec == "dnxhd") arguments.insert(arguments.end(), {"-b:v", "120M"});
  if (codec == "mpeg2video") arguments.insert(arguments.end(), {"-b:v", "8M"});
  // -field_order states the order for the file, and the encoder's own switch makes it code the
  // frames as interlaced; both follow the order PictureSource wove. ProRes codes each frame by
  // itself, so it takes the interlaced transform flag without the motion one.
  if (row.scan != Scan::Progressive) {
    const bool top = row.scan == Scan::TopFieldFirst;
    arguments.insert(arguments.end(), {"-field_order", top ? "tt" : "bb"});
    if (codec == "libx264") {
      arguments.insert(arguments.end(), {"-flags", "+ildct+ilme", "-x264-params", top ? "tff=1" : "bff=1"});
    } else if (codec == "mpeg2video") {
      arguments.insert(arguments.end(), {"-flags", "+ildct+ilme", "-top", top ? "1" : "0"});
    } else if (codec == "prores_ks") {
      arguments.insert(arguments.end(), {"-flags", "+ildct"});
    }
  }
  // Without this the muxer could fill the dropped frames with repeats and make the rate constant
  // again.
  if (row.variableRate) arguments.insert(arguments.end(), {"-vsync", "vfr"});
  if (shape.withSound) {
    for (size_t t = 0; t < row.tracks.size(); ++t) {
      const std::string index = std::to_string(t);
      arguments.insert(arguments.end(), {"-c:a:" + index, row.tracks[t].codec, "-ar:a:" + index,
                                         std::to_string(row.tracks[t].sampleRate)});
    }
  }
  if (!shape.timecode.empty()) arguments.insert(arguments.end(), {"-timecode", shape.timecode});
  arguments.push_back(path);
  // ffmpeg makes no folders. MakeCard relies on this too when it writes a sidecar next to a movie
  // just made.
  fs::create_directories(fs::path(path).parent_path());
  return RunFFmpeg(arguments, error);
}

// A null timecode becomes an empty one, which MakeMovie takes as no -timecode option.
MovieShape ShapeOf(const SourceRow& row) {
  return {
      .width = row.width, .height = row.height, .seconds = row.seconds, .timecode = row.timecode ? row.timecode : ""};
}

// A WAV of the row's first track (its tones and gap), `seconds` long.
bool MakeWAV(const SourceRow& row, const std::string& path, double seconds, std::string* error) {
  // A copy with the WAV's own length and a start of 0, so that GapAt puts the gap in the middle of
  // this file: 4 s gives 2.00.
  SourceRow sound = row;
  sound.soundSeconds = seconds;
  sound.soundStart = 0;
  // Needs at least one track. The first track's tones are also the first entries of TonesOf, so
  // channel c can index them directly.
  const Track& track = row.tracks.front();
  const std::vector<double> tones = TonesOf(row);
  const double gap = GapAt(sound);
  std::vector<std::string> arguments;
  std::string joined;
  for (int c = 0; c < track.channels; ++c) {
    arguments.insert(arguments.end(),
                     {"-f", "lavfi", "-i", ToneSource(tones[size_t(c)], track.sampleRate, seconds, gap)});
    joined += "[" + std::to_string(c) + ":a]";
  }
  if (track.channels > 1) {
    arguments.insert(arguments.end(), {"-filter_complex",
                                       joined + "join=inputs=" + std::to_string(track.channels) +
                                           ":channel_layout=" + LayoutFor(track) + "[s]",
                                       "-map", "[s]"});
  }
  // No folder is made here, unlike in MakeMovie, so the one that holds `path` has to exist by now.
  arguments.insert(arguments.end(), {"-c:a", track.codec, path});
  return RunFFmpeg(arguments, error);
}

// "HH:MM:SS:FF" as the frame count of a non-drop timecode at `base` frames a second.
int64_t FramesOf(const std::string& timecode, int base) {
  int h = 0, m = 0, s = 0, f = 0;
  // %*c skips whatever separates seconds and frames, so ":" and ";" both read. Fields that cannot
  // be read stay 0. "01:00:00:12" at 25 is 90012.
  std::sscanf(timecode.c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f);
  return ((int64_t(h) * 60 + m) * 60 + s) * base + f;
}
// The inverse of FramesOf, with `base` above 0: 90012 at 25 gives "01:00:00:12". Hours wrap at 24,
// so one frame past 23:59:59:24 is 00:00:00:00.
std::string TimecodeOf(int64_t frames, int base) {
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", (long long)(frames / base / 3600 % 24),
                (long long)(frames / base / 60 % 60), (long long)(frames / base % 60), (long long)(frames % base));
  return text;
}
// One decimal digit in each four bits, hours in the top byte: "10:20:30:12" becomes 0x10203012.
uint32_t BCDOf(const std::string& timecode) {
  int h = 0, m = 0, s = 0, f = 0;
  std::sscanf(timecode.c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f);
  auto bcd = [](int v) { return uint32_t((v / 10) << 4 | (v % 10)); };
  return bcd(h) << 24 | bcd(m) << 16 | bcd(s) << 8 | bcd(f);
}

// An XDCAM sidecar (<clip>M01.XML) whose LTC table starts at the timecode.
std::string XdcamSidecar(const std::string& timecode, int64_t frames, int fps) {
  int h = 0, m = 0, s = 0, f = 0;
  std::sscanf(timecode.c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f);
  char value[16];
  // The table's value runs backwards, frames first and hours last: "01:02:03:04" is written
  // "04030201". The closing entry below sits on the last frame, so 100 frames end at 99.
  std::snprintf(value, sizeof value, "%02d%02d%02d%02d", f, s, m, h);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.1.30\">\n"
         "<Duration value=\"" +
         std::to_string(frames) + "\"/>\n<LtcChangeTable tcFps=\"" + std::to_string(fps) +
         "\" halfStep=\"false\">\n<LtcChange frameCount=\"0\" value=\"" + value +
         "\" status=\"increment\"/>\n<LtcChange frameCount=\"" + std::to_string(frames - 1) +
         "\" value=\"00000000\" status=\"end\"/>\n</LtcChangeTable>\n</NonRealTimeMeta>\n";
}

// Fills in what follows from the row. Frame count, size and rate keep their defaults, as these are
// probed from picture files; a maker whose pictures are not a movie passes no files and sets them
// itself.
Clip MovieClip(const SourceRow& row, const std::string& name, std::vector<std::string> files) {
  Clip clip;
  clip.name = name;
  clip.pictureFiles = std::move(files);
  clip.tones = TonesOf(row);
  clip.variableRate = row.variableRate;
  clip.scan = row.scan;
  clip.gapAt = GapAt(row);
  return clip;
}

// Keeps what stands before the number pattern, less its separators: "shot_%04d" and "shot.%04d"
// both give "shot". A name without a pattern stays whole apart from trailing separators.
std::string SequenceFolderName(const SourceRow& row) {
  std::string name = row.frameName;
  name = name.substr(0, name.find('%'));
  while (!name.empty() && (name.back() == '_' || name.back() == '.')) name.pop_back();
  return name;
}

bool MakeSequence(const SourceRow& row, const std::string& root, MadeSource* made, std::string* error) {
  const std::string name = SequenceFolderName(row);
  const std::string folder = root + "/" + name;
  fs::create_directories(folder);
  const std::string extension = row.container;
  // Pixel formats for the deeper files, in the layout and byte order each encoder takes. Pairs of
  // extension and depth not listed here are written with 8 bits.
  const char* format = "rgb24";
  if (extension == "png" && row.bits == 16) format = "rgb48be";
  if (extension == "tif" && row.bits == 16) format = "rgb48le";
  if (extension == "dpx" && row.bits == 10) format = "gbrp10le";
  if (extension == "dpx" && row.bits == 16) format = "rgb48le";
  // Rounded to whole frames, as 2 s at 30000/1001 is 59.94 and becomes 60. The same count limits
  // ffmpeg's output and goes into the clip, so the two cannot differ by a frame.
  const int64_t frames = std::llround(row.seconds * RateOf(row.rate));
  if (!RunFFmpeg({"-f", "lavfi", "-i", PictureSource(row, row.width, row.height, row.seconds), "-frames:v",
                  std::to_string(frames), "-pix_fmt", format, "-start_number", std::to_string(row.firstFrame),
                  folder + "/" + row.frameName + "." + extension},
                 error))
    return false;
  // The number in the file's name, not an index from 0: with a first frame of 1001, 1003 removes
  // the third file. The clip's frame count still includes the removed frame. A negative number
  // removes none.
  if (row.missingFrame >= 0) {
    char file[256];
    std::snprintf(file, sizeof file, row.frameName, row.missingFrame);
    fs::remove(folder + "/" + file + "." + extension);
  }
  Clip clip = MovieClip(row, name, {});
  clip.frames = frames;
  clip.width = row.width;
  clip.height = row.height;
  clip.timecodeFromFile = false;
  // The sidecar carries the folder's name. Its rate, not the row's, is the one the clip expects;
  // the row's rate has only decided how many pictures were drawn. Without a sidecar the clip's
  // timecode stays empty even when the row has one.
  if (row.sidecarRate) {
    std::ofstream(folder + "/" + name + ".XML") << "<clip><input_rate>" << row.sidecarRate << "</input_rate><start_tc>"
                                                << (row.timecode ? row.timecode : "") << "</start_tc></clip>\n";
    ParseRate(row.sidecarRate, &clip.rateNumerator, &clip.rateDenominator);
    clip.timecode = row.timecode ? row.timecode : "";
  } else {
    // A sequence that states no rate is 30 fps in the window.
    clip.rateNumerator = 30;
  }
  made->openPaths.push_back(folder);
  made->clips.push_back(clip);
  return true;
}

bool MakeRawFolder(const SourceRow& row, const std::string& root, MadeSource* made, std::string* error) {
  const int64_t frames = std::llround(row.seconds * 25);
  // Raw frames come from the test writers and not from PictureSource, so the clip is marked as not
  // showing the conformance picture. Everything raw here counts at 25 frames a second.
  auto rawClip = [&](const std::string& name, int64_t count) {
    Clip clip = MovieClip(row, name, {});
    clip.frames = count;
    clip.width = row.width;
    clip.height = row.height;
    clip.rateNumerator = 25;
    clip.timecode = row.timecode ? row.timecode : "";
    clip.timecodeFromFile = false;
    clip.standardPicture = false;
    return clip;
  };
  if (row.layout == Layout::CinemaDNG) {
    const std::string folder = root + "/A001C002";
    DNGTestFrameSpec spec;
    spec.width = uint32_t(row.width);
    spec.height = uint32_t(row.height);
    // Without a timecode in the row the spec keeps its own default.
    if (row.timecode) spec.timecode = row.timecode;
    if (!WriteDNGTestClip(folder, uint32_t(frames), spec)) {
      *error = "cannot write the CinemaDNG frames";
      return false;
    }
    Clip clip = rawClip("CinemaDNG clip", frames);
    if (row.sideWAV) {
      clip.soundFiles = {folder + "/A001C002.wav"};
      if (!MakeWAV(row, clip.soundFiles.front(), row.seconds, error)) return false;
    } else {
      // MovieClip has filled in tones and gap from the row's tracks; with no WAV on disk they have
      // to go, or the clip would expect sound.
      clip.tones.clear();
      clip.gapAt = -1;
    }
    made->openPaths.push_back(folder);
    made->clips.push_back(clip);
    return true;
  }
  AriTestFrameSpec spec;
  spec.width = uint32_t(row.width);
  spec.height = uint32_t(row.height);
  // Shared by the single ARRI folder and the sibling pair. A row without a timecode writes zero.
  spec.timeCode = BCDOf(row.timecode ? row.timecode : "00:00:00:00");
  spec.cameraClipName = "A001C003";
  if (row.layout == Layout::ARRI) {
    const std::string folder = root + "/A001C003";
    fs::create_directories(folder);
    if (!WriteAriTestFolder(folder, uint32_t(frames), spec, "A001C003")) {
      *error = "cannot write the ARRI frames";
      return false;
    }
    Clip clip = rawClip("ARRI clip", frames);
    if (row.sideWAV) {
      clip.soundFiles = {folder + "/A001C003.wav"};
      if (!MakeWAV(row, clip.soundFiles.front(), row.seconds, error)) return false;
    } else {
      clip.tones.clear();
      clip.gapAt = -1;
    }
    made->openPaths.push_back(folder);
    made->clips.push_back(clip);
    return true;
  }
  // Two folders of one clip name: the first has no WAV, its sibling (with
  // more frames, so that their outputs are told apart) has one.
  const std::string parent = root + "/ARRI";
  const int64_t siblingFrames = frames + 4;
  fs::create_directories(parent + "/A001C003");
  fs::create_directories(parent + "/A001C003-2");
  // Both folders get the same clip name and start timecode, so the folder and the frame count are
  // what sets them apart.
  if (!WriteAriTestFolder(parent + "/A001C003", uint32_t(frames), spec, "A001C003") ||
      !WriteAriTestFolder(parent + "/A001C003-2", uint32_t(siblingFrames), spec, "A001C003")) {
    *error = "cannot write the ARRI frames";
    return false;
  }
  Clip silent = rawClip("ARRI folder without a WAV", frames);
  silent.tones.clear();
  silent.gapAt = -1;
  Clip sibling = rawClip("ARRI sibling with its WAV", siblingFrames);
  sibling.soundFiles = {parent + "/A001C003-2/A001C003.wav"};
  // As long as the sibling's own pictures: a 2 s row makes 50 frames in the first folder and 54
  // here, so the WAV lasts 2.16 s.
  if (!MakeWAV(row, sibling.soundFiles.front(), double(siblingFrames) / 25, error)) return false;
  made->openPaths.push_back(parent);
  made->clips.push_back(silent);
  made->clips.push_back(sibling);
  return true;
}

bool MakeCard(const SourceRow& row, const std::string& root, MadeSource* made, std::string* error) {
  MovieShape shape = ShapeOf(row);
  // Timecode numbers frames by the nearest whole rate: 30000/1001 counts with a base of 30.
  const int base = int(std::lround(RateOf(row.rate)));
  const int64_t frames = std::llround(row.seconds * RateOf(row.rate));
  switch (row.layout) {
    // Two complete movies that form one clip, each of the row's full length. The second sidecar
    // goes on where the first ends: at 25 frames a second, 4 s from 01:00:00:00 lead to
    // 01:00:04:00. The row has to state a timecode.
    case Layout::XDCAMEXSpan: {
      const std::string card = root + "/EX/BPAV/CLPR/";
      std::vector<std::string> parts;
      for (int part = 1; part <= 2; ++part) {
        const std::string clip = "100_0002_0" + std::to_string(part);
        const std::string start = TimecodeOf(FramesOf(row.timecode, base) + (part - 1) * frames, base);
        // The MP4 files carry no timecode, so the sidecar is the one place that states it.
        shape.timecode.clear();
        parts.push_back(card + clip + "/" + clip + ".MP4");
        if (!MakeMovie(row, shape, parts.back(), error)) return false;
        std::ofstream(card + clip + "/" + clip + "M01.XML") << XdcamSidecar(start, frames, base);
      }
      Clip clip = MovieClip(row, "XDCAM EX span", parts);
      clip.timecode = row.timecode;
      clip.timecodeFromFile = false;
      made->openPaths.push_back(root + "/EX");
      made->clips.push_back(clip);
      return true;
    }
    case Layout::XDCAMHDProxy: {
      const std::string card = root + "/XDCAMHD";
      // Each clip gets a small proxy with the same sound under Sub. Only the full file is listed
      // in the Clip, so a proxy taken for a clip of its own shows up as one too many.
      for (const char* name : {"C0001", "C0002"}) {
        const std::string full = card + "/Clip/" + name + ".MXF";
        if (!MakeMovie(row, shape, full, error)) return false;
        MovieShape proxy = shape;
        proxy.width = 320;
        proxy.height = 180;
        if (!MakeMovie(row, proxy, card + "/Sub/" + name + "S03.MXF", error)) return false;
        made->clips.push_back(MovieClip(row, std::string("XDCAM HD clip ") + name, {full}));
      }
      made->openPaths.push_back(root);
      return true;
    }
    // The picture file is made silent and each track goes to a file of its own. Tones are looked
    // up by track number, which holds as long as every track has one channel.
    case Layout::P2: {
      const std::string card = root + "/P2/CONTENTS/";
      MovieShape picture = shape;
      picture.withSound = false;
      const std::string video = card + "VIDEO/0001AB.MXF";
      if (!MakeMovie(row, picture, video, error)) return false;
      Clip clip = MovieClip(row, "P2 clip", {video});
      const std::vector<double> tones = TonesOf(row);
      // These files go to ffmpeg directly and not through MakeMovie, so their folder has to be
      // made first.
      fs::create_directories(card + "AUDIO");
      for (size_t c = 0; c < row.tracks.size(); ++c) {
        const std::string file = card + "AUDIO/0001AB0" + std::to_string(c) + ".MXF";
        // One PCM channel per OP-Atom file, as P2 cards keep their sound.
        if (!RunFFmpeg({"-f", "lavfi", "-i", ToneSource(tones[c], row.tracks[c].sampleRate, row.seconds, clip.gapAt),
                        "-c:a", row.tracks[c].codec, "-f", "mxf_opatom", file},
                       error))
          return false;
        clip.soundFiles.push_back(file);
      }
      clip.soundInOwnFiles = true;
      fs::create_directories(card + "CLIP");
      std::ofstream(card + "CLIP/0001AB.XML")
          << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main>\n<ClipContent>\n<ClipName>0001AB</ClipName>\n"
             "</ClipContent>\n</P2Main>\n";
      made->openPaths.push_back(root + "/P2");
      made->clips.push_back(clip);
      return true;
    }
    // Here the timecode lies in the MXF files: each part is made with its own start, the second
    // following on from the first. The Clip states none itself and leaves it to be read from the
    // first file.
    case Layout::CanonXF: {
      const std::string folder = root + "/XF/CONTENTS/CLIPS001/AA0001/";
      std::vector<std::string> parts;
      for (int part = 1; part <= 2; ++part) {
        shape.timecode = TimecodeOf(FramesOf(row.timecode, base) + (part - 1) * frames, base);
        parts.push_back(folder + "AA0001XF0" + std::to_string(part) + ".MXF");
        if (!MakeMovie(row, shape, parts.back(), error)) return false;
      }
      made->openPaths.push_back(root + "/XF");
      made->clips.push_back(MovieClip(row, "Canon XF span", parts));
      return true;
    }
    case Layout::JVC: {
      const std::string file = root + "/JVC/PRIVATE/JVC/CQAV/CLIP/A001_0001.MOV";
      if (!MakeMovie(row, shape, file, error)) return false;
      made->openPaths.push_back(root + "/JVC");
      made->clips.push_back(MovieClip(row, "JVC clip", {file}));
      return true;
    }
    // Laid out from a stock fixture and not from the row's picture and tones, so the Clip is built
    // by hand: no tones, no gap and no conformance picture.
    case Layout::AVCHD: {
      const std::string card = root + "/AVCHD";
      if (!BuildCardTree(card, {{"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", CardMedia::CanonMts},
                                {"PRIVATE/AVCHD/BDMV/CLIPINF/00000.CPI", CardMedia::Empty},
                                {"PRIVATE/AVCHD/CANON", CardMedia::Folder}})) {
        *error = "cannot lay out the AVCHD card";
        return false;
      }
      Clip clip;
      clip.name = "AVCHD clip";
      clip.pictureFiles = {card + "/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS"};
      // The card's MDPM timecode, which the stream's own headers do not carry.
      clip.timecode = row.timecode;
      clip.timecodeFromFile = false;
      clip.standardPicture = false;
      made->openPaths.push_back(card);
      made->clips.push_back(clip);
      return true;
    }
    // Two chapters of one recording, listed in playing order; their names share the number 0001.
    // Their frames add up to one clip.
    case Layout::GoPro: {
      const std::string folder = root + "/GOPRO/DCIM/100GOPRO/";
      std::vector<std::string> chapters = {folder + "GOPR0001.MP4", folder + "GP010001.MP4"};
      for (const auto& chapter : chapters)
        if (!MakeMovie(row, shape, chapter, error)) return false;
      made->openPaths.push_back(root + "/GOPRO");
      made->clips.push_back(MovieClip(row, "GoPro recording", chapters));
      return true;
    }
    // MakeSource sends every layout it does not name itself here, so one that neither switch knows
    // ends in the error below.
    default:
      break;
  }
  *error = "not a card layout";
  return false;
}

}  // namespace

// Adds to *made without clearing it. After a failure it may already hold a clip, as when the
// second XDCAM HD movie fails. A folder that cannot be created throws instead of returning false.
bool MakeSource(const SourceRow& row, const std::string& folder, MadeSource* made, std::string* error) {
  fs::create_directories(folder);
  switch (row.layout) {
    case Layout::Movie: {
      const std::string path = folder + "/" + row.name + "." + row.container;
      if (!MakeMovie(row, ShapeOf(row), path, error)) return false;
      made->openPaths.push_back(path);
      made->clips.push_back(MovieClip(row, row.name, {path}));
      return true;
    }
    case Layout::Sequence:
      return MakeSequence(row, folder, made, error);
    case Layout::DPXScan: {
      // The scanner's own naming (N_0000000.dpx in folder N), or the row's.
      const bool renamed = std::string(row.frameName) != SourceRow{.name = ""}.frameName;
      const std::string scan = folder + "/" + (renamed ? SequenceFolderName(row) : "A001R1");
      DPXScanOptions options;
      options.frames = int(std::llround(row.seconds * 25));
      options.bitDepth = row.bits;
      options.width = row.width;
      options.height = row.height;
      options.framesPerSecond = 25;
      options.timecode = row.timecode ? row.timecode : "";
      options.picture = PictureSource(row, row.width, row.height, row.seconds);
      if (!WriteDPXScan(scan, options, error)) return false;
      if (renamed) {
        const std::string name = fs::path(scan).filename().string();
        // The writer numbers from 0 and the row from its first frame: with a first frame of 1001,
        // file 0 becomes 1001 and file 1 becomes 1002. Only the file names change; the folder
        // keeps its name.
        for (int i = 0; i < options.frames; ++i) {
          char from[64], to[256];
          std::snprintf(from, sizeof from, "_%07d.dpx", i);
          std::snprintf(to, sizeof to, row.frameName, row.firstFrame + i);
          fs::rename(scan + "/" + name + from, scan + "/" + to + ".dpx");
        }
      }
      // The pictures are not a movie, so count, size and rate are set from the options the scan
      // was written with.
      Clip clip = MovieClip(row, "DPX scan", {});
      clip.frames = options.frames;
      clip.width = row.width;
      clip.height = row.height;
      clip.rateNumerator = 25;
      clip.timecode = options.timecode;
      clip.timecodeFromFile = false;
      made->openPaths.push_back(scan);
      made->clips.push_back(clip);
      return true;
    }
    case Layout::CinemaDNG:
    case Layout::ARRI:
    case Layout::ARRISibling:
      return MakeRawFolder(row, folder, made, error);
    default:
      return MakeCard(row, folder, made, error);
  }
}

}  // namespace vardelune_conformance
