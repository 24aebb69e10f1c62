/*
 * A thread begun by start() draws one numbered picture per period, notes when it was made, and
 * hands it to the installed callbacks unless muted. Every picture goes into the same buffer. Other
 * threads read its progress through the atomics and through the two lists of capture times, which
 * capturedMutex_ guards. The destructor stops the thread before the members it uses are destroyed.
 */
#include "mervo/modules/core/testing/test_camera_video_consumer.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/media_frame.h"

#include <pthread.h>

#include <algorithm>

namespace mervo::testing {

// The period is whole microseconds, rounded down: 15 frames a second give 1000000 / 15 = 66666. A
// rate of zero or less counts as 1, which avoids a division by zero.
TestCameraVideoConsumer::TestCameraVideoConsumer(TestCameraOptions options, MixPacingClock& clock)
    : options_(options),
      clock_(clock),
      period_(std::chrono::microseconds(1000000 / std::max(options.framesPerSecond, 1))),
      picture_(VideoTestPattern::i420Size(options.width, options.height)) {
  MERVO_LOG_INFO("TestCameraVideoConsumer ctor[%p] %dx%d at %d fps", static_cast<void*>(this), options_.width,
                 options_.height, options_.framesPerSecond);
}

TestCameraVideoConsumer::~TestCameraVideoConsumer() {
  stop();
  MERVO_LOG_INFO("TestCameraVideoConsumer dtor[%p] captured %lld, pushed %lld", static_cast<void*>(this),
                 static_cast<long long>(captured_.load()), static_cast<long long>(pushed_.load()));
}

void TestCameraVideoConsumer::start() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) return;
  running_.store(true);
  thread_ = std::thread([this] { run(); });
}

void TestCameraVideoConsumer::stop() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  running_.store(false);
  // The join runs with threadMutex_ held, which cannot deadlock because run() does not take that
  // mutex. The loop tests running_ only between pictures, so this can wait for a whole turn, sleep
  // included.
  if (thread_.joinable()) thread_.join();
}

void TestCameraVideoConsumer::AddCallback(VideoFrameCallback callback, const std::string& name) {
  if (!callback) return;
  callbacks_.Install(name, std::move(callback));
}

void TestCameraVideoConsumer::RemoveCallback(const std::string& name) { callbacks_.RemoveAndWait(name); }

int64_t TestCameraVideoConsumer::capturedAtUs(int64_t number) const {
  std::lock_guard<std::mutex> lock(capturedMutex_);
  if (number < 0 || number >= static_cast<int64_t>(capturedAtUs_.size())) return -1;
  return capturedAtUs_[static_cast<size_t>(number)];
}

int64_t TestCameraVideoConsumer::capturedAtUnixMs(int64_t number) const {
  std::lock_guard<std::mutex> lock(capturedMutex_);
  if (number < 0 || number >= static_cast<int64_t>(capturedAtUnixMs_.size())) return -1;
  return capturedAtUnixMs_[static_cast<size_t>(number)];
}

void TestCameraVideoConsumer::run() {
  xlogRegisterThread(kLogThreadPrefix);
  ::pthread_setname_np(::pthread_self(), kThreadName);
  const std::chrono::microseconds startTime = clock_.now();
  for (int64_t number = 0; running_.load(std::memory_order_acquire); ++number) {
    const int64_t capturedUs = clock_.now().count();
    VideoTestPattern::render(static_cast<uint32_t>(number), options_.width, options_.height, picture_.data(),
                             options_.picture);
    {
      std::lock_guard<std::mutex> lock(capturedMutex_);
      capturedAtUs_.push_back(capturedUs);
      capturedAtUnixMs_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    }
    // Stored after both lists have grown, so a thread that reads n from framesCaptured() finds the
    // times of picture n - 1 in place.
    captured_.store(number + 1, std::memory_order_release);
    if (!IsMute() && !callbacks_.empty()) {
      VideoFrame frame;
      frame.format_ = kVideoFormatI420;
      frame.buffer_type_ = kBufferTypeBytes;
      // The frame borrows picture_, which the next turn draws over, so a callback that keeps
      // pixels must copy them before it returns.
      frame.data_ = picture_.data();
      frame.length_ = static_cast<int32_t>(picture_.size());
      frame.width_ = options_.width;
      frame.height_ = options_.height;
      frame.timestamp_ = timestampMs(capturedUs);
      frame.frame_rate_ = options_.framesPerSecond;
      frame.user_frame_rate_ = options_.framesPerSecond;
      callbacks_.Deliver(&frame);
      pushed_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Deadlines from the start, so pacing errors do not add up.
    const std::chrono::microseconds due = startTime + (number + 1) * period_;
    const std::chrono::microseconds now = clock_.now();
    // A late picture skips the sleep and the next follows at once: no number is dropped, and the
    // loop catches up with its deadlines.
    if (due > now) clock_.sleepFor(due - now);
  }
}

}  // namespace mervo::testing
