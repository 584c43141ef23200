/*
 * Measures source clips and the files delivered for them with ffprobe and `ffmpeg`, and turns
 * their differences into one verdict. ReadClipTruth comes first and records what a source really
 * holds; JudgeCell then gives those truths, the outputs and the preset to a CellJudge, which pairs
 * each readable clip with a file and derives what the preset should have made of it. An output is
 * probed once and decoded once, and the checks of pictures, burnt-in digits and sound share that
 * cached result. Burnt-in timecode is read by matching glyph grids against reference glyphs drawn
 * on first use.
 */
#include "testing/conformance/conformance_judge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include <unistd.h>

#include "media/time_imaging/image/AVMImage.h"
#include "platform/graphics/text.h"
#include "testing/media_fixtures.h"
#include "testing/output_probe.h"

using namespace vardelune_testing;

namespace vardelune_conformance {

namespace {

using Fields = std::map<std::string, std::string>;

// An absent key and an empty value give the same empty text, so callers can't tell them apart. The
// number readers below rely on this to fall back in both cases.
std::string Field(const Fields& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? std::string() : found->second;
}
// ffprobe writes "N/A" for a value it doesn't know, which takes the fallback just as a missing
// field does. Other text that isn't a number comes out as 0, because strtoll finds no digits in
// it.
int64_t IntegerField(const Fields& fields, const char* key, int64_t otherwise = -1) {
  const std::string text = Field(fields, key);
  if (text.empty() || text == "N/A") return otherwise;
  return std::strtoll(text.c_str(), nullptr, 10);
}
double RealField(const Fields& fields, const char* key, double otherwise = NAN) {
  const std::string text = Field(fields, key);
  if (text.empty() || text == "N/A") return otherwise;
  return std::strtod(text.c_str(), nullptr);
}
// ffprobe gives rates as fractions: "30000/1001" becomes 29.97, since the first strtod stops at
// the slash. A zero denominator, as in "0/0", answers 0, which callers treat as no usable rate.
double RateText(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::strtod(text.c_str(), nullptr);
  const double denominator = std::strtod(text.c_str() + slash + 1, nullptr);
  return denominator == 0 ? 0 : std::strtod(text.c_str(), nullptr) / denominator;
}
std::string Fixed(double value, int decimals = 3) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Reads the sample size out of the codec's name: for "pcm_s16le" the five characters "pcm_s" are
// skipped and atoi reads 16 up to the "le". A PCM name without digits there, such as "pcm_mulaw",
// gives 0 bits. Codecs outside PCM keep the struct's defaults for bits and isFloat.
SoundTrackTruth SoundOf(const Fields& audio) {
  SoundTrackTruth track;
  track.channels = int(IntegerField(audio, "channels", 0));
  track.sampleRate = int(IntegerField(audio, "sample_rate", 0));
  track.codec = Field(audio, "codec_name");
  if (track.codec.rfind("pcm_", 0) == 0) {
    track.isFloat = track.codec.find("pcm_f") == 0;
    track.bits = std::atoi(track.codec.c_str() + 5);
  }
  return track;
}

// Asks for a:0, a:1 and so on until a probe comes back empty, so a file with two tracks costs
// three probes. A file that can't be read looks the same as one without sound.
std::vector<Fields> AudioFieldsOf(const std::string& path) {
  std::vector<Fields> tracks;
  for (int index = 0;; ++index) {
    Fields audio = ProbeStreamFields(path, "a:" + std::to_string(index));
    if (audio.empty()) break;
    tracks.push_back(std::move(audio));
  }
  return tracks;
}

// Every stream of a file in one ffprobe run, and its start timecode as
// ProbeStartTimecode reads it. Pictures are counted by their packets (one a
// picture in every file the system writes), which needs no decoding.
struct Probed {
  Fields video;
  std::vector<Fields> audio;
  std::string timecode;
};
// Splits the flat probe result back into one field map per stream, then picks the first video
// stream and every audio stream in index order. A file that can't be probed yields a Probed with
// everything empty, which judgeClip reports as having no picture track.
Probed ProbeFile(const std::string& path) {
  const Fields flat = ProbeFlat(path, {"-count_packets", "-show_streams", "-show_format"});
  std::map<int, Fields> streams;
  for (const auto& [key, value] : flat) {
    if (key.rfind("streams.stream.", 0) != 0) continue;
    // 15 is the length of "streams.stream.", so the search finds the dot after the stream number.
    // "streams.stream.1.tags.timecode" is filed under stream 1 as "tags.timecode". The integer map
    // key keeps stream 10 behind stream 2, which text order would not.
    const size_t dot = key.find('.', 15);
    if (dot == std::string::npos) continue;
    streams[std::atoi(key.c_str() + 15)][key.substr(dot + 1)] = value;
  }
  Probed probed;
  // The container's own tag wins. Otherwise the loop below takes the first stream, of whatever
  // type, that carries one.
  probed.timecode = Field(flat, "format.tags.timecode");
  for (const auto& [index, fields] : streams) {
    const std::string type = Field(fields, "codec_type");
    if (type == "video" && probed.video.empty()) {
      probed.video = fields;
      // The packet count is stored under the name of the decoded frame count, so later code reads
      // "nb_read_frames" whichever way the pictures were counted.
      probed.video["nb_read_frames"] = Field(fields, "nb_read_packets");
    }
    if (type == "audio") probed.audio.push_back(fields);
    if (probed.timecode.empty()) probed.timecode = Field(fields, "tags.timecode");
  }
  // An MPEG program stream keeps it in its pictures' GOP headers.
  if (probed.timecode.empty() && !streams.empty()) probed.timecode = ProbeStartTimecode(path);
  return probed;
}

bool IsNTSC(double rate) {
  return std::fabs(rate * 1.001 - std::round(rate * 1.001)) < 0.01 && std::fabs(rate - std::round(rate)) > 0.01;
}

// The nearest rate DNxHD has a profile for (30 and 60 fps at the bit rates
// of 29.97 and 59.94).
double DNxHDRate(double rate) {
  // A tie keeps the earlier entry because the comparison is strict. Rates outside the list land on
  // its ends: 15 fps becomes 23.976 and 100 fps becomes 60.
  const double rates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  double best = rates[0];
  for (double candidate : rates)
    if (std::fabs(candidate - rate) < std::fabs(best - rate)) best = candidate;
  return best;
}

// The rate the preset's rule asks for, before any rounding to a DNxHD profile;
// CellJudge::writtenRate adds that step. Restrict30 caps and does not halve, so 50 fps becomes 30,
// while Half makes it 25. Custom30 also raises slower sources to 30.
double WrittenRate(const PresetRow& preset, double source) {
  switch (preset.rate) {
    case RateRule::Source:
      return source;
    case RateRule::Restrict30:
      return std::min(source, 30.0);
    case RateRule::Half:
      return source / 2;
    case RateRule::Custom30:
      return 30;
  }
  return source;
}

// Edges in output pixels, with right and bottom exclusive. They may be fractional and may lie
// outside the output frame, as they do for a cropped picture.
struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// Where the source's frame lies in the output frame.
Rect ContentRect(const PresetRow& preset, int sourceWidth, int sourceHeight, int width, int height) {
  const double w = sourceWidth, h = sourceHeight;
  // DNxHD's raster keeps the picture's aspect as a letterbox does.
  const bool fitted = preset.size == SizeRule::Letterbox || preset.size == SizeRule::DNxHD;
  // Fitting takes the smaller scale and leaves bars, cropping the larger and overhangs. For 1920 x
  // 1080 into 640 x 480, a letterbox scales by 1/3 and lies at rows 60 to 420. A crop scales by
  // 4/9, giving 853.3 columns from -106.7 to 746.7. Callers must therefore clamp before they index
  // pixels.
  if (fitted || preset.size == SizeRule::Crop) {
    const double scale = fitted ? std::min(width / w, height / h) : std::max(width / w, height / h);
    const double left = (width - w * scale) / 2, top = (height - h * scale) / 2;
    return {left, top, left + w * scale, top + h * scale};
  }
  // The remaining size rules fill the whole output frame, with each axis scaled on its own.
  return {0, 0, double(width), double(height)};
}

// The first output picture of an interlaced source whose fields both show
// the moving bar inside the part of the source frame the output keeps:
// picture 0 has it at the left edge, which a centred crop cuts away. Both
// fields of the source pictures the output picture may come from count (a
// changed rate writes another one). Picture 0 when none does.
int64_t PictureWithBarInView(const ClipTruth& clip, const Rect& content, int width, double outputRate, int64_t frames) {
  const double scale = (content.right - content.left) / clip.width;
  // Written as negated comparisons so that NaN is turned away along with zero and negative values.
  if (!(scale > 0) || !(outputRate > 0) || !(clip.rate > 0)) return 0;
  const double bar = MovingBarWidth(clip.width);
  // The kept part is measured in source columns and narrowed by one bar width at each side. In the
  // 1920 to 640 x 480 crop, output column 0 is source column 240 and column 640 is 1680, so the
  // whole bar must lie between 240 and 1680 less those margins.
  const double keptLeft = std::max(0.0, -content.left / scale) + bar;
  const double keptRight = std::min(double(clip.width), (width - content.left) / scale) - bar;
  const bool sameRate = std::fabs(outputRate - clip.rate) < 0.005;
  // Searches at most about two seconds of output, for example 60 pictures at 29.97 fps.
  const int64_t last = std::min(frames, int64_t(std::ceil(outputRate)) * 2);
  for (int64_t n = 0; n < last; ++n) {
    // The source picture on screen at the time of output picture n: from 50 to 25 fps, picture 3
    // shows source picture 6. The small addition keeps a quotient that should be whole from
    // falling to the number below through rounding.
    const int64_t source = int64_t(std::floor(double(n) * clip.rate / outputRate + 1e-6));
    bool inView = true;
    // With an unchanged rate one source picture is tested. With a changed rate the next one is
    // tested too, since the output may have been made from either.
    for (int64_t m = source; m <= source + (sameRate ? 0 : 1) && inView; ++m) {
      // The second field is shown half a picture period after the first, so the bar has moved on
      // by then and both positions must be in view.
      for (const double field : {0.0, 0.5}) {
        const double left = MovingBarLeft(clip.width, (double(m) + field) / clip.rate);
        if (left < keptLeft || left + bar > keptRight) inView = false;
      }
    }
    if (inView) return n;
  }
  return 0;
}

bool Near(const uint8_t* pixel, const int colour[3], int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(pixel[c]) - colour[c]) > tolerance) return false;
  return true;
}

std::string PixelText(const uint8_t* pixel) {
  return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
}

// Picture `index` of the first video stream as 8-bit RGB (whatever the
// stream's depth), converted as its own range and colour tags say.
RGBPicture DecodeRGB(const std::string& path, int index, int width, int height) {
  // Each failure returns this empty picture, so callers test for emptiness and no error text is
  // passed on. The temporary file carries the process number to keep concurrent processes from
  // overwriting each other's pictures.
  RGBPicture picture;
  const std::string file =
      std::filesystem::temp_directory_path().string() + "/conformance-picture-" + std::to_string(::getpid()) + ".rgb";
  // The backslash keeps the filter parser from taking the comma inside eq() as the end of the
  // filter. "-vsync 0" passes the selected picture through with its own time, so ffmpeg adds no
  // repeats to fill the time before it.
  if (!RunFFmpeg({"-i", path, "-vf", "select=eq(n\\," + std::to_string(index) + ")", "-vsync", "0", "-frames:v", "1",
                  "-pix_fmt", "rgb24", "-f", "rawvideo", file})) {
    return picture;
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  // Raw video has no header, so the byte count is the one check that the picture really has the
  // size asked for. A different size would shear the rows.
  if (bytes.size() != size_t(width) * size_t(height) * 3) return picture;
  picture.width = width;
  picture.height = height;
  picture.rgb = std::move(bytes);
  return picture;
}

// What the judge looks at in one output, decoded by one `ffmpeg` run: some
// of its pictures as 8-bit RGB (converted as its own range and colour tags
// say) and every sound track as interleaved 32-bit float samples.
struct DecodedOutput {
  std::map<int64_t, RGBPicture> pictures;
  std::vector<std::vector<float>> tracks;
};
// Builds one command with several outputs, each with its own "-map" and options: the pictures go
// to one raw file and each sound track to its own. If the run fails, both members stay empty, so
// callers must check before they index a track.
DecodedOutput DecodeOutput(const std::string& path, const std::vector<int64_t>& pictures, int width, int height,
                           size_t tracks) {
  DecodedOutput decoded;
  const std::string base =
      std::filesystem::temp_directory_path().string() + "/conformance-" + std::to_string(::getpid()) + "-";
  std::vector<std::string> arguments = {"-i", path};
  std::string select;
  // Pictures 0 and 249 give "eq(n\,0)+eq(n\,249)". The sum is nonzero for each wanted picture, and
  // a number listed twice still selects its picture once.
  for (int64_t index : pictures)
    select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(index) + ")";
  if (!pictures.empty() && width > 0 && height > 0) {
    // The first picture alone needs no more than the first picture decoded.
    const bool firstOnly = pictures.size() == 1 && pictures.front() == 0;
    arguments.insert(arguments.end(), {"-map", "0:v:0"});
    if (firstOnly) {
      arguments.insert(arguments.end(), {"-frames:v", "1"});
    } else {
      arguments.insert(arguments.end(), {"-vf", "select=" + select, "-vsync", "0"});
    }
    arguments.insert(arguments.end(), {"-pix_fmt", "rgb24", "-f", "rawvideo", base + "pictures.rgb"});
  }
  for (size_t t = 0; t < tracks; ++t) {
    arguments.insert(arguments.end(), {"-map", "0:a:" + std::to_string(t), "-acodec", "pcm_f32le", "-f", "f32le",
                                       base + "sound" + std::to_string(t) + ".f32"});
  }
  // Two arguments mean that only the input was given, so there is nothing to decode and ffmpeg
  // would refuse a command without an output.
  if (arguments.size() == 2 || !RunFFmpeg(arguments)) return decoded;
  // Reads a temporary file whole and deletes it. A file that can't be opened gives no bytes, which
  // leads to no pictures or an empty track.
  auto read = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    return bytes;
  };
  if (!pictures.empty() && width > 0 && height > 0) {
    const std::vector<uint8_t> bytes = read(base + "pictures.rgb");
    const size_t size = size_t(width) * size_t(height) * 3;
    // ffmpeg writes the selected pictures in stream order and once each, whatever the order of the
    // request. A request of 0, 249, 3 arrives as 0, 3, 249, so the list is sorted and freed of
    // duplicates before the blocks of bytes are given their numbers.
    std::vector<int64_t> order = pictures;
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    // Stops at the first picture whose bytes are incomplete. A number beyond the stream's end thus
    // gets no map entry instead of a partly filled picture.
    for (size_t i = 0; i < order.size() && (i + 1) * size <= bytes.size(); ++i) {
      RGBPicture& picture = decoded.pictures[order[i]];
      picture.width = width;
      picture.height = height;
      picture.rgb.assign(bytes.begin() + std::ptrdiff_t(i * size), bytes.begin() + std::ptrdiff_t((i + 1) * size));
    }
  }
  for (size_t t = 0; t < tracks; ++t) {
    const std::vector<uint8_t> bytes = read(base + "sound" + std::to_string(t) + ".f32");
    // The division drops an incomplete last sample, and memcpy moves the bytes into properly
    // aligned floats. A track is added even when it's empty, so that index t stays the track
    // number.
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    decoded.tracks.push_back(std::move(samples));
  }
  return decoded;
}

// Samples of the first `channels`-channel track from its start, interleaved.
struct Sound {
  std::vector<float> samples;
  int channels = 0;
  int sampleRate = 0;
  // Samples count every channel: 96000 samples of two channels at 48000 Hz last one second.
  // Unknown channels or rate give 0 and avoid a division by zero.
  double seconds() const { return channels && sampleRate ? double(samples.size()) / channels / sampleRate : 0; }
};

// The start (seconds from the track's first sample) of the 60 ms gap in
// channel 0; negative when none is found.
double FindGap(const Sound& sound) {
  // Measures the loudness of short windows, takes a typical loud level from them and looks for a
  // quiet run of fitting length. The answer is a multiple of the window length, so callers allow
  // for about 2 ms of coarseness.
  if (sound.channels == 0 || sound.sampleRate == 0) return -1;
  const int window = std::max(1, sound.sampleRate / 500);  // 2 ms
  const size_t frames = sound.samples.size() / size_t(sound.channels);
  std::vector<double> level;
  for (size_t start = 0; start + size_t(window) <= frames; start += size_t(window)) {
    double sum = 0;
    for (size_t i = start; i < start + size_t(window); ++i) {
      // The absolute values of all channels are added up, so a window counts as quiet when every
      // channel is quiet. One channel that keeps sounding hides the gap.
      double mixed = 0;
      for (int c = 0; c < sound.channels; ++c)
        mixed += std::fabs(sound.samples[i * size_t(sound.channels) + size_t(c)]);
      sum += mixed;
    }
    level.push_back(sum / window);
  }
  if (level.empty()) return -1;
  std::vector<double> sorted = level;
  std::sort(sorted.begin(), sorted.end());
  // The level three quarters up the sorted list stays a loud one even when the gap and padded
  // silence fill much of the track. A level near zero means the track is silent as a whole, where
  // each window would look like a gap.
  const double loud = sorted[sorted.size() * 3 / 4];
  if (loud <= 1e-4) return -1;
  // A quiet run of 40 to 90 ms with sound on both sides.
  for (size_t i = 0; i < level.size(); ++i) {
    if (level[i] > loud * 0.2) continue;
    size_t end = i;
    while (end < level.size() && level[end] <= loud * 0.2) ++end;
    // At 48 kHz a window is 96 frames, so 30 quiet windows make 60 ms. Gap edges rarely meet
    // window edges, and a partly loud window at either side may not count, so lengths from 35 to
    // 90 ms pass. Silence at the very start or end is no gap.
    const double length = double(end - i) * window / sound.sampleRate;
    if (i > 0 && end < level.size() && length >= 0.035 && length <= 0.09) return double(i) * window / sound.sampleRate;
    // `end` is either a loud window or the end of the list, so the step the loop then adds skips
    // nothing quiet.
    i = end;
  }
  return -1;
}

// Judges one CellInput and collects the findings in cell_. Checks report through differ, known or
// unjudged, and the verdict is drawn from those lists at the end. An instance serves one judge()
// call, as the lists are not cleared. The input is held by reference and must outlive it.
class CellJudge {
 public:
  explicit CellJudge(const CellInput& input) : in_(input) {
    cell_.row = input.row->name;
    cell_.preset = input.preset->key;
  }

  // Clips are taken in order, and each claims the output that fits it best among those still free.
  // A difference makes the cell "fail" even beside known limits. Unjudged entries don't touch the
  // verdict, so a cell may be "ok" with parts that weren't checked.
  Cell judge() {
    judgeStatus();
    judgeOutputs();
    std::vector<bool> used(in_.outputs.size(), false);
    for (const ClipTruth& clip : in_.clips) {
      if (!clip.problem.empty()) {
        differ(Property::Outputs, clip.clip.name + ": the source cannot be read: " + clip.problem);
        continue;
      }
      const int output = match(clip, used);
      // match has already reported the missing file, so nothing is added here.
      if (output < 0) continue;
      used[size_t(output)] = true;
      judgeClip(clip, in_.outputs[size_t(output)]);
    }
    if (!cell_.differs.empty()) {
      cell_.verdict = "fail";
    } else {
      cell_.verdict = cell_.knownReasons.empty() ? "ok" : "known";
    }
    return cell_;
  }

 private:
  // Whether a row or the preset marks the property as a known limit.
  const KnownLimit* knownLimit(Property property) const {
    // The row's limits are asked before the preset's, so the row's reason is the one shown when
    // both apply. A row limit with an empty preset text holds for every preset; otherwise it must
    // name this one. The preset's own limits are compared by property alone.
    for (const KnownLimit& limit : in_.row->known)
      if (limit.property == property && (!*limit.preset || cell_.preset == limit.preset)) return &limit;
    for (const KnownLimit& limit : in_.preset->known)
      if (limit.property == property) return &limit;
    return nullptr;
  }

  // A known limit turns the difference into a reason and drops its detail. Otherwise the
  // property's name is listed once, while each detail is kept, so two bad tracks give one name and
  // two details.
  void differ(Property property, const std::string& detail) {
    if (const KnownLimit* limit = knownLimit(property)) {
      known(limit->reason);
      return;
    }
    const std::string name = PropertyName(property);
    if (std::find(cell_.differs.begin(), cell_.differs.end(), name) == cell_.differs.end())
      cell_.differs.push_back(name);
    cell_.details.push_back(std::string(name) + ": " + detail);
  }
  // Several clips or tracks can meet the same limit, so a reason is kept once.
  void known(const std::string& reason) {
    if (std::find(cell_.knownReasons.begin(), cell_.knownReasons.end(), reason) == cell_.knownReasons.end())
      cell_.knownReasons.push_back(reason);
  }
  void unjudged(const std::string& what) {
    if (std::find(cell_.unjudged.begin(), cell_.unjudged.end(), what) == cell_.unjudged.end())
      cell_.unjudged.push_back(what);
  }

  void judgeStatus() {
    // An empty queue counts as a failure of its own, since the loop below would otherwise find
    // nothing to object to.
    if (in_.items.empty()) {
      differ(Property::Status, "no queue item");
      return;
    }
    for (const ItemEnd& item : in_.items) {
      // 5 is the index of "Complete" in the names below. Each item that ended otherwise is
      // reported with its reason, and a number outside the table is shown as digits.
      if (item.status == 5) continue;
      const char* names[] = {"None", "Ready", "Processing", "Canceled", "Failed", "Complete"};
      const std::string status =
          item.status >= 0 && item.status <= 5 ? names[item.status] : std::to_string(item.status);
      differ(Property::Status, item.moniker + " ended " + status + (item.reason.empty() ? "" : ": " + item.reason));
    }
  }

  void judgeOutputs() {
    // Reported in addition to the "no file delivered" of single clips. It's also the one place
    // where surplus files show up, because unclaimed outputs aren't judged.
    if (in_.outputs.size() != in_.clips.size()) {
      differ(Property::Outputs, std::to_string(in_.outputs.size()) + " files for " + std::to_string(in_.clips.size()) +
                                    " clip" + (in_.clips.size() == 1 ? "" : "s"));
    }
  }

  // The delivered file that is this clip: the one whose frame count and
  // start timecode lie nearest the clip's.
  int match(const ClipTruth& clip, const std::vector<bool>& used) {
    // The score is the distance in whole frames plus 0.5 for a wrong start and 0.25 for a wrong
    // number of sound tracks. Together the extras stay below one frame, so they decide between
    // files of equal length. With 250 frames expected, a file of 250 with a wrong start (0.5)
    // beats one of 251 with the right start (1).
    int best = -1;
    double bestScore = 1e18;
    for (size_t i = 0; i < in_.outputs.size(); ++i) {
      if (used[i]) continue;
      const Fields video = probe(in_.outputs[i]);
      const double frames = double(IntegerField(video, "nb_read_frames", 0));
      const double expected = expectedFrames(clip);
      double score = std::fabs(frames - expected);
      if (clip.timecode.size() && timecodeOf(in_.outputs[i]) != expectedStart(clip)) score += 0.5;
      if (int(audioOf(in_.outputs[i]).size()) != int(clip.tracks.size())) score += 0.25;
      // Equal scores keep the earlier file. There is no upper limit, so a poor fit is still
      // claimed and its differences are then reported one by one.
      if (score < bestScore) {
        bestScore = score;
        best = int(i);
      }
    }
    if (best < 0) differ(Property::Outputs, clip.clip.name + ": no file delivered");
    return best;
  }

  // Caches the probe by path, because match asks about each free file for each clip. The
  // references returned stay valid while more paths are added, since inserting into a std::map
  // doesn't move its entries.
  const Probed& probed(const std::string& path) {
    auto found = probes_.find(path);
    if (found == probes_.end()) found = probes_.emplace(path, ProbeFile(path)).first;
    return found->second;
  }
  const Fields& probe(const std::string& path) { return probed(path).video; }
  const std::vector<Fields>& audioOf(const std::string& path) { return probed(path).audio; }
  const std::string& timecodeOf(const std::string& path) { return probed(path).timecode; }

  // The rate the output should really have. A 15 fps source under a DNxHD preset that keeps the
  // rate gives 23.976 here, while WrittenRate still says 15; judgeClip compares the two to notice
  // the change.
  double writtenRate(const ClipTruth& clip) const {
    const double rate = WrittenRate(*in_.preset, clip.rate);
    return in_.preset->size == SizeRule::DNxHD ? DNxHDRate(rate) : rate;
  }
  double expectedFrames(const ClipTruth& clip) const { return std::round(clip.duration * writtenRate(clip)); }

  // The source's start counted at the written rate; a source without one
  // starts at 00:00:00:00.
  std::string expectedStart(const ClipTruth& clip, int64_t offsetFrames = 0) const {
    // Turns the source's start into a frame count, carries it over to the written rate and adds
    // offsetFrames there. Both bases are the rates rounded to whole numbers, 30 for 29.97, because
    // timecode counts in whole frames per second.
    const double rate = writtenRate(clip);
    const int sourceBase = int(std::lround(clip.rate));
    const int base = int(std::lround(rate));
    const bool sourceDrop = clip.timecode.find(';') != std::string::npos;
    // Drop-frame counting survives only where the written rate has it, at 29.97 and 59.94. A
    // drop-frame source written at 23.976 or 25 is expected to have plain timecode with a colon.
    const bool drop = sourceDrop && IsNTSC(rate) && (base == 30 || base == 60);
    int64_t start = 0;
    if (!clip.timecode.empty()) {
      const int64_t frames = TimecodeToFrames(clip.timecode, sourceBase, sourceDrop);
      // Timecode counts the source's real time; at the written rate the same instant.
      const double seconds = sourceDrop ? double(frames) / clip.rate : double(frames) / sourceBase;
      start = drop ? std::llround(seconds * rate) : std::llround(seconds * base);
      // With equal bases the frame count is carried over as it stands, so the trip through seconds
      // can't round it off by one.
      if (sourceBase == base) start = frames;
    }
    return FramesToTimecode(start + offsetFrames, base, drop);
  }

  // Compares one delivered file with its clip, from rate and size to sound. Most checks go on
  // after a difference so that one run reports as much as it can; a file without pictures ends the
  // comparison, as the rest is measured against them. The decoding in the middle must come before
  // the picture, burn-in and sound checks that read decoded_.
  void judgeClip(const ClipTruth& clip, const std::string& path) {
    const PresetRow& preset = *in_.preset;
    const Fields& video = probe(path);
    const std::string name = in_.clips.size() > 1 ? clip.clip.name + ": " : "";
    if (video.empty()) {
      differ(Property::Frames, name + "no picture track in " + path);
      return;
    }
    // A preset without a codec name leaves the codec unchecked. A wrong codec is filed under the
    // size property.
    if (preset.videoCodec && Field(video, "codec_name") != preset.videoCodec) {
      differ(Property::Size, name + "codec " + Field(video, "codec_name") + ", the preset writes " + preset.videoCodec);
    }

    // --- rate, frames, duration ---
    const double rate = writtenRate(clip);
    const double wantedRate = WrittenRate(preset, clip.rate);
    const double outputRate = RateText(Field(video, "r_frame_rate"));
    // The two rates part when writtenRate moved the wanted rate to a DNxHD profile. The move
    // itself is a known limit, but judgeRateNote still demands that the user was told.
    if (std::fabs(rate - wantedRate) > 0.005) {
      known("DNxHD has profiles for 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60 fps only (README.md): " +
            Fixed(wantedRate, 3) + " fps is written at " + Fixed(rate, 3));
      judgeRateNote(rate);
    }
    // The tolerance is finer than the 0.024 between 23.976 and 24, so neighbouring rates aren't
    // taken for each other.
    if (std::fabs(outputRate - rate) > 0.005) {
      differ(Property::FrameRate, name + Field(video, "r_frame_rate") + " written, " + Fixed(rate) + " fps expected");
    }
    const int64_t frames = IntegerField(video, "nb_read_frames", 0);
    const double expected = expectedFrames(clip);
    // Every picture at an unchanged rate; within one where the rate changes.
    const double frameSlack = std::fabs(rate - clip.rate) < 0.005 && !clip.clip.variableRate ? 0 : 1;
    if (std::fabs(double(frames) - expected) > frameSlack) {
      differ(Property::Frames, name + std::to_string(frames) + " pictures, " + Fixed(expected, 0) + " expected (" +
                                   std::to_string(clip.frames) + " at " + Fixed(clip.rate) + " fps, written at " +
                                   Fixed(rate) + ")");
    }
    const double outputDuration = outputRate > 0 ? double(frames) / outputRate : 0;
    // Allows one and a half pictures and 10 ms, which is 0.07 s at 25 fps. The floor of 1 for the
    // rate keeps very slow rates from widening the allowance beyond about 1.5 s.
    if (std::fabs(outputDuration - clip.duration) > 1.5 / std::max(rate, 1.0) + 0.01) {
      differ(Property::Duration,
             name + Fixed(outputDuration) + " s of pictures, " + Fixed(clip.duration) + " s expected");
    }

    // --- size and placement ---
    const int width = int(IntegerField(video, "width", 0)), height = int(IntegerField(video, "height", 0));
    int wantWidth = clip.width, wantHeight = clip.height;
    switch (preset.size) {
      case SizeRule::Source:
        break;
      case SizeRule::Stretch:
      case SizeRule::Letterbox:
      case SizeRule::Crop:
        wantWidth = preset.width;
        wantHeight = preset.height;
        break;
      case SizeRule::AtMost:
        // Shrinks by one scale for both sides and leaves smaller sources as they are. 1920 x 800
        // within 1280 x 720 takes the scale 2/3, not 0.9, and becomes 1280 x 533.
        if (clip.width > preset.width || clip.height > preset.height) {
          const double scale = std::min(double(preset.width) / clip.width, double(preset.height) / clip.height);
          wantWidth = int(std::lround(clip.width * scale));
          wantHeight = int(std::lround(clip.height * scale));
        }
        break;
      case SizeRule::Fit:
        // Halves both sides until they fit, so the result can be well below the limit: 3840 x 2160
        // within 1280 x 720 passes 1920 x 1080 and ends at 960 x 540.
        while (wantWidth > preset.width || wantHeight > preset.height) {
          wantWidth /= 2;
          wantHeight /= 2;
        }
        break;
      case SizeRule::DNxHD:
        if (clip.width == 1280 && clip.height == 720) {
          wantWidth = 1280, wantHeight = 720;
        } else {
          wantWidth = 1920, wantHeight = 1080;
        }
        if (wantWidth != clip.width || wantHeight != clip.height)
          known("DNxHD writes only its rasters, 1920 x 1080 and 1280 x 720 (README.md)");
        break;
    }
    // Encoders of 4:2:0 and 4:2:2 pictures may round an odd side to the next even one.
    const int slack =
        preset.size == SizeRule::Source || preset.size == SizeRule::Fit || preset.size == SizeRule::AtMost ? 1 : 0;
    if (std::abs(width - wantWidth) > slack || std::abs(height - wantHeight) > slack) {
      differ(Property::Size, name + std::to_string(width) + " x " + std::to_string(height) + ", " +
                                 std::to_string(wantWidth) + " x " + std::to_string(wantHeight) + " expected");
    }
    const bool sizeRight = std::abs(width - wantWidth) <= slack && std::abs(height - wantHeight) <= slack;
    // Collects the pictures the later checks need, so that one decoding run serves them all: the
    // first, the last for burnt-in digits, and for a rescaled interlaced source one with the
    // moving bar in view. The last may be picture 0 again, which DecodeOutput folds together.
    std::vector<int64_t> pictures = {0};
    if (preset.burnIn && frames > 1) pictures.push_back(frames - 1);
    fieldsPicture_ = 0;
    if (clip.clip.scan != Scan::Progressive && height != clip.height && width > 0 && height > 0) {
      fieldsPicture_ = PictureWithBarInView(clip, ContentRect(preset, clip.width, clip.height, width, height), width,
                                            outputRate, frames);
      pictures.push_back(fieldsPicture_);
    }
    // With no pictures counted the list is empty, but the sound is still decoded and judged.
    decoded_ = DecodeOutput(path, frames > 0 ? pictures : std::vector<int64_t>{}, width, height, audioOf(path).size());
    // The placement check works out its positions from the expected size, so a wrong size would
    // only repeat itself there as misplaced colours.
    if (clip.clip.standardPicture && sizeRight && frames > 0) judgePicture(clip, width, height, name);

    // --- fields ---
    const bool keepsHeight = height == clip.height;
    const std::string order = Field(video, "field_order");
    // The orders are grouped by their first letter; anything else, including a missing value,
    // counts as progressive.
    const std::string scan = order == "tt" || order == "tb"   ? "top field first"
                             : order == "bb" || order == "bt" ? "bottom field first"
                                                              : "progressive";
    const std::string wanted = !keepsHeight || clip.clip.scan == Scan::Progressive ? "progressive"
                               : clip.clip.scan == Scan::TopFieldFirst             ? "top field first"
                                                                                   : "bottom field first";
    if (scan != wanted) {
      differ(Property::FieldOrder,
             name + scan + " (" + (order.empty() ? "none" : order) + "), " + wanted + " expected");
    }

    // --- colour range ---
    if (preset.fullRange && Field(video, "color_range") != "pc") {
      differ(Property::Colour, name + "range " + Field(video, "color_range") + ", full (pc) expected");
    }

    // --- timecode ---
    const std::string written = timecodeOf(path);
    const std::string start = expectedStart(clip);
    // A preset with a timecode track must write the start; any written start must be the source's.
    const bool wrong =
        written.empty() ? preset.timecodeTrack : written != start && !(clip.timecode.empty() && !preset.timecodeTrack);
    // With neither a source timecode nor a timecode track in the preset, whatever start the file
    // carries is accepted. A source with a timecode may be left without one by such a preset, but
    // a start that is written must match.
    if (wrong) differ(Property::Timecode, name + (written.empty() ? "none" : written) + ", " + start + " expected");

    // --- burnt-in timecode ---
    if (preset.burnIn) judgeBurnIn(clip, frames, width, height, name);

    // --- sound ---
    judgeSound(clip, path, frames, outputRate, name);
  }

  // The queue item itself must say so (the user sees the item, not the
  // service's console); the service's own line is only reported beside it.
  void judgeRateNote(double rate) {
    // Two decimals are what the item's text is searched for: 23.976 is looked up as "23.98" and 25
    // as "25.00".
    const std::string text = Fixed(rate, 2);
    for (const ItemEnd& item : in_.items)
      if (item.reason.find(text) != std::string::npos) return;
    bool logged = false;
    size_t start = 0;
    // Walks the log line by line, because "dnxhd" and the rate must stand in the same line to
    // count. A last line without a newline is taken up to the log's end.
    while (start < in_.log.size() && !logged) {
      size_t end = in_.log.find('\n', start);
      if (end == std::string::npos) end = in_.log.size();
      std::string line = in_.log.substr(start, end - start);
      std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      logged = line.find("dnxhd") != std::string::npos && line.find(text) != std::string::npos;
      start = end + 1;
    }
    // Written straight into the lists and not through differ, so a known limit for this property
    // can't excuse it. What the log says changes the wording of the detail but not the result.
    cell_.differs.push_back(PropertyName(Property::LogNote));
    cell_.details.push_back(std::string(PropertyName(Property::LogNote)) + ": the item says nothing of DNxHD writing " +
                            text + " fps" + (logged ? " (only the service's console does)" : ""));
  }

  void judgePicture(const ClipTruth& clip, int width, int height, const std::string& name) {
    if (width < 16 || height < 16 || clip.width < 16 || clip.height < 16) {
      unjudged("placement and colours of pictures under 16 pixels a side");
      return;
    }
    // Indexing the map adds an empty picture when the number wasn't decoded, and that is what the
    // next test finds. Such insertions leave earlier references into the map valid.
    const RGBPicture& picture = decoded_.pictures[0];
    if (picture.empty()) {
      differ(Property::Placement, name + "the first picture cannot be decoded");
      return;
    }
    const Rect content = ContentRect(*in_.preset, clip.width, clip.height, width, height);
    const double contentWidth = content.right - content.left, contentHeight = content.bottom - content.top;
    // The red rectangle covers the middle half of the picture in both directions. In the letterbox
    // of 640 x 480 above, with content rows 60 to 420, it is expected at columns 160 to 480 and
    // rows 150 to 330.
    const Rect red{content.left + contentWidth / 4, content.top + contentHeight / 4,
                   content.left + contentWidth * 3 / 4, content.top + contentHeight * 3 / 4};
    // The red rectangle as drawn: the rows and columns mostly red.
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The wide tolerance lets compressed and slightly shifted reds count. Any matching pixel
        // widens the bounds, so the result is the box around all red found.
        if (!Near(picture.at(x, y), kRed, 70)) continue;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    if (right < 0) {
      differ(Property::Placement, name + "no red middle in the picture");
    } else {
      // Three percent of the side, at least 3 pixels: 19.2 columns and 14.4 rows at 640 x 480.
      // This leaves room for blurred edges after scaling.
      const double slackX = std::max(3.0, width * 0.03), slackY = std::max(3.0, height * 0.03);
      // Adding 1 turns the last red pixel into an exclusive edge, the form the expected rectangle
      // has.
      const double drawnRight = right + 1.0, drawnBottom = bottom + 1.0;
      const double wantLeft = std::max(0.0, red.left), wantTop = std::max(0.0, red.top);
      const double wantRight = std::min(double(width), red.right), wantBottom = std::min(double(height), red.bottom);
      // A burnt-in timecode's box may cover the middle's lower edge.
      const bool bottomCovered = in_.preset->burnIn && drawnBottom < wantBottom;
      if (std::fabs(left - wantLeft) > slackX || std::fabs(drawnRight - wantRight) > slackX ||
          std::fabs(top - wantTop) > slackY || (!bottomCovered && std::fabs(drawnBottom - wantBottom) > slackY)) {
        differ(Property::Placement, name + "the middle lies at " + std::to_string(left) + "-" + Fixed(drawnRight, 0) +
                                        " x " + std::to_string(top) + "-" + Fixed(drawnBottom, 0) + ", " +
                                        Fixed(wantLeft, 0) + "-" + Fixed(wantRight, 0) + " x " + Fixed(wantTop, 0) +
                                        "-" + Fixed(wantBottom, 0) + " expected");
      }
      // Bars are looked for only where the content starts more than 4 rows down. The samples lie
      // one row in from the top and bottom edges, in the middle column.
      if (content.top > 4) {
        const int black[3] = {0, 0, 0};
        if (!Near(picture.at(width / 2, 1), black, 24) || !Near(picture.at(width / 2, height - 2), black, 24))
          differ(Property::Placement, name + "no black bars above and below the picture");
      }
    }
    // An interlaced source scaled: its fields made into pictures first, so
    // that the moving bar along the top shows whole, neither combed nor doubled.
    const RGBPicture& barPicture = decoded_.pictures[fieldsPicture_];
    if (clip.clip.scan != Scan::Progressive && height != clip.height && barPicture.empty()) {
      differ(Property::FieldOrder, name + "picture " + std::to_string(fieldsPicture_) + " cannot be decoded");
    } else if (clip.clip.scan != Scan::Progressive && height != clip.height) {
      // The bar is looked for in a band from 2 to 10 percent of the picture's height.
      const int bandTop = int(content.top + contentHeight * 0.02), bandBottom = int(content.top + contentHeight * 0.1);
      double best = 0;
      // For each column this takes the share of white rows in the band and keeps the best. A whole
      // bar has a column that is white nearly all the way down. Where woven fields show it at two
      // places, a column has it in only every other row, about half, and falls short of the 80
      // percent asked for below.
      for (int x = std::max(0, int(content.left)); x < std::min(width, int(content.right)); ++x) {
        int white = 0, rows = 0;
        for (int y = std::max(0, bandTop); y < std::min(height, bandBottom); ++y, ++rows) {
          const uint8_t* p = barPicture.at(x, y);
          white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
        if (rows) best = std::max(best, double(white) / rows);
      }
      if (best < 0.8) {
        differ(Property::FieldOrder, name + "scaled as woven fields: the moving bar of picture " +
                                         std::to_string(fieldsPicture_) + " shows combed or doubled (" +
                                         Fixed(best * 100, 0) + "% of its rows whole)");
      }
    }
    // Colours as the source shows them; the range choice holds them closely.
    const int tolerance = in_.preset->fullRange ? 10 : 40;
    const int x = int((red.left + red.right) / 2), y = int((red.top + red.bottom) / 2);
    if (x >= 0 && x < width && y >= 0 && y < height && !Near(picture.at(x, y), kRed, tolerance)) {
      differ(Property::Colour, name + "red middle shows " + PixelText(picture.at(x, y)) + ", 253,0,0 expected");
    }
    // A tenth of the way in lies left of the red, which starts at a quarter. In the 640 x 480 crop
    // this is -106.7 + 85.3, about column -21, so the point is cut away and the bounds test skips
    // the grey.
    const int greyX = int(content.left + contentWidth / 10), greyY = int(content.top + contentHeight / 2);
    if (greyX >= 0 && greyX < width && greyY >= 0 && greyY < height && width >= 16 &&
        !Near(picture.at(greyX, greyY), kGrey, tolerance)) {
      differ(Property::Colour, name + "grey shows " + PixelText(picture.at(greyX, greyY)) + ", 96,96,96 expected");
    }
  }

  void judgeBurnIn(const ClipTruth& clip, int64_t frames, int width, int height, const std::string& name) {
    if (width < 160 || height < 90) {
      unjudged("burnt-in digits on pictures under 160 x 90");
      return;
    }
    if (frames <= 0) return;
    const int yellow[3] = {255, 255, 0}, blue[3] = {0, 0, 255};
    // Both pictures were decoded by judgeClip because the preset burns in. With a single picture
    // both indexes are 0. A picture that failed to decode is empty here and is reported as showing
    // no digits.
    for (const int64_t index : {int64_t(0), frames - 1}) {
      const RGBPicture& decoded = decoded_.pictures[index];
      RGBImage picture{decoded.width, decoded.height, decoded.rgb};
      const std::string read = ReadBurntInTimecode(picture, yellow, blue);
      // The last picture must have counted on from the start: 250 pictures at 25 fps from
      // 01:00:00:00 end with index 249, which reads 01:00:09:24.
      const std::string want = expectedStart(clip, index);
      if (read != want) {
        differ(Property::BurnIn, name + (index == 0 ? "first" : "last") + " picture reads " +
                                     (read.empty() ? "no digits" : read) + ", " + want + " expected");
      }
    }
  }

  void judgeSound(const ClipTruth& clip, const std::string& path, int64_t frames, double outputRate,
                  const std::string& name) {
    const PresetRow& preset = *in_.preset;
    const std::vector<Fields>& tracks = audioOf(path);
    const bool ownFiles = clip.clip.soundInOwnFiles;
    const size_t sourceChannels = clip.clip.tones.size();
    // A silent source needs no further checks, and it leaves clip.tracks empty, which the indexing
    // of the loop below couldn't take.
    if (clip.tracks.empty()) {
      if (!tracks.empty())
        differ(Property::Tracks, name + std::to_string(tracks.size()) + " sound tracks, none expected");
      return;
    }
    // Channel files may be written as one track of their channels or a track each.
    const bool ownFilesAsOneTrack = ownFiles && tracks.size() == 1;
    // A wrong number of tracks is reported, but those that exist are still judged.
    if (!ownFilesAsOneTrack && tracks.size() != clip.tracks.size()) {
      differ(Property::Tracks, name + std::to_string(tracks.size()) + " sound tracks, " +
                                   std::to_string(clip.tracks.size()) + " expected");
      if (tracks.empty()) return;
    }
    const double pictureSeconds = outputRate > 0 ? double(frames) / outputRate : clip.duration;
    const Fields& video = probe(path);
    const double videoStart = RealField(video, "start_time", 0);
    size_t toneIndex = 0;
    for (size_t t = 0; t < tracks.size(); ++t) {
      const Fields& track = tracks[t];
      const SoundTrackTruth written = SoundOf(track);
      // What the source holds for this output track.
      SoundTrackTruth source = clip.tracks[std::min(t, clip.tracks.size() - 1)];
      if (ownFilesAsOneTrack) source.channels = int(sourceChannels);
      const std::string label = name + (tracks.size() > 1 ? "track " + std::to_string(t + 1) + ": " : "");
      // A zero in the preset's sound fields means "as the source has it". The limit on channels is
      // applied after that, so six source channels under a limit of two are expected as two.
      int wantChannels = preset.sound.channels ? preset.sound.channels : source.channels;
      if (preset.sound.maxChannels && wantChannels > preset.sound.maxChannels) {
        wantChannels = preset.sound.maxChannels;
        known("MPEG audio holds at most two channels: a track of more is downmixed to stereo (README.md)");
      }
      if (written.channels != wantChannels) {
        differ(Property::Channels,
               label + std::to_string(written.channels) + " channels, " + std::to_string(wantChannels) + " expected");
      }
      // The preset's codec is compared as a prefix, so a short name can cover a family of codecs.
      if (preset.sound.codec && written.codec.rfind(preset.sound.codec, 0) != 0) {
        differ(Property::Channels, label + "codec " + written.codec + ", " + preset.sound.codec + " expected");
      }
      int wantRate = preset.sound.sampleRate ? preset.sound.sampleRate : source.sampleRate;
      const bool mxf = path.size() > 4 && path.compare(path.size() - 4, 4, ".mxf") == 0;
      // The resampling is excused only when the track really came out at 48 kHz. A 44.1 kHz source
      // written at 32 kHz is still held to 44.1 and reported.
      if (mxf && wantRate != 48000 && written.sampleRate == 48000) {
        wantRate = 48000;
        known("MXF files hold sound at 48 kHz only: a track at another rate is resampled (README.md)");
      }
      // MPEG audio holds 32, 44.1 and 48 kHz (and their halves): another
      // rate is written at the nearest.
      if (written.codec == "mp2" && wantRate > 48000 && written.sampleRate == 48000) {
        wantRate = 48000;
        known("MPEG audio holds at most 48 kHz: faster sound is written at 48 kHz (README.md)");
      }
      if (written.sampleRate != wantRate) {
        differ(Property::SampleRate,
               label + std::to_string(written.sampleRate) + " Hz, " + std::to_string(wantRate) + " Hz expected");
      }
      // Compressed sound has no sample size in its codec name and skips this check.
      if (written.bits) {
        // Zero here leaves the size unchecked. That is the result for float sources, and for
        // 32-bit sources written by a codec without "s32" in its name, unless the preset states a
        // size.
        int wantBits = preset.sound.bits;
        // Same as the source where the container holds the source's samples.
        if (!wantBits && source.bits && !source.isFloat &&
            (source.bits <= 24 || written.codec.find("s32") != std::string::npos))
          wantBits = source.bits;
        // MXF holds 16 and 24-bit samples only: eight bits are written as 16.
        if (mxf && wantBits > 0 && wantBits < 16 && written.bits == 16) {
          wantBits = 16;
          known("MXF files hold 16 and 24-bit linear PCM only: 8-bit sound is written in 16 bits (README.md)");
        }
        // A 32-bit source may also come out in 24 bits, even when the preset or the source
        // suggests another number.
        if (wantBits && written.bits != wantBits && !(source.bits == 32 && written.bits >= 24)) {
          differ(Property::SampleSize,
                 label + std::to_string(written.bits) + "-bit, " + std::to_string(wantBits) + "-bit expected");
        }
      }

      // --- the tones, the offset and the length ---
      Sound sound;
      if (t < decoded_.tracks.size()) sound.samples = decoded_.tracks[t];
      sound.channels = written.channels;
      sound.sampleRate = written.sampleRate;
      // Takes this track's share of the tone list: tracks of two and one channels get tones 0-1
      // and then 2. The limits keep both iterators inside the list when the tracks have more
      // channels than there are tones.
      const std::vector<double> tones(
          clip.clip.tones.begin() + std::min(toneIndex, clip.clip.tones.size()),
          clip.clip.tones.begin() + std::min(toneIndex + size_t(source.channels), clip.clip.tones.size()));
      // Moved on before the test below can skip the track, so that a track that can't be decoded
      // doesn't shift the tones of those after it.
      toneIndex += size_t(ownFilesAsOneTrack ? sourceChannels : size_t(source.channels));
      if (sound.samples.empty() || sound.channels == 0) {
        differ(Property::Tones, label + "the sound cannot be decoded");
        continue;
      }
      const double trackStart = RealField(track, "start_time", 0);
      judgeTones(sound, tones, label, clip, trackStart - videoStart);
      // Compressed sound starts and ends on whole frames: 1024 samples for AAC, 21.3 ms at 48 kHz,
      // and 1152 for MP2, 24 ms. The checks of gap and length allow this much. PCM has no such
      // frames and gets 0.
      const double audioFrame = (written.codec == "aac" ? 1024.0 : written.codec == "mp2" ? 1152.0 : 0) / wantRate;
      if (clip.clip.gapAt >= 0) {
        const double gap = FindGap(sound);
        if (gap < 0) {
          differ(Property::Offset, label + "the gap in the tones is not found");
        } else {
          // The gap is found on the track's own clock; the difference in start times moves it onto
          // the picture's clock. PCM may be 8 ms off, AAC at 48 kHz about 27 ms.
          const double at = trackStart - videoStart + gap;
          if (std::fabs(at - clip.clip.gapAt) > std::max(audioFrame, 0.002) + 0.006) {
            differ(Property::Offset, label + "the gap lies at " + Fixed(at) + " s of the picture, " +
                                         Fixed(clip.clip.gapAt) + " s expected");
          }
        }
      }
      const double soundSeconds = trackStart - videoStart + sound.seconds();
      // Allows the longer of one sound frame and one picture, plus 10 ms: 50 ms for PCM beside 25
      // fps pictures.
      if (std::fabs(soundSeconds - pictureSeconds) > std::max(audioFrame, 1.0 / std::max(outputRate, 1.0)) + 0.01) {
        differ(Property::TrackLength,
               label + "sound ends at " + Fixed(soundSeconds) + " s, the pictures at " + Fixed(pictureSeconds) + " s");
      }
    }
  }

  void judgeTones(const Sound& sound, const std::vector<double>& tones, const std::string& label, const ClipTruth& clip,
                  double soundOffset) {
    if (tones.empty()) {
      unjudged("tones of sound the conformance rows did not make");
      return;
    }
    // Judged over a fifth of a second in the middle of where the source has
    // sound (a padded track is silent after it), away from its gap.
    const double length = sound.seconds();
    // soundFrom and soundTo are on the picture's clock, and subtracting soundOffset gives
    // positions on this track. The end is also held to the decoded length, since a shortened track
    // may stop before the source does.
    const double spanFrom = std::max(0.0, clip.soundFrom - soundOffset);
    const double spanTo = std::min(length, clip.soundTo - soundOffset);
    // Centres a window of 0.2 s: sound from 0 to 10 s is measured from 4.9 to 5.1 s.
    double from = std::max(spanFrom, (spanFrom + spanTo) / 2 - 0.1);
    const double gapOnTrack = clip.clip.gapAt - soundOffset;
    // A gap inside or close to the window would lower every tone. One at 4.95 s lies between 4.8
    // and 5.15, so the window is moved to start 20 ms after the gap ends.
    if (clip.clip.gapAt >= 0 && gapOnTrack > from - 0.1 && gapOnTrack < from + 0.25)
      from = gapOnTrack + kGapSeconds + 0.02;
    // Shortens the window where the sound ends early. Under 50 ms it holds too little to judge and
    // is noted as unjudged, not as a difference.
    const double window = std::min(0.2, std::max(0.0, spanTo - from));
    if (window < 0.05) {
      unjudged("tones of sound under 50 ms");
      return;
    }
    std::vector<std::vector<double>> amplitude(size_t(sound.channels), std::vector<double>(tones.size()));
    for (int c = 0; c < sound.channels; ++c)
      for (size_t k = 0; k < tones.size(); ++k)
        amplitude[size_t(c)][k] =
            ToneAmplitude(sound.samples, sound.channels, c, sound.sampleRate, tones[k], from, window);
    const double level = 0.125;  // the sources' sine amplitude
    // With as many channels as tones, channel c must carry tone c: at least 40 percent of the
    // source amplitude, 0.05, with no other tone above 30 percent of its own. This tells swapped
    // and mixed channels from clean ones.
    if (size_t(sound.channels) == tones.size()) {
      for (int c = 0; c < sound.channels; ++c) {
        const auto& heard = amplitude[size_t(c)];
        const double own = heard[size_t(c)];
        double strongestOther = 0;
        size_t other = 0;
        for (size_t k = 0; k < tones.size(); ++k)
          if (k != size_t(c) && heard[k] > strongestOther) strongestOther = heard[k], other = k;
        if (own < level * 0.4 || strongestOther > own * 0.3) {
          differ(Property::Tones, label + "channel " + std::to_string(c + 1) + " carries " +
                                      (own < level * 0.4 ? "not its own " + Fixed(tones[size_t(c)], 0) + " Hz tone"
                                                         : "the " + Fixed(tones[other], 0) + " Hz tone of channel " +
                                                               std::to_string(other + 1)));
        }
      }
      return;
    }
    // After a downmix or another change of channels there is no one-to-one order left to check.
    // It's enough that some tone reaches 0.01875 in some channel, which shows that the sound isn't
    // silent or foreign.
    double strongest = 0;
    for (const auto& heard : amplitude)
      for (double a : heard) strongest = std::max(strongest, a);
    if (strongest < level * 0.15) differ(Property::Tones, label + "none of the source's tones is heard");
  }

  const CellInput& in_;
  Cell cell_;
  std::map<std::string, Probed> probes_;
  DecodedOutput decoded_;      // of the output being judged
  int64_t fieldsPicture_ = 0;  // its picture whose moving bar shows how its fields were scaled
};

// --- reading burnt-in digits ---

// A glyph as a grid of ink over its own columns and the line's rows.
constexpr int kGridWidth = 6, kGridHeight = 12;
using Grid = std::array<float, kGridWidth * kGridHeight>;

// A yes-or-no picture of the text, stored row by row. `at` doesn't check its arguments, so callers
// keep x and y in range.
struct Ink {
  int width = 0, height = 0;
  std::vector<uint8_t> mask;
  bool at(int x, int y) const { return mask[size_t(y) * size_t(width) + size_t(x)] != 0; }
};

// Column runs of ink, each a glyph: [left, right).
std::vector<std::pair<int, int>> GlyphColumns(const Ink& ink, int top, int bottom) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  // Runs one column past the end, where nothing counts as ink, so that a glyph touching the right
  // edge is closed too. Ink in columns 3 to 7 and in column 10 gives [3, 8) and [10, 11). Glyphs
  // that touch come out as one run.
  for (int x = 0; x <= ink.width; ++x) {
    bool any = false;
    if (x < ink.width)
      for (int y = top; y < bottom && !any; ++y) any = ink.at(x, y);
    if (any && start < 0) start = x;
    if (!any && start >= 0) {
      runs.push_back({start, x});
      start = -1;
    }
  }
  return runs;
}

Grid GridOf(const Ink& ink, int left, int right, int top, int bottom) {
  // Scales a glyph of whatever size to the same 72 cells, each holding the inked share from 0 to
  // 1. That makes large reference glyphs comparable with small burnt-in ones.
  Grid grid{};
  for (int gy = 0; gy < kGridHeight; ++gy) {
    for (int gx = 0; gx < kGridWidth; ++gx) {
      const int x0 = left + (right - left) * gx / kGridWidth, x1 = left + (right - left) * (gx + 1) / kGridWidth;
      const int y0 = top + (bottom - top) * gy / kGridHeight, y1 = top + (bottom - top) * (gy + 1) / kGridHeight;
      int count = 0, total = 0;
      // A glyph narrower than the grid gives cells without width, so each cell is made to cover at
      // least one pixel. Three columns over six cells are read as 0, 0, 1, 1, 2, 2. Pixels outside
      // the ink are left out, and a cell wholly outside is 0.
      for (int y = y0; y < std::max(y1, y0 + 1); ++y)
        for (int x = x0; x < std::max(x1, x0 + 1); ++x) {
          if (x < 0 || y < 0 || x >= ink.width || y >= ink.height) continue;
          ++total;
          count += ink.at(x, y);
        }
      grid[size_t(gy * kGridWidth + gx)] = total ? float(count) / float(total) : 0;
    }
  }
  return grid;
}

// The rows digits cover: the most common top and bottom of the glyphs.
std::pair<int, int> DigitRows(const Ink& ink, const std::vector<std::pair<int, int>>& glyphs, int top, int bottom) {
  std::vector<int> tops, bottoms;
  for (const auto& [left, right] : glyphs) {
    int glyphTop = bottom, glyphBottom = top;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        if (ink.at(x, y)) glyphTop = std::min(glyphTop, y), glyphBottom = std::max(glyphBottom, y + 1);
    // Glyphs no taller than half the line, such as specks, have no say in the digits' rows. One
    // without ink keeps its reversed limits and drops out as well.
    if (glyphBottom - glyphTop > (bottom - top) / 2) tops.push_back(glyphTop), bottoms.push_back(glyphBottom);
  }
  if (tops.empty()) return {top, bottom};
  std::sort(tops.begin(), tops.end());
  std::sort(bottoms.begin(), bottoms.end());
  // The middle values of the sorted tops and bottoms are taken, so a single odd glyph, such as a
  // semicolon reaching lower, doesn't move the rows. Without a usable glyph the whole range was
  // returned above.
  return {tops[tops.size() / 2], bottoms[bottoms.size() / 2]};
}

// The cell a glyph is judged in: the digits' rows, and a little below for a semicolon's tail.
std::pair<int, int> GlyphBand(std::pair<int, int> digits) {
  // Digits 40 rows high get 10 rows added below. References and pictures must both use this band,
  // or the same glyph would fill different grid rows in each.
  const int height = digits.second - digits.first;
  return {digits.first, digits.second + std::max(1, height / 4)};
}

struct Reference {
  char glyph;
  Grid grid;
  double aspect;  // width over the digits' height
};

// Draws each glyph once, on first use, and keeps the grids for the rest of the run. The grids are
// cut by the same functions the reader uses, which is what makes the comparison in Classify
// meaningful.
const std::vector<Reference>& References() {
  static const std::vector<Reference> references = [] {
    std::vector<Reference> made;
    const platform::Dictionary attributes{{platform::kTextFontNameAttribute, platform::Value("Lucida Grande")},
                                          {platform::kTextFontSizeAttribute, platform::Value(64.0)}};
    std::vector<Ink> inks;
    const std::string glyphs = "0123456789:;";
    for (char glyph : glyphs) {
      const auto image = AVMImage::imageFromText(std::string(1, glyph), kAVMImageFormat_32ARGB, attributes,
                                                 platform::Color{0, 0, 0, 0}, 8.0, true);
      // The blend map has to be built before its alpha values can be read below.
      if (image) image->buildBlendMap();
      Ink ink;
      if (image && image->pixelAlphaBlendMap()) {
        ink.width = int(image->dimensions().width);
        ink.height = int(image->dimensions().height);
        ink.mask.resize(size_t(ink.width) * size_t(ink.height));
        const float* alpha = image->pixelAlphaBlendMap();
        for (size_t i = 0; i < ink.mask.size() && i < image->pixelAlphaBlendMapCount(); ++i)
          ink.mask[i] = alpha[i] > 0.5f;
      }
      // Added even when the glyph couldn't be drawn, so that index i still points at glyphs[i].
      inks.push_back(std::move(ink));
    }
    // The digits' rows over all digit images (drawn on one baseline).
    int top = 1 << 30, bottom = 0;
    // The first ten entries are the digits. The colon and semicolon are left out because a
    // semicolon's tail would pull the bottom down.
    for (size_t i = 0; i < 10; ++i) {
      const Ink& ink = inks[i];
      for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x)
          if (ink.at(x, y)) top = std::min(top, y), bottom = std::max(bottom, y + 1);
    }
    // Without any digit ink there is no height to scale by, so the list stays empty and Classify
    // answers '?' for each glyph.
    if (bottom <= top) return made;
    const auto band = GlyphBand({top, bottom});
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const Ink& ink = inks[i];
      const auto columns = GlyphColumns(ink, 0, ink.height);
      if (columns.empty()) continue;
      // From the first run's start to the last run's end, so the blank sides of the image don't
      // count towards the glyph's width.
      const int left = columns.front().first, right = columns.back().second;
      made.push_back(
          {glyphs[i], GridOf(ink, left, right, band.first, band.second), double(right - left) / double(bottom - top)});
    }
    return made;
  }();
  return references;
}

char Classify(const Grid& grid, double aspect, bool inkBelowDigits) {
  char best = '?';
  double bestDistance = 1e9;
  for (const Reference& reference : References()) {
    double distance = 0;
    for (size_t i = 0; i < grid.size(); ++i) distance += (grid[i] - reference.grid[i]) * (grid[i] - reference.grid[i]);
    // The grid stretches every glyph to the same width, which makes a narrow colon look like a
    // block. The width ratio brings that difference back: one that is 0.3 off adds 0.36 to the
    // distance.
    distance += 4 * (aspect - reference.aspect) * (aspect - reference.aspect);
    if (distance < bestDistance) bestDistance = distance, best = reference.glyph;
  }
  // The separators tell drop-frame apart: a semicolon's tail reaches below the digits.
  if (best == ':' || best == ';') best = inkBelowDigits ? ';' : ':';
  return best;
}

}  // namespace

std::string ReadBurntInTimecode(const RGBImage& picture, const int textColour[3], const int boxColour[3]) {
  // Finds the box by its colour, separates the text inside it, cuts that into glyphs and
  // classifies each. Empty text means that no picture, box or line of usable height was found. A
  // text that is returned isn't checked for the form of a timecode, so callers compare it with the
  // one they expect.
  if (picture.rgb.empty()) return {};
  auto pixel = [&](int x, int y) { return picture.rgb.data() + (size_t(y) * size_t(picture.width) + size_t(x)) * 3; };
  auto distance = [](const uint8_t* p, const int colour[3]) {
    int sum = 0;
    for (int c = 0; c < 3; ++c) sum += (int(p[c]) - colour[c]) * (int(p[c]) - colour[c]);
    return sum;
  };
  // The box: the longest run of rows, and then of columns, mostly of its colour.
  auto longestRun = [](const std::vector<int>& counts, int least) {
    // Equal negative ends stand for no run at all, which the callers test by the start. Of runs of
    // equal length the first is kept.
    int bestStart = -1, bestEnd = -1;
    for (int i = 0; i < int(counts.size());) {
      if (counts[size_t(i)] < least) {
        ++i;
        continue;
      }
      int end = i;
      while (end < int(counts.size()) && counts[size_t(end)] >= least) ++end;
      if (end - i > bestEnd - bestStart) bestStart = i, bestEnd = end;
      i = end;
    }
    return std::pair<int, int>{bestStart, bestEnd};
  };
  std::vector<int> rows(size_t(picture.height), 0);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) rows[size_t(y)] += Near(pixel(x, y), boxColour, 90);
  // Few pixels are asked for, 9 in a row of 1920, because a box can be narrow in a wide picture.
  // Boxes under 6 rows can't hold readable digits and are turned away below.
  const auto [boxTop, boxBottom] = longestRun(rows, std::max(4, picture.width / 200));
  if (boxTop < 0 || boxBottom - boxTop < 6) return {};
  std::vector<int> columns(size_t(picture.width), 0);
  for (int y = boxTop; y < boxBottom; ++y)
    for (int x = 0; x < picture.width; ++x) columns[size_t(x)] += Near(pixel(x, y), boxColour, 90);
  // An eighth of the box's height is enough for a column, 5 of 40 rows, because strokes of the
  // digits hide much of the box's colour. A higher demand would break the box apart at upright
  // strokes.
  const auto [boxLeft, boxRight] = longestRun(columns, std::max(1, (boxBottom - boxTop) / 8));
  if (boxLeft < 0) return {};
  // Ink: the box's pixels nearer the text's colour than the box's.
  Ink ink{boxRight - boxLeft, boxBottom - boxTop,
          std::vector<uint8_t>(size_t(boxRight - boxLeft) * size_t(boxBottom - boxTop))};
  for (int y = 0; y < ink.height; ++y)
    for (int x = 0; x < ink.width; ++x) {
      const uint8_t* p = pixel(boxLeft + x, boxTop + y);
      // Each pixel goes to the nearer of the two colours, so edges blurred by scaling or
      // compression are split about halfway.
      ink.mask[size_t(y) * size_t(ink.width) + size_t(x)] = distance(p, textColour) < distance(p, boxColour);
    }
  const int bestTop = 0, bestBottom = ink.height;
  // Setting this variable prints the box's position and its ink as text to stderr, to show what
  // the glyph matching gets to see.
  if (std::getenv("VARDELUNE_CONFORMANCE_SHOW_INK")) {
    std::fprintf(stderr, "box %d-%d x %d-%d\n", boxLeft, boxRight, boxTop, boxBottom);
    for (int y = 0; y < ink.height; ++y) {
      for (int x = 0; x < ink.width; ++x) std::fputc(ink.at(x, y) ? '#' : '.', stderr);
      std::fputc('\n', stderr);
    }
  }
  const auto glyphs = GlyphColumns(ink, bestTop, bestBottom);
  const auto digits = DigitRows(ink, glyphs, bestTop, bestBottom);
  const auto band = GlyphBand(digits);
  const int height = digits.second - digits.first;
  if (height < 5) return {};
  std::string text;
  for (const auto& [left, right] : glyphs) {
    // Specks of the picture's own colour are not glyphs.
    if (right - left < 1) continue;
    // Ink more than a tenth of the digits' height below their baseline.
    bool below = false;
    // For digits 40 rows high this looks from 4 to 20 rows below them, as far as the box reaches.
    // Starting a tenth lower keeps blurred digit bottoms from turning a colon into a semicolon.
    for (int y = digits.second + std::max(1, height / 10); y < std::min(band.second + height / 4, ink.height) && !below;
         ++y)
      for (int x = left; x < right && !below; ++x) below = ink.at(x, y);
    text += Classify(GridOf(ink, left, right, band.first, std::min(band.second, ink.height)),
                     double(right - left) / double(height), below);
  }
  return text;
}

int64_t TimecodeToFrames(const std::string& text, int base, bool drop) {
  int h = 0, m = 0, s = 0, f = 0;
  // "%*c" skips the last separator whatever it is, so "01:00:00:00" and "01:00:00;00" both parse;
  // the drop flag alone decides the counting. Text that doesn't parse gives 0, the same as a start
  // at zero.
  if (std::sscanf(text.c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f) != 4 || base <= 0) return 0;
  const int64_t minutes = int64_t(h) * 60 + m;
  int64_t frames = (minutes * 60 + s) * base + f;
  // Two numbers are skipped each minute at base 30, four at 60, except in every tenth minute.
  // 01:00:00;00 has 60 minutes, of which 54 skip, so it is 108000 - 108 = 107892 frames.
  if (drop) frames -= (base / 15) * (minutes - minutes / 10);
  return frames;
}

// The reverse of TimecodeToFrames. Counts wrap round at 24 hours, and negative ones count back
// from midnight: -1 at base 30 without dropping gives 23:59:59:29.
std::string FramesToTimecode(int64_t frames, int base, bool drop) {
  if (base <= 0) return {};
  const int64_t dropped = drop ? base / 15 : 0;
  // With dropping at base 30 this gives 17982 frames for ten minutes and 1798 for a minute that
  // skips numbers.
  const int64_t perTenMinutes = base * 600 - dropped * 9, perMinute = base * 60 - dropped;
  const int64_t day = drop ? 24 * 6 * perTenMinutes : int64_t(24) * 3600 * base;
  frames = ((frames % day) + day) % day;
  if (drop) {
    const int64_t tens = frames / perTenMinutes, rest = frames % perTenMinutes;
    // Puts the skipped numbers back so that plain division gives the label. The first minute of
    // ten is full, hence the shift by `dropped`: frame 1799 gets nothing and reads 00:00:59;29,
    // while frame 1800 gets 2 and reads 00:01:00;02.
    frames += dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  char text[80];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", (long long)(frames / base / 3600),
                (long long)(frames / base / 60 % 60), (long long)(frames / base % 60), drop ? ';' : ':',
                (long long)(frames % base));
  return text;
}

// Starts from what the clip declares and replaces it with what the files really hold, so that
// outputs are judged against the source as it plays. A problem found here makes judge skip the
// clip and report the source.
ClipTruth ReadClipTruth(const Clip& clip) {
  ClipTruth truth;
  truth.clip = clip;
  truth.frames = clip.frames;
  truth.width = clip.width;
  truth.height = clip.height;
  truth.rate = clip.rateNumerator ? double(clip.rateNumerator) / clip.rateDenominator : 0;
  truth.timecode = clip.timecode;
  if (!clip.pictureFiles.empty()) {
    int64_t frames = 0;
    double duration = 0;
    for (const std::string& file : clip.pictureFiles) {
      const Fields video = ProbeStreamFields(file, "v:0", true);
      if (video.empty()) {
        truth.problem = "ffprobe reads no picture in " + file;
        return truth;
      }
      // A clip may span several picture files, so frames and durations are added up. Size and rate
      // are taken from the first file alone.
      frames += IntegerField(video, "nb_read_frames", 0);
      duration += RealField(video, "duration", 0);
      if (file == clip.pictureFiles.front()) {
        truth.width = int(IntegerField(video, "width", 0));
        truth.height = int(IntegerField(video, "height", 0));
        truth.rate = RateText(Field(video, "r_frame_rate"));
      }
    }
    truth.frames = frames;
    // With a variable rate, frames divided by the nominal rate would give a wrong length, so the
    // files' own durations count. Otherwise 250 frames at 25 fps are exactly 10 s, free of the
    // container's rounding.
    truth.duration = clip.variableRate ? duration : double(frames) / truth.rate;
    if (truth.timecode.empty() && clip.timecodeFromFile) truth.timecode = ProbeStartTimecode(clip.pictureFiles.front());
  } else {
    truth.duration = truth.rate > 0 ? double(truth.frames) / truth.rate : 0;
  }
  if (truth.rate <= 0) truth.problem = "no frame rate";
  // Without sound files of its own, a clip's sound is looked for in its first picture file. With
  // neither kind of file the list is empty and the clip counts as silent.
  const std::vector<std::string> soundFiles = clip.soundFiles.empty() && !clip.pictureFiles.empty()
                                                  ? std::vector<std::string>{clip.pictureFiles.front()}
                                                  : clip.soundFiles;
  for (const std::string& file : soundFiles)
    for (const Fields& audio : AudioFieldsOf(file)) truth.tracks.push_back(SoundOf(audio));
  // Each channel's tone as the source plays it: of the tones the row made,
  // the one its channel carries.
  if (!clip.tones.empty()) {
    // Measures 0.2 s in the middle of every channel against every declared tone and notes the
    // loudest. A channel in which none is heard is noted as 0.
    std::vector<double> heard;
    for (const std::string& file : soundFiles) {
      const std::vector<Fields> tracks = AudioFieldsOf(file);
      for (size_t t = 0; t < tracks.size(); ++t) {
        const SoundTrackTruth track = SoundOf(tracks[t]);
        const std::vector<float> samples = DecodeSoundWithFFmpeg(file, t, 600);
        const double length =
            track.channels && track.sampleRate ? double(samples.size()) / track.channels / track.sampleRate : 0;
        for (int c = 0; c < track.channels; ++c) {
          double best = 0, loudest = 0;
          for (double tone : clip.tones) {
            const double amplitude = ToneAmplitude(samples, track.channels, c, track.sampleRate, tone,
                                                   std::max(0.0, length / 2 - 0.1), std::min(0.2, length));
            if (amplitude > loudest) loudest = amplitude, best = tone;
          }
          heard.push_back(best);
        }
      }
    }
    // Taken over only when there is one finding per declared tone, because judgeSound hands tones
    // to channels by position and a list of another length would shift them.
    if (heard.size() == clip.tones.size()) truth.clip.tones = heard;
  }
  // Where the first track's sound and the gap in its tones lie on the
  // picture's clock, as the source plays them.
  if (!soundFiles.empty() && !truth.tracks.empty()) {
    Sound sound;
    sound.samples = DecodeSoundWithFFmpeg(soundFiles.front(), 0, 600);
    sound.channels = truth.tracks.front().channels;
    sound.sampleRate = truth.tracks.front().sampleRate;
    const Fields audio = ProbeStreamFields(soundFiles.front(), "a:0");
    const Fields video = clip.pictureFiles.empty() ? Fields{} : ProbeStreamFields(clip.pictureFiles.front(), "v:0");
    // The picture's start is time zero, so sound that begins later has a positive soundFrom.
    // Without picture files the picture is taken to start at 0.
    truth.soundFrom = RealField(audio, "start_time", 0) - RealField(video, "start_time", 0);
    truth.soundTo = truth.soundFrom + sound.seconds();
    if (clip.gapAt >= 0) {
      const double gap = FindGap(sound);
      if (gap < 0) {
        truth.problem = "the gap in the source's tones is not found";
      } else {
        // The measured gap replaces the declared one, so an offset already in the source isn't
        // held against the output.
        truth.clip.gapAt = truth.soundFrom + gap;
      }
    }
  }
  return truth;
}

// Looks for yellow digits on a blue box, the colours judgeBurnIn uses too. An unreadable file or a
// picture number past the end gives an empty picture and so an empty text.
std::string ReadBurntInTimecodeOfFile(const std::string& path, int index) {
  const Fields video = ProbeStreamFields(path, "v:0");
  const RGBPicture decoded =
      DecodeRGB(path, index, int(IntegerField(video, "width", 0)), int(IntegerField(video, "height", 0)));
  const int yellow[3] = {255, 255, 0}, blue[3] = {0, 0, 255};
  return ReadBurntInTimecode(RGBImage{decoded.width, decoded.height, decoded.rgb}, yellow, blue);
}

// The judge lives only for this expression, so its reference to the input can't outlast the
// caller's object.
Cell JudgeCell(const CellInput& input) { return CellJudge(input).judge(); }

}  // namespace vardelune_conformance
