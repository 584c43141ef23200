/*
 * Turns a fatal signal into a text report on disk. startManager does the work that needs memory or
 * library loading ahead of time: it fills two static buffers with the file name prefix and the
 * report header, then points the signals at the handler. The handler reads those buffers and not
 * the CrashReporter object, adds the process id, time, signal and backtrace, and raises the signal
 * again under its default action.
 */
#include "platform/system/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace platform {

namespace {

// A signal added here also needs a case in SignalName, or its report says just "fatal signal".
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// Everything the handler needs is prepared before a crash: the handler only
// formats numbers and writes with async-signal-safe calls.
char gReportPrefix[4096];  // "<folder>/<identifier>-"
char gHeader[1024];        // the report's first lines
size_t gHeaderLength = 0;

// Copies text to position at and returns the new end, so that calls can be chained. It needs at <
// capacity, cuts the text to fit and keeps a final zero: with capacity 4, "abcdef" at 0 gives
// "abc" and returns 3.
size_t AppendText(char* out, size_t at, size_t capacity, const char* text) {
  while (*text && at + 1 < capacity) out[at++] = *text++;
  out[at] = 0;
  return at;
}

// Writes the value in decimal without printf. The digits come out lowest first and are copied
// backwards: 305 is collected as 5, 0, 3. The do loop makes zero come out as "0", and 24 places
// are enough for a 64-bit value, which has at most 20 digits.
size_t AppendNumber(char* out, size_t at, size_t capacity, unsigned long long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value && count < 24);
  while (count > 0 && at + 1 < capacity) out[at++] = digits[--count];
  out[at] = 0;
  return at;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV (bad memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGABRT:
      return "SIGABRT (abort)";
    case SIGFPE:
      return "SIGFPE (arithmetic fault)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    default:
      return "fatal signal";
  }
}

// Carries on after a partial write and retries an interrupted one; any other failure drops the
// rest, as the handler has nobody to tell.
void WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= size_t(written);
  }
}

void HandleFatalSignal(int signal) {
  // The prefix takes at most 4095 characters, which leaves room for two numbers of up to 20
  // digits, the dash and ".crash".
  char path[4200];
  size_t at = AppendText(path, 0, sizeof path, gReportPrefix);
  at = AppendNumber(path, at, sizeof path, (unsigned long long)getpid());
  at = AppendText(path, at, sizeof path, "-");
  at = AppendNumber(path, at, sizeof path, (unsigned long long)time(nullptr));
  AppendText(path, at, sizeof path, ".crash");
  // O_EXCL keeps an existing report from being overwritten; if the file cannot be opened, the
  // signal still takes its default action below.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    WriteAll(fd, gHeader, gHeaderLength);
    char line[256];
    size_t length = AppendText(line, 0, sizeof line, "Signal: ");
    length = AppendText(line, length, sizeof line, SignalName(signal));
    length = AppendText(line, length, sizeof line, "\nProcess: ");
    length = AppendNumber(line, length, sizeof line, (unsigned long long)getpid());
    length = AppendText(line, length, sizeof line, "\n\nBacktrace:\n");
    WriteAll(fd, line, length);
    void* frames[64];
    const int count = backtrace(frames, 64);
    // Writes straight to the descriptor, unlike backtrace_symbols, which allocates memory.
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
  }
  // The default action ends the process with the signal (and a core, where enabled).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  // The signal is blocked while its handler runs, so this one stays pending and ends the process
  // as the handler returns.
  raise(signal);
}

}  // namespace

std::shared_ptr<CrashReporter> CrashReporter::sharedManager() {
  static const std::shared_ptr<CrashReporter> manager = std::make_shared<CrashReporter>();
  return manager;
}

// Only stores the values. startManager copies them into the handler's buffers, so a change made
// after it shows in reports only once it is called again.
void CrashReporter::configureWithIdentifier(const std::string& identifier, const std::string& reportsFolder) {
  identifier_ = identifier;
  reportsFolder_ = reportsFolder;
}

bool CrashReporter::startManager() {
  if (reportsFolder_.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(reportsFolder_, error);
  struct stat info {};
  // The outcome of create_directories is judged here: a folder that already existed passes, a
  // plain file in its place does not.
  if (stat(reportsFolder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  const std::string prefix = reportsFolder_ + "/" + identifier_ + "-";
  // A prefix that does not fit is refused, not cut, since a cut path would name another place.
  if (prefix.size() >= sizeof gReportPrefix) return false;
  std::memcpy(gReportPrefix, prefix.c_str(), prefix.size() + 1);
  char program[512] = {};
  // readlink adds no final zero; the zeroed array and the byte held back supply it.
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  size_t at = AppendText(gHeader, 0, sizeof gHeader, "Crash report\nApplication identifier: ");
  at = AppendText(gHeader, at, sizeof gHeader, identifier_.c_str());
  at = AppendText(gHeader, at, sizeof gHeader, "\nProgram: ");
  at = AppendText(gHeader, at, sizeof gHeader, length > 0 ? program : "unknown");
  at = AppendText(gHeader, at, sizeof gHeader, "\n");
  gHeaderLength = at;
  // The first backtrace loads the unwinder, which must not happen inside the handler.
  void* frames[4];
  backtrace(frames, 4);

  // The handler runs on its own stack, so that a stack overflow is reported too.
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  // Installed last, when the buffers and the alternate stack are ready for a signal that arrives
  // at once.
  for (const int signal : kFatalSignals) {
    struct sigaction action {};
    action.sa_handler = HandleFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  started_ = true;
  return true;
}

}  // namespace platform
