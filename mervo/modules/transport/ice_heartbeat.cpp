/*
 * Runs the keep-alive schedule on a repeating loop timer. Each tick restarts the schedule if an
 * answer came, sends another keep-alive, or moves to the next stage and swaps the timer for a
 * faster one. When the last stage runs out, the timer is cancelled and the time-out callback runs
 * in place of a keep-alive.
 */
#include "mervo/modules/transport/ice_heartbeat.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/weak_callback.h"

namespace mervo {

IceHeartbeat::IceHeartbeat(net::EventLoop* loop) : loop_(loop) {
  MERVO_LOG_INFO("IceHeartbeat ctor %p", static_cast<void*>(this));
}

IceHeartbeat::~IceHeartbeat() {
  MERVO_LOG_INFO("IceHeartbeat dtor %p", static_cast<void*>(this));
  cancelTimer();
  heartbeatCallback_ = nullptr;
  timeoutCallback_ = nullptr;
}

int32_t IceHeartbeat::NextStage(int32_t stage) {
  // Stage 2 gives 3, and stage 3 gives 4, the time-out; a negative stage gives 4 too.
  return (stage >= 0 && stage < kStageCount - 1) ? stage + 1 : kTimedOutStage;
}

void IceHeartbeat::start() {
  MERVO_LOG_INFO("IceHeartbeat[%p] start", static_cast<void*>(this));
  if (timer_) return;
  createTimer();
  beat();
}

void IceHeartbeat::restart() {
  MERVO_LOG_DEBUG("IceHeartbeat[%p] restart", static_cast<void*>(this));
  // Must come before createTimer, which overwrites the record and would leave the old timer
  // running with no way to cancel it.
  cancelTimer();
  changeStage(0);
  count_ = 0;
  responseReceived_ = false;
  createTimer();
  beat();
}

void IceHeartbeat::checkTimerout() {
  MERVO_LOG_DEBUG("IceHeartbeat checkTimerout %p", static_cast<void*>(this));
  if (responseReceived_) {
    restart();
    return;
  }
  if (stage_ < 0 || stage_ >= kStageCount) return;  // a tick already queued when the time-out came
  ++count_;
  // In stage 1 the ticks 1 to 9 send from here; tick 10 changes the stage and sends the first
  // keep-alive of stage 2 below.
  if (count_ < kStages[stage_].silentTicks) {
    beat();
    return;
  }
  cancelTimer();
  changeStage(NextStage(stage_));
  if (stage_ == kTimedOutStage) {
    // The timer and the stage are settled by now, so the callback finds the timed-out state.
    if (timeoutCallback_) timeoutCallback_();
    return;
  }
  count_ = 0;
  createTimer();
  beat();
}

void IceHeartbeat::createTimer() {
  // Throws std::bad_weak_ptr when not owned by a shared pointer.
  auto tick = makeWeakCallback(shared_from_this(), &IceHeartbeat::checkTimerout);
  timer_ = loop_->runEvery(kStages[stage_].intervalSeconds, std::move(tick));
}

void IceHeartbeat::changeStage(int32_t stage) {
  if (stage != stage_) MERVO_LOG_INFO("IceHeartbeat stage from %d to %d", stage_, stage);
  stage_ = stage;
}

// The record is kept after cancelling, so `start` stays a no-op.
void IceHeartbeat::cancelTimer() {
  if (timer_) loop_->cancel(*timer_);
}

void IceHeartbeat::beat() const {
  if (heartbeatCallback_) heartbeatCallback_();
}

}  // namespace mervo
