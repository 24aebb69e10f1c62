/*
 * Collects the packets of one frame in a single buffer and tracks how far the frame is from being
 * decodable. InsertPacket makes room, lets session_info_ place the packet and derives the state
 * from what the session reports. The session keeps pointers into the buffer, so a copy or
 * reallocation has to be followed by UpdateDataPointers. PrepareForDecode comes last and settles
 * length, type and completeness for the decoder.
 */
#include "vesmo/branch/modules/video_coding/frame_buffer.h"

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

VCMFrameBuffer::VCMFrameBuffer() : state_(kStateEmpty), nack_count_(0), latest_packet_time_ms_(-1) {}

VCMFrameBuffer::VCMFrameBuffer(const VCMFrameBuffer& rhs)
    : VCMEncodedFrame(rhs),
      state_(rhs.state_),
      session_info_(rhs.session_info_),
      nack_count_(rhs.nack_count_),
      latest_packet_time_ms_(rhs.latest_packet_time_ms_) {
  // The base class gave the copy its own buffer, while the copied session still refers to that of
  // rhs.
  session_info_.UpdateDataPointers(rhs.buffer, buffer);
}

VCMFrameBuffer::~VCMFrameBuffer() = default;

VCMFrameBufferStateEnum VCMFrameBuffer::GetState(uint32_t& ts) const {
  ts = TimeStamp();
  return state_;
}

void VCMFrameBuffer::Reset() {
  session_info_.Reset();
  nack_count_ = 0;
  latest_packet_time_ms_ = -1;
  state_ = kStateEmpty;
  VCMEncodedFrame::Reset();
}

VCMFrameBufferEnum VCMFrameBuffer::InsertPacket(const VCMPacket& packet, int64_t time_ms,
                                                VCMDecodeErrorMode decode_error_mode, const FrameData& frame_data) {
  // Refused before any field changes; a null pointer with size 0 passes.
  if (packet.dataPtr == nullptr && packet.sizeBytes > 0) return kGeneralError;
  if (packet.dataPtr != nullptr) payload_type_ = packet.payloadType;

  if (state_ == kStateEmpty) {
    // The frame's first packet, media or not.
    timestamp = packet.timestamp;
    ntpTimeMs = packet.ntp_time_ms_;
    codec_ = packet.codec;
    // An empty packet leaves the state empty, so the next packet sets timestamp and codec anew
    // until media arrives.
    if (packet.frameType != kEmptyFrame) SetState(kStateIncomplete);
  }

  const size_t required_size = Length() + VCMSessionInfo::BytesInFrame(packet);
  if (required_size > Size()) {
    // Rounds up to whole steps, so that not every packet reallocates. If the step were 100, 250
    // bytes would give (250 + 99) / 100 = 3 steps, or 300 bytes.
    const size_t steps = (required_size + kBufferIncStepSizeBytes - 1) / kBufferIncStepSizeBytes;
    const size_t new_size = steps * kBufferIncStepSizeBytes;
    if (new_size > kMaxJBFrameSizeBytes) {
      RTC_LOG(LS_ERROR) << "Failed to insert packet due to frame being too big.";
      return kSizeError;
    }
    // Saved because VerifyAndAllocate replaces buffer and frees the old block; the bytes behind
    // this address must not be read afterwards.
    const uint8_t* previous = buffer;
    VerifyAndAllocate(new_size);
    session_info_.UpdateDataPointers(previous, buffer);
  }

  if (packet.width > 0 && packet.height > 0) {
    encodedWidth = packet.width;
    encodedHeight = packet.height;
  }

  // Padding packets carry nothing codec-specific.
  if (packet.sizeBytes > 0) CopyCodecSpecific(&packet.video_header);

  const int result = session_info_.InsertPacket(packet, buffer, decode_error_mode, frame_data);
  // Negative results are refusals and return before length, packet time and rotation change;
  // otherwise the result is the number of bytes added.
  if (result == -1) return kSizeError;
  if (result == -2) return kDuplicatePacket;
  if (result == -3) return kOutOfBoundsPacket;
  length = Length() + static_cast<size_t>(result);

  latest_packet_time_ms_ = time_ms;

  if (packet.markerBit && !rotation_set_) {
    vesmo::EncodedImage::rotation = packet.video_header.rotation;
    rotation_set_ = true;
  }

  // Completeness is tested first, so that a session that is both complete and decodable is
  // reported as complete.
  if (session_info_.complete()) {
    SetState(kStateComplete);
    return kCompleteSession;
  }
  if (session_info_.decodable()) {
    SetState(kStateDecodable);
    return kDecodableSession;
  }
  return kIncomplete;
}

void VCMFrameBuffer::SetNotDecodableIfIncomplete() {
  // Assigned directly, because SetState ignores a step from decodable back to incomplete.
  if (state_ == kStateDecodable) state_ = kStateIncomplete;
  session_info_.SetNotDecodableIfIncomplete();
}

void VCMFrameBuffer::PrepareForDecode(bool continuous) {
  // MakeDecodable returns the bytes it took out. It runs before type and completeness are read, so
  // that they describe the frame as it will be decoded.
  length -= session_info_.MakeDecodable();
  frameType = session_info_.frame_type();
  completeFrame = session_info_.complete();
  missing_frame_ = !continuous;
}

void VCMFrameBuffer::SetState(VCMFrameBufferStateEnum state) {
  // Frames only move forward: empty, incomplete, decodable, complete; back to
  // empty only through Reset.
  if (state_ == state || state == kStateEmpty) return;
  if (state_ == kStateComplete) return;
  if (state == kStateIncomplete && state_ != kStateEmpty) return;
  state_ = state;
}

}  // namespace vesmo
