#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/foundation/log.h"

namespace platform {

// One answer that a callback gives and a caller waits for, a bounded time.
//
// The work is handed `reply()`; the first call of it (from any thread) is
// the answer and wakes the waiter. The waiter waits at most a time limit
// and then settles: from that moment on, as for every call after the first,
// a reply is no answer any more and goes to the `unused` handler, if there
// is one, on the replying thread (a late service can be told to stop, a
// late file removed). So each reply is taken exactly once, either as the
// answer or by `unused`, and a caller never waits for ever: a limit that is
// not a finite number of seconds is refused (logged, no wait).
//
// The reply holds the answer's state, so a reply that comes after the
// caller has gone finds it alive. `Values` are the reply's parameter types
// (references allowed); the answer keeps decayed copies.
template <typename... Values>
class CallbackAnswer {
 public:
  using Reply = std::function<void(Values...)>;
  using Answer = std::tuple<std::decay_t<Values>...>;

  static std::shared_ptr<CallbackAnswer> create(Reply unused = nullptr) {
    return std::shared_ptr<CallbackAnswer>(new CallbackAnswer(std::move(unused)));
  }

  // The function to hand to the work; copies share this answer.
  Reply reply() {
    return [state = state_](Values... values) {
      std::unique_lock lock(state->mutex);
      if (state->settled || state->answer) {
        Reply unused = state->unused;
        lock.unlock();
        if (unused) unused(std::forward<Values>(values)...);
        return;
      }
      state->answer.emplace(std::forward<Values>(values)...);
      state->changed.notify_all();
    };
  }

  // Waits until the answer has come or `seconds` have passed; true when it
  // has come. The answer stays open: a later wait may still see it.
  bool waitFor(double seconds) {
    if (!std::isfinite(seconds)) {
      Log("A wait for a callback without a time limit was refused");
      seconds = 0;
    }
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                                    [this] { return state_->answer.has_value(); });
  }

  // Ends the waiting: replies from now on go to `unused`. The answer, when
  // it came before; later calls answer the same.
  std::optional<Answer> settle() {
    std::lock_guard lock(state_->mutex);
    state_->settled = true;
    return state_->answer;
  }

  // waitFor(seconds), then settle().
  std::optional<Answer> wait(double seconds) {
    waitFor(seconds);
    return settle();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Answer> answer;
    bool settled = false;
    Reply unused;
  };
  explicit CallbackAnswer(Reply unused) : state_(std::make_shared<State>()) { state_->unused = std::move(unused); }

  std::shared_ptr<State> state_;
};

// Starts the work with a reply function and waits at most `seconds` for its
// first call: the answer, or nothing when the limit passed first. Replies
// that are not the answer go to `unused`.
template <typename... Values>
std::optional<typename CallbackAnswer<Values...>::Answer> WaitForCallback(
    double seconds, const std::type_identity_t<std::function<void(std::function<void(Values...)>)>>& start,
    std::type_identity_t<std::function<void(Values...)>> unused = nullptr) {
  auto answer = CallbackAnswer<Values...>::create(std::move(unused));
  if (start) start(answer->reply());
  return answer->wait(seconds);
}

}  // namespace platform
