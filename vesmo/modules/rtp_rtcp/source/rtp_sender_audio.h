// The audio payload sender an audio RTPSender owns: one encoded audio frame
// into RTP packets, with the talk-spurt marker, the audio-level element and
// the redundancy protection after every packet.
//
// Each fraction-lost report sets a red count N (0 to 10) and may lower the
// encoder's target. After every packet the recent past is protected in one
// of three ways:
// - RTX retransmitting, packing on: the packet's level byte and payload
//   become a redundancy entry that the next packets carry in their two-byte
//   header extension; such packets go out as RTX while the history keeps a
//   plain copy for NACKs;
// - RTX retransmitting, packing off: the previous N packets are re-sent from
//   the history over RTX;
// - RTX off: the previous N packets are sent again unchanged.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_packet_sender.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_packet_history.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

namespace vesmo {

class Clock;
class RTPSender;

// The process-wide audio red size (1 at start). At 0 the red count falls to
// 0 instead of 1 once loss is low, and the level changes are not logged.
void SetAudioRedSize(int red_size);
int GetAudioRedSize();

// A packet kept whole for the RTX-off protection.
struct StoredAudioPacket {
  std::vector<uint8_t> packet;  // header and payload
  size_t payload_length = 0;
  size_t header_length = 0;
  int64_t capture_time_ms = 0;
  StorageType storage = kAllowRetransmission;
  RtpPacketSender::Priority priority = RtpPacketSender::kHighPriority;
};

// What the loss reports decided, and the copies of the RTX-off protection.
struct AudioRedState {
  CriticalSection lock;
  // The copies as a ring: slot (stored_oldest + k) % size, k < stored_count,
  // oldest first. The slots keep their storage, so once the red count has
  // been reached a packet kept allocates nothing.
  std::vector<StoredAudioPacket> stored_slots;
  size_t stored_oldest = 0;
  size_t stored_count = 0;
  uint32_t red_count = 0;
  int64_t change_time_ms = 0;  // last level change or end of a hold
  int last_level = 0;          // 0, 10, ..., 100
  int hold_ms = 0;             // kRedHoldMs from the first loss-free report after loss
};

// The operations RTPSender calls (see rtp_sender.h). The RTP sender that
// creates it outlives it. SendAudio runs on one thread; the loss reports,
// the level and the packing flag may come from others.
class RTPSenderAudio {
 public:
  // Target assumed when the caller passes 0, bits per second.
  static constexpr uint32_t kDefaultTargetBitrateBps = 32000;
  // The red count of a loss burst stays this long after its last report.
  static constexpr int kRedHoldMs = 30000;
  // Re-sends of earlier packets (RTX, packing off): at most once in this
  // interval each, and counted by the history.
  static constexpr int64_t kRedResendMinIntervalMs = 10;
  static constexpr int64_t kRedResendCountFlag = 1000;
  static constexpr uint8_t kMaxAudioLevel = 127;

  static std::unique_ptr<RTPSenderAudio> Create(Clock* clock, RTPSender* rtp_sender);
  ~RTPSenderAudio();
  RTPSenderAudio(const RTPSenderAudio&) = delete;
  RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

  // 0 and, in *payload, the record the RTP sender keeps for the type (left
  // empty for telephone events, which are never sent); -1 for comfort noise
  // at a rate other than 8, 16, 32 or 48 kHz.
  int32_t RegisterAudioPayload(const char payload_name[kPayloadNameSize], int8_t payload_type, uint32_t frequency,
                               size_t channels, uint32_t rate, std::unique_ptr<RtpUtility::Payload>* payload);
  // One encoded frame of the registered payload type, as one packet. 0 for
  // an empty frame of kind kEmptyFrame; otherwise the result of the send.
  int32_t SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                    const uint8_t* payload_data, size_t payload_size, const RTPFragmentationHeader* fragmentation);
  // -dBov, 0..127; -1 above.
  int32_t SetAudioLevel(uint8_t level_dbov);
  // RTP clock of the payload type sent last (of the first registered before
  // any send; 8000 before any registration).
  int AudioFrequency() const;
  // The packing flag; 0.
  int32_t EnableAudioRetraRedPack(bool enable);
  // A loss report (fraction lost 0..255): sets the red count, gives it to
  // the RTP sender and may lower *target_bitrate_bps (0 there stands for
  // kDefaultTargetBitrateBps). -1, red count unchanged, above 255.
  int32_t SetRedFractionLost(uint32_t fraction_lost, uint32_t* target_bitrate_bps);

  // N: how many earlier packets each packet protects.
  uint32_t RedCount() const;
  // Any count, also those no loss level gives (2, 5, 8, 9).
  void SetRedCountForTesting(uint32_t red_count);

 private:
  RTPSenderAudio(Clock* clock, RTPSender* rtp_sender);

  int32_t UpdateRedLevel(uint32_t fraction_lost, uint32_t* target_bitrate_bps, uint32_t* red_count);
  // Set on the first packet of a talk spurt.
  bool MarkerBit(FrameType frame_type, int8_t payload_type);
  bool IsCngPayloadType(int8_t payload_type) const;
  // The copy of the packet the history keeps when the packet on the wire
  // carries redundancy; its length.
  size_t BuildHistoryPacket(uint8_t* buffer, const uint8_t* payload, size_t payload_length, uint16_t sequence_number,
                            int8_t payload_type, bool marker_bit, uint32_t timestamp, bool voice_activity,
                            uint8_t level);
  // Copies into the storage *to already has.
  static void CopyStoredPacket(const StoredAudioPacket& from, StoredAudioPacket* to);
  // What follows each packet, whatever its send returned.
  void ProtectRecentPackets(const uint8_t* packet, size_t payload_length, size_t header_length,
                            uint16_t sequence_number, int64_t capture_time_ms, bool voice_activity, uint8_t level);

  Clock* const clock_;
  RTPSender* const rtp_sender_;

  mutable CriticalSection send_audio_critsect_;
  uint8_t audio_level_dbov_ = 0;
  int8_t last_payload_type_ = -1;
  bool inband_vad_active_ = false;
  int8_t cng_nb_payload_type_ = -1;   // 8 kHz
  int8_t cng_wb_payload_type_ = -1;   // 16 kHz
  int8_t cng_swb_payload_type_ = -1;  // 32 kHz
  int8_t cng_fb_payload_type_ = -1;   // 48 kHz
  std::map<int8_t, int> frequencies_;  // media payload type -> RTP clock
  int frequency_ = -1;                 // of the payload type sent last

  std::atomic<bool> packing_{false};
  std::atomic<bool> first_packet_sent_{false};
  AudioRedState red_state_;
  // Working copies of ProtectRecentPackets (SendAudio's thread only).
  std::vector<StoredAudioPacket> resend_copies_;
  std::vector<uint8_t> red_entry_;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
