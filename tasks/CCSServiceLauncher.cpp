/*
 * Starts service processes, waits until each can be reached under its registered name, and later
 * kills and reaps them. launch() enters the child in a map keyed by process id before it starts
 * waiting, so calls that take an id find it from then on. The mutex guards that map; registration
 * waits, signals and connection look-ups run with it released, on shared pointers or copies of the
 * entries.
 */
#include "tasks/CCSServiceLauncher.h"

#include <signal.h>

#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/socket_directory.h"

CCSServiceLauncher::CCSServiceLauncher(Settings settings) : settings_(std::move(settings)) {}

CCSServiceLauncher::Launched CCSServiceLauncher::launch(const std::string& programPath,
                                                        const std::vector<std::string>& arguments,
                                                        const std::function<std::string(pid_t)>& registeredName,
                                                        const std::function<void(pid_t)>& started) {
  auto child = platform::ChildProcess::launch(programPath, arguments);
  if (!child) {
    platform::Log("Launch error occured");
    return {};
  }
  const pid_t pid = child->pid();
  // The name depends on the process id, so it can be worked out only after the program has
  // started.
  const std::string name = registeredName(pid);
  {
    // Erasing an entry drops only the map's reference; a caller that got the child from child()
    // can go on using it.
    std::lock_guard lock(mutex_);
    // Lets go of the children that have ended.
    for (auto it = children_.begin(); it != children_.end();)
      it = it->second.child->isRunning() ? std::next(it) : children_.erase(it);
    // Assignment overwrites an entry that is still stored under the same id, where an insert would
    // keep the old child.
    children_[pid] = {child, name};
  }
  // Runs with the mutex released, because the callback may call child() or end(), and locking this
  // mutex twice on one thread is not allowed.
  if (started) started(pid);
  auto proxy = waitForRegistration(name, *child);
  if (!proxy) {
    // Sent through the child, so it can only reach the process started here.
    if (child->isRunning()) child->sendSignal(settings_.signalWhenSilent);
    platform::Log("Could not connect");
    if (!reap(*child, name)) platform::Log("The %s %d has not ended yet", settings_.description.c_str(), int(pid));
  }
  return {pid, std::move(proxy)};
}

std::shared_ptr<platform::ipc::Proxy> CCSServiceLauncher::waitForRegistration(const std::string& name,
                                                                              platform::ChildProcess& child) const {
  // The pause comes before every look-up but the first: 3 look-ups have 2 pauses between them, and
  // a setting of 1 tries once without pausing.
  for (int lookup = 0; lookup < settings_.lookups; ++lookup) {
    // Tried again when the name appears, at the latest after the interval.
    if (lookup > 0) {
      // A zero wait only asks whether the name is there already. If it is, waiting for it to
      // appear would not pause, so the loop sleeps instead and does not use up its look-ups in a
      // burst.
      if (platform::ipc::WaitForRegisteredName(name, std::chrono::milliseconds(0))) {
        std::this_thread::sleep_for(kLookupInterval);
      } else {
        platform::ipc::WaitForRegisteredName(name, kLookupInterval);
      }
    }
    if (auto proxy = platform::ipc::Proxy::lookup(name, *settings_.protocol)) return proxy;
    // Asked after each failed look-up, so a service that died early ends the wait without the
    // remaining pauses.
    if (!child.isRunning()) {
      platform::Log("The %s %d ended before it registered", settings_.description.c_str(), int(child.pid()));
      return nullptr;
    }
  }
  platform::Log("The %s %d did not register within %.1f s; it is ended", settings_.description.c_str(),
                int(child.pid()), settings_.lookups * 0.1);
  return nullptr;
}

bool CCSServiceLauncher::reap(platform::ChildProcess& child, const std::string& name) {
  // On a timeout the name is left alone, since the process may still be using it.
  if (!child.waitUntilExit(kReapWaitSeconds)) return false;
  if (!name.empty()) platform::ipc::RemoveRegisteredNameIfStale(name);
  return true;
}

std::shared_ptr<platform::ChildProcess> CCSServiceLauncher::child(pid_t pid) const {
  std::lock_guard lock(mutex_);
  auto found = children_.find(pid);
  return found == children_.end() ? nullptr : found->second.child;
}

bool CCSServiceLauncher::isRunning(pid_t pid) const {
  auto found = child(pid);
  return found && found->isRunning();
}

bool CCSServiceLauncher::answers(pid_t pid) const {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    auto found = children_.find(pid);
    if (found == children_.end() || found->second.name.empty()) return false;
    name = found->second.name;
  }
  return platform::ipc::Proxy::lookup(name, *settings_.protocol) != nullptr;
}

std::vector<std::shared_ptr<platform::ChildProcess>> CCSServiceLauncher::running() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<platform::ChildProcess>> live;
  for (const auto& [pid, entry] : children_)
    if (entry.child->isRunning()) live.push_back(entry.child);
  return live;
}

void CCSServiceLauncher::reapEnded() {
  std::lock_guard lock(mutex_);
  for (auto& [pid, entry] : children_) entry.child->isRunning();  // reaps an ended child
}

void CCSServiceLauncher::end(pid_t pid, std::function<void()> reaped) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto found = children_.find(pid);
    if (found == children_.end()) {
      if (reaped) reaped();
      return;
    }
    // The copy shares ownership of the child, so it stays valid if a launch() on another thread
    // erases the entry after the kill.
    entry = found->second;
  }
  // Only a live child this launcher started.
  if (entry.child->isRunning()) entry.child->sendSignal(SIGKILL);
  // The block captures its own copies and calls the static reap(), so it does not touch the
  // launcher, which may be gone by the time it runs.
  platform::DispatchQueue::global()->async([entry, description = settings_.description, reaped = std::move(reaped)] {
    if (!reap(*entry.child, entry.name)) platform::Log("A killed %s has not ended yet", description.c_str());
    // Runs whether reap() succeeded or timed out, so the caller gets its answer either way.
    if (reaped) reaped();
  });
}

void CCSServiceLauncher::endAll() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    // The entries stay in the map, so child() still returns these children until the next launch()
    // drops them.
    for (const auto& [pid, entry] : children_) entries.push_back(entry);
  }
  // All are killed first, so the waits overlap.
  for (const auto& entry : entries)
    if (entry.child->isRunning()) entry.child->sendSignal(SIGKILL);
  for (const auto& entry : entries) {
    // Children that had ended before the kill pass through reap() too, which clears stale names
    // they left behind.
    if (!reap(*entry.child, entry.name))
      platform::Log("A service has not ended after it was killed: %d", static_cast<int>(entry.child->pid()));
  }
}
