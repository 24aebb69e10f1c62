/*
 * Drives an audio subscription that is already set up, without a signalling exchange, through
 * transport events, playout pulls, clock steps and network recovery. Results are read from the
 * reports the room callback receives, from the log lines and from the subscriber's own counters.
 * Logs accumulate across the cases of a test, so counts are taken before the action and compared
 * as differences. Each case builds its own subscriber and ends it before the next one starts.
 */
#include "mervo/modules/core/subscribe/audio_subscriber.h"

#include <gtest/gtest.h>

#include "mervo/modules/core/subscribe/audio_subscriber_test_support.h"
#include "mervo/modules/core/subscribe/subscriber_monitor_test_support.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/transport/ice_test_support.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::AudioSubscriberFixture;
using testing::AudioSubscriberTestAccess;
using testing_support::LiteResponder;
using testing::kLost;
using testing::kRecovery;
using testing::kRetry;
using Event = testing::TransportEvent;

constexpr char kRemoteUfrag[] = "srvufrag";
constexpr char kRemotePassword[] = "server-password-0123456789";

// 111 equals kFirstOfferPayloadType, the payload type offered for the engine's first codec.
std::vector<uint8_t> rtpPacket(size_t length) { return testing::rtpPacket(length, 111); }

// The room's side of one audio subscription.
class AudioSubscriberMonitorTest
    : public testing::SubscriberMonitorTest<AudioSubscriber, AudioSubscriberFixture, AudioSubscriberTestAccess> {
 protected:
  // Subscribed (or Unsubscribing), holding its remote source and a started
  // ICE transport.
  std::shared_ptr<AudioSubscriber> create(AudioSourceType sourceType, bool mediaSecurity,
                                          StreamSubscriber::State state = StreamSubscriber::Subscribed) {
    AudioSubscriberConfig config = room_.config(sourceType);
    config.mediaSecurity = mediaSecurity;
    return createSubscribed(config, "sub-a", state);
  }
  std::thread::id poolThread() {
    // The local promise may be captured by reference because get() blocks until the task has set
    // it.
    std::promise<std::thread::id> id;
    room_.pool()->run([&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  }
  // One pull through the remote source, as a playout thread makes it; true
  // when it reached the subscriber.
  bool pullReachesSubscriber(AudioSubscriber& subscriber) {
    const std::shared_ptr<RemoteAudioSource> source = AudioSubscriberTestAccess::remoteSource(subscriber);
    if (!source) return false;
    // The statistics tick resets this counter to zero, so no tick may fall between this read and
    // the comparison below.
    const uint32_t before = AudioSubscriberTestAccess::pulledFrames(subscriber);
    // 1920 bytes hold 10 ms of 48 kHz stereo in 16-bit samples: 480 x 2 x 2. The frame only points
    // into this buffer, which therefore has to outlive the pull.
    std::vector<uint8_t> pcm(1920);
    AudioFrame frame;
    frame.data_ = pcm.data();
    frame.length_ = static_cast<int32_t>(pcm.size());
    source->GetAudioData(&frame);
    return AudioSubscriberTestAccess::pulledFrames(subscriber) == before + 1;
  }
};

// A pull reaches the subscriber only where the outcome started the media, since startMedia is what
// hands over the pull function. Reports are compared after that pull, so one caused by the pull
// itself would show up as a difference.
TEST_F(AudioSubscriberMonitorTest, TransportOutcomesReportLossRetryAndRecovery) {
  const std::thread::id reportThread = poolThread();
  for (const testing::TransportOutcomeCase& c : testing::transportOutcomeCases("sub-a", "AudioSubscriber")) {
    SCOPED_TRACE(c.name);
    auto subscriber = expectTransportOutcome(
        c, [&](bool mediaSecurity, StreamSubscriber::State state) { return create(AudioSourceType::kMic, mediaSecurity, state); });
    // A fatal assertion inside the helper only leaves the helper; without this check the loop
    // would go on with a subscriber that may be null.
    ASSERT_FALSE(HasFatalFailure());
    for (const testing::RecordedCall& call : room_.callback().calls()) EXPECT_EQ(call.thread, reportThread);
    EXPECT_EQ(pullReachesSubscriber(*subscriber), c.mediaStarted);
    EXPECT_TRUE(reports() == c.reports) << "a pull without audio reports nothing";
    end(subscriber);
  }
}

// Each loss call reports a retry, but a lost or recovered report comes only when the state
// changes. The calls true, true, false, false give lost, retry, retry, recovery. How the threads
// interleave decides how many changes there are, so the test replays the reports as a state
// machine instead of expecting a fixed list.
TEST_F(AudioSubscriberMonitorTest, LossAndRecoveryFromTwoThreadsReachTheRoomInTheOrderOfTheChanges) {
  constexpr int kRounds = 200;
  auto subscriber = create(AudioSourceType::kMic, false);
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::thread losing([&] {
    start.wait();
    for (int i = 0; i < kRounds; ++i) subscriber->checkMediaConnectionStatusNeedToReport(true);
  });
  std::thread recovering([&] {
    start.wait();
    for (int i = 0; i < kRounds; ++i) subscriber->checkMediaConnectionStatusNeedToReport(false);
  });
  go.set_value();
  losing.join();
  recovering.join();

  const std::vector<std::string> got = reports();
  int retries = 0;
  bool lost = false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == kRetry) {
      ++retries;
      EXPECT_TRUE(lost) << "a retry while the room sees the media as working, at " << i;
    } else if (got[i] == kLost) {
      EXPECT_FALSE(lost) << "lost twice without a recovery, at " << i;
      lost = true;
      // Guards the read of the next entry; a loss at the very end would mean its retry is missing.
      ASSERT_LT(i + 1, got.size());
      EXPECT_EQ(got[i + 1], kRetry) << "the loss's own retry follows it, at " << i;
    } else {
      ASSERT_EQ(got[i], kRecovery);
      EXPECT_TRUE(lost) << "a recovery without a loss, at " << i;
      lost = false;
    }
  }
  // Holds for every interleaving: one retry per loss call, whether or not that call changed the
  // state.
  EXPECT_EQ(retries, kRounds);
  EXPECT_EQ(AudioSubscriberTestAccess::mediaConnectionLost(*subscriber), lost);
}

struct StatisticsCase {
  const char* name;
  AudioSourceType sourceType;
  bool traffic;
  std::string line;
};

TEST_F(AudioSubscriberMonitorTest, FifthTickWritesTheLastFiveSecondsOfReceptionAndPlayback) {
  constexpr size_t kPacketLength = 128;
  constexpr int kPacketsPerTick = 10;  // 1280 bytes: 10.0 kbps
  constexpr int kPullsPerTick = 3;     // 3 x 1920 bytes: 45.0 kbps
  const std::string idle = "recv[0.0,0.0,0.0,0.0,0.0]kbps playback[0.0,0.0,0.0,0.0,0.0]kbps fps[0,0,0,0,0]";
  const std::string prefix = "room(room-1) subscribe userid user-2 ";
  const std::vector<StatisticsCase> cases = {
      {"microphone audio without traffic", AudioSourceType::kMic, false, prefix + "mic audio " + idle},
      {"screen audio without traffic", AudioSourceType::kScreen, false, prefix + "screen audio " + idle},
      {"any other source type reads as microphone audio", AudioSourceType::kMicScreenMix, false,
       prefix + "mic audio " + idle},
      {"received bytes, played bytes and pulls per second", AudioSourceType::kMic, true,
       prefix + "mic audio recv[10.0,10.0,10.0,10.0,10.0]kbps playback[45.0,45.0,45.0,45.0,45.0]kbps fps[3,3,3,3,3]"},
  };
  const std::vector<uint8_t> packet = rtpPacket(kPacketLength);
  for (const StatisticsCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto subscriber = create(c.sourceType, false);
    // Completing ICE starts the media and with it the statistics timer; before that no tick would
    // fire.
    deliver(*subscriber, Event::kCompleted);
    const size_t before = room_.logs().count(c.line);
    // The prefix fits microphone and screen lines alike, so a line with unexpected values is
    // counted too.
    const size_t idleBefore = room_.logs().count(prefix);

    for (int tick = 1; tick <= 5; ++tick) {
      for (int i = 0; i < kPacketsPerTick && c.traffic; ++i)
        room_.onIceLoop([&] { AudioSubscriberTestAccess::iceData(*subscriber, packet); });
      for (int i = 0; i < kPullsPerTick && c.traffic; ++i) ASSERT_TRUE(pullReachesSubscriber(*subscriber));
      // One second of the room's time is one tick, which closes the sample for the traffic above.
      room_.advanceMs(1000);
      if (tick == 4) { EXPECT_EQ(room_.logs().count(prefix), idleBefore) << "nothing before the fifth sample"; }
    }
    EXPECT_EQ(room_.logs().count(c.line), before + 1);
    // The lists start over: five more quiet ticks make one more line.
    for (int tick = 1; tick <= 5; ++tick) room_.advanceMs(1000);
    EXPECT_EQ(room_.logs().count(prefix), idleBefore + 2);
    end(subscriber);
  }
}

struct RecoveryCase {
  const char* name;
  bool flag;
  // Empty: the responder's own port and address.
  std::string port;
  bool emptyAddress;
  // Whether ICE is expected to start over, seen as the transport holding a different IceClient.
  bool reapplied;
};

// Only a false flag together with a usable stored address and port restarts ICE. The reset line
// tells less than that: it is written for every false flag, even when port 0 or an empty address
// then prevents the restart.
TEST_F(AudioSubscriberMonitorTest, NetworkRecoveryReappliesTheStoredRemoteIceValues) {
  const std::vector<RecoveryCase> cases = {
      {"false: ICE starts over towards the stored values", false, "", false, true},
      {"false with the stored port 0: logs only", false, "0", false, false},
      {"false with an empty stored address: logs only", false, "", true, false},
      {"true: logs only", true, "", false, false},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    LiteResponder remote(false);
    ASSERT_TRUE(remote.bound());
    auto subscriber = create(AudioSourceType::kMic, false);
    auto transport = AudioSubscriberTestAccess::iceTransport(*subscriber);
    // Keeping the old client alive makes the later pointer comparison reliable, as a new client
    // cannot be allocated at the same address.
    const std::shared_ptr<IceClient> clientBefore = transport->iceClient();
    sdp::RemoteMediaInfo info;
    info.iceUfrag = kRemoteUfrag;
    info.icePwd = kRemotePassword;
    info.remoteAddress = c.emptyAddress ? "" : remote.ip();
    info.remotePort = c.port.empty() ? std::to_string(remote.port()) : c.port;
    const size_t recoveryLines = room_.logs().count("room: room-1 subscribe[9]: sub-a network recovery");
    const size_t resetLines = room_.logs().count("room: room-1 subscribe[9]: sub-a reset ice info");

    // The stored values and the recovery belong to the room loop, so both are handled there in one
    // task, values first.
    room_.onRoomLoop([&] {
      AudioSubscriberTestAccess::setRemoteMediaInfo(*subscriber, info);
      subscriber->onNetworkRecovery(c.flag);
    });

    EXPECT_EQ(room_.logs().count("room: room-1 subscribe[9]: sub-a network recovery"), recoveryLines + 1);
    EXPECT_EQ(room_.logs().count("room: room-1 subscribe[9]: sub-a reset ice info"), resetLines + (c.flag ? 0 : 1));
    EXPECT_EQ(transport->iceClient() != clientBefore, c.reapplied);
    if (c.reapplied) {
      // Only the stored credentials let the checks through.
      EXPECT_TRUE(net::loop_test::waitUntil([&] {
        // The responder is polled from inside the wait, so the new client's checks are answered
        // while the test waits for completion.
        remote.poll(0, std::string(kRemotePassword));
        return transport->getState() == IceClient::kIceCompleted;
      }));
    }
    // Restarting ICE on recovery is no loss of media in itself, so the room must hear nothing,
    // including in the case that completes again.
    EXPECT_TRUE(reports().empty());
    transport->stop();
    end(subscriber);
  }
}

}  // namespace
}  // namespace mervo
