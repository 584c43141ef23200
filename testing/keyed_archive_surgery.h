// Edits keyed archives for tests of decoders: removes a key from, or puts a
// value of another kind into, the first archived object of a class, so that
// a test can show what decoding does with missing and ill-typed keys of a
// stored format. Header-only; link libplist.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/foundation/value.h"

namespace testing_archive {

// Runs `edit` on the key dictionary of the first object whose class record
// names `className`, with the "$objects" array; answers the edited archive,
// or an empty one when the archive or the class is not found.
inline platform::Data EditArchivedObject(const platform::Data& archive, const std::string& className,
                                         const std::function<void(plist_t object, plist_t objects)>& edit) {
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(archive.data()), static_cast<uint32_t>(archive.size()), &root);
  if (root == nullptr) return {};
  platform::Data result;
  plist_t objects = plist_dict_get_item(root, "$objects");
  const uint32_t count = objects ? plist_array_get_size(objects) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    plist_t object = plist_array_get_item(objects, i);
    if (plist_get_node_type(object) != PLIST_DICT) continue;
    plist_t classReference = plist_dict_get_item(object, "$class");
    if (classReference == nullptr || plist_get_node_type(classReference) != PLIST_UID) continue;
    uint64_t classIndex = 0;
    plist_get_uid_val(classReference, &classIndex);
    plist_t classRecord = plist_array_get_item(objects, static_cast<uint32_t>(classIndex));
    plist_t name = classRecord ? plist_dict_get_item(classRecord, "$classname") : nullptr;
    char* text = nullptr;
    if (name != nullptr) plist_get_string_val(name, &text);
    const bool match = text != nullptr && className == text;
    free(text);
    if (!match) continue;
    edit(object, objects);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    result.assign(bytes, bytes + length);
    plist_to_bin_free(bytes);
    break;
  }
  plist_free(root);
  return result;
}

inline platform::Data WithoutKey(const platform::Data& archive, const std::string& className, const std::string& key) {
  return EditArchivedObject(archive, className,
                            [&](plist_t object, plist_t) { plist_dict_remove_item(object, key.c_str()); });
}

// The key set to an object reference to a new string.
inline platform::Data WithStringObject(const platform::Data& archive, const std::string& className,
                                       const std::string& key, const std::string& value) {
  return EditArchivedObject(archive, className, [&](plist_t object, plist_t objects) {
    plist_array_append_item(objects, plist_new_string(value.c_str()));
    plist_dict_set_item(object, key.c_str(), plist_new_uid(plist_array_get_size(objects) - 1));
  });
}

// The key set to an object reference to a new number.
inline platform::Data WithNumberObject(const platform::Data& archive, const std::string& className,
                                       const std::string& key, uint64_t value) {
  return EditArchivedObject(archive, className, [&](plist_t object, plist_t objects) {
    plist_array_append_item(objects, plist_new_uint(value));
    plist_dict_set_item(object, key.c_str(), plist_new_uid(plist_array_get_size(objects) - 1));
  });
}

// The key set to an inline value (a keyed integer, bool or real).
inline platform::Data WithInlineValue(const platform::Data& archive, const std::string& className,
                                      const std::string& key, plist_t value) {
  return EditArchivedObject(archive, className,
                            [&](plist_t object, plist_t) { plist_dict_set_item(object, key.c_str(), value); });
}

// The key set to a reference to the first object of another class.
inline platform::Data WithReferenceToClass(const platform::Data& archive, const std::string& className,
                                           const std::string& key, const std::string& otherClassName) {
  uint64_t target = 0;
  EditArchivedObject(archive, otherClassName, [&](plist_t object, plist_t objects) {
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
      if (plist_array_get_item(objects, i) == object) target = i;
    }
  });
  if (target == 0) return {};
  return EditArchivedObject(archive, className, [&](plist_t object, plist_t) {
    plist_dict_set_item(object, key.c_str(), plist_new_uid(target));
  });
}

}  // namespace testing_archive
