#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/crovik/stack/login/login_state.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace mervo {
class JsonRpcClient;
namespace net {
class EventLoop;
}
}  // namespace mervo

namespace crovik {

// The login, relogin and logout exchanges of one room. Lives on the
// signalling loop; handlers and timers hold it weakly.
class Login : public std::enable_shared_from_this<Login> {
 public:
  enum LoginResult { kLoginSuccess = 0, kLoginTimeout = 1, kLoginFailed = 2 };
  enum LogoutResult { kLogoutDone = 0, kLogoutTimeout = 1 };

  struct Options {
    LoginParams params;
    mervo::JsonRpcClient* rpcClient = nullptr;
    double loginTimeout = 0.0;
    // The JSON-RPC client's loop; carries the time-outs and retry delays.
    mervo::net::EventLoop* loop = nullptr;
  };

  using LoginCallback = std::function<void(LoginResult, const mervo::Status&, const LoginResponseResult*)>;
  using ReloginCallback = std::function<void(bool success, bool sessionTimeout, const LoginResponseResult*)>;
  using LogoutCallback = std::function<void(LogoutResult)>;

  static constexpr double kLogoutTimeoutSeconds = 2.0;
  static constexpr int kLinkLost = 2;
  static constexpr int kLinkRecovered = 4;
  // Server codes that mean "try again".
  static constexpr int32_t kCodeCannotLoginYet = -30002;
  static constexpr int32_t kCodeServerNotFound = -30000;
  static constexpr int32_t kCodeRoomFull = -60003;
  static constexpr int32_t kCodeNoPermission = -60002;
  static constexpr int32_t kStatusRoomFull = -100031;
  static constexpr int32_t kStatusNoPermission = -100030;
  static constexpr int32_t kStatusLoginFailed = -130000;
  // Retries wait a growing delay, so a server that keeps answering "again"
  // is not hammered; the login time-out still bounds the whole login.
  static constexpr int kRetryDelayStepMs = 500;
  static constexpr int kRetryDelayMaxMs = 2000;

  explicit Login(Options options);
  ~Login();
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  void login();
  void relogin();
  void logout();
  void setPermission(const mervo::Permission& permission) { params_.permission = permission; }
  void markLinkLost() { linkStatus_ = kLinkLost; }
  void onLinkRecovered();

  uint32_t state() const { return state_.current(); }
  int linkStatus() const { return linkStatus_; }
  const LoginParams& params() const { return params_; }

  LoginCallback loginCallback;
  ReloginCallback reloginCallback;
  LogoutCallback logoutCallback;

 private:
  bool buildRequestParams();
  void sendLogin();
  void sendRelogin();
  int nextRetryDelayMs();
  void failLogin(int32_t code, const std::string& message);

  void onLoginSuccess(const nlohmann::json* result);
  void onLoginError(const nlohmann::json* error);
  void onLoginTimeout();
  void retryLogin();
  void onReloginSuccess(const nlohmann::json* result);
  void onReloginError(const nlohmann::json* error);
  void retryRelogin();
  void reloginFailed();
  void onLogoutSuccess(const nlohmann::json* result);
  void onLogoutError(const nlohmann::json* error);
  void onLogoutTimeout();

  LoginParams params_;
  mervo::JsonRpcClient* rpcClient_;
  mervo::net::EventLoop* loop_;
  double loginTimeout_;
  LoginState state_;
  int linkStatus_ = 0;
  nlohmann::json requestParams_;
  std::string buildError_;
  int retryDelayMs_ = 0;
};

}  // namespace crovik
