#pragma once

// The jitter buffer's decoder kinds and the factory that makes a decoder
// for a kind at a sample rate.

#include <cstddef>
#include <memory>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/modules/audio_coding/codecs/cng/comfort_noise_decoder.h"

namespace vesmo {

// The numbers are part of the codec table (decoder kind of each row).
enum class NetEqDecoder : int {
  kDecoderPCMu = 0,
  kDecoderPCMa = 1,
  kDecoderPCMu_2ch = 2,
  kDecoderPCMa_2ch = 3,
  kDecoderILBC = 4,
  kDecoderISAC = 5,
  kDecoderISACswb = 6,
  kDecoderPCM16B = 7,
  kDecoderPCM16Bwb = 8,
  kDecoderPCM16Bswb32kHz = 9,
  kDecoderPCM16Bswb48kHz = 10,
  kDecoderPCM16B_2ch = 11,
  kDecoderPCM16Bwb_2ch = 12,
  kDecoderPCM16Bswb32kHz_2ch = 13,
  kDecoderPCM16Bswb48kHz_2ch = 14,
  kDecoderPCM16B_5ch = 15,
  kDecoderG722 = 16,
  kDecoderG722_2ch = 17,
  kDecoderRED = 18,
  kDecoderAVT = 19,  // telephone events
  kDecoderCNGnb = 20,
  kDecoderCNGwb = 21,
  kDecoderCNGswb32kHz = 22,
  kDecoderCNGswb48kHz = 23,
  kDecoderArbitrary = 24,  // an outside decoder
  kDecoderOpus = 25,
  kDecoderOpus_2ch = 26,
  // Table-only kinds of the Opus rows at 16000 and 8000 Hz: mapped to 25/26
  // before they reach the jitter buffer.
  kDecoderOpus16kHz = 27,
  kDecoderOpus8kHz = 28,
  kDecoderAMRNB = 29,
  kDecoderAMRWB = 30,
};

// Whether the jitter buffer takes payloads of the kind.
bool CodecSupported(NetEqDecoder codec_type);
// The fixed sample rate of a supported kind; -1 for the others. For the Opus
// kinds the registration's clock rate replaces it.
int CodecSampleRateHz(NetEqDecoder codec_type);
bool IsComfortNoise(NetEqDecoder codec_type);

// Makes the decoders of the supported kinds that need one of their own (not
// RED, telephone events or an outside decoder).
class AudioDecoderFactory {
 public:
  virtual ~AudioDecoderFactory() = default;

  // PCM kinds, Opus (25 mono, 26 stereo) at sample_rate_hz, AMR-NB, AMR-WB;
  // null for any other kind.
  virtual std::unique_ptr<AudioDecoder> MakeAudioDecoder(NetEqDecoder codec_type, int sample_rate_hz);
  // Comfort-noise kinds (20 to 23); null for any other kind.
  virtual std::unique_ptr<ComfortNoiseDecoder> MakeComfortNoiseDecoder(NetEqDecoder codec_type);
};

}  // namespace vesmo
