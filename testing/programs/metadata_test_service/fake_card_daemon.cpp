// The metadata service with the stand-in card utilities of the tests
// registered before it starts, and the parent watch interval a test sets in
// the environment.
#include "services/metadata/AppDelegate.h"
#include "testing/programs/metadata_test_service/fake_card_utilities.h"
#include "testing/seams/test_setting.h"

int main(int argc, char** argv) {
  orv_fakes::RegisterFakeCardUtilities();
  return ORVMetadataDaemonMain(argc, argv, platform::TestSecondsSetting(platform::kParentWatchSecondsTestSetting));
}
