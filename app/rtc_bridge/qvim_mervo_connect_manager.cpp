/*
 * Counts one-second ticks on the main queue and hands a code to the callback at set counts.
 * create() arms the timer with a handler that owns the counter, a cycle that lasts until
 * releaseTimer() ends it.
 */
#include "app/rtc_bridge/qvim_mervo_connect_manager.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"

#include <chrono>

namespace {
constexpr std::chrono::seconds kTick{1};
}  // namespace

std::shared_ptr<QvIMMERVOConnectManager> QvIMMERVOConnectManager::create() {
  std::shared_ptr<QvIMMERVOConnectManager> counter(new QvIMMERVOConnectManager());
  counter->timeCount_ = 1;
  counter->mervoTimer_ = platform::dispatch::createTimerSource(platform::dispatch::mainQueue());
  counter->mervoTimer_->setEventHandler([self = counter] { self->timerCount(); });
  counter->mervoTimer_->setTimer(kTick, kTick, std::chrono::milliseconds(0));
  counter->mervoTimer_->resume();
  return counter;
}

QvIMMERVOConnectManager::~QvIMMERVOConnectManager() {
  WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-rtc][mac-mervo] QvIMMERVOConnectManager - 释放");
}

void QvIMMERVOConnectManager::timerCount() {
  int64_t code = -1;
  if (timeCount_ == kTipCount) code = kTipCode;
  if (timeCount_ == kStopShareCount) code = kStopShareCode;
  if (timeCount_ == kReenterCount) code = kReenterCode;
  if (code >= 0 && callBack_) callBack_(code);
  // Raised after the comparison, so starting from 1 the fifth tick compares 5.
  ++timeCount_;
}

void QvIMMERVOConnectManager::releaseTimer() {
  if (!mervoTimer_) return;
  // Emptied before the cancel, so a second call returns above. The handler may hold the last
  // reference, so no member is touched after it.
  auto timer = std::move(mervoTimer_);
  timer->cancel();
}
