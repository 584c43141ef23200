/*
 * Fixes the command line of the child and the name it has to register, then leaves starting,
 * waiting and reaping to the base launcher's launch.
 */
#include "tasks/ORVMetadataServiceLauncher.h"

#include <signal.h>

#include "platform/foundation/date.h"
#include "tasks/ORVMetadataProtocols.h"

ORVMetadataServiceLauncher::ORVMetadataServiceLauncher(int lookups)
    : CCSServiceLauncher({
          .description = "metadata service",
          .protocol = &ORVMetadataDelegate(),
          .lookups = lookups,
          .signalWhenSilent = SIGKILL,
      }) {}

CCSServiceLauncher::Launched ORVMetadataServiceLauncher::launchForParent(const std::string& programPath,
                                                                         const std::string& parentName,
                                                                         const std::function<void(pid_t)>& started) {
  // One string serves both the child's "broadcastName" argument and the callback below, which
  // captures its own copy, so both sides use the same name.
  const std::string broadcast = parentName + "-" + platform::CurrentReferenceSecondsText();
  return launch(
      programPath, {"parent", parentName, "broadcastName", broadcast}, [broadcast](pid_t) { return broadcast; },
      started);
}
