/*
 * Drives the audio coding module through its public interface and checks what comes out of both
 * ends. On the send side a codec record goes through the codec manager, which builds an encoder
 * into the module; synthetic 10 ms tone frames are then pushed in, and a collector keeps the
 * packets that come back through the callback. Those packets are checked for timestamps, sizes
 * and, after decoding with the codec libraries, for likeness to the input tone. A second group
 * swaps in a recording encoder to see when loss and bitrate reach it, and a third covers receive
 * registration and its refusals. An encoder has to be installed before the first frame, since
 * frames without one are refused.
 */
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrwb/dec_if.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"
#include "vesmo/modules/audio_coding/audio_coding_module_impl.h"
#include "vesmo/modules/audio_coding/codec_manager.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "vesmo/modules/audio_coding/rent_a_codec.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/modules/audio_coding/codec_record_test_support.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace audio_coding_module_test {

using test::Record;

// One callback's arguments, with the payload held by value so that tests can read it long after
// the encoder has moved on.
struct Packet {
  FrameType frame_type;
  uint8_t payload_type;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
};

// Serves as both callbacks of the module, so packets and frame types pile up in call order and can
// be compared by index or count.
class PacketCollector : public AudioPacketizationCallback, public ACMVADCallback {
 public:
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload_data,
                   size_t payload_len_bytes, const RTPFragmentationHeader* fragmentation) override {
    // Checked on each packet of each test: the module is expected to pass no fragmentation header.
    EXPECT_EQ(fragmentation, nullptr);
    // The bytes are copied here because the pointer is only known to be good during the call.
    packets.push_back({frame_type, payload_type, timestamp,
                       std::vector<uint8_t>(payload_data, payload_data + payload_len_bytes)});
    return 0;
  }
  int32_t InFrameType(FrameType frame_type) override {
    frame_types.push_back(frame_type);
    return 0;
  }

  std::vector<Packet> packets;
  std::vector<FrameType> frame_types;
};

// Sums of sines, the same function of time at any rate.
double Tone(double t) {
  // The two amplitudes add up to at most 14000, so rounding to int16_t cannot overflow, not even
  // before the quieter right channel is scaled.
  return 9000.0 * std::sin(2 * std::numbers::pi * 440.0 * t) + 5000.0 * std::sin(2 * std::numbers::pi * 1250.0 * t);
}

// 10 ms at rate_hz, stereo with a quieter right channel, stamped with the
// caller's running sample count.
void MakeFrame(int rate_hz, size_t channels, size_t block_index, uint32_t timestamp, AudioFrame* frame) {
  // 48000 Hz gives 480 samples per channel and 16000 Hz gives 160. The division is exact for the
  // rates used with this helper.
  const size_t samples = static_cast<size_t>(rate_hz / 100);
  std::vector<int16_t> data(samples * channels);
  for (size_t n = 0; n < samples; ++n) {
    // Time is counted from block 0, so consecutive blocks join without a phase jump. Block 3
    // starts at 480 / 16000 = 0.03 s at 16 kHz and at 1440 / 48000 = 0.03 s at 48 kHz, which lets
    // decoded audio be compared with a reference made at another rate.
    const double v = Tone(static_cast<double>(block_index * samples + n) / rate_hz);
    // Samples are interleaved: channel c of sample n sits at n * channels + c. The 0.7 on the
    // right makes a swapped or mixed channel visible.
    for (size_t c = 0; c < channels; ++c) data[n * channels + c] = static_cast<int16_t>(std::lround(c == 0 ? v : v * 0.7));
  }
  frame->UpdateFrame(7, timestamp, data.data(), samples, rate_hz, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
                     channels);
}

// The coding module with an encoder built the way the send channel builds
// it: codec manager and codec allocator.
class SendSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acm_ = AudioCodingModule::Create(7);
    acm_->RegisterTransportCallback(&collector_);
    acm_->RegisterVADCallback(&collector_);
  }

  bool Install(const CodecInst& codec) {
    // Registering only chooses the codec; MakeEncoder puts the encoder into the module. A refused
    // record stops at the first call and leaves the module as it was.
    return codec_manager_.RegisterEncoder(codec) && codec_manager_.MakeEncoder(&rac_, acm_.get());
  }

  // Pushes frames of 10 ms at 48 kHz stereo, block index i stamped 480 i.
  void Push48kStereo(size_t first_block, size_t blocks) {
    AudioFrame frame;
    for (size_t i = first_block; i < first_block + blocks; ++i) {
      MakeFrame(48000, 2, i, static_cast<uint32_t>(i * 480), &frame);
      // The return value is the encoded size, which is 0 while a packet is still filling, hence GE
      // and not GT. A failed ASSERT leaves only this helper, not the calling test.
      ASSERT_GE(acm_->Add10MsData(frame), 0) << "block " << i;
    }
  }

  std::unique_ptr<AudioCodingModule> acm_;
  PacketCollector collector_;
  CodecManager codec_manager_;
  RentACodec rac_;
};

TEST_F(SendSideTest, OpusAt16kHzFrom48kHzStereoGives20msPacketsOnBlockPairs) {
  ASSERT_TRUE(Install(Record("opus", 121, 16000, 320, 2, 32000, 20)));
  // 200 blocks of 10 ms are 2 s of sound, so 20 ms packets must number exactly 100, with nothing
  // left waiting.
  Push48kStereo(0, 200);
  ASSERT_EQ(collector_.packets.size(), 100u);

  int error = 0;
  // Decoding at 16000 Hz keeps the output on the same rate as the reference. A single decoder runs
  // through all packets because Opus carries state from one to the next.
  OpusDecoder* decoder = opus_decoder_create(16000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<int16_t> left;
  for (size_t p = 0; p < collector_.packets.size(); ++p) {
    const Packet& packet = collector_.packets[p];
    SCOPED_TRACE("packet " + std::to_string(p));
    EXPECT_EQ(packet.payload_type, 121);
    EXPECT_EQ(packet.frame_type, kAudioFrameSpeech);
    // The 16000 Hz clock: blocks 2j and 2j + 1, stamped 320 j.
    EXPECT_EQ(packet.timestamp, 320u * p);
    // 20 ms at 16000 Hz is 320 samples per channel, read from the packet header without decoding.
    EXPECT_EQ(opus_packet_get_nb_samples(packet.payload.data(), static_cast<opus_int32>(packet.payload.size()), 16000),
              320);
    EXPECT_EQ(opus_packet_get_nb_channels(packet.payload.data()), 2);
    std::vector<int16_t> pcm(320 * 2);
    ASSERT_EQ(opus_decode(decoder, packet.payload.data(), static_cast<opus_int32>(packet.payload.size()), pcm.data(),
                          320, 0),
              320);
    // Only the left channel is kept, since it carries the tone at full level, just as the
    // reference does.
    for (size_t n = 0; n < 320; ++n) left.push_back(pcm[2 * n]);
  }
  opus_decoder_destroy(decoder);
  // The frame type callback must fire once per packet, not once per 10 ms block.
  EXPECT_EQ(collector_.frame_types.size(), collector_.packets.size());

  // What libopus decodes is the input tone at 16 kHz.
  std::vector<int16_t> reference(left.size());
  for (size_t n = 0; n < reference.size(); ++n) reference[n] = static_cast<int16_t>(std::lround(Tone(n / 16000.0)));
  // Opus is lossy and adds delay, so the signals are compared by their correlation peak and not
  // sample by sample.
  const test::CorrelationPeak peak = test::PeakCorrelation(reference, left, 16000, 50);
  EXPECT_GE(peak.correlation, 0.9);
}

TEST_F(SendSideTest, AmrWbFrom48kHzStereoPairsBlocksInto20msFrames) {
  ASSERT_TRUE(Install(Record("AMR-WB", 100, 16000, 320, 1, 24000)));
  // The encoder wants 16 kHz mono, so this input has to be both resampled and mixed down on its
  // way in.
  Push48kStereo(0, 200);
  ASSERT_EQ(collector_.packets.size(), 100u);

  void* decoder = D_IF_init();
  ASSERT_NE(decoder, nullptr);
  std::vector<int16_t> decoded;
  for (size_t p = 0; p < collector_.packets.size(); ++p) {
    const Packet& packet = collector_.packets[p];
    SCOPED_TRACE("packet " + std::to_string(p));
    EXPECT_EQ(packet.payload_type, 100);
    // Stamped with the second half: the odd blocks 1, 3, 5, ... at 16 kHz.
    EXPECT_EQ(packet.timestamp, 160u + 320u * p);
    // Mode 8 (23850 bit/s), the mode of 24000 bit/s: 61 octets.
    ASSERT_EQ(packet.payload.size(), 61u);
    // The first octet is the frame header, with the frame type in the four bits above the lowest
    // three. The speech bits follow it: 477 bits fill 60 octets, which makes 61 in all.
    EXPECT_EQ((packet.payload[0] >> 3) & 0x0F, 8);
    std::vector<int16_t> pcm(320);
    // The last argument is the bad frame flag; 0 tells the decoder to take the frame as received.
    D_IF_decode(decoder, packet.payload.data(), pcm.data(), 0);
    decoded.insert(decoded.end(), pcm.begin(), pcm.end());
  }
  D_IF_exit(decoder);

  std::vector<int16_t> reference(decoded.size());
  for (size_t n = 0; n < reference.size(); ++n) {
    // Left at 1.0 and right at 0.7 average to 0.85.
    reference[n] = static_cast<int16_t>(std::lround(Tone(n / 16000.0) * 0.85));  // the mix of left and right
  }
  EXPECT_GE(test::PeakCorrelation(reference, decoded, 16000, 50).correlation, 0.8);
}

// 48 kHz input whose stream starts on an odd 10 ms block: the encoder's
// clock must start on the same block (240 at 8000 Hz, not the input's 480,
// which is the even block 6 there), so AMR pairs blocks 2 and 3 first.
TEST_F(SendSideTest, TimestampsKeepTheInputBlockParityAtAnotherRate) {
  ASSERT_TRUE(Install(Record("amr-nb", 114, 8000, 160, 1, 12000)));
  Push48kStereo(1, 9);  // blocks 1 .. 9
  std::vector<uint32_t> timestamps;
  for (const Packet& packet : collector_.packets) timestamps.push_back(packet.timestamp);
  // One block is 80 samples at 8000 Hz. Block 1 has no first half before it and gives no packet;
  // the pairs (2,3), (4,5), (6,7) and (8,9) are stamped with their second block: 3 * 80 = 240, 5 *
  // 80 = 400, 560 and 720.
  EXPECT_EQ(timestamps, (std::vector<uint32_t>{240, 400, 560, 720}));
}

// A gap in the input timestamps carries over, scaled, into the encoder's
// clock; Opus packets stay on even block pairs and AMR on odd second halves.
TEST_F(SendSideTest, GapsInTheInputMapIntoTheEncoderClock) {
  ASSERT_TRUE(Install(Record("opus", 121, 16000, 320, 1, 32000, 20)));
  Push48kStereo(0, 4);   // blocks 0 .. 3
  // Block 7 is odd and cannot open a pair, and block 12 opens one that is never completed, so
  // neither shows up in a packet.
  Push48kStereo(7, 6);   // three blocks missing: 7 .. 12
  std::vector<uint32_t> timestamps;
  for (const Packet& packet : collector_.packets) timestamps.push_back(packet.timestamp);
  // Blocks (0,1), (2,3), then the pairs (8,9) and (10,11) after the gap.
  EXPECT_EQ(timestamps, (std::vector<uint32_t>{0, 320, 1280, 1600}));

  // Drops the Opus packets so that the next comparison sees only what the AMR encoder makes.
  collector_.packets.clear();
  ASSERT_TRUE(Install(Record("amr-wb", 100, 16000, 320, 1, 24000)));
  Push48kStereo(13, 2);  // blocks 13, 14
  Push48kStereo(20, 4);  // blocks 20 .. 23
  timestamps.clear();
  for (const Packet& packet : collector_.packets) timestamps.push_back(packet.timestamp);
  // Block 13 lacks a first half, and block 14 is a first half whose partner 15 never comes. It
  // must not be joined to block 20, so the first packet is the pair (20,21), stamped with block
  // 21.
  EXPECT_EQ(timestamps, (std::vector<uint32_t>{21 * 160, 23 * 160}));
}

TEST_F(SendSideTest, MonoInputIntoAStereoEncoderAndNoCallbackAfterUnregistering) {
  // A packet size of 160 samples at 16000 Hz is 10 ms, so each frame pushed gives a packet at
  // once. L16 is uncompressed, which allows exact comparison.
  ASSERT_TRUE(Install(Record("L16", 112, 16000, 160, 2, 256000)));
  AudioFrame frame;
  MakeFrame(16000, 1, 0, 0, &frame);
  ASSERT_EQ(acm_->Add10MsData(frame), 640);  // 160 stereo samples of two octets
  ASSERT_EQ(collector_.packets.size(), 1u);
  const std::vector<uint8_t>& payload = collector_.packets[0].payload;
  for (size_t n = 0; n < 160; ++n) {
    // L16 puts the high octet first. Each stereo sample takes four octets, left then right, and
    // both must equal the one mono input sample.
    const int16_t left = static_cast<int16_t>(payload[4 * n] << 8 | payload[4 * n + 1]);
    const int16_t right = static_cast<int16_t>(payload[4 * n + 2] << 8 | payload[4 * n + 3]);
    ASSERT_EQ(left, frame.data()[n]);
    ASSERT_EQ(right, frame.data()[n]);
  }

  acm_->RegisterTransportCallback(nullptr);
  acm_->RegisterVADCallback(nullptr);
  MakeFrame(16000, 1, 1, 160, &frame);
  // Clearing the callbacks stops delivery only: encoding goes on and returns the same 640, while
  // the collector's counts stay at 1.
  EXPECT_EQ(acm_->Add10MsData(frame), 640) << "still encoded";
  EXPECT_EQ(collector_.packets.size(), 1u);
  EXPECT_EQ(collector_.frame_types.size(), 1u);
}

// One frame the module must refuse, together with whether an encoder is installed first, so that
// each case has a single reason to fail.
struct BadFrameCase {
  const char* name;
  int rate_hz;
  size_t samples_per_channel;
  size_t channels;
  bool with_encoder;
};

// GoogleTest finds this by argument type and prints the case name in failures in place of the raw
// bytes of the struct.
void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }

class Add10MsDataRefusalTest : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(Add10MsDataRefusalTest, RefusesFramesItCannotEncode) {
  const BadFrameCase& c = GetParam();
  std::unique_ptr<AudioCodingModule> acm = AudioCodingModule::Create(1);
  CodecManager manager;
  RentACodec rac;
  if (c.with_encoder) {
    ASSERT_TRUE(manager.RegisterEncoder(Record("PCMU", 0, 8000, 160, 1, 64000)));
    ASSERT_TRUE(manager.MakeEncoder(&rac, acm.get()));
  }
  std::vector<int16_t> samples(c.samples_per_channel * c.channels);
  AudioFrame frame;
  // The frame itself must accept these shapes; otherwise the -1 below would say nothing about the
  // module's own checks.
  ASSERT_TRUE(frame.UpdateFrame(1, 0, samples.data(), c.samples_per_channel, c.rate_hz, AudioFrame::kNormalSpeech,
                                AudioFrame::kVadUnknown, c.channels));
  EXPECT_EQ(acm->Add10MsData(frame), -1);
}

// Each case breaks one rule. 320 samples at 16000 Hz are 20 ms. 960 at 96000 Hz are a proper 10
// ms, so only the rate is at fault. 11025 / 100 is 110.25, so 110 samples match the rounded-down
// length but not a whole 10 ms. NoEncoder uses a well-formed frame.
INSTANTIATE_TEST_SUITE_P(Cases, Add10MsDataRefusalTest,
                         ::testing::Values(BadFrameCase{"NoEncoder", 16000, 160, 1, false},
                                           BadFrameCase{"LengthNot10ms", 16000, 320, 1, true},
                                           BadFrameCase{"ThreeChannels", 16000, 160, 3, true},
                                           BadFrameCase{"Above48kHz", 96000, 960, 1, true},
                                           BadFrameCase{"RateNotWhole10ms", 11025, 110, 1, true}),
                         [](const ::testing::TestParamInfo<BadFrameCase>& info) { return info.param.name; });

// --- Codec manager ----------------------------------------------------------

// An allocator whose speech encoders cannot be made.
class FailingAllocator : public RentACodec {
 public:
  std::unique_ptr<AudioEncoder> RentEncoder(const CodecInst&) override { return nullptr; }
};

TEST_F(SendSideTest, FailedEncoderCreationKeepsThePreviousEncoder) {
  ASSERT_TRUE(Install(Record("PCMU", 0, 8000, 160, 1, 64000)));
  FailingAllocator failing;
  // The record is valid, so registering succeeds; the failure comes only when the allocator
  // returns null for the encoder.
  ASSERT_TRUE(codec_manager_.RegisterEncoder(Record("opus", 120, 48000, 960, 2, 64000, 20)));
  EXPECT_FALSE(codec_manager_.MakeEncoder(&failing, acm_.get()));
  ASSERT_NE(codec_manager_.GetCodecInst(), nullptr);
  // The manager must go back to the record of the encoder that is really installed, not keep the
  // Opus one it could not build.
  EXPECT_STREQ(codec_manager_.GetCodecInst()->plname, "PCMU");

  Push48kStereo(0, 2);
  ASSERT_EQ(collector_.packets.size(), 1u);
  EXPECT_EQ(collector_.packets[0].payload_type, 0) << "PCMU still encodes";
  // G.711 takes one octet per sample: two blocks are 20 ms, or 160 samples at 8000 Hz.
  EXPECT_EQ(collector_.packets[0].payload.size(), 160u);

  // A rebuild after the failure works on the encoder that stayed.
  EXPECT_TRUE(codec_manager_.SetCodecFEC(true));
  EXPECT_TRUE(codec_manager_.MakeEncoder(&rac_, acm_.get()));
  // The request for FEC is accepted when set, then cleared during the build because the codec
  // cannot do it. The build itself still succeeds.
  EXPECT_FALSE(codec_manager_.GetCodecFEC()) << "PCMU refuses FEC";
}

TEST_F(SendSideTest, RefusedRecordLeavesTheRegisteredOne) {
  ASSERT_TRUE(Install(Record("PCMA", 8, 8000, 160, 1, 64000)));
  // RTP payload types have seven bits, so 128 is one past the largest that can be sent.
  EXPECT_FALSE(codec_manager_.RegisterEncoder(Record("amr-nb", 128, 8000, 160, 1, 12000)));
  // Telephone events are no speech codec, so they cannot become the send encoder.
  EXPECT_FALSE(codec_manager_.RegisterEncoder(Record("telephone-event", 106, 8000, 240, 1, 0)));
  EXPECT_STREQ(codec_manager_.GetCodecInst()->plname, "PCMA");
  // A comfort-noise record sets only its payload type.
  EXPECT_TRUE(codec_manager_.RegisterEncoder(Record("CN", 13, 8000, 240, 1, 0)));
  EXPECT_STREQ(codec_manager_.GetCodecInst()->plname, "PCMA");
  // Comfort-noise types are stored by sample rate, here 13 under 8000.
  EXPECT_EQ(codec_manager_.GetStackParams()->cng_payload_types.at(8000), 13);
}

TEST_F(SendSideTest, FecRebuildReusesTheEncoderAndLogsEveryBuild) {
  test::LogCapture log;
  ASSERT_TRUE(Install(Record("opus", 120, 48000, 960, 1, 32000, 20)));
  ASSERT_TRUE(codec_manager_.SetCodecFEC(true));
  ASSERT_TRUE(codec_manager_.MakeEncoder(&rac_, acm_.get()));
  EXPECT_TRUE(codec_manager_.GetCodecFEC());
  bool fec_on = false;
  const AudioEncoder* before = nullptr;
  // ModifyEncoder lends out the module's own pointer. The raw address is kept only to compare it
  // after the next rebuild.
  acm_->ModifyEncoder([&](std::unique_ptr<AudioEncoder>* encoder) {
    before = encoder->get();
    fec_on = dynamic_cast<AudioEncoderOpus*>(encoder->get())->config().fec_enabled;
  });
  EXPECT_TRUE(fec_on);
  ASSERT_TRUE(codec_manager_.SetCodecFEC(false));
  ASSERT_TRUE(codec_manager_.MakeEncoder(&rac_, acm_.get()));
  acm_->ModifyEncoder([&](std::unique_ptr<AudioEncoder>* encoder) {
    // Changing FEC must reconfigure the existing encoder. A new one would lose its coding state in
    // mid-stream.
    EXPECT_EQ(encoder->get(), before) << "the same speech encoder";
    EXPECT_FALSE(dynamic_cast<AudioEncoderOpus*>(encoder->get())->config().fec_enabled);
  });
  // Three builds ran: the first and last with FEC off, the middle one with it on. The first of the
  // four numbers follows the FEC setting.
  EXPECT_EQ(log.Count("RentEncoderStack: StackParameters:0;0;0;0"), 2u);
  EXPECT_EQ(log.Count("RentEncoderStack: StackParameters:1;0;0;0"), 1u);
}

TEST_F(SendSideTest, RedIsAlwaysRefused) {
  EXPECT_EQ(acm_->SetREDStatus(true), -1);
  // Even switching RED off reports failure, so callers cannot read -1 as a sign that RED is on.
  EXPECT_EQ(acm_->SetREDStatus(false), -1);
  EXPECT_FALSE(acm_->REDStatus());
}

// --- Deferred loss and bitrate ----------------------------------------------

// Records what the module tells its encoder.
class RecordingEncoder : public AudioEncoder {
 public:
  int SampleRateHz() const override { return 16000; }
  size_t NumChannels() const override { return 1; }
  size_t Num10MsFramesInNextPacket() const override { return 1; }
  size_t Max10MsFramesInAPacket() const override { return 1; }
  int GetTargetBitrate() const override { return target_bps; }
  void Reset() override {}
  void SetProjectedPacketLossRate(double fraction) override { losses.push_back(fraction); }
  void SetTargetBitrate(int bps) override { target_bps = bps; }

  std::vector<double> losses;
  int target_bps = 0;

 protected:
  // An empty result means zero encoded bytes, which is why the fixture expects Add10MsData to
  // return exactly 0.
  EncodedInfo EncodeImpl(uint32_t, std::span<const int16_t>, std::vector<uint8_t>*) override { return {}; }
};

class DeferredLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acm_ = AudioCodingModule::Create(3);
    auto encoder = std::make_unique<RecordingEncoder>();
    // The module takes ownership, and this raw pointer stays usable only while the module, or a
    // test that moved the encoder out, keeps it alive.
    encoder_ = encoder.get();
    acm_->SetEncoder(std::move(encoder));
  }

  void Frame() {
    AudioFrame frame;
    // Index and timestamp advance together, 160 per block at 16 kHz, so the module sees a stream
    // without gaps.
    MakeFrame(16000, 1, blocks_, static_cast<uint32_t>(160 * blocks_), &frame);
    ++blocks_;
    ASSERT_EQ(acm_->Add10MsData(frame), 0);
  }

  std::unique_ptr<AudioCodingModule> acm_;
  RecordingEncoder* encoder_ = nullptr;
  size_t blocks_ = 0;
};

TEST_F(DeferredLossTest, PositiveLossReachesTheEncoderWithTheNextFrameOnly) {
  Frame();
  EXPECT_TRUE(encoder_->losses.empty()) << "nothing before a value is set";
  ASSERT_EQ(acm_->SetPacketLossRate(10), 0);
  EXPECT_TRUE(encoder_->losses.empty()) << "nothing before the next frame";
  Frame();
  // The setter takes percent and the encoder gets a fraction: 10 becomes 0.1.
  EXPECT_EQ(encoder_->losses, std::vector<double>{0.1});
  Frame();
  EXPECT_EQ(encoder_->losses.size(), 1u) << "given once";

  ASSERT_EQ(acm_->SetPacketLossRate(0), 0);
  Frame();
  Frame();
  EXPECT_EQ(encoder_->losses.size(), 1u) << "0 % never passes";

  ASSERT_EQ(acm_->SetPacketLossRate(5), 0);
  // Replaces the pending 5 before any frame has passed it on, so the encoder never hears of 5 %.
  ASSERT_EQ(acm_->SetPacketLossRate(7), 0);
  Frame();
  EXPECT_EQ(encoder_->losses, (std::vector<double>{0.1, 0.07})) << "the last value between two frames counts";
}

TEST_F(DeferredLossTest, ValueIsUsedUpEvenWithoutAnEncoder) {
  std::unique_ptr<AudioEncoder> kept;
  // Moving the encoder out leaves the module with a null one, while kept holds it alive so that
  // encoder_ remains valid.
  acm_->ModifyEncoder([&](std::unique_ptr<AudioEncoder>* encoder) { kept = std::move(*encoder); });
  ASSERT_EQ(acm_->SetPacketLossRate(20), 0);
  AudioFrame frame;
  MakeFrame(16000, 1, 0, 0, &frame);
  // The frame is refused, yet it still uses up the pending 20 %.
  EXPECT_EQ(acm_->Add10MsData(frame), -1);
  acm_->SetEncoder(std::move(kept));
  Frame();
  // The encoder is back and has had a frame, but the earlier value must not turn up late.
  EXPECT_TRUE(encoder_->losses.empty());
}

TEST_F(DeferredLossTest, OpusKeepsItsLastLossAfterZero) {
  // This test needs a real Opus encoder, so it builds its own module beside the one from the
  // fixture.
  std::unique_ptr<AudioCodingModule> acm = AudioCodingModule::Create(4);
  CodecManager manager;
  RentACodec rac;
  ASSERT_TRUE(manager.RegisterEncoder(Record("opus", 120, 48000, 960, 1, 32000, 20)));
  ASSERT_TRUE(manager.MakeEncoder(&rac, acm.get()));
  // Reads the rate the encoder is working with, which Opus rounds to fixed levels, not the value
  // last passed in.
  auto loss = [&] {
    double value = -1;
    acm->ModifyEncoder([&](std::unique_ptr<AudioEncoder>* encoder) {
      value = dynamic_cast<AudioEncoderOpus*>(encoder->get())->packet_loss_rate();
    });
    return value;
  };
  AudioFrame frame;
  size_t block = 0;
  auto push = [&] {
    MakeFrame(48000, 1, block, static_cast<uint32_t>(480 * block), &frame);
    ++block;
    return acm->Add10MsData(frame);
  };
  EXPECT_EQ(loss(), 0.0);
  acm->SetPacketLossRate(10);
  ASSERT_GE(push(), 0);
  // Opus steps 0.1 coming up from 0 to its 5 % level.
  EXPECT_NEAR(loss(), 0.05, 1e-6);
  acm->SetPacketLossRate(0);
  ASSERT_GE(push(), 0);
  ASSERT_GE(push(), 0);
  // A loss of 0 is never handed over, so two more frames leave the earlier level standing.
  EXPECT_NEAR(loss(), 0.05, 1e-6);
  acm->SetPacketLossRate(30);
  ASSERT_GE(push(), 0);
  // 30 % is reported as 0.20, the level Opus settles on for it.
  EXPECT_NEAR(loss(), 0.20, 1e-6);
}

TEST_F(DeferredLossTest, BitRateGoesStraightToTheEncoder) {
  acm_->SetBitRate(24000);
  // No frame is pushed here: unlike loss, the bitrate is not held back for the next one.
  EXPECT_EQ(encoder_->target_bps, 24000);
}

// --- Receiver ---------------------------------------------------------------

std::vector<int> RegisteredPayloadTypes(AudioCodingModule* acm) {
  std::vector<int> types;
  for (const AcmReceiver::Decoder& d : static_cast<AudioCodingModuleImpl*>(acm)->receiver().RegisteredDecoders()) {
    types.push_back(d.payload_type);
  }
  return types;
}

TEST(ReceiverTest, InitializationRegistersOnlyTheComfortNoiseRows) {
  std::unique_ptr<AudioCodingModule> acm = AudioCodingModule::Create(5);
  EXPECT_EQ(RegisteredPayloadTypes(acm.get()), (std::vector<int>{13, 98, 99})) << "at construction";
  ASSERT_EQ(acm->RegisterReceiveCodec(Record("opus", 111, 48000, 960, 2, 64000)), 0);
  ASSERT_EQ(acm->RegisterReceiveCodec(Record("PCMU", 0, 8000, 160, 1, 64000)), 0);
  // The types come back in ascending order, not in the order of registration: 0 was added after
  // 111.
  EXPECT_EQ(RegisteredPayloadTypes(acm.get()), (std::vector<int>{0, 13, 98, 99, 111}));
  ASSERT_EQ(acm->InitializeReceiver(), 0);
  // Initializing drops the two speech codecs and puts the receiver back to its state after
  // construction.
  EXPECT_EQ(RegisteredPayloadTypes(acm.get()), (std::vector<int>{13, 98, 99}));
}

// One registration attempt with its expected return value and, for refusals, the log text that
// tells the reasons apart.
struct ReceiveCase {
  const char* name;
  CodecInst codec;
  int expected;
  const char* log_text;  // null: nothing logged
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class ReceiveRegistrationTest : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveRegistrationTest, RefusesWithTheBranchTexts) {
  const ReceiveCase& c = GetParam();
  // Has to exist before the module call whose messages it is to catch.
  test::LogCapture log;
  std::unique_ptr<AudioCodingModule> acm = AudioCodingModule::Create(6);
  bool isac_factory_asked = false;
  EXPECT_EQ(acm->RegisterReceiveCodec(c.codec,
                                      [&] {
                                        // The factory is meant for iSAC alone. The iSAC case here
                                        // fails on its parameters first, so no case may get as far
                                        // as calling it.
                                        isac_factory_asked = true;
                                        return std::unique_ptr<AudioDecoder>();
                                      }),
            c.expected);
  EXPECT_FALSE(isac_factory_asked);
  if (c.log_text != nullptr) {
    EXPECT_TRUE(log.Contains(c.log_text)) << c.log_text;
  }
}

// Payload type 121 can repeat because each case creates its own module. The two AMR rows show that
// 128, above the RTP range, is refused while a negotiated 100 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveRegistrationTest,
    ::testing::Values(
        ReceiveCase{"OpusStereoAt16k", Record("opus", 121, 16000, 320, 2, 64000), 0, nullptr},
        ReceiveCase{"OpusMonoAt16k", Record("opus", 121, 16000, 320, 1, 64000), 0, nullptr},
        ReceiveCase{"OpusThreeChannels", Record("opus", 121, 16000, 320, 3, 64000), -1,
                    "RegisterReceiveCodecUnlocked: Unsupported number of channels: 3"},
        ReceiveCase{"IsacWrongParameters", Record("isac", 103, 16000, 480, 1, 32000), -1,
                    "RegisterReceiveCodecUnlocked: Wrong codec params to be registered as receive codec"},
        ReceiveCase{"G722WrongParameters", Record("G722", 9, 16000, 320, 1, 64000), -1,
                    "RegisterReceiveCodecUnlocked: Wrong codec params to be registered as receive codec"},
        ReceiveCase{"AmrDefaultPayloadType", Record("amr-nb", 128, 8000, 160, 1, 12000), -1,
                    "RegisterReceiveCodecUnlocked: Invalid payload type 128 for amr-nb"},
        ReceiveCase{"AmrNegotiatedPayloadType", Record("AMR-WB", 100, 16000, 320, 1, 24000), 0, nullptr},
        ReceiveCase{"TelephoneEvents", Record("telephone-event", 106, 8000, 240, 1, 0), 0, nullptr}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) { return info.param.name; });

TEST(ReceiverTest, PlayoutDelayBounds) {
  std::unique_ptr<AudioCodingModule> acm = AudioCodingModule::Create(8);
  // Both ends of the range are allowed, 0 and 10000 ms; the values one step outside are refused
  // for the minimum and the maximum alike.
  EXPECT_EQ(acm->SetMinimumPlayoutDelay(10000), 0);
  EXPECT_EQ(acm->SetMinimumPlayoutDelay(0), 0);
  EXPECT_EQ(acm->SetMinimumPlayoutDelay(10001), -1);
  EXPECT_EQ(acm->SetMinimumPlayoutDelay(-1), -1);
  EXPECT_EQ(acm->SetMaximumPlayoutDelay(10001), -1);
  EXPECT_EQ(acm->SetMaximumPlayoutDelay(-1), -1);
}

TEST(ReceiverTest, UnregisteredPayloadTypeIsRefused) {
  std::unique_ptr<AudioCodingModule> acm = AudioCodingModule::Create(9);
  WebRtcRTPHeader header;
  // 0 is the standard payload type of PCMU, but a new module knows only the comfort-noise types
  // until a codec is registered.
  header.header.payloadType = 0;
  const uint8_t payload[160] = {};
  EXPECT_EQ(acm->IncomingPacket(payload, sizeof(payload), header), -1);
  CodecInst codec;
  // The refused packet must not count as received audio, so there is no current codec to report.
  EXPECT_EQ(acm->ReceiveCodec(&codec), -1) << "no audio packet yet";
}

}  // namespace audio_coding_module_test
}  // namespace vesmo
