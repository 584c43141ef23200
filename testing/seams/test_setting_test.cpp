/*
 * Checks the setting parser through a real environment variable and the log capture, covering both
 * the returned value and whether a rejection was logged.
 */
#include "testing/seams/test_setting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

namespace platform {
namespace {

constexpr const char* kVariable = "VARDELUNE_TEST_SETTING_UNDER_TEST";

TEST(TestSecondsSetting, TakesPlainNumbersWithinTheBoundsAndIgnoresTheRestWithALogLine) {
  const struct {
    const char* text;
    // An empty {} stands for nullopt, the expected result of a rejected text.
    std::optional<double> seconds;
  } cases[] = {
      {"0.25", 0.25},
      {"60", 60.0},
      {"0.01", 0.01},
      {"3.", 3.0},
      {".5", 0.5},
      {"0.001", {}},
      {"61", {}},
      {"0", {}},
      {"", {}},
      {".", {}},
      {"-1", {}},
      {"1e-1", {}},
      {"0x10", {}},
      {"inf", {}},
      {"nan", {}},
      {"5s", {}},
      {" 5", {}},
      {"1.2.3", {}},
      {"0000000000000001", {}},
  };
  for (const auto& c : cases) {
    setenv(kVariable, c.text, 1);
    // A new capture for each case keeps one rejection's log line from satisfying the next case.
    ScopedLogCapture log;
    EXPECT_EQ(TestSecondsSetting(kVariable, 0.01, 60), c.seconds) << '"' << c.text << '"';
    EXPECT_EQ(log.contains(kVariable), !c.seconds.has_value()) << '"' << c.text << '"';
  }
  // Removes the last case's value, so the final check sees a variable that is absent, not merely
  // empty.
  unsetenv(kVariable);
  ScopedLogCapture log;
  EXPECT_EQ(TestSecondsSetting(kVariable), std::nullopt);
  EXPECT_EQ(log.count(), 0u) << "an unset variable is the ordinary case";
}

}  // namespace
}  // namespace platform
