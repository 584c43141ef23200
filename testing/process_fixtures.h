// Waiting on what a child process writes, and the environment a test gives
// the children it starts.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/process.h"

namespace vardelune_testing {

// How often `needle` occurs in `text`.
inline size_t CountOccurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Whether the shipped build of a service (<build>/libexec/vardelune/<name>)
// holds no test setting ("VARDELUNE_TEST_...") and no test seam
// ("...ForTesting") while the tests' build of it (<build>/tests/<name>)
// reads the settings, judged by the texts the two program files hold (their
// strings and symbol names). nullopt when either file cannot be read.
inline std::optional<bool> OnlyTheTestsBuildReadsTestSettings(const std::string& build, const std::string& name) {
  const auto read = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto shipped = read(build + "/libexec/vardelune/" + name);
  const auto tests = read(build + "/tests/" + name);
  if (!shipped || !tests) return std::nullopt;
  return shipped->find("VARDELUNE_TEST_") == std::string::npos && shipped->find("ForTesting") == std::string::npos &&
         tests->find("VARDELUNE_TEST_") != std::string::npos;
}

// Polls the child's captured standard error until `done` holds for it, the
// child has ended or the time runs out; answers whether `done` held.
inline bool WaitForStandardError(platform::ChildProcess& child, const std::function<bool(const std::string&)>& done,
                                 double seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const bool running = child.isRunning();      // also reads the output that is ready
    if (!running) child.waitUntilExit(seconds);  // reads what is left
    if (done(child.standardError())) return true;
    if (!running || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Sets an environment variable for its lifetime (the children started
// meanwhile inherit it); the old value comes back when it goes.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironmentVariable() {
    if (saved_)
      setenv(name_.c_str(), saved_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace vardelune_testing
