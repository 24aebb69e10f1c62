#pragma once

// Replaying a captured H.264 RTP stream into the video receive chain on a
// SimulatedClock: what the capture holds, the network's verdict on each
// packet (from the network shim's rules), the frames a receiver can get out
// of what arrives, and the replay itself (RTP receive path, VCMReceiver and
// its decoding loop).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "vesmo/modules/video_coding/receive_test_support.h"
#include "vesmo/testing/network_shim.h"

namespace corandel::engine_test {

// One packet of the capture, in arrival order.
struct CapturedPacket {
  Bytes data;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  size_t frame = 0;  // index of its frame
  // The payload begins a NAL unit (a single unit, an aggregate or the first
  // fragment of one).
  bool starts_unit = false;
};

struct CapturedFrame {
  uint32_t timestamp = 0;
  size_t first_packet = 0;
  size_t packets = 0;
  bool key = false;  // carries an IDR slice
};

struct CapturedStream {
  std::vector<CapturedPacket> packets;
  std::vector<CapturedFrame> frames;
  std::map<uint16_t, size_t> by_sequence_number;
  std::map<uint32_t, size_t> frame_by_timestamp;
};

// gst_rtp_peer.py, started; none when it cannot run the recipe, with *skip_reason
// set when something is not installed and *error otherwise.
std::unique_ptr<testsupport::ReferenceServer> StartGstPeer(const std::string& recipe, std::string* skip_reason,
                                                           std::string* error);

// Has the peer's H.264 recipe send its stream with the payload type to a
// socket of ours and write the very stream it sends into reference (Annex
// B). False (and *error) unless the recipe ran to its end and every packet it
// sent came in; the datagrams in the order they arrived.
bool CaptureRecipe(testsupport::ReferenceServer& peer, const std::string& recipe,
                   const std::filesystem::path& reference, int payload_type, std::vector<Bytes>* datagrams,
                   std::string* error);

// A new temporary folder, its name after the prefix, for ffmpeg's files;
// false, with *skip_reason or *error, without ffmpeg or a folder.
bool MakeFfmpegFolder(const std::string& prefix, std::filesystem::path* dir, std::string* skip_reason,
                      std::string* error);

// Reads RTP datagrams of one H.264 stream, in arrival order. None (and *why)
// unless every one is well-formed RTP and the sequence numbers run without a
// gap and the frames one after another, as a lossless capture has them.
std::optional<CapturedStream> ReadCapture(const std::vector<Bytes>& datagrams, std::string* why);

// Datagrams in a file, each after its length (two bytes, big-endian).
void WriteDatagrams(const std::filesystem::path& path, const std::vector<Bytes>& datagrams);
std::optional<std::vector<Bytes>> ReadDatagrams(const std::filesystem::path& path);

// GStreamer's h264_testsrc stream, captured once per run of a test binary
// into a temporary folder of its own: the datagrams as they came in
// (kCaptureFile) and the very stream GStreamer sent (kReferenceFile). The
// folder goes with the object unless a failed test keeps it.
struct TestsrcCapture {
  static constexpr char kCaptureFile[] = "capture.rtp";
  static constexpr char kReferenceFile[] = "reference.h264";

  TestsrcCapture() = default;
  ~TestsrcCapture();
  TestsrcCapture(const TestsrcCapture&) = delete;
  TestsrcCapture& operator=(const TestsrcCapture&) = delete;

  // The folder, its name after the prefix; false, with skip_reason or
  // setup_error, without ffmpeg or a folder.
  bool MakeFolder(const std::string& prefix);
  // The capture, sent with the payload type; false, with skip_reason or
  // setup_error, unless GStreamer sent it all and every packet came in.
  bool Record(int payload_type);
  // After each test: a failed one keeps the folder, and the text, followed
  // by the folder's path, says so once.
  void KeepAfterFailure(bool failed, const std::string& kept_in);

  bool keep = false;
  std::string skip_reason;
  std::string setup_error;
  std::filesystem::path dir;
  CapturedStream stream;
};

// When each packet reaches the receiver, and which never do.
struct Arrival {
  size_t packet;  // index into the capture
  int64_t at_us;
};
struct ArrivalSchedule {
  std::vector<Arrival> arrivals;  // in arrival order
  std::set<size_t> dropped;       // packets that never arrive
  size_t reordered = 0;           // packets that arrive after some sent after them
  size_t max_overtaken = 0;       // the most packets sent later that arrive earlier than one
};

// Frame f of the capture is due at first_arrival_us + f * frame_interval_ms,
// its packets 100 us apart. The order and the losses come from one rule of
// the network shim: the packets go through it one per millisecond, so a
// packet it holds back d ms is overtaken by the d - 1 sent after it; each
// arrival keeps the time of the place it lands on. The stream's first and
// last packets bypass the rule: no receiver can learn of a loss before its
// first or after its last packet.
ArrivalSchedule ScheduleArrivals(const CapturedStream& stream, const vesmo::test::NetworkRule& rule, uint64_t seed,
                                 int64_t first_arrival_us, int64_t frame_interval_ms);

// The frames a receiver that neither requests packets nor decodes with
// errors gets out of a stream with these losses, in order: in each group of
// pictures the key frame and the frames after it up to the first that lost a
// packet; nothing from a group whose key frame lost one. Only losses a
// receiver can see count for a key frame: one that lost nothing but packets
// at its head (the access unit delimiter the encoder puts first) still runs
// without a gap to its marker, with its parameter sets, and is whole to any
// receiver. A delta frame without its head is whole too, but no longer
// follows the frame before it.
std::vector<size_t> FramesSurvivingLosses(const CapturedStream& stream, const std::set<size_t>& dropped);

// The frames a receiver in NACK mode gets out when every lost packet is
// requested as soon as a later one arrives and comes back resend_delay_ms
// after that, for arrivals in sequence order. A delta frame can go once all
// its packets are in (then it follows the frame before it); a key frame once
// it is whole as above, whatever came before. The decoding loop takes them in
// order, but a key frame that is whole while an older frame still waits for
// a resend goes first, and the frames it overtook are given up.
std::vector<size_t> FramesOutWithResends(const CapturedStream& stream, const ArrivalSchedule& schedule,
                                         int64_t resend_delay_ms);

// The receive channel's RTP side: header parser, payload registry with H.264
// under one payload type, and the video RTP receiver, whose depacketized
// payloads with their header records go to the sink.
class RtpReceivePath : public vesmo::RtpData {
 public:
  using PayloadSink = std::function<int32_t(const uint8_t* payload, size_t length, const vesmo::WebRtcRTPHeader&)>;

  RtpReceivePath(vesmo::Clock* clock, uint8_t payload_type, PayloadSink sink);
  ~RtpReceivePath() override;

  // One datagram from the network; false when it is not RTP.
  bool Deliver(const Bytes& datagram);

  int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                const vesmo::WebRtcRTPHeader* rtp_header) override;
  bool OnRecoveredPacket(const uint8_t*, size_t) override { return true; }

 private:
  const PayloadSink sink_;
  const std::unique_ptr<vesmo::RtpHeaderParser> header_parser_;
  vesmo::RTPPayloadRegistry registry_;
  const std::unique_ptr<vesmo::RtpReceiver> rtp_receiver_;
  std::optional<uint16_t> last_sequence_number_;
};

// What the replay's RTP receive path registers H.264 under.
inline constexpr uint8_t kReplayPayloadType = 100;

struct ReplayOptions {
  // The jitter buffer in NACK mode with a NACK module, and a sender that hands
  // each requested packet back resend_delay_ms later. Otherwise no NACK
  // module and no NACK mode.
  bool nack = false;
  int64_t resend_delay_ms = 40;
  // The decoding loop's wait for a frame, as the receive channel's.
  uint16_t max_wait_ms = vesmo::test::kReceiveDecodeWaitMs;
};

struct ExtractedFrame {
  uint32_t timestamp = 0;
  std::optional<size_t> frame;  // its frame in the capture
  Bytes annex_b;
  bool complete = false;
};

struct NackRequest {
  int64_t at_ms;
  uint16_t sequence_number;
};

struct ReplayOutcome {
  std::vector<ExtractedFrame> frames;  // in the order the decoding loop took them
  std::vector<NackRequest> nack_requests;
  int key_frame_requests = 0;
  std::map<int32_t, int> insert_results;  // result of the receiver's InsertPacket, how often
  int64_t replay_ms = 0;                  // simulated time from the first arrival to the end
  size_t packets_resent = 0;
  // The chain's warnings and errors, numbers blanked, with how often each came.
  std::map<std::string, int> warnings;
};

// The warnings of a replay, one per line, for failure messages.
std::string WarningDigest(const ReplayOutcome& outcome);

// Runs the arrivals through the RTP receive path (header parser, RTP receiver
// with H.264 registered as kReplayPayloadType, depacketizer, packet record)
// into a VCMReceiver on a SimulatedClock whose events move the clock, with
// the decoding loop taking frames until nothing more arrives.
ReplayOutcome ReplayIntoReceiver(const CapturedStream& stream, const std::vector<Arrival>& arrivals,
                                 const ReplayOptions& options);

// The frames one after another: the Annex B stream the decoder would see.
Bytes JoinAnnexB(const std::vector<ExtractedFrame>& frames);

}  // namespace corandel::engine_test
