// Payloads from the network into every decoder entry point that reads them.
// The first byte picks the entry point, the rest is the payload; entry
// points that need a channel count take it from the payload's first byte.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "vesmo/branch/modules/audio_coding/codecs/opus/opus_interface.h"
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_decoder_pcm16b.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_decoder_amr.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_decoder_opus.h"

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
// The payload's first byte picks the decoder (rate and channels); the rest is
// copied, so a read past it is caught, and the output buffer is exactly the
// most one call may write (120 ms), so a write past it shows.
struct OpusDecoderSetup {
  std::unique_ptr<vesmo::AudioDecoderOpus> decoder;
  std::vector<uint8_t> payload;
  std::vector<int16_t> out;
  size_t room() const { return out.size() * sizeof(int16_t); }
};

OpusDecoderSetup MakeOpusDecoder(Payload payload) {
  static constexpr int kRates[] = {48000, 16000, 8000};
  const uint8_t pick = payload.empty() ? 0 : payload[0];
  if (!payload.empty()) payload = payload.subspan(1);
  OpusDecoderSetup setup;
  const size_t channels = (pick / 3) % 2 + 1;
  setup.decoder = std::make_unique<vesmo::AudioDecoderOpus>(channels, kRates[pick % 3]);
  setup.payload.assign(payload.begin(), payload.end());
  setup.out.resize(setup.decoder->MaxFrameSizePerChannel() * channels);
  return setup;
}

// Decode, then concealment of the length it left.
void FuzzOpusDecode(Payload payload) {
  OpusDecoderSetup setup = MakeOpusDecoder(payload);
  vesmo::AudioDecoderOpus& decoder = *setup.decoder;
  const int rate = decoder.SampleRateHz();
  vesmo::AudioDecoder::SpeechType type;
  decoder.PacketDuration(setup.payload.data(), setup.payload.size());
  decoder.Decode(setup.payload.data(), setup.payload.size(), rate, setup.room(), setup.out.data(), &type);
  decoder.PacketDuration(nullptr, 0);
  decoder.Decode(nullptr, 0, rate, setup.room(), setup.out.data(), &type);
  decoder.DecodePlc(1, setup.out.data());
}

// The redundancy test, its duration and the redundant decode (which decodes
// the payload itself when it carries no redundancy).
void FuzzOpusRedundancy(Payload payload) {
  OpusDecoderSetup setup = MakeOpusDecoder(payload);
  vesmo::AudioDecoderOpus& decoder = *setup.decoder;
  vesmo::AudioDecoder::SpeechType type;
  decoder.PacketHasFec(setup.payload.data(), setup.payload.size());
  decoder.PacketDurationRedundant(setup.payload.data(), setup.payload.size());
  decoder.DecodeRedundant(setup.payload.data(), setup.payload.size(), decoder.SampleRateHz(), setup.room(),
                          setup.out.data(), &type);
}

// The payload helpers of the library layer, at every rate.
void FuzzOpusPayloadHelpers(Payload payload) {
  const std::vector<uint8_t> copy(payload.begin(), payload.end());
  for (int rate : {48000, 16000, 8000}) {
    vesmo::WebRtcOpus_PacketHasFec(copy.data(), copy.size(), rate);
    vesmo::WebRtcOpus_FecDurationEst(copy.data(), copy.size(), rate);
  }
}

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
    {0x10, FuzzOpusDecode},
    {0x11, FuzzOpusRedundancy},
    {0x12, FuzzOpusPayloadHelpers},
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
