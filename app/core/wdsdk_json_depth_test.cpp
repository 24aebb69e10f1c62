/*
 * Checks the depth count by itself and then where it takes effect: parsing a text, handling a REST
 * reply and receiving on the host link. The last two compare how often the refusal line stands in
 * the flow log before and after a message, since the log is shared and may already hold such
 * lines.
 */
#include "app/core/wdsdk_json_depth.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/core/wdsdk_user_authentication.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/loopback_text_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using nlohmann::json;
using testsupport::flowLogText;
using testsupport::occurrences;

// {"a":{"a":...{"a":1}...}} with `levels` objects, wrapped into `outer`'s "data".
std::string nestedObjects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text.append(levels, '}');
  return text;
}

// Two bytes a level, so 512 * 1024 levels make one megabyte of valid JSON.
std::string nestedArrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct DepthRow {
  const char* name;
  std::string text;
  int depth;
};

TEST(JsonDepthTest, NestingIsCountedOutsideTexts) {
  const DepthRow rows[] = {
      {"flat object", R"({"a":1,"b":[1,2]})", 2},
      {"brackets inside a text do not count", R"({"a":"[[[{{{"})", 1},
      {"escaped quote keeps the text open", R"({"a":"\"[[[["})", 1},
      {"escaped backslash closes the text", R"({"a":"\\",  "b":[[1]]})", 3},
      {"stray closers never go below zero", "]]]][[", 2},
      {"the cap itself", nestedArrays(kWdSDKMaxJsonDepth), kWdSDKMaxJsonDepth},
      {"one more than the cap", nestedObjects(kWdSDKMaxJsonDepth + 1), kWdSDKMaxJsonDepth + 1},
      {"not json", "hello", 0},
  };
  for (const DepthRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wdsdk_jsonNestingDepth(row.text), row.depth);
    // The cap is inclusive: 128 levels pass and 129 are too deep.
    EXPECT_EQ(wdsdk_isJsonTooDeep(row.text), row.depth > kWdSDKMaxJsonDepth);
  }
}

TEST(JsonDepthTest, ParsingRefusesDeeperText) {
  EXPECT_TRUE(wdsdk_objectFromJSONString(nestedArrays(kWdSDKMaxJsonDepth)).has_value());
  EXPECT_FALSE(wdsdk_objectFromJSONString(nestedArrays(kWdSDKMaxJsonDepth + 1)).has_value());
  // About a million levels, which a walk that recurses once per level could not be expected to
  // survive; the refusal has to come from the count, before the parse.
  EXPECT_FALSE(wdsdk_objectFromJSONString(nestedArrays(1 << 20)).has_value());
}

class OutsideJsonTest : public ::testing::Test {
 protected:
  void SetUp() override { WdSDKFlowLogManager::sharedInstance().openFileAndStart(); }
};

struct ReplyRow {
  const char* name;
  std::string body;
  const char* code;
  bool refused;
};

// The REST reply handler: a reply nested deeper than the cap is the
// network-failure envelope, with one log line.
TEST_F(OutsideJsonTest, RestRepliesDeeperThanTheCapAreRefused) {
  // The enclosing object is a level of its own, so "biz" gets one less: deepReply(128) is 1 + 127
  // levels and still passes.
  const auto deepReply = [](int levels) { return R"({"code":"000000","biz":)" + nestedObjects(levels - 1) + "}"; };
  const ReplyRow rows[] = {
      {"at the cap", deepReply(kWdSDKMaxJsonDepth), "000000", false},
      {"one level more", deepReply(kWdSDKMaxJsonDepth + 1), "999999", true},
      {"a megabyte of nesting", R"({"code":"000000","biz":)" + nestedArrays(512 * 1024) + "}", "999999", true},
  };
  for (const ReplyRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The call passes token=t while the expected line shows token=***, so each refused row also
    // checks that the URL is masked in the log. The byte count ties the line to this row's body.
    const std::string refusal = "[mac-rtc] HTTP REQUEST responseData, url = http://127.0.0.1:9/L1_mtp/app/x?token=*** - "
                                "nested deeper than 128 levels, dropped (" + std::to_string(row.body.size()) + " bytes)";
    const size_t before = occurrences(flowLogText(), refusal);
    const json reply = WdSDKUserAuthentication::replyFromBody("http://127.0.0.1:9/L1_mtp/app/x?token=t", json::object(),
                                                              QByteArray::fromStdString(row.body));
    EXPECT_EQ(WdSDKUserAuthentication::resultCode(reply), row.code);
    EXPECT_EQ(occurrences(flowLogText(), refusal), before + (row.refused ? 1 : 0));
  }
}

// A local process on the host link's port sends whatever it likes.
TEST_F(OutsideJsonTest, HostLinkDropsMessagesDeeperThanTheCap) {
  testsupport::LoopbackTextPeer peer;
  QvPreMeetingSocketMgr::setHostUrlForTesting(peer.url());
  QvPreSocketObj::setProcessListForTesting([] { return QvPreSocketObj::ProcessList{}; });
  std::atomic<int> actives{0};
  {
    QvPreMeetingSocketMgr mgr;
    mgr.setOnNotifyActiveMeeting([&actives] { ++actives; });
    mgr.open([](bool) {});
    ASSERT_TRUE(peer.waitForClient());
    // An empty block run with sync on the serial queue returns once the work queued ahead of it is
    // done, so the checks below do not race the handling of a message.
    const auto drained = [&mgr] { mgr.wsObj()->serialQueue()->sync([] {}); };

    // Ends before the byte count, so the one string matches the refusals of both messages although
    // their sizes differ.
    const std::string refusal = "[mac-rtc][local ws] receive - nested deeper than 128 levels, dropped";
    const size_t before = occurrences(flowLogText(), refusal);
    // The outer object adds a level: 128 nested objects under "data" make 129, just over the cap.
    const std::string rows[] = {
        R"({"command":"Active_Meeting","data":)" + nestedObjects(kWdSDKMaxJsonDepth) + "}",
        R"({"command":"Active_Meeting","data":)" + nestedArrays(512 * 1024) + "}",
    };
    for (const std::string& text : rows) ASSERT_TRUE(peer.deliver(QString::fromStdString(text), drained));
    // A shallow message with the same command follows the refused ones. The count of exactly 1
    // shows both that those never reached the callback and that the link still works after
    // dropping them.
    ASSERT_TRUE(peer.deliver(QStringLiteral(R"({"command":"Active_Meeting","data":{"a":[1]}})"), drained));
    drained();
    EXPECT_EQ(actives.load(), 1);
    EXPECT_EQ(occurrences(flowLogText(), refusal), before + 2);
    mgr.close();
    drained();
  }
  // These overrides are static and would carry over into later tests. They are reset after the
  // inner scope has destroyed the manager that was opened with them.
  QvPreSocketObj::setProcessListForTesting({});
  QvPreMeetingSocketMgr::setHostUrlForTesting({});
  platform::dispatch::runMainQueueUntilIdle();
}

}  // namespace
