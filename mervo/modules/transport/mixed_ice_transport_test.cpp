/*
 * Tests the transport against a local server that answers ICE checks over UDP and TCP on one port.
 * MixedResponder plays the server and can ignore either protocol or stop answering after a set
 * number of checks; AtLogLine runs a call at an exact point of the loop thread's work. The fixture
 * moves a manual clock, lets the server answer in between, and records the transport's callbacks
 * as named events with their clock time. Tests set the server's behaviour first, then call
 * makeTransport(), connect(), and advance() or waitFor(), and compare the recorded events.
 */
#include "mervo/modules/transport/mixed_ice_transport.h"

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/transport/ice_binding.h"
#include "mervo/modules/transport/ice_heartbeat.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "mervo/modules/transport/length_header_codec.h"
#include "mervo/modules/transport/stun_packet.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace mixed_ice_transport_test {

using testing_support::Datagram;
using testing_support::LiteResponder;
using testing_support::LogCapture;
using testing_support::ManualLoopThread;

constexpr char kServerUfrag[] = "srvufrag";
constexpr char kServerPassword[] = "server-password-0123456789";

// Puts the payload length in front, high byte first: 300 bytes give 0x01 0x2C. Two bytes carry at
// most 65535.
std::string framed(const std::string& payload) {
  std::string out(LengthHeaderCodec::kHeaderLength, '\0');
  out[0] = static_cast<char>(payload.size() >> 8);
  out[1] = static_cast<char>(payload.size() & 0xFF);
  return out + payload;
}

// The media server's one candidate address (IPv4 or IPv6 loopback), open
// over UDP and TCP on the same port. Each protocol can be blocked (checks
// read and never answered), and the whole server can fall silent after a
// number of answers.
class MixedResponder {
 public:
  static constexpr int kBindAttempts = 20;
  static constexpr int kListenBacklog = 4;
  static constexpr int kUnlimited = -1;

  // UDP takes a port first and TCP then has to get the same one. If that port is in use for TCP,
  // the next round begins again with a new LiteResponder. After the last failed attempt
  // `listener_` is still -1, which ready() reports.
  explicit MixedResponder(bool ipv6 = false) {
    for (int attempt = 0; attempt < kBindAttempts && listener_ < 0; ++attempt) {
      udp_ = std::make_unique<LiteResponder>(ipv6);
      if (!udp_->bound()) continue;
      const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      const net::Endpoint at(udp_->ip(), udp_->port(), ipv6);
      if (fd >= 0 && ::bind(fd, at.sockAddr(), at.sockaddrLength()) == 0 && ::listen(fd, kListenBacklog) == 0) {
        listener_ = fd;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  ~MixedResponder() {
    for (const Connection& c : connections_) ::close(c.fd);
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  MixedResponder(const MixedResponder&) = delete;
  MixedResponder& operator=(const MixedResponder&) = delete;

  bool ready() const { return listener_ >= 0; }
  std::string ip() const { return udp_->ip(); }
  uint16_t port() const { return udp_->port(); }

  void setAnswerUdp(bool answer) { answerUdp_ = answer; }
  void setAnswerTcp(bool answer) { answerTcp_ = answer; }
  // The limit is shared by both protocols: 0 answers nothing, 1 answers the next check only, and
  // kUnlimited never runs out.
  void setAnswerLimit(int limit) { answersLeft_ = limit; }
  // TCP connects stay pending from now on (UDP is served as before).
  bool stallTcp() {
    // The descriptor is kept open until the destructor, and a valid one also tells acceptAll() to
    // leave the queue alone.
    filler_ = testing_support::stallAccepts(listener_);
    return filler_ >= 0;
  }

  int udpChecks() const { return udpChecks_; }
  int tcpChecks() const { return tcpChecks_; }
  const std::vector<std::string>& udpData() const { return udpData_; }
  const std::vector<std::string>& tcpData() const { return tcpData_; }

  // Reads everything queued on both protocols; returns how many packets.
  int poll(int64_t nowMs) {
    // Counts checks that are left unanswered and plain data too, so a result of 0 means that
    // nothing was waiting on either protocol.
    int packets = 0;
    for (const Datagram& d : udp_->poll(nowMs, std::nullopt)) {
      ++packets;
      // Remembered for sendUdp(), which therefore needs at least one earlier packet from the
      // client.
      udpPeer_ = d.from;
      if (!StunPacket::IsStun(d.bytes.data(), static_cast<int32_t>(d.bytes.size()))) {
        udpData_.emplace_back(d.bytes.begin(), d.bytes.end());
        continue;
      }
      ++udpChecks_;
      // The switch is tested before takeAnswer(), so a check that is ignored because UDP is
      // blocked does not use up the limit.
      if (answerUdp_ && takeAnswer()) udp_->answer(d, kServerPassword, d.from);
    }
    acceptAll();
    for (Connection& c : connections_) packets += readFrames(c, nowMs);
    return packets;
  }

  void sendUdp(const std::string& text) { udp_->send(text, udpPeer_); }
  void sendTcp(const std::string& text) {
    // Goes out on the connection accepted last, so after a reconnect the newest client gets it.
    ASSERT_FALSE(connections_.empty());
    const std::string frame = framed(text);
    ASSERT_EQ(::write(connections_.back().fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }

  // Returns once something is readable or `ms` passed.
  void waitReadable(int ms) const {
    std::vector<pollfd> fds{{udp_->fd(), POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), ms);
  }

 private:
  struct Connection {
    int fd;
    net::Endpoint peer;
    // Bytes received but not yet cut into frames; TCP may deliver part of a frame or several at
    // once.
    std::string pending;
  };

  // With a limit of 1 the first call returns true and leaves 0, and the next returns false. The
  // negative kUnlimited is never counted down.
  bool takeAnswer() {
    if (answersLeft_ == 0) return false;
    if (answersLeft_ > 0) --answersLeft_;
    return true;
  }

  void acceptAll() {
    // Accepting would take connections out of the full queue and let the stalled connects
    // complete.
    if (filler_ >= 0) return;
    for (;;) {
      Connection c{-1, net::Endpoint(), {}};
      // Room for the larger IPv6 address, so one call serves both families.
      socklen_t length = sizeof(sockaddr_in6);
      c.fd = ::accept4(listener_, c.peer.mutableSockAddr(), &length, SOCK_NONBLOCK);
      if (c.fd < 0) return;
      connections_.push_back(std::move(c));
    }
  }

  int readFrames(Connection& c, int64_t nowMs) {
    char buffer[4096];
    // Reads until the non-blocking socket has nothing more or the peer has closed; whatever came
    // in is parsed below in either case.
    for (ssize_t n; (n = ::read(c.fd, buffer, sizeof(buffer))) > 0;) c.pending.append(buffer, static_cast<size_t>(n));
    int frames = 0;
    while (c.pending.size() >= LengthHeaderCodec::kHeaderLength) {
      // The casts keep bytes of 0x80 and above from turning negative. A header of 0x00 0x04 gives
      // a length of 4.
      const size_t length = static_cast<uint8_t>(c.pending[0]) << 8 | static_cast<uint8_t>(c.pending[1]);
      // An incomplete frame waits in `pending` for the next poll. With a two-byte header, "ping"
      // needs 6 bytes, so 4 bytes received are left as they are.
      if (c.pending.size() < LengthHeaderCodec::kHeaderLength + length) break;
      const std::string frame = c.pending.substr(LengthHeaderCodec::kHeaderLength, length);
      c.pending.erase(0, LengthHeaderCodec::kHeaderLength + length);
      ++frames;
      // Wrapped as a datagram so that the UDP responder can build the reply for a check that came
      // over TCP.
      const Datagram request{std::vector<uint8_t>(frame.begin(), frame.end()), c.peer, nowMs};
      if (!StunPacket::IsStun(request.bytes.data(), static_cast<int32_t>(request.bytes.size()))) {
        tcpData_.push_back(frame);
        continue;
      }
      ++tcpChecks_;
      // As over UDP, a blocked check leaves the answer limit untouched.
      if (!answerTcp_ || !takeAnswer()) continue;
      const std::vector<uint8_t> reply = udp_->successResponse(request, kServerPassword, c.peer);
      const std::string out = framed(std::string(reply.begin(), reply.end()));
      EXPECT_EQ(::write(c.fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    }
    return frames;
  }

  std::unique_ptr<LiteResponder> udp_;
  int listener_ = -1;
  int filler_ = -1;
  std::vector<Connection> connections_;
  net::Endpoint udpPeer_;
  // Also switched from the loop thread, in the middle of a step.
  std::atomic<bool> answerUdp_{true};
  std::atomic<bool> answerTcp_{true};
  std::atomic<int> answersLeft_{kUnlimited};
  int udpChecks_ = 0;
  int tcpChecks_ = 0;
  std::vector<std::string> udpData_;
  std::vector<std::string> tcpData_;
};

// Runs `action` once, on the thread that writes the first log line holding
// `text`, right after that line: a call from another thread landing at that
// point of the thread's work, without a race to win. Lines the action
// writes itself are not logged. Destroyed only once that thread has settled
// (after a sync of its loop).
class AtLogLine {
 public:
  // The trigger and the earlier writer are stored before write() is installed, because a line from
  // another thread may reach write() at once and it calls previous() first.
  AtLogLine(std::string text, std::function<void()> action) {
    {
      std::lock_guard<std::mutex> lock(mutex());
      trigger() = Trigger{std::move(text), std::move(action), false};
      previous() = logGetWriter();
    }
    logSetWriter(&AtLogLine::write);
  }
  ~AtLogLine() {
    // The earlier writer goes back before the trigger is cleared. A line still inside write() then
    // finds either the old trigger or an empty one, whose missing action makes it return.
    logSetWriter(previous());
    std::lock_guard<std::mutex> lock(mutex());
    trigger() = Trigger{};
  }
  AtLogLine(const AtLogLine&) = delete;
  AtLogLine& operator=(const AtLogLine&) = delete;

  bool fired() const {
    std::lock_guard<std::mutex> lock(mutex());
    return trigger().fired;
  }

 private:
  // The log writer is a plain function without a context argument, so the state lives in statics
  // and only one AtLogLine may exist at a time.
  struct Trigger {
    std::string text;
    std::function<void()> action;
    bool fired = false;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Guarded by mutex().
  static Trigger& trigger() {
    static Trigger t;
    return t;
  }
  static XlogFunc& previous() {
    static XlogFunc writer = nullptr;
    return writer;
  }
  static void write(int level, const char* data, int length) {
    // Passed on before the action runs, so the log shows the trigger line ahead of anything the
    // action causes.
    previous()(level, data, length);
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex());
      Trigger& t = trigger();
      if (t.fired || !t.action || std::string(data, static_cast<size_t>(length)).find(t.text) == std::string::npos) {
        return;
      }
      // Set under the lock before the action starts, so a second matching line, from this thread
      // or another, cannot run it again.
      t.fired = true;
      action = t.action;
    }
    // Outside the lock: the action takes the locks of the code under test,
    // and other threads write lines while holding those.
    action();
  }
};

// Holds the transport, its server and the record of its events. The callbacks write that record
// from the loop thread while the test reads it, hence `mutex_`. Time is the loop's manual clock,
// so time-outs can be checked to the millisecond.
class MixedIceTransportTest : public ::testing::Test {
 protected:
  static constexpr int kMaxExchangeRounds = 5;
  // With kReadableWaitMs, 500 rounds of up to 10 ms bound the waiting for input to about 5 seconds
  // of real time.
  static constexpr int kMaxWaitRounds = 500;
  static constexpr int kReadableWaitMs = 10;
  // Long enough for both protocols' checks to time out one after the other.
  static constexpr int64_t kBothFailMs = 26000;
  // Outside the four modes, yet a valid value of the enum, whose underlying type is fixed as
  // int32_t.
  static constexpr MediaTransportMode kUnknownMode = static_cast<MediaTransportMode>(7);

  void SetUp() override { fresh(); }
  // Also called by fresh() between table rows, so it has to cope with no transport and leave the
  // loop usable.
  void TearDown() override {
    if (transport_) {
      // A stuck loop would hold the client's lock for ever: end here, not in stop.
      if (!loop_.sync()) testing_support::abortStuck("the loop before stopping the client");
      transport_->stop();
      // Lets the loop finish what stop() queued before the last reference held here is dropped;
      // the second sync does the same for work left by the release.
      ASSERT_TRUE(loop_.sync());
      transport_.reset();
      ASSERT_TRUE(loop_.sync());
    }
  }

  // A new responder, log and event record (for one row of a table).
  void fresh(bool ipv6 = false) {
    TearDown();
    // Destroys the old capture before the new one is built. Assignment alone would construct the
    // new one first and destroy the old one after it.
    log_.reset();
    log_ = std::make_unique<LogCapture>(kLogDebug);
    server_ = std::make_unique<MixedResponder>(ipv6);
    ASSERT_TRUE(server_->ready());
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

  // The callbacks are set before connect(), so no event of the connection can come too early to be
  // recorded. A result other than success is recorded as "timeout".
  void makeTransport(MediaTransportMode mode) {
    transport_ = std::make_shared<IceMixedTransportClient>(loop_.loop(), mode);
    ASSERT_TRUE(transport_->start().ok());
    transport_->SetConnectResultCallback([this](IceClient::ConnectResult result) {
      record(result == IceClient::ConnectResult::kSuccess ? "success" : "timeout");
    });
    transport_->SetCompletedCallback([this] { record("completed"); });
    transport_->SetDisconnectedCallback([this](IceClient::DisconnectedCause cause) {
      record(cause == IceClient::DisconnectedCause::kTimeout ? "disconnected timeout" : "socket error");
    });
    transport_->SetDataCallback([this](std::unique_ptr<char[]> data, int32_t length, const net::Endpoint&) {
      record("data " + std::string(data.get(), static_cast<size_t>(length)));
    });
  }

  void connect() {
    ASSERT_TRUE(transport_->SetRemoteIceInfo(kServerUfrag, kServerPassword, server_->ip(), server_->port(), 0).ok());
    // Waits until the loop has worked through what the call queued, so the first server poll does
    // not run ahead of it.
    ASSERT_TRUE(loop_.sync());
  }

  // Lets the server answer until nothing more arrives.
  void exchange() {
    for (int round = 0; round < kMaxExchangeRounds; ++round) {
      if (server_->poll(loop_.nowMs()) == 0) return;
      ASSERT_TRUE(loop_.sync());
    }
  }
  void advance(int64_t ms) {
    // Packets already under way are dealt with at the current time, before the clock moves; the
    // callback then keeps the server answering during the advance.
    exchange();
    loop_.advance(ms, [this] { exchange(); });
  }
  // With the clock standing still; bounded.
  bool waitFor(const std::function<bool()>& done) {
    for (int round = 0; round < kMaxWaitRounds; ++round) {
      exchange();
      if (done()) return true;
      server_->waitReadable(kReadableWaitMs);
      if (!loop_.sync()) return false;
    }
    return done();
  }
  bool waitForEvent(const std::string& name) {
    return waitFor([&] { return eventTime(name) >= 0; });
  }

  void record(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stamped with the loop's manual time, which is what makes exact comparisons of event times
    // possible.
    events_.push_back({name, loop_.nowMs()});
  }
  std::vector<std::string> eventNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.first);
    return names;
  }
  // Time of the first event with this name, or -1 if there is none; a later event of the same name
  // is not seen until `events_` is cleared.
  int64_t eventTime(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : events_) {
      if (e.first == name) return e.second;
    }
    return -1;
  }

  ManualLoopThread loop_;
  std::unique_ptr<LogCapture> log_;
  std::unique_ptr<MixedResponder> server_;
  std::shared_ptr<IceMixedTransportClient> transport_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, int64_t>> events_;
};

// Each row connects with both protocols open and expects checks on the mode's first protocol only,
// then sends data in both directions.
TEST_F(MixedIceTransportTest, EachModeCompletesOverItsFirstProtocolAndCarriesData) {
  struct Case {
    const char* name;
    MediaTransportMode mode;
    int32_t protocol;
    const char* modeName;
    bool ipv6 = false;
  };
  const Case cases[] = {
      {"udp_only checks over UDP", udp_only, kIceProtocolUdp, "udp_only"},
      {"tcp_only checks over TCP", tcp_only, kIceProtocolTcp, "tcp_only"},
      {"udp_tcp tries UDP first", udp_tcp, kIceProtocolUdp, "udp_tcp"},
      {"tcp_udp tries TCP first", tcp_udp, kIceProtocolTcp, "tcp_udp"},
      {"an unknown mode checks over UDP", kUnknownMode, kIceProtocolUdp, "unknown"},
      {"udp_only reaches an IPv6 server", udp_only, kIceProtocolUdp, "udp_only", true},
      {"tcp_only dials the IPv6 server itself", tcp_only, kIceProtocolTcp, "tcp_only", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.ipv6);
    makeTransport(c.mode);
    EXPECT_EQ(transport_->iceClient()->protocol(), c.protocol);
    connect();
    ASSERT_TRUE(waitForEvent("completed"));
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"success", "completed"}));
    EXPECT_EQ(transport_->getState(), IceClient::kIceCompleted);
    const bool udp = c.protocol == kIceProtocolUdp;
    // Comparing the two booleans tests both directions: the expected protocol saw checks and the
    // other one saw none.
    EXPECT_EQ(server_->udpChecks() > 0, udp);
    EXPECT_EQ(server_->tcpChecks() > 0, !udp);
    EXPECT_TRUE(log_->contains(std::string("transport: ") + c.modeName));
    EXPECT_FALSE(log_->contains("StartRetryInLoop"));

    ASSERT_TRUE(transport_->SendData("ping", 4).ok());
    // A reference, not a copy, so the wait below sees data that later polls append.
    const std::vector<std::string>& received = udp ? server_->udpData() : server_->tcpData();
    ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"ping"});
    udp ? server_->sendUdp("pong") : server_->sendTcp("pong");
    ASSERT_TRUE(waitForEvent("data pong"));
  }
}

// When the fall-back succeeds, the owner sees "success" and "completed" with no sign of the first
// failure. When both protocols fail it sees a single "timeout", that of the second one.
TEST_F(MixedIceTransportTest, AFailedCheckFallsBackAtMostOnce) {
  struct Case {
    const char* name;
    MediaTransportMode mode;
    bool answerUdp;
    bool answerTcp;
    std::vector<std::string> expectedEvents;
    int32_t finalProtocol;
    const char* retryLine;  // null: no fall-back
  };
  const std::vector<std::string> completes{"success", "completed"};
  const std::vector<std::string> fails{"timeout"};
  const Case cases[] = {
      {"udp_tcp with UDP blocked completes over TCP", udp_tcp, false, true, completes, kIceProtocolTcp, "Retry TCP"},
      {"tcp_udp with TCP blocked completes over UDP", tcp_udp, true, false, completes, kIceProtocolUdp, "Retry UDP"},
      {"udp_tcp reports the second failure", udp_tcp, false, false, fails, kIceProtocolTcp, "Retry TCP"},
      {"tcp_udp reports the second failure", tcp_udp, false, false, fails, kIceProtocolUdp, "Retry UDP"},
      {"udp_only reports its failure", udp_only, false, true, fails, kIceProtocolUdp, nullptr},
      {"tcp_only reports its failure", tcp_only, true, false, fails, kIceProtocolTcp, nullptr},
      {"an unknown mode reports its failure", kUnknownMode, false, true, fails, kIceProtocolUdp, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    server_->setAnswerUdp(c.answerUdp);
    server_->setAnswerTcp(c.answerTcp);
    makeTransport(c.mode);
    connect();
    advance(kBothFailMs);
    EXPECT_EQ(eventNames(), c.expectedEvents);
    EXPECT_EQ(transport_->iceClient()->protocol(), c.finalProtocol);
    // This text is logged where the fall-back is decided, while "StartRetryInLoop to " is logged
    // where the new client is started. Together they show one decision and one start.
    const std::vector<std::string> retries = log_->matching(", Retry ");
    if (c.retryLine) {
      // Stops the row here if the count is wrong, because the next line reads the first element.
      ASSERT_EQ(retries.size(), 1u) << ::testing::PrintToString(retries);
      EXPECT_NE(retries[0].find(c.retryLine), std::string::npos) << retries[0];
      EXPECT_EQ(log_->count("StartRetryInLoop to "), 1);
    } else {
      EXPECT_TRUE(retries.empty());
    }
  }
}

TEST_F(MixedIceTransportTest, ATcpConnectThatNeverCompletesTimesOutAfter15Seconds) {
  static constexpr int64_t kConnectTimeoutMs = 15000;
  struct Case {
    const char* name;
    MediaTransportMode mode;
    std::vector<std::string> expectedEvents;
    int32_t finalProtocol;
    int retries;
  };
  const Case cases[] = {
      {"tcp_only reports the time-out", tcp_only, {"timeout"}, kIceProtocolTcp, 0},
      {"tcp_udp falls back to UDP at the time-out and completes there", tcp_udp, {"success", "completed"},
       kIceProtocolUdp, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // Stalled before the transport exists, so its first TCP connect already stays pending.
    ASSERT_TRUE(server_->stallTcp());
    makeTransport(c.mode);
    const int64_t start = loop_.nowMs();
    connect();
    // One clock step short of the limit nothing may have been reported; the single step after it
    // must bring the time-out, which fixes the limit to within a step.
    advance(kConnectTimeoutMs - ManualLoopThread::kStepMs);
    EXPECT_TRUE(eventNames().empty());
    EXPECT_EQ(transport_->getState(), IceClient::kIceConnecting);
    advance(ManualLoopThread::kStepMs);
    // The UDP fall-back still needs real packets to travel. waitFor() leaves the clock alone, so
    // its events also carry the time of the time-out.
    ASSERT_TRUE(waitFor([&] { return eventNames().size() >= c.expectedEvents.size(); }));

    EXPECT_EQ(eventNames(), c.expectedEvents);
    for (const std::string& name : c.expectedEvents) EXPECT_EQ(eventTime(name), start + kConnectTimeoutMs) << name;
    EXPECT_EQ(transport_->iceClient()->protocol(), c.finalProtocol);
    EXPECT_EQ(log_->count("Retry UDP"), c.retries);
  }
}

// The server answers the connection check and then nothing, so the heartbeat has to run through
// all its stages before the loss is reported.
TEST_F(MixedIceTransportTest, AServerThatFallsSilentIsReportedLostAfterTheHeartbeatGivesUp) {
  int64_t silenceMs = 0;
  for (const IceHeartbeat::Stage& stage : IceHeartbeat::kStages) {
    // Adds up how long the stages last without an answer; a stage of 2 seconds with 3 silent ticks
    // would add 6000 ms.
    silenceMs += static_cast<int64_t>(stage.intervalSeconds * 1000) * stage.silentTicks;
  }
  struct Case {
    const char* name;
    MediaTransportMode mode;
  };
  const Case cases[] = {{"over UDP", udp_only}, {"over TCP", tcp_only}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    server_->setAnswerLimit(1);  // the check only, no keep-alive
    makeTransport(c.mode);
    connect();
    ASSERT_TRUE(waitForEvent("completed"));
    advance(silenceMs + ManualLoopThread::kStepMs);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"success", "completed", "disconnected timeout"}));
    // Counted from completion rather than from the start, and exact, because both times come from
    // the manual clock.
    EXPECT_EQ(eventTime("disconnected timeout") - eventTime("completed"), silenceMs);
    EXPECT_EQ(transport_->getState(), IceClient::kIceFailed);
  }
}

// Replaces the client at the moment it is about to report, once each for a time-out, a success and
// a lost connection. The owner must not hear the late report, and the fresh client must stay
// installed.
TEST_F(MixedIceTransportTest, EventsOfAReplacedClientAreDropped) {
  int64_t heartbeatSilenceMs = 0;
  for (const IceHeartbeat::Stage& stage : IceHeartbeat::kStages) {
    heartbeatSilenceMs += static_cast<int64_t>(stage.intervalSeconds * 1000) * stage.silentTicks;
  }
  const std::vector<std::string> none;
  const std::vector<std::string> completes{"success", "completed"};
  struct Case {
    const char* name;
    MediaTransportMode mode;
    bool answerUdp;       // the replaced client's checks
    int answerLimit;
    const char* lateAt;   // the replaced client's line just before it reports
    bool freshAnswered;   // the server answers the fresh client's checks
    int64_t runMs;
    std::vector<std::string> expectedEvents;
    IceClient::State freshState;
  };
  // In the first row the success and completion come from the fresh client. In the last they come
  // from the old one before it was lost, so the missing "disconnected timeout" is the point there.
  const Case cases[] = {
      {"a UDP time-out of the replaced client neither falls back nor stops the fresh one", udp_tcp, false,
       MixedResponder::kUnlimited, "IceClient handshake timeout", true,
       IceRetransmitSchedule::TimeoutMs() + ManualLoopThread::kStepMs, completes, IceClient::kIceCompleted},
      {"a success of the replaced client does not reach the owner", udp_tcp, true, 1,
       "check authentication for a STUN response", false, ManualLoopThread::kStepMs, none,
       IceClient::kIceConnecting},
      {"a lost connection of the replaced client does not reach the owner", udp_only, true, 1,
       "IceClient::OnHeartbeatTimeout", false, heartbeatSilenceMs + ManualLoopThread::kStepMs, completes,
       IceClient::kIceConnecting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    server_->setAnswerUdp(c.answerUdp);
    server_->setAnswerLimit(c.answerLimit);
    makeTransport(c.mode);
    std::shared_ptr<IceClient> replaced;
    std::shared_ptr<IceClient> freshClient;
    {
      // The owner's new remote info lands after the old client has decided
      // what to report, before the report reaches the transport.
      AtLogLine late(c.lateAt, [&] {
        // Runs on the loop thread inside the old client's own work. Keeping a reference lets the
        // test read that client's state after the transport has let go of it.
        replaced = transport_->iceClient();
        server_->setAnswerUdp(true);
        server_->setAnswerLimit(c.freshAnswered ? MixedResponder::kUnlimited : 0);
        ASSERT_TRUE(
            transport_->SetRemoteIceInfo(kServerUfrag, kServerPassword, server_->ip(), server_->port(), 0).ok());
        freshClient = transport_->iceClient();
      });
      connect();
      advance(c.runMs);
      // Without this check a log text that never appeared would leave no replacement made, and the
      // row would prove nothing.
      ASSERT_TRUE(late.fired());
    }
    if (c.freshAnswered) {
      ASSERT_TRUE(waitForEvent("completed"));
    }
    ASSERT_NE(freshClient, replaced);
    EXPECT_EQ(eventNames(), c.expectedEvents);
    EXPECT_EQ(transport_->iceClient(), freshClient) << "the fresh client stays current";
    EXPECT_EQ(freshClient->protocol(), kIceProtocolUdp);
    EXPECT_EQ(freshClient->state(), c.freshState);
    // Reset() stops the old client as part of replacing it.
    EXPECT_EQ(replaced->state(), IceClient::kIceStopped);
    // In the time-out row the mode does allow TCP, so a zero here shows that the generation check,
    // not the mode, held the fall-back back.
    EXPECT_EQ(log_->count("StartRetryInLoop to "), 0);
  }
}

// A fall-back lasts only until the next remote info. The transport then returns to UDP, although
// TCP was the protocol that worked.
TEST_F(MixedIceTransportTest, NewRemoteInfoAfterAFallBackStartsOverWithTheFirstProtocol) {
  server_->setAnswerUdp(false);
  makeTransport(udp_tcp);
  connect();
  // Past the UDP time-out, with the TCP check and a keep-alive after it.
  advance(IceRetransmitSchedule::SendTimesMs().back() +
          static_cast<int64_t>(IceHeartbeat::kStages[0].intervalSeconds * 1000));
  ASSERT_TRUE(waitForEvent("completed"));
  ASSERT_EQ(transport_->iceClient()->protocol(), kIceProtocolTcp);
  // Held so that the TCP client's final state can be read once the transport has replaced it.
  const std::shared_ptr<IceClient> overTcp = transport_->iceClient();

  server_->setAnswerUdp(true);
  // The first attempt already sent unanswered UDP checks, so only growth beyond this count shows
  // that UDP was tried again.
  const int udpChecksBefore = server_->udpChecks();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Otherwise the "completed" from the TCP connection would satisfy the wait below at once.
    events_.clear();
  }
  connect();
  ASSERT_TRUE(waitForEvent("completed"));
  EXPECT_EQ(transport_->iceClient()->protocol(), kIceProtocolUdp);
  EXPECT_GT(server_->udpChecks(), udpChecksBefore);
  EXPECT_EQ(overTcp->state(), IceClient::kIceStopped);
  // One reset for each connect(); the fall-back between them logs a different line and is not
  // counted.
  EXPECT_EQ(log_->count("Reset Connect to UDP Start"), 2);
}

}  // namespace mixed_ice_transport_test
}  // namespace mervo
