/*
 * Logging threads copy lines and events into two bounded queues, and one worker per queue masks
 * the entries and passes them to the receivers. Users are counted: the first start launches the
 * workers, and the last release lets them empty their queues before joining them. One lock covers
 * both receivers and is held during each delivery, so replacing a receiver waits for a running
 * delivery, and a slow receiver holds up both workers.
 */
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/mervo_sdk/logforupload/src/log_intake.h"
#include "mervo/mervo_sdk/src/log_bridge.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_controller_link.h"

#include <cstdlib>
#include <utility>

namespace mervo {

NqRTCLogCallBackProvider& NqRTCLogCallBackProvider::getInstance() {
  // Never destroyed: a destructor at exit would drain into receivers that
  // static destruction may already have removed.
  static NqRTCLogCallBackProvider* const instance = new NqRTCLogCallBackProvider();
  return *instance;
}

// The log controller is looked up here, before the first start registers
// the exit handler, so the handler runs before the controller is destroyed.
NqRTCLogCallBackProvider::NqRTCLogCallBackProvider() : intake_(processLogIntake()) {}

void NqRTCLogCallBackProvider::start() {
  static std::once_flag exitHandler;
  std::call_once(exitHandler, [] { std::atexit(&NqRTCLogCallBackProvider::releaseAtExit); });
  std::lock_guard<std::mutex> lock(startMutex_);
  if (users_ <= 0) {
    // The queues must run before the threads start: popAll on a stopped, empty queue returns
    // false, and the worker would end at once.
    lines_.setRunning(true);
    events_.setRunning(true);
    lineThread_ = std::thread(&NqRTCLogCallBackProvider::lineWorker, this);
    eventThread_ = std::thread(&NqRTCLogCallBackProvider::eventWorker, this);
    accepting_.store(true, std::memory_order_release);
  }
  ++users_;
}

void NqRTCLogCallBackProvider::release(bool force) {
  std::lock_guard<std::mutex> lock(startMutex_);
  if (users_ <= 0) return;
  const int32_t before = users_--;
  // With three users a plain release leaves two and the workers run on; a forced one drops the
  // count to 0 and stops them. startMutex_ stays held while they drain, so a concurrent start
  // waits for the old threads to end. The stopping call must not come from a worker's own
  // delivery, since that thread would be joining itself.
  if (before == 1 || force) {
    users_ = 0;
    stopWorkers();
  }
}

void NqRTCLogCallBackProvider::stopWorkers() {
  accepting_.store(false, std::memory_order_release);
  // Each join returns only after popAll has handed out the remaining entries. The event worker
  // still runs while the last lines go out.
  lines_.setRunning(false);
  if (lineThread_.joinable()) lineThread_.join();
  events_.setRunning(false);
  if (eventThread_.joinable()) eventThread_.join();
}

void NqRTCLogCallBackProvider::releaseAtExit() {
  NqRTCLogCallBackProvider& provider = getInstance();
  // Comes before callbackMutex_ is taken: the draining workers need that lock to deliver, so
  // holding it here would block the join forever. The receivers are cleared afterwards so that the
  // drained entries still reach them.
  provider.release(true);
  // Whatever a later start would drain goes nowhere now.
  std::lock_guard<std::mutex> lock(provider.callbackMutex_);
  provider.callback_ = nullptr;
  provider.intake_ = nullptr;
}

void NqRTCLogCallBackProvider::setCallback(NqRTCLogCallback* callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  callback_ = callback;
}

void NqRTCLogCallBackProvider::setLogIntake(LogIntake* intake) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  intake_ = intake;
}

void NqRTCLogCallBackProvider::onLog(LogLineRef line, int32_t level, int32_t category) {
  // A null pointer or a negative length becomes an empty line, which is still queued.
  const size_t length = line.data && line.length > 0 ? static_cast<size_t>(line.length) : 0;
  // The push succeeds with 1500 entries waiting and fails with 1501. It does not ask whether the
  // workers run, so lines logged while stopped wait for the next start.
  const bool queued = lines_.pushWith(kMaxWaitingEntries, [&](LineEntry& slot) {
    slot.level = level;
    slot.category = category;
    slot.text.assign(line.data ? line.data : "", length);
  });
  if (!queued) droppedLines_.fetch_add(1, std::memory_order_relaxed);
}

void NqRTCLogCallBackProvider::onEvent(nlohmann::json&& value, int32_t category, const std::string& userId,
                                       const std::string& roomId) {
  const bool queued = events_.pushWith(kMaxWaitingEntries, [&](EventEntry& slot) {
    slot.category = category;
    slot.userId = userId;
    slot.roomId = roomId;
    // A null value, {} and [] are all stored as null. When the queue is full this code does not
    // run, and the caller's value is not moved from.
    if (value.empty()) {
      slot.payload = nullptr;
    } else {
      slot.payload = std::move(value);
    }
  });
  if (!queued) {
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Dropped events returned above and are not counted; otherwise a waiter's target could never be
  // reached.
  std::lock_guard<std::mutex> lock(deliveredMutex_);
  ++eventsQueued_;
}

bool NqRTCLogCallBackProvider::waitEventsDelivered(std::chrono::milliseconds bound) {
  if (!accepting_.load(std::memory_order_acquire)) return true;
  std::unique_lock<std::mutex> lock(deliveredMutex_);
  // Fixed at the time of the call, so later events do not prolong the wait. With 7 queued and 5
  // delivered it waits for 7, or returns false when the bound runs out.
  const uint64_t target = eventsQueued_;
  return deliveredCond_.wait_for(lock, bound, [&] { return eventsDelivered_ >= target; });
}

void NqRTCLogCallBackProvider::lineWorker() {
  std::vector<LineEntry> batch;
  size_t count = 0;
  while (lines_.popAll(batch, count)) {
    for (size_t i = 0; i < count; ++i) {
      LineEntry& entry = batch[i];
      // Masked here, off the logging thread: both receivers get the same text.
      std::string text = maskLogLine(entry.text);
      // Swapping with an empty string frees the storage, which clear() would keep; one very long
      // line thus does not leave its slot large.
      if (entry.text.capacity() > kKeptTextCapacity) std::string().swap(entry.text);
      const char* category = logCategoryName(entry.category);
      std::lock_guard<std::mutex> lock(callbackMutex_);
      // The callback goes first because the next step moves the text away.
      if (callback_) callback_->onLog(text.c_str(), entry.level, category);
      if (intake_) intake_->postLog(nlohmann::json(std::move(text)), entry.level, category);
    }
  }
}

void NqRTCLogCallBackProvider::eventWorker() {
  std::vector<EventEntry> batch;
  size_t count = 0;
  while (events_.popAll(batch, count)) {
    for (size_t i = 0; i < count; ++i) {
      EventEntry& entry = batch[i];
      nlohmann::json payload = maskJsonSecrets(entry.payload);
      // Frees the JSON tree now instead of keeping it until the slot is filled again.
      entry.payload = nullptr;
      {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        if (intake_) intake_->postEvent(entry.userId, entry.roomId, std::move(payload), logCategoryName(entry.category));
      }
    }
    // Counted per batch and even without an intake, so waiters are released when events are
    // discarded too. A waiter for the first of ten events in a batch wakes after the tenth.
    if (count != 0) {
      std::lock_guard<std::mutex> lock(deliveredMutex_);
      eventsDelivered_ += count;
      deliveredCond_.notify_all();
    }
  }
}

}  // namespace mervo
