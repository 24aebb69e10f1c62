// The receive side of the coding module over the real jitter buffer: the
// decoder kind and rate each registration hands on, and 10 ms frames at the
// asked rate.
#include "vesmo/modules/audio_coding/acm_receiver.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>
#include <utility>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/g711/g711.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_coding/audio_decoder_factory.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"

#include "vesmo/modules/audio_coding/codec_record_test_support.h"

namespace vesmo {
namespace {

using test::Record;

// The built-in decoders, with every request written down.
class RecordingFactory : public AudioDecoderFactory {
 public:
  // The request is noted before the base class runs, so it is recorded whatever that call returns.
  // The kind is kept as an int to compare with the plain numbers in KindRateCase.
  std::unique_ptr<AudioDecoder> MakeAudioDecoder(NetEqDecoder codec_type, int sample_rate_hz) override {
    requests.emplace_back(static_cast<int>(codec_type), sample_rate_hz);
    return AudioDecoderFactory::MakeAudioDecoder(codec_type, sample_rate_hz);
  }
  std::vector<std::pair<int, int>> requests;
};

// A 500 Hz sine of amplitude 8000 at t seconds, which leaves ample headroom in int16_t.
double Tone(double t) { return 8000.0 * std::sin(2 * std::numbers::pi * 500.0 * t); }

// 20 ms payloads of a tone made by libopus itself.
std::vector<std::vector<uint8_t>> OpusPayloads(int rate_hz, int channels, size_t count) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(rate_hz, channels, OPUS_APPLICATION_VOIP, &error);
  // Samples per channel in 20 ms: 960 at 48000 Hz, 320 at 16000 Hz.
  const size_t frame = static_cast<size_t>(rate_hz / 50);
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t p = 0; p < count; ++p) {
    std::vector<int16_t> pcm(frame * channels);
    for (size_t n = 0; n < frame; ++n) {
      for (int c = 0; c < channels; ++c) {
        // Samples are interleaved and both channels carry the same tone. Time counts from the
        // first packet, so the phase runs on across packets: at 16000 Hz packet 1 starts at sample
        // 320, or 0.02 s.
        pcm[n * channels + c] = static_cast<int16_t>(std::lround(Tone(static_cast<double>(p * frame + n) / rate_hz)));
      }
    }
    std::vector<uint8_t> out(1500);
    const int bytes = opus_encode(encoder, pcm.data(), static_cast<int>(frame), out.data(), 1500);
    // opus_encode returns a negative code on failure; that becomes an empty payload instead of
    // being cast to a huge size.
    out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    payloads.push_back(std::move(out));
  }
  opus_encoder_destroy(encoder);
  return payloads;
}

std::vector<std::vector<uint8_t>> PcmuPayloads(size_t count) {
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t p = 0; p < count; ++p) {
    // 160 samples are 20 ms at 8000 Hz, and G.711 codes each sample in one byte, so the payload is
    // 160 bytes too.
    std::vector<int16_t> pcm(160);
    for (size_t n = 0; n < 160; ++n) pcm[n] = static_cast<int16_t>(std::lround(Tone((p * 160.0 + n) / 8000.0)));
    std::vector<uint8_t> out(160);
    WebRtcG711_EncodeU(pcm.data(), pcm.size(), out.data());
    payloads.push_back(std::move(out));
  }
  return payloads;
}

class ReceiveSideTest : public ::testing::Test {
 protected:
  ReceiveSideTest() : clock_(1'000'000) {
    AudioCodingModule::Config config;
    // An arbitrary id that Play looks for in every pulled frame.
    config.id = 11;
    config.clock = &clock_;
    config.receiver.enable_post_decode_vad = true;
    // Lets the tests read which decoders were asked for, while real ones are still made.
    config.decoder_factory = &factory_;
    acm_ = AudioCodingModule::Create(config);
  }

  // Sends the payloads 20 ms apart on the simulated clock and pulls two
  // frames after each; the frames pulled.
  size_t Play(uint8_t payload_type, int rate_hz, const std::vector<std::vector<uint8_t>>& payloads,
              int desired_hz, AudioFrame* last) {
    size_t pulls = 0;
    for (size_t p = 0; p < payloads.size(); ++p) {
      WebRtcRTPHeader header;
      header.header.payloadType = payload_type;
      // Numbering starts again at 1000, and the timestamp at 5000, on each call under the same
      // SSRC.
      header.header.sequenceNumber = static_cast<uint16_t>(1000 + p);
      // The timestamp moves on by 20 ms of samples per packet: 160 at 8000 Hz, 960 at 48000 Hz.
      header.header.timestamp = static_cast<uint32_t>(5000 + p * static_cast<size_t>(rate_hz / 50));
      header.header.ssrc = 0x1234;
      EXPECT_EQ(acm_->IncomingPacket(payloads[p].data(), payloads[p].size(), header), 0) << "packet " << p;
      // Two 10 ms pulls use up the 20 ms that one packet carries, so the buffer neither grows nor
      // starves over a long run.
      for (int i = 0; i < 2; ++i) {
        clock_.AdvanceTimeMilliseconds(10);
        EXPECT_EQ(acm_->PlayoutData10Ms(desired_hz, last), 0);
        EXPECT_EQ(last->id_, 11);
        // With -1 the rate is the jitter buffer's own choice, so the calling test checks it
        // instead.
        if (desired_hz != -1) {
          EXPECT_EQ(last->sample_rate_hz_, desired_hz);
          EXPECT_EQ(last->samples_per_channel_, static_cast<size_t>(desired_hz / 100));
        }
        ++pulls;
      }
    }
    return pulls;
  }

  // The clock and the factory are declared before acm_ so that they are destroyed after it; the
  // module is given plain pointers to both.
  SimulatedClock clock_;
  RecordingFactory factory_;
  std::unique_ptr<AudioCodingModule> acm_;
};

// expected_kind is the number of a NetEqDecoder value, as RecordingFactory stores it.
struct KindRateCase {
  const char* name;
  CodecInst codec;
  int expected_kind;
  int expected_rate_hz;
  size_t expected_channels;
};

// Makes gtest print the case name in failures instead of the raw bytes of the struct.
void PrintTo(const KindRateCase& c, std::ostream* os) { *os << c.name; }

class RegistrationKindTest : public ReceiveSideTest, public ::testing::WithParamInterface<KindRateCase> {};

TEST_P(RegistrationKindTest, JitterBufferMakesTheDecoderOfTheKindAtTheRegisteredRate) {
  const KindRateCase& c = GetParam();
  ASSERT_EQ(acm_->RegisterReceiveCodec(c.codec), 0);
  const std::vector<std::vector<uint8_t>> payloads =
      std::strcmp(c.codec.plname, "PCMU") == 0 ? PcmuPayloads(20)
                                                : OpusPayloads(c.codec.plfreq, static_cast<int>(c.codec.channels), 20);
  AudioFrame frame;
  Play(static_cast<uint8_t>(c.codec.pltype), c.codec.plfreq, payloads, -1, &frame);
  // Comparing the whole list also proves that a single decoder was made for all 20 packets, not
  // one per packet.
  EXPECT_EQ(factory_.requests, (std::vector<std::pair<int, int>>{{c.expected_kind, c.expected_rate_hz}}));
  EXPECT_EQ(frame.sample_rate_hz_, c.codec.plfreq);
  EXPECT_EQ(frame.num_channels_, c.expected_channels);
  EXPECT_EQ(acm_->PlayoutFrequency(), c.codec.plfreq);
  // After audio has arrived this is the rate of the last codec's row, whereas PlayoutFrequency
  // gives the rate of the last output; with -1 asked for, the two agree.
  EXPECT_EQ(acm_->ReceiveFrequency(), c.codec.plfreq);
  CodecInst received;
  ASSERT_EQ(acm_->ReceiveCodec(&received), 0);
  EXPECT_EQ(received.pltype, c.codec.pltype);
  EXPECT_STREQ(received.plname, c.codec.plname);
}

// The first two cases differ only in channel count, which alone must turn kind 26 into kind 25.
// The others vary the rate and the codec.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationKindTest,
    ::testing::Values(KindRateCase{"OpusStereoAt16kIsKind26", Record("opus", 121, 16000, 320, 2, 64000), 26, 16000, 2},
                      KindRateCase{"OpusMonoAt16kIsKind25", Record("opus", 121, 16000, 320, 1, 64000), 25, 16000, 1},
                      KindRateCase{"OpusMonoAt8k", Record("opus", 122, 8000, 160, 1, 64000), 25, 8000, 1},
                      KindRateCase{"OpusStereoAt48k", Record("opus", 111, 48000, 960, 2, 64000), 26, 48000, 2},
                      KindRateCase{"Pcmu", Record("PCMU", 0, 8000, 160, 1, 64000), 0, 8000, 1}),
    [](const ::testing::TestParamInfo<KindRateCase>& info) { return info.param.name; });

struct RateCase {
  const char* name;
  int desired_hz;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class PlayoutRateTest : public ReceiveSideTest, public ::testing::WithParamInterface<RateCase> {};

// Every pull gives exactly 10 ms at the asked rate, before the first packet
// too, whatever rate the payloads decode at.
TEST_P(PlayoutRateTest, EveryPullIsTenMillisecondsAtTheAskedRate) {
  const int desired = GetParam().desired_hz;
  AudioFrame frame;
  // Nothing is registered or received at this point, yet a full frame is expected.
  clock_.AdvanceTimeMilliseconds(10);
  ASSERT_EQ(acm_->PlayoutData10Ms(desired, &frame), 0);
  EXPECT_EQ(frame.sample_rate_hz_, desired);
  EXPECT_EQ(frame.samples_per_channel_, static_cast<size_t>(desired / 100));

  // PCMU decodes at 8000 Hz and Opus below at 48000 Hz, so a case such as 16000 goes through
  // upsampling first and downsampling after.
  ASSERT_EQ(acm_->RegisterReceiveCodec(Record("PCMU", 0, 8000, 160, 1, 64000)), 0);
  // 25 packets with two pulls each make 50.
  EXPECT_EQ(Play(0, 8000, PcmuPayloads(25), desired, &frame), 50u);
  ASSERT_EQ(acm_->RegisterReceiveCodec(Record("opus", 111, 48000, 960, 2, 64000)), 0);
  EXPECT_EQ(Play(111, 48000, OpusPayloads(48000, 2, 25), desired, &frame), 50u);
  // The last frame comes from the stereo Opus stream, so resampling must keep both channels.
  EXPECT_EQ(frame.num_channels_, 2u);
}

INSTANTIATE_TEST_SUITE_P(Rates, PlayoutRateTest,
                         ::testing::Values(RateCase{"At48000", 48000}, RateCase{"At16000", 16000},
                                           RateCase{"At32000", 32000}, RateCase{"At8000", 8000}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

TEST_F(ReceiveSideTest, RefusedPlayoutRate) {
  AudioFrame frame;
  // 10 ms at 11025 Hz would be 110.25 samples, which is no whole frame.
  EXPECT_EQ(acm_->PlayoutData10Ms(11025, &frame), -1);
}

}  // namespace
}  // namespace vesmo
