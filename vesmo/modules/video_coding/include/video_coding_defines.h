// Result codes and callbacks the video coding parts share.
#ifndef VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
#define VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_

#include <cstdint>
#include <vector>

#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

// Results of the video coding module and its receive side.
constexpr int32_t VCM_FLUSH_INDICATOR = 4;
constexpr int32_t VCM_NO_FRAME_DECODED = 3;
constexpr int32_t VCM_REQUEST_SLI = 2;
constexpr int32_t VCM_MISSING_CALLBACK = 1;
constexpr int32_t VCM_OK = 0;
constexpr int32_t VCM_GENERAL_ERROR = -1;
constexpr int32_t VCM_PARAMETER_ERROR = -4;
constexpr int32_t VCM_UNINITIALIZED = -7;
constexpr int32_t VCM_NO_CODEC_REGISTERED = -8;
constexpr int32_t VCM_JITTER_BUFFER_ERROR = -9;
constexpr int32_t VCM_ERROR_REQUEST_SLI = -12;
constexpr int32_t VCM_NOT_IMPLEMENTED = -20;

// Where the receive side's NACK batches go (the receive channel).
class NackSender {
 public:
  virtual void SendNack(const std::vector<uint16_t>& sequence_numbers) = 0;

 protected:
  virtual ~NackSender() = default;
};

// Where the receive side's key-frame requests go (the receive channel).
class KeyFrameRequestSender {
 public:
  virtual void RequestKeyFrame() = 0;

 protected:
  virtual ~KeyFrameRequestSender() = default;
};

// Asks the sender for the listed packets again.
class VCMPacketRequestCallback {
 public:
  virtual int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) = 0;

 protected:
  virtual ~VCMPacketRequestCallback() = default;
};

// Receive statistics of one stream, from the jitter buffer and the video
// receiver.
class VCMReceiveStatisticsCallback {
 public:
  virtual void OnReceiveRatesUpdated(uint32_t bitRate, uint32_t frameRate) = 0;
  virtual void OnDiscardedPacketsUpdated(int discarded_packets) = 0;
  virtual void OnFrameCountsUpdated(const FrameCounts& frame_counts) = 0;

 protected:
  virtual ~VCMReceiveStatisticsCallback() = default;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
