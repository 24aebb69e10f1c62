#pragma once

// AMR-NB and AMR-WB decoding (opencore-amr) behind the decoder interface.
// A payload is one storage-format frame; its length is checked against its
// frame type before the library sees it.

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/modules/audio_coding/codecs/amr/amr_format.h"

namespace vesmo {

class AmrDecoder final : public AudioDecoder {
 public:
  explicit AmrDecoder(AmrVariant variant);
  ~AmrDecoder() override;
  AmrDecoder(const AmrDecoder&) = delete;
  AmrDecoder& operator=(const AmrDecoder&) = delete;

  void Reset() override;
  // One frame per packet, whatever the packet holds.
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;
  size_t Channels() const override { return 1; }

  AmrVariant variant() const { return variant_; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                     SpeechType* speech_type) override;

 private:
  const AmrVariant variant_;
  const size_t samples_per_frame_;
  void* state_ = nullptr;  // the library's decoder, null when it could not be made
};

}  // namespace vesmo
