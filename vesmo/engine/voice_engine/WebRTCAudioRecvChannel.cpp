/*
 * Receives one remote audio stream: RTP packets go in on the network side, and 10 ms frames come
 * out on the playout side. A packet is parsed, restored if it is a retransmission, split by the
 * RED unpacker and given to the RTP receiver, which calls back into this class to put the payload
 * into the coding module. Playout pulls decoded audio from that module, applies volume and pan,
 * and stamps timing. Payloads are refused until StartPlayout has run. Separate mutexes guard the
 * playout state, the volume and levels, the sync figures, the timing and the recorder.
 */
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannel.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/RecvChannelRegistry.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace ime {
namespace {

constexpr size_t kMaxLevelHistory = 200;
constexpr uint8_t kSilenceLevel = 127;
constexpr int32_t kSilenceGateChannels = 6;
constexpr int32_t kSilenceRunBeforeGate = 500;
constexpr int32_t kDevicePlayoutDelayMs = 75;
constexpr int32_t kMaxMinimumPlayoutDelayMs = 10000;
constexpr size_t kMaxNackListSize = 15;
// Restored packets are written to a buffer of this size, so longer input is refused before
// restoring.
constexpr size_t kMaxPacketLength = vesmo::RTPPayloadRegistry::kRestoreBufferSize;

// Newer in RTP timestamp order (wrap-aware).
bool IsNewerTimestamp(uint32_t timestamp, uint32_t prev) {
  // Unsigned subtraction survives the wrap: 5 against 0xFFFFFFFB gives 10, so 5 is newer. At
  // exactly half the range both directions are equally far, and the larger number wins so that the
  // two cannot each be newer than the other.
  const uint32_t diff = timestamp - prev;
  if (diff == 0x80000000u) return timestamp > prev;
  return timestamp != prev && diff < 0x80000000u;
}

// An audio level (-dBov) as a 0..10 volume figure.
uint32_t LevelToVolume(double level) {
  // The level is decibels below full scale, so 0 is loudest. The cube root spreads quiet levels
  // out: level 0 gives 10, level 60 has amplitude 0.001, whose root 0.1 gives 1, and level 127
  // rounds to 0.
  const double amplitude = std::pow(10.0, -level / 20.0);
  float value = 0.0f;
  if (amplitude != 0.0) {
    double x = std::round(65536.0 * std::cbrt(amplitude));
    if (x > 2147483647.0) x = 2147483647.0;
    value = static_cast<float>(static_cast<int32_t>(x)) / 65536.0f;
  }
  return static_cast<uint32_t>(value * 10.0f + 0.5f);
}

// Clamps before the cast, since converting an out-of-range float to int16_t is undefined: 45000
// becomes 32767. Values in range lose their fraction.
int16_t Saturate(float value) {
  if (value > 32767.0f) return 32767;
  if (value < -32768.0f) return -32768;
  return static_cast<int16_t>(value);
}

}  // namespace

// Builds the receive chain around borrowed RTP module and statistics objects, either of which may
// be null. A null clock selects the real-time one. The RTP receiver gets this object as both of
// its callbacks, so payloads, decoder changes and SSRC changes come back here. A coding module
// passed in is used as it is, without the default settings below.
WebRTCAudioRecvChannel::WebRTCAudioRecvChannel(int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp,
                                               vesmo::ReceiveStatistics* receive_statistics, vesmo::Clock* clock,
                                               std::unique_ptr<vesmo::AudioCodingModule> coding_module)
    : channel_id_(channel_id),
      rtp_rtcp_(rtp_rtcp),
      receive_statistics_(receive_statistics),
      clock_(clock != nullptr ? clock : vesmo::Clock::GetRealTimeClock()),
      payload_registry_(std::make_unique<vesmo::RTPPayloadRegistry>(vesmo::RTPPayloadStrategy::CreateStrategy(true))),
      isac_factory_([]() -> std::unique_ptr<vesmo::AudioDecoder> { return nullptr; }),
      ntp_estimator_(clock_),
      recorder_id_(channel_id + 1026) {
  rtp_receiver_ = vesmo::RtpReceiver::CreateAudioReceiver(clock_, this, this, payload_registry_.get());
  telephone_event_handler_ = rtp_receiver_->GetTelephoneEventHandler();
  rtp_header_parser_ = vesmo::RtpHeaderParser::Create();
  popped_bytes_.reserve(kMaxPacketLength);
  RTC_LOG(LS_INFO) << "WebRTCAudioRecvChannel" << ": " << Tag();

  if (coding_module) {
    coding_module_ = std::move(coding_module);
  } else {
    vesmo::AudioCodingModule::Config config;
    config.id = channel_id_;
    config.clock = clock_;
    config.receiver.sample_rate_hz = 16000;
    config.receiver.enable_post_decode_vad = true;
    config.receiver.max_packets_in_buffer = 50;
    config.receiver.max_delay_ms = 2000;
    coding_module_ = vesmo::AudioCodingModule::Create(config);
  }
  coding_module_->EnableNack(kMaxNackListSize);
  // Registered last, so that a lookup never finds a channel without its
  // coding module.
  RecvChannelRegistry::Insert(channel_id_, this);
}

// Erase waits for the registry lock, so a call running through WithChannel ends first and later
// lookups find nothing; just then may the members go. The statistics proxy is known to the RTP
// module by raw pointer, so it is deregistered before it is destroyed with this object.
WebRTCAudioRecvChannel::~WebRTCAudioRecvChannel() {
  RTC_LOG(LS_INFO) << "~WebRTCAudioRecvChannel" << ": " << Tag();
  StopPlayout();
  red_unpacker_.Clear();
  RecvChannelRegistry::Erase(channel_id_, this);
  if (rtcp_statistics_proxy_ && rtp_rtcp_ != nullptr)
    rtp_rtcp_->DeregisterRtcpStatisticsCallback(rtcp_statistics_proxy_.get());
}

std::string WebRTCAudioRecvChannel::Tag() const {
  std::ostringstream out;
  out << ", this:0X" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(this);
  return out.str();
}

// The count switches the silence gate in AddLevelAndPassGate, which reads it under the same lock.
void WebRTCAudioRecvChannel::SetRecvChannelCount(int32_t count) {
  std::lock_guard<std::mutex> guard(volume_lock_);
  recv_channel_count_ = count;
}

// Registers a codec with both the RTP receiver and the coding module, or removes it from both when
// payload_type is -1. For removal the payload type is looked up from the codec's name, clock,
// channels and rate; for registration it comes from codec.pltype, not from the argument.
int32_t WebRTCAudioRecvChannel::SetRecvCodecPayload(int32_t payload_type, const vesmo::CodecInst& codec) {
  RTC_LOG(LS_INFO) << "SetRecvCodecPayload" << ": " << Tag();
  if (playout_state_.load() == kStatePlaying) {
    RTC_LOG(LS_ERROR) << "Can not set the recv codec when starting." << Tag();
    return 0;
  }
  // A negative rate would turn into a huge unsigned number; -1 would become 4294967295.
  const uint32_t rate = codec.rate < 0 ? 0u : static_cast<uint32_t>(codec.rate);
  if (payload_type == -1) {
    int8_t registered = -1;
    if (payload_registry_->ReceivePayloadType(codec.plname, static_cast<uint32_t>(codec.plfreq), codec.channels,
                                              rate, &registered) != 0) {
      RTC_LOG(LS_ERROR) << "Get payload from rtp playload registery module failed." << Tag();
      return -1;
    }
    if (rtp_receiver_->DeRegisterReceivePayload(registered) != 0) {
      RTC_LOG(LS_ERROR) << "RTP/RTCP-module deregistration failed." << Tag();
      return -1;
    }
    if (coding_module_->UnregisterReceiveCodec(static_cast<uint8_t>(registered)) != 0) {
      RTC_LOG(LS_ERROR) << "ACM deregistration failed." << Tag();
      return -1;
    }
    return 0;
  }

  const int8_t record_type = static_cast<int8_t>(codec.pltype);
  if (rtp_receiver_->RegisterReceivePayload(codec.plname, record_type, static_cast<uint32_t>(codec.plfreq),
                                            codec.channels, rate) != 0) {
    // An earlier registration of this payload type with other parameters can block the new one, so
    // it is removed and the registration tried once more. The coding module gets the same
    // treatment below.
    rtp_receiver_->DeRegisterReceivePayload(record_type);
    if (rtp_receiver_->RegisterReceivePayload(codec.plname, record_type, static_cast<uint32_t>(codec.plfreq),
                                              codec.channels, rate) != 0) {
      RTC_LOG(LS_ERROR) << "RTP/RTCP-module registration failed." << Tag();
      return -1;
    }
  }
  if (coding_module_->RegisterReceiveCodec(codec, isac_factory_) != 0) {
    coding_module_->UnregisterReceiveCodec(static_cast<uint8_t>(codec.pltype));
    if (coding_module_->RegisterReceiveCodec(codec, isac_factory_) != 0) {
      RTC_LOG(LS_ERROR) << "ACM registration failed." << Tag();
      return -1;
    }
  }
  // Samples per packet, which DeliverPacket passes to the RED unpacker as the timestamp distance
  // between packets.
  rtp_timestamp_interval_.store(codec.pacsize);
  RTC_LOG(LS_INFO) << "WebRTCAudioRecvChannel::SetRecvCodecPayload" << " ,set audio RtpTimeStampInterval ["
                   << codec.pacsize << " ]";
  return 0;
}

int32_t WebRTCAudioRecvChannel::SetRecvRTXConfigure(bool enable, int rtx_payload_type, uint32_t rtx_ssrc,
                                                    int associated_payload_type) {
  // The SSRC and the payload type mapping are set independently; a zero SSRC or a non-positive
  // type leaves the registry's present value alone.
  if (enable && rtx_ssrc != 0) payload_registry_->SetRtxSsrc(rtx_ssrc);
  if (rtx_payload_type > 0 && associated_payload_type > 0)
    payload_registry_->SetRtxPayloadType(rtx_payload_type, associated_payload_type);
  return 0;
}

int32_t WebRTCAudioRecvChannel::EnableReceiveRtpHeaderExtension(const std::string& uri, int id) {
  RTC_LOG(LS_INFO) << "EnableReceiveRtpHeaderExtension" << ": " << Tag();
  if (!vesmo::RtpExtension::IsSupportedForAudio(uri)) {
    RTC_LOG(LS_ERROR) << "EnableReceiveRtpHeaderExtension, unsupported extension " << uri << Tag();
    return -1;
  }
  // Accepted without registering an id with the header parser.
  if (uri == vesmo::RtpExtension::kAudioRetraRed) {
    RTC_LOG(LS_INFO) << "EnableReceiveRtpHeaderExtension" << ": "
                     << "WebRTCAudioRecvChannel::EnableReceiveRtpHeaderExtension, enable RtpExtension::kAudioRetraRed ";
    return 0;
  }
  // The range is checked before the cast, which would turn 256 into 0.
  if (id < 0 || id > 255 ||
      !rtp_header_parser_->RegisterRtpHeaderExtension(vesmo::StringToRtpExtensionType(uri), static_cast<uint8_t>(id))) {
    // Reported, not hidden: packets would otherwise lose the extension silently.
    RTC_LOG(LS_ERROR) << "EnableReceiveRtpHeaderExtension, cannot register " << uri << " under id " << id << Tag();
    return -1;
  }
  return 0;
}

// --- Playout state ----------------------------------------------------------

int32_t WebRTCAudioRecvChannel::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout" << ": " << Tag();
  // Held for the whole transition, so a start and a stop cannot interleave. InitRegister leaves
  // the state at initialised, and payloads arriving before the final store are refused by
  // OnReceivedPayloadData. Starting twice changes nothing, which keeps the discard count of the
  // running session.
  std::lock_guard<std::mutex> guard(state_lock_);
  if (playout_state_.load() == kStatePlaying) return 0;
  InitRegister();
  discarded_packets_.store(0);
  playout_state_.store(kStatePlaying);
  return 0;
}

int32_t WebRTCAudioRecvChannel::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout" << ": " << Tag();
  std::lock_guard<std::mutex> guard(state_lock_);
  if (playout_state_.load() == kStateStopped) return 0;
  UnInitRegister();
  playout_state_.store(kStateStopped);
  return 0;
}

int32_t WebRTCAudioRecvChannel::PlayoutState() const { return playout_state_.load(); }

int32_t WebRTCAudioRecvChannel::InitRegister() {
  RTC_LOG(LS_INFO) << "InitRegister" << ": " << Tag();
  if (coding_module_->InitializeReceiver() != 0) {
    RTC_LOG(LS_ERROR) << "InitializeReceiver error." << Tag();
    return -1;
  }
  // InitializeReceiver dropped the receive codec; it comes back through
  // OnInitializeDecoder only when the receiver sees a payload type other than
  // its last one, so make it forget that one.
  payload_registry_->set_last_received_payload_type(-1);
  if (telephone_event_handler_ != nullptr) telephone_event_handler_->SetTelephoneEventForwardToDecoder(true);
  playout_state_.store(kStateInitialised);
  if (rtp_rtcp_ != nullptr) {
    // The old proxy must be deregistered before the assignment below destroys it. The new one
    // follows the module's present SSRC and starts its jitter maximum at 0 again.
    if (rtcp_statistics_proxy_) rtp_rtcp_->DeregisterRtcpStatisticsCallback(rtcp_statistics_proxy_.get());
    rtcp_statistics_proxy_ = std::make_unique<RtcpStatisticsProxy>(rtp_rtcp_->SSRC());
    rtp_rtcp_->RegisterRtcpStatisticsCallback(rtcp_statistics_proxy_.get());
  }
  return 0;
}

// Ends a running recording and detaches the statistics proxy. The proxy object is kept, so
// GetRecvJitter still reports the last figures after a stop.
int32_t WebRTCAudioRecvChannel::UnInitRegister() {
  RTC_LOG(LS_INFO) << "UnInitRegister" << ": " << Tag();
  {
    std::lock_guard<std::mutex> guard(file_lock_);
    if (recording_ && output_file_recorder_) {
      output_file_recorder_->StopRecording();
      output_file_recorder_->RegisterCallback(nullptr);
      output_file_recorder_.reset();
    }
    recording_ = false;
  }
  if (rtcp_statistics_proxy_ && rtp_rtcp_ != nullptr)
    rtp_rtcp_->DeregisterRtcpStatisticsCallback(rtcp_statistics_proxy_.get());
  return 0;
}

// --- Packet path ------------------------------------------------------------

int32_t WebRTCAudioRecvChannel::ReceivedRTPPacket(const uint8_t* packet, size_t length, int64_t /*arrival_time_ms*/) {
  // Comes first, because UpdatePacketDelay measures the packet's distance from the playout
  // position taken here.
  UpdatePlayoutTimestamp();
  const int32_t result = DeliverPacket(packet, length);
  // Whatever became of this packet, losses seen earlier are still asked for.
  SendNackList();
  return result;
}

// Parses one packet, queues what it unpacks to, then drains the queue oldest first. An unparsable
// packet or a failed restore gives -1 at once. After that, -1 means that at least one queued
// packet had a payload type without a known clock rate; the others are still handled. Refusals
// further down, in the RTX or receiver step, do not show in the result.
int32_t WebRTCAudioRecvChannel::DeliverPacket(const uint8_t* packet, size_t length) {
  vesmo::RTPHeader header;
  if (packet == nullptr || !rtp_header_parser_->Parse(packet, length, &header)) {
    RTC_LOG(LS_ERROR) << "Incoming packet: invalid RTP header." << Tag();
    return -1;
  }
  // Statistics count the size as it arrived, while length may be replaced by the restored size
  // below.
  const size_t received_length = length;

  // A RED packet that came over RTX is restored first, since the unpacker needs the original
  // header and payload. The header is then parsed again from the restored bytes.
  if (header.extension.hasRedAudio && header.extension.isRedRecovered && payload_registry_->IsRtx(header)) {
    size_t restored_length = length;
    if (!HandleRedCompoundPacket(packet, &restored_length, header)) {
      restore_buffer_in_use_ = false;
      return -1;
    }
    restore_buffer_in_use_ = true;
    packet = restore_buffer_;
    length = restored_length;
    header.Reset();
    if (!rtp_header_parser_->Parse(packet, length, &header)) {
      RTC_LOG(LS_ERROR) << "Incoming compound packet: invalid RTP header." << Tag();
      restore_buffer_in_use_ = false;
      return -1;
    }
  }

  red_unpacker_.InsertUnpacked(header, packet, length, rtp_timestamp_interval_.load());
  // The loop below works on popped_bytes_, so HandleRtxPacket may now write to the restore buffer.
  // With the flag still set it would drop every RTX packet.
  restore_buffer_in_use_ = false;

  // A refused payload is skipped on its own: leaving the rest queued would
  // hold every later packet back behind it.
  int32_t result = 0;
  while (red_unpacker_.PopOldest(&popped_header_, &popped_bytes_) == 0) {
    vesmo::RTPHeader& h = popped_header_;
    const bool is_rtx = payload_registry_->IsRtx(h);
    // An RTX packet carries its own payload type, which has no clock of its
    // own; its media clock is checked once it is restored.
    if (!is_rtx) {
      h.payload_type_frequency = payload_registry_->GetPayloadTypeFrequency(h.payloadType);
      if (h.payload_type_frequency < 0) {
        RTC_LOG(LS_ERROR) << "Get payload freq from payload type fail." << Tag();
        result = -1;
        continue;
      }
    }
    vesmo::StreamStatistician* statistician =
        receive_statistics_ != nullptr ? receive_statistics_->GetStatistician(h.ssrc) : nullptr;
    // Asked before IncomingPacket, which moves the statistician on to this packet.
    const bool in_order = statistician != nullptr && statistician->IsPacketInOrder(h.sequenceNumber);
    // RTX packets and RED recoveries stay out of the receive statistics, so that repaired losses
    // still count as losses.
    if (!is_rtx && !h.extension.isRedRecovered && receive_statistics_ != nullptr) {
      // With RTX on, retransmissions have their own stream. Without it they come back in the media
      // stream, so a late packet is checked against the round trip time to tell a retransmission
      // from reordering.
      bool retransmitted = false;
      if (!in_order && statistician != nullptr && !payload_registry_->RtxEnabled())
        retransmitted = statistician->IsRetransmitOfOldPacket(h, RemoteRtt());
      receive_statistics_->IncomingPacket(h, received_length, retransmitted);
    }
    payload_registry_->SetIncomingPayloadType(h);

    if (h.extension.hasAudioLevel && !AddLevelAndPassGate(h.extension.audioLevel)) continue;

    if (is_rtx) {
      HandleRtxPacket(popped_bytes_.data(), popped_bytes_.size(), h);
    } else {
      vesmo::PayloadUnion specifics;
      // A header longer than the data would make the unsigned payload size wrap.
      if (h.headerLength <= popped_bytes_.size() && payload_registry_->FindPayload(h.payloadType, &specifics)) {
        rtp_receiver_->IncomingRtpPacket(h, popped_bytes_.data() + h.headerLength,
                                         popped_bytes_.size() - h.headerLength, specifics, in_order);
      }
    }
  }
  return result;
}

void WebRTCAudioRecvChannel::SendNackList() {
  if (rtp_rtcp_ == nullptr) return;
  const std::vector<uint16_t> nack_list = coding_module_->GetNackList(RemoteRtt());
  if (!nack_list.empty())
    rtp_rtcp_->SendNACK(remote_ssrc_.load(), nack_list.data(), static_cast<uint16_t>(nack_list.size()));
}

// Records the level and decides whether the packet goes on. level_sum_ always equals the sum of
// the history, so the average needs no loop; it truncates, so 30 and 41 give 35. With six or more
// receive channels, 500 silent packets in a row pass and the 501st and later ones are dropped
// until another level resets the run. Dropped packets still count in the levels. With fewer
// channels everything passes and the run is left as it was.
bool WebRTCAudioRecvChannel::AddLevelAndPassGate(uint8_t level) {
  std::lock_guard<std::mutex> guard(volume_lock_);
  while (level_history_.size() >= kMaxLevelHistory) {
    level_sum_ -= level_history_.front();
    level_history_.pop_front();
  }
  level_history_.push_back(level);
  level_sum_ += level;
  average_level_ = static_cast<uint8_t>(level_sum_ / static_cast<int32_t>(level_history_.size()));
  if (recv_channel_count_ < kSilenceGateChannels) return true;
  if (level == kSilenceLevel) {
    ++silence_counter_;
    // Logs once per silent run, at the first dropped packet.
    if (silence_counter_ == kSilenceRunBeforeGate + 1) {
      RTC_LOG(LS_INFO)
          << "WebRTCAudioRecvChannel::ReceivedRTPPacket audio frame now start is silence, we do not process.";
    }
    return silence_counter_ <= kSilenceRunBeforeGate;
  }
  if (silence_counter_ > kSilenceRunBeforeGate)
    RTC_LOG(LS_INFO) << "WebRTCAudioRecvChannel::ReceivedRTPPacket audio frame now start is no silence.";
  silence_counter_ = 0;
  return true;
}

// Restores the packet into restore_buffer_ and replaces *length by the restored size. The in-use
// flag is just checked here; DeliverPacket sets and clears it, because it goes on reading the
// buffer after the return.
bool WebRTCAudioRecvChannel::HandleRedCompoundPacket(const uint8_t* packet, size_t* length,
                                                     const vesmo::RTPHeader& header) {
  if (*length > kMaxPacketLength || *length < header.headerLength) return false;
  if (restore_buffer_in_use_) {
    RTC_LOG(LS_ERROR) << "HandleRedCompoundPacket Multiple RTX headers detected, dropping packet." << Tag();
    return false;
  }
  if (!payload_registry_->RestoreOriginalPacket(restore_buffer_, packet, length, rtp_receiver_->SSRC(), header)) {
    RTC_LOG(LS_ERROR) << "HandleRedCompoundPacket Incoming RTX packet: invalid RTP header." << Tag();
    return false;
  }
  return true;
}

// Restores an RTX packet and delivers it as media. The flag stays set during OnRecoveredPacket,
// which calls back here if the restored packet is RTX again; that inner call sees the flag and
// drops it, so the recursion ends after one level and the buffer is not overwritten while being
// read. True means restored, not necessarily delivered.
bool WebRTCAudioRecvChannel::HandleRtxPacket(const uint8_t* packet, size_t length, const vesmo::RTPHeader& header) {
  if (!payload_registry_->IsRtx(header) || length > kMaxPacketLength || length < header.headerLength) return false;
  if (restore_buffer_in_use_) {
    RTC_LOG(LS_ERROR) << "Multiple RTX headers detected, dropping packet." << Tag();
    return false;
  }
  size_t restored_length = length;
  if (!payload_registry_->RestoreOriginalPacket(restore_buffer_, packet, &restored_length, rtp_receiver_->SSRC(),
                                                header)) {
    RTC_LOG(LS_ERROR) << "Incoming RTX packet: invalid RTP header." << Tag();
    return false;
  }
  restore_buffer_in_use_ = true;
  OnRecoveredPacket(restore_buffer_, restored_length);
  restore_buffer_in_use_ = false;
  return true;
}

// Looks the clock rate and payload details up again, since the restored packet has the original
// payload type. It is passed on as not in order, because it arrives after packets sent later.
bool WebRTCAudioRecvChannel::OnRecoveredPacket(const uint8_t* packet, size_t packet_length) {
  vesmo::RTPHeader header;
  if (!rtp_header_parser_->Parse(packet, packet_length, &header)) {
    RTC_LOG(LS_ERROR) << "IncomingPacket invalid RTP header." << Tag();
    return false;
  }
  header.payload_type_frequency = payload_registry_->GetPayloadTypeFrequency(header.payloadType);
  if (header.payload_type_frequency < 0) return false;
  if (payload_registry_->IsRtx(header)) return HandleRtxPacket(packet, packet_length, header);
  vesmo::PayloadUnion specifics;
  if (!payload_registry_->FindPayload(header.payloadType, &specifics)) return false;
  return rtp_receiver_->IncomingRtpPacket(header, packet + header.headerLength, packet_length - header.headerLength,
                                          specifics, false);
}

// Called by the RTP receiver with a bare payload. Outside playout the payload is refused and
// counted as discarded; with receiving switched off it is dropped quietly, with 0 and no count.
// The delay figures are updated just for payloads the coding module took.
int32_t WebRTCAudioRecvChannel::OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                                      const vesmo::WebRtcRTPHeader* rtp_header) {
  if (playout_state_.load() != kStatePlaying) {
    RTC_LOG(LS_ERROR) << "Media state is not start status." << Tag();
    discarded_packets_.fetch_add(1);
    return -1;
  }
  if (!receiving_.load()) return 0;
  if (coding_module_->IncomingPacket(payload_data, payload_size, *rtp_header) != 0) {
    RTC_LOG(LS_ERROR) << "Audio Codec Error." << Tag();
    return -1;
  }
  UpdatePacketDelay(rtp_header->header.timestamp);
  return 0;
}

// Measures how far the packet lies ahead of the playout position and how far from the previous
// packet. At 48000 Hz a millisecond is 48 ticks: with playout at 96000, the previous packet at
// 100800 and this one at 101760, it is 5760 ticks or 120 ms ahead, and the packet spacing is 960
// ticks or 20 ms.
void WebRTCAudioRecvChannel::UpdatePacketDelay(uint32_t rtp_timestamp) {
  const int32_t frequency = GetPlayoutFrequency();
  const uint32_t step = frequency >= 1000 ? static_cast<uint32_t>(frequency / 1000) : 0;
  const uint32_t jb = jitter_buffer_playout_timestamp_;
  if (step == 0) {
    previous_packet_timestamp_ = rtp_timestamp;
    return;
  }
  const uint32_t ahead = rtp_timestamp - jb;
  const uint32_t diff_ms = ahead / step;
  // A packet behind the playout position, or more than 20 seconds ahead, says nothing useful about
  // the buffer. It just becomes the reference for the next spacing.
  if (!IsNewerTimestamp(rtp_timestamp, jb) || diff_ms > 20000) {
    previous_packet_timestamp_ = rtp_timestamp;
    return;
  }
  const uint16_t candidate = static_cast<uint16_t>((rtp_timestamp - previous_packet_timestamp_) / step);
  previous_packet_timestamp_ = rtp_timestamp;
  // Less than a millisecond would enter the average as 0, the value that marks it as unset.
  if (ahead < step) return;
  std::lock_guard<std::mutex> guard(sync_lock_);
  // Gaps after loss or a pause, say 200 ms, are not a packet length, so the last plausible value
  // is kept.
  if (candidate >= 20 && candidate <= 60) packet_delay_ms_ = candidate;
  // The first sample is taken whole; later ones weigh one eighth. An average of 80000 us and a new
  // 120 ms give (560000 + 120000 + 500) / 8 = 85062.
  if (average_jitter_buffer_delay_us_ == 0)
    average_jitter_buffer_delay_us_ = diff_ms * 1000;
  else
    average_jitter_buffer_delay_us_ = (average_jitter_buffer_delay_us_ * 7 + diff_ms * 1000 + 500) / 8;
}

void WebRTCAudioRecvChannel::UpdatePlayoutTimestamp() {
  uint32_t jb = 0;
  // 0 stands for no playout position yet, and GetPlayoutTimestamp turns it into -1. Otherwise the
  // device delay is taken off to get the sample being heard: at 48000 Hz, 75 ms are 3600 ticks, so
  // 96000 becomes 92400.
  if (coding_module_->PlayoutTimestamp(&jb) != 0) jb = 0;
  jitter_buffer_playout_timestamp_ = jb;
  const int32_t frequency = GetPlayoutFrequency();
  std::lock_guard<std::mutex> guard(sync_lock_);
  playout_rtp_timestamp_ = jb == 0 ? 0 : jb - static_cast<uint32_t>(kDevicePlayoutDelayMs * (frequency / 1000));
  playout_delay_ms_ = kDevicePlayoutDelayMs;
}

// The RTP clock rate for timestamp arithmetic, which can differ from the decoder's sample rate:
// G722 samples at 16000 Hz but its RTP clock runs at 8000, and Opus always uses 48000.
int32_t WebRTCAudioRecvChannel::GetPlayoutFrequency() const {
  int32_t frequency = coding_module_->PlayoutFrequency();
  vesmo::CodecInst codec;
  if (coding_module_->ReceiveCodec(&codec) == 0) {
    if (strcasecmp(codec.plname, "G722") == 0) frequency = 8000;
    else if (strcasecmp(codec.plname, "opus") == 0) frequency = 48000;
  }
  return frequency;
}

// The higher of the two rates, so that neither the received nor the played signal loses bandwidth.
// The id is just logged.
int32_t WebRTCAudioRecvChannel::NeededFrequency(int32_t id) const {
  RTC_LOG(LS_INFO) << "NeededFrequency" << ": " << "id[" << id << "].";
  return std::max(coding_module_->ReceiveFrequency(), coding_module_->PlayoutFrequency());
}

// 0 stands for unknown: no RTP module, or no round trip measured for the remote SSRC yet.
int64_t WebRTCAudioRecvChannel::RemoteRtt() const {
  if (rtp_rtcp_ == nullptr) return 0;
  int64_t rtt = 0, avg = 0, min = 0, max = 0;
  if (rtp_rtcp_->RTT(remote_ssrc_.load(), &rtt, &avg, &min, &max) != 0) return 0;
  return rtt;
}

// --- Playout ------------------------------------------------------------------

int32_t WebRTCAudioRecvChannel::GetAudioFrame(vesmo::AudioFrame* frame) {
  if (coding_module_->PlayoutData10Ms(frame->sample_rate_hz_, frame) != 0) {
    RTC_LOG(LS_ERROR) << "Get Audio Frame Failed." << Tag();
    return -1;
  }
  frame->id_ &= 0xFFFF;

  if (frame->num_channels_ == 1 && frame->samples_per_channel_ * 2 <= vesmo::AudioFrame::kMaxDataSizeSamples) {
    if (!frame->muted()) {
      int16_t* data = frame->mutable_data();
      // Spreads mono to stereo in place, from the end. Going forward, sample 0 would be copied
      // over sample 1 before that was read. A muted frame has no samples to copy and just gets the
      // new channel count.
      for (size_t i = frame->samples_per_channel_; i-- > 0;) {
        data[2 * i + 1] = data[i];
        data[2 * i] = data[i];
      }
    }
    frame->num_channels_ = 2;
  }

  float gain, left, right;
  {
    // Copied out so that the lock is not held during the sample loops.
    std::lock_guard<std::mutex> guard(volume_lock_);
    gain = output_gain_;
    left = pan_left_;
    right = pan_right_;
  }
  if (!frame->muted()) {
    const size_t samples = frame->samples_per_channel_ * frame->num_channels_;
    // A gain within one percent of 1 is skipped. Gain and pan each clamp on their own: 30000 with
    // gain 2 becomes 32767, then 16383 with pan 0.5, not 30000.
    if (gain < 0.99f || gain > 1.01f) {
      int16_t* data = frame->mutable_data();
      for (size_t i = 0; i < samples; ++i) data[i] = Saturate(static_cast<float>(data[i]) * gain);
    }
    if ((left != 1.0f || right != 1.0f) && frame->num_channels_ == 2) {
      int16_t* data = frame->mutable_data();
      for (size_t i = 0; i < frame->samples_per_channel_; ++i) {
        data[2 * i] = Saturate(static_cast<float>(data[2 * i]) * left);
        data[2 * i + 1] = Saturate(static_cast<float>(data[2 * i + 1]) * right);
      }
    }
  }

  {
    // At the size cap the recorder calls RecordFileEnded from in here.
    std::lock_guard<std::mutex> guard(file_lock_);
    if (recording_ && output_file_recorder_) output_file_recorder_->RecordAudioToFile(*frame);
  }

  std::lock_guard<std::mutex> guard(timing_lock_);
  // The first nonzero timestamp becomes the zero point for elapsed time; frames before it leave
  // without timing. At 48000 Hz, a start at 1000 and a frame at 49000 give 48000 / 48 = 1000 ms.
  // Unwrapping keeps the count rising past the 32-bit limit.
  if (first_rtp_timestamp_ < 0) {
    if (frame->timestamp_ == 0) return 0;
    first_rtp_timestamp_ = timestamp_unwrapper_.Unwrap(frame->timestamp_);
  }
  const int32_t frequency = GetPlayoutFrequency();
  const int64_t unwrapped = timestamp_unwrapper_.Unwrap(frame->timestamp_);
  if (frequency >= 1000) frame->elapsed_time_ms_ = (unwrapped - first_rtp_timestamp_) / (frequency / 1000);
  frame->ntp_time_ms_ = ntp_estimator_.Estimate(frame->timestamp_);
  // Without an estimate the last known capture start is kept.
  if (frame->ntp_time_ms_ > 0) capture_start_ntp_time_ms_ = frame->ntp_time_ms_ - frame->elapsed_time_ms_;
  return 0;
}

// --- Volume and levels --------------------------------------------------------

int32_t WebRTCAudioRecvChannel::SetChannelOutputVolumeScaling(float gain) {
  RTC_LOG(LS_INFO) << "SetChannelOutputVolumeScaling" << ": " << Tag();
  std::lock_guard<std::mutex> guard(volume_lock_);
  output_gain_ = gain;
  return 0;
}

int32_t WebRTCAudioRecvChannel::GetChannelOutputVolumeScaling(float* gain) const {
  RTC_LOG(LS_INFO) << "GetChannelOutputVolumeScaling" << ": " << Tag();
  if (gain == nullptr) return -1;
  std::lock_guard<std::mutex> guard(volume_lock_);
  *gain = output_gain_;
  return 0;
}

int32_t WebRTCAudioRecvChannel::SetOutputVolumePan(float left, float right) {
  RTC_LOG(LS_INFO) << "SetOutputVolumePan" << ": " << Tag();
  std::lock_guard<std::mutex> guard(volume_lock_);
  pan_left_ = left;
  pan_right_ = right;
  return 0;
}

int32_t WebRTCAudioRecvChannel::GetOutputVolumePan(float* left, float* right) const {
  RTC_LOG(LS_INFO) << "GetOutputVolumePan" << ": " << Tag();
  if (left == nullptr || right == nullptr) return -1;
  std::lock_guard<std::mutex> guard(volume_lock_);
  *left = pan_left_;
  *right = pan_right_;
  return 0;
}

int32_t WebRTCAudioRecvChannel::GetSpeechOutputLevel(uint32_t* level) {
  if (level == nullptr) return -1;
  std::lock_guard<std::mutex> guard(volume_lock_);
  // Up to five entries, the overall average stands in; from six on, the last five are averaged.
  // Levels 20, 20, 30, 40 and 40 give 30, which is volume 3.
  if (level_history_.size() < 6) {
    *level = LevelToVolume(average_level_);
    return 0;
  }
  int32_t sum = 0;
  for (size_t i = level_history_.size() - 5; i < level_history_.size(); ++i) sum += level_history_[i];
  *level = LevelToVolume(sum / 5.0);
  return 0;
}

int32_t WebRTCAudioRecvChannel::GetSpeechOutputLevel(uint32_t* recent, uint32_t* loudest, uint32_t* quietest,
                                                     uint32_t* average) {
  if (recent == nullptr || loudest == nullptr || quietest == nullptr || average == nullptr) return -1;
  std::lock_guard<std::mutex> guard(volume_lock_);
  // Needed before the search below, whose iterators must not be dereferenced for an empty history.
  if (level_history_.empty()) {
    *recent = *loudest = *quietest = *average = 0;
    return 0;
  }
  *average = LevelToVolume(average_level_);
  const auto [min_it, max_it] = std::minmax_element(level_history_.begin(), level_history_.end());
  // Levels count down from full scale, so the smallest number is the loudest.
  loudest_level_ = *min_it;
  quietest_level_ = *max_it;
  *loudest = LevelToVolume(loudest_level_);
  *quietest = LevelToVolume(quietest_level_);
  if (level_history_.size() >= 6) {
    int32_t sum = 0;
    for (size_t i = level_history_.size() - 5; i < level_history_.size(); ++i) sum += level_history_[i];
    *recent = LevelToVolume(sum / 5.0);
  } else {
    *recent = *average;
  }
  return 0;
}

// --- Statistics ---------------------------------------------------------------

int32_t WebRTCAudioRecvChannel::GetRTPStatistics(AudioRecvChannelStatistics* stats) {
  if (stats == nullptr) return -1;
  *stats = AudioRecvChannelStatistics();
  vesmo::StreamStatistician* statistician =
      receive_statistics_ != nullptr ? receive_statistics_->GetStatistician(rtp_receiver_->SSRC()) : nullptr;
  if (statistician != nullptr) {
    vesmo::RtcpStatistics rtcp;
    // With RTCP off no report is built that would refresh the loss figures, so this query asks the
    // statistician to do it.
    const bool reset = rtp_rtcp_ != nullptr && rtp_rtcp_->RTCP() == vesmo::kRtcpOff;
    statistician->GetStatistics(&rtcp, reset);
    stats->fraction_lost = rtcp.fraction_lost;
    stats->cumulative_lost = rtcp.cumulative_lost;
    stats->extended_max_sequence_number = rtcp.extended_max_sequence_number;
    stats->jitter = rtcp.jitter;
    statistician->GetDataCounters(&stats->bytes_received, &stats->packets_received);
  }
  stats->rtt_ms = RemoteRtt();
  std::lock_guard<std::mutex> guard(timing_lock_);
  stats->capture_start_ntp_time_ms = capture_start_ntp_time_ms_;
  return 0;
}

// Converts jitter from RTP ticks to milliseconds: 960 ticks at 48000 Hz are 20 ms. Each output may
// be null. Before the first StartPlayout there is no proxy and the jitter values are 0, as they
// are for a rate below 1000 Hz, where the division would be by zero.
int32_t WebRTCAudioRecvChannel::GetRecvJitter(int32_t* jitter_ms, int32_t* max_jitter_ms,
                                              int32_t* discarded_packets) {
  const int32_t per_ms = GetPlayoutFrequency() / 1000;
  uint32_t jitter = 0, max_jitter = 0;
  if (rtcp_statistics_proxy_) {
    jitter = rtcp_statistics_proxy_->GetStats().jitter;
    max_jitter = rtcp_statistics_proxy_->GetMaxJitter();
  }
  if (jitter_ms != nullptr) *jitter_ms = per_ms > 0 ? static_cast<int32_t>(jitter / per_ms) : 0;
  if (max_jitter_ms != nullptr) *max_jitter_ms = per_ms > 0 ? static_cast<int32_t>(max_jitter / per_ms) : 0;
  if (discarded_packets != nullptr) *discarded_packets = discarded_packets_.load();
  return 0;
}

int32_t WebRTCAudioRecvChannel::GetNetworkStatistics(vesmo::NetworkStatistics* stats) {
  if (stats == nullptr) return -1;
  return coding_module_->GetNetworkStatistics(stats);
}

int32_t WebRTCAudioRecvChannel::GetDecodingCallStatistics(vesmo::AudioDecodingCallStats* stats) const {
  if (stats == nullptr) return -1;
  coding_module_->GetDecodingCallStatistics(stats);
  return 0;
}

int32_t WebRTCAudioRecvChannel::GetRoundTripTime(int64_t* rtt_ms) const {
  if (rtt_ms == nullptr || rtp_rtcp_ == nullptr) return -1;
  int64_t avg = 0, min = 0, max = 0;
  return rtp_rtcp_->RTT(remote_ssrc_.load(), rtt_ms, &avg, &min, &max);
}

// Lets the RTP module process the packet, then feeds the NTP estimator that GetAudioFrame reads
// under the same lock. The estimator needs both a round trip time and the sender's NTP time, so -1
// may just mean that these are not there yet, although the module did take the packet.
int32_t WebRTCAudioRecvChannel::ReceivedRTCPPacket(const uint8_t* packet, size_t length) {
  if (rtp_rtcp_ == nullptr || rtp_rtcp_->IncomingRtcpPacket(packet, length) != 0) return -1;
  const int64_t rtt = RemoteRtt();
  if (rtt == 0) return -1;
  uint32_t ntp_secs = 0, ntp_frac = 0, rtp_timestamp = 0;
  if (rtp_rtcp_->RemoteNTP(&ntp_secs, &ntp_frac, nullptr, nullptr, &rtp_timestamp) != 0) return -1;
  std::lock_guard<std::mutex> guard(timing_lock_);
  ntp_estimator_.Update(rtt, ntp_secs, ntp_frac, rtp_timestamp);
  return 0;
}

int32_t WebRTCAudioRecvChannel::GetRemoteRTCPData(uint32_t* ntp_secs, uint32_t* ntp_frac, uint32_t* rtp_timestamp,
                                                  uint32_t* playout_timestamp, uint32_t* jitter,
                                                  uint16_t* fraction_lost) {
  if (rtp_rtcp_ == nullptr || ntp_secs == nullptr || ntp_frac == nullptr || rtp_timestamp == nullptr) return -1;
  if (rtp_rtcp_->RemoteNTP(ntp_secs, ntp_frac, nullptr, nullptr, rtp_timestamp) != 0) return -1;
  if (playout_timestamp != nullptr) *playout_timestamp = 0;
  if (jitter == nullptr && fraction_lost == nullptr) return 0;
  std::vector<vesmo::RTCPReportBlock> blocks;
  if (rtp_rtcp_->RemoteRTCPStat(&blocks) != 0 || blocks.empty()) return -1;
  const uint32_t remote = remote_ssrc_.load();
  // Prefers the report block about the remote SSRC and falls back to the first one. The NTP
  // outputs are already written if no block is found and -1 is returned.
  const vesmo::RTCPReportBlock* chosen = &blocks.front();
  for (const auto& block : blocks) {
    if (block.sourceSSRC == remote) {
      chosen = &block;
      break;
    }
  }
  if (jitter != nullptr) *jitter = chosen->jitter;
  if (fraction_lost != nullptr) *fraction_lost = chosen->fractionLost;
  return 0;
}

int32_t WebRTCAudioRecvChannel::SetRTCP_CNAME(const std::string& cname) {
  if (rtp_rtcp_ == nullptr || rtp_rtcp_->SetCNAME(cname.c_str()) != 0) return -1;
  return 0;
}

void WebRTCAudioRecvChannel::EnableReceiving() { receiving_.store(true); }
void WebRTCAudioRecvChannel::DisableReceiving() { receiving_.store(false); }

// --- Lip sync -----------------------------------------------------------------

int32_t WebRTCAudioRecvChannel::GetPlayoutTimestamp(uint32_t* timestamp) {
  RTC_LOG(LS_INFO) << "GetPlayoutTimestamp" << ": " << Tag();
  std::lock_guard<std::mutex> guard(sync_lock_);
  if (playout_rtp_timestamp_ == 0) {
    RTC_LOG(LS_ERROR) << "Failed to retrieve timestamp." << Tag();
    return -1;
  }
  if (timestamp != nullptr) *timestamp = playout_rtp_timestamp_;
  return 0;
}

int32_t WebRTCAudioRecvChannel::SetMinimumPlayoutDelay(int32_t delay_ms) {
  RTC_LOG(LS_INFO) << "SetMinimumPlayoutDelay" << ": " << Tag();
  if (delay_ms > kMaxMinimumPlayoutDelayMs) {
    RTC_LOG(LS_ERROR) << "delayMs[" << delay_ms << "] is invalid." << Tag();
    return -1;
  }
  // Just the upper limit is checked above; a negative delay is left to the coding module to judge.
  if (coding_module_->SetMinimumPlayoutDelay(delay_ms) != 0) {
    RTC_LOG(LS_ERROR) << "SetMinimumPlayoutDelay Error." << Tag();
    return -1;
  }
  return 0;
}

// Adds buffer, packet and device delay: an average of 85062 us rounds to 85 ms, and with 20 ms
// packets and 75 ms for the device the estimate is 180. It is 0 until a packet has given an
// average.
int32_t WebRTCAudioRecvChannel::GetDelayEstimate() const {
  std::lock_guard<std::mutex> guard(sync_lock_);
  if (average_jitter_buffer_delay_us_ == 0) return 0;
  return static_cast<int32_t>((average_jitter_buffer_delay_us_ + 500) / 1000) + packet_delay_ms_ + playout_delay_ms_;
}

int32_t WebRTCAudioRecvChannel::GetLeastRequiredDelay() const { return coding_module_->LeastRequiredDelayMs(); }

// Hands out borrowed pointers. The receiver belongs to this channel and ends with it.
int32_t WebRTCAudioRecvChannel::GetRtpRtcp(vesmo::RtpRtcp** rtp_rtcp, vesmo::RtpReceiver** rtp_receiver) const {
  if (rtp_rtcp != nullptr) *rtp_rtcp = rtp_rtcp_;
  if (rtp_receiver != nullptr) *rtp_receiver = rtp_receiver_.get();
  return 0;
}

int32_t WebRTCAudioRecvChannel::PacketDelayMs() const {
  std::lock_guard<std::mutex> guard(sync_lock_);
  return packet_delay_ms_;
}

uint32_t WebRTCAudioRecvChannel::AverageJitterBufferDelayUs() const {
  std::lock_guard<std::mutex> guard(sync_lock_);
  return average_jitter_buffer_delay_us_;
}

// --- Receiver callbacks -------------------------------------------------------

int32_t WebRTCAudioRecvChannel::OnInitializeDecoder(int8_t payload_type, const char payload_name[vesmo::kPayloadNameSize],
                                                    int frequency, size_t channels, uint32_t rate) {
  // Called by the RTP receiver when the payload type changes, and after InitRegister has made it
  // forget the last one. Registers the codec with the coding module again. The packet size comes
  // from the codec table, or is 0 for a codec the table does not have.
  vesmo::CodecInst codec;
  codec.pltype = payload_type;
  std::strncpy(codec.plname, payload_name, 31);
  // strncpy adds no terminator when the name fills all 31 characters.
  codec.plname[31] = '\0';
  codec.plfreq = frequency;
  codec.channels = channels;
  codec.rate = static_cast<int>(rate);
  vesmo::CodecInst table_entry;
  codec.pacsize =
      vesmo::AudioCodingModule::Codec(codec.plname, &table_entry, frequency, channels) >= 0 ? table_entry.pacsize : 0;
  return coding_module_->RegisterReceiveCodec(codec, isac_factory_) != 0 ? -1 : 0;
}

void WebRTCAudioRecvChannel::OnIncomingSSRCChanged(uint32_t ssrc) {
  RTC_LOG(LS_INFO) << "OnIncomingSSRCChanged" << ": " << "ssrc[" << ssrc << "].";
  // Later round trip queries, NACKs and the choice of report block all use this SSRC.
  remote_ssrc_.store(ssrc);
  if (rtp_rtcp_ != nullptr) rtp_rtcp_->SetRemoteSSRC(ssrc);
}

void WebRTCAudioRecvChannel::OnIncomingCSRCChanged(uint32_t /*csrc*/, bool /*added*/) {}

// --- Playout recording --------------------------------------------------------

int32_t WebRTCAudioRecvChannel::StartRecordingPlayout(const RecordingParameters* parameters) {
  if (parameters == nullptr) {
    RTC_LOG(LS_ERROR) << "Invalid parameter paras." << Tag();
    return -1;
  }
  RTC_LOG(LS_INFO) << "StartRecordingPlayout" << ": " << "filename[" << parameters->file_name << "], maxSizeBytes["
                   << parameters->max_size_bytes << "].";
  if (parameters->codec != nullptr) RTC_LOG(LS_INFO) << "Do not need paras->codecInst.";
  // The recording format is fixed at 8000 Hz mono linear PCM in blocks of 80 samples, which is 10
  // ms; a codec given by the caller is just noted in the log.
  vesmo::CodecInst codec;
  codec.pltype = 100;
  std::strcpy(codec.plname, "L16");
  codec.plfreq = 8000;
  codec.pacsize = 80;
  codec.channels = 1;
  codec.rate = 80000;

  std::lock_guard<std::mutex> guard(file_lock_);
  // A second start leaves the running recording and its file as they are.
  if (recording_) {
    RTC_LOG(LS_ERROR) << "Audio is already recording." << Tag();
    return 0;
  }
  output_file_recorder_.reset();
  output_file_recorder_ = vesmo::FileRecorder::Create(recorder_id_, vesmo::FileFormat::kWav, parameters->max_size_bytes);
  if (!output_file_recorder_) {
    RTC_LOG(LS_ERROR) << "mOutputFileRecorderPtr is null." << Tag();
    return -1;
  }
  if (output_file_recorder_->StartRecordingAudioFile(parameters->file_name, codec) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to start file recording." << Tag();
    output_file_recorder_->StopRecording();
    output_file_recorder_.reset();
    return -1;
  }
  // Registered after the start has succeeded, so a failed start leaves no callback to this object.
  output_file_recorder_->RegisterCallback(this);
  recording_ = true;
  return 0;
}

// If the recorder cannot stop, it is kept and recording_ stays true, so the call can be repeated.
// Otherwise the callback is removed before the recorder is destroyed.
int32_t WebRTCAudioRecvChannel::StopRecordingPlayout() {
  RTC_LOG(LS_INFO) << "StopRecordingPlayout" << ": " << Tag();
  std::lock_guard<std::mutex> guard(file_lock_);
  if (!recording_) {
    RTC_LOG(LS_ERROR) << "Audio is not recording." << Tag();
    return 0;
  }
  if (output_file_recorder_ && output_file_recorder_->StopRecording() != 0) {
    RTC_LOG(LS_ERROR) << "Could not stop audio recording." << Tag();
    return -1;
  }
  if (output_file_recorder_) output_file_recorder_->RegisterCallback(nullptr);
  output_file_recorder_.reset();
  recording_ = false;
  return 0;
}

bool WebRTCAudioRecvChannel::IsRecordingPlayout() const {
  std::lock_guard<std::mutex> guard(file_lock_);
  return recording_;
}

void WebRTCAudioRecvChannel::PlayNotification(int32_t /*id*/, uint32_t /*duration_ms*/) {}
void WebRTCAudioRecvChannel::RecordNotification(int32_t /*id*/, uint32_t /*duration_ms*/) {}

void WebRTCAudioRecvChannel::PlayFileEnded(int32_t id) {
  RTC_LOG(LS_INFO) << "PlayFileEnded" << ": " << "id[" << id << "].";
  recording_ = false;
}

// Locking file_lock_ here would deadlock, as the mutex is not recursive. The recorder is still
// running this call, so it is not destroyed here; the next StartRecordingPlayout replaces it.
void WebRTCAudioRecvChannel::RecordFileEnded(int32_t id) {
  RTC_LOG(LS_INFO) << "RecordFileEnded" << ": " << "id[" << id << "].";
  // Called by the recorder from inside GetAudioFrame, which already holds
  // the file lock.
  recording_ = false;
}

}  // namespace ime
