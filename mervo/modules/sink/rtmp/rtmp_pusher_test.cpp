#include "mervo/modules/sink/rtmp/rtmp_pusher.h"

#include "mervo/mervo_sdk/logforupload/src/custom_signature_test_support.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/thread_count_test_support.h"
#include "mervo/modules/sink/rtmp/rtmp_test_support.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/rtmp_dispatch_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::FakePublishers;
using testing::FixedSignature;
using testing::LogLine;
using testing::linesWith;
using testing::MediaLogCapture;
using testing::noPusherThreadsLeft;
using testing::pusherThreads;
using testing::waitForLines;
using testing::threadsNamed;
using testsupport::RtmpDispatchService;

constexpr char kRoom[] = "R";
constexpr char kUser[] = "U";
constexpr int kAnyRtmpPort = 19350;  // the stand-in publishers never connect
constexpr char kSecondFailureLine[] = "json parse rtmpUrl field failed! server is ";
constexpr char kNotJsonLine[] = "maybe not json format! server is ";
constexpr int kQuietMs = 150;  // a pause in which nothing may happen


// An HTTP server on loopback that reads the request and then sends one byte
// of a reply every second, never a whole one: each read of the client sees
// data well inside its time-out.
class TricklingServer {
 public:
  TricklingServer() {
    if (listener_.port() != 0) thread_ = std::thread([this] { serve(); });
  }
  ~TricklingServer() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_.port(); }
  bool requestRead() const { return request_read_.load(); }
  int bytesSent() const { return bytes_sent_.load(); }

 private:
  void serve() {
    pollfd listening{listener_.fd(), POLLIN, 0};
    while (!done_ && ::poll(&listening, 1, 10) != 1) {
    }
    if (done_) return;
    const int client = ::accept(listener_.fd(), nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char bytes[1024];
    while (!done_ && request.find("\r\n\r\n") == std::string::npos) {
      pollfd reading{client, POLLIN, 0};
      if (::poll(&reading, 1, 10) != 1) continue;
      const ssize_t got = ::recv(client, bytes, sizeof(bytes), 0);
      if (got <= 0) break;
      request.append(bytes, static_cast<size_t>(got));
    }
    request_read_ = true;
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    for (size_t at = 0; !done_; at = (at + 1) % reply.size()) {
      if (::send(client, reply.data() + at, 1, MSG_NOSIGNAL) != 1) break;
      bytes_sent_.fetch_add(1);
      for (int waited = 0; waited < 1000 && !done_; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ::close(client);
  }

  testsupport::LoopbackListener listener_;
  std::atomic<bool> done_{false};
  std::atomic<bool> request_read_{false};
  std::atomic<int> bytes_sent_{0};
  std::thread thread_;
};

// Scripted replies are sent whatever the request was: every request must
// still have been a correct one.
void expectNoViolations(RtmpDispatchService& dispatch) {
  const nlohmann::json requests = dispatch.Requests();
  EXPECT_FALSE(requests.empty());
  for (const nlohmann::json& request : requests) {
    EXPECT_TRUE(request["violations"].empty()) << request["violations"].dump();
  }
}

// A manual clock that counts its readings: the retry sleep is the pusher's
// only reader, so a reading after a request shows the next sleep has begun.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(int64_t startMs) : clock_(startMs) {}
  int64_t nowMs() const override {
    readings_.fetch_add(1);
    return clock_.nowMs();
  }
  void advanceMs(int64_t ms) { clock_.advanceMs(ms); }
  int64_t readings() const { return readings_.load(); }
  // Only against a hang.
  bool waitForReadingsAbove(int64_t count) const {
    for (int round = 0; round < 4000; ++round) {
      if (readings() > count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  ManualClock clock_;
  mutable std::atomic<int64_t> readings_{0};
};

class RtmpPusherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NqRTCSignatureCache::instance().clearForTesting();
    RtmpDispatchService::Settings settings;
    settings.rtmpPort = kAnyRtmpPort;
    dispatch_ = RtmpDispatchService::Start(settings);
  }
  void TearDown() override { NqRTCSignatureCache::instance().clearForTesting(); }

  RtmpSinkConfig config(const std::string& room = kRoom) const {
    RtmpSinkConfig c;
    c.dispatch_url = dispatch_->DispatchUrl();
    c.app_key = dispatch_->settings().appKey;
    c.token = dispatch_->settings().token;
    c.local_user_id = "me";
    c.room_id = room;
    return c;
  }

  MediaLogCapture logs_;
  std::unique_ptr<RtmpDispatchService> dispatch_;
  FakePublishers publishers_;
};

TEST_F(RtmpPusherTest, DebugServerIsPublishedToWithoutADispatchRequest) {
  struct Row {
    const char* name;
    const char* room;
    int32_t type;
    const char* tail;
  };
  const Row rows[] = {
      {"camera big stream", "R", RtmpPusher::kVideoTypeCameraBig, "/live/R-U"},
      {"camera small stream", "R", RtmpPusher::kVideoTypeCameraSmall, "/live/R-small_U"},
      {"screen share", "R", RtmpPusher::kVideoTypeScreenShare, "/live/R-share_U"},
      {"room id that needs encoding", "R&1 2", RtmpPusher::kVideoTypeCameraSmall, "/live/R%261%202-small_U"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakePublishers publishers;
    RtmpSinkConfig c = config(row.room);
    c.debug_server_ip = "127.0.0.1";
    c.debug_server_port = 19351;
    RtmpPusher pusher(c, kUser, row.type, publishers.hooks());
    ASSERT_TRUE(publishers.waitFor([&] { return publishers.startedLocked() == 1; }));
    const brisko::AVRtmpPusherConfig record = publishers.lastConfig();
    EXPECT_EQ(record.url, std::string("rtmp://127.0.0.1:19351") + row.tail);
    EXPECT_EQ(pusher.url(), record.url);
    // The fixed start record, whatever the stream.
    EXPECT_TRUE(record.video_enable);
    EXPECT_EQ(record.width, 1280);
    EXPECT_EQ(record.height, 720);
    EXPECT_EQ(record.frametype, brisko::kAVFrameH264);
    EXPECT_EQ(record.fps, 30);
    EXPECT_TRUE(record.audio_enable);
    EXPECT_EQ(record.sample_rate, 48000);
    EXPECT_EQ(record.channel_cnt, 2);
    EXPECT_EQ(record.callback, &pusher);
    EXPECT_EQ(record.protocol_whitelist, "rtmp,rtmps,tcp,tls");
  }
  EXPECT_EQ(linesWith("<RTMPLOG>Use Debug RTMP server: rtmp://127.0.0.1:19351/live/R-small_U, not use RTMP dispatch"),
            1u);
  EXPECT_TRUE(dispatch_->Requests().empty());
}

TEST_F(RtmpPusherTest, DispatchReplyWithoutAStringUrlIsAskedAgainEverySecond) {
  struct Row {
    const char* name;
    std::string body;
    size_t notJsonLines;  // per request
  };
  const Row rows[] = {
      {"rtmpUrl a number", R"({"rtmpUrl": 5})", 0},
      {"no rtmpUrl", R"({"url": "rtmp://127.0.0.1/live/R-U"})", 0},
      {"not JSON", "rtmp://127.0.0.1/live/R-U", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dispatch_->Reset();
    dispatch_->ReplyText(row.body);
    MediaLogCapture::clear();
    FakePublishers publishers;
    CountingClock clock(1000);
    RtmpPusher pusher(config(), kUser, RtmpPusher::kVideoTypeCameraBig, publishers.hooks(&clock));
    // The first resolution, a refused start, the next resolution, then the sleep.
    ASSERT_TRUE(dispatch_->WaitForRequests(2));
    ASSERT_TRUE(clock.waitForReadingsAbove(0));
    clock.advanceMs(RtmpPusher::kRetryDelayMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    EXPECT_EQ(dispatch_->Requests().size(), 2u);
    clock.advanceMs(1);
    ASSERT_TRUE(dispatch_->WaitForRequests(3));
    // The clock moves on only once the next sleep has taken its start.
    ASSERT_TRUE(clock.waitForReadingsAbove(clock.readings()));
    clock.advanceMs(RtmpPusher::kRetryDelayMs);
    ASSERT_TRUE(dispatch_->WaitForRequests(4));

    ASSERT_TRUE(publishers.waitFor([&] { return publishers.startCallsLocked() >= 3; }));
    for (const std::string& url : publishers.startUrls()) EXPECT_TRUE(url.empty());
    EXPECT_TRUE(pusher.url().empty());
    const std::string request = dispatch_->DispatchUrl() + "?roomId=R&userId=U";
    EXPECT_GE(linesWith(std::string(kSecondFailureLine) + request), 3u);
    EXPECT_EQ(linesWith(kNotJsonLine) > 0, row.notJsonLines > 0);
    EXPECT_GE(linesWith("<RTMPLOG>connect to rtmp server failed! url:"), 3u);
    expectNoViolations(*dispatch_);
  }
}

TEST_F(RtmpPusherTest, UserIdWithQuerySeparatorsArrivesAsOnePercentEncodedValue) {
  const std::string user = "u&id=1+/";
  RtmpPusher pusher(config(), user, RtmpPusher::kVideoTypeCameraSmall, publishers_.hooks());
  ASSERT_TRUE(dispatch_->WaitForRequests(1));
  const nlohmann::json request = dispatch_->Requests().at(0);
  EXPECT_EQ(request["query_pairs"].size(), 2u);
  EXPECT_EQ(request["query"]["userId"], "small_" + user);
  EXPECT_EQ(request["query"]["roomId"], kRoom);
  EXPECT_NE(request["query_string"].get<std::string>().find("userId=small_u%26id%3D1%2B%2F"), std::string::npos);
  EXPECT_TRUE(request["violations"].empty()) << request["violations"].dump();
  ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 1; }));
}

TEST_F(RtmpPusherTest, AnsweredUrlIsPublishedToAndTheRequestCarriesTheCredentials) {
  RtmpPusher pusher(config(), kUser, RtmpPusher::kVideoTypeScreenShare, publishers_.hooks());
  ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 1; }));
  EXPECT_EQ(publishers_.lastConfig().url, dispatch_->ExpectedRtmpUrl(kRoom, "share_U"));
  const nlohmann::json request = dispatch_->Requests().at(0);
  EXPECT_TRUE(request["violations"].empty()) << request["violations"].dump();
  // The line follows the publisher's start.
  const std::string success = "<RTMPLOG>rtmp connect success... url:" + dispatch_->ExpectedRtmpUrl(kRoom, "share_U");
  ASSERT_TRUE(waitForLines(success, 1));
  EXPECT_EQ(linesWith(success), 1u);
  for (const LogLine& line : MediaLogCapture::lines()) {
    EXPECT_EQ(line.message.find(dispatch_->settings().token), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(dispatch_->settings().appKey), std::string::npos) << line.message;
  }
}

TEST_F(RtmpPusherTest, StreamKeysOfTheAnsweredUrlNeverReachTheLog) {
  const std::string url = "rtmp://pub:pw-secret@127.0.0.1:19350/live/R-U?key=k-secret";
  dispatch_->ReplyJson({{"rtmpUrl", url}});
  {
    RtmpPusher pusher(config(), kUser, RtmpPusher::kVideoTypeCameraBig, publishers_.hooks());
    ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 1; }));
    EXPECT_EQ(publishers_.lastConfig().url, url);
    pusher.OnError(brisko::AVRtmpPusherCallback::kDisconnected);
    ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 2; }));
  }
  EXPECT_EQ(linesWith("<RTMPLOG>rtmp connect success... url:rtmp://***@127.0.0.1:19350/live/R-U?***"), 2u);
  EXPECT_EQ(linesWith("OnError kDisconnected to url = rtmp://***@127.0.0.1:19350/live/R-U?*** "), 1u);
  ASSERT_FALSE(MediaLogCapture::matching("<RTMPLOG>Get  RTMP dispatch response: ").empty());
  expectNoViolations(*dispatch_);
  for (const LogLine& line : MediaLogCapture::lines()) {
    EXPECT_EQ(line.message.find("pw-secret"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("k-secret"), std::string::npos) << line.message;
  }
}

TEST_F(RtmpPusherTest, FileUrlReplyIsRefusedAndTheFileStaysUnchanged) {
  // One file per process: runs side by side must not share it.
  const std::filesystem::path canary =
      std::filesystem::path(::testing::TempDir()) / ("rtmp-canary-" + std::to_string(::getpid()) + ".flv");
  {
    std::ofstream out(canary, std::ios::trunc);
    out << "canary";
  }
  dispatch_->ReplyJson({{"rtmpUrl", "file:" + canary.string()}});
  {
    // The library's own publisher: were the URL handed on, it would write the file.
    CountingClock clock(0);
    RtmpPusher::Hooks hooks;
    hooks.clock = &clock;
    RtmpPusher pusher(config(), kUser, RtmpPusher::kVideoTypeCameraBig, hooks);
    ASSERT_TRUE(dispatch_->WaitForRequests(2));
    ASSERT_TRUE(clock.waitForReadingsAbove(0));  // the retry sleep has begun
    clock.advanceMs(RtmpPusher::kRetryDelayMs);
    ASSERT_TRUE(dispatch_->WaitForRequests(3));
    EXPECT_TRUE(pusher.url().empty());
  }
  expectNoViolations(*dispatch_);
  EXPECT_GE(linesWith("rtmpUrl is not an rtmp or rtmps address!"), 2u);
  std::ifstream in(canary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "canary");
  in.close();
  std::filesystem::remove(canary);
}

TEST_F(RtmpPusherTest, SignaturePairsTravelAsHeadersOrQueryAndNeverInTheLog) {
  const std::map<std::string, std::string> pairs = {{"x-sig-a", "sa-secret"}, {"x-sig-b", "sb secret/+="}};
  for (int kind : {RtmpDispatchService::kSignatureHeaders, RtmpDispatchService::kSignatureQuery}) {
    SCOPED_TRACE(kind);
    dispatch_->Reset();
    dispatch_->ExpectSignature(kind, pairs);
    MediaLogCapture::clear();
    nlohmann::json text = pairs;
    FixedSignature signature(text.dump(), kind);
    NqRTCHttplib::setSignatureCallback(kRoom, "me", &signature);
    FakePublishers publishers;
    {
      RtmpPusher pusher(config(), kUser, RtmpPusher::kVideoTypeCameraBig, publishers.hooks());
      ASSERT_TRUE(publishers.waitFor([&] { return publishers.startedLocked() == 1; }));
      EXPECT_EQ(publishers.lastConfig().url, dispatch_->ExpectedRtmpUrl(kRoom, kUser));
    }
    const nlohmann::json request = dispatch_->Requests().at(0);
    EXPECT_TRUE(request["violations"].empty()) << request["violations"].dump();
    if (kind == RtmpDispatchService::kSignatureQuery) {
      EXPECT_EQ(request["query"]["x-sig-b"], "sb secret/+=");
    } else {
      EXPECT_EQ(request["headers"]["x-sig-b"], "sb secret/+=");
    }
    for (const LogLine& line : MediaLogCapture::lines()) {
      for (const char* secret : {"sa-secret", "sb secret", "sb%20secret"}) {
        EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
      }
    }
    NqRTCHttplib::setSignatureCallback(kRoom, "me", nullptr);
  }
}

TEST_F(RtmpPusherTest, OnlyADisconnectReportStartsOver) {
  RtmpSinkConfig c = config();
  c.debug_server_ip = "127.0.0.1";
  c.debug_server_port = 19352;
  RtmpPusher pusher(c, kUser, RtmpPusher::kVideoTypeCameraBig, publishers_.hooks());
  ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 1; }));
  for (int32_t code : {0, 1, 3, -1, 98}) pusher.OnError(code);
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  EXPECT_EQ(publishers_.created(), 1);
  EXPECT_EQ(publishers_.stops(), 0);
  EXPECT_EQ(linesWith("RtmpPusher::OnError"), 0u);

  pusher.OnError(brisko::AVRtmpPusherCallback::kDisconnected);
  ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 2; }));
  EXPECT_EQ(publishers_.created(), 2);
  EXPECT_EQ(publishers_.stops(), 1);
  EXPECT_EQ(publishers_.destroyed(), 1);
  EXPECT_EQ(linesWith("<RTMPLOG>===========RtmpPusher::OnError kDisconnected to url = rtmp://127.0.0.1:19352/live/R-U , "
                      "try reconnect this= "),
            1u);
}

// A publisher holds its lock while it connects, as the library's does.
TEST_F(RtmpPusherTest, PushesReachThePublisherOnlyWhileItPublishes) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  publishers_.setStartResult([&](const std::string&) {
    entered.set_value();
    released.wait();
    return 0;
  });
  RtmpPusher pusher(config(), kUser, RtmpPusher::kVideoTypeCameraBig, publishers_.hooks());
  // A picture that is no key unit, so nothing is kept for later.
  uint8_t bytes[8] = {0, 0, 0, 1, 0x41, 1, 2, 3};
  brisko::AVVideoFrameData video;
  video.data = bytes;
  video.size = sizeof bytes;
  video.type = brisko::kAVFrameH264;
  brisko::AVAudioFrameData audio;
  audio.data = bytes;
  audio.size = sizeof bytes;
  entered.get_future().wait();
  // While the publisher connects, a push returns without waiting for it.
  auto pushed = std::async(std::launch::async, [&] { return pusher.pushVideo(&video) + pusher.pushAudio(&audio); });
  const bool returned = pushed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(returned);
  EXPECT_EQ(pushed.get(), 0);
  ASSERT_TRUE(waitForLines("<RTMPLOG>rtmp connect success... url:", 1));  // logged once it publishes
  EXPECT_EQ(publishers_.videoPushes(), 0);

  // The gates are the sink's: closed gates do not stop a push here.
  EXPECT_FALSE(pusher.videoOn());
  EXPECT_EQ(pusher.pushVideo(&video), 0);
  EXPECT_EQ(pusher.pushAudio(&audio), 0);
  EXPECT_EQ(publishers_.videoPushes(), 1);
  EXPECT_EQ(publishers_.audioPushes(), 1);
  pusher.Stop();
  EXPECT_EQ(pusher.pushVideo(&video), 0);
  EXPECT_EQ(pusher.pushAudio(&audio), 0);
  EXPECT_EQ(publishers_.videoPushes(), 1);
  EXPECT_EQ(publishers_.audioPushes(), 1);
}

// While the publisher connects, the last key unit and what follows it are
// kept and go first once it publishes; what cannot be decoded is not kept.
TEST_F(RtmpPusherTest, UnitsFromTheLastKeyUnitWhileConnectingGoFirstOnceItPublishes) {
  constexpr int kIdr = 0x65, kSps = 0x67, kPps = 0x68, kPicture = 0x41, kLive = 0x01;
  struct Row {
    const char* name;
    std::vector<int> whileConnecting;  // NAL header bytes of the units pushed meanwhile
    std::vector<int> reached;          // what the publisher gets, the live unit last
  };
  std::vector<int> tooMany = {kIdr};
  tooMany.resize(RtmpPusher::kMaxHeldUnits + 1, kPicture);
  const std::vector<Row> rows = {
      {"a key unit and its pictures go first, in order", {kIdr, kPicture, kPicture}, {kIdr, kPicture, kPicture, kLive}},
      {"pictures before any key unit are not kept", {kPicture, kPicture}, {kLive}},
      {"a later key unit starts the kept run over", {kIdr, kPicture, kIdr, kPicture}, {kIdr, kPicture, kLive}},
      {"parameter sets sent apart stay with their picture", {kSps, kPps, kIdr, kPicture}, {kSps, kPps, kIdr, kPicture, kLive}},
      {"a run longer than the library's buffer is dropped whole", tooMany, {kLive}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakePublishers publishers;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    publishers.setStartResult([&](const std::string&) {
      entered.set_value();
      released.wait();
      return 0;
    });
    RtmpPusher pusher(config(), kUser, RtmpPusher::kVideoTypeCameraBig, publishers.hooks());
    entered.get_future().wait();
    auto push = [&](int header) {
      uint8_t bytes[8] = {0, 0, 0, 1, static_cast<uint8_t>(header), 1, 2, 3};
      brisko::AVVideoFrameData video;
      video.data = bytes;
      video.size = sizeof bytes;
      video.type = brisko::kAVFrameH264;
      EXPECT_EQ(pusher.pushVideo(&video), 0);
    };
    for (const int header : row.whileConnecting) push(header);
    release.set_value();
    ASSERT_TRUE(publishers.waitFor([&] { return publishers.startedLocked() == 1; }));
    ASSERT_TRUE(waitForLines("<RTMPLOG>rtmp connect success... url:", 1));
    EXPECT_EQ(publishers.videoPushes(), 0);
    push(kLive);
    EXPECT_EQ(publishers.videoMarks(), row.reached);
    // Nothing is kept twice.
    push(kLive);
    std::vector<int> twice = row.reached;
    twice.push_back(kLive);
    EXPECT_EQ(publishers.videoMarks(), twice);
    pusher.Stop();
    MediaLogCapture::clear();
  }
}

TEST_F(RtmpPusherTest, SecondStopDoesNothing) {
  auto pusher = std::make_unique<RtmpPusher>(config(), kUser, RtmpPusher::kVideoTypeCameraBig, publishers_.hooks());
  ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 1; }));
  EXPECT_EQ(pusher->Stop(), 0);
  EXPECT_EQ(pusher->Stop(), 0);
  pusher.reset();
  EXPECT_EQ(publishers_.stops(), 1);
  EXPECT_EQ(publishers_.destroyed(), 1);
  EXPECT_EQ(publishers_.created(), 1);
}

// Retrying in its sleep, or inside a dispatch request held by the service.
TEST_F(RtmpPusherTest, DestroyingAPusherThatRetriesEndsItsThreads) {
  ASSERT_TRUE(noPusherThreadsLeft());
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "in a held dispatch request" : "in the retry sleep");
    dispatch_->Reset();
    if (held) {
      dispatch_->Hold();
    } else {
      dispatch_->ReplyJson({{"rtmpUrl", 5}});
    }
    ManualClock clock;
    FakePublishers publishers;
    auto pusher = std::make_unique<RtmpPusher>(config(), kUser, RtmpPusher::kVideoTypeCameraBig, publishers.hooks(&clock));
    ASSERT_TRUE(dispatch_->WaitForRequests(held ? 1 : 2));
    // The constructor did not wait for the dispatch request.
    if (held) {
      EXPECT_EQ(dispatch_->HeldCount(), 1);
    }
    EXPECT_EQ(threadsNamed("rtmp_connect"), 1u);
    std::thread releaser;
    if (held) {
      // The service answers the request while the destructor runs.
      releaser = std::thread([this] {
        EXPECT_TRUE(waitForLines("<RTMPLOG>RtmpPusher::Stop", 1));
        dispatch_->Release();
      });
    }
    pusher.reset();
    if (releaser.joinable()) releaser.join();
    EXPECT_TRUE(noPusherThreadsLeft());
    EXPECT_EQ(publishers.destroyed(), publishers.created());
    // Destroyed while the request was out: no start after it.
    if (held) {
      EXPECT_EQ(publishers.startCalls(), 0);
    }
    MediaLogCapture::clear();
  }
}

// Reports from the writer threads of several publishers at once, pushes from
// two threads meanwhile: one reconnect at a time, and one publisher left.
TEST_F(RtmpPusherTest, ReconnectReportsFromManyThreadsLeaveOnePublisherRunning) {
  RtmpSinkConfig c = config();
  c.debug_server_ip = "127.0.0.1";
  c.debug_server_port = 19353;
  auto pusher = std::make_unique<RtmpPusher>(c, kUser, RtmpPusher::kVideoTypeCameraBig, publishers_.hooks());
  ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 1; }));
  std::atomic<bool> pushing{true};
  uint8_t bytes[8] = {0, 0, 0, 1, 0x41, 1, 2, 3};
  auto push = [&](bool video) {
    brisko::AVVideoFrameData v;
    v.data = bytes;
    v.size = sizeof bytes;
    brisko::AVAudioFrameData a;
    a.data = bytes;
    a.size = sizeof bytes;
    while (pushing.load()) {
      if (video) {
        pusher->pushVideo(&v);
      } else {
        pusher->pushAudio(&a);
      }
      std::this_thread::yield();
    }
  };
  std::thread videoThread(push, true);
  std::thread audioThread(push, false);
  constexpr int kReporters = 4;
  constexpr int kReports = 10;
  std::vector<std::thread> reporters;
  for (int r = 0; r < kReporters; ++r) {
    reporters.emplace_back([&] {
      for (int i = 0; i < kReports; ++i) {
        pusher->OnError(brisko::AVRtmpPusherCallback::kDisconnected);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (std::thread& t : reporters) t.join();
  // Settled: a reconnect made a new publisher, every one made so far but the
  // last is gone, and the last started (the first alone looks the same).
  const bool settled = publishers_.waitFor([&] {
    return publishers_.createdLocked() >= 2 && publishers_.liveLocked() == 1 && publishers_.liveStartedLocked() == 1;
  });
  pushing = false;
  videoThread.join();
  audioThread.join();
  EXPECT_TRUE(settled) << publishers_.created() << " made, " << publishers_.started() << " started";
  pusher.reset();
  EXPECT_GE(publishers_.created(), 2);
  EXPECT_LE(publishers_.created(), 1 + kReporters * kReports);
  EXPECT_EQ(publishers_.destroyed(), publishers_.created());
  EXPECT_TRUE(noPusherThreadsLeft());
}

// Stop while the connection thread is inside the publisher's start.
TEST_F(RtmpPusherTest, StopDuringAConnectReturnsOnceTheAttemptEnds) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  publishers_.setStartResult([&](const std::string&) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
      return -1;
    }
    return 0;
  });
  RtmpSinkConfig c = config();
  c.debug_server_ip = "127.0.0.1";
  c.debug_server_port = 19354;
  RtmpPusher pusher(c, kUser, RtmpPusher::kVideoTypeCameraBig, publishers_.hooks());
  entered.get_future().wait();
  std::thread stopper([&] { pusher.Stop(); });
  ASSERT_TRUE(waitForLines("<RTMPLOG>RtmpPusher::Stop", 1));
  release.set_value();
  stopper.join();
  EXPECT_TRUE(noPusherThreadsLeft());
  EXPECT_EQ(publishers_.startCalls(), 1);  // no new attempt after Stop
  EXPECT_EQ(publishers_.destroyed(), 1);
}

// The owner's Stop, or the destructor on the SDK thread, while the
// connection thread waits for a dispatch reply that never comes or for a
// connect that ends only when the publisher is stopped: both return well
// inside the HTTP and RTMP time-outs, and pushes meanwhile do not wait.
TEST_F(RtmpPusherTest, StopDuringAHeldDispatchRequestOrAConnectReturnsSoonAndPushesDoNotWait) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kStopBound = std::chrono::milliseconds(1500);
  constexpr auto kPushBound = std::chrono::milliseconds(500);
  constexpr int kConnectBoundMs = 6000;  // a connect not cut short lasts this long
  struct Row {
    const char* name;
    bool held;     // else: a connect in progress
    bool destroy;  // else: Stop, with pushes from another thread
  };
  const Row rows[] = {
      {"destroyed in a held dispatch request", true, true},
      {"stopped in a held dispatch request", true, false},
      {"destroyed in a connect", false, true},
      {"stopped in a connect", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dispatch_->Reset();
    FakePublishers publishers;
    std::promise<void> entered;
    RtmpSinkConfig c = config();
    if (row.held) {
      dispatch_->Hold();  // never released
    } else {
      c.debug_server_ip = "127.0.0.1";
      c.debug_server_port = 19355;
      // Like the library's connect: it ends once Stop aborts it, and not at once.
      publishers.setStartResult([&](const std::string&) {
        entered.set_value();
        publishers.waitFor([&] { return publishers.stopsLocked() > 0; }, kConnectBoundMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
        return -1;
      });
    }
    auto pusher = std::make_unique<RtmpPusher>(c, kUser, RtmpPusher::kVideoTypeCameraBig, publishers.hooks());
    if (row.held) {
      ASSERT_TRUE(dispatch_->WaitForRequests(1));
      EXPECT_EQ(dispatch_->HeldCount(), 1);
    } else {
      entered.get_future().wait();
    }
    std::atomic<bool> pushing{!row.destroy};
    std::atomic<int64_t> longestPushUs{0};
    std::atomic<int> pushes{0};
    uint8_t bytes[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    std::thread pusherThread;
    if (!row.destroy) {
      pusherThread = std::thread([&] {
        brisko::AVVideoFrameData video;
        video.data = bytes;
        video.size = sizeof bytes;
        while (pushing.load()) {
          const auto before = Clock::now();
          pusher->pushVideo(&video);
          const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count();
          if (us > longestPushUs.load()) longestPushUs.store(us);
          pushes.fetch_add(1);
        }
      });
      while (pushes.load() == 0) std::this_thread::yield();
    }
    const auto before = Clock::now();
    if (row.destroy) {
      pusher.reset();
    } else {
      pusher->Stop();
    }
    const auto took = Clock::now() - before;
    pushing = false;
    if (pusherThread.joinable()) pusherThread.join();
    pusher.reset();
    EXPECT_LT(took, kStopBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_LT(longestPushUs.load(), std::chrono::duration_cast<std::chrono::microseconds>(kPushBound).count());
    EXPECT_TRUE(noPusherThreadsLeft());
    EXPECT_EQ(publishers.destroyed(), publishers.created());
    EXPECT_EQ(publishers.videoPushes(), 0);
    EXPECT_LE(publishers.startCalls(), row.held ? 0 : 1);
    MediaLogCapture::clear();
  }
}

// The library's own publisher connecting to a server that accepts and never
// answers the handshake: destroying the pusher cuts the connect short
// instead of waiting for the library's I/O time-out.
TEST_F(RtmpPusherTest, DestroyingCutsTheLibrarysConnectToASilentServerShort) {
  const testsupport::LoopbackListener silent;
  ASSERT_NE(silent.port(), 0);
  const int listener = silent.fd();
  RtmpSinkConfig c = config();
  c.debug_server_ip = "127.0.0.1";
  c.debug_server_port = silent.port();
  auto pusher = std::make_unique<RtmpPusher>(c, kUser, RtmpPusher::kVideoTypeCameraBig);
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 10000), 1);
  const int connection = accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));  // inside the handshake now
  const auto before = std::chrono::steady_clock::now();
  pusher.reset();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::milliseconds(1500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(noPusherThreadsLeft());
  close(connection);
}

// The owner stops the pusher while its publisher reports a dropped
// connection: the reconnect that report starts does not start it again.
TEST_F(RtmpPusherTest, OwnersStopWinsOverAReconnectThatRunsMeanwhile) {
  RtmpSinkConfig c = config();
  c.debug_server_ip = "127.0.0.1";
  c.debug_server_port = 19356;
  // Before the pusher: its end stops the publisher through the hook again.
  std::promise<void> inStop;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  RtmpPusher pusher(c, kUser, RtmpPusher::kVideoTypeCameraBig, publishers_.hooks());
  ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 1; }));
  publishers_.setStopHook([&] {
    if (!first.exchange(false)) return;
    inStop.set_value();
    released.wait();
  });
  std::thread owner([&] { pusher.Stop(); });
  inStop.get_future().wait();
  // The writer thread's report, while the owner's Stop is inside the publisher.
  pusher.OnError(brisko::AVRtmpPusherCallback::kDisconnected);
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  release.set_value();
  owner.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  EXPECT_EQ(publishers_.created(), 1);
  EXPECT_EQ(publishers_.destroyed(), 1);
  EXPECT_EQ(threadsNamed("rtmp_connect"), 0u);

  // The owner may still start it again.
  EXPECT_EQ(pusher.Start(), 0);
  ASSERT_TRUE(publishers_.waitFor([&] { return publishers_.startedLocked() == 2; }));
  EXPECT_EQ(publishers_.created(), 2);
}

}  // namespace
}  // namespace mervo

namespace mervo {
namespace {

// A dispatch reply held for ever, or trickled a byte a second: the dispatch
// thread ends with the pusher instead of with the HTTP call.
TEST_F(RtmpPusherTest, NoDispatchThreadOutlivesThePusherWhateverTheServerDoes) {
  ASSERT_TRUE(noPusherThreadsLeft());
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "reply trickled" : "reply held, never released");
    dispatch_->Reset();
    TricklingServer trickling;
    RtmpSinkConfig c = config();
    if (trickle) {
      ASSERT_GT(trickling.port(), 0);
      c.dispatch_url = "http://127.0.0.1:" + std::to_string(trickling.port()) + "/rtmp/dispatch";
    } else {
      dispatch_->Hold();
    }
    FakePublishers publishers;
    auto pusher = std::make_unique<RtmpPusher>(c, kUser, RtmpPusher::kVideoTypeCameraBig, publishers.hooks());
    if (trickle) {
      // Two bytes came: the client reads on, its per-read time-out never ends the call.
      for (int round = 0; round < 2000 && trickling.bytesSent() < 2; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_GE(trickling.bytesSent(), 2);
    } else {
      ASSERT_TRUE(dispatch_->WaitForRequests(1));
      EXPECT_EQ(dispatch_->HeldCount(), 1);
    }
    EXPECT_EQ(threadsNamed("rtmp_dispatch"), 1u);
    pusher.reset();
    // The bound of noPusherThreadsLeft is well below the 5 s time-outs.
    EXPECT_TRUE(noPusherThreadsLeft()) << threadsNamed("rtmp_dispatch") << " dispatch thread(s) left";
    EXPECT_EQ(publishers.startCalls(), 0);
    EXPECT_EQ(publishers.destroyed(), publishers.created());
    MediaLogCapture::clear();
  }
}

}  // namespace
}  // namespace mervo
