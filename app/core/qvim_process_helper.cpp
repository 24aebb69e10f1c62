#include "app/core/qvim_process_helper.h"

#include "app/core/guarded.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/crash/reporter.h"
#include "platform/foundation/user_defaults.h"

#include <QGuiApplication>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

using platform::foundation::UserDefaults;

Guarded<QvIMProcessHelper::KillAction>& killAction() {
  static auto* action = new Guarded<QvIMProcessHelper::KillAction>();  // lives for the process
  return *action;
}

void processLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// Linux keeps no per-application camera, microphone or screen-recording
// decisions, so there is nothing to reset: the lines still record the attempt.
void resetDecision(const char* what, const std::string& bundleId) {
  processLog(std::string("[mac-rtc] 移除") + what + "权限: " + bundleId + " - 开始");
  processLog(std::string("[mac-rtc] 移除") + what + "权限: " + bundleId + " - 完成");
}

void revokeForAll(void (*reset)(const std::string&), const char* key) {
  reset(QvIMProcessHelper::myBundleId());
  reset(QvIMProcessHelper::kHostBundleId);
  reset(QvIMProcessHelper::kSecondBundleId);
  UserDefaults::standard().setBool(key, true);
  UserDefaults::standard().synchronize();
}

}  // namespace

std::string QvIMProcessHelper::myBundleId() {
  std::string id;
  if (QCoreApplication::instance()) id = QGuiApplication::desktopFileName().toStdString();
  return id.empty() ? kDefaultBundleId : id;
}

int QvIMProcessHelper::myProcessId() {
  const pid_t pid = ::getpid();
  return pid < 0 ? -1 : static_cast<int>(pid);
}

void QvIMProcessHelper::tryRevokeScreenCapturePermit() {
  if (!UserDefaults::standard().boolForKey(kScreenCaptureRevokedKey)) revokeScreenCapturePermit();
}

void QvIMProcessHelper::tryRevokeCamPermit() {
  if (!UserDefaults::standard().boolForKey(kCamRevokedKey)) revokeCamPermit();
}

void QvIMProcessHelper::tryRevokeMicPermit() {
  if (!UserDefaults::standard().boolForKey(kMicRevokedKey)) revokeMicPermit();
}

void QvIMProcessHelper::revokeScreenCapturePermit() {
  revokeForAll(&revokeScreenCapturePermitForBundle, kScreenCaptureRevokedKey);
}

void QvIMProcessHelper::revokeCamPermit() { revokeForAll(&revokeCamPermitForBundle, kCamRevokedKey); }

void QvIMProcessHelper::revokeMicPermit() { revokeForAll(&revokeMicPermitForBundle, kMicRevokedKey); }

void QvIMProcessHelper::revokeScreenCapturePermitForBundle(const std::string& bundleId) {
  resetDecision("录屏", bundleId);
}

void QvIMProcessHelper::revokeCamPermitForBundle(const std::string& bundleId) { resetDecision("摄像头", bundleId); }

void QvIMProcessHelper::revokeMicPermitForBundle(const std::string& bundleId) { resetDecision("麦克风", bundleId); }

void QvIMProcessHelper::killProcess() {
  WdSDKFlowLogManager& flowLog = WdSDKFlowLogManager::sharedInstance();
  // A fresh file, so these lines land even after the processLog was closed for good.
  flowLog.openFileAndStart();
  const int pid = myProcessId();
  processLog("[mac-rtc] kill pid - " + std::to_string(pid));
  if (pid < 0) return;
  processLog("[mac-rtc] kill(target, 9)");
  // Signal 9 leaves no chance to write later: let the queued lines and events out first.
  flowLog.serialQueue()->sync([] {});
  platform::crash::Reporter::shared().flush(std::chrono::milliseconds(kReportFlushBoundMs));
  std::fflush(nullptr);
  if (KillAction action = killAction().get()) {
    action(static_cast<pid_t>(pid));
    return;
  }
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void QvIMProcessHelper::setKillActionForTesting(KillAction action) { killAction().set(std::move(action)); }
