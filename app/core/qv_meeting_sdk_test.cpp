/*
 * Drives the entry calls of the meeting module from outside and checks what they leave in the
 * session configuration, the room manager and the window. The first group feeds launch records and
 * runs the main queue by hand, since records are applied there and not at the call. The second
 * group sends create and join requests to a local reference server and waits for a window or a
 * delegate result. A fixed clock makes time stamps comparable, and the fixtures clear the shared
 * state around each test.
 */
#include "app/core/qv_meeting_sdk.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_create_model.h"
#include "app/core/qv_meeting_join_model.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/wall_clock.h"
#include "app/core/wdm_http_request.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QWidget>

#include <functional>

namespace qv_meeting_sdk_test {

using nlohmann::json;

// The clock is pinned to this value, so stored times can be compared exactly; a time still at 0
// was not written.
constexpr int64_t kNow = 1766116800000;

using testsupport::waitUntil;

// Builds a complete launch record, so a test names just the fields it is about. The url carries
// the version marker with 2.0.1, and there is no XBizId, which leaves the default business id in
// force.
std::shared_ptr<QvMeetingPreModuleModel> record(const json& overrides = json::object()) {
  json object = {{"accountId", "acc-1"},   {"name", "演示"},
                 {"pmi", "880"},           {"meetingId", "m-1"},
                 {"token", "tok"},         {"jwtToken", "jwt"},
                 {"sessionId", "sid"},     {"serverUrl", "http://127.0.0.1:9"},
                 {"webUrl", "http://127.0.0.1:9/web"},
                 {"sdkRtcUrl", "http://127.0.0.1:7/rtc"},
                 {"zdUrl", json::array({"http://a", "http://b"})},
                 {"sdkAppId", "app-1"},    {"sdkJwtToken", "rtc-jwt"},
                 {"accessIp", "127.0.0.1"}, {"accessPort", "1720"},
                 {"clientType", "11"},     {"XClientAgent", "agent"},
                 {"zdRtcInfo", json::array({{{"k", "v"}}})},
                 {"url", "ws://127.0.0.1:9/ws?X-BIZ-VER=2.0.1"}};
  // Replaces or adds whole top-level keys without merging inside them: a text given for zdUrl
  // takes the place of the array.
  object.update(overrides);
  return std::make_shared<QvMeetingPreModuleModel>(QvMeetingPreModuleModel::fromJson(object));
}

// Cleans the settings and the room manager before and after each test. The room manager matters
// most: a record left in it would make the next entry call drop its own.
class QvMeetingSDKTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    setWallClockForTesting([] { return kNow; });
  }
  void TearDown() override {
    // Runs first because blocks still queued may open windows, which start requests. Counting
    // before that could see zero too early.
    platform::dispatch::runMainQueueUntilIdle();
    // The windows ask the (refusing) service for their settings: those
    // requests must end before the next row or the process does.
    EXPECT_TRUE(waitUntil([] { return WdMHttpRequest::liveCount() == 0; })) << WdMHttpRequest::liveCount();
    // Cleared after the wait, so that a late reply does not meet state already prepared for the
    // next test.
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    setWallClockForTesting({});
  }

  // Null when no window was stored and also when the stored controller is of another type. Static,
  // so the waiting lambdas can call it without capturing the fixture.
  static std::shared_ptr<QvMeetingWindowCtl> meetingWindow() {
    return std::dynamic_pointer_cast<QvMeetingWindowCtl>(QvMeetingSdkConfig::shared().meetingWindowCtl());
  }
};

// A plain TEST: the version is built from constants and needs no shared state.
TEST(QvMeetingSDKVersion, ShortVersionWithBuildNumber) { EXPECT_EQ(QvMeetingSDK::sdkVersion(), "1.0.0(1)"); }

TEST_F(QvMeetingSDKTest, DirectEntryCopiesRecordAndShowsTheWindow) {
  // Names a business id other than the default "wdzs", so the check below can tell a copied id
  // from a defaulted one.
  auto info = record({{"XBizId", "wdyhyapp"}});
  QvMeetingSDK::enterRoomWithPreModuleInfo(info);
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().preModel(), nullptr) << "applied on the main queue, not at once";
  // Applies the record and makes the window; the values checked from here on do not exist before
  // this call.
  platform::dispatch::runMainQueueUntilIdle();

  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  EXPECT_EQ(config.bizId(), "wdyhyapp");
  EXPECT_EQ(config.sdkRtcUrl(), "http://127.0.0.1:7/rtc");
  EXPECT_EQ(config.zdUrl(), json::array({"http://a", "http://b"}));
  EXPECT_EQ(config.sdkAppId(), "app-1");
  EXPECT_EQ(config.accessPort(), "1720");
  EXPECT_EQ(config.accessIp(), "127.0.0.1");
  EXPECT_EQ(config.sdkJwtToken(), "rtc-jwt");
  // The record's zdRtcInfo array arrives as compact JSON text, not as a JSON value.
  EXPECT_EQ(config.customAuthJson(), "[{\"k\":\"v\"}]");
  EXPECT_EQ(config.startTime(), kNow);
  EXPECT_EQ(config.accountId(), "acc-1");
  EXPECT_EQ(config.jwtToken(), "jwt");
  EXPECT_EQ(config.token(), "tok");
  EXPECT_EQ(config.accountName(), "演示");
  EXPECT_EQ(config.pmi(), "880");
  EXPECT_EQ(config.baseUrl(), "http://127.0.0.1:9");
  EXPECT_EQ(config.webUrl(), "http://127.0.0.1:9/web");
  EXPECT_EQ(config.XClientAgent(), "agent");

  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  // Compares pointers: the manager holds the very object passed in, not a copy.
  EXPECT_EQ(room.preModel(), info);
  // The record was built without a version field. The entry call cut it out of the url and wrote
  // it back into the caller's object.
  EXPECT_EQ(info->XBIZVER(), "2.0.1");
  // Direct entry stamps the window time; the waiting-room test below expects 0 instead.
  EXPECT_EQ(room.windowCreateTime(), kNow);
  ASSERT_NE(meetingWindow(), nullptr);
  EXPECT_TRUE(meetingWindow()->window()->isVisible());
  EXPECT_NE(meetingWindow()->rootViewCtl(), nullptr);
}

TEST_F(QvMeetingSDKTest, SecondRecordIsDropped) {
  QvMeetingSDK::enterRoomWithPreModuleInfo(record());
  platform::dispatch::runMainQueueUntilIdle();
  // Both pointers are kept to compare identity later: an equal but newly built record or window
  // would be a failure.
  const auto first = QvMeetingCrtRoomInfoMgr::shared().preModel();
  const auto firstWindow = meetingWindow();

  // Captured by reference, so it has to live until the queue has been run.
  bool finished = false;
  QvMeetingSDK::waitRoomWithPreModuleInfo(record({{"accountId", "acc-2"}, {"XBizId", "other"}}),
                                          [&] { finished = true; });
  // Tries the second entry path as well, since both must respect the record already held. The
  // accounts differ (acc-2, acc-3), so a value that slipped through would show which call it came
  // from.
  QvMeetingSDK::enterRoomWithPreModuleInfo(record({{"accountId", "acc-3"}}));
  platform::dispatch::runMainQueueUntilIdle();

  // The callback belongs to the dropped record and must not run with it.
  EXPECT_FALSE(finished);
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().preModel(), first);
  EXPECT_EQ(QvMeetingSdkConfig::shared().accountId(), "acc-1");
  // Still the default, because the first record names no business id. The value "other" would mean
  // the dropped record had been applied in part.
  EXPECT_EQ(QvMeetingSdkConfig::shared().bizId(), "wdzs");
  EXPECT_EQ(meetingWindow(), firstWindow);
}

TEST_F(QvMeetingSDKTest, RecordFieldsThatAreTakenOnlyWhenWellFormed) {
  // xBizVer is expected on the record itself, zdUrl in the configuration.
  struct Row {
    const char* proves;
    json overrides;
    std::optional<std::string> xBizVer;
    json zdUrl;
  };
  // The text behind the marker is kept whole, including "&t=1". In the second row the record
  // brings its own version "kept", which shows that a doubled marker neither changes nor clears
  // it. The last row expects JSON null, the state after a reset, since a text is not accepted for
  // zdUrl.
  const Row rows[] = {
      {"marker once sets the version", {{"url", "ws://h/ws?X-BIZ-VER=3.1&t=1"}}, "3.1&t=1", json::array({"http://a", "http://b"})},
      {"marker twice leaves the version", {{"url", "ws://h?X-BIZ-VER=1&X-BIZ-VER=2"}, {"XBIZVER", "kept"}}, "kept",
       json::array({"http://a", "http://b"})},
      {"no marker leaves the version", {{"url", "ws://h/ws"}}, std::nullopt, json::array({"http://a", "http://b"})},
      {"zdUrl as a text is not taken", {{"zdUrl", "http://a"}}, "2.0.1", json()},
  };
  for (const Row& row : rows) {
    // The fixture is run by hand between rows: with the previous record still held, the next one
    // would be dropped and its row would test nothing.
    TearDown();
    SetUp();
    auto info = record(row.overrides);
    QvMeetingSDK::enterRoomWithPreModuleInfo(info);
    platform::dispatch::runMainQueueUntilIdle();
    // nullopt stands for a version that was not set, which is not the same as an empty text.
    EXPECT_EQ(info->XBIZVER(), row.xBizVer) << row.proves;
    EXPECT_EQ(QvMeetingSdkConfig::shared().zdUrl(), row.zdUrl) << row.proves;
  }
}

TEST_F(QvMeetingSDKTest, WaitingRoomEntryRunsTheStarterAndAdmissionOpensTheWindow) {
  bool finished = false;
  // First half of the waiting-room path: the record is taken and the callback runs, but there is
  // no window and no window time yet.
  QvMeetingSDK::waitRoomWithPreModuleInfo(record(), [&] { finished = true; });
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_TRUE(finished);
  EXPECT_NE(QvMeetingCrtRoomInfoMgr::shared().preModel(), nullptr);
  EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr);
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().windowCreateTime(), 0);

  // Admission takes no record; it relies on the one the waiting room left behind.
  QvMeetingSDK::waitRoomEnterMeeting();
  platform::dispatch::runMainQueueUntilIdle();
  ASSERT_NE(meetingWindow(), nullptr);
  EXPECT_TRUE(meetingWindow()->window()->isVisible());
  // Still 0 with the window open: on this path the window time is not stamped, unlike on direct
  // entry.
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().windowCreateTime(), 0);
}

TEST_F(QvMeetingSDKTest, CreateRequestDefaultsAndOptionalKeys) {
  // With neither nickname nor title, this name has to turn up three times: as realName, as
  // roleName and at the start of the title.
  QvMeetingSdkConfig::shared().setAccountName("李四");
  QvMeetingConfigInfo plain;
  const json defaults = QvMeetingSDK::createParamDic(plain);
  // Comparing the whole object also proves that memberIds and pd are absent when not given. JSON
  // types count too: "0" and 0 are not equal, nor are "0" and false.
  EXPECT_EQ(defaults, json({{"realName", "李四"},
                            {"roleName", "李四"},
                            {"title", "李四的云会议"},
                            {"password", ""},
                            {"type", "2"},
                            {"via", "18"},
                            {"transOn", false},
                            {"attendeeCtrl", "0"},
                            {"saveSummary", "0"},
                            {"screenWatermark", "0"},
                            {"meetingRoomType", 2},
                            {"maxPersonCount", 25},
                            {"useZdSdk", 1},
                            {"transcribe", 1}}));

  // Every setting differs from its default, so a key that ignored its setter would be noticed.
  QvMeetingConfigInfo full;
  full.setNickname("昵称");
  full.setMeetingTitle("周会");
  full.setPassword("12");
  full.setTransOn(true);
  full.setCompanyLimit(true);
  full.setSaveSummary(true);
  full.setScreenWatermark(true);
  full.setMeetingRoomType(5);
  full.setMemberIds({"u1", "u2"});
  full.setPd("pd-1");
  const json given = QvMeetingSDK::createParamDic(full);
  EXPECT_EQ(given["roleName"], "昵称");
  EXPECT_EQ(given["title"], "周会");
  // The nickname replaces roleName but not realName, which stays the account name.
  EXPECT_EQ(given["realName"], "李四");
  EXPECT_EQ(given["transOn"], true);
  // Comes from setCompanyLimit(true).
  EXPECT_EQ(given["attendeeCtrl"], "1");
  EXPECT_EQ(given["saveSummary"], "1");
  EXPECT_EQ(given["screenWatermark"], "1");
  EXPECT_EQ(given["meetingRoomType"], 5);
  EXPECT_EQ(given["memberIds"], json::array({"u1", "u2"}));
  EXPECT_EQ(given["pd"], "pd-1");

  // The default title follows the nickname when there is one, ahead of the account name.
  QvMeetingConfigInfo nicknameOnly;
  nicknameOnly.setNickname("昵称");
  EXPECT_EQ(QvMeetingSDK::createParamDic(nicknameOnly)["title"], "昵称的云会议");
}

// --- Create and join through the reference meeting service ---

class ResultRecorder final : public QvMeetingSdkConfigDelegate {
 public:
  // Code and message are joined with "|" so one comparison covers both. Even two empty arguments
  // leave "|", so an empty text means the method was not called.
  void qvmeetingCreateResult(const std::string& code, const std::string& message) override {
    created = code + "|" + message;
  }
  void qvmeetingJoinResult(const std::string& code, const std::string& message) override {
    joined = code + "|" + message;
  }
  std::string created;
  std::string joined;
};

// Adds a local meeting service, an account and a recording delegate to the clean state of the base
// fixture.
class QvMeetingSDKServiceTest : public QvMeetingSDKTest {
 protected:
  // Started once per suite and not per test. The derived offline suite inherits this and starts
  // its own.
  static void SetUpTestSuite() { server_ = testsupport::ReferenceServer::start("meeting_service.py", {"--lenient"}); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    // Must come first: it resets the configuration, and would wipe the url, account and delegate
    // set below.
    QvMeetingSDKTest::SetUp();
    // Forgets the requests of earlier tests, so requests().at(0) is the first one of this test.
    server_->reset();
    QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
    config.setBaseUrl(server_->baseUrl());
    config.setAccountId("acc-9");
    config.setAccountName("王五");
    config.setDelegate(recorder_);
    // Pins the network state, so the result does not depend on the machine's real connection.
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
  }
  void TearDown() override {
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    QvMeetingSDKTest::TearDown();
  }

  static std::unique_ptr<testsupport::ReferenceServer> server_;
  // The configuration holds the delegate weakly, so this member keeps it alive. Each test gets a
  // new fixture object and with it an empty recorder.
  std::shared_ptr<ResultRecorder> recorder_ = std::make_shared<ResultRecorder>();
};

std::unique_ptr<testsupport::ReferenceServer> QvMeetingSDKServiceTest::server_;

TEST_F(QvMeetingSDKServiceTest, CreateFillsTheCreateModelAndOpensTheWindow) {
  QvMeetingConfigInfo info;
  info.setTransOn(true);
  QvMeetingSDK::createMeeting(info);
  // ASSERT, because the checks that follow make no sense without a window and would fail in
  // confusing ways.
  ASSERT_TRUE(waitUntil([] { return meetingWindow() != nullptr; }));

  // at() throws if nothing was sent, which fails the test instead of reading past the end.
  const json request = server_->requests().at(0);
  EXPECT_EQ(request["json"]["title"], "王五的云会议");
  EXPECT_EQ(request["json"]["maxPersonCount"], 25);
  auto model = QvMeetingCrtRoomInfoMgr::shared().createModel();
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->meetingId().empty());
  EXPECT_FALSE(model->pmi().empty());
  // For a created meeting the room id and the personal number are one and the same.
  EXPECT_EQ(model->roomId(), model->pmi());
  // Creator id and name are those of the configured account.
  EXPECT_EQ(model->creator(), "acc-9");
  EXPECT_EQ(model->creatorName(), "王五");
  // The request carries transcribe as the number 1; the model answers a text.
  EXPECT_EQ(model->transcribe(), "1");
  EXPECT_EQ(model->muteWhenJoin(), "0");
  EXPECT_EQ(QvMeetingSdkConfig::shared().sdkAppId(), "corandel-reference");
  EXPECT_EQ(QvMeetingSdkConfig::shared().startTime(), kNow);
  // Success is shown by the window alone: the delegate is not called with the success code.
  EXPECT_TRUE(recorder_->created.empty());
}

TEST_F(QvMeetingSDKServiceTest, JoinReplyFallbacks) {
  // Scripts one reply with gaps on purpose: initiatorName is present but empty, muteWhenJoin is
  // missing, and the numbers come under the keys onShowMeetingId and connectMeetingId.
  server_->script({{"method", "POST"},
                   {"path", "/L1_mtp/app/joinMeeting"},
                   {"times", 1},
                   {"reply",
                    {{"json",
                      {{"retcode", "000000"},
                       {"desc", "success"},
                       {"biz",
                        {{"onShowMeetingId", "555"},
                         {"connectMeetingId", "mid-5"},
                         {"creatorId", "creator-by-id"},
                         {"initiatorId", "initiator-by-id"},
                         {"initiatorName", ""},
                         {"creatorName", "创建者"},
                         {"allSoundOff", "1"},
                         {"meeting_node_url", "127.0.0.1:9/ws"}}}}}}}});
  QvMeetingSDK::joinMeetingWithPmi("555", "pw");
  ASSERT_TRUE(waitUntil([] { return meetingWindow() != nullptr; }));

  auto model = QvMeetingCrtRoomInfoMgr::shared().joinModel();
  ASSERT_NE(model, nullptr);
  // One reply field, onShowMeetingId, fills both the personal number and the room id, while the
  // meeting id comes from connectMeetingId.
  EXPECT_EQ(model->pmi(), "555");
  EXPECT_EQ(model->roomId(), "555");
  EXPECT_EQ(model->meetingId(), "mid-5");
  EXPECT_EQ(model->creator(), "creator-by-id");
  EXPECT_EQ(model->initiator(), "initiator-by-id");
  // The empty initiatorName counts as none, so the creator's name takes its place. The initiator's
  // id was given and is kept.
  EXPECT_EQ(model->initiatorName(), "创建者");
  // The text "1" in the reply reads as true, and the missing muteWhenJoin reads as false.
  EXPECT_TRUE(model->allSoundOff());
  EXPECT_FALSE(model->muteWhenJoin());
  // Comes from the configured account; the reply has no such field.
  EXPECT_EQ(model->userName(), "王五");
  const json request = server_->requests().at(0);
  // What the caller passed as pmi goes out under the key meetingId.
  EXPECT_EQ(request["json"]["meetingId"], "555");
  EXPECT_EQ(request["json"]["password"], "pw");
}

TEST_F(QvMeetingSDKServiceTest, RefusedJoinGoesToTheDelegateOnly) {
  // A reply with a code other than "000000" and no biz part, as for a meeting that has ended.
  server_->script({{"method", "POST"},
                   {"path", "/L1_mtp/app/joinMeeting"},
                   {"times", 1},
                   {"reply", {{"json", {{"retcode", "100258"}, {"desc", "会议已结束"}}}}}});
  QvMeetingSDK::joinMeetingWithPmi("555", "");
  ASSERT_TRUE(waitUntil([this] { return !recorder_->joined.empty(); }));
  // Code and description reach the delegate unchanged.
  EXPECT_EQ(recorder_->joined, "100258|会议已结束");
  EXPECT_EQ(meetingWindow(), nullptr);
}

// Offline the REST layer answers the fixed failure envelope, whose code is
// under "code": both results must still carry it.
struct OfflineCase {
  const char* name;
  // Chooses the call and, with it, which of the recorder's two texts is checked.
  bool create;
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring that base in a second time.
class QvMeetingSDKOfflineTest : public QvMeetingSDKServiceTest, public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(QvMeetingSDKOfflineTest, NetworkFailureCodeReachesTheDelegate) {
  // Overrides the reachable state that SetUp() has just forced, and must come before the call
  // under test.
  NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
  if (GetParam().create) {
    QvMeetingSDK::createMeeting(QvMeetingConfigInfo());
  } else {
    QvMeetingSDK::joinMeetingWithPmi("555", "pw");
  }
  // A reference, so the waiting lambda sees the text once the delegate has written it. A copy
  // would stay empty until the wait ran out.
  const std::string& result = GetParam().create ? recorder_->created : recorder_->joined;
  ASSERT_TRUE(waitUntil([&] { return !result.empty(); }));
  EXPECT_EQ(result, "999999|网络异常，请检查网络设置");
  EXPECT_EQ(meetingWindow(), nullptr);
  // The failure was answered locally: no request reached the server.
  EXPECT_TRUE(server_->requests().empty());
}

// The last argument names the instances after their rows. Test names must be unique and made of
// letters, digits or underscores, so keep new row names to that.
INSTANTIATE_TEST_SUITE_P(Rows, QvMeetingSDKOfflineTest,
                         ::testing::Values(OfflineCase{"Create", true}, OfflineCase{"Join", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace qv_meeting_sdk_test
