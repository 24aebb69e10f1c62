#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mervo/common/foundation/base/clock.h"
#include "mervo/modules/media_consumer/video_consumer.h"
#include "mervo/modules/media_source/media_source.h"
#include "mervo/modules/media_source/push_callback_table.h"

namespace mervo {

// Brings every picture of one source (or of an upstream consumer) to packed
// I420, thins it to the rate the frame asks for, runs the filter chain,
// mirrors it on request and hands it to the named callbacks, all on the
// delivering thread. Always owned by a shared pointer.
class MERVOVideoConsumer : public VideoConsumer, public std::enable_shared_from_this<MERVOVideoConsumer> {
 public:
  // 4096 x 2160 in I420: the largest picture a source accepts.
  static constexpr int64_t kBufferSize = 13271040;
  // Between two rate lines.
  static constexpr int64_t kRateReportIntervalMs = 1000;

  // `clock` times the rate line and must outlive the consumer.
  MERVOVideoConsumer(const std::weak_ptr<VideoSource>& source, bool pass_through,
                     const Clock& clock = MonotonicClock::instance());
  explicit MERVOVideoConsumer(const std::weak_ptr<VideoConsumer>& upstream,
                              const Clock& clock = MonotonicClock::instance());
  ~MERVOVideoConsumer() override;

  void AddCallback(VideoFrameCallback callback, const std::string& name) override;
  // From another thread waits for a running delivery, so the callback is
  // never called once this returns; from inside a delivery the removal takes
  // effect when that delivery ends. Callers must not hold a lock their
  // callback takes.
  void RemoveCallback(const std::string& name) override;
  void OnVideoFrame(const VideoFrame* frame) override;
  void SetMute(bool mute) override;
  bool IsMute() override;
  void SetMirror(bool mirror) override;
  void AddFilter(const std::shared_ptr<VideoFilter>& filter) override;
  void RemoveFilter(const std::shared_ptr<VideoFilter>& filter) override;
  // Both need the consumer to be owned by a shared pointer already.
  void ConnectSource() override;
  void ConnectUpstream() override;

  const std::string& id() const { return id_; }
  // The source it was made over; empty when fed by an upstream consumer or
  // once that source is gone.
  std::shared_ptr<VideoSource> source() const { return source_.lock(); }
  int32_t received() const { return received_.load(); }

 private:
  // False when the rate thinning drops the frame.
  bool KeepFrame(const VideoFrame* frame);
  // The frame as packed I420 of even size in `working`; false drops it.
  // `borrowed` tells whether working->data_ is still the input's memory.
  bool ToI420(const VideoFrame* frame, VideoFrame* working, bool* borrowed);
  void RunFilters(const VideoFrame* frame, VideoFrame* working, bool borrowed);
  bool Mirror(VideoFrame* working);
  void ReportRate(const VideoFrame* frame);
  static uint8_t* Ensure(std::unique_ptr<uint8_t[]>* buffer);

  const bool pass_through_;
  std::atomic<bool> mirror_{false};
  std::atomic<bool> mute_{false};
  const std::string id_;
  std::weak_ptr<VideoSource> source_;
  std::weak_ptr<VideoConsumer> upstream_;
  // The callbacks with their lock, the removal lock and the pending removals.
  PushCallbackTable<const VideoFrame*> callbacks_;
  std::mutex filters_mutex_;
  std::vector<std::shared_ptr<VideoFilter>> filters_;
  std::unique_ptr<uint8_t[]> copy_buffer_;
  std::unique_ptr<uint8_t[]> conversion_buffer_;
  std::unique_ptr<uint8_t[]> mirror_buffer_;
  std::atomic<int32_t> received_{0};
  uint32_t rate_counter_ = 0;
  int32_t kept_ = 0;
  uint32_t last_wanted_rate_ = 0;
  uint32_t last_frame_rate_ = 0;
  int64_t last_report_ms_ = 0;
  int64_t now_ms_ = 0;
  int64_t frames_since_report_ = 0;
  const Clock& clock_;
};

}  // namespace mervo
