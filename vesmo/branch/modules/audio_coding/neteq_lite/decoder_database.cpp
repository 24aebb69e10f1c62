/*
 * Maps each payload type to a decoder kind, its rate and channels, and the decoder itself.
 * Register only records the format; Decoder calls the factory on the first request and keeps the
 * result in the entry, while RegisterExternal stores a decoder that the caller already made. Info
 * looks an entry up without creating anything. An occupied payload type is refused, so it has to
 * be removed before it can be registered again.
 */
#include "vesmo/branch/modules/audio_coding/neteq_lite/decoder_database.h"

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace neteq_lite {

namespace {

constexpr uint8_t kMaxPayloadType = 127;
constexpr int kMaxSampleRateHz = 48000;

bool IsOpusRate(int hz) { return hz == 8000 || hz == 12000 || hz == 16000 || hz == 24000 || hz == 48000; }

}  // namespace

bool DecoderDatabase::KindSupported(int kind) {
  // These range checks depend on the numeric order of NetEqLite's kinds: a kind inserted inside a
  // range becomes supported without a change here.
  return (kind >= NetEqLite::kPcmU && kind <= NetEqLite::kPcmA2ch) ||
         (kind >= NetEqLite::kPcm16B && kind <= NetEqLite::kPcm16B5ch) ||
         (kind >= NetEqLite::kRed && kind <= NetEqLite::kOpus2ch) || kind == NetEqLite::kAmrNb ||
         kind == NetEqLite::kAmrWb;
}

int DecoderDatabase::FixedSampleRateHz(int kind) {
  switch (kind) {
    case NetEqLite::kPcm16Bwb:
    case NetEqLite::kPcm16Bwb2ch:
    case NetEqLite::kCngWb:
    case NetEqLite::kAmrWb:
      return 16000;
    case NetEqLite::kPcm16Bswb32kHz:
    case NetEqLite::kPcm16Bswb32kHz2ch:
    case NetEqLite::kCngSwb32kHz:
      return 32000;
    case NetEqLite::kPcm16Bswb48kHz:
    case NetEqLite::kPcm16Bswb48kHz2ch:
    case NetEqLite::kCngSwb48kHz:
      return 48000;
    case NetEqLite::kOpus:
    case NetEqLite::kOpus2ch:
    case NetEqLite::kExternal:
      return 0;
    default:
      // Unknown kinds land here too, so Register has to check KindSupported before it relies on
      // this rate.
      return 8000;
  }
}

size_t DecoderDatabase::KindChannels(int kind) {
  switch (kind) {
    case NetEqLite::kPcmU2ch:
    case NetEqLite::kPcmA2ch:
    case NetEqLite::kPcm16B2ch:
    case NetEqLite::kPcm16Bwb2ch:
    case NetEqLite::kPcm16Bswb32kHz2ch:
    case NetEqLite::kPcm16Bswb48kHz2ch:
    case NetEqLite::kOpus2ch:
      return 2;
    case NetEqLite::kPcm16B5ch:
      return 5;
    default:
      return 1;
  }
}

int DecoderDatabase::Register(int kind, const std::string& name, uint8_t payload_type, int sample_rate_hz) {
  if (payload_type > kMaxPayloadType || decoders_.count(payload_type) != 0) return NetEqLite::kFail;
  if (!KindSupported(kind) || kind == NetEqLite::kExternal) return NetEqLite::kUnsupportedKind;
  const int fixed = FixedSampleRateHz(kind);
  if (fixed == 0 && !IsOpusRate(sample_rate_hz)) return NetEqLite::kFail;
  DecoderInfo info;
  info.kind = kind;
  info.name = name;
  // A fixed rate wins over the caller's without an error: kPcm16Bwb registered with 8000 is stored
  // as 16000.
  info.sample_rate_hz = fixed != 0 ? fixed : sample_rate_hz;
  info.channels = KindChannels(kind);
  decoders_.emplace(payload_type, std::move(info));
  return NetEqLite::kOK;
}

int DecoderDatabase::RegisterExternal(AudioDecoder* decoder, const std::string& name, uint8_t payload_type,
                                      int sample_rate_hz) {
  // The rate has to be a multiple of 100, which makes 10 ms a whole number of samples: 44100
  // passes with 441, 22050 is refused.
  if (decoder == nullptr || payload_type > kMaxPayloadType || decoders_.count(payload_type) != 0 ||
      sample_rate_hz <= 0 || sample_rate_hz > kMaxSampleRateHz || sample_rate_hz % 100 != 0) {
    return NetEqLite::kFail;
  }
  DecoderInfo info;
  info.kind = NetEqLite::kExternal;
  info.name = name;
  info.sample_rate_hz = sample_rate_hz;
  info.channels = decoder->Channels();
  // Only the pointer is kept, so the decoder must outlive its registration; Remove does not delete
  // it.
  info.external = decoder;
  decoders_.emplace(payload_type, std::move(info));
  return NetEqLite::kOK;
}

bool DecoderDatabase::Remove(uint8_t payload_type) { return decoders_.erase(payload_type) != 0; }

const DecoderInfo* DecoderDatabase::Info(uint8_t payload_type) const {
  auto it = decoders_.find(payload_type);
  // std::map keeps its nodes in place, so this pointer holds until the entry is removed, even as
  // others are added.
  return it == decoders_.end() ? nullptr : &it->second;
}

AudioDecoder* DecoderDatabase::Decoder(uint8_t payload_type) {
  auto it = decoders_.find(payload_type);
  if (it == decoders_.end()) return nullptr;
  DecoderInfo& info = it->second;
  if (info.external != nullptr) return info.external;
  if (!info.NeedsDecoder()) return nullptr;
  if (!info.owned && factory_ && !info.factory_failed) {
    info.owned = factory_(info.kind, info.sample_rate_hz);
    if (!info.owned) {
      info.factory_failed = true;
      RTC_LOG(LS_ERROR) << "No decoder of kind " << info.kind << " for payload type "
                        << static_cast<int>(payload_type);
    } else {
      info.channels = info.owned->Channels();
    }
  }
  return info.owned.get();
}

}  // namespace neteq_lite
}  // namespace vesmo
