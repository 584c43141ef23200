// A private XDG_RUNTIME_DIR for tests that start services: the named
// connections and the services' private folders live under it, so tests never
// meet another run's sockets. XDG_CACHE_HOME goes under it too, so the
// transcode scratch of one test is never another's. The old values come back
// when it goes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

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
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    if (oldCache) savedCache_ = oldCache;
    setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
    for (const std::string& folder : {root_ + "/cache", root_ + "/cache/Vardelune", scratchBase()})
      mkdir(folder.c_str(), 0700);
  }
  ~PrivateRuntime() {
    if (saved_)
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    if (savedCache_)
      setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  PrivateRuntime(const PrivateRuntime&) = delete;
  PrivateRuntime& operator=(const PrivateRuntime&) = delete;

  const std::string& root() const { return root_; }
  // The folder under which the services keep their private folders.
  std::string privateBase() const { return root_ + "/vardelune"; }
  // The transcode scratch base the application and the services share (made).
  std::string scratchBase() const { return root_ + "/cache/Vardelune/Transcode"; }

 private:
  std::string root_;
  std::optional<std::string> saved_;
  std::optional<std::string> savedCache_;
};

}  // namespace vardelune_testing
