/*
 * Drives the RTP receiver with hand-built packets and checks what comes out at its payload sink,
 * feedback callback and getters. Packet descriptions become headers in HeaderOf and enter through
 * Deliver, while recording callbacks keep copies and event texts for comparison. One table
 * replaces the media strategy with a recorder to observe the first-packet flag alone; the others
 * use the real audio receiver with a registry filled by a shared fixture. Registration must
 * precede delivery, since the receiver refuses non-empty packets of unregistered types.
 */
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver_impl.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

// Holds copies, because the sink gets pointers that need not outlive the call.
struct Delivered {
  Bytes payload;
  WebRtcRTPHeader header;
};

class RecordingData : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                const WebRtcRTPHeader* rtp_header) override {
    // An empty payload becomes an empty vector without touching the pointer, which may be null in
    // that case.
    delivered.push_back({payload_size ? Bytes(payload_data, payload_data + payload_size) : Bytes{}, *rtp_header});
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t*, size_t) override { return true; }

  std::vector<Delivered> delivered;
};

// Every call as one text, in call order.
class RecordingFeedback : public RtpFeedback {
 public:
  int32_t OnInitializeDecoder(int8_t payload_type, const char payload_name[kPayloadNameSize], int frequency,
                              size_t channels, uint32_t rate) override {
    // The int8_t is promoted to int by to_string, so type 0 prints as the digit 0 and not as a
    // character. A PCMU setup reads "init 0 PCMU 8000/1/64000".
    events.push_back("init " + std::to_string(payload_type) + " " + payload_name + " " + std::to_string(frequency) +
                     "/" + std::to_string(channels) + "/" + std::to_string(rate));
    return 0;
  }
  void OnIncomingSSRCChanged(uint32_t ssrc) override { events.push_back("ssrc " + std::to_string(ssrc)); }
  void OnIncomingCSRCChanged(uint32_t csrc, bool added) override {
    events.push_back(std::string(added ? "csrc+ " : "csrc- ") + std::to_string(csrc));
  }

  std::vector<std::string> events;
};

// The defaults make an ordinary in-order packet of type 0, so a test case spells out just the
// fields it is about.
struct Packet {
  uint32_t ssrc = 1;
  uint8_t payload_type = 0;
  uint16_t sequence_number = 10;
  uint32_t timestamp = 1000;
  Bytes payload = {0x11, 0x22};
  std::vector<uint32_t> csrcs = {};
  bool in_order = true;
  bool marker = false;
  size_t padding = 0;
};

// Fills the header fields directly instead of parsing bytes. The length is the fixed 12 bytes of
// an RTP header plus 4 for each CSRC, so two CSRCs give 20. The CSRC count is not limited here, so
// a case must stay within the header's array.
RTPHeader HeaderOf(const Packet& p, int frequency) {
  RTPHeader header;
  header.ssrc = p.ssrc;
  header.payloadType = p.payload_type;
  header.sequenceNumber = p.sequence_number;
  header.timestamp = p.timestamp;
  header.markerBit = p.marker;
  header.paddingLength = p.padding;
  header.numCSRCs = static_cast<uint8_t>(p.csrcs.size());
  for (size_t i = 0; i < p.csrcs.size(); ++i) header.arrOfCSRCs[i] = p.csrcs[i];
  header.headerLength = 12 + 4 * p.csrcs.size();
  header.payload_type_frequency = frequency;
  return header;
}

// Hands the packet to the receiver as a receive channel does: with the
// registry's payload specifics and frequency of its payload type.
bool Deliver(RtpReceiver& receiver, const RTPPayloadRegistry& registry, const Packet& p) {
  PayloadUnion specifics;
  // The result is ignored on purpose of the refusal cases: a packet of an unregistered type still
  // has to reach the receiver.
  registry.FindPayload(p.payload_type, &specifics);
  const RTPHeader header = HeaderOf(p, registry.GetPayloadTypeFrequency(p.payload_type));
  return receiver.IncomingRtpPacket(header, p.payload.data(), p.payload.size(), specifics, p.in_order);
}

// --- The first-packet-of-frame rule -----------------------------------------

// Records what the core worked out for each packet.
class FirstPacketRecorder : public RTPReceiverStrategy {
 public:
  // The base class gets no payload sink, as this strategy delivers nothing. The vector belongs to
  // the test and must outlive the receiver.
  explicit FirstPacketRecorder(std::vector<bool>* firsts) : RTPReceiverStrategy(nullptr), firsts_(firsts) {}
  int32_t ParseRtpPacket(WebRtcRTPHeader*, const PayloadUnion&, bool, const uint8_t*, size_t, int64_t,
                         bool is_first_packet) override {
    firsts_->push_back(is_first_packet);
    return 0;
  }
  TelephoneEventHandler* GetTelephoneEventHandler() override { return nullptr; }
  bool ShouldReportCsrcChanges(uint8_t) const override { return true; }
  int32_t OnNewPayloadTypeCreated(const char[kPayloadNameSize], int8_t, uint32_t) override { return 0; }
  // Reports success; a -1 here would make the receiver refuse the packet before its flag was
  // recorded.
  int32_t InvokeOnInitializeDecoder(RtpFeedback*, int8_t, const char[kPayloadNameSize],
                                    const PayloadUnion&) const override {
    return 0;
  }

 private:
  std::vector<bool>* const firsts_;
};

// Packets and expected flags pair up by index and run through one receiver, so each packet is
// judged against the state left by those before it.
struct FirstPacketCase {
  const char* name;
  std::vector<Packet> packets;
  std::vector<bool> first;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const FirstPacketCase& c, std::ostream* os) { *os << c.name; }

class FirstPacketTest : public testing::TestWithParam<FirstPacketCase> {};

TEST_P(FirstPacketTest, FollowsSequenceAndTimestamp) {
  const FirstPacketCase& c = GetParam();
  SimulatedClock clock(1000000);
  RTPPayloadRegistry registry(RTPPayloadStrategy::CreateStrategy(/*handling_audio=*/false));
  std::vector<bool> firsts;
  RecordingFeedback feedback;
  // Built directly rather than through a factory, so that the recorder can take the strategy's
  // place. The receiver is declared last and so destroyed first, while the clock, feedback and
  // registry it points to still exist.
  RtpReceiverImpl receiver(&clock, &feedback, &registry, std::make_unique<FirstPacketRecorder>(&firsts));
  // Type 0 matches the default in Packet; without it the payload check would refuse the packets
  // and the recorder would stay empty.
  ASSERT_EQ(receiver.RegisterReceivePayload("H264", 0, 90000, 1, 0), 0);
  for (const Packet& p : c.packets) EXPECT_TRUE(Deliver(receiver, registry, p));
  // Comparing whole vectors also catches a packet that never reached the strategy.
  EXPECT_EQ(firsts, c.first);
}

// Sets the fields that the first-packet rule depends on and leaves payload type 0, so the codec
// stays the same throughout a case.
Packet P(uint16_t sequence_number, uint32_t timestamp, bool in_order = true, uint32_t ssrc = 1) {
  Packet p;
  p.sequence_number = sequence_number;
  p.timestamp = timestamp;
  p.in_order = in_order;
  p.ssrc = ssrc;
  return p;
}

// In GapBeforeNewTimestamp, 10 + 1 is not 12, so the new timestamp alone does not make a first
// packet. In the out-of-order case, packet 8 is not stored, so 11 still follows 10 and is first.
// In the new SSRC case, the jump from 10 to 500 with an equal timestamp still gives true, because
// the change of stream clears the position.
INSTANTIATE_TEST_SUITE_P(
    Rule, FirstPacketTest,
    testing::Values(
        FirstPacketCase{"FirstPacketEver", {P(10, 1000)}, {true}},
        FirstPacketCase{"NextSequenceNewTimestamp", {P(10, 1000), P(11, 4000)}, {true, true}},
        FirstPacketCase{"NextSequenceSameTimestamp", {P(10, 1000), P(11, 1000)}, {true, false}},
        FirstPacketCase{"GapBeforeNewTimestamp", {P(10, 1000), P(12, 4000)}, {true, false}},
        FirstPacketCase{"SequenceWraps", {P(65535, 1000), P(0, 4000)}, {true, true}},
        FirstPacketCase{"OutOfOrderPacketLeavesTheLastOne",
                        {P(10, 1000), P(8, 500, /*in_order=*/false), P(11, 4000)},
                        {true, false, true}},
        FirstPacketCase{"NewSsrcStartsAfresh", {P(10, 1000), P(500, 1000, true, 2)}, {true, true}}),
    [](const testing::TestParamInfo<FirstPacketCase>& info) { return std::string(info.param.name); });

// --- Stream changes reported to the feedback callback -------------------------

constexpr uint8_t kPcmu = 0;
constexpr uint8_t kPcma = 8;
constexpr uint8_t kCn = 13;
constexpr uint8_t kTelephoneEvent = 106;
constexpr uint8_t kRed = 127;
// Must stay out of the fixture's registrations, as the refusal and keep-alive cases depend on it
// being unknown.
constexpr uint8_t kUnknown = 99;

// Sequence number and timestamp keep their defaults, so packets in one case repeat them. That is
// harmless to these cases, as SSRC, CSRC and decoder reports do not depend on either.
Packet A(uint32_t ssrc, uint8_t payload_type, Bytes payload = {0x11, 0x22}, std::vector<uint32_t> csrcs = {}) {
  Packet p;
  p.ssrc = ssrc;
  p.payload_type = payload_type;
  p.payload = std::move(payload);
  p.csrcs = std::move(csrcs);
  return p;
}

// Sets up an audio receiver with two speech codecs, comfort noise, telephone events and RED, wired
// to the recording callbacks.
class AudioReceiverFixture {
 protected:
  AudioReceiverFixture()
      : registry_(RTPPayloadStrategy::CreateStrategy(/*handling_audio=*/true)),
        receiver_(RtpReceiver::CreateAudioReceiver(&clock_, &data_, &feedback_, &registry_)) {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not permit.
    EXPECT_EQ(receiver_->RegisterReceivePayload("PCMU", kPcmu, 8000, 1, 64000), 0);
    EXPECT_EQ(receiver_->RegisterReceivePayload("PCMA", kPcma, 8000, 1, 64000), 0);
    EXPECT_EQ(receiver_->RegisterReceivePayload("CN", kCn, 8000, 1, 0), 0);
    EXPECT_EQ(receiver_->RegisterReceivePayload("telephone-event", kTelephoneEvent, 8000, 1, 0), 0);
    EXPECT_EQ(receiver_->RegisterReceivePayload("red", kRed, 8000, 1, 0), 0);
  }

  // The start value is in microseconds, so the clock first reads 1000 ms. The receiver is given
  // the addresses of the other members and is declared after them, which makes it the last to be
  // built and the first to be destroyed.
  SimulatedClock clock_{1000000};
  RecordingData data_;
  RecordingFeedback feedback_;
  RTPPayloadRegistry registry_;
  std::unique_ptr<RtpReceiver> receiver_;
};

// Acceptance is listed per packet, while events and counts cover the whole run. The delivered
// count can be lower than the number of accepted packets, as a packet may be accepted without
// reaching the sink.
struct EventsCase {
  const char* name;
  std::vector<Packet> packets;
  std::vector<bool> accepted;
  std::vector<std::string> events;
  size_t delivered;
  size_t invalid_warnings;  // "Receiving invalid payload type."
};

void PrintTo(const EventsCase& c, std::ostream* os) { *os << c.name; }

class ReceiverEventsTest : public AudioReceiverFixture, public testing::TestWithParam<EventsCase> {};

// The log capture is created before the first delivery so that it sees the warnings of the whole
// run.
TEST_P(ReceiverEventsTest, ReportsSsrcCsrcAndDecoderChanges) {
  const EventsCase& c = GetParam();
  test::LogCapture log;
  std::vector<bool> accepted;
  for (const Packet& p : c.packets) accepted.push_back(Deliver(*receiver_, registry_, p));
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(feedback_.events, c.events);
  EXPECT_EQ(data_.delivered.size(), c.delivered);
  EXPECT_EQ(log.Count("Receiving invalid payload type."), c.invalid_warnings);
}

// These texts must match both the format in RecordingFeedback and the values registered by the
// fixture; a change to either needs a change here.
const char* kInitPcmu = "init 0 PCMU 8000/1/64000";
const char* kInitPcma = "init 8 PCMA 8000/1/64000";

// In the RED case the first payload byte is 8, so the decoder is made for PCMA, and the plain PCMA
// packet after it finds the same type and reports nothing. In the CSRC case the lists {1, 2}, {2,
// 3} and {} give additions before removals within each packet. The comfort noise case delivers 3
// of 4 packets because the telephone event is accepted but not forwarded.
INSTANTIATE_TEST_SUITE_P(
    Stream, ReceiverEventsTest,
    testing::Values(
        EventsCase{"FirstPacketReportsItsSsrcAndDecoder", {A(7, kPcmu)}, {true}, {"ssrc 7", kInitPcmu}, 1, 0},
        EventsCase{"SameSsrcAndTypeReportNothingMore",
                   {A(7, kPcmu), A(7, kPcmu)},
                   {true, true},
                   {"ssrc 7", kInitPcmu},
                   2,
                   0},
        EventsCase{"EachPayloadTypeChangeMakesTheDecoder",
                   {A(7, kPcmu), A(7, kPcma), A(7, kPcmu)},
                   {true, true, true},
                   {"ssrc 7", kInitPcmu, kInitPcma, kInitPcmu},
                   3,
                   0},
        EventsCase{"NewSsrcWithTheSameCodecRemakesTheDecoder",
                   {A(7, kPcmu), A(9, kPcmu)},
                   {true, true},
                   {"ssrc 7", kInitPcmu, "ssrc 9", kInitPcmu},
                   2,
                   0},
        EventsCase{"NewSsrcWithAnotherCodec",
                   {A(7, kPcmu), A(9, kPcma)},
                   {true, true},
                   {"ssrc 7", kInitPcmu, "ssrc 9", kInitPcma},
                   2,
                   0},
        EventsCase{"ComfortNoiseAndTelephoneEventsKeepTheDecoder",
                   {A(7, kPcmu), A(7, kCn, {0x40}), A(7, kTelephoneEvent, {0x01, 0x0A, 0x00, 0xA0}), A(7, kPcmu)},
                   {true, true, true, true},
                   {"ssrc 7", kInitPcmu},
                   3,
                   0},
        EventsCase{"RedIsJudgedByItsFirstBlock",
                   {A(7, kRed, {kPcma, 0x11, 0x22}), A(7, kPcma)},
                   {true, true},
                   {"ssrc 7", kInitPcma},
                   2,
                   0},
        EventsCase{"UnknownPayloadTypeRefused",
                   {A(7, kPcmu), A(7, kUnknown)},
                   {true, false},
                   {"ssrc 7", kInitPcmu},
                   1,
                   1},
        EventsCase{"EmptyKeepAliveWithUnknownPayloadTypeAccepted", {A(7, kUnknown, {})}, {true}, {"ssrc 7"}, 0, 0},
        EventsCase{"CsrcsAddedAndRemoved",
                   {A(7, kPcmu, {1}, {1, 2}), A(7, kPcmu, {1}, {2, 3}), A(7, kPcmu, {1}, {})},
                   {true, true, true},
                   {"ssrc 7", kInitPcmu, "csrc+ 1", "csrc+ 2", "csrc+ 3", "csrc- 1", "csrc- 2", "csrc- 3"},
                   3,
                   0},
        EventsCase{"TelephoneEventsReportNoCsrcs",
                   {A(7, kTelephoneEvent, {0x01, 0x0A, 0x00, 0xA0}, {5})},
                   {true},
                   {"ssrc 7"},
                   0,
                   0}),
    [](const testing::TestParamInfo<EventsCase>& info) { return std::string(info.param.name); });

class AudioReceiverTest : public AudioReceiverFixture, public testing::Test {};

TEST_F(AudioReceiverTest, KeepsSsrcCsrcsAndFrameTime) {
  uint32_t timestamp = 0;
  int64_t frame_time = 0;
  // Before the first packet there is no frame, so both getters refuse.
  EXPECT_FALSE(receiver_->Timestamp(&timestamp));
  EXPECT_FALSE(receiver_->LastReceivedTimeMs(&frame_time));
  Packet p = A(0x1234, kPcmu, {1}, {4, 5});
  p.timestamp = 8000;
  ASSERT_TRUE(Deliver(*receiver_, registry_, p));
  EXPECT_EQ(receiver_->SSRC(), 0x1234u);
  uint32_t csrcs[kRtpCsrcSize] = {};
  ASSERT_EQ(receiver_->CSRCs(csrcs), 2);
  EXPECT_EQ(csrcs[0], 4u);
  EXPECT_EQ(csrcs[1], 5u);
  ASSERT_TRUE(receiver_->Timestamp(&timestamp));
  EXPECT_EQ(timestamp, 8000u);
  ASSERT_TRUE(receiver_->LastReceivedTimeMs(&frame_time));
  // The simulated clock started at 1000000 microseconds, which is 1000 ms, and has not moved yet.
  EXPECT_EQ(frame_time, 1000);

  // A late packet moves neither the timestamp nor the frame time.
  clock_.AdvanceTimeMilliseconds(20);
  Packet late = p;
  // 160 ticks before the first packet, which is 20 ms at 8000 Hz. The clock was moved on so that a
  // wrong update of the frame time would show.
  late.timestamp = 7840;
  late.sequence_number = 9;
  late.in_order = false;
  ASSERT_TRUE(Deliver(*receiver_, registry_, late));
  ASSERT_TRUE(receiver_->Timestamp(&timestamp));
  EXPECT_EQ(timestamp, 8000u);
  ASSERT_TRUE(receiver_->LastReceivedTimeMs(&frame_time));
  EXPECT_EQ(frame_time, 1000);

  // A new SSRC forgets the old stream's frame.
  Packet other = A(0x5678, kPcmu);
  // Marked as late so that this packet does not store its own timestamp; otherwise the getter
  // would succeed and hide the reset.
  other.in_order = false;
  ASSERT_TRUE(Deliver(*receiver_, registry_, other));
  EXPECT_FALSE(receiver_->Timestamp(&timestamp));
}

// Two PCMU packets in a row normally set up one decoder. Registering another type between them
// makes the receiver treat the second as a change, hence the repeated event with no second SSRC
// report.
TEST_F(AudioReceiverTest, NewPayloadTypeMakesTheSameTypeReportAgain) {
  ASSERT_TRUE(Deliver(*receiver_, registry_, A(7, kPcmu)));
  ASSERT_EQ(receiver_->RegisterReceivePayload("G722", 9, 8000, 1, 64000), 0);
  ASSERT_TRUE(Deliver(*receiver_, registry_, A(7, kPcmu)));
  EXPECT_EQ(feedback_.events, (std::vector<std::string>{"ssrc 7", kInitPcmu, kInitPcmu}));
}

TEST_F(AudioReceiverTest, EarlierFramesInTheHeaderGoFirstOldestFirst) {
  Packet p = A(7, kPcmu, {0xD1, 0xD2});
  p.sequence_number = 1000;
  p.timestamp = 96000;
  // Deliver has no way to set header extensions, so the header is completed by hand and passed
  // straight to the receiver.
  RTPHeader header = HeaderOf(p, 8000);
  // The entry nearest to the carrier comes first: the first becomes sequence number 999, the
  // second 998. The leading byte of each entry does not appear in the payload delivered for it.
  header.extension.redAudioPayloads = {{0x85, 0xA1, 0xA2}, {0x86, 0xB1}};
  header.extension.hasRedAudio = true;
  header.extension.isRedRecovered = true;
  PayloadUnion specifics;
  ASSERT_TRUE(registry_.FindPayload(kPcmu, &specifics));
  ASSERT_TRUE(receiver_->IncomingRtpPacket(header, p.payload.data(), p.payload.size(), specifics, true));

  // A fatal check, because the loop below indexes three entries.
  ASSERT_EQ(data_.delivered.size(), 3u);
  const std::vector<Bytes> payloads = {{0xB1}, {0xA1, 0xA2}, {0xD1, 0xD2}};
  const std::vector<uint16_t> sequence_numbers = {998, 999, 1000};
  // Each step back is 480 ticks, so the rebuilt frames carry 95040 and 95520 ahead of the
  // carrier's 96000.
  const std::vector<uint32_t> timestamps = {96000 - 2 * 480, 96000 - 480, 96000};
  for (size_t i = 0; i < 3; ++i) {
    const RTPHeader& h = data_.delivered[i].header.header;
    EXPECT_EQ(data_.delivered[i].payload, payloads[i]) << i;
    EXPECT_EQ(h.sequenceNumber, sequence_numbers[i]) << i;
    EXPECT_EQ(h.timestamp, timestamps[i]) << i;
    EXPECT_FALSE(h.extension.hasRedAudio) << i;
    EXPECT_TRUE(h.extension.redAudioPayloads.empty()) << i;
    EXPECT_EQ(h.extension.isRedRecovered, i < 2) << "only the carrier counts as a fresh arrival";
  }
  // The oldest rebuilt frame already reports the SSRC and sets up the decoder; the next frame and
  // the carrier find both unchanged.
  EXPECT_EQ(feedback_.events, (std::vector<std::string>{"ssrc 7", kInitPcmu}));
  uint32_t timestamp = 0;
  ASSERT_TRUE(receiver_->Timestamp(&timestamp));
  EXPECT_EQ(timestamp, 96000u) << "rebuilt packets are not in order";
}

// --- What the audio receiver hands to the payload sink ------------------------

struct AudioPayloadCase {
  const char* name;
  bool forward_telephone_events;
  Packet packet;
  // When this is false the fields after it are not compared, as the test stops once it has seen
  // that nothing was delivered.
  bool delivered;
  Bytes payload;
  uint8_t payload_type;
  FrameType frame_type;
  bool comfort_noise;
};

void PrintTo(const AudioPayloadCase& c, std::ostream* os) { *os << c.name; }

class AudioPayloadTest : public AudioReceiverFixture, public testing::TestWithParam<AudioPayloadCase> {};

// Sends one packet through the full audio path and compares the payload, type and frame kind that
// arrive. Forwarding is switched before delivery because it decides whether a telephone event
// reaches the sink.
TEST_P(AudioPayloadTest, HandsOnThePayloadOfItsKind) {
  const AudioPayloadCase& c = GetParam();
  receiver_->GetTelephoneEventHandler()->SetTelephoneEventForwardToDecoder(c.forward_telephone_events);
  ASSERT_TRUE(Deliver(*receiver_, registry_, c.packet));
  ASSERT_EQ(data_.delivered.size(), c.delivered ? 1u : 0u);
  if (!c.delivered) return;
  const Delivered& d = data_.delivered[0];
  EXPECT_EQ(d.payload, c.payload);
  EXPECT_EQ(d.header.header.payloadType, c.payload_type);
  EXPECT_EQ(d.header.frameType, c.frame_type);
  EXPECT_EQ(d.header.type.Audio.isCNG, c.comfort_noise);
  EXPECT_EQ(d.header.header.markerBit, c.packet.marker) << "a talk spurt's start stays marked";
  EXPECT_EQ(d.header.header.sequenceNumber, c.packet.sequence_number);
}

Packet Marked(Packet p) {
  p.marker = true;
  return p;
}

// Changes the header field alone, so the payload must already contain the padding bytes. In {1, 2,
// 0, 2} with padding 2, the last two bytes are cut and {1, 2} is delivered.
Packet Padded(Packet p, size_t padding) {
  p.padding = padding;
  return p;
}

const Bytes kEvent = {0x05, 0x8A, 0x03, 0x20};  // digit 5, end, volume 10, 800 ticks
// RED with two blocks: PCMU 160 ticks earlier (3 bytes), then PCMU (2 bytes).
const Bytes kTwoBlockRed = {0x80 | kPcmu, 0x02, 0x80, 0x03, kPcmu, 0xA1, 0xA2, 0xA3, 0xB1, 0xB2};

// A single RED block loses its one-byte block header and takes on its own type: {8, 0x31, 0x32}
// arrives as PCMA with {0x31, 0x32}. Two blocks stay whole under type 127. In that payload the
// bytes 0x02, 0x80, 0x03 hold a 14-bit timestamp offset of 160 and a 10-bit length of 3, which is
// why three bytes belong to the first block and the last two to the second.
INSTANTIATE_TEST_SUITE_P(
    Payloads, AudioPayloadTest,
    testing::Values(
        AudioPayloadCase{"SpeechAsItCame", false, A(7, kPcmu, {1, 2, 3}), true, {1, 2, 3}, kPcmu, kAudioFrameSpeech,
                         false},
        AudioPayloadCase{"TalkSpurtStartKeepsItsMarker", false, Marked(A(7, kPcmu, {1, 2, 3})), true, {1, 2, 3},
                         kPcmu, kAudioFrameSpeech, false},
        AudioPayloadCase{"PaddingIsNotPayload", false, Padded(A(7, kPcmu, {1, 2, 0, 2}), 2), true, {1, 2}, kPcmu,
                         kAudioFrameSpeech, false},
        AudioPayloadCase{"ComfortNoiseMarked", false, A(7, kCn, {0x40}), true, {0x40}, kCn, kAudioFrameCN, true},
        AudioPayloadCase{"TelephoneEventDroppedWhileForwardingIsOff", false, A(7, kTelephoneEvent, kEvent), false,
                         {}, 0, kEmptyFrame, false},
        AudioPayloadCase{"TelephoneEventForwardedWhenSwitchedOn", true, A(7, kTelephoneEvent, kEvent), true, kEvent,
                         kTelephoneEvent, kAudioFrameSpeech, false},
        AudioPayloadCase{"RedOfOneBlockBecomesThatBlock", false, Marked(A(7, kRed, {kPcma, 0x31, 0x32})), true,
                         {0x31, 0x32}, kPcma, kAudioFrameSpeech, false},
        AudioPayloadCase{"RedOfOneComfortNoiseBlock", false, A(7, kRed, {kCn, 0x40}), true, {0x40}, kCn,
                         kAudioFrameCN, true},
        AudioPayloadCase{"RedOfTwoBlocksGoesOnWhole", false, A(7, kRed, kTwoBlockRed), true, kTwoBlockRed, kRed,
                         kAudioFrameSpeech, false}),
    [](const testing::TestParamInfo<AudioPayloadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesmo
