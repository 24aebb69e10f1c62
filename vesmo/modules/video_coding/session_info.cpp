/*
 * Keeps the media packets of one frame in a list ordered by sequence number and lays their bytes
 * end to end in a buffer the caller passes in. InsertPacket finds a packet's place, turns away
 * what does not fit, and notes where the frame starts and ends; then the payload is copied in and
 * the frame is judged complete or decodable. List and buffer mirror each other: stored sizes add
 * up to buffer offsets, so a change to one needs the matching change to the other. MakeDecodable
 * later cuts damaged units out of both. Sequence numbers wrap at 16 bits, so order is decided by
 * the wrap-aware helpers, not by plain comparison.
 */
#include "vesmo/modules/video_coding/session_info.h"

#include <cstring>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/sequence_number_util.h"

namespace vesmo {

namespace {

constexpr uint8_t kStartCode[kH264StartCodeLengthBytes] = {0, 0, 0, 1};
constexpr size_t kStapAHeaderLength = 1;
constexpr size_t kLengthFieldLength = 2;

// Below this round-trip time a lost packet is better waited for.
constexpr int64_t kRttThresholdMs = 100;
// A frame holding between these shares of the average packet count is
// neither small enough to decode from its first packet nor nearly whole.
constexpr float kLowPacketPercentageThreshold = 0.2f;
constexpr float kHighPacketPercentageThreshold = 0.8f;

bool IsStapA(const VCMPacket& packet) {
  return packet.video_header.codec == kVideoCodecH264 &&
         packet.video_header.codecHeader.h264.packetizationType == kH264StapA;
}

// Calls unit(data, length) for every aggregated NAL unit of a STAP-A payload
// that lies wholly inside it; a unit running past the end ends the walk.
template <typename F>
void ForEachStapAUnit(const VCMPacket& packet, F unit) {
  // The size test in the loop keeps an empty payload out, for which pos would already lie past
  // end. A single byte left over at the end is ignored, being too short for a length field.
  if (packet.dataPtr == nullptr) return;
  const uint8_t* pos = packet.dataPtr + kStapAHeaderLength;
  const uint8_t* const end = packet.dataPtr + packet.sizeBytes;
  while (packet.sizeBytes > kStapAHeaderLength && end - pos >= static_cast<ptrdiff_t>(kLengthFieldLength)) {
    // The length is big-endian: bytes 0x01 0x2C give 300.
    const size_t length = (static_cast<size_t>(pos[0]) << 8) | pos[1];
    pos += kLengthFieldLength;
    // Comparing with the bytes left, before pos moves, keeps the pointer from ever being formed
    // beyond the payload.
    if (length > static_cast<size_t>(end - pos)) return;
    unit(pos, length);
    pos += length;
  }
}

}  // namespace

VCMSessionInfo::VCMSessionInfo() { Reset(); }

void VCMSessionInfo::Reset() {
  session_nack_ = false;
  complete_ = false;
  decodable_ = false;
  frame_type_ = kVideoFrameDelta;
  packets_.clear();
  // -1 means "none yet". It lies outside 0..65535, which is why these fields are int and must be
  // tested for -1 before a cast to uint16_t, where it would turn into the real number 65535.
  empty_seq_num_low_ = -1;
  empty_seq_num_high_ = -1;
  first_packet_seq_num_ = -1;
  last_packet_seq_num_ = -1;
  first_packet_count_ = 0;
  has_stap_a_ = false;
  has_ap_ = false;
}

void VCMSessionInfo::UpdateDataPointers(const uint8_t* old_base_ptr, const uint8_t* new_base_ptr) {
  for (VCMPacket& packet : packets_) {
    // The offset from the old base carries over to the new one. Packets whose data was deleted
    // have a null pointer and must keep it.
    if (packet.dataPtr != nullptr) packet.dataPtr = new_base_ptr + (packet.dataPtr - old_base_ptr);
  }
}

int VCMSessionInfo::LowSequenceNumber() const {
  // Still -1 when no empty packet has come either.
  if (packets_.empty()) return empty_seq_num_low_;
  return packets_.front().seqNum;
}

int VCMSessionInfo::HighSequenceNumber() const {
  if (packets_.empty()) return empty_seq_num_high_;
  if (empty_seq_num_high_ == -1) return packets_.back().seqNum;
  return LatestSequenceNumber(packets_.back().seqNum, static_cast<uint16_t>(empty_seq_num_high_));
}

int VCMSessionInfo::PictureId() const {
  if (packets_.empty()) return kNoPictureId;
  const RTPVideoHeader& header = packets_.front().video_header;
  if (header.codec == kVideoCodecVP8) return header.codecHeader.vp8.pictureId;
  if (header.codec == kVideoCodecVP9) return header.codecHeader.vp9.pictureId;
  return kNoPictureId;
}

int VCMSessionInfo::TemporalId() const {
  if (packets_.empty()) return kNoTemporalIdx;
  const RTPVideoHeader& header = packets_.front().video_header;
  if (header.codec == kVideoCodecVP8) return header.codecHeader.vp8.temporalIdx;
  if (header.codec == kVideoCodecVP9) return header.codecHeader.vp9.temporalIdx;
  return kNoTemporalIdx;
}

bool VCMSessionInfo::LayerSync() const {
  if (packets_.empty()) return false;
  const RTPVideoHeader& header = packets_.front().video_header;
  if (header.codec == kVideoCodecVP8) return header.codecHeader.vp8.layerSync;
  if (header.codec == kVideoCodecVP9) return header.codecHeader.vp9.temporalUpSwitch;
  return false;
}

int VCMSessionInfo::Tl0PicId() const {
  if (packets_.empty()) return kNoTl0PicIdx;
  const RTPVideoHeader& header = packets_.front().video_header;
  if (header.codec == kVideoCodecVP8) return header.codecHeader.vp8.tl0PicIdx;
  if (header.codec == kVideoCodecVP9) return header.codecHeader.vp9.tl0PicIdx;
  return kNoTl0PicIdx;
}

bool VCMSessionInfo::NonReference() const {
  if (packets_.empty() || packets_.front().video_header.codec != kVideoCodecVP8) return false;
  return packets_.front().video_header.codecHeader.vp8.nonReference;
}

size_t VCMSessionInfo::SessionLength() const {
  size_t length = 0;
  for (const VCMPacket& packet : packets_) length += packet.sizeBytes;
  return length;
}

// Must count exactly what InsertBuffer writes, as the gap opened there has this size. Meant for a
// packet as it arrived: a stored one already has its start codes in sizeBytes and would be counted
// with them twice. A STAP-A with units of 10 and 4 bytes is 1 + 12 + 6 = 19 bytes long and takes
// 14 + 8 = 22 in the frame.
size_t VCMSessionInfo::BytesInFrame(const VCMPacket& packet) {
  if (IsStapA(packet)) {
    size_t bytes = 0;
    ForEachStapAUnit(packet, [&](const uint8_t*, size_t length) {
      bytes += length + (packet.insertStartCode ? kH264StartCodeLengthBytes : 0);
    });
    return bytes;
  }
  if (!packet.insertStartCode) return packet.sizeBytes;
  // A 100-byte payload with a start code and a NAL header byte takes 100 + 4 + 1 = 105 bytes.
  return packet.sizeBytes + kH264StartCodeLengthBytes + (packet.nalHeaderByte != 0 ? 1 : 0);
}

size_t VCMSessionInfo::InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it) {
  VCMPacket& packet = *packet_it;
  size_t offset = 0;
  // Stored sizes are sizes in the buffer, so their sum up to this packet is its offset.
  for (PacketIterator it = packets_.begin(); it != packet_it; ++it) offset += it->sizeBytes;

  const size_t bytes = BytesInFrame(packet);
  // The copy keeps the pointer to the incoming payload, as the list entry's pointer is turned to
  // the frame buffer two lines on.
  const VCMPacket source = packet;
  uint8_t* out = frame_buffer + offset;
  packet.dataPtr = out;
  // Later packets have to move before anything is written, or the new bytes would overwrite
  // theirs.
  ShiftSubsequentPackets(packet_it, static_cast<ptrdiff_t>(bytes));

  if (IsStapA(source)) {
    has_stap_a_ = true;
    // The two length bytes before each unit give way to a start code.
    ForEachStapAUnit(source, [&](const uint8_t* data, size_t length) {
      if (source.insertStartCode) {
        std::memcpy(out, kStartCode, kH264StartCodeLengthBytes);
        out += kH264StartCodeLengthBytes;
      }
      std::memcpy(out, data, length);
      out += length;
    });
  } else {
    if (source.insertStartCode) {
      std::memcpy(out, kStartCode, kH264StartCodeLengthBytes);
      out += kH264StartCodeLengthBytes;
      // A fragmented unit's own header travels in the FU indicator and
      // header, which the payload no longer holds.
      if (source.nalHeaderByte != 0) *out++ = source.nalHeaderByte;
    }
    if (source.sizeBytes > 0) std::memcpy(out, source.dataPtr, source.sizeBytes);
  }
  // From here on the entry describes its bytes in the buffer, start codes included, which
  // SessionLength and later offsets rely on.
  packet.sizeBytes = bytes;
  return bytes;
}

// Moves the data of the packets behind it, not its own; a negative step closes a gap. The data is
// moved as one block, which works because packets lie in the buffer without holes. Old and new
// place may overlap, hence memmove.
void VCMSessionInfo::ShiftSubsequentPackets(PacketIterator it, ptrdiff_t steps_to_shift) {
  ++it;
  uint8_t* first_packet_ptr = nullptr;
  size_t shift_length = 0;
  for (; it != packets_.end(); ++it) {
    if (it->dataPtr == nullptr) continue;
    // Taken before the pointer is changed below, so it still marks where the block starts now.
    if (first_packet_ptr == nullptr) first_packet_ptr = const_cast<uint8_t*>(it->dataPtr);
    shift_length += it->sizeBytes;
    it->dataPtr += steps_to_shift;
  }
  if (first_packet_ptr != nullptr && shift_length > 0)
    std::memmove(first_packet_ptr + steps_to_shift, first_packet_ptr, shift_length);
}

void VCMSessionInfo::UpdateCompleteSession(VideoCodecType codec) {
  // Once complete, a frame stays so until Reset.
  if (complete_ || !HaveFirstPacket() || !HaveLastPacket()) return;
  // A key frame whose packets are in unbroken order can still lack its parameter sets. One unit
  // start without a STAP-A is therefore held back; a STAP-A or a second start lets it pass.
  if (frame_type_ == kVideoFrameKey && codec == kVideoCodecH264 && first_packet_count_ <= 1 && !has_stap_a_) {
    RTC_LOG(LS_WARNING) << "H264 stap-a packet uncomplete" << ", first packet count:" << first_packet_count_
                        << ", has stap-a packet:" << (has_stap_a_ ? 1 : 0);
    return;
  }
  if (frame_type_ == kVideoFrameKey && codec == kVideoCodecH265 && first_packet_count_ <= 1 && !has_ap_) {
    RTC_LOG(LS_WARNING) << "H265 ap packet uncomplete" << ", first packet count:" << first_packet_count_
                        << ", has ap packet:" << (has_ap_ ? 1 : 0);
    return;
  }
  PacketIterator prev_it = packets_.begin();
  // With a single packet the loop does not run, and that packet alone completes the frame.
  for (PacketIterator it = std::next(prev_it); it != packets_.end(); prev_it = it++) {
    if (!InSequence(it, prev_it)) return;
  }
  complete_ = true;
  if (frame_type_ == kVideoFrameKey) {
    RTC_LOG(LS_VERBOSE) << "kVideoFrameKey completed, first_packet_count_ " << first_packet_count_
                        << ", first_packet_seq_num_ " << first_packet_seq_num_ << ", last_packet_seq_num_ "
                        << last_packet_seq_num_;
  }
}

void VCMSessionInfo::UpdateDecodableSession(const FrameData& frame_data) {
  if (complete_ || decodable_) return;
  const float packets = static_cast<float>(NumPackets());
  // With an average of 10 packets a frame holding 5 goes on waiting, while one holding 1 or 9
  // becomes decodable, given a delta frame, its first packet and a long enough round trip.
  if (frame_data.rtt_ms < kRttThresholdMs || frame_type_ == kVideoFrameKey || !HaveFirstPacket() ||
      (packets <= kHighPacketPercentageThreshold * frame_data.rolling_average_packets_per_frame &&
       packets > kLowPacketPercentageThreshold * frame_data.rolling_average_packets_per_frame)) {
    return;
  }
  decodable_ = true;
}

// The last packet of the NAL unit the packet belongs to, or the frame's last
// packet when the unit's end is missing.
VCMSessionInfo::PacketIterator VCMSessionInfo::FindNaluEnd(PacketIterator packet_it) {
  // Callers pass a packet that does not start a unit. A start would match in the loop at once and
  // yield the packet before it.
  if (packet_it->completeNALU == kNaluEnd || packet_it->completeNALU == kNaluComplete) return packet_it;
  for (; packet_it != packets_.end(); ++packet_it) {
    if ((packet_it->completeNALU == kNaluComplete && packet_it->sizeBytes > 0) ||
        packet_it->completeNALU == kNaluStart) {
      return --packet_it;  // the next unit starts here
    }
    if (packet_it->completeNALU == kNaluEnd) return packet_it;
  }
  return --packet_it;
}

// Both ends are included. The emptied entries stay in the list, so their sequence numbers still
// count as received.
size_t VCMSessionInfo::DeletePacketData(PacketIterator start, PacketIterator end) {
  size_t bytes_to_delete = 0;
  PacketIterator packet_after_end = std::next(end);
  for (PacketIterator it = start; it != packet_after_end; ++it) {
    bytes_to_delete += it->sizeBytes;
    it->sizeBytes = 0;
    it->dataPtr = nullptr;
  }
  if (bytes_to_delete > 0) ShiftSubsequentPackets(end, -static_cast<ptrdiff_t>(bytes_to_delete));
  return bytes_to_delete;
}

bool VCMSessionInfo::InSequence(const PacketIterator& it, const PacketIterator& prev_it) {
  // The equal case lets a walk begin with both iterators on the same packet. The cast makes 0
  // follow 65535.
  return it == prev_it || static_cast<uint16_t>(prev_it->seqNum + 1) == it->seqNum;
}

size_t VCMSessionInfo::MakeDecodable() {
  if (packets_.empty()) return 0;
  size_t deleted = 0;
  PacketIterator it = packets_.begin();
  // A frame that does not begin with the start of a unit loses its first unit.
  if (it->completeNALU == kNaluIncomplete || it->completeNALU == kNaluEnd) {
    PacketIterator nalu_end = FindNaluEnd(it);
    deleted += DeletePacketData(it, nalu_end);
    it = nalu_end;
  }
  PacketIterator prev_it = it;
  for (; it != packets_.end(); ++it) {
    const bool start_of_nalu = it->completeNALU == kNaluStart || it->completeNALU == kNaluComplete;
    if (!start_of_nalu && !InSequence(it, prev_it)) {
      // A gap inside a unit: the rest of that unit cannot be decoded.
      PacketIterator nalu_end = FindNaluEnd(it);
      // With 10 (start), 11, 13, 14 (end) and 12 lost, 13 and 14 are emptied, while 10 and 11 keep
      // their bytes.
      deleted += DeletePacketData(it, nalu_end);
      it = nalu_end;
    }
    prev_it = it;
  }
  return deleted;
}

void VCMSessionInfo::InformOfEmptyPacket(uint16_t seq_num) {
  // Empty packets (padding, FEC) follow the media packets of their frame, so
  // the lowest and highest are all there is to keep.
  if (empty_seq_num_high_ == -1)
    empty_seq_num_high_ = seq_num;
  else
    empty_seq_num_high_ = LatestSequenceNumber(seq_num, static_cast<uint16_t>(empty_seq_num_high_));
  // The older number wins here: the low mark moves when it is newer than seq_num.
  if (empty_seq_num_low_ == -1 || IsNewerSequenceNumber(static_cast<uint16_t>(empty_seq_num_low_), seq_num))
    empty_seq_num_low_ = seq_num;
}

int VCMSessionInfo::InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer,
                                 VCMDecodeErrorMode decode_error_mode, const FrameData& frame_data) {
  if (packet.frameType == kEmptyFrame) {
    InformOfEmptyPacket(packet.seqNum);
    return 0;
  }

  if (packets_.size() >= static_cast<size_t>(kMaxPacketsInSession)) {
    RTC_LOG(LS_ERROR) << "Max number of packets per frame has been reached.";
    return -1;
  }

  // Its place: behind the newest packet that is not newer than it.
  auto rit = packets_.rbegin();
  // Searched from the back, where a packet arriving in order finds its place at once. With 65534
  // and 0 stored, 65535 passes over 0 and stops at 65534.
  for (; rit != packets_.rend(); ++rit) {
    if (LatestSequenceNumber(packet.seqNum, rit->seqNum) == packet.seqNum) break;
  }
  // An entry whose bytes were deleted does not make a packet with its number a duplicate.
  if (rit != packets_.rend() && rit->seqNum == packet.seqNum && rit->sizeBytes > 0) return -2;

  if (packet.codec == kVideoCodecH264) {
    frame_type_ = packet.frameType;
    // Several packets of an H.264 frame may start a unit, so the oldest start is kept, and below
    // it the newest marker. Nothing is refused as out of bounds here, unlike in the branch for
    // other codecs.
    if (packet.isFirstPacket) {
      if (first_packet_seq_num_ == -1 ||
          IsNewerSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_), packet.seqNum)) {
        first_packet_seq_num_ = packet.seqNum;
      }
      ++first_packet_count_;
    }
    if (packet.markerBit &&
        (last_packet_seq_num_ == -1 ||
         IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(last_packet_seq_num_)))) {
      last_packet_seq_num_ = packet.seqNum;
    }
  } else {
    if (packet.isFirstPacket && first_packet_seq_num_ == -1) {
      // The first packet of a frame tells its type.
      frame_type_ = packet.frameType;
      first_packet_seq_num_ = packet.seqNum;
    } else if (first_packet_seq_num_ != -1 &&
               IsNewerSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_), packet.seqNum)) {
      RTC_LOG(LS_WARNING) << "Received packet with a sequence number which is out of frame boundaries";
      return -3;
    } else if (frame_type_ == kEmptyFrame && packet.frameType != kEmptyFrame) {
      frame_type_ = packet.frameType;
    }
    if (packet.markerBit && last_packet_seq_num_ == -1) {
      last_packet_seq_num_ = packet.seqNum;
    } else if (last_packet_seq_num_ != -1 &&
               IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(last_packet_seq_num_))) {
      RTC_LOG(LS_WARNING) << "Received packet with a sequence number which is out of frame boundaries";
      return -3;
    }
  }

  // base() points one behind the entry found, so the packet lands right after it. The refusals
  // above come before this, leaving list and buffer untouched.
  PacketIterator packet_list_it = packets_.insert(rit.base(), packet);
  const size_t bytes = InsertBuffer(frame_buffer, packet_list_it);
  // Runs after InsertBuffer, which sets has_stap_a_, and before the decodable check, which skips
  // complete frames.
  UpdateCompleteSession(packet.codec);
  if (decode_error_mode == kWithErrors)
    decodable_ = true;
  else if (decode_error_mode == kSelectiveErrors)
    UpdateDecodableSession(frame_data);
  return static_cast<int>(bytes);
}

}  // namespace vesmo
