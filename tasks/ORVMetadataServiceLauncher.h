// The metadata service's launcher: starts a metadata service for one
// request, with the name of the application it answers and a connection name
// of its own, waits for it to register that name and owns the child until it
// is reaped. A service that has not registered within its look-ups is killed
// and reaped, since nothing would ever give it work.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "tasks/CCSServiceLauncher.h"

class ORVMetadataServiceLauncher : public CCSServiceLauncher {
 public:
  // `lookups`: look-ups of a new service's name, 100 ms apart; a loaded
  // machine can take seconds to start one.
  explicit ORVMetadataServiceLauncher(int lookups);

  // Starts the program (an absolute path) with the arguments
  // "parent" <parentName> "broadcastName" <parentName>-<seconds>; the proxy
  // answers ORVMetadataDelegate. `started` runs with the process id before
  // the wait.
  Launched launchForParent(const std::string& programPath, const std::string& parentName,
                           const std::function<void(pid_t)>& started = nullptr);
};
