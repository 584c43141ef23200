/*
 * Works out the folder path from the environment, skipping a relative XDG_DATA_HOME and using /tmp
 * when HOME is empty.
 */
#include "platform/store/store_location.h"

#include <cstdlib>

namespace platform {

std::string ApplicationSupportFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/Vardelune";
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "/tmp") + "/.local/share/Vardelune";
}

}  // namespace platform
