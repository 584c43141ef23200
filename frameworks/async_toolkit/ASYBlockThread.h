#pragma once

// Block helpers on threads. A block handed to another thread runs through
// that thread's run loop, so that thread must run its loop for the block to
// run. The helpers answer false when the block cannot run now: the target
// loop is not running (the block waits, and a log line says so) or the
// target thread has ended (the block is dropped, also with a log line).

#include "platform/dispatch/run_loop.h"

#include <memory>

using ASYBlock = platform::DispatchBlock;

// Calls the block.
void ASYRunBlock(const ASYBlock& block);

// On the calling thread the block runs at once, before this returns;
// otherwise it is queued to the thread without waiting.
bool ASYPerformBlock(const std::shared_ptr<platform::Thread>& thread, ASYBlock block);

// Queues the block to the thread's run loop, waiting until it has run when
// asked. Waiting for the calling thread itself runs the block at once.
bool ASYPerformBlockWaitUntilDone(const std::shared_ptr<platform::Thread>& thread, ASYBlock block, bool waitUntilDone);

// After the delay, counted on the calling thread's run loop (which must run),
// ASYPerformBlock of the block on the thread.
bool ASYPerformBlockAfterDelay(const std::shared_ptr<platform::Thread>& thread, ASYBlock block, double delay);

// ASYPerformBlock on the main thread.
bool ASYPerformBlockOnMainThread(ASYBlock block);

// Runs the block on a new background thread.
void ASYPerformBlockInBackground(ASYBlock block);
