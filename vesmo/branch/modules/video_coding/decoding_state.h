// What the receive side remembers of the last frame handed to decoding, and
// the continuity and age tests made against it.
#ifndef VESMO_BRANCH_MODULES_VIDEO_CODING_DECODING_STATE_H_
#define VESMO_BRANCH_MODULES_VIDEO_CODING_DECODING_STATE_H_

#include <cstdint>

namespace vesmo {

class VCMFrameBuffer;
class VCMPacket;

class VCMDecodingState {
 public:
  VCMDecodingState();

  // A frame whose timestamp is not newer than the last decoded one.
  bool IsOldFrame(const VCMFrameBuffer* frame) const;
  // A packet whose timestamp is older than the last decoded one; one of the
  // last decoded frame itself is not old.
  bool IsOldPacket(const VCMPacket* packet) const;
  // A key frame always is; from the initial state nothing else. Afterwards by
  // temporal layer or picture id where the codec has them, otherwise when
  // the frame's lowest sequence number follows the last decoded highest one.
  bool ContinuousFrame(const VCMFrameBuffer* frame) const;
  // The frame was handed to decoding.
  void SetState(const VCMFrameBuffer* frame);
  // As if the frame before this one had been decoded.
  void SetStateOneBack(const VCMFrameBuffer* frame);
  void CopyFrom(const VCMDecodingState& state);
  // A frame without media that continues the state moves the state past it;
  // true when the frame can be dropped.
  bool UpdateEmptyFrame(const VCMFrameBuffer* frame);
  // A late packet of the last decoded frame moves the last sequence number.
  void UpdateOldPacket(const VCMPacket* packet);
  void SetSeqNum(uint16_t new_seq_num) { sequence_num_ = new_seq_num; }
  void Reset();

  uint32_t time_stamp() const { return time_stamp_; }
  uint16_t sequence_num() const { return sequence_num_; }
  bool in_initial_state() const { return in_initial_state_; }
  // Every temporal layer may be decoded.
  bool full_sync() const { return full_sync_; }

 private:
  void UpdateSyncState(const VCMFrameBuffer* frame);
  bool ContinuousPictureId(int picture_id) const;
  bool ContinuousSeqNum(uint16_t seq_num) const;
  bool ContinuousLayer(int temporal_id, int tl0_pic_id) const;
  bool UsingPictureId(const VCMFrameBuffer* frame) const;

  uint16_t sequence_num_;
  uint32_t time_stamp_;
  int picture_id_;
  int temporal_id_;
  int tl0_pic_id_;
  bool full_sync_;
  bool in_initial_state_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_CODING_DECODING_STATE_H_
