// The aggregate's first-match search over the discovery order picks the
// card utility of each card structure before the engines.
#include <gtest/gtest.h>

#include <future>

#include "testing/HDFCardTesting.h"
#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFUtilityRegistry.h"

using hdf_testing::Card;
using namespace vardelune_testing;

namespace {

// Turns the callback search into a plain call: it blocks until the first answer and returns the
// utility's name, "none" when no utility matched, or "timeout" after 60 seconds.
std::string FirstMatch(const std::string& path) {
  // Runs for each path tested, so registration has to bear being repeated.
  HDFRegisterFormatUtilities();
  // The promise and the counter are held by shared pointers that the callback copies, so an answer
  // arriving after the timeout does not touch a dead stack frame.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  auto calls = std::make_shared<std::atomic<int>>(0);
  const auto aggregate = HDFFormatAggregate::sharedInstance();
  aggregate->discoverFormatUtilityForItemAtURL(
      platform::URL::fileURLWithPath(path), aggregate->orderedUtilitiesByFormatDiscoverySpeed(),
      [promise, calls](const HDFUtilityRef& utility, const platform::URL&, uint64_t) {
        // Setting a promise twice throws, so the counter lets only the first answer through.
        if ((*calls)++ == 0) promise->set_value(utility ? utility->name() : "none");
      });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "timeout";
  return future.get();
}

TEST(CardDiscovery, EachCardFindsItsOwnUtility) {
  struct Case {
    std::vector<CardEntry> card;
    const char* clip;
    const char* utility;
  };
  // Several cards appear more than once because the path inside the card decides. The XDCAM HD
  // card gives three answers, for Clip, XDROOT/Clip and General, and a movie in 100CANON falls
  // through to "Apple" because its folder lacks "EOS".
  const Case cases[] = {
      {XdcamExCard(), "BPAV/CLPR/851_0001_01/851_0001_01.MP4", "Sony XDCAM Ex"},
      {JvcCard(), "PRIVATE/JVC/BPAV/CLPR/JVC_0001_01/JVC_0001_01.MP4", "JVC XDCAM Utility"},
      {JvcCard(), "PRIVATE/JVC/CQAV/CLIP/A001_0001.MOV", "JVC QuickTime Utility"},
      {XdcamHdCard(), "Clip/Clip0001.MXF", "Sony XDCAM HD"},
      {XdcamHdCard(), "XDROOT/Clip/Clip0001.MXF", "Sony XAVC"},
      {XdcamHdCard(), "General/G0001.MXF", "MXF"},
      {AvchdCard(true, false), "PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "Sony NXCAM"},
      {AvchdCard(false, false), "PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "Panasonic AVCCAM"},
      {AvchdCard(false, true), "PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "Canon AVCHD"},
      {P2Card(), "CONTENTS/VIDEO/0001AB.MXF", "Panasonic P2"},
      {P2Card(), "CONTENTS/PROXY/0001AB.MP4", "Panasonic P2"},
      {VaricamCard(), "CONTENTS/AVCLIP/0001XY.MXF", "Panasonic VariCam"},
      {CanonXfCard(), "CONTENTS/CLIPS001/AA0001/AA0001XF01.MXF", "Canon XF"},
      {CanonXfCard(), "CONTENTS/CLIPS001/XF0003/AB000301.MXF", "Canon EOS Cinema"},
      {CanonEosCard(), "DCIM/100EOS5D/MVI_0001.MOV", "Canon EOS Consumer"},
      {CanonEosCard(), "DCIM/100CANON/MVI_0100.MOV", "Apple"},
      {GoProCard(), "DCIM/100GOPRO/GOPR0001.MP4", "GoPro Hero"},
      {P2Card(), "CONTENTS/AUDIO/0001AB00.MXF", "none"},
  };
  for (const auto& c : cases) {
    // A fresh card is built for each case, with names as written; other casing is not covered
    // here.
    Card card(c.card, false);
    EXPECT_EQ(FirstMatch(card.path(c.clip)), c.utility) << c.clip;
  }
}

}  // namespace
