/*
 * Keeps a list of registrations and hands each posted notification to those that match it by name
 * and poster. Posting copies the matching registrations out of the list, lets go of the list's
 * mutex and only then calls blocks, so a block may itself add, remove or post. Each registration
 * has a mutex and an `active` flag of its own; delivery and removal both take that mutex, which
 * puts a removal and a call under way in order.
 */
#include "platform/foundation/notification_center.h"

namespace platform {

struct NotificationCenter::Registration {
  ObserverToken token = 0;
  const void* observer = nullptr;
  std::string name;
  const void* object = nullptr;  // identity only; the poster is not kept alive
  Executor queue;
  Block block;
  // Recursive because a block may remove its own registration: the removal then locks this again
  // on the thread that already holds it.
  std::recursive_mutex callMutex;  // held while calling; taken by removal
  bool active = true;

  bool matches(const Notification& notification) const {
    return (name.empty() || name == notification.name) && (object == nullptr || object == notification.object.get());
  }
};

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
  static const std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
  return center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverToken NotificationCenter::addObserverForName(const std::string& name,
                                                                         const std::shared_ptr<void>& object,
                                                                         Executor queue, Block block) {
  return add(nullptr, name, object, std::move(queue), std::move(block));
}

void NotificationCenter::addObserver(const void* observer, Block block, const std::string& name,
                                     const std::shared_ptr<void>& object, Executor queue) {
  add(observer, name, object, std::move(queue), std::move(block));
}

NotificationCenter::ObserverToken NotificationCenter::add(const void* observer, const std::string& name,
                                                          const std::shared_ptr<void>& object, Executor queue,
                                                          Block block) {
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->name = name;
  registration->object = object.get();
  registration->queue = std::move(queue);
  registration->block = std::move(block);
  // The registration is filled in before the lock is taken; only the token and the list need it.
  // Tokens start at 1, so 0 can stand for "not registered yet".
  std::lock_guard<std::mutex> lock(mutex_);
  registration->token = nextToken_++;
  registrations_.push_back(registration);
  return registration->token;
}

void NotificationCenter::removeMatching(const std::function<bool(const Registration&)>& matches) {
  // Keeps the erased registrations alive for the second step. Waiting for `callMutex` while still
  // holding `mutex_` would deadlock with a running block that calls back into the centre.
  std::vector<std::shared_ptr<Registration>> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (matches(**it)) {
        removed.push_back(*it);
        it = registrations_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Outside the centre's lock: a delivery under way finishes first, and no
  // later one reaches a removed observer.
  for (const auto& registration : removed) {
    std::lock_guard<std::recursive_mutex> lock(registration->callMutex);
    registration->active = false;
  }
}

void NotificationCenter::removeObserver(ObserverToken token) {
  removeMatching([token](const Registration& r) { return r.token == token; });
}

void NotificationCenter::removeObserver(const void* observer) {
  // Registrations made through addObserverForName store a null observer, so a null here would
  // match and remove all of them.
  if (observer == nullptr) return;
  removeMatching([observer](const Registration& r) { return r.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name,
                                        const std::shared_ptr<void>& object) {
  if (observer == nullptr) return;
  removeMatching([&](const Registration& r) {
    return r.observer == observer && (name.empty() || r.name == name) &&
           (object == nullptr || r.object == object.get());
  });
}

void NotificationCenter::deliver(const std::shared_ptr<Registration>& registration,
                                 const std::shared_ptr<const Notification>& notification) {
  std::lock_guard<std::recursive_mutex> lock(registration->callMutex);
  // Tested at the moment of the call, not when posting, since a removal may have come between the
  // two.
  if (registration->active) registration->block(*notification);
}

void NotificationCenter::postNotification(const Notification& notification) {
  // One copy serves all the deliveries. It also holds the posting object, which therefore lives
  // until the last queued delivery has let go of it.
  auto shared = std::make_shared<const Notification>(notification);
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& registration : registrations_) {
      if (registration->matches(notification)) matching.push_back(registration);
    }
  }
  for (const auto& registration : matching) {
    if (registration->queue) {
      // The closure owns the registration and the notification but not the centre; `deliver` is
      // static, so it needs no centre when it finally runs.
      registration->queue([registration, shared] { deliver(registration, shared); });
    } else {
      deliver(registration, shared);
    }
  }
}

void NotificationCenter::postNotificationName(const std::string& name, std::shared_ptr<void> object,
                                              Dictionary userInfo) {
  postNotification(Notification{name, std::move(object), std::move(userInfo)});
}

}  // namespace platform
