/*
 * Checks the decoder kind tables and the factory against each other. The first test walks through
 * all kind numbers and compares support and rates with a fixed list. The parameterized test asks
 * the factory for one decoder per case and identifies the result by its dynamic type, then checks
 * channels and, where the decoder can tell, its rate. The last test does the same walk for comfort
 * noise.
 */
#include "vesmo/modules/audio_coding/audio_decoder_factory.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_decoder_pcm16b.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_decoder_amr.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_decoder_opus.h"

namespace vesmo {
namespace {

TEST(DecoderKindsTest, SupportedKindsAndTheirFixedRates) {
  // Written as numbers and not as names, because the numbers themselves are part of the codec
  // table. Absent are 4 to 6 (iLBC, iSAC), 16 and 17 (G.722), and 27 and 28 (table-only Opus).
  const std::set<int> supported = {0, 1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30};
  // 30 is the last enumerator; a kind added after it stays untested until this bound and the one
  // in the comfort-noise test grow.
  for (int kind = 0; kind <= 30; ++kind) {
    EXPECT_EQ(CodecSupported(static_cast<NetEqDecoder>(kind)), supported.count(kind) == 1) << kind;
    if (supported.count(kind) == 0) {
      // Ties the two switches together: a kind that is not supported must have no rate either.
      EXPECT_EQ(CodecSampleRateHz(static_cast<NetEqDecoder>(kind)), -1) << kind;
    }
  }
  EXPECT_EQ(CodecSampleRateHz(NetEqDecoder::kDecoderAMRNB), 8000);
  EXPECT_EQ(CodecSampleRateHz(NetEqDecoder::kDecoderAMRWB), 16000);
  EXPECT_EQ(CodecSampleRateHz(NetEqDecoder::kDecoderPCMu), 8000);
  EXPECT_EQ(CodecSampleRateHz(NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch), 32000);
  EXPECT_EQ(CodecSampleRateHz(NetEqDecoder::kDecoderCNGwb), 16000);
  EXPECT_EQ(CodecSampleRateHz(NetEqDecoder::kDecoderOpus_2ch), 48000);
}

// Stands for the decoder's class so that a case can name it as plain data. AMR has two entries
// because one class serves both bands.
enum class Made { kNone, kPcmU, kPcmA, kPcm16B, kOpus, kAmrNb, kAmrWb };

struct FactoryCase {
  const char* name;
  NetEqDecoder kind;
  int sample_rate_hz;
  Made made;
  size_t channels;
  // Zero is never compared: the test reads this field only for Opus and 16-bit PCM decoders.
  int decoder_rate_hz;  // for the decoders that know theirs; 0 otherwise
};

void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.name; }

// Tries each known class in turn. A class it does not know also ends as kNone, so a case expecting
// null would not tell the two apart here.
Made KindOf(const AudioDecoder* decoder) {
  if (decoder == nullptr) return Made::kNone;
  if (dynamic_cast<const AudioDecoderPcmU*>(decoder)) return Made::kPcmU;
  if (dynamic_cast<const AudioDecoderPcmA*>(decoder)) return Made::kPcmA;
  if (dynamic_cast<const AudioDecoderPcm16B*>(decoder)) return Made::kPcm16B;
  if (dynamic_cast<const AudioDecoderOpus*>(decoder)) return Made::kOpus;
  if (const auto* amr = dynamic_cast<const AmrDecoder*>(decoder)) {
    // The class is the same for both bands, so only the variant shows which one was made.
    return amr->variant() == AmrVariant::kWideBand ? Made::kAmrWb : Made::kAmrNb;
  }
  return Made::kNone;
}

class DecoderFactoryTest : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(DecoderFactoryTest, MakesTheDecoderOfTheKindAtTheRate) {
  const FactoryCase& c = GetParam();
  AudioDecoderFactory factory;
  const std::unique_ptr<AudioDecoder> decoder = factory.MakeAudioDecoder(c.kind, c.sample_rate_hz);
  // ASSERT and not EXPECT, as the checks below make sense only for a decoder of the right class.
  ASSERT_EQ(KindOf(decoder.get()), c.made);
  // Cases that expect null have passed by now and have nothing more to check.
  if (!decoder) return;
  EXPECT_EQ(decoder->Channels(), c.channels);
  if (const auto* opus = dynamic_cast<const AudioDecoderOpus*>(decoder.get())) {
    EXPECT_EQ(opus->SampleRateHz(), c.decoder_rate_hz);
  }
  if (const auto* pcm = dynamic_cast<const AudioDecoderPcm16B*>(decoder.get())) {
    EXPECT_EQ(pcm->SampleRateHz(), c.decoder_rate_hz);
  }
}

// The Opus cases vary the rate for the same kind to show that the argument is used. The kNone
// cases include supported kinds without a speech decoder, such as RED and comfort noise, and kind
// 27, which has to be mapped to 25 or 26 before it gets here.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderFactoryTest,
    ::testing::Values(FactoryCase{"PcmU", NetEqDecoder::kDecoderPCMu, 8000, Made::kPcmU, 1, 0},
                      FactoryCase{"PcmAStereo", NetEqDecoder::kDecoderPCMa_2ch, 8000, Made::kPcmA, 2, 0},
                      FactoryCase{"L16Wideband", NetEqDecoder::kDecoderPCM16Bwb, 16000, Made::kPcm16B, 1, 16000},
                      FactoryCase{"L16Stereo32k", NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch, 32000, Made::kPcm16B, 2,
                                  32000},
                      FactoryCase{"L16FiveChannels", NetEqDecoder::kDecoderPCM16B_5ch, 8000, Made::kPcm16B, 5, 8000},
                      FactoryCase{"OpusMonoAt16k", NetEqDecoder::kDecoderOpus, 16000, Made::kOpus, 1, 16000},
                      FactoryCase{"OpusStereoAt16k", NetEqDecoder::kDecoderOpus_2ch, 16000, Made::kOpus, 2, 16000},
                      FactoryCase{"OpusStereoAt8k", NetEqDecoder::kDecoderOpus_2ch, 8000, Made::kOpus, 2, 8000},
                      FactoryCase{"OpusMonoAt48k", NetEqDecoder::kDecoderOpus, 48000, Made::kOpus, 1, 48000},
                      FactoryCase{"AmrNarrowBand", NetEqDecoder::kDecoderAMRNB, 8000, Made::kAmrNb, 1, 0},
                      FactoryCase{"AmrWideBand", NetEqDecoder::kDecoderAMRWB, 16000, Made::kAmrWb, 1, 0},
                      FactoryCase{"RedHasNoDecoder", NetEqDecoder::kDecoderRED, 8000, Made::kNone, 0, 0},
                      FactoryCase{"TelephoneEventsHaveNone", NetEqDecoder::kDecoderAVT, 8000, Made::kNone, 0, 0},
                      FactoryCase{"OutsideDecoderNotMade", NetEqDecoder::kDecoderArbitrary, 8000, Made::kNone, 0, 0},
                      FactoryCase{"ComfortNoiseNotASpeechDecoder", NetEqDecoder::kDecoderCNGnb, 8000, Made::kNone, 0,
                                  0},
                      FactoryCase{"TableOnlyOpusKind", NetEqDecoder::kDecoderOpus16kHz, 16000, Made::kNone, 0, 0},
                      FactoryCase{"IsacUnsupported", NetEqDecoder::kDecoderISAC, 16000, Made::kNone, 0, 0}),
    [](const ::testing::TestParamInfo<FactoryCase>& info) { return info.param.name; });

TEST(DecoderFactoryTest, ComfortNoiseDecodersForKinds20To23Only) {
  AudioDecoderFactory factory;
  for (int kind = 0; kind <= 30; ++kind) {
    // Compares both ways in one line: kinds 20 to 23 must give a decoder, and all the others up to
    // 30 must give null.
    EXPECT_EQ(factory.MakeComfortNoiseDecoder(static_cast<NetEqDecoder>(kind)) != nullptr, kind >= 20 && kind <= 23)
        << kind;
  }
}

}  // namespace
}  // namespace vesmo
