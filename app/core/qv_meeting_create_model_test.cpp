/*
 * Checks the create model's request fields, getters, URL and reply handling against a
 * configuration with known values. The fixture fills the shared configuration, fixes the wall
 * clock and installs a delegate that records the reported results. Most tests call the model
 * directly; the last one goes through createMeeting() with the network forced offline.
 * Configuration, clock and network state are process-wide, which is why TearDown resets all three.
 */
#include "app/core/qv_meeting_create_model.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_user_authentication.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// Keeps code and message pairs in order of arrival, so a test can check the number of reports as
// well as their content.
class RecordingDelegate : public QvMeetingSdkConfigDelegate {
 public:
  void qvmeetingCreateResult(const std::string& code, const std::string& message) override {
    results.emplace_back(code, message);
  }
  std::vector<std::pair<std::string, std::string>> results;
};

class QvMeetingCreateModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
    config.resetForTesting();
    config.setPmi("8800");
    config.setAccountId("A1");
    // The space and the "&" are there for the URL test: both have to be percent-encoded to survive
    // in a query.
    config.setAccountName("Ada Lovelace&Co");
    config.setSessionId("S-secret");
    config.setDelegate(delegate_);
    // A fixed time makes the URL's "t" parameter predictable.
    setWallClockForTesting([] { return int64_t{1766116800123}; });
  }
  void TearDown() override {
    setWallClockForTesting({});
    // Undoes the offline state forced by the last test; the singleton would otherwise carry it
    // into later tests.
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    QvMeetingSdkConfig::shared().resetForTesting();
  }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(QvMeetingCreateModelTest, ParamDicKeysInOrderWithDefaults) {
  QvMeetingCreateModel model;
  // Comparing the dumped text checks the key order as well as the values, which a comparison key
  // by key would miss.
  EXPECT_EQ(model.paramDic().dump(),
            R"({"pmi":"8800","creatorName":"Ada Lovelace&Co","title":"Ada Lovelace&Co的远程会议","clientType":"11",)"
            R"("transcribe":"","muteWhenJoin":"","randomPmi":0,"userIdList":[]})");
}

TEST_F(QvMeetingCreateModelTest, ParamDicCarriesValuesAndPasswordLast) {
  struct Row {
    const char* name;
    const char* password;
    bool hasPassword;
  } rows[] = {
      {"empty password: no password key", "", false},
      {"password present: last key", "pw&1", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvMeetingCreateModel model;
    model.setCreatorName("Grace");
    model.setTranscribe("1");
    model.setMuteWhenJoin("0");
    model.setRandomPmi(true);
    model.setUserIdList(json::array({"u1", "u2"}));
    model.setPassword(row.password);
    const auto dic = model.paramDic();
    EXPECT_EQ(dic["title"], "Grace的远程会议");
    EXPECT_EQ(dic["randomPmi"], 1);
    EXPECT_EQ(dic["userIdList"], nlohmann::ordered_json::array({"u1", "u2"}));
    EXPECT_EQ(dic.contains("password"), row.hasPassword);
    if (row.hasPassword) {
      // back() is the key inserted last, so this checks the password's position along with its
      // value.
      EXPECT_EQ(dic.back(), row.password);
    }
    // Eight keys are written in any case; a password that is not empty makes the ninth.
    EXPECT_EQ(dic.size(), row.hasPassword ? 9u : 8u);
  }
}

TEST_F(QvMeetingCreateModelTest, GetterRules) {
  QvMeetingCreateModel model;
  model.setClientType("7");
  // The setter stores "7", but the getter answers with the constant.
  EXPECT_EQ(model.clientType(), "11");
  EXPECT_EQ(model.creatorName(), "Ada Lovelace&Co");  // configuration's name while none is stored
  model.setCreatorName("Grace");
  EXPECT_EQ(model.creatorName(), "Grace");
  EXPECT_EQ(model.creatTitle(), "Grace的远程会议");
  EXPECT_TRUE(model.createParam().is_object());
  EXPECT_TRUE(model.createParam().empty());
  EXPECT_TRUE(model.crashReportInfo().is_null());
  // Two calls have to give the same pointer: the client is made once and then kept.
  EXPECT_EQ(model.reqMgr(), model.reqMgr());
}

TEST_F(QvMeetingCreateModelTest, UpdateInfoSetsEveryFieldAndEmptiesAbsentOnes) {
  QvMeetingCreateModel model;
  // Old values for two keys that the update below leaves out, to show that absent keys clear a
  // field.
  model.setStartTime("old");
  model.setRoomId("old");
  model.updateInfo({{"meetingId", "M1"}, {"token", "T1"}, {"creator", "c"}, {"initiator", "i"},
                    {"url", "node.example/ws"}, {"pmi", "9900"}, {"unrelated", "x"}});
  EXPECT_EQ(model.meetingId(), "M1");
  EXPECT_EQ(model.token(), "T1");
  EXPECT_EQ(model.creator(), "c");
  EXPECT_EQ(model.initiator(), "i");
  EXPECT_EQ(model.url(), "node.example/ws");
  EXPECT_EQ(model.pmi(), "9900");
  EXPECT_EQ(model.startTime(), "");
  EXPECT_EQ(model.roomId(), "");

  // Neither an array nor a text is a dictionary, so both calls have to leave the record as it was.
  model.updateInfo(json::array({{{"meetingId", "other"}}}));
  model.updateInfo("text");
  EXPECT_EQ(model.meetingId(), "M1");
}

TEST_F(QvMeetingCreateModelTest, WsurlAlwaysPrefixesWssAndTakesTheConfigurationsValues) {
  QvMeetingCreateModel model;
  EXPECT_EQ(model.wsurl(), "");
  model.updateInfo({{"meetingId", "M1"}, {"token", "T1"}, {"pmi", "9900"}, {"url", "wss://node.example/ws"}});
  model.setPassword("pw");
  const std::string url = model.wsurl();
  EXPECT_EQ(url.rfind("wss://wss://node.example/ws?", 0), 0u) << url;
  // The raw text is checked here because decoding would hide the escapes. A bare "&" in the name
  // would end the parameter after "Ada Lovelace".
  EXPECT_NE(url.find("&name=Ada%20Lovelace%26Co&"), std::string::npos) << url;

  // Taken fully encoded, so that "%26" is not read as a separator when QUrlQuery splits the items;
  // the values are decoded only afterwards.
  const QUrlQuery query(QUrl(QString::fromStdString(url)).query(QUrl::FullyEncoded));
  // In the order expected in the URL. "pmi", "meetingId" and "token" come from the update, the
  // password from the setter, and the account id "A1" fills "sn", "accountId" and "deviceId". The
  // configuration's pmi "8800" must not appear.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"pmi", "9900"},       {"meetingId", "M1"},     {"sn", "A1"},           {"password", "pw"},
      {"lang", "cn"},        {"tmpUserId", "0"},      {"name", "Ada Lovelace&Co"}, {"accountId", "A1"},
      {"deviceId", "A1"},    {"deviceType", "11"},    {"token", "T1"},        {"sid", "S-secret"},
      {"bizId", "wdzs"},     {"speex", "10"},         {"t", "1766116800123"},
  };
  const auto items = query.queryItems(QUrl::FullyDecoded);
  // ASSERT stops the test on a wrong count, before the loop could index past the end of items.
  ASSERT_EQ(items.size(), static_cast<qsizetype>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(items[i].first.toStdString(), expected[i].first);
    EXPECT_EQ(items[i].second.toStdString(), expected[i].second) << expected[i].first;
  }
}

// A reply is reported unless its code is "000000". With "code" 100205 beside "retcode" 000000 the
// failure wins, because "code" is read first. A reply with neither gives the code "", which is no
// success and is reported with its "desc".
TEST_F(QvMeetingCreateModelTest, CreateResultReachesTheDelegateUnlessItSucceeded) {
  struct Row {
    const char* name;
    json reply;
    bool reported;
    const char* code;
    const char* desc;
  } rows[] = {
      {"network failure carries code 999999", WdSDKUserAuthentication::networkFailureReply(), true, "999999",
       "网络异常，请检查网络设置"},
      {"retcode failure", {{"retcode", "100204"}, {"desc", "会议不存在"}}, true, "100204", "会议不存在"},
      {"code failure wins over retcode", {{"code", "100205"}, {"retcode", "000000"}, {"desc", "d"}}, true, "100205",
       "d"},
      {"reply without a code", {{"desc", "odd"}}, true, "", "odd"},
      {"retcode success", {{"retcode", "000000"}, {"biz", {{"meetingId", "M1"}}}}, false, "", ""},
      {"code success", {{"code", "000000"}}, false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The delegate is shared by the rows, so results left from the previous one would spoil the
    // count.
    delegate_->results.clear();
    QvMeetingCreateModel model;
    model.dealWithWdCreateMeetingResult(row.reply, json::object());
    if (row.reported) {
      // ASSERT, since results[0] is read next and must exist.
      ASSERT_EQ(delegate_->results.size(), 1u);
      EXPECT_EQ(delegate_->results[0].first, row.code);
      EXPECT_EQ(delegate_->results[0].second, row.desc);
    } else {
      EXPECT_TRUE(delegate_->results.empty());
    }
  }
}

TEST_F(QvMeetingCreateModelTest, CreateMeetingOfflineReportsTheNetworkFailureAtOnce) {
  NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
  // Needs a shared_ptr: for a model on the stack weak_from_this() is empty, and the reply would
  // never reach the delegate.
  auto model = std::make_shared<QvMeetingCreateModel>();
  model->createMeeting(nullptr);
  // Checked without running an event loop, so the failure has to arrive before createMeeting()
  // returns.
  ASSERT_EQ(delegate_->results.size(), 1u);
  EXPECT_EQ(delegate_->results[0].first, "999999");
}

}  // namespace
