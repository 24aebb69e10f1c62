#pragma once

// What the waiting room's fixtures share: a host address that stays closed
// and the manual clock its timers read, with the steps that let them run.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <memory>
#include <string>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"

namespace wait_room_test {

// A loopback address nothing listens on, so the waiting room's host link
// stays away from the host's real port.
inline std::string closedHostUrl() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const std::string url = "ws://localhost:" + std::to_string(probe.serverPort());
  probe.close();
  return url;
}

// Mixed into a fixture before its controller, so the controller's timers go
// while the clock is still in place.
class ManualClockSteps {
 public:
  void idle() {
    QCoreApplication::processEvents();
    platform::dispatch::runMainQueueUntilIdle();
  }
  void advance(platform::dispatch::Duration by) {
    idle();
    clock_->advance(by);
    idle();
  }

  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
};

}  // namespace wait_room_test
