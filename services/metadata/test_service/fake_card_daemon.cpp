// The metadata service with the stand-in card utilities of the tests
// registered before it starts.
#include "services/metadata/AppDelegate.h"
#include "services/metadata/test_service/fake_card_utilities.h"

int main(int argc, char** argv) {
  orv_fakes::RegisterFakeCardUtilities();
  return ORVMetadataDaemonMain(argc, argv);
}
