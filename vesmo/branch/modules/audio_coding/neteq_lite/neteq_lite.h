#pragma once

// The receive side's jitter buffer: RTP payloads in, exactly 10 ms of audio
// out per pull. Packets wait in a buffer ordered by timestamp; a delay
// manager sets the buffer level from the measured arrival jitter; every
// pull decides between normal decoding, expansion (concealment), merging
// after an expansion, accelerating or stretching by one pitch period, and
// comfort noise. All time is read from the given clock. Safe to call from
// any thread: packets usually arrive on the network thread while the
// playout thread pulls.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {

class Clock;
class NackTracker;

// The network figures of the buffer. Rates are fractions in Q14 (16384 is
// 1.0) over the output since the previous query, which resets them.
struct NetEqNetworkStatistics {
  uint16_t current_buffer_size_ms = 0;    // packets and decoded audio waiting
  uint16_t preferred_buffer_size_ms = 0;  // the delay manager's target
  bool jitter_peaks_found = false;
  uint16_t packet_loss_rate = 0;       // packets never received, of those expected
  uint16_t discard_rate = 0;           // packets dropped unplayed (too late, overflow), of those received
  uint16_t expand_rate = 0;            // concealment, of all output
  uint16_t speech_expand_rate = 0;     // concealment that was not silence
  uint16_t preemptive_rate = 0;        // samples added by stretching
  uint16_t accelerate_rate = 0;        // samples removed by accelerating
  uint16_t secondary_decoded_rate = 0; // redundant copies decoded (never: none are)
  int32_t clockdrift_ppm = 0;
  size_t added_zero_samples = 0;
  // Milliseconds packets waited from arrival to decoding (last 100 packets).
  int mean_waiting_time_ms = -1;
  int median_waiting_time_ms = -1;
  int min_waiting_time_ms = -1;
  int max_waiting_time_ms = -1;
};

// What the pulls produced, counted since the buffer was made.
struct NetEqDecodingCallStats {
  int calls_to_silence_generator = 0;  // pulls before the first packet
  int calls_to_neteq = 0;              // pulls that ran a decision
  int decoded_normal = 0;
  int decoded_plc = 0;
  int decoded_cng = 0;
  int decoded_plc_cng = 0;
  int decoded_muted = 0;
};

class NetEqLite {
 public:
  // Results of the operations that return an int.
  static constexpr int kOK = 0;
  static constexpr int kFail = -1;
  // A decoder kind the buffer does not support.
  static constexpr int kUnsupportedKind = -2;

  // Decoder kinds (the coding module's decoder enumeration).
  enum DecoderKind : int {
    kPcmU = 0,
    kPcmA = 1,
    kPcmU2ch = 2,
    kPcmA2ch = 3,
    kPcm16B = 7,
    kPcm16Bwb = 8,
    kPcm16Bswb32kHz = 9,
    kPcm16Bswb48kHz = 10,
    kPcm16B2ch = 11,
    kPcm16Bwb2ch = 12,
    kPcm16Bswb32kHz2ch = 13,
    kPcm16Bswb48kHz2ch = 14,
    kPcm16B5ch = 15,
    kRed = 18,
    kTelephoneEvent = 19,
    kCngNb = 20,
    kCngWb = 21,
    kCngSwb32kHz = 22,
    kCngSwb48kHz = 23,
    kExternal = 24,
    kOpus = 25,
    kOpus2ch = 26,
    kAmrNb = 29,
    kAmrWb = 30,
  };

  // Makes the decoder of a payload the first time one of its packets needs
  // it: the decoder kind and the payload's sample rate. Null when it cannot.
  using DecoderFactory = std::function<std::unique_ptr<AudioDecoder>(int kind, int sample_rate_hz)>;

  struct Config {
    Clock* clock = nullptr;  // the real-time clock when null
    DecoderFactory decoder_factory;  // required for every kind but comfort noise
    int sample_rate_hz = 16000;      // output rate until the first decoded packet
    size_t max_packets_in_buffer = 50;
    int max_delay_ms = 2000;  // longest audio the buffer holds; also caps the target
    bool enable_post_decode_vad = true;
  };

  // Minimum and maximum playout delay accept 0..kMaxDelayBoundMs.
  static constexpr int kMaxDelayBoundMs = 10000;
  // Longest list GetNackList may be set up for.
  static constexpr size_t kNackListSizeLimit = 500;

  explicit NetEqLite(const Config& config);
  ~NetEqLite();
  NetEqLite(const NetEqLite&) = delete;
  NetEqLite& operator=(const NetEqLite&) = delete;

  // kOK; kFail for a payload type above 127 or already registered;
  // kUnsupportedKind for a kind the buffer does not decode. For the Opus
  // kinds sample_rate_hz is the payload's rate (one Opus decodes at: 8000,
  // 12000, 16000, 24000 or 48000, else kFail); every other kind has its
  // fixed rate.
  int RegisterPayloadType(int kind, const std::string& name, uint8_t payload_type, int sample_rate_hz);
  // A decoder the caller owns and keeps alive while registered (kind
  // kExternal), at a rate of whole 10 ms blocks up to 48000 Hz.
  int RegisterExternalDecoder(AudioDecoder* decoder, const std::string& name, uint8_t payload_type,
                              int sample_rate_hz);
  // Forgets the payload type, its decoder and its waiting packets; kFail
  // when it was not registered.
  int RemovePayloadType(uint8_t payload_type);
  void RemoveAllPayloadTypes();
  // The rate packets of the payload type are decoded at.
  std::optional<int> PayloadSampleRateHz(uint8_t payload_type) const;

  // One received packet; receive_time_ms on the clock given in the config.
  // kFail for an unregistered payload type or an empty payload (nothing is
  // kept). Duplicates and packets too late to play are dropped with kOK,
  // unless the newest packets keep coming too late while nothing plays:
  // then the sender's timestamps went back and the newest starts playout
  // anew (as one far older than anything playing does).
  int InsertPacket(const RTPHeader& header, std::span<const uint8_t> payload, int64_t receive_time_ms);

  // The next 10 ms: samples per channel = the output rate / 100, with the
  // RTP timestamp of the first sample, the speech type and, with the
  // post-decode VAD on, the voice activity. Always kOK.
  int GetAudio(AudioFrame* frame);

  // RTP timestamp of the next sample to play; none before playout started.
  std::optional<uint32_t> PlayoutTimestamp() const;
  int last_output_sample_rate_hz() const;

  // 0..kMaxDelayBoundMs, else false and nothing changed. The minimum never
  // exceeds a set maximum (nor the maximum fall below the minimum); 0 sets
  // no maximum. The target stays within what the buffer can hold: the
  // maximum, max_delay_ms and three quarters of its packets.
  bool SetMinimumDelay(int delay_ms);
  bool SetMaximumDelay(int delay_ms);
  // The delay the measured jitter asks for, before the minimum is applied.
  int LeastRequiredDelayMs() const;
  // The delay the buffer now aims at.
  int TargetDelayMs() const;

  // kFail unless 0 < max_nack_list_size <= kNackListSizeLimit.
  int EnableNack(size_t max_nack_list_size);
  void DisableNack();
  // The missing sequence numbers that can still arrive before they play,
  // asked of a peer round_trip_time_ms away; empty while NACK is off.
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const;

  // Fills stats; the rates and waiting times start again.
  void NetworkStatistics(NetEqNetworkStatistics* stats);
  NetEqDecodingCallStats DecodingCallStatistics() const;

  // Drops every waiting packet and decoded sample; the next packet starts
  // playout afresh.
  void FlushBuffers();

 private:
  struct Impl;
  const CriticalSection crit_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesmo
