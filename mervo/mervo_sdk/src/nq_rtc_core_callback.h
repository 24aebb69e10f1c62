#pragma once

// The SDK's event hub: the room core, the capture sources and the device
// watchers report to it, and it hands every event to the application's
// callbacks in three hops: the producer's thread, the facade's message loop
// ("MsgFuncThread"), then the one-worker callback pool ("api_cb"). Its
// statistics thread reports network quality and statistics every 40 waits.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/base/status.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_callback.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/device_manager/device_detection_callback.h"
#include "mervo/modules/media_source/source_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_hub_facade.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

class NqRTCLogReport;

class NqRTCCoreCallback : public RoomCallback,
                          public SourceCallBack,
                          public DeviceDetectionCallback,
                          public std::enable_shared_from_this<NqRTCCoreCallback> {
 public:
  // Only ever shared: every hop takes its reference from the hub itself, and
  // the room core holds it weakly. Starts the statistics thread, which waits
  // on the given clock (it must outlive the hub).
  static std::shared_ptr<NqRTCCoreCallback> create(NqRTCHubFacade* facade, std::shared_ptr<NqRTCLogReport> report,
                                                   const Clock& clock = MonotonicClock::instance());
  // Joins a statistics thread that StopWorkThread did not stop.
  ~NqRTCCoreCallback() override;
  NqRTCCoreCallback(const NqRTCCoreCallback&) = delete;
  NqRTCCoreCallback& operator=(const NqRTCCoreCallback&) = delete;

  // Registry. Appends once, in order; removal empties the entry in place.
  // Both may be called from inside an application callback.
  void addCallBack(NqRTCCloudCallback* cb);
  void removeCallBack(NqRTCCloudCallback* cb);

  // Once set, every hop returns right after its opening line.
  void StopCoreCallback(bool stopped);
  // The facade going: later hops find no loop or pool, and a hub that
  // outlives the facade never reaches it again. Returns once the calls into
  // the facade under way on other threads have returned. Made after the
  // loop has run its last task.
  void detachFacade() { facade_.reset(); }
  // Stops and joins the statistics thread; a second call only logs.
  void StopWorkThread();

  // RoomCallback.
  void onError(int32_t code, const std::string& message, void* extra) override;
  void onWarning(int32_t code, const std::string& message, void* extra) override;
  void onEnterRoom(const Status& result, const std::string& roomUniqueId, int32_t elapsedMs) override;
  void onRoomUniqueId(const std::string& roomUniqueId) override;
  void onExitRoom(ExitRoomReason reason) override;
  // The public enter result for the room core's code of a failed entry;
  // a code outside the table is itself, after an error line.
  static int32_t enterResultCode(int32_t internalCode);
  void onPublish(const Status& result, int64_t publishId) override;
  void onSubscribe(const Status& result, int64_t subscribeId) override;
  void onRemoteUserEnterRoom(const std::string& userId, const Participant& participant) override;
  void onRemoteUserExitRoom(const std::string& userId, ParticipantLeaveReason reason) override;
  void onRemoteStreamAvailable(const std::string& userId, const Stream& stream) override;
  void onRemoteStreamUnavailable(const std::string& userId, const std::string& streamId) override;
  void onRemoteStreamSimulcastUpdate(const std::string& userId, const std::string& streamId,
                                     const Simulcast& layers) override;
  void onRemoteStreamLiveStatusUpdate(const std::string& userId, const std::string& streamId,
                                      const LiveStatus& status) override;
  void onFirstRemoteVideoFrame(int64_t subscribeId, SimulcastType layer, int32_t width, int32_t height) override;
  void onFirstRemoteScreenFrame(int64_t subscribeId, int32_t width, int32_t height) override;
  void onFirstRemoteAudioFrame(int64_t subscribeId) override;
  void onFirstMixedAudioFrame() override;
  void onSendFirstLocalVideoFrame(SimulcastType layer) override;
  void onSendFirstLocalScreenFrame() override;
  void onSendFirstLocalAudioFrame() override;
  void onSendFirstLocalScreenAudioFrame() override;
  void onConnectionLost() override;
  void onConnectionRetry() override;
  void onConnectionRecovery() override;
  void onMediaConnectionLost() override;
  void onMediaConnectionRetry() override;
  void onMediaConnectionRecovery() override;
  void onPubMediaFirstConnected(SourceType kind) override;
  void onSwitchPermission(const Status& result) override;
  void onUserPermissionUpdate(std::string userId, const Permission& permission) override;
  void onRemoteUserAudioStreamEncoder(const std::string& userId, AudioSourceType source,
                                      AudioCodecType codec) override;
  void onRemoteUserVideoStreamEncoder(const std::string& userId, VideoSourceType source,
                                      VideoCodecMainType codec) override;

  // SourceCallBack.
  void OnScreenCaptureStarted() override;
  void OnScreenCapturePaused(int32_t reason) override;
  void OnScreenCaptureResumed(int32_t reason) override;
  void OnScreenCaptureStoped(int32_t reason) override;
  void OnFirstLocalVideoFrame(int32_t width, int32_t height) override;
  void OnFirstLocalScreenFrame(int32_t width, int32_t height) override;
  void OnDeviceError(int32_t code, const char* message) override;

  // DeviceDetectionCallback.
  void OnDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) override;
  void onDefaultDeviceChange(const char* previousDeviceId, const char* newDeviceId, int32_t type) override;

  // The public error code of a capture or sink device's internal code;
  // none for a code outside the table (and for -120040, a notice).
  static std::optional<int32_t> publicDeviceErrorCode(int32_t internalCode);

  // The device manager's testers: levels 0-100, on the tester's queue.
  void onTestMicVolume(int volume);
  void onTestSpeakerVolume(int volume);
  void onAudioDeviceCaptureVolumeChanged(uint32_t volume, bool muted);
  // The facade's volume loop; copies the entries and returns at once.
  void postUserVolumes(const MERVOVolumeInfoExt* volumes, uint32_t count, uint32_t totalVolume);

  // A remote user's screen share turned paused or live: first hops raised by
  // the hub's own stream bookkeeping on "MsgFuncThread"; both reach the
  // application on "api_cb", in the order raised.
  void OnRemoteScreenCapturePaused(const std::string& userId);
  void OnRemoteScreenCaptureResumed(const std::string& userId);
  // Loop hops the facade's own handlers raise, on "MsgFuncThread".
  void OnRemoteScreenCapturePausedInLoop(const std::string& userId);
  void OnRemoteScreenCaptureResumedInLoop(const std::string& userId);

  // The local user id the lines print.
  std::string localUserId() const;

  // The three lines of a hop in the event's own wording, printf formats
  // that take the same arguments.
  struct HopLines {
    const char* in;
    const char* note;
    const char* out;
  };

 private:
  NqRTCCoreCallback(NqRTCHubFacade* facade, std::shared_ptr<NqRTCLogReport> report, const Clock& clock);
  // The deleter of the owning pointers. Hops queued by then do nothing; the
  // hub itself goes behind them: after the loop's tasks queued before (the
  // loop runs in order) and the last of its queued user hops.
  static void retire(NqRTCCoreCallback* hub);
  void retireAfterUserHops();
  void endUserHop();

  // Waits and cadence of the statistics thread.
  static constexpr int64_t kWorkWaitMs = 50;
  static constexpr int kReportEveryWaits = 40;
  static constexpr int64_t kRegistryRetryMs = 15;
  static constexpr int64_t kStopSleepMs = 100;

  enum class Cycle { kReported, kNothing, kSkipped };

  void startWorkThread();
  void statisticsLoop(const std::weak_ptr<NqRTCCoreCallback>& weak, const std::atomic<bool>& gone);
  // False when the hub was destroyed on this thread: nothing of it may be touched.
  bool statisticsRounds(const std::weak_ptr<NqRTCCoreCallback>& weak, const std::atomic<bool>& gone);
  Cycle statisticsCycle();
  // Waits until the clock has passed the span; a statistics wait also ends
  // when the thread is told to stop. False when it ended for the stop.
  bool waitOnClock(int64_t spanMs, bool statisticsWait);
  void setLocalUserId(const std::string& userId);

  // hop and userHop with the event's own lines.
  template <typename Body, typename... Args>
  void hopAs(const HopLines& lines, Body&& body, const Args&... args);
  template <typename Call, typename... Args>
  void userHopAs(const HopLines& lines, Call&& call, const Args&... args);
  // Remote users and streams (loop-side work, on "MsgFuncThread").
  void remoteUserExitInLoop(const std::string& userId, int32_t reason);
  // False on the paths that end the hop early, without its closing line.
  bool remoteStreamAvailableInLoop(const std::string& userId, const Stream& stream);
  bool remoteStreamUnavailableInLoop(const std::string& userId, const std::string& streamId);
  bool liveStatusInLoop(const std::string& userId, const std::string& streamId, const LiveStatus& status);
  // The availability user-loop hops, posted to "api_cb".
  void postAudioAvailable(const std::string& userId, int32_t type, bool available);
  void postVideoAvailable(const std::string& userId, bool available);
  void postSubStreamAvailable(const std::string& userId, bool available);
  void postFirstVideoFrame(const std::string& userId, int32_t type, int32_t width, int32_t height);
  void postFirstLocalVideoFrame(int32_t type);
  // A signalling-link loop hop: the report first, then the facade, then
  // the application.
  template <typename Report, typename Call>
  void connectionInLoop(const char* name, Report&& report, int32_t status, const char* userHopName, Call&& call);
  // The media-event window on the steady clock: true when at least the
  // window has passed since the last event of that kind that passed (or
  // none has), and then the stamp is moved, in one atomic step.
  bool passMediaWindow(std::atomic<int64_t>& stamp);
  template <typename Call>
  void mediaEvent(const char* name, std::atomic<int64_t>& stamp, const HopLines& loopHopLines,
                  const HopLines& userHopLines, Call&& call);
  std::shared_ptr<const std::string> localUserIdShared() const;

  // A first or loop hop: the opening line, the stopped test, the
  // notification line, the body, the closing line.
  template <typename Body>
  void hop(const char* name, Body&& body);
  // A user-loop hop: the same lines around a walk of the registry, the
  // closing line still under the registry lock.
  template <typename Call>
  void userHop(const char* name, Call&& call);
  // Every non-empty entry in order; the length is read again after each
  // call, so a callback added meanwhile on this thread is reached.
  template <typename Call>
  void forEachCallback(Call&& call);
  // Hops hold the hub by plain pointer; retire() keeps it until they have
  // run, and a hop that finds it gone does nothing. A weak reference per hop
  // would move the control block's counts between the producer, the loop
  // and "api_cb" and make a heap task of every event.
  template <typename Task>
  void postLoopHop(Task&& task);
  template <typename Task>
  void postUserHop(Task&& task);

  // Queued user hops (and loop hops posted on the loop itself), and
  // kRetiring once no owner is left; on a line of its own, since the loop
  // and "api_cb" both write it for every event.
  static constexpr uint64_t kRetiring = uint64_t{1} << 63;
  alignas(64) std::atomic<uint64_t> userHops_{0};
  // Set once, by retire(); read by every hop.
  alignas(64) std::atomic<bool> gone_{false};
  std::vector<NqRTCCloudCallback*> callbacks_;
  // Read by every thread, cleared when the facade goes. A call through it
  // is made inside a Use, which reads it once; reset() returns only once the
  // uses that read it before have ended, so a facade deleted after its
  // release is never reached by a hop still under way on another thread.
  class FacadeLink {
   public:
    // The loop's uses count apart from the others', each on a line of its
    // own, so no count moves between the producer's CPU and the loop's.
    enum class Side { kOther, kLoop };
    class Use {
     public:
      Use(FacadeLink& link, Side side) : count_(side == Side::kLoop ? link.loopUses_ : link.otherUses_) {
        // Counted before the read: reset() either sees the count or this
        // read sees the cleared link.
        count_.fetch_add(1, std::memory_order_seq_cst);
        facade_ = link.facade_.load(std::memory_order_seq_cst);
      }
      ~Use() { count_.fetch_sub(1, std::memory_order_release); }
      Use(const Use&) = delete;
      Use& operator=(const Use&) = delete;
      NqRTCHubFacade* get() const { return facade_; }

     private:
      std::atomic<uint32_t>& count_;
      NqRTCHubFacade* facade_;
    };

    explicit FacadeLink(NqRTCHubFacade* facade) : facade_(facade) {}
    // A read outside a Use: a test of presence, or a call no detach can
    // meet: on the loop (detached only after its last task), or by the
    // last owner (a detach is made by an owner).
    NqRTCHubFacade* get() const { return facade_.load(std::memory_order_acquire); }
    // Never from inside a Use of this link.
    void reset() {
      facade_.store(nullptr, std::memory_order_seq_cst);
      while (otherUses_.load(std::memory_order_seq_cst) != 0 || loopUses_.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
      }
    }

   private:
    std::atomic<NqRTCHubFacade*> facade_;
    alignas(64) std::atomic<uint32_t> otherUses_{0};
    alignas(64) std::atomic<uint32_t> loopUses_{0};
  };
  FacadeLink facade_;
  MERVOQualityInfo localQuality_{};
  std::vector<NqRTCHubFacade::RemoteQuality> remoteQualityTexts_;
  std::vector<MERVOQualityInfo> remoteQualities_;
  MERVOStatistics statistics_{};
  MERVOStreamStatistics streamStatistics_{};
  std::thread workThread_;
  std::atomic<std::thread::id> workThreadId_{};
  // Shared with the statistics thread: set by a destructor that ran on it
  // (the application let the last owner go from inside a report).
  std::shared_ptr<std::atomic<bool>> destroyedOnWorkThread_ = std::make_shared<std::atomic<bool>>(false);
  bool workThreadMade_ = false;
  std::atomic<bool> running_{true};
  std::atomic<bool> stopped_{false};
  std::recursive_mutex callbacksMutex_;
  mutable std::mutex userIdMutex_;
  // Swapped whole: a reader never sees a half-written text.
  std::shared_ptr<const std::string> userId_ = std::make_shared<const std::string>();
  // The outcome of the latest publication result. The granted role switch
  // does not read it: after a good publication it would keep back the
  // streams the audience step withdrew.
  std::atomic<bool> publishFailed_{false};
  std::shared_ptr<NqRTCLogReport> logReport_;
  // Seconds between two media events of one kind that reach the application.
  static constexpr int32_t kMediaEventIntervalSeconds = 10;
  static constexpr int64_t kNeverReported = INT64_MIN;
  int32_t mediaEventInterval_ = kMediaEventIntervalSeconds;
  // Steady-clock stamps of the last media events that passed.
  std::atomic<int64_t> lastMediaLostTime_{kNeverReported};
  std::atomic<int64_t> lastMediaRetryTime_{kNeverReported};
  std::atomic<int64_t> lastMediaRecoveryTime_{kNeverReported};

  const Clock& clock_;
  // Wakes the statistics thread's waits (a stop, or a test that moved the clock).
  std::mutex waitMutex_;
  std::condition_variable waitCond_;
  // What a test reads to step the statistics thread: its waits begun and
  // ended, the deadline of the current one; and whether StopWorkThread sleeps.
  uint64_t waitsBegun_ = 0;
  uint64_t waitsEnded_ = 0;
  int64_t waitDeadline_ = 0;
  int64_t waitSpan_ = 0;
  bool workEnded_ = false;
  bool stopSleeping_ = false;
  int64_t stopDeadline_ = 0;
  std::mutex stopMutex_;

  friend class NqRTCCoreCallbackTestPeer;
};

}  // namespace mervo
