// Feeds arbitrary bytes to the R3D decoder stand-in as a clip file: loading,
// the clip facts, one frame at every decode mode and one audio block must
// answer a status without a crash, a hang or an allocation the file does not
// pay for.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vendor_sdk/r3d/r3d_sdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static const std::string path = [] {
    R3DSDK::InitializeSdk("/usr/lib", 0);
    char name[] = "/tmp/r3d_clip_fuzz.XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return 0;
  const bool written = write(fd, bytes, length) == ssize_t(length);
  close(fd);
  if (!written) return 0;

  R3DSDK::Clip clip(path.c_str());
  if (clip.Status() != R3DSDK::LSClipLoaded) return 0;
  (void)clip.Timecode(0);
  char uuid[128] = {};
  (void)clip.Uuid(uuid, sizeof uuid);
  size_t largest = 0;
  if (clip.AudioBlockCountAndSize(&largest) > 0 && largest <= length) {
    std::vector<uint8_t> block(largest);
    size_t size = block.size();
    (void)clip.DecodeAudioBlock(0, block.data(), &size);
  }
  if (clip.VideoFrameCount() == 0) return 0;
  for (const uint32_t mode : {R3DSDK::DecodeFullResolutionPremium, R3DSDK::DecodeSixteenthResolutionGood}) {
    const uint32_t scale = R3DSDK::ScaleOfDecodeMode(mode);
    const size_t w = clip.Width() / scale, h = clip.Height() / scale;
    // A loaded clip holds every frame it declares, so a frame costs no more than the input.
    if (w == 0 || h == 0 || w * h * 4 > length) continue;
    std::vector<uint8_t> frame(w * h * 4);
    R3DSDK::VideoDecodeJob job;
    job.Mode = mode;
    job.PixelType = R3DSDK::kPixelTypeBGRA8Interleaved;
    job.OutputBuffer = frame.data();
    job.BytesPerRow = w * 4;
    job.OutputBufferSize = frame.size();
    (void)clip.DecodeVideoFrame(0, job);
  }
  return 0;
}
