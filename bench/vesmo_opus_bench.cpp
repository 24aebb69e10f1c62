// The Opus wrappers against libopus itself, in one run on the same ten
// seconds of espeak-ng speech at 48000 Hz, mono, 32 kbit/s, 20 ms packets:
// AudioEncoderOpus (fed 10 ms blocks, as the coding module feeds it) against
// bare opus_encode with the same settings, AudioDecoderOpus against bare
// opus_decode on the same packets. Passes of both sides alternate, so drift
// hits them alike.
#include <benchmark/benchmark.h>
#include <opus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "vesmo/testing/speech_fixture.h"
#include "bench/mervo_bench_table.h"
#include "bench/vesmo_bench_support.h"

namespace {

constexpr int kRounds = 5;
constexpr int kRate = 48000;
constexpr int kBitrate = 32000;
constexpr int kComplexity = 9;
// 480 samples, 10 ms: what the wrapper gets per call. Two blocks make one packet of 960 samples.
constexpr size_t kBlock = kRate / 100;
constexpr size_t kPacketSamples = kRate / 50;
constexpr size_t kMaxPacketBytes = 1500;

struct Material {
  std::vector<int16_t> speech;
  std::vector<std::vector<uint8_t>> packets;  // bare libopus's, for the decoders
  // Empty when the speech was made; otherwise the reason, which Compare shows when it skips.
  std::string error;
};

vesmo::CodecInst Record() {
  vesmo::CodecInst record;
  record.pltype = 111;
  std::snprintf(record.plname, sizeof(record.plname), "opus");
  record.plfreq = kRate;
  // Packet length in samples, 960. It must agree with the 20 ms in pactime.
  record.pacsize = static_cast<int>(kPacketSamples);
  record.channels = 1;
  record.rate = kBitrate;
  record.pactime = 20;
  return record;
}

// libopus set up as the wrapper sets it up for a mono record.
OpusEncoder* RawEncoder() {
  return vesmo_bench::WrapperLikeOpusEncoder(kRate, 1, OPUS_APPLICATION_VOIP, kBitrate, kComplexity);
}

const Material& TheMaterial() {
  static const Material material = [] {
    Material m;
    m.speech = vesmo_bench::MakeSpeech(
        "vesmo_opus_bench", [](vesmo::test::SpeechFixture& fixture) { return fixture.Speech(kRate); }, &m.error);
    // Without speech there is nothing to encode. The packet list stays empty and Compare skips the
    // run.
    if (!m.error.empty()) return m;
    OpusEncoder* encoder = RawEncoder();
    // Takes whole packets only and drops a shorter tail. Ten seconds are 480000 samples, which
    // gives 480000 / 960 = 500 packets, the number Compare insists on.
    for (size_t at = 0; at + kPacketSamples <= m.speech.size(); at += kPacketSamples) {
      std::vector<uint8_t> packet(kMaxPacketBytes);
      const int bytes = opus_encode(encoder, m.speech.data() + at, static_cast<int>(kPacketSamples), packet.data(),
                                    static_cast<opus_int32>(packet.size()));
      // opus_encode returns a negative code on failure. That becomes an empty packet, so the list
      // keeps one entry per 20 ms.
      packet.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
      m.packets.push_back(std::move(packet));
    }
    opus_encoder_destroy(encoder);
    return m;
  }();
  return material;
}

// Each returns the packets or frames it made.
size_t RawEncode(const Material& m) {
  // A fresh encoder for each pass, since an encoder carries state from packet to packet and every
  // pass should start alike.
  OpusEncoder* encoder = RawEncoder();
  std::vector<uint8_t> packet(kMaxPacketBytes);
  size_t packets = 0;
  for (size_t at = 0; at + kPacketSamples <= m.speech.size(); at += kPacketSamples) {
    const int bytes = opus_encode(encoder, m.speech.data() + at, static_cast<int>(kPacketSamples), packet.data(),
                                  static_cast<opus_int32>(packet.size()));
    benchmark::DoNotOptimize(packet[0]);
    packets += bytes > 0;
  }
  opus_encoder_destroy(encoder);
  return packets;
}

size_t OurEncode(const Material& m) {
  vesmo::AudioEncoderOpus encoder(Record());
  std::vector<uint8_t> packet;
  packet.reserve(kMaxPacketBytes);
  size_t packets = 0;
  for (size_t k = 0; (k + 1) * kBlock <= m.speech.size(); ++k) {
    // Clearing keeps the reserved capacity, so the loop need not allocate a new buffer for each
    // block.
    packet.clear();
    const auto info = encoder.Encode(static_cast<uint32_t>(k * kBlock),
                                     std::span<const int16_t>(m.speech.data() + k * kBlock, kBlock), &packet);
    // A block that completes no packet reports 0 bytes, and packet[0] may not exist then. The 1000
    // blocks of ten seconds should yield 500 packets, as many as RawEncode makes.
    if (info.encoded_bytes > 0) {
      benchmark::DoNotOptimize(packet[0]);
      ++packets;
    }
  }
  return packets;
}

size_t RawDecode(const Material& m) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
  // Room for 120 ms, the longest an Opus packet can last: 48 * 120 = 5760 samples.
  std::vector<int16_t> out(kRate / 1000 * 120);
  size_t frames = 0;
  for (const auto& packet : m.packets) {
    // The capacity is given in samples per channel, which equals the buffer size because the
    // stream is mono. The last 0 asks for normal decoding, not FEC data.
    const int n = opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()), out.data(),
                              static_cast<int>(out.size()), 0);
    benchmark::DoNotOptimize(out[0]);
    frames += n > 0;
  }
  opus_decoder_destroy(decoder);
  return frames;
}

size_t OurDecode(const Material& m) {
  vesmo::AudioDecoderOpus decoder(1, kRate);
  std::vector<int16_t> out(decoder.MaxFrameSizePerChannel());
  vesmo::AudioDecoder::SpeechType type;
  size_t frames = 0;
  for (const auto& packet : m.packets) {
    // Here the capacity is in bytes, unlike the sample count that opus_decode takes.
    const int n =
        decoder.Decode(packet.data(), packet.size(), kRate, out.size() * sizeof(int16_t), out.data(), &type);
    benchmark::DoNotOptimize(out[0]);
    frames += n > 0;
  }
  return frames;
}

// Times one whole pass, including creating and destroying the codec. Both sides do this inside
// their pass, so the cost falls on each.
double Seconds(size_t (*run)(const Material&), const Material& m, size_t* count) {
  const auto start = std::chrono::steady_clock::now();
  *count = run(m);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Compare(benchmark::State& state, const char* label, size_t (*raw)(const Material&),
             size_t (*ours)(const Material&)) {
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  // Fetched before the loop, so making the speech and encoding the decoders' packets is not timed.
  const Material& m = TheMaterial();
  if (m.speech.empty() || m.packets.size() != 500) {
    state.SkipWithError(("no speech to code: " + m.error).c_str());
    return;
  }
  for (auto _ : state) {
    double raw_s = 0, ours_s = 0;
    size_t raw_count = 0, our_count = 0;
    // Each round runs raw and then ours, and the times add up over the rounds. The counts hold the
    // last round only.
    for (int round = 0; round < kRounds; ++round) {
      raw_s += Seconds(raw, m, &raw_count);
      ours_s += Seconds(ours, m, &our_count);
    }
    // Differing packet counts end the run before any rate is reported.
    if (!mervo_bench::SameWork(state, label, {{"packets", double(our_count), double(raw_count)}})) return;
    // The count of one pass times the rounds, over the summed time: 5 passes of 500 packets in 0.5
    // s are 5000 packets/s. A ratio above 1 means the wrapper was faster.
    const double raw_rate = kRounds * raw_count / raw_s;
    const double our_rate = kRounds * our_count / ours_s;
    state.counters["ours_packets_per_s"] = our_rate;
    state.counters["raw_packets_per_s"] = raw_rate;
    state.counters["ratio"] = our_rate / raw_rate;
    std::fprintf(stdout, "\n%s: raw %.0f packets/s, ours %.0f packets/s (%zu and %zu packets), ratio %.3f\n", label,
                 raw_rate, our_rate, raw_count, our_count, our_rate / raw_rate);
  }
}

void BM_AudioEncoderOpusOverOpusEncode(benchmark::State& state) {
  Compare(state, "AudioEncoderOpus 48 kHz 20 ms / opus_encode", RawEncode, OurEncode);
}
void BM_AudioDecoderOpusOverOpusDecode(benchmark::State& state) {
  // Both decoders read the packets bare libopus made, so a change in the wrapper's encoder cannot
  // affect this comparison.
  Compare(state, "AudioDecoderOpus 48 kHz 20 ms / opus_decode", RawDecode, OurDecode);
}

}  // namespace

// One iteration, as Compare already repeats the passes kRounds times inside it.
BENCHMARK(BM_AudioEncoderOpusOverOpusEncode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioDecoderOpusOverOpusDecode)->Iterations(1)->Unit(benchmark::kMillisecond);
