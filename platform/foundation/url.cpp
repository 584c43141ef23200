/*
 * Builds and takes apart file URLs as text operations on an absolute path; the system is asked
 * only for the current directory, when a relative path comes in. Parsed text, plain paths and
 * appended components all pass through the two-argument fileURLWithPath, which normalises them.
 * Methods that shorten a path cut the normalised text and construct the result directly. Failure
 * is the empty URL, and deriving from an empty URL gives an empty one again.
 */
#include "platform/foundation/url.h"

#include <unistd.h>

#include <string_view>
#include <vector>

namespace platform {

namespace {

// Doubles the buffer while getcwd reports that it is too small, with a last attempt at 2 MB. Any
// other error answers "/", so a relative path then resolves against the root.
std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// "%", "?" and "#" must stay out of this set: URLWithString cuts at the last two and decodes the
// first, so left bare they would not parse back. "/" is in it to keep the separators.
bool IsPathCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The parts are views into `absolutePath`, so nothing is copied until the result is joined. A ".."
// with nothing left to remove is dropped: "/a/../../b" gives "/b". Symbolic links are not
// followed.
std::string NormalisePath(const std::string& absolutePath) {
  std::vector<std::string_view> parts;
  std::string_view rest(absolutePath);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

std::string PercentEncodePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (IsPathCharacter(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// `decoded` must be a different string from `text`, as it is cleared first; after a false return
// it holds the part decoded so far. "+" stays a plus sign.
bool PercentDecode(const std::string& text, std::string& decoded) {
  decoded.clear();
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "/bad%2" the "%" is at 4 and the size is 6, so 4 +
    // 2 >= 6 fails.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

URL URL::fileURLWithPath(const std::string& path) {
  // Read before normalising, which drops the trailing "/".
  const bool directory = !path.empty() && path.back() == '/';
  return fileURLWithPath(path, directory);
}

URL URL::fileURLWithPath(const std::string& path, bool isDirectory) {
  if (path.empty() || path.find('\0') != std::string::npos) return URL();
  std::string absolute = path.front() == '/' ? path : CurrentDirectory() + "/" + path;
  std::string normalised = NormalisePath(absolute);
  return URL(std::move(normalised), isDirectory || normalised == "/");
}

URL URL::URLWithString(const std::string& text) {
  std::string rest;
  static constexpr std::string_view kScheme = "file://";
  if (text.size() >= kScheme.size() && std::string_view(text).substr(0, kScheme.size()) == kScheme) {
    rest = text.substr(kScheme.size());
    static constexpr std::string_view kLocalhost = "localhost";
    // For "localhostx/a" this leaves "x/a", which the check for a leading "/" below then refuses,
    // as it does any other host.
    if (std::string_view(rest).substr(0, kLocalhost.size()) == kLocalhost) {
      rest = rest.substr(kLocalhost.size());
    }
  } else if (!text.empty() && text.front() == '/') {
    rest = text;
  } else {
    return URL();
  }
  if (rest.empty() || rest.front() != '/') return URL();
  // Cut before decoding, so that an encoded "%3F" or "%23" stays part of the name. Plain absolute
  // paths take this route too: "/a#b" becomes "/a", and a "%" in them must start a valid escape.
  const size_t query = rest.find_first_of("?#");
  if (query != std::string::npos) rest.resize(query);
  std::string decoded;
  if (!PercentDecode(rest, decoded) || decoded.find('\0') != std::string::npos) return URL();
  return fileURLWithPath(decoded);
}

std::string URL::lastPathComponent() const {
  if (path_.empty()) return "";
  if (path_ == "/") return "/";
  return path_.substr(path_.rfind('/') + 1);
}

std::string URL::pathExtension() const {
  const std::string last = lastPathComponent();
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || last == "/") return "";
  return last.substr(dot + 1);
}

URL URL::URLByAppendingPathComponent(const std::string& component) const {
  const bool directory = !component.empty() && component.back() == '/';
  return URLByAppendingPathComponent(component, directory);
}

// The joined path is normalised again, so a leading "/" in the component does no harm and ".."
// climbs: "/a/b" with "../c" gives "/a/c".
URL URL::URLByAppendingPathComponent(const std::string& component, bool isDirectory) const {
  if (!isValid()) return URL();
  if (component.empty()) return *this;
  return fileURLWithPath(path_ + "/" + component, isDirectory);
}

URL URL::URLByDeletingLastPathComponent() const {
  if (!isValid()) return URL();
  if (path_ == "/") return *this;
  const size_t slash = path_.rfind('/');
  // A slash at 0 means the parent is the root, where the substring would be empty and make the URL
  // invalid.
  return URL(slash == 0 ? "/" : path_.substr(0, slash), true);
}

URL URL::URLByAppendingPathExtension(const std::string& extension) const {
  if (!isValid() || extension.empty() || path_ == "/") return *this;
  return fileURLWithPath(path_ + "." + extension, isDirectory_);
}

URL URL::URLByDeletingPathExtension() const {
  const std::string extension = pathExtension();
  if (extension.empty()) return *this;
  // The extra 1 is the dot: "/a/clip.mov" has 11 characters, and 11 - 3 - 1 keeps the 7 of
  // "/a/clip".
  return URL(path_.substr(0, path_.size() - extension.size() - 1), isDirectory_);
}

std::string URL::absoluteString() const {
  if (!isValid()) return "";
  std::string out = "file://" + PercentEncodePath(path_);
  // The final "/" is what lets URLWithString restore the directory flag; the root already ends
  // with one.
  if (isDirectory_ && path_ != "/") out += '/';
  return out;
}

}  // namespace platform
