/*
 * Drives a Login through a test RPC connection and a manually advanced clock, answering its
 * requests by hand. The fixture's callbacks append every report to a list, so the tests can check
 * that an exchange reports once, late, or not at all. Requests, reports and logs pile up between
 * steps, which is why the tests clear them before the part they measure. A separate test pins the
 * transition table that the other tests rely on to have late replies refused.
 */
#include "mervo/modules/crovik/stack/login/login.h"

#include "mervo/modules/crovik/stack/room/rpc_test_fixture.h"
#include "mervo/common/foundation/state/state_table_checker.h"

#include <gtest/gtest.h>

#include <optional>

namespace crovik::testing {
using namespace mervo::state_testing;
}  // namespace crovik::testing

namespace crovik {
namespace login_test {

using S = LoginState;
using nlohmann::json;

// Repeats the edges by hand instead of reading them from LoginState, so an edge added to or
// dropped from the table shows up as a difference.
TEST(LoginStateTest, TableAllowsExactlyTheLoginLifecycle) {
  const std::set<testing::Pair> allowed = {
      {S::New, S::Logining},         {S::New, S::Destroy},          {S::Logining, S::LoginFailed},
      {S::Logining, S::LoginTimeout}, {S::Logining, S::Logined},     {S::Logining, S::Logouting},
      {S::Logining, S::Destroy},     {S::LoginFailed, S::Destroy},  {S::LoginTimeout, S::Destroy},
      {S::Logined, S::Relogining},   {S::Logined, S::Logouting},    {S::Logined, S::Destroy},
      {S::Relogining, S::Logined},   {S::Relogining, S::Relogining}, {S::Relogining, S::Relogined},
      {S::Relogining, S::Logouting}, {S::Relogining, S::Destroy},   {S::Relogined, S::Relogining},
      {S::Relogined, S::Logouting},  {S::Relogined, S::Destroy},    {S::Logouting, S::LogoutTimeout},
      {S::Logouting, S::Logouted},   {S::Logouting, S::Destroy},    {S::LogoutTimeout, S::Destroy},
      {S::Logouted, S::Destroy},
  };
  // A set swallows duplicates, so a pair typed twice above would give 24 here.
  ASSERT_EQ(allowed.size(), 25u);
  testing::checkTransitionTable<LoginState>(
      S::kStateCount, S::New, allowed, "Login : ",
      {"New", "Logining", "LoginFailed", "LoginTimeout", "Logined", "Relogining", "Relogined", "Logouting",
       "LogoutTimeout", "Logouted", "Destroy"});
}

// The smallest reply the tests use as a success. Its sessionTimeout is true, so a relogin test can
// tell the passed-on flag from a default false.
const json kLoginReply = {{"room", {{"roomId", "r1"}}}, {"roomUniqueId", "u1"}, {"sessionTimeout", true}};

class LoginTest : public testing::RpcFixture {
 protected:
  // The same span in two units: the seconds go into Options and the milliseconds move the clock,
  // so both must change together.
  static constexpr double kTimeoutSeconds = 5.0;
  static constexpr int64_t kTimeoutMs = 5000;

  struct Outcome {
    Login::LoginResult result;
    int32_t code;
    std::string message;
    std::string roomId;
  };

  void SetUp() override {
    startAndOpen();
    makeLogin();
  }

  // Swaps in a new Login in state New and empties the report lists. Table tests call it for each
  // case, because a Login that has failed or timed out can't log in again.
  void makeLogin() {
    outcomes_.clear();
    relogins_.clear();
    logouts_.clear();
    LoginParams params;
    params.userId = "u";
    params.roomId = "r1";
    params.previousRoomId = "r0";
    login_ = std::make_shared<Login>(Login::Options{params, client_.get(), kTimeoutSeconds, &loop_});
    // The reply pointer may be null, as when a login fails, so it is tested before the room id is
    // read.
    login_->loginCallback = [this](Login::LoginResult r, const mervo::Status& s, const LoginResponseResult* reply) {
      outcomes_.push_back({r, s.code(), s.message(), reply ? reply->roomId : ""});
    };
    login_->reloginCallback = [this](bool ok, bool sessionTimeout, const LoginResponseResult* reply) {
      relogins_.push_back({ok, sessionTimeout, reply != nullptr});
    };
    login_->logoutCallback = [this](Login::LogoutResult r) { logouts_.push_back(r); };
  }

  // Leaves login_ in Logined with no recorded outcome or request, so what a test sees afterwards
  // comes from its own steps.
  void loginAndSucceed() {
    login_->login();
    replyResult(lastRequest(), kLoginReply);
    ASSERT_EQ(login_->state(), S::Logined);
    outcomes_.clear();
    clearSent();
  }

  testing::LogCapture logs_{mervo::kLogWarn};
  std::shared_ptr<Login> login_;
  std::vector<Outcome> outcomes_;
  // Each entry holds three flags in order: success, sessionTimeout, and whether a reply was
  // passed.
  std::vector<std::vector<bool>> relogins_;
  std::vector<Login::LogoutResult> logouts_;
};

// A case answers with a result, an error, or neither; with neither, only the time-out can end the
// login.
TEST_F(LoginTest, EveryLoginEndsWithExactlyOneReport) {
  struct Case {
    const char* name;
    std::optional<json> result;  // a success reply with this result
    std::optional<json> error;   // an error reply with this value
    Login::LoginResult expected;
    int32_t code;
    uint32_t state;
  };
  const std::vector<Case> cases = {
      {"success passes the parsed reply", kLoginReply, {}, Login::kLoginSuccess, 0, S::Logined},
      {"room full maps to its own code", {}, json{{"code", -60003}, {"message", "满"}}, Login::kLoginFailed, -100031,
       S::LoginFailed},
      {"no permission maps to its own code", {}, json{{"code", -60002}}, Login::kLoginFailed, -100030, S::LoginFailed},
      {"any other code is a generic failure", {}, json{{"code", -1}}, Login::kLoginFailed, -130000, S::LoginFailed},
      {"an error without code is still reported", {}, json{{"message", "x"}}, Login::kLoginFailed, -130000,
       S::LoginFailed},
      {"a code that is not a number is reported", {}, json{{"code", "bad"}}, Login::kLoginFailed, -130000,
       S::LoginFailed},
      {"an unreadable success reply is a failure", json{{"room", 5}}, {}, Login::kLoginFailed, -130000,
       S::LoginFailed},
      {"silence ends in the time-out", {}, {}, Login::kLoginTimeout, 0, S::LoginTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeLogin();
    clearSent();
    login_->login();
    ASSERT_EQ(methods(), std::vector<std::string>{"login"});
    const json request = lastRequest();
    EXPECT_EQ(request["params"]["protocol"], "1.0");
    EXPECT_EQ(request["params"]["previousRoomId"], "r0");
    if (c.result) replyResult(request, *c.result);
    if (c.error) replyError(request, *c.error);
    // Passes the time-out in every case. The silent case needs it to finish; for the answered ones
    // it proves that the time-out adds no second report.
    advanceMs(kTimeoutMs + 1);
    replyResult(request, kLoginReply);  // late: refused by the state table
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].result, c.expected);
    EXPECT_EQ(outcomes_[0].code, c.code);
    if (c.error) {
      // The status message is the server's whole error value as JSON text, not just its "message"
      // field, so errors without that field still say something.
      EXPECT_EQ(outcomes_[0].message, c.error->dump());
    }
    if (c.expected == Login::kLoginSuccess) {
      EXPECT_EQ(outcomes_[0].roomId, "r1");
    }
    EXPECT_EQ(login_->state(), c.state);
    // Still the one original request: none of these codes leads to a retry.
    EXPECT_EQ(methods().size(), 1u);
    outcomes_.clear();
  }
}

TEST_F(LoginTest, UnreadableUserDataFailsWithoutLoggingItsCredential) {
  const std::string secret = "eyJhbGciOiJIUzI1NiJ9.sekret";
  makeLogin();
  clearSent();
  LoginParams params;
  params.userId = "u";
  params.roomId = "r1";
  // Neither the string nor the object is closed, so the text can't be parsed as JSON and the login
  // fails before anything is sent.
  params.userData = "{\"token\":\"" + secret;  // cut inside the credential
  login_ = std::make_shared<Login>(Login::Options{params, client_.get(), kTimeoutSeconds, &loop_});
  login_->loginCallback = [this](Login::LoginResult r, const mervo::Status& s, const LoginResponseResult*) {
    outcomes_.push_back({r, s.code(), s.message(), ""});
  };
  login_->login();
  EXPECT_TRUE(methods().empty());
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].result, Login::kLoginFailed);
  EXPECT_EQ(outcomes_[0].message.find(secret), std::string::npos);
  EXPECT_EQ(testing::LogCapture::count("bad login params", mervo::kLogError), 1);
  // Searches for the tail of the credential alone, so a log line quoting only a part around the
  // cut would be caught too.
  EXPECT_EQ(testing::LogCapture::count("sekret"), 0);
}

TEST_F(LoginTest, RetryCodesBackOffUnderFreshIdsUntilSuccess) {
  login_->login();
  const json first = lastRequest();
  replyError(first, {{"code", -30002}});
  EXPECT_EQ(testing::LogCapture::count("Server report: Can't login the crovik, will retry login"), 1);
  EXPECT_EQ(requests().size(), 1u) << "no immediate resend";
  advanceMs(500);
  ASSERT_EQ(requests().size(), 2u);
  const json second = lastRequest();
  // The first id has already been answered, and replies to answered ids are ignored, so a resend
  // needs an id of its own. The parameters stay the same.
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(second["params"], first["params"]);
  replyError(second, {{"code", -30000}});
  EXPECT_EQ(testing::LogCapture::count("Server report: VORNEL not found, will retry login!"), 1);
  // The first wait was 500 ms and the second is 1000 ms: nothing goes out at the halfway point,
  // and the third request follows 500 ms later.
  advanceMs(500);
  EXPECT_EQ(requests().size(), 2u) << "the second retry waits longer";
  advanceMs(500);
  ASSERT_EQ(requests().size(), 3u);
  replyResult(lastRequest(), kLoginReply);
  // Moves a full time-out past the success to show that the login's timer no longer reports
  // anything.
  advanceMs(kTimeoutMs);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].result, Login::kLoginSuccess);
}

TEST_F(LoginTest, EndlessRetryCodesAreBoundedByTheLoginTimeout) {
  login_->login();
  // Runs to 10000 ms, twice the time-out, in steps of 100 ms, so each resend is refused on the
  // pass after it goes out.
  for (int ms = 0; ms < 2 * kTimeoutMs; ms += 100) {
    replyError(lastRequest(), {{"code", -30002}});  // answered ids are ignored
    advanceMs(100);
    // Stops a login that resends without delay, so the check below fails quickly.
    if (requests().size() > 20) break;
  }
  // 500 + 1000 + 2000 + 2000 ms fit before the 5 s time-out: four resends.
  EXPECT_LE(requests().size(), 5u);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].result, Login::kLoginTimeout);
  const size_t sent = requests().size();
  // A retry delay may still be pending when the time-out strikes; it must not send another login
  // afterwards.
  advanceMs(10000);
  EXPECT_EQ(requests().size(), sent);
}

// Each public step asks the state table first, so a refused one ends before any request or
// callback.
TEST_F(LoginTest, RefusedStepsSendNothingAndReportNothing) {
  login_->login();
  clearSent();
  login_->login();  // already logging in
  login_->relogin();
  EXPECT_TRUE(requests().empty());
  makeLogin();
  clearSent();
  login_->relogin();  // never logged in
  login_->logout();
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(testing::LogCapture::count("Login : INVALID state change from New to Relogining"), 1);
  EXPECT_EQ(testing::LogCapture::count("Login : INVALID state change from New to Logouting"), 1);
  // Succeeds only because the refused relogin and logout left the state at New.
  loginAndSucceed();
  login_->logout();
  login_->logout();
  EXPECT_EQ(methods(), std::vector<std::string>{"logout"});
  EXPECT_EQ(testing::LogCapture::count("Login : INVALID state change from Logouting to Logouting"), 1);
  EXPECT_TRUE(relogins_.empty());
}

// Logout is allowed from Logining. The late login reply then asks for Logouting to Logined, which
// is no edge, so it isn't reported.
TEST_F(LoginTest, LogoutDuringLoginDropsTheLateLoginReply) {
  login_->login();
  const json request = lastRequest();
  login_->logout();
  replyResult(request, kLoginReply);
  EXPECT_TRUE(outcomes_.empty());
  replyError(lastRequest(), {{"code", -1}});  // a logout error still ends the logout
  EXPECT_EQ(logouts_, std::vector<Login::LogoutResult>{Login::kLogoutDone});
  // Goes past both the 5 s login time-out and the 2 s logout time-out; neither may report, as both
  // exchanges are over.
  advanceMs(kTimeoutMs + 1);
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_EQ(logouts_.size(), 1u);
}

TEST_F(LoginTest, LogoutTimesOutAfterTwoSecondsAndNotAfterFailure) {
  loginAndSucceed();
  login_->logout();
  // 1999 ms is the last moment before kLogoutTimeoutSeconds; the next millisecond ends the logout.
  advanceMs(1999);
  EXPECT_TRUE(logouts_.empty());
  advanceMs(1);
  EXPECT_EQ(logouts_, std::vector<Login::LogoutResult>{Login::kLogoutTimeout});
  // A reply after the time-out would need LogoutTimeout to Logouted, which the table lacks, so the
  // count stays at one.
  replyResult(lastRequest(), json::object());
  EXPECT_EQ(logouts_.size(), 1u);

  makeLogin();
  login_->login();
  replyError(lastRequest(), {{"code", -60002}});
  clearSent();
  // LoginFailed leads only to Destroy, so this logout sends nothing and starts no time-out; 3000
  // ms later there is still no report.
  login_->logout();
  EXPECT_TRUE(requests().empty());
  advanceMs(3000);
  EXPECT_TRUE(logouts_.empty());
}

TEST_F(LoginTest, ReloginOutcomes) {
  loginAndSucceed();
  mervo::Permission permission;
  permission.publishVideo = true;
  // Set after the login, so the relogin request must carry the present permission and not the one
  // sent at login.
  login_->setPermission(permission);
  // Records the recovered link and also starts the relogin itself; the test makes no relogin call
  // here.
  login_->onLinkRecovered();
  EXPECT_EQ(login_->linkStatus(), Login::kLinkRecovered);
  ASSERT_EQ(methods(), std::vector<std::string>{"relogin"});
  json request = lastRequest();
  EXPECT_EQ(request["params"]["previousRoomId"], "r0");
  EXPECT_EQ(request["params"]["permission"]["publish"]["video"], true);

  // A retry code keeps the relogin open: no report is made, and a request with a new id follows
  // after 500 ms.
  replyError(request, {{"code", -30000}});
  EXPECT_EQ(requests().size(), 1u);
  advanceMs(500);
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_NE(lastRequest()["id"], request["id"]);
  replyResult(lastRequest(), kLoginReply);
  EXPECT_EQ(relogins_, (std::vector<std::vector<bool>>{{true, true, true}}));
  EXPECT_EQ(login_->state(), S::Relogined);

  struct Case {
    const char* name;
    // Tells which kind of reply to send, not what to expect; all three cases must report a failed
    // relogin.
    bool success;
    json value;
  };
  const std::vector<Case> failures = {
      {"another code", false, {{"code", -1}}},
      {"no code", false, json::object()},
      {"unreadable reply", true, {{"room", json::array()}}},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    relogins_.clear();
    // The first pass starts from Relogined and the later ones from Logined, and both have an edge
    // to Relogining.
    login_->relogin();
    request = lastRequest();
    c.success ? replyResult(request, c.value) : replyError(request, c.value);
    EXPECT_EQ(relogins_, (std::vector<std::vector<bool>>{{false, false, false}}));
    // A failed relogin falls back to Logined instead of a failure state, which is what lets the
    // next pass try again.
    EXPECT_EQ(login_->state(), S::Logined);
  }
}

// Readable and unreadable replies must produce the same refusal, which shows that the state change
// is tried before the content is judged. Otherwise an unreadable late reply would be handled as a
// new failure.
TEST_F(LoginTest, RepliesAfterTheExchangeEndedAreRefusedByTheStateTable) {
  struct Case {
    const char* name;
    bool relogin;
    json result;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"a readable login reply after the time-out", false, kLoginReply, "from LoginTimeout to Logined"},
      {"an unreadable login reply after the time-out", false, json{{"room", 5}}, "from LoginTimeout to Logined"},
      {"an unreadable relogin reply after the logout began", true, json::array(), "from Logouting to Relogined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeLogin();
    json request;
    if (c.relogin) {
      loginAndSucceed();
      login_->relogin();
      request = lastRequest();
      // Logging out while the relogin is unanswered moves the state to Logouting, so its reply
      // arrives too late.
      login_->logout();
    } else {
      login_->login();
      request = lastRequest();
      advanceMs(kTimeoutMs);
      outcomes_.clear();
    }
    // Drops what the setup steps logged, so the count below covers only the late reply.
    testing::LogCapture::clear();
    replyResult(request, c.result);
    EXPECT_TRUE(outcomes_.empty());
    EXPECT_TRUE(relogins_.empty());
    EXPECT_EQ(testing::LogCapture::count(std::string("Login : INVALID state change ") + c.refusal, mervo::kLogError),
              1);
  }
}

}  // namespace login_test
}  // namespace crovik
