/*
 * Checks how a video publication builds its offer, judges the answer, sets layers up or tears them
 * down, announces layer changes, and routes RTCP and platform frames. Most tests publish through
 * the fixture and hand in the reply directly; those that examine requests enter a signalling room
 * and script the server's answer instead. The Answer struct supplies a usable SDP whose parts a
 * test changes one at a time. Results are read from the fake engine streams' call logs, the
 * callback reports, the log lines and the recorded requests. Layers 1, 2 and 3 carry the rids h, m
 * and l.
 */
#include "mervo/modules/core/publish/video_publisher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/publish/video_publisher_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"

namespace mervo {
namespace {

using Json = nlohmann::json;
using State = StreamPublisherState;
using testing::HeldVideoConsumer;
using testing::TestVideoFrame;
using testing::VideoPublisherFixture;
using Access = testing::VideoPublisherTestAccess;
using testing::crlf;
using testing::layerParam;
using testing::linesOf;

// The fmtp offered when the encode parameters bring none of their own.
constexpr const char* kH264Fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
// The two header extension URIs appear in both the offer and the answer, with the ids 5 and 6. The
// second one is a condition for RTX.
constexpr const char* kRidUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
constexpr const char* kRepairedRidUri = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";

// An answer as the SFU writes one for the sendonly simulcast offer; each
// part can be changed by a row.
struct Answer {
  // The payload types of the m= line: the video type and, after a space, the RTX type. Without a
  // space the answer offers no RTX.
  std::string payloadTypes = "98 99";
  std::string rtpmap = "a=rtpmap:98 H264/90000";
  std::vector<std::string> extmaps = {std::string("a=extmap:5 ") + kRidUri,
                                      std::string("a=extmap:6 ") + kRepairedRidUri};
  // Kept as text and pasted into the candidate line, so a row can also write an unusable port such
  // as "0".
  std::string port = "40000";

  std::string text() const {
    std::vector<std::string> lines = testing::answerSessionLines();
    // The fmtp line is fixed to 98, while the m= line and the rtpmap line follow the fields.
    lines.insert(lines.end(), {"m=video 9 UDP/TLS/RTP/SAVPF " + payloadTypes, "c=IN IP4 127.0.0.1", "a=recvonly",
                               "a=mid:0", "a=rtcp-mux", "a=ice-ufrag:srvU", "a=ice-pwd:srvIcePassword0123456789",
                               "a=setup:passive", rtpmap, "a=fmtp:98 profile-level-id=42e01f;packetization-mode=1"});
    // The RTX map is written whenever there is a second payload type, and with the number 99 even
    // if the m= line says "98 107". In that case the publication is expected to use 107, the
    // number from the m= line.
    if (payloadTypes.find(' ') != std::string::npos) lines.push_back("a=rtpmap:99 rtx/90000");
    lines.insert(lines.end(), extmaps.begin(), extmaps.end());
    lines.push_back("a=candidate:1 1 udp 2015363327 127.0.0.1 " + port + " typ host");
    return crlf(lines);
  }
};

// A receiver report about `ssrc`, the source the packet refers to.
std::vector<uint8_t> receiverReportAbout(uint32_t ssrc) {
  // 32 bytes are 8 words, and the RTCP length field holds words minus one, hence the 7. The 0x81
  // is version 2 with one report block, and 201 is a receiver report.
  std::vector<uint8_t> packet(32, 0);
  packet[0] = 0x81;
  packet[1] = 201;
  packet[3] = 7;
  packet[4] = 0x11;
  // Bytes 8 to 11 name the source the block reports on, most significant byte first: 0xDEADBEEF
  // becomes DE AD BE EF. The sender's own SSRC in bytes 4 to 7 is a different value.
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

class VideoPublisherTest : public ::testing::Test {
 protected:
  State stateOf(const std::shared_ptr<VideoPublisher>& publisher) {
    // State and offer are read on the room loop, where the publication changes them, so a test
    // does not read them during a change.
    return fixture_.readOnRoomLoop([&] { return publisher->state(); });
  }
  std::string offerOf(const std::shared_ptr<VideoPublisher>& publisher) {
    return fixture_.readOnRoomLoop([&] { return Access::localOffer(*publisher); });
  }
  // Published without signalling: the reply as the signalling hop hands it over.
  void replyTo(const std::shared_ptr<VideoPublisher>& publisher, const std::string& answer,
               const Status& status = Status()) {
    // The stream id "stream-a" is fixed and turns up again in the log texts of the unpublish and
    // answer update tests.
    fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "stream-a", status, answer); });
    fixture_.drainReports();
  }
  std::shared_ptr<VideoPublisher> publishedWith(const std::string& answer, bool middle = false, bool small = false) {
    auto publisher = fixture_.create(fixture_.config());
    // Enabled before the publish, so the reply sets these layers up together with the big one.
    fixture_.onRoomLoop([&] {
      if (middle) publisher->enableMiddleVideo(layerParam(110), nullptr);
      if (small) publisher->enableSmallVideo(layerParam(104), nullptr);
    });
    fixture_.publish(publisher);
    replyTo(publisher, answer);
    return publisher;
  }
  std::vector<std::string> calls(VideoPublisher& publisher, int layer, const std::string& slot) {
    return VideoPublisherFixture::fakeStreamOf(publisher, layer)->Log().CallsOf(slot);
  }
  // With signalling: the publish request answered with the answer.
  std::shared_ptr<VideoPublisher> publishThroughSignalling(const std::string& answer, int delayMs = 0) {
    // The rule holds for one publish. It must be scripted before the request is sent, and the
    // caller must have entered the signalling room.
    Json rule = {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-video"}, {"sdp", answer}}}};
    // A delay keeps the publication in Publishing long enough for a test to act in between.
    if (delayMs > 0) rule["delay_ms"] = delayMs;
    fixture_.server().script(rule);
    auto publisher = fixture_.create(fixture_.config());
    fixture_.publish(publisher);
    return publisher;
  }
  bool waitForPublishReports(size_t count) {
    // The drain runs only after the count was reached, so a timeout makes the result false without
    // it.
    return net::loop_test::waitUntil([&] { return fixture_.callback().count("onPublish") >= count; }) &&
           fixture_.drainReports();
  }
  // Rids and sizes of a request's "simulcast" list.
  static std::vector<std::string> layersOf(const Json& simulcast) {
    // Turns each entry into text such as "h:" followed by width, "x" and height, so that a whole
    // list, order included, can be compared at once.
    std::vector<std::string> out;
    for (const Json& layer : simulcast)
      out.push_back(layer["rid"].get<std::string>() + ":" + std::to_string(layer["maxWidth"].get<int>()) + "x" +
                    std::to_string(layer["maxHeight"].get<int>()));
    return out;
  }
  std::vector<std::vector<std::string>> publishControls() {
    // One inner list per publishControl request, in the order of the requests, so a surplus
    // announcement shows up as an additional element.
    std::vector<std::vector<std::string>> out;
    for (const Json& request : fixture_.requestsOf("publishControl"))
      out.push_back(layersOf(request["json"]["params"]["simulcast"]));
    return out;
  }
  bool waitForPublishControls(size_t count) {
    // Satisfied by at least this many requests; the tests compare the full list afterwards to rule
    // out more.
    return net::loop_test::waitUntil([&] { return fixture_.requestsOf("publishControl").size() >= count; });
  }

  VideoPublisherFixture fixture_;
};

// ---- The offer

TEST_F(VideoPublisherTest, OfferOfABigLayerOnlyHasTheThreeRidsAndNoSsrcLines) {
  // No optional layer is enabled, yet the offer names all three rids, so a layer can be switched
  // on later without a new offer.
  auto publisher = fixture_.create(fixture_.config());
  fixture_.publish(publisher);
  const std::string offer = offerOf(publisher);

  // The ICE credentials and the candidate addresses differ between runs and are therefore taken
  // from the client that the offer was built from.
  const auto client = Access::iceTransport(*publisher)->iceClient();
  const IceClient::LocalAddr v4 = client->getLocalV4Addr();
  const IceClient::LocalAddr v6 = client->getLocalV6Addr();
  const std::vector<std::string> lines = linesOf(offer);
  // Guards the index 22 used next, the position of the fingerprint in the list below.
  ASSERT_GT(lines.size(), 22u);
  // The placeholder fingerprint: 32 hex pairs.
  const std::string fingerprint = lines[22];
  EXPECT_EQ(fingerprint.rfind("a=fingerprint:sha-256 ", 0), 0u) << fingerprint;
  // 32 hex pairs are 64 digits, with 31 colons between them: 95 characters. The value itself goes
  // into the expected list unchanged, so just its prefix and length are checked.
  EXPECT_EQ(fingerprint.size(), std::string("a=fingerprint:sha-256 ").size() + 95);

  const std::vector<std::string> want = {
      "v=0",
      "o=- 123456789 1 IN IP4 127.0.0.1",
      "s=-",
      "t=0 0",
      "a=group:BUNDLE 0",
      "a=msid-semantic:WMS MERVO",
      "m=video 9 UDP/TLS/RTP/SAVPF 98 99",
      "c=IN IP4 0.0.0.0",
      "a=mid:0",
      "a=msid:MERVO Video123456",
      "a=sendonly",
      "a=rtcp-mux",
      "a=rtpmap:98 h264/90000",
      "a=rtpmap:99 rtx/90000",
      std::string("a=fmtp:98 ") + kH264Fmtp,
      "a=fmtp:99 apt=98",
      "a=rtcp-fb:98 transport-cc",
      "a=rtcp-fb:98 nack",
      "a=rtcp-fb:98 ccm fir",
      "a=ice-ufrag:" + client->getLocalUfrag(),
      "a=ice-pwd:" + client->getLocalPassword(),
      "a=setup:actpass",
      fingerprint,
      "a=candidate:9879006675 1 udp 659136 " + v4.ip + " " + std::to_string(v4.port) + " typ host generation 0",
      "a=candidate:9879006675 1 udp 659136 " + v6.ip + " " + std::to_string(v6.port) + " typ host generation 0",
      "a=rid:h send pt=98",
      "a=rid:m send pt=98",
      "a=rid:l send pt=98",
      std::string("a=extmap:5 ") + kRidUri,
      std::string("a=extmap:6 ") + kRepairedRidUri,
  };
  // Comparing the whole list fixes the order and the number of the lines as well as their text.
  EXPECT_EQ(lines, want);
  EXPECT_EQ(offer.find("a=ssrc"), std::string::npos);
  EXPECT_EQ(offer.find("a=simulcast"), std::string::npos);
  EXPECT_EQ(offer.find("mervo-alpha"), std::string::npos);
}

TEST_F(VideoPublisherTest, AlphaFlagPutsTheAlphaLineRightAfterRtcpMux) {
  VideoPublisherConfig config = fixture_.config();
  config.encodeParam.alpha = true;
  auto publisher = fixture_.create(config);
  fixture_.publish(publisher);
  const std::vector<std::string> lines = linesOf(offerOf(publisher));
  ASSERT_GT(lines.size(), 13u);
  // The alpha line takes position 12, where the rtpmap line stands without the flag, and moves
  // that line to 13.
  EXPECT_EQ(lines[11], "a=rtcp-mux");
  EXPECT_EQ(lines[12], "a=mervo-alpha: bgra;argb");
  EXPECT_EQ(lines[13], "a=rtpmap:98 h264/90000");
}

TEST_F(VideoPublisherTest, OwnFmtpReplacesTheCodecsAndTcpPoliciesOfferAnyAddresses) {
  VideoPublisherConfig config = fixture_.config();
  config.encodeParam.fmtp = "profile-level-id=640c1f";
  // With this policy the candidates keep their form but carry the any address and port 0 instead
  // of the client's local ones.
  config.transportPolicy = tcp_only;
  auto publisher = fixture_.create(config);
  fixture_.publish(publisher);
  const std::string offer = offerOf(publisher);
  // The line end is part of the search, so the codec's default parameters cannot follow the custom
  // value unnoticed.
  EXPECT_NE(offer.find("a=fmtp:98 profile-level-id=640c1f\r\n"), std::string::npos);
  EXPECT_NE(offer.find("a=candidate:9879006675 1 udp 659136 0.0.0.0 0 typ host generation 0"), std::string::npos);
  EXPECT_NE(offer.find("a=candidate:9879006675 1 udp 659136 :: 0 typ host generation 0"), std::string::npos);
}

// ---- Construction, refusals

TEST_F(VideoPublisherTest, BigLayerTakesTheHeldStreamAndTheOthersTheirOwn) {
  auto publisher = fixture_.create(fixture_.config());
  // The big layer uses the video stream the room's engine already holds; the middle layer must not
  // share it, nor may the two optional layers share one with each other.
  VideoStream* big = Access::stream(*publisher, 1);
  VideoStream* middle = Access::stream(*publisher, 2);
  VideoStream* small = Access::stream(*publisher, 3);
  // The pointers are dereferenced below, so a missing stream has to end the test here.
  ASSERT_TRUE(big && middle && small);
  EXPECT_EQ(big->engineStream(), fixture_.engine()->heldVideoStream());
  EXPECT_NE(middle->engineStream(), fixture_.engine()->heldVideoStream());
  EXPECT_NE(small->engineStream(), middle->engineStream());
  EXPECT_EQ(fixture_.logs().count("VideoPublisher ctor["), 1u);
}

TEST_F(VideoPublisherTest, GmsslWithMediaSecurityIsRefusedWithItsCode) {
  VideoPublisherConfig config = fixture_.config();
  config.mediaSecurity = true;
  config.secureType = kSecureTypeGmssl;
  auto publisher = fixture_.create(config);
  // The refusal is logged on construction, before publish is called, but it is reported to the
  // application only by the publish.
  EXPECT_EQ(fixture_.logs().count("This platform not support gmssl!!!"), 1u);
  fixture_.publish(publisher);
  fixture_.drainReports();
  const auto reports = fixture_.callback().calls("onPublish");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status->code(), kStatusSecureTypeNotSupported);
  EXPECT_EQ(stateOf(publisher), State::Destroy);
  // The publication ends before an offer is built, so the text stays empty.
  EXPECT_TRUE(offerOf(publisher).empty());
}

TEST_F(VideoPublisherTest, IceThatDoesNotStartIsReportedAndEndsThePublication) {
  // The transport is injected in place of the fixture's usual one, and its failure to start must
  // end the publication with exactly one failed report.
  auto publisher = fixture_.create(fixture_.config(), VideoPublisherFixture::iceTransportThatDoesNotStart());
  fixture_.publish(publisher);
  fixture_.drainReports();
  EXPECT_EQ(fixture_.logs().count("start ice failed!"), 1u);
  const auto reports = fixture_.callback().calls("onPublish");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].status->ok());
  EXPECT_EQ(stateOf(publisher), State::Destroy);
}

// ---- The reply

TEST_F(VideoPublisherTest, UnusableAnswersEndWith70004AndDestroy) {
  struct Case {
    const char* name;
    Answer answer;
  };
  std::vector<Case> cases;
  // Starts from the usable answer and applies one change, so a row fails for the reason in its
  // name and for no other.
  const auto with = [](auto change) {
    Answer answer;
    change(answer);
    return answer;
  };
  cases.push_back({"vp8 instead of h264", with([](Answer& a) { a.rtpmap = "a=rtpmap:98 VP8/90000"; })});
  cases.push_back({"vp9 instead of h264", with([](Answer& a) { a.rtpmap = "a=rtpmap:98 VP9/90000"; })});
  cases.push_back({"h265 instead of h264", with([](Answer& a) { a.rtpmap = "a=rtpmap:98 H265/90000"; })});
  // RTP payload types have 7 bits, so 300 cannot be one. It is changed in both the m= line and the
  // rtpmap line, which keeps the two consistent and leaves the range as the reason for the
  // refusal.
  cases.push_back({"payload type out of range", with([](Answer& a) {
                     a.payloadTypes = "300 99";
                     a.rtpmap = "a=rtpmap:300 H264/90000";
                   })});
  cases.push_back({"rtx payload type not a number", with([](Answer& a) { a.payloadTypes = "98 x9"; })});
  cases.push_back({"extension id not a number", with([](Answer& a) { a.extmaps = {"a=extmap:five x"}; })});
  // The port belongs to the answer's only candidate, so this row leaves no usable address to
  // connect to.
  cases.push_back({"port zero", with([](Answer& a) { a.port = "0"; })});
  int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reports from the row before are removed, because exactly one is expected per row.
    fixture_.callback().clear();
    VideoPublisherConfig config = fixture_.config();
    // Incremented before use, so the seven rows publish under the ids 101 to 107.
    config.publishId = ++id;
    auto publisher = fixture_.create(config);
    fixture_.publish(publisher);
    replyTo(publisher, c.answer.text());
    const auto reports = fixture_.callback().calls("onPublish");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status->code(), 70004);
    EXPECT_EQ(stateOf(publisher), State::Destroy);
    // The answer is judged before any set-up, so even the big layer's stream has no send channel.
    EXPECT_TRUE(calls(*publisher, 1, "CreateSendChannel").empty());
    // The publication is released before the next row creates its own.
    fixture_.drop(publisher);
  }
  // The log is not cleared between the rows, so the count covers the whole table: one line for
  // each case.
  EXPECT_EQ(fixture_.logs().count("parse sdp failed"), cases.size());
}

TEST_F(VideoPublisherTest, ReplySetsUpTheBigLayerWithTheAnswersCodecAndTheQosPreference) {
  VideoPublisherConfig config = fixture_.config();
  // This preference applies to the big layer; the optional layers are set up with 2 whatever the
  // configuration says.
  config.qosParam.preference = 2;
  config.encodeParam = layerParam(112);
  config.startMuted = true;
  auto publisher = fixture_.create(config);
  fixture_.publish(publisher);
  auto* big = VideoPublisherFixture::fakeStreamOf(*publisher, 1);
  // Registrations made before the reply are counted as a baseline. The set-up must add none for
  // the big layer, whereas each optional layer registers one of its own.
  const size_t transports = big->Log().CallsOf("RegisterSendTransport").size();
  replyTo(publisher, Answer().text());
  EXPECT_EQ(stateOf(publisher), State::Published);
  const auto codec = big->SendCodec();
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->channelName, "camera video");
  EXPECT_EQ(codec->payloadName, "H264");
  EXPECT_EQ(codec->config.payloadType, 98);
  EXPECT_EQ(codec->config.width, resolutionWidth(0, 112));
  EXPECT_EQ(codec->config.height, resolutionHeight(0, 112));
  // The helper's default rates are 200 to start and 600 at most, and the minimum follows the start
  // rate.
  EXPECT_EQ(codec->config.startBitrate, 200u);
  EXPECT_EQ(codec->config.maxBitrate, 600u);
  EXPECT_EQ(codec->config.minBitrate, 200u);
  EXPECT_EQ(codec->config.enableNack, 1);
  EXPECT_EQ(codec->config.preference, VideoStream::toEnginePreference(2));
  // The mute state asked for in the configuration is applied once, by the set-up, without a call
  // to mute.
  EXPECT_EQ(big->Log().CallsOf("SetMute"), std::vector<std::string>{"SetMute(1)"});
  EXPECT_EQ(big->Log().CallsOf("StartSend").size(), 1u);
  // The big layer's packets leave through the room's transport.
  EXPECT_EQ(big->Log().CallsOf("RegisterSendTransport").size(), transports);
  const auto reports = fixture_.callback().calls("onPublish");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].status->ok());
  EXPECT_EQ(fixture_.logs().count("sdp communicate success, start ice negotiate..."), 1u);
}

TEST_F(VideoPublisherTest, RtxIsOnForEveryLayerOnlyWithRepairedRidAndAnRtxPayloadType) {
  struct Case {
    const char* name;
    Answer answer;
    bool rtx;
  };
  Answer plain;
  Answer noRtxPayload;
  // A single payload type also makes text() leave out the RTX rtpmap line.
  noRtxPayload.payloadTypes = "98";
  Answer noRepaired;
  noRepaired.extmaps = {std::string("a=extmap:5 ") + kRidUri};
  Answer otherRtx;
  // Differs from the offered 99 to show that the number from the answer is the one configured.
  otherRtx.payloadTypes = "98 107";
  const Case cases[] = {{"repaired rid and rtx 99", plain, true},
                        {"no rtx payload type", noRtxPayload, false},
                        {"no repaired rid", noRepaired, false},
                        {"the answer's own rtx payload type", otherRtx, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case's big layer gets the room's held stream again.
    dynamic_cast<ime::fake::FakeVideoStream*>(fixture_.engine()->heldVideoStream().get())->Log().Clear();
    // Both optional layers are on, since RTX is decided by the answer but configured on every
    // layer's stream.
    auto publisher = publishedWith(c.answer.text(), true, true);
    // The part after the space, for example "99" from "98 99". With a single type, find gives
    // npos, npos + 1 wraps to 0, and the whole text is taken; that row expects no RTX call and
    // does not use the value.
    const std::string rtxPayload = c.answer.payloadTypes.substr(c.answer.payloadTypes.find(' ') + 1);
    for (int layer = 1; layer <= 3; ++layer) {
      SCOPED_TRACE(layer);
      VideoStream* stream = Access::stream(*publisher, layer);
      // The expected RTX SSRC is the stream's own value plus 0, 1 or 2 for layers 1, 2 and 3.
      const uint32_t rtxSsrc = stream->getRtxSsrc() + static_cast<uint32_t>(layer - 1);
      // In order: RTX on, the video payload type it repairs, the RTX SSRC and the RTX payload
      // type.
      const std::vector<std::string> want =
          c.rtx ? std::vector<std::string>{"SetSendRtxConfigure(1,98," + std::to_string(rtxSsrc) + "," + rtxPayload +
                                           ")"}
                : std::vector<std::string>{};
      EXPECT_EQ(calls(*publisher, layer, "SetSendRtxConfigure"), want);
      // Indexing the literal gives h, m or l. The fake logs the character as a number, so layer 1
      // is expected as SetVideoRID(104).
      const char rid = "hml"[layer - 1];
      std::vector<std::string> rids = {"SetVideoRID(" + std::to_string(static_cast<int>(rid)) + ")"};
      // With RTX on, the rid is set a second time with the same value.
      if (c.rtx) rids.push_back(rids[0]);
      EXPECT_EQ(calls(*publisher, layer, "SetVideoRID"), rids);
    }
    // Dropped before the next row, which uses the same held stream for its big layer again.
    fixture_.drop(publisher);
  }
  EXPECT_EQ(fixture_.logs().count("RTX is O"), 0u);
}

TEST_F(VideoPublisherTest, AnsweredExtensionOutsideTheTableIsWarnedOncePerLayer) {
  Answer answer;
  answer.extmaps.push_back("a=extmap:7 urn:example:unknown");
  auto publisher = publishedWith(answer.text(), true, true);
  // The unknown extension does not make the answer unusable. It is skipped with a warning while
  // each of the three layers is set up, hence 3.
  EXPECT_EQ(fixture_.logs().count("local video not support rtp extmapinfo: 7 urn:example:unknown"), 3u);
  // Three extensions were answered but only two are set on the stream, so the unknown one is not
  // passed to the engine.
  EXPECT_EQ(calls(*publisher, 2, "SetSendRtpHeaderExtension").size(), 2u);
}

TEST_F(VideoPublisherTest, OptionalLayersAreSetUpWithPreferenceTwoAndTheirOwnSendCallbacks) {
  auto publisher = publishedWith(Answer().text(), true, true);
  struct Row {
    int layer;
    const char* channel;
    int resolution;
  };
  for (const Row& row : {Row{2, "camera video(middle)", 110}, Row{3, "camera video(small)", 104}}) {
    SCOPED_TRACE(row.layer);
    auto* fake = VideoPublisherFixture::fakeStreamOf(*publisher, row.layer);
    const auto codec = fake->SendCodec();
    ASSERT_TRUE(codec.has_value());
    EXPECT_EQ(codec->channelName, row.channel);
    EXPECT_EQ(codec->config.preference, VideoStream::toEnginePreference(2));
    EXPECT_EQ(codec->config.width, resolutionWidth(0, row.resolution));
    // Their packets go through a callback registered for the layer, which is how the publication
    // knows the layer a packet belongs to.
    EXPECT_EQ(fake->Log().CallsOf("RegisterSendTransport").size(), 1u);
    EXPECT_EQ(fake->Log().CallsOf("StartSend").size(), 1u);
  }
  // The map leads from a layer's SSRC to the layer and is what received RTCP is matched against,
  // so each layer that is set up needs its entry.
  const auto map = Access::ssrcMap(*publisher);
  ASSERT_EQ(map.size(), 3u);
  for (int layer = 1; layer <= 3; ++layer)
    EXPECT_EQ(map.at(Access::stream(*publisher, layer)->getSsrc()), static_cast<SimulcastType>(layer));
  EXPECT_EQ(fixture_.logs().count("initStream: 2 register rtp/rtcp callback"), 1u);
  EXPECT_EQ(fixture_.logs().count("initStream: 3 register rtp/rtcp callback"), 1u);
}

// ---- Layers over signalling

TEST_F(VideoPublisherTest, LayerEnabledBeforePublishGoesIntoThePublishRequestWithoutControl) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  fixture_.server().script(
      {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-video"}, {"sdp", Answer().text()}}}});
  VideoPublisherConfig config = fixture_.config();
  config.startMuted = true;
  auto publisher = fixture_.create(config);
  // At this point the layer is merely stored; the publish that follows has to carry it.
  fixture_.onRoomLoop([&] { publisher->enableMiddleVideo(layerParam(110), nullptr); });
  fixture_.publish(publisher);
  ASSERT_TRUE(waitForPublishReports(1));
  const Json request = fixture_.requestsOf("publish").at(0)["json"]["params"];
  EXPECT_EQ(request["media"]["video"]["source"], "camera");
  EXPECT_EQ(request["media"]["video"]["muted"], true);
  EXPECT_EQ(request["media"]["video"]["floor"], false);
  // Resolution 112 is what the fixture's default configuration gives the big layer.
  const std::string big = std::to_string(resolutionWidth(0, 112)) + "x" + std::to_string(resolutionHeight(0, 112));
  const std::string middle = std::to_string(resolutionWidth(0, 110)) + "x" + std::to_string(resolutionHeight(0, 110));
  // The list runs from the largest layer down, and the small layer is missing because it was not
  // enabled.
  EXPECT_EQ(layersOf(request["media"]["video"]["simulcast"]), (std::vector<std::string>{"h:" + big, "m:" + middle}));
  EXPECT_EQ(request["sdp"], offerOf(publisher));
  EXPECT_EQ(stateOf(publisher), State::Published);
  EXPECT_EQ(VideoPublisherFixture::fakeStreamOf(*publisher, 2)->SendCodec()->config.preference,
            VideoStream::toEnginePreference(2));
  // Draining first gives a wrongly sent publishControl the chance to appear before the list is
  // checked for being empty.
  fixture_.drainReports();
  EXPECT_TRUE(fixture_.requestsOf("publishControl").empty());
}

TEST_F(VideoPublisherTest, UnusableAnswerIsReportedAndLetGoAtTheService) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  Answer unusable;
  // The payload type is usable here; it is the codec that makes the answer unacceptable.
  unusable.payloadTypes = "96";
  unusable.rtpmap = "a=rtpmap:96 VP8/90000";
  auto publisher = publishThroughSignalling(unusable.text());
  ASSERT_TRUE(waitForPublishReports(1));
  EXPECT_EQ(fixture_.callback().calls("onPublish").at(0).status->code(), sdp::kSdpParseError);
  EXPECT_EQ(stateOf(publisher), State::Destroy);
  // The service has accepted the publication although the client cannot use the answer, so it must
  // be told to let it go. The request is sent asynchronously, hence the wait.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("unpublish").size() == 1; }));
  // Under the id the publication is known by at the service: the one "publish" carried.
  EXPECT_EQ(fixture_.requestsOf("unpublish")[0]["json"]["params"]["id"],
            fixture_.requestsOf("publish").back()["json"]["params"]["streamId"]);
}

TEST_F(VideoPublisherTest, LayerEnabledWhilePublishingIsSetUpByTheReplyAndAnnouncedOnce) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  // The 300 ms delay holds the reply back while the layer is enabled below.
  auto publisher = publishThroughSignalling(Answer().text(), 300);
  fixture_.onRoomLoop([&] {
    ASSERT_EQ(publisher->state(), State::Publishing);
    publisher->enableSmallVideo(layerParam(104), nullptr);
    // The publish request has already left without this layer. The pending mark makes the reply
    // announce it afterwards.
    EXPECT_TRUE(Access::layerChangePending(*publisher));
  });
  // Without an answer there is no codec to set a send channel up with, so enabling the layer
  // leaves its stream alone.
  EXPECT_TRUE(calls(*publisher, 3, "CreateSendChannel").empty());
  ASSERT_TRUE(waitForPublishReports(1));
  ASSERT_TRUE(waitForPublishControls(1));
  const std::string big = std::to_string(resolutionWidth(0, 112)) + "x" + std::to_string(resolutionHeight(0, 112));
  const std::string small = std::to_string(resolutionWidth(0, 104)) + "x" + std::to_string(resolutionHeight(0, 104));
  // Exactly one request, listing the whole set of layers and not just the one added.
  EXPECT_EQ(publishControls(), (std::vector<std::vector<std::string>>{{"h:" + big, "l:" + small}}));
  EXPECT_EQ(calls(*publisher, 3, "CreateSendChannel").size(), 1u);
  EXPECT_EQ(VideoPublisherFixture::fakeStreamOf(*publisher, 3)->SendCodec()->config.preference,
            VideoStream::toEnginePreference(2));
}

TEST_F(VideoPublisherTest, LayersSwitchedWhilePublishedAreSetUpOrTornDownAtOnceAndAnnounced) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  auto publisher = publishThroughSignalling(Answer().text());
  ASSERT_TRUE(waitForPublishReports(1));
  ASSERT_EQ(stateOf(publisher), State::Published);
  const std::string big = std::to_string(resolutionWidth(0, 112)) + "x" + std::to_string(resolutionHeight(0, 112));
  const std::string middle = std::to_string(resolutionWidth(0, 110)) + "x" + std::to_string(resolutionHeight(0, 110));

  fixture_.onRoomLoop([&] { publisher->enableMiddleVideo(layerParam(110), nullptr); });
  // The answer is already known in Published, so the channel is created and started inside the
  // call, before the service is told.
  EXPECT_EQ(calls(*publisher, 2, "CreateSendChannel").size(), 1u);
  EXPECT_EQ(calls(*publisher, 2, "StartSend").size(), 1u);
  // Remembered now, because the entry is looked up again after the layer was torn down.
  const uint32_t middleSsrc = Access::stream(*publisher, 2)->getSsrc();
  EXPECT_EQ(Access::ssrcMap(*publisher).count(middleSsrc), 1u);
  // The first request is awaited before the layer is switched off again, so the two announcements
  // stay apart.
  ASSERT_TRUE(waitForPublishControls(1));
  // An empty consumer: fed by the big consumer, no callback of its own.
  EXPECT_EQ(fixture_.logs().count("VideoPublisher set callback for middle video consumer"), 0u);

  // Repeats only log.
  fixture_.onRoomLoop([&] { publisher->enableMiddleVideo(layerParam(110), nullptr); });
  EXPECT_EQ(fixture_.logs().count("middle video has enabled for video[9]: srv-video in room: room-1"), 1u);

  fixture_.onRoomLoop([&] { publisher->disableMiddleVideo(); });
  EXPECT_EQ(calls(*publisher, 2, "StopSend").size(), 1u);
  EXPECT_EQ(calls(*publisher, 2, "DeleteSendChannel").size(), 1u);
  // If the entry stayed, RTCP for the removed layer would still be routed to its stream.
  EXPECT_EQ(Access::ssrcMap(*publisher).count(middleSsrc), 0u);
  ASSERT_TRUE(waitForPublishControls(2));
  fixture_.onRoomLoop([&] { publisher->disableMiddleVideo(); });
  EXPECT_EQ(fixture_.logs().count("middle video has disabled for video[9]: srv-video in room: room-1"), 1u);
  // Two requests for four calls: the repeated enable and the repeated disable announce nothing.
  // The second list is back to the big layer alone.
  EXPECT_EQ(publishControls(), (std::vector<std::vector<std::string>>{{"h:" + big, "m:" + middle}, {"h:" + big}}));
  EXPECT_EQ(calls(*publisher, 2, "CreateSendChannel").size(), 1u);
  EXPECT_EQ(calls(*publisher, 2, "DeleteSendChannel").size(), 1u);
}

// Enabling a set-up layer again (a new consumer) while Published replaces
// its send channel instead of leaving the first one beside the second.
TEST_F(VideoPublisherTest, EnablingASetUpLayerAgainTearsItsChannelDownFirst) {
  auto publisher = publishedWith(Answer().text());
  auto first = std::make_shared<HeldVideoConsumer>();
  auto second = std::make_shared<HeldVideoConsumer>();
  fixture_.onRoomLoop([&] { publisher->enableMiddleVideo(layerParam(110), first); });
  // A different consumer makes this a replacement and not a repeat; the resolution changes along
  // with it.
  fixture_.onRoomLoop([&] { publisher->enableMiddleVideo(layerParam(108), second); });
  std::vector<std::string> order;
  // Walks the complete log and keeps only the four channel calls, so their relative order can be
  // compared without the other set-up calls.
  for (const std::string& call : VideoPublisherFixture::fakeStreamOf(*publisher, 2)->Log().Calls()) {
    for (const char* slot : {"CreateSendChannel", "DeleteSendChannel", "StopSend", "StartSend"})
      if (call.rfind(std::string(slot) + "(", 0) == 0) order.push_back(slot);
  }
  // The old channel is stopped and deleted before the new one is created. The other way round, the
  // layer would briefly have two send channels.
  EXPECT_EQ(order, (std::vector<std::string>{"CreateSendChannel", "StartSend", "StopSend", "DeleteSendChannel",
                                             "CreateSendChannel", "StartSend"}));
  EXPECT_EQ(Access::consumer(*publisher, 2), second);
  EXPECT_EQ(VideoPublisherFixture::fakeStreamOf(*publisher, 2)->SendCodec()->config.width, resolutionWidth(0, 108));
}

TEST_F(VideoPublisherTest, UnpublishTearsDownEveryLayerAndLaterSwitchesOnlyStore) {
  auto publisher = publishedWith(Answer().text(), true, true);
  fixture_.onRoomLoop([&] { publisher->unpublish(false); });
  EXPECT_EQ(fixture_.logs().count("room: room-1 unpublish video[9]: stream-a"), 1u);
  for (int layer = 1; layer <= 3; ++layer) {
    EXPECT_EQ(calls(*publisher, layer, "DeleteSendChannel").size(), 1u) << layer;
  }
  // Unpublishing also switches the optional layers off, so enabling one afterwards counts as a
  // fresh change and not as a repeat.
  EXPECT_FALSE(Access::enabled(*publisher, 2));
  EXPECT_FALSE(Access::enabled(*publisher, 3));
  EXPECT_TRUE(Access::ssrcMap(*publisher).empty());
  fixture_.onRoomLoop([&] { publisher->enableMiddleVideo(layerParam(108), nullptr); });
  EXPECT_TRUE(Access::enabled(*publisher, 2));
  // Still the one channel from the reply: after unpublishing, the switch and its parameters are
  // stored but no set-up follows.
  EXPECT_EQ(calls(*publisher, 2, "CreateSendChannel").size(), 1u);
  EXPECT_EQ(Access::encodeParam(*publisher, 2).resolution, 108);
}

// ---- Received RTCP

TEST_F(VideoPublisherTest, RtcpReachesTheStreamOfTheLayerItRefersTo) {
  auto publisher = publishedWith(Answer().text(), true, true);
  for (int layer = 1; layer <= 3; ++layer) {
    const uint32_t ssrc = Access::stream(*publisher, layer)->getSsrc();
    // Received data comes in on the ICE loop, so the packets are handed over there and not on the
    // room loop.
    fixture_.onIceLoop([&] { Access::iceData(*publisher, receiverReportAbout(ssrc)); });
  }
  // Three packets with three different sources, and each stream has received exactly one.
  for (int layer = 1; layer <= 3; ++layer) EXPECT_EQ(calls(*publisher, layer, "IncomingRTCP").size(), 1u) << layer;

  // No layer has this SSRC, which the log prints in decimal as 3735928559. The packet is dropped
  // instead of falling back to the big layer.
  fixture_.onIceLoop([&] { Access::iceData(*publisher, receiverReportAbout(0xDEADBEEF)); });
  EXPECT_EQ(fixture_.logs().count("get webrtc_video_stream failed, not found ssrc: 3735928559"), 1u);
  EXPECT_EQ(fixture_.logs().count("get rtcp stream failed,ignore current rtcp pk!!!"), 1u);
  // Not RTCP at all: no layer, dropped without a look-up.
  std::vector<uint8_t> rtp(40, 0);
  rtp[0] = 0x80;
  rtp[1] = 98;
  fixture_.onIceLoop([&] { Access::iceData(*publisher, rtp); });
  // The drop is logged for both packets, but the failed SSRC look-up only for the first, which
  // shows that the second was rejected before it.
  EXPECT_EQ(fixture_.logs().count("get rtcp stream failed,ignore current rtcp pk!!!"), 2u);
  EXPECT_EQ(fixture_.logs().count("get webrtc_video_stream failed"), 1u);
  for (int layer = 1; layer <= 3; ++layer) EXPECT_EQ(calls(*publisher, layer, "IncomingRTCP").size(), 1u) << layer;
}

TEST_F(VideoPublisherTest, WithoutOptionalLayersEveryRtcpPacketGoesToTheBigStream) {
  auto publisher = publishedWith(Answer().text());
  fixture_.onIceLoop([&] {
    // With the big layer alone the SSRC is not looked up: an unknown source and even the middle
    // layer's own SSRC lead to the big stream.
    Access::iceData(*publisher, receiverReportAbout(0xDEADBEEF));
    Access::iceData(*publisher, receiverReportAbout(Access::stream(*publisher, 2)->getSsrc()));
  });
  EXPECT_EQ(calls(*publisher, 1, "IncomingRTCP").size(), 2u);
  EXPECT_TRUE(calls(*publisher, 2, "IncomingRTCP").empty());
  EXPECT_EQ(fixture_.logs().count("get rtcp stream failed"), 0u);
}

// ---- Platform frames

TEST_F(VideoPublisherTest, PlatformFramesSwitchEachLayerToSubTypeTwoWithItsOwnConfiguration) {
  auto publisher = publishedWith(Answer().text());
  auto middle = std::make_shared<HeldVideoConsumer>();
  auto small = std::make_shared<HeldVideoConsumer>();
  fixture_.onRoomLoop([&] {
    publisher->enableMiddleVideo(layerParam(110), middle);
    publisher->enableSmallVideo(layerParam(104), small);
  });
  const TestVideoFrame platform(1000, VideoPublisher::kPlatformFrameKind);
  // Fed to the big layer's input although both optional layers have consumers of their own: the
  // switch reaches them too, not just the frames.
  publisher->onVideoDataInput(platform.get());
  // The big path switches the optional layers too, each at its own size.
  for (int layer = 1; layer <= 3; ++layer) {
    SCOPED_TRACE(layer);
    const auto updates = VideoPublisherFixture::fakeStreamOf(*publisher, layer)->SendCodecUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].config.codecSelected, 2);
    // Each layer keeps its own size; passing on the big layer's configuration would give all three
    // the same width.
    EXPECT_EQ(updates[0].config.width, Access::sendConfig(*publisher, layer).width);
  }
  EXPECT_EQ(VideoPublisherFixture::fakeStreamOf(*publisher, 2)->SendCodecUpdates()[0].config.width,
            resolutionWidth(0, 110));
  EXPECT_EQ(VideoPublisherFixture::fakeStreamOf(*publisher, 3)->SendCodecUpdates()[0].config.width,
            resolutionWidth(0, 104));
  // The switch happens once. A further platform frame finds the layer already switched and sends
  // no second update.
  publisher->onVideoDataInput(platform.get());
  EXPECT_EQ(VideoPublisherFixture::fakeStreamOf(*publisher, 1)->SendCodecUpdates().size(), 1u);
}

TEST_F(VideoPublisherTest, OwnConsumersPlatformFrameGivesSubTypeTwoAndTheSmallLayerRatesOf1000) {
  auto publisher = publishedWith(Answer().text(), true, true);
  const TestVideoFrame platform(1000, VideoPublisher::kPlatformFrameKind);
  fixture_.onRoomLoop([&] {
    // The layers were first set up without consumers; now each gets its own, so a platform frame
    // can arrive at the layer's own input.
    publisher->enableMiddleVideo(layerParam(110), std::make_shared<HeldVideoConsumer>());
    publisher->enableSmallVideo(layerParam(104), std::make_shared<HeldVideoConsumer>());
  });
  // Calls the inputs of layers 2 and 3 directly, so the switch cannot come from the big path
  // tested above.
  Access::layerInput(*publisher, 2, platform.get());
  Access::layerInput(*publisher, 3, platform.get());
  const auto middle = VideoPublisherFixture::fakeStreamOf(*publisher, 2)->SendCodecUpdates();
  const auto small = VideoPublisherFixture::fakeStreamOf(*publisher, 3)->SendCodecUpdates();
  ASSERT_EQ(middle.size(), 1u);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(middle[0].config.codecSelected, 2);
  // The middle layer keeps its configured maximum of 600, while the small layer below has its
  // start, maximum and minimum rates all replaced by 1000.
  EXPECT_EQ(middle[0].config.maxBitrate, 600u);
  EXPECT_EQ(small[0].config.codecSelected, 2);
  EXPECT_EQ(small[0].config.startBitrate, 1000u);
  EXPECT_EQ(small[0].config.maxBitrate, 1000u);
  EXPECT_EQ(small[0].config.minBitrate, 1000u);
  // The frame that triggers the switch is still passed on to the engine and not used up by it.
  EXPECT_EQ(calls(*publisher, 2, "IncomingCaptureData").size(), 1u);
}

// ---- Answer updates

TEST_F(VideoPublisherTest, AnswerUpdateIsLoggedMaskedAndSetsUpNothingAgain) {
  auto publisher = publishedWith(Answer().text(), true);
  // The stream id is new but the answer is unchanged, so the id is taken over while the layers
  // keep their channels.
  fixture_.onRoomLoop([&] { Access::publishUpdate(*publisher, "stream-b", Status(), Answer().text()); });
  EXPECT_EQ(fixture_.logs().count("publish update video[9]: stream id change frome stream-a to stream-b"), 1u);
  EXPECT_EQ(fixture_.logs().count("need update ice, new sdp is"), 1u);
  // The answer is logged with its ICE password masked, so the plain text must not occur anywhere
  // in the log.
  EXPECT_EQ(fixture_.logs().count("srvIcePassword0123456789"), 0u);
  EXPECT_EQ(calls(*publisher, 2, "CreateSendChannel").size(), 1u);
  // No new media path: reported, and the publication ends.
  fixture_.onRoomLoop([&] { Access::publishUpdate(*publisher, "stream-b", Status(), "garbage"); });
  EXPECT_EQ(fixture_.logs().count("parse updateed sdp failed"), 1u);
  // The publication was already running and has to be wound down, so it stands in Unpublishing
  // here, whereas an unusable first answer leads to Destroy.
  EXPECT_EQ(stateOf(publisher), State::Unpublishing);
  ASSERT_TRUE(fixture_.drainReports());
  const auto reports = fixture_.callback().calls("onPublish");
  // The successful report of the first reply comes earlier in the list, so the last entry is the
  // one that must carry the failure.
  ASSERT_FALSE(reports.empty());
  EXPECT_FALSE(reports.back().status->ok());
}

}  // namespace
}  // namespace mervo
