/*
 * Remembers timestamp, sequence number and layer ids of the last frame passed to decoding, and
 * judges later frames and packets against them. SetState records a frame; from then on
 * ContinuousFrame tells whether another can follow it, and the age tests whether one comes too
 * late. Before that nothing is old and only a key frame is continuous. The tests for a direct
 * successor work modulo the width of each id, because the ids wrap.
 */
#include "vesmo/branch/modules/video_coding/decoding_state.h"

#include "vesmo/branch/modules/video_coding/frame_buffer.h"
#include "vesmo/branch/rtc_base/sequence_number_util.h"
#include "vesmo/modules/video_coding/jitter_buffer_common.h"
#include "vesmo/modules/video_coding/packet.h"

namespace vesmo {

VCMDecodingState::VCMDecodingState() { Reset(); }

void VCMDecodingState::Reset() {
  sequence_num_ = 0;
  time_stamp_ = 0;
  picture_id_ = kNoPictureId;
  temporal_id_ = kNoTemporalIdx;
  tl0_pic_id_ = kNoTl0PicIdx;
  full_sync_ = true;
  in_initial_state_ = true;
}

bool VCMDecodingState::IsOldFrame(const VCMFrameBuffer* frame) const {
  if (in_initial_state_) return false;
  return !IsNewerTimestamp(frame->TimeStamp(), time_stamp_);
}

bool VCMDecodingState::IsOldPacket(const VCMPacket* packet) const {
  if (in_initial_state_) return false;
  return IsNewerTimestamp(time_stamp_, packet->timestamp);
}

void VCMDecodingState::SetState(const VCMFrameBuffer* frame) {
  // Has to run first: it compares the frame with the previous one's ids, which the lines below
  // overwrite.
  UpdateSyncState(frame);
  sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
  time_stamp_ = frame->TimeStamp();
  picture_id_ = frame->PictureId();
  temporal_id_ = frame->TemporalId();
  tl0_pic_id_ = frame->Tl0PicId();
  in_initial_state_ = false;
}

void VCMDecodingState::SetStateOneBack(const VCMFrameBuffer* frame) {
  // The cast wraps, so a lowest number of 0 gives 65535 and the frame itself counts as the next
  // one.
  sequence_num_ = static_cast<uint16_t>(frame->GetLowSeqNum() - 1);
  time_stamp_ = frame->TimeStamp() - 1u;
  temporal_id_ = frame->TemporalId();
  // Picture id 0 steps back to 0x7FFF, which ContinuousPictureId accepts as the predecessor of 0.
  if (frame->PictureId() != kNoPictureId) picture_id_ = frame->PictureId() == 0 ? 0x7FFF : frame->PictureId() - 1;
  if (frame->Tl0PicId() != kNoTl0PicIdx) tl0_pic_id_ = frame->Tl0PicId() == 0 ? 0xFF : frame->Tl0PicId() - 1;
  in_initial_state_ = false;
}

void VCMDecodingState::CopyFrom(const VCMDecodingState& state) { *this = state; }

bool VCMDecodingState::UpdateEmptyFrame(const VCMFrameBuffer* frame) {
  // Tests only that the frame spans a single sequence number; that it has no media is for the
  // caller to know.
  const bool empty_packet = frame->GetHighSeqNum() == frame->GetLowSeqNum();
  // Nothing to continue from yet: the frame is simply dropped.
  if (in_initial_state_ && empty_packet) return true;
  if ((empty_packet && ContinuousSeqNum(static_cast<uint16_t>(frame->GetHighSeqNum()))) ||
      ContinuousFrame(frame)) {
    // Only number and timestamp advance. Picture and layer ids stay, so the next media frame is
    // still compared with the last recorded one.
    sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
    time_stamp_ = frame->TimeStamp();
    return true;
  }
  return false;
}

void VCMDecodingState::UpdateOldPacket(const VCMPacket* packet) {
  // The timestamps must match, or a packet of another frame would move the number. The later
  // number wins: 11 after 12 changes nothing.
  if (packet->timestamp == time_stamp_) sequence_num_ = LatestSequenceNumber(packet->seqNum, sequence_num_);
}

void VCMDecodingState::UpdateSyncState(const VCMFrameBuffer* frame) {
  if (in_initial_state_) return;
  if (frame->TemporalId() == kNoTemporalIdx || frame->Tl0PicId() == kNoTl0PicIdx) {
    full_sync_ = true;
  } else if (frame->FrameType() == kVideoFrameKey || frame->LayerSync()) {
    // Once sync is lost, continuity alone does not restore it, as the next branch runs only while
    // full_sync_ holds.
    full_sync_ = true;
  } else if (full_sync_) {
    // Sync breaks when the layers continue but picture id or sequence
    // number do not.
    if (UsingPictureId(frame)) {
      full_sync_ = frame->Tl0PicId() - tl0_pic_id_ <= 1 && ContinuousPictureId(frame->PictureId());
    } else {
      full_sync_ = ContinuousSeqNum(static_cast<uint16_t>(frame->GetLowSeqNum()));
    }
  }
}

bool VCMDecodingState::ContinuousFrame(const VCMFrameBuffer* frame) const {
  // A key frame refers to nothing before it.
  if (frame->FrameType() == kVideoFrameKey) return true;
  if (in_initial_state_) return false;
  // A base layer frame with the next index continues even if upper-layer frames in between were
  // lost; sequence numbers are not consulted.
  if (ContinuousLayer(frame->TemporalId(), frame->Tl0PicId())) return true;
  // Either no temporal layers, or the base layer index must not move.
  if (frame->Tl0PicId() != tl0_pic_id_) return false;
  // Out of sync, an upper-layer frame may refer to one that was skipped, so only a layer sync
  // frame gets as far as the id tests.
  if (!full_sync_ && !frame->LayerSync()) return false;
  if (UsingPictureId(frame)) return ContinuousPictureId(frame->PictureId());
  return ContinuousSeqNum(static_cast<uint16_t>(frame->GetLowSeqNum()));
}

bool VCMDecodingState::ContinuousPictureId(int picture_id) const {
  const int next_picture_id = picture_id_ + 1;
  // After 0x7FFF, 0x8000 & 0x7FFF gives 0; after 0x7F, 0x80 & 0x7F gives 0.
  if (picture_id < picture_id_) {
    // Wrapped: 15-bit ids above 0x7F, 7-bit ones below.
    if (picture_id_ >= 0x80) return (next_picture_id & 0x7FFF) == picture_id;
    return (next_picture_id & 0x7F) == picture_id;
  }
  return next_picture_id == picture_id;
}

bool VCMDecodingState::ContinuousSeqNum(uint16_t seq_num) const {
  // Without the cast the sum after 65535 would be the int 65536 and 0 would never match.
  return seq_num == static_cast<uint16_t>(sequence_num_ + 1);
}

bool VCMDecodingState::ContinuousLayer(int temporal_id, int tl0_pic_id) const {
  if (temporal_id == kNoTemporalIdx || tl0_pic_id == kNoTl0PicIdx) return false;
  // The first frame with temporal layers must start from the base layer.
  if (tl0_pic_id_ == kNoTl0PicIdx && temporal_id_ == kNoTemporalIdx && temporal_id == 0) return true;
  if (temporal_id != 0) return false;
  // Eight bits wide, so index 0 follows 255.
  return static_cast<uint8_t>(tl0_pic_id_ + 1) == tl0_pic_id;
}

bool VCMDecodingState::UsingPictureId(const VCMFrameBuffer* frame) const {
  // Both sides need an id; otherwise the callers fall back to sequence numbers.
  return frame->PictureId() != kNoPictureId && picture_id_ != kNoPictureId;
}

}  // namespace vesmo
