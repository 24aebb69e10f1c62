// Payloads from the network into every decoder entry point that reads them.
// The first byte picks the entry point, the rest is the payload.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/rtc_base/logging.h"

namespace {

using Payload = const uint8_t*;

// PCM, G.711 and comfort noise.
void FuzzPcm16b(Payload data, size_t size) { (void)data, (void)size; }
void FuzzPcmU(Payload data, size_t size) { (void)data, (void)size; }
void FuzzPcmA(Payload data, size_t size) { (void)data, (void)size; }
void FuzzComfortNoise(Payload data, size_t size) { (void)data, (void)size; }

// Opus entry points: selectors 0x10 to 0x1f.
// (filled with the Opus decoder)

// AMR entry points: selectors 0x20 to 0x2f.
// (filled with the AMR decoder)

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
    // AMR: {0x20, ...}, ...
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
