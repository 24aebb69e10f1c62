// The recorder's audio mixing, tick by tick on the stepped audio timer: what
// reaches the writer is watched through a pass-through encoder whose packets
// carry the mixed PCM itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/record/av_record_test_support.h"
#include "brisko/record/aac_audio_codec.h"
#include "brisko/record/av_record.h"
#include "brisko/record/record_test_support.h"

namespace brisko {

// Reaches the recorder's audio state the way its own tick does.
class AVRecordAudioTestPeer {
 public:
  // The observer is replaced under audio_tick_mutex_, the same lock SetMixed holds while it
  // rewrites the mixed buffer.
  static void SetPacketObserver(AVRecordImpl& recorder, std::function<void(const AVPacket&)> observer) {
    std::lock_guard<std::mutex> lock(recorder.audio_tick_mutex_);
    recorder.audio_packet_observer_ = std::move(observer);
  }
  // The mixed track's buffer holds exactly these bytes.
  static void SetMixed(AVRecordImpl& recorder, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(recorder.audio_tick_mutex_);
    recorder.audio_buffer_->Clear();
    recorder.audio_buffer_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // -1 when the key has no member with a buffer.
  static int64_t MemberFill(AVRecordImpl& recorder, const std::string& key) {
    std::lock_guard<std::mutex> lock(recorder.member_mutex_);
    auto it = recorder.member_map_.find(key);
    if (it == recorder.member_map_.end() || !it->second->audio_buffer_) return -1;
    return it->second->audio_buffer_->Size();
  }
  // Looks at the mixing list and not at member_map_. The list is a sequence, so a key registered
  // twice would show up as 2.
  static size_t ListedCount(AVRecordImpl& recorder, const std::string& key) {
    std::lock_guard<std::mutex> lock(recorder.audio_member_mutex_);
    return std::count(recorder.audio_real_members_.begin(), recorder.audio_real_members_.end(), key);
  }
  // Takes no lock here because the recorder's method locks member_mutex_ itself. The call can also
  // change a queue, since an exact half slice is padded.
  static uint32_t MaxMemberFill(AVRecordImpl& recorder) { return recorder.GetUserMaxAudioFrameSize(); }
};

namespace {

using recordtest::ScratchTest;

// The literal numbers in the tests rest on 3840 bytes to a slice and 4096 to a block.
constexpr uint32_t kSlice = AVRecordImpl::kAudioSliceBytes;
constexpr uint32_t kBlock = AVRecordImpl::kAudioBlockBytes;
// Counts 16-bit values over both channels: 1920 of them, which is 960 stereo frames or 20 ms at
// 48000 Hz.
constexpr int kSliceSamples = static_cast<int>(kSlice / 2);
// Audio member types.
constexpr int32_t kMicro = 0;
constexpr int32_t kMusic = 1;
constexpr int32_t kMix = 3;

// What the writer was handed.
struct Written {
  std::vector<uint8_t> data;
  int64_t pts;
  int64_t dts;
};

// Hands every block back as the packet's payload, stamped 1024 apart from
// first_pts; holding keeps one block back like the AAC encoder, for Drain.
class PassThroughCodec : public AVRecordCodec {
 public:
  explicit PassThroughCodec(int64_t first_pts = 0, bool holding = false)
      : next_pts_(first_pts), holding_(holding) {}

  int32_t Close() override { return 0; }
  // With holding set, the first block gives -1 and no packet, which the recorder takes as nothing
  // to write yet. The count goes up for held blocks too.
  int32_t EncodeAudio(const uint8_t* pcm, int32_t size, AVPacket* packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++encoded_;
    std::vector<uint8_t> block(pcm, pcm + size);
    if (holding_) {
      // The swap leaves the previous block in hand: after A and then B, held_ is B and A is sent
      // out. On the first call the previous block is empty.
      held_.swap(block);
      if (block.empty()) return -1;
    }
    return Fill(block, packet);
  }
  int32_t Drain(AVPacket* packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.empty()) return kDrained;
    std::vector<uint8_t> block;
    // Swapping empties held_, so the next call returns kDrained and ends the recorder's drain
    // loop.
    block.swap(held_);
    return Fill(block, packet);
  }
  int encoded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return encoded_;
  }

 private:
  // Called with mutex_ already held by EncodeAudio or Drain. The stamp moves on when a packet is
  // really made, so a held block uses up none.
  int32_t Fill(const std::vector<uint8_t>& block, AVPacket* packet) {
    if (av_new_packet(packet, static_cast<int>(block.size())) < 0) return -1;
    std::memcpy(packet->data, block.data(), block.size());
    packet->pts = next_pts_;
    packet->dts = next_pts_;
    // A 4096-byte block of 16-bit stereo holds 1024 samples per channel, the step a real stream's
    // stamps would take.
    next_pts_ += 1024;
    return 0;
  }

  std::mutex mutex_;
  int64_t next_pts_;
  bool holding_;
  std::vector<uint8_t> held_;
  int encoded_ = 0;
};

// A slice of one repeated sample value.
std::vector<uint8_t> Level(int16_t value, uint32_t bytes = kSlice) {
  // Rounded up so that an odd byte count, such as the 3840001 of the overflow rows, still has
  // enough source bytes to copy from.
  std::vector<int16_t> samples((bytes + 1) / 2, value);
  std::vector<uint8_t> out(bytes);
  std::memcpy(out.data(), samples.data(), bytes);
  return out;
}

// A slice whose every sample differs from its neighbours, numbered by seed.
std::vector<uint8_t> Ramp(int seed) {
  std::vector<int16_t> samples(kSliceSamples);
  // Neighbours are 13 apart, so a shifted or repeated stretch shows. Larger seeds wrap in the
  // cast: seed 9 starts at 71271 - 12000 = 59271, stored as -6265.
  for (int i = 0; i < kSliceSamples; ++i) samples[i] = static_cast<int16_t>(seed * 7919 + i * 13 - 12000);
  std::vector<uint8_t> out(kSlice);
  std::memcpy(out.data(), samples.data(), kSlice);
  return out;
}

// The offset is in bytes and the count in samples. There is no range check: offset + 2 * count
// must lie within the bytes given.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
  std::vector<int16_t> out(count);
  std::memcpy(out.data(), bytes.data() + offset, count * 2);
  return out;
}

// Runs a mixer-mode recorder on a clock the test steps by hand. Pushed PCM goes through the tick
// and the chosen codec, and the packet observer collects what comes out in written_. A test
// registers members, starts, pushes, ticks, and then reads written_ or stops and takes the whole
// track.
class AudioMixTest : public ScratchTest<> {
 protected:
  void SetUp() override {
    MakeScratch("avrecord_audio");
    if (Stopped()) return;
    AVRecordEnvironment environment;
    environment.clock = &clock_;
    environment.make_audio_codec = [this](int32_t) -> std::shared_ptr<AVRecordCodec> {
      // Both fields are read when the recorder asks for a codec and not while SetUp builds the
      // environment, so a test can still choose its codec before Start.
      if (real_codecs_) return std::make_shared<AACAudioCodec>();
      return codec_;
    };
    recorder_ = std::make_unique<AVRecordImpl>(AVRecordImpl::kModeMixer, std::move(environment));
    AVRecordAudioTestPeer::SetPacketObserver(*recorder_, [this](const AVPacket& packet) {
      std::lock_guard<std::mutex> lock(written_mutex_);
      // The payload is copied because the recorder releases the packet soon after the observer
      // returns.
      written_.push_back(Written{std::vector<uint8_t>(packet.data, packet.data + packet.size), packet.pts, packet.dts});
    });
    ASSERT_EQ(recorder_->InitMix(recordtest::MixConfig("room", dir_.string(), 640, 360, 800)), 0);
  }
  void TearDown() override {
    // The recorder holds a pointer to clock_ and callbacks into this fixture, so it is stopped and
    // destroyed while they still exist. It is null if SetUp returned early.
    if (recorder_) recorder_->Stop();
    recorder_.reset();
    ScratchTest<>::TearDown();
  }

  // Starts an audio-only recording whose blocks reach the writer unchanged;
  // its first tick, due at once, has run (nobody could push before it).
  void StartAudio(std::shared_ptr<PassThroughCodec> codec = std::make_shared<PassThroughCodec>()) {
    // Has to be in place before Start, because the codec factory hands out whatever codec_ holds
    // at that moment.
    codec_ = std::move(codec);
    ASSERT_EQ(recorder_->Start(kAVRecordAudioOnly, AVRecordLayoutParam{}), 0);
    // Waits out the tick that is due at once. Otherwise a slice pushed right after the start could
    // fall into it, and the positions the tests check would move by one slice.
    clock_.Settle();
  }

  // Describes the bytes as 48000 Hz 16-bit stereo, four bytes to a frame, so a 3840-byte slice has
  // 960 samples. The const_cast is needed because the frame's data pointer isn't const.
  int Push(const std::string& user, int32_t type, const std::vector<uint8_t>& bytes) {
    AVAudioFrameData frame;
    frame.data = const_cast<uint8_t*>(bytes.data());
    frame.size = static_cast<int32_t>(bytes.size());
    frame.sample_rate = 48000;
    frame.channels = 2;
    frame.samples = frame.size / 4;
    return recorder_->PushAudioFrame(user, type, frame);
  }

  void Tick(int count = 1) {
    // One Advance covers one tick period, so a count of 3 mixes three slices.
    for (int i = 0; i < count; ++i) clock_.Advance(AVRecordImpl::kAudioTickPeriod);
  }

  std::vector<Written> WrittenPackets() {
    std::lock_guard<std::mutex> lock(written_mutex_);
    return written_;
  }
  // The mixed track as the writer got it after the first tick's silent
  // slice, stopping first so the padded last block is in.
  std::vector<uint8_t> StopAndTrack() {
    recorder_->Stop();
    std::vector<uint8_t> track;
    for (const Written& w : WrittenPackets()) track.insert(track.end(), w.data.begin(), w.data.end());
    if (track.size() < kSlice) {
      ADD_FAILURE() << "no first slice";
      return {};
    }
    // Checks the silent slice of the first tick and then cuts it off, so offset 0 of the returned
    // track is the first tick a test stepped itself.
    EXPECT_EQ(std::vector<uint8_t>(track.begin(), track.begin() + kSlice), Level(0)) << "first tick";
    track.erase(track.begin(), track.begin() + kSlice);
    return track;
  }
  // Bytes of the padded blocks that hold the first tick and `slices` more.
  static size_t TrackBytes(size_t slices) {
    // For 10 slices, 11 * 3840 = 42240 bytes are mixed. Rounded up to 11 blocks that is 45056, and
    // without the first slice 41216.
    const size_t mixed = (slices + 1) * kSlice;
    return (mixed + kBlock - 1) / kBlock * kBlock - kSlice;
  }

  ManualRecordClock clock_;
  AVLogCapture log_;
  std::shared_ptr<PassThroughCodec> codec_ = std::make_shared<PassThroughCodec>();
  bool real_codecs_ = false;
  std::unique_ptr<AVRecordImpl> recorder_;
  std::mutex written_mutex_;
  std::vector<Written> written_;
};

// Ten different ramps in a row would show a lost, repeated or swapped slice, also where a block
// boundary cuts through one.
TEST_F(AudioMixTest, OneMemberComesOutUnchanged) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio();
  std::vector<uint8_t> pushed;
  for (int i = 0; i < 10; ++i) {
    const std::vector<uint8_t> slice = Ramp(i);
    ASSERT_EQ(Push("u1", kMicro, slice), 0);
    pushed.insert(pushed.end(), slice.begin(), slice.end());
    Tick();
  }
  const std::vector<uint8_t> track = StopAndTrack();
  ASSERT_GE(track.size(), pushed.size());
  // Compares just the pushed 38400 bytes; the rest of the 41216 is the silence that pads the last
  // block.
  EXPECT_TRUE(std::equal(pushed.begin(), pushed.end(), track.begin()));
  EXPECT_EQ(track.size(), TrackBytes(10));
}

// Two levels pushed for the same tick and the level their mix must have.
struct SaturationRow {
  const char* label;
  int16_t first;
  int16_t second;
  int16_t expected;
};
void PrintTo(const SaturationRow& row, std::ostream* os) { *os << row.label; }

class AudioSaturationTest : public AudioMixTest, public ::testing::WithParamInterface<SaturationRow> {};

// The members have different types, so this also shows that microphone and music queues meet in
// one sum. In the last row 32767 - 32768 = -1 needs no clipping.
TEST_P(AudioSaturationTest, TwoMembersAddWithSixteenBitSaturation) {
  ASSERT_EQ(recorder_->AddAudioUser("a", kMicro), 0);
  ASSERT_EQ(recorder_->AddAudioUser("b", kMusic), 0);
  StartAudio();
  ASSERT_EQ(Push("a", kMicro, Level(GetParam().first)), 0);
  ASSERT_EQ(Push("b", kMusic, Level(GetParam().second)), 0);
  Tick();
  const std::vector<uint8_t> track = StopAndTrack();
  ASSERT_GE(track.size(), kSlice);
  for (int16_t s : Samples(track, 0, kSliceSamples)) ASSERT_EQ(s, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, AudioSaturationTest,
                         ::testing::Values(SaturationRow{"plain_sum", 1000, -300, 700},
                                           SaturationRow{"clips_high", 30000, 30000, 32767},
                                           SaturationRow{"clips_low", -30000, -30000, -32768},
                                           SaturationRow{"full_scale_opposites_cancel", 32767, -32768, -1}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(AudioMixTest, MemberShortOfASliceSitsOutAndKeepsItsBytes) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio();
  const std::vector<uint8_t> whole = Ramp(3);
  // 3000 of 3840 bytes: the tick must neither take them nor lose them. The second push adds the
  // missing 840.
  ASSERT_EQ(Push("u1", kMicro, std::vector<uint8_t>(whole.begin(), whole.begin() + 3000)), 0);
  Tick();
  EXPECT_EQ(AVRecordAudioTestPeer::MemberFill(*recorder_, "micro_u1"), 3000);
  ASSERT_EQ(Push("u1", kMicro, std::vector<uint8_t>(whole.begin() + 3000, whole.end())), 0);
  Tick();
  EXPECT_EQ(AVRecordAudioTestPeer::MemberFill(*recorder_, "micro_u1"), 0);
  const std::vector<uint8_t> track = StopAndTrack();
  ASSERT_GE(track.size(), 2 * kSlice);
  // First tick silence, second the member's slice whole.
  EXPECT_EQ(std::vector<uint8_t>(track.begin(), track.begin() + kSlice), Level(0));
  EXPECT_EQ(std::vector<uint8_t>(track.begin() + kSlice, track.begin() + 2 * kSlice), whole);
}

TEST_F(AudioMixTest, NoMembersGiveContinuousSilence) {
  StartAudio();
  Tick(31);
  // Read without stopping, because Stop would encode one more block of padding even with an empty
  // buffer.
  const std::vector<Written> written = WrittenPackets();
  // 32 slices are exactly 30 blocks, each encoded as it fills.
  ASSERT_EQ(written.size(), 30u);
  for (const Written& w : written) EXPECT_EQ(w.data, std::vector<uint8_t>(kBlock, 0));
}

// The type the late member joins with, and the bytes of silence its queue must hold right after.
struct PrefillRow {
  const char* label;
  int32_t type;
  int64_t expected_fill;
};
void PrintTo(const PrefillRow& row, std::ostream* os) { *os << row.label; }

class AudioPrefillTest : public AudioMixTest, public ::testing::WithParamInterface<PrefillRow> {};

// The first member has 7680 bytes waiting when the second joins. A prefilled newcomer gets as much
// silence, while a mix member starts empty and is heard at once.
TEST_P(AudioPrefillTest, NewMemberStartsLevelWithTheWaitingAudio) {
  ASSERT_EQ(recorder_->AddAudioUser("first", kMicro), 0);
  StartAudio();
  ASSERT_EQ(Push("first", kMicro, Level(100, 2 * kSlice)), 0);
  ASSERT_EQ(recorder_->AddAudioUser("late", GetParam().type), 0);
  // Repeats the recorder's prefixes in type order, because the peer looks members up by their
  // finished key.
  static const char* kPrefixes[] = {"micro_", "music_", "audio_share_", "mix_"};
  const std::string key = kPrefixes[GetParam().type] + std::string("late");
  EXPECT_EQ(AVRecordAudioTestPeer::MemberFill(*recorder_, key), GetParam().expected_fill);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AddAudioUser, push silent size:7680, userid:" + key + "\n"),
            GetParam().expected_fill > 0 ? 1 : 0);
  // The late member's first slice is mixed after the silence it was given.
  ASSERT_EQ(Push("late", GetParam().type, Level(7)), 0);
  Tick(3);
  const std::vector<uint8_t> track = StopAndTrack();
  ASSERT_GE(track.size(), 3 * kSlice);
  const bool prefilled = GetParam().expected_fill > 0;
  // By tick, the prefilled types give 100, 100 and 7, as the newcomer's slice comes third. The mix
  // type gives 100 + 7 = 107, then 100, then 0 once both queues are empty.
  EXPECT_EQ(Samples(track, 0, 1)[0], prefilled ? 100 : 107);
  EXPECT_EQ(Samples(track, kSlice, 1)[0], 100);
  EXPECT_EQ(Samples(track, 2 * kSlice, 1)[0], prefilled ? 7 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AudioPrefillTest,
                         ::testing::Values(PrefillRow{"micro_is_prefilled", 0, 2 * kSlice},
                                           PrefillRow{"music_is_prefilled", 1, 2 * kSlice},
                                           PrefillRow{"screen_is_prefilled", 2, 2 * kSlice},
                                           PrefillRow{"mix_is_not", 3, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(AudioMixTest, SameUserAndTypeTwiceLeavesOneEntry) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio();
  // Drops what the first add and the start logged, so the line counted below can come from the
  // second add alone.
  log_.Clear();
  EXPECT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  EXPECT_EQ(AVRecordAudioTestPeer::ListedCount(*recorder_, "micro_u1"), 1u);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AddAudioUser, member_map_ already existed userid:micro_u1\n"), 1);
  // One member: its slice is mixed once, not twice.
  ASSERT_EQ(Push("u1", kMicro, Level(10)), 0);
  Tick();
  EXPECT_EQ(Samples(StopAndTrack(), 0, 1)[0], 10);
}

// The bytes waiting before the second push, and whether that push must empty the queue.
struct OverflowRow {
  const char* label;
  uint32_t held;
  bool emptied;
};
void PrintTo(const OverflowRow& row, std::ostream* os) { *os << row.label; }

class AudioOverflowTest : public AudioMixTest, public ::testing::WithParamInterface<OverflowRow> {};

TEST_P(AudioOverflowTest, PushOverTheLimitEmptiesTheMemberFirst) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio();
  // The queue is empty at this point, so this push passes the limit check whatever its own size.
  // The check applies to the next one, which finds these bytes waiting.
  ASSERT_EQ(Push("u1", kMicro, Level(5, GetParam().held)), 0);
  ASSERT_EQ(Push("u1", kMicro, Level(9)), 0);
  // The new slice is kept in both cases: 3840 bytes after emptying, or 3840000 + 3840 = 3843840 at
  // the limit.
  const int64_t expected = GetParam().emptied ? kSlice : GetParam().held + kSlice;
  EXPECT_EQ(AVRecordAudioTestPeer::MemberFill(*recorder_, "micro_u1"), expected);
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] PushAudioFrame buf->buffer_zero(), userid:micro_u1"),
            GetParam().emptied ? 1 : 0);
  Tick();
  // An emptied queue gives the new level 9 on the next tick; a kept one still gives its oldest
  // audio, level 5.
  EXPECT_EQ(Samples(StopAndTrack(), 0, 1)[0], GetParam().emptied ? 9 : 5);
}

INSTANTIATE_TEST_SUITE_P(Rows, AudioOverflowTest,
                         ::testing::Values(OverflowRow{"at_the_limit_kept", 3840000, false},
                                           OverflowRow{"one_byte_over_emptied", 3840001, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Each row breaks one condition and keeps the others valid, so a refusal can be traced to a single
// cause.
struct RefusedPushRow {
  const char* label;
  int32_t type;
  bool null_data;
  int32_t size;
};
void PrintTo(const RefusedPushRow& row, std::ostream* os) { *os << row.label; }

class AudioRefusedPushTest : public AudioMixTest, public ::testing::WithParamInterface<RefusedPushRow> {};

TEST_P(AudioRefusedPushTest, RefusedAndNothingBuffered) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio();
  std::vector<uint8_t> bytes = Level(1);
  AVAudioFrameData frame;
  frame.data = GetParam().null_data ? nullptr : bytes.data();
  frame.size = GetParam().size;
  EXPECT_EQ(recorder_->PushAudioFrame("u1", GetParam().type, frame), -1);
  // The member of the valid key must stay empty in the rows with a bad type too, so a refused type
  // doesn't fall back to the microphone.
  EXPECT_EQ(AVRecordAudioTestPeer::MemberFill(*recorder_, "micro_u1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AudioRefusedPushTest,
                         ::testing::Values(RefusedPushRow{"null_data", kMicro, true, 3840},
                                           RefusedPushRow{"negative_size", kMicro, false, -1},
                                           RefusedPushRow{"most_negative_size", kMicro, false, INT32_MIN},
                                           RefusedPushRow{"type_four", 4, false, 3840},
                                           RefusedPushRow{"type_minus_one", -1, false, 3840}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(AudioMixTest, TypeOutsideTheTableHasNoKey) {
  // A bare user id would be the camera member's key.
  for (int32_t type : {-1, 4, 97}) {
    EXPECT_EQ(recorder_->AddAudioUser("u1", type), -1) << type;
    EXPECT_EQ(recorder_->RemoveAudioUser("u1", type), -1) << type;
    EXPECT_EQ(AVRecordAudioTestPeer::ListedCount(*recorder_, "u1"), 0u) << type;
  }
  StartAudio();
  // Looked up after the start as well: starting must not have made a member under the bare id.
  EXPECT_EQ(AVRecordAudioTestPeer::MemberFill(*recorder_, "u1"), -1);
}

TEST_F(AudioMixTest, PushForAnUnknownMemberIsDroppedQuietly) {
  StartAudio();
  // 0 and not -1: a frame for a member nobody registered is dropped without an error, and the
  // silent tick below shows that it went nowhere.
  EXPECT_EQ(Push("nobody", kMicro, Level(3)), 0);
  Tick();
  EXPECT_EQ(Samples(StopAndTrack(), 0, 1)[0], 0);
}

// A video member whose key looks like an audio one has no PCM buffer.
TEST_F(AudioMixTest, MemberWithoutABufferIsAnError) {
  // Starts by hand because StartAudio passes an empty layout. The video user "micro_v" has the
  // same key that audio user "v" gets as a microphone.
  codec_ = std::make_shared<PassThroughCodec>();
  AVRecordLayoutParam layout;
  layout.video_mixer_users.push_back(AVRecordVideoUser{"micro_v", "V", false});
  ASSERT_EQ(recorder_->Start(kAVRecordAudioOnly, layout), 0);
  clock_.Settle();
  EXPECT_EQ(Push("v", kMicro, Level(1)), -1);
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] PushAudioFrame buf == nullptr, userid:micro_v, len:3840\n"), 1);
  // The add succeeds because the key is in the map already, and it still gets no queue. It does
  // put the key on the mixing list, so the next tick asks for its audio and logs the null buffer.
  EXPECT_EQ(recorder_->AddAudioUser("v", kMicro), 0);
  Tick();
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] GetAudioFrame, member_map_ user audio_buffer_ null, userid:micro_v\n"),
            1);
}

// The recorder is set up but not started, so the push is refused before any member is looked up.
TEST_F(AudioMixTest, PushWhileIdleIsRefused) { EXPECT_EQ(Push("u1", kMicro, Level(3)), -1); }

TEST_F(AudioMixTest, RemovedMemberIsNoLongerMixed) {
  ASSERT_EQ(recorder_->AddAudioUser("a", kMicro), 0);
  ASSERT_EQ(recorder_->AddAudioUser("b", kMicro), 0);
  StartAudio();
  // Two slices each, so both members still have one waiting when b is removed between the ticks.
  ASSERT_EQ(Push("a", kMicro, Level(1, 2 * kSlice)), 0);
  ASSERT_EQ(Push("b", kMicro, Level(2, 2 * kSlice)), 0);
  Tick();
  EXPECT_EQ(recorder_->RemoveAudioUser("b", kMicro), 0);
  EXPECT_EQ(AVRecordAudioTestPeer::MemberFill(*recorder_, "micro_b"), -1);
  EXPECT_EQ(AVRecordAudioTestPeer::ListedCount(*recorder_, "micro_b"), 0u);
  Tick();
  const std::vector<uint8_t> track = StopAndTrack();
  // 1 + 2 = 3 while both are mixed, then 1 although b had a second slice queued.
  EXPECT_EQ(Samples(track, 0, 1)[0], 3);
  EXPECT_EQ(Samples(track, kSlice, 1)[0], 1);
}

TEST_F(AudioMixTest, StopPadsTheLastPartialBlockAndWritesItLast) {
  StartAudio();
  const std::vector<uint8_t> partial = Level(-77, 1000);
  // Replaces the silent slice the first tick left in the buffer, so the 1000 bytes are followed by
  // 4096 - 1000 = 3096 bytes of padding in the one block written.
  AVRecordAudioTestPeer::SetMixed(*recorder_, partial);
  recorder_->Stop();
  const std::vector<Written> written = WrittenPackets();
  ASSERT_EQ(written.size(), 1u);
  std::vector<uint8_t> expected = partial;
  expected.resize(kBlock, 0);
  EXPECT_EQ(written.back().data, expected);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl AudioBufferFlush end\n"), 1);
}

TEST_F(AudioMixTest, StopDrainsWhatTheEncoderHeldBack) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  // Starts at -1024 and holds one block back, as the AAC encoder does.
  StartAudio(std::make_shared<PassThroughCodec>(-1024, /*holding=*/true));
  ASSERT_EQ(Push("u1", kMicro, Level(4)), 0);
  Tick(2);
  // Three slices: two blocks encoded by the ticks, one held back.
  EXPECT_EQ(WrittenPackets().size(), 1u);
  const std::vector<uint8_t> track = StopAndTrack();
  ASSERT_EQ(track.size(), TrackBytes(2));
  EXPECT_EQ(std::vector<uint8_t>(track.begin(), track.begin() + kSlice), Level(4));
  const std::vector<Written> written = WrittenPackets();
  // The ticks encode two blocks and release the first. The padded third block of Stop releases the
  // second, and Drain gives the third, so the stamps are -1024, 0 and 1024.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written.back().pts, 1024);
}

// The bytes waiting for one member, and the largest fill the recorder must report for them.
struct DrainRow {
  const char* label;
  std::string user;
  int32_t type;
  uint32_t held;
  uint32_t expected;
};
void PrintTo(const DrainRow& row, std::ostream* os) { *os << row.label; }

class AudioStopDrainTest : public AudioMixTest, public ::testing::WithParamInterface<DrainRow> {};

// 1920 bytes are half a slice and are reported as 3840 after padding, while 3000 are reported
// unchanged. The two mix rows push the same amount, so their different results come from the key
// alone.
TEST_P(AudioStopDrainTest, LargestFillWithHalfSlicesMadeWhole) {
  ASSERT_EQ(recorder_->AddAudioUser(GetParam().user, GetParam().type), 0);
  StartAudio();
  if (GetParam().held > 0) {
    ASSERT_EQ(Push(GetParam().user, GetParam().type, Level(1, GetParam().held)), 0);
  }
  EXPECT_EQ(AVRecordAudioTestPeer::MaxMemberFill(*recorder_), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AudioStopDrainTest,
    ::testing::Values(DrainRow{"empty", "u1", kMicro, 0, 0}, DrainRow{"half_slice_padded", "u1", kMicro, 1920, 3840},
                      DrainRow{"other_fill_as_is", "u1", kMicro, 3000, 3000},
                      DrainRow{"mixer_holder_left_out", "mixer_holder", kMix, 1920, 0},
                      DrainRow{"other_mix_member_counted", "room", kMix, 1920, 3840}),
    [](const auto& info) { return std::string(info.param.label); });

// Pause and resume at given ticks; the pass-through encoder stamps its
// blocks 1024 apart from first_pts.
struct PauseRow {
  const char* label;
  int64_t first_pts;
  std::vector<std::pair<int, int>> pauses;  // (pause at tick, resume at tick)
  int ticks;
};
void PrintTo(const PauseRow& row, std::ostream* os) { *os << row.label; }

class AudioPauseTest : public AudioMixTest, public ::testing::WithParamInterface<PauseRow> {};

TEST_P(AudioPauseTest, PausedPacketsDroppedAndPtsContinue) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio(std::make_shared<PassThroughCodec>(GetParam().first_pts));
  for (int tick = 0; tick < GetParam().ticks; ++tick) {
    for (const auto& [pause_at, resume_at] : GetParam().pauses) {
      // Takes effect before this tick's push and mix, so a pair {10, 20} pauses ticks 10 to 19.
      if (tick == pause_at) recorder_->Pause();
      if (tick == resume_at) recorder_->Resume();
    }
    // Each slice says which tick it was pushed in.
    ASSERT_EQ(Push("u1", kMicro, Level(static_cast<int16_t>(tick + 1))), 0);
    Tick();
  }
  // Read while the recording still runs, so the padded block of Stop is not among these packets.
  const std::vector<Written> written = WrittenPackets();
  const int encoded = codec_->encoded();
  ASSERT_FALSE(written.empty());
  // Fewer packets than encoded blocks proves that the pauses really dropped some; without it the
  // stamp checks would also pass if pausing did nothing.
  EXPECT_LT(static_cast<int>(written.size()), encoded);
  for (size_t i = 0; i < written.size(); ++i) {
    // The stamp depends just on the position among the written packets, so a gap or an overlap
    // left by a pause fails here.
    EXPECT_EQ(written[i].pts, GetParam().first_pts + 1024 * static_cast<int64_t>(i)) << i;
    EXPECT_EQ(written[i].dts, written[i].pts) << i;
  }
  // Blocks straddle slices, so only the ticks inside a pause are sure to be
  // left out whole.
  for (const Written& w : written) {
    const std::vector<int16_t> samples = Samples(w.data, 0, w.data.size() / 2);
    for (const auto& [pause_at, resume_at] : GetParam().pauses) {
      for (int16_t s : samples) {
        // Sample value s was pushed at tick s - 1. For a pause from 10 to 20 the values 12 to 18
        // must be missing, which are ticks 11 to 17.
        ASSERT_FALSE(s >= pause_at + 2 && s <= resume_at - 2) << "tick " << s - 1 << " was paused";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AudioPauseTest,
    ::testing::Values(PauseRow{"one_pause", 0, {{10, 20}}, 40}, PauseRow{"two_pauses", 0, {{8, 14}, {25, 33}}, 50},
                      PauseRow{"pause_on_the_first_packet", -1024, {{0, 9}}, 30}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AudioMixTest, PauseAndResumeWithoutABlockLeaveStampsAlone) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio();
  Tick(5);
  // Both calls fall between two ticks, so no packet is seen while paused. The start of a gap isn't
  // recorded, and the first packet afterwards finds nothing to shift.
  recorder_->Pause();
  recorder_->Resume();
  Tick(5);
  const std::vector<Written> written = WrittenPackets();
  ASSERT_EQ(written.size(), 10u);  // eleven slices fill ten blocks
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i].pts, 1024 * static_cast<int64_t>(i));
  EXPECT_EQ(log_.Count(kLogInfo, "pause to unpause"), 0);
}

TEST_F(AudioMixTest, StopWhilePausedLeavesThePauseOut) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio();
  // With the first tick these make four slices, 15360 bytes: three blocks written and 3072 bytes
  // left over.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Push("u1", kMicro, Level(1)), 0);
    Tick();
  }
  recorder_->Pause();
  ASSERT_EQ(Push("u1", kMicro, Level(2)), 0);
  // The fifth slice completes a fourth block, which is dropped because of the pause. 2816 bytes
  // remain for Stop to pad.
  Tick();
  // The padded last block holds only paused audio.
  recorder_->Stop();
  const std::vector<Written> written = WrittenPackets();
  EXPECT_EQ(written.size(), 3u);
  for (const Written& w : written) {
    for (int16_t s : Samples(w.data, 0, w.data.size() / 2)) ASSERT_NE(s, 2);
  }
}

TEST_F(AudioMixTest, MembersRegisteredOnceAreMixedInTheNextRecording) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio();
  recorder_->Stop();
  // Stopping drops the member with its queue. The registration survives, since the next start
  // below gives the member an empty queue without another AddAudioUser.
  EXPECT_EQ(AVRecordAudioTestPeer::MemberFill(*recorder_, "micro_u1"), -1);
  {
    std::lock_guard<std::mutex> lock(written_mutex_);
    // StopAndTrack reads written_ from its beginning, so packets of the first recording would be
    // taken for the second one's.
    written_.clear();
  }
  StartAudio();
  EXPECT_EQ(AVRecordAudioTestPeer::MemberFill(*recorder_, "micro_u1"), 0);
  ASSERT_EQ(Push("u1", kMicro, Level(6)), 0);
  Tick();
  EXPECT_EQ(Samples(StopAndTrack(), 0, 1)[0], 6);
}

TEST_F(AudioMixTest, EveryLineEndsWithANewline) {
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  StartAudio();
  ASSERT_EQ(Push("u1", kMicro, Level(1)), 0);
  Tick(3);
  recorder_->RemoveAudioUser("u1", kMicro);
  recorder_->Stop();
  int lines = 0;
  EXPECT_EQ(recordtest::UnendedRecorderLines(log_, &lines), 0);
  // Makes sure the check above had lines to look at, as zero unended lines would also be the
  // result for an empty log.
  EXPECT_GT(lines, 10);
}

// Members pushing from their own threads while the ticks run and a third
// member comes and goes: every mixed sample is the sum of some members'.
TEST_F(AudioMixTest, PushesFromOtherThreadsMixWhileTicksRun) {
  ASSERT_EQ(recorder_->AddAudioUser("a", kMicro), 0);
  ASSERT_EQ(recorder_->AddAudioUser("b", kMusic), 0);
  StartAudio();
  constexpr int kSlices = 150;
  // The ticks start once both pushers have pushed: on a busy machine the
  // threads may otherwise start only after every tick has run.
  std::atomic<int> pushing{0};
  // Pushes as fast as it can, independent of the ticks. 150 slices are 576000 bytes, well under
  // the limit at which a queue is emptied.
  auto pusher = [this, &pushing](const char* user, int32_t type, int16_t level) {
    for (int i = 0; i < kSlices; ++i) {
      EXPECT_EQ(Push(user, type, Level(level)), 0);
      if (i == 0) pushing.fetch_add(1);
    }
  };
  std::thread a(pusher, "a", kMicro, 100);
  std::thread b(pusher, "b", kMusic, 1000);
  while (pushing.load() < 2) std::this_thread::yield();
  // The third member is added, given one slice and removed within each ten ticks, so the member
  // list changes while the two pushers are at work.
  for (int i = 0; i < kSlices; ++i) {
    if (i % 10 == 3) {
      EXPECT_EQ(recorder_->AddAudioUser("c", kMix), 0);
    } else if (i % 10 == 5) {
      EXPECT_EQ(Push("c", kMix, Level(10000)), 0);
    } else if (i % 10 == 8) {
      EXPECT_EQ(recorder_->RemoveAudioUser("c", kMix), 0);
    }
    Tick();
  }
  // Both pushers end before the recorder stops, because a push after Stop returns -1 and would
  // fail the check in the thread.
  a.join();
  b.join();
  const std::vector<uint8_t> track = StopAndTrack();
  // The levels 100, 1000 and 10000 add up differently for every choice of members, so these eight
  // sums are the complete set. A torn or doubly mixed slice would give another value.
  const std::set<int16_t> sums = {0, 100, 1000, 1100, 10000, 10100, 11000, 11100};
  std::set<int16_t> seen;
  for (int16_t sample : Samples(track, 0, track.size() / 2)) seen.insert(sample);
  for (int16_t sample : seen) EXPECT_EQ(sums.count(sample), 1u) << sample;
  // Both pushers had a slice waiting before the first stepped tick, so the two must have been
  // mixed together at least once.
  EXPECT_EQ(seen.count(1100), 1u);
}

// The real AAC encoder of an audio and video recording: across a pause its
// stamps go on by one frame as if there had been none.
TEST_F(AudioMixTest, AacStampsContinueAcrossAPause) {
  // Set before Start, so the codec factory makes a real encoder in place of the pass-through one.
  real_codecs_ = true;
  ASSERT_EQ(recorder_->AddAudioUser("u1", kMicro), 0);
  ASSERT_EQ(recorder_->Start(kAVRecordAudioVideo, AVRecordLayoutParam{}), 0);
  clock_.Settle();
  constexpr int kTicks = 60;
  for (int tick = 0; tick < kTicks; ++tick) {
    if (tick == 20) recorder_->Pause();
    if (tick == 35) recorder_->Resume();
    ASSERT_EQ(Push("u1", kMicro, Ramp(tick)), 0);
    Tick();
  }
  recorder_->Stop();
  const std::vector<Written> written = WrittenPackets();
  // 61 slices are 58 blocks (the last padded) of 1024 samples; the encoder
  // primes with one more frame, and about 14 blocks fall in the pause.
  ASSERT_GT(written.size(), 40u);
  // 58 blocks and the priming frame make 59 packets. The 15 paused ticks are 57600 bytes, about 14
  // blocks, which leaves about 45.
  ASSERT_LT(written.size(), 50u);
  // The priming frame comes before time 0, so the first stamp is negative and the pause shift must
  // leave it alone.
  EXPECT_EQ(written.front().pts, -1024);
  for (size_t i = 1; i < written.size(); ++i) {
    EXPECT_EQ(written[i].pts - written[i - 1].pts, 1024) << i;
    EXPECT_EQ(written[i].dts, written[i].pts) << i;
  }
  // Logged once although about 14 packets are dropped, because the first of them alone marks the
  // start of the gap.
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl AudioEncodeAndWrite pause, last_pause_audio_pts_:"), 1);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl AudioEncodeAndWrite pause to unpause"), 1);
}

}  // namespace
}  // namespace brisko
