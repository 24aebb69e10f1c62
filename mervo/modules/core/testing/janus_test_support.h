#pragma once

// What the proofs against Janus's videoroom share: the reference RTC
// signalling service with Janus in a network namespace of its own, started
// once per suite with a scratch directory; the look-ups in its record and in
// Janus's view (requests, feeds, handles, subscriptions); a GStreamer
// watcher of a feed; and the cut of a path by an nftables table in there.
// Header only: it needs GoogleTest, which the library does not link.

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/audio_match.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/program.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mervo::testing::janus {

using nlohmann::json;

// Bounds against a hang; nothing here is a measured duration.
inline constexpr auto kSafetyBound = std::chrono::seconds(20);
// The ICE heartbeat's silence ends in a time-out well within this.
inline constexpr auto kLostBound = std::chrono::seconds(35);

inline int64_t nowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Until `done`, polled every `poll`, or the bound passes (then its last word).
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kSafetyBound,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

inline std::string text(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}
inline json member(const json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : json();
}
// -1 when absent or not a number.
inline int64_t number(const json& object, const char* key) {
  const json value = member(object, key);
  return value.is_number() ? value.get<int64_t>() : -1;
}

// The worker thread of a harness's report pool.
inline std::thread::id callbackWorker(const RoomHarness& harness) {
  std::promise<std::thread::id> worker;
  harness.callbackPool()->run([&] { worker.set_value(std::this_thread::get_id()); });
  return worker.get_future().get();
}

// A harness of the room as `userId`, with DTLS-SRTP over `policy`.
inline RoomHarnessOptions roomOptions(testsupport::ReferenceServer* server, const std::string& roomId,
                                      const std::string& userId, MediaTransportMode policy) {
  RoomHarnessOptions o;
  o.roomId = roomId;
  o.userId = userId;
  o.server = server;
  o.mediaSecurity = true;
  o.secureType = kSecureTypeOpenssl;
  o.transportPolicy = policy;
  return o;
}

// The reports of the media connection (and of the first connections), in
// order; each must have run on the report pool's `worker`.
inline std::vector<std::string> connectionReports(const RecordingRoomCallback& callback, bool withFirstConnected,
                                                  std::thread::id worker = {}) {
  std::vector<std::string> reports;
  for (const RecordedCall& call : callback.calls()) {
    if (call.operation.rfind("onMediaConnection", 0) != 0 &&
        !(withFirstConnected && call.operation == "onPubMediaFirstConnected"))
      continue;
    reports.push_back(call.describe());
    if (worker != std::thread::id()) {
      EXPECT_EQ(call.thread, worker) << call;
    }
  }
  return reports;
}

struct Needs {
  // Path loss: nft in the namespace.
  bool nft = false;
  // GStreamer elements the suite's peers use (skipped without them).
  std::vector<const char*> gstElements = {"webrtcbin"};
  // Programs the suite's own preparation runs (a problem without them).
  std::vector<const char*> tools{};
};

inline bool nftInstalled() { return testsupport::programOnPath("nft") || ::access("/usr/sbin/nft", X_OK) == 0; }
inline constexpr const char* kNoNft = "nft is not installed (Debian package nftables)";

inline std::string skipReason(const Needs& needs) {
  if (!testsupport::programOnPath("janus") && ::access("/usr/bin/janus", X_OK) != 0)
    return "janus is not installed (Debian package janus)";
  if (::geteuid() != 0) return "network namespaces need root";
  if (needs.nft && !nftInstalled()) return kNoNft;
  if (!testsupport::programOnPath("gst-inspect-1.0")) return "gst-inspect-1.0 is not installed";
  for (const char* element : needs.gstElements) {
    int code = -1;
    testsupport::programOutput({"gst-inspect-1.0", element}, &code);
    if (code != 0) return std::string("GStreamer element ") + element + " is missing";
  }
  return {};
}

// espeak-ng speaking `words`, resampled by sox to 48 kHz stereo and padded
// or cut to `seconds`, written to `wav`; its mono mix in *mono. What went
// wrong, or nothing.
inline std::string makeSpeechWav(const std::string& words, const std::filesystem::path& wav, const char* seconds,
                                 testsupport::MonoAudio* mono) {
  const std::filesystem::path raw = wav.parent_path() / (wav.stem().string() + "-raw.wav");
  const std::filesystem::path log = wav.parent_path() / "tools.log";
  if (testsupport::runProgram({"espeak-ng", "-w", raw.string(), words}, log) != 0 ||
      testsupport::runProgram(
          {"sox", raw.string(), "-r", "48000", "-c", "2", "-b", "16", wav.string(), "pad", "0", seconds, "trim", "0",
           seconds},
          log) != 0)
    return "espeak-ng or sox failed: " + testsupport::readFileBytes(log);
  *mono = testsupport::readMonoWav(wav);
  if (mono->sampleRate != 48000 || mono->samples.empty()) return "sox wrote no 48 kHz speech";
  return {};
}

// The service with Janus in its namespace and a scratch directory, for one
// suite. skip() tells why the suite cannot run here, problem() why it fails.
class JanusRoomService {
 public:
  static constexpr const char* kService = "rtc_signalling_service.py";
  static constexpr const char* kNoNetnsMarker = "no private network namespace";

  JanusRoomService(const std::string& name, const Needs& needs) : skip_(skipReason(needs)) {
    if (!skip_.empty()) return;
    dir_ = std::filesystem::temp_directory_path() / ("corandel-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    for (const char* tool : needs.tools) {
      if (!testsupport::programOnPath(tool)) {
        problem_ = std::string(tool) + " is not installed (tools/install-deps.sh)";
        return;
      }
    }
  }
  ~JanusRoomService() {
    service_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  JanusRoomService(const JanusRoomService&) = delete;
  JanusRoomService& operator=(const JanusRoomService&) = delete;

  // Once the suite's own preparation is done.
  void start() {
    if (!usable()) return;
    try {
      service_ = testsupport::ReferenceServer::start(kService,
                                                     {"--janus", "--janus-netns", "--janus-plugin", "videoroom"});
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()).find(kNoNetnsMarker) == std::string::npos)
        problem_ = error.what();
      else
        skip_ = error.what();
    }
  }

  bool usable() const { return skip_.empty() && problem_.empty(); }
  const std::string& skip() const { return skip_; }
  const std::string& problem() const { return problem_; }
  void setProblem(std::string problem) { problem_ = std::move(problem); }
  const std::filesystem::path& dir() const { return dir_; }
  testsupport::ReferenceServer* server() const { return service_.get(); }
  json call(const std::string& method, const std::string& path, const json& body = json()) const {
    return service_->call(method, path, body);
  }

  // Where webrtcbin's signalling client connects.
  std::string serviceUrl() const { return "ws://127.0.0.1:" + std::to_string(service_->port()) + "/crovik"; }
  std::filesystem::path statusFile(const std::string& name) const { return dir_ / (name + ".json"); }
  json status(const std::string& name) const {
    return json::parse(testsupport::readFileBytes(statusFile(name)), nullptr, false);
  }
  std::string logOf(const std::string& name) const { return testsupport::readFileBytes(dir_ / (name + ".log")); }

  // The GStreamer participant `script` publishing `media` (its arguments)
  // as `userId`; its status and log under the stream's name.
  std::unique_ptr<testsupport::BackgroundProgram> gstPublisher(const std::string& script, const std::string& roomId,
                                                               const std::string& userId, const std::string& streamId,
                                                               const std::vector<std::string>& media) const {
    std::filesystem::remove(statusFile(streamId));
    std::vector<std::string> arguments = {"/usr/bin/python3", "-B", "-E", "-s", script, "publish", "--service",
                                          serviceUrl(), "--room-id", roomId, "--user-id", userId, "--stream-id",
                                          streamId, "--status", statusFile(streamId).string()};
    arguments.insert(arguments.end(), media.begin(), media.end());
    return testsupport::BackgroundProgram::start(arguments, dir_ / (streamId + ".log"));
  }

  // Params of the recorded requests of `method`, in order.
  std::vector<json> requestParams(const std::string& method) const {
    std::vector<json> found;
    for (const json& m : call("GET", "messages"))
      if (m.value("kind", "") == "request" && m.value("method", "") == method)
        found.push_back(m.at("json").value("params", json::object()));
    return found;
  }
  // Stream ids of the "publish" requests of that medium's source, in order.
  std::vector<std::string> publishedStreams(const std::string& medium, const std::string& source) const {
    const json::json_pointer at("/media/" + medium + "/source");
    std::vector<std::string> ids;
    for (const json& params : requestParams("publish"))
      if (params.value(at, "") == source) ids.push_back(text(params, "streamId"));
    return ids;
  }
  // The `count`th of them once it came; empty after the bound.
  std::string waitForPublishedStream(const std::string& medium, const std::string& source, size_t count = 1) const {
    std::vector<std::string> ids;
    waitFor([&] { return (ids = publishedStreams(medium, source)).size() >= count; });
    return ids.size() >= count ? ids[count - 1] : "";
  }
  // Until an "unpublish" (or "unsubscribe") names `id`.
  bool waitForEnd(const std::string& method, const std::string& id) const {
    return waitFor([&] {
      for (const json& params : requestParams(method))
        if (text(params, "id") == id) return true;
      return false;
    });
  }

  json feedOf(const std::string& streamId) const {
    const json listed = call("GET", "media/feeds");
    for (const json& feed : listed.at("feeds"))
      if (text(feed, "streamId") == streamId) return feed;
    return nullptr;
  }
  bool feedExists(const std::string& streamId) const { return !feedOf(streamId).is_null(); }
  json waitForFeed(const std::string& streamId) const {
    json feed;
    waitFor([&] { return !(feed = feedOf(streamId)).is_null(); });
    return feed;
  }
  // The stream `listener` was told of last, once Janus has its feed.
  std::string waitForAddedStream(const RoomHarness& listener) const {
    std::string streamId;
    waitFor([&] {
      for (const std::string& event : listener.signallingEvents())
        if (event.rfind("add:", 0) == 0) streamId = event.substr(4);
      return !streamId.empty() && feedExists(streamId);
    });
    return feedExists(streamId) ? streamId : "";
  }

  // Janus's own view of a publisher's handle: ICE and DTLS up.
  void expectHandleUp(const std::string& streamId) const {
    json handle;
    const bool up = waitFor([&] {
      for (const json& h : call("GET", "media/handles"))
        if (text(h, "streamId") == streamId) handle = h;
      const std::string ice = text(handle, "ice_state");
      return (ice == "connected" || ice == "ready") && text(handle, "dtls_state") == "connected";
    });
    EXPECT_TRUE(up) << "janus handle of " << streamId << ": " << handle.dump();
    if (up) {
      std::printf("[ figures  ] janus handle of %s: ice %s, dtls %s as %s\n", streamId.c_str(),
                  text(handle, "ice_state").c_str(), text(handle, "dtls_state").c_str(),
                  text(handle, "dtls_role").c_str());
    }
  }

  // The end of Janus's own log, for failure messages.
  std::string janusLogTail() const {
    const json health = call("GET", "media/health");
    const std::string log = testsupport::readFileBytes(text(member(health, "janus"), "log_file"));
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }

  // GStreamer's webrtcbin subscribing a Janus feed, its files in the scratch directory.
  std::unique_ptr<testsupport::GstFeedSubscriber> watchFeed(
      const json& feed, const std::string& name, const testsupport::GstFeedSubscriber::Options& options = {}) const {
    testsupport::GstFeedSubscriber::Feed target;
    target.janusHttpUrl = call("GET", "media/feeds").at("janus").at("http_url").get<std::string>();
    target.room = feed.at("room").get<int64_t>();
    target.feed = feed.at("feed").get<int64_t>();
    std::string why;
    auto subscriber = testsupport::GstFeedSubscriber::start(target, dir_, name, &why, options);
    EXPECT_TRUE(subscriber) << why;
    return subscriber;
  }

  // A relay's path (`which`: {"streamId": …} or {"subscriptionId": …}) cut
  // both ways until `callback` reports a retry, at most kLostBound, then
  // restored.
  struct Cut {
    bool lost = false;
    double lostAfterS = 0;
    std::chrono::steady_clock::time_point restoredAt;
  };
  Cut cutUntilRetry(const json& which, const RecordingRoomCallback& callback) const {
    Cut cut;
    const json block = call("POST", "media/block", which);
    EXPECT_TRUE(block.contains("table")) << block.dump();
    if (!block.contains("table")) return cut;
    const auto cutAt = std::chrono::steady_clock::now();
    cut.lost = waitFor([&] { return callback.count("onMediaConnectionRetry") > 0; }, kLostBound);
    cut.lostAfterS = std::chrono::duration<double>(std::chrono::steady_clock::now() - cutAt).count();
    const json unblock = call("POST", "media/unblock", which);
    cut.restoredAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(unblock.value("removed", false)) << unblock.dump();
    EXPECT_TRUE(cut.lost) << ::testing::PrintToString(callback.descriptions());
    if (cut.lost) std::printf("[ figures  ] media loss reported %.1f s after the path was cut\n", cut.lostAfterS);
    return cut;
  }

 private:
  std::string skip_;
  std::string problem_;
  std::filesystem::path dir_;
  std::unique_ptr<testsupport::ReferenceServer> service_;
};

// A fixture's shared part: the suite's service (made by the suite's
// SetUpTestSuite with makeRoom), skipped or failed in SetUp, reset per test.
class JanusTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete room_;
    room_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(room_, nullptr);
    if (!room_->skip().empty()) GTEST_SKIP() << room_->skip();
    ASSERT_TRUE(room_->problem().empty()) << room_->problem();
    room_->server()->reset();
  }

  static JanusRoomService& room() { return *room_; }
  static testsupport::ReferenceServer* service() { return room_->server(); }
  static const std::filesystem::path& dir() { return room_->dir(); }

  inline static JanusRoomService* room_ = nullptr;
  // Outlives every thread of the test, which the harnesses join.
  net::loop_test::LogCapture log_{kLogInfo};
};

}  // namespace mervo::testing::janus
