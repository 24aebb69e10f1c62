#include "app/core/qv_meeting_join_model.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wall_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

class QvMeetingJoinModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
    config.resetForTesting();
    config.setAccountId("A1");
    config.setAccountName("Ada");
    config.setSessionId("S1");
    setWallClockForTesting([] { return int64_t{1766116800123}; });
  }
  void TearDown() override {
    setWallClockForTesting({});
    QvMeetingSdkConfig::shared().resetForTesting();
  }
};

TEST_F(QvMeetingJoinModelTest, ParamDicsKeysInOrder) {
  struct Row {
    const char* name;
    const char* meetingId;
    const char* password;
    const char* param;
    const char* schedule;
  } rows[] = {
      {"no meeting id, no password: three keys", "", "", R"({"pmi":"8800","userName":"Ada","clientType":"11"})",
       R"({"appointMeetingId":"AP1","pmi":"8800","userName":"Ada","clientType":"11"})"},
      {"meeting id and password appended in order", "M1", "pw",
       R"({"pmi":"8800","userName":"Ada","clientType":"11","meetingId":"M1","password":"pw"})",
       R"({"appointMeetingId":"AP1","pmi":"8800","userName":"Ada","clientType":"11","password":"pw"})"},
      {"password alone", "", "pw", R"({"pmi":"8800","userName":"Ada","clientType":"11","password":"pw"})",
       R"({"appointMeetingId":"AP1","pmi":"8800","userName":"Ada","clientType":"11","password":"pw"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvMeetingJoinModel model;
    model.setPmi("8800");
    model.setApmId("AP1");
    model.setClientType("3");
    model.setMeetingId(row.meetingId);
    model.setPassword(row.password);
    EXPECT_EQ(model.paramDic().dump(), row.param);
    EXPECT_EQ(model.scheduleParamDic().dump(), row.schedule);
  }
}

TEST_F(QvMeetingJoinModelTest, FreshModelReadsEmptyTextsAndTheConfigurationsName) {
  QvMeetingJoinModel model;
  EXPECT_EQ(model.paramDic().dump(), R"({"pmi":"","userName":"Ada","clientType":"11"})");
  EXPECT_EQ(model.creator(), "");
  EXPECT_EQ(model.creator(), "");
  EXPECT_EQ(model.initiator(), "");
  model.setUserName("Grace");
  EXPECT_EQ(model.userName(), "Grace");
  EXPECT_EQ(model.clientType(), "11");
}

TEST_F(QvMeetingJoinModelTest, UpdateInfoRules) {
  struct Row {
    const char* name;
    json info;
    const char* creator;
    const char* initiator;
    const char* initiatorName;
    bool allSoundOff;
    bool muteWhenJoin;
  } rows[] = {
      {"primary keys", {{"creator", "c"}, {"creatorId", "cid"}, {"initiator", "i"}, {"initiatorId", "iid"},
        {"initiatorName", "Host"}, {"creatorName", "Maker"}, {"allSoundOff", "1"}, {"muteWhenJoin", "1"}},
       "c", "i", "Host", true, true},
      {"id fallbacks when the primary keys are absent",
       {{"creatorId", "cid"}, {"initiatorId", "iid"}, {"creatorName", "Maker"}, {"allSoundOff", "0"},
        {"muteWhenJoin", "0"}},
       "cid", "iid", "Maker", false, false},
      {"an empty primary text stays: the key is there", {{"creator", ""}, {"creatorId", "cid"}, {"initiatorName", ""},
        {"creatorName", "Maker"}}, "", "", "Maker", false, false},
      {"truth value of a text flag, number reading of muteWhenJoin",
       {{"allSoundOff", "true"}, {"muteWhenJoin", "true"}}, "", "", "", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvMeetingJoinModel model;
    model.updateInfo(row.info);
    EXPECT_EQ(model.creator(), row.creator);
    EXPECT_EQ(model.initiator(), row.initiator);
    EXPECT_EQ(model.initiatorName(), row.initiatorName);
    EXPECT_EQ(model.allSoundOff(), row.allSoundOff);
    EXPECT_EQ(model.muteWhenJoin(), row.muteWhenJoin);
  }
}

TEST_F(QvMeetingJoinModelTest, UpdateInfoSetsTextsAndFlags) {
  QvMeetingJoinModel model;
  model.setTitle("old");
  model.updateInfo({{"meetingId", "M1"}, {"startTime", "1766116800000"}, {"token", "T1"}, {"url", "node/ws"},
                    {"roomId", "R1"}, {"allChatOff", "1"}, {"allowSelfRelieve", "1"}, {"allowTranscribe", "1"}});
  EXPECT_EQ(model.meetingId(), "M1");
  EXPECT_EQ(model.startTime(), "1766116800000");
  EXPECT_EQ(model.token(), "T1");
  EXPECT_EQ(model.url(), "node/ws");
  EXPECT_EQ(model.roomId(), "R1");
  EXPECT_EQ(model.title(), "");
  EXPECT_TRUE(model.allChatOff());
  EXPECT_TRUE(model.allowSelfRelieve());
  EXPECT_TRUE(model.allowTranscribe());
  EXPECT_FALSE(model.allSoundOff());

  model.updateInfo(json::array());
  EXPECT_EQ(model.meetingId(), "M1");
}

TEST_F(QvMeetingJoinModelTest, WsurlIsEmptyWithoutUrlAndAlwaysWssOtherwise) {
  QvMeetingJoinModel model;
  model.setPmi("8800");
  model.setMeetingId("M1");
  model.setPassword("pw");
  model.setToken("T1");
  EXPECT_EQ(model.wsurl(), "");
  model.setUrl("ws://node/ws");
  EXPECT_EQ(model.wsurl(),
            "wss://ws://node/ws?pmi=8800&meetingId=M1&sn=A1&password=pw&lang=cn&tmpUserId=0&name=Ada"
            "&accountId=A1&deviceId=A1&deviceType=11&token=T1&sid=S1&bizId=wdzs&speex=10&t=1766116800123");
}

}  // namespace
