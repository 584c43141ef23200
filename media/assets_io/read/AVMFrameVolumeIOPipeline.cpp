/*
 * Turns frame indexes and frame rates into time ranges, rates and a one-track composition, keeping
 * one frame equal to one tick throughout.
 */
#include "media/assets_io/read/AVMFrameVolumeIOPipeline.h"

#include <cmath>

AVMTimeRange AVMFrameVolumeFrameRange(uint64_t index) {
  return AVMTimeRangeMake(AVMTimeBaseMake(kAVMFpsGlobal.realSeconds, kAVMFpsGlobal.frames), index, 1);
}

AVMFramesPerSeconds AVMFrameVolumeNaturalRate(float rate) {
  const float whole = std::round(rate);
  const uint64_t frames = 1000 * uint64_t(whole);
  // Any fractional rate gets 1001, not just the broadcast ones: 12.5 rounds to 13 and gives 13000
  // / 1000 / 1001.
  const uint64_t nominal = whole == rate ? 1000 : 1001;
  return AVMFramesPerSecondsMakeWithRealAndNominal(frames, 1000, nominal);
}

std::shared_ptr<AVMMutableComposition> AVMFrameVolumeComposition(AVMFramesPerSeconds rate, uint64_t frameCount) {
  // Seconds come first, then ticks: at 24000 / 1000 / 1001, 100 frames last 100 × 1001 / 24000,
  // about 4.17 seconds. The track is added afterwards because it takes its range from the
  // composition.
  auto composition = AVMMutableComposition::mutableCompositionWithTimeBase(
      AVMTimeBaseMake(rate.nominalSeconds, rate.frames), frameCount);
  if (composition) AVMFrameVolumeAddVideoTrack(composition, rate);
  return composition;
}

std::shared_ptr<AVMMutableCompositionTrack> AVMFrameVolumeAddVideoTrack(
    const std::shared_ptr<AVMMutableComposition>& composition, AVMFramesPerSeconds naturalFrameRate) {
  if (!composition) return nullptr;
  auto track = composition->addMutableTrackOfMediaType(kAVMMediaTypeVideo, composition->naturalTimeRange(), 0);
  if (track) {
    track->setNaturalFrameRate(naturalFrameRate);
    track->setPlaybackFrameRate(naturalFrameRate);
  }
  return track;
}
