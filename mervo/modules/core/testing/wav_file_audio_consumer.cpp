/*
 * Cuts the samples of a WAV file into equal frames of 10 ms and pushes them, one after another, to
 * a single callback. The constructor does the cutting; start() launches run(), which picks each
 * frame, its timestamp and its deadline, and deliver() hands it over and counts it. The frames do
 * not change after construction, so the thread reads them without a lock. threadMutex_ orders
 * start() and stop(), while callbackMutex_ covers a whole delivery as well as a change of
 * callback.
 */
#include "mervo/modules/core/testing/wav_file_audio_consumer.h"

#include "mervo/common/foundation/log/xlog.h"

#include <pthread.h>

#include <algorithm>

namespace mervo::testing {

std::shared_ptr<WavFileAudioConsumer> WavFileAudioConsumer::open(const std::string& path, Playback playback,
                                                                 std::string* error, MixPacingClock& clock) {
  WavReadResult result = WavReader::readFile(path);
  if (!result.ok()) {
    MERVO_LOG_ERROR("WavFileAudioConsumer refuses %s", result.error.c_str());
    if (error) *error = result.error;
    return nullptr;
  }
  if (error) error->clear();
  return std::make_shared<WavFileAudioConsumer>(std::move(*result.audio), playback, clock);
}

// frameSamples_ reads audio_, which works because audio_ is declared, and so initialised, first.
// 48000 Hz gives 480 samples per channel, in stereo 960 values a frame.
WavFileAudioConsumer::WavFileAudioConsumer(WavAudio audio, Playback playback, MixPacingClock& clock)
    : audio_(std::move(audio)), playback_(playback), clock_(clock), frameSamples_(audio_.sampleRate / kFramesPerSecond) {
  const size_t frameValues = static_cast<size_t>(frameSamples_) * static_cast<size_t>(std::max(audio_.channels, 0));
  // With zero values a frame the loop below would not advance; frames_ stays empty instead, and
  // start() then launches nothing.
  if (frameValues > 0) {
    for (size_t at = 0; at < audio_.samples.size(); at += frameValues) {
      std::vector<int16_t> frame(frameValues, 0);
      const size_t take = std::min(frameValues, audio_.samples.size() - at);
      std::copy_n(audio_.samples.begin() + static_cast<std::ptrdiff_t>(at), take, frame.begin());
      frames_.push_back(std::move(frame));
    }
  }
  MERVO_LOG_INFO("WavFileAudioConsumer ctor[%p] %d Hz, %d channels, %zu frames", static_cast<void*>(this),
                 audio_.sampleRate, audio_.channels, frames_.size());
}

WavFileAudioConsumer::~WavFileAudioConsumer() {
  // The thread uses the members, so it is joined before they go.
  stop();
  MERVO_LOG_INFO("WavFileAudioConsumer dtor[%p] pushed %lld frames", static_cast<void*>(this),
                 static_cast<long long>(pushed_.load()));
}

void WavFileAudioConsumer::start() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  // After once-playback has ended the thread is still joinable, so a new start needs a stop()
  // first.
  if (thread_.joinable() || frames_.empty()) return;
  running_.store(true);
  thread_ = std::thread([this] { run(); });
}

void WavFileAudioConsumer::stop() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

void WavFileAudioConsumer::SetCallback(AudioFrameCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(callbackMutex_);
  // The old callback ends up in the parameter and is destroyed after the lock is released.
  callback_.swap(callback);
}

void WavFileAudioConsumer::run() {
  xlogRegisterThread(kLogThreadPrefix);
  ::pthread_setname_np(::pthread_self(), kThreadName);
  const std::chrono::microseconds startTime = clock_.now();
  int64_t played = 0;
  while (running_.load(std::memory_order_acquire)) {
    // `played` counts on across loops and just the index wraps: with 3 frames, played 7 gives
    // index 1 and timestamp 70 ms.
    const int64_t index = played % static_cast<int64_t>(frames_.size());
    deliver(index, played * kFrameDuration.count() / 1000);
    ++played;
    if (playback_ == Playback::kOnce && played >= static_cast<int64_t>(frames_.size())) {
      finished_.store(true, std::memory_order_release);
      break;
    }
    // Deadlines from the start, so pacing errors do not add up.
    const std::chrono::microseconds due = startTime + played * kFrameDuration;
    const std::chrono::microseconds now = clock_.now();
    // When late there is no sleep, so the following frames catch up.
    if (due > now) clock_.sleepFor(due - now);
  }
}

void WavFileAudioConsumer::deliver(int64_t index, int64_t timestampMs) {
  // A muted frame is not counted, yet run() moves on, so timestamps continue as if it had been
  // heard.
  if (IsMute()) return;
  // A copy: a receiver may work on the frame in place, the file stays as read.
  const std::vector<int16_t>& samples = frames_[static_cast<size_t>(index)];
  scratch_.assign(samples.begin(), samples.end());
  AudioFrame frame;
  frame.format_ = kAudioFormatPcm16;
  // Points into scratch_, which the next delivery overwrites: a receiver that keeps the samples
  // must copy them.
  frame.data_ = reinterpret_cast<uint8_t*>(scratch_.data());
  frame.length_ = static_cast<int32_t>(scratch_.size() * sizeof(int16_t));
  frame.sample_rate_ = audio_.sampleRate;
  frame.channels_ = audio_.channels;
  frame.timestamp_ = timestampMs;
  std::lock_guard<std::recursive_mutex> lock(callbackMutex_);
  if (!callback_) return;
  // A copy, so a callback that replaces itself is not destroyed mid-call.
  const AudioFrameCallback callback = callback_;
  callback(&frame);
  pushed_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace mervo::testing
