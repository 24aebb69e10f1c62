#pragma once

// The reference RTC service over https and wss for the SDK client program's
// scenarios: a test CA of its own, trusted through SSL_CERT_FILE by the
// programs the test starts, and the upgrade's user signature checked.

#include "tests/support/rtc_http_service.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class SdkSecureService {
 public:
  SdkSecureService(const std::string& folderPrefix, const std::vector<std::string>& addresses,
                   const std::string& appKey, const std::string& userSig)
      : dir_(std::filesystem::path(::testing::TempDir()) / (folderPrefix + std::to_string(::getpid()))) {
    std::vector<std::string> names;
    for (const std::string& address : addresses) names.push_back("IP:" + address);
    ca_ = makeTestCa(dir_, names);
    certFile_ = std::make_unique<ScopedEnvironment>("SSL_CERT_FILE", ca_.caCert.string());
    RtcHttpService::Settings settings;
    settings.token = userSig;
    settings.appKey = appKey;
    settings.userSig = userSig;
    settings.listen = addresses;
    settings.tlsCert = ca_.serverCert;
    settings.tlsKey = ca_.serverKey;
    settings.uploadDir = dir_ / "uploads";
    service_ = RtcHttpService::Start(settings);
  }
  ~SdkSecureService() {
    service_.reset();
    certFile_.reset();
    std::filesystem::remove_all(dir_);
  }
  SdkSecureService(const SdkSecureService&) = delete;
  SdkSecureService& operator=(const SdkSecureService&) = delete;

  RtcHttpService* service() { return service_.get(); }

 private:
  std::filesystem::path dir_;
  TestCa ca_;
  std::unique_ptr<ScopedEnvironment> certFile_;
  std::unique_ptr<RtcHttpService> service_;
};

}  // namespace testsupport
