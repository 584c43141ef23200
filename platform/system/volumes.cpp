/*
 * Answers questions about mounts and block devices by reading the kernel's text files and
 * resolving device links. The mount table is read whole, split into lines and fields, and decoded;
 * the search for the mount holding a path runs over that result. Device questions first turn a
 * path into its real device, then look in sysfs or among the UUID links. Failures give an empty
 * list, nullopt or false.
 */
#include "platform/system/volumes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/file_name.h"

namespace platform {
namespace {

// The mount table writes blanks, tabs, newlines and backslashes as \ooo.
std::string DecodeMountField(const std::string& field) {
  // For "My\040Disk" the digits 040 are octal for 32, a blank, giving "My Disk"; the index skips
  // the three digits and the loop steps past the backslash. A backslash without three octal digits
  // after it is copied unchanged.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Returns the first line without its newline, so a flag file holding "1" and a newline equals "1".
// A file that cannot be opened gives an empty string.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(const std::string& text) {
  std::vector<MountEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Fields are split before they are decoded, since a decoded blank would cut a mount point in
    // two. Those after the third are ignored.
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    if (!(fields >> device >> mountPoint >> type)) {
      continue;
    }
    entries.push_back({DecodeMountField(device), DecodeMountField(mountPoint), type});
  }
  return entries;
}

std::vector<MountEntry> MountedFileSystems(const std::string& mountTablePath) {
  std::ifstream in(mountTablePath);
  if (!in) {
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseMountTable(text.str());
}

bool BlockDeviceIsRemovable(const std::string& devicePath, const std::string& sysClassBlock) {
  if (devicePath.rfind("/dev/", 0) != 0) {
    return false;
  }
  // Resolve /dev/disk/by-label/... style links to the kernel's device name.
  char resolved[PATH_MAX];
  // Drops the five characters of "/dev/", so "/dev/sdb1" gives "sdb1". This name stays in use when
  // the path cannot be resolved.
  std::string name = devicePath.substr(5);
  if (realpath(devicePath.c_str(), resolved) != nullptr && std::string(resolved).rfind("/dev/", 0) == 0) {
    name = std::string(resolved).substr(5);
  }
  if (!IsSafeFileName(name)) {
    return false;
  }
  // In sysfs this is a link into the device tree, so the kernel takes ".." from the link's target:
  // for sdb1 that is the folder of sdb. Shortening the path as text would lose this.
  const std::string base = sysClassBlock + "/" + name;
  if (ReadSmallFile(base + "/removable") == "1") {
    return true;
  }
  // A partition has no flag of its own: its disk is the folder above it.
  return ReadSmallFile(base + "/../removable") == "1" && ReadSmallFile(base + "/partition") != "";
}

std::optional<MountEntry> MountHoldingPath(const std::string& path) {
  std::optional<MountEntry> best;
  for (const auto& entry : MountedFileSystems()) {
    const std::string& point = entry.mountPoint;
    // The added slash keeps "/media/a" from holding "/media/ab". The root is handled apart because
    // "//" would match no ordinary path. A relative path matches no mount.
    const bool holds = point == "/" ? path.rfind("/", 0) == 0 : (path == point || path.rfind(point + "/", 0) == 0);
    // For "/media/usb/a.mov", "/media/usb" with 10 characters beats "/" with 1. On equal length
    // the later entry wins, as a later mount on the same point covers the earlier one.
    if (holds && (!best || point.size() >= best->mountPoint.size())) {
      best = entry;
    }
  }
  return best;
}

std::optional<std::string> VolumeUUIDForDevice(const std::string& devicePath, const std::string& byUuidFolder) {
  char device[PATH_MAX];
  if (realpath(devicePath.c_str(), device) == nullptr) {
    return std::nullopt;
  }
  DIR* folder = opendir(byUuidFolder.c_str());
  if (folder == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> uuid;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    char target[PATH_MAX];
    // Both sides are fully resolved, so links with different spellings still compare equal when
    // they lead to the same device.
    if (realpath((byUuidFolder + "/" + name).c_str(), target) != nullptr && std::string(target) == device) {
      uuid = name;
      // Leaves the loop rather than the function, so the folder is still closed below.
      break;
    }
  }
  closedir(folder);
  return uuid;
}

std::optional<uint64_t> FreeSpaceAtPath(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  // Both factors are widened before multiplying: 2,000,000 blocks of 4096 bytes make
  // 8,192,000,000, more than 32 bits hold. f_bavail leaves out blocks reserved for privileged
  // users.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace platform
