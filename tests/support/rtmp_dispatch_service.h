#pragma once

// The RTMP dispatch endpoint of the reference RTC service
// (tools/servers/rtc/rtmp_dispatch.py), started and scripted from C++ tests.

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/reference_server.h"

namespace testsupport {

class RtmpDispatchService {
 public:
  static constexpr const char* kPath = "/rtmp/dispatch";
  static constexpr int kSignatureHeaders = 0;
  static constexpr int kSignatureQuery = 1;
  static constexpr int kWaitMs = 20000;  // only against a hang

  struct Settings {
    std::string token = "dispatch-token";
    std::string appKey = "dispatch-app-key";
    int rtmpPort = 0;  // the RTMP server the answers point to; 0: none yet (answers 503)
  };

  // Starts the reference RTC service; throws std::runtime_error when it does not come up.
  static std::unique_ptr<RtmpDispatchService> Start(const Settings& settings);
  static std::unique_ptr<RtmpDispatchService> Start() { return Start(Settings{}); }

  // "http://127.0.0.1:<port>/rtmp/dispatch": the dispatch URL to configure.
  std::string DispatchUrl() const;
  int Port() const { return server_->port(); }
  const Settings& settings() const { return settings_; }

  void SetRtmpPort(int port);
  // The custom signature the requests must carry: kind 0 as headers, kind 1 in
  // the query (after userId, in key order); without one the bearer token.
  void ExpectSignature(int kind, const std::map<std::string, std::string>& pairs);
  void ExpectNoSignature();
  void SetLenient(bool lenient);  // answer requests that fail the checks (still recorded)

  // Answers the next `times` requests (0: every one) with this body, whatever it is.
  void ReplyText(const std::string& body, int times = 0, int status = 200);
  void ReplyJson(const nlohmann::json& value, int times = 0, int status = 200);
  // Holds the next `times` requests (0: every one) until Release.
  void Hold(int times = 0);
  int Release(int count = 0);  // 0: all held; how many were released
  int HeldCount();
  // Any rule of the endpoint's script (see tools/servers/README.md).
  void Script(const nlohmann::json& rule);
  void Reset();  // clears record and rules; the settings above stay

  // Every dispatch request so far, in arrival order (see tools/servers/README.md).
  nlohmann::json Requests();
  // Waits until at least `count` requests have arrived; false when the bound passes.
  bool WaitForRequests(size_t count, int boundMs = kWaitMs);

  // The URL the endpoint answers a correct request for room and stream name with.
  std::string ExpectedRtmpUrl(const std::string& room, const std::string& stream) const;

  ReferenceServer& server() { return *server_; }

 private:
  RtmpDispatchService(std::unique_ptr<ReferenceServer> server, Settings settings);
  void Configure(const nlohmann::json& config);
  void AddRule(nlohmann::json rule, int times);

  std::unique_ptr<ReferenceServer> server_;
  Settings settings_;
  nlohmann::json signature_;  // null: none
  bool lenient_ = false;
};

}  // namespace testsupport
