/*
 * Gives typed access to the media database's records and describes the model they are stored
 * under. The getters here turn loosely typed values and related objects into C++ types, answering
 * nullopt or null when the stored value has another type. The keys are plain strings, so each must
 * match a name in the model table at the end. Checksum generation stands apart: it reads a file
 * from disk and returns results without touching a record.
 */
#include "app/control/CT5DatabaseEntities.h"

#include <fstream>

#include "platform/crypto/digest.h"

using platform::Value;

namespace {

struct ChecksumKind {
  int64_t bit;
  platform::DigestAlgorithm algorithm;
};

// The order of the rows is the order of the results. The generator ignores a bit without a row, so
// a new kind in the header needs a row here too.
constexpr ChecksumKind kChecksumKinds[] = {
    {kCT5ChecksumTypeMD5, platform::DigestAlgorithm::MD5},
    {kCT5ChecksumTypeSHA1, platform::DigestAlgorithm::SHA1},
    {kCT5ChecksumTypeSHA256, platform::DigestAlgorithm::SHA256},
};

template <class T>
std::shared_ptr<T> TypedOne(const std::shared_ptr<ORVManagedObject>& object) {
  return std::dynamic_pointer_cast<T>(object);
}

}  // namespace

// A set of 5 (1 + 4) yields an MD5 and a SHA-256 result, in that order. An empty list means that
// the set had no known bit, as with 8, or that the file could not be read.
std::vector<CT5ChecksumResult> CT5GenerateChecksums(const std::string& path, int64_t checksumTypes) {
  // Both vectors grow together, so an index names the same kind in each.
  std::vector<std::unique_ptr<platform::Digest>> digests;
  std::vector<int64_t> bits;
  for (const auto& kind : kChecksumKinds) {
    if (checksumTypes & kind.bit) {
      digests.push_back(std::make_unique<platform::Digest>(kind.algorithm));
      bits.push_back(kind.bit);
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (digests.empty() || !in) return {};
  std::vector<char> block(1 << 20);
  // One pass feeds each block to the chosen digests, so memory stays at 1 MiB whatever the file
  // size. A 2.5 MiB file is read as 1, 1 and 0.5 MiB; the last read fails, but gcount still
  // reports its bytes and they are hashed before the loop ends.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    for (auto& digest : digests) digest->update(block.data(), static_cast<size_t>(got));
  }
  // Reaching the end sets eofbit and failbit, so badbit is what marks a real read error. Without
  // this test the digest of a partly read file would pass as complete.
  if (in.bad()) return {};
  std::vector<CT5ChecksumResult> results;
  for (size_t i = 0; i < digests.size(); ++i) results.push_back({bits[i], digests[i]->finalHex()});
  return results;
}

// ---- CT5File ----

std::optional<std::string> CT5File::OptionalString(const std::string& key) const {
  Value value = valueForKey(key);
  if (!value.isString()) return std::nullopt;
  return value.stringValue();
}

void CT5File::SetOptionalString(const std::optional<std::string>& v, const std::string& key) {
  setValueForKey(v ? Value(*v) : Value(), key);
}

std::optional<std::vector<std::string>> CT5File::Names(const std::string& key) const {
  Value value = valueForKey(key);
  // nullopt means that no list is stored; a stored empty list comes back as an empty vector.
  if (!value.isArray()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& name : value.arrayValue()) {
    // Items that are not strings are skipped, so the result can be shorter than the stored list.
    if (name.isString()) names.push_back(name.stringValue());
  }
  return names;
}

void CT5File::SetNames(const std::vector<std::string>& names, const std::string& key) {
  platform::Array array;
  for (const auto& name : names) array.emplace_back(name);
  setValueForKey(Value(std::move(array)), key);
}

std::optional<platform::Dictionary> CT5File::metadata() const {
  Value value = valueForKey("metadata");
  if (!value.isDictionary()) return std::nullopt;
  return value.dictionaryValue();
}

std::vector<std::shared_ptr<CT5Checksum>> CT5File::checksums() const {
  return ORVObjectsOfClass<CT5Checksum>(objectsForKey("checksums"));
}

std::vector<std::shared_ptr<CT5FileGrouping>> CT5File::groupEntries() const {
  return ORVObjectsOfClass<CT5FileGrouping>(objectsForKey("groupEntries"));
}

std::vector<std::shared_ptr<CT5TranscodeFileEntry>> CT5File::transcodeEntries() const {
  return ORVObjectsOfClass<CT5TranscodeFileEntry>(objectsForKey("transcodeEntries"));
}

std::optional<std::string> CT5Checksum::checksumValue() const {
  Value value = valueForKey("checksumValue");
  if (!value.isString()) return std::nullopt;
  return value.stringValue();
}

std::shared_ptr<CT5File> CT5Checksum::file() const { return TypedOne<CT5File>(objectForKey("file")); }

std::vector<std::shared_ptr<CT5FileGrouping>> CT5FileGroup::entries() const {
  return ORVObjectsOfClass<CT5FileGrouping>(objectsForKey("entries"));
}

std::shared_ptr<CT5File> CT5FileGrouping::file() const { return TypedOne<CT5File>(objectForKey("file")); }
std::shared_ptr<CT5FileGroup> CT5FileGrouping::group() const { return TypedOne<CT5FileGroup>(objectForKey("group")); }

std::shared_ptr<CT5File> CT5TranscodeFileEntry::file() const { return TypedOne<CT5File>(objectForKey("file")); }

std::shared_ptr<CT5FinishedTranscode> CT5TranscodeFileEntry::transcode() const {
  return TypedOne<CT5FinishedTranscode>(objectForKey("transcode"));
}

// The model gives the transcode key to the source and output entities and not to
// CT5TranscodeFileEntry itself, so this needs an entry of one of those two.
void CT5TranscodeFileEntry::setTranscode(const std::shared_ptr<CT5FinishedTranscode>& transcode) {
  setObjectForKey(transcode, "transcode");
}

// Decides by the record's entity name, so a plain file entry and an output entry both answer
// false.
bool CT5TranscodeFileEntry::isSourceEntry() const { return entityName() == CT5TranscodeSourceFileEntry::kEntityName; }

std::vector<std::shared_ptr<CT5TranscodeSourceFileEntry>> CT5FinishedTranscode::sourceFiles() const {
  return ORVObjectsOfClass<CT5TranscodeSourceFileEntry>(objectsForKey("sourceFiles"));
}

std::vector<std::shared_ptr<CT5TranscodeOutputFileEntry>> CT5FinishedTranscode::outputFiles() const {
  return ORVObjectsOfClass<CT5TranscodeOutputFileEntry>(objectsForKey("outputFiles"));
}

// ---- model ----

std::shared_ptr<const ORVModelBundle> CT5DatabaseModelBundle() {
  // The function-local static is built on the first call, with concurrent first callers waiting
  // for it; later calls share the same bundle.
  static const std::shared_ptr<const ORVModelBundle> bundle = [] {
    using A = ORVAttributeType;
    // The type_identity argument carries a class into the lambda. The result is a factory for
    // objects of that class, which the dynamic casts above depend on.
    auto make = [](auto tag) {
      using T = typename decltype(tag)::type;
      return []() -> std::shared_ptr<ORVManagedObject> { return std::make_shared<T>(); };
    };
    auto cascade = ORVDeleteRule::Cascade;
    // A row gives the entity's name, its parent (empty for none), attributes, relationships with
    // target and inverse, a list of attribute names and the factory. Relationships marked true are
    // read through objectsForKey, those marked false through objectForKey. Inverses must name each
    // other: checksums on CT5File leads to file on CT5Checksum and back.
    std::vector<ORVEntityDescription> entities{
        {"CT5File",
         "",
         {{"filePath", A::String},
          {"fileSize", A::Integer64},
          {"representiveFormat", A::String},
          {"thumbnailPath", A::String},
          {"hdFormats", A::Transformable},
          {"decoderFormats", A::Transformable},
          {"metadata", A::Transformable}},
         {{"checksums", "CT5Checksum", "file", true, {}},
          {"groupEntries", "CT5FileGrouping", "file", true, {}},
          {"transcodeEntries", "CT5TranscodeFileEntry", "file", true, {}}},
         {"filePath", "thumbnailPath"},
         make(std::type_identity<CT5File>())},
        {"CT5Checksum",
         "",
         {{"checksumType", A::Integer64}, {"checksumValue", A::String}},
         {{"file", "CT5File", "checksums", false, cascade}},
         {"checksumValue"},
         make(std::type_identity<CT5Checksum>())},
        {"CT5FileGroup",
         "",
         {{"type", A::Integer64}},
         {{"entries", "CT5FileGrouping", "group", true, {}}},
         {},
         make(std::type_identity<CT5FileGroup>())},
        {"CT5FileGrouping",
         "",
         {},
         {{"file", "CT5File", "groupEntries", false, cascade}, {"group", "CT5FileGroup", "entries", false, cascade}},
         {},
         make(std::type_identity<CT5FileGrouping>())},
        {"CT5TranscodeFileEntry",
         "",
         {{"mediaType", A::Integer64}},
         {{"file", "CT5File", "transcodeEntries", false, cascade}},
         {},
         make(std::type_identity<CT5TranscodeFileEntry>())},
        {"CT5TranscodeSourceFileEntry",
         "CT5TranscodeFileEntry",
         {},
         {{"transcode", "CT5FinishedTranscode", "sourceFiles", false, cascade}},
         {},
         make(std::type_identity<CT5TranscodeSourceFileEntry>())},
        {"CT5TranscodeOutputFileEntry",
         "CT5TranscodeFileEntry",
         {},
         {{"transcode", "CT5FinishedTranscode", "outputFiles", false, cascade}},
         {},
         make(std::type_identity<CT5TranscodeOutputFileEntry>())},
        {"CT5FinishedTranscode",
         "",
         {{"startDate", A::Date}, {"endDate", A::Date}, {"preset", A::String}, {"status", A::Integer64}},
         {{"sourceFiles", "CT5TranscodeSourceFileEntry", "transcode", true, {}},
          {"outputFiles", "CT5TranscodeOutputFileEntry", "transcode", true, {}}},
         {"startDate", "preset"},
         make(std::type_identity<CT5FinishedTranscode>())},
    };
    auto model = std::make_shared<const ORVManagedObjectModel>("Vardelune", 1, std::move(entities));
    return std::make_shared<const ORVModelBundle>("Vardelune.momd",
                                                  std::vector<std::shared_ptr<const ORVManagedObjectModel>>{model});
  }();
  return bundle;
}
