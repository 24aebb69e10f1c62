// The facade's life: the process-wide getter, construction and release in
// their fixed orders, callback registration, the room state and the pieces
// of the dispatch rule.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/modules/core/room/room_manager.h"
#include "mervo/mervo_sdk/src/log_bridge.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_dispatch.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_entry.h"
#include "mervo/mervo_sdk/src/nq_device_manager_impl.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_hub_facade.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_participant_manager.h"

#include <openssl/ssl.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <new>

namespace mervo {
namespace {

// Guards the making and the deletion of the process-wide instance; the fast
// path of the getter reads the pointer alone.
std::mutex gInstanceMutex;
std::atomic<NqRTCCloudImpl*> gInstance{nullptr};

// Load-time set-up of the facade's file: the TLS library with its error texts.
struct LoadTimeInit {
  LoadTimeInit() { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); }
};
const LoadTimeInit gLoadTimeInit;

constexpr const char* kCallbackPoolName = "api_cb";
constexpr int kCallbackPoolWorkers = 1;
constexpr const char* kHttpLoopName = "http_mgr";
constexpr const char* kLoggerThreadName = "mervo";
// Leaving waits this long at most for the stay's events to reach its log
// recording (they are in memory; the provider's worker gathers for 5 ms).
constexpr std::chrono::milliseconds kStayEventsDrainBound{200};

// Device names whose microphones keep the classic echo canceller and noise
// suppressor in place of the AI processing.
const char* const kClassicApmDevices[] = {
    "QUORVEL-M2",        "QUORVEL-M2-00230",  "JABRA SPEAK 510 USB",
    "USB AUDIO DONGLE",  "MAXHUB EXT AUDIO",  "MAXHUB_BM20_SPEAKER",
    "TRENVALE NANO+ HANDS-FREE AG AUDIO",     "TRENVALE NANO+",
};

// Opens once, from the body or, when the loop refused the task, from the
// task's destruction, so a waiting getter never waits for nothing.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cond_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

struct GateOpener {
  explicit GateOpener(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
  ~GateOpener() { gate->open(); }
  std::shared_ptr<Gate> gate;
};

}  // namespace

// What the hub reaches of the facade.
class NqRTCCloudImpl::HubLink final : public NqRTCHubFacade {
 public:
  explicit HubLink(NqRTCCloudImpl& owner) : owner_(owner) {}

  MsgLoop* hubMsgLoop() override { return owner_.msgLoop().get(); }
  std::shared_ptr<ThreadPool> hubCallbackPool() override {
    std::lock_guard<std::mutex> lock(owner_.m_servicesMutex);
    return owner_.m_callbackPool;
  }
  std::string hubUserId() override { return owner_.getUserId(); }
  std::string hubRoomId() override { return owner_.getRoomId(); }
  void hubEnterRoomResult(int32_t result) override { owner_.onEnterRoom(result); }
  void hubExitRoomReason(int32_t reason) override { owner_.onExitRoom(reason); }
  int collectStatistics(MERVOQualityInfo& local, std::vector<RemoteQuality>& remote, MERVOStatistics& statistics,
                        MERVOStreamStatistics& streams) override {
    std::vector<std::pair<std::string, uint32_t>> qualities;
    const int result = owner_.collectStatistics(local, qualities, statistics, streams);
    for (auto& [userId, quality] : qualities) remote.push_back(RemoteQuality{std::move(userId), quality});
    return result;
  }

  // ---- Remote users and streams, publications and the link.
  PublicationIds hubPublicationIds() override {
    return {owner_.m_localAudioPublicationId, owner_.m_localVideoPublicationId, owner_.m_localScreenPublicationId,
            owner_.m_localScreenAudioPublicationId};
  }
  std::shared_ptr<NqRTCConference> hubConference() override { return owner_.conferenceInstance(); }
  std::shared_ptr<NqRCTParticipantManager> hubParticipantManager() override { return owner_.participantManager(); }
  void hubOnPublish(int32_t result, int64_t publicationId) override { owner_.onPublish(result, publicationId); }
  void hubOnSubscribe(int32_t result, const std::string& userId, const std::string& streamId,
                      int32_t mediaType) override {
    owner_.onSubscribe(result, userId, streamId, mediaType);
  }
  void hubOnStreamUpdate(const std::string& userId, const std::string& streamId, const Simulcast& layers) override {
    owner_.onStreamUpdate(userId, streamId, layers);
  }
  void hubOnRemoteUserStatusChanged(const std::string& userId, const std::string& streamId, const LiveStatus& status,
                                    uint8_t& changed) override {
    owner_.onRemoteUserStatusChanged(userId, streamId, status, changed);
  }
  void hubOnRemoteUserEnterRoom(const std::string& userId, const Participant& participant) override {
    owner_.onRemoteUserEnterRoom(userId, participant);
  }
  void hubOnRemoteUserExitRoom(const std::string& userId, int32_t reason) override {
    owner_.onRemoteUserExitRoom(userId, reason);
  }
  void hubOnRemoteStreamAvailable(const std::string& userId, const Stream& stream) override {
    owner_.onRemoteStreamAvailable(userId, stream);
  }
  void hubOnRemoteStreamUnavailable(const std::string& userId, const std::string& streamId,
                                    uint32_t mediaMask) override {
    owner_.onRemoteStreamUnavailable(userId, streamId, mediaMask);
  }
  uint32_t hubRemoteStreamMediaMask(const std::string& userId, const std::string& streamId) override {
    return owner_.getRemoteStreamMediaMask(userId, streamId);
  }
  void hubOnPubMediaFirstConnected(int32_t mediaType) override { owner_.onPubMediaFirstConnected(mediaType); }
  void hubPublishAfterSwitchRole(bool mayPublish) override { owner_.publishAfterSwitchRole(mayPublish); }
  void hubOnDeviceChange(const char* deviceId, int32_t type, int32_t state) override {
    owner_.OnDeviceChange(deviceId, type, state);
  }
  void hubOnDefaultDeviceChange(const char* previousId, const char* newId, int32_t type) override {
    owner_.onDefaultDeviceChange(previousId, newId, type);
  }
  void hubOnConnectStatusChange(int32_t status) override { owner_.onConnectStatusChange(status); }
  void hubPauseScreenPublication() override { owner_.PauseScreenCaptureNotification(); }
  void hubResumeScreenPublication() override { owner_.ResumeScreenCaptureNotification(); }
  void hubUpdateMicApmConfig() override { owner_.UpdataAudioAPMConfig(MERVOAudioType_MIC); }

 private:
  NqRTCCloudImpl& owner_;
};

// ---- Process-wide instance.

NqRTCCloud* NqRTCCloudImpl::getInstance() {
  if (NqRTCCloudImpl* instance = gInstance.load(std::memory_order_acquire)) return instance;
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (NqRTCCloudImpl* instance = gInstance.load(std::memory_order_relaxed)) return instance;
  xlogInit();
  NqRTCCloudImpl* instance = new (std::nothrow) NqRTCCloudImpl();
  gInstance.store(instance, std::memory_order_release);
  return instance;
}

void NqRTCCloudImpl::destroyInstance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  NqRTCCloudImpl* instance = gInstance.load(std::memory_order_relaxed);
  if (!instance) return;
  // Events of the teardown (the room exit among them) stay with the SDK.
  if (std::shared_ptr<NqRTCCoreCallback> hub = instance->coreCallback()) hub->StopCoreCallback(true);
  // Cleared only once deleted: a callback still running asks for the
  // instance on the fast path, while the slow path would wait on this lock
  // for a release that waits for that callback.
  delete instance;
  gInstance.store(nullptr, std::memory_order_release);
}

void NqRTCCloudImpl::stopCoreCallback(bool stopped) {
  if (std::shared_ptr<NqRTCCoreCallback> hub = coreCallback()) hub->StopCoreCallback(stopped);
}

// ---- Construction and release.

NqRTCCloudImpl::NqRTCCloudImpl() : NqRTCCloudImpl(RoomManagerFactory()) {}

NqRTCCloudImpl::NqRTCCloudImpl(RoomManagerFactory roomManagerFactory)
    : m_roomManagerFactory(std::move(roomManagerFactory)),
      m_hubLink(std::make_unique<HubLink>(*this)),
      m_entryServices(std::make_unique<EntryServices>()) {
  // The real room manager takes the options of the entry that makes it.
  if (!m_roomManagerFactory) {
    m_roomManagerFactory = [this] { return std::make_shared<RoomManager>(m_entryServices->roomOptions); };
  }
  m_entryServices->stopLogRecording = [](const std::string& userId, const std::string& roomId) {
    // The stay's last events are still on their way to the recording.
    NqRTCLogCallBackProvider::getInstance().waitEventsDelivered(kStayEventsDrainBound);
    LogController& controller = LogController::getInstance();
    controller.stopRecord();
    controller.removeRecord(userId, roomId);
    // Hands the last upload to the pipeline and returns.
    controller.stopUpload(userId, roomId);
  };
  m_deviceManager = std::make_unique<NqDeviceManagerImpl>();
  m_participantManager = std::make_shared<NqRCTParticipantManager>();
  m_msgLoop = std::make_shared<MsgLoop>();
  m_callbackPool = std::make_shared<ThreadPool>(kCallbackPoolName);
  // The pool's workers take the process's name otherwise; the application's
  // callbacks are known by their thread's name.
  m_callbackPool->setThreadInitCallback([] { ::pthread_setname_np(::pthread_self(), kCallbackPoolName); });
  m_httpLoopThread = std::make_unique<net::EventLoopThread>(kHttpLoopName);

  NqRTCLogCallBackProvider::getInstance().start();
  installLogBridge();
  m_logReport = std::make_shared<NqRTCLogReport>();
  NqRTCLogReport::bindLogCallBackProvider(m_logReport.get());
  setMediaEngineLog(std::string(), 0, true);

  xlogRegisterThread(kLoggerThreadName);
  MERVO_LOG_INFO("NqRTCCloudImpl Init begin!(%p)", static_cast<void*>(this));

  m_msgLoop->init();
  m_callbackPool->start(kCallbackPoolWorkers);
  m_httpLoop = m_httpLoopThread->startLoop(true);

  m_screenAudioApmConfig = MERVOAudioProcessConfigExt{false, false, true, false, false, nullptr};
  for (const char* device : kClassicApmDevices) m_classicApmDevices.emplace_back(device);

  MERVO_LOG_INFO("NqRTCCloudImpl Init end!(%p)", static_cast<void*>(this));
}

NqRTCCloudImpl::~NqRTCCloudImpl() { release(); }

void NqRTCCloudImpl::release() {
  MERVO_LOG_INFO("NqRTCCloudImpl release begin!(%p)", static_cast<void*>(this));
  exitRoom();

  std::shared_ptr<NqRTCCoreCallback> hub = coreCallback();
  if (hub) hub->StopWorkThread();

  // The loop drains what is queued (the exit's body among it) before it
  // goes; only then do operations find it missing.
  if (std::shared_ptr<MsgLoop> loop = msgLoop()) {
    loop->release();
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    // The object stays until the facade goes: the hub may hold its plain
    // pointer on a producer thread, and a released loop only refuses posts.
    m_releasedMsgLoop = std::move(m_msgLoop);
  }
  // Only once the loop has drained: its exit body stops the thread too.
  stopVolumeLoop();
  if (m_httpLoopThread && m_httpLoop) {
    m_httpLoopThread->stop();
    m_httpLoop = nullptr;
  }
  std::shared_ptr<ThreadPool> pool;
  {
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    pool = m_callbackPool;
  }
  if (pool) {
    // Stopped once: a second stop would detach the workers the first joined.
    pool->stop();
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    m_callbackPool.reset();
  }
  if (hub) {
    std::lock_guard<std::mutex> lock(m_coreCallbackMutex);
    m_coreCallback.reset();
  }
  // Whoever still holds the hub (a test, a room core's call in progress)
  // must not reach this facade through it.
  if (hub) hub->detachFacade();
  if (hub) setRoomState(kRoomStateReleased);
  std::shared_ptr<IRoomManager> room;
  {
    std::lock_guard<std::mutex> lock(m_entryMutex);
    room = std::move(m_roomInstance);
  }
  if (room) room->deinit();
  room.reset();
  // The device watchers reach the hub by plain pointer: the last reference
  // here goes only after they are gone.
  m_deviceManager.reset();
  hub.reset();
  m_localVideoRenderCallback = nullptr;
  m_videoFrameProcessCallback = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_frameSinkMutex);
    m_audioFrameCallback = nullptr;
  }
  m_audioEffectManager = nullptr;
  if (m_participantManager) m_participantManager->clear();
  MERVO_LOG_INFO("NqRTCCloudImpl release end!(%p)", static_cast<void*>(this));

  if (m_logReport) {
    NqRTCLogReport::unbindLogCallBackProvider(m_logReport.get());
    NqRTCLogCallBackProvider::getInstance().release(false);
    m_logReport->clearEvents();
    m_logReport.reset();
  }
}

std::shared_ptr<MsgLoop> NqRTCCloudImpl::msgLoop() {
  std::lock_guard<std::mutex> lock(m_servicesMutex);
  return m_msgLoop;
}

std::shared_ptr<NqRTCCoreCallback> NqRTCCloudImpl::coreCallback() {
  std::lock_guard<std::mutex> lock(m_coreCallbackMutex);
  return m_coreCallback;
}

std::shared_ptr<IRoomManager> NqRTCCloudImpl::roomInstance() {
  std::lock_guard<std::mutex> lock(m_entryMutex);
  if (!m_roomInstance && m_roomManagerFactory) m_roomInstance = m_roomManagerFactory();
  return m_roomInstance;
}

std::shared_ptr<IRoomManager> NqRTCCloudImpl::currentRoomInstance() {
  std::lock_guard<std::mutex> lock(m_entryMutex);
  return m_roomInstance;
}

// Further instances are built like the process-wide one, on the caller's
// thread, and never replace it; they share the process-wide services.
NqRTCCloud* NqRTCCloudImpl::createSubInstance() { return new (std::nothrow) NqRTCCloudImpl(); }

void NqRTCCloudImpl::destroySubInstance(NqRTCCloud* instance) {
  if (!instance || instance == gInstance.load(std::memory_order_acquire)) return;
  delete instance;
}

// ---- Callback registration, on the caller's thread.

void NqRTCCloudImpl::addCallback(NqRTCCloudCallback* callback) {
  MERVO_LOG_INFO("add callback %p", static_cast<void*>(callback));
  if (!callback) return;
  std::shared_ptr<NqRTCCoreCallback> hub;
  {
    std::lock_guard<std::mutex> lock(m_coreCallbackMutex);
    if (!m_coreCallback && m_deviceManager) {
      m_coreCallback = NqRTCCoreCallback::create(m_hubLink.get(), m_logReport);
      m_deviceManager->setDeviceCallback(m_coreCallback.get());
      setRoomState(kRoomStateIdle);
    }
    hub = m_coreCallback;
  }
  if (hub) hub->addCallBack(callback);
}

void NqRTCCloudImpl::removeCallback(NqRTCCloudCallback* callback) {
  MERVO_LOG_INFO("remove callback %p", static_cast<void*>(callback));
  if (!callback) return;
  if (std::shared_ptr<NqRTCCoreCallback> hub = coreCallback()) hub->removeCallBack(callback);
}

// ---- Room state.

NqRTCCloudImpl::RoomState NqRTCCloudImpl::getRoomState() {
  std::lock_guard<std::mutex> lock(m_roomStateMutex);
  return m_roomState;
}

void NqRTCCloudImpl::setRoomState(RoomState state) {
  std::lock_guard<std::mutex> lock(m_roomStateMutex);
  m_roomState = state;
}

bool NqRTCCloudImpl::isRoomState(RoomState state) {
  std::lock_guard<std::mutex> lock(m_roomStateMutex);
  return m_roomState == state;
}

// ---- Pieces of the dispatch rule.

void NqRTCCloudImpl::dispatchIn(const char* name) { MERVO_LOG_INFO("%s In", name); }

void NqRTCCloudImpl::dispatchOut(const char* name) { MERVO_LOG_INFO("%s Out", name); }

std::shared_ptr<MsgLoop> NqRTCCloudImpl::loopOrNull() {
  std::shared_ptr<MsgLoop> loop = msgLoop();
  if (!loop) MERVO_LOG_INFO("m_msgLoop is null.");
  return loop;
}

bool NqRTCCloudImpl::onLoopThread(const MsgLoop& loop) { return loop.getThreadId() == std::this_thread::get_id(); }

int32_t NqRTCCloudImpl::runVolumeGetter(const char* name, int32_t (NqRTCCloudImpl::*body)(),
                                        const std::atomic<int32_t>& last) {
  dispatchIn(name);
  std::shared_ptr<MsgLoop> loop = loopOrNull();
  if (!loop) return last.load();
  int32_t value = 0;
  if (onLoopThread(*loop)) {
    value = (this->*body)();
  } else {
    // Each call waits for the figure of its own run, so callers on two
    // threads never read or wait on each other's.
    auto gate = std::make_shared<Gate>();
    auto opener = std::make_shared<GateOpener>(gate);
    auto figure = std::make_shared<std::optional<int32_t>>();
    loop->postTask([this, body, opener, figure] {
      *figure = (this->*body)();
      opener->gate->open();
    });
    opener.reset();
    gate->wait();
    // A task the loop refused opens the gate without a figure.
    value = figure->value_or(last.load());
  }
  dispatchOut(name);
  return value;
}

// ---- Room entry, as the example of the rule: its own "In" line.

void NqRTCCloudImpl::enterRoom(const MERVOParamsExt& params, MERVOAppScene scene) {
  MERVO_LOG_INFO("enterRoom In,userid %s,roomid %s", params.userId ? params.userId : "",
                 params.strRoomId ? params.strRoomId : "");
  EnterRoomParams copy;
  copyEnterRoomParams(copy, params);
  if (m_logReport) {
    m_logReport->setRoomInfo(copy.strRoomId.empty() && copy.roomId != 0 ? std::to_string(copy.roomId) : copy.strRoomId,
                             copy.userId);
  }
  m_exitRequested.store(false);
  dispatchLogged("enterRoom", &NqRTCCloudImpl::enterRoomInLoop, copy, scene);
}

// ---- Support routines.

std::string NqRTCCloudImpl::getUserId() {
  std::lock_guard<std::mutex> lock(m_entryMutex);
  return m_userId;
}

std::string NqRTCCloudImpl::getRoomId() {
  std::lock_guard<std::mutex> lock(m_entryMutex);
  return m_roomId;
}

void NqRTCCloudImpl::setEntryIds(const std::string& userId, const std::string& roomId) {
  std::lock_guard<std::mutex> lock(m_entryMutex);
  m_userId = userId;
  m_roomId = roomId;
}

void NqRTCCloudImpl::copyEnterRoomParams(EnterRoomParams& out, const MERVOParamsExt& params) {
  auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
  out = EnterRoomParams();
  out.sdkAppId = params.sdkAppId;
  out.strSdkAppId = text(params.strSdkAppId);
  out.serverAddress = text(params.serverAddress);
  out.userId = text(params.userId);
  out.userSig = text(params.userSig);
  out.roomId = params.roomId;
  out.strRoomId = text(params.strRoomId);
  out.role = params.role;
  out.reserved1 = text(params.reserved1);
  out.reserved2 = text(params.reserved2);
  out.privateKey = text(params.privateKey);
  out.reserved3 = text(params.reserved3);
  out.enableApmConfig = params.enableApmConfig;
  out.apmConfig = params.apmConfig;
  out.apmModelPath = text(params.apmConfig.modelPath);
  // The copy owns the path; the body points the record at it.
  out.apmConfig.modelPath = nullptr;
  if (params.backupServers) {
    for (uint32_t i = 0; i < params.backupServerCount; ++i) {
      if (params.backupServers[i]) out.backupServers.emplace_back(params.backupServers[i]);
    }
  }
  out.extraJson = text(params.extraJson);
  if (params.signatureCallback) out.signatureCallback = params.signatureCallback;
  out.enableAutoPlayer = params.enableAutoPlayer;
}

}  // namespace mervo
