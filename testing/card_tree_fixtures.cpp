#include "testing/card_tree_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "testing/media_fixtures.h"

namespace vardelune_testing {

namespace {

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
  return in.good() || in.eof() ? static_cast<bool>(out.flush()) : false;
}

}  // namespace

std::string XDCAMEXClipPath(const std::string& root, const CardClip& clip) {
  return root + "/" + clip.card + "/BPAV/CLPR/" + clip.clip + "/" + clip.clip + ".MP4";
}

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

bool WriteDPXFrameFolder(const std::string& folder, int frames, std::string* error) {
  if (!MakeFolders(folder)) {
    if (error) *error = "cannot create " + folder;
    return false;
  }
  return RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25", "-frames:v", std::to_string(frames), "-pix_fmt",
                    "rgb48be", folder + "/frame_%04d.dpx"},
                   error);
}

}  // namespace vardelune_testing
