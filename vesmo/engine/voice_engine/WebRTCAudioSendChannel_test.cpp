/*
 * Drives a voice send channel with synthetic 10 ms captures and checks what comes out at the far
 * end: the RTP packets a capturing transport has kept, the log lines, and the bitrates and loss
 * rates handed to the coding module. Most tests send L16, so a packet's samples can be fitted for
 * three test tones and the amplitude found for a tone tells how its source was mixed. The fixture
 * owns a simulated clock, the transport, the RTP module and the processing module, and a test
 * builds the channel on top of them before pushing. Time moves only when a test advances the
 * clock, so holds and smoothing can be checked to the millisecond. The Opus tests instead measure
 * the payload rate or decode the packets with libopus.
 */
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannel.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_coding/codec_record_test_support.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/capturing_transport.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/speech_fixture.h"
#include "vesmo/voice/test_tone.h"

namespace ime {
namespace WebRTCAudioSendChannel_test {

using vesmo::AudioCodingModule;
using vesmo::CodecInst;
using vesmo::test::FitTone;
using vesmo::test::Record;

// Rate and frame length must agree with the L16 codec record in MakeChannel, 16000 Hz and 160
// samples. The tone fits and timestamp checks count on one push giving one packet of this size.
constexpr int kRate = 16000;
constexpr size_t kFrame = 160;  // 10 ms at 16 kHz
// Whole cycles in 10 ms, so the tones are orthogonal over one packet.
constexpr double kMicHz = 400.0;
// In 160 samples 400 Hz makes 4 cycles, this tone 10 and the next one 15. A further tone should
// also be a multiple of 100 Hz, or its fit would pick up part of the others.
constexpr double kAuxHz = 1000.0;
constexpr double kMusicHz = 1500.0;
constexpr double kMicAmplitude = 6000.0;

// A coding module that tells what the channel asked of it.
class RecordingCodingModule : public AudioCodingModule {
 public:
  // Wraps a real module, so packets are still encoded while the calls of interest are noted. The
  // clock is borrowed and has to outlive this object.
  explicit RecordingCodingModule(vesmo::Clock* clock) : inner_(AudioCodingModule::Create(0, clock)) {}

  void SetEncoder(std::unique_ptr<vesmo::AudioEncoder> encoder) override { inner_->SetEncoder(std::move(encoder)); }
  void ModifyEncoder(const std::function<void(std::unique_ptr<vesmo::AudioEncoder>*)>& modifier) override {
    inner_->ModifyEncoder(modifier);
  }
  int Add10MsData(const vesmo::AudioFrame& audio_frame) override { return inner_->Add10MsData(audio_frame); }
  int32_t RegisterTransportCallback(vesmo::AudioPacketizationCallback* transport) override {
    return inner_->RegisterTransportCallback(transport);
  }
  int32_t RegisterVADCallback(vesmo::ACMVADCallback* vad_callback) override {
    return inner_->RegisterVADCallback(vad_callback);
  }
  void SetBitRate(int bitrate_bps) override {
    // Noted before forwarding, in call order. Bitrates set during a test's own setup land here
    // too, which is why the loss tests clear the list before they report a loss.
    bitrates.push_back(bitrate_bps);
    inner_->SetBitRate(bitrate_bps);
  }
  int SetPacketLossRate(int packet_loss_rate) override {
    // The value is what the channel passes on, a percentage and not the 0..255 fraction it was
    // given: a fraction of 128 shows up here as 50.
    loss_rates.push_back(packet_loss_rate);
    return inner_->SetPacketLossRate(packet_loss_rate);
  }
  int32_t SetREDStatus(bool enable_red) override { return inner_->SetREDStatus(enable_red); }
  bool REDStatus() const override { return inner_->REDStatus(); }
  int32_t InitializeReceiver() override { return inner_->InitializeReceiver(); }
  int RegisterReceiveCodec(const CodecInst& receive_codec) override {
    return inner_->RegisterReceiveCodec(receive_codec);
  }
  int RegisterReceiveCodec(const CodecInst& receive_codec, const IsacDecoderFactory& isac_factory) override {
    return inner_->RegisterReceiveCodec(receive_codec, isac_factory);
  }
  int UnregisterReceiveCodec(uint8_t payload_type) override { return inner_->UnregisterReceiveCodec(payload_type); }
  int32_t ReceiveCodec(CodecInst* current_codec) const override { return inner_->ReceiveCodec(current_codec); }
  int32_t IncomingPacket(const uint8_t* payload, size_t length, const vesmo::WebRtcRTPHeader& rtp_info) override {
    return inner_->IncomingPacket(payload, length, rtp_info);
  }
  int32_t PlayoutData10Ms(int32_t desired_freq_hz, vesmo::AudioFrame* audio_frame) override {
    return inner_->PlayoutData10Ms(desired_freq_hz, audio_frame);
  }
  int32_t PlayoutTimestamp(uint32_t* timestamp) override { return inner_->PlayoutTimestamp(timestamp); }
  int32_t ReceiveFrequency() const override { return inner_->ReceiveFrequency(); }
  int32_t PlayoutFrequency() const override { return inner_->PlayoutFrequency(); }
  int SetMinimumPlayoutDelay(int time_ms) override { return inner_->SetMinimumPlayoutDelay(time_ms); }
  int SetMaximumPlayoutDelay(int time_ms) override { return inner_->SetMaximumPlayoutDelay(time_ms); }
  int LeastRequiredDelayMs() const override { return inner_->LeastRequiredDelayMs(); }
  int EnableNack(size_t max_nack_list_size) override { return inner_->EnableNack(max_nack_list_size); }
  void DisableNack() override { inner_->DisableNack(); }
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const override {
    return inner_->GetNackList(round_trip_time_ms);
  }
  int32_t GetNetworkStatistics(vesmo::NetworkStatistics* network_statistics) override {
    return inner_->GetNetworkStatistics(network_statistics);
  }
  void GetDecodingCallStatistics(vesmo::AudioDecodingCallStats* call_stats) const override {
    inner_->GetDecodingCallStatistics(call_stats);
  }

  // Public so that tests can read and clear them through the fixture's acm_ pointer.
  std::vector<int> bitrates;
  std::vector<int> loss_rates;

 private:
  std::unique_ptr<AudioCodingModule> inner_;
};

// The RTP packet's payload type, timestamp and payload, read from the wire
// form (no extensions are registered, but the header is walked in full).
struct RtpPacket {
  // Stays -1 when the bytes can't be read as a packet. A real type is masked to 7 bits, 0..127, so
  // the two can't be confused.
  int payload_type = -1;
  uint32_t timestamp = 0;
  std::vector<uint8_t> payload;
};

RtpPacket ParseRtp(const std::vector<uint8_t>& bytes) {
  RtpPacket packet;
  // 12 bytes is the fixed RTP header. Anything shorter gives the default packet, with type -1 and
  // no payload.
  if (bytes.size() < 12) return packet;
  // The low four bits of the first byte count the contributing sources, 4 bytes each: a first byte
  // of 0x80 puts the offset at 12, 0x82 at 20.
  size_t offset = 12 + 4 * (bytes[0] & 0x0F);
  if ((bytes[0] & 0x10) != 0 && bytes.size() >= offset + 4) {
    // The extension's own header takes 4 bytes, and its last two hold the length of the rest in
    // 32-bit words. A length of 2 therefore moves the offset by 4 + 8 = 12 bytes.
    offset += 4 + 4 * ((bytes[offset + 2] << 8) | bytes[offset + 3]);
  }
  size_t end = bytes.size();
  // With the padding bit set, the last byte says how many bytes at the end are padding, itself
  // included. They are cut off so that the payload holds media alone.
  if ((bytes[0] & 0x20) != 0 && end > offset) end -= bytes[end - 1];
  if (offset > end) return packet;
  // The top bit of this byte is the marker, so it is masked away; 0xEC and 0x6C both mean payload
  // type 108.
  packet.payload_type = bytes[1] & 0x7F;
  packet.timestamp = (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) | bytes[7];
  packet.payload.assign(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(end));
  return packet;
}

// L16 is big-endian on the wire.
std::vector<int16_t> L16Samples(const std::vector<uint8_t>& payload) {
  // Two bytes make a sample, and an odd byte at the end is dropped by the division.
  std::vector<int16_t> out(payload.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // The bytes are joined as an int and then narrowed, which brings the sign back: 0x12 0x34
    // gives 4660, 0xFF 0x38 gives 0xFF38, or -200.
    out[i] = static_cast<int16_t>((payload[2 * i] << 8) | payload[2 * i + 1]);
  }
  return out;
}

// What one packet carries of each of the three test tones.
struct Content {
  // Amplitudes in sample units, each left at 0 when the source is absent. QueueCase uses the same
  // type for its expected values, in the order microphone, auxiliary, music.
  double mic = 0.0;
  double aux = 0.0;
  double music = 0.0;
};

// Fits each tone on its own over the same samples. That works because the tones are orthogonal
// over a packet: the microphone's 6000 adds nothing to the auxiliary fit. The samples must be at
// kRate.
Content Measure(const std::vector<int16_t>& samples) {
  return {FitTone(samples, kRate, kMicHz).amplitude, FitTone(samples, kRate, kAuxHz).amplitude,
          FitTone(samples, kRate, kMusicHz).amplitude};
}

// An audio processing module with every processor off: the capture passes
// the transmit mixer as it came.
std::unique_ptr<vesmo::AudioProcessing> PlainProcessing() {
  std::unique_ptr<vesmo::AudioProcessing> apm = vesmo::AudioProcessing::Create(true);
  apm->high_pass_filter()->Enable(false);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->Enable(false);
  apm->set_echo_canceller3_enabled(false);
  apm->noise_suppression()->Enable(false);
  apm->gain_control()->set_analog_level_limits(0, 255);
  // Lies inside the limits set just above. It is also the level a refused push hands back, as the
  // test that pushes 300 expects.
  apm->gain_control()->set_stream_analog_level(100);
  apm->gain_control()->set_mode(vesmo::GainControl::kAdaptiveAnalog);
  apm->gain_control()->Enable(false);
  return apm;
}

// Holds everything the channel only borrows. A test either calls MakeChannel or builds channel_
// itself when it needs another codec, type or set of modules; in the second case acm_ stays null.
class SendChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The RTP module is tied to the fixture's clock and transport, so what the channel sends ends
    // up in transport_ and can be read back through Packets.
    rtp_ = vesmo::test::SendingAudioRtpRtcp(&clock_, &transport_);
    apm_ = PlainProcessing();
  }

  // A microphone channel with L16 at 16 kHz mono: one packet per 10 ms,
  // samples as they were encoded.
  void MakeChannel(int32_t input_mode = WebRTCAudioSendChannel::kInputModeMicrophone, bool with_rtp = true) {
    auto acm = std::make_unique<RecordingCodingModule>(&clock_);
    // Kept before the move below hands ownership to the channel. The pointer is good for as long
    // as channel_ lives.
    acm_ = acm.get();
    // The one processing module goes into the slot that fits the mode: main for microphone mode,
    // aux for auxiliary-only mode. In another mode both slots stay null.
    vesmo::AudioProcessing* main = input_mode == WebRTCAudioSendChannel::kInputModeMicrophone ? apm_.get() : nullptr;
    vesmo::AudioProcessing* aux = input_mode == WebRTCAudioSendChannel::kInputModeAuxiliaryOnly ? apm_.get() : nullptr;
    channel_ = std::make_unique<WebRTCAudioSendChannel>(7, with_rtp ? rtp_.get() : nullptr, main, aux, &clock_,
                                                        input_mode, std::move(acm));
    // The record describes raw 16-bit audio: 16000 samples x 16 bits = 256000 bit/s, in packets of
    // 160 samples. The codec is set before sending starts.
    ASSERT_EQ(channel_->SetSendCodecPayload(108, Record("L16", 108, 16000, 160, 1, 256000)), 0);
    ASSERT_EQ(channel_->StartSend(), 0);
  }

  // 10 ms of a 16 kHz mono tone of one of the three sources.
  void Push(int32_t type, double amplitude, int32_t* mic_level = nullptr) {
    // The frequency marks the source, so a packet tells who contributed to it. A type that is
    // neither microphone nor auxiliary gets the music tone, which includes the unknown type 7.
    const double hz = type == WebRTCAudioSendChannel::kInputMicrophone  ? kMicHz
                      : type == WebRTCAudioSendChannel::kInputAuxiliary ? kAuxHz
                                                                        : kMusicHz;
    // Each push starts the tone afresh. Since the frame holds whole cycles, repeated pushes still
    // join into one unbroken tone.
    const std::vector<int16_t> tone = vesmo::test::Tone(kRate, hz, {amplitude}, kFrame);
    // Stands in when the test doesn't care about the microphone level. A test that passes its own
    // pointer reads back what the channel wrote there.
    int32_t level = 100;
    channel_->PushCaptureData(tone.data(), kFrame, kRate, 1, 0, 0, mic_level != nullptr ? mic_level : &level, false,
                              type);
  }

  // Parses everything the transport has kept so far, in its order, so the result grows from call
  // to call unless the test clears the transport.
  std::vector<RtpPacket> Packets() const {
    std::vector<RtpPacket> packets;
    for (const auto& bytes : transport_.RtpBytes()) packets.push_back(ParseRtp(bytes));
    return packets;
  }

  // Makes sense for L16 at 16 kHz only. Opus payloads are compressed and would be measured as
  // noise.
  std::vector<Content> PacketContents() const {
    std::vector<Content> out;
    for (const RtpPacket& packet : Packets()) out.push_back(Measure(L16Samples(packet.payload)));
    return out;
  }

  // The members are destroyed from the bottom up: the channel goes first, while the RTP module,
  // the processing module, the transport and the clock it points to are still there. Keep channel_
  // last.
  vesmo::SimulatedClock clock_{1'000'000'000};
  vesmo::test::CapturingTransport transport_;
  std::unique_ptr<vesmo::RtpRtcp> rtp_;
  std::unique_ptr<vesmo::AudioProcessing> apm_;
  RecordingCodingModule* acm_ = nullptr;
  std::unique_ptr<WebRTCAudioSendChannel> channel_;
};

// --- Mix ratio ------------------------------------------------------------------

struct MixRatioCase {
  const char* name;
  float ratio;
  int64_t mic_after_aux_ms;  // when the microphone push follows the auxiliary one
  bool aux_queued;           // whether the auxiliary frame waits to be mixed
  double mic_share;          // expected microphone amplitude / kMicAmplitude
  double aux_share;          // expected auxiliary amplitude / its input amplitude
};

// GoogleTest finds this overload by argument lookup and prints the case's name on a failure in
// place of the struct's raw bytes.
void PrintTo(const MixRatioCase& c, std::ostream* os) { *os << c.name; }

class MixRatioTest : public SendChannelTest, public ::testing::WithParamInterface<MixRatioCase> {};

TEST_P(MixRatioTest, ScalesMicrophoneAndAuxiliaryAsTheRatioSays) {
  const MixRatioCase& c = GetParam();
  MakeChannel();
  // The ratio is set before the first push, so that the auxiliary frame and the microphone frame
  // are both scaled under it.
  channel_->SetChannelAuxiliaryMixVolumeRatio(c.ratio);
  constexpr double kAuxAmplitude = 8000.0;
  Push(WebRTCAudioSendChannel::kInputAuxiliary, kAuxAmplitude);
  if (!c.aux_queued) {
    // A microphone push right away takes the queued frame out.
    Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
    // That extra push made a packet of its own. It is dropped so that the one packet checked below
    // comes from the push after the wait.
    transport_.rtp.clear();
  }
  // The simulated time between the auxiliary push and the measured microphone push. The extra push
  // above happens at the same instant as the auxiliary one and doesn't shorten it.
  clock_.AdvanceTimeMilliseconds(c.mic_after_aux_ms);
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);

  const std::vector<Content> contents = PacketContents();
  ASSERT_EQ(contents.size(), 1u);
  // Shares are relative to the input amplitude, so 0.02 allows 120 units on the microphone's 6000
  // and 160 on the auxiliary's 8000.
  EXPECT_NEAR(contents[0].mic / kMicAmplitude, c.mic_share, 0.02);
  EXPECT_NEAR(contents[0].aux / kAuxAmplitude, c.aux_share, 0.02);
}

// Two effects multiply: the factor the ratio gives a source, and the division by the number of
// frames mixed. A ratio of 0.25 gives the auxiliary a factor of 0.5, and a mix of two halves it
// again: 8000 x 0.5 / 2 = 2000, a share of 0.25. A ratio of 1 silences the microphone for 500 ms
// after an auxiliary push, so 499 still gives 0 and 500 gives it back, at half strength if an
// auxiliary frame is mixed in.
INSTANTIATE_TEST_SUITE_P(
    SendChannel, MixRatioTest,
    ::testing::Values(
        MixRatioCase{"DefaultHalfRatioHalvesBothInATwoFrameMix", 0.5f, 0, true, 0.5, 0.5},
        MixRatioCase{"FullRatioSilencesMicrophoneMixedWithAuxiliary", 1.0f, 0, true, 0.0, 0.5},
        MixRatioCase{"FullRatioSilencesMicrophone499MsAfterAuxiliary", 1.0f, 499, false, 0.0, 0.0},
        MixRatioCase{"FullRatioRestoresMicrophoneAt500Ms", 1.0f, 500, false, 1.0, 0.0},
        MixRatioCase{"FullRatioRestoresMicrophoneInMixAt500Ms", 1.0f, 500, true, 0.5, 0.5},
        MixRatioCase{"ZeroRatioSilencesAuxiliaryAndLeavesMicrophone", 0.0f, 0, true, 0.5, 0.0},
        MixRatioCase{"QuarterRatioHalvesAuxiliaryBeforeTheMix", 0.25f, 0, true, 0.5, 0.25}),
    [](const ::testing::TestParamInfo<MixRatioCase>& info) { return std::string(info.param.name); });

// --- Queues -----------------------------------------------------------------------

struct QueueCase {
  const char* name;
  // M microphone, A auxiliary, U music, X an unknown type; the k-th push of
  // a source has amplitude 1000 x k (the microphone always kMicAmplitude).
  const char* pushes;
  std::vector<Content> expected;  // amplitudes per packet
  // Frames still queued once all pushes are done. Together with the packets they account for the
  // frames pushed.
  size_t aux_left;
  size_t music_left;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class QueueTest : public SendChannelTest, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueTest, EncodesQueuedFramesAsTheThresholdSays) {
  const QueueCase& c = GetParam();
  MakeChannel();
  // Starts after the channel is set up, so the lines counted come from the pushes alone.
  vesmo::test::LogCapture log;
  int aux_count = 0;
  int music_count = 0;
  for (const char* p = c.pushes; *p != '\0'; ++p) {
    switch (*p) {
      case 'M':
        Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
        break;
      case 'A':
        // The rising amplitude numbers the frames: a packet with 2000 of the auxiliary tone
        // carries the second auxiliary frame, which shows that the oldest leaves first.
        Push(WebRTCAudioSendChannel::kInputAuxiliary, 1000.0 * ++aux_count);
        break;
      case 'U':
        Push(WebRTCAudioSendChannel::kInputMusic, 1000.0 * ++music_count);
        break;
      default:
        // Type 7 is none of the three sources; the log check at the end looks for that number.
        Push(7, 5000.0);
        break;
    }
  }
  const std::vector<Content> contents = PacketContents();
  // Fatal on a mismatch, as the loop below indexes both lists by the same number.
  ASSERT_EQ(contents.size(), c.expected.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_NEAR(contents[i].mic, c.expected[i].mic, 60.0) << "packet " << i;
    EXPECT_NEAR(contents[i].aux, c.expected[i].aux, 60.0) << "packet " << i;
    EXPECT_NEAR(contents[i].music, c.expected[i].music, 60.0) << "packet " << i;
  }
  EXPECT_EQ(channel_->AuxiliaryQueueSize(), c.aux_left);
  EXPECT_EQ(channel_->MusicQueueSize(), c.music_left);
  if (std::strchr(c.pushes, 'X') != nullptr) { EXPECT_EQ(log.Count("wrong audio type7"), 1u); }
}

// A queue holds three frames before it is encoded without a microphone. In "AAAAA" the fourth push
// sends the frame of 1000 and the fifth that of 2000, and three stay. In "UAUAUAUA" each queue
// reaches four only with its last push, so one music and one auxiliary packet go out, unmixed. A
// microphone push takes one frame from each queue that has any and divides by the contributors:
// "AUM" gives 6000 / 3 = 2000 and 1000 / 3 = 333 twice.
INSTANTIATE_TEST_SUITE_P(
    SendChannel, QueueTest,
    ::testing::Values(
        QueueCase{"AuxiliaryAloneEncodesFromTheFourthPush", "AAAAA", {{0, 1000, 0}, {0, 2000, 0}}, 3, 0},
        QueueCase{"MicrophoneTakesTheOldestOfThreeAuxiliaryFrames", "AAAM", {{kMicAmplitude / 2, 500, 0}}, 2, 0},
        QueueCase{"MicrophoneMixesOneOfEachQueue",
                  "AUM",
                  {{kMicAmplitude / 3, 1000.0 / 3, 1000.0 / 3}},
                  0,
                  0},
        QueueCase{"AlternatingMusicAndAuxiliaryEncodeTheirOldestAlone",
                  "UAUAUAUA",
                  {{0, 0, 1000}, {0, 1000, 0}},
                  3,
                  3},
        QueueCase{"WrongAudioTypeEncodesNothing", "AAAX", {}, 3, 0},
        QueueCase{"MicrophoneAloneEncodesItself", "MM", {{kMicAmplitude, 0, 0}, {kMicAmplitude, 0, 0}}, 0, 0}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

// --- Mixing of frames of different formats ----------------------------------------

struct FormatCase {
  const char* name;
  int32_t type;
  int rate_hz;
  size_t channels;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class MixFormatTest : public SendChannelTest, public ::testing::WithParamInterface<FormatCase> {};

// The microphone is processed at the codec's 16 kHz mono; an auxiliary or
// music frame of another rate or channel count must be converted before it
// is added, or the mix is garbage.
TEST_P(MixFormatTest, ContributorOfAnotherFormatKeepsItsTone) {
  const FormatCase& c = GetParam();
  MakeChannel();
  constexpr double kAmplitude = 8000.0;
  constexpr int kPushes = 50;
  std::vector<int16_t> output;
  // Samples per channel in 10 ms: 441 at 44100 Hz, 480 at 48000 Hz.
  const size_t per_push = static_cast<size_t>(c.rate_hz / 100);
  const std::vector<int16_t> tone =
      vesmo::test::Tone(c.rate_hz, kAuxHz, std::vector<double>(c.channels, kAmplitude), per_push * kPushes);
  for (int i = 0; i < kPushes; ++i) {
    int32_t level = 100;
    // The samples are interleaved, so the step to the next push counts all channels: 441 x 2 = 882
    // values for 44.1 kHz stereo.
    channel_->PushCaptureData(tone.data() + i * per_push * c.channels, per_push, c.rate_hz, c.channels, 0, 0, &level,
                              false, c.type);
    // Follows the contributor, so that it finds exactly one waiting frame to mix. That gives one
    // packet per round, 50 in all.
    Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  }
  for (const RtpPacket& packet : Packets()) {
    const std::vector<int16_t> samples = L16Samples(packet.payload);
    output.insert(output.end(), samples.begin(), samples.end());
  }
  // Also guards the span below, which skips the first 10 frames and would reach outside an output
  // shorter than that.
  ASSERT_EQ(output.size(), kFrame * kPushes);
  // Past the resampler's start-up.
  const std::span<const int16_t> steady(output.data() + 10 * kFrame, output.size() - 10 * kFrame);
  const vesmo::test::ToneFit aux = FitTone(steady, kRate, kAuxHz);
  const vesmo::test::ToneFit mic = FitTone(steady, kRate, kMicHz);
  // Half the input, since two frames are mixed: about 4000 for the contributor and 3000 for the
  // microphone, each within 5 % of its input amplitude.
  EXPECT_NEAR(aux.amplitude, kAmplitude / 2, kAmplitude * 0.05);
  EXPECT_NEAR(mic.amplitude, kMicAmplitude / 2, kMicAmplitude * 0.05);
  // Both tones and nothing else: the power beyond the two fitted tones lies
  // far below them.
  double signal_power = 0.0;
  for (int16_t s : steady) signal_power += static_cast<double>(s) * s;
  signal_power /= static_cast<double>(steady.size());
  // A sine of amplitude A has a mean power of A x A / 2. For 4000 and 3000 that is (16,000,000 +
  // 9,000,000) / 2 = 12,500,000.
  const double fitted = (aux.amplitude * aux.amplitude + mic.amplitude * mic.amplitude) / 2.0;
  // The floor of 1e-9 keeps the logarithm defined when rounding makes the fitted power equal to or
  // larger than the measured one. At -25 dB the remainder may be about 0.3 % of the tones' power.
  EXPECT_LT(10.0 * std::log10(std::max(signal_power - fitted, 1e-9) / fitted), -25.0);
}

INSTANTIATE_TEST_SUITE_P(SendChannel, MixFormatTest,
                         ::testing::Values(FormatCase{"Auxiliary44kStereo", 1, 44100, 2},
                                           FormatCase{"Auxiliary48kMono", 1, 48000, 1},
                                           FormatCase{"Music24kMono", 2, 24000, 1},
                                           FormatCase{"Music48kStereo", 2, 48000, 2}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// --- Auxiliary-only mode ------------------------------------------------------------

TEST_F(SendChannelTest, AuxiliaryOnlyModeEncodesEveryPushScaledByTheAuxiliaryFactor) {
  MakeChannel(WebRTCAudioSendChannel::kInputModeAuxiliaryOnly);
  channel_->SetChannelAuxiliaryMixVolumeRatio(0.25f);  // factor 0.5
  Push(WebRTCAudioSendChannel::kInputAuxiliary, 8000.0);
  Push(WebRTCAudioSendChannel::kInputMicrophone, 8000.0);
  Push(WebRTCAudioSendChannel::kInputMusic, 8000.0);
  const std::vector<Content> contents = PacketContents();
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_NEAR(contents[0].aux, 4000.0, 80.0);
  EXPECT_NEAR(contents[1].mic, 4000.0, 80.0);
  EXPECT_NEAR(contents[2].music, 4000.0, 80.0);
  EXPECT_EQ(channel_->AuxiliaryQueueSize(), 0u);
  EXPECT_EQ(channel_->MusicQueueSize(), 0u);
}

// --- Without processing module ---------------------------------------------------------

// A stream of a type with no processing module: the capture is encoded as
// it came, mixing included.
TEST_F(SendChannelTest, ChannelWithoutProcessingModuleEncodesTheCapture) {
  auto acm = std::make_unique<RecordingCodingModule>(&clock_);
  // Both processing slots are null here, which MakeChannel wouldn't give together with the RTP
  // module in microphone or auxiliary-only mode.
  channel_ = std::make_unique<WebRTCAudioSendChannel>(5, rtp_.get(), nullptr, nullptr, &clock_, 2, std::move(acm));
  ASSERT_EQ(channel_->SetSendCodecPayload(108, Record("L16", 108, 16000, 160, 1, 256000)), 0);
  channel_->StartSend();
  int32_t level = 42;
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude, &level);
  EXPECT_EQ(level, 42);  // no gain control to recommend a level
  Push(WebRTCAudioSendChannel::kInputAuxiliary, 4000.0);
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  const std::vector<Content> contents = PacketContents();
  // Three pushes but two packets: the auxiliary frame waits in its queue and leaves with the
  // second microphone push, both halved.
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_NEAR(contents[0].mic, kMicAmplitude, 10.0);
  EXPECT_NEAR(contents[1].mic, kMicAmplitude / 2, 10.0);
  EXPECT_NEAR(contents[1].aux, 2000.0, 10.0);
}

// --- Microphone input ----------------------------------------------------------------

TEST_F(SendChannelTest, MicrophoneLevelIsTheOneGainControlRecommends) {
  MakeChannel();
  vesmo::test::LogCapture log;
  // Outside the module's limits of 0..255: refused, and the level it keeps
  // comes back instead of the one pushed.
  int32_t level = 300;
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude, &level);
  EXPECT_EQ(level, 100);
  EXPECT_EQ(log.Count("set_stream_analog_level failed: current_mic_level = 300"), 1u);
}

// A null pointer with a valid length still counts as 10 ms of audio: a packet of zeros goes out
// and the timestamp counter moves by 160, so the stream's timing holds.
TEST_F(SendChannelTest, MicrophonePushWithoutSamplesIsASilentFrame) {
  MakeChannel();
  int32_t level = 100;
  ASSERT_EQ(channel_->PushCaptureData(nullptr, kFrame, kRate, 1, 0, 0, &level, false,
                                      WebRTCAudioSendChannel::kInputMicrophone),
            0);
  const std::vector<RtpPacket> packets = Packets();
  ASSERT_EQ(packets.size(), 1u);
  for (int16_t s : L16Samples(packets[0].payload)) ASSERT_EQ(s, 0);
  EXPECT_EQ(channel_->RtpTimestampCounter(), kFrame);
  int32_t speech = -1;
  channel_->GetSpeechInputLevel(&speech);
  EXPECT_EQ(speech, 0);
}

TEST_F(SendChannelTest, OversizedFrameIsIgnored) {
  MakeChannel();
  // 1921 samples per channel is one more than 10 ms at 192 kHz, and the odd rate of 192100 makes
  // it exactly 10 ms. The push still returns 0, so a caller can't tell from the result that the
  // frame was dropped.
  std::vector<int16_t> big(2 * 1921, 1000);
  int32_t level = 100;
  EXPECT_EQ(channel_->PushCaptureData(big.data(), 1921, 192100, 2, 0, 0, &level, false,
                                      WebRTCAudioSendChannel::kInputAuxiliary),
            0);
  EXPECT_EQ(channel_->AuxiliaryQueueSize(), 0u);
  EXPECT_TRUE(Packets().empty());
}

// --- Mute and the timestamp counter ----------------------------------------------------

TEST_F(SendChannelTest, MuteStopsEncodingAndTheCounterContinuesAfterIt) {
  MakeChannel();
  for (int i = 0; i < 3; ++i) Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  EXPECT_EQ(channel_->RtpTimestampCounter(), 3 * kFrame);
  vesmo::test::LogCapture log;
  channel_->SetMute(true);
  EXPECT_TRUE(log.Contains("Audio SetMute prev 0 ,cur 1"));
  for (int i = 0; i < 5; ++i) Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  // The counter stands still at 480 through the five muted pushes, because it counts encoded
  // samples and not captured ones.
  EXPECT_EQ(channel_->RtpTimestampCounter(), 3 * kFrame);
  EXPECT_EQ(Packets().size(), 3u);
  // Metering goes on while muted.
  EXPECT_EQ(channel_->LevelHistorySize(), 8u);
  channel_->SetMute(false);
  for (int i = 0; i < 2; ++i) Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  EXPECT_EQ(channel_->RtpTimestampCounter(), 5 * kFrame);
  const std::vector<RtpPacket> packets = Packets();
  ASSERT_EQ(packets.size(), 5u);
  for (size_t i = 1; i < packets.size(); ++i) {
    // Holds across the mute as well: the fourth packet follows the third by 160, as if the five
    // muted frames had never been captured. The subtraction is unsigned, so a counter that wraps
    // is no problem.
    EXPECT_EQ(packets[i].timestamp - packets[i - 1].timestamp, kFrame) << "packet " << i;
  }
}

// --- Send states ------------------------------------------------------------------------

TEST_F(SendChannelTest, PayloadsReachTheModuleOnlyWhileSending) {
  MakeChannel();
  vesmo::test::LogCapture log;
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  EXPECT_EQ(channel_->SendState(), WebRTCAudioSendChannel::kSendStateSending);
  channel_->StartSend();
  // The log is attached after MakeChannel, so the registration done by the first start isn't in
  // it. A count of 0 shows that starting a channel that is already sending registers nothing
  // again.
  EXPECT_EQ(log.Count("WebRTCAudioSendChannel::InitRegister"), 0u);
  channel_->StopSend();
  // The second stop finds the channel stopped and does nothing, hence a single line for the two
  // calls.
  channel_->StopSend();
  EXPECT_EQ(log.Count("WebRTCAudioSendChannel::UnInitRegister"), 1u);
  EXPECT_EQ(channel_->SendState(), WebRTCAudioSendChannel::kSendStateStopped);
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  // Encoded all the same: the counter moves, no packet leaves.
  EXPECT_EQ(channel_->RtpTimestampCounter(), 2 * kFrame);
  EXPECT_EQ(Packets().size(), 1u);
  channel_->StartSend();
  EXPECT_EQ(log.Count("WebRTCAudioSendChannel::InitRegister"), 1u);
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  EXPECT_EQ(Packets().size(), 2u);
}

// --- Speech level ------------------------------------------------------------------------

struct LevelCase {
  const char* name;
  // Decibels below full scale as a positive number: 0 is the loudest and 127 stands for silence,
  // so a larger value means a lower speech level.
  double level_dbov;
  int32_t expected;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class LevelMappingTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelMappingTest, MapsMinusDbovToTenSteps) {
  EXPECT_EQ(WebRTCAudioSendChannel::LevelToSpeechLevel(GetParam().level_dbov), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(SendChannel, LevelMappingTest,
                         ::testing::Values(LevelCase{"FullScaleIsTen", 0, 10}, LevelCase{"SilenceIsZero", 127, 0},
                                           LevelCase{"Minus20IsFive", 20, 5}, LevelCase{"Minus40IsTwo", 40, 2},
                                           LevelCase{"Minus60IsOne", 60, 1}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST_F(SendChannelTest, SpeechLevelsFollowTheHistory) {
  MakeChannel();
  int32_t level = -1;
  int32_t recent = -1, loudest = -1, quietest = -1, average = -1;
  channel_->GetSpeechInputLevel(&level);
  channel_->GetSpeechInputLevel(&recent, &loudest, &quietest, &average);
  // With no frame metered yet, both forms report 0 in place of the -1 put in here.
  EXPECT_EQ(level, 0);
  EXPECT_EQ(loudest, 0);

  // A near full-scale square wave: 0 dBov, level 10.
  std::vector<int16_t> square(kFrame);
  // 20 samples up and 20 down make a 400 Hz square wave. Its amplitude is its RMS value, which is
  // how it reaches 0 dBov where a full-scale sine would stay about 3 dB lower.
  for (size_t i = 0; i < kFrame; ++i) square[i] = (i / 20) % 2 == 0 ? 32767 : -32767;
  int32_t mic = 100;
  for (int i = 0; i < 5; ++i) {
    channel_->PushCaptureData(square.data(), kFrame, kRate, 1, 0, 0, &mic, false, 0);
  }
  channel_->GetSpeechInputLevel(&level);
  EXPECT_EQ(level, 10);

  std::vector<int16_t> silence(kFrame, 0);
  for (int i = 0; i < 5; ++i) {
    channel_->PushCaptureData(silence.data(), kFrame, kRate, 1, 0, 0, &mic, false, 0);
  }
  channel_->GetSpeechInputLevel(&level);
  // The five silent frames fill the recent window, so the loud ones before them no longer count
  // here, though the statistics below still see them as the loudest.
  EXPECT_EQ(level, 0);
  channel_->GetSpeechInputLevel(&recent, &loudest, &quietest, &average);
  EXPECT_EQ(recent, 0);
  EXPECT_EQ(loudest, 10);
  EXPECT_EQ(quietest, 0);
  // The mean of five 0 and five 127 entries, 63.5 dB down.
  EXPECT_EQ(average, WebRTCAudioSendChannel::LevelToSpeechLevel(63.5));

  // The history keeps the last 201 frames.
  for (int i = 0; i < 300; ++i) channel_->PushCaptureData(silence.data(), kFrame, kRate, 1, 0, 0, &mic, false, 0);
  // 310 frames were pushed in total and 201 are kept. The loud ones were among the oldest, so the
  // loudest level falls to 0 as well.
  EXPECT_EQ(channel_->LevelHistorySize(), WebRTCAudioSendChannel::kLevelHistorySize);
  channel_->GetSpeechInputLevel(&recent, &loudest, &quietest, &average);
  EXPECT_EQ(loudest, 0);
}

TEST_F(SendChannelTest, SpeechLevelOfTheRecentFiveUsesAllWhileFewer) {
  MakeChannel();
  std::vector<int16_t> square(kFrame);
  for (size_t i = 0; i < kFrame; ++i) square[i] = (i / 20) % 2 == 0 ? 32767 : -32767;
  std::vector<int16_t> silence(kFrame, 0);
  int32_t mic = 100;
  // Loud, then five silent: the recent level of the first form is the last
  // five only; the statistics form takes all six until a sixth... entry.
  channel_->PushCaptureData(square.data(), kFrame, kRate, 1, 0, 0, &mic, false, 0);
  // Four silent frames after the loud one bring the history to exactly five entries, the size of
  // the recent window.
  for (int i = 0; i < 4; ++i) channel_->PushCaptureData(silence.data(), kFrame, kRate, 1, 0, 0, &mic, false, 0);
  int32_t level = -1, recent = -1, loudest = -1, quietest = -1, average = -1;
  channel_->GetSpeechInputLevel(&level);
  channel_->GetSpeechInputLevel(&recent, &loudest, &quietest, &average);
  // Five entries: both forms average 0, 127, 127, 127, 127.
  const int32_t five = WebRTCAudioSendChannel::LevelToSpeechLevel(127.0 * 4 / 5);
  EXPECT_EQ(level, five);
  EXPECT_EQ(recent, five);
  // With a sixth entry the loud frame drops out of the recent five in both forms, and their level
  // becomes 0. The loudest still looks at the whole history and stays at 10.
  channel_->PushCaptureData(silence.data(), kFrame, kRate, 1, 0, 0, &mic, false, 0);
  channel_->GetSpeechInputLevel(&level);
  channel_->GetSpeechInputLevel(&recent, &loudest, &quietest, &average);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(recent, 0);
  EXPECT_EQ(loudest, 10);
}

// --- Local audio cache ----------------------------------------------------------------------

TEST_F(SendChannelTest, LocalCacheReadsInTheCachedFormat) {
  MakeChannel();
  vesmo::test::LogCapture log;
  channel_->SetLocalRecordStatus(true);
  EXPECT_TRUE(log.Contains("WebRTCAudioSendChannel::SetLocalRecordStatus, enable: 1 ,status change, this:0X"));
  channel_->SetLocalRecordStatus(true);
  EXPECT_TRUE(log.Contains("WebRTCAudioSendChannel::SetLocalRecordStatus, enable: 1set status as last, not change, this:0X"));
  for (int i = 0; i < 3; ++i) Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  // The cache takes its format from the frames: the first one changes it from 0 Hz and 0 channels
  // to 16000 Hz mono. The next two match and don't flush, hence one line.
  EXPECT_EQ(log.Count("Local audio change, old sample rate: 0 ,old channel num: 0 ,new sample rate: 16000 ,new channel "
                      "num: 1 ,flush buffer, this:0X"),
            1u);

  std::vector<int16_t> out(kFrame);
  // In and out: the number of bytes wanted going in, the number delivered coming out. It is set
  // again before each read for that reason.
  uint32_t bytes = 2 * kFrame;
  int32_t more = 0;
  ASSERT_EQ(channel_->GetLocalRecordData(out.data(), kRate, 1, &bytes, &more), 0);
  EXPECT_EQ(bytes, 2 * kFrame);
  EXPECT_EQ(more, 1);  // two more frames wait
  EXPECT_NEAR(FitTone(out, kRate, kMicHz).amplitude, kMicAmplitude, 60.0);

  bytes = 2 * kFrame;
  ASSERT_EQ(channel_->GetLocalRecordData(out.data(), kRate, 1, &bytes, &more), 0);
  EXPECT_EQ(more, 1);
  bytes = 2 * kFrame;
  ASSERT_EQ(channel_->GetLocalRecordData(out.data(), kRate, 1, &bytes, &more), 0);
  EXPECT_EQ(bytes, 2 * kFrame);
  EXPECT_EQ(more, 0);

  // Too little left: nothing, flag cleared.
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  // Asks for 640 bytes while one frame of 320 is cached. A read delivers the full amount or
  // nothing, and still returns 0. The flag starts at 1 to show that the call clears it.
  bytes = 4 * kFrame;
  more = 1;
  ASSERT_EQ(channel_->GetLocalRecordData(out.data(), kRate, 1, &bytes, &more), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(more, 0);
}

TEST_F(SendChannelTest, LocalCacheResamplesToAnotherRate) {
  MakeChannel();
  channel_->SetLocalRecordStatus(true);
  for (int i = 0; i < 40; ++i) Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  std::vector<int16_t> at8k;
  std::vector<int16_t> out(80);
  for (int i = 0; i < 40; ++i) {
    // 80 samples of 2 bytes, 10 ms at 8 kHz. Each read uses up one cached frame of 160 samples at
    // 16 kHz, so 40 reads empty the cache and only the last one reports nothing more.
    uint32_t bytes = 160;
    int32_t more = 0;
    ASSERT_EQ(channel_->GetLocalRecordData(out.data(), 8000, 1, &bytes, &more), 0);
    ASSERT_EQ(bytes, 160u);
    EXPECT_EQ(more, i < 39 ? 1 : 0) << "read " << i;
    at8k.insert(at8k.end(), out.begin(), out.end());
  }
  // Leaves out the first 800 samples, 100 ms at 8 kHz, where the resampler is still settling.
  const std::span<const int16_t> steady(at8k.data() + 800, at8k.size() - 800);
  const vesmo::test::ToneFit fit = FitTone(steady, 8000, kMicHz);
  EXPECT_NEAR(fit.amplitude, kMicAmplitude, kMicAmplitude * 0.03);
  EXPECT_GT(fit.snr_db, 30.0);
}

TEST_F(SendChannelTest, LocalCacheFlushesOnFormatChangeAndWhenFull) {
  MakeChannel();
  vesmo::test::LogCapture log;
  channel_->SetLocalRecordStatus(true);
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  const std::vector<int16_t> tone8k = vesmo::test::Tone(8000, kMicHz, {kMicAmplitude}, 80);
  int32_t level = 100;
  // The same tone at half the rate. The new format can't share the buffer with the 16 kHz frame
  // already there, so that frame is thrown away and this one kept.
  channel_->PushCaptureData(tone8k.data(), 80, 8000, 1, 0, 0, &level, false, 0);
  EXPECT_EQ(log.Count("Local audio change, old sample rate: 16000 ,old channel num: 1 ,new sample rate: 8000 ,new "
                      "channel num: 1 ,flush buffer, this:0X"),
            1u);
  // Only the 8 kHz frame is left.
  std::vector<int16_t> out(200);
  uint32_t bytes = 160;
  int32_t more = 0;
  ASSERT_EQ(channel_->GetLocalRecordData(out.data(), 8000, 1, &bytes, &more), 0);
  EXPECT_EQ(bytes, 160u);
  EXPECT_EQ(more, 0);

  // 131072 samples hold 1638 frames of 80; the 1639th finds no room.
  for (int i = 0; i < 1638; ++i) channel_->PushCaptureData(tone8k.data(), 80, 8000, 1, 0, 0, &level, false, 0);
  EXPECT_EQ(log.Count("Local audio cache buffer no enough room, flush buffer, , this:0X"), 0u);
  channel_->PushCaptureData(tone8k.data(), 80, 8000, 1, 0, 0, &level, false, 0);
  EXPECT_EQ(log.Count("Local audio cache buffer no enough room, flush buffer, , this:0X"), 1u);
  // More than the 160 bytes of one frame, so the read comes back empty if the flush dropped the
  // old frames. Had they stayed, 400 bytes would have been there.
  bytes = 400;
  ASSERT_EQ(channel_->GetLocalRecordData(out.data(), 8000, 1, &bytes, &more), 0);
  EXPECT_EQ(bytes, 0u);  // one frame of 160 bytes after the flush
}

TEST_F(SendChannelTest, LocalCacheRefusesWhileOffOrEmpty) {
  MakeChannel();
  vesmo::test::LogCapture log;
  std::vector<int16_t> out(kFrame);
  uint32_t bytes = 2 * kFrame;
  int32_t more = 0;
  EXPECT_EQ(channel_->GetLocalRecordData(out.data(), kRate, 1, &bytes, &more), -1);
  EXPECT_EQ(log.Count("now disable local audio cache , this:0X"), 1u);

  channel_->SetLocalRecordStatus(true);
  const std::string empty = "has not push frame in local audio buffer, this:0X";
  // Pairs of read calls made and log lines expected by then. The line is written on the first call
  // and on every 500th after it: calls 1, 501 and 1001.
  const std::vector<std::pair<int, size_t>> after_calls = {{1, 1}, {500, 1}, {501, 2}, {1000, 2}, {1001, 3}};
  int calls = 0;
  for (const auto& [call, lines] : after_calls) {
    while (calls < call) {
      // Reset for every call, as the read may write to it.
      bytes = 2 * kFrame;
      ASSERT_EQ(channel_->GetLocalRecordData(out.data(), kRate, 1, &bytes, &more), -1);
      ++calls;
    }
    EXPECT_EQ(log.Count(empty), lines) << "after call " << call;
  }

  // Switched off, the cache forgets what it held.
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  channel_->SetLocalRecordStatus(false);
  channel_->SetLocalRecordStatus(true);
  bytes = 2 * kFrame;
  // The answer is 0 with no bytes, not the -1 given before any frame had been pushed. A caller has
  // to look at the byte count as well as the result.
  ASSERT_EQ(channel_->GetLocalRecordData(out.data(), kRate, 1, &bytes, &more), 0);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(SendChannelTest, LocalCacheRefusesARateItCannotServe) {
  MakeChannel();
  channel_->SetLocalRecordStatus(true);
  Push(WebRTCAudioSendChannel::kInputMicrophone, kMicAmplitude);
  vesmo::test::LogCapture log;
  std::vector<int16_t> out(kFrame);
  for (int32_t rate : {500, 0, 7}) {
    uint32_t bytes = 2 * kFrame;
    int32_t more = 0;
    EXPECT_EQ(channel_->GetLocalRecordData(out.data(), rate, 1, &bytes, &more), -1) << rate;
  }
  // The expected line names both rates, so it matches the attempt at 500 Hz alone, not those at 0
  // and 7.
  EXPECT_EQ(log.Count("WebRTCAudioSendChannel::GetLocalRecordData, InitializeIfNeeded(16000, 500, 1) failed."), 1u);
}

// --- Loss adaptation -------------------------------------------------------------------------

TEST_F(SendChannelTest, NoLossWithTheBitrateKeptChangesOnlyTheLossRate) {
  MakeChannel();
  // Also fixes the configured bitrate. With no loss the channel is already at that rate, so the
  // report below leaves the encoder's bitrate alone.
  channel_->SetSendBitRate(24000);
  acm_->bitrates.clear();
  vesmo::test::LogCapture log;
  channel_->OnIncomingFractionLoss(0);
  EXPECT_EQ(acm_->loss_rates, std::vector<int>{0});
  EXPECT_TRUE(acm_->bitrates.empty());
  EXPECT_EQ(channel_->CurrentBitrate(), 24000);
  EXPECT_EQ(log.Count("WebRTCAudioSendChannel::OnIncomingFractionLoss"), 0u);
}

TEST_F(SendChannelTest, WithoutRtpModuleOnlyTheLossRateIsSet) {
  // The null RTP module switches off the bitrate adaptation; the loss rate still goes to the
  // coding module, so even a loss of one half leaves the bitrate at 24000.
  MakeChannel(WebRTCAudioSendChannel::kInputModeMicrophone, /*with_rtp=*/false);
  channel_->SetSendBitRate(24000);
  acm_->bitrates.clear();
  channel_->OnIncomingFractionLoss(128);
  EXPECT_EQ(acm_->loss_rates, std::vector<int>{50});  // 128 x 100 / 255
  EXPECT_TRUE(acm_->bitrates.empty());
  EXPECT_EQ(channel_->CurrentBitrate(), 24000);
}

TEST_F(SendChannelTest, HeavyLossLowersTheBitrateFromTheConfiguredOne) {
  MakeChannel();
  channel_->SetSendBitRate(24000);
  // Changes the current bitrate but not the configured one, which keeps the first value set. The
  // adaptation below starts from the 24000.
  channel_->SetSendBitRate(30000);
  EXPECT_EQ(channel_->ConfiguredBitrate(), 24000);
  acm_->bitrates.clear();
  vesmo::test::LogCapture log;
  channel_->OnIncomingFractionLoss(128);
  ASSERT_EQ(acm_->bitrates.size(), 1u);
  // Tests the direction and not an exact figure: one new bitrate, below the configured one, and
  // the channel's current bitrate equal to it.
  EXPECT_LT(acm_->bitrates[0], 24000);
  EXPECT_EQ(channel_->CurrentBitrate(), acm_->bitrates[0]);
  EXPECT_EQ(log.Count("WebRTCAudioSendChannel::OnIncomingFractionLoss, this:0X"), 1u);
  EXPECT_TRUE(log.Contains(", fraction_lost:128"));
  EXPECT_EQ(channel_->ConfiguredBitrate(), 24000);
}

TEST_F(SendChannelTest, LossRateIsTheSmoothedAverage) {
  MakeChannel(WebRTCAudioSendChannel::kInputModeMicrophone, /*with_rtp=*/false);
  // The first report is taken whole, with nothing to smooth it against: 255 x 100 / 255 = 100.
  channel_->OnIncomingFractionLoss(255);
  // The weight of the old value depends on the milliseconds between reports, so this wait decides
  // the second result.
  clock_.AdvanceTimeMilliseconds(1000);
  channel_->OnIncomingFractionLoss(0);
  // 0.9999^1000 x 255 = 230.7, rounded 231, 231 x 100 / 255 = 90.
  EXPECT_EQ(acm_->loss_rates, (std::vector<int>{100, 90}));
}

// --- Codec setup ------------------------------------------------------------------------------

TEST_F(SendChannelTest, CodecSetupRetriesTheRtpRegistrationOnce) {
  // Payload type 111 already names another codec in the module.
  ASSERT_EQ(rtp_->RegisterSendPayload(Record("PCMU", 111, 8000, 160, 1, 64000)), 0);
  channel_ = std::make_unique<WebRTCAudioSendChannel>(3, rtp_.get(), apm_.get(), nullptr, &clock_, 0);
  EXPECT_EQ(channel_->SetSendCodecPayload(111, Record("opus", 111, 48000, 960, 2, 64000)), 0);
  EXPECT_EQ(channel_->SetOpusFEC(true), 0);
  EXPECT_EQ(channel_->SetSendHowlingSuppressionConfig(true), 0);
  channel_->StartSend();
  // Two amplitudes make a stereo tone of 480 samples per channel, 10 ms at 48 kHz. Two such pushes
  // fill one Opus packet of 960, so four pushes give two packets.
  const std::vector<int16_t> tone = vesmo::test::Tone(48000, kMicHz, {kMicAmplitude, kMicAmplitude}, 480);
  int32_t level = 100;
  for (int i = 0; i < 4; ++i) channel_->PushCaptureData(tone.data(), 480, 48000, 2, 0, 0, &level, false, 0);
  const std::vector<RtpPacket> packets = Packets();
  ASSERT_EQ(packets.size(), 2u);  // 20 ms packets
  EXPECT_EQ(packets[0].payload_type, 111);
  EXPECT_EQ(packets[1].timestamp - packets[0].timestamp, 960u);
}

TEST_F(SendChannelTest, CodecSetupRefusesAnUnknownCodec) {
  channel_ = std::make_unique<WebRTCAudioSendChannel>(3, rtp_.get(), apm_.get(), nullptr, &clock_, 0);
  EXPECT_EQ(channel_->SetSendCodecPayload(99, Record("nonesuch", 99, 16000, 160, 1, 16000)), -1);
}

TEST_F(SendChannelTest, LifecycleLinesAndTheCacheSetUp) {
  vesmo::test::LogCapture log;
  channel_ = std::make_unique<WebRTCAudioSendChannel>(3, rtp_.get(), apm_.get(), nullptr, &clock_, 0);
  EXPECT_EQ(log.Count("WebRTCAudioSendChannel::WebRTCAudioSendChannel, this:0X"), 1u);
  // 131072 is 96000 raised to the next power of two, 2 to the 17th. The flush test above relies on
  // this size.
  EXPECT_EQ(log.Count("Local audio cache buffer init success, kLocalAudioCacheSamples: 96000, set cache size: 131072 "
                      ",this:0X"),
            1u);
  // The channel must be sending when it is destroyed, as the line about unregistering comes from
  // the stop the destructor performs.
  channel_->StartSend();
  channel_.reset();
  EXPECT_EQ(log.Count("WebRTCAudioSendChannel::~WebRTCAudioSendChannel, this:0X"), 1u);
  // Stopped on the way out.
  EXPECT_EQ(log.Count("WebRTCAudioSendChannel::UnInitRegister, this:0X"), 1u);
}

struct BitrateCase {
  const char* name;
  int32_t bitrate_bps;
  uint8_t fraction_lost;  // reported after the bitrate was set; 0: none
  // Bounds for the measured payload rate, without RTP headers. They are wide because the encoder
  // only aims at its bitrate.
  int32_t min_bps;
  int32_t max_bps;
};

void PrintTo(const BitrateCase& c, std::ostream* os) { *os << c.name; }

class BitrateTest : public SendChannelTest, public ::testing::WithParamInterface<BitrateCase> {};

// What the encoder makes of noise, which takes every bit it is given: the
// payload rate follows the bitrate set, and the one loss adaptation sets.
TEST_P(BitrateTest, OpusPayloadRateFollowsTheBitrate) {
  const BitrateCase& c = GetParam();
  channel_ = std::make_unique<WebRTCAudioSendChannel>(3, rtp_.get(), apm_.get(), nullptr, &clock_, 0);
  // Set before the codec, whose record says 64000. The low case passes only if the 16000 set here
  // survives the codec setup.
  ASSERT_EQ(channel_->SetSendBitRate(c.bitrate_bps), 0);
  ASSERT_EQ(channel_->SetSendCodecPayload(111, Record("opus", 111, 48000, 960, 2, 64000)), 0);
  channel_->StartSend();
  // Reported once, after the codec is in place and before the first push, so the whole measurement
  // runs at the lowered bitrate.
  if (c.fraction_lost > 0) channel_->OnIncomingFractionLoss(c.fraction_lost);
  // A fixed seed gives the same noise on each run, so the measured rate doesn't vary with the
  // input.
  uint32_t seed = 12345;
  std::vector<int16_t> noise(960);
  constexpr int kPushes = 300;  // 3 s
  for (int i = 0; i < kPushes; ++i) {
    for (int16_t& s : noise) {
      // Unsigned arithmetic, which wraps by definition; the generator needs that wrap.
      seed = seed * 1664525u + 1013904223u;
      // The upper 16 bits, 0..65535, are moved to -32768..32767 and then divided by 4, which
      // leaves noise within -8192..8191.
      s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 4;
    }
    int32_t level = 100;
    channel_->PushCaptureData(noise.data(), 480, 48000, 2, 0, 0, &level, false, 0);
    // Keeps simulated time in step with the audio, 10 ms per push, so that anything timed by the
    // clock sees a stream running at its real pace.
    clock_.AdvanceTimeMilliseconds(10);
  }
  // Under loss the module repeats packets; each counts once.
  std::set<uint16_t> seen;
  size_t payload_bytes = 0;
  for (const auto& bytes : transport_.RtpBytes()) {
    // Bytes 2 and 3 are the RTP sequence number, and a number already seen marks a repeat. 3 s in
    // 20 ms packets take about 150 numbers, far from the 65536 at which they would come round
    // again.
    if (!seen.insert(static_cast<uint16_t>((bytes[2] << 8) | bytes[3])).second) continue;
    payload_bytes += ParseRtp(bytes).payload.size();
  }
  // Bytes to bits, over 300 / 100 = 3 seconds: 24000 payload bytes would be 64000 bit/s.
  const double bps = payload_bytes * 8.0 / (kPushes / 100.0);
  EXPECT_GE(bps, c.min_bps);
  EXPECT_LE(bps, c.max_bps);
}

// The upper bound of the loss case equals the lower bound of the high case, both set to 64000. An
// encoder that stayed in the high range above 50000 would fail the loss case, so passing it shows
// that the loss report had an effect.
INSTANTIATE_TEST_SUITE_P(SendChannel, BitrateTest,
                         ::testing::Values(BitrateCase{"Low", 16000, 0, 12000, 20000},
                                           BitrateCase{"High", 64000, 0, 50000, 72000},
                                           BitrateCase{"LoweredByHeavyLoss", 64000, 128, 12000, 50000}),
                         [](const ::testing::TestParamInfo<BitrateCase>& info) { return std::string(info.param.name); });

// --- Speech through Opus ------------------------------------------------------------------------

class SendChannelSpeechTest : public SendChannelTest {};

// The channel's Opus packets, decoded by libopus itself, keep the speech.
TEST_F(SendChannelSpeechTest, OpusPacketsDecodeToTheCapturedSpeech) {
  const std::string missing = vesmo::test::SpeechFixture::MissingPrograms();
  // The speech comes from external programs; where they are missing the test is skipped and says
  // which, rather than failing.
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "send_channel_speech";
  std::filesystem::create_directories(folder);
  vesmo::test::SpeechFixture fixture(folder);
  const std::vector<int16_t> stereo = fixture.StereoSpeech(48000);
  ASSERT_FALSE(stereo.empty()) << fixture.error();

  channel_ = std::make_unique<WebRTCAudioSendChannel>(3, rtp_.get(), apm_.get(), nullptr, &clock_, 0);
  ASSERT_EQ(channel_->SetSendBitRate(32000), 0);
  ASSERT_EQ(channel_->SetSendCodecPayload(111, Record("opus", 111, 48000, 960, 2, 64000)), 0);
  ASSERT_EQ(channel_->SetOpusFEC(true), 0);
  channel_->StartSend();
  // Interleaved stereo, so the size is divided by 2 channels and then by 480 samples. A remainder
  // shorter than 10 ms is left out.
  const size_t frames = stereo.size() / 2 / 480;
  for (size_t i = 0; i < frames; ++i) {
    int32_t level = 100;
    channel_->PushCaptureData(stereo.data() + i * 960, 480, 48000, 2, 0, 0, &level, false, 0);
    clock_.AdvanceTimeMilliseconds(10);
  }

  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<int16_t> decoded;
  // Room for 5760 samples per channel, 120 ms at 48 kHz, the longest an Opus packet can last.
  std::vector<int16_t> pcm(5760 * 2);
  for (const RtpPacket& packet : Packets()) {
    ASSERT_EQ(packet.payload_type, 111);
    // The result counts samples per channel, so 2 * n values are kept below. The last argument of
    // 0 asks for a normal decode and not for the redundant data that error correction adds.
    const int n = opus_decode(decoder, packet.payload.data(), static_cast<opus_int32>(packet.payload.size()),
                              pcm.data(), 5760, 0);
    ASSERT_GT(n, 0);
    decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + 2 * n);
  }
  opus_decoder_destroy(decoder);

  const std::vector<int16_t> in_left = vesmo::test::ChannelOf(stereo, 2, 0);
  const std::vector<int16_t> out_left = vesmo::test::ChannelOf(decoded, 2, 0);
  // The decoded speech comes out later than it went in, by the codec's delay. Searching for the
  // peak over lags spares the test from knowing that delay, and the lag is printed if the match is
  // too weak.
  const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(in_left, out_left, 48000);
  EXPECT_GT(peak.correlation, 0.95) << "lag " << peak.lag_samples;
}

}  // namespace WebRTCAudioSendChannel_test
}  // namespace ime
