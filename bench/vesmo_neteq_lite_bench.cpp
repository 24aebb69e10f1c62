// One 10 ms pull of the jitter buffer (NetEqLite::GetAudio, with the packets
// that arrived since the last pull inserted first) when decoding costs
// nothing: a stub decoder copies a prepared periodic signal. 48 kHz stereo,
// 20 ms packets, on a simulated clock; one case on a clean network, one with
// 5 % loss and +-40 ms jitter, so concealment, merging and stretching run
// too. Target: under 50 us per pull.
//
// Also the cost of InsertPacket when a peer sends 5000 tiny packets a
// second for 3 s (what the delay manager keeps grows with the arrivals of
// its window): the mean per insert over the first and the last half second,
// and late / early, which stays near 1 when the cost is flat. No library
// does this part of a jitter buffer alone, so there is no reference beside it.
// No row here has two sides to compare; late / early compares two half
// seconds of one run, which insert the same number of packets by construction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kChannels = 2;
constexpr size_t kPacketSamples = kRate / 50;
constexpr uint8_t kPayloadType = 111;

// A voiced signal (gliding pitch with harmonics), one packet's worth per
// entry, made once.
const std::vector<std::vector<int16_t>>& Frames() {
  static const std::vector<std::vector<int16_t>> frames = [] {
    std::vector<std::vector<int16_t>> out(50, std::vector<int16_t>(kPacketSamples * kChannels));
    double phase = 0;
    for (size_t f = 0; f < out.size(); ++f) {
      for (size_t i = 0; i < kPacketSamples; ++i) {
        const double t = static_cast<double>(f * kPacketSamples + i) / kRate;
        phase += 2 * M_PI * (140 + 40 * std::sin(2 * M_PI * 0.7 * t)) / kRate;
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
        for (size_t c = 0; c < kChannels; ++c) out[f][i * kChannels + c] = static_cast<int16_t>(6000 * v);
      }
    }
    return out;
  }();
  return frames;
}

class CopyingDecoder final : public vesmo::AudioDecoder {
 public:
  bool HasDecodePlc() const override { return true; }
  size_t DecodePlc(size_t num_frames, int16_t* decoded) override {
    const size_t n = num_frames * kPacketSamples * kChannels;
    std::memset(decoded, 0, n * sizeof(int16_t));
    return n;
  }
  void Reset() override {}
  int PacketDuration(const uint8_t*, size_t) const override { return static_cast<int>(kPacketSamples); }
  size_t Channels() const override { return kChannels; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int, int16_t* decoded, SpeechType* type) override {
    const std::vector<int16_t>& frame = Frames()[encoded_len > 0 ? encoded[0] % Frames().size() : 0];
    std::memcpy(decoded, frame.data(), frame.size() * sizeof(int16_t));
    *type = kSpeech;
    return static_cast<int>(frame.size());
  }
};

struct Arrival {
  int64_t at_ms;
  uint16_t sequence_number;
  uint32_t timestamp;
};

void PlayoutPull(benchmark::State& state, double loss, int jitter_ms) {
  vesmo::SimulatedClock clock(1000000);
  vesmo::NetEqLite::Config config;
  config.clock = &clock;
  config.decoder_factory = [](int, int) { return std::make_unique<CopyingDecoder>(); };
  vesmo::NetEqLite neteq(config);
  neteq.RegisterPayloadType(vesmo::NetEqLite::kOpus2ch, "opus", kPayloadType, kRate);
  neteq.EnableNack(15);

  std::mt19937 random(38);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> jitter(-jitter_ms, jitter_ms);
  std::deque<Arrival> in_flight;  // in arrival order (jitter keeps the order)
  int64_t last_arrival = 0;
  uint32_t packet = 0;
  vesmo::RTPHeader header;
  header.payloadType = kPayloadType;
  vesmo::AudioFrame frame;
  int64_t pulls = 0;
  const int64_t start_ms = clock.TimeInMilliseconds();
  for (auto _ : state) {
    const int64_t now = clock.TimeInMilliseconds();
    // Packets are sent every 20 ms from the start, some lost, each delayed
    // 50 ms +- jitter; those sent by now go on their way.
    while (start_ms + static_cast<int64_t>(packet) * 20 <= now) {
      const int64_t sent = start_ms + static_cast<int64_t>(packet) * 20;
      if (unit(random) >= loss) {
        const int64_t at = std::max(last_arrival, sent + 50 + jitter(random));
        last_arrival = at;
        in_flight.push_back({at, static_cast<uint16_t>(packet), packet * static_cast<uint32_t>(kPacketSamples)});
      }
      ++packet;
    }
    while (!in_flight.empty() && in_flight.front().at_ms <= now) {
      header.sequenceNumber = in_flight.front().sequence_number;
      header.timestamp = in_flight.front().timestamp;
      const uint8_t payload[1] = {static_cast<uint8_t>(in_flight.front().sequence_number % 50)};
      neteq.InsertPacket(header, payload, now);
      in_flight.pop_front();
    }
    neteq.GetAudio(&frame);
    benchmark::DoNotOptimize(frame.data());
    clock.AdvanceTimeMilliseconds(10);
    ++pulls;
  }
  vesmo::NetEqNetworkStatistics stats;
  neteq.NetworkStatistics(&stats);
  state.counters["expand_%"] = 100.0 * stats.expand_rate / 16384.0;
  state.counters["accelerate_%"] = 100.0 * stats.accelerate_rate / 16384.0;
  state.counters["preemptive_%"] = 100.0 * stats.preemptive_rate / 16384.0;
  state.counters["pulls"] = static_cast<double>(pulls);
}

void BM_NetEqLitePlayoutPullCleanNetwork(benchmark::State& state) { PlayoutPull(state, 0.0, 0); }
void BM_NetEqLitePlayoutPullLossAndJitter(benchmark::State& state) { PlayoutPull(state, 0.05, 40); }

// Four samples at 20000 Hz, 0.2 ms, per packet.
class TinyPacketDecoder final : public vesmo::AudioDecoder {
 public:
  static constexpr int kRate = 20000;
  static constexpr size_t kSamples = 4;
  bool HasDecodePlc() const override { return false; }
  void Reset() override {}
  int PacketDuration(const uint8_t*, size_t) const override { return static_cast<int>(kSamples); }
  size_t Channels() const override { return 1; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t, int, int16_t* decoded, SpeechType* type) override {
    for (size_t i = 0; i < kSamples; ++i) decoded[i] = static_cast<int16_t>(encoded[0] * 50);
    *type = kSpeech;
    return static_cast<int>(kSamples);
  }
};

void BM_NetEqLiteInsertAt5000PacketsPerSecond(benchmark::State& state) {
  constexpr int kPacketsPerSecond = 5000;
  constexpr int kSeconds = 3;
  constexpr int kPerPull = kPacketsPerSecond / 100;
  constexpr int kPulls = kSeconds * 100;
  constexpr int kHalfSecondPulls = 50;
  using Steady = std::chrono::steady_clock;
  double early_ns = 0, late_ns = 0;
  int64_t early = 0, late = 0, inserted = 0;
  for (auto _ : state) {
    vesmo::SimulatedClock clock(1000000);
    TinyPacketDecoder decoder;
    vesmo::NetEqLite::Config config;
    config.clock = &clock;
    config.decoder_factory = [](int, int) { return nullptr; };
    vesmo::NetEqLite neteq(config);
    neteq.RegisterExternalDecoder(&decoder, "tiny", kPayloadType, TinyPacketDecoder::kRate);
    std::mt19937 random(38);
    std::uniform_int_distribution<int> jitter(0, 10);
    vesmo::RTPHeader header;
    header.payloadType = kPayloadType;
    vesmo::AudioFrame frame;
    uint32_t packet = 0;
    for (int pull = 0; pull < kPulls; ++pull) {
      const int64_t now = clock.TimeInMilliseconds();
      const auto start = Steady::now();
      for (int i = 0; i < kPerPull; ++i, ++packet) {
        header.sequenceNumber = static_cast<uint16_t>(packet);
        header.timestamp = packet * static_cast<uint32_t>(TinyPacketDecoder::kSamples);
        const uint8_t payload[1] = {static_cast<uint8_t>(packet)};
        // Arrivals spread over the 10 ms, each up to 10 ms late.
        neteq.InsertPacket(header, payload, now + jitter(random));
      }
      const double ns = std::chrono::duration<double, std::nano>(Steady::now() - start).count();
      inserted += kPerPull;
      if (pull < kHalfSecondPulls) {
        early_ns += ns;
        early += kPerPull;
      } else if (pull >= kPulls - kHalfSecondPulls) {
        late_ns += ns;
        late += kPerPull;
      }
      neteq.GetAudio(&frame);
      benchmark::DoNotOptimize(frame.data());
      clock.AdvanceTimeMilliseconds(10);
    }
  }
  const double early_per = early > 0 ? early_ns / static_cast<double>(early) : 0.0;
  const double late_per = late > 0 ? late_ns / static_cast<double>(late) : 0.0;
  state.counters["early_ns_per_insert"] = early_per;
  state.counters["late_ns_per_insert"] = late_per;
  state.counters["late/early"] = early_per > 0 ? late_per / early_per : 0.0;
  state.counters["inserts"] = static_cast<double>(inserted);
}

BENCHMARK(BM_NetEqLitePlayoutPullCleanNetwork)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NetEqLiteInsertAt5000PacketsPerSecond)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NetEqLitePlayoutPullLossAndJitter)->Unit(benchmark::kMicrosecond);

}  // namespace
