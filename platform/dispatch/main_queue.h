#pragma once

#include "platform/dispatch/queue.h"

#include <memory>

namespace platform::dispatch {

// The main queue: serial, run by the Qt event loop of the QCoreApplication on
// the main thread. Each block is one queued invocation on the application
// object, so blocks keep their submission order across threads and also run
// inside nested event loops (modal dialogs).
//
// It needs a QCoreApplication (test binaries create one in main()). Without
// one, and after it is gone, submitted blocks are dropped with a warning; a
// sync() from another thread then returns without running its block.
// sync() called on the main thread runs the block inline; called from
// another thread it waits for the main thread, so the main thread must not
// be waiting for that thread at the time.
std::shared_ptr<Queue> mainQueue();

// True on the thread of the QCoreApplication (before one exists: on the
// thread that started the process).
bool isMainThread();

// Runs the block now when already on the main thread, else submits it
// asynchronously to the main queue.
void performOnMain(Queue::Block block);

// For tests, on the main thread: runs main-queue blocks until none is
// pending, including blocks that those blocks submit.
void runMainQueueUntilIdle();

}  // namespace platform::dispatch
