#pragma once

// The interface every decoder offers the jitter buffer. Payloads come from
// the network: a decoder reads no octet beyond the length it is given.

#include <cstddef>
#include <cstdint>

namespace vesmo {

class AudioDecoder {
 public:
  enum SpeechType {
    kSpeech = 1,
    kComfortNoise = 2,
  };

  // Result of the operations a decoder does not offer.
  static constexpr int kNotImplemented = -2;

  virtual ~AudioDecoder() = default;

  // Decodes the payload into decoded (interleaved); the number of samples
  // over all channels, or -1. max_decoded_bytes is the room of decoded: a
  // payload whose known duration does not fit is refused.
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
             int16_t* decoded, SpeechType* speech_type);
  // The same for the redundant (FEC) copy the payload carries of the packet
  // before it; decoders without one decode the payload itself.
  int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                      size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type);

  // Whether DecodePlc conceals lost audio.
  virtual bool HasDecodePlc() const { return false; }
  // Conceals num_frames lost frames into decoded; the number of samples
  // written (0 when the decoder does not conceal).
  virtual size_t DecodePlc(size_t num_frames, int16_t* decoded) {
    (void)num_frames;
    (void)decoded;
    return 0;
  }

  // Forgets the stream decoded so far.
  virtual void Reset() = 0;

  // Samples per channel the payload decodes to; 0 when it cannot tell,
  // kNotImplemented when the decoder never can.
  virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len) const;
  // The same for the redundant copy; 0 when the payload carries none.
  virtual int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const;
  // Whether the payload carries a redundant copy of the packet before it.
  virtual bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const;

  virtual size_t Channels() const = 0;

 protected:
  // Maps a codec library's own speech type (1 speech, 2 comfort noise).
  static SpeechType ConvertSpeechType(int16_t type);

  virtual int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                             int16_t* decoded, SpeechType* speech_type) = 0;
  virtual int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                      int16_t* decoded, SpeechType* speech_type);
};

}  // namespace vesmo
