/*
 * Checks the feedback model in three settings: tag removal as a plain function, queries with the
 * network forced unreachable, and queries answered by a local reference server. The configuration
 * and the network status are shared objects that outlive a test, so the fixtures put them back
 * afterwards. An online test scripts a reply, runs a query through a helper that waits for the
 * completion, and then reads the model's values or the request the server recorded.
 */
#include "app/core/qvim_feedback_model.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr const char* kSysConfigPath = "/user/sys/getSysConfig";

using testsupport::waitUntil;

// A tag runs from a "<" to the first ">" after it, so "x<a<b>y" holds the single tag "<a<b>" and
// becomes "xy". A "<" with no ">" after it ends the scan, which is why "<unclosed tail" survives
// although the tags before it are removed.
TEST(QvIMFeedbackModelFlattenTest, RemovesTagsByTheirTextAndTrims) {
  struct Row {
    const char* name;
    const char* html;
    bool trim;
    const char* text;
  } rows[] = {
      {"paragraph pair around plain words", "<p>扫码反馈问题</p>", true, "扫码反馈问题"},
      {"line break before the first tag is trimmed", "\n  <p>Scan to report</p>\n", true, "Scan to report"},
      {"without the flag white space stays", "\n<p>a</p> ", false, "\na "},
      {"text between tags stays", "<b>one</b> and <i>two</i>", true, "one and two"},
      {"each distinct tag removed wherever it occurs", "<br>a<br>b<br>", true, "ab"},
      {"tag with attributes", "<a href=\"x\">link</a>", true, "link"},
      {"unclosed < stays with what follows", "a <b>bold</b> <unclosed tail", true, "a bold <unclosed tail"},
      {"> alone stays", "a > b", true, "a > b"},
      {"nested < up to the first >", "x<a<b>y", true, "xy"},
      {"no tags", "plain", true, "plain"},
      {"empty", "", true, ""},
      {"only white space", " \t\r\n", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QvIMFeedbackModel::flattenHTML(row.html, row.trim), row.text);
  }
}

class QvIMFeedbackModelOfflineTest : public ::testing::Test {
 protected:
  void SetUp() override { QvMeetingSdkConfig::shared().resetForTesting(); }
  void TearDown() override {
    // Drops the forced status, which would otherwise carry over into later tests.
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    QvMeetingSdkConfig::shared().resetForTesting();
  }
};

TEST_F(QvIMFeedbackModelOfflineTest, FirstQueriesFailingLeaveTheStartValues) {
  NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
  auto model = std::make_shared<QvIMFeedbackModel>();
  int calls = 0;
  model->queryDisplayFeedback([&](const std::shared_ptr<QvIMFeedbackModel>& value) {
    EXPECT_EQ(value, nullptr);
    ++calls;
  });
  // The query must check for an empty completion before calling it; calling an empty std::function
  // throws.
  model->queryExternalInfo(nullptr);  // no completion is allowed
  // Read without any waiting, so the failure has to be reported before queryDisplayFeedback()
  // returns.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(model->displayFeedback());
  EXPECT_FALSE(model->externalInfo().has_value());
}

TEST_F(QvIMFeedbackModelOfflineTest, FeedbackPageAddressIsBuiltFromTheBaseUrl) {
  // A model on the stack is enough here because no query is made; a query needs a shared_ptr owner
  // for its reply to be taken.
  QvIMFeedbackModel model;
  QvMeetingSdkConfig::shared().setBaseUrl("https://svc.example");
  EXPECT_EQ(model.feedbackH5Addr(), "https://svc.example/meeting/problemFeedback.html");
  // The same model must follow the new base URL, which shows that the address is not kept from the
  // first read.
  QvMeetingSdkConfig::shared().setBaseUrl("https://other.example");
  EXPECT_EQ(model.feedbackH5Addr(), "https://other.example/meeting/problemFeedback.html");
}

class QvIMFeedbackModelTest : public ::testing::Test {
 protected:
  // One server serves the whole suite; SetUp() resets it between tests.
  static void SetUpTestSuite() { server_ = testsupport::ReferenceServer::start("meeting_service.py"); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so a server that did not start
    // is not used through a null pointer.
    ASSERT_NE(server_, nullptr);
    server_->reset();
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingSdkConfig::shared().setBaseUrl(server_->baseUrl());
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
  }
  void TearDown() override {
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    QvMeetingSdkConfig::shared().resetForTesting();
  }

  // Scripts a reply for one request only, so a test calls this again before each query that should
  // succeed.
  static void scriptReply(const json& body) {
    server_->script({{"method", "GET"},
                     {"path", kSysConfigPath},
                     {"times", 1},
                     {"reply", {{"status", 200}, {"json", body}}}});
  }

  // Runs one query and waits for its completion; answers what the completion got.
  static std::shared_ptr<QvIMFeedbackModel> run(
      const std::shared_ptr<QvIMFeedbackModel>& model,
      void (QvIMFeedbackModel::*query)(QvIMFeedbackModel::Completion)) {
    // The completion writes to these locals by reference, so the function has to wait before it
    // returns. A nullptr result means a failed query or a wait that ran out; the second also fails
    // the test.
    bool done = false;
    std::shared_ptr<QvIMFeedbackModel> answered;
    ((*model).*query)([&](const std::shared_ptr<QvIMFeedbackModel>& value) {
      answered = value;
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }));
    return answered;
  }

  static std::unique_ptr<testsupport::ReferenceServer> server_;
};

std::unique_ptr<testsupport::ReferenceServer> QvIMFeedbackModelTest::server_;

TEST_F(QvIMFeedbackModelTest, DisplaySwitchFollowsTheReplyAndTheBusinessId) {
  struct Row {
    const char* name;
    const char* bizId;
    json reply;
    bool answered;
    bool display;
  };
  // `answered` and `display` are separate because they can differ: under "partner1" the reply is
  // accepted and stored, yet displayFeedback() is false outside the meeting app. The model itself
  // takes only a text "biz", so the row with the number 1 relies on the number having become text
  // before the reply reaches the model.
  const std::vector<Row> rows = {
      {"1 inside the stand-alone app", "wdzs", {{"code", "000000"}, {"biz", "1"}}, true, true},
      {"1 inside the other app variant", "wdyhyapp", {{"code", "000000"}, {"biz", "1"}}, true, true},
      {"1 under another business id still reads false", "partner1", {{"code", "000000"}, {"biz", "1"}}, true, false},
      {"the number 1 arrives as the text 1", "wdzs", {{"code", "000000"}, {"biz", 1}}, true, true},
      {"0 is off", "wdzs", {{"code", "000000"}, {"biz", "0"}}, true, false},
      {"true is off", "wdzs", {{"code", "000000"}, {"biz", "true"}}, true, false},
      {"empty text is off", "wdzs", {{"code", "000000"}, {"biz", ""}}, true, false},
      {"retcode success is read too", "wdzs", {{"retcode", "000000"}, {"biz", "1"}}, true, true},
      {"failure code leaves the switch", "wdzs", {{"code", "100500"}, {"biz", "1"}}, false, false},
      {"object biz leaves the switch", "wdzs", {{"code", "000000"}, {"biz", {{"v", "1"}}}}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvMeetingSdkConfig::shared().setBizId(row.bizId);
    // Clears the earlier row's requests, so that requests()[0] below belongs to this row.
    server_->reset();
    scriptReply(row.reply);
    auto model = std::make_shared<QvIMFeedbackModel>();
    const auto answered = run(model, &QvIMFeedbackModel::queryDisplayFeedback);
    // Compares pointers: a success must hand back this very model, and a failure gives nullptr,
    // which differs from it.
    EXPECT_EQ(answered == model, row.answered);
    EXPECT_EQ(model->displayFeedback(), row.display);
    EXPECT_EQ(server_->requests()[0]["query"], json({{"configKey", "ZD_QRCODE_SWITCH"}}));
  }
}

TEST_F(QvIMFeedbackModelTest, FailedQueriesKeepThePreviousValues) {
  auto model = std::make_shared<QvIMFeedbackModel>();
  scriptReply({{"code", "000000"}, {"biz", "1"}});
  run(model, &QvIMFeedbackModel::queryDisplayFeedback);
  scriptReply({{"code", "000000"}, {"biz", "<p>扫码反馈</p>"}});
  run(model, &QvIMFeedbackModel::queryExternalInfo);
  // Holding the first client keeps its address in use, so the comparison at the end cannot match a
  // new client created in the same place.
  const auto firstClient = model->reqMgr();
  // Stops the test if the starting values were not stored, since keeping them would then prove
  // nothing. No business id is set here, so a true switch relies on the one resetForTesting()
  // leaves.
  ASSERT_TRUE(model->displayFeedback());
  ASSERT_EQ(model->externalInfo(), "扫码反馈");

  // Allows for more dropped requests than the two queries below, so the second one fails too.
  server_->script({{"method", "GET"}, {"path", kSysConfigPath}, {"times", 5}, {"drop", true}});
  EXPECT_EQ(run(model, &QvIMFeedbackModel::queryDisplayFeedback), nullptr);
  EXPECT_EQ(run(model, &QvIMFeedbackModel::queryExternalInfo), nullptr);
  EXPECT_TRUE(model->displayFeedback());
  EXPECT_EQ(model->externalInfo(), "扫码反馈");
  EXPECT_EQ(model->reqMgr(), firstClient);  // kept for the model's life
}

}  // namespace
