#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

// The system's file-system operations: unique paths, name rules, ordering of
// path lists, file tests and sizes, size texts, directory walks, volumes and
// drives, locks and command-line tools.
//
// Directory listings are sorted by file name (byte order) before use, walks
// never follow symbolic links, and tools are started with argument vectors,
// never through a shell.
class ORVFileSystemUtility {
 public:
  ORVFileSystemUtility() = default;
  virtual ~ORVFileSystemUtility() = default;

  static std::shared_ptr<ORVFileSystemUtility> fileSystemUtility();
  static std::shared_ptr<ORVFileSystemUtility> sharedInstance();

  // --- Command-line tools ---
  bool terminalCommandPathIsAvailable(const std::string& path) const;
  // The tool's whole standard output after it exited, with every newline
  // removed; nil when the check is on and nothing exists at the path, or when
  // the tool cannot be started.
  std::optional<std::string> executeTerminalCommand(const std::string& path,
                                                    const std::vector<std::string>& arguments) const;
  std::optional<std::string> executeTerminalCommand(const std::string& path, const std::vector<std::string>& arguments,
                                                    bool ensureTerminalCommandIsValid) const;
  // The same, with the newlines kept.
  std::optional<std::string> executeTerminalCommandWithDelimitedArguments(const std::string& path,
                                                                          const std::vector<std::string>& arguments,
                                                                          bool ensureTerminalCommandIsValid) const;
  // The first executable of that name on the search path (PATH); nil for a
  // name that is unknown, empty or holds a "/".
  std::optional<std::string> pathForTerminalCommand(const std::string& name) const;
  bool bytesForFileAtPath(const std::string& path, const std::string& equalBytesAtPath) const;

  // --- Paths and names ---
  std::string uniqueFileSystemPathForPath(const std::string& path) const;
  // Like uniqueFileSystemPathForPath, but creates the item at the path it
  // returns (an empty file, or a folder when asDirectory) with O_EXCL/mkdir,
  // so two callers never get the same path. nil when nothing could be made.
  std::optional<std::string> reserveUniqueFileSystemPathForPath(const std::string& path, bool asDirectory) const;
  std::string createUniqueDirectoryPathForPath(const std::string& path) const;
  std::string directoryPathThatDoesNotYetExistsForPath(const std::string& path) const;
  std::string removeInvalidPathCharactersFromPath(const std::string& text) const;
  bool directoryNameIsValid(const std::string& text) const;
  std::string removeInvalidFileNameCharactersFromFile(const std::string& text) const;
  // Puts a backslash before every terminal escape character. Kept for its
  // callers; no code here builds a shell command line.
  std::string escapeFilePathCharacters(const std::string& text) const;
  std::string escapeFilePathCharachters(const std::string& path) const;
  std::string removeNonNumericsFromString(const std::string& text, bool keepDecimal) const;
  // There are no alias files here: the path comes back unchanged.
  std::string resolvePath(const std::string& path) const;
  bool filePathIsHidden(const std::string& path) const;
  std::optional<std::string> firstFileMatchingPattern(const std::string& pattern, const std::string& directory) const;

  // --- Ordering of path lists (stable) ---
  std::vector<std::string> orderFilePathsByAscendingNumericValue(const std::vector<std::string>& paths) const;
  // Creation (birth) time, else modification time; paths without either go last.
  std::vector<std::string> orderFilePathsByCreationDate(const std::vector<std::string>& paths) const;

  // --- Files ---
  bool removeContentsAtPath(const std::string& path) const;
  bool filePathIsASymbolicLink(const std::string& path) const;
  bool isSymbolicLinkAtLocationAbsolute(const std::string& path) const;
  std::optional<platform::Data> lastBytesinFile(const std::string& path, uint64_t byteRun) const;
  uint64_t sizeOfFileAtPath(const std::string& path) const;
  bool sizeOfFileAtPath(const std::string& path, const std::string& equalsSizeAtPath) const;
  uint64_t directoryPosixPermissionsForPath(const std::string& path) const;
  bool filePathHasWritePermissions(const std::string& path) const;
  static bool filePathHasReadPermissions(const std::string& path);
  // Extended attributes live in the "user." namespace; a name without that
  // prefix gets it.
  std::optional<platform::Data> valueForExtendedAttribute(const std::string& name,
                                                          const std::string& forItemAtPath) const;
  std::string generateUUID() const;

  // --- Size texts ---
  static std::string fileSizeDescriptionFromRawSize(int64_t rawSize);
  static std::string fileCopySpeedDescriptionFromPerSecondSpeed(double bytesPerSecond);

  // --- Character sets ---
  static std::string invalidFileNameCharacters();
  static std::string invalidFilePathCharacters();
  static std::string terminalEscapeCharacters();
  static std::string illegalLTFSFileCharacterSet();
  static std::string illegalMacFileCharacterSet();

  // --- Directory walks ---
  std::vector<std::string> sourceFilesAtDirectory(const std::string& directory) const;
  std::vector<std::string> sourceFilesAtDirectory(const std::string& directory, bool recursiveSearch) const;
  std::vector<std::string> sourceFilesAtDirectory(const std::string& directory, bool recursiveSearch,
                                                  bool ignoreHiddenFiles) const;
  std::vector<std::string> sourceFilesAtDirectory(const std::string& directory, bool recursiveSearch,
                                                  bool ignoreHiddenFiles, bool ignoreSpotlightFiles) const;
  bool pathIsPartOfSpotlightFolder(const std::string& path) const;
  std::vector<std::string> sourceFilesAtDirectory(const std::string& directory, uint64_t& numberOfFiles,
                                                  uint64_t& sizeOfFiles) const;
  std::vector<std::string> sourceFilesAtDirectoryCountDirectories(const std::string& directory, bool countDirectories,
                                                                  uint64_t& numberOfFiles, uint64_t& sizeOfFiles) const;
  uint64_t numberOfBytesAtDirectory(const std::string& directory) const;
  int32_t numberOfFilesAtDirectory(const std::string& directory) const;
  std::vector<std::string> subDirectoriesAtDirectory(const std::string& directory) const;
  std::vector<std::string> fullFileSystemPathsForContentsOfDirectoryAtPath(const std::string& directory,
                                                                           bool ignoreHiddenFiles) const;
  void uncoverFileSystemPathsForContentsOfDirectoryAtPath(const std::string& directory, bool ignoreHiddenFiles,
                                                          std::vector<std::string>* placeFilesInList,
                                                          std::vector<std::string>* andDirectoriesInList) const;
  // Empties a folder tree; symbolic links are removed, never followed.
  bool clearDirectoryContents(const std::string& directory) const;
  // Removes the sub-folders (except those named with "CONTENTS"); files and
  // symbolic links stay.
  void removeDirectoriesAtPath(const std::string& directory) const;

  // --- Sub-path searches ---
  bool fileSystemPathContainingSubPathSequence(const std::string& sequence,
                                               const std::optional<std::string>& andFileExtension,
                                               const std::string& existsBeneathDirectory,
                                               bool sequenceRepresentsAnIntermediateDirectory,
                                               bool ignoreHiddenPaths) const;
  bool directoryPathHasFilesContainingSubPath(const std::string& directory, const std::string& subPath,
                                              bool subPathIsSuffix,
                                              const std::optional<std::string>& andExtension) const;
  bool removableDriveHasFilesContainingSubPath(const std::string& drivePath, const std::string& subPath,
                                               bool subPathIsSuffix,
                                               const std::optional<std::string>& andExtension) const;

  // --- Copy checks ---
  bool pathToReplicateIsClearOfNoneConventionNamingConfilictsForSources(const std::vector<std::string>& sources,
                                                                        const std::string& forLocation) const;
  bool pathToReplicateIsClearOfNoneConventionNamingConfilictsForSource(const std::string& source,
                                                                       const std::string& forLocation) const;

  // --- Volumes and drives ---
  std::vector<std::string> removableDrives() const;
  std::vector<std::string> localVolumes() const;
  bool driveIsRemovable(const std::string& path) const;
  // Mount points of the local (block-device) volumes, in mount order;
  // pseudo file systems are not volumes and are skipped.
  std::vector<platform::URL> allMountedVolumeURLs() const;
  std::vector<std::string> allMountedVolumes() const;
  bool volumeMountedAtPath(const std::optional<std::string>& path) const;
  bool directoryIsRootOfAMountedVolume(const std::string& path) const;
  // The description of the block device holding the volume ("DAVolumePath",
  // "DAMediaBSDName", "DAVolumeKind" and, when known, "DAVolumeUUID"); nil
  // when no block device holds it.
  std::optional<platform::Dictionary> diskArbitrationAttributesForURL(const platform::URL& volumeURL) const;
  std::optional<std::string> uuidForDiskRepresentingURL(const platform::URL& volumeURL) const;
  uint64_t diskNumberForPath(const std::string& path) const;
  bool ejectDrive(const std::string& volumeName) const;
  std::optional<std::string> renameDrive(const std::string& newName, const std::string& andOldName) const;
  bool removeSpotlightFilesFromDriveAtPath(const std::string& drivePath) const;
  uint64_t freeSpaceAtPath(const std::string& path) const;
  std::optional<uint64_t> spaceRemainingAtDirectory(const std::string& path) const;
  uint64_t fastFolderSizeAtFSRef(const std::string& folder) const;
  std::optional<double> systemOffloadRateForPathInMegaBytesPerSecond(const std::string& path) const;

  // --- Disk images (not available on this platform) ---
  std::optional<std::string> createDiskImageForDirectoryAtPath(const std::string& directory) const;
  std::optional<std::string> createDiskImageForDirectoryAtPath(const std::string& directory, const std::string& dmgName,
                                                               const std::string& outputToDirectory) const;
  std::optional<std::string> createDiskImageForDirectoryAtPath(const std::string& directory, const std::string& dmgName,
                                                               const std::string& outputToDirectory,
                                                               const std::string& volumeName) const;
  std::optional<std::string> createDiskImageAtDirectory(const std::string& directory, const std::string& withDmgName,
                                                        uint64_t withDmgSize) const;
  bool mountDMGLocatatedAt(const std::string& imagePath, const std::optional<std::string>& toMountPoint) const;

  // --- Locking (the immutable flag) ---
  bool lockItemAtPath(const std::string& path) const;
  bool unlockFile(const std::string& path) const;
  bool unlockDirectory(const std::string& path) const;

 private:
  mutable std::mutex attributeLock_;
};
