// The stream source's read loop (read, millisecond timestamps, the H.264
// bit-stream filter, the encoded-frame callback) over a 60 s 1080p30 H.264
// FLV file that ffmpeg makes when the benchmark starts, beside a bare
// av_read_frame + av_bsf loop over the same file, in alternating order in
// one run. Rate emulation is off and no decoder runs. The figure is CPU
// time of the loop's thread (each loop on a thread of its own): the
// source's pacing (at most one video packet per 5 ms, a 2 ms sleep when
// closer) makes its wall time a property of the input, not of the code.
// The loop is measured twice: as it runs, paced, and with the pacing off,
// which leaves what the loop itself costs.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "bench/mervo_bench_table.h"
#include "brisko/stream/av_stream_source_impl.h"
#include "tests/support/program.h"

namespace {

constexpr char kFigure[] = "stream read loop 1080p (MB/s)";
constexpr char kUnpacedFigure[] = "stream loop unpaced (MB/s)";
constexpr int kSeconds = 60;

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(71, kFigure, "libav*", ">= 0.95");
  mervo_bench::FigureTable::instance().define(72, kUnpacedFigure, "libav*", ">= 0.95");
  return true;
}();

int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Made once per run; empty when ffmpeg could not make it.
const std::string& InputFile() {
  static const std::string path = [] {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "brisko_stream_bench_1080p.flv";
    const std::filesystem::path log = std::filesystem::temp_directory_path() / "brisko_stream_bench_ffmpeg.log";
    const int code = testsupport::runProgram(
        {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=1920x1080:rate=30", "-t", std::to_string(kSeconds), "-c:v", "libx264", "-preset", "ultrafast",
         "-g", "60", "-bf", "0", "-b:v", "8M", "-threads", "3", file.string()},
        log);
    return code == 0 ? file.string() : std::string();
  }();
  return path;
}

class NullCallback : public brisko::AVStreamSourceCallback {
 public:
  void OnVideoStreamReady() override {}
  void OnAudioStreamReady() override {}
  void OnVideoEncodedFrame(const brisko::AVVideoFrameData* frame) override {
    bytes += frame->size;
    ++units;
  }
  void OnAudioEncodedFrame(const brisko::AVAudioFrameData*) override {}
  void OnVideoFrameAfterDecode(const brisko::AVVideoFrameData*) override {}
  void OnAudioFrameAfterDecode(const brisko::AVAudioFrameData*) override {}
  void OnStreamEvent(int32_t code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    event_ = code;
    ended_.notify_all();
  }
  int32_t Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return event_ != 0; });
    return event_;
  }
  int64_t bytes = 0;  // read thread only until the event
  int64_t units = 0;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int32_t event_ = 0;
};

struct LoopRun {
  bool ok = false;
  int64_t cpu_ns = 0;
  int64_t wall_ns = 0;
  int64_t bytes = 0;
  int64_t units = 0;
};

LoopRun SourceLoop(const std::string& file, bool paced) {
  LoopRun run;
  NullCallback callback;
  brisko::AVStreamSourceImpl source;
  source.SetVideoPacing(paced);
  brisko::AVStreamSourceConfig config;
  config.url = file.c_str();
  config.callback = &callback;
  const auto start = std::chrono::steady_clock::now();
  if (source.Start(config) != 0) return run;
  const int32_t event = callback.Wait();
  run.wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  source.Stop();
  run.ok = event == brisko::AVStreamSourceCallback::kEndOfStream;
  run.cpu_ns = source.ReadLoopCpuNs();
  run.bytes = callback.bytes;
  run.units = callback.units;
  return run;
}

LoopRun BareLoopHere(const std::string& file) {
  LoopRun run;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) return run;
  AVBSFContext* bsf = nullptr;
  int video = -1;
  if (avformat_find_stream_info(input, nullptr) >= 0) {
    video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  }
  if (video >= 0 && av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &bsf) >= 0 &&
      avcodec_parameters_copy(bsf->par_in, input->streams[video]->codecpar) >= 0 && av_bsf_init(bsf) >= 0) {
    AVPacket* packet = av_packet_alloc();
    AVPacket* filtered = av_packet_alloc();
    const auto start = std::chrono::steady_clock::now();
    const int64_t cpu_start = ThreadCpuNs();
    while (av_read_frame(input, packet) >= 0) {
      av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base, AVRational{1, 1000});
      if (packet->stream_index == video && av_bsf_send_packet(bsf, packet) >= 0) {
        while (av_bsf_receive_packet(bsf, filtered) == 0) {
          run.bytes += filtered->size;
          ++run.units;
          benchmark::DoNotOptimize(filtered->data);
          av_packet_unref(filtered);
        }
      }
      av_packet_unref(packet);
    }
    run.cpu_ns = ThreadCpuNs() - cpu_start;
    run.wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    run.ok = true;
    av_packet_free(&filtered);
    av_packet_free(&packet);
  }
  av_bsf_free(&bsf);
  avformat_close_input(&input);
  return run;
}

// On a thread of its own, as the source's loop runs.
LoopRun BareLoop(const std::string& file) {
  LoopRun run;
  std::thread thread([&] { run = BareLoopHere(file); });
  thread.join();
  return run;
}

void Compare(benchmark::State& state, bool paced, const char* figure) {
  av_log_set_level(AV_LOG_ERROR);
  const std::string& file = InputFile();
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the 1080p input");
    return;
  }
  int64_t round = 0;
  for (auto _ : state) {
    LoopRun ours;
    LoopRun bare;
    mervo_bench::InAlternatingOrder(
        round++, [&] { bare = BareLoop(file); }, [&] { ours = SourceLoop(file, paced); });
    if (!ours.ok || !bare.ok) {
      mervo_bench::DifferentWork(state, figure, "a loop failed");
      return;
    }
    if (!mervo_bench::SameWork(state, figure,
                               {{"units", double(ours.units), double(bare.units)},
                                {"bytes", double(ours.bytes), double(bare.bytes)}})) {
      return;
    }
    // MB of Annex B units per CPU second of the loop's thread.
    const double ours_rate = static_cast<double>(ours.bytes) / 1e6 / (static_cast<double>(ours.cpu_ns) / 1e9);
    const double bare_rate = static_cast<double>(bare.bytes) / 1e6 / (static_cast<double>(bare.cpu_ns) / 1e9);
    state.counters["source_cpu_ms"] = static_cast<double>(ours.cpu_ns) / 1e6;
    state.counters["bare_cpu_ms"] = static_cast<double>(bare.cpu_ns) / 1e6;
    state.counters["source_wall_ms"] = static_cast<double>(ours.wall_ns) / 1e6;
    state.counters["bare_wall_ms"] = static_cast<double>(bare.wall_ns) / 1e6;
    state.counters["ratio"] = ours_rate / bare_rate;
    std::fprintf(stdout,
                 "\n%s, %lld units %.1f MB: source %.1f ms CPU (%.0f ms wall), bare %.1f ms CPU "
                 "(%.0f ms wall), ratio %.3f\n",
                 figure, static_cast<long long>(ours.units), static_cast<double>(ours.bytes) / 1e6,
                 static_cast<double>(ours.cpu_ns) / 1e6, static_cast<double>(ours.wall_ns) / 1e6,
                 static_cast<double>(bare.cpu_ns) / 1e6, static_cast<double>(bare.wall_ns) / 1e6,
                 ours_rate / bare_rate);
    mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
    table.addOurs(figure, ours_rate);
    table.addReference(figure, bare_rate);
  }
}

void BM_StreamReadLoopOverBareLoop1080p(benchmark::State& state) { Compare(state, true, kFigure); }
BENCHMARK(BM_StreamReadLoopOverBareLoop1080p)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_StreamReadLoopUnpacedOverBareLoop1080p(benchmark::State& state) { Compare(state, false, kUnpacedFigure); }
BENCHMARK(BM_StreamReadLoopUnpacedOverBareLoop1080p)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
