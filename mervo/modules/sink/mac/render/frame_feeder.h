#pragma once

// Test support: a worker thread standing for the engine's decoder thread. It
// hands I420 pictures to a remote video source, which pushes them into every
// sink installed on it, on that thread.

#include "mervo/modules/media_source/remote_video_source.h"

#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace mervo::testing {

class FrameFeeder {
 public:
  explicit FrameFeeder(RemoteVideoSource& source) : source_(source), worker_([this] { run(); }) {}
  ~FrameFeeder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  FrameFeeder(const FrameFeeder&) = delete;
  FrameFeeder& operator=(const FrameFeeder&) = delete;

  // Delivers one picture on the worker and returns once the source's
  // delivery has ended. The bytes must stay valid until then.
  void deliver(const uint8_t* data, int32_t length, int32_t width, int32_t height) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = [=, this] { source_.onFrame(const_cast<uint8_t*>(data), length, width, height, ++timestamp_); };
    wake_.notify_all();
    done_.wait(lock, [this] { return !job_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || job_; });
      if (job_) {
        std::function<void()> job = job_;
        lock.unlock();
        job();
        lock.lock();
        job_ = nullptr;
        done_.notify_all();
      } else if (quit_) {
        return;
      }
    }
  }

  RemoteVideoSource& source_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void()> job_;
  bool quit_ = false;
  int64_t timestamp_ = 0;
  std::thread worker_;
};

// The image's pixels as RGB24 rows without padding.
inline std::vector<uint8_t> rgbBytes(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  std::vector<uint8_t> out(static_cast<size_t>(rgb.width()) * rgb.height() * 3);
  for (int row = 0; row < rgb.height(); ++row) {
    const uchar* line = rgb.constScanLine(row);
    std::copy(line, line + rgb.width() * 3, out.begin() + static_cast<size_t>(row) * rgb.width() * 3);
  }
  return out;
}

// Waits, a bounded number of short rounds, until the window server has
// exposed the shown window; false when it never did.
inline bool waitExposed(QWidget& window) {
  constexpr int kRounds = 400;
  constexpr auto kPause = std::chrono::milliseconds(5);
  for (int round = 0; round < kRounds; ++round) {
    QCoreApplication::processEvents();
    if (window.windowHandle() && window.windowHandle()->isExposed()) return true;
    std::this_thread::sleep_for(kPause);
  }
  return false;
}

}  // namespace mervo::testing
