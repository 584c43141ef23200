// What a converted file holds, as the `ffprobe` and `ffmpeg` commands read
// it: the fields of one stream, and single pictures decoded to 8-bit RGB so
// a test can look at where the picture's edges and an overlay are.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vardelune_testing {

// The fields ffprobe reports for one stream ("v:0", "a:0"), by name
// ("codec_name", "width", "sample_aspect_ratio", "pix_fmt", "color_range",
// "r_frame_rate", "sample_rate", "channels", "bits_per_raw_sample", …);
// with countFrames also "nb_read_frames". Empty when ffprobe refuses the
// file or it has no such stream.
std::map<std::string, std::string> ProbeStreamFields(const std::string& path, const std::string& stream,
                                                     bool countFrames = false);

// Picture `index` (from 0, in presentation order) of the first video
// stream as packed 8-bit RGB, rows top to bottom; empty when it cannot be
// decoded.
struct RGBPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  bool empty() const { return rgb.empty(); }
  const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};
RGBPicture DecodePictureAsRGB(const std::string& path, int index);

// The luma of picture `index` of the first video stream as 10-bit values in
// the stream's own range (no range conversion), rows top to bottom; empty
// when it cannot be decoded.
struct LumaPicture {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> luma;

  bool empty() const { return luma.empty(); }
  uint16_t at(int x, int y) const { return luma[size_t(y) * size_t(width) + size_t(x)]; }
};
LumaPicture DecodePictureLuma10(const std::string& path, int index);

// Whether a pixel lies within `tolerance` of the colour in every channel.
bool PixelIsNear(const uint8_t* pixel, uint8_t red, uint8_t green, uint8_t blue, int tolerance = 40);
// How many pixels of the rectangle lie near the colour.
int64_t CountPixelsNear(const RGBPicture& picture, int x, int y, int width, int height, uint8_t red, uint8_t green,
                        uint8_t blue, int tolerance = 40);

// The average luma PSNR (dB) of the top or bottom half of two movies'
// pictures, picture by picture; 1000 where they are the same, 0 when ffmpeg
// cannot compare them.
double HalfPicturesPSNR(const std::string& a, const std::string& b, bool top);

}  // namespace vardelune_testing
