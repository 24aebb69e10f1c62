#pragma once

// The HTTP side of the reference RTC service (tools/servers/rtc/service_http.py):
// configuration, dispatch and log collection, over http or https, on one or
// more loopback addresses, started and scripted from C++ tests.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/reference_server.h"
#include "tests/support/scoped_environment.h"

namespace testsupport {

// A CA and a server certificate it signed, made with openssl for one test.
struct TestCa {
  std::filesystem::path caCert;      // trust this (e.g. through SSL_CERT_FILE)
  std::filesystem::path serverCert;  // --tls-cert
  std::filesystem::path serverKey;   // --tls-key
};
// subjectAltNames such as {"IP:127.0.0.1", "DNS:rtc.corandel.test"}; throws std::runtime_error on failure.
TestCa makeTestCa(const std::filesystem::path& dir, const std::vector<std::string>& subjectAltNames);

class RtcHttpService {
 public:
  static constexpr const char* kConfigPath = "/api/v1/app/config/get";
  static constexpr const char* kDispatchPath = "/api/v1/dispatch/get-can-use";
  static constexpr const char* kUploadPath = "/api/v1/logging/collect/file";
  static constexpr int kSignatureHeaders = 0;
  static constexpr int kSignatureQuery = 1;

  struct Settings {
    std::string token = "rtc-user-sig";  // the user signature the requests carry
    std::string appKey = "rtc-app-id";   // the app id (appKey header, appId query)
    std::vector<std::string> listen;     // addresses; empty: 127.0.0.1
    std::filesystem::path tlsCert;       // empty: plain http and ws
    std::filesystem::path tlsKey;
    std::filesystem::path uploadDir;     // empty: a temporary folder of the service's
    std::string userSig;                 // the signalling upgrade's signature; empty: its query is not checked
  };

  // Starts the reference RTC service; throws std::runtime_error when it does not come up.
  static std::unique_ptr<RtcHttpService> Start(const Settings& settings);

  int Port() const { return server_->port(); }
  // "https://<address>:<port>" (http without TLS); the first listen address by default.
  std::string BaseUrl(const std::string& address = {}) const;

  // Any of the control configuration keys (tools/servers/README.md), e.g.
  // {"room_headers", {{"privateKey", "k"}}} or {"host", "rtc.corandel.test:443"}.
  void Configure(const nlohmann::json& config);
  void ExpectSignature(int kind, const std::map<std::string, std::string>& pairs);
  void Script(const nlohmann::json& rule);  // one rule or an array
  int Release(int count = 0);               // 0: all held
  int HeldCount();
  void Reset();  // record, rules and configuration back to the command line's

  nlohmann::json Requests();  // every request to the three endpoints, in arrival order
  nlohmann::json Uploads();   // every stored upload

  ReferenceServer& server() { return *server_; }

 private:
  RtcHttpService(std::unique_ptr<ReferenceServer> server, Settings settings);

  std::unique_ptr<ReferenceServer> server_;
  Settings settings_;
};

// For a suite of log uploads: a fresh folder (removed last), a test CA the
// client trusts through SSL_CERT_FILE, HOME in the folder's "home", and the
// service over TLS storing uploads in "stored".
class UploadServiceHome {
 public:
  UploadServiceHome(std::filesystem::path folder, const std::string& token, const std::string& appKey);

  const std::filesystem::path& dir() const { return folder_.path; }
  TestCa& ca() { return ca_; }
  RtcHttpService& service() { return *service_; }

 private:
  struct Folder {
    explicit Folder(std::filesystem::path where);
    ~Folder();
    std::filesystem::path path;
  };
  Folder folder_;
  TestCa ca_;
  ScopedEnvironment cert_;
  ScopedEnvironment home_;
  std::unique_ptr<RtcHttpService> service_;
};

}  // namespace testsupport
