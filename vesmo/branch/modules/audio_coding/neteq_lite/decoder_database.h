#pragma once

// The payload types the buffer knows: each with its decoder kind, name,
// rate and channels, and its decoder, made by the factory the first time a
// packet needs it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite.h"

namespace vesmo {
namespace neteq_lite {

struct DecoderInfo {
  int kind = 0;
  std::string name;
  int sample_rate_hz = 0;
  size_t channels = 1;
  std::unique_ptr<AudioDecoder> owned;
  AudioDecoder* external = nullptr;
  bool factory_failed = false;  // asked once, logged once

  bool IsComfortNoise() const { return kind >= NetEqLite::kCngNb && kind <= NetEqLite::kCngSwb48kHz; }
  bool IsTelephoneEvent() const { return kind == NetEqLite::kTelephoneEvent; }
  bool IsRed() const { return kind == NetEqLite::kRed; }
  bool IsAmr() const { return kind == NetEqLite::kAmrNb || kind == NetEqLite::kAmrWb; }
  // Payloads of its own that go through a decoder.
  bool NeedsDecoder() const { return !IsComfortNoise() && !IsTelephoneEvent() && !IsRed(); }
};

class DecoderDatabase {
 public:
  explicit DecoderDatabase(NetEqLite::DecoderFactory factory) : factory_(std::move(factory)) {}

  static bool KindSupported(int kind);
  // The rate of a kind whose rate is fixed; 0 for the kinds that take the
  // registration's (Opus, external).
  static int FixedSampleRateHz(int kind);
  static size_t KindChannels(int kind);

  // NetEqLite's result codes.
  int Register(int kind, const std::string& name, uint8_t payload_type, int sample_rate_hz);
  int RegisterExternal(AudioDecoder* decoder, const std::string& name, uint8_t payload_type, int sample_rate_hz);
  bool Remove(uint8_t payload_type);
  void RemoveAll() { decoders_.clear(); }

  const DecoderInfo* Info(uint8_t payload_type) const;
  // The payload type's decoder, made now when it has none; null when it
  // needs none or the factory could not make it.
  AudioDecoder* Decoder(uint8_t payload_type);

 private:
  NetEqLite::DecoderFactory factory_;
  std::map<uint8_t, DecoderInfo> decoders_;
};

}  // namespace neteq_lite
}  // namespace vesmo
