#pragma once

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/mervo_sdk/include/nq_rtc_audio_frame.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame.h"
#include "mervo/modules/sink/rtmp/rtmp_pusher.h"
#include "mervo/modules/sink/rtmp/rtmp_sink_config.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {

// One remote user's relay: the user's camera stream with the microphone audio
// and the screen share with its audio, each through a pusher of its own that
// exists while one of its two media is wanted. Frames arrive through the
// public video render and audio frame callbacks.
class RtmpSink : public NqRTCVideoRenderCallback, public NqRTCAudioFramePlayCallback, Noncopyable {
 public:
  RtmpSink(const RtmpSinkConfig& config, const std::string& user_id);
  // Tests give the pushers stand-in publishers.
  RtmpSink(const RtmpSinkConfig& config, const std::string& user_id, RtmpPusher::Hooks hooks);
  ~RtmpSink() override;

  // One H.264 access unit (pixel format 99) of the user's camera (types 0
  // and 1) or screen share (type 2); any other picture is dropped with a
  // warning, since the muxer takes only H.264.
  void onRenderVideoFrame(const char* userId, int32_t streamType, MERVOVideoFrame* frame) override;
  // PCM of the user's microphone (kind 1) or screen share (kind 3).
  void onAudioFrame(int32_t kind, MERVOAudioFrame* frame, const char* userId) override;

  void EnableAudio(bool on, bool screen);
  void EnableVideo(bool on, int32_t stream_type);
  bool isIdle();
  // Relayed videos: camera plus screen share, 0 to 2.
  int32_t relayedVideoCount();

  const std::string& userId() const { return user_id_; }

 private:
  // With mutex_ held. Pushers it lets go are moved to `released`, so their
  // stop (a join of their connection thread) runs after the lock is dropped
  // and frames for the other pusher do not wait for it.
  void CheckMediaChange(std::vector<std::shared_ptr<RtmpPusher>>& released);
  std::shared_ptr<RtmpPusher> makePusher(int32_t video_type);

  std::shared_ptr<RtmpPusher> camera_pusher_;
  std::shared_ptr<RtmpPusher> screen_pusher_;
  bool cam_audio_on_ = false;
  bool cam_video_on_ = false;
  int32_t cam_video_type_ = RtmpPusher::kVideoTypeCameraBig;
  bool screen_video_on_ = false;
  bool screen_audio_on_ = false;
  std::mutex mutex_;
  const std::string user_id_;
  const RtmpSinkConfig config_;
  const RtmpPusher::Hooks hooks_;
  std::atomic<int64_t> undecodable_frames_{0};
};

}  // namespace mervo
