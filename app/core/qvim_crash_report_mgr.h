#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::crash {
class Reporter;
}

// Configures the crash and event reporter for the meeting and sends the
// start-up timing events. The report address comes from the launch record,
// or else from a setting; there is no built-in one. Main thread.
class QvIMCrashReportMgr {
 public:
  // Timing phases.
  static constexpr uint32_t kPhaseTotal = 0;
  static constexpr uint32_t kPhaseAppLoad = 1;
  static constexpr uint32_t kPhaseZdsdkInit = 2;
  static constexpr uint32_t kPhaseWindowRender = 3;

  // Elapsed milliseconds above which a level applies.
  static constexpr int64_t kGlacialAboveMs = 10000;
  static constexpr int64_t kSluggishAboveMs = 5000;
  static constexpr int64_t kNormalAboveMs = 3000;
  static constexpr int64_t kFastAboveMs = 1000;

  // Where the fall-back address is read: the environment first, then the user defaults.
  static constexpr const char* kReportAddressVariable = "CORANDEL_CRASH_REPORT_DSN";
  static constexpr const char* kReportAddressDefaultsKey = "QvIMCrashReportDsn";

  static constexpr const char* kDefaultEnvironment = "Develop";
  static constexpr double kTracesSampleRate = 1.0;
  static constexpr double kSampleRate = 1.0;
  static constexpr const char* kTagMeeting = "meeting";
  static constexpr const char* kTagPmi = "pmi";

  QvIMCrashReportMgr() = delete;

  // An empty address falls back once to the configured one; the user name is not sent.
  static void configCrashReport(const std::string& dsn, const std::string& userid, const std::string& username,
                                const std::string& environment, const nlohmann::json& extra);
  // Skipped without a start time, meeting id, user id or meeting number.
  static void uploadLogToCrashReportWith(uint32_t phase, int64_t startTime, const std::optional<std::string>& meetingID,
                                         const std::optional<std::string>& userid,
                                         const std::optional<std::string>& pmi);

  // "total", "app_load", "zdsdk_init", "window_render"; "" for any other index.
  static std::string phaseName(uint32_t phase);
  // "SUPER", "FAST", "NORMAL", "SLUGGISH" or "GLACIAL".
  static std::string timeCostLevel(int64_t elapsedMs);
  // "time cost @<phase>:[level:<level>]".
  static std::string timeCostMessage(uint32_t phase, int64_t elapsedMs);
  // The configured fall-back address, "" when there is none.
  static std::string fallbackReportAddress();

  // Tests route events to a reporter of their own; nullptr restores the shared one.
  static void setReporterForTesting(platform::crash::Reporter* reporter);
};
