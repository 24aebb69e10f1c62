/*
 * Holds one opencore decoder handle, whose library is fixed by the variant given at construction,
 * and turns a payload into 20 ms of mono samples. Creation, decoding and release all branch on
 * that same variant, since the handle is an untyped pointer that means something only to the
 * library that made it. A failed creation leaves the handle null, and decode calls then return -1
 * before the library is reached.
 */
#include "vesmo/modules/audio_coding/codecs/amr/audio_decoder_amr.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrwb/dec_if.h>

#include <algorithm>
#include <cstring>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

namespace {

constexpr int kGoodFrame = 0;
// Room for the largest frame of either variant.
constexpr size_t kMaxFrameOctets = 64;
// Index 8 is the largest wide-band entry (61 octets) and index 7 the largest narrow-band one (32),
// so checking these two covers both tables.
static_assert(kMaxFrameOctets >= kAmrWbFrameOctets[8] && kMaxFrameOctets >= kAmrNbFrameOctets[7]);

}  // namespace

AmrDecoder::AmrDecoder(AmrVariant variant) : variant_(variant), samples_per_frame_(AmrSamplesPerFrame(variant)) {
  if (variant_ == AmrVariant::kWideBand) {
    state_ = D_IF_init();
    if (state_ == nullptr) RTC_LOG(LS_ERROR) << "Failed to create AMR-WB decoder";
  } else {
    state_ = Decoder_Interface_init();
    if (state_ == nullptr) RTC_LOG(LS_ERROR) << "Failed to create AMR-NB decoder";
  }
}

AmrDecoder::~AmrDecoder() {
  if (state_ == nullptr) return;
  if (variant_ == AmrVariant::kWideBand) {
    D_IF_exit(state_);
  } else {
    Decoder_Interface_exit(state_);
  }
}

void AmrDecoder::Reset() { RTC_LOG(LS_WARNING) << "Not Implemented"; }

int AmrDecoder::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  (void)encoded;
  (void)encoded_len;
  return static_cast<int>(samples_per_frame_);
}

bool AmrDecoder::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
  (void)encoded;
  (void)encoded_len;
  return false;
}

int AmrDecoder::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                               SpeechType* speech_type) {
  if (state_ == nullptr) {
    RTC_LOG(LS_ERROR) << "AMR decoder NOT existed";
    return -1;
  }
  const bool wide = variant_ == AmrVariant::kWideBand;
  const char* name = wide ? "AMR-WB" : "AMR-NB";
  const int rate = AmrSampleRateHz(variant_);
  if (sample_rate_hz != rate) {
    RTC_LOG(LS_ERROR) << "Only support sample rate " << rate << ", but " << sample_rate_hz;
    return -1;
  }
  // Even the frame type needs the header octet.
  if (encoded_len == 0) {
    RTC_LOG(LS_ERROR) << name << " frame too short " << encoded_len << " ,should be " << 1;
    return -1;
  }
  const int type = AmrFrameType(encoded[0]);
  // A header of 0x44 gives (0x44 >> 3) & 0x0F = 8, which needs 61 octets in wide band but 6 in
  // narrow band.
  const size_t minimum = AmrFrameOctets(variant_)[type];
  // Only the wide-band table has zeros, at types 11 to 13, so the message can name AMR-WB
  // outright.
  if (minimum == 0) {
    RTC_LOG(LS_ERROR) << "AMR-WB packet size invalid";
    return -1;
  }
  if (encoded_len < minimum) {
    RTC_LOG(LS_ERROR) << name << " frame too short " << encoded_len << " ,should be " << minimum;
    return -1;
  }
  // For some non-speech types the libraries read a few octets more than the
  // frame has; they read a zero-padded copy instead of what lies beyond.
  uint8_t frame[kMaxFrameOctets] = {};
  // Longer packets are cut to the buffer, which still holds the whole first frame.
  std::memcpy(frame, encoded, std::min(encoded_len, kMaxFrameOctets));
  if (wide) {
    D_IF_decode(state_, frame, decoded, kGoodFrame);
  } else {
    Decoder_Interface_Decode(state_, frame, decoded, kGoodFrame);
  }
  if (speech_type != nullptr) *speech_type = kSpeech;
  return static_cast<int>(samples_per_frame_);
}

}  // namespace vesmo
