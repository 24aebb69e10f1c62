/*
 * Sits between RTP input and playout: it maps payload types to decoders, feeds packets to the
 * NetEqLite jitter buffer and pulls audio out of it, resampled to the rate the caller wants. A
 * payload type has to be added before its packets are accepted, and decoders_ is kept in step with
 * the registrations inside neteq_. crit_sect_ guards decoders_, the record of the last speech
 * decoder and the resampling state. InsertPacket lets go of it before entering neteq_, whereas
 * GetAudio and the codec changes hold it across their calls. The delay, NACK and statistics
 * methods pass straight to neteq_ without taking it.
 */
#include "vesmo/modules/audio_coding/acm_receiver.h"

#include <cstring>

#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_coding/rent_a_codec.h"

namespace vesmo {

namespace {

NetEqLite::Config MakeNetEqConfig(const AudioCodingModule::Config& config, Clock* clock,
                                  AudioDecoderFactory* factory) {
  NetEqLite::Config neteq_config;
  neteq_config.clock = clock;
  // The lambda keeps the bare factory pointer, so the factory must live as long as the NetEqLite
  // that holds this config. The int it receives is the NetEqDecoder value that AddCodec cast when
  // registering the payload type.
  neteq_config.decoder_factory = [factory](int kind, int sample_rate_hz) {
    return factory->MakeAudioDecoder(static_cast<NetEqDecoder>(kind), sample_rate_hz);
  };
  neteq_config.sample_rate_hz = config.receiver.sample_rate_hz;
  neteq_config.max_packets_in_buffer = config.receiver.max_packets_in_buffer;
  neteq_config.max_delay_ms = config.receiver.max_delay_ms;
  neteq_config.enable_post_decode_vad = config.receiver.enable_post_decode_vad;
  return neteq_config;
}

}  // namespace

// A null clock or decoder factory in the config selects the real-time clock or the built-in
// factory. neteq_ is built from clock_ and decoder_factory_, so both have to be declared before it
// in the class. The audio buffer starts zeroed, so priming the resampler before any frame was
// delivered reads silence.
AcmReceiver::AcmReceiver(const AudioCodingModule::Config& config)
    : clock_(config.clock != nullptr ? config.clock : Clock::GetRealTimeClock()),
      decoder_factory_(config.decoder_factory != nullptr ? config.decoder_factory : &builtin_decoder_factory_),
      neteq_(std::make_unique<NetEqLite>(MakeNetEqConfig(config, clock_, decoder_factory_))),
      last_audio_buffer_(new int16_t[AudioFrame::kMaxDataSizeSamples]()) {}

AcmReceiver::~AcmReceiver() = default;

// The caller must hold crit_sect_ and use the result only while holding it, since the pointer
// refers into decoders_ and codec changes erase entries.
const AcmReceiver::Decoder* AcmReceiver::DecoderByPayloadTypeLocked(uint8_t payload_type) const {
  const auto it = decoders_.find(payload_type);
  return it == decoders_.end() ? nullptr : &it->second;
}

int AcmReceiver::InsertPacket(const WebRtcRTPHeader& rtp_header, const uint8_t* payload, size_t payload_length) {
  const RTPHeader& header = rtp_header.header;
  // Refused before any state is touched, so an empty packet cannot change which decoder counts as
  // the last one.
  if (payload == nullptr || payload_length == 0) {
    RTC_LOG(LS_ERROR) << "InsertPacket" << ": " << "empty payload, payload type "
                      << static_cast<int>(header.payloadType);
    return -1;
  }
  {
    CritScope lock(&crit_sect_);
    const Decoder* decoder = DecoderByPayloadTypeLocked(header.payloadType);
    if (decoder == nullptr) {
      RTC_LOG(LS_ERROR) << "InsertPacket" << ": " << "Payload-type " << static_cast<int>(header.payloadType)
                        << " is not registered.";
      return -1;
    }
    // Comfort noise beside a multi-channel codec is left out.
    if (RentACodec::IsComfortNoise(decoder->acm_codec_id) && last_audio_decoder_ &&
        last_audio_decoder_->channels > 1) {
      // Dropping the packet counts as success, so the caller sees no error. After a stereo speech
      // packet, for example, comfort noise returns 0 and never reaches neteq_.
      return 0;
    }
    // Comfort noise and telephone events travel alongside a speech codec. Leaving them out keeps
    // last_audio_decoder_ and the packet rate describing the speech itself.
    if (!RentACodec::IsComfortNoise(decoder->acm_codec_id) && !RentACodec::IsTelephoneEvent(decoder->acm_codec_id)) {
      // A copy, so it stays valid when the entry in decoders_ is erased. It is taken before the
      // insert below and therefore stands even if that insert fails.
      last_audio_decoder_ = *decoder;
      last_packet_sample_rate_hz_ = decoder->sample_rate_hz;
    }
  }

  // crit_sect_ is already released here, and nothing from decoders_ is used any more: neteq_ finds
  // the decoder through the payload type in the header.
  if (neteq_->InsertPacket(header, std::span<const uint8_t>(payload, payload_length), clock_->TimeInMilliseconds()) !=
      NetEqLite::kOK) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::InsertPacket " << static_cast<int>(header.payloadType)
                      << " Failed to insert packet";
    return -1;
  }
  return 0;
}

// Fills the frame from neteq_ and converts it to desired_freq_hz, where -1 means keep the rate
// neteq_ produced. A failure returns -1 before last_audio_buffer_ is updated, so the buffer still
// holds the last frame that was delivered.
int AcmReceiver::GetAudio(int desired_freq_hz, AudioFrame* audio_frame) {
  if (audio_frame == nullptr) return -1;
  CritScope lock(&crit_sect_);
  if (neteq_->GetAudio(audio_frame) != NetEqLite::kOK) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::GetAudio - NetEq Failed.";
    return -1;
  }

  const int current_sample_rate_hz = neteq_->last_output_sample_rate_hz();
  const bool need_resampling = desired_freq_hz != -1 && current_sample_rate_hz != desired_freq_hz;
  const size_t channels = audio_frame->num_channels_;

  // True just for the first frame of a run of resampled ones. The frame before it was not
  // resampled, so last_audio_buffer_ then holds audio as neteq_ delivered it, which is what the
  // filter needs as input.
  if (need_resampling && !resampled_last_output_frame_) {
    // Prime the filter with the previous frame, so the switch to resampling
    // does not start from silence.
    int16_t temp_output[AudioFrame::kMaxDataSizeSamples];
    // Only the effect on the filter's state matters; temp_output is thrown away.
    if (resampler_.Resample10Msec(last_audio_buffer_.get(), current_sample_rate_hz, desired_freq_hz, channels,
                                  AudioFrame::kMaxDataSizeSamples, temp_output) < 0) {
      RTC_LOG(LS_ERROR) << "AcmReceiver::GetAudio - Resampling last_audio_buffer_ failed.";
      return -1;
    }
  }

  if (need_resampling) {
    // Read before mutable_data() is asked for and restored after the conversion, so a muted frame
    // is still marked muted at its new rate.
    const bool muted = audio_frame->muted();
    const int samples_per_channel =
        resampler_.Resample10Msec(audio_frame->data(), current_sample_rate_hz, desired_freq_hz, channels,
                                  AudioFrame::kMaxDataSizeSamples, audio_frame->mutable_data());
    if (samples_per_channel < 0) {
      RTC_LOG(LS_ERROR) << "AcmReceiver::GetAudio - Resampling audio_buffer_ failed.";
      return -1;
    }
    // The frame must describe its new content: 10 ms going from 48000 to 16000 Hz shrinks from 480
    // to 160 samples per channel. The copy into last_audio_buffer_ below relies on this count.
    audio_frame->samples_per_channel_ = static_cast<size_t>(samples_per_channel);
    audio_frame->sample_rate_hz_ = desired_freq_hz;
    if (muted) audio_frame->Mute();
    resampled_last_output_frame_ = true;
  } else {
    resampled_last_output_frame_ = false;
  }

  // Done for each delivered frame, resampled or not, because the next call may be the one that
  // switches resampling on.
  std::memcpy(last_audio_buffer_.get(), audio_frame->data(),
              sizeof(int16_t) * audio_frame->samples_per_channel_ * channels);
  return 0;
}

// Registers a decoder for a payload type, replacing a different one already there. An id of -1
// stands for a decoder supplied by the caller, which must then be non-null; other ids are looked
// up together with the channel count. neteq_ is changed first and decoders_ after it, so an entry
// in the map means that neteq_ accepted the type.
int AcmReceiver::AddCodec(int acm_codec_id, uint8_t payload_type, size_t channels, int sample_rate_hz,
                          AudioDecoder* audio_decoder, const std::string& name) {
  std::optional<NetEqDecoder> neteq_decoder;
  if (acm_codec_id == -1) {
    neteq_decoder = NetEqDecoder::kDecoderArbitrary;
  } else if (const std::optional<RentACodec::CodecId> cid = RentACodec::CodecIdFromIndex(acm_codec_id)) {
    neteq_decoder = RentACodec::NetEqDecoderFromCodecId(*cid, channels);
  }
  // Nothing has been changed yet, so a bad id leaves an existing registration of this payload type
  // in place.
  if (!neteq_decoder || (acm_codec_id == -1 && audio_decoder == nullptr)) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::AddCodec " << acm_codec_id << " invalid codec index";
    return -1;
  }

  CritScope lock(&crit_sect_);
  const auto it = decoders_.find(payload_type);
  if (it != decoders_.end()) {
    const Decoder& decoder = it->second;
    // Repeating a registration is harmless and leaves neteq_ alone. Supplied decoders are
    // excluded, because two of them can share id, channels and rate and still be different
    // objects.
    if (acm_codec_id != -1 && decoder.acm_codec_id == acm_codec_id && decoder.channels == channels &&
        decoder.sample_rate_hz == sample_rate_hz) {
      return 0;  // the same codec again
    }
    if (neteq_->RemovePayloadType(payload_type) != NetEqLite::kOK) {
      RTC_LOG(LS_ERROR) << "Cannot remove payload " << static_cast<int>(payload_type);
      return -1;
    }
    // From here the payload type is free. If the registration below fails, it stays without a
    // decoder and InsertPacket rejects its packets until a later AddCodec succeeds.
    decoders_.erase(it);
  }

  // The payload type has to be unused in neteq_ at this point, which is why an old one is removed
  // above. A supplied decoder is handed over directly; otherwise the decoder kind goes in as an
  // int, to be turned into a decoder by the factory lambda.
  const int ret_val =
      audio_decoder == nullptr
          ? neteq_->RegisterPayloadType(static_cast<int>(*neteq_decoder), name, payload_type, sample_rate_hz)
          : neteq_->RegisterExternalDecoder(audio_decoder, name, payload_type, sample_rate_hz);
  if (ret_val != NetEqLite::kOK) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::AddCodec " << acm_codec_id << " " << static_cast<int>(payload_type)
                      << " channels: " << channels;
    return -1;
  }

  Decoder decoder;
  decoder.acm_codec_id = acm_codec_id;
  decoder.payload_type = payload_type;
  decoder.channels = channels;
  decoder.sample_rate_hz = sample_rate_hz;
  decoders_[payload_type] = decoder;
  return 0;
}

// Removing an unknown payload type succeeds, so callers need not check first. When neteq_ refuses
// the removal, decoders_ keeps its entry and both still agree.
int AcmReceiver::RemoveCodec(uint8_t payload_type) {
  CritScope lock(&crit_sect_);
  const auto it = decoders_.find(payload_type);
  if (it == decoders_.end()) return 0;  // nothing to remove
  if (neteq_->RemovePayloadType(payload_type) != NetEqLite::kOK) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::RemoveCodec" << static_cast<int>(payload_type);
    return -1;
  }
  // Without this reset, LastAudioCodec would go on reporting the removed codec, and its channel
  // count would still decide whether comfort noise is dropped.
  if (last_audio_decoder_ && last_audio_decoder_->payload_type == payload_type) {
    last_audio_decoder_.reset();
    last_packet_sample_rate_hz_.reset();
  }
  decoders_.erase(it);
  return 0;
}

// Clears neteq_, the map and the last speech decoder under one lock, so no InsertPacket can look
// up a payload type halfway through.
int AcmReceiver::RemoveAllCodecs() {
  CritScope lock(&crit_sect_);
  neteq_->RemoveAllPayloadTypes();
  decoders_.clear();
  last_audio_decoder_.reset();
  last_packet_sample_rate_hz_.reset();
  return 0;
}

// Starts from the codec table's entry and overwrites payload type, channels and rate with the
// registered values, which may differ from the table's. Returns -1 for an unregistered type or a
// null codec.
int AcmReceiver::DecoderByPayloadType(uint8_t payload_type, CodecInst* codec) const {
  CritScope lock(&crit_sect_);
  const Decoder* decoder = DecoderByPayloadTypeLocked(payload_type);
  if (decoder == nullptr || codec == nullptr) return -1;
  const std::optional<RentACodec::CodecId> cid = RentACodec::CodecIdFromIndex(decoder->acm_codec_id);
  // A decoder whose id has no entry in the codec table cannot be described as a CodecInst, and
  // *codec is left as it was.
  if (!cid) return -1;
  *codec = *RentACodec::CodecInstById(*cid);
  codec->pltype = decoder->payload_type;
  codec->channels = decoder->channels;
  codec->plfreq = decoder->sample_rate_hz;
  return 0;
}

// Returns copies, so the caller can walk the list without the lock while codecs are added or
// removed.
std::vector<AcmReceiver::Decoder> AcmReceiver::RegisteredDecoders() const {
  CritScope lock(&crit_sect_);
  std::vector<Decoder> result;
  for (const auto& entry : decoders_) result.push_back(entry.second);
  return result;
}

// neteq_ answers with a bool, turned here into the 0 or -1 that the other methods return.
int AcmReceiver::SetMinimumDelay(int delay_ms) { return neteq_->SetMinimumDelay(delay_ms) ? 0 : -1; }

int AcmReceiver::SetMaximumDelay(int delay_ms) { return neteq_->SetMaximumDelay(delay_ms) ? 0 : -1; }

int AcmReceiver::LeastRequiredDelayMs() const { return neteq_->LeastRequiredDelayMs(); }

void AcmReceiver::FlushBuffers() { neteq_->FlushBuffers(); }

// Empty until a speech packet has been accepted for a registered payload type, and again after
// that codec is removed.
std::optional<int> AcmReceiver::last_packet_sample_rate_hz() const {
  CritScope lock(&crit_sect_);
  return last_packet_sample_rate_hz_;
}

int AcmReceiver::last_output_sample_rate_hz() const { return neteq_->last_output_sample_rate_hz(); }

// Describes the codec of the last speech packet, not the last one registered. Returns -1 before
// such a packet has arrived, and comfort noise or telephone events do not change the answer.
int AcmReceiver::LastAudioCodec(CodecInst* codec) const {
  CritScope lock(&crit_sect_);
  if (!last_audio_decoder_ || codec == nullptr) return -1;
  const std::optional<RentACodec::CodecId> cid = RentACodec::CodecIdFromIndex(last_audio_decoder_->acm_codec_id);
  if (!cid) return -1;
  *codec = *RentACodec::CodecInstById(*cid);
  codec->pltype = last_audio_decoder_->payload_type;
  codec->channels = last_audio_decoder_->channels;
  codec->plfreq = last_audio_decoder_->sample_rate_hz;
  return 0;
}

std::optional<uint32_t> AcmReceiver::GetPlayoutTimestamp() { return neteq_->PlayoutTimestamp(); }

// Maps the NetEqLite result to 0 or -1, so callers need not know its codes.
int AcmReceiver::EnableNack(size_t max_nack_list_size) {
  return neteq_->EnableNack(max_nack_list_size) == NetEqLite::kOK ? 0 : -1;
}

void AcmReceiver::DisableNack() { neteq_->DisableNack(); }

std::vector<uint16_t> AcmReceiver::GetNackList(int64_t round_trip_time_ms) const {
  return neteq_->GetNackList(round_trip_time_ms);
}

// Copies field by field because the two structs name their members differently; addedSamples, for
// instance, takes added_zero_samples. A null pointer returns before neteq_ is asked.
void AcmReceiver::GetNetworkStatistics(NetworkStatistics* statistics) {
  if (statistics == nullptr) return;
  NetEqNetworkStatistics neteq_stat;
  neteq_->NetworkStatistics(&neteq_stat);
  statistics->currentBufferSize = neteq_stat.current_buffer_size_ms;
  statistics->preferredBufferSize = neteq_stat.preferred_buffer_size_ms;
  statistics->jitterPeaksFound = neteq_stat.jitter_peaks_found;
  statistics->currentPacketLossRate = neteq_stat.packet_loss_rate;
  statistics->currentDiscardRate = neteq_stat.discard_rate;
  statistics->currentExpandRate = neteq_stat.expand_rate;
  statistics->currentSpeechExpandRate = neteq_stat.speech_expand_rate;
  statistics->currentPreemptiveRate = neteq_stat.preemptive_rate;
  statistics->currentAccelerateRate = neteq_stat.accelerate_rate;
  statistics->currentSecondaryDecodedRate = neteq_stat.secondary_decoded_rate;
  statistics->clockDriftPPM = neteq_stat.clockdrift_ppm;
  statistics->addedSamples = neteq_stat.added_zero_samples;
  statistics->meanWaitingTimeMs = neteq_stat.mean_waiting_time_ms;
  statistics->medianWaitingTimeMs = neteq_stat.median_waiting_time_ms;
  statistics->minWaitingTimeMs = neteq_stat.min_waiting_time_ms;
  statistics->maxWaitingTimeMs = neteq_stat.max_waiting_time_ms;
}

void AcmReceiver::GetDecodingCallStatistics(AudioDecodingCallStats* stats) const {
  if (stats == nullptr) return;
  // One call fetches all the counters by value, so the fields copied below belong to the same
  // snapshot.
  const NetEqDecodingCallStats neteq_stats = neteq_->DecodingCallStatistics();
  stats->calls_to_silence_generator = neteq_stats.calls_to_silence_generator;
  stats->calls_to_neteq = neteq_stats.calls_to_neteq;
  stats->decoded_normal = neteq_stats.decoded_normal;
  stats->decoded_plc = neteq_stats.decoded_plc;
  stats->decoded_cng = neteq_stats.decoded_cng;
  stats->decoded_plc_cng = neteq_stats.decoded_plc_cng;
  stats->decoded_muted_output = neteq_stats.decoded_muted;
}

}  // namespace vesmo
