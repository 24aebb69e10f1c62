// The coding module's send path against the libraries it stands on, in one
// run on the same ten seconds of espeak-ng speech at 48000 Hz, mono:
// PushResampler 48000 -> 16000 Hz against bare speex_resampler_process_
// interleaved_int at the same quality; Add10MsData into the 16000 Hz Opus
// row (resampling and 20 ms Opus packets) against bare resampling plus
// opus_encode with the encoder's settings. Passes of both sides alternate,
// so drift hits them alike.
#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex_resampler.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_coding/codec_manager.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"
#include "vesmo/modules/audio_coding/rent_a_codec.h"
#include "vesmo/testing/speech_fixture.h"
#include "bench/mervo_bench_table.h"
#include "bench/vesmo_bench_support.h"

namespace {

// Runs a raw and a wrapped version of the same job over one cached speech recording and compares
// their output per second. Compare takes the two functions as pointers, times them in turn and
// checks each count against the number the recording's length calls for. The resampling pair
// counts full 10 ms output blocks, while the encoding pair counts packets. Each run function sets
// up its own resampler and encoder inside the timed call, so set-up weighs on both sides. The
// speech is produced once, on first use, before any clock starts.
constexpr int kRounds = 5;
constexpr int kInputRate = 48000;
constexpr int kCodecRate = 16000;
constexpr size_t kInputBlock = kInputRate / 100;
constexpr size_t kCodecBlock = kCodecRate / 100;
constexpr int kBitrate = 32000;
constexpr int kComplexity = 9;
constexpr size_t kMaxPacketBytes = 1500;

struct Speech {
  std::vector<int16_t> samples;
  std::string error;
};

// The lambda runs once and its result is kept for the whole process, so both benchmarks share one
// recording. If making it fails, samples stays empty and error tells why; Compare checks for that.
const Speech& TheSpeech() {
  static const Speech speech = [] {
    Speech s;
    s.samples = vesmo_bench::MakeSpeech(
        "vesmo_audio_coding_bench", [](vesmo::test::SpeechFixture& fixture) { return fixture.Speech(kInputRate); }, &s.error);
    return s;
  }();
  return speech;
}

// Whole 10 ms blocks only; a tail shorter than 480 samples is ignored. Ten seconds give 1000
// blocks.
size_t Blocks(const Speech& s) { return s.samples.size() / kInputBlock; }

// --- PushResampler -----------------------------------------------------------

size_t RawResample(const Speech& s) {
  int error = 0;
  SpeexResamplerState* state =
      speex_resampler_init(1, kInputRate, kCodecRate, vesmo::PushResampler<int16_t>::kDefaultQuality, &error);
  std::vector<int16_t> out(kCodecBlock);
  size_t blocks = 0;
  for (size_t k = 0; k < Blocks(s); ++k) {
    // Both lengths must be set again for each block, because speex overwrites them with the
    // samples it consumed and produced.
    spx_uint32_t in_len = kInputBlock;
    spx_uint32_t out_len = kCodecBlock;
    speex_resampler_process_interleaved_int(state, s.samples.data() + k * kInputBlock, &in_len, out.data(), &out_len);
    benchmark::DoNotOptimize(out[0]);
    // Adds 1 only when the block came out complete, 160 samples for 480 in. A short block lowers
    // the count and makes Compare reject the run.
    blocks += out_len == kCodecBlock;
  }
  speex_resampler_destroy(state);
  return blocks;
}

size_t OurResample(const Speech& s) {
  vesmo::PushResampler<int16_t> resampler;
  std::vector<int16_t> out(kCodecBlock);
  size_t blocks = 0;
  for (size_t k = 0; k < Blocks(s); ++k) {
    // Called before every block and not once up front, so the cost of the repeated call is part of
    // our figure.
    resampler.InitializeIfNeeded(kInputRate, kCodecRate, 1);
    const int n = resampler.Resample(s.samples.data() + k * kInputBlock, kInputBlock, out.data(), out.size());
    benchmark::DoNotOptimize(out[0]);
    blocks += n == static_cast<int>(kCodecBlock);
  }
  return blocks;
}

// --- Add10MsData with Opus -----------------------------------------------------

vesmo::CodecInst OpusRecord() {
  vesmo::CodecInst record;
  record.pltype = 121;
  std::snprintf(record.plname, sizeof(record.plname), "opus");
  record.plfreq = kCodecRate;
  // 320 samples, which is 20 ms at 16000 Hz and so two of the 10 ms blocks that go in.
  record.pacsize = kCodecRate / 50;
  record.channels = 1;
  record.rate = kBitrate;
  record.pactime = 20;
  return record;
}

// Does by hand what the module does inside: resample each 10 ms block, gather two, and encode them
// as one packet. An odd last block is resampled but never encoded, which agrees with the
// rounded-down count the benchmark expects.
size_t RawResampleAndEncode(const Speech& s) {
  int error = 0;
  SpeexResamplerState* resampler =
      speex_resampler_init(1, kInputRate, kCodecRate, vesmo::PushResampler<int16_t>::kDefaultQuality, &error);
  OpusEncoder* encoder = vesmo_bench::WrapperLikeOpusEncoder(kCodecRate, 1, OPUS_APPLICATION_VOIP, kBitrate, kComplexity);
  // Holds one packet's input. Even blocks land at offset 0 and odd ones at 160, so after blocks 0
  // and 1 all 320 samples are in place.
  std::vector<int16_t> pcm(2 * kCodecBlock);
  std::vector<uint8_t> packet(kMaxPacketBytes);
  size_t packets = 0;
  for (size_t k = 0; k < Blocks(s); ++k) {
    spx_uint32_t in_len = kInputBlock;
    spx_uint32_t out_len = kCodecBlock;
    speex_resampler_process_interleaved_int(resampler, s.samples.data() + k * kInputBlock, &in_len,
                                            pcm.data() + (k % 2) * kCodecBlock, &out_len);
    if (k % 2 == 1) {
      const int bytes = opus_encode(encoder, pcm.data(), static_cast<int>(2 * kCodecBlock), packet.data(),
                                    static_cast<opus_int32>(packet.size()));
      benchmark::DoNotOptimize(packet[0]);
      // opus_encode returns the packet's length, or a negative code on failure, so only real
      // packets are counted.
      packets += bytes > 0;
    }
  }
  opus_encoder_destroy(encoder);
  speex_resampler_destroy(resampler);
  return packets;
}

// Receives the module's finished packets and only counts them. Nothing is copied or sent, so the
// sink adds next to nothing to the measured time.
class CountingTransport : public vesmo::AudioPacketizationCallback {
 public:
  int32_t SendData(vesmo::FrameType, uint8_t, uint32_t, const uint8_t* payload, size_t size,
                   const vesmo::RTPFragmentationHeader*) override {
    benchmark::DoNotOptimize(payload[0]);
    packets += size > 0;
    return 0;
  }
  size_t packets = 0;
};

size_t OurAdd10MsData(const Speech& s) {
  std::unique_ptr<vesmo::AudioCodingModule> acm = vesmo::AudioCodingModule::Create(1);
  vesmo::CodecManager manager;
  vesmo::RentACodec rac;
  // A failed registration returns 0 packets. That can't match the expected count, so the benchmark
  // reports it instead of a rate.
  if (!manager.RegisterEncoder(OpusRecord()) || !manager.MakeEncoder(&rac, acm.get())) return 0;
  CountingTransport transport;
  acm->RegisterTransportCallback(&transport);
  vesmo::AudioFrame frame;
  for (size_t k = 0; k < Blocks(s); ++k) {
    // The timestamp advances by 480 per block, in samples at the 48000 Hz input rate and not at
    // the codec's rate.
    frame.UpdateFrame(1, static_cast<uint32_t>(k * kInputBlock), s.samples.data() + k * kInputBlock, kInputBlock,
                      kInputRate, vesmo::AudioFrame::kNormalSpeech, vesmo::AudioFrame::kVadActive, 1);
    acm->Add10MsData(frame);
  }
  return transport.packets;
}

// Leaves the run's own count in *count and returns the wall time, including whatever the run sets
// up and tears down.
double Seconds(size_t (*run)(const Speech&), const Speech& s, size_t* count) {
  const auto start = std::chrono::steady_clock::now();
  *count = run(s);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Compare(benchmark::State& state, const char* label, const char* unit, size_t expected,
             size_t (*raw)(const Speech&), size_t (*ours)(const Speech&)) {
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  const Speech& s = TheSpeech();
  // Must come before the loop: with no speech every count would be 0, equal to the expected 0, and
  // the check below would pass.
  if (s.samples.empty()) {
    state.SkipWithError(("no speech: " + s.error).c_str());
    return;
  }
  for (auto _ : state) {
    double raw_s = 0, ours_s = 0;
    size_t raw_count = 0, our_count = 0;
    for (int round = 0; round < kRounds; ++round) {
      raw_s += Seconds(raw, s, &raw_count);
      ours_s += Seconds(ours, s, &our_count);
    }
    // Each side is held to the expected number and not just to the other, so two sides that fail
    // alike are caught too. The counts are those of the last round.
    if (raw_count != expected || our_count != expected) {
      mervo_bench::DifferentWork(state, label,
                                 "made " + std::to_string(raw_count) + " and " + std::to_string(our_count) + " " +
                                     unit + ", not " + std::to_string(expected));
      return;
    }
    // Uses one round's count for all five: 1000 blocks a round are 5000 blocks, and 0.5 s in total
    // would give 10000 blocks/s. A ratio above 1 means ours is faster.
    const double raw_rate = kRounds * raw_count / raw_s;
    const double our_rate = kRounds * our_count / ours_s;
    state.counters["ours_per_s"] = our_rate;
    state.counters["raw_per_s"] = raw_rate;
    state.counters["ratio"] = our_rate / raw_rate;
    std::fprintf(stdout, "\n%s: raw %.0f %s/s, ours %.0f %s/s, ratio %.3f\n", label, raw_rate, unit, our_rate, unit,
                 our_rate / raw_rate);
  }
}

void BM_PushResamplerOverSpeex(benchmark::State& state) {
  Compare(state, "PushResampler 48000 -> 16000 Hz / speex_resampler_process_interleaved_int", "blocks",
          Blocks(TheSpeech()), RawResample, OurResample);
}

void BM_Add10MsDataOpusOverResampleAndOpusEncode(benchmark::State& state) {
  // One packet per two blocks, rounded down: 1000 blocks make 500 packets, and so would 1001.
  Compare(state, "Add10MsData 48 kHz into Opus 16 kHz 20 ms / speex resampling + opus_encode", "packets",
          Blocks(TheSpeech()) / 2, RawResampleAndEncode, OurAdd10MsData);
}

}  // namespace

BENCHMARK(BM_PushResamplerOverSpeex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add10MsDataOpusOverResampleAndOpusEncode)->Iterations(1)->Unit(benchmark::kMillisecond);
