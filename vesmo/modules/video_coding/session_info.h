// The packets of one frame in sequence-number order, the frame's bytes built
// from them, and whether the frame is complete or may be decoded anyway.
#ifndef VESMO_MODULES_VIDEO_CODING_SESSION_INFO_H_
#define VESMO_MODULES_VIDEO_CODING_SESSION_INFO_H_

#include <cstddef>
#include <cstdint>
#include <list>

#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/modules/video_coding/jitter_buffer_common.h"
#include "vesmo/modules/video_coding/packet.h"

namespace vesmo {

// No lock of its own: the jitter buffer's lock guards it.
class VCMSessionInfo {
 public:
  VCMSessionInfo();

  // Moves the packets' data pointers along with a frame buffer that was
  // reallocated.
  void UpdateDataPointers(const uint8_t* old_base_ptr, const uint8_t* new_base_ptr);
  void Reset();

  // Adds the packet and writes its payload into frame_buffer, which must have
  // room for BytesInFrame(packet) more bytes behind SessionLength(). Returns
  // the bytes added (0 for a packet without media), -1 when the frame holds
  // its maximum of packets, -2 for a duplicate, -3 for a packet outside the
  // frame's first and last packet.
  int InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer, VCMDecodeErrorMode decode_error_mode,
                   const FrameData& frame_data);
  // Bytes the packet takes in the frame buffer: its payload with start codes
  // and NAL header byte, a STAP-A unpacked.
  static size_t BytesInFrame(const VCMPacket& packet);

  bool complete() const { return complete_; }
  bool decodable() const { return decodable_; }

  // Deletes the data of NAL units that lost a packet (their packets stay,
  // empty) and closes the gaps; returns the bytes deleted.
  size_t MakeDecodable();
  void SetNotDecodableIfIncomplete() { decodable_ = false; }

  size_t SessionLength() const;
  int NumPackets() const { return static_cast<int>(packets_.size()); }
  bool HaveFirstPacket() const { return !packets_.empty() && first_packet_seq_num_ != -1; }
  bool HaveLastPacket() const { return !packets_.empty() && last_packet_seq_num_ != -1; }
  bool session_nack() const { return session_nack_; }
  FrameType frame_type() const { return frame_type_; }
  // Lowest media sequence number; of the empty packets when there is no media.
  int LowSequenceNumber() const;
  // Highest sequence number, media or empty.
  int HighSequenceNumber() const;
  int first_packet_count() const { return first_packet_count_; }

  int PictureId() const;
  int TemporalId() const;
  bool LayerSync() const;
  int Tl0PicId() const;
  bool NonReference() const;

 private:
  using PacketList = std::list<VCMPacket>;
  using PacketIterator = PacketList::iterator;

  void InformOfEmptyPacket(uint16_t seq_num);
  size_t InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it);
  void ShiftSubsequentPackets(PacketIterator it, ptrdiff_t steps_to_shift);
  PacketIterator FindNaluEnd(PacketIterator packet_it);
  size_t DeletePacketData(PacketIterator start, PacketIterator end);
  void UpdateCompleteSession(VideoCodecType codec);
  void UpdateDecodableSession(const FrameData& frame_data);
  static bool InSequence(const PacketIterator& it, const PacketIterator& prev_it);

  bool session_nack_;
  bool complete_;
  bool decodable_;
  FrameType frame_type_;
  PacketList packets_;  // media packets, oldest sequence number first
  int empty_seq_num_low_;
  int empty_seq_num_high_;
  // The packet that starts the frame and the one with the marker bit; not
  // necessarily the front and back of the list, packets come out of order.
  int first_packet_seq_num_;
  int last_packet_seq_num_;
  // H.264 packets that start a NAL unit: a key frame needs its parameter
  // sets, so one start alone is not a whole key frame.
  int first_packet_count_;
  bool has_stap_a_;
  // Never set: no packet reaches a session marked H.265.
  bool has_ap_;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_SESSION_INFO_H_
