/*
 * Takes RTP packets one at a time, works out what changed in the stream and passes the payload to
 * a media-specific strategy. IncomingRtpPacket first replays frames repeated in the header; each
 * packet then goes through ProcessRtpPacket, which checks SSRC, payload type and CSRCs, has the
 * strategy parse the payload, and records the stream position last. The SSRC and payload type
 * checks both rely on the registry's last received payload type, so their order decides how often
 * a decoder is set up. Stream state changes under one lock, while feedback callbacks and
 * ParseRtpPacket run after it is released.
 */
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver_impl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/source/audio_retra_red_buffer.h"

namespace vesmo {
namespace {

class NullRtpData : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, size_t, const WebRtcRTPHeader*) override { return 0; }
  bool OnRecoveredPacket(const uint8_t*, size_t) override { return true; }
};

class NullRtpFeedback : public RtpFeedback {
 public:
  int32_t OnInitializeDecoder(int8_t, const char[kPayloadNameSize], int, size_t, uint32_t) override { return 0; }
  void OnIncomingSSRCChanged(uint32_t) override {}
  void OnIncomingCSRCChanged(uint32_t, bool) override {}
};

// Swaps a null callback for a shared do-nothing object, so the code behind the factories calls
// through the pointer without testing it. The static lives until program exit and keeps no data of
// its own, so many receivers can point at it.
RtpData* OrNull(RtpData* callback) {
  static NullRtpData null_data;
  return callback ? callback : &null_data;
}

RtpFeedback* OrNull(RtpFeedback* callback) {
  static NullRtpFeedback null_feedback;
  return callback ? callback : &null_feedback;
}

// With a count of 0 the range is empty and the answer is false, so every CSRC counts as new
// against an empty old list.
bool Contains(const uint32_t* csrcs, uint8_t count, uint32_t csrc) {
  return std::find(csrcs, csrcs + count, csrc) != csrcs + count;
}

}  // namespace

std::unique_ptr<RtpReceiver> RtpReceiver::CreateVideoReceiver(Clock* clock, RtpData* incoming_payload_callback,
                                                              RtpFeedback* incoming_messages_callback,
                                                              RTPPayloadRegistry* rtp_payload_registry) {
  // The two callbacks part ways here: feedback goes to the receiver itself, the payload sink to
  // the strategy, which the receiver then owns.
  return std::make_unique<RtpReceiverImpl>(clock, OrNull(incoming_messages_callback), rtp_payload_registry,
                                           RTPReceiverStrategy::CreateVideoStrategy(OrNull(incoming_payload_callback)));
}

std::unique_ptr<RtpReceiver> RtpReceiver::CreateAudioReceiver(Clock* clock, RtpData* incoming_payload_callback,
                                                              RtpFeedback* incoming_messages_callback,
                                                              RTPPayloadRegistry* rtp_payload_registry) {
  return std::make_unique<RtpReceiverImpl>(clock, OrNull(incoming_messages_callback), rtp_payload_registry,
                                           RTPReceiverStrategy::CreateAudioStrategy(OrNull(incoming_payload_callback)));
}

RtpReceiverImpl::RtpReceiverImpl(Clock* clock, RtpFeedback* incoming_messages_callback,
                                 RTPPayloadRegistry* rtp_payload_registry,
                                 std::unique_ptr<RTPReceiverStrategy> rtp_media_receiver)
    : clock_(clock),
      rtp_payload_registry_(rtp_payload_registry),
      rtp_media_receiver_(std::move(rtp_media_receiver)),
      cb_rtp_feedback_(incoming_messages_callback) {}

RtpReceiverImpl::~RtpReceiverImpl() = default;

// The strategy decides what comes back, and that may be null, so a caller has to know which kind
// of strategy is in use.
TelephoneEventHandler* RtpReceiverImpl::GetTelephoneEventHandler() {
  return rtp_media_receiver_->GetTelephoneEventHandler();
}

// The registry stores the type first, and the strategy hears of it only if the entry is new. Both
// steps share one hold of the lock, so CheckPayloadChanged cannot look the type up between them.
int32_t RtpReceiverImpl::RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                                uint32_t frequency, size_t channels, uint32_t rate) {
  CritScope lock(&critical_section_rtp_receiver_);
  bool created_new_payload = false;
  const int32_t result = rtp_payload_registry_->RegisterReceivePayload(payload_name, payload_type, frequency,
                                                                       channels, rate, &created_new_payload);
  if (created_new_payload && rtp_media_receiver_->OnNewPayloadTypeCreated(payload_name, payload_type, frequency) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to register payload: " << payload_name << "/" << static_cast<int>(payload_type);
    return -1;
  }
  return result;
}

int32_t RtpReceiverImpl::DeRegisterReceivePayload(int8_t payload_type) {
  CritScope lock(&critical_section_rtp_receiver_);
  return rtp_payload_registry_->DeRegisterReceivePayload(payload_type);
}

bool RtpReceiverImpl::IncomingRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload, size_t payload_length,
                                        PayloadUnion payload_specific, bool in_order) {
  // Both the flag and a non-empty list are needed for unpacking; any other packet takes the direct
  // path with its header untouched.
  if (!rtp_header.extension.hasRedAudio || rtp_header.extension.redAudioPayloads.empty()) {
    return ProcessRtpPacket(rtp_header, payload, payload_length, payload_specific, in_order);
  }
  // Earlier frames repeated in the header go first, oldest first, as the
  // packets they came in; the carrier follows without its redundancy.
  AudioRetraRedBuffer unpacker;
  // No payload is passed for the carrier, because this buffer serves just to rebuild the earlier
  // frames; the carrier is processed from the caller's own bytes below.
  unpacker.InsertUnpacked(rtp_header, nullptr, 0, AudioRetraRedBuffer::kDefaultFrameStep);
  RTPHeader rebuilt;
  std::vector<uint8_t> bytes;
  // Each popped buffer holds a whole packet, header included, so the payload starts headerLength
  // bytes in. Results are ignored: a refused old frame must not stop the carrier. Passing in_order
  // as false keeps the stream position in place, so with a carrier at timestamp 96000 and a step
  // of 480, the frames at 95040 and 95520 never become the reported timestamp.
  while (unpacker.PopOldest(&rebuilt, &bytes) == 0) {
    ProcessRtpPacket(rebuilt, bytes.data() + rebuilt.headerLength, bytes.size() - rebuilt.headerLength,
                     payload_specific, /*in_order=*/false);
  }
  // The incoming header is const, so a copy is edited. Clearing the list and both flags makes the
  // sink see an ordinary fresh packet, not a recovered one.
  RTPHeader carrier = rtp_header;
  carrier.extension.redAudioPayloads.clear();
  carrier.extension.hasRedAudio = false;
  carrier.extension.isRedRecovered = false;
  return ProcessRtpPacket(carrier, payload, payload_length, payload_specific, in_order);
}

bool RtpReceiverImpl::ProcessRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload, size_t payload_length,
                                       PayloadUnion payload_specific, bool in_order) {
  // Has to come before CheckPayloadChanged, which overwrites the registry's last payload type.
  // Take PCMU (0) on SSRC 7, then PCMA (8) on SSRC 9: here 8 differs from 0, so the decoder is
  // left to the later check. In the reverse order the last type would already be 8 and the decoder
  // would be set up twice.
  CheckSSRCChanged(rtp_header);

  // An empty payload has no byte to read, so 0 is used in its place.
  const int8_t first_payload_byte = payload_length > 0 ? static_cast<int8_t>(payload[0]) : 0;
  bool is_red = false;
  if (CheckPayloadChanged(rtp_header, first_payload_byte, &is_red, &payload_specific) == -1) {
    // An empty packet of any payload type only keeps the path alive.
    if (payload_length == 0) return true;
    RTC_LOG(LS_WARNING) << "Receiving invalid payload type.";
    return false;
  }

  WebRtcRTPHeader webrtc_rtp_header;
  webrtc_rtp_header.header = rtp_header;
  // Reached only for an accepted payload type, so a refused packet leaves the CSRC list alone,
  // although its SSRC has already been taken over.
  CheckCSRC(webrtc_rtp_header);

  const size_t payload_data_length =
      payload_length > rtp_header.paddingLength ? payload_length - rtp_header.paddingLength : 0;

  bool is_first_packet_in_frame = false;
  {
    CritScope lock(&critical_section_rtp_receiver_);
    if (HaveReceivedFrame()) {
      // A frame starts where the sequence runs on without a gap and the timestamp changes. The
      // cast makes 65535 + 1 wrap to 0. After a gap, say 10 then 12, the answer is false even with
      // a new timestamp, since the lost packet may have begun the frame.
      is_first_packet_in_frame = static_cast<uint16_t>(last_received_sequence_number_ + 1) ==
                                     rtp_header.sequenceNumber &&
                                 last_received_timestamp_ != rtp_header.timestamp;
    } else {
      is_first_packet_in_frame = true;
    }
  }

  // Runs without the lock and before the position is updated, so a sink that asks for the
  // timestamp during this call still gets the previous packet's value. A negative result ends
  // processing with the position unchanged.
  const int32_t ret_val =
      rtp_media_receiver_->ParseRtpPacket(&webrtc_rtp_header, payload_specific, is_red, payload, payload_length,
                                          clock_->TimeInMilliseconds(), is_first_packet_in_frame);
  if (ret_val < 0) return false;

  {
    CritScope lock(&critical_section_rtp_receiver_);
    last_receive_time_ = clock_->TimeInMilliseconds();
    last_received_payload_length_ = payload_data_length;
    // Late and rebuilt packets skip this, so the next in-order packet is still compared with the
    // last in-order one.
    if (in_order) {
      // The frame time moves only together with the timestamp, so further packets of the same
      // frame leave it as it was.
      if (last_received_timestamp_ != rtp_header.timestamp) {
        last_received_timestamp_ = rtp_header.timestamp;
        last_received_frame_time_ms_ = clock_->TimeInMilliseconds();
      }
      last_received_sequence_number_ = rtp_header.sequenceNumber;
    }
  }
  return true;
}

// Takes no lock itself; callers must already hold it.
bool RtpReceiverImpl::HaveReceivedFrame() const { return last_received_frame_time_ms_ >= 0; }

// Handles a switch to another SSRC. What the callbacks need is copied to locals under the lock,
// and the callbacks run after its release.
void RtpReceiverImpl::CheckSSRCChanged(const RTPHeader& rtp_header) {
  bool re_initialize_decoder = false;
  char payload_name[kPayloadNameSize] = {};
  size_t channels = 1;
  uint32_t rate = 0;
  {
    CritScope lock(&critical_section_rtp_receiver_);
    if (ssrc_ == rtp_header.ssrc) return;
    // Forgets the old stream's position, so the new stream's first packet counts as the start of a
    // frame whatever its sequence number.
    last_received_timestamp_ = 0;
    last_received_sequence_number_ = 0;
    last_received_frame_time_ms_ = -1;
    // The same codec on the new stream: its decoder starts afresh.
    if (static_cast<int>(rtp_header.payloadType) == rtp_payload_registry_->last_received_payload_type()) {
      if (const auto payload = rtp_payload_registry_->PayloadTypeToPayload(rtp_header.payloadType)) {
        re_initialize_decoder = true;
        std::memcpy(payload_name, payload->name, kPayloadNameSize);
        if (payload->audio) {
          channels = payload->typeSpecific.Audio.channels;
          rate = payload->typeSpecific.Audio.rate;
        }
      }
    }
    // Set in the same hold of the lock as the reset above, so no reader can pair the new SSRC with
    // the old stream's frame time.
    ssrc_ = rtp_header.ssrc;
  }

  cb_rtp_feedback_->OnIncomingSSRCChanged(rtp_header.ssrc);
  // With an unchanged payload type, CheckPayloadChanged returns early and would not set up a
  // decoder, so it is done here. A failure is logged and the packet still goes on.
  if (re_initialize_decoder &&
      cb_rtp_feedback_->OnInitializeDecoder(static_cast<int8_t>(rtp_header.payloadType), payload_name,
                                            rtp_header.payload_type_frequency, channels, rate) == -1) {
    RTC_LOG(LS_ERROR) << "Failed to create decoder for payload type: " << static_cast<int>(rtp_header.payloadType);
  }
}

// Compares the type with the last one, looks through RED to the type of its first block, lets the
// strategy veto the change, and then records the new type and sets up its decoder.
int32_t RtpReceiverImpl::CheckPayloadChanged(const RTPHeader& rtp_header, int8_t first_payload_byte, bool* is_red,
                                             PayloadUnion* specific_payload) {
  bool re_initialize_decoder = false;
  char payload_name[kPayloadNameSize] = {};
  int8_t payload_type = static_cast<int8_t>(rtp_header.payloadType);
  {
    CritScope lock(&critical_section_rtp_receiver_);
    const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
    if (payload_type == last_received_payload_type) {
      // Same type as before: the stored specifics replace the caller's, and no callback is made.
      rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
      return 0;
    }
    const int8_t red_payload_type = rtp_payload_registry_->red_payload_type();
    if (payload_type == red_payload_type) {
      // RED is judged by the codec of its first block.
      payload_type = static_cast<int8_t>(first_payload_byte & 0x7F);
      *is_red = true;
      // RED inside RED is refused. The top bit of a block header says whether more blocks follow,
      // so the mask turns 0x88 into type 8.
      if (payload_type == red_payload_type) return -1;
      if (payload_type == last_received_payload_type) {
        rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
        return 0;
      }
    }

    bool should_discard_changes = false;
    rtp_media_receiver_->CheckPayloadChanged(payload_type, specific_payload, &should_discard_changes);
    // Leaves before the last type is overwritten. That is how PCMU, comfort noise, PCMU sets up
    // one decoder: the third packet still matches the first.
    if (should_discard_changes) return 0;

    const auto payload = rtp_payload_registry_->PayloadTypeToPayload(payload_type);
    // An unknown type leaves the registry's last type as it was, so the known codec can resume
    // without a new decoder.
    if (!payload) return -1;
    std::memcpy(payload_name, payload->name, kPayloadNameSize);
    rtp_payload_registry_->set_last_received_payload_type(payload_type);
    rtp_media_receiver_->SetLastMediaSpecificPayload(payload->typeSpecific);
    *specific_payload = payload->typeSpecific;
    re_initialize_decoder = true;
    // Video keeps its decoder while the media codec stays the same.
    if (!payload->audio && rtp_payload_registry_->ReportMediaPayloadType(payload_type)) re_initialize_decoder = false;
  }
  // Calls out with the lock released, using the copied name and type.
  if (re_initialize_decoder &&
      rtp_media_receiver_->InvokeOnInitializeDecoder(cb_rtp_feedback_, payload_type, payload_name,
                                                     *specific_payload) == -1) {
    return -1;
  }
  return 0;
}

// Swaps the stored CSRC list for the packet's under the lock, then reports the differences from
// local copies. Additions go first: {1, 2} followed by {2, 3} reports 3 as added, then 1 as
// removed.
void RtpReceiverImpl::CheckCSRC(const WebRtcRTPHeader& rtp_header) {
  uint32_t old_csrcs[kRtpCsrcSize] = {};
  uint32_t new_csrcs[kRtpCsrcSize] = {};
  uint8_t old_count = 0;
  const uint8_t new_count = std::min<uint8_t>(rtp_header.header.numCSRCs, kRtpCsrcSize);
  {
    CritScope lock(&critical_section_rtp_receiver_);
    // When the strategy declines, the stored list stays too, so the next reporting packet is
    // compared with the list from before.
    if (!rtp_media_receiver_->ShouldReportCsrcChanges(rtp_header.header.payloadType)) return;
    old_count = num_csrcs_;
    if (old_count == 0 && new_count == 0) return;
    std::copy(current_remote_csrc_, current_remote_csrc_ + old_count, old_csrcs);
    std::copy(rtp_header.header.arrOfCSRCs, rtp_header.header.arrOfCSRCs + new_count, new_csrcs);
    std::copy(new_csrcs, new_csrcs + new_count, current_remote_csrc_);
    num_csrcs_ = new_count;
  }
  for (uint8_t i = 0; i < new_count; ++i) {
    if (!Contains(old_csrcs, old_count, new_csrcs[i])) cb_rtp_feedback_->OnIncomingCSRCChanged(new_csrcs[i], true);
  }
  for (uint8_t i = 0; i < old_count; ++i) {
    if (!Contains(new_csrcs, new_count, old_csrcs[i])) cb_rtp_feedback_->OnIncomingCSRCChanged(old_csrcs[i], false);
  }
}

// Returns false and leaves the output untouched while no frame time is recorded, both at the start
// and after an SSRC change.
bool RtpReceiverImpl::Timestamp(uint32_t* timestamp) const {
  CritScope lock(&critical_section_rtp_receiver_);
  if (!HaveReceivedFrame()) return false;
  *timestamp = last_received_timestamp_;
  return true;
}

bool RtpReceiverImpl::LastReceivedTimeMs(int64_t* receive_time_ms) const {
  CritScope lock(&critical_section_rtp_receiver_);
  if (!HaveReceivedFrame()) return false;
  *receive_time_ms = last_received_frame_time_ms_;
  return true;
}

uint32_t RtpReceiverImpl::SSRC() const {
  CritScope lock(&critical_section_rtp_receiver_);
  return ssrc_;
}

// Fills just the first entries, as many as the returned count; the rest of the caller's array
// keeps its old contents.
int32_t RtpReceiverImpl::CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const {
  CritScope lock(&critical_section_rtp_receiver_);
  std::copy(current_remote_csrc_, current_remote_csrc_ + num_csrcs_, array_of_csrc);
  return num_csrcs_;
}

int32_t RtpReceiverImpl::Energy(uint8_t array_of_energy[kRtpCsrcSize]) const {
  return rtp_media_receiver_->Energy(array_of_energy);
}

}  // namespace vesmo
