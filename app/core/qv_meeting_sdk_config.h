/*
 * Keeps the settings of the running session in one process-wide object, and defines the interface
 * through which a host hears how create and join ended. Writers store values through the setters,
 * and readers on other threads get copies out of guarded members. Some answers are worked out on
 * reading from other settings or from the launch record, so the order of writes and first reads
 * can matter. The delegate is held weakly and the window controller strongly.
 */
#pragma once

#include "app/core/guarded.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

// Used here just as the target of shared pointers, so their headers are not needed.
class QvWindowController;
class WdSDKUserAuthentication;

// Receives the outcome of the create and join flows. Every method is optional.
class QvMeetingSdkConfigDelegate {
 public:
  virtual ~QvMeetingSdkConfigDelegate() = default;
  // Empty bodies instead of pure virtual methods let a host override just the result it wants. The
  // parameter names are commented out because the bodies don't use them.
  virtual void qvmeetingCreateResult(const std::string& /*code*/, const std::string& /*message*/) {}
  virtual void qvmeetingJoinResult(const std::string& /*code*/, const std::string& /*message*/) {}
};

// The process-wide session settings. Several getters do not return what was
// stored: they apply defaults, fixed answers or the business-variant gate.
// Every property is read and written whole from any thread.
class QvMeetingSdkConfig {
 public:
  // This id and the next one count as the meeting app in isQvMeetingApp(); another id hides the
  // session id and the feedback entry.
  static constexpr const char* kDefaultBizId = "wdzs";
  static constexpr const char* kQvMeetingAppBizId = "wdyhyapp";
  static constexpr const char* kDefaultLanguage = "cn";
  static constexpr const char* kClientType = "11";
  static constexpr const char* kDefaultXBizVer = "1.9.0009";
  // Returned in place of a host when none can be derived. It is not empty, so callers have to
  // compare with this constant rather than test for an empty text.
  static constexpr const char* kDomainNotSet = "Err_Env_Not_Set_In_InitContext";

  static QvMeetingSdkConfig& shared();

  // Copying is forbidden so that "auto config = shared()" fails to compile instead of quietly
  // working on a second set of settings.
  QvMeetingSdkConfig(const QvMeetingSdkConfig&) = delete;
  QvMeetingSdkConfig& operator=(const QvMeetingSdkConfig&) = delete;

  bool isThisMyId(const std::string& text) const;
  // Worked out anew from the base url on each call, so it follows a later setBaseUrl(). It stores
  // its result on the way and therefore is not const.
  std::string domain_zy();

  // Without a living delegate the result is dropped. The delegate is called directly, on the
  // thread of the caller.
  static void onCreateResult(const std::string& code, const std::string& message);
  static void onJoinResult(const std::string& code, const std::string& message);

  // The shared REST client: created on first read and kept.
  std::shared_ptr<WdSDKUserAuthentication> paramRequestMgr();

  // Not const because the first read of an empty id stores the default. Setting an empty text
  // brings the default back.
  std::string bizId();
  void setBizId(const std::string& value) { bizId_.set(value); }
  bool isQvMeetingApp();

  // Getters return copies: a value in hand does not change when another thread sets a new one, and
  // a pointer such as token().c_str() must not be kept past the statement.
  std::string token() const { return token_.get(); }
  void setToken(const std::string& value) { token_.set(value); }
  std::string baseUrl() const { return baseUrl_.get(); }
  void setBaseUrl(const std::string& value) { baseUrl_.set(value); }
  std::string webUrl() const { return webUrl_.get(); }
  void setWebUrl(const std::string& value) { webUrl_.set(value); }
  std::string applicationName() const { return applicationName_.get(); }
  void setApplicationName(const std::string& value) { applicationName_.set(value); }
  std::string appGroupId() const { return appGroupId_.get(); }
  void setAppGroupId(const std::string& value) { appGroupId_.set(value); }
  std::string appExtensionName() const { return appExtensionName_.get(); }
  void setAppExtensionName(const std::string& value) { appExtensionName_.set(value); }
  std::string accountId() const { return accountId_.get(); }
  void setAccountId(const std::string& value) { accountId_.set(value); }
  std::string accountName() const { return accountName_.get(); }
  void setAccountName(const std::string& value) { accountName_.set(value); }
  std::string pmi() const { return pmi_.get(); }
  void setPmi(const std::string& value) { pmi_.set(value); }
  // Empty for a business id outside the meeting app, even when a session id is stored.
  std::string sessionId();
  void setSessionId(const std::string& value) { sessionId_.set(value); }
  std::string jwtToken() const { return jwtToken_.get(); }
  void setJwtToken(const std::string& value) { jwtToken_.set(value); }
  std::string clientType() const { return kClientType; }
  void setClientType(const std::string& value) { clientType_.set(value); }
  bool displayFeedback();
  void setDisplayFeedback(bool value) { displayFeedback_.set(value); }
  bool debugMode() const { return true; }
  void setDebugMode(bool value) { debugMode_.set(value); }
  std::shared_ptr<QvMeetingSdkConfigDelegate> delegate() const { return delegate_.get().lock(); }
  // Takes a shared pointer but keeps a weak one, so the host must hold its own reference. A
  // delegate created inside the argument list would be gone as soon as the call ends.
  void setDelegate(const std::shared_ptr<QvMeetingSdkConfigDelegate>& value) { delegate_.set(value); }
  std::string language();
  void setLanguage(const std::string& value) { language_.set(value); }
  std::string XClientAgent() const { return xClientAgent_.get(); }
  void setXClientAgent(const std::string& value) { xClientAgent_.set(value); }
  std::string xBizVer();
  // A text set before the first read keeps the launch record's version from being used. An empty
  // one makes the next xBizVer() work it out again.
  void setXBizVer(const std::string& value) { xBizVer_.set(value); }

  std::string sdkRtcUrl() const { return sdkRtcUrl_.get(); }
  // Derives the domain and port below as well, which is why those two have no setters.
  void setSdkRtcUrl(const std::string& value);
  std::string sdkRtcUrlDomain() const { return sdkRtcUrlDomain_.get(); }
  std::string sdkRtcUrlPort() const { return sdkRtcUrlPort_.get(); }

  // JSON null until a value is set.
  nlohmann::json zdUrl() const { return zdUrl_.get(); }
  void setZdUrl(const nlohmann::json& value) { zdUrl_.set(value); }
  std::string sdkJwtToken() const { return sdkJwtToken_.get(); }
  void setSdkJwtToken(const std::string& value) { sdkJwtToken_.set(value); }
  std::string sdkAppId() const { return sdkAppId_.get(); }
  void setSdkAppId(const std::string& value) { sdkAppId_.set(value); }
  std::string accessPort() const { return accessPort_.get(); }
  void setAccessPort(const std::string& value) { accessPort_.set(value); }
  std::string accessIp() const { return accessIp_.get(); }
  void setAccessIp(const std::string& value) { accessIp_.set(value); }
  std::string customAuthJson() const { return customAuthJson_.get(); }
  void setCustomAuthJson(const std::string& value) { customAuthJson_.set(value); }
  std::shared_ptr<QvWindowController> meetingWindowCtl() const { return meetingWindowCtl_.get(); }
  void setMeetingWindowCtl(const std::shared_ptr<QvWindowController>& value) { meetingWindowCtl_.set(value); }
  int64_t startTime() const { return startTime_.get(); }
  void setStartTime(int64_t value) { startTime_.set(value); }
  // Always none: nothing in the client configures it.
  std::string domain() const { return {}; }

  // Tests start from a fresh configuration.
  void resetForTesting();

 private:
  // Private, so that shared() remains the way to the one instance.
  QvMeetingSdkConfig();

  Guarded<std::shared_ptr<WdSDKUserAuthentication>> paramRequestMgr_;
  Guarded<std::string> bizId_;
  Guarded<std::string> token_;
  Guarded<std::string> baseUrl_;
  Guarded<std::string> webUrl_;
  Guarded<std::string> applicationName_;
  Guarded<std::string> appGroupId_;
  Guarded<std::string> appExtensionName_;
  Guarded<std::string> accountId_;
  Guarded<std::string> accountName_;
  Guarded<std::string> pmi_;
  Guarded<std::string> sessionId_;
  Guarded<std::string> jwtToken_;
  Guarded<std::string> clientType_;  // stored, never answered
  Guarded<bool> displayFeedback_;
  Guarded<bool> debugMode_;          // stored, never answered
  // Weak because this object lives until the process ends: a strong pointer would keep the host's
  // delegate alive until it is replaced.
  Guarded<std::weak_ptr<QvMeetingSdkConfigDelegate>> delegate_;
  Guarded<std::string> language_;
  Guarded<std::string> xClientAgent_;
  Guarded<std::string> xBizVer_;
  Guarded<std::string> sdkRtcUrl_;
  Guarded<std::string> sdkRtcUrlDomain_;
  Guarded<std::string> sdkRtcUrlPort_;
  Guarded<nlohmann::json> zdUrl_;
  Guarded<std::string> sdkJwtToken_;
  Guarded<std::string> sdkAppId_;
  Guarded<std::string> accessPort_;
  Guarded<std::string> accessIp_;
  Guarded<std::string> customAuthJson_;
  // Strong: the controller stays alive at least until another is set or the configuration is
  // reset.
  Guarded<std::shared_ptr<QvWindowController>> meetingWindowCtl_;
  Guarded<int64_t> startTime_;
  // Last result of domain_zy(), which overwrites it on each call. It has no getter of its own, so
  // read it through that method.
  Guarded<std::string> serverDomain_;
};
