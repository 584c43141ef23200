// The application's side of a metadata service, for the tests: a registered
// connection answering ORVMetadataRecipient that records every reply, and
// helpers to start the service and read archived entries.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format_detection/HDFUtilityRegistry.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "tasks/ORVMetadataProtocols.h"

namespace orv_fakes {

struct Reply {
  std::string selector;
  platform::Array arguments;
};

class FakeApplication {
 public:
  FakeApplication() {
    static std::atomic<int> counter{0};
    name_ = "QpTzwLmoxa5710-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    auto root = std::make_shared<platform::ipc::RootObject>(ORVMetadataRecipient());
    for (const auto& message : ORVMetadataRecipient().messages()) {
      root->setHandler(message.selector, [this, selector = message.selector](const platform::Array& arguments) {
        std::lock_guard lock(mutex_);
        replies_.push_back({selector, arguments});
        changed_.notify_all();
        return platform::Value();
      });
    }
    connection_ = platform::ipc::Connection::registerName(name_, root);
  }
  ~FakeApplication() { quit(); }

  const std::string& name() const { return name_; }
  bool isRegistered() const { return connection_ != nullptr; }
  void quit() {
    if (connection_) connection_->invalidate();
  }

  // Waits until a reply with the selector has come; false on timeout.
  bool waitFor(const std::string& selector, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& reply : replies_) {
        if (reply.selector == selector) return true;
      }
      return false;
    });
  }
  // Waits until at least `count` replies have come; false on timeout.
  bool waitForReplies(size_t count, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return replies_.size() >= count; });
  }
  std::vector<Reply> replies() const {
    std::lock_guard lock(mutex_);
    return replies_;
  }
  // Forgets the replies so far, for the next request.
  void clear() {
    std::lock_guard lock(mutex_);
    replies_.clear();
  }

 private:
  std::string name_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reply> replies_;
};

// The entries of an archived reply: an array of dictionaries, or one.
inline platform::Value DecodeEntries(const platform::Data& archive) {
  std::set<std::string> classes = HDFRegisteredUtilityClassNames();
  classes.insert("NSArray");
  classes.insert("NSDictionary");
  return platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, archive);
}

}  // namespace orv_fakes
