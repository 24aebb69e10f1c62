/*
 * Gives the shared PCM encoder base a 16-bit linear format: the sample rate is checked here, and
 * the octets are written by WebRtcPcm16b_Encode through the EncodeCall override.
 */
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_encoder_pcm16b.h"

#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/pcm16b.h"

namespace vesmo {

namespace {

bool RateOk(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

AudioEncoderPcm16B::Config ConfigFrom(const CodecInst& codec_inst) {
  AudioEncoderPcm16B::Config config;
  // Only the base part is assigned through this reference, so the sample rate, which belongs to
  // the derived Config, has to be set separately or it would stay at 8000.
  static_cast<AudioEncoderPcm::Config&>(config) = PcmConfigFrom(codec_inst);
  config.sample_rate_hz = codec_inst.plfreq;
  return config;
}

}  // namespace

bool AudioEncoderPcm16B::Config::IsOk() const { return RateOk(sample_rate_hz) && AudioEncoderPcm::Config::IsOk(); }

// A rate outside the four makes an encoder that refuses to encode.
AudioEncoderPcm16B::AudioEncoderPcm16B(const Config& config)
    : AudioEncoderPcm(config, config.sample_rate_hz, RateOk(config.sample_rate_hz)) {}

AudioEncoderPcm16B::AudioEncoderPcm16B(const CodecInst& codec_inst) : AudioEncoderPcm16B(ConfigFrom(codec_inst)) {}

size_t AudioEncoderPcm16B::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  return WebRtcPcm16b_Encode(audio, input_len, encoded);
}

}  // namespace vesmo
