// Two SDK client programs in one room of the reference RTC service: what B
// hears of A (entry, streams, the subscriptions automatic receive makes and
// how they fail, A's leaving) and of its own link dropped and recovered, and
// A's camera published with its layers.

#include "tests/support/program.h"
#include "tests/sdk/sdk_secure_service.h"
#include "tests/support/rtc_http_service.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace sdk_client_remote_events_test {
namespace {

using nlohmann::json;
using testsupport::RtcHttpService;
using testsupport::SdkClientLines;

constexpr const char* kUserSig = "us-remote-81d2";
constexpr const char* kAppId = "ak-remote-5a07";
constexpr const char* kRoom = "room-86";
constexpr const char* kUserA = "alice";
constexpr const char* kUserB = "bob";

std::string line(const json& command) { return command.dump() + "\n"; }

class SdkClientRemoteEventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A program gone early must fail the test, not end it.
    ::signal(SIGPIPE, SIG_IGN);
    secure_ = new testsupport::SdkSecureService("sdk-remote-", {"127.0.0.1"}, kAppId, kUserSig);
    service_ = secure_->service();
  }
  static void TearDownTestSuite() {
    delete secure_;
    secure_ = nullptr;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->server().call("POST", "reset", json::object());
    ASSERT_FALSE(temporary_.path().empty());
  }
  void TearDown() override {
    for (auto* program : {&a_, &b_}) {
      if (*program) (*program)->stop();
      program->reset();
    }
  }

  static json enterParams(const std::string& userId, const std::string& extra = "") {
    json params = {{"strSdkAppId", kAppId}, {"serverAddress", service_->BaseUrl()}, {"userId", userId},
                   {"userSig", kUserSig},   {"strRoomId", kRoom}};
    if (!extra.empty()) params["extraJson"] = extra;
    return params;
  }
  // A program that enters the room and then takes further commands on stdin.
  std::unique_ptr<testsupport::BackgroundProgram> enter(const std::string& name, const json& params) {
    const std::filesystem::path script = temporary_.path() / (name + ".jsonl");
    std::ofstream(script) << line({{"cmd", "addCallback"}}) +
                                 line({{"cmd", "enterRoom"}, {"params", params}, {"scene", 0}});
    return testsupport::BackgroundProgram::start(
        {CORANDEL_SDK_CLIENT, "--callback", "by-script", "--script", script.string()}, output(name));
  }
  std::filesystem::path output(const std::string& name) const { return temporary_.path() / (name + ".log"); }
  std::string text(const std::string& name) const { return testsupport::readFileBytes(output(name)); }

  // The callbacks of the given names so far, in order, as {"name", "args"}.
  static std::vector<json> calls(SdkClientLines& lines, const std::vector<std::string>& names) {
    std::vector<json> found;
    for (const json& l : lines.ofType("callback")) {
      const std::string name = SdkClientLines::text(l, "name");
      for (const std::string& wanted : names) {
        if (name == wanted) found.push_back({{"name", name}, {"args", SdkClientLines::member(l, "args")}});
      }
    }
    return found;
  }
  // The signalling requests of one method (of one link, when given), their params.
  static std::vector<json> requestsOf(const std::string& method, int link = -1) {
    std::vector<json> found;
    for (const json& message : service_->server().call("GET", "messages")) {
      if (message.value("method", std::string()) != method) continue;
      if (link >= 0 && message.value("link", -1) != link) continue;
      found.push_back(message["json"].value("params", json()));
    }
    return found;
  }
  static int linkOf(const std::string& userId) {
    int link = -1;
    for (const json& connection : service_->server().call("GET", "connections")) {
      if (connection.value("user_id", json()) == userId) link = connection.value("id", -1);
    }
    return link;
  }
  static void announce(const json& stream) {
    service_->server().call("POST", "stream", {{"roomId", kRoom}, {"userId", kUserA}, {"stream", stream}});
  }

  static testsupport::SdkSecureService* secure_;
  static RtcHttpService* service_;

  testsupport::TemporaryFolder temporary_{"corandel-sdk-remote"};
  std::unique_ptr<testsupport::BackgroundProgram> a_;
  std::unique_ptr<testsupport::BackgroundProgram> b_;
};

testsupport::SdkSecureService* SdkClientRemoteEventsTest::secure_ = nullptr;
RtcHttpService* SdkClientRemoteEventsTest::service_ = nullptr;

TEST_F(SdkClientRemoteEventsTest, BHearsAEnterPublishLeaveAndItsOwnLinkDropAndRecover) {
  b_ = enter(kUserB, enterParams(kUserB));
  ASSERT_NE(b_, nullptr);
  SdkClientLines b(output(kUserB));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << text(kUserB);
  a_ = enter(kUserA, enterParams(kUserA, R"({"userData": {"seat" : 3, "role": "host"}})"));
  ASSERT_NE(a_, nullptr);
  SdkClientLines a(output(kUserA));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << text(kUserA);

  // A's entry, with its user data as compact text.
  const std::optional<json> entered = b.waitFor(SdkClientLines::callback("onRemoteUserEnterRoom", kUserA));
  ASSERT_TRUE(entered.has_value()) << text(kUserB);
  EXPECT_EQ(SdkClientLines::text(SdkClientLines::member(*entered, "args"), "userData"), R"({"role":"host","seat":3})");
  const int linkB = linkOf(kUserB);
  ASSERT_GE(linkB, 0);

  // A's camera with its microphone, then its screen: B hears both available
  // and subscribes each medium.
  announce({{"type", "forward"},
            {"streamId", "a-camera"},
            {"media",
             {{"audio", {{"source", "mic"}, {"muted", false}, {"floor", false}}},
              {"video",
               {{"source", "camera"},
                {"muted", false},
                {"floor", false},
                {"simulcast", {{{"rid", "h"}, {"maxWidth", 640}, {"maxHeight", 360}},
                               {{"rid", "l"}, {"maxWidth", 320}, {"maxHeight", 180}}}}}}}}});
  announce({{"type", "forward"},
            {"streamId", "a-screen"},
            {"media", {{"video", {{"source", "screen"}, {"muted", false}, {"floor", false}}}}}});
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserAudioAvailable", kUserA)).has_value()) << text(kUserB);
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA)).has_value()) << text(kUserB);
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserSubStreamAvailable", kUserA)).has_value()) << text(kUserB);
  // Each subscription is answered with the placeholder SDP, which the room
  // core cannot use as an answer.
  std::vector<json> placeholderErrors;
  for (int i = 0; i < 3; ++i) {
    const std::optional<json> error = b.waitFor(SdkClientLines::callback("onError"));
    ASSERT_TRUE(error.has_value()) << text(kUserB);
    placeholderErrors.push_back(SdkClientLines::member(*error, "args"));
  }

  std::vector<json> subscribes = requestsOf("subscribe", linkB);
  ASSERT_EQ(subscribes.size(), 3u) << service_->server().call("GET", "messages").dump();
  json camera, audio, screen;
  for (const json& s : subscribes) {
    EXPECT_EQ(s.value("userId", ""), kUserA) << s.dump();
    const json& media = s["media"];
    if (media["video"].value("has", false) && media["video"].value("streamId", "") == "a-camera") camera = media;
    if (media["video"].value("has", false) && media["video"].value("streamId", "") == "a-screen") screen = media;
    if (media["audio"].value("has", false)) audio = media;
  }
  ASSERT_TRUE(camera.is_object()) << json(subscribes).dump();
  EXPECT_EQ(camera["video"].value("rid", ""), "h");
  EXPECT_FALSE(camera["audio"].value("has", true));
  ASSERT_TRUE(audio.is_object()) << json(subscribes).dump();
  EXPECT_EQ(audio["audio"].value("streamId", ""), "a-camera");
  EXPECT_FALSE(audio["video"].value("has", true));
  ASSERT_TRUE(screen.is_object()) << json(subscribes).dump();
  EXPECT_FALSE(screen["audio"].value("has", true));

  // An answer without a media section: the room core's 70004, the
  // subscription table's "any other" row.
  std::vector<std::string> kinds;
  for (const json& error : placeholderErrors) {
    EXPECT_EQ(SdkClientLines::integer(error, "errCode"), -3403) << error.dump();
    const std::string message = SdkClientLines::text(error, "errMsg");
    EXPECT_NE(message.find("code: 70004"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("userid = ") + kUserA), std::string::npos) << message;
    kinds.push_back(message.substr(0, message.find(" fail")));
    std::printf("[ figures  ] placeholder answer refused: %s\n", error.dump().c_str());
  }
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"subscribe audio", "subscribe screen", "subscribe video"}));

  // A scripted refusal of the next subscription: the server's -60012 is
  // the room core's -110040, the application's -3420.
  service_->server().call("POST", "script", {{"method", "subscribe"}, {"user", kUserB}, {"times", 1}, {"error", {{"code", -60012}}}});
  announce({{"type", "forward"},
            {"streamId", "a-share-audio"},
            {"media", {{"audio", {{"source", "screen"}, {"muted", false}, {"floor", false}}}}}});
  const std::optional<json> refused = b.waitFor(SdkClientLines::callback("onError"));
  ASSERT_TRUE(refused.has_value()) << text(kUserB);
  const json& refusal = SdkClientLines::member(*refused, "args");
  EXPECT_EQ(SdkClientLines::integer(refusal, "errCode"), -3420) << refusal.dump();
  EXPECT_EQ(SdkClientLines::text(refusal, "errMsg").rfind(std::string("subscribe share audio fail, userid = ") + kUserA, 0),
            0u) << refusal.dump();
  subscribes = requestsOf("subscribe", linkB);
  ASSERT_EQ(subscribes.size(), 4u);
  EXPECT_EQ(subscribes.back()["media"]["audio"].value("streamId", ""), "a-share-audio") << subscribes.back().dump();

  // Live status pushed as the service sends it: A's microphone muted and its
  // share paused.
  auto liveStatus = [](const char* streamId, const char* medium, bool muted, bool paused) {
    return json{{"method", "stream"},
                {"params",
                 {{"type", "update"},
                  {"userId", kUserA},
                  {"streamId", streamId},
                  {"data", {{"liveStatus", {{medium, {{"muted", muted}, {"floor", false}, {"paused", paused}}}}}}}}}};
  };
  json toB = liveStatus("a-camera", "audio", true, false);
  toB["link"] = linkB;
  service_->server().call("POST", "push", toB);
  toB = liveStatus("a-screen", "video", false, true);
  toB["link"] = linkB;
  service_->server().call("POST", "push", toB);
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onRemoteScreenCapturePaused", kUserA)).has_value()) << text(kUserB);

  // A leaves: what B was told of goes first, then the leave.
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "exitRoom"}})));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onRemoteUserLeaveRoom", kUserA)).has_value()) << text(kUserB);
  std::vector<std::string> order;
  for (const json& call : calls(b, {"onUserAudioAvailable", "onUserVideoAvailable", "onUserSubStreamAvailable",
                                    "onRemoteScreenCapturePaused", "onRemoteUserLeaveRoom"})) {
    const json& args = call["args"];
    std::string entry = call["name"].get<std::string>();
    if (args.contains("type")) entry += " type " + std::to_string(args.value("type", -1));
    if (args.contains("available")) entry += args.value("available", false) ? " 1" : " 0";
    if (args.contains("reason")) entry += " reason " + std::to_string(args.value("reason", -1));
    order.push_back(entry);
  }
  // The announcements as the streams came (microphone audio is type 1, the
  // share's audio type 3), the mute and the pause; the withdrawals follow the
  // service's removes, and the muted microphone, withdrawn already, is not
  // withdrawn again.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "onUserAudioAvailable type 1 1", "onUserVideoAvailable 1", "onUserSubStreamAvailable 1",
                       "onUserAudioAvailable type 3 1", "onUserAudioAvailable type 1 0", "onRemoteScreenCapturePaused",
                       "onUserVideoAvailable 0", "onUserSubStreamAvailable 0", "onUserAudioAvailable type 3 0",
                       "onRemoteUserLeaveRoom reason 0"}));
  std::printf("[ figures  ] B's availability and leave calls: %s\n", testing::PrintToString(order).c_str());

  // B's link dropped, and its first relogin's link too: lost, a try per
  // attempt, recovered, and the relogins in the service's records.
  service_->server().call("POST", "script", {{"method", "relogin"}, {"times", 1}, {"drop", true}});
  service_->server().call("POST", "drop", {{"link", linkB}});
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onConnectionRecovery")).has_value()) << text(kUserB);
  std::vector<std::string> link;
  for (const json& call : calls(b, {"onConnectionLost", "onTryToReconnect", "onConnectionRecovery"})) {
    link.push_back(call["name"].get<std::string>());
  }
  EXPECT_EQ(link, (std::vector<std::string>{"onConnectionLost", "onTryToReconnect", "onTryToReconnect",
                                             "onConnectionRecovery"}));
  std::printf("[ figures  ] B's link: %s\n", testing::PrintToString(link).c_str());
  const std::vector<json> relogins = requestsOf("relogin");
  ASSERT_EQ(relogins.size(), 2u) << "one relogin per try: " << service_->server().call("GET", "messages").dump();
  for (const json& relogin : relogins) {
    EXPECT_EQ(relogin.value("userId", ""), kUserB);
    EXPECT_EQ(relogin.value("roomId", ""), kRoom);
  }

  for (const std::string& name : {std::string(kUserA), std::string(kUserB)}) {
    EXPECT_EQ(text(name).find(kUserSig), std::string::npos) << name << "'s lines hold the user signature";
  }
}

// A's camera through the program: the encoder record normalised, two lower
// layers enabled before the preview, then the camera published.
TEST_F(SdkClientRemoteEventsTest, ACameraStartedInTheRoomIsPublishedWithItsLayers) {
  b_ = enter(kUserB, enterParams(kUserB));
  ASSERT_NE(b_, nullptr);
  SdkClientLines b(output(kUserB));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << text(kUserB);
  a_ = enter(kUserA, enterParams(kUserA));
  ASSERT_NE(a_, nullptr);
  SdkClientLines a(output(kUserA));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << text(kUserA);

  ASSERT_TRUE(a_->writeInput(
      line({{"cmd", "setVideoEncoderParam"}, {"params", {{"minBitrate", 0}, {"maxBitrate", 100}, {"fps", 0}}}}) +
      line({{"cmd", "enableMiddleVideoStream"}, {"params", {{"resolution", 106}, {"maxBitrate", 400}}}}) +
      line({{"cmd", "enableSmallVideoStream"}, {"params", {{"resolution", 104}, {"maxBitrate", 200}}}}) +
      line({{"cmd", "startLocalPreview"}})));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA)).has_value()) << text(kUserB);
  const std::vector<json> publishes = requestsOf("publish", linkOf(kUserA));
  ASSERT_FALSE(publishes.empty()) << "no publish from A";
  // The layers as announced, big first; the SDP (it carries ICE and DTLS
  // secrets) is not printed.
  const json& video = publishes.front()["media"]["video"];
  EXPECT_EQ(video.value("source", ""), "camera");
  EXPECT_EQ(video["simulcast"], json::parse(R"([{"rid":"h","maxWidth":1280,"maxHeight":720},
                                                {"rid":"m","maxWidth":480,"maxHeight":270},
                                                {"rid":"l","maxWidth":320,"maxHeight":180}])"))
      << video.dump();
  const std::string sdp = publishes.front().value("sdp", "");
  for (const char* rid : {"a=rid:h send", "a=rid:m send", "a=rid:l send"}) {
    EXPECT_NE(sdp.find(rid), std::string::npos) << rid;
  }
  std::printf("[ figures  ] A's camera layers: %s\n", video["simulcast"].dump().c_str());
}

}  // namespace
}  // namespace sdk_client_remote_events_test
