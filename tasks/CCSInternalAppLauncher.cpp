/*
 * Starts transcode service processes and connects to each by a name derived from its process id.
 * The operations go through one shared CCSServiceLauncher, so a process started by a launch can
 * later be found, reaped or listed by the others.
 */
#include "tasks/CCSInternalAppLauncher.h"

#include <signal.h>

#include "tasks/CCSServicesCommProtocols.h"

CCSServiceLauncher& CCSInternalAppLauncher::launchedProcessingDaemons() {
  // Built once, on first use, and never deleted, so no static destructor can take it from a thread
  // that still uses it at exit. The lookups come to 1 + 21 = 22.
  static auto* launcher = new CCSServiceLauncher({
      .description = "transcode service",
      .protocol = &CCSServicesCommDaemonProtocolInternal(),
      .lookups = 1 + kConnectionRetries,
      .signalWhenSilent = SIGTERM,
  });  // used until the process ends
  return *launcher;
}

std::shared_ptr<platform::ipc::Proxy> CCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(
    const std::string& path, int32_t* launchedTaskPID) {
  // Breaks the build if the interval published by this class drifts from the one the shared
  // launcher uses.
  static_assert(kConnectionRetryIntervalMilliseconds == CCSServiceLauncher::kLookupInterval.count());
  return launchedProcessingDaemons()
      .launch(
          path, {},
          [](pid_t pid) { return communicationSignatureForProcessingDaemonWithProcessIdentifier(int32_t(pid)); },
          [launchedTaskPID](pid_t pid) {
            // Callers may pass null when they don't need the id, as the overload below does.
            if (launchedTaskPID != nullptr) *launchedTaskPID = static_cast<int32_t>(pid);
          })
      .proxy;
}

std::shared_ptr<platform::ipc::Proxy> CCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(
    const std::string& path) {
  return launchNewProcessingDaemonApplicationAtPath(path, nullptr);
}

std::string CCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(
    int32_t processIdentifier) {
  return std::string(kProcessingDaemonSignaturePrefix) + "_" + std::to_string(processIdentifier);
}

std::shared_ptr<platform::ChildProcess> CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(
    int32_t processIdentifier) {
  return launchedProcessingDaemons().child(static_cast<pid_t>(processIdentifier));
}

void CCSInternalAppLauncher::reapEndedProcessingDaemons() { launchedProcessingDaemons().reapEnded(); }

std::vector<std::shared_ptr<platform::ChildProcess>> CCSInternalAppLauncher::runningProcessingDaemons() {
  return launchedProcessingDaemons().running();
}
