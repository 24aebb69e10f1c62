// An audio stream under the SDK's threads: the shared stream holds a send
// channel and receive channels at once while a capture thread pushes into
// it, a playout thread pulls its mix, a network thread hands it a second
// stream's packets and RTCP, and a configuration thread changes settings,
// reads statistics and adds and removes receive channels; the send channel
// deleted and made again while playout runs; and receive channels deleted
// while another thread reaches them through the voice sync interface.
// These tests prove their point under ThreadSanitizer and AddressSanitizer;
// every loop ends by counts, never by time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/engine/voice_stream_sdk.h"
#include "vesmo/engine/voice_engine/VoiceSyncInterface.h"
#include "vesmo/testing/log_capture.h"

namespace corandel::engine_test {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;
constexpr int kNetworkFrames = 400;
constexpr int kPlayoutsBeforeDeletion = 100;
constexpr int kSendChannelRounds = 5;
constexpr int kSyncRounds = 40;

std::vector<int16_t> Tone(int channels) {
  std::vector<int16_t> tone(static_cast<size_t>(kBlock * channels));
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(((i / 40) % 2 == 0) ? 5000 : -5000);
  return tone;
}

// Packets between two streams, queued by whatever thread sends them and
// handed over by the network thread alone.
class PacketQueue {
 public:
  void Push(const uint8_t* packet, size_t length, bool rtcp) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({std::vector<uint8_t>(packet, packet + length), rtcp});
  }
  std::deque<std::pair<std::vector<uint8_t>, bool>> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(queue_, {});
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::vector<uint8_t>, bool>> queue_;
};

// A publishing stream whose packets go to the shared stream's channel
// through the network thread, and the shared stream's RTCP back.
struct TwoStreams {
  TwoStreams() {
    to_shared_rtp.SetRtpHandler([this](const uint8_t* p, size_t n) { to_shared.Push(p, n, false); });
    to_shared_rtp.SetRtcpHandler([this](const uint8_t* p, size_t n) { to_shared.Push(p, n, true); });
    to_publisher_rtcp.SetRtcpHandler([this](const uint8_t* p, size_t n) { to_publisher.Push(p, n, true); });
    to_shared_rtp.RegisterWith(publisher.get());
    to_publisher_rtcp.RegisterWith(shared.get());
  }

  // One network round: a frame into the publisher, its packets and all
  // queued RTCP delivered.
  void NetworkRound(const std::vector<int16_t>& tone) {
    PushCapture(publisher.get(), tone.data(), kRate, 1);
    for (auto& [packet, rtcp] : to_shared.TakeAll()) {
      if (rtcp) {
        shared->IncomingRTCP(packet.data(), packet.size());
      } else {
        shared->IncomingRTP(recv_id.load(), packet.data(), packet.size(), nullptr);
      }
    }
    for (auto& [packet, rtcp] : to_publisher.TakeAll()) publisher->IncomingRTCP(packet.data(), packet.size());
  }

  PacketQueue to_shared;
  PacketQueue to_publisher;
  VoicePacketSink to_shared_rtp;
  VoicePacketSink to_publisher_rtcp;
  std::unique_ptr<ime::WebRTCAudioStream> publisher = std::make_unique<ime::WebRTCAudioStream>(0);
  std::unique_ptr<ime::WebRTCAudioStream> shared = std::make_unique<ime::WebRTCAudioStream>(0);
  std::atomic<int32_t> recv_id{-1};
};

TEST(VoiceStreamThreadsTest, CapturePlayoutNetworkAndConfigurationThreadsOnTheSharedStream) {
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  TwoStreams streams;
  VoiceSendSetup publish;
  publish.retransmission_red = true;
  publish.rtx_ssrc = 0x5EED0C01;
  ASSERT_NE(SetUpVoiceSend(streams.publisher.get(), publish), nullptr);
  ASSERT_NE(SetUpVoiceSend(streams.shared.get(), VoiceSendSetup{}), nullptr);
  VoiceRecvSetup recv;
  recv.rtx_ssrc = publish.rtx_ssrc;
  streams.recv_id = SetUpVoiceRecv(streams.shared.get(), recv);
  ASSERT_GE(streams.recv_id.load(), 0);

  std::atomic<bool> done{false};
  std::atomic<int64_t> captured{0};
  std::atomic<int64_t> pulled{0};
  std::atomic<int64_t> configured{0};
  std::thread network([&] {
    const std::vector<int16_t> tone = Tone(1);
    for (int k = 0; k < kNetworkFrames; ++k) streams.NetworkRound(tone);
    // A loaded machine may start the others late: the rounds must meet them.
    while (captured.load() == 0 || pulled.load() == 0 || configured.load() == 0) {
      streams.NetworkRound(tone);
      std::this_thread::yield();
    }
    done = true;
  });
  std::thread capture([&] {
    const std::vector<int16_t> tone = Tone(2);
    while (!done) {
      PushCapture(streams.shared.get(), tone.data(), kRate, 2);
      ++captured;
      std::this_thread::yield();
    }
  });
  std::thread playout([&] {
    RenderBlock block;
    while (!done) {
      PullRender(streams.shared.get(), &block);
      ++pulled;
      std::this_thread::yield();
    }
  });
  std::thread configuration([&] {
    int round = 0;
    while (!done) {
      ime::WebRTCAudioStream* s = streams.shared.get();
      s->SetMixedOutputVolumeScaling(round % 2 == 0 ? 1.2f : 1.0f);
      s->SetChannelInputVolumeScaling(round % 2 == 0 ? 0.8f : 1.0f);
      s->SetSendMute(round % 3 == 0);
      s->SetRenderMute(round % 5 == 0);
      s->SetOutputVolumeScaling(streams.recv_id.load(), 0.9f);
      int32_t level = 0;
      s->GetSpeechInputLevel(level);
      s->GetRecvAudioLevel(streams.recv_id.load(), level);
      ime::AudioQOSStatistics statistics{};
      s->GetAudioSendQOSStatistics(&statistics);
      s->GetAudioRecvQOSStatistics(streams.recv_id.load(), &statistics);
      // A second remote stream comes and goes beside the one playing.
      const int32_t other = SetUpVoiceRecv(s, VoiceRecvSetup{});
      if (other >= 0) {
        s->StopPlayout(other);
        s->DeleteRecvChannel(other);
      }
      ++round;
      ++configured;
    }
  });
  network.join();
  capture.join();
  playout.join();
  configuration.join();
  EXPECT_GT(captured.load(), 0);
  EXPECT_GT(pulled.load(), 0);
  EXPECT_GT(configured.load(), 0);
  streams.shared->SetRenderMute(false);
  streams.shared->SetSendMute(false);
}

TEST(VoiceStreamThreadsTest, SendChannelOfTheSharedStreamDeletedWhilePlayoutRuns) {
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  TwoStreams streams;
  ASSERT_NE(SetUpVoiceSend(streams.publisher.get(), VoiceSendSetup{}), nullptr);
  ASSERT_NE(SetUpVoiceSend(streams.shared.get(), VoiceSendSetup{}), nullptr);
  streams.recv_id = SetUpVoiceRecv(streams.shared.get(), VoiceRecvSetup{});
  ASSERT_GE(streams.recv_id.load(), 0);

  std::atomic<bool> done{false};
  std::atomic<int64_t> pulled{0};
  std::thread network([&] {
    const std::vector<int16_t> tone = Tone(1);
    while (!done) streams.NetworkRound(tone);
  });
  std::thread capture([&] {
    const std::vector<int16_t> tone = Tone(1);
    while (!done) {
      PushCapture(streams.shared.get(), tone.data(), kRate, 1);
      std::this_thread::yield();
    }
  });
  std::thread playout([&] {
    RenderBlock block;
    while (!done) {
      EXPECT_EQ(PullRender(streams.shared.get(), &block), 0);
      ++pulled;
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < kSendChannelRounds; ++round) {
    const int64_t target = pulled.load() + kPlayoutsBeforeDeletion;
    while (pulled.load() < target) std::this_thread::yield();
    // The first microphone publication ends: its channel and with it the
    // main processing module go while the mix keeps feeding that module.
    EXPECT_EQ(streams.shared->DeleteSendChannel(), 0);
    const int64_t after = pulled.load() + kPlayoutsBeforeDeletion;
    while (pulled.load() < after) std::this_thread::yield();
    ASSERT_NE(SetUpVoiceSend(streams.shared.get(), VoiceSendSetup{}), nullptr);
  }
  done = true;
  network.join();
  capture.join();
  playout.join();
}

TEST(VoiceStreamThreadsTest, ReceiveChannelDeletionRacesTheSyncInterface) {
  vesmo::test::LogCapture log(vesmo::LS_ERROR);
  auto stream = std::make_unique<ime::WebRTCAudioStream>(0);
  VoicePacketSink quiet;
  quiet.RegisterWith(stream.get());
  ime::VoiceSyncInterface* sync = ime::VoiceSyncInterface::Instance();
  ASSERT_NE(sync, nullptr);
  for (int round = 0; round < kSyncRounds; ++round) {
    const int32_t id = SetUpVoiceRecv(stream.get(), VoiceRecvSetup{});
    ASSERT_GE(id, 0);
    std::atomic<bool> deleted{false};
    std::atomic<int> calls{0};
    std::thread lip_sync([&] {
      // Calls go on until the deletion is seen, and once more after it.
      bool last = false;
      while (!last) {
        last = deleted.load();
        sync->SetMinimumPlayoutDelay(id, 10 * (calls.load() % 20));
        sync->GetDelayEstimate(id);
        uint32_t timestamp = 0;
        sync->GetPlayoutTimestamp(id, &timestamp);
        sync->GetLeastRequiredDelayMs(id);
        ++calls;
      }
    });
    while (calls.load() < 2) std::this_thread::yield();
    EXPECT_EQ(stream->DeleteRecvChannel(id), 0);
    deleted = true;
    lip_sync.join();
    EXPECT_EQ(sync->SetMinimumPlayoutDelay(id, 100), -1) << "a deleted channel is still reached";
  }
}

}  // namespace
}  // namespace corandel::engine_test
