// What the side-by-side benchmarks share: the table printed when
// mervo_benchmarks ends (for each figure the median over the repetitions of
// our side and of the reference measured in the same run, and their ratio),
// the check that both sides produced comparable output before a ratio is
// given, and the placement of their threads on the CPUs the run may use.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace mervo_bench {

// Every side-by-side benchmark runs this many times; the table shows medians.
inline constexpr int kRepetitions = 5;

// Where the threads of a comparison run, as positions in the CPU set the
// process was given (taskset): the loops of both sides share one CPU and the
// threads that feed or drain them use another, so both sides cross between
// the same two CPUs and a figure does not depend on where the scheduler
// happened to put a thread. A pipeline whose second stage is a thread of
// its own puts that stage on a third CPU: two stages sharing one CPU measure
// how the scheduler interleaves them rather than the work they do.
enum CpuPosition { kFeederCpu = 0, kLoopCpu = 1, kSecondStageCpu = 2 };

// The CPUs the process was started on, taken before any thread is pinned.
inline const std::vector<int>& processCpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> found;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return found;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) found.push_back(cpu);
    }
    return found;
  }();
  return cpus;
}
inline const bool processCpusTaken = !processCpus().empty();

// Pins the calling thread to the CPU at that position of the process's set;
// with fewer than two CPUs to choose from, threads stay where they are, and
// a position beyond the set shares the last CPU.
inline void pinCallingThread(CpuPosition position) {
  const std::vector<int>& cpus = processCpus();
  if (cpus.size() < 2) return;
  if (static_cast<size_t>(position) >= cpus.size()) position = static_cast<CpuPosition>(cpus.size() - 1);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpus[static_cast<size_t>(position)], &one);
  pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
}

// Restores the calling thread to the whole set when it goes out of scope.
class PinnedScope {
 public:
  explicit PinnedScope(CpuPosition position) {
    CPU_ZERO(&saved_);
    savedOk_ = pthread_getaffinity_np(pthread_self(), sizeof(saved_), &saved_) == 0;
    pinCallingThread(position);
  }
  ~PinnedScope() {
    if (savedOk_) pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_);
  }
  PinnedScope(const PinnedScope&) = delete;
  PinnedScope& operator=(const PinnedScope&) = delete;

 private:
  cpu_set_t saved_;
  bool savedOk_ = false;
};

class FigureTable {
 public:
  static FigureTable& instance() {
    static FigureTable table;
    return table;
  }

  // `order` sorts the rows; `reference` names the other side; `target` is
  // the mark the ratio is held to, printed beside it (may be empty).
  void define(int order, const std::string& name, const std::string& reference, const std::string& target) {
    Row& row = rowFor(name);
    row.order = order;
    row.reference = reference;
    row.target = target;
  }
  void addOurs(const std::string& name, double value) { rowFor(name).ours.push_back(value); }
  void addReference(const std::string& name, double value) { rowFor(name).theirs.push_back(value); }
  // The two sides of the figure did different work (what says how): the
  // row prints that instead of a ratio and the run ends with status 1.
  void differentWork(const std::string& name, const std::string& what) { rowFor(name).differences.push_back(what); }

  ~FigureTable() {
    print();
    if (anyDifference()) {
      std::fprintf(stderr, "\nFAILED: the two sides of a comparison did different work (see above)\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  FigureTable(const FigureTable&) = delete;
  FigureTable& operator=(const FigureTable&) = delete;

 private:
  struct Row {
    int order = 0;
    std::string name, reference, target;
    std::vector<double> ours, theirs;
    std::vector<std::string> differences;
  };

  bool anyDifference() const {
    for (const Row& row : rows_) {
      if (!row.differences.empty()) return true;
    }
    return false;
  }

  FigureTable() = default;

  Row& rowFor(const std::string& name) {
    for (Row& row : rows_) {
      if (row.name == name) return row;
    }
    rows_.push_back(Row{});
    rows_.back().name = name;
    return rows_.back();
  }

  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  }

  void print() const {
    std::vector<const Row*> complete;
    for (const Row& row : rows_) {
      if ((!row.ours.empty() && !row.theirs.empty()) || !row.differences.empty()) complete.push_back(&row);
    }
    if (complete.empty()) return;
    std::stable_sort(complete.begin(), complete.end(), [](const Row* a, const Row* b) { return a->order < b->order; });
    std::fprintf(stdout, "\nside by side, medians of %d repetitions; %ld CPUs online", kRepetitions,
                 sysconf(_SC_NPROCESSORS_ONLN));
    const std::vector<int>& cpus = processCpus();
    if (cpus.size() >= 2) {
      std::fprintf(stdout, ", loops on CPU %d, feeders on CPU %d", cpus[kLoopCpu], cpus[kFeederCpu]);
    }
    std::fprintf(stdout, "\n");
    std::fprintf(stdout, "%-30s %12s %12s %-9s %10s  %s\n", "figure", "mervo", "reference", "", "ours/ref", "target");
    for (const Row* row : complete) {
      if (!row->differences.empty()) {
        std::fprintf(stdout, "%-30s WORK DIFFERS: %s\n", row->name.c_str(), row->differences.front().c_str());
        continue;
      }
      const double ours = median(row->ours);
      const double theirs = median(row->theirs);
      std::fprintf(stdout, "%-30s %12.3f %12.3f %-9s %10.3f  %s  (%zu/%zu runs)\n", row->name.c_str(), ours, theirs,
                   row->reference.c_str(), theirs != 0 ? ours / theirs : 0.0, row->target.c_str(), row->ours.size(),
                   row->theirs.size());
    }
    std::fflush(stdout);
  }

  std::vector<Row> rows_;
};

// One count of what a side of a comparison produced (bytes, frames,
// packets...), counted the same way on both sides; `tolerance` is the
// difference allowed, as a fraction of the larger count.
struct Output {
  const char* what;
  double ours;
  double reference;
  double tolerance = 0;
};

// Fails the benchmark loudly because its two sides did different work
// (`what` says how): `state` carries the error, stderr says so, the
// figure's row says so instead of giving a ratio, and the run ends with
// status 1.
template <typename State>
void DifferentWork(State& state, const std::string& figure, const std::string& what) {
  std::fprintf(stderr, "\n%s: the two sides did different work, %s\n", figure.c_str(), what.c_str());
  std::fflush(stderr);
  FigureTable::instance().differentWork(figure, what);
  state.SkipWithError((figure + ": different work, " + what).c_str());
}

// Whether both sides produced comparable output, checked before a ratio is
// printed or filed: a side that produced nothing, or counts further apart
// than allowed, make the ratio meaningless, and the benchmark fails loudly
// (DifferentWork).
template <typename State>
bool SameWork(State& state, const std::string& figure, std::initializer_list<Output> outputs) {
  for (const Output& o : outputs) {
    const double larger = std::max(o.ours, o.reference);
    const bool nothing = o.ours <= 0 || o.reference <= 0;
    if (!nothing && std::abs(o.ours - o.reference) <= o.tolerance * larger) continue;
    char text[256];
    std::snprintf(text, sizeof text, "%s: ours %.0f, reference %.0f%s", o.what, o.ours, o.reference,
                  nothing ? " (a side produced nothing)" : "");
    DifferentWork(state, figure, text);
    return false;
  }
  return true;
}

// Runs both sides once, the one that goes first changing with the round:
// the side that runs second finds the caches warmed by the first, and drift
// or the load of a shared machine would favour one order.
template <typename First, typename Second>
void InAlternatingOrder(int64_t round, First&& first, Second&& second) {
  if (round % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

// Nanoseconds per item of two sides timed in batches of `batch` items,
// `rounds` rounds per iteration of `state`, the reference first in even
// rounds. Each call of a side does one item and answers false when it
// failed; ok is false when any did.
struct AlternatingBatches {
  double reference_ns = 0;
  double ours_ns = 0;
  int64_t items = 0;
  bool ok = true;
};
template <typename State, typename Reference, typename Ours>
AlternatingBatches TimeBatchesInAlternatingOrder(State& state, int rounds, int batch, Reference&& reference,
                                                 Ours&& ours) {
  using Clock = std::chrono::steady_clock;
  double reference_ns = 0, ours_ns = 0;
  int64_t items = 0;
  bool ok = true;
  const auto timed = [&](auto& side, double& ns) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) ok &= side();
    ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      InAlternatingOrder(
          round, [&] { timed(reference, reference_ns); }, [&] { timed(ours, ours_ns); });
      items += batch;
    }
  }
  AlternatingBatches result;
  result.items = items;
  result.ok = ok;
  if (items == 0) return result;
  result.reference_ns = reference_ns / static_cast<double>(items);
  result.ours_ns = ours_ns / static_cast<double>(items);
  return result;
}

// Nanoseconds per item of two sides timed in alternating batches, so drift
// hits both alike: each round runs `reference` then `ours` once, each a
// batch of `batch` items.
struct AlternatingTimes {
  double reference_ns = 0;
  double ours_ns = 0;
};
template <typename State, typename Reference, typename Ours>
AlternatingTimes TimeAlternating(State& state, int rounds, int batch, Reference reference, Ours ours) {
  using Clock = std::chrono::steady_clock;
  double reference_ns = 0, ours_ns = 0;
  long items = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      reference();
      reference_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      start = Clock::now();
      ours();
      ours_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      items += batch;
    }
  }
  if (items == 0) return {};
  return {reference_ns / static_cast<double>(items), ours_ns / static_cast<double>(items)};
}

}  // namespace mervo_bench
