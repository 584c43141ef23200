// A stand-in transcode service for the launcher's tests. It registers the
// transcode service's connection name for its own process id after the delay
// given in VARDELUNE_STUB_DAEMON_REGISTER_AFTER_MS ("never": not at all), and
// answers a few messages of the service's protocol. It ends on
// issueKillMessage, on SIGTERM, or after 30 seconds at the latest.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/ipc/connection.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSServicesCommProtocols.h"

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
bool gKilled = false;

void WaitFor(std::chrono::milliseconds span) {
  std::unique_lock lock(gMutex);
  gChanged.wait_for(lock, span, [] { return gKilled; });
}

}  // namespace

int main() {
  const char* delayText = std::getenv("VARDELUNE_STUB_DAEMON_REGISTER_AFTER_MS");
  const std::string delay = delayText ? delayText : "0";
  const auto lifetime = std::chrono::seconds(30);
  if (delay == "never") {
    WaitFor(lifetime);
    return 0;
  }
  WaitFor(std::chrono::milliseconds(std::atoi(delay.c_str())));

  auto root = std::make_shared<platform::ipc::RootObject>(CCSServicesCommDaemonProtocolInternal());
  root->setHandler(ccs_selector::kPidOfDistributedApp,
                   [](const platform::Array&) { return platform::Value(int64_t{getpid()}); });
  root->setHandler(ccs_selector::kForceDaemonTemporaryFolderToPath,
                   [](const platform::Array& arguments) { return platform::Value(arguments[0].isString()); });
  root->setHandler(ccs_selector::kIssueKillMessage, [](const platform::Array&) {
    std::lock_guard lock(gMutex);
    gKilled = true;
    gChanged.notify_all();
    return platform::Value();
  });
  const auto name = CCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(getpid());
  auto connection = platform::ipc::Connection::registerName(name, root);
  if (!connection) return 1;
  WaitFor(lifetime);
  connection->invalidate();
  return 0;
}
