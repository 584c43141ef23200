#pragma once

#include <string>

namespace platform {

// A file URL. Holds an absolute, normalised path (no trailing "/" except for
// the root) and whether the URL names a directory.
class URL {
 public:
  // The empty URL: no path; isValid() is false.
  URL() = default;

  // A relative path is taken relative to the current directory, "." and ".."
  // components and repeated "/" are resolved lexically. A trailing "/" marks
  // a directory.
  static URL fileURLWithPath(const std::string& path);
  static URL fileURLWithPath(const std::string& path, bool isDirectory);

  // Parses "file://" text (percent-encoded, optionally with "localhost"),
  // or a plain absolute path. Anything else gives the empty URL.
  static URL URLWithString(const std::string& text);

  bool isValid() const noexcept { return !path_.empty(); }
  bool isFileURL() const noexcept { return isValid(); }
  bool hasDirectoryPath() const noexcept { return isDirectory_; }

  const std::string& path() const noexcept { return path_; }
  std::string lastPathComponent() const;
  // The text after the last "." of the last component; "" when there is
  // none or the component only starts with ".".
  std::string pathExtension() const;

  URL URLByAppendingPathComponent(const std::string& component) const;
  URL URLByAppendingPathComponent(const std::string& component, bool isDirectory) const;
  URL URLByDeletingLastPathComponent() const;
  URL URLByAppendingPathExtension(const std::string& extension) const;
  URL URLByDeletingPathExtension() const;

  // "file:///a%20b/c.mov"; a directory ends with "/". "" for the empty URL.
  std::string absoluteString() const;

  friend bool operator==(const URL& a, const URL& b) noexcept {
    return a.path_ == b.path_ && a.isDirectory_ == b.isDirectory_;
  }
  friend bool operator<(const URL& a, const URL& b) noexcept { return a.path_ < b.path_; }

 private:
  URL(std::string normalisedPath, bool isDirectory) : path_(std::move(normalisedPath)), isDirectory_(isDirectory) {}

  std::string path_;
  bool isDirectory_ = false;
};

// Lexical clean-up of an absolute path: collapses "//", resolves "." and
// "..", drops a trailing "/". "/" stays "/".
std::string NormalisePath(const std::string& absolutePath);

// Percent-encodes every byte outside the characters a URL path may carry.
std::string PercentEncodePath(const std::string& path);
// Decodes %XX escapes; false when an escape is malformed.
bool PercentDecode(const std::string& text, std::string& decoded);

}  // namespace platform
