/*
 * Collects 10 ms blocks in speech_buffer_ and encodes them in one go when a packet's worth is
 * there. The constructor works out the packet size and whether the configuration is usable;
 * EncodeImpl relies on both. Subclasses supply just the sample conversion and its octets per
 * sample.
 */
#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"

#include "vesmo/branch/modules/audio_coding/codecs/g711/g711.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

bool AudioEncoderPcm::Config::IsOk() const {
  return frame_size_ms > 0 && frame_size_ms % 10 == 0 && num_channels >= 1;
}

// full_frame_samples_ reads num_10ms_frames_per_packet_, so that member must stay declared before
// it. For 20 ms stereo at 8000 Hz it is 2 * 2 * 80 = 320 samples. The tests for positive values
// keep a negative setting from becoming a huge size_t.
AudioEncoderPcm::AudioEncoderPcm(const Config& config, int sample_rate_hz, bool rate_ok)
    : sample_rate_hz_(sample_rate_hz),
      num_channels_(config.num_channels),
      payload_type_(config.payload_type),
      num_10ms_frames_per_packet_(config.frame_size_ms > 0 ? static_cast<size_t>(config.frame_size_ms / 10) : 0),
      full_frame_samples_(config.num_channels * num_10ms_frames_per_packet_ *
                          static_cast<size_t>(sample_rate_hz > 0 ? sample_rate_hz / 100 : 0)),
      config_ok_(config.IsOk() && rate_ok && sample_rate_hz > 0 && sample_rate_hz % 100 == 0) {
  if (!config_ok_) {
    RTC_LOG(LS_ERROR) << "Invalid PCM encoder configuration: frame " << config.frame_size_ms << " ms, "
                      << config.num_channels << " channels, " << sample_rate_hz << " Hz";
    return;
  }
  speech_buffer_.reserve(full_frame_samples_);
}

int AudioEncoderPcm::GetTargetBitrate() const {
  return static_cast<int>(8 * BytesPerSample() * static_cast<size_t>(sample_rate_hz_) * num_channels_);
}

AudioEncoder::EncodedInfo AudioEncoderPcm::EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                                                      std::vector<uint8_t>* encoded) {
  // Needed because a bad frame size can still give a plausible packet: 15 ms truncates to one
  // block and would go out as 10 ms.
  if (!config_ok_) return EncodedInfo();
  // The packet carries the stamp of its first block, so it is noted before the insert makes the
  // buffer non-empty.
  if (speech_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  speech_buffer_.insert(speech_buffer_.end(), audio.begin(), audio.end());
  if (speech_buffer_.size() < full_frame_samples_) return EncodedInfo();
  EncodedInfo info;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  const size_t old_size = encoded->size();
  // Makes room behind what the caller already has; data() is taken after this because resize may
  // move the storage. The second resize trims to the octets really written.
  encoded->resize(old_size + full_frame_samples_ * BytesPerSample());
  info.encoded_bytes = EncodeCall(speech_buffer_.data(), full_frame_samples_, encoded->data() + old_size);
  encoded->resize(old_size + info.encoded_bytes);
  speech_buffer_.clear();
  return info;
}

AudioEncoderPcm::Config PcmConfigFrom(const CodecInst& codec_inst) {
  AudioEncoderPcm::Config config;
  const int samples_per_ms = codec_inst.plfreq / 1000;
  // For example 240 samples at 8000 Hz are 240 / 8 = 30 ms. A clock below 1000 Hz gives a frame
  // size of 0, which IsOk rejects.
  config.frame_size_ms = samples_per_ms > 0 ? codec_inst.pacsize / samples_per_ms : 0;
  config.num_channels = codec_inst.channels;
  config.payload_type = codec_inst.pltype;
  return config;
}

size_t AudioEncoderPcmA::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  return WebRtcG711_EncodeA(audio, input_len, encoded);
}

size_t AudioEncoderPcmU::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  return WebRtcG711_EncodeU(audio, input_len, encoded);
}

}  // namespace vesmo
