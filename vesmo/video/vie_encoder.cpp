/*
 * Takes raw or pre-encoded frames through overlays and pre-processing into the coding module, and
 * passes the encoded data that comes back through SendData on to the payload router. Bitrate
 * updates and key frame requests from the receivers go to the module as well. State shared between
 * these paths, such as the pause flag, the last bitrate, waiting requests and the overlays, is
 * guarded by data_cs_. Init registers the callbacks for the encoded data and the statistics, so it
 * has to run before frames are sent.
 */
#include "vesmo/video/vie_encoder.h"

#include <algorithm>

#include "vesmo/branch/common_video/include/video_frame_buffer.h"
#include "vesmo/branch/modules/video_processing/video_processing.h"
#include "vesmo/branch/rtc_base/checks.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/branch/video/overuse_frame_detector.h"
#include "vesmo/branch/video/payload_router.h"
#include "vesmo/branch/video/send_statistics_proxy.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/video/osd_manager.h"

namespace vesmo {
namespace {

// Splits the total bitrate over the simulcast streams, lowest first, each up
// to its maximum.
std::vector<uint32_t> AllocateStreamBitrates(uint32_t total_bitrate, const SimulcastStream* stream_configs,
                                             size_t number_of_streams) {
  // Without simulcast the whole bitrate goes to a single stream.
  if (number_of_streams == 0) return std::vector<uint32_t>(1, total_bitrate);
  std::vector<uint32_t> stream_bitrates(number_of_streams, 0);
  uint32_t bitrate_remainder = total_bitrate;
  for (size_t i = 0; i < stream_bitrates.size() && bitrate_remainder > 0; ++i) {
    // The maximum is in kbit/s and the total in bit/s. With 700000 in total and maxima of 500 and
    // 1000, the streams get 500000 and 200000. What exceeds the sum of the maxima is given to no
    // stream, and streams after the money runs out stay at 0.
    if (stream_configs[i].maxBitrate * 1000 > bitrate_remainder) {
      stream_bitrates[i] = bitrate_remainder;
    } else {
      stream_bitrates[i] = stream_configs[i].maxBitrate * 1000;
    }
    bitrate_remainder -= stream_bitrates[i];
  }
  return stream_bitrates;
}

// The picture of a frame laid out as the overlays expect it: contiguous
// planes, strides of the width and the chroma width. Null when the buffer
// has another layout.
I420Buffer* ContiguousI420(const std::shared_ptr<VideoFrameBuffer>& buffer) {
  // The cast also gives null for an empty buffer pointer, so that case needs no check of its own.
  auto* i420 = dynamic_cast<I420Buffer*>(buffer.get());
  if (!i420) return nullptr;
  const int width = i420->width();
  const int height = i420->height();
  const int chroma_width = I420Buffer::ChromaWidth(width);
  const int chroma_height = I420Buffer::ChromaHeight(height);
  if (i420->StrideY() != width || i420->StrideU() != chroma_width || i420->StrideV() != chroma_width) return nullptr;
  const uint8_t* y = i420->DataY();
  // For 320x240 the U plane has to start 76800 bytes after Y and the V plane 19200 bytes after U.
  if (i420->DataU() != y + static_cast<size_t>(width) * height ||
      i420->DataV() != i420->DataU() + static_cast<size_t>(chroma_width) * chroma_height) {
    return nullptr;
  }
  return i420;
}

}  // namespace

// Lets the coding module's quality-mode selection set the pre-processing
// targets.
class ViEEncoder::QMVideoSettingsCallback : public VCMQMSettingsCallback {
 public:
  explicit QMVideoSettingsCallback(VideoProcessing* vpm) : vp_(vpm) {}

  // The frame rate comes first here and last in SetTargetResolution.
  int32_t SetVideoQMSettings(const uint32_t frame_rate, const uint32_t width, const uint32_t height) override {
    return vp_->SetTargetResolution(width, height, frame_rate);
  }
  void SetTargetFramerate(int frame_rate) override { vp_->SetTargetFramerate(frame_rate); }

 private:
  VideoProcessing* const vp_;
};

// The two intra request vectors have one entry per SSRC and share their index with ssrcs_. A last
// request time of -1 means that the stream has had no request yet.
ViEEncoder::ViEEncoder(uint32_t number_of_cores, const std::vector<uint32_t>& ssrcs,
                       ProcessThread* module_process_thread, SendStatisticsProxy* stats_proxy,
                       I420FrameCallback* pre_encode_callback, OveruseFrameDetector* overuse_detector,
                       PacedSender* pacer, PayloadRouter* payload_router, Clock* clock)
    : number_of_cores_(number_of_cores),
      ssrcs_(ssrcs),
      clock_(clock),
      vp_(VideoProcessing::Create(clock)),
      qm_callback_(std::make_unique<QMVideoSettingsCallback>(vp_.get())),
      vcm_(VideoCodingModule::Create(clock, this, qm_callback_.get())),
      stats_proxy_(stats_proxy),
      pre_encode_callback_(pre_encode_callback),
      overuse_detector_(overuse_detector),
      pacer_(pacer),
      send_payload_router_(payload_router),
      module_process_thread_(module_process_thread),
      time_of_last_frame_activity_ms_(0),
      min_transmit_bitrate_bps_(0),
      last_observed_bitrate_bps_(0),
      network_is_transmitting_(true),
      encoder_paused_(false),
      encoder_paused_and_dropped_frame_(false),
      time_last_intra_request_ms_(ssrcs.size(), -1),
      intra_request_waiting_(ssrcs.size(), false),
      has_received_sli_(false),
      picture_id_sli_(0),
      has_received_rpsi_(false),
      picture_id_rpsi_(0),
      video_suspended_(false) {
  RTC_LOG(LS_INFO) << "ViEEncoder ctor";
  // From here on the process thread may run the module; the destructor takes it off again before
  // anything is torn down.
  module_process_thread_->RegisterModule(vcm_.get());
}

// The order matters: the module leaves the process thread first, then the overlays go, then the
// module, and the encoder last.
ViEEncoder::~ViEEncoder() {
  RTC_LOG(LS_INFO) << "~ViEEncoder dtor";
  module_process_thread_->DeRegisterModule(vcm_.get());
  VideoEncoder* encoder;
  {
    CritScope lock(&data_cs_);
    osd_manager_.reset();
    // The pointer is taken out under the lock but deleted only after the module is gone. It is
    // null if the encoder was deregistered before, and deleting null does nothing.
    encoder = registered_encoder_;
    registered_encoder_ = nullptr;
  }
  // The module releases its encoder when it goes, so it goes first.
  vcm_.reset();
  delete encoder;
}

// Stops at the first registration that fails. The module delivers encoded data and statistics to
// this object through these two callbacks.
bool ViEEncoder::Init() {
  RTC_LOG(LS_INFO) << "ViEEncoder::Init.";
  vp_->EnableTemporalDecimation(true);
  // Content analysis is off.
  vp_->EnableContentAnalysis(false);
  if (vcm_->RegisterTransportCallback(this) != 0) return false;
  if (vcm_->RegisterSendStatisticsCallback(this) != 0) return false;
  return true;
}

void ViEEncoder::SetNetworkTransmissionState(bool is_transmitting) {
  CritScope lock(&data_cs_);
  network_is_transmitting_ = is_transmitting;
}

// While set, EncodeVideoFrame drops its frames. Restart clears it, and so does a successful pass
// through SetEncoder.
void ViEEncoder::Pause() {
  CritScope lock(&data_cs_);
  encoder_paused_ = true;
}

void ViEEncoder::Restart() {
  CritScope lock(&data_cs_);
  encoder_paused_ = false;
}

// From here the encoder belongs to this object, whose destructor deletes it unless
// DeRegisterExternalEncoder gives it back first. A null encoder is refused with -1.
int32_t ViEEncoder::RegisterExternalEncoder(VideoEncoder* encoder, uint8_t pl_type, bool internal_source) {
  if (!RTC_CHECK(encoder != nullptr)) return -1;
  vcm_->RegisterExternalEncoder(encoder, pl_type, internal_source);
  CritScope lock(&data_cs_);
  registered_encoder_ = encoder;
  registered_payload_type_ = pl_type;
  return 0;
}

int32_t ViEEncoder::DeRegisterExternalEncoder(uint8_t pl_type) {
  vcm_->RegisterExternalEncoder(nullptr, pl_type, false);
  CritScope lock(&data_cs_);
  // Its caller deletes it now; it must not be deleted again here.
  if (registered_encoder_ && registered_payload_type_ == pl_type) registered_encoder_ = nullptr;
  return 0;
}

// Sets the pre-processing target, stores the configuration, registers the codec and then brings
// router and statistics in line with the number of streams. If the target resolution is refused,
// nothing else changes and a paused encoder stays paused.
void ViEEncoder::SetEncoder(const VideoCodec& video_codec, int min_transmit_bitrate_bps) {
  if (!RTC_CHECK(0 == vp_->SetTargetResolution(video_codec.width, video_codec.height, video_codec.maxFramerate))) {
    return;
  }
  {
    CritScope lock(&data_cs_);
    encoder_config_ = video_codec;
    min_transmit_bitrate_bps_ = min_transmit_bitrate_bps;
  }

  const size_t max_data_payload_length = send_payload_router_->MaxPayloadLength();
  if (vcm_->RegisterSendCodec(&video_codec, number_of_cores_, static_cast<uint32_t>(max_data_payload_length)) !=
      VCM_OK) {
    RTC_LOG(LS_ERROR) << "Failed to configure encoder.";
  }
  // The registration puts the frame dropper back to the codec's start rate,
  // while the encoder goes on at the channel's last target: the dropper
  // would thin out every frame above the start until the estimate moves
  // again, which on a quiet link (or one without feedback) is never.
  uint32_t bitrate_bps;
  uint8_t fraction_lost;
  int64_t rtt_ms;
  {
    // Copies the values so that the module is called without the lock held.
    CritScope lock(&data_cs_);
    bitrate_bps = last_observed_bitrate_bps_;
    fraction_lost = last_observed_fraction_lost_;
    rtt_ms = last_observed_rtt_ms_;
  }
  // Zero means no estimate has arrived yet, so there is nothing to restore.
  if (bitrate_bps > 0) vcm_->SetChannelParameters(bitrate_bps, fraction_lost, rtt_ms);

  // A stream count of 0 stands for no simulcast and counts as one stream.
  send_payload_router_->SetSendingRtpModules(std::max<size_t>(1, video_codec.numberOfSimulcastStreams));

  Restart();
  if (stats_proxy_) {
    // With three SSRCs and one stream, the second and third are reported inactive.
    for (size_t i = std::max<size_t>(1, video_codec.numberOfSimulcastStreams); i < ssrcs_.size(); ++i) {
      stats_proxy_->OnInactiveSsrc(ssrcs_[i]);
    }
    stats_proxy_->SetContentType(video_codec.mode);
  }
}

// Must be called with data_cs_ held, as it reads the pause and network flags. Besides an explicit
// pause, a pacer queue longer than its limit or a network that is not transmitting also counts as
// paused. A queue exactly at the limit does not.
bool ViEEncoder::EncoderPaused() const {
  if (encoder_paused_) {
    RTC_LOG(LS_WARNING) << "Encoder paused.";
    return true;
  }
  if (pacer_) {
    const int64_t expected_queue_time_ms = pacer_->ExpectedQueueTimeMs();
    if (expected_queue_time_ms > PacedSender::kMaxQueueLengthMs) {
      RTC_LOG(LS_WARNING) << "Too much data in pacer queue, drop frame"
                          << ", pacer expected queue time:" << expected_queue_time_ms
                          << " ms, max queue time:" << PacedSender::kMaxQueueLengthMs << " ms";
      return true;
    }
  }
  return !network_is_transmitting_;
}

void ViEEncoder::TraceFrameDropStart() {
  // Start of a run of dropped frames.
  encoder_paused_and_dropped_frame_ = true;
}

void ViEEncoder::TraceFrameDropEnd() { encoder_paused_and_dropped_frame_ = false; }

// Must be called with data_cs_ held, which guards the overlay manager. A picture with contiguous
// planes is drawn on in place; another layout is first copied.
void ViEEncoder::DrawOverlays(VideoFrame* frame) {
  if (!osd_manager_ || osd_manager_->Count() == 0) return;
  const std::shared_ptr<VideoFrameBuffer>& buffer = frame->video_frame_buffer();
  I420Buffer* picture = ContiguousI420(buffer);
  if (!picture) {
    // Drawn into a copy of the engine's layout, which the frame then carries.
    std::shared_ptr<I420Buffer> copy = I420Buffer::Copy(*buffer);
    if (!copy) {
      RTC_LOG(LS_ERROR) << "OSDToImage failed.";
      return;
    }
    // The frame now shares ownership of the copy, which keeps the picture pointer valid after this
    // block ends.
    frame->set_video_frame_buffer(copy);
    picture = copy.get();
  }
  const int width = picture->width();
  const int height = picture->height();
  // Width x height x 3 / 2, with the chroma rounded up for odd sizes.
  const size_t length = static_cast<size_t>(width) * height +
                        2 * static_cast<size_t>(I420Buffer::ChromaWidth(width)) * I420Buffer::ChromaHeight(height);
  // For an odd size such as 5x3 the length is 15 + 2 * 3 * 2 = 27 bytes, where 5 * 3 * 3 / 2 would
  // give only 22.
  if (osd_manager_->Draw(picture->MutableDataY(), length, width, height) != 0) {
    RTC_LOG(LS_ERROR) << "OSDToImage failed.";
  }
}

// A frame can end here in three places: the router is not active, the encoder is paused, or the
// pre-processing returns null. Otherwise it reaches the module, after the pre-encode callback has
// seen it.
void ViEEncoder::EncodeVideoFrame(const VideoFrame& video_frame) {
  if (!send_payload_router_->active()) {
    // Not sending: nothing to encode for.
    return;
  }
  VideoCodecType codec_type;
  {
    CritScope lock(&data_cs_);
    // Noted before the pause check, so dropped frames count as activity too.
    time_of_last_frame_activity_ms_ = clock_->TimeInMilliseconds();
    if (EncoderPaused()) {
      TraceFrameDropStart();
      return;
    }
    TraceFrameDropEnd();
    codec_type = encoder_config_.codecType;
  }
  // Comes after the pause check, so a waiting request is not used up on a dropped frame, and
  // before the frame is handed over, so that this frame can answer it.
  PassOnWaitingIntraRequests();

  VideoFrame frame = video_frame;
  const VideoFrame* frame_to_send = &frame;
  const std::shared_ptr<VideoFrameBuffer>& buffer = video_frame.video_frame_buffer();
  // Overlays and pre-processing need raw pixels in memory; pre-encoded frames and those behind a
  // native handle go on untouched.
  if (!video_frame.is_pre_encoded() && buffer && buffer->native_handle() == nullptr) {
    {
      CritScope lock(&data_cs_);
      DrawOverlays(&frame);
    }
    frame_to_send = vp_->PreprocessFrame(frame);
    // Null means the pre-processing dropped the frame, which temporal decimation, switched on in
    // Init, can do.
    if (!frame_to_send) return;
  }

  if (pre_encode_callback_) {
    // The callback gets its own frame object, so replacing its buffer or times does not change
    // what is encoded.
    VideoFrame observed = *frame_to_send;
    pre_encode_callback_->FrameCallback(&observed);
  }

  if (codec_type == kVideoCodecVP8) {
    CodecSpecificInfo codec_specific_info;
    codec_specific_info.codecType = kVideoCodecVP8;
    {
      // The picture ids are for an encoder that can use them; none exists
      // for this codec, so they are only consumed.
      CritScope lock(&data_cs_);
      has_received_sli_ = false;
      has_received_rpsi_ = false;
    }
    vcm_->AddVideoFrame(*frame_to_send, vp_->GetContentMetrics(), &codec_specific_info);
    return;
  }
  // Other codecs get neither content metrics nor codec-specific information.
  vcm_->AddVideoFrame(*frame_to_send, nullptr, nullptr);
}

// Asks for stream 0 directly, past the minimum interval that receiver requests are held to, and
// does not restart that interval.
void ViEEncoder::SendKeyFrame() { vcm_->IntraFrameRequest(0); }

void ViEEncoder::OnSetRates(uint32_t bitrate_bps, int framerate) {
  if (stats_proxy_) stats_proxy_->OnSetRates(bitrate_bps, framerate);
}

// Called by the module with encoded data. The result is -1 when the router does not take the
// payload; statistics and the overuse detector are told in either case.
int32_t ViEEncoder::SendData(uint8_t payload_type, const EncodedImage& encoded_image,
                             const RTPFragmentationHeader& fragmentation_header,
                             const RTPVideoHeader* rtp_video_hdr) {
  {
    // The lock covers only the activity time and is released before the data is routed.
    CritScope lock(&data_cs_);
    time_of_last_frame_activity_ms_ = clock_->TimeInMilliseconds();
  }
  if (stats_proxy_) stats_proxy_->OnSendEncodedImage(encoded_image, rtp_video_hdr);

  const bool success = send_payload_router_->RoutePayload(
      encoded_image.frameType, static_cast<int8_t>(payload_type), encoded_image.timestamp,
      encoded_image.captureTimeMs, encoded_image.buffer, encoded_image.length, &fragmentation_header, rtp_video_hdr);

  if (overuse_detector_) overuse_detector_->FrameSent(encoded_image.timestamp);
  return success ? 0 : -1;
}

void ViEEncoder::OnEncoderImplementationName(const char* implementation_name) {
  if (stats_proxy_) stats_proxy_->OnEncoderImplementationName(implementation_name);
}

int32_t ViEEncoder::SendStatistics(const uint32_t bit_rate, const uint32_t frame_rate) {
  if (stats_proxy_) stats_proxy_->SendStatistics(bit_rate, frame_rate);
  return 0;
}

// Notes the picture id; the flag is cleared again by the next VP8 frame in EncodeVideoFrame.
void ViEEncoder::OnReceivedSLI(uint32_t /*ssrc*/, uint8_t picture_id) {
  CritScope lock(&data_cs_);
  picture_id_sli_ = picture_id;
  has_received_sli_ = true;
}

void ViEEncoder::OnReceivedRPSI(uint32_t /*ssrc*/, uint64_t picture_id) {
  CritScope lock(&data_cs_);
  picture_id_rpsi_ = picture_id;
  has_received_rpsi_ = true;
}

// Finds the stream by its SSRC and asks the module for a key frame by index. The first request
// passes at once; one within the minimum interval after the last is marked as waiting, and
// PassOnWaitingIntraRequests sends it with a later frame. Any number of requests within the
// interval make one waiting request. An unknown SSRC has no effect beyond the first log line.
void ViEEncoder::OnReceivedIntraFrameRequest(uint32_t ssrc) {
  RTC_LOG(LS_INFO) << "ViEEncoder::OnReceivedIntraFrameRequest ssrc = " << ssrc;
  for (size_t i = 0; i < ssrcs_.size(); ++i) {
    if (ssrcs_[i] != ssrc) continue;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    {
      CritScope lock(&data_cs_);
      const int64_t last_ms = time_last_intra_request_ms_[i];
      if (last_ms != -1 && now_ms - last_ms < kMinKeyFrameRequestIntervalMs) {
        // The key frame of the last request may have gone out before this
        // receiver could use it (a media server's new subscriber): the
        // request waits for the interval's end instead of being lost.
        intra_request_waiting_[i] = true;
        return;
      }
      // Stored before the module is called, so that a request arriving meanwhile already counts as
      // within the interval.
      time_last_intra_request_ms_[i] = now_ms;
      intra_request_waiting_[i] = false;
    }
    RTC_LOG(LS_INFO) << "ViEEncoder::OnReceivedIntraFrameRequest i = " << i;
    vcm_->IntraFrameRequest(static_cast<int>(i));
    return;
  }
  // Not one of ours.
}

// Runs for each frame about to be encoded, so a waiting request goes out with the first such frame
// after its interval has ended.
void ViEEncoder::PassOnWaitingIntraRequests() {
  // Indexes are collected under the lock and passed to the module after its release.
  std::vector<int> due;
  {
    CritScope lock(&data_cs_);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    for (size_t i = 0; i < intra_request_waiting_.size(); ++i) {
      if (!intra_request_waiting_[i] || now_ms - time_last_intra_request_ms_[i] < kMinKeyFrameRequestIntervalMs)
        continue;
      intra_request_waiting_[i] = false;
      // Starts a new interval, so a further request soon after this one waits again.
      time_last_intra_request_ms_[i] = now_ms;
      due.push_back(static_cast<int>(i));
    }
  }
  for (const int i : due) {
    RTC_LOG(LS_INFO) << "ViEEncoder::OnReceivedIntraFrameRequest i = " << i;
    vcm_->IntraFrameRequest(i);
  }
}

// Hands the new estimate to the module, remembers it for SetEncoder, splits it over the streams
// and reports a change of the suspended state.
void ViEEncoder::OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_lost, int64_t round_trip_time_ms) {
  RTC_LOG(LS_VERBOSE) << "OnBitrateUpdated, bitrate" << bitrate_bps << " packet loss "
                      << static_cast<int>(fraction_lost) << " rtt " << round_trip_time_ms;
  vcm_->SetChannelParameters(bitrate_bps, fraction_lost, round_trip_time_ms);
  // Asked after the new parameters are set, so the answer reflects this bitrate.
  const bool video_is_suspended = vcm_->VideoSuspended();
  bool video_suspension_changed;
  VideoCodec send_codec;
  {
    CritScope lock(&data_cs_);
    last_observed_bitrate_bps_ = bitrate_bps;
    last_observed_fraction_lost_ = fraction_lost;
    last_observed_rtt_ms_ = round_trip_time_ms;
    // Compared and stored under one lock, so each change is reported once and repeated updates in
    // the same state are not.
    video_suspension_changed = video_suspended_ != video_is_suspended;
    video_suspended_ = video_is_suspended;
    send_codec = encoder_config_;
  }

  // The cap keeps the split within the simulcastStream array. A count of 0 makes the whole bitrate
  // one entry.
  const size_t streams = std::min<size_t>(send_codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
  send_payload_router_->SetTargetSendBitrates(
      AllocateStreamBitrates(bitrate_bps, send_codec.simulcastStream, streams));

  if (!video_suspension_changed) return;
  RTC_LOG(LS_INFO) << "Video suspend state changed " << video_is_suspended << " for ssrc "
                   << (ssrcs_.empty() ? 0u : ssrcs_[0]);
  if (stats_proxy_) stats_proxy_->OnSuspendChange(video_is_suspended);
}

// Replaces an overlay of the same name. The old one is removed first, so it is gone even when
// adding the new one fails.
int ViEEncoder::AddPictureOSD(const uint8_t* data, size_t data_length, int width, int height, const char* name,
                              float size_ratio, float x_position, float y_position) {
  CritScope lock(&data_cs_);
  if (!osd_manager_) osd_manager_ = std::make_unique<OSDManager>();
  osd_manager_->Remove(name);
  const int result = osd_manager_->AddPicture(data, data_length, width, height, name, size_ratio, x_position,
                                              y_position);
  // An empty manager is dropped, so HasOSDManager is false again when a first overlay could not be
  // added.
  if (osd_manager_->Count() == 0) osd_manager_.reset();
  return result;
}

// Follows the same replace and clean-up steps as AddPictureOSD and returns the manager's result.
int ViEEncoder::AddTextOSD(const char* text, const char* name, const char* font_name, int32_t font_size,
                           const OSDColor& font_color, int32_t border_size, const OSDColor& border_color,
                           float size_ratio, float x_position, float y_position) {
  CritScope lock(&data_cs_);
  if (!osd_manager_) osd_manager_ = std::make_unique<OSDManager>();
  osd_manager_->Remove(name);
  const int result = osd_manager_->AddText(text, name, font_name, font_size, font_color, border_size, border_color,
                                           size_ratio, x_position, y_position);
  if (osd_manager_->Count() == 0) osd_manager_.reset();
  return result;
}

// Adds nothing and returns -1, yet an overlay of the given name is still removed.
int ViEEncoder::AddReservedOSD(const char* /*text*/, const char* /*text2*/, const char* name, int32_t /*value1*/,
                               const OSDColor& /*color1*/, int32_t /*value2*/, const OSDColor& /*color2*/,
                               float /*size_ratio*/, float /*x_position*/, float /*y_position*/) {
  CritScope lock(&data_cs_);
  if (osd_manager_) {
    osd_manager_->Remove(name);
    if (osd_manager_->Count() == 0) osd_manager_.reset();
  }
  return -1;
}

// Returns -1 without a manager or a name. Otherwise the result is 0, even if no overlay had that
// name.
int ViEEncoder::RemoveOSD(const char* name) {
  CritScope lock(&data_cs_);
  if (!osd_manager_ || name == nullptr || name[0] == '\0') return -1;
  osd_manager_->Remove(name);
  if (osd_manager_->Count() == 0) osd_manager_.reset();
  return 0;
}

// Without a manager the count is 0.
int ViEEncoder::OSDCount() const {
  CritScope lock(&data_cs_);
  return osd_manager_ ? static_cast<int>(osd_manager_->Count()) : 0;
}

bool ViEEncoder::HasOSDManager() const {
  CritScope lock(&data_cs_);
  return osd_manager_ != nullptr;
}

}  // namespace vesmo
