#pragma once

// A thin layer over libopus: an encoder and a decoder instance at one of
// Opus's sample rates (8000, 12000, 16000, 24000 or 48000 Hz), 16-bit
// interleaved samples. The functions return 0 (or a count) on success and a
// negative value on failure; none of them reads a payload past its length.

#include <cstddef>
#include <cstdint>

namespace vesmo {

struct OpusEncInst;
struct OpusDecInst;

// Encoder.

// application: 0 speech (VoIP), 1 audio.
int16_t WebRtcOpus_EncoderCreate(OpusEncInst** inst, size_t channels, int32_t application, int sample_rate_hz);
int16_t WebRtcOpus_EncoderFree(OpusEncInst* inst);

// Encodes samples (per channel, at most 60 ms at the instance's rate) into at
// most length_encoded_buffer bytes. Returns the byte count, 0 for a
// discontinued-transmission packet after the first one, -1 on error.
int WebRtcOpus_Encode(OpusEncInst* inst, const int16_t* audio_in, size_t samples, size_t length_encoded_buffer,
                      uint8_t* encoded);

int16_t WebRtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate);
// loss_rate in percent, 0..100.
int16_t WebRtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t loss_rate);
// The highest audio rate the far end plays: caps the coded bandwidth.
int16_t WebRtcOpus_SetMaxPlaybackRate(OpusEncInst* inst, int32_t frequency_hz);
int16_t WebRtcOpus_EnableFec(OpusEncInst* inst);
int16_t WebRtcOpus_DisableFec(OpusEncInst* inst);
int16_t WebRtcOpus_EnableDtx(OpusEncInst* inst);
int16_t WebRtcOpus_DisableDtx(OpusEncInst* inst);
int16_t WebRtcOpus_SetComplexity(OpusEncInst* inst, int32_t complexity);

// Decoder.

int16_t WebRtcOpus_DecoderCreate(OpusDecInst** inst, size_t channels, int sample_rate_hz);
int16_t WebRtcOpus_DecoderFree(OpusDecInst* inst);
size_t WebRtcOpus_DecoderChannels(const OpusDecInst* inst);
int WebRtcOpus_DecoderSampleRate(const OpusDecInst* inst);
// Resets the codec state and the discontinued-transmission mark.
void WebRtcOpus_DecoderInit(OpusDecInst* inst);

// The largest frame one call produces, per channel: 120 ms at the rate.
int WebRtcOpus_MaxFrameSizePerChannel(const OpusDecInst* inst);

// Decodes a payload into at most 120 ms per channel; an empty payload
// conceals one frame of the last decoded length. Returns samples per channel
// (and remembers them as the last frame length), -1 on error. audio_type: 0
// speech, 2 comfort noise (a 1-byte payload and the empty ones after it).
int WebRtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes, int16_t* decoded,
                      int16_t* audio_type);
// Conceals number_of_lost_frames frames of the last decoded length, at most
// 120 ms. Returns samples per channel, -1 on error.
int WebRtcOpus_DecodePlc(OpusDecInst* inst, int16_t* decoded, int number_of_lost_frames);
// Decodes the redundant copy of the previous frame that the payload carries:
// one frame of the payload's length. 0 when it carries none, -1 on error.
int WebRtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes, int16_t* decoded,
                         int16_t* audio_type);

// Samples per channel of a payload at the decoder's rate; 0 when unknown
// (invalid payload, or outside 120..5760). An empty payload: the length one
// concealment gives.
int WebRtcOpus_DurationEst(const OpusDecInst* inst, const uint8_t* payload, size_t payload_length_bytes);
int WebRtcOpus_PlcDuration(const OpusDecInst* inst);
// Samples per channel of the redundant frame; 0 when there is none or its
// length lies outside 120..5760.
int WebRtcOpus_FecDurationEst(const uint8_t* payload, size_t payload_length_bytes, int sample_rate_hz);
// 1 when the payload's first frame carries low-bitrate redundancy for any of
// its channels, else 0.
int WebRtcOpus_PacketHasFec(const uint8_t* payload, size_t payload_length_bytes, int sample_rate_hz);

}  // namespace vesmo
