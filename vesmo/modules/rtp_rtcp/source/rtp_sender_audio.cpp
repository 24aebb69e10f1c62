/*
 * Turns each encoded audio frame into one RTP packet and follows it with redundancy whose amount
 * the loss reports decide. SendAudio checks the frame, settles the marker, has the RTP sender
 * write the header and copies the payload behind it; parsing that header back tells it which of
 * two send paths to take. ProtectRecentPackets then runs, with the red count that UpdateRedLevel
 * left in red_state_. One lock covers the payload types, frequencies and audio level, another the
 * red count and the ring of copies. Neither is held during a call into the RTP sender, and they
 * are not nested.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <algorithm>
#include <cstring>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

namespace vesmo {
namespace {

std::atomic<int> g_audio_red_size{1};

constexpr uint32_t kMaxFractionLost = 255;
constexpr int kDefaultAudioFrequency = 8000;

// 0 below 10/255, 10 up to 25/255, then whole tenths of 255 as 10 to 100.
int LossLevel(uint32_t fraction_lost) {
  // Scaling by 100 keeps the division in integers: 51 gives 5100 / 2550 = 2, so level 20, and 255
  // gives 100. The values 10 to 25 fall short of 2550 and are raised to level 10 below.
  const uint32_t scaled = fraction_lost * 100;
  if (scaled >= 2550) return static_cast<int>(scaled / 2550) * 10;
  return fraction_lost < 10 ? 0 : 10;
}

// Earlier packets each packet protects at a loss level.
uint32_t RedSizeForLevel(int level) {
  switch (level) {
    case 0:
      return 1;
    case 10:
      return 3;
    case 20:
      return 4;
    case 30:
      return 6;
    case 40:
      return 7;
    default:
      return 10;
  }
}

// The encoder gives up what the repeated payloads take.
uint32_t ScaleTarget(uint32_t target, uint32_t red_count) {
  // Dividing first keeps the product from overflowing and drops the remainder: 32000 becomes 16000
  // at four or more and 24000 at three, while 32003 also becomes 24000 at three.
  if (red_count >= 4) return target / 4 * 2;
  if (red_count == 3) return target / 4 * 3;
  return target;
}

}  // namespace

void SetAudioRedSize(int red_size) { g_audio_red_size.store(red_size); }

int GetAudioRedSize() { return g_audio_red_size.load(); }

std::unique_ptr<RTPSenderAudio> RTPSenderAudio::Create(Clock* clock, RTPSender* rtp_sender) {
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<RTPSenderAudio>(new RTPSenderAudio(clock, rtp_sender));
}

RTPSenderAudio::RTPSenderAudio(Clock* clock, RTPSender* rtp_sender) : clock_(clock), rtp_sender_(rtp_sender) {}

RTPSenderAudio::~RTPSenderAudio() = default;

int32_t RTPSenderAudio::RegisterAudioPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                             uint32_t frequency, size_t channels, uint32_t rate,
                                             std::unique_ptr<RtpUtility::Payload>* payload) {
  {
    // The lock covers just the tables that MarkerBit and SendAudio read; the record below is built
    // from the arguments alone.
    CritScope cs(&send_audio_critsect_);
    if (RtpUtility::StringCompare(payload_name, "cn", 2)) {
      // One comfort-noise type per rate.
      switch (frequency) {
        case 8000:
          cng_nb_payload_type_ = payload_type;
          break;
        case 16000:
          cng_wb_payload_type_ = payload_type;
          break;
        case 32000:
          cng_swb_payload_type_ = payload_type;
          break;
        case 48000:
          cng_fb_payload_type_ = payload_type;
          break;
        default:
          // Leaves before *payload is touched, so the caller gets no record for a rejected rate.
          return -1;
      }
    } else if (RtpUtility::StringCompare(payload_name, "telephone-event", 15)) {
      // Accepted but kept out of the sender's payloads: no event is sent.
      return 0;
    } else {
      frequencies_[payload_type] = static_cast<int>(frequency);
      if (frequency_ < 0) frequency_ = static_cast<int>(frequency);
    }
  }
  auto record = std::make_unique<RtpUtility::Payload>();
  std::strncpy(record->name, payload_name, kPayloadNameSize - 1);
  record->audio = true;
  record->typeSpecific.Audio = AudioPayload{frequency, channels, rate};
  *payload = std::move(record);
  return 0;
}

bool RTPSenderAudio::IsCngPayloadType(int8_t payload_type) const {
  // An unregistered comfort-noise type is held as -1, so without the first test a payload type of
  // -1 would match it. The caller holds send_audio_critsect_, as MarkerBit does.
  return payload_type != -1 && (payload_type == cng_nb_payload_type_ || payload_type == cng_wb_payload_type_ ||
                                payload_type == cng_swb_payload_type_ || payload_type == cng_fb_payload_type_);
}

// Compares the frame with last_payload_type_, so it has to run before SendAudio stores the new
// type. In one payload type, speech, speech, comfort noise, speech gives true, false, false, true
// when the first frame is also the first sent.
bool RTPSenderAudio::MarkerBit(FrameType frame_type, int8_t payload_type) {
  CritScope cs(&send_audio_critsect_);
  bool marker_bit = false;
  if (last_payload_type_ != payload_type) {
    // A change to comfort noise starts no spurt.
    if (IsCngPayloadType(payload_type)) return false;
    if (last_payload_type_ == -1) {
      if (frame_type != kAudioFrameCN) return true;
      // A stream that opens with silence is unmarked; remembering the silence lets the first
      // speech frame after it take the marker.
      inband_vad_active_ = true;
      return false;
    }
    marker_bit = true;
  }
  // Codecs with their own voice detection mark silence as comfort noise in
  // the same payload type; speech after it starts a spurt.
  if (frame_type == kAudioFrameCN) {
    inband_vad_active_ = true;
  } else if (inband_vad_active_) {
    inband_vad_active_ = false;
    marker_bit = true;
  }
  return marker_bit;
}

int32_t RTPSenderAudio::SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                  const uint8_t* payload_data, size_t payload_size,
                                  const RTPFragmentationHeader* fragmentation) {
  if (payload_size == 0 || payload_data == nullptr) {
    // Empty frames drive nothing here; no error.
    return frame_type == kEmptyFrame ? 0 : -1;
  }
  uint8_t level;
  {
    CritScope cs(&send_audio_critsect_);
    level = audio_level_dbov_;
  }
  const bool voice_activity = frame_type == kAudioFrameSpeech;

  // With fragmentation information only the first fragment goes, behind its
  // payload-type byte.
  const uint8_t* payload = payload_data;
  size_t payload_length = payload_size;
  bool with_type_byte = false;
  if (fragmentation != nullptr && fragmentation->size() > 0) {
    const size_t offset = fragmentation->fragmentationOffset[0];
    const size_t length = fragmentation->fragmentationLength[0];
    // Testing the offset first keeps the subtraction from wrapping, and offset + length is never
    // formed. With 100 bytes and offset 40, a length of 60 passes and 61 fails.
    if (offset > payload_size || length > payload_size - offset) return -1;
    payload = payload_data + offset;
    // The extra byte is the payload type written ahead of the fragment, so payload_length counts
    // it and the copy further down takes one byte less.
    payload_length = length + 1;
    with_type_byte = true;
  }

  const bool marker_bit = MarkerBit(frame_type, payload_type);
  rtp_sender_->SetAudioLevelInfo(voice_activity, level);

  uint8_t data_buffer[RTPPacketHistory::kMaxPacketLength];
  const int32_t built = rtp_sender_->BuildRtpHeader(data_buffer, payload_type, marker_bit, capture_timestamp,
                                                    clock_->TimeInMilliseconds(), payload_length);
  if (built <= 0) return -1;
  const size_t header_length = static_cast<size_t>(built);
  // The limit is compared with header and payload together, and before the payload is copied: a
  // 20-byte header and 160 bytes of payload count as 180.
  if (rtp_sender_->MaxPayloadLength() < header_length + payload_length) return -1;
  uint8_t* out = data_buffer + header_length;
  if (with_type_byte) {
    *out++ = fragmentation->fragmentationPlType[0];
    std::memcpy(out, payload, payload_length - 1);
  } else {
    std::memcpy(out, payload, payload_length);
  }
  {
    CritScope cs(&send_audio_critsect_);
    // Stored only once the packet is assembled. A frame that returned early leaves the old type in
    // place, so the next frame is still compared with it. A type missing from frequencies_ keeps
    // the previous clock rate.
    last_payload_type_ = payload_type;
    auto it = frequencies_.find(payload_type);
    if (it != frequencies_.end()) frequency_ = it->second;
  }

  const size_t packet_length = header_length + payload_length;
  RTPHeader rtp_header;
  // The sequence number, and whether a redundancy extension was written, were settled inside
  // BuildRtpHeader; they are read back from the finished bytes.
  RtpUtility::RtpHeaderParser(data_buffer, packet_length).Parse(&rtp_header);
  const int64_t capture_time_ms = clock_->TimeInMilliseconds();

  int32_t result;
  if (rtp_header.extension.hasRedAudio) {
    uint8_t history_packet[RTPPacketHistory::kMaxPacketLength];
    // The plain copy has the same sequence number, timestamp and marker as the packet on the wire,
    // so it can stand for that packet in the history.
    const size_t history_length =
        BuildHistoryPacket(history_packet, data_buffer + header_length, payload_length, rtp_header.sequenceNumber,
                           payload_type, marker_bit, rtp_header.timestamp, voice_activity, level);
    uint8_t rtx_buffer[RTPPacketHistory::kMaxPacketLength];
    uint8_t* to_send = data_buffer;
    size_t send_payload_length = payload_length;
    if (rtp_sender_->RtxStatus() & kRtxRetransmitted) {
      // BuildRtxPacket gets its own length variable, because packet_length describes data_buffer.
      // If it fails, the packet goes out without the RTX wrapping.
      size_t length = packet_length;
      if (rtp_sender_->BuildRtxPacket(data_buffer, &length, rtx_buffer)) {
        to_send = rtx_buffer;
        // RTX puts the original sequence number ahead of the payload. That counts as payload here,
        // so header_length stays the same for both buffers.
        send_payload_length = payload_length + kRtxHeaderSize;
      }
    }
    // Without a history copy nothing is sent and the result is -1, yet the protection step below
    // still runs.
    result = history_length == 0
                 ? -1
                 : rtp_sender_->SendRedAudioToNetwork(to_send, send_payload_length, header_length, capture_time_ms,
                                                      kAllowRetransmission, RtpPacketSender::kHighPriority,
                                                      history_length, history_packet);
  } else {
    // On this path the wire packet is also the one stored, so its level element is updated here;
    // on the other path BuildHistoryPacket does it on the plain copy.
    rtp_sender_->UpdateAudioLevel(data_buffer, packet_length, rtp_header, voice_activity, level);
    result = rtp_sender_->SendToNetwork(data_buffer, payload_length, header_length, capture_time_ms,
                                        kAllowRetransmission, RtpPacketSender::kHighPriority);
  }

  // Gets data_buffer and not the RTX form, so the redundancy is made from the original payload. It
  // runs after the send, so the earlier packets follow the current one.
  ProtectRecentPackets(data_buffer, payload_length, header_length, rtp_header.sequenceNumber, capture_time_ms,
                       voice_activity, level);

  if (!first_packet_sent_.exchange(true)) RTC_LOG(LS_INFO) << "First audio RTP packet sent to pacer";
  return result;
}

void RTPSenderAudio::CopyStoredPacket(const StoredAudioPacket& from, StoredAudioPacket* to) {
  to->packet.reserve(RTPPacketHistory::kMaxPacketLength);
  to->packet.assign(from.packet.begin(), from.packet.end());
  to->payload_length = from.payload_length;
  to->header_length = from.header_length;
  to->capture_time_ms = from.capture_time_ms;
  to->storage = from.storage;
  to->priority = from.priority;
}

size_t RTPSenderAudio::BuildHistoryPacket(uint8_t* buffer, const uint8_t* payload, size_t payload_length,
                                          uint16_t sequence_number, int8_t payload_type, bool marker_bit,
                                          uint32_t timestamp, bool voice_activity, uint8_t level) {
  const int32_t built =
      rtp_sender_->BuildRtpHeaderWithoutRed(buffer, sequence_number, payload_type, marker_bit, timestamp);
  if (built <= 0) return 0;
  const size_t header_length = static_cast<size_t>(built);
  // Returns 0, which SendAudio takes as failure, before the copy could run past the caller's
  // buffer of kMaxPacketLength bytes.
  if (header_length + payload_length > RTPPacketHistory::kMaxPacketLength) return 0;
  std::memcpy(buffer + header_length, payload, payload_length);
  const size_t length = header_length + payload_length;
  RTPHeader header;
  RtpUtility::RtpHeaderParser(buffer, length).Parse(&header);
  rtp_sender_->UpdateAudioLevel(buffer, length, header, voice_activity, level);
  return length;
}

void RTPSenderAudio::ProtectRecentPackets(const uint8_t* packet, size_t payload_length, size_t header_length,
                                          uint16_t sequence_number, int64_t capture_time_ms, bool voice_activity,
                                          uint8_t level) {
  // Read once, so a loss report arriving during this call takes effect with the next packet.
  const uint32_t red_count = RedCount();
  if (rtp_sender_->RtxStatus() & kRtxRetransmitted) {
    if (packing_.load()) {
      // The entry the next packets carry: level byte, then the payload.
      std::vector<uint8_t>& entry = red_entry_;
      entry.resize(1 + payload_length);
      // The top bit marks speech and the lower seven hold the level: speech at level 30 gives
      // 0x9E, other frames 0x1E. A payload of 160 bytes makes an entry of 161.
      entry[0] = static_cast<uint8_t>((voice_activity ? 0x80 : 0x00) | (level & 0x7F));
      std::memcpy(entry.data() + 1, packet + header_length, payload_length);
      if (entry.size() <= UINT16_MAX) rtp_sender_->AddRedPayload(entry.data(), static_cast<uint16_t>(entry.size()));
      return;
    }
    // Oldest first, and no pass at a count of 0. The cast lets sequence numbers wrap: with
    // sequence number 2 and a count of 3, packets 65535, 0 and 1 are re-sent.
    for (uint32_t k = red_count; k >= 1; --k) {
      rtp_sender_->ReSendPacket(static_cast<uint16_t>(sequence_number - k), kRedResendMinIntervalMs,
                                kRedResendCountFlag);
    }
    return;
  }

  // RTX off: the copies go again as they were, then this packet joins them.
  AudioRedState& state = red_state_;
  size_t resend_count = 0;
  {
    // The copies are taken under the lock and sent after its release, so a loss report does not
    // wait for the network calls. resend_copies_ only grows, which keeps its storage for later
    // packets.
    CritScope cs(&state.lock);
    resend_count = state.stored_count;
    if (resend_copies_.size() < resend_count) resend_copies_.resize(resend_count);
    for (size_t k = 0; k < resend_count; ++k) {
      CopyStoredPacket(state.stored_slots[(state.stored_oldest + k) % state.stored_slots.size()], &resend_copies_[k]);
    }
  }
  uint8_t buffer[RTPPacketHistory::kMaxPacketLength];
  for (size_t k = 0; k < resend_count; ++k) {
    const StoredAudioPacket& stored = resend_copies_[k];
    std::memcpy(buffer, stored.packet.data(), stored.packet.size());
    rtp_sender_->SendToNetwork(buffer, stored.payload_length, stored.header_length, stored.capture_time_ms,
                               stored.storage, stored.priority);
  }
  CritScope cs(&state.lock);
  // Empties the ring without releasing its slots, and the current packet is not kept either.
  if (red_count == 0) {
    state.stored_oldest = 0;
    state.stored_count = 0;
    return;
  }
  if (state.stored_slots.size() < red_count) {
    // Room for a higher count: the ring laid out oldest first, then grown.
    std::rotate(state.stored_slots.begin(), state.stored_slots.begin() + static_cast<std::ptrdiff_t>(state.stored_oldest),
                state.stored_slots.end());
    state.stored_oldest = 0;
    state.stored_slots.resize(red_count);
  }
  const size_t slots = state.stored_slots.size();
  StoredAudioPacket* slot;
  if (state.stored_count < slots) {
    slot = &state.stored_slots[(state.stored_oldest + state.stored_count) % slots];
    ++state.stored_count;
  } else {
    // Full: the oldest makes room.
    slot = &state.stored_slots[state.stored_oldest];
    // The slot about to be overwritten becomes the newest, since the oldest position moves past
    // it.
    state.stored_oldest = (state.stored_oldest + 1) % slots;
  }
  // Reserved whole, so a longer packet later needs no new storage.
  slot->packet.reserve(RTPPacketHistory::kMaxPacketLength);
  slot->packet.assign(packet, packet + header_length + payload_length);
  slot->payload_length = payload_length;
  slot->header_length = header_length;
  slot->capture_time_ms = capture_time_ms;
  slot->storage = kAllowRetransmission;
  slot->priority = RtpPacketSender::kHighPriority;
  // After the count drops, the oldest copies go and the slots stay. From 4 to 1, this call has
  // already re-sent the four copies, and only the packet just added remains for the next.
  while (state.stored_count > red_count) {
    state.stored_oldest = (state.stored_oldest + 1) % slots;
    --state.stored_count;
  }
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dbov) {
  if (level_dbov > kMaxAudioLevel) return -1;
  CritScope cs(&send_audio_critsect_);
  audio_level_dbov_ = level_dbov;
  return 0;
}

int RTPSenderAudio::AudioFrequency() const {
  CritScope cs(&send_audio_critsect_);
  return frequency_ < 0 ? kDefaultAudioFrequency : frequency_;
}

int32_t RTPSenderAudio::EnableAudioRetraRedPack(bool enable) {
  RTC_LOG(LS_INFO) << "RTPSenderAudio::EnableAudioRetraRedPack, enable[" << (enable ? 1 : 0) << "] ";
  packing_.store(enable);
  return 0;
}

int32_t RTPSenderAudio::SetRedFractionLost(uint32_t fraction_lost, uint32_t* target_bitrate_bps) {
  uint32_t red_count = 0;
  const int32_t result = UpdateRedLevel(fraction_lost, target_bitrate_bps, &red_count);
  if (result != 0) return result;
  // Passes on the count as UpdateRedLevel read it under the lock, after that lock is released.
  rtp_sender_->SetRedCount(red_count);
  return 0;
}

int32_t RTPSenderAudio::UpdateRedLevel(uint32_t fraction_lost, uint32_t* target_bitrate_bps,
                                       uint32_t* red_count) {
  if (target_bitrate_bps == nullptr) return -1;
  uint32_t& target = *target_bitrate_bps;
  // Comes before the range check, so a target of 0 is replaced even when the report is then
  // rejected.
  if (target == 0) target = kDefaultTargetBitrateBps;
  if (fraction_lost > kMaxFractionLost) return -1;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const int level = LossLevel(fraction_lost);
  const uint32_t size = RedSizeForLevel(level);
  const int red_size_setting = GetAudioRedSize();

  CritScope cs(&red_state_.lock);
  AudioRedState& state = red_state_;
  const uint32_t previous_red_count = state.red_count;
  // Any loss takes effect at once, upwards or downwards, and restarts the time a later hold is
  // measured from. A report of 51 means level 20, four packets, and 32000 cut to 16000.
  if (level > 0) {
    state.red_count = size;
    state.change_time_ms = now_ms;
    state.hold_ms = 0;
    state.last_level = level;
    target = ScaleTarget(target, state.red_count);
  } else {
    // Only the first loss-free report after loss starts the hold, which counts from the last
    // report with loss. With loss at 100000 ms, reports up to 130000 keep the count and one at
    // 130001 ends it.
    if (state.last_level > 0) state.hold_ms = kRedHoldMs;
    if (state.change_time_ms + state.hold_ms < now_ms) {
      // The process-wide setting matters only here; at a loss level above 0 the count comes from
      // the level even when the setting is 0.
      state.red_count = red_size_setting == 0 ? 0 : 1;
      state.change_time_ms = now_ms;
      state.hold_ms = 0;
      state.last_level = 0;
    } else {
      state.last_level = 0;
      // While the count is held the repeated payloads still take their share, so the target stays
      // reduced.
      target = ScaleTarget(target, state.red_count);
    }
  }
  // Compares the level's own size, not the count in force. A count of 4 held at level 0, whose
  // size is 1, is therefore logged with every report until the hold ends.
  if (size != previous_red_count && red_size_setting != 0) {
    RTC_LOG(LS_INFO) << "percentlevel:" << level << ",_lastredsize:" << state.red_count
                     << ",targetbitrate:" << target;
  }
  *red_count = state.red_count;
  return 0;
}

uint32_t RTPSenderAudio::RedCount() const {
  CritScope cs(&red_state_.lock);
  return red_state_.red_count;
}

void RTPSenderAudio::SetRedCountForTesting(uint32_t red_count) {
  CritScope cs(&red_state_.lock);
  // Unlike SetRedFractionLost, this does not tell the RTP sender, and a later report can replace
  // the value.
  red_state_.red_count = red_count;
}

}  // namespace vesmo
