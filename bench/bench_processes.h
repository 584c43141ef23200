// What whole processes cost, for benchmarks that run the services beside
// the commands doing the same work: a program run to its end in a child of
// its own (wall time, and the processor time and peak resident size of it
// and every descendant it waited for), and the processor time and peak of a
// process still running, read from /proc.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct Usage {
  double seconds = 0, cpuSeconds = 0, peakMB = 0;
};

// Runs the program to its end; false when it could not start or did not
// exit with status 0. Its standard output and error go where this
// process's go unless `quiet`, then to /dev/null.
inline bool InChild(const std::string& program, const std::vector<std::string>& arguments, Usage* usage,
                    bool quiet = false) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (quiet) {
      if (FILE* null = std::fopen("/dev/null", "w")) {
        dup2(fileno(null), 1);
        dup2(fileno(null), 2);
      }
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage used{};
  if (wait4(child, &status, 0, &used) != child) return false;
  usage->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  usage->peakMB = static_cast<double>(used.ru_maxrss) / 1024;
  const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
  usage->cpuSeconds = toSeconds(used.ru_utime) + toSeconds(used.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Processor seconds (user + system, all threads) and peak resident megabytes
// of a running process; false when they cannot be read.
inline bool ProcessUsage(pid_t pid, double* cpuSeconds, double* peakMB) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return false;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) values.push_back(field);
  // After the name: state is field 3, utime 14 and stime 15 (1-based).
  if (values.size() < 13) return false;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  *cpuSeconds = (std::stod(values[11]) + std::stod(values[12])) / ticks;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      *peakMB = std::stod(line.substr(6)) / 1024;
      return true;
    }
  }
  return false;
}

// The processor seconds this process's waited-for children used so far.
inline double ChildrenCpuSeconds() {
  rusage used{};
  getrusage(RUSAGE_CHILDREN, &used);
  const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
  return toSeconds(used.ru_utime) + toSeconds(used.ru_stime);
}
