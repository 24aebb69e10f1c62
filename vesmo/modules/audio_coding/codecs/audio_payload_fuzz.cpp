// Payloads from the network into every decoder entry point that reads them.
// The first byte picks the entry point, the rest is the payload.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/opus/opus_interface.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_decoder_opus.h"

namespace {

using Payload = const uint8_t*;

// PCM, G.711 and comfort noise.
void FuzzPcm16b(Payload data, size_t size) { (void)data, (void)size; }
void FuzzPcmU(Payload data, size_t size) { (void)data, (void)size; }
void FuzzPcmA(Payload data, size_t size) { (void)data, (void)size; }
void FuzzComfortNoise(Payload data, size_t size) { (void)data, (void)size; }

// Opus entry points: selectors 0x10 to 0x1f. The payload's first byte picks
// the decoder (rate and channels); the output buffer is exactly the most one
// call may write, so a write past it shows.
struct OpusDecoderSetup {
  std::unique_ptr<vesmo::AudioDecoderOpus> decoder;
  std::vector<int16_t> out;
};

OpusDecoderSetup MakeOpusDecoder(uint8_t pick) {
  static constexpr int kRates[] = {48000, 16000, 8000};
  OpusDecoderSetup setup;
  const int rate = kRates[pick % 3];
  const size_t channels = (pick / 3) % 2 + 1;
  setup.decoder = std::make_unique<vesmo::AudioDecoderOpus>(channels, rate);
  setup.out.resize(setup.decoder->MaxFrameSizePerChannel() * channels);
  return setup;
}

size_t Room(const OpusDecoderSetup& setup) { return setup.out.size() * sizeof(int16_t); }

// Decode, then concealment of the length it left.
void FuzzOpusDecode(Payload data, size_t size) {
  if (size == 0) return;
  OpusDecoderSetup setup = MakeOpusDecoder(data[0]);
  vesmo::AudioDecoderOpus& decoder = *setup.decoder;
  const int rate = decoder.SampleRateHz();
  vesmo::AudioDecoder::SpeechType type;
  decoder.PacketDuration(data + 1, size - 1);
  decoder.Decode(data + 1, size - 1, rate, Room(setup), setup.out.data(), &type);
  decoder.PacketDuration(nullptr, 0);
  decoder.Decode(nullptr, 0, rate, Room(setup), setup.out.data(), &type);
  decoder.DecodePlc(1, setup.out.data());
}

// The redundancy test, its duration and the redundant decode.
void FuzzOpusRedundancy(Payload data, size_t size) {
  if (size == 0) return;
  OpusDecoderSetup setup = MakeOpusDecoder(data[0]);
  vesmo::AudioDecoderOpus& decoder = *setup.decoder;
  vesmo::AudioDecoder::SpeechType type;
  decoder.PacketHasFec(data + 1, size - 1);
  decoder.PacketDurationRedundant(data + 1, size - 1);
  decoder.DecodeRedundant(data + 1, size - 1, decoder.SampleRateHz(), Room(setup), setup.out.data(), &type);
}

// The payload helpers of the library layer, at every rate.
void FuzzOpusPayloadHelpers(Payload data, size_t size) {
  for (int rate : {48000, 16000, 8000}) {
    vesmo::WebRtcOpus_PacketHasFec(data, size, rate);
    vesmo::WebRtcOpus_FecDurationEst(data, size, rate);
  }
}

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
    {0x10, FuzzOpusDecode},
    {0x11, FuzzOpusRedundancy},
    {0x12, FuzzOpusPayloadHelpers},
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
