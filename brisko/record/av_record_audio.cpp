// The recorder's audio side: members' PCM queues, the 20 ms mixing tick, the
// mixed track's encoder blocks and the pause time-stamp bookkeeping.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "brisko/brisko.h"
#include "brisko/record/av_record.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

namespace brisko {

namespace {

// Zeros to append silence from, in pieces.
constexpr uint8_t kSilence[AVRecordImpl::kAudioBlockBytes] = {};

// Appends count bytes of silence; false when the buffer refused them.
bool AppendSilence(RecordPCMBuffer& buffer, uint32_t count) {
  // A request larger than kSilence goes out in several writes: 7680 bytes against a 4096-byte
  // block are written as 4096 and then 3584. If a later piece is refused, the earlier ones stay in
  // the buffer.
  while (count > 0) {
    const uint32_t piece = std::min<uint32_t>(count, sizeof(kSilence));
    if (buffer.Write(kSilence, piece) == 0) return false;
    count -= piece;
  }
  return true;
}

// Gives null when Init fails, so callers test the pointer before they put a member into the map.
std::shared_ptr<RecordPCMBuffer> NewMemberBuffer() {
  auto buffer = std::make_shared<RecordPCMBuffer>();
  if (buffer->Init(AVRecordImpl::kMemberGrowStep, AVRecordImpl::kMemberInitialSize, 0) != 0) return nullptr;
  return buffer;
}

// Clamping comes before the narrowing cast: 30000 + 30000 = 60000 becomes 32767, where the bare
// cast would wrap it to -5536.
int16_t Saturate(int32_t sum) {
  return static_cast<int16_t>(std::clamp<int32_t>(sum, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

}  // namespace

// The type is the index into the prefix table, so type 0 and user "u1" give "micro_u1". When it
// returns false, *key is left as it was.
bool AVRecordImpl::AudioMemberKey(const std::string& userid, int32_t type, std::string* key) {
  // Only the four known kinds have a key: a bare user id would be a camera's.
  static constexpr const char* kPrefixes[] = {"micro_", "music_", "audio_share_", "mix_"};
  if (type < 0 || type >= static_cast<int32_t>(std::size(kPrefixes))) return false;
  *key = kPrefixes[type] + userid;
  return true;
}

// Registers the key in two places, one lock after the other: audio_real_members_, the list the
// tick mixes from, and member_map_, which holds the PCM queue. Returns -1 for a type without a key
// or when the queue can't be set up, and 0 when the member is there already.
int32_t AVRecordImpl::AddAudioUser(const std::string& userid, int32_t type) {
  Log(kAVLogInfo, "[avrecord] AVRecordImpl AddAudioUser, userid:%s, type:%d[0:micro,1:music,2:screen,3:mix]\n",
      userid.c_str(), type);
  std::string key;
  if (!AudioMemberKey(userid, type, &key)) {
    Log(kAVLogError, "[avrecord] AVRecordImpl AddAudioUser, type error, userid:%s, type:%d\n", userid.c_str(), type);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(audio_member_mutex_);
    // A key listed twice would have two slices taken from its queue in one tick and added to each
    // other.
    if (std::find(audio_real_members_.begin(), audio_real_members_.end(), key) == audio_real_members_.end()) {
      audio_real_members_.push_back(key);
      Log(kAVLogInfo, "[avrecord] AVRecordImpl AddAudioUser, audio_real_members_ push userid:%s\n", key.c_str());
      // Tells the next AudioProcess to copy the list again. It is set under the same mutex as the
      // list, so the tick can't clear the flag and miss this entry.
      audio_member_change_.store(true);
    }
  }
  std::lock_guard<std::mutex> lock(member_mutex_);
  // A new speaker starts level with the audio already waiting in the
  // others, so its slices are mixed with theirs of the same moment.
  uint32_t prefill = 0;
  if (type != kAudioMemberMix) {
    for (const auto& [member_key, member] : member_map_) {
      if (!member->audio_buffer_) continue;
      const uint32_t fill = member->audio_buffer_->Size();
      Log(kAVLogInfo, "[avrecord] AddAudioUser, existing member buffer_inuse size:%d\n", static_cast<int>(fill));
      if (fill != 0) {
        // The first queue in map order that isn't empty sets the amount, not the fullest one. With
        // 7680 bytes waiting there, the new member gets two slices of silence.
        prefill = fill;
        break;
      }
    }
  }
  // An existing member keeps its queue and what waits in it; the prefill found above is then not
  // used.
  if (member_map_.count(key) != 0) {
    Log(kAVLogInfo, "[avrecord] AddAudioUser, member_map_ already existed userid:%s\n", key.c_str());
    return 0;
  }
  auto member = std::make_unique<AVRecordMember>(key, std::string());
  member->audio_buffer_ = NewMemberBuffer();
  if (!member->audio_buffer_) return -1;
  if (prefill > 0) {
    AppendSilence(*member->audio_buffer_, prefill);
    Log(kAVLogInfo, "[avrecord] AddAudioUser, push silent size:%d, userid:%s\n", static_cast<int>(prefill),
        key.c_str());
  }
  Log(kAVLogInfo, "[avrecord] AddAudioUser, member_map_ add userid:%s\n", key.c_str());
  member_map_.emplace(key, std::move(member));
  return 0;
}

// The reverse of AddAudioUser, in the same order: first the list, then the map. A tick still
// working from its older copy of the list finds no map entry in GetAudioFrame and passes the key
// over. Removing an unknown member is not an error.
int32_t AVRecordImpl::RemoveAudioUser(const std::string& userid, int32_t type) {
  Log(kAVLogInfo, "[avrecord] AVRecordImpl RemoveAudioUser, userid:%s, type:%d[0:micro,1:music,2:screen,3:mix]\n",
      userid.c_str(), type);
  std::string key;
  if (!AudioMemberKey(userid, type, &key)) {
    Log(kAVLogError, "[avrecord] AVRecordImpl RemoveAudioUser, type error, userid:%s, type:%d\n", userid.c_str(),
        type);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(audio_member_mutex_);
    auto it = std::find(audio_real_members_.begin(), audio_real_members_.end(), key);
    if (it != audio_real_members_.end()) {
      Log(kAVLogInfo, "[avrecord] AVRecordImpl, audio_real_members_ remove userid:%s\n", key.c_str());
      audio_real_members_.erase(it);
      audio_member_change_.store(true);
    }
  }
  std::lock_guard<std::mutex> lock(member_mutex_);
  auto it = member_map_.find(key);
  if (it != member_map_.end()) {
    // Runs under member_mutex_, which PushAudioFrame and GetAudioFrame hold while they use the
    // queue, so neither can be halfway through it.
    if (it->second->audio_buffer_) it->second->audio_buffer_->Free();
    member_map_.erase(it);
    Log(kAVLogInfo, "[avrecord] RemoveAudioUser, member_map_ del userid:%s\n", key.c_str());
  } else {
    Log(kAVLogInfo, "[avrecord] RemoveAudioUser, member_map_ user not existed. userid:%s\n", key.c_str());
  }
  return 0;
}

// Takes a finished key with its prefix, not a user id and a type. It touches the map alone: the
// key is not put on the mixing list, and no silence is queued ahead.
int32_t AVRecordImpl::AutoAddAudioUserToMemberMap(const std::string& key) {
  std::lock_guard<std::mutex> lock(member_mutex_);
  if (member_map_.count(key) != 0) {
    Log(kAVLogInfo, "[avrecord] AutoAddAudioUserToMemberMap, member_map_ already existed userid:%s\n", key.c_str());
    return 0;
  }
  auto member = std::make_unique<AVRecordMember>(key, std::string());
  member->audio_buffer_ = NewMemberBuffer();
  if (!member->audio_buffer_) return -1;
  member_map_.emplace(key, std::move(member));
  Log(kAVLogInfo, "[avrecord] AutoAddAudioUserToMemberMap, member_map_ add userid:%s\n", key.c_str());
  return 0;
}

int32_t AVRecordImpl::PushAudioFrame(const std::string& userid, int32_t type, const AVAudioFrameData& frame) {
  std::string key;
  // A negative size read as a count would ask for about 4 GB.
  if (!AudioMemberKey(userid, type, &key) || frame.data == nullptr || frame.size < 0) return -1;
  // Refused before the map is looked at, so a push outside a running audio recording gives -1 even
  // for a member that is unknown.
  if (!running_.load() || !audio_started_.load()) return -1;
  const int32_t record_type = record_type_.load();
  if (record_mode_ == kModeMixer && record_type == kAVRecordVideoOnly) {
    Log(kAVLogError, "[avrecord] PushAudioFrame, record_mode:%s, mix_type:%d flag err, userid:%s\n",
        record_mode_.c_str(), record_type, key.c_str());
    return -1;
  }
  std::lock_guard<std::mutex> lock(member_mutex_);
  auto it = member_map_.find(key);
  // A frame for a member that isn't in the map is dropped and still reported as 0, unlike the
  // refusals above.
  if (it == member_map_.end()) return 0;
  AVRecordMember& member = *it->second;
  if (!member.audio_buffer_) {
    Log(kAVLogError, "[avrecord] PushAudioFrame buf == nullptr, userid:%s, len:%d\n", key.c_str(), frame.size);
    return -1;
  }
  if (!member.first_audio_frame_logged.exchange(true)) {
    Log(kAVLogInfo, "[avrecord] PushAudioFrame first frame, userid:%s, len:%d\n", key.c_str(), frame.size);
  }
  // Tests what already waits, before this frame is added. At a limit of 3840000 bytes that exact
  // fill is kept and grows by the new frame; one byte more empties the queue, and the new frame
  // becomes its whole content.
  if (member.audio_buffer_->Size() > kAudioMemberOverflowBytes) {
    Log(kAVLogError, "[avrecord] PushAudioFrame buf->buffer_zero(), userid:%s, len:%d\n", key.c_str(), frame.size);
    member.audio_buffer_->Clear();
  }
  const auto count = static_cast<uint32_t>(frame.size);
  // An empty frame skips Write, whose result of 0 would otherwise be taken for a refusal.
  if (count > 0 && member.audio_buffer_->Write(frame.data, count) == 0) return -1;
  return 0;
}

// All or nothing: a member with fewer than count bytes gives -1 and keeps them, so 3000 bytes wait
// until a later push completes the 3840 of a slice.
int32_t AVRecordImpl::GetAudioFrame(const std::string& key, uint8_t* destination, uint32_t count) {
  std::lock_guard<std::mutex> lock(member_mutex_);
  auto it = member_map_.find(key);
  if (it == member_map_.end()) return -1;
  RecordPCMBuffer* buffer = it->second->audio_buffer_.get();
  if (buffer == nullptr) {
    Log(kAVLogError, "[avrecord] GetAudioFrame, member_map_ user audio_buffer_ null, userid:%s\n", key.c_str());
    return -1;
  }
  if (buffer->Size() < count) return -1;
  return buffer->Read(destination, count) == count ? static_cast<int32_t>(count) : -1;
}

void AVRecordImpl::AudioProcess() {
  // The sum is kept in 32 bits and clipped once at the end. 30000 + 30000 - 30000 thus gives
  // 30000; clipping after each addition would give 2767.
  int32_t sum[kAudioSliceSamples] = {};
  int16_t mixed[kAudioSliceSamples] = {};
  {
    std::lock_guard<std::mutex> lock(audio_member_mutex_);
    // The list is copied just when it has changed, and the mixing below walks the copy without
    // this lock. GetAudioFrame takes member_mutex_ after this lock is released, so the two are not
    // nested here.
    if (audio_member_change_.exchange(false)) audio_cur_real_members_ = audio_real_members_;
  }
  bool contributed = false;
  int16_t slice[kAudioSliceSamples];
  for (const std::string& key : audio_cur_real_members_) {
    // A member without a whole slice sits this tick out. The slice array then holds nothing
    // meaningful, so it must not reach the sum.
    if (GetAudioFrame(key, reinterpret_cast<uint8_t*>(slice), kAudioSliceBytes) < 0) continue;
    contributed = true;
    for (int i = 0; i < kAudioSliceSamples; ++i) sum[i] += slice[i];
  }
  if (contributed) {
    for (int i = 0; i < kAudioSliceSamples; ++i) mixed[i] = Saturate(sum[i]);
  }
  // Silence too: the track advances one slice per tick whatever arrives.
  if (audio_buffer_) audio_buffer_->Write(reinterpret_cast<const uint8_t*>(mixed), kAudioSliceBytes);
  AudioEncodeAndWrite();
}

// Decides whether a packet is written and closes the gap a pause leaves in the stamps. The first
// packet seen while paused marks where the gap begins, and the first stamped one after the resume
// fixes the shift for those that follow.
bool AVRecordImpl::AdjustAudioPacket(AVPacket* packet) {
  std::lock_guard<std::mutex> lock(pause_mutex_);
  if (paused_) {
    // Later packets of the same pause find the flag cleared, so they can't move the recorded start
    // of the gap.
    if (audio_pause_pending_) {
      last_pause_audio_pts_ = packet->pts;
      audio_pause_pending_ = false;
      audio_resume_pending_ = true;
      Log(kAVLogInfo, "[avrecord] AVRecordImpl AudioEncodeAndWrite pause, last_pause_audio_pts_:%lld\n",
          static_cast<long long>(last_pause_audio_pts_));
    }
    return false;
  }
  // Packets without a time stamp (the raw MP3 stream) have nothing to shift.
  if (packet->pts == AV_NOPTS_VALUE) {
    audio_resume_pending_ = false;
    return true;
  }
  if (audio_resume_pending_) {
    if (last_pause_audio_pts_ != AV_NOPTS_VALUE) {
      // The new gap adds to the earlier ones. A pause from stamp 10240 to 20480 gives 20480 + 0 -
      // 10240 = 10240, so that packet leaves as 10240. A second one from 30720 to 40960 gives
      // 40960 + 10240 - 30720 = 20480, and its packet leaves as 20480, right after 19456.
      audio_pause_interval_pts_ = packet->pts + audio_pause_interval_pts_ - last_pause_audio_pts_;
    }
    audio_resume_pending_ = false;
    Log(kAVLogInfo, "[avrecord] AVRecordImpl AudioEncodeAndWrite pause to unpause, audio_pause_interval_pts_:%lld\n",
        static_cast<long long>(audio_pause_interval_pts_));
  }
  // The interval stays 0 until a pause has ended, whatever the stamp the
  // pause began at (the AAC encoder's first ones are -1024 and 0).
  if (audio_pause_interval_pts_ != 0) {
    packet->pts -= audio_pause_interval_pts_;
    packet->dts = packet->pts;
  }
  return true;
}

// Needs a writer: both callers check record_write_ins_ first. The observer sees the packet with
// its final stamps, before the release at the end empties it.
void AVRecordImpl::PushAudioPacket() {
  if (audio_packet_observer_) audio_packet_observer_(*audio_pkt_);
  record_write_ins_->PushAudio(audio_pkt_);
  av_packet_unref(audio_pkt_);
}

// False means the packet fell into a pause. A missing writer still gives true, so the encoding
// loop goes on.
bool AVRecordImpl::WriteAudioPacket() {
  const bool kept = AdjustAudioPacket(audio_pkt_);
  if (!kept || record_write_ins_ == nullptr) {
    av_packet_unref(audio_pkt_);
    return kept;
  }
  PushAudioPacket();
  return true;
}

void AVRecordImpl::AudioEncodeAndWrite() {
  uint8_t block[kAudioBlockBytes];
  // A slice of 3840 bytes doesn't fill a 4096-byte block, so the first tick encodes nothing and
  // the remainder carries over; 16 slices make 15 blocks.
  while (audio_buffer_ && audio_pkt_ != nullptr && audio_codec_ && audio_buffer_->Size() >= kAudioBlockBytes) {
    audio_buffer_->Read(block, kAudioBlockBytes);
    // The block has already left the buffer, so a nonzero result skips it. An encoder that holds a
    // block back also answers this way, and its packet comes with a later call.
    if (audio_codec_->EncodeAudio(block, kAudioBlockBytes, audio_pkt_) != 0) {
      av_packet_unref(audio_pkt_);
      continue;
    }
    // While paused a tick ends at its first packet.
    if (!WriteAudioPacket()) return;
  }
}

// Returns the largest number of bytes waiting in one member's queue, leaving out the
// kMixerHolderKey member. It isn't a pure query: a queue of exactly 1920 bytes is padded to 3840,
// while one of 3000 stays as it is.
uint32_t AVRecordImpl::GetUserMaxAudioFrameSize() {
  std::lock_guard<std::mutex> lock(member_mutex_);
  uint32_t largest = 0;
  for (const auto& [key, member] : member_map_) {
    if (!member->audio_buffer_ || key == kMixerHolderKey) continue;
    // Half a slice would never be taken: make it whole.
    if (member->audio_buffer_->Size() == kAudioSliceBytes / 2) {
      AppendSilence(*member->audio_buffer_, kAudioSliceBytes / 2);
    }
    largest = std::max(largest, member->audio_buffer_->Size());
  }
  return largest;
}

// Ends the track: pads the remainder to one block, encodes it, then drains the encoder. An empty
// buffer still yields a whole block of silence.
void AVRecordImpl::AudioBufferFlush() {
  Log(kAVLogInfo, "[avrecord] AVRecordImpl AudioBufferFlush begin\n");
  if (!audio_buffer_ || audio_pkt_ == nullptr || !audio_codec_) {
    Log(kAVLogInfo, "[avrecord] AVRecordImpl AudioBufferFlush end\n");
    return;
  }
  const uint32_t held = audio_buffer_->Size();
  if (held < kAudioBlockBytes) AppendSilence(*audio_buffer_, kAudioBlockBytes - held);
  // Zeroed so that a short read leaves silence in the rest of the block.
  uint8_t block[kAudioBlockBytes] = {};
  const uint32_t length = audio_buffer_->Read(block, kAudioBlockBytes);
  if (length < kAudioBlockBytes) {
    Log(kAVLogWarning, "[avrecord] AVRecordImpl AudioBufferFlush audio_buffer_->buffer_read failed, length:%u\n",
        length);
  }
  Log(kAVLogInfo, "[avrecord] AVRecordImpl AudioBufferFlush Encode\n");
  const int32_t ret = audio_codec_->EncodeAudio(block, kAudioBlockBytes, audio_pkt_);
  if (ret != 0) {
    Log(kAVLogError, "[avrecord] AVRecordImpl AudioBufferFlush audio_codec_->Encode failed, ret:%d\n", ret);
    av_packet_unref(audio_pkt_);
  } else if (AdjustAudioPacket(audio_pkt_) && record_write_ins_ != nullptr) {
    // The last block follows the pause rule of every other one: stopping
    // while paused leaves out what was said during the pause.
    Log(kAVLogInfo, "[avrecord] AVRecordImpl PushAudio, audio_pkt_ pts:%lld, dts:%lld\n",
        static_cast<long long>(audio_pkt_->pts), static_cast<long long>(audio_pkt_->dts));
    PushAudioPacket();
  }
  // Releases a packet that the pause rule held back or that had no writer. After PushAudioPacket
  // it is already empty, and a second unref does no harm.
  av_packet_unref(audio_pkt_);
  // What the encoder still holds back ends the track through the same path.
  while (audio_codec_->Drain(audio_pkt_) == 0) WriteAudioPacket();
  av_packet_unref(audio_pkt_);
  Log(kAVLogInfo, "[avrecord] AVRecordImpl AudioBufferFlush end\n");
}

// Empties the tick's copy and not audio_real_members_. The copy is filled again once
// audio_member_change_ is set.
void AVRecordImpl::ClearAudioTickMembers() { audio_cur_real_members_.clear(); }

}  // namespace brisko
