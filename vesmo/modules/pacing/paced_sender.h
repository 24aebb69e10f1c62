#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_packet_sender.h"

namespace vesmo {

class BitrateProber;
class Clock;
class IntervalBudget;

namespace paced_sender {
class PacketQueue;
struct Packet;
}  // namespace paced_sender

// Keeps the RTP packets of a stream (their identity and size; the bytes stay
// in the sender's history) and lets them out at the pacing rate, driven by
// the stream's "VideoPacerThread". High-priority packets (audio, key frames)
// go first and pass a paused pacer. The priority values are those of
// RtpPacketSender.
class PacedSender : public Module, public RtpPacketSender {
 public:
  // Where the packets leave: the packet router.
  class Callback {
   public:
    // True when the packet went out (or is no longer anyone's); false puts
    // it back for the next run.
    virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                                  bool retransmission) = 0;
    // Bytes of padding actually sent.
    virtual size_t TimeToSendPadding(size_t bytes) = 0;

   protected:
    virtual ~Callback() = default;
  };

  // The pacing rate the streams set: this times the target bitrate.
  static constexpr float kDefaultPaceMultiplier = 2.5f;
  // The encoder stops taking frames while the expected queue time is above
  // this.
  static constexpr int64_t kMaxQueueLengthMs = 500;
  static constexpr size_t kMinProbePacketSize = 200;
  // Process runs at least this far apart; no run spends more time of budget
  // than kMaxIntervalTimeMs, however long it was late.
  static constexpr int64_t kMinPacketLimitMs = 5;
  static constexpr int64_t kMaxIntervalTimeMs = 30;
  // A queue holding more bytes than this takes no more packets.
  static constexpr uint64_t kMaxQueueBytes = 999999;
  // Of a run of refused packets the 1st, 401st, 801st ... are logged.
  static constexpr int kDropLogInterval = 400;
  // Average queue times above which the media rate is raised to drain the
  // queue: at once (queued bits per ms) or by half.
  static constexpr int64_t kOldQueueMs = 300;
  static constexpr int64_t kAgingQueueMs = 100;
  static constexpr double kAgingQueueFactor = 1.5;

  // bitrate_kbps: the target (probing starts from it); max_bitrate_kbps: the
  // pacing rate; min_bitrate_kbps: the padding rate.
  PacedSender(Clock* clock, Callback* callback, int bitrate_kbps, int max_bitrate_kbps, int min_bitrate_kbps);
  ~PacedSender() override;
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  // While paused only high-priority packets leave.
  void Pause();
  void Resume();
  // On by default; off stops a running probe.
  void SetProbingEnabled(bool enabled);

  void UpdateBitrate(int bitrate_kbps, int max_bitrate_kbps, int min_bitrate_kbps);

  // From the RTP sender on encoder and network threads. The queue time of a
  // packet is when it arrives here; capture_time_ms is not used. bytes: the
  // payload size.
  void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                    size_t bytes, bool retransmission) override;

  // Queued bytes x 8 / pacing rate.
  int64_t ExpectedQueueTimeMs() const;
  size_t QueueSizePackets() const;
  // Age of the oldest queued packet, 0 when empty.
  int64_t QueueInMs() const;
  int64_t AverageQueueTimeMs();

  int64_t TimeUntilNextProcess() override;
  void Process() override;

 private:
  // Called under the lock, which it releases around the callback.
  bool SendPacket(const paced_sender::Packet& packet);
  void UpdateBytesPerInterval(int64_t delta_time_ms);

  Clock* const clock_;
  Callback* const callback_;

  CriticalSection critsect_;
  bool paused_;
  bool probing_enabled_;
  std::unique_ptr<IntervalBudget> media_budget_;
  std::unique_ptr<IntervalBudget> padding_budget_;
  std::unique_ptr<BitrateProber> prober_;
  int bitrate_bps_;
  int max_bitrate_kbps_;
  int64_t time_last_update_us_;
  std::unique_ptr<paced_sender::PacketQueue> packets_;
  uint64_t packet_counter_;

  // Counted outside the lock, from several threads.
  std::atomic<int32_t> incoming_rtp_cnt_{0};
  // Figures of the destructor's line; the delays (ms, from the queue time
  // to each send attempt) read the pacer's clock. 0: none yet.
  int32_t send_rtp_cnt_;
  int32_t send_padding_cnt_;
  int64_t total_delay_ms_;
  int64_t max_delay_ms_;
  int64_t min_delay_ms_;
  int32_t consecutive_drops_;
};

}  // namespace vesmo
