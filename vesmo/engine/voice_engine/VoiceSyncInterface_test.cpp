/*
 * Tests the voice sync object together with the channel registry behind it, and the RTCP
 * statistics proxy. Channels are made through their API wrapper, which enters them in the registry
 * for as long as the handle lives. The cases cover unknown and deleted ids, forwarding to a live
 * channel, a deletion racing a call, and the registry's rule for duplicate ids.
 */
#include "vesmo/engine/voice_engine/VoiceSyncInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/RecvChannelRegistry.h"
#include "vesmo/engine/voice_engine/RtcpStatisticsProxy.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace ime {
namespace {

// Supplies the clock, receive statistics and RTP module that the channels under test borrow.
// Handles are local to the tests, so they are gone before these members are destroyed.
class VoiceSyncTest : public ::testing::Test {
 protected:
  VoiceSyncTest() : clock_(1'000'000) {
    receive_statistics_ = vesmo::ReceiveStatistics::Create(&clock_);
    vesmo::RtpRtcp::Configuration config;
    config.audio = true;
    config.clock = &clock_;
    config.receive_statistics = receive_statistics_.get();
    rtp_rtcp_ = vesmo::RtpRtcp::CreateRtpRtcp(config);
  }

  std::unique_ptr<WebRTCAudioRecvChannelAPI> Make(int32_t id) {
    return std::make_unique<WebRTCAudioRecvChannelAPI>(nullptr, id, rtp_rtcp_.get(), receive_statistics_.get(),
                                                       nullptr, &clock_);
  }

  // Declared first and so destroyed last, because the statistics and the RTP module hold its
  // address.
  vesmo::SimulatedClock clock_;
  std::unique_ptr<vesmo::ReceiveStatistics> receive_statistics_;
  std::unique_ptr<vesmo::RtpRtcp> rtp_rtcp_;
};

// One forwarding method reduced to a common signature, so that a single test body covers them all.
struct SyncOperation {
  const char* name;
  std::function<int32_t(VoiceSyncInterface*, int32_t)> call;
};

void PrintTo(const SyncOperation& op, std::ostream* os) { *os << op.name; }

const SyncOperation kOperations[] = {
    {"set_minimum_playout_delay", [](VoiceSyncInterface* s, int32_t id) { return s->SetMinimumPlayoutDelay(id, 10); }},
    {"get_delay_estimate", [](VoiceSyncInterface* s, int32_t id) { return s->GetDelayEstimate(id); }},
    {"get_least_required_delay", [](VoiceSyncInterface* s, int32_t id) { return s->GetLeastRequiredDelayMs(id); }},
    {"get_playout_timestamp",
     [](VoiceSyncInterface* s, int32_t id) {
       uint32_t timestamp = 0;
       return s->GetPlayoutTimestamp(id, &timestamp);
     }},
    {"get_rtp_rtcp",
     [](VoiceSyncInterface* s, int32_t id) {
       vesmo::RtpRtcp* module = nullptr;
       vesmo::RtpReceiver* receiver = nullptr;
       return s->GetRtpRtcp(id, &module, &receiver);
     }},
};

// Combines the fixture with a parameter, which TEST_P needs when the fixture does not itself
// derive from TestWithParam.
class UnknownChannelTest : public VoiceSyncTest, public ::testing::WithParamInterface<SyncOperation> {};

TEST_P(UnknownChannelTest, NeverCreatedAndDeletedIdsGiveMinusOne) {
  VoiceSyncInterface* sync = VoiceSyncInterface::Instance();
  // An id for which this test has made no channel.
  EXPECT_EQ(-1, GetParam().call(sync, 987654));
  auto handle = Make(4242);
  // Shows that the id was really registered, so the -1 after the reset comes from the deletion.
  ASSERT_TRUE(RecvChannelRegistry::Contains(4242));
  handle.reset();
  EXPECT_FALSE(RecvChannelRegistry::Contains(4242));
  EXPECT_EQ(-1, GetParam().call(sync, 4242));
}

INSTANTIATE_TEST_SUITE_P(Operations, UnknownChannelTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<SyncOperation>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(VoiceSyncTest, ForwardsToTheLiveChannel) {
  auto handle = Make(4300);
  VoiceSyncInterface* sync = VoiceSyncInterface::Instance();
  // 10000 ms is the largest delay accepted; 10001 on the next line is refused by the channel
  // itself, not by the lookup.
  EXPECT_EQ(0, sync->SetMinimumPlayoutDelay(4300, 10000));
  EXPECT_EQ(-1, sync->SetMinimumPlayoutDelay(4300, 10001));
  EXPECT_EQ(0, sync->GetDelayEstimate(4300));  // no packet yet
  uint32_t timestamp = 0;
  EXPECT_EQ(-1, sync->GetPlayoutTimestamp(4300, &timestamp));  // no playout yet
  vesmo::RtpRtcp* module = nullptr;
  vesmo::RtpReceiver* receiver = nullptr;
  EXPECT_EQ(0, sync->GetRtpRtcp(4300, &module, &receiver));
  // The channel hands out the very module it was built with, not a wrapper.
  EXPECT_EQ(rtp_rtcp_.get(), module);
  EXPECT_NE(nullptr, receiver);
}

TEST_F(VoiceSyncTest, PlayoutBufferSizeIsNeverKnown) {
  // A nonzero start value proves that the call writes the 0.
  int buffer_ms = 77;
  EXPECT_EQ(-1, VoiceSyncInterface::Instance()->GetPlayoutBufferSize(&buffer_ms));
  EXPECT_EQ(0, buffer_ms);
}

TEST_F(VoiceSyncTest, ReleaseAnyNumberOfTimesKeepsItUsable) {
  auto handle = Make(4400);
  VoiceSyncInterface* sync = VoiceSyncInterface::Instance();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, sync->Release());
  // Release must neither destroy nor replace the object, so the pointer stays the same.
  EXPECT_EQ(sync, VoiceSyncInterface::Instance());
  EXPECT_EQ(0, sync->SetMinimumPlayoutDelay(4400, 20));
}

// Lookup and call are one guarded step: a deletion on another thread never
// leaves the synchronisation thread with a freed channel.
TEST_F(VoiceSyncTest, DeletionRacingSetMinimumPlayoutDelay) {
  VoiceSyncInterface* sync = VoiceSyncInterface::Instance();
  // Repeated because one round may miss the overlap between deletion and call.
  for (int round = 0; round < 20; ++round) {
    auto handle = Make(4500);
    std::atomic<bool> go{false};
    std::thread caller([&] {
      // Spins until the main thread is about to delete the channel, so that both start close
      // together despite the cost of starting a thread.
      while (!go.load()) {
      }
      for (int i = 0; i < 200; ++i) {
        const int32_t result = sync->SetMinimumPlayoutDelay(4500, i);
        // Both results are right: 0 while the channel is still registered, -1 afterwards. The
        // delays of 0 to 199 ms are within the limit, so the range check is not what gives -1.
        ASSERT_TRUE(result == 0 || result == -1);
      }
    });
    go.store(true);
    handle.reset();
    caller.join();
    // Once the handle is gone and the caller has joined, the answer no longer depends on timing.
    EXPECT_EQ(-1, sync->SetMinimumPlayoutDelay(4500, 1));
  }
}

TEST(RecvChannelRegistryTest, KeepsTheFirstEntryOfAnId) {
  // Made-up addresses are enough, because the registry compares and hands out pointers without
  // using the object, and the lambda just takes its address.
  auto* first = reinterpret_cast<WebRTCAudioRecvChannel*>(0x1000);
  auto* second = reinterpret_cast<WebRTCAudioRecvChannel*>(0x2000);
  RecvChannelRegistry::Insert(9001, first);
  RecvChannelRegistry::Insert(9001, second);
  WebRTCAudioRecvChannel* found = nullptr;
  // The 7 shows that the lambda's own result is passed through.
  EXPECT_EQ(7, RecvChannelRegistry::WithChannel(9001, [&](WebRTCAudioRecvChannel& c) {
              found = &c;
              return 7;
            }));
  EXPECT_EQ(first, found);
  RecvChannelRegistry::Erase(9001, second);  // not its entry
  EXPECT_TRUE(RecvChannelRegistry::Contains(9001));
  RecvChannelRegistry::Erase(9001, first);
  EXPECT_FALSE(RecvChannelRegistry::Contains(9001));
}

// Jitter goes 300, then 100, so the last value is 100 and the maximum 300. The 900 from another
// SSRC must change neither.
TEST(RtcpStatisticsProxyTest, KeepsItsSsrcAndTheLargestJitter) {
  RtcpStatisticsProxy proxy(0xABCD);
  vesmo::RtcpStatistics stats;
  stats.jitter = 300;
  stats.fraction_lost = 12;
  proxy.StatisticsUpdated(stats, 0xABCD);
  stats.jitter = 100;
  proxy.StatisticsUpdated(stats, 0xABCD);
  stats.jitter = 900;
  stats.fraction_lost = 99;
  proxy.StatisticsUpdated(stats, 0x1111);  // another source: ignored
  EXPECT_EQ(100u, proxy.GetStats().jitter);
  EXPECT_EQ(12, proxy.GetStats().fraction_lost);
  EXPECT_EQ(300u, proxy.GetMaxJitter());
}

}  // namespace
}  // namespace ime
