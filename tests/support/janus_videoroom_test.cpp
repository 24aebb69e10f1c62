// Black-box proof of the signalling service's videoroom mode without our SDK: a
// GStreamer webrtcbin publisher speaks the service's JSON-RPC "publish", reaches
// Janus through the service's check-answering relay, and an independent webrtcbin
// subscriber of the Janus feed hears the speech; a loss rule on the relay port
// stops the flow and removing it lets it resume. A webrtcbin subscriber that offers, as
// our SDK does, subscribes through the service and hears the same speech.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/loopback_http.h"
#include "tests/support/program.h"
#include "tests/support/reference_server.h"
#include "tests/support/videoroom_service.h"

namespace testsupport {
namespace janus_videoroom_test {

using nlohmann::json;

// Spoken once by espeak-ng into the file the publishers play. Offsets in correlate() wrap round
// its length, so the text may be shorter than a test's run time.
constexpr const char* kSpeech =
    "The quick brown fox jumps over the lazy dog. Seven silver swans swam south in the summer sun.";
// Must stay equal to the rate sox is told to write and to that of the recordings: sample counts,
// clock offsets and the reduced rate in correlate() are all worked out from it.
constexpr int kRate = 48000;
constexpr int kDecimation = 6;  // correlation at 8 kHz, where speech has its energy
// At the reduced rate of 8000 Hz this window is 3000 * 8000 / 1000 = 24000 samples, and the search
// below covers 2400 samples to either side of the expected place.
constexpr int kWindowMs = 3000;
constexpr int kLagSearchMs = 300;
// The head of a recording is left out of the comparison, so sound from the first moments of the
// stream does not weigh on the result.
constexpr int kRecordStartMs = 500;
// The measure is divided by the energy of both signals, so loudness plays no part: 1 is the same
// shape at any volume, and unrelated sound lies near 0.
constexpr double kMinCorrelation = 0.7;
constexpr int kPacketsPerSecond = 50;  // 20 ms Opus frames
// Only against hangs; nothing here is a measured duration.
constexpr auto kSafetyBound = std::chrono::seconds(20);
// Also the most by which a wait overshoots its bound, apart from the time the condition itself
// takes.
constexpr auto kPoll = std::chrono::milliseconds(100);
// The participants rewrite their status once a second; a stall must outlast two rewrites.
constexpr auto kDrain = std::chrono::milliseconds(1500);
// At 50 packets a second a path that was still open would add about 125 packets in this time, so
// an unchanged count is clear proof of a stall.
constexpr auto kStallHold = std::chrono::milliseconds(2500);

// Tests the condition before the clock, so it is tried at least once, and once more after the last
// sleep even if the bound passed meanwhile. The steady clock keeps a change of the system time
// from cutting a wait short. A condition may also store what it fetched, as the waits for a feed
// do.
bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Parsing without exceptions yields a discarded value for text that is not JSON, such as a status
// file caught half written. That value is not an object, so text() and statusValue() report the
// member as absent and a polling test simply tries again.
json readJson(const std::filesystem::path& path) {
  return json::parse(readFileBytes(path), nullptr, false);
}

// Mono 16-bit PCM samples of a WAV file; empty when it is not one.
std::vector<int16_t> readMonoWav(const std::filesystem::path& path) {
  // The file is read once, so a recording that is still growing is judged by one consistent copy
  // of its bytes.
  const std::string bytes = readFileBytes(path);
  std::vector<int16_t> samples;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return samples;
  // Copies the bytes as they lie, which reads the little-endian fields of a WAV file correctly on
  // a little-endian host. Neither reader checks bounds; the conditions around their calls do.
  auto u32 = [&bytes](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&bytes](size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  // Set by the "fmt " chunk, so samples count only when that chunk came first. The sample rate is
  // not looked at: callers must pass 48 kHz files.
  bool pcm16Mono = false;
  // Walks the chunks instead of assuming a 44-byte header, since other chunks may stand before the
  // samples. The condition guarantees the 8 bytes of name and size that are read next.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = u32(at + 4);
    const size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      pcm16Mono = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
    } else if (id == "data" && pcm16Mono) {
      // The size in the header may exceed what is in the file, so the count is clipped to the
      // bytes present. Halving drops an odd last byte: 7 bytes give 3 samples.
      const size_t usable = std::min(size, bytes.size() - body) / 2;
      samples.resize(usable);
      std::memcpy(samples.data(), bytes.data() + body, usable * 2);
      return samples;
    }
    // Chunks are padded to an even length and the padding is not part of the size. A chunk of 5
    // bytes moves the position by 6 past its body start; without this the next name would be read
    // one byte off.
    at = body + size + (size & 1);
  }
  return samples;
}

// Averages each group of 6 samples into one, which also dampens the high frequencies that would
// otherwise fold into the 8 kHz signal. Up to 5 samples at the end are dropped: 48005 samples give
// 8000 values.
std::vector<double> decimated(const std::vector<int16_t>& samples) {
  std::vector<double> out(samples.size() / kDecimation);
  for (size_t i = 0; i < out.size(); ++i) {
    double sum = 0;
    for (int k = 0; k < kDecimation; ++k) sum += samples[i * kDecimation + k];
    out[i] = sum / kDecimation;
  }
  return out;
}

struct Peak {
  // Below any value a real comparison is asked to reach, so a recording too short to compare fails
  // the test's threshold without a case of its own.
  double correlation = -1;
  int lagMs = 0;
};

// Normalised cross-correlation of a window of what was heard against the looped
// source, around where the clocks put it (`expectedOffset`, source samples at 48 kHz).
Peak correlate(const std::vector<int16_t>& source, const std::vector<int16_t>& heard, int64_t expectedOffset) {
  const std::vector<double> ref = decimated(source);
  const std::vector<double> got = decimated(heard);
  const int rate = kRate / kDecimation;
  // With the constants above, start is 4000 and length 24000, so the recording needs 28000 reduced
  // samples, which is 168000 at 48 kHz or 3.5 seconds.
  const size_t start = static_cast<size_t>(kRecordStartMs) * rate / 1000;
  const size_t length = static_cast<size_t>(kWindowMs) * rate / 1000;
  Peak best;
  if (ref.empty() || got.size() < start + length) return best;
  double energy = 0;
  // The heard window stays put while the source slides past it, so its energy is summed once; the
  // source's energy changes with the lag and is summed anew for each.
  for (size_t i = 0; i < length; ++i) energy += got[start + i] * got[start + i];
  // The window begins 4000 samples into the recording, so the source position moves on by the same
  // amount. An offset of 12000 at 48 kHz gives 12000 / 6 + 4000 = 6000.
  const int64_t base = expectedOffset / kDecimation + static_cast<int64_t>(start);
  const int maxLag = kLagSearchMs * rate / 1000;
  const auto n = static_cast<int64_t>(ref.size());
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double dot = 0;
    double refEnergy = 0;
    for (size_t i = 0; i < length; ++i) {
      // The source is played in a loop, so positions wrap round its length. In C++ the remainder
      // of a negative number is negative, hence the second step: with n = 10, position -3 gives
      // -3, then 7, then 7.
      const double r = ref[static_cast<size_t>((((base + lag + static_cast<int64_t>(i)) % n) + n) % n)];
      dot += got[start + i] * r;
      refEnergy += r * r;
    }
    // The small term keeps the divisor above zero when either side is silent; the result is then
    // 0, not NaN.
    const double c = dot / std::sqrt(energy * refEnergy + 1e-9);
    // Whole milliseconds, cut towards zero: a lag of 2400 samples is 300 ms, one of 4 samples is
    // shown as 0.
    if (c > best.correlation) best = {c, lag * 1000 / rate};
  }
  return best;
}

// A text member, empty when it is missing or not a text (json::value throws on null).
std::string text(const json& object, const char* key) {
  // The order matters: operator[] on a const object must not be used with a missing key, and a
  // null or discarded value is turned away by is_object() first.
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

// Returns whole lines in SDP order without the carriage return, so tests can compare the complete
// list and notice an extra candidate or a changed order.
std::vector<std::string> candidateLines(const std::string& sdp) {
  std::vector<std::string> lines;
  std::stringstream in(sdp);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("a=candidate:", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Returns the reason to skip, or an empty text when the tests can run. Janus and nft are also
// looked for at fixed paths, as they may be installed outside the PATH of the caller.
std::string missingTool() {
  if (findOnPath("janus").empty() && ::access("/usr/bin/janus", X_OK) != 0) return "janus is not installed";
  if (::geteuid() != 0) return "network namespaces need root";
  if (findOnPath("nft").empty() && ::access("/usr/sbin/nft", X_OK) != 0) return "nft is not installed (nftables)";
  for (const char* tool : {"gst-inspect-1.0", "espeak-ng", "sox"}) {
    if (findOnPath(tool).empty()) return std::string(tool) + " is not installed";
  }
  for (const char* element : {"webrtcbin", "nicesrc"}) {
    // Starts as a failure, so an inspection that never sets it counts as a missing element.
    int code = -1;
    programOutput({"gst-inspect-1.0", element}, &code);
    if (code != 0) return std::string("GStreamer element ") + element + " is missing";
  }
  return {};
}

// The static members belong to this base, yet googletest runs the suite set-up once for each
// derived suite too. Each suite therefore starts a service of its own, and tear-down must put the
// pointers back to null before the next suite begins.
class JanusVideoRoomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Empty means ready; otherwise it holds the reason that SetUp() prints for each test. An early
    // return below leaves service_ null, which is what SetUp() goes by.
    skip_ = new std::string(missingTool());
    if (!skip_->empty()) return;
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("corandel-videoroom-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    // Speech from espeak-ng, as 48 kHz mono for the publisher.
    const std::filesystem::path raw = *dir_ / "speech-raw.wav";
    // The second program reads the file the first one wrote, so the short-circuit keeps sox from
    // running when the speech could not be made.
    if (runProgram({"espeak-ng", "-w", raw.string(), kSpeech}, *dir_ / "tools.log") != 0 ||
        runProgram({"sox", raw.string(), "-r", "48000", "-c", "1", "-b", "16", source().string()},
                   *dir_ / "tools.log") != 0) {
      *skip_ = "espeak-ng or sox failed: " + readFileBytes(*dir_ / "tools.log");
      return;
    }
    // The fixture owns the raw pointer from here on and deletes it in tear-down. The reason text
    // is handed over so that a failed start can be explained in the skip message.
    service_ = startVideoRoomService(skip_).release();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    // The directory is unset when a tool was missing, because set-up returned before creating it.
    if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
    delete skip_;
    skip_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp() keeps the test body from running, so test bodies may use service_ without
    // checking it.
    if (service_ == nullptr) GTEST_SKIP() << *skip_;
    resetVideoRoomService(*service_);
  }

  static std::filesystem::path source() { return *dir_ / "speech.wav"; }
  static std::filesystem::path file(const std::string& name) { return *dir_ / name; }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value;
  // callers assert on the pointer. The name also forms the status, log and recording file names in
  // the directory the suite shares, so it must differ between tests, or old files could satisfy a
  // wait.
  std::unique_ptr<BackgroundProgram> participant(const std::vector<std::string>& args, const std::string& name) {
    auto program = startParticipant(*dir_, args, name);
    EXPECT_TRUE(program) << name;
    return program;
  }

  // Asks the service anew on each call and returns null when the stream has no feed, so it can be
  // polled both for a feed to appear and to check that it has gone.
  json feedOf(const std::string& streamId) {
    const json feeds = service_->call("GET", "media/feeds");
    for (const json& feed : feeds.at("feeds")) {
      if (text(feed, "streamId") == streamId) return feed;
    }
    return nullptr;
  }

  // Returns null when the subscription is not listed. Calling at() on that null throws, so tests
  // wait for the entry before they read its members.
  json subscriptionOf(const std::string& subscriptionId) {
    const json listed = service_->call("GET", "media/subscriptions");
    for (const json& entry : listed.at("subscriptions")) {
      if (text(entry, "subscriptionId") == subscriptionId) return entry;
    }
    return nullptr;
  }

  // The sessions Janus itself holds, asked of its admin API.
  bool janusHolds(int64_t session) {
    const json sessions = service_->call("GET", "media/subscriptions").at("janus_sessions");
    // The comparison is by JSON value, where a signed number equals an unsigned one of the same
    // value, so it does not matter how the reply was parsed.
    return std::find(sessions.begin(), sessions.end(), json(session)) != sessions.end();
  }

  json answerEntry(const std::string& id) { return mediaAnswerOf(*service_, id); }

  std::unique_ptr<BackgroundProgram> publishSpeech(const std::string& user, const std::string& streamId,
                                                   const std::string& name) {
    return participant({"publish", "--service", serviceUrl(), "--room-id", "room-1", "--user-id", user,
                        "--stream-id", streamId, "--wav", source().string()},
                       name);
  }

  // The user id is made from the participant's name, so subscribers with different names are
  // different users. The extra arguments come last and let a test add options such as a layer.
  std::unique_ptr<BackgroundProgram> offerSubscribe(const std::string& publisher, const std::string& streamId,
                                                    const std::string& subscriptionId, const std::string& name,
                                                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"offer-subscribe", "--service", serviceUrl(), "--room-id", "room-1",
                                     "--user-id", "sub-" + name, "--publisher-id", publisher, "--stream-id",
                                     streamId, "--subscription-id", subscriptionId, "--wav",
                                     file(name + ".wav").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return participant(args, name);
  }

  static std::string serviceUrl() { return "ws://127.0.0.1:" + std::to_string(service_->port()) + "/crovik"; }

  // Gives -1 for a missing or unreadable status, a missing key or a value that is not a number.
  // Counts start at 0, so a wait for a minimum just goes on.
  static int64_t statusValue(const std::string& name, const char* key) {
    const json status = readJson(file(name + ".json"));
    return status.is_object() && status.value(key, json()).is_number() ? status[key].get<int64_t>() : -1;
  }

  std::string logs(const std::string& name) { return readFileBytes(file(name + ".log")); }

  static ReferenceServer* service_;
  static std::string* skip_;
  static std::filesystem::path* dir_;
};

ReferenceServer* JanusVideoRoomTest::service_ = nullptr;
std::string* JanusVideoRoomTest::skip_ = nullptr;
std::filesystem::path* JanusVideoRoomTest::dir_ = nullptr;

struct TransportCase {
  const char* name;
  const char* transport;  // what the publisher's ICE may use of the relay's two candidates
};

class JanusVideoRoomPathTest : public JanusVideoRoomTest, public ::testing::WithParamInterface<TransportCase> {};

// Follows one stream through its life: the answer the publisher got, what Janus saw, the sound at
// the far end, a cut and restored path, and the end of the feed. Later steps build on earlier
// ones, so ASSERT is used where going on would make no sense.
TEST_P(JanusVideoRoomPathTest, SpeechReachesAnIndependentSubscriberAndStopsWhileThePathIsCut) {
  const std::string streamId = std::string("stream-") + GetParam().name;
  const std::string pub = std::string("pub-") + GetParam().name;
  const std::string sub = std::string("sub-") + GetParam().name;
  const std::string url = "ws://127.0.0.1:" + std::to_string(service_->port()) + "/crovik";
  auto publisher = participant({"publish", "--service", url, "--room-id", "room-1", "--user-id", "alice",
                                "--stream-id", streamId, "--transport", GetParam().transport, "--wav",
                                source().string()},
                               pub);
  ASSERT_TRUE(publisher);
  json feed;
  // Keeps the entry that ended the wait, so feed is the very snapshot that was found to be
  // non-null.
  ASSERT_TRUE(waitFor([&] { return !(feed = feedOf(streamId)).is_null(); })) << logs(pub);

  // The answer the publisher got: the relay's two candidates on one port, in place of Janus's.
  const json media = service_->call("GET", "media/health");
  const std::string host = media.at("host_address").get<std::string>();
  const int relayPort = feed.at("relay").at("port").get<int>();
  json answer;
  // Answers are listed by id, which for a publisher is its stream. If none matches, answer stays
  // null and the assertion below fails cleanly.
  for (const json& entry : service_->call("GET", "media/answers")) {
    if (text(entry, "id") == streamId) answer = entry;
  }
  ASSERT_TRUE(answer.contains("answer")) << text(answer, "error");
  const std::string port = std::to_string(relayPort);
  const std::vector<std::string> expected = {
      "a=candidate:1 1 udp 2015363327 " + host + " " + port + " typ host",
      "a=candidate:2 1 tcp 1015021823 " + host + " " + port + " typ host tcptype passive"};
  // Comparing the whole list means a third candidate fails as well. UDP carries the higher
  // priority, so an agent free to use both prefers it.
  EXPECT_EQ(candidateLines(answer["answer"].get<std::string>()), expected);

  ASSERT_TRUE(waitFor([&] { return text(readJson(file(pub + ".json")), "connection_state") == "connected"; }))
      << logs(pub);
  const json handles = service_->call("GET", "media/handles");
  // Only the publisher is connected yet, and the service was reset before the test, so a second
  // handle would be a leftover.
  ASSERT_EQ(handles.size(), 1u);
  // The DTLS state is fetched afresh because it can lag behind the publisher's own report. The
  // role, mode and remote SDP are read from the snapshot taken above.
  EXPECT_TRUE(waitFor([&] {
    const json h = service_->call("GET", "media/handles").at(0);
    return text(h, "dtls_state") == "connected";
  })) << text(service_->call("GET", "media/handles").at(0), "dtls_state");
  EXPECT_EQ(text(handles[0], "dtls_role"), "passive");
  EXPECT_EQ(text(handles[0], "ice_mode"), "lite");
  // What Janus got: the publisher's offer as an active DTLS side, reached at the relay.
  const std::string remote = text(handles[0], "remote_sdp");
  EXPECT_TRUE(std::regex_search(remote, std::regex("a=setup:active\\r?\\n")));
  const std::vector<std::string> offered = candidateLines(remote);
  // Needed before front(), which is undefined on an empty list.
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.front(), "a=candidate:1 1 udp 2130706431 " + host + " " + port + " typ host");

  // The subscriber talks to Janus alone, with what the feeds call tells.
  const json feeds = service_->call("GET", "media/feeds");
  auto subscriber = participant({"subscribe", "--janus", feeds.at("janus").at("http_url").get<std::string>(),
                                 "--room", std::to_string(feed.at("room").get<int64_t>()), "--feed",
                                 std::to_string(feed.at("feed").get<int64_t>()), "--wav", file(sub + ".wav").string()},
                                sub);
  ASSERT_TRUE(subscriber);
  // (500 + 3000 + 500) * 48000 / 1000 = 192000 samples, 4 seconds: half a second more than
  // correlate() needs.
  const int64_t wanted = static_cast<int64_t>(kRecordStartMs + kWindowMs + 500) * kRate / 1000;
  ASSERT_TRUE(waitFor([&] { return statusValue(sub, "samples") >= wanted; })) << logs(sub);

  const json relay = feedOf(streamId).at("relay");
  // Wrapped in a string because comparing two char pointers would compare addresses. The counters
  // of the chosen protocol show that the traffic really took that way.
  const char* used = std::string(GetParam().transport) == "tcp" ? "tcp" : "udp";
  EXPECT_GT(relay.at(used).at("checks_answered").get<int>(), 0) << relay.dump();
  EXPECT_GT(relay.at(used).at("to_janus").get<int>(), kPacketsPerSecond) << relay.dump();

  const std::vector<int16_t> heard = readMonoWav(file(sub + ".wav"));
  const std::vector<int16_t> spoken = readMonoWav(source());
  ASSERT_FALSE(spoken.empty());
  // How far into the source the first heard sample should be, from the wall clocks of two programs
  // on one machine. A difference of 250 ms is 250 * 48000 / 1000 = 12000 samples. The lag search
  // takes up the delay of the path and the coarseness of the clocks.
  const int64_t offset = (statusValue(sub, "first_sample_unix_ms") - statusValue(pub, "source_started_unix_ms")) *
                         kRate / 1000;
  const Peak peak = correlate(spoken, heard, offset);
  EXPECT_GE(peak.correlation, kMinCorrelation) << "lag " << peak.lagMs << " ms";
  RecordProperty("correlation", std::to_string(peak.correlation));
  RecordProperty("lag_ms", peak.lagMs);

  // The loss rule: both directions of the relay port, inside Janus's namespace.
  const json block = service_->call("POST", "media/block", {{"streamId", streamId}});
  EXPECT_EQ(block.at("udp_ports"), json::array({relayPort}));
  const json tables = service_->call("GET", "media/blocks").at("nft_tables");
  // The table is looked for among those nft lists, so the rule is known to be in place and not
  // merely promised by the reply.
  EXPECT_NE(std::find(tables.begin(), tables.end(), block.at("table")), tables.end()) << tables.dump();
  // Longer than one status period, so packets already under way have arrived and the count read
  // next was written after the cut.
  std::this_thread::sleep_for(kDrain);
  const int64_t before = statusValue(sub, "rtp_packets");
  const int64_t touched = statusValue(sub, "updated_unix_ms");
  std::this_thread::sleep_for(kStallHold);
  // A participant that hung would show a steady count too, so the stall counts only if its status
  // kept being rewritten.
  EXPECT_GT(statusValue(sub, "updated_unix_ms"), touched) << "the subscriber stopped reporting";
  EXPECT_EQ(statusValue(sub, "rtp_packets"), before) << "packets arrived through a cut path";

  const json unblock = service_->call("POST", "media/unblock", {{"streamId", streamId}});
  EXPECT_TRUE(unblock.value("removed", false));
  EXPECT_TRUE(service_->call("GET", "media/blocks").at("nft_tables").empty());
  // 100 packets beyond the stall, about two seconds of audio, so a few stragglers cannot pass for
  // a resumed flow.
  EXPECT_TRUE(waitFor([&] { return statusValue(sub, "rtp_packets") > before + 2 * kPacketsPerSecond; }))
      << "the flow did not resume: " << logs(sub);

  // The publisher's unpublish ends its Janus handle and feed.
  EXPECT_EQ(subscriber->stop(), 0) << logs(sub);
  EXPECT_EQ(publisher->stop(), 0) << logs(pub);
  // Asked once, without a wait: by the time the publisher's program has ended, its unpublish must
  // have taken effect.
  EXPECT_TRUE(feedOf(streamId).is_null());
  EXPECT_TRUE(service_->call("GET", "media/handles").empty());
}

// The case name becomes the end of the test name, where googletest allows no spaces or dashes. The
// tests also build stream and file names from it.
INSTANTIATE_TEST_SUITE_P(Transports, JanusVideoRoomPathTest,
                         ::testing::Values(TransportCase{"Udp", "udp"}, TransportCase{"Tcp", "tcp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Matches by prefix and returns whole lines, so a caller sees how often an attribute occurs as
// well as its value.
std::vector<std::string> sdpLines(const std::string& sdp, const std::string& prefix) {
  std::vector<std::string> lines;
  std::stringstream in(sdp);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// An absent line and an empty value both give an empty text. In the table below this hides
// nothing: the expected line is then the bare prefix, which does not equal an empty list of lines.
std::string firstValue(const std::string& sdp, const std::string& prefix) {
  const auto lines = sdpLines(sdp, prefix);
  return lines.empty() ? "" : lines.front().substr(prefix.size());
}

// Both the subscriber and Janus make an offer here, and the service gives each an answer built
// from the other's. The test compares those four descriptions first, then checks sound, loss and
// the end of the subscription.
TEST_F(JanusVideoRoomTest, OfferingSubscriberHearsTheSpeechThroughTheServiceUntilItUnsubscribes) {
  auto publisher = publishSpeech("alice", "stream-talk", "offer-pub");
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(waitFor([&] { return !feedOf("stream-talk").is_null(); })) << logs("offer-pub");
  auto subscriber = offerSubscribe("alice", "stream-talk", "sub-talk", "offer-sub");
  ASSERT_TRUE(subscriber);
  json subscription;
  ASSERT_TRUE(waitFor([&] { return !(subscription = subscriptionOf("sub-talk")).is_null(); })) << logs("offer-sub");
  EXPECT_EQ(subscription.at("feeds"), json::array({feedOf("stream-talk").at("feed")}));

  // Each side got the other's offer turned into an answer; only the roles are rewritten.
  const json entry = answerEntry("sub-talk");
  ASSERT_TRUE(entry.contains("answer")) << text(entry, "error");
  const std::string offer = text(entry, "offer");
  const std::string janusOffer = text(entry, "janus_offer");
  const std::string toJanus = text(entry, "janus_answer");
  const std::string toClient = text(entry, "answer");
  const std::string host = service_->call("GET", "media/health").at("host_address").get<std::string>();
  const std::string port = std::to_string(subscription.at("relay").at("port").get<int>());
  struct Expectation {
    // A reference to one of the local texts above, which outlive the loop, so the long
    // descriptions are not copied for each row.
    const std::string& sdp;
    const char* prefix;
    std::string value;
  };
  for (const Expectation& e : std::vector<Expectation>{
           {toJanus, "a=mid:", firstValue(janusOffer, "a=mid:")},
           {toJanus, "a=setup:", "active"},
           {toJanus, "a=ice-ufrag:", firstValue(offer, "a=ice-ufrag:")},
           {toJanus, "a=fingerprint:", firstValue(offer, "a=fingerprint:")},
           {toJanus, "a=recvonly", ""},
           {toClient, "a=mid:", firstValue(offer, "a=mid:")},
           {toClient, "a=setup:", "passive"},
           {toClient, "a=ice-ufrag:", firstValue(janusOffer, "a=ice-ufrag:")},
           {toClient, "a=fingerprint:", firstValue(janusOffer, "a=fingerprint:")},
           {toClient, "a=ssrc:", firstValue(janusOffer, "a=ssrc:")},
           {toClient, "a=sendonly", ""}}) {
    // Requires exactly one line per attribute. The mid must repeat that of the offer being
    // answered, while ICE name, fingerprint and SSRC come from the far side, so that the two ends
    // check each other and not the service.
    EXPECT_EQ(sdpLines(e.sdp, e.prefix), std::vector<std::string>{std::string(e.prefix) + e.value}) << e.sdp;
  }
  // The answer must not accept header extensions on the client's behalf.
  EXPECT_TRUE(sdpLines(toJanus, "a=extmap").empty()) << toJanus;
  EXPECT_EQ(candidateLines(toClient),
            (std::vector<std::string>{"a=candidate:1 1 udp 2015363327 " + host + " " + port + " typ host",
                                      "a=candidate:2 1 tcp 1015021823 " + host + " " + port +
                                          " typ host tcptype passive"}));

  // DTLS runs end to end: Janus is its server, the client's certificate the one it checks.
  ASSERT_TRUE(waitFor([&] { return text(readJson(file("offer-sub.json")), "connection_state") == "connected"; }))
      << logs("offer-sub");
  json handle;
  // The publisher has a handle too, so the one wanted is picked by its subscription.
  for (const json& h : service_->call("GET", "media/handles")) {
    if (text(h, "subscriptionId") == "sub-talk") handle = h;
  }
  EXPECT_EQ(text(handle, "dtls_state"), "connected") << handle.dump();
  EXPECT_EQ(text(handle, "dtls_role"), "passive") << handle.dump();

  const int64_t wanted = static_cast<int64_t>(kRecordStartMs + kWindowMs + 500) * kRate / 1000;
  ASSERT_TRUE(waitFor([&] { return statusValue("offer-sub", "samples") >= wanted; })) << logs("offer-sub");
  const int64_t offset =
      (statusValue("offer-sub", "first_sample_unix_ms") - statusValue("offer-pub", "source_started_unix_ms")) *
      kRate / 1000;
  const Peak peak = correlate(readMonoWav(source()), readMonoWav(file("offer-sub.wav")), offset);
  EXPECT_GE(peak.correlation, kMinCorrelation) << "lag " << peak.lagMs << " ms";
  RecordProperty("subscriber_correlation", std::to_string(peak.correlation));

  // The loss rule on the subscription's relay port stalls it; removing the rule lets it resume.
  const json block = service_->call("POST", "media/block", {{"subscriptionId", "sub-talk"}});
  // The rule must name the subscription's own relay port and no other, so the publisher's path
  // into Janus stays open and the stall is down to this leg.
  EXPECT_EQ(block.at("udp_ports"), json::array({std::stoi(port)}));
  EXPECT_TRUE(subscriptionOf("sub-talk").value("blocked", false));
  std::this_thread::sleep_for(kDrain);
  const int64_t before = statusValue("offer-sub", "rtp_packets");
  std::this_thread::sleep_for(kStallHold);
  EXPECT_EQ(statusValue("offer-sub", "rtp_packets"), before) << "packets arrived through a cut path";
  EXPECT_TRUE(service_->call("POST", "media/unblock", {{"subscriptionId", "sub-talk"}}).value("removed", false));
  EXPECT_TRUE(waitFor([&] { return statusValue("offer-sub", "rtp_packets") > before + 2 * kPacketsPerSecond; }))
      << "the flow did not resume: " << logs("offer-sub");

  // "unsubscribe" ends the Janus session of the subscription, and only that one.
  const int64_t session = subscription.at("session").get<int64_t>();
  ASSERT_TRUE(janusHolds(session));
  // The signal makes the participant unsubscribe while its program keeps running, so the end of
  // the session cannot be put down to its logout or exit.
  ASSERT_EQ(::kill(subscriber->pid(), SIGUSR1), 0);
  EXPECT_TRUE(waitFor([&] { return subscriptionOf("sub-talk").is_null() && !janusHolds(session); }));
  // The publisher's session must outlive its subscriber's.
  EXPECT_TRUE(janusHolds(feedOf("stream-talk").at("session").get<int64_t>()));
  EXPECT_EQ(subscriber->stop(), 0) << logs("offer-sub");
  EXPECT_EQ(publisher->stop(), 0) << logs("offer-pub");
}

TEST_F(JanusVideoRoomTest, LogoutEndsTheSubscriptionsOfTheSession) {
  auto publisher = publishSpeech("alice", "stream-leave", "leave-pub");
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(waitFor([&] { return !feedOf("stream-leave").is_null(); })) << logs("leave-pub");
  auto subscriber = offerSubscribe("alice", "stream-leave", "sub-leave", "leave-sub");
  ASSERT_TRUE(subscriber);
  // Waits for more than a second of audio, so the logout meets a subscription that is really
  // carrying media.
  ASSERT_TRUE(waitFor([&] { return statusValue("leave-sub", "rtp_packets") > kPacketsPerSecond; }))
      << logs("leave-sub");
  // Must be read before the subscriber stops, since the entry is expected to vanish with the
  // logout.
  const int64_t session = subscriptionOf("sub-leave").at("session").get<int64_t>();
  // The participant ends with "logout" alone.
  EXPECT_EQ(subscriber->stop(), 0) << logs("leave-sub");
  EXPECT_TRUE(waitFor([&] { return subscriptionOf("sub-leave").is_null() && !janusHolds(session); }));
  EXPECT_EQ(publisher->stop(), 0) << logs("leave-pub");
}

// A refusal must reach the client as an error, leave no subscription behind, and make the
// participant end with status 1 in place of 0.
TEST_F(JanusVideoRoomTest, SubscriptionOfAStreamNobodyPublishedIsRefused) {
  auto subscriber = offerSubscribe("nobody", "stream-none", "sub-none", "none-sub");
  ASSERT_TRUE(subscriber);
  ASSERT_TRUE(waitFor([&] { return text(readJson(file("none-sub.json")), "state") == "failed"; })) << logs("none-sub");
  EXPECT_NE(text(readJson(file("none-sub.json")), "error").find("subscribe refused"), std::string::npos);
  EXPECT_TRUE(service_->call("GET", "media/subscriptions").at("subscriptions").empty());
  EXPECT_EQ(subscriber->stop(), 1);
}

struct LayerCase {
  const char* name;
  const char* rid;
  // JSON and not a plain number because "no layer chosen" is null, which must stay distinct from
  // 0, the substream of the layer "l".
  json substream;
};

class JanusVideoRoomLayerTest : public JanusVideoRoomTest, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(JanusVideoRoomLayerTest, SubscribeControlPicksTheSubstreamOfTheLayer) {
  const std::string name = std::string("layer-") + GetParam().name;
  auto publisher = publishSpeech("alice", "stream-" + name, name + "-pub");
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(waitFor([&] { return !feedOf("stream-" + name).is_null(); })) << logs(name + "-pub");
  auto subscriber = offerSubscribe("alice", "stream-" + name, "sub-" + name, name, {"--rid", GetParam().rid});
  ASSERT_TRUE(subscriber);
  // Waits for the key itself, since in the case without a layer the rid is an empty text, which
  // text() could not tell from a missing one.
  ASSERT_TRUE(waitFor([&] {
    const json status = readJson(file(name + ".json"));
    return status.is_object() && status.contains("rid");
  })) << logs(name);
  EXPECT_EQ(subscriptionOf("sub-" + name).at("substream"), GetParam().substream);
  // Audio has no layers: the choice is kept and the audio flows on.
  const int64_t before = statusValue(name, "rtp_packets");
  EXPECT_TRUE(waitFor([&] { return statusValue(name, "rtp_packets") > before + kPacketsPerSecond; })) << logs(name);
  EXPECT_EQ(subscriber->stop(), 0) << logs(name);
  EXPECT_EQ(publisher->stop(), 0) << logs(name + "-pub");
}

INSTANTIATE_TEST_SUITE_P(Layers, JanusVideoRoomLayerTest,
                         ::testing::Values(LayerCase{"High", "h", 2}, LayerCase{"Medium", "m", 1},
                                           LayerCase{"Low", "l", 0}, LayerCase{"None", "", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// The body is kept as raw text so that cases can send what a JSON library would not write, such as
// NaN or Infinity. Both request suites below share this type.
struct CodecRequestCase {
  const char* name;
  const char* body;
  int status;
};

class JanusVideoRoomCodecTest : public JanusVideoRoomTest, public ::testing::WithParamInterface<CodecRequestCase> {
};

// Sent with httpRequest() because the status code is what matters here. The defaults are read back
// afterwards to show that a refused request changed nothing, even where part of it was valid, as
// in "opus,mp3".
TEST_P(JanusVideoRoomCodecTest, BadCodecSettingsAreRefused) {
  const HttpReply reply = httpRequest(service_->port(), "POST", "/__control/media/codecs",
                                      {{"Content-Type", "application/json"}}, GetParam().body);
  EXPECT_EQ(reply.status, GetParam().status) << reply.body;
  EXPECT_EQ(service_->call("GET", "media/codecs").at("default"),
            json({{"audiocodec", "opus"}, {"videocodec", "h264"}, {"h264_profile", "42e01f"}}));
}

// The loss rule's control call takes only what a test can mean: a repair
// time of Infinity would lose every resend of the stream for good.
class JanusVideoRoomLossRuleTest : public JanusVideoRoomTest,
                                   public ::testing::WithParamInterface<CodecRequestCase> {};

// Tells two refusals apart: 400 for a body that is wrong in itself, 404 for a well-formed one that
// names a subscription the service does not have.
TEST_P(JanusVideoRoomLossRuleTest, BadLossRulesAreRefused) {
  const HttpReply reply = httpRequest(service_->port(), "POST", "/__control/media/lose",
                                      {{"Content-Type", "application/json"}}, GetParam().body);
  EXPECT_EQ(reply.status, GetParam().status) << reply.body;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, JanusVideoRoomLossRuleTest,
    ::testing::Values(CodecRequestCase{"NoSubscription", R"({"repairMs": 10})", 400},
                      CodecRequestCase{"NegativeRepairTime", R"({"subscriptionId": "sub-x", "repairMs": -1})", 400},
                      CodecRequestCase{"InfiniteRepairTime", R"({"subscriptionId": "sub-x", "repairMs": Infinity})",
                                       400},
                      CodecRequestCase{"NotANumberRepairTime", R"({"subscriptionId": "sub-x", "repairMs": NaN})", 400},
                      CodecRequestCase{"SubscriptionIdNotText", R"({"subscriptionId": ["sub-x"]})", 400},
                      CodecRequestCase{"UnknownSubscription", R"({"subscriptionId": "sub-x"})", 404}),
    [](const auto& info) { return std::string(info.param.name); });

// One rule is broken per body: "42e01" has five digits where six are needed, and the last body is
// valid JSON but a list, not an object.
INSTANTIATE_TEST_SUITE_P(
    Requests, JanusVideoRoomCodecTest,
    ::testing::Values(CodecRequestCase{"UnknownVideoCodec", R"({"videocodec": "vp7"})", 400},
                      CodecRequestCase{"OneBadNameInTheList", R"({"audiocodec": "opus,mp3"})", 400},
                      CodecRequestCase{"ProfileNotSixHexDigits", R"({"h264_profile": "42e01"})", 400},
                      CodecRequestCase{"UnknownKey", R"({"colour": "blue"})", 400},
                      CodecRequestCase{"NotAnObject", R"(["vp8"])", 400}),
    [](const auto& info) { return std::string(info.param.name); });

// Two rooms run side by side, one with a codec set and one without, so the test shows both that
// the setting arrives and that it stays within its room. The setting must be made before anyone
// publishes, because the codecs are fixed once the Janus room exists.
TEST_F(JanusVideoRoomTest, CodecListOfAServiceRoomReachesItsJanusRoom) {
  service_->call("POST", "media/codecs", {{"roomId", "room-vp8"}, {"videocodec", "vp8"}});
  const std::string url = "ws://127.0.0.1:" + std::to_string(service_->port()) + "/crovik";
  std::vector<std::unique_ptr<BackgroundProgram>> publishers;
  for (const char* room : {"room-vp8", "room-default"}) {
    publishers.push_back(participant({"publish", "--service", url, "--room-id", room, "--user-id",
                                      std::string("user-") + room, "--stream-id", std::string("stream-") + room,
                                      "--wav", source().string()},
                                     std::string("codec-") + room));
    ASSERT_TRUE(publishers.back());
  }
  ASSERT_TRUE(waitFor([&] { return !feedOf("stream-room-vp8").is_null() && !feedOf("stream-room-default").is_null(); }))
      << logs("codec-room-vp8") << logs("codec-room-default");

  // Janus's own list of its rooms, not what the service meant to ask for.
  const json codecs = service_->call("GET", "media/codecs");
  // Searches one snapshot by Janus's own room number, which the feed entry supplies, as the
  // service's room names are not numbers. A room not found gives null, and text() turns that into
  // an empty codec name.
  auto listed = [&codecs](int64_t room) {
    for (const json& entry : codecs.at("janus_rooms")) {
      if (entry.value("room", int64_t{0}) == room) return entry;
    }
    return json();
  };
  const json vp8 = listed(feedOf("stream-room-vp8").at("room").get<int64_t>());
  const json byDefault = listed(feedOf("stream-room-default").at("room").get<int64_t>());
  EXPECT_EQ(text(vp8, "videocodec"), "vp8") << codecs.dump();
  // Only the video codec was set for this room, so audio must still have its default.
  EXPECT_EQ(text(vp8, "audiocodec"), "opus") << codecs.dump();
  EXPECT_EQ(text(byDefault, "videocodec"), "h264") << codecs.dump();
  EXPECT_EQ(text(byDefault, "audiocodec"), "opus") << codecs.dump();

  // Once its Janus room exists, a service room's codecs are fixed.
  const HttpReply late = httpRequest(service_->port(), "POST", "/__control/media/codecs",
                                     {{"Content-Type", "application/json"}},
                                     R"({"roomId": "room-vp8", "videocodec": "h264"})");
  // The body would be valid for a new room; 409 says that it clashes with the state of this one,
  // unlike the 400 for bad values.
  EXPECT_EQ(late.status, 409) << late.body;
}

}  // namespace janus_videoroom_test
}  // namespace testsupport
