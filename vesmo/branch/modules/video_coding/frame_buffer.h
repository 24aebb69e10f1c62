// One frame of the jitter buffer: the packets of one RTP timestamp, their
// assembled bytes and the frame's state.
#ifndef VESMO_BRANCH_MODULES_VIDEO_CODING_FRAME_BUFFER_H_
#define VESMO_BRANCH_MODULES_VIDEO_CODING_FRAME_BUFFER_H_

#include <cstdint>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/modules/video_coding/jitter_buffer_common.h"
#include "vesmo/modules/video_coding/packet.h"
#include "vesmo/modules/video_coding/session_info.h"

namespace vesmo {

class VCMFrameBuffer : public VCMEncodedFrame {
 public:
  VCMFrameBuffer();
  VCMFrameBuffer(const VCMFrameBuffer& rhs);
  ~VCMFrameBuffer() override;

  // Empties the frame for reuse; the bytes stay allocated.
  void Reset();

  // Adds the packet received at time_ms. The frame's buffer grows in steps of
  // kBufferIncStepSizeBytes up to kMaxJBFrameSizeBytes.
  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, int64_t time_ms, VCMDecodeErrorMode decode_error_mode,
                                  const FrameData& frame_data);

  VCMFrameBufferStateEnum GetState() const { return state_; }
  VCMFrameBufferStateEnum GetState(uint32_t& timestamp) const;
  // Removes the NAL units an incomplete frame cannot decode, takes frame type
  // and completeness from the packets, and marks a frame that does not follow
  // the last decoded one as following a missing frame.
  void PrepareForDecode(bool continuous);

  bool IsRetransmitted() const { return session_info_.session_nack(); }
  bool IsSessionComplete() const { return session_info_.complete(); }
  bool HaveFirstPacket() const { return session_info_.HaveFirstPacket(); }
  bool HaveLastPacket() const { return session_info_.HaveLastPacket(); }
  int NumPackets() const { return session_info_.NumPackets(); }
  // Marks a decodable but incomplete frame not decodable again.
  void SetNotDecodableIfIncomplete();

  // Lowest and highest sequence number of the frame, -1 when it has none.
  int32_t GetLowSeqNum() const { return session_info_.LowSequenceNumber(); }
  int32_t GetHighSeqNum() const { return session_info_.HighSequenceNumber(); }

  int PictureId() const { return session_info_.PictureId(); }
  int TemporalId() const { return session_info_.TemporalId(); }
  bool LayerSync() const { return session_info_.LayerSync(); }
  int Tl0PicId() const { return session_info_.Tl0PicId(); }
  bool NonReference() const { return session_info_.NonReference(); }

  // Packets of this frame that arrived after they were asked for again.
  void IncrementNackCount() { ++nack_count_; }
  int16_t GetNackCount() const { return static_cast<int16_t>(nack_count_); }

  // Clock time of the frame's latest packet, -1 before the first.
  int64_t LatestPacketTimeMs() const { return latest_packet_time_ms_; }

  // The frame type its packets give (before PrepareForDecode as well).
  vesmo::FrameType FrameType() const { return session_info_.frame_type(); }

 private:
  void SetState(VCMFrameBufferStateEnum state);

  VCMFrameBufferStateEnum state_;
  VCMSessionInfo session_info_;
  uint16_t nack_count_;
  int64_t latest_packet_time_ms_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_CODING_FRAME_BUFFER_H_
