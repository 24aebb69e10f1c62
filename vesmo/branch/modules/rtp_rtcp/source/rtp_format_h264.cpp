/*
 * Cuts H.264 frames into RTP payloads and reads single payloads back. SetPayloadData plans the
 * whole frame at once: nalus_ points into the caller's frame, and packets_ queues plans that refer
 * to nalus_ by index, so the two change together. NextPacket then takes one plan at a time and
 * copies bytes from the frame, which must still be there. The reading side keeps nothing between
 * calls: Parse resets the video header, then hands over to ParseFuA or ParseStapAOrSingleNalu
 * according to the type bits of the first byte.
 */
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format_h264.h"

#include <cstring>

#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

using namespace h264;  // NOLINT: the format's constants

namespace {

// Parameter sets count as key because they normally lead a key frame. This test serves whole
// units, alone or in a STAP-A; ParseFuA compares with kIdr alone.
bool IsKeyNalu(uint8_t type) { return type == kSps || type == kPps || type == kIdr; }

}  // namespace

RtpPacketizerH264::RtpPacketizerH264(size_t max_payload_len) : max_payload_len_(max_payload_len) {}

void RtpPacketizerH264::SetPayloadData(const uint8_t* payload, size_t payload_size,
                                       const RTPFragmentationHeader* fragmentation) {
  // Cleared before any check, so a refused frame leaves nothing of the previous one for NextPacket
  // to send.
  nalus_.clear();
  packets_.clear();
  if (fragmentation == nullptr) {
    RTC_LOG(LS_ERROR) << "H264 packetizer: no fragmentation information.";
    return;
  }
  for (size_t i = 0; i < fragmentation->size(); ++i) {
    const size_t offset = fragmentation->fragmentationOffset[i];
    const size_t length = fragmentation->fragmentationLength[i];
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. With a frame of 150 bytes, offset 120 and length 50, 50 > 30 refuses the
    // frame.
    if (offset > payload_size || length > payload_size - offset) {
      RTC_LOG(LS_ERROR) << "H264 packetizer: fragment " << i << " lies outside the frame.";
      nalus_.clear();
      return;
    }
    // Empty units are dropped because the later steps read a unit's first byte as its NAL header.
    if (length > 0) nalus_.push_back({payload + offset, length});
  }
  size_t i = 0;
  while (i < nalus_.size()) {
    if (nalus_[i].length > max_payload_len_) {
      if (!PlanFuA(i)) {
        RTC_LOG(LS_ERROR) << "H264 packetizer: payload size " << max_payload_len_ << " is too small to fragment.";
        // Plans made for earlier units go too, so a frame is sent completely or not at all.
        packets_.clear();
        return;
      }
      ++i;
    } else {
      i = PlanSingleOrStapA(i);
    }
  }
}

// Called for a unit longer than max_payload_len_, so at least two fragments result and no fragment
// is both first and last.
bool RtpPacketizerH264::PlanFuA(size_t index) {
  // Without this check room would be zero, or wrap around, and the division below would fail.
  if (max_payload_len_ <= kFuAHeaderSize) return false;
  const size_t room = max_payload_len_ - kFuAHeaderSize;
  const size_t bytes = nalus_[index].length - kNalHeaderSize;  // the header travels in the FU bytes
  // Rounds up. For a 300-byte unit and a limit of 100, room is 98, bytes 299 and count 4; base 74
  // with 3 longer ones gives 75, 75, 75, 74.
  const size_t count = (bytes + room - 1) / room;
  // Near-equal fragments: the first (bytes % count) carry one byte more.
  const size_t base = bytes / count;
  const size_t longer = bytes % count;
  // Starts after the NAL header, whose bits NextPacket puts into the two FU bytes instead.
  size_t offset = kNalHeaderSize;
  for (size_t k = 0; k < count; ++k) {
    const size_t length = base + (k < longer ? 1 : 0);
    packets_.push_back({Packet::kFuA, index, 1, offset, length, k == 0, k + 1 == count});
    offset += length;
  }
  return true;
}

// The caller has checked that the first unit fits by itself. Units are added greedily and in order
// until one would overflow the payload.
size_t RtpPacketizerH264::PlanSingleOrStapA(size_t index) {
  // An aggregated unit's length has 16 bits.
  constexpr size_t kMaxAggregatedLength = 0xFFFF;
  // With a limit of 1200, units of 600 and 595 give 1 + 2 + 600 = 603, then 603 + 2 + 595 = 1200,
  // which still fits. This sum may exceed the limit for a lone unit; the loop then adds nothing
  // and the unit goes without STAP-A overhead.
  size_t aggregate_size = kStapAHeaderSize + kLengthFieldSize + nalus_[index].length;
  size_t end = index + 1;
  while (nalus_[index].length <= kMaxAggregatedLength && end < nalus_.size() &&
         nalus_[end].length <= kMaxAggregatedLength &&
         aggregate_size + kLengthFieldSize + nalus_[end].length <= max_payload_len_) {
    aggregate_size += kLengthFieldSize + nalus_[end].length;
    ++end;
  }
  if (end - index == 1) {
    packets_.push_back({Packet::kSingle, index, 1, 0, nalus_[index].length, false, false});
  } else {
    packets_.push_back({Packet::kStapA, index, end - index, 0, aggregate_size, false, false});
  }
  return end;
}

bool RtpPacketizerH264::NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) {
  if (packets_.empty()) return false;
  // A copy, since pop_front destroys the queued element. Popping before the end also lets the
  // empty queue mark this packet as the last.
  const Packet packet = packets_.front();
  packets_.pop_front();
  const Nalu& first = nalus_[packet.first_nalu];
  switch (packet.kind) {
    case Packet::kSingle:
      std::memcpy(buffer, first.data, first.length);
      *bytes_to_send = first.length;
      break;
    case Packet::kStapA: {
      // The aggregate is forbidden-marked if any unit is, and as important
      // as its most important unit.
      uint8_t f = 0;
      uint8_t nri = 0;
      size_t pos = kStapAHeaderSize;
      for (size_t k = packet.first_nalu; k < packet.first_nalu + packet.nalu_count; ++k) {
        const Nalu& nalu = nalus_[k];
        f |= nalu.data[0] & kFBit;
        // Both sides are masked in place, so they compare correctly without shifting.
        if ((nalu.data[0] & kNriMask) > nri) nri = nalu.data[0] & kNriMask;
        // The cast loses nothing, because planning aggregates no unit longer than 0xFFFF.
        ByteWriter<uint16_t>::WriteBigEndian(buffer + pos, static_cast<uint16_t>(nalu.length));
        pos += kLengthFieldSize;
        std::memcpy(buffer + pos, nalu.data, nalu.length);
        pos += nalu.length;
      }
      // Written last, once all units have contributed their bits; pos left this byte free.
      buffer[0] = f | nri | kStapA;
      *bytes_to_send = pos;
      break;
    }
    case Packet::kFuA: {
      const uint8_t header = first.data[0];
      buffer[0] = (header & (kFBit | kNriMask)) | kFuA;
      buffer[1] = (packet.start ? kSBit : 0) | (packet.end ? kEBit : 0) | (header & kTypeMask);
      std::memcpy(buffer + kFuAHeaderSize, first.data + packet.offset, packet.length);
      *bytes_to_send = kFuAHeaderSize + packet.length;
      break;
    }
  }
  *last_packet = packets_.empty();
  return true;
}

bool RtpDepacketizerH264::Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                size_t payload_data_length) {
  if (payload_data_length == 0) {
    RTC_LOG(LS_VERBOSE) << "H264 depacketizer: empty payload.";
    return false;
  }
  // Must come before the helpers, which fill in parts of this header and leave the rest at its
  // defaults.
  parsed_payload->video_header = RTPVideoHeader{};
  parsed_payload->video_header.codec = kVideoCodecH264;
  if ((payload_data[0] & kTypeMask) == kFuA) return ParseFuA(parsed_payload, payload_data, payload_data_length);
  return ParseStapAOrSingleNalu(parsed_payload, payload_data, payload_data_length);
}

bool RtpDepacketizerH264::ParseFuA(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                   size_t payload_data_length) {
  // A fragment carries at least one byte of its unit.
  if (payload_data_length <= kFuAHeaderSize) {
    RTC_LOG(LS_VERBOSE) << "H264 depacketizer: truncated FU-A, " << payload_data_length << " bytes.";
    return false;
  }
  const uint8_t fu_indicator = payload_data[0];
  const uint8_t fu_header = payload_data[1];
  const uint8_t type = fu_header & kTypeMask;
  RTPVideoHeaderH264& h264 = parsed_payload->video_header.codecHeader.h264;
  h264.packetizationType = kH264FuA;
  h264.nalType = type;
  // Rebuilds the NAL header that fragmentation removed: indicator 0x7C and FU header 0x85 give
  // 0x60 | 5 = 0x65. The payload handed on does not contain it.
  h264.nalHeaderByte = (fu_indicator & (kFBit | kNriMask)) | type;
  // Marks the first fragment of a NAL unit, not the first packet of a frame.
  parsed_payload->video_header.isFirstPacket = (fu_header & kSBit) != 0;
  parsed_payload->frame_type = type == kIdr ? kVideoFrameKey : kVideoFrameDelta;
  parsed_payload->payload = payload_data + kFuAHeaderSize;
  parsed_payload->payload_length = payload_data_length - kFuAHeaderSize;
  return true;
}

bool RtpDepacketizerH264::ParseStapAOrSingleNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                                 size_t payload_data_length) {
  RTPVideoHeaderH264& h264 = parsed_payload->video_header.codecHeader.h264;
  parsed_payload->video_header.isFirstPacket = true;
  // Stays zero here because the NAL headers are still inside the payload.
  h264.nalHeaderByte = 0;
  // The payload goes on whole; the frame's assembly splits a STAP-A itself.
  parsed_payload->payload = payload_data;
  parsed_payload->payload_length = payload_data_length;
  const uint8_t type = payload_data[0] & kTypeMask;
  if (type != kStapA) {
    h264.packetizationType = kH264SingleNalu;
    h264.nalType = type;
    parsed_payload->frame_type = IsKeyNalu(type) ? kVideoFrameKey : kVideoFrameDelta;
    return true;
  }
  h264.packetizationType = kH264StapA;
  bool key = false;
  size_t units = 0;
  size_t pos = kStapAHeaderSize;
  // Every aggregated unit is a length and at least that NAL unit's header.
  while (pos < payload_data_length) {
    // The loop condition keeps pos below the length, so the subtraction cannot wrap.
    if (payload_data_length - pos < kLengthFieldSize) {
      RTC_LOG(LS_VERBOSE) << "H264 depacketizer: STAP-A ends inside a length field.";
      return false;
    }
    const size_t length = ByteReader<uint16_t>::ReadBigEndian(payload_data + pos);
    pos += kLengthFieldSize;
    // Zero is refused because the type byte read next could lie past the end. In 78 00 03 67 42,
    // two bytes remain after the length field, so a length of 3 is refused.
    if (length == 0 || length > payload_data_length - pos) {
      RTC_LOG(LS_VERBOSE) << "H264 depacketizer: STAP-A unit of " << length << " bytes does not fit.";
      return false;
    }
    const uint8_t unit_type = payload_data[pos] & kTypeMask;
    // The first unit names the packet while any unit can make it key: a SEI followed by an IDR
    // reports type 6 and a key frame.
    if (units++ == 0) h264.nalType = unit_type;
    key = key || IsKeyNalu(unit_type);
    pos += length;
  }
  // A lone STAP-A header never enters the loop and would otherwise pass as a delta frame.
  if (units == 0) {
    RTC_LOG(LS_VERBOSE) << "H264 depacketizer: STAP-A without units.";
    return false;
  }
  parsed_payload->frame_type = key ? kVideoFrameKey : kVideoFrameDelta;
  return true;
}

}  // namespace vesmo
