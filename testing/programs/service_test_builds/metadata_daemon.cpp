// ORVMetadataDaemon as the tests build it: the shipped service, with the
// parent watch interval a test sets in the environment.
#include "frameworks/comm_toolkit/CommToolkit.h"
#include "services/metadata/AppDelegate.h"
#include "testing/seams/test_setting.h"

int main(int argc, char** argv) {
  // The service links CommToolkit; reading its version keeps the link.
  [[maybe_unused]] volatile double toolkitVersion = CommToolkitVersionNumber;
  return ORVMetadataDaemonMain(argc, argv, platform::TestSecondsSetting(platform::kParentWatchSecondsTestSetting));
}
