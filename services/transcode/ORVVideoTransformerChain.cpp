#include "services/transcode/ORVVideoTransformerChain.h"

#include <limits>

#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/time_imaging/image/AVMPicturePlacement.h"
#include "platform/foundation/log.h"

namespace {

constexpr int64_t kUnsetBitDepth = std::numeric_limits<int64_t>::max();

bool IsOverlayFormat(int64_t format) {
  return format == kORVPixelFormatARGB || format == kORVPixelFormat2vuy || format == kORVPixelFormatY416 ||
         format == kORVPixelFormatV216;
}

struct Running {
  platform::Size dimensions;
  int64_t format = 0;
  int64_t bitDepth = kUnsetBitDepth;
};

// Overlays that draw nothing (a timecode track alone) only count frames:
// they take the picture in whatever format it has.
void PlanOverlaySteps(Running& running, const ORVChainInputs& in, const ORVChainStepMaker& make) {
  if (in.hasVisibleOverlay && !IsOverlayFormat(running.format)) {
    const ORVChainStep toARGB{ORVChainStepKind::platformFrameTransformer,
                              ORVChainStepPurpose::overlayFormat,
                              running.dimensions,
                              running.format,
                              running.dimensions,
                              kORVPixelFormatARGB};
    if (make(toARGB)) running.format = kORVPixelFormatARGB;
  }
  make(ORVChainStep{ORVChainStepKind::overlaySet, ORVChainStepPurpose::overlays, running.dimensions, running.format,
                    in.outputDimensions, running.format});
}

}  // namespace

bool ORVPictureKeepsItsRows(const platform::Size& source, const platform::Size& frame, int64_t resizeType,
                            int64_t cropAnchor) {
  if (!(source.height >= 1) || !(frame.height >= 1)) return false;
  const int64_t placement = resizeType == 3                      ? kAVMPicturePlacementCut
                            : resizeType == 2 || resizeType == 4 ? kAVMPicturePlacementBars
                                                                 : 0;
  if (placement == 0 || !AVMAspectRatiosDiffer(source, frame)) return source.height == frame.height;
  // Placements move the picture by whole, even numbers of rows: a field
  // stays a field where the rows are not scaled.
  const AVMPicturePlacement placed = AVMPicturePlacementInFrame(source, frame, placement, cropAnchor);
  return placed.source.size.height == placed.destination.size.height;
}

int64_t ORVBitsPerPixelFormatSample(int64_t pixelFormat) {
  return AVMMediaFormat::bitsPerCVPixelFormatSample(static_cast<uint32_t>(pixelFormat));
}

namespace {

// The frame the preset asks for, when the pictures must be placed in it.
std::optional<std::string> PlacementFailure(const ORVChainInputs& in, bool placed, const Running& running) {
  if (!placed || AVMMediaFormat::dimensionsAreEqual(running.dimensions, in.outputDimensions)) return std::nullopt;
  return std::string("The pictures cannot be placed in the frame the preset asks for");
}

}  // namespace

std::optional<std::string> ORVPlanVideoTransformerChain(const ORVChainInputs& in, const ORVChainStepMaker& make) {
  Running running{in.sourceDimensions, in.sourcePixelFormat, kUnsetBitDepth};
  const platform::Size out = in.outputDimensions;
  const bool sameSize = in.hasOutputEssence && AVMMediaFormat::dimensionsAreEqual(in.sourceDimensions, out);
  const bool toScale =
      sameSize || (in.hasOutputEssence && AVMMediaFormat::dimensionsAreToScale(in.sourceDimensions, out));
  const bool crop = !toScale && in.resizeType == 3;
  const bool letterbox = !toScale && in.resizeType == 2;

  if (in.ffmpegOutput) {
    // The FFmpeg road: a platform ARGB picture is where the colour table and
    // the drawn overlays can work in place; without one neither has a place.
    bool platformPicture = !in.ffmpegBuffer;
    // Letterbox and fit (bars) and crop (a cut) keep the picture's aspect:
    // it is placed in its frame before anything draws into it, in a format
    // the rest of the chain and the writer take.
    const int64_t placement = in.resizeType == 3                         ? kAVMPicturePlacementCut
                              : in.resizeType == 2 || in.resizeType == 4 ? kAVMPicturePlacementBars
                                                                         : 0;
    const bool placed =
        placement != 0 && in.hasOutputEssence && !sameSize && AVMAspectRatiosDiffer(running.dimensions, out);
    if (placed) {
      const int64_t format = in.hasLUT || in.hasVisibleOverlay ? kORVPixelFormatARGB
                             : in.sourceBitDepth > 8           ? kORVPixelFormatY416
                                                               : kORVPixelFormat2vuy;
      ORVChainStep place{ORVChainStepKind::ffmpegFrameTransformer,
                         ORVChainStepPurpose::aspectPlacement,
                         running.dimensions,
                         running.format,
                         out,
                         format};
      place.placement = placement;
      if (make(place)) {
        running.dimensions = out;
        running.format = format;
        platformPicture = true;
      }
    }
    if ((in.hasLUT || in.hasVisibleOverlay) && !platformPicture) {
      const ORVChainStep toARGB{ORVChainStepKind::ffmpegFrameTransformer,
                                ORVChainStepPurpose::toARGBForFFmpegOutput,
                                running.dimensions,
                                running.format,
                                running.dimensions,
                                kORVPixelFormatARGB};
      if (make(toARGB)) {
        running.format = kORVPixelFormatARGB;
        platformPicture = true;
      }
    }
    if (in.hasLUT && platformPicture) {
      make(ORVChainStep{ORVChainStepKind::colorTransformer, ORVChainStepPurpose::lut, running.dimensions,
                        running.format, running.dimensions, running.format});
    }
    if (in.hasOverlays) PlanOverlaySteps(running, in, make);
    return PlacementFailure(in, placed, running);
  }

  const bool non4444PlatformOutput = in.platformOutput && in.outputCodecType != kORVCodecTypeProRes4444;
  const int64_t outputBitDepth = in.hasOutputEssence ? ORVBitsPerPixelFormatSample(in.outputPixelFormat) : 8;
  const int64_t sourceBitDepth = in.sourceBitDepth;

  int64_t target;
  if (in.hasLUT) {
    target = (in.lutBitDepth > 8 && sourceBitDepth > 8) ? kORVPixelFormatY416 : kORVPixelFormatARGB;
  } else if (sourceBitDepth > 8 && outputBitDepth > 8) {
    target = kORVPixelFormatY416;
  } else if (in.hasVisibleOverlay) {
    // Overlays blend into '2vuy' and the other overlay formats themselves:
    // only a picture in none of them goes through ARGB. An FFmpeg picture
    // is converted once, into '2vuy'.
    target = in.ffmpegBuffer                   ? kORVPixelFormat2vuy
             : IsOverlayFormat(running.format) ? running.format
                                               : kORVPixelFormatARGB;
  } else if (running.format == kORVPixelFormatARGB) {
    target = kORVPixelFormatARGB;
  } else if (toScale) {
    target = kORVPixelFormat2vuy;
  } else {
    target = kORVPixelFormatARGB;
  }

  if (in.ffmpegBuffer) {
    // An FFmpeg picture is brought in at the output size, placed in its
    // frame (bars, or a cut where the anchor says) when its aspect ratio
    // is another: halving the height until it fits, or keeping the source
    // size for the cut, would leave the later steps a picture of the wrong
    // shape and a platform layout they cannot always take.
    ORVChainStep fromFFmpeg{ORVChainStepKind::ffmpegFrameTransformer,
                            ORVChainStepPurpose::fromFFmpegBuffer,
                            in.readerOutputDimensions,
                            running.format,
                            in.hasOutputEssence ? out : in.readerOutputDimensions,
                            target};
    if ((crop || letterbox) && in.hasOutputEssence && AVMAspectRatiosDiffer(in.readerOutputDimensions, out))
      fromFFmpeg.placement = crop ? kAVMPicturePlacementCut : kAVMPicturePlacementBars;
    const platform::Size converted = fromFFmpeg.outputDimensions;
    if (make(fromFFmpeg)) {
      running.dimensions = converted;
      running.format = target;
      running.bitDepth = ORVBitsPerPixelFormatSample(target);
    }
  } else {
    running.bitDepth = sourceBitDepth;
  }

  if (running.bitDepth > 8 && outputBitDepth <= 8) {
    const ORVChainStep reduce{ORVChainStepKind::platformFrameTransformer,
                              ORVChainStepPurpose::depthReduction,
                              running.dimensions,
                              running.format,
                              running.dimensions,
                              target};
    if (make(reduce)) {
      running.format = target;
      running.bitDepth = 8;
    }
  }

  const bool upscale = out.width > running.dimensions.width || out.height > running.dimensions.height;
  const bool considerFormat =
      !toScale || in.hasLUT || (!non4444PlatformOutput && !sameSize) || letterbox || in.hasVisibleOverlay || upscale;
  if (considerFormat && running.format != target) {
    platform::Size converted = running.dimensions;
    if (upscale && converted.width > 0 && converted.height > 0) {
      while (converted.width < out.width || converted.height < out.height) {
        converted.width *= 2;
        converted.height *= 2;
      }
    }
    const ORVChainStep convert{ORVChainStepKind::ffmpegFrameTransformer,
                               ORVChainStepPurpose::formatConversion,
                               running.dimensions,
                               running.format,
                               converted,
                               target};
    if (make(convert)) {
      running.format = target;
      running.dimensions = converted;
    }
  }

  const bool atOutputSize = AVMMediaFormat::dimensionsAreEqual(running.dimensions, out);
  // Burnt-in overlays are drawn at the output's size: drawn into a smaller
  // picture that the writer enlarges, they would come out enlarged and soft.
  const bool drawnEnlarged =
      in.hasVisibleOverlay && (out.width > running.dimensions.width || out.height > running.dimensions.height);
  if ((!toScale || (!non4444PlatformOutput && !sameSize) || drawnEnlarged) &&
      !(atOutputSize && running.format == target)) {
    ORVChainStep resize{ORVChainStepKind::ffmpegFrameTransformer,
                        ORVChainStepPurpose::resize,
                        running.dimensions,
                        running.format,
                        out,
                        target};
    if (crop) {
      // Scaled to fill the frame, the excess cut where the anchor says.
      resize.placement = kAVMPicturePlacementCut;
    } else if (letterbox && AVMAspectRatiosDiffer(running.dimensions, out)) {
      // The whole picture inside the frame with its bars, in one step: the
      // platform padding cannot lay out every format the picture may be in
      // here ('2vuy' for overlays), and a picture made as wide as the frame
      // is taller than a frame of a wider aspect.
      resize.placement = kAVMPicturePlacementBars;
    }
    if (make(resize)) {
      running.dimensions = resize.outputDimensions;
      running.format = resize.outputPixelFormat;
    }
  }

  if (in.hasLUT) {
    make(ORVChainStep{ORVChainStepKind::colorTransformer, ORVChainStepPurpose::lut, running.dimensions, running.format,
                      running.dimensions, running.format});
  }

  if (letterbox && !AVMMediaFormat::dimensionsAreEqual(running.dimensions, out)) {
    const ORVChainStep pad{ORVChainStepKind::platformFrameTransformer,
                           ORVChainStepPurpose::letterboxPadding,
                           running.dimensions,
                           running.format,
                           out,
                           target};
    if (make(pad)) {
      running.dimensions = out;
      running.format = target;
    }
  }
  if (letterbox) platform::Log("Need letter box");

  if (in.hasOverlays) PlanOverlaySteps(running, in, make);

  if (running.format == kORVPixelFormatB64a || running.format == kORVPixelFormatARGB) {
    const int64_t yuv = running.format == kORVPixelFormatB64a ? kORVPixelFormatY416 : kORVPixelFormat2vuy;
    const ORVChainStep back{ORVChainStepKind::platformFrameTransformer,
                            ORVChainStepPurpose::backToYUV,
                            running.dimensions,
                            running.format,
                            running.dimensions,
                            yuv};
    if (make(back)) running.format = yuv;
    platform::Log("go back to  yuv");
  }
  return PlacementFailure(
      in, (crop || letterbox) && in.hasOutputEssence && AVMAspectRatiosDiffer(in.sourceDimensions, out), running);
}
