/*
 * Moves audio blocks from one pull function to the push callbacks, driven by a repeating timer on
 * a loop thread the source owns. Control calls take the state mutex, change the state and post the
 * timer work to the loop, so the timer ids are touched on that thread alone. Each tick pulls into
 * one shared buffer, delivers it and adds to atomic counters, which a second timer turns into a
 * log line. The atomic started flag links the two sides without a lock.
 */
#include "mervo/modules/media_source/pre_processed_audio_source.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"

#include <utility>

namespace mervo {

PreProcessedAudioSource::PreProcessedAudioSource(std::string user, const Clock& clock)
    : user_(std::move(user)), loop_thread_(kThreadName, net::EventLoopThread::ThreadInitCallback(), clock) {
  MERVO_LOG_INFO("PreProcessedAudioSource ctor %p user: %s", static_cast<void*>(this), user_.c_str());
  loop_ = loop_thread_.startLoop();
}

// The explicit stop matters because of member order: the push table, the block and the pull slot
// are declared after the loop thread and so are destroyed before it. Without the stop, a late tick
// could use them after their end.
PreProcessedAudioSource::~PreProcessedAudioSource() {
  MERVO_LOG_INFO("PreProcessedAudioSource dtor %p user: %s", static_cast<void*>(this), user_.c_str());
  // No tick may run on a source that is going away.
  loop_thread_.stop();
}

Status PreProcessedAudioSource::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("PreProcessedAudioSource start %p", static_cast<void*>(this));
  if (changeState(MediaState::Starting)) {
    // Set before the timers are posted, so that the first tick already finds the flag set. The
    // timers are armed on the loop thread, possibly after this call has returned.
    started_.store(true, std::memory_order_release);
    loop_->runInLoop([this] { StartTimerInLoop(); });
    changeState(MediaState::Started);
    return Status();
  }
  if (getState() == MediaState::Started) {
    MERVO_LOG_INFO("PreProcessedAudioSource has started, ignore this operation");
    return Status();
  }
  return Status(kStartErrorCode, "PreProcessedAudioSource::Start error");
}

// Touches neither the started flag nor the timers, which is why ticks go on while paused. A second
// Pause is refused by the state table and then accepted here as already done.
Status PreProcessedAudioSource::Pause() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  if (changeState(MediaState::Pausing)) {
    changeState(MediaState::Pased);
    return Status();
  }
  if (getState() == MediaState::Pased) {
    MERVO_LOG_INFO("PreProcessedAudioSource has paused, ignore this operation");
    return Status();
  }
  return Status(kStartErrorCode, "PreProcessedAudioSource::Pause error");
}

// Has no branch for a repeated call: resuming a source that is already Started is an error.
Status PreProcessedAudioSource::Resume() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  if (changeState(MediaState::Resuming)) {
    changeState(MediaState::Started);
    return Status();
  }
  return Status(kStopErrorCode, "PreProcessedAudioSource::Resume error");
}

Status PreProcessedAudioSource::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("PreProcessedAudioSource stop %p", static_cast<void*>(this));
  if (changeState(MediaState::Stopping)) {
    // Cleared before the cancel is posted, so a tick that runs in between returns at once instead
    // of pulling.
    started_.store(false, std::memory_order_release);
    loop_->runInLoop([this] { CancelTimerInLoop(); });
    changeState(MediaState::Stopped);
    return Status();
  }
  if (getState() == MediaState::Stopped) {
    MERVO_LOG_INFO("PreProcessedAudioSource has stopped, ignore this operation");
    return Status();
  }
  return Status(kStopErrorCode, "PreProcessedAudioSource::Stop error");
}

void PreProcessedAudioSource::SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) {
  MERVO_LOG_INFO("PreProcessedAudioSource::SetPushMediaDataCb id=%s this:%p ", id.c_str(), static_cast<void*>(this));
  push_table_.Install(id, std::move(callback));
}

void PreProcessedAudioSource::RemovePushMediaDataCb(const std::string& id) {
  MERVO_LOG_INFO("PreProcessedAudioSource::RemovePushMediaDataCb to id=%s this:%p ", id.c_str(),
                 static_cast<void*>(this));
  push_table_.Remove(id);
}

void PreProcessedAudioSource::SetPullDataCb(PullDataCallback callback) { changePull(std::move(callback)); }

// An empty function stands for "none installed", so removal follows the same path as a change,
// including the delay while a pull runs.
void PreProcessedAudioSource::RemovePullDataCb() { changePull(PullDataCallback()); }

void PreProcessedAudioSource::changePull(PullDataCallback callback) { pull_.Change(std::move(callback)); }

void PreProcessedAudioSource::StartTimerInLoop() {
  loop_->assertInLoopThread();
  MERVO_LOG_INFO("PreProcessedAudioSource StartTimerInLoop %p", static_cast<void*>(this));
  pull_timer_ = loop_->runEvery(kPullIntervalSeconds, [this] { OnPullTimer(); });
  statistics_timer_ = loop_->runEvery(kStatisticsIntervalSeconds, [this] { OnStatisticsTimer(); });
}

void PreProcessedAudioSource::CancelTimerInLoop() {
  loop_->assertInLoopThread();
  MERVO_LOG_INFO("PreProcessedAudioSource CancelTimerInLoop %p", static_cast<void*>(this));
  loop_->cancel(pull_timer_);
  loop_->cancel(statistics_timer_);
  pull_timer_ = net::TimerId();
  statistics_timer_ = net::TimerId();
}

bool PreProcessedAudioSource::pullOnce(AudioFrame* frame, uint32_t* more_ready) {
  return pull_.Pull([frame, more_ready](const PullDataCallback& pull) { pull(frame, more_ready); });
}

void PreProcessedAudioSource::OnPullTimer() {
  if (!started_.load(std::memory_order_acquire)) return;
  ticks_.fetch_add(1, std::memory_order_relaxed);
  AudioFrame frame;
  frame.format_ = kAudioFormatPcm16;
  // The frame points into the shared block, which the next pull overwrites. A callback that needs
  // the samples after it returns must copy them, not just the frame.
  frame.data_ = block_.data();
  frame.length_ = kAudioUnitLength;
  frame.sample_rate_ = kAudioUnitSampleRate;
  frame.channels_ = kAudioUnitChannels;
  for (;;) {
    // Reset on each pass, so a pull function that leaves it alone ends the tick. The length is not
    // reset: it starts at 1920, so a pull with no block must set it to 0.
    uint32_t more = 0;
    // Without a pull function there is nothing new to hand on.
    if (!pullOnce(&frame, &more)) break;
    if (frame.length_ == kAudioUnitLength) {
      input_bytes_.fetch_add(kAudioUnitLength, std::memory_order_relaxed);
      input_frames_.fetch_add(1, std::memory_order_relaxed);
      push_table_.Deliver(&frame);
      output_bytes_.fetch_add(static_cast<uint32_t>(frame.length_), std::memory_order_relaxed);
      output_frames_.fetch_add(1, std::memory_order_relaxed);
      // Only zero or non-zero counts here. Reading the flag again lets Stop end a long run of
      // ready blocks.
      if (more != 0 && started_.load(std::memory_order_acquire)) continue;
      break;
    }
    if (frame.length_ != 0) MERVO_LOG_ERROR("length is not 1920, ignor data!!!");
    break;
  }
  pull_.ApplyPending();
}

void PreProcessedAudioSource::OnStatisticsTimer() {
  // Unsigned 32-bit arithmetic, as the counters are kept.
  const uint32_t inputBytes = input_bytes_.exchange(0, std::memory_order_relaxed);
  const uint32_t inputFrames = input_frames_.exchange(0, std::memory_order_relaxed);
  const uint32_t outputBytes = output_bytes_.exchange(0, std::memory_order_relaxed);
  const uint32_t outputFrames = output_frames_.exchange(0, std::memory_order_relaxed);
  const uint32_t ticks = ticks_.exchange(0, std::memory_order_relaxed);
  MERVO_LOG_INFO(
      "===========input speed:%d kbps, input fps: %d; output speed:%d kbps, out fps: %d; callPerSencond: %d",
      static_cast<int>(inputBytes * 8u / 1024u / kStatisticsWindowSeconds),
      static_cast<int>(inputFrames / kStatisticsWindowSeconds),
      static_cast<int>(outputBytes * 8u / 1024u / kStatisticsWindowSeconds),
      static_cast<int>(outputFrames / kStatisticsWindowSeconds), static_cast<int>(ticks / kStatisticsWindowSeconds));
}

}  // namespace mervo
