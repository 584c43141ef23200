#pragma once

#include <string>

namespace platform {

// The folder that stands for the user's Application Support folder: the
// application's own folder in the XDG data folder, "$XDG_DATA_HOME/Vardelune",
// else "$HOME/.local/share/Vardelune". Not created here.
std::string ApplicationSupportFolder();

}  // namespace platform
