// Once warm, a stream's capture and playout calls allocate nothing: a counting
// global operator new in this test binary counts, on the calling thread only,
// what IncomingCaptureData and GetRenderData allocate. The packets between
// the publishing stream and the shared stream are handed over uncounted.
// The one exception is the capture call that also sends the periodic RTCP
// report (every few seconds): building the compound packet allocates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/api/include/IMediaEngine.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"
#include "vesmo/testing/counting_new.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace WebRTCAudioStream_alloc_test {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;
constexpr int kWarmUpRounds = 300;
constexpr int kCountedRounds = 1000;
constexpr uint8_t kOpusType = 111;

vesmo::CodecInst Opus(size_t channels) {
  vesmo::CodecInst codec{};
  codec.pltype = kOpusType;
  std::snprintf(codec.plname, sizeof(codec.plname), "opus");
  codec.plfreq = kRate;
  codec.pacsize = 960;
  codec.channels = channels;
  codec.rate = 32000;
  codec.pactime = 20;
  return codec;
}

// Hands the publisher's packets to the other stream, outside the count.
struct Link {
  static int32_t Rtp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<Link*>(user);
    const bool was = vesmo::test::counting_new_internal::counting;
    const int64_t saved = vesmo::test::counting_new_internal::allocations;
    vesmo::test::counting_new_internal::counting = false;
    for (int32_t id : self->ids) self->to->IncomingRTP(id, packet, length, nullptr);
    vesmo::test::counting_new_internal::allocations = saved;
    vesmo::test::counting_new_internal::counting = was;
    return 0;
  }
  static int32_t Rtcp(void* user, const uint8_t*, size_t) {
    static_cast<Link*>(user)->rtcp_sent = true;
    return 0;
  }
  WebRTCAudioStream* to = nullptr;
  // Written by the module process thread when its report goes out then.
  std::atomic<bool> rtcp_sent{false};
  std::vector<int32_t> ids;
};

struct StreamCase {
  const char* name;
  int receive_channels;  // each gets every packet
};

class WebRTCAudioStreamAllocationTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WebRTCAudioStreamAllocationTest, CaptureAndPlayoutAllocateNothingOnceWarm) {
  const StreamCase& c = GetParam();
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  vesmo::SimulatedClock clock(int64_t{1'700'000'000'000'000});
  // The links outlive the streams, whose process threads send through them,
  // and the publisher, which sends to the shared stream, goes first.
  Link link;
  Link quiet;
  auto shared = std::make_unique<WebRTCAudioStream>(0, &clock);
  auto publisher = std::make_unique<WebRTCAudioStream>(0, &clock);
  publisher->RegisterSendTransport(SendTransport{&Link::Rtp, &link, &Link::Rtcp, &link});
  shared->RegisterSendTransport(SendTransport{&Link::Rtp, &quiet, &Link::Rtcp, &quiet});

  AudioProcessConfig off{};
  off.mode1_path = "";
  off.mode2_path = "";
  publisher->SetAudioProcessConfig(off);
  ASSERT_NE(publisher->CreateSendChannel("microphone"), nullptr);
  publisher->SetSendBitRate(32000);
  ASSERT_EQ(publisher->SetSendCodecPayload(kOpusType, Opus(2)), 0);
  publisher->SetSendRtpHeaderExtension(true, 2, 1);
  publisher->SetSendRtpHeaderExtension(true, WebRTCAudioStream::kAudioRetransmissionRedExtension,
                                       static_cast<uint8_t>(WebRTCAudioStream::kAudioRetransmissionRedExtension));
  publisher->StartSend();

  for (int k = 0; k < c.receive_channels; ++k) {
    WebRTCAudioRecvChannelAPI* recv = shared->CreateRecvChannel("remote audio");
    ASSERT_NE(recv, nullptr);
    const int32_t id = recv->GetChannelId();
    ASSERT_EQ(shared->SetRecvCodecPayload(id, kOpusType, Opus(2)), 0);
    shared->EnableReceiveRtpHeaderExtension(id, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1);
    shared->StartPlayout(id);
    link.ids.push_back(id);
  }
  link.to = shared.get();

  std::vector<int16_t> tone(static_cast<size_t>(kBlock * 2));
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(((i / 80) % 2 == 0) ? 7000 : -7000);
  AudioCaptureFrame frame{};
  frame.data = tone.data();
  frame.samplesPerChannel = kBlock;
  frame.byteLength = static_cast<uint32_t>(kBlock * 2 * 2);
  frame.sampleRate = kRate;
  frame.channels = 2;
  frame.micLevel = 100;
  std::vector<int16_t> out(static_cast<size_t>(kBlock * 2));
  int32_t samples_per_channel = 0;
  int32_t channels = 0;

  int64_t capture_allocations = 0;
  int64_t rtcp_call_allocations = 0;
  int rtcp_calls = 0;
  int64_t render_allocations = 0;
  for (int round = 0; round < kWarmUpRounds + kCountedRounds; ++round) {
    const bool counted = round >= kWarmUpRounds;
    {
      link.rtcp_sent = false;
      std::optional<vesmo::test::AllocationCount> count;
      if (counted) count.emplace();
      EXPECT_EQ(publisher->IncomingCaptureData(&frame), 0);
      if (counted && link.rtcp_sent) {
        ++rtcp_calls;
        rtcp_call_allocations += count->value();
      } else if (counted) {
        capture_allocations += count->value();
      }
    }
    clock.AdvanceTimeMilliseconds(10);
    {
      std::optional<vesmo::test::AllocationCount> count;
      if (counted) count.emplace();
      EXPECT_EQ(shared->GetRenderData(out.data(), static_cast<int32_t>(out.size() * 2), samples_per_channel, channels),
                0);
      if (counted) render_allocations += count->value();
    }
  }
  std::printf("[ figures  ] %d calls each after %d warm-up rounds: IncomingCaptureData %lld allocations "
              "(%d calls sending RTCP: %lld), GetRenderData %lld\n",
              kCountedRounds, kWarmUpRounds, static_cast<long long>(capture_allocations), rtcp_calls,
              static_cast<long long>(rtcp_call_allocations), static_cast<long long>(render_allocations));
  EXPECT_EQ(samples_per_channel, kBlock);
  // The report goes out on the capture call or on the module's process
  // thread, whichever comes first, so the window may hold none.
  EXPECT_EQ(capture_allocations, 0);
  EXPECT_EQ(render_allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Playout, WebRTCAudioStreamAllocationTest,
                         ::testing::Values(StreamCase{"OneReceiveChannel", 1}, StreamCase{"SixReceiveChannels", 6}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace WebRTCAudioStream_alloc_test
}  // namespace ime
