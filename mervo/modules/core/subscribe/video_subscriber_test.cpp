/*
 * Exercises the camera subscriber against a fake engine: the offer, the reading of answers,
 * channel set-up and updates, decoder switches, decoded frames, key-frame requests and teardown.
 * Most tests build an Answer, feed it in as the signalling reply on the room loop, and then
 * compare the calls the fake stream logged with the calls the room callback received. Reports run
 * on another thread, so they are drained before they are compared. The fake engine and its call
 * logs outlive single rows, so loops filter by channel or compare counts with an earlier reading.
 */
#include "mervo/modules/core/subscribe/video_subscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/subscribe/video_subscriber_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"
#include "mervo/modules/media_source/media_registry.h"

namespace mervo {
namespace video_subscriber_test {

using State = StreamSubscriber::State;
using testing::VideoSubscriberFixture;
using Access = testing::VideoSubscriberTestAccess;
using testing::crlf;
using testing::kServerFingerprint;
using testing::kServerPassword;
using testing::linesWith;

// A sendonly video answer as the media server writes one; each part can be
// changed by a row.
struct Answer {
  // The defaults make an answer the subscriber accepts: H264 on 96, RTX on 97 and a non-zero port.
  // A row changes just the part it is about.
  std::string codec = "H264";
  std::string payloadType = "96";
  std::string rtxPayloadType = "97";
  std::string port = "40000";
  std::vector<std::string> extmaps;
  // After the payload type: "nack pli", "ccm fir" ...
  std::vector<std::string> rtcpFeedback;
  bool rtx = true;
  bool alpha = false;
  std::string ssrc = "6001";
  std::string rtxSsrc = "6002";

  // Builds the session lines first, then the media section with its attributes, SSRCs and
  // candidate. The fields are not checked, so a row can also write an answer that has to be
  // refused.
  std::string text() const {
    std::vector<std::string> lines = testing::answerSessionLines();
    std::string media = "m=video 9 UDP/TLS/RTP/SAVPF " + payloadType;
    if (rtx) media += " " + rtxPayloadType;
    lines.insert(lines.end(), {media, "c=IN IP4 127.0.0.1", "a=sendonly", "a=mid:0", "a=rtcp-mux",
                               "a=ice-ufrag:srvU", std::string("a=ice-pwd:") + kServerPassword, "a=setup:passive",
                               "a=rtpmap:" + payloadType + " " + codec + "/90000"});
    // Feedback is written for the media payload type only, not for the RTX one.
    for (const std::string& feedback : rtcpFeedback) lines.push_back("a=rtcp-fb:" + payloadType + " " + feedback);
    if (alpha) lines.push_back("a=mervo-alpha: bgra;argb");
    if (rtx)
      lines.insert(lines.end(),
                   {"a=rtpmap:" + rtxPayloadType + " rtx/90000", "a=fmtp:" + rtxPayloadType + " apt=" + payloadType});
    lines.insert(lines.end(), extmaps.begin(), extmaps.end());
    // The FID group names the media SSRC first and its RTX SSRC second, by default 6001 and 6002.
    // Without RTX there is no group, just the one SSRC line.
    if (rtx)
      lines.insert(lines.end(), {"a=ssrc-group:FID " + ssrc + " " + rtxSsrc, "a=ssrc:" + ssrc + " cname:janus",
                                 "a=ssrc:" + rtxSsrc + " cname:janus"});
    else
      lines.push_back("a=ssrc:" + ssrc + " cname:janus");
    // The only candidate, so its port alone decides whether the transport has an address to use:
    // "0" makes the whole answer unusable.
    lines.push_back("a=candidate:1 1 udp 2015363327 127.0.0.1 " + port + " typ host");
    return crlf(lines);
  }
};

class VideoSubscriberTest : public ::testing::Test {
 protected:
  // The fake engine is reached through the fixture class and not through an object, so a codec
  // refused in one test would still be refused in the next.
  void TearDown() override { VideoSubscriberFixture::fakeEngine()->AcceptAllCodecs(); }

  std::shared_ptr<VideoSubscriber> subscribed(const VideoSubscriberConfig& config) {
    return fixture_.subscribed(config);
  }
  // Plays the signalling reply on the room loop and then waits for the posted reports, so the
  // callback's calls are complete on return.
  void reply(const std::shared_ptr<VideoSubscriber>& subscriber, const std::string& answer,
             const Status& status = Status::OK()) {
    fixture_.onRoomLoop([&] { Access::subscribeReply(*subscriber, "sub-1", status, answer); });
    fixture_.drainReports();
  }
  // Subscribed with the answer, the callback's calls forgotten.
  std::shared_ptr<VideoSubscriber> running(const VideoSubscriberConfig& config, const Answer& answer = {}) {
    // Clearing comes after reply() has drained the reports; earlier, the success callbacks could
    // still arrive and mix with the calls a test looks for.
    auto subscriber = subscribed(config);
    reply(subscriber, answer.text());
    fixture_.callback().clear();
    return subscriber;
  }
  ime::fake::FakeVideoStream& fake(VideoSubscriber& subscriber) {
    ime::fake::FakeVideoStream* stream = VideoSubscriberFixture::fakeStreamOf(subscriber);
    EXPECT_NE(stream, nullptr);
    return *stream;
  }
  // The log covers the stream's whole life, including channels of earlier rows, so callers use
  // back(), a count taken before, or a filter on the channel.
  std::vector<std::string> callsOf(VideoSubscriber& subscriber, const std::string& slot) {
    return fake(subscriber).Log().CallsOf(slot);
  }

  VideoSubscriberFixture fixture_;
};

// ---- The offer

TEST_F(VideoSubscriberTest, OfferListsEveryEngineVideoCodecWithRtxAndAlpha) {
  auto subscriber = subscribed(fixture_.config());
  const std::string offer = fixture_.readOnRoomLoop([&] { return Access::localOffer(*subscriber); });
  ASSERT_FALSE(offer.empty());
  // The media line lists the four codecs first and their RTX types after them, although the
  // numbers are handed out in pairs: 98 with 99, 100 with 101, and so on.
  EXPECT_EQ(linesWith(offer, "m=video 9 UDP/TLS/RTP/SAVPF 98 100 102 104 99 101 103 105").size(), 1u) << offer;
  EXPECT_TRUE(linesWith(offer, "m=audio").empty());
  EXPECT_EQ(linesWith(offer, "a=recvonly").size(), 1u);
  EXPECT_EQ(linesWith(offer, "a=mervo-alpha").size(), 1u);
  // The offer names no header extensions, even though the answer's are enabled when it carries
  // some.
  EXPECT_TRUE(linesWith(offer, "a=extmap:").empty());
  const std::vector<VideoCodecInfo> codecs = MediaEngine::getVideoCodecs();
  ASSERT_EQ(codecs.size(), 4u);
  for (size_t i = 0; i < codecs.size(); ++i) {
    // Codec i takes 98 + 2i and its RTX the next number: the third codec, i = 2, gets 102 and 103.
    const std::string pt = std::to_string(98 + 2 * i);
    const std::string rtxPt = std::to_string(99 + 2 * i);
    EXPECT_EQ(linesWith(offer, "a=rtpmap:" + pt + " " + codecs[i].name + "/90000").size(), 1u) << pt;
    EXPECT_EQ(linesWith(offer, "a=rtpmap:" + rtxPt + " rtx/90000").size(), 1u) << rtxPt;
    EXPECT_EQ(linesWith(offer, "a=fmtp:" + rtxPt + " apt=" + pt).size(), 1u) << rtxPt;
    // Codecs without format parameters get no fmtp line of their own; only the RTX one points to
    // them.
    if (!codecs[i].fmtp.empty()) { EXPECT_EQ(linesWith(offer, "a=fmtp:" + pt + " " + codecs[i].fmtp).size(), 1u); }
  }
  // The cname is the stream's, in the SSRC lines of both SSRCs.
  EXPECT_EQ(linesWith(offer, "a=ssrc-group:FID ").size(), 1u);
}

TEST_F(VideoSubscriberTest, ThreeCodecTableGetsPayloadTypesFromNinetyEight) {
  // The first members run 2, 0, 1 on purpose: payload types must follow the position in the table
  // and not these values.
  const std::vector<VideoCodecInfo> table = {{2, "h264", "profile-level-id=42e01f"}, {0, "vp8", ""}, {1, "vp9", ""}};
  sdp::MediaParams media;
  VideoSubscriber::addOfferCodecs(table, &media);
  ASSERT_EQ(media.codecs.size(), 3u);
  ASSERT_EQ(media.rtx.size(), 3u);
  const char* payloadTypes[] = {"98", "100", "102"};
  const char* rtxPayloadTypes[] = {"99", "101", "103"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(media.codecs[i], (sdp::CodecInfo{payloadTypes[i], table[i].name, "", "", table[i].fmtp}));
    // Each RTX entry refers back to its codec's payload type, as 101 does to 100.
    EXPECT_EQ(media.rtx[i], (sdp::RtxInfo{rtxPayloadTypes[i], "", "", payloadTypes[i]}));
  }
}

// ---- The reply

TEST_F(VideoSubscriberTest, ReplyOutcomes) {
  struct Row {
    const char* name;
    std::string codec;
    std::string payloadType;
    std::string port;
    const char* refusedByEngine;
    // Every refusal ends in the same status, whether the engine, the codec table, the payload type
    // or the port is at fault.
    int32_t expectedCode;  // 0: subscribed
    int expectedKind;
  };
  const int32_t unusable = kStatusNoUsableAnswer;
  const Row rows[] = {
      {"h264", "H264", "96", "40000", nullptr, 0, 2},
      {"h264 lower case", "h264", "102", "40000", nullptr, 0, 2},
      {"vp8 the engine does not decode", "VP8", "96", "40000", "vp8", unusable, 0},
      {"vp9 the engine does not decode", "VP9", "96", "40000", "vp9", unusable, 0},
      {"h265 without its own decoder", "H265", "96", "40000", nullptr, unusable, 0},
      {"codec outside the table", "AV1", "96", "40000", nullptr, unusable, 0},
      {"payload type out of range", "H264", "200", "40000", nullptr, unusable, 0},
      {"port zero", "H264", "96", "0", nullptr, unusable, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixture_.callback().clear();
    // Undoes the refusal of the row before; otherwise codecs refused earlier would add up, and a
    // later row could fail for the wrong reason.
    VideoSubscriberFixture::fakeEngine()->AcceptAllCodecs();
    if (row.refusedByEngine) VideoSubscriberFixture::fakeEngine()->RefuseCodec(row.refusedByEngine);
    auto subscriber = subscribed(fixture_.config());
    Answer answer;
    answer.codec = row.codec;
    answer.payloadType = row.payloadType;
    answer.port = row.port;
    reply(subscriber, answer.text());
    const auto calls = fixture_.callback().calls();
    // Success makes two calls, the outcome and then the sender's codec.
    if (row.expectedCode == 0) {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].describe(), "onSubscribe(OK, 9)");
      EXPECT_EQ(calls[1].operation, "onRemoteUserVideoStreamEncoder");
      EXPECT_EQ(calls[1].texts.at(0), VideoSubscriberFixture::kRemoteUserId);
      // First the video source type, which is the camera, then the codec kind from the row.
      EXPECT_EQ(calls[1].numbers, (std::vector<int64_t>{0, row.expectedKind}));
      // Both calls come from one posted task, which is what keeps them in this order.
      EXPECT_EQ(calls[0].thread, calls[1].thread);
      EXPECT_EQ(subscriber->state(), State::Subscribed);
      EXPECT_TRUE(Access::recvChannel(*subscriber).has_value());
    } else {
      // One outcome, and a subscription that gives up instead of waiting.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].operation, "onSubscribe");
      EXPECT_EQ(calls[0].status->code(), row.expectedCode);
      EXPECT_EQ(subscriber->state(), State::Destroy);
      // A refused answer leaves no receive channel behind.
      EXPECT_FALSE(Access::recvChannel(*subscriber).has_value());
    }
    fixture_.unsubscribe(subscriber, true);
    fixture_.drop(subscriber);
  }
}

// The answer carries no picture size, so 1280 x 720 is the subscriber's own starting value. The
// payload type and name come from the answer, the selected decoder from the configured decode type
// and the codec together.
TEST_F(VideoSubscriberTest, ReceiveChannelGetsTheAnswersCodecAt720pWithTheDecoderChoice) {
  struct Row {
    const char* name;
    std::string codec;
    VideoDecodeType decodeType;
    bool alpha;
    int32_t codecType;
    // Differs between the two H264 rows while codecType stays the same: the decode type alone
    // changes the selection.
    int32_t codecSelected;
  };
  const Row rows[] = {
      {"h264 default decoder", "H264", 0, false, 2, 99},
      {"h264 own decoder", "H264", 1, true, 2, 2},
      {"h265 own decoder", "H265", 1, false, 3, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer answer;
    answer.codec = row.codec;
    answer.alpha = row.alpha;
    auto subscriber = running(fixture_.config(SimulcastType::kBig, row.decodeType), answer);
    const std::optional<int> channel = Access::recvChannel(*subscriber);
    ASSERT_TRUE(channel.has_value());
    const auto codec = fake(*subscriber).RecvCodec(*channel);
    ASSERT_TRUE(codec.has_value());
    EXPECT_EQ(codec->config.width, 1280);
    EXPECT_EQ(codec->config.height, 720);
    EXPECT_EQ(codec->config.payloadType, 96);
    // The name is passed on as the answer spells it.
    EXPECT_EQ(codec->payloadName, row.codec);
    EXPECT_EQ(codec->config.codecType, row.codecType);
    EXPECT_EQ(codec->config.codecSelected, row.codecSelected);
    EXPECT_EQ(codec->config.hasAlphaChannel != 0, row.alpha);
    EXPECT_EQ(codec->channelName, VideoSubscriberFixture::kRemoteUserId);
    // StartRecv has to name the channel just configured. The log may hold starts of earlier rows,
    // so only the last one is compared.
    EXPECT_EQ(callsOf(*subscriber, "StartRecv").back(), "StartRecv(" + std::to_string(*channel) + ")");
    fixture_.unsubscribe(subscriber, true);
  }
}

// Id 5 appears twice, once with a rid URI and once with another one. Only the second is enabled,
// which shows that rid extensions are skipped by URI and not by id. Id 7 is not among the
// supported ids and gives the one warning.
TEST_F(VideoSubscriberTest, RidExtensionsAreSkippedAndUnknownIdsWarned) {
  Answer answer;
  answer.extmaps = {"a=extmap:5 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
                    "a=extmap:6 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
                    "a=extmap:5 urn:example:other", "a=extmap:7 urn:ietf:params:rtp-hdrext:toffset"};
  auto subscriber = running(fixture_.config(), answer);
  const int channel = Access::recvChannel(*subscriber).value();
  // The whole list is compared, so an extra enable call for a rid extension or for id 7 would fail
  // here.
  EXPECT_EQ(callsOf(*subscriber, "EnableRecvRtpHeaderExtension"),
            (std::vector<std::string>{"EnableRecvRtpHeaderExtension(" + std::to_string(channel) +
                                      ",urn:example:other,5)"}));
  EXPECT_EQ(fixture_.logs().count("local video not support rtp extmapinfo:"), 1u);
  EXPECT_EQ(fixture_.logs().count("local video not support rtp extmapinfo: 7 urn:ietf:params:rtp-hdrext:toffset"),
            1u);
}

// The camera enables the answer's extensions by id: one it cannot read
// makes the answer unusable.
TEST_F(VideoSubscriberTest, ExtensionIdOutOfRangeMakesTheAnswerUnusable) {
  // One id below the range and one above it: 256 no longer fits the eight-bit id that the
  // extensions are enabled with.
  const char* const extmaps[] = {"a=extmap:0 urn:x", "a=extmap:256 urn:x"};
  for (const char* extmap : extmaps) {
    SCOPED_TRACE(extmap);
    fixture_.callback().clear();
    auto subscriber = subscribed(fixture_.config());
    Answer answer;
    // A usable extension comes first, so the test also shows that one bad id spoils the whole
    // answer instead of being skipped.
    answer.extmaps = {"a=extmap:5 urn:example:other", extmap};
    reply(subscriber, answer.text());
    const auto calls = fixture_.callback().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "onSubscribe");
    EXPECT_EQ(calls[0].status->code(), kStatusNoUsableAnswer);
    EXPECT_EQ(subscriber->state(), State::Destroy);
    // The answer is refused before a channel is made, so nothing was enabled for the usable id
    // either.
    EXPECT_FALSE(Access::recvChannel(*subscriber).has_value());
    fixture_.unsubscribe(subscriber, true);
    fixture_.drop(subscriber);
  }
  EXPECT_EQ(fixture_.logs().count("VideoSubscriber: unusable answer: invalid extension id"), 2u);
}

// The expected call carries the media payload type 96, the RTX SSRC 6002 and the RTX payload type
// as the answer wrote it. The row with 110 rules out a value derived from the offer or from the
// media payload type plus one.
TEST_F(VideoSubscriberTest, RtxReceptionTakesTheAnswersOwnRtxPayloadType) {
  struct Row {
    const char* name;
    bool rtx;
    std::string rtxPayloadType;
    bool configured;
  };
  const Row rows[] = {
      {"own rtx payload type", true, "97", true},
      {"another rtx payload type", true, "110", true},
      {"no rtx", false, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer answer;
    answer.rtx = row.rtx;
    answer.rtxPayloadType = row.rtxPayloadType;
    auto subscriber = running(fixture_.config(), answer);
    const int channel = Access::recvChannel(*subscriber).value();
    std::vector<std::string> expected;
    if (row.configured)
      expected.push_back("SetRecvRTXConfigure(" + std::to_string(channel) + ",1,96,6002," + row.rtxPayloadType + ")");
    // Holds the calls of all rows so far. The filter below includes the comma after the channel
    // number, so channel 1 does not also match channel 10.
    const std::vector<std::string> all = callsOf(*subscriber, "SetRecvRTXConfigure");
    std::vector<std::string> mine;
    for (const std::string& call : all)
      if (call.rfind("SetRecvRTXConfigure(" + std::to_string(channel) + ",", 0) == 0) mine.push_back(call);
    EXPECT_EQ(mine, expected);
    fixture_.unsubscribe(subscriber, true);
  }
  // The two rows with RTX log ON and the last one logs OFF, over the whole test.
  EXPECT_EQ(fixture_.logs().count("video RTX is ON after negotiation with the server !!!"), 2u);
  EXPECT_EQ(fixture_.logs().count("video RTX is OFF after negotiation with the server !!!"), 1u);
}

// Follows one subscription through an early update, its reply, a real update and an unreadable
// one. The real update changes the RTX payload type and restarts ICE, while the receive channel
// stays because the SSRC is the same.
TEST_F(VideoSubscriberTest, UpdateChangesRtxAndIceButNotTheChannel) {
  auto subscriber = subscribed(fixture_.config());
  Answer update;
  update.rtxPayloadType = "120";
  // Before the reply (still Subscribing) an update changes nothing but the id.
  const auto clientAtStart = Access::iceTransport(*subscriber)->iceClient();
  // The early update must not touch the transport, and its ICE values must not be stored either:
  // the reply that is still due brings the ones to use.
  fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "sub-2", Status::OK(), update.text()); });
  EXPECT_EQ(Access::iceTransport(*subscriber)->iceClient(), clientAtStart);
  fixture_.onRoomLoop([&] { EXPECT_TRUE(Access::remoteMediaInfo(*subscriber).iceUfrag.empty()); });
  reply(subscriber, Answer().text());
  const int channel = Access::recvChannel(*subscriber).value();
  // Read after the reply, so the channel made for it is already counted and any further one would
  // show.
  const size_t channelsMade = callsOf(*subscriber, "CreateRecvChannel").size();
  const auto clientBefore = Access::iceTransport(*subscriber)->iceClient();
  fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "sub-3", Status::OK(), update.text()); });
  EXPECT_EQ(callsOf(*subscriber, "SetRecvRTXConfigure").back(),
            "SetRecvRTXConfigure(" + std::to_string(channel) + ",1,96,6002,120)");
  EXPECT_EQ(callsOf(*subscriber, "CreateRecvChannel").size(), channelsMade);
  // A new ICE client, while the channel count above stayed the same: media set-up and transport
  // are renewed apart from each other.
  EXPECT_NE(Access::iceTransport(*subscriber)->iceClient(), clientBefore);
  fixture_.onRoomLoop([&] { EXPECT_EQ(Access::subscriptionId(*subscriber), "sub-3"); });
  EXPECT_EQ(fixture_.logs().count("room: room-1 video subscriber[9]: sub-3 need update ice, new sdp is"), 1u);
  // The answer's ICE password stays out of the log.
  EXPECT_EQ(fixture_.logs().count(kServerPassword), 0u);
  // A video update ends with the ICE hand-over: no success line.
  EXPECT_EQ(fixture_.logs().count("update success"), 0u);

  // An update that does not parse is logged without the subscribe id and
  // changes nothing.
  const size_t rtxCalls = callsOf(*subscriber, "SetRecvRTXConfigure").size();
  // The id stays "sub-3", so the log line can be matched, and the RTX call count shows that the
  // running channel was left alone.
  fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "sub-3", Status::OK(), "garbage"); });
  EXPECT_EQ(fixture_.logs().count("subscriber sub-3 parse sdp failed: "), 1u);
  EXPECT_EQ(callsOf(*subscriber, "SetRecvRTXConfigure").size(), rtxCalls);
  EXPECT_EQ(fixture_.logs().count("update success"), 0u);
  fixture_.unsubscribe(subscriber, true);
}

// A resubscription's answer names the server's new stream: its sequence
// numbers and timestamps start anew, which a receive channel that decoded the
// old stream would drop as old packets. Such an update gets a fresh channel
// that renders into the same registered source; an update of the same
// stream keeps its channel.
TEST_F(VideoSubscriberTest, UpdateForAnotherStreamGetsAFreshChannelOnTheSameSource) {
  struct Row {
    const char* name;
    std::string ssrc;
    std::string rtxSsrc;
    bool fresh;
  };
  // The SSRC decides: both rows bring a new port, but only 7001 in place of 6001 counts as another
  // stream.
  const Row rows[] = {
      {"same stream, new ICE values", "6001", "6002", false},
      {"another stream", "7001", "7002", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto subscriber = running(fixture_.config());
    const int before = Access::recvChannel(*subscriber).value();
    const std::shared_ptr<RemoteVideoSource> source = Access::remoteSource(*subscriber);
    ASSERT_NE(source, nullptr);
    std::atomic<int> pictures{0};
    // The sink is attached before the update and not again after it. A picture from the new
    // channel reaches it only if the source object was kept.
    source->SetPushMediaDataCb([&](const VideoFrame*) { ++pictures; }, "test", false);
    // Counts taken before the update, since the log already holds the channels of the row before.
    const size_t made = callsOf(*subscriber, "CreateRecvChannel").size();
    const size_t deleted = callsOf(*subscriber, "DeleteRecvChannel").size();

    Answer update;
    update.ssrc = row.ssrc;
    update.rtxSsrc = row.rtxSsrc;
    update.port = "40002";
    fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "sub-2", Status::OK(), update.text()); });

    const int after = Access::recvChannel(*subscriber).value();
    EXPECT_EQ(callsOf(*subscriber, "CreateRecvChannel").size(), made + (row.fresh ? 1 : 0));
    const std::vector<std::string> deletes = callsOf(*subscriber, "DeleteRecvChannel");
    // Only the deletions made since the update: the old channel for another stream, none for the
    // same one.
    EXPECT_EQ(std::vector<std::string>(deletes.begin() + static_cast<std::ptrdiff_t>(deleted), deletes.end()),
              row.fresh ? std::vector<std::string>{"DeleteRecvChannel(" + std::to_string(before) + ")"}
                        : std::vector<std::string>{});
    // RTX is set on the channel now in use, whether it was kept or new, with the RTX SSRC of the
    // update.
    EXPECT_EQ(callsOf(*subscriber, "SetRecvRTXConfigure").back(),
              "SetRecvRTXConfigure(" + std::to_string(after) + ",1,96," + row.rtxSsrc + ",97)");
    EXPECT_EQ(Access::registeredSource(*subscriber), source);
    // The channel in use renders into the source the sinks are on.
    EXPECT_TRUE(fake(*subscriber).DeliverDecodedFrame(after, 0, 64, 48));
    EXPECT_EQ(pictures.load(), 1);
    // The sink refers to the local counter, so it is taken off before the counter goes out of
    // scope.
    source->RemovePushMediaDataCb("test");
    fixture_.unsubscribe(subscriber, true);
    // Unsubscribing deletes the current channel; a fresh one must have replaced the old number.
    EXPECT_EQ(callsOf(*subscriber, "DeleteRecvChannel").back(), "DeleteRecvChannel(" + std::to_string(after) + ")");
  }
}

// ---- The decoder switch

TEST_F(VideoSubscriberTest, DecodeTypeChangeReachesTheRunningChannel) {
  struct Row {
    const char* name;
    std::string codec;
    VideoDecodeType from;
    VideoDecodeType to;
    VideoCodecSubType subType;
  };
  const Row rows[] = {
      {"h264 to own decoder", "H264", 0, 1, 2},
      {"h265 to own decoder", "H265", 2, 1, 5},
      {"h264 back to default", "H264", 1, 0, 98},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer answer;
    answer.codec = row.codec;
    // H.265 needs its own decoder from the start to be set up at all.
    auto subscriber = running(fixture_.config(SimulcastType::kBig, row.codec == "H265" ? 1 : row.from), answer);
    ASSERT_TRUE(Access::recvChannel(*subscriber).has_value());
    // The H265 subscriber had to start with type 1, so it is first moved to the row's type 2. The
    // change under test is then a real one, from 2 to 1.
    if (row.codec == "H265") fixture_.onRoomLoop([&] { subscriber->updateVideoDecodeType(row.from); });
    // The first line names the type held before the change.
    const std::string firstLine = "sub[9] VideoSubscriber updateVideoDecodeType " + std::to_string(row.from) + " ";
    // Logs add up over the rows. The last row looks for type 1, which the H265 row has already
    // logged on its way from 1 to 2, so only the difference counts.
    const size_t linesBefore = fixture_.logs().count(firstLine);
    fixture_.onRoomLoop([&] { subscriber->updateVideoDecodeType(row.to); });
    fixture_.onRoomLoop([&] { EXPECT_EQ(Access::recvConfig(*subscriber).subType, row.subType); });
    const std::vector<std::string> calls = callsOf(*subscriber, "SetRecvCodecPayload");
    ASSERT_FALSE(calls.empty());
    // Only the call's name and channel are compared here; the chosen subtype is checked through
    // the stored receive configuration.
    EXPECT_EQ(calls.back().rfind("SetRecvCodecPayload(" + std::to_string(*Access::recvChannel(*subscriber)), 0), 0u);
    EXPECT_EQ(fixture_.logs().count(firstLine), linesBefore + 1);
    fixture_.unsubscribe(subscriber, true);
    fixture_.drop(subscriber);
  }
}

// The first call repeats the held type 0 and is turned away. The second comes before there is a
// channel, so the engine hears nothing yet and the type is only kept.
TEST_F(VideoSubscriberTest, SameDecodeTypeChangesNothingAndAnEarlyChangeWaitsForTheSetUp) {
  auto subscriber = subscribed(fixture_.config());
  fixture_.onRoomLoop([&] {
    subscriber->updateVideoDecodeType(0);
    subscriber->updateVideoDecodeType(1);
  });
  EXPECT_EQ(fixture_.logs().count("sub[9] VideoSubscriber updateVideoDecodeType: no need changee"), 1u);
  EXPECT_TRUE(callsOf(*subscriber, "SetRecvCodecPayload").empty());
  reply(subscriber, Answer().text());
  const auto codec = fake(*subscriber).RecvCodec(Access::recvChannel(*subscriber).value());
  ASSERT_TRUE(codec.has_value());
  // The same selection as for a subscription configured with type 1 from the start, so the kept
  // value was used at set-up.
  EXPECT_EQ(codec->config.codecSelected, 2);
}

// ---- Decoded frames

TEST_F(VideoSubscriberTest, FrameTypesGoToTheSourceWithTheirPixelFormat) {
  struct Row {
    int32_t frameType;
    int32_t format;
  };
  // Types 1 to 6 have a format of their own; 0, 7 and -1 stand for everything else and fall back
  // to format 1.
  const Row rows[] = {{1, 99}, {2, 10}, {3, 100}, {4, 101}, {5, 102}, {6, 3}, {0, 1}, {7, 1}, {-1, 1}};
  auto subscriber = running(fixture_.config());
  std::shared_ptr<RemoteVideoSource> source = Access::remoteSource(*subscriber);
  ASSERT_NE(source, nullptr);
  std::vector<int32_t> formats;
  std::vector<int32_t> sizes;
  source->SetPushMediaDataCb(
      [&](const VideoFrame* frame) {
        formats.push_back(frame->format_);
        sizes.push_back(frame->length_);
      },
      "test", false);
  // One buffer of 64 x 48 x 3 / 2 = 4608 bytes serves every row, as the format comes from the
  // frame type and not from the data.
  const std::vector<uint8_t> bytes(64 * 48 * 3 / 2, 7);
  for (const Row& row : rows) {
    EXPECT_EQ(VideoSubscriber::pixelFormatOf(static_cast<VideoStream::FrameType>(row.frameType)), row.format);
    Access::decodedFrame(*subscriber, bytes.data(), 64, 48, static_cast<int>(bytes.size()),
                         static_cast<VideoStream::FrameType>(row.frameType));
  }
  source->RemovePushMediaDataCb("test");
  std::vector<int32_t> expected;
  for (const Row& row : rows) expected.push_back(row.format);
  EXPECT_EQ(formats, expected);
  EXPECT_EQ(sizes, std::vector<int32_t>(std::size(rows), static_cast<int32_t>(bytes.size())));
  // Nine frames of 4608 bytes make 41472 rendered bytes. Frames of the fallback format are counted
  // like the others.
  EXPECT_EQ(Access::renderedFrames(*subscriber), std::size(rows));
  EXPECT_EQ(Access::renderedBytes(*subscriber), static_cast<int32_t>(bytes.size() * std::size(rows)));
}

TEST_F(VideoSubscriberTest, FirstDecodedFrameIsReportedOnceWithTheLayerAndSize) {
  auto subscriber = running(fixture_.config(SimulcastType::kMiddle));
  const int channel = Access::recvChannel(*subscriber).value();
  std::vector<int32_t> formats;
  Access::remoteSource(*subscriber)->SetPushMediaDataCb([&](const VideoFrame* frame) { formats.push_back(frame->format_); },
                                                       "test", false);
  // The engine's native frame kind 94 reaches the source as format 99.
  ASSERT_TRUE(fake(*subscriber).DeliverDecodedFrame(channel, 94, 480, 270));
  // The layer changes after the first frame but before the reports are drained. The report must
  // still say layer 2, because the value is taken when the frame arrives.
  fixture_.onRoomLoop([&] { subscriber->updateSimulcastType(SimulcastType::kSmall); });
  ASSERT_TRUE(fake(*subscriber).DeliverDecodedFrame(channel, 0, 320, 180));
  fixture_.drainReports();
  Access::remoteSource(*subscriber)->RemovePushMediaDataCb("test");
  EXPECT_EQ(formats, (std::vector<int32_t>{99, 1}));
  // The second frame, 320 x 180, is rendered but not reported, although both its layer and its
  // size are new.
  EXPECT_EQ(fixture_.callback().descriptions(),
            (std::vector<std::string>{"onFirstRemoteVideoFrame(9, 2, 480, 270)"}));
  EXPECT_EQ(fixture_.logs().count("sub[9] onFirstRemoteVideoFrame in threadloop"), 1u);
}

// The subscriber is created but not subscribed, so it has no source to render into. The frame must
// leave a log line and neither a count nor a first-frame report.
TEST_F(VideoSubscriberTest, FrameWithoutASourceIsDroppedUncounted) {
  auto subscriber = fixture_.create(fixture_.config());
  const std::vector<uint8_t> bytes(16, 1);
  Access::decodedFrame(*subscriber, bytes.data(), 4, 2, 16, VideoStream::kFrameI420);
  fixture_.drainReports();
  EXPECT_EQ(fixture_.logs().count("room(room-1) userid(user-2) video has already be unscribed!"), 1u);
  EXPECT_EQ(Access::renderedFrames(*subscriber), 0u);
  EXPECT_EQ(fixture_.callback().size(), 0u);
}

// Decoded frames arrive on engine threads and packets on the ICE loop while
// the room loop switches layers, asks for key frames, samples the counters
// and ends the subscription.
TEST_F(VideoSubscriberTest, FramesAndPacketsWhileTheRoomLoopSwitchesAndEnds) {
  constexpr int kRounds = 10;
  // A minimal packet: RTP version 2 in the first byte and payload type 96, the one the default
  // answer negotiates.
  std::vector<uint8_t> rtp(200, 0x11);
  rtp[0] = 0x80;
  rtp[1] = 96;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fixture_.callback().clear();
    auto subscriber = running(fixture_.config());
    const int channel = Access::recvChannel(*subscriber).value();
    ime::fake::FakeVideoStream& stream = fake(*subscriber);
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread decoder([&] {
      while (!stop.load()) {
        // Rounds alternate between two native frame kinds, so both ways into the source run
        // against the room loop.
        if (stream.DeliverDecodedFrame(channel, round % 2 == 0 ? 0 : 94, 64, 36)) delivered.fetch_add(1);
      }
    });
    std::thread network([&] {
      for (int i = 0; i < 30; ++i) fixture_.onIceLoop([&] { Access::iceData(*subscriber, rtp); });
    });
    for (int i = 0; i < 30; ++i) {
      fixture_.onRoomLoop([&] {
        // Cycles through layers 1, 2 and 3, so every call but possibly the first is a real switch
        // and not the early return for the same layer.
        subscriber->updateSimulcastType(static_cast<SimulcastType>(i % 3 + 1));
        subscriber->requestRemoteKeyFrame();
        StreamStatistics statistics;
        subscriber->getRecvQosStatistics(&statistics);
        subscriber->onStatisticsTimer();
      });
    }
    // At least one frame has to get through before the end, or the first-frame report expected
    // below might not exist.
    net::loop_test::waitUntil([&] { return delivered.load() > 0; });
    // Unsubscribes while both threads may still be delivering; late frames and packets have to be
    // tolerated.
    fixture_.unsubscribe(subscriber, true);
    stop.store(true);
    // Both threads use the subscriber and the stream by reference, so they are joined before the
    // subscriber is dropped.
    decoder.join();
    network.join();
    fixture_.drainReports();
    // One report per round, however many frames the decoder thread delivered.
    EXPECT_EQ(fixture_.callback().count("onFirstRemoteVideoFrame"), 1u);
    fixture_.drop(subscriber);
  }
}

// ---- Key frames

TEST_F(VideoSubscriberTest, KeyFrameIsAskedOnlyOnTheSubscriptionsOwnChannel) {
  auto subscriber = subscribed(fixture_.config());
  const size_t before = callsOf(*subscriber, "RequestRemoteKeyFrame").size();
  // No channel yet: engine channel 0 may be another subscription's.
  fixture_.onRoomLoop([&] { subscriber->requestRemoteKeyFrame(); });
  // The request is not saved up for later either: it simply has no effect on the engine.
  EXPECT_EQ(callsOf(*subscriber, "RequestRemoteKeyFrame").size(), before);
  reply(subscriber, Answer().text());
  const int channel = Access::recvChannel(*subscriber).value();
  fixture_.onRoomLoop([&] { subscriber->requestRemoteKeyFrame(); });
  EXPECT_EQ(callsOf(*subscriber, "RequestRemoteKeyFrame").back(), "RequestRemoteKeyFrame(" + std::to_string(channel) + ")");
  fixture_.unsubscribe(subscriber, true);
  const size_t after = callsOf(*subscriber, "RequestRemoteKeyFrame").size();
  fixture_.onRoomLoop([&] { subscriber->requestRemoteKeyFrame(); });
  // After the unsubscribe the channel is gone, so the old number must not be used again.
  EXPECT_EQ(callsOf(*subscriber, "RequestRemoteKeyFrame").size(), after);
}

// The sender answers one key-frame request per 300 ms and the media server
// asks it once at a layer switch: without an answer by the repeat time the
// subscriber asks once more, and only once. Any key frame answers a refresh;
// the server forwards the old layer until the new one's key frame, so only a
// picture of another size answers a switch.
enum class Asked { kRefresh, kSwitch, kSwitchThenRefresh };
// What arrives between the request and the repeat time. The size is compared with the 64 x 36
// picture decoded beforehand.
enum class Came { kNothing, kKeyFrameOfTheShownSize, kKeyFrameOfAnotherSize };

struct KeyFrameRepeatCase {
  const char* name;
  Asked asked;
  Came came;
  // Requests expected beyond those made directly, so 1 means a single repeat and 0 means none.
  size_t repeats;
};

// The same key frame of the shown size ends a refresh but not a switch. A refresh asked behind a
// switch must not loosen that rule.
constexpr KeyFrameRepeatCase kKeyFrameRepeatCases[] = {
    {"SwitchWithoutKeyFrameAsksOnceMore", Asked::kSwitch, Came::kNothing, 1},
    {"SwitchAnsweredByTheNewLayerAsksNoMore", Asked::kSwitch, Came::kKeyFrameOfAnotherSize, 0},
    {"OldLayersKeyFrameAfterASwitchAsksOnceMore", Asked::kSwitch, Came::kKeyFrameOfTheShownSize, 1},
    {"RefreshBehindASwitchStillWaitsForTheNewLayer", Asked::kSwitchThenRefresh, Came::kKeyFrameOfTheShownSize, 1},
    {"RefreshWithoutKeyFrameAsksOnceMore", Asked::kRefresh, Came::kNothing, 1},
    {"RefreshAnsweredInTimeAsksNoMore", Asked::kRefresh, Came::kKeyFrameOfTheShownSize, 0},
};

class VideoSubscriberKeyFrameRepeatTest : public VideoSubscriberTest,
                                          public ::testing::WithParamInterface<KeyFrameRepeatCase> {};

TEST_P(VideoSubscriberKeyFrameRepeatTest, AsksAgainOnceAfterTheSendersGap) {
  const KeyFrameRepeatCase& c = GetParam();
  auto subscriber = running(fixture_.config());
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const auto decode = [&](int width, int height) {
    std::vector<uint8_t> picture(static_cast<size_t>(width * height * 3 / 2));
    Access::decodedFrame(*subscriber, picture.data(), width, height, static_cast<int>(picture.size()),
                         VideoStream::kFrameI420);
  };
  // The layer shown so far.
  decode(64, 36);
  // Taken on both sides of the request, whose own time therefore lies between before and after. A
  // check at before is surely too early, and one at after + gap is surely due.
  const int64_t before = now();
  fixture_.onRoomLoop([&] {
    // The switch goes first, so kSwitchThenRefresh, which takes both branches, asks in the order
    // its name says.
    if (c.asked != Asked::kRefresh) subscriber->updateSimulcastType(SimulcastType::kSmall);
    if (c.asked != Asked::kSwitch) subscriber->requestRemoteKeyFrame();
  });
  const int64_t after = now();
  // Counted after the first request, so a refresh's own call to the engine is not taken for a
  // repeat.
  const size_t asked = callsOf(*subscriber, "RequestRemoteKeyFrame").size();
  // Within the gap nothing more is asked, key frame or not.
  fixture_.onRoomLoop([&] { Access::keyFrameRepeatDue(*subscriber, before); });
  EXPECT_EQ(callsOf(*subscriber, "RequestRemoteKeyFrame").size(), asked);
  if (c.came != Came::kNothing) {
    // The first fragment of an IDR slice, then its picture.
    const std::vector<uint8_t> idr = {0x80, 0x60, 0, 1, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0x7C, 0x85, 0x88, 0x00};
    // The packet comes before its picture, as in real reception: onReceivedRtp notes the key
    // frame, then onPictureDecoded supplies the size.
    fixture_.onIceLoop([&] { Access::iceData(*subscriber, idr); });
    if (c.came == Came::kKeyFrameOfTheShownSize) decode(64, 36);
    if (c.came == Came::kKeyFrameOfAnotherSize) decode(32, 18);
  }
  const int64_t gap = KeyFrameRequestRepeat::kRepeatAfterMs;
  fixture_.onRoomLoop([&] { Access::keyFrameRepeatDue(*subscriber, after + gap); });
  // A second check long after the first one. An unanswered request must not be repeated again, so
  // the total stays at one.
  fixture_.onRoomLoop([&] { Access::keyFrameRepeatDue(*subscriber, after + 3 * gap); });
  EXPECT_EQ(callsOf(*subscriber, "RequestRemoteKeyFrame").size(), asked + c.repeats);
  fixture_.unsubscribe(subscriber, true);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Requests, VideoSubscriberKeyFrameRepeatTest, ::testing::ValuesIn(kKeyFrameRepeatCases),
                         [](const ::testing::TestParamInfo<KeyFrameRepeatCase>& info) { return info.param.name; });

// ---- Teardown and refusals

// Janus passes a subscriber's PLI on to the publisher but not its FIR: the
// channel asks the way the answer says the server listens.
TEST_F(VideoSubscriberTest, KeyFrameRequestIsTheOneTheAnswerNegotiated) {
  constexpr int kPli = 0;
  constexpr int kFir = 1;
  struct Row {
    const char* name;
    std::vector<std::string> rtcpFeedback;
    int method;
  };
  // PLI wins whenever the answer lists it, even after "ccm fir", and FIR is the fallback when
  // neither is named. Only "nack" with the parameter "pli" counts: "nack sli" does not, while
  // upper case and a double space make no difference.
  const Row rows[] = {
      {"nack pli only asks with PLI", {"nack", "nack pli"}, kPli},
      {"ccm fir only asks with FIR", {"nack", "ccm fir"}, kFir},
      {"both ask with PLI", {"ccm fir", "nack", "nack pli", "goog-remb"}, kPli},
      {"neither keeps FIR", {"nack", "transport-cc"}, kFir},
      {"tokens compare without case", {"NACK  PLI"}, kPli},
      {"another parameter of nack is no PLI", {"nack sli"}, kFir},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer answer;
    answer.rtcpFeedback = row.rtcpFeedback;
    auto subscriber = running(fixture_.config(), answer);
    const int channel = Access::recvChannel(*subscriber).value();
    // The engine's calls of every row so far: one more, this channel's.
    const std::vector<std::string> calls = callsOf(*subscriber, "SetRecvKeyFrameRequestMethod");
    // The row's index plus one: the third row, index 2, must find three calls. The method is thus
    // set exactly once per subscription.
    ASSERT_EQ(calls.size(), static_cast<size_t>(&row - rows + 1));
    EXPECT_EQ(calls.back(),
              "SetRecvKeyFrameRequestMethod(" + std::to_string(channel) + "," + std::to_string(row.method) + ")");
    fixture_.unsubscribe(subscriber, true);
  }
}

// A resubscription may be answered by another server of the same stream: the
// kept channel asks for key frames the way the new answer says.
TEST_F(VideoSubscriberTest, AnUpdateOfTheSameStreamTakesItsKeyFrameRequest) {
  Answer first;
  first.rtcpFeedback = {"nack", "nack pli"};
  auto subscriber = running(fixture_.config(), first);
  const int channel = Access::recvChannel(*subscriber).value();
  // A copy with other feedback but the same SSRC, so the update counts as the same stream and the
  // channel is kept.
  Answer update = first;
  update.rtcpFeedback = {"nack", "ccm fir"};
  fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "sub-2", Status::OK(), update.text()); });
  EXPECT_EQ(Access::recvChannel(*subscriber).value(), channel);
  const std::vector<std::string> calls = callsOf(*subscriber, "SetRecvKeyFrameRequestMethod");
  ASSERT_GE(calls.size(), 2u);
  // The last two calls show the change on one channel: PLI from the first answer, then FIR from
  // the update.
  EXPECT_EQ(calls[calls.size() - 2], "SetRecvKeyFrameRequestMethod(" + std::to_string(channel) + ",0)");
  EXPECT_EQ(calls.back(), "SetRecvKeyFrameRequestMethod(" + std::to_string(channel) + ",1)");
  fixture_.unsubscribe(subscriber, true);
}

// Unsubscribing stops and deletes the channel and takes the source out of the registry. The key
// joins the stream id with the local user's id, so two local users receiving the same stream have
// separate entries.
TEST_F(VideoSubscriberTest, UnsubscribeEndsTheChannelAndTheRegistryEntry) {
  auto subscriber = running(fixture_.config());
  const int channel = Access::recvChannel(*subscriber).value();
  const std::string key = Access::remoteSourceKey(*subscriber);
  EXPECT_EQ(key, std::string(VideoSubscriberFixture::kStreamId) + "(local_user:" + VideoSubscriberFixture::kUserId + ")");
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteVideoSource(key), Access::remoteSource(*subscriber));
  fixture_.unsubscribe(subscriber, true);
  EXPECT_EQ(subscriber->state(), State::Unsubscribing);
  EXPECT_FALSE(Access::recvChannel(*subscriber).has_value());
  EXPECT_EQ(callsOf(*subscriber, "StopRecv").back(), "StopRecv(" + std::to_string(channel) + ")");
  EXPECT_EQ(callsOf(*subscriber, "DeleteRecvChannel").back(), "DeleteRecvChannel(" + std::to_string(channel) + ")");
  // From here on a lookup finds nothing, even though the subscriber still holds the source object
  // itself.
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteVideoSource(key), nullptr);
  // Kept until destruction, so a late frame still finds it.
  EXPECT_NE(Access::remoteSource(*subscriber), nullptr);
}

// The secure type is refused inside subscribe(), without waiting for an answer. The room gets
// exactly one call, with a status of its own, and the subscriber ends in Destroy.
TEST_F(VideoSubscriberTest, GmsslIsRefusedAtSubscribe) {
  VideoSubscriberConfig config = fixture_.config();
  config.mediaSecurity = true;
  config.secureType = 2;
  auto subscriber = subscribed(config);
  fixture_.drainReports();
  EXPECT_EQ(fixture_.logs().count("This platform not support gmssl!!!"), 1u);
  ASSERT_EQ(fixture_.callback().size(), 1u);
  EXPECT_EQ(fixture_.callback().calls()[0].status->code(), kStatusSecureTypeNotSupported);
  EXPECT_EQ(subscriber->state(), State::Destroy);
}

// A transport that does not start ends the subscription at once: one failed onSubscribe, and the
// transport is let go instead of being kept for another try.
TEST_F(VideoSubscriberTest, FailedIceStartIsReported) {
  auto subscriber = fixture_.create(fixture_.config(), VideoSubscriberFixture::iceTransportThatDoesNotStart());
  fixture_.subscribe(subscriber);
  fixture_.drainReports();
  EXPECT_EQ(fixture_.logs().count("sub id[9], start ice failed!"), 1u);
  ASSERT_EQ(fixture_.callback().calls("onSubscribe").size(), 1u);
  EXPECT_FALSE(fixture_.callback().calls("onSubscribe")[0].status->ok());
  EXPECT_EQ(subscriber->state(), State::Destroy);
  EXPECT_EQ(Access::iceTransport(*subscriber), nullptr);
}

}  // namespace video_subscriber_test
}  // namespace mervo
