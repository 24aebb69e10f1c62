// The voice side that an audio-video synchronisation module reaches by audio
// channel id: one process-wide object forwarding to the receive channel found
// in RecvChannelRegistry.
#ifndef VESMO_ENGINE_VOICE_ENGINE_VOICESYNCINTERFACE_H_
#define VESMO_ENGINE_VOICE_ENGINE_VOICESYNCINTERFACE_H_

#include <cstdint>

namespace vesmo {
class RtpRtcp;
class RtpReceiver;
}  // namespace vesmo

namespace ime {

class VoiceSyncInterface {
 public:
  // Created on first use, never freed.
  static VoiceSyncInterface* Instance();

  // 0; the object stays usable.
  virtual int32_t Release();
  // No playout buffer figure exists here: writes 0, -1.
  virtual int32_t GetPlayoutBufferSize(int* buffer_ms);
  // Each of these: -1 for an id that is not a live receive channel,
  // otherwise the channel's result.
  virtual int32_t SetMinimumPlayoutDelay(int32_t channel_id, int32_t delay_ms);
  virtual int32_t GetDelayEstimate(int32_t channel_id);
  virtual int32_t GetLeastRequiredDelayMs(int32_t channel_id);
  virtual int32_t GetPlayoutTimestamp(int32_t channel_id, uint32_t* timestamp);
  virtual int32_t GetRtpRtcp(int32_t channel_id, vesmo::RtpRtcp** rtp_rtcp, vesmo::RtpReceiver** rtp_receiver);

 protected:
  VoiceSyncInterface() = default;
  virtual ~VoiceSyncInterface() = default;
};

}  // namespace ime

#endif  // VESMO_ENGINE_VOICE_ENGINE_VOICESYNCINTERFACE_H_
