/*
 * Ties one send channel and a map of receive channels to a shared RTP/RTCP module, congestion
 * controller, pacer and two process threads. Captured frames enter through IncomingCaptureData,
 * which screens them and passes them to the send channel; finished packets return through SendRtp
 * and SendRtcp to the registered callbacks. Incoming RTP goes to the channel with the given id,
 * incoming RTCP to the shared module. Creating a channel starts the threads if needed, and
 * deleting the last one stops them. Where locks are held together, channel_lock_ is taken before
 * send_lock_ or the map lock; transport_lock_ guards the callbacks.
 */
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "vesmo/branch/call/bitrate_allocator.h"
#include "vesmo/branch/modules/congestion_controller/include/congestion_controller.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/rtc_base/helpers.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/branch/system_wrappers/rw_lock_wrapper.h"
#include "vesmo/branch/video/call_stats.h"
#include "vesmo/branch/video/encoder_state_feedback.h"
#include "vesmo/branch/video/send_statistics_proxy.h"
#include "vesmo/branch/video/vie_remb.h"
#include "vesmo/engine/common/engine_channel_counter.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/tmr/text_movie_detect_impl.h"
#include "vesmo/video/text_movie_detect_wrapper.h"

namespace ime {

namespace {

constexpr size_t kCnameLength = 16;

// Raw video types of captured frames.
constexpr int32_t kRawI420 = 0;
// Types 5, 6 and 14 all take four bytes per pixel but use different entry points of the send
// channel: 5 and 14 go to the two alpha calls, 6 goes to the raw-frame call as kFormatArgb.
constexpr int32_t kRawArgb = 5;
constexpr int32_t kRawArgb32 = 6;
constexpr int32_t kRawBgra = 14;
// Pre-encoded frames handed in by the capturer: key frames and delta frames.
constexpr int32_t kEncodedKeyFrameTypes[] = {91, 94, 95, 98};
constexpr int32_t kEncodedDeltaFrameTypes[] = {92, 93, 96, 97};
// Passed to the send channel beside the raw type of an encoded frame: type 91 goes in as kind 3,
// type 92 as kind 4.
constexpr int32_t kCodecKindKeyFrame = 3;
constexpr int32_t kCodecKindDeltaFrame = 4;

// The parameter type fixes the table at four entries, so a list of another length does not compile
// until this bound is changed as well.
bool IsOneOf(int32_t value, const int32_t (&table)[4]) {
  return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

// Needed wherever optional text is logged or assigned to a std::string, because neither accepts a
// null pointer.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The static is built on the first call, and callers get a copy they can append to their own list.
// Both the send and the receive configuration use it, so the extension has the same id in both
// directions.
vesmo::RtpExtension TransportSequenceNumberExtension() {
  static const vesmo::RtpExtension extension(vesmo::RtpExtension::kTransportSequenceNumber,
                                             WebRTCVideoStream::kTransportSequenceNumberExtensionId);
  return extension;
}

}  // namespace

// Builds the parts in order of dependency, since later ones take raw pointers to earlier ones:
// remb_ must exist before the congestion controller, and CreateRtpRtcpModule comes last because
// its configuration points to the bandwidth observer, call stats, encoder feedback and stats
// proxy. A null clock falls back to the real-time clock.
WebRTCVideoStream::WebRTCVideoStream(int8_t stream_mode, vesmo::Clock* clock)
    : stream_mode_(stream_mode), clock_(clock != nullptr ? clock : vesmo::Clock::GetRealTimeClock()) {
  remb_ = std::make_unique<vesmo::VieRemb>(clock_);
  bitrate_allocator_ = std::make_unique<vesmo::BitrateAllocator>();
  congestion_controller_ = std::make_unique<vesmo::CongestionController>(clock_, this, remb_.get(), stream_mode_);
  // The observer comes from inside the congestion controller, which is why the destructor releases
  // it before the controller.
  bandwidth_observer_ = congestion_controller_->GetBitrateController()->CreateRtcpBandwidthObserver();
  module_process_thread_ = vesmo::ProcessThread::Create("VideoModuleProcessThread");
  pacer_thread_ = vesmo::ProcessThread::Create("VideoPacerThread");
  call_stats_ = std::make_unique<vesmo::CallStats>(clock_);
  receive_statistics_ = vesmo::ReceiveStatistics::Create(clock_);
  encoder_state_feedback_ = std::make_unique<vesmo::EncoderStateFeedback>();
  channel_map_lock_ = vesmo::RWLockWrapper::CreateRWLock();
  // The detector's one-second segments follow the stream's clock.
  text_movie_detect_ = std::make_unique<TextMovieDetectWrapper>(std::make_unique<tmr::TextMovieDetectImpl>(
      [clock = clock_] { return clock->TimeInMilliseconds(); }));
  statistics_ = std::make_unique<VideoStreamStatistics>(clock_, this, this);
  // The core is looked up at the time of each report, so it may be set after construction or
  // cleared again. Without a core the report is dropped.
  statistics_->SetStreamQualityCallback([this](uint8_t fraction_lost, int64_t rtt_ms) {
    VideoStreamEngineCore* core = engine_core_.load();
    if (core != nullptr) core->OnVideoStreamQuality(this, channel_kind_.load(), fraction_lost, rtt_ms);
  });

  // The jitter buffer reads one value for the whole process: the newest
  // stream decides.
  vesmo::SetVideoStreamMode(static_cast<uint8_t>(stream_mode_));

  RTC_LOG(LS_INFO) << This("WebRTCVideoStream");

  // The registration is by raw pointer, so the destructor has to undo it before it releases the
  // controller.
  call_stats_->RegisterStatsObserver(congestion_controller_.get());
  congestion_controller_->SetBweBitrates(kDefaultMinBitrateBps, kDefaultStartBitrateBps, kDefaultMaxBitrateBps);

  stats_proxy_ =
      std::make_unique<vesmo::SendStatisticsProxy>(clock_, vesmo::VideoSendStreamConfig(), vesmo::kRealtimeVideo);

  CreateRtpRtcpModule();
}

// Tears down in stages. The channels go first, because they were given raw pointers to the shared
// parts; then the threads stop, which still have modules registered; the parts themselves follow,
// with the controller, the allocator and remb_ at the end because others point to them.
WebRTCVideoStream::~WebRTCVideoStream() {
  RTC_LOG(LS_INFO) << This("~WebRTCVideoStream");
  statistics_->LogRemainingSeries();
  // Channels that go with the stream leave the live count as deleted ones
  // do; the count sets the statistics cadence of every other stream.
  {
    vesmo::CritScope lock(&send_lock_);
    if (send_channel_) EngineChannelCounter::Update(false);
    send_channel_.reset();
  }
  // The swap moves ownership into this local map, so the lock is held for a moment only. Three
  // channels then give three Update(false) calls, matching the Update(true) that CreateRecvChannel
  // made for each.
  RecvChannelMap channels;
  {
    vesmo::WriteLockScoped lock(*channel_map_lock_);
    channels.swap(recv_channels_);
  }
  for (size_t i = 0; i < channels.size(); ++i) EngineChannelCounter::Update(false);
  // Their threads are joined here, outside the map lock the render path
  // may be waiting for.
  channels.clear();
  {
    vesmo::CritScope lock(&channel_lock_);
    if (stream_threads_started_) StopStreamThread();
  }
  // Cuts the module off from SendRtp and SendRtcp, which use statistics_ and the congestion
  // controller, before those are released below.
  rtp_rtcp_->SetTransport(nullptr);
  call_stats_->DeregisterStatsObserver(congestion_controller_.get());

  text_movie_detect_.reset();
  statistics_.reset();
  encoder_state_feedback_.reset();
  stats_proxy_.reset();
  receive_statistics_.reset();
  rtp_rtcp_.reset();
  call_stats_.reset();
  module_process_thread_.reset();
  pacer_thread_.reset();
  bandwidth_observer_.reset();
  congestion_controller_.reset();
  bitrate_allocator_.reset();
  remb_.reset();
}

std::string WebRTCVideoStream::Address() const {
  std::ostringstream out;
  out << "0X" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(this);
  return out.str();
}

// Gives log lines a common start from which one stream can be told from another: StartRecv on an
// object at 0x7f12ab00 yields "StartRecv, this:0X7F12AB00".
std::string WebRTCVideoStream::This(const char* operation) const {
  std::ostringstream out;
  out << operation << ", this:0X" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(this);
  return out.str();
}

// The core is not owned. The quality callback and QueryBypass load this pointer without a lock and
// accept null, so a core has to outlive the calls already under way when it is replaced.
void WebRTCVideoStream::SetEngineCore(VideoStreamEngineCore* core) { engine_core_ = core; }

// One module serves both directions, so send and receive channels share its SSRC, its RTCP state
// and its transport. It is created once, by the constructor, and stays the same object while the
// threads are stopped and started again.
void WebRTCVideoStream::CreateRtpRtcpModule() {
  RTC_LOG(LS_INFO) << "CreateRtpRtcpModule" << ": ";
  vesmo::RtpRtcp::Configuration configuration;
  configuration.audio = false;
  configuration.receiver_only = false;
  configuration.clock = clock_;
  configuration.intra_frame_callback = encoder_state_feedback_->GetRtcpIntraFrameObserver();
  configuration.bandwidth_callback = bandwidth_observer_.get();
  configuration.transport_feedback_callback = congestion_controller_->GetTransportFeedbackObserver();
  configuration.rtt_stats = call_stats_->rtcp_rtt_stats();
  configuration.rtcp_packet_type_counter_observer = stats_proxy_.get();
  configuration.paced_sender = congestion_controller_->pacer();
  // The transport-wide sequence numbers come from the same controller that receives the transport
  // feedback, so the packet ids reported by SendRtp can be matched with the ids in that feedback.
  configuration.transport_sequence_number_allocator = congestion_controller_->packet_router();
  configuration.send_bitrate_observer = stats_proxy_.get();
  configuration.send_frame_count_observer = stats_proxy_.get();
  configuration.send_side_delay_observer = stats_proxy_.get();
  rtp_rtcp_ = vesmo::RtpRtcp::CreateRtpRtcp(configuration);
  // The module starts with sending off. CreateSendChannel turns the sending status on and
  // DeleteSendChannel turns it off, so a stream that merely receives does not act as a sender.
  rtp_rtcp_->SetSendingStatus(false);
  rtp_rtcp_->SetSendingMediaStatus(false);
  rtp_rtcp_->SetRTCPStatus(vesmo::kRtcpCompound);
  // The stream is its own transport: what the module wants to send comes back through SendRtp and
  // SendRtcp.
  rtp_rtcp_->SetTransport(this);
  // Receiver reference time reports allow a side that sends no media to measure the round-trip
  // time too.
  rtp_rtcp_->SetRtcpXrRrtrStatus(true);
}

// Creating a channel calls this whether or not others exist, so the flag turns repeated calls into
// a log line. Both channel creators call it with channel_lock_ already held, which relies on the
// lock being re-entrant.
void WebRTCVideoStream::StartStreamThread() {
  RTC_LOG(LS_INFO) << "StartStreamThread" << ": ";
  vesmo::CritScope lock(&channel_lock_);
  if (stream_threads_started_) {
    RTC_LOG(LS_INFO) << This("StartStream") << " - stream is already started.";
    return;
  }
  stream_threads_started_ = true;
  rtp_rtcp_->SetRTCPStatus(vesmo::kRtcpCompound);
  module_process_thread_->RegisterModule(rtp_rtcp_.get());
  rtp_rtcp_->RegisterReceiveStatistics(receive_statistics_.get());
  module_process_thread_->RegisterModule(call_stats_.get());
  module_process_thread_->RegisterModule(congestion_controller_.get());
  // Started after its modules are registered, so the first pass of the thread already finds them.
  module_process_thread_->Start();
  // The pacer has a thread of its own, so time spent in the other modules does not delay the
  // release of packets.
  pacer_thread_->RegisterModule(congestion_controller_->pacer());
  pacer_thread_->Start();
}

// Does not check for remaining channels; the caller must have made sure that none is left in
// either direction. The modules are only deregistered and stay alive, so a later StartStreamThread
// can register the same objects again.
void WebRTCVideoStream::StopStreamThread() {
  RTC_LOG(LS_INFO) << "StopStreamThread" << ": ";
  vesmo::CritScope lock(&channel_lock_);
  if (!stream_threads_started_) {
    RTC_LOG(LS_INFO) << This("StopStream") << " - stream is already stoped.";
    return;
  }
  stream_threads_started_ = false;
  module_process_thread_->DeRegisterModule(rtp_rtcp_.get());
  rtp_rtcp_->DeregisterReceiveStatistics();
  pacer_thread_->Stop();
  pacer_thread_->DeRegisterModule(congestion_controller_->pacer());
  module_process_thread_->Stop();
  module_process_thread_->DeRegisterModule(congestion_controller_.get());
  module_process_thread_->DeRegisterModule(call_stats_.get());
}

// Waits for a channel creation or deletion in progress. The answer holds for the moment of the
// call and may be outdated once the lock is released.
bool WebRTCVideoStream::StreamThreadsStarted() {
  vesmo::CritScope lock(&channel_lock_);
  return stream_threads_started_;
}

// Accepts a result of exactly 16 characters. Anything else is logged and becomes an empty name,
// which BuildSendConfig puts into the configuration as it is.
std::string WebRTCVideoStream::GenerateRtcpCname() const {
  const std::string cname = vesmo::CreateRandomString(kCnameLength);
  if (cname.size() == kCnameLength) return cname;
  RTC_LOG(LS_ERROR) << This("GenerateRtcpCname") << " - Failed to generate CNAME.";
  return std::string();
}

vesmo::VideoSendStreamConfig WebRTCVideoStream::BuildSendConfig(uint8_t payload_type, const char* payload_name,
                                                                uint8_t red_payload_type, uint8_t fec_payload_type,
                                                                const char* channel_name) const {
  vesmo::VideoSendStreamConfig config;
  config.encoder_settings.payload_name = OrEmpty(payload_name);
  config.encoder_settings.payload_type = payload_type;
  // Asked for, but the send channel leaves the module compound.
  config.rtp.rtcp_mode = vesmo::kRtcpNonCompound;
  config.rtp.max_packet_size = kMaxPacketSize;
  // Transport-wide sequence numbers belong to stream mode 0. BuildRecvConfig makes the same test,
  // and the two have to stay in step so that both directions carry the extension or neither does.
  if (stream_mode_ == 0) {
    config.rtp.extensions.push_back(TransportSequenceNumberExtension());
  }
  // Sent packets stay available for this long, which limits how late a NACK can still be answered
  // with a retransmission.
  config.rtp.nack.rtp_history_ms = kNackHistoryMs;
  config.rtp.fec.ulpfec_payload_type = fec_payload_type;
  config.rtp.fec.red_payload_type = red_payload_type;
  // The value -1 leaves RTX unset in the configuration. SetSendRtxConfigure sets it up later,
  // directly on the RTP module.
  config.rtp.fec.red_rtx_payload_type = -1;
  config.rtp.rtx.payload_type = -1;
  config.rtp.c_name = GenerateRtcpCname();
  config.channel_name = OrEmpty(channel_name);
  return config;
}

// Reads the SSRC from the shared module, so the receive channels of a stream all report with the
// same local SSRC.
VideoRecvStreamConfig WebRTCVideoStream::BuildRecvConfig(bool render_direct_mode) const {
  VideoRecvStreamConfig config;
  // The remote SSRC follows from the channel's codec and RTX settings.
  config.local_ssrc = rtp_rtcp_->SSRC();
  if (stream_mode_ == 0) {
    config.extensions.push_back(TransportSequenceNumberExtension());
  }
  config.disable_prerenderer_smoothing = render_direct_mode;
  return config;
}

// --- Send side ---------------------------------------------------------------

WebRTCVideoSendChannelAPI* WebRTCVideoStream::CreateSendChannel(uint8_t payload_type, const char* payload_name,
                                                                uint8_t red_payload_type, uint8_t fec_payload_type,
                                                                const char* channel_name) {
  const size_t name_length = payload_name != nullptr ? std::strlen(payload_name) : 0;
  RTC_LOG(LS_INFO) << "CreateSendChannel this:" << Address() << ",channel_name = " << OrEmpty(channel_name)
                   << ", payload_type = " << static_cast<int>(payload_type)
                   << ", payload_name = " << OrEmpty(payload_name)
                   << ", red_payload_type = " << static_cast<int>(red_payload_type)
                   << ", fec_payload_type = " << static_cast<int>(fec_payload_type) << ", len = " << name_length;
  // The exact, case-sensitive name picks the kind: "camera video" is the camera, "camera
  // video(small)" the small camera stream, and another name, even an empty one, is a screen. A
  // null name keeps the previous kind. The kind goes into quality reports and bypass queries and
  // decides whether text and movie detection may run.
  if (channel_name != nullptr) {
    const std::string name(channel_name);
    if (name == "camera video") {
      channel_kind_ = WebRTCVideoSendChannelAPI::kKindCamera;
    } else if (name == "camera video(small)") {
      channel_kind_ = WebRTCVideoSendChannelAPI::kKindCameraSmall;
    } else {
      channel_kind_ = WebRTCVideoSendChannelAPI::kKindScreen;
    }
  }
  // Refused before the count, the statistics record and the threads are touched, so a rejected
  // call leaves nothing changed except channel_kind_.
  if (name_length >= kPayloadNameSize) {
    RTC_LOG(LS_ERROR) << This("CreateSendChannel") << ", payload name too long, len = " << name_length;
    return nullptr;
  }
  // Raised in advance and corrected below. If a channel is being replaced, the count goes from 1
  // to 2 and back to 1; if the new channel then cannot be created, it drops to 0, which matches
  // the channels that exist.
  EngineChannelCounter::Update(true);

  const vesmo::VideoSendStreamConfig config =
      BuildSendConfig(payload_type, payload_name, red_payload_type, fec_payload_type, channel_name);

  RTC_LOG(LS_INFO) << "CreateSendChannel" << ": ";
  statistics_->CreateSendRecord(config.channel_name);

  // StartSend, StopSend and this method take channel_lock_ before send_lock_. Taking them the
  // other way round in one place could deadlock against these.
  vesmo::CritScope channel_lock(&channel_lock_);
  vesmo::CritScope send_lock(&send_lock_);
  rtp_rtcp_->SetSendingStatus(true);
  StartStreamThread();
  if (send_channel_) {
    RTC_LOG(LS_ERROR) << "CreateSendChannel this:" << Address() << ", Send channel already exit, delete it and recreat";
    // The old channel is destroyed before its successor is built, as both use the same RTP module
    // and stats proxy. Pointers returned for the old channel must not be used after this point.
    send_channel_.reset();
    // The live count follows the channels, not the calls.
    EngineChannelCounter::Update(false);
  }
  send_channel_ = WebRTCVideoSendChannelAPI::Create(
      this, EngineChannelCounter::NextChannelId(), 0, config, rtp_rtcp_.get(), module_process_thread_.get(),
      congestion_controller_.get(), bitrate_allocator_.get(), remb_.get(), stats_proxy_.get(),
      encoder_state_feedback_.get(), clock_);
  if (!send_channel_) {
    EngineChannelCounter::Update(false);
    return nullptr;
  }
  send_channel_->SetChannelKind(channel_kind_.load());
  // The stream keeps ownership. The pointer is valid until DeleteSendChannel, another
  // CreateSendChannel or the end of the stream.
  return send_channel_.get();
}

int32_t WebRTCVideoStream::DeleteSendChannel() {
  RTC_LOG(LS_INFO) << "DeleteSendChannel this:" << Address();
  bool existed = false;
  {
    // Released again before channel_lock_ is taken below, which keeps to the order of
    // channel_lock_ first.
    vesmo::CritScope send_lock(&send_lock_);
    existed = send_channel_ != nullptr;
  }
  // A deletion of nothing leaves the live count alone.
  if (existed) EngineChannelCounter::Update(false);
  statistics_->DeleteSendRecord();

  vesmo::CritScope channel_lock(&channel_lock_);
  // The number stays right after the map lock is released, because CreateRecvChannel and
  // DeleteRecvChannel change the map with channel_lock_ held, and this method keeps that lock
  // until it returns.
  size_t recv_count = 0;
  {
    vesmo::ReadLockScoped lock(*channel_map_lock_);
    recv_count = recv_channels_.size();
  }
  {
    vesmo::CritScope send_lock(&send_lock_);
    if (send_channel_) {
      rtp_rtcp_->SetSendingStatus(false);
      send_channel_.reset();
    }
  }
  // The threads serve both directions, so they go on running while a receive channel is left.
  if (recv_count == 0) StopStreamThread();
  return 0;
}

// Sets the limits of the bandwidth estimate and gives the pacer a rate to begin with, before a
// first estimate arrives. It needs no send channel, as controller and pacer belong to the stream.
int32_t WebRTCVideoStream::ConfigStreamBandWidthBps(uint32_t min_bps, uint32_t start_bps, uint32_t max_bps) {
  RTC_LOG(LS_INFO) << This("ConfigStreamBandWidthBps") << ", minBW:" << min_bps << ", startBW:" << start_bps
                   << ", maxBW:" << max_bps;
  min_bitrate_bps_ = min_bps;
  start_bitrate_bps_ = start_bps;
  max_bitrate_bps_ = max_bps;
  congestion_controller_->SetBweBitrates(static_cast<int>(min_bps), static_cast<int>(start_bps),
                                         static_cast<int>(max_bps));
  // The pacer takes kbps, and the division drops the remainder: a start rate of 800,500 bps is
  // passed as 800. The next OnNetworkChanged replaces these rates with values from the estimate.
  congestion_controller_->pacer()->UpdateBitrate(
      static_cast<int>(start_bps / 1000),
      static_cast<int>(vesmo::PacedSender::kDefaultPaceMultiplier * start_bps / 1000),
      static_cast<int>(min_bps / 1000));
  return 0;
}

// Returns the configured limits, not the current estimate, which OnNetworkChanged keeps in
// target_bitrate_bps_.
StreamBandWidth WebRTCVideoStream::GetStreamBandWidthBps() const {
  return StreamBandWidth{min_bitrate_bps_.load(), start_bitrate_bps_.load(), max_bitrate_bps_.load()};
}

int32_t WebRTCVideoStream::SetSendCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec) {
  RTC_LOG(LS_INFO) << This("SetSendCodecPayload") << ", payload_type:" << static_cast<int>(payload_type);
  vesmo::CritScope lock(&send_lock_);
  // Stored before the channel check, so the codec is kept even when the call returns -1.
  // IncomingCaptureData reads this copy for text and movie detection, but CreateSendChannel does
  // not apply it, so a codec set too early has to be set again.
  codec_ = codec;
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("SetSendCodecPayload") << ", send channel do not eixt";
    return -1;
  }
  return send_channel_->SetSendCodecPayload(payload_type, codec_);
}

int32_t WebRTCVideoStream::SetSendNACKFECMode(bool enable_nack, bool enable_fec, int32_t payload_type_red,
                                              int32_t payload_type_fec) {
  RTC_LOG(LS_INFO) << This("SetSendNACKFECMode") << ", enableNack:" << enable_nack << ", enableFec:" << enable_fec
                   << ", payloadTypeRed:" << payload_type_red << ", payloadTypeFec:" << payload_type_fec;
  // Held during the call into the channel, so the channel cannot be deleted meanwhile. The setters
  // that follow work the same way and return -1 without a channel, except SetNetworkQosParam,
  // which returns nothing and logs.
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("SetSendNACKFECMode") << ", send channel do not eixt";
    return -1;
  }
  const NackFecMode mode{static_cast<uint8_t>(enable_nack), static_cast<uint8_t>(enable_fec), payload_type_red,
                         payload_type_fec};
  return send_channel_->SetSendNACKFECMode(mode);
}

int32_t WebRTCVideoStream::SetSendRTCPCNAME(const char* cname) {
  RTC_LOG(LS_INFO) << "SetSendRTCPCNAME" << ": ";
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("SetSendRTCPCNAME") << ", send channel do not eixt";
    return -1;
  }
  return send_channel_->SetSendRTCPCNAME(cname);
}

int32_t WebRTCVideoStream::SetSendRtpHeaderExtension(bool enable, int32_t type, uint8_t id) {
  RTC_LOG(LS_INFO) << This("SetSendRtpHeaderExtension") << ", enable:" << enable << ", type:" << type
                   << ", id:" << static_cast<int>(id);
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("SetSendRtpHeaderExtension") << ", send channel do not eixt";
    return -1;
  }
  return send_channel_->SetSendRtpHeaderExtension(enable, type, id);
}

int32_t WebRTCVideoStream::SetVideoRID(uint8_t rid) {
  RTC_LOG(LS_INFO) << This("SetVideoRID") << ", rid:" << static_cast<int>(rid);
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("SetVideoRID") << ", send channel do not eixt";
    return -1;
  }
  return send_channel_->SetVideoRID(rid);
}

void WebRTCVideoStream::SetNetworkQosParam(const int32_t* preference) {
  if (preference == nullptr) {
    RTC_LOG(LS_ERROR) << This("SetNetworkQosParam") << ", preference is null";
    return;
  }
  RTC_LOG(LS_INFO) << This("SetNetworkQosParam") << ", preference:" << *preference;
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << This("SetNetworkQosParam") << ", send channel do not eixt";
    return;
  }
  send_channel_->SetNetworkQosParam(*preference);
}

// Works on the shared module rather than the channel, so it can be called before a send channel
// exists.
int32_t WebRTCVideoStream::SetSendRtxConfigure(bool enable, int32_t media_payload_type, uint32_t rtx_ssrc,
                                               int32_t rtx_payload_type) {
  RTC_LOG(LS_INFO) << "SetSendRtxConfigure enable " << enable << " ,rtp_payload " << media_payload_type
                   << " ,rtx_ssrc " << rtx_ssrc << " ,rtx_payload " << rtx_payload_type;
  // An SSRC of 0 means "leave it as it is". The payload mapping is set before the status, so
  // retransmission is not switched on without it; with enable false the mapping is still stored.
  if (rtx_ssrc != 0) rtp_rtcp_->SetRtxSsrc(rtx_ssrc);
  rtp_rtcp_->SetRtxSendPayloadType(rtx_payload_type, media_payload_type);
  rtp_rtcp_->SetRtxSendStatus(enable ? vesmo::kRtxRetransmitted : vesmo::kRtxOff);
  return 0;
}

int32_t WebRTCVideoStream::StartSend() {
  RTC_LOG(LS_INFO) << "StartSend" << ": ";
  // Starting registers with the module process thread (channel lock).
  vesmo::CritScope channel_lock(&channel_lock_);
  vesmo::CritScope lock(&send_lock_);
  // A missing channel counts as success here, unlike in the setters above, which return -1.
  if (!send_channel_) return 0;
  return send_channel_->StartSend();
}

int32_t WebRTCVideoStream::StopSend() {
  RTC_LOG(LS_INFO) << "StopSend" << ": ";
  vesmo::CritScope channel_lock(&channel_lock_);
  vesmo::CritScope lock(&send_lock_);
  if (!send_channel_) return 0;
  return send_channel_->StopSend();
}

// Changes the flag and nothing else. IncomingCaptureData drops frames as its first step while the
// flag is set; the send channel and the threads keep running.
int32_t WebRTCVideoStream::SetMute(bool muted) {
  const bool previous = muted_.exchange(muted);
  RTC_LOG(LS_INFO) << "Video SetMute prev " << previous << " cur " << muted;
  return 0;
}

// Caches the core's answer, since this runs for each captured frame that is not muted.
// IncomingCaptureData calls it before taking send_lock_, so the core is not asked with that lock
// held.
bool WebRTCVideoStream::QueryBypass() {
  const int64_t now = clock_->TimeInMilliseconds();
  // The first call starts the interval and returns the stored value without asking the core. With
  // that call at time t, one at exactly t + kBypassQueryIntervalMs still gets the stored value;
  // one millisecond later the core is asked.
  if (bypass_query_time_ms_ == 0) {
    bypass_query_time_ms_ = now;
    return bypass_;
  }
  if (now - bypass_query_time_ms_ > kBypassQueryIntervalMs) {
    VideoStreamEngineCore* core = engine_core_.load();
    bypass_ = core != nullptr && core->IsStreamBypassed(this, channel_kind_.load());
    RTC_LOG(LS_VERBOSE) << Address() << " type=" << channel_kind_.load() << " is_bypass " << bypass_;
    bypass_query_time_ms_ = now;
  }
  return bypass_;
}

int64_t WebRTCVideoStream::RequiredCaptureLength(int32_t raw_video_type, int32_t width, int32_t height) {
  // Widened before the multiplication: 32768 x 32768 pixels at four bytes need 2^32 bytes, which
  // does not fit in 32 bits.
  const int64_t w = width;
  const int64_t h = height;
  switch (raw_video_type) {
    case kRawI420:
      // The two chroma planes have half the width and height, rounded up for odd sides: 4 x 4
      // needs 16 + 2 * 2 * 2 = 24 bytes, and 3 x 3 needs 9 + 2 * 2 * 2 = 17.
      return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case kRawArgb:
    case kRawArgb32:
    case kRawBgra:
      return w * h * 4;
    default:
      break;
  }
  // The size of encoded data does not follow from the picture, so a single byte is the least that
  // is asked for. An unknown type gives -1, which the caller uses to tell supported types from
  // others.
  if (IsOneOf(raw_video_type, kEncodedKeyFrameTypes) || IsOneOf(raw_video_type, kEncodedDeltaFrameTypes)) return 1;
  return -1;
}

// Returns 0 for frames dropped by mute or bypass, so the capturer sees no error, and -1 for frames
// that are refused. Muted frames leave before the capture counter, while bypassed frames are
// counted first.
int32_t WebRTCVideoStream::IncomingCaptureData(const uint8_t* data, int32_t length, int32_t width, int32_t height,
                                               int32_t raw_video_type, uint32_t timestamp, int64_t render_time_ms,
                                               int32_t rotation, double frame_attribute) {
  if (muted_.load()) return 0;
  statistics_->CountCapturedFrame();
  if (QueryBypass()) return 0;

  // The SDK passes the byte count in the length; a frame that cannot hold
  // its picture is refused before anything reads it.
  if (RequiredCaptureLength(raw_video_type, 1, 1) > 0) {
    // The 1 x 1 call above merely asks whether the type is known: it gives 3 for I420, 4 for the
    // ARGB and BGRA types, 1 for encoded data and -1 otherwise. For known types the length must
    // then cover the whole picture, so an I420 frame of 640 x 480 with 460,799 bytes is refused,
    // being one short of 460,800.
    const bool size_ok = width > 0 && height > 0 && width <= kMaxCaptureSide && height <= kMaxCaptureSide;
    if (data == nullptr || !size_ok || length < RequiredCaptureLength(raw_video_type, width, height)) {
      RTC_LOG(LS_ERROR) << This("IncomingCaptureData") << ", invalid frame, data:" << (data != nullptr)
                        << ", width:" << width << ", height:" << height << ", length:" << length
                        << ", type:" << raw_video_type;
      return -1;
    }
  }

  vesmo::CritScope lock(&send_lock_);
  // Detection reads pixels, so it is limited to I420 screen frames whose codec settings ask for
  // it. It runs under send_lock_ because it reads codec_ and may change it.
  if (codec_.enableTextMovieDetect != 0 && codec_.codecSelected == 0 && raw_video_type == kRawI420 &&
      channel_kind_.load() == WebRTCVideoSendChannelAPI::kKindScreen) {
    const int32_t mode = text_movie_detect_->Detect(data, width, height, 0, length);
    RTC_LOG(LS_VERBOSE) << " detect_mode = " << mode;
    // The codec is applied again only when the detected mode differs from the current one, so a
    // steady picture does not reconfigure the channel for each frame.
    if (mode != static_cast<int32_t>(codec_.mode)) {
      RTC_LOG(LS_WARNING) << "TextMovieDetect mode change from " << static_cast<int32_t>(codec_.mode) << " to "
                          << mode;
      codec_.mode = static_cast<vesmo::VideoCodecMode>(mode);
      // A copy is passed because SetSendCodecPayload takes its argument by reference and assigns
      // it to codec_. That method takes send_lock_ again, which is already held here and must
      // therefore be re-entrant. The change is made before this frame reaches the channel.
      const vesmo::VideoCodec codec = codec_;
      SetSendCodecPayload(codec.payloadType, codec);
    }
  }

  if (!send_channel_) {
    // The capturer may keep delivering frames without a send channel; the flag keeps that from
    // writing an error for each of them.
    if (!missing_send_channel_logged_) {
      missing_send_channel_logged_ = true;
      RTC_LOG(LS_ERROR) << This("IncomingCaptureData") << ", send channel do not exit";
    }
    return -1;
  }

  // For an unknown type the sides have not been checked at this point, but pixels is not used on
  // that path.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  switch (raw_video_type) {
    case kRawI420:
      // Counts the nominal picture size rather than the length passed in: 640 x 480 adds 460,800
      // bytes even if the buffer is longer.
      statistics_->CountCapturedBytes(pixels * 3 / 2);
      // In this call frame_attribute stands between width and height. The types convert into one
      // another without an error, so a changed order would still compile.
      return send_channel_->IncomingRawFrame(data, timestamp, render_time_ms, rotation, width, frame_attribute,
                                             height, WebRTCVideoSendChannelAPI::kFormatI420);
    case kRawArgb:
      statistics_->CountCapturedBytes(pixels * 4);
      return send_channel_->IncomingArgbAlphaFrame(data, timestamp, render_time_ms, rotation, width, height);
    case kRawArgb32:
      statistics_->CountCapturedBytes(pixels * 4);
      return send_channel_->IncomingRawFrame(data, timestamp, render_time_ms, rotation, width, 0, height,
                                             WebRTCVideoSendChannelAPI::kFormatArgb);
    case kRawBgra:
      statistics_->CountCapturedBytes(pixels * 4);
      return send_channel_->IncomingBgraAlphaFrame(data, timestamp, render_time_ms, rotation, width, height);
    default:
      break;
  }
  if (IsOneOf(raw_video_type, kEncodedKeyFrameTypes) || IsOneOf(raw_video_type, kEncodedDeltaFrameTypes)) {
    // Encoded frames are counted by their real length, since their size varies from frame to
    // frame.
    statistics_->CountCapturedBytes(static_cast<size_t>(length));
    const int32_t kind =
        IsOneOf(raw_video_type, kEncodedKeyFrameTypes) ? kCodecKindKeyFrame : kCodecKindDeltaFrame;
    return send_channel_->IncomingEncodedFrame(data, length, timestamp, raw_video_type, kind, width, height);
  }
  RTC_LOG(LS_ERROR) << This("not support raw video type") << ", type:" << raw_video_type;
  return -1;
}

// Fills the output whatever the lookup returns, so the caller has to check the result before
// relying on the numbers. The false passed to the copy stands for the send side;
// GetVideoRecvQOSStatistics passes true.
int32_t WebRTCVideoStream::GetVideoQOSStatistics(VideoQOSStatistics* statistics) {
  if (statistics == nullptr) return -1;
  VideoStatisticsBlock block;
  const int32_t result = statistics_->GetVideoQOSStatistics(&block);
  CopyToQOSStatistics(block, false, statistics);
  return result;
}

uint32_t WebRTCVideoStream::GetSSRC() { return rtp_rtcp_->SSRC(); }

// Replaces both callbacks at once. SendRtp and SendRtcp hold the same lock while they call out, so
// once this returns on another thread, no call with the old user data is still running. Both user
// pointers must be non-null, because the send methods treat null as not registered.
int32_t WebRTCVideoStream::RegisterSendTransport(SendPacketFunction send_rtp, void* rtp_user,
                                                 SendPacketFunction send_rtcp, void* rtcp_user) {
  RTC_LOG(LS_INFO) << "RegisterSendTransport" << ": ";
  vesmo::CritScope lock(&transport_lock_);
  send_transport_ = SendTransport{send_rtp, rtp_user, send_rtcp, rtcp_user};
  return 0;
}

// Replaces the encoder callbacks under the lock that also covers the packet callbacks. Unlike
// there, the user pointer may be null, as it is passed on without a check.
int32_t WebRTCVideoStream::RegisteExternalEncoderCallbak(SetBitrateFunction set_bitrate,
                                                         ForceIntraFunction force_intra, void* user) {
  RTC_LOG(LS_INFO) << "RegisteExternalEncoderCallbak" << ": ";
  vesmo::CritScope lock(&transport_lock_);
  external_encoder_ = ExternalEncoderCallback{set_bitrate, force_intra, user};
  return 0;
}

void WebRTCVideoStream::OnEncodedFrame(const vesmo::EncodedFrame& frame) {
  statistics_->CountEncodedFrame(frame.encoded_width, frame.encoded_height);
}

void WebRTCVideoStream::OnSetExternEncodeBitRatebps(uint32_t bitrate_bps) {
  RTC_LOG(LS_INFO) << "OnSetExternEncodeBitRatebps" << ": " << "set extern encoder bitrate:" << bitrate_bps
                   << " this:" << Address();
  vesmo::CritScope lock(&transport_lock_);
  // The callback expects kbps, so 1,500,000 bps is passed as 1500 and the remainder of the
  // division is dropped.
  if (external_encoder_.setBitrate != nullptr) {
    external_encoder_.setBitrate(external_encoder_.userData, bitrate_bps / 1000);
  }
}

void WebRTCVideoStream::OnForceExternEncodeIntraFrame() {
  RTC_LOG(LS_INFO) << "OnForceExternEncodeIntraFrame" << ": " << "force extern encoder fir  this:" << Address();
  // The callback runs with transport_lock_ held, so a slow one holds up outgoing packets.
  vesmo::CritScope lock(&transport_lock_);
  if (external_encoder_.forceIntra != nullptr) external_encoder_.forceIntra(external_encoder_.userData);
}

// --- Receive side ------------------------------------------------------------

WebRTCVideoRecvChannelAPI* WebRTCVideoStream::CreateRecvChannel(uint8_t payload_type, const char* payload_name,
                                                                uint8_t red_payload_type, uint8_t fec_payload_type,
                                                                const char* channel_name, bool render_direct_mode) {
  RTC_LOG(LS_INFO) << "CreateRecvChannel this:" << Address() << ",channel_name = " << OrEmpty(channel_name)
                   << ", payload_type = " << static_cast<int>(payload_type)
                   << ", payload_name = " << OrEmpty(payload_name)
                   << ", red_payload_type = " << static_cast<int>(red_payload_type)
                   << ", fec_payload_type = " << static_cast<int>(fec_payload_type);
  const size_t name_length = payload_name != nullptr ? std::strlen(payload_name) : 0;
  if (name_length >= kPayloadNameSize) {
    RTC_LOG(LS_ERROR) << This("CreateRecvChannel") << ", payload name too long, len = " << name_length;
    return nullptr;
  }
  // Comes after the name check, so a refused name does not count. There is no correction further
  // down because, unlike on the send side, no path after this returns without a channel.
  EngineChannelCounter::Update(true);

  const VideoRecvStreamConfig config = BuildRecvConfig(render_direct_mode);

  RTC_LOG(LS_INFO) << "CreateRecvChannel" << ": ";
  std::shared_ptr<WebRTCVideoRecvChannelAPI> channel;
  {
    // Takes channel_lock_ before the map lock, as DeleteRecvChannel does. The write lock is held
    // until the channel is entered, so a search of the map waits and then finds it.
    vesmo::CritScope channel_lock(&channel_lock_);
    vesmo::WriteLockScoped map_lock(*channel_map_lock_);
    StartStreamThread();
    channel = std::make_shared<WebRTCVideoRecvChannelAPI>(
        this, EngineChannelCounter::NextChannelId(), 0, config, rtp_rtcp_.get(), module_process_thread_.get(),
        congestion_controller_->GetRemoteBitrateEstimator(true), call_stats_.get(), receive_statistics_.get(),
        clock_);
    // The key is the id that the channel itself reports; the methods below that take a channel_id
    // expect this value.
    recv_channels_[channel->GetChannelId()] = channel;
  }
  // IncomingRTP refuses packets for an id without a statistics record, so the channel accepts RTP
  // from here on.
  statistics_->CreateRecvRecord(channel->GetChannelId(), OrEmpty(channel_name));
  // The map holds the owning reference, so the raw pointer is good until DeleteRecvChannel is
  // called for this id or the stream ends.
  return channel.get();
}

int32_t WebRTCVideoStream::DeleteRecvChannel(int32_t channel_id) {
  RTC_LOG(LS_INFO) << "DeleteRecvChannel this:" << Address() << ", channel_id = " << channel_id;

  // Held to the end, including the wait for the channel's threads, so other channels are neither
  // created nor deleted in the meantime.
  vesmo::CritScope channel_lock(&channel_lock_);
  std::shared_ptr<WebRTCVideoRecvChannelAPI> channel;
  {
    // The answer stays right after send_lock_ is released, since the send channel is created and
    // deleted with channel_lock_ held.
    bool has_send_channel = false;
    {
      vesmo::CritScope send_lock(&send_lock_);
      has_send_channel = send_channel_ != nullptr;
    }
    vesmo::WriteLockScoped map_lock(*channel_map_lock_);
    auto it = recv_channels_.find(channel_id);
    if (it == recv_channels_.end()) {
      RTC_LOG(LS_ERROR) << This("DeleteRecvChannel") << ", Can not find channel[" << channel_id
                        << "] in recv channels";
      return -1;
    }
    EngineChannelCounter::Update(false);
    channel = std::move(it->second);
    recv_channels_.erase(it);
    // Tested after the erase, so the channel being deleted no longer counts. A remaining channel
    // of either kind keeps the threads running.
    if (!has_send_channel && recv_channels_.empty()) StopStreamThread();
  }
  // Joins the channel's threads, outside the map lock the render path may
  // be waiting for.
  channel.reset();
  // The record goes after the channel, so frames rendered while its threads are finishing still
  // have a record to be counted in.
  statistics_->DeleteRecvRecord(channel_id);
  return 0;
}

int32_t WebRTCVideoStream::setRecvCodecPayloadId(int32_t channel_id, uint8_t payload_type,
                                                 const vesmo::VideoCodec& codec) {
  RTC_LOG(LS_INFO) << This("setRecvCodecPayloadId") << ", channel_id = " << channel_id
                   << ", payload_type = " << static_cast<int>(payload_type);
  // A read lock is enough because the map itself does not change: packets for other channels keep
  // flowing, while a deletion has to wait until the call into the channel is over.
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_INFO) << This("ConfigRecvCodecPayloadId") << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  return it->second->SetRecvCodecPayload(payload_type, codec);
}

int32_t WebRTCVideoStream::EnableRecvRtpHeaderExtension(int32_t channel_id, const std::string& uri, int id) {
  RTC_LOG(LS_INFO) << This("EnableRecvRtpHeaderExtension") << ", channel_id = " << channel_id << ", uri = " << uri
                   << ", id = " << id;
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_INFO) << This("EnableReceiveRtpHeaderExtension") << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  return it->second->EnableReceiveRtpHeaderExtension(uri, id);
}

void WebRTCVideoStream::SetRecvRTXConfigure(int32_t channel_id, bool enable, int32_t media_payload_type,
                                            uint32_t rtx_ssrc, int32_t rtx_payload_type) {
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  RTC_LOG(LS_INFO) << "SetRecvRTXConfigure channelId " << channel_id << " ,enable " << enable << " ,rtp_payload "
                   << media_payload_type << " ,rtx_ssrc " << rtx_ssrc << " ,rtx_payload " << rtx_payload_type;
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_ERROR) << This("SetRecvRTXConfigure") << ", Can not find channel[" << channel_id << "]";
    return;
  }
  it->second->SetRecvRTXConfigure(enable, media_payload_type, rtx_ssrc, rtx_payload_type);
}

void WebRTCVideoStream::StartRecv(int32_t channel_id) {
  RTC_LOG(LS_INFO) << This("StartRecv") << ", channel_id = " << channel_id;
  // Taken before the map lock, as in channel creation and deletion, so the two locks cannot block
  // each other. It also keeps a start from overlapping a StopRecv.
  vesmo::CritScope channel_lock(&channel_lock_);
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_INFO) << This("StartRecv") << ", Can not find channel[" << channel_id << "]";
    return;
  }
  it->second->start();
}

void WebRTCVideoStream::StopRecv(int32_t channel_id) {
  RTC_LOG(LS_INFO) << This("StopRecv") << ", channel_id = " << channel_id;
  vesmo::CritScope channel_lock(&channel_lock_);
  // This second reference lets the map lock go before the stop. channel_lock_ is still held, so
  // DeleteRecvChannel cannot run until the stop has finished.
  std::shared_ptr<WebRTCVideoRecvChannelAPI> channel;
  {
    vesmo::ReadLockScoped lock(*channel_map_lock_);
    auto it = recv_channels_.find(channel_id);
    if (it != recv_channels_.end()) channel = it->second;
  }
  if (!channel) {
    RTC_LOG(LS_INFO) << This("StopRecv") << ", Can not find channel[" << channel_id << "]";
    return;
  }
  // Outside the lock: the channel's render thread may be waiting for it.
  channel->stop();
}

int32_t WebRTCVideoStream::RegisterRenderFrameCallbak(int32_t channel_id, RenderFrameFunction render, void* user) {
  RTC_LOG(LS_INFO) << This("RegisterRenderFrameCallbak") << ", channel_id = " << channel_id;
  // Takes the write lock although the map stays the same: methods that use a channel under the
  // read lock, such as IncomingRTP, are kept out while the callback is exchanged.
  vesmo::WriteLockScoped lock(*channel_map_lock_);
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_INFO) << This("RegisterRenderFrameCallbak") << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  return it->second->RegisterRenderFrameCallbak(render, user);
}

int32_t WebRTCVideoStream::RequestRemoteKeyFrame(int32_t channel_id) {
  RTC_LOG(LS_INFO) << This("RequestRemoteKeyFrame") << ", channel_id = " << channel_id;
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_INFO) << This("RequestRemoteKeyFrame") << ", Can not find channel[" << channel_id << "]";
    // An unknown id means there is nothing to request and yields 0, where the neighbouring methods
    // return -1.
    return 0;
  }
  return it->second->RequestKeyFrame();
}

int32_t WebRTCVideoStream::SetRecvKeyFrameRequestMethod(int32_t channel_id, int32_t method) {
  RTC_LOG(LS_INFO) << This("SetRecvKeyFrameRequestMethod") << ", channel_id = " << channel_id
                   << ", method = " << method;
  // Checked before the cast below, so the channel receives PLI or FIR and no other value. A wrong
  // method is refused even before the id is looked up.
  if (method != vesmo::kKeyFrameReqPliRtcp && method != vesmo::kKeyFrameReqFirRtcp) return -1;
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  auto it = recv_channels_.find(channel_id);
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_INFO) << This("SetRecvKeyFrameRequestMethod") << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  it->second->SetKeyFrameRequestMethod(static_cast<vesmo::KeyFrameRequestMethod>(method));
  return 0;
}

int32_t WebRTCVideoStream::IncomingRTP(int32_t channel_id, const uint8_t* packet, size_t length,
                                       int64_t packet_time_us) {
  // The statistics log an id without record themselves.
  if (statistics_->CountIncomingRtp(channel_id, length) != 0) return -1;
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  auto it = recv_channels_.find(channel_id);
  // Reached when DeleteRecvChannel has taken the channel out of the map but not yet deleted its
  // record: the packet has been counted above and is refused here.
  if (it == recv_channels_.end()) {
    RTC_LOG(LS_ERROR) << This("IncomingRTP") << ", Can not find channel[" << channel_id << "]";
    return -1;
  }
  it->second->IncomingRTP(packet, length, packet_time_us);
  return 0;
}

int32_t WebRTCVideoStream::IncomingRTCP(const uint8_t* packet, size_t length) {
  RTC_LOG(LS_VERBOSE) << This("IncomingRTCP") << ", length[" << length << "].";
  // RTCP comes without a channel id because the channels share one module. The module must see the
  // packet first, since the estimates updated below depend on the sender report it may contain.
  rtp_rtcp_->IncomingRtcpPacket(packet, length);
  // Sender reports reach the channels' remote NTP estimates only this way,
  // and without them no rendered frame carries its capture time.
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  for (const auto& entry : recv_channels_) entry.second->UpdateRemoteNtpEstimate();
  return 0;
}

int32_t WebRTCVideoStream::GetVideoRecvQOSStatistics(int32_t channel_id, VideoQOSStatistics* statistics) {
  if (statistics == nullptr) return -1;
  VideoStatisticsBlock block;
  const int32_t result = statistics_->GetVideoRecvQOSStatistics(channel_id, &block);
  CopyToQOSStatistics(block, true, statistics);
  return result;
}

void WebRTCVideoStream::OnRenderFrame(int32_t channel_id, const DecodedPicture& picture) {
  // A picture without a frame object is still reported, with 0 in place of its NTP time.
  const int64_t ntp_time_ms = picture.frame != nullptr ? picture.frame->ntp_time_ms() : 0;
  statistics_->OnRenderFrame(channel_id, static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height),
                             picture.render_time_ms, ntp_time_ms);
}

bool WebRTCVideoStream::GetRecvChannelQuality(int32_t channel_id, int32_t* fraction_lost, int64_t* rtt_ms) {
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  auto it = recv_channels_.find(channel_id);
  // The outputs are left untouched on this path, so the caller must not read them after a false
  // result.
  if (it == recv_channels_.end()) return false;
  // Starts at -1, so the caller gets -1 as the loss if the channel does not fill in a value.
  int fraction = -1;
  it->second->GetFractionLost(&fraction);
  *fraction_lost = fraction;
  *rtt_ms = it->second->GetRtt();
  return true;
}

// --- Transport ---------------------------------------------------------------

bool WebRTCVideoStream::SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions& options,
                                int64_t capture_time_ms) {
  {
    // Covers the callback and nothing more; the controller and the statistics are called after the
    // lock is released. A result other than 0 from the callback means the packet was not sent.
    vesmo::CritScope lock(&transport_lock_);
    if (send_transport_.sendRtp == nullptr || send_transport_.rtpUserData == nullptr) {
      RTC_LOG(LS_ERROR) << This("SendRtp") << ", send rtp func/id is null.";
      return false;
    }
    if (send_transport_.sendRtp(send_transport_.rtpUserData, packet, length) != 0) {
      RTC_LOG(LS_WARNING) << "SendRtp failed";
      return false;
    }
  }
  // Reached only for packets the callback accepted, so a failed send is not reported as sent. The
  // packet id and the local send time let the controller judge the arrival times in later
  // transport feedback.
  vesmo::SentPacket sent;
  sent.packet_id = options.packet_id;
  sent.send_time_ms = clock_->TimeInMilliseconds();
  congestion_controller_->OnSentPacket(sent);
  statistics_->CountSentRtp(length, capture_time_ms);
  return true;
}

bool WebRTCVideoStream::SendRtcp(const uint8_t* packet, size_t length) {
  RTC_LOG(LS_VERBOSE) << This("SendRtcp") << ", len[" << length << "].";
  {
    vesmo::CritScope lock(&transport_lock_);
    if (send_transport_.sendRtcp == nullptr || send_transport_.rtcpUserData == nullptr) {
      RTC_LOG(LS_ERROR) << This("SendRtcp") << ", send rtcp func/id is null.";
      return false;
    }
    if (send_transport_.sendRtcp(send_transport_.rtcpUserData, packet, length) != 0) {
      RTC_LOG(LS_ERROR) << This("SendRtcpPacket") << ", failed.";
      return false;
    }
  }
  // RTCP is counted but not reported to the congestion controller, unlike RTP.
  statistics_->CountSentRtcp();
  return true;
}

// Called with a new bandwidth estimate; passes it to the bitrate allocator, the statistics and the
// pacer. The allocator goes first because the pacing rate depends on its result.
void WebRTCVideoStream::OnNetworkChanged(uint32_t target_bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) {
  const uint32_t previous = target_bitrate_bps_.exchange(target_bitrate_bps);
  RTC_LOG(LS_VERBOSE) << This("OnNetworkChanged") << ", target_bitrate_bps = " << target_bitrate_bps
                      << ", fraction_loss = " << static_cast<int>(fraction_loss) << ", rtt_ms = " << rtt_ms
                      << ", local_mTargetBitrateBps=" << previous << ",)";
  const uint32_t allocated_bps = bitrate_allocator_->OnNetworkChanged(target_bitrate_bps, fraction_loss, rtt_ms);
  statistics_->CountNetworkReport(target_bitrate_bps, fraction_loss, rtt_ms);
  // Pacing follows the larger of the two rates, so encoders that were allotted more than the
  // estimate do not pile up packets in the pacer. With an estimate of 1,000,000 and an allocation
  // of 1,200,000 bps, the pacer gets a target of 1000 kbps and a pace of the multiplier times 1200
  // kbps.
  const uint32_t pacing_base_bps = std::max(target_bitrate_bps, allocated_bps);
  congestion_controller_->pacer()->UpdateBitrate(
      static_cast<int>(target_bitrate_bps / 1000),
      static_cast<int>(vesmo::PacedSender::kDefaultPaceMultiplier * pacing_base_bps / 1000), 0);
}

// --- For tests ---------------------------------------------------------------

vesmo::RtpRtcp* WebRTCVideoStream::rtp_rtcp() const { return rtp_rtcp_.get(); }

vesmo::CongestionController* WebRTCVideoStream::congestion_controller() const {
  return congestion_controller_.get();
}

// The lock covers reading the pointer, not its later use; the caller must see to it that the
// channel is not deleted meanwhile.
WebRTCVideoSendChannelAPI* WebRTCVideoStream::send_channel() {
  vesmo::CritScope lock(&send_lock_);
  return send_channel_.get();
}

vesmo::VideoCodec WebRTCVideoStream::send_codec() {
  vesmo::CritScope lock(&send_lock_);
  return codec_;
}

// Returns a shared reference, so the channel stays alive after DeleteRecvChannel for as long as
// the caller holds it. An unknown id gives an empty pointer.
std::shared_ptr<WebRTCVideoRecvChannelAPI> WebRTCVideoStream::recv_channel(int32_t channel_id) {
  vesmo::ReadLockScoped lock(*channel_map_lock_);
  auto it = recv_channels_.find(channel_id);
  return it != recv_channels_.end() ? it->second : nullptr;
}

}  // namespace ime
