#pragma once

// The Opus speech encoder at the clock rate of its codec record (48000, 16000
// or 8000 Hz; RTP timestamps run at that rate too). With a packet time of
// 20 ms it aligns packets on pairs of 10 ms blocks of the RTP timestamp, so
// that every packet covers blocks 2j and 2j + 1.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"
#include "vesmo/branch/modules/include/common_types.h"

namespace vesmo {

struct OpusEncInst;

class AudioEncoderOpus final : public AudioEncoder {
 public:
  enum ApplicationMode {
    kVoip = 0,
    kAudio = 1,
  };

  struct Config {
    // frame_size_ms a positive multiple of 10, 1 or 2 channels, bitrate_bps
    // 500..512000, complexity 0..10.
    bool IsOk() const;

    int frame_size_ms = 20;
    size_t num_channels = 1;
    int payload_type = 120;
    ApplicationMode application = kVoip;
    int bitrate_bps = 32000;
    bool fec_enabled = false;
    int max_playback_rate_hz = 48000;
    int complexity = 9;
    bool dtx_enabled = false;
    int sample_rate = 48000;
    // 20: packets start on even 10 ms blocks; 10: wherever the stream starts.
    int packet_align_ms = 10;
  };

  static constexpr int kMinBitrateBps = 500;
  static constexpr int kMaxBitrateBps = 512000;
  static constexpr int kDefaultComplexity = 9;
  static constexpr int kDefaultMaxPlaybackRateHz = 48000;

  // The configuration the coding module makes from a send record.
  static Config CreateConfig(const CodecInst& codec_inst);

  // An invalid configuration, or a library that refuses it, leaves an
  // encoder that encodes nothing (logged).
  explicit AudioEncoderOpus(const Config& config);
  explicit AudioEncoderOpus(const CodecInst& codec_inst);
  ~AudioEncoderOpus() override;
  AudioEncoderOpus(const AudioEncoderOpus&) = delete;
  AudioEncoderOpus& operator=(const AudioEncoderOpus&) = delete;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;

  void Reset() override;
  bool SetFec(bool enable) override;
  bool SetDtx(bool enable) override;
  bool GetDtx() const override;
  bool SetApplication(Application application) override;
  void SetMaxPlaybackRate(int frequency_hz) override;
  // Steps the loss to 0, 1, 5, 10 or 20 %, with margins against toggling.
  void SetProjectedPacketLossRate(double fraction) override;
  void SetTargetBitrate(int target_bps) override;

  // Builds a new library instance for the configuration and drops the
  // samples of an unfinished packet. False, with everything unchanged, when
  // the configuration is invalid or a library step fails (logged).
  bool RecreateEncoderInstance(const Config& config);

  const Config& config() const { return config_; }
  double packet_loss_rate() const { return packet_loss_rate_; }
  // Whether a library instance exists (false only after a failed construction).
  bool has_instance() const { return inst_ != nullptr; }
  // Bytes one packet may take: min(32767, (bitrate / 8000 + 1) x (frame ms / 10) x 20).
  size_t SufficientOutputBufferSize() const;

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                         std::vector<uint8_t>* encoded) override;

 private:
  size_t Num10msFramesPerPacket() const;
  size_t SamplesPer10msFrame() const;

  Config config_;
  double packet_loss_rate_ = 0.0;
  OpusEncInst* inst_ = nullptr;
  std::vector<int16_t> input_buffer_;
  uint32_t first_timestamp_in_buffer_ = 0;
  bool no_instance_logged_ = false;
};

}  // namespace vesmo
