// What the audio thread pays for one 40 ms block of microphone PCM: buffer,
// Speex wideband coding, counting and the hand-over to the link (a no-op
// here). The reference codes the same two frames with libspeex alone.
#include "app/core/network_ability.h"
#include "app/signalling/qvm_audio_transmission.h"

#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kSampleRate = 16000;
// 640 samples at 16 kHz last 40 ms and hold two codec frames of 320 samples, 20 ms each.
constexpr int kBlockSamples = 640;
constexpr int kFrameSamples = 320;
constexpr int kBlocksInLoop = 50;  // 2 s of distinct audio, fed round robin

// A voiced-like signal: a 140 Hz buzz with two formant-ish partials.
std::vector<QByteArray> voicedBlocks() {
  std::vector<QByteArray> blocks;
  for (int b = 0; b < kBlocksInLoop; ++b) {
    QByteArray block(kBlockSamples * 2, '\0');
    auto* samples = reinterpret_cast<int16_t*>(block.data());
    for (int i = 0; i < kBlockSamples; ++i) {
      // Time runs on across blocks, so the wave has no jump where they join. All three tones also
      // complete whole cycles in 2 s, 280 of them at 140 Hz, so going back to the first block is
      // smooth too.
      const double t = static_cast<double>(b * kBlockSamples + i) / kSampleRate;
      const double v = 0.5 * std::sin(2 * M_PI * 140 * t) + 0.3 * std::sin(2 * M_PI * 700 * t) +
                       0.2 * std::sin(2 * M_PI * 1220 * t);
      // The three amplitudes add up to 1.0, so samples stay within 8000 either way and fit in 16
      // bits.
      samples[i] = static_cast<int16_t>(v * 8000);
    }
    blocks.push_back(block);
  }
  return blocks;
}

void BM_UploadOneBlock(benchmark::State& state) {
  auto& network = NetworkAbility::sharedAbility();
  // The ability object is shared by the process, so the forced status is set before the upload
  // starts and changed to not reachable after the loop.
  network.setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
  int64_t sent = 0;
  QvMAudioTransmission::Link link;
  link.connectionState = [] { return QvMAudioTransmission::kSocketOpen; };
  // Captures sent by reference, so sent is declared before upload and outlives it.
  link.sendBinary = [&sent](const QByteArray& bytes) { sent += bytes.size(); };
  auto upload = QvMAudioTransmission::createWithLink(std::move(link));
  const auto blocks = voicedBlocks();
  size_t next = 0;
  for (auto _ : state) {
    upload->addAudioBuffer(blocks[next]);
    next = (next + 1) % blocks.size();
  }
  benchmark::DoNotOptimize(sent);
  network.setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UploadOneBlock);

void BM_ReferenceSpeexEncodeOnly(benchmark::State& state) {
  void* encoder = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  // Taken from the uploader, so both benchmarks code at the same quality.
  int quality = QvMAudioTransmission::kQuality;
  speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
  SpeexBits bits;
  speex_bits_init(&bits);
  auto blocks = voicedBlocks();
  char out[200];
  size_t next = 0;
  for (auto _ : state) {
    auto* samples = reinterpret_cast<spx_int16_t*>(blocks[next].data());
    for (int f = 0; f < kBlockSamples / kFrameSamples; ++f) {
      // Without the reset the second frame would be appended to the first, and the write would
      // cover both.
      speex_bits_reset(&bits);
      speex_encode_int(encoder, samples + f * kFrameSamples, &bits);
      benchmark::DoNotOptimize(speex_bits_write(&bits, out, sizeof(out)));
    }
    next = (next + 1) % blocks.size();
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceSpeexEncodeOnly);

}  // namespace
