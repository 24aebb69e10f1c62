// Enumerations and limits the jitter buffer shares with its frames and their
// sessions.
#ifndef VESMO_MODULES_VIDEO_CODING_JITTER_BUFFER_COMMON_H_
#define VESMO_MODULES_VIDEO_CODING_JITTER_BUFFER_COMMON_H_

#include <cstddef>
#include <cstdint>

namespace vesmo {

// Used to estimate the rolling average of packets per frame.
constexpr float kFastConvergeMultiplier = 0.4f;
constexpr float kNormalConvergeMultiplier = 0.2f;

enum { kMaxNumberOfFrames = 300 };
enum { kStartNumberOfFrames = 6 };
enum { kMaxVideoDelayMs = 10000 };
enum { kFastConvergeThreshold = 5 };

enum VCMJitterBufferEnum {
  kMaxConsecutiveOldPackets = 300,
  kMaxPacketsInSession = 1400,
  kBufferIncStepSizeBytes = 30000,  // a frame's payload buffer grows by this much
  kMaxJBFrameSizeBytes = 4000000    // and never beyond this
};

// Result of inserting one packet into the jitter buffer or one of its frames.
enum VCMFrameBufferEnum {
  kOutOfBoundsPacket = -7,
  kNotInitialized = -6,
  kOldPacket = -5,
  kGeneralError = -4,
  kFlushIndicator = -3,  // the buffer was flushed, or waits for a key frame
  kTimeStampError = -2,
  kSizeError = -1,
  kNoError = 0,
  kIncomplete = 1,
  kCompleteSession = 3,
  kDecodableSession = 4,  // incomplete, but may be decoded
  kDuplicatePacket = 5
};

enum VCMFrameBufferStateEnum {
  kStateEmpty,       // taken from the free list, no packet yet
  kStateIncomplete,  // holds one or more packets
  kStateComplete,    // holds every packet from its first to its last
  kStateDecodable    // incomplete, but may be decoded with errors
};

enum { kH264StartCodeLengthBytes = 4 };

// How a packet's payload relates to a NAL unit (or a whole frame).
enum VCMNaluCompleteness {
  kNaluUnset = 0,
  kNaluComplete = 1,    // the packet holds whole units
  kNaluStart = 2,       // the first packet of a unit
  kNaluIncomplete = 3,  // neither first nor last
  kNaluEnd = 4,         // the last packet of a unit
};

// Whether the jitter buffer tracks missing packets.
enum VCMNackMode { kNack, kNoNack };

// Whether frames may be handed to the decoder before they are complete.
enum VCMDecodeErrorMode {
  kNoErrors,         // only complete frames
  kSelectiveErrors,  // frames judged decodable by the session's rule
  kWithErrors        // any frame
};

// Codec-specific header values that mean "absent".
constexpr int kNoPictureId = -1;
constexpr int kNoTl0PicIdx = -1;
constexpr int kNoTemporalIdx = 0xFF;  // the header field is 8-bit

// What a frame's packet insertion needs to know of its receiver.
struct FrameData {
  int64_t rtt_ms = 0;
  float rolling_average_packets_per_frame = 0.0f;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_JITTER_BUFFER_COMMON_H_
