// The transcode service over the fake conversion engine and list road, with
// the parent watch interval a test sets in the environment.
#include "testing/programs/transcode_test_daemon/FakeConversionEngine.h"
#include "testing/seams/test_setting.h"

int main() {
  return ORVTranscodeDaemonMain(std::make_shared<FakeConversionEngine>(), std::make_shared<FakeListConversionRoad>(),
                                platform::TestSecondsSetting(platform::kParentWatchSecondsTestSetting));
}
