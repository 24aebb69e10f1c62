#pragma once

// The send half of an engine video stream for tests, without the stream:
// builds the collaborators of a send channel the way the video stream does
// (REMB controller, bitrate allocator, congestion controller with its pacer
// and packet router, the RTCP bandwidth observer, "VideoModuleProcessThread"
// and "VideoPacerThread", call statistics, receive statistics, encoder state
// feedback, statistics proxy, the RTP/RTCP module) and stands in for the
// stream towards the channel: it is the module's transport, the congestion
// controller's bitrate observer and the channel's stream.
//
// Outgoing packets go to the transport hook (a capturing transport, the
// network shim or a UDP socket towards an outside peer); RTCP from the far
// end comes back through IncomingRtcp or the UDP RTCP listener.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/call/bitrate_allocator.h"
#include "vesmo/branch/modules/bitrate_controller/include/bitrate_controller.h"
#include "vesmo/branch/modules/congestion_controller/include/congestion_controller.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/branch/video/call_stats.h"
#include "vesmo/branch/video/encoder_state_feedback.h"
#include "vesmo/branch/video/send_statistics_proxy.h"
#include "vesmo/branch/video/vie_remb.h"
#include "vesmo/branch/video/video_send_stream_config.h"
#include "vesmo/engine/video_engine/WebRTCVideoSendChannelAPI.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {
namespace test {

// Datagrams to 127.0.0.1: RTP to one port, RTCP to another (the same port
// for both is fine). Safe from any thread.
class UdpSendTransport : public Transport {
 public:
  UdpSendTransport(int rtp_port, int rtcp_port);
  ~UdpSendTransport() override;
  UdpSendTransport(const UdpSendTransport&) = delete;
  UdpSendTransport& operator=(const UdpSendTransport&) = delete;

  // False when no socket could be had.
  bool ok() const { return fd_ >= 0; }
  // The local port the datagrams leave from.
  int local_port() const { return local_port_; }

  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options, int64_t capture_time_ms) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

  int64_t rtp_sent() const { return rtp_sent_.load(); }
  int64_t rtcp_sent() const { return rtcp_sent_.load(); }

 private:
  bool SendTo(int port, const uint8_t* packet, size_t length);

  int fd_ = -1;
  int local_port_ = 0;
  const int rtp_port_;
  const int rtcp_port_;
  std::atomic<int64_t> rtp_sent_{0};
  std::atomic<int64_t> rtcp_sent_{0};
};

class VideoSendFixture : public ime::SendChannelStream, public BitrateObserver, public Transport {
 public:
  // What the stream gives the congestion controller before any
  // configuration, bps.
  static constexpr int kDefaultMinBitrateBps = 500000;
  static constexpr int kDefaultStartBitrateBps = 400000;
  static constexpr int kDefaultMaxBitrateBps = 1300000;
  static constexpr size_t kMaxPacketSize = 1200;
  static constexpr int kNackHistoryMs = 1000;
  // Id of the transport-wide sequence number extension in stream mode 0.
  static constexpr int kTransportSequenceNumberId = 5;

  struct Options {
    // The real-time clock when null. Process threads always run on the real
    // clock: with a simulated one, leave start_threads off and step the
    // modules by hand (ProcessPacer, ProcessModules).
    Clock* clock = nullptr;
    // The stream's mode; 0 adds the transport-wide sequence number
    // extension to the send configuration.
    int stream_mode = 1;
    bool start_threads = true;
    // The module's SSRC; 0 keeps the one it drew.
    uint32_t ssrc = 0;
    // 0: no RTX.
    uint32_t rtx_ssrc = 0;
  };

  // One encoded frame the channel reported.
  struct EncodedFrameRecord {
    FrameType frame_type;
    uint32_t width;
    uint32_t height;
    uint32_t timestamp;
    size_t length;
  };

  VideoSendFixture();
  explicit VideoSendFixture(const Options& options);
  // Deletes the send channel first, then stops the threads.
  ~VideoSendFixture() override;
  VideoSendFixture(const VideoSendFixture&) = delete;
  VideoSendFixture& operator=(const VideoSendFixture&) = delete;

  // Where every RTP and RTCP packet goes; null drops them (still counted
  // as refused). Safe while packets flow.
  void SetSendTransport(Transport* transport);

  // The send configuration the stream builds for a send channel.
  VideoSendStreamConfig MakeSendConfig(int payload_type, const std::string& payload_name, int red_payload_type,
                                       int fec_payload_type, const std::string& channel_name) const;
  // A codec record as the stream's interface builds it: H.264, the size,
  // the payload, real-time or screen content; bitrates in kbps.
  static VideoCodec MakeCodec(int payload_type, int width, int height, uint8_t max_framerate = 30,
                              VideoCodecMode mode = kRealtimeVideo);

  // As the stream's CreateSendChannel: module sending on, stream threads
  // started, a new send channel (an existing one is deleted first) of the
  // kind the channel name gives. Null when the channel was refused.
  ime::WebRTCVideoSendChannelAPI* CreateSendChannel(const VideoSendStreamConfig& config);
  // Creates a channel with MakeSendConfig's configuration.
  ime::WebRTCVideoSendChannelAPI* CreateSendChannel(int payload_type, const std::string& channel_name);
  void DeleteSendChannel();
  ime::WebRTCVideoSendChannelAPI* send_channel() const { return send_channel_.get(); }

  // As the stream: the bandwidth the channel's codec records take, the
  // congestion controller's range and the pacer's rates.
  void ConfigStreamBandWidthBps(int min_bps, int start_bps, int max_bps);

  // RTCP from the far end.
  int IncomingRtcp(const uint8_t* packet, size_t length);
  // Listens on 127.0.0.1 (port 0: any free one) and hands every datagram
  // to IncomingRtcp on a thread of its own; the bound port, 0 on failure.
  int StartRtcpListener(int port = 0);
  void StopRtcpListener();

  // Without the threads: one Process of the pacer, and of the module, the
  // call statistics and the congestion controller.
  void ProcessPacer();
  void ProcessModules();

  Clock* clock() const { return clock_; }
  RtpRtcp* rtp_rtcp() const { return rtp_rtcp_.get(); }
  CongestionController* congestion_controller() const { return congestion_controller_.get(); }
  PacedSender* pacer() const { return congestion_controller_->pacer(); }
  PacketRouter* packet_router() const { return congestion_controller_->packet_router(); }
  BitrateAllocator* bitrate_allocator() const { return bitrate_allocator_.get(); }
  VieRemb* remb() const { return remb_.get(); }
  CallStats* call_stats() const { return call_stats_.get(); }
  SendStatisticsProxy* stats_proxy() const { return stats_proxy_.get(); }
  EncoderStateFeedback* encoder_state_feedback() const { return encoder_state_feedback_.get(); }
  ProcessThread* module_process_thread() const { return module_process_thread_.get(); }

  // What the channel reported, in order.
  std::vector<EncodedFrameRecord> encoded_frames() const;
  size_t encoded_frame_count() const;
  // Called on "VideoEncoderThread" after each encoded frame is recorded.
  void SetEncodedFrameCallback(std::function<void(const EncodedFrameRecord&)> callback);
  std::vector<uint32_t> extern_bitrates_bps() const;
  int extern_intra_requests() const { return extern_intra_requests_.load(); }
  int64_t rtp_packets_sent() const { return rtp_packets_sent_.load(); }
  int64_t rtcp_packets_sent() const { return rtcp_packets_sent_.load(); }
  uint32_t target_bitrate_bps() const { return target_bitrate_bps_.load(); }

  // ime::SendChannelStream.
  void OnEncodedFrame(const EncodedFrame& frame) override;
  void OnSetExternEncodeBitRatebps(uint32_t bitrate_bps) override;
  void OnForceExternEncodeIntraFrame() override;
  ime::StreamBandWidth GetStreamBandWidthBps() const override;

  // BitrateObserver: the congestion controller's estimate.
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) override;

  // Transport: the module's and the pacer's packets.
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options, int64_t capture_time_ms) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

 private:
  void StartStreamThreads();
  void StopStreamThreads();
  void RtcpListenerLoop();

  const Options options_;
  Clock* const clock_;

  std::unique_ptr<VieRemb> remb_;
  std::unique_ptr<BitrateAllocator> bitrate_allocator_;
  std::unique_ptr<CongestionController> congestion_controller_;
  std::unique_ptr<RtcpBandwidthObserver> bandwidth_observer_;
  std::unique_ptr<ProcessThread> module_process_thread_;
  std::unique_ptr<ProcessThread> pacer_thread_;
  std::unique_ptr<CallStats> call_stats_;
  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  std::unique_ptr<EncoderStateFeedback> encoder_state_feedback_;
  std::unique_ptr<SendStatisticsProxy> stats_proxy_;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  bool threads_started_ = false;

  std::unique_ptr<ime::WebRTCVideoSendChannelAPI> send_channel_;
  int32_t next_channel_id_ = 2;

  mutable std::mutex bandwidth_lock_;
  ime::StreamBandWidth bandwidth_{static_cast<uint32_t>(kDefaultMinBitrateBps),
                                  static_cast<uint32_t>(kDefaultStartBitrateBps),
                                  static_cast<uint32_t>(kDefaultMaxBitrateBps)};
  std::atomic<uint32_t> target_bitrate_bps_{0};

  std::mutex transport_lock_;
  Transport* transport_ = nullptr;
  std::atomic<int64_t> rtp_packets_sent_{0};
  std::atomic<int64_t> rtcp_packets_sent_{0};

  mutable std::mutex reports_lock_;
  std::vector<EncodedFrameRecord> encoded_frames_;
  std::function<void(const EncodedFrameRecord&)> encoded_frame_callback_;
  std::vector<uint32_t> extern_bitrates_bps_;
  std::atomic<int> extern_intra_requests_{0};

  int rtcp_fd_ = -1;
  int rtcp_wake_[2] = {-1, -1};
  std::thread rtcp_thread_;
};

}  // namespace test
}  // namespace vesmo
