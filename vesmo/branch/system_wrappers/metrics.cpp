#include "vesmo/branch/system_wrappers/metrics.h"

#include <mutex>

namespace vesmo {
namespace metrics {
namespace {

constexpr std::string_view kLoggedPrefix = "WebRTC.Video.";

struct Store {
  std::mutex mutex;
  std::map<std::string, std::map<int, int>, std::less<>> histograms;
};

Store& GetStore() {
  static Store* store = new Store;
  return *store;
}

}  // namespace

void HistogramAdd(std::string_view name, int sample, int /*min*/, int /*max*/, int /*bucket_count*/,
                  std::string_view file, int line, std::string_view tag) {
  {
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto it = store.histograms.find(name);
    if (it == store.histograms.end()) it = store.histograms.emplace(std::string(name), std::map<int, int>()).first;
    ++it->second[sample];
  }
  if (name.substr(0, kLoggedPrefix.size()) == kLoggedPrefix && LogMessage::Loggable(LS_INFO)) {
    LogMessage(file, line, LS_INFO, tag).stream() << name << " " << sample;
  }
}

void Reset() {
  Store& store = GetStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.histograms.clear();
}

std::map<int, int> Samples(std::string_view name) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  const auto it = store.histograms.find(name);
  return it == store.histograms.end() ? std::map<int, int>() : it->second;
}

int NumSamples(std::string_view name) {
  int n = 0;
  for (const auto& [value, count] : Samples(name)) n += count;
  return n;
}

int NumEvents(std::string_view name, int sample) {
  const auto samples = Samples(name);
  const auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

int MinSample(std::string_view name) {
  const auto samples = Samples(name);
  return samples.empty() ? -1 : samples.begin()->first;
}

}  // namespace metrics
}  // namespace vesmo
