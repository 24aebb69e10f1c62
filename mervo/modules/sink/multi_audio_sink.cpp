/*
 * Pulls audio in 1920-byte blocks from one provider callback and shares each pulled frame, by
 * reference count, among named consumer queues. While a player is registered, its readFrame call
 * drives the pull; otherwise, with a callback consumer registered and the sink started, the work
 * thread pulls on a 10 ms grid. Blocks are borrowed from a pool and return when the last queue or
 * reader lets go. mutex_ guards the queues and the provider, which also runs under it. Registering
 * changes flags and queues alone; refreshRunState must follow to start or stop the thread.
 */
#include "mervo/modules/sink/multi_audio_sink.h"

#include "mervo/common/foundation/log/xlog.h"

#include <cstring>
#include <new>
#include <utility>

namespace mervo {

namespace {

constexpr std::chrono::milliseconds kCycle(10);
constexpr std::chrono::microseconds kWakeEarly(500);
constexpr std::chrono::milliseconds kOverflowLogInterval(1000);
constexpr std::chrono::seconds kStatisticsInterval(5);

// Restores the full shape for every new frame, so a provider that shortened length_ on one pull is
// still offered the whole block on the next. 10 ms at 48000 Hz in two channels is 960 samples, or
// 1920 bytes at two bytes each.
void setRequestedShape(AudioFrame& frame, uint8_t* data) {
  frame.format_ = 1;
  frame.channels_ = 2;
  frame.sample_rate_ = 48000;
  frame.length_ = kAudioUnitLength;
  frame.data_ = data;
  frame.timestamp_ = 0;
  frame.extra_ = 0;
  frame.callback_ = nullptr;
}

}  // namespace

std::chrono::nanoseconds SteadyAudioPacingClock::now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyAudioPacingClock::sleepFor(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

SteadyAudioPacingClock& SteadyAudioPacingClock::instance() {
  static SteadyAudioPacingClock clock;
  return clock;
}

// A failed allocation gives null instead of throwing, so a block can exist without memory; users
// must look at valid before data.
AudioBlock::AudioBlock() : data(new (std::nothrow) uint8_t[kAudioUnitLength]()) { valid = data != nullptr; }

AudioBlock::~AudioBlock() { delete[] data; }

std::shared_ptr<AudioBlock> AudioBlockPool::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return nullptr;
  if (!free_.empty()) {
    std::shared_ptr<AudioBlock> block = std::move(free_.front());
    free_.pop_front();
    return block;
  }
  return std::make_shared<AudioBlock>();
}

void AudioBlockPool::giveBack(std::shared_ptr<AudioBlock> block) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ || !block || !block->valid) return;
  free_.push_back(std::move(block));
}

void AudioBlockPool::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  free_.clear();
}

size_t AudioBlockPool::freeCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return free_.size();
}

PooledAudioFrame::PooledAudioFrame(AudioBlockPool* owner, std::shared_ptr<AudioBlock> b)
    : pool(owner), block(std::move(b)) {
  setRequestedShape(frame, block && block->valid ? block->data : nullptr);
}

// Runs when the last queue or reader drops its shared reference, possibly under the sink's mutex_.
// The pool's lock is then taken inside it; the pool calls nothing back, so that order cannot
// reverse.
PooledAudioFrame::~PooledAudioFrame() {
  if (pool && block) pool->giveBack(std::move(block));
}

MultiAudioSink::MultiAudioSink(AudioPacingClock& clock) : clock_(clock) {
  MERVO_LOG_INFO("MultiAudioSink ctor: %p", static_cast<void*>(this));
}

MultiAudioSink::~MultiAudioSink() {
  MERVO_LOG_INFO("MultiAudioSink dtor: %p", static_cast<void*>(this));
  MERVO_LOG_INFO("enter MultiAudioSink::~MultiAudioSink");
  running_.store(false);
  if (work_thread_.joinable()) work_thread_.join();
  MERVO_LOG_INFO("leave MultiAudioSink::~MultiAudioSink");
  // Every frame hands its block back before the pool goes.
  {
    // Members are destroyed in reverse order of declaration, which puts pool_ before sinks_;
    // frames still queued would then call a pool that is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.clear();
  }
  pool_.stop();
  AudioPullCallback provider;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    provider.swap(audio_data_cb_);
  }
}

Status MultiAudioSink::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MultiAudioSink starting %p", static_cast<void*>(this));
  // A refused change still counts as success when the sink is already started; from other states
  // it is an error and no thread is made.
  if (!changeState(MediaState::Starting)) {
    if (getState() != MediaState::Started) return Status(kStartErrorCode, "MultiAudioSink::Start error");
    MERVO_LOG_INFO("MultiAudioSink has started, ignore this operation");
    return Status();
  }
  // Assigning to a thread object that is still joinable would end the program, so an earlier
  // thread is joined first.
  if (work_thread_.joinable()) {
    running_.store(false);
    work_thread_.join();
  }
  running_.store(true);
  work_thread_ = std::thread([this] { work(); });
  MERVO_LOG_INFO("MultiAudioSink started %p", static_cast<void*>(this));
  changeState(MediaState::Started);
  return Status();
}

// Joins the work thread, so it must be called from another thread and without mutex_ held, which
// work() needs to finish its cycle and empty the queues.
Status MultiAudioSink::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MultiAudioSink stop %p", static_cast<void*>(this));
  if (!changeState(MediaState::Stopping)) {
    if (getState() != MediaState::Stopped) return Status(kStopErrorCode, "MultiAudioSink::Stop error");
    MERVO_LOG_INFO("MultiAudioSink has stopped, ignore this operation");
    return Status();
  }
  running_.store(false);
  if (work_thread_.joinable()) work_thread_.join();
  work_thread_ = std::thread();
  MERVO_LOG_INFO("MultiAudioSink stopped %p", static_cast<void*>(this));
  changeState(MediaState::Stopped);
  return Status();
}

Status MultiAudioSink::Pause() { return Status(kNotSupportedCode, "MultiAudioSink not support Pause"); }

Status MultiAudioSink::Resume() { return Status(kNotSupportedCode, "MultiAudioSink not support Pause"); }

// Waits for a pull in progress, because pulls run the callback under the same lock. With an empty
// callback readFrame delivers 0 bytes.
void MultiAudioSink::SetPullDataCb(AudioPullCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  audio_data_cb_ = std::move(callback);
}

// Names are compared exactly; any other name has a queue but no flag. Writers hold mutex_, while
// callbackWanted() and the getters read the atomics without it.
void MultiAudioSink::setFlag(const std::string& name, bool value) {
  if (name == kPlayerName) {
    has_player_.store(value);
  } else if (name == kUserCallbackName) {
    has_user_callback_.store(value);
  } else if (name == kRecordCallbackName) {
    has_record_callback_.store(value);
  }
}

void MultiAudioSink::registerSink(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sinks_.find(name) == sinks_.end()) {
    sinks_.emplace(name, FrameQueue());
    MERVO_LOG_INFO("MultiAudioSink register %s sink", name.c_str());
  }
  setFlag(name, true);
}

void MultiAudioSink::unregisterSink(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sinks_.find(name);
  if (it == sinks_.end()) return;
  sinks_.erase(it);
  MERVO_LOG_INFO("MultiAudioSink unregister %s sink", name.c_str());
  setFlag(name, false);
}

// The speaker's reads already pull, so the thread idles while one is registered; two pullers would
// split the provider's audio between them.
bool MultiAudioSink::callbackWanted() const {
  return !has_player_.load() && (has_user_callback_.load() || has_record_callback_.load());
}

void MultiAudioSink::refreshRunState() {
  const int player = has_player_.load() ? 1 : 0;
  const int callback = has_user_callback_.load() ? 1 : 0;
  if (!callbackWanted()) {
    MERVO_LOG_INFO("multi audio sink stop, player %d, callback %d", player, callback);
    Stop();
  } else {
    MERVO_LOG_INFO("multi audio sink start, player %d, callback %d", player, callback);
    Start();
  }
}

bool MultiAudioSink::isRegistered(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.find(name) != sinks_.end();
}

size_t MultiAudioSink::queuedFrames(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sinks_.find(name);
  return it == sinks_.end() ? 0 : it->second.size();
}

std::shared_ptr<PooledAudioFrame> MultiAudioSink::makeFrame() {
  return std::make_shared<PooledAudioFrame>(&pool_, pool_.take());
}

void MultiAudioSink::queueFrame(FrameQueue& queue, const std::shared_ptr<PooledAudioFrame>& frame) {
  queue.push_back(frame);
  if (queue.size() <= kQueueLimit) return;
  const std::chrono::nanoseconds now = clock_.now();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_overflow_log_) >= kOverflowLogInterval) {
    MERVO_LOG_ERROR("audio buffer size > %d,size %d ms", static_cast<int>(kQueueLimit), static_cast<int>(queue.size()));
    last_overflow_log_ = now;
  }
  // Dropping 50 at once spaces the overflows out: the 101st frame leaves 51, and 49 more fit
  // before the next drop.
  for (size_t i = 0; i < kQueueDrop && !queue.empty(); ++i) queue.pop_front();
}

void MultiAudioSink::work() {
  MERVO_LOG_INFO("enter MultiAudioSink::work");
  std::chrono::nanoseconds base = clock_.now();
  std::chrono::nanoseconds statistics_start = base;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_overflow_log_ = base;
  }
  int64_t ticks = 0;
  int64_t bytes = 0;
  while (running_.load()) {
    if (!callbackWanted()) {
      clock_.sleepFor(kCycle);
      continue;
    }
    // Deadlines count from base, not from the last wake-up, so small delays do not add up; a late
    // cycle skips the sleep and catches up.
    const std::chrono::nanoseconds deadline = base + ticks * kCycle;
    const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock_.now());
    // The first cycle has 0 left and pulls at once; one with 10000 microseconds left sleeps 9500.
    // From 501 on, the sleep is at least 1 microsecond.
    if (remaining.count() >= 501) clock_.sleepFor(remaining - kWakeEarly);
    if (ticks >= kTicksBeforeRebase) {
      // This cycle counts as tick 0 of the new base, so the next is due 10 ms after it.
      ticks = 1;
      base = clock_.now();
    } else {
      ++ticks;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // ticks has already advanced, so a missing provider still leads to a sleep in the next cycle
      // instead of a spin.
      if (!audio_data_cb_) continue;
    }
    // Taken outside mutex_ so an allocation does not hold up readers; the provider may be cleared
    // meanwhile and is checked again below.
    std::shared_ptr<PooledAudioFrame> pooled = makeFrame();
    if (pooled->frame.data_ == nullptr) continue;
    int32_t length = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!audio_data_cb_) continue;
      // mutex_ is not recursive, so the provider must not call sink methods that lock it.
      audio_data_cb_(&pooled->frame);
      length = pooled->frame.length_;
      for (auto& entry : sinks_) queueFrame(entry.second, pooled);
    }
    pooled.reset();
    bytes += length;
    const std::chrono::nanoseconds now = clock_.now();
    if (now - statistics_start >= kStatisticsInterval) {
      // Mean per second over the nominal five seconds: 502 frames of 1920 bytes give 188.25.
      const float kilobytes = static_cast<float>(bytes) / 1024.0f / 5.0f;
      MERVO_LOG_INFO("get audio frame webrtc output %f KB", static_cast<double>(kilobytes));
      bytes = 0;
      statistics_start = now;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Names stay registered, but a later start begins without stale audio.
  for (auto& entry : sinks_) entry.second.clear();
  MERVO_LOG_INFO("leave MultiAudioSink::work");
}

void MultiAudioSink::readFrame(const std::string& name, AudioFrame* frame) {
  if (frame == nullptr) return;
  const int32_t capacity = frame->length_;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!audio_data_cb_) {
    frame->length_ = 0;
    return;
  }
  if (has_player_.load() && name == kPlayerName) {
    lock.unlock();
    std::shared_ptr<PooledAudioFrame> pooled = makeFrame();
    if (pooled->frame.data_ == nullptr) {
      frame->length_ = 0;
      return;
    }
    lock.lock();
    if (!audio_data_cb_) {
      frame->length_ = 0;
      return;
    }
    audio_data_cb_(&pooled->frame);
    const AudioFrame& got = pooled->frame;
    if (capacity < got.length_ || got.length_ < 0 || got.length_ > kAudioUnitLength || frame->data_ == nullptr) {
      MERVO_LOG_ERROR("memcpy buffer  src length  %d   , det length  %d", got.length_, capacity);
      // A too-small reader loses this frame; its own capacity is no count.
      frame->length_ = 0;
    } else {
      if (got.length_ > 0) std::memcpy(frame->data_, got.data_, static_cast<size_t>(got.length_));
      frame->length_ = got.length_;
      frame->sample_rate_ = got.sample_rate_;
      frame->channels_ = got.channels_;
      frame->timestamp_ = got.timestamp_;
    }
    // Done even when the speaker's buffer was too small, so the other consumers miss nothing.
    for (auto& entry : sinks_) {
      if (entry.first != kPlayerName) queueFrame(entry.second, pooled);
    }
    lock.unlock();
    return;
  }
  auto it = sinks_.find(name);
  if (it == sinks_.end() || it->second.empty()) {
    frame->length_ = 0;
    return;
  }
  // Taking the reference out lets the copy run without the lock: the block cannot be recycled
  // while pooled holds it. A frame that does not fit is already off the queue and is lost.
  std::shared_ptr<PooledAudioFrame> pooled = std::move(it->second.front());
  it->second.pop_front();
  lock.unlock();
  const AudioFrame& got = pooled->frame;
  const bool fits = capacity >= got.length_ && got.length_ >= 0 && got.length_ <= kAudioUnitLength;
  if (fits && frame->data_ != nullptr && got.data_ != nullptr) {
    if (got.length_ > 0) std::memcpy(frame->data_, got.data_, static_cast<size_t>(got.length_));
    frame->format_ = got.format_;
    frame->length_ = got.length_;
    frame->sample_rate_ = got.sample_rate_;
    frame->channels_ = got.channels_;
    frame->timestamp_ = got.timestamp_;
  } else {
    frame->length_ = 0;
  }
  // Dropping the last reference hands the block back to the pool.
  pooled.reset();
}

}  // namespace mervo
