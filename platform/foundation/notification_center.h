#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

struct Notification {
  std::string name;
  // The posting object (any shared object), or nullptr.
  std::shared_ptr<void> object;
  Dictionary userInfo;
};

// Delivers notifications to observers registered by name and, optionally,
// by posting object. Delivery happens on the posting thread, or through an
// executor given at registration: a function that runs a closure on a
// queue, e.g. [queue](std::function<void()> f) { queue->async(f); }.
// An observer that has been removed is never called afterwards — not even
// for a notification already handed to its executor — and removal waits
// for a call in progress on another thread. Safe to use from any thread.
class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;
  using Executor = std::function<void(std::function<void()>)>;
  using ObserverToken = uint64_t;

  static std::shared_ptr<NotificationCenter> defaultCenter();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // An empty `name` observes every name; a null `object` every poster.
  // An empty `queue` delivers on the posting thread.
  ObserverToken addObserverForName(const std::string& name, const std::shared_ptr<void>& object, Executor queue,
                                   Block block);
  void removeObserver(ObserverToken token);

  // Registration keyed by an observer identity (usually `this`), so that the
  // observer can remove all its registrations at once.
  void addObserver(const void* observer, Block block, const std::string& name,
                   const std::shared_ptr<void>& object = nullptr, Executor queue = nullptr);
  void removeObserver(const void* observer);
  void removeObserver(const void* observer, const std::string& name, const std::shared_ptr<void>& object = nullptr);

  void postNotification(const Notification& notification);
  void postNotificationName(const std::string& name, std::shared_ptr<void> object = nullptr, Dictionary userInfo = {});

 private:
  struct Registration;
  static void deliver(const std::shared_ptr<Registration>& registration,
                      const std::shared_ptr<const Notification>& notification);
  void removeMatching(const std::function<bool(const Registration&)>& matches);
  ObserverToken add(const void* observer, const std::string& name, const std::shared_ptr<void>& object, Executor queue,
                    Block block);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
  ObserverToken nextToken_ = 1;
};

}  // namespace platform
