// Payloads from the network into every decoder entry point that reads them.
// The first byte picks the entry point, the rest is the payload; entry
// points that need a channel count take it from the payload's first byte.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_decoder_pcm16b.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_decoder_amr.h"

namespace {

using Payload = std::span<const uint8_t>;

// Decodes as the jitter buffer does: the output sized by the duration the
// decoder reports (room for 120 ms at 48 kHz stereo when it cannot tell),
// the payload copied so that a read past its end is caught.
void DecodeAsJitterBuffer(vesmo::AudioDecoder& decoder, Payload payload, int sample_rate_hz) {
  const std::vector<uint8_t> copy(payload.begin(), payload.end());
  const int duration = decoder.PacketDuration(copy.data(), copy.size());
  const size_t samples = duration > 0 ? static_cast<size_t>(duration) * decoder.Channels() : 5760 * 2;
  std::vector<int16_t> out(samples);
  vesmo::AudioDecoder::SpeechType type;
  decoder.Decode(copy.data(), copy.size(), sample_rate_hz, out.size() * sizeof(int16_t), out.data(), &type);
  decoder.PacketHasFec(copy.data(), copy.size());
  const int redundant = decoder.PacketDurationRedundant(copy.data(), copy.size());
  if (redundant > 0) {
    std::vector<int16_t> fec(static_cast<size_t>(redundant) * decoder.Channels());
    decoder.DecodeRedundant(copy.data(), copy.size(), sample_rate_hz, fec.size() * sizeof(int16_t), fec.data(),
                            &type);
  }
}

size_t Channels(Payload* payload) {
  if (payload->empty()) return 1;
  const size_t channels = ((*payload)[0] & 1) + 1;
  *payload = payload->subspan(1);
  return channels;
}

// PCM, G.711 and comfort noise: selectors 0x00 to 0x0f.
void FuzzPcm16b(Payload payload) {
  const size_t channels = Channels(&payload);
  vesmo::AudioDecoderPcm16B decoder(16000, channels);
  DecodeAsJitterBuffer(decoder, payload, 16000);
}

void FuzzPcmU(Payload payload) {
  const size_t channels = Channels(&payload);
  vesmo::AudioDecoderPcmU decoder(channels);
  DecodeAsJitterBuffer(decoder, payload, 8000);
}

void FuzzPcmA(Payload payload) {
  const size_t channels = Channels(&payload);
  vesmo::AudioDecoderPcmA decoder(channels);
  DecodeAsJitterBuffer(decoder, payload, 8000);
}

void FuzzComfortNoise(Payload payload) {
  const std::vector<uint8_t> sid(payload.begin(), payload.end());
  vesmo::ComfortNoiseDecoder decoder;
  decoder.UpdateSid(sid);
  std::vector<int16_t> out(480);
  decoder.Generate(out, true);
  decoder.Generate(out, false);
}

// ---- Opus entry points: selectors 0x10 to 0x1f ----------------------------
// (added with the Opus decoder)

// ---- AMR entry points: selectors 0x20 to 0x2f -----------------------------
// One decoder per variant for the whole run, as a receive stream keeps one.
void FuzzAmrNb(Payload payload) {
  static vesmo::AmrDecoder decoder(vesmo::AmrVariant::kNarrowBand);
  DecodeAsJitterBuffer(decoder, payload, 8000);
}

void FuzzAmrWb(Payload payload) {
  static vesmo::AmrDecoder decoder(vesmo::AmrVariant::kWideBand);
  DecodeAsJitterBuffer(decoder, payload, 16000);
}

struct EntryPoint {
  uint8_t selector;
  void (*run)(Payload payload);
};

constexpr EntryPoint kEntryPoints[] = {
    {0x00, FuzzPcm16b},
    {0x01, FuzzPcmU},
    {0x02, FuzzPcmA},
    {0x03, FuzzComfortNoise},
    // Opus: {0x10, ...},
    {0x20, FuzzAmrNb},
    {0x21, FuzzAmrWb},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  for (const EntryPoint& entry : kEntryPoints) {
    if (entry.selector == data[0]) {
      entry.run(Payload(data + 1, size - 1));
      break;
    }
  }
  return 0;
}
