// ORVTranscodeDaemon as the tests build it: the shipped service, with the
// parent watch interval a test sets in the environment.
#include "services/transcode/AppDelegate.h"
#include "services/transcode/ORVConversionTranscodeEngine.h"
#include "services/transcode/ORVMediaListConversionRoad.h"
#include "testing/seams/test_setting.h"

int main() {
  ORVMediaListConversionRoad::returnFreedPictureMemoryToTheSystem();
  ORVMediaListConversionRoad::registerArchivableClasses();
  return ORVTranscodeDaemonMain(std::make_shared<ORVConversionTranscodeEngine>(),
                                std::make_shared<ORVMediaListConversionRoad>(),
                                platform::TestSecondsSetting(platform::kParentWatchSecondsTestSetting));
}
