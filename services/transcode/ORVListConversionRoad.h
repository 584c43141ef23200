// The list road of the transcode service (reader set-up, execution and
// writer pumps), as the service delegate hands a media list task to it. The
// road reports through the two list-road report operations of AppDelegate.
#pragma once

#include <memory>

#include "tasks/CCSInternalDistributedTask.h"

class AppDelegate;

class ORVListConversionRoad {
 public:
  virtual ~ORVListConversionRoad() = default;
  // Runs synchronously on the calling queue and ends with exactly one
  // conversionTasksEndedForTask:outputFile:conversionError: on `service`.
  virtual void new_executeConversionListTask(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                             AppDelegate& service) = 0;
};

// A build without the list road: every list task ends at once with an error.
class ORVUnavailableListConversionRoad : public ORVListConversionRoad {
 public:
  void new_executeConversionListTask(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                     AppDelegate& service) override;
};
