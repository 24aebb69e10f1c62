// Screen sharing through Janus, SDK to SDK, for a 1920 x 1080 display of an
// Xvfb of its own: program A shares the display (a test window painting its
// pattern over all of it), program B renders A's sub stream through an I420
// render callback. The frames per second A published (its publisher's own
// figures) and B received over a window, beside ffmpeg's x11grab of the same
// display at the share's rate, run during the same window.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mervo/modules/core/testing/janus_test_support.h"
#include "tests/support/i420_frame_file.h"
#include "tests/support/program.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kUserSig = "rtc-user-sig";
constexpr const char* kAppId = "rtc-app-id";
constexpr const char* kRoom = "room-screen-bench";
// The display capture's own rate, asked of both sides: the share source
// keeps it whatever rate the encoder parameters name.
constexpr int kShareRate = 15;
// The warm-up is slept after B's first picture, so the share's ramp-up stays out of the counted
// window. `kWindow` is the length asked of ffmpeg, and `kBound` limits a single wait for a line,
// 20000 ms as waitForLine passes it.
constexpr auto kWarmUp = std::chrono::seconds(8);
constexpr auto kWindow = std::chrono::seconds(10);
constexpr auto kBound = std::chrono::seconds(20);

// Wall-clock time, not the steady clock, because the result is compared with stamps made by other
// processes: the arrival times in B's frame file and the times in A's log lines.
int64_t nowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// dump() without an indent writes the JSON on one line, so the newline marks the end of the
// command. Several results can be concatenated and sent in one writeInput, and they keep their
// order.
std::string line(const json& command) { return command.dump() + "\n"; }

json enterCommand(const testsupport::ReferenceServer& service, const std::string& userId) {
  return {{"cmd", "enterRoom"},
          {"params",
           {{"strSdkAppId", kAppId},
            {"serverAddress", service.baseUrl()},
            {"userId", userId},
            {"userSig", kUserSig},
            {"strRoomId", kRoom}}},
          {"scene", 0}};
}

// A line matches when its type fits and either its "name" or its "cmd" equals `name`; one helper
// thus serves callbacks and the answers to commands. Callers take an empty optional as failure and
// skip the benchmark.
std::optional<json> waitForLine(testsupport::SdkClientLines& lines, const std::string& type, const std::string& name) {
  return lines.waitFor(
      [&](const json& l) {
        return testsupport::SdkClientLines::text(l, "type") == type &&
               (testsupport::SdkClientLines::text(l, "name") == name ||
                testsupport::SdkClientLines::text(l, "cmd") == name);
      },
      static_cast<int>(std::chrono::milliseconds(kBound).count()));
}

// The mean of the publisher's own per-second figures ("publish screen ...
// fps[a,b,c,d,e]") in the SDK's log files under `dir`, written within the window.
double publishedFps(const std::filesystem::path& dir, int64_t fromMs, int64_t toMs) {
  // A missing directory and a directory without matching lines both give 0, so a zero here can
  // mean that no log was found as well as that nothing was published.
  const std::regex stamp(R"(^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d):(\d{3}) )");
  // The `.*` is greedy, so if a line holds several "fps[...]" groups of digits, the last one is
  // captured.
  const std::regex figures(R"(publish screen send\[.*fps\[([0-9,]+)\])");
  double sum = 0;
  int count = 0;
  if (!std::filesystem::is_directory(dir)) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string text;
    while (std::getline(in, text)) {
      std::smatch when, found;
      // Both patterns must match: a figures line without a leading time can't be placed in the
      // window and is passed over.
      if (!std::regex_search(text, found, figures) || !std::regex_search(text, when, stamp)) continue;
      std::tm tm{};
      // std::tm counts years from 1900 and months from 0, hence the two subtractions; the day of
      // the month counts from 1 and is taken as it is.
      tm.tm_year = std::stoi(when[1]) - 1900;
      tm.tm_mon = std::stoi(when[2]) - 1;
      tm.tm_mday = std::stoi(when[3]);
      tm.tm_hour = std::stoi(when[4]);
      tm.tm_min = std::stoi(when[5]);
      tm.tm_sec = std::stoi(when[6]);
      // With -1, mktime works out itself whether daylight saving applies. The 0 left by the
      // initialiser would declare standard time and could move the stamp by an hour, out of the
      // window. mktime reads the fields as local time, so the log's stamps are taken as local.
      tm.tm_isdst = -1;
      const int64_t at = static_cast<int64_t>(std::mktime(&tm)) * 1000 + std::stoi(when[7]);
      // The window is half open, and the line's own stamp decides for all the figures it carries.
      if (at < fromMs || at >= toMs) continue;
      std::string values = found[1];
      size_t start = 0;
      // Splits the list at its commas and skips empty items, so "15,14,,15" adds 44 to the sum and
      // 3 to the count, for a mean of 14.67. Figures from all the log files weigh the same,
      // however many a line holds.
      while (start < values.size()) {
        const size_t comma = values.find(',', start);
        const std::string value = values.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!value.empty()) {
          sum += std::stod(value);
          ++count;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  return count > 0 ? sum / count : 0;
}

// Frames per second x11grab makes of the display at the share's rate over
// `seconds`, with its frames' size; -1 when it fails.
double x11grabFps(const std::string& display, int seconds, int64_t* frames) {
  // This call blocks while ffmpeg runs, and the benchmark uses that time as its measuring window.
  // The elapsed time serves just as a sanity check here; the rate is worked out from `seconds`.
  const auto start = Clock::now();
  int code = -1;
  const std::string out = testsupport::programOutput(
      {"ffmpeg", "-hide_banner", "-nostdin", "-f", "x11grab", "-framerate", std::to_string(kShareRate),
       "-video_size", "1920x1080", "-i", display, "-t", std::to_string(seconds), "-f", "null", "-"},
      &code);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (code != 0 || elapsed <= 0) return -1;
  // The last progress line's "frame=  N".
  const std::regex frame(R"(frame=\s*(\d+))");
  *frames = 0;
  // Progress lines repeat with a growing count, so each match overwrites the one before and the
  // last stays. With no match `*frames` remains 0 and the function returns 0, which the caller
  // rejects along with -1. Dividing by the requested length keeps ffmpeg's start and exit out of
  // the rate: 150 frames over 10 s give 15.0.
  for (std::sregex_iterator it(out.begin(), out.end(), frame), end; it != end; ++it) *frames = std::stoll((*it)[1]);
  return static_cast<double>(*frames) / seconds;
}

void BM_SdkScreenShareOverJanusBesideX11grab(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  // Checked before the room service starts, so a machine without these programs skips at once
  // instead of after the set-up.
  if (!testsupport::XvfbDisplay::installed() || testsupport::X11TestWindow::programPath().empty() ||
      !testsupport::programOnPath("ffmpeg")) {
    state.SkipWithError("Xvfb, ffmpeg or corandel_x11_test_window is missing");
    return;
  }
  mervo::testing::janus::Needs needs;
  // No GStreamer element is asked for, since the reference here is ffmpeg and no GStreamer
  // subscriber is used.
  needs.gstElements = {};
  mervo::testing::janus::JanusRoomService room("sdk-screen-bench", needs);
  room.start();
  if (!room.usable()) {
    state.SkipWithError((room.skip() + room.problem()).c_str());
    return;
  }
  room.call("POST", "http/config", {{"app_config", {{"enableMediaSecure", true}}}});
  testsupport::XvfbDisplay display("1920x1080x24");
  testsupport::X11TestWindow window({"--title", "Bench", "--geometry", "1920x1080+0+0", "--seed", "7"});
  const std::filesystem::path dir = room.dir();
  const std::filesystem::path rendered = dir / "b-screen.yuv";
  for (auto _ : state) {
    auto b = testsupport::BackgroundProgram::start({CORANDEL_SDK_CLIENT, "--callback", "at-start"}, dir / "b.log");
    auto a = testsupport::BackgroundProgram::start(
        {CORANDEL_SDK_CLIENT, "--callback", "at-start", "--screen", "x11", "--display", display.display()},
        dir / "a.log");
    if (!a || !b) {
      state.SkipWithError("the SDK client program did not start");
      return;
    }
    testsupport::SdkClientLines aLines(dir / "a.log"), bLines(dir / "b.log");
    b->writeInput(line(enterCommand(*room.server(), "bob")));
    // The log directory is set before A enters the room, so that the publisher's figures land in
    // "logs-a", where publishedFps looks for them afterwards.
    a->writeInput(line({{"cmd", "setLogDirPath"}, {"path", (dir / "logs-a").string()}}) +
                  line(enterCommand(*room.server(), "alice")));
    if (!waitForLine(bLines, "callback", "onEnterRoom") || !waitForLine(aLines, "callback", "onEnterRoom")) {
      state.SkipWithError("no entry");
      return;
    }
    a->writeInput(line({{"cmd", "getScreenCaptureSources"}}));
    const std::optional<json> listed = waitForLine(aLines, "return", "getScreenCaptureSources");
    const json sources = listed ? testsupport::SdkClientLines::member(*listed, "value") : json();
    // The order of the tests matters: a timeout leaves `sources` null and stops at is_array(), the
    // empty check comes before sources[0], and value() would throw on something that is not an
    // object. A missing "type" reads as -1 and fails; type 1 is also what the select command below
    // names as its sourceType.
    if (!sources.is_array() || sources.empty() || !sources[0].is_object() || sources[0].value("type", -1) != 1) {
      state.SkipWithError("A lists no screen");
      return;
    }
    a->writeInput(line({{"cmd", "selectScreenCaptureTarget"}, {"sourceType", 1}, {"id", sources[0].value("id", 0)}}) +
                  line({{"cmd", "startScreenCapture"},
                        {"params", {{"resolution", 114}, {"fps", kShareRate}, {"maxBitrate", 3000},
                                    {"minBitrate", 1000}}}}));
    if (!waitForLine(bLines, "callback", "onUserSubStreamAvailable")) {
      state.SkipWithError("B never heard of A's screen");
      return;
    }
    // The render callback is set before the view starts, so the first pictures already go to the
    // file. streamType 2 asks for the sub stream, which carries the screen.
    b->writeInput(line({{"cmd", "setRemoteVideoRenderCallback"},
                        {"userId", "alice"},
                        {"pixelFormat", 1},
                        {"file", rendered.string()}}) +
                  line({{"cmd", "startRemoteView"}, {"userId", "alice"}, {"streamType", 2}}));
    if (!waitForLine(bLines, "callback", "onFirstVideoFrame")) {
      state.SkipWithError("no picture at B");
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    // `from` and `to` enclose the whole ffmpeg run, so the window includes its start-up and exit
    // and is longer than `kWindow`.
    const int64_t from = nowUnixMs();
    int64_t grabbed = 0;
    const double reference =
        x11grabFps(display.display(), static_cast<int>(std::chrono::seconds(kWindow).count()), &grabbed);
    const int64_t to = nowUnixMs();
    std::string why;
    const std::optional<testsupport::I420FrameFile> ours = testsupport::I420FrameFile::open(rendered, &why);
    // Besides reporting the failure, this keeps a reference of 0 or -1 away from the divisions by
    // it below.
    if (!ours || reference <= 0) {
      state.SkipWithError(("pictures unreadable or x11grab failed: " + why).c_str());
      return;
    }
    size_t received = 0;
    std::set<std::string> sizes;
    for (const testsupport::I420FrameEntry& e : ours->entries()) {
      // The file also holds the warm-up's pictures and may gain more after `to`, as B is still
      // running; both are left out here.
      if (e.arrivalUnixMs < from || e.arrivalUnixMs >= to) continue;
      ++received;
      sizes.insert(std::to_string(e.width) + "x" + std::to_string(e.height));
    }
    // Divides by the measured window and not by `kWindow`: 156 pictures in 10400 ms make 15.0 fps.
    const double receivedFps = static_cast<double>(received) * 1000.0 / static_cast<double>(to - from);
    const double published = publishedFps(dir / "logs-a", from, to);
    state.counters["published_fps"] = published;
    state.counters["received_fps"] = receivedFps;
    state.counters["x11grab_fps"] = reference;
    state.counters["ratio"] = receivedFps / reference;
    std::string seen;
    for (const std::string& size : sizes) seen += " " + size;
    std::printf("screen 1920x1080 over %.1f s: published %.1f fps, received %.1f fps (%zu pictures:%s); x11grab at "
                "%d fps %.1f fps (%lld frames of 1920x1080); received / x11grab %.3f\n",
                static_cast<double>(to - from) / 1000.0, published, receivedFps, received, seen.c_str(), kShareRate,
                reference, static_cast<long long>(grabbed), receivedFps / reference);
    // Both programs are stopped before the file B writes to is removed.
    a->stop();
    b->stop();
    std::filesystem::remove(rendered);
    // Both sides must have made pictures of the same display for a ratio.
    if (received == 0 || grabbed == 0 || sizes.count("1920x1056") == 0) {
      state.SkipWithError("the share and x11grab did not both deliver the display");
      return;
    }
  }
}
// One iteration is a whole session with its waits, so it is not repeated. Real time is reported
// because this thread mostly sleeps or waits, and its CPU time would say little.
BENCHMARK(BM_SdkScreenShareOverJanusBesideX11grab)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
