/*
 * Puts a room check in front of the codec's own decoding. Decode and DecodeRedundant ask the
 * virtual duration methods how much the payload will produce, compare that with the caller's
 * buffer, and only then call the internal virtual method. The defaults here describe a decoder
 * that knows no durations and has no redundancy, so a subclass overrides just what its codec
 * offers.
 */
#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"

namespace vesmo {

namespace {

// A decoder that cannot tell a payload's duration (kNotImplemented, or 0 for
// a payload that is not empty) may write up to 120 ms.
bool Fits(int duration, size_t encoded_len, int sample_rate_hz, size_t channels, size_t max_decoded_bytes) {
  // An empty payload with duration 0 needs no room. Any negative duration counts as unknown: at
  // 48000 Hz that asks for 48000 x 120 / 1000 = 5760 samples per channel, or 11520 bytes in mono.
  const bool known = duration > 0 || (duration == 0 && encoded_len == 0);
  const size_t samples = known ? static_cast<size_t>(duration)
                               : static_cast<size_t>(sample_rate_hz > 0 ? sample_rate_hz : 0) * 120 / 1000;
  return samples * channels * sizeof(int16_t) <= max_decoded_bytes;
}

}  // namespace

int AudioDecoder::Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
                         int16_t* decoded, SpeechType* speech_type) {
  // A refusal returns before DecodeInternal runs, so decoded and speech_type are left untouched.
  if (!Fits(PacketDuration(encoded, encoded_len), encoded_len, sample_rate_hz, Channels(), max_decoded_bytes)) {
    return -1;
  }
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

int AudioDecoder::DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                  size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  // Without redundancy the payload itself is decoded, at its own duration.
  int duration = PacketDurationRedundant(encoded, encoded_len);
  // Covers both kNotImplemented and 0, the answer for a payload that carries no copy. If
  // PacketDuration cannot tell either, Fits falls back to 120 ms.
  if (duration <= 0) duration = PacketDuration(encoded, encoded_len);
  if (!Fits(duration, encoded_len, sample_rate_hz, Channels(), max_decoded_bytes)) return -1;
  return DecodeRedundantInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

int AudioDecoder::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                          int16_t* decoded, SpeechType* speech_type) {
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

int AudioDecoder::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  (void)encoded;
  (void)encoded_len;
  // A decoder that keeps this default is given only buffers with room for 120 ms.
  return kNotImplemented;
}

int AudioDecoder::PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const {
  (void)encoded;
  (void)encoded_len;
  return kNotImplemented;
}

bool AudioDecoder::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
  (void)encoded;
  (void)encoded_len;
  return false;
}

AudioDecoder::SpeechType AudioDecoder::ConvertSpeechType(int16_t type) {
  // Any value other than 2, unknown ones included, is reported as speech.
  return type == 2 ? kComfortNoise : kSpeech;
}

}  // namespace vesmo
