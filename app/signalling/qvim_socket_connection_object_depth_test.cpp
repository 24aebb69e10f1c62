// The meeting service's messages pass the null filter, the log masker and
// the printer, each recursing per level: deeper ones are dropped on arrival.
#include "app/signalling/qvim_socket_connection_object.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_json_depth.h"
#include "app/signalling/meeting_service_test_fixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testsupport::flowLogText;
using testsupport::occurrences;
using testsupport::waitUntil;

using MeetingSocketDepthTest = testsupport::MeetingServiceTest;

// The rows are built from the cap constant itself, so they move with it. With the 128 named in the
// refusal text, the loop wraps "1" in 127 arrays and the enclosing command object is the 128th
// level, so the first row just passes. The second has 129 levels and the third 262145.
TEST_F(MeetingSocketDepthTest, MessagesDeeperThanTheCapAreDroppedAndLogged) {
  WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  ASSERT_TRUE(connectMeetingSocket());
  std::mutex mutex;
  std::vector<std::string> commands;
  socket_->setWsMsgBlk([&](const json& dic) {
    std::lock_guard<std::mutex> lock(mutex);
    commands.push_back(dic.value("command", ""));
  });
  const auto received = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
  };

  std::string atTheCap = "1";
  for (int i = 1; i < kWdSDKMaxJsonDepth; ++i) atTheCap = "[" + atTheCap + "]";
  const std::string rows[] = {
      R"({"command":"AT_THE_CAP","data":)" + atTheCap + "}",
      R"({"command":"ONE_LEVEL_MORE","data":[)" + atTheCap + "]}",
      R"({"command":"HALF_A_MEGABYTE","data":)" + std::string(256 * 1024, '[') + std::string(256 * 1024, ']') + "}",
  };
  const std::string refusal = "[mac-websocket] 收到消息 - nested deeper than 128 levels, dropped";
  // Counted beforehand so that only the lines this test causes are compared.
  const size_t before = occurrences(flowLogText(), refusal);
  for (const std::string& text : rows) server_->call("POST", "ws/push", {{"text", text}});
  // AFTER is a marker sent last: once it has arrived, the deep messages before it have been dealt
  // with. It also shows that a refusal leaves the connection receiving.
  server_->call("POST", "ws/push", {{"message", {{"command", "AFTER"}}}});
  ASSERT_TRUE(waitUntil([&] { return received().size() >= 2; }));
  EXPECT_EQ(received(), (std::vector<std::string>{"AT_THE_CAP", "AFTER"}));
  EXPECT_EQ(occurrences(flowLogText(), refusal), before + 2);
}

}  // namespace
