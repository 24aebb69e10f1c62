/*
 * Drives a video publication through sending, media start, loss, muting, consumer changes and
 * parameter updates, and checks what it reports, logs, counts and passes to the fake engine
 * streams. A test gets its publication either by moving the state to Published by hand, which sets
 * up no layer, or through a publish reply, which sets the enabled layers up. Work that belongs to
 * the room loop or the ICE loop is posted there through the shared fixture, and reports are
 * drained before they are compared. Layers are numbered 1 (big), 2 (middle) and 3 (small)
 * throughout. The counters read per layer are, by index, bytes sent, bytes captured and frames
 * captured.
 */
#include "mervo/modules/core/publish/video_publisher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/publish/video_publisher_test_support.h"
#include "mervo/modules/srtp/dtls_transport.h"

namespace mervo {
namespace video_publisher_monitor_test {

using Json = nlohmann::json;
using State = StreamPublisherState;
using testing::HeldVideoConsumer;
using testing::TestVideoFrame;
using testing::LoopbackMediaServer;
using testing::VideoPublisherFixture;
using Access = testing::VideoPublisherTestAccess;
using testing::layerParam;

// Builds filler with a valid RTP start: 0x80 is version 2 without padding, extension or CSRCs, and
// 98 is the payload type with the marker bit clear, the H264 type of kAnswer. The length must be
// at least 2, because both header bytes are written unconditionally.
std::vector<uint8_t> rtpPacket(size_t length) {
  std::vector<uint8_t> packet(length, 0x5A);
  packet[0] = 0x80;
  packet[1] = 98;
  return packet;
}

// A usable answer with H264 on 98 and RTX on 99. It accepts the rtp-stream-id extension but not
// the repaired one. The tests that use it never exchange media with its candidate, so port 40000
// needs no listener.
constexpr const char* kAnswer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\na=ice-lite\r\n"
    "a=fingerprint:sha-256 "
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 98 99\r\nc=IN IP4 127.0.0.1\r\na=recvonly\r\na=mid:0\r\na=rtcp-mux\r\n"
    "a=ice-ufrag:srvU\r\na=ice-pwd:srvIcePassword0123456789\r\na=setup:passive\r\na=rtpmap:98 H264/90000\r\n"
    "a=rtpmap:99 rtx/90000\r\na=extmap:5 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
    "a=candidate:1 1 udp 2015363327 127.0.0.1 40000 typ host\r\n";

class VideoPublisherMonitorTest : public ::testing::Test {
 protected:
  // With the big consumer; the layers asked for are enabled before the
  // publication goes to Published by hand (no reply, no set-up).
  std::shared_ptr<VideoPublisher> published(bool middle = false, bool small = false, bool security = false) {
    // No reply passes through here, so no onPublish report appears in the exact report lists that
    // tests compare after using this helper.
    VideoPublisherConfig config = fixture_.config();
    config.consumer = big_;
    config.mediaSecurity = security;
    auto publisher = fixture_.create(config);
    fixture_.onRoomLoop([&] {
      if (middle) publisher->enableMiddleVideo(layerParam(110), nullptr);
      if (small) publisher->enableSmallVideo(layerParam(104), nullptr);
      // A failed ASSERT leaves just the lambda, not the helper: the publisher is still returned
      // and the test goes on with the failure recorded.
      ASSERT_TRUE(publisher->changeState(State::Publishing));
      ASSERT_TRUE(publisher->changeState(State::Published));
    });
    return publisher;
  }
  // Published through a reply, without signalling.
  std::shared_ptr<VideoPublisher> publishedWithReply(bool optionalLayers = false) {
    VideoPublisherConfig config = fixture_.config();
    config.consumer = big_;
    auto publisher = fixture_.create(config);
    fixture_.onRoomLoop([&] {
      // Returns from the lambda alone; the publish and the reply below still run.
      if (!optionalLayers) return;
      publisher->enableMiddleVideo(layerParam(110), nullptr);
      publisher->enableSmallVideo(layerParam(104), nullptr);
    });
    // The publication must be publishing before the reply is handed over, and the optional layers
    // are enabled before both, so that the reply finds them and sets them up.
    fixture_.publish(publisher);
    fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "stream-a", Status(), kAnswer); });
    fixture_.drainReports();
    return publisher;
  }
  void startMedia(const std::shared_ptr<VideoPublisher>& publisher) {
    // Calls the completion handler directly on the room loop. No ICE exchange takes place, so the
    // media path can start without a server.
    fixture_.onRoomLoop([&] { publisher->onIceCompletedInLoop(); });
  }
  std::vector<std::string> reports() {
    // Reports are delivered asynchronously, so they are drained first; otherwise a check for an
    // empty list could pass merely by being early.
    EXPECT_TRUE(fixture_.drainReports());
    return fixture_.callback().descriptions();
  }
  size_t captures(VideoPublisher& publisher, int layer) {
    // Counts the frames handed to the engine stream of the layer, which also shows that a frame
    // was not merely counted by the publisher.
    return VideoPublisherFixture::fakeStreamOf(publisher, layer)->Log().CallsOf("IncomingCaptureData").size();
  }

  VideoPublisherFixture fixture_;
  std::shared_ptr<HeldVideoConsumer> big_ = std::make_shared<HeldVideoConsumer>();
};

// ---- Sending

TEST_F(VideoPublisherMonitorTest, FirstPacketOfEachLayerIsReportedOnceAfterItLeftAndAfterTheFirstConnection) {
  // Declared before the publisher and the transport, so it is destroyed after them.
  LoopbackMediaServer server;
  ASSERT_TRUE(server.bound());
  auto publisher = published(true, true);
  auto transport = Access::iceTransport(*publisher);
  const std::vector<uint8_t> packet = rtpPacket(200);
  const auto send = [&](int layer) {
    // sendRtp takes a mutable buffer, so each call gets a fresh copy and every packet starts out
    // as the same 200 bytes.
    std::vector<uint8_t> copy = packet;
    publisher->sendRtp(static_cast<SimulcastType>(layer), copy.data(), copy.size());
  };

  // Started, not completed: the packet would be dropped by the transport.
  ASSERT_TRUE(transport->start().ok());
  // This packet is neither reported nor counted, since the transport has not completed ICE yet.
  send(1);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(Access::counters(*publisher, 1)[0], 0);

  // Completed before the room loop's media start.
  ASSERT_TRUE(server.completeIce(*transport));
  // This one reaches the server and is counted, but not reported. It must not use up the one-time
  // report either: layer 1 is still reported after the media start below.
  send(1);
  ASSERT_TRUE(server.receives(1));
  EXPECT_TRUE(reports().empty());

  startMedia(publisher);
  // Layers 2 and 3 are sent twice to show that the second packet is not reported again. The values
  // 4 and 0 lie outside the three layers: their packets still leave, but belong to no report or
  // counter checked here.
  for (int layer : {1, 2, 3, 2, 3, 4, 0}) send(layer);
  // One packet from before the media start plus the seven of the loop make 8, so the count is
  // reached only if the packets for 4 and 0 arrive too.
  ASSERT_TRUE(server.receives(8));
  // The connection report has to come first, even though a layer 1 packet had already left before
  // the media start.
  EXPECT_EQ(reports(), (std::vector<std::string>{"onPubMediaFirstConnected(1)", "onSendFirstLocalVideoFrame(1)",
                                                 "onSendFirstLocalVideoFrame(2)",
                                                 "onSendFirstLocalVideoFrame(3)"}));
  for (int layer = 1; layer <= 3; ++layer)
    EXPECT_EQ(fixture_.logs().count("pub[9] onSendFirstLocalVideoFrame type: " + std::to_string(layer) +
                                    " in threadloop"),
              1u);
  EXPECT_EQ(fixture_.logs().count("pub[9] video connection firt connect in threadloop"), 1u);
  // Layer 1 was sent three times, but the first packet was dropped: the one before the media start
  // and the one after it give 2 * 200 = 400 bytes.
  EXPECT_EQ(Access::counters(*publisher, 1)[0], 2 * 200);
  EXPECT_EQ(Access::counters(*publisher, 2)[0], 2 * 200);
  EXPECT_EQ(Access::counters(*publisher, 3)[0], 2 * 200);
  transport->stop();
}

// RTCP goes through the same transport as RTP but must touch neither the sent bytes nor the
// first-packet reports.
TEST_F(VideoPublisherMonitorTest, RtcpLeavesUncountedAndUnreported) {
  LoopbackMediaServer server;
  auto publisher = published();
  auto transport = Access::iceTransport(*publisher);
  ASSERT_TRUE(server.completeIce(*transport));
  // Type 201 is a receiver report. Its length field of 1 counts 32-bit words minus one, so the
  // packet is (1 + 1) * 4 = 8 bytes, the size of the array.
  std::vector<uint8_t> rtcp = {0x81, 201, 0, 1, 0, 0, 0, 1};
  publisher->sendRtcpPacket(rtcp.data(), rtcp.size());
  ASSERT_TRUE(server.receives(1));
  EXPECT_TRUE(reports().empty());
  // The media has not started here, but RTP sent in that state is counted, as the previous test
  // shows, so a zero does tell RTCP apart.
  EXPECT_EQ(Access::counters(*publisher, 1)[0], 0);
  transport->stop();
}

// ---- Statistics

// Five ticks after two frames of 1024 bytes: one line per enabled layer,
// then nothing until five more.
void expectRateLines(VideoPublisherFixture& fixture, const std::shared_ptr<HeldVideoConsumer>& big,
                     const std::shared_ptr<VideoPublisher>& publisher, size_t optionalLines) {
  // The media start gives the consumer its callback and begins the statistics ticks, so it has to
  // come before the frames and the clock steps.
  fixture.onRoomLoop([&] { publisher->onIceCompletedInLoop(); });
  ASSERT_TRUE(big->hasCallback());
  const TestVideoFrame frame(1024);
  // Both frames arrive before the first tick and therefore fall into the first of the five slots
  // of a line.
  big->deliver(frame.get());
  big->deliver(frame.get());
  for (int tick = 0; tick < 4; ++tick) fixture.advanceMs(1000);
  // Four ticks fill four slots; a line is written only once the fifth is there.
  EXPECT_EQ(fixture.logs().count(" Big send"), 0u);
  fixture.advanceMs(1000);
  // Two frames of 1024 bytes are 2048 * 8 = 16384 bits, which is 16.0 at 1024 bits per kbit, and 2
  // frames in that second. The send figures stay at zero because nothing is passed to sendRtp.
  EXPECT_EQ(fixture.logs().count("room(room-1) publish video Big send[0.0,0.0,0.0,0.0,0.0]kbps  "
                                 "capture[16.0,0.0,0.0,0.0,0.0]kbps fps[2,0,0,0,0]"),
            1u);
  // The optional layers have no consumer of their own and take the big frames, so their capture
  // figures equal those of the big layer.
  EXPECT_EQ(fixture.logs().count("room(room-1) publish video midddle send[0.0,0.0,0.0,0.0,0.0]kbps  "
                                 "capture[16.0,0.0,0.0,0.0,0.0]kbps fps[2,0,0,0,0]"),
            optionalLines);
  // The texts must match to the character: this line has one space between "kbps" and "capture",
  // where the other two have two.
  EXPECT_EQ(fixture.logs().count("room(room-1) publish video small send[0.0,0.0,0.0,0.0,0.0]kbps "
                                 "capture[16.0,0.0,0.0,0.0,0.0]kbps fps[2,0,0,0,0]"),
            optionalLines);
  // The slots start over after a line, so ticks six to nine write nothing and the tenth writes the
  // second line.
  for (int tick = 0; tick < 4; ++tick) fixture.advanceMs(1000);
  EXPECT_EQ(fixture.logs().count(" Big send"), 1u);
  fixture.advanceMs(1000);
  EXPECT_EQ(fixture.logs().count(" Big send"), 2u);
}

TEST_F(VideoPublisherMonitorTest, FiveTicksWithTheBigLayerOnlyWriteOneBigLine) {
  // The last argument is the expected count for each optional layer's line, so 0 demands that
  // neither is written.
  expectRateLines(fixture_, big_, published(), 0);
}

TEST_F(VideoPublisherMonitorTest, FiveTicksWithBothOptionalLayersWriteThreeLines) {
  // One line for each optional layer, which together with the big line makes three.
  expectRateLines(fixture_, big_, published(true, true), 1);
}

// ---- Mute

TEST_F(VideoPublisherMonitorTest, MuteTwiceSendsOneVmuteAndMutesTheStreamsOnce) {
  // Signalling is needed here because the vmute commands are observed as requests at the server,
  // and the rule for the publish reply must be in place before the publish.
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  fixture_.server().script(
      {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-video"}, {"sdp", kAnswer}}}});
  auto publisher = fixture_.create(fixture_.config());
  fixture_.publish(publisher);
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.callback().count("onPublish") == 1; }));
  // All three changes run in one task on the room loop, so nothing can come between the repeated
  // mute and the unmute.
  fixture_.onRoomLoop([&] {
    publisher->mute(true);
    publisher->mute(true);
    publisher->mute(false);
  });
  const auto commands = [&] { return fixture_.requestsOf("controlCommand"); };
  // Waits for at least two commands and then requires exactly two. A second vmute would also show
  // up as the wrong type in sent[1].
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return commands().size() >= 2; }));
  const Json sent = commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["json"]["params"]["type"], "vmute");
  EXPECT_EQ(sent[0]["json"]["params"]["member"], "user-1");
  EXPECT_EQ(sent[1]["json"]["params"]["type"], "unvmute");
  // The call is logged before it is recognised as a repeat, so two lines stand against one
  // command.
  EXPECT_EQ(fixture_.logs().count(" VideoPublisher::mute 1"), 2u);
  // Layers 2 and 3 were never enabled, yet their streams take every change of the mute state as
  // well.
  for (int layer = 1; layer <= 3; ++layer) {
    // The set-up's own SetMute(0) for the big layer, then the two changes.
    std::vector<std::string> want = {"SetMute(1)", "SetMute(0)"};
    if (layer == 1) want.insert(want.begin(), "SetMute(0)");
    EXPECT_EQ(VideoPublisherFixture::fakeStreamOf(*publisher, layer)->Log().CallsOf("SetMute"), want) << layer;
  }
}

// Expects SetMute(1) twice on layer 3: once from mute(true), which reaches the stream although the
// layer is off, and once from the set-up of the layer.
TEST_F(VideoPublisherMonitorTest, LayerSetUpLaterTakesTheCurrentMute) {
  auto publisher = publishedWithReply();
  fixture_.onRoomLoop([&] {
    publisher->mute(true);
    publisher->enableSmallVideo(layerParam(104), nullptr);
  });
  EXPECT_EQ(VideoPublisherFixture::fakeStreamOf(*publisher, 3)->Log().CallsOf("SetMute"),
            (std::vector<std::string>{"SetMute(1)", "SetMute(1)"}));
  EXPECT_TRUE(Access::currentMute(*publisher));
}

// ---- Consumers and frames

TEST_F(VideoPublisherMonitorTest, EmptyConsumerChangesNothingAndANewOneReplacesTheOld) {
  auto publisher = published();
  startMedia(publisher);
  ASSERT_TRUE(big_->hasCallback());
  // An empty consumer is refused with a log line, and the current one keeps its callback, as the
  // frame delivered next proves.
  fixture_.onRoomLoop([&] { publisher->updateVideoConsumer(nullptr); });
  EXPECT_EQ(fixture_.logs().count("change video consumer failed(consumer is empty)!!!"), 1u);
  EXPECT_TRUE(big_->hasCallback());
  const TestVideoFrame frame(100);
  big_->deliver(frame.get());
  EXPECT_EQ(captures(*publisher, 1), 1u);

  auto next = std::make_shared<HeldVideoConsumer>();
  // The copy has to be taken before the change, because the old consumer's own callback is cleared
  // by it.
  const VideoFrameCallback stale = big_->callback();
  fixture_.onRoomLoop([&] { publisher->updateVideoConsumer(next); });
  EXPECT_EQ(fixture_.logs().count("video consumer changed!!!"), 1u);
  EXPECT_FALSE(big_->hasCallback());
  ASSERT_TRUE(next->hasCallback());
  next->deliver(frame.get());
  EXPECT_EQ(captures(*publisher, 1), 2u);
  // A copy of the cleared callback that the old consumer may still run
  // reaches nothing.
  stale(frame.get());
  EXPECT_EQ(captures(*publisher, 1), 2u);
  // Two frames came through live callbacks. The stale one is missing from the frame counter as
  // well as from the engine stream.
  EXPECT_EQ(Access::counters(*publisher, 1)[2], 2);
}

TEST_F(VideoPublisherMonitorTest, ReleasedConsumersCallbacksNeverReachThePublicationAgain) {
  auto publisher = publishedWithReply();
  auto middle = std::make_shared<HeldVideoConsumer>();
  auto small = std::make_shared<HeldVideoConsumer>();
  // The media is started before the layers are enabled, so enabling them hands their consumers a
  // callback immediately.
  startMedia(publisher);
  fixture_.onRoomLoop([&] {
    publisher->enableMiddleVideo(layerParam(110), middle);
    publisher->enableSmallVideo(layerParam(104), small);
  });
  ASSERT_TRUE(middle->hasCallback());
  ASSERT_TRUE(small->hasCallback());
  // No frame is delivered through a live callback in this test, so any count above zero must come
  // from one of these copies.
  const VideoFrameCallback bigStale = big_->callback();
  const VideoFrameCallback middleStale = middle->callback();
  const VideoFrameCallback smallStale = small->callback();
  const TestVideoFrame frame(100);
  // A disabled layer's consumer is let go at once, the others stay.
  fixture_.onRoomLoop([&] { publisher->disableSmallVideo(); });
  EXPECT_FALSE(small->hasCallback());
  EXPECT_TRUE(middle->hasCallback());
  smallStale(frame.get());
  EXPECT_EQ(Access::counters(*publisher, 3)[2], 0);
  // Unpublishing releases the big and the middle consumer too. After that, none of the three
  // copies may reach the publication.
  fixture_.onRoomLoop([&] { publisher->unpublish(false); });
  EXPECT_FALSE(big_->hasCallback());
  EXPECT_FALSE(middle->hasCallback());
  bigStale(frame.get());
  middleStale(frame.get());
  smallStale(frame.get());
  EXPECT_EQ(Access::counters(*publisher, 1)[2], 0);
  EXPECT_EQ(Access::counters(*publisher, 2)[2], 0);
  EXPECT_EQ(Access::counters(*publisher, 3)[2], 0);
}

TEST_F(VideoPublisherMonitorTest, OwnConsumerFeedsItsLayerAloneAndTheOthersTakeTheBigFrames) {
  auto publisher = publishedWithReply();
  startMedia(publisher);
  auto middle = std::make_shared<HeldVideoConsumer>();
  fixture_.onRoomLoop([&] {
    publisher->enableMiddleVideo(layerParam(110), middle);
    // The small layer gets no consumer and so depends on the big frames, unlike the middle layer.
    publisher->enableSmallVideo(layerParam(104), nullptr);
  });
  EXPECT_EQ(fixture_.logs().count("VideoPublisher set callback for middle video consumer"), 1u);
  EXPECT_EQ(fixture_.logs().count("VideoPublisher set callback for small video consumer"), 0u);
  const TestVideoFrame frame(300);
  // One big frame goes to layers 1 and 3 but not to 2; otherwise the middle layer would receive
  // frames from two sources.
  big_->deliver(frame.get());
  EXPECT_EQ(captures(*publisher, 1), 1u);
  EXPECT_EQ(captures(*publisher, 2), 0u);
  EXPECT_EQ(captures(*publisher, 3), 1u);
  middle->deliver(frame.get());
  EXPECT_EQ(captures(*publisher, 2), 1u);
  // 300 bytes on each of the two layers is one frame: the middle layer's from its own consumer,
  // the small layer's from the big one.
  EXPECT_EQ(Access::counters(*publisher, 2)[1], 300);
  EXPECT_EQ(Access::counters(*publisher, 3)[1], 300);
}

// ---- Encoder parameters

TEST_F(VideoPublisherMonitorTest, EncodeParamBeforePublishedIsCachedAndUsedByTheSetUp) {
  VideoPublisherConfig config = fixture_.config();
  auto publisher = fixture_.create(config);
  fixture_.publish(publisher);
  fixture_.onRoomLoop([&] {
    publisher->enableMiddleVideo(layerParam(110), nullptr);
    // Replaces the 110 given when the layer was enabled with resolution 108, a maximum of 450 and
    // a start of 150, so the set-up shows which parameters it used.
    VideoEncodeParam param = layerParam(108, 450, 150);
    param.fmtp = "x=1";
    publisher->updateEncodeParam(param, 2);
  });
  EXPECT_EQ(fixture_.logs().count("publish video[9] updateEncodeParam, type: 2"), 1u);
  EXPECT_EQ(fixture_.logs().count("updateEncodeParam cached"), 1u);
  // Until the publication is Published the change is only stored; the engine stream must not see
  // an update.
  EXPECT_TRUE(VideoPublisherFixture::fakeStreamOf(*publisher, 2)->SendCodecUpdates().empty());
  EXPECT_EQ(Access::encodeParam(*publisher, 2).fmtp, "x=1");
  fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "stream-a", Status(), kAnswer); });
  const auto codec = VideoPublisherFixture::fakeStreamOf(*publisher, 2)->SendCodec();
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->config.width, resolutionWidth(0, 108));
  EXPECT_EQ(codec->config.height, resolutionHeight(0, 108));
  EXPECT_EQ(codec->config.startBitrate, 150u);
  EXPECT_EQ(codec->config.maxBitrate, 450u);
  // The minimum has no value of its own: it follows the start bitrate, here 150.
  EXPECT_EQ(codec->config.minBitrate, 150u);
}

TEST_F(VideoPublisherMonitorTest, EncodeParamWhilePublishedReachesTheLayerStreamAtOnce) {
  auto publisher = publishedWithReply();
  // In Published the change is applied as one codec update to the running stream, without being
  // cached and without a new reply.
  fixture_.onRoomLoop([&] { publisher->updateEncodeParam(layerParam(104, 800, 300), 1); });
  const auto updates = VideoPublisherFixture::fakeStreamOf(*publisher, 1)->SendCodecUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].config.width, resolutionWidth(0, 104));
  EXPECT_EQ(updates[0].config.startBitrate, 300u);
  EXPECT_EQ(updates[0].config.maxBitrate, 800u);
  EXPECT_EQ(updates[0].config.minBitrate, 300u);
  EXPECT_EQ(fixture_.logs().count("updateEncodeParam cached"), 0u);
}

// ---- Media start, loss and DTLS

TEST_F(VideoPublisherMonitorTest, IceCompletionWithSecurityWaitsForTheDtlsConnectionToStartTheMedia) {
  auto publisher = published(false, false, true);
  ASSERT_NE(Access::dtlsStream(*publisher), nullptr);
  startMedia(publisher);
  // The started flag is already set by the ICE completion, but with media security the consumer
  // and the first-connection report wait for DTLS.
  EXPECT_TRUE(Access::mediaStarted(*publisher));
  EXPECT_FALSE(big_->hasCallback());
  EXPECT_TRUE(reports().empty());
  // The DTLS stream calls from the ICE loop; the media start runs on the room loop.
  fixture_.onIceLoop([&] { Access::dtlsConnected(*publisher); });
  fixture_.drainReports();
  EXPECT_TRUE(big_->hasCallback());
  bool timer = false;
  // The timer is read on the room loop, where the media start runs.
  fixture_.onRoomLoop([&] { timer = Access::hasStatisticsTimer(*publisher); });
  EXPECT_TRUE(timer);
  EXPECT_EQ(reports(), std::vector<std::string>{"onPubMediaFirstConnected(1)"});
}

TEST_F(VideoPublisherMonitorTest, LossRetryAndRecoveryAreReportedOnceEachInOrder) {
  // Media security runs as after the room's DTLS set-up.
  ASSERT_TRUE(DtlsTransport::Init());
  auto publisher = published(false, false, true);
  fixture_.onRoomLoop([&] {
    // Three ICE failures and the DTLS failure below make four events, but the loss is reported
    // once and the retry three times.
    publisher->onIceConnectInLoop(IceClient::ConnectResult::kTimeout);
    publisher->onIceDisconnectedInLoop(IceClient::DisconnectedCause::kTimeout);
    publisher->onIceDisconnectedInLoop(IceClient::DisconnectedCause::kSocketError);
  });
  fixture_.onIceLoop([&] { Access::dtlsFailed(*publisher); });
  fixture_.drainReports();
  // A single DTLS connection ends the loss and also starts the media for the first time, so the
  // recovery is reported before the first connection.
  fixture_.onIceLoop([&] { Access::dtlsConnected(*publisher); });
  fixture_.drainReports();
  EXPECT_EQ(reports(), (std::vector<std::string>{"onMediaConnectionLost()", "onMediaConnectionRetry()",
                                                 "onMediaConnectionRetry()", "onMediaConnectionRetry()",
                                                 "onMediaConnectionRecovery()", "onPubMediaFirstConnected(1)"}));
  EXPECT_EQ(fixture_.logs().count("ice disconnected,sock err"), 1u);
  // Written by shared code, the lines still name the video publisher's source.
  for (const char* text : {"ice connect timeout!", "ice disconnected timeout", "ice disconnected,sock err",
                           "onDtlsTransportFailed"}) {
    const std::vector<std::string> lines = fixture_.logs().matching(text);
    // Without this check an unmatched text would give an empty list, and the loop over its lines
    // would pass without testing anything.
    ASSERT_FALSE(lines.empty()) << text;
    for (const std::string& line : lines) EXPECT_NE(line.find("video_publisher"), std::string::npos) << line;
  }
  EXPECT_EQ(fixture_.logs().count("pub[9] media connection lost in threadloop"), 1u);
  EXPECT_EQ(fixture_.logs().count("pub[9] media connection recover in threadloop"), 1u);
  EXPECT_FALSE(Access::mediaConnectionLost(*publisher));
}

TEST_F(VideoPublisherMonitorTest, QualityGettersFillFromTheirLayersStream) {
  auto publisher = publishedWithReply(true);
  for (int layer = 1; layer <= 3; ++layer) {
    ime::VideoQOSStatistics figures{};
    // A different rate for each layer, 10, 20 and 30, so that a getter reading another layer's
    // stream fails.
    figures.outfps = 10 * layer;
    VideoPublisherFixture::fakeStreamOf(*publisher, layer)->SetSendStatistics(figures);
  }
  StreamStatistics big;
  StreamStatistics middle;
  StreamStatistics small;
  fixture_.onRoomLoop([&] {
    publisher->getQosStatistics(&big);
    publisher->getMiddleQosStatistics(&middle);
    publisher->getSmallQosStatistics(&small);
  });
  EXPECT_EQ(big.outRate, 10);
  EXPECT_EQ(middle.outRate, 20);
  EXPECT_EQ(small.outRate, 30);
}

}  // namespace video_publisher_monitor_test
}  // namespace mervo
