/*
 * Declares the database's record classes as thin typed views: the accessors read and write keys of
 * the underlying ORVManagedObject, so the classes add no data fields of their own. CT5File is the
 * centre; checksums, groupings and transcode entries point to one file each, and the file lists
 * them back. Groupings tie files to groups, and transcode entries tie files to a finished
 * transcode. Links are set from the single-valued side, while the list side has getters alone.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/ORVFetchRequest.h"
#include "app/control/ORVManagedObject.h"
#include "app/control/ORVManagedObjectModel.h"
#include "platform/foundation/value.h"

// Checksum kinds, as bits of one set. A CT5Checksum record holds one kind;
// presets ask for a set ("logChecksumType"). The values are hex digests in
// lower case, made with OpenSSL through platform/crypto.
enum CT5ChecksumTypeBits : int64_t {
  // Each kind needs a bit of its own, since sets are tested with a bitwise and: 1 | 4 = 5 asks for
  // MD5 and SHA-256.
  kCT5ChecksumTypeMD5 = 1,
  kCT5ChecksumTypeSHA1 = 2,
  kCT5ChecksumTypeSHA256 = 4,
};
inline constexpr int64_t kCT5ChecksumTypeAll = kCT5ChecksumTypeMD5 | kCT5ChecksumTypeSHA1 | kCT5ChecksumTypeSHA256;

// One checksum the generator made: a single kind and its value.
struct CT5ChecksumResult {
  // Holds a single bit, not a set; 0 stands for no kind.
  int64_t checksumType = 0;
  std::string checksumValue;
};
// Reads the file once and answers one result per kind of the set that it
// knows, in bit order; nothing when the file can't be read.
std::vector<CT5ChecksumResult> CT5GenerateChecksums(const std::string& path, int64_t checksumTypes);

// What the database keeps of a media file's analysis: its path, the names
// of the format and decoder utilities that recognise it, its metadata and
// its poster image.
struct CT5MediaFileDetailRecord {
  std::string filePath;
  std::vector<std::string> hdUtilityNames;
  std::vector<std::string> decoderUtilityNames;
  platform::Dictionary metadata;
  std::string imageFile;  // "" without a poster
};

// Declared ahead because the accessors of CT5File name these classes before they are defined. The
// bodies that cast to them sit in the .cpp file, where the types are complete.
class CT5Checksum;
class CT5FileGrouping;
class CT5TranscodeFileEntry;
class CT5FinishedTranscode;

class CT5File : public ORVManagedObject {
 public:
  // Must equal the entity's name in the model, because fetch requests ask by this text.
  static constexpr const char* kEntityName = "CT5File";
  static ORVFetchRequest fetchRequest() { return ORVFetchRequest::fetchRequestWithEntityName(kEntityName); }

  // Unlike the optional getters below, this one and fileSize convert the value without telling
  // whether it was set.
  std::string filePath() const { return valueForKey("filePath").stringValue(); }
  void setFilePath(const std::string& v) { setValueForKey(platform::Value(v), "filePath"); }
  int64_t fileSize() const { return valueForKey("fileSize").integerValue(); }
  void setFileSize(int64_t v) { setValueForKey(platform::Value(v), "fileSize"); }
  // Absent (nullopt) and set values differ.
  std::optional<std::string> representiveFormat() const { return OptionalString("representiveFormat"); }
  // Passing nullopt clears the value, whereas an empty string counts as a set value.
  void setRepresentiveFormat(const std::optional<std::string>& v) { SetOptionalString(v, "representiveFormat"); }
  std::optional<std::string> thumbnailPath() const { return OptionalString("thumbnailPath"); }
  void setThumbnailPath(const std::optional<std::string>& v) { SetOptionalString(v, "thumbnailPath"); }
  // Lists of names; nullopt when absent.
  std::optional<std::vector<std::string>> hdFormats() const { return Names("hdFormats"); }
  // An empty list is stored as an empty array, so hdFormats then answers an empty list and not
  // nullopt.
  void setHdFormats(const std::vector<std::string>& names) { SetNames(names, "hdFormats"); }
  std::optional<std::vector<std::string>> decoderFormats() const { return Names("decoderFormats"); }
  void setDecoderFormats(const std::vector<std::string>& names) { SetNames(names, "decoderFormats"); }
  std::optional<platform::Dictionary> metadata() const;
  void setMetadata(const platform::Dictionary& v) { setValueForKey(platform::Value(v), "metadata"); }

  // These lists have no setters: a record joins a file through setFile on the record itself.
  std::vector<std::shared_ptr<CT5Checksum>> checksums() const;
  std::vector<std::shared_ptr<CT5FileGrouping>> groupEntries() const;
  std::vector<std::shared_ptr<CT5TranscodeFileEntry>> transcodeEntries() const;

 private:
  std::optional<std::string> OptionalString(const std::string& key) const;
  void SetOptionalString(const std::optional<std::string>& v, const std::string& key);
  std::optional<std::vector<std::string>> Names(const std::string& key) const;
  void SetNames(const std::vector<std::string>& names, const std::string& key);
};

class CT5Checksum : public ORVManagedObject {
 public:
  static constexpr const char* kEntityName = "CT5Checksum";
  static ORVFetchRequest fetchRequest() { return ORVFetchRequest::fetchRequestWithEntityName(kEntityName); }
  int64_t checksumType() const { return valueForKey("checksumType").integerValue(); }
  // Takes one bit of CT5ChecksumTypeBits, the form in which CT5GenerateChecksums returns each
  // result.
  void setChecksumType(int64_t v) { setValueForKey(platform::Value(v), "checksumType"); }
  std::optional<std::string> checksumValue() const;
  void setChecksumValue(const std::string& v) { setValueForKey(platform::Value(v), "checksumValue"); }
  std::shared_ptr<CT5File> file() const;
  void setFile(const std::shared_ptr<CT5File>& file) { setObjectForKey(file, "file"); }
};

class CT5FileGroup : public ORVManagedObject {
 public:
  static constexpr const char* kEntityName = "CT5FileGroup";
  static ORVFetchRequest fetchRequest() { return ORVFetchRequest::fetchRequestWithEntityName(kEntityName); }
  int64_t type() const { return valueForKey("type").integerValue(); }
  void setType(int64_t v) { setValueForKey(platform::Value(v), "type"); }
  std::vector<std::shared_ptr<CT5FileGrouping>> entries() const;
};

// A join record between a file and a group. Because the link is a record of its own, one file can
// belong to several groups and one group can hold several files.
class CT5FileGrouping : public ORVManagedObject {
 public:
  static constexpr const char* kEntityName = "CT5FileGrouping";
  static ORVFetchRequest fetchRequest() { return ORVFetchRequest::fetchRequestWithEntityName(kEntityName); }
  std::shared_ptr<CT5File> file() const;
  void setFile(const std::shared_ptr<CT5File>& file) { setObjectForKey(file, "file"); }
  std::shared_ptr<CT5FileGroup> group() const;
  void setGroup(const std::shared_ptr<CT5FileGroup>& group) { setObjectForKey(group, "group"); }
};

// Base of the source and output entries. The transcode accessors are declared here so that callers
// can treat both alike, though the model defines that link on the two derived entities.
class CT5TranscodeFileEntry : public ORVManagedObject {
 public:
  static constexpr const char* kEntityName = "CT5TranscodeFileEntry";
  static ORVFetchRequest fetchRequest() { return ORVFetchRequest::fetchRequestWithEntityName(kEntityName); }
  int64_t mediaType() const { return valueForKey("mediaType").integerValue(); }
  std::shared_ptr<CT5File> file() const;
  void setFile(const std::shared_ptr<CT5File>& file) { setObjectForKey(file, "file"); }
  // The finished transcode of a source or output entry.
  std::shared_ptr<CT5FinishedTranscode> transcode() const;
  void setTranscode(const std::shared_ptr<CT5FinishedTranscode>& transcode);
  bool isSourceEntry() const;
};

// Repeats kEntityName and fetchRequest because static members are not virtual: the inherited
// fetchRequest would ask for CT5TranscodeFileEntry. The same holds for the output entry.
class CT5TranscodeSourceFileEntry : public CT5TranscodeFileEntry {
 public:
  static constexpr const char* kEntityName = "CT5TranscodeSourceFileEntry";
  static ORVFetchRequest fetchRequest() { return ORVFetchRequest::fetchRequestWithEntityName(kEntityName); }
};

class CT5TranscodeOutputFileEntry : public CT5TranscodeFileEntry {
 public:
  static constexpr const char* kEntityName = "CT5TranscodeOutputFileEntry";
  static ORVFetchRequest fetchRequest() { return ORVFetchRequest::fetchRequestWithEntityName(kEntityName); }
};

// Sources and outputs are two separate relationships, each typed to its own entry class.
class CT5FinishedTranscode : public ORVManagedObject {
 public:
  static constexpr const char* kEntityName = "CT5FinishedTranscode";
  static ORVFetchRequest fetchRequest() { return ORVFetchRequest::fetchRequestWithEntityName(kEntityName); }
  platform::TimeInterval startDate() const { return valueForKey("startDate").dateValue(); }
  // Wrapped with Value::date and not as a plain number, because the model declares the attribute
  // as a Date and the getter reads it with dateValue.
  void setStartDate(platform::TimeInterval v) { setValueForKey(platform::Value::date(v), "startDate"); }
  platform::TimeInterval endDate() const { return valueForKey("endDate").dateValue(); }
  void setEndDate(platform::TimeInterval v) { setValueForKey(platform::Value::date(v), "endDate"); }
  std::string preset() const { return valueForKey("preset").stringValue(); }
  void setPreset(const std::string& v) { setValueForKey(platform::Value(v), "preset"); }
  int64_t status() const { return valueForKey("status").integerValue(); }
  void setStatus(int64_t v) { setValueForKey(platform::Value(v), "status"); }
  std::vector<std::shared_ptr<CT5TranscodeSourceFileEntry>> sourceFiles() const;
  std::vector<std::shared_ptr<CT5TranscodeOutputFileEntry>> outputFiles() const;
};

// The application's data model, "Vardelune" version 1, as a model bundle.
std::shared_ptr<const ORVModelBundle> CT5DatabaseModelBundle();
