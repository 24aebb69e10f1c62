// The log pipeline against plain stdio and raw libzip: the caller's cost of
// postLog beside a bare locked queue push of the same lines, lines per
// second through the recording worker to disk beside a plain one-thread
// logger that formats the same lines and fwrites them into two files, and
// the zip step of an upload beside raw libzip on the same record file.

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/logforupload/src/http_upload.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/log_file_manager.h"
#include "mervo/mervo_sdk/logforupload/src/upload_task.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr char kPostLog[] = "log postLog caller (ns/line)";
constexpr char kToDisk[] = "log lines to disk (lines/s)";
constexpr char kZip[] = "log zip step (archives/s)";
constexpr int kLines = 100000;
constexpr int kZipRounds = 4;
constexpr int kZipBatch = 5;

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(60, kPostLog, "queue", "");
  mervo_bench::FigureTable::instance().define(61, kToDisk, "fwrite", ">= 0.80");
  mervo_bench::FigureTable::instance().define(62, kZip, "libzip", ">= 0.95");
  return true;
}();

void dropLine(int, const char*, int) {}

double elapsedNs(SteadyClock::time_point since) {
  return std::chrono::duration<double, std::nano>(SteadyClock::now() - since).count();
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private home for the run's files.
struct BenchHome {
  BenchHome() {
    dir = std::filesystem::temp_directory_path() / ("mervo-log-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~BenchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};

BenchHome& home() {
  static BenchHome h;
  return h;
}

std::vector<std::string> benchLines() {
  std::vector<std::string> lines;
  lines.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    lines.push_back("[sdk] room_manager.cpp:" + std::to_string(100 + i % 900) + " publish video stream " +
                    std::to_string(i) + " state changed, bitrate " + std::to_string(300 + i % 700) + " kbps");
  }
  return lines;
}

// The reference of the caller side: the same messages pushed into a locked
// queue that a thread drains.
class BareQueue {
 public:
  BareQueue() : thread_([this] { drain(); }) {}
  ~BareQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void push(json message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(message));
    }
    cv_.notify_one();
  }
  long consumedAfterStop() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return queue_.empty(); });
    return consumed_;
  }

 private:
  void drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      while (!queue_.empty()) {
        queue_.pop_front();
        ++consumed_;
      }
      done_.notify_all();
      if (stop_) return;
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_, done_;
  std::deque<json> queue_;
  long consumed_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// The worker's files use 64 KiB stdio buffers; the reference uses the same.
constexpr size_t kWriterBufferBytes = 64 * 1024;

// A file's lines without their time stamps (the first 23 characters).
std::string textPastStamps(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    const size_t stop = end == std::string::npos ? text.size() : end + 1;
    if (stop - from > 23) out.append(text, from + 23, stop - from - 23);
    from = stop;
  }
  return out;
}

size_t countLines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// One repetition: the lines through the controller's worker into the normal
// and local files, then the same bytes through fwrite into two files.
void BM_LogLinesToDisk(benchmark::State& state) {
  const mervo::XlogFunc savedWriter = mervo::logGetWriter();
  mervo::logSetWriter(&dropLine);
  home();
  const std::vector<std::string> lines = benchLines();
  mervo::LogController& controller = mervo::LogController::getInstance();
  static int round = 0;
  for (auto _ : state) {
    const std::string room = "bench-room-" + std::to_string(++round);
    mervo::LogIdentity id;
    id.userId = "bench-user";
    id.roomId = room;
    id.appId = "bench-app";
    controller.initRecord("bench-user", room, id);
    controller.setConfig("bench-user", room, R"({"enableLog":true,"logThreshold":16384,"logPeriod":3600})");

    // Ours: caller cost, and the time until the worker wrote every line.
    {
      // The worker inherits the loop CPU; the feeder posts from the other.
      const mervo_bench::PinnedScope loop(mervo_bench::kLoopCpu);
      controller.startRecord();
    }
    const auto start = SteadyClock::now();
    {
      const mervo_bench::PinnedScope feeder(mervo_bench::kFeederCpu);
      for (const std::string& line : lines) controller.postLog(json(line), 3, "MERVO");
    }
    const double postNs = elapsedNs(start);
    // The stop returns once the worker has written every line queued before it.
    controller.stopRecord();
    const double oursNs = elapsedNs(start);
    controller.removeRecord("bench-user", room);
    std::string normal, local;
    for (const auto& task : mervo::HttpUpload::getInstance().takeQueuedForTesting()) {
      if (auto upload = std::dynamic_pointer_cast<mervo::UploadTask>(task)) {
        normal += readAll(upload->path());
        std::filesystem::remove(upload->path());
      }
    }
    const std::filesystem::path localDir = home().dir / ".mervosdk" / "local";
    for (const auto& entry : std::filesystem::directory_iterator(localDir)) {
      local += readAll(entry.path().string());
      std::filesystem::remove(entry.path());
    }

    // Reference 1: the same messages into a bare locked queue.
    double queueNs = 0;
    long consumed = 0;
    {
      BareQueue queue;
      const mervo_bench::PinnedScope feeder(mervo_bench::kFeederCpu);
      const auto queueStart = SteadyClock::now();
      for (const std::string& line : lines) queue.push(json(line));
      queueNs = elapsedNs(queueStart);
      consumed = queue.consumedAfterStop();
    }

    // Reference 2: a plain logger on one thread doing the worker's work: each
    // message becomes the same line through the same formatter (stamp,
    // category, JSON text) into one reused buffer, written with buffered
    // fwrite into the same two files' worth, 64 KiB buffers, flushed when
    // they are closed.
    const std::string refNormal = (home().dir / "ref-normal.log").string();
    const std::string refLocal = (home().dir / "ref-local.log").string();
    const mervo_bench::PinnedScope loop(mervo_bench::kLoopCpu);
    const auto refStart = SteadyClock::now();
    {
      FILE* a = std::fopen(refNormal.c_str(), "wb");
      FILE* b = std::fopen(refLocal.c_str(), "wb");
      std::setvbuf(a, nullptr, _IOFBF, kWriterBufferBytes);
      std::setvbuf(b, nullptr, _IOFBF, kWriterBufferBytes);
      const int64_t offset = controller.getTimeOffset();
      std::string line;
      for (const std::string& text : lines) {
        const json message(text);
        line.clear();
        mervo::LogController::appendLogLine(line, offset, "MERVO", message);
        std::fwrite(line.data(), 1, line.size(), a);
        std::fwrite(line.data(), 1, line.size(), b);
      }
      std::fclose(a);
      std::fclose(b);
    }
    const double refNs = elapsedNs(refStart);
    const std::string refNormalText = readAll(refNormal), refLocalText = readAll(refLocal);
    const double refBytes = static_cast<double>(refNormalText.size() + refLocalText.size());
    std::filesystem::remove(refNormal);
    std::filesystem::remove(refLocal);

    if (!mervo_bench::SameWork(state, kPostLog,
                               {{"lines taken", static_cast<double>(countLines(normal)),
                                 static_cast<double>(consumed)}})) {
      break;
    }
    if (!mervo_bench::SameWork(state, kToDisk,
                               {{"normal lines", static_cast<double>(countLines(normal)), double(kLines)},
                                {"local lines", static_cast<double>(countLines(local)), double(kLines)},
                                {"reference lines", static_cast<double>(countLines(refNormalText) +
                                                                        countLines(refLocalText)),
                                 double(2 * kLines)},
                                {"text past the stamps", textPastStamps(normal) == textPastStamps(refNormalText) &&
                                                                 textPastStamps(local) == textPastStamps(refLocalText)
                                                             ? 1.0
                                                             : 0.0,
                                 1.0},
                                {"bytes", static_cast<double>(normal.size() + local.size()), refBytes}})) {
      break;
    }
    mervo_bench::FigureTable::instance().addOurs(kPostLog, postNs / kLines);
    mervo_bench::FigureTable::instance().addReference(kPostLog, queueNs / kLines);
    mervo_bench::FigureTable::instance().addOurs(kToDisk, kLines * 1e9 / oursNs);
    mervo_bench::FigureTable::instance().addReference(kToDisk, kLines * 1e9 / refNs);
    state.counters["postLog ns/line"] = postNs / kLines;
    state.counters["mervo lines/s"] = kLines * 1e9 / oursNs;
    state.counters["fwrite lines/s"] = kLines * 1e9 / refNs;
  }
  mervo::logSetWriter(savedWriter);
}
BENCHMARK(BM_LogLinesToDisk)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

// Raw libzip on the same record file: read it, one deflate-6 entry, close.
bool rawZip(const std::string& path, const std::string& archive) {
  const std::string text = readAll(path);
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) return false;
  zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
  const zip_int64_t index = source != nullptr ? zip_file_add(zip, "mervo.log", source, ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) {
    if (source != nullptr) zip_source_free(source);
    zip_discard(zip);
    return false;
  }
  zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  return zip_close(zip) == 0;
}

void BM_LogZipStep(benchmark::State& state) {
  const mervo::XlogFunc savedWriter = mervo::logGetWriter();
  mervo::logSetWriter(&dropLine);
  home();
  const std::string record = (home().dir / "zip-source.log").string();
  {
    std::ofstream out(record, std::ios::binary);
    const std::vector<std::string> lines = benchLines();
    size_t bytes = 0;
    for (size_t i = 0; bytes < 1024 * 1024; ++i) {
      const std::string line = "2026-01-01 12:00:00:" + std::to_string(100 + i % 900) + " MERVO \"" +
                               lines[i % lines.size()] + "\"\n";
      out << line;
      bytes += line.size();
    }
  }
  const std::string oursArchive = record + ".zip";
  const std::string refArchive = record + ".raw.zip";
  const mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  const mervo_bench::AlternatingBatches times = mervo_bench::TimeBatchesInAlternatingOrder(
      state, kZipRounds, kZipBatch, [&] { return rawZip(record, refArchive); },
      [&] { return mervo::UploadTask::zipRecordFile(record, oursArchive); });
  mervo::logSetWriter(savedWriter);
  if (!times.ok) {
    mervo_bench::DifferentWork(state, kZip, "an archive was not written");
    return;
  }
  const double oursSize = static_cast<double>(std::filesystem::file_size(oursArchive));
  const double refSize = static_cast<double>(std::filesystem::file_size(refArchive));
  if (!mervo_bench::SameWork(state, kZip, {{"archive bytes", oursSize, refSize, 0.01}})) return;
  mervo_bench::FigureTable::instance().addOurs(kZip, 1e9 / times.ours_ns);
  mervo_bench::FigureTable::instance().addReference(kZip, 1e9 / times.reference_ns);
  state.counters["mervo archives/s"] = 1e9 / times.ours_ns;
  state.counters["libzip archives/s"] = 1e9 / times.reference_ns;
}
BENCHMARK(BM_LogZipStep)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

}  // namespace
