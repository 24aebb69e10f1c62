#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace mervo {

namespace {

bool infoLines() { return kLogInfo <= logLevel(); }

std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The public stream type of a local simulcast layer.
int32_t streamTypeOfLayer(SimulcastType layer) {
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

std::shared_ptr<NqRTCCoreCallback> NqRTCCoreCallback::create(NqRTCHubFacade* facade,
                                                             std::shared_ptr<NqRTCLogReport> report,
                                                             const Clock& clock) {
  std::shared_ptr<NqRTCCoreCallback> hub(new NqRTCCoreCallback(facade, std::move(report), clock));
  hub->startWorkThread();
  return hub;
}

NqRTCCoreCallback::NqRTCCoreCallback(NqRTCHubFacade* facade, std::shared_ptr<NqRTCLogReport> report,
                                     const Clock& clock)
    : facade_(facade), logReport_(std::move(report)), clock_(clock) {
  running_.exchange(true);
  stopped_.exchange(false);
}

NqRTCCoreCallback::~NqRTCCoreCallback() {
  // A joinable thread destroyed would end the process.
  if (workThread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(waitMutex_);
      running_.exchange(false);
    }
    waitCond_.notify_all();
    if (workThreadId_ == std::this_thread::get_id()) {
      destroyedOnWorkThread_->store(true);
      workThread_.detach();
    } else {
      workThread_.join();
    }
  }
  facade_ = nullptr;
  std::lock_guard<std::recursive_mutex> lock(callbacksMutex_);
  callbacks_.clear();
  logReport_.reset();
}

void NqRTCCoreCallback::startWorkThread() {
  // std::thread raises the system error itself when it cannot start.
  workThread_ = std::thread([this, weak = weak_from_this(), gone = destroyedOnWorkThread_] {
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
  if (std::find(callbacks_.begin(), callbacks_.end(), cb) != callbacks_.end()) return;
  callbacks_.push_back(cb);
}

void NqRTCCoreCallback::removeCallBack(NqRTCCloudCallback* cb) {
  MERVO_LOG_INFO("trace:mervo::NqRTCCoreCallback::removeCallBack:%p", static_cast<void*>(cb));
  if (cb == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(callbacksMutex_);
  auto it = std::find(callbacks_.begin(), callbacks_.end(), cb);
  if (it != callbacks_.end()) *it = nullptr;
}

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
  stopped_.exchange(stopped);
  MERVO_LOG_INFO("StopCoreCallback Out");
}

void NqRTCCoreCallback::StopWorkThread() {
  MERVO_LOG_INFO("StopWorkThread In");
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    running_.exchange(false);
  }
  waitCond_.notify_all();
  // Never on the work thread itself (from inside a statistics callback): it
  // would wait for itself.
  if (workThreadMade_ && std::this_thread::get_id() != workThreadId_) {
    waitOnClock(kStopSleepMs, false);
    if (workThread_.joinable()) workThread_.join();
  }
  MERVO_LOG_INFO("StopWorkThread Out");
}

bool NqRTCCoreCallback::waitOnClock(int64_t spanMs, bool statisticsWait) {
  std::unique_lock<std::mutex> lock(waitMutex_);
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

void NqRTCCoreCallback::statisticsLoop(const std::weak_ptr<NqRTCCoreCallback>& weak, const std::atomic<bool>& gone) {
  xlogRegisterThread("stats");
  if (!statisticsRounds(weak, gone)) return;
  std::lock_guard<std::mutex> lock(waitMutex_);
  workEnded_ = true;
  waitCond_.notify_all();
}

bool NqRTCCoreCallback::statisticsRounds(const std::weak_ptr<NqRTCCoreCallback>& weak, const std::atomic<bool>& gone) {
  if (!running_.load()) return true;
  if (facade_ == nullptr) {
    while (running_.load()) waitOnClock(kWorkWaitMs, true);
    return true;
  }
  int counter = 0;
  while (running_.load()) {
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

NqRTCCoreCallback::Cycle NqRTCCoreCallback::statisticsCycle() {
  localQuality_ = MERVOQualityInfo{};
  remoteQualityTexts_.clear();
  remoteQualities_.clear();
  statistics_ = MERVOStatistics{};
  streamStatistics_ = MERVOStreamStatistics{};
  if (facade_->collectStatistics(localQuality_, remoteQualityTexts_, statistics_, streamStatistics_) != 0) {
    return Cycle::kNothing;
  }
  localQuality_.userId = nullptr;  // the local user
  remoteQualities_.reserve(remoteQualityTexts_.size());
  for (const NqRTCHubFacade::RemoteQuality& remote : remoteQualityTexts_) {
    remoteQualities_.push_back(MERVOQualityInfo{remote.userId.c_str(), remote.quality});
  }

  std::unique_lock<std::recursive_mutex> lock(callbacksMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (!waitOnClock(kRegistryRetryMs, true)) return Cycle::kSkipped;
    if (!lock.try_lock()) return Cycle::kSkipped;
  }
  const MERVOQualityInfo* remote = remoteQualities_.empty() ? nullptr : remoteQualities_.data();
  const auto count = static_cast<uint32_t>(remoteQualities_.size());
  // Three calls per entry: a callback that removed itself in one of them
  // (and may be freed) gets none of the rest.
  for (size_t i = 0; i < callbacks_.size(); ++i) {
    NqRTCCloudCallback* const cb = callbacks_[i];
    if (cb == nullptr) continue;
    cb->onNetQuality(localQuality_, remote, count);
    if (callbacks_[i] != cb) continue;
    cb->onStatistics(statistics_);
    if (callbacks_[i] != cb) continue;
    cb->onStreamStatistics(streamStatistics_);
  }
  return Cycle::kReported;
}

// ---- Local user id ----

void NqRTCCoreCallback::setLocalUserId(const std::string& userId) {
  auto text = std::make_shared<const std::string>(userId);
  std::lock_guard<std::mutex> lock(userIdMutex_);
  userId_ = std::move(text);
}

std::shared_ptr<const std::string> NqRTCCoreCallback::localUserIdShared() const {
  std::lock_guard<std::mutex> lock(userIdMutex_);
  return userId_;
}

std::string NqRTCCoreCallback::localUserId() const { return *localUserIdShared(); }

// ---- The three hops ----

template <typename Body>
void NqRTCCoreCallback::hop(const char* name, Body&& body) {
  const bool lines = infoLines();
  std::shared_ptr<const std::string> uid;
  if (lines) {
    uid = localUserIdShared();
    MERVO_LOG_INFO("%s In,userid(%s)", name, uid->c_str());
  }
  if (stopped_.load()) return;
  if (lines) MERVO_LOG_INFO("[notification] %s,userid(%s)", name, uid->c_str());
  body();
  if (lines) MERVO_LOG_INFO("%s Out,userid(%s)", name, uid->c_str());
}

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
  std::lock_guard<std::recursive_mutex> lock(callbacksMutex_);
  forEachCallback(call);
  if (lines) MERVO_LOG_INFO("%s Out,userid(%s)", name, uid->c_str());
}

template <typename Task>
void NqRTCCoreCallback::postLoopHop(Task&& task) {
  MsgLoop* loop = facade_ != nullptr ? facade_->hubMsgLoop() : nullptr;
  if (loop == nullptr) return;
  loop->postTask([weak = weak_from_this(), task = std::forward<Task>(task)]() mutable {
    if (std::shared_ptr<NqRTCCoreCallback> self = weak.lock()) task(*self);
  });
}

template <typename Task>
void NqRTCCoreCallback::postUserHop(Task&& task) {
  std::shared_ptr<ThreadPool> pool = facade_ != nullptr ? facade_->hubCallbackPool() : nullptr;
  if (!pool) return;
  // With no worker the pool runs it here, inside the loop hop.
  pool->run([weak = weak_from_this(), task = std::forward<Task>(task)]() mutable {
    if (std::shared_ptr<NqRTCCoreCallback> self = weak.lock()) task(*self);
  });
}

// Events whose loop hop is all the hub does for now: the facade's handling
// and the application's call come with the event's own handling.
#define MERVO_HUB_LOOP_ONLY(op)                                       \
  hop(#op, [this] {                                                   \
    postLoopHop([](NqRTCCoreCallback& hub) { hub.hop(#op "InLoop", [] {}); }); \
  })

// ---- Errors and warnings: passed through unchanged, without lines ----

void NqRTCCoreCallback::onError(int32_t code, const std::string& message, void* extra) {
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
  if (facade_ != nullptr) setLocalUserId(facade_->hubUserId());
  const bool lines = infoLines();
  const std::shared_ptr<const std::string> uid = localUserIdShared();
  if (lines) MERVO_LOG_INFO("onEnterRoom In,userid (%s)", uid->c_str());
  if (stopped_.load()) return;
  if (lines) MERVO_LOG_INFO("[notification] onEnterRoom ,userid (%s)", uid->c_str());
  postLoopHop([result = Status(result), roomUniqueId, elapsedMs](NqRTCCoreCallback& hub) {
    hub.hop("onEnterRoomInLoop", [&] {
      const int32_t code = result.ok() ? elapsedMs : enterResultCode(result.code());
      const std::string roomId = hub.facade_ != nullptr ? hub.facade_->hubRoomId() : std::string();
      if (hub.logReport_) hub.logReport_->onEnterRoom(code, roomUniqueId.c_str(), roomId.c_str());
      // The facade's room state moves before the application hears.
      if (hub.facade_ != nullptr) hub.facade_->hubEnterRoomResult(code);
      hub.postUserHop([code](NqRTCCoreCallback& self) {
        self.userHop("onEnterRoomInUserLoop", [&](NqRTCCloudCallback* cb) { cb->onEnterRoom(code); });
      });
    });
  });
  if (lines) MERVO_LOG_INFO("onEnterRoom Out,userid (%s)", uid->c_str());
}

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
      const std::string roomId = hub.facade_ != nullptr ? hub.facade_->hubRoomId() : std::string();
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

void NqRTCCoreCallback::onExitRoom(ExitRoomReason reason) {
  hop("onExitRoom", [&] {
    postLoopHop([reason](NqRTCCoreCallback& hub) {
      hub.hop("onExitRoomInLoop", [&] {
        const auto value = static_cast<int32_t>(reason);
        if (static_cast<uint32_t>(value) > static_cast<uint32_t>(kExitRoomRepeatLogin)) {
          MERVO_LOG_ERROR("mismatched reason %d", value);
        }
        if (hub.logReport_) hub.logReport_->onExitRoom(value);
        if (hub.facade_ != nullptr) hub.facade_->hubExitRoomReason(value);
        hub.postUserHop([value](NqRTCCoreCallback& self) {
          self.userHop("onExitRoomInUserLoop", [&](NqRTCCloudCallback* cb) { cb->onExitRoom(value); });
        });
      });
    });
  });
}

// ---- Publish and subscribe ----

void NqRTCCoreCallback::onPublish(const Status& result, int64_t publishId) {
  hop("onPublish", [&] {
    postLoopHop([result = Status(result), publishId](NqRTCCoreCallback& hub) {
      hub.hop("onPublishInLoop", [&] { hub.publishFailed_.exchange(!result.ok()); });
    });
  });
}

void NqRTCCoreCallback::onSubscribe(const Status& result, int64_t subscribeId) {
  hop("onSubscribe", [&] {
    postLoopHop([result = Status(result), subscribeId](NqRTCCoreCallback& hub) {
      hub.hop("onSubscribeInLoop", [] {});
    });
  });
}

// ---- Remote users and streams ----

void NqRTCCoreCallback::onRemoteUserEnterRoom(const std::string& userId, const Participant& participant) {
  hop("onRemoteUserEnterRoom", [&] {
    postLoopHop([userId, participant](NqRTCCoreCallback& hub) { hub.hop("onRemoteUserEnterRoomInLoop", [] {}); });
  });
}

void NqRTCCoreCallback::onRemoteUserExitRoom(const std::string& userId, ParticipantLeaveReason reason) {
  hop("onRemoteUserExitRoom", [&] {
    postLoopHop([userId, reason](NqRTCCoreCallback& hub) { hub.hop("onRemoteUserExitRoomInLoop", [] {}); });
  });
}

void NqRTCCoreCallback::onRemoteStreamAvailable(const std::string& userId, const Stream& stream) {
  hop("onRemoteStreamAvailable", [&] {
    postLoopHop([userId, stream](NqRTCCoreCallback& hub) { hub.hop("onRemoteStreamAvailableInLoop", [] {}); });
  });
}

void NqRTCCoreCallback::onRemoteStreamUnavailable(const std::string& userId, const std::string& streamId) {
  hop("onRemoteStreamUnavailable", [&] {
    postLoopHop(
        [userId, streamId](NqRTCCoreCallback& hub) { hub.hop("onRemoteStreamUnavailableInLoop", [] {}); });
  });
}

void NqRTCCoreCallback::onRemoteStreamSimulcastUpdate(const std::string& userId, const std::string& streamId,
                                                      const Simulcast& layers) {
  hop("onRemoteStreamSimulcastUpdate", [&] {
    postLoopHop([userId, streamId, layers](NqRTCCoreCallback& hub) {
      hub.hop("onRemoteStreamSimulcastUpdateInLoop", [] {});
    });
  });
}

void NqRTCCoreCallback::onRemoteStreamLiveStatusUpdate(const std::string& userId, const std::string& streamId,
                                                       const LiveStatus& status) {
  hop("onRemoteStreamLiveStatusUpdate", [&] {
    postLoopHop([userId, streamId, status](NqRTCCoreCallback& hub) {
      hub.hop("onRemoteStreamLiveStatusUpdateInLoop", [] {});
    });
  });
}

// ---- First frames ----

void NqRTCCoreCallback::onFirstRemoteVideoFrame(int64_t subscribeId, SimulcastType layer, int32_t width,
                                                int32_t height) {
  hop("onFirstRemoteVideoFrame", [&] {
    postLoopHop([subscribeId, layer, width, height](NqRTCCoreCallback& hub) {
      hub.hop("onFirstRemoteVideoFrameInLoop", [] {});
    });
  });
}

void NqRTCCoreCallback::onFirstRemoteScreenFrame(int64_t subscribeId, int32_t width, int32_t height) {
  hop("onFirstRemoteScreenFrame", [&] {
    postLoopHop([subscribeId, width, height](NqRTCCoreCallback& hub) {
      hub.hop("onFirstRemoteScreenFrameInLoop", [] {});
    });
  });
}

void NqRTCCoreCallback::onFirstRemoteAudioFrame(int64_t subscribeId) {
  hop("onFirstRemoteAudioFrame", [&] {
    postLoopHop([subscribeId](NqRTCCoreCallback& hub) { hub.hop("onFirstRemoteAudioFrameInLoop", [] {}); });
  });
}

void NqRTCCoreCallback::onFirstMixedAudioFrame() {}

void NqRTCCoreCallback::onSendFirstLocalVideoFrame(SimulcastType layer) {
  hop("onSendFirstLocalVideoFrame", [&] {
    postLoopHop([layer](NqRTCCoreCallback& hub) {
      hub.hop("onSendFirstLocalVideoFrameInLoop", [&] {
        const int32_t type = streamTypeOfLayer(layer);
        hub.postUserHop([type](NqRTCCoreCallback& self) {
          self.userHop("onSendFirstLocalVideoFrameInUserLoop", [&](NqRTCCloudCallback* cb) {
            cb->onSendFirstLocalVideoFrame(static_cast<MERVOVideoStreamType>(type));
          });
        });
      });
    });
  });
}

void NqRTCCoreCallback::onSendFirstLocalScreenFrame() {
  hop("onSendFirstLocalScreenFrame", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      hub.hop("onSendFirstLocalScreenFrameInLoop", [&] {
        hub.postUserHop([](NqRTCCoreCallback& self) {
          self.userHop("onSendFirstLocalVideoFrameInUserLoop", [](NqRTCCloudCallback* cb) {
            cb->onSendFirstLocalVideoFrame(static_cast<MERVOVideoStreamType>(2));
          });
        });
      });
    });
  });
}

void NqRTCCoreCallback::onSendFirstLocalAudioFrame() {
  hop("onSendFirstLocalAudioFrame", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      hub.hop("onSendFirstLocalAudioFrameInLoop", [&] {
        hub.postUserHop([](NqRTCCoreCallback& self) {
          self.userHop("onSendFirstLocalAudioFrameInUserLoop",
                       [](NqRTCCloudCallback* cb) { cb->onSendFirstLocalAudioFrame(); });
        });
      });
    });
  });
}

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

void NqRTCCoreCallback::onConnectionLost() { MERVO_HUB_LOOP_ONLY(onConnectionLost); }
void NqRTCCoreCallback::onConnectionRetry() { MERVO_HUB_LOOP_ONLY(onConnectionRetry); }
void NqRTCCoreCallback::onConnectionRecovery() { MERVO_HUB_LOOP_ONLY(onConnectionRecovery); }
void NqRTCCoreCallback::onMediaConnectionLost() { MERVO_HUB_LOOP_ONLY(onMediaConnectionLost); }
void NqRTCCoreCallback::onMediaConnectionRetry() { MERVO_HUB_LOOP_ONLY(onMediaConnectionRetry); }
#undef MERVO_HUB_LOOP_ONLY

void NqRTCCoreCallback::onMediaConnectionRecovery() {
  hop("onMediaConnectionRecovery", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      hub.hop("onMediaConnectionRecoveryInLoop", [&] {
        hub.postUserHop([](NqRTCCoreCallback& self) {
          self.userHop("onMediaConnectionRecoveryInUserLoop",
                       [](NqRTCCloudCallback* cb) { cb->onMediaConnectionRecovery(); });
        });
      });
    });
  });
}

// ---- Publications, permissions and remote encoders ----

void NqRTCCoreCallback::onPubMediaFirstConnected(SourceType kind) {
  hop("onPubMediaFirstConnected", [&] {
    postLoopHop([kind](NqRTCCoreCallback& hub) {
      hub.hop("onPubMediaFirstConnectedInLoop", [&] {
        hub.postUserHop([kind](NqRTCCoreCallback& self) {
          switch (kind) {
            case SourceType::kCameraVideo:
            case SourceType::kScreen: {
              const int32_t type = kind == SourceType::kCameraVideo ? 1 : 3;
              self.userHop("onPubMediaFirstConnectedInUserLoop",
                           [&](NqRTCCloudCallback* cb) { cb->onPubVideoMediaFirstConnected(type); });
              return;
            }
            case SourceType::kMicAudio:
              self.userHop("onPubMediaFirstConnectedInUserLoop",
                           [](NqRTCCloudCallback* cb) { cb->onPubAudioMediaFirstConnected(); });
              return;
            case SourceType::kScreenAudio:
              self.userHop("onPubMediaFirstConnectedInUserLoop",
                           [](NqRTCCloudCallback* cb) { cb->onPubScreenAudioMediaFirstConnected(); });
              return;
          }
          MERVO_LOG_INFO("onPubMediaFirstConnectedInUserLoop: unsupported type");
        });
      });
    });
  });
}

void NqRTCCoreCallback::onSwitchPermission(const Status& result) {
  hop("onSwitchPermission", [&] {
    postLoopHop([ok = result.ok()](NqRTCCoreCallback& hub) {
      hub.hop("onSwitchPermissionInLoop", [&] {
        if (!ok) return;
        hub.postUserHop([](NqRTCCoreCallback& self) {
          self.userHop("onSwitchRoleInUserLoop",
                       [](NqRTCCloudCallback* cb) { cb->onSwitchRole(0, "switch role success"); });
        });
      });
    });
  });
}

// The room reports a remote user's changed rights; nothing reaches the application.
void NqRTCCoreCallback::onUserPermissionUpdate(std::string /*userId*/, const Permission& /*permission*/) {}

void NqRTCCoreCallback::onRemoteUserAudioStreamEncoder(const std::string& userId, AudioSourceType source,
                                                       AudioCodecType codec) {
  hop("onRemoteUserAudioStreamEncoder", [&] {
    postLoopHop([userId, source, codec](NqRTCCoreCallback& hub) {
      hub.hop("onRemoteUserAudioStreamEncoderInLoop", [&] {
        hub.postUserHop([userId, source, codec](NqRTCCoreCallback& self) {
          int32_t type = -1;
          if (source == AudioSourceType::kMic) type = 1;
          if (source == AudioSourceType::kScreen) type = 3;
          if (type < 0 || codec < 0 || codec >= 5) {
            MERVO_LOG_ERROR("onRemoteUserAudioStreamEncoderInUserLoop: unsupported source %d or codec %d",
                            static_cast<int>(source), static_cast<int>(codec));
            return;
          }
          self.userHop("onRemoteUserAudioStreamEncoderInUserLoop",
                       [&](NqRTCCloudCallback* cb) { cb->onRemoteUserAudioStreamEncoder(userId, type, codec); });
        });
      });
    });
  });
}

void NqRTCCoreCallback::onRemoteUserVideoStreamEncoder(const std::string& userId, VideoSourceType source,
                                                       VideoCodecMainType codec) {
  const auto codecType = static_cast<int32_t>(codec);
  hop("onRemoteUserVideoStreamEncoder", [&] {
    postLoopHop([userId, source, codecType](NqRTCCoreCallback& hub) {
      hub.hop("onRemoteUserVideoStreamEncoderInLoop", [&] {
        hub.postUserHop([userId, source, codecType](NqRTCCoreCallback& self) {
          int32_t type = -1;
          if (source == VideoSourceType::kCamera) type = 0;
          if (source == VideoSourceType::kScreen) type = 2;
          if (type < 0 || codecType < 0 || codecType >= 4) {
            MERVO_LOG_ERROR("onRemoteUserVideoStreamEncoderInUserLoop: unsupported source %d or codec %d",
                            static_cast<int>(source), static_cast<int>(codecType));
            return;
          }
          self.userHop("onRemoteUserVideoStreamEncoderInUserLoop", [&](NqRTCCloudCallback* cb) {
            cb->onRemoteUserVideoStreamEncoder(userId, type, codecType);
          });
        });
      });
    });
  });
}

// ---- Capture sources ----

void NqRTCCoreCallback::OnScreenCaptureStarted() {
  hop("OnScreenCaptureStarted", [&] {
    postLoopHop([](NqRTCCoreCallback& hub) {
      hub.hop("OnScreenCaptureStartedInLoop", [&] {
        hub.postUserHop([](NqRTCCoreCallback& self) {
          self.userHop("OnScreenCaptureStartedInUserLoop",
                       [](NqRTCCloudCallback* cb) { cb->onScreenCaptureStarted(); });
        });
      });
    });
  });
}

#define MERVO_HUB_SCREEN_CAPTURE(Op, appOp)                                                           \
  void NqRTCCoreCallback::Op(int32_t reason) {                                                        \
    hop(#Op, [&] {                                                                                    \
      postLoopHop([reason](NqRTCCoreCallback& hub) {                                                  \
        hub.hop(#Op "InLoop", [&] {                                                                   \
          hub.postUserHop([reason](NqRTCCoreCallback& self) {                                         \
            self.userHop(#Op "InUserLoop", [&](NqRTCCloudCallback* cb) { cb->appOp(reason); });     \
          });                                                                                         \
        });                                                                                           \
      });                                                                                             \
    });                                                                                               \
  }

MERVO_HUB_SCREEN_CAPTURE(OnScreenCapturePaused, onScreenCapturePaused)
MERVO_HUB_SCREEN_CAPTURE(OnScreenCaptureResumed, onScreenCaptureResumed)
MERVO_HUB_SCREEN_CAPTURE(OnScreenCaptureStoped, onScreenCaptureStoped)
#undef MERVO_HUB_SCREEN_CAPTURE

void NqRTCCoreCallback::OnFirstLocalVideoFrame(int32_t width, int32_t height) {
  hop("OnFirstLocalVideoFrame", [&] {
    postLoopHop([width, height](NqRTCCoreCallback& hub) { hub.hop("OnFirstLocalVideoFrameInLoop", [] {}); });
  });
}

void NqRTCCoreCallback::OnFirstLocalScreenFrame(int32_t width, int32_t height) {
  hop("OnFirstLocalScreenFrame", [&] {
    postLoopHop([width, height](NqRTCCoreCallback& hub) { hub.hop("OnFirstLocalScreenFrameInLoop", [] {}); });
  });
}

void NqRTCCoreCallback::OnDeviceError(int32_t code, const char* message) {
  hop("OnDeviceError", [&] {
    postLoopHop([code, message = textOf(message)](NqRTCCoreCallback& hub) {
      hub.hop("OnDeviceErrorInLoop", [] {});
    });
  });
}

// ---- Devices ----

void NqRTCCoreCallback::OnDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) {
  hop("OnDeviceChange", [&] {
    postLoopHop([deviceId = textOf(deviceId), type, state](NqRTCCoreCallback& hub) {
      hub.hop("OnDeviceChangeInLoop", [&] {
        hub.postUserHop([deviceId, type, state](NqRTCCoreCallback& self) {
          self.userHop("OnDeviceChangeInUserLoop",
                       [&](NqRTCCloudCallback* cb) { cb->onDeviceChange(deviceId.c_str(), type, state); });
        });
      });
    });
  });
}

void NqRTCCoreCallback::onDefaultDeviceChange(const char* previousDeviceId, const char* newDeviceId, int32_t type) {
  hop("onDefaultDeviceChange", [&] {
    postLoopHop([previous = textOf(previousDeviceId), current = textOf(newDeviceId), type](NqRTCCoreCallback& hub) {
      hub.hop("onDefaultDeviceChangeInLoop", [&] {
        hub.postUserHop([previous, current, type](NqRTCCoreCallback& self) {
          self.userHop("onDefaultDeviceChangeInUserLoop", [&](NqRTCCloudCallback* cb) {
            cb->onDefaultDeviceChange(previous.c_str(), current.c_str(), type);
          });
        });
      });
    });
  });
}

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

void NqRTCCoreCallback::postUserVolumes(const MERVOVolumeInfoExt* volumes, uint32_t count, uint32_t totalVolume) {
  if (stopped_.load()) return;
  std::vector<std::pair<std::string, uint32_t>> copies;
  copies.reserve(volumes != nullptr ? count : 0);
  for (uint32_t i = 0; volumes != nullptr && i < count; ++i) copies.emplace_back(textOf(volumes[i].userId), volumes[i].volume);
  postLoopHop([copies = std::move(copies), totalVolume](NqRTCCoreCallback& hub) mutable {
    if (hub.stopped_.load()) return;
    hub.postUserHop([copies = std::move(copies), totalVolume](NqRTCCoreCallback& self) {
      if (self.stopped_.load()) return;
      std::vector<MERVOVolumeInfoExt> entries;
      entries.reserve(copies.size());
      for (const auto& copy : copies) entries.push_back(MERVOVolumeInfoExt{copy.first.c_str(), copy.second});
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
  MERVO_LOG_INFO("OnRemoteScreenCapturePausedInLoop In, userid %s", userId.c_str());
  if (stopped_.load()) return;
  if (infoLines()) {
    MERVO_LOG_INFO("[notification] OnRemoteScreenCapturePausedInLoop,userid(%s)", localUserIdShared()->c_str());
  }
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
  // Its user-loop hop runs on the message loop, not on "api_cb".
  postLoopHop([userId](NqRTCCoreCallback& self) {
    MERVO_LOG_INFO("OnRemoteScreenCaptureResumedInUserLoop In,userid(%s)", userId.c_str());
    if (self.stopped_.load()) return;
    MERVO_LOG_INFO("[notification] OnRemoteScreenCaptureResumedInUserLoop,userid(%s)", userId.c_str());
    std::lock_guard<std::recursive_mutex> lock(self.callbacksMutex_);
    self.forEachCallback([&](NqRTCCloudCallback* cb) { cb->onRemoteScreenCaptureResumed(userId.c_str()); });
    MERVO_LOG_INFO("OnRemoteScreenCaptureResumedInUserLoop Out,userid(%s)", userId.c_str());
  });
  MERVO_LOG_INFO("OnRemoteScreenCaptureResumedInLoop Out, userid %s", userId.c_str());
}

}  // namespace mervo
