/*
 * Turns the host's launch arguments into a running meeting process. At start-up it opens the flow
 * log, picks and decodes one base64 argument, checks the bytes as UTF-8 and then as a JSON object,
 * sets up crash reporting from that record and hands it to QvMeetingSDK for either the waiting
 * room or the meeting itself. When no record results, the log is closed and the process is killed
 * after a delay. The static helpers keep no state. The delegate holds the OS version used in log
 * lines and the strings that the harness fields and actions share.
 */
#include "app/core/app_delegate.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/qvim_process_helper.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_json_depth.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

#include <QCoreApplication>
#include <QDebug>
#include <QString>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>
#include <QUtf8StringView>

#ifdef CORANDEL_DEVELOPER_HARNESS
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#endif

#include <cerrno>
#include <cstdlib>

namespace {

using json = nlohmann::json;

constexpr int kBase64GroupChars = 4;
constexpr int kBase64GroupBytes = 3;
constexpr int kBase64BitsPerChar = 6;
constexpr int kMaxPadding = 2;
constexpr unsigned kByteMask = 0xFF;

// log() and logError() write to the shared flow log, which applicationDidFinishLaunching() opens
// first; console() goes to Qt's message output instead.
void log(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
void logError(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertErrorLog(text); }
void console(const std::string& text) { qInfo().noquote() << QString::fromStdString(text); }

// The 6-bit value of a base64 character; -1 outside the alphabet.
int base64Value(char c) {
  // The ranges follow the order of the standard alphabet, so 'A' is 0, 'Q' is 16, 'a' is 26 and
  // '0' is 52. Padding also ends up as -1, which is why the decoder tests for '=' before calling
  // this.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The size is passed explicitly because decoded bytes may contain a zero byte, which must not cut
// the check short.
bool isUtf8(const std::string& bytes) {
  return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

// The C library's global may be null, and a std::string cannot be built from a null pointer.
std::string processName() { return program_invocation_short_name ? program_invocation_short_name : ""; }

}  // namespace

#ifdef CORANDEL_DEVELOPER_HARNESS
// Four fields and three buttons; each edit goes straight into the delegate.
class AppDelegate::DeveloperWindow final : public QWidget {
 public:
  // The raw owner pointer captured by the callbacks stays valid because the delegate owns this
  // window through window_ and so outlives it.
  explicit DeveloperWindow(AppDelegate* owner) {
    setWindowTitle(QStringLiteral("Corandel developer"));
    auto* form = new QFormLayout();
    username_ = addField(form, "username", [owner](const std::string& v) { owner->setTfUsername(v); });
    accountId_ = addField(form, "accountId", [owner](const std::string& v) { owner->setTfAccountId(v); });
    pmi_ = addField(form, "pmi", [owner](const std::string& v) { owner->setTfPmi(v); });
    pwd_ = addField(form, "password", [owner](const std::string& v) { owner->setTfPwd(v); });
    auto* buttons = new QHBoxLayout();
    addButton(buttons, "init sdk", [owner] { owner->actInitSdk(); });
    addButton(buttons, "create", [owner] { owner->actCreateMeeting(); });
    addButton(buttons, "join", [owner] { owner->actJoinMeeting(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
  }

  // Copies the delegate's strings into the fields. setText() does not emit textEdited, so
  // refilling the fields does not write back into the delegate.
  void showFields(const AppDelegate& owner) {
    username_->setText(QString::fromStdString(owner.tfUsername()));
    accountId_->setText(QString::fromStdString(owner.tfAccountId()));
    pmi_->setText(QString::fromStdString(owner.tfPmi()));
    pwd_->setText(QString::fromStdString(owner.tfPwd()));
  }

 private:
  QLineEdit* addField(QFormLayout* form, const char* label, std::function<void(const std::string&)> store) {
    auto* field = new QLineEdit(this);
    QObject::connect(field, &QLineEdit::textEdited, this, [store = std::move(store)](const QString& text) {
      store(text.toStdString());
    });
    form->addRow(QString::fromLatin1(label), field);
    return field;
  }
  void addButton(QHBoxLayout* row, const char* label, std::function<void()> action) {
    auto* button = new QPushButton(QString::fromLatin1(label), this);
    QObject::connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    row->addWidget(button);
  }

  QLineEdit* username_ = nullptr;
  QLineEdit* accountId_ = nullptr;
  QLineEdit* pmi_ = nullptr;
  QLineEdit* pwd_ = nullptr;
};
#else
// Without the harness there is no developer window.
class AppDelegate::DeveloperWindow {};
#endif

AppDelegate::AppDelegate(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

// Defined here because window_ is a unique_ptr to DeveloperWindow, which the header only declares;
// deleting it needs the complete type.
AppDelegate::~AppDelegate() = default;

QWidget* AppDelegate::window() const {
#ifdef CORANDEL_DEVELOPER_HARNESS
  // Null until applicationDidFinishLaunching() has built the window.
  return window_.get();
#else
  return nullptr;
#endif
}

// The brackets stay empty until applicationDidFinishLaunching() has filled osVersion_.
std::string AppDelegate::logPrefix() const { return "[mac-rtc][mac-init][" + osVersion_ + "] "; }

void AppDelegate::applicationDidFinishLaunching() {
  WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  log("[mac-rtc][mac-init] 会中程序启动");
#ifdef CORANDEL_DEVELOPER_HARNESS
  window_ = std::make_unique<DeveloperWindow>(this);
  window_->hide();
#endif
  // Has to come before processPreModuleParams(), whose log lines carry the version through
  // logPrefix().
  osVersion_ = readOsVersion();
  log("[mac-rtc][mac-init] 系统版本: " + osVersion_ + " - 进程名称: " + processName());
  log("[mac-rtc][mac-init][mac-version] 会中程序版本: " + QvMeetingSDK::sdkVersion());
#ifdef CORANDEL_DEVELOPER_HARNESS
  // Only the exact value "1" counts. The early return skips the launch record, so a harness run
  // without one is not killed as a failed start-up.
  if (const char* developer = std::getenv(kHarnessWindowVariable); developer && std::string(developer) == "1") {
    showDeveloperWindow();
    return;
  }
#endif
  if (processPreModuleParams()) return;
  logError("[mac-rtc][mac-init] 会中程序启动失败");
  WdSDKFlowLogManager::sharedInstance().closeFileAndEnd();
  // The closure captures nothing, so it still works if the delegate is destroyed during the delay.
  // The exit call ends the event loop should killProcess() return.
  platform::dispatch::mainQueue()->after(kKillDelay, [] {
    QvIMProcessHelper::killProcess();
    QCoreApplication::exit(0);
  });
}

// Returns false only when no record could be built, which makes the caller end the process. Each
// cause logs its own line before the common one: no qualifying argument, empty or non-UTF-8 bytes,
// or text that yields no JSON object.
bool AppDelegate::processPreModuleParams() {
  log(logPrefix() + "会前传入启动参数数量: " + std::to_string(arguments_.size()));
  const std::optional<std::string> data = selectLaunchRecord(arguments_);
  std::shared_ptr<QvMeetingPreModuleModel> record;
  if (!data) {
    logError(logPrefix() + "启动 data 异常为空");
  } else if (data->empty() || !isUtf8(*data)) {
    logError(logPrefix() + "启动 json 异常为空");
  } else {
    if (const std::optional<json> object = launchRecordObject(*data, logPrefix() + "启动 json")) {
      record = std::make_shared<QvMeetingPreModuleModel>(QvMeetingPreModuleModel::fromJson(*object));
    } else {
      logError(logPrefix() + "创建 QvMeetingPreModuleModel 失败");
    }
  }
  if (!record) {
    logError(logPrefix() + "启动参数异常");
    return false;
  }
  log(logPrefix() + "启动参数解析成功");

  // Reporting is configured before the app-load upload below, so that the event goes out with this
  // record's address, environment and user. Absent optional fields become empty strings.
  QvIMCrashReportMgr::configCrashReport(crashReportAddress(record->extension()), record->accountId().value_or(""),
                                        record->name().value_or(""), crashReportEnvironment(record->serverUrl()),
                                        {{"meeting", record->meetingId().value_or("")},
                                         {"pmi", record->pmi().value_or("")}});
  QvIMCrashReportMgr::uploadLogToCrashReportWith(QvIMCrashReportMgr::kPhaseAppLoad, record->startup(),
                                                 record->meetingId(), record->accountId(), record->pmi());

  // This flag alone picks the path; the record's other waiting-room flag has no say here.
  if (record->joinWaitingRoom()) {
    log("[mac-rtc][mac-wait] 进入等候室流程");
    QvMeetingSDK::waitRoomWithPreModuleInfo(record, [] {
      auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
      // finishWait is static, so the callback keeps no pointer to the delegate.
      waitRoom->setFinishWaitBlock(&AppDelegate::finishWait);
      waitRoom->showWaitRoomView();
    });
  } else {
    log("[mac-rtc][mac-init] 进入会中流程");
    QvMeetingSDK::enterRoomWithPreModuleInfo(record);
  }
  return true;
}

void AppDelegate::finishWait(bool admitted) {
  if (admitted) {
    log("[mac-rtc][mac-wait] 回调 - 准备入会");
    QvMeetingSDK::waitRoomEnterMeeting();
  } else {
    log("[mac-rtc][mac-wait] 回调 - 杀掉进程");
    QvIMProcessHelper::killProcess();
  }
}

void AppDelegate::applicationWillTerminate() { QvIMProcessHelper::killProcess(); }

void AppDelegate::topMenuQuitApp() { QvMeetingSDK::terminateInMeetingModule(); }

// Collects four characters, 24 bits, in the accumulator and writes them out as up to three bytes.
// Input without a single alphabet or padding character succeeds with an empty string, which
// callers must tell apart from nullopt.
std::optional<std::string> AppDelegate::decodeBase64IgnoringUnknown(std::string_view text) {
  std::string out;
  // An upper bound, since ignored characters and padding only shorten the output.
  out.reserve(text.size() / kBase64GroupChars * kBase64GroupBytes);
  unsigned accumulator = 0;
  int charsInGroup = 0;
  int padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      ++charsInGroup;
    } else {
      const int value = base64Value(c);
      // Skipped before the padding test, so stray characters such as line breaks may even follow
      // the padding.
      if (value < 0) continue;
      // Data after padding: the padding was not at the end.
      if (padding > 0) return std::nullopt;
      accumulator = (accumulator << kBase64BitsPerChar) | static_cast<unsigned>(value);
      ++charsInGroup;
    }
    if (charsInGroup == kBase64GroupChars) {
      if (padding > kMaxPadding) return std::nullopt;
      // Shifts the missing characters in as zeros so the bytes sit where a full group has them.
      // For "QQ==" the two 16s give 1040, shifted by 12 to 0x410000, and the single byte written
      // is 0x41, 'A'.
      accumulator <<= kBase64BitsPerChar * padding;
      for (int i = 0; i < kBase64GroupBytes - padding; ++i) {
        out.push_back(static_cast<char>((accumulator >> (8 * (kBase64GroupBytes - 1 - i))) & kByteMask));
      }
      accumulator = 0;
      charsInGroup = 0;
      // With the count already above the limit, a further alphabet character is refused as data
      // after padding, and a further group made of '=' fails the kMaxPadding test.
      if (padding > 0) padding = kMaxPadding + 1;  // nothing may follow a padded group
    }
  }
  if (charsInGroup != 0) return std::nullopt;
  return out;
}

// An argument that breaks the rule or does not decode is passed over, and the search goes on. One
// that decodes to empty bytes still counts as found and ends it.
std::optional<std::string> AppDelegate::selectLaunchRecord(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // Going through QString makes the length count UTF-16 units rather than bytes, and the product
    // word match ignore case.
    const QString text = QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size()));
    if (text.toLower().contains(QString::fromLatin1(kProductWord))) continue;
    if (text.size() < kMinLaunchArgumentLength) continue;
    if (std::optional<std::string> decoded = decodeBase64IgnoringUnknown(argument)) return decoded;
  }
  return std::nullopt;
}

std::string AppDelegate::readOsVersion() {
  return QSysInfo::prettyProductName().toStdString() + " (" + QSysInfo::kernelType().toStdString() + " " +
         QSysInfo::kernelVersion().toStdString() + ")";
}

// Searches the whole URL text for the host name, so a match in the path counts too; no URL means
// Develop.
std::string AppDelegate::crashReportEnvironment(const std::optional<std::string>& serverUrl) {
  return serverUrl && serverUrl->find(kProductionMeetingHost) != std::string::npos ? kEnvironmentProduction
                                                                                   : kEnvironmentDevelop;
}

std::optional<json> AppDelegate::launchRecordObject(std::string_view text, std::string_view logTag) {
  // The record's parts are filtered, copied and printed level by level.
  if (wdsdk_refuseDeepJson(text, logTag)) return std::nullopt;
  // With exceptions turned off, bad input gives a discarded value, which is_object() rejects along
  // with arrays and plain values.
  json object = json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  return object;
}

std::string AppDelegate::crashReportAddress(const json& extension) {
  // The order matters: operator[] on a const object requires the key to exist, so contains() has
  // to run first.
  if (!extension.is_object() || !extension.contains("mac") || !extension["mac"].is_object()) return {};
  return wdsdk_safe_StringFroKey(extension["mac"], "dsn");
}

// --- Developer harness ---

void AppDelegate::showDeveloperWindow() {
#ifdef CORANDEL_DEVELOPER_HARNESS
  window_->showFields(*this);
  window_->show();
#endif
}

void AppDelegate::actInitSdk() {
  // weak_from_this() yields an empty pointer unless a shared_ptr owns the delegate, and results
  // would then have nowhere to go.
  QvMeetingSDKInitContext context(serverUrl_, kHarnessBizId, "", sessionId_, kHarnessAppDisplayName, aid_, name_, pmi_,
                                  weak_from_this(), true);
  QvMeetingSDK::setupMeetingSDK(context);
}

void AppDelegate::actCreateMeeting() {
  QvMeetingConfigInfo info;
  info.setNickname(kHarnessNickname);
  info.setPassword(platform::foundation::UserDefaults::standard().stringForKey(kHarnessPasswordDefaultsKey).value_or(""));
  info.setMeetingTitle(kHarnessMeetingTitle);
  QvMeetingSDK::createMeeting(info);
}

void AppDelegate::actJoinMeeting() {
  if (tfPmi_.empty()) return;
  QvMeetingSDK::joinMeetingWithPmi(tfPmi_, tfPwd_);
}

void AppDelegate::applicationOpenURLs(const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  // Only the first URL is read.
  const QUrlQuery query(QUrl(QString::fromStdString(urls.front())));
  std::string pmi;
  std::string pwd;
  // Both values start empty and are overwritten on each match, so a missing item clears its field
  // and the last of several wins: "pmi=1&pwd=2&pmi=3" gives 3 and 2.
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == QLatin1String("pmi")) pmi = value.toStdString();
    if (key == QLatin1String("pwd")) pwd = value.toStdString();
  }
  tfPmi_ = pmi;
  tfPwd_ = pwd;
#ifdef CORANDEL_DEVELOPER_HARNESS
  // A URL can arrive before start-up has built the window.
  if (window_) window_->showFields(*this);
#endif
}

void AppDelegate::qvmeetingCreateResult(const std::string& code, const std::string& message) {
  console("create result - " + code + " : " + message);
}

void AppDelegate::qvmeetingJoinResult(const std::string& code, const std::string& message) {
  console("join result - " + code + " : " + message);
}
