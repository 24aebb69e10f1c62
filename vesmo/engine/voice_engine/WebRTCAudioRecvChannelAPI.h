// The stream's handle on one voice receive channel: range checks, the
// render path's frame fetch with its small cache of frames, and a plain
// buffer form of one decoded frame.
#ifndef VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIORECVCHANNELAPI_H_
#define VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIORECVCHANNELAPI_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannel.h"

namespace vesmo {
class ProcessThread;
}  // namespace vesmo

namespace ime {

class WebRTCAudioStream;

class WebRTCAudioRecvChannelAPI {
 public:
  static constexpr int kOutputSampleRateHz = 48000;
  static constexpr size_t kMaxCachedFrames = 6;

  // The stream is not used by the handle; the module, the receive
  // statistics and the process thread belong to the stream. The stream's
  // processing modules are deliberately not handed over: a receive channel
  // must survive the send channel that owns them.
  WebRTCAudioRecvChannelAPI(WebRTCAudioStream* stream, int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp,
                            vesmo::ReceiveStatistics* receive_statistics, vesmo::ProcessThread* process_thread,
                            vesmo::Clock* clock = nullptr);
  // For tests: a channel over the given coding module.
  WebRTCAudioRecvChannelAPI(WebRTCAudioStream* stream, int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp,
                            vesmo::ReceiveStatistics* receive_statistics, vesmo::Clock* clock,
                            std::unique_ptr<vesmo::AudioCodingModule> coding_module);
  ~WebRTCAudioRecvChannelAPI();
  WebRTCAudioRecvChannelAPI(const WebRTCAudioRecvChannelAPI&) = delete;
  WebRTCAudioRecvChannelAPI& operator=(const WebRTCAudioRecvChannelAPI&) = delete;

  int32_t GetChannelId() const { return channel_id_; }
  WebRTCAudioRecvChannel* channel() const { return channel_.get(); }
  WebRTCAudioStream* stream() const { return stream_; }

  int32_t SetRecvChannelCount(int32_t count);
  int32_t SetRecvCodecPayload(int32_t payload_type, const vesmo::CodecInst& codec);
  int32_t SetRecvRTXConfigure(bool enable, int rtx_payload_type, uint32_t rtx_ssrc, int associated_payload_type);
  int32_t EnableReceiveRtpHeaderExtension(const std::string& uri, int id);
  int32_t StartPlayout();
  int32_t StopPlayout();
  // The arrival time is not used.
  int32_t IncomingRTP(const uint8_t* packet, size_t length, const void* arrival_time);

  // Render path: reference 0 always decodes; otherwise the oldest cached
  // frame newer than the reference is handed out first.
  int32_t GetAudioFrameAt(vesmo::AudioFrame* frame, uint32_t reference_timestamp);

  // 0..1.5.
  int32_t SetChannelOutputVolumeScaling(float gain);
  int32_t GetChannelOutputVolumeScaling(float* gain) const;
  int32_t SetOutputVolumePan(float left, float right);
  int32_t GetOutputVolumePan(float* left, float* right) const;
  int32_t GetSpeechOutputLevel(uint32_t* level);
  int32_t GetSpeechOutputLevel(uint32_t* recent, uint32_t* loudest, uint32_t* quietest, uint32_t* average);
  int32_t GetRTPStatistics(AudioRecvChannelStatistics* stats);
  int32_t EnableReceiving();
  int32_t DisableReceiving();
  // One 10 ms frame at 48000 Hz into a plain buffer; each out may be null.
  int32_t GetAudioFrameData(uint8_t* buffer, size_t buffer_bytes, size_t* samples_per_channel, size_t* channels,
                            int* sample_rate_hz, uint32_t* rtp_timestamp);

  int32_t StartRecordingPlayout(const RecordingParameters* parameters);
  int32_t StopRecordingPlayout();

  // Lip sync, forwarded.
  int32_t GetPlayoutTimestamp(uint32_t* timestamp);
  int32_t SetMinimumPlayoutDelay(int32_t delay_ms);
  int32_t GetDelayEstimate() const;

  size_t CachedFrames() const { return frame_cache_.size(); }

 private:
  WebRTCAudioStream* const stream_;
  const int32_t channel_id_;
  const int output_sample_rate_hz_ = kOutputSampleRateHz;
  std::unique_ptr<WebRTCAudioRecvChannel> channel_;
  // Render path only. Spare frames are kept so the steady state allocates
  // nothing.
  std::list<std::unique_ptr<vesmo::AudioFrame>> frame_cache_;
  std::list<std::unique_ptr<vesmo::AudioFrame>> spare_frames_;
};

}  // namespace ime

#endif  // VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIORECVCHANNELAPI_H_
