#pragma once

// The receive half of the coding module: the payload types registered with
// the jitter buffer (NetEqLite) and their codec rows, and 10 ms output at
// the asked rate.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/modules/audio_coding/acm_resampler.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/audio_coding/audio_decoder_factory.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {

class AudioDecoder;
class Clock;
class NetEqLite;

class AcmReceiver {
 public:
  // One registered payload type.
  struct Decoder {
    int acm_codec_id = -1;  // row of the codec table, -1 for an outside decoder
    uint8_t payload_type = 0;
    size_t channels = 1;
    int sample_rate_hz = 0;
  };

  explicit AcmReceiver(const AudioCodingModule::Config& config);
  ~AcmReceiver();
  AcmReceiver(const AcmReceiver&) = delete;
  AcmReceiver& operator=(const AcmReceiver&) = delete;

  // 0, or -1 for an unregistered payload type or a packet the jitter buffer
  // refuses.
  int InsertPacket(const WebRtcRTPHeader& rtp_header, const uint8_t* payload, size_t payload_length);

  // Exactly 10 ms at desired_freq_hz (-1: the jitter buffer's rate). 0 or -1.
  int GetAudio(int desired_freq_hz, AudioFrame* audio_frame);

  // Registers row acm_codec_id (or, with -1, audio_decoder, not owned) under
  // payload_type with the jitter buffer, passing on sample_rate_hz.
  // Registering the same row again changes nothing; another row under a
  // used payload type replaces it. 0 or -1.
  int AddCodec(int acm_codec_id, uint8_t payload_type, size_t channels, int sample_rate_hz,
               AudioDecoder* audio_decoder, const std::string& name);
  int RemoveCodec(uint8_t payload_type);
  int RemoveAllCodecs();
  // 0 and the row registered under payload_type, or -1.
  int DecoderByPayloadType(uint8_t payload_type, CodecInst* codec) const;
  std::vector<Decoder> RegisteredDecoders() const;

  int SetMinimumDelay(int delay_ms);
  int SetMaximumDelay(int delay_ms);
  int LeastRequiredDelayMs() const;
  void FlushBuffers();

  // Rate of the last audio packet (not comfort noise or telephone event).
  std::optional<int> last_packet_sample_rate_hz() const;
  int last_output_sample_rate_hz() const;
  // The row of the last audio packet; -1 before any.
  int LastAudioCodec(CodecInst* codec) const;

  std::optional<uint32_t> GetPlayoutTimestamp();

  int EnableNack(size_t max_nack_list_size);
  void DisableNack();
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const;

  void GetNetworkStatistics(NetworkStatistics* statistics);
  void GetDecodingCallStatistics(AudioDecodingCallStats* stats) const;

 private:
  const Decoder* DecoderByPayloadTypeLocked(uint8_t payload_type) const;

  const CriticalSection crit_sect_;
  Clock* const clock_;
  AudioDecoderFactory builtin_decoder_factory_;
  AudioDecoderFactory* const decoder_factory_;
  std::unique_ptr<NetEqLite> neteq_;
  std::map<uint8_t, Decoder> decoders_;
  std::optional<Decoder> last_audio_decoder_;
  std::optional<int> last_packet_sample_rate_hz_;
  ACMResampler resampler_;
  bool resampled_last_output_frame_ = true;
  std::unique_ptr<int16_t[]> last_audio_buffer_;
};

}  // namespace vesmo
