/*
 * Maps each decoder kind to three answers: whether it is supported, its fixed sample rate, and a
 * new decoder object. The switches are separate but have to agree, so a new kind needs an entry in
 * both the support and the rate switch, and one in the factory if it decodes speech. Nothing here
 * keeps state, and the caller owns each decoder it gets.
 */
#include "vesmo/modules/audio_coding/audio_decoder_factory.h"

#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_decoder_pcm16b.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_decoder_amr.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_decoder_opus.h"

namespace vesmo {

// Being supported does not mean that the factory makes a decoder: RED, telephone events and
// outside decoders count as supported but have none of their own.
bool CodecSupported(NetEqDecoder codec_type) {
  switch (codec_type) {
    case NetEqDecoder::kDecoderPCMu:
    case NetEqDecoder::kDecoderPCMa:
    case NetEqDecoder::kDecoderPCMu_2ch:
    case NetEqDecoder::kDecoderPCMa_2ch:
    case NetEqDecoder::kDecoderPCM16B:
    case NetEqDecoder::kDecoderPCM16Bwb:
    case NetEqDecoder::kDecoderPCM16Bswb32kHz:
    case NetEqDecoder::kDecoderPCM16Bswb48kHz:
    case NetEqDecoder::kDecoderPCM16B_2ch:
    case NetEqDecoder::kDecoderPCM16Bwb_2ch:
    case NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch:
    case NetEqDecoder::kDecoderPCM16Bswb48kHz_2ch:
    case NetEqDecoder::kDecoderPCM16B_5ch:
    case NetEqDecoder::kDecoderRED:
    case NetEqDecoder::kDecoderAVT:
    case NetEqDecoder::kDecoderCNGnb:
    case NetEqDecoder::kDecoderCNGwb:
    case NetEqDecoder::kDecoderCNGswb32kHz:
    case NetEqDecoder::kDecoderCNGswb48kHz:
    case NetEqDecoder::kDecoderArbitrary:
    case NetEqDecoder::kDecoderOpus:
    case NetEqDecoder::kDecoderOpus_2ch:
    case NetEqDecoder::kDecoderAMRNB:
    case NetEqDecoder::kDecoderAMRWB:
      return true;
    // Takes in iLBC, iSAC, G.722 and the two table-only Opus kinds, as well as any number outside
    // the enum.
    default:
      return false;
  }
}

int CodecSampleRateHz(NetEqDecoder codec_type) {
  switch (codec_type) {
    case NetEqDecoder::kDecoderPCMu:
    case NetEqDecoder::kDecoderPCMa:
    case NetEqDecoder::kDecoderPCMu_2ch:
    case NetEqDecoder::kDecoderPCMa_2ch:
    case NetEqDecoder::kDecoderPCM16B:
    case NetEqDecoder::kDecoderPCM16B_2ch:
    case NetEqDecoder::kDecoderPCM16B_5ch:
    // RED, telephone events and outside decoders carry no rate in their kind and fall under 8000.
    case NetEqDecoder::kDecoderRED:
    case NetEqDecoder::kDecoderAVT:
    case NetEqDecoder::kDecoderCNGnb:
    case NetEqDecoder::kDecoderArbitrary:
    case NetEqDecoder::kDecoderAMRNB:
      return 8000;
    case NetEqDecoder::kDecoderPCM16Bwb:
    case NetEqDecoder::kDecoderPCM16Bwb_2ch:
    case NetEqDecoder::kDecoderCNGwb:
    case NetEqDecoder::kDecoderAMRWB:
      return 16000;
    case NetEqDecoder::kDecoderPCM16Bswb32kHz:
    case NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch:
    case NetEqDecoder::kDecoderCNGswb32kHz:
      return 32000;
    case NetEqDecoder::kDecoderPCM16Bswb48kHz:
    case NetEqDecoder::kDecoderPCM16Bswb48kHz_2ch:
    case NetEqDecoder::kDecoderCNGswb48kHz:
    case NetEqDecoder::kDecoderOpus:
    case NetEqDecoder::kDecoderOpus_2ch:
      return 48000;
    // Must cover exactly the kinds that CodecSupported refuses, so that -1 and unsupported mean
    // the same.
    default:
      return -1;
  }
}

bool IsComfortNoise(NetEqDecoder codec_type) {
  return codec_type == NetEqDecoder::kDecoderCNGnb || codec_type == NetEqDecoder::kDecoderCNGwb ||
         codec_type == NetEqDecoder::kDecoderCNGswb32kHz || codec_type == NetEqDecoder::kDecoderCNGswb48kHz;
}

// Only the Opus kinds look at sample_rate_hz; for the others the kind settles the rate and the
// argument is ignored.
std::unique_ptr<AudioDecoder> AudioDecoderFactory::MakeAudioDecoder(NetEqDecoder codec_type, int sample_rate_hz) {
  switch (codec_type) {
    case NetEqDecoder::kDecoderPCMu:
      return std::make_unique<AudioDecoderPcmU>(1);
    case NetEqDecoder::kDecoderPCMa:
      return std::make_unique<AudioDecoderPcmA>(1);
    case NetEqDecoder::kDecoderPCMu_2ch:
      return std::make_unique<AudioDecoderPcmU>(2);
    case NetEqDecoder::kDecoderPCMa_2ch:
      return std::make_unique<AudioDecoderPcmA>(2);
    case NetEqDecoder::kDecoderPCM16B:
    case NetEqDecoder::kDecoderPCM16Bwb:
    case NetEqDecoder::kDecoderPCM16Bswb32kHz:
    case NetEqDecoder::kDecoderPCM16Bswb48kHz:
      // The rate comes from the kind, so kDecoderPCM16Bwb gives a 16000 Hz decoder whatever rate
      // the caller passes.
      return std::make_unique<AudioDecoderPcm16B>(CodecSampleRateHz(codec_type), 1);
    case NetEqDecoder::kDecoderPCM16B_2ch:
    case NetEqDecoder::kDecoderPCM16Bwb_2ch:
    case NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch:
    case NetEqDecoder::kDecoderPCM16Bswb48kHz_2ch:
      return std::make_unique<AudioDecoderPcm16B>(CodecSampleRateHz(codec_type), 2);
    case NetEqDecoder::kDecoderPCM16B_5ch:
      return std::make_unique<AudioDecoderPcm16B>(CodecSampleRateHz(codec_type), 5);
    case NetEqDecoder::kDecoderOpus:
      // Opus can decode at several rates, so the caller's is used and not the 48000 from
      // CodecSampleRateHz. A stream registered at 16000 then comes out at 16000.
      return std::make_unique<AudioDecoderOpus>(1, sample_rate_hz);
    case NetEqDecoder::kDecoderOpus_2ch:
      return std::make_unique<AudioDecoderOpus>(2, sample_rate_hz);
    case NetEqDecoder::kDecoderAMRNB:
      return std::make_unique<AmrDecoder>(AmrVariant::kNarrowBand);
    case NetEqDecoder::kDecoderAMRWB:
      return std::make_unique<AmrDecoder>(AmrVariant::kWideBand);
    // Null covers unsupported kinds but also supported ones without a speech decoder, such as
    // comfort noise, so callers should ask CodecSupported if they need to know which.
    default:
      return nullptr;
  }
}

std::unique_ptr<ComfortNoiseDecoder> AudioDecoderFactory::MakeComfortNoiseDecoder(NetEqDecoder codec_type) {
  if (!IsComfortNoise(codec_type)) return nullptr;
  // One class serves all four rates; the kind is only checked and not passed on.
  return std::make_unique<ComfortNoiseDecoder>();
}

}  // namespace vesmo
