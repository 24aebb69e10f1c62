// Room entry's preparation against the reference RTC service over HTTPS on
// three loopback addresses: the configuration and dispatch GETs as the
// service reads them, its failures as the entry reports them, and the order
// of the signalling servers after a failed address.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/sockets_ops.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/mervo_sdk/src/nq_rtc_room_prepare.h"
#include "tests/support/rtc_http_service.h"
#include "tests/support/scoped_environment.h"

namespace mervo {
namespace room_prepare_service_test {

using nlohmann::json;
using testsupport::RtcHttpService;

// The secrets of the run: none may reach a log line.
constexpr const char* kUserSig = "us-prep-6d21c4";
constexpr const char* kAppId = "ak-prep-93e0";
constexpr const char* kPrivateKey = "pk-prep-0b7f55";
constexpr const char* kSignatureValue = "sv-prep-c1a8";
constexpr const char* kRoom = "room-7";
// The & and = must be escaped in a query: sent raw, this would read as the user "u" and a separate
// parameter "7" with value "x".
constexpr const char* kUser = "u&7=x";
// Index i here is also the index for address(i) and server(i), so the expected orders below can be
// read as positions in this list.
const std::vector<std::string> kAddresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
// Served too where the machine has IPv6: the dispatch then lists it apart.
constexpr const char* kIPv6Address = "::1";
// Compared with the end of the reported message, so the leading space counts.
const std::string kSuffix391 = " get room config error, json is discarded!";
const std::string kSuffix392 =
    " mervo_sdk: host is empty or port is zero when get config from server, enter room fail";

// At namespace scope because the log writer is a plain function that can carry no state; the mutex
// covers lines written from other threads.
std::mutex logMutex;
std::string logText;
// The text is taken by its length, without relying on a terminating zero.
void captureLog(int, const char* data, int len) {
  std::lock_guard<std::mutex> lock(logMutex);
  logText.append(data, static_cast<size_t>(len));
}

struct Error {
  int32_t code;
  std::string message;
};

// Keeps two lists apart: errors meant for the application's core callback, and codes meant for the
// log report. A failure followed by a retry shows up in the second but not in the first.
class RecordingReporter : public NqRTCRoomPrepare::Reporter {
 public:
  bool hasCoreCallback() const override { return true; }
  void reportError(int32_t code, const std::string& message) override { errors.push_back({code, message}); }
  void reportLogError(int32_t code) override { logErrors.push_back(code); }
  std::vector<Error> errors;
  std::vector<int32_t> logErrors;
};

// One HTTPS service and one certificate authority serve the whole suite, while recorded requests
// and cached signatures are cleared before each test.
class RoomPrepareServiceTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the listening addresses decide the certificate's names, the
  // certificate decides the trust setting and the service settings, and the log writer goes in
  // last.
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::path(::testing::TempDir()) /
                                     ("room-prepare-" + std::to_string(::getpid())));
    std::vector<std::string> listen = kAddresses;
    ipv6_ = net::sockets::isIpv6Available();
    if (ipv6_) listen.push_back(kIPv6Address);
    std::vector<std::string> names;
    for (const std::string& address : listen) names.push_back("IP:" + address);
    ca_ = new testsupport::TestCa(testsupport::makeTestCa(*dir_, names));
    // OpenSSL reads this variable for its default trusted certificates, so the client accepts the
    // test authority without a change to its own code.
    certFile_ = new testsupport::ScopedEnvironment("SSL_CERT_FILE", ca_->caCert.string());
    RtcHttpService::Settings settings;
    settings.token = kUserSig;
    settings.appKey = kAppId;
    settings.listen = listen;
    settings.tlsCert = ca_->serverCert;
    settings.tlsKey = ca_->serverKey;
    settings.uploadDir = *dir_ / "uploads";
    // Ownership passes to the static pointer, which TearDownTestSuite deletes.
    service_ = RtcHttpService::Start(settings).release();
    logSetWriter(&captureLog);
  }
  // The log writer is taken out first, and the folder is removed before dir_, which names it, is
  // deleted.
  static void TearDownTestSuite() {
    logSetWriter(nullptr);
    delete service_;
    delete certFile_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete ca_;
  }
  void SetUp() override { reset(); }

  // Static and separate from SetUp so that loops over rows can call it too. It leaves sleeps_ and
  // logConfigs_ alone; a test that reuses them clears them itself.
  static void reset() {
    service_->Reset();
    NqRTCSignatureCache::instance().clearForTesting();
  }

  static std::string address(size_t i) { return "https://" + kAddresses[i] + ":" + std::to_string(service_->Port()); }
  // The signalling URL expected for the same index: same host and port, but wss and the path
  // /crovik.
  static std::string server(size_t i) {
    return "wss://" + kAddresses[i] + ":" + std::to_string(service_->Port()) + "/crovik";
  }

  // The real requests, uname and resolution unless candidates are given
  // (then reported in that order, so a row knows which address comes first);
  // the pause and the log set-up are recorded.
  NqRTCRoomPrepare::Hooks hooks(const std::vector<std::string>& candidates = {}) {
    NqRTCRoomPrepare::Hooks h = NqRTCRoomPrepare::defaultHooks();
    if (!candidates.empty()) {
      // The candidates are captured by value because the hook runs long after hooks() has
      // returned.
      h.resolve = [candidates](const NqRTCDnsResolveRequest& request, NqRTCDnsResolverCallback* callback) {
        // A request without the sort flag gets no answer, so the list is reported once, in the
        // given order.
        if (!request.isSort) return;
        std::vector<NqRTCDnsResolvedAddress> pairs;
        // The pointers lead into the lambda's own copy of the strings, which stays alive during
        // the callback below.
        for (const std::string& c : candidates) pairs.push_back({c.c_str(), "rtc.corandel.test"});
        callback->onDnsResolved(true, pairs.data(), static_cast<uint32_t>(pairs.size()), nullptr);
      };
    }
    // Records the length of the pause instead of waiting, so tests can check it without taking
    // that time. It writes to the fixture, which must outlive the prepare object.
    h.sleep = [this](int64_t ms) { sleeps_.push_back(ms); };
    // Keeps the configuration text alone; the other arguments are not checked here.
    h.setUpLog = [this](const std::string&, const std::string&, const LogIdentity&, const std::string& config) {
      logConfigs_.push_back(config);
    };
    h.startLog = nullptr;
    return h;
  }

  // The plain case with bearer credentials and address 0. Rows that need a signature set authType
  // and signature on top.
  static NqRTCRoomPrepareParams params() {
    NqRTCRoomPrepareParams p;
    p.serverAddress = address(0);
    p.appId = kAppId;
    p.roomId = kRoom;
    p.userId = kUser;
    p.userSig = kUserSig;
    return p;
  }

  // Filters the service's record by endpoint and keeps the order in which the requests came.
  static std::vector<json> requestsOf(const std::string& endpoint) {
    std::vector<json> out;
    for (const json& r : service_->Requests()) {
      if (r["endpoint"] == endpoint) out.push_back(r);
    }
    return out;
  }

  static bool ipv6_;
  static std::filesystem::path* dir_;
  static testsupport::TestCa* ca_;
  static testsupport::ScopedEnvironment* certFile_;
  static RtcHttpService* service_;
  std::vector<int64_t> sleeps_;
  std::vector<std::string> logConfigs_;
};

bool RoomPrepareServiceTest::ipv6_ = false;
std::filesystem::path* RoomPrepareServiceTest::dir_ = nullptr;
testsupport::TestCa* RoomPrepareServiceTest::ca_ = nullptr;
testsupport::ScopedEnvironment* RoomPrepareServiceTest::certFile_ = nullptr;
RtcHttpService* RoomPrepareServiceTest::service_ = nullptr;

TEST_F(RoomPrepareServiceTest, ServiceSeesEveryHeaderAndQueryValueAndNamesItsOwnWssEndpoints) {
  struct Row {
    const char* name;
    // -1 leaves the signature out, 0 sends it in headers and 1 in the query; the value goes both
    // to the client and to ExpectSignature.
    int32_t authType;
    std::map<std::string, std::string> roomHeaders;
  };
  const Row rows[] = {
      {"the bearer", -1, {}},
      {"a header signature", 0, {}},
      {"a query signature", 1, {}},
      {"the room's privateKey and location", -1, {{"privateKey", kPrivateKey}, {"location", "sh&a"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    // The & in "ts" checks escaping: unescaped in a query, the value would end after the 1.
    const std::map<std::string, std::string> signature = {{"sig", kSignatureValue}, {"ts", "1&2"}};
    if (row.authType >= 0) service_->ExpectSignature(row.authType, signature);
    if (!row.roomHeaders.empty()) {
      // Both sides are told: the service what to expect, and the client what to send for this
      // room.
      service_->Configure({{"room_headers", row.roomHeaders}});
      NqRTCHttplib::setRoomHeaders(kRoom, row.roomHeaders);
    }
    RecordingReporter reporter;
    NqRTCRoomPrepare prepare(reporter, hooks());
    NqRTCRoomPrepareJob job;
    job.params = params();
    job.params.authType = row.authType;
    if (row.authType >= 0) job.params.signature = signature;

    // Returns when the preparation is finished, so job and the service's record can be read
    // straight away.
    prepare.prepare(job);

    EXPECT_TRUE(job.result.success);
    EXPECT_EQ(job.resolvedAddresses, std::vector<std::string>{address(0)}) << "a literal address resolves to itself";
    EXPECT_EQ(job.result.signalServers, (std::vector<std::string>{server(0), server(1), server(2)}));
    EXPECT_TRUE(reporter.errors.empty());
    const json record = service_->Requests();
    // One configuration GET and one dispatch GET, with no retry. The assertion also guards
    // record[1] below.
    ASSERT_EQ(record.size(), 2u) << record.dump();
    for (const json& r : record) {
      // The service notes here what it found wrong with a request, so an empty list shows that
      // headers and query values arrived as expected.
      EXPECT_EQ(r["violations"], json::array()) << r["endpoint"] << ": " << r["violations"].dump();
      EXPECT_EQ(r["tls"], true);
    }
    EXPECT_EQ(record[0]["endpoint"], "config");
    EXPECT_EQ(record[1]["endpoint"], "dispatch");
    EXPECT_EQ(record[1]["query"]["mucNum"], kRoom);
    ASSERT_EQ(logConfigs_.size(), 1u);
    EXPECT_EQ(json::parse(logConfigs_[0]).value("logPeriod", 0), 180) << "the configuration goes to the log set-up";
    // The fixture lives through all rows, so without this the second row would find two entries.
    logConfigs_.clear();
  }
}

// An IPv6 service address gets the dispatch's IPv6 list, whose hosts come
// without brackets: the signalling URL must still name the port apart.
TEST_F(RoomPrepareServiceTest, DispatchedIPv6ServerGetsASignallingUrlItsPortCanBeReadFrom) {
  if (!ipv6_) GTEST_SKIP() << "no IPv6 on this machine";
  const std::string port = std::to_string(service_->Port());
  // The brackets keep the colons of the address apart from the one before the port.
  const std::string v6Address = "https://[" + std::string(kIPv6Address) + "]:" + port;
  RecordingReporter reporter;
  NqRTCRoomPrepare prepare(reporter, hooks({v6Address}));
  NqRTCRoomPrepareJob job;
  job.params = params();

  prepare.prepare(job);

  ASSERT_TRUE(job.result.success) << (reporter.errors.empty() ? "" : reporter.errors[0].message);
  EXPECT_EQ(job.result.signalServers, std::vector<std::string>{"wss://[::1]:" + port + "/crovik"});
  for (const json& r : service_->Requests()) EXPECT_EQ(r["violations"], json::array()) << r["endpoint"];
}

TEST_F(RoomPrepareServiceTest, FailuresOfTheServiceAsTheEntryReportsThem) {
  const std::string port = std::to_string(service_->Port());
  // Builds a successful dispatch reply whose sslHosts is the given value, so a row differs in the
  // host list alone. A null stands for a missing list.
  auto dispatchReply = [](const json& hosts) {
    return json{{"path", "dispatch"},
                {"reply", {{"json", {{"code", 200}, {"data", {{"addr", {{"sslHosts", hosts}}}}}, {"tip", "ok"}}}}}};
  };
  struct Row {
    const char* name;
    json rule;
    int32_t code;
    std::string messageStart;  // of the one error to the core callback
    std::string messageEnd;
  };
  // The port changes from run to run, so the empty-host row expects the message just up to the
  // colon, while the port 0 row can spell out the whole JSON text. An empty start or end matches
  // any message.
  const Row rows[] = {
      {"a configuration that is not JSON", {{"path", "config"}, {"reply", {{"text", "<html>busy</html>"}}}}, -3391, "",
       kSuffix391},
      {"an empty host", dispatchReply(json::array({":" + port})), -3392, R"({"addr":{"sslHosts":[":)", kSuffix392},
      {"port 0", dispatchReply(json::array({"127.0.0.1:0"})), -3392, R"({"addr":{"sslHosts":["127.0.0.1:0"]}})",
       kSuffix392},
      {"a dispatch that names no server list", dispatchReply(nullptr), -3301,
       "Get host port error, please check server config", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    // Scripted after reset(), so that the rule belongs to this row's requests.
    service_->Script(row.rule);
    RecordingReporter reporter;
    NqRTCRoomPrepare prepare(reporter, hooks());
    NqRTCRoomPrepareJob job;
    job.params = params();

    prepare.prepare(job);

    EXPECT_FALSE(job.result.success);
    EXPECT_EQ(reporter.logErrors, std::vector<int32_t>{row.code});
    ASSERT_EQ(reporter.errors.size(), 1u);
    const std::string& message = reporter.errors[0].message;
    EXPECT_EQ(reporter.errors[0].code, row.code);
    // rfind from position 0 can match at the very start only, which makes this a prefix test.
    EXPECT_EQ(message.rfind(row.messageStart, 0), 0u) << message;
    // The size is compared first because the subtraction is unsigned: a message shorter than the
    // suffix would wrap to a huge position.
    EXPECT_TRUE(message.size() >= row.messageEnd.size() &&
                message.compare(message.size() - row.messageEnd.size(), row.messageEnd.size(), row.messageEnd) == 0)
        << message;
    EXPECT_TRUE(sleeps_.empty()) << "one address: no retry";
  }
}

TEST_F(RoomPrepareServiceTest, SecondOfThreeAddressesIsTriedAfterThePauseAndTheFailedOnesServersComeLast) {
  // The rule holds for one request: the first address gets text that is not JSON, and the next
  // configuration GET is answered normally.
  service_->Script({{"path", "config"}, {"times", 1}, {"reply", {{"text", "busy"}}}});
  RecordingReporter reporter;
  // The candidates fix the order of attempts, so address 0 is the one that fails.
  NqRTCRoomPrepare prepare(reporter, hooks({address(0), address(1), address(2)}));
  NqRTCRoomPrepareJob job;
  job.params = params();

  prepare.prepare(job);

  EXPECT_TRUE(job.result.success);
  EXPECT_TRUE(reporter.errors.empty()) << "with three addresses the failure is not the application's";
  EXPECT_EQ(reporter.logErrors, std::vector<int32_t>{-3391});
  EXPECT_EQ(sleeps_, std::vector<int64_t>{200});
  EXPECT_EQ(job.failedAddresses, std::vector<std::string>{address(0)});
  // The job is updated to the address that worked, which is not the one it was given.
  EXPECT_EQ(job.params.serverAddress, address(1));
  // The dispatch lists 0, 1, 2; the server of failed address 0 moves to the end and the others
  // keep their order, giving 1, 2, 0.
  EXPECT_EQ(job.result.signalServers, (std::vector<std::string>{server(1), server(2), server(0)}));
  // Two configuration requests but one dispatch: the failed attempt ended before its dispatch.
  EXPECT_EQ(requestsOf("config").size(), 2u);
  EXPECT_EQ(requestsOf("dispatch").size(), 1u);

  // A later entry keeps that address's servers last, at its first attempt.
  reset();
  sleeps_.clear();
  NqRTCRoomPrepareJob later;
  later.params = params();
  // The list of failed addresses is all that passes from the first job to the second.
  later.failedAddresses = job.failedAddresses;
  prepare.prepare(later);
  EXPECT_TRUE(later.result.success);
  // With no rule scripted, address 0 is tried first again and works. Its earlier failure changes
  // the order of the signalling servers, not that of the attempts.
  EXPECT_EQ(later.params.serverAddress, address(0));
  EXPECT_EQ(later.result.signalServers, (std::vector<std::string>{server(1), server(2), server(0)}));
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(RoomPrepareServiceTest, NoLogLineCarriesTheSignatureTheAppIdOrThePrivateKey) {
  const std::map<std::string, std::string> headers = {{"privateKey", kPrivateKey}};
  service_->Configure({{"room_headers", headers}});
  NqRTCHttplib::setRoomHeaders(kRoom, headers);
  // Has the service expect the signature in the query, where it becomes part of the request URL, a
  // text that is easily logged.
  service_->ExpectSignature(RtcHttpService::kSignatureQuery, {{"sig", kSignatureValue}});
  {
    // Clears what earlier tests logged. The block ends the lock before prepare runs, because
    // captureLog takes the same mutex and would otherwise block.
    std::lock_guard<std::mutex> lock(logMutex);
    logText.clear();
  }
  RecordingReporter reporter;
  NqRTCRoomPrepare prepare(reporter, hooks());
  NqRTCRoomPrepareJob job;
  job.params = params();
  job.params.authType = 1;
  job.params.signature = {{"sig", kSignatureValue}};

  prepare.prepare(job);

  ASSERT_TRUE(job.result.success);
  std::lock_guard<std::mutex> lock(logMutex);
  // Shows that the capture worked; with an empty text the searches below would pass without
  // proving anything.
  ASSERT_NE(logText.find("mervo_sdk: enter room net params input path"), std::string::npos) << "the run was logged";
  // All four values were in use in this run: three in the job's parameters and the private key as
  // a room header.
  for (const char* secret : {kUserSig, kAppId, kPrivateKey, kSignatureValue}) {
    EXPECT_EQ(logText.find(secret), std::string::npos) << secret;
  }
}

}  // namespace room_prepare_service_test
}  // namespace mervo
