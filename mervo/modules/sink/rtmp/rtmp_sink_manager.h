#pragma once

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/mervo_sdk/include/nq_rtc_audio_frame.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame.h"
#include "mervo/modules/sink/rtmp/rtmp_pusher.h"
#include "mervo/modules/sink/rtmp/rtmp_sink.h"
#include "mervo/modules/sink/rtmp/rtmp_sink_config.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

// The RTMP relay of one room: a sink per relayed remote user. Its operations
// run on the SDK's message loop; none of them waits for the network, as the
// pushers connect on threads of their own.
class RtmpSinkManager : Noncopyable {
 public:
  explicit RtmpSinkManager(const RtmpSinkConfig& config);
  // Tests give the pushers stand-in publishers.
  RtmpSinkManager(const RtmpSinkConfig& config, RtmpPusher::Hooks hooks);
  ~RtmpSinkManager();

  // The user's sink, made on first use, with the stream wanted; valid while
  // the user has a sink.
  NqRTCAudioFramePlayCallback* GetRtmpAudioSinkCallBack(const std::string& user_id, bool screen_audio);
  NqRTCVideoRenderCallback* GetRtmpVideoSinkCallBack(const std::string& user_id, int32_t stream_type);
  // Undo the get; a sink left without pushers goes. Detach the callback from
  // its frame source (with no delivery still inside it) before the free that
  // can destroy it.
  void FreeRtmpAudioSinkCallBack(const std::string& user_id, bool screen_audio);
  void FreeRtmpVideoSinkCallBack(const std::string& user_id, int32_t stream_type);
  // Relayed videos of the user, 0 without a sink.
  int32_t GetRtmpVideoCount(const std::string& user_id);

  // The library's log line as an SDK line "<BRISKO> ..." (levels 0 to 3;
  // others are dropped). Installed by the constructor.
  static void RelayLibraryLog(int32_t level, const char* text);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RtmpSink>> sinks_;
  const RtmpSinkConfig config_;
  const RtmpPusher::Hooks hooks_;
};

}  // namespace mervo
