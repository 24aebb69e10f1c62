/*
 * Declares the concrete module behind AudioCodingModule::Create, joining a send path that it runs
 * itself to an AcmReceiver that does the receiving. The private send methods form a chain:
 * Add10MsData calls Add10MsDataInternal, which uses PreprocessToAddData, and then Encode. They
 * share the members below without locking, so acm_crit_sect_ must already be held. Much of that
 * state carries over from one 10 ms frame to the next, above all the timestamps.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/audio_coding/acm_resampler.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/audio_coding/acm_receiver.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"

namespace vesmo {

class AudioCodingModuleImpl final : public AudioCodingModule {
 public:
  explicit AudioCodingModuleImpl(const Config& config);
  ~AudioCodingModuleImpl() override;

  void SetEncoder(std::unique_ptr<AudioEncoder> encoder) override;
  void ModifyEncoder(const std::function<void(std::unique_ptr<AudioEncoder>*)>& modifier) override;
  int Add10MsData(const AudioFrame& audio_frame) override;
  int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) override;
  int32_t RegisterVADCallback(ACMVADCallback* vad_callback) override;
  void SetBitRate(int bitrate_bps) override;
  int SetPacketLossRate(int packet_loss_rate) override;
  int32_t SetREDStatus(bool enable_red) override;
  bool REDStatus() const override { return false; }

  int32_t InitializeReceiver() override;
  int RegisterReceiveCodec(const CodecInst& receive_codec) override;
  int RegisterReceiveCodec(const CodecInst& receive_codec, const IsacDecoderFactory& isac_factory) override;
  int UnregisterReceiveCodec(uint8_t payload_type) override;
  int32_t ReceiveCodec(CodecInst* current_codec) const override;
  int32_t IncomingPacket(const uint8_t* incoming_payload, size_t payload_len_bytes,
                         const WebRtcRTPHeader& rtp_info) override;
  int32_t PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame) override;
  int32_t PlayoutTimestamp(uint32_t* timestamp) override;
  int32_t ReceiveFrequency() const override;
  int32_t PlayoutFrequency() const override;
  int SetMinimumPlayoutDelay(int time_ms) override;
  int SetMaximumPlayoutDelay(int time_ms) override;
  int LeastRequiredDelayMs() const override;
  int EnableNack(size_t max_nack_list_size) override;
  void DisableNack() override;
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const override;
  int32_t GetNetworkStatistics(NetworkStatistics* network_statistics) override;
  void GetDecodingCallStatistics(AudioDecodingCallStats* call_stats) const override;

  // Hands out the receiver without taking a lock; the reference is valid as long as the module.
  AcmReceiver& receiver() { return receiver_; }

 private:
  // One frame in the encoder's rate and channel count, with its timestamp
  // in the encoder's clock.
  struct InputData {
    uint32_t input_timestamp = 0;
    // Not owned, and may point into buffer below, so a copied InputData would still refer to the
    // original's samples.
    const int16_t* audio = nullptr;
    size_t length_per_channel = 0;
    size_t audio_channel = 0;
    // Filled only when mono input is doubled for a stereo encoder; otherwise its contents mean
    // nothing.
    int16_t buffer[AudioFrame::kMaxDataSizeSamples];
  };

  int Add10MsDataInternal(const AudioFrame& audio_frame, InputData* input_data);
  int PreprocessToAddData(const AudioFrame& in_frame, const AudioFrame** ptr_out);
  int Encode(const InputData& input_data);
  int InitializeReceiverSafe();
  // Expects acm_crit_sect_ to be held, which the public overloads see to.
  int RegisterReceiveCodecUnlocked(const CodecInst& codec, const IsacDecoderFactory& isac_factory);
  bool HaveValidEncoder(const char* caller_name) const;

  // Const methods such as ReceiveCodec lock it as well.
  const CriticalSection acm_crit_sect_;
  const CriticalSection callback_crit_sect_;
  const int id_;

  std::unique_ptr<AudioEncoder> encoder_stack_;
  // Kept as a member and cleared before each encode, so its memory is reused.
  std::vector<uint8_t> encode_buffer_;
  ACMResampler resampler_;
  // Holds the mixed or resampled frame, and is left alone when the input already fits the encoder.
  AudioFrame preprocess_frame_;
  InputData input_data_;

  // Timestamp mapping from the caller's clock to the encoder's.
  bool first_10ms_data_ = false;
  // The timestamp the next input frame has if no audio is missing; any other value is treated as a
  // gap.
  uint32_t expected_in_ts_ = 0;
  uint32_t expected_codec_ts_ = 0;
  // Rate for which the mapping was made; a different encoder rate restarts it.
  int mapped_codec_rate_hz_ = 0;
  bool first_frame_ = true;
  uint32_t last_timestamp_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  // Stays 255 until a first packet has been sent.
  uint8_t previous_pltype_ = 255;

  AcmReceiver receiver_;
  bool receiver_initialized_ = false;

  // Under callback_crit_sect_.
  AudioPacketizationCallback* packetization_callback_ = nullptr;
  ACMVADCallback* vad_callback_ = nullptr;
  // In percent. -1 means never set and 0 already passed on; neither reaches the encoder.
  int packet_loss_rate_ = -1;
};

}  // namespace vesmo
