// The source kinds of the conformance matrix, one row each. Axes meet
// across rows (a codec with a depth, a scan, a rate, a size, a timecode
// kind and a sound layout), so that a fault where two of them meet shows as
// a failing cell.
#include <cstring>

#include "testing/conformance/conformance_table.h"

namespace vardelune_conformance {

namespace {

// A picture too small to hold the burnt-in timecode's digits: the item
// fails, saying so, and delivers nothing.
std::vector<KnownLimit> TooSmallForBurntInDigits() {
  // A string literal lives as long as the program, so the limits can carry this text out of the
  // function. The runner prints a cell's known reasons on KNOWN lines.
  constexpr const char* kReason =
      "burnt-in timecode needs a picture that holds its digits: a smaller one fails the item, saying so (README.md)";
  std::vector<KnownLimit> limits;
  // Two presets times two properties give four limits: Status because the item fails, Outputs
  // because no file is delivered. The strings must match the preset keys exactly. The letterbox
  // preset burns in digits as well but is left out; it asks for a frame of 640 by 480 whatever the
  // source.
  for (const char* preset : {"H.264.mov+burn", "rate:30+burn"})
    for (const Property property : {Property::Status, Property::Outputs})
      limits.push_back({.preset = preset, .property = property, .reason = kReason});
  return limits;
}

// A row gives only what sets it apart; fields left out keep the defaults of SourceRow, and those
// given must follow its declaration order. Names have to be unique because lookup stops at the
// first match. A rate is text, either a plain number or a fraction such as 30000/1001, and the
// runner's listing parses both forms to weigh the row. The UHD row, for example, has 3840 × 2160
// pixels for one second at 23.976 fps: divided by 100000 and with 20 added, that prints as 2008.
std::vector<SourceRow> MakeRows() {
  using enum Layout;
  // Several values are chosen to land on an edge. Drop-frame timecode 00:00:59;20 has ten frames
  // left in its minute, then jumps to 00:01:00;02. At 24 counted frames a second, 23:59:59:12
  // reaches midnight after twelve. The 8-bit PNG sequence has 24 × 4 = 96 frames, just over the 90
  // a sequence needs; at its sidecar's 25 fps the one with a gap spans 101, so 100 remain after
  // the missing one. Each entry in tracks is a track of its own: four entries of one channel are
  // four mono tracks, one entry of six is a single 5.1 track.
  return {
      // --- movies ---
      {.name = "h264-25p-pcm16", .timecode = "10:00:00:00", .tracks = {{.channels = 2}}},
      {.name = "h264-10bit-24p-pcm24",
       .pixelFormat = "yuv420p10le",
       .profile = "high10",
       .rate = "24",
       .timecode = "01:00:00:00",
       .tracks = {{.channels = 2, .codec = "pcm_s24le"}}},
      {.name = "h264-30p-pcm32",
       .rate = "30",
       .timecode = "02:00:00:00",
       .tracks = {{.channels = 2, .codec = "pcm_s32le"}}},
      {.name = "h264-50p-float", .rate = "50", .tracks = {{.channels = 2, .codec = "pcm_f32le"}}},
      // Big-endian words as cameras write them, 64-bit floats, eight bits.
      {.name = "h264-pcm24be", .timecode = "01:00:00:00", .tracks = {{.channels = 2, .codec = "pcm_s24be"}}},
      {.name = "h264-5.1-pcm32be", .tracks = {{.channels = 6, .codec = "pcm_s32be", .layout = "5.1"}}},
      {.name = "h264-pcm-f64", .tracks = {{.channels = 2, .codec = "pcm_f64le"}}},
      {.name = "h264-mono-pcm8", .tracks = {{.channels = 1, .codec = "pcm_u8"}}},
      {.name = "h264-mono-and-5.1-pcm24",
       .tracks = {{.channels = 1}, {.channels = 6, .codec = "pcm_s24le", .layout = "5.1"}}},
      {.name = "h264-3.0", .tracks = {{.channels = 3, .layout = "3.0"}}},
      {.name = "h264-96k-pcm24", .tracks = {{.channels = 2, .codec = "pcm_s24le", .sampleRate = 96000}}},
      {.name = "h264-ac3-5.1-mp4", .container = "mp4", .tracks = {{.channels = 6, .codec = "ac3", .layout = "5.1"}}},
      {.name = "h264-59.94p-aac-mp4",
       .container = "mp4",
       .rate = "60000/1001",
       .tracks = {{.channels = 2, .codec = "aac"}}},
      {.name = "h264-29.97ndf-mono44k",
       .rate = "30000/1001",
       .timecode = "01:00:00:00",
       .tracks = {{.channels = 1, .codec = "pcm_s16le", .sampleRate = 44100}}},
      {.name = "h264-1080i59.94-tff-df",
       .width = 1920,
       .height = 1080,
       .rate = "30000/1001",
       .seconds = 1,
       .scan = Scan::TopFieldFirst,
       .timecode = "00:00:59;20",
       .tracks = {{.channels = 2}}},
      {.name = "prores422-10bit-1080i50-tff-pcm24",
       .videoCodec = "prores_ks",
       .pixelFormat = "yuv422p10le",
       .profile = "2",
       .width = 1920,
       .height = 1080,
       .seconds = 1,
       .scan = Scan::TopFieldFirst,
       .timecode = "10:00:00:00",
       .tracks = {{.channels = 2, .codec = "pcm_s24le"}}},
      {.name = "prores4444-23.976-midnight",
       .videoCodec = "prores_ks",
       .pixelFormat = "yuv444p10le",
       .profile = "4",
       .rate = "24000/1001",
       .timecode = "23:59:59:12",
       .tracks = {{.channels = 2}}},
      {.name = "dnxhd-1080p25",
       .videoCodec = "dnxhd",
       .pixelFormat = "yuv422p",
       .width = 1920,
       .height = 1080,
       .seconds = 1,
       .timecode = "10:00:00:00",
       .tracks = {{.channels = 2}}},
      {.name = "mpeg2-720p50",
       .videoCodec = "mpeg2video",
       .width = 1280,
       .height = 720,
       .rate = "50",
       .seconds = 1,
       .timecode = "05:00:00:00",
       .tracks = {{.channels = 2}}},
      {.name = "dv-pal-bff",
       .videoCodec = "dvvideo",
       .pixelFormat = "yuv420p",
       .width = 720,
       .height = 576,
       .seconds = 1,
       .scan = Scan::BottomFieldFirst,
       .timecode = "00:10:00:00",
       .tracks = {{.channels = 2}}},
      {.name = "mjpeg-29.97ndf-aac",
       .videoCodec = "mjpeg",
       .pixelFormat = "yuvj422p",
       .rate = "30000/1001",
       .timecode = "00:00:10:00",
       .tracks = {{.channels = 2, .codec = "aac"}}},
      {.name = "h264-5.1-pcm24",
       .timecode = "01:00:00:00",
       .tracks = {{.channels = 6, .codec = "pcm_s24le", .layout = "5.1"}}},
      {.name = "h264-7.1-pcm16", .tracks = {{.channels = 8, .layout = "7.1"}}},
      {.name = "h264-4-mono-tracks",
       .timecode = "01:00:00:00",
       .tracks = {{.channels = 1}, {.channels = 1}, {.channels = 1}, {.channels = 1}}},
      {.name = "h264-8-mono-tracks-pcm24",
       .tracks = {{.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"}}},
      {.name = "phone-30fps-variable",
       .container = "mp4",
       .rate = "30",
       .seconds = 3.5,
       .variableRate = true,
       .tracks = {{.channels = 2, .codec = "aac"}}},
      {.name = "prores422-10bit-719x405",
       .videoCodec = "prores_ks",
       .pixelFormat = "yuv422p10le",
       .profile = "2",
       .width = 719,
       .height = 405,
       .timecode = "01:00:00:00",
       .tracks = {{.channels = 2}}},
      {.name = "h264-444-719x405", .pixelFormat = "yuv444p", .width = 719, .height = 405, .tracks = {{.channels = 2}}},
      {.name = "png-7x16-no-sound",
       .videoCodec = "png",
       .pixelFormat = "rgb24",
       .width = 7,
       .height = 16,
       .known = TooSmallForBurntInDigits()},
      {.name = "h264-640x360", .width = 640, .height = 360, .timecode = "04:00:00:00", .tracks = {{.channels = 2}}},
      {.name = "h264-ts-sound-0.22s-early",
       .container = "ts",
       .tracks = {{.channels = 2, .codec = "aac"}},
       .soundStart = -0.22},
      {.name = "h264-sound-0.3s-late", .timecode = "01:00:00:00", .tracks = {{.channels = 2}}, .soundStart = 0.3},
      {.name = "h264-sound-shorter", .timecode = "01:00:00:00", .tracks = {{.channels = 2}}, .soundSeconds = 0.5},
      {.name = "h264-uhd-23.976",
       .width = 3840,
       .height = 2160,
       .rate = "24000/1001",
       .seconds = 1,
       .tracks = {{.channels = 2}}},

      // --- image sequences ---
      // A folder of stills is a sequence from 90 frames on.
      {.name = "png-8bit-sidecar-24",
       .layout = Sequence,
       .container = "png",
       .rate = "24",
       .seconds = 4,
       .timecode = "05:00:00:00",
       .bits = 8,
       .sidecarRate = "24"},
      {.name = "tiff-16bit-no-sidecar",
       .layout = Sequence,
       .container = "tif",
       .width = 160,
       .height = 120,
       .rate = "30",
       .seconds = 3.2,
       .frameName = "TAKE_%04d",
       .bits = 16},
      {.name = "dpx-10bit-320x240-sidecar-24",
       .layout = Sequence,
       .container = "dpx",
       .rate = "24",
       .seconds = 4,
       .timecode = "07:00:00:00",
       .bits = 10,
       .sidecarRate = "24"},
      // DPX scans with film and television headers, named as scanners name them.
      {.name = "dpx-scan-10bit-320x240", .layout = DPXScan, .seconds = 0.48, .timecode = "01:00:00:00", .bits = 10},
      {.name = "dpx-scan-10bit-640x360",
       .layout = DPXScan,
       .width = 640,
       .height = 360,
       .seconds = 0.48,
       .timecode = "01:00:00:00",
       .bits = 10},
      {.name = "dpx-underscore-4digits",
       .layout = DPXScan,
       .height = 180,
       .seconds = 0.08,
       .timecode = "04:00:00:00",
       .frameName = "SCAN_%04d",
       .bits = 10},
      {.name = "dpx-dot-7digits",
       .layout = DPXScan,
       .height = 180,
       .seconds = 0.08,
       .timecode = "02:00:00:00",
       .frameName = "REEL.%07d",
       .firstFrame = 0,
       .bits = 10},
      {.name = "dpx-no-separator-16bit",
       .layout = DPXScan,
       .height = 180,
       .seconds = 0.08,
       .timecode = "03:00:00:00",
       .frameName = "PLATE%04d",
       .bits = 16},
      {.name = "png-missing-frame",
       .layout = Sequence,
       .container = "png",
       .width = 160,
       .height = 120,
       .seconds = 4.04,
       .timecode = "03:00:00:00",
       .frameName = "GAP_%04d",
       .sidecarRate = "25",
       .missingFrame = 51},
      {.name = "dpx-scan-16bit-headers",
       .layout = DPXScan,
       .height = 180,
       .seconds = 0.48,
       .timecode = "01:00:10:05",
       .bits = 16},

      // --- raw frame folders ---
      {.name = "cinemadng", .layout = CinemaDNG, .height = 180, .seconds = 0.32},
      {.name = "cinemadng-wav-pcm24",
       .layout = CinemaDNG,
       .height = 180,
       .seconds = 0.32,
       .tracks = {{.channels = 2, .codec = "pcm_s24le"}},
       .sideWAV = true},
      {.name = "cinemadng-timecode", .layout = CinemaDNG, .height = 180, .seconds = 0.32, .timecode = "15:00:00:00"},
      {.name = "arri", .layout = ARRI, .height = 180, .seconds = 0.32, .timecode = "01:00:00:00"},
      {.name = "arri-wav-pcm24",
       .layout = ARRI,
       .height = 180,
       .seconds = 0.32,
       .timecode = "01:00:00:00",
       .tracks = {{.channels = 2, .codec = "pcm_s24le"}},
       .sideWAV = true},
      {.name = "arri-sibling-with-wav",
       .layout = ARRISibling,
       .height = 180,
       .seconds = 0.32,
       .timecode = "01:00:00:00",
       .tracks = {{.channels = 2}},
       .sideWAV = true},

      // --- camera cards ---
      {.name = "xdcam-ex-span",
       .layout = XDCAMEXSpan,
       .container = "mp4",
       .seconds = 1,
       .timecode = "02:00:00:12",
       .tracks = {{.channels = 2, .codec = "aac"}}},
      {.name = "xdcam-hd-sub-proxies",
       .layout = XDCAMHDProxy,
       .videoCodec = "mpeg2video",
       .container = "mxf",
       .width = 480,
       .height = 270,
       .seconds = 1,
       .timecode = "06:00:00:00",
       .tracks = {{.channels = 1}, {.channels = 1}}},
      {.name = "p2-channel-files-pcm24",
       .layout = P2,
       .videoCodec = "mpeg2video",
       .container = "mxf",
       .timecode = "01:00:00:00",
       .tracks = {{.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"},
                  {.channels = 1, .codec = "pcm_s24le"}},
       .sideWAV = true},
      {.name = "canon-xf-span",
       .layout = CanonXF,
       .videoCodec = "mpeg2video",
       .container = "mxf",
       .seconds = 1,
       .timecode = "08:00:00:00",
       .tracks = {{.channels = 1}, {.channels = 1}}},
      {.name = "jvc-pcm24",
       .layout = JVC,
       .rate = "30000/1001",
       .timecode = "09:00:00:00",
       .tracks = {{.channels = 2, .codec = "pcm_s24le"}}},
      {.name = "avchd", .layout = AVCHD, .container = "mts", .timecode = "12:45:21:02"},
      {.name = "gopro-chapters-21ms-sound",
       .layout = GoPro,
       .container = "mp4",
       .rate = "30",
       .seconds = 1.5,
       .tracks = {{.channels = 2, .codec = "aac"}},
       .soundSeconds = 0.021},
  };
}

}  // namespace

// The table is built on the first call and shared from then on. Callers get a reference, and the
// runner keeps a pointer to its row through the whole run, so the vector must stay unchanged once
// built.
const std::vector<SourceRow>& SourceRows() {
  static const std::vector<SourceRow> rows = MakeRows();
  return rows;
}

// Returns a pointer into the shared table, which the caller must not delete, or null for an
// unknown name. The runner checks for null before it creates the work folder or redirects the log,
// so a mistyped name ends with a message and exit code 2.
const SourceRow* FindSourceRow(const std::string& name) {
  // The std::string on the left makes this a comparison of text, not of pointers. It is exact,
  // including case and punctuation, so "h264-5.1-pcm24" does not find "h264-5.1-pcm32be". A linear
  // search is enough, as the runner looks up one row per process.
  for (const SourceRow& row : SourceRows())
    if (name == row.name) return &row;
  return nullptr;
}

// The short name of a property, as a string literal that the caller neither frees nor changes. The
// runner joins the names of differing properties with commas inside a tab-separated line, so a
// name meant for that column must contain neither character.
const char* PropertyName(Property property) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // property added without a name.
  switch (property) {
    // Status and Outputs are separate names because an item's end and its delivered files are
    // separate facts; the limits for pictures too small for burnt-in digits list both.
    case Property::Status:
      return "status";
    case Property::Outputs:
      return "outputs";
    case Property::Frames:
      return "frames";
    case Property::FrameRate:
      // Frame rate is "fps" because "rate" is taken by the sample rate below.
      return "fps";
    case Property::Duration:
      // This and the "length" of a sound track are distinct names. A source such as
      // h264-sound-shorter, whose sound lasts 0.5 s, shows why one word would not do for both.
      return "duration";
    case Property::Size:
      return "size";
    case Property::Placement:
      return "placement";
    case Property::FieldOrder:
      return "fields";
    case Property::Colour:
      return "colour";
    case Property::Timecode:
      // The timecode and the burn-in are named apart, as the presets ask for them apart: the
      // ProRes timecode preset sets only the track, the H.264 mov preset sets both.
      return "timecode";
    case Property::BurnIn:
      return "burn-in";
    case Property::Tracks:
      // Tracks and channels need their own names too, since the same number of channels can be
      // spread differently: eight mono tracks and one 7.1 track both hold eight.
      return "tracks";
    case Property::Channels:
      return "channels";
    case Property::Tones:
      return "tones";
    case Property::SampleRate:
      // This is the sound's rate. Preset keys such as "rate:half" use the same word for the
      // picture's, so the two must not be confused when reading a result line.
      return "rate";
    case Property::SampleSize:
      return "bits";
    case Property::Offset:
      return "offset";
    case Property::TrackLength:
      return "length";
    case Property::LogNote:
      return "log";
  }
  // Reached only by a value that matches none of the cases, such as an integer cast to Property.
  // Without this return, such a value would run off the end of a function that has to return
  // something, which is undefined behaviour.
  return "?";
}

}  // namespace vardelune_conformance
