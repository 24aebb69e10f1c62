/*
 * Relays events from the room core, capture sources and devices to the application's registered
 * callbacks. An event enters on its producer's thread, goes to the facade's message loop through
 * postLoopHop, where the log report and the facade are brought up to date, and from there through
 * postUserHop to the callback pool, where the registry is walked. Beside this path, a work thread
 * collects statistics and calls the callbacks directly. The paths share the registry under one
 * recursive mutex, the stopped_ flag and the local user id. A hub is made by create, and its
 * deletion waits for the hops that are counted in userHops_.
 */
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_participant_manager.h"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

namespace mervo {

namespace {

// Lets a caller settle once whether it logs at info level, so that it can skip fetching the user
// id and keep its opening and closing lines paired even if the level changes in between.
bool infoLines() { return kLogInfo <= logLevel(); }

// Building a std::string from a null pointer is undefined behaviour, so null becomes an empty
// string here. The copy also lets the text travel into a posted task after the caller's buffer is
// gone.
std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The public stream type of a local simulcast layer.
int32_t streamTypeOfLayer(SimulcastType layer) {
  // Big is 0, middle is 3 and small is 1. The number 2 is absent because the screen handlers in
  // this code use it for the screen stream. A value outside the three layers is logged and then
  // treated as big, so the event still goes through with type 0.
  switch (layer) {
    case SimulcastType::kBig:
      return 0;
    case SimulcastType::kMiddle:
      return 3;
    case SimulcastType::kSmall:
      return 1;
  }
  MERVO_LOG_ERROR("invalid simulcast type:%d", static_cast<int>(layer));
  return 0;
}

}  // namespace

// The hub has to be owned by a shared_ptr before its thread starts, because startWorkThread takes
// a weak reference to it and that would be empty without an owner. std::make_shared cannot be
// used, since it takes no custom deleter and retire must run in place of a plain delete.
std::shared_ptr<NqRTCCoreCallback> NqRTCCoreCallback::create(NqRTCHubFacade* facade,
                                                             std::shared_ptr<NqRTCLogReport> report,
                                                             const Clock& clock) {
  std::shared_ptr<NqRTCCoreCallback> hub(new NqRTCCoreCallback(facade, std::move(report), clock), &retire);
  hub->startWorkThread();
  return hub;
}

NqRTCCoreCallback::NqRTCCoreCallback(NqRTCHubFacade* facade, std::shared_ptr<NqRTCLogReport> report,
                                     const Clock& clock)
    : facade_(facade), logReport_(std::move(report)), clock_(clock) {
  // Set before the thread exists: statisticsRounds returns at once when it finds running_ false,
  // so a later assignment could leave the hub without statistics.
  running_.exchange(true);
  stopped_.exchange(false);
}

// Runs as the shared_ptr's deleter, on whichever thread drops the last owner. Tasks that hold the
// hub by plain pointer may still be queued then, so the hub is not deleted at once. A marker is
// put behind them on the loop, and when it runs, the hops queued ahead of it have finished.
void NqRTCCoreCallback::retire(NqRTCCoreCallback* hub) {
  // Set before the marker is posted, so hops that run from now on see it and skip their body,
  // while the counted ones still lower the count. The release store pairs with the acquire load in
  // the posted tasks.
  hub->gone_.store(true, std::memory_order_release);
  // No owner is left, so no hop can be posted after this marker. A loop that
  // refuses it has run its last task already. No Use: the marker may end
  // the hub, and its counts, before this call returns.
  NqRTCHubFacade* const facade = hub->facade_.get();
  MsgLoop* loop = facade != nullptr ? facade->hubMsgLoop() : nullptr;
  // A successful post hands the hub over to the marker, and nothing here may touch it afterwards.
  // With no facade, no loop or a refused post, the last step is done directly on this thread.
  if (loop != nullptr && loop->postTask([hub] { hub->retireAfterUserHops(); })) return;
  hub->retireAfterUserHops();
}

// Sets the retiring bit and looks at the value before it. Zero means no counted hop is outstanding
// and the hub ends here. Otherwise the deletion is left to the last endUserHop. Since both sides
// use atomic read-and-modify operations on the same counter, exactly one of them deletes.
void NqRTCCoreCallback::retireAfterUserHops() {
  if (userHops_.fetch_or(kRetiring, std::memory_order_acq_rel) == 0) delete this;
}

// Gives back one counted hop. With two hops left at retirement the counter holds kRetiring | 2:
// the first call finds that value and only lowers it, the second finds kRetiring | 1 and deletes
// the hub. Before retirement the bit is missing, so reaching zero deletes nothing. A caller must
// not use the hub after this call.
void NqRTCCoreCallback::endUserHop() {
  if (userHops_.fetch_sub(1, std::memory_order_acq_rel) == (kRetiring | 1)) delete this;
}

// Ends the work thread before the members go, since that thread reads the registry, the clock and
// the statistics buffers through a plain pointer.
NqRTCCoreCallback::~NqRTCCoreCallback() {
  // A joinable thread destroyed would end the process.
  if (workThread_.joinable()) {
    {
      // The flag is cleared under the mutex that waitOnClock holds while it tests it. Without the
      // lock, the change and its notification could fall between that test and the wait, and the
      // thread would sleep out its full span before the join could finish.
      std::lock_guard<std::mutex> lock(waitMutex_);
      running_.exchange(false);
    }
    waitCond_.notify_all();
    // The work thread can be the one that runs this destructor, when it dropped the last owner
    // itself. Joining itself would fail, so it is detached and told through a flag that lives
    // outside the hub. statisticsRounds reads that flag and returns without touching another
    // member.
    if (workThreadId_ == std::this_thread::get_id()) {
      destroyedOnWorkThread_->store(true);
      workThread_.detach();
    } else {
      workThread_.join();
    }
  }
  std::lock_guard<std::recursive_mutex> lock(callbacksMutex_);
  callbacks_.clear();
  logReport_.reset();
}

void NqRTCCoreCallback::startWorkThread() {
  // std::thread raises the system error itself when it cannot start.
  workThread_ = std::thread([this, weak = weak_from_this(), gone = destroyedOnWorkThread_] {
    // Stored before the rounds begin, so any callback made from this thread already finds the
    // right id when StopWorkThread or the destructor compares against it.
    workThreadId_.store(std::this_thread::get_id());
    statisticsLoop(weak, *gone);
  });
  workThreadMade_ = true;
}

// ---- Registry ----

void NqRTCCoreCallback::addCallBack(NqRTCCloudCallback* cb) {
  MERVO_LOG_INFO("trace:mervo::NqRTCCoreCallback::addCallBack:%p", static_cast<void*>(cb));
  if (cb == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(callbacksMutex_);
  // A callback is registered once however often it is added; otherwise it would hear every event
  // twice. Slots emptied by removeCallBack are not reused: a callback added again gets a new slot
  // at the end, and if that happens inside a walk, the walk still reaches it, as the size is read
  // anew on each step.
  if (std::find(callbacks_.begin(), callbacks_.end(), cb) != callbacks_.end()) return;
  callbacks_.push_back(cb);
}

// Once this returns, the callback gets no further call. From another thread it waits for the
// mutex, and so for a walk in progress. From inside a callback the recursive mutex lets it
// through, and the walk finds the slot empty.
void NqRTCCoreCallback::removeCallBack(NqRTCCloudCallback* cb) {
  MERVO_LOG_INFO("trace:mervo::NqRTCCoreCallback::removeCallBack:%p", static_cast<void*>(cb));
  if (cb == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(callbacksMutex_);
  auto it = std::find(callbacks_.begin(), callbacks_.end(), cb);
  // The slot is emptied instead of erased, because a walk further up this thread's stack may be
  // going through the list by index. Erasing would shift the later entries down and make that walk
  // skip one.
  if (it != callbacks_.end()) *it = nullptr;
}

// The caller must hold callbacksMutex_, which this walk does not take itself. The mutex stays
// locked while application code runs, and that is why it is recursive: a handler may add or remove
// callbacks from inside its call.
template <typename Call>
void NqRTCCoreCallback::forEachCallback(Call&& call) {
  // By index: an add from inside a call may move the list.
  for (size_t i = 0; i < callbacks_.size(); ++i) {
    NqRTCCloudCallback* cb = callbacks_[i];
    if (cb != nullptr) call(cb);
  }
}

// ---- Lifecycle ----

void NqRTCCoreCallback::StopCoreCallback(bool stopped) {
  MERVO_LOG_INFO("StopCoreCallback In");
  // Sets a flag and no more. Tasks already queued still run but return when they read it, and a
  // hop that has passed its test finishes its calls, as nothing here waits for it. Passing false
  // lets events through again.
  stopped_.exchange(stopped);
  MERVO_LOG_INFO("StopCoreCallback Out");
}

// Ends the statistics thread and waits for it, unless the caller is that thread. In that case the
// flag alone is set, and the thread ends once its current callback has returned.
void NqRTCCoreCallback::StopWorkThread() {
  MERVO_LOG_INFO("StopWorkThread In");
  // Held through the sleep and the join, so two threads that stop at the same time cannot both
  // join. The second one finds the thread no longer joinable and skips it.
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    running_.exchange(false);
  }
  waitCond_.notify_all();
  // Never on the work thread itself (from inside a statistics callback): it
  // would wait for itself.
  if (workThreadMade_ && std::this_thread::get_id() != workThreadId_) {
    // This sleep runs its full length although running_ is already false, because the wait is made
    // with statisticsWait off and so does not look at the flag.
    waitOnClock(kStopSleepMs, false);
    if (workThread_.joinable()) workThread_.join();
  }
  MERVO_LOG_INFO("StopWorkThread Out");
}

// Waits for a span measured on clock_, not on the condition variable's own time. It returns false
// only for a statistics wait that was cut short by running_ going false. The start, end and
// deadline of a wait are recorded under waitMutex_ and announced, so another thread waiting on the
// same condition can follow them.
bool NqRTCCoreCallback::waitOnClock(int64_t spanMs, bool statisticsWait) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  // The deadline is fixed once, so early wakeups do not lengthen the wait. With the clock at 10000
  // and a span of 500 the deadline is 10500; a wakeup at 10200 leaves 300 to wait, and one at
  // 10500 or later ends the loop.
  const int64_t deadline = clock_.nowMs() + spanMs;
  if (statisticsWait) {
    ++waitsBegun_;
    waitDeadline_ = deadline;
    waitSpan_ = spanMs;
  } else {
    stopSleeping_ = true;
    stopDeadline_ = deadline;
  }
  waitCond_.notify_all();
  bool full = true;
  for (;;) {
    // Tested on each pass with the mutex held, before the time left is looked at. A stop is
    // therefore noticed at the next wakeup, and also when running_ was false before the wait
    // began.
    if (statisticsWait && !running_.load()) {
      full = false;
      break;
    }
    const int64_t left = deadline - clock_.nowMs();
    if (left <= 0) break;
    // A moved test clock wakes the wait through the condition.
    waitCond_.wait_for(lock, std::chrono::milliseconds(left));
  }
  if (statisticsWait) {
    ++waitsEnded_;
  } else {
    stopSleeping_ = false;
  }
  waitCond_.notify_all();
  return full;
}

// The body of the work thread. The end is announced in workEnded_ only when the rounds answer
// true; false means the hub was destroyed on this thread, and then even the mutex is gone.
void NqRTCCoreCallback::statisticsLoop(const std::weak_ptr<NqRTCCoreCallback>& weak, const std::atomic<bool>& gone) {
  xlogRegisterThread("stats");
  if (!statisticsRounds(weak, gone)) return;
  std::lock_guard<std::mutex> lock(waitMutex_);
  workEnded_ = true;
  waitCond_.notify_all();
}

// Repeats short waits and makes one statistics cycle per kReportEveryWaits passes. It returns
// false in a single case, when the hub was destroyed on this thread during a cycle, and the caller
// must then leave the hub alone.
bool NqRTCCoreCallback::statisticsRounds(const std::weak_ptr<NqRTCCoreCallback>& weak, const std::atomic<bool>& gone) {
  if (!running_.load()) return true;
  // Without a facade there is nothing to collect. The thread still goes on waiting in the usual
  // steps, so that stopping and joining it work the same way.
  if (facade_.get() == nullptr) {
    while (running_.load()) waitOnClock(kWorkWaitMs, true);
    return true;
  }
  int counter = 0;
  while (running_.load()) {
    // The cycle comes at the end of a group of passes, not at the start. If kReportEveryWaits were
    // 4, three passes would only wait and the fourth would report and then wait, so the first
    // report comes after three waits.
    if (counter < kReportEveryWaits - 1) {
      ++counter;
    } else {
      counter = 0;
      Cycle cycle;
      {
        // Owned while application code runs here: a report may let the
        // hub's last owner go (a release from inside onNetQuality), and the
        // walk must not go on in a freed hub. The hub is then destroyed
        // when this reference goes, on this thread.
        const std::shared_ptr<NqRTCCoreCallback> self = weak.lock();
        // None: the destructor runs on another thread and joins this one.
        if (!self) return true;
        // The owning reference ends with the enclosing block. If it was the last one, retire runs
        // right there. When it can delete at once, the destructor runs on this thread and sets the
        // flag tested next. When the loop takes the marker, the destructor runs there and joins
        // this thread, which leaves its loop because running_ is cleared.
        cycle = statisticsCycle();
      }
      if (gone.load()) return false;
      // A registry still busy after the retry skips the report and the wait.
      if (cycle == Cycle::kSkipped) continue;
    }
    if (!running_.load()) break;
    waitOnClock(kWorkWaitMs, true);
  }
  return true;
}

// Collects one set of figures from the facade and hands it to the registered callbacks on the work
// thread, without going through the loop or the pool. The figures live in members that are filled
// afresh each time, so nothing of a previous cycle remains if the facade fills in only a part.
NqRTCCoreCallback::Cycle NqRTCCoreCallback::statisticsCycle() {
  localQuality_ = MERVOQualityInfo{};
  remoteQualityTexts_.clear();
  remoteQualities_.clear();
  statistics_ = MERVOStatistics{};
  streamStatistics_ = MERVOStreamStatistics{};
  {
    // The use ends with this block, before the registry is locked and application code runs, so
    // the facade is not held during the callbacks.
    FacadeLink::Use use(facade_, FacadeLink::Side::kOther);
    if (use.get() == nullptr ||
        use.get()->collectStatistics(localQuality_, remoteQualityTexts_, statistics_, streamStatistics_) != 0) {
      // With no facade, or a result other than zero, no callback is made. The caller treats this
      // as a finished cycle and goes on to its normal wait.
      return Cycle::kNothing;
    }
  }
  localQuality_.userId = nullptr;  // the local user
  remoteQualities_.reserve(remoteQualityTexts_.size());
  for (const NqRTCHubFacade::RemoteQuality& remote : remoteQualityTexts_) {
    // Each entry borrows the character pointer of a string in remoteQualityTexts_. That vector
    // must therefore stay unchanged until the walk below is over.
    remoteQualities_.push_back(MERVOQualityInfo{remote.userId.c_str(), remote.quality});
  }

  // The work thread does not block on the registry. A thread that holds it may be waiting in
  // StopWorkThread to join this one, for instance from inside a callback, and blocking here would
  // then stop both of them for good.
  std::unique_lock<std::recursive_mutex> lock(callbacksMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // One retry after a short wait. A stop during that wait makes it return false, and the report
    // is given up so that the thread can end.
    if (!waitOnClock(kRegistryRetryMs, true)) return Cycle::kSkipped;
    if (!lock.try_lock()) return Cycle::kSkipped;
  }
  // An empty list is passed as a null pointer with count 0, so handlers must go by the count.
  const MERVOQualityInfo* remote = remoteQualities_.empty() ? nullptr : remoteQualities_.data();
  const auto count = static_cast<uint32_t>(remoteQualities_.size());
  // Three calls per entry: a callback that removed itself in one of them
  // (and may be freed) gets none of the rest.
  for (size_t i = 0; i < callbacks_.size(); ++i) {
    NqRTCCloudCallback* const cb = callbacks_[i];
    if (cb == nullptr) continue;
    cb->onNetQuality(localQuality_, remote, count);
    // The stored pointer is compared but not followed, so this is valid even if the object has
    // been deleted. The slot is read by index again because an add during the call may have moved
    // the vector's storage.
    if (callbacks_[i] != cb) continue;
    cb->onStatistics(statistics_);
    if (callbacks_[i] != cb) continue;
    cb->onStreamStatistics(streamStatistics_);
  }
  return Cycle::kReported;
}

// ---- Local user id ----

void NqRTCCoreCallback::setLocalUserId(const std::string& userId) {
  // A new string is made for each change and the old one is left as it was. Readers that still
  // hold the previous text, for example across a hop's log lines, can go on using its characters
  // after the id has changed.
  auto text = std::make_shared<const std::string>(userId);
  std::lock_guard<std::mutex> lock(userIdMutex_);
  userId_ = std::move(text);
}

// Hands out a share of the current text, so the mutex is held just for copying the pointer. The
// characters stay valid for as long as the caller keeps the result.
std::shared_ptr<const std::string> NqRTCCoreCallback::localUserIdShared() const {
  std::lock_guard<std::mutex> lock(userIdMutex_);
  return userId_;
}

std::string NqRTCCoreCallback::localUserId() const { return *localUserIdShared(); }

// ---- The three hops ----

template <typename Body>
void NqRTCCoreCallback::hop(const char* name, Body&& body) {
  // The level and the user id are taken once for the whole hop. uid stays null while info lines
  // are off, so each use of it must depend on this same value; asking for the level again could
  // find it raised and follow a null pointer.
  const bool lines = infoLines();
  std::shared_ptr<const std::string> uid;
  if (lines) {
    uid = localUserIdShared();
    MERVO_LOG_INFO("%s In,userid(%s)", name, uid->c_str());
  }
  // A stopped hub still writes the opening line but neither runs the body nor writes the other two
  // lines. An opening line without a closing one is therefore normal in the log.
  if (stopped_.load()) return;
  if (lines) MERVO_LOG_INFO("[notification] %s,userid(%s)", name, uid->c_str());
  body();
  if (lines) MERVO_LOG_INFO("%s Out,userid(%s)", name, uid->c_str());
}

// The last hop of an event, run as a task of the callback pool. It differs from hop in taking the
// registry lock and making the call once per registered callback.
template <typename Call>
void NqRTCCoreCallback::userHop(const char* name, Call&& call) {
  const bool lines = infoLines();
  std::shared_ptr<const std::string> uid;
  if (lines) {
    uid = localUserIdShared();
    MERVO_LOG_INFO("%s In,userid(%s)", name, uid->c_str());
  }
  if (stopped_.load()) return;
  if (lines) MERVO_LOG_INFO("[notification] %s,userid(%s)", name, uid->c_str());
  // Taken after the stop test and kept for the whole walk, so two events, or an event and a
  // statistics report, do not reach the callbacks at the same moment from different threads. A
  // slow handler holds up the others, and also a removeCallBack on another thread.
  std::lock_guard<std::recursive_mutex> lock(callbacksMutex_);
  forEachCallback(call);
  if (lines) MERVO_LOG_INFO("%s Out,userid(%s)", name, uid->c_str());
}

// Queues a task on the facade's loop, even if the caller is on that loop already, so the task runs
// after whatever is queued there. Posts from other threads are not counted; posts from the loop
// itself raise userHops_. The event is dropped when there is no facade or no loop.
template <typename Task>
void NqRTCCoreCallback::postLoopHop(Task&& task) {
  bool countedRefused = false;
  {
    // Held until the post is made: the loop lives as long as the facade.
    FacadeLink::Use use(facade_, FacadeLink::Side::kOther);
    MsgLoop* loop = use.get() != nullptr ? use.get()->hubMsgLoop() : nullptr;
    if (loop == nullptr) return;
    if (loop->getThreadId() != std::this_thread::get_id()) {
      // The poster holds the hub: retire() comes later and queues behind.
      loop->postTask([this, task = std::forward<Task>(task)]() mutable {
        // Between the posting and the running the last owner may have gone. The memory is still
        // valid then, as retire's marker stands behind this task, but the event is no longer
        // delivered.
        if (!gone_.load(std::memory_order_acquire)) task(*this);
      });
      return;
    }
    // Posted on the loop by a hop (or a handler inside one) that holds the
    // hub by plain pointer: retire()'s marker may be queued already, ahead
    // of this hop, so the hop is counted like a user hop and keeps the hub.
    userHops_.fetch_add(1, std::memory_order_relaxed);
    // The count is raised before the post, since the task may run and lower it before postTask
    // returns. If the loop refuses the task, its lambda does not run, and the count has to be
    // given back here instead.
    countedRefused = !loop->postTask([this, task = std::forward<Task>(task)]() mutable {
      if (!gone_.load(std::memory_order_acquire)) task(*this);
      endUserHop();
    });
  }
  // Outside the use, which lives in the hub this may end.
  if (countedRefused) endUserHop();
}

// Queues a task on the callback pool, which is where application code is called. The task is
// counted in userHops_, because retire's marker on the loop says nothing about what is still
// waiting in the pool.
template <typename Task>
void NqRTCCoreCallback::postUserHop(Task&& task) {
  std::shared_ptr<ThreadPool> pool;
  {
    // Not held across run(): with no worker the pool runs the hop here.
    FacadeLink::Use use(facade_, FacadeLink::Side::kLoop);
    // The shared pointer keeps the pool alive after the use has ended, so run can be called
    // without holding the facade.
    if (use.get() != nullptr) pool = use.get()->hubCallbackPool();
  }
  if (!pool) return;
  // Posted from a loop hop, or by the facade holding the hub: the count is
  // not retiring yet.
  userHops_.fetch_add(1, std::memory_order_relaxed);
  // With no worker the pool runs it here, inside the loop hop.
  const bool queued = pool->run([this, task = std::forward<Task>(task)]() mutable {
    // A hop that comes after retirement skips the application call but must still reach
    // endUserHop. A count left raised would keep the hub from being deleted.
    if (!gone_.load(std::memory_order_acquire)) task(*this);
    endUserHop();
  });
  // A refused task does not run its lambda, so the count raised above is returned here.
  if (!queued) endUserHop();
}

// ---- Errors and warnings: passed through unchanged, without lines ----

void NqRTCCoreCallback::onError(int32_t code, const std::string& message, void* extra) {
  // The stop flag is tested on entry, on the loop and again on the pool, because it can be set
  // while the event is queued. The message is copied into the tasks, but extra travels as a bare
  // pointer through both hops, so whatever it points to has to last until the handlers have run if
  // they are to read it.
  if (stopped_.load()) return;
  postLoopHop([code, message, extra](NqRTCCoreCallback& hub) {
    // onErrorInLoop: no code conversion.
    if (hub.stopped_.load()) return;
    hub.postUserHop([code, message, extra](NqRTCCoreCallback& self) {
      // onErrorInUserLoop
      if (self.stopped_.load()) return;
      std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);
      self.forEachCallback([&](NqRTCCloudCallback* cb) { cb->onError(code, message.c_str(), extra); });
    });
  });
}

// Takes the same path as onError, with the same rules for the copied message and the uncopied
// extra pointer.
void NqRTCCoreCallback::onWarning(int32_t code, const std::string& message, void* extra) {
  if (stopped_.load()) return;
  postLoopHop([code, message, extra](NqRTCCoreCallback& hub) {
    if (hub.stopped_.load()) return;
    hub.postUserHop([code, message, extra](NqRTCCoreCallback& self) {
      if (self.stopped_.load()) return;
      std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);
      self.forEachCallback([&](NqRTCCloudCallback* cb) { cb->onWarning(code, message.c_str(), extra); });
    });
  });
}

// ---- Room entry and exit ----

int32_t NqRTCCoreCallback::enterResultCode(int32_t internalCode) {
  // Turns the room core's code for a failed entry into the one the application gets: -100020
  // becomes -3308, for example. A code without an entry is logged and passed on unchanged, so the
  // failure is still reported.
  switch (internalCode) {
    case -130000:
      return -1001;
    case -100031:
      return -3295;
    case -100030:
      return -3294;
    case -100020:
      return -3308;
    case -100002:
      return -3319;
    case -100001:
      return -3318;
    default:
      MERVO_LOG_ERROR("mismatched error code %d", internalCode);
      return internalCode;
  }
}

void NqRTCCoreCallback::onEnterRoom(const Status& result, const std::string& roomUniqueId, int32_t elapsedMs) {
  // First, even when stopped: this event's own lines and every later one
  // show the user who is entering.
  {
    FacadeLink::Use use(facade_, FacadeLink::Side::kOther);
    if (use.get() != nullptr) setLocalUserId(use.get()->hubUserId());
  }
  const bool lines = infoLines();
  const std::shared_ptr<const std::string> uid = localUserIdShared();
  if (lines) MERVO_LOG_INFO("onEnterRoom In,userid (%s)", uid->c_str());
  if (stopped_.load()) return;
  if (lines) MERVO_LOG_INFO("[notification] onEnterRoom ,userid (%s)", uid->c_str());
  // The result and the room's unique id are copied into the task, since the caller's references
  // may be gone by the time the loop runs it.
  postLoopHop([result = Status(result), roomUniqueId, elapsedMs](NqRTCCoreCallback& hub) {
    hub.hop("onEnterRoomInLoop", [&] {
      // One number carries both outcomes. An entry that took 250 ms gives 250, and a failure with
      // -100002 gives -3319, so a handler tells success from failure by the sign. The report, the
      // facade and the application are given the same value.
      const int32_t code = result.ok() ? elapsedMs : enterResultCode(result.code());
      NqRTCHubFacade* const facade = hub.facade_.get();
      const std::string roomId = facade != nullptr ? facade->hubRoomId() : std::string();
      if (hub.logReport_) hub.logReport_->onEnterRoom(code, roomUniqueId.c_str(), roomId.c_str());
      // The facade's room state moves before the application hears.
      if (facade != nullptr) facade->hubEnterRoomResult(code);
      hub.postUserHop([code](NqRTCCoreCallback& self) {
        self.userHop("onEnterRoomInUserLoop", [&](NqRTCCloudCallback* cb) { cb->onEnterRoom(code); });
      });
    });
  });
  if (lines) MERVO_LOG_INFO("onEnterRoom Out,userid (%s)", uid->c_str());
}

// Passes on the room's unique id and records it together with the room id. The hops are written
// out instead of using hop, as their notification lines carry the unique id as well as the user.
void NqRTCCoreCallback::onRoomUniqueId(const std::string& roomUniqueId) {
  const bool lines = infoLines();
  const std::shared_ptr<const std::string> uid = localUserIdShared();
  if (lines) MERVO_LOG_INFO("onRoomUniqueId In,userid (%s)", uid->c_str());
  if (stopped_.load()) return;
  if (lines) MERVO_LOG_INFO("onRoomUniqueId,userid(%s),uniqueid(%s)", uid->c_str(), roomUniqueId.c_str());
  postLoopHop([roomUniqueId](NqRTCCoreCallback& hub) {
    const bool loopLines = infoLines();
    const std::shared_ptr<const std::string> loopUid = hub.localUserIdShared();
    if (loopLines) MERVO_LOG_INFO("onRoomUniqueIdInLoop In,userid(%s)", loopUid->c_str());
    if (hub.stopped_.load()) return;
    if (hub.logReport_) {
      NqRTCHubFacade* const facade = hub.facade_.get();
      // The room id is read on the loop at the moment of recording. It is empty when the facade is
      // gone, and the report is still made.
      const std::string roomId = facade != nullptr ? facade->hubRoomId() : std::string();
      hub.logReport_->onRoomUniqueId(roomUniqueId.c_str(), roomId.c_str());
    }
    if (loopLines) {
      MERVO_LOG_INFO("onRoomUniqueIdInLoop,userid(%s),uniqueid(%s)", loopUid->c_str(), roomUniqueId.c_str());
    }
    hub.postUserHop([roomUniqueId](NqRTCCoreCallback& self) {
      const bool userLines = infoLines();
      const std::shared_ptr<const std::string> userUid = self.localUserIdShared();
      if (userLines) MERVO_LOG_INFO("onRoomUniqueIdInUserLoop In,userid(%s)", userUid->c_str());
      if (self.stopped_.load()) return;
      if (userLines) {
        MERVO_LOG_INFO("[notification] onRoomUniqueIdInUserLoop,userid(%s),uniqueid(%s)", userUid->c_str(),
                       roomUniqueId.c_str());
      }
      std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);
      self.forEachCallback([&](NqRTCCloudCallback* cb) { cb->onRoomUniqueId(roomUniqueId.c_str()); });
      if (userLines) MERVO_LOG_INFO("onRoomUniqueIdInUserLoop Out,userid(%s)", userUid->c_str());
    });
    if (loopLines) MERVO_LOG_INFO("onRoomUniqueIdInLoop Out,userid(%s)", loopUid->c_str());
  });
  if (lines) MERVO_LOG_INFO("onRoomUniqueId Out,userid (%s)", uid->c_str());
}

// The reason goes to the report, then the facade, then the application, so the facade has heard of
// the exit before a handler can react to it.
void NqRTCCoreCallback::onExitRoom(ExitRoomReason reason) {
  hop("onExitRoom", [&] {
    postLoopHop([reason](NqRTCCoreCallback& hub) {
      hub.hop("onExitRoomInLoop", [&] {
        const auto value = static_cast<int32_t>(reason);
        // The casts to unsigned let one comparison catch both ends: a reason of -1 turns into
        // 4294967295 and fails the test just like one that is too large. An unknown reason is
        // logged but still passed on as it is.
        if (static_cast<uint32_t>(value) > static_cast<uint32_t>(kExitRoomRepeatLogin)) {
          MERVO_LOG_ERROR("mismatched reason %d", value);
        }
        if (hub.logReport_) hub.logReport_->onExitRoom(value);
        if (NqRTCHubFacade* const facade = hub.facade_.get()) facade->hubExitRoomReason(value);
        hub.postUserHop([value](NqRTCCoreCallback& self) {
          self.userHop("onExitRoomInUserLoop", [&](NqRTCCloudCallback* cb) { cb->onExitRoom(value); });
        });
      });
    });
  });
}

// ---- Hops with the event's own lines ----

template <typename Body, typename... Args>
void NqRTCCoreCallback::hopAs(const HopLines& lines, Body&& body, const Args&... args) {
  // Like hop, but the three lines come from a table and take the caller's arguments. Those are
  // often c_str() of a temporary string. This works because the temporary lives until the end of
  // the calling statement, and the body runs inside it; the body must not pass such a pointer on
  // to a posted task.
  const bool info = infoLines();
  if (info) MERVO_LOG_INFO(lines.in, args...);
  if (stopped_.load()) return;
  if (info) MERVO_LOG_INFO(lines.note, args...);
  // A body that answers false ended early: no closing line.
  if constexpr (std::is_same_v<decltype(body()), bool>) {
    // Loop steps use this to show in the log that they gave up, for instance on an unknown
    // subscription or a stream of the local user.
    if (!body()) return;
  } else {
    body();
  }
  if (info) MERVO_LOG_INFO(lines.out, args...);
}

// The counterpart of userHop with a table of lines. The same arguments go to the opening,
// notification and closing formats, so a table's formats must agree on the type and order of the
// arguments they use.
template <typename Call, typename... Args>
void NqRTCCoreCallback::userHopAs(const HopLines& lines, Call&& call, const Args&... args) {
  const bool info = infoLines();
  if (info) MERVO_LOG_INFO(lines.in, args...);
  if (stopped_.load()) return;
  if (info) MERVO_LOG_INFO(lines.note, args...);
  std::lock_guard<std::recursive_mutex> lock(callbacksMutex_);
  forEachCallback(call);
  if (info) MERVO_LOG_INFO(lines.out, args...);
}

namespace {

using HopLines = NqRTCCoreCallback::HopLines;

// Each table holds the opening, notification and closing format of one hop. They are handed to the
// logger as printf formats with the arguments given to hopAs or userHopAs, so a changed
// placeholder needs a matching change at the call.
constexpr HopLines kPublishLines{"onPublish In,userid(%s),publication_id %lld",
                                 "[notification] onPublish,userid(%s),publication_id %lld",
                                 "onPublish Out,userid(%s),publication_id %lld"};
constexpr HopLines kPublishLoopLines{"onPublishInLoop In,userid(%s),publication_id %lld",
                                     "[notification] onPublishInLoop,userid(%s),publication_id %lld",
                                     "onPublishInLoop Out,userid(%s),publication_id %lld"};
constexpr HopLines kSubscribeLines{"onSubscribe In,userid(%s),subscription_id %lld",
                                   "[notification] onSubscribe,userid(%s),subscription_id %lld",
                                   "onSubscribe Out,userid(%s),subscription_id %lld"};
constexpr HopLines kSubscribeLoopLines{"onSubscribeInLoop In,userid(%s),subscription_id %lld",
                                       "[notification] onSubscribeInLoop,userid(%s),subscription_id %lld",
                                       "onSubscribeInLoop Out,,userid(%s),subscription_id %lld"};
constexpr HopLines kSimulcastLines{"onRemoteStreamSimulcastUpdate In,user_id %s,stream_id %s",
                                   "[notification] onRemoteStreamSimulcastUpdate,user_id %s,stream_id %s",
                                   "onRemoteStreamSimulcastUpdate Out,user_id %s,stream_id %s"};
constexpr HopLines kSimulcastLoopLines{"onRemoteStreamSimulcastUpdateInLoop In,user_id %s,stream_id %s",
                                       "[notification] onRemoteStreamSimulcastUpdateInLoop,user_id %s,stream_id %s",
                                       "onRemoteStreamSimulcastUpdateInLoop Out,user_id %s,stream_id %s"};
constexpr HopLines kUserEnterLines{"onRemoteUserEnterRoom In,user_id (%s)",
                                   "[notification] onRemoteUserEnterRoom,user_id (%s)",
                                   "onRemoteUserEnterRoom Out,user_id (%s)"};
constexpr HopLines kUserEnterLoopLines{"onRemoteUserEnterRoomInLoop In, userid(%s)",
                                       "[notification] onRemoteUserEnterRoomInLoop,userid(%s)",
                                       "onRemoteUserEnterRoomInLoop Out, userid(%s)"};
// The notification takes two arguments and the outer lines take one. The call passes both to all
// three, and printf formatting ignores arguments beyond those the format names. The shorter
// formats must therefore use the leading ones.
constexpr HopLines kUserEnterUserLoopLines{"onRemoteUserEnterRoomInUserLoop In, userid(%s)",
                                           "[notification] onRemoteUserEnterRoomInUserLoop,userid(%s),userData(%s)",
                                           "onRemoteUserEnterRoomInUserLoop Out, userid(%s)"};
constexpr HopLines kUserExitLines{"onRemoteUserExitRoom In, userid(%s)",
                                  "[notification] onRemoteUserExitRoom userid(%s)",
                                  "onRemoteUserExitRoom Out, userid(%s)"};
constexpr HopLines kUserExitLoopLines{"onRemoteUserExitRoomInLoop In, userid(%s)",
                                      "[notification] onRemoteUserExitRoomInLoop userid(%s)",
                                      "onRemoteUserExitRoomInLoop Out, userid(%s)"};
constexpr HopLines kUserLeaveUserLoopLines{"onRemoteUserLeaveRoomInUserLoop In, userid(%s)",
                                           "[notification] onRemoteUserLeaveRoomInUserLoop, userid(%s)",
                                           "onRemoteUserLeaveRoomInUserLoop Out, userid(%s)"};
constexpr HopLines kAudioAvailableLines{"onUserAudioAvailableInUserLoop In, userid(%s)",
                                        "[notification] onUserAudioAvailableInUserLoop userid(%s),type:%d, available:%d",
                                        "onUserAudioAvailableInUserLoop Out, userid(%s)"};
constexpr HopLines kVideoAvailableLines{"onUserVideoAvailableInUserLoop In, userid(%s)",
                                        "[notification] onUserVideoAvailableInUserLoop , userid(%s)",
                                        "onUserVideoAvailableInUserLoop Out, userid(%s)"};
constexpr HopLines kSubStreamAvailableLines{"onUserSubStreamAvailableInUserLoop In, userid(%s)",
                                            "[notification] onUserSubStreamAvailableInUserLoop, userid(%s)",
                                            "onUserSubStreamAvailableInUserLoop Out, userid(%s)"};
constexpr HopLines kStreamAvailableLines{"onRemoteStreamAvailable In, userid(%s)",
                                         "[notification] onRemoteStreamAvailable, userid(%s)",
                                         "onRemoteStreamAvailable Out, userid(%s)"};
constexpr HopLines kStreamAvailableLoopLines{"onRemoteStreamAvailableInLoop In, userid(%s)",
                                             "[notification] onRemoteStreamAvailableInLoop, userid(%s)",
                                             "onRemoteStreamAvailableInLoop Out, userid(%s)"};
constexpr HopLines kStreamUnavailableLines{"onRemoteStreamUnavailable In, userid(%s),stream_id %s",
                                           "[notification] onRemoteStreamUnavailable, userid(%s),stream_id %s",
                                           "onRemoteStreamUnavailable Out, userid(%s),stream_id %s"};
constexpr HopLines kStreamUnavailableLoopLines{"onRemoteStreamUnavailableInLoop In, userid(%s),stream_id %s",
                                               "[notification] onRemoteStreamUnavailableInLoop, userid(%s),stream_id %s",
                                               "onRemoteStreamUnavailableInLoop Out, userid(%s),stream_id %s"};
constexpr HopLines kLiveStatusLines{"onRemoteStreamLiveStatusUpdate In, userid(%s),stream_id %s",
                                    "[notification] onRemoteStreamLiveStatusUpdate, userid(%s),stream_id %s",
                                    "onRemoteStreamLiveStatusUpdate Out, userid(%s),stream_id %s"};
constexpr HopLines kLiveStatusLoopLines{"onRemoteStreamLiveStatusUpdateInLoop In, userid(%s),stream_id %s",
                                        "[notification] onRemoteStreamLiveStatusUpdateInLoop, userid(%s),stream_id %s",
                                        "onRemoteStreamLiveStatusUpdateInLoop Out, userid(%s),stream_id %s"};
constexpr HopLines kFirstVideoLines{"onFirstRemoteVideoFrame In, userid(%s),subscription_id %lld",
                                    "[notification] onFirstRemoteVideoFrame, userid(%s),subscription_id %lld",
                                    "onFirstRemoteVideoFrame Out, userid(%s),subscription_id %lld"};
constexpr HopLines kFirstScreenLines{"onFirstRemoteScreenFrame In, userid(%s),subscription_id %lld",
                                     "[notification] onFirstRemoteScreenFrame, userid(%s),subscription_id %lld",
                                     "onFirstRemoteScreenFrame Out, userid(%s),subscription_id %lld"};
constexpr HopLines kFirstAudioLines{"onFirstRemoteAudioFrame In, userid(%s),subscription_id %lld",
                                    "[notification] onFirstRemoteAudioFrame, userid(%s),subscription_id %lld",
                                    "onFirstRemoteAudioFrame Out, userid(%s),subscription_id %lld"};
constexpr HopLines kFirstVideoUserLoopLines{"onFirstVideoFrameInUserLoop In, userId %s",
                                            "[notification] onFirstVideoFrameInUserLoop,userid(%s)",
                                            "onFirstVideoFrameInUserLoop Out, userId %s"};
constexpr HopLines kFirstAudioUserLoopLines{"onFirstRemoteAudioFrameInUserLoop In, userId %s",
                                            "[notification] onFirstRemoteAudioFrameInUserLoop,userid(%s),type(%d)",
                                            "onFirstRemoteAudioFrameInUserLoop Out, userId %s"};

// The formats say %lld, which requires long long, while int64_t is plain long on some platforms.
long long idText(int64_t id) { return static_cast<long long>(id); }

}  // namespace

// ---- Publish and subscribe ----

namespace {

// The public code of a failed publication or subscription.
int32_t publishErrorCode(int32_t internal) {
  // Codes with an entry get their own public code, for example -110013 becomes -3401. Everything
  // else falls together under -3402, so the original code is then visible only through the text
  // that is appended to the message.
  switch (internal) {
    case -110016: return -3412;
    case -110015: return -3411;
    case -110014: return -3410;
    case -110013: return -3401;
    default: return -3402;
  }
}

// The subscription side of the same mapping: -110041 becomes -3421, and a code without an entry
// becomes -3403.
int32_t subscribeErrorCode(int32_t internal) {
  switch (internal) {
    case -110042: return -3422;
    case -110041: return -3421;
    case -110040: return -3420;
    default: return -3403;
  }
}

// Finds out which stream failed by comparing the id with the facade's current publications, in the
// order microphone, camera, screen, screen audio. An id that matches none of them gets the general
// text.
const char* publishFailureText(const NqRTCHubFacade::PublicationIds& ids, int64_t publishId) {
  if (publishId == ids.micAudio) return "publish audio fail";
  if (publishId == ids.video) return "publish video fail";
  if (publishId == ids.screen) return "publish screen fail";
  if (publishId == ids.screenAudio) return "publish screen audio fail";
  return "publish fail";
}

// Each text ends where the user id belongs. onSubscribe appends the id and then the result, which
// gives for user u1 "subscribe video fail, userid = u1" followed by the result's own text.
const char* subscribeFailureText(int32_t mediaType) {
  switch (mediaType) {
    case NqRTCConference::kMediaVideo: return "subscribe video fail, userid = ";
    case NqRTCConference::kMediaAudio: return "subscribe audio fail, userid = ";
    case NqRTCConference::kMediaScreen: return "subscribe screen fail, userid = ";
    case NqRTCConference::kMediaScreenAudio: return "subscribe share audio fail, userid = ";
    default: return "subscribe fail, userid = ";
  }
}

}  // namespace

// Reports the outcome of a publication to the facade. The application is not called on success; a
// failure reaches it as an error through onError.
void NqRTCCoreCallback::onPublish(const Status& result, int64_t publishId) {
  hopAs(kPublishLines, [&] {
    postLoopHop([result = Status(result), publishId](NqRTCCoreCallback& hub) {
      hub.hopAs(kPublishLoopLines, [&] {
        // A facade gone meanwhile is never reached again.
        NqRTCHubFacade* const facade = hub.facade_.get();
        if (facade == nullptr) return;
        const bool failed = !result.ok();
        hub.publishFailed_.exchange(failed);
        std::string message;
        // The ids are read before the facade is told of the failure, so the text goes by the
        // publications as they stood when the result arrived.
        if (failed) message = publishFailureText(facade->hubPublicationIds(), publishId);
        // The facade is given 0 or -1, not the detailed code. That code goes to the application,
        // mapped by publishErrorCode.
        facade->hubOnPublish(failed ? -1 : 0, publishId);
        if (!failed) return;
        message += result.toString();
        // Behind whatever the loop already holds.
        hub.onError(publishErrorCode(result.code()), message, nullptr);
      }, hub.localUserId().c_str(), idText(publishId));
    });
  }, localUserId().c_str(), idText(publishId));
}

// Resolves the subscription id to its user, stream and media type, which the later steps need.
// Without a facade, a conference or a matching subscription the event ends here with no report to
// the application.
void NqRTCCoreCallback::onSubscribe(const Status& result, int64_t subscribeId) {
  hopAs(kSubscribeLines, [&] {
    postLoopHop([result = Status(result), subscribeId](NqRTCCoreCallback& hub) {
      hub.hopAs(kSubscribeLoopLines, [&] {
        NqRTCHubFacade* const facade = hub.facade_.get();
        if (facade == nullptr) return false;
        // Held for the whole step: the facade may drop it meanwhile.
        const std::shared_ptr<NqRTCConference> conference = facade->hubConference();
        if (!conference) return false;
        NqRTCConference::SubscriptionInfo info;
        // Has to come before the clean-up below, because the entry is erased there and the id
        // could not be resolved any more. info keeps its own copy of what was found.
        if (!conference->getUserIdBySubId(subscribeId, info)) {
          MERVO_LOG_WARN("invalid subscriptionid %lld", static_cast<long long>(subscribeId));
          return false;
        }
        const bool failed = !result.ok();
        if (failed) {
          // Gone from the conference before anyone hears of the failure.
          switch (info.mediaType) {
            case NqRTCConference::kMediaVideo:
              conference->unsubscribeVideo(info.userId);
              break;
            case NqRTCConference::kMediaAudio:
              conference->unsubscribeAudio(info.userId, info.streamId);
              break;
            case NqRTCConference::kMediaScreen:
              conference->unsubscribeScreen(info.userId);
              break;
            default:
              break;
          }
          // An id that is already gone is logged and nothing more; the facade and the application
          // are still told of the failure.
          if (!conference->eraseSubId(subscribeId)) {
            MERVO_LOG_WARN("invalid subscriptionid %lld", static_cast<long long>(subscribeId));
          }
        }
        // Told of success and failure alike, and before the error is posted, so the facade's state
        // is settled by the time a handler hears of the failure.
        facade->hubOnSubscribe(failed ? -1 : 0, info.userId, info.streamId, info.mediaType);
        if (!failed) return true;
        std::string message = subscribeFailureText(info.mediaType);
        message += info.userId;
        message += result.toString();
        hub.onError(subscribeErrorCode(result.code()), message, nullptr);
        return true;
      }, hub.localUserId().c_str(), idText(subscribeId));
    });
  }, localUserId().c_str(), idText(subscribeId));
}

// ---- Remote users and streams ----

void NqRTCCoreCallback::postAudioAvailable(const std::string& userId, int32_t type, bool available) {
  // The audio types used in this code are 1 for the microphone and 3 for screen audio. The user id
  // is copied into the task, which outlives the caller's string.
  postUserHop([userId, type, available](NqRTCCoreCallback& self) {
    self.userHopAs(kAudioAvailableLines, [&](NqRTCCloudCallback* cb) {
      cb->onUserAudioAvailable(userId.c_str(), static_cast<MERVOAudioStreamType>(type), available);
    }, userId.c_str(), type, available ? 1 : 0);
  });
}

// Announces a change of the camera stream; the screen has its own call, postSubStreamAvailable.
// Callers test and update the participant manager's flag first, as nothing here filters repeats.
void NqRTCCoreCallback::postVideoAvailable(const std::string& userId, bool available) {
  postUserHop([userId, available](NqRTCCoreCallback& self) {
    self.userHopAs(kVideoAvailableLines,
                   [&](NqRTCCloudCallback* cb) { cb->onUserVideoAvailable(userId.c_str(), available); },
                   userId.c_str());
  });
}

void NqRTCCoreCallback::postSubStreamAvailable(const std::string& userId, bool available) {
  postUserHop([userId, available](NqRTCCoreCallback& self) {
    self.userHopAs(kSubStreamAvailableLines,
                   [&](NqRTCCloudCallback* cb) { cb->onUserSubStreamAvailable(userId.c_str(), available); },
                   userId.c_str());
  });
}

// Records the new user and tells the facade on the loop before the application hears of it, so a
// handler that asks about this user finds the facade already informed.
void NqRTCCoreCallback::onRemoteUserEnterRoom(const std::string& userId, const Participant& participant) {
  hopAs(kUserEnterLines, [&] {
    postLoopHop([userId, participant](NqRTCCoreCallback& hub) {
      hub.hopAs(kUserEnterLoopLines, [&] {
        if (hub.logReport_) hub.logReport_->onRemoteUserEnterRoom(userId.c_str());
        if (NqRTCHubFacade* const facade = hub.facade_.get()) facade->hubOnRemoteUserEnterRoom(userId, participant);
        // The user data alone is taken from the participant, as the application call needs nothing
        // else of it.
        hub.postUserHop([userId, userData = participant.userData](NqRTCCoreCallback& self) {
          self.userHopAs(kUserEnterUserLoopLines, [&](NqRTCCloudCallback* cb) {
            cb->onRemoteUserEnterRoom(userId.c_str(), userData.c_str());
          }, userId.c_str(), userData.c_str());
        });
      }, userId.c_str());
    });
  }, userId.c_str());
}

void NqRTCCoreCallback::onRemoteUserExitRoom(const std::string& userId, ParticipantLeaveReason reason) {
  hopAs(kUserExitLines, [&] {
    postLoopHop([userId, reason = static_cast<int32_t>(reason)](NqRTCCoreCallback& hub) {
      hub.hopAs(kUserExitLoopLines, [&] { hub.remoteUserExitInLoop(userId, reason); }, userId.c_str());
    });
  }, userId.c_str());
}

// Undoes on the loop what the user's streams had announced, then reports the departure. The order
// matters to the application: it is told that audio and video are gone before it is told that the
// user has left.
void NqRTCCoreCallback::remoteUserExitInLoop(const std::string& userId, int32_t reason) {
  // 0 leave, 1 timeout, 2 kicked, 3 repeated login, 4 room dissolved.
  if (static_cast<uint32_t>(reason) > 4) MERVO_LOG_ERROR("invalid reason %d", reason);
  NqRTCHubFacade* const facade = facade_.get();
  if (facade == nullptr) return;
  facade->hubOnRemoteUserExitRoom(userId, reason);
  if (const std::shared_ptr<NqRCTParticipantManager> participants = facade->hubParticipantManager()) {
    // Only what was announced is withdrawn, each at most once.
    if (participants->exchangeMicAudioAvailable(userId, false)) postAudioAvailable(userId, 1, false);
    if (participants->exchangeScreenAudioAvailable(userId, false)) postAudioAvailable(userId, 3, false);
    if (participants->exchangeVideoAvailable(userId, false)) postVideoAvailable(userId, false);
    if (participants->exchangeScreenAvailable(userId, false)) postSubStreamAvailable(userId, false);
    // Comes after the exchanges, which need the participant's flags. Removing it first would lose
    // the record of what had been announced.
    participants->removeParticipant(userId);
  }
  if (logReport_) logReport_->onRemoteUserLeaveRoom(userId.c_str(), reason);
  // Posted after the withdrawals so that it stands behind them in the callback pool. It is posted
  // even without a participant manager.
  postUserHop([userId, reason](NqRTCCoreCallback& self) {
    self.userHopAs(kUserLeaveUserLoopLines,
                   [&](NqRTCCloudCallback* cb) { cb->onRemoteUserLeaveRoom(userId.c_str(), reason); },
                   userId.c_str());
  });
}

void NqRTCCoreCallback::onRemoteStreamAvailable(const std::string& userId, const Stream& stream) {
  hopAs(kStreamAvailableLines, [&] {
    postLoopHop([userId, stream](NqRTCCoreCallback& hub) {
      hub.hopAs(kStreamAvailableLoopLines, [&] { return hub.remoteStreamAvailableInLoop(userId, stream); },
                userId.c_str());
    });
  }, userId.c_str());
}

// Records what a new remote stream offers and announces the parts that are not muted. The return
// value only steers the closing log line: false is also the normal result for a stream without
// video and does not mean that nothing was done.
bool NqRTCCoreCallback::remoteStreamAvailableInLoop(const std::string& userId, const Stream& stream) {
  // The local user's own streams are not announced.
  if (userId == *localUserIdShared()) return false;
  NqRTCHubFacade* const facade = facade_.get();
  if (facade == nullptr) return false;
  // The facade hears of mixed streams too. They are sorted out just below, before anything is
  // recorded for the participant or announced.
  facade->hubOnRemoteStreamAvailable(userId, stream);
  const std::shared_ptr<NqRCTParticipantManager> participants = facade->hubParticipantManager();
  if (stream.type != StreamType::kForward) {
    MERVO_LOG_INFO("mervo_sdk: %s stream type is mixed", userId.c_str());
    return false;
  }
  const char* uid = userId.c_str();
  if (stream.hasAudio && participants) {
    MERVO_LOG_INFO("mervo_sdk: %s audio is available", uid);
    // A muted part is recorded as unavailable and not announced. When a later status shows it
    // unmuted, liveStatusInLoop finds the recorded false against a new true and announces it then.
    const bool available = !stream.audioMuted;
    if (stream.audioSource == AudioSourceType::kScreen) {
      MERVO_LOG_INFO("mervo_sdk: %s screen audio is available, mute(%d)", uid, stream.audioMuted ? 1 : 0);
      // The stream id is stored along with the flag, for muted streams as well. Later events ask
      // isScreenAudioStream with a stream id to tell screen audio from the microphone.
      participants->setScreenAudioAvailable(userId, stream.streamId, available);
      if (available) postAudioAvailable(userId, 3, true);
    } else {
      MERVO_LOG_INFO("mervo_sdk: %s mic audio is available, mute(%d)", uid, stream.audioMuted ? 1 : 0);
      participants->setMicAudioAvailable(userId, available);
      participants->setMicAudioStreamId(userId, stream.streamId);
      if (available) postAudioAvailable(userId, 1, true);
    }
    // Reached for both audio sources, but only when the audio was announced; a muted stream leaves
    // no availability record in the report at this point.
    if (available && logReport_) logReport_->onUserAudioAvailable(uid, 1);
  }
  if (!stream.hasVideo) return false;
  const bool videoAvailable = !stream.videoMuted;
  if (stream.videoSource == VideoSourceType::kCamera && participants) {
    MERVO_LOG_INFO("mervo_sdk: %s video is available, mute(%d)", uid, stream.videoMuted ? 1 : 0);
    // Example: a camera stream arrives muted, so false is stored and nothing is posted. If it
    // leaves again in that state, the exchange in remoteStreamUnavailableInLoop finds false and no
    // withdrawal is sent either.
    participants->setVideoAvailable(userId, videoAvailable);
    if (videoAvailable) {
      postVideoAvailable(userId, true);
      if (logReport_) logReport_->onUserVideoAvailable(uid, 1);
    }
  }
  if (stream.videoSource == VideoSourceType::kScreen && participants) {
    MERVO_LOG_INFO("mervo_sdk: %s screen is available, mute(%d)", uid, stream.videoMuted ? 1 : 0);
    participants->setScreenAvailable(userId, videoAvailable);
    if (videoAvailable) {
      postSubStreamAvailable(userId, true);
      if (logReport_) logReport_->onUserSubStreamAvailable(uid, 1);
    }
  }
  // A share that comes up paused is announced as paused, muted or not.
  if (stream.videoSource == VideoSourceType::kScreen && stream.videoPaused) OnRemoteScreenCapturePaused(userId);
  return true;
}

// Copies both ids into the loop task and leaves the work to remoteStreamUnavailableInLoop, which
// answers false when it ended early.
void NqRTCCoreCallback::onRemoteStreamUnavailable(const std::string& userId, const std::string& streamId) {
  hopAs(kStreamUnavailableLines, [&] {
    postLoopHop([userId, streamId](NqRTCCoreCallback& hub) {
      hub.hopAs(kStreamUnavailableLoopLines, [&] { return hub.remoteStreamUnavailableInLoop(userId, streamId); },
                userId.c_str(), streamId.c_str());
    });
  }, userId.c_str(), streamId.c_str());
}

// Withdraws the media a stream carried. The mask from the facade says which kinds those were, and
// it is also handed back to hubOnRemoteStreamUnavailable.
bool NqRTCCoreCallback::remoteStreamUnavailableInLoop(const std::string& userId, const std::string& streamId) {
  NqRTCHubFacade* const facade = facade_.get();
  if (facade == nullptr) return false;
  // Asked while the conference still knows the stream.
  const uint32_t mask = facade->hubRemoteStreamMediaMask(userId, streamId);
  if (userId == *localUserIdShared()) return false;
  facade->hubOnRemoteStreamUnavailable(userId, streamId, mask);
  const std::shared_ptr<NqRCTParticipantManager> participants = facade->hubParticipantManager();
  if (!participants) return true;
  const char* uid = userId.c_str();
  // The report notes the end of the media in each case, while the application is told only if the
  // exchange finds the flag set. For a stream that was muted earlier, the withdrawal was already
  // sent and is not repeated.
  if (mask & NqRTCConference::kMediaVideo) {
    if (logReport_) logReport_->onUserVideoAvailable(uid, 0);
    if (participants->exchangeVideoAvailable(userId, false)) {
      MERVO_LOG_INFO("mervo_sdk: %s video is unavailable", uid);
      postVideoAvailable(userId, false);
    }
  }
  if (mask & NqRTCConference::kMediaScreen) {
    if (logReport_) logReport_->onUserSubStreamAvailable(uid, 0);
    if (participants->exchangeScreenAvailable(userId, false)) {
      MERVO_LOG_INFO("mervo_sdk: %s screen is unavailable", uid);
      postSubStreamAvailable(userId, false);
    }
  }
  if (mask & NqRTCConference::kMediaAudio) {
    // The mask has one bit for audio here, so the stream id decides which of the two flags is
    // meant. Clearing the wrong one would withdraw the microphone when a screen share ends.
    const bool screenAudio = participants->isScreenAudioStream(userId, streamId);
    MERVO_LOG_INFO("mervo_sdk: audio streamId (%s) is screen audio (%d)", streamId.c_str(), screenAudio ? 1 : 0);
    if (logReport_) logReport_->onUserAudioAvailable(uid, 0);
    if (screenAudio) {
      if (participants->exchangeScreenAudioAvailable(userId, false)) {
        MERVO_LOG_INFO("mervo_sdk: %s screen audio is unavailable", uid);
        postAudioAvailable(userId, 3, false);
      }
    } else if (participants->exchangeMicAudioAvailable(userId, false)) {
      MERVO_LOG_INFO("mervo_sdk: %s audio is unavailable", uid);
      postAudioAvailable(userId, 1, false);
    }
  }
  return true;
}

// Passes changed simulcast layers to the facade on the loop. The application gets no call of its
// own for this event.
void NqRTCCoreCallback::onRemoteStreamSimulcastUpdate(const std::string& userId, const std::string& streamId,
                                                      const Simulcast& layers) {
  hopAs(kSimulcastLines, [&] {
    postLoopHop([userId, streamId, layers](NqRTCCoreCallback& hub) {
      hub.hopAs(kSimulcastLoopLines, [&] {
        if (NqRTCHubFacade* const facade = hub.facade_.get()) facade->hubOnStreamUpdate(userId, streamId, layers);
      },
                userId.c_str(), streamId.c_str());
    });
  }, userId.c_str(), streamId.c_str());
}

void NqRTCCoreCallback::onRemoteStreamLiveStatusUpdate(const std::string& userId, const std::string& streamId,
                                                       const LiveStatus& status) {
  hopAs(kLiveStatusLines, [&] {
    postLoopHop([userId, streamId, status](NqRTCCoreCallback& hub) {
      hub.hopAs(kLiveStatusLoopLines, [&] { return hub.liveStatusInLoop(userId, streamId, status); }, userId.c_str(),
                streamId.c_str());
    });
  }, userId.c_str(), streamId.c_str());
}

// Turns a changed mute or pause state of a remote stream into availability events. A kind of media
// is looked at only if the stream carries it by the mask and the status says it is present.
bool NqRTCCoreCallback::liveStatusInLoop(const std::string& userId, const std::string& streamId,
                                         const LiveStatus& status) {
  NqRTCHubFacade* const facade = facade_.get();
  if (facade == nullptr) return false;
  const uint32_t mask = facade->hubRemoteStreamMediaMask(userId, streamId);
  if (userId == *localUserIdShared()) return false;
  uint8_t changed = 0;
  // The facade is told first, whether or not something is announced afterwards.
  facade->hubOnRemoteUserStatusChanged(userId, streamId, status, changed);
  const std::shared_ptr<NqRCTParticipantManager> participants = facade->hubParticipantManager();
  if (!participants) return true;
  const char* uid = userId.c_str();
  // Each branch announces only a real change of the recorded flag.
  if ((mask & NqRTCConference::kMediaAudio) && status.hasAudio) {
    const bool available = !status.audioMuted;
    const bool screenAudio = participants->isScreenAudioStream(userId, streamId);
    if (logReport_) logReport_->onUserAudioAvailable(uid, available ? 1 : 0);
    if (screenAudio) {
      MERVO_LOG_INFO("mervo_sdk: %sscreen audio mute is  %d  stream is avaliable %d ", uid, status.audioMuted ? 1 : 0,
                     participants->isScreenAudioAvailable(userId) ? 1 : 0);
      // A status may repeat what is already known. If the flag is true and the status still says
      // unmuted, nothing is sent; if it now says muted, false is stored and announced once. The
      // record is updated before the post, so the next status is compared with the new value.
      if (participants->isScreenAudioAvailable(userId) != available) {
        participants->setScreenAudioAvailable(userId, streamId, available);
        postAudioAvailable(userId, 3, available);
      }
    } else {
      MERVO_LOG_INFO("mervo_sdk: %s audio mute is  %d  stream is avaliable %d ", uid, status.audioMuted ? 1 : 0,
                     participants->isMicAudioAvailable(userId) ? 1 : 0);
      // The same comparison for the microphone flag. Its stream id was stored when the stream
      // became available and is left alone.
      if (participants->isMicAudioAvailable(userId) != available) {
        participants->setMicAudioAvailable(userId, available);
        MERVO_LOG_INFO("mervo_sdk: userid(%s) audio mute is  %d ", uid, status.audioMuted ? 1 : 0);
        postAudioAvailable(userId, 1, available);
      }
    }
  }
  // One value serves both video branches, because camera and screen are told apart by the mask and
  // not by the status.
  const bool videoAvailable = !status.videoMuted;
  if ((mask & NqRTCConference::kMediaVideo) && status.hasVideo) {
    if (logReport_) logReport_->onUserVideoAvailable(uid, videoAvailable ? 1 : 0);
    MERVO_LOG_INFO("mervo_sdk: %s video mute is  %d  stream is avaliable %d ", uid, status.videoMuted ? 1 : 0,
                   participants->isVideoAvailable(userId) ? 1 : 0);
    if (participants->isVideoAvailable(userId) != videoAvailable) {
      participants->setVideoAvailable(userId, videoAvailable);
      postVideoAvailable(userId, videoAvailable);
    }
  }
  if ((mask & NqRTCConference::kMediaScreen) && status.hasVideo) {
    if (logReport_) logReport_->onUserSubStreamAvailable(uid, videoAvailable ? 1 : 0);
    MERVO_LOG_INFO("mervo_sdk: %s screen mute is  %d  stream is avaliable %d ", uid, status.videoMuted ? 1 : 0,
                   participants->isScreenAvailable(userId) ? 1 : 0);
    if (participants->isScreenAvailable(userId) != videoAvailable) {
      participants->setScreenAvailable(userId, videoAvailable);
      postSubStreamAvailable(userId, videoAvailable);
    }
    const std::shared_ptr<NqRTCConference> conference = facade->hubConference();
    // The conference is needed only for the pause state; the mute state has already been handled
    // at this point.
    if (!conference) return false;
    bool wasPaused = false;
    // The call stores the new pause state and gives back the old one through wasPaused. An event
    // follows only if the call succeeds and the two differ: from false to true it is a pause, from
    // true to false a resume, and an equal value sends nothing.
    if (conference->exchangeScreenPaused(userId, streamId, status.videoPaused, wasPaused) &&
        wasPaused != status.videoPaused) {
      if (status.videoPaused) {
        OnRemoteScreenCapturePaused(userId);
      } else {
        OnRemoteScreenCaptureResumed(userId);
      }
    }
  }
  return true;
}

// ---- First frames ----

void NqRTCCoreCallback::onFirstRemoteVideoFrame(int64_t subscribeId, SimulcastType layer, int32_t width,
                                                int32_t height) {
  // The first hop does no more than queue the event. The user behind the subscription is looked up
  // on the loop, where the conference is reached through the facade.
  hopAs(kFirstVideoLines, [&] {
    postLoopHop([subscribeId, layer, width, height](NqRTCCoreCallback& hub) {
      MERVO_LOG_INFO("onFirstRemoteVideoFrameInLoop In, userid(%s),subscription_id %lld",
                     hub.localUserIdShared()->c_str(), static_cast<long long>(subscribeId));
      NqRTCHubFacade* const facade = hub.facade_.get();
      const std::shared_ptr<NqRTCConference> conference = facade != nullptr ? facade->hubConference() : nullptr;
      if (!conference) return;
      MERVO_LOG_INFO("[notification] onFirstRemoteVideoFrameInLoop, userid(%s),subscription_id %lld", hub.localUserId().c_str(),
                     idText(subscribeId));
      NqRTCConference::SubscriptionInfo info;
      // The subscription may have ended while the event was queued. Without a user there is nobody
      // to name, so the event ends with a warning.
      if (!conference->getUserIdBySubId(subscribeId, info)) {
        MERVO_LOG_WARN("invalid subscriptionid %lld", static_cast<long long>(subscribeId));
        return;
      }
      MERVO_LOG_INFO("mervo_sdk: OnFirstRemoteVideoFrame, userid(%s), type(%d), width(%d), height(%d)",
                     info.userId.c_str(), static_cast<int>(layer), width, height);
      // The received layer is converted once, and the report and the application get the same
      // number. A small layer, for example, is recorded and delivered as type 1.
      const int32_t type = streamTypeOfLayer(layer);
      if (hub.logReport_) {
        hub.logReport_->onFirstVideoFrame(info.userId.c_str(), static_cast<MERVOVideoStreamType>(type), width, height);
      }
      // The lookup and the report still happen while stopped.
      if (hub.stopped_.load()) return;
      hub.postFirstVideoFrame(info.userId, type, width, height);
      MERVO_LOG_INFO("onFirstRemoteVideoFrameInLoop Out, userid(%s),subscription_id %lld", hub.localUserId().c_str(),
                     idText(subscribeId));
    });
  }, localUserId().c_str(), idText(subscribeId));
}

// Follows the path of the first camera frame, but has no simulcast layer to convert: the stream
// type is fixed at 2 for the screen, both in the report and in the call to the application.
void NqRTCCoreCallback::onFirstRemoteScreenFrame(int64_t subscribeId, int32_t width, int32_t height) {
  hopAs(kFirstScreenLines, [&] {
    postLoopHop([subscribeId, width, height](NqRTCCoreCallback& hub) {
      MERVO_LOG_INFO("onFirstRemoteScreenFrameInLoop In, userid(%s),subscription_id %lld",
                     hub.localUserIdShared()->c_str(), static_cast<long long>(subscribeId));
      NqRTCHubFacade* const facade = hub.facade_.get();
      const std::shared_ptr<NqRTCConference> conference = facade != nullptr ? facade->hubConference() : nullptr;
      if (!conference) return;
      MERVO_LOG_INFO("[notification] onFirstRemoteScreenFrameInLoop, userid(%s),subscription_id %lld", hub.localUserId().c_str(),
                     idText(subscribeId));
      NqRTCConference::SubscriptionInfo info;
      if (!conference->getUserIdBySubId(subscribeId, info)) {
        MERVO_LOG_WARN("invalid subscriptionid %lld", static_cast<long long>(subscribeId));
        return;
      }
      MERVO_LOG_INFO("mervo_sdk: OnFirstRemoteScreenFrame, userid(%s), width(%d), height(%d)", info.userId.c_str(),
                     width, height);
      if (hub.logReport_) {
        hub.logReport_->onFirstVideoFrame(info.userId.c_str(), static_cast<MERVOVideoStreamType>(2), width, height);
      }
      if (hub.stopped_.load()) return;
      hub.postFirstVideoFrame(info.userId, 2, width, height);
      MERVO_LOG_INFO("onFirstRemoteScreenFrameInLoop Out, , userid(%s),subscription_id %lld",
                     hub.localUserId().c_str(), idText(subscribeId));
    });
  }, localUserId().c_str(), idText(subscribeId));
}

// Shared by remote and local first frames. The type is 0, 1 or 3 for a camera layer and 2 for the
// screen.
void NqRTCCoreCallback::postFirstVideoFrame(const std::string& userId, int32_t type, int32_t width, int32_t height) {
  postUserHop([userId, type, width, height](NqRTCCoreCallback& self) {
    self.userHopAs(kFirstVideoUserLoopLines, [&](NqRTCCloudCallback* cb) {
      // An empty id stands for the local user and reaches the application as a null pointer.
      // OnFirstLocalVideoFrame and OnFirstLocalScreenFrame rely on this by passing an empty
      // string.
      cb->onFirstVideoFrame(userId.empty() ? nullptr : userId.c_str(), static_cast<MERVOVideoStreamType>(type),
                            width, height);
    }, userId.c_str());
  });
}

// Comes only once decoded audio of the subscription's own source arrived;
// audio pulled only through the room's mix never brings it.
void NqRTCCoreCallback::onFirstRemoteAudioFrame(int64_t subscribeId) {
  hopAs(kFirstAudioLines, [&] {
    postLoopHop([subscribeId](NqRTCCoreCallback& hub) {
      MERVO_LOG_INFO("onFirstRemoteAudioFrameInLoop In, userid(%s),subscription_id %lld",
                     hub.localUserIdShared()->c_str(), static_cast<long long>(subscribeId));
      NqRTCHubFacade* const facade = hub.facade_.get();
      const std::shared_ptr<NqRTCConference> conference = facade != nullptr ? facade->hubConference() : nullptr;
      if (!conference) return;
      MERVO_LOG_INFO("[notification] onFirstRemoteAudioFrameInLoop, userid(%s),subscription_id %lld", hub.localUserId().c_str(),
                     idText(subscribeId));
      NqRTCConference::SubscriptionInfo info;
      if (!conference->getUserIdBySubId(subscribeId, info)) {
        MERVO_LOG_WARN("invalid subscriptionid %lld", static_cast<long long>(subscribeId));
        return;
      }
      if (hub.logReport_) hub.logReport_->onFirstAudioFrame(info.userId.c_str());
      MERVO_LOG_INFO("mervo_sdk: OnFirstRemoteAudioFrame, userid(%s),type(%d)", info.userId.c_str(), info.mediaType);
      if (hub.stopped_.load()) return;
      // Type 1 is given for a microphone subscription, and a subscription of another media type
      // counts as screen audio with type 3.
      const int32_t type = info.mediaType == NqRTCConference::kMediaAudio ? 1 : 3;
      hub.postUserHop([userId = info.userId, type](NqRTCCoreCallback& self) {
        self.userHopAs(kFirstAudioUserLoopLines, [&](NqRTCCloudCallback* cb) {
          cb->onFirstAudioFrame(userId.c_str(), static_cast<MERVOAudioStreamType>(type));
        }, userId.c_str(), type);
      });
      MERVO_LOG_INFO("onFirstRemoteAudioFrameInLoop Out, userid(%s),subscription_id %lld", hub.localUserId().c_str(),
                     idText(subscribeId));
    });
  }, localUserId().c_str(), idText(subscribeId));
}

// Nothing is recorded or passed on for the first frame of the mix.
void NqRTCCoreCallback::onFirstMixedAudioFrame() {}

namespace {

// These lines and those written on the loop show the layer number as it was received, while the
// lines of the callback hop show the converted stream type. A middle layer therefore appears there
// as 3.
constexpr HopLines kFirstLocalVideoLines{"onSendFirstLocalVideoFrame In,userid (%s),type %d",
                                         "[notification] onSendFirstLocalVideoFrame,userid (%s),type %d",
                                         "onSendFirstLocalVideoFrame Out,userid (%s),type %d"};
constexpr HopLines kFirstLocalVideoUserLoopLines{
    "onSendFirstLocalVideoFrameInUserLoop In,userid (%s),type %d",
    "[notification] onSendFirstLocalVideoFrameInUserLoop,userid (%s),type %d",
    "onSendFirstLocalVideoFrameInUserLoop Out,userid (%s),type %d"};

}  // namespace

// The user id for the log is read when the hop runs, not when it is posted. The temporary string
// it comes from lasts until userHopAs has returned.
void NqRTCCoreCallback::postFirstLocalVideoFrame(int32_t type) {
  postUserHop([type](NqRTCCoreCallback& self) {
    self.userHopAs(kFirstLocalVideoUserLoopLines, [&](NqRTCCloudCallback* cb) {
      cb->onSendFirstLocalVideoFrame(static_cast<MERVOVideoStreamType>(type));
    }, self.localUserId().c_str(), type);
  });
}

// Reports that the first camera frame was sent. The stop flag is read in the first hop and again
// on the loop, so the record made there in spite of a stop concerns events that were already
// queued when the stop came.
void NqRTCCoreCallback::onSendFirstLocalVideoFrame(SimulcastType layer) {
  const int received = static_cast<int>(layer);
  hopAs(kFirstLocalVideoLines, [&] {
    postLoopHop([layer, received](NqRTCCoreCallback& hub) {
      const std::string uid = hub.localUserId();
      const bool info = infoLines();
      if (info) MERVO_LOG_INFO("onSendFirstLocalVideoFrameInLoop In,userid (%s),type %d", uid.c_str(), received);
      // Converted and recorded even once the hub is stopped.
      const int32_t type = streamTypeOfLayer(layer);
      if (hub.logReport_) hub.logReport_->onSendFirstLocalVideoFrame(static_cast<MERVOVideoStreamType>(type));
      if (hub.stopped_.load()) return;
      if (info) {
        MERVO_LOG_INFO("[notification] onSendFirstLocalVideoFrameInLoop,userid (%s),type %d", uid.c_str(), received);
      }
      hub.postFirstLocalVideoFrame(type);
      if (info) MERVO_LOG_INFO("onSendFirstLocalVideoFrameInLoop Out,userid (%s),type %d", uid.c_str(), received);
    });
  }, localUserId().c_str(), received);
}

// The screen has no layers, so the stream type 2 is set directly. It shares the report call and
// the last hop with the camera frame.
void NqRTCCoreCallback::onSendFirstLocalScreenFrame() {
  hop("onSendFirstLocalScreenFrame", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      const std::string uid = hub.localUserId();
      const bool info = infoLines();
      if (info) MERVO_LOG_INFO("onSendFirstLocalScreenFrameInLoop In,userid(%s)", uid.c_str());
      if (hub.logReport_) hub.logReport_->onSendFirstLocalVideoFrame(static_cast<MERVOVideoStreamType>(2));
      if (hub.stopped_.load()) return;
      if (info) MERVO_LOG_INFO("[notification] onSendFirstLocalScreenFrameInLoop,userid(%s)", uid.c_str());
      hub.postFirstLocalVideoFrame(2);
      if (info) MERVO_LOG_INFO("onSendFirstLocalScreenFrameInLoop Out,userid(%s)", uid.c_str());
    });
  });
}

// Follows the same order as the video frames, report first and stop test second, but has no stream
// type to hand over.
void NqRTCCoreCallback::onSendFirstLocalAudioFrame() {
  hop("onSendFirstLocalAudioFrame", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      const std::string uid = hub.localUserId();
      const bool info = infoLines();
      if (info) MERVO_LOG_INFO("onSendFirstLocalAudioFrameInLoop In,userid(%s)", uid.c_str());
      if (hub.logReport_) hub.logReport_->onSendFirstLocalAudioFrame();
      if (hub.stopped_.load()) return;
      if (info) MERVO_LOG_INFO("[notification] onSendFirstLocalAudioFrameInLoop,userid(%s)", uid.c_str());
      hub.postUserHop([](NqRTCCoreCallback& self) {
        self.userHop("onSendFirstLocalAudioFrameInUserLoop",
                     [](NqRTCCloudCallback* cb) { cb->onSendFirstLocalAudioFrame(); });
      });
      if (info) MERVO_LOG_INFO("onSendFirstLocalAudioFrameInLoop Out,userid(%s)", uid.c_str());
    });
  });
}

// Unlike the microphone's first frame this one makes no entry in the log report; it goes through
// the loop only to keep its place among the other events.
void NqRTCCoreCallback::onSendFirstLocalScreenAudioFrame() {
  hop("onSendFirstLocalScreenAudioFrame", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      hub.hop("onSendFirstLocalScreenAudioFrameInLoop", [&] {
        hub.postUserHop([](NqRTCCoreCallback& self) {
          self.userHop("onSendFirstLocalScreenAudioFrameInUserLoop",
                       [](NqRTCCloudCallback* cb) { cb->onSendFirstLocalScreenAudioFrame(); });
        });
      });
    });
  });
}

// ---- Connection loss, retry and recovery ----

template <typename Report, typename Call>
void NqRTCCoreCallback::connectionInLoop(const char* name, Report&& report, int32_t status, const char* userHopName,
                                         Call&& call) {
  // The common loop step of the three signalling connection events. The caller supplies the report
  // call, the application call and a status for the facade, where a negative number means that the
  // facade's state is left alone.
  const std::shared_ptr<const std::string> uid = localUserIdShared();
  MERVO_LOG_INFO("%s In,userid(%s)", name, uid->c_str());
  // Recorded even when stopped.
  if (logReport_) report(*logReport_);
  if (stopped_.load()) return;
  MERVO_LOG_INFO("[notification] %s,userid(%s)", name, uid->c_str());
  // The facade's state changes before the application hears of it.
  if (status >= 0) {
    // If the facade is gone, an event that carries a status ends here and the application is not
    // told.
    NqRTCHubFacade* const facade = facade_.get();
    if (facade == nullptr) return;
    facade->hubOnConnectStatusChange(status);
  }
  // The call is copied into the task because the hop runs after this function has returned.
  // userHopName is kept as a bare pointer, which works for the string literals the callers pass.
  postUserHop([userHopName, call](NqRTCCoreCallback& self) { self.userHop(userHopName, call); });
  MERVO_LOG_INFO("%s Out,userid(%s)", name, uid->c_str());
}

// Status 0 tells the facade that the connection is down. The retry below passes -1 and leaves that
// state as it is, and the recovery passes 1.
void NqRTCCoreCallback::onConnectionLost() {
  hop("onConnectionLost", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      hub.connectionInLoop(
          "onConnectionLostInLoop", [](NqRTCLogReport& report) { report.onConnectionLost(); }, 0,
          "onConnectionLostInUserLoop", [](NqRTCCloudCallback* cb) { cb->onConnectionLost(); });
    });
  });
}

// The application knows this event under another name, onTryToReconnect. The facade's connection
// state does not change while an attempt is under way.
void NqRTCCoreCallback::onConnectionRetry() {
  hop("onConnectionRetry", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      hub.connectionInLoop(
          "onConnectionRetryInLoop", [](NqRTCLogReport& report) { report.onConnectionRetry(); }, -1,
          "onTryToReconnectInUserLoop", [](NqRTCCloudCallback* cb) { cb->onTryToReconnect(); });
    });
  });
}

// Passes status 1, so the facade counts as connected again before a handler of
// onConnectionRecovery can call into it.
void NqRTCCoreCallback::onConnectionRecovery() {
  hop("onConnectionRecovery", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      hub.connectionInLoop(
          "onConnectionRecoveryInLoop", [](NqRTCLogReport& report) { report.onConnectionRecovery(); }, 1,
          "onConnectionRecoveryInUserLoop", [](NqRTCCloudCallback* cb) { cb->onConnectionRecovery(); });
    });
  });
}

// Lets an event through if enough time has passed since the last one with the same stamp. With an
// interval of 5 and a stamp of 10000, an event at 12000 is 2.0 seconds later and is held back,
// while one at 15000 passes, since an elapsed time equal to the interval is enough. The first
// event passes whatever the clock says.
bool NqRTCCoreCallback::passMediaWindow(std::atomic<int64_t>& stamp) {
  const int64_t now = clock_.nowMs();
  int64_t last = stamp.load();
  for (;;) {
    if (last != kNeverReported) {
      const double elapsedSeconds = static_cast<double>(now - last) / 1000.0;
      if (static_cast<double>(mediaEventInterval_) > elapsedSeconds) return false;
    }
    // Producers on several threads: only one of them moves the stamp.
    if (stamp.compare_exchange_weak(last, now)) return true;
  }
}

// The common path of the three media connection events, which may come in bursts. Each of them
// brings its own stamp, so a loss does not hold back the recovery that follows it. An event held
// back here leaves only its opening line and reaches neither the loop nor the application.
template <typename Call>
void NqRTCCoreCallback::mediaEvent(const char* name, std::atomic<int64_t>& stamp, const HopLines& loopHopLines,
                                   const HopLines& userHopLines, Call&& call) {
  MERVO_LOG_INFO("%s In", name);
  // A passing event moves the stamp even when the hub is stopped.
  if (!passMediaWindow(stamp)) return;
  if (stopped_.load()) return;
  MERVO_LOG_INFO("[notification] %s", name);
  // The line tables are captured by value, because the callers build them as temporaries that are
  // gone before the tasks run. Copying the pointers is enough, as they point to string literals.
  postLoopHop([loopHopLines, userHopLines, call](NqRTCCoreCallback& hub) {
    hub.hopAs(loopHopLines, [&] {
      hub.postUserHop([userHopLines, call](NqRTCCoreCallback& self) { self.userHopAs(userHopLines, call); });
    });
  });
  MERVO_LOG_INFO("%s Out", name);
}

// The media connection is handled apart from the signalling connection: no log report entry is
// made and the facade's connection state is not changed.
void NqRTCCoreCallback::onMediaConnectionLost() {
  mediaEvent("onMediaConnectionLost", lastMediaLostTime_,
             {"onMediaConnectionLostInLoop In", "[notification] onMediaConnectionLostInLoop",
              "onMediaConnectionLostInLoop Out"},
             {"onMediaConnectionLostInUserLoop In", "[notification] onMediaConnectionLostInUserLoop",
              "onMediaConnectionLostInUserLoop Out"},
             [](NqRTCCloudCallback* cb) { cb->onMediaConnectionLost(); });
}

// Reaches the application as onMediaTryToReconnect, limited by its own stamp.
void NqRTCCoreCallback::onMediaConnectionRetry() {
  mediaEvent("onMediaConnectionRetry", lastMediaRetryTime_,
             {"onMediaConnectionRetryInLoop", "[notification] onMediaConnectionRetryInLoop",
              "onMediaConnectionRetryInLoop Out"},
             {"onMediaTryToReconnectInUserLoop In", "[notification] onMediaTryToReconnectInUserLoop",
              "onMediaTryToReconnectInUserLoop Out"},
             [](NqRTCCloudCallback* cb) { cb->onMediaTryToReconnect(); });
}

void NqRTCCoreCallback::onMediaConnectionRecovery() {
  mediaEvent("onMediaConnectionRecovery", lastMediaRecoveryTime_,
             {"onMediaConnectionRecoveryInLoop In", "[notification] onMediaConnectionRecoveryInLoop",
              "onMediaConnectionRecoveryInLoop"},
             {"onMediaConnectionRecoveryInUserLoop", "[notification] onMediaConnectionRecoveryInUserLoop",
              "onMediaConnectionRecoveryInUserLoop"},
             [](NqRTCCloudCallback* cb) { cb->onMediaConnectionRecovery(); });
}

// ---- Publications, permissions and remote encoders ----

void NqRTCCoreCallback::onPubMediaFirstConnected(SourceType kind) {
  // The tables are static, so the nested lambdas can use them without capturing them, and they
  // stay valid for tasks that run after this function has returned.
  static constexpr HopLines kLines{"onPubMediaFirstConnected In", "[notification] onPubMediaFirstConnected",
                                   "onPubMediaFirstConnected Out"};
  static constexpr HopLines kLoopLines{"onPubMediaFirstConnectedInLoop In",
                                       "[notification] onPubMediaFirstConnectedInLoop",
                                       "onPubMediaFirstConnectedInLoop Out"};
  static constexpr HopLines kUserLoopLines{"[in] onPubMediaFirstConnectedInUserLoop type: %d",
                                           "[notification] onPubFirstConnectedInUserLoop",
                                           "[out] onPubMediaFirstConnectedInUserLoop"};
  hopAs(kLines, [&] {
    // On the producer's thread, before the task is made.
    {
      FacadeLink::Use use(facade_, FacadeLink::Side::kOther);
      // Skipped when the hub is stopped, as this is part of the first hop's body. The facade is
      // thus told before the event is queued, and before the application hears of it.
      if (use.get() != nullptr) use.get()->hubOnPubMediaFirstConnected(static_cast<int32_t>(kind));
    }
    postLoopHop([kind](NqRTCCoreCallback& hub) {
      hub.hopAs(kLoopLines, [&] {
        hub.postUserHop([kind](NqRTCCoreCallback& self) {
          // A media start after an unpublish may still report here: it is
          // relayed as the room core gives it.
          const auto call = [kind](NqRTCCloudCallback* cb) {
            switch (kind) {
              case SourceType::kMicAudio:
                cb->onPubAudioMediaFirstConnected();
                return;
              case SourceType::kCameraVideo:
                // These calls have numbers of their own for the video source: 1 for the camera and
                // 3 for the screen, not the stream types 0 and 2 used elsewhere in this code.
                cb->onPubVideoMediaFirstConnected(1);
                return;
              case SourceType::kScreenAudio:
                cb->onPubScreenAudioMediaFirstConnected();
                return;
              case SourceType::kScreen:
                cb->onPubVideoMediaFirstConnected(3);
                return;
            }
            // Reached only by a value outside the four sources, since each case returns. It is
            // written once per registered callback, because the switch sits inside the walk.
            MERVO_LOG_ERROR("onPubMediaFirstConnectedInUserLoop: unsupported type");
          };
          self.userHopAs(kUserLoopLines, call, static_cast<int>(kind));
        });
      });
    });
  });
}

// Reports the outcome of a change of role. Success and failure end in the same application call,
// told apart by the code: 0 with a fixed text, or the result's own code and message.
void NqRTCCoreCallback::onSwitchPermission(const Status& result) {
  hop("onSwitchPermission", [&] {
    postLoopHop([result = Status(result)](NqRTCCoreCallback& hub) {
      // Recorded with the switch's own code, also while stopped: a refusal
      // must not read as success.
      const int32_t code = result.ok() ? 0 : result.code();
      if (hub.logReport_) hub.logReport_->onSwitchRole(code);
      hub.hop("onSwitchPermissionInLoop", [&] {
        if (result.ok()) {
          // The streams waiting for the role go out before the application
          // hears of it: every local stream with a source and no
          // publication, whatever became of the last publication.
          if (NqRTCHubFacade* const facade = hub.facade_.get()) {
            facade->hubPublishAfterSwitchRole(true);
          }
          hub.postUserHop([](NqRTCCoreCallback& self) {
            self.userHop("onSwitchRoleInUserLoop",
                         [](NqRTCCloudCallback* cb) { cb->onSwitchRole(0, "switch role success"); });
          });
          return;
        }
        // The code is passed on without a mapping table, unlike the codes for room entry,
        // publishing and devices. The message is copied, since the result belongs to the loop task
        // that is about to end.
        hub.postUserHop([code, text = result.message()](NqRTCCoreCallback& self) {
          self.userHop("onSwitchRoleInUserLoop", [&](NqRTCCloudCallback* cb) {
            cb->onSwitchRole(static_cast<MERVOAVError>(code), text.c_str());
          });
        });
      });
    });
  });
}

// The room reports a remote user's changed rights; nothing reaches the application.
void NqRTCCoreCallback::onUserPermissionUpdate(std::string /*userId*/, const Permission& /*permission*/) {}

// Tells the application which codec a remote user's audio uses. The loop step only passes it on,
// and the checks of source and codec are made in the last hop.
void NqRTCCoreCallback::onRemoteUserAudioStreamEncoder(const std::string& userId, AudioSourceType source,
                                                       AudioCodecType codec) {
  static constexpr HopLines kLines{"onRemoteUserAudioStreamEncoder In", "[notification] onRemoteUserAudioStreamEncoder",
                                   "onRemoteUserAudioStreamEncoder Out"};
  static constexpr HopLines kLoopLines{"onRemoteUserAudioStreamEncoderInLoop In",
                                       "[notification] onRemoteUserAudioStreamEncoderInLoop",
                                       "onRemoteUserAudioStreamEncoderInLoop Out"};
  hopAs(kLines, [&] {
    postLoopHop([userId, source, codec = static_cast<int32_t>(codec)](NqRTCCoreCallback& hub) {
      hub.hopAs(kLoopLines, [&] {
        hub.postUserHop([userId, source, codec](NqRTCCoreCallback& self) {
          MERVO_LOG_INFO("[in] onRemoteUserAudioStreamEncoderInUserLoop");
          if (self.stopped_.load()) return;
          MERVO_LOG_INFO("[notification] onRemoteUserAudioStreamEncoderInUserLoop");
          // -1 marks a source without a public type. The microphone becomes 1 and the screen 3;
          // anything else is logged and dropped before the registry is locked.
          int32_t type = -1;
          if (source == AudioSourceType::kMic) type = 1;
          if (source == AudioSourceType::kScreen) type = 3;
          if (type < 0) {
            MERVO_LOG_ERROR("onRemoteUserAudioStreamEncoderInUserLoop: unsupported source type %d",
                            static_cast<int>(source));
            return;
          }
          // Accepts codec numbers 0 to 4. The number is passed on as it came, so a codec added to
          // the enumeration is dropped here until this limit is raised.
          if (codec < 0 || codec >= 5) {
            MERVO_LOG_ERROR("onRemoteUserAudioStreamEncoderInUserLoop: unsupported codec type %d", codec);
            return;
          }
          std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);
          self.forEachCallback([&](NqRTCCloudCallback* cb) { cb->onRemoteUserAudioStreamEncoder(userId, type, codec); });
          MERVO_LOG_INFO("[out] onRemoteUserAudioStreamEncoderInUserLoop");
        });
      });
    });
  });
}

// The video counterpart, with the same path and checks as for audio, but with its own type numbers
// and codec range.
void NqRTCCoreCallback::onRemoteUserVideoStreamEncoder(const std::string& userId, VideoSourceType source,
                                                       VideoCodecMainType codec) {
  static constexpr HopLines kLines{"onRemoteUserVideoStreamEncoder In", "[notification] onRemoteUserVideoStreamEncoder",
                                   "onRemoteUserVideoStreamEncoder Out"};
  static constexpr HopLines kLoopLines{"onRemoteUserVideoStreamEncoderInLoop In",
                                       "[notification] onRemoteUserVideoStreamEncoderInLoop",
                                       "onRemoteUserVideoStreamEncoderInLoop Out"};
  hopAs(kLines, [&] {
    postLoopHop([userId, source, codec = static_cast<int32_t>(codec)](NqRTCCoreCallback& hub) {
      hub.hopAs(kLoopLines, [&] {
        hub.postUserHop([userId, source, codec](NqRTCCoreCallback& self) {
          MERVO_LOG_INFO("[in] onRemoteUserVideoStreamEncoderInUserLoop");
          if (self.stopped_.load()) return;
          MERVO_LOG_INFO("[notification] onRemoteUserVideoStreamEncoderInUserLoop");
          int32_t type = -1;
          // The camera is 0 and the screen is 2, the same stream types that the first-frame events
          // use.
          if (source == VideoSourceType::kCamera) type = 0;
          if (source == VideoSourceType::kScreen) type = 2;
          if (type < 0) {
            MERVO_LOG_ERROR("onRemoteUserVideoStreamEncoderInUserLoop: unsupported source type %d",
                            static_cast<int>(source));
            return;
          }
          // Accepts codec numbers 0 to 3, one fewer than for audio.
          if (codec < 0 || codec >= 4) {
            MERVO_LOG_ERROR("onRemoteUserVideoStreamEncoderInUserLoop: unsupported codec type %d", codec);
            return;
          }
          std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);
          self.forEachCallback([&](NqRTCCloudCallback* cb) { cb->onRemoteUserVideoStreamEncoder(userId, type, codec); });
          MERVO_LOG_INFO("[out] onRemoteUserVideoStreamEncoderInUserLoop");
        });
      });
    });
  });
}

// ---- Capture sources ----

namespace {

// The microphone reports it each time it starts capturing on a device.
constexpr int32_t kMicCaptureNotice = -120040;

struct DeviceErrorRow {
  int32_t internal;
  int32_t publicCode;
};
// Pairs of internal and public code. The order of the rows has no effect on the result as long as
// each internal code occurs once, because the lookup goes through them one by one and takes the
// first match.
constexpr DeviceErrorRow kDeviceErrors[] = {
    {-140002, -2306},   {-140001, -2310},  {-140000, -2301}, {-120090, -1500}, {-120074, -7001},
    {-120073, -102016}, {-120072, -102015}, {-120071, -1309}, {-120070, -1308}, {-120055, -1328},
    {-120054, -1327},   {-120053, -1326},  {-120052, -1323}, {-120051, -1322}, {-120050, -1321},
    {-120036, -1325},   {-120035, -1324},  {-120034, -1320}, {-120033, -1319}, {-120032, -1318},
    {-120031, -1317},   {-120030, -1302},  {-120019, -1385}, {-120018, -1384}, {-120017, -1383},
    {-120016, -1382},   {-120015, -1381},  {-120014, -1316}, {-120013, -1315}, {-120012, -1314},
    {-120011, -1301},
};

}  // namespace

// Gives the public code of a device error, such as -1317 for -120031. An empty result means that
// the code is not meant for the application or is unknown, and the caller decides what to do with
// it; no default is made up here.
std::optional<int32_t> NqRTCCoreCallback::publicDeviceErrorCode(int32_t internalCode) {
  for (const DeviceErrorRow& row : kDeviceErrors)
    if (row.internal == internalCode) return row.publicCode;
  return std::nullopt;
}

// Like the other capture events, this one is recorded on the loop before the second stop test. A
// hub stopped before the first hop records nothing, since hop returns early; a stop that comes
// while the event is queued still leaves the record.
void NqRTCCoreCallback::OnScreenCaptureStarted() {
  hop("OnScreenCaptureStarted", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      const bool info = infoLines();
      const std::shared_ptr<const std::string> uid = hub.localUserIdShared();
      if (info) MERVO_LOG_INFO("OnScreenCaptureStartedInLoop In,userid(%s)", uid->c_str());
      // Recorded even while stopped.
      if (hub.logReport_) hub.logReport_->onScreenCaptureStarted();
      if (hub.stopped_.load()) return;
      if (info) MERVO_LOG_INFO("[notification] OnScreenCaptureStartedInLoop,userid(%s)", uid->c_str());
      hub.postUserHop([](NqRTCCoreCallback& self) {
        self.userHop("onScreenCaptureStartedInUserLoop", [](NqRTCCloudCallback* cb) { cb->onScreenCaptureStarted(); });
      });
      if (info) MERVO_LOG_INFO("OnScreenCaptureStartedInLoop Out,userid(%s)", uid->c_str());
    });
  });
}

namespace {

// The lines of a pause or resume: the first and last with the reason, the
// notification with the local user.
struct ReasonHopLines {
  const char* in;
  const char* note;
  const char* out;
};
// The two formats with a reason take an int and the notification takes the user id, so these
// tables cannot go through hopAs, which hands the same arguments to all three lines.
constexpr ReasonHopLines kPausedLoopLines{"OnScreenCapturePausedInLoop In, reason(%d)",
                                          "[notification] OnScreenCapturePausedInLoop,userid(%s)",
                                          "OnScreenCapturePausedInLoop Out, reason(%d)"};
constexpr ReasonHopLines kPausedUserLoopLines{"onScreenCapturePausedInUserLoop In, reason(%d)",
                                              "[notification] onScreenCapturePausedInUserLoop,userid(%s)",
                                              "onScreenCapturePausedInUserLoop Out, reason(%d)"};
constexpr ReasonHopLines kResumedLines{"OnScreenCaptureResumed In, reason(%d)",
                                       "[notification] OnScreenCaptureResumed,userid(%s)",
                                       "OnScreenCaptureResumed Out, reason(%d)"};
constexpr ReasonHopLines kResumedLoopLines{"OnScreenCaptureResumedInLoop In, reason(%d)",
                                           "[notification] OnScreenCaptureResumedInLoop,userid(%s)",
                                           "OnScreenCaptureResumedInLoop Out, reason(%d)"};
constexpr ReasonHopLines kResumedUserLoopLines{"onScreenCaptureResumedInUserLoop In, reason(%d)",
                                               "[notification] onScreenCaptureResumedInUserLoop,userid(%s)",
                                               "onScreenCaptureResumedInUserLoop Out, reason(%d)"};

constexpr HopLines kStoppedLines{"OnScreenCaptureStoped In,userid(%s),reason(%d)",
                                 "[notification] OnScreenCaptureStoped,userid(%s),reason(%d)",
                                 "OnScreenCaptureStoped Out,userid(%s),reason(%d)"};
constexpr HopLines kStoppedUserLoopLines{"onScreenCaptureStopedInUserLoop In,userid(%s),reason(%d)",
                                         "[notification] onScreenCaptureStopedInUserLoop,userid(%s),reason(%d)",
                                         "onScreenCaptureStopedInUserLoop Out,userid(%s),reason(%d)"};

}  // namespace

// The pause and resume twins after their first hop: the report, then for a
// capture that paused or resumed by itself the room is told, then the
// application.
#define MERVO_HUB_SCREEN_PAUSE_RESUME_LOOP(loopLines, userLines, reportOp, facadeOp, userLine, appOp)        \
  [reason](NqRTCCoreCallback& hub) {                                                                      \
    const bool info = infoLines();                                                                        \
    const std::shared_ptr<const std::string> uid = hub.localUserIdShared();                               \
    if (info) MERVO_LOG_INFO(loopLines.in, reason);                                                       \
    if (hub.logReport_) hub.logReport_->reportOp(reason);                                                 \
    if (hub.stopped_.load()) return;                                                                      \
    if (info) MERVO_LOG_INFO(loopLines.note, uid->c_str());                                               \
    if (reason != 0) {                                                                                    \
      if (NqRTCHubFacade* const facade = hub.facade_.get()) facade->facadeOp();                           \
    } else {                                                                                              \
      MERVO_LOG_INFO(userLine);                                                                           \
    }                                                                                                     \
    hub.postUserHop([reason](NqRTCCoreCallback& self) {                                                   \
      const bool lines = infoLines();                                                                     \
      if (lines) MERVO_LOG_INFO(userLines.in, reason);                                                    \
      if (self.stopped_.load()) return;                                                                   \
      if (lines) MERVO_LOG_INFO(userLines.note, self.localUserIdShared()->c_str());                       \
      std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);                                   \
      self.forEachCallback([&](NqRTCCloudCallback* cb) { cb->appOp(reason); });                           \
      if (lines) MERVO_LOG_INFO(userLines.out, reason);                                                   \
    });                                                                                                   \
    if (info) MERVO_LOG_INFO(loopLines.out, reason);                                                      \
  }

// A reason of 0 means the user paused the capture: the facade is not called and a line is logged
// instead. With another reason, hubPauseScreenPublication is called before the application is
// told. The application hears of both, along with the reason. The macro takes member names and
// expects a local variable called reason.
void NqRTCCoreCallback::OnScreenCapturePaused(int32_t reason) {
  hop("OnScreenCapturePaused", [&] {
    postLoopHop(MERVO_HUB_SCREEN_PAUSE_RESUME_LOOP(kPausedLoopLines, kPausedUserLoopLines, onScreenCapturePaused,
                                                   hubPauseScreenPublication,
                                                   "User pause don't send notification in Windows",
                                                   onScreenCapturePaused));
  });
}

// Writes out the first hop by hand, because its opening and closing lines show the reason where
// hop would show the user id. What follows is the same as for the pause, with the resume calls in
// place.
void NqRTCCoreCallback::OnScreenCaptureResumed(int32_t reason) {
  const bool info = infoLines();
  if (info) MERVO_LOG_INFO(kResumedLines.in, reason);
  if (stopped_.load()) return;
  if (info) MERVO_LOG_INFO(kResumedLines.note, localUserIdShared()->c_str());
  postLoopHop(MERVO_HUB_SCREEN_PAUSE_RESUME_LOOP(kResumedLoopLines, kResumedUserLoopLines, onScreenCaptureResumed,
                                                 hubResumeScreenPublication,
                                                 "User resume don't send notification in Windows",
                                                 onScreenCaptureResumed));
  if (info) MERVO_LOG_INFO(kResumedLines.out, reason);
}

#undef MERVO_HUB_SCREEN_PAUSE_RESUME_LOOP

// A stop has no special case for a reason of 0 and does not call the facade. It is recorded and
// then passed to the application with its reason.
void NqRTCCoreCallback::OnScreenCaptureStoped(int32_t reason) {
  hopAs(kStoppedLines, [&] {
    postLoopHop([reason](NqRTCCoreCallback& hub) {
      const bool info = infoLines();
      const std::shared_ptr<const std::string> uid = hub.localUserIdShared();
      if (info) MERVO_LOG_INFO("OnScreenCaptureStopedInLoop In,userid(%s),reason(%d)", uid->c_str(), reason);
      if (hub.logReport_) hub.logReport_->onScreenCaptureStoped(reason);
      if (hub.stopped_.load()) return;
      if (info) MERVO_LOG_INFO("[notification] OnScreenCaptureStopedInLoop,userid(%s),reason(%d)", uid->c_str(), reason);
      hub.postUserHop([reason](NqRTCCoreCallback& self) {
        self.userHopAs(kStoppedUserLoopLines, [&](NqRTCCloudCallback* cb) { cb->onScreenCaptureStoped(reason); },
                       self.localUserIdShared()->c_str(), reason);
      });
      if (info) MERVO_LOG_INFO("OnScreenCaptureStopedInLoop Out,userid(%s),reason(%d)", uid->c_str(), reason);
    });
  }, localUserIdShared()->c_str(), reason);
}

// The application hears its own first frames as onFirstVideoFrame without a
// user id.
void NqRTCCoreCallback::OnFirstLocalVideoFrame(int32_t width, int32_t height) {
  // Type 0 is the camera's big stream. No record is made in the log report for this event.
  hop("OnFirstLocalVideoFrame", [&] {
    postLoopHop([width, height](NqRTCCoreCallback& hub) {
      hub.hop("OnFirstLocalVideoFrameInLoop", [&] { hub.postFirstVideoFrame(std::string(), 0, width, height); });
    });
  });
}

// The same as for the camera, with stream type 2 for the screen.
void NqRTCCoreCallback::OnFirstLocalScreenFrame(int32_t width, int32_t height) {
  hop("OnFirstLocalScreenFrame", [&] {
    postLoopHop([width, height](NqRTCCoreCallback& hub) {
      hub.hop("OnFirstLocalScreenFrameInLoop", [&] { hub.postFirstVideoFrame(std::string(), 2, width, height); });
    });
  });
}

void NqRTCCoreCallback::OnDeviceError(int32_t code, const char* message) {
  hop("OnDeviceError", [&] {
    // The message is copied at once, because the device's buffer may not last until the loop runs
    // the task. A null message turns into an empty string, and its log line is then left out.
    postLoopHop([code, message = textOf(message)](NqRTCCoreCallback& hub) {
      hub.hop("OnDeviceErrorInLoop", [&] {
        hub.postUserHop([code, message](NqRTCCoreCallback& self) {
          const bool info = infoLines();
          const std::shared_ptr<const std::string> uid = self.localUserIdShared();
          if (info) MERVO_LOG_INFO("OnDeviceErrorInUserLoop In,userid(%s)", uid->c_str());
          if (self.stopped_.load()) return;
          if (info) MERVO_LOG_INFO("[notification] OnDeviceErrorInUserLoop,userid(%s)", uid->c_str());
          if (!message.empty()) MERVO_LOG_INFO("OnDeviceError error msg %s", message.c_str());
          // Looked up before the registry lock: an unmapped code never takes it.
          if (code == kMicCaptureNotice) {
            // This notice is no error and has no row in the table, so it must be handled before
            // the lookup, which would log it as undefined. It makes the facade update its
            // microphone settings and does not reach the application.
            FacadeLink::Use use(self.facade_, FacadeLink::Side::kOther);
            if (use.get() != nullptr) use.get()->hubUpdateMicApmConfig();
            return;
          }
          // An example of the full path: -120011 from the device arrives at the application as
          // onError with -1301. A code without a row is logged and the application hears nothing.
          const std::optional<int32_t> publicCode = publicDeviceErrorCode(code);
          if (!publicCode) {
            MERVO_LOG_ERROR("undefined  error code %d", code);
            return;
          }
          std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);
          self.forEachCallback([&](NqRTCCloudCallback* cb) { cb->onError(*publicCode, message.c_str(), nullptr); });
          if (info) MERVO_LOG_INFO("OnDeviceErrorInUserLoop Out,userid(%s)", uid->c_str());
        });
      });
    });
  });
}

// ---- Devices ----

namespace {

constexpr HopLines kDeviceChangeLines{"OnDeviceChange In, userid(%s),deviceId(%s), type(%d), state(%d)",
                                      "[notification] OnDeviceChange, userid(%s),deviceId(%s), type(%d), state(%d)",
                                      "OnDeviceChange Out, userid(%s),deviceId(%s), type(%d), state(%d)"};
constexpr HopLines kDeviceChangeUserLoopLines{
    "onDeviceChangeInUserLoop In,userid(%s), deviceId(%s), type(%d), state(%d)",
    "[notification] onDeviceChangeInUserLoop,userid(%s), deviceId(%s), type(%d), state(%d)",
    "onDeviceChangeInUserLoop Out,userid(%s), deviceId(%s), type(%d), state(%d)"};

}  // namespace

// A null id is turned away before the first hop, because both the log line and the std::string
// built for the task would need a real string.
void NqRTCCoreCallback::OnDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) {
  if (deviceId == nullptr) {
    MERVO_LOG_ERROR("deviceId is nullptr.");
    return;
  }
  const auto stateCode = static_cast<int32_t>(state);
  hopAs(kDeviceChangeLines, [&] {
    // The id is copied here, since the caller's pointer is good only for the duration of this
    // call. The state is carried twice: as the enumeration for the application, and as a number
    // for the facade and the log.
    postLoopHop([id = std::string(deviceId), type, state, stateCode](NqRTCCoreCallback& hub) {
      const bool info = infoLines();
      const std::shared_ptr<const std::string> uid = hub.localUserIdShared();
      if (info) {
        MERVO_LOG_INFO("OnDeviceChangeInLoop In, userid(%s),deviceId(%s), type(%d), state(%d)", uid->c_str(),
                       id.c_str(), type, stateCode);
      }
      if (hub.stopped_.load()) return;
      // The facade learns of the device change before the application does, and not at all once
      // the hub is stopped.
      if (NqRTCHubFacade* const facade = hub.facade_.get()) facade->hubOnDeviceChange(id.c_str(), type, stateCode);
      if (info) {
        MERVO_LOG_INFO("[notification] OnDeviceChangeInLoop, userid(%s),deviceId(%s), type(%d), state(%d)",
                       uid->c_str(), id.c_str(), type, stateCode);
      }
      hub.postUserHop([id, type, state, stateCode](NqRTCCoreCallback& self) {
        self.userHopAs(kDeviceChangeUserLoopLines,
                       [&](NqRTCCloudCallback* cb) { cb->onDeviceChange(id.c_str(), type, state); },
                       self.localUserIdShared()->c_str(), id.c_str(), type, stateCode);
      });
      if (info) {
        MERVO_LOG_INFO("OnDeviceChangeInLoop Out, userid(%s),deviceId(%s), type(%d), state(%d)", uid->c_str(),
                       id.c_str(), type, stateCode);
      }
    });
  }, localUserIdShared()->c_str(), deviceId, type, stateCode);
}

// Only the notification line of each hop.
void NqRTCCoreCallback::onDefaultDeviceChange(const char* previousDeviceId, const char* newDeviceId, int32_t type) {
  // Both ids are needed, as they are copied into strings below; if one of them is null, the whole
  // event is dropped.
  if (previousDeviceId == nullptr || newDeviceId == nullptr) {
    MERVO_LOG_ERROR("deviceId is nullptr.");
    return;
  }
  if (stopped_.load()) return;
  MERVO_LOG_INFO("[notification] onDefaultDeviceChange, userid(%s), predeviceId(%s), curdeviceId(%s), type(%d)",
                 localUserIdShared()->c_str(), previousDeviceId, newDeviceId, type);
  postLoopHop([previous = std::string(previousDeviceId), current = std::string(newDeviceId),
               type](NqRTCCoreCallback& hub) {
    if (hub.stopped_.load()) return;
    MERVO_LOG_INFO(
        "[notification] onDefaultDeviceChangeInLoop, userid(%s), predeviceId(%s), curdeviceId(%s), type(%d)",
        hub.localUserIdShared()->c_str(), previous.c_str(), current.c_str(), type);
    // If the facade is gone this step is skipped. The order is the same as for OnDeviceChange: the
    // facade first, then the application.
    if (NqRTCHubFacade* const facade = hub.facade_.get()) {
      facade->hubOnDefaultDeviceChange(previous.c_str(), current.c_str(), type);
    }
    hub.postUserHop([previous, current, type](NqRTCCoreCallback& self) {
      if (self.stopped_.load()) return;
      MERVO_LOG_INFO(
          "[notification] onDefaultDeviceChangeInUserLoop,userid(%s), predeviceId(%s), curdeviceId(%s), type(%d)",
          self.localUserIdShared()->c_str(), previous.c_str(), current.c_str(), type);
      std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);
      self.forEachCallback(
          [&](NqRTCCloudCallback* cb) { cb->onDefaultDeviceChange(previous.c_str(), current.c_str(), type); });
    });
  });
}

// The test volumes pass through the loop without a report or a facade call. Going that way keeps
// them in order with the other device events.
void NqRTCCoreCallback::onTestMicVolume(int volume) {
  const auto level = static_cast<uint32_t>(volume);
  hop("onTestMicVolume", [&] {
    postLoopHop([level](NqRTCCoreCallback& hub) {
      hub.hop("onTestMicVolumeInLoop", [&] {
        hub.postUserHop([level](NqRTCCoreCallback& self) {
          self.userHop("onTestMicVolumeInUserLoop", [&](NqRTCCloudCallback* cb) { cb->onTestMicVolume(level); });
        });
      });
    });
  });
}

void NqRTCCoreCallback::onTestSpeakerVolume(int volume) {
  const auto level = static_cast<uint32_t>(volume);
  hop("onTestSpeakerVolume", [&] {
    postLoopHop([level](NqRTCCoreCallback& hub) {
      hub.hop("onTestSpeakerVolumeInLoop", [&] {
        hub.postUserHop([level](NqRTCCoreCallback& self) {
          self.userHop("onTestSpeakerVolumeInUserLoop",
                       [&](NqRTCCloudCallback* cb) { cb->onTestSpeakerVolume(level); });
        });
      });
    });
  });
}

// Volume and mute state travel together in one event, so a handler does not see one without the
// other.
void NqRTCCoreCallback::onAudioDeviceCaptureVolumeChanged(uint32_t volume, bool muted) {
  hop("onAudioDeviceCaptureVolumeChanged", [&] {
    postLoopHop([volume, muted](NqRTCCoreCallback& hub) {
      hub.hop("onAudioDeviceCaptureVolumeChangedInLoop", [&] {
        hub.postUserHop([volume, muted](NqRTCCoreCallback& self) {
          self.userHop("onAudioDeviceCaptureVolumeChangedInUserLoop",
                       [&](NqRTCCloudCallback* cb) { cb->onAudioDeviceCaptureVolumeChanged(volume, muted); });
        });
      });
    });
  });
}

// Sends the volumes of the speaking users through both hops. It writes no log lines and makes no
// report.
void NqRTCCoreCallback::postUserVolumes(const MERVOVolumeInfoExt* volumes, uint32_t count, uint32_t totalVolume) {
  if (stopped_.load()) return;
  // The caller's array and the ids in it are copied in depth, as they may be gone before the hops
  // run. A null array counts as empty whatever count says, and the event is still sent, with the
  // total volume and no entries.
  std::vector<std::pair<std::string, uint32_t>> copies;
  copies.reserve(volumes != nullptr ? count : 0);
  for (uint32_t i = 0; volumes != nullptr && i < count; ++i) copies.emplace_back(textOf(volumes[i].userId), volumes[i].volume);
  // The lambda is mutable so that the copies can be moved on into the next task instead of being
  // copied again. That is possible because each task runs once.
  postLoopHop([copies = std::move(copies), totalVolume](NqRTCCoreCallback& hub) mutable {
    if (hub.stopped_.load()) return;
    hub.postUserHop([copies = std::move(copies), totalVolume](NqRTCCoreCallback& self) {
      if (self.stopped_.load()) return;
      std::vector<MERVOVolumeInfoExt> entries;
      entries.reserve(copies.size());
      // The public entries are built here, in the last hop, because they hold bare pointers into
      // the copied strings. Those strings belong to this task and stay in place until the walk is
      // over.
      for (const auto& copy : copies) entries.push_back(MERVOVolumeInfoExt{copy.first.c_str(), copy.second});
      // With no entries the handlers get a null pointer and a size of 0.
      const MERVOVolumeInfoExt* first = entries.empty() ? nullptr : entries.data();
      std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);
      self.forEachCallback([&](NqRTCCloudCallback* cb) {
        cb->onUserVolumes(first, static_cast<uint32_t>(entries.size()), totalVolume);
      });
    });
  });
}

// ---- Remote screen pause and resume, raised on "MsgFuncThread" ----

void NqRTCCoreCallback::OnRemoteScreenCapturePausedInLoop(const std::string& userId) {
  // The second loop step of a pause event. The lines of the outer hops name the remote user, while
  // the notification line names the local one.
  MERVO_LOG_INFO("OnRemoteScreenCapturePausedInLoop In, userid %s", userId.c_str());
  if (stopped_.load()) return;
  if (infoLines()) {
    MERVO_LOG_INFO("[notification] OnRemoteScreenCapturePausedInLoop,userid(%s)", localUserIdShared()->c_str());
  }
  // Posted to the pool from here, and so after the availability of the share, which was posted by
  // an earlier loop task. A handler thus hears that the share exists before it hears that it is
  // paused.
  postUserHop([userId](NqRTCCoreCallback& self) {
    self.userHop("OnRemoteScreenCapturePausedInUserLoop",
                 [&](NqRTCCloudCallback* cb) { cb->onRemoteScreenCapturePaused(userId.c_str()); });
  });
  MERVO_LOG_INFO("OnRemoteScreenCapturePausedInLoop Out, userid %s", userId.c_str());
}

void NqRTCCoreCallback::OnRemoteScreenCaptureResumedInLoop(const std::string& userId) {
  MERVO_LOG_INFO("OnRemoteScreenCaptureResumedInLoop In, userid %s", userId.c_str());
  if (stopped_.load()) return;
  if (infoLines()) {
    MERVO_LOG_INFO("[notification] OnRemoteScreenCaptureResumedInLoop,userid(%s)", localUserIdShared()->c_str());
  }
  // On "api_cb" like the pause: a resume delivered elsewhere could overtake
  // the pause still queued there and leave the share shown as paused.
  postUserHop([userId](NqRTCCoreCallback& self) {
    self.userHop("OnRemoteScreenCaptureResumedInUserLoop",
                 [&](NqRTCCloudCallback* cb) { cb->onRemoteScreenCaptureResumed(userId.c_str()); });
  });
  MERVO_LOG_INFO("OnRemoteScreenCaptureResumedInLoop Out, userid %s", userId.c_str());
}

// Called on the loop by remoteStreamAvailableInLoop and liveStatusInLoop. As the caller is on the
// loop thread, postLoopHop counts the task and keeps the hub alive for it.
void NqRTCCoreCallback::OnRemoteScreenCapturePaused(const std::string& userId) {
  MERVO_LOG_INFO("OnRemoteScreenCapturePaused In, userid %s", userId.c_str());
  if (stopped_.load()) return;
  MERVO_LOG_INFO("[notification] OnRemoteScreenCapturePaused,userid(%s)", localUserIdShared()->c_str());
  // Through the loop once more: behind the availability events just posted.
  postLoopHop([userId](NqRTCCoreCallback& hub) { hub.OnRemoteScreenCapturePausedInLoop(userId); });
  MERVO_LOG_INFO("OnRemoteScreenCapturePaused Out, userid %s", userId.c_str());
}

// Takes the same two steps as the pause. A pause and a resume raised one after the other therefore
// pass the loop and the pool in that order.
void NqRTCCoreCallback::OnRemoteScreenCaptureResumed(const std::string& userId) {
  MERVO_LOG_INFO("OnRemoteScreenCaptureResumed In, userid %s", userId.c_str());
  if (stopped_.load()) return;
  MERVO_LOG_INFO("[notification] OnRemoteScreenCaptureResumed,userid(%s)", localUserIdShared()->c_str());
  postLoopHop([userId](NqRTCCoreCallback& hub) { hub.OnRemoteScreenCaptureResumedInLoop(userId); });
  MERVO_LOG_INFO("OnRemoteScreenCaptureResumed Out, userid %s", userId.c_str());
}

}  // namespace mervo
