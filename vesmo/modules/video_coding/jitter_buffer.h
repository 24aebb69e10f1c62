// The jitter buffer of one video receive stream: assembles received packets
// into frames ordered by RTP timestamp, decides which frames continue the last
// decoded one, hands frames to the decoding thread, tracks missing packets to
// decide when a key frame is needed, and hosts the stream's NACK module.
#ifndef VESMO_MODULES_VIDEO_CODING_JITTER_BUFFER_H_
#define VESMO_MODULES_VIDEO_CODING_JITTER_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "vesmo/branch/modules/video_coding/decoding_state.h"
#include "vesmo/branch/modules/video_coding/frame_list.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/sequence_number_util.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/modules/video_coding/jitter_buffer_common.h"
#include "vesmo/modules/video_coding/jitter_delay_estimator.h"

namespace vesmo {

class Clock;
class NackModule;
class VCMEncodedFrame;
class VCMFrameBuffer;
class VCMPacket;

// The process-wide continuity switch: every new video stream sets it to the
// value it was created with (non-zero = on; off until the first stream).
// While it is on, a frame that is complete or decodable but does not continue
// the last decoded one is held back with the incomplete frames; while it is
// off, such a frame is handed to decoding as it is. Any thread may set it.
void SetVideoStreamMode(uint8_t mode);

// Every public operation holds the buffer's one (recursive) lock for its
// whole body, except Process and TimeUntilNextProcess, which take none;
// NextCompleteTimestamp releases it while it waits. Packets arrive on the
// thread that delivers the stream's RTP; frames leave on the decoding thread;
// GetNackList, Process and TimeUntilNextProcess come from the module process
// thread. The NACK module is called with the lock held (except from Process
// and TimeUntilNextProcess).
class VCMJitterBuffer {
 public:
  static constexpr int64_t kDefaultRttMs = 200;
  // Frames that do not continue the last decoded one may span this much
  // (90 kHz ticks, 1.5 s) in kNoNack mode before a key frame is asked for.
  static constexpr int32_t kMaxDiscontinuousDuration90kHz = 135000;
  // Statistics are reported only for streams that ran this long.
  static constexpr int64_t kMinStatsRunTimeMs = 10000;

  // The NACK module is created when at least one sender is given.
  VCMJitterBuffer(Clock* clock, std::unique_ptr<EventWrapper> event, NackSender* nack_sender = nullptr,
                  KeyFrameRequestSender* keyframe_request_sender = nullptr);
  ~VCMJitterBuffer();
  VCMJitterBuffer(const VCMJitterBuffer&) = delete;
  VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

  void Start();
  // Frees every frame for reuse and wakes a waiting NextCompleteTimestamp.
  void Stop();
  bool Running() const;
  // Empties both frame lists; waits for a key frame again. The jitter delay
  // stays.
  void Flush();

  // Complete key and delta frames since Start.
  FrameCounts FrameStatistics() const;
  int num_packets() const;
  int num_duplicated_packets() const;
  int num_discarded_packets() const;

  // Frames per second and bits per second since the previous call (at least
  // one second back; the frame rate is averaged with the previous value).
  void IncomingRateStatistics(unsigned int* framerate, unsigned int* bitrate);

  // True when the next frame is complete and continuous, or when there is
  // at most one incomplete frame and nothing decodable.
  bool CompleteSequenceWithNextFrame();

  // Waits at most max_wait_time_ms until the oldest decodable frame is
  // complete; false when there is none by then or the buffer stops.
  bool NextCompleteTimestamp(uint32_t max_wait_time_ms, uint32_t* timestamp);
  // The oldest frame that may be decoded although incomplete; never in
  // kNoErrors mode.
  bool NextMaybeIncompleteTimestamp(uint32_t* timestamp);

  // Takes the frame with this timestamp out for decoding; null when there is
  // none or the buffer is stopped. The decoder gives it back with
  // ReleaseFrame.
  VCMEncodedFrame* ExtractAndSetDecode(uint32_t timestamp);
  void ReleaseFrame(VCMEncodedFrame* frame);

  // The frame's latest packet time; retransmitted when a packet of it was
  // asked for again.
  int64_t LastPacketTime(const VCMEncodedFrame* frame, bool* retransmitted) const;

  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, bool* retransmitted);

  // The jitter delay of the frames handed to decoding.
  uint32_t EstimatedJitterMs();

  void UpdateRtt(int64_t rtt_ms);

  // kNoNack forgets the missing packets. The thresholds are -1 when unused.
  void SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms, int64_t high_rtt_nack_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms);
  VCMNackMode nack_mode() const;

  // The missing packets to ask for again; empty while a NACK module exists
  // (it asks itself). request_key_frame tells whether only a key frame helps.
  std::vector<uint16_t> GetNackList(bool* request_key_frame);

  void SetDecodeErrorMode(VCMDecodeErrorMode error_mode);
  VCMDecodeErrorMode decode_error_mode() const;

  // Timestamps of the oldest and newest decodable frame, both 0 when there
  // is none.
  void RenderBufferSize(uint32_t* timestamp_start, uint32_t* timestamp_end);

  void RegisterStatsCallback(VCMReceiveStatisticsCallback* callback);

  // A sequence number of the stream that carries no media (FEC inside RED).
  void OnReceivedSequenceNumber(uint16_t seq_num);

  int64_t TimeUntilNextProcess();
  void Process();

  // The NACK module's loss figure; -1 without a NACK module.
  float GetNackRatio();

  // Where the frames are, for tests.
  struct Occupancy {
    size_t decodable_frames;
    size_t incomplete_frames;
    size_t free_frames;
    int frames_created;
  };
  Occupancy OccupancyForTesting() const;

 private:
  struct SequenceNumberLessThan {
    bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
  };
  using SequenceNumberSet = std::set<uint16_t, SequenceNumberLessThan>;

  VCMFrameBufferEnum InsertPacketInternal(const VCMPacket& packet, bool* retransmitted);
  void CountInsertionResult(VCMFrameBufferEnum result);

  // Finds or makes the frame for the packet; frame_list is the list it came
  // from (null for a free frame).
  VCMFrameBufferEnum GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame, FrameList** frame_list);
  VCMFrameBuffer* GetEmptyFrame();
  bool TryToIncreaseJitterBufferSize();
  // Drops frames from the front up to the next key frame; true when one was
  // found.
  bool RecycleFramesUntilKeyFrame();

  bool IsContinuousInState(const VCMFrameBuffer& frame, const VCMDecodingState& decoding_state) const;
  bool IsContinuous(const VCMFrameBuffer& frame) const;
  void FindAndInsertContinuousFrames(const VCMFrameBuffer& new_frame);
  void FindAndInsertContinuousFramesWithState(const VCMDecodingState& original_decoded_state);
  VCMFrameBuffer* NextFrame() const;
  // Timestamp span of the frames that cannot be decoded yet.
  int32_t NonContinuousOrIncompleteDuration() const;
  uint16_t EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const;

  bool UpdateNackList(uint16_t sequence_number);
  bool TooLargeNackList() const;
  bool HandleTooLargeNackList();
  bool MissingTooOldPacket(uint16_t latest_sequence_number) const;
  bool HandleTooOldPackets(uint16_t latest_sequence_number);
  void DropPacketsFromNackList(uint16_t last_decoded_sequence_number);

  void CleanUpOldOrEmptyFrames();
  bool IsPacketRetransmitted(const VCMPacket& packet) const;
  void CountFrame(const VCMFrameBuffer& frame);
  void UpdateAveragePacketsPerFrame(int current_number_packets);
  void UpdateHistograms();

  Clock* const clock_;
  CriticalSection crit_sect_;
  bool running_ = false;
  const std::unique_ptr<EventWrapper> frame_event_;
  const std::unique_ptr<NackModule> nack_module_;

  // Every frame ever created; the lists below only point into it.
  std::vector<std::unique_ptr<VCMFrameBuffer>> all_frames_;
  UnorderedFrameList free_frames_;
  FrameList decodable_frames_;
  FrameList incomplete_frames_;
  int max_number_of_frames_ = 0;

  VCMDecodingState last_decoded_state_;
  bool first_packet_since_reset_ = true;

  // Receive statistics.
  VCMReceiveStatisticsCallback* stats_callback_ = nullptr;
  FrameCounts receive_statistics_;
  unsigned int incoming_frame_rate_ = 0;
  unsigned int incoming_frame_count_ = 0;
  int64_t time_last_incoming_frame_count_ = 0;
  unsigned int incoming_bit_count_ = 0;
  unsigned int incoming_bit_rate_ = 0;
  int num_consecutive_old_packets_ = 0;
  int num_packets_ = 0;
  int num_duplicated_packets_ = 0;
  int num_discarded_packets_ = 0;
  int64_t time_first_packet_ms_ = 0;

  // What InsertPacket returned, since construction, for the stop line;
  // "error" counts kGeneralError, kTimeStampError and kSizeError.
  int num_complete_ = 0;
  int num_error_ = 0;
  int num_decodable_ = 0;
  int num_incomplete_ = 0;
  int num_flush_indicator_ = 0;

  JitterDelayEstimator jitter_delay_;
  int64_t rtt_ms_ = kDefaultRttMs;

  // NACK and retransmissions.
  VCMNackMode nack_mode_ = kNoNack;
  int64_t low_rtt_nack_threshold_ms_ = -1;
  int64_t high_rtt_nack_threshold_ms_ = -1;
  SequenceNumberSet missing_sequence_numbers_;
  uint16_t latest_received_sequence_number_ = 0;
  size_t max_nack_list_size_ = 0;
  int max_packet_age_to_nack_ = 0;
  int max_incomplete_time_ms_ = 0;

  VCMDecodeErrorMode decode_error_mode_ = kNoErrors;
  // Rolling average of the packets of complete frames, for the selective
  // errors rule.
  float average_packets_per_frame_ = 0.0f;
  int frame_counter_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_JITTER_BUFFER_H_
