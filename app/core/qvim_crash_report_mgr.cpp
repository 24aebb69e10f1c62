/*
 * Configures crash reporting at launch and sends a warning message that grades how long a startup
 * phase took. Configuration uses the given report address or falls back to one from the
 * environment or the user defaults; without either, reporting stays off. Both paths get their
 * reporter from one accessor, which prefers a replacement set by tests over the shared instance.
 */
#include "app/core/qvim_crash_report_mgr.h"

#include "app/core/wall_clock.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/crash/reporter.h"
#include "platform/foundation/user_defaults.h"

#include <QDebug>

#include <atomic>
#include <cstdlib>

namespace {

using platform::crash::Reporter;

// Indexed by the phase number, so the order matters: phase 2 is "zdsdk_init".
constexpr const char* kPhaseNames[] = {"total", "app_load", "zdsdk_init", "window_render"};

std::atomic<Reporter*>& testReporter() {
  static std::atomic<Reporter*> reporter{nullptr};
  return reporter;
}

Reporter& reporter() {
  // Loaded once, so the pointer that is checked is also the one that is used, even if another
  // thread replaces it in between.
  Reporter* replaced = testReporter().load();
  return replaced ? *replaced : Reporter::shared();
}

void crashReportConsole(const std::string& text) { qInfo().noquote() << QString::fromStdString(text); }

}  // namespace

void QvIMCrashReportMgr::configCrashReport(const std::string& dsn, const std::string& userid,
                                           const std::string& username, const std::string& environment,
                                           const nlohmann::json& extra) {
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();
  if (dsn.empty()) {
    log.insertInfoLog("[mac-rtc][mac-crash] 未传入崩溃上报地址，使用默认地址");
    const std::string fallback = fallbackReportAddress();
    if (fallback.empty()) {
      crashReportConsole(std::string("crash reporting is off: no report address in the launch record, in ") +
              kReportAddressVariable + " or in the user default " + kReportAddressDefaultsKey);
      return;
    }
    // Recurses at most once, since the address passed on is not empty and skips this branch.
    configCrashReport(fallback, userid, username, environment, extra);
    return;
  }

  platform::crash::Options options;
  options.dsn = dsn;
  options.debug = false;
  options.environment = environment.empty() ? kDefaultEnvironment : environment;
  options.tracesSampleRate = kTracesSampleRate;
  options.attachStacktrace = true;
  options.sampleRate = kSampleRate;
  options.sendDefaultPii = true;
  options.enableAppHangTracking = false;
  options.initialScope.userId = userid;
  // Anything but a JSON object, such as null or an array, is replaced by an empty object, so the
  // scope's extras are always key-value pairs.
  options.initialScope.extras = extra.is_object() ? extra : nlohmann::json::object();
  if (!reporter().start(options)) {
    log.insertWarnLog("[mac-rtc][mac-crash] 崩溃上报地址不可用，未配置");
    return;
  }
  log.insertInfoLog("[mac-rtc][mac-crash] 崩溃上报配置完成 environment: " + options.environment);
}

void QvIMCrashReportMgr::uploadLogToCrashReportWith(uint32_t phase, int64_t startTime,
                                                    const std::optional<std::string>& meetingID,
                                                    const std::optional<std::string>& userid,
                                                    const std::optional<std::string>& pmi) {
  // Must come before the dereferences below, which need all three texts to be present. A start
  // time of 0 counts as not recorded and sends nothing.
  if (startTime == 0 || WdSDKCommonTool::isNULL(meetingID) || WdSDKCommonTool::isNULL(userid) ||
      WdSDKCommonTool::isNULL(pmi)) {
    return;
  }
  platform::crash::Scope scope;
  scope.userId = *userid;
  scope.tags = {{kTagMeeting, *meetingID}, {kTagPmi, *pmi}};
  // The start time must be wall-clock milliseconds, the same base as the value it is subtracted
  // from.
  reporter().captureMessage(timeCostMessage(phase, wallClockNowMs() - startTime), platform::crash::Level::kWarning,
                            scope);
}

std::string QvIMCrashReportMgr::phaseName(uint32_t phase) {
  // Phases 0 to 3 have names; the check keeps a larger number from reading past the array.
  return phase < std::size(kPhaseNames) ? kPhaseNames[phase] : "";
}

std::string QvIMCrashReportMgr::timeCostLevel(int64_t elapsedMs) {
  // Tested from the highest limit down, so the first match is the slowest level that applies. The
  // limits are exclusive: exactly kNormalAboveMs is not NORMAL but falls through to the next test.
  if (elapsedMs > kGlacialAboveMs) return "GLACIAL";
  if (elapsedMs > kSluggishAboveMs) return "SLUGGISH";
  if (elapsedMs > kNormalAboveMs) return "NORMAL";
  if (elapsedMs > kFastAboveMs) return "FAST";
  return "SUPER";
}

std::string QvIMCrashReportMgr::timeCostMessage(uint32_t phase, int64_t elapsedMs) {
  // Phase 1 at level FAST gives "time cost @app_load:[level:FAST]"; the milliseconds themselves
  // are not in the text.
  return "time cost @" + phaseName(phase) + ":[level:" + timeCostLevel(elapsedMs) + "]";
}

std::string QvIMCrashReportMgr::fallbackReportAddress() {
  // A variable that is set but empty counts as unset, so the user default is still consulted.
  if (const char* fromEnvironment = std::getenv(kReportAddressVariable); fromEnvironment && *fromEnvironment) {
    return fromEnvironment;
  }
  return platform::foundation::UserDefaults::standard().stringForKey(kReportAddressDefaultsKey).value_or("");
}

// Passing null restores the shared reporter. The pointer is not owned, so the replacement must
// stay alive until it is cleared.
void QvIMCrashReportMgr::setReporterForTesting(Reporter* replacement) { testReporter().store(replacement); }
