#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Mounted file systems, removable drives and free space, read from the
// kernel's mount table, sysfs and statvfs.
namespace platform {

struct MountEntry {
  std::string device;      // e.g. "/dev/sdb1", or "tmpfs" for pseudo file systems
  std::string mountPoint;  // octal escapes of the table decoded
  std::string type;        // file-system type, e.g. "ext4"
};

// Every mounted file system in the order the kernel reports them (the table
// at mountTablePath, normally /proc/self/mounts).
std::vector<MountEntry> MountedFileSystems(const std::string& mountTablePath = "/proc/self/mounts");

// Parses the text of a mount table; lines that are not well formed are skipped.
std::vector<MountEntry> ParseMountTable(const std::string& text);

// Whether the block device behind a device path (a disk or one of its
// partitions) is marked removable in sysfs (sysClassBlock is normally
// /sys/class/block).
bool BlockDeviceIsRemovable(const std::string& devicePath, const std::string& sysClassBlock = "/sys/class/block");

// The mount that holds the path (longest mount point that is a prefix of it).
std::optional<MountEntry> MountHoldingPath(const std::string& path);

// The file-system UUID of a block device, from /dev/disk/by-uuid.
std::optional<std::string> VolumeUUIDForDevice(const std::string& devicePath,
                                               const std::string& byUuidFolder = "/dev/disk/by-uuid");

// Bytes available to the current user on the file system holding the path.
std::optional<uint64_t> FreeSpaceAtPath(const std::string& path);

}  // namespace platform
