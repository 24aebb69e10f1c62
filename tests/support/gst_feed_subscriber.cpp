/*
 * Runs a Python subscriber as a child process and follows it through the files it writes. start()
 * clears old files, builds the command line and launches the child; from then on the status,
 * audio, timing and log are read afresh from disk at each call, so answers grow while the child
 * runs. The waits poll the status file, and the two free functions turn the timing list into a
 * mapping between sample positions and wall-clock time.
 */
#include "tests/support/gst_feed_subscriber.h"

#include "tests/support/program.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kParticipant = CORANDEL_SOURCE_DIR "/tools/servers/gst_participant.py";

}  // namespace

std::unique_ptr<GstFeedSubscriber> GstFeedSubscriber::start(const Feed& feed, const std::filesystem::path& dir,
                                                            const std::string& name, std::string* why,
                                                            const Options& options) {
  const std::filesystem::path wav = dir / (name + ".wav");
  const std::filesystem::path status = dir / (name + ".json");
  const std::filesystem::path timing = dir / (name + ".timing");
  const std::filesystem::path log = dir / (name + ".log");
  const std::filesystem::path video = dir / (name + ".yuv");
  // Files left by an earlier run under the same name must go first, or a wait could be satisfied
  // at once by an old status. A file that is not there is no error for remove().
  for (const auto& file : {wav, status, timing, log, video, I420FrameFile::indexOf(video)}) {
    std::filesystem::remove(file);
  }
  // -B -E -s: Debian's interpreter as it is, whatever the environment says.
  std::vector<std::string> argv = {kPython, "-B", "-E", "-s", kParticipant, "subscribe", "--janus",
                                   feed.janusHttpUrl, "--room", std::to_string(feed.room), "--feed",
                                   std::to_string(feed.feed), "--wav", wav.string(), "--channels", "1", "--latency",
                                   std::to_string(kLatencyMs), "--timing", timing.string(), "--status",
                                   status.string()};
  if (options.video) argv.insert(argv.end(), {"--video-out", video.string()});
  if (options.substream) argv.insert(argv.end(), {"--substream", std::to_string(*options.substream)});
  auto program = BackgroundProgram::start(argv, log);
  if (!program) {
    *why = "gst_participant.py did not start";
    return nullptr;
  }
  // An empty video path records that no video was asked for; pictures() tests for it. The
  // constructor is private, hence new instead of make_unique.
  return std::unique_ptr<GstFeedSubscriber>(
      new GstFeedSubscriber(std::move(program), wav, status, timing, log, options.video ? video : ""));
}

GstFeedSubscriber::GstFeedSubscriber(std::unique_ptr<BackgroundProgram> program, std::filesystem::path wav,
                                     std::filesystem::path status, std::filesystem::path timing,
                                     std::filesystem::path log, std::filesystem::path video)
    : program_(std::move(program)),
      wav_(std::move(wav)),
      status_(std::move(status)),
      timing_(std::move(timing)),
      log_(std::move(log)),
      video_(std::move(video)) {}

GstFeedSubscriber::~GstFeedSubscriber() { stop(); }

// Parsing runs with exceptions off: text that is not JSON gives a discarded value, for which
// is_object() is false, so callers test that before looking up a key.
nlohmann::json GstFeedSubscriber::status() const {
  // Written by rename, so a read sees one whole version.
  return nlohmann::json::parse(readFileBytes(status_), nullptr, false);
}

int64_t GstFeedSubscriber::statusNumber(const char* key) const {
  const nlohmann::json s = status();
  // The key is checked first because operator[] on a const json object must not be given a missing
  // key.
  if (!s.is_object() || !s.contains(key) || !s[key].is_number()) return -1;
  return s[key].get<int64_t>();
}

bool GstFeedSubscriber::waitForSamples(int64_t count, std::chrono::milliseconds bound) const {
  return waitForStatus("samples", count, bound);
}

bool GstFeedSubscriber::waitForVideoFrames(int64_t count, std::chrono::milliseconds bound) const {
  return waitForStatus("video_frames", count, bound);
}

std::optional<I420FrameFile> GstFeedSubscriber::pictures(std::string* why) const {
  if (video_.empty()) {
    *why = "started without video";
    return std::nullopt;
  }
  return I420FrameFile::open(video_, why);
}

// Looks at the status before the clock, so even a zero bound gets one look. A failed state wins
// over a count already reached. The sleep is not cut to the time left, so the return can come
// about one poll interval after the bound.
bool GstFeedSubscriber::waitForStatus(const char* key, int64_t count, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const nlohmann::json s = status();
    if (s.is_object()) {
      if (s.value("state", "") == "failed") return false;
      if (s.contains(key) && s[key].is_number() && s[key].get<int64_t>() >= count) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

MonoAudio GstFeedSubscriber::heard() const { return readMonoWav(wav_); }

std::vector<GstFeedSubscriber::Arrival> GstFeedSubscriber::arrivals() const {
  std::vector<Arrival> out;
  std::stringstream lines(readFileBytes(timing_));
  for (std::string line; std::getline(lines, line);) {
    std::stringstream fields(line);
    Arrival arrival;
    // A last line still being written has no second field yet.
    if (fields >> arrival.unixMs >> arrival.samples) out.push_back(arrival);
  }
  return out;
}

// The destructor comes through here too, so after an explicit stop() the program's own stop() is
// called a second time.
int GstFeedSubscriber::stop() { return program_ ? program_->stop() : -1; }

std::string GstFeedSubscriber::log() const { return readFileBytes(log_); }

int64_t heardAtUnixMs(const std::vector<GstFeedSubscriber::Arrival>& arrivals, int64_t index, int sampleRate) {
  // Needs totals in rising order. Finds the first buffer whose running total exceeds the index:
  // with totals 960 and 1920 at 1000 and 1020 ms, index 1440 falls in the second, and 480 samples
  // at 48000 Hz are 10 ms, giving 1010.
  const auto it = std::upper_bound(arrivals.begin(), arrivals.end(), index,
                                   [](int64_t at, const GstFeedSubscriber::Arrival& a) { return at < a.samples; });
  if (it == arrivals.end()) return -1;
  return it->unixMs - (it->samples - index) * 1000 / sampleRate;
}

// A buffer starts at the total of the one before it. With totals 960, 1920 and 2880 at 1000, 1020
// and 1040 ms, the span from 1020 to 1040 gives {960, 1920}; no arrival in the span gives {0, 0}.
std::pair<size_t, size_t> arrivedBetween(const std::vector<GstFeedSubscriber::Arrival>& arrivals, int64_t fromUnixMs,
                                         int64_t toUnixMs) {
  int64_t first = -1;
  int64_t last = -1;
  int64_t before = 0;
  for (const GstFeedSubscriber::Arrival& arrival : arrivals) {
    if (arrival.unixMs >= fromUnixMs && arrival.unixMs < toUnixMs) {
      if (first < 0) first = before;
      last = arrival.samples;
    }
    before = arrival.samples;
  }
  if (first < 0) return {0, 0};
  return {static_cast<size_t>(first), static_cast<size_t>(last)};
}

}  // namespace testsupport
