#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "platform/dispatch/main_queue.h"

#include <QCoreApplication>
#include <QWidget>

#include <functional>

namespace {

void rootLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

std::string flagText(bool value) { return value ? "1" : "0"; }

}  // namespace

// The meeting socket's owner side. The socket holds it weakly; it holds the
// controller only through the alive token.
class QvMeetingRootViewCtl::SocketDelegate final : public QvIMSocketConnectionObjectDelegate {
 public:
  SocketDelegate(QvMeetingRootViewCtl* owner, std::weak_ptr<int> alive) : owner_(owner), alive_(std::move(alive)) {}

  // Asked on the main queue by the reconnect step; a gone controller ends the repair.
  bool qvimSocketShouldStopReconnect() override {
    return alive_.expired() || owner_->qvimSocketShouldStopReconnect();
  }

 private:
  QvMeetingRootViewCtl* const owner_;
  const std::weak_ptr<int> alive_;
};

QvMeetingRootViewCtl::QvMeetingRootViewCtl() = default;

QvMeetingRootViewCtl::~QvMeetingRootViewCtl() {
  platform::foundation::NotificationCenter::defaultCenter().removeObserver(connectionLostToken_);
  if (preMeetingSocketMgr_) preMeetingSocketMgr_->close();
  if (meetingSocket_) meetingSocket_->disconnect();
  // A view nobody hosted is still ours.
  if (view_ && !view_->parent()) delete view_.data();
}

QWidget* QvMeetingRootViewCtl::view() {
  if (!view_) {
    view_ = new QWidget();
    viewDidLoad();
  }
  return view_.data();
}

void QvMeetingRootViewCtl::viewDidLoad() {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  QvIMCrashReportMgr::uploadLogToCrashReportWith(QvIMCrashReportMgr::kPhaseWindowRender, room.windowCreateTime(),
                                                 room.meetingId(), QvMeetingSdkConfig::shared().accountId(),
                                                 room.pmi());
  openHostLink();
  // Belongs after the local user entered the RTC room; until the client
  // enters it, the view's load is the moment.
  setupMeetingSocket();
}

void QvMeetingRootViewCtl::openHostLink() {
  preMeetingSocketMgr_ = std::make_unique<QvPreMeetingSocketMgr>();

  // The link calls these on its own queue; the work belongs to the main thread.
  auto onMain = [this, alive = std::weak_ptr<int>(alive_)](void (QvMeetingRootViewCtl::*handler)()) {
    return [this, alive, handler] {
      platform::dispatch::mainQueue()->async([this, alive, handler] {
        if (alive.lock()) (this->*handler)();
      });
    };
  };
  preMeetingSocketMgr_->setOnNotifyActiveMeeting(onMain(&QvMeetingRootViewCtl::onNotifyActiveMeeting));
  preMeetingSocketMgr_->setOnNotifyQuitMeeting(onMain(&QvMeetingRootViewCtl::onNotifyQuitMeeting));
  preMeetingSocketMgr_->open([](bool) {});

  connectionLostToken_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
      QvPreSocketObj::kConnectionLostNotification, [](const platform::foundation::Notification&) {
        platform::dispatch::mainQueue()->async([] { QvMeetingManager::shared().cleanState(); });
      });
}

void QvMeetingRootViewCtl::setupMeetingSocket() {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  meetingSocket_ = QvIMSocketConnectionObject::create();
  room.setMeetingSocket(meetingSocket_);
  setupSocketCommandManager();
  socketDelegate_ = std::make_shared<SocketDelegate>(this, alive_);
  meetingSocket_->setDelegate(socketDelegate_);
  meetingSocket_->connectWithUrl(room.wsUrl().value_or(""));
}

void QvMeetingRootViewCtl::setupSocketCommandManager() {
  socketCommandMgr_ = QvMeetingSocketCommandMgr::initWithSocketObj(meetingSocket_);
  QvMeetingManager::shared().connectSocketCommandMgr(*socketCommandMgr_);
  socketCommandMgr_->setOnMeetingInfo([](const std::shared_ptr<QvMeetingSocketModel_MeetingInfo>& meetingInfo) {
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(meetingInfo);
  });
}

bool QvMeetingRootViewCtl::qvimSocketShouldStopReconnect() const {
  rootLog("[mac-rtc][mac-websocket] qvimSocketShouldStopReconnect - isLeavingMeeting:" + flagText(isLeavingMeeting_) +
      " isExitingMeetingRoom:" + flagText(isExitingMeetingRoom_) + " wasToldToLeave:" + flagText(wasToldToLeave_) +
      " isExitingRtcRoom:" + flagText(isExitingRtcRoom_) + " isHandlingRemoteLogin:" + flagText(isHandlingRemoteLogin_));
  return isLeavingMeeting_ || isExitingMeetingRoom_ || wasToldToLeave_ || isExitingRtcRoom_ || isHandlingRemoteLogin_;
}

void QvMeetingRootViewCtl::onNotifyActiveMeeting() {
  if (amiScreenSharing()) return;
  rootLog(kLogActiveMeeting);
  if (!view_) return;
  QWidget* window = view_->window();
  window->raise();
  window->activateWindow();
}

void QvMeetingRootViewCtl::onNotifyQuitMeeting() {
  rootLog(kLogQuitMeeting);
  onMeetingWindowDidPressClose();
}

void QvMeetingRootViewCtl::meetingManagerDidCleanState() {}

void QvMeetingRootViewCtl::onMeetingWindowDidPressClose() {
  // No meeting has been entered yet, so there is nothing to leave: closing
  // ends the client through the normal termination path.
  isLeavingMeeting_ = true;
  QCoreApplication::exit(0);
}
