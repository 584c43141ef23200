#pragma once

#include <string>
#include <vector>

#include "platform/foundation/file_name.h"

// Text rules for paths as the file-system utility uses them: "/" separates
// components, trailing separators are ignored, and a leading dot does not
// start an extension.
namespace ORVPathText {

inline std::string TrimmedOfTrailingSlashes(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') {
    trimmed.pop_back();
  }
  return trimmed;
}

inline std::string LastPathComponent(const std::string& path) {
  const std::string trimmed = TrimmedOfTrailingSlashes(path);
  if (trimmed == "/") {
    return "/";
  }
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

inline std::string DeletingLastPathComponent(const std::string& path) {
  const std::string trimmed = TrimmedOfTrailingSlashes(path);
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) {
    return "";
  }
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

inline std::string PathExtension(const std::string& path) {
  const std::string name = LastPathComponent(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

inline std::string DeletingPathExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// "folder/name", without doubling a separator and without turning a relative
// name into an absolute one when the folder part is empty.
inline std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) {
    return name;
  }
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The rule for a name from outside that becomes one component of a path;
// it lives with the platform's file checks so that platform/ keeps it too.
using platform::IsSafeFileName;

inline std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> components;
  if (!path.empty() && path[0] == '/') {
    components.push_back("/");
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      slash = path.size();
    }
    if (slash > start) {
      components.push_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return components;
}

}  // namespace ORVPathText
