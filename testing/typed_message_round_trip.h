// Sends typed messages over a real connection and records them as the
// receiving end decodes them: for the tests of the service protocols, so that
// each message goes through the sender's encoding, both ends' kind checks and
// the receiver's decoding.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "platform/ipc/typed_message.h"

namespace vardelune_testing {

// One message as the receiver decoded it, encoded again.
struct ReceivedMessage {
  std::string selector;
  platform::Array arguments;
};

// Serves every sample's message on a connection that answers `protocol`,
// sends each sample in turn and answers what the receiver decoded, in the
// order it arrived (empty when the connection could not be made). A two-way
// message is answered with its result type's empty value.
template <class... Message>
std::vector<ReceivedMessage> RoundTrip(const platform::ipc::Protocol& protocol, const Message&... samples) {
  struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ReceivedMessage> messages;
  };
  auto received = std::make_shared<Received>();
  auto root = std::make_shared<platform::ipc::RootObject>(protocol);
  const auto serve = [&](const auto& sample) {
    using M = std::remove_cvref_t<decltype(sample)>;
    platform::ipc::Serve<M>(*root, [received](M message) {
      {
        std::lock_guard lock(received->mutex);
        received->messages.push_back({M::kSelector, platform::ipc::Encode(message)});
      }
      received->changed.notify_all();
      if constexpr (std::is_void_v<typename M::Result>) {
        return;
      } else {
        return typename M::Result{};
      }
    });
  };
  (serve(samples), ...);
  static std::atomic<int> counter{0};
  const std::string name = "round-trip-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  auto connection = platform::ipc::Connection::registerName(name, root);
  auto proxy = connection ? platform::ipc::Proxy::lookup(name, protocol) : nullptr;
  if (!proxy) return {};
  (platform::ipc::Send(*proxy, samples), ...);
  std::unique_lock lock(received->mutex);
  received->changed.wait_for(lock, std::chrono::seconds(10),
                             [&] { return received->messages.size() == sizeof...(Message); });
  auto messages = received->messages;
  lock.unlock();
  connection->invalidate();
  return messages;
}

// Sends every message of `sent`, which holds one sample of each message of
// `protocol` in its order, and expects each to arrive as it was sent.
template <class... Message>
void ExpectEveryMessageArrivesAsSent(const platform::ipc::Protocol& protocol, const std::tuple<Message...>& sent) {
  const std::vector<ReceivedMessage> received =
      std::apply([&](const auto&... message) { return RoundTrip(protocol, message...); }, sent);
  ASSERT_EQ(received.size(), sizeof...(Message));
  ASSERT_EQ(received.size(), protocol.messages().size()) << "a sample of every message of " << protocol.name();
  size_t index = 0;
  const auto expectArrived = [&](const auto& message) {
    EXPECT_EQ(received[index].selector, message.kSelector);
    EXPECT_EQ(received[index].arguments, platform::ipc::Encode(message)) << message.kSelector;
    ++index;
  };
  std::apply([&](const auto&... message) { (expectArrived(message), ...); }, sent);
}

}  // namespace vardelune_testing
