// Payloads from the network into every decoder entry point that reads them.
// The first byte picks the entry point, the rest is the payload.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_decoder_amr.h"

namespace {

using Payload = const uint8_t*;

// PCM, G.711 and comfort noise.
void FuzzPcm16b(Payload data, size_t size) { (void)data, (void)size; }
void FuzzPcmU(Payload data, size_t size) { (void)data, (void)size; }
void FuzzPcmA(Payload data, size_t size) { (void)data, (void)size; }
void FuzzComfortNoise(Payload data, size_t size) { (void)data, (void)size; }

// Opus entry points: selectors 0x10 to 0x1f.
// (filled with the Opus decoder)

// AMR entry points: selectors 0x20 to 0x2f. One decoder per variant for the
// whole run, as a receive stream keeps one; the room is one frame.
void FuzzAmr(vesmo::AmrVariant variant, Payload data, size_t size) {
  static vesmo::AmrDecoder nb(vesmo::AmrVariant::kNarrowBand);
  static vesmo::AmrDecoder wb(vesmo::AmrVariant::kWideBand);
  vesmo::AmrDecoder& decoder = variant == vesmo::AmrVariant::kWideBand ? wb : nb;
  const int duration = decoder.PacketDuration(data, size);
  std::vector<int16_t> out(vesmo::AmrSamplesPerFrame(variant));
  vesmo::AudioDecoder::SpeechType type;
  const int n = decoder.Decode(data, size, vesmo::AmrSampleRateHz(variant), out.size() * sizeof(int16_t),
                               out.data(), &type);
  if (n != -1 && n != duration) __builtin_trap();
}
void FuzzAmrNb(Payload data, size_t size) { FuzzAmr(vesmo::AmrVariant::kNarrowBand, data, size); }
void FuzzAmrWb(Payload data, size_t size) { FuzzAmr(vesmo::AmrVariant::kWideBand, data, size); }

struct EntryPoint {
  uint8_t selector;
  void (*run)(Payload data, size_t size);
};

constexpr EntryPoint kEntryPoints[] = {
    {0x00, FuzzPcm16b},
    {0x01, FuzzPcmU},
    {0x02, FuzzPcmA},
    {0x03, FuzzComfortNoise},
    // Opus: {0x10, ...}, ...
    {0x20, FuzzAmrNb},
    {0x21, FuzzAmrWb},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  for (const EntryPoint& entry : kEntryPoints) {
    if (entry.selector == data[0]) {
      entry.run(data + 1, size - 1);
      break;
    }
  }
  return 0;
}
