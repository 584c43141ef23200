/*
 * Starts programs with posix_spawn, collects their output and exit status, and locates folders
 * relative to the running executable. A launch prepares pipes, spawns the child and registers it
 * by pid; later calls on the object read the pipes and share one reaping routine, which records
 * the status and removes the registry entry. ioMutex serialises pipe reading, stateMutex guards
 * the child's state, and the registry has its own lock. Where these nest, the order is ioMutex,
 * stateMutex, registry; taking them the other way round could deadlock. Status and reason have
 * meaning only after the child has ended.
 */
#include "platform/process/process.h"

#include "platform/foundation/error.h"
#include "platform/foundation/log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace platform {

using Clock = std::chrono::steady_clock;

namespace {

// After the child has ended, its pipes may still be held open by a child of
// its own; reading stops once they stay quiet this long, and in any case
// this long after the end, so a grandchild cannot hold the wait open.
constexpr int kQuietAfterExitMilliseconds = 100;
constexpr auto kDrainAfterExit = std::chrono::seconds(1);
// Without a pid file descriptor the end of the child is polled this often.
constexpr int kReapPollMilliseconds = 10;

// Answers -1 when the headers or the running kernel lack the call. The child then works without a
// descriptor: waiting falls back to short polls and signalling to kill().
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

int SignalThroughPidFd(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
  (void)pidfd;
  (void)signal;
  // Gives the same errno as a kernel without the call, which is what makes sendSignal fall back to
  // kill().
  errno = ENOSYS;
  return -1;
#endif
}

// The children this process started and has not yet reaped.
struct ChildRegistry {
  std::mutex mutex;
  // The pointers do not own their objects. An entry is removed when its child is reaped or its
  // object destroyed, whichever comes first.
  std::unordered_map<pid_t, ChildProcess*> children;

  static ChildRegistry& shared() {
    static auto* registry = new ChildRegistry;  // used until the process ends
    return *registry;
  }
};

Clock::time_point DeadlineAfter(double seconds) {
  // Written as a negated comparison so that NaN, like zero and negative values, gives a deadline
  // that has already come.
  if (!(seconds > 0)) return Clock::now();
  // Infinity and very long waits become max(), which MillisecondsUntil takes as no limit.
  // Converting them to clock ticks could overflow.
  if (seconds > 1e9) return Clock::time_point::max();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int MillisecondsUntil(Clock::time_point deadline) {
  // poll() takes a negative timeout as waiting without limit.
  if (deadline == Clock::time_point::max()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // The cast to milliseconds cuts the fraction off, so one is added to keep poll() from waking
  // early: 2.4 ms left gives 3. The cap keeps the result within int.
  return static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
}

}  // namespace

struct ChildProcess::Impl {
  // State of the child; reaping happens only under this lock.
  mutable std::mutex stateMutex;
  bool ended = false;
  // Stays -1 until the child is reaped, and also when it ended without its status being known.
  int status = -1;
  ProcessTerminationReason reason = ProcessTerminationReason::Exit;
  int pidfd = -1;

  // Reading of the captured output.
  std::mutex ioMutex;
  int pipes[2] = {-1, -1};  // standard output, standard error
  // Kept apart from ioMutex, which waitUntilExit holds for its whole duration, so the output so
  // far can be copied while another thread waits.
  mutable std::mutex outputMutex;
  std::string output[2];
  bool truncated[2] = {false, false};

  // Reads what a pipe has ready; closes it at end of file. Answers whether
  // anything was read. What comes past the cap is read and dropped, once
  // marked. With ioMutex held.
  bool readPipe(int which) {
    int fd = pipes[which];
    if (fd < 0) return false;
    bool readSomething = false;
    char buffer[65536];
    // Reading on until the pipe is empty relies on the O_NONBLOCK set in launch; on a blocking
    // pipe the last read would hang until the child wrote again or closed its end.
    for (;;) {
      ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count > 0) {
        std::lock_guard lock(outputMutex);
        std::string& kept = output[which];
        if (!truncated[which]) {
          // The inner min keeps the subtraction from going below zero. With 10 bytes of room and
          // 100 read, 10 are kept and the mark follows. Output that fills the cap exactly gets no
          // mark until another byte arrives.
          const size_t room = kMaximumCapturedBytes - std::min(kMaximumCapturedBytes, kept.size());
          kept.append(buffer, std::min(room, static_cast<size_t>(count)));
          if (static_cast<size_t>(count) > room) {
            kept.append(kCapturedOutputTruncationMark);
            truncated[which] = true;
          }
        }
        readSomething = true;
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ::close(fd);  // end of file or a broken pipe
      pipes[which] = -1;
      break;
    }
    return readSomething;
  }

  bool pipesOpen() const { return pipes[0] >= 0 || pipes[1] >= 0; }

  void closePipes() {
    for (int& fd : pipes) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
};

ChildProcess::ChildProcess(pid_t pid, std::unique_ptr<Impl> impl) : pid_(pid), impl_(std::move(impl)) {}

std::shared_ptr<ChildProcess> ChildProcess::launch(const std::string& path, const std::vector<std::string>& arguments,
                                                   const std::optional<ProcessEnvironment>& environment,
                                                   ProcessOutputMode output, std::shared_ptr<Error>* error) {
  auto fail = [&](int code, const char* what) -> std::shared_ptr<ChildProcess> {
    Log("Could not start \"%s\": %s (%s)", path.c_str(), what, std::strerror(code));
    SetError(error, Error::posixError(code, path));
    return nullptr;
  };
  if (path.empty() || path[0] != '/') return fail(EINVAL, "not an absolute path");
  // c_str() ends at the first NUL, so a path with one inside would start a different program than
  // the string names.
  if (path.find('\0') != std::string::npos) return fail(EINVAL, "bad path");

  std::vector<char*> argv;
  // argv borrows the characters of path and arguments, both of which outlive the spawn call. The
  // const_cast is there because posix_spawn takes char* entries.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> environmentText;
  std::vector<char*> envp;
  if (environment) {
    for (const auto& [key, value] : *environment) {
      // A '=' in the name would shift the split: name "A=B" with value "c" would reach the child
      // as A set to "B=c".
      if (key.empty() || key.find('=') != std::string::npos) {
        return fail(EINVAL, "bad environment variable name");
      }
      environmentText.push_back(key + "=" + value);
    }
    // Pointers are taken only once all entries are in place, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (auto& entry : environmentText) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  auto closeAll = [&] {
    for (auto& pair : pipes)
      for (int& fd : pair)
        if (fd >= 0) ::close(fd), fd = -1;
  };
  if (output == ProcessOutputMode::Capture) {
    for (auto& pair : pipes) {
      // Close-on-exec keeps the pipe ends out of other programs started meanwhile, where a stray
      // write end would hold back end of file. The dup2 actions below give the child copies
      // without that flag.
      if (pipe2(pair, O_CLOEXEC) != 0) {
        // Saved first, since the close() calls in closeAll may overwrite errno.
        int code = errno;
        closeAll();
        return fail(code, "no pipe");
      }
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output == ProcessOutputMode::Capture) {
    posix_spawn_file_actions_adddup2(&actions, pipes[0][1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], STDERR_FILENO);
  } else if (output == ProcessOutputMode::Discard) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  // The child starts with no blocked signals and default handlers.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t noSignals, allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &allSignals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // The error comes back as the return value, not through errno. An environment that is given but
  // empty leaves the child with no variables; only an absent one passes on this process's.
  int result = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    closeAll();
    return fail(result, "spawn failed");
  }

  auto impl = std::make_unique<Impl>();
  if (output == ProcessOutputMode::Capture) {
    // The parent must drop its write ends, or its reads would not reach end of file after the
    // child exits.
    for (int which = 0; which < 2; ++which) {
      ::close(pipes[which][1]);
      impl->pipes[which] = pipes[which][0];
      fcntl(impl->pipes[which], F_SETFL, fcntl(impl->pipes[which], F_GETFL) | O_NONBLOCK);
    }
  }
  impl->pidfd = OpenPidFd(pid);
  auto child = std::make_shared<ChildProcess>(pid, std::move(impl));
  {
    std::lock_guard lock(ChildRegistry::shared().mutex);
    ChildRegistry::shared().children[pid] = child.get();
  }
  return child;
}

ChildProcess::~ChildProcess() {
  {
    std::lock_guard lock(ChildRegistry::shared().mutex);
    auto found = ChildRegistry::shared().children.find(pid_);
    // Once a child is reaped its pid may be given to a newer one, so the entry is removed only if
    // it still points to this object.
    if (found != ChildRegistry::shared().children.end() && found->second == this) {
      ChildRegistry::shared().children.erase(found);
    }
  }
  impl_->closePipes();
  bool ended;
  {
    std::lock_guard lock(impl_->stateMutex);
    ended = impl_->ended;
    if (impl_->pidfd >= 0) ::close(impl_->pidfd);
    impl_->pidfd = -1;
  }
  if (!ended) {
    // A child still running is left to run and reaped once it ends.
    pid_t pid = pid_;
    // The thread captures the pid and not this, because it outlives the object. It blocks in
    // waitpid, so the child does not stay behind as a zombie.
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

// With stateMutex held.
bool ChildProcess::reapIfEnded() {
  if (impl_->ended) return true;
  // Reaping and unregistering happen under the registry lock, so
  // SendSignalToChild never signals a pid that has just been freed.
  std::lock_guard registryLock(ChildRegistry::shared().mutex);
  int status = 0;
  pid_t got;
  do {
    // WNOHANG makes this a check and not a wait: 0 means the child is still running.
    got = waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  if (got == pid_) {
    // The status holds a signal number or an exit code, and only the reason tells which: 9 with
    // UncaughtSignal is a kill, 9 with Exit is exit code 9.
    if (WIFSIGNALED(status)) {
      impl_->reason = ProcessTerminationReason::UncaughtSignal;
      impl_->status = WTERMSIG(status);
    } else {
      impl_->reason = ProcessTerminationReason::Exit;
      impl_->status = WEXITSTATUS(status);
    }
  } else {
    // Reaped elsewhere (SIGCHLD ignored, or another waitpid): it has ended,
    // its status is unknown.
    Log("Child process %d ended without a status (%s)", pid_, std::strerror(errno));
    impl_->status = -1;
  }
  impl_->ended = true;
  // Closed and cleared under stateMutex, so later calls see -1 and do not use a number that
  // another file may have received.
  if (impl_->pidfd >= 0) ::close(impl_->pidfd);
  impl_->pidfd = -1;
  auto found = ChildRegistry::shared().children.find(pid_);
  if (found != ChildRegistry::shared().children.end() && found->second == this) {
    ChildRegistry::shared().children.erase(found);
  }
  return true;
}

bool ChildProcess::isRunning() {
  {
    // Only tried, because waitUntilExit holds this lock until it returns and blocking here would
    // turn the query into a wait. If it is taken, the holder is reading the pipes already.
    std::unique_lock io(impl_->ioMutex, std::try_to_lock);
    if (io.owns_lock()) {
      impl_->readPipe(0);
      impl_->readPipe(1);
    }
  }
  std::lock_guard lock(impl_->stateMutex);
  return !reapIfEnded();
}

bool ChildProcess::sendSignal(int signal) {
  // Held until the signal is sent, so that no other call can reap the child between the check and
  // the signal.
  std::lock_guard lock(impl_->stateMutex);
  // An unreaped child keeps its pid: the signal cannot reach another process.
  if (reapIfEnded()) {
    Log("Not signalling process %d: it has ended", pid_);
    return false;
  }
  int result = impl_->pidfd >= 0 ? SignalThroughPidFd(impl_->pidfd, signal) : -1;
  // Reached without a descriptor or when the kernel lacks the call. Other errors, such as a
  // missing permission, are not retried.
  if (impl_->pidfd < 0 || (result < 0 && errno == ENOSYS)) result = ::kill(pid_, signal);
  if (result != 0) {
    Log("Could not signal process %d: %s", pid_, std::strerror(errno));
    return false;
  }
  return true;
}

bool ChildProcess::waitUntilExit(double timeoutSeconds) {
  auto deadline = DeadlineAfter(timeoutSeconds);
  // Held for the whole wait, so one thread at a time polls and reads the pipes.
  std::lock_guard io(impl_->ioMutex);
  for (;;) {
    int pidfd;
    bool ended;
    {
      std::lock_guard lock(impl_->stateMutex);
      ended = reapIfEnded();
      pidfd = impl_->pidfd;
    }
    if (ended) break;
    pollfd fds[3];
    int count = 0;
    // Pipes that reached end of file are left out; poll() would otherwise report them at once on
    // every turn and the loop would spin.
    for (int fd : impl_->pipes) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
    int wait = MillisecondsUntil(deadline);
    // Without a descriptor poll() does not notice the child's end, so the wait is cut to 10 ms and
    // the loop checks by reaping.
    if (pidfd < 0 && (wait < 0 || wait > kReapPollMilliseconds)) wait = kReapPollMilliseconds;
    int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
    if (ready < 0 && errno != EINTR) {
      Log("Waiting for process %d failed: %s", pid_, std::strerror(errno));
      return false;
    }
    impl_->readPipe(0);
    impl_->readPipe(1);
    if (ready == 0 && Clock::now() >= deadline) {
      std::lock_guard lock(impl_->stateMutex);
      // The child may have ended during the last poll, so it is checked once more before a timeout
      // is reported.
      return reapIfEnded();
    }
  }
  // Read what is left; stop when the pipes stay quiet, the time runs out or
  // a grandchild holding them keeps writing past the drain time. Pipes still
  // open then are closed: what the grandchild writes later is not ours.
  deadline = std::min(deadline, Clock::now() + kDrainAfterExit);
  while (impl_->pipesOpen()) {
    pollfd fds[2];
    int count = 0;
    for (int fd : impl_->pipes) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    int wait = MillisecondsUntil(deadline);
    // Each poll waits at most 100 ms, so a quiet pipe ends the loop well before the one-second
    // limit.
    if (wait < 0 || wait > kQuietAfterExitMilliseconds) wait = kQuietAfterExitMilliseconds;
    int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    impl_->readPipe(0);
    impl_->readPipe(1);
    if (Clock::now() >= deadline) break;
  }
  impl_->closePipes();
  return true;
}

int ChildProcess::terminationStatus() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->status;
}

ProcessTerminationReason ChildProcess::terminationReason() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->reason;
}

std::string ChildProcess::standardOutput() const {
  std::lock_guard lock(impl_->outputMutex);
  return impl_->output[0];
}

std::string ChildProcess::standardError() const {
  std::lock_guard lock(impl_->outputMutex);
  return impl_->output[1];
}

bool SendSignalToChild(pid_t pid, int signal) {
  auto& registry = ChildRegistry::shared();
  std::unique_lock lock(registry.mutex);
  // The lookup also refuses 0 and negative values, which kill() would take as process groups or as
  // every process it may signal.
  auto found = registry.children.find(pid);
  if (found == registry.children.end()) {
    Log("Refusing to send signal %d to process %d: it is not a running child of this process", signal, pid);
    return false;
  }
  // Children are reaped only under this lock: while it is held the pid
  // still belongs to the child.
  int result = ::kill(pid, signal);
  lock.unlock();
  if (result != 0) {
    Log("Could not signal process %d: %s", pid, std::strerror(errno));
    return false;
  }
  return true;
}

ProcessResult RunAndCapture(const std::string& path, const std::vector<std::string>& arguments,
                            const std::optional<ProcessEnvironment>& environment, double timeoutSeconds) {
  ProcessResult result;
  auto child = ChildProcess::launch(path, arguments, environment, ProcessOutputMode::Capture);
  if (!child) return result;
  result.launched = true;
  if (!child->waitUntilExit(timeoutSeconds)) {
    Log("Process %d did not end in time; killing it", child->pid());
    result.timedOut = true;
    // SIGKILL cannot be caught or ignored, so the wait that follows needs no time limit. It must
    // come before the results are read, as it is what reaps the child and collects its last
    // output.
    child->sendSignal(SIGKILL);
    child->waitUntilExit();
  }
  result.terminationStatus = child->terminationStatus();
  result.terminationReason = child->terminationReason();
  result.standardOutput = child->standardOutput();
  result.standardError = child->standardError();
  return result;
}

// Bundle folders.

std::string ExecutableFolder() {
  char buffer[4096];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  // readlink() adds no terminating NUL, so the length has to be passed.
  std::string path(buffer, static_cast<size_t>(length));
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/opt/app/bin/tool" gives "/opt/app/bin", while "/tool" gives "/" and not an empty string.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BundleRootForExecutableFolder(const std::string& executableFolder) {
  std::string folder = executableFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  auto parent = [](const std::string& path) -> std::string {
    auto slash = path.rfind('/');
    // The root is its own parent, and a path without a slash also gives "/". So does the empty
    // string that ExecutableFolder answers on failure.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
  };
  auto endsWith = [&](const std::string& suffix) {
    // The suffix must start at a folder boundary, so "mylibexec" does not pass for "libexec". The
    // size check comes first and keeps the index of the preceding '/' in range.
    return folder.size() > suffix.size() && folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           folder[folder.size() - suffix.size() - 1] == '/';
  };
  if (endsWith("libexec/vardelune")) return parent(parent(folder));
  // "/opt/app/bin/" has lost its trailing slash by now and gives "/opt/app"; with the slash still
  // there the answer would be "/opt/app/bin".
  return parent(folder);  // bin/, tests/, bench/ and anything else
}

std::string BundleRootFolder() { return BundleRootForExecutableFolder(ExecutableFolder()); }

namespace {
std::string InRoot(const char* relative) {
  std::string root = BundleRootFolder();
  // The root "/" already ends in a slash; adding another would give "//bin".
  if (root != "/") root += "/";
  return root + relative;
}
}  // namespace

std::string BundleBinFolder() { return InRoot("bin"); }
std::string BundleLibexecFolder() { return InRoot("libexec/vardelune"); }
std::string BundleShareFolder() { return InRoot("share/vardelune"); }
std::string BundleLibFolder() { return InRoot("lib"); }

}  // namespace platform
