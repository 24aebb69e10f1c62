/*
 * Turns a stream of captured frames into a text or movie answer. Detect examines the odd frames of
 * a segment, compares each with the frame examined before it and counts those above a threshold.
 * When a segment has lasted long enough, the counts become a share, the share enters a short
 * history, and the weighted history decides the answer. The reference copy must be replaced only
 * after the comparison has used it. DetectWithPercent wraps Detect, and the setters pass their
 * values on to the comparer.
 */
#include "vesmo/tmr/text_movie_detect_impl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "vesmo/tmr/tmr_log.h"

namespace tmr {
namespace {

constexpr int kLogLevelSegment = 2;
constexpr int kLogLevelSizeChange = 3;
// Written to both outs of DetectWithPercent when no segment closes.
constexpr float kNoSegmentClosed = -2.0f;

// A steady clock, so that adjusting the system time cannot stretch or cut a segment.
int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TextMovieDetectInterface* CreateTextMovieDetect() { return new TextMovieDetectImpl(); }

TextMovieDetectImpl::TextMovieDetectImpl() : TextMovieDetectImpl(nullptr, nullptr) {}

TextMovieDetectImpl::TextMovieDetectImpl(NowMsFunction now_ms) : TextMovieDetectImpl(nullptr, std::move(now_ms)) {}

// Members are initialised in the order of their declaration, so now_ms_ is ready when
// segment_start_ms_ calls it.
TextMovieDetectImpl::TextMovieDetectImpl(std::unique_ptr<FrameDiffer> differ, NowMsFunction now_ms)
    : now_ms_(now_ms ? std::move(now_ms) : NowMsFunction(SteadyNowMs)),
      history_(kHistorySize, 0.0f),
      segment_start_ms_(now_ms_()) {
  if (differ) {
    differ_ = std::move(differ);
  } else {
    auto region_differ = std::make_unique<FrameRegionPixelDiffer>();
    // A second, non-owning pointer, taken before ownership moves to differ_. It stays valid as
    // long as differ_ holds the object.
    region_differ_ = region_differ.get();
    differ_ = std::move(region_differ);
  }
}

TextMovieDetectImpl::~TextMovieDetectImpl() = default;

int TextMovieDetectImpl::Detect(const Frame& frame) {
  ++total_frame_cnt_;
  ++frames_in_seg_;
  // A skipped frame returns before the clock is read, so it can never close a segment.
  if (frames_in_seg_ % 2 == 0) return mode_;
  ++detect_cnt_in_segement_;

  // Without a reference there is nothing to compare, but the frame is already counted as examined.
  // Three changed frames after it therefore give 3 / 4. Restarting the clock leaves out the time
  // before the first frame.
  if (reference_.length == 0) {
    CopyReference(frame);
    segment_start_ms_ = now_ms_();
    return mode_;
  }

  float diff;
  if (region_differ_ && frame.data && frame.length == reference_.length) {
    // Same length: the buffer stays, and is overwritten row by row as the
    // comparison passes.
    diff = region_differ_->DiffAndCopy(frame, reference_, reference_buffer_.data());
    // Updated after the comparison, which needs the old shape to notice that 320x240 became
    // 240x320 at equal length.
    reference_.width = frame.width;
    reference_.height = frame.height;
  } else {
    diff = differ_->Diff(frame, reference_);
    CopyReference(frame);
  }
  // A result that is not a number fails this test, so a picture too small to sample counts as
  // unchanged.
  if (diff > change_threshold_) ++diff_cnt_in_segement_;

  const int64_t now = now_ms_();
  if (now - segment_start_ms_ < kSegmentMs) return mode_;

  // The divisor is at least 1, because the current frame was counted above.
  seg_diff_percent_ = static_cast<float>(diff_cnt_in_segement_) / static_cast<float>(detect_cnt_in_segement_);
  // One out, one in keeps the size the weights expect. The history starts as zeros, so a first
  // share of 1.0 weighs only 0.30.
  history_.pop_front();
  history_.push_back(seg_diff_percent_);
  float weighted = 0.0f;
  for (int i = 0; i < kHistorySize; ++i) weighted += kHistoryWeights[i] * history_[i];
  final_diff_percent_ = weighted;

  LogPrintf(kLogLevelSegment,
            "seg_diff_percent = %.2f, final_diff_percent_ = %.2f, diff_cnt_in_segement_ = %d "
            "detect_cnt_in_segement_ = %d frames_in_seg_ = %d total_frame_cnt_ = %lld",
            seg_diff_percent_, final_diff_percent_, diff_cnt_in_segement_, detect_cnt_in_segement_, frames_in_seg_,
            static_cast<long long>(total_frame_cnt_));

  // Both limits are strict, and anything from 0.2 to 0.8 keeps the previous answer.
  if (final_diff_percent_ < kTextBelow) {
    mode_ = kTextMovieModeText;
  } else if (final_diff_percent_ > kMovieAbove) {
    mode_ = kTextMovieModeMovie;
  }

  // Starts from the present time, so a late frame makes one long segment and not several overdue
  // ones.
  segment_start_ms_ = now;
  diff_cnt_in_segement_ = 0;
  frames_in_seg_ = 0;
  detect_cnt_in_segement_ = 0;
  return mode_;
}

int TextMovieDetectImpl::DetectWithPercent(const Frame& frame, float* seg_diff_percent, float* final_diff_percent) {
  // Only a segment that closes during this call overwrites the markers.
  seg_diff_percent_ = kNoSegmentClosed;
  final_diff_percent_ = kNoSegmentClosed;
  const int mode = Detect(frame);
  // Either out may be null when the caller does not want it.
  if (seg_diff_percent) *seg_diff_percent = seg_diff_percent_;
  if (final_diff_percent) *final_diff_percent = final_diff_percent_;
  return mode;
}

int TextMovieDetectImpl::SetSampleStep(int step) {
  differ_->SetSampleStep(step);
  return 0;
}

int TextMovieDetectImpl::SetStepDecayRatio(float decay) {
  differ_->SetStepDecayRatio(decay);
  return 0;
}

int TextMovieDetectImpl::SetRegionGrid(int rows, int columns) {
  // A 5 x 5 grid leaves the threshold as it is, even one set by an earlier call. 10 x 4 gives 0.07
  // x 10 = 0.7, while 20 x 3 would give 1.4 and is capped at 0.99.
  if (rows != FrameRegionPixelDiffer::kDefaultRegionRows || columns != FrameRegionPixelDiffer::kDefaultRegionColumns) {
    change_threshold_ = std::min(kThresholdPerBand * static_cast<float>(std::max(rows, columns)), kMaxChangeThreshold);
  }
  differ_->SetRegionGrid(rows, columns);
  return 0;
}

void TextMovieDetectImpl::CopyReference(const Frame& frame) {
  // Null data or a negative length becomes an empty reference, so the next examined frame is
  // stored without a comparison.
  const int32_t length = frame.data ? std::max(frame.length, 0) : 0;
  if (length != reference_.length) {
    if (reference_.length != 0) {
      LogPrintf(kLogLevelSizeChange, "TextMovieDetect frame w*h change from %d*%d to %d*%d", reference_.width,
                reference_.height, frame.width, frame.height);
    }
    reference_buffer_.assign(frame.data, frame.data + length);
  } else if (length > 0) {
    std::memcpy(reference_buffer_.data(), frame.data, static_cast<size_t>(length));
  }
  // Taken anew each time, as assign may have moved the buffer.
  reference_.data = reference_buffer_.data();
  reference_.length = length;
  reference_.width = frame.width;
  reference_.height = frame.height;
  reference_.reserved = 0;
}

}  // namespace tmr
