// The RTP receiver of one receive channel: it follows the remote SSRC, CSRCs
// and payload type of the packets it is given and hands each payload, with
// its header record, to the channel.
#ifndef VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_H_
#define VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

namespace vesmo {

class Clock;

// Where payloads go.
class RtpData {
 public:
  virtual ~RtpData() = default;
  // 0 when the payload was taken.
  virtual int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                        const WebRtcRTPHeader* rtp_header) = 0;
  // A whole packet rebuilt by the channel's own recovery (RTX, RED).
  virtual bool OnRecoveredPacket(const uint8_t* packet, size_t packet_length) = 0;
  // A packet that carried no media (FEC inside RED) still took this number.
  virtual void OnReceivedSequenceNumber(uint16_t /*sequence_number*/) {}
};

// What the receiver tells about the stream.
class RtpFeedback {
 public:
  virtual ~RtpFeedback() = default;
  // A decoder for the payload type is wanted; -1 when it cannot be made.
  virtual int32_t OnInitializeDecoder(int8_t payload_type, const char payload_name[kPayloadNameSize],
                                      int frequency, size_t channels, uint32_t rate) = 0;
  virtual void OnIncomingSSRCChanged(uint32_t ssrc) = 0;
  virtual void OnIncomingCSRCChanged(uint32_t csrc, bool added) = 0;
};

// RFC 4733 events of an audio receiver. They are never turned into tones:
// while forwarding is on their payloads go to the decoder like any other,
// otherwise they are dropped.
class TelephoneEventHandler {
 public:
  virtual ~TelephoneEventHandler() = default;
  virtual void SetTelephoneEventForwardToDecoder(bool forward_to_decoder) = 0;
  virtual bool TelephoneEventForwardToDecoder() const = 0;
  virtual bool TelephoneEventPayloadType(int8_t payload_type) const = 0;
};

class RtpReceiver {
 public:
  // The registry is not owned and must outlive the receiver; null callbacks
  // are replaced by ones that take everything and do nothing.
  static std::unique_ptr<RtpReceiver> CreateVideoReceiver(Clock* clock, RtpData* incoming_payload_callback,
                                                          RtpFeedback* incoming_messages_callback,
                                                          RTPPayloadRegistry* rtp_payload_registry);
  static std::unique_ptr<RtpReceiver> CreateAudioReceiver(Clock* clock, RtpData* incoming_payload_callback,
                                                          RtpFeedback* incoming_messages_callback,
                                                          RTPPayloadRegistry* rtp_payload_registry);

  virtual ~RtpReceiver() = default;

  // Null for video.
  virtual TelephoneEventHandler* GetTelephoneEventHandler() = 0;

  // 0, or -1 with the error logged.
  virtual int32_t RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                         uint32_t frequency, size_t channels, uint32_t rate) = 0;
  virtual int32_t DeRegisterReceivePayload(int8_t payload_type) = 0;

  // One parsed packet: payload points after the header and runs to the end
  // of the packet (padding included). False when the packet was refused.
  // Earlier audio frames its header repeats are handed on first, as the
  // packets they came in (not in order, still marked as recovered).
  virtual bool IncomingRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload, size_t payload_length,
                                 PayloadUnion payload_specific, bool in_order) = 0;

  // Timestamp of the last in-order packet; false before any.
  virtual bool Timestamp(uint32_t* timestamp) const = 0;
  // When the last frame began (its first in-order packet); false before any.
  virtual bool LastReceivedTimeMs(int64_t* receive_time_ms) const = 0;

  virtual uint32_t SSRC() const = 0;
  // The CSRCs of the last packet; their number.
  virtual int32_t CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const = 0;
  // Audio: the energy entries of the last packet; their number.
  virtual int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const = 0;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_H_
