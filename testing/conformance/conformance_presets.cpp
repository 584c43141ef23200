// The presets of the conformance matrix: every built-in preset as the
// preset manager ships it, the five presets users made, and one preset per
// editor choice, each set as the editor sets it. Each row says what the
// preset asks for (rate, frame, timecode, range, sound), which is what the
// judge holds its outputs to.
#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "platform/foundation/archivable_color.h"
#include "testing/conformance/conformance_table.h"

namespace vardelune_conformance {

namespace {

// A preset of the codec, with the container its extension choice gives.
std::shared_ptr<CT5Preset> Editor(const char* moniker, const char* codecId, std::optional<uint64_t> extension = {}) {
  // The runner finds a user preset by comparing this moniker with the one in its table row and
  // stops with "no preset" when they differ. The two spellings must therefore stay identical, as
  // must the key under which the run's items are gathered.
  auto preset = CT5Preset::presetWithMoniker(moniker);
  preset->setSelectedVideoCodecId(std::string(codecId));
  // The test asks whether a choice was given, not whether it is nonzero: the mov rows pass 0 and
  // the mp4 row passes 1, and both are applied. Without an argument the codec keeps whatever
  // choice the preset already holds.
  if (extension) preset->updateSelectedExtensionForVideoCodecId(codecId, *extension);
  return preset;
}

// A timecode track beside the pictures.
std::shared_ptr<CT5Preset> WithTrack(std::shared_ptr<CT5Preset> preset) {
  // This changes the preset it is given and hands the same pointer back, so the helpers can be
  // nested. It tells the judge nothing: a row using it must also set timecodeTrack.
  preset->setAddQTTimecodeTrack(true);
  return preset;
}

// Yellow digits in a blue box, the size the editor's size field holds.
std::shared_ptr<CT5Preset> WithBurnIn(std::shared_ptr<CT5Preset> preset) {
  // As with the track, the row has to state burnIn for itself. The colours are tied to the judge,
  // which reads yellow digits in a blue box, so changing them here means changing its reader too.
  preset->setOverlayATimecodeSequence(true);
  preset->setTimecodeOverlayTextColor(platform::ArchivableColor::colorWithRed(1, 1, 0, 1));
  // The box has a switch apart from its colour, so both are set.
  preset->setIncludeTimecodeOverlayBackgroundColor(true);
  preset->setTimecodeOverlayBackgroundColor(platform::ArchivableColor::colorWithRed(0, 0, 1, 1));
  preset->setTimecodeOverlayTextSize(24);
  return preset;
}

// The rate is given as text and the numeric custom rate is cleared to 0. The custom and half-step
// rows both pass "30", so only the type tells their presets' rates apart.
std::shared_ptr<CT5Preset> WithFrameRate(std::shared_ptr<CT5Preset> preset, int64_t type, const char* text) {
  preset->setFrameRateType(type);
  preset->setCustomVideoFrameRate(0);
  preset->setCustomFPSText(text);
  return preset;
}

// The size appears twice for each preset: here, as the editor would set it, and in the row's width
// and height for the judge. Changing 640 by 480 in one place alone would hold the outputs to a
// frame the preset never asked for.
std::shared_ptr<CT5Preset> WithSize(std::shared_ptr<CT5Preset> preset, int64_t width, int64_t height,
                                    int64_t aspectType) {
  preset->setDimensionType(1);
  preset->setDimensionsScaleFactor(0);
  preset->setExpressedDimensionsWidth(width);
  preset->setExpressedDimensionsHeight(height);
  preset->setPreserveAspectRatio(true);
  // The letterbox row passes 2, crop 3 and fit 4. Each number has to agree with the row's
  // SizeRule, since nothing derives one from the other.
  preset->setAspectRatioPreservationType(aspectType);
  preset->setVideoCropAnchor(18);
  return preset;
}

// The order is format, rate, sample size, channels, while a SoundRule lists channels before the
// rate and the bits last. All are plain integers, so swapped arguments would still compile.
std::shared_ptr<CT5Preset> WithAudio(std::shared_ptr<CT5Preset> preset, int64_t format, int64_t rate, int64_t size,
                                     int64_t channels) {
  preset->setSelectedAudioFormatType(format);
  preset->setSelectedAudioSampleRate(rate);
  preset->setSelectedAudioSampleSize(size);
  preset->setSelectedAudioChannelCount(channels);
  return preset;
}

// The sound the H.264 family of built-in presets names.
constexpr SoundRule kNamedAAC = {.codec = "aac", .channels = 2, .sampleRate = 48000};

// Row order matters: the runner numbers the output folders 0, 1, 2 and so on by position, once
// when it sets the presets up and again when it collects the files. Built-in rows are looked up
// among the standard presets and carry no make; the others need one, which the runner calls before
// its lookup.
std::vector<PresetRow> MakePresets() {
  return {
      // --- shipped: their conversion options are fixed. The H.264 family
      // names its sound (AAC, 48 kHz, two channels), so every track is
      // written so; the ProRes ones name none, so each track keeps its own.
      // The phone and tablet presets restrict the rate to 30 fps and the
      // frame to their size ---
      {.key = "H.264", .moniker = "H.264", .sound = kNamedAAC, .videoCodec = "h264", .builtIn = true},
      {.key = "iPhone6+",
       .moniker = "iPhone 6+",
       .rate = RateRule::Restrict30,
       .size = SizeRule::AtMost,
       .width = 1920,
       .height = 1080,
       .sound = kNamedAAC,
       .videoCodec = "h264",
       .builtIn = true},
      {.key = "iPad2&3",
       .moniker = "iPad 2 & 3",
       .rate = RateRule::Restrict30,
       .size = SizeRule::AtMost,
       .width = 1920,
       .height = 1080,
       .sound = kNamedAAC,
       .videoCodec = "h264",
       .builtIn = true},
      {.key = "iPad1",
       .moniker = "iPad 1",
       .rate = RateRule::Restrict30,
       .size = SizeRule::AtMost,
       .width = 1280,
       .height = 720,
       .sound = kNamedAAC,
       .videoCodec = "h264",
       .builtIn = true},
      {.key = "4K>4444", .moniker = "4K to ProRes4444", .videoCodec = "prores", .builtIn = true},
      {.key = "ProRes422", .moniker = "ProRes 422", .videoCodec = "prores", .builtIn = true},
      {.key = "Dunmerrow",
       .moniker = "Dunmerrow Post",
       .rate = RateRule::Restrict30,
       .sound = kNamedAAC,
       .videoCodec = "h264",
       .builtIn = true},

      // --- the users' own ---
      {.key = "ProRes+tc",
       .moniker = "Conformance ProRes 422 timecode track",
       .timecodeTrack = true,
       .videoCodec = "prores",
       .make = [] { return WithTrack(Editor("Conformance ProRes 422 timecode track", kCT5ProRes422Id)); }},
      {.key = "H.264.mov+burn",
       .moniker = "Conformance H.264 mov burn-in",
       .timecodeTrack = true,
       .burnIn = true,
       .videoCodec = "h264",
       .make = [] { return WithBurnIn(WithTrack(Editor("Conformance H.264 mov burn-in", kCT5H264Id, 0))); }},
      {.key = "H.264.mp4",
       .moniker = "Conformance H.264 mp4",
       .timecodeTrack = true,
       .sound = {.codec = "aac"},
       .videoCodec = "h264",
       .make = [] { return WithTrack(Editor("Conformance H.264 mp4", kCT5H264Id, 1)); }},
      {.key = "DNxHD.mxf",
       .moniker = "Conformance DNxHD mxf",
       .size = SizeRule::DNxHD,
       .timecodeTrack = true,
       .sound = {.codec = "pcm"},
       .videoCodec = "dnxhd",
       .make = [] { return WithTrack(Editor("Conformance DNxHD mxf", kCT5AvidDNxHDId)); }},
      {.key = "MPEG-2.mpg",
       .moniker = "Conformance MPEG-2 mpg",
       .timecodeTrack = true,
       .sound = {.codec = "mp2", .maxChannels = 2},
       .videoCodec = "mpeg2video",
       .make = [] { return WithTrack(Editor("Conformance MPEG-2 mpg", kCT5MPEG2Id)); }},

      // --- one per editor choice ---
      {.key = "rate:30+burn",
       .moniker = "Conformance custom 30 fps",
       .rate = RateRule::Custom30,
       .timecodeTrack = true,
       .burnIn = true,
       .videoCodec = "h264",
       .make =
           [] {
             // The calls run from the inside out: codec and container, then rate, track and
             // burn-in. The key of this row and of the other H.264 burn-in row are repeated as
             // text in the source table's known limits, so renaming either means changing both
             // places.
             return WithBurnIn(WithTrack(
                 WithFrameRate(Editor("Conformance custom 30 fps", kCT5H264Id, 0), kCT5FrameRateCustom, "30")));
           }},
      {.key = "rate:half",
       .moniker = "Conformance half step",
       .rate = RateRule::Half,
       .videoCodec = "h264",
       .make =
           [] { return WithFrameRate(Editor("Conformance half step", kCT5H264Id, 0), kCT5FrameRateHalfStep, "30"); }},
      {.key = "letterbox",
       .moniker = "Conformance ProRes letterbox",
       .size = SizeRule::Letterbox,
       .width = 640,
       .height = 480,
       .timecodeTrack = true,
       .burnIn = true,
       .videoCodec = "prores",
       .make =
           [] {
             // No extension is passed, so the container choice for ProRes stays as the preset has
             // it.
             return WithBurnIn(
                 WithTrack(WithSize(Editor("Conformance ProRes letterbox", kCT5ProRes422Id), 640, 480, 2)));
           }},
      {.key = "crop",
       .moniker = "Conformance crop",
       .size = SizeRule::Crop,
       .width = 640,
       .height = 480,
       .videoCodec = "h264",
       .make = [] { return WithSize(Editor("Conformance crop", kCT5H264Id, 0), 640, 480, 3); }},
      {.key = "fit",
       .moniker = "Conformance fit",
       .size = SizeRule::Fit,
       .width = 640,
       .height = 480,
       .videoCodec = "h264",
       .make = [] { return WithSize(Editor("Conformance fit", kCT5H264Id, 0), 640, 480, 4); }},
      {.key = "ProRes10bit",
       .moniker = "Conformance ProRes 10-bit",
       .videoCodec = "prores",
       .make =
           [] {
             auto preset = Editor("Conformance ProRes 10-bit", kCT5ProRes422Id);
             // This takes an index, not a number of bits, hence 1 and not 10.
             preset->setProRes422BitDepthIndex(1);
             return preset;
           }},
      {.key = "fullrange",
       .moniker = "Conformance H.264 full range",
       .fullRange = true,
       .videoCodec = "h264",
       .make =
           [] {
             auto preset = Editor("Conformance H.264 full range", kCT5H264Id, 0);
             // Also an index; the row's fullRange is what passes the expectation on to the judge.
             preset->setH264ColorRangeIndex(1);
             return preset;
           }},
      {.key = "LPCM96k24",
       .moniker = "Conformance LPCM 96 kHz 24-bit",
       .sound = {.codec = "pcm", .channels = 2, .sampleRate = 96000, .bits = 24},
       .videoCodec = "h264",
       .make =
           [] {
             // 96000, 24 and 2 repeat the row's sampleRate, bits and channels, and must change
             // together with them.
             return WithAudio(Editor("Conformance LPCM 96 kHz 24-bit", kCT5H264Id, 0), kCT5AudioFormatLPCM, 96000, 24,
                              2);
           }},
      {.key = "AACmono44k",
       .moniker = "Conformance AAC mono 44.1 kHz",
       .sound = {.codec = "aac", .channels = 1, .sampleRate = 44100},
       .videoCodec = "h264",
       .make =
           [] {
             // The AAC row gives -1 in place of a sample size, and its sound rule accordingly
             // names no bits.
             return WithAudio(Editor("Conformance AAC mono 44.1 kHz", kCT5H264Id, 0), kCT5AudioFormatAAC, 44100, -1, 1);
           }},
  };
}

}  // namespace

const std::vector<PresetRow>& PresetRows() {
  // Built on the first call and kept until the process ends. The runner hands the judge pointers
  // to these rows, so they must not move; listing them creates no preset, because make is only
  // stored here.
  static const std::vector<PresetRow> presets = MakePresets();
  return presets;
}

}  // namespace vardelune_conformance
