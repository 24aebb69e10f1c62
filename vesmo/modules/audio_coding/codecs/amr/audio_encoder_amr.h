#pragma once

// AMR-NB (opencore-amr) and AMR-WB (vo-amrwbenc) behind the encoder
// interface. The coding module hands over every 10 ms block; the encoder
// pairs them by the parity of their 10 ms index into 20 ms frames and stamps
// each frame with the timestamp of its second half.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"
#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/modules/audio_coding/codecs/amr/amr_format.h"

namespace vesmo {

class AmrEncoder final : public AudioEncoder {
 public:
  struct Config {
    AmrVariant variant = AmrVariant::kNarrowBand;
    int frame_size_ms = 20;
    size_t num_channels = 1;
    int payload_type = -1;
    int bitrate_bps = 0;
    int sample_rate_hz = 8000;
    bool dtx_enabled = false;
    bool force_speech = false;
  };

  // Bit rates of the modes, mode number = index.
  static constexpr int kAmrNbRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
  static constexpr int kAmrWbRates[] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};

  // Wide band when the record's clock is 16000 Hz, whatever its name.
  static Config CreateConfig(const CodecInst& codec);

  explicit AmrEncoder(const CodecInst& codec);
  explicit AmrEncoder(const Config& config);
  ~AmrEncoder() override;
  AmrEncoder(const AmrEncoder&) = delete;
  AmrEncoder& operator=(const AmrEncoder&) = delete;

  int SampleRateHz() const override { return config_.sample_rate_hz; }
  size_t NumChannels() const override { return 1; }
  int RtpTimestampRateHz() const override { return config_.sample_rate_hz; }
  size_t Num10MsFramesInNextPacket() const override { return 1; }
  size_t Max10MsFramesInAPacket() const override { return 1; }
  int GetTargetBitrate() const override { return config_.bitrate_bps; }

  void Reset() override;
  bool SetFec(bool enable) override;
  bool SetDtx(bool enable) override;
  bool GetDtx() const override { return false; }
  // Loss and bit-rate hints keep the base's no-ops: the mode stays.

  const Config& config() const { return config_; }
  // The codec mode taken from the bit rate at construction.
  int mode() const { return mode_; }

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                         std::vector<uint8_t>* encoded) override;

 private:
  const Config config_;
  int mode_ = 0;  // chosen once, after the configuration's warnings
  const size_t samples_per_block_;
  void* state_ = nullptr;  // the library's encoder, null when it could not be made
  std::vector<int16_t> input_;
  // 10 ms index of the first half in input_, none while nothing is collected.
  std::optional<uint32_t> first_half_index_;
};

}  // namespace vesmo
