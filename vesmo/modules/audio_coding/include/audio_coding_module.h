#pragma once

// The audio coding module of one voice channel. Send side: 10 ms frames in,
// brought to the encoder's rate and channel count, stamped in the encoder's
// RTP clock and encoded; finished payloads go to the packetization callback
// on the pushing thread. Receive side: RTP payloads into the jitter buffer,
// decoded 10 ms frames out at the rate the caller asks for.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module_typedefs.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {

class AudioDecoder;
class AudioDecoderFactory;
class AudioEncoder;
class Clock;

// Receives every encoded payload.
class AudioPacketizationCallback {
 public:
  virtual ~AudioPacketizationCallback() = default;

  // fragmentation is null for a payload of one piece. 0 or more when the
  // payload was taken, -1 otherwise.
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           const uint8_t* payload_data, size_t payload_len_bytes,
                           const RTPFragmentationHeader* fragmentation) = 0;
};

// Told the kind of every payload handed to the packetization callback.
class ACMVADCallback {
 public:
  virtual ~ACMVADCallback() = default;

  virtual int32_t InFrameType(FrameType frame_type) = 0;
};

class AudioCodingModule {
 public:
  // The jitter buffer's set-up. The audio classifier, background noise and
  // fast accelerate are always off and playout is always the normal mode.
  struct ReceiverConfig {
    int sample_rate_hz = 16000;  // output rate before the first packet
    bool enable_post_decode_vad = false;
    size_t max_packets_in_buffer = 50;
    int max_delay_ms = 2000;
  };

  struct Config {
    int id = 0;
    Clock* clock = nullptr;  // the real-time clock when null
    ReceiverConfig receiver;
    // Makes the jitter buffer's decoders; the built-in decoders when null.
    // Not owned; it must outlive the module.
    AudioDecoderFactory* decoder_factory = nullptr;
  };

  // Made when the receiver needs an iSAC decoder; never with this codec
  // table, which has no iSAC row.
  using IsacDecoderFactory = std::function<std::unique_ptr<AudioDecoder>()>;

  // Limits of the minimum and maximum playout delay.
  static constexpr int kMaxPlayoutDelayMs = 10000;

  static std::unique_ptr<AudioCodingModule> Create(int id);
  static std::unique_ptr<AudioCodingModule> Create(int id, Clock* clock);
  static std::unique_ptr<AudioCodingModule> Create(const Config& config);

  // --- The codec table ---------------------------------------------------

  static int NumberOfCodecs();
  // The row at list_id (0..NumberOfCodecs() - 1); -1 for any other index.
  static int Codec(int list_id, CodecInst* codec);
  // 0 and the first row of that name (any case), clock rate (-1: any) and
  // channel count, with the channel count asked; -1 when none matches, with
  // *codec set to payload type -1, an empty name and zero sizes.
  static int Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz, size_t channels);
  // The index of that row, or -1.
  static int Codec(const char* payload_name, int sampling_freq_hz, size_t channels);
  // Whether the record may be registered as send codec.
  static bool IsCodecValid(const CodecInst& codec);

  virtual ~AudioCodingModule() = default;

  // --- Sending -------------------------------------------------------------

  // Replaces the encoder stack (null removes it).
  virtual void SetEncoder(std::unique_ptr<AudioEncoder> encoder) = 0;
  // Lets modifier change or replace the encoder stack in place, under the
  // module's lock; the stack may be null on entry and on return.
  virtual void ModifyEncoder(const std::function<void(std::unique_ptr<AudioEncoder>*)>& modifier) = 0;

  // One 10 ms frame (1 or 2 channels, at most 48000 Hz, samples per channel
  // = rate / 100) stamped with the caller's running sample count. The number
  // of payload bytes this frame completed (0 while a packet is being
  // collected), or -1.
  virtual int Add10MsData(const AudioFrame& audio_frame) = 0;

  // Null unregisters. Always 0.
  virtual int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) = 0;
  virtual int32_t RegisterVADCallback(ACMVADCallback* vad_callback) = 0;

  // Bits per second the encoder should aim at.
  virtual void SetBitRate(int bitrate_bps) = 0;
  // Expected loss in percent; given to the encoder with the next frame, and
  // only when above 0. Always 0.
  virtual int SetPacketLossRate(int packet_loss_rate) = 0;

  // Redundant audio is not built in: always -1.
  virtual int32_t SetREDStatus(bool enable_red) = 0;
  virtual bool REDStatus() const = 0;

  // --- Receiving -----------------------------------------------------------

  // Drops every registered decoder and buffered packet, resets the delay
  // limits and registers the comfort-noise rows. 0, or -1.
  virtual int32_t InitializeReceiver() = 0;

  // Registers a receive codec of the codec table under codec.pltype. -1 for
  // more than 2 channels, no matching row or a payload type outside 0..127.
  virtual int RegisterReceiveCodec(const CodecInst& receive_codec) = 0;
  virtual int RegisterReceiveCodec(const CodecInst& receive_codec, const IsacDecoderFactory& isac_factory) = 0;
  virtual int UnregisterReceiveCodec(uint8_t payload_type) = 0;

  // The codec of the last audio packet received; -1 before any.
  virtual int32_t ReceiveCodec(CodecInst* current_codec) const = 0;

  // One RTP payload with its parsed header. 0, or -1 for an unregistered
  // payload type or a packet the jitter buffer refuses.
  virtual int32_t IncomingPacket(const uint8_t* incoming_payload, size_t payload_len_bytes,
                                 const WebRtcRTPHeader& rtp_info) = 0;

  // Exactly 10 ms at desired_freq_hz (-1: the jitter buffer's own rate),
  // with the RTP timestamp of its first sample and its speech type. 0, or -1.
  virtual int32_t PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame) = 0;

  // RTP timestamp of the audio played out last; -1 while unknown.
  virtual int32_t PlayoutTimestamp(uint32_t* timestamp) = 0;
  // Rate of the last decoded codec, or of the last output before any.
  virtual int32_t ReceiveFrequency() const = 0;
  // Rate of the jitter buffer's last output.
  virtual int32_t PlayoutFrequency() const = 0;

  // 0..10000 ms; -1 outside or when the jitter buffer refuses.
  virtual int SetMinimumPlayoutDelay(int time_ms) = 0;
  virtual int SetMaximumPlayoutDelay(int time_ms) = 0;
  // Delay the jitter buffer needs for the current jitter, ms.
  virtual int LeastRequiredDelayMs() const = 0;

  // Keeps track of missing packets; at most max_nack_list_size are asked.
  virtual int EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  // Sequence numbers still worth asking for at this round-trip time.
  virtual std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const = 0;

  virtual int32_t GetNetworkStatistics(NetworkStatistics* network_statistics) = 0;
  virtual void GetDecodingCallStatistics(AudioDecodingCallStats* call_stats) const = 0;
};

}  // namespace vesmo
