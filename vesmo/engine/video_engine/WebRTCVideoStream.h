// One video stream of the engine: everything its channels share (one
// RTP/RTCP module for sending and for all RTCP of the stream, the congestion
// controller with its pacer, the bitrate allocator, call and receive
// statistics, the REMB controller, the send statistics proxy, the encoder
// state feedback and two process threads), at most one send channel and any
// number of receive channels. The stream is its module's transport: every
// outgoing packet passes through it to the SDK's send transport.
#ifndef VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEOSTREAM_H_
#define VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEOSTREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "vesmo/branch/modules/bitrate_controller/include/bitrate_controller.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/video/video_send_stream_config.h"
#include "vesmo/engine/api/include/IMediaEngine.h"
#include "vesmo/engine/video_engine/WebRTCVideoRecvChannelAPI.h"
#include "vesmo/engine/video_engine/WebRTCVideoSendChannel.h"
#include "vesmo/engine/video_engine/WebRTCVideoSendChannelAPI.h"
#include "vesmo/engine/video_engine/video_stream_statistics.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {
class BitrateAllocator;
class CallStats;
class Clock;
class CongestionController;
class EncoderStateFeedback;
class ProcessThread;
class ReceiveStatistics;
class RtcpBandwidthObserver;
class RtpRtcp;
class RWLockWrapper;
class SendStatisticsProxy;
class VieRemb;
}  // namespace vesmo

namespace ime {
class TextMovieDetectWrapper;

// What the stream asks of the engine core that made it. A stream built
// without one is never bypassed and reports its quality to nobody.
class VideoStreamEngineCore {
 public:
  // True while the engine core holds the stream in the lost state.
  virtual bool IsStreamBypassed(const void* stream, int32_t channel_kind) = 0;
  // A send sample's mean fraction lost (0-255) and RTT (ms), with the
  // stream's channel kind at the time.
  virtual void OnVideoStreamQuality(const void* stream, int32_t channel_kind, uint8_t fraction_lost,
                                    int64_t rtt_ms) = 0;

 protected:
  virtual ~VideoStreamEngineCore() = default;
};

class WebRTCVideoStream : public vesmo::Transport,
                          public vesmo::BitrateObserver,
                          public SendChannelStream,
                          public RecvChannelStream,
                          public RecvChannelQualitySource {
 public:
  static constexpr uint32_t kDefaultMinBitrateBps = 500000;
  static constexpr uint32_t kDefaultStartBitrateBps = 400000;
  static constexpr uint32_t kDefaultMaxBitrateBps = 1300000;
  static constexpr size_t kMaxPacketSize = 1200;
  static constexpr int kNackHistoryMs = 1000;
  static constexpr int kTransportSequenceNumberExtensionId = 5;
  static constexpr int64_t kBypassQueryIntervalMs = 2000;
  // Payload names are shorter than this.
  static constexpr size_t kPayloadNameSize = 32;
  // The largest picture side a captured frame may have.
  static constexpr int32_t kMaxCaptureSide = 16384;

  // The clock is the real-time clock unless a test hands its own.
  explicit WebRTCVideoStream(int8_t stream_mode, vesmo::Clock* clock = nullptr);
  ~WebRTCVideoStream() override;
  WebRTCVideoStream(const WebRTCVideoStream&) = delete;
  WebRTCVideoStream& operator=(const WebRTCVideoStream&) = delete;

  void SetEngineCore(VideoStreamEngineCore* core);
  int32_t ChannelKind() const { return channel_kind_.load(); }

  // Send side. Null when the payload name is too long or the channel cannot
  // be built.
  WebRTCVideoSendChannelAPI* CreateSendChannel(uint8_t payload_type, const char* payload_name,
                                               uint8_t red_payload_type, uint8_t fec_payload_type,
                                               const char* channel_name);
  int32_t DeleteSendChannel();
  int32_t ConfigStreamBandWidthBps(uint32_t min_bps, uint32_t start_bps, uint32_t max_bps);
  int32_t SetSendCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec);
  int32_t SetSendNACKFECMode(bool enable_nack, bool enable_fec, int32_t payload_type_red,
                             int32_t payload_type_fec);
  int32_t SetSendRTCPCNAME(const char* cname);
  int32_t SetSendRtpHeaderExtension(bool enable, int32_t type, uint8_t id);
  int32_t SetVideoRID(uint8_t rid);
  void SetNetworkQosParam(const int32_t* preference);
  int32_t SetSendRtxConfigure(bool enable, int32_t media_payload_type, uint32_t rtx_ssrc, int32_t rtx_payload_type);
  int32_t StartSend();
  int32_t StopSend();
  int32_t SetMute(bool muted);
  int32_t IncomingCaptureData(const uint8_t* data, int32_t length, int32_t width, int32_t height,
                              int32_t raw_video_type, uint32_t timestamp, int64_t render_time_ms, int32_t rotation,
                              double frame_attribute);
  int32_t GetVideoQOSStatistics(VideoQOSStatistics* statistics);
  uint32_t GetSSRC();
  int32_t RegisterSendTransport(SendPacketFunction send_rtp, void* rtp_user, SendPacketFunction send_rtcp,
                                void* rtcp_user);
  int32_t RegisteExternalEncoderCallbak(SetBitrateFunction set_bitrate, ForceIntraFunction force_intra, void* user);

  // Receive side. Null when the payload name is too long.
  WebRTCVideoRecvChannelAPI* CreateRecvChannel(uint8_t payload_type, const char* payload_name,
                                               uint8_t red_payload_type, uint8_t fec_payload_type,
                                               const char* channel_name, bool render_direct_mode);
  int32_t DeleteRecvChannel(int32_t channel_id);
  int32_t setRecvCodecPayloadId(int32_t channel_id, uint8_t payload_type, const vesmo::VideoCodec& codec);
  int32_t EnableRecvRtpHeaderExtension(int32_t channel_id, const std::string& uri, int id);
  void SetRecvRTXConfigure(int32_t channel_id, bool enable, int32_t media_payload_type, uint32_t rtx_ssrc,
                           int32_t rtx_payload_type);
  void StartRecv(int32_t channel_id);
  void StopRecv(int32_t channel_id);
  int32_t RegisterRenderFrameCallbak(int32_t channel_id, RenderFrameFunction render, void* user);
  int32_t RequestRemoteKeyFrame(int32_t channel_id);
  // 0 PLI, 1 FIR; -1 for an unknown channel or method.
  int32_t SetRecvKeyFrameRequestMethod(int32_t channel_id, int32_t method);
  int32_t IncomingRTP(int32_t channel_id, const uint8_t* packet, size_t length, int64_t packet_time_us);
  int32_t IncomingRTCP(const uint8_t* packet, size_t length);
  int32_t GetVideoRecvQOSStatistics(int32_t channel_id, VideoQOSStatistics* statistics);

  // vesmo::Transport: the module and the pacer send through the stream.
  bool SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions& options,
               int64_t capture_time_ms) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

  // vesmo::BitrateObserver: the congestion controller's verdict.
  void OnNetworkChanged(uint32_t target_bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) override;

  // SendChannelStream.
  void OnEncodedFrame(const vesmo::EncodedFrame& frame) override;
  void OnSetExternEncodeBitRatebps(uint32_t bitrate_bps) override;
  void OnForceExternEncodeIntraFrame() override;
  StreamBandWidth GetStreamBandWidthBps() const override;

  // RecvChannelStream.
  void OnRenderFrame(int32_t channel_id, const DecodedPicture& picture) override;

  // RecvChannelQualitySource.
  bool GetRecvChannelQuality(int32_t channel_id, int32_t* fraction_lost, int64_t* rtt_ms) override;

  // For tests: the collaborators, and the configuration the next channel
  // would get.
  vesmo::RtpRtcp* rtp_rtcp() const;
  vesmo::CongestionController* congestion_controller() const;
  WebRTCVideoSendChannelAPI* send_channel();
  // The codec record the last SetSendCodecPayload was given.
  vesmo::VideoCodec send_codec();
  std::shared_ptr<WebRTCVideoRecvChannelAPI> recv_channel(int32_t channel_id);
  bool StreamThreadsStarted();

  // The configurations CreateSendChannel and CreateRecvChannel build.
  vesmo::VideoSendStreamConfig BuildSendConfig(uint8_t payload_type, const char* payload_name,
                                               uint8_t red_payload_type, uint8_t fec_payload_type,
                                               const char* channel_name) const;
  VideoRecvStreamConfig BuildRecvConfig(bool render_direct_mode) const;
  // Bytes a captured frame of this raw type and size must bring; -1 for a
  // type the stream does not take.
  static int64_t RequiredCaptureLength(int32_t raw_video_type, int32_t width, int32_t height);

 private:
  using RecvChannelMap = std::map<int32_t, std::shared_ptr<WebRTCVideoRecvChannelAPI>>;

  void CreateRtpRtcpModule();
  void StartStreamThread();
  void StopStreamThread();
  std::string GenerateRtcpCname() const;
  bool QueryBypass();
  std::string This(const char* operation) const;
  std::string Address() const;

  const int8_t stream_mode_;
  vesmo::Clock* const clock_;
  std::atomic<VideoStreamEngineCore*> engine_core_{nullptr};
  std::atomic<int32_t> channel_kind_{0};

  // Capture thread only.
  bool bypass_ = false;
  int64_t bypass_query_time_ms_ = 0;

  // Held wherever channels are made, started, stopped or deleted and the
  // stream threads start or stop: every registration with the process
  // threads and their own start and stop happen one at a time.
  vesmo::CriticalSection channel_lock_;
  vesmo::CriticalSection transport_lock_;
  vesmo::CriticalSection send_lock_;
  std::unique_ptr<vesmo::RWLockWrapper> channel_map_lock_;

  std::unique_ptr<vesmo::VieRemb> remb_;
  std::unique_ptr<vesmo::BitrateAllocator> bitrate_allocator_;
  std::unique_ptr<vesmo::CongestionController> congestion_controller_;
  std::unique_ptr<vesmo::RtcpBandwidthObserver> bandwidth_observer_;
  std::unique_ptr<vesmo::ProcessThread> module_process_thread_;
  std::unique_ptr<vesmo::ProcessThread> pacer_thread_;
  std::unique_ptr<vesmo::CallStats> call_stats_;
  std::unique_ptr<vesmo::ReceiveStatistics> receive_statistics_;
  std::unique_ptr<vesmo::EncoderStateFeedback> encoder_state_feedback_;
  std::unique_ptr<TextMovieDetectWrapper> text_movie_detect_;
  std::unique_ptr<vesmo::SendStatisticsProxy> stats_proxy_;
  std::unique_ptr<vesmo::RtpRtcp> rtp_rtcp_;
  std::unique_ptr<VideoStreamStatistics> statistics_;

  // Under the send lock.
  std::unique_ptr<WebRTCVideoSendChannelAPI> send_channel_;
  vesmo::VideoCodec codec_;
  bool missing_send_channel_logged_ = false;

  // Under the channel map lock. Shared so that a channel stopped outside
  // the lock outlives a concurrent deletion.
  RecvChannelMap recv_channels_;

  // Under the channel lock.
  bool stream_threads_started_ = false;

  std::atomic<uint32_t> min_bitrate_bps_{kDefaultMinBitrateBps};
  std::atomic<uint32_t> start_bitrate_bps_{kDefaultStartBitrateBps};
  std::atomic<uint32_t> max_bitrate_bps_{kDefaultMaxBitrateBps};
  std::atomic<uint32_t> target_bitrate_bps_{0};
  std::atomic<bool> muted_{false};

  // Under the transport lock.
  SendTransport send_transport_{nullptr, nullptr, nullptr, nullptr};
  ExternalEncoderCallback external_encoder_{nullptr, nullptr, nullptr};
};

}  // namespace ime

#endif  // VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEOSTREAM_H_
