/*
 * Runs the ICE client over real loopback sockets on a loop whose clock the tests move by hand, so
 * time-outs of many seconds pass quickly and fall on exact milliseconds. The fixture turns each
 * callback into a line of text stamped with the loop's time, and the tests compare the whole list,
 * which checks order, timing and the absence of extra events together. Over UDP a small responder
 * answers or stays silent; over TCP the tests play the server on plain sockets or a listener that
 * can stall. Work handed to the loop's thread is followed by `sync` before its results are read.
 * The last test uses a real loop on its own thread instead.
 */
#include "mervo/modules/transport/ice_client.h"

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "mervo/modules/transport/length_header_codec.h"
#include "mervo/modules/transport/stun_packet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testing_support::LogCapture;
using testing_support::Datagram;
using testing_support::LiteResponder;
using testing_support::LoopbackListener;
using testing_support::ManualLoopThread;

constexpr char kServerUfrag[] = "srvufrag";
constexpr char kServerPassword[] = "server-password-0123456789";

// A STUN header is 20 bytes: type (2), length (2), magic cookie (4), then the 12-byte transaction
// id at offsets 8 to 19. The datagram must hold at least those 20 bytes.
std::vector<uint8_t> transactionIdOf(const Datagram& datagram) {
  return std::vector<uint8_t>(datagram.bytes.begin() + 8, datagram.bytes.begin() + 20);
}

// The callbacks capture the fixture and run on the loop's thread while the test reads from its
// own, so `events_` is touched only under `mutex_`.
class IceClientTest : public ::testing::Test {
 protected:
  // Ends an exchange even if each answer should trigger yet another packet.
  static constexpr int kMaxExchangeRounds = 5;

  // Also called by tests that loop over cases, to drop the previous client; without a client it
  // does nothing. The sync after `Stop` lets the stop task finish before the last share is
  // released, and the one after the reset drains whatever the release leaves on the loop.
  void TearDown() override {
    if (client_) {
      // A stuck loop would hold the client's lock for ever: end here, not in stop.
      if (!loop_.sync()) testing_support::abortStuck("the loop before stopping the client");
      client_->Stop();
      ASSERT_TRUE(loop_.sync());
      client_.reset();
      ASSERT_TRUE(loop_.sync());
    }
  }

  // The callbacks are set after `Start` but before any remote is known, so there is no handshake
  // result yet that they could miss.
  void makeClient() {
    client_ = std::make_shared<IceClient>(loop_.loop(), kIceProtocolUdp);
    ASSERT_TRUE(client_->Start().ok());
    makeCallbacks();
  }
  void makeCallbacks() {
    client_->SetConnectResultCallback([this](IceClient::ConnectResult result) {
      record(result == IceClient::ConnectResult::kSuccess ? "success" : "timeout");
    });
    client_->SetCompletedCallback([this] { record("completed"); });
    client_->SetDisconnectedCallback([this](IceClient::DisconnectedCause cause) {
      record(cause == IceClient::DisconnectedCause::kTimeout ? "disconnected timeout" : "socket error");
    });
    client_->SetDataCallback([this](std::unique_ptr<char[]> data, int32_t length, const net::Endpoint& sender) {
      record("data " + std::string(data.get(), static_cast<size_t>(length)) + " from " + sender.toIpPort());
    });
  }

  // Remote info set at the current time, with the retransmit timer armed.
  void connect(const LiteResponder& server) {
    ASSERT_TRUE(client_->SetRemoteIceInfo(kServerUfrag, kServerPassword, server.ip(), server.port()).ok());
    ASSERT_TRUE(loop_.sync());
  }

  // Steps the clock, polling (and maybe answering) after every step.
  std::vector<Datagram> run(LiteResponder& server, int64_t ms, const std::optional<std::string>& password) {
    // With no password the server still collects the packets but answers none, which is how tests
    // play a silent server.
    std::vector<Datagram> all;
    // Until quiet, so an answer and what it causes land at the same time.
    const auto exchange = [&] {
      // At the start of a good handshake, round one takes the check and answers it, the sync lets
      // the client complete and send its first keep-alive, round two collects that at the same
      // millisecond, and round three finds nothing and ends the exchange.
      for (int round = 0; round < kMaxExchangeRounds; ++round) {
        std::vector<Datagram> got = server.poll(loop_.nowMs(), password);
        if (got.empty()) return;
        for (Datagram& d : got) all.push_back(std::move(d));
        EXPECT_TRUE(loop_.sync());
      }
    };
    // Collects what was sent before the clock moves; otherwise the first request would be stamped
    // one step late.
    exchange();
    loop_.advance(ms, exchange);
    return all;
  }

  void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event + " @" + std::to_string(loop_.nowMs()));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // Members are destroyed in reverse order, so the client goes before the loop it points to, and
  // the log capture outlives both. `events_` and `mutex_` go first of all, so the client must
  // already be stopped by `TearDown`, or a late callback would write to destroyed members.
  LogCapture log_{kLogDebug};
  ManualLoopThread loop_;
  std::shared_ptr<IceClient> client_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Each case gets a fresh client and server but shares the fixture's loop, so its clock carries on
// from the case before; expected times are therefore written relative to the case's start.
TEST_F(IceClientTest, HandshakeAgainstAnIceLiteServer) {
  struct Case {
    const char* name;
    bool ipv6;
    std::optional<std::string> serverPassword;  // none: the server never answers
    std::vector<std::string> expectedEvents;
    const char* expectedLog;
  };
  const Case cases[] = {
      {"the right password completes at once over IPv4", false, kServerPassword, {"success @0", "completed @0"},
       "ice has completed"},
      {"the right password completes at once over IPv6", true, kServerPassword, {"success @0", "completed @0"},
       "ice has completed"},
      {"a wrong password never completes and times out", false, "not-the-password", {"timeout @8600"},
       "wrong authentication in STUN Binding Response"},
      {"a silent server times out after the whole schedule", false, std::nullopt, {"timeout @8600"},
       "IceClient handshake timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old client must be gone before the events are cleared, or something it still reports
    // could land in the new case.
    TearDown();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.clear();
    }
    LiteResponder server(c.ipv6);
    if (!server.bound()) {
      ADD_FAILURE() << "no loopback socket for this family";
      continue;
    }
    makeClient();
    const int64_t start = loop_.nowMs();
    connect(server);
    // 9000 ms reaches past the 8600 ms at which an unanswered handshake gives up, so the failing
    // cases see their whole schedule.
    const std::vector<Datagram> received = run(server, 9000, c.serverPassword);

    std::vector<std::string> expected;
    for (const std::string& e : c.expectedEvents) {
      const size_t at = e.find('@');
      // Shifts the time to this case's start: with a start of 9000, "success @0" becomes "success
      // @9000".
      expected.push_back(e.substr(0, at + 1) + std::to_string(start + std::stoll(e.substr(at + 1))));
    }
    EXPECT_EQ(events(), expected);
    EXPECT_TRUE(log_.contains(c.expectedLog));
    ASSERT_FALSE(received.empty());
    const std::vector<uint8_t> firstId = transactionIdOf(received.front());
    // `rfind` with position 0 can match only at the very beginning, so this is a prefix test.
    if (c.expectedEvents.front().rfind("timeout", 0) == 0) {
      EXPECT_EQ(client_->state(), IceClient::kIceFailed);
      std::vector<int64_t> times;
      for (const Datagram& d : received) {
        times.push_back(d.atMs - start);
        EXPECT_EQ(transactionIdOf(d), firstId) << "every resend repeats the first request";
      }
      // Compares the arrival times at the server, less the case's start, with the schedule entry
      // by entry; the 31 below counts the first send as well as the resends.
      EXPECT_EQ(times, IceRetransmitSchedule::SendTimesMs());
      EXPECT_EQ(times.size(), 31u);
    } else {
      EXPECT_EQ(client_->state(), IceClient::kIceCompleted);
      // The server family was kept, the other one released.
      EXPECT_EQ(client_->getLocalV4Addr().port == 0, c.ipv6);
      EXPECT_EQ(client_->getLocalV6Addr().port == 0, !c.ipv6);
    }
  }
}

// The fixture is new, so the clock starts at 0 and the times below are absolute.
TEST_F(IceClientTest, HeartbeatKeepsTheConnectionUntilTheServerFallsSilent) {
  LiteResponder server(false);
  ASSERT_TRUE(server.bound());
  makeClient();
  connect(server);
  // Answered: the first check, then a keep-alive every 5 s.
  std::vector<Datagram> answered = run(server, 12000, kServerPassword);
  std::vector<int64_t> times;
  for (const Datagram& d : answered) times.push_back(d.atMs);
  // The first 0 is the handshake check and the second the keep-alive that completion sends at
  // once. The next ones follow at 5000 and 10000, while the one due at 15000 lies past the 12000
  // ms run.
  EXPECT_EQ(times, (std::vector<int64_t>{0, 0, 5000, 10000}));

  // Data flows both ways while completed.
  ASSERT_TRUE(client_->SendData("rtp", 3).ok());
  // No keep-alive is due at 12000 ms, so the packet just sent is the only one waiting.
  std::vector<Datagram> data = server.poll(loop_.nowMs(), std::nullopt);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(std::string(data[0].bytes.begin(), data[0].bytes.end()), "rtp");
  server.send("srtp", data[0].from);
  ASSERT_TRUE(loop_.sync());

  // Silent from here on: the 10 s answer restarts the schedule at 15 s, which
  // then times out 22 s later.
  run(server, 40000, std::nullopt);
  EXPECT_EQ(events(), (std::vector<std::string>{"success @0", "completed @0",
                                                "data srtp from " + server.endpoint().toIpPort() + " @12000",
                                                "disconnected timeout @37000"}));
  EXPECT_EQ(client_->state(), IceClient::kIceFailed);

  // Refused once failed: nothing reaches the server.
  EXPECT_TRUE(client_->SendData("rtp", 3).ok());
  EXPECT_TRUE(server.poll(loop_.nowMs(), std::nullopt).empty());
}

TEST_F(IceClientTest, PacketsFromAnotherAddressAreNotTheServers) {
  LiteResponder server(false);
  LiteResponder stranger(false);
  ASSERT_TRUE(server.bound() && stranger.bound());
  makeClient();
  connect(server);
  // Polled without a password, so the request stays unanswered and the client is still waiting
  // when both senders write to it.
  std::vector<Datagram> requests = server.poll(loop_.nowMs(), std::nullopt);
  ASSERT_EQ(requests.size(), 1u);
  const net::Endpoint clientAddress = requests[0].from;

  // A correctly keyed answer and a data packet, but from another port.
  stranger.answer(requests[0], kServerPassword, clientAddress);
  stranger.send("spoofed", clientAddress);
  ASSERT_TRUE(loop_.sync());
  EXPECT_TRUE(events().empty());
  EXPECT_NE(client_->state(), IceClient::kIceCompleted);
  EXPECT_TRUE(log_.contains("not the remote"));

  // Data from the real server is passed on even before the handshake completes, so "early" is
  // expected ahead of "success".
  server.send("early", clientAddress);
  server.answer(requests[0], kServerPassword, clientAddress);
  ASSERT_TRUE(loop_.sync());
  EXPECT_EQ(events(), (std::vector<std::string>{"data early from " + server.endpoint().toIpPort() + " @0",
                                                "success @0", "completed @0"}));
}

// Reads exactly `n` bytes within the bound; false on close or time-out.
bool readExactly(int fd, uint8_t* out, size_t n) {
  static constexpr int kWaitBoundMs = 5000;
  // The bound applies to each wait, not to the whole read. TCP may deliver fewer bytes than asked
  // for, so each turn moves `out` forward and asks for the rest; for `n` of 0 the result is true
  // at once.
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    // `poll` gives 0 on a time-out and -1 on an error, and both count as failure.
    if (::poll(&p, 1, kWaitBoundMs) <= 0) return false;
    const ssize_t got = ::read(fd, out, n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::string framed(const std::string& payload) {
  // The length goes first in two bytes, high byte first: "xyz" gets 00 03, and a payload of 300
  // bytes gets 01 2C. Payloads must stay below 65536 bytes, since higher bits of the length are
  // cut off.
  std::string out(2, '\0');
  out[0] = static_cast<char>(payload.size() >> 8);
  out[1] = static_cast<char>(payload.size() & 0xFF);
  return out + payload;
}

TEST_F(IceClientTest, OverTcpEveryPacketIsFramedWithItsLength) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose a free port, which `getsockname` then reads back for the client
  // to connect to.
  net::Endpoint any("127.0.0.1", 0, false);
  ASSERT_EQ(::bind(listener, any.sockAddr(), any.sockaddrLength()), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  net::Endpoint serverAddress;
  socklen_t length = sizeof(sockaddr_in6);
  ::getsockname(listener, serverAddress.mutableSockAddr(), &length);

  client_ = std::make_shared<IceClient>(loop_.loop(), kIceProtocolTcp);
  ASSERT_TRUE(client_->Start().ok());
  makeCallbacks();
  ASSERT_TRUE(client_->SetRemoteIceInfo(kServerUfrag, kServerPassword, "127.0.0.1", serverAddress.port()).ok());

  pollfd p{listener, POLLIN, 0};
  // This waits in real time: the connection is made by the system and does not depend on the
  // hand-moved clock. It also keeps `accept` from blocking for ever if the client never connects.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  const int conn = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  uint8_t header[2];
  ASSERT_TRUE(readExactly(conn, header, 2));
  // Joins the length high byte first, the reverse of what `framed` writes.
  const size_t requestLength = static_cast<size_t>(header[0] << 8 | header[1]);
  Datagram request{std::vector<uint8_t>(requestLength), net::Endpoint(), 0};
  ASSERT_TRUE(readExactly(conn, request.bytes.data(), requestLength));
  ASSERT_TRUE(StunPacket::IsStun(request.bytes.data(), static_cast<int32_t>(requestLength)));

  // The answer and two data frames in one write, then a frame split in two.
  LiteResponder keyer(false);
  // The responder serves only to build a correctly keyed reply to this request; the bytes travel
  // over the TCP connection, not over its own socket.
  const std::vector<uint8_t> reply = keyer.successResponse(request, kServerPassword, serverAddress);
  // Sent as one write, so the client must be able to cut several frames out of a single read.
  const std::string burst = framed(std::string(reply.begin(), reply.end())) + framed("ab") + framed("cd");
  ASSERT_EQ(::write(conn, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  const std::string split = framed("split");
  // The frame is 7 bytes long, and the first 3 are the length and the letter "s". The sync gives
  // the loop a chance to meet the incomplete frame before the other 4 bytes follow.
  ASSERT_EQ(::write(conn, split.data(), 3), 3);
  ASSERT_TRUE(loop_.sync());
  ASSERT_EQ(::write(conn, split.data() + 3, split.size() - 3), static_cast<ssize_t>(split.size() - 3));

  // Completion sends the first keep-alive; data goes out framed after it.
  uint8_t frameHeader[2];
  ASSERT_TRUE(readExactly(conn, frameHeader, 2));
  std::vector<uint8_t> keepAlive(static_cast<size_t>(frameHeader[0] << 8 | frameHeader[1]));
  ASSERT_TRUE(readExactly(conn, keepAlive.data(), keepAlive.size()));
  EXPECT_TRUE(StunPacket::IsStun(keepAlive.data(), static_cast<int32_t>(keepAlive.size())));
  // The keep-alive can be read here while the loop is still inside the task that sent it, so wait
  // for that task to end before sending data.
  ASSERT_TRUE(loop_.sync());
  // A packet no frame can carry is refused, and what follows stays in step.
  const std::string tooLong(static_cast<size_t>(LengthHeaderCodec::kMaxSendLength) + 1, 'x');
  // Unlike a send in a failed state, this one reports an error. Had any part of the packet been
  // written, the next five bytes read would not be the frame of "xyz".
  EXPECT_FALSE(client_->SendData(tooLong.data(), static_cast<int32_t>(tooLong.size())).ok());
  ASSERT_TRUE(client_->SendData("xyz", 3).ok());
  // Two bytes of length and three of payload.
  uint8_t dataFrame[5];
  ASSERT_TRUE(readExactly(conn, dataFrame, sizeof(dataFrame)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dataFrame), sizeof(dataFrame)), framed("xyz"));

  const std::string peer = "127.0.0.1:" + std::to_string(serverAddress.port());
  // The end of the split frame reaches the client in real time, so wait for the fifth event before
  // comparing the list. All five are stamped 0 because the clock has not moved.
  EXPECT_TRUE(loop_.waitUntil([this] { return events().size() >= 5; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"success @0", "completed @0", "data ab from " + peer + " @0",
                                                "data cd from " + peer + " @0", "data split from " + peer + " @0"}));

  // A zero length is not a frame: the client shuts its side down.
  const std::string bad(2, '\0');
  ASSERT_EQ(::write(conn, bad.data(), bad.size()), 2);
  uint8_t rest[64];
  bool closed = false;
  // Bytes sent before the shutdown may still be waiting, so read past them; only a read of 0 marks
  // the end of the stream. At most eight reads are tried, and a wait of 5 s without input gives
  // up.
  for (int i = 0; i < 8 && !closed; ++i) {
    pollfd c{conn, POLLIN, 0};
    if (::poll(&c, 1, 5000) <= 0) break;
    closed = ::read(conn, rest, sizeof(rest)) == 0;
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(log_.contains("Invalid length: 0"));

  // The stop task announces itself, drops the heartbeat, then the TCP client.
  const size_t stopFrom = log_.matching("").size();
  ASSERT_TRUE(client_->Stop().ok());
  ASSERT_TRUE(loop_.sync());
  const std::vector<std::string> lines = log_.matching("");
  std::vector<std::string> order;
  for (size_t i = stopFrom; i < lines.size(); ++i) {
    for (const char* step : {"IceClient StopInLoop", "IceHeartbeat dtor", "TcpClient::stop"}) {
      // Steps are collected in the order they were logged, so the comparison fails on a missing or
      // repeated step as well as on a wrong order.
      if (lines[i].find(step) != std::string::npos) order.push_back(step);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"IceClient StopInLoop", "IceHeartbeat dtor", "TcpClient::stop"}));
  ::close(conn);
  ::close(listener);
}

TEST_F(IceClientTest, OverTcpAServerThatNeverAnswersTimesOutAfter15Seconds) {
  // Marks the cases in which the listener is not released later.
  static constexpr int64_t kNever = -1;
  static constexpr int64_t kWatchMs = 31000;  // past a second time-out of either timer
  struct Case {
    const char* name;
    bool stalled;       // the connect stays pending
    int64_t unstallAt;  // when the listener takes connections again
    int64_t timeoutAt;
    bool comesUp;
  };
  const Case cases[] = {
      {"a listener that accepts and never answers: the handshake time-out drops the connection", false, kNever,
       15000, true},
      {"a connect that never completes: the connect time-out, 15 s after the connect started", true, kNever, 15000,
       false},
      {"a connect that completes after 5 s: the connect timer stays quiet, the handshake one counts from then", true,
       5000, 20000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.clear();
    }
    LoopbackListener server;
    ASSERT_TRUE(server.ok());
    if (c.stalled) {
      ASSERT_TRUE(server.stall());
    }
    // The log keeps the lines of earlier cases, so new connections are counted from this base.
    const int upBefore = log_.count(" is UP");
    client_ = std::make_shared<IceClient>(loop_.loop(), kIceProtocolTcp);
    ASSERT_TRUE(client_->Start().ok());
    makeCallbacks();
    const int64_t start = loop_.nowMs();
    ASSERT_TRUE(client_->SetRemoteIceInfo(kServerUfrag, kServerPassword, "127.0.0.1", server.port()).ok());
    ASSERT_TRUE(loop_.sync());

    int accepted = -1;
    // A failed assertion in a lambda leaves only the lambda, which is why the test checks
    // `HasFatalFailure` afterwards.
    const auto cameUp = [&] {
      // The clock stands still until the connection is up, so its timer starts at a known time.
      ASSERT_TRUE(loop_.waitUntil([&] { return log_.count(" is UP") > upBefore; }));
      // The line comes before the handshake timer is armed: let that finish.
      ASSERT_TRUE(loop_.sync());
      accepted = server.acceptOne();
      ASSERT_GE(accepted, 0);
    };
    if (!c.stalled) cameUp();
    if (c.unstallAt != kNever) {
      // The 5 s pass while the connect is still pending, so the handshake timer can start only
      // after them.
      loop_.advance(c.unstallAt);
      ASSERT_TRUE(server.unstall());
      cameUp();
    }
    if (HasFatalFailure()) return;
    // Stops one clock step short of the time-out. In the last case 5000 ms have passed, so it
    // moves on by 15000 ms less a step, to just before 20000.
    loop_.advance(c.timeoutAt - (loop_.nowMs() - start) - ManualLoopThread::kStepMs);
    EXPECT_TRUE(events().empty()) << "nothing before the time-out";
    // Continues to 31 s after the case's start, so the single expected event also shows that the
    // time-out was not reported twice in that span.
    loop_.advance(kWatchMs - (loop_.nowMs() - start));

    EXPECT_EQ(events(), std::vector<std::string>{"timeout @" + std::to_string(start + c.timeoutAt)});
    // Over TCP the time-out is told through the callback alone and the state stays as it was,
    // whereas an unanswered UDP handshake ends in `kIceFailed`.
    EXPECT_EQ(client_->state(), IceClient::kIceConnecting);
    EXPECT_EQ(log_.count(" is UP") - upBefore, c.comesUp ? 1 : 0);
    if (c.comesUp) {
      EXPECT_TRUE(LoopbackListener::readsUntilClosed(accepted)) << "the connection was dropped";
    }
    // Stops the client while this case's listener still exists, since `server` is destroyed at the
    // end of the loop body.
    TearDown();
  }
}

TEST_F(IceClientTest, OperationsOutOfOrderAreRefused) {
  struct Case {
    const char* name;
    bool started;
    std::function<Status(IceClient&)> operation;
    const char* message;
  };
  const Case cases[] = {
      {"start twice", true, [](IceClient& c) { return c.Start(); }, "IceClient has Started !!!"},
      {"remote info before start", false,
       [](IceClient& c) { return c.SetRemoteIceInfo("u", "p", "127.0.0.1", 9); },
       "IceClient is not in Start or Stoped!!!!!!"},
      {"stop before start", false, [](IceClient& c) { return c.Stop(); }, "IceClient has not Started!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<IceClient>(loop_.loop(), kIceProtocolUdp);
    // The comma operator runs `Start` first and then reads the state, so `before` is the state
    // that the refused call must leave untouched.
    const IceClient::State before = c.started ? (client->Start(), client->state()) : client->state();
    const Status status = c.operation(*client);
    EXPECT_EQ(status.code(), IceClient::kStatusStateError);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(client->state(), before);
    // Only a started client needs stopping; the others are simply dropped.
    if (c.started) client->Stop();
    ASSERT_TRUE(loop_.sync());
  }
}

TEST_F(IceClientTest, AStopOnAStoppedClientIsAcceptedAndRunsTheStopTaskAgain) {
  struct Case {
    const char* name;
    int32_t protocol;
  };
  const Case cases[] = {{"over UDP", kIceProtocolUdp}, {"over TCP", kIceProtocolTcp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int stopTasksBefore = log_.count("IceClient StopInLoop");
    auto client = std::make_shared<IceClient>(loop_.loop(), c.protocol);
    ASSERT_TRUE(client->Start().ok());
    ASSERT_TRUE(client->Stop().ok());
    ASSERT_TRUE(loop_.sync());
    ASSERT_EQ(client->state(), IceClient::kIceStopped);

    // Held so the second stop task cannot run before the state is read.
    std::promise<void> release;
    // The task holds its own share of the future, so what it waits on stays valid even if the test
    // returns early.
    std::shared_future<void> released = release.get_future().share();
    // Blocks the loop's thread, so the next `Stop` can only queue its task and `kIceStopping`
    // stays visible. The wait is bounded, so the loop cannot hang for good.
    loop_.loop()->queueInLoop([released] { released.wait_for(ManualLoopThread::kWaitBound); });
    EXPECT_TRUE(client->Stop().ok());
    EXPECT_EQ(client->state(), IceClient::kIceStopping);
    release.set_value();
    ASSERT_TRUE(loop_.sync());
    EXPECT_EQ(client->state(), IceClient::kIceStopped);
    // One task for each accepted stop, counted from the base because both protocols write to the
    // same log.
    EXPECT_EQ(log_.count("IceClient StopInLoop") - stopTasksBefore, 2);
  }
}

// The credentials are read without a `Start`, since they exist from construction. ICE requires at
// least 4 characters for the name fragment and 22 for the password, which 8 and 24 meet.
TEST_F(IceClientTest, LocalCredentialsAreFreshForEveryClient) {
  auto first = std::make_shared<IceClient>(loop_.loop(), kIceProtocolUdp);
  auto second = std::make_shared<IceClient>(loop_.loop(), kIceProtocolUdp);
  EXPECT_EQ(first->getLocalUfrag().size(), 8u);
  EXPECT_EQ(first->getLocalPassword().size(), 24u);
  EXPECT_NE(first->getLocalUfrag(), second->getLocalUfrag());
  EXPECT_NE(first->getLocalPassword(), second->getLocalPassword());
}

// A stream released in one of the client's callbacks while its loop ends
// stops the client from that loop's thread, where no task is taken any more.
TEST(IceClientQuittingLoopTest, AStopOnItsOwnQuittingLoopStopsAtOnce) {
  for (const int32_t protocol : {kIceProtocolUdp, kIceProtocolTcp}) {
    SCOPED_TRACE(protocol == kIceProtocolUdp ? "over UDP" : "over TCP");
    // Declared before the client, so the loop is destroyed after it even if the task below never
    // releases the client.
    net::EventLoop loop;
    auto client = std::make_shared<IceClient>(&loop, protocol);
    ASSERT_TRUE(client->Start().ok());
    // Begins with a state that the final check rejects, so the test also fails if the queued task
    // never runs.
    IceClient::State afterStop = IceClient::kIceNew;
    // Capturing by reference is sound here because `loop.loop()` runs the task on this same
    // thread, while the locals are still alive.
    loop.queueInLoop([&] {
      // Quitting comes first, so a teardown that was only queued would not run any more; `Stop`
      // has to do the work inside the call and return with the client already in `kIceStopped`.
      loop.quit();
      EXPECT_TRUE(client->Stop().ok());
      // The state decides whether the client may be released here: if the stop did not finish, the
      // client is kept and the checks after the loop report it.
      afterStop = client->state();
      // Stopped, released here like the last share of a stream.
      if (afterStop == IceClient::kIceStopped) client.reset();
    });
    loop.loop();
    EXPECT_EQ(afterStop, IceClient::kIceStopped);
    EXPECT_EQ(client, nullptr);
  }
}

}  // namespace
}  // namespace mervo
