/*
 * Runs the preparation against scripted hooks, without network, real pauses or a log controller.
 * FakeService answers by candidate address and records what it was asked, RecordingReporter
 * collects the errors, and the tests then compare both with the job. An address without a script
 * gets a good configuration and a good dispatch, so a test scripts just the replies that differ.
 * Except for one test with a thread of its own, prepare runs on the test's thread and its effects
 * are complete when it returns.
 */
#include "mervo/mervo_sdk/src/nq_rtc_room_prepare.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mervo {
namespace {

using nlohmann::json;
using testing::MediaLogCapture;

constexpr const char* kA1 = "https://10.0.0.1:443";
constexpr const char* kA2 = "https://10.0.0.2:443";
constexpr const char* kA3 = "https://10.0.0.3:443";
// Carries one boolean that is true and one that is false, and leaves out "hardDecode".
const std::string kGoodConfig = R"({"hardEncode":true,"enableMediaSecure":false,"secureType":"openssl"})";
const std::string kGoodDispatch = R"({"addr":{"sslHosts":["10.0.0.9:8443"]}})";

struct Error {
  int32_t code;
  std::string message;
  // Needed by EXPECT_EQ, which compares whole vectors of errors and so checks their number and
  // order too.
  bool operator==(const Error& o) const { return code == o.code && message == o.message; }
};

// Has no locking: the thread that runs the preparation writes the lists, and a test may read them
// once that thread is finished.
class RecordingReporter : public NqRTCRoomPrepare::Reporter {
 public:
  bool hasCoreCallback() const override { return hasCore; }
  void reportError(int32_t code, const std::string& message) override { errors.push_back({code, message}); }
  void reportLogError(int32_t code) override { logErrors.push_back(code); }

  bool hasCore = true;
  std::vector<Error> errors;
  std::vector<int32_t> logErrors;
};

// The part of a request that the tests compare; the app id, signature and room id arguments are
// not recorded.
struct Request {
  std::string url;
  std::string userId;
  NqRTCRoomPrepare::HeaderMap headers;
};

// The service as the hooks see it: replies per candidate address and
// endpoint, resolution results per request mode, and what was asked.
class FakeService {
 public:
  // With ok false, text plays the error message, which the real request hook also hands back in
  // the reply.
  struct Reply {
    bool ok = true;
    std::string text;
  };

  // The hooks capture this, so the FakeService must outlive the NqRTCRoomPrepare that holds them.
  // startLog is left empty, which startLogRecording allows for.
  NqRTCRoomPrepare::Hooks hooks() {
    NqRTCRoomPrepare::Hooks h;
    h.resolve = [this](const NqRTCDnsResolveRequest& request, NqRTCDnsResolverCallback* callback) {
      std::vector<std::string> urls;
      // Copied, because the request holds plain pointers that are not kept valid beyond the call.
      for (uint32_t i = 0; i < request.count; ++i) urls.emplace_back(request.domains[i]);
      resolutions.emplace_back(urls, request.isSort ? "sort" : request.isCross ? "cross" : "none");
      // A request without isSort gets the crossed list, whatever its isCross says; the mode
      // recorded above is what tells a test which one was asked for.
      const std::vector<std::string>& found = request.isSort ? sorted : crossed;
      std::vector<NqRTCDnsResolvedAddress> pairs;
      // The pointers refer to strings in found, a member list that stays unchanged during the
      // callback, and appendResolved copies them. The second text is not read by the collector.
      for (const std::string& address : found) pairs.push_back({address.c_str(), "rtc.example"});
      // An empty list is reported as a failure, not as a success with no addresses.
      callback->onDnsResolved(!found.empty(), pairs.data(), static_cast<uint32_t>(pairs.size()), nullptr);
    };
    h.request = [this](const std::string& url, const std::string& userId, const std::string&, const std::string&,
                       const NqRTCRoomPrepare::HeaderMap& headers, const std::string&, std::string& reply) {
      requests.push_back({url, userId, headers});
      const bool isConfig = url.find(NqRTCRoomPrepare::kConfigPath) != std::string::npos;
      const std::string address = url.substr(0, url.find("/api/"));
      // Both arms are maps of one type, so the conditional names the map itself and makes no copy;
      // the end() below therefore belongs to the container that was searched.
      const auto scripted = (isConfig ? configs : dispatches).find(address);
      const Reply r = scripted != (isConfig ? configs : dispatches).end()
                          ? scripted->second
                          : Reply{true, isConfig ? kGoodConfig : kGoodDispatch};
      reply = r.text;
      // Runs after the request is recorded and before the hook returns, so a test can act while
      // the preparation is still inside its request.
      if (onRequest) onRequest(url);
      return r.ok;
    };
    // Returns at once; the pause exists just as a recorded number, and onSleep stands for whatever
    // happens during it.
    h.sleep = [this](int64_t ms) {
      sleeps.push_back(ms);
      if (onSleep) onSleep();
    };
    h.uname = [this](NqRTCRoomPrepare::SystemName& name) {
      if (onUname) onUname();
      // Filled in even when unameWorks is false; the return value alone decides the attempt.
      name = {"Linux", release};
      return unameWorks;
    };
    h.setUpLog = [this](const std::string& userId, const std::string& roomId, const LogIdentity& identity,
                        const std::string& config) { logSetUps.push_back({userId, roomId, identity, config}); };
    h.dropLog = [this](const std::string& userId, const std::string& roomId) {
      logDrops.push_back(userId + "/" + roomId);
    };
    return h;
  }

  struct LogSetUp {
    std::string userId;
    std::string roomId;
    LogIdentity identity;
    std::string config;
  };

  // One address by default, which makes any failure a final one; a test that wants a retry lists
  // two.
  std::vector<std::string> sorted = {kA1};
  std::vector<std::string> crossed;
  std::map<std::string, Reply> configs;     // by candidate address
  std::map<std::string, Reply> dispatches;  // by candidate address
  std::string release = "6.1.0-18-amd64";
  bool unameWorks = true;
  std::function<void(const std::string&)> onRequest;
  std::function<void()> onSleep;
  std::function<void()> onUname;  // after the log set-up

  std::vector<std::pair<std::vector<std::string>, std::string>> resolutions;
  std::vector<Request> requests;
  std::vector<int64_t> sleeps;
  std::vector<LogSetUp> logSetUps;
  std::vector<std::string> logDrops;  // "user/room"
};

// The app id holds a space, which must show up encoded as "app%201" in the configuration URL.
// authType keeps its default of -1, so no signature entries are sent unless a test sets it.
NqRTCRoomPrepareParams params() {
  NqRTCRoomPrepareParams p;
  p.serverAddress = "https://rtc.example";
  p.appId = "app 1";
  p.roomId = "room-1";
  p.userId = "u&1";
  p.userSig = "sig";
  return p;
}

// Each attempt that gets past the app id check makes one configuration request, so this list shows
// which candidates were tried and in what order.
std::vector<std::string> configAddresses(const std::vector<Request>& requests) {
  std::vector<std::string> out;
  for (const Request& r : requests) {
    if (r.url.find(NqRTCRoomPrepare::kConfigPath) != std::string::npos) out.push_back(r.url.substr(0, r.url.find("/api/")));
  }
  return out;
}

TEST(NqRTCRoomPrepareTest, OneAddressGivesTheSignalServersTheConfigurationAndTheSystemFields) {
  FakeService service;
  // 44 characters long, so the reported version must be cut to the first 35,
  // "6.1.0-18-amd64-with-a-very-long-bui".
  service.release = "6.1.0-18-amd64-with-a-very-long-build-suffix";
  RecordingReporter reporter;
  NqRTCRoomPrepare prepare(reporter, service.hooks());
  NqRTCRoomPrepareJob job;
  job.params = params();

  prepare.prepare(job);

  // With a bound of zero waitDone does not sleep; it just tells whether the job was marked done.
  ASSERT_TRUE(job.waitDone(std::chrono::milliseconds(0))) << "done before prepare returns";
  EXPECT_TRUE(job.result.success);
  EXPECT_EQ(job.result.signalServers, std::vector<std::string>{"wss://10.0.0.9:8443/crovik"});
  EXPECT_EQ(job.params.serverAddress, kA1) << "the candidate becomes the entry's service address";
  ASSERT_EQ(service.requests.size(), 2u);
  EXPECT_EQ(service.requests[0].url, std::string(kA1) + "/api/v1/app/config/get?appId=app%201&model=PC");
  EXPECT_EQ(service.requests[0].userId, "u&1");
  EXPECT_EQ(service.requests[1].url, std::string(kA1) + "/api/v1/dispatch/get-can-use?mucNum=room-1");
  EXPECT_EQ(service.requests[1].userId, "room-1") << "the dispatch goes as the room";
  EXPECT_TRUE(job.serverConfig.hasHardEncode && job.serverConfig.hardEncode);
  EXPECT_TRUE(job.serverConfig.hasMediaSecure);
  EXPECT_FALSE(job.serverConfig.mediaSecure);
  EXPECT_EQ(job.result.configReply, kGoodConfig);
  EXPECT_EQ(job.result.clientType, "Native SDK");
  EXPECT_EQ(job.result.sdkVersion, "5.2024.6.0_00_hotfix3");
  EXPECT_EQ(job.result.osName, "Linux");
  EXPECT_EQ(job.result.osVersion, service.release.substr(0, 35));
  EXPECT_EQ(job.result.netType, "unknown");
  ASSERT_EQ(service.logSetUps.size(), 1u);
  const auto& log = service.logSetUps[0];
  EXPECT_EQ(log.userId, "u&1");
  EXPECT_EQ(log.roomId, "room-1");
  EXPECT_EQ(log.config, kGoodConfig);
  EXPECT_EQ(log.identity.serverAddress, kA1);
  EXPECT_EQ(log.identity.appId, "app 1");
  EXPECT_EQ(log.identity.userSig, "sig");
  EXPECT_EQ(log.identity.sdkVersion, "5.2024.6.0_00_hotfix3");
  EXPECT_TRUE(log.identity.roomUniqueId.empty());
  EXPECT_TRUE(reporter.errors.empty());
  EXPECT_TRUE(reporter.logErrors.empty());
}

TEST(NqRTCRoomPrepareTest, ServiceAddressIsResolvedAloneSortedAndTheBackupsTogetherCrossed) {
  FakeService service;
  service.sorted = {kA1};
  service.crossed = {kA2, kA3};
  // The first two candidates fail and kA3 has no script, so the third attempt succeeds. That takes
  // the preparation through the sorted address and both crossed ones.
  service.configs[kA1] = {false, "http request has timeout!"};
  service.configs[kA2] = {false, "http request has timeout!"};
  RecordingReporter reporter;
  NqRTCRoomPrepare prepare(reporter, service.hooks());
  NqRTCRoomPrepareJob job;
  job.params = params();
  job.params.backupServers = {"https://b1.example", "https://b2.example"};

  prepare.prepare(job);

  ASSERT_EQ(service.resolutions.size(), 2u);
  EXPECT_EQ(service.resolutions[0], (std::pair<std::vector<std::string>, std::string>{{"https://rtc.example"}, "sort"}));
  EXPECT_EQ(service.resolutions[1],
            (std::pair<std::vector<std::string>, std::string>{{"https://b1.example", "https://b2.example"}, "cross"}));
  EXPECT_EQ(job.resolvedAddresses, (std::vector<std::string>{kA1, kA2, kA3}));
  EXPECT_EQ(configAddresses(service.requests), (std::vector<std::string>{kA1, kA2, kA3}));
  EXPECT_EQ(service.sleeps, (std::vector<int64_t>{200, 200})) << "200 ms between addresses, none after the last";
  EXPECT_TRUE(job.result.success);
}

TEST(NqRTCRoomPrepareTest, NoResolvedAddressEndsThePreparationWithOneError) {
  FakeService service;
  // There are no backup servers either, so the single failed resolution leaves the candidate list
  // empty.
  service.sorted = {};
  RecordingReporter reporter;
  NqRTCRoomPrepare prepare(reporter, service.hooks());
  NqRTCRoomPrepareJob job;
  job.params = params();

  prepare.prepare(job);

  EXPECT_TRUE(job.waitDone(std::chrono::milliseconds(0)));
  EXPECT_FALSE(job.result.success);
  EXPECT_TRUE(service.requests.empty());
  // This error goes to the core callback and not to the log report, unlike the failures of an
  // attempt, which go to the log report first.
  EXPECT_EQ(reporter.errors, (std::vector<Error>{{-3301, "resolve domain failed."}}));
  EXPECT_TRUE(reporter.logErrors.empty());
}

// Each failure of an attempt, with one address and with two: the single
// address tells the application, two pass the attempt on silently.
TEST(NqRTCRoomPrepareTest, AttemptFailuresReportWithOneAddressAndRetryWithTwo) {
  struct Row {
    const char* name;
    FakeService::Reply config;
    FakeService::Reply dispatch;
    int32_t code;
    std::string message;  // to the core callback with one address
  };
  // For -3391 and -3392 the expected message is the reply text followed by a fixed ending; for
  // -3301 it is the fixed text alone. The last three rows show that one unusable server is enough
  // for -3392, with or without a good one beside it.
  const Row rows[] = {
      {"configuration not JSON", {true, "<html>busy</html>"}, {true, kGoodDispatch}, -3391,
       "<html>busy</html> get room config error, json is discarded!"},
      {"HTTP failure: its error text is the reply", {false, "http request has timeout!"}, {true, kGoodDispatch}, -3391,
       "http request has timeout! get room config error, json is discarded!"},
      {"dispatch reply unreadable", {true, kGoodConfig}, {true, "[]"}, -3301,
       "Get host port error, please check server config"},
      {"dispatch server with an empty host", {true, kGoodConfig}, {true, R"({"addr":{"sslHosts":[":8443"]}})"}, -3392,
       std::string(R"({"addr":{"sslHosts":[":8443"]}})") +
           " mervo_sdk: host is empty or port is zero when get config from server, enter room fail"},
      {"dispatch server with port 0 beside a good one", {true, kGoodConfig},
       {true, R"({"addr":{"sslHosts":["10.0.0.8:8443","10.0.0.9:0"]}})"}, -3392,
       std::string(R"({"addr":{"sslHosts":["10.0.0.8:8443","10.0.0.9:0"]}})") +
           " mervo_sdk: host is empty or port is zero when get config from server, enter room fail"},
      {"single dispatch server with an empty host", {true, kGoodConfig},
       {true, R"({"metadata":{"sslHost":"","sslPort":"8443"}})"}, -3392,
       std::string(R"({"metadata":{"sslHost":"","sslPort":"8443"}})") +
           " mervo_sdk: host is empty or port is zero when get config from server, enter room fail"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // One candidate: the failure is final, so both the log report and the core callback get the
      // code, and there is no pause.
      FakeService service;
      service.configs[kA1] = row.config;
      service.dispatches[kA1] = row.dispatch;
      RecordingReporter reporter;
      NqRTCRoomPrepare prepare(reporter, service.hooks());
      NqRTCRoomPrepareJob job;
      job.params = params();

      prepare.prepare(job);

      EXPECT_FALSE(job.result.success);
      EXPECT_EQ(reporter.logErrors, std::vector<int32_t>{row.code});
      EXPECT_EQ(reporter.errors, (std::vector<Error>{{row.code, row.message}}));
      EXPECT_TRUE(service.sleeps.empty());
      EXPECT_TRUE(job.failedAddresses.empty()) << "a failure for good marks no address";
      EXPECT_TRUE(service.logSetUps.empty());
    }
    {
      // Two candidates, of which just the first is scripted to fail. The log report still gets the
      // code, the core callback hears nothing, and the second address completes the entry.
      FakeService service;
      service.sorted = {kA1, kA2};
      service.configs[kA1] = row.config;
      service.dispatches[kA1] = row.dispatch;
      RecordingReporter reporter;
      NqRTCRoomPrepare prepare(reporter, service.hooks());
      NqRTCRoomPrepareJob job;
      job.params = params();

      prepare.prepare(job);

      EXPECT_TRUE(job.result.success);
      EXPECT_EQ(reporter.logErrors, std::vector<int32_t>{row.code});
      EXPECT_TRUE(reporter.errors.empty());
      EXPECT_EQ(service.sleeps, std::vector<int64_t>{200});
      EXPECT_EQ(job.failedAddresses, std::vector<std::string>{kA1});
      EXPECT_EQ(job.params.serverAddress, kA2);
    }
  }
}

// With two addresses even the last failure counts as one that may be retried, so each attempt
// leaves -3391 in the log report and the core callback gets nothing from the preparation.
TEST(NqRTCRoomPrepareTest, EveryAddressFailingEndsWithoutAnErrorOfItsOwn) {
  FakeService service;
  service.sorted = {kA1, kA2};
  service.configs[kA1] = {true, "not json"};
  service.configs[kA2] = {true, "not json"};
  RecordingReporter reporter;
  NqRTCRoomPrepare prepare(reporter, service.hooks());
  NqRTCRoomPrepareJob job;
  job.params = params();

  prepare.prepare(job);

  EXPECT_FALSE(job.result.success);
  EXPECT_TRUE(job.waitDone(std::chrono::milliseconds(0)));
  EXPECT_TRUE(reporter.errors.empty()) << "the entry reports -3391 itself";
  EXPECT_EQ(reporter.logErrors, (std::vector<int32_t>{-3391, -3391}));
  EXPECT_EQ(job.failedAddresses, (std::vector<std::string>{kA1, kA2}));
  EXPECT_EQ(service.sleeps, std::vector<int64_t>{200});
}

TEST(NqRTCRoomPrepareTest, RefusalsBeforeAnyRequestAndWithoutACoreCallback) {
  struct Row {
    const char* name;
    bool hasCore;
    std::string appId;
    std::string userSig;
    bool hasCallback;
    std::vector<Error> errors;
    std::vector<int32_t> logErrors;
    size_t requests;
  };
  // Zero requests means the attempt was refused before the configuration was asked for. The
  // callback row expects two, the configuration and the dispatch, so an empty signature did not
  // hold it up.
  const Row rows[] = {
      {"empty app id", true, "", "sig", false, {{-3301, "mervo_sdk: appid or usersig is empty, enter room fail"}},
       {-3301}, 0},
      {"no signature and no callback", true, "app", "", false,
       {{-3301, "mervo_sdk: appid or usersig is empty, enter room fail"}}, {-3301}, 0},
      {"a signature callback stands in for the signature", true, "app", "", true, {}, {}, 2},
      {"no core callback: nothing is reported", false, "", "sig", false, {}, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeService service;
    RecordingReporter reporter;
    reporter.hasCore = row.hasCore;
    NqRTCRoomPrepare prepare(reporter, service.hooks());
    NqRTCRoomPrepareJob job;
    job.params = params();
    job.params.appId = row.appId;
    job.params.userSig = row.userSig;
    job.params.hasSignatureCallback = row.hasCallback;

    prepare.prepare(job);

    EXPECT_EQ(reporter.errors, row.errors);
    EXPECT_EQ(reporter.logErrors, row.logErrors);
    EXPECT_EQ(service.requests.size(), row.requests);
  }
}

// The second address would have answered, but a missing core callback makes the first failure
// final: it is neither reported nor marked as failed.
TEST(NqRTCRoomPrepareTest, WithoutACoreCallbackAFailedAttemptIsNotRetried) {
  FakeService service;
  service.sorted = {kA1, kA2};
  service.configs[kA1] = {true, "not json"};
  RecordingReporter reporter;
  reporter.hasCore = false;
  NqRTCRoomPrepare prepare(reporter, service.hooks());
  NqRTCRoomPrepareJob job;
  job.params = params();

  prepare.prepare(job);

  EXPECT_FALSE(job.result.success);
  EXPECT_EQ(configAddresses(service.requests), std::vector<std::string>{kA1});
  EXPECT_TRUE(reporter.logErrors.empty());
  EXPECT_TRUE(job.failedAddresses.empty());
}

TEST(NqRTCRoomPrepareTest, SignatureEntriesGoAsHeadersOrInTheQueryByType) {
  struct Row {
    const char* name;
    int32_t authType;
    std::string configUrl;
    std::string dispatchUrl;
    NqRTCRoomPrepare::HeaderMap headers;
  };
  // The values hold characters with a meaning in a query, so "1&2" must become "1%262" and "a=b"
  // must become "a%3Db". The map sorts its keys, which puts "sign" ahead of "ts" although it is
  // written second.
  const std::map<std::string, std::string> entries = {{"ts", "1&2"}, {"sign", "a=b"}};
  const Row rows[] = {
      {"type 0: headers", 0, std::string(kA1) + "/api/v1/app/config/get?appId=app%201&model=PC",
       std::string(kA1) + "/api/v1/dispatch/get-can-use?mucNum=room-1", entries},
      {"type 1: query entries in key order", 1,
       std::string(kA1) + "/api/v1/app/config/get?appId=app%201&model=PC&sign=a%3Db&ts=1%262",
       std::string(kA1) + "/api/v1/dispatch/get-can-use?mucNum=room-1&sign=a%3Db&ts=1%262", {}},
      {"another type: neither", 5, std::string(kA1) + "/api/v1/app/config/get?appId=app%201&model=PC",
       std::string(kA1) + "/api/v1/dispatch/get-can-use?mucNum=room-1", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeService service;
    RecordingReporter reporter;
    NqRTCRoomPrepare prepare(reporter, service.hooks());
    NqRTCRoomPrepareJob job;
    job.params = params();
    job.params.authType = row.authType;
    job.params.signature = entries;

    prepare.prepare(job);

    ASSERT_EQ(service.requests.size(), 2u);
    EXPECT_EQ(service.requests[0].url, row.configUrl);
    EXPECT_EQ(service.requests[1].url, row.dispatchUrl);
    // The same headers go with both requests; in the rows for types 1 and 5 that means none.
    EXPECT_EQ(service.requests[0].headers, row.headers);
    EXPECT_EQ(service.requests[1].headers, row.headers);
  }
}

TEST(NqRTCRoomPrepareTest, ServersOfFailedAddressesComeLastComparedByHostAndPort) {
  FakeService service;
  service.sorted = {"https://1.2.3.4:80"};
  service.dispatches["https://1.2.3.4:80"] = {true, R"({"addr":{"sslHosts":["11.2.3.4:8080","1.2.3.4:80","5.6.7.8:443"]}})"};
  RecordingReporter reporter;
  NqRTCRoomPrepare prepare(reporter, service.hooks());
  NqRTCRoomPrepareJob job;
  job.params = params();
  // prepare adds to this list and does not clear it, so a failure known beforehand counts from the
  // first attempt.
  job.failedAddresses = {"https://1.2.3.4:80"};  // from an earlier entry

  prepare.prepare(job);

  EXPECT_EQ(job.result.signalServers,
            (std::vector<std::string>{"wss://11.2.3.4:8080/crovik", "wss://5.6.7.8:443/crovik", "wss://1.2.3.4:80/crovik"}))
      << "11.2.3.4:8080 holds the text 1.2.3.4:80 but is another server";
}

TEST(NqRTCRoomPrepareTest, SameEndpointParsesHostAndPort) {
  struct Row {
    const char* name;
    const char* failed;
    const char* host;
    int32_t port;
    bool same;
  };
  const Row rows[] = {
      {"same address and port", "https://1.2.3.4:80", "1.2.3.4", 80, true},
      {"a longer address that contains it", "https://1.2.3.4:80", "11.2.3.4", 8080, false},
      {"same address, another port", "https://1.2.3.4:80", "1.2.3.4", 8080, false},
      {"IPv6 in brackets on both sides", "https://[::1]:443", "[::1]", 443, true},
      {"IPv6 bare in the server", "https://[::1]:443", "::1", 443, true},
      {"host names differ only in case", "https://RTC.example:443", "rtc.example", 443, true},
      {"no port: the scheme's", "https://10.0.0.1", "10.0.0.1", 443, true},
      {"not a URL", "10.0.0.1:443", "10.0.0.1", 443, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NqRTCRoomPrepare::sameEndpoint(row.failed, row.host, row.port), row.same) << row.name;
  }
}

TEST(NqRTCRoomPrepareTest, ExitRequestStopsBeforeTheNextAttemptAlsoDuringThePause) {
  struct Row {
    const char* name;
    bool before;  // requested before the preparation, else during the pause
    std::vector<std::string> tried;
  };
  const Row rows[] = {
      {"before the first attempt", true, {}},
      {"during the 200 ms pause", false, {kA1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeService service;
    service.sorted = {kA1, kA2};
    service.configs[kA1] = {true, "not json"};
    std::atomic<bool> exitRequested{row.before};
    // Plays no part in the first row, where the preparation stops before any attempt and so never
    // pauses. In the second it raises the request after kA1 failed, and the check at the top of
    // the loop then keeps kA2 from being tried.
    service.onSleep = [&] { exitRequested = true; };
    RecordingReporter reporter;
    NqRTCRoomPrepare prepare(reporter, service.hooks());
    NqRTCRoomPrepareJob job;
    job.params = params();
    job.exitRequested = &exitRequested;

    prepare.prepare(job);

    EXPECT_TRUE(job.waitDone(std::chrono::milliseconds(0)));
    EXPECT_FALSE(job.result.success);
    EXPECT_EQ(configAddresses(service.requests), row.tried);
  }
}

// The failure comes after both replies were good, so it is logged and gives no error report. The
// recording had been set up by then, which is why the count is one.
TEST(NqRTCRoomPrepareTest, SystemInformationFailureFailsTheAttemptAfterTheLogSetUp) {
  FakeService service;
  service.unameWorks = false;
  RecordingReporter reporter;
  NqRTCRoomPrepare prepare(reporter, service.hooks());
  NqRTCRoomPrepareJob job;
  job.params = params();
  MediaLogCapture logs;

  prepare.prepare(job);

  EXPECT_FALSE(job.result.success);
  EXPECT_TRUE(reporter.errors.empty());
  EXPECT_EQ(service.logSetUps.size(), 1u);
  EXPECT_FALSE(logs.matching("get system info failed!").empty());
}

// A recording set up for an entry that will not go on is taken down again:
// left behind, it would take the lines of the user's later stays.
TEST(NqRTCRoomPrepareTest, ARecordingSetUpForNoStayIsTakenDown) {
  struct Row {
    const char* name;
    bool unameWorks;
    bool abandonAfterSetUp;  // the entry's bound passes between set-up and the end
    std::vector<std::string> drops;
  };
  // The first row is dropped by requestRoomConfig itself. In the second the attempt succeeds, and
  // startLogRecording finds the job abandoned and drops the recording. The third is neither, so
  // nothing may be dropped.
  const Row rows[] = {
      {"SystemInformationFails", false, false, {"u&1/room-1"}},
      {"TheEntryGaveUpAfterTheSetUp", true, true, {"u&1/room-1"}},
      {"ASuccessfulPreparationKeepsIt", true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeService service;
    service.unameWorks = row.unameWorks;
    NqRTCRoomPrepareJob job;
    job.params = params();
    // The uname hook runs outside unlessAbandoned, so abandon can take the effects mutex here;
    // called from the setUpLog hook it would block on itself.
    if (row.abandonAfterSetUp) service.onUname = [&] { job.abandon(); };
    RecordingReporter reporter;
    NqRTCRoomPrepare prepare(reporter, service.hooks());

    prepare.prepare(job);

    EXPECT_TRUE(job.waitDone(std::chrono::milliseconds(0)));
    EXPECT_EQ(service.logSetUps.size(), 1u);
    EXPECT_EQ(service.logDrops, row.drops);
  }
}

// The bound on the entry's wait: an entry that stops waiting abandons the
// job, and the late preparation makes no further attempt.
TEST(NqRTCRoomPrepareTest, AbandonedJobEndsItsPreparationBeforeTheNextAttempt) {
  auto service = std::make_shared<FakeService>();
  service->sorted = {kA1, kA2};
  service->configs[kA1] = {true, "not json"};
  std::mutex mutex;
  std::condition_variable cond;
  bool inRequest = false;
  bool released = false;
  // Holds the preparation inside its first request until the test releases it. released then stays
  // true, so a later request would pass straight through and show up in the recorded list.
  service->onRequest = [&](const std::string&) {
    std::unique_lock<std::mutex> lock(mutex);
    inRequest = true;
    cond.notify_all();
    cond.wait(lock, [&] { return released; });
  };
  auto reporter = std::make_shared<RecordingReporter>();
  auto job = std::make_shared<NqRTCRoomPrepareJob>();
  job->params = params();
  std::thread http([service, reporter, job] {
    NqRTCRoomPrepare prepare(*reporter, service->hooks());
    prepare.prepare(*job);
  });

  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits until the request is really out, so the job is abandoned during an attempt and not
    // before it.
    cond.wait(lock, [&] { return inRequest; });
  }
  EXPECT_FALSE(job->waitDone(std::chrono::milliseconds(1))) << "the preparation is held in its first request";
  // Abandoned before the request is released, which fixes the order: the first attempt fails with
  // a retry allowed, and the stop check must end the loop ahead of kA2.
  job->abandon();
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  cond.notify_all();
  // Joined before the recorded requests are read, since FakeService has no lock of its own.
  http.join();

  EXPECT_TRUE(job->waitDone(std::chrono::milliseconds(0)));
  EXPECT_EQ(configAddresses(service->requests), std::vector<std::string>{kA1});
}

// An entry that gave up waiting has already failed: what its late attempt
// learns reaches neither the application nor the user's log recording.
TEST(NqRTCRoomPrepareTest, AbandonedAttemptReportsNothingAndSetsUpNoRecording) {
  struct Row {
    const char* name;
    std::string config;
    std::string dispatch;
  };
  // The first three rows would report an error with a single address if the entry were still
  // waiting. The last gets as far as the log set-up, which is refused, and so counts as failed
  // too.
  const Row rows[] = {
      {"a configuration reply that is not JSON", "not json", kGoodDispatch},
      {"a dispatch that cannot be read", kGoodConfig, "not json"},
      {"a dispatched server without a port", kGoodConfig, R"({"addr":{"sslHosts":["10.0.0.9:0"]}})"},
      {"an attempt that succeeds", kGoodConfig, kGoodDispatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeService service;
    service.configs[kA1] = {true, row.config};
    service.dispatches[kA1] = {true, row.dispatch};
    NqRTCRoomPrepareJob job;
    job.params = params();
    // The entry's bound passes while the configuration request is out.
    service.onRequest = [&](const std::string&) { job.abandon(); };
    RecordingReporter reporter;
    NqRTCRoomPrepare prepare(reporter, service.hooks());

    prepare.prepare(job);

    EXPECT_TRUE(job.waitDone(std::chrono::milliseconds(0)));
    EXPECT_FALSE(job.result.success);
    EXPECT_TRUE(reporter.errors.empty());
    EXPECT_TRUE(reporter.logErrors.empty());
    EXPECT_TRUE(service.logSetUps.empty());
  }
}

TEST(NqRTCServerConfigTest, RepliesSetWhatTheyCarryAndAddDeviceNamesOnce) {
  NqRTCServerConfig config;
  config.classicApmDevices = {"JABRA SPEAK 510 USB"};
  MediaLogCapture logs;

  // Of the four names one is new: the first equals the default once upper-cased, the second is
  // empty, and the last repeats "Dongle X" in another case.
  ASSERT_TRUE(config.applyReply(
      R"({"hardDecode":false,"enableAIANS":false,"AIEMCBList":["jabra speak 510 usb","","Dongle X","dongle x"],"secureType":"gm"})"));
  // The string "yes" and the number 1 are not booleans, so they leave even the has flags unset,
  // and the reply as a whole is still accepted.
  EXPECT_TRUE(config.applyReply(R"({"enableAIANS":true,"AIEMCBList":["Dongle X",""],"hardEncode":"yes","enableMediaSecure":1})"));

  EXPECT_TRUE(config.hasHardDecode);
  EXPECT_FALSE(config.hardDecode);
  EXPECT_FALSE(config.hasHardEncode) << "a key of another type is ignored";
  EXPECT_FALSE(config.hasMediaSecure);
  EXPECT_TRUE(config.aiOff) << "a later true does not undo the ban";
  EXPECT_FALSE(config.aiValue);
  EXPECT_EQ(config.classicApmDevices, (std::vector<std::string>{"JABRA SPEAK 510 USB", "DONGLE X"}));
  EXPECT_EQ(config.secureType, "openssl") << "a reply without secureType";
  EXPECT_FALSE(logs.matching("server turn off AI_AEC_ANS").empty());
}

TEST(NqRTCServerConfigTest, UnreadableListAndTextThatIsNotJson) {
  NqRTCServerConfig config;
  MediaLogCapture logs;

  // The 7 makes the whole list unreadable, so "A" is not added either, but the rest of the reply
  // still applies and the call returns true.
  EXPECT_TRUE(config.applyReply(R"({"AIEMCBList":["A",7],"secureType":"gm"})"));
  EXPECT_TRUE(config.classicApmDevices.empty());
  EXPECT_FALSE(logs.matching("AIEMCBList key can not parse!!!").empty());
  EXPECT_EQ(config.secureType, "gm");
  EXPECT_FALSE(config.applyReply("{\"secureType\":"));
  // Well-formed JSON, refused for its depth alone: 100 nested arrays exceed the limit of 64.
  EXPECT_FALSE(config.applyReply(std::string(100, '[') + std::string(100, ']')));
  EXPECT_EQ(config.secureType, "gm") << "text that is not JSON changes nothing";
}

}  // namespace
}  // namespace mervo
