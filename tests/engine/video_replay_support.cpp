/*
 * Records an H.264 RTP stream from a GStreamer peer, indexes it and plays it into a VCMReceiver on
 * a simulated clock. Captured datagrams go through ReadCapture, which sorts them into packets and
 * frames; ScheduleArrivals then settles order, time and loss, and ReplayIntoReceiver posts the
 * arrivals as events while its loop takes frames out. From the same index, FramesSurvivingLosses
 * and FramesOutWithResends predict the frames that come out, without running a receiver. Packets
 * and frames are passed around as indexes into the CapturedStream, so it must stay alive and
 * unchanged while schedules and replays refer to it.
 */
#include "tests/engine/video_replay_support.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/rtc_base/sequence_number_util.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/packet.h"
#include "vesmo/modules/video_coding/receiver.h"
#include "vesmo/modules/video_coding/timing.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/simulated_clock_events.h"

namespace corandel::engine_test {
namespace {

// Slots rise from packet to packet as long as a frame has at most ten packets per millisecond of
// the frame interval: at 33 ms, the 330th packet lies 32,900 us into its frame.
constexpr int64_t kPacketSpacingUs = 100;
// Decides how many packets a delay inside the shim lets pass; the shim's own times are then
// dropped in favour of the slots.
constexpr int64_t kShimPacketStepUs = 1000;
// Arrival times are absolute on the clock that starts here, not offsets from its start.
constexpr int64_t kReplayStartUs = 100 * 1000 * 1000;
// Simulated time after the last scheduled arrival within which the loop
// must have finished; only against a hang.
constexpr int64_t kDrainLimitMs = 10000;

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kIdr = 5;

// The low five bits of the first byte give the type. In a fragment the top bit of the second byte
// marks the first piece, so 0x7C 0x85 starts a unit and 0x7C 0x05 continues one.
bool StartsUnit(const uint8_t* payload, size_t length) {
  if (length == 0) return false;
  const uint8_t type = payload[0] & 0x1F;
  if (type == kFuA) return length > 1 && (payload[1] & 0x80) != 0;
  return (type >= 1 && type <= 23) || type == kStapA;
}

// A fragment names the type of the unit it was cut from in its second byte, so later fragments of
// an IDR slice count as well as the first.
bool CarriesIdr(const uint8_t* payload, size_t length) {
  if (length == 0) return false;
  const uint8_t type = payload[0] & 0x1F;
  if (type == kFuA) return length > 1 && (payload[1] & 0x1F) == kIdr;
  if (type != kStapA) return type == kIdr;
  // After the aggregate's own header byte come units, each behind a two-byte length. With 18 00 02
  // 67 xx 00 02 65 xx (hex) the first type is read at index 3 (7), pos moves from 1 to 5, and the
  // type at index 7 is 5. The bound keeps that type byte inside the payload, and pos moves on by
  // at least 2 even for a zero length.
  for (size_t pos = 1; pos + 2 < length;) {
    const size_t unit_length = (size_t{payload[pos]} << 8) | payload[pos + 1];
    if ((payload[pos + 2] & 0x1F) == kIdr) return true;
    pos += 2 + unit_length;
  }
  return false;
}

}  // namespace

// Builds the index in one pass, comparing each packet with the one stored before it. A failure
// discards the partial stream and leaves the reason in *why.
std::optional<CapturedStream> ReadCapture(const std::vector<Bytes>& datagrams, std::string* why) {
  CapturedStream stream;
  for (const Bytes& datagram : datagrams) {
    const std::optional<RtpPacketView> view = ParseRtpPacket(datagram);
    if (!view) {
      *why = "datagram " + std::to_string(stream.packets.size()) + " is not RTP";
      return std::nullopt;
    }
    CapturedPacket packet;
    packet.data = datagram;
    packet.sequence_number = view->header.sequence_number;
    packet.timestamp = view->header.timestamp;
    packet.marker = view->header.marker;
    packet.starts_unit = StartsUnit(datagram.data() + view->payload_offset, view->payload_length);
    const bool key = CarriesIdr(datagram.data() + view->payload_offset, view->payload_length);
    if (!stream.packets.empty()) {
      const CapturedPacket& previous = stream.packets.back();
      // The cast lets the number wrap, so 0 is accepted after 65535.
      if (packet.sequence_number != static_cast<uint16_t>(previous.sequence_number + 1)) {
        *why = "sequence number " + std::to_string(packet.sequence_number) + " after " +
               std::to_string(previous.sequence_number);
        return std::nullopt;
      }
    }
    // A change of timestamp is what opens a new frame; the marker is then checked as proof that
    // the previous frame had ended.
    if (stream.frames.empty() || stream.frames.back().timestamp != packet.timestamp) {
      if (!stream.frames.empty() && !stream.packets.back().marker) {
        *why = "a frame without its marker packet before sequence number " + std::to_string(packet.sequence_number);
        return std::nullopt;
      }
      // A frame is stored as one run of packets, first_packet plus a count, so packets of an
      // earlier timestamp cannot be added to it later.
      if (stream.frame_by_timestamp.count(packet.timestamp) != 0) {
        *why = "timestamp " + std::to_string(packet.timestamp) + " comes back";
        return std::nullopt;
      }
      // Taken before the push, the size is the index the new frame is about to get.
      stream.frame_by_timestamp[packet.timestamp] = stream.frames.size();
      // The count starts at zero because the shared step below counts this first packet too.
      stream.frames.push_back(CapturedFrame{packet.timestamp, stream.packets.size(), 0, false});
    }
    CapturedFrame& frame = stream.frames.back();
    ++frame.packets;
    // One packet with an IDR slice makes the whole frame a key frame, whichever packet it is.
    frame.key = frame.key || key;
    packet.frame = stream.frames.size() - 1;
    // The lookup is unique for captures of up to 65536 packets; beyond that a number repeats and
    // its entry moves to the later packet.
    stream.by_sequence_number[packet.sequence_number] = stream.packets.size();
    stream.packets.push_back(std::move(packet));
  }
  // The loop checks a marker when the next frame begins, so the last frame needs its own check
  // here.
  if (stream.packets.empty() || !stream.packets.back().marker) {
    *why = "the capture is empty or ends inside a frame";
    return std::nullopt;
  }
  return stream;
}

// The length prefix holds 16 bits, so a datagram must be shorter than 65536 bytes; 300 bytes are
// written as 01 2C.
void WriteDatagrams(const std::filesystem::path& path, const std::vector<Bytes>& datagrams) {
  Bytes file;
  for (const Bytes& datagram : datagrams) {
    file.push_back(static_cast<uint8_t>(datagram.size() >> 8));
    file.push_back(static_cast<uint8_t>(datagram.size()));
    file.insert(file.end(), datagram.begin(), datagram.end());
  }
  WriteBytes(path, file);
}

// A missing file or one cut off inside a length or a datagram gives none, while an empty file
// gives an empty list.
std::optional<std::vector<Bytes>> ReadDatagrams(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const Bytes file = ReadBytes(path);
  std::vector<Bytes> datagrams;
  for (size_t pos = 0; pos < file.size();) {
    if (pos + 2 > file.size()) return std::nullopt;
    const size_t length = (size_t{file[pos]} << 8) | file[pos + 1];
    pos += 2;
    if (pos + length > file.size()) return std::nullopt;
    const auto begin = file.begin() + static_cast<ptrdiff_t>(pos);
    datagrams.emplace_back(begin, begin + static_cast<ptrdiff_t>(length));
    pos += length;
  }
  return datagrams;
}

// The stream must hold at least one packet, as one from ReadCapture does, because packet 0 is put
// into the order unconditionally.
ArrivalSchedule ScheduleArrivals(const CapturedStream& stream, const vesmo::test::NetworkRule& rule, uint64_t seed,
                                 int64_t first_arrival_us, int64_t frame_interval_ms) {
  const size_t count = stream.packets.size();
  std::vector<size_t> order;
  order.push_back(0);
  vesmo::test::NetworkConditions conditions;
  conditions.rules.push_back(rule);
  conditions.seed = seed;
  vesmo::test::NetworkPath path(conditions, 0);
  // The bounds leave out the first and last packets, which are added to the order by hand before
  // and after the shim's output.
  for (size_t k = 1; k + 1 < count; ++k) {
    const Bytes& data = stream.packets[k].data;
    path.Send(data.data(), data.size(), false, static_cast<int64_t>(k) * kShimPacketStepUs);
  }
  // Asking for everything due by the largest possible time empties the path, so a packet that does
  // not come out here was dropped.
  while (auto packet = path.PopDue(std::numeric_limits<int64_t>::max())) {
    // The shim hands back bytes and not an index, so the packet is recognised by the sequence
    // number in bytes 2 and 3 of its RTP header.
    const uint16_t sequence_number = static_cast<uint16_t>((packet->data[2] << 8) | packet->data[3]);
    order.push_back(stream.by_sequence_number.at(sequence_number));
  }
  // With a single packet the first is also the last and must not be listed twice.
  if (count > 1) order.push_back(count - 1);

  ArrivalSchedule schedule;
  std::vector<bool> arrived(count, false);
  for (size_t k : order) arrived[k] = true;
  for (size_t k = 0; k < count; ++k) {
    if (!arrived[k]) schedule.dropped.insert(k);
  }
  // Each arrival takes the time of the place it lands on among those that arrive.
  std::vector<int64_t> slots;
  // Slots are collected in capture order for the packets that arrive. With frames 33 ms apart, the
  // third packet of frame 3 gets first_arrival_us + 99,000 + 200.
  for (size_t k = 0; k < count; ++k) {
    if (!arrived[k]) continue;
    const CapturedPacket& packet = stream.packets[k];
    const int64_t in_frame = static_cast<int64_t>(k - stream.frames[packet.frame].first_packet);
    slots.push_back(first_arrival_us + static_cast<int64_t>(packet.frame) * frame_interval_ms * 1000 +
                    in_frame * kPacketSpacingUs);
  }
  // Order and slots pair up by position: for order 0, 2, 1 in one frame, packet 2 takes the slot
  // at 100 us and packet 1 the one at 200 us. This needs one slot per entry, so a rule must not
  // deliver a packet twice.
  for (size_t position = 0; position < order.size(); ++position) {
    schedule.arrivals.push_back(Arrival{order[position], slots[position]});
  }
  // How far each packet was overtaken: later packets that arrive before it.
  for (size_t position = 0; position < order.size(); ++position) {
    size_t overtaken = 0;
    // In the order 0, 3, 1, 2, 4 packets 1 and 2 were each overtaken once, by 3, which gives
    // reordered 2 and max_overtaken 1. The pairwise comparison grows with the square of the packet
    // count.
    for (size_t before = 0; before < position; ++before) overtaken += order[before] > order[position];
    schedule.reordered += overtaken > 0;
    schedule.max_overtaken = std::max(schedule.max_overtaken, overtaken);
  }
  return schedule;
}

namespace {

// A key frame with these of its packets is whole to a receiver: they run
// without a gap to its marker and hold two unit starts (its parameter sets
// and slice).
bool KeyFrameWhole(const CapturedStream& stream, const CapturedFrame& frame, const std::vector<bool>& present) {
  const size_t end = frame.first_packet + frame.packets;
  size_t head = frame.first_packet;
  while (head < end && !present[head - frame.first_packet]) ++head;
  // Counting unit starts tells a harmless missing head from a harmful one. For a delimiter, an
  // aggregate of parameter sets and a fragmented slice, losing the delimiter leaves two starts,
  // but losing the aggregate as well leaves one.
  size_t unit_starts = 0;
  for (size_t k = head; k < end; ++k) {
    if (!present[k - frame.first_packet]) return false;
    unit_starts += stream.packets[k].starts_unit;
  }
  // If no packet is present, head has run to the end and the frame is not whole.
  return head < end && unit_starts >= 2;
}

}  // namespace

std::vector<size_t> FramesSurvivingLosses(const CapturedStream& stream, const std::set<size_t>& dropped) {
  std::vector<size_t> frames;
  // Starts false, so delta frames before the first whole key frame are not listed.
  bool group_alive = false;
  for (size_t f = 0; f < stream.frames.size(); ++f) {
    const CapturedFrame& frame = stream.frames[f];
    std::vector<bool> present(frame.packets);
    for (size_t i = 0; i < frame.packets; ++i) present[i] = dropped.count(frame.first_packet + i) == 0;
    if (frame.key) {
      // A key frame sets the state afresh, whatever happened to the group before it.
      group_alive = KeyFrameWhole(stream, frame, present);
    } else {
      // Once false, the state stays so until the next key frame. With key frames 0 and 5 and a
      // loss in frame 2, frames 0 and 1 come out, then 5 and on.
      for (size_t i = 0; i < frame.packets && group_alive; ++i) group_alive = present[i];
    }
    if (group_alive) frames.push_back(f);
  }
  return frames;
}

std::vector<size_t> FramesOutWithResends(const CapturedStream& stream, const ArrivalSchedule& schedule,
                                         int64_t resend_delay_ms) {
  const size_t count = stream.packets.size();
  std::vector<int64_t> arrival_us(count, -1);
  for (const Arrival& arrival : schedule.arrivals) arrival_us[arrival.packet] = arrival.at_us;
  // A loss shows with the next packet that arrives; its resend follows.
  std::vector<int64_t> in_us(count, -1);
  int64_t next_arrival_us = -1;
  // Walking backwards keeps the nearest later arrival at hand. If packets 4 and 5 are lost, 6
  // arrives at 10,600 us and resends take 40 ms, both are in at 50,600 us. A loss with no later
  // arrival stays at -1, since nothing reveals it.
  for (size_t k = count; k-- > 0;) {
    if (arrival_us[k] >= 0) {
      next_arrival_us = arrival_us[k];
      in_us[k] = arrival_us[k];
    } else if (next_arrival_us >= 0) {
      in_us[k] = next_arrival_us + resend_delay_ms * 1000;
    }
  }
  // When each frame can go; -1 for never.
  std::vector<int64_t> ready_us(stream.frames.size(), -1);
  for (size_t f = 0; f < stream.frames.size(); ++f) {
    const CapturedFrame& frame = stream.frames[f];
    std::vector<int64_t> times;
    for (size_t k = frame.first_packet; k < frame.first_packet + frame.packets; ++k) {
      if (in_us[k] >= 0) times.push_back(in_us[k]);
    }
    std::sort(times.begin(), times.end());
    if (!frame.key) {
      // A delta frame needs all its packets, so it is ready when the last of them is in; one that
      // never comes leaves the frame at -1.
      if (times.size() == frame.packets) ready_us[f] = times.back();
      continue;
    }
    // A key frame can become whole only at a moment when one of its packets comes in, so trying
    // those times in rising order finds the earliest, possibly before a missing head packet is
    // back.
    for (int64_t t : times) {
      std::vector<bool> present(frame.packets);
      for (size_t i = 0; i < frame.packets; ++i) {
        const int64_t packet_us = in_us[frame.first_packet + i];
        present[i] = packet_us >= 0 && packet_us <= t;
      }
      if (KeyFrameWhole(stream, frame, present)) {
        ready_us[f] = t;
        break;
      }
    }
  }
  std::vector<size_t> frames;
  bool chain = false;
  int64_t previous_us = -1;
  for (size_t f = 0; f < stream.frames.size(); ++f) {
    // A frame that never gets ready breaks the chain, and the delta frames behind it are lost
    // until a key frame is ready.
    if (ready_us[f] < 0) {
      chain = false;
      continue;
    }
    chain = chain || stream.frames[f].key;
    if (!chain) continue;
    // A frame that is ready early still waits for the one taken before it.
    const int64_t at_us = std::max(ready_us[f], previous_us);
    size_t next_key = f + 1;
    while (next_key < stream.frames.size() && !stream.frames[next_key].key) ++next_key;
    // If a delta frame can go at 90 ms and the next key frame is whole at 80 ms, the delta frame
    // is given up, and so are the rest up to that key frame. At equal times the older frame still
    // goes out.
    if (next_key < stream.frames.size() && ready_us[next_key] >= 0 && ready_us[next_key] < at_us) {
      chain = false;
      continue;
    }
    frames.push_back(f);
    previous_us = at_us;
  }
  return frames;
}

// The RTP receiver is given this object as its payload callback and a pointer to registry_.
// Members are built in declaration order and destroyed in reverse, so registry_ must stay declared
// before rtp_receiver_.
RtpReceivePath::RtpReceivePath(vesmo::Clock* clock, uint8_t payload_type, PayloadSink sink)
    : sink_(std::move(sink)),
      header_parser_(vesmo::RtpHeaderParser::Create()),
      registry_(vesmo::RTPPayloadStrategy::CreateStrategy(/*handling_audio=*/false)),
      rtp_receiver_(vesmo::RtpReceiver::CreateVideoReceiver(clock, this, nullptr, &registry_)) {
  rtp_receiver_->RegisterReceivePayload("H264", static_cast<int8_t>(payload_type), 90000, 1, 0);
}

RtpReceivePath::~RtpReceivePath() = default;

// True means that the header could be parsed; what the registry lookup and the RTP receiver return
// does not change the result.
bool RtpReceivePath::Deliver(const Bytes& datagram) {
  vesmo::RTPHeader header;
  if (!header_parser_->Parse(datagram.data(), datagram.size(), &header)) return false;
  vesmo::PayloadUnion specifics;
  registry_.FindPayload(header.payloadType, &specifics);
  // The first packet counts as in order, and a late one does not move the mark: after 10, 12, 11
  // the mark is still 12, so 13 is in order again.
  const bool in_order =
      !last_sequence_number_ || vesmo::IsNewerSequenceNumber(header.sequenceNumber, *last_sequence_number_);
  if (in_order) last_sequence_number_ = header.sequenceNumber;
  rtp_receiver_->IncomingRtpPacket(header, datagram.data() + header.headerLength,
                                   datagram.size() - header.headerLength, specifics, in_order);
  return true;
}

int32_t RtpReceivePath::OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                              const vesmo::WebRtcRTPHeader* rtp_header) {
  return sink_(payload_data, payload_size, *rtp_header);
}

std::unique_ptr<testsupport::ReferenceServer> StartGstPeer(const std::string& recipe, std::string* skip_reason,
                                                           std::string* error) {
  std::unique_ptr<testsupport::ReferenceServer> peer;
  try {
    peer = testsupport::ReferenceServer::start("gst_rtp_peer.py");
  } catch (const std::exception& failure) {
    const std::string text = failure.what();
    // The peer's failure text is what separates a missing installation, which skips the test, from
    // a real error.
    if (text.find("gst_rtp_peer: missing") != std::string::npos) {
      *skip_reason = "python3-gst-1.0 is not installed (Debian package python3-gst-1.0)";
    } else {
      *error = text;
    }
    return nullptr;
  }
  // The answer is looked up per recipe, so an element that another recipe lacks does not cause a
  // skip here.
  const nlohmann::json missing = peer->call("GET", "health")["missing_by_recipe"][recipe];
  if (!missing.empty()) {
    *skip_reason = "GStreamer elements missing: " + missing.dump();
    return nullptr;
  }
  return peer;
}

bool CaptureRecipe(testsupport::ReferenceServer& peer, const std::string& recipe,
                   const std::filesystem::path& reference, int payload_type, std::vector<Bytes>* datagrams,
                   std::string* error) {
  LoopbackUdpSocket socket;  // its receive buffer raised, forced when root
  std::mutex mutex;
  std::atomic<bool> stop{false};
  // The reader must run before the peer starts sending, because the wait call below blocks while
  // packets come in. It shares the datagrams under the mutex, and its receive call gives up after
  // a short wait so that stop is noticed.
  std::thread reader([&] {
    while (!stop) {
      if (auto datagram = socket.Receive(20)) {
        std::lock_guard<std::mutex> lock(mutex);
        datagrams->push_back(std::move(*datagram));
      }
    }
  });
  const nlohmann::json started =
      peer.call("POST", "start",
                {{"recipe", recipe}, {"port", socket.port()}, {"file", reference.string()}, {"pt", payload_type}});
  nlohmann::json result;
  if (started.contains("id")) {
    result = peer.call("POST", "wait", {{"id", started["id"]}, {"timeout_ms", 120000}});
    peer.call("POST", "stop", {{"id", started["id"]}});
  }
  const size_t sent = result.value("packets", 0);
  // The peer can report its end while the last packets are still on their way through the socket,
  // so the reader gets a bounded time to catch up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (datagrams->size() >= sent) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  // After the join no other thread touches the datagrams, so the checks below read them without
  // the lock.
  reader.join();
  if (!started.contains("id") || result.value("state", "") != "eos") {
    *error = "GStreamer did not send the stream: " + started.dump() + " " + result.dump();
    return false;
  }
  // The waiting loop also ends with more packets than were sent; this comparison rejects both too
  // few and too many.
  if (datagrams->size() != sent) {
    *error = "captured " + std::to_string(datagrams->size()) + " of " + std::to_string(sent) + " packets";
    return false;
  }
  return true;
}

TestsrcCapture::~TestsrcCapture() {
  std::error_code ignored;
  // An empty dir means that no folder was made. The overload with an error code keeps a failed
  // removal from throwing out of the destructor.
  if (!dir.empty() && !keep) std::filesystem::remove_all(dir, ignored);
}

bool MakeFfmpegFolder(const std::string& prefix, std::filesystem::path* dir, std::string* skip_reason,
                      std::string* error) {
  if (!FindProgram("ffmpeg")) {
    *skip_reason = "ffmpeg is not installed (Debian package ffmpeg)";
    return false;
  }
  std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the final name over the six X characters, so it needs the string's own buffer;
  // *dir is set after it has succeeded.
  if (::mkdtemp(name.data()) == nullptr) {
    *error = "no temporary folder";
    return false;
  }
  *dir = name;
  return true;
}

bool TestsrcCapture::MakeFolder(const std::string& prefix) {
  return MakeFfmpegFolder(prefix, &dir, &skip_reason, &setup_error);
}

// MakeFolder must have succeeded first, because the reference and capture files go into dir. The
// stream member is replaced only when each step has worked.
bool TestsrcCapture::Record(int payload_type) {
  const std::unique_ptr<testsupport::ReferenceServer> peer = StartGstPeer("h264_testsrc", &skip_reason, &setup_error);
  if (!peer) return false;
  std::vector<Bytes> datagrams;
  if (!CaptureRecipe(*peer, "h264_testsrc", dir / kReferenceFile, payload_type, &datagrams, &setup_error)) return false;
  // Written before the check, so a capture that ReadCapture rejects is in the folder as well.
  WriteDatagrams(dir / kCaptureFile, datagrams);
  std::optional<CapturedStream> captured = ReadCapture(datagrams, &setup_error);
  if (!captured) return false;
  stream = std::move(*captured);
  return true;
}

void TestsrcCapture::KeepAfterFailure(bool failed, const std::string& kept_in) {
  // The keep flag also records that the message was printed, so later failures stay silent.
  if (!failed || keep || dir.empty()) return;
  keep = true;
  std::cout << kept_in << dir.string() << "\n";
}

namespace {

// The receive channel's part: payloads with their headers become packet
// records for the receiver; NACK batches are answered from the capture.
class ReplayChannel : public vesmo::NackSender, public vesmo::KeyFrameRequestSender {
 public:
  ReplayChannel(const CapturedStream& stream, const ReplayOptions& options, vesmo::SimulatedClock* clock,
                vesmo::test::SimulatedClockEventFactory* events, ReplayOutcome* outcome)
      : stream_(stream),
        options_(options),
        clock_(clock),
        events_(events),
        outcome_(outcome),
        rtp_(clock, kReplayPayloadType,
             [this](const uint8_t* payload, size_t length, const vesmo::WebRtcRTPHeader& header) {
               const vesmo::VCMPacket packet(payload, length, header);
               // The receiver is looked up when a payload comes, not when the channel is built, so
               // set_receiver must be called before the first Deliver. Its result is tallied here,
               // and the RTP side is told 0 whatever it was.
               ++outcome_->insert_results[receiver_->InsertPacket(packet, 0, 0)];
               return 0;
             }) {}

  void set_receiver(vesmo::VCMReceiver* receiver) { receiver_ = receiver; }
  int pending_resends() const { return pending_resends_; }

  // One datagram from the network.
  void Deliver(const Bytes& datagram) {
    if (!rtp_.Deliver(datagram)) ++outcome_->insert_results[kUnparsable];
  }

  void SendNack(const std::vector<uint16_t>& sequence_numbers) override {
    const int64_t now_ms = clock_->TimeInMilliseconds();
    for (uint16_t sequence_number : sequence_numbers) {
      // Recorded before the lookup, so requests for numbers that the capture does not hold show up
      // in the outcome too.
      outcome_->nack_requests.push_back(NackRequest{now_ms, sequence_number});
      const auto it = stream_.by_sequence_number.find(sequence_number);
      if (it == stream_.by_sequence_number.end()) continue;
      // Raised now and lowered when the resend runs, which keeps the decoding loop going while a
      // resend is under way. A number requested twice is resent twice.
      ++pending_resends_;
      const size_t packet = it->second;
      events_->PostDelayed(options_.resend_delay_ms, [this, packet] {
        --pending_resends_;
        ++outcome_->packets_resent;
        Deliver(stream_.packets[packet].data);
      });
    }
  }

  void RequestKeyFrame() override { ++outcome_->key_frame_requests; }

  // Counted apart from the receiver's results.
  static constexpr int32_t kUnparsable = std::numeric_limits<int32_t>::min();

 private:
  const CapturedStream& stream_;
  const ReplayOptions options_;
  vesmo::SimulatedClock* const clock_;
  vesmo::test::SimulatedClockEventFactory* const events_;
  ReplayOutcome* const outcome_;
  RtpReceivePath rtp_;
  vesmo::VCMReceiver* receiver_ = nullptr;
  int pending_resends_ = 0;
};

}  // namespace

ReplayOutcome ReplayIntoReceiver(const CapturedStream& stream, const std::vector<Arrival>& arrivals,
                                 const ReplayOptions& options) {
  ReplayOutcome outcome;
  // The times below are taken from the first arrival, so an empty list returns a blank outcome.
  if (arrivals.empty()) return outcome;
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  vesmo::SimulatedClock clock(kReplayStartUs);
  vesmo::test::SimulatedClockEventFactory events(&clock);
  ReplayChannel channel(stream, options, &clock, &events, &outcome);
  // Non-continuous frames wait in this mode.
  vesmo::SetVideoStreamMode(vesmo::test::kVideoStreamMode);
  vesmo::VCMTiming timing(&clock);
  vesmo::VCMReceiver receiver(&timing, &clock, &events, options.nack ? &channel : nullptr,
                              options.nack ? &channel : nullptr);
  // The receiver's constructor needs the channel as its NACK sender and the channel needs the
  // receiver for inserting, so this link is closed afterwards, before any event runs.
  channel.set_receiver(&receiver);
  receiver.SetNackMode(options.nack ? vesmo::kNack : vesmo::kNoNack, -1, -1);
  receiver.SetNackSettings(vesmo::test::kReceiveMaxNackListSize, vesmo::test::kReceiveMaxPacketAgeToNack,
                           vesmo::test::kReceiveMaxIncompleteTimeMs);
  receiver.SetDecodeErrorMode(vesmo::kNoErrors);

  // The first entry is taken as the start of the replay, so the arrivals must come in time order.
  const int64_t first_us = arrivals.front().at_us;
  int64_t last_us = first_us;
  int pending_arrivals = 0;
  for (const Arrival& arrival : arrivals) {
    ++pending_arrivals;
    last_us = std::max(last_us, arrival.at_us);
    // The packet index is copied because the loop variable is gone when the event runs; the
    // counter and channel are locals that outlive the loop.
    events.PostAt(arrival.at_us, [&, packet = arrival.packet] {
      --pending_arrivals;
      channel.Deliver(stream.packets[packet].data);
    });
  }
  // The module process thread's part: the NACK module's periodic step.
  bool processing = options.nack;
  std::function<void()> process = [&] {
    if (!processing) return;
    receiver.Process();
    // Each step posts the next one, at least 1 ms later; without that minimum a step due at once
    // could repeat without the clock moving on.
    events.PostDelayed(std::max<int64_t>(receiver.TimeUntilNextProcess(), 1), process);
  };
  if (processing) events.PostAt(first_us, process);

  // Brings the clock to the first arrival, so that the first wait for a frame does not begin in
  // the idle time before it.
  events.RunUntil(first_us);
  const int64_t give_up_us = last_us + kDrainLimitMs * 1000;
  // The decoding thread's loop: take a frame, "decode" it by keeping its bytes.
  for (;;) {
    const int64_t before_us = clock.TimeInMicroseconds();
    int64_t render_time_ms = 0;
    vesmo::VCMEncodedFrame* frame = receiver.FrameForDecoding(options.max_wait_ms, &render_time_ms, false);
    if (frame != nullptr) {
      ExtractedFrame extracted;
      extracted.timestamp = frame->TimeStamp();
      const auto known = stream.frame_by_timestamp.find(frame->TimeStamp());
      // Left empty when the timestamp belongs to no captured frame, so a stray frame can be told
      // from a known one.
      if (known != stream.frame_by_timestamp.end()) extracted.frame = known->second;
      // The bytes are copied out before ReleaseFrame hands the frame back to the receiver.
      extracted.annex_b.assign(frame->Buffer(), frame->Buffer() + frame->Length());
      extracted.complete = frame->Complete();
      outcome.frames.push_back(std::move(extracted));
      receiver.ReleaseFrame(frame);
      // Frames that are ready are drained first; the end conditions are looked at after a call
      // that returned none.
      continue;
    }
    // The periodic NACK step is not counted as pending, since it keeps reposting itself and the
    // loop would otherwise not end here.
    if (pending_arrivals == 0 && channel.pending_resends() == 0) break;
    if (clock.TimeInMicroseconds() > give_up_us) break;
    // A call that returned without waiting must not spin: step to the next task.
    if (clock.TimeInMicroseconds() == before_us) {
      // Running the next task moves the simulated clock, which nothing else does when the call
      // returns at once.
      if (const auto next_us = events.NextTaskUs()) events.RunUntil(*next_us);
    }
  }
  processing = false;
  outcome.replay_ms = (clock.TimeInMicroseconds() - first_us) / 1000;
  for (const std::string& message : log.messages()) {
    std::string key = message;
    // Blanking digits groups messages that differ in their numbers: "packet 4711" and "packet
    // 4712" both become "packet ####". The digit count stays, so "packet 99" is a separate entry.
    for (char& c : key) {
      if (c >= '0' && c <= '9') c = '#';
    }
    ++outcome.warnings[key];
  }
  return outcome;
}

std::string WarningDigest(const ReplayOutcome& outcome) {
  std::string text;
  for (const auto& [message, count] : outcome.warnings) text += std::to_string(count) + " x " + message + "\n";
  return text.empty() ? "no warnings" : text;
}

// Nothing is put between frames, so each one's bytes must bring their own start codes.
Bytes JoinAnnexB(const std::vector<ExtractedFrame>& frames) {
  Bytes stream;
  for (const ExtractedFrame& frame : frames) stream.insert(stream.end(), frame.annex_b.begin(), frame.annex_b.end());
  return stream;
}

}  // namespace corandel::engine_test
