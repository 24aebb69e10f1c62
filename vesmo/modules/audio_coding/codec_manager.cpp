#include "vesmo/modules/audio_coding/codec_manager.h"

#include <strings.h>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"

namespace vesmo {

namespace {

// The codec index of a send record, or -1 (logged).
int IsValidSendCodec(const CodecInst& send_codec) {
  if (send_codec.channels != 1 && send_codec.channels != 2) {
    RTC_LOG(LS_ERROR) << "Wrong number of channels (" << send_codec.channels
                      << ", only mono and stereo are supported)";
    return -1;
  }
  const std::optional<RentACodec::CodecId> codec_id = RentACodec::CodecIdByInst(send_codec);
  if (!codec_id) {
    RTC_LOG(LS_ERROR) << "Invalid codec setting for the send codec.";
    return -1;
  }
  if (strcasecmp(send_codec.plname, "telephone-event") == 0) {
    RTC_LOG(LS_ERROR) << "telephone-event cannot be a send codec";
    return -1;
  }
  if (!RentACodec::IsSupportedNumChannels(*codec_id, send_codec.channels).value_or(false)) {
    RTC_LOG(LS_ERROR) << send_codec.channels << " number of channels not supported for " << send_codec.plname
                      << ".";
    return -1;
  }
  return RentACodec::CodecIndexFromId(*codec_id).value_or(-1);
}

}  // namespace

CodecManager::CodecManager() = default;
CodecManager::~CodecManager() = default;

bool CodecManager::RegisterEncoder(const CodecInst& send_codec) {
  const int codec_id = IsValidSendCodec(send_codec);
  if (codec_id < 0) return false;

  if (RentACodec::IsComfortNoise(codec_id)) {
    codec_stack_params_.cng_payload_types[send_codec.plfreq] = send_codec.pltype;
    return true;
  }

  send_codec_inst_ = send_codec;
  recreate_encoder_ = true;  // the next MakeEncoder makes the new encoder
  return true;
}

bool CodecManager::SetCodecFEC(bool enable_codec_fec) {
  codec_stack_params_.use_codec_fec = enable_codec_fec;
  return true;
}

bool CodecManager::MakeEncoder(RentACodec* rac, AudioCodingModule* acm) {
  if (rac == nullptr || acm == nullptr) return false;

  if (!recreate_encoder_) {
    // Build the stack again around the module's own speech encoder.
    bool rebuilt = false;
    acm->ModifyEncoder([&](std::unique_ptr<AudioEncoder>* encoder) {
      if (!*encoder) return;
      codec_stack_params_.speech_encoder = std::move(*encoder);
      *encoder = rac->RentEncoderStack(&codec_stack_params_);
      rebuilt = true;
    });
    if (rebuilt) return true;
    // The module holds no encoder (it was taken away): make one afresh.
  }

  if (!send_codec_inst_) {
    RTC_LOG(LS_ERROR) << "MakeEncoder" << ": " << "no send codec registered";
    return false;
  }
  std::unique_ptr<AudioEncoder> speech_encoder = rac->RentEncoder(*send_codec_inst_);
  if (!speech_encoder) {
    // The module keeps the encoder it has, and this manager the record that
    // encoder was made from.
    send_codec_inst_ = built_codec_inst_;
    recreate_encoder_ = false;
    return false;
  }
  codec_stack_params_.speech_encoder = std::move(speech_encoder);
  std::unique_ptr<AudioEncoder> stack = rac->RentEncoderStack(&codec_stack_params_);
  acm->SetEncoder(std::move(stack));
  built_codec_inst_ = send_codec_inst_;
  recreate_encoder_ = false;
  return true;
}

}  // namespace vesmo
