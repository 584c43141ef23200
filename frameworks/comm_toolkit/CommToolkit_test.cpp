/*
 * Checks the exported version number and identification string, and that the otherwise empty class
 * can be created under shared ownership.
 */
#include "frameworks/comm_toolkit/CommToolkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

TEST(CommToolkit, ExportsVersionSymbolsAndItsClass) {
  EXPECT_DOUBLE_EQ(CommToolkitVersionNumber, 1.0);
  EXPECT_STREQ(reinterpret_cast<const char*>(CommToolkitVersionString),
               "@(#)PROGRAM:CommToolkit  PROJECT:CommToolkit-1\n");
  auto object = std::make_shared<CommToolkit>();
  EXPECT_NE(object, nullptr);
}
