#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace crovik {
namespace {

using nlohmann::json;

template <typename Record>
std::string written(const Record& record) {
  json j;
  to_json(j, record);
  return j.dump();
}

LoginParams sampleLogin() {
  LoginParams p;
  p.userId = "u1";
  p.userType = 2;
  p.roomId = "r1";
  p.appId = "app";
  p.permission = {true, true, true, false, false};
  p.userAgent = {"native", "1.2.3", "Linux", "6.1", "wifi", "isp", "loc", true, true, "dtls"};
  p.protocol = "1.0";
  return p;
}

PublishRequest sampleVideoPublish() {
  PublishRequest r;
  r.userId = "never-written";
  r.streamId = "s1";
  r.type = mervo::StreamType::kForward;
  r.hasMediaInfo = true;
  r.hasVideo = true;
  r.videoSource = mervo::VideoSourceType::kScreen;
  r.videoMuted = true;
  r.videoPaused = true;
  r.audioPaused = true;
  r.hasSimulcast = true;
  r.simulcastLayers = {{SimulcastRid::kHigh, 1280, 720}, {SimulcastRid::kLow, 320, 180}};
  r.sdp = "v=0";
  return r;
}

TEST(SignallingWritersTest, GoldenTexts) {
  struct Case {
    const char* name;
    std::function<std::string()> write;
    const char* golden;
  };
  const Case cases[] = {
      {"login without previous room or user data", [] { return written(sampleLogin()); },
       R"({"appId":"app","permission":{"control":false,"publish":{"audio":true,"video":true},)"
       R"("subscribe":{"audio":true,"video":false}},"protocol":"1.0","roomId":"r1","type":2,)"
       R"("userAgent":{"capabilities":{"isp":"isp","location":"loc","secure":true,"secureType":"dtls",)"
       R"("trikleIce":true},"device":{"netType":"wifi","osName":"Linux","osVersion":"6.1"},)"
       R"("sdk":{"type":"native","version":"1.2.3"}},"userData":{},"userId":"u1"})"},
      {"login user data is carried as JSON, previous room when set",
       [] {
         LoginParams p = sampleLogin();
         p.previousRoomId = "r0";
         p.userData = R"({"nick":"张三","n":[1]})";
         const json j = json::parse(written(p));
         return j["previousRoomId"].dump() + j["userData"].dump();
       },
       R"("r0"{"n":[1],"nick":"张三"})"},
      {"publish video with layers, no user id and no paused flags", [] { return written(sampleVideoPublish()); },
       R"({"media":{"video":{"floor":false,"muted":true,"simulcast":[{"maxHeight":720,"maxWidth":1280,"rid":"h"},)"
       R"({"maxHeight":180,"maxWidth":320,"rid":"l"}],"source":"screen"}},"sdp":"v=0","streamId":"s1","type":"forward"})"},
      {"publish with simulcast set but no layers, source without text",
       [] {
         PublishRequest r = sampleVideoPublish();
         r.simulcastLayers.clear();
         r.videoSource = mervo::VideoSourceType::kCustom;
         r.type = static_cast<mervo::StreamType>(7);
         return written(r);
       },
       R"({"media":{"video":{"floor":false,"muted":true,"source":""}},"sdp":"v=0","streamId":"s1","type":"mixed"})"},
      {"publish audio",
       [] {
         PublishRequest r;
         r.streamId = "a1";
         r.type = mervo::StreamType::kMixed;
         r.hasMediaInfo = true;
         r.hasAudio = true;
         r.audioSource = mervo::AudioSourceType::kMicScreenMix;
         r.audioFloor = true;
         r.sdp = "o";
         return written(r);
       },
       R"({"media":{"audio":{"floor":true,"muted":false,"source":"mic_screen_mix"}},"sdp":"o","streamId":"a1","type":"mixed"})"},
      {"publish without media info has no media",
       [] {
         PublishRequest r = sampleVideoPublish();
         r.hasMediaInfo = false;
         return written(r);
       },
       R"({"sdp":"v=0","streamId":"s1","type":"forward"})"},
      {"publishControl with layers",
       [] { return written(PublishControlRequest{PublishControlType::kSimulcast, "s1", {{SimulcastRid::kMiddle, 640, 360}}}); },
       R"({"simulcast":[{"maxHeight":360,"maxWidth":640,"rid":"m"}],"streamId":"s1","type":"simulcast"})"},
      {"publishControl without layers, unknown type",
       [] { return written(PublishControlRequest{static_cast<PublishControlType>(1), "s1", {}}); },
       R"({"streamId":"s1","type":"invalid"})"},
      {"subscribe audio only",
       [] {
         SubscribeRequest r;
         r.userId = "u2";
         r.subscriptionId = "sub";
         r.hasAudio = true;
         r.audioStreamId = "a1";
         r.videoRid = SimulcastRid::kHigh;
         r.sdp = "x";
         return written(r);
       },
       R"({"media":{"audio":{"has":true,"streamId":"a1"},"video":{"has":false}},"sdp":"x","subscriptionId":"sub","userId":"u2"})"},
      {"subscribe video with rid",
       [] {
         SubscribeRequest r;
         r.userId = "u2";
         r.subscriptionId = "sub";
         r.hasVideo = true;
         r.videoStreamId = "v1";
         r.videoRid = SimulcastRid::kLow;
         return written(r);
       },
       R"({"media":{"audio":{"has":false},"video":{"has":true,"rid":"l","streamId":"v1"}},"sdp":"","subscriptionId":"sub","userId":"u2"})"},
      {"subscribe video without rid",
       [] {
         SubscribeRequest r;
         r.hasVideo = true;
         r.videoStreamId = "v1";
         return written(r);
       },
       R"({"media":{"audio":{"has":false},"video":{"has":true,"streamId":"v1"}},"sdp":"","subscriptionId":"","userId":""})"},
      {"subscribeControl always writes the rid",
       [] { return written(SubscribeControlRequest{"sub", SubscribeControlType::kSimulcast, SimulcastRid::kNone}); },
       R"({"rid":"","subscriptionId":"sub","type":"simulcast"})"},
      {"subscribeControl unknown type",
       [] { return written(SubscribeControlRequest{"sub", static_cast<SubscribeControlType>(3), SimulcastRid::kMiddle}); },
       R"({"rid":"m","subscriptionId":"sub","type":"unknown"})"},
      {"switchPermission", [] { return written(mervo::Permission{false, true, false, true, true}); },
       R"({"permission":{"control":true,"publish":{"audio":false,"video":true},"subscribe":{"audio":false,"video":true}}})"},
      {"controlCommand without stream id",
       [] { return written(ControlCommandRequest{ControlCommandType::kKick, false, "ignored", "u3"}); },
       R"({"member":"u3","type":"kick"})"},
      {"controlCommand with stream id", [] { return written(ControlCommandRequest{ControlCommandType::kVresume, true, "s9", "u3"}); },
       R"({"member":"u3","streamId":"s9","type":"vresume"})"},
      {"controlCommand outside the command list",
       [] { return written(ControlCommandRequest{static_cast<ControlCommandType>(10), false, "", "u3"}); },
       R"({"member":"u3","type":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(), c.golden);
  }
}

TEST(SignallingWritersTest, LoginRefusesUserDataThatIsNotJson) {
  LoginParams p = sampleLogin();
  p.userData = "{not json";
  json j;
  EXPECT_THROW(to_json(j, p), json::parse_error);
  EXPECT_TRUE(j.is_null());
}

TEST(SignallingTextsTest, ReadersMapUnknownTextsToTheFallback) {
  EXPECT_EQ(videoSourceFromText("custom"), mervo::VideoSourceType::kUnknown);
  EXPECT_EQ(videoSourceFromText("file"), mervo::VideoSourceType::kFile);
  EXPECT_EQ(audioSourceFromText("custom"), mervo::AudioSourceType::kCustom);
  EXPECT_EQ(audioSourceFromText("Mic"), mervo::AudioSourceType::kUnknown);
  EXPECT_EQ(streamTypeFromText("Forward"), mervo::StreamType::kMixed);
  EXPECT_EQ(simulcastRidFromText("m"), SimulcastRid::kMiddle);
  EXPECT_EQ(simulcastRidFromText("hm"), SimulcastRid::kNone);
  EXPECT_EQ(simulcastRidFromText(""), SimulcastRid::kNone);
  EXPECT_EQ(simulcastRidFromText("x"), SimulcastRid::kNone);
}

const char* const kGoodLogin = R"({
  "sessionTimeout": true, "roomUniqueId": "uniq",
  "room": {"roomId": "r1",
    "participants": [
      {"userId": "a", "userData": {"x": 1}},
      {"userId": "b", "previousRoomId": "r0", "userData": {"name": "李四", "list": [1, 2]}},
      {"userId": "a", "previousRoomId": "second"}],
    "streams": [
      {"streamId": "s1", "userId": "a", "type": "forward",
       "info": {"audio": {"source": "mic", "muted": true, "floor": false, "paused": true}}},
      {"streamId": "s2", "userId": "b", "type": "mixed",
       "info": {"video": {"source": "custom", "muted": false, "floor": true,
                          "simulcast": [{"rid": "hm", "maxWidth": 640, "maxHeight": 360},
                                        {"rid": "m", "maxWidth": 320.9, "maxHeight": true}]}}},
      {"streamId": "s3", "userId": "b", "type": "whatever", "info": {}}]}})";

TEST(SignallingReadersTest, LoginReplyFillsRoomParticipantsAndStreams) {
  LoginResponseResult r;
  ASSERT_NO_THROW(from_json(json::parse(kGoodLogin), r));
  EXPECT_EQ(r.roomId, "r1");
  EXPECT_EQ(r.roomUniqueId, "uniq");
  EXPECT_TRUE(r.sessionTimeout);

  ASSERT_EQ(r.participants.size(), 2u);
  EXPECT_EQ(r.participantOrder, (std::vector<std::string>{"a", "b"})) << "a repeated user keeps its first place";
  EXPECT_EQ(r.participants["a"]->previousRoomId, "second");  // the later one wins
  EXPECT_EQ(r.participants["a"]->userData, "");
  EXPECT_EQ(r.participants["b"]->userData, R"({"list":[1,2],"name":"李四"})");

  ASSERT_EQ(r.streams.size(), 3u);
  const mervo::Stream& s1 = *r.streams["s1"];
  EXPECT_EQ(s1.userId, "a");
  EXPECT_EQ(s1.type, mervo::StreamType::kForward);
  EXPECT_TRUE(s1.hasMediaInfo && s1.hasAudio && !s1.hasVideo);
  EXPECT_TRUE(s1.audioMuted && !s1.audioFloor && s1.audioPaused);

  const mervo::Stream& s2 = *r.streams["s2"];
  EXPECT_EQ(s2.type, mervo::StreamType::kMixed);
  EXPECT_TRUE(s2.hasVideo && !s2.hasAudio && s2.videoFloor && !s2.videoPaused);
  EXPECT_EQ(s2.videoSource, mervo::VideoSourceType::kUnknown);
  EXPECT_TRUE(s2.hasSimulcast);
  const SimulcastLayerList layers = {{SimulcastRid::kNone, 640, 360}, {SimulcastRid::kMiddle, 320, 1}};
  EXPECT_EQ(s2.simulcastLayers, layers);

  const mervo::Stream& s3 = *r.streams["s3"];
  EXPECT_EQ(s3.type, mervo::StreamType::kMixed);
  EXPECT_TRUE(s3.hasMediaInfo && !s3.hasAudio && !s3.hasVideo);
}

TEST(SignallingReadersTest, LoginReplyOptionalPartsAbsent) {
  LoginResponseResult r;
  const json j = json::parse(R"({"room": {"roomId": "r1"},
      "participants": [{"userId": "a"}], "streams": [{"streamId": "s"}]})");
  ASSERT_NO_THROW(from_json(j, r));
  EXPECT_FALSE(r.sessionTimeout);
  EXPECT_TRUE(r.roomUniqueId.empty());
  EXPECT_TRUE(r.participants.empty());
  EXPECT_TRUE(r.streams.empty());
}

struct BadReply {
  const char* name;
  const char* text;
  const char* error;  // the JSON library's error id
};

template <typename Record>
void expectRefused(const BadReply& c) {
  SCOPED_TRACE(c.name);
  Record record;
  std::string error;
  EXPECT_FALSE(tryFromJson(json::parse(c.text), record, &error));
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
}

TEST(SignallingReadersTest, MalformedLoginRepliesAreRefused) {
  const BadReply cases[] = {
      {"result is not an object", R"([1])", "type_error.304"},
      {"room missing", R"({"roomId": "r1"})", "out_of_range.403"},
      {"room not an object", R"({"room": "r1"})", "type_error.304"},
      {"room id missing", R"({"room": {}})", "out_of_range.403"},
      {"room id a number", R"({"room": {"roomId": 5}})", "type_error.302"},
      {"session timeout as number", R"({"sessionTimeout": 1, "room": {"roomId": "r"}})", "type_error.302"},
      {"unique id not text", R"({"roomUniqueId": null, "room": {"roomId": "r"}})", "type_error.302"},
      {"participants not an array", R"({"room": {"roomId": "r", "participants": {}}})", "type_error.302"},
      {"participant without user id", R"({"room": {"roomId": "r", "participants": [{}]}})", "out_of_range.403"},
      {"participant not an object", R"({"room": {"roomId": "r", "participants": [3]}})", "type_error.304"},
      {"stream without info", R"({"room": {"roomId": "r", "streams": [{"streamId": "s", "userId": "u", "type": "forward"}]}})",
       "out_of_range.403"},
      {"stream type a number",
       R"({"room": {"roomId": "r", "streams": [{"streamId": "s", "userId": "u", "type": 0, "info": {}}]}})", "type_error.302"},
      {"info not an object",
       R"({"room": {"roomId": "r", "streams": [{"streamId": "s", "userId": "u", "type": "mixed", "info": []}]}})",
       "type_error.304"},
      {"audio without floor",
       R"({"room": {"roomId": "r", "streams": [{"streamId": "s", "userId": "u", "type": "forward",
           "info": {"audio": {"source": "mic", "muted": true}}}]}})",
       "out_of_range.403"},
      {"video muted as text",
       R"({"room": {"roomId": "r", "streams": [{"streamId": "s", "userId": "u", "type": "forward",
           "info": {"video": {"source": "camera", "muted": "no", "floor": true}}}]}})",
       "type_error.302"},
  };
  for (const auto& c : cases) expectRefused<LoginResponseResult>(c);
}

// Layers are read the same way wherever they appear; shown through the login reply.
TEST(SignallingReadersTest, MalformedLayersAreRefused) {
  const BadReply cases[] = {
      {"simulcast not an array", R"("h")", "type_error.302"},
      {"layer not an object", R"([1])", "type_error.305"},
      {"rid missing", R"([{"maxWidth": 1, "maxHeight": 1}])", "type_error.302"},
      {"width missing", R"([{"rid": "h", "maxHeight": 1}])", "type_error.302"},
      {"width as text", R"([{"rid": "h", "maxWidth": "640", "maxHeight": 1}])", "type_error.302"},
      {"negative width is out of range", R"([{"rid": "h", "maxWidth": -1, "maxHeight": 1}])", "out_of_range.406"},
      {"width past 32 bits", R"([{"rid": "h", "maxWidth": 4294967296, "maxHeight": 1}])", "out_of_range.406"},
      {"huge floating height", R"([{"rid": "h", "maxWidth": 1, "maxHeight": 1e300}])", "out_of_range.406"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"room": {"roomId": "r", "streams": [{"streamId": "s", "userId": "u",
        "type": "forward", "info": {"video": {"source": "camera", "muted": true, "floor": true, "simulcast": )") +
                             c.text + "}}}]}}";
    expectRefused<LoginResponseResult>({c.name, text.c_str(), c.error});
  }
}

TEST(SignallingReadersTest, PublishAndSubscribeReplies) {
  PublishResponse publish;
  ASSERT_TRUE(tryFromJson(json::parse(R"({"streamId": "s1", "sdp": "answer", "extra": 1})"), publish));
  EXPECT_EQ(publish.streamId, "s1");
  EXPECT_EQ(publish.sdp, "answer");
  SubscribeResponse subscribe;
  ASSERT_TRUE(tryFromJson(json::parse(R"({"subscriptionId": "sub", "sdp": "answer"})"), subscribe));
  EXPECT_EQ(subscribe.subscriptionId, "sub");
  EXPECT_EQ(subscribe.sdp, "answer");

  const BadReply publishCases[] = {
      {"publish without sdp", R"({"streamId": "s1"})", "out_of_range.403"},
      {"publish stream id a number", R"({"streamId": 1, "sdp": ""})", "type_error.302"},
      {"publish reply null", "null", "type_error.304"},
  };
  for (const auto& c : publishCases) expectRefused<PublishResponse>(c);
  const BadReply subscribeCases[] = {
      {"subscribe without id", R"({"sdp": ""})", "out_of_range.403"},
      {"subscribe sdp an object", R"({"subscriptionId": "x", "sdp": {}})", "type_error.302"},
  };
  for (const auto& c : subscribeCases) expectRefused<SubscribeResponse>(c);
}

TEST(SignallingReadersTest, RefusedReplyLeavesTheRecordAsItWas) {
  LoginResponseResult r;
  r.roomId = "before";
  const json j = json::parse(R"({"room": {"roomId": "r1", "participants": [{"userId": "a"}, {}]}})");
  EXPECT_FALSE(tryFromJson(j, r));
  EXPECT_EQ(r.roomId, "before");
  EXPECT_TRUE(r.participants.empty());
}

TEST(SignallingIdsTest, UniqueIdsAreNewLowerCaseTexts) {
  const std::string a = createUniqueId();
  const std::string b = createUniqueId();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    EXPECT_EQ(id.size(), 32u);
    for (char c : id) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << id;
  }
}

}  // namespace
}  // namespace crovik
