// The receive channel of one remote video stream: the video receiver over
// the channel's own video coding module (jitter buffer, NACK module,
// decoder), "VideoDecodingThread", render smoothing through the incoming
// video stream and the alpha path. Feedback leaves through the stream's
// shared RTP/RTCP module addressed to the remote SSRC.
#ifndef VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEORECVCHANNEL_H_
#define VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEORECVCHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/video/call_stats.h"
#include "vesmo/branch/video/incoming_video_stream.h"
#include "vesmo/branch/video/receive_statistics_proxy.h"
#include "vesmo/branch/video/vie_sync_module.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"

namespace vesmo {
class Clock;
class PlatformThread;
class ProcessThread;
class ReceiveStatistics;
class RemoteBitrateEstimator;
class RtpRtcp;
class ViEReceiver;
}  // namespace vesmo

namespace ime {

class WebRTCVideoRecvChannelAPI;

// The receive configuration the stream builds for a channel.
struct VideoRecvStreamConfig {
  uint32_t remote_ssrc = 0;
  uint32_t local_ssrc = 0;
  std::vector<vesmo::RtpExtension> extensions;
  // Render direct mode: no smoothing thread, frames go on at once.
  bool disable_prerenderer_smoothing = false;
};

// A picture as the channel hands it to its facade: I420 (type 0, the
// decoded frame's planes) or 32-bit pixels of another raw video type in the
// channel's own buffer. Valid only during the call.
struct DecodedPicture {
  const vesmo::VideoFrame* frame = nullptr;  // the decoded frame; its planes for type 0
  const uint8_t* data = nullptr;             // other types
  int32_t length = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t type = 0;
  int64_t render_time_ms = 0;
};

class WebRTCVideoRecvChannel : public vesmo::VCMReceiveCallback,
                               public vesmo::EncodedImageCallback,
                               public vesmo::NackSender,
                               public vesmo::VCMReceiveStatisticsCallback,
                               public vesmo::VCMDecoderTimingCallback,
                               public vesmo::RtpFeedback,
                               public vesmo::VideoSinkInterface {
 public:
  static constexpr int32_t kStateCreated = 0;
  static constexpr int32_t kStatePlaying = 3;
  static constexpr int32_t kStateStopped = 4;

  static constexpr int kMaxPacketAgeToNack = 450;
  static constexpr size_t kMaxNackListSize = 250;
  static constexpr uint16_t kDecodeWaitMs = 80;
  static constexpr uint32_t kRenderDelayMs = 10;
  static constexpr int32_t kExpectedRenderDelayMs = 10;
  // 1280 x 720 x 4.
  static constexpr size_t kInitialAlphaBufferBytes = 3686400;
  static constexpr int32_t kRenderDirectCodecSelected = 2;
  static constexpr int32_t kRawTypeI420 = 0;
  static constexpr int32_t kRawTypeArgbAlpha = 14;

  WebRTCVideoRecvChannel(WebRTCVideoRecvChannelAPI* api, int32_t channel_id, int32_t number_of_cores,
                         const VideoRecvStreamConfig& config, vesmo::RtpRtcp* rtp_rtcp,
                         vesmo::ProcessThread* process_thread, vesmo::RemoteBitrateEstimator* remote_bitrate_estimator,
                         vesmo::CallStats* call_stats, vesmo::ReceiveStatistics* receive_statistics,
                         vesmo::Clock* clock);
  ~WebRTCVideoRecvChannel() override;
  WebRTCVideoRecvChannel(const WebRTCVideoRecvChannel&) = delete;
  WebRTCVideoRecvChannel& operator=(const WebRTCVideoRecvChannel&) = delete;

  // -1 when the coding module refuses the codec or no decoder exists for
  // its type here.
  int32_t SetRecvCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec);
  int32_t EnableReceiveRtpHeaderExtension(const std::string& uri, int id);
  void SetRecvRTXConfigure(bool enable, int media_payload_type, uint32_t rtx_ssrc, int rtx_payload_type);
  int32_t IncomingRTP(const uint8_t* packet, size_t length, int64_t packet_time_us);
  int32_t IncomingRTCP(const uint8_t* packet, size_t length);
  // The stream's module takes the RTCP of all channels; each channel's NTP
  // estimate then reads the remote sender report from it.
  void UpdateRemoteNtpEstimate();

  int32_t StartPlayout();
  int32_t StopPlayout();
  int32_t PlayoutState() const { return state_.load(); }

  int32_t RequestKeyFrame();
  // The request the answer negotiated: FIR until told otherwise. A media
  // server may pass on only one of PLI and FIR.
  void SetKeyFrameRequestMethod(vesmo::KeyFrameRequestMethod method) { key_frame_request_method_ = method; }
  vesmo::KeyFrameRequestMethod key_frame_request_method() const { return key_frame_request_method_.load(); }
  // 256 x the NACK module's loss ratio, -1 when it has no figure.
  int32_t FractionLost();
  static int32_t FractionLostFromNackRatio(float ratio);
  int64_t LastRtt();
  uint32_t RemoteSsrc() const { return remote_ssrc_.load(); }
  bool RenderDirect() const { return incoming_video_stream_->prerenderer_smoothing_disabled(); }
  size_t AlphaBufferSize() const { return alpha_buffer_.size(); }
  vesmo::VideoCodingModule* video_coding_module() const { return vcm_.get(); }
  vesmo::ViEReceiver* vie_receiver() const { return vie_receiver_.get(); }
  vesmo::ViESyncModule* sync_module() const { return vie_sync_.get(); }
  // The statistics proxy's figures, under the SSRC being received.
  vesmo::ReceiveStatisticsProxy::Stats GetReceiveStats() const;

  // VCMReceiveCallback, on "VideoDecodingThread".
  int32_t FrameToRender(vesmo::VideoFrame& frame) override;
  int32_t ReceivedDecodedReferenceFrame(const uint64_t picture_id) override;
  void OnIncomingPayloadType(int payload_type) override;
  void OnDecoderImplementationName(const char* implementation_name) override;

  // EncodedImageCallback: every frame before decoding.
  int32_t Encoded(const vesmo::EncodedImage& encoded_image, const vesmo::CodecSpecificInfo* codec_specific_info,
                  const vesmo::RTPFragmentationHeader* fragmentation) override;

  // NackSender.
  void SendNack(const std::vector<uint16_t>& sequence_numbers) override;

  // VCMReceiveStatisticsCallback, VCMDecoderTimingCallback.
  void OnReceiveRatesUpdated(uint32_t bit_rate, uint32_t frame_rate) override;
  void OnDiscardedPacketsUpdated(int discarded_packets) override;
  void OnFrameCountsUpdated(const vesmo::FrameCounts& frame_counts) override;
  void OnDecoderTiming(int decode_ms, int max_decode_ms, int current_delay_ms, int target_delay_ms,
                       int jitter_buffer_ms, int min_playout_delay_ms, int render_delay_ms) override;

  // RtpFeedback, from the video receiver.
  int32_t OnInitializeDecoder(int8_t payload_type, const char payload_name[vesmo::kPayloadNameSize], int frequency,
                              size_t channels, uint32_t rate) override;
  void OnIncomingSSRCChanged(uint32_t ssrc) override;
  void OnIncomingCSRCChanged(uint32_t csrc, bool added) override;

  // VideoSinkInterface: a frame leaving the render path.
  void OnFrame(const vesmo::VideoFrame& frame) override;

  // The call statistics' update, on "VideoModuleProcessThread".
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms);

 private:
  // The coding module wants both a void and an int key-frame request; each
  // gets its own small object.
  class KeyFrameRequester : public vesmo::KeyFrameRequestSender {
   public:
    explicit KeyFrameRequester(WebRTCVideoRecvChannel* channel) : channel_(channel) {}
    void RequestKeyFrame() override { channel_->RequestKeyFrame(); }

   private:
    WebRTCVideoRecvChannel* const channel_;
  };
  class FrameTypeRequester : public vesmo::VCMFrameTypeCallback {
   public:
    explicit FrameTypeRequester(WebRTCVideoRecvChannel* channel) : channel_(channel) {}
    int32_t RequestKeyFrame() override { return channel_->RequestKeyFrame(); }
    int32_t SliceLossIndicationRequest(const uint64_t picture_id) override;

   private:
    WebRTCVideoRecvChannel* const channel_;
  };
  // The RTP side reports every SSRC it sees; this passes on those of the
  // stream being received. The proxy is keyed by the configuration's SSRC,
  // which is the module's own: the remote one is learned from the packets.
  class StatisticsRelay : public vesmo::RtcpStatisticsCallback, public vesmo::StreamDataCountersCallback {
   public:
    explicit StatisticsRelay(WebRTCVideoRecvChannel* channel) : channel_(channel) {}
    void StatisticsUpdated(const vesmo::RtcpStatistics& statistics, uint32_t ssrc) override;
    void CNameChanged(const char* cname, uint32_t ssrc) override;
    void DataCountersUpdated(const vesmo::StreamDataCounters& counters, uint32_t ssrc) override;

   private:
    WebRTCVideoRecvChannel* const channel_;
  };
  class RttObserver : public vesmo::CallStatsObserver {
   public:
    explicit RttObserver(WebRTCVideoRecvChannel* channel) : channel_(channel) {}
    void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override { channel_->OnRttUpdate(avg_rtt_ms, max_rtt_ms); }

   private:
    WebRTCVideoRecvChannel* const channel_;
  };

  void InitRegister();
  void UnInitRegister();
  bool DecodeThreadProcess();
  void SetRenderDirect();
  void DeliverAlphaFrame(const vesmo::VideoFrame& frame);
  std::string Prefix(const char* operation) const;

  WebRTCVideoRecvChannelAPI* const api_;
  const int32_t channel_id_;
  const int32_t number_of_cores_;
  const VideoRecvStreamConfig config_;
  vesmo::Clock* const clock_;
  vesmo::RtpRtcp* const rtp_rtcp_;
  vesmo::ProcessThread* const process_thread_;
  vesmo::CallStats* const call_stats_;
  vesmo::ReceiveStatistics* const receive_statistics_;
  vesmo::RemoteBitrateEstimator* const remote_bitrate_estimator_;

  KeyFrameRequester keyframe_requester_{this};
  FrameTypeRequester frame_type_requester_{this};
  RttObserver rtt_observer_{this};
  StatisticsRelay statistics_relay_{this};

  // Before the coding module: its callbacks reach the proxy until it is gone.
  const std::unique_ptr<vesmo::ReceiveStatisticsProxy> stats_proxy_;
  std::unique_ptr<vesmo::VideoCodingModule> vcm_;
  std::unique_ptr<vesmo::ViEReceiver> vie_receiver_;
  std::unique_ptr<vesmo::IncomingVideoStream> incoming_video_stream_;
  std::unique_ptr<vesmo::PlatformThread> decode_thread_;
  // Never given a voice channel, so it changes no delay.
  std::unique_ptr<vesmo::ViESyncModule> vie_sync_;

  std::atomic<int32_t> state_{kStateCreated};
  std::atomic<uint32_t> remote_ssrc_{0};
  std::atomic<bool> has_alpha_channel_{false};
  std::atomic<vesmo::KeyFrameRequestMethod> key_frame_request_method_{vesmo::kKeyFrameReqFirRtcp};
  std::mutex state_lock_;
  std::mutex rtt_lock_;
  int64_t last_rtt_ms_ = 0;

  // Used on the render thread only.
  std::vector<uint8_t> alpha_buffer_;
};

}  // namespace ime

#endif  // VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEORECVCHANNEL_H_
