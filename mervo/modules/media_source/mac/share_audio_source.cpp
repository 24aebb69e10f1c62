/*
 * Turns the blocks of the one process-wide loopback capture into audio frames for the registered
 * push callbacks, and drives that capture through a state machine. Constructing a source makes it
 * the capture's consumer, so with several sources alive the one built last receives the blocks.
 * Each control call first asks for a transitional state, then touches the capture, then settles in
 * the final state, all under the state lock. Blocks arrive separately through OnAudioData, which
 * takes the callback lock instead.
 */
#include "mervo/modules/media_source/mac/share_audio_source.h"

#include "mervo/common/foundation/log/xlog.h"

#include <utility>

namespace mervo {

namespace {

constexpr const char* kTag = "[Mac] [AU] Loopback";

// The source whose consumer the capture holds; a destroyed source clears it
// only while it is still its own, so a newer source keeps its frames.
std::mutex g_consumer_mutex;
// Only compared by address, never dereferenced. It changes under the same lock as the capture's
// callback, so the two always name the same source.
const ShareAudioSource* g_consumer = nullptr;

}  // namespace

ShareAudioSource::ShareAudioSource() {
  MERVO_LOG_INFO("%s ShareAudioSource::ShareAudioSource()", kTag);
  std::lock_guard<std::mutex> lock(g_consumer_mutex);
  MacLoopbackAudioCapture::GetInstance()->SetAudioDataCallback([this](MacAudioData* data) { OnAudioData(data); });
  g_consumer = this;
}

ShareAudioSource::~ShareAudioSource() {
  MERVO_LOG_INFO("%s ShareAudioSource::~ShareAudioSource()", kTag);
  (void)Stop();
  // The capture must never call a destroyed source.
  std::lock_guard<std::mutex> lock(g_consumer_mutex);
  // With source A built before source B, destroying A finds B here and leaves the callback alone;
  // clearing it regardless would silence B.
  if (g_consumer == this) {
    MacLoopbackAudioCapture::GetInstance()->SetAudioDataCallback(nullptr);
    g_consumer = nullptr;
  }
}

Status ShareAudioSource::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("%s ShareAudioSource Start()", kTag);
  if (changeState(MediaState::Starting)) {
    const int result = MacLoopbackAudioCapture::GetInstance()->Start();
    // The state becomes Started even if the capture failed. A second Start then takes the "has
    // started" branch and returns success without trying again; a new attempt needs a Stop or
    // Pause first.
    changeState(MediaState::Started);
    if (result != 0) {
      MERVO_LOG_ERROR("%s ShareAudioSource started error %d", kTag, result);
      return Status(kShareAudioCaptureError, "ShareAudioSource start error");
    }
    return Status();
  }
  // A refused transition has two meanings: the source is already where the caller wants it, which
  // counts as success, or the call does not fit the present state, which is an error.
  if (getState() == MediaState::Started) {
    MERVO_LOG_INFO("%s screen Audio Source has started, ignore this operation", kTag);
    return Status();
  }
  return Status(kShareAudioStateError, "ShareAudioSource::Start error");
}

Status ShareAudioSource::Pause() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("%s ShareAudioSource :: Pause()", kTag);
  if (changeState(MediaState::Pausing)) {
    // The capture has no pause of its own here: it is stopped just as in Stop(), and only the
    // recorded state tells the two apart.
    MacLoopbackAudioCapture::GetInstance()->Stop();
    changeState(MediaState::Pased);
    return Status();
  }
  if (getState() == MediaState::Pased) {
    MERVO_LOG_INFO("%s Screen Audio Source has paused, ignore this operation", kTag);
    return Status();
  }
  return Status(kShareAudioStateError, "ShareAudioSource::Pause error");
}

Status ShareAudioSource::Resume() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("%s ShareAudioSource::Resume()", kTag);
  // Unlike the other three calls, a repeated Resume is not forgiven: on a source that is already
  // Started it returns an error and leaves the capture running.
  if (!changeState(MediaState::Resuming)) return Status(kShareAudioStopError, "ShareAudioSource::Resume error");
  const int result = MacLoopbackAudioCapture::GetInstance()->Start();
  changeState(MediaState::Started);
  if (result != 0) {
    MERVO_LOG_ERROR("%s ShareAudioSource resume error code:%d", kTag, result);
    return Status(kShareAudioCaptureError, "ShareAudioSource resume error");
  }
  return Status();
}

Status ShareAudioSource::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("%s ShareAudioSource::Stop()", kTag);
  if (changeState(MediaState::Stopping)) {
    MacLoopbackAudioCapture::GetInstance()->Stop();
    changeState(MediaState::Stopped);
    return Status();
  }
  // A source that was never started is not in Stopped, so it falls through to the error below.
  if (getState() == MediaState::Stopped) {
    MERVO_LOG_INFO("%s Screen Audio Source has stopped, ignore this operation", kTag);
    return Status();
  }
  return Status(kShareAudioStopError, "ShareAudioSource::Stop error");
}

Status ShareAudioSource::SetSampleRate(int32_t sample_rate) {
  // The three format setters only store their value. Frames carry the rate and channel count of
  // the captured block, whatever was set here.
  sample_rate_ = sample_rate;
  return Status();
}

Status ShareAudioSource::SetChannels(int32_t channels) {
  channels_ = channels;
  return Status();
}

Status ShareAudioSource::SetBitsPerSample(int32_t bits_per_sample) {
  bits_per_sample_ = bits_per_sample;
  return Status();
}

void ShareAudioSource::SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) {
  MERVO_LOG_INFO("%s ShareAudioSource::SetPushMediaDataCb %s", kTag, id.c_str());
  callbacks_.set(std::move(callback), id);
}

void ShareAudioSource::RemovePushMediaDataCb(const std::string& id) {
  MERVO_LOG_INFO("%s ShareAudioSource::RemovePushMediaDataCb %s", kTag, id.c_str());
  // A true result means the last counted callback is gone, so the capture is not kept running for
  // nobody. Removing an unknown name from an empty table does not get here.
  if (callbacks_.remove(id)) (void)Stop();
}

void ShareAudioSource::OnAudioData(MacAudioData* data) {
  if (data == nullptr) return;
  // The mutex is recursive because a callback may remove or replace callbacks from inside its own
  // delivery, on this same thread.
  std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
  callbacks_.walkLocked([&](const AudioFrameCallback& callback) {
    if (!callback) return;
    // The frame lives on the stack and points at the block's own bytes without a copy, so a
    // callback that wants to keep the audio must copy it before returning. Fields not set below
    // keep their defaults, among them the volume callback.
    AudioFrame frame;
    frame.data_ = data->data;
    frame.length_ = static_cast<int32_t>(data->size);
    frame.sample_rate_ = data->sampleRate;
    frame.channels_ = data->channels;
    callback(&frame);
  });
}

}  // namespace mervo
