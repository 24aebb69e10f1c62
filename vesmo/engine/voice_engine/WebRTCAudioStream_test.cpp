/*
 * Drives a WebRTCAudioStream through its public calls and checks return codes, log lines,
 * statistics and what reaches the two outer sides, the engine core and the send transport. Both
 * sides are replaced by recorders, and time comes from a simulated clock that moves when a test
 * advances it, so rates can be compared exactly. The usual order is configuration, send channel,
 * codec, start, then captured frames; deleting the send channel drops the configuration, so it
 * must be set again before the next one. Several tests run a table of steps on one stream, where a
 * row depends on the rows before it.
 */
#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/common/engine_channel_counter.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannelAPI.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

// Records what the stream tells its engine core. The callbacks take the mutex because the playout
// thread of the shared stream test calls in while the test thread creates and deletes send
// channels.
class FakeEngineCore : public AudioStreamEngineCore {
 public:
  void OnAudioSendChannelChanged(const void* stream, bool created) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps the calls in order as created or deleted flags, so a test can compare the whole
    // history, such as true, false, true.
    send_channel_changes.push_back(created);
    last_stream = stream;
  }
  void ReportStreamQuality(const void* stream, uint8_t fraction_lost, int64_t rtt_ms) override {
    std::lock_guard<std::mutex> lock(mutex);
    qualities.push_back({fraction_lost, rtt_ms});
    last_stream = stream;
  }
  void ProcessAuxiliaryReverseStream(const vesmo::AudioFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++reverse_frames;
    last_reverse_rate = frame.sample_rate_hz_;
  }

  std::mutex mutex;
  std::vector<bool> send_channel_changes;
  std::vector<std::pair<uint8_t, int64_t>> qualities;
  int reverse_frames = 0;
  int last_reverse_rate = 0;
  const void* last_stream = nullptr;
};

// The SDK's side of the send transport.
struct TransportRecorder {
  // The transport takes plain function pointers, so the recorder travels as the user pointer and
  // is cast back here.
  static int32_t Rtp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<TransportRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    // Copies the bytes, so a test can look at the packet after the call has returned.
    self->rtp.emplace_back(packet, packet + length);
    // The packet is recorded before the result is returned, so a send that is made to fail still
    // shows up in the list.
    return self->rtp_result;
  }
  static int32_t Rtcp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<TransportRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->rtcp.emplace_back(packet, packet + length);
    return self->rtcp_result;
  }
  SendTransport transport() { return SendTransport{&Rtp, this, &Rtcp, this}; }

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
  // 0 lets a send succeed; a test sets -1 to make the stream see a failing transport.
  int32_t rtp_result = 0;
  int32_t rtcp_result = 0;
};

// Mind the order of the arguments: noise suppression, gain control, echo cancellation.
// ProcessConfig(false, true, false) therefore turns on gain control alone. The two AI features
// stay off in all configurations built here.
AudioProcessConfig ProcessConfig(bool ans, bool agc, bool aec) {
  AudioProcessConfig config{};
  config.ans_enable = ans;
  config.agc_enable = agc;
  config.aec_enable = aec;
  config.ains_enable = false;
  config.aiaec_enable = false;
  config.mode1_path = "";
  config.mode2_path = "";
  return config;
}

class AudioStreamTest : public ::testing::Test {
 protected:
  // The core is set before the stream is handed out, so the first send channel is already reported
  // to it. The stream keeps pointers to the fixture's clock and core; as a local of the test body
  // it is gone before they are.
  std::unique_ptr<WebRTCAudioStream> MakeStream(int32_t type) {
    auto stream = std::make_unique<WebRTCAudioStream>(type, &clock_);
    stream->SetEngineCore(&core_);
    return stream;
  }

  vesmo::SimulatedClock clock_{1000000000};
  FakeEngineCore core_;
  vesmo::test::LogCapture log_;
};

TEST_F(AudioStreamTest, ConstructionSetsUpTheModule) {
  auto stream = MakeStream(0);
  EXPECT_EQ(stream->BoostKind(), 16);
  EXPECT_EQ(stream->rtp_rtcp()->RTCP(), vesmo::kRtcpCompound);
  EXPECT_TRUE(stream->rtp_rtcp()->RtcpXrRrtrStatus());
  EXPECT_FALSE(stream->configured());
  EXPECT_FALSE(stream->started());
  // The text stops at the 0X prefix because the address after it differs from run to run.
  EXPECT_TRUE(log_.Contains("WebRTCAudioStream ctor, audio stream type: 0, this:0X"));
  // Destroyed by hand so that the destructor's line can be checked inside the test, while the
  // capture is still at work.
  stream.reset();
  EXPECT_TRUE(log_.Contains("WebRTCAudioStream dtor, audio stream type: 0, this:0X"));
}

struct ModuleCase {
  const char* name;
  int32_t type;
  bool main;
  bool auxiliary;
};

class AudioStreamModuleTest : public AudioStreamTest, public ::testing::WithParamInterface<ModuleCase> {};

// All three features are asked for in every case, so a module that is absent is absent because of
// the stream type and not because nothing was enabled.
TEST_P(AudioStreamModuleTest, SendChannelBringsTheModulesOfItsType) {
  const ModuleCase& c = GetParam();
  auto stream = MakeStream(c.type);
  ASSERT_EQ(stream->SetAudioProcessConfig(ProcessConfig(true, true, true)), 0);
  ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
  EXPECT_EQ(stream->main_processing_module() != nullptr, c.main);
  EXPECT_EQ(stream->auxiliary_processing_module() != nullptr, c.auxiliary);
  EXPECT_TRUE(stream->started());
  ASSERT_EQ(core_.send_channel_changes.size(), 1u);
  EXPECT_TRUE(core_.send_channel_changes[0]);
  // Deleting resets the stream to its state before the configuration: both modules go, and with no
  // receive channel present the stream also stops counting as started.
  EXPECT_EQ(stream->DeleteSendChannel(), 0);
  EXPECT_EQ(stream->main_processing_module(), nullptr);
  EXPECT_EQ(stream->auxiliary_processing_module(), nullptr);
  EXPECT_FALSE(stream->configured());
  EXPECT_FALSE(stream->started());
  ASSERT_EQ(core_.send_channel_changes.size(), 2u);
  EXPECT_FALSE(core_.send_channel_changes[1]);
  // A new send channel needs a new configuration.
  EXPECT_EQ(stream->CreateSendChannel("mic"), nullptr);
  EXPECT_TRUE(log_.Contains("CreateSendChannel fail, not config apm, this:0X"));
}

INSTANTIATE_TEST_SUITE_P(Types, AudioStreamModuleTest,
                         ::testing::Values(ModuleCase{"MicrophoneHasMain", 0, true, false},
                                           ModuleCase{"ScreenAudioHasAuxiliary", 1, false, true},
                                           ModuleCase{"OtherHasNone", 2, false, false}),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                           // The name becomes part of the test's name, where gtest accepts
                           // letters, digits and underscores and wants no duplicates.
                           return std::string(info.param.name);
                         });

TEST_F(AudioStreamTest, SecondSendChannelReplacesTheFirst) {
  auto stream = MakeStream(0);
  stream->SetAudioProcessConfig(ProcessConfig(true, true, true));
  WebRTCAudioSendChannelAPI* first = stream->CreateSendChannel("one");
  ASSERT_NE(first, nullptr);
  // Copied now because the replacement deletes the first channel, and its pointer must not be used
  // afterwards.
  const int32_t first_id = first->GetChannelId();
  // No second configuration is needed here: a replacement keeps the one in place, unlike
  // DeleteSendChannel, which drops it.
  WebRTCAudioSendChannelAPI* second = stream->CreateSendChannel("two");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(stream->send_channel(), second);
  EXPECT_NE(stream->main_processing_module(), nullptr);
  // Ids keep growing, so a replacement never answers to the id of the channel it took over from.
  EXPECT_GT(second->GetChannelId(), first_id);
  EXPECT_TRUE(log_.Contains(", Send channel already exit, delete it and recreat"));
  EXPECT_EQ(stream->DeleteSendChannel(), 0);
}

// The core counts the send channels that exist, so it hears of each one
// once: a replacement, a deletion of nothing and the stream's end are told
// as what they do to that number.
TEST_F(AudioStreamTest, CoreHearsOfEachSendChannelOnce) {
  struct Step {
    const char* name;
    int action;  // 0 create, 1 delete, 2 destroy the stream
    // The full history after the step, not just what the step added. An entry equal to the one
    // before it means the step told the core nothing.
    std::vector<bool> changes;
  };
  // The steps build on each other. Replacing leaves the number of send channels at one, so the
  // history stays {true}; the deletion adds false, and the second deletion finds nothing and adds
  // no entry although it returns 0.
  const Step steps[] = {
      {"first_creation_is_told", 0, {true}},
      {"replacement_is_none_more", 0, {true}},
      {"deletion_is_told", 1, {true, false}},
      {"deleting_nothing_is_not_told", 1, {true, false}},
      {"new_channel_is_told", 0, {true, false, true}},
      {"stream_end_takes_its_channel", 2, {true, false, true, false}},
  };
  auto stream = MakeStream(0);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.action == 0) {
      // Set before each creation because a deletion in an earlier step has dropped the
      // configuration; for the replacement it is merely repeated.
      stream->SetAudioProcessConfig(ProcessConfig(true, true, true));
      ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
    } else if (step.action == 1) {
      EXPECT_EQ(stream->DeleteSendChannel(), 0);
    } else {
      // The stream still holds a send channel here, and its end must report that channel as
      // deleted. No step can follow, as the pointer is empty from now on.
      stream.reset();
    }
    std::lock_guard<std::mutex> lock(core_.mutex);
    EXPECT_EQ(core_.send_channel_changes, step.changes);
  }
}

TEST_F(AudioStreamTest, CreateSendChannelWithoutConfigurationFails) {
  auto stream = MakeStream(0);
  // The missing configuration is what refuses the call. The null name is tolerated, and the line
  // announcing the call is still logged.
  EXPECT_EQ(stream->CreateSendChannel(nullptr), nullptr);
  EXPECT_TRUE(log_.Contains(", audio stream type = 0, channel_name = "));
  EXPECT_TRUE(core_.send_channel_changes.empty());
}

TEST_F(AudioStreamTest, MainModuleFollowsTheConfiguration) {
  auto stream = MakeStream(0);
  // Gain control alone is requested, yet the high-pass filter is expected on: the main module gets
  // it whatever the configuration says. The suppression level and the analog range 0 to 255 are
  // likewise set independently of the switches.
  stream->SetAudioProcessConfig(ProcessConfig(false, true, false));
  ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
  vesmo::AudioProcessing* apm = stream->main_processing_module();
  ASSERT_NE(apm, nullptr);
  EXPECT_TRUE(apm->high_pass_filter()->is_enabled());
  EXPECT_FALSE(apm->echo_cancellation()->is_enabled());
  EXPECT_FALSE(apm->echo_cancellation()->is_drift_compensation_enabled());
  EXPECT_FALSE(apm->noise_suppression()->is_enabled());
  EXPECT_EQ(apm->noise_suppression()->level(), vesmo::NoiseSuppression::kHigh);
  EXPECT_TRUE(apm->gain_control()->is_enabled());
  EXPECT_EQ(apm->gain_control()->mode(), vesmo::GainControl::kAdaptiveAnalog);
  EXPECT_EQ(apm->gain_control()->analog_level_minimum(), 0);
  EXPECT_EQ(apm->gain_control()->analog_level_maximum(), 255);
  EXPECT_FALSE(apm->ai_echo_cancellation()->is_enabled());
  // A new configuration reaches the live module.
  stream->SetAudioProcessConfig(ProcessConfig(true, false, true));
  // Read through the pointer taken before the change, so this also shows that the module was
  // reconfigured in place and not replaced.
  EXPECT_TRUE(apm->noise_suppression()->is_enabled());
  EXPECT_FALSE(apm->gain_control()->is_enabled());
  EXPECT_TRUE(log_.Contains("ConfigAudioProcess,enableApm this:0X"));
  EXPECT_TRUE(log_.Contains(", ans-enable:1, aec-enable:1, agc-enable:0, ains-enable:0, hp-enable:1, aiaec-enable:0"));
}

TEST_F(AudioStreamTest, AuxiliaryModuleGetsTheFixedSetting) {
  auto stream = MakeStream(1);
  // Everything is requested, but the auxiliary module ignores the switches: echo cancellation is
  // on and the high-pass filter, noise suppression and gain control are off.
  stream->SetAudioProcessConfig(ProcessConfig(true, true, true));
  ASSERT_NE(stream->CreateSendChannel("screen"), nullptr);
  vesmo::AudioProcessing* apm = stream->auxiliary_processing_module();
  ASSERT_NE(apm, nullptr);
  EXPECT_FALSE(apm->high_pass_filter()->is_enabled());
  EXPECT_TRUE(apm->echo_cancellation()->is_enabled());
  EXPECT_FALSE(apm->echo_cancellation()->is_drift_compensation_enabled());
  EXPECT_FALSE(apm->noise_suppression()->is_enabled());
  EXPECT_FALSE(apm->gain_control()->is_enabled());
  EXPECT_EQ(apm->gain_control()->mode(), vesmo::GainControl::kAdaptiveAnalog);
}

// --------------------------------------------------------------------------
// Scalings.

TEST_F(AudioStreamTest, ScalingsWithoutSendChannelAreStoredAndRangeChecked) {
  auto stream = MakeStream(0);
  struct Row {
    const char* name;
    // Pointers to members let one loop check three pairs of calls that differ in range and initial
    // value.
    int32_t (WebRTCAudioStream::*set)(float);
    int32_t (WebRTCAudioStream::*get)(float&);
    float initial;
    float refused_low;
    float refused_high;
    float accepted;
  };
  const Row rows[] = {
      {"Input", &WebRTCAudioStream::SetChannelInputVolumeScaling, &WebRTCAudioStream::GetChannelInputVolumeScaling,
       1.0f, -0.1f, 1.6f, 1.2f},
      {"AuxiliaryInput", &WebRTCAudioStream::SetChannelAuxiliaryInputVolumeScaling,
       &WebRTCAudioStream::GetChannelAuxiliaryInputVolumeScaling, 1.0f, -0.1f, 1.51f, 0.3f},
      {"AuxiliaryMixRatio", &WebRTCAudioStream::SetChannelAuxiliaryMixVolumeRatio,
       &WebRTCAudioStream::GetChannelAuxiliaryMixVolumeRatio, 0.5f, -0.1f, 1.01f, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Outside all the ranges, so a match with the initial value proves that the getter wrote to it
    // in spite of returning -1.
    float value = -1.0f;
    // Without a send channel the getter returns -1 but still hands out the stored value. The
    // setter is different: it returns 0 for a value in range and stores it, and -1 means the value
    // was refused.
    EXPECT_EQ((stream.get()->*row.get)(value), -1);
    EXPECT_FLOAT_EQ(value, row.initial);
    EXPECT_EQ((stream.get()->*row.set)(row.refused_low), -1);
    EXPECT_EQ((stream.get()->*row.set)(row.refused_high), -1);
    EXPECT_EQ((stream.get()->*row.get)(value), -1);
    EXPECT_FLOAT_EQ(value, row.initial) << "a refused value changes nothing";
    EXPECT_EQ((stream.get()->*row.set)(row.accepted), 0);
    EXPECT_EQ((stream.get()->*row.get)(value), -1);
    EXPECT_FLOAT_EQ(value, row.accepted);
  }
  EXPECT_TRUE(log_.Contains(", scale value is not correct!"));
  EXPECT_TRUE(log_.Contains(", scale value is not correct! scaling=1.51"));
  EXPECT_TRUE(log_.Contains(", ratio value is not correct! ratio=1.01"));
  EXPECT_TRUE(log_.Contains(", send channel do not eixt"));
  EXPECT_TRUE(log_.Contains(", no send channel,return default value"));
}

TEST_F(AudioStreamTest, MixedOutputScalingRange) {
  auto stream = MakeStream(0);
  EXPECT_FLOAT_EQ(stream->GetMixedOutputVolumeScaling(), 1.0f);
  EXPECT_EQ(stream->SetMixedOutputVolumeScaling(1.6f), -1);
  EXPECT_EQ(stream->SetMixedOutputVolumeScaling(-0.5f), -1);
  EXPECT_FLOAT_EQ(stream->GetMixedOutputVolumeScaling(), 1.0f);
  EXPECT_EQ(stream->SetMixedOutputVolumeScaling(1.5f), 0);
  EXPECT_FLOAT_EQ(stream->GetMixedOutputVolumeScaling(), 1.5f);
  EXPECT_TRUE(log_.Contains("SetMixedOutputVolumeScaling, this:0X"));
}

// --------------------------------------------------------------------------
// Send RTP and RTCP configuration.

TEST_F(AudioStreamTest, SendRtxConfigurationReachesTheModule) {
  auto stream = MakeStream(0);
  // Enabling retransmission also turns on packet storing, since a packet can be sent again only if
  // it was kept. The SSRC 0x1234 appears in the log in decimal, as 4660.
  EXPECT_EQ(stream->SetSendRtxConfigure(true, 111, 0x1234, 112), 0);
  EXPECT_EQ(stream->rtp_rtcp()->RtxSsrc(), 0x1234u);
  EXPECT_EQ(stream->rtp_rtcp()->RtxSendStatus(), vesmo::kRtxRetransmitted);
  EXPECT_TRUE(stream->rtp_rtcp()->StorePackets());
  EXPECT_TRUE(log_.Contains("WebRTCAudioStream::SetSendRtxConfigure enable 1 ,rtp_payload 111 ,rtx_ssrc 4660 "
                            ",rtx_payload 112"));
  // Switching off clears the mode and the storing but passes an SSRC of 0, which is skipped, so
  // the earlier 0x1234 survives.
  EXPECT_EQ(stream->SetSendRtxConfigure(false, 111, 0, 112), 0);
  EXPECT_EQ(stream->rtp_rtcp()->RtxSsrc(), 0x1234u) << "an SSRC of 0 is not set";
  EXPECT_EQ(stream->rtp_rtcp()->RtxSendStatus(), vesmo::kRtxOff);
  EXPECT_FALSE(stream->rtp_rtcp()->StorePackets());
}

TEST_F(AudioStreamTest, SendHeaderExtensions) {
  auto stream = MakeStream(0);
  struct Row {
    const char* name;
    bool enable;
    int32_t type;
    uint8_t id;
    int32_t result;
  };
  // The rows share one stream and must keep their order: the second audio level row needs the
  // first one's registration to replace, and the last one removes it and expects -1. Type 240
  // gives 0 whether enable is set or not.
  const Row rows[] = {
      {"RedundancyDisabledStillSwitchesItOn", false, 240, 240, 0},
      {"RedundancyEnabled", true, 240, 240, 0},
      {"AudioLevelRegistered", true, 2, 1, 0},
      {"AudioLevelAgainReplacesIt", true, 2, 1, 0},
      {"AudioLevelDisabledIsRemoved", false, 2, 1, -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(stream->SetSendRtpHeaderExtension(row.enable, row.type, row.id), row.result) << row.name;
  }
}

TEST_F(AudioStreamTest, SendTransportCarriesAndCountsPackets) {
  auto stream = MakeStream(0);
  // The first byte 0x80 marks RTP version 2 and the rest is zero: a 12-byte header and 8 bytes of
  // payload.
  const uint8_t packet[20] = {0x80};
  const vesmo::PacketOptions options;
  // With no transport registered the stream has nowhere to send, and each of the two calls fails
  // with its own log line.
  EXPECT_FALSE(stream->SendRtp(packet, sizeof(packet), options, 0));
  EXPECT_TRUE(log_.Contains(", send rtp func/id is null."));
  EXPECT_FALSE(stream->SendRtcp(packet, sizeof(packet)));
  EXPECT_TRUE(log_.Contains(", send rtcp func/id is null."));

  TransportRecorder sdk;
  stream->SetAudioProcessConfig(ProcessConfig(false, false, false));
  ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
  EXPECT_EQ(stream->RegisterSendTransport(sdk.transport()), 0);
  // Taken as a baseline, so that RTCP which may have gone out during the setup does not disturb
  // the count below.
  const size_t rtcp_before = sdk.rtcp.size();
  EXPECT_TRUE(stream->SendRtp(packet, sizeof(packet), options, clock_.TimeInMilliseconds() - 20));
  EXPECT_TRUE(stream->SendRtcp(packet, 8));
  sdk.rtp_result = -1;
  sdk.rtcp_result = -1;
  EXPECT_FALSE(stream->SendRtp(packet, sizeof(packet), options, 0));
  EXPECT_TRUE(log_.Contains("SendRtp failed"));
  EXPECT_FALSE(stream->SendRtcp(packet, 8));
  EXPECT_TRUE(log_.Contains("SendRtcpPacket, this:0X"));
  // Two, because the recorder also keeps the packet whose send it reported as failed. The
  // statistics below differ on purpose and count one.
  EXPECT_EQ(sdk.rtp.size(), 2u);
  EXPECT_EQ(sdk.rtcp.size() - rtcp_before, 2u);

  clock_.AdvanceTimeMilliseconds(1000);
  AudioQOSStatistics statistics;
  ASSERT_EQ(stream->GetAudioSendQOSStatistics(&statistics), 0);
  EXPECT_EQ(statistics.secondRate, 1) << "only the packet that went out counts";
  // The rate is in whole kbit/s: a single packet of 20 bytes is 160 bits in one second, which
  // comes out as 0.
  EXPECT_EQ(statistics.outputBitrate, 0);
}

// --------------------------------------------------------------------------
// Sizes from the SDK.

struct CaptureCase {
  const char* name;
  int32_t samples_per_channel;
  int32_t channels;
  int32_t rate;
  bool refused;
};

class AudioStreamCaptureSizeTest : public AudioStreamTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(AudioStreamCaptureSizeTest, FramesOutsideTheLimitsAreRefused) {
  const CaptureCase& c = GetParam();
  auto stream = MakeStream(0);
  // Large enough for the biggest frame in the table, 1921 * 2 = 3842 values, so the data always
  // covers the claimed size.
  std::vector<int16_t> samples(8000, 0);
  AudioCaptureFrame frame{};
  frame.data = samples.data();
  frame.samplesPerChannel = c.samples_per_channel;
  frame.channels = c.channels;
  frame.sampleRate = c.rate;
  // Both outcomes return -1, since there is no send channel either. What tells a refused frame
  // from an accepted one is the log line, checked next.
  EXPECT_EQ(stream->IncomingCaptureData(&frame), -1);
  // Without send channel an accepted frame fails later, with its own line.
  EXPECT_EQ(log_.Contains("IncomingCaptureData, this:0X") && log_.Contains(", invalid frame"), c.refused);
  EXPECT_EQ(log_.Contains(", send channel do not eixt"), !c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioStreamCaptureSizeTest,
    ::testing::Values(CaptureCase{"StereoAt48kFits", 480, 2, 48000, false},
                      CaptureCase{"Exactly3840SamplesFit", 1920, 2, 48000, false},
                      CaptureCase{"MoreThan3840SamplesRefused", 1921, 2, 48000, true},
                      CaptureCase{"MonoAt441kFits", 441, 1, 44100, false},
                      CaptureCase{"ThreeChannelsRefused", 160, 3, 16000, true},
                      CaptureCase{"NoChannelsRefused", 160, 0, 16000, true},
                      CaptureCase{"NegativeSamplesRefused", -1, 1, 16000, true},
                      CaptureCase{"RateNotMultipleOf100Refused", 220, 1, 22050, true},
                      CaptureCase{"RateAbove48kRefused", 960, 1, 96000, true},
                      CaptureCase{"ZeroRateRefused", 160, 1, 0, true}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

TEST_F(AudioStreamTest, RenderLengthOutsideTheLimitsIsRefused) {
  auto stream = MakeStream(0);
  // Filled with 7 and longer than the largest request, so the values behind index 3839 work as a
  // guard against writing too far.
  std::vector<int16_t> buffer(4000, 7);
  int32_t samples = 11;
  int32_t channels = 12;
  EXPECT_EQ(stream->GetRenderData(buffer.data(), -1, samples, channels), -1);
  // One byte over the limit. The largest accepted request is 7680 bytes, which is 3840 samples.
  EXPECT_EQ(stream->GetRenderData(buffer.data(), 7681, samples, channels), -1);
  EXPECT_EQ(buffer[0], 7) << "a refused request writes nothing";
  // No receive channel: zeros, out values as the caller set them.
  EXPECT_EQ(stream->GetRenderData(buffer.data(), 7680, samples, channels), 0);
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 3840, 0), 3840);
  EXPECT_EQ(buffer[3840], 7);
  EXPECT_EQ(samples, 11);
  EXPECT_EQ(channels, 12);
  // Silence without a receive channel is not playout: the core gets no reference frame and the
  // frame counter stays at 0.
  EXPECT_EQ(core_.reverse_frames, 0);
  EXPECT_EQ(stream->played_out_frames(), 0);
}

// --------------------------------------------------------------------------
// Receive channels.

TEST_F(AudioStreamTest, ReceiveChannelsGetIdsRecordsAndMixEntries) {
  auto stream = MakeStream(0);
  // The live count is shared by all streams of the process, so the test compares against a
  // baseline and not against zero.
  const int32_t live = EngineChannelCounter::LiveChannels();
  WebRTCAudioRecvChannelAPI* a = stream->CreateRecvChannel("a");
  WebRTCAudioRecvChannelAPI* b = stream->CreateRecvChannel(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_GT(b->GetChannelId(), a->GetChannelId());
  EXPECT_EQ(EngineChannelCounter::LiveChannels(), live + 2);
  EXPECT_TRUE(stream->started());
  EXPECT_EQ(stream->recv_channel(a->GetChannelId()).get(), a);

  clock_.AdvanceTimeMilliseconds(1000);
  AudioQOSStatistics statistics;
  EXPECT_EQ(stream->GetAudioRecvQOSStatistics(a->GetChannelId(), &statistics), 0);
  EXPECT_EQ(stream->GetAudioRecvQOSStatistics(12345, &statistics), -1);
  // The unknown id alone decides the result, and the log names the id, so the null packet does not
  // matter here.
  EXPECT_EQ(stream->IncomingRTP(12345, nullptr, 0, nullptr), -1);
  EXPECT_TRUE(log_.Contains("IncomingRTP, this:0X"));
  EXPECT_TRUE(log_.Contains(", Can not find channel[12345]"));
  vesmo::AudioFrame frame;
  EXPECT_EQ(stream->GetChannelRenderData(12345, &frame, 0), -1);
  int32_t level = -1;
  EXPECT_EQ(stream->GetRecvAudioLevel(12345, level), -1);
  EXPECT_EQ(stream->SetOutputVolumeScaling(12345, 1.0f), -1);
  EXPECT_TRUE(log_.Contains("SetOutputVolumeScaling, this:0X"));

  // The id is copied because the deletion ends the channel and a must not be used after it.
  const int32_t a_id = a->GetChannelId();
  EXPECT_EQ(stream->DeleteRecvChannel(a_id), 0);
  EXPECT_EQ(stream->recv_channel(a_id), nullptr);
  EXPECT_EQ(stream->GetAudioRecvQOSStatistics(a_id, &statistics), -1);
  // Deleting the same id again fails, and the log shows that the channel's mix entry and
  // statistics record were already removed along with it.
  EXPECT_EQ(stream->DeleteRecvChannel(a_id), -1);
  EXPECT_TRUE(log_.Contains("] in mMixAudioMap"));
  EXPECT_TRUE(log_.Contains("] in recv stat."));
  // Channel b is still there, and a single receive channel is enough to keep the stream started;
  // it ends with the last one.
  EXPECT_TRUE(stream->started());
  EXPECT_EQ(stream->DeleteRecvChannel(b->GetChannelId()), 0);
  EXPECT_FALSE(stream->started());
  EXPECT_EQ(EngineChannelCounter::LiveChannels(), live) << "the failed deletion left the count alone";
}

TEST_F(AudioStreamTest, LiveCountFollowsTheChannels) {
  const int32_t before = EngineChannelCounter::LiveChannels();
  auto stream = MakeStream(0);
  struct Row {
    const char* name;
    std::function<void(WebRTCAudioStream&)> call;
    // The total expected once the row has run, not the change it makes. Rows that are refused or
    // find nothing repeat the number of the row before.
    int32_t live_after;  // relative to before
  };
  // Filled in by the row that creates the channel and read by later ones, so the lambdas capture
  // it by reference and it must be declared ahead of the table.
  int32_t recv_id = 0;
  const Row rows[] = {
      {"send_channel_without_configuration_refused", [](WebRTCAudioStream& s) { s.CreateSendChannel("a"); }, 0},
      {"send_channel_created",
       [](WebRTCAudioStream& s) {
         s.SetAudioProcessConfig(ProcessConfig(false, false, false));
         s.CreateSendChannel("a");
       },
       1},
      {"send_channel_replaced", [](WebRTCAudioStream& s) { s.CreateSendChannel("b"); }, 1},
      {"recv_channel_created", [&](WebRTCAudioStream& s) { recv_id = s.CreateRecvChannel("r")->GetChannelId(); }, 2},
      {"unknown_recv_id_deleted", [](WebRTCAudioStream& s) { s.DeleteRecvChannel(99999); }, 2},
      {"recv_channel_deleted", [&](WebRTCAudioStream& s) { s.DeleteRecvChannel(recv_id); }, 1},
      {"recv_channel_deleted_again", [&](WebRTCAudioStream& s) { s.DeleteRecvChannel(recv_id); }, 1},
      {"send_channel_deleted", [](WebRTCAudioStream& s) { s.DeleteSendChannel(); }, 0},
      {"missing_send_channel_deleted", [](WebRTCAudioStream& s) { s.DeleteSendChannel(); }, 0},
      {"both_kinds_created_again",
       [](WebRTCAudioStream& s) {
         s.SetAudioProcessConfig(ProcessConfig(false, false, false));
         s.CreateSendChannel("a");
         s.CreateRecvChannel("r");
         s.CreateRecvChannel("q");
       },
       3},
      // Last: the stream goes with the channels it still holds.
      {"stream_destroyed_with_its_channels", [&](WebRTCAudioStream&) { stream.reset(); }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last row ignores its argument and resets the stream through its capture, so nothing may
    // be called on the stream afterwards. Before it there are one send and two receive channels,
    // and the count must fall from 3 to 0.
    row.call(*stream);
    EXPECT_EQ(EngineChannelCounter::LiveChannels(), before + row.live_after);
  }
}

TEST_F(AudioStreamTest, RttAndRedSize) {
  auto stream = MakeStream(0);
  stream->OnRttUpdate(87);
  EXPECT_EQ(stream->LastProcessedRtt(), 87);
  EXPECT_EQ(stream->StreamRttMs(), 87);
  stream->SetRedSize(3);
  // The size is read back through a free function without any stream, so the setting is shared and
  // not kept per stream.
  EXPECT_EQ(vesmo::GetAudioRedSize(), 3);
  EXPECT_TRUE(log_.Contains("Set redsize to 3, audio stream type: 0, this:0X"));
  // Puts the shared value back to 1, otherwise the 3 would still be in force for tests that run
  // later in the same process.
  stream->SetRedSize(1);
}

TEST_F(AudioStreamTest, ReceiverReportsReachTheSendStatistics) {
  auto stream = MakeStream(0);
  stream->SetAudioProcessConfig(ProcessConfig(false, false, false));
  ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
  vesmo::RTCPReportBlock block;
  block.sourceSSRC = 7;
  block.extendedHighSeqNum = 100;
  // Calls the observer directly, so the statistics are tested without the RTCP parser. The
  // sequence number moves on from 100 to 200 between the two reports.
  stream->rtcp_observer()->OnReceivedRtcpReceiverReport({block}, 0, 0);
  block.extendedHighSeqNum = 200;
  block.fractionLost = 64;
  stream->rtcp_observer()->OnReceivedRtcpReceiverReport({block}, 0, 0);
  stream->OnRttUpdate(120);
  clock_.AdvanceTimeMilliseconds(1000);
  AudioQOSStatistics statistics;
  ASSERT_EQ(stream->GetAudioSendQOSStatistics(&statistics), 0);
  // The loss is a fraction of 256, averaged over the reports: (0 + 64) / 2 = 32, and 32 / 256 =
  // 0.125.
  EXPECT_FLOAT_EQ(statistics.loss, 32.0f / 256) << "mean of 0 and 64";
  EXPECT_EQ(statistics.rtt, 120);
  EXPECT_EQ(statistics.quality, 4);
}

// A receiver report with one block about `ssrc`.
std::vector<uint8_t> ReceiverReport(uint32_t ssrc, uint8_t fraction_lost, uint32_t extended_high_seq) {
  // 0x81 is version 2 with one report block, and 201 is the receiver report type. The length
  // counts 32-bit words less one: 4 bytes of header, 4 of reporter and 24 of block are 32 bytes,
  // or 8 words, so it is 7. Adding a field means changing it.
  std::vector<uint8_t> p = {0x81, 201, 0x00, 0x07};
  auto put32 = [&](uint32_t v) {
    // Network byte order: the shifts are 24, 16, 8 and 0, so the highest byte goes first.
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
  };
  put32(0xCAFE0001);  // the reporter
  put32(ssrc);
  p.push_back(fraction_lost);
  // This counter is 24 bits wide, which is why it does not go through put32.
  p.insert(p.end(), {0, 0, 0});  // cumulative lost
  put32(extended_high_seq);
  put32(0);  // jitter
  put32(0);  // last SR
  put32(0);  // delay since last SR
  return p;
}

TEST_F(AudioStreamTest, IncomingReceiverReportsBecomeTheFractionLost) {
  auto stream = MakeStream(0);
  stream->SetAudioProcessConfig(ProcessConfig(false, false, false));
  ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
  // The block has to be about the SSRC this stream sends with, because a report on some other
  // source says nothing about its loss.
  const uint32_t ssrc = stream->GetSSRC();
  std::vector<uint8_t> rr = ReceiverReport(ssrc, 0, 1000);
  // The same statistic as in the test before, but reached through real packets, so the parser and
  // its link to the observer are covered too.
  EXPECT_EQ(stream->IncomingRTCP(rr.data(), rr.size()), 0);
  rr = ReceiverReport(ssrc, 128, 1100);
  EXPECT_EQ(stream->IncomingRTCP(rr.data(), rr.size()), 0);
  clock_.AdvanceTimeMilliseconds(1000);
  AudioQOSStatistics statistics;
  ASSERT_EQ(stream->GetAudioSendQOSStatistics(&statistics), 0);
  EXPECT_FLOAT_EQ(statistics.loss, 64.0f / 256) << "mean of the first report's 0 and the second's 128";
}

TEST_F(AudioStreamTest, SendSamplesGoToTheEngineCore) {
  auto stream = MakeStream(2);
  stream->SetAudioProcessConfig(ProcessConfig(false, false, false));
  ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
  std::vector<int16_t> samples(960, 0);
  AudioCaptureFrame frame{};
  frame.data = samples.data();
  frame.samplesPerChannel = 480;
  frame.channels = 2;
  frame.sampleRate = 48000;
  stream->OnRttUpdate(55);
  stream->IncomingCaptureData(&frame);
  // The interval is asked for and not written as a number, so the test follows it if it changes.
  // The first capture reports nothing; the second comes one interval later and triggers the single
  // quality report.
  clock_.AdvanceTimeMilliseconds(EngineChannelCounter::StatisticsSampleIntervalMs());
  stream->IncomingCaptureData(&frame);
  ASSERT_EQ(core_.qualities.size(), 1u);
  EXPECT_EQ(core_.qualities[0].second, 55);
  EXPECT_EQ(core_.last_stream, stream.get());
}

vesmo::CodecInst OpusCodec() {
  vesmo::CodecInst codec;
  codec.pltype = 111;
  std::strcpy(codec.plname, "opus");
  codec.plfreq = 48000;
  // 960 samples at 48 kHz are 20 ms, matching pactime. Two captured frames of 10 ms therefore make
  // one packet.
  codec.pacsize = 960;
  codec.channels = 2;
  codec.rate = 32000;
  codec.pactime = 20;
  return codec;
}

TEST_F(AudioStreamTest, CaptureLeavesAsRtpThroughTheSdkTransport) {
  auto stream = MakeStream(2);
  TransportRecorder sdk;
  stream->RegisterSendTransport(sdk.transport());
  stream->SetAudioProcessConfig(ProcessConfig(false, false, false));
  ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
  ASSERT_EQ(stream->SetSendCodecPayload(111, OpusCodec()), 0);
  ASSERT_EQ(stream->StartSend(), 0);
  std::vector<int16_t> samples(960);
  // A sawtooth that runs from 0 to 49 * 300 = 14700, well within int16_t, so the encoder gets a
  // real signal in the frames that have data.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i % 50) * 300);
  AudioCaptureFrame frame{};
  frame.samplesPerChannel = 480;
  frame.channels = 2;
  frame.sampleRate = 48000;
  for (int i = 0; i < 100; ++i) {
    // Every other frame without samples: a muted frame, not a refusal.
    frame.data = i % 2 == 0 ? samples.data() : nullptr;
    EXPECT_EQ(stream->IncomingCaptureData(&frame), 0) << i;
    clock_.AdvanceTimeMilliseconds(10);
  }
  {
    std::lock_guard<std::mutex> lock(sdk.mutex);
    // 100 frames of 10 ms are one second, and at 20 ms per packet that gives 50. The frames
    // without samples must be encoded as well, or the number would be lower.
    ASSERT_EQ(sdk.rtp.size(), 50u) << "one packet per 20 ms";
    // The low seven bits of the second byte are the payload type; the top bit is the marker and is
    // masked off.
    EXPECT_EQ(sdk.rtp[0][1] & 0x7F, 111);
    // Bytes 8 to 11 of the RTP header carry the SSRC, highest byte first.
    const uint32_t ssrc = (uint32_t{sdk.rtp[0][8]} << 24) | (uint32_t{sdk.rtp[0][9]} << 16) |
                          (uint32_t{sdk.rtp[0][10]} << 8) | sdk.rtp[0][11];
    EXPECT_EQ(ssrc, stream->GetSSRC());
  }
  AudioQOSStatistics statistics;
  ASSERT_EQ(stream->GetAudioSendQOSStatistics(&statistics), 0);
  EXPECT_EQ(statistics.firstRate, 100);
  EXPECT_EQ(statistics.secondRate, 50);
  // 48000 * 2 channels * 16 bits = 1536000 bit/s, in kbit/s 1536. Half of the frames had no
  // samples, so muted frames count at their full size.
  EXPECT_EQ(statistics.inputBitrate, 1536);
}

TEST_F(AudioStreamTest, AuxiliaryReverseOnlyForTheScreenAudioStream) {
  vesmo::AudioFrame frame;
  std::vector<int16_t> samples(960, 100);
  ASSERT_TRUE(frame.UpdateFrame(0, 0, samples.data(), 480, 48000, vesmo::AudioFrame::kNormalSpeech,
                                vesmo::AudioFrame::kVadActive, 2));
  // Type 0 has no auxiliary module and type 1 has one, so the call is made once with nothing to
  // process and once with a module at work. Both passes share the frame, which must come out
  // unchanged each time.
  for (int32_t type : {0, 1}) {
    auto stream = MakeStream(type);
    stream->SetAudioProcessConfig(ProcessConfig(true, true, true));
    ASSERT_NE(stream->CreateSendChannel("s"), nullptr);
    stream->ProcessAuxiliaryReverse(frame);
    EXPECT_EQ(frame.data()[0], 100) << "the frame is left as it was";
  }
  // The error line appears if the module rejects the frame, so its absence shows that the type 1
  // pass really succeeded.
  EXPECT_FALSE(log_.Contains("WebRTCAudioStream Process Reverse MIC in Auxiliary Stream Error"));
}

// --------------------------------------------------------------------------
// The shared stream: one send channel and receive channels together.

TEST_F(AudioStreamTest, SharedStreamDropsItsSendChannelWhilePlayoutRuns) {
  auto stream = MakeStream(0);
  stream->SetAudioProcessConfig(ProcessConfig(true, true, true));
  ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
  WebRTCAudioRecvChannelAPI* a = stream->CreateRecvChannel("a");
  WebRTCAudioRecvChannelAPI* b = stream->CreateRecvChannel("b");
  stream->StartPlayout(a->GetChannelId());
  stream->StartPlayout(b->GetChannelId());

  // The two atomics are the only link between the threads: stop ends the playout loop, and rounds
  // lets the test wait until playout has demonstrably moved on.
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread playout([&] {
    std::vector<int16_t> buffer(1920);
    while (!stop.load()) {
      int32_t samples = 0;
      int32_t channels = 0;
      stream->GetRenderData(buffer.data(), 3840, samples, channels);
      ++rounds;
    }
  });
  while (rounds.load() < 20) std::this_thread::yield();
  // Runs while the other thread is somewhere in GetRenderData, which uses the main module that
  // this call takes away. The playout must neither stop nor touch the module after it is gone.
  EXPECT_EQ(stream->DeleteSendChannel(), 0);
  // Read after the deletion, so the 20 further rounds waited for include playout on a stream
  // without send channel.
  const int after_delete = rounds.load();
  while (rounds.load() < after_delete + 20) std::this_thread::yield();
  // And again with a new send channel.
  stream->SetAudioProcessConfig(ProcessConfig(true, true, true));
  ASSERT_NE(stream->CreateSendChannel("mic"), nullptr);
  const int after_create = rounds.load();
  while (rounds.load() < after_create + 20) std::this_thread::yield();
  EXPECT_EQ(stream->DeleteSendChannel(), 0);
  stop.store(true);
  // Joined before the checks, so that the counter below can be read without the lock and the
  // stream is not destroyed under a running playout.
  playout.join();
  EXPECT_TRUE(stream->started()) << "the receive channels keep the stream started";
  // Three waits of 20 rounds each, before the deletion, after it and after the new channel, make
  // at least 60. The core must get the reference in all three phases, also while there is no send
  // channel.
  EXPECT_GE(core_.reverse_frames, 60);
}

}  // namespace
}  // namespace ime
