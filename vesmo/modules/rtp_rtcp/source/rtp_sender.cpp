/*
 * Turns encoded audio or video into RTP packets and hands them to a transport, directly or by way
 * of a pacer. SendOutgoingData gives a frame to the audio or video payload sender; SendToNetwork
 * and SendRedAudioToNetwork put a packet into the history, and SendStoredMedia then sends it or
 * queues it for TimeToSendPacket. NACK answers are fetched from that same history, in RTX form
 * when this is switched on. send_critsect_ guards identity, payload types, header extensions and
 * redundancy, statistics_crit_ guards counters and bitrates, and the observers are called with
 * neither held.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_sender.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/rtc_base/helpers.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/trace_event.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender_video.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

namespace vesmo {

namespace {

// SSRCs in use by the senders of this process, so that two streams never
// draw the same one.
class SsrcDatabase {
 public:
  // The instance is never deleted, so a sender destroyed late in process shutdown can still return
  // its SSRCs here.
  static SsrcDatabase& Instance() {
    static SsrcDatabase* const db = new SsrcDatabase();
    return *db;
  }

  uint32_t CreateSsrc() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t ssrc;
    // Draw and insert share one lock, so two threads cannot both find the same value free.
    // RegisterSsrc makes no such test: a forced value is entered even when it is already taken.
    do {
      ssrc = CreateRandomNonZeroId();
    } while (ssrcs_.count(ssrc) != 0);
    ssrcs_.insert(ssrc);
    return ssrc;
  }
  void RegisterSsrc(uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mutex_);
    ssrcs_.insert(ssrc);
  }
  // One use of the SSRC ends; a value forced on two senders stays taken
  // while either holds it.
  void ReturnSsrc(uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ssrcs_.find(ssrc);
    // Erasing by iterator removes one copy; erasing by value would drop the copies of all holders.
    // If 7 is forced on two senders the set holds it twice, and after one return CreateSsrc still
    // avoids it. An unknown value is ignored.
    if (it != ssrcs_.end()) ssrcs_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::multiset<uint32_t> ssrcs_;
};

// The modulo gives 0 to kMaxInitRtpSeqNumber - 1, and the added 1 shifts the range to 1 to
// kMaxInitRtpSeqNumber.
uint16_t RandomFirstSequenceNumber() {
  return static_cast<uint16_t>(1 + CreateRandomId() % RTPSender::kMaxInitRtpSeqNumber);
}

// Counts quarter turns, so 270 degrees gives 3. A value outside the enum reaches the final return
// and counts as no rotation.
uint8_t ConvertVideoRotationToCVOByte(VideoRotation rotation) {
  switch (rotation) {
    case kVideoRotation_90:
      return 1;
    case kVideoRotation_180:
      return 2;
    case kVideoRotation_270:
      return 3;
    case kVideoRotation_0:
      break;
  }
  return 0;
}

const char* ExtensionName(RTPExtensionType type) {
  switch (type) {
    case kRtpExtensionTransmissionTimeOffset:
      return "transmission time offset";
    case kRtpExtensionAudioLevel:
      return "audio level";
    case kRtpExtensionAbsoluteSendTime:
      return "absolute send time";
    case kRtpExtensionVideoRotation:
      return "video rotation";
    case kRtpExtensionTransportSequenceNumber:
      return "transport sequence number";
    case kRtpExtensionRtpStreamId:
      return "video rid";
    case kRtpExtensionRepairedRtpStreamId:
      return "video repaired rid";
    case kRtpExtensionAlphaChannelId:
      return "alpha channel";
    case kRtpExtensionNone:
      break;
  }
  return "none";
}

bool ParseHeader(const uint8_t* packet, size_t length, RTPHeader* header) {
  return RtpUtility::RtpHeaderParser(packet, length).Parse(header);
}

}  // namespace

RTPSender::RTPSender(bool audio, Clock* clock, Transport* transport, RtpPacketSender* paced_sender,
                     TransportSequenceNumberAllocator* sequence_number_allocator,
                     TransportFeedbackObserver* transport_feedback_callback,
                     BitrateStatisticsObserver* bitrate_callback, FrameCountObserver* frame_count_observer,
                     SendSideDelayObserver* send_side_delay_observer)
    : clock_(clock),
      audio_configured_(audio),
      paced_sender_(paced_sender),
      transport_sequence_number_allocator_(sequence_number_allocator),
      transport_feedback_observer_(transport_feedback_callback),
      bitrate_callback_(bitrate_callback),
      frame_count_observer_(frame_count_observer),
      send_side_delay_observer_(send_side_delay_observer),
      transport_(transport),
      packet_history_(clock) {
  // Media and RTX are separate streams with their own numbering, hence two SSRCs and two first
  // sequence numbers. Drawing both from the database also keeps them different from each other.
  ssrc_ = SsrcDatabase::Instance().CreateSsrc();
  ssrc_rtx_ = SsrcDatabase::Instance().CreateSsrc();
  sequence_number_ = RandomFirstSequenceNumber();
  sequence_number_rtx_ = RandomFirstSequenceNumber();
  start_timestamp_ = CreateRandomId();
  // At most one of audio_ and video_ is set, and the other methods test these pointers to tell the
  // two kinds of sender apart. The payload sender receives this, so it is created last, when the
  // identity has been drawn.
  if (audio) {
    audio_ = RTPSenderAudio::Create(clock, this);
  } else {
    video_ = std::make_unique<RTPSenderVideo>(clock, this);
  }
}

RTPSender::~RTPSender() {
  // Without these returns the set would keep both values for the rest of the process, and
  // CreateSsrc would go on avoiding them.
  SsrcDatabase::Instance().ReturnSsrc(ssrc_);
  SsrcDatabase::Instance().ReturnSsrc(ssrc_rtx_);
}

// The pointer is atomic, so it can be swapped without a lock while packets go out. A send that has
// already loaded the old pointer still calls it; after a null one, sends fail in
// SendPacketToNetwork.
void RTPSender::SetTransport(Transport* transport) { transport_.store(transport); }

// ---------------------------------------------------------------- identity

uint32_t RTPSender::SSRC() const {
  CritScope lock(&send_critsect_);
  return ssrc_;
}

void RTPSender::SetSSRC(uint32_t ssrc) {
  CritScope lock(&send_critsect_);
  // Only a repeated force of the same value is skipped. Forcing the value that happens to be in
  // use already goes on, so that ssrc_forced_ gets set and later calls no longer replace the SSRC
  // by a drawn one.
  if (ssrc_ == ssrc && ssrc_forced_) return;
  ssrc_forced_ = true;
  // If the old and the new value are equal, the set loses one copy and gains one, so the count of
  // uses stays right.
  SsrcDatabase::Instance().ReturnSsrc(ssrc_);
  SsrcDatabase::Instance().RegisterSsrc(ssrc);
  ssrc_ = ssrc;
  // To a receiver a new SSRC is a new stream, so the numbering restarts too, unless
  // SetSequenceNumber has fixed it.
  if (!sequence_number_forced_) sequence_number_ = RandomFirstSequenceNumber();
}

uint32_t RTPSender::GenerateNewSSRC() {
  CritScope lock(&send_critsect_);
  // 0 tells the caller that a forced SSRC stays in place. It cannot be mistaken for a new one,
  // since drawn values are non-zero.
  if (ssrc_forced_) return 0;
  SsrcDatabase::Instance().ReturnSsrc(ssrc_);
  ssrc_ = SsrcDatabase::Instance().CreateSsrc();
  return ssrc_;
}

void RTPSender::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  CritScope lock(&send_critsect_);
  // CreateRtpHeader ORs the size of this list into the first header byte, where RTP has four bits
  // for it. The list is therefore cut to kRtpCsrcSize entries, and any surplus is dropped without
  // notice.
  csrcs_.assign(csrcs.begin(), csrcs.begin() + std::min(csrcs.size(), kRtpCsrcSize));
}

uint16_t RTPSender::SequenceNumber() const {
  CritScope lock(&send_critsect_);
  return sequence_number_;
}

void RTPSender::SetSequenceNumber(uint16_t seq) {
  CritScope lock(&send_critsect_);
  // From here on SetSSRC and SetSendingStatus leave the number alone. It still advances by one
  // with each call of BuildRtpHeader.
  sequence_number_forced_ = true;
  sequence_number_ = seq;
}

uint32_t RTPSender::Timestamp() const {
  CritScope lock(&send_critsect_);
  return timestamp_;
}

// A forced start sticks: later calls without force are ignored, while another forced one still
// replaces it. The value is the offset that BuildRtpHeader adds to each capture timestamp.
void RTPSender::SetStartTimestamp(uint32_t timestamp, bool force) {
  CritScope lock(&send_critsect_);
  if (force) {
    start_timestamp_forced_ = true;
    start_timestamp_ = timestamp;
  } else if (!start_timestamp_forced_) {
    start_timestamp_ = timestamp;
  }
}

uint32_t RTPSender::StartTimestamp() const {
  CritScope lock(&send_critsect_);
  return start_timestamp_;
}

void RTPSender::SetSendingStatus(bool enabled) {
  // Starting changes nothing; stopping draws the identity for the next start, so that a restarted
  // stream appears as a new one. Forced values survive, and a forced SSRC also keeps the sequence
  // number running on.
  if (enabled) return;
  CritScope lock(&send_critsect_);
  if (!ssrc_forced_) {
    SsrcDatabase::Instance().ReturnSsrc(ssrc_);
    ssrc_ = SsrcDatabase::Instance().CreateSsrc();
  }
  if (!sequence_number_forced_ && !ssrc_forced_) sequence_number_ = RandomFirstSequenceNumber();
}

void RTPSender::SetSendingMediaStatus(bool enabled) {
  CritScope lock(&send_critsect_);
  // While this is false, SendOutgoingData drops frames with result 0 and TimeToSendPacket reports
  // success without sending, so a pause does not look like an error.
  sending_media_ = enabled;
}

bool RTPSender::SendingMedia() const {
  CritScope lock(&send_critsect_);
  return sending_media_;
}

// ------------------------------------------------------------------- sizes

int32_t RTPSender::SetMaxPayloadLength(size_t max_payload_length) {
  // Packets fetched for sending are copied into stack buffers of kMaxPacketLength bytes, hence the
  // upper bound. A refused value leaves the old limit in force.
  if (max_payload_length < kMinMaxPayloadLength || max_payload_length > RTPPacketHistory::kMaxPacketLength) {
    RTC_LOG(LS_ERROR) << "Invalid max payload length: " << max_payload_length;
    return -1;
  }
  CritScope lock(&send_critsect_);
  max_payload_length_ = max_payload_length;
  return 0;
}

size_t RTPSender::MaxPayloadLength() const {
  CritScope lock(&send_critsect_);
  return max_payload_length_;
}

size_t RTPSender::MaxDataPayloadLength() const {
  CritScope lock(&send_critsect_);
  // RtpHeaderLength takes send_critsect_ again, so that lock has to be re-entrant. With a limit of
  // 1200, a 12-byte header, 8 bytes of extensions and RTX on, 1200 - (20 + 2) = 1178 bytes remain.
  // An overhead above the limit gives 0 instead of wrapping.
  const size_t overhead = RtpHeaderLength() + (rtx_ != kRtxOff ? kRtxHeaderSize : 0);
  return max_payload_length_ > overhead ? max_payload_length_ - overhead : 0;
}

// Reads csrcs_ without locking, so the caller must hold send_critsect_. Two CSRCs make 12 + 4 * 2
// = 20 bytes.
size_t RTPSender::FixedAndCsrcLength() const { return kFixedHeaderLength + 4 * csrcs_.size(); }

size_t RTPSender::RtpHeaderLength() const {
  CritScope lock(&send_critsect_);
  // The extension length comes from the registered extensions alone. The redundancy block is not
  // in it, as its size changes from packet to packet and is fitted into the spare room by
  // BuildRtpHeader.
  return FixedAndCsrcLength() + rtp_header_extension_map_.GetTotalLengthInBytes();
}

// ----------------------------------------------------------- payload types

int32_t RTPSender::RegisterPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                   uint32_t frequency, size_t channels, uint32_t rate) {
  {
    // A payload type keeps its first meaning. Registering the same name again succeeds, for audio
    // only with the same frequency and a matching rate. Another codec on the same number is
    // refused with -1 until DeRegisterSendPayload frees it.
    CritScope lock(&send_critsect_);
    auto it = payload_type_map_.find(payload_type);
    if (it != payload_type_map_.end()) {
      RtpUtility::Payload* payload = it->second.get();
      if (RtpUtility::StringCompare(payload->name, payload_name, kPayloadNameSize - 1)) {
        // A rate of 0 on either side matches anything: an entry with 64000 accepts a call with
        // 64000 or 0 but refuses 32000. The rate of an accepted call replaces the stored one.
        if (audio_configured_ && payload->audio && payload->typeSpecific.Audio.frequency == frequency &&
            (payload->typeSpecific.Audio.rate == rate || payload->typeSpecific.Audio.rate == 0 || rate == 0)) {
          payload->typeSpecific.Audio.rate = rate;
          return 0;
        }
        if (!audio_configured_ && !payload->audio) return 0;
      }
      return -1;
    }
  }
  // The payload sender is asked without the send lock, so the two locks are
  // never held together.
  std::unique_ptr<RtpUtility::Payload> payload;
  int32_t result = 0;
  if (audio_) {
    result = audio_->RegisterAudioPayload(payload_name, payload_type, frequency, channels, rate, &payload);
  } else {
    payload = RTPSenderVideo::CreateVideoPayload(payload_name);
  }
  if (payload) {
    CritScope lock(&send_critsect_);
    payload_type_map_[payload_type] = std::move(payload);
  }
  return result;
}

int32_t RTPSender::RegisterPayload(const CodecInst& codec) {
  char name[kPayloadNameSize] = {};
  // The copy stops one byte short of the end of the zeroed buffer, so the name is terminated even
  // when plname fills its array without a closing zero.
  std::memcpy(name, codec.plname, strnlen(codec.plname, kPayloadNameSize - 1));
  return RegisterPayload(name, static_cast<int8_t>(codec.pltype), static_cast<uint32_t>(codec.plfreq),
                         codec.channels, static_cast<uint32_t>(codec.rate));
}

int32_t RTPSender::DeRegisterSendPayload(int8_t payload_type) {
  CritScope lock(&send_critsect_);
  if (payload_type_map_.erase(payload_type) == 0) return -1;
  // Without this reset CheckPayloadType would take its shortcut for the current type and accept
  // one that is no longer in the map.
  if (payload_type_ == payload_type) payload_type_ = -1;
  return 0;
}

void RTPSender::SetSendPayloadType(int8_t payload_type) {
  CritScope lock(&send_critsect_);
  payload_type_ = payload_type;
}

int8_t RTPSender::SendPayloadType() const {
  CritScope lock(&send_critsect_);
  return payload_type_;
}

int RTPSender::SendPayloadFrequency() const {
  return audio_ ? audio_->AudioFrequency() : kVideoPayloadTypeFrequency;
}

int32_t RTPSender::CheckPayloadType(int8_t payload_type, VideoCodecType* video_type) {
  CritScope lock(&send_critsect_);
  if (payload_type < 0) {
    RTC_LOG(LS_ERROR) << "Invalid payload_type " << static_cast<int>(payload_type);
    return -1;
  }
  // The type in use is accepted without a map lookup. An audio sender leaves *video_type untouched
  // on this path and on the one below.
  if (payload_type_ == payload_type) {
    if (video_) *video_type = video_->CodecType();
    return 0;
  }
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) {
    RTC_LOG(LS_WARNING) << "Payload type " << static_cast<int>(payload_type) << " not registered.";
    return -1;
  }
  payload_type_ = payload_type;
  // A switch must also reach the video sender, because the shortcut above reads the codec back
  // from it on the next frame.
  if (video_ && !it->second->audio) {
    *video_type = it->second->typeSpecific.Video.videoCodecType;
    video_->SetCodecType(*video_type);
  }
  return 0;
}

// ------------------------------------------------------- header extensions

int32_t RTPSender::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  // The map sets both the layout of new headers and the offsets at which FindExtensionElement
  // looks. After a change, packets built earlier may no longer be updatable in place.
  CritScope lock(&send_critsect_);
  return rtp_header_extension_map_.Register(type, id);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  CritScope lock(&send_critsect_);
  return rtp_header_extension_map_.Deregister(type);
}

bool RTPSender::IsRtpHeaderExtensionRegistered(RTPExtensionType type) const {
  CritScope lock(&send_critsect_);
  return rtp_header_extension_map_.IsRegistered(type);
}

size_t RTPSender::RtpHeaderExtensionTotalLength() const {
  CritScope lock(&send_critsect_);
  return rtp_header_extension_map_.GetTotalLengthInBytes();
}

// ---------------------------------------------------------- header writing

int32_t RTPSender::BuildRtpHeader(uint8_t* data_buffer, int8_t payload_type, bool marker_bit,
                                  uint32_t capture_timestamp, int64_t capture_time_ms, size_t payload_length) {
  CritScope lock(&send_critsect_);
  // Unsigned addition wraps modulo 2^32, as RTP timestamps do: a start of 4294967000 and a capture
  // timestamp of 960 give 664.
  timestamp_ = start_timestamp_ + capture_timestamp;
  capture_time_ms_ = capture_time_ms;
  last_packet_marker_bit_ = marker_bit;
  // The number is read and advanced under one lock, so two threads building headers cannot get the
  // same one. After 65535 it wraps to 0.
  const uint16_t sequence_number = sequence_number_++;
  // The redundancy block gets what the packet's payload leaves free, RTX's
  // two bytes included, so neither the packet nor its RTX form outgrows the
  // payload budget.
  const size_t reserved =
      FixedAndCsrcLength() + payload_length + (rtx_ != kRtxOff ? kRtxHeaderSize : 0);
  // With a limit of 1200, no CSRCs, 160 payload bytes and RTX on, reserved is 12 + 160 + 2 = 174
  // and the budget 1026. A payload that fills the packet gives 0, and then no redundancy block is
  // written.
  const size_t red_budget = max_payload_length_ > reserved ? max_payload_length_ - reserved : 0;
  return static_cast<int32_t>(
      CreateRtpHeader(data_buffer, payload_type, ssrc_, marker_bit, timestamp_, sequence_number, true, red_budget));
}

int32_t RTPSender::BuildRtpHeaderWithoutRed(uint8_t* data_buffer, uint16_t sequence_number, int8_t payload_type,
                                            bool marker_bit, uint32_t timestamp) {
  // Sequence number and timestamp are used as given: sequence_number_ does not advance and
  // start_timestamp_ is not added. A packet can thus get a second header, without redundancy,
  // under a number that BuildRtpHeader has already drawn.
  CritScope lock(&send_critsect_);
  return static_cast<int32_t>(
      CreateRtpHeader(data_buffer, payload_type, ssrc_, marker_bit, timestamp, sequence_number, false, 0));
}

size_t RTPSender::CreateRtpHeader(uint8_t* buffer, int8_t payload_type, uint32_t ssrc, bool marker_bit,
                                  uint32_t timestamp, uint16_t sequence_number, bool use_red_block,
                                  size_t red_budget) const {
  // Callers hold send_critsect_ and provide room for the whole header, as no buffer length is
  // checked here. 0x80 is RTP version 2 in the top two bits; the low bits take the CSRC count, so
  // three CSRCs give 0x83.
  buffer[0] = static_cast<uint8_t>(0x80 | csrcs_.size());
  buffer[1] = static_cast<uint8_t>((marker_bit ? 0x80 : 0) | (payload_type & 0x7F));
  ByteWriter<uint16_t>::WriteBigEndian(buffer + 2, sequence_number);
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 4, timestamp);
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 8, ssrc);
  size_t length = kFixedHeaderLength;
  for (uint32_t csrc : csrcs_) {
    ByteWriter<uint32_t>::WriteBigEndian(buffer + length, csrc);
    length += 4;
  }
  // An RTP header carries at most one extension block, so the redundancy block replaces the
  // one-byte block. If BuildRedHeaderExtension returns 0, the packet has no block at all.
  const size_t extension_length = (use_red_block && red_enabled_ && red_count_ != 0)
                                      ? BuildRedHeaderExtension(buffer + length, red_budget)
                                      : BuildRTPHeaderExtension(buffer + length);
  if (extension_length > 0) {
    // The extension bit is set only once a block exists. Set without one, it would make a receiver
    // read payload bytes as extensions.
    buffer[0] |= 0x10;
    length += extension_length;
  }
  return length;
}

size_t RTPSender::BuildRTPHeaderExtension(uint8_t* data_buffer) const {
  if (rtp_header_extension_map_.Size() == 0) return 0;
  ByteWriter<uint16_t>::WriteBigEndian(data_buffer, kRtpOneByteHeaderExtensionId);
  size_t pos = kRtpOneByteHeaderLength;
  for (RTPExtensionType type = rtp_header_extension_map_.First(); type != kRtpExtensionNone;
       type = rtp_header_extension_map_.Next(type)) {
    uint8_t id = 0;
    rtp_header_extension_map_.GetId(type, &id);
    const size_t element_length = RtpExtensionElementLength(type);
    uint8_t* element = data_buffer + pos;
    // The low four bits hold the data length minus one, and element_length also counts this id
    // byte, hence minus 2. A 4-byte element with id 3 starts with 0x32.
    element[0] = static_cast<uint8_t>((id << 4) | (element_length - 2));
    // Send-time values are filled in when the packet leaves.
    std::memset(element + 1, 0, element_length - 1);
    switch (type) {
      case kRtpExtensionAudioLevel:
        // The top bit tells voice, the low seven bits the level: voiced at level 30 gives 0x9E.
        element[1] = static_cast<uint8_t>((voice_activity_ ? 0x80 : 0) | (audio_level_ & 0x7F));
        break;
      case kRtpExtensionRtpStreamId:
        // UpdateVideoRid can overwrite this byte later in the finished packet.
        element[1] = kRidPlaceholder;
        break;
      case kRtpExtensionRepairedRtpStreamId:
      case kRtpExtensionAlphaChannelId:
        element[1] = rid_.load(std::memory_order_relaxed);
        break;
      default:
        break;
    }
    pos += element_length;
  }
  // The block must fill whole 32-bit words, and its length field counts them without the 4-byte
  // block header. If the elements end at 9, total is 12, three zero bytes follow and the field
  // holds (12 - 4) / 4 = 2.
  const size_t total = RtpUtility::Word32Align(pos);
  std::memset(data_buffer + pos, 0, total - pos);
  ByteWriter<uint16_t>::WriteBigEndian(data_buffer + 2,
                                       static_cast<uint16_t>((total - kRtpOneByteHeaderLength) / 4));
  return total;
}

size_t RTPSender::BuildRedHeaderExtension(uint8_t* data_buffer, size_t budget) const {
  constexpr size_t kLevelElementLength = 4;  // ID, length 2, level byte, 0
  uint8_t level_id = 0;
  const bool has_level = rtp_header_extension_map_.GetId(kRtpExtensionAudioLevel, &level_id) == 0;
  size_t used = kTwoByteBlockHeaderLength + (has_level ? kLevelElementLength : 0);
  // All sizes are settled before the first write, so a return of 0 leaves the buffer untouched.
  // The level alone already needs 4 + 4 = 8 bytes of budget.
  if (RtpUtility::Word32Align(used) > budget) return 0;

  // The newest entries first. A receiver places the k-th element k packets
  // back, so the run stops at the first entry that cannot go in: one longer
  // than a length byte describes, or one the budget has no room for; the
  // older ones behind it are dropped.
  const size_t wanted = std::min<size_t>(red_count_, red_entries_);
  size_t entries = 0;
  // An element costs two bytes for id and length plus its data, and the padded total is held
  // against the budget. With a level, a budget of 100 and entries of 50 and 60 bytes, 8 + 52 = 60
  // fits but 60 + 62 = 122 does not, so one entry goes in.
  for (; entries < wanted; ++entries) {
    const std::vector<uint8_t>& entry = RedEntryFromNewest(entries);
    if (entry.size() > kMaxRedEntryLength) break;
    if (RtpUtility::Word32Align(used + 2 + entry.size()) > budget) break;
    used += 2 + entry.size();
  }
  if (!has_level && entries == 0) return 0;

  ByteWriter<uint16_t>::WriteBigEndian(data_buffer, kRtpTwoByteHeaderExtensionId);
  size_t pos = kTwoByteBlockHeaderLength;
  if (has_level) {
    data_buffer[pos++] = level_id;
    data_buffer[pos++] = 2;
    data_buffer[pos++] = static_cast<uint8_t>((voice_activity_ ? 0x80 : 0) | (audio_level_ & 0x7F));
    data_buffer[pos++] = 0;
  }
  for (size_t i = 0; i < entries; ++i) {
    const std::vector<uint8_t>& entry = RedEntryFromNewest(i);
    // Ids rise with age, kFirstRedElementId being the newest entry. The size fits its single byte
    // because a longer entry has ended the loop above.
    data_buffer[pos++] = static_cast<uint8_t>(kFirstRedElementId + i);
    data_buffer[pos++] = static_cast<uint8_t>(entry.size());
    std::memcpy(data_buffer + pos, entry.data(), entry.size());
    pos += entry.size();
  }
  const size_t total = RtpUtility::Word32Align(pos);
  std::memset(data_buffer + pos, 0, total - pos);
  ByteWriter<uint16_t>::WriteBigEndian(data_buffer + 2,
                                       static_cast<uint16_t>((total - kTwoByteBlockHeaderLength) / 4));
  return total;
}

// -------------------------------------------------------- in-place updates

int32_t RTPSender::FindExtensionElement(RTPExtensionType type, const uint8_t* rtp_packet, size_t rtp_packet_length,
                                        const RTPHeader& rtp_header, uint8_t* id) const {
  // Returns the offset of the element's id byte, -1 when the type is not registered, or -2 with a
  // warning when the packet does not carry it at the expected place. Callers write the data from
  // offset + 1 on. A packet with the two-byte redundancy block fails the marker test and stays as
  // it was built.
  CritScope lock(&send_critsect_);
  if (rtp_header_extension_map_.GetId(type, id) != 0) return -1;
  const size_t element_length = RtpExtensionElementLength(type);
  const size_t block_start = kFixedHeaderLength + 4 * static_cast<size_t>(rtp_header.numCSRCs);
  // The smaller of the parsed header length and the real packet length bounds the reads below.
  const size_t header_end = std::min(rtp_header.headerLength, rtp_packet_length);
  if (header_end < block_start + kRtpOneByteHeaderLength ||
      ByteReader<uint16_t>::ReadBigEndian(rtp_packet + block_start) != kRtpOneByteHeaderExtensionId) {
    RTC_LOG(LS_WARNING) << "Failed to update " << ExtensionName(type) << ", no one-byte extension block.";
    return -2;
  }
  const size_t pos = block_start + static_cast<size_t>(rtp_header_extension_map_.GetLengthUntilBlockStartInBytes(type));
  if (pos + element_length > header_end) {
    RTC_LOG(LS_WARNING) << "Failed to update " << ExtensionName(type) << ", element outside the extension block.";
    return -2;
  }
  // The map may have changed since the packet was built. Without this match of id and length the
  // caller could overwrite a different element.
  if (rtp_packet[pos] != static_cast<uint8_t>((*id << 4) | (element_length - 2))) {
    RTC_LOG(LS_WARNING) << "Failed to update " << ExtensionName(type) << ", element with id "
                        << static_cast<int>(*id) << " not found.";
    return -2;
  }
  return static_cast<int32_t>(pos);
}

void RTPSender::UpdateTransmissionTimeOffset(uint8_t* rtp_packet, size_t rtp_packet_length,
                                             const RTPHeader& rtp_header, int64_t time_diff_ms) const {
  uint8_t id;
  const int32_t pos =
      FindExtensionElement(kRtpExtensionTransmissionTimeOffset, rtp_packet, rtp_packet_length, rtp_header, &id);
  if (pos < 0) return;
  // The offset counts ticks of a 90 kHz clock, 90 to the millisecond: a packet leaving 10 ms after
  // capture gets 900. The field is signed and three bytes wide.
  ByteWriter<int32_t, 3>::WriteBigEndian(rtp_packet + pos + 1, static_cast<int32_t>(time_diff_ms * 90));
}

void RTPSender::UpdateAbsoluteSendTime(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                                       int64_t now_ms) const {
  uint8_t id;
  const int32_t pos =
      FindExtensionElement(kRtpExtensionAbsoluteSendTime, rtp_packet, rtp_packet_length, rtp_header, &id);
  // Shifting before dividing keeps the fraction: 1500 ms give 1.5 * 262144 = 393216. The mask
  // drops whole multiples of 64 seconds, so the value wraps with that period.
  if (pos < 0) return;
  // 6.18 fixed-point seconds, 24 bits.
  ByteWriter<uint32_t, 3>::WriteBigEndian(rtp_packet + pos + 1,
                                          static_cast<uint32_t>(((now_ms << 18) / 1000) & 0x00FFFFFF));
}

bool RTPSender::UpdateTransportSequenceNumber(uint8_t* rtp_packet, size_t rtp_packet_length,
                                              const RTPHeader& rtp_header, uint16_t* sequence_number) const {
  if (transport_sequence_number_allocator_ == nullptr) return false;
  uint8_t id;
  const int32_t pos =
      FindExtensionElement(kRtpExtensionTransportSequenceNumber, rtp_packet, rtp_packet_length, rtp_header, &id);
  // The number is drawn only once its place in the packet is known. A packet without the element
  // uses none up, so no gap arises that could pass for a loss.
  if (pos < 0) return false;
  *sequence_number = transport_sequence_number_allocator_->AllocateSequenceNumber();
  ByteWriter<uint16_t>::WriteBigEndian(rtp_packet + pos + 1, *sequence_number);
  return true;
}

bool RTPSender::UpdateVideoRotation(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                                    VideoRotation rotation) const {
  uint8_t id;
  const int32_t pos =
      FindExtensionElement(kRtpExtensionVideoRotation, rtp_packet, rtp_packet_length, rtp_header, &id);
  if (pos < 0) return false;
  rtp_packet[pos + 1] = ConvertVideoRotationToCVOByte(rotation);
  return true;
}

bool RTPSender::UpdateVideoRid(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                               uint8_t rid) const {
  uint8_t id;
  const int32_t pos = FindExtensionElement(kRtpExtensionRtpStreamId, rtp_packet, rtp_packet_length, rtp_header, &id);
  if (pos < 0) return false;
  rtp_packet[pos + 1] = rid;
  return true;
}

bool RTPSender::UpdateAudioLevel(uint8_t* rtp_packet, size_t rtp_packet_length, const RTPHeader& rtp_header,
                                 bool is_voiced, uint8_t dbov) const {
  uint8_t id;
  const int32_t pos = FindExtensionElement(kRtpExtensionAudioLevel, rtp_packet, rtp_packet_length, rtp_header, &id);
  if (pos < 0) return false;
  rtp_packet[pos + 1] = static_cast<uint8_t>((is_voiced ? 0x80 : 0) | (dbov & 0x7F));
  return true;
}

// ----------------------------------------------------------------- sending

int32_t RTPSender::SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t timestamp,
                                    int64_t capture_time_ms, const uint8_t* payload_data, size_t payload_size,
                                    const RTPFragmentationHeader* fragmentation,
                                    const RTPVideoHeader* rtp_header) {
  uint32_t ssrc;
  {
    // The SSRC is read before the send, so the frame count below is reported for the stream the
    // frame started on, even if another thread changes the SSRC meanwhile.
    CritScope lock(&send_critsect_);
    ssrc = ssrc_;
    if (!sending_media_) return 0;
  }
  VideoCodecType video_type = kVideoCodecGeneric;
  if (CheckPayloadType(payload_type, &video_type) != 0) {
    RTC_LOG(LS_ERROR) << "Don't send data with unknown payload type: " << static_cast<int>(payload_type) << ".";
    return -1;
  }
  int32_t result;
  if (audio_) {
    result = audio_->SendAudio(frame_type, payload_type, timestamp, payload_data, payload_size, fragmentation);
  } else {
    // Only video stops here, ahead of the frame counters; the audio sender is given empty frames
    // too.
    if (frame_type == kEmptyFrame) return 0;
    result = video_->SendVideo(video_type, frame_type, payload_type, timestamp, capture_time_ms, payload_data,
                               payload_size, fragmentation, rtp_header);
  }
  FrameCounts counts;
  {
    CritScope lock(&statistics_crit_);
    if (frame_type == kVideoFrameKey) {
      ++frame_counts_.key_frames;
    } else if (frame_type == kVideoFrameDelta) {
      ++frame_counts_.delta_frames;
    }
    counts = frame_counts_;
  }
  // The counts were copied under the lock, so the observer can be called after its release. Frames
  // that are neither key nor delta are not reported.
  if (frame_count_observer_ && (frame_type == kVideoFrameKey || frame_type == kVideoFrameDelta)) {
    frame_count_observer_->FrameCountUpdated(counts, ssrc);
  }
  return result;
}

int32_t RTPSender::SendToNetwork(uint8_t* buffer, size_t payload_length, size_t rtp_header_length,
                                 int64_t capture_time_ms, StorageType storage, RtpPacketSender::Priority priority) {
  const size_t length = payload_length + rtp_header_length;
  RTPHeader rtp_header;
  // The header is parsed back out of the buffer because its length and CSRC count are needed to
  // locate the extension elements.
  if (!ParseHeader(buffer, length, &rtp_header)) {
    RTC_LOG(LS_ERROR) << "RTPSender::SendToNetwork - invalid RTP packet, length:" << length;
    return -1;
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Without a positive capture time no offset is computed, and the element keeps the value it was
  // built with.
  if (capture_time_ms > 0) UpdateTransmissionTimeOffset(buffer, length, rtp_header, now_ms - capture_time_ms);
  UpdateAbsoluteSendTime(buffer, length, rtp_header, now_ms);

  // The packet goes into the history before it is sent, because the pacer later names it by
  // sequence number only and TimeToSendPacket fetches the bytes from there. A packet that cannot
  // be stored is not sent either.
  if (packet_history_.PutRTPPacket(buffer, length, capture_time_ms, storage) != 0) {
    RTC_LOG(LS_ERROR) << "RTPSender::SendToNetwork - PutRTPPacket is error, rtp_header.sequenceNumber:"
                      << rtp_header.sequenceNumber;
    return -1;
  }

  return SendStoredMedia(buffer, length, payload_length, rtp_header, rtp_header.sequenceNumber, capture_time_ms,
                         now_ms, priority);
}

int32_t RTPSender::SendRedAudioToNetwork(uint8_t* buffer, size_t payload_length, size_t rtp_header_length,
                                         int64_t capture_time_ms, StorageType storage,
                                         RtpPacketSender::Priority priority, size_t history_packet_length,
                                         const uint8_t* history_packet) {
  const size_t length = payload_length + rtp_header_length;
  RTPHeader rtp_header;
  RTPHeader history_header;
  // Both packets must parse before either is used. buffer is the form with redundancy for sending,
  // while history_packet is the form that is kept, so a later NACK is answered from that one.
  if (!ParseHeader(buffer, length, &rtp_header) || history_packet == nullptr ||
      !ParseHeader(history_packet, history_packet_length, &history_header)) {
    RTC_LOG(LS_ERROR) << "RTPSender::SendRedAudioToNetwork - invalid RTP packet, length:" << length
                      << ", history length:" << history_packet_length;
    return -1;
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (capture_time_ms > 0) UpdateTransmissionTimeOffset(buffer, length, rtp_header, now_ms - capture_time_ms);
  UpdateAbsoluteSendTime(buffer, length, rtp_header, now_ms);

  if (packet_history_.PutRTPPacket(history_packet, history_packet_length, capture_time_ms, storage) != 0) {
    RTC_LOG(LS_ERROR) << "RTPSender::SendRedAudioToNetwork - PutRTPPacket is error, history rtp_header.sequenceNumber:"
                      << history_header.sequenceNumber;
    return -1;
  }

  // The sequence number of the stored packet goes along, since SetSent has to mark the entry under
  // which it was put into the history.
  return SendStoredMedia(buffer, length, payload_length, rtp_header, history_header.sequenceNumber, capture_time_ms,
                         now_ms, priority);
}

int32_t RTPSender::SendStoredMedia(uint8_t* buffer, size_t length, size_t payload_length, const RTPHeader& rtp_header,
                                   uint16_t history_sequence_number, int64_t capture_time_ms, int64_t now_ms,
                                   RtpPacketSender::Priority priority) {
  // With a pacer only the packet's number, time and size are queued and the bytes stay in the
  // history. Sending, delay and byte statistics then follow from TimeToSendPacket, so they must
  // not be done here as well.
  if (paced_sender_) {
    paced_sender_->InsertPacket(priority, rtp_header.ssrc, rtp_header.sequenceNumber, capture_time_ms,
                                payload_length, false);
    TRACE_EVENT_ASYNC_BEGIN1("webrtc_rtp", "PacedSend", capture_time_ms, "capture_time_ms", capture_time_ms);
    return 0;
  }
  if (capture_time_ms > 0) UpdateDelayStatistics(capture_time_ms, now_ms);

  const bool sent = SendWithTransportFeedback(buffer, length, rtp_header, false, capture_time_ms);
  // A failed send counts as a loss on the way: the packet stays ready for a
  // retransmission.
  packet_history_.SetSent(history_sequence_number);
  // The RTP counters take in only what the transport accepted.
  if (!sent) return -1;
  {
    CritScope lock(&send_critsect_);
    media_has_been_sent_ = true;
  }
  UpdateRtpStats(buffer, length, rtp_header, false, false);
  return 0;
}

bool RTPSender::TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms, bool retransmission) {
  // True also covers the cases with nothing to send, here and below for a packet the history no
  // longer gives out. False is left for an attempt that failed.
  if (!SendingMedia()) return true;
  uint8_t buffer[RTPPacketHistory::kMaxPacketLength];
  size_t length = sizeof(buffer);
  int64_t stored_time_ms = 0;
  // Paced sends never count as retransmissions in the history; a NACK
  // answer was counted when it was fetched for the pacer.
  if (!packet_history_.GetPacketAndSetSendTime(sequence_number, 0, retransmission, buffer, &length,
                                               &stored_time_ms, 0)) {
    // Gone from the history: nothing to send, the pacer goes on.
    return true;
  }
  // Delay is measured on first sends only; a retransmission would add the time the NACK took to
  // arrive.
  if (!retransmission && capture_time_ms > 0) UpdateDelayStatistics(capture_time_ms, clock_->TimeInMilliseconds());
  const bool over_rtx = retransmission && (RtxStatus() & kRtxRetransmitted) != 0;
  return PrepareAndSendPacket(buffer, length, stored_time_ms, over_rtx, retransmission);
}

// No padding is produced, so 0 bytes are reported whatever amount is asked for.
size_t RTPSender::TimeToSendPadding(size_t /*bytes*/) { return 0; }

bool RTPSender::PrepareAndSendPacket(uint8_t* buffer, size_t length, int64_t capture_time_ms, bool send_over_rtx,
                                     bool is_retransmit) {
  RTPHeader rtp_header;
  if (!ParseHeader(buffer, length, &rtp_header)) return false;
  uint8_t rtx_buffer[RTPPacketHistory::kMaxPacketLength];
  uint8_t* to_send = buffer;
  // RTX inserts two bytes between header and payload, so its form is built in a second buffer. If
  // it cannot be built, length is unchanged and the original packet goes out, counted as a
  // retransmission on the media stream.
  if (send_over_rtx) {
    if (BuildRtxPacket(buffer, &length, rtx_buffer)) {
      to_send = rtx_buffer;
    } else {
      send_over_rtx = false;
    }
  }
  // The RTX form keeps the header's layout, so the offsets of the original
  // hold.
  const int64_t now_ms = clock_->TimeInMilliseconds();
  UpdateTransmissionTimeOffset(to_send, length, rtp_header, now_ms - capture_time_ms);
  UpdateAbsoluteSendTime(to_send, length, rtp_header, now_ms);
  const bool sent = SendWithTransportFeedback(to_send, length, rtp_header, paced_sender_ != nullptr, capture_time_ms);
  if (!sent) return false;
  {
    CritScope lock(&send_critsect_);
    media_has_been_sent_ = true;
  }
  UpdateRtpStats(to_send, length, rtp_header, send_over_rtx, is_retransmit);
  return true;
}

bool RTPSender::SendWithTransportFeedback(uint8_t* packet, size_t length, const RTPHeader& rtp_header,
                                          bool was_paced, int64_t capture_time_ms) {
  PacketOptions options;
  uint16_t transport_sequence_number = 0;
  const bool using_transport_seq =
      UpdateTransportSequenceNumber(packet, length, rtp_header, &transport_sequence_number);
  if (using_transport_seq) {
    options.packet_id = transport_sequence_number;
    // The observer hears of the packet before the transport does, so feedback cannot arrive for a
    // number it has not been told. If the send then fails, the number stays used.
    if (transport_feedback_observer_) transport_feedback_observer_->AddPacket(transport_sequence_number, length, was_paced);
  }
  return SendPacketToNetwork(packet, length, options, capture_time_ms);
}

bool RTPSender::SendPacketToNetwork(const uint8_t* packet, size_t length, const PacketOptions& options,
                                    int64_t capture_time_ms) {
  // The pointer is loaded once, so the null test and the call see the same value even if
  // SetTransport runs in between. A missing transport counts as a failed send.
  Transport* transport = transport_.load();
  const bool sent = transport != nullptr && transport->SendRtp(packet, length, options, capture_time_ms);
  if (!sent) RTC_LOG(LS_WARNING) << "Transport failed to send packet";
  return sent;
}

// ---------------------------------------------------------- history, NACK

void RTPSender::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  packet_history_.SetStorePacketsStatus(enable, number_to_store);
}

bool RTPSender::StorePackets() const { return packet_history_.StorePackets(); }

void RTPSender::OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers, int64_t avg_rtt) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const uint32_t target_bitrate = GetTargetBitrate();
  // Two limits apply: the rate of earlier answers decides whether this list is answered at all,
  // and the loop below caps the bytes of this one answer. A target bitrate of 0 lifts both.
  if (!ProcessNACKBitRate(now_ms)) {
    RTC_LOG(LS_INFO) << "NACK bitrate reached. Skip sending NACK response. Target " << target_bitrate;
    return;
  }
  size_t bytes_re_sent = 0;
  for (uint16_t sequence_number : nack_sequence_numbers) {
    const int32_t bytes_sent = ReSendPacket(sequence_number, kNackMinResendIntervalMs, kNackResendCountFlag);
    if (bytes_sent == 0) continue;  // refused by the history: try the next one
    if (bytes_sent < 0) {
      RTC_LOG(LS_WARNING) << "Failed resending RTP packet " << sequence_number << ", Discard rest of packets";
      break;
    }
    bytes_re_sent += static_cast<size_t>(bytes_sent);
    // What the path holds in one round trip: kbit/s x ms = bits.
    if (target_bitrate != 0 && avg_rtt > 0) {
      // At 800000 bit/s and 100 ms this is 800 * 100 = 80000 bits, or 10000 bytes. The test
      // follows the send, so the packet that crosses the limit still goes out and the rest of the
      // list is skipped.
      const size_t target_bytes = (static_cast<size_t>(target_bitrate / 1000) * static_cast<size_t>(avg_rtt)) >> 3;
      if (bytes_re_sent > target_bytes) break;
    }
  }
  // This is reached after a failure too, so that bytes already resent count against the next NACK.
  if (bytes_re_sent > 0) UpdateNACKBitRate(bytes_re_sent, now_ms);
}

// Returns the bytes sent or queued, 0 when the history gives no packet out, and -1 on failure.
// OnReceivedNACK relies on the difference: it goes on after 0 and stops after -1.
int32_t RTPSender::ReSendPacket(uint16_t packet_id, int64_t min_resend_time_ms, int64_t count_flag) {
  uint8_t buffer[RTPPacketHistory::kMaxPacketLength];
  size_t length = sizeof(buffer);
  int64_t capture_time_ms = 0;
  if (!packet_history_.GetPacketAndSetSendTime(packet_id, min_resend_time_ms, true, buffer, &length,
                                               &capture_time_ms, count_flag)) {
    return 0;
  }
  if (paced_sender_) {
    RTPHeader rtp_header;
    if (!ParseHeader(buffer, length, &rtp_header)) return -1;
    paced_sender_->InsertPacket(RtpPacketSender::kNormalPriority, rtp_header.ssrc, rtp_header.sequenceNumber,
                                capture_time_ms, length - rtp_header.headerLength, true);
    // Queued bytes count as resent at once, so the NACK limits take hold before the pacer has sent
    // anything.
    return static_cast<int32_t>(length);
  }
  const bool over_rtx = (RtxStatus() & kRtxRetransmitted) != 0;
  if (!PrepareAndSendPacket(buffer, length, capture_time_ms, over_rtx, true)) return -1;
  return static_cast<int32_t>(length);
}

bool RTPSender::ProcessNACKBitRate(int64_t now_ms) {
  CritScope lock(&statistics_crit_);
  if (target_bitrate_ == 0) return true;
  size_t bytes = 0;
  size_t answers = 0;
  // The list runs from newest to oldest, so the first entry outside the window ends the sum.
  for (const auto& [time_ms, answer_bytes] : nack_answers_) {
    if (now_ms - time_ms > kNackRateWindowMs) break;
    bytes += answer_bytes;
    ++answers;
  }
  int64_t interval_ms = kNackRateWindowMs;
  // A full list within the window: the rate over the time it spans.
  if (answers == kNackHistorySize) interval_ms = std::max<int64_t>(0, now_ms - nack_answers_.back().first);
  // Compares bits resent with bits allowed: at 800000 bit/s over 500 ms that is 800 * 500 =
  // 400000, so 49999 bytes pass and 50000 do not. A full list dating entirely from the present
  // millisecond gives an interval of 0 and is refused.
  return static_cast<int64_t>(bytes * 8) < static_cast<int64_t>(target_bitrate_ / 1000) * interval_ms;
}

void RTPSender::UpdateNACKBitRate(size_t bytes, int64_t now_ms) {
  CritScope lock(&statistics_crit_);
  // Adding at the front keeps the order ProcessNACKBitRate relies on, and dropping from the back
  // bounds the list at kNackHistorySize.
  nack_answers_.emplace_front(now_ms, bytes);
  if (nack_answers_.size() > kNackHistorySize) nack_answers_.pop_back();
  nack_bitrate_.Update(bytes, now_ms);
}

// --------------------------------------------------------------------- RTX

void RTPSender::SetRtxStatus(int mode) {
  CritScope lock(&send_critsect_);
  rtx_ = mode;
}

int RTPSender::RtxStatus() const {
  CritScope lock(&send_critsect_);
  return rtx_;
}

void RTPSender::SetRtxSsrc(uint32_t ssrc) {
  CritScope lock(&send_critsect_);
  SsrcDatabase::Instance().ReturnSsrc(ssrc_rtx_);
  SsrcDatabase::Instance().RegisterSsrc(ssrc);
  ssrc_rtx_ = ssrc;
}

uint32_t RTPSender::RtxSsrc() const {
  CritScope lock(&send_critsect_);
  return ssrc_rtx_;
}

void RTPSender::SetRtxPayloadType(int payload_type, int associated_payload_type) {
  CritScope lock(&send_critsect_);
  if (payload_type < 0 || payload_type > 127) {
    RTC_LOG(LS_ERROR) << "Invalid RTX payload type: " << payload_type;
    return;
  }
  // Media types can each have their own RTX type, and rtx_payload_type_ keeps the latest for types
  // without an entry. After calls mapping 96 to 97 and 98 to 99, a packet of type 100 is resent as
  // 99.
  rtx_payload_type_map_[static_cast<int8_t>(associated_payload_type & 0x7F)] = static_cast<int8_t>(payload_type);
  rtx_payload_type_ = payload_type;
}

// buffer_rtx must hold kMaxPacketLength bytes. *length grows by kRtxHeaderSize on success only, so
// after a failure the caller can still send the original with its old length.
bool RTPSender::BuildRtxPacket(const uint8_t* buffer, size_t* length, uint8_t* buffer_rtx) {
  RTPHeader rtp_header;
  if (!ParseHeader(buffer, *length, &rtp_header)) return false;
  if (*length + kRtxHeaderSize > RTPPacketHistory::kMaxPacketLength) {
    RTC_LOG(LS_WARNING) << "Failed to build RTX packet, length:" << *length;
    return false;
  }
  CritScope lock(&send_critsect_);
  int payload_type = rtx_payload_type_;
  auto it = rtx_payload_type_map_.find(static_cast<int8_t>(rtp_header.payloadType));
  if (it != rtx_payload_type_map_.end()) payload_type = it->second;
  if (payload_type < 0) {
    RTC_LOG(LS_WARNING) << "Failed to build RTX packet, no RTX payload type.";
    return false;
  }
  const size_t header_length = rtp_header.headerLength;
  std::memcpy(buffer_rtx, buffer, header_length);
  buffer_rtx[1] = static_cast<uint8_t>((buffer[1] & 0x80) | (payload_type & 0x7F));
  // The RTX number is drawn after all checks, so a failed build leaves no gap in that stream. The
  // original number goes in front of the payload, from where a receiver can restore the packet;
  // timestamp, CSRCs and extensions are kept.
  ByteWriter<uint16_t>::WriteBigEndian(buffer_rtx + 2, sequence_number_rtx_++);
  ByteWriter<uint32_t>::WriteBigEndian(buffer_rtx + 8, ssrc_rtx_);
  ByteWriter<uint16_t>::WriteBigEndian(buffer_rtx + header_length, rtp_header.sequenceNumber);
  std::memcpy(buffer_rtx + header_length + kRtxHeaderSize, buffer + header_length, *length - header_length);
  *length += kRtxHeaderSize;
  return true;
}

// ------------------------------------------------------------------- audio

int32_t RTPSender::SetAudioLevel(uint8_t level_dbov) {
  if (!audio_) return -1;
  return audio_->SetAudioLevel(level_dbov);
}

int32_t RTPSender::EnableAudioRetraRedPack(bool enable) {
  if (!audio_) return -1;
  {
    // This flag governs the header side, and the audio sender keeps its own state, so both are
    // told. The lock is released first, and the audio sender is called without it.
    CritScope lock(&send_critsect_);
    red_enabled_ = enable;
  }
  return audio_->EnableAudioRetraRedPack(enable);
}

int32_t RTPSender::AddRedPayload(const uint8_t* payload, uint16_t length) {
  if (payload == nullptr || length == 0) return -1;
  CritScope lock(&send_critsect_);
  std::vector<uint8_t>* slot;
  // red_payloads_ is a ring that starts at red_oldest_ and holds red_entries_ entries. While it
  // fills, the new entry lands just behind the last; once full, the start moves on by one and the
  // freed slot becomes the newest.
  if (red_entries_ < kMaxRedEntries) {
    slot = &red_payloads_[(red_oldest_ + red_entries_) % kMaxRedEntries];
    ++red_entries_;
  } else {
    // The oldest goes; its storage takes the new entry.
    slot = &red_payloads_[red_oldest_];
    red_oldest_ = (red_oldest_ + 1) % kMaxRedEntries;
  }
  // Room for a whole packet is reserved when a slot is first used, so that later entries up to
  // that size cause no allocation under the lock.
  if (slot->capacity() < RTPPacketHistory::kMaxPacketLength) {
    slot->reserve(std::max<size_t>(RTPPacketHistory::kMaxPacketLength, length));
  }
  slot->assign(payload, payload + length);
  return 0;
}

const std::vector<uint8_t>& RTPSender::RedEntryFromNewest(size_t i) const {
  // i counts back from the newest and must be below red_entries_, or the unsigned subtraction
  // wraps. With three entries starting at slot 0, i = 0 gives slot 2 and i = 2 gives slot 0. The
  // caller must hold send_critsect_ for as long as it uses the reference.
  return red_payloads_[(red_oldest_ + red_entries_ - 1 - i) % kMaxRedEntries];
}

int32_t RTPSender::SetRedCount(uint32_t count) {
  // A refused count leaves the old one in force. 0 is allowed: CreateRtpHeader then goes back to
  // the one-byte block, while the entries stay in the ring.
  if (count > kMaxRedCount) return -1;
  CritScope lock(&send_critsect_);
  red_count_ = count;
  return 0;
}

int32_t RTPSender::ResetRedStatus() {
  RTC_LOG(LS_INFO) << "ResetRedStatus" << ": ";
  CritScope lock(&send_critsect_);
  // With red_entries_ at 0 the old bytes are out of reach, and the slots keep their storage for
  // reuse. red_enabled_ is left alone, so a later SetRedCount can bring the block back.
  red_count_ = 0;
  red_oldest_ = 0;
  red_entries_ = 0;
  return 0;
}

bool RTPSender::SetAudioLevelInfo(bool voice_activity, uint8_t level) {
  CritScope lock(&send_critsect_);
  // Both header builders read these fields, so they apply to packets built from now on. The
  // builders mask the level to seven bits.
  voice_activity_ = voice_activity;
  audio_level_ = level;
  return true;
}

int32_t RTPSender::SetRedFractionLost(uint32_t fraction_lost, uint32_t* target_bitrate_bps) {
  // On a video sender *target_bitrate_bps is left unwritten.
  if (!audio_) return -1;
  return audio_->SetRedFractionLost(fraction_lost, target_bitrate_bps);
}

size_t RTPSender::red_entries_for_testing() const {
  CritScope lock(&send_critsect_);
  return red_entries_;
}

uint32_t RTPSender::red_count_for_testing() const {
  CritScope lock(&send_critsect_);
  return red_count_;
}

// ------------------------------------------------------------------- video

int32_t RTPSender::SetVideoRID(uint8_t rid) {
  // Relaxed ordering is enough because the byte stands alone and publishes no other data.
  rid_.store(rid, std::memory_order_relaxed);
  if (video_) video_->SetVideoRID(rid);
  return 0;
}

int32_t RTPSender::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
  if (!video_) return -1;
  video_->SetGenericFECStatus(enable, payload_type_red, payload_type_fec);
  return 0;
}

void RTPSender::GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const {
  // RTP payload types have 7 bits, so 255 cannot be taken for a real one.
  if (!video_) {
    *enable = false;
    *payload_type_red = 255;
    *payload_type_fec = 255;
    return;
  }
  video_->GenericFECStatus(enable, payload_type_red, payload_type_fec);
}

// -------------------------------------------------------------- statistics

void RTPSender::SetTargetBitrate(uint32_t bitrate_bps) {
  CritScope lock(&statistics_crit_);
  target_bitrate_ = bitrate_bps;
}

uint32_t RTPSender::GetTargetBitrate() const {
  CritScope lock(&statistics_crit_);
  return target_bitrate_;
}

uint32_t RTPSender::BitrateSent() const {
  CritScope lock(&statistics_crit_);
  // A rate that has no value yet reads as 0, here and in the other rate getters.
  return total_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0);
}

uint32_t RTPSender::MediaBitrateSent() const {
  CritScope lock(&statistics_crit_);
  return media_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0);
}

uint32_t RTPSender::RtxBitrateSent() const {
  CritScope lock(&statistics_crit_);
  return rtx_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0);
}

uint32_t RTPSender::NackOverheadRate() const {
  CritScope lock(&statistics_crit_);
  return nack_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0);
}

void RTPSender::ProcessBitrate() {
  if (!bitrate_callback_) return;
  // Each getter takes and frees its own lock, so the callback runs with none held. The values may
  // therefore stem from slightly different moments.
  const uint32_t total = BitrateSent();
  const uint32_t nack = NackOverheadRate();
  bitrate_callback_->Notify(total, nack, SSRC());
}

void RTPSender::GetDataCounters(StreamDataCounters* rtp_stats, StreamDataCounters* rtx_stats) const {
  CritScope lock(&statistics_crit_);
  *rtp_stats = rtp_stats_;
  *rtx_stats = rtx_rtp_stats_;
}

void RTPSender::UpdateRtpStats(const uint8_t* /*buffer*/, size_t packet_length, const RTPHeader& header,
                               bool is_rtx, bool is_retransmit) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  CritScope lock(&statistics_crit_);
  // The total takes in every packet, the media rate first sends only, and the RTX rate only
  // packets in RTX form. A resend in its original form thus shows up in the total alone.
  total_bitrate_.Update(packet_length, now_ms);
  if (is_rtx) rtx_bitrate_.Update(packet_length, now_ms);
  if (!is_retransmit) media_bitrate_.Update(packet_length, now_ms);

  StreamDataCounters* counters = is_rtx ? &rtx_rtp_stats_ : &rtp_stats_;
  // -1 marks a set of counters that has not seen a packet yet.
  if (counters->first_packet_time_ms == -1) counters->first_packet_time_ms = now_ms;
  RtpPacketCounter packet;
  packet.header_bytes = header.headerLength;
  packet.padding_bytes = header.paddingLength;
  // The min keeps the unsigned subtraction from wrapping: 1200 bytes with a 20-byte header and no
  // padding give 1180. For RTX the header is that of the original, so the two inserted bytes count
  // as payload.
  packet.payload_bytes = packet_length - std::min(packet_length, header.headerLength + header.paddingLength);
  packet.packets = 1;
  auto add = [](RtpPacketCounter* to, const RtpPacketCounter& from) {
    to->header_bytes += from.header_bytes;
    to->payload_bytes += from.payload_bytes;
    to->padding_bytes += from.padding_bytes;
    to->packets += from.packets;
  };
  add(&counters->transmitted, packet);
  // retransmitted is a part of transmitted, so the two must not be added up.
  if (is_retransmit) add(&counters->retransmitted, packet);
}

void RTPSender::UpdateDelayStatistics(int64_t capture_time_ms, int64_t now_ms) {
  if (!send_side_delay_observer_) return;
  int avg_delay_ms = 0;
  int max_delay_ms = 0;
  {
    CritScope lock(&statistics_crit_);
    // Send times as keys keep the map in time order, so trimming means erasing from the front. A
    // second packet in the same millisecond replaces the delay of the first.
    send_delays_[now_ms] = static_cast<int>(now_ms - capture_time_ms);
    send_delays_.erase(send_delays_.begin(), send_delays_.lower_bound(now_ms - kSendSideDelayWindowMs));
    int64_t sum = 0;
    for (const auto& [time_ms, delay_ms] : send_delays_) {
      sum += delay_ms;
      max_delay_ms = std::max(max_delay_ms, delay_ms);
    }
    // The entry just added survives the trimming, so the divisor is at least 1. Adding half the
    // count rounds to the nearest value: delays of 10 and 11 give (21 + 1) / 2 = 11.
    avg_delay_ms = static_cast<int>((sum + static_cast<int64_t>(send_delays_.size()) / 2) /
                                    static_cast<int64_t>(send_delays_.size()));
  }
  // The statistics lock is released by now, so SSRC() takes send_critsect_ without nesting the
  // two.
  send_side_delay_observer_->SendSideDelayUpdated(avg_delay_ms, max_delay_ms, SSRC());
}

}  // namespace vesmo
