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
inline bool waitUntil(const std::function<bool()>& done, int boundMs = kSafetyLimitMs) {
  QDeadlineTimer guard(boundMs);
  while (!done() && !guard.hasExpired()) {
    QCoreApplication::processEvents();
    platform::dispatch::runMainQueueUntilIdle();
    if (!done()) QThread::msleep(1);
  }
  return done();
}

}  // namespace testsupport
