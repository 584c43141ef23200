// Test support of the card utilities: node-type questions answered
// synchronously (bounded wait) and card trees in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "format_detection/HDFUtility.h"
#include "testing/card_fixtures.h"
#include "testing/media_fixtures.h"

namespace hdf_testing {

// The playback level (or, with discover, the format node type); 0xDEAD when
// the completion did not come within ten seconds.
inline HDFFormatNodeType NodeType(HDFUtility& utility, const std::string& path, bool discover = false) {
  auto promise = std::make_shared<std::promise<HDFFormatNodeType>>();
  auto future = promise->get_future();
  auto calls = std::make_shared<int>(0);
  auto completion = [promise, calls](HDFFormatNodeType n) {
    if ((*calls)++ == 0) promise->set_value(n);
  };
  const auto url = platform::URL::fileURLWithPath(path);
  if (discover) {
    utility.discoverFormatNodeTypeOfItemAtURL(url, completion);
  } else {
    utility.determineMediaPlaybackLevelOfItemAtURL(url, completion);
  }
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 0xDEAD;
  return future.get();
}

// A card laid out in its own temporary folder, as written or in other case.
class Card {
 public:
  Card(const std::vector<vardelune_testing::CardEntry>& entries, bool otherCase) : otherCase_(otherCase) {
    EXPECT_TRUE(vardelune_testing::BuildCardTree(folder_.path(), entries, otherCase));
  }
  std::string path(const std::string& relative) const {
    return folder_.path() + "/" + vardelune_testing::CardPath(relative, otherCase_);
  }
  platform::URL url(const std::string& relative) const { return platform::URL::fileURLWithPath(path(relative)); }
  const std::string& root() const { return folder_.path(); }

 private:
  vardelune_testing::TemporaryFolder folder_;
  bool otherCase_;
};

inline std::vector<std::string> Names(const HDFURLList& urls) {
  std::vector<std::string> names;
  for (const auto& url : urls) names.push_back(url.lastPathComponent());
  return names;
}

}  // namespace hdf_testing
