#pragma once

#include <optional>
#include <string>

namespace platform {

// The private base of the system's temporary folders: $XDG_RUNTIME_DIR/vardelune
// when that is (or can be made) a real folder of mode 0700 owned by this
// user, else one mkdtemp folder under /tmp made once per process. nil when
// neither can be had.
std::optional<std::string> PrivateTemporaryBase();

}  // namespace platform
