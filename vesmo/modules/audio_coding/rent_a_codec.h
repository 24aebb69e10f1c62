#pragma once

// The codec table and the codec allocator: lookups by index and by name,
// clock rate and channels, the send-record checks, the jitter-buffer decoder
// kind of a row, and the speech encoders and encoder stacks made from send
// records.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"
#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/modules/audio_coding/audio_decoder_factory.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module_typedefs.h"

namespace vesmo {

class RentACodec {
 public:
  // The rows of the table, in table order (the value is the codec index).
  enum class CodecId : int {
    kPCM16B = 0,
    kPCM16Bwb = 1,
    kPCM16Bswb32kHz = 2,
    kPCM16B_2ch = 3,
    kPCM16Bwb_2ch = 4,
    kPCM16Bswb32kHz_2ch = 5,
    kPCMU = 6,
    kPCMA = 7,
    kPCMU_2ch = 8,
    kPCMA_2ch = 9,
    kOpus = 10,
    kOpus16kHz = 11,
    kOpus8kHz = 12,
    kCNNB = 13,
    kCNWB = 14,
    kCNSWB = 15,
    kAVT = 16,  // telephone events
    kAMRNB = 17,
    kAMRWB = 18,
    kNumCodecs,
    kNone = -1,
  };

  // Packet sizes a row allows, its basic block and how many channels it
  // takes.
  struct CodecSettings {
    static constexpr int kMaxNumPacketSize = 6;
    int num_packet_sizes;
    int packet_sizes_samples[kMaxNumPacketSize];
    int basic_block_samples;
    size_t channel_support;
  };

  // Results of the send-record checks below 0.
  static constexpr int kInvalidCodec = -10;
  static constexpr int kInvalidPayloadtype = -30;
  static constexpr int kInvalidPacketSize = -40;
  static constexpr int kInvalidRate = -50;

  static constexpr size_t NumberOfCodecs() { return static_cast<size_t>(CodecId::kNumCodecs); }

  // The rows and the terminating row after them.
  static std::span<const CodecInst> Database();
  static const CodecInst& TerminatingRow();
  static const CodecSettings& Settings(CodecId codec_id);

  static std::optional<int> CodecIndexFromId(CodecId codec_id);
  static std::optional<CodecId> CodecIdFromIndex(int codec_index);

  // First row in table order whose name matches without regard to case, whose
  // clock rate matches (-1 matches any) and whose channel count matches ("opus"
  // takes 1 or 2 channels).
  static std::optional<CodecId> CodecIdByParams(const char* payload_name, int sampling_freq_hz, size_t channels);
  static std::optional<CodecInst> CodecInstById(CodecId codec_id);
  // The row found by parameters, with the asked channel count.
  static std::optional<CodecInst> CodecInstByParams(const char* payload_name, int sampling_freq_hz,
                                                    size_t channels);

  // The row a send record names, checked for payload type, packet size and
  // rate: the codec index, or one of the kInvalid... results.
  static int CodecNumber(const CodecInst& codec_inst);
  static std::optional<CodecId> CodecIdByInst(const CodecInst& codec_inst);
  // Every send-record check: 1 or 2 channels within the row's support, a
  // row, its payload type, packet size and rate, and not telephone events.
  static bool IsCodecValid(const CodecInst& codec_inst);
  static bool IsPayloadTypeValid(int payload_type) { return payload_type >= 0 && payload_type <= 127; }
  static std::optional<bool> IsSupportedNumChannels(CodecId codec_id, size_t num_channels);

  // The jitter-buffer kind a receive registration of the row gets: the Opus
  // rows at 16000 and 8000 Hz become plain Opus, stereo Opus its own kind.
  static std::optional<NetEqDecoder> NetEqDecoderFromCodecId(CodecId codec_id, size_t num_channels);

  // The comfort-noise rows (13, 14, 15) and the telephone-event row (16).
  static bool IsComfortNoise(int codec_index);
  static bool IsTelephoneEvent(int codec_index);

  // What the encoder stack is built from.
  struct StackParameters {
    StackParameters();
    ~StackParameters();

    std::unique_ptr<AudioEncoder> speech_encoder;
    bool use_codec_fec = false;
    bool use_red = false;
    bool use_cng = false;
    ACMVADMode vad_mode = VADNormal;
    // Comfort-noise payload type by clock rate, from registered "CN" records.
    std::map<int, int> cng_payload_types;
  };

  RentACodec();
  virtual ~RentACodec();
  RentACodec(const RentACodec&) = delete;
  RentACodec& operator=(const RentACodec&) = delete;

  // The speech encoder a send record names (by name, any case); null, logged,
  // for any other name or an encoder that cannot be made.
  virtual std::unique_ptr<AudioEncoder> RentEncoder(const CodecInst& codec_inst);
  // Takes param->speech_encoder and makes the stack around it (FEC set as
  // asked, and remembered off when the encoder refuses it). Logs the stack
  // parameters at error level on every call. Null without a speech encoder.
  std::unique_ptr<AudioEncoder> RentEncoderStack(StackParameters* param);

  // Asked for by receive-codec registration of an iSAC row: there is none in
  // this build, so the answer is always null (logged).
  std::unique_ptr<AudioDecoder> RentIsacDecoder(int sample_rate_hz);
};

}  // namespace vesmo
