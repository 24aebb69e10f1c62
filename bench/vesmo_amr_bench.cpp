// The AMR wrappers against the library calls under them, in one run on the
// same 10 s of a voiced test signal: AmrEncoder (two 10 ms blocks per frame)
// against bare Encoder_Interface_Encode / E_IF_encode on 20 ms, AmrDecoder
// against bare Decoder_Interface_Decode / D_IF_decode on the same frames.
// Passes of both sides alternate, so drift hits them alike.
#include <benchmark/benchmark.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_decoder_amr.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_encoder_amr.h"

namespace {

// Encodes or decodes the same ten seconds through the bare library and through the wrapper, and
// reports frames per second for each and their ratio. Every run function builds its codec, goes
// through all the material, and returns how many frames it produced. Compare calls them in pairs,
// and those counts must agree before a ratio is given. The decoder runs take their packets from
// PacketsOf, which fills itself through RawEncode, so both decoders see identical bytes. Signals
// and packets are cached in function statics and are filled before the first clock starts.
constexpr int kRounds = 20;
constexpr int kSeconds = 10;
constexpr int kNbMode = 7;  // 12.2 kbit/s
constexpr int kWbMode = 8;  // 23.85 kbit/s

struct Variant {
  vesmo::AmrVariant variant;
  int rate;
  int bitrate;  // what the coding module configures
  int mode;
};

constexpr Variant kNb{vesmo::AmrVariant::kNarrowBand, 8000, 12000, kNbMode};
constexpr Variant kWb{vesmo::AmrVariant::kWideBand, 16000, 24000, kWbMode};

// A voice-like signal: a gliding pitch with its harmonics under a syllable
// envelope, and a little noise.
std::vector<int16_t> Signal(int rate) {
  std::vector<int16_t> out(static_cast<size_t>(kSeconds * rate));
  double phase = 0;
  uint32_t noise = 1;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
    // The phase is summed step by step because the pitch glides between 100 and 180 Hz. Computing
    // it as pitch times t would make the tone jump away from the intended frequency.
    phase += 2 * M_PI * pitch / rate;
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
    // A linear congruential step that relies on unsigned wrap-around. Its top byte less 128 gives
    // noise from -128 to 127, the same on every run.
    noise = noise * 1664525u + 1013904223u;
    // The cast can't overflow: eight harmonics weighted 1/h sum to at most about 2.72, so the peak
    // is near 7000 * 2.72 + 128, about 19200.
    out[i] = static_cast<int16_t>(7000 * envelope * v + static_cast<int>(noise >> 24) - 128);
  }
  return out;
}

// Both rates are generated on the first call, whichever variant asks.
const std::vector<int16_t>& SignalOf(const Variant& v) {
  static const std::vector<int16_t> nb = Signal(8000);
  static const std::vector<int16_t> wb = Signal(16000);
  return v.rate == 16000 ? wb : nb;
}

vesmo::CodecInst Record(const Variant& v) {
  vesmo::CodecInst codec;
  codec.pltype = 97;
  std::strcpy(codec.plname, v.rate == 16000 ? "amr-wb" : "amr-nb");
  codec.plfreq = v.rate;
  // Samples in 20 ms: 160 at 8000 Hz, 320 at 16000 Hz.
  codec.pacsize = v.rate / 50;
  codec.channels = 1;
  codec.rate = v.bitrate;
  codec.pactime = 20;
  return codec;
}

size_t FrameSamples(const Variant& v) { return static_cast<size_t>(v.rate / 50); }

// Creates and frees the library state inside the call, so that cost is timed here just as the
// wrapper's construction is in OurEncode. A null packets pointer skips the collecting, which the
// timed runs do through RawEncodeOnly.
int RawEncode(const Variant& v, std::vector<std::vector<uint8_t>>* packets) {
  const std::vector<int16_t>& s = SignalOf(v);
  const bool wide = v.variant == vesmo::AmrVariant::kWideBand;
  void* state = wide ? E_IF_init() : Encoder_Interface_init(0);
  // The largest frame used here, AMR-WB at 23.85 kbit/s, takes 61 bytes with its header byte.
  uint8_t out[64];
  int frames = 0;
  // Only whole frames are encoded and a shorter tail is dropped. Ten seconds give 80000 / 160 or
  // 160000 / 320, 500 frames either way.
  for (size_t at = 0; at + FrameSamples(v) <= s.size(); at += FrameSamples(v)) {
    const int n = wide ? E_IF_encode(state, v.mode, &s[at], out, 0)
                       : Encoder_Interface_Encode(state, static_cast<Mode>(v.mode), &s[at], out, 0);
    benchmark::DoNotOptimize(out[0]);
    if (n > 0) ++frames;
    if (packets) packets->emplace_back(out, out + n);
  }
  if (wide) {
    E_IF_exit(state);
  } else {
    Encoder_Interface_exit(state);
  }
  return frames;
}

int OurEncode(const Variant& v) {
  const std::vector<int16_t>& s = SignalOf(v);
  vesmo::AmrEncoder encoder(Record(v));
  const size_t block = FrameSamples(v) / 2;
  std::vector<uint8_t> out;
  // Reserved once, and clear() keeps the capacity, so packets that fit cause no allocation in the
  // loop.
  out.reserve(256);
  int frames = 0;
  for (size_t at = 0; at + block <= s.size(); at += block) {
    out.clear();
    // Half a frame goes in per call, so a call that only stores its block returns zero bytes and
    // isn't counted. The 1000 calls should give the same 500 frames as the raw side.
    if (encoder.Encode(static_cast<uint32_t>(at), std::span(s).subspan(at, block), &out).encoded_bytes > 0) {
      benchmark::DoNotOptimize(out[0]);
      ++frames;
    }
  }
  return frames;
}

// Encodes on the first call for each variant and returns the stored packets afterwards. The
// reference stays valid because the vectors are static.
const std::vector<std::vector<uint8_t>>& PacketsOf(const Variant& v) {
  static std::vector<std::vector<uint8_t>> nb, wb;
  std::vector<std::vector<uint8_t>>& p = v.rate == 16000 ? wb : nb;
  if (p.empty()) RawEncode(v, &p);
  return p;
}

int RawDecode(const Variant& v) {
  const bool wide = v.variant == vesmo::AmrVariant::kWideBand;
  void* state = wide ? D_IF_init() : Decoder_Interface_init();
  // Room for 20 ms at 16000 Hz. The narrow-band decoder fills only the first 160 samples.
  int16_t out[320];
  int frames = 0;
  for (const auto& packet : PacketsOf(v)) {
    if (wide) {
      D_IF_decode(state, packet.data(), out, 0);
    } else {
      Decoder_Interface_Decode(state, packet.data(), out, 0);
    }
    benchmark::DoNotOptimize(out[0]);
    // The library's decode calls return nothing, so each packet counts as one frame.
    ++frames;
  }
  if (wide) {
    D_IF_exit(state);
  } else {
    Decoder_Interface_exit(state);
  }
  return frames;
}

int OurDecode(const Variant& v) {
  vesmo::AmrDecoder decoder(v.variant);
  int16_t out[320];
  vesmo::AudioDecoder::SpeechType type;
  int frames = 0;
  for (const auto& packet : PacketsOf(v)) {
    // The wrapper is given the output size in bytes, 640, and not in samples. Only a positive
    // result counts, so a packet it refuses shows up as a difference from the raw count.
    if (decoder.Decode(packet.data(), packet.size(), v.rate, sizeof(out), out, &type) > 0) {
      benchmark::DoNotOptimize(out[0]);
      ++frames;
    }
  }
  return frames;
}

// Gives RawEncode the one-argument signature that Compare's function pointers need.
int RawEncodeOnly(const Variant& v) { return RawEncode(v, nullptr); }

template <typename Run>
double Seconds(Run run, const Variant& v, int* frames) {
  const auto start = std::chrono::steady_clock::now();
  *frames = run(v);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Compare(benchmark::State& state, const char* label, const Variant& v, int (*raw)(const Variant&),
             int (*ours)(const Variant&)) {
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  // Called for its side effect: it fills the signals and packets now, so that the first timed pass
  // doesn't pay for them.
  PacketsOf(v);
  for (auto _ : state) {
    double raw_s = 0, ours_s = 0;
    int raw_frames = 0, our_frames = 0;
    for (int round = 0; round < kRounds; ++round) {
      // The times add up over the rounds, but the frame counts are overwritten with those of the
      // latest round.
      raw_s += Seconds(raw, v, &raw_frames);
      ours_s += Seconds(ours, v, &our_frames);
    }
    if (!mervo_bench::SameWork(state, label, {{"20 ms frames", double(our_frames), double(raw_frames)}})) return;
    // One round's count stands for all of them. With 500 frames, 20 rounds are 10000 frames, and 2
    // s in total would give 5000 frames/s. The ratio divides rates, so above 1 means the wrapper
    // is faster.
    const double raw_fps = kRounds * raw_frames / raw_s;
    const double our_fps = kRounds * our_frames / ours_s;
    state.counters["ours_fps"] = our_fps;
    state.counters["raw_fps"] = raw_fps;
    state.counters["ratio"] = our_fps / raw_fps;
    std::fprintf(stdout, "\n%s: raw %.0f frames/s, ours %.0f frames/s (%d frames of 20 ms), ratio %.3f\n", label,
                 raw_fps, our_fps, our_frames, our_fps / raw_fps);
  }
}

void BM_AmrNbEncoderOverEncoderInterface(benchmark::State& state) {
  Compare(state, "AmrEncoder AMR-NB 12.2 / Encoder_Interface_Encode", kNb, RawEncodeOnly, OurEncode);
}
void BM_AmrNbDecoderOverDecoderInterface(benchmark::State& state) {
  Compare(state, "AmrDecoder AMR-NB 12.2 / Decoder_Interface_Decode", kNb, RawDecode, OurDecode);
}
void BM_AmrWbEncoderOverEIf(benchmark::State& state) {
  Compare(state, "AmrEncoder AMR-WB 23.85 / E_IF_encode", kWb, RawEncodeOnly, OurEncode);
}
void BM_AmrWbDecoderOverDIf(benchmark::State& state) {
  Compare(state, "AmrDecoder AMR-WB 23.85 / D_IF_decode", kWb, RawDecode, OurDecode);
}

}  // namespace

BENCHMARK(BM_AmrNbEncoderOverEncoderInterface)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmrNbDecoderOverDecoderInterface)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmrWbEncoderOverEIf)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmrWbDecoderOverDIf)->Iterations(1)->Unit(benchmark::kMillisecond);
