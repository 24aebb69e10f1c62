// Opus at 48000 Hz over RTP against GStreamer, on ten seconds of espeak-ng
// speech: our 20 ms payloads decode in rtpopusdepay ! opusdec, opusenc's
// decode in ours, both keeping the speech's shape; with FEC on, a packet we
// drop comes back from the redundancy of the packet after it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/media_peer_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/speech_fixture.h"

namespace corandel::engine_test {
namespace opus_gstreamer_test {

using vesmo::AudioDecoder;
using vesmo::AudioDecoderOpus;
using vesmo::AudioEncoderOpus;
using vesmo::test::PeakCorrelation;

// Runs speech through one codec side here and the other side in a GStreamer peer process, then
// compares waveforms by peak correlation, since a lossy codec never returns equal samples. Encode
// turns interleaved audio into stamped packets, and Decode turns bare payloads back into audio,
// optionally with one packet treated as lost. The two parameterized tests start a peer recipe,
// exchange RTP over a loopback socket, wait for end of stream and only then check the results. The
// redundancy test stays in process and uses just the encoder and decoder.
constexpr int kRate = 48000;
constexpr int kSamplesPer10Ms = kRate / 100;
constexpr int kSamplesPerPacket = kRate / 50;
constexpr int kBitrate = 32000;
constexpr uint8_t kPayloadType = 111;
constexpr double kMinCorrelation = 0.8;
// Lower than the whole-stream limit because it judges a single 20 ms packet rebuilt from low-rate
// redundancy.
constexpr double kMinFecSegmentCorrelation = 0.5;
constexpr auto kSendPause = std::chrono::microseconds(500);

// pacsize counts samples per channel, so 960 is 20 ms for mono and stereo alike. Only the channel
// count varies, and the encoder derives its application from it, which the redundancy test asserts
// for mono.
vesmo::CodecInst OpusRecord(size_t channels) {
  vesmo::CodecInst record;
  record.pltype = kPayloadType;
  std::snprintf(record.plname, sizeof(record.plname), "opus");
  record.plfreq = kRate;
  record.pacsize = kSamplesPerPacket;
  record.channels = channels;
  record.rate = kBitrate;
  record.pactime = 20;
  return record;
}

struct Packet {
  uint32_t timestamp;
  Bytes payload;
};

// The speech (interleaved) through our encoder in 10 ms blocks stamped 480
// apart, as the coding module hands them over.
std::vector<Packet> Encode(AudioEncoderOpus& encoder, const std::vector<int16_t>& audio, size_t channels) {
  std::vector<Packet> packets;
  const size_t block = kSamplesPer10Ms * channels;
  // Only whole blocks are encoded. With 1000 mono samples, k = 0 and 1 use 960 of them and the
  // last 40 are left out.
  for (size_t k = 0; (k + 1) * block <= audio.size(); ++k) {
    Bytes payload;
    // The timestamp counts samples per channel while the data offset counts interleaved samples:
    // for stereo, block 3 is stamped 1440 but starts at element 2880.
    const auto info = encoder.Encode(static_cast<uint32_t>(k * kSamplesPer10Ms),
                                     std::span<const int16_t>(audio.data() + k * block, block), &payload);
    // The first 10 ms of a packet yields zero bytes because the encoder is still collecting, so
    // about every second call adds a packet. The stamp comes from the encoder's result, not from
    // the current block, which is already the packet's second half.
    if (info.encoded_bytes > 0) packets.push_back({info.encoded_timestamp, std::move(payload)});
  }
  return packets;
}

// Our decoder over the payloads in order; a payload index in `lost` is
// replaced by the redundancy of the next one (fec) or by concealment.
std::vector<int16_t> Decode(const std::vector<Bytes>& payloads, size_t channels, size_t lost = SIZE_MAX,
                            bool fec = true) {
  // A new decoder for each call keeps codec state from leaking between runs, so decodes of the
  // same payloads with different losses can be compared.
  AudioDecoderOpus decoder(channels, kRate);
  std::vector<int16_t> out;
  std::vector<int16_t> frame(decoder.MaxFrameSizePerChannel() * channels);
  // The decoder takes its output limit in bytes, not samples.
  const size_t room = frame.size() * sizeof(int16_t);
  AudioDecoder::SpeechType type;
  for (size_t i = 0; i < payloads.size(); ++i) {
    int n;
    // The redundancy for packet i travels in packet i + 1, so a lost final packet falls through to
    // concealment. The default index SIZE_MAX matches no payload, which means nothing is lost.
    if (i == lost && fec && i + 1 < payloads.size()) {
      // Packet i + 1 is used twice: here for its redundancy, and on the next pass for its own
      // audio. Output therefore stays one frame per payload.
      n = decoder.DecodeRedundant(payloads[i + 1].data(), payloads[i + 1].size(), kRate, room, frame.data(), &type);
    } else if (i == lost) {
      n = decoder.Decode(nullptr, 0, kRate, room, frame.data(), &type);
    } else {
      n = decoder.Decode(payloads[i].data(), payloads[i].size(), kRate, room, frame.data(), &type);
    }
    // One failed or empty frame discards the whole result, so callers must check the size before
    // indexing into it.
    if (n <= 0) return {};
    // n counts samples over all channels, 1920 for a 20 ms stereo frame.
    out.insert(out.end(), frame.begin(), frame.begin() + n);
  }
  return out;
}

class OpusGStreamerTest : public SpeechSuiteTest<OpusGStreamerTest> {
 protected:
  // GoogleTest calls this once for each suite, so the mono/stereo suite derived from this class
  // also starts and ends its own setup.
  static void SetUpTestSuite() { StartSuite("corandel-opus", {kRate}, {"opus_receive", "opus_send"}); }
  static void TearDownTestSuite() { EndSuite(); }

  static std::vector<int16_t> Input(size_t channels) {
    return channels == 1 ? speech_->Speech(kRate) : speech_->StereoSpeech(kRate);
  }

  // Each channel of the decoded audio against the same channel of the input.
  static void ExpectShapeKept(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                              size_t channels, const char* what) {
    // Channels are judged separately so that a damaged one cannot hide behind a good one.
    for (size_t c = 0; c < channels; ++c) {
      const std::vector<int16_t> in = vesmo::test::ChannelOf(input, static_cast<int>(channels), static_cast<int>(c));
      const std::vector<int16_t> out =
          vesmo::test::ChannelOf(decoded, static_cast<int>(channels), static_cast<int>(c));
      // The search over lags absorbs the codec's delay; comparing at lag zero would mark a good
      // decode as bad.
      const vesmo::test::CorrelationPeak peak = PeakCorrelation(in, out, kRate);
      std::printf("%s, %zu channel(s), channel %zu: correlation %.3f at lag %d samples\n", what, channels, c,
                  peak.correlation, peak.lag_samples);
      EXPECT_GE(peak.correlation, kMinCorrelation) << what << ", channel " << c;
    }
  }
};

// The parameter is the channel count. It lives in a derived class because the redundancy test uses
// the base fixture through TEST_F and has no parameter.
class OpusGStreamerChannelsTest : public OpusGStreamerTest, public ::testing::WithParamInterface<int> {};

TEST_P(OpusGStreamerChannelsTest, OpusdecDecodesOurPackets) {
  const size_t channels = static_cast<size_t>(GetParam());
  const std::vector<int16_t> input = Input(channels);
  ASSERT_FALSE(input.empty()) << speech_->error();
  AudioEncoderOpus encoder(OpusRecord(channels));
  ASSERT_TRUE(encoder.has_instance());
  const std::vector<Packet> packets = Encode(encoder, input, channels);
  // Ten seconds is 480000 samples per channel, which makes 500 packets for mono and stereo. A
  // packet held back by the encoder would already fail here.
  ASSERT_EQ(packets.size(), input.size() / channels / kSamplesPerPacket);

  // The channel count in the name keeps the mono and stereo runs from writing to the same file.
  const std::filesystem::path wav = speech_->folder() / ("gst-decoded-" + std::to_string(channels) + ".wav");
  const nlohmann::json started =
      peer_->call("POST", "start", {{"recipe", "opus_receive"}, {"wav", wav.string()}, {"channels", channels}});
  ASSERT_TRUE(started.contains("ports")) << started.dump();
  const int port = started["ports"]["rtp"];
  LoopbackUdpSocket socket;
  RtpHeader header;
  header.payload_type = kPayloadType;
  // Packet index 136 is the first to carry sequence number 0, since 65400 + 136 = 65536.
  header.sequence_number = 65400;  // wraps inside the stream
  header.ssrc = 0x0A0B0C0D;
  uint32_t previous = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    // Timestamps from the encoder: 960 apart, on even 10 ms blocks.
    if (i > 0) {
      ASSERT_EQ(packets[i].timestamp - previous, static_cast<uint32_t>(kSamplesPerPacket));
    }
    previous = packets[i].timestamp;
    header.timestamp = packets[i].timestamp;
    // The marker flags the start of a talkspurt, here just the first packet.
    header.marker = i == 0;
    ASSERT_TRUE(socket.SendTo(port, BuildRtpPacket(header, packets[i].payload.data(), packets[i].payload.size())));
    ++header.sequence_number;
    // Spaces the datagrams out instead of sending one burst that could overrun a receive buffer;
    // 500 packets still take far less than their ten seconds of audio.
    std::this_thread::sleep_for(kSendPause);
  }
  // The peer is told how many packets were sent. The stop call comes before the assertions because
  // a failing ASSERT returns from the test at once.
  const nlohmann::json result = peer_->call("POST", "finish", {{"id", started["id"]}, {"packets", packets.size()}});
  peer_->call("POST", "stop", {{"id", started["id"]}});
  ASSERT_EQ(result["state"], "eos") << result["error"];
  EXPECT_EQ(result["packets"], packets.size());

  int rate = 0;
  int wav_channels = 0;
  const std::vector<int16_t> decoded = vesmo::test::ReadWav(wav, &rate, &wav_channels);
  ASSERT_EQ(rate, kRate);
  ASSERT_EQ(wav_channels, static_cast<int>(channels));
  // Every packet came out as 20 ms.
  EXPECT_EQ(decoded.size(), packets.size() * kSamplesPerPacket * channels);
  ExpectShapeKept(input, decoded, channels, "opusdec of our Opus");
}

TEST_P(OpusGStreamerChannelsTest, WeDecodeOpusencPackets) {
  const size_t channels = static_cast<size_t>(GetParam());
  const std::vector<int16_t> input = Input(channels);
  ASSERT_FALSE(input.empty()) << speech_->error();
  const std::filesystem::path wav = speech_->SpeechWav(kRate, static_cast<int>(channels));
  ASSERT_FALSE(wav.empty()) << speech_->error();

  // The socket must exist before the start call, because the peer is given its port and may send
  // immediately.
  LoopbackUdpSocket socket;
  const nlohmann::json started = peer_->call(
      "POST", "start", {{"recipe", "opus_send"}, {"wav", wav.string()}, {"port", socket.port()}, {"bitrate", kBitrate}});
  ASSERT_TRUE(started.contains("ports")) << started.dump();
  std::vector<Bytes> received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  // opusenc pads the end to whole frames: at least one packet per 20 ms.
  const size_t expected = input.size() / channels / kSamplesPerPacket;
  while (received.size() < expected && std::chrono::steady_clock::now() < deadline) {
    // The short timeout lets the loop look at the deadline again when nothing arrives.
    if (auto datagram = socket.Receive(100)) received.push_back(std::move(*datagram));
  }
  // Waits for the sender's end of stream before the final drain, which stops after 200 ms of
  // silence. Draining earlier could miss the padded last packets and break the count comparison
  // below.
  const nlohmann::json result = peer_->call("POST", "wait", {{"id", started["id"]}});
  while (auto datagram = socket.Receive(200)) received.push_back(std::move(*datagram));
  peer_->call("POST", "stop", {{"id", started["id"]}});
  ASSERT_EQ(result["state"], "eos") << result["error"];
  ASSERT_EQ(received.size(), result["packets"].get<size_t>());
  ASSERT_GE(received.size(), expected);

  std::vector<Bytes> payloads;
  std::optional<RtpHeader> last;
  for (const Bytes& packet : received) {
    const std::optional<RtpPacketView> view = ParseRtpPacket(packet);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->header.payload_type, kPayloadType);
    if (last) {
      // The cast matters at the wrap: 65535 + 1 is computed as int 65536, while the next header
      // carries 0.
      ASSERT_EQ(view->header.sequence_number, static_cast<uint16_t>(last->sequence_number + 1));
      // 20 ms apart; the first packet's stamp is moved by opusenc's look-ahead.
      if (payloads.size() > 1) {
        EXPECT_EQ(view->header.timestamp - last->timestamp, static_cast<uint32_t>(kSamplesPerPacket));
      }
    }
    // Updated after the checks, so `last` is still the previous header while they run. When the
    // second packet is checked, payloads holds one entry, so timestamp spacing is enforced from
    // the third packet on.
    last = view->header;
    payloads.emplace_back(packet.begin() + view->payload_offset,
                          packet.begin() + view->payload_offset + view->payload_length);
  }
  const std::vector<int16_t> decoded = Decode(payloads, channels);
  ASSERT_EQ(decoded.size(), payloads.size() * kSamplesPerPacket * channels);
  ExpectShapeKept(input, decoded, channels, "our decode of opusenc");
}

INSTANTIATE_TEST_SUITE_P(Channels, OpusGStreamerChannelsTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("mono") : std::string("stereo");
                         });

// FEC on, 10 % projected loss, mono at 32 kbit/s with the voice application
// (what a mono record gives): the packets carry redundancy by the flag test,
// and a packet dropped inside voiced speech is rebuilt from the next one.
TEST_F(OpusGStreamerTest, DroppedPacketComesBackFromTheNextOnesRedundancy) {
  const std::vector<int16_t>& input = speech_->Speech(kRate);
  ASSERT_FALSE(input.empty()) << speech_->error();
  AudioEncoderOpus encoder(OpusRecord(1));
  ASSERT_EQ(encoder.config().application, AudioEncoderOpus::kVoip);
  ASSERT_TRUE(encoder.SetFec(true));
  // libopus writes in-band redundancy only when it expects some loss, so enabling FEC alone is not
  // enough. Both settings must precede Encode.
  encoder.SetProjectedPacketLossRate(0.10);
  const std::vector<Packet> packets = Encode(encoder, input, 1);
  std::vector<Bytes> payloads;
  for (const Packet& packet : packets) payloads.push_back(packet.payload);

  AudioDecoderOpus probe(1, kRate);
  std::vector<bool> has_fec;
  size_t with_fec = 0;
  size_t voiced = 0;
  size_t voiced_with_fec = 0;
  for (size_t i = 0; i < payloads.size(); ++i) {
    // One entry per payload, in order, so the index can be reused when choosing packets to drop.
    has_fec.push_back(probe.PacketHasFec(payloads[i].data(), payloads[i].size()));
    with_fec += has_fec.back();
    // Redundancy in packet i is for frame i - 1: count it where that frame is speech.
    if (i > 0) {
      const std::span<const int16_t> frame(input.data() + (i - 1) * kSamplesPerPacket, kSamplesPerPacket);
      if (vesmo::test::RmsDbfs(frame) > -30) {
        ++voiced;
        voiced_with_fec += has_fec.back();
      }
    }
  }
  std::printf("FEC: %zu of %zu packets carry redundancy, %zu of %zu after loud frames\n", with_fec, payloads.size(),
              voiced_with_fec, voiced);
  // Keeps the ratio below from resting on a handful of frames.
  ASSERT_GT(voiced, 50u);
  // The 80 % limit in integers: 60 speech frames need 48 with redundancy, as 480 >= 480.
  EXPECT_GE(voiced_with_fec * 10, voiced * 8) << "redundancy after fewer than 80 % of the speech frames";

  // The codec's delay, from a decode without loss.
  const std::vector<int16_t> clean = Decode(payloads, 1);
  // One full frame per payload means packet i starts at sample i * 960, which the slices below
  // rely on.
  ASSERT_EQ(clean.size(), payloads.size() * kSamplesPerPacket);
  const vesmo::test::CorrelationPeak overall = PeakCorrelation(input, clean, kRate);
  ASSERT_GE(overall.correlation, kMinCorrelation);
  const int delay = overall.lag_samples;

  // The loudest frames (voiced speech) whose next packet carries redundancy,
  // well apart from each other.
  std::vector<std::pair<double, size_t>> loudness;
  // Starting at 10 leaves 200 ms for the decoder to settle and keeps the delay-shifted input slice
  // from starting before the audio. The upper bound guarantees a following packet to recover from.
  for (size_t i = 10; i + 2 < payloads.size(); ++i) {
    if (!has_fec[i + 1]) continue;
    loudness.push_back({vesmo::test::RmsDbfs(std::span<const int16_t>(input.data() + i * kSamplesPerPacket,
                                                                      kSamplesPerPacket)),
                        i});
  }
  // Sorting through reverse iterators puts the loudest first.
  std::sort(loudness.rbegin(), loudness.rend());
  std::vector<size_t> drops;
  for (const auto& [level, index] : loudness) {
    if (drops.size() == 5) break;
    // Drops must be more than 25 packets (500 ms) apart: with 100 chosen, 126 passes and 125 does
    // not. Adding on either side avoids unsigned subtraction, which would wrap.
    if (std::all_of(drops.begin(), drops.end(), [&, index = index](size_t d) { return d + 25 < index || index + 25 < d; })) {
      drops.push_back(index);
    }
  }
  ASSERT_EQ(drops.size(), 5u);

  // A small search around the codec's delay: the input slice starts 2 ms
  // late, so the segment lies 2 ms behind it.
  constexpr int kSlack = kRate / 500;
  for (size_t drop : drops) {
    const size_t at = drop * kSamplesPerPacket;
    const auto segment_correlation = [&](bool fec) {
      // Decodes the whole stream with only this packet missing, so the decoder reaches the gap
      // with real history.
      const std::vector<int16_t> decoded = Decode(payloads, 1, drop, fec);
      // A failed decode scores below the limit instead of letting the slices read out of range.
      if (decoded.size() != clean.size()) return -1.0;
      const std::span<const int16_t> segment(decoded.data() + at, kSamplesPerPacket);
      // Decoded sample `at` holds input from `at - delay`. With drop 10 and a delay of 312, the
      // slice starts at 9600 - 312 + 96 = 9384, so the expected lag is 96 samples.
      const std::span<const int16_t> original(input.data() + at - delay + kSlack, kSamplesPerPacket);
      // The lag limit works out to 4 ms, twice the expected 2 ms.
      return PeakCorrelation(original, segment, kRate, 2 * kSlack * 1000 / kRate).correlation;
    };
    const double with_redundancy = segment_correlation(true);
    // Printed for comparison only; no limit applies to concealment.
    const double concealed = segment_correlation(false);
    std::printf("dropped packet %zu: redundancy %.3f, concealment alone %.3f\n", drop, with_redundancy, concealed);
    EXPECT_GE(with_redundancy, kMinFecSegmentCorrelation) << "packet " << drop;
  }
}

}  // namespace opus_gstreamer_test
}  // namespace corandel::engine_test
