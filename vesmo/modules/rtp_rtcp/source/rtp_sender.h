// The RTP sender of one RTP/RTCP module: builds RTP headers, keeps the packet
// history for the pacer and for retransmission, answers NACKs (plainly or
// over RTX, RFC 4588), carries the audio redundancy entries in a two-byte
// header extension and hands every packet to the transport.
//
// An audio sender owns an RTPSenderAudio, a video sender an RTPSenderVideo;
// SendOutgoingData hands a frame to the one it owns, which cuts it into
// packets and comes back through BuildRtpHeader and SendToNetwork (or, for
// audio packets with redundancy, SendRedAudioToNetwork).
//
// The audio payload sender (rtp_sender_audio.h), as this sender uses it:
//   RTPSenderAudio::Create(clock, this)    in the constructor of an audio sender
//   RegisterAudioPayload(...)              from RegisterPayload, no lock held; the
//                                          record it returns is kept under the
//                                          payload type
//   SendAudio(frame type, payload type, timestamp, payload, size, fragmentation)
//                                          from SendOutgoingData, no lock held
//   SetAudioLevel, AudioFrequency, EnableAudioRetraRedPack, SetRedFractionLost
//                                          forwarded one to one, no lock held
// and what it may call here: BuildRtpHeader (with its payload length, so
// that the redundancy block leaves room for it), SetAudioLevelInfo before
// each header, UpdateAudioLevel, BuildRtpHeaderWithoutRed, RtxStatus,
// BuildRtxPacket, SendToNetwork, SendRedAudioToNetwork, AddRedPayload,
// SetRedCount, ReSendPacket and the size and identity getters.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "vesmo/branch/common_video/include/video_rotation.h"
#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/rate_statistics.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_packet_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_header_extension.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_packet_history.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

namespace vesmo {

class Clock;
class RTPSenderAudio;
class RTPSenderVideo;

// What the payload senders see of the RTP sender.
class RTPSenderInterface {
 public:
  virtual ~RTPSenderInterface() = default;

  virtual uint32_t SSRC() const = 0;
  // RTP timestamp of the last header built.
  virtual uint32_t Timestamp() const = 0;

  // Writes the header of the next packet (the next sequence number, the
  // start timestamp plus capture_timestamp) into data_buffer, which holds
  // RTPPacketHistory::kMaxPacketLength bytes, and returns its length, or -1.
  // payload_length is what the caller puts after the header: redundancy
  // entries of an audio sender only take the room that leaves within
  // MaxPayloadLength (with RTX's two bytes), so the length returned can
  // exceed RtpHeaderLength() only for such audio packets.
  virtual int32_t BuildRtpHeader(uint8_t* data_buffer, int8_t payload_type, bool marker_bit,
                                 uint32_t capture_timestamp, int64_t capture_time_ms, size_t payload_length) = 0;
  // Fixed header, CSRCs and the one-byte extension block of the registered
  // extensions.
  virtual size_t RtpHeaderLength() const = 0;
  virtual uint16_t SequenceNumber() const = 0;
  // Largest RTP packet (header and payload): MTU minus IP and UDP headers.
  virtual size_t MaxPayloadLength() const = 0;
  // Largest payload after RtpHeaderLength(), RTX's two bytes kept free.
  virtual size_t MaxDataPayloadLength() const = 0;

  // Stores the packet in the history and sends it now, or hands it to the
  // pacer. 0 or -1.
  virtual int32_t SendToNetwork(uint8_t* data_buffer, size_t payload_length, size_t rtp_header_length,
                                int64_t capture_time_ms, StorageType storage,
                                RtpPacketSender::Priority priority) = 0;

  // In-place writes into a built packet's one-byte elements; false (packet
  // unchanged) when the type is not registered or its element is not found.
  virtual bool UpdateVideoRotation(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                                   VideoRotation rotation) const = 0;
  virtual bool UpdateVideoRid(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                              uint8_t rid) const = 0;
  virtual bool IsRtpHeaderExtensionRegistered(RTPExtensionType type) const = 0;
};

// Callable from any thread: the encoder or audio send thread sends, the
// pacer thread calls TimeToSendPacket, the network thread delivers NACKs and
// the module's process thread reads the rates. Identity, payloads,
// extensions and the redundancy state share the send lock; rates and
// counters have their own; the history locks itself. No lock is held while
// the transport, the pacer or an observer is called.
class RTPSender : public RTPSenderInterface {
 public:
  // IP and UDP (IPv4) headers around every RTP packet.
  static constexpr size_t kPacketOverhead = 28;
  static constexpr size_t kDefaultMaxPayloadLength = RTPPacketHistory::kMaxPacketLength - kPacketOverhead;
  static constexpr size_t kMinMaxPayloadLength = 100;
  static constexpr size_t kFixedHeaderLength = 12;
  // First sequence numbers are drawn from 1 to this.
  static constexpr uint16_t kMaxInitRtpSeqNumber = 32767;
  static constexpr uint16_t kDefaultHistorySize = 600;

  // Audio redundancy.
  static constexpr size_t kMaxRedEntries = 10;
  static constexpr uint32_t kMaxRedCount = 10;
  static constexpr uint8_t kFirstRedElementId = 0xF0;
  // One length byte describes an element.
  static constexpr size_t kMaxRedEntryLength = 255;
  // Two-byte block profile and its header size.
  static constexpr uint16_t kRtpTwoByteHeaderExtensionId = 0x1001;
  static constexpr size_t kTwoByteBlockHeaderLength = 4;
  // What a header build writes into the RID element until the video sender
  // overwrites it with the stream's RID byte ("h").
  static constexpr uint8_t kRidPlaceholder = 0x68;

  // NACK answers: every packet at most once in this interval, and counted by
  // the history.
  static constexpr int64_t kNackMinResendIntervalMs = 15;
  static constexpr int64_t kNackResendCountFlag = 1000;
  // The NACK rate check looks at the last kNackHistorySize answers in this
  // window.
  static constexpr int64_t kNackRateWindowMs = 1000;
  static constexpr size_t kNackHistorySize = 10;

  static constexpr int64_t kBitrateWindowMs = 1000;
  static constexpr int64_t kSendSideDelayWindowMs = 1000;

  // Every pointer may be null except the clock; all must outlive the sender.
  RTPSender(bool audio, Clock* clock, Transport* transport, RtpPacketSender* paced_sender,
            TransportSequenceNumberAllocator* sequence_number_allocator,
            TransportFeedbackObserver* transport_feedback_callback, BitrateStatisticsObserver* bitrate_callback,
            FrameCountObserver* frame_count_observer, SendSideDelayObserver* send_side_delay_observer);
  ~RTPSender() override;
  RTPSender(const RTPSender&) = delete;
  RTPSender& operator=(const RTPSender&) = delete;

  // Set while no packets flow (after creation, before destruction).
  void SetTransport(Transport* transport);

  // --- Identity ---
  uint32_t SSRC() const override;
  // An SSRC from outside: kept until the next SetSSRC, never regenerated.
  void SetSSRC(uint32_t ssrc);
  // After a collision with a remote SSRC: a new random one, unless it was set
  // from outside (then 0 and no change).
  uint32_t GenerateNewSSRC();
  void SetCsrcs(const std::vector<uint32_t>& csrcs);
  uint16_t SequenceNumber() const override;
  void SetSequenceNumber(uint16_t seq);
  uint32_t Timestamp() const override;
  // force: replaces a start timestamp set before; otherwise only a random
  // one is replaced.
  void SetStartTimestamp(uint32_t timestamp, bool force);
  uint32_t StartTimestamp() const;
  // Stopping draws a new SSRC and first sequence number unless they were set.
  void SetSendingStatus(bool enabled);
  void SetSendingMediaStatus(bool enabled);
  bool SendingMedia() const;

  // --- Sizes ---
  // -1 below kMinMaxPayloadLength or above the history's packet length.
  int32_t SetMaxPayloadLength(size_t max_payload_length);
  size_t MaxPayloadLength() const override;
  size_t MaxDataPayloadLength() const override;
  size_t RtpHeaderLength() const override;

  // --- Payload types ---
  // 0 for a new type or the same codec again (an audio rate of 0 on either
  // side is taken as the same); -1 for a type taken by another codec.
  int32_t RegisterPayload(const char payload_name[kPayloadNameSize], int8_t payload_type, uint32_t frequency,
                          size_t channels, uint32_t rate);
  int32_t RegisterPayload(const CodecInst& codec);
  int32_t DeRegisterSendPayload(int8_t payload_type);
  void SetSendPayloadType(int8_t payload_type);
  int8_t SendPayloadType() const;
  // The audio payload's RTP clock, 90000 for video.
  int SendPayloadFrequency() const;

  // --- Header extensions ---
  int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
  bool IsRtpHeaderExtensionRegistered(RTPExtensionType type) const override;
  // The one-byte block's length, 0 without extensions.
  size_t RtpHeaderExtensionTotalLength() const;

  // --- Sending ---
  // One encoded frame to the payload sender: 0 also when media sending is
  // off or the frame is empty video; -1 for a payload type not registered.
  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                           const uint8_t* payload_data, size_t payload_size,
                           const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* rtp_header);

  int32_t BuildRtpHeader(uint8_t* data_buffer, int8_t payload_type, bool marker_bit, uint32_t capture_timestamp,
                         int64_t capture_time_ms, size_t payload_length) override;
  // The header with the one-byte block (never the two-byte one) and the given
  // fields; the sequence number, timestamp and marker memory stay as they
  // are. For the plain history copy of a packet with redundancy.
  int32_t BuildRtpHeaderWithoutRed(uint8_t* data_buffer, uint16_t sequence_number, int8_t payload_type,
                                   bool marker_bit, uint32_t timestamp);

  int32_t SendToNetwork(uint8_t* data_buffer, size_t payload_length, size_t rtp_header_length,
                        int64_t capture_time_ms, StorageType storage, RtpPacketSender::Priority priority) override;
  // A packet with redundancy entries (possibly RTX-wrapped already) goes on
  // the wire; the history gets history_packet, the same packet without them,
  // so a NACK is answered with the plain copy. 0 or -1.
  int32_t SendRedAudioToNetwork(uint8_t* data_buffer, size_t payload_length, size_t rtp_header_length,
                                int64_t capture_time_ms, StorageType storage, RtpPacketSender::Priority priority,
                                size_t history_packet_length, const uint8_t* history_packet);

  // The pacer's call: sends the stored packet (over RTX for a retransmission
  // when RTX retransmits) with fresh send-time extensions. False only when
  // the transport failed.
  bool TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms, bool retransmission);
  // No padding is ever sent: 0.
  size_t TimeToSendPadding(size_t bytes);

  // --- History, NACK, RTX ---
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;

  // Re-sends the listed packets in order, each through ReSendPacket with
  // kNackMinResendIntervalMs and kNackResendCountFlag, within the NACK rate
  // and a byte budget of target bitrate x avg_rtt; stops at the first send
  // failure.
  void OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers, int64_t avg_rtt);
  // The stored packet again (over RTX when RTX retransmits), or into the
  // pacer. Its length in bytes; 0 when the history refuses it (unknown, too
  // old, re-sent within min_resend_time_ms); -1 when the send failed.
  // count_flag above 0 makes the history count the retransmission.
  int32_t ReSendPacket(uint16_t packet_id, int64_t min_resend_time_ms, int64_t count_flag);

  void SetRtxStatus(int mode);  // RtxMode bits
  int RtxStatus() const;
  void SetRtxSsrc(uint32_t ssrc);
  uint32_t RtxSsrc() const;
  // RTX packets of media payload type associated_payload_type go out with
  // payload_type; a negative payload_type is refused with an error log.
  void SetRtxPayloadType(int payload_type, int associated_payload_type);
  // The RTX form of the packet: RTX SSRC and payload type, the next RTX
  // sequence number, the original sequence number in the first two payload
  // bytes. *length grows by kRtxHeaderSize. buffer_rtx holds
  // RTPPacketHistory::kMaxPacketLength bytes. False, nothing written, for an
  // unparsable packet, one that would not fit, or while no RTX payload type
  // is set.
  bool BuildRtxPacket(const uint8_t* buffer, size_t* length, uint8_t* buffer_rtx);

  // --- In-place updates of built packets ---
  bool UpdateVideoRotation(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                           VideoRotation rotation) const override;
  bool UpdateVideoRid(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                      uint8_t rid) const override;
  bool UpdateAudioLevel(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                        bool is_voiced, uint8_t dbov) const;

  // --- Audio ---
  // The audio payload sender's level (0..127); -1 on a video sender.
  int32_t SetAudioLevel(uint8_t level_dbov);
  // -1 on a video sender; otherwise sets the redundancy flag and returns the
  // audio payload sender's answer.
  int32_t EnableAudioRetraRedPack(bool enable);
  // Appends a copy of an entry, dropping the oldest beyond kMaxRedEntries;
  // -1 for no bytes.
  int32_t AddRedPayload(const uint8_t* payload, uint16_t length);
  // -1 above kMaxRedCount.
  int32_t SetRedCount(uint32_t count);
  // Count 0 and no entries; the redundancy flag stays. 0.
  int32_t ResetRedStatus();
  // Voice activity and level (0..127) for the two-byte audio-level element.
  bool SetAudioLevelInfo(bool voice_activity, uint8_t level);
  // -1 on a video sender; otherwise the audio payload sender's answer.
  int32_t SetRedFractionLost(uint32_t fraction_lost, uint32_t* target_bitrate_bps);

  // --- Video ---
  // The RID byte of every video packet (and of the repaired-RID and alpha
  // elements). 0.
  int32_t SetVideoRID(uint8_t rid);
  // Accepted and reported back; no FEC is produced.
  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec);
  void GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const;

  // --- Statistics ---
  // The bandwidth estimate the NACK checks use, bits per second.
  void SetTargetBitrate(uint32_t bitrate_bps);
  uint32_t GetTargetBitrate() const;
  // Bits per second over the last kBitrateWindowMs.
  uint32_t BitrateSent() const;       // every packet
  uint32_t MediaBitrateSent() const;  // first sends of media packets
  uint32_t RtxBitrateSent() const;    // packets on the RTX SSRC
  uint32_t NackOverheadRate() const;  // bytes re-sent in answer to NACKs
  // Tells the bitrate observer the total and NACK rates; the module calls it
  // periodically.
  void ProcessBitrate();
  void GetDataCounters(StreamDataCounters* rtp_stats, StreamDataCounters* rtx_stats) const;

  // For tests.
  size_t red_entries_for_testing() const;
  uint32_t red_count_for_testing() const;

 private:
  // Writes the fixed header, CSRCs and the extension block. With
  // use_red_block the two-byte block is chosen when the redundancy flag and
  // count say so; red_budget is the room it may take.
  size_t CreateRtpHeader(uint8_t* buffer, int8_t payload_type, uint32_t ssrc, bool marker_bit, uint32_t timestamp,
                         uint16_t sequence_number, bool use_red_block, size_t red_budget) const;
  size_t BuildRTPHeaderExtension(uint8_t* data_buffer) const;
  size_t BuildRedHeaderExtension(uint8_t* data_buffer, size_t budget) const;
  size_t FixedAndCsrcLength() const;

  // Where the type's one-byte element lies in the packet; -1 when the type
  // is not registered, -2 (logged) when the packet has no such element there.
  int32_t FindExtensionElement(RTPExtensionType type, const uint8_t* rtp_packet, size_t rtp_packet_length,
                               const RTPHeader& rtp_header, uint8_t* id) const;
  void UpdateTransmissionTimeOffset(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                                    int64_t time_diff_ms) const;
  void UpdateAbsoluteSendTime(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                              int64_t now_ms) const;
  // Allocates a transport-wide number and writes it; false when the type is
  // not registered, no allocator is set or the element is missing.
  bool UpdateTransportSequenceNumber(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                                     uint16_t* sequence_number) const;

  bool PrepareAndSendPacket(uint8_t* buffer, size_t length, int64_t capture_time_ms, bool send_over_rtx,
                            bool is_retransmit);
  bool SendPacketToNetwork(const uint8_t* packet, size_t length, const PacketOptions& options,
                           int64_t capture_time_ms);
  // Sends a packet that is not in the pacer: transport-wide number and
  // feedback, then the transport.
  // A media packet whose copy the history holds (under history_sequence_number):
  // into the pacer, or out now.
  int32_t SendStoredMedia(uint8_t* buffer, size_t length, size_t payload_length, const RTPHeader& rtp_header,
                          uint16_t history_sequence_number, int64_t capture_time_ms, int64_t now_ms,
                          RtpPacketSender::Priority priority);
  bool SendWithTransportFeedback(uint8_t* packet, size_t length, const RTPHeader& rtp_header, bool was_paced,
                                 int64_t capture_time_ms);
  int32_t CheckPayloadType(int8_t payload_type, VideoCodecType* video_type);

  bool ProcessNACKBitRate(int64_t now_ms);
  void UpdateNACKBitRate(size_t bytes, int64_t now_ms);
  void UpdateRtpStats(const uint8_t* buffer, size_t packet_length, const RTPHeader& header, bool is_rtx,
                      bool is_retransmit);
  void UpdateDelayStatistics(int64_t capture_time_ms, int64_t now_ms);

  Clock* const clock_;
  const bool audio_configured_;
  std::unique_ptr<RTPSenderAudio> audio_;
  std::unique_ptr<RTPSenderVideo> video_;

  RtpPacketSender* const paced_sender_;
  TransportSequenceNumberAllocator* const transport_sequence_number_allocator_;
  TransportFeedbackObserver* const transport_feedback_observer_;
  BitrateStatisticsObserver* const bitrate_callback_;
  FrameCountObserver* const frame_count_observer_;
  SendSideDelayObserver* const send_side_delay_observer_;
  std::atomic<Transport*> transport_;

  RTPPacketHistory packet_history_;

  CriticalSection send_critsect_;
  size_t max_payload_length_ = kDefaultMaxPayloadLength;
  bool sending_media_ = true;
  bool media_has_been_sent_ = false;
  std::map<int8_t, std::unique_ptr<RtpUtility::Payload>> payload_type_map_;
  int8_t payload_type_ = -1;
  RtpHeaderExtensionMap rtp_header_extension_map_;

  uint32_t ssrc_ = 0;
  bool ssrc_forced_ = false;
  uint16_t sequence_number_ = 0;
  bool sequence_number_forced_ = false;
  uint32_t start_timestamp_ = 0;
  bool start_timestamp_forced_ = false;
  uint32_t timestamp_ = 0;
  int64_t capture_time_ms_ = 0;
  bool last_packet_marker_bit_ = false;
  std::vector<uint32_t> csrcs_;

  int rtx_ = kRtxOff;
  uint32_t ssrc_rtx_ = 0;
  uint16_t sequence_number_rtx_ = 0;
  std::map<int8_t, int8_t> rtx_payload_type_map_;  // media payload type -> RTX payload type
  int rtx_payload_type_ = -1;                      // the last one set, for other media types

  // Audio redundancy: a ring whose entries keep their storage, so a warm
  // sender allocates nothing; red_oldest_ indexes the oldest of red_entries_.
  const std::vector<uint8_t>& RedEntryFromNewest(size_t i) const;
  std::array<std::vector<uint8_t>, kMaxRedEntries> red_payloads_;
  size_t red_oldest_ = 0;
  size_t red_entries_ = 0;
  uint32_t red_count_ = 0;
  bool red_enabled_ = false;
  bool voice_activity_ = true;
  uint8_t audio_level_ = 0;
  std::atomic<uint8_t> rid_{0};

  // Rates and counters.
  CriticalSection statistics_crit_;
  uint32_t target_bitrate_ = 0;
  RateStatistics total_bitrate_{kBitrateWindowMs, RateStatistics::kBpsScale};
  RateStatistics media_bitrate_{kBitrateWindowMs, RateStatistics::kBpsScale};
  RateStatistics rtx_bitrate_{kBitrateWindowMs, RateStatistics::kBpsScale};
  RateStatistics nack_bitrate_{kBitrateWindowMs, RateStatistics::kBpsScale};
  std::deque<std::pair<int64_t, size_t>> nack_answers_;  // (time, bytes), newest first
  StreamDataCounters rtp_stats_;
  StreamDataCounters rtx_rtp_stats_;
  FrameCounts frame_counts_;
  std::map<int64_t, int> send_delays_;  // send time -> capture-to-send delay
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
