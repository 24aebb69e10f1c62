/*
 * Implements the settings whose access does more than read or write one guarded value: defaults
 * filled in on first read, answers that depend on the business id, and host and port cut out of
 * urls. Both url users share splitAtColons() and lastHostPiece(). The result calls pass their
 * arguments on to the delegate, if one is still alive.
 */
#include "app/core/qv_meeting_sdk_config.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_user_authentication.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"

#include <vector>

namespace {

// Returns one piece more than there are colons and so at least one: "a:b:" gives "a", "b" and "",
// and an empty text gives one empty piece.
std::vector<std::string> splitAtColons(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    pieces.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return pieces;
}

// The host of "scheme://host..." texts: the last ":"-piece starting with "//".
bool lastHostPiece(const std::vector<std::string>& pieces, std::string* host) {
  // A later match overwrites an earlier one. Without a match *host stays untouched, so callers
  // must look at the result first.
  bool found = false;
  for (const std::string& piece : pieces) {
    // Longer than two characters, so that a bare "//" does not yield an empty host.
    if (piece.size() > 2 && piece[0] == '/' && piece[1] == '/') {
      *host = piece.substr(2);
      found = true;
    }
  }
  return found;
}

}  // namespace

QvMeetingSdkConfig& QvMeetingSdkConfig::shared() {
  // The language runs this initialisation once even if threads arrive together. As the object is
  // not destroyed, code running at process exit can still use it.
  static QvMeetingSdkConfig* instance = new QvMeetingSdkConfig();  // never released
  return *instance;
}

QvMeetingSdkConfig::QvMeetingSdkConfig() { serverDomain_.set(kDomainNotSet); }

void QvMeetingSdkConfig::resetForTesting() {
  // A list kept by hand: a new text member has to be added, or its value leaks into the next test.
  // The REST client is left out and survives a reset.
  for (Guarded<std::string>* text :
       {&bizId_, &token_, &baseUrl_, &webUrl_, &applicationName_, &appGroupId_, &appExtensionName_,
        &accountId_, &accountName_, &pmi_, &sessionId_, &jwtToken_, &clientType_, &language_,
        &xClientAgent_, &xBizVer_, &sdkRtcUrl_, &sdkRtcUrlDomain_, &sdkRtcUrlPort_, &sdkJwtToken_,
        &sdkAppId_, &accessPort_, &accessIp_, &customAuthJson_}) {
    text->set({});
  }
  displayFeedback_.set(false);
  debugMode_.set(false);
  delegate_.set({});
  zdUrl_.set({});
  meetingWindowCtl_.set({});
  startTime_.set(0);
  serverDomain_.set(kDomainNotSet);
}

bool QvMeetingSdkConfig::isThisMyId(const std::string& text) const {
  // Without the first test an empty text would match an account that is not set yet.
  return !text.empty() && text == accountId_.get();
}

std::string QvMeetingSdkConfig::domain_zy() {
  // Starts from the marker, so a base url without a host piece does not answer with the host of an
  // earlier one.
  serverDomain_.set(kDomainNotSet);
  const std::string base = baseUrl_.get();
  if (base.empty()) return serverDomain_.get();
  std::string host;
  if (lastHostPiece(splitAtColons(base), &host)) serverDomain_.set(host);
  return serverDomain_.get();
}

void QvMeetingSdkConfig::onCreateResult(const std::string& code, const std::string& message) {
  // The locked pointer keeps the delegate alive for the length of the call.
  if (auto delegate = shared().delegate()) delegate->qvmeetingCreateResult(code, message);
}

void QvMeetingSdkConfig::onJoinResult(const std::string& code, const std::string& message) {
  if (auto delegate = shared().delegate()) delegate->qvmeetingJoinResult(code, message);
}

std::shared_ptr<WdSDKUserAuthentication> QvMeetingSdkConfig::paramRequestMgr() {
  return paramRequestMgr_.with([](std::shared_ptr<WdSDKUserAuthentication>& client) {
    // Check and creation share one with() call; between a separate get() and set() another thread
    // could create a second client.
    if (!client) client = WdSDKUserAuthentication::create();
    return client;
  });
}

std::string QvMeetingSdkConfig::bizId() {
  return bizId_.with([](std::string& value) {
    // value is a reference, so the default is stored, not just returned.
    if (value.empty()) value = kDefaultBizId;
    return value;
  });
}

bool QvMeetingSdkConfig::isQvMeetingApp() {
  const std::string biz = bizId();
  return biz == kDefaultBizId || biz == kQvMeetingAppBizId;
}

// Hides the session id without clearing it: it is answered again once the business id fits.
std::string QvMeetingSdkConfig::sessionId() { return isQvMeetingApp() ? sessionId_.get() : std::string(); }

bool QvMeetingSdkConfig::displayFeedback() { return isQvMeetingApp() && displayFeedback_.get(); }

std::string QvMeetingSdkConfig::language() {
  return language_.with([](std::string& value) {
    if (value.empty()) value = kDefaultLanguage;
    return value;
  });
}

std::string QvMeetingSdkConfig::xBizVer() {
  const std::string stored = xBizVer_.get();
  if (!stored.empty()) return stored;
  // Computed once, from the launch record if one is held by then.
  std::optional<std::string> fromRecord;
  if (auto record = QvMeetingCrtRoomInfoMgr::shared().preModel()) fromRecord = record->XBIZVER();
  // isNULL() also covers an absent value, so the dereference is reached just when there is one.
  const std::string value = WdSDKCommonTool::isNULL(fromRecord) ? std::string(kDefaultXBizVer) : *fromRecord;
  // Another thread may have stored a version since the first look. The one already there wins, so
  // callers agree.
  return xBizVer_.with([&](std::string& current) {
    if (current.empty()) current = value;
    return current;
  });
}

void QvMeetingSdkConfig::setSdkRtcUrl(const std::string& value) {
  sdkRtcUrl_.set(value);
  const std::vector<std::string> pieces = splitAtColons(value);
  std::string host;
  // A url without a host piece leaves the previous domain in place.
  if (lastHostPiece(pieces, &host)) sdkRtcUrlDomain_.set(host);
  // Scheme, host and port make three pieces. With two there is no port and "-" is stored; a path
  // after the port stays on it, as in "8443/x".
  sdkRtcUrlPort_.set(pieces.size() > 2 ? pieces.back() : std::string("-"));
}
