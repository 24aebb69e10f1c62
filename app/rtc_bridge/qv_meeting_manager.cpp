/*
 * Holds the meeting's RTC session in one process-lived object: it sets up the SDK, passes leave
 * and audio commands to it, relays link events to a delegate and finally ends the process. Leave
 * and audio commands can come from other threads, so their SDK calls are queued on the main queue
 * and run in that order. They do nothing until set-up has stored the SDK handle. exitRoom raises a
 * one-way flag that turns away later audio commands, while cleanState detaches the delegates,
 * closes the log and starts the timer that ends the process.
 */
#include "app/rtc_bridge/qv_meeting_manager.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/qvim_process_helper.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_cloud_callback.h"
#include "app/rtc_bridge/qvm_signature_callback.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qvm_audio_transmission.h"
#include "app/ui/dialogs/qvim_water_mark_info_alert.h"
#include "nq_rtc_audio_frame.h"
#include "nq_rtc_cloud.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"

#include <QCoreApplication>
#include <QWidget>

#include <chrono>

QvMeetingManager& QvMeetingManager::shared() {
  // The static's initializer runs once even when threads race here. The object is never deleted,
  // so the pointer kept by the provider stays valid.
  static QvMeetingManager* instance = [] {
    auto* manager = new QvMeetingManager();  // lives for the process
    QvIMWaterMarkInfoAlert::setUserSetProvider([manager] { return manager->userSet(); });
    return manager;
  }();
  return *instance;
}

std::string QvMeetingManager::localUserId() { return myself()->userId(); }

std::shared_ptr<QvMUserModel> QvMeetingManager::myself() {
  {
    std::lock_guard<std::mutex> lock(myselfMutex_);
    if (myself_) return myself_;
  }
  // Made outside the lock: the model's setters may ask isMyself.
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  // isMyself takes the same non-recursive mutex, so calling a setter under the lock could
  // deadlock.
  auto made = std::make_shared<QvMUserModel>();
  made->setUserId(config.accountId());
  made->setAccountId(config.accountId());
  made->setName(config.accountName());
  made->setStreamType(QvMUserModel::kStreamLocalCamera);
  made->setColorIndex(QvMUserModel::kLocalColorIndex);
  std::lock_guard<std::mutex> lock(myselfMutex_);
  // Two threads may each have made a model by now; the first one stored wins and the other is
  // dropped, so every caller gets the same object.
  if (!myself_) myself_ = std::move(made);
  return myself_;
}

namespace {
void managerLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
}  // namespace

QvMeetingManager::QvMeetingManager()
    : screenRecordPermissionCheck_([this] { return ScreeningRecordPermissionCheck(); }) {}

QvMeetingManager::~QvMeetingManager() = default;

namespace {
QvMeetingManager::RtcCloudSource& rtcCloudSource() {
  // A function-local static is ready whenever it is first asked for, whatever the order of static
  // initialization; null means nothing was registered.
  static QvMeetingManager::RtcCloudSource source = nullptr;
  return source;
}
}  // namespace

void QvMeetingManager::setRtcCloudSource(RtcCloudSource source) { rtcCloudSource() = source; }

bool QvMeetingManager::initRtcOnce() {
  // False also means set-up already ran. A source that returns null leaves rtcSetUp_ clear, so a
  // later call can try again.
  if (rtcSetUp_ || !rtcCloudSource()) return false;
  mervo::NqRTCCloud* cloud = rtcCloudSource()();
  if (!cloud) {
    managerLog("[mac-rtc][mac-mervo] Kelvara实例不可用");
    return false;
  }
  initRtc(cloud);
  return true;
}

void QvMeetingManager::initRtc(mervo::NqRTCCloud* cloud) {
  // Set before the null check: even a null cloud counts as set up for initRtcOnce, and the device
  // queue exists either way.
  rtcSetUp_ = true;
  deviceQueue_ = platform::dispatch::createSerialQueue("qvim_device_mgr");
  rtcCloud_ = cloud;
  if (!rtcCloud_) return;
  rtcCloud_->setLogLevel(kSetUpLogLevel);
  logCallback_ = std::make_unique<mervo::QvMCloudLogCallback>();
  rtcCloud_->setLogCallback(logCallback_.get());
  rtcCloud_->setLogLevel(kLogLevel);
  rtcCloud_->enableAudioVolumeEvaluation(kVolumeEvaluationMs);
  WdSDKFlowLogManager& flowLog = WdSDKFlowLogManager::sharedInstance();
  // Captures the cloud by value because the path callback may run after this method has returned.
  // A log folder "/tmp/flow" gives "/tmp/flow/mervo-logs/".
  const auto setLogDir = [cloud](const std::string& logDir) {
    const std::string path = logDir + kSdkLogFolder;
    managerLog("[mac-rtc][mac-mervo] Kelvara日志路径：" + path);
    cloud->setLogDirPath(path.c_str());
  };
  const std::string logDir = flowLog.logDir();
  if (!logDir.empty()) {
    setLogDir(logDir);
  } else {
    flowLog.setPathReadyCallback([setLogDir] {
      managerLog("[mac-rtc][mac-mervo] 文件路径已创建好");
      // Asks for the folder again, since the value read above was empty.
      setLogDir(WdSDKFlowLogManager::sharedInstance().logDir());
    });
  }
  signatureCallback_ = std::make_unique<mervo::QvMSignatureCallback>();
  rtcCloud_->setCustomeSignatureCallback(signatureCallback_.get());
  cloudCallback_ = std::make_unique<mervo::QvMCloudCallback>(*this);
  rtcCloud_->addCallback(cloudCallback_.get());
  managerLog("[mac-rtc][mac-mervo] 设置 _cloudCallback 完成");
}

void QvMeetingManager::exitRoom() {
  managerLog("[mac-rtc][mac-mervo] exit room");
  platform::dispatch::mainQueue()->async([this] {
    // Raised inside the block, so work already queued on the main queue still runs with the flag
    // clear.
    setIgnoreCmds();
    if (rtcCloud_) rtcCloud_->exitRoom();
  });
}

// Leaves the ignore flag alone: outside tests nothing resets it, and a retry still needs
// participant events and audio commands.
void QvMeetingManager::exitRoomWhenError() {
  managerLog("[mac-rtc][mac-mervo] exitRoomWhenError");
  platform::dispatch::mainQueue()->async([this] {
    if (rtcCloud_) rtcCloud_->exitRoom();
  });
}

void QvMeetingManager::startMyAudio() {
  if (ignoreCmds()) return;
  managerLog("[mac-rtc][mac-mervo] start my audio");
  platform::dispatch::mainQueue()->async([this] {
    if (rtcCloud_) rtcCloud_->startLocalAudio(mervo::MERVOAudioQuality_DEFAULT);
  });
}

void QvMeetingManager::stopMyAudio() {
  if (ignoreCmds()) return;
  managerLog("[mac-rtc][mac-mervo] stop my audio");
  platform::dispatch::mainQueue()->async([this] {
    if (rtcCloud_) rtcCloud_->stopLocalAudio();
  });
}

void QvMeetingManager::mervoConnectLost() {
  platform::dispatch::mainQueue()->async([this] {
    // The delegate is looked up when the block runs, not when it is queued: one that has gone by
    // then is skipped, and the shared pointer keeps a live one through the call.
    if (auto delegate = meetingStateDelegate()) delegate->onRtcConnectLost();
  });
}

void QvMeetingManager::mervoReconnectStart() {
  platform::dispatch::mainQueue()->async([this] {
    if (auto delegate = meetingStateDelegate()) delegate->onRtcReconnectStart();
  });
}

void QvMeetingManager::mervoReconnectSuccess() {
  platform::dispatch::mainQueue()->async([this] {
    if (auto delegate = meetingStateDelegate()) delegate->onRtcReconnectSuccess();
  });
}

void QvMeetingManager::onSendFirstLocalAudioFrame() {
  WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-rtc][mac-mervo] on Send First Local Audio Frame");
  if (auto delegate = meetingStateDelegate()) delegate->onRtcSendFirstLocalAudioFrame();
}

void QvMeetingManager::cleanState() {
  platform::dispatch::mainQueue()->async([this] { cleanStateOnMain(); });
}

void QvMeetingManager::setIgnoreCmds() {
  // exchange returns the old value, so the line is logged once even if several threads set the
  // flag.
  if (!ignoreCmds_.exchange(true)) managerLog("[mac-rtc][mac-mervo] 即将进入结束流程，标记不再处理参会人相关指令");
}

void QvMeetingManager::cleanStateOnMain() {
  // cleanState may be queued several times; later blocks stop here, so the delegate hears one
  // clean-up and one timer is started from it.
  if (cleaned_) return;
  cleaned_ = true;

  // Has to precede the two resets below, which cut the delegates off. The log closes after this
  // call, so lines the delegate writes during it still come before the close.
  if (auto delegate = meetingStateDelegate()) delegate->onRtcCleaningStateComplete();
  userStateDelegate_.reset();
  setMeetingStateDelegate(nullptr);
  WdSDKFlowLogManager::sharedInstance().closeFileAndEnd();
  // Hidden rather than closed: a close would ask the root controller again.
  if (auto windowCtl = QvMeetingSdkConfig::shared().meetingWindowCtl()) {
    if (QWidget* window = windowCtl->window()) window->hide();
  }
  killAppIfNeeded();
}

void QvMeetingManager::killAppIfNeeded() {
  // The block captures nothing of the manager. The wait starts when clean-up reaches this point,
  // so the window is already hidden during those 3 seconds.
  platform::dispatch::mainQueue()->after(std::chrono::seconds(kKillDelaySeconds), [] {
    QvIMProcessHelper::killProcess();
    QCoreApplication::quit();
  });
}

