#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"

#include "vesmo/branch/rtc_base/checks.h"

namespace vesmo {

AudioEncoder::EncodedInfo AudioEncoder::Encode(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                                               std::vector<uint8_t>* encoded) {
  if (!RTC_CHECK(encoded != nullptr)) return EncodedInfo();
  if (!RTC_CHECK(audio.size() == NumChannels() * static_cast<size_t>(SampleRateHz() / 100))) {
    return EncodedInfo();
  }
  const size_t old_size = encoded->size();
  EncodedInfo info = EncodeImpl(rtp_timestamp, audio, encoded);
  // An encoder that appended other than it reports would hand the packetizer
  // a wrong payload: nothing is sent instead.
  if (!RTC_CHECK(encoded->size() - old_size == info.encoded_bytes)) {
    encoded->resize(old_size);
    return EncodedInfo();
  }
  return info;
}

}  // namespace vesmo
