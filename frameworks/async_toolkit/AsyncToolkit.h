#pragma once

// The AsyncToolkit framework: cancellation tokens, block helpers on threads,
// long-living threads, repeating dispatch timers and a dispatch-group
// holder, plus its version symbols. The application links it.

#include "frameworks/async_toolkit/ASYBlockThread.h"
#include "frameworks/async_toolkit/ASYCancellationToken.h"
#include "frameworks/async_toolkit/ASYDispatchGroupWrapper.h"
#include "frameworks/async_toolkit/ASYDispatchTimer.h"
#include "frameworks/async_toolkit/ASYLongLivingThread.h"

extern "C" {
extern const double AsyncToolkitVersionNumber;
extern const unsigned char AsyncToolkitVersionString[];
}
