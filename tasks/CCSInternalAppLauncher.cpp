#include "tasks/CCSInternalAppLauncher.h"

#include <signal.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/log.h"
#include "tasks/CCSServicesCommProtocols.h"

namespace {

// The services this process started, by process id.
struct LaunchedServices {
  std::mutex mutex;
  std::unordered_map<pid_t, std::shared_ptr<platform::ChildProcess>> children;

  static LaunchedServices& shared() {
    static auto* services = new LaunchedServices;  // used until the process ends
    return *services;
  }

  // Lets go of the children that have ended. With the mutex held.
  void forgetEnded() {
    for (auto it = children.begin(); it != children.end();) {
      it = it->second->isRunning() ? std::next(it) : children.erase(it);
    }
  }
};

}  // namespace

std::shared_ptr<platform::ipc::Proxy> CCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(
    const std::string& path, int32_t* launchedTaskPID) {
  auto child = platform::ChildProcess::launch(path, {});
  if (!child) {
    platform::Log("Launch error occured");
    return nullptr;
  }
  const pid_t pid = child->pid();
  {
    auto& services = LaunchedServices::shared();
    std::lock_guard lock(services.mutex);
    services.forgetEnded();
    services.children[pid] = child;
  }
  if (launchedTaskPID != nullptr) *launchedTaskPID = static_cast<int32_t>(pid);

  const std::string name = communicationSignatureForProcessingDaemonWithProcessIdentifier(static_cast<int32_t>(pid));
  auto proxy = platform::ipc::Proxy::lookup(name, CCSServicesCommDaemonProtocolInternal(), kConnectionRetries,
                                            std::chrono::milliseconds(kConnectionRetryIntervalMilliseconds));
  if (!proxy) {
    // Sent through the child, so it can only reach the process started here.
    child->sendSignal(SIGTERM);
    platform::Log("Could not connect");
    return nullptr;
  }
  return proxy;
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
  auto& services = LaunchedServices::shared();
  std::lock_guard lock(services.mutex);
  auto found = services.children.find(static_cast<pid_t>(processIdentifier));
  return found == services.children.end() ? nullptr : found->second;
}

void CCSInternalAppLauncher::reapEndedProcessingDaemons() {
  auto& services = LaunchedServices::shared();
  std::lock_guard lock(services.mutex);
  for (auto& [pid, child] : services.children) child->isRunning();  // reaps an ended child
}

std::vector<std::shared_ptr<platform::ChildProcess>> CCSInternalAppLauncher::runningProcessingDaemons() {
  auto& services = LaunchedServices::shared();
  std::lock_guard lock(services.mutex);
  std::vector<std::shared_ptr<platform::ChildProcess>> running;
  for (const auto& [pid, child] : services.children)
    if (child->isRunning()) running.push_back(child);
  return running;
}
