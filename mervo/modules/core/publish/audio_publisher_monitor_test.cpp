/*
 * Drives an audio publisher through connection events, packets and timer ticks, and checks what
 * the room is told, what is logged and what reaches a loopback media server. The fixture supplies
 * the room, its loops, its log capture and its steerable clock, while the test class adds a
 * signalling client whose notices are counted. Most tests are tables whose rows each get a fresh
 * publisher but share the callback recorder and the log, so rows clear the first or compare counts
 * of the second before and after. Asynchronous work has to be settled before anything is read:
 * reports are drained, the signalling loop is flushed and the server waits for its datagrams.
 */
#include "mervo/modules/core/publish/audio_publisher.h"

#include <gtest/gtest.h>

#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "mervo/modules/transport/stun_packet.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::AudioPublisherFixture;
using testing::AudioPublisherTestAccess;
using MediaServer = testing::LoopbackMediaServer;

// Searched for in the captured log; a signalling notice is recognised by this text alone.
constexpr char kNotice[] = "CrovikStackClient onPubMediaTransportDisconnected";
// Index into the publisher's counters, passed to the test access; it has to stay in step with the
// position of the sent-bytes counter.
constexpr size_t kBytesSentCounter = 0;

// An RTP-looking packet; without media security it leaves as it is.
std::vector<uint8_t> rtpPacket(size_t length) {
  std::vector<uint8_t> packet(length, 0x5A);
  // Version 2 in the top two bits, with no padding, extension or contributing sources.
  packet[0] = 0x80;
  // Payload type 111 with the marker bit clear.
  packet[1] = 111;
  return packet;
}

// Stands for a consumer the room hands over; keeps the callback it is given.
class HeldConsumer : public AudioConsumer {
 public:
  void SetCallback(AudioFrameCallback callback) override {
    // The publisher sets the callback on the room loop while the test thread reads it, hence the
    // lock here and in the readers.
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
  }
  // Frames that arrive this way are ignored; the tests push theirs through deliver().
  void OnAudioFrame(const AudioFrame*) override {}
  void ConnectSource() override {}
  bool hasCallback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(callback_);
  }
  // As the consumer's source thread would.
  void deliver(const AudioFrame* frame) {
    AudioFrameCallback callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied under the lock and called after it is released, so a callback that sets or clears
      // itself on this consumer would not deadlock.
      callback = callback_;
    }
    if (callback) callback(frame);
  }

 private:
  mutable std::mutex mutex_;
  AudioFrameCallback callback_;
};

// The room's side of one publication, with a signalling client whose
// notices the tests count. TearDown ends the publications, then the client,
// while the fixture's log capture still stands.
class AudioPublisherMonitorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    room_.shutDown();
    // Has to come before the reset: it uses the client's loop, and it lets tasks queued by the
    // ending publications run while the client exists.
    settleSignalling();
    signalling_.reset();
  }

  std::shared_ptr<AudioPublisher> create(AudioSourceType sourceType) {
    AudioPublisherConfig config = room_.config(sourceType);
    config.signallingClient = signalling_;
    return room_.create(config);
  }
  // As the reply would, without signalling.
  void moveTo(AudioPublisher& publisher, StreamPublisherState state) {
    room_.onRoomLoop([&] {
      // Published is reached by way of Publishing, so both steps are taken in order. A failed
      // assertion leaves only this lambda; the test itself goes on with the failure recorded.
      ASSERT_TRUE(publisher.changeState(StreamPublisherState::Publishing));
      if (state == StreamPublisherState::Published) {
        ASSERT_TRUE(publisher.changeState(state));
      }
    });
  }
  // Waits for every report posted so far and returns their descriptions.
  std::vector<std::string> reports() {
    // Reports are posted to a pool, so the recorder may be behind until it is drained.
    EXPECT_TRUE(room_.drainReports());
    return room_.callback().descriptions();
  }
  std::thread::id poolThread() {
    std::promise<std::thread::id> id;
    // The pool itself tells which thread it runs on; the promise blocks the caller until it has
    // answered.
    room_.pool()->run([&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  }
  // Two hops on the signalling loop: the tasks queued before, and the list
  // that held them, are gone when the second runs.
  void settleSignalling() {
    std::promise<void> done;
    net::EventLoop* loop = signalling_->loop();
    loop->runInLoop([loop, &done] { loop->queueInLoop([&done] { done.set_value(); }); });
    // Blocks the caller, so this must not be called on the signalling loop, which would then wait
    // for itself.
    done.get_future().wait();
  }
  // The room's share goes on the room loop, as the room drops it.
  void end(std::shared_ptr<AudioPublisher>& publisher) {
    // Takes the pointer by reference and leaves it empty, so that the caller holds no share that
    // would end the publisher on the test thread.
    room_.drop(publisher);
    room_.onRoomLoop([&] { publisher.reset(); });
  }
  int notices() {
    // The notice may still be queued on the signalling loop; counting without this wait could miss
    // it.
    settleSignalling();
    return static_cast<int>(room_.logs().count(kNotice));
  }

  AudioPublisherFixture room_;
  std::shared_ptr<crovik::CrovikStackClient> signalling_ = std::make_shared<crovik::CrovikStackClient>("app-1");
};

// What can happen to a connection, as steps a table row can list; deliver() maps each one to a
// handler and to the loop it belongs on.
enum class Event {
  kConnectFailed,
  kConnectSucceeded,
  kCompleted,
  kLostAfterCompletion,
  kSocketError,
  kNetworkRecovery,
  kDtlsConnected,
  kDtlsFailed,
  kDtlsClosed,
};

// ICE handlers on the room loop, as the hops deliver them; DTLS outcomes on
// the ICE loop, as the DTLS stream calls them.
void deliver(AudioPublisherFixture& room, AudioPublisher& publisher, Event event) {
  // The tasks capture locals by reference, which holds only as long as the task has run by the
  // time onRoomLoop returns.
  const auto onRoomLoop = [&](std::function<void()> task) { room.onRoomLoop(std::move(task)); };
  switch (event) {
    case Event::kConnectFailed:
      return onRoomLoop([&] { publisher.onIceConnectInLoop(IceClient::ConnectResult::kTimeout); });
    case Event::kConnectSucceeded:
      return onRoomLoop([&] { publisher.onIceConnectInLoop(IceClient::ConnectResult::kSuccess); });
    case Event::kCompleted:
      return onRoomLoop([&] { publisher.onIceCompletedInLoop(); });
    case Event::kLostAfterCompletion:
      return onRoomLoop([&] { publisher.onIceDisconnectedInLoop(IceClient::DisconnectedCause::kTimeout); });
    case Event::kSocketError:
      return onRoomLoop([&] { publisher.onIceDisconnectedInLoop(IceClient::DisconnectedCause::kSocketError); });
    case Event::kNetworkRecovery:
      return onRoomLoop([&] { publisher.onNetworkRecovery(true); });
    case Event::kDtlsConnected:
      // The DTLS outcomes are reached through the test access and not through the publisher's own
      // interface, unlike the ICE handlers above.
      return room.onIceLoop([&] { AudioPublisherTestAccess::dtlsConnected(publisher); });
    case Event::kDtlsFailed:
      return room.onIceLoop([&] { AudioPublisherTestAccess::dtlsFailed(publisher); });
    case Event::kDtlsClosed:
      return room.onIceLoop([&] { AudioPublisherTestAccess::dtlsClosed(publisher); });
  }
}

// One run of events on a fresh publisher and everything it should leave behind.
struct StatusCase {
  const char* name;
  AudioSourceType sourceType;
  bool mediaSecurity;
  StreamPublisherState state;
  std::vector<Event> events;
  // The full list in order, so a missing, extra or misplaced report fails the row.
  std::vector<std::string> reports;
  // How many this row adds, not the running total of the shared log.
  int notices;
  // Whether the media start ran its room-loop steps.
  bool mediaStarted;
  // A piece of log text that must turn up at least once more during the row.
  const char* logLine;
};

TEST_F(AudioPublisherMonitorTest, ConnectionEventsReportLossRetryRecoveryAndFirstConnection) {
  // The rows with media security run as after the room's DTLS set-up.
  ASSERT_TRUE(DtlsTransport::Init());
  using E = Event;
  constexpr auto kMic = AudioSourceType::kMic;
  constexpr auto kPublished = StreamPublisherState::Published;
  // What the first loss of an outage reports. A further loss in the same outage adds just another
  // retry.
  const std::vector<std::string> lostRetry = {"onMediaConnectionLost()", "onMediaConnectionRetry()"};
  // Takes the first list by value, so the shared lists it is called with stay unchanged.
  const auto then = [](std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  const std::vector<std::string> lostRetryRetry = then(lostRetry, {"onMediaConnectionRetry()"});
  // Traced for the first row: failure one gives lost and retry, failure two gives retry,
  // completion gives recovery and then first connected, which makes five reports and two notices.
  // Recovery appears only if a loss came before, and it ends the outage, so the next failure
  // starts with lost again. Completion starts the media by itself only without media security;
  // with it, the DTLS connection does. A DTLS failure counts as a loss even while Publishing,
  // whereas a close in that state gives a notice but no report.
  const std::vector<StatusCase> cases = {
      {"two connect failures, then the media start (microphone)", kMic, false, kPublished,
       {E::kConnectFailed, E::kConnectFailed, E::kCompleted},
       then(lostRetryRetry, {"onMediaConnectionRecovery()", "onPubMediaFirstConnected(0)"}), 2, true,
       "ice connect timeout!"},
      {"two connect failures, then the media start (screen audio)", AudioSourceType::kScreen, false, kPublished,
       {E::kConnectFailed, E::kConnectFailed, E::kCompleted},
       then(lostRetryRetry, {"onMediaConnectionRecovery()", "onPubMediaFirstConnected(2)"}), 2, true,
       "ice connect timeout!"},
      {"two losses after completion, then the media start", kMic, false, kPublished,
       {E::kLostAfterCompletion, E::kLostAfterCompletion, E::kCompleted},
       then(lostRetryRetry, {"onMediaConnectionRecovery()", "onPubMediaFirstConnected(0)"}), 2, true,
       "ice disconnected timeout"},
      {"a loss after a recovery is a new outage", kMic, false, kPublished,
       {E::kConnectFailed, E::kCompleted, E::kConnectFailed},
       then(then(lostRetry, {"onMediaConnectionRecovery()", "onPubMediaFirstConnected(0)"}), lostRetry), 2, true,
       "ice connect timeout!"},
      {"every media start reports the first connection, a recovery only after a loss", kMic, false, kPublished,
       {E::kCompleted, E::kCompleted}, {"onPubMediaFirstConnected(0)", "onPubMediaFirstConnected(0)"}, 0, true,
       "ice completed"},
      {"a socket error is logged only", kMic, false, kPublished, {E::kSocketError}, {}, 0, false,
       "ice disconnected,sock err"},
      {"a connect success is logged only", kMic, false, kPublished, {E::kConnectSucceeded}, {}, 0, false,
       "ice connect success!"},
      {"network recovery is logged only", kMic, false, kPublished, {E::kNetworkRecovery}, {}, 0, false,
       "network recovery"},
      {"completion before Published starts nothing", kMic, false, StreamPublisherState::Publishing,
       {E::kCompleted}, {}, 0, false, "has been unpublished, so exit OnIceCompleted proc"},
      {"with media security completion only hands over to DTLS", kMic, true, kPublished, {E::kCompleted}, {}, 0,
       false, "try OnIceCompleted"},
      {"the DTLS connection makes the media start", kMic, true, kPublished, {E::kCompleted, E::kDtlsConnected},
       {"onPubMediaFirstConnected(0)"}, 0, true, "AudioPublisher::onDtlsTransportConnected"},
      {"a DTLS connection after a loss is the recovery", AudioSourceType::kScreen, true, kPublished,
       {E::kConnectFailed, E::kCompleted, E::kDtlsConnected},
       then(lostRetry, {"onMediaConnectionRecovery()", "onPubMediaFirstConnected(2)"}), 1, true,
       "AudioPublisher::onDtlsTransportConnected"},
      {"a DTLS failure is a loss", kMic, true, StreamPublisherState::Publishing, {E::kDtlsFailed}, lostRetry, 1,
       false, "onDtlsTransportFailed"},
      {"a DTLS close while Published is a loss", kMic, true, kPublished, {E::kDtlsClosed}, lostRetry, 1, false,
       "onDtlsTransportClosed"},
      {"a DTLS close while not Published is a signalling notice only", kMic, true,
       StreamPublisherState::Publishing, {E::kDtlsClosed}, {}, 1, false, "onDtlsTransportClosed"},
  };
  // Reports must reach the room's callback on this thread, not on the room or ICE loop that raised
  // them.
  const std::thread::id reportThread = poolThread();
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder outlives the row, so reports of the previous publisher would otherwise be
    // compared too.
    room_.callback().clear();
    const int noticesBefore = notices();
    // Several rows expect the same text, so finding it once proves nothing; the count has to grow.
    const size_t linesBefore = room_.logs().count(c.logLine);
    auto consumer = std::make_shared<HeldConsumer>();
    AudioPublisherConfig config = room_.config(c.sourceType);
    config.signallingClient = signalling_;
    // Its callback shows from outside whether the media start hooked up the input.
    config.consumer = consumer;
    config.mediaSecurity = c.mediaSecurity;
    auto publisher = room_.create(config);
    moveTo(*publisher, c.state);
    for (Event event : c.events) deliver(room_, *publisher, event);

    // Comes first because it drains the pool; the recorded calls read next are complete only after
    // that.
    EXPECT_EQ(reports(), c.reports);
    for (const testing::RecordedCall& call : room_.callback().calls()) EXPECT_EQ(call.thread, reportThread);
    EXPECT_EQ(notices() - noticesBefore, c.notices);
    EXPECT_GT(room_.logs().count(c.logLine), linesBefore);
    // Lines of the steps shared with the other publishers still name this
    // publisher's source.
    for (const char* shared : {"ice connect timeout!", "ice connect success!", "ice disconnected timeout",
                               "ice disconnected,sock err", "onDtlsTransportFailed", "onDtlsTransportClosed"}) {
      // Rows whose text is not one of the shared lines skip this check.
      if (std::string(c.logLine) != shared) continue;
      const std::vector<std::string> lines = room_.logs().matching(shared);
      ASSERT_FALSE(lines.empty());
      // Looks at the newest match, which belongs to this row; older ones may come from earlier
      // rows.
      EXPECT_NE(lines.back().find("audio_publisher"), std::string::npos) << lines.back();
    }
    // The timer belongs to the room loop's work, so it is looked at there.
    room_.onRoomLoop([&] { EXPECT_EQ(AudioPublisherTestAccess::hasStatisticsTimer(*publisher), c.mediaStarted); });
    EXPECT_EQ(consumer->hasCallback(), c.mediaStarted);
    end(publisher);
  }
}

// The publication's source and the packets' source are set apart, so that a row can send packets
// of the wrong kind.
struct SendCase {
  const char* name;
  AudioSourceType publication;
  AudioSourceType packets;
  bool mediaSecurity;
  bool completeIce;
  size_t datagrams;
  std::vector<std::string> reports;
};

TEST_F(AudioPublisherMonitorTest, OnlyPacketsThatLeaveAreCountedAndTheFirstIsReportedOnce) {
  constexpr size_t kLength = 160;
  constexpr int kPackets = 3;
  constexpr auto kMic = AudioSourceType::kMic;
  constexpr auto kScreen = AudioSourceType::kScreen;
  // Rows where packets leave expect 3 datagrams and 3 * 160 = 480 counted bytes; the others expect
  // zero of both. The first-connection report depends on the media start and not on packets, so it
  // still appears where the source types differ. With media security it is absent, as completion
  // alone does not start the media.
  const std::vector<SendCase> cases = {
      {"microphone", kMic, kMic, false, true, kPackets,
       {"onPubMediaFirstConnected(0)", "onSendFirstLocalAudioFrame()"}},
      {"screen audio", kScreen, kScreen, false, true, kPackets,
       {"onPubMediaFirstConnected(2)", "onSendFirstLocalScreenAudioFrame()"}},
      {"ICE not completed: nothing leaves, counts or reports", kMic, kMic, false, false, 0, {}},
      {"a packet of the other source type is ignored", kMic, kScreen, false, true, 0,
       {"onPubMediaFirstConnected(0)"}},
      {"the microphone's packets do not reach a screen-audio publication", kScreen, kMic, false, true, 0,
       {"onPubMediaFirstConnected(2)"}},
      {"media security without SRTP keys drops the packets", kMic, kMic, true, true, 0, {}},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    room_.callback().clear();
    MediaServer server;
    ASSERT_TRUE(server.bound());
    AudioPublisherConfig config = room_.config(c.publication);
    config.mediaSecurity = c.mediaSecurity;
    auto publisher = room_.create(config);
    // Fetched while the publisher exists and held separately, so the test can complete and stop
    // the transport itself.
    auto transport = AudioPublisherTestAccess::iceTransport(*publisher);
    moveTo(*publisher, StreamPublisherState::Published);
    if (c.completeIce) {
      // Two separate steps: this opens the transport for packets, and the handler call below makes
      // the media start. Rows without them leave both undone.
      ASSERT_TRUE(server.completeIce(*transport));
      room_.onRoomLoop([&] { publisher->onIceCompletedInLoop(); });
    }

    const std::vector<uint8_t> packet = rtpPacket(kLength);
    for (int i = 0; i < kPackets; ++i) publisher->sendRtp(c.packets, packet.data(), packet.size());

    EXPECT_TRUE(server.receives(c.datagrams));
    // The wait above is for the expected number to arrive; this also rejects a surplus.
    EXPECT_EQ(server.media().size(), c.datagrams);
    // The rows that deliver datagrams use no media security, so the bytes must arrive unchanged.
    for (const std::vector<uint8_t>& received : server.media()) EXPECT_EQ(received, packet);
    EXPECT_EQ(AudioPublisherTestAccess::counter(*publisher, kBytesSentCounter),
              static_cast<int32_t>(c.datagrams * kLength));
    EXPECT_EQ(reports(), c.reports);
    transport->stop();
    end(publisher);
  }
}

// Sends the same packet in three phases: before ICE completes, after it but before the media
// start, and after both. The report has to wait for the last phase although the packet left in the
// second.
TEST_F(AudioPublisherMonitorTest, FirstPacketIsReportedOnceAfterItLeftAndAfterTheFirstConnection) {
  MediaServer server;
  ASSERT_TRUE(server.bound());
  auto publisher = create(AudioSourceType::kMic);
  auto transport = AudioPublisherTestAccess::iceTransport(*publisher);
  moveTo(*publisher, StreamPublisherState::Published);
  const std::vector<uint8_t> packet = rtpPacket(160);
  const auto send = [&] { publisher->sendRtp(AudioSourceType::kMic, packet.data(), packet.size()); };

  // Started, not completed: the transport would take the packet and drop it.
  ASSERT_TRUE(transport->start().ok());
  // Refused by the transport, so it neither counts nor uses up the one first-packet report.
  send();
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(AudioPublisherTestAccess::counter(*publisher, kBytesSentCounter), 0);

  // Completed before the room loop's media start, as ICE completion is.
  ASSERT_TRUE(server.completeIce(*transport));
  // This is the first packet to leave. The media has not started, so its report is kept pending.
  send();
  ASSERT_TRUE(server.receives(1));
  // Empty although the server already has the packet: the report waits for the room loop.
  EXPECT_TRUE(reports().empty());

  // Posts the first connection and then the pending packet, in that order.
  room_.onRoomLoop([&] { publisher->onIceCompletedInLoop(); });
  // These find the first packet already marked and add nothing but bytes.
  send();
  send();
  ASSERT_TRUE(server.receives(3));
  EXPECT_EQ(reports(), (std::vector<std::string>{"onPubMediaFirstConnected(0)", "onSendFirstLocalAudioFrame()"}));
  EXPECT_EQ(room_.logs().count("pub[7] onSendFirstLocalAudioFrame in threadloop"), 1u);
  // Four packets were handed over and three left, so 480 bytes are counted and not 640.
  EXPECT_EQ(AudioPublisherTestAccess::counter(*publisher, kBytesSentCounter), 3 * 160);
  transport->stop();
}

// The publisher is never moved to Published and its media never starts; RTCP needs just a
// completed transport.
TEST_F(AudioPublisherMonitorTest, RtcpLeavesOnTheTransportUncountedAndUnreported) {
  MediaServer server;
  ASSERT_TRUE(server.bound());
  auto publisher = create(AudioSourceType::kMic);
  auto transport = AudioPublisherTestAccess::iceTransport(*publisher);
  ASSERT_TRUE(server.completeIce(*transport));
  // A sender report whose length field is 6, meaning 7 words of four bytes, which is why the
  // packet is filled up to 28 bytes.
  std::vector<uint8_t> rtcp = {0x80, 200, 0x00, 0x06};
  rtcp.resize(28, 0x11);

  publisher->sendRtcpPacket(rtcp.data(), rtcp.size());

  ASSERT_TRUE(server.receives(1));
  EXPECT_EQ(server.media().front(), rtcp);
  // The counter belongs to sendRtp(), so control traffic does not show up in the audio rate.
  EXPECT_EQ(AudioPublisherTestAccess::counter(*publisher, kBytesSentCounter), 0);
  EXPECT_TRUE(reports().empty());
  transport->stop();
}

// One publication observed over five timer ticks, with the rate lines it should write.
struct StatisticsCase {
  const char* name;
  AudioSourceType sourceType;
  bool music;
  // When false, no packets or frames are sent and just the clock moves.
  bool flowing;
  // Ticks before, with nothing flowing and the logger below info.
  int quietTicks;
  std::vector<std::string> lines;
};

// The clock is advanced by hand, so each tick sees exactly the traffic sent since the one before.
// The same load per tick gives five equal samples, which lets whole log lines be compared as text.
TEST_F(AudioPublisherMonitorTest, FiveTicksWriteTheRateLinesOfTheLastFiveSeconds) {
  constexpr size_t kPacketLength = 1280;
  constexpr int kPacketsPerTick = 100;  // 128000 bytes: 1000.0 kbps
  constexpr int kBatch = 10;
  constexpr int kInputFramesPerTick = 10;  // 19200 bytes: 150.0 kbps
  constexpr int kMusicFramesPerTick = 5;   // 9600 bytes: 75.0 kbps
  const std::string sent = "send[1000.0,1000.0,1000.0,1000.0,1000.0] kbps ";
  const std::string mic = "room(room-1) publish audio " + sent + "capture[150.0,150.0,150.0,150.0,150.0]kbps fps[10,10,10,10,10]";
  const std::string screen =
      "room(room-1) publish (screen) audio " + sent + "capture[150.0,150.0,150.0,150.0,150.0]kbps fps[10,10,10,10,10]";
  const std::string music = "room(room-1) user(user-1) publish (music) audio " + sent +
                            "capture[75.0,75.0,75.0,75.0,75.0]kbps fps[5,5,5,5,5]";
  const std::string idle =
      "room(room-1) publish audio send[0.0,0.0,0.0,0.0,0.0] kbps capture[0.0,0.0,0.0,0.0,0.0]kbps fps[0,0,0,0,0]";
  // The order matters: the lines found are listed in this order, so a row with music has to name
  // its own line before the music line.
  const std::vector<std::string> known = {mic, screen, music, idle};
  const std::vector<StatisticsCase> cases = {
      {"microphone", AudioSourceType::kMic, false, true, 0, {mic}},
      {"microphone with music", AudioSourceType::kMic, true, true, 0, {mic, music}},
      {"screen audio", AudioSourceType::kScreen, false, true, 0, {screen}},
      {"screen audio with music", AudioSourceType::kScreen, true, true, 0, {screen, music}},
      {"nothing flowed: five zeros each", AudioSourceType::kMic, false, false, 0, {idle}},
      {"samples of a quiet logger are dropped all the same", AudioSourceType::kMic, false, true, 5, {mic}},
  };
  // The content is irrelevant, as only sizes and counts are checked. One unit is 1920 bytes, so
  // ten of them give the 19200 bytes behind the 150.0 kbps.
  std::vector<uint8_t> pcm(kAudioUnitLength, 0);
  AudioFrame frame;
  frame.format_ = kAudioFormatPcm16;
  frame.data_ = pcm.data();
  frame.length_ = kAudioUnitLength;
  frame.sample_rate_ = kAudioUnitSampleRate;
  frame.channels_ = kAudioUnitChannels;
  const std::vector<uint8_t> packet = rtpPacket(kPacketLength);

  for (const StatisticsCase& c : cases) {
    SCOPED_TRACE(c.name);
    MediaServer server;
    ASSERT_TRUE(server.bound());
    auto input = std::make_shared<HeldConsumer>();
    auto musicInput = std::make_shared<HeldConsumer>();
    AudioPublisherConfig config = room_.config(c.sourceType);
    config.consumer = input;
    auto publisher = room_.create(config);
    auto transport = AudioPublisherTestAccess::iceTransport(*publisher);
    moveTo(*publisher, StreamPublisherState::Published);
    ASSERT_TRUE(server.completeIce(*transport));
    room_.onRoomLoop([&] {
      publisher->onIceCompletedInLoop();
      // Added on the room loop after the media start, in the same task. Without it the music input
      // has no callback.
      if (c.music) publisher->mixSubAudio(SubAudioSource::kMusic, musicInput);
    });
    const auto linesSoFar = [&] {
      std::vector<size_t> counts;
      // Counts the lines and does not search for them, since rows share the log and write some of
      // the same text.
      for (const std::string& line : known) counts.push_back(room_.logs().count(line));
      return counts;
    };
    const std::vector<size_t> before = linesSoFar();
    if (c.quietTicks > 0) {
      // Five quiet ticks fill the lists and must empty them unwritten. Were they kept, the sixth
      // sample would already write a line on the first flowing tick, and the check at tick four
      // would fail.
      logSetLevel(kLogWarn);
      for (int tick = 0; tick < c.quietTicks; ++tick) room_.advanceMs(1000);
      // Lowered again before traffic starts, so that the info lines expected below are written.
      logSetLevel(kLogDebug);
    }

    for (int tick = 1; tick <= 5 && c.flowing; ++tick) {
      for (int i = 0; i < kPacketsPerTick; ++i) {
        publisher->sendRtp(c.sourceType, packet.data(), packet.size());
        // The server reads as it goes, so that its socket never overflows.
        if ((i + 1) % kBatch == 0) server.serve();
      }
      for (int i = 0; i < kInputFramesPerTick; ++i) input->deliver(&frame);
      // Harmless in rows without music: that consumer was never given a callback, so deliver()
      // does nothing.
      for (int i = 0; i < kMusicFramesPerTick; ++i) musicInput->deliver(&frame);
      // One second of room time fires the statistics timer once, which samples and resets the
      // counters filled above.
      room_.advanceMs(1000);
      if (tick == 4) {
        EXPECT_EQ(linesSoFar(), before) << "nothing is written before the fifth sample";
      }
    }
    // The idle counterpart of the loop above: the counters are sampled at zero, yet a line must
    // still come after five ticks.
    for (int tick = 1; tick <= 5 && !c.flowing; ++tick) room_.advanceMs(1000);

    // Five ticks of 100 packets make 500 datagrams. A lost one would mean the measured rate did
    // not match what arrived.
    EXPECT_TRUE(server.receives(c.flowing ? static_cast<size_t>(5 * kPacketsPerTick) : 0));
    const std::vector<size_t> after = linesSoFar();
    std::vector<std::string> written;
    // Adds each known line as often as its count grew, so a line written twice shows up twice and
    // fails the comparison.
    for (size_t i = 0; i < known.size(); ++i) written.insert(written.end(), after[i] - before[i], known[i]);
    EXPECT_EQ(written, c.lines);
    transport->stop();
    end(publisher);
  }
}

}  // namespace
}  // namespace mervo
