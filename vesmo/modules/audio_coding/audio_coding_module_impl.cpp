/*
 * Turns 10 ms capture frames into encoded packets, and passes received packets and playout
 * requests on to AcmReceiver. On the send side a frame is checked, mixed and resampled to the
 * encoder's format, given a timestamp in the encoder's clock, encoded, and handed to the transport
 * callback once a packet is complete. An encoder must be set before audio is added. acm_crit_sect_
 * guards the encoder, the send state and codec registration, while callback_crit_sect_ guards the
 * callbacks and the pending loss rate. Where both are held, acm_crit_sect_ is taken first, and new
 * code must keep that order.
 */
#include "vesmo/modules/audio_coding/audio_coding_module_impl.h"

#include <strings.h>

#include <cstring>
#include <span>

#include "vesmo/branch/common_audio/audio_frame_operations.h"
#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_coding/rent_a_codec.h"

namespace vesmo {

namespace {

// A span of samples at from_hz in samples at to_hz, rounded to the nearest.
int64_t ScaleSamples(int64_t samples, int to_hz, int from_hz) {
  // The product is taken in 64 bits because a full 32-bit timestamp times 48000 would overflow 32.
  // Adding half the divisor rounds: 5 samples from 48000 to 16000 Hz give (80000 + 24000) / 48000
  // = 2. Integer division truncates towards zero, so negative spans are negated first and -5 gives
  // -2. from_hz must not be 0.
  const int64_t scaled = samples * to_hz;
  const int64_t half = from_hz / 2;
  return scaled >= 0 ? (scaled + half) / from_hz : -((-scaled + half) / from_hz);
}

}  // namespace

// --- Creation and the codec table ------------------------------------------

std::unique_ptr<AudioCodingModule> AudioCodingModule::Create(int id) { return Create(id, nullptr); }

std::unique_ptr<AudioCodingModule> AudioCodingModule::Create(int id, Clock* clock) {
  Config config;
  config.id = id;
  config.clock = clock;
  return Create(config);
}

std::unique_ptr<AudioCodingModule> AudioCodingModule::Create(const Config& config) {
  return std::make_unique<AudioCodingModuleImpl>(config);
}

int AudioCodingModule::NumberOfCodecs() { return static_cast<int>(RentACodec::NumberOfCodecs()); }

int AudioCodingModule::Codec(int list_id, CodecInst* codec) {
  const std::optional<RentACodec::CodecId> codec_id = RentACodec::CodecIdFromIndex(list_id);
  // A null codec or an index without a row gives -1 and writes nothing, unlike the lookup by name
  // below, which overwrites the caller's struct on a miss.
  if (!codec_id || codec == nullptr) return -1;
  *codec = *RentACodec::CodecInstById(*codec_id);
  return 0;
}

int AudioCodingModule::Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz, size_t channels) {
  if (codec == nullptr) return -1;
  const std::optional<CodecInst> ci = RentACodec::CodecInstByParams(payload_name, sampling_freq_hz, channels);
  if (ci) {
    *codec = *ci;
    return 0;
  }
  // No match: values nothing accepts.
  codec->plname[0] = '\0';
  codec->pltype = -1;
  codec->pacsize = 0;
  codec->rate = 0;
  codec->plfreq = 0;
  return -1;
}

int AudioCodingModule::Codec(const char* payload_name, int sampling_freq_hz, size_t channels) {
  const std::optional<RentACodec::CodecId> codec_id =
      RentACodec::CodecIdByParams(payload_name, sampling_freq_hz, channels);
  if (!codec_id) return -1;
  // A missing index ends as -1 too, so callers have one failure value to test.
  return RentACodec::CodecIndexFromId(*codec_id).value_or(-1);
}

bool AudioCodingModule::IsCodecValid(const CodecInst& codec) {
  const bool valid = RentACodec::IsCodecValid(codec);
  if (!valid) RTC_LOG(LS_ERROR) << "Invalid codec setting";
  return valid;
}

// --- Module ----------------------------------------------------------------

AudioCodingModuleImpl::AudioCodingModuleImpl(const Config& config) : id_(config.id), receiver_(config) {
  // A constructor cannot return the error, so it is only logged and the object still exists. The
  // unlocked variant will do because no other thread can know the object yet.
  if (InitializeReceiverSafe() < 0) RTC_LOG(LS_ERROR) << "Cannot initialize receiver";
}

// Defined here, where audio_encoder.h is included, so that encoder_stack_ is deleted with
// AudioEncoder as a complete type.
AudioCodingModuleImpl::~AudioCodingModuleImpl() = default;

void AudioCodingModuleImpl::SetEncoder(std::unique_ptr<AudioEncoder> encoder) {
  CritScope lock(&acm_crit_sect_);
  // The old encoder is destroyed under the lock, so it cannot be in the middle of an Encode. A new
  // one at the same sample rate carries on the timestamp mapping; another rate restarts it at the
  // next frame. Null leaves no encoder, and Add10MsData then fails.
  encoder_stack_ = std::move(encoder);
}

void AudioCodingModuleImpl::ModifyEncoder(const std::function<void(std::unique_ptr<AudioEncoder>*)>& modifier) {
  CritScope lock(&acm_crit_sect_);
  // The modifier gets the owning pointer itself, so it can replace, wrap or release the encoder.
  // It runs under the lock, and sending waits until it returns.
  modifier(&encoder_stack_);
}

int AudioCodingModuleImpl::Add10MsData(const AudioFrame& audio_frame) {
  CritScope lock(&acm_crit_sect_);
  // Expected loss set since the last frame reaches the encoder now; 0 %
  // never does.
  int packet_loss_rate;
  {
    // Held just for the exchange, so SetPacketLossRate need not wait for a whole encode. Writing 0
    // back makes each setting reach the encoder at most once.
    CritScope callback_lock(&callback_crit_sect_);
    packet_loss_rate = packet_loss_rate_;
    packet_loss_rate_ = 0;
  }
  // The setting is in percent and the encoder takes a fraction: 5 becomes 0.05. The initial -1
  // fails the test as well.
  if (encoder_stack_ && packet_loss_rate > 0) encoder_stack_->SetProjectedPacketLossRate(packet_loss_rate / 100.0);

  if (Add10MsDataInternal(audio_frame, &input_data_) < 0) return -1;
  // The result is the number of bytes in the packet, 0 while the encoder is still collecting, or
  // -1.
  return Encode(input_data_);
}

int AudioCodingModuleImpl::Add10MsDataInternal(const AudioFrame& audio_frame, InputData* input_data) {
  if (audio_frame.samples_per_channel_ == 0) {
    RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, payload length is zero";
    return -1;
  }
  if (audio_frame.sample_rate_hz_ <= 0 || audio_frame.sample_rate_hz_ > 48000) {
    RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, input frequency not valid";
    return -1;
  }
  // The length must be 10 ms per channel: 160 samples at 16000 Hz, 441 at 44100 Hz.
  if (static_cast<size_t>(audio_frame.sample_rate_hz_ / 100) != audio_frame.samples_per_channel_) {
    RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, input frequency and length doesn't match";
    return -1;
  }
  if (audio_frame.num_channels_ != 1 && audio_frame.num_channels_ != 2) {
    RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, invalid number of channels.";
    return -1;
  }
  // Has to come before PreprocessToAddData, which uses encoder_stack_ without testing it.
  if (!HaveValidEncoder("Add10MsData")) return -1;

  const AudioFrame* ptr_frame = nullptr;
  if (PreprocessToAddData(audio_frame, &ptr_frame) < 0) return -1;

  const size_t current_num_channels = encoder_stack_->NumChannels();
  const int16_t* ptr_audio = ptr_frame->data();
  if (ptr_frame->num_channels_ != current_num_channels) {
    // Stereo input into a mono encoder was mixed down before resampling, so
    // only mono into a stereo encoder is left.
    if (ptr_frame->num_channels_ != 1 || current_num_channels != 2 ||
        2 * ptr_frame->samples_per_channel_ > AudioFrame::kMaxDataSizeSamples) {
      RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, " << ptr_frame->num_channels_ << " channels into an encoder of "
                        << current_num_channels;
      return -1;
    }
    // The copy doubles the sample count, hence the size test above. It goes to the buffer in
    // input_data because ptr_frame is const and may be the caller's own frame.
    AudioFrameOperations::MonoToStereo(ptr_audio, ptr_frame->samples_per_channel_, input_data->buffer);
    ptr_audio = input_data->buffer;
  }

  // This may point into the caller's frame, preprocess_frame_ or input_data's buffer. It is
  // therefore good only until Add10MsData returns, which is long enough as Encode follows at once
  // under the same lock.
  input_data->audio = ptr_audio;
  input_data->length_per_channel = ptr_frame->samples_per_channel_;
  input_data->audio_channel = current_num_channels;
  return 0;
}

int AudioCodingModuleImpl::PreprocessToAddData(const AudioFrame& in_frame, const AudioFrame** ptr_out) {
  const int codec_rate_hz = encoder_stack_->SampleRateHz();
  const bool resample = in_frame.sample_rate_hz_ != codec_rate_hz;
  const bool down_mix = in_frame.num_channels_ == 2 && encoder_stack_->NumChannels() == 1;

  // Input timestamps count the caller's samples; the encoder's count its own.
  // Both are mapped through the rate ratio, so a frame that starts 10 ms
  // block n of the input starts block n of the encoder: the block parity that
  // AMR pairing and Opus packet alignment read is kept, across gaps too.
  if (!first_10ms_data_ || mapped_codec_rate_hz_ != codec_rate_hz) {
    // Starts the mapping from the frame's own timestamp: 960 at 48000 Hz becomes 320 for a 16000
    // Hz encoder. A changed encoder rate comes here as well, since the old position counts samples
    // of another length.
    expected_in_ts_ = in_frame.timestamp_;
    expected_codec_ts_ = static_cast<uint32_t>(ScaleSamples(in_frame.timestamp_, codec_rate_hz, in_frame.sample_rate_hz_));
    mapped_codec_rate_hz_ = codec_rate_hz;
    first_10ms_data_ = true;
    // Tells Encode to take the next timestamp as a new base instead of stepping on from the last
    // one.
    first_frame_ = true;
  } else if (in_frame.timestamp_ != expected_in_ts_) {
    // The signed 32-bit difference survives wraparound and steps backwards. If 4294967200 was
    // expected and 64 arrives, the gap is 160, not almost the whole range.
    const int32_t gap = static_cast<int32_t>(in_frame.timestamp_ - expected_in_ts_);
    // A gap of 480 samples at 48000 Hz moves a 16000 Hz encoder clock by 160. A negative gap works
    // too, as the unsigned addition wraps.
    expected_codec_ts_ += static_cast<uint32_t>(ScaleSamples(gap, codec_rate_hz, in_frame.sample_rate_hz_));
    expected_in_ts_ = in_frame.timestamp_;
  }
  // Read before the clock is moved on, so it marks the start of this frame. Add10MsData passes
  // this same member as the InputData to fill.
  input_data_.input_timestamp = expected_codec_ts_;

  // A frame that already fits is used in place, without a copy; both clocks then move by the same
  // number of samples.
  if (!down_mix && !resample) {
    expected_in_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
    expected_codec_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
    *ptr_out = &in_frame;
    return 0;
  }

  *ptr_out = &preprocess_frame_;
  preprocess_frame_.num_channels_ = in_frame.num_channels_;
  preprocess_frame_.timestamp_ = expected_codec_ts_;
  // Stays as it is when the frame is only mixed down; resampling replaces the length and the rate
  // below.
  preprocess_frame_.samples_per_channel_ = in_frame.samples_per_channel_;
  preprocess_frame_.sample_rate_hz_ = in_frame.sample_rate_hz_;

  int16_t mixed[AudioFrame::kMaxDataSizeSamples];
  const int16_t* src_ptr_audio = in_frame.data();
  int16_t* dest_ptr_audio = preprocess_frame_.mutable_data();
  if (down_mix) {
    // Mixed into a local buffer when it is to be resampled afterwards.
    if (resample) dest_ptr_audio = mixed;
    AudioFrameOperations::StereoToMono(src_ptr_audio, in_frame.samples_per_channel_, dest_ptr_audio);
    preprocess_frame_.num_channels_ = 1;
    // The resampler must read the mono mix and not the stereo input.
    src_ptr_audio = dest_ptr_audio;
  }

  if (resample) {
    const int samples_per_channel =
        resampler_.Resample10Msec(src_ptr_audio, in_frame.sample_rate_hz_, codec_rate_hz,
                                  preprocess_frame_.num_channels_, AudioFrame::kMaxDataSizeSamples,
                                  preprocess_frame_.mutable_data());
    // Returning before either clock moves keeps the mapping right: the next frame's timestamp then
    // shows up as a gap and is scaled as one.
    if (samples_per_channel < 0) {
      RTC_LOG(LS_ERROR) << "Cannot add 10 ms audio, resampling failed";
      return -1;
    }
    preprocess_frame_.samples_per_channel_ = static_cast<size_t>(samples_per_channel);
    preprocess_frame_.sample_rate_hz_ = codec_rate_hz;
  }

  // The encoder's clock moves by the samples produced and the input clock by those consumed, for
  // example 160 and 480 when going from 48000 to 16000 Hz.
  expected_codec_ts_ += static_cast<uint32_t>(preprocess_frame_.samples_per_channel_);
  expected_in_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
  return 0;
}

int AudioCodingModuleImpl::Encode(const InputData& input_data) {
  if (!HaveValidEncoder("Process")) return -1;

  // The encoder's RTP clock may run slower than its sample clock.
  const int sample_rate_hz = encoder_stack_->SampleRateHz();
  const int rtp_rate_hz = encoder_stack_->RtpTimestampRateHz();
  uint32_t rtp_timestamp = input_data.input_timestamp;
  // The first frame after a restart keeps its timestamp as the base. With equal rates, every frame
  // does.
  if (!first_frame_ && sample_rate_hz != rtp_rate_hz && sample_rate_hz > 0) {
    const int32_t step = static_cast<int32_t>(input_data.input_timestamp - last_timestamp_);
    // With samples at 16000 Hz and an RTP clock of 8000 Hz, a step of 160 adds 80. Scaling the
    // step rather than the whole timestamp keeps the result continuous when the input timestamp
    // wraps.
    rtp_timestamp = last_rtp_timestamp_ + static_cast<uint32_t>(ScaleSamples(step, rtp_rate_hz, sample_rate_hz));
  }
  // Stored before encoding, so the step is measured from the previous 10 ms block even if that
  // block completed no packet.
  last_timestamp_ = input_data.input_timestamp;
  last_rtp_timestamp_ = rtp_timestamp;
  first_frame_ = false;

  encode_buffer_.clear();
  AudioEncoder::EncodedInfo encoded_info = encoder_stack_->Encode(
      rtp_timestamp,
      std::span<const int16_t>(input_data.audio, input_data.audio_channel * input_data.length_per_channel),
      &encode_buffer_);
  if (encode_buffer_.empty() && !encoded_info.send_even_if_empty) return 0;  // collecting

  FrameType frame_type;
  if (encode_buffer_.empty()) {
    frame_type = kEmptyFrame;
    // An empty packet goes out under the payload type of the packet before it.
    encoded_info.payload_type = previous_pltype_;
  } else {
    frame_type = encoded_info.speech ? kAudioFrameSpeech : kAudioFrameCN;
  }

  {
    CritScope lock(&callback_crit_sect_);
    // The lock is held during the call, so once RegisterTransportCallback(nullptr) has returned on
    // another thread, the old callback is no longer running. acm_crit_sect_ is held too, so a slow
    // callback delays encoder changes.
    if (packetization_callback_ != nullptr) {
      packetization_callback_->SendData(frame_type, static_cast<uint8_t>(encoded_info.payload_type),
                                        encoded_info.encoded_timestamp, encode_buffer_.data(), encode_buffer_.size(),
                                        nullptr);
    }
    if (vad_callback_ != nullptr) vad_callback_->InFrameType(frame_type);
  }
  previous_pltype_ = static_cast<uint8_t>(encoded_info.payload_type);
  // An empty frame that was sent also returns 0, so 0 does not tell whether the callback ran.
  return static_cast<int>(encode_buffer_.size());
}

int32_t AudioCodingModuleImpl::RegisterTransportCallback(AudioPacketizationCallback* transport) {
  CritScope lock(&callback_crit_sect_);
  // Not owned. Null stops delivery, while encoding goes on.
  packetization_callback_ = transport;
  return 0;
}

int32_t AudioCodingModuleImpl::RegisterVADCallback(ACMVADCallback* vad_callback) {
  CritScope lock(&callback_crit_sect_);
  vad_callback_ = vad_callback;
  return 0;
}

void AudioCodingModuleImpl::SetBitRate(int bitrate_bps) {
  CritScope lock(&acm_crit_sect_);
  // Without an encoder the call has no effect, and the rate is not kept for a later one.
  if (encoder_stack_) encoder_stack_->SetTargetBitrate(bitrate_bps);
}

int AudioCodingModuleImpl::SetPacketLossRate(int packet_loss_rate) {
  CritScope lock(&callback_crit_sect_);
  // Only stored here; the next Add10MsData passes it on.
  packet_loss_rate_ = packet_loss_rate;
  return 0;
}

int32_t AudioCodingModuleImpl::SetREDStatus(bool enable_red) {
  (void)enable_red;
  RTC_LOG(LS_ERROR) << "SetREDStatus" << ": " << "RED is not supported";
  return -1;
}

bool AudioCodingModuleImpl::HaveValidEncoder(const char* caller_name) const {
  if (!encoder_stack_) {
    RTC_LOG(LS_ERROR) << caller_name << " failed: No send codec is registered.";
    return false;
  }
  return true;
}

// --- Receiving -------------------------------------------------------------

int32_t AudioCodingModuleImpl::InitializeReceiver() {
  CritScope lock(&acm_crit_sect_);
  return InitializeReceiverSafe();
}

int AudioCodingModuleImpl::InitializeReceiverSafe() {
  // A clean start: no decoders from before.
  if (receiver_initialized_ && receiver_.RemoveAllCodecs() < 0) return -1;
  // Puts delay limits from earlier use back to 0, then drops packets still waiting.
  receiver_.SetMinimumDelay(0);
  receiver_.SetMaximumDelay(0);
  receiver_.FlushBuffers();

  // The comfort-noise rows (and RED rows, of which this table has none).
  const std::span<const CodecInst> db = RentACodec::Database();
  for (size_t i = 0; i < db.size(); ++i) {
    if (RentACodec::IsComfortNoise(static_cast<int>(i)) || strcasecmp(db[i].plname, "red") == 0) {
      // Registered in mono under the table's own payload type, so comfort noise can be received
      // without the caller registering it. The loop index doubles as the row id, which is why no
      // decoder is passed.
      if (receiver_.AddCodec(static_cast<int>(i), static_cast<uint8_t>(db[i].pltype), 1, db[i].plfreq, nullptr,
                             db[i].plname) < 0) {
        RTC_LOG(LS_ERROR) << "Cannot register master codec.";
        return -1;
      }
    }
  }
  receiver_initialized_ = true;
  return 0;
}

int AudioCodingModuleImpl::RegisterReceiveCodec(const CodecInst& receive_codec) {
  RentACodec rent_a_codec;
  const int plfreq = receive_codec.plfreq;
  // The lambda refers to the local rent_a_codec, so it must not be kept beyond this call.
  return RegisterReceiveCodec(receive_codec, [&rent_a_codec, plfreq] { return rent_a_codec.RentIsacDecoder(plfreq); });
}

int AudioCodingModuleImpl::RegisterReceiveCodec(const CodecInst& receive_codec,
                                                const IsacDecoderFactory& isac_factory) {
  CritScope lock(&acm_crit_sect_);
  return RegisterReceiveCodecUnlocked(receive_codec, isac_factory);
}

int AudioCodingModuleImpl::RegisterReceiveCodecUnlocked(const CodecInst& codec,
                                                        const IsacDecoderFactory& isac_factory) {
  if (codec.channels > 2) {
    RTC_LOG(LS_ERROR) << "RegisterReceiveCodecUnlocked" << ": " << "Unsupported number of channels: "
                      << codec.channels;
    return -1;
  }
  const std::optional<RentACodec::CodecId> codec_id =
      RentACodec::CodecIdByParams(codec.plname, codec.plfreq, codec.channels);
  if (!codec_id) {
    RTC_LOG(LS_ERROR) << "RegisterReceiveCodecUnlocked" << ": " << "Wrong codec params to be registered as receive codec";
    return -1;
  }
  // Dereferenced without a test because the id has just come from the table.
  const int codec_index = *RentACodec::CodecIndexFromId(*codec_id);
  // Must precede the narrowing to uint8_t below, where 256 would turn into payload type 0.
  if (!RentACodec::IsPayloadTypeValid(codec.pltype)) {
    RTC_LOG(LS_ERROR) << "RegisterReceiveCodecUnlocked" << ": " << "Invalid payload type " << codec.pltype << " for "
                      << codec.plname;
    return -1;
  }

  // No row is named "isac", so isac_factory is never asked for a decoder.
  (void)isac_factory;
  // The caller's payload type is used, not the row's default, so one Opus row can be registered
  // under 111 or 121.
  return receiver_.AddCodec(codec_index, static_cast<uint8_t>(codec.pltype), codec.channels, codec.plfreq, nullptr,
                            codec.plname);
}

int AudioCodingModuleImpl::UnregisterReceiveCodec(uint8_t payload_type) {
  CritScope lock(&acm_crit_sect_);
  return receiver_.RemoveCodec(payload_type);
}

int32_t AudioCodingModuleImpl::ReceiveCodec(CodecInst* current_codec) const {
  CritScope lock(&acm_crit_sect_);
  return receiver_.LastAudioCodec(current_codec);
}

int32_t AudioCodingModuleImpl::IncomingPacket(const uint8_t* incoming_payload, size_t payload_len_bytes,
                                              const WebRtcRTPHeader& rtp_info) {
  // Takes neither of the module's locks, so a long encode does not hold up arriving packets.
  // PlayoutData10Ms does the same for playout.
  return receiver_.InsertPacket(rtp_info, incoming_payload, payload_len_bytes);
}

int32_t AudioCodingModuleImpl::PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame) {
  if (receiver_.GetAudio(desired_freq_hz, audio_frame) != 0) {
    RTC_LOG(LS_ERROR) << "PlayoutData failed, RecOut Failed";
    return -1;
  }
  // The receiver does not know the module's id, so it is stamped here, on success only.
  audio_frame->id_ = id_;
  return 0;
}

int32_t AudioCodingModuleImpl::PlayoutTimestamp(uint32_t* timestamp) {
  const std::optional<uint32_t> ts = receiver_.GetPlayoutTimestamp();
  if (!ts || timestamp == nullptr) return -1;
  *timestamp = *ts;
  return 0;
}

int32_t AudioCodingModuleImpl::ReceiveFrequency() const {
  CodecInst codec;
  // Before any audio packet there is no codec to ask, so the last output rate stands in.
  return receiver_.LastAudioCodec(&codec) == 0 ? codec.plfreq : receiver_.last_output_sample_rate_hz();
}

int32_t AudioCodingModuleImpl::PlayoutFrequency() const { return receiver_.last_output_sample_rate_hz(); }

int AudioCodingModuleImpl::SetMinimumPlayoutDelay(int time_ms) {
  // Both ends of the range are allowed. The value is not compared with the maximum delay here.
  if (time_ms < 0 || time_ms > kMaxPlayoutDelayMs) {
    RTC_LOG(LS_ERROR) << "Delay must be in the range of 0-10000 milliseconds.";
    return -1;
  }
  return receiver_.SetMinimumDelay(time_ms);
}

int AudioCodingModuleImpl::SetMaximumPlayoutDelay(int time_ms) {
  if (time_ms < 0 || time_ms > kMaxPlayoutDelayMs) {
    RTC_LOG(LS_ERROR) << "Delay must be in the range of 0-10000 milliseconds.";
    return -1;
  }
  return receiver_.SetMaximumDelay(time_ms);
}

int AudioCodingModuleImpl::LeastRequiredDelayMs() const { return receiver_.LeastRequiredDelayMs(); }

int AudioCodingModuleImpl::EnableNack(size_t max_nack_list_size) { return receiver_.EnableNack(max_nack_list_size); }

void AudioCodingModuleImpl::DisableNack() { receiver_.DisableNack(); }

std::vector<uint16_t> AudioCodingModuleImpl::GetNackList(int64_t round_trip_time_ms) const {
  return receiver_.GetNackList(round_trip_time_ms);
}

int32_t AudioCodingModuleImpl::GetNetworkStatistics(NetworkStatistics* network_statistics) {
  receiver_.GetNetworkStatistics(network_statistics);
  return 0;
}

void AudioCodingModuleImpl::GetDecodingCallStatistics(AudioDecodingCallStats* call_stats) const {
  receiver_.GetDecodingCallStatistics(call_stats);
}

}  // namespace vesmo
