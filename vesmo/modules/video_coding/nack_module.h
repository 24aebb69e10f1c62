// Requests lost video packets of one receive stream again, with per-packet
// retry limits that depend on the distance from the newest key frame and on
// how hard retransmission has had to work lately.
#ifndef VESMO_MODULES_VIDEO_CODING_NACK_MODULE_H_
#define VESMO_MODULES_VIDEO_CODING_NACK_MODULE_H_

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/sequence_number_util.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/modules/video_coding/packet.h"

namespace vesmo {

class Clock;

// Every operation holds the module's lock for its whole body, except that
// Process hands its batch to the NACK sender after releasing it. A batch
// built on packet arrival and a key-frame request go out under the lock (and
// so under the jitter buffer's, which calls in holding it): the senders must
// not call back into the module or the jitter buffer.
class NackModule : public Module {
 public:
  enum class Mode { kNormal, kStorm };

  // Wrap-aware "a before b" on sequence numbers, the order of every list here.
  struct SeqNumBefore {
    bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
  };

  // The packets received so far of the newest key frame (by RTP timestamp).
  class KeyFramePacketTracker {
   public:
    void OnPacket(const VCMPacket& packet);
    // Distance of a missing sequence number from the tracked key frame,
    // 0 (inside it) to kMaxDistance (far away, or nothing tracked).
    int Distance(uint16_t seq_num) const;

   private:
    uint32_t timestamp_ = 0;
    // Sequence number -> first packet of its frame.
    std::map<uint16_t, bool, SeqNumBefore> packets_;
  };

  static constexpr size_t kMaxNackPackets = 1000;
  // Sequence numbers further back than this are forgotten.
  static constexpr uint16_t kMaxPacketAge = 10000;
  static constexpr int64_t kProcessIntervalMs = 10;
  static constexpr int64_t kMinResendIntervalMs = 20;
  // An entry that has used up its retries leaves once it is older than this.
  static constexpr int64_t kMaxEntryLifetimeMs = 1200;
  static constexpr int64_t kStatisticsWindowMs = 2000;
  static constexpr int64_t kInitialRttMs = 20;
  static constexpr int kMaxDistance = 20;
  // Requests from which an entry counts as a large retry.
  static constexpr int64_t kLargeRetries = 5;
  static constexpr float kStormLargeRetryShare = 0.4f;
  static constexpr float kStormMeanRetries = 5.0f;
  static constexpr uint32_t kNormalMaxNackNum = 40;
  static constexpr uint32_t kNormalMinNackNum = 30;
  static constexpr uint32_t kStormMaxNackNum = 40;
  static constexpr uint32_t kStormMinNackNum = 0;
  // Limits right after a storm, growing back by the steps each window.
  static constexpr uint32_t kRecoveryMaxNackNum = 20;
  static constexpr uint32_t kRecoveryMinNackNum = 15;
  static constexpr uint32_t kMaxNackNumStep = 20;
  static constexpr uint32_t kMinNackNumStep = 15;

  // Either sender may be null.
  NackModule(Clock* clock, NackSender* nack_sender, KeyFrameRequestSender* keyframe_request_sender);
  ~NackModule() override;
  NackModule(const NackModule&) = delete;
  NackModule& operator=(const NackModule&) = delete;

  void OnReceivedPacket(const VCMPacket& packet);
  // A sequence number of the stream that carries no media for the jitter
  // buffer (FEC inside RED).
  void OnReceivedSequenceNumber(uint16_t seq_num);
  // Forgets the missing packets and key frames at or before seq_num.
  void ClearUpTo(uint16_t seq_num);
  void UpdateRtt(int64_t rtt_ms);
  void Clear();
  void Stop();

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // Missing ÷ advanced sequence numbers of the last finished window.
  float NackRatio() const;

  // A copy of the module's state, for tests.
  struct State {
    bool running;
    bool initialized;
    int64_t rtt_ms;
    uint16_t newest_seq_num;
    int64_t next_process_time_ms;
    // Sequence number -> retries, oldest first.
    std::vector<std::pair<uint16_t, int64_t>> nack_list;
    std::vector<uint16_t> keyframe_list;
    std::vector<int32_t> retired_retries;
    uint32_t missing_count;
    uint32_t advanced_count;
    int64_t last_statistics_time_ms;
    float nack_ratio;
    float avg_large_retries;
    float ave_retries;
    Mode mode;
    uint32_t max_nack_num;
    uint32_t min_nack_num;
    int32_t storm_exit_count;
  };
  State StateForTesting() const;

 private:
  struct NackInfo {
    uint16_t seq_num = 0;
    uint16_t send_at_seq_num = 0;
    int64_t created_at_time = 0;
    int64_t sent_at_time = -1;
    int64_t retries = 0;
    // Its retries were used up once: a key frame was asked for then.
    bool exhausted = false;
  };
  enum class BatchRule { kBySeqNum, kByTime };

  using NackList = std::map<uint16_t, NackInfo, SeqNumBefore>;

  // The shared body of a received packet and a sequence-number notice.
  void OnSequenceNumber(uint16_t seq_num, bool is_keyframe);
  void AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end);
  bool RemovePacketsUntilKeyFrame();
  // Removes the entry; its retries go to the retired list when above 0.
  NackList::iterator RetireEntry(NackList::iterator it);
  int RetryLimit(uint16_t seq_num) const;
  std::vector<uint16_t> GetNackBatch(BatchRule rule);
  // True when the last batch gave up on packets and no key frame has been
  // asked for within an entry lifetime; the request is then counted as made.
  bool TakeGiveUpKeyFrameRequest(int64_t now_ms);
  void CloseStatisticsWindow(int64_t now_ms);

  Clock* const clock_;
  NackSender* const nack_sender_;
  KeyFrameRequestSender* const keyframe_request_sender_;

  CriticalSection crit_;
  NackList nack_list_;
  std::set<uint16_t, SeqNumBefore> keyframe_list_;
  std::vector<int32_t> retired_retries_;
  KeyFramePacketTracker keyframe_tracker_;
  bool running_ = true;
  bool initialized_ = false;
  int64_t rtt_ms_ = kInitialRttMs;
  uint16_t newest_seq_num_ = 0;
  int64_t next_process_time_ms_ = -1;
  uint32_t missing_count_ = 0;
  uint32_t advanced_count_ = 0;
  int64_t last_statistics_time_ms_;
  float nack_ratio_ = 0.0f;
  float avg_large_retries_ = 0.0f;
  float ave_retries_ = 0.0f;
  Mode mode_ = Mode::kNormal;
  uint32_t max_nack_num_ = kNormalMaxNackNum;
  uint32_t min_nack_num_ = kNormalMinNackNum;
  int32_t storm_exit_count_ = 0;
  bool gave_up_ = false;
  int64_t give_up_request_ms_ = -1;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_NACK_MODULE_H_
