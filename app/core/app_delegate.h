#pragma once

#include "app/core/qv_meeting_sdk_config.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QvMeetingPreModuleModel;
class QWidget;

// The application delegate: the start-up from the host's launch argument to
// the meeting window or the waiting room, and the end of the process. Main
// thread only; own it through a shared_ptr (the configuration holds it weakly
// as its result delegate).
class AppDelegate : public QvMeetingSdkConfigDelegate, public std::enable_shared_from_this<AppDelegate> {
 public:
  // The launch argument rule.
  static constexpr const char* kProductWord = "corandel";
  static constexpr int kMinLaunchArgumentLength = 512;
  // From a failed start-up to the end of the process.
  static constexpr std::chrono::milliseconds kKillDelay{1250};

  // Deployment setting: a server URL naming this host reports as "Production".
  static constexpr const char* kProductionMeetingHost = "meeting.corandel.com";
  static constexpr const char* kEnvironmentProduction = "Production";
  static constexpr const char* kEnvironmentDevelop = "Develop";

  // Developer harness values.
  static constexpr const char* kHarnessBizId = "wdzs";
  static constexpr const char* kHarnessAppDisplayName = "Velmora";
  static constexpr const char* kHarnessNickname = "test";
  static constexpr const char* kHarnessMeetingTitle = "开发者大会";
  // The create test's password is a setting, never built in.
  static constexpr const char* kHarnessPasswordDefaultsKey = "CorandelDeveloperTestPassword";
  // In a harness build, this variable set to 1 shows the developer window instead of reading a launch record.
  static constexpr const char* kHarnessWindowVariable = "CORANDEL_DEVELOPER_WINDOW";

  // The process arguments, the executable path first.
  explicit AppDelegate(std::vector<std::string> arguments);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  bool processPreModuleParams();
  bool applicationShouldTerminate() const { return true; }
  void applicationWillTerminate();
  bool applicationSupportsSecureRestorableState() const { return true; }
  void topMenuQuitApp();

  // Developer harness (reachable only from the developer window).
  void actInitSdk();
  void actCreateMeeting();
  void actJoinMeeting();
  void applicationOpenURLs(const std::vector<std::string>& urls);
  void qvmeetingCreateResult(const std::string& code, const std::string& message) override;
  void qvmeetingJoinResult(const std::string& code, const std::string& message) override;

  const std::string& osVersion() const { return osVersion_; }
  // The developer window; none unless the harness is built in.
  QWidget* window() const;

  // The developer window's fields.
  const std::string& tfUsername() const { return tfUsername_; }
  void setTfUsername(const std::string& value) { tfUsername_ = value; }
  const std::string& tfAccountId() const { return tfAccountId_; }
  void setTfAccountId(const std::string& value) { tfAccountId_ = value; }
  const std::string& tfPmi() const { return tfPmi_; }
  void setTfPmi(const std::string& value) { tfPmi_ = value; }
  const std::string& tfPwd() const { return tfPwd_; }
  void setTfPwd(const std::string& value) { tfPwd_ = value; }

  // What actInitSdk() passes on; nothing in the client sets them.
  const std::string& name() const { return name_; }
  void setName(const std::string& value) { name_ = value; }
  const std::string& pmi() const { return pmi_; }
  void setPmi(const std::string& value) { pmi_ = value; }
  const std::string& aid() const { return aid_; }
  void setAid(const std::string& value) { aid_ = value; }
  const std::string& sessionId() const { return sessionId_; }
  void setSessionId(const std::string& value) { sessionId_ = value; }
  const std::string& serverUrl() const { return serverUrl_; }
  void setServerUrl(const std::string& value) { serverUrl_ = value; }

  // --- The rules of the start-up, on their own for their tests ---

  // Standard base64 with every character outside the alphabet ignored; none
  // when what remains is malformed (not whole groups of four, padding inside).
  static std::optional<std::string> decodeBase64IgnoringUnknown(std::string_view text);
  // The decoded bytes of the first argument that passes the launch argument rule.
  static std::optional<std::string> selectLaunchRecord(const std::vector<std::string>& arguments);
  // The decoded record's JSON object; none for text that is not one, or that
  // is nested deeper than the cap of outside JSON (then after one log line
  // starting with logTag).
  static std::optional<nlohmann::json> launchRecordObject(std::string_view text, std::string_view logTag);
  // The operating system's pretty name with its kernel.
  static std::string readOsVersion();
  static std::string crashReportEnvironment(const std::optional<std::string>& serverUrl);
  // extension -> "mac" -> "dsn", "" unless both levels are dictionaries.
  static std::string crashReportAddress(const nlohmann::json& extension);
  // What the waiting room's end leads to.
  static void finishWait(bool admitted);

 private:
  class DeveloperWindow;

  std::string logPrefix() const;
  void startWaitRoom();
  void showDeveloperWindow();

  const std::vector<std::string> arguments_;
  std::string osVersion_;
  std::unique_ptr<DeveloperWindow> window_;
  std::string tfUsername_;
  std::string tfAccountId_;
  std::string tfPmi_;
  std::string tfPwd_;
  std::string name_;
  std::string pmi_;
  std::string aid_;
  std::string sessionId_;
  std::string serverUrl_;
};
