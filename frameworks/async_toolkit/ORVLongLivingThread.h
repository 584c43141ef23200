#pragma once

// The application's own name for the long-living thread; the same behaviour.

#include "frameworks/async_toolkit/ASYLongLivingThread.h"

class ORVLongLivingThread : public ASYLongLivingThread {
 public:
  using ASYLongLivingThread::ASYLongLivingThread;
};
