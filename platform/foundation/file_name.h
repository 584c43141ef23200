#pragma once

#include <string>

namespace platform {

// A name from a preset, a task record or another program may become one
// component of a path only when it cannot leave its folder or name the
// folder itself: not empty, not "." or "..", and no "/" or NUL. Nor may it
// hold other control characters (a newline, a tab, escape sequences): a
// file name with them breaks every list and script it later meets. Dots
// inside a name ("clip..v2") are part of the name.
inline bool IsSafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace platform
