// The ordered transformers every video frame of a media-list conversion goes
// through between a reader output and the writer: pixel-format conversion,
// resizing (plain, crop or letterbox), the colour look-up table, burnt-in
// overlays and the return to a YUV format the encoder takes. A picture of
// another aspect ratio than its output frame is placed in the frame (bars or
// a cut) by the step that scales it, before anything draws into it, so that
// what draws into it draws into the picture the file shows. The plan is
// worked out from the first buffer's size and format and the output essence;
// each step is then made into a real transformer. A step that cannot be made
// is left out and the running size and format stay as they were; a frame
// the steps made never reach is told.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/geometry.h"

// Core Video pixel formats the chain speaks of.
inline constexpr int64_t kORVPixelFormatARGB = 32;
inline constexpr int64_t kORVPixelFormat2vuy = 0x32767579;       // '2vuy'
inline constexpr int64_t kORVPixelFormatY416 = 0x79343136;       // 'y416'
inline constexpr int64_t kORVPixelFormatB64a = 0x62363461;       // 'b64a'
inline constexpr int64_t kORVPixelFormatV216 = 0x76323136;       // 'v216'
inline constexpr int64_t kORVPixelFormatV210 = 0x76323130;       // 'v210'
inline constexpr uint32_t kORVCodecTypeProRes4444 = 0x61703468;  // 'ap4h'

enum class ORVChainStepKind {
  ffmpegFrameTransformer,
  platformFrameTransformer,
  colorTransformer,
  overlaySet,
};

// What a step is for; tests and logs read it.
enum class ORVChainStepPurpose {
  toARGBForFFmpegOutput,
  aspectPlacement,
  fromFFmpegBuffer,
  depthReduction,
  formatConversion,
  resize,
  lut,
  letterboxPadding,
  overlayFormat,
  overlays,
  backToYUV,
};

struct ORVChainStep {
  ORVChainStepKind kind;
  ORVChainStepPurpose purpose;
  platform::Size inputDimensions;
  int64_t inputPixelFormat = 0;
  platform::Size outputDimensions;
  int64_t outputPixelFormat = 0;
  // How the picture keeps its aspect ratio in a frame of another one
  // (kAVMPicturePlacementBars or kAVMPicturePlacementCut); 0 for none.
  int64_t placement = 0;
};

// What the plan is made from.
struct ORVChainInputs {
  bool ffmpegOutput = false;  // the output essence is an FFmpeg video essence
  bool ffmpegBuffer = false;  // the first buffer is an FFmpeg buffer
  platform::Size sourceDimensions;
  int64_t sourcePixelFormat = 0;  // FFmpeg number for an FFmpeg buffer
  int64_t sourceBitDepth = 8;     // bits per component of the source format
  bool hasOutputEssence = false;
  platform::Size outputDimensions;
  int64_t outputPixelFormat = 0;
  uint32_t outputCodecType = 0;
  bool platformOutput = false;            // the output essence is a platform video essence
  platform::Size readerOutputDimensions;  // the reader output's delivered size
  bool hasLUT = false;
  uint64_t lutBitDepth = 8;
  bool hasOverlays = false;        // overlay options, a timecode track among them
  bool hasVisibleOverlay = false;  // an overlay that draws into the picture
  int64_t resizeType = 0;
};

// Tries to make a step into a transformer and append it; false when it could
// not be made.
using ORVChainStepMaker = std::function<bool(const ORVChainStep& step)>;

// Works out the steps in order and offers each to `make`. Logs "Need letter
// box" and "go back to  yuv" where the list reaches those steps. Answers why
// the steps made cannot give the pictures the preset asks for (a letterbox
// or crop frame they never reach), nothing when they can.
std::optional<std::string> ORVPlanVideoTransformerChain(const ORVChainInputs& inputs, const ORVChainStepMaker& make);

// Whether a picture of the source size placed in a frame of the given size
// the way the resize type says (2 and 4 bars, 3 a cut at the anchor, else
// stretched) keeps its rows: none is scaled or mixed with another. Woven
// fields stay fields only then.
bool ORVPictureKeepsItsRows(const platform::Size& source, const platform::Size& frame, int64_t resizeType,
                            int64_t cropAnchor);

// Bits per component of a Core Video pixel format (16 for the deep formats,
// 10 for the 10-bit ones, else 8).
int64_t ORVBitsPerPixelFormatSample(int64_t pixelFormat);
