/*
 * Drives a screen publisher through loss, recovery, sending, statistics, muting, encoder updates
 * and teardown, and checks what comes out: callback reports, log lines, signalling requests and
 * calls on the fake engine stream. A publisher is brought to the published state in one of three
 * ways: by hand without an answer, with an answer fed in directly, or through the scripted
 * signalling server. Calls are then made on the loop that owns them, room or ICE, and the reports
 * are drained before they are compared. The callback record and the log keep growing during a
 * test, so the checks either clear them or allow for earlier entries.
 */
#include "mervo/modules/core/publish/screen_publisher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/publish/screen_publisher_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"

namespace mervo {
namespace screen_publisher_monitor_test {

using Json = nlohmann::json;
using State = StreamPublisherState;
using testing::HeldVideoConsumer;
using testing::LoopbackMediaServer;
using testing::ScreenPublisherFixture;
using testing::TestVideoFrame;
using Access = testing::ScreenPublisherTestAccess;

// Builds an answer with one video section that accepts the offer: payload types 98 and 99 match
// kOfferPayloadType and kOfferRtxPayloadType, and recvonly is the counterpart of a send-only
// publication. The codec name goes into the rtpmap of 98 as it is given, so "VP8" yields
// "a=rtpmap:98 VP8/90000". With setup:passive the publisher's side has to open the DTLS handshake.
std::string answerFor(const std::string& codec) {
  std::vector<std::string> lines = testing::answerSessionLines();
  lines.insert(lines.end(), {"m=video 9 UDP/TLS/RTP/SAVPF 98 99", "c=IN IP4 127.0.0.1", "a=recvonly", "a=mid:0",
                             "a=rtcp-mux", "a=ice-ufrag:srvU", "a=ice-pwd:srvIcePassword0123456789",
                             "a=setup:passive", "a=rtpmap:98 " + codec + "/90000", "a=rtpmap:99 rtx/90000",
                             "a=candidate:1 1 udp 2015363327 127.0.0.1 40000 typ host"});
  return testing::crlf(lines);
}

// The first byte 0x80 is RTP version 2 without padding, extension or contributing sources; the
// second is payload type 98 with the marker bit clear. Everything after that is filler, so
// sequence number and timestamp are the same in each packet. The length must be at least 2,
// because both bytes are written without a check.
std::vector<uint8_t> rtpPacket(size_t length) {
  std::vector<uint8_t> packet(length, 0x5A);
  packet[0] = 0x80;
  packet[1] = 98;
  return packet;
}

// Holds the support fixture and a consumer that keeps the capture callback it is given, so a test
// can play the capture thread itself, even after the publisher has let go of the consumer.
class ScreenPublisherMonitorTest : public ::testing::Test {
 protected:
  // The security flag decides whether the publisher gets a DTLS stream. Without it, ICE completion
  // alone starts the media.
  VideoPublisherConfig config(bool security = false) {
    VideoPublisherConfig config = fixture_.config();
    config.consumer = consumer_;
    config.mediaSecurity = security;
    return config;
  }
  // Published by hand: no answer, no send channel.
  std::shared_ptr<ScreenPublisher> published(bool security = false) {
    // The state is walked through Publishing to Published on the room loop, which owns it. A
    // failed ASSERT leaves just the lambda: the test is marked as failed, but the publisher is
    // still returned.
    auto publisher = fixture_.create(config(security));
    fixture_.onRoomLoop([&] {
      ASSERT_TRUE(publisher->changeState(State::Publishing));
      ASSERT_TRUE(publisher->changeState(State::Published));
    });
    return publisher;
  }
  std::shared_ptr<ScreenPublisher> publishedWithReply(const VideoPublisherConfig& record,
                                                      const std::string& codec = "H264") {
    // The offer is made by a real publish, then the answer is handed straight to the reply
    // handler, so no signalling room is needed. Reports made on the way are drained and cleared; a
    // test then sees just what it causes itself.
    auto publisher = fixture_.create(record);
    fixture_.publish(publisher);
    fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "stream-a", Status(), answerFor(codec)); });
    fixture_.drainReports();
    fixture_.callback().clear();
    return publisher;
  }
  // Through the signalling service, which answers the request.
  std::shared_ptr<ScreenPublisher> publishedThroughSignalling() {
    // The script entry serves one publish request. The caller must have entered the signalling
    // room first, and the wait for onPublish is needed because the reply arrives asynchronously.
    fixture_.server().script(
        {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-screen"}, {"sdp", answerFor("H264")}}}});
    auto publisher = fixture_.create(config());
    fixture_.publish(publisher);
    EXPECT_TRUE(net::loop_test::waitUntil([&] { return fixture_.callback().count("onPublish") == 1; }));
    fixture_.drainReports();
    fixture_.callback().clear();
    return publisher;
  }
  // Stands in for the transport's ICE completion. Draining afterwards lets the work posted by the
  // media start finish before the test goes on.
  void startMedia(const std::shared_ptr<ScreenPublisher>& publisher) {
    fixture_.onRoomLoop([&] { publisher->onIceCompletedInLoop(); });
    fixture_.drainReports();
  }
  // Returns everything since the last clear, not just what is new: a second call without a clear
  // in between repeats the earlier entries.
  std::vector<std::string> reports() {
    EXPECT_TRUE(fixture_.drainReports());
    return fixture_.callback().descriptions();
  }
  ime::fake::FakeVideoStream* fake(ScreenPublisher& publisher) {
    return ScreenPublisherFixture::fakeStreamOf(publisher);
  }

  ScreenPublisherFixture fixture_;
  std::shared_ptr<HeldVideoConsumer> consumer_ = std::make_shared<HeldVideoConsumer>();
};

// ---- Media status

TEST_F(ScreenPublisherMonitorTest, TwoIceTimeoutsThenAMediaStartReportLostRetryRetryRecoveryAndConnected) {
  // The first timeout marks the connection as lost and asks for a retry; the second finds it
  // already lost and adds just another retry. The media start then reports the recovery before the
  // connection.
  auto publisher = published();
  fixture_.onRoomLoop([&] {
    publisher->onIceConnectInLoop(IceClient::ConnectResult::kTimeout);
    publisher->onIceConnectInLoop(IceClient::ConnectResult::kTimeout);
  });
  startMedia(publisher);
  EXPECT_EQ(reports(), (std::vector<std::string>{"onMediaConnectionLost()", "onMediaConnectionRetry()",
                                                 "onMediaConnectionRetry()", "onMediaConnectionRecovery()",
                                                 "onPubMediaFirstConnected(3)"}));
  // The message text does not tell which publisher wrote it, so each line must also contain
  // screen_publisher.
  const std::vector<std::string> lines = fixture_.logs().matching("room(room-1) publish[12]:  ice connect timeout!");
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_NE(line.find("screen_publisher"), std::string::npos) << line;
  // The recovery has to clear the loss mark, or a later loss would pass as a repeated one and
  // report no onMediaConnectionLost.
  EXPECT_FALSE(Access::mediaConnectionLost(*publisher));
  EXPECT_TRUE(consumer_->hasCallback());
}

TEST_F(ScreenPublisherMonitorTest, OutcomesThatAreNoLossOnlyLog) {
  // Each row acts on a fresh publisher and names the one log line that the action must add.
  struct Row {
    const char* name;
    std::function<void(ScreenPublisher&)> act;
    const char* line;
  };
  const Row rows[] = {
      {"ICE connect success", [](ScreenPublisher& p) { p.onIceConnectInLoop(IceClient::ConnectResult::kSuccess); },
       "ice connect success!"},
      {"socket error",
       [](ScreenPublisher& p) { p.onIceDisconnectedInLoop(IceClient::DisconnectedCause::kSocketError); },
       "ice disconnected,sock err"},
      {"ICE completed after unpublish",
       [](ScreenPublisher& p) {
         // Both calls run in the same turn of the room loop, so the completion surely meets a
         // publisher that has already been unpublished.
         p.unpublish(true);
         p.onIceCompletedInLoop();
       },
       "has been unpublished, so exit OnIceCompleted proc"},
      {"gmssl completion after unpublish",
       [](ScreenPublisher& p) {
         p.unpublish(true);
         p.onGMSSLCompletedInLoop();
       },
       "has been unpublished, so exit onGMSSLCompleted proc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixture_.callback().clear();
    auto publisher = published();
    // The log is shared by the rows, hence the comparison with a count taken before the action.
    const size_t before = fixture_.logs().count(row.line);
    fixture_.onRoomLoop([&] { row.act(*publisher); });
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(fixture_.logs().count(row.line) - before, 1u);
    EXPECT_FALSE(Access::mediaConnectionLost(*publisher));
    // A running statistics timer would mean that the late completion had started the media after
    // all.
    EXPECT_FALSE(fixture_.readOnRoomLoop([&] { return Access::hasStatisticsTimer(*publisher); }));
    fixture_.drop(publisher);
  }
}

TEST_F(ScreenPublisherMonitorTest, DtlsCloseIsALossOnlyWhilePublished) {
  auto publisher = published(true);
  // DTLS events are raised on the ICE loop, where the DTLS stream runs; the reports follow once
  // they are drained.
  fixture_.onIceLoop([&] { Access::dtlsClosed(*publisher); });
  EXPECT_EQ(reports(), (std::vector<std::string>{"onMediaConnectionLost()", "onMediaConnectionRetry()"}));
  // The list was not cleared, so 3 is the earlier loss and retry plus one more retry: a failure on
  // top of a loss is not a second loss.
  fixture_.onIceLoop([&] { Access::dtlsFailed(*publisher); });
  EXPECT_EQ(reports().size(), 3u);
  fixture_.callback().clear();
  fixture_.unpublish(publisher, true);
  // The close after the unpublish is still logged, which makes two log lines for two closes, but
  // it must not reach the callback.
  fixture_.onIceLoop([&] { Access::dtlsClosed(*publisher); });
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(fixture_.logs().count("room(room-1) publish  onDtlsTransportClosed"), 2u);
}

TEST_F(ScreenPublisherMonitorTest, SecondDtlsConnectionKeepsTheTimerAndReportsConnectedAgain) {
  auto publisher = published(true);
  ASSERT_NE(Access::dtlsStream(*publisher), nullptr);
  startMedia(publisher);
  // ICE completion only starts the handshake.
  EXPECT_FALSE(consumer_->hasCallback());
  EXPECT_TRUE(reports().empty());
  // The handshake's end is what starts the media here: from this point on there is a timer and a
  // capture callback.
  fixture_.onIceLoop([&] { Access::dtlsConnected(*publisher); });
  fixture_.drainReports();
  const auto first = fixture_.readOnRoomLoop([&] { return Access::statisticsTimer(*publisher); });
  ASSERT_TRUE(first.has_value());
  fixture_.onIceLoop([&] { Access::dtlsConnected(*publisher); });
  fixture_.drainReports();
  const auto second = fixture_.readOnRoomLoop([&] { return Access::statisticsTimer(*publisher); });
  ASSERT_TRUE(second.has_value());
  // Equal sequence numbers show that the first timer is still the one in use. A second timer would
  // take samples twice per interval.
  EXPECT_EQ(first->sequence(), second->sequence());
  // Unlike the first frame, the connection is reported for each DTLS connection, and the capture
  // callback is set again each time, hence two sets.
  EXPECT_EQ(reports(), (std::vector<std::string>{"onPubMediaFirstConnected(3)", "onPubMediaFirstConnected(3)"}));
  EXPECT_EQ(consumer_->sets(), 2);
  EXPECT_EQ(fixture_.logs().count("ScreenPublisher::onDtlsTransportConnected"), 2u);
}

// ---- Sending and statistics

TEST_F(ScreenPublisherMonitorTest, OnlyPacketsThatLeaveAreCountedAndTheFirstReportedOnce) {
  LoopbackMediaServer server;
  ASSERT_TRUE(server.bound());
  auto publisher = published();
  auto transport = Access::iceTransport(*publisher);
  std::vector<uint8_t> packet = rtpPacket(200);
  // No transport started: nothing leaves, nothing counts.
  publisher->sendRtp(packet.data(), packet.size());
  // A started transport is not enough. Until ICE completes there is no path to the server, so this
  // packet is neither counted nor taken for the first one.
  ASSERT_TRUE(transport->start().ok());
  publisher->sendRtp(packet.data(), packet.size());
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(Access::counters(*publisher)[0], 0u);

  ASSERT_TRUE(server.completeIce(*transport));
  for (int i = 0; i < 3; ++i) {
    packet = rtpPacket(200);
    publisher->sendRtp(packet.data(), packet.size());
  }
  // The RTCP packet reaches the server as the fourth datagram but adds nothing to the sent bytes:
  // the counter reads 3 * 200 = 600, not 608.
  std::vector<uint8_t> rtcp = {0x81, 201, 0, 1, 0, 0, 0, 1};
  publisher->sendRtcp(rtcp.data(), rtcp.size());
  ASSERT_TRUE(server.receives(4));
  EXPECT_EQ(Access::counters(*publisher)[0], 600u);
  // Left before the media start: reported after the connection.
  EXPECT_TRUE(reports().empty());
  // The first packet left before the connection was reported, so its report was held back and now
  // follows the connection. The extra packet shows that it is not repeated.
  startMedia(publisher);
  packet = rtpPacket(200);
  publisher->sendRtp(packet.data(), packet.size());
  EXPECT_EQ(reports(), (std::vector<std::string>{"onPubMediaFirstConnected(3)", "onSendFirstLocalScreenFrame()"}));
  transport->stop();
}

TEST_F(ScreenPublisherMonitorTest, FifthTickWritesOneLineOfTheFiveSamples) {
  LoopbackMediaServer server;
  ASSERT_TRUE(server.bound());
  auto publisher = published();
  auto transport = Access::iceTransport(*publisher);
  ASSERT_TRUE(server.completeIce(*transport));
  startMedia(publisher);
  // 128 packets of 1000 bytes are 128000 * 8 = 1024000 bits; divided by 1024 that gives exactly
  // 1000.0 kbps in the log line.
  for (int i = 0; i < 128; ++i) {
    std::vector<uint8_t> packet = rtpPacket(1000);
    publisher->sendRtp(packet.data(), packet.size());
  }
  // Two frames of 1024 bytes are 2048 * 8 / 1024 = 16.0 kbps of capture, and 2 in the fps list.
  const TestVideoFrame frame(1024);
  consumer_->deliver(frame.get());
  consumer_->deliver(frame.get());
  EXPECT_EQ(fake(*publisher)->Log().CallsOf("IncomingCaptureData").size(), 2u);
  for (int tick = 0; tick < 4; ++tick) fixture_.advanceMs(1000);
  EXPECT_EQ(fixture_.logs().count("publish screen send"), 0u);
  fixture_.advanceMs(1000);
  // A sample is what was added since the previous tick, oldest first: all traffic came before the
  // first tick, so the other four samples are zero.
  EXPECT_EQ(fixture_.logs().count("room(room-1) publish screen send[1000.0,0.0,0.0,0.0,0.0] kbps "
                                  "capture[16.0,0.0,0.0,0.0,0.0]kbps fps[2,0,0,0,0]"),
            1u);
  // The samples start afresh after a line is written. If they were kept, a line would appear on
  // the sixth tick, or the old 1000.0 would show up again.
  for (int tick = 0; tick < 4; ++tick) fixture_.advanceMs(1000);
  EXPECT_EQ(fixture_.logs().count("publish screen send"), 1u);
  fixture_.advanceMs(1000);
  EXPECT_EQ(fixture_.logs().count("room(room-1) publish screen send[0.0,0.0,0.0,0.0,0.0] kbps "
                                  "capture[0.0,0.0,0.0,0.0,0.0]kbps fps[0,0,0,0,0]"),
            1u);
  transport->stop();
}

// ---- Control

TEST_F(ScreenPublisherMonitorTest, MuteTwiceSendsOneVmuteAndMutesTheEngineOnce) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  auto publisher = publishedThroughSignalling();
  // Setting up the channel may itself call SetMute, so the calls made so far are skipped in the
  // final comparison.
  const size_t before = fake(*publisher)->Log().CallsOf("SetMute").size();
  // The second call is logged, which gives two log lines, but changes nothing, so it sends no
  // request and does not touch the engine.
  fixture_.onRoomLoop([&] {
    publisher->mute(true);
    publisher->mute(true);
  });
  const auto commands = [&] { return fixture_.requestsOf("controlCommand"); };
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return commands().size() >= 1; }));
  fixture_.onRoomLoop([&] { publisher->mute(false); });
  // A repeated vmute would take the second place in the list, where unvmute is expected, so it
  // could not pass unnoticed.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return commands().size() >= 2; }));
  const Json sent = commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["json"]["params"]["type"], "vmute");
  EXPECT_EQ(sent[0]["json"]["params"]["member"], "user-1");
  EXPECT_EQ(sent[1]["json"]["params"]["type"], "unvmute");
  EXPECT_EQ(fixture_.logs().count(" ScreenPublisher::mute 1"), 2u);
  const auto mutes = fake(*publisher)->Log().CallsOf("SetMute");
  EXPECT_EQ(std::vector<std::string>(mutes.begin() + static_cast<long>(before), mutes.end()),
            (std::vector<std::string>{"SetMute(1)", "SetMute(0)"}));
}

TEST_F(ScreenPublisherMonitorTest, EncodeParamBeforeTheAnswerIsAppliedStoredAndUsedByTheChannel) {
  // At this point the offer is out and the engine stream exists, but the send channel is not made
  // until the answer arrives.
  auto publisher = fixture_.create(config());
  fixture_.publish(publisher);
  VideoEncodeParam param;
  param.resolution = 108;
  param.bitrate = 450;
  param.minBitrate = 150;
  param.subType = 3;
  param.fmtp = "x=1";
  fixture_.onRoomLoop([&] { publisher->updateEncodeParam(param); });
  EXPECT_EQ(fixture_.logs().count("publish screen[12] updateEncodeParam"), 1u);
  // The update goes to the engine at once. The start bitrate comes from minBitrate (150), not from
  // bitrate, which becomes the maximum (450).
  const auto updates = fake(*publisher)->SendCodecUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].config.width, resolutionWidth(0, 108));
  EXPECT_EQ(updates[0].config.startBitrate, 150u);
  EXPECT_EQ(updates[0].config.maxBitrate, 450u);
  EXPECT_EQ(Access::encodeParam(*publisher).fmtp, "x=1");
  // The channel is built from the stored parameters, not from those the publisher was created
  // with, so the codec repeats the update's size, bitrates and sub type 3.
  fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "stream-a", Status(), answerFor("H264")); });
  const auto codec = fake(*publisher)->SendCodec();
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->config.width, resolutionWidth(0, 108));
  EXPECT_EQ(codec->config.height, resolutionHeight(0, 108));
  EXPECT_EQ(codec->config.startBitrate, 150u);
  EXPECT_EQ(codec->config.maxBitrate, 450u);
  EXPECT_EQ(codec->config.minBitrate, 150u);
  EXPECT_EQ(codec->config.codecSelected, 3);
}

// The negotiated codec stays and the update's own sub type is passed.
TEST_F(ScreenPublisherMonitorTest, EncodeParamKeepsTheNegotiatedCodecAndPassesItsSubType) {
  // The main types are 2 for H264, 3 for H265 and 0 for VP8. In the second row H265 is negotiated
  // and the update asks for main type 2 with sub type 5: the engine must get codec type 3 with 5
  // selected.
  struct Row {
    const char* name;
    int offered;
    int offeredSubType;
    std::string answered;
    int updateMain;
    int updateSub;
    int engineType;
  };
  const Row rows[] = {
      {"h264 stays h264 with sub type 1", 2, 0, "H264", 2, 1, 2},
      {"h265 is not switched to h264", 3, 4, "H265", 2, 5, 3},
      {"vp8 is not switched to h264", 0, 0, "VP8", 2, 0, 0},
  };
  int64_t id = 60;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VideoPublisherConfig record = config();
    record.publishId = ++id;
    record.encodeParam.mainType = row.offered;
    record.encodeParam.subType = row.offeredSubType;
    auto publisher = publishedWithReply(record, row.answered);
    // Confirms that the answer was accepted; otherwise no codec would have been negotiated and the
    // row would prove nothing.
    ASSERT_EQ(fixture_.readOnRoomLoop([&] { return publisher->state(); }), State::Published);
    VideoEncodeParam param;
    param.mainType = row.updateMain;
    param.subType = row.updateSub;
    fixture_.onRoomLoop([&] { publisher->updateEncodeParam(param); });
    const auto updates = fake(*publisher)->SendCodecUpdates();
    // Making the channel does not count as an update, so the single entry is the one caused by
    // updateEncodeParam.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].config.codecType, row.engineType);
    EXPECT_EQ(updates[0].config.codecSelected, row.updateSub);
    fixture_.drop(publisher);
  }
}

TEST_F(ScreenPublisherMonitorTest, QosStatisticsComeFromTheEngineStream) {
  auto publisher = publishedWithReply(config());
  // The other figures are zeroed, so the 12 found in outRate can have come just from the engine's
  // outfps.
  ime::VideoQOSStatistics figures{};
  figures.outfps = 12;
  fake(*publisher)->SetSendStatistics(figures);
  StreamStatistics out;
  fixture_.onRoomLoop([&] { publisher->getQosStatistics(&out); });
  EXPECT_EQ(out.outRate, 12);
}

TEST_F(ScreenPublisherMonitorTest, LocalUnpublishSendsNothingTearsDownAndASecondDoesNothing) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  auto publisher = publishedThroughSignalling();
  startMedia(publisher);
  ASSERT_TRUE(consumer_->hasCallback());
  // Copies the callback as a consumer might that is just delivering a frame while the publisher
  // takes the callback back.
  const VideoFrameCallback stale = consumer_->callback();
  // The first call tears down; the other two find the publisher already unpublished. The third
  // asks for a request to be sent, and even that must be ignored.
  fixture_.unpublish(publisher, true);
  fixture_.unpublish(publisher, true);
  fixture_.unpublish(publisher, false);
  EXPECT_EQ(fixture_.logs().count("room: room-1 unpublish screen[12]: srv-screen"), 1u);
  EXPECT_EQ(fake(*publisher)->Log().CallsOf("StopSend").size(), 1u);
  EXPECT_EQ(fake(*publisher)->Log().CallsOf("DeleteSendChannel").size(), 1u);
  EXPECT_FALSE(consumer_->hasCallback());
  EXPECT_EQ(Access::consumer(*publisher), nullptr);
  EXPECT_FALSE(fixture_.readOnRoomLoop([&] { return Access::hasStatisticsTimer(*publisher); }));
  // The transport stops asynchronously, so it may be caught in either of the two states.
  const IceClient::State ice = Access::iceTransport(*publisher)->getState();
  EXPECT_TRUE(ice == IceClient::kIceStopping || ice == IceClient::kIceStopped) << ice;
  // A copy the consumer still runs reaches nothing.
  const TestVideoFrame frame(100);
  // The frame gate was closed by the unpublish, so the late frame is dropped before it is counted.
  stale(frame.get());
  EXPECT_EQ(Access::counters(*publisher)[2], 0u);
  // A later command is the barrier: what was sent before it has arrived.
  fixture_.onRoomLoop([&] { publisher->mute(true); });
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("controlCommand").size() == 1; }));
  EXPECT_TRUE(fixture_.requestsOf("unpublish").empty());
}

TEST_F(ScreenPublisherMonitorTest, DestroyedWhilePublishedTearsEverythingDown) {
  auto publisher = publishedWithReply(config());
  startMedia(publisher);
  ASSERT_TRUE(consumer_->hasCallback());
  const VideoFrameCallback stale = consumer_->callback();
  // Keeps the engine stream alive beyond the publisher, so that the calls made during destruction
  // can still be read. The raw pointer below borrows from this reference.
  const std::shared_ptr<ime::IMediaEngineVideoStream> engineStream = Access::stream(*publisher)->engineStream();
  auto* fakeStream = dynamic_cast<ime::fake::FakeVideoStream*>(engineStream.get());
  auto transport = Access::iceTransport(*publisher);
  std::weak_ptr<ScreenPublisher> weak = publisher;
  // The test gives up its own reference first. If the weak pointer has expired after the drop, no
  // timer, posted task or stored callback keeps the publisher alive.
  publisher.reset();
  fixture_.drop(weak.lock());
  ASSERT_TRUE(weak.expired());
  EXPECT_EQ(fakeStream->Log().CallsOf("StopSend").size(), 1u);
  EXPECT_EQ(fakeStream->Log().CallsOf("DeleteSendChannel").size(), 1u);
  EXPECT_FALSE(consumer_->hasCallback());
  const IceClient::State ice = transport->getState();
  EXPECT_TRUE(ice == IceClient::kIceStopping || ice == IceClient::kIceStopped) << ice;
  // The one reference left is the test's own, so the destroyed publisher and its pending work have
  // let go of the transport.
  EXPECT_EQ(transport.use_count(), 1);
  const TestVideoFrame frame(100);
  // The callback is run after its publisher is gone: it must notice that and return without using
  // the publisher or the engine stream.
  stale(frame.get());
  EXPECT_EQ(fakeStream->Log().CallsOf("IncomingCaptureData").size(), 0u);
  // The timer went with it: ticks find nothing.
  fixture_.advanceMs(5000);
  EXPECT_EQ(fixture_.logs().count("publish screen send"), 0u);
}

TEST_F(ScreenPublisherMonitorTest, UnpublishSendsTheRequest) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  auto publisher = publishedThroughSignalling();
  // With localOnly false the request does go out, the counterpart of the local unpublish; it is
  // sent asynchronously, hence the wait.
  fixture_.unpublish(publisher, false);
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("unpublish").size() == 1; }));
}

TEST_F(ScreenPublisherMonitorTest, ResetIceInfoWithoutAUsableCandidateOnlyLogs) {
  struct Row {
    const char* name;
    std::string address;
    std::string port;
    bool applied;
  };
  // The port "4x000" has to be refused as a whole: reading just its leading digits would give 4, a
  // port that looks usable.
  const Row rows[] = {
      {"port 0", "127.0.0.1", "0", false},
      {"empty address", "", "40000", false},
      {"port not a number", "127.0.0.1", "4x000", false},
      {"usable", "127.0.0.1", "40000", true},
  };
  int64_t id = 80;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VideoPublisherConfig record = config();
    // A publish id of its own for each row, 81 to 84, keeps the log lines apart, so exactly one is
    // expected per id.
    record.publishId = ++id;
    auto publisher = fixture_.create(record);
    fixture_.publish(publisher);
    auto transport = Access::iceTransport(*publisher);
    const IceClient::State before = transport->getState();
    // The candidate is replaced and the reset made in one turn of the room loop, so nothing else
    // can change the kept values in between.
    fixture_.onRoomLoop([&] {
      Access::setRemoteCandidate(*publisher, row.address, row.port);
      publisher->resetIceInfo();
    });
    // The line is written for unusable candidates too. What tells the rows apart is the transport:
    // it starts connecting or stays in its former state.
    EXPECT_EQ(fixture_.logs().count("publish[" + std::to_string(id) + "]:  reset ice info"), 1u);
    if (row.applied) {
      EXPECT_EQ(transport->getState(), IceClient::kIceConnecting);
    } else {
      EXPECT_EQ(transport->getState(), before);
    }
    fixture_.drop(publisher);
  }
}

TEST_F(ScreenPublisherMonitorTest, NetworkNoticesOnlyLog) {
  auto publisher = published();
  // A network notice is not treated as a media loss, so no loss, retry or recovery reaches the
  // callback.
  fixture_.onRoomLoop([&] {
    publisher->onNetworkLost();
    publisher->onNetworkRecovery(true);
  });
  EXPECT_EQ(fixture_.logs().count("room: room-1 publish[12]:  network lost"), 1u);
  EXPECT_EQ(fixture_.logs().count("room: room-1 publish[12]:  network recovery"), 1u);
  EXPECT_TRUE(reports().empty());
}

}  // namespace screen_publisher_monitor_test
}  // namespace mervo
