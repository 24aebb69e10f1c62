// The bridge program's script lines: what each command takes, and every way
// a line is refused.

#include "tests/rtc_bridge/rtc_bridge_script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rtcbridge::BridgeCommandKind;
using rtcbridge::parseBridgeLine;
using rtcbridge::ParsedBridgeLine;

TEST(RtcBridgeScriptTest, EachCommandIsReadWithItsArguments) {
  struct Row {
    const char* name;
    std::string line;
    BridgeCommandKind kind;
    uint64_t role;
    std::string accountId;
    bool refuse;
  };
  const Row rows[] = {
      {"EnterTakesNothing", R"({"cmd":"enterRoom"})", BridgeCommandKind::EnterRoom, 0, "", false},
      {"ExitTakesNothing", R"({"cmd":"exitRoom"})", BridgeCommandKind::ExitRoom, 0, "", false},
      {"MicrophoneOn", R"({"cmd":"startMyAudio"})", BridgeCommandKind::StartMyAudio, 0, "", false},
      {"MicrophoneOff", R"({"cmd":"stopMyAudio"})", BridgeCommandKind::StopMyAudio, 0, "", false},
      {"RoleAndAccountKeptAsGiven", R"({"cmd":"changeRole","role":6,"accountId":"张 三"})",
       BridgeCommandKind::ChangeRole, 6, "张 三", false},
      {"RoleZeroIsARole", R"({"accountId":"b","role":0,"cmd":"changeRole"})", BridgeCommandKind::ChangeRole, 0, "b",
       false},
      {"TheWidestRoleBitSet", R"({"cmd":"changeRole","role":18446744073709551615,"accountId":"b"})",
       BridgeCommandKind::ChangeRole, UINT64_MAX, "b", false},
      {"RefuseAudio", R"({"cmd":"refuseReceiveAudio","refuse":true})", BridgeCommandKind::RefuseReceiveAudio, 0, "",
       true},
      {"AcceptAudioAgain", R"(  {"cmd":"refuseReceiveAudio","refuse":false}  )", BridgeCommandKind::RefuseReceiveAudio,
       0, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ParsedBridgeLine parsed = parseBridgeLine(row.line);
    ASSERT_TRUE(parsed.command.has_value()) << parsed.error << " " << parsed.field;
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_EQ(parsed.command->kind, row.kind);
    EXPECT_EQ(parsed.command->role, row.role);
    EXPECT_EQ(parsed.command->accountId, row.accountId);
    EXPECT_EQ(parsed.command->refuse, row.refuse);
    EXPECT_EQ(parsed.command->echo, nlohmann::json::parse(row.line));
  }
}

TEST(RtcBridgeScriptTest, ABadLineIsRefusedWithItsReasonAndNeverThrows) {
  struct Row {
    const char* name;
    std::string line;
    std::string error;
    std::string command;
    std::string field;
  };
  const Row rows[] = {
      {"NotJson", "{\"cmd\":", "bad JSON", "", ""},
      {"ALineFeedInsideAText", "{\"cmd\":\"exit\nRoom\"}", "bad JSON", "", ""},
      {"AnArray", R"(["enterRoom"])", "not an object", "", ""},
      {"AText", R"("enterRoom")", "not an object", "", ""},
      {"NoCmd", R"({"role":2})", "missing cmd", "", ""},
      {"ACmdThatIsNoText", R"({"cmd":7})", "wrong type", "", "cmd"},
      {"AnUnknownCommand", R"({"cmd":"enterRoomWithPreModuleInfo"})", "unknown command", "enterRoomWithPreModuleInfo",
       ""},
      {"CommandNamesAreCaseSensitive", R"({"cmd":"EnterRoom"})", "unknown command", "EnterRoom", ""},
      {"AMemberTheCommandDoesNotTake", R"({"cmd":"enterRoom","roomId":"r"})", "unknown field", "enterRoom", "roomId"},
      {"NoRole", R"({"cmd":"changeRole","accountId":"b"})", "missing field", "changeRole", "role"},
      {"NoAccount", R"({"cmd":"changeRole","role":2})", "missing field", "changeRole", "accountId"},
      {"ARoleAsText", R"({"cmd":"changeRole","role":"2","accountId":"b"})", "wrong type", "changeRole", "role"},
      {"AFractionalRole", R"({"cmd":"changeRole","role":2.5,"accountId":"b"})", "wrong type", "changeRole", "role"},
      {"ANegativeRole", R"({"cmd":"changeRole","role":-2,"accountId":"b"})", "out of range", "changeRole", "role"},
      {"AnAccountThatIsNoText", R"({"cmd":"changeRole","role":2,"accountId":null})", "wrong type", "changeRole",
       "accountId"},
      {"RefuseAsNumber", R"({"cmd":"refuseReceiveAudio","refuse":1})", "wrong type", "refuseReceiveAudio", "refuse"},
      {"RefuseMissing", R"({"cmd":"refuseReceiveAudio"})", "missing field", "refuseReceiveAudio", "refuse"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParsedBridgeLine parsed;
    ASSERT_NO_THROW(parsed = parseBridgeLine(row.line));
    EXPECT_FALSE(parsed.command.has_value());
    EXPECT_FALSE(parsed.blank);
    EXPECT_EQ(parsed.error, row.error);
    EXPECT_EQ(parsed.name, row.command);
    EXPECT_EQ(parsed.field, row.field);
  }
}

TEST(RtcBridgeScriptTest, ABlankLineIsNeitherACommandNorAnError) {
  for (const std::string line : {"", " ", "\t \r"}) {
    const ParsedBridgeLine parsed = parseBridgeLine(line);
    EXPECT_TRUE(parsed.blank);
    EXPECT_FALSE(parsed.command.has_value());
    EXPECT_TRUE(parsed.error.empty());
  }
}

}  // namespace
