#include "app/core/wdsdk_common_tool.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvm_toast_view.h"
#include "platform/dispatch/main_queue.h"

#include <QDebug>
#include <QString>
#include <QStringList>

#include <chrono>

namespace {

QWidget* meetingWindow() {
  auto ctrl = QvMeetingSdkConfig::shared().meetingWindowCtl();
  return ctrl ? ctrl->window() : nullptr;
}

// The share toolbar's window while sharing, else the meeting window; none
// when there is no meeting window.
QWidget* toastWindow() {
  QWidget* meeting = meetingWindow();
  if (!meeting) return nullptr;
  return QvMeetingScreenShareState::amiScreenSharing() ? QvMeetingScreenShareState::shareWindow() : meeting;
}

void showWithCompletion(const std::string& text, bool success, const std::function<void()>& complete) {
  QWidget* window = meetingWindow();
  if (!window) return;
  const QString message = QString::fromStdString(text);
  if (success) {
    QvIMMeetingExtendToast::showSuccessMessage(message, window);
  } else {
    QvIMMeetingExtendToast::showFailureMessage(message, window);
  }
  if (!complete) return;
  using Seconds = std::chrono::duration<double>;
  platform::dispatch::mainQueue()->after(
      std::chrono::duration_cast<platform::dispatch::Duration>(Seconds(WdSDKCommonTool::kToastCompleteSeconds)),
      complete);
}

void openPane(const char* url) {
  qInfo().noquote() << QStringLiteral("no system privacy pane on this platform: %1").arg(QString::fromLatin1(url));
}

}  // namespace

void WdSDKCommonTool::showSuccessToastOnly(const std::string& text) {
  if (QWidget* window = toastWindow()) QvIMMeetingExtendToast::showSuccessMessage(QString::fromStdString(text), window);
}

void WdSDKCommonTool::showFailureToastOnly(const std::string& text) {
  if (QWidget* window = toastWindow()) QvIMMeetingExtendToast::showFailureMessage(QString::fromStdString(text), window);
}

void WdSDKCommonTool::showSuccessMsgArray(const std::vector<std::string>& texts) {
  QWidget* window = toastWindow();
  if (!window) return;
  QStringList messages;
  for (const auto& text : texts) messages.append(QString::fromStdString(text));
  QvIMMeetingExtendToast::showSuccessMessageArr(messages, window);
}

void WdSDKCommonTool::showSuccessToast(const std::string& text, const std::function<void()>& complete) {
  showWithCompletion(text, true, complete);
}

void WdSDKCommonTool::showFailureToast(const std::string& text, const std::function<void()>& complete) {
  showWithCompletion(text, false, complete);
}

QvIMMeetingExtendToast* WdSDKCommonTool::showPersistInfoMsg(const std::string& text) {
  return showPersistInfoMsg(text, meetingWindow());
}

QvIMMeetingExtendToast* WdSDKCommonTool::showPersistInfoMsg(const std::string& text, QWidget* window) {
  if (!window) return nullptr;
  return QvIMMeetingExtendToast::showPersistInfoMessage(QString::fromStdString(text), window);
}

void WdSDKCommonTool::showToast(const std::string& text) {
  if (QWidget* window = meetingWindow()) QvMToastView::show(QString::fromStdString(text), window);
}

void WdSDKCommonTool::tryRequestMicPermit(const std::function<void(bool)>& handler) {
  if (handler) handler(true);
}

void WdSDKCommonTool::tryRequestCamPermit(const std::function<void(bool)>& handler) {
  if (handler) handler(true);
}

void WdSDKCommonTool::openSetting_camera() { openPane(kPrivacyCameraUrl); }
void WdSDKCommonTool::openSetting_microphone() { openPane(kPrivacyMicrophoneUrl); }
void WdSDKCommonTool::openSetting_screenshare() { openPane(kPrivacyScreenCaptureUrl); }
