/*
 * Drives one screen publication after another through its offer, the media server's answer, a
 * republish, teardown and packet delivery, and checks what reaches the fake engine stream, the log
 * and the callback. Most cases go through the class helpers: a publisher is created and published
 * by the fixture, then an answer built as SDP text is handed to its private handler on the room
 * loop, without a signalling server. The fixture's log and callback records grow during a test, so
 * tables of rows clear the callback or compare counts before and after. Fields owned by the room
 * loop are read there, and queued reports are drained before callbacks are checked. The last tests
 * work on the ICE loop and with real loopback sockets.
 */
#include "mervo/modules/core/publish/screen_publisher.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/publish/screen_publisher_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"

namespace mervo {
namespace screen_publisher_test {

using Json = nlohmann::json;
using State = StreamPublisherState;
using testing::HeldVideoConsumer;
using testing::ScreenPublisherFixture;
using testing::TestVideoFrame;
using Access = testing::ScreenPublisherTestAccess;
using testing::crlf;
using testing::linesOf;

// Expected in the offer when an H264 config leaves its fmtp empty. A config with its own fmtp
// replaces this whole text; nothing is merged.
constexpr const char* kH264Fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
// The offer is compared with this fixed text and not with a value read from the publisher, so the
// fingerprint line has to be the same for each publication.
constexpr const char* kPlaceholderFingerprint =
    "9F:3A:C1:5E:27:B8:04:D6:6B:E2:91:7C:3F:A0:58:CD:12:84:E9:47:B3:0D:6A:F5:28:C7:91:5B:E0:34:AD:76";

// The media server's answer to the screen offer; rows change parts of it.
struct Answer {
  // The first number has to agree with the one in rtpmap. A row that moves the video payload type
  // changes both, as in "300 99" with "a=rtpmap:300 H264/90000".
  std::string payloadTypes = "98 99";
  std::string rtpmap = "a=rtpmap:98 H264/90000";
  std::string ufrag = "srvU";
  // Kept as text so that a row can put something that is no number, such as "4x000", into the
  // candidate line.
  std::string port = "40000";
  std::vector<std::string> extra;

  // Joins the session lines, one video section and the candidate. The unmodified defaults give an
  // answer the H264 offer accepts, so a row that changes one part tests that part alone.
  std::string text() const {
    std::vector<std::string> lines = testing::answerSessionLines();
    lines.insert(lines.end(), {"m=video 9 UDP/TLS/RTP/SAVPF " + payloadTypes, "c=IN IP4 127.0.0.1", "a=recvonly",
                               "a=mid:0", "a=rtcp-mux", "a=ice-ufrag:" + ufrag, "a=ice-pwd:srvIcePassword0123456789",
                               "a=setup:passive", rtpmap, "a=rtpmap:99 rtx/90000"});
    // Extra lines go after both rtpmap lines and before the candidate, so they still belong to the
    // video section.
    lines.insert(lines.end(), extra.begin(), extra.end());
    lines.push_back("a=candidate:1 1 udp 2015363327 127.0.0.1 " + port + " typ host");
    return crlf(lines);
  }
};

// Builds a zero-filled packet whose length and first byte are what the receive path sorts by. The
// length must be at least 2, because the first two bytes are written without a check.
std::vector<uint8_t> packetOf(size_t length, uint8_t first) {
  std::vector<uint8_t> packet(length, 0);
  packet[0] = first;
  packet[1] = 201;
  return packet;
}

// Wraps the fixture in helpers for the usual steps. publishing() stops after the offer,
// published() also delivers a good answer, and replyTo() delivers any answer or error in between.
class ScreenPublisherTest : public ::testing::Test {
 protected:
  // The state is read in a task on the room loop, so it is seen between that loop's tasks and not
  // in the middle of one.
  State stateOf(const std::shared_ptr<ScreenPublisher>& publisher) {
    return fixture_.readOnRoomLoop([&] { return publisher->state(); });
  }
  // Gives an empty string while the publisher holds no local offer, which is how the refusal tests
  // see that none was left.
  std::string offerOf(const std::shared_ptr<ScreenPublisher>& publisher) {
    return fixture_.readOnRoomLoop([&] { return Access::localOffer(*publisher); });
  }
  // Creates and publishes but delivers no answer, so a test can still choose the reply. The shared
  // pointer it returns is one of the references that must go before the publisher can be
  // destroyed.
  std::shared_ptr<ScreenPublisher> publishing(VideoPublisherConfig config) {
    auto publisher = fixture_.create(config);
    fixture_.publish(publisher);
    return publisher;
  }
  // Calls the publisher's reply handler directly on the room loop, then drains the reports, so a
  // caller can look at the callback straight afterwards. The default stream id "stream-a" is the
  // one later log lines show as the old id.
  void replyTo(const std::shared_ptr<ScreenPublisher>& publisher, const std::string& answer,
               const Status& status = Status(), const std::string& streamId = "stream-a") {
    fixture_.onRoomLoop([&] { Access::publishReply(*publisher, streamId, status, answer); });
    fixture_.drainReports();
  }
  // Uses the default H264 answer, so the config must offer H264; another codec would be refused.
  // It does not check that the state became Published.
  std::shared_ptr<ScreenPublisher> published(VideoPublisherConfig config) {
    auto publisher = publishing(config);
    replyTo(publisher, Answer().text());
    return publisher;
  }
  std::vector<std::string> calls(ScreenPublisher& publisher, const std::string& slot) {
    return ScreenPublisherFixture::fakeStreamOf(publisher)->Log().CallsOf(slot);
  }
  // Returns the descriptions collected since the callback was last cleared, not just the new ones.
  // A test that looks for later reports clears the callback first.
  std::vector<std::string> reports() {
    EXPECT_TRUE(fixture_.drainReports());
    return fixture_.callback().descriptions();
  }
  // The 34 lines for the publication's transport, engine stream and codec.
  std::vector<std::string> goldenOffer(ScreenPublisher& publisher, const std::string& codec, const std::string& fmtp,
                                       bool anyAddresses) {
    // The ufrag, password, ports and SSRCs differ between publications, so they are read from the
    // live objects. Everything else is written out, which pins the wording and the order of the
    // offer.
    const auto client = Access::iceTransport(publisher)->iceClient();
    const IceClient::LocalAddr v4 = client->getLocalV4Addr();
    const IceClient::LocalAddr v6 = client->getLocalV6Addr();
    VideoStream* stream = Access::stream(publisher);
    const std::string ssrc = std::to_string(stream->getSsrc());
    const std::string rtx = std::to_string(stream->getRtxSsrc());
    // The cname is a plain field of the publisher and is read on the room loop, unlike the
    // transport and stream, whose accessors take a mutex.
    const std::string cname = fixture_.readOnRoomLoop([&] { return Access::cname(publisher); });
    // Only address and port vary between the two candidates; foundation, priority and type are the
    // same for IPv4 and IPv6.
    const auto candidate = [](const std::string& ip, const std::string& port) {
      return "a=candidate:9879006675 1 udp 659136 " + ip + " " + port + " typ host generation 0";
    };
    std::vector<std::string> lines = {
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
        "a=rtpmap:98 " + codec + "/90000",
        "a=rtpmap:99 rtx/90000",
        "a=fmtp:98 " + fmtp,
        "a=fmtp:99 apt=98",
        "a=rtcp-fb:98 transport-cc",
        "a=rtcp-fb:98 nack",
        "a=rtcp-fb:98 ccm fir",
        "a=ice-ufrag:" + client->getLocalUfrag(),
        "a=ice-pwd:" + client->getLocalPassword(),
        "a=setup:actpass",
        std::string("a=fingerprint:sha-256 ") + kPlaceholderFingerprint,
        anyAddresses ? candidate("0.0.0.0", "0") : candidate(v4.ip, std::to_string(v4.port)),
        anyAddresses ? candidate("::", "0") : candidate(v6.ip, std::to_string(v6.port)),
        "a=ssrc-group:FID " + ssrc + " " + rtx,
    };
    // Four lines for each source, the media SSRC first and the RTX one second. With the 26 lines
    // above that makes 26 + 2 * 4 = 34.
    for (const std::string& source : {ssrc, rtx}) {
      lines.push_back("a=ssrc:" + source + " cname:" + cname);
      lines.push_back("a=ssrc:" + source + " msid:MERVO Video123456");
      lines.push_back("a=ssrc:" + source + " mslabel:MERVO");
      lines.push_back("a=ssrc:" + source + " label:Video123456");
    }
    return lines;
  }

  // GoogleTest builds a new test object for each TEST_F, so this fixture is not shared between
  // tests. Within one test it is, and its log counts add up over all rows.
  ScreenPublisherFixture fixture_;
};

// ---- The offer

TEST_F(ScreenPublisherTest, OfferIsTheThirtyFourLinesForEachCodecFmtpAndPolicy) {
  struct Row {
    const char* name;
    int mainType;
    std::string fmtp;
    int32_t policy;
    std::string codec;
    std::string offeredFmtp;
  };
  // An empty fmtp selects a default by codec, and VP8 has none, so its line ends right after
  // "a=fmtp:98 ". For H264 the rows also walk through the four transport policies.
  const Row rows[] = {
      {"h264, default fmtp, udp", 2, "", udp_only, "h264", kH264Fmtp},
      {"h264, own fmtp, udp_tcp", 2, "profile-level-id=640c1f", udp_tcp, "h264", "profile-level-id=640c1f"},
      {"h264, tcp_only", 2, "", tcp_only, "h264", kH264Fmtp},
      {"h264, tcp_udp", 2, "", tcp_udp, "h264", kH264Fmtp},
      {"h265, default fmtp", 3, "", udp_only, "h265", "profile-id=2"},
      {"vp8, empty fmtp line", 0, "", udp_only, "vp8", ""},
  };
  // Raised before each use, so the rows publish as 41 to 46 and no two share a publish id.
  int64_t id = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VideoPublisherConfig config = fixture_.config();
    config.publishId = ++id;
    config.encodeParam.mainType = row.mainType;
    config.encodeParam.fmtp = row.fmtp;
    config.transportPolicy = row.policy;
    auto publisher = publishing(config);
    const std::string offer = offerOf(publisher);
    const bool anyAddresses = row.policy == tcp_only || row.policy == tcp_udp;
    // The list comparison points to the line that differs; the text comparison below it also
    // covers the line endings.
    EXPECT_EQ(linesOf(offer), goldenOffer(*publisher, row.codec, row.offeredFmtp, anyAddresses));
    EXPECT_EQ(offer, crlf(goldenOffer(*publisher, row.codec, row.offeredFmtp, anyAddresses)));
    fixture_.drop(publisher);
  }
}

TEST_F(ScreenPublisherTest, PublishRequestNamesTheScreenSourceWithoutLayers) {
  // This test needs the real signalling path, so the room is entered and the reply is scripted
  // before publishing; the request would otherwise find no prepared answer.
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  fixture_.server().script(
      {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-screen"}, {"sdp", Answer().text()}}}});
  VideoPublisherConfig config = fixture_.config();
  config.startMuted = true;
  auto publisher = publishing(config);
  // The reply comes back through the signalling server on other threads, so the test waits for the
  // callback before it reads the request or the state.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.callback().count("onPublish") == 1; }));
  const Json request = fixture_.requestsOf("publish").at(0)["json"]["params"];
  EXPECT_EQ(request["media"]["video"]["source"], "screen");
  EXPECT_EQ(request["media"]["video"]["muted"], true);
  EXPECT_EQ(request["media"]["video"]["floor"], false);
  const Json& video = request["media"]["video"];
  // A missing simulcast field and an empty one are both accepted, since either means no layers are
  // announced.
  EXPECT_TRUE(!video.contains("simulcast") || video["simulcast"].empty()) << video.dump();
  // The SDP on the wire must be the offer the publisher keeps, not a second one serialized with
  // other values.
  EXPECT_EQ(request["sdp"], offerOf(publisher));
  EXPECT_EQ(stateOf(publisher), State::Published);
  EXPECT_EQ(fixture_.readOnRoomLoop([&] { return Access::streamId(*publisher); }), "srv-screen");
  EXPECT_EQ(reports(), std::vector<std::string>{"onPublish(OK, 12)"});
}

// ---- Construction and refusals

TEST_F(ScreenPublisherTest, OwnEngineStreamAndASecondPublishSendsNothingTwice) {
  auto publisher = publishing(fixture_.config());
  // The screen must not share the engine stream the engine already holds, or the two video sources
  // would act on one stream.
  EXPECT_NE(Access::stream(*publisher)->engineStream(), fixture_.engine()->heldVideoStream());
  EXPECT_TRUE(Access::stream(*publisher)->screen());
  EXPECT_EQ(fixture_.logs().count("pub screen return new stream"), 1u);
  EXPECT_EQ(fixture_.logs().count("media security is off"), 1u);
  // The second publish must leave no second request line in the log: the count stays at 1 after
  // both calls.
  fixture_.publish(publisher);
  EXPECT_EQ(fixture_.logs().count("publish screen[12] in room: room-1"), 1u);
}

TEST_F(ScreenPublisherTest, GmsslWithMediaSecurityIsRefusedAndSendsNothing) {
  VideoPublisherConfig config = fixture_.config();
  config.mediaSecurity = true;
  config.secureType = kSecureTypeGmssl;
  // The refusal happens although publish is called as usual. It shows as one onPublish with an
  // error, the state Destroy, no DTLS stream and no offer.
  auto publisher = publishing(config);
  EXPECT_EQ(fixture_.logs().count("This platform not support gmssl!!!"), 1u);
  EXPECT_EQ(Access::dtlsStream(*publisher), nullptr);
  fixture_.drainReports();
  const auto onPublish = fixture_.callback().calls("onPublish");
  ASSERT_EQ(onPublish.size(), 1u);
  EXPECT_EQ(onPublish[0].status->code(), kStatusSecureTypeNotSupported);
  EXPECT_EQ(stateOf(publisher), State::Destroy);
  EXPECT_TRUE(offerOf(publisher).empty());
}

TEST_F(ScreenPublisherTest, IceThatDoesNotStartIsReportedWithItsStatusAndReleased) {
  // The transport is passed in ready to fail, so publish gets as far as starting ICE and has to
  // undo what it already holds.
  auto publisher = fixture_.create(fixture_.config(), ScreenPublisherFixture::iceTransportThatDoesNotStart());
  // A weak pointer, so the test itself does not keep the transport alive and can see it being
  // released.
  const std::weak_ptr<IceMixedTransportClient> transport = Access::iceTransport(*publisher);
  ASSERT_FALSE(transport.expired());
  fixture_.publish(publisher);
  EXPECT_EQ(fixture_.logs().count("publish id[12],  start ice failed!"), 1u);
  fixture_.drainReports();
  const auto onPublish = fixture_.callback().calls("onPublish");
  ASSERT_EQ(onPublish.size(), 1u);
  EXPECT_FALSE(onPublish[0].status->ok());
  EXPECT_EQ(stateOf(publisher), State::Destroy);
  EXPECT_TRUE(offerOf(publisher).empty());
  // Released at once, not kept until the publisher goes.
  EXPECT_EQ(Access::iceTransport(*publisher), nullptr);
  // An empty task on the ICE loop lets work queued before it finish, so a reference held by such
  // work is gone before the check.
  fixture_.onIceLoop([] {});
  EXPECT_TRUE(transport.expired());
  // Nothing is left for the destructor but the refused change to Destroy.
  std::weak_ptr<ScreenPublisher> weak = publisher;
  // The test gives up its own reference first. The one from lock() lives only until the end of the
  // drop statement, so expired() then shows that nothing else holds the publisher.
  publisher.reset();
  fixture_.drop(weak.lock());
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(fixture_.logs().count("ScreenPublisher dtor["), 1u);
}

// ---- The answer

TEST_F(ScreenPublisherTest, AcceptedAnswerStartsTheScreenChannelWithItsOwnTransport) {
  VideoPublisherConfig config = fixture_.config();
  config.encodeParam.resolution = 112;
  config.encodeParam.bitrate = 1500;
  config.encodeParam.minBitrate = 300;
  config.encodeParam.subType = 1;
  config.startMuted = true;
  auto publisher = publishing(config);
  // The stream id is empty on purpose: an answer without one is still accepted and must not log an
  // id change, which is checked further down.
  replyTo(publisher, Answer().text(), Status(), "");
  EXPECT_EQ(stateOf(publisher), State::Published);
  const auto codec = ScreenPublisherFixture::fakeStreamOf(*publisher)->SendCodec();
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->channelName, "screen video");
  EXPECT_EQ(codec->payloadName, "H264");
  EXPECT_EQ(codec->config.payloadType, 98);
  EXPECT_EQ(codec->config.codecType, 2);
  EXPECT_EQ(codec->config.codecSelected, 1);
  // The expected size comes from the same resolution table the product code has, so the test
  // follows the table if its entries change.
  EXPECT_EQ(codec->config.width, resolutionWidth(0, 112));
  EXPECT_EQ(codec->config.height, resolutionHeight(0, 112));
  // Sending starts at the configured minimum: a bitrate of 1500 with a minimum of 300 gives start
  // 300, max 1500 and min 300.
  EXPECT_EQ(codec->config.startBitrate, 300u);
  EXPECT_EQ(codec->config.maxBitrate, 1500u);
  EXPECT_EQ(codec->config.minBitrate, 300u);
  EXPECT_EQ(codec->config.enableNack, 1);
  EXPECT_EQ(codec->config.enableFec, 0);
  EXPECT_EQ(codec->config.payloadTypeFec, 255);
  EXPECT_EQ(codec->config.payloadTypeRed, 255);
  EXPECT_EQ(codec->config.preference, 1);
  // The mute wanted at publish time has to reach the engine stream once the answer is accepted,
  // and just once.
  EXPECT_EQ(calls(*publisher, "SetMute"), std::vector<std::string>{"SetMute(1)"});
  EXPECT_EQ(calls(*publisher, "RegisterSendTransport").size(), 1u);
  EXPECT_EQ(calls(*publisher, "StartSend").size(), 1u);
  EXPECT_EQ(ScreenPublisherFixture::fakeStreamOf(*publisher)->Cname(),
            fixture_.readOnRoomLoop([&] { return Access::cname(*publisher); }));
  // An empty stream id keeps the one held.
  EXPECT_EQ(fixture_.logs().count("stream id change frome"), 0u);
  EXPECT_EQ(fixture_.logs().count("sdp communicate success, start ice negotiate..."), 1u);
  EXPECT_EQ(fixture_.logs().count("remote ufrag: srvU, candidate: 127.0.0.1:40000"), 1u);
  // Accepting the answer starts ICE but does not wait for it, so the publication is already
  // Published and reported while ICE is still connecting.
  EXPECT_EQ(Access::iceTransport(*publisher)->getState(), IceClient::kIceConnecting);
  EXPECT_EQ(reports(), std::vector<std::string>{"onPublish(OK, 12)"});
}

TEST_F(ScreenPublisherTest, NewStreamIdReplacesTheOldWithItsLine) {
  auto publisher = publishing(fixture_.config());
  replyTo(publisher, Answer().text(), Status(), "stream-b");
  // The old id is still empty, which leaves two spaces before "to". The count matches the logged
  // text to the letter, so a change of wording there has to be made here too.
  EXPECT_EQ(fixture_.logs().count("room: room-1 publish screen[12]: stream id change frome  to stream-b"), 1u);
  EXPECT_EQ(fixture_.readOnRoomLoop([&] { return Access::streamId(*publisher); }), "stream-b");
}

TEST_F(ScreenPublisherTest, ErrorStatusIsReportedAndKeepsPublishing) {
  auto publisher = publishing(fixture_.config());
  replyTo(publisher, "", Status(-2001, "publish refused"));
  const auto onPublish = fixture_.callback().calls("onPublish");
  ASSERT_EQ(onPublish.size(), 1u);
  EXPECT_EQ(onPublish[0].status->code(), -2001);
  // Unlike an answer that cannot be used, an error status does not end the publication. The state
  // stays Publishing, and no send channel is made.
  EXPECT_EQ(stateOf(publisher), State::Publishing);
  EXPECT_TRUE(calls(*publisher, "CreateSendChannel").empty());
}

TEST_F(ScreenPublisherTest, UnreadableOrUnusableAnswersEndWithOne70004) {
  struct Case {
    const char* name;
    std::string answer;
  };
  // Applies one change to a fresh good answer, so each case fails for the reason in its name and
  // no other.
  const auto with = [](auto change) {
    Answer answer;
    change(answer);
    return answer.text();
  };
  const Case cases[] = {
      {"not sdp", "garbage"},
      {"vp8 instead of h264", with([](Answer& a) { a.rtpmap = "a=rtpmap:98 VP8/90000"; })},
      {"h265 instead of h264", with([](Answer& a) { a.rtpmap = "a=rtpmap:98 H265/90000"; })},
      {"payload type out of range", with([](Answer& a) {
         a.payloadTypes = "300 99";
         a.rtpmap = "a=rtpmap:300 H264/90000";
       })},
      {"port not a number", with([](Answer& a) { a.port = "4x000"; })},
      {"port zero", with([](Answer& a) { a.port = "0"; })},
  };
  int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback keeps its calls from row to row; without clearing, the check for exactly one
    // onPublish would fail from the second row on.
    fixture_.callback().clear();
    VideoPublisherConfig config = fixture_.config();
    config.publishId = ++id;
    auto publisher = publishing(config);
    replyTo(publisher, c.answer);
    const auto onPublish = fixture_.callback().calls("onPublish");
    ASSERT_EQ(onPublish.size(), 1u);
    EXPECT_EQ(onPublish[0].status->code(), 70004);
    EXPECT_EQ(stateOf(publisher), State::Destroy);
    // The stop may still be under way when the state is read, so both stopping and stopped are
    // accepted.
    const IceClient::State ice = Access::iceTransport(*publisher)->getState();
    EXPECT_TRUE(ice == IceClient::kIceStopping || ice == IceClient::kIceStopped) << ice;
    EXPECT_TRUE(calls(*publisher, "CreateSendChannel").empty());
    fixture_.drop(publisher);
  }
  // Counted over the whole table: one line for each publisher. The destructor's line reads
  // "ScreenPublisher dtor[" and so does not match this text.
  EXPECT_EQ(fixture_.logs().count("ScreenPublisher["), std::size(cases));
  EXPECT_EQ(fixture_.logs().count("parse sdp failed"), std::size(cases));
}

// The screen channel takes neither header extensions nor an RTX payload
// type from the answer, so what it would read there cannot make the answer
// unusable.
TEST_F(ScreenPublisherTest, AnswerPartsTheScreenDoesNotUseAreNotRead) {
  struct Case {
    const char* name;
    std::string payloadTypes;
    std::vector<std::string> extra;
  };
  // The last row puts 300 on the RTX payload type. The same number ends the publication when it
  // stands on the video payload type, so the range check must cover only what the screen channel
  // takes.
  const Case cases[] = {
      {"extension id 0", "98 99", {"a=extmap:0 urn:example:other"}},
      {"extension id 300", "98 99", {"a=extmap:300 urn:example:other"}},
      {"extension id not a number", "98 99", {"a=extmap:x urn:example:other"}},
      {"rtx payload type out of range", "98 300", {"a=rtpmap:300 rtx/90000", "a=fmtp:300 apt=98"}},
  };
  int64_t id = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture_.callback().clear();
    VideoPublisherConfig config = fixture_.config();
    config.publishId = ++id;
    auto publisher = publishing(config);
    Answer answer;
    answer.payloadTypes = c.payloadTypes;
    answer.extra = c.extra;
    replyTo(publisher, answer.text());
    EXPECT_EQ(stateOf(publisher), State::Published);
    EXPECT_EQ(fixture_.callback().descriptions(), std::vector<std::string>{"onPublish(OK, " + std::to_string(id) + ")"});
    const auto codec = ScreenPublisherFixture::fakeStreamOf(*publisher)->SendCodec();
    ASSERT_TRUE(codec.has_value());
    EXPECT_EQ(codec->config.payloadType, 98);
    // An accepted answer with an extmap line must still set no header extension on the engine
    // stream.
    EXPECT_EQ(calls(*publisher, "SetSendRtpHeaderExtension").size(), 0u);
    fixture_.drop(publisher);
  }
  EXPECT_EQ(fixture_.logs().count("parse sdp failed"), 0u);
}

TEST_F(ScreenPublisherTest, OfferedH265IsAnsweredWithH265) {
  VideoPublisherConfig config = fixture_.config();
  config.encodeParam.mainType = 3;
  config.encodeParam.subType = 4;
  auto publisher = publishing(config);
  Answer answer;
  // The rtpmap must follow mainType 3. The same line sent in answer to an H264 offer is refused,
  // as the table of unusable answers shows.
  answer.rtpmap = "a=rtpmap:98 H265/90000";
  replyTo(publisher, answer.text());
  EXPECT_EQ(stateOf(publisher), State::Published);
  const auto codec = ScreenPublisherFixture::fakeStreamOf(*publisher)->SendCodec();
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->config.codecType, 3);
  EXPECT_EQ(codec->payloadName, "H265");
}

TEST_F(ScreenPublisherTest, ReplyAfterUnpublishChangesNothing) {
  // Both a good and a failed reply are tried, because each has its own way to report and neither
  // may do so once unpublishing has begun.
  for (const Status& status : {Status(), Status(-2001, "late")}) {
    SCOPED_TRACE(status.code());
    fixture_.callback().clear();
    auto publisher = publishing(fixture_.config());
    // Unpublishing comes before the reply, so the handler meets the state Unpublishing and must
    // leave it, the callback and the engine stream alone.
    fixture_.unpublish(publisher, true);
    replyTo(publisher, Answer().text(), status);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(stateOf(publisher), State::Unpublishing);
    EXPECT_TRUE(calls(*publisher, "CreateSendChannel").empty());
    fixture_.drop(publisher);
  }
}

TEST_F(ScreenPublisherTest, RepublishAnswerWhilePublishedChangesIceAndDtlsOnly) {
  VideoPublisherConfig config = fixture_.config();
  config.mediaSecurity = true;
  auto publisher = published(config);
  // Media security is on so that there is a DTLS stream for the update to act on.
  ASSERT_NE(Access::dtlsStream(*publisher), nullptr);
  // Removes the onPublish of the first answer, so that an empty list later means the update
  // reported nothing.
  fixture_.callback().clear();
  Answer next;
  next.ufrag = "srvU2";
  next.port = "40002";
  // The status passed here is an error, yet the new answer is applied: the update goes by the SDP
  // and not by the status.
  fixture_.onRoomLoop([&] { Access::publishUpdate(*publisher, "stream-b", Status(-1, "ignored"), next.text()); });
  EXPECT_EQ(
      fixture_.logs().count("room: room-1 publish update screen[12]: stream id change frome stream-a to stream-b"), 1u);
  EXPECT_EQ(fixture_.logs().count("remote ufrag: srvU2, candidate: 127.0.0.1:40002"), 1u);
  EXPECT_EQ(fixture_.logs().count("need update ice"), 1u);
  // The SDP stays out of the log.
  EXPECT_EQ(fixture_.logs().count("new sdp is"), 0u);
  for (const std::string& line : fixture_.logs().matching("screen_publisher"))
    EXPECT_EQ(line.find("srvIcePassword"), std::string::npos) << line;
  // Still one call each, both from the first answer. An update that built the channel again would
  // raise the counts to 2.
  EXPECT_EQ(calls(*publisher, "CreateSendChannel").size(), 1u);
  EXPECT_EQ(calls(*publisher, "StartSend").size(), 1u);
  EXPECT_TRUE(reports().empty());

  // No new media path: reported, and the publication ends.
  fixture_.onRoomLoop([&] { Access::publishUpdate(*publisher, "", Status(), "garbage"); });
  EXPECT_EQ(fixture_.logs().count("publish video[12]: stream-b parse updateed sdp failed"), 1u);
  EXPECT_EQ(stateOf(publisher), State::Unpublishing);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_FALSE(fixture_.callback().calls("onPublish").at(0).status->ok());
}

TEST_F(ScreenPublisherTest, NeverPublishedPublisherOnlyReleasesItsTransport) {
  auto publisher = fixture_.create(fixture_.config());
  // Held strongly on purpose: after the publisher is gone, a use count of 1 proves that it let go
  // of the transport, and kIceNew proves that it never started it.
  auto transport = Access::iceTransport(*publisher);
  auto* fake = ScreenPublisherFixture::fakeStreamOf(*publisher);
  ASSERT_NE(fake, nullptr);
  // The engine stream is watched through a weak pointer, since it has to be destroyed together
  // with the publisher.
  const std::weak_ptr<ime::IMediaEngineVideoStream> engineStream = Access::stream(*publisher)->engineStream();
  std::weak_ptr<ScreenPublisher> weak = publisher;
  publisher.reset();
  fixture_.drop(weak.lock());
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(transport->getState(), IceClient::kIceNew);
  EXPECT_EQ(transport.use_count(), 1);
  EXPECT_TRUE(engineStream.expired());
  EXPECT_EQ(fixture_.logs().count("ScreenPublisher dtor["), 1u);
  EXPECT_TRUE(reports().empty());
}

// ---- Received packets

TEST_F(ScreenPublisherTest, ShortDtlsLikeAndEarlyPacketsTakeTheRtcpWay) {
  struct Row {
    const char* name;
    bool security;
    std::vector<uint8_t> packet;
    size_t atEngine;
  };
  // Published but with ICE not yet complete, so each packet goes the RTCP way whatever its first
  // byte. Without security it reaches the engine once; with security there are no keys yet, and it
  // is dropped before the engine.
  const Row rows[] = {
      {"12 bytes of 22, no security", false, packetOf(12, 22), 1},
      {"DTLS-like before completion, no security", false, packetOf(40, 22), 1},
      {"RTCP, no security", false, packetOf(32, 0x81), 1},
      {"12 bytes of 22, before the keys", true, packetOf(12, 22), 0},
      {"DTLS-like before completion, before the keys", true, packetOf(40, 22), 0},
      {"RTCP before the keys", true, packetOf(32, 0x81), 0},
  };
  int64_t id = 200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VideoPublisherConfig config = fixture_.config();
    config.publishId = ++id;
    config.mediaSecurity = row.security;
    auto publisher = published(config);
    // Hands the packet over on the ICE loop, where the transport delivers it, so the publisher's
    // receive code runs on its usual thread.
    fixture_.onIceLoop([&] { Access::iceData(*publisher, row.packet); });
    const auto incoming = calls(*publisher, "IncomingRTCP");
    EXPECT_EQ(incoming.size(), row.atEngine);
    fixture_.drop(publisher);
  }
}

// Once ICE has completed, a packet longer than 12 bytes in the DTLS range
// goes to the DTLS stream when there is one; everything else still goes the
// RTCP way. Left unanswered, the DTLS stream has no association yet: a
// record that reaches it is logged "dtls not ready", and the RTCP way fails
// to unprotect without keys.
TEST_F(ScreenPublisherTest, AfterIceCompletionOnlyLongerDtlsRecordsReachTheDtlsStream) {
  struct Row {
    const char* name;
    bool security;
    std::vector<uint8_t> packet;
    size_t atEngine;
    bool toDtls;
  };
  // The rows sit on the edges of the rule. A length of 12 is too short and 13 is enough; first
  // bytes 20 and 63 are inside the DTLS range and 64 is just outside. Without security there is no
  // DTLS stream, so even 13 bytes of 22 go to the engine.
  const Row rows[] = {
      {"12 bytes of 22, no security", false, packetOf(12, 22), 1, false},
      {"13 bytes of 22, no DTLS stream", false, packetOf(13, 22), 1, false},
      {"12 bytes of 22, RTCP way before the keys", true, packetOf(12, 22), 0, false},
      {"13 bytes of 22", true, packetOf(13, 22), 0, true},
      {"13 bytes of 20", true, packetOf(13, 20), 0, true},
      {"13 bytes of 63", true, packetOf(13, 63), 0, true},
      {"13 bytes of 64, RTCP way before the keys", true, packetOf(13, 64), 0, false},
      {"RTCP before the keys", true, packetOf(32, 0x81), 0, false},
  };
  constexpr const char* kToDtls = "dtls not ready";
  constexpr const char* kRtcpWithoutKeys = "srtp session haven't created.";
  int64_t id = 300;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LoopbackMediaServer server;
    ASSERT_TRUE(server.bound());
    VideoPublisherConfig config = fixture_.config();
    config.publishId = ++id;
    config.mediaSecurity = row.security;
    // No answer is delivered here. The loopback server completes ICE on the transport directly, so
    // the only change from the test before is the ICE state the packet meets.
    auto publisher = publishing(config);
    auto transport = Access::iceTransport(*publisher);
    ASSERT_TRUE(server.completeIce(*transport));
    ASSERT_EQ(transport->getState(), IceClient::kIceCompleted);
    // The log is shared by all rows, so both counts are taken before the packet and only the
    // difference is checked.
    const size_t toDtlsBefore = fixture_.logs().count(kToDtls);
    const size_t withoutKeysBefore = fixture_.logs().count(kRtcpWithoutKeys);
    fixture_.onIceLoop([&] { Access::iceData(*publisher, row.packet); });
    EXPECT_EQ(calls(*publisher, "IncomingRTCP").size(), row.atEngine);
    EXPECT_EQ(fixture_.logs().count(kToDtls) - toDtlsBefore, row.toDtls ? 1u : 0u);
    // With security on, a packet leaves exactly one of the two log lines, which shows the way it
    // took. With security off it leaves neither and is counted at the engine instead.
    EXPECT_EQ(fixture_.logs().count(kRtcpWithoutKeys) - withoutKeysBefore, row.security && !row.toDtls ? 1u : 0u);
    transport->stop();
    fixture_.drop(publisher);
  }
}

// The landed ICE client takes datagrams from the media server's endpoint
// only; one from another port never reaches the engine.
TEST_F(ScreenPublisherTest, DatagramFromAnotherPortIsNotTakenForRtcp) {
  constexpr const char* kServerPassword = "server-password-0123456789";
  testing_support::LiteResponder server(false);
  testing_support::LiteResponder stranger(false);
  ASSERT_TRUE(server.bound() && stranger.bound());
  auto publisher = published(fixture_.config());
  auto transport = Access::iceTransport(*publisher);
  // Points the transport at the test's own server, replacing the candidate from the default
  // answer, so that ICE can complete.
  ASSERT_TRUE(transport->SetRemoteIceInfo("srvufrag", kServerPassword, server.ip(), server.port(), 0).ok());
  // The server answers only while it is polled, so the polling is part of the condition being
  // waited for.
  ASSERT_TRUE(net::loop_test::waitUntil([&] {
    server.poll(0, std::string(kServerPassword));
    return transport->getState() == IceClient::kIceCompleted;
  }));
  const IceClient::LocalAddr local = transport->iceClient()->getLocalV4Addr();
  const net::Endpoint to("127.0.0.1", local.port, false);
  const std::vector<uint8_t> rtcp = packetOf(32, 0x81);
  // Sent from the stranger's socket, so address and content are the same as the server's and only
  // the source port differs.
  ASSERT_EQ(::sendto(stranger.fd(), rtcp.data(), rtcp.size(), 0, to.sockAddr(), to.sockaddrLength()),
            static_cast<ssize_t>(rtcp.size()));
  // The same from the server's own socket comes after it on the same path.
  ASSERT_EQ(::sendto(server.fd(), rtcp.data(), rtcp.size(), 0, to.sockAddr(), to.sockaddrLength()),
            static_cast<ssize_t>(rtcp.size()));
  // Waiting for the server's datagram avoids a fixed delay: when it has arrived, the stranger's,
  // sent earlier to the same socket, has had its turn.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return !calls(*publisher, "IncomingRTCP").empty(); }));
  // Lets the ICE loop finish what it has queued, so a second packet on its way to the engine would
  // be counted below.
  fixture_.onIceLoop([] {});
  EXPECT_EQ(calls(*publisher, "IncomingRTCP").size(), 1u);
  transport->stop();
}

}  // namespace screen_publisher_test
}  // namespace mervo
