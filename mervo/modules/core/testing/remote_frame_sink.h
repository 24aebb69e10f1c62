#pragma once

// Test support: a sink on a remote video source that keeps what it saw of
// each decoded picture and measures the I420 ones, and the summary of those
// measures.

#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/remote_video_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

// What a sink on the remote video source saw: every picture's size, format
// and arrival, and what `measure` makes of each I420 picture (NaN for the
// others). The source may finish a delivery after the entry is removed, so
// the entry shares what it writes to.
class RemoteFrameSink {
 public:
  struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    std::chrono::steady_clock::time_point arrival;
    double psnr = NAN;
  };
  // Runs on the engine's decoding thread.
  using Measure = std::function<double(const uint8_t* i420, int width, int height)>;

  explicit RemoteFrameSink(Measure measure, std::string id = "remote-frame-sink")
      : id_(std::move(id)), seen_(std::make_shared<Seen>(std::move(measure))) {}
  ~RemoteFrameSink() { detach(); }
  RemoteFrameSink(const RemoteFrameSink&) = delete;
  RemoteFrameSink& operator=(const RemoteFrameSink&) = delete;

  void attach(std::shared_ptr<RemoteVideoSource> source) {
    source_ = std::move(source);
    source_->SetPushMediaDataCb([seen = seen_](const VideoFrame* frame) { seen->add(*frame); }, id_, false);
  }
  void detach() {
    if (!source_) return;
    source_->RemovePushMediaDataCb(id_);
    source_.reset();
  }

  std::vector<Picture> pictures() const {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    return seen_->pictures;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    return seen_->pictures.size();
  }
  // Pictures of that size so far.
  size_t countOf(int width, int height) const {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    return static_cast<size_t>(std::count_if(seen_->pictures.begin(), seen_->pictures.end(), [&](const Picture& p) {
      return p.width == width && p.height == height;
    }));
  }

 private:
  struct Seen {
    explicit Seen(Measure m) : measure(std::move(m)) {}
    void add(const VideoFrame& frame) {
      Picture picture{frame.width_, frame.height_, frame.format_, std::chrono::steady_clock::now(), NAN};
      const size_t bytes = static_cast<size_t>(frame.width_) * frame.height_ * 3 / 2;
      if (frame.format_ == kVideoFormatI420 && frame.data_ && static_cast<size_t>(frame.length_) >= bytes)
        picture.psnr = measure(frame.data_, frame.width_, frame.height_);
      std::lock_guard<std::mutex> lock(mutex);
      pictures.push_back(picture);
    }
    const Measure measure;
    std::mutex mutex;
    std::vector<Picture> pictures;
  };
  const std::string id_;
  const std::shared_ptr<Seen> seen_;
  std::shared_ptr<RemoteVideoSource> source_;
};

struct PsnrSummary {
  size_t measured = 0;
  size_t unmeasured = 0;
  double mean = 0;
  double worst = INFINITY;
};
// Over the pictures of that size from `first` on; equal pictures (+inf)
// count at a high finite figure.
inline PsnrSummary summarize(const std::vector<RemoteFrameSink::Picture>& pictures, int width, int height,
                      size_t first = 0) {
  PsnrSummary summary;
  double sum = 0;
  for (size_t i = first; i < pictures.size(); ++i) {
    if (pictures[i].width != width || pictures[i].height != height) continue;
    if (std::isnan(pictures[i].psnr)) {
      ++summary.unmeasured;
      continue;
    }
    const double db = std::min(pictures[i].psnr, 99.0);
    ++summary.measured;
    sum += db;
    summary.worst = std::min(summary.worst, db);
  }
  if (summary.measured > 0) summary.mean = sum / static_cast<double>(summary.measured);
  return summary;
}

}  // namespace mervo::testing
