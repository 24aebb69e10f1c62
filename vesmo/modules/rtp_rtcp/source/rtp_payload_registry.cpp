/*
 * Maps RTP payload types to codec data for received packets and rebuilds original packets from RTX
 * ones. An audio and a video strategy decide when a repeated registration is compatible, what a
 * payload stores and which clock it reports; the registry owns one of them and calls it under its
 * lock. Registration fills the table and notes the RED and ULPFEC types, which packet
 * classification, restoring and the getters read later. Restoring with RTX on needs a type mapping
 * set beforehand, while the RTX SSRC is what tells RTX packets apart.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

#include <strings.h>

#include <cstring>

#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

namespace RtpUtility {

// The comparison also ends at a terminator, so a string shorter than `length` does not match a
// longer name: "ulp" against "ulpfec" with length 6 differs at the fourth character.
bool StringCompare(const char* str1, const char* str2, size_t length) {
  return ::strncasecmp(str1, str2, length) == 0;
}

}  // namespace RtpUtility

namespace {

using RtpUtility::Payload;
using RtpUtility::StringCompare;

// Payload types a receiver never takes: with the marker bit set, their
// header byte reads as an RTCP packet type.
bool IsReservedPayloadType(int8_t payload_type) { return payload_type == 64 || (payload_type >= 72 && payload_type <= 79); }

// The lengths are compared first because StringCompare alone matches prefixes: with b = "opu" it
// would accept a = "opus".
bool SameName(const char* a, const char* b) {
  const size_t length = std::strlen(b);
  return std::strlen(a) == length && StringCompare(a, b, length);
}

// strncpy adds no terminator when the name fills the space it is given, so the last byte is set by
// hand. Taking the array by reference makes a buffer of another size a compile error.
void CopyName(char (&out)[kPayloadNameSize], const char* name) {
  std::strncpy(out, name, kPayloadNameSize - 1);
  out[kPayloadNameSize - 1] = '\0';
}

class RTPPayloadAudioStrategy : public RTPPayloadStrategy {
 public:
  bool CodecsMustBeUnique() const override { return true; }

  // A rate of 0 on either side matches any rate. A payload stored with 0 accepts 32000, while one
  // stored with 64000 refuses 32000; clock and channels must match exactly.
  bool PayloadIsCompatible(const Payload& payload, uint32_t frequency, size_t channels,
                           uint32_t rate) const override {
    // Binding the reference reads nothing. The test of payload.audio comes first in the condition,
    // so the union's Audio fields are read only when that member is the valid one.
    const AudioPayload& audio = payload.typeSpecific.Audio;
    return payload.audio && audio.frequency == frequency && audio.channels == channels &&
           (audio.rate == rate || audio.rate == 0 || rate == 0);
  }

  void UpdatePayloadRate(Payload* payload, uint32_t rate) const override { payload->typeSpecific.Audio.rate = rate; }

  // The payload type is not kept in the payload; it lives on as the key of the registry's map.
  std::unique_ptr<Payload> CreatePayloadType(const char* payload_name, int8_t /*payload_type*/, uint32_t frequency,
                                             size_t channels, uint32_t rate) const override {
    auto payload = std::make_unique<Payload>();
    CopyName(payload->name, payload_name);
    payload->audio = true;
    payload->typeSpecific.Audio = AudioPayload{frequency, channels, rate};
    return payload;
  }

  int GetPayloadTypeFrequency(const Payload& payload) const override {
    return static_cast<int>(payload.typeSpecific.Audio.frequency);
  }
};

class RTPPayloadVideoStrategy : public RTPPayloadStrategy {
 public:
  bool CodecsMustBeUnique() const override { return false; }

  // Callers have compared the names already, so for video the name alone decides and the other
  // parameters are ignored.
  bool PayloadIsCompatible(const Payload& /*payload*/, uint32_t /*frequency*/, size_t /*channels*/,
                           uint32_t /*rate*/) const override {
    return true;
  }

  // Video has no rate to keep. Writing one through the Audio member would overwrite the codec
  // type, which shares the same storage.
  void UpdatePayloadRate(Payload* /*payload*/, uint32_t /*rate*/) const override {}

  std::unique_ptr<Payload> CreatePayloadType(const char* payload_name, int8_t /*payload_type*/,
                                             uint32_t /*frequency*/, size_t /*channels*/,
                                             uint32_t /*rate*/) const override {
    auto payload = std::make_unique<Payload>();
    CopyName(payload->name, payload_name);
    payload->audio = false;
    // The union starts out with Audio as its active member; this assignment switches it to Video,
    // matching the audio flag set just above.
    payload->typeSpecific.Video = VideoPayload{VideoCodecTypeOf(payload_name)};
    return payload;
  }

  int GetPayloadTypeFrequency(const Payload& /*payload*/) const override { return kVideoPayloadTypeFrequency; }

 private:
  // Only the letters of each known name count, so "H2640" is H.264 while
  // "H265" and every unknown name travel in the generic format.
  static VideoCodecType VideoCodecTypeOf(const char* payload_name) {
    if (StringCompare(payload_name, "VP8", 3)) return kVideoCodecVP8;
    if (StringCompare(payload_name, "VP9", 3)) return kVideoCodecVP9;
    if (StringCompare(payload_name, "H264", 4)) return kVideoCodecH264;
    if (StringCompare(payload_name, "I420", 4)) return kVideoCodecGeneric;
    // These two carry or protect other media, so they get no codec of their own. They must be
    // caught before the fallback, which would call them generic.
    if (StringCompare(payload_name, "ULPFEC", 6) || StringCompare(payload_name, "RED", 3)) return kVideoCodecUnknown;
    return kVideoCodecGeneric;
  }
};

}  // namespace

std::unique_ptr<RTPPayloadStrategy> RTPPayloadStrategy::CreateStrategy(bool handling_audio) {
  if (handling_audio) return std::make_unique<RTPPayloadAudioStrategy>();
  return std::make_unique<RTPPayloadVideoStrategy>();
}

// The strategy is fixed for the registry's lifetime and is called without a null check, so it must
// not be null.
RTPPayloadRegistry::RTPPayloadRegistry(std::unique_ptr<RTPPayloadStrategy> rtp_payload_strategy)
    : rtp_payload_strategy_(std::move(rtp_payload_strategy)) {}

RTPPayloadRegistry::~RTPPayloadRegistry() = default;

// The order of steps matters: both refusals come before any change to the table, so a failed call
// leaves the registered payloads and the noted types as they were.
int32_t RTPPayloadRegistry::RegisterReceivePayload(const char* payload_name, int8_t payload_type,
                                                   uint32_t frequency, size_t channels, uint32_t rate,
                                                   bool* created_new_payload_type) {
  RTC_LOG(LS_INFO) << "RTPPayloadRegistry::RegisterReceivePayload payload_name:" << payload_name
                   << ", payload_type:" << static_cast<int>(payload_type);
  *created_new_payload_type = false;
  // With the marker bit added, 72 becomes 200, the number of an RTCP sender report.
  if (IsReservedPayloadType(payload_type)) {
    // Written as the raw character, as this line has always shown it.
    RTC_LOG(LS_ERROR) << "Can't register invalid receiver payload type: " << payload_type;
    return -1;
  }

  CritScope cs(&crit_);
  auto it = payload_type_map_.find(payload_type);
  if (it != payload_type_map_.end()) {
    Payload* payload = it->second.get();
    // A repeated registration may refresh the rate but returns early, so the last received types
    // are kept and the caller sees no new payload type.
    if (SameName(payload->name, payload_name) &&
        rtp_payload_strategy_->PayloadIsCompatible(*payload, frequency, channels, rate)) {
      rtp_payload_strategy_->UpdatePayloadRate(payload, rate);
      return 0;
    }
    RTC_LOG(LS_ERROR) << "Payload type already registered: " << static_cast<int>(payload_type);
    return -1;
  }

  // With opus on 111, registering OPUS on 120 with the same parameters first removes 111, leaving
  // 120 alone.
  if (rtp_payload_strategy_->CodecsMustBeUnique()) {
    DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(payload_name, std::strlen(payload_name), frequency,
                                                         channels, rate);
  }

  payload_type_map_[payload_type] =
      rtp_payload_strategy_->CreatePayloadType(payload_name, payload_type, frequency, channels, rate);
  *created_new_payload_type = true;

  // Prefixes decide here, regardless of case, so "ulpfecx" sets the ULPFEC type too.
  if (StringCompare(payload_name, "red", 3)) {
    red_payload_type_ = payload_type;
  } else if (StringCompare(payload_name, "ulpfec", 6)) {
    ulpfec_payload_type_ = payload_type;
  }

  // The next packet reports its payload type again, whatever it is.
  last_received_payload_type_ = -1;
  // ReportMediaPayloadType compares this with an unsigned value, which can't equal -1, so its next
  // call returns false.
  last_received_media_payload_type_ = -1;
  return 0;
}

// Erasing a key that is not in the map does nothing, so an unknown type also gives 0.
int32_t RTPPayloadRegistry::DeRegisterReceivePayload(int8_t payload_type) {
  CritScope cs(&crit_);
  payload_type_map_.erase(payload_type);
  return 0;
}

// The caller must hold the lock. Names match as a whole, not by prefix, because the stored length
// is checked too.
void RTPPayloadRegistry::DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(const char* payload_name,
                                                                              size_t payload_name_length,
                                                                              uint32_t frequency, size_t channels,
                                                                              uint32_t rate) {
  for (auto it = payload_type_map_.begin(); it != payload_type_map_.end(); ++it) {
    const Payload& payload = *it->second;
    if (std::strlen(payload.name) == payload_name_length &&
        StringCompare(payload.name, payload_name, payload_name_length) &&
        rtp_payload_strategy_->PayloadIsCompatible(payload, frequency, channels, rate)) {
      // Erasing invalidates the iterator, so the loop must not go on from here.
      payload_type_map_.erase(it);
      return;
    }
  }
}

// The map is walked in ascending type order and the first match wins: H264 on both 100 and 101
// gives 100. When nothing matches, *payload_type is left untouched.
int32_t RTPPayloadRegistry::ReceivePayloadType(const char* payload_name, uint32_t frequency, size_t channels,
                                               uint32_t rate, int8_t* payload_type) const {
  RTC_LOG(LS_INFO) << "RTPPayloadRegistry::ReceivePayloadType name:" << payload_name;
  CritScope cs(&crit_);
  for (const auto& [type, payload] : payload_type_map_) {
    if (!SameName(payload->name, payload_name)) continue;
    if (payload->audio) {
      const AudioPayload& audio = payload->typeSpecific.Audio;
      if (audio.frequency != frequency || audio.channels != channels) continue;
      // Here 0 is a wildcard only on the asking side: a payload stored with rate 0 is not found by
      // a request for 32000, unlike in PayloadIsCompatible.
      if (rate != 0 && audio.rate != rate) continue;
    }
    *payload_type = static_cast<int8_t>(type);
    return 0;
  }
  return -1;
}

bool RTPPayloadRegistry::RtxEnabled() const {
  CritScope cs(&crit_);
  return rtx_;
}

void RTPPayloadRegistry::SetRtxSsrc(uint32_t ssrc) {
  CritScope cs(&crit_);
  ssrc_rtx_ = ssrc;
  rtx_ = true;
}

// *ssrc is written even when the result is false; before any SetRtxSsrc call it receives 0.
bool RTPPayloadRegistry::GetRtxSsrc(uint32_t* ssrc) const {
  CritScope cs(&crit_);
  *ssrc = ssrc_rtx_;
  return rtx_;
}

// Calls for different RTX types add up in the map, while a second call for the same type replaces
// its mapping. A negative type changes nothing and does not turn RTX on.
void RTPPayloadRegistry::SetRtxPayloadType(int payload_type, int associated_payload_type) {
  if (payload_type < 0) {
    RTC_LOG(LS_ERROR) << "Invalid RTX payload type: " << payload_type;
    return;
  }
  CritScope cs(&crit_);
  rtx_payload_type_map_[payload_type] = associated_payload_type;
  rtx_ = true;
  rtx_payload_type_ = payload_type;
}

bool RTPPayloadRegistry::IsRtx(const RTPHeader& header) const {
  CritScope cs(&crit_);
  return IsRtxInternal(header);
}

// Takes no lock, so that SetIncomingPayloadType can call it while already holding it.
bool RTPPayloadRegistry::IsRtxInternal(const RTPHeader& header) const { return rtx_ && ssrc_rtx_ == header.ssrc; }

bool RTPPayloadRegistry::IsRed(const RTPHeader& header) const {
  CritScope cs(&crit_);
  return red_payload_type_ == static_cast<int>(header.payloadType);
}

bool RTPPayloadRegistry::IsEncapsulated(const RTPHeader& header) const { return IsRed(header) || IsRtx(header); }

bool RTPPayloadRegistry::RestoreOriginalPacket(uint8_t* restored_packet, const uint8_t* packet,
                                               size_t* packet_length, uint32_t original_ssrc,
                                               const RTPHeader& header) const {
  const size_t length = *packet_length;
  // With a 12-byte header and no padding, 14 bytes pass and restore to an empty payload, while 13
  // are refused. The check also keeps the unsigned subtractions below from wrapping.
  if (header.paddingLength + header.headerLength + kRtxHeaderSize > length) return false;
  // Received packets are outside input: a long one must not run past the
  // buffer it is restored into.
  const size_t restored_length = length - kRtxHeaderSize;
  if (restored_length > kRestoreBufferSize) return false;

  // -1 stands for keeping the packet's own payload type, which is what happens while RTX is off.
  int restored_payload_type = -1;
  {
    CritScope cs(&crit_);
    if (rtx_) {
      auto it = rtx_payload_type_map_.find(header.payloadType);
      if (it == rtx_payload_type_map_.end()) return false;
      // A registered RED type wins over the mapped one: with RED on 127 and 97 mapped to 96, the
      // result is 127. The mapping must exist even then.
      restored_payload_type = red_payload_type_ != -1 ? red_payload_type_ : it->second;
    }
  }

  const uint8_t* rtx_header = packet + header.headerLength;
  const uint16_t original_sequence_number = ByteReader<uint16_t>::ReadBigEndian(rtx_header);
  std::memcpy(restored_packet, packet, header.headerLength);
  std::memcpy(restored_packet + header.headerLength, rtx_header + kRtxHeaderSize,
              length - header.headerLength - kRtxHeaderSize);
  *packet_length = restored_length;
  // These writes must follow the copy of the header, which would otherwise put the RTX stream's
  // values back. Bytes 2 and 8 are where RTP keeps the sequence number and the SSRC.
  ByteWriter<uint16_t>::WriteBigEndian(restored_packet + 2, original_sequence_number);
  ByteWriter<uint32_t>::WriteBigEndian(restored_packet + 8, original_ssrc);

  if (restored_payload_type >= 0) {
    // The marker shares this byte with the 7-bit type: marker set and type 96 give 0x80 | 0x60 =
    // 0xE0.
    restored_packet[1] = static_cast<uint8_t>((header.markerBit ? 0x80 : 0x00) | (restored_payload_type & 0x7F));
  }
  return true;
}

void RTPPayloadRegistry::SetIncomingPayloadType(const RTPHeader& header) {
  CritScope cs(&crit_);
  if (!IsRtxInternal(header)) incoming_payload_type_ = static_cast<int8_t>(header.payloadType);
}

bool RTPPayloadRegistry::ReportMediaPayloadType(uint8_t media_payload_type) {
  CritScope cs(&crit_);
  if (last_received_media_payload_type_ == static_cast<int>(media_payload_type)) return true;
  last_received_media_payload_type_ = static_cast<int8_t>(media_payload_type);
  return false;
}

int RTPPayloadRegistry::GetPayloadTypeFrequency(uint8_t payload_type) const {
  CritScope cs(&crit_);
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) return -1;
  return rtp_payload_strategy_->GetPayloadTypeFrequency(*it->second);
}

// The union does not say which member is valid; PayloadTypeToPayload also returns the audio flag.
bool RTPPayloadRegistry::FindPayload(uint8_t payload_type, PayloadUnion* payload_specific) const {
  CritScope cs(&crit_);
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) return false;
  *payload_specific = it->second->typeSpecific;
  return true;
}

std::optional<Payload> RTPPayloadRegistry::PayloadTypeToPayload(uint8_t payload_type) const {
  CritScope cs(&crit_);
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) return std::nullopt;
  return *it->second;
}

int8_t RTPPayloadRegistry::red_payload_type() const {
  CritScope cs(&crit_);
  return red_payload_type_;
}

int8_t RTPPayloadRegistry::ulpfec_payload_type() const {
  CritScope cs(&crit_);
  return ulpfec_payload_type_;
}

int8_t RTPPayloadRegistry::incoming_payload_type() const {
  CritScope cs(&crit_);
  return incoming_payload_type_;
}

int8_t RTPPayloadRegistry::last_received_payload_type() const {
  CritScope cs(&crit_);
  return last_received_payload_type_;
}

void RTPPayloadRegistry::set_last_received_payload_type(int8_t last_received_payload_type) {
  CritScope cs(&crit_);
  last_received_payload_type_ = last_received_payload_type;
}

int8_t RTPPayloadRegistry::last_received_media_payload_type() const {
  CritScope cs(&crit_);
  return last_received_media_payload_type_;
}

}  // namespace vesmo
