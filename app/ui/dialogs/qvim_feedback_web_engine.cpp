/*
 * Decides whether the embedded web engine may be used, and opens addresses in the browser for
 * callers that cannot use it. Its state, including the replaceable probe and opener, sits in one
 * function-local static. canStart() prepares the environment variables first, then refuses if a
 * failure was marked, and only then asks the probe, so it has to run before the engine is
 * initialised.
 */
#include "app/ui/dialogs/qvim_feedback_web_engine.h"

#include "app/core/wdsdk_flow_log_manager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>

#include <unistd.h>

namespace {

struct EngineState {
  QvIMFeedbackWebEngine::Probe probe;
  QvIMFeedbackWebEngine::OpenUrl openUrl;
  bool prepared = false;
  bool failed = false;
};

EngineState& engineState() {
  static EngineState s;
  return s;
}

// The environment variable wins over the installed location, as it does in Qt WebEngine itself, so
// the probe checks the same helper.
QString helperProcessPath() {
  const QString configured = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (!configured.isEmpty()) return configured;
  return QDir(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath))
      .filePath(QString::fromLatin1(QvIMFeedbackWebEngine::kProcessName));
}

}  // namespace

bool QvIMFeedbackWebEngine::canStart() {
  prepareEnvironment();
  if (engineState().failed) return false;
  return engineState().probe ? engineState().probe() : builtInProbe();
}

void QvIMFeedbackWebEngine::setProbe(Probe probe) { engineState().probe = std::move(probe); }

bool QvIMFeedbackWebEngine::builtInProbe() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  // The "minimal" platform has no surfaces at all for the engine to draw on.
  if (QGuiApplication::platformName() == QLatin1String("minimal")) return false;
  return QFileInfo(helperProcessPath()).isExecutable();
}

void QvIMFeedbackWebEngine::prepareEnvironment() {
  if (engineState().prepared) return;
  engineState().prepared = true;
  auto& log = WdSDKFlowLogManager::sharedInstance();
  // Chromium does not start as root with its sandbox on. A variable that is already set is left
  // alone.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet(kDisableSandboxVariable)) {
    qputenv(kDisableSandboxVariable, "1");
    log.insertInfoLog("[mac-rtc][mac-ui] 问题反馈页 以 root 运行，关闭网页引擎沙箱");
  }
  if (!QFileInfo::exists(QString::fromLatin1(kRenderNodeFolder))) {
    QByteArray flags = qgetenv(kChromiumFlagsVariable);
    if (!flags.contains(kDisableGpuFlag)) {
      // Flags already present are kept, with the new one appended after a space.
      flags = flags.isEmpty() ? QByteArray(kDisableGpuFlag) : flags + ' ' + kDisableGpuFlag;
      qputenv(kChromiumFlagsVariable, flags);
      log.insertInfoLog("[mac-rtc][mac-ui] 问题反馈页 没有 GPU，网页引擎用软件绘制");
    }
  }
}

void QvIMFeedbackWebEngine::markFailed() { engineState().failed = true; }

bool QvIMFeedbackWebEngine::hasFailed() { return engineState().failed; }

bool QvIMFeedbackWebEngine::openInBrowser(const QUrl& url) {
  return engineState().openUrl ? engineState().openUrl(url) : QDesktopServices::openUrl(url);
}

void QvIMFeedbackWebEngine::setOpenUrl(OpenUrl open) { engineState().openUrl = std::move(open); }

// The prepared flag stays set, because the changed environment variables last for the whole
// process.
void QvIMFeedbackWebEngine::resetForTesting() {
  engineState().probe = nullptr;
  engineState().openUrl = nullptr;
  engineState().failed = false;
}
