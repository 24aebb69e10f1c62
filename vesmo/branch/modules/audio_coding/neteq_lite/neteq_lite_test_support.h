#pragma once

// A decoder for the buffer's tests: its "decoding" writes a known signal, so
// a test reads from the output which packet (or which concealment) played.
// Payload: [marker, duration in ms (0: unknown), ms actually written (0: the
// duration, or 20 when unknown)]. Sample value: marker x 100, plus a 200 Hz
// tone when asked; concealment writes kPlcValue.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite.h"

namespace vesmo {
namespace test {

struct StubDecoderLog {
  int decodes = 0;
  int concealments = 0;
  std::vector<std::vector<uint8_t>> payloads;
};

class StubDecoder : public AudioDecoder {
 public:
  static constexpr int16_t kPlcValue = -7000;

  StubDecoder(size_t channels, int sample_rate_hz, bool conceals, bool tone, StubDecoderLog* log)
      : channels_(channels), rate_(sample_rate_hz), conceals_(conceals), tone_(tone), log_(log) {}

  bool HasDecodePlc() const override { return conceals_; }
  size_t DecodePlc(size_t num_frames, int16_t* decoded) override {
    if (log_ != nullptr) ++log_->concealments;
    const size_t n = num_frames * static_cast<size_t>(rate_ / 50) * channels_;
    for (size_t i = 0; i < n; ++i) decoded[i] = kPlcValue;
    return n;
  }
  void Reset() override {}
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override {
    if (encoded_len < 2) return 0;
    return encoded[1] * rate_ / 1000;
  }
  size_t Channels() const override { return channels_; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int, int16_t* decoded,
                     SpeechType* speech_type) override {
    if (log_ != nullptr) {
      ++log_->decodes;
      log_->payloads.emplace_back(encoded, encoded + encoded_len);
    }
    int ms = encoded_len >= 2 && encoded[1] != 0 ? encoded[1] : 20;
    if (encoded_len >= 3 && encoded[2] != 0) ms = encoded[2];
    const size_t n = static_cast<size_t>(ms * rate_ / 1000);
    const int marker = encoded_len >= 1 ? encoded[0] : 0;
    for (size_t i = 0; i < n; ++i) {
      double v = marker * 100.0;
      if (tone_) v += 3000.0 * std::sin(2 * 3.14159265358979 * 200.0 * static_cast<double>(position_) / rate_);
      ++position_;
      for (size_t c = 0; c < channels_; ++c) decoded[i * channels_ + c] = static_cast<int16_t>(v);
    }
    *speech_type = kSpeech;
    return static_cast<int>(n * channels_);
  }

 private:
  const size_t channels_;
  const int rate_;
  const bool conceals_;
  const bool tone_;
  StubDecoderLog* const log_;
  uint64_t position_ = 0;
};

// A factory of stub decoders: the Opus kinds conceal by themselves, the
// others not; the channel count follows the kind.
inline NetEqLite::DecoderFactory StubDecoderFactory(StubDecoderLog* log, bool tone = false) {
  return [log, tone](int kind, int sample_rate_hz) -> std::unique_ptr<AudioDecoder> {
    const bool opus = kind == NetEqLite::kOpus || kind == NetEqLite::kOpus2ch;
    const bool stereo = kind == NetEqLite::kOpus2ch || kind == NetEqLite::kPcmU2ch || kind == NetEqLite::kPcmA2ch ||
                        (kind >= NetEqLite::kPcm16B2ch && kind <= NetEqLite::kPcm16Bswb48kHz2ch);
    return std::make_unique<StubDecoder>(stereo ? 2 : 1, sample_rate_hz, opus, tone, log);
  };
}

}  // namespace test
}  // namespace vesmo
