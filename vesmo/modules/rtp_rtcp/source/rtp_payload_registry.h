// The receive side's table of RTP payload types: which codec each type
// stands for, which types carry RED, ULPFEC and RTX, and the restoring of
// original packets from RTX retransmissions.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_REGISTRY_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {

struct AudioPayload {
  uint32_t frequency;
  size_t channels;
  uint32_t rate;
};

struct VideoPayload {
  VideoCodecType videoCodecType;
};

// The codec data of one payload type: the member of its kind is valid.
union PayloadUnion {
  AudioPayload Audio{};
  VideoPayload Video;
};

namespace RtpUtility {

struct Payload {
  char name[kPayloadNameSize] = {};  // at most 31 characters and the terminator
  bool audio = false;
  PayloadUnion typeSpecific;
};

// Case-insensitive comparison of the first `length` characters.
bool StringCompare(const char* str1, const char* str2, size_t length);

}  // namespace RtpUtility

constexpr int kVideoPayloadTypeFrequency = 90000;

// What differs between an audio and a video registry.
class RTPPayloadStrategy {
 public:
  virtual ~RTPPayloadStrategy() = default;

  // Audio registers each codec name once: a new payload type of a name
  // replaces the older one.
  virtual bool CodecsMustBeUnique() const = 0;
  virtual bool PayloadIsCompatible(const RtpUtility::Payload& payload, uint32_t frequency, size_t channels,
                                   uint32_t rate) const = 0;
  virtual void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const = 0;
  virtual std::unique_ptr<RtpUtility::Payload> CreatePayloadType(const char* payload_name, int8_t payload_type,
                                                                 uint32_t frequency, size_t channels,
                                                                 uint32_t rate) const = 0;
  virtual int GetPayloadTypeFrequency(const RtpUtility::Payload& payload) const = 0;

  static std::unique_ptr<RTPPayloadStrategy> CreateStrategy(bool handling_audio);
};

// Every operation takes the registry's lock.
class RTPPayloadRegistry {
 public:
  // Room a restored packet may take: an RTX packet whose original would not
  // fit is refused.
  static constexpr size_t kRestoreBufferSize = 1500;
  // The original sequence number an RTX packet carries after its header.
  static constexpr size_t kRtxHeaderSize = 2;

  explicit RTPPayloadRegistry(std::unique_ptr<RTPPayloadStrategy> rtp_payload_strategy);
  ~RTPPayloadRegistry();
  RTPPayloadRegistry(const RTPPayloadRegistry&) = delete;
  RTPPayloadRegistry& operator=(const RTPPayloadRegistry&) = delete;

  // 0, with *created_new_payload_type set when the type was new; -1 for a
  // reserved payload type or one already taken by another codec.
  int32_t RegisterReceivePayload(const char* payload_name, int8_t payload_type, uint32_t frequency,
                                 size_t channels, uint32_t rate, bool* created_new_payload_type);
  int32_t DeRegisterReceivePayload(int8_t payload_type);

  // 0 and the registered payload type of that codec, -1 when none is.
  int32_t ReceivePayloadType(const char* payload_name, uint32_t frequency, size_t channels, uint32_t rate,
                             int8_t* payload_type) const;

  bool RtxEnabled() const;
  void SetRtxSsrc(uint32_t ssrc);
  bool GetRtxSsrc(uint32_t* ssrc) const;
  void SetRtxPayloadType(int payload_type, int associated_payload_type);

  bool IsRtx(const RTPHeader& header) const;
  bool IsRed(const RTPHeader& header) const;
  bool IsEncapsulated(const RTPHeader& header) const;

  // Writes the original of an RTX packet into restored_packet, which holds
  // kRestoreBufferSize bytes: the header with the original sequence number
  // and SSRC, then the payload after the 2-byte RTX header. *packet_length
  // shrinks by 2. False, with nothing written, for a packet too short to
  // carry the RTX header, one whose original does not fit the buffer, or an
  // RTX payload type without a media payload type.
  bool RestoreOriginalPacket(uint8_t* restored_packet, const uint8_t* packet, size_t* packet_length,
                             uint32_t original_ssrc, const RTPHeader& header) const;

  void SetIncomingPayloadType(const RTPHeader& header);
  // True when the type equals the last media payload type; otherwise it
  // becomes the last one.
  bool ReportMediaPayloadType(uint8_t media_payload_type);

  // The payload's RTP clock, -1 when the type is not registered.
  int GetPayloadTypeFrequency(uint8_t payload_type) const;
  bool FindPayload(uint8_t payload_type, PayloadUnion* payload_specific) const;
  // A copy of the registered payload; none when the type is not registered.
  std::optional<RtpUtility::Payload> PayloadTypeToPayload(uint8_t payload_type) const;

  int8_t red_payload_type() const;
  int8_t ulpfec_payload_type() const;
  int8_t incoming_payload_type() const;
  int8_t last_received_payload_type() const;
  void set_last_received_payload_type(int8_t last_received_payload_type);
  int8_t last_received_media_payload_type() const;

 private:
  bool IsRtxInternal(const RTPHeader& header) const;
  // Removes one older payload type of the same name whose parameters are
  // compatible (audio only).
  void DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(const char* payload_name, size_t payload_name_length,
                                                            uint32_t frequency, size_t channels, uint32_t rate);

  CriticalSection crit_;
  std::map<int, std::unique_ptr<RtpUtility::Payload>> payload_type_map_;
  const std::unique_ptr<RTPPayloadStrategy> rtp_payload_strategy_;
  int8_t red_payload_type_ = -1;
  int8_t ulpfec_payload_type_ = -1;
  int8_t incoming_payload_type_ = -1;
  int8_t last_received_payload_type_ = -1;
  int8_t last_received_media_payload_type_ = -1;
  bool rtx_ = false;
  int rtx_payload_type_ = -1;
  std::map<int, int> rtx_payload_type_map_;  // RTX payload type to media payload type
  uint32_t ssrc_rtx_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_REGISTRY_H_
