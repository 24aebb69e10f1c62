// Placeholder so the RTP sender links: it registers payload records and
// sends nothing.
#include "vesmo/modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <cstring>

namespace vesmo {

std::unique_ptr<RTPSenderAudio> RTPSenderAudio::Create(Clock* clock, RTPSender* rtp_sender) {
  return std::unique_ptr<RTPSenderAudio>(new RTPSenderAudio(clock, rtp_sender));
}

RTPSenderAudio::RTPSenderAudio(Clock* clock, RTPSender* rtp_sender) : clock_(clock), rtp_sender_(rtp_sender) {}

RTPSenderAudio::~RTPSenderAudio() = default;

int32_t RTPSenderAudio::RegisterAudioPayload(const char payload_name[kPayloadNameSize], int8_t /*payload_type*/,
                                             uint32_t frequency, size_t channels, uint32_t rate,
                                             std::unique_ptr<RtpUtility::Payload>* payload) {
  auto record = std::make_unique<RtpUtility::Payload>();
  std::strncpy(record->name, payload_name, kPayloadNameSize - 1);
  record->audio = true;
  record->typeSpecific.Audio = AudioPayload{frequency, channels, rate};
  *payload = std::move(record);
  return 0;
}

int32_t RTPSenderAudio::SendAudio(FrameType, int8_t, uint32_t, const uint8_t*, size_t,
                                  const RTPFragmentationHeader*) {
  return -1;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dbov) { return level_dbov > 127 ? -1 : 0; }

int RTPSenderAudio::AudioFrequency() const { return 8000; }

int32_t RTPSenderAudio::EnableAudioRetraRedPack(bool) { return 0; }

int32_t RTPSenderAudio::SetRedFractionLost(uint32_t, uint32_t*) { return 0; }

}  // namespace vesmo
