#include "app/signalling/meeting_service_test_fixture.h"
#include "app/signalling/qv_im_absent_attendee_model.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testsupport::waitUntil;
using CommandServiceTest = testsupport::MeetingServiceTest;

TEST_F(CommandServiceTest, PushedCommandsReachTheirHandlersOnTheMainQueueInOrderAndCommandsGoOut) {
  ASSERT_TRUE(connectMeetingSocket());
  auto mgr = QvMeetingSocketCommandMgr::initWithSocketObj(socket_);
  std::vector<std::string> calls;
  bool allOnMain = true;
  auto note = [&](std::string line) {
    allOnMain = allOnMain && platform::dispatch::isMainThread();
    calls.push_back(std::move(line));
  };
  mgr->setOnMuteAll([&](bool allow, const std::string& op, const std::string& command, const std::string&) {
    note(command + " " + op + (allow ? " allow" : " forbid"));
  });
  mgr->setOnChatMessage([&](const std::string& msg, const std::string& from, const std::string&, const std::string&,
                            double) { note("chat " + from + ": " + msg); });
  mgr->setOnRespAbsentAttendeeList([&](const QvMeetingSocketCommandMgr::AbsentList& list, bool changed) {
    note("absent " + std::to_string(list.size()) + (changed ? " changed" : " same"));
  });
  mgr->setOnNotifySetChatRange([&](uint64_t range) { note("chat range " + std::to_string(range)); });

  const std::vector<json> pushed = {
      {{"command", "NOTIFY_ALL_SOUND_MUTE"}, {"data", {{"allowSelfRelieve", "true"}, {"operatorAid", "op-1"}}}},
      {{"command", "NOTIFY_BROADCAST_MESSAGE_ZD"},
       {"data", "{\"msg\":\"你好 world\",\"fromAccountId\":\"acc-2\",\"msgStatus\":1}"}},
      {{"command", "UNKNOWN_COMMAND"}, {"data", {{"x", 1}}}},
      {{"command", "RESPONSE_MEETING_ATTENDEE_LIST_UNJOIN"}, {"data", json::array({{{"aid", "a"}, {"userId", "u"}}})}},
      {{"command", "NOTIFY_SET_CHAT_RANGE"}, {"data", {{"chatRange", "4"}}}},
  };
  for (const auto& message : pushed) server_->call("POST", "ws/push", {{"message", message}});
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 4; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"NOTIFY_ALL_SOUND_MUTE op-1 allow", "chat acc-2: 你好 world",
                                             "absent 1 changed", "chat range 4"}));
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(mgr->operatorAidDic().at("NOTIFY_ALL_SOUND_MUTE"), "op-1");

  mgr->soundSwitch(true);
  mgr->chatToAll("hi there", "acc-2");
  auto received = [&] { return server_->call("GET", "ws/connections").back()["messages"]; };
  ASSERT_TRUE(waitUntil([&] { return received().size() >= 2; }));
  const json messages = received();
  EXPECT_EQ(messages[messages.size() - 2]["json"], (json{{"command", "SOUND_SWITCH"}, {"data", {{"switchStatus", "on"}}}}));
  EXPECT_EQ(messages.back()["json"],
            (json{{"command", "BROADCAST_MESSAGE_ZD"},
                  {"data", {{"msg", "hi there"}, {"msgType", 0}, {"targetAccountId", "acc-2"}}}}));
}

}  // namespace
