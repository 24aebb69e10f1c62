// The CPU time of the local recording per second of meeting recorded: the
// SDK's recording adapter over the media library's mixing recorder, fed as
// a room feeds it (the local camera at 1280x720 and a remote camera at
// 640x360 at 15 fps through video sources, the microphone through an audio
// source and the mixed remote audio through the mix entry, 10 ms at a
// time), composing both in the tile layout on a 1280x720 canvas, encoding
// H.264 and AAC and writing the file; the recorder's clock is stepped by
// hand, so 10 s of meeting run as fast as the work allows. Beside it the
// ffmpeg program encoding the same raw inputs with the same settings
// (libx264 ultrafast, baseline, zerolatency, one thread, the same rate
// control, size and rate; AAC 48 kHz stereo at 64 kbit/s; the two cameras
// scaled into their cells side by side and the two audio inputs mixed) into
// Matroska, its CPU time from the kernel's account of the child. Both sides
// alternate in one run; both files are read back by ffprobe and must hold
// the same frames and audio. Names off is held to the target; names on
// (the members' names drawn) is the figure beside it.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "brisko/record/av_record.h"
#include "brisko/record/record_timer.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record_test_support.h"
#include "mervo/modules/media_source/media_frame.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kCanvasWidth = 1280;
constexpr int kCanvasHeight = 720;
constexpr int kLocalWidth = 1280;
constexpr int kLocalHeight = 720;
constexpr int kRemoteWidth = 640;
constexpr int kRemoteHeight = 360;
constexpr int kFps = 15;
constexpr int kSeconds = 10;
constexpr int kFrames = kFps * kSeconds;
constexpr int kBitrateKbps = 1500;
constexpr int kGop = 75;
constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 2;
constexpr int kBlockMs = 10;
constexpr int kBlocks = kSeconds * 1000 / kBlockMs;
constexpr int kBlockSamples = kAudioRate * kBlockMs / 1000;
constexpr int kVariants = 6;  // pictures per camera, pushed in turn (and looped by ffmpeg)
constexpr double kMicHz = 1000;
constexpr double kMixHz = 440;
constexpr char kLocalUser[] = "alice";
constexpr char kRemoteUser[] = "bob";

constexpr char kNamesOffFigure[] = "record CPU per s, no names (ms)";
constexpr char kNamesOnFigure[] = "record CPU per s, names (ms)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.define(80, kNamesOffFigure, "ffmpeg", "<= 1.2");
  table.define(81, kNamesOnFigure, "ffmpeg", "report");
  return true;
}();

// A packed I420 picture: a gradient that drifts with the variant, a box
// that moves, and camera-like noise, so the encoder has real work.
std::vector<uint8_t> MakePicture(int width, int height, int variant, int seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 3 / 2);
  uint32_t noise = 0x9e3779b9u * static_cast<uint32_t>(seed * kVariants + variant + 1);
  const int box = std::min(width, height) / 4;
  const int box_x = (variant * 37 + seed * 50) % (width - box);
  const int box_y = (variant * 23 + seed * 31) % (height - box);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      int value = 40 + 30 * seed + ((x + 2 * y + 6 * variant) & 63) + static_cast<int>(noise >> 29);
      if (x >= box_x && x < box_x + box && y >= box_y && y < box_y + box) value = 200;
      bytes[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(value);
    }
  }
  const size_t luma = static_cast<size_t>(width) * height;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(luma), bytes.begin() + static_cast<std::ptrdiff_t>(luma * 5 / 4),
            static_cast<uint8_t>(100 + 20 * seed));
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(luma * 5 / 4), bytes.end(), static_cast<uint8_t>(150 - 20 * seed));
  return bytes;
}

// 10 s of a 16-bit stereo tone at -20 dBFS.
std::vector<int16_t> MakeTone(double hz) {
  std::vector<int16_t> samples(static_cast<size_t>(kAudioRate) * kSeconds * kAudioChannels);
  for (size_t i = 0; i < samples.size() / kAudioChannels; ++i) {
    const auto value = static_cast<int16_t>(3277 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kAudioRate));
    for (int c = 0; c < kAudioChannels; ++c) samples[i * kAudioChannels + c] = value;
  }
  return samples;
}

struct Inputs {
  std::vector<std::vector<uint8_t>> local, remote;
  std::vector<int16_t> mic, mix;
  fs::path dir;
  bool ok = false;
};

template <typename T>
bool WriteAll(const fs::path& path, const std::vector<std::vector<T>>& parts) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& part : parts)
    out.write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(part.size() * sizeof(T)));
  return static_cast<bool>(out);
}

// The raw inputs, in memory for the recorder and in files for ffmpeg.
const Inputs& TheInputs() {
  static const Inputs inputs = [] {
    Inputs in;
    for (int v = 0; v < kVariants; ++v) {
      in.local.push_back(MakePicture(kLocalWidth, kLocalHeight, v, 0));
      in.remote.push_back(MakePicture(kRemoteWidth, kRemoteHeight, v, 1));
    }
    in.mic = MakeTone(kMicHz);
    in.mix = MakeTone(kMixHz);
    std::string pattern = "/tmp/mervo_local_record_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return in;
    in.dir = pattern;
    in.ok = WriteAll(in.dir / "local.yuv", in.local) && WriteAll(in.dir / "remote.yuv", in.remote) &&
            WriteAll(in.dir / "mic.pcm", std::vector<std::vector<int16_t>>{in.mic}) &&
            WriteAll(in.dir / "mix.pcm", std::vector<std::vector<int16_t>>{in.mix});
    return in;
  }();
  // The files and both sides' recordings go at exit.
  static const struct RemoveAtExit {
    fs::path dir;
    ~RemoveAtExit() {
      std::error_code ignored;
      if (!dir.empty()) fs::remove_all(dir, ignored);
    }
  } remove{inputs.dir};
  return inputs;
}

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A microphone source that delivers the given 10 ms blocks.
class ToneSource : public mervo::AudioSource {
 public:
  mervo::Status Start() override { return mervo::Status(); }
  mervo::Status Pause() override { return mervo::Status(); }
  mervo::Status Resume() override { return mervo::Status(); }
  mervo::Status Stop() override { return mervo::Status(); }
  void SetPushMediaDataCb(mervo::AudioFrameCallback callback, const std::string& id) override {
    table_.Install(id, std::move(callback));
  }
  void RemovePushMediaDataCb(const std::string& id) override { table_.Remove(id); }
  void deliver(const int16_t* block) {
    mervo::AudioFrame frame;
    frame.format_ = 1;
    frame.data_ = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(block));
    frame.length_ = kBlockSamples * kAudioChannels * static_cast<int32_t>(sizeof(int16_t));
    frame.sample_rate_ = kAudioRate;
    frame.channels_ = kAudioChannels;
    table_.Deliver(&frame);
  }

 private:
  mervo::PushCallbackTable<const mervo::AudioFrame*> table_;
};

mervo::VideoFrame FrameOf(const std::vector<uint8_t>& picture, int width, int height, int64_t stamp) {
  mervo::VideoFrame frame;
  frame.format_ = mervo::kVideoFormatI420;
  frame.buffer_type_ = 1;
  frame.data_ = const_cast<uint8_t*>(picture.data());
  frame.length_ = static_cast<int32_t>(picture.size());
  frame.width_ = width;
  frame.height_ = height;
  frame.frame_rate_ = kFps;
  frame.user_frame_rate_ = kFps;
  frame.timestamp_ = stamp;
  return frame;
}

// One recording of 10 s of meeting through the adapter; the file, or empty.
fs::path RecordThroughTheAdapter(const fs::path& dir, bool names, double* cpu_ms) {
  const Inputs& in = TheInputs();
  brisko::ManualRecordClock clock;
  const double before = ProcessCpuMs();
  auto record = std::make_shared<mervo::NqRTCLocalRecord>(
      kLocalUser, mervo::NqRTCLocalRecord::RecorderFactory{
                      [&clock]() -> brisko::AVRecordMix* {
                        brisko::AVRecordEnvironment environment;
                        environment.clock = &clock;
                        return new brisko::AVRecordImpl(brisko::AVRecordImpl::kModeMixer, std::move(environment));
                      },
                      [](brisko::AVRecordMix* recorder) { delete recorder; }});
  auto camera = std::make_shared<mervo::testing::PushVideoSource>();
  auto remote = std::make_shared<mervo::testing::PushVideoSource>();
  auto mic = std::make_shared<ToneSource>();
  record->createLocalConsumers();
  record->setLocalVideoSource(kLocalUser, camera);
  record->setLocalMicAudioSource(kLocalUser, mic);
  const int32_t micKind = mervo::NqRTCLocalRecord::kAudioMic;
  const int32_t mixKind = mervo::NqRTCLocalRecord::kAudioMix;
  record->addAudioUser(kLocalUser, &micKind);
  record->addAudioUser(kLocalUser, &mixKind);
  record->addRemoteUser(kRemoteUser);
  record->setRemoteVideoSource(kRemoteUser, remote);
  record->setConfig({"bench", dir.string(), kCanvasWidth, kCanvasHeight, kBitrateKbps, 0});
  if (names) record->setFilterOptions({{"vpm_user_name", "xenable=1"}});
  mervo::NqRTCLocalRecord::RecordStartInfo info;
  info.members = {{kLocalUser, "Alice Lovelace", false}, {kRemoteUser, "Bob Hopper", false}};
  info.layout = 1;
  const int32_t type = mervo::NqRTCLocalRecord::kRecordAudioVideo;
  record->start(&type, info);
  clock.Settle();
  int frames = 0;
  for (int block = 0; block < kBlocks; ++block) {
    const size_t at = static_cast<size_t>(block) * kBlockSamples * kAudioChannels;
    mic->deliver(in.mic.data() + at);
    mervo::MERVOAudioFrame mixed;
    mixed.data = reinterpret_cast<const uint8_t*>(in.mix.data() + at);
    mixed.length = kBlockSamples * kAudioChannels * sizeof(int16_t);
    record->onAudioFrame(0, &mixed, nullptr);
    // The cameras' pictures due by the end of this block.
    while (frames * 1000 < (block + 1) * kBlockMs * kFps && frames < kFrames) {
      const mervo::VideoFrame local = FrameOf(in.local[frames % kVariants], kLocalWidth, kLocalHeight, frames);
      const mervo::VideoFrame far = FrameOf(in.remote[frames % kVariants], kRemoteWidth, kRemoteHeight, frames);
      camera->deliver(local);
      remote->deliver(far);
      ++frames;
    }
    clock.Advance(std::chrono::milliseconds(kBlockMs));
  }
  record->stop();
  record->releaseLocalConsumers();
  record->clearRemoteUsers();
  record.reset();
  *cpu_ms = ProcessCpuMs() - before;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) return entry.path();
  return {};
}

// ffmpeg encoding the same inputs; its CPU time from its rusage.
fs::path EncodeWithFfmpeg(const fs::path& dir, double* cpu_ms) {
  const Inputs& in = TheInputs();
  const fs::path out = dir / "ffmpeg.mkv";
  const std::string local = std::to_string(kLocalWidth) + "x" + std::to_string(kLocalHeight);
  const std::string far = std::to_string(kRemoteWidth) + "x" + std::to_string(kRemoteHeight);
  const std::string cell = std::to_string(kCanvasWidth / 2) + ":" + std::to_string(kCanvasWidth / 2 * 9 / 16);
  const std::string graph =
      "[0:v]scale=" + cell + ":flags=bilinear[a];[1:v]scale=" + cell + ":flags=bilinear[b];[a][b]hstack=inputs=2,pad=" +
      std::to_string(kCanvasWidth) + ":" + std::to_string(kCanvasHeight) + ":0:" +
      std::to_string((kCanvasHeight - kCanvasWidth / 2 * 9 / 16) / 2) +
      "[v];[2:a][3:a]amix=inputs=2:duration=longest:normalize=0[s]";
  const std::string bits = std::to_string(kBitrateKbps) + "k";
  const std::vector<std::string> args = {
      "ffmpeg", "-nostdin", "-v", "error", "-y",
      "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", local, "-r", std::to_string(kFps), "-stream_loop", "-1",
      "-i", (in.dir / "local.yuv").string(),
      "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", far, "-r", std::to_string(kFps), "-stream_loop", "-1",
      "-i", (in.dir / "remote.yuv").string(),
      "-f", "s16le", "-ar", std::to_string(kAudioRate), "-ac", std::to_string(kAudioChannels), "-i",
      (in.dir / "mic.pcm").string(),
      "-f", "s16le", "-ar", std::to_string(kAudioRate), "-ac", std::to_string(kAudioChannels), "-i",
      (in.dir / "mix.pcm").string(),
      "-filter_complex", graph, "-map", "[v]", "-map", "[s]", "-frames:v", std::to_string(kFrames),
      "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "baseline", "-level", "4.1",
      "-threads:v", "1", "-b:v", bits, "-minrate", bits, "-maxrate", bits, "-qmin", "10", "-qmax", "31", "-qcomp",
      "0.6", "-g", std::to_string(kGop), "-keyint_min", "1000", "-r", std::to_string(kFps),
      "-c:a", "aac", "-b:a", "64k", "-ar", std::to_string(kAudioRate), "-ac", std::to_string(kAudioChannels),
      "-f", "matroska", out.string()};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  *cpu_ms = (static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_stime.tv_sec)) * 1e3 +
            (static_cast<double>(usage.ru_utime.tv_usec) + static_cast<double>(usage.ru_stime.tv_usec)) / 1e3;
  return out;
}

// What ffprobe reads of a file: its video packets and audio duration.
struct Probed {
  double videoPackets = 0;
  double audioMs = 0;
  std::string codecs;
};
Probed ProbeFile(const fs::path& file) {
  Probed p;
  const std::string command = "ffprobe -v error -count_packets -show_entries "
                              "stream=codec_type,codec_name,nb_read_packets,duration:stream_tags=DURATION "
                              "-of default=nw=1 '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return p;
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  std::istringstream lines(text);
  std::string type;
  std::vector<std::string> codecs;
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") codecs.push_back(value);
    if (key == "codec_type") type = value;
    if (key == "nb_read_packets" && type == "video") p.videoPackets = std::atof(value.c_str());
    // Matroska keeps a stream's duration as a tag "HH:MM:SS.frac".
    if (key == "TAG:DURATION" && type == "audio") {
      int h = 0, m = 0;
      double s = 0;
      if (std::sscanf(value.c_str(), "%d:%d:%lf", &h, &m, &s) == 3) p.audioMs = ((h * 60 + m) * 60 + s) * 1e3;
    }
  }
  std::sort(codecs.begin(), codecs.end());
  for (const std::string& c : codecs) p.codecs += c + " ";
  return p;
}

// The SDK's log lines are formatted as in the product, then dropped.
void DiscardLine(int, const char*, int) {}

void RecordCompare(benchmark::State& state, bool names) {
  mervo::logSetWriter(&DiscardLine);
  const Inputs& in = TheInputs();
  const char* figure = names ? kNamesOnFigure : kNamesOffFigure;
  if (!in.ok) {
    state.SkipWithError("the raw inputs could not be written");
    return;
  }
  double ours_ms = 0, ffmpeg_ms = 0;
  fs::path ours_file, ffmpeg_file;
  const fs::path ours_dir = in.dir / "ours";
  const fs::path ffmpeg_dir = in.dir / "ffmpeg";
  // Which side goes first changes from one repetition to the next.
  static int64_t round = 0;
  for (auto _ : state) {
    for (const fs::path& d : {ours_dir, ffmpeg_dir}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    mervo_bench::InAlternatingOrder(
        round++, [&] { ours_file = RecordThroughTheAdapter(ours_dir, names, &ours_ms); },
        [&] { ffmpeg_file = EncodeWithFfmpeg(ffmpeg_dir, &ffmpeg_ms); });
  }
  if (ours_file.empty() || ffmpeg_file.empty()) {
    mervo_bench::DifferentWork(state, figure, ours_file.empty() ? "the recording wrote no file" : "ffmpeg failed");
    return;
  }
  const Probed ours = ProbeFile(ours_file);
  const Probed theirs = ProbeFile(ffmpeg_file);
  if (ours.codecs != theirs.codecs) {
    mervo_bench::DifferentWork(state, figure, "codecs " + ours.codecs + "against " + theirs.codecs);
    return;
  }
  if (!mervo_bench::SameWork(state, figure,
                             {{"video frames", ours.videoPackets, theirs.videoPackets, 0.02},
                              {"audio ms", ours.audioMs, theirs.audioMs, 0.03}}))
    return;
  const double ours_per_s = ours_ms / kSeconds;
  const double ffmpeg_per_s = ffmpeg_ms / kSeconds;
  state.counters["recorder_cpu_ms_per_s"] = ours_per_s;
  state.counters["ffmpeg_cpu_ms_per_s"] = ffmpeg_per_s;
  state.counters["ratio"] = ours_per_s / ffmpeg_per_s;
  std::fprintf(stdout,
               "\nlocal recording of %d s, 1280x720 tile of 2 cameras at 15 fps, H.264 %d kbit/s and AAC, %s: "
               "recorder %.1f ms CPU per s, ffmpeg %.1f ms, ratio %.2f (%.0f and %.0f frames, %.0f and %.0f ms of "
               "audio)\n",
               kSeconds, kBitrateKbps, names ? "names on" : "names off", ours_per_s, ffmpeg_per_s,
               ours_per_s / ffmpeg_per_s, ours.videoPackets, theirs.videoPackets, ours.audioMs, theirs.audioMs);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(figure, ours_per_s);
  table.addReference(figure, ffmpeg_per_s);
}

void BM_LocalRecordNamesOff(benchmark::State& state) { RecordCompare(state, false); }
BENCHMARK(BM_LocalRecordNamesOff)->Iterations(1)->Repetitions(mervo_bench::kRepetitions)->UseRealTime();

void BM_LocalRecordNamesOn(benchmark::State& state) { RecordCompare(state, true); }
BENCHMARK(BM_LocalRecordNamesOn)->Iterations(1)->Repetitions(mervo_bench::kRepetitions)->UseRealTime();

}  // namespace
