#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/media_source/error_code_process.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_state.h"

#include <atomic>
#include <mutex>

namespace mervo {

// The public render parameter record.
struct MERVORenderParams;

// Base of every sink; the same state table as the sources.
class MediaSink : public ErrorCodeProcess {
 public:
  MediaSink();
  ~MediaSink() override;

  virtual Status Start() = 0;
  virtual Status Pause() = 0;
  virtual Status Resume() = 0;
  virtual Status Stop() = 0;

  // Takes no lock: callers hold state_mutex_.
  bool changeState(MediaState wanted);
  MediaState getState() const { return state_.load(std::memory_order_acquire); }

 protected:
  // Refills the table alone; touches neither the state nor the lock.
  void initTransitionTable() { fillMediaStateTable(transition_table_); }

  std::recursive_mutex state_mutex_;
  MediaStateTable transition_table_{};
  std::atomic<MediaState> state_{MediaState::Created};
};

class AudioSink : public MediaSink {
 public:
  AudioSink();
  ~AudioSink() override;

  // The sink pulls each block it plays or mixes through this function.
  virtual void SetPullDataCb(AudioPullCallback callback) = 0;
  // Neutral slots: nothing in the system gives them a meaning.
  virtual void ReservedAction();
  virtual double ReservedLevel();
};

class VideoSink : public MediaSink {
 public:
  VideoSink();
  ~VideoSink() override;

  // The push entry a sink installs on a source.
  virtual void OnFrame(const VideoFrame* frame) = 0;
  virtual void SetRenderWindow(void* view);
  virtual void SetRenderParams(const MERVORenderParams& params);
};

}  // namespace mervo
