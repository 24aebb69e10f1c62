/*
 * Checks the session settings against their reading rules: defaults, fixed answers, the gate on
 * the business id, url splitting, and the version taken from the launch record. Most rules are
 * rows of one table, each arranging a fresh configuration and comparing one answer as text. The
 * version tests also put records into the room manager, and the last test watches which result
 * calls reach a delegate. Settings and room manager are shared by the process, so the fixture
 * cleans both around each test.
 */
#include "app/core/qv_meeting_sdk_config.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv_meeting_sdk_config_test {

class SdkConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvMeetingSdkConfig::shared().resetForTesting();
    // xBizVer() looks at the record held here, so cleaning the settings alone would let a record
    // from another test decide the version.
    QvMeetingCrtRoomInfoMgr::shared().prepareForPreModel();
  }
  // Cleans up afterwards too, so that tests with other fixtures in the same process don't inherit
  // these settings.
  void TearDown() override { SetUp(); }
};

// One rule as a row: arrange changes a fresh configuration, read fetches one answer. Answers are
// texts so that boolean and string getters fit the same table.
struct GetterCase {
  const char* name;
  std::function<void(QvMeetingSdkConfig&)> arrange;
  std::function<std::string(QvMeetingSdkConfig&)> read;
  std::string expected;
};

std::string yesNo(bool value) { return value ? "YES" : "NO"; }

TEST_F(SdkConfigTest, GetterRules) {
  // The business-id rows come in pairs, one id that passes the gate and one that does not. The rtc
  // url rows check domain and port separately, since a path stays on whichever comes last: on the
  // domain without a port, otherwise on the port.
  const GetterCase cases[] = {
      {"fresh bizId is the default business", [](auto&) {}, [](auto& c) { return c.bizId(); }, "wdzs"},
      {"fresh configuration is the meeting app", [](auto&) {}, [](auto& c) { return yesNo(c.isQvMeetingApp()); }, "YES"},
      {"second business id is the meeting app too", [](auto& c) { c.setBizId("wdyhyapp"); },
       [](auto& c) { return yesNo(c.isQvMeetingApp()); }, "YES"},
      {"another business is not the meeting app", [](auto& c) { c.setBizId("other"); },
       [](auto& c) { return yesNo(c.isQvMeetingApp()); }, "NO"},
      {"session id answered for the meeting app", [](auto& c) { c.setSessionId("S1"); },
       [](auto& c) { return c.sessionId(); }, "S1"},
      {"session id hidden for another business", [](auto& c) { c.setBizId("other"); c.setSessionId("S1"); },
       [](auto& c) { return c.sessionId(); }, ""},
      {"feedback shown for the meeting app", [](auto& c) { c.setDisplayFeedback(true); },
       [](auto& c) { return yesNo(c.displayFeedback()); }, "YES"},
      {"feedback gated off for another business", [](auto& c) { c.setBizId("other"); c.setDisplayFeedback(true); },
       [](auto& c) { return yesNo(c.displayFeedback()); }, "NO"},
      {"client type is fixed whatever was stored", [](auto& c) { c.setClientType("7"); },
       [](auto& c) { return c.clientType(); }, "11"},
      {"debug mode is fixed on", [](auto& c) { c.setDebugMode(false); },
       [](auto& c) { return yesNo(c.debugMode()); }, "YES"},
      {"language defaults to cn", [](auto&) {}, [](auto& c) { return c.language(); }, "cn"},
      {"language keeps a set value", [](auto& c) { c.setLanguage("en"); }, [](auto& c) { return c.language(); }, "en"},
      {"isThisMyId of the empty text is NO even with an empty account", [](auto&) {},
       [](auto& c) { return yesNo(c.isThisMyId("")); }, "NO"},
      {"isThisMyId of the own account", [](auto& c) { c.setAccountId("A1"); },
       [](auto& c) { return yesNo(c.isThisMyId("A1")); }, "YES"},
      {"isThisMyId of another account", [](auto& c) { c.setAccountId("A1"); },
       [](auto& c) { return yesNo(c.isThisMyId("A2")); }, "NO"},
      {"rtc url with host and port: domain", [](auto& c) { c.setSdkRtcUrl("wss://rtc.example:8443"); },
       [](auto& c) { return c.sdkRtcUrlDomain(); }, "rtc.example"},
      {"rtc url with host and port: port", [](auto& c) { c.setSdkRtcUrl("wss://rtc.example:8443"); },
       [](auto& c) { return c.sdkRtcUrlPort(); }, "8443"},
      {"rtc url with path and no port: domain keeps the path", [](auto& c) { c.setSdkRtcUrl("https://rtc.example/x"); },
       [](auto& c) { return c.sdkRtcUrlDomain(); }, "rtc.example/x"},
      {"rtc url with path and no port: port is a dash", [](auto& c) { c.setSdkRtcUrl("https://rtc.example/x"); },
       [](auto& c) { return c.sdkRtcUrlPort(); }, "-"},
      {"rtc url with port and path: port keeps the path", [](auto& c) { c.setSdkRtcUrl("https://rtc.example:8443/x"); },
       [](auto& c) { return c.sdkRtcUrlPort(); }, "8443/x"},
      {"rtc url without a host piece keeps the old domain",
       [](auto& c) { c.setSdkRtcUrl("wss://old.example:1"); c.setSdkRtcUrl("plain"); },
       [](auto& c) { return c.sdkRtcUrlDomain() + "|" + c.sdkRtcUrlPort(); }, "old.example|-"},
      {"server domain unset without a base url", [](auto&) {}, [](auto& c) { return c.domain_zy(); },
       "Err_Env_Not_Set_In_InitContext"},
      {"server domain is the host of the base url", [](auto& c) { c.setBaseUrl("https://meet.example:443/api"); },
       [](auto& c) { return c.domain_zy(); }, "meet.example"},
  };
  for (const GetterCase& row : cases) {
    // Adds the row's name to a failure message, which otherwise would point at the same line for
    // every row.
    SCOPED_TRACE(row.name);
    // SetUp() runs once for the whole table, so each row resets by itself. Without this the
    // business id "other" of one row would hide the session id in a later one.
    QvMeetingSdkConfig::shared().resetForTesting();
    row.arrange(QvMeetingSdkConfig::shared());
    EXPECT_EQ(row.read(QvMeetingSdkConfig::shared()), row.expected);
  }
}

TEST_F(SdkConfigTest, XBizVerDefaultsWithoutRecordAndIsNeverRecomputed) {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  // This first read is part of the test: it stores the default. The record that arrives afterwards
  // carries 2.0.1 but is not consulted any more, so the second read must give the same answer.
  EXPECT_EQ(config.xBizVer(), "1.9.0009");
  auto record = std::make_shared<QvMeetingPreModuleModel>();
  record->setXBIZVER("2.0.1");
  QvMeetingCrtRoomInfoMgr::shared().setPreModel(record);
  EXPECT_EQ(config.xBizVer(), "1.9.0009");
}

TEST_F(SdkConfigTest, XBizVerComesFromTheLaunchRecordUnlessNullText) {
  struct Row {
    const char* name;
    // Optional, to tell a record whose version was not set from one holding an empty text.
    std::optional<std::string> recordValue;
    std::string expected;
  } rows[] = {
      {"record value taken", std::string("2.0.1"), "2.0.1"},
      {"null word in the record gives the default", std::string("(null)"), "1.9.0009"},
      {"empty record value gives the default", std::string(""), "1.9.0009"},
      {"absent record value gives the default", std::nullopt, "1.9.0009"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The version is kept once read. Without a reset the first row's "2.0.1" would be answered to
    // the rows that expect the default.
    QvMeetingSdkConfig::shared().resetForTesting();
    auto record = std::make_shared<QvMeetingPreModuleModel>();
    // For the last row the setter is skipped, so the field stays as the model's constructor leaves
    // it.
    if (row.recordValue) record->setXBIZVER(*row.recordValue);
    QvMeetingCrtRoomInfoMgr::shared().setPreModel(record);
    EXPECT_EQ(QvMeetingSdkConfig::shared().xBizVer(), row.expected);
  }
}

// Overrides just the join method, so a create result falls through to the empty body of the base
// class.
struct RecordingDelegate : QvMeetingSdkConfigDelegate {
  std::string seen;
  void qvmeetingJoinResult(const std::string& code, const std::string& message) override {
    seen = "join " + code + " " + message;
  }
};

TEST_F(SdkConfigTest, ResultCallsReachOnlyImplementedDelegateMethods) {
  // This local pointer is the sole owner, since the configuration holds the delegate weakly. That
  // is what makes the reset() further down destroy it.
  auto delegate = std::make_shared<RecordingDelegate>();
  QvMeetingSdkConfig::shared().setDelegate(delegate);
  QvMeetingSdkConfig::onCreateResult("1", "create");  // not implemented: nothing
  EXPECT_EQ(delegate->seen, "");
  QvMeetingSdkConfig::onJoinResult("000000", "ok");
  EXPECT_EQ(delegate->seen, "join 000000 ok");
  delegate.reset();  // held weakly: a gone delegate is simply not called
  // Nothing is left to compare: the test passes if this call returns without touching the
  // destroyed delegate.
  QvMeetingSdkConfig::onJoinResult("1", "x");
}

}  // namespace qv_meeting_sdk_config_test
