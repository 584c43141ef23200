#pragma once

#include <sys/types.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Error;

inline constexpr double kProcessWaitForever = std::numeric_limits<double>::infinity();

// Where a child's standard output and error go. Its standard input is
// always /dev/null.
enum class ProcessOutputMode { Inherit, Capture, Discard };

enum class ProcessTerminationReason { Exit, UncaughtSignal };

// Captured standard output and error keep at most this many bytes each;
// what comes later is read and dropped, and the mark below is appended once.
inline constexpr size_t kMaximumCapturedBytes = size_t{64} << 20;
inline constexpr const char* kCapturedOutputTruncationMark = "\n[output truncated: the rest was not kept]\n";

using ProcessEnvironment = std::map<std::string, std::string>;

// A program this process started: by absolute path, with an argument vector,
// never through a shell. The child is always reaped, also when this object
// goes away first, so its pid is never taken for another process's.
class ChildProcess {
 public:
  // The arguments follow the program path (which becomes argv[0]). Without
  // an environment the child inherits this process's. nullptr, a log line
  // and *error when the program cannot be started.
  static std::shared_ptr<ChildProcess> launch(const std::string& path, const std::vector<std::string>& arguments,
                                              const std::optional<ProcessEnvironment>& environment = std::nullopt,
                                              ProcessOutputMode output = ProcessOutputMode::Inherit,
                                              std::shared_ptr<Error>* error = nullptr);

  pid_t pid() const noexcept { return pid_; }

  // Reaps the child when it has ended, so a dead child is never reported
  // alive; also reads what its captured output has ready.
  bool isRunning();
  // Only while the child has not been reaped; false (and a log line) after.
  bool sendSignal(int signal);
  // Waits for the end of the child, reading its captured output all the
  // while so a child that writes much never blocks on a full pipe. Answers
  // false when the time ran out first. Once the child has ended, output still
  // coming from a process that inherited its pipes is read for at most a
  // second; then the pipes are closed.
  bool waitUntilExit(double timeoutSeconds = kProcessWaitForever);

  // Valid once the child has ended: the exit status or the signal number.
  int terminationStatus() const;
  ProcessTerminationReason terminationReason() const;

  // What has been read of the captured output so far.
  std::string standardOutput() const;
  std::string standardError() const;

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  struct Impl;
  ChildProcess(pid_t pid, std::unique_ptr<Impl> impl);

 private:
  bool reapIfEnded();
  pid_t pid_;
  std::unique_ptr<Impl> impl_;
};

// Signals a child this process started and has not yet reaped; any other
// pid is refused with a log line.
bool SendSignalToChild(pid_t pid, int signal);

struct ProcessResult {
  bool launched = false;
  bool timedOut = false;  // the child was killed when the time ran out
  int terminationStatus = -1;
  ProcessTerminationReason terminationReason = ProcessTerminationReason::Exit;
  std::string standardOutput;
  std::string standardError;
};

// Starts the program with captured output and waits for its end; on timeout
// the child is killed.
ProcessResult RunAndCapture(const std::string& path, const std::vector<std::string>& arguments,
                            const std::optional<ProcessEnvironment>& environment = std::nullopt,
                            double timeoutSeconds = kProcessWaitForever);

// The folder of the running executable (from /proc/self/exe).
std::string ExecutableFolder();
// The bundle root for an executable folder: the parent of "bin", "tests"
// or "bench", two levels above "libexec/vardelune", else the folder's
// parent. The build tree has the bundle's layout.
std::string BundleRootForExecutableFolder(const std::string& executableFolder);
std::string BundleRootFolder();
std::string BundleBinFolder();      // <root>/bin
std::string BundleLibexecFolder();  // <root>/libexec/vardelune
std::string BundleShareFolder();    // <root>/share/vardelune
std::string BundleLibFolder();      // <root>/lib

}  // namespace platform
