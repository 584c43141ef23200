/*
 * Checks that a property holds its starting value, answers the last one set, and hands out whole
 * strings while two threads overwrite it.
 */
#include "platform/foundation/atomic_property.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(AtomicProperty, StartsAtItsValueAndAnswersTheLastSet) {
  platform::AtomicProperty<int> zero;
  EXPECT_EQ(zero.get(), 0);
  platform::AtomicProperty<std::shared_ptr<int>> shared{std::make_shared<int>(7)};
  EXPECT_EQ(*shared.get(), 7);
  shared.set(nullptr);
  EXPECT_EQ(shared.get(), nullptr);
}

// A reader racing two writers sees one whole value or the other, never a mix.
TEST(AtomicProperty, ReadersNeverSeeAHalfWrittenValue) {
  // The values differ in both length and letter, so a torn read would match neither: 4096
  // characters of 'b', or 8192 with an 'a' among them, fails the comparison below.
  const std::string a(4096, 'a');
  const std::string b(8192, 'b');
  platform::AtomicProperty<std::string> text{a};
  std::vector<std::thread> writers;
  for (const std::string* value : {&a, &b}) {
    writers.emplace_back([&text, value] {
      for (int i = 0; i < 2000; ++i) text.set(*value);
    });
  }
  for (int i = 0; i < 2000; ++i) {
    const std::string seen = text.get();
    ASSERT_TRUE(seen == a || seen == b) << "length " << seen.size();
  }
  for (auto& writer : writers) writer.join();
}

}  // namespace
