// The request layer against the reference meeting service: what the
// service received, and what reached the callback.
#include "app/core/network_ability.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wd_upload_request.h"
#include "app/core/wdm_http_request.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using nlohmann::json;

namespace wdm_http_request_server_test {

// Only a guard against a hang; nothing here measures time.
constexpr auto kHangGuard = std::chrono::seconds(20);
// Taken off each limit to stop just short of it: for 30 s the clock first goes to 29.9 s, where no
// answer may have come, and the last 100 ms then reach 30 s exactly.
constexpr auto kJustBefore = std::chrono::milliseconds(100);

// gtest appends this to the test name, so the names within one table must differ and may hold just
// letters, digits and underscores.
template <class T>
std::string rowName(const testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// Runs the Qt event loop (and with it the main queue) until done() holds.
bool waitFor(const std::function<bool()>& done) {
  // The guard reads the steady clock and not the dispatch clock, so it still runs out while a test
  // has a manual clock installed.
  const auto guard = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    // Giving up with false lets the ASSERT_TRUE at the call fail the test instead of blocking the
    // whole run. The condition is tested first, so one that already holds returns without running
    // events.
    if (std::chrono::steady_clock::now() > guard) return false;
    // The 20 ms bound brings control back to done() and the guard even while events keep arriving.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// What reached a callback.
struct Outcome {
  // A count and not a flag, so that a callback that ran twice does not pass for one that ran once.
  int calls = 0;
  QByteArray body;
  bool onMainThread = false;
  // The returned function keeps a pointer to this object, so the Outcome must stay in place and
  // outlive the request that holds the callback.
  WdMHttpRequest::ReturnData callback() {
    return [this](const QByteArray& received) {
      ++calls;
      body = received;
      // Both conditions must hold: the main thread and, compared by label, the main queue. The
      // value is that of the latest call.
      onMainThread = platform::dispatch::isMainThread() &&
                     platform::dispatch::currentQueueLabel() == platform::dispatch::mainQueue()->label();
    };
  }
};

// Field names compare without regard to case, as HTTP defines them, so a test need not know the
// spelling the service recorded. An absent field gives nullopt, which tests use to require that a
// header was not sent; a value that is not a string comes back as its JSON text.
std::optional<std::string> headerOf(const json& request, const std::string& name) {
  // A named copy, because items() refers to the object it walks and a temporary would be gone by
  // then.
  const json headers = request.value("headers", json::object());
  for (const auto& [key, value] : headers.items()) {
    if (QString::fromStdString(key).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
      return value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
  return std::nullopt;
}

// Runs the reference service for one suite at a time and gives each test a fresh configuration
// pointing at it. Derived suites inherit the suite set-up, so each starts its own service, while
// the static members are shared between them; that works because gtest runs suites one after
// another.
class HttpRequestServerTest : public testing::Test {
 protected:
  // The directory comes first because its path is an argument of the service.
  static void SetUpTestSuite() {
    uploadDir_ = new QTemporaryDir();
    server_ = testsupport::ReferenceServer::start("meeting_service.py",
                                                  {"--upload-dir", uploadDir_->path().toStdString()});
  }
  static void TearDownTestSuite() {
    // The service goes before the directory it was given. Clearing both pointers leaves the shared
    // statics ready for the next suite's set-up.
    server_.reset();
    delete uploadDir_;
    uploadDir_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a null
    // server_.
    ASSERT_TRUE(server_);
    // The arrow calls the service object's own reset, whereas the dot in TearDownTestSuite
    // releases that object. onlyRequest() relies on earlier tests' requests being gone.
    server_->reset();
    // The machine running the tests may have no default route at all.
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
    QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
    // Starts from a known state, so a value left by another test cannot leak into the headers
    // checked here.
    config.resetForTesting();
    config.setBizId("wdzs");
    // Session id and token are both set for every test; which of them is sent then depends on the
    // business id and the kind of request alone.
    config.setSessionId("S-1");
    config.setJwtToken("J-1");
    config.setXBizVer("2.0.1");
    config.setXClientAgent("agent-7");
    // Uploads given a relative path such as "log/app/uploadLogZip" end up under this base URL.
    config.setBaseUrl(server_->baseUrl());
  }

  // Both objects are shared by the whole process, so the forced status and the test values would
  // otherwise stay in force for later tests.
  void TearDown() override {
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    QvMeetingSdkConfig::shared().resetForTesting();
  }

  // Joins without adding a slash, so the path has to bring its own.
  std::string url(const std::string& path) const { return server_->baseUrl() + path; }

  // The one request the service received.
  json onlyRequest() {
    const json all = server_->requests();
    // EXPECT and not ASSERT, since gtest's fatal assertions need a function returning void. The
    // message prints all requests, which shows what the extra ones were.
    EXPECT_EQ(all.size(), 1u) << all.dump(2);
    return all.empty() ? json::object() : all[0];
  }

  // For tests whose reply never comes: it tells that the request has arrived and the transfer is
  // under way.
  bool serviceSaw(size_t count) {
    return waitFor([&] { return server_->requests().size() >= count; });
  }

  // The QFile closes on return, which flushes the bytes before the caller passes the path on.
  std::string writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = files_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path.toStdString();
  }

  static inline std::unique_ptr<testsupport::ReferenceServer> server_;
  static inline QTemporaryDir* uploadDir_ = nullptr;
  // gtest builds a new fixture object for each test, so every test gets its own empty directory.
  QTemporaryDir files_;
};

// --- GET ---

struct CredentialRow {
  const char* name;
  const char* bizId;
  // In both optional fields nullopt means that the header must be missing, not that it is left
  // unchecked.
  std::optional<std::string> sessionId;
  std::optional<std::string> authorization;
};

class GetCredentialTest : public HttpRequestServerTest, public testing::WithParamInterface<CredentialRow> {};

TEST_P(GetCredentialTest, SendsTheQueryAndTheServiceHeaders) {
  const CredentialRow& row = GetParam();
  QvMeetingSdkConfig::shared().setBizId(row.bizId);
  const json reply = {{"code", "000000"}, {"desc", "success"}, {"biz", {{"token", "T-9"}}}};
  // The answer has to be in place before the request goes out, and applies to this method and
  // path.
  server_->script(
      {{"method", "GET"}, {"path", "/L1_mtp/internal/getToken"}, {"reply", {{"status", 200}, {"json", reply}}}});

  Outcome outcome;
  // The test drops its pointer as soon as this statement ends; the request keeps itself alive
  // until the callback has run.
  WdMHttpRequest::create()->sendPOSTRequest(
      url("/L1_mtp/internal/getToken"), WdMHttpRequest::kMethodGet,
      json{{"mid", "a b+c&d=e#f"}, {"lang", "会议"}, {"n", 5}, {"token", "secret"}},
      json{{"x-client-version", "9.9"}, {"X-Extra", "v"}}, outcome.callback());
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));

  EXPECT_TRUE(outcome.onMainThread);
  // Compared as parsed JSON, so key order and spacing in the service's text do not matter.
  EXPECT_EQ(json::parse(outcome.body.toStdString()), reply);
  const json request = onlyRequest();
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["violations"], json::array()) << "the service's own header checks";
  EXPECT_EQ(request["path"], "/L1_mtp/internal/getToken");
  // Delimiters inside a value neither split it nor add keys.
  EXPECT_EQ(request["query"], (json{{"mid", "a b+c&d=e#f"}, {"lang", "会议"}, {"n", "5"}, {"token", "secret"}}));
  EXPECT_EQ(headerOf(request, "X-Session-Id"), row.sessionId);
  EXPECT_EQ(headerOf(request, "Authorization"), row.authorization);
  EXPECT_EQ(headerOf(request, "X-Platform"), "macos");
  EXPECT_EQ(headerOf(request, "X-Biz-Id"), row.bizId);
  EXPECT_EQ(headerOf(request, "XBizId"), row.bizId);
  EXPECT_EQ(headerOf(request, "X-BIZ-VER"), "2.0.1");
  // Computed with the same function, because the language depends on the machine running the test.
  EXPECT_EQ(headerOf(request, "X-Client-Lang"), WdMHttpRequest::clientLanguage());
  // The configured agent is wrapped as "macos;" + agent + ";", so "agent-7" becomes
  // "macos;agent-7;", and it is sent under two names.
  EXPECT_EQ(headerOf(request, "X-CLIENT-AGENT"), "macos;agent-7;");
  EXPECT_EQ(headerOf(request, "XClientAgent"), "macos;agent-7;");
  EXPECT_EQ(headerOf(request, "User-Agent"), "mac os");
  EXPECT_EQ(headerOf(request, "Content-Type"), "application/json");
  EXPECT_EQ(headerOf(request, "Accept"), "application/json");
  EXPECT_EQ(headerOf(request, "X-Client-Version"), "9.9") << "the caller's fields come last and replace";
  EXPECT_EQ(headerOf(request, "X-Extra"), "v");
}

// "wdzs" sends the session id and no Authorization; "partner" sends "Bearer J-1" and no session
// id. The two headers exclude each other.
INSTANTIATE_TEST_SUITE_P(Rows, GetCredentialTest,
                         testing::Values(CredentialRow{"SessionBusinessSendsSessionId", "wdzs", "S-1", std::nullopt},
                                         CredentialRow{"OtherBusinessSendsBearerJwt", "partner", std::nullopt,
                                                       "Bearer J-1"}),
                         rowName<CredentialRow>);

struct BareGetRow {
  const char* name;
  json parameter;
};

class BareGetTest : public HttpRequestServerTest, public testing::WithParamInterface<BareGetRow> {};

TEST_P(BareGetTest, SendsNoQuery) {
  Outcome outcome;
  WdMHttpRequest::create()->sendPOSTRequest(url("/L1_mtp/app/meeting/join/J-1"), WdMHttpRequest::kMethodGet,
                                            GetParam().parameter, json(), outcome.callback());
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  const json request = onlyRequest();
  EXPECT_EQ(request["raw_path"], "/L1_mtp/app/meeting/join/J-1") << "not even a bare \"?\"";
  EXPECT_EQ(request["violations"], json::array());
  // No reply is scripted here, so the service answers in its own way and the test asks just that
  // something came back.
  EXPECT_FALSE(outcome.body.isEmpty());
}

// An array cannot become key=value pairs and an empty dictionary has none, so both leave the URL
// as it was.
INSTANTIATE_TEST_SUITE_P(Rows, BareGetTest,
                         testing::Values(BareGetRow{"ArrayParameter", json::array({"a", "b"})},
                                         BareGetRow{"EmptyDictionary", json::object()}),
                         rowName<BareGetRow>);

// --- POST ---

struct PostBodyRow {
  const char* name;
  json parameter;
  json expectedBody;
};

class PostBodyTest : public HttpRequestServerTest, public testing::WithParamInterface<PostBodyRow> {};

TEST_P(PostBodyTest, SendsTheJsonBody) {
  Outcome outcome;
  WdMHttpRequest::create()->sendPOSTRequest(url("/L1_mtp/app/forceOccupyMeeting"), WdMHttpRequest::kMethodPost,
                                            GetParam().parameter, json(), outcome.callback());
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  EXPECT_TRUE(outcome.onMainThread);
  EXPECT_FALSE(outcome.body.isEmpty());
  const json request = onlyRequest();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], "/L1_mtp/app/forceOccupyMeeting");
  // The service's parsed body is compared, so the test fixes the content and not the spacing; the
  // raw text is printed on failure.
  EXPECT_EQ(request["json"], GetParam().expectedBody) << request["body"];
  EXPECT_EQ(headerOf(request, "Content-Type"), "application/json");
}

// Null and plain text are neither dictionary nor array and are replaced by {}, so the service
// still gets valid JSON. Dictionaries and arrays pass unchanged, including the mix of number and
// text in [1, "two"].
INSTANTIATE_TEST_SUITE_P(
    Rows, PostBodyTest,
    testing::Values(PostBodyRow{"NoParameterSendsEmptyObject", json(), json::object()},
                    PostBodyRow{"TextParameterSendsEmptyObject", json("meeting"), json::object()},
                    PostBodyRow{"EmptyDictionarySendsEmptyObject", json::object(), json::object()},
                    PostBodyRow{"DictionaryAsIs", json{{"meetingId", "1"}, {"via", "18"}},
                                json{{"meetingId", "1"}, {"via", "18"}}},
                    PostBodyRow{"ArrayAsIs", json::array({1, "two"}), json::array({1, "two"})}),
    rowName<PostBodyRow>);

// Qt reports a 404 as a network error, yet a reply did arrive, so its body must reach the caller
// and not be turned into the empty buffer that stands for a failed transfer.
TEST_F(HttpRequestServerTest, NotFoundBodyReachesTheCaller) {
  server_->script({{"method", "POST"},
                   {"path", "/L1_mtp/app/createMeeting"},
                   {"reply", {{"status", 404}, {"text", "{\"code\":\"404\"}"}}}});
  Outcome outcome;
  WdMHttpRequest::create()->sendPOSTRequest(url("/L1_mtp/app/createMeeting"), WdMHttpRequest::kMethodPost,
                                            json::object(), json(), outcome.callback());
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  EXPECT_EQ(outcome.body, QByteArray("{\"code\":\"404\"}"));
}

// --- Failures ---

TEST_F(HttpRequestServerTest, OfflineAnswersAtOnceAndSendsNothing) {
  NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
  // The file really exists, so the upload's empty answer cannot be put down to a missing file.
  const std::string file = writeFile("a.zip", "zip");
  Outcome post, get, upload;
  WdMHttpRequest::create()->sendPOSTRequest(url("/L1_mtp/app/createMeeting"), WdMHttpRequest::kMethodPost,
                                            json::object(), json(), post.callback());
  WdMHttpRequest::create()->sendPOSTRequest(url("/L1_mtp/internal/getToken"), WdMHttpRequest::kMethodGet, json::object(),
                                            json(), get.callback());
  WdMHttpRequest::create()->uploadFileRequestUrl("log/app/uploadLogZip", file, "log", json::object(), nullptr,
                                                 upload.callback());
  // No event loop has run since the calls, so a count of 1 shows that each callback ran before its
  // request method returned.
  for (const Outcome* outcome : {&post, &get, &upload}) {
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->body.isEmpty());
  }

  // One request online afterwards: if the offline ones had gone out, they would be ahead of it.
  platform::dispatch::runMainQueueUntilIdle();
  NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
  Outcome online;
  WdMHttpRequest::create()->sendPOSTRequest(url("/L1_mtp/app/meeting/join/J-1"), WdMHttpRequest::kMethodGet, json(),
                                            json(), online.callback());
  ASSERT_TRUE(waitFor([&] { return online.calls == 1; }));
  EXPECT_EQ(onlyRequest()["path"], "/L1_mtp/app/meeting/join/J-1");
}

// Here no reply arrives at all, unlike the 404 case, so the body is empty; the callback still
// comes through the main queue.
TEST_F(HttpRequestServerTest, DroppedConnectionGivesAnEmptyBody) {
  server_->script({{"method", "POST"}, {"path", "/L1_mtp/app/createMeeting"}, {"drop", true}});
  Outcome outcome;
  WdMHttpRequest::create()->sendPOSTRequest(url("/L1_mtp/app/createMeeting"), WdMHttpRequest::kMethodPost,
                                            json::object(), json(), outcome.callback());
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  EXPECT_TRUE(outcome.body.isEmpty());
  EXPECT_TRUE(outcome.onMainThread);
}

TEST_F(HttpRequestServerTest, CancelEndsTheTransferWithAnEmptyBody) {
  // The reply never comes, and the 20 s hang guard is shorter than the request's 30 s time-out, so
  // a time-out cannot pass for the cancel.
  server_->script({{"method", "GET"}, {"path", "/L1_mtp/internal/getToken"}, {"hang", true}});
  Outcome outcome;
  auto request = WdMHttpRequest::create();
  request->sendPOSTRequest(url("/L1_mtp/internal/getToken"), WdMHttpRequest::kMethodGet, json::object(), json(),
                           outcome.callback());
  // Waits until the request has arrived, so that cancel() meets a running transfer.
  ASSERT_TRUE(serviceSaw(1));
  request->cancel();
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  EXPECT_TRUE(outcome.body.isEmpty());
}

// Each kind of request gives up after its own time on the dispatch clock, not before.
class TimeoutTest;

struct TimeoutRow {
  const char* name;
  // Held in milliseconds so that 100 ms can be taken off exactly; the rows' whole seconds convert
  // without loss.
  std::chrono::milliseconds limit;
  // Starts the row's kind of request. It takes the fixture as an argument because the table is
  // built before any fixture exists.
  std::function<void(TimeoutTest&, Outcome&)> start;
};

// Passes on the protected url() and writeFile() through public methods, because the lambdas in the
// table are not members of the fixture.
class TimeoutTest : public HttpRequestServerTest, public testing::WithParamInterface<TimeoutRow> {
 public:
  std::string urlFor(const std::string& path) const { return url(path); }
  std::string hangingFile() { return writeFile("hang.zip", "zip"); }
};

TEST_P(TimeoutTest, HangingReplyTimesOutOnTheClock) {
  auto clock = std::make_shared<platform::dispatch::ManualClock>();
  // The manual clock must be in place before the request starts, since the time-out is measured on
  // the dispatch clock.
  platform::dispatch::ScopedClock installed(clock);
  // Scripts both methods on both paths, so whichever combination a row uses meets a hanging reply.
  for (const char* method : {"GET", "POST"}) {
    server_->script({{"method", method}, {"path", "/L1_mtp/internal/getToken"}, {"hang", true}});
    server_->script({{"method", method}, {"path", "/log/app/uploadLogZip"}, {"hang", true}});
  }
  Outcome outcome;
  GetParam().start(*this, outcome);
  // The clock moves only after the service has the request; otherwise the test could time out
  // something that was never sent.
  ASSERT_TRUE(serviceSaw(1));

  clock->advance(GetParam().limit - kJustBefore);
  // Runs both the main queue and Qt's pending events, so an answer given too early would be
  // counted before the check below.
  platform::dispatch::runMainQueueUntilIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(outcome.calls, 0) << "no answer before the time-out";

  // Brings the total to exactly the limit, 29.9 s + 0.1 s = 30 s for the first row, without the
  // test waiting that long in real time.
  clock->advance(kJustBefore);
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  EXPECT_TRUE(outcome.body.isEmpty());
}

// The GET and the file upload share the 30 s limit, while the separate upload class has 60 s, so
// the last row would fail if it took over the shorter one.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimeoutTest,
    testing::Values(
        TimeoutRow{"GetAfterThirtySeconds", std::chrono::seconds(30),
                   [](TimeoutTest& self, Outcome& outcome) {
                     WdMHttpRequest::create()->sendPOSTRequest(self.urlFor("/L1_mtp/internal/getToken"),
                                                               WdMHttpRequest::kMethodGet, json::object(), json(),
                                                               outcome.callback());
                   }},
        TimeoutRow{"FileUploadAfterThirtySeconds", std::chrono::seconds(30),
                   [](TimeoutTest& self, Outcome& outcome) {
                     WdMHttpRequest::create()->uploadFileRequestUrl("log/app/uploadLogZip", self.hangingFile(), "log",
                                                                    json::object(), nullptr, outcome.callback());
                   }},
        TimeoutRow{"UploadRequestAfterSixtySeconds", std::chrono::seconds(60),
                   [](TimeoutTest& self, Outcome& outcome) {
                     WdUploadRequest::create()->sendPOSTRequestForUpload(
                         self.urlFor("/log/app/uploadLogZip"), "zip", json{{"filename", "a.zip"}, {"mimeType", "application/zip"}},
                         nullptr, outcome.callback());
                   }}),
    rowName<TimeoutRow>);

// --- Uploads ---

TEST_F(HttpRequestServerTest, FileUploadSendsLowerCaseNameAndUploadHeaders) {
  QvMeetingSdkConfig::shared().setBizId("wdyhyapp");
  QvMeetingSdkConfig::shared().setSessionId("S-9");
  // The content holds a line break followed by dashes, much like a delimiter line, to show that
  // the file is not cut there.
  const QByteArray bytes("PK\x03\x04zip-bytes\r\n--not-a-boundary");
  // The upper-case extension is the point: ".ZIP" joined to the given name "log" must be sent as
  // "log.zip", and the name ARCHIVE is dropped.
  const std::string path = writeFile("ARCHIVE.ZIP", bytes);

  Outcome outcome;
  WdMHttpRequest::create()->uploadFileRequestUrl("log/app/uploadLogZip", path, "log",
                                                 json{{"uploadType", "1"}, {"deviceType", "5"}}, nullptr,
                                                 outcome.callback());
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  EXPECT_TRUE(outcome.onMainThread);
  EXPECT_TRUE(json::accept(outcome.body.toStdString())) << outcome.body.toStdString();

  const json request = onlyRequest();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], "/log/app/uploadLogZip");
  EXPECT_EQ(request["violations"], json::array()) << "the service's own upload checks";
  EXPECT_EQ(headerOf(request, "X-Platform"), "iOS");
  EXPECT_EQ(headerOf(request, "File-Name"), "log.zip");
  // Unlike GET, where a business other than "wdzs" sends the bearer token, the file upload carries
  // the session id here too.
  EXPECT_EQ(headerOf(request, "X-Session-Id"), "S-9") << "whatever the business";
  EXPECT_EQ(headerOf(request, "Authorization"), std::nullopt);
  EXPECT_EQ(headerOf(request, "X-Biz-Id"), "wdyhyapp");
  EXPECT_EQ(headerOf(request, "X-BIZ-VER"), "2.0.1");
  EXPECT_EQ(headerOf(request, "X-Client-Lang"), WdMHttpRequest::clientLanguage());
  // The boundary named here has to be the one used inside the body, or the service could not split
  // it into the parts checked below.
  EXPECT_EQ(headerOf(request, "Content-Type"), std::string("multipart/form-data; boundary=") + WdMHttpRequest::kBoundary);
  ASSERT_EQ(request["files"].size(), 1u) << request.dump(2);
  const json file = request["files"][0];
  EXPECT_EQ(file["field"], "file");
  EXPECT_EQ(file["filename"], "log.zip");
  EXPECT_EQ(file["size"], bytes.size());
  // Size and hash together show that the bytes arrived unchanged, the line break and dashes
  // included.
  EXPECT_EQ(file["sha256"], QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
  // The whole object is compared, so an additional form field would fail the test as well.
  EXPECT_EQ(request["form"], (json{{"uploadType", "1"}, {"deviceType", "5"}}));
}

TEST_F(HttpRequestServerTest, UploadRequestReportsProgressOnTheMainThread) {
  const QByteArray bytes(64 * 1024, 'x');
  std::vector<double> progress;
  bool progressOnMain = true;
  Outcome outcome;
  WdUploadRequest::create()->sendPOSTRequestForUpload(
      url("/log/app/uploadLogZip"), bytes, json{{"filename", "shot.png"}, {"mimeType", "image/png"}},
      [&](double fraction) {
        progress.push_back(fraction);
        // Once false it stays false, so a single report from another thread is enough to fail the
        // check at the end.
        progressOnMain = progressOnMain && platform::dispatch::isMainThread();
      },
      outcome.callback());
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  EXPECT_TRUE(outcome.onMainThread);
  EXPECT_FALSE(outcome.body.isEmpty());
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  // Progress may repeat a value but never fall, and the last report must be the full 1.0.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(progressOnMain);

  const json request = onlyRequest();
  EXPECT_EQ(headerOf(request, "Content-Type"), "multipart/form-data; boundary=UploadBoundary");
  EXPECT_EQ(headerOf(request, "Charset"), "utf-8");
  EXPECT_EQ(headerOf(request, "X-Platform"), "macos");
  EXPECT_EQ(headerOf(request, "X-Biz-Id"), "wdzs");
  // Neither credential is sent by this class, although SetUp configures both and the business is
  // "wdzs".
  EXPECT_EQ(headerOf(request, "X-Session-Id"), std::nullopt);
  EXPECT_EQ(headerOf(request, "Authorization"), std::nullopt);
  ASSERT_EQ(request["files"].size(), 1u) << request.dump(2);
  EXPECT_EQ(request["files"][0]["filename"], "shot.png");
  EXPECT_EQ(request["files"][0]["size"], bytes.size());
}

}  // namespace wdm_http_request_server_test
