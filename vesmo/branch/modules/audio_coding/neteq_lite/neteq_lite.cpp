#include "vesmo/branch/modules/audio_coding/neteq_lite/neteq_lite.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "vesmo/branch/modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "vesmo/branch/modules/audio_coding/nack_tracker.h"
#include "vesmo/branch/modules/audio_coding/neteq_lite/decoder_database.h"
#include "vesmo/branch/modules/audio_coding/neteq_lite/delay_manager.h"
#include "vesmo/branch/modules/audio_coding/neteq_lite/packet_buffer.h"
#include "vesmo/branch/modules/audio_coding/neteq_lite/pitch_tools.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

using neteq_lite::DecoderDatabase;
using neteq_lite::DecoderInfo;
using neteq_lite::DelayManager;
using neteq_lite::IsNewerTimestamp;
using neteq_lite::Packet;
using neteq_lite::PacketBuffer;
using neteq_lite::PitchExpander;

namespace {

// A decode writes at most 120 ms; more is a decoder error.
constexpr int kMaxDecodedMs = 120;
// Room for 120 ms of stereo at 48 kHz (and of the five-channel PCM rows).
constexpr size_t kDecodeBufferSamples = 48 * kMaxDecodedMs * 2;
// The audio kept behind the playout point for concealment.
constexpr int kHistoryMs = 40;
// The cross-fade from a concealment into the packet after it.
constexpr int kMergeOverlapMs = 5;
// The buffer's delay may stray this far from the target before a pitch
// period is taken out or put in.
constexpr int kAccelerateMarginMs = 20;
constexpr int kPreemptiveMarginMs = 10;
constexpr size_t kWaitingTimesKept = 100;
// A packet this far behind the newest sequence number is no resend or
// reordering but a sender that numbers anew.
constexpr int kMaxHoleFillPackets = 1000;
// Newest packets in a row that came after their time, with nothing else to
// play, before the sender's timeline is taken as having gone back.
constexpr int kLateRunToResync = 3;
// An AMR storage frame of type 15, "no data": the decoder conceals.
constexpr uint8_t kAmrNoDataFrame = 0x7C;
// Post-decode VAD: a frame above about -50 dBFS is speech.
constexpr double kVadMeanSquare = 100.0 * 100.0;
// Q14 rates.
constexpr uint64_t kQ14 = 16384;

uint16_t Q14(uint64_t part, uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<uint16_t>(std::min<uint64_t>(kQ14, part * kQ14 / whole));
}

}  // namespace

struct NetEqLite::Impl {
  enum class Mode { kNormal, kExpand, kMerge, kAccelerate, kPreemptive, kCng };

  explicit Impl(const Config& c)
      : config(c),
        clock(c.clock != nullptr ? c.clock : Clock::GetRealTimeClock()),
        decoders(c.decoder_factory),
        buffer(c.max_packets_in_buffer),
        delay(c.max_delay_ms, c.max_packets_in_buffer),
        fs_hz(c.sample_rate_hz > 0 ? c.sample_rate_hz : 16000),
        decoded(kDecodeBufferSamples) {
    waiting_times.reserve(kWaitingTimesKept + 1);
    received_sequence.fill(0xFFFFFFFFu);
  }

  size_t OutputSamples() const { return static_cast<size_t>(fs_hz / 100); }
  size_t FutureSamples() const { return future.size() / channels; }
  size_t MaxSpanSamples(int rate) const {
    return static_cast<size_t>(config.max_delay_ms) * static_cast<size_t>(rate) / 1000;
  }
  // Packets and decoded audio waiting, in ms.
  int LevelMs() const {
    return buffer.TotalDurationMs() + static_cast<int>(FutureSamples() * 1000 / static_cast<size_t>(fs_hz));
  }

  int Insert(const RTPHeader& header, std::span<const uint8_t> payload, int64_t receive_time_ms);
  void Pull(AudioFrame* frame);
  bool CanStart(int64_t now_ms) const;
  void Step(int64_t now_ms);
  void Decode(int64_t now_ms);
  void Expand(std::optional<size_t> gap);
  void GenerateComfortNoise();
  void Merge(std::vector<int16_t>& block);
  void Stretch(std::vector<int16_t>& block, int64_t now_ms);
  void SwitchFormat(int rate, size_t new_channels);
  void Append(const int16_t* samples, size_t samples_per_channel, AudioFrame::SpeechType type);
  // Whether no packet of this number came lately; marks it as come.
  bool FirstCopy(uint16_t sequence_number);
  // Counts a packet received for the loss rate, once whatever its copies.
  void CountSequenceNumber(uint16_t sequence_number);
  void Flush();

  const Config config;
  Clock* const clock;
  DecoderDatabase decoders;
  PacketBuffer buffer;
  DelayManager delay;
  std::unique_ptr<NackTracker> nack;
  ComfortNoiseDecoder comfort_noise;
  bool comfort_noise_new_period = true;

  int fs_hz;
  size_t channels = 1;
  // Decoded audio not yet played (interleaved) and the speech type of each
  // run of it.
  std::vector<int16_t> future;
  // Oldest first; a vector, so the runs going and coming reuse its storage.
  std::vector<std::pair<size_t, AudioFrame::SpeechType>> segments;
  // The latest audio put into the future, for concealment.
  std::vector<int16_t> history;
  // Timestamp of the packet audio that comes after the future.
  uint32_t next_timestamp = 0;
  bool started = false;
  bool resync = true;
  Mode mode = Mode::kNormal;
  std::optional<uint8_t> last_decoded_payload_type;
  int64_t last_packet_duration_us = 0;  // of the previous packet
  PitchExpander expander;
  bool expander_running = false;
  // Codec concealment past the gap it filled, to fade into the next packet.
  std::vector<int16_t> expand_tail;
  std::optional<uint32_t> playout_timestamp;
  std::vector<int16_t> decoded;

  // Statistics since the last query.
  uint64_t output_samples = 0;
  uint64_t expanded_samples = 0;
  uint64_t speech_expanded_samples = 0;
  uint64_t accelerated_samples = 0;
  uint64_t preemptive_samples = 0;
  bool sequence_seen = false;
  uint16_t last_sequence_number = 0;
  int64_t highest_sequence = 0;
  int64_t sequence_base = 0;
  uint64_t received_packets = 0;
  uint64_t first_copies = 0;        // received packets not received before
  uint64_t discarded_packets = 0;   // of those, dropped unplayed
  // The newest sequence number that came in order.
  std::optional<uint16_t> newest_sequence;
  uint32_t newest_timestamp = 0;  // of that packet
  // The sequence numbers received lately, to tell a first copy from a later one.
  std::array<uint32_t, 256> received_sequence;
  int late_run = 0;  // newest packets in a row too late to play
  // A timestamp the sender jumped ahead to: no concealment of the jump.
  std::optional<uint32_t> timeline_jump;
  std::vector<int> waiting_times;  // oldest first, at most kWaitingTimesKept
  // Working blocks of the playout steps, kept so a warm playout allocates
  // nothing.
  std::vector<int16_t> decode_block;
  std::vector<int16_t> merge_from;
  std::vector<int16_t> expand_block;
  std::vector<int16_t> noise_mono;
  std::vector<int16_t> noise_block;
  neteq_lite::PitchScratch pitch_scratch;
  NetEqDecodingCallStats calls;
};

bool NetEqLite::Impl::FirstCopy(uint16_t sequence_number) {
  uint32_t& seen = received_sequence[sequence_number % received_sequence.size()];
  const bool first = seen != sequence_number;
  seen = sequence_number;
  return first;
}

void NetEqLite::Impl::CountSequenceNumber(uint16_t sequence_number) {
  if (!sequence_seen) {
    sequence_seen = true;
    last_sequence_number = sequence_number;
    highest_sequence = sequence_number;
    sequence_base = highest_sequence - 1;
  }
  const int64_t unwrapped = highest_sequence + static_cast<int16_t>(sequence_number - last_sequence_number);
  if (unwrapped > highest_sequence) {
    highest_sequence = unwrapped;
    last_sequence_number = sequence_number;
  }
  ++received_packets;
}

int NetEqLite::Impl::Insert(const RTPHeader& header, std::span<const uint8_t> payload, int64_t receive_time_ms) {
  if (payload.empty()) return kFail;
  const DecoderInfo* info = decoders.Info(header.payloadType);
  if (info == nullptr) return kFail;
  const int rate = info->sample_rate_hz;

  Packet packet;
  packet.timestamp = header.timestamp;
  packet.sequence_number = header.sequenceNumber;
  packet.payload_type = header.payloadType;
  packet.receive_time_ms = receive_time_ms;
  packet.sample_rate_hz = rate;
  if (info->IsTelephoneEvent() || info->IsRed()) {
    // Neither is played: events and redundancy never reach a decoder here.
    if (FirstCopy(header.sequenceNumber)) CountSequenceNumber(header.sequenceNumber);
    return kOK;
  }
  if (info->IsComfortNoise()) {
    packet.comfort_noise = true;
  } else {
    AudioDecoder* decoder = decoders.Decoder(header.payloadType);
    if (decoder == nullptr) return kFail;
    const int duration = decoder->PacketDuration(payload.data(), payload.size());
    if (duration > 0) {
      packet.duration = static_cast<size_t>(duration);
    } else {
      // A duration the decoder cannot tell is the previous packet's (20 ms
      // before any).
      packet.duration = last_packet_duration_us > 0 ? static_cast<size_t>(last_packet_duration_us * rate / 1000000)
                                                    : static_cast<size_t>(rate / 50);
    }
    last_packet_duration_us = static_cast<int64_t>(packet.duration) * 1000000 / rate;
  }
  // Whether a packet fills a hole or comes in order. A packet numbered
  // behind the newest but stamped after it fills no hole: the sender
  // numbers anew.
  const int16_t ahead = newest_sequence ? static_cast<int16_t>(header.sequenceNumber - *newest_sequence) : 1;
  const bool in_order = ahead > 0 || ahead < -kMaxHoleFillPackets ||
                        (ahead < 0 && IsNewerTimestamp(header.timestamp, newest_timestamp));
  if (in_order) {
    newest_sequence = header.sequenceNumber;
    newest_timestamp = header.timestamp;
  }
  const bool first_copy = FirstCopy(header.sequenceNumber);
  if (first_copy) {
    ++first_copies;
    CountSequenceNumber(header.sequenceNumber);
  }
  // What the network does to packets sent once is what the buffer learns
  // from, also when they come late or out of order; a copy or a resend came
  // late for a reason of its own. A hole filled as late as a jitter peak
  // is taken for a resend.
  const bool learns = first_copy && !info->IsComfortNoise() &&
                      (in_order || !delay.WouldBePeak(header.timestamp, receive_time_ms));
  if (nack) {
    nack->UpdateSampleRate(rate);
    nack->UpdateLastReceivedPacket(header.sequenceNumber, header.timestamp);
  }

  // A packet whose start has played over is as late as one wholly played
  // over: the playout step drops it either way, so it counts towards the
  // run that restarts the timeline.
  if (started && !resync && mode != Mode::kCng && !packet.comfort_noise &&
      IsNewerTimestamp(next_timestamp, packet.timestamp)) {
    if (static_cast<uint32_t>(next_timestamp - packet.timestamp) <= MaxSpanSamples(rate)) {
      // Its time has passed: it was concealed already. But when the newest
      // packets keep coming after their time while nothing else plays, the
      // sender's timestamps went back (a mute or stall during which they
      // stood still): the newest starts the timeline anew.
      if (in_order) ++late_run;
      const bool starving = buffer.empty() || mode == Mode::kExpand;
      if (!in_order || late_run < kLateRunToResync || !starving) {
        // A later copy of a packet received before is no discard.
        if (first_copy) ++discarded_packets;
        if (learns) delay.Update(header.timestamp, rate, packet.duration, receive_time_ms);
        return kOK;
      }
    }
    // Far older than anything playing, or the newest of a run of late
    // ones: the sender started a new timeline.
    discarded_packets += buffer.size();
    buffer.Flush();
    resync = true;
    delay.Reset();
  }
  if (in_order) late_run = 0;
  packet.payload.assign(payload.begin(), payload.end());
  const size_t duration = packet.duration;
  const size_t waiting = buffer.size();
  const auto result = buffer.Insert(std::move(packet), MaxSpanSamples(rate));
  if (result == PacketBuffer::InsertResult::kDuplicate) return kOK;
  if (result == PacketBuffer::InsertResult::kFlushed) {
    RTC_LOG(LS_WARNING) << "Packet buffer flushed";
    discarded_packets += waiting;
    resync = true;
  }
  if (learns && delay.Update(header.timestamp, rate, duration, receive_time_ms)) {
    // Its timestamp jumped ahead: once what came before it has played, it
    // plays at once rather than after concealing the jump.
    timeline_jump = header.timestamp;
  }
  return kOK;
}

bool NetEqLite::Impl::CanStart(int64_t now_ms) const {
  if (buffer.empty()) return false;
  const Packet& first = buffer.front();
  if (first.comfort_noise) return true;
  // Playout starts once the first packet plays as late behind the earliest
  // arrival as the target delay; a buffer already holding twice that
  // starts at once.
  const int target = delay.TargetDelayMs();
  const std::optional<int> current = delay.CurrentDelayMs(first.timestamp, now_ms);
  return (current && *current >= target) || buffer.TotalDurationMs() >= 2 * target;
}

void NetEqLite::Impl::Pull(AudioFrame* frame) {
  const int64_t now_ms = clock->TimeInMilliseconds();
  if (!started) {
    if (!CanStart(now_ms)) {
      ++calls.calls_to_silence_generator;
      frame->UpdateFrame(frame->id_, 0, nullptr, OutputSamples(), fs_hz, AudioFrame::kNormalSpeech,
                         config.enable_post_decode_vad ? AudioFrame::kVadPassive : AudioFrame::kVadUnknown,
                         channels);
      return;
    }
    started = true;
    resync = true;
  }
  ++calls.calls_to_neteq;
  while (FutureSamples() < OutputSamples()) Step(now_ms);

  const size_t n = OutputSamples();
  const uint32_t timestamp = static_cast<uint32_t>(next_timestamp - FutureSamples());
  bool plc = false, plc_cng = false, cng = false;
  for (size_t left = n; left > 0;) {
    auto& segment = segments.front();
    const size_t take = std::min(left, segment.first);
    plc |= segment.second == AudioFrame::kPLC;
    plc_cng |= segment.second == AudioFrame::kPLCCNG;
    cng |= segment.second == AudioFrame::kCNG;
    segment.first -= take;
    left -= take;
    if (segment.first == 0) segments.erase(segments.begin());
  }
  AudioFrame::SpeechType type = AudioFrame::kNormalSpeech;
  if (plc) {
    type = AudioFrame::kPLC;
    ++calls.decoded_plc;
  } else if (plc_cng) {
    type = AudioFrame::kPLCCNG;
    ++calls.decoded_plc_cng;
  } else if (cng) {
    type = AudioFrame::kCNG;
    ++calls.decoded_cng;
  } else {
    ++calls.decoded_normal;
  }
  AudioFrame::VADActivity vad = AudioFrame::kVadUnknown;
  if (config.enable_post_decode_vad) {
    const bool noise = type == AudioFrame::kCNG || type == AudioFrame::kPLCCNG;
    vad = !noise && neteq_lite::MeanSquare(future.data(), n * channels) > kVadMeanSquare ? AudioFrame::kVadActive
                                                                                           : AudioFrame::kVadPassive;
  }
  frame->UpdateFrame(frame->id_, timestamp, future.data(), n, fs_hz, type, vad, channels);
  future.erase(future.begin(), future.begin() + static_cast<std::ptrdiff_t>(n * channels));
  output_samples += n;
  playout_timestamp = static_cast<uint32_t>(timestamp + n);
  if (nack) nack->UpdatePlayoutTimestamp(*playout_timestamp);
}

void NetEqLite::Impl::Step(int64_t now_ms) {
  if (resync) {
    if (!buffer.empty()) {
      next_timestamp = buffer.front().timestamp;
      resync = false;
      timeline_jump.reset();
      mode = Mode::kNormal;
      expander_running = false;
      expand_tail.clear();
    } else {
      Expand(std::nullopt);
      return;
    }
  }
  // Playout reached the jump by itself.
  if (timeline_jump && !IsNewerTimestamp(*timeline_jump, next_timestamp)) timeline_jump.reset();
  // Packets whose time has passed go; in comfort noise, or far behind, the
  // first one sets the time anew.
  while (!buffer.empty() && IsNewerTimestamp(next_timestamp, buffer.front().timestamp)) {
    const Packet& first = buffer.front();
    const DecoderInfo* info = decoders.Info(first.payload_type);
    const int rate = info != nullptr ? info->sample_rate_hz : fs_hz;
    // A late comfort-noise packet still starts comfort noise, from now on.
    if (first.comfort_noise) break;
    if (mode == Mode::kCng || static_cast<uint32_t>(next_timestamp - first.timestamp) > MaxSpanSamples(rate)) {
      next_timestamp = first.timestamp;
      break;
    }
    buffer.PopFront();
    ++discarded_packets;
  }

  if (!buffer.empty() && buffer.front().comfort_noise &&
      (!IsNewerTimestamp(buffer.front().timestamp, next_timestamp) || mode == Mode::kExpand ||
       mode == Mode::kCng)) {
    const Packet sid = buffer.PopFront();
    comfort_noise.UpdateSid(sid.payload);
    if (mode != Mode::kCng) comfort_noise_new_period = true;
    mode = Mode::kCng;
    expander_running = false;
    GenerateComfortNoise();
    return;
  }

  const bool due = !buffer.empty() && !IsNewerTimestamp(buffer.front().timestamp, next_timestamp);
  if (due) {
    Decode(now_ms);
    return;
  }
  if (buffer.empty()) {
    if (mode == Mode::kCng) {
      GenerateComfortNoise();
    } else {
      Expand(std::nullopt);
    }
    return;
  }
  // The next packet lies ahead: fill the gap, unless so much waits behind
  // it that filling would only add delay.
  const Packet& next = buffer.front();
  const size_t gap = static_cast<uint32_t>(next.timestamp - next_timestamp);
  const DecoderInfo* info = decoders.Info(next.payload_type);
  const int rate = info != nullptr ? info->sample_rate_hz : fs_hz;
  const bool too_far = gap > MaxSpanSamples(rate);
  const bool enough_waiting =
      (mode == Mode::kExpand || mode == Mode::kCng) &&
      LevelMs() >= delay.TargetDelayMs() + kAccelerateMarginMs + delay.packet_ms();
  const bool jumped = timeline_jump && !IsNewerTimestamp(*timeline_jump, next.timestamp);
  if (too_far || enough_waiting || jumped) {
    next_timestamp = next.timestamp;
    timeline_jump.reset();
    Decode(now_ms);
    return;
  }
  if (mode == Mode::kCng) {
    GenerateComfortNoise();
  } else {
    Expand(gap);
  }
}

void NetEqLite::Impl::SwitchFormat(int rate, size_t new_channels) {
  fs_hz = rate;
  channels = std::max<size_t>(1, new_channels);
  future.clear();
  segments.clear();
  history.clear();
  expand_tail.clear();
  expander_running = false;
  if (mode != Mode::kCng) mode = Mode::kNormal;
}

void NetEqLite::Impl::Decode(int64_t now_ms) {
  Packet packet = buffer.PopFront();
  const DecoderInfo* info = decoders.Info(packet.payload_type);
  AudioDecoder* decoder = info != nullptr ? decoders.Decoder(packet.payload_type) : nullptr;
  if (decoder == nullptr) {
    // Its payload type went away while it waited.
    return;
  }
  const int rate = info->sample_rate_hz;
  const size_t decoder_channels = std::max<size_t>(1, decoder->Channels());
  if (rate != fs_hz || decoder_channels != channels) {
    SwitchFormat(rate, decoder_channels);
    next_timestamp = packet.timestamp;
  }
  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
  const int result = decoder->Decode(packet.payload.data(), packet.payload.size(), rate,
                                     decoded.size() * sizeof(int16_t), decoded.data(), &speech_type);
  const size_t max_samples = static_cast<size_t>(rate) * kMaxDecodedMs / 1000;
  if (result <= 0 || static_cast<size_t>(result) % channels != 0 ||
      static_cast<size_t>(result) / channels > max_samples) {
    RTC_LOG(LS_WARNING) << "Decode error, payload type " << static_cast<int>(packet.payload_type) << ", result "
                        << result;
    // The packet is as good as lost: conceal its length (at most 120 ms).
    last_decoded_payload_type = packet.payload_type;
    const size_t length = std::min(packet.duration > 0 ? packet.duration : static_cast<size_t>(rate / 50), max_samples);
    const uint32_t end = static_cast<uint32_t>(packet.timestamp + length);
    while (IsNewerTimestamp(end, next_timestamp)) Expand(static_cast<uint32_t>(end - next_timestamp));
    return;
  }
  const size_t samples = static_cast<size_t>(result) / channels;
  waiting_times.push_back(static_cast<int>(std::max<int64_t>(0, now_ms - packet.receive_time_ms)));
  if (waiting_times.size() > kWaitingTimesKept) waiting_times.erase(waiting_times.begin());

  std::vector<int16_t>& block = decode_block;
  block.assign(decoded.begin(), decoded.begin() + result);
  const AudioFrame::SpeechType type =
      speech_type == AudioDecoder::kComfortNoise ? AudioFrame::kCNG : AudioFrame::kNormalSpeech;
  if (mode == Mode::kExpand) {
    Merge(block);
    mode = Mode::kMerge;
  } else if (type == AudioFrame::kNormalSpeech) {
    Stretch(block, now_ms);
  } else {
    mode = Mode::kNormal;
  }
  Append(block.data(), block.size() / channels, type);
  next_timestamp = static_cast<uint32_t>(packet.timestamp + samples);
  last_decoded_payload_type = packet.payload_type;
  expander_running = false;
}

void NetEqLite::Impl::Merge(std::vector<int16_t>& block) {
  const size_t samples = block.size() / channels;
  size_t overlap = std::min(samples, static_cast<size_t>(fs_hz) * kMergeOverlapMs / 1000);
  std::vector<int16_t>& from = merge_from;
  from.clear();
  if (!expand_tail.empty()) {
    overlap = std::min(overlap, expand_tail.size() / channels);
    from.assign(expand_tail.begin(), expand_tail.begin() + static_cast<std::ptrdiff_t>(overlap * channels));
  } else if (expander_running) {
    from.resize(overlap * channels);
    expander.Generate(overlap, from.data());
  } else {
    // The codec concealed and ends where the packet starts.
    overlap = 0;
  }
  expand_tail.clear();
  if (overlap > 0) neteq_lite::CrossFade(from.data(), block.data(), overlap, channels, block.data());
}

void NetEqLite::Impl::Stretch(std::vector<int16_t>& block, int64_t now_ms) {
  mode = Mode::kNormal;
  const std::optional<int> current =
      delay.CurrentDelayMs(static_cast<uint32_t>(next_timestamp - FutureSamples()), now_ms);
  if (!current) return;
  const int target = delay.TargetDelayMs();
  size_t changed = 0;
  // Until the target rests on a few seconds of arrivals it is a guess:
  // the buffer may grow towards it but is not cut down to it.
  if (*current > target + kAccelerateMarginMs && delay.settled()) {
    if (neteq_lite::Accelerate(block, channels, fs_hz, &changed, &pitch_scratch)) {
      accelerated_samples += changed;
      mode = Mode::kAccelerate;
    }
  } else if (*current < target - kPreemptiveMarginMs) {
    if (neteq_lite::PreemptiveExpand(block, channels, fs_hz, &changed, &pitch_scratch)) {
      preemptive_samples += changed;
      mode = Mode::kPreemptive;
    }
  }
}

void NetEqLite::Impl::Expand(std::optional<size_t> gap) {
  std::vector<int16_t>& block = expand_block;
  block.clear();
  // What the codec concealed beyond the last gap comes first.
  block.swap(expand_tail);
  const DecoderInfo* info = last_decoded_payload_type ? decoders.Info(*last_decoded_payload_type) : nullptr;
  AudioDecoder* decoder = info != nullptr ? decoders.Decoder(*last_decoded_payload_type) : nullptr;
  const bool codec_conceals =
      decoder != nullptr && info->sample_rate_hz == fs_hz && decoder->Channels() == channels &&
      (decoder->HasDecodePlc() || info->IsAmr());
  bool faded = false;
  if (block.empty() && codec_conceals) {
    size_t produced = 0;
    if (decoder->HasDecodePlc()) {
      produced = decoder->DecodePlc(1, decoded.data());
      produced -= produced % channels;
      if (produced > 0 && produced <= decoded.size()) block.assign(decoded.begin(), decoded.begin() + produced);
    } else {
      // AMR: the decoder conceals a no-data frame, so its state follows
      // the loss; it mutes within a frame, though, so what plays for that
      // frame's length is the pitch repeat.
      AudioDecoder::SpeechType ignored;
      const int result = decoder->Decode(&kAmrNoDataFrame, 1, fs_hz, decoded.size() * sizeof(int16_t),
                                         decoded.data(), &ignored);
      produced = result > 0 ? static_cast<size_t>(result) / channels : 0;
      if (produced > 0) {
        if (!expander_running) {
          expander.Start(history, channels, fs_hz);
          expander_running = true;
        }
        block.resize(produced * channels);
        expander.Generate(produced, block.data());
        faded = expander.faded() || expander.was_silent();
      }
    }
  }
  if (block.empty()) {
    if (!expander_running) {
      expander.Start(history, channels, fs_hz);
      expander_running = true;
    }
    size_t n = OutputSamples();
    if (gap && *gap > 0) n = std::min(n, *gap);
    block.resize(n * channels);
    expander.Generate(n, block.data());
    faded = expander.faded() || expander.was_silent();
  }
  size_t samples = block.size() / channels;
  if (gap && *gap > 0 && samples > *gap) {
    // Concealment longer than the gap: the rest fades into the next packet.
    expand_tail.assign(block.begin() + static_cast<std::ptrdiff_t>(*gap * channels), block.end());
    block.resize(*gap * channels);
    samples = *gap;
  } else {
    expand_tail.clear();
  }
  const bool silent = neteq_lite::MeanSquare(block.data(), block.size()) < 1.0;
  Append(block.data(), samples, faded ? AudioFrame::kPLCCNG : AudioFrame::kPLC);
  expanded_samples += samples;
  if (!silent) speech_expanded_samples += samples;
  next_timestamp = static_cast<uint32_t>(next_timestamp + samples);
  mode = Mode::kExpand;
}

void NetEqLite::Impl::GenerateComfortNoise() {
  const size_t n = OutputSamples();
  std::vector<int16_t>& mono = noise_mono;
  mono.assign(n, 0);
  comfort_noise.Generate(mono, comfort_noise_new_period);
  comfort_noise_new_period = false;
  std::vector<int16_t>& block = noise_block;
  block.assign(n * channels, 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < channels; ++c) block[i * channels + c] = mono[i];
  }
  Append(block.data(), n, AudioFrame::kCNG);
  next_timestamp = static_cast<uint32_t>(next_timestamp + n);
}

void NetEqLite::Impl::Append(const int16_t* samples, size_t samples_per_channel, AudioFrame::SpeechType type) {
  if (samples_per_channel == 0) return;
  const size_t count = samples_per_channel * channels;
  future.insert(future.end(), samples, samples + count);
  if (!segments.empty() && segments.back().second == type) {
    segments.back().first += samples_per_channel;
  } else {
    segments.emplace_back(samples_per_channel, type);
  }
  history.insert(history.end(), samples, samples + count);
  const size_t keep = static_cast<size_t>(fs_hz) * kHistoryMs / 1000 * channels;
  if (history.size() > keep) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
}

void NetEqLite::Impl::Flush() {
  buffer.Flush();
  future.clear();
  segments.clear();
  expand_tail.clear();
  expander_running = false;
  mode = Mode::kNormal;
  started = false;
  resync = true;
  late_run = 0;
  timeline_jump.reset();
}

NetEqLite::NetEqLite(const Config& config) : impl_(std::make_unique<Impl>(config)) {}

NetEqLite::~NetEqLite() = default;

int NetEqLite::RegisterPayloadType(int kind, const std::string& name, uint8_t payload_type, int sample_rate_hz) {
  CritScope lock(&crit_);
  return impl_->decoders.Register(kind, name, payload_type, sample_rate_hz);
}

int NetEqLite::RegisterExternalDecoder(AudioDecoder* decoder, const std::string& name, uint8_t payload_type,
                                       int sample_rate_hz) {
  CritScope lock(&crit_);
  return impl_->decoders.RegisterExternal(decoder, name, payload_type, sample_rate_hz);
}

int NetEqLite::RemovePayloadType(uint8_t payload_type) {
  CritScope lock(&crit_);
  if (!impl_->decoders.Remove(payload_type)) return kFail;
  impl_->buffer.DiscardPayloadType(payload_type);
  if (impl_->last_decoded_payload_type == payload_type) impl_->last_decoded_payload_type.reset();
  return kOK;
}

void NetEqLite::RemoveAllPayloadTypes() {
  CritScope lock(&crit_);
  impl_->decoders.RemoveAll();
  impl_->buffer.Flush();
  impl_->last_decoded_payload_type.reset();
}

std::optional<int> NetEqLite::PayloadSampleRateHz(uint8_t payload_type) const {
  CritScope lock(&crit_);
  const DecoderInfo* info = impl_->decoders.Info(payload_type);
  if (info == nullptr) return std::nullopt;
  return info->sample_rate_hz;
}

int NetEqLite::InsertPacket(const RTPHeader& header, std::span<const uint8_t> payload, int64_t receive_time_ms) {
  CritScope lock(&crit_);
  return impl_->Insert(header, payload, receive_time_ms);
}

int NetEqLite::GetAudio(AudioFrame* frame) {
  CritScope lock(&crit_);
  impl_->Pull(frame);
  return kOK;
}

std::optional<uint32_t> NetEqLite::PlayoutTimestamp() const {
  CritScope lock(&crit_);
  return impl_->playout_timestamp;
}

int NetEqLite::last_output_sample_rate_hz() const {
  CritScope lock(&crit_);
  return impl_->fs_hz;
}

bool NetEqLite::SetMinimumDelay(int delay_ms) {
  CritScope lock(&crit_);
  return impl_->delay.SetMinimumDelay(delay_ms);
}

bool NetEqLite::SetMaximumDelay(int delay_ms) {
  CritScope lock(&crit_);
  return impl_->delay.SetMaximumDelay(delay_ms);
}

int NetEqLite::LeastRequiredDelayMs() const {
  CritScope lock(&crit_);
  return impl_->delay.LeastRequiredDelayMs();
}

int NetEqLite::TargetDelayMs() const {
  CritScope lock(&crit_);
  return impl_->delay.TargetDelayMs();
}

int NetEqLite::EnableNack(size_t max_nack_list_size) {
  if (max_nack_list_size == 0 || max_nack_list_size > kNackListSizeLimit) return kFail;
  CritScope lock(&crit_);
  if (impl_->nack) {
    impl_->nack->SetMaxNackListSize(max_nack_list_size);
  } else {
    impl_->nack = std::make_unique<NackTracker>(max_nack_list_size);
    impl_->nack->UpdateSampleRate(impl_->fs_hz);
  }
  return kOK;
}

void NetEqLite::DisableNack() {
  CritScope lock(&crit_);
  impl_->nack.reset();
}

std::vector<uint16_t> NetEqLite::GetNackList(int64_t round_trip_time_ms) const {
  CritScope lock(&crit_);
  if (!impl_->nack) return {};
  return impl_->nack->GetNackList(round_trip_time_ms);
}

void NetEqLite::NetworkStatistics(NetEqNetworkStatistics* stats) {
  CritScope lock(&crit_);
  Impl& s = *impl_;
  *stats = NetEqNetworkStatistics();
  stats->current_buffer_size_ms = static_cast<uint16_t>(std::min(0xFFFF, s.LevelMs()));
  stats->preferred_buffer_size_ms = static_cast<uint16_t>(s.delay.TargetDelayMs());
  stats->jitter_peaks_found = s.delay.peaks_found();
  const int64_t expected = s.highest_sequence - s.sequence_base;
  if (expected > 0) {
    const uint64_t lost =
        expected > static_cast<int64_t>(s.received_packets) ? static_cast<uint64_t>(expected) - s.received_packets : 0;
    stats->packet_loss_rate = Q14(lost, static_cast<uint64_t>(expected));
  }
  stats->discard_rate = Q14(s.discarded_packets, s.first_copies);
  stats->expand_rate = Q14(s.expanded_samples, s.output_samples);
  stats->speech_expand_rate = Q14(s.speech_expanded_samples, s.output_samples);
  stats->preemptive_rate = Q14(s.preemptive_samples, s.output_samples);
  stats->accelerate_rate = Q14(s.accelerated_samples, s.output_samples);
  if (!s.waiting_times.empty()) {
    std::vector<int> sorted(s.waiting_times.begin(), s.waiting_times.end());
    std::sort(sorted.begin(), sorted.end());
    int64_t sum = 0;
    for (int w : sorted) sum += w;
    stats->mean_waiting_time_ms = static_cast<int>(sum / static_cast<int64_t>(sorted.size()));
    const size_t mid = sorted.size() / 2;
    stats->median_waiting_time_ms = sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    stats->min_waiting_time_ms = sorted.front();
    stats->max_waiting_time_ms = sorted.back();
  }
  s.output_samples = 0;
  s.expanded_samples = 0;
  s.speech_expanded_samples = 0;
  s.preemptive_samples = 0;
  s.accelerated_samples = 0;
  s.waiting_times.clear();
  s.sequence_base = s.highest_sequence;
  s.received_packets = 0;
  s.first_copies = 0;
  s.discarded_packets = 0;
}

NetEqDecodingCallStats NetEqLite::DecodingCallStatistics() const {
  CritScope lock(&crit_);
  return impl_->calls;
}

void NetEqLite::FlushBuffers() {
  CritScope lock(&crit_);
  impl_->Flush();
}

}  // namespace vesmo
