/*
 * Takes one room through login, relogin and logout by JSON-RPC calls, with state_ deciding what
 * still counts. Replies, retries and timers come back through weak callbacks, so none of them
 * keeps the object alive. Whichever moves the state first ends the operation and reports it; a
 * later one finds its change refused and is dropped. Temporary server errors are sent again after
 * a growing delay. The object must be owned by a shared_ptr, since each request calls
 * shared_from_this().
 */
#include "mervo/modules/crovik/stack/login/login.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/crovik/stack/room/reply_error.h"

#include <algorithm>

namespace crovik {

namespace {
constexpr const char* kLoginProtocol = "1.0";
constexpr double kLoginMsPerSecond = 1000.0;
using Json = nlohmann::json;
}  // namespace

Login::Login(Options options)
    : params_(std::move(options.params)),
      rpcClient_(options.rpcClient),
      loop_(options.loop),
      loginTimeout_(options.loginTimeout) {
  MERVO_LOG_INFO("Login ctor[%p], room_id: %s", static_cast<void*>(this), params_.roomId.c_str());
}

Login::~Login() {
  MERVO_LOG_INFO("Login dtor[%p], room_id: %s", static_cast<void*>(this), params_.roomId.c_str());
  state_.changeState(LoginState::Destroy);
}

// Builds the request anew for each attempt, from a copy, so params_ keeps its own protocol value.
// On false the masked reason is in buildError_.
bool Login::buildRequestParams() {
  requestParams_ = Json();
  LoginParams request = params_;
  request.protocol = kLoginProtocol;
  try {
    to_json(requestParams_, request);
  } catch (const Json::exception& e) {
    // The parser's message quotes the user data, which can carry credentials.
    buildError_ = mervo::maskJsonParseError(e.what());
    MERVO_LOG_ERROR("Login room: %s bad login params: %s", params_.roomId.c_str(), buildError_.c_str());
    return false;
  }
  return true;
}

// Grows by one step a time up to the maximum. The step is added before returning, so the first
// retry already waits one step; login() and relogin() start again from 0.
int Login::nextRetryDelayMs() {
  retryDelayMs_ = std::min(retryDelayMs_ + kRetryDelayStepMs, kRetryDelayMaxMs);
  return retryDelayMs_;
}

// The state moves before the callback runs, so a second failure is refused and not reported again.
void Login::failLogin(int32_t code, const std::string& message) {
  if (!state_.changeState(LoginState::LoginFailed)) return;
  if (loginCallback) loginCallback(kLoginFailed, mervo::Status(code, message), nullptr);
}

void Login::login() {
  if (!state_.changeState(LoginState::Logining)) return;
  MERVO_LOG_INFO("Login room: %s", params_.roomId.c_str());
  retryDelayMs_ = 0;
  // One timer spans all the retries, as retryLogin() goes to sendLogin() and not back here. It is
  // not cancelled on success; onLoginTimeout() checks the state instead.
  loop_->runAfter(loginTimeout_, mervo::makeWeakCallback(shared_from_this(), &Login::onLoginTimeout));
  sendLogin();
}

void Login::sendLogin() {
  // Parameters that cannot be built end the login without a request, and sending them again would
  // not help.
  if (!buildRequestParams()) return failLogin(kStatusLoginFailed, buildError_);
  auto self = shared_from_this();
  rpcClient_->call("login",
                   {mervo::makeWeakCallback(self, &Login::onLoginSuccess), mervo::makeWeakCallback(self, &Login::onLoginError)},
                   &requestParams_, true);
}

void Login::onLoginSuccess(const Json* result) {
  // A reply after the login ended is dropped, readable or not; the refused
  // change logs it.
  if (!state_.isTransitionAllowed(state_.current(), LoginState::Logined)) {
    state_.changeState(LoginState::Logined);
    return;
  }
  LoginResponseResult reply;
  std::string readError = "login reply has no result";
  // Read before moving to Logined: an unreadable reply still ends the login.
  if (!result || !tryFromJson(*result, reply, &readError)) {
    MERVO_LOG_ERROR("Login room: %s unreadable reply: %s", params_.roomId.c_str(), readError.c_str());
    return failLogin(kStatusLoginFailed, compactJsonText(result));
  }
  if (!state_.changeState(LoginState::Logined)) return;
  MERVO_LOG_INFO("Login room: %s success", params_.roomId.c_str());
  // reply is a local, so the pointer is good only during the callback.
  if (loginCallback) loginCallback(kLoginSuccess, mervo::Status::OK(), &reply);
}

void Login::onLoginError(const Json* error) {
  MERVO_LOG_INFO("Login room: %s error", params_.roomId.c_str());
  // An error without a readable code leaves this empty. An empty optional equals none of the codes
  // below, so the login ends with kStatusLoginFailed.
  const std::optional<int32_t> code = replyErrorCode(error);
  if (code == kCodeCannotLoginYet || code == kCodeServerNotFound) {
    if (*code == kCodeCannotLoginYet) {
      MERVO_LOG_WARN("Server report: Can't login the crovik, will retry login");
    } else {
      MERVO_LOG_WARN("Server report: VORNEL not found, will retry login!");
    }
    // An error that arrives after the login has ended must not start another retry.
    if (state_.current() != LoginState::Logining) return;
    // runAfter() takes seconds. Dividing by a double keeps the fraction: 500 ms gives 0.5, where
    // whole numbers would give 0.
    loop_->runAfter(nextRetryDelayMs() / kLoginMsPerSecond, mervo::makeWeakCallback(shared_from_this(), &Login::retryLogin));
    return;
  }
  int32_t status = kStatusLoginFailed;
  if (code == kCodeRoomFull) status = kStatusRoomFull;
  if (code == kCodeNoPermission) status = kStatusNoPermission;
  failLogin(status, compactJsonText(error));
}

void Login::retryLogin() {
  // The time-out, a logout or a late reply may have ended the login meanwhile.
  if (state_.current() != LoginState::Logining) return;
  sendLogin();
}

void Login::onLoginTimeout() {
  // After a successful login the timer still fires. Testing the state first lets it end quietly,
  // without a refused change in the log.
  if (state_.current() != LoginState::Logining || !state_.changeState(LoginState::LoginTimeout)) return;
  MERVO_LOG_INFO("Login room: %s timeout", params_.roomId.c_str());
  // The status is OK here too, so the receiver has to go by kLoginTimeout.
  if (loginCallback) loginCallback(kLoginTimeout, mervo::Status::OK(), nullptr);
}

void Login::onLinkRecovered() {
  linkStatus_ = kLinkRecovered;
  relogin();
}

// Unlike login() this starts no timer: retries go on while the server answers kCodeServerNotFound
// and the state stays Relogining.
void Login::relogin() {
  if (!state_.changeState(LoginState::Relogining)) return;
  MERVO_LOG_INFO("Relogin room: %s", params_.roomId.c_str());
  retryDelayMs_ = 0;
  sendRelogin();
}

void Login::sendRelogin() {
  if (!buildRequestParams()) return reloginFailed();
  auto self = shared_from_this();
  rpcClient_->call("relogin",
                   {mervo::makeWeakCallback(self, &Login::onReloginSuccess),
                    mervo::makeWeakCallback(self, &Login::onReloginError)},
                   &requestParams_, false);
}

// Goes back to Logined, the state a plain login ends in, and leaves the next move to the
// callback's receiver.
void Login::reloginFailed() {
  if (!state_.changeState(LoginState::Logined)) return;
  if (reloginCallback) reloginCallback(false, false, nullptr);
}

void Login::onReloginSuccess(const Json* result) {
  if (!state_.isTransitionAllowed(state_.current(), LoginState::Relogined)) {
    state_.changeState(LoginState::Relogined);
    return;
  }
  LoginResponseResult reply;
  std::string readError = "relogin reply has no result";
  // Read before the state moves, since reloginFailed() has to start from Relogining.
  if (!result || !tryFromJson(*result, reply, &readError)) {
    MERVO_LOG_ERROR("Relogin room: %s unreadable reply: %s", params_.roomId.c_str(), readError.c_str());
    return reloginFailed();
  }
  if (!state_.changeState(LoginState::Relogined)) return;
  MERVO_LOG_INFO("Relogin room: %s success", params_.roomId.c_str());
  if (reloginCallback) reloginCallback(true, reply.sessionTimeout, &reply);
}

// Only kCodeServerNotFound is tried again. kCodeCannotLoginYet, which a login retries, ends a
// relogin.
void Login::onReloginError(const Json* error) {
  MERVO_LOG_INFO("Relogin room: %s error", params_.roomId.c_str());
  if (replyErrorCode(error) == kCodeServerNotFound) {
    MERVO_LOG_WARN("Server report: VORNEL not found, will retry relogin!");
    if (state_.current() != LoginState::Relogining) return;
    loop_->runAfter(nextRetryDelayMs() / kLoginMsPerSecond, mervo::makeWeakCallback(shared_from_this(), &Login::retryRelogin));
    return;
  }
  reloginFailed();
}

void Login::retryRelogin() {
  if (state_.current() != LoginState::Relogining) return;
  sendRelogin();
}

// The state moves first, so a login retry that is still waiting finds it changed and sends
// nothing.
void Login::logout() {
  if (!state_.changeState(LoginState::Logouting)) return;
  MERVO_LOG_INFO("Logout room: %s", params_.roomId.c_str());
  auto self = shared_from_this();
  rpcClient_->call("logout",
                   {mervo::makeWeakCallback(self, &Login::onLogoutSuccess), mervo::makeWeakCallback(self, &Login::onLogoutError)},
                   nullptr, true);
  loop_->runAfter(kLogoutTimeoutSeconds, mervo::makeWeakCallback(self, &Login::onLogoutTimeout));
}

void Login::onLogoutSuccess(const Json*) {
  if (!state_.changeState(LoginState::Logouted)) return;
  MERVO_LOG_INFO("Logout room: %s success", params_.roomId.c_str());
  if (logoutCallback) logoutCallback(kLogoutDone);
}

// An error reply counts as done as well: the receiver gets the same kLogoutDone as on success.
void Login::onLogoutError(const Json*) {
  if (!state_.changeState(LoginState::Logouted)) return;
  if (logoutCallback) logoutCallback(kLogoutDone);
}

void Login::onLogoutTimeout() {
  // The timer also fires after an answered logout; the state is then no longer Logouting and
  // nothing is reported twice.
  if (state_.current() != LoginState::Logouting || !state_.changeState(LoginState::LogoutTimeout)) return;
  MERVO_LOG_INFO("Logout room: %s timeout", params_.roomId.c_str());
  if (logoutCallback) logoutCallback(kLogoutTimeout);
}

}  // namespace crovik
