#pragma once

#include "platform/dispatch/main_queue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace testsupport {

// Only against a hang; never a measured duration.
constexpr int kSafetyLimitMs = 20000;

// Runs the Qt events and the main queue until `done` holds or the bound passes.
// True once `done` was seen to hold: a state that holds only for a moment
// (a window manager restacking, say) must not be asked again and lost.
inline bool waitUntil(const std::function<bool()>& done, int boundMs = kSafetyLimitMs) {
  QDeadlineTimer guard(boundMs);
  while (true) {
    if (done()) return true;
    if (guard.hasExpired()) return false;
    QCoreApplication::processEvents();
    platform::dispatch::runMainQueueUntilIdle();
    if (done()) return true;
    QThread::msleep(1);
  }
}

}  // namespace testsupport
