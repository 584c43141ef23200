// Starts service programs of one kind and keeps them until they are reaped.
// Each is started by absolute path with an argument vector, never through a
// shell, and waited for until it registers its connection name. The launcher
// holds every child it started, so "is it still running", signals and the
// reaping always reach that very child, never a process that later got the
// same id. The transcode service (CCSInternalAppLauncher) and the metadata
// service (ORVMetadataServiceLauncher) each have one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc/protocol.h"
#include "platform/ipc/proxy.h"
#include "platform/process/process.h"

class CCSServiceLauncher {
 public:
  // The pause between two look-ups of a new service's name; a name that
  // appears earlier is tried at once.
  static constexpr std::chrono::milliseconds kLookupInterval{100};
  // How long an ended service may take to be reaped.
  static constexpr double kReapWaitSeconds = 5;

  struct Settings {
    std::string description;  // "transcode service", for the log lines
    // What the service's root object answers; it outlives the launcher.
    const platform::ipc::Protocol* protocol = nullptr;
    int lookups = 1;           // look-ups of the name in all
    int signalWhenSilent = 0;  // what a service that never registers is sent
  };
  explicit CCSServiceLauncher(Settings settings);
  CCSServiceLauncher(const CCSServiceLauncher&) = delete;
  CCSServiceLauncher& operator=(const CCSServiceLauncher&) = delete;

  struct Launched {
    pid_t pid = 0;                                // 0 when the program could not be started
    std::shared_ptr<platform::ipc::Proxy> proxy;  // nullptr when it did not register
  };
  // Starts the program (an absolute path) and waits for it to register the
  // name `registeredName` gives for its process id, on the caller's thread.
  // A program that cannot start logs "Launch error occured". `started` runs
  // with the process id before the wait. A service that ends before it
  // registers, or has not registered after the last look-up, is sent the
  // signal of the settings (when it still runs), reaped and "Could not
  // connect" is logged; its pid stays known to child() like any other.
  Launched launch(const std::string& programPath, const std::vector<std::string>& arguments,
                  const std::function<std::string(pid_t)>& registeredName,
                  const std::function<void(pid_t)>& started = nullptr);

  // The service this launcher started under that process id; nullptr for
  // any other id. A child that has ended stays available (with its
  // termination status) until the next launch lets it go.
  std::shared_ptr<platform::ChildProcess> child(pid_t pid) const;
  // Whether that child still runs (it is reaped when it has ended).
  bool isRunning(pid_t pid) const;
  // Whether that child's connection answers a look-up now (within the
  // look-up's time limit): a process that is stopped or frozen does not.
  // False for any other process id.
  bool answers(pid_t pid) const;
  std::vector<std::shared_ptr<platform::ChildProcess>> running() const;
  // Reaps every child that has ended, so none stays a zombie.
  void reapEnded();
  // Kills a live child with SIGKILL; it is reaped off the caller's thread
  // and its socket, which a killed process cannot remove, goes with it.
  // `reaped` (when given) runs once that is done, or at once for a process
  // id this launcher does not know.
  void end(pid_t pid, std::function<void()> reaped = nullptr);
  // Kills every live child and waits until each is reaped (for a few
  // seconds at most) and its socket removed.
  void endAll();

 private:
  struct Entry {
    std::shared_ptr<platform::ChildProcess> child;
    std::string name;  // the name it registers
  };
  std::shared_ptr<platform::ipc::Proxy> waitForRegistration(const std::string& name,
                                                            platform::ChildProcess& child) const;
  // Removes the name once the child is reaped; false when it has not ended in time.
  static bool reap(platform::ChildProcess& child, const std::string& name);

  const Settings settings_;
  mutable std::mutex mutex_;
  std::map<pid_t, Entry> children_;
};
