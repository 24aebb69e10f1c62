// The bandwidth-estimation loop over loopback UDP on the real clock, each
// stream on its own threads: the sender's RTP passes a relay with a
// 1 Mbit/s bottleneck, the receiver's RTCP comes back through it. tshark
// reads the REMBs the receiver put on the wire; they must carry the
// receiver's estimates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/bwe_loop_support.h"
#include "tests/engine/media_peer_support.h"
#include "tests/engine/rtx_peer_support.h"
#include "tests/support/packet_capture.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/testing/network_shim.h"

namespace corandel::engine_test {
namespace bwe_loop_tshark_test {

using testsupport::PacketCapture;

// Runs a send stream and a receive stream against each other in real time, then compares two
// records of the same REMBs: the list SocketTransport notes as it sends them and the fields tshark
// decodes from the capture. Each stream talks only to its own side of the relay, and a
// SocketReader per socket hands the arriving datagrams to its stream. Module threads, a pacer
// thread and an encoder thread run beside the readers, so the streams are driven concurrently. The
// order of calls matters: the capture must be running before traffic starts, and the threads must
// have stopped before the noted REMBs are read.
constexpr uint32_t kSenderSsrc = 0xB11E0101;
constexpr uint32_t kReceiverSsrc = 0xB11E0102;
constexpr int64_t kCapacityBps = 1'000'000;
// At 1 Mbit/s, 300 ms of queue comes to 37,500 bytes.
constexpr int64_t kQueueLimitMs = 300;
constexpr int64_t kOneWayDelayMs = 20;
constexpr auto kRunTime = std::chrono::seconds(15);
// Integer division cuts this to whole milliseconds: a rate of 30 would give 33 ms, slightly faster
// than nominal.
constexpr auto kFrameInterval = std::chrono::milliseconds(1000 / kBweFramesPerSecond);

// Builds a link with one rule. The delay applies in either case, the queue limit only with a
// positive bottleneck, so Link(0) on the return path delays RTCP by 20 ms and sets no queue limit.
vesmo::test::NetworkConditions Link(int64_t bottleneck_bps) {
  vesmo::test::NetworkRule rule;
  rule.delay_ms = kOneWayDelayMs;
  rule.bottleneck_bps = bottleneck_bps;
  if (bottleneck_bps > 0) rule.queue_limit_ms = kQueueLimitMs;
  vesmo::test::NetworkConditions conditions;
  conditions.rules.push_back(rule);
  return conditions;
}

// A stream's way out: every packet from its one socket to the relay; the
// REMBs among its RTCP are noted as sent.
class SocketTransport : public vesmo::Transport {
 public:
  // Neither owns nor closes the socket; the socket must outlive this transport.
  SocketTransport(LoopbackUdpSocket* socket, int port) : socket_(socket), port_(port) {}
  bool SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions&, int64_t) override {
    return socket_->SendTo(port_, Bytes(packet, packet + length));
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    RembOnWire remb;
    // The REMB is noted before the send and whatever the send returns. One that failed to leave
    // would still be in the list, and the size comparison with the capture would show it.
    if (FindRemb(packet, length, &remb)) {
      std::lock_guard<std::mutex> lock(mutex_);
      rembs_.push_back(remb);
    }
    return socket_->SendTo(port_, Bytes(packet, packet + length));
  }
  // Returns a copy taken under the lock, because SendRtcp may be adding to the list from another
  // thread.
  std::vector<RembOnWire> rembs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rembs_;
  }

 private:
  LoopbackUdpSocket* const socket_;
  const int port_;
  mutable std::mutex mutex_;
  std::vector<RembOnWire> rembs_;
};

// A network thread: what reaches the socket goes to its stream.
class SocketReader {
 public:
  template <typename Deliver>
  SocketReader(LoopbackUdpSocket* socket, Deliver deliver)
      : thread_([this, socket, deliver] {
          // Receive gives back nothing when no datagram came, so the loop gets to look at stop_
          // again even on a silent socket.
          while (!stop_) {
            std::optional<Bytes> datagram = socket->Receive(20);
            if (datagram) deliver(datagram->data(), datagram->size());
          }
        }) {}
  ~SocketReader() { Stop(); }
  // May be called twice: the destructor calls it again after an explicit Stop, and joinable() is
  // false by then. Once it has returned, deliver is not called any more.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Must stay declared before thread_. Members are initialized in this order, and the new thread
  // reads stop_ as soon as it runs.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One REMB as tshark saw it. The number and the SSRC come from a first pass over the capture, the
// text from a second, so bitrate_text stays empty in between.
struct WireRemb {
  double time_s;
  uint32_t bitrate_bps;
  std::string bitrate_text;
  std::string ssrc;
};

TEST(BweLoopTsharkTest, RembsOnTheWireCarryTheReceiversEstimates) {
  LoopbackUdpSocket sender_socket;
  LoopbackUdpSocket receiver_socket;
  // The probe pair carries no media. It only shows that the capture is live, which is why the
  // filter below also lets through packets to probe_to.
  LoopbackUdpSocket probe_from;
  LoopbackUdpSocket probe_to;
  const std::string receiver_port = std::to_string(receiver_socket.port());
  std::string why;
  // Filtering on the receiver's source port catches each REMB once, on its way to the relay. The
  // relay's forwarded copy leaves from another port.
  std::unique_ptr<PacketCapture> capture = PacketCapture::start(
      "lo", "udp and (src port " + receiver_port + " or dst port " + std::to_string(probe_to.port()) + ")", &why);
  if (!capture) GTEST_SKIP() << why;
  // Without this wait the first REMBs could pass before the capture runs, and the two lists would
  // differ in length.
  ASSERT_TRUE(WaitUntilCapturing(*capture, probe_from, probe_to.port()));

  vesmo::test::UdpRelay::Config relay_config;
  relay_config.peer_a_port = sender_socket.port();
  relay_config.peer_b_port = receiver_socket.port();
  relay_config.a_to_b = Link(kCapacityBps);
  relay_config.b_to_a = Link(0);
  vesmo::test::UdpRelay relay(relay_config);
  ASSERT_TRUE(relay.Start(&why)) << why;

  vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock();
  SocketTransport sender_out(&sender_socket, relay.port_a());
  SocketTransport receiver_out(&receiver_socket, relay.port_b());
  BweSendStream::Config send_config;
  send_config.clock = clock;
  send_config.transport = &sender_out;
  send_config.ssrc = kSenderSsrc;
  send_config.remote_ssrc = kReceiverSsrc;
  send_config.min_bitrate_bps = 100'000;
  // The start lies below the 1 Mbit/s link and the maximum well above it, so the configured
  // ceiling is not what keeps the sender within the link.
  send_config.start_bitrate_bps = 800'000;
  send_config.max_bitrate_bps = 2'000'000;
  BweSendStream sender(send_config);
  BweReceiveStream::Config receive_config;
  receive_config.clock = clock;
  receive_config.transport = &receiver_out;
  receive_config.ssrc = kReceiverSsrc;
  receive_config.remote_ssrc = kSenderSsrc;
  receive_config.min_bitrate_bps = 100'000;
  BweReceiveStream receiver(receive_config);

  const std::unique_ptr<vesmo::ProcessThread> sender_thread = vesmo::ProcessThread::Create("VideoModuleProcessThread");
  const std::unique_ptr<vesmo::ProcessThread> pacer_thread = vesmo::ProcessThread::Create("VideoPacerThread");
  const std::unique_ptr<vesmo::ProcessThread> receiver_thread =
      vesmo::ProcessThread::Create("VideoModuleProcessThread");
  for (vesmo::Module* module : sender.ProcessModules()) sender_thread->RegisterModule(module);
  pacer_thread->RegisterModule(sender.pacer());
  for (vesmo::Module* module : receiver.ProcessModules()) receiver_thread->RegisterModule(module);

  SocketReader sender_network(&sender_socket,
                              [&](const uint8_t* data, size_t length) { sender.IncomingRtcp(data, length); });
  SocketReader receiver_network(&receiver_socket, [&](const uint8_t* data, size_t length) {
    // RTP and RTCP share this socket and are told apart packet by packet. RTP is stamped with the
    // clock the stream itself was given, so arrival times and the stream's own times are on one
    // scale.
    if (vesmo::test::IsRtcpPacket(data, length)) {
      receiver.IncomingRtcp(data, length);
    } else {
      receiver.IncomingRtp(data, length, clock->TimeInMilliseconds());
    }
  });
  sender_thread->Start();
  pacer_thread->Start();
  receiver_thread->Start();
  std::atomic<bool> stop{false};
  std::thread encoder([&] {
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      sender.EncodeFrame();
      // The deadline advances by a fixed step instead of restarting from now, so the time
      // EncodeFrame takes does not add up as drift.
      next += kFrameInterval;
      std::this_thread::sleep_until(next);
    }
  });

  std::this_thread::sleep_for(kRunTime);
  // Frames stop first, then the module threads, then the readers, and the relay last. Modules are
  // deregistered while the streams that own them still exist.
  stop = true;
  encoder.join();
  pacer_thread->Stop();
  sender_thread->Stop();
  receiver_thread->Stop();
  sender_network.Stop();
  receiver_network.Stop();
  relay.Stop();
  for (vesmo::Module* module : sender.ProcessModules()) sender_thread->DeRegisterModule(module);
  pacer_thread->DeRegisterModule(sender.pacer());
  for (vesmo::Module* module : receiver.ProcessModules()) receiver_thread->DeRegisterModule(module);

  // The receiver's module thread and its network reader have both ended, so no further REMB can be
  // added to this copy.
  const std::vector<RembOnWire> sent = receiver_out.rembs();
  ASSERT_GT(sent.size(), 10u);
  // The -d option makes tshark decode this arbitrary port as RTCP. The columns are time, format,
  // bitrate, SSRC, exponent and mantissa, in the order of the -e options.
  const std::vector<std::string> lines = capture->readAtLeast(
      sent.size(), {"-d", "udp.port==" + receiver_port + ",rtcp", "-Y",
                    "udp.srcport == " + receiver_port + " && rtcp.psfb.fmt == 15", "-T", "fields", "-E",
                    "separator=|", "-e", "frame.time_relative", "-e", "rtcp.psfb.fmt", "-e",
                    "rtcp.psfb.remb.fci.bitrate", "-e", "rtcp.psfb.remb.fci.ssrc", "-e", "rtcp.psfb.remb.fci.br_exp",
                    "-e", "rtcp.psfb.remb.fci.br_mantissa"});
  std::vector<WireRemb> wire;
  for (const std::string& line : lines) {
    const std::vector<std::string> row = SplitList(line, '|');
    ASSERT_EQ(row.size(), 6u) << line;
    EXPECT_EQ(row[1], "15");
    // The bitrate is mantissa shifted left by exponent: 200,000 with exponent 2 gives 800,000 bps.
    wire.push_back({std::stod(row[0]), static_cast<uint32_t>(std::stoul(row[5]) << std::stoul(row[4])), "", row[3]});
  }
  // tshark gives the bitrate itself only in the field's text.
  const std::string bitrate_name = "name=\"rtcp.psfb.remb.fci.bitrate\"";
  const std::string bitrate_text = "showname=\"Maximum bit rate: ";
  size_t with_text = 0;
  for (const std::string& line : capture->read({"-d", "udp.port==" + receiver_port + ",rtcp", "-Y",
                                                "udp.srcport == " + receiver_port + " && rtcp.psfb.fmt == 15", "-T",
                                                "pdml"})) {
    const size_t at = line.find(bitrate_text);
    // Texts are matched to rows by order alone. The bound on with_text keeps a surplus line from
    // writing past the end of wire.
    if (line.find(bitrate_name) == std::string::npos || at == std::string::npos || with_text >= wire.size()) continue;
    const size_t from = at + bitrate_text.size();
    // Takes what lies between the label and the closing quote, so "Maximum bit rate: 800000"
    // yields 800000.
    wire[with_text++].bitrate_text = line.substr(from, line.find('"', from) - from);
  }
  ASSERT_EQ(with_text, wire.size());

  // Every REMB the receiver sent is on the wire, in order, with its value.
  ASSERT_EQ(wire.size(), sent.size());
  size_t empty = 0;
  for (size_t i = 0; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].bitrate_bps, sent[i].bitrate_bps) << "REMB " << i;
    EXPECT_EQ(wire[i].bitrate_text, std::to_string(sent[i].bitrate_bps)) << "REMB " << i;
    // Reports before the first estimate carry an empty REMB (0 bps, no SSRC).
    if (sent[i].ssrcs.empty()) {
      EXPECT_EQ(sent[i].bitrate_bps, 0u);
      EXPECT_EQ(wire[i].ssrc, "");
      ++empty;
      continue;
    }
    EXPECT_EQ(wire[i].ssrc, Hex32(kSenderSsrc)) << "REMB " << i;
  }
  // At least one REMB must name an SSRC; wire[empty] in the summary below relies on it.
  ASSERT_LT(empty, sent.size());
  // And each value is one of the receiver's estimates, rounded down to the
  // wire's 18-bit mantissa.
  const std::vector<TimedValue> estimates = receiver.estimates().values();
  // Starting at the count of empty REMBs is enough to prove they all came first: were one of them
  // out of place, at least one would sit at or after this index.
  for (size_t i = empty; i < sent.size(); ++i) {
    EXPECT_FALSE(sent[i].ssrcs.empty()) << "REMB " << i << ": an empty one after an estimate";
    // The step is the width of one mantissa unit. With exponent 2 it is 4, so 800,000 on the wire
    // stands for estimates from 800,000 to 800,003.
    const uint64_t step = uint64_t{1} << sent[i].exponent;
    const bool found = std::any_of(estimates.begin(), estimates.end(), [&](const TimedValue& estimate) {
      return estimate.value >= sent[i].bitrate_bps && estimate.value < sent[i].bitrate_bps + step;
    });
    EXPECT_TRUE(found) << "REMB " << i << " of " << sent[i].bitrate_bps << " bps is no estimate";
  }

  std::printf("%zu REMBs on the wire (%zu empty before the first estimate, %zu estimates); first estimate at %.3f s: "
              "%s bps, last at %.3f s: %s bps; sender target %u bps; relay dropped %lld of %lld\n",
              wire.size(), empty, estimates.size(), wire[empty].time_s, wire[empty].bitrate_text.c_str(),
              wire.back().time_s, wire.back().bitrate_text.c_str(), sender.target_bps(),
              static_cast<long long>(relay.a_to_b().counters().dropped),
              static_cast<long long>(relay.a_to_b().counters().sent));
  // Prints a sample of the run: 45 REMBs give a stride of 4 and twelve lines. The minimum of 1
  // keeps the loop moving on a short list.
  for (size_t i = 0; i < wire.size(); i += std::max<size_t>(wire.size() / 10, 1)) {
    std::printf("  %.3f s  %s bps  ssrc %s\n", wire[i].time_s, wire[i].bitrate_text.c_str(), wire[i].ssrc.c_str());
  }
}

}  // namespace bwe_loop_tshark_test
}  // namespace corandel::engine_test
