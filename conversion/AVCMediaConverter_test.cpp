/*
 * Checks a converter's starting state, its plain setters and the weak hold on its delegate, with a
 * listener that records the last fraction it was told.
 */
#include "conversion/AVCMediaConverter.h"

#include <gtest/gtest.h>

namespace {

struct Listener : AVCMediaConverterDelegate {
  void updateCompletionPercentageForConverter(AVCMediaConverter&, float percent) override { last = percent; }
  void conversionTasksEndedForConverter(AVCMediaConverter&, const std::shared_ptr<platform::Error>&) override {}
  // Lies outside the 0.0 to 1.0 range, so a listener that was never called can be told from one
  // that got 0.0.
  float last = -1;
};

}  // namespace

TEST(AVCMediaConverter, StartsIdleAndHoldsItsDelegateWeakly) {
  AVCMediaConverter converter;
  EXPECT_EQ(converter.percentComplete(), 0.0f);
  EXPECT_FALSE(converter.canceled());
  EXPECT_FALSE(converter.delegate());

  auto listener = std::make_shared<Listener>();
  converter.setDelegate(listener);
  converter.setPercentComplete(0.5f);
  converter.setCanceled(true);
  ASSERT_EQ(converter.delegate(), listener);
  // The setters above notify nobody, so the test makes the report itself.
  converter.delegate()->updateCompletionPercentageForConverter(converter, converter.percentComplete());
  EXPECT_EQ(listener->last, 0.5f);
  EXPECT_TRUE(converter.canceled());

  // Once the delegate is gone it reads nil: nothing can be reported to it.
  listener.reset();
  EXPECT_FALSE(converter.delegate());
}
