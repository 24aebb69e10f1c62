#include "vesmo/modules/audio_coding/codecs/opus/audio_encoder_opus.h"

#include <algorithm>

#include "vesmo/branch/modules/audio_coding/codecs/opus/opus_interface.h"
#include "vesmo/branch/rtc_base/checks.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

namespace {

constexpr float kPacketLossRate20 = 0.20f;
constexpr float kPacketLossRate10 = 0.10f;
constexpr float kPacketLossRate5 = 0.05f;
constexpr float kPacketLossRate1 = 0.01f;
constexpr float kLossRate20Margin = 0.02f;
constexpr float kLossRate10Margin = 0.01f;
constexpr float kLossRate5Margin = 0.01f;

constexpr size_t kMaxOutputBytes = 32767;

// Rounds the loss down to the levels Opus is tuned for: lower protection
// costs less and sounds better. A level is reached from below only past its
// margin and left from above only below it, so a loss near a level does not
// toggle the setting.
float OptimizePacketLossRate(float new_loss_rate, float old_loss_rate) {
  if (new_loss_rate >= kPacketLossRate20 + kLossRate20Margin * (kPacketLossRate20 - old_loss_rate > 0 ? 1 : -1)) {
    return kPacketLossRate20;
  }
  if (new_loss_rate >= kPacketLossRate10 + kLossRate10Margin * (kPacketLossRate10 - old_loss_rate > 0 ? 1 : -1)) {
    return kPacketLossRate10;
  }
  if (new_loss_rate >= kPacketLossRate5 + kLossRate5Margin * (kPacketLossRate5 - old_loss_rate > 0 ? 1 : -1)) {
    return kPacketLossRate5;
  }
  if (new_loss_rate >= kPacketLossRate1) return kPacketLossRate1;
  return 0.0f;
}

int32_t LossPercent(double fraction) { return static_cast<int32_t>(fraction * 100 + .5); }

}  // namespace

bool AudioEncoderOpus::Config::IsOk() const {
  if (frame_size_ms <= 0 || frame_size_ms % 10 != 0) return false;
  if (num_channels != 1 && num_channels != 2) return false;
  if (bitrate_bps < kMinBitrateBps || bitrate_bps > kMaxBitrateBps) return false;
  if (complexity < 0 || complexity > 10) return false;
  return true;
}

AudioEncoderOpus::Config AudioEncoderOpus::CreateConfig(const CodecInst& codec_inst) {
  Config config;
  const int samples_per_ms = codec_inst.plfreq / 1000;
  config.frame_size_ms = samples_per_ms > 0 ? codec_inst.pacsize / samples_per_ms : 0;
  config.num_channels = codec_inst.channels;
  config.payload_type = codec_inst.pltype;
  config.bitrate_bps = codec_inst.rate;
  config.application = codec_inst.channels == 1 ? kVoip : kAudio;
  config.max_playback_rate_hz = kDefaultMaxPlaybackRateHz;
  config.complexity = kDefaultComplexity;
  config.fec_enabled = false;
  config.dtx_enabled = false;
  config.sample_rate = codec_inst.plfreq;
  config.packet_align_ms = codec_inst.pactime == 20 ? 20 : 10;
  return config;
}

AudioEncoderOpus::AudioEncoderOpus(const Config& config) {
  // Without an instance the encoder keeps the configuration it was asked for,
  // so a later rebuild (reset, FEC) tries that one again instead of bringing
  // up an encoder with the defaults.
  if (!RTC_CHECK(RecreateEncoderInstance(config))) config_ = config;
}

AudioEncoderOpus::AudioEncoderOpus(const CodecInst& codec_inst) : AudioEncoderOpus(CreateConfig(codec_inst)) {}

AudioEncoderOpus::~AudioEncoderOpus() {
  if (inst_) RTC_CHECK(0 == WebRtcOpus_EncoderFree(inst_));
}

int AudioEncoderOpus::SampleRateHz() const { return config_.sample_rate; }

size_t AudioEncoderOpus::NumChannels() const { return config_.num_channels; }

size_t AudioEncoderOpus::Num10MsFramesInNextPacket() const { return Num10msFramesPerPacket(); }

size_t AudioEncoderOpus::Max10MsFramesInAPacket() const { return Num10msFramesPerPacket(); }

int AudioEncoderOpus::GetTargetBitrate() const { return config_.bitrate_bps; }

void AudioEncoderOpus::Reset() { RTC_CHECK(RecreateEncoderInstance(config_)); }

bool AudioEncoderOpus::SetFec(bool enable) {
  Config config = config_;
  config.fec_enabled = enable;
  return RecreateEncoderInstance(config);
}

bool AudioEncoderOpus::SetDtx(bool enable) {
  Config config = config_;
  config.dtx_enabled = enable;
  return RecreateEncoderInstance(config);
}

bool AudioEncoderOpus::GetDtx() const { return config_.dtx_enabled; }

bool AudioEncoderOpus::SetApplication(Application application) {
  Config config = config_;
  config.application = application == Application::kSpeech ? kVoip : kAudio;
  return RecreateEncoderInstance(config);
}

void AudioEncoderOpus::SetMaxPlaybackRate(int frequency_hz) {
  Config config = config_;
  config.max_playback_rate_hz = frequency_hz;
  RTC_CHECK(RecreateEncoderInstance(config));
}

void AudioEncoderOpus::SetProjectedPacketLossRate(double fraction) {
  const double rate = OptimizePacketLossRate(static_cast<float>(std::clamp(fraction, 0.0, 1.0)),
                                             static_cast<float>(packet_loss_rate_));
  if (packet_loss_rate_ == rate) return;
  if (inst_ && !RTC_CHECK(0 == WebRtcOpus_SetPacketLossRate(inst_, LossPercent(rate)))) return;
  packet_loss_rate_ = rate;
}

void AudioEncoderOpus::SetTargetBitrate(int target_bps) {
  const int bitrate = std::clamp(target_bps, kMinBitrateBps, kMaxBitrateBps);
  if (inst_ && !RTC_CHECK(0 == WebRtcOpus_SetBitRate(inst_, bitrate))) return;
  config_.bitrate_bps = bitrate;
}

bool AudioEncoderOpus::RecreateEncoderInstance(const Config& config) {
  if (!config.IsOk()) return false;
  // The new instance is complete before the old one goes: a failed step
  // leaves the encoder as it was.
  OpusEncInst* inst = nullptr;
  const auto fail = [&inst] {
    if (inst) WebRtcOpus_EncoderFree(inst);
    return false;
  };
  if (!RTC_CHECK(0 == WebRtcOpus_EncoderCreate(&inst, config.num_channels, config.application == kVoip ? 0 : 1,
                                               config.sample_rate))) {
    return fail();
  }
  if (!RTC_CHECK(0 == WebRtcOpus_SetBitRate(inst, config.bitrate_bps))) return fail();
  if (config.fec_enabled) {
    if (!RTC_CHECK(0 == WebRtcOpus_EnableFec(inst))) return fail();
  } else {
    if (!RTC_CHECK(0 == WebRtcOpus_DisableFec(inst))) return fail();
  }
  if (!RTC_CHECK(0 == WebRtcOpus_SetMaxPlaybackRate(inst, config.max_playback_rate_hz))) return fail();
  if (!RTC_CHECK(0 == WebRtcOpus_SetComplexity(inst, config.complexity))) return fail();
  if (config.dtx_enabled) {
    if (!RTC_CHECK(0 == WebRtcOpus_EnableDtx(inst))) return fail();
  } else {
    if (!RTC_CHECK(0 == WebRtcOpus_DisableDtx(inst))) return fail();
  }
  if (!RTC_CHECK(0 == WebRtcOpus_SetPacketLossRate(inst, LossPercent(packet_loss_rate_)))) return fail();

  if (inst_) WebRtcOpus_EncoderFree(inst_);
  inst_ = inst;
  config_ = config;
  input_buffer_.clear();
  input_buffer_.reserve(Num10msFramesPerPacket() * SamplesPer10msFrame());
  return true;
}

size_t AudioEncoderOpus::SufficientOutputBufferSize() const {
  // The bytes the bitrate gives, doubled for a wide margin.
  const size_t bytes_per_millisecond = static_cast<size_t>(config_.bitrate_bps / (1000 * 8) + 1);
  const size_t approx_encoded_bytes = Num10msFramesPerPacket() * 10 * bytes_per_millisecond;
  return std::min(kMaxOutputBytes, 2 * approx_encoded_bytes);
}

AudioEncoder::EncodedInfo AudioEncoderOpus::EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                                                       std::vector<uint8_t>* encoded) {
  if (!inst_) {
    // Once per encoder, not every 10 ms.
    if (!no_instance_logged_) RTC_LOG(LS_ERROR) << "Opus encoder has no codec instance, nothing encoded";
    no_instance_logged_ = true;
    return EncodedInfo();
  }
  if (input_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  input_buffer_.insert(input_buffer_.end(), audio.begin(), audio.end());
  const size_t full = Num10msFramesPerPacket() * SamplesPer10msFrame();
  if (input_buffer_.size() < full) return EncodedInfo();

  if (config_.packet_align_ms == 20) {
    const uint32_t block = rtp_timestamp / static_cast<uint32_t>(config_.sample_rate / 100);
    if (block % 2 == 0) {
      // The packet began on an odd block (a rebuild in mid-stream). Dropping
      // its oldest block brings the next packet back onto the pair 2j, 2j + 1
      // and keeps the buffer at one packet.
      RTC_LOG(LS_WARNING) << "Opus packet not aligned to 20 ms, dropped 10 ms at timestamp "
                          << first_timestamp_in_buffer_;
      input_buffer_.erase(input_buffer_.begin(), input_buffer_.begin() + SamplesPer10msFrame());
      first_timestamp_in_buffer_ += static_cast<uint32_t>(config_.sample_rate / 100);
      EncodedInfo info;
      info.encoded_timestamp = rtp_timestamp;
      info.payload_type = config_.payload_type;
      info.send_even_if_empty = false;
      info.speech = false;
      return info;
    }
  }

  const size_t max_encoded_bytes = SufficientOutputBufferSize();
  const size_t old_size = encoded->size();
  encoded->resize(old_size + max_encoded_bytes);
  const int status = WebRtcOpus_Encode(inst_, input_buffer_.data(), input_buffer_.size() / config_.num_channels,
                                       max_encoded_bytes, encoded->data() + old_size);
  input_buffer_.clear();
  if (!RTC_CHECK(status >= 0 && static_cast<size_t>(status) <= max_encoded_bytes)) {
    encoded->resize(old_size);
    return EncodedInfo();
  }
  encoded->resize(old_size + static_cast<size_t>(status));

  EncodedInfo info;
  info.encoded_bytes = static_cast<size_t>(status);
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = config_.payload_type;
  info.send_even_if_empty = true;  // Opus may send empty packets (discontinued transmission)
  info.speech = info.encoded_bytes > 0;
  return info;
}

// Only a refused configuration has no positive frame length or rate.
size_t AudioEncoderOpus::Num10msFramesPerPacket() const {
  return config_.frame_size_ms > 0 ? static_cast<size_t>(config_.frame_size_ms / 10) : 0;
}

size_t AudioEncoderOpus::SamplesPer10msFrame() const {
  return config_.sample_rate > 0 ? static_cast<size_t>(config_.sample_rate / 100) * config_.num_channels : 0;
}

}  // namespace vesmo
