/*
 * Wraps libopus encoders and decoders in small heap-allocated instances that remember the channel
 * count, the sample rate and a little history between calls. For an encoder that history is
 * whether the last packet was header-only, which decides if the next such packet is reported. For
 * a decoder it is the length of the last decoded frame, which sizes concealment when a payload is
 * missing, and a comfort-noise mark. Normal, concealed and redundant decoding all end in
 * DecodeNative. The payload queries inspect packet bytes without decoding audio, so they leave the
 * instance as it was.
 */
#include "vesmo/branch/modules/audio_coding/codecs/opus/opus_interface.h"

#include <opus.h>

namespace vesmo {

namespace {

constexpr int kMaxEncodeFrameSizeMs = 60;
constexpr int kMaxDecodeFrameSizeMs = 120;
// Durations outside this range (per channel) are reported as unknown, at
// every rate.
constexpr int kMinDurationSamples = 120;
// 5760 is 120 ms at 48000 Hz. The bounds count samples, not time: at 8000 Hz the lower one is 15
// ms, so a valid 10 ms frame of 80 samples is reported as 0.
constexpr int kMaxDurationSamples = 5760;
// Frames one Opus packet can hold.
constexpr int kMaxFramesPerPacket = 48;

}  // namespace

struct OpusEncInst {
  OpusEncoder* encoder = nullptr;
  size_t channels = 0;
  int sample_rate_hz = 0;
  // True while the latest successful encode gave at most two bytes; a failed encode leaves it
  // unchanged.
  bool in_dtx_mode = false;
};

struct OpusDecInst {
  OpusDecoder* decoder = nullptr;
  size_t channels = 0;
  int sample_rate_hz = 0;
  // Replaced after each successful WebRtcOpus_Decode, concealed frames included; direct calls to
  // WebRtcOpus_DecodePlc and WebRtcOpus_DecodeFec leave it alone.
  int prev_decoded_samples = 0;  // per channel
  bool in_dtx_mode = false;
};

int16_t WebRtcOpus_EncoderCreate(OpusEncInst** inst, size_t channels, int32_t application, int sample_rate_hz) {
  if (!inst) return -1;
  int opus_app;
  switch (application) {
    case 0:
      opus_app = OPUS_APPLICATION_VOIP;
      break;
    case 1:
      opus_app = OPUS_APPLICATION_AUDIO;
      break;
    default:
      return -1;
  }
  // Compared as size_t before the cast to int, so a huge count cannot narrow to 1 or 2. The rate
  // is left to libopus, which refuses values such as 44100.
  if (channels != 1 && channels != 2) return -1;
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(sample_rate_hz, static_cast<int>(channels), opus_app, &error);
  if (error != OPUS_OK || !encoder) {
    if (encoder) opus_encoder_destroy(encoder);
    return -1;
  }
  // Built only once libopus has succeeded, so a failed create leaves the caller's pointer as it
  // was.
  OpusEncInst* state = new OpusEncInst;
  state->encoder = encoder;
  state->channels = channels;
  state->sample_rate_hz = sample_rate_hz;
  *inst = state;
  return 0;
}

int16_t WebRtcOpus_EncoderFree(OpusEncInst* inst) {
  if (!inst) return -1;
  opus_encoder_destroy(inst->encoder);
  delete inst;
  return 0;
}

int WebRtcOpus_Encode(OpusEncInst* inst, const int16_t* audio_in, size_t samples, size_t length_encoded_buffer,
                      uint8_t* encoded) {
  if (!inst || !audio_in || !encoded) return -1;
  // At 16000 Hz the limit is 16 * 60 = 960 samples per channel. Shorter lengths that Opus does not
  // have, such as 15 ms, are refused by opus_encode.
  if (samples > static_cast<size_t>(inst->sample_rate_hz / 1000 * kMaxEncodeFrameSizeMs)) return -1;
  if (length_encoded_buffer > 0x7fffffff) length_encoded_buffer = 0x7fffffff;
  const opus_int32 res = opus_encode(inst->encoder, audio_in, static_cast<int>(samples), encoded,
                                     static_cast<opus_int32>(length_encoded_buffer));
  if (res <= 0) return -1;
  if (res <= 2) {
    // Only a header: the encoder is in discontinued transmission. The first
    // such packet goes out, so the far end learns of it; the rest need not.
    if (inst->in_dtx_mode) return 0;
    inst->in_dtx_mode = true;
    return res;
  }
  // A full packet ends the silent stretch, so the next header-only one goes out again: packets of
  // 40, 1, 1, 50 and 1 bytes return 40, 1, 0, 50 and 1.
  inst->in_dtx_mode = false;
  return res;
}

int16_t WebRtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate) {
  if (!inst) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_BITRATE(rate)) == OPUS_OK ? 0 : -1;
}

int16_t WebRtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t loss_rate) {
  if (!inst) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_PACKET_LOSS_PERC(loss_rate)) == OPUS_OK ? 0 : -1;
}

// A playback rate carries audio only up to half its value, so each step picks the narrowest
// bandwidth covering that half: 16000 Hz needs 8 kHz, which is wideband, while 16001 Hz already
// selects superwideband.
int16_t WebRtcOpus_SetMaxPlaybackRate(OpusEncInst* inst, int32_t frequency_hz) {
  if (!inst) return -1;
  opus_int32 bandwidth;
  if (frequency_hz <= 8000) {
    bandwidth = OPUS_BANDWIDTH_NARROWBAND;
  } else if (frequency_hz <= 12000) {
    bandwidth = OPUS_BANDWIDTH_MEDIUMBAND;
  } else if (frequency_hz <= 16000) {
    bandwidth = OPUS_BANDWIDTH_WIDEBAND;
  } else if (frequency_hz <= 24000) {
    bandwidth = OPUS_BANDWIDTH_SUPERWIDEBAND;
  } else {
    bandwidth = OPUS_BANDWIDTH_FULLBAND;
  }
  return opus_encoder_ctl(inst->encoder, OPUS_SET_MAX_BANDWIDTH(bandwidth)) == OPUS_OK ? 0 : -1;
}

// This only permits redundancy; libopus adds none while the expected packet loss is zero, so
// WebRtcOpus_SetPacketLossRate matters too.
int16_t WebRtcOpus_EnableFec(OpusEncInst* inst) {
  if (!inst) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_INBAND_FEC(1)) == OPUS_OK ? 0 : -1;
}

int16_t WebRtcOpus_DisableFec(OpusEncInst* inst) {
  if (!inst) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_INBAND_FEC(0)) == OPUS_OK ? 0 : -1;
}

int16_t WebRtcOpus_EnableDtx(OpusEncInst* inst) {
  if (!inst) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_DTX(1)) == OPUS_OK ? 0 : -1;
}

int16_t WebRtcOpus_DisableDtx(OpusEncInst* inst) {
  if (!inst) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_DTX(0)) == OPUS_OK ? 0 : -1;
}

// libopus accepts 0 to 10; anything else comes back as -1.
int16_t WebRtcOpus_SetComplexity(OpusEncInst* inst, int32_t complexity) {
  if (!inst) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_COMPLEXITY(complexity)) == OPUS_OK ? 0 : -1;
}

int16_t WebRtcOpus_DecoderCreate(OpusDecInst** inst, size_t channels, int sample_rate_hz) {
  if (!inst) return -1;
  if (channels != 1 && channels != 2) return -1;
  int error = OPUS_OK;
  OpusDecoder* decoder = opus_decoder_create(sample_rate_hz, static_cast<int>(channels), &error);
  if (error != OPUS_OK || !decoder) {
    if (decoder) opus_decoder_destroy(decoder);
    return -1;
  }
  OpusDecInst* state = new OpusDecInst;
  state->decoder = decoder;
  state->channels = channels;
  state->sample_rate_hz = sample_rate_hz;
  // 20 ms until the first frame says otherwise.
  state->prev_decoded_samples = sample_rate_hz / 100 * 2;
  *inst = state;
  return 0;
}

int16_t WebRtcOpus_DecoderFree(OpusDecInst* inst) {
  if (!inst) return -1;
  opus_decoder_destroy(inst->decoder);
  delete inst;
  return 0;
}

size_t WebRtcOpus_DecoderChannels(const OpusDecInst* inst) { return inst ? inst->channels : 0; }

int WebRtcOpus_DecoderSampleRate(const OpusDecInst* inst) { return inst ? inst->sample_rate_hz : 0; }

void WebRtcOpus_DecoderInit(OpusDecInst* inst) {
  if (!inst) return;
  opus_decoder_ctl(inst->decoder, OPUS_RESET_STATE);
  inst->in_dtx_mode = false;
}

// WebRtcOpus_Decode gives libopus this value as the room in the output, so the caller's buffer
// must hold this many samples times the channel count.
int WebRtcOpus_MaxFrameSizePerChannel(const OpusDecInst* inst) {
  return inst ? inst->sample_rate_hz / 1000 * kMaxDecodeFrameSizeMs : 0;
}

namespace {

// A 1-byte payload starts comfort noise, and the empty payloads after it
// (concealment) keep it.
int16_t DetermineAudioType(OpusDecInst* inst, size_t encoded_bytes) {
  if (encoded_bytes == 0 && inst->in_dtx_mode) return 2;
  if (encoded_bytes == 1) {
    inst->in_dtx_mode = true;
    return 2;
  }
  inst->in_dtx_mode = false;
  return 0;
}

// For a normal payload frame_size is the room in decoded per channel; for concealment and
// redundancy it is the exact length to produce. The audio type is settled only after libopus
// succeeds, so a broken packet does not disturb the comfort-noise mark.
int DecodeNative(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes, int frame_size, int16_t* decoded,
                 int16_t* audio_type, int decode_fec) {
  if (encoded_bytes > 0x7fffffff) return -1;
  const int res = opus_decode(inst->decoder, encoded, static_cast<opus_int32>(encoded_bytes), decoded, frame_size,
                              decode_fec);
  if (res <= 0) return -1;
  *audio_type = DetermineAudioType(inst, encoded_bytes);
  return res;
}

}  // namespace

int WebRtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes, int16_t* decoded,
                      int16_t* audio_type) {
  if (!inst || !decoded || !audio_type) return -1;
  int decoded_samples;
  // A null payload counts as lost whatever its length. The type is settled here because
  // WebRtcOpus_DecodePlc does not hand its own back.
  if (encoded_bytes == 0 || !encoded) {
    *audio_type = DetermineAudioType(inst, 0);
    decoded_samples = WebRtcOpus_DecodePlc(inst, decoded, 1);
  } else {
    decoded_samples = DecodeNative(inst, encoded, encoded_bytes, WebRtcOpus_MaxFrameSizePerChannel(inst), decoded,
                                   audio_type, 0);
  }
  if (decoded_samples < 0) return -1;
  // The length the next concealment asks for.
  inst->prev_decoded_samples = decoded_samples;
  return decoded_samples;
}

int WebRtcOpus_DecodePlc(OpusDecInst* inst, int16_t* decoded, int number_of_lost_frames) {
  if (!inst || !decoded || number_of_lost_frames < 1) return -1;
  const int max_samples = WebRtcOpus_MaxFrameSizePerChannel(inst);
  int plc_samples = inst->prev_decoded_samples;
  // Dividing the cap instead of multiplying first keeps a large count from overflowing int. At
  // 16000 Hz the cap is 1920: two lost frames of 640 pass, as 640 <= 960, and give 1280, while 100
  // lost frames give 1920.
  if (plc_samples > max_samples / number_of_lost_frames) {
    plc_samples = max_samples;
  } else {
    plc_samples *= number_of_lost_frames;
  }
  int16_t audio_type = 0;
  return DecodeNative(inst, nullptr, 0, plc_samples, decoded, &audio_type, 0);
}

int WebRtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes, int16_t* decoded,
                         int16_t* audio_type) {
  if (!inst || !decoded || !audio_type) return -1;
  if (WebRtcOpus_PacketHasFec(encoded, encoded_bytes, inst->sample_rate_hz) != 1) return 0;
  // Exactly one frame is requested, even from a payload that packs several; for a longer request
  // libopus would put concealment before the redundant audio.
  const int fec_samples = opus_packet_get_samples_per_frame(encoded, inst->sample_rate_hz);
  if (fec_samples <= 0 || fec_samples > WebRtcOpus_MaxFrameSizePerChannel(inst)) return -1;
  return DecodeNative(inst, encoded, encoded_bytes, fec_samples, decoded, audio_type, 1);
}

int WebRtcOpus_DurationEst(const OpusDecInst* inst, const uint8_t* payload, size_t payload_length_bytes) {
  if (!inst) return 0;
  if (payload_length_bytes == 0 || !payload) {
    // Decoding an empty payload conceals: it lasts what concealment gives.
    return WebRtcOpus_PlcDuration(inst);
  }
  if (payload_length_bytes > 0x7fffffff) return 0;
  const int frames = opus_packet_get_nb_frames(payload, static_cast<opus_int32>(payload_length_bytes));
  if (frames < 0) return 0;
  // A packet can state a frame count of zero; the product is then 0 and fails the lower bound.
  const int samples = frames * opus_packet_get_samples_per_frame(payload, inst->sample_rate_hz);
  if (samples < kMinDurationSamples || samples > kMaxDurationSamples) return 0;
  return samples;
}

int WebRtcOpus_PlcDuration(const OpusDecInst* inst) {
  if (!inst) return 0;
  const int max_samples = WebRtcOpus_MaxFrameSizePerChannel(inst);
  return inst->prev_decoded_samples <= max_samples ? inst->prev_decoded_samples : max_samples;
}

int WebRtcOpus_FecDurationEst(const uint8_t* payload, size_t payload_length_bytes, int sample_rate_hz) {
  if (WebRtcOpus_PacketHasFec(payload, payload_length_bytes, sample_rate_hz) != 1) return 0;
  const int samples = opus_packet_get_samples_per_frame(payload, sample_rate_hz);
  if (samples < kMinDurationSamples || samples > kMaxDurationSamples) return 0;
  return samples;
}

int WebRtcOpus_PacketHasFec(const uint8_t* payload, size_t payload_length_bytes, int sample_rate_hz) {
  if (!payload || payload_length_bytes == 0 || sample_rate_hz <= 0) return 0;
  if (payload_length_bytes > 0x7fffffff) return 0;
  // CELT-only packets carry no redundancy.
  if (payload[0] & 0x80) return 0;

  // The rate cancels out, so a 40 ms frame reads as 40 at any rate: 320 samples * 1000 / 8000, or
  // 1920 * 1000 / 48000.
  int frame_ms = static_cast<int>(
      static_cast<int64_t>(opus_packet_get_samples_per_frame(payload, sample_rate_hz)) * 1000 / sample_rate_hz);
  if (frame_ms < 10) frame_ms = 10;
  // Frames of the first Opus frame's SILK layer: the redundancy flags follow
  // its voice-activity flags, one group per channel.
  int frames;
  switch (frame_ms) {
    case 10:
    case 20:
      frames = 1;
      break;
    case 40:
      frames = 2;
      break;
    case 60:
      frames = 3;
      break;
    default:
      return 0;
  }
  const int channels = opus_packet_get_nb_channels(payload);

  const unsigned char* frame_data[kMaxFramesPerPacket];
  opus_int16 frame_sizes[kMaxFramesPerPacket];
  if (opus_packet_parse(payload, static_cast<opus_int32>(payload_length_bytes), nullptr, frame_data, frame_sizes,
                        nullptr) < 0) {
    return 0;
  }
  // An empty first frame has no flag byte to read, and a one-byte frame is taken to carry no
  // redundancy.
  if (frame_sizes[0] <= 1) return 0;
  // Counting from the top bit, each channel has its voice flags and then one redundancy flag. For
  // 40 ms, frames is 2: the first channel shifts by 1 * 3 - 1 = 2, mask 0x20, and the second by 2
  // * 3 - 1 = 5, mask 0x04. The largest shift, 60 ms stereo, is 7, so one byte holds all the
  // flags.
  for (int c = 0; c < channels; ++c) {
    if (frame_data[0][0] & (0x80 >> ((c + 1) * (frames + 1) - 1))) return 1;
  }
  return 0;
}

}  // namespace vesmo
