/*
 * Process is the periodic step that keeps voice and video in line. It reads the current delays of
 * both sides, refreshes the measurements of both streams, lets StreamSynchronization compute new
 * targets, and applies them to the voice channel and the video coding module. ConfigureSync
 * chooses the streams and has to come first, as Process changes nothing without a voice channel.
 * One lock covers the configuration, the measurements and the whole of a Process run, so the
 * streams cannot be switched halfway through.
 */
#include "vesmo/branch/video/vie_sync_module.h"

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/video_coding/include/video_coding.h"

namespace vesmo {

namespace {
// The fraction counts units of 1/2^32 second: 2147483648 is half of that range and gives 500 ms.
// Rounding up to 1000 simply carries into the next second.
int64_t NtpToMs(uint32_t secs, uint32_t frac) {
  return static_cast<int64_t>(secs) * 1000 + static_cast<int64_t>((static_cast<double>(frac) / 4294967296.0) * 1000.0 + 0.5);
}
}  // namespace

ViESyncModule::ViESyncModule(Clock* clock, VideoCodingModule* vcm)
    : clock_(clock), vcm_(vcm), last_sync_time_ms_(clock->TimeInMilliseconds()) {}

ViESyncModule::~ViESyncModule() = default;

int ViESyncModule::ConfigureSync(int voe_channel_id, VoEVideoSync* voe_sync_interface, RtpRtcp* video_rtcp_module,
                                 RtpReceiver* video_receiver) {
  CritScope lock(&data_cs_);
  // Nothing to do when the same channel is configured again.
  if (voe_channel_id_ == voe_channel_id && voe_sync_interface_ == voe_sync_interface &&
      video_receiver_ == video_receiver && video_rtp_rtcp_ == video_rtcp_module) {
    return 0;
  }
  // Without a voice interface the id is useless, so it is stored as -1, the mark for no voice
  // channel that the other methods test.
  voe_channel_id_ = voe_sync_interface != nullptr ? voe_channel_id : -1;
  voe_sync_interface_ = voe_sync_interface;
  video_receiver_ = video_receiver;
  video_rtp_rtcp_ = video_rtcp_module;
  // Reports and timestamps of the previous streams would give a false clock mapping for the new
  // ones. The filter and the extra delays start afresh too, as sync_ is rebuilt below.
  audio_measurement_ = {};
  video_measurement_ = {};
  sync_.reset(voe_channel_id_ == -1 || video_receiver == nullptr
                  ? nullptr
                  : new StreamSynchronization(video_receiver->SSRC(), voe_channel_id_));
  return 0;
}

int ViESyncModule::VoiceChannel() const {
  CritScope lock(&data_cs_);
  return voe_channel_id_;
}

int64_t ViESyncModule::TimeUntilNextProcess() {
  CritScope lock(&data_cs_);
  // Zero or negative once the interval has passed, meaning that Process is due.
  return kSyncIntervalMs - (clock_->TimeInMilliseconds() - last_sync_time_ms_);
}

bool ViESyncModule::UpdateMeasurements(StreamSynchronization::Measurements* stream, const RtpRtcp& rtp_rtcp,
                                       const RtpReceiver& receiver) {
  if (!receiver.Timestamp(&stream->latest_timestamp)) return false;
  if (!receiver.LastReceivedTimeMs(&stream->latest_receive_time_ms)) return false;
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
  if (rtp_rtcp.RemoteNTP(&ntp_secs, &ntp_frac, nullptr, nullptr, &rtp_timestamp) != 0) return false;
  // The result is ignored on purpose: a repeated report adds nothing, but the arrival time and
  // timestamp read above are still new and worth using.
  StreamSynchronization::UpdateMeasurements(stream, NtpToMs(ntp_secs, ntp_frac), rtp_timestamp);
  return true;
}

void ViESyncModule::Process() {
  CritScope lock(&data_cs_);
  // Set before the checks, so a run that ends early also waits a full interval before the next.
  last_sync_time_ms_ = clock_->TimeInMilliseconds();
  // The receive channels give no voice channel: nothing is ever changed.
  if (voe_channel_id_ == -1 || voe_sync_interface_ == nullptr || !sync_ || vcm_ == nullptr) return;
  if (video_rtp_rtcp_ == nullptr || video_receiver_ == nullptr) return;

  const int total_video_delay_target_ms = vcm_->Delay();
  int audio_jitter_buffer_delay_ms = 0;
  int playout_buffer_delay_ms = 0;
  if (voe_sync_interface_->GetDelayEstimate(voe_channel_id_, &audio_jitter_buffer_delay_ms,
                                            &playout_buffer_delay_ms) != 0) {
    return;
  }
  const int current_audio_delay_ms = audio_jitter_buffer_delay_ms + playout_buffer_delay_ms;

  RtpRtcp* voice_rtp_rtcp = nullptr;
  RtpReceiver* voice_receiver = nullptr;
  if (voe_sync_interface_->GetRtpRtcp(voe_channel_id_, &voice_rtp_rtcp, &voice_receiver) != 0) return;
  if (voice_rtp_rtcp == nullptr || voice_receiver == nullptr) return;

  // Video reports gathered here are kept even if the audio update then fails, so the history is
  // ready when audio catches up.
  if (!UpdateMeasurements(&video_measurement_, *video_rtp_rtcp_, *video_receiver_)) return;
  if (!UpdateMeasurements(&audio_measurement_, *voice_rtp_rtcp, *voice_receiver)) return;

  int relative_delay_ms = 0;
  if (!StreamSynchronization::ComputeRelativeDelay(audio_measurement_, video_measurement_, &relative_delay_ms)) {
    return;
  }
  int target_audio_delay_ms = 0;
  // Goes in as the current video delay and comes back as the new target.
  int target_total_video_delay_ms = total_video_delay_target_ms;
  if (!sync_->ComputeDelays(relative_delay_ms, current_audio_delay_ms, &target_audio_delay_ms,
                            &target_total_video_delay_ms)) {
    return;
  }
  // A failure here is logged and the video delay is still applied.
  if (voe_sync_interface_->SetMinimumPlayoutDelay(voe_channel_id_, target_audio_delay_ms) != 0) {
    RTC_LOG(LS_ERROR) << "Error setting voice delay.";
  }
  vcm_->SetMinimumPlayoutDelay(static_cast<uint32_t>(target_total_video_delay_ms));
}

bool ViESyncModule::GetStreamSyncOffsetInMs(const VideoFrame& frame, int64_t* stream_offset_ms) const {
  CritScope lock(&data_cs_);
  if (voe_channel_id_ == -1 || !sync_) return false;
  (void)frame;
  (void)stream_offset_ms;
  // The offset needs the audio playout timestamp, which the voice side does
  // not report here.
  return false;
}

}  // namespace vesmo
