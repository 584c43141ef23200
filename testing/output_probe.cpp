/*
 * Runs ffprobe and ffmpeg as child processes and turns what they print into values a test can
 * compare. The probe reads name=value lines, the two decoders read one raw picture from standard
 * output, and the PSNR comparison reads ffmpeg's log on standard error. The 10-bit decoder first
 * probes the stream, because raw video carries no size of its own, while the RGB decoder takes the
 * size from the PPM header. Failures come back as an empty map or picture, or as 0, so a caller
 * has to check for them before using a result.
 */
#include "testing/output_probe.h"

#include <cstdlib>
#include <sstream>

#include "platform/process/process.h"

namespace vardelune_testing {

std::map<std::string, std::string> ProbeStreamFields(const std::string& path, const std::string& stream,
                                                     bool countFrames) {
  std::vector<std::string> arguments = {"-v", "error", "-select_streams", stream};
  if (countFrames) arguments.push_back("-count_frames");
  // Without section wrappers the output is bare lines such as width=1920, which the loop below
  // splits at the first equals sign; a value may hold further ones.
  arguments.insert(arguments.end(), {"-show_streams", "-of", "default=noprint_wrappers=1", path});
  const platform::ProcessResult probed = platform::RunAndCapture("/usr/bin/ffprobe", arguments, std::nullopt, 120);
  std::map<std::string, std::string> fields;
  if (!probed.launched || probed.terminationStatus != 0) return fields;
  std::istringstream lines(probed.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // The first stream's value wins when the selector matches several.
    fields.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return fields;
}

RGBPicture DecodePictureAsRGB(const std::string& path, int index) {
  // The backslash keeps ffmpeg's filter parser from taking the comma inside eq() as the start of
  // the next filter.
  const platform::ProcessResult decoded = platform::RunAndCapture(
      "/usr/bin/ffmpeg",
      {"-nostdin", "-v", "error", "-i", path, "-vf", "select=eq(n\\," + std::to_string(index) + ")", "-vsync", "0",
       "-frames:v", "1", "-pix_fmt", "rgb24", "-c:v", "ppm", "-f", "image2pipe", "pipe:1"},
      std::nullopt, 120);
  RGBPicture picture;
  if (!decoded.launched || decoded.terminationStatus != 0) return picture;
  // "P6", width, height and 255, each followed by one white-space character.
  const std::string& bytes = decoded.standardOutput;
  std::istringstream header(bytes);
  std::string magic;
  int maximum = 0;
  header >> magic >> picture.width >> picture.height >> maximum;
  // Output with no picture in it leaves the magic empty and ends here too.
  if (magic != "P6" || maximum != 255 || picture.width <= 0 || picture.height <= 0 || !header) return {};
  // Reading the maximum stops on the white space after it, and one more byte leads to the pixels.
  // With "P6\n16 8\n255\n" tellg gives 11, so the pixels start at 12 and 16 × 8 × 3 = 384 bytes
  // must follow.
  const size_t start = static_cast<size_t>(header.tellg()) + 1;
  const size_t size = size_t(picture.width) * size_t(picture.height) * 3;
  if (bytes.size() < start + size) return {};
  picture.rgb.assign(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(start + size));
  return picture;
}

LumaPicture DecodePictureLuma10(const std::string& path, int index) {
  LumaPicture picture;
  const auto video = ProbeStreamFields(path, "v:0");
  const auto width = video.find("width"), height = video.find("height");
  if (width == video.end() || height == video.end()) return picture;
  picture.width = std::atoi(width->second.c_str());
  picture.height = std::atoi(height->second.c_str());
  const platform::ProcessResult decoded = platform::RunAndCapture(
      "/usr/bin/ffmpeg",
      {"-nostdin", "-v", "error", "-i", path, "-vf", "select=eq(n\\," + std::to_string(index) + ")", "-vsync", "0",
       "-frames:v", "1", "-pix_fmt", "yuv444p10le", "-f", "rawvideo", "pipe:1"},
      std::nullopt, 120);
  // A size that is not a positive number counts as 0 samples and gives an empty picture.
  const size_t samples = size_t(std::max(0, picture.width)) * size_t(std::max(0, picture.height));
  if (!decoded.launched || decoded.terminationStatus != 0 || samples == 0 ||
      decoded.standardOutput.size() < samples * 2)
    return {};
  picture.luma.resize(samples);
  const auto* bytes = reinterpret_cast<const uint8_t*>(decoded.standardOutput.data());
  // The Y plane comes first in planar output, so the chroma after it is left unread. Each sample
  // is low byte first: 0x34 0x02 becomes 0x0234, or 564.
  for (size_t i = 0; i < samples; ++i) picture.luma[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return picture;
}

bool PixelIsNear(const uint8_t* pixel, uint8_t red, uint8_t green, uint8_t blue, int tolerance) {
  // The bytes are promoted to int before subtracting, so 10 - 200 is -190 and does not wrap.
  return std::abs(pixel[0] - red) <= tolerance && std::abs(pixel[1] - green) <= tolerance &&
         std::abs(pixel[2] - blue) <= tolerance;
}

int64_t CountPixelsNear(const RGBPicture& picture, int x, int y, int width, int height, uint8_t red, uint8_t green,
                        uint8_t blue, int tolerance) {
  int64_t count = 0;
  // The rectangle is clipped to the picture, so it may reach past any edge: x = -5 with width 10
  // covers columns 0 to 4.
  for (int row = std::max(0, y); row < std::min(picture.height, y + height); ++row) {
    for (int column = std::max(0, x); column < std::min(picture.width, x + width); ++column) {
      if (PixelIsNear(picture.at(column, row), red, green, blue, tolerance)) ++count;
    }
  }
  return count;
}

double HalfPicturesPSNR(const std::string& a, const std::string& b, bool top) {
  const std::string crop = top ? "crop=iw:ih/2:0:0" : "crop=iw:ih/2:0:ih/2";
  const platform::ProcessResult run =
      platform::RunAndCapture("/usr/bin/ffmpeg",
                              {"-hide_banner", "-i", a, "-i", b, "-lavfi",
                               "[0:v]" + crop + "[a];[1:v]" + crop + "[b];[a][b]psnr", "-f", "null", "-"},
                              std::nullopt, 60);
  // The summary gives luma as " y:" followed by the value and a space. Its absence is what marks a
  // failed comparison; the exit status is not consulted.
  const auto at = run.standardError.find(" y:");
  if (at == std::string::npos) return 0;
  const std::string value = run.standardError.substr(at + 3, run.standardError.find(' ', at + 3) - at - 3);
  return value == "inf" ? 1000 : std::atof(value.c_str());
}

}  // namespace vardelune_testing
