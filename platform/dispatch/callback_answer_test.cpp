/*
 * Exercises which reply counts as the answer and what becomes of the others, with replies before,
 * during and after the wait and with none at all. The limits of 30 seconds are ceilings that a
 * passing run does not use up, since the reply ends the wait; the limits of 0.01 let the silence
 * run out quickly.
 */
#include "platform/dispatch/callback_answer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// The answer's life as the callers see it: what the wait gets, and which
// replies went to the handler of unused ones.
TEST(CallbackAnswer, TakesTheFirstReplyAndHandsEveryOtherToTheUnusedHandler) {
  enum class When { BeforeTheWait, DuringTheWait, AfterTheWait, Never };
  struct Case {
    const char* what;
    When when;
    int replies;
    double limit;
    std::optional<int> answered;
    std::vector<int> unused;
  };
  const Case cases[] = {
      {"one reply before the wait", When::BeforeTheWait, 1, 30, 1, {}},
      {"a second reply is not the answer", When::BeforeTheWait, 2, 30, 1, {2}},
      {"a reply from another thread wakes the waiter", When::DuringTheWait, 1, 30, 1, {}},
      {"a late reply is not lost", When::AfterTheWait, 1, 0.01, std::nullopt, {1}},
      {"no reply at all", When::Never, 0, 0.01, std::nullopt, {}},
      {"no limit is refused, not waited for ever",
       When::Never,
       0,
       std::numeric_limits<double>::infinity(),
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    // The unused handler runs on whichever thread replies, so the vector it fills is guarded.
    std::mutex mutex;
    std::vector<int> unused;
    auto answer = CallbackAnswer<int, const std::string&>::create([&](int value, const std::string& text) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(text, "#" + std::to_string(value)) << c.what;
      unused.push_back(value);
    });
    auto reply = answer->reply();
    const auto send = [reply, &c] {
      for (int i = 1; i <= c.replies; ++i) reply(i, "#" + std::to_string(i));
    };
    std::thread replier;
    if (c.when == When::BeforeTheWait) send();
    // The reply may land before or after the wait begins; it is the answer in both cases.
    if (c.when == When::DuringTheWait) replier = std::thread(send);
    const auto got = answer->wait(c.limit);
    // Destroying a joinable thread would end the process. The join also makes sure the replier is
    // done before unused is compared.
    if (replier.joinable()) replier.join();
    // The wait has settled by now, so even the first reply is too late and goes to the handler.
    if (c.when == When::AfterTheWait) send();
    ASSERT_EQ(got.has_value(), c.answered.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(std::get<0>(*got), *c.answered) << c.what;
      // The string sent was a temporary, so this reads the copy that the answer kept.
      EXPECT_EQ(std::get<1>(*got), "#" + std::to_string(*c.answered)) << c.what;
    }
    EXPECT_EQ(unused, c.unused) << c.what;
    EXPECT_EQ(answer->settle().has_value(), got.has_value()) << c.what << ": settled once, answers the same";
  }
}

// A caller may wait, act on the silence (cancel the work), and wait again
// for the answer that the cancel brings, before it settles.
TEST(CallbackAnswer, AnAnswerThatComesBetweenTwoWaitsIsTakenUntilSettled) {
  auto answer = CallbackAnswer<>::create();
  auto reply = answer->reply();
  // waitFor does not settle, so a reply after the limit is still accepted; wait would have closed
  // the answer here.
  EXPECT_FALSE(answer->waitFor(0.01));
  reply();
  EXPECT_TRUE(answer->waitFor(30));
  EXPECT_TRUE(answer->settle().has_value());
}

// The reply keeps what it answers into: the caller may be long gone.
TEST(CallbackAnswer, AReplyOutlivesTheCallerThatGaveUp) {
  std::function<void(std::shared_ptr<int>)> reply;
  std::weak_ptr<int> seen;
  {
    auto answer = CallbackAnswer<std::shared_ptr<int>>::create();
    reply = answer->reply();
    EXPECT_FALSE(answer->wait(0.01));
  }
  auto value = std::make_shared<int>(7);
  seen = value;
  // The pointer moved in is the last owner, so seen expires only if neither the reply nor its
  // state keeps the value.
  reply(std::move(value));
  EXPECT_TRUE(seen.expired()) << "an unused reply without a handler is dropped";
}

TEST(CallbackAnswer, WaitForCallbackStartsTheWorkWithItsReply) {
  const auto got = WaitForCallback<std::string>(30, [](std::function<void(std::string)> reply) { reply("done"); });
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<0>(*got), "done");
  int late = 0;
  std::function<void(std::string)> kept;
  EXPECT_FALSE(WaitForCallback<std::string>(
      0.01, [&](std::function<void(std::string)> reply) { kept = std::move(reply); }, [&](std::string) { ++late; }));
  // WaitForCallback has settled and returned, but kept still holds the shared state, so this call
  // reaches the handler.
  kept("late");
  EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace platform
