// A private XDG_RUNTIME_DIR for tests that start services: the named
// connections and the services' private folders live under it, so tests never
// meet another run's sockets. The old value comes back when it goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vardelune_testing {

class PrivateRuntime {
 public:
  PrivateRuntime() {
    char pattern[] = "/tmp/vardelune-runtime-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    root_ = made ? made : "";
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
  ~PrivateRuntime() {
    if (saved_)
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  PrivateRuntime(const PrivateRuntime&) = delete;
  PrivateRuntime& operator=(const PrivateRuntime&) = delete;

  const std::string& root() const { return root_; }
  // The folder under which the services keep their private folders.
  std::string privateBase() const { return root_ + "/vardelune"; }

 private:
  std::string root_;
  std::optional<std::string> saved_;
};

}  // namespace vardelune_testing
