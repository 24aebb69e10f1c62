#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver_audio.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

using RtpUtility::StringCompare;

std::unique_ptr<RTPReceiverStrategy> RTPReceiverStrategy::CreateAudioStrategy(RtpData* data_callback) {
  return std::make_unique<RTPReceiverAudio>(data_callback);
}

RTPReceiverAudio::RTPReceiverAudio(RtpData* data_callback) : RTPReceiverStrategy(data_callback) {}

void RTPReceiverAudio::SetTelephoneEventForwardToDecoder(bool forward_to_decoder) {
  CritScope lock(&crit_sect_);
  telephone_event_forward_to_decoder_ = forward_to_decoder;
}

bool RTPReceiverAudio::TelephoneEventForwardToDecoder() const {
  CritScope lock(&crit_sect_);
  return telephone_event_forward_to_decoder_;
}

bool RTPReceiverAudio::TelephoneEventPayloadType(int8_t payload_type) const {
  CritScope lock(&crit_sect_);
  return telephone_event_payload_type_ != -1 && telephone_event_payload_type_ == payload_type;
}

bool RTPReceiverAudio::CNGPayloadType(int8_t payload_type) const {
  CritScope lock(&crit_sect_);
  if (payload_type < 0) return false;
  return payload_type == cng_nb_payload_type_ || payload_type == cng_wb_payload_type_ ||
         payload_type == cng_swb_payload_type_ || payload_type == cng_fb_payload_type_;
}

bool RTPReceiverAudio::ShouldReportCsrcChanges(uint8_t payload_type) const {
  // Telephone events carry the CSRCs of no talker.
  return !TelephoneEventPayloadType(static_cast<int8_t>(payload_type));
}

int32_t RTPReceiverAudio::OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                                  uint32_t frequency) {
  CritScope lock(&crit_sect_);
  if (StringCompare(payload_name, "telephone-event", 15)) {
    telephone_event_payload_type_ = payload_type;
  }
  if (StringCompare(payload_name, "cn", 2)) {
    switch (frequency) {
      case 8000:
        cng_nb_payload_type_ = payload_type;
        break;
      case 16000:
        cng_wb_payload_type_ = payload_type;
        break;
      case 32000:
        cng_swb_payload_type_ = payload_type;
        break;
      case 48000:
        cng_fb_payload_type_ = payload_type;
        break;
      default:
        break;
    }
  }
  return 0;
}

void RTPReceiverAudio::CheckPayloadChanged(int8_t payload_type, PayloadUnion* /*specific_payload*/,
                                           bool* should_discard_changes) {
  // Neither telephone events nor comfort noise change the speech decoder.
  *should_discard_changes = TelephoneEventPayloadType(payload_type) || CNGPayloadType(payload_type);
}

int32_t RTPReceiverAudio::InvokeOnInitializeDecoder(RtpFeedback* callback, int8_t payload_type,
                                                    const char payload_name[kPayloadNameSize],
                                                    const PayloadUnion& specific_payload) const {
  const AudioPayload& audio = specific_payload.Audio;
  if (callback->OnInitializeDecoder(payload_type, payload_name, static_cast<int>(audio.frequency), audio.channels,
                                    audio.rate) == -1) {
    RTC_LOG(LS_ERROR) << "Failed to create decoder for payload type: " << payload_name << "/"
                      << static_cast<int>(payload_type);
    return -1;
  }
  return 0;
}

int32_t RTPReceiverAudio::Energy(uint8_t array_of_energy[kRtpCsrcSize]) const {
  CritScope lock(&crit_sect_);
  std::copy(current_remote_energy_, current_remote_energy_ + num_energy_, array_of_energy);
  return num_energy_;
}

int32_t RTPReceiverAudio::ParseRtpPacket(WebRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload,
                                         bool is_red, const uint8_t* payload, size_t payload_length,
                                         int64_t /*timestamp_ms*/, bool /*is_first_packet*/) {
  rtp_header->type.Audio.numEnergy = std::min<uint8_t>(rtp_header->header.numCSRCs, kRtpCsrcSize);
  {
    CritScope lock(&crit_sect_);
    num_energy_ = rtp_header->type.Audio.numEnergy;
    std::copy(rtp_header->type.Audio.arrOfEnergy, rtp_header->type.Audio.arrOfEnergy + num_energy_,
              current_remote_energy_);
  }
  const size_t padding = rtp_header->header.paddingLength;
  const size_t payload_data_length = payload_length > padding ? payload_length - padding : 0;
  return ParseAudioCodecSpecific(rtp_header, payload, payload_data_length, specific_payload.Audio, is_red);
}

int32_t RTPReceiverAudio::ParseAudioCodecSpecific(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                                  size_t payload_length, const AudioPayload& audio_specific,
                                                  bool is_red) {
  is_red = is_red && payload_length > 0;
  // RED is judged by its first block (F bit and payload type in its first byte).
  const int8_t media_payload_type =
      is_red ? static_cast<int8_t>(payload_data[0] & 0x7F) : static_cast<int8_t>(rtp_header->header.payloadType);

  if (TelephoneEventPayloadType(media_payload_type) && !TelephoneEventForwardToDecoder()) return 0;

  const bool is_cng = CNGPayloadType(media_payload_type);
  rtp_header->type.Audio.isCNG = is_cng;
  rtp_header->frameType = is_cng ? kAudioFrameCN : kAudioFrameSpeech;
  rtp_header->type.Audio.channel = audio_specific.channels;

  if (is_red && (payload_data[0] & 0x80) == 0) {
    // A single block: its one-byte header goes, and the packet reads as the
    // block's own payload type.
    rtp_header->header.payloadType = static_cast<uint8_t>(media_payload_type);
    return data_callback_->OnReceivedPayloadData(payload_data + 1, payload_length - 1, rtp_header);
  }
  return data_callback_->OnReceivedPayloadData(payload_data, payload_length, rtp_header);
}

}  // namespace vesmo
