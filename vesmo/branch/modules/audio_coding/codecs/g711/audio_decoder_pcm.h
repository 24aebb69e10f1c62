/*
 * Turns G.711 payloads into linear samples through two classes that differ in the companding law.
 * PacketDuration reports the samples per channel in a payload, and DecodeInternal writes that many
 * for every channel, so a buffer sized from the first holds the output of the second. The channel
 * count fixed at construction is the only state these classes add.
 */
#pragma once

// G.711 decoders: one octet per sample, channels interleaved.

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"

namespace vesmo {

class AudioDecoderPcmU final : public AudioDecoder {
 public:
  explicit AudioDecoderPcmU(size_t num_channels) : num_channels_(num_channels) {}

  // Nothing to clear: each octet expands on its own, with no history from earlier packets.
  void Reset() override {}
  // Whole frames (one octet per channel) only.
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return num_channels_; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                     SpeechType* speech_type) override;

 private:
  const size_t num_channels_;
};

class AudioDecoderPcmA final : public AudioDecoder {
 public:
  explicit AudioDecoderPcmA(size_t num_channels) : num_channels_(num_channels) {}

  void Reset() override {}
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return num_channels_; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                     SpeechType* speech_type) override;

 private:
  const size_t num_channels_;
};

}  // namespace vesmo
