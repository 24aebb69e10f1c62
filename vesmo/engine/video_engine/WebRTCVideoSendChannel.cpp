/*
 * Runs the sending side of one video stream, from captured frames to encoded output on an RTP
 * module. Create builds the pipeline, SetSendCodecPayload installs an encoder, and StartSend
 * attaches the RTP module and starts a thread that repeats EncoderProcess until StopSend raises
 * stop_flag_. Captured frames pass through capture_input_ to that thread and on into vie_encoder_,
 * while bitrate updates, protection requests and encoder events come back through the callbacks
 * near the end. send_lock_ serialises start and stop; codec_lock_ guards the codec record, its
 * payload type and the encoder pointer. StartSend takes codec_lock_ while holding send_lock_, so
 * new code must not nest them the other way round.
 */
#include "vesmo/engine/video_engine/WebRTCVideoSendChannel.h"

#include <sstream>
#include <string>

#include "vesmo/branch/modules/congestion_controller/include/congestion_controller.h"
#include "vesmo/branch/rtc_base/checks.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/platform_thread.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/branch/video/encoder_state_feedback.h"
#include "vesmo/branch/video/payload_router.h"
#include "vesmo/branch/video/send_statistics_proxy.h"
#include "vesmo/branch/video/vie_remb.h"
#include "vesmo/engine/video_engine/WebRTCVideoSendChannelAPI.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/video/video_capture_input.h"
#include "vesmo/video/video_encoder.h"
#include "vesmo/video/vie_encoder.h"

namespace ime {

namespace {

// The parameter is a reference to an array, so passing anything but exactly three bytes fails to
// compile. The bytes fill the colour in their given order.
vesmo::OSDColor Colour(const uint8_t (&bytes)[3]) { return {bytes[0], bytes[1], bytes[2]}; }

// Gives log lines an object identity: an object at address 0x1a2b yields the text followed by ",
// this:0X1A2B". The prefix is literal text, because std::hex alone writes none.
std::string WithAddress(const char* text, const void* object) {
  std::ostringstream out;
  out << text << ", this:0X" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(object);
  return out.str();
}

// Both thresholds change together when full_overuse_time is set; otherwise the detector keeps the
// defaults of a freshly constructed options object.
vesmo::CpuOveruseOptions OveruseOptions(const vesmo::VideoSendStreamConfig& config) {
  vesmo::CpuOveruseOptions options;
  if (config.encoder_settings.full_overuse_time) {
    options.low_encode_usage_threshold_percent = WebRTCVideoSendChannel::kFullOveruseLowThresholdPercent;
    options.high_encode_usage_threshold_percent = WebRTCVideoSendChannel::kFullOveruseHighThresholdPercent;
  }
  return options;
}

}  // namespace

// Construction happens in two steps because Init can fail and a constructor has no return value.
// On failure the unique_ptr destroys the half-started channel, so the destructor must cope with
// whatever Init had built by then.
std::unique_ptr<WebRTCVideoSendChannel> WebRTCVideoSendChannel::Create(
    WebRTCVideoSendChannelAPI* api, int32_t channel_id, uint32_t number_of_cores,
    const vesmo::VideoSendStreamConfig& config, const std::vector<vesmo::RtpRtcp*>& modules,
    vesmo::ProcessThread* process_thread, vesmo::CongestionController* congestion_controller,
    vesmo::BitrateAllocator* bitrate_allocator, vesmo::VieRemb* remb, vesmo::SendStatisticsProxy* stats_proxy,
    vesmo::EncoderStateFeedback* encoder_state_feedback, vesmo::Clock* clock) {
  std::unique_ptr<WebRTCVideoSendChannel> channel(
      new WebRTCVideoSendChannel(api, channel_id, config, modules, process_thread, congestion_controller,
                                 bitrate_allocator, remb, stats_proxy, encoder_state_feedback, clock));
  if (!channel->Init(number_of_cores)) return nullptr;
  return channel;
}

// Stores the collaborators without taking ownership, so they must outlive the channel. A null
// clock is replaced by the real-time clock. The process thread, congestion controller, allocator,
// remb and encoder feedback may be null and are tested before use; api is called without a test
// and must be valid.
WebRTCVideoSendChannel::WebRTCVideoSendChannel(
    WebRTCVideoSendChannelAPI* api, int32_t channel_id, const vesmo::VideoSendStreamConfig& config,
    const std::vector<vesmo::RtpRtcp*>& modules, vesmo::ProcessThread* process_thread,
    vesmo::CongestionController* congestion_controller, vesmo::BitrateAllocator* bitrate_allocator,
    vesmo::VieRemb* remb, vesmo::SendStatisticsProxy* stats_proxy,
    vesmo::EncoderStateFeedback* encoder_state_feedback, vesmo::Clock* clock)
    : api_(api),
      channel_id_(channel_id),
      config_(config),
      process_thread_(process_thread),
      congestion_controller_(congestion_controller),
      bitrate_allocator_(bitrate_allocator),
      remb_(remb),
      stats_proxy_(stats_proxy),
      encoder_state_feedback_(encoder_state_feedback),
      clock_(clock != nullptr ? clock : vesmo::Clock::GetRealTimeClock()),
      rtp_rtcp_modules_(modules) {
  RTC_LOG(LS_INFO) << WithAddress("WebRTCVideoSendChannel::WebRTCVideoSendChannel", this);
}

// Order matters here: the encoder and the capture input receive raw pointers to the event, the
// overuse detector and the payload router, so those are built first. The destructor releases them
// in the opposite sense.
bool WebRTCVideoSendChannel::Init(uint32_t number_of_cores) {
  encoder_wakeup_event_ = vesmo::EventWrapper::Create();
  overuse_detector_ = std::make_unique<vesmo::OveruseFrameDetector>(clock_, OveruseOptions(config_), this, nullptr);

  // Has to exist before the first failing return below, since the destructor calls StopSend, which
  // reads payload_router_->active() even on a channel that was refused.
  payload_router_ = std::make_unique<vesmo::PayloadRouter>(rtp_rtcp_modules_, config_.encoder_settings.payload_type);
  post_encode_adapter_ = std::make_unique<vesmo::PostEncodeObserverAdapter>(this);

  // Without a congestion controller the encoder is given a null pacer.
  vesmo::PacedSender* pacer = congestion_controller_ != nullptr ? congestion_controller_->pacer() : nullptr;
  vie_encoder_ = std::make_unique<vesmo::ViEEncoder>(number_of_cores, config_.rtp.ssrcs, process_thread_,
                                                     stats_proxy_, nullptr, overuse_detector_.get(), pacer,
                                                     payload_router_.get(), clock_);
  // Borrowed from vie_encoder_ and valid no longer than it; the destructor clears this pointer
  // right after the encoder is released.
  vcm_ = vie_encoder_->vcm();

  capture_input_ = std::make_unique<vesmo::VideoCaptureInput>(encoder_wakeup_event_.get(), config_.local_renderer,
                                                              stats_proxy_, overuse_detector_.get(), clock_);
  if (stats_proxy_ != nullptr) stats_proxy_->SetConfig(config_);

  // A pipeline that cannot initialise refuses the channel.
  vesmo::ViEEncoder* const mVieEncoder = vie_encoder_.get();
  // RTC_CHECK is used as a value here: a false result makes Init return false, and Create then
  // hands back a null channel.
  if (!RTC_CHECK(mVieEncoder->Init())) return false;
  // Registration comes last, after the encoder has initialised. The flag remembers that it
  // happened, so the destructor undoes it for a registered channel and skips it for one refused
  // above.
  if (encoder_state_feedback_ != nullptr) {
    encoder_state_feedback_->AddEncoder(config_.rtp.ssrcs, vie_encoder_.get());
    encoder_registered_with_feedback_ = true;
  }
  return true;
}

WebRTCVideoSendChannel::~WebRTCVideoSendChannel() {
  RTC_LOG(LS_INFO) << WithAddress("WebRTCVideoSendChannel::~WebRTCVideoSendChannel", this);
  // Ends the encoder thread and detaches the RTP module before any object they use is released. On
  // a channel that is not sending it returns at once.
  StopSend();
  // Neither the feedback nor the allocator may reach this channel once it
  // is gone, whether or not it ever sent.
  if (encoder_registered_with_feedback_) encoder_state_feedback_->RemoveEncoder(vie_encoder_.get());
  // StopSend also removes the observer, but it returns early on a channel that was never started,
  // and ReconfigureVideoEncoder may already have registered it. After a real stop this is a second
  // removal.
  if (bitrate_allocator_ != nullptr) bitrate_allocator_->RemoveObserver(this);
  // Goes before the router, the detector and the other helpers because it was built with raw
  // pointers to them.
  vie_encoder_.reset();
  vcm_ = nullptr;
  if (stats_proxy_ != nullptr) stats_proxy_->ClearConfig();
  capture_input_.reset();
  post_encode_adapter_.reset();
  payload_router_.reset();
  overuse_detector_.reset();
  encoder_wakeup_event_.reset();
  encoder_thread_.reset();
}

// A missing congestion controller counts as having no pacer. StartSend and SetNACKFECMode use the
// answer to decide whether sent packets are kept.
bool WebRTCVideoSendChannel::PacerPresent() const {
  return congestion_controller_ != nullptr && congestion_controller_->pacer() != nullptr;
}

// Returns 0 when already sending, so a repeated call has no effect, and -1 when the module or SSRC
// counts do not fit. The steps run from RTP wiring to the encoder thread and end by opening the
// payload router.
int32_t WebRTCVideoSendChannel::StartSend() {
  RTC_LOG(LS_INFO) << WithAddress("WebRTCVideoSendChannel::StartSend", this);
  std::lock_guard<std::mutex> lock(send_lock_);
  if (state_ == kStateSending || payload_router_->active()) return 0;

  // Call-order slips of the caller, refused before anything changes.
  const std::vector<vesmo::RtpRtcp*>& mRtpRtcpModules = rtp_rtcp_modules_;
  // Exactly one module is accepted, which is what makes the front() calls here and in StopSend
  // valid.
  if (!RTC_CHECK(mRtpRtcpModules.size() == 1)) return -1;
  const vesmo::VideoSendStreamConfig& mConfig = config_;
  if (!RTC_CHECK(mConfig.rtp.ssrcs.size() == 1)) return -1;
  if (!RTC_CHECK(mConfig.rtp.rtx.ssrcs.size() <= 1)) return -1;

  vesmo::RtpRtcp* const module = rtp_rtcp_modules_.front();
  if (congestion_controller_ != nullptr) congestion_controller_->packet_router()->AddRtpModule(module);
  // From here on the coding module can call ProtectionRequest on this object to set FEC parameters
  // and read back the sent rates.
  vcm_->RegisterProtectionCallback(this);
  if (remb_ != nullptr) remb_->AddRembSender(module);
  module->SetREMBStatus(true);

  module->SetMaxTransferUnit(static_cast<uint16_t>(config_.rtp.max_packet_size));
  module->RegisterRtcpStatisticsCallback(stats_proxy_);
  module->RegisterSendChannelRtpStatisticsCallback(stats_proxy_);
  module->SetSSRC(config_.rtp.ssrcs.front());
  // An RTX SSRC of 0 is treated like an absent one, so retransmission over RTX stays off in both
  // cases.
  if (!config_.rtp.rtx.ssrcs.empty() && config_.rtp.rtx.ssrcs.front() != 0) {
    module->SetRtxSendStatus(vesmo::kRtxRetransmitted);
    module->SetRtxSsrc(config_.rtp.rtx.ssrcs.front());
  }

  vcm_->RegisterPostEncodeImageCallback(post_encode_adapter_.get());
  // The detector is run by the process thread while sending. StopSend deregisters it, which must
  // happen before the destructor frees it.
  if (process_thread_ != nullptr) process_thread_->RegisterModule(overuse_detector_.get());

  // A channel started again after a stop takes the bitrate updates again,
  // which the stop took away.
  if (state_ == kStateStopped && bitrate_allocator_ != nullptr) {
    std::lock_guard<std::mutex> codec_lock(codec_lock_);
    // With no encoder yet there are no limits to register; ReconfigureVideoEncoder adds the
    // observer when a codec arrives. codec_ holds kilobits and the allocator takes bits, so 300
    // becomes 300000.
    if (encoder_ != nullptr) {
      bitrate_allocator_->AddObserver(this, codec_.minBitrate * 1000, codec_.maxBitrate * 1000);
    }
  }

  // Must be cleared before the thread starts. Left at 1 from an earlier stop, it would make
  // EncoderProcess return false on its first wake-up and end the new thread.
  stop_flag_ = 0;
  encoder_thread_ = std::make_unique<vesmo::PlatformThread>([this] { return EncoderProcess(); }, "VideoEncoderThread");
  encoder_thread_->Start();
  encoder_thread_->SetPriority(vesmo::kHighPriority);

  for (const vesmo::RtpExtension& extension : config_.rtp.extensions) {
    module->RegisterSendRtpHeaderExtension(vesmo::StringToRtpExtensionType(extension.uri),
                                           static_cast<uint8_t>(extension.id));
  }
  // A pacer sends packets later by fetching them from the module's history, so storage has to be
  // on whenever one is present.
  module->SetStorePacketsStatus(PacerPresent(), kPacketStoreSize);

  // The encoder thread is already running, so encoding is paused while the router opens. The key
  // frame request comes before the restart so that a receiver can begin decoding without earlier
  // frames.
  vie_encoder_->Pause();
  payload_router_->set_active(true);
  vie_encoder_->SendKeyFrame();
  vie_encoder_->Restart();
  state_ = kStateSending;
  return 0;
}

// Returns 0 when there is nothing to stop, including on a channel that never started; that early
// return also keeps front() below from being reached with an unchecked module list.
int32_t WebRTCVideoSendChannel::StopSend() {
  RTC_LOG(LS_INFO) << WithAddress("WebRTCVideoSendChannel::StopSend", this);
  std::lock_guard<std::mutex> lock(send_lock_);
  if (state_ == kStateStopped || !payload_router_->active()) return 0;

  // The flag is set before the event is signalled. In the other order the thread could wake, still
  // read 0 and go back to an endless wait, and Stop would never finish.
  stop_flag_ = 1;
  encoder_wakeup_event_->Set();
  // The thread is ended before the wiring below is taken apart. send_lock_ is held during this
  // call, so code running on the encoder thread must not acquire it.
  if (encoder_thread_) encoder_thread_->Stop();

  if (bitrate_allocator_ != nullptr) bitrate_allocator_->RemoveObserver(this);
  if (process_thread_ != nullptr) process_thread_->DeRegisterModule(overuse_detector_.get());
  vesmo::RtpRtcp* const module = rtp_rtcp_modules_.front();
  module->SetREMBStatus(false);
  if (remb_ != nullptr) remb_->RemoveRembSender(module);

  // Undoes the per-module registrations of StartSend. The RTCP callback is removed by naming it,
  // while the RTP statistics callback is cleared by registering null.
  for (vesmo::RtpRtcp* rtp_rtcp : rtp_rtcp_modules_) {
    if (congestion_controller_ != nullptr) congestion_controller_->packet_router()->RemoveRtpModule(rtp_rtcp);
    rtp_rtcp->DeregisterRtcpStatisticsCallback(stats_proxy_);
    rtp_rtcp->RegisterSendChannelRtpStatisticsCallback(nullptr);
  }

  payload_router_->set_active(false);
  state_ = kStateStopped;
  return 0;
}

// One pass of the encoder thread: wait, fetch a frame, adapt the codec size if needed, encode.
// Returning true asks for another pass and false ends the thread.
bool WebRTCVideoSendChannel::EncoderProcess() {
  encoder_wakeup_event_->Wait(vesmo::kEventInfinite);
  // Checked straight after the wait, because StopSend uses the same event to wake the thread and
  // that wake-up carries no frame.
  if (stop_flag_) return false;

  vesmo::VideoFrame frame;
  // A wake-up without a frame is normal, so the pass ends and the thread waits again.
  if (!capture_input_->GetVideoFrame(&frame)) return true;
  {
    // Keeps codec_ and encoder_ stable against ReconfigureVideoEncoder on another thread. The
    // scope closes before encoding, so readers of the codec record do not wait for a whole frame
    // to be encoded.
    std::lock_guard<std::mutex> lock(codec_lock_);
    // Before any codec record there is nothing to resize.
    if (encoder_ != nullptr && (frame.width() != codec_.width || frame.height() != codec_.height)) {
      RTC_LOG(LS_INFO) << "SendCodec.width:" << codec_.width << ",SendCodec.height:" << codec_.height
                       << ",frame.width:" << frame.width() << ",frame.height:" << frame.height();
      // The encoder follows the frame size. With codec_ at 1280x720 and a 640x360 frame, the
      // record and simulcast stream 0 both become 640x360 and SetEncoder applies them before this
      // frame is encoded; the next frame of that size skips the block.
      codec_.width = static_cast<uint16_t>(frame.width());
      codec_.height = static_cast<uint16_t>(frame.height());
      codec_.simulcastStream[0].width = codec_.width;
      codec_.simulcastStream[0].height = codec_.height;
      vie_encoder_->SetEncoder(codec_, static_cast<int>(codec_.minBitrate * 1000));
    }
  }
  vie_encoder_->EncodeVideoFrame(frame);
  return true;
}

// The RTP modules learn the payload type and name first, so they know the type before the new
// encoder can produce packets with it.
int32_t WebRTCVideoSendChannel::SetSendCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec) {
  RTC_LOG(LS_INFO) << "SetSendCodecPayload" << ": ";
  for (vesmo::RtpRtcp* module : rtp_rtcp_modules_) module->RegisterVideoSendPayload(payload_type, codec.payloadName);
  return ReconfigureVideoEncoder(payload_type, codec);
}

// Builds a full codec record from the type's defaults plus the non-zero fields of the caller's
// record, then swaps the encoder under codec_lock_. Bitrates in the incoming record are in bits
// per second, while the stored codec_ holds kilobits.
int32_t WebRTCVideoSendChannel::ReconfigureVideoEncoder(uint8_t payload_type, const vesmo::VideoCodec& record) {
  RTC_LOG(LS_INFO) << "ReconfigureVideoEncoder" << ": ";
  vesmo::VideoCodec codec;
  vesmo::VideoCodingModule::Codec(record.codecType, &codec);
  codec.codecType = record.codecType;
  codec.payloadType = payload_type;
  codec.numberOfSimulcastStreams = 1;
  // Zero means "not specified" for width, height and frame rate, so the defaults loaded above stay
  // in force.
  if (record.width != 0) codec.width = record.width;
  if (record.height != 0) codec.height = record.height;
  if (record.maxFramerate != 0) codec.maxFramerate = record.maxFramerate;
  codec.mode = record.mode;

  std::lock_guard<std::mutex> lock(codec_lock_);
  if (encoder_ != nullptr) {
    // Uses the old payload type, which is overwritten further down. The encoder is deregistered
    // before it is deleted so that vie_encoder_ is not left with a dangling pointer.
    vie_encoder_->DeRegisterExternalEncoder(payload_type_);
    delete encoder_;
    encoder_ = nullptr;
  }

  // Counted in frames, not seconds: at 30 frames per second it is 30 times the constant.
  const int key_frame_interval = kKeyFrameIntervalSeconds * codec.maxFramerate;
  vesmo::VideoEncoder* encoder = nullptr;
  switch (codec.codecType) {
    case vesmo::kVideoCodecVP8:
      codec.codecSpecific.vp8.keyFrameInterval = key_frame_interval;
      encoder = vesmo::VideoEncoderFactory::Create(vesmo::VideoEncoderFactory::CodecToEncoderType(codec.codecType));
      break;
    case vesmo::kVideoCodecVP9:
      codec.codecSpecific.vp9.keyFrameInterval = key_frame_interval;
      encoder = vesmo::VideoEncoderFactory::Create(vesmo::VideoEncoderFactory::CodecToEncoderType(codec.codecType));
      break;
    case vesmo::kVideoCodecH264:
      codec.codecSpecific.h264.keyFrameInterval = key_frame_interval;
      encoder = vesmo::VideoEncoderFactory::Create(vesmo::VideoEncoderFactory::CodecToEncoderType(codec.codecType));
      break;
    case vesmo::kVideoCodecI420:
      encoder = vesmo::VideoEncoderFactory::Create(vesmo::VideoEncoderFactory::kUnsupportedCodec);
      break;
    default:
      break;
  }
  // Reached with null for a codec type the switch does not handle, or when the factory returns
  // none. The previous encoder is already gone, so encoder_ stays null and EncoderProcess skips
  // its resize step until a later call succeeds.
  if (encoder == nullptr) {
    RTC_LOG(LS_ERROR) << "Failed to create video encoder";
    return -1;
  }

  // Integer division drops the remainder: 1500999 bits per second becomes 1500. Zero selects the
  // default, which is already in kilobits.
  const uint32_t max_kbps = record.maxBitrate != 0 ? record.maxBitrate / 1000 : kDefaultMaxBitrateKbps;
  const uint32_t min_kbps = record.minBitrate != 0 ? record.minBitrate / 1000 : kDefaultMinBitrateKbps;
  uint32_t start_kbps = 0;
  if (bitrate_allocator_ != nullptr) {
    // Registers this channel for OnBitrateUpdated and receives a starting rate in return. Zero or
    // negative answers become 0, since casting a negative value to unsigned would give a huge
    // rate; 300500 becomes 300.
    const int start_bps = bitrate_allocator_->AddObserver(this, min_kbps * 1000, max_kbps * 1000);
    start_kbps = start_bps > 0 ? static_cast<uint32_t>(start_bps) / 1000 : 0;
  }
  codec.maxBitrate = max_kbps;
  codec.minBitrate = min_kbps;
  codec.startBitrate = start_kbps;
  // The channel uses a single simulcast stream, so stream 0 repeats the size and rates of the
  // whole codec.
  vesmo::SimulcastStream& stream = codec.simulcastStream[0];
  stream.width = codec.width;
  stream.height = codec.height;
  stream.numberOfTemporalLayers = 1;
  stream.maxBitrate = max_kbps;
  stream.minBitrate = min_kbps;
  stream.targetBitrate = start_kbps;
  stream.qpMax = codec.qpMax;

  RTC_LOG(LS_INFO) << "ReconfigureVideoEncoder video maxBitrate:" << codec.maxBitrate
                   << ",video_codec minBitrate:" << codec.minBitrate
                   << ",video_codec startBitrate:" << codec.startBitrate << ",video codec height:" << codec.height
                   << ",video codec width:" << codec.width;

  vie_encoder_->Init();
  vie_encoder_->RegisterExternalEncoder(encoder, payload_type, false);
  // Recorded together under the lock and only after an encoder exists, so a non-null encoder_
  // means codec_ and payload_type_ describe it.
  encoder_ = encoder;
  payload_type_ = payload_type;
  codec_ = codec;
  // The codec carries kilobits but the separate minimum argument is in bits per second, hence the
  // multiplication.
  vie_encoder_->SetEncoder(codec, static_cast<int>(min_kbps * 1000));
  return 0;
}

// Returns a copy taken under the lock. Its bitrates are in kilobits, so it cannot be passed back
// to SetSendCodecPayload unchanged: 1500 would be divided again and become 1.
vesmo::VideoCodec WebRTCVideoSendChannel::CurrentCodec() const {
  std::lock_guard<std::mutex> lock(codec_lock_);
  return codec_;
}

uint8_t WebRTCVideoSendChannel::CurrentPayloadType() const {
  std::lock_guard<std::mutex> lock(codec_lock_);
  return payload_type_;
}

int32_t WebRTCVideoSendChannel::SetRTCPCNAME(const char* cname) {
  RTC_LOG(LS_INFO) << WithAddress("WebRTCVideoSendChannel::SetRTCPCNAME", this);
  // The empty test comes first, so front() is not called on an empty list; having no module is
  // reported as a failure.
  if (rtp_rtcp_modules_.empty() || rtp_rtcp_modules_.front()->SetCNAME(cname) != 0) {
    // A null name is logged as empty text, because streaming a null character pointer is not
    // allowed.
    RTC_LOG(LS_ERROR) << "Failed to set RTCP CNAME. name[" << (cname != nullptr ? cname : "") << "].";
    return -1;
  }
  return 0;
}

vesmo::VideoCodingModule::VCMVideoProtection WebRTCVideoSendChannel::ProtectionMethod(bool nack, bool fec) {
  if (nack && fec) return vesmo::VideoCodingModule::kProtectionNackFEC;
  if (nack) return vesmo::VideoCodingModule::kProtectionNack;
  if (fec) return vesmo::VideoCodingModule::kProtectionFEC;
  return vesmo::VideoCodingModule::kProtectionNone;
}

int32_t WebRTCVideoSendChannel::SetNACKFECMode(const NackFecMode& mode) {
  RTC_LOG(LS_INFO) << WithAddress("WebRTCVideoSendChannel::SetNACKFECMode", this);
  int32_t red_payload_type = mode.payloadTypeRed;
  int32_t fec_payload_type = mode.payloadTypeFec;
  // With FEC off and both types unset, the types become 0. Otherwise the casts below would turn -1
  // into payload type 255.
  if (!mode.enableFec && red_payload_type == -1 && fec_payload_type == -1) {
    red_payload_type = 0;
    fec_payload_type = 0;
  }
  // NACK needs the history to answer retransmission requests and a pacer needs it to send. Turning
  // NACK off therefore still keeps packets stored when a pacer is present.
  const bool store_packets = mode.enableNack ? true : PacerPresent();
  for (vesmo::RtpRtcp* module : rtp_rtcp_modules_) {
    module->SetStorePacketsStatus(store_packets, kPacketStoreSize);
    module->SetGenericFECStatus(mode.enableFec != 0, static_cast<uint8_t>(red_payload_type),
                                static_cast<uint8_t>(fec_payload_type));
  }
  vcm_->SetVideoProtection(ProtectionMethod(mode.enableNack != 0, mode.enableFec != 0), true);
  return 0;
}

int32_t WebRTCVideoSendChannel::IntraFrameRequest() {
  RTC_LOG(LS_INFO) << "IntraFrameRequest" << ": ";
  // Index 0 is the one stream that ReconfigureVideoEncoder sets up.
  return vcm_->IntraFrameRequest(0);
}

int32_t WebRTCVideoSendChannel::SetClearMode(bool enable) {
  RTC_LOG(LS_INFO) << "SetClearMode" << ": ";
  return vcm_->SetClearMode(enable);
}

// Disabling needs just the name and returns RemoveOSD's own result. Enabling validates name, size
// and position before choosing by kind, so a rejected request leaves existing overlays untouched.
int32_t WebRTCVideoSendChannel::SetSendOSDParameters(const OSDParameters* params) {
  if (params == nullptr || !vie_encoder_) return -1;
  if (!params->enable) return vie_encoder_->RemoveOSD(params->name);

  if (params->name == nullptr || params->name[0] == '\0') return -1;
  // Both ends are excluded: 0.5 passes, 0 and 1 do not. Writing the test as a negated range also
  // rejects NaN, for which every such comparison is false.
  if (!(params->sizeRatio > 0.0f && params->sizeRatio < 1.0f)) return -1;
  // Besides the range 0 to 1, the single value -0.5 is accepted. It is exactly representable as a
  // float, so the equality test is reliable.
  const bool x_valid = (params->xPosition >= 0.0f && params->xPosition <= 1.0f) || params->xPosition == -0.5f;
  if (!x_valid) return -1;
  if (!(params->yPosition >= 0.0f && params->yPosition <= 1.0f)) return -1;

  int result;
  switch (params->kind) {
    case 2:
      if (params->content == nullptr || params->dataLength <= 0) return -1;
      result = vie_encoder_->AddPictureOSD(static_cast<const uint8_t*>(params->content),
                                           static_cast<size_t>(params->dataLength),
                                           params->pictureWidth, params->pictureHeight, params->name,
                                           params->sizeRatio, params->xPosition, params->yPosition);
      break;
    case 1:
      if (params->content == nullptr || params->text2 == nullptr) return -1;
      vie_encoder_->AddReservedOSD(static_cast<const char*>(params->content), params->text2, params->name,
                                   params->value1, Colour(params->color1), params->value2, Colour(params->color2),
                                   params->sizeRatio, params->xPosition, params->yPosition);
      return -1;
    case 0:
      if (params->content == nullptr) return -1;
      // Removing any overlay of the same name first makes a repeated call replace the text. Its
      // result is ignored because there may be nothing to remove.
      vie_encoder_->RemoveOSD(params->name);
      result = vie_encoder_->AddTextOSD(static_cast<const char*>(params->content), params->name,
                                        params->text2 != nullptr ? params->text2 : "", params->value1,
                                        Colour(params->color1), params->value2, Colour(params->color2),
                                        params->sizeRatio,
                                        params->xPosition, params->yPosition);
      break;
    default:
      // An unknown kind adds nothing and still reports success.
      return 0;
  }
  return result == 0 ? 0 : -1;
}

// Runs on the caller's thread and does no encoding itself; EncoderProcess later collects the frame
// through GetVideoFrame.
int32_t WebRTCVideoSendChannel::IncomingCapturedFrame(const vesmo::VideoFrame& frame) {
  capture_input_->IncomingCapturedFrame(frame);
  return 0;
}

void WebRTCVideoSendChannel::OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) {
  // The loss value is cast to int because an 8-bit integer would be streamed as a character.
  RTC_LOG(LS_VERBOSE) << "WebRTCVideoSendChannel::OnBitrateUpdated::bitrate bps[" << bitrate_bps
                      << "], fraction loss[" << static_cast<int>(fraction_loss) << "], rtt[" << rtt_ms << "].";
  // The internal encoder is told first, then the API object receives the same rate in bits per
  // second. Neither channel lock is taken here, which matters because AddObserver is called with
  // codec_lock_ held.
  vie_encoder_->OnBitrateUpdated(bitrate_bps, fraction_loss, rtt_ms);
  api_->SetTargetBitrate(bitrate_bps);
}

int WebRTCVideoSendChannel::ProtectionRequest(const vesmo::FecProtectionParams* delta_params,
                                              const vesmo::FecProtectionParams* key_params,
                                              uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                              uint32_t* sent_fec_rate_bps) {
  *sent_video_rate_bps = 0;
  *sent_nack_rate_bps = 0;
  *sent_fec_rate_bps = 0;
  // Applies the FEC parameters to each module and adds its rates to totals that start at 0, so an
  // empty list reports zero for all three.
  for (vesmo::RtpRtcp* module : rtp_rtcp_modules_) {
    uint32_t not_used = 0;
    uint32_t module_video_rate = 0;
    uint32_t module_fec_rate = 0;
    uint32_t module_nack_rate = 0;
    module->SetFecParameters(delta_params, key_params);
    // The argument order differs from this method's own: FEC comes before NACK here. Swapping the
    // two would compile without complaint and report each rate as the other. The first value is
    // not needed.
    module->BitrateSent(&not_used, &module_video_rate, &module_fec_rate, &module_nack_rate);
    *sent_video_rate_bps += module_video_rate;
    *sent_nack_rate_bps += module_nack_rate;
    *sent_fec_rate_bps += module_fec_rate;
  }
  return 0;
}

void WebRTCVideoSendChannel::OnEncodedFrame(const vesmo::EncodedFrame& encoded_frame) {
  api_->OnEncodedFrame(encoded_frame);
}

void WebRTCVideoSendChannel::OnSetExternEncodeBitRate(uint32_t bitrate_bps) {
  api_->OnSetExternEncodeBitRate(bitrate_bps);
}

void WebRTCVideoSendChannel::OnForceExternEncodeIntraFrame() { api_->OnForceExternEncodeIntraFrame(); }

}  // namespace ime
