// Lip sync of one video receive stream against a voice channel, run once a
// second on the module process thread. Without a voice channel it does
// nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/branch/video/stream_synchronization.h"

namespace vesmo {

class Clock;
class RtpReceiver;
class RtpRtcp;
class VideoCodingModule;
class VideoFrame;

// What the voice side offers the synchronisation.
class VoEVideoSync {
 public:
  virtual int GetDelayEstimate(int channel, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) = 0;
  // 0 on success.
  virtual int SetMinimumPlayoutDelay(int channel, int delay_ms) = 0;
  virtual int GetRtpRtcp(int channel, RtpRtcp** rtp_rtcp, RtpReceiver** rtp_receiver) = 0;

 protected:
  virtual ~VoEVideoSync() = default;
};

class ViESyncModule : public Module {
 public:
  static constexpr int64_t kSyncIntervalMs = 1000;

  ViESyncModule(Clock* clock, VideoCodingModule* vcm);
  ~ViESyncModule() override;
  ViESyncModule(const ViESyncModule&) = delete;
  ViESyncModule& operator=(const ViESyncModule&) = delete;

  // voe_channel_id -1 (or no interface) removes the voice channel.
  int ConfigureSync(int voe_channel_id, VoEVideoSync* voe_sync_interface, RtpRtcp* video_rtcp_module,
                    RtpReceiver* video_receiver);
  int VoiceChannel() const;

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // The capture-time offset of the frame against the audio; false without
  // a voice channel or measurements.
  bool GetStreamSyncOffsetInMs(const VideoFrame& frame, int64_t* stream_offset_ms) const;

 private:
  static bool UpdateMeasurements(StreamSynchronization::Measurements* stream, const RtpRtcp& rtp_rtcp,
                                 const RtpReceiver& receiver);

  Clock* const clock_;
  VideoCodingModule* const vcm_;
  CriticalSection data_cs_;
  RtpReceiver* video_receiver_ = nullptr;
  RtpRtcp* video_rtp_rtcp_ = nullptr;
  int voe_channel_id_ = -1;
  VoEVideoSync* voe_sync_interface_ = nullptr;
  int64_t last_sync_time_ms_;
  std::unique_ptr<StreamSynchronization> sync_;
  StreamSynchronization::Measurements audio_measurement_;
  StreamSynchronization::Measurements video_measurement_;
};

}  // namespace vesmo
