#pragma once

#include <optional>
#include <string>

namespace platform {

// The private base of the system's temporary folders: $XDG_RUNTIME_DIR/vardelune
// when that is (or can be made) a real folder of mode 0700 owned by this
// user, else one mkdtemp folder under /tmp made once per process. nil when
// neither can be had.
std::optional<std::string> PrivateTemporaryBase();

// The base of transcode scratch, one for the application and all its
// services: $XDG_CACHE_HOME/Vardelune/Transcode (~/.cache when the variable is
// unset). Converted movies are large, so scratch lives on a disk and not in
// the RAM-backed runtime folder. Made with mode 0700; nil when it is not a
// real folder of this user (a link, someone else's, or open to others).
std::optional<std::string> TranscodeScratchBase();

}  // namespace platform
