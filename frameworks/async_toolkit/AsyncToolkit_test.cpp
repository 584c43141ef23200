/*
 * Checks that the version number and identification string link with C names and hold the expected
 * values.
 */
#include "frameworks/async_toolkit/AsyncToolkit.h"

#include <gtest/gtest.h>

TEST(AsyncToolkit, ExportsItsVersionSymbols) {
  EXPECT_DOUBLE_EQ(AsyncToolkitVersionNumber, 1.0);
  EXPECT_STREQ(reinterpret_cast<const char*>(AsyncToolkitVersionString),
               "@(#)PROGRAM:AsyncToolkit  PROJECT:AsyncToolkit-1\n");
}
