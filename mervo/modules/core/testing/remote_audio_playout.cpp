/*
 * One thread, begun by start() and ended by stop(), pulls a block per period and appends it to the
 * kept samples. The samples and their block index change together under mutex_, and the readers
 * return copies taken under the same lock, so they can be called while the thread runs.
 */
#include "mervo/modules/core/testing/remote_audio_playout.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_audio_source.h"

#include <chrono>

namespace mervo::testing {

RemoteAudioPlayout::RemoteAudioPlayout(std::string key, int32_t sampleRate, int32_t channels)
    : key_(std::move(key)), sampleRate_(sampleRate), channels_(channels) {}

RemoteAudioPlayout::RemoteAudioPlayout(std::shared_ptr<RemoteAudioSource> source, int32_t sampleRate,
                                       int32_t channels)
    : heldSource_(std::move(source)), sampleRate_(sampleRate), channels_(channels) {}

RemoteAudioPlayout::~RemoteAudioPlayout() { stop(); }

void RemoteAudioPlayout::start() {
  // A second start() while running does nothing; assigning to a thread that is still joinable
  // would end the process.
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] { run(); });
}

void RemoteAudioPlayout::stop() {
  running_ = false;
  // Not joinable when never started or already stopped. Otherwise this waits for the current
  // period to end.
  if (thread_.joinable()) thread_.join();
}

void RemoteAudioPlayout::run() {
  xlogRegisterThread("tid");
  // Samples per channel: 48000 * 10 / 1000 = 480, so two channels need a buffer of 960.
  const int32_t frameSamples = sampleRate_ * kBlockMs / 1000;
  std::vector<int16_t> buffer(static_cast<size_t>(frameSamples * channels_));
  // Paced on the monotonic clock, as a device's period is.
  auto next = std::chrono::steady_clock::now();
  while (running_) {
    // Counted from the previous deadline rather than from now, so a late turn does not shift the
    // ones after it.
    next += std::chrono::milliseconds(kBlockMs);
    std::shared_ptr<RemoteAudioSource> source =
        heldSource_ ? heldSource_ : MediaRegistry::GetInstance().getRemoteAudioSource(key_);
    if (source) {
      source->SetSampleRate(sampleRate_);
      source->SetChannels(channels_);
      AudioFrame frame;
      frame.data_ = reinterpret_cast<uint8_t*>(buffer.data());
      // In bytes: 960 samples of 16 bits make 1920.
      frame.length_ = static_cast<int32_t>(buffer.size() * sizeof(int16_t));
      source->GetAudioData(&frame);
      const int64_t unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
      std::lock_guard<std::mutex> lock(mutex_);
      // The size before the append is the index of this block's first sample.
      blocks_.push_back({unixMs, samples_.size()});
      // Steps over the interleaved channels and keeps the first of each group.
      for (int32_t i = 0; i < frameSamples; ++i) samples_.push_back(buffer[static_cast<size_t>(i * channels_)]);
    }
    // The registry's reference goes here, before the wait.
    source.reset();
    pulls_.fetch_add(1);
    std::this_thread::sleep_until(next);
  }
}

std::vector<int16_t> RemoteAudioPlayout::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

std::vector<RemoteAudioPlayout::Block> RemoteAudioPlayout::blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_;
}

size_t RemoteAudioPlayout::sampleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_.size();
}

}  // namespace mervo::testing
