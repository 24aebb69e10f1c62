/*
 * Pins the JSON that the request models produce: the input and output dictionaries of fresh and
 * filled models, and the REST header built from the stored token. Whole dumps are compared as
 * text, so a renamed, moved or retyped key fails a test. The token lives in a configuration object
 * shared by the process, so the fixture resets it before and after each test to keep one case's
 * token out of the next.
 */
#include "app/core/qvm_3rd_party_models.h"

#include "app/core/qv_meeting_sdk_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class QvM3rdPartyModelTest : public ::testing::Test {
 protected:
  void SetUp() override { QvMeetingSdkConfig::shared().resetForTesting(); }
  void TearDown() override { QvMeetingSdkConfig::shared().resetForTesting(); }
};

// Dumps keep the key order, so one text per dictionary checks keys, order and value types.
TEST_F(QvM3rdPartyModelTest, FreshModelsGiveTheirKeysInOrderWithEmptyTextsAndZeroFlags) {
  struct Row {
    const char* name;
    // A factory instead of an instance lets each row build its model inside the loop. The model is
    // held by a base pointer, so the non-empty expected texts also show that a subclass's own
    // dictionaries are reached through the base type.
    std::function<std::unique_ptr<QvM3rdPartyModel_base>()> make;
    const char* input;
    const char* output;
  } rows[] = {
      {"base is empty both ways", [] { return std::make_unique<QvM3rdPartyModel_base>(); }, "{}", "{}"},
      {"bindUserInfo", [] { return std::make_unique<QvM3rdPartyModel_bindUserInfo>(); },
       R"({"name":"","phoneNumber":""})", R"({"pmi":"","aid":""})"},
      {"meetingAppoint: nine keys, flags and count the number 0",
       [] { return std::make_unique<QvM3rdPartyModel_meetingAppoint>(); },
       R"({"title":"","attendeeCount":0,"startTime":"","endTime":"","password":"","creatorName":"",)"
       R"("joinBeforeHost":0,"muteWhenJoin":0,"randomPmi":0})",
       R"({"pmi":"","meetingId":""})"},
      {"meetingAppointModify: own order, base output",
       [] { return std::make_unique<QvM3rdPartyModel_meetingAppointModify>(); },
       R"({"meetingId":"","attendeeCount":0,"title":"","password":"","creatorName":"","startTime":"",)"
       R"("endTime":"","joinBeforeHost":0,"muteWhenJoin":0})",
       "{}"},
      {"start", [] { return std::make_unique<QvM3rdPartyModel_start>(); }, R"({"meetingId":""})", "{}"},
      {"join: twelve output keys, no roomId", [] { return std::make_unique<QvM3rdPartyModel_join>(); },
       R"({"pmi":"","password":"","userName":""})",
       R"({"meetingId":"","creator":"","title":"","password":"","initiator":"","startTime":"","token":"",)"
       R"("url":"","allSoundOff":0,"allChatOff":0,"allowSelfRelieve":0,"muteWhenJoin":0})"},
      {"getRtcInfo: no access address or port", [] { return std::make_unique<QvM3rdPartyModel_getRtcInfo>(); },
       "{}", R"({"sdkRtcUrl":"","sdkJwtToken":"","sdkAppId":""})"},
      {"getToken is empty both ways", [] { return std::make_unique<QvM3rdPartyModel_getToken>(); }, "{}", "{}"},
      {"detail", [] { return std::make_unique<QvM3rdPartyModel_detail>(); }, "{}", R"({"aid":"","userId":""})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto model = row.make();
    // dump() without an indent gives compact text, and a JSON boolean would print as false, not 0,
    // so the zeros in the rows also prove that flags are held as numbers.
    EXPECT_EQ(model->inputParam().dump(), row.input);
    EXPECT_EQ(model->outputParam().dump(), row.output);
  }
}

TEST_F(QvM3rdPartyModelTest, FilledModelsCarryTheirValues) {
  QvM3rdPartyModel_meetingAppoint appoint;
  appoint.setTitle("Weekly");
  appoint.setAttendeeCount(25);
  appoint.setPassword("pw1");
  appoint.setJoinBeforeHost(true);
  appoint.setRandomPmi(true);
  appoint.setPmi("8800");
  appoint.setMeetingId("M1");
  // Fields left unset stay in the dictionary: startTime is still an empty text and muteWhenJoin
  // still 0, while the two flags set to true become 1.
  EXPECT_EQ(appoint.inputParam().dump(),
            R"({"title":"Weekly","attendeeCount":25,"startTime":"","endTime":"","password":"pw1","creatorName":"",)"
            R"("joinBeforeHost":1,"muteWhenJoin":0,"randomPmi":1})");
  EXPECT_EQ(appoint.outputParam().dump(), R"({"pmi":"8800","meetingId":"M1"})");

  QvM3rdPartyModel_join join;
  join.setMeetingId("M2");
  join.setAllChatOff(true);
  join.setMuteWhenJoin(true);
  // With a room id set, the check for the missing key below shows that outputParam() leaves it out
  // even when it has a value.
  join.setRoomId("R2");
  const auto out = join.outputParam();
  EXPECT_EQ(out.size(), 12u);
  EXPECT_EQ(out["meetingId"], "M2");
  EXPECT_EQ(out["allChatOff"], 1);
  EXPECT_EQ(out["muteWhenJoin"], 1);
  EXPECT_FALSE(out.contains("roomId"));
}

TEST_F(QvM3rdPartyModelTest, RestHeaderCarriesTheBearerTokenOnlyWhenThereIsOne) {
  struct Row {
    const char* name;
    const char* token;
    const char* header;
  } rows[] = {
      {"no token gives an empty dictionary, not an empty Authorization", "", "{}"},
      {"token gives the bearer form", "T-abc", R"({"Authorization":"Bearer T-abc"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The token must be set before the temporary models are asked; both model types have to give
    // the same header for it.
    QvMeetingSdkConfig::shared().setToken(row.token);
    EXPECT_EQ(QvM3rdPartyModel_start().restHeader().dump(), row.header);
    EXPECT_EQ(QvM3rdPartyModel_detail().restHeader().dump(), row.header);
  }
}

}  // namespace
