// ORVMetadataDaemon: one process per discovery request, started by the
// application with "parent" <its connection name> and "broadcastName" <the
// name this service registers>.
#include "frameworks/comm_toolkit/CommToolkit.h"
#include "services/metadata/AppDelegate.h"

int main(int argc, char** argv) {
  // The service links CommToolkit; reading its version keeps the link.
  [[maybe_unused]] volatile double toolkitVersion = CommToolkitVersionNumber;
  return ORVMetadataDaemonMain(argc, argv);
}
