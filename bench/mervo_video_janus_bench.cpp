// Capture to decoded picture over Janus: one room harness publishes the test
// camera (640x360, 15 fps) on the real engine, a second harness subscribes
// the feed through the reference signalling service and Janus's videoroom in
// a network namespace, and each picture reaching its remote video source is
// paired with its source by the number coded in its corner; the figure is
// the time from the source's capture to that arrival. Beside it, in the same
// run and on the same feed, GStreamer's webrtcbin subscriber (rtph264depay,
// avdec_h264) stamps its decoded pictures, as the reference. A third
// receiver, a second SDK subscriber with the decoder choice that renders
// straight from the decoding thread (decode type 1), shows what the default
// path's render smoothing holds each picture for: its render time, the
// jitter delay plus the decode time past the expected arrival.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/core/testing/test_camera_video_consumer.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/i420_frame_file.h"
#include "tests/support/program.h"
#include "tests/support/reference_server.h"

namespace {

using nlohmann::json;
using mervo::testing::RoomHarness;
using mervo::testing::RoomHarnessOptions;
using mervo::testing::TestCameraVideoConsumer;
using mervo::testing::VideoTestPattern;
using testsupport::GstFeedSubscriber;
using testsupport::ReferenceServer;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kService = "rtc_signalling_service.py";
constexpr const char* kNoNetnsMarker = "no private network namespace";
constexpr int kFps = VideoTestPattern::kFramesPerSecond;
// The camera's big layer: 640x360.
constexpr int kBigResolution = 108;
// The first second at either receiver is start-up (key-frame wait, first
// retransmissions), not the steady latency.
constexpr int64_t kWarmUpPictures = kFps;
// Ten seconds of pictures measured per repetition.
constexpr int64_t kMeasuredPictures = 10 * kFps;
constexpr double kPairedTolerance = 0.05;
constexpr const char* kSinkId = "video-janus-latency-bench";
// Bounds against a hang; nothing here is a measured duration.
constexpr auto kSafetyBound = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(20);

constexpr char kP50[] = "capture to decoded p50 (ms)";
constexpr char kP95[] = "capture to decoded p95 (ms)";
constexpr char kDirectP50[] = "render direct: capture to decoded p50 (ms)";
// Decode type 1: decoder choice 2, whose channel renders without smoothing.
constexpr mervo::VideoDecodeType kRenderDirectDecodeType = 1;

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(80, kP50, "gst", "");
  // The project aims at 100 ms p95 over Janus on loopback.
  mervo_bench::FigureTable::instance().define(81, kP95, "gst", "< 100 ms");
  mervo_bench::FigureTable::instance().define(82, kDirectP50, "gst", "");
  return true;
}();

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kSafetyBound) {
  const auto deadline = SteadyClock::now() + bound;
  while (!done()) {
    if (SteadyClock::now() > deadline) return done();
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

std::string text(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

std::string skipReason() {
  if (!testsupport::programOnPath("janus") && ::access("/usr/bin/janus", X_OK) != 0)
    return "janus is not installed (Debian package janus)";
  if (::geteuid() != 0) return "network namespaces need root";
  if (!testsupport::programOnPath("gst-inspect-1.0")) return "gst-inspect-1.0 is not installed";
  for (const char* element : {"webrtcbin", "avdec_h264"}) {
    int code = -1;
    testsupport::programOutput({"gst-inspect-1.0", element}, &code);
    if (code != 0) return std::string("GStreamer element ") + element + " is missing";
  }
  return {};
}

// The service with Janus, started once for every repetition.
class Service {
 public:
  Service() : unavailable_(skipReason()) {
    if (!unavailable_.empty()) return;
    dir_ = std::filesystem::temp_directory_path() / ("corandel-video-janus-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    try {
      server_ = ReferenceServer::start(kService, {"--janus", "--janus-netns", "--janus-plugin", "videoroom"});
    } catch (const std::runtime_error& error) {
      unavailable_ = std::string(error.what()).find(kNoNetnsMarker) != std::string::npos
                         ? error.what()
                         : std::string("the signalling service with Janus did not start: ") + error.what();
    }
  }
  ~Service() {
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  static Service& instance() {
    static Service service;
    return service;
  }
  ReferenceServer& server() { return *server_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Why there is no service; empty when there is.
  const std::string& unavailable() const { return unavailable_; }

 private:
  std::string unavailable_;
  std::filesystem::path dir_;
  std::unique_ptr<ReferenceServer> server_;
};

// The first arrival of every numbered picture at a remote video source, on
// the steady clock the camera stamps its captures with. The source may
// finish a delivery after the entry is removed, so the entry shares what it
// writes to.
class ArrivalSink {
 public:
  ArrivalSink() : seen_(std::make_shared<Seen>()) {}
  ~ArrivalSink() { detach(); }
  ArrivalSink(const ArrivalSink&) = delete;
  ArrivalSink& operator=(const ArrivalSink&) = delete;

  void attach(std::shared_ptr<mervo::RemoteVideoSource> source) {
    source_ = std::move(source);
    source_->SetPushMediaDataCb([seen = seen_](const mervo::VideoFrame* frame) { seen->add(*frame); }, kSinkId,
                                false);
  }
  void detach() {
    if (!source_) return;
    source_->RemovePushMediaDataCb(kSinkId);
    source_.reset();
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    return seen_->arrivalUs.size();
  }
  // Frame number → arrival (steady µs), in arrival order.
  std::vector<std::pair<uint32_t, int64_t>> arrivals() const {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    return seen_->order;
  }
  size_t unreadable() const {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    return seen_->unreadable;
  }

 private:
  struct Seen {
    // On the engine's decoding thread; the stamp is taken before the code is read.
    void add(const mervo::VideoFrame& frame) {
      const int64_t nowUs =
          std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
      const size_t bytes = VideoTestPattern::i420Size(frame.width_, frame.height_);
      std::optional<uint32_t> number;
      if (frame.format_ == mervo::kVideoFormatI420 && frame.data_ && static_cast<size_t>(frame.length_) >= bytes)
        number = VideoTestPattern::decodeNumber(frame.data_, frame.width_, frame.height_);
      std::lock_guard<std::mutex> lock(mutex);
      if (!number) {
        ++unreadable;
        return;
      }
      if (arrivalUs.emplace(*number, nowUs).second) order.emplace_back(*number, nowUs);
    }
    std::mutex mutex;
    std::map<uint32_t, int64_t> arrivalUs;
    std::vector<std::pair<uint32_t, int64_t>> order;
    size_t unreadable = 0;
  };
  const std::shared_ptr<Seen> seen_;
  std::shared_ptr<mervo::RemoteVideoSource> source_;
};

struct Percentiles {
  size_t paired = 0;
  double p50 = 0, p95 = 0, max = 0;
};
// Nearest-rank percentiles of latencies in ms.
Percentiles percentiles(std::vector<double> ms) {
  Percentiles p;
  p.paired = ms.size();
  if (ms.empty()) return p;
  std::sort(ms.begin(), ms.end());
  const auto rank = [&](double q) {
    const size_t r = static_cast<size_t>(std::ceil(q * static_cast<double>(ms.size())));
    return ms[std::clamp<size_t>(r, 1, ms.size()) - 1];
  };
  p.p50 = rank(0.50);
  p.p95 = rank(0.95);
  p.max = ms.back();
  return p;
}

RoomHarnessOptions options(ReferenceServer* server, const std::string& roomId, const std::string& userId) {
  RoomHarnessOptions o;
  o.roomId = roomId;
  o.userId = userId;
  o.server = server;
  o.mediaSecurity = true;
  o.secureType = mervo::kSecureTypeOpenssl;
  o.transportPolicy = mervo::udp_tcp;
  return o;
}

json feedOf(ReferenceServer& server, const std::string& streamId) {
  const json feeds = server.call("GET", "media/feeds");
  for (const json& feed : feeds.at("feeds"))
    if (text(feed, "streamId") == streamId) return feed;
  return json();
}

// The stream the listener was told of, once Janus has its feed.
std::string waitForAddedStream(ReferenceServer& server, const RoomHarness& listener) {
  std::string streamId;
  waitFor([&] {
    for (const std::string& event : listener.signallingEvents())
      if (event.rfind("add:", 0) == 0) streamId = event.substr(4);
    return !streamId.empty() && !feedOf(server, streamId).is_null();
  });
  return !streamId.empty() && !feedOf(server, streamId).is_null() ? streamId : "";
}

// One repetition: both receivers on one feed, the figures of each, or the
// reason there are none.
struct Measured {
  Percentiles ours, direct, reference;
  size_t unreadable = 0;
  std::string failure;
  // The failure is a receiver that decoded too little, not the set-up.
  bool sideShort = false;
};

Measured measure(ReferenceServer& server, const std::filesystem::path& dir, int round) {
  Measured result;
  const std::string room = "room-latency-" + std::to_string(round);
  server.reset();
  RoomHarness listener(options(&server, room, "alice"));
  RoomHarness speaker(options(&server, room, "bob"));
  RoomHarness directListener(options(&server, room, "carol"));
  auto camera = std::make_shared<TestCameraVideoConsumer>();
  const auto fail = [&](const std::string& why) {
    result.failure = why;
    directListener.shutdown();
    listener.shutdown();
    speaker.shutdown();
    camera->stop();
    return result;
  };
  if (!listener.start()) return fail("listener: " + listener.error());
  if (!speaker.start()) return fail("speaker: " + speaker.error());
  if (!directListener.start()) return fail("second listener: " + directListener.error());
  camera->start();
  int64_t publishId = 0;
  {
    mervo::VideoPublisherConfig config = speaker.videoPublisherConfig(camera);
    config.encodeParam.resolution = kBigResolution;
    config.encodeParam.frameRate = kFps;
    // The record holds the signalling client, which the harness must own alone at its end.
    publishId = speaker.createVideoPublication(config);
  }
  if (publishId == 0) return fail("no camera publication");
  if (!speaker.onVideoPublication(publishId, [](mervo::VideoPublisher& p) { p.publish(); }))
    return fail("publish did not run");
  if (!waitFor([&] { return speaker.callback()->count("onPubMediaFirstConnected") > 0; }))
    return fail("the camera publication did not connect");
  const std::string streamId = waitForAddedStream(server, listener);
  if (streamId.empty()) return fail("no Janus feed of the camera");

  GstFeedSubscriber::Feed target;
  const json feed = feedOf(server, streamId);
  target.janusHttpUrl = server.call("GET", "media/feeds").at("janus").at("http_url").get<std::string>();
  target.room = feed.at("room").get<int64_t>();
  target.feed = feed.at("feed").get<int64_t>();
  GstFeedSubscriber::Options pictures;
  pictures.video = true;
  std::string why;
  std::unique_ptr<GstFeedSubscriber> reference =
      GstFeedSubscriber::start(target, dir, "latency-" + std::to_string(round), &why, pictures);
  if (!reference) return fail("GStreamer subscriber: " + why);

  const int64_t subscribeId = listener.subscribeVideo(listener.videoSubscriberConfig("bob", streamId));
  if (subscribeId == 0) return fail("no camera subscription");
  const std::shared_ptr<mervo::RemoteVideoSource> source =
      mervo::MediaRegistry::GetInstance().getRemoteVideoSource(mervo::makeRemoteSourceKey("alice", streamId));
  if (!source) return fail("no remote video source");
  ArrivalSink sink;
  sink.attach(source);
  int64_t directId = 0;
  {
    mervo::VideoSubscriberConfig config = directListener.videoSubscriberConfig("bob", streamId);
    config.decodeType = kRenderDirectDecodeType;
    // The record holds the signalling client, which the harness must own alone at its end.
    directId = directListener.subscribeVideo(config);
  }
  if (directId == 0) return fail("no render-direct camera subscription");
  const std::shared_ptr<mervo::RemoteVideoSource> directSource =
      mervo::MediaRegistry::GetInstance().getRemoteVideoSource(mervo::makeRemoteSourceKey("carol", streamId));
  if (!directSource) return fail("no remote video source of the render-direct subscription");
  ArrivalSink directSink;
  directSink.attach(directSource);

  const int64_t wanted = kWarmUpPictures + kMeasuredPictures;
  const bool oursDone = waitFor([&] { return static_cast<int64_t>(sink.count()) >= wanted; });
  const bool directDone = waitFor([&] { return static_cast<int64_t>(directSink.count()) >= wanted; });
  const bool referenceDone = reference->waitForVideoFrames(wanted, kSafetyBound);
  sink.detach();
  directSink.detach();
  reference->stop();
  result.sideShort = !oursDone || !directDone || !referenceDone;
  if (!oursDone) return fail("the SDK subscriber decoded " + std::to_string(sink.count()) + " pictures");
  if (!directDone)
    return fail("the render-direct SDK subscriber decoded " + std::to_string(directSink.count()) + " pictures");
  if (!referenceDone) return fail("the GStreamer subscriber decoded too few pictures: " + reference->log());

  // The camera's captures, on the steady clock (µs) and the wall clock (ms).
  const auto latencies = [&](const ArrivalSink& arrived) {
    std::vector<double> ms;
    const auto arrivals = arrived.arrivals();
    for (size_t i = static_cast<size_t>(kWarmUpPictures); i < arrivals.size(); ++i) {
      const int64_t capturedUs = camera->capturedAtUs(arrivals[i].first);
      if (capturedUs >= 0) ms.push_back(static_cast<double>(arrivals[i].second - capturedUs) / 1000.0);
    }
    return percentiles(std::move(ms));
  };
  result.ours = latencies(sink);
  result.direct = latencies(directSink);
  result.unreadable = sink.unreadable() + directSink.unreadable();

  std::vector<double> theirs;
  const std::optional<testsupport::I420FrameFile> decoded = reference->pictures(&why);
  if (!decoded) return fail("GStreamer's pictures: " + why);
  std::map<uint32_t, bool> seen;
  for (size_t i = static_cast<size_t>(kWarmUpPictures); i < decoded->size(); ++i) {
    const testsupport::I420FrameEntry& entry = decoded->entries()[i];
    const std::vector<uint8_t> planes = decoded->read(i);
    if (planes.empty()) continue;
    const std::optional<uint32_t> number = VideoTestPattern::decodeNumber(planes.data(), entry.width, entry.height);
    if (!number || !seen.emplace(*number, true).second) continue;
    const int64_t capturedMs = camera->capturedAtUnixMs(*number);
    if (capturedMs >= 0) theirs.push_back(static_cast<double>(entry.arrivalUnixMs - capturedMs));
  }
  result.reference = percentiles(std::move(theirs));

  directListener.unsubscribeVideo(directId);
  listener.unsubscribeVideo(subscribeId);
  speaker.unpublishVideo(publishId);
  speaker.shutdown();
  directListener.shutdown();
  listener.shutdown();
  camera->stop();
  return result;
}

void BM_CaptureToDecodedOverJanus(benchmark::State& state) {
  Service& s = Service::instance();
  if (!s.unavailable().empty()) {
    state.SkipWithError(s.unavailable().c_str());
    return;
  }
  // The engine's and the harness's informational lines would bury the figures.
  mervo::logSetLevel(mervo::kLogError);
  static int round = 0;
  for (auto _ : state) {
    const Measured m = measure(s.server(), s.dir(), round++);
    if (m.sideShort) {
      for (const char* figure : {kP50, kP95, kDirectP50}) mervo_bench::DifferentWork(state, figure, m.failure);
      return;
    }
    if (!m.failure.empty()) {
      state.SkipWithError(m.failure.c_str());
      return;
    }
    // The receivers decode the same feed for as long; they may part by the
    // few pictures each gets before or after the wait for the others.
    const struct {
      const char* figure;
      const Percentiles& ours;
    } compared[] = {{kP50, m.ours}, {kP95, m.ours}, {kDirectP50, m.direct}};
    bool same = true;
    for (const auto& row : compared) {
      same = mervo_bench::SameWork(state, row.figure,
                                   {{"pictures paired with their capture", double(row.ours.paired),
                                     double(m.reference.paired), kPairedTolerance}}) &&
             same;
    }
    if (!same) return;
    state.counters["p50_ms"] = m.ours.p50;
    state.counters["p95_ms"] = m.ours.p95;
    state.counters["max_ms"] = m.ours.max;
    state.counters["paired"] = static_cast<double>(m.ours.paired);
    state.counters["direct_p50_ms"] = m.direct.p50;
    state.counters["direct_p95_ms"] = m.direct.p95;
    state.counters["direct_paired"] = static_cast<double>(m.direct.paired);
    state.counters["gst_p50_ms"] = m.reference.p50;
    state.counters["gst_p95_ms"] = m.reference.p95;
    state.counters["gst_max_ms"] = m.reference.max;
    state.counters["gst_paired"] = static_cast<double>(m.reference.paired);
    state.counters["p95_ratio"] = m.reference.p95 > 0 ? m.ours.p95 / m.reference.p95 : 0.0;
    std::fprintf(stdout,
                 "\ncapture to decoded over Janus, 640x360 at %d fps: SDK p50 %.1f ms, p95 %.1f ms, max %.1f ms "
                 "(%zu paired, %zu unreadable); SDK rendering direct p50 %.1f ms, p95 %.1f ms (%zu paired); "
                 "GStreamer p50 %.1f ms, p95 %.1f ms, max %.1f ms (%zu paired); p95 ratio %.3f\n",
                 kFps, m.ours.p50, m.ours.p95, m.ours.max, m.ours.paired, m.unreadable, m.direct.p50, m.direct.p95,
                 m.direct.paired, m.reference.p50,
                 m.reference.p95, m.reference.max, m.reference.paired,
                 m.reference.p95 > 0 ? m.ours.p95 / m.reference.p95 : 0.0);
    mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
    table.addOurs(kP50, m.ours.p50);
    table.addReference(kP50, m.reference.p50);
    table.addOurs(kP95, m.ours.p95);
    table.addReference(kP95, m.reference.p95);
    table.addOurs(kDirectP50, m.direct.p50);
    table.addReference(kDirectP50, m.reference.p50);
  }
}
BENCHMARK(BM_CaptureToDecodedOverJanus)->Iterations(1)->Repetitions(mervo_bench::kRepetitions)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
