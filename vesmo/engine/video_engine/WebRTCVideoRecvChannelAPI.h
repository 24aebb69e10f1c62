// The receive side of one remote video stream as the stream sees it: the
// channel id, start and stop, the SDK's render callback and the record a
// decoded picture is handed over in.
#ifndef VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEORECVCHANNELAPI_H_
#define VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEORECVCHANNELAPI_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vesmo/engine/api/include/IMediaEngine.h"
#include "vesmo/engine/video_engine/WebRTCVideoRecvChannel.h"

namespace ime {

// What a receive channel needs of its stream: every rendered frame is
// counted there, whether or not a callback is registered.
class RecvChannelStream {
 public:
  virtual void OnRenderFrame(int32_t channel_id, const DecodedPicture& picture) = 0;

 protected:
  virtual ~RecvChannelStream() = default;
};

class WebRTCVideoRecvChannelAPI {
 public:
  // Every pointer must outlive the facade; the module, the process thread,
  // the estimator, the call and receive statistics belong to the stream.
  WebRTCVideoRecvChannelAPI(RecvChannelStream* stream, int32_t channel_id, int32_t number_of_cores,
                            const VideoRecvStreamConfig& config, vesmo::RtpRtcp* rtp_rtcp,
                            vesmo::ProcessThread* process_thread,
                            vesmo::RemoteBitrateEstimator* remote_bitrate_estimator, vesmo::CallStats* call_stats,
                            vesmo::ReceiveStatistics* receive_statistics, vesmo::Clock* clock);
  ~WebRTCVideoRecvChannelAPI();
  WebRTCVideoRecvChannelAPI(const WebRTCVideoRecvChannelAPI&) = delete;
  WebRTCVideoRecvChannelAPI& operator=(const WebRTCVideoRecvChannelAPI&) = delete;

  int32_t GetChannelId() const { return channel_id_; }
  // -1 when the codec cannot be decoded here.
  int32_t SetRecvCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec);
  int32_t EnableReceiveRtpHeaderExtension(const std::string& uri, int id);
  int32_t SetRecvRTXConfigure(bool enable, int media_payload_type, uint32_t rtx_ssrc, int rtx_payload_type);
  int32_t IncomingRTP(const uint8_t* packet, size_t length, int64_t packet_time_us);
  int32_t IncomingRTCP(const uint8_t* packet, size_t length);
  // After the stream's module took an RTCP packet.
  void UpdateRemoteNtpEstimate();
  int32_t RegisterRenderFrameCallbak(RenderFrameFunction render, void* user_data);

  int32_t start();
  int32_t stop();
  bool started();

  int32_t RequestKeyFrame();
  void SetKeyFrameRequestMethod(vesmo::KeyFrameRequestMethod method);
  // 0..255, -1 when no loss figure exists.
  int32_t GetFractionLost(int* fraction_lost);
  int64_t GetRtt();

  WebRTCVideoRecvChannel* channel() const { return channel_.get(); }

  // From the channel on the render thread (or "VideoDecodingThread").
  void DeliverFrame(const DecodedPicture& picture);

 private:
  RecvChannelStream* const stream_;
  const int32_t channel_id_;

  std::mutex lock_;  // start and stop
  bool started_ = false;

  // One pair, read whole on the render thread.
  std::mutex callback_lock_;
  RenderFrameCallback callback_{nullptr, nullptr};

  std::unique_ptr<WebRTCVideoRecvChannel> channel_;
};

}  // namespace ime

#endif  // VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEORECVCHANNELAPI_H_
