/*
 * Checks the handle against a real channel, RTP module and audio processing module, with a
 * simulated clock and a capturing transport in place of live ones. Each test builds its own handle
 * on the fixture's modules, then looks past it, through channel(), the RTP module or the
 * processing module, to see what arrived.
 */
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannelAPI.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_coding/codec_record_test_support.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/capturing_transport.h"
#include "vesmo/voice/test_tone.h"

namespace ime {
namespace {

class SendChannelApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtp_ = vesmo::test::SendingAudioRtpRtcp(&clock_, &transport_);
    apm_ = vesmo::AudioProcessing::Create(true);
  }

  // Members are destroyed in reverse order, so the clock and transport, whose addresses the RTP
  // module is given, outlive it.
  vesmo::SimulatedClock clock_{1'000'000'000};
  vesmo::test::CapturingTransport transport_;
  std::unique_ptr<vesmo::RtpRtcp> rtp_;
  std::unique_ptr<vesmo::AudioProcessing> apm_;
};

TEST_F(SendChannelApiTest, KeepsTheModulesSsrcAndTheChannelId) {
  // Must come before the handle is built, because the constructor reads the SSRC only once.
  rtp_->SetSSRC(0x12345678);
  WebRTCAudioSendChannelAPI handle(nullptr, 9, rtp_.get(), apm_.get(), nullptr, &clock_, 0);
  EXPECT_EQ(handle.SSRC(), 0x12345678u);
  EXPECT_EQ(rtp_->SSRC(), 0x12345678u);
  EXPECT_EQ(handle.GetChannelId(), 9);
  EXPECT_EQ(handle.channel()->GetChannelId(), 9);
}

TEST_F(SendChannelApiTest, CaptureAlwaysCarriesTheFixedDelay) {
  WebRTCAudioSendChannelAPI handle(nullptr, 9, rtp_.get(), apm_.get(), nullptr, &clock_, 0);
  // 160 samples at 16000 Hz make 10 ms, the same length as the tone pushed below.
  ASSERT_EQ(handle.SetSendCodecPayload(108, vesmo::test::Record("L16", 108, 16000, 160, 1, 256000)), 0);
  const std::vector<int16_t> tone = vesmo::test::Tone(16000, 400.0, {3000.0}, 160);
  int32_t level = 100;
  // None of these delays equals 50, so a forwarded one would fail the check; the streamed value
  // names the case.
  for (int32_t delay : {0, 200, 450}) {
    ASSERT_EQ(handle.PushCaptureData(tone.data(), 160, 16000, 1, delay, 0, &level, false, 0), 0);
    EXPECT_EQ(apm_->stream_delay_ms(), WebRTCAudioSendChannelAPI::kCaptureDelayMs) << delay;
  }
}

TEST_F(SendChannelApiTest, ForwardsSettingsAndQueries) {
  WebRTCAudioSendChannelAPI handle(nullptr, 9, rtp_.get(), apm_.get(), nullptr, &clock_, 0);
  // The three values differ from each other and from the channel's defaults (1.0, 1.0 and 0.5), so
  // a call forwarded to the wrong setter or getter would show.
  EXPECT_EQ(handle.SetChannelInputVolumeScaling(1.2f), 0);
  EXPECT_EQ(handle.SetChannelAuxiliaryInputVolumeScaling(0.7f), 0);
  EXPECT_EQ(handle.SetChannelAuxiliaryMixVolumeRatio(0.9f), 0);
  float value = 0.0f;
  EXPECT_EQ(handle.GetChannelInputVolumeScaling(&value), 0);
  EXPECT_FLOAT_EQ(value, 1.2f);
  EXPECT_EQ(handle.GetChannelAuxiliaryInputVolumeScaling(&value), 0);
  EXPECT_FLOAT_EQ(value, 0.7f);
  EXPECT_EQ(handle.GetChannelAuxiliaryMixVolumeRatio(&value), 0);
  EXPECT_FLOAT_EQ(value, 0.9f);
  EXPECT_EQ(handle.SetMute(true), 0);
  EXPECT_TRUE(handle.channel()->Mute());
  // 24000 differs from the initial 64000, so the check cannot pass on the default.
  EXPECT_EQ(handle.SetSendBitRate(24000), 0);
  EXPECT_EQ(handle.channel()->CurrentBitrate(), 24000);
  EXPECT_EQ(handle.StartSend(), 0);
  EXPECT_EQ(handle.channel()->SendState(), WebRTCAudioSendChannel::kSendStateSending);
  EXPECT_EQ(handle.StopSend(), 0);
  EXPECT_EQ(handle.channel()->SendState(), WebRTCAudioSendChannel::kSendStateStopped);
  // Starting at -1 proves the call wrote the level; with no audio pushed, it is 0.
  int32_t level = -1;
  EXPECT_EQ(handle.GetSpeechInputLevel(&level), 0);
  EXPECT_EQ(level, 0);
}

}  // namespace
}  // namespace ime
