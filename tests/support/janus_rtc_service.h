#pragma once

// The reference RTC service over https and wss with Janus's videoroom as its
// SFU in a private network namespace: the peer of the scenarios that run
// meeting programs (the SDK client, the RTC bridge) in one of its rooms.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/support/reference_server.h"
#include "tests/support/rtc_http_service.h"
#include "tests/support/scoped_environment.h"

namespace testsupport {

// The reference RTC service over TLS (a CA of its own, trusted by the
// programs started while this lives) with Janus's videoroom in a namespace.
class JanusRtcService {
 public:
  static constexpr const char* kService = "rtc_signalling_service.py";
  static constexpr const char* kNoNetnsMarker = "no private network namespace";

  // Throws std::runtime_error when the service fails; *skip tells when the
  // namespace cannot be had.
  JanusRtcService(const std::filesystem::path& dir, const std::string& appKey, const std::string& userSig,
                  std::string* skip)
      : dir_(dir), appKey_(appKey), userSig_(userSig) {
    std::filesystem::create_directories(dir_);
    ca_ = makeTestCa(dir_, {"IP:127.0.0.1"});
    certFile_ = std::make_unique<ScopedEnvironment>("SSL_CERT_FILE", ca_.caCert.string());
    try {
      server_ =
          ReferenceServer::start(kService, {"--http-token", userSig, "--http-app-key", appKey, "--listen", "127.0.0.1",
                                            "--tls-cert", ca_.serverCert.string(), "--tls-key", ca_.serverKey.string(),
                                            "--upload-dir", (dir_ / "uploads").string(), "--user-sig", userSig,
                                            "--janus", "--janus-netns", "--janus-plugin", "videoroom"});
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()).find(kNoNetnsMarker) == std::string::npos) throw;
      *skip = error.what();
    }
  }
  JanusRtcService(const JanusRtcService&) = delete;
  JanusRtcService& operator=(const JanusRtcService&) = delete;

  bool running() const { return server_ != nullptr; }
  std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }
  // Where a GStreamer publisher's signalling connects as `userId` (plain,
  // answered on the same port), with the query the service checks; the
  // texts are letters, digits and '-'.
  std::string signallingUrl(const std::string& roomId, const std::string& userId) const {
    return "ws://127.0.0.1:" + std::to_string(server_->port()) + "/crovik?roomNum=" + roomId + "&userId=" + userId +
           "&appKey=" + appKey_ + "&Authorization=Bearer%20" + userSig_;
  }
  nlohmann::json call(const std::string& method, const std::string& action, const nlohmann::json& body = nullptr) {
    return server_->call(method, action, body);
  }
  // Record and rules cleared; a generic WebSocket client's upgrade let
  // through; media protected, which Janus requires.
  void reset() {
    call("POST", "reset", nlohmann::json::object());
    call("POST", "http/reset", nlohmann::json::object());
    call("POST", "lenient", {{"upgrade", true}});
    call("POST", "http/config", {{"app_config", {{"enableMediaSecure", true}}}});
  }

 private:
  std::filesystem::path dir_;
  std::string appKey_;
  std::string userSig_;
  TestCa ca_;
  std::unique_ptr<ScopedEnvironment> certFile_;
  std::unique_ptr<ReferenceServer> server_;
};

}  // namespace testsupport
