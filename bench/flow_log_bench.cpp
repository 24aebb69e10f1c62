// What a caller pays for one log entry while a file is open. The writing
// itself happens on the log queue and is not measured.
#include "app/core/network_ability.h"
#include "app/core/wdsdk_flow_log_manager.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Entries queued per timed batch before the queue is drained untimed, so the
// backlog (and memory) stays bounded.
constexpr int64_t kBatch = 20000;

void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

void BM_InsertInfoLog(benchmark::State& state) {
  auto& log = WdSDKFlowLogManager::sharedInstance();
  log.openFileAndStart();
  log.flushForTesting();
  const std::string text = "[mac-rtc] onRemoteVideoStats uid=10086 width=1280 height=720 fps=30 bitrate=1800";
  int64_t inBatch = 0;
  for (auto _ : state) {
    log.insertInfoLog(text);
    if (++inBatch == kBatch) {
      state.PauseTiming();
      log.flushForTesting();
      inBatch = 0;
      state.ResumeTiming();
    }
  }
  // The timed loop is over: draining here is not measured.
  log.closeFileAndEnd();
  log.flushForTesting();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertInfoLog)->Iterations(200000);

// Reference: the same line written synchronously with stdio under a lock,
// what a caller would pay without the log queue.
void BM_ReferenceStdioLockedWrite(benchmark::State& state) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/reference.log";
  std::FILE* file = std::fopen(path.c_str(), "a");
  std::mutex lock;
  const std::string text = "[INFO][2026-12-19 10:00:00 +0800][wdzs][1.0.0][mid:(null)][aid:(null)]"
                           "[mac-rtc] onRemoteVideoStats uid=10086 width=1280 height=720 fps=30 bitrate=1800\n";
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(lock);
    std::fwrite(text.data(), 1, text.size(), file);
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceStdioLockedWrite)->Iterations(200000);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  const QByteArray root = home.path().toUtf8();
  setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  QCoreApplication app(argc, argv);
  // Debug mode echoes every entry to the console; keep the run quiet.
  qInstallMessageHandler(&dropMessages);
  // Rotated archives stay on disk instead of being sent anywhere.
  NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
