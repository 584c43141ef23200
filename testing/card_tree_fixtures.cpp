/*
 * Writes card trees and DPX frame sequences for tests, using libav helpers and the ffmpeg command
 * for the pictures. The card writer encodes one small movie and copies it to every clip path. The
 * scan writer lets ffmpeg produce the frames, then reopens each one to add the film and television
 * headers with rate and timecode. Failures return false, with a message when the caller passes a
 * string, and leave what was already written.
 */
#include "testing/card_tree_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "testing/media_fixtures.h"

namespace vardelune_testing {

namespace {

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". An existing folder is accepted, and
// an empty path fails.
bool MakeFolders(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      partial = path.substr(0, i);
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  // Flushing first makes a late write error show in the result. An empty source also gives false,
  // because inserting no characters sets the fail bit.
  return in.good() || in.eof() ? static_cast<bool>(out.flush()) : false;
}

}  // namespace

std::string XDCAMEXClipPath(const std::string& root, const CardClip& clip) {
  return root + "/" + clip.card + "/BPAV/CLPR/" + clip.clip + "/" + clip.clip + ".MP4";
}

// The model movie lies in root while the copies are made and is removed only on success. Paths are
// appended to moviePaths without clearing it, so after a failure it still lists the clips finished
// before.
bool WriteXDCAMEXCardTree(const std::string& root, const std::vector<CardClip>& clips,
                          std::vector<std::string>* moviePaths, std::string* error) {
  if (!MakeFolders(root)) {
    if (error) *error = "cannot create " + root;
    return false;
  }
  const std::string model = root + "/.model.MP4";
  TestMovieOptions options;
  options.width = 64;
  options.height = 36;
  options.frameCount = 5;
  options.audioEncoder = "";
  options.timecode = "";
  options.container = "mp4";
  if (!WriteTestMovie(model, options, error)) return false;
  for (const auto& clip : clips) {
    const std::string path = XDCAMEXClipPath(root, clip);
    if (!MakeFolders(path.substr(0, path.rfind('/'))) || !CopyFile(model, path)) {
      if (error) *error = "cannot write " + path;
      return false;
    }
    if (moviePaths) moviePaths->push_back(path);
  }
  ::unlink(model.c_str());
  return true;
}

// ffmpeg numbers these files from 1, so the first is frame_0001.dpx.
bool WriteDPXFrameFolder(const std::string& folder, int frames, std::string* error) {
  if (!MakeFolders(folder)) {
    if (error) *error = "cannot create " + folder;
    return false;
  }
  return RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25", "-frames:v", std::to_string(frames), "-pix_fmt",
                    "rgb48be", folder + "/frame_%04d.dpx"},
                   error);
}

namespace {

// A 32-bit word in the file's own byte order ("SDPX" big-endian, "XPDS"
// little-endian; the `ffmpeg` command writes 8-bit scans little-endian).
void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value, bool big) {
  // 2048 is stored as 00 00 08 00 when big-endian and as 00 08 00 00 otherwise.
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (big ? 8 * (3 - i) : 8 * i));
}

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t at, bool big) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[at + size_t(i)]) << (big ? 8 * (3 - i) : 8 * i);
  return value;
}

// One decimal digit per four bits, for 0 to 99: 25 becomes 2 × 16 + 5 = 0x25.
uint32_t BCD(int value) { return uint32_t(value / 10 * 16 + value % 10); }

// The `ffmpeg` command writes the 1664-byte generic header only: the film
// and television headers are put behind it, undefined (all bits set) but
// for the rate and the timecode, and the offsets moved past them.
bool CompleteDPXHeader(const std::string& path, const DPXScanOptions& options, int frame) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  constexpr size_t kGeneric = 1664, kIndustry = 384;
  if (bytes.size() < kGeneric) return false;
  const bool big = std::memcmp(bytes.data(), "SDPX", 4) == 0;
  // The picture offset must still be 1664, so a file that has already been completed is refused
  // and not extended twice.
  if ((!big && std::memcmp(bytes.data(), "XPDS", 4) != 0) || WordAt(bytes, 4, big) != kGeneric) return false;
  // Comes before the words below, since the file size must include these 384 bytes and the rate
  // and timecode fields lie inside them.
  bytes.insert(bytes.begin() + kGeneric, kIndustry, 0xFF);
  PutWord(bytes, 4, uint32_t(kGeneric + kIndustry), big);    // picture data offset
  PutWord(bytes, 16, uint32_t(bytes.size()), big);           // file size
  PutWord(bytes, 28, uint32_t(kIndustry), big);              // industry header size
  PutWord(bytes, 808, uint32_t(kGeneric + kIndustry), big);  // first element's data
  const float rate = float(options.framesPerSecond);
  uint32_t rateWord = 0;
  // Copies the bits of the float so that PutWord can order its bytes: 25.0 becomes 0x41C80000.
  std::memcpy(&rateWord, &rate, 4);
  PutWord(bytes, 1724, rateWord, big);  // film header
  PutWord(bytes, 1940, rateWord, big);  // television header
  int h = 0, m = 0, s = 0, f = 0;
  // A timecode that is empty or not four numbers with colons leaves the field undefined, and the
  // call still succeeds.
  if (!options.timecode.empty() && std::sscanf(options.timecode.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) == 4) {
    const int fps = options.framesPerSecond;
    // Counts in whole frames without drop-frame. At 25 fps, 01:00:00:24 with frame 1 gives 90025,
    // which splits into 01:00:01:00; hours wrap at 24.
    int total = ((h * 60 + m) * 60 + s) * fps + f + frame;
    f = total % fps;
    total /= fps;
    s = total % 60;
    total /= 60;
    m = total % 60;
    h = total / 60 % 24;
    PutWord(bytes, 1920, BCD(h) << 24 | BCD(m) << 16 | BCD(s) << 8 | BCD(f), big);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

// The folder must not end in a slash, as its last part names the frames. Width and height apply
// only when no picture source is given.
bool WriteDPXScan(const std::string& folder, const DPXScanOptions& options, std::string* error) {
  if (!MakeFolders(folder)) {
    if (error) *error = "cannot create " + folder;
    return false;
  }
  // Any depth other than 8, 10 or 12 is written with 16 bits.
  const char* format = options.bitDepth == 8    ? "rgb24"
                       : options.bitDepth == 10 ? "gbrp10be"
                       : options.bitDepth == 12 ? "gbrp12be"
                                                : "rgb48be";
  const std::string name = folder.substr(folder.rfind('/') + 1);
  const std::string source = !options.picture.empty() ? options.picture
                                                      : "testsrc=size=" + std::to_string(options.width) + "x" +
                                                            std::to_string(options.height) +
                                                            ":rate=" + std::to_string(options.framesPerSecond);
  if (!RunFFmpeg({"-f", "lavfi", "-i", source, "-frames:v", std::to_string(options.frames), "-pix_fmt", format,
                  "-start_number", "0", folder + "/" + name + "_%07d.dpx"},
                 error)) {
    return false;
  }
  // Counts from 0 to match the start number given to ffmpeg. If ffmpeg made fewer frames, the
  // first absent file ends the loop with false.
  for (int frame = 0; frame < options.frames; ++frame) {
    char file[32];
    std::snprintf(file, sizeof file, "_%07d.dpx", frame);
    if (!CompleteDPXHeader(folder + "/" + name + file, options, frame)) {
      if (error) *error = "cannot complete the header of " + folder + "/" + name + file;
      return false;
    }
  }
  return true;
}

}  // namespace vardelune_testing
