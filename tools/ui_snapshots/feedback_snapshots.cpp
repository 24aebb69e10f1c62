// Renders of the feedback sheet and the feedback page sheet.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_feedback_model.h"
#include "app/ui/dialogs/qvim_feed_back_sheet_vc.h"
#include "app/ui/dialogs/qvim_feedback_vc.h"
#include "app/ui/dialogs/qvim_feedback_web_engine.h"
#include "app/ui/dialogs/qvim_progress_indicator.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "platform/ui/window.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWebEngineView>

#include <functional>

namespace {

// Renders the feedback sheet over the meeting window and again in its own window, then the
// feedback page loaded, still loading, and with the web engine reported as absent. The sections
// share process-wide state: the base URL, the screen sharing flag and the web engine hooks. Each
// is set before the sheet or page that goes with it is presented, and is put back later in the
// group. The loaded page comes from a local Python service, and a printed line replaces the
// renders that cannot be made here.
constexpr int kServiceStartMs = 15000;
constexpr int kPageLoadMs = 15000;
constexpr int kSettleMs = 300;

// Runs the event loop in 5 ms steps until done() holds or boundMs has passed. The result is a last
// call of done(), so a condition met during the final pass still counts as success, and a bound of
// 0 still tests it once more.
bool pump(const std::function<bool()>& done, int boundMs) {
  QDeadlineTimer guard(boundMs);
  while (!done() && !guard.hasExpired()) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  return done();
}

// Has no condition to end early: it always spends the whole 300 ms, for work that gives no signal
// when it is finished, such as the painting after a page load.
void settle() {
  QDeadlineTimer guard(kSettleMs);
  while (!guard.hasExpired()) QApplication::processEvents();
}

// The reference meeting service of this source tree, for a page to show.
class ReferenceService {
 public:
  // Blocks until the service has written its port file, for 15 s at most. With no script, no
  // temporary directory or no readable number the port stays 0, which callers must test for.
  ReferenceService() {
    const QString script =
        QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("../servers/meeting_service.py"));
    if (!QFileInfo::exists(script) || !dir_.isValid()) return;
    const QString portFile = dir_.filePath(QStringLiteral("port"));
    process_.start(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("--port-file"), portFile});
    // The process ending also stops the wait, so a failed start does not use up the full 15 s.
    pump([&] { return QFileInfo::exists(portFile) || process_.state() == QProcess::NotRunning; }, kServiceStartMs);
    QFile file(portFile);
    // A file holding "8123" and a line break gives 8123; text that is not a number gives 0, the
    // same as no service.
    if (file.open(QIODevice::ReadOnly)) port_ = file.readAll().trimmed().toInt();
  }
  ~ReferenceService() {
    // Waits after the kill so that the process is finished before the members are destroyed.
    process_.kill();
    process_.waitForFinished();
  }
  int port() const { return port_; }

 private:
  // Declared before process_, so it is destroyed after it: the directory with the port file
  // outlives the process object.
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

// Sets the address and the size before presenting. The caller keeps the returned page to render
// its view and must close it with closeAction().
std::shared_ptr<QvIMFeedbackVc> presentPage(const std::shared_ptr<platform::ui::ViewController>& root,
                                            const QString& url) {
  auto page = QvIMFeedbackVc::create();
  page->setUrlStr(url);
  page->setPreferredContentSize(QSizeF(QvIMFeedbackVc::kWidth, QvIMFeedbackVc::kHeight));
  root->presentViewControllerAsSheet(page);
  return page;
}

}  // namespace

CORANDEL_SNAPSHOT_GROUP(feedback) {
  auto& shots = context.shots;
  const auto& meeting = context.meeting;
  const auto& root = context.root;
  const QString message = QStringLiteral(
      "如在会议中遇到问题，可点击联系客服，或拨打客服热线400-820-1234，我们将尽快为您处理。");
  // Both marks occur word for word in the message; keep them in step when its text changes.
  const QStringList marks{QStringLiteral("联系客服"), QStringLiteral("400-820-1234")};
  {
    auto sheet = QvIMFeedBackSheetVC::initWithTitle(QStringLiteral("问题反馈"), message, marks, QStringLiteral("取消"),
                                                    QStringLiteral("联系客服"), nullptr);
    sheet->presentOnVc(root);
    shots.save(meeting->window(), "feedback_sheet");
    shots.save(sheet->view(), "feedback_sheet_card");
    sheet->dismiss();
  }
  {
    // The flag is set before the sheet is presented and cleared only after it is dismissed. The
    // render is taken from the sheet's own window, not from the meeting window.
    QvMeetingScreenShareState::setAmiScreenSharing(true);
    auto sheet = QvIMFeedBackSheetVC::initWithTitle(QStringLiteral("问题反馈"), message, marks, QStringLiteral("取消"),
                                                    QStringLiteral("联系客服"), nullptr);
    sheet->presentOnVc(root);
    shots.save(sheet->presentWindow()->widget(), "feedback_sheet_own_window");
    sheet->dismiss();
    QvMeetingScreenShareState::setAmiScreenSharing(false);
  }

  // A copy, since the sections below overwrite the base URL several times; the last line of the
  // group puts it back.
  const std::string savedBase = QvMeetingSdkConfig::shared().baseUrl();
  // The page of the reference service, in the web engine.
  if (QvIMFeedbackWebEngine::canStart()) {
    // Lives to the end of this branch, so it outlasts the page that loads from it.
    ReferenceService service;
    if (service.port() > 0) {
      QvMeetingSdkConfig::shared().setBaseUrl("http://127.0.0.1:" + std::to_string(service.port()));
      auto page = presentPage(root, QString::fromStdString(QvIMFeedbackModel().feedbackH5Addr()));
      // The result is not used: after 15 s the page is rendered in whatever state it has reached.
      pump([&] { return !page->loading()->isAnimating(); }, kPageLoadMs);
      settle();
      shots.save(meeting->window(), "feedback_page");
      shots.save(page->view(), "feedback_page_sheet");
      page->closeAction();
    } else {
      std::printf("skipped feedback_page: the reference service did not start\n");
    }
    // Loading: nothing answers on this port, so the indicator keeps turning.
    QTcpServer closed;
    // With no port given, the system picks a free one. It has to be read before close(), because a
    // server that is not listening reports port 0.
    closed.listen(QHostAddress::LocalHost);
    const std::string base = "http://127.0.0.1:" + std::to_string(closed.serverPort());
    closed.close();
    QvMeetingSdkConfig::shared().setBaseUrl(base);
    auto page = presentPage(root, QString::fromStdString(base) + QStringLiteral("/meeting/problemFeedback.html"));
    settle();
    shots.save(page->view(), "feedback_page_loading");
    page->closeAction();
  } else {
    std::printf("skipped feedback_page, feedback_page_loading: the web engine cannot run here\n");
  }
  // Without the web engine: the page went to the browser.
  {
    QvMeetingSdkConfig::shared().setBaseUrl("https://meeting.example.com");
    // The two replacements report that the engine cannot run and that the address was opened, so
    // this render neither depends on the machine nor starts a browser.
    QvIMFeedbackWebEngine::setProbe([] { return false; });
    QvIMFeedbackWebEngine::setOpenUrl([](const QUrl&) { return true; });
    auto page = presentPage(root, QStringLiteral("https://meeting.example.com/meeting/problemFeedback.html"));
    shots.save(page->view(), "feedback_page_in_browser");
    page->closeAction();
    QvIMFeedbackWebEngine::resetForTesting();
  }
  QvMeetingSdkConfig::shared().setBaseUrl(savedBase);
}
