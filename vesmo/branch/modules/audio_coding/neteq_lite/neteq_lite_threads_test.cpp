// Packets in on a network thread while a playout thread pulls and a third
// thread reads the figures, as the receive channel does: under
// ThreadSanitizer these must run clean. The real clock is used, since a
// simulated one read from both threads would order them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite.h"
#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite_test_support.h"
#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"

namespace vesmo {
namespace {

// Both counts come to 12 s of media time: 600 packets of 20 ms against 1200 pulls of 10 ms. No
// loop sleeps, so how inserts and pulls interleave is up to the scheduler, and the checks can't
// depend on which packet is heard.
constexpr int kPackets = 600;
constexpr int kPulls = 1200;

TEST(NetEqLiteThreadsTest, InsertAndPullOnTheirOwnThreads) {
  NetEqLite::Config config;
  config.clock = Clock::GetRealTimeClock();
  // The null log keeps the stub decoder from touching its counters, which are plain ints with no
  // locking.
  config.decoder_factory = test::StubDecoderFactory(nullptr, true);
  NetEqLite neteq(config);
  ASSERT_EQ(neteq.RegisterPayloadType(NetEqLite::kOpus, "opus", 111, 48000), NetEqLite::kOK);
  ASSERT_EQ(neteq.EnableNack(15), NetEqLite::kOK);

  std::atomic<bool> done{false};
  std::thread network([&] {
    RTPHeader header;
    header.payloadType = 111;
    for (int i = 0; i < kPackets; ++i) {
      // Skips 5, 22, 39 and so on, 35 of the 600. Sequence number and timestamp still derive from
      // i, so each skip shows up as a real gap.
      if (i % 17 == 5) continue;  // a few holes for the NACK list
      header.sequenceNumber = static_cast<uint16_t>(i);
      header.timestamp = static_cast<uint32_t>(i * 960);
      // The second byte declares 20 ms, which the stub turns into 20 * 48000 / 1000 = 960 samples,
      // matching the timestamp step. The marker stays below 50, so 4900 plus the 3000 tone fits in
      // int16_t.
      const uint8_t payload[3] = {static_cast<uint8_t>(i % 50), 20, 0};
      EXPECT_EQ(neteq.InsertPacket(header, payload, config.clock->TimeInMilliseconds()), NetEqLite::kOK);
      std::this_thread::yield();
    }
  });
  std::thread control([&] {
    while (!done.load()) {
      neteq.GetNackList(20);
      NetEqNetworkStatistics stats;
      neteq.NetworkStatistics(&stats);
      neteq.PlayoutTimestamp();
      neteq.SetMinimumDelay(40);
      neteq.LeastRequiredDelayMs();
      std::this_thread::yield();
    }
  });
  int wrong = 0;
  std::thread playout([&] {
    for (int i = 0; i < kPulls; ++i) {
      AudioFrame frame;
      neteq.GetAudio(&frame);
      // A pull must give 10 ms at whatever rate the frame reports, for example 480 samples at
      // 48000, even where a hole or an empty buffer left nothing to decode.
      if (frame.samples_per_channel_ != static_cast<size_t>(frame.sample_rate_hz_ / 100)) ++wrong;
      std::this_thread::yield();
    }
  });
  // The control loop ends only once done is set, so it is joined last and overlaps both other
  // threads throughout. Joining playout also makes the plain int wrong readable here.
  network.join();
  playout.join();
  done.store(true);
  control.join();
  EXPECT_EQ(wrong, 0);
}

TEST(NetEqLiteThreadsTest, CodingModuleIncomingPacketAndPlayoutOnTheirOwnThreads) {
  std::unique_ptr<AudioCodingModule> acm = AudioCodingModule::Create(0, Clock::GetRealTimeClock());
  ASSERT_EQ(acm->InitializeReceiver(), 0);
  CodecInst pcmu;
  ASSERT_EQ(AudioCodingModule::Codec("PCMU", &pcmu, 8000, 1), 0);
  ASSERT_EQ(acm->RegisterReceiveCodec(pcmu), 0);
  ASSERT_EQ(acm->EnableNack(15), 0);

  std::atomic<bool> done{false};
  std::thread network([&] {
    WebRtcRTPHeader header;
    header.header.payloadType = static_cast<uint8_t>(pcmu.pltype);
    std::vector<uint8_t> payload(160);
    for (int i = 0; i < kPackets; ++i) {
      if (i % 13 == 3) continue;
      // The sum wraps at 256, so the bytes differ from packet to packet. PCMU holds one sample per
      // byte, so 160 bytes are 20 ms at 8000 Hz and timestamps advance by 160.
      for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i + k);
      header.header.sequenceNumber = static_cast<uint16_t>(i);
      header.header.timestamp = static_cast<uint32_t>(i * 160);
      EXPECT_EQ(acm->IncomingPacket(payload.data(), payload.size(), header), 0);
      acm->GetNackList(20);
      std::this_thread::yield();
    }
  });
  std::thread control([&] {
    while (!done.load()) {
      NetworkStatistics stats;
      acm->GetNetworkStatistics(&stats);
      AudioDecodingCallStats calls;
      acm->GetDecodingCallStatistics(&calls);
      uint32_t timestamp = 0;
      acm->PlayoutTimestamp(&timestamp);
      acm->ReceiveFrequency();
      acm->PlayoutFrequency();
      std::this_thread::yield();
    }
  });
  int wrong = 0;
  std::thread playout([&] {
    for (int i = 0; i < kPulls; ++i) {
      AudioFrame frame;
      // The codec runs at 8000 Hz but 48000 is requested, so 10 ms must arrive as 480 samples.
      if (acm->PlayoutData10Ms(48000, &frame) != 0 || frame.samples_per_channel_ != 480) ++wrong;
      std::this_thread::yield();
    }
  });
  network.join();
  playout.join();
  done.store(true);
  control.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vesmo
