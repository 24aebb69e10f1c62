// The audio payload sender an audio RTPSender owns: one encoded audio frame
// into RTP packets, with the talk-spurt marker, the audio-level element and
// the redundancy protection after every packet.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

namespace vesmo {

class Clock;
class RTPSender;

// The operations RTPSender calls (see rtp_sender.h). The RTP sender that
// creates it outlives it.
class RTPSenderAudio {
 public:
  static std::unique_ptr<RTPSenderAudio> Create(Clock* clock, RTPSender* rtp_sender);
  ~RTPSenderAudio();
  RTPSenderAudio(const RTPSenderAudio&) = delete;
  RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

  // 0 and, in *payload, the record the RTP sender keeps for the type (it may
  // be left empty for types the sender keeps no record of); -1 when refused.
  int32_t RegisterAudioPayload(const char payload_name[kPayloadNameSize], int8_t payload_type, uint32_t frequency,
                               size_t channels, uint32_t rate, std::unique_ptr<RtpUtility::Payload>* payload);
  // One encoded frame of the registered payload type. 0 or -1.
  int32_t SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                    const uint8_t* payload_data, size_t payload_size, const RTPFragmentationHeader* fragmentation);
  // -dBov, 0..127; -1 above.
  int32_t SetAudioLevel(uint8_t level_dbov);
  // RTP clock of the payload type sent last (of the first registered before
  // any send).
  int AudioFrequency() const;
  int32_t EnableAudioRetraRedPack(bool enable);
  int32_t SetRedFractionLost(uint32_t fraction_lost, uint32_t* target_bitrate_bps);

 private:
  RTPSenderAudio(Clock* clock, RTPSender* rtp_sender);

  Clock* const clock_;
  RTPSender* const rtp_sender_;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
