/*
 * Turns pairs of 10 ms blocks into AMR frames through one library encoder, whose kind and mode are
 * fixed at construction. An even block index stores the audio and returns an empty result; the odd
 * index directly after it completes the frame, and the library then writes into room appended to
 * the caller's buffer. Pairing state lives in input_ and first_half_index_, so blocks must arrive
 * in order for frames to come out. Unusual configurations are only warned about when constructing,
 * and the encoding path copes with them.
 */
#include "vesmo/modules/audio_coding/codecs/amr/audio_encoder_amr.h"

#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

#include <algorithm>
#include <cstdlib>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

namespace {

std::span<const int> RatesOf(AmrVariant variant) {
  if (variant == AmrVariant::kWideBand) return AmrEncoder::kAmrWbRates;
  return AmrEncoder::kAmrNbRates;
}

// The mode of a table rate, else of the nearest rate (ties to the lower mode).
int SelectMode(AmrVariant variant, int bitrate_bps) {
  const std::span<const int> rates = RatesOf(variant);
  int best = 0;
  int64_t best_distance = -1;
  for (size_t mode = 0; mode < rates.size(); ++mode) {
    // A rate found in the table returns without the log line below, which therefore appears only
    // when another rate was substituted.
    if (rates[mode] == bitrate_bps) return static_cast<int>(mode);
    // The difference is taken in 64 bits, so an extreme bit rate cannot overflow it.
    const int64_t distance = std::llabs(static_cast<int64_t>(bitrate_bps) - rates[mode]);
    // The strict comparison keeps the earlier mode on a tie: 5525 is 375 away from both 5150 and
    // 5900, so mode 1 stays.
    if (best_distance < 0 || distance < best_distance) {
      best = static_cast<int>(mode);
      best_distance = distance;
    }
  }
  RTC_LOG(LS_INFO) << "Using bitrate " << rates[best];
  return best;
}

const char* VariantName(AmrVariant variant) { return variant == AmrVariant::kWideBand ? "AMR-WB" : "AMR-NB"; }

}  // namespace

AmrEncoder::Config AmrEncoder::CreateConfig(const CodecInst& codec) {
  Config config;
  // Clocks other than 16000 fall to narrow band, 32000 included; the constructor then warns about
  // the mismatch.
  config.variant = codec.plfreq == 16000 ? AmrVariant::kWideBand : AmrVariant::kNarrowBand;
  config.frame_size_ms = 20;
  config.num_channels = codec.channels;
  config.payload_type = codec.pltype;
  config.bitrate_bps = codec.rate;
  config.sample_rate_hz = codec.plfreq;
  config.dtx_enabled = false;
  config.force_speech = false;
  return config;
}

AmrEncoder::AmrEncoder(const CodecInst& codec) : AmrEncoder(CreateConfig(codec)) {}

AmrEncoder::AmrEncoder(const Config& config)
    : config_(config),
      samples_per_block_(config.sample_rate_hz > 0 ? static_cast<size_t>(config.sample_rate_hz / 100) : 0) {
  if (config_.num_channels != 1) {
    RTC_LOG(LS_WARNING) << "Only support 1 channel, but " << config_.num_channels;
  }
  const int variant_rate = AmrSampleRateHz(config_.variant);
  if (config_.sample_rate_hz != variant_rate) {
    RTC_LOG(LS_WARNING) << "Only support sample rate " << variant_rate << "Hz, but " << config_.sample_rate_hz;
  }
  // config_ keeps the requested rate: a request for 12000 runs in the 12200 mode but is still
  // reported as 12000.
  mode_ = SelectMode(config_.variant, config_.bitrate_bps);
  if (config_.variant == AmrVariant::kWideBand) {
    state_ = E_IF_init();
  } else {
    // The narrow-band library takes the DTX setting here, the wide-band one with each encode call.
    state_ = Encoder_Interface_init(config_.dtx_enabled ? 1 : 0);
  }
  if (state_ == nullptr) {
    RTC_LOG(LS_ERROR) << "Failed to create " << VariantName(config_.variant) << " encoder";
  }
  // The library always reads one whole frame, whatever the blocks hold.
  input_.reserve(std::max(static_cast<size_t>(config_.frame_size_ms / 10) * samples_per_block_ * config_.num_channels,
                          AmrSamplesPerFrame(config_.variant)));
}

AmrEncoder::~AmrEncoder() {
  if (state_ == nullptr) return;
  if (config_.variant == AmrVariant::kWideBand) {
    E_IF_exit(state_);
  } else {
    Encoder_Interface_exit(state_);
  }
}

void AmrEncoder::Reset() { RTC_LOG(LS_WARNING) << "Reset" << ": " << "Not implemented"; }

bool AmrEncoder::SetFec(bool enable) {
  (void)enable;
  RTC_LOG(LS_WARNING) << "SetFec" << ": " << "Not implemented";
  return false;
}

bool AmrEncoder::SetDtx(bool enable) {
  (void)enable;
  RTC_LOG(LS_WARNING) << "SetDtx" << ": " << "Not implemented";
  return false;
}

AudioEncoder::EncodedInfo AmrEncoder::EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                                                 std::vector<uint8_t>* encoded) {
  EncodedInfo info;
  info.encoded_timestamp = rtp_timestamp;
  info.payload_type = config_.payload_type;
  info.speech = false;
  // A clock below 100 Hz has no 10 ms blocks to count.
  if (samples_per_block_ == 0) return info;

  // Timestamps need not be multiples of the block: with 80 samples, 1000 gives index 12 and 1080
  // gives 13, so the two form a pair.
  const uint32_t index = rtp_timestamp / static_cast<uint32_t>(samples_per_block_);
  if (index % 2 == 0) {
    // Replaces a first half that never got its partner.
    input_.assign(audio.begin(), audio.end());
    first_half_index_ = index;
    return info;
  }
  // A second half pairs only with the first half just before it. After a gap
  // what was collected belongs to another frame: it is dropped and pairing
  // starts again at the next even index.
  const bool paired = first_half_index_ == index - 1 && input_.size() == samples_per_block_;
  // Cleared for a matched pair too, so a repeated odd block finds nothing to pair with.
  first_half_index_.reset();
  if (!paired) {
    input_.clear();
    return info;
  }
  input_.insert(input_.end(), audio.begin(), audio.end());
  if (state_ == nullptr) return info;

  // The division is whole: 23850 gives (2 + 1) x 2 x 20 = 120 octets for a 61-octet frame, and
  // 4750 gives 40 for 13.
  const int64_t room =
      (static_cast<int64_t>(config_.bitrate_bps) / 8000 + 1) * (config_.frame_size_ms / 10) * 20;
  const size_t frame_octets = AmrFrameOctets(config_.variant)[mode_];
  // The libraries take no output size: the room must hold the mode's frame.
  if (room < static_cast<int64_t>(frame_octets)) {
    RTC_LOG(LS_ERROR) << VariantName(config_.variant) << " output room " << room << " below frame size "
                      << frame_octets;
    return info;
  }
  // A wide-band encoder configured with an 8000 Hz clock collects only 2 x 80 samples; zeros fill
  // the frame to the 320 the library reads.
  if (input_.size() < AmrSamplesPerFrame(config_.variant)) input_.resize(AmrSamplesPerFrame(config_.variant), 0);

  // Output goes after what the buffer already holds, and a failed encode shrinks it back to this
  // size.
  const size_t start = encoded->size();
  encoded->resize(start + static_cast<size_t>(room));
  // Taken after the resize, which may move the buffer.
  uint8_t* out = encoded->data() + start;
  int written;
  if (config_.variant == AmrVariant::kWideBand) {
    written = E_IF_encode(state_, mode_, input_.data(), out, config_.dtx_enabled ? 1 : 0);
  } else {
    written = Encoder_Interface_Encode(state_, static_cast<Mode>(mode_), input_.data(), out,
                                       config_.force_speech ? 1 : 0);
  }
  if (written < 0 || written > room) {
    RTC_LOG(LS_ERROR) << VariantName(config_.variant) << " encode failed: " << written;
    encoded->resize(start);
    return info;
  }
  encoded->resize(start + static_cast<size_t>(written));
  info.encoded_bytes = static_cast<size_t>(written);
  info.send_even_if_empty = false;
  info.speech = written > 0;
  return info;
}

}  // namespace vesmo
