// The conformance matrix: one declarative table of source kinds (each row
// made at run time with the `ffmpeg` command or the project's own frame and
// card writers) and one table of presets (the shipped ones, the users' own
// and one per editor choice). Every row runs through every preset on the
// application's real road and each output is judged against its own source
// and the preset's choice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CT5Preset;

namespace vardelune_conformance {

enum class Scan { Progressive, TopFieldFirst, BottomFieldFirst };

// How a source is laid out on disk.
enum class Layout {
  Movie,         // one movie file
  Sequence,      // a folder of still frames
  DPXScan,       // a folder of DPX frames with film and television headers
  CinemaDNG,     // a CinemaDNG frame folder
  ARRI,          // an ARRI raw frame folder
  ARRISibling,   // an ARRI frame folder beside a sibling folder of the same clip name that has a WAV
  XDCAMEXSpan,   // an XDCAM EX card whose recording the camera split into two files
  XDCAMHDProxy,  // an XDCAM HD card with Sub proxies beside their full clips
  P2,            // a P2 card with one file per sound channel
  CanonXF,       // a Canon XF card
  JVC,           // a JVC card
  AVCHD,         // an AVCHD card
  GoPro,         // GoPro chapters of one recording
};

// One sound track: its channels (each with a tone of its own), encoder and
// rate; `layout` names the channel layout of a track of more than two.
struct Track {
  int channels = 2;
  const char* codec = "pcm_s16le";
  int sampleRate = 48000;
  const char* layout = nullptr;
};

// The properties the judge looks at, by the names the table prints.
enum class Property {
  Status,
  Outputs,
  Frames,
  FrameRate,
  Duration,
  Size,
  Placement,
  FieldOrder,
  Colour,
  Timecode,
  BurnIn,
  Tracks,
  Channels,
  Tones,
  SampleRate,
  SampleSize,
  Offset,
  TrackLength,
  LogNote,
};
const char* PropertyName(Property property);

// A cell (or a whole row or preset column) the system cannot do for a
// reason declared in README.md or by what a codec can do. An empty preset
// key means every preset; an empty row name every row.
struct KnownLimit {
  const char* preset = "";
  Property property = Property::Status;
  const char* reason = "";
};

struct SourceRow {
  const char* name;
  Layout layout = Layout::Movie;
  // --- picture ---
  const char* videoCodec = "libx264";
  const char* pixelFormat = nullptr;  // -pix_fmt
  const char* profile = nullptr;      // -profile:v
  const char* container = "mov";      // file extension of a movie, or of a sequence's frames
  int width = 320;
  int height = 240;
  const char* rate = "25";  // as the `ffmpeg` command takes it: "30000/1001"
  double seconds = 1;
  Scan scan = Scan::Progressive;
  // Variable rate: a phone-like clip that drops one picture in five of its
  // first hundred.
  bool variableRate = false;
  // "HH:MM:SS:FF" (";" before the frames for drop-frame); none when null.
  const char* timecode = nullptr;
  // --- sound ---
  std::vector<Track> tracks = {};
  double soundStart = 0;    // seconds after the picture's start (negative: before)
  double soundSeconds = 0;  // 0: as long as the picture
  // A WAV file beside the frames of a raw folder (or the P2 card's per-channel files).
  bool sideWAV = false;
  // --- sequences ---
  const char* frameName = "SHOT_%04d";  // a printf pattern of the frame number
  int firstFrame = 1;
  int bits = 8;                       // 8, 10 or 16 bits a sample
  const char* sidecarRate = nullptr;  // the sidecar XML's rate; no sidecar when null
  int missingFrame = -1;              // a frame number left out of the folder
  // --- what the system cannot do with this source ---
  std::vector<KnownLimit> known = {};
};

// How a preset sets the written rate from the source's.
enum class RateRule {
  Source,      // the source's rate
  Restrict30,  // at most 30 fps
  Half,        // half the source's rate
  Custom30,    // 30 fps
};

// How a preset sets the written frame.
enum class SizeRule {
  Source,     // the source's size
  Stretch,    // the preset's size, scaled plainly
  AtMost,     // the source's size, fitted inside the preset's where it is larger
  Letterbox,  // the preset's size, the picture fitted inside with bars
  Crop,       // the preset's size, the picture filling it, cut centred
  Fit,        // the source's size halved until it fits the preset's
  DNxHD,      // DNxHD's raster for the source (1280 × 720 or 1920 × 1080)
};

// How a preset writes the sound.
struct SoundRule {
  const char* codec = nullptr;  // ffprobe's codec name; null: not judged
  int channels = 0;             // 0: each track keeps its own
  int maxChannels = 0;          // the container's limit (MPEG audio: 2)
  int sampleRate = 0;           // 0: the source's
  int bits = 0;                 // PCM bits; 0: the source's where the codec holds them
};

struct PresetRow {
  const char* key;      // the table's column name
  const char* moniker;  // the preset's name in the application
  RateRule rate = RateRule::Source;
  SizeRule size = SizeRule::Source;
  int width = 0, height = 0;
  bool timecodeTrack = false;  // a start timecode in the file is required
  bool burnIn = false;
  bool fullRange = false;
  SoundRule sound = {};
  const char* videoCodec = nullptr;  // ffprobe's name
  // Built-in presets come from the preset manager as it ships them; the
  // others are made as the editor makes them.
  bool builtIn = false;
  std::shared_ptr<CT5Preset> (*make)() = nullptr;
  std::vector<KnownLimit> known = {};
};

const std::vector<SourceRow>& SourceRows();
const std::vector<PresetRow>& PresetRows();
const SourceRow* FindSourceRow(const std::string& name);

}  // namespace vardelune_conformance
