// Mouth to ear through Janus: program A (the SDK client program on the real
// engine) plays clicks into its virtual microphone and publishes it; program
// B receives it automatically through the reference RTC service's Janus
// videoroom on loopback and plays it on its virtual speaker. The figure is
// the time from a click entering A's microphone to its onset in what B's
// speaker played, p50 and p95 over the clicks. Beside it, in the same run and
// on the same feed, GStreamer's webrtcbin subscriber (opusdec, 200 ms jitter
// buffer, no playout clock) stamps its decoded audio, as the reference.
// Needs root (Janus in a network namespace), janus and GStreamer.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/sdk/sdk_client_audio_scene.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/program.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

namespace {

using nlohmann::json;
using testsupport::SdkClientLines;

constexpr const char* kUserSig = "us-bench-5d20";
constexpr const char* kAppId = "ak-bench-3e91";
constexpr const char* kRoom = "room-bench";
constexpr int kRate = 48000;
constexpr int kClicks = 20;
constexpr int kLeadMs = 500;
// Not a multiple of the 20 ms packet: the clicks fall at every phase of it.
constexpr int kClickSpacingMs = 413;
constexpr int kClickMs = 10;
constexpr double kClickAmplitude = 0.5;
// An onset: a sample above a tenth of full scale after this much below it.
constexpr int16_t kOnsetThreshold = 3277;
constexpr int kQuietBeforeOnsetMs = 200;
constexpr auto kBound = std::chrono::seconds(20);

std::string line(const json& command) { return command.dump() + "\n"; }
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// kClicks bursts of a 1 kHz tone, the first after kLeadMs; mono 16-bit.
bool writeClicks(const std::filesystem::path& path, std::vector<int64_t>* clickOffsetsMs) {
  const size_t total = static_cast<size_t>(kRate) * (kLeadMs + kClicks * kClickSpacingMs + 500) / 1000;
  std::vector<int16_t> samples(total, 0);
  for (int k = 0; k < kClicks; ++k) {
    const int64_t startMs = kLeadMs + static_cast<int64_t>(k) * kClickSpacingMs;
    clickOffsetsMs->push_back(startMs);
    const size_t first = static_cast<size_t>(startMs * kRate / 1000);
    for (size_t i = 0; i < static_cast<size_t>(kRate * kClickMs / 1000); ++i) {
      samples[first + i] = static_cast<int16_t>(32767 * kClickAmplitude *
                                                std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
    }
  }
  std::string out = "RIFF";
  const auto le = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  le(36 + data, 4);
  out += "WAVEfmt ";
  le(16, 4), le(1, 2), le(1, 2), le(kRate, 4), le(kRate * 2, 4), le(2, 2), le(16, 2);
  out += "data";
  le(data, 4);
  for (const int16_t s : samples) le(static_cast<uint16_t>(s), 2);
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

// Sample indexes of the onsets from `from` on.
std::vector<size_t> onsets(const std::vector<int16_t>& x, size_t from) {
  std::vector<size_t> found;
  const size_t quiet = static_cast<size_t>(kRate) * kQuietBeforeOnsetMs / 1000;
  size_t lastLoud = 0;
  bool any = false;
  for (size_t i = from; i < x.size(); ++i) {
    if (std::abs(static_cast<int>(x[i])) < kOnsetThreshold) continue;
    if (!any || i - lastLoud > quiet) found.push_back(i);
    lastLoud = i;
    any = true;
  }
  return found;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

struct Run {
  std::string problem;
  std::vector<double> speakerMs;
  std::vector<double> referenceMs;
};

Run measure() {
  Run run;
  ::signal(SIGPIPE, SIG_IGN);
  run.problem = sdkaudio::skipReason();
  if (!run.problem.empty()) return run;
  testsupport::TemporaryFolder folder("corandel-sdk-audio-bench");
  std::string skip;
  sdkaudio::JanusRtcService service(folder.path() / "service", kAppId, kUserSig, &skip);
  if (!service.running()) {
    run.problem = skip;
    return run;
  }
  service.reset();
  std::vector<int64_t> clickOffsetsMs;
  const std::filesystem::path clicks = folder.path() / "clicks.wav";
  if (!writeClicks(clicks, &clickOffsetsMs)) {
    run.problem = "cannot write the clicks";
    return run;
  }
  // Every processing step off: a click is what a noise suppressor or an
  // echo canceller would shape.
  const json apm = {{"enableANS", false}, {"enableAEC", false}, {"enableAGC", false}};
  const auto enter = [&](const std::string& user) {
    json params = {{"strSdkAppId", kAppId}, {"serverAddress", service.baseUrl()}, {"userId", user},
                   {"userSig", kUserSig},   {"strRoomId", kRoom},           {"apmConfig", apm}};
    const std::filesystem::path script = folder.path() / (user + ".jsonl");
    std::ofstream(script) << line({{"cmd", "addCallback"}}) + line({{"cmd", "enterRoom"}, {"params", params}});
    return testsupport::BackgroundProgram::start(
        {CORANDEL_SDK_CLIENT, "--callback", "by-script", "--script", script.string()}, folder.path() / (user + ".log"));
  };
  const auto callback = [](const std::string& name) {
    return [name](const json& l) {
      return SdkClientLines::text(l, "type") == "callback" && SdkClientLines::text(l, "name") == name;
    };
  };
  const auto returnOf = [](const std::string& cmd) {
    return [cmd](const json& l) { return SdkClientLines::text(l, "type") == "return" && SdkClientLines::text(l, "cmd") == cmd; };
  };
  auto b = enter("bob");
  SdkClientLines linesB(folder.path() / "bob.log");
  auto a = enter("alice");
  SdkClientLines linesA(folder.path() / "alice.log");
  if (!b || !a || !linesB.waitFor(callback("onEnterRoom")) || !linesA.waitFor(callback("onEnterRoom"))) {
    run.problem = "the programs did not enter";
    return run;
  }
  a->writeInput(line({{"cmd", "startLocalAudio"}}));
  // A's feed, then its subscriber beside B.
  std::unique_ptr<testsupport::GstFeedSubscriber> reference;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!reference && std::chrono::steady_clock::now() < deadline) {
    const json feeds = service.call("GET", "media/feeds");
    for (const json& feed : feeds.value("feeds", json::array())) {
      if (SdkClientLines::text(feed, "userId") != "alice") continue;
      std::string why;
      reference = testsupport::GstFeedSubscriber::start(
          {SdkClientLines::text(SdkClientLines::member(feeds, "janus"), "http_url"),
           SdkClientLines::integer(feed, "room").value_or(0), SdkClientLines::integer(feed, "feed").value_or(0)},
          folder.path(), "reference", &why);
    }
    if (!reference) sleepMs(100);
  }
  if (!reference || !reference->waitForSamples(kRate, kBound)) {
    run.problem = "the reference subscriber heard nothing";
    return run;
  }
  sleepMs(3000);  // B's subscription and jitter buffer settle

  a->writeInput(line({{"cmd", "setInputWav"}, {"path", clicks.string()}}));
  const std::optional<json> started = linesA.waitFor(returnOf("setInputWav"));
  if (!started) {
    run.problem = "A did not take the clicks";
    return run;
  }
  const int64_t inputUnixMs = SdkClientLines::integer(SdkClientLines::member(*started, "value"), "unixMs").value_or(0);
  sleepMs(kLeadMs + kClicks * kClickSpacingMs + 1500);

  const std::filesystem::path playedWav = folder.path() / "played.wav";
  b->writeInput(line({{"cmd", "writePlayed"}, {"path", playedWav.string()}}));
  const std::optional<json> played = linesB.waitFor(returnOf("writePlayed"));
  if (!played) {
    run.problem = "B did not write what it played";
    return run;
  }
  const json& value = SdkClientLines::member(*played, "value");
  const int64_t playedFrames = SdkClientLines::integer(value, "frames").value_or(0);
  const int64_t playedUnixMs = SdkClientLines::integer(value, "unixMs").value_or(0);
  const testsupport::MonoAudio heard = sdkaudio::readPlayed(playedWav);
  // Frame i of B's speaker went out (playedFrames - i) frames before the read.
  const auto speakerUnixMs = [&](size_t i) {
    return static_cast<double>(playedUnixMs) - static_cast<double>(playedFrames - static_cast<int64_t>(i)) * 1000.0 / kRate;
  };
  size_t from = 0;
  while (from < heard.samples.size() && speakerUnixMs(from) < static_cast<double>(inputUnixMs)) ++from;
  const std::vector<size_t> atSpeaker = onsets(heard.samples, from);

  const testsupport::MonoAudio decoded = reference->heard();
  const std::vector<testsupport::GstFeedSubscriber::Arrival> arrivals = reference->arrivals();
  size_t refFrom = 0;
  while (refFrom < decoded.samples.size() &&
         testsupport::heardAtUnixMs(arrivals, static_cast<int64_t>(refFrom)) < inputUnixMs)
    refFrom += kRate / 100;
  const std::vector<size_t> atReference = onsets(decoded.samples, refFrom);
  reference->stop();
  a->stop();
  b->stop();
  if (atSpeaker.size() != clickOffsetsMs.size() || atReference.size() != clickOffsetsMs.size()) {
    run.problem = "clicks sent " + std::to_string(clickOffsetsMs.size()) + ", at B's speaker " +
                  std::to_string(atSpeaker.size()) + ", at the reference " + std::to_string(atReference.size());
    return run;
  }
  for (size_t k = 0; k < clickOffsetsMs.size(); ++k) {
    const double sent = static_cast<double>(inputUnixMs + clickOffsetsMs[k]);
    run.speakerMs.push_back(speakerUnixMs(atSpeaker[k]) - sent);
    run.referenceMs.push_back(static_cast<double>(testsupport::heardAtUnixMs(arrivals, static_cast<int64_t>(atReference[k]))) - sent);
  }
  return run;
}

void BM_SdkMicrophoneToSpeakerThroughJanus(benchmark::State& state) {
  Run run;
  for (auto _ : state) run = measure();
  if (!run.problem.empty()) {
    state.SkipWithError(run.problem.c_str());
    return;
  }
  const double p50 = percentile(run.speakerMs, 0.5), p95 = percentile(run.speakerMs, 0.95);
  const double r50 = percentile(run.referenceMs, 0.5), r95 = percentile(run.referenceMs, 0.95);
  state.counters["clicks"] = static_cast<double>(run.speakerMs.size());
  state.counters["p50_ms"] = p50;
  state.counters["p95_ms"] = p95;
  state.counters["ref_p50_ms"] = r50;
  state.counters["ref_p95_ms"] = r95;
  const auto [low, high] = std::minmax_element(run.speakerMs.begin(), run.speakerMs.end());
  std::printf("[ figures  ] %zu clicks, A's microphone to B's speaker: p50 %.1f ms, p95 %.1f ms (%.1f to %.1f); to the "
              "GStreamer subscriber's decoder: p50 %.1f ms, p95 %.1f ms; ratio p50 %.2f, p95 %.2f\n",
              run.speakerMs.size(), p50, p95, *low, *high, r50, r95, r50 > 0 ? p50 / r50 : 0, r95 > 0 ? p95 / r95 : 0);
}
BENCHMARK(BM_SdkMicrophoneToSpeakerThroughJanus)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
