/*
 * Drives the jitter buffer on a simulated clock with stub decoders, so that played samples can be
 * traced to their packet: the first byte of a speech payload is a marker, and without the tone the
 * stub plays the constant level marker x 100. Tests build a schedule of packets, edit it (drop,
 * delay, copy, renumber), hand it to Run and look up the returned frames by timestamp. Run inserts
 * what is due, calls an optional hook and pulls, and Pull alone moves the clock. Packets not yet
 * due wait in pending_ for the next Run, until Make starts over with a new buffer. Reading the
 * statistics restarts the rates, so the place of a Stats call decides what the next one measures.
 */
#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite_test_support.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

using test::StubDecoder;
using test::StubDecoderLog;

// Make registers these at 8000, 48000, 16000, 8000 and 16000 Hz, in this order. A 20 ms packet
// therefore moves the timestamp by 160 for kPcmuPt, 960 for kOpusPt and 320 for kAmrPt and
// kWidePt.
constexpr uint8_t kPcmuPt = 0;
constexpr uint8_t kOpusPt = 120;
constexpr uint8_t kAmrPt = 100;
constexpr uint8_t kCnPt = 13;
constexpr uint8_t kWidePt = 108;

// A pulled AudioFrame copied out, so it outlives the pull. The samples are interleaved: 10 ms of
// stereo at 8000 Hz is 160 values, as many as mono at 16000 Hz, so the channel count has to be
// checked as well.
struct Frame {
  uint32_t timestamp;
  std::vector<int16_t> samples;
  size_t channels;
  int rate;
  AudioFrame::SpeechType type;
  AudioFrame::VADActivity vad;
  bool muted;
};

// One packet of a schedule: sent every 20 ms from timestamp 0, arriving
// `delay` ms later (nullopt: lost).
struct Sent {
  uint16_t sequence_number;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
  // Absolute time on the fixture's clock, not a delay: Run compares it with now().
  int64_t arrival_ms;
  uint8_t payload_type;
};

// One buffer with its clock, decoder log and undelivered packets. A test that goes through several
// cases calls Make between them for a new buffer, while the clock keeps running.
class NetEqLiteTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(false); }

  // Replaces the buffer and drops packets still to arrive, so that one case cannot leak into the
  // next. The clock and log_ are left as they are: a test that counts log entries per case resets
  // log_ itself, and schedules must be built after the time they should start from. With `tone`
  // the stub plays a voiced tone that can be stretched, otherwise constant levels.
  void Make(bool tone) {
    pending_.clear();
    NetEqLite::Config config;
    config.clock = &clock_;
    config.decoder_factory = test::StubDecoderFactory(&log_, tone);
    neteq_ = std::make_unique<NetEqLite>(config);
    // A failed ASSERT leaves Make only, not the test that called it.
    ASSERT_EQ(neteq_->RegisterPayloadType(NetEqLite::kPcmU, "PCMU", kPcmuPt, 8000), NetEqLite::kOK);
    ASSERT_EQ(neteq_->RegisterPayloadType(NetEqLite::kOpus, "opus", kOpusPt, 48000), NetEqLite::kOK);
    ASSERT_EQ(neteq_->RegisterPayloadType(NetEqLite::kAmrWb, "AMR-WB", kAmrPt, 16000), NetEqLite::kOK);
    ASSERT_EQ(neteq_->RegisterPayloadType(NetEqLite::kCngNb, "CN", kCnPt, 8000), NetEqLite::kOK);
    ASSERT_EQ(neteq_->RegisterPayloadType(NetEqLite::kPcm16Bwb, "L16", kWidePt, 16000), NetEqLite::kOK);
  }

  int64_t now() const { return clock_.TimeInMilliseconds(); }

  // The packet counts as received at the present simulated time. The result is handed back so that
  // refusals can be tested too.
  int Insert(uint8_t pt, uint16_t seq, uint32_t ts, std::vector<uint8_t> payload) {
    RTPHeader header;
    header.payloadType = pt;
    header.sequenceNumber = seq;
    header.timestamp = ts;
    return neteq_->InsertPacket(header, payload, now());
  }

  // The clock moves on after the pull, so packets inserted before the next one arrive 10 ms later.
  // The length check here covers every test that pulls: whatever was stretched, cut or concealed
  // inside, a frame holds exactly 10 ms per channel.
  Frame Pull() {
    AudioFrame frame;
    EXPECT_EQ(neteq_->GetAudio(&frame), NetEqLite::kOK);
    Frame f{frame.timestamp_,
            std::vector<int16_t>(frame.data(), frame.data() + frame.samples_per_channel_ * frame.num_channels_),
            frame.num_channels_,
            frame.sample_rate_hz_,
            frame.speech_type_,
            frame.vad_activity_,
            frame.muted()};
    EXPECT_EQ(frame.samples_per_channel_, static_cast<size_t>(frame.sample_rate_hz_ / 100));
    clock_.AdvanceTimeMilliseconds(10);
    return f;
  }

  // 20 ms packets of one payload type (samples per packet at its rate),
  // packet i with marker i % 50 + 1, sent at start + 20 i, arriving `delay`
  // later; those in `lost` never arrive.
  std::vector<Sent> Stream(uint8_t pt, int rate, int packets, int64_t delay_ms, std::set<int> lost = {},
                           uint16_t first_seq = 0, uint32_t first_ts = 0) {
    std::vector<Sent> out;
    // Taken when the schedule is built; a stream meant to start later gets its arrival times
    // shifted by the test.
    const int64_t start = now();
    for (int i = 0; i < packets; ++i) {
      // A lost packet leaves no entry, so after it index and packet number differ: with packet 20
      // lost, out[20] is packet 21. Tests that edit an entry such as schedule[30] build the stream
      // without losses.
      if (lost.count(i) != 0) continue;
      out.push_back({static_cast<uint16_t>(first_seq + i), first_ts + static_cast<uint32_t>(i * rate / 50),
                     {static_cast<uint8_t>(i % 50 + 1), 20, 0}, start + i * 20 + delay_ms, pt});
    }
    return out;
  }

  // Adds the schedule to what is still to arrive, then pulls every 10 ms
  // for duration_ms, inserting each packet once its arrival time has come.
  std::vector<Frame> Run(const std::vector<Sent>& schedule, int64_t duration_ms,
                         const std::function<void(int64_t)>& each = {}) {
    pending_.insert(pending_.end(), schedule.begin(), schedule.end());
    // Stable, so packets arriving in the same millisecond keep the order of the schedule; a
    // redundant copy thus stays behind the packet that carries it.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Sent& a, const Sent& b) { return a.arrival_ms < b.arrival_ms; });
    std::vector<Frame> frames;
    const int64_t end = now() + duration_ms;
    while (now() < end) {
      size_t due = 0;
      while (due < pending_.size() && pending_[due].arrival_ms <= now()) {
        const Sent& s = pending_[due++];
        // Duplicates and packets too late to play are also answered with kOK, so this holds for
        // the disturbed schedules as well.
        EXPECT_EQ(Insert(s.payload_type, s.sequence_number, s.timestamp, s.payload), NetEqLite::kOK);
      }
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(due));
      // The hook runs between insertion and pull: it sees packets that have just arrived, and the
      // buffer level before this pull takes its 10 ms.
      if (each) each(now());
      frames.push_back(Pull());
    }
    return frames;
  }

  // Drops the silence before playout begins, so that index 0 is the first frame played. Muted
  // frames after that are kept, since leaving them out would hide a gap.
  static std::vector<Frame> Started(const std::vector<Frame>& frames) {
    std::vector<Frame> out;
    for (const Frame& f : frames) {
      if (!f.muted || !out.empty()) out.push_back(f);
    }
    return out;
  }

  // Restarts the rates and waiting times as a side effect, so a bare call opens a new measuring
  // period. The buffer level is a momentary value and can be read at any pull.
  NetEqNetworkStatistics Stats() {
    NetEqNetworkStatistics stats;
    neteq_->NetworkStatistics(&stats);
    return stats;
  }

  // The buffer and its decoder factory hold pointers to clock_ and log_. Both are declared before
  // neteq_ and so are destroyed after it.
  SimulatedClock clock_{1000000};
  StubDecoderLog log_;
  std::unique_ptr<NetEqLite> neteq_;
  std::vector<Sent> pending_;
};

// Each row registers one payload type and then reads back the rate stored for it, 0 standing for
// none. The rows use different payload types, so they do not affect each other; the last one takes
// a type Make already registered and must leave its 8000 Hz in place.
TEST_F(NetEqLiteTest, RegistrationRules) {
  struct Case {
    const char* name;
    int kind;
    uint8_t payload_type;
    int rate;
    int result;
    int stored_rate;
  } cases[] = {
      {"PCMU at its fixed 8000 Hz whatever is passed", NetEqLite::kPcmU, 1, 48000, NetEqLite::kOK, 8000},
      {"Opus keeps the registration's rate", NetEqLite::kOpus, 2, 16000, NetEqLite::kOK, 16000},
      {"stereo Opus at 8000 Hz", NetEqLite::kOpus2ch, 3, 8000, NetEqLite::kOK, 8000},
      {"Opus at a rate it cannot decode", NetEqLite::kOpus, 4, 44100, NetEqLite::kFail, 0},
      {"AMR-WB at its fixed 16000 Hz", NetEqLite::kAmrWb, 5, 8000, NetEqLite::kOK, 16000},
      {"AMR-NB at its fixed 8000 Hz", NetEqLite::kAmrNb, 6, 16000, NetEqLite::kOK, 8000},
      {"comfort noise at 32000 Hz", NetEqLite::kCngSwb32kHz, 7, 0, NetEqLite::kOK, 32000},
      {"telephone events", NetEqLite::kTelephoneEvent, 9, 8000, NetEqLite::kOK, 8000},
      {"iLBC is not supported", 4, 10, 8000, NetEqLite::kUnsupportedKind, 0},
      {"iSAC is not supported", 5, 11, 16000, NetEqLite::kUnsupportedKind, 0},
      {"G.722 is not supported", 16, 12, 16000, NetEqLite::kUnsupportedKind, 0},
      {"the table-only Opus kind 27 is not supported", 27, 14, 16000, NetEqLite::kUnsupportedKind, 0},
      {"kind 31 does not exist", 31, 15, 16000, NetEqLite::kUnsupportedKind, 0},
      {"an outside decoder needs its decoder", NetEqLite::kExternal, 16, 16000, NetEqLite::kUnsupportedKind, 0},
      {"payload type 128", NetEqLite::kPcmU, 128, 8000, NetEqLite::kFail, 0},
      {"a payload type already registered", NetEqLite::kPcmA, kPcmuPt, 8000, NetEqLite::kFail, 8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(neteq_->RegisterPayloadType(c.kind, "x", c.payload_type, c.rate), c.result) << c.name;
    EXPECT_EQ(neteq_->PayloadSampleRateHz(c.payload_type).value_or(0), c.stored_rate) << c.name;
  }
  // The caller owns this decoder; its payload type is removed again before it goes out of scope.
  StubDecoder outside(1, 32000, false, false, nullptr);
  EXPECT_EQ(neteq_->RegisterExternalDecoder(&outside, "outside", 40, 32000), NetEqLite::kOK);
  // 11025 Hz would make 110.25 samples in 10 ms, which is no whole block; 32000 Hz makes 320.
  EXPECT_EQ(neteq_->RegisterExternalDecoder(&outside, "outside", 41, 11025), NetEqLite::kFail);
  EXPECT_EQ(neteq_->RemovePayloadType(40), NetEqLite::kOK);
  EXPECT_EQ(neteq_->RemovePayloadType(40), NetEqLite::kFail);
}

// Before any packet the output rate is the config's default of 16000 Hz, hence 160 samples. These
// pulls count as silence, no decoder is touched and there is no playout timestamp yet.
TEST_F(NetEqLiteTest, SilenceAtTheInitialRateBeforeTheFirstPacket) {
  for (int i = 0; i < 3; ++i) {
    const Frame f = Pull();
    EXPECT_TRUE(f.muted);
    EXPECT_EQ(f.rate, 16000);
    EXPECT_EQ(f.samples.size(), 160u);
  }
  EXPECT_FALSE(neteq_->PlayoutTimestamp().has_value());
  EXPECT_EQ(neteq_->last_output_sample_rate_hz(), 16000);
  EXPECT_EQ(neteq_->DecodingCallStatistics().calls_to_silence_generator, 3);
  EXPECT_EQ(log_.decodes, 0);
}

// Refused packets must leave nothing behind, which the level of 0 ms shows.
TEST_F(NetEqLiteTest, RefusesUnknownPayloadTypesAndEmptyPayloads) {
  EXPECT_EQ(Insert(77, 1, 0, {1, 20, 0}), NetEqLite::kFail);
  EXPECT_EQ(Insert(kPcmuPt, 1, 0, {}), NetEqLite::kFail);
  NetEqNetworkStatistics stats = Stats();
  EXPECT_EQ(stats.current_buffer_size_ms, 0);
}

TEST_F(NetEqLiteTest, SteadyStreamPlaysEveryPacketInTimestampOrder) {
  ASSERT_TRUE(neteq_->SetMinimumDelay(80));  // no stretching while the target settles
  const std::vector<Frame> frames = Started(Run(Stream(kPcmuPt, 8000, 60, 30), 1300));
  ASSERT_GT(frames.size(), 100u);
  for (size_t k = 0; k < frames.size(); ++k) {
    const Frame& f = frames[k];
    EXPECT_EQ(f.rate, 8000);
    EXPECT_EQ(f.samples.size(), 80u);
    // Every frame moves on by 80 samples, 10 ms at 8000 Hz, with no jump or repeat.
    EXPECT_EQ(f.timestamp, k * 80) << k;
    EXPECT_EQ(f.type, AudioFrame::kNormalSpeech) << k;
    // Packet k / 2 fills the frame (marker x 100).
    EXPECT_EQ(f.samples.front(), static_cast<int16_t>((k / 2 % 50 + 1) * 100)) << k;
    EXPECT_EQ(f.samples.back(), f.samples.front()) << k;
  }
  // The next sample to play is the one after the last frame, so 80 past that frame's first.
  EXPECT_EQ(*neteq_->PlayoutTimestamp(), frames.back().timestamp + 80);
  const NetEqNetworkStatistics stats = Stats();
  EXPECT_EQ(stats.expand_rate, 0);
  EXPECT_EQ(stats.packet_loss_rate, 0);
  EXPECT_EQ(stats.preferred_buffer_size_ms, 80);
  EXPECT_GE(stats.mean_waiting_time_ms, 60);
}

// Loses packet 20 of each codec's stream and follows the 20 ms gap frame by frame. For PCMU the
// gap covers timestamps 3200 and 3280, and packet 21 resumes at 3360.
TEST_F(NetEqLiteTest, LostPacketIsConcealedThenMergedWithCodecsOwnConcealmentOrPitchRepeat) {
  struct Case {
    const char* name;
    uint8_t payload_type;
    int rate;
    bool codec_conceals;
    bool amr;
  } cases[] = {
      {"PCMU repeats the last pitch period", kPcmuPt, 8000, false, false},
      {"Opus conceals by itself", kOpusPt, 48000, true, false},
      {"AMR-WB decodes a no-data frame and plays the pitch repeat", kAmrPt, 16000, false, true},
  };
  for (const Case& c : cases) {
    // Make keeps the log, so without this the counts of the previous case would be added to this
    // one.
    log_ = StubDecoderLog();
    Make(false);
    ASSERT_TRUE(neteq_->SetMinimumDelay(80));
    const std::vector<Frame> frames = Started(Run(Stream(c.payload_type, c.rate, 60, 30, {20}), 1300));
    const size_t per_frame = static_cast<size_t>(c.rate / 100);
    std::map<uint32_t, const Frame*> by_ts;
    // Points into `frames`, which must not change while the map is in use.
    for (const Frame& f : frames) by_ts[f.timestamp] = &f;
    const uint32_t lost_ts = static_cast<uint32_t>(20 * c.rate / 50);
    for (uint32_t ts : {lost_ts, lost_ts + static_cast<uint32_t>(per_frame)}) {
      ASSERT_TRUE(by_ts.count(ts)) << c.name;
      EXPECT_EQ(by_ts[ts]->type, AudioFrame::kPLC) << c.name;
      if (c.codec_conceals) { EXPECT_EQ(by_ts[ts]->samples[per_frame / 2], StubDecoder::kPlcValue) << c.name; }
      // Pitch repeat of packet 19's constant level.
      if (!c.codec_conceals) { EXPECT_EQ(by_ts[ts]->samples[0], 20 * 100) << c.name; }
    }
    // The packet after the gap plays at its own time, after the cross-fade.
    const Frame* after = by_ts[lost_ts + 2 * static_cast<uint32_t>(per_frame)];
    // operator[] yields a null entry for a timestamp that no frame had.
    ASSERT_NE(after, nullptr) << c.name;
    EXPECT_EQ(after->type, AudioFrame::kNormalSpeech) << c.name;
    // The last sample is checked because the first ones may still belong to the cross-fade. Packet
    // 21 carries marker 22.
    EXPECT_EQ(after->samples.back(), 22 * 100) << c.name;
    // One call of the codec's concealment covers the whole 20 ms, that is two pulls.
    EXPECT_EQ(log_.concealments, c.codec_conceals ? 1 : 0) << c.name;
    // The log keeps the payloads handed to the decoder, so the one-byte frame shows up there
    // although no such packet was ever inserted.
    const bool no_data_decoded =
        std::any_of(log_.payloads.begin(), log_.payloads.end(),
                    [](const std::vector<uint8_t>& p) { return p == std::vector<uint8_t>{0x7C}; });
    EXPECT_EQ(no_data_decoded, c.amr) << c.name;
    const NetEqNetworkStatistics stats = Stats();
    // 20 ms concealed out of all output since playout started.
    const double expected = 20.0 / (static_cast<double>(frames.size()) * 10.0);
    EXPECT_NEAR(stats.expand_rate / 16384.0, expected, 0.002) << c.name;
    // One of 60 packets is about 0.0167, or 273 in Q14.
    EXPECT_NEAR(stats.packet_loss_rate / 16384.0, 1.0 / 60, 0.002) << c.name;
  }
}

// Twenty packets in a row are lost, a gap of 400 ms, far longer than the pitch repeat is kept
// audible.
TEST_F(NetEqLiteTest, PitchRepeatFadesOutOverALongGap) {
  Make(true);
  ASSERT_TRUE(neteq_->SetMinimumDelay(80));
  std::set<int> lost;
  for (int i = 20; i < 40; ++i) lost.insert(i);
  const std::vector<Frame> frames = Started(Run(Stream(kPcmuPt, 8000, 60, 30, lost), 1300));
  std::map<uint32_t, const Frame*> by_ts;
  for (const Frame& f : frames) by_ts[f.timestamp] = &f;
  // Mean square of the samples, so a ratio of 0.5 is half the power, not half the amplitude.
  auto level = [](const Frame& f) {
    double sum = 0;
    for (int16_t s : f.samples) sum += static_cast<double>(s) * s;
    return sum / static_cast<double>(f.samples.size());
  };
  const uint32_t gap = 20 * 160;
  // Full level at first, nothing 100 ms on; the frames say so.
  EXPECT_GT(level(*by_ts[gap]), 0.5 * level(*by_ts[gap - 80]));
  EXPECT_EQ(by_ts[gap]->type, AudioFrame::kPLC);
  // Timestamp 4000, 800 samples into the gap at 3200. The level is exactly zero, not merely low.
  EXPECT_EQ(level(*by_ts[gap + 800]), 0.0);
  EXPECT_EQ(by_ts[gap + 800]->type, AudioFrame::kPLCCNG);
  EXPECT_EQ(by_ts[gap + 800]->vad, AudioFrame::kVadPassive);
  // The second 10 ms of packet 40 is taken, since the first may still be merging with the
  // concealment.
  EXPECT_EQ(by_ts[40 * 160 + 80]->type, AudioFrame::kNormalSpeech);
}

TEST_F(NetEqLiteTest, DuplicatesAndLatePacketsAreNotPlayed) {
  ASSERT_TRUE(neteq_->SetMinimumDelay(80));
  std::vector<Sent> schedule = Stream(kPcmuPt, 8000, 60, 30);
  // Packet 10 twice; packet 30 arrives 300 ms late, long after its time.
  schedule.push_back(schedule[10]);
  schedule[30].arrival_ms += 300;
  const std::vector<Frame> frames = Started(Run(schedule, 1300));
  size_t with_marker_11 = 0;
  for (const Frame& f : frames) with_marker_11 += f.samples.front() == 11 * 100 ? 1 : 0;
  // Markers repeat after 50 packets, but this stream ends with packet 59 and marker 10, so level
  // 1100 can come from packet 10 alone. Had the copy been played too, the count would be 4.
  EXPECT_EQ(with_marker_11, 2u);  // 20 ms, once
  std::map<uint32_t, const Frame*> by_ts;
  for (const Frame& f : frames) by_ts[f.timestamp] = &f;
  // The late packet's own time is concealed, and packet 31 then plays normally with marker 32.
  EXPECT_EQ(by_ts[30 * 160]->type, AudioFrame::kPLC);
  EXPECT_EQ(by_ts[31 * 160]->samples.back(), 32 * 100);
}

// The second payload byte is the duration the stub reports in ms, 0 for unknown; the third is what
// it really writes. Nothing is pulled, so nothing is decoded and the level rests on durations
// alone: 40 ms known plus twice 40 ms taken over gives 120.
TEST_F(NetEqLiteTest, UnknownDurationTakesThePreviousPacketsLength) {
  EXPECT_EQ(Insert(kOpusPt, 1, 0, {1, 40, 0}), NetEqLite::kOK);
  EXPECT_EQ(Insert(kOpusPt, 2, 1920, {2, 0, 40}), NetEqLite::kOK);  // duration unknown
  EXPECT_EQ(Insert(kOpusPt, 3, 3840, {3, 0, 40}), NetEqLite::kOK);
  EXPECT_EQ(Stats().current_buffer_size_ms, 120);
}

TEST_F(NetEqLiteTest, DecodeOfMoreThan120MsIsAnErrorAndConcealed) {
  ASSERT_TRUE(neteq_->SetMinimumDelay(80));
  std::vector<Sent> schedule = Stream(kPcmuPt, 8000, 60, 30);
  schedule[20].payload = {21, 20, 121};  // says 20 ms, writes 121 ms
  const std::vector<Frame> frames = Started(Run(schedule, 1300));
  std::map<uint32_t, const Frame*> by_ts;
  for (const Frame& f : frames) by_ts[f.timestamp] = &f;
  // Both halves of the bad packet's 20 ms are concealed, as if it had been lost.
  EXPECT_EQ(by_ts[20 * 160]->type, AudioFrame::kPLC);
  EXPECT_EQ(by_ts[20 * 160 + 80]->type, AudioFrame::kPLC);
  EXPECT_EQ(by_ts[21 * 160 + 80]->samples.back(), 22 * 100);
  // The timeline went on: nothing of the 121 ms played, nothing was skipped.
  for (size_t k = 1; k < frames.size(); ++k) EXPECT_EQ(frames[k].timestamp, frames[k - 1].timestamp + 80);
}

// The buffer is limited both in packets (50) and in length (2000 ms), and the rows lie on either
// side of each limit. On overflow the waiting packets go and the new one stays, so the level falls
// to that single packet's length. No pull takes place, so nothing is played in between.
TEST_F(NetEqLiteTest, OverflowFlushesTheBuffer) {
  struct Case {
    const char* name;
    int packets;
    int ms_each;
    int level_ms;
  } cases[] = {
      {"50 packets of 20 ms are kept", 50, 20, 1000},
      {"the 51st flushes the 50 before it", 51, 20, 20},
      {"2000 ms in 20 packets of 100 ms are kept", 20, 100, 2000},
      {"one more flushes past 2000 ms", 21, 100, 100},
  };
  for (const Case& c : cases) {
    Make(false);
    // At 8000 Hz one ms is 8 samples, so 100 ms packets are 800 apart and leave no holes.
    for (int i = 0; i < c.packets; ++i) {
      EXPECT_EQ(Insert(kPcmuPt, static_cast<uint16_t>(i), static_cast<uint32_t>(i * c.ms_each * 8),
                       {1, static_cast<uint8_t>(c.ms_each), 0}),
                NetEqLite::kOK);
    }
    EXPECT_EQ(Stats().current_buffer_size_ms, c.level_ms) << c.name;
  }
}

TEST_F(NetEqLiteTest, ComfortNoisePacketsPlayNoiseUntilSpeechResumes) {
  ASSERT_TRUE(neteq_->SetMinimumDelay(80));
  std::vector<Sent> schedule = Stream(kPcmuPt, 8000, 20, 30);
  // A SID at -40 dBov after packet 19, then silence until speech at 1 s.
  schedule.push_back({20, 20 * 160, {40}, schedule.back().arrival_ms + 20, kCnPt});
  // The second stream starts at timestamp 8000, 1 s at 8000 Hz, and arrives 1000 ms later than
  // built, so its timestamps agree with the clock and the pause is no break in the timeline.
  for (Sent s : Stream(kPcmuPt, 8000, 10, 30, {}, 21, 8000)) {
    s.arrival_ms += 1000;
    schedule.push_back(s);
  }
  const std::vector<Frame> frames = Started(Run(schedule, 1500));
  std::map<uint32_t, const Frame*> by_ts;
  for (const Frame& f : frames) by_ts[f.timestamp] = &f;
  // Timestamp 4000 lies 100 ms after the SID's 3200, well inside the pause.
  const Frame* noise = by_ts[25 * 160];
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->type, AudioFrame::kCNG);
  EXPECT_EQ(noise->vad, AudioFrame::kVadPassive);
  double sum = 0;
  for (int16_t s : noise->samples) sum += static_cast<double>(s) * s;
  // Real noise, not muted output: at least one sample differs from zero.
  EXPECT_GT(sum, 0.0);
  // Speech comes back with its first packet.
  const Frame* speech = by_ts[8000];
  ASSERT_NE(speech, nullptr);
  EXPECT_EQ(speech->type, AudioFrame::kNormalSpeech);
  // Packet 0 of the second stream has marker 1, and its very first sample already has the full
  // level 100.
  EXPECT_EQ(speech->samples.front(), 100);
  EXPECT_GT(neteq_->DecodingCallStatistics().decoded_cng, 0);
}

// The SID arrives when playout has already passed its timestamp by concealment. It must still
// switch the output to noise, while the timestamps keep stepping by 80 instead of returning to
// 3200.
TEST_F(NetEqLiteTest, LateComfortNoisePacketStartsNoiseWithoutGoingBackInTime) {
  ASSERT_TRUE(neteq_->SetMinimumDelay(80));
  std::vector<Sent> schedule = Stream(kPcmuPt, 8000, 20, 30);
  // The SID of timestamp 3200 comes 200 ms after its time.
  schedule.push_back({20, 20 * 160, {40}, schedule.back().arrival_ms + 220, kCnPt});
  const std::vector<Frame> frames = Started(Run(schedule, 800));
  bool noise = false;
  for (size_t k = 1; k < frames.size(); ++k) {
    EXPECT_EQ(frames[k].timestamp, frames[k - 1].timestamp + 80) << k;
    noise |= frames[k].type == AudioFrame::kCNG;
  }
  EXPECT_TRUE(noise);
  EXPECT_EQ(frames.back().type, AudioFrame::kCNG);
}

TEST_F(NetEqLiteTest, StretchesTowardsTheTarget) {
  Make(true);  // a voiced tone, which stretches
  // 400 packets last 8 s, longer than the 6 s pulled in all, so the stream never ends during the
  // test.
  std::vector<Sent> schedule = Stream(kPcmuPt, 8000, 400, 30);
  std::vector<Frame> frames = Started(Run(schedule, 1000));
  ASSERT_TRUE(neteq_->SetMinimumDelay(300));
  // Restarts the rates, so the next reading covers only the time under the raised minimum.
  Stats();
  // An empty schedule plays on with the packets left in pending_.
  for (const Frame& f : Run({}, 2000)) frames.push_back(f);
  NetEqNetworkStatistics stats = Stats();
  EXPECT_GT(stats.preemptive_rate, 0);
  EXPECT_EQ(stats.accelerate_rate, 0);
  // The level may stay somewhat short of the target of 300 ms, as stretching stops near it.
  EXPECT_GE(stats.current_buffer_size_ms, 240);
  ASSERT_TRUE(neteq_->SetMinimumDelay(0));
  for (const Frame& f : Run({}, 3000)) frames.push_back(f);
  stats = Stats();
  EXPECT_GT(stats.accelerate_rate, 0);
  EXPECT_LE(stats.current_buffer_size_ms, 140);
  // Stretching and cutting change what waits in the buffer, never the length of a pulled frame.
  for (const Frame& f : frames) EXPECT_EQ(f.samples.size(), 80u);
}

// Before enough arrivals are measured, the buffer's own delay is just the 80 ms it starts with.
// Lowering the minimum early must not make it cut 300 ms down to that guess; once it has measured
// for long enough, cutting is expected.
TEST_F(NetEqLiteTest, DoesNotCutDownToTheInitialGuessWhileSettling) {
  Make(true);
  ASSERT_TRUE(neteq_->SetMinimumDelay(300));  // playout starts 300 ms behind
  Run(Stream(kPcmuPt, 8000, 300, 30), 1200);
  ASSERT_TRUE(neteq_->SetMinimumDelay(0));
  Stats();
  Run({}, 600);  // arrivals so far span less than the settling time
  EXPECT_EQ(Stats().accelerate_rate, 0);
  Run({}, 2000);
  EXPECT_GT(Stats().accelerate_rate, 0);
}

// Three streams follow each other: mono at 8000 Hz, mono at 16000 Hz and stereo at 8000 Hz. The
// output takes the rate and channels of what is being decoded.
TEST_F(NetEqLiteTest, ChangesRateAndChannelsWithThePayload) {
  ASSERT_EQ(neteq_->RegisterPayloadType(NetEqLite::kPcmU2ch, "PCMU", 110, 8000), NetEqLite::kOK);
  ASSERT_TRUE(neteq_->SetMinimumDelay(80));
  std::vector<Sent> schedule = Stream(kPcmuPt, 8000, 20, 30);
  // Sequence numbers go on at 20 without a hole, while the timestamp jumps to 128000; the 400 ms
  // shift puts the stream right behind the first 20 packets.
  for (Sent s : Stream(kWidePt, 16000, 20, 30, {}, 20, 400 * 160 * 2)) {
    s.arrival_ms += 400;
    schedule.push_back(s);
  }
  std::vector<Frame> frames = Started(Run(schedule, 1000));
  EXPECT_EQ(frames.front().rate, 8000);
  EXPECT_EQ(frames.back().rate, 16000);
  EXPECT_EQ(frames.back().samples.size(), 160u);
  EXPECT_EQ(neteq_->last_output_sample_rate_hz(), 16000);
  frames = Run(Stream(110, 8000, 20, 30, {}, 40, 900000), 600);
  EXPECT_EQ(frames.back().channels, 2u);
  EXPECT_EQ(frames.back().samples.size(), 160u);
  // The two neighbouring values are left and right of the same instant.
  EXPECT_EQ(frames.back().samples[0], frames.back().samples[1]);
}

TEST_F(NetEqLiteTest, RemovedPayloadTypeAndFlushDropWaitingPackets) {
  for (int i = 0; i < 5; ++i) Insert(kPcmuPt, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160), {1, 20, 0});
  Insert(kCnPt, 5, 800, {30});
  // Five packets of 20 ms; the comfort-noise packet adds nothing to the level.
  EXPECT_EQ(Stats().current_buffer_size_ms, 100);
  EXPECT_EQ(neteq_->RemovePayloadType(kPcmuPt), NetEqLite::kOK);
  EXPECT_EQ(Stats().current_buffer_size_ms, 0);
  EXPECT_EQ(Insert(kPcmuPt, 6, 960, {1, 20, 0}), NetEqLite::kFail);
  // The comfort-noise packet survived the removal of the other payload type. The flush drops it as
  // well, so the pull gives silence instead of noise.
  neteq_->FlushBuffers();
  const Frame f = Pull();
  EXPECT_TRUE(f.muted);
}

TEST_F(NetEqLiteTest, NackListOfTheHolesStillInTime) {
  // Both ends of the accepted range, 0 and 501, are refused and leave NACK off, so the list stays
  // empty.
  EXPECT_EQ(neteq_->EnableNack(0), NetEqLite::kFail);
  EXPECT_EQ(neteq_->EnableNack(NetEqLite::kNackListSizeLimit + 1), NetEqLite::kFail);
  EXPECT_TRUE(neteq_->GetNackList(0).empty());
  ASSERT_EQ(neteq_->EnableNack(15), NetEqLite::kOK);
  // The deep buffer leaves time to ask. Packet 40 would have come at 830 ms and plays roughly 200
  // ms after that; packet 43 reveals the hole at 890 ms, which leaves about 140 ms, more than the
  // round trip of 100.
  ASSERT_TRUE(neteq_->SetMinimumDelay(200));
  std::set<int> lost = {40, 41, 42};
  std::vector<std::vector<uint16_t>> lists;
  Run(Stream(kOpusPt, 48000, 60, 30, lost), 1200, [&](int64_t) { lists.push_back(neteq_->GetNackList(100)); });
  // Asked once packet 43 arrived, while still more than 100 ms from playing.
  bool asked = false;
  for (const auto& list : lists) asked |= list == std::vector<uint16_t>{40, 41, 42};
  EXPECT_TRUE(asked);
  // By the end the holes have passed their playing time, so asking for them would be useless.
  EXPECT_TRUE(lists.back().empty());
  for (const auto& list : lists) EXPECT_LE(list.size(), 15u);
  neteq_->DisableNack();
  EXPECT_TRUE(neteq_->GetNackList(0).empty());
}

// A 16 kHz stream of 20 ms packets whose sender breaks its timeline at
// packet 200 (4 s, the buffer settled): it pauses while its timestamp stands
// still (a mute or a capture stall), or its timestamps step back or jump
// ahead. Packets before the break carry markers 1-50, those after it
// 101-150.
struct TimelineBreak {
  const char* name;
  int64_t pause_ms;  // no packets for this long, the timestamp standing still
  int64_t step_ms;   // the timestamps from the break on move by this much
};

constexpr int kBreakPacket = 200;

// A pause moves only the sending times, a step only the timestamps, at 16 samples per ms. With a
// step of -500 ms packet 200 is stamped 64000 - 8000 = 56000, the timestamp packet 175 already
// had. Sequence numbers run on without a hole in all cases.
std::vector<Sent> BrokenTimeline(const TimelineBreak& c, int64_t start_ms, int packets) {
  std::vector<Sent> out;
  for (int i = 0; i < packets; ++i) {
    const bool after = i >= kBreakPacket;
    const int64_t sent = start_ms + i * 20 + (after ? c.pause_ms : 0);
    const uint32_t ts = static_cast<uint32_t>(i * 320 + (after ? c.step_ms * 16 : 0));
    // At 100 per marker the levels are 100 to 5000 before the break and 10100 to 15000 after it,
    // so a threshold of 10000 tells the two streams apart.
    const uint8_t marker = static_cast<uint8_t>(i % 50 + (after ? 101 : 1));
    out.push_back({static_cast<uint16_t>(i), ts, {marker, 20, 0}, sent + 30, kWidePt});
  }
  return out;
}

// For each break, measures from the arrival of packet 200 how soon the new stream is heard,
// whether it then plays without interruption and, after a jump ahead, whether the buffer stays
// small.
TEST_F(NetEqLiteTest, PlayoutFollowsTheSenderWhenItsTimelineBreaks) {
  const TimelineBreak cases[] = {
      {"mute of 50 ms, half late", 50, 0},
      {"mute of 100 ms", 100, 0},
      {"mute of 1 s", 1000, 0},
      {"mute of 3 s", 3000, 0},
      {"timestamps step back 0.5 s", 0, -500},
      {"step back 50 ms, half late", 0, -50},
      {"timestamps jump ahead 0.5 s", 0, 500},
  };
  constexpr int kPackets = 350;
  // Within this long of the first packet after the break arriving, its
  // stream plays and goes on playing without concealment.
  constexpr int64_t kSpeechBackMs = 100;
  // A jump ahead does not grow the buffer: below this within 200 ms.
  constexpr int kMaxLevelAfterJumpMs = 100;
  constexpr int64_t kLevelSettledMs = 200;
  for (const TimelineBreak& c : cases) {
    Make(false);
    const std::vector<Sent> schedule = BrokenTimeline(c, now(), kPackets);
    const int64_t first_after_ms = schedule[kBreakPacket].arrival_ms;
    const int64_t last_ms = schedule.back().arrival_ms;
    std::vector<int64_t> times;
    std::vector<int> levels;
    // Ends when the last packet arrives; running on would count the end of the stream as a gap.
    const std::vector<Frame> frames = Run(schedule, last_ms - now(), [&](int64_t t) {
      // The hook runs once per pull, so times[k] and levels[k] belong to frames[k].
      times.push_back(t);
      levels.push_back(Stats().current_buffer_size_ms);
    });
    ASSERT_EQ(frames.size(), times.size()) << c.name;
    std::optional<int64_t> back_ms;  // first pull of the stream after the break
    int64_t concealed_ms = 0;        // after the first packet after the break
    int max_level_ms = 0;            // from kLevelSettledMs after it
    std::optional<int64_t> first_gap_ms;  // a pull without it from kSpeechBackMs on
    for (size_t k = 0; k < frames.size(); ++k) {
      const int64_t since = times[k] - first_after_ms;
      if (since < 0) continue;
      const Frame& f = frames[k];
      // Asks for normal speech as well as level, since concealment of the new stream would be just
      // as loud.
      const bool after = f.type == AudioFrame::kNormalSpeech && f.samples.front() > 100 * 100;
      if (!back_ms && after) back_ms = since;
      if (f.type != AudioFrame::kNormalSpeech) concealed_ms += 10;
      // Levels are read before each pull, so this one belongs to the one before.
      if (since >= kLevelSettledMs && k > 0) max_level_ms = std::max(max_level_ms, levels[k]);
      if (since >= kSpeechBackMs && !after && !first_gap_ms) first_gap_ms = since;
    }
    std::printf("%-28s stream back %s ms after its first packet, %lld ms concealed, buffer at most %d ms "
                "from %lld ms\n",
                c.name, back_ms ? std::to_string(*back_ms).c_str() : "never",
                static_cast<long long>(concealed_ms), max_level_ms, static_cast<long long>(kLevelSettledMs));
    // A stream that never came back becomes INT64_MAX and fails the bound.
    EXPECT_LE(back_ms.value_or(INT64_MAX), kSpeechBackMs) << c.name;
    EXPECT_FALSE(first_gap_ms.has_value()) << c.name << ": not playing " << first_gap_ms.value_or(0) << " ms after";
    if (c.step_ms > 0) {
      EXPECT_LT(max_level_ms, kMaxLevelAfterJumpMs) << c.name;
    }
  }
}

// A sender that restarts after a pause of 0.5 s with new sequence numbers
// and timestamps (same source): its new stream plays at the delay it met,
// neither stretched nor squeezed.
TEST_F(NetEqLiteTest, SenderNumberingAnewPlaysWithoutStretching) {
  // The steps apply from packet 200 on. A step of -500 reuses numbers the old stream already had,
  // 39700 instead of 40200, so the packets look old by number but new by timestamp.
  struct Case {
    const char* name;
    int sequence_step;
    uint32_t timestamp_step;
  } cases[] = {
      {"numbered 5000 ahead, stamped far ahead", 5000, 100000000},
      {"numbered 500 behind, stamped far ahead", -500, 100000000},
      {"numbered 500 behind, stamped 1 s ahead", -500, 16000},
  };
  constexpr int kRestart = 200;  // packets before it
  // 1 % of the output, 163 in Q14.
  constexpr int kPackets = 800;
  // Stretching or squeezing of this much of the output (Q14) is audible.
  constexpr int kMaxChangedQ14 = 16384 / 100;
  for (const Case& c : cases) {
    Make(false);
    std::vector<Sent> schedule;
    for (int i = 0; i < kPackets; ++i) {
      const bool after = i >= kRestart;
      // The clock stands still while the schedule is built, so now() is the same for all entries.
      schedule.push_back({static_cast<uint16_t>(40000 + i + (after ? c.sequence_step : 0)),
                          static_cast<uint32_t>(i * 320 + (after ? c.timestamp_step : 0)),
                          {static_cast<uint8_t>(i % 50 + (after ? 101 : 1)), 20, 0},
                          now() + i * 20 + 30 + (after ? 500 : 0), kWidePt});
    }
    // The new stream's first packet arrives at 4530 ms and this runs to 5000, which leaves the
    // changeover itself out of the figures that follow.
    Run(schedule, kRestart * 20 + 1000);
    Stats();
    // Ends at 15 s, before the last packet at about 16.5 s, so each of the frames must belong to
    // the new stream.
    const std::vector<Frame> frames = Run({}, 10000);
    const NetEqNetworkStatistics stats = Stats();
    const auto new_stream = std::count_if(frames.begin(), frames.end(), [](const Frame& f) {
      return f.type == AudioFrame::kNormalSpeech && f.samples.front() > 100 * 100;
    });
    EXPECT_EQ(new_stream, static_cast<std::ptrdiff_t>(frames.size())) << c.name;
    EXPECT_LE(stats.preemptive_rate + stats.accelerate_rate, kMaxChangedQ14) << c.name;
  }
}

TEST_F(NetEqLiteTest, DiscardRateCountsReceivedPacketsDroppedUnplayed) {
  struct Case {
    const char* name;
    // A function rather than a list, because arrival times start from now() and each schedule has
    // to be built when its own case runs.
    std::function<std::vector<Sent>()> schedule;
    int64_t duration_ms;
    int discarded;
    int received;  // first copies
  } cases[] = {
      {"a packet 300 ms late",
       [this] {
         std::vector<Sent> s = Stream(kPcmuPt, 8000, 60, 30);
         s[30].arrival_ms += 300;
         return s;
       },
       1500, 1, 60},
      {"a late second copy of a packet that played is no loss",
       [this] {
         std::vector<Sent> s = Stream(kPcmuPt, 8000, 60, 30);
         // The copy comes when its original has long been played. Dropping it loses no audio, so
         // it must not count as discarded.
         Sent copy = s[10];
         copy.arrival_ms += 300;
         s.push_back(copy);
         return s;
       },
       1500, 0, 60},
      {"a mute of 1 s: the late packets before the timeline is taken anew",
       [this] { return BrokenTimeline({"mute", 1000, 0}, now(), 350); }, 8000, 2, 350},
  };
  for (const Case& c : cases) {
    Make(false);
    Run(c.schedule(), c.duration_ms);
    // Compared exactly, with the division truncating: one of 60 gives 16384 / 60 = 273.
    EXPECT_EQ(Stats().discard_rate, c.discarded * 16384 / c.received) << c.name;
  }
  // The 51st packet flushes the 50 waiting.
  Make(false);
  // The flushed 50 count as received and discarded, the 51st as received only: 50 x 16384 / 51 =
  // 16062.
  for (int i = 0; i < 51; ++i) Insert(kPcmuPt, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160), {1, 20, 0});
  EXPECT_EQ(Stats().discard_rate, 50 * 16384 / 51) << "an overflow";
}

// Redundant copies (each packet followed by a copy of the one before it, as
// the redundancy unpacker hands them on) and duplicates count once: the
// loss rate is of the packets that never came in any copy.
TEST_F(NetEqLiteTest, PacketLossRateCountsEachPacketOnceWhateverItsCopies) {
  struct Case {
    const char* name;
    bool copies;
    int duplicates;  // of every packet received
    double loss;     // of the packets sent
  } cases[] = {
      {"two in ten lost, no copies", false, 0, 0.2},
      {"two in ten lost, the second brought by the next one's copy", true, 0, 0.1},
      {"two in ten lost, every packet received twice", false, 1, 0.2},
  };
  constexpr int kPackets = 500;
  for (const Case& c : cases) {
    Make(false);
    std::vector<Sent> schedule;
    for (const Sent& s : Stream(kWidePt, 16000, kPackets, 30)) {
      // Packets 3 and 4 of every ten are lost. The copy of 3 travels with 4 and is lost too, the
      // copy of 4 comes with 5, so with copies one in ten is still missing.
      const bool lost = s.sequence_number % 10 == 3 || s.sequence_number % 10 == 4;
      if (!lost) {
        for (int k = 0; k <= c.duplicates; ++k) schedule.push_back(s);
      }
      if (c.copies && s.sequence_number > 0) {
        // Stands for the previous packet, one number and 320 samples (20 ms at 16000 Hz) back,
        // arriving with its carrier. It keeps the carrier's payload, which does not matter as only
        // the loss rate is checked.
        Sent copy = s;
        copy.sequence_number = static_cast<uint16_t>(s.sequence_number - 1);
        copy.timestamp = s.timestamp - 320;
        if (!lost) schedule.push_back(copy);
      }
    }
    Run(schedule, kPackets * 20 + 100);
    EXPECT_NEAR(Stats().packet_loss_rate / 16384.0, c.loss, 0.005) << c.name;
  }
}

// A resent packet is late because it was asked for again, not because the network is slow.
// Counting its lateness as jitter would push the target up, so the mean level with resends may
// exceed the one without them by at most one packet's 20 ms.
TEST_F(NetEqLiteTest, ResentPacketsDoNotRaiseTheDelay) {
  struct Case {
    const char* name;
    int lose_every;  // packets
    int64_t rtt_ms;  // a resend arrives this long after the packet would have
  } cases[] = {
      {"5 % loss, resends 150 ms late", 20, 150},
      {"2 % loss, resends 300 ms late", 50, 300},
  };
  constexpr int kPackets = 500;  // 10 s
  constexpr double kMaxRiseMs = 20;
  // Mean buffer level over the run: without resends, then with them.
  auto mean_level = [&](int lose_every, std::optional<int64_t> rtt_ms) {
    Make(false);
    std::vector<Sent> schedule = Stream(kPcmuPt, 8000, kPackets, 30);
    for (Sent& s : schedule) {
      // Picks one packet in every lose_every, for 20 the packets 10, 30, 50 and so on. Without a
      // round trip time the arrival is set to -1, the mark by which the next step removes it.
      if (s.sequence_number % lose_every == lose_every / 2) s.arrival_ms = rtt_ms ? s.arrival_ms + *rtt_ms : -1;
    }
    std::erase_if(schedule, [](const Sent& s) { return s.arrival_ms < 0; });
    double sum = 0;
    int pulls = 0;
    // The same number of pulls and a new buffer in both runs make the two means comparable.
    Run(schedule, kPackets * 20, [&](int64_t) {
      sum += Stats().current_buffer_size_ms;
      ++pulls;
    });
    return sum / pulls;
  };
  for (const Case& c : cases) {
    const double without = mean_level(c.lose_every, std::nullopt);
    const double with = mean_level(c.lose_every, c.rtt_ms);
    std::printf("%-32s mean buffer %.1f ms without resends, %.1f ms with them\n", c.name, without, with);
    EXPECT_LE(with, without + kMaxRiseMs) << c.name;
  }
}

// Jitter wider than the packet spacing reorders packets and makes some come
// after their time: the buffer learns from those too and grows to cover it.
TEST_F(NetEqLiteTest, WideJitterIsCoveredThoughItReordersPackets) {
  struct Case {
    const char* name;
    int jitter_ms;  // each packet delayed by 30 ms plus 0 to this, evenly
  } cases[] = {
      {"jitter of 0 to 120 ms", 120},
      {"jitter of 0 to 200 ms", 200},
  };
  constexpr int kPackets = 1500;  // 30 s
  constexpr int64_t kSettleMs = 5000;
  // 1 % of the 25 s measured after settling, about 250 ms of concealment in all.
  constexpr int kMaxExpandQ14 = 16384 / 100;  // after settling
  for (const Case& c : cases) {
    Make(false);
    std::vector<Sent> schedule = Stream(kWidePt, 16000, kPackets, 30);
    // A fixed start value gives the same arrival times on every run, so a failure can be repeated.
    // Unsigned arithmetic wraps by definition.
    uint32_t state = 7;
    for (Sent& s : schedule) {
      state = state * 1103515245u + 12345u;
      // The remainder by jitter_ms + 1 includes both ends: 0 to 120 for the first row. With
      // packets 20 ms apart, a delay difference above 20 lets a later packet overtake.
      s.arrival_ms += (state >> 16) % static_cast<uint32_t>(c.jitter_ms + 1);
    }
    Run(schedule, kSettleMs);
    // Drops the concealment of the first 5 s, while the buffer was still learning the jitter.
    Stats();
    Run({}, kPackets * 20 - kSettleMs);
    EXPECT_LE(Stats().expand_rate, kMaxExpandQ14) << c.name;
  }
}

// The upper bound itself is accepted and one beyond it refused, as is a negative delay.
TEST_F(NetEqLiteTest, MinimumDelayBoundsAndTarget) {
  EXPECT_TRUE(neteq_->SetMinimumDelay(10000));
  EXPECT_FALSE(neteq_->SetMinimumDelay(10001));
  EXPECT_FALSE(neteq_->SetMinimumDelay(-1));
  EXPECT_TRUE(neteq_->SetMinimumDelay(0));
  // This figure leaves the minimum out of account, so the earlier setting of 10000 would not show
  // in it; 80 ms is the value held before any arrivals.
  EXPECT_EQ(neteq_->LeastRequiredDelayMs(), 80);  // nothing measured yet
}

}  // namespace
}  // namespace vesmo
