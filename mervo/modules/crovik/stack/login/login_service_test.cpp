/*
 * Runs whole logins against the scripted service of the fixture, one server refusal at a time, and
 * compares three views of each run: the outcome reported to the caller, the final state, and the
 * requests the service received. Calls that touch login_ are posted through onLoop because the
 * object lives on the signalling loop, while the test body waits for logs and outcomes.
 */
#include "mervo/modules/crovik/stack/login/login.h"

#include "mervo/modules/crovik/stack/room/signalling_service_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crovik {
namespace {

using nlohmann::json;

class LoginServiceTest : public testing::SignallingServiceFixture {};

TEST_F(LoginServiceTest, ServerRefusalsAreRetriedOrMappedToTheSdkCodes) {
  struct Case {
    const char* name;
    const char* userId;
    int32_t serverCode;
    const char* retryWarning;  // null: the code is final
    Login::LoginResult result;
    int32_t statusCode;
  };
  const std::vector<Case> cases = {
      {"-30000 once is retried and then succeeds", "u30000", -30000,
       "Server report: VORNEL not found, will retry login!", Login::kLoginSuccess, 0},
      {"-30002 once is retried and then succeeds", "u30002", -30002,
       "Server report: Can't login the crovik, will retry login", Login::kLoginSuccess, 0},
      {"-60002 is final and maps to the no-permission code", "u60002", -60002, nullptr, Login::kLoginFailed,
       Login::kStatusNoPermission},
      {"-60003 is final and maps to the room-full code", "u60003", -60003, nullptr, Login::kLoginFailed,
       Login::kStatusRoomFull},
  };
  // The cases share one service, so each uses its own user id; the trail of a case is later picked
  // out by that id.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refuses a single login of this user, so a retry of it meets a normal success.
    server_->script({{"method", "login"}, {"user", c.userId}, {"times", 1}, {"error", {{"code", c.serverCode}}}});
    connect(c.userId);
    makeLogin(c.userId);
    onLoop([this] { login_->login(); });
    // The clock moves only after the warning is logged, since the retry delay can't be running
    // before the refusal has been handled.
    if (c.retryWarning) {
      ASSERT_TRUE(waitForLog(c.retryWarning, 1));
      advanceMs(Login::kRetryDelayStepMs);
    }
    const std::optional<LoginOutcome> outcome = waitForLoginOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, c.result);
    EXPECT_EQ(outcome->code, c.statusCode);
    EXPECT_EQ(outcome->roomId, c.result == Login::kLoginSuccess ? kRoom : "");
    EXPECT_EQ(onLoop([this] { return login_->state(); }),
              c.result == Login::kLoginSuccess ? LoginState::Logined : LoginState::LoginFailed);

    // A retried case must read "login u30000 error -30000" and then "login u30000 result". A final
    // code leaves the first line alone, so the exact comparison below also proves that no second
    // login was sent.
    std::vector<std::string> expected = {"login " + std::string(c.userId) + " error " + std::to_string(c.serverCode)};
    if (c.retryWarning) expected.push_back("login " + std::string(c.userId) + " result");
    std::vector<std::string> trail;
    for (const std::string& line : receivedTrail({{"login", "userId"}}, 1))
      if (line.find(c.userId) != std::string::npos) trail.push_back(line);
    EXPECT_EQ(trail, expected);
  }
  // Every request, retries included, carried what the service expects.
  expectNoViolations();
}

}  // namespace
}  // namespace crovik
