// Service domain resolution through the system resolver: a child test
// process in its own mount namespace sees a hosts file of the test's, the
// reference RTC service listens on every address it names, and each
// candidate reaches the service with the domain as Host and certificate name.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "tests/support/rtc_http_service.h"

namespace mervo {
namespace {

using nlohmann::json;
using testsupport::RtcHttpService;

constexpr const char* kDomain = "rtc.corandel.test";        // 127.0.0.2 and 127.0.0.3
constexpr const char* kBackupDomain = "backup.corandel.test";  // 127.0.0.1
constexpr const char* kHostsEnv = "CORANDEL_RESOLUTION_HOSTS";
constexpr const char* kPortEnv = "CORANDEL_RESOLUTION_PORT";
constexpr const char* kToken = "sig-resolution-4d";
constexpr const char* kAppKey = "app-resolution-9";

struct Report {
  bool success = false;
  std::vector<std::pair<std::string, std::string>> pairs;  // (address, domain)
};

class RecordingCallback : public NqRTCDnsResolverCallback {
 public:
  void onDnsResolved(bool success, const NqRTCDnsResolvedAddress* addresses, uint32_t count, const char*) override {
    Report report;
    report.success = success;
    for (uint32_t i = 0; addresses != nullptr && i < count; ++i) {
      report.pairs.emplace_back(addresses[i].address, addresses[i].domain);
    }
    reports.push_back(std::move(report));
  }
  std::vector<Report> reports;
};

std::vector<Report> resolve(const std::vector<std::string>& urls, bool sort, bool cross) {
  std::vector<const char*> domains;
  for (const std::string& url : urls) domains.push_back(url.c_str());
  NqRTCDnsResolveRequest request;
  request.domains = domains.data();
  request.count = static_cast<uint32_t>(domains.size());
  request.isSort = sort;
  request.isCross = cross;
  RecordingCallback callback;
  NqRTCCloudImpl::resolveDomains(request, &callback);
  return callback.reports;
}

std::string runOutput(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  *status = ::pclose(pipe);
  return out;
}

// The parent: the service, the hosts file, and the child under unshare -m.
TEST(RtcServiceResolutionTest, CandidatesOfTheSystemResolverComeInSortedAndCrossedOrderAndReachTheService) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("rtc-resolution-" + std::to_string(::getpid()));
  const testsupport::TestCa ca =
      testsupport::makeTestCa(dir, {std::string("DNS:") + kDomain, std::string("DNS:") + kBackupDomain});
  RtcHttpService::Settings settings;
  settings.token = kToken;
  settings.appKey = kAppKey;
  settings.listen = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  settings.tlsCert = ca.serverCert;
  settings.tlsKey = ca.serverKey;
  auto service = RtcHttpService::Start(settings);
  const std::filesystem::path hosts = dir / "hosts";
  std::ofstream(hosts) << "127.0.0.1 localhost\n127.0.0.2 " << kDomain << "\n127.0.0.3 " << kDomain << "\n127.0.0.1 "
                       << kBackupDomain << "\n";

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "env SSL_CERT_FILE='" + ca.caCert.string() + "' " + kHostsEnv + "='" + hosts.string() +
                              "' " + kPortEnv + "=" + std::to_string(service->Port()) + " /usr/bin/unshare -m '" +
                              self + "' --gtest_also_run_disabled_tests --gtest_filter='DISABLED_RtcServiceResolutionChild.*' 2>&1";
  int status = -1;
  const std::string output = runOutput(command, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

  // What the service saw: every candidate once, over TLS, with its domain as Host.
  const json record = service->Requests();
  std::vector<std::string> seen;
  for (const json& entry : record) {
    EXPECT_TRUE(entry["violations"].empty()) << entry["violations"].dump();
    seen.push_back(entry["headers"].value("Host", ""));
  }
  const std::string port = std::to_string(service->Port());
  const std::vector<std::string> expected = {std::string(kDomain) + ":" + port, std::string(kBackupDomain) + ":" + port,
                                             std::string(kDomain) + ":" + port};
  EXPECT_EQ(seen, expected);
  service.reset();
  std::filesystem::remove_all(dir);
}

// The child, run only by the parent above (single-threaded, in its own mount namespace).
TEST(DISABLED_RtcServiceResolutionChild, ResolvesThroughTheBoundHostsFile) {
  const char* hosts = std::getenv(kHostsEnv);
  const char* portText = std::getenv(kPortEnv);
  ASSERT_NE(hosts, nullptr);
  ASSERT_NE(portText, nullptr);
  ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << "mount namespace not private";
  ASSERT_EQ(::mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << "cannot bind the hosts file";
  const std::string port = portText;
  const std::string url = std::string("https://") + kDomain + ":" + port;
  const std::string backup = std::string("https://") + kBackupDomain + ":" + port;
  const std::string a2 = "https://127.0.0.2:" + port;
  const std::string a3 = "https://127.0.0.3:" + port;
  const std::string b1 = "https://127.0.0.1:" + port;

  // Crossed: one report, the first of each domain, then the second.
  const std::vector<Report> crossed = resolve({url, backup}, false, true);
  ASSERT_EQ(crossed.size(), 1u);
  ASSERT_TRUE(crossed[0].success);
  ASSERT_EQ(crossed[0].pairs.size(), 3u);
  const auto& pairs = crossed[0].pairs;
  EXPECT_EQ(pairs[1], std::make_pair(b1, std::string(kBackupDomain)));
  EXPECT_EQ(pairs[0].second, kDomain);
  EXPECT_EQ(pairs[2].second, kDomain);
  std::vector<std::string> domainAddresses = {pairs[0].first, pairs[2].first};
  std::sort(domainAddresses.begin(), domainAddresses.end());
  EXPECT_EQ(domainAddresses, (std::vector<std::string>{a2, a3}));

  // Sorted: one report per domain, in the order of the URLs.
  const std::vector<Report> sorted = resolve({url, backup}, true, false);
  ASSERT_EQ(sorted.size(), 2u);
  ASSERT_TRUE(sorted[0].success && sorted[1].success);
  std::vector<std::string> first;
  for (const auto& [address, domain] : sorted[0].pairs) {
    EXPECT_EQ(domain, kDomain);
    first.push_back(address);
  }
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{a2, a3}));
  EXPECT_EQ(sorted[1].pairs, (std::vector<std::pair<std::string, std::string>>{{b1, kBackupDomain}}));

  // Each crossed candidate reaches the service with its domain as Host,
  // verified against the domain's certificate.
  for (const auto& [address, domain] : pairs) {
    SCOPED_TRACE(address);
    std::string requestUrl = address + RtcHttpService::kConfigPath;
    appendQueryEntry(requestUrl, "appId", kAppKey);
    appendQueryEntry(requestUrl, "model", "PC");
    NqRTCHttplib client(requestUrl, "user-r", "room-r", 2);
    client.SetAuthentication(kToken, kAppKey);
    std::string body;
    std::string error;
    EXPECT_TRUE(client.get(requestUrl, "", body, error)) << error;
  }
}

}  // namespace
}  // namespace mervo
