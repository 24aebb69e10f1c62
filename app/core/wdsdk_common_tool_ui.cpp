/*
 * Shows toasts and alerts over the meeting's windows, asks for capture permission, and offers
 * helpers for window state, text height, raw pixels and the resource folder. Toast calls look up
 * their target window at the moment of the call, and a failed lookup makes them do nothing.
 * Completions are timed on the main queue, separately from the toast widget. Both permission calls
 * share one helper that answers inline or later, depending on the current status.
 */
#include "app/core/wdsdk_common_tool.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvm_toast_view.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/fonts.h"
#include "platform/video/capture/capture_device.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <chrono>

namespace {

// Looked up anew on each call, so a replaced or cleared controller takes effect at once. The
// pointer is borrowed: use it straight away and don't keep it.
QWidget* meetingWindow() {
  auto ctrl = QvMeetingSdkConfig::shared().meetingWindowCtl();
  return ctrl ? ctrl->window() : nullptr;
}

// The share toolbar's window while sharing, else the meeting window; none
// when there is no meeting window.
QWidget* toastWindow() {
  QWidget* meeting = meetingWindow();
  if (!meeting) return nullptr;
  // While sharing, a toolbar window that isn't set gives null, not the meeting window, so the
  // toast is dropped.
  return QvMeetingScreenShareState::amiScreenSharing() ? QvMeetingScreenShareState::shareWindow() : meeting;
}

// Uses the meeting window even while sharing. Without that window it returns before anything is
// scheduled, so the completion never runs and callers can't rely on it for cleanup.
void showWithCompletion(const std::string& text, bool success, const std::function<void()>& complete) {
  QWidget* window = meetingWindow();
  if (!window) return;
  const QString message = QString::fromStdString(text);
  if (success) {
    QvIMMeetingExtendToast::showSuccessMessage(message, window);
  } else {
    QvIMMeetingExtendToast::showFailureMessage(message, window);
  }
  // An empty function must not reach the queue, since calling one throws std::bad_function_call.
  if (!complete) return;
  using Seconds = std::chrono::duration<double>;
  // The delay counts from this call, not from when the toast disappears.
  platform::dispatch::mainQueue()->after(
      std::chrono::duration_cast<platform::dispatch::Duration>(Seconds(WdSDKCommonTool::kToastCompleteSeconds)),
      complete);
}

constexpr int kBytesPerPixel = 4;
constexpr const char* kResourceFolder = "/../share/corandel";

// The openSetting calls end here: the URL is only logged and nothing opens.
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

namespace {

// A decided status answers at once; only an undetermined one asks, and its
// answer comes later on the main queue.
void requestCapturePermit(const char* mediaType, const std::function<void(bool)>& handler) {
  using platform::video::AuthorizationStatus;
  using platform::video::CaptureDevice;
  // Any status other than Authorized or NotDetermined, such as Denied or Restricted, answers
  // false.
  const AuthorizationStatus status = CaptureDevice::authorizationStatusForMediaType(mediaType);
  if (status == AuthorizationStatus::NotDetermined) {
    // The handler is captured by copy because the caller's reference may be gone when the answer
    // arrives. An empty handler still causes the request to be made.
    CaptureDevice::requestAccessForMediaType(mediaType, [handler](bool granted) {
      if (handler) handler(granted);
    });
    return;
  }
  if (handler) handler(status == AuthorizationStatus::Authorized);
}

}  // namespace

void WdSDKCommonTool::tryRequestMicPermit(const std::function<void(bool)>& handler) {
  requestCapturePermit(platform::video::kMediaTypeAudio, handler);
}

void WdSDKCommonTool::tryRequestCamPermit(const std::function<void(bool)>& handler) {
  requestCapturePermit(platform::video::kMediaTypeVideo, handler);
}

void WdSDKCommonTool::openSetting_camera() { openPane(kPrivacyCameraUrl); }
void WdSDKCommonTool::openSetting_microphone() { openPane(kPrivacyMicrophoneUrl); }
void WdSDKCommonTool::openSetting_screenshare() { openPane(kPrivacyScreenCaptureUrl); }

bool WdSDKCommonTool::meetRootWindowIsFull() {
  const QWidget* window = meetingWindow();
  // The state is a set of flags, so the bit test also matches a window that is both maximized and
  // full screen.
  return window && (window->windowState() & Qt::WindowFullScreen);
}

double WdSDKCommonTool::getStringHeight(const std::string& text, double textWidth, double fontSize) {
  // Line feeds end paragraphs, as in the platform's text layout.
  QString paragraphs = QString::fromStdString(text);
  // CRLF is folded first so that the pair counts as one break. QTextLayout starts a new line at
  // LineSeparator, not at a line feed, so "a\nb\nc" is measured as three lines.
  paragraphs.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(paragraphs, platform::ui::systemFont(fontSize));
  QTextOption option;
  // Breaks fall between words where possible, and inside a word when a run is wider than the line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  double height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Without this flag line.height() leaves out the font's leading and the sum comes out too
    // small.
    line.setLeadingIncluded(true);
    line.setLineWidth(textWidth);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  // The extra unit is part of the result: three lines of height h give 3h + 1.
  return height + 1;
}

// The buffer must hold width * height * 4 bytes in A, R, G, B order with no row padding; 3 by 2
// pixels read 24 bytes. Colours must already be multiplied by alpha, as nothing is multiplied
// here. Bad arguments give a null image.
QImage WdSDKCommonTool::createCGImageFromBuffer(const unsigned char* buffer, int width, int height) {
  if (!buffer || width <= 0 || height <= 0) return {};
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    // Widening to size_t before multiplying keeps the offset of a large image from overflowing
    // int.
    const unsigned char* in = buffer + static_cast<size_t>(y) * static_cast<size_t>(width) * kBytesPerPixel;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x, in += kBytesPerPixel) {
      // Shifting builds the 0xAARRGGBB value whatever the host's byte order: bytes 128, 0, 0, 128
      // become 0x80000080.
      out[x] = (QRgb(in[0]) << 24) | (QRgb(in[1]) << 16) | (QRgb(in[2]) << 8) | QRgb(in[3]);
    }
  }
  return image;
}

std::string WdSDKCommonTool::sdkNibBundle() {
  // cleanPath resolves ".." in the text alone, so the folder need not exist: a program in
  // /opt/x/bin gets /opt/x/share/corandel.
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String(kResourceFolder)).toStdString();
}

void WdSDKCommonTool::showAlert(const std::string& text) const {
  // The text is copied into the block and the call returns before the alert appears. Widgets must
  // be made on the main thread, which the queue takes care of.
  platform::dispatch::mainQueue()->async([text] {
    // Modal for the whole application without a nested event loop; gone once answered.
    auto* alert = new QMessageBox;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setText(QString::fromLatin1(kDebugAlertTitle));
    alert->setInformativeText(QString::fromStdString(text));
    alert->addButton(QString::fromLatin1(kDebugAlertButton), QMessageBox::AcceptRole);
    // Must come before show(), because Qt doesn't apply a modality change to a window that is
    // already visible.
    alert->setWindowModality(Qt::ApplicationModal);
    alert->show();
  });
}
