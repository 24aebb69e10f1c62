#pragma once

// Sample-by-sample encoders (G.711, and L16 in pcm16b): 10 ms blocks are
// collected until a packet of frame_size_ms is full, then encoded at once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"
#include "vesmo/branch/modules/include/common_types.h"

namespace vesmo {

class AudioEncoderPcm : public AudioEncoder {
 public:
  struct Config {
    // A packet of frame_size_ms, a positive multiple of 10 ms.
    bool IsOk() const;

    int frame_size_ms = 20;
    size_t num_channels = 1;
    int payload_type = 0;
  };

  ~AudioEncoderPcm() override = default;

  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t NumChannels() const override { return num_channels_; }
  size_t Num10MsFramesInNextPacket() const override { return num_10ms_frames_per_packet_; }
  size_t Max10MsFramesInAPacket() const override { return num_10ms_frames_per_packet_; }
  int GetTargetBitrate() const override;
  void Reset() override { speech_buffer_.clear(); }

 protected:
  // rate_ok false: the codec does not run at sample_rate_hz.
  AudioEncoderPcm(const Config& config, int sample_rate_hz, bool rate_ok = true);

  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                         std::vector<uint8_t>* encoded) override;

  // Encodes the samples into encoded, which has room for them; the number of
  // octets written.
  virtual size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) = 0;
  virtual size_t BytesPerSample() const = 0;

 private:
  const int sample_rate_hz_;
  const size_t num_channels_;
  const int payload_type_;
  const size_t num_10ms_frames_per_packet_;
  const size_t full_frame_samples_;
  // An invalid configuration builds an encoder that refuses to encode.
  const bool config_ok_;
  std::vector<int16_t> speech_buffer_;
  uint32_t first_timestamp_in_buffer_ = 0;
};

// The configuration of a G.711 or L16 codec record: packet size in samples
// per channel at the record's clock rate.
AudioEncoderPcm::Config PcmConfigFrom(const CodecInst& codec_inst);

class AudioEncoderPcmA final : public AudioEncoderPcm {
 public:
  explicit AudioEncoderPcmA(const Config& config) : AudioEncoderPcm(config, kSampleRateHz) {}
  explicit AudioEncoderPcmA(const CodecInst& codec_inst) : AudioEncoderPcmA(PcmConfigFrom(codec_inst)) {}

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 1; }

 private:
  static constexpr int kSampleRateHz = 8000;
};

class AudioEncoderPcmU final : public AudioEncoderPcm {
 public:
  explicit AudioEncoderPcmU(const Config& config) : AudioEncoderPcm(config, kSampleRateHz) {}
  explicit AudioEncoderPcmU(const CodecInst& codec_inst) : AudioEncoderPcmU(PcmConfigFrom(codec_inst)) {}

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 1; }

 private:
  static constexpr int kSampleRateHz = 8000;
};

}  // namespace vesmo
