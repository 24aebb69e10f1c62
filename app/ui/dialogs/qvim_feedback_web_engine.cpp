#include "app/ui/dialogs/qvim_feedback_web_engine.h"

#include "app/core/wdsdk_flow_log_manager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>

#include <unistd.h>

namespace {

struct State {
  QvIMFeedbackWebEngine::Probe probe;
  QvIMFeedbackWebEngine::OpenUrl openUrl;
  bool prepared = false;
  bool failed = false;
};

State& state() {
  static State s;
  return s;
}

QString helperProcessPath() {
  const QString configured = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (!configured.isEmpty()) return configured;
  return QDir(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath))
      .filePath(QString::fromLatin1(QvIMFeedbackWebEngine::kProcessName));
}

}  // namespace

bool QvIMFeedbackWebEngine::canStart() {
  prepareEnvironment();
  if (state().failed) return false;
  return state().probe ? state().probe() : builtInProbe();
}

void QvIMFeedbackWebEngine::setProbe(Probe probe) { state().probe = std::move(probe); }

bool QvIMFeedbackWebEngine::builtInProbe() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  // The "minimal" platform has no surfaces at all for the engine to draw on.
  if (QGuiApplication::platformName() == QLatin1String("minimal")) return false;
  return QFileInfo(helperProcessPath()).isExecutable();
}

void QvIMFeedbackWebEngine::prepareEnvironment() {
  if (state().prepared) return;
  state().prepared = true;
  auto& log = WdSDKFlowLogManager::sharedInstance();
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet(kDisableSandboxVariable)) {
    qputenv(kDisableSandboxVariable, "1");
    log.insertInfoLog("[mac-rtc][mac-ui] 问题反馈页 以 root 运行，关闭网页引擎沙箱");
  }
  if (!QFileInfo::exists(QString::fromLatin1(kRenderNodeFolder))) {
    QByteArray flags = qgetenv(kChromiumFlagsVariable);
    if (!flags.contains(kDisableGpuFlag)) {
      flags = flags.isEmpty() ? QByteArray(kDisableGpuFlag) : flags + ' ' + kDisableGpuFlag;
      qputenv(kChromiumFlagsVariable, flags);
      log.insertInfoLog("[mac-rtc][mac-ui] 问题反馈页 没有 GPU，网页引擎用软件绘制");
    }
  }
}

void QvIMFeedbackWebEngine::markFailed() { state().failed = true; }

bool QvIMFeedbackWebEngine::hasFailed() { return state().failed; }

bool QvIMFeedbackWebEngine::openInBrowser(const QUrl& url) {
  return state().openUrl ? state().openUrl(url) : QDesktopServices::openUrl(url);
}

void QvIMFeedbackWebEngine::setOpenUrl(OpenUrl open) { state().openUrl = std::move(open); }

void QvIMFeedbackWebEngine::resetForTesting() {
  state().probe = nullptr;
  state().openUrl = nullptr;
  state().failed = false;
}
