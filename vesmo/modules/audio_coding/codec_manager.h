#pragma once

// Keeps the send codec record and the encoder stack settings, and builds
// the encoder into a coding module.

#include <optional>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/modules/audio_coding/rent_a_codec.h"

namespace vesmo {

class AudioCodingModule;

class CodecManager {
 public:
  CodecManager();
  ~CodecManager();
  CodecManager(const CodecManager&) = delete;
  CodecManager& operator=(const CodecManager&) = delete;

  // Takes a send record that passes the send-record checks; a comfort-noise
  // record only sets the comfort-noise payload type of its rate. False
  // (logged) when refused; the previous record stays.
  bool RegisterEncoder(const CodecInst& send_codec);

  // The registered send record, null before one.
  const CodecInst* GetCodecInst() const { return send_codec_inst_ ? &*send_codec_inst_ : nullptr; }
  const RentACodec::StackParameters* GetStackParams() const { return &codec_stack_params_; }

  // Codec-internal FEC for the next build of the stack. Always true (RED,
  // which would exclude it, does not exist here).
  bool SetCodecFEC(bool enable_codec_fec);
  bool GetCodecFEC() const { return codec_stack_params_.use_codec_fec; }

  // Builds the stack into acm: a new speech encoder after a new send record,
  // otherwise the module's own encoder again with the current settings.
  // False when the encoder cannot be made; the module's encoder and the
  // previous send record stay.
  bool MakeEncoder(RentACodec* rac, AudioCodingModule* acm);

 private:
  std::optional<CodecInst> send_codec_inst_;
  // The record the module's encoder was last built from.
  std::optional<CodecInst> built_codec_inst_;
  RentACodec::StackParameters codec_stack_params_;
  bool recreate_encoder_ = true;
};

}  // namespace vesmo
