// The transcode service's launcher: starts a new transcode service process
// and connects to it, names the connection under which a transcode service
// registers, and owns every service it started until it is reaped. Class
// operations only; they run on the caller's thread and may run on several
// at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipc/proxy.h"
#include "platform/process/process.h"
#include "tasks/CCSServiceLauncher.h"

class CCSInternalAppLauncher {
 public:
  // The fixed 14-character prefix of a transcode service's connection name.
  static constexpr const char* kProcessingDaemonSignaturePrefix = "8617kqwo29pz05";
  // Lookups after the first, and the pause before each.
  static constexpr int kConnectionRetries = 21;
  static constexpr int kConnectionRetryIntervalMilliseconds = 100;

  // Starts the service program at `path` (an absolute path to the service
  // executable of the bundle) as a new instance, without arguments, and
  // returns the root proxy of its connection, which answers the transcode
  // service's protocol. A program that cannot be started logs "Launch error
  // occured" and leaves `launchedTaskPID` untouched. Otherwise the process id
  // is written to `launchedTaskPID` (when given) before the service is looked
  // up: once and then up to 21 more times 100 ms apart (sooner when its name
  // appears); a service that never answers gets SIGTERM and is reaped,
  // "Could not connect" is logged and nullptr returned.
  static std::shared_ptr<platform::ipc::Proxy> launchNewProcessingDaemonApplicationAtPath(const std::string& path,
                                                                                          int32_t* launchedTaskPID);
  static std::shared_ptr<platform::ipc::Proxy> launchNewProcessingDaemonApplicationAtPath(const std::string& path);

  // "8617kqwo29pz05_" and the decimal process id.
  static std::string communicationSignatureForProcessingDaemonWithProcessIdentifier(int32_t processIdentifier);

  // The service this process launched under that process id. The launcher
  // keeps every service it started, so "is it still running" and signals go
  // to that very child, never to a process that later got the same id. A
  // child that has ended stays available (with its termination status) until
  // the next launch lets it go. nullptr for any other id.
  static std::shared_ptr<platform::ChildProcess> launchedProcessingDaemonWithProcessIdentifier(
      int32_t processIdentifier);
  // Reaps every launched service that has ended, so none stays a zombie
  // until the next launch; each stays available as above.
  static void reapEndedProcessingDaemons();
  // The launched services that still run.
  static std::vector<std::shared_ptr<platform::ChildProcess>> runningProcessingDaemons();
  // Every service this process launched: to end one (or all) of them.
  static CCSServiceLauncher& launchedProcessingDaemons();
};
