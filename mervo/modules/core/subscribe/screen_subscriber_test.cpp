/*
 * Drives a ScreenSubscriber through offer, reply, update, decoder switch, decoded frames and
 * teardown on a fake media engine. Most tests write an SDP answer as text, feed it straight into
 * the subscriber's reply handler on the room loop, and then compare four records: the callback's
 * calls, the log lines, the engine stream's call log and the subscriber's private state. Reports
 * to the callback arrive later, so they are drained before the callback is read. Logs add up for
 * the length of a test, so a count after a loop over rows is a total. The last test goes through a
 * scripted signalling server instead.
 */
#include "mervo/modules/core/subscribe/screen_subscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/subscribe/screen_subscriber_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"
#include "mervo/modules/media_source/media_registry.h"

namespace mervo {
namespace screen_subscriber_test {

using State = StreamSubscriber::State;
using testing::ScreenSubscriberFixture;
using Access = testing::ScreenSubscriberTestAccess;
using testing::crlf;
using testing::kServerPassword;
using testing::linesWith;
using Json = nlohmann::json;

// A sendonly video answer as the media server writes one for a screen.
struct Answer {
  // The strings go into the SDP unchecked, so a test can ask for an unknown codec or a payload
  // type such as 200 and see how the subscriber takes it.
  std::string codec = "H264";
  std::string payloadType = "96";
  std::string rtxPayloadType = "97";
  std::vector<std::string> extmaps;
  // Governs three places at once: the payload list of the m-line, the rtpmap and fmtp pair, and
  // the FID group with its second SSRC. They have to agree, or the answer would name a
  // retransmission stream it does not describe.
  bool rtx = true;
  bool alpha = false;

  // Session lines come first, because in SDP everything after an m-line belongs to that media
  // section. The defaults give "m=video 9 UDP/TLS/RTP/SAVPF 96 97".
  std::string text() const {
    std::vector<std::string> lines = testing::answerSessionLines();
    std::string media = "m=video 9 UDP/TLS/RTP/SAVPF " + payloadType;
    if (rtx) media += " " + rtxPayloadType;
    lines.insert(lines.end(), {media, "c=IN IP4 127.0.0.1", "a=sendonly", "a=mid:0", "a=rtcp-mux",
                               "a=ice-ufrag:srvU", std::string("a=ice-pwd:") + kServerPassword, "a=setup:passive",
                               "a=rtpmap:" + payloadType + " " + codec + "/90000"});
    if (alpha) lines.push_back("a=mervo-alpha: bgra;argb");
    // The apt parameter ties the retransmission type to the media type it repeats: by default
    // "a=rtpmap:97 rtx/90000" and "a=fmtp:97 apt=96".
    if (rtx)
      lines.insert(lines.end(),
                   {"a=rtpmap:" + rtxPayloadType + " rtx/90000", "a=fmtp:" + rtxPayloadType + " apt=" + payloadType});
    lines.insert(lines.end(), extmaps.begin(), extmaps.end());
    // In a FID group the first SSRC carries the media and the second its retransmissions, which is
    // why the tests expect 6002 in the RTX settings.
    if (rtx)
      lines.insert(lines.end(), {"a=ssrc-group:FID 6001 6002", "a=ssrc:6001 cname:janus", "a=ssrc:6002 cname:janus"});
    else
      lines.push_back("a=ssrc:6001 cname:janus");
    lines.push_back("a=candidate:1 1 udp 2015363327 127.0.0.1 40000 typ host");
    return crlf(lines);
  }
};

// Helpers that bring a subscription to a chosen stage: subscribed() stops before any answer,
// reply() delivers one, and running() does both. A test picks the stage it needs and then acts on
// the subscriber through the room loop.
class ScreenSubscriberTest : public ::testing::Test {
 protected:
  // The fake engine is reached through a process-wide instance, so a codec refused in one test
  // would stay refused in the next. Doing this in TearDown also covers a test that an ASSERT ended
  // early.
  void TearDown() override { ScreenSubscriberFixture::fakeEngine()->AcceptAllCodecs(); }

  std::shared_ptr<ScreenSubscriber> subscribed(const ScreenSubscriberConfig& config) {
    return fixture_.subscribed(config);
  }
  // Delivers the answer as the response to the subscribe request, under the id "sub-1" that later
  // log checks look for. The handler runs on the room loop, and the drain afterwards lets a test
  // read the callback as soon as this returns.
  void reply(const std::shared_ptr<ScreenSubscriber>& subscriber, const std::string& answer,
             const Status& status = Status::OK()) {
    fixture_.onRoomLoop([&] { Access::subscribeReply(*subscriber, "sub-1", status, answer); });
    fixture_.drainReports();
  }
  // Subscribed with the answer, the callback's calls forgotten.
  std::shared_ptr<ScreenSubscriber> running(const ScreenSubscriberConfig& config, const Answer& answer = {}) {
    auto subscriber = subscribed(config);
    reply(subscriber, answer.text());
    // A good reply has just reported onSubscribe and the stream's encoder. Left in place, these
    // would spoil tests that compare the whole list of calls, such as the one for the first frame.
    fixture_.callback().clear();
    return subscriber;
  }
  ime::fake::FakeVideoStream& fake(ScreenSubscriber& subscriber) {
    ime::fake::FakeVideoStream* stream = ScreenSubscriberFixture::fakeStreamOf(subscriber);
    EXPECT_NE(stream, nullptr);
    return *stream;
  }
  // Entries are text such as "StartRecv(<channel>)", in call order. Tests read back() for the
  // latest call and compare size() before and after a step to see whether it made a new one.
  std::vector<std::string> callsOf(ScreenSubscriber& subscriber, const std::string& slot) {
    return fake(subscriber).Log().CallsOf(slot);
  }

  ScreenSubscriberFixture fixture_;
};

// ---- The offer

TEST_F(ScreenSubscriberTest, OfferListsEveryEngineVideoCodecWithRtxAndNoAlpha) {
  // No reply is given here: the offer already exists once the subscribe has been issued.
  auto subscriber = subscribed(fixture_.config());
  const std::string offer = fixture_.readOnRoomLoop([&] { return Access::localOffer(*subscriber); });
  ASSERT_FALSE(offer.empty());
  // Media types are the even numbers from 98, each with its RTX type one above. The m-line puts
  // all media types before the RTX ones, so the expected text holds for exactly four engine
  // codecs.
  EXPECT_EQ(linesWith(offer, "m=video 9 UDP/TLS/RTP/SAVPF 98 100 102 104 99 101 103 105").size(), 1u) << offer;
  EXPECT_TRUE(linesWith(offer, "m=audio").empty());
  EXPECT_EQ(linesWith(offer, "a=recvonly").size(), 1u);
  EXPECT_EQ(offer.find("mervo-alpha"), std::string::npos) << offer;
  // The screen offer asks for neither alpha nor header extensions. A later test checks that an
  // answer bringing them anyway has no effect.
  EXPECT_TRUE(linesWith(offer, "a=extmap:").empty());
  const std::vector<VideoCodecInfo> codecs = MediaEngine::getVideoCodecs();
  // The position in the engine's codec list fixes the numbers: for i = 1 the media type is 100,
  // its RTX type 101, and the line looked for is "a=fmtp:101 apt=100".
  for (size_t i = 0; i < codecs.size(); ++i) {
    const std::string pt = std::to_string(98 + 2 * i);
    const std::string rtxPt = std::to_string(99 + 2 * i);
    EXPECT_EQ(linesWith(offer, "a=rtpmap:" + pt + " " + codecs[i].name + "/90000").size(), 1u) << pt;
    EXPECT_EQ(linesWith(offer, "a=fmtp:" + rtxPt + " apt=" + pt).size(), 1u) << rtxPt;
  }
  EXPECT_EQ(linesWith(offer, "a=ssrc-group:FID ").size(), 1u);
  EXPECT_EQ(fixture_.logs().count("subscribe screen[9] from remote user: user-2 stream: stream-2 in room: room-1"), 1u);
}

// ---- The reply

TEST_F(ScreenSubscriberTest, ReplyOutcomes) {
  struct Row {
    const char* name;
    std::string codec;
    std::string payloadType;
    // Name of a codec the engine is told to refuse for this row, or null for none.
    const char* refusedByEngine;
    int32_t expectedCode;  // 0: subscribed
    // Second number of the encoder report. It is read for a successful row only.
    int expectedKind;
  };
  const int32_t unusable = kStatusNoUsableAnswer;
  // The failing rows break at different depths. VP8 and AV1 answers parse but leave no codec to
  // receive with, while payload type 200 (RTP has 7 bits for it, so 127 is the top) and the
  // garbage text fail in parsing. All four must end in the same status code.
  const Row rows[] = {
      {"h264", "H264", "96", nullptr, 0, 2},
      {"vp8 the engine does not decode", "VP8", "96", "vp8", unusable, 0},
      {"codec outside the table", "AV1", "96", nullptr, unusable, 0},
      {"payload type out of range", "H264", "200", nullptr, unusable, 0},
      {"not sdp at all", "", "", nullptr, unusable, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixture_.callback().clear();
    // Refusals outlast a row, so the previous one is lifted before this row sets its own. In the
    // other order the VP8 row would refuse nothing.
    ScreenSubscriberFixture::fakeEngine()->AcceptAllCodecs();
    if (row.refusedByEngine) ScreenSubscriberFixture::fakeEngine()->RefuseCodec(row.refusedByEngine);
    auto subscriber = subscribed(fixture_.config());
    Answer answer;
    answer.codec = row.codec;
    answer.payloadType = row.payloadType;
    // An empty codec marks the row whose answer is no SDP at all.
    reply(subscriber, row.codec.empty() ? std::string("garbage") : answer.text());
    const auto calls = fixture_.callback().calls();
    if (row.expectedCode == 0) {
      // Fatal on purpose: the lines below index into the calls, and a shorter list would be read
      // past its end.
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].describe(), "onSubscribe(OK, 9)");
      EXPECT_EQ(calls[1].operation, "onRemoteUserVideoStreamEncoder");
      EXPECT_EQ(calls[1].texts.at(0), ScreenSubscriberFixture::kRemoteUserId);
      // Stream kind 1: the screen.
      EXPECT_EQ(calls[1].numbers, (std::vector<int64_t>{1, row.expectedKind}));
      EXPECT_EQ(subscriber->state(), State::Subscribed);
      EXPECT_TRUE(Access::recvChannel(*subscriber).has_value());
      EXPECT_EQ(fixture_.logs().count("room: room-1 subscribe screen[9] sdp communicate success, start ice negotiate..."),
                1u);
    } else {
      // One outcome, and a subscription that gives up instead of waiting.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].operation, "onSubscribe");
      EXPECT_EQ(calls[0].status->code(), row.expectedCode);
      EXPECT_EQ(subscriber->state(), State::Destroy);
      EXPECT_FALSE(Access::recvChannel(*subscriber).has_value());
    }
    // The failed rows pass through here too, although their subscription is already in the Destroy
    // state.
    fixture_.unsubscribe(subscriber, true);
    fixture_.drop(subscriber);
  }
  // The out-of-range number and the text that is no SDP.
  EXPECT_EQ(fixture_.logs().count("ScreenSubscriber[9]: sub-1 parse sdp failed: "), 2u);
}

// Runs the same checks on a plain answer and on one loaded with alpha and extensions, so the two
// channels must come out alike.
TEST_F(ScreenSubscriberTest, ChannelNeverTakesTheAlphaChannelNorTheAnswersExtensions) {
  struct Row {
    const char* name;
    bool alpha;
    std::vector<std::string> extmaps;
  };
  // The loaded row gives id 5 twice with different URIs and mixes standard extensions with unknown
  // ones.
  const Row rows[] = {
      {"plain answer", false, {}},
      {"alpha and extensions of every kind", true,
       {"a=extmap:5 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", "a=extmap:5 urn:example:other",
        "a=extmap:6 urn:example:other", "a=extmap:7 urn:ietf:params:rtp-hdrext:toffset"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer answer;
    answer.alpha = row.alpha;
    answer.extmaps = row.extmaps;
    auto subscriber = running(fixture_.config(), answer);
    const std::optional<int> channel = Access::recvChannel(*subscriber);
    ASSERT_TRUE(channel.has_value());
    const auto codec = fake(*subscriber).RecvCodec(*channel);
    ASSERT_TRUE(codec.has_value());
    // The media section built by Answer names no frame size, so 1280 by 720 does not come from it.
    EXPECT_EQ(codec->config.width, 1280);
    EXPECT_EQ(codec->config.height, 720);
    EXPECT_EQ(codec->config.payloadType, 96);
    EXPECT_EQ(codec->config.hasAlphaChannel, 0);
    EXPECT_EQ(codec->channelName, ScreenSubscriberFixture::kRemoteUserId);
    // Alpha is checked twice: above in what the engine was given, here in the subscriber's own
    // settings, which are read on the room loop.
    fixture_.onRoomLoop([&] { EXPECT_FALSE(Access::recvConfig(*subscriber).hasAlphaChannel); });
    EXPECT_TRUE(callsOf(*subscriber, "EnableRecvRtpHeaderExtension").empty());
    // Starting reception must be the latest StartRecv call and must name this subscription's
    // channel.
    EXPECT_EQ(callsOf(*subscriber, "StartRecv").back(), "StartRecv(" + std::to_string(*channel) + ")");
    fixture_.unsubscribe(subscriber, true);
    fixture_.drop(subscriber);
  }
  EXPECT_EQ(fixture_.logs().count("not support rtp extmapinfo"), 0u);
  // The RTX lines are those of any video stream.
  EXPECT_EQ(fixture_.logs().count("room(room-1) subscribe userid(user-2) video RTX is ON after negotiation"), 2u);
}

// The extensions are not read at all, so ids no camera answer could carry
// end nothing either.
TEST_F(ScreenSubscriberTest, ExtensionIdsOutOfRangeDoNotMakeTheAnswerUnusable) {
  struct Row {
    const char* name;
    std::vector<std::string> extmaps;
  };
  // Two ids lie outside the usable range and one is no number. The last row puts a good line
  // beside the bad one, so that the mixture is covered as well.
  const Row rows[] = {
      {"id 0", {"a=extmap:0 urn:x"}},
      {"id 256", {"a=extmap:256 urn:x"}},
      {"id not a number beside a good one", {"a=extmap:5 urn:example:other", "a=extmap:x urn:x"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixture_.callback().clear();
    auto subscriber = subscribed(fixture_.config());
    Answer answer;
    answer.extmaps = row.extmaps;
    reply(subscriber, answer.text());
    const auto calls = fixture_.callback().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].describe(), "onSubscribe(OK, 9)");
    EXPECT_EQ(calls[1].operation, "onRemoteUserVideoStreamEncoder");
    EXPECT_EQ(subscriber->state(), State::Subscribed);
    ASSERT_TRUE(Access::recvChannel(*subscriber).has_value());
    EXPECT_TRUE(callsOf(*subscriber, "EnableRecvRtpHeaderExtension").empty());
    fixture_.unsubscribe(subscriber, true);
    fixture_.drop(subscriber);
  }
  // Checked after the loop, so none of the three rows may have logged it.
  EXPECT_EQ(fixture_.logs().count("unusable answer"), 0u);
  EXPECT_EQ(fixture_.logs().count("extmapinfo"), 0u);
}

// The offer gives its RTX types as 99, 101 and so on, and the Answer default is 97. 110 matches
// none of these, so it can reach the engine only from this answer. The expected arguments also
// hold media type 96 and the RTX SSRC 6002.
TEST_F(ScreenSubscriberTest, RtxReceptionTakesTheAnswersOwnRtxPayloadType) {
  Answer answer;
  answer.rtxPayloadType = "110";
  auto subscriber = running(fixture_.config(), answer);
  const int channel = Access::recvChannel(*subscriber).value();
  EXPECT_EQ(callsOf(*subscriber, "SetRecvRTXConfigure").back(),
            "SetRecvRTXConfigure(" + std::to_string(channel) + ",1,96,6002,110)");
}

// An update that parses must be applied to the running channel. One that does not parse must leave
// the channel's RTX settings alone and end the subscription with a report.
TEST_F(ScreenSubscriberTest, UpdateChangesRtxAndIceButNotTheChannel) {
  auto subscriber = running(fixture_.config());
  const int channel = Access::recvChannel(*subscriber).value();
  const size_t channelsMade = callsOf(*subscriber, "CreateRecvChannel").size();
  // Kept for comparison. The update repeats the ICE user name and password of the first answer,
  // and a different client is still expected after it.
  const auto clientBefore = Access::iceTransport(*subscriber)->iceClient();
  Answer update;
  update.rtxPayloadType = "120";
  // No drain follows this good update. The single call counted at the end of the test covers both
  // updates, so it also shows that this one reported nothing.
  fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "sub-3", Status::OK(), update.text()); });
  EXPECT_EQ(callsOf(*subscriber, "SetRecvRTXConfigure").back(),
            "SetRecvRTXConfigure(" + std::to_string(channel) + ",1,96,6002,120)");
  EXPECT_EQ(callsOf(*subscriber, "CreateRecvChannel").size(), channelsMade);
  EXPECT_NE(Access::iceTransport(*subscriber)->iceClient(), clientBefore);
  EXPECT_EQ(fixture_.logs().count("room: room-1 subscribe update screen[9]: subscription id change frome sub-1 to sub-3"),
            1u);
  EXPECT_EQ(fixture_.logs().count("room: room-1 screen subscriber[9]: sub-3 need update ice, new sdp is"), 1u);
  // The update logs a line about the new SDP, and the ICE password in that SDP must not turn up in
  // any log line.
  EXPECT_EQ(fixture_.logs().count(kServerPassword), 0u);

  // One that does not parse is logged with the subscribe id, changes
  // nothing in the channel and ends the subscription, reported.
  const size_t rtxCalls = callsOf(*subscriber, "SetRecvRTXConfigure").size();
  fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "sub-3", Status::OK(), "garbage"); });
  EXPECT_EQ(fixture_.logs().count("subscriber[9] sub-3 parse sdp failed: "), 1u);
  EXPECT_EQ(callsOf(*subscriber, "SetRecvRTXConfigure").size(), rtxCalls);
  fixture_.drainReports();
  const auto calls = fixture_.callback().calls();
  // The one report belongs to the garbage update. It arrives through onSubscribe, the same
  // operation that reported the first success.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "onSubscribe");
  EXPECT_FALSE(calls[0].status->ok());
  fixture_.unsubscribe(subscriber, true);
}

// ---- The decoder switch

TEST_F(ScreenSubscriberTest, DecodeTypeChangeReachesTheRunningChannel) {
  struct Row {
    const char* name;
    std::string codec;
    VideoDecodeType from;
    VideoDecodeType to;
    VideoCodecSubType subType;
  };
  // The last column is the codec sub type expected after the change: going from decode type 0 to 1
  // gives 2, going from 1 to 0 gives 98.
  const Row rows[] = {
      {"h264 to own decoder", "H264", 0, 1, 2},
      {"h264 back to default", "H264", 1, 0, 98},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer answer;
    answer.codec = row.codec;
    auto subscriber = running(fixture_.config(row.from), answer);
    const int channel = Access::recvChannel(*subscriber).value();
    // The first line names the type held before the change.
    const std::string firstLine = "sub[9]ScreenSubscriber updateVideoDecodeType  " + std::to_string(row.from);
    // Taken as a baseline because the log carries on from row to row; the check below asks for
    // exactly one more line.
    const size_t linesBefore = fixture_.logs().count(firstLine);
    const size_t channelsMade = callsOf(*subscriber, "CreateRecvChannel").size();
    fixture_.onRoomLoop([&] { subscriber->updateVideoDecodeType(row.to); });
    fixture_.onRoomLoop([&] { EXPECT_EQ(Access::recvConfig(*subscriber).subType, row.subType); });
    const std::vector<std::string> calls = callsOf(*subscriber, "SetRecvCodecPayload");
    ASSERT_FALSE(calls.empty());
    // rfind with position 0 returns 0 only if the text starts with the prefix. The channel is
    // compared this way and the remaining arguments are left open.
    EXPECT_EQ(calls.back().rfind("SetRecvCodecPayload(" + std::to_string(channel), 0), 0u);
    // The switch has to reconfigure the existing channel. A new one would raise this count.
    EXPECT_EQ(callsOf(*subscriber, "CreateRecvChannel").size(), channelsMade);
    EXPECT_EQ(fixture_.logs().count(firstLine), linesBefore + 1);
    fixture_.unsubscribe(subscriber, true);
    fixture_.drop(subscriber);
  }
}

// Both changes come before any answer. Type 0 is what the config already holds, so it is logged as
// needless; type 1 is stored and takes effect when the reply builds the channel.
TEST_F(ScreenSubscriberTest, SameDecodeTypeChangesNothingAndAnEarlyChangeWaitsForTheSetUp) {
  auto subscriber = subscribed(fixture_.config());
  fixture_.onRoomLoop([&] {
    subscriber->updateVideoDecodeType(0);
    subscriber->updateVideoDecodeType(1);
  });
  EXPECT_EQ(fixture_.logs().count("sub[9]ScreenSubscriber updateVideoDecodeType: no need changee"), 1u);
  // Without a channel there is nothing to reconfigure yet, so the engine must not have been
  // called.
  EXPECT_TRUE(callsOf(*subscriber, "SetRecvCodecPayload").empty());
  reply(subscriber, Answer().text());
  const auto codec = fake(*subscriber).RecvCodec(Access::recvChannel(*subscriber).value());
  ASSERT_TRUE(codec.has_value());
  // The same value the previous test expects for decode type 1, this time reached through the
  // set-up and not through a switch.
  EXPECT_EQ(codec->config.codecSelected, 2);
}

// ---- Decoded frames

TEST_F(ScreenSubscriberTest, FrameTypesGoToTheSourceWithTheirPixelFormat) {
  struct Row {
    int32_t frameType;
    int32_t format;
  };
  // 2 and 6 are packed 32-bit frames: read as I420 they would be garbage.
  const Row rows[] = {{0, 1}, {1, 99}, {2, 10}, {3, 100}, {4, 101}, {5, 102}, {6, 3}};
  auto subscriber = running(fixture_.config());
  std::shared_ptr<RemoteVideoSource> source = Access::remoteSource(*subscriber);
  ASSERT_NE(source, nullptr);
  std::vector<int32_t> formats;
  // The lambda holds a reference to the local vector, so it is removed by its name "test" before
  // the vector goes out of scope.
  source->SetPushMediaDataCb([&](const VideoFrame* frame) { formats.push_back(frame->format_); }, "test", false);
  // 64 * 48 * 4 = 12288 bytes, enough for the packed 32-bit kinds. The same buffer serves the
  // smaller formats too.
  const std::vector<uint8_t> bytes(64 * 48 * 4, 7);
  for (const Row& row : rows)
    Access::decodedFrame(*subscriber, bytes.data(), 64, 48, static_cast<int>(bytes.size()),
                         static_cast<VideoStream::FrameType>(row.frameType));
  source->RemovePushMediaDataCb("test");
  std::vector<int32_t> expected;
  for (const Row& row : rows) expected.push_back(row.format);
  EXPECT_EQ(formats, expected);
  EXPECT_EQ(Access::renderedFrames(*subscriber), std::size(rows));
  // The byte count adds up the length passed in, not a size worked out from the format: 7 frames
  // of 12288 bytes make 86016.
  EXPECT_EQ(Access::renderedBytes(*subscriber), static_cast<int32_t>(bytes.size() * std::size(rows)));
}

// Enters one level lower than the test above, at the engine's own frame kinds, so the translation
// from those kinds to the subscriber's frame types is covered as well.
TEST_F(ScreenSubscriberTest, EngineFrameKindsReachTheSourceAndTheFirstIsReportedOnce) {
  auto subscriber = running(fixture_.config());
  const int channel = Access::recvChannel(*subscriber).value();
  std::vector<int32_t> formats;
  Access::remoteSource(*subscriber)
      ->SetPushMediaDataCb([&](const VideoFrame* frame) { formats.push_back(frame->format_); }, "test", false);
  // The engine's kinds 5 and 14 (32-bit with alpha) and 0 (I420).
  ASSERT_TRUE(fake(*subscriber).DeliverDecodedFrame(channel, 5, 1280, 720));
  ASSERT_TRUE(fake(*subscriber).DeliverDecodedFrame(channel, 14, 640, 360));
  ASSERT_TRUE(fake(*subscriber).DeliverDecodedFrame(channel, 0, 320, 180));
  fixture_.drainReports();
  Access::remoteSource(*subscriber)->RemovePushMediaDataCb("test");
  // By the table of the previous test, formats 10, 3 and 1 belong to frame types 2, 6 and 0.
  EXPECT_EQ(formats, (std::vector<int32_t>{10, 3, 1}));
  // The three frames differ in size, so the report shows which one it came from. Comparing the
  // whole list also rules out a second report.
  EXPECT_EQ(fixture_.callback().descriptions(), (std::vector<std::string>{"onFirstRemoteScreenFrame(9, 1280, 720)"}));
  EXPECT_EQ(fixture_.logs().count("sub[9] onFirstRemoteScreenFrame in threadloop"), 1u);
}

// The subscriber is created but not subscribed, so it has no source to push into. The frame must
// leave a log line and touch neither the frame counter nor the callback.
TEST_F(ScreenSubscriberTest, FrameWithoutASourceIsDroppedUncounted) {
  auto subscriber = fixture_.create(fixture_.config());
  const std::vector<uint8_t> bytes(16, 1);
  Access::decodedFrame(*subscriber, bytes.data(), 4, 2, 16, VideoStream::kFrameI420);
  fixture_.drainReports();
  EXPECT_EQ(fixture_.logs().count("room(room-1) userid(user-2) video has already be unscribed!"), 1u);
  EXPECT_EQ(Access::renderedFrames(*subscriber), 0u);
  EXPECT_EQ(fixture_.callback().size(), 0u);
}

// Decoded frames on an engine thread and packets on the ICE loop while the
// room loop asks for key frames, switches decoders, samples and ends.
TEST_F(ScreenSubscriberTest, FramesAndPacketsWhileTheRoomLoopSwitchesAndEnds) {
  constexpr int kRounds = 5;
  // A minimal RTP packet: 0x80 is version 2 with no padding, extension or contributing sources,
  // and 96 is the payload type of the answer with the marker bit clear.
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
    // Delivers without a pause so that frames overlap with everything the room loop does. Even
    // rounds use the I420 kind and odd rounds a 32-bit one; only deliveries the fake stream
    // accepts are counted.
    std::thread decoder([&] {
      while (!stop.load())
        if (stream.DeliverDecodedFrame(channel, round % 2 == 0 ? 0 : 5, 64, 36)) delivered.fetch_add(1);
    });
    std::thread network([&] {
      for (int i = 0; i < 30; ++i) fixture_.onIceLoop([&] { Access::iceData(*subscriber, rtp); });
    });
    for (int i = 0; i < 30; ++i) {
      fixture_.onRoomLoop([&] {
        // The config starts at type 0, so the first pass changes nothing and each later one is a
        // real switch.
        subscriber->updateVideoDecodeType(i % 2);
        subscriber->requestRemoteKeyFrame();
        StreamStatistics statistics;
        subscriber->getRecvQosStatistics(&statistics);
        subscriber->onStatisticsTimer();
      });
    }
    // Unsubscribing before any frame got through would leave no first frame to report, and the
    // count of one below would fail.
    net::loop_test::waitUntil([&] { return delivered.load() > 0; });
    // Both threads may still be running here: the decoder is told to stop only afterwards. Ending
    // the subscription under live frames is the overlap this test is after.
    fixture_.unsubscribe(subscriber, true);
    stop.store(true);
    // Both threads use the stream or the subscriber by reference, so they are joined before the
    // subscriber is dropped.
    decoder.join();
    network.join();
    fixture_.drainReports();
    // Many frames were delivered, yet each round allows a single first-frame report.
    EXPECT_EQ(fixture_.callback().count("onFirstRemoteScreenFrame"), 1u);
    fixture_.drop(subscriber);
  }
}

// ---- Key frames and teardown

TEST_F(ScreenSubscriberTest, KeyFrameIsAskedOnlyOnTheSubscriptionsOwnChannel) {
  auto subscriber = subscribed(fixture_.config());
  // The check is against this baseline, not against zero, so only the request made below counts.
  const size_t before = callsOf(*subscriber, "RequestRemoteKeyFrame").size();
  fixture_.onRoomLoop([&] { subscriber->requestRemoteKeyFrame(); });
  EXPECT_EQ(callsOf(*subscriber, "RequestRemoteKeyFrame").size(), before);
  // The reply creates the channel. From here on the same request must reach the engine and carry
  // that channel's number.
  reply(subscriber, Answer().text());
  const int channel = Access::recvChannel(*subscriber).value();
  fixture_.onRoomLoop([&] { subscriber->requestRemoteKeyFrame(); });
  EXPECT_EQ(callsOf(*subscriber, "RequestRemoteKeyFrame").back(),
            "RequestRemoteKeyFrame(" + std::to_string(channel) + ")");
}

// Follows what is released and what stays: the channel and the registry entry go at unsubscribe,
// while the subscriber keeps its own hold on the source.
TEST_F(ScreenSubscriberTest, UnsubscribeEndsTheChannelAndTheRegistryEntry) {
  auto subscriber = running(fixture_.config());
  const int channel = Access::recvChannel(*subscriber).value();
  const std::string key = Access::remoteSourceKey(*subscriber);
  // The key joins the stream id with the local user's id, so two local users receiving one stream
  // get separate entries.
  EXPECT_EQ(key, std::string(ScreenSubscriberFixture::kStreamId) + "(local_user:" + ScreenSubscriberFixture::kUserId +
                     ")");
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteVideoSource(key), Access::remoteSource(*subscriber));
  fixture_.unsubscribe(subscriber, true);
  EXPECT_EQ(subscriber->state(), State::Unsubscribing);
  EXPECT_FALSE(Access::recvChannel(*subscriber).has_value());
  EXPECT_EQ(callsOf(*subscriber, "StopRecv").back(), "StopRecv(" + std::to_string(channel) + ")");
  EXPECT_EQ(callsOf(*subscriber, "DeleteRecvChannel").back(), "DeleteRecvChannel(" + std::to_string(channel) + ")");
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteVideoSource(key), nullptr);
  EXPECT_NE(Access::remoteSource(*subscriber), nullptr);
  EXPECT_EQ(fixture_.logs().count("room: room-1 unsubscribe screen[9]: sub-1"), 1u);
  fixture_.drop(subscriber);
  // Gives up the test's own reference on the room loop after the fixture's drop, and the
  // destructor's log line shows that nothing else kept the subscriber alive.
  fixture_.onRoomLoop([&] { subscriber.reset(); });
  EXPECT_EQ(fixture_.logs().count("ScreenSubscriber dtor["), 1u);
}

// No answer is delivered: the refusal must come from the subscribe call itself, with one report
// and the Destroy state.
TEST_F(ScreenSubscriberTest, GmsslIsRefusedAtSubscribe) {
  ScreenSubscriberConfig config = fixture_.config();
  config.mediaSecurity = true;
  config.secureType = 2;
  auto subscriber = subscribed(config);
  fixture_.drainReports();
  EXPECT_EQ(fixture_.logs().count("This platform not support gmssl!!!"), 1u);
  ASSERT_EQ(fixture_.callback().size(), 1u);
  EXPECT_EQ(fixture_.callback().calls()[0].status->code(), kStatusSecureTypeNotSupported);
  EXPECT_EQ(subscriber->state(), State::Destroy);
}

// ---- Requests on the wire

class ScreenSubscriberSignallingTest : public ::testing::Test {
 protected:
  // The room has to be entered before a stream can be announced in it. A failed ASSERT in SetUp
  // makes gtest skip the test body.
  void SetUp() override {
    ASSERT_TRUE(fixture_.enterSignallingRoom());
    ASSERT_TRUE(fixture_.announceRemoteStream("video", "screen"));
  }
  ScreenSubscriberFixture fixture_;
};

// Two subscriptions run over the signalling connection, one refused and one answered, and the
// requests the server received are inspected at the end.
TEST_F(ScreenSubscriberSignallingTest, EverySubscribeAsksForNoLayerAndNoControlFollows) {
  const std::string answer =
      testing::sendonlyAnswer("m=video 9 UDP/TLS/RTP/SAVPF 98", "a=rtpmap:98 H264/90000", "a=ssrc:6001 cname:janus");
  // The first attempt is refused, the second answered.
  fixture_.server().script({{"method", "subscribe"}, {"times", 1}, {"error", {{"code", -40404}}}});
  // Each script entry is good for one request, so they are used up in order: id 31 meets the error
  // and id 32 the answer.
  fixture_.server().script(
      {{"method", "subscribe"}, {"times", 1}, {"result", {{"subscriptionId", "srv-sub-s"}, {"sdp", answer}}}});
  for (int64_t subscribeId : {31, 32}) {
    ScreenSubscriberConfig config = fixture_.config();
    config.subscribeId = subscribeId;
    bool reported = false;
    auto subscriber = fixture_.subscribeAndWait(config, &reported);
    // An outcome is reported either way, so this holds for the refused attempt too.
    EXPECT_TRUE(reported);
    // Asked on the refused subscription as well as the running one. Neither may turn it into a
    // subscribeControl request to the server.
    fixture_.onRoomLoop([&] { subscriber->requestRemoteKeyFrame(); });
    fixture_.drop(subscriber);
  }
  const Json requests = fixture_.requestsOf("subscribe");
  // One request for each subscriber, which also shows that the refused attempt was not repeated.
  ASSERT_EQ(requests.size(), 2u);
  for (const Json& request : requests) {
    const Json video = request["json"]["params"]["media"]["video"];
    EXPECT_EQ(video["streamId"], ScreenSubscriberFixture::kStreamId);
    // A "rid" field would select a simulcast layer; the request must leave the field out
    // altogether.
    EXPECT_FALSE(video.contains("rid")) << video;
  }
  EXPECT_TRUE(fixture_.requestsOf("subscribeControl").empty());
}

}  // namespace screen_subscriber_test
}  // namespace mervo
