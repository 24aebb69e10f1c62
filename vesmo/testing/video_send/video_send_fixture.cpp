/*
 * Wires up the parts around a video send channel and plays the stream they report to. Packets from
 * the RTP module enter SendRtp or SendRtcp, go on to the current transport hook, and accepted RTP
 * is reported back to the congestion controller. Bitrate estimates arrive in OnNetworkChanged and
 * are passed to the allocator and the pacer. Separate mutexes guard the transport pointer, the
 * bandwidth range and the channel's reports, since these are reached from several threads. The
 * send channel holds raw pointers to the other parts, so it has to go before them.
 */
#include "vesmo/testing/video_send/video_send_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"

namespace vesmo {
namespace test {

namespace {

// Port and address are stored in network byte order, as the socket calls expect; the port must fit
// 16 bits.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Asks the kernel for the port, which is the only way to learn it after binding to port 0. Returns
// 0 on failure, a number no bound socket has.
int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// A UDP socket bound to 127.0.0.1:port; -1 on failure.
int BindUdp(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = Loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// --- UdpSendTransport --------------------------------------------------------

UdpSendTransport::UdpSendTransport(int rtp_port, int rtcp_port) : rtp_port_(rtp_port), rtcp_port_(rtcp_port) {
  // Port 0 lets the kernel pick a free port. If binding fails, fd_ stays negative and local_port_
  // stays 0, and each later send returns false.
  fd_ = BindUdp(0);
  if (fd_ >= 0) local_port_ = BoundPort(fd_);
}

UdpSendTransport::~UdpSendTransport() {
  if (fd_ >= 0) close(fd_);
}

bool UdpSendTransport::SendTo(int port, const uint8_t* packet, size_t length) {
  if (fd_ < 0) return false;
  sockaddr_in address = Loopback(port);
  const ssize_t sent = sendto(fd_, packet, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // A datagram counts as sent only when the kernel took its full length; the -1 of a failed sendto
  // never matches, as the comparison is signed.
  return sent == static_cast<ssize_t>(length);
}

bool UdpSendTransport::SendRtp(const uint8_t* packet, size_t length, const PacketOptions& /*options*/,
                               int64_t /*capture_time_ms*/) {
  if (!SendTo(rtp_port_, packet, length)) return false;
  // Only accepted datagrams are counted, and the counter is atomic because senders may be on
  // different threads.
  ++rtp_sent_;
  return true;
}

bool UdpSendTransport::SendRtcp(const uint8_t* packet, size_t length) {
  if (!SendTo(rtcp_port_, packet, length)) return false;
  ++rtcp_sent_;
  return true;
}

// --- VideoSendFixture --------------------------------------------------------

VideoSendFixture::VideoSendFixture() : VideoSendFixture(Options()) {}

VideoSendFixture::VideoSendFixture(const Options& options)
    : options_(options), clock_(options.clock != nullptr ? options.clock : Clock::GetRealTimeClock()) {
  // The order follows the dependencies: the congestion controller takes the REMB object, the
  // bandwidth observer comes from the congestion controller, and the module configuration further
  // down takes pointers to all of these.
  remb_ = std::make_unique<VieRemb>(clock_);
  bitrate_allocator_ = std::make_unique<BitrateAllocator>();
  // The fixture passes itself as the bitrate observer, so estimates come back through
  // OnNetworkChanged.
  congestion_controller_ = std::make_unique<CongestionController>(clock_, this, remb_.get(), options.stream_mode);
  bandwidth_observer_ = congestion_controller_->GetBitrateController()->CreateRtcpBandwidthObserver();
  module_process_thread_ = ProcessThread::Create("VideoModuleProcessThread");
  pacer_thread_ = ProcessThread::Create("VideoPacerThread");
  call_stats_ = std::make_unique<CallStats>(clock_);
  receive_statistics_ = ReceiveStatistics::Create(clock_);
  encoder_state_feedback_ = std::make_unique<EncoderStateFeedback>();

  call_stats_->RegisterStatsObserver(congestion_controller_.get());
  congestion_controller_->SetBweBitrates(kDefaultMinBitrateBps, kDefaultStartBitrateBps, kDefaultMaxBitrateBps);

  stats_proxy_ = std::make_unique<SendStatisticsProxy>(clock_, VideoSendStreamConfig(), kRealtimeVideo);

  RtpRtcp::Configuration configuration;
  configuration.audio = false;
  configuration.receiver_only = false;
  configuration.clock = clock_;
  configuration.intra_frame_callback = encoder_state_feedback_->GetRtcpIntraFrameObserver();
  configuration.bandwidth_callback = bandwidth_observer_.get();
  configuration.transport_feedback_callback = congestion_controller_->GetTransportFeedbackObserver();
  configuration.rtt_stats = call_stats_->rtcp_rtt_stats();
  configuration.rtcp_packet_type_counter_observer = stats_proxy_.get();
  configuration.paced_sender = congestion_controller_->pacer();
  configuration.transport_sequence_number_allocator = congestion_controller_->packet_router();
  configuration.send_bitrate_observer = stats_proxy_.get();
  configuration.send_frame_count_observer = stats_proxy_.get();
  configuration.send_side_delay_observer = stats_proxy_.get();
  rtp_rtcp_ = RtpRtcp::CreateRtpRtcp(configuration);
  // The module stays silent until CreateSendChannel turns sending on.
  rtp_rtcp_->SetSendingStatus(false);
  rtp_rtcp_->SetSendingMediaStatus(false);
  rtp_rtcp_->SetRTCPStatus(kRtcpCompound);
  // The fixture is the module's transport for its whole life; SetSendTransport only changes where
  // the fixture forwards to, so hooks can be swapped without touching the module.
  rtp_rtcp_->SetTransport(this);
  rtp_rtcp_->SetRtcpXrRrtrStatus(true);
  if (options.ssrc != 0) rtp_rtcp_->SetSSRC(options.ssrc);
}

VideoSendFixture::~VideoSendFixture() {
  // The listener goes first because its thread calls into rtp_rtcp_. The channel follows while the
  // process threads and the objects it points to still exist.
  StopRtcpListener();
  DeleteSendChannel();
  StopStreamThreads();
  // The module must not keep a pointer to a fixture that is being destroyed.
  rtp_rtcp_->SetTransport(nullptr);
  call_stats_->DeregisterStatsObserver(congestion_controller_.get());
}

void VideoSendFixture::SetSendTransport(Transport* transport) {
  // SendRtp and SendRtcp hold this lock during the transport's call. Once this method returns, no
  // packet is still inside the old transport, so its owner may destroy it. For the same reason a
  // transport must not call this method from its own send functions, as the mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(transport_lock_);
  transport_ = transport;
}

VideoSendStreamConfig VideoSendFixture::MakeSendConfig(int payload_type, const std::string& payload_name,
                                                       int red_payload_type, int fec_payload_type,
                                                       const std::string& channel_name) const {
  VideoSendStreamConfig config;
  config.encoder_settings.payload_name = payload_name;
  config.encoder_settings.payload_type = payload_type;
  // Reduced-size, as the stream asks; the channel does not apply it.
  config.rtp.rtcp_mode = kRtcpNonCompound;
  config.rtp.max_packet_size = kMaxPacketSize;
  // Only mode 0 offers the transport-wide sequence number; in other modes the extension list gets
  // no entry here.
  if (options_.stream_mode == 0) {
    config.rtp.extensions.emplace_back(RtpExtension::kTransportSequenceNumber, kTransportSequenceNumberId);
  }
  config.rtp.nack.rtp_history_ms = kNackHistoryMs;
  config.rtp.fec.ulpfec_payload_type = fec_payload_type;
  config.rtp.fec.red_payload_type = red_payload_type;
  config.rtp.fec.red_rtx_payload_type = -1;
  config.rtp.rtx.payload_type = -1;
  if (options_.rtx_ssrc != 0) config.rtp.rtx.ssrcs.push_back(options_.rtx_ssrc);
  config.rtp.c_name = "fixture-cname-01";
  config.channel_name = channel_name;
  return config;
}

VideoCodec VideoSendFixture::MakeCodec(int payload_type, int width, int height, uint8_t max_framerate,
                                       VideoCodecMode mode) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::strncpy(codec.payloadName, "H264", kPayloadNameSize - 1);
  codec.payloadType = static_cast<uint8_t>(payload_type);
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  // The constants are in bps and the codec record is in kbps, so a start of 400000 becomes 400.
  codec.startBitrate = kDefaultStartBitrateBps / 1000;
  codec.minBitrate = kDefaultMinBitrateBps / 1000;
  codec.maxBitrate = kDefaultMaxBitrateBps / 1000;
  codec.maxFramerate = max_framerate;
  codec.mode = mode;
  return codec;
}

ime::WebRTCVideoSendChannelAPI* VideoSendFixture::CreateSendChannel(const VideoSendStreamConfig& config) {
  // The name must match exactly. "camera video(small)" gives the small camera kind, and any name
  // other than the two camera ones counts as screen content.
  int32_t kind = ime::WebRTCVideoSendChannelAPI::kKindScreen;
  if (config.channel_name == "camera video") kind = ime::WebRTCVideoSendChannelAPI::kKindCamera;
  if (config.channel_name == "camera video(small)") kind = ime::WebRTCVideoSendChannelAPI::kKindCameraSmall;

  rtp_rtcp_->SetSendingStatus(true);
  StartStreamThreads();
  // The old channel is destroyed before the new one is made, so two never share the module.
  // DeleteSendChannel is not used here because it would switch off the sending status that was
  // just set.
  send_channel_.reset();
  send_channel_ = ime::WebRTCVideoSendChannelAPI::Create(
      this, next_channel_id_++, 0, config, rtp_rtcp_.get(), module_process_thread_.get(),
      congestion_controller_.get(), bitrate_allocator_.get(), remb_.get(), stats_proxy_.get(),
      encoder_state_feedback_.get(), clock_);
  if (send_channel_) send_channel_->SetChannelKind(kind);
  return send_channel_.get();
}

ime::WebRTCVideoSendChannelAPI* VideoSendFixture::CreateSendChannel(int payload_type,
                                                                    const std::string& channel_name) {
  return CreateSendChannel(MakeSendConfig(payload_type, "H264", -1, -1, channel_name));
}

void VideoSendFixture::DeleteSendChannel() {
  if (!send_channel_) return;
  // Sending stops before the channel is destroyed. The stream threads keep running, ready for the
  // next channel, until the fixture itself goes.
  rtp_rtcp_->SetSendingStatus(false);
  send_channel_.reset();
}

void VideoSendFixture::ConfigStreamBandWidthBps(int min_bps, int start_bps, int max_bps) {
  {
    // The lock covers only the stored range, so the controller and the pacer are not called while
    // it is held.
    std::lock_guard<std::mutex> lock(bandwidth_lock_);
    bandwidth_ = {static_cast<uint32_t>(min_bps), static_cast<uint32_t>(start_bps), static_cast<uint32_t>(max_bps)};
  }
  congestion_controller_->SetBweBitrates(min_bps, start_bps, max_bps);
  // The pacer takes kbps. With min 300000 and start 800000 it gets 800, then 800 times the pace
  // multiplier, then 300.
  pacer()->UpdateBitrate(start_bps / 1000, static_cast<int>(PacedSender::kDefaultPaceMultiplier * start_bps / 1000),
                         min_bps / 1000);
}

int VideoSendFixture::IncomingRtcp(const uint8_t* packet, size_t length) {
  rtp_rtcp_->IncomingRtcpPacket(packet, length);
  return 0;
}

int VideoSendFixture::StartRtcpListener(int port) {
  // A second start keeps the running listener and returns its port; the port asked for is then
  // ignored.
  if (rtcp_fd_ >= 0) return BoundPort(rtcp_fd_);
  rtcp_fd_ = BindUdp(port);
  if (rtcp_fd_ < 0) return 0;
  // The loop polls without a timeout, so this pipe is what lets StopRtcpListener wake it. If the
  // pipe cannot be made, the socket is closed and reset, which leaves a later start free to try
  // again.
  if (pipe2(rtcp_wake_, O_CLOEXEC) != 0) {
    close(rtcp_fd_);
    rtcp_fd_ = -1;
    return 0;
  }
  // The thread starts last because its loop reads both descriptors from its first step.
  rtcp_thread_ = std::thread([this] { RtcpListenerLoop(); });
  return BoundPort(rtcp_fd_);
}

void VideoSendFixture::StopRtcpListener() {
  if (rtcp_fd_ < 0) return;
  const char stop = 1;
  (void)!write(rtcp_wake_[1], &stop, 1);
  // The descriptors are closed only after the join. Closing them earlier could let the kernel give
  // the same numbers to another file while the loop still polls them.
  if (rtcp_thread_.joinable()) rtcp_thread_.join();
  close(rtcp_fd_);
  close(rtcp_wake_[0]);
  close(rtcp_wake_[1]);
  // The reset values make a repeated stop do nothing and allow a new start.
  rtcp_fd_ = -1;
  rtcp_wake_[0] = rtcp_wake_[1] = -1;
}

void VideoSendFixture::RtcpListenerLoop() {
  std::vector<uint8_t> buffer(2048);
  for (;;) {
    pollfd fds[2] = {{rtcp_fd_, POLLIN, 0}, {rtcp_wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked before the socket, so a stop wins over datagrams still waiting. Any
    // event on the pipe ends the loop.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // A datagram longer than 2048 bytes is cut to the buffer size by recv; empty ones and errors
    // are passed over.
    const ssize_t received = recv(rtcp_fd_, buffer.data(), buffer.size(), 0);
    if (received > 0) IncomingRtcp(buffer.data(), static_cast<size_t>(received));
  }
}

void VideoSendFixture::ProcessPacer() { pacer()->Process(); }

void VideoSendFixture::ProcessModules() {
  rtp_rtcp_->Process();
  call_stats_->Process();
  congestion_controller_->Process();
}

void VideoSendFixture::StartStreamThreads() {
  if (threads_started_) return;
  // The flag is set even when the options leave the threads off, because the receive statistics
  // are registered either way and StopStreamThreads must undo that. Later channels find it set and
  // skip the whole setup.
  threads_started_ = true;
  rtp_rtcp_->SetRTCPStatus(kRtcpCompound);
  rtp_rtcp_->RegisterReceiveStatistics(receive_statistics_.get());
  // Without threads nothing is registered with them, and the test drives the modules through
  // ProcessPacer and ProcessModules.
  if (!options_.start_threads) return;
  module_process_thread_->RegisterModule(rtp_rtcp_.get());
  module_process_thread_->RegisterModule(call_stats_.get());
  module_process_thread_->RegisterModule(congestion_controller_.get());
  module_process_thread_->Start();
  pacer_thread_->RegisterModule(pacer());
  pacer_thread_->Start();
}

void VideoSendFixture::StopStreamThreads() {
  if (!threads_started_) return;
  threads_started_ = false;
  rtp_rtcp_->DeregisterReceiveStatistics();
  if (!options_.start_threads) return;
  module_process_thread_->DeRegisterModule(rtp_rtcp_.get());
  pacer_thread_->Stop();
  pacer_thread_->DeRegisterModule(pacer());
  module_process_thread_->Stop();
  module_process_thread_->DeRegisterModule(congestion_controller_.get());
  module_process_thread_->DeRegisterModule(call_stats_.get());
}

std::vector<VideoSendFixture::EncodedFrameRecord> VideoSendFixture::encoded_frames() const {
  // The result is a copy made under the lock, so the caller can walk it while more frames arrive.
  std::lock_guard<std::mutex> lock(reports_lock_);
  return encoded_frames_;
}

size_t VideoSendFixture::encoded_frame_count() const {
  std::lock_guard<std::mutex> lock(reports_lock_);
  return encoded_frames_.size();
}

void VideoSendFixture::SetEncodedFrameCallback(std::function<void(const EncodedFrameRecord&)> callback) {
  std::lock_guard<std::mutex> lock(reports_lock_);
  encoded_frame_callback_ = std::move(callback);
}

std::vector<uint32_t> VideoSendFixture::extern_bitrates_bps() const {
  std::lock_guard<std::mutex> lock(reports_lock_);
  return extern_bitrates_bps_;
}

void VideoSendFixture::OnEncodedFrame(const EncodedFrame& frame) {
  const EncodedFrameRecord record{frame.frame_type, frame.encoded_width, frame.encoded_height, frame.timestamp,
                                  frame.length};
  std::function<void(const EncodedFrameRecord&)> callback;
  {
    std::lock_guard<std::mutex> lock(reports_lock_);
    encoded_frames_.push_back(record);
    // The callback is copied under the lock and run after its release, so it may call
    // encoded_frames() or replace itself without a deadlock. A callback replaced at that moment
    // may therefore still run once more. The frame is recorded first, so the callback already
    // finds it in the list.
    callback = encoded_frame_callback_;
  }
  if (callback) callback(record);
}

void VideoSendFixture::OnSetExternEncodeBitRatebps(uint32_t bitrate_bps) {
  std::lock_guard<std::mutex> lock(reports_lock_);
  // Requests are kept in order of arrival, repeated values included.
  extern_bitrates_bps_.push_back(bitrate_bps);
}

void VideoSendFixture::OnForceExternEncodeIntraFrame() { ++extern_intra_requests_; }

ime::StreamBandWidth VideoSendFixture::GetStreamBandWidthBps() const {
  // Until ConfigStreamBandWidthBps is called this gives the default range.
  std::lock_guard<std::mutex> lock(bandwidth_lock_);
  return bandwidth_;
}

void VideoSendFixture::OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) {
  target_bitrate_bps_ = bitrate_bps;
  const uint32_t allocated_bps = bitrate_allocator_->OnNetworkChanged(bitrate_bps, fraction_loss, rtt_ms);
  // Pacing follows the larger of the estimate and what the allocator returned. With an estimate of
  // 300000 and 500000 allocated, the pacer gets 300 as its bitrate but a pacing rate of 500 times
  // the multiplier, so the allocated media is not held to the lower estimate.
  const uint32_t pacing_base_bps = std::max(bitrate_bps, allocated_bps);
  pacer()->UpdateBitrate(static_cast<int>(bitrate_bps / 1000),
                         static_cast<int>(PacedSender::kDefaultPaceMultiplier * pacing_base_bps / 1000), 0);
}

bool VideoSendFixture::SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options,
                               int64_t capture_time_ms) {
  {
    std::lock_guard<std::mutex> lock(transport_lock_);
    // A missing or refusing transport returns here, so the packet is neither reported to the
    // congestion controller nor counted.
    if (transport_ == nullptr || !transport_->SendRtp(packet, length, options, capture_time_ms)) return false;
  }
  SentPacket sent;
  sent.packet_id = options.packet_id;
  // The send time comes from the fixture's clock, the same one the congestion controller was built
  // with, so simulated time stays consistent.
  sent.send_time_ms = clock_->TimeInMilliseconds();
  congestion_controller_->OnSentPacket(sent);
  ++rtp_packets_sent_;
  return true;
}

bool VideoSendFixture::SendRtcp(const uint8_t* packet, size_t length) {
  {
    std::lock_guard<std::mutex> lock(transport_lock_);
    if (transport_ == nullptr || !transport_->SendRtcp(packet, length)) return false;
  }
  // RTCP is only counted; unlike RTP it is not reported to the congestion controller here.
  ++rtcp_packets_sent_;
  return true;
}

}  // namespace test
}  // namespace vesmo
