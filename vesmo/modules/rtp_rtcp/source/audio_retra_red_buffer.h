// The receive side of audio retransmission: a packet whose two-byte header
// extension repeats earlier frames (IDs 240 to 254) is turned back into one
// RTP packet per frame, and all of them wait, ordered by RTP timestamp, to be
// processed as if they had come from the network.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_AUDIO_RETRA_RED_BUFFER_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_AUDIO_RETRA_RED_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {

// A received or rebuilt packet: its parsed header and its bytes.
struct ReceivedRtpPacket {
  RTPHeader header;
  std::vector<uint8_t> bytes;
};

// Not locked: its owner uses it from one thread.
class AudioRetraRedBuffer {
 public:
  // A rebuilt packet never needs more: the fixed header, 15 CSRCs and the
  // 8-byte extension block take 80 bytes, an element at most 255.
  static constexpr size_t kRebuiltPacketCapacity = 1500;
  // RTP timestamp units between frames when the caller gives 0.
  static constexpr int32_t kDefaultFrameStep = 480;
  // The one element of a rebuilt packet's extension block: the audio level.
  static constexpr uint8_t kRebuiltAudioLevelId = 1;

  AudioRetraRedBuffer() = default;
  AudioRetraRedBuffer(const AudioRetraRedBuffer&) = delete;
  AudioRetraRedBuffer& operator=(const AudioRetraRedBuffer&) = delete;

  // Rebuilds the k-th earlier frame of the header's redundancy list as the
  // packet k sequence numbers and k frame steps before the carrier, oldest
  // first, then queues the carrier itself when its bytes are given (not
  // null, not empty) with its redundancy marks cleared. 0.
  int32_t InsertUnpacked(const RTPHeader& header, const uint8_t* packet, size_t length, int32_t frame_step);
  // Queues one record under its RTP timestamp, replacing one of the same
  // timestamp. The bytes may be absent. 0.
  int32_t Insert(const RTPHeader& header, const uint8_t* packet, size_t length);
  // 1 when empty; otherwise 0 and the record with the smallest timestamp,
  // taken out.
  int PopOldest(RTPHeader* header, std::vector<uint8_t>* bytes);
  void Clear();

  size_t size() const { return packets_.size(); }
  // RTP timestamp and sequence number of the last record taken out; 0
  // before any.
  uint32_t last_popped_timestamp() const { return last_popped_timestamp_; }
  uint16_t last_popped_sequence_number() const { return last_popped_sequence_number_; }

 private:
  std::map<uint32_t, ReceivedRtpPacket> packets_;  // by RTP timestamp, unsigned order
  uint32_t last_popped_timestamp_ = 0;
  uint16_t last_popped_sequence_number_ = 0;
};

// The voice receive channel's name for it.
using AudioRetransmissionRedUnpacker = AudioRetraRedBuffer;

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_AUDIO_RETRA_RED_BUFFER_H_
