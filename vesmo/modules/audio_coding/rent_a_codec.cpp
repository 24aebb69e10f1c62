/*
 * Answers codec questions from three constant arrays that share one index: the codec records, the
 * packet-size and channel limits, and the jitter-buffer decoder kinds. A lookup by name, clock
 * rate and channels yields a CodecId, which is that index, and the send-record checks start from
 * the same lookup and report a refusal as a negative number. Encoders are picked by name alone, so
 * a record that needs checking has to go through IsCodecValid first. The stack step then takes the
 * speech encoder out of its parameters and writes back which features are really on. Nothing is
 * kept between calls.
 */
#include "vesmo/modules/audio_coding/rent_a_codec.h"

#include <strings.h>

#include <array>

#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_encoder_pcm16b.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_encoder_amr.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_encoder_opus.h"

namespace vesmo {

namespace {

// Taken from the enum, so a new codec needs an enumerator and an entry at the same position in all
// three arrays. Too many entries do not compile, but too few do: the array's tail is then filled
// with default values.
constexpr size_t kNumCodecs = RentACodec::NumberOfCodecs();

// N counts the closing zero, so "L16" gives N = 4 and the copy loop brings the terminator along.
template <size_t N>
constexpr CodecInst Row(int pltype, const char (&name)[N], int plfreq, int pacsize, size_t channels, int rate) {
  static_assert(N <= sizeof(CodecInst::plname));
  CodecInst ci;
  ci.pltype = pltype;
  for (size_t i = 0; i < N; ++i) ci.plname[i] = name[i];
  ci.plfreq = plfreq;
  ci.pacsize = pacsize;
  ci.channels = channels;
  ci.rate = rate;
  ci.pactime = 0;
  return ci;
}

// The rows, then the terminating row.
constexpr std::array<CodecInst, kNumCodecs + 1> kDatabase = {{
    Row(107, "L16", 8000, 80, 1, 128000),
    Row(108, "L16", 16000, 160, 1, 256000),
    Row(109, "L16", 32000, 320, 1, 512000),
    Row(111, "L16", 8000, 80, 2, 128000),
    Row(112, "L16", 16000, 160, 2, 256000),
    Row(113, "L16", 32000, 320, 2, 512000),
    Row(0, "PCMU", 8000, 160, 1, 64000),
    Row(8, "PCMA", 8000, 160, 1, 64000),
    Row(110, "PCMU", 8000, 160, 2, 64000),
    Row(118, "PCMA", 8000, 160, 2, 64000),
    Row(120, "opus", 48000, 960, 2, 64000),
    Row(121, "opus", 16000, 320, 2, 64000),
    Row(122, "opus", 8000, 160, 2, 64000),
    Row(13, "CN", 8000, 240, 1, 0),
    Row(98, "CN", 16000, 480, 1, 0),
    Row(99, "CN", 32000, 960, 1, 0),
    Row(106, "telephone-event", 8000, 240, 1, 0),
    Row(128, "amr-nb", 8000, 160, 1, 12000),
    Row(129, "amr-wb", 16000, 320, 1, 24000),
    Row(-1, "Null", -1, -1, 0, -1),
}};

// Entries follow CodecId order. Sizes are samples per channel at the row's clock rate: 160 at 8000
// Hz is 20 ms. Only the first num_packet_sizes slots count, the rest are zero. The last number is
// an upper limit and may exceed the row's own channel count, as in the mono L16 rows.
constexpr std::array<RentACodec::CodecSettings, kNumCodecs> kSettings = {{
    {4, {80, 160, 240, 320}, 0, 2},
    {4, {160, 320, 480, 640}, 0, 2},
    {2, {320, 640}, 0, 2},
    {4, {80, 160, 240, 320}, 0, 2},
    {4, {160, 320, 480, 640}, 0, 2},
    {2, {320, 640}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {4, {480, 960, 1920, 2880}, 0, 2},
    {4, {160, 320, 640, 960}, 0, 2},
    {4, {80, 160, 320, 480}, 0, 2},
    {1, {240}, 240, 1},
    {1, {480}, 480, 1},
    {1, {960}, 960, 1},
    {1, {240}, 240, 1},
    {2, {80, 160}, 0, 1},
    {2, {160, 320}, 0, 1},
}};

// Kinds as the table has them, in CodecId order. Receive registration goes through
// NetEqDecoderFromCodecId, which folds the three Opus kinds further.
constexpr std::array<NetEqDecoder, kNumCodecs> kNetEqDecoders = {{
    NetEqDecoder::kDecoderPCM16B,
    NetEqDecoder::kDecoderPCM16Bwb,
    NetEqDecoder::kDecoderPCM16Bswb32kHz,
    NetEqDecoder::kDecoderPCM16B_2ch,
    NetEqDecoder::kDecoderPCM16Bwb_2ch,
    NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch,
    NetEqDecoder::kDecoderPCMu,
    NetEqDecoder::kDecoderPCMa,
    NetEqDecoder::kDecoderPCMu_2ch,
    NetEqDecoder::kDecoderPCMa_2ch,
    NetEqDecoder::kDecoderOpus,
    NetEqDecoder::kDecoderOpus16kHz,
    NetEqDecoder::kDecoderOpus8kHz,
    NetEqDecoder::kDecoderCNGnb,
    NetEqDecoder::kDecoderCNGwb,
    NetEqDecoder::kDecoderCNGswb32kHz,
    NetEqDecoder::kDecoderAVT,
    NetEqDecoder::kDecoderAMRNB,
    NetEqDecoder::kDecoderAMRWB,
}};

// Both strings must be non-null, which is why CodecIdByParams tests its argument first.
bool NameIs(const char* name, const char* expected) { return strcasecmp(name, expected) == 0; }

// Both ends are included. Opus needs a range because the 64000 in its rows is only a default.
bool IsOpusRateValid(int rate) { return rate >= 6000 && rate <= 510000; }

// Looks at nothing but the name and hands the record on unchecked. Rows such as "CN" and
// "telephone-event" have no encoder, so they end in the error at the bottom like an unknown name.
std::unique_ptr<AudioEncoder> CreateEncoder(const CodecInst& speech_inst) {
  if (NameIs(speech_inst.plname, "opus")) {
    // Without an instance the encoder is destroyed at the end of this block and control drops to
    // the common error and null result.
    auto encoder = std::make_unique<AudioEncoderOpus>(speech_inst);
    // An encoder without a library instance would encode nothing.
    if (encoder->has_instance()) return encoder;
  } else if (NameIs(speech_inst.plname, "pcmu")) {
    return std::make_unique<AudioEncoderPcmU>(speech_inst);
  } else if (NameIs(speech_inst.plname, "pcma")) {
    return std::make_unique<AudioEncoderPcmA>(speech_inst);
  } else if (NameIs(speech_inst.plname, "l16")) {
    return std::make_unique<AudioEncoderPcm16B>(speech_inst);
  } else if (NameIs(speech_inst.plname, "amr-wb") || NameIs(speech_inst.plname, "amr-nb")) {
    // One class serves both names; the record decides the variant.
    return std::make_unique<AmrEncoder>(speech_inst);
  } else if (NameIs(speech_inst.plname, "isac")) {
    // Unreachable with this table; refused rather than ending the process.
    RTC_LOG(LS_ERROR) << "iSAC is not supported.";
    return nullptr;
  }
  RTC_LOG(LS_ERROR) << "CreateEncoder" << ": " << "Could not create encoder of type " << speech_inst.plname;
  return nullptr;
}

}  // namespace

RentACodec::StackParameters::StackParameters() = default;
RentACodec::StackParameters::~StackParameters() = default;

std::span<const CodecInst> RentACodec::Database() { return std::span<const CodecInst>(kDatabase.data(), kNumCodecs); }

const CodecInst& RentACodec::TerminatingRow() { return kDatabase[kNumCodecs]; }

// The id must name a row: it is used as an index without the range check that CodecIndexFromId
// makes.
const RentACodec::CodecSettings& RentACodec::Settings(CodecId codec_id) {
  return kSettings[static_cast<size_t>(codec_id)];
}

std::optional<int> RentACodec::CodecIndexFromId(CodecId codec_id) {
  const int i = static_cast<int>(codec_id);
  return i >= 0 && i < static_cast<int>(kNumCodecs) ? std::optional<int>(i) : std::nullopt;
}

// Negative check results such as kInvalidRate also become empty here, which CodecIdByInst relies
// on.
std::optional<RentACodec::CodecId> RentACodec::CodecIdFromIndex(int codec_index) {
  return codec_index >= 0 && codec_index < static_cast<int>(kNumCodecs)
             ? std::optional<CodecId>(static_cast<CodecId>(codec_index))
             : std::nullopt;
}

// Table order settles ties: "opus" with rate -1 gives row 10, ahead of 11 and 12. "L16" at 8000 Hz
// with 2 channels passes over mono row 0 and gives row 3.
std::optional<RentACodec::CodecId> RentACodec::CodecIdByParams(const char* payload_name, int sampling_freq_hz,
                                                               size_t channels) {
  if (payload_name == nullptr) return std::nullopt;
  const bool opus = NameIs(payload_name, "opus");
  for (size_t i = 0; i < kNumCodecs; ++i) {
    const CodecInst& ci = kDatabase[i];
    const bool name_match = NameIs(ci.plname, payload_name);
    const bool frequency_match = sampling_freq_hz == ci.plfreq || sampling_freq_hz == -1;
    // Opus takes mono and stereo from one row.
    const bool channels_match = opus ? (channels == 1 || channels == 2) : channels == ci.channels;
    if (name_match && frequency_match && channels_match) return static_cast<CodecId>(i);
  }
  return std::nullopt;
}

std::optional<CodecInst> RentACodec::CodecInstById(CodecId codec_id) {
  const std::optional<int> index = CodecIndexFromId(codec_id);
  if (!index) return std::nullopt;
  return kDatabase[static_cast<size_t>(*index)];
}

std::optional<CodecInst> RentACodec::CodecInstByParams(const char* payload_name, int sampling_freq_hz,
                                                       size_t channels) {
  const std::optional<CodecId> codec_id = CodecIdByParams(payload_name, sampling_freq_hz, channels);
  if (!codec_id) return std::nullopt;
  // A copy, so changing its channel count leaves the table alone. The id came from a successful
  // lookup, so the value is present. Mono Opus comes back with 1 channel although its row says 2.
  std::optional<CodecInst> ci = CodecInstById(*codec_id);
  ci->channels = channels;
  return ci;
}

// The order of the checks decides which result a record with several bad fields gets. For
// "amr-nb", type 114, 8000 Hz, mono: 240 samples is not in {80, 160} and gives kInvalidPacketSize;
// 160 samples at rate 12200 gives kInvalidRate; at 12000 the result is 17.
int RentACodec::CodecNumber(const CodecInst& codec_inst) {
  const std::optional<CodecId> codec_id = CodecIdByParams(codec_inst.plname, codec_inst.plfreq, codec_inst.channels);
  if (!codec_id) return kInvalidCodec;
  const size_t index = static_cast<size_t>(*codec_id);
  // Tests the record's payload type, not the row's. The AMR rows carry 128 and 129, so sending AMR
  // takes a record with another type.
  if (!IsPayloadTypeValid(codec_inst.pltype)) return kInvalidPayloadtype;
  // Comfort noise and RED take any packet size and rate.
  if (NameIs(kDatabase[index].plname, "CN") || NameIs(kDatabase[index].plname, "red")) {
    return static_cast<int>(index);
  }
  const CodecSettings& settings = kSettings[index];
  if (settings.num_packet_sizes > 0) {
    bool packet_size_ok = false;
    for (int i = 0; i < settings.num_packet_sizes; ++i) {
      if (codec_inst.pacsize == settings.packet_sizes_samples[i]) {
        packet_size_ok = true;
        break;
      }
    }
    if (!packet_size_ok) return kInvalidPacketSize;
  }
  if (codec_inst.pacsize < 1) return kInvalidPacketSize;
  if (NameIs(codec_inst.plname, "opus")) return IsOpusRateValid(codec_inst.rate) ? static_cast<int>(index) : kInvalidRate;
  // Other codecs must match the row's rate exactly.
  return kDatabase[index].rate == codec_inst.rate ? static_cast<int>(index) : kInvalidRate;
}

std::optional<RentACodec::CodecId> RentACodec::CodecIdByInst(const CodecInst& codec_inst) {
  return CodecIdFromIndex(CodecNumber(codec_inst));
}

bool RentACodec::IsCodecValid(const CodecInst& codec_inst) {
  if (codec_inst.channels != 1 && codec_inst.channels != 2) return false;
  const std::optional<CodecId> codec_id = CodecIdByInst(codec_inst);
  if (!codec_id) return false;
  // A telephone-event record with 240 samples and rate 0 passes every check in CodecNumber, so it
  // is turned away here.
  if (NameIs(codec_inst.plname, "telephone-event")) return false;
  return IsSupportedNumChannels(*codec_id, codec_inst.channels).value_or(false);
}

// Tests the upper limit only; IsCodecValid has already ruled out 0 channels.
std::optional<bool> RentACodec::IsSupportedNumChannels(CodecId codec_id, size_t num_channels) {
  const std::optional<int> index = CodecIndexFromId(codec_id);
  if (!index) return std::nullopt;
  return kSettings[static_cast<size_t>(*index)].channel_support >= num_channels;
}

std::optional<NetEqDecoder> RentACodec::NetEqDecoderFromCodecId(CodecId codec_id, size_t num_channels) {
  const std::optional<int> index = CodecIndexFromId(codec_id);
  if (!index) return std::nullopt;
  NetEqDecoder ned = kNetEqDecoders[static_cast<size_t>(*index)];
  // The jitter buffer knows one Opus kind per channel count; the rate comes
  // with the registration.
  if (ned == NetEqDecoder::kDecoderOpus16kHz || ned == NetEqDecoder::kDecoderOpus8kHz) ned = NetEqDecoder::kDecoderOpus;
  // Must follow the folding above: stereo Opus at 16000 Hz first becomes plain Opus and only then
  // the stereo kind. For other codecs the channel count is ignored, since their stereo rows have
  // kinds of their own.
  if (ned == NetEqDecoder::kDecoderOpus && num_channels == 2) ned = NetEqDecoder::kDecoderOpus_2ch;
  return ned;
}

bool RentACodec::IsComfortNoise(int codec_index) {
  return codec_index == static_cast<int>(CodecId::kCNNB) || codec_index == static_cast<int>(CodecId::kCNWB) ||
         codec_index == static_cast<int>(CodecId::kCNSWB);
}

bool RentACodec::IsTelephoneEvent(int codec_index) { return codec_index == static_cast<int>(CodecId::kAVT); }

RentACodec::RentACodec() = default;
RentACodec::~RentACodec() = default;

std::unique_ptr<AudioEncoder> RentACodec::RentEncoder(const CodecInst& codec_inst) { return CreateEncoder(codec_inst); }

std::unique_ptr<AudioEncoder> RentACodec::RentEncoderStack(StackParameters* param) {
  // Written before any flag is corrected, so the line shows what was asked for, even if the
  // encoder then refuses FEC or is absent.
  RTC_LOG(LS_ERROR) << "RentEncoderStack" << ": " << "StackParameters:" << (param->use_codec_fec ? 1 : 0) << ";"
                    << (param->use_red ? 1 : 0) << ";" << (param->use_cng ? 1 : 0) << ";"
                    << static_cast<int>(param->vad_mode);
  // The flags stay as the caller set them in this case.
  if (!param->speech_encoder) return nullptr;

  if (param->use_codec_fec) {
    // Remembered off when the encoder cannot do it.
    if (!param->speech_encoder->SetFec(true)) param->use_codec_fec = false;
  } else {
    // Passed on as well, so the encoder's FEC setting follows the flag whatever it was before.
    param->speech_encoder->SetFec(false);
  }

  // No comfort-noise encoder and no RED encoder are built in: neither wraps
  // the speech encoder, and the parameters say so.
  param->use_cng = false;
  param->use_red = false;
  // Leaves param->speech_encoder null; the next call needs a new encoder in it.
  return std::move(param->speech_encoder);
}

std::unique_ptr<AudioDecoder> RentACodec::RentIsacDecoder(int sample_rate_hz) {
  (void)sample_rate_hz;
  RTC_LOG(LS_ERROR) << "iSAC is not supported.";
  return nullptr;
}

}  // namespace vesmo
