#pragma once

// Test support: captures log lines and checks a state machine against an
// expected allowed-transition list, pair by pair.

#include "mervo/common/foundation/log/log_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mervo::state_testing {

struct LogLine {
  int level;
  std::string text;
};

// Installs a writer for its lifetime; lines from every thread are kept.
class LogCapture {
 public:
  explicit LogCapture(int level = mervo::kLogInfo) : savedLevel_(mervo::logLevel()), savedWriter_(mervo::logGetWriter()) {
    clear();
    mervo::logSetLevel(level);
    mervo::logSetWriter(&write);
  }
  ~LogCapture() {
    mervo::logSetWriter(savedWriter_);
    mervo::logSetLevel(savedLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }
  static std::vector<LogLine> snapshot() {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }
  // Lines that contain the text, at the level when one is given.
  static int count(const std::string& text, int level = 0) {
    int n = 0;
    for (const LogLine& line : snapshot())
      if (line.text.find(text) != std::string::npos && (level == 0 || line.level == level)) ++n;
    return n;
  }

 private:
  static void write(int level, const char* data, int len) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back({level, std::string(data, static_cast<size_t>(len))});
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<LogLine>& lines() {
    static std::vector<LogLine> l;
    return l;
  }

  const int savedLevel_;
  const mervo::XlogFunc savedWriter_;
};

using Pair = std::pair<uint32_t, uint32_t>;

// Shortest list of allowed changes from the initial state to target.
inline std::vector<uint32_t> pathTo(uint32_t target, uint32_t initial, const std::set<Pair>& allowed) {
  std::map<uint32_t, uint32_t> previous{{initial, initial}};
  std::deque<uint32_t> queue{initial};
  while (!queue.empty()) {
    const uint32_t at = queue.front();
    queue.pop_front();
    if (at == target) break;
    for (const Pair& p : allowed)
      if (p.first == at && !previous.count(p.second)) {
        previous[p.second] = at;
        queue.push_back(p.second);
      }
  }
  std::vector<uint32_t> path;
  if (!previous.count(target)) return path;
  for (uint32_t s = target; s != initial; s = previous[s]) path.insert(path.begin(), s);
  return path;
}

// The state argument of a machine's changeState: the plain number for the
// template machine, the owner's own enumeration for classes that hold one.
template <typename Member>
struct ChangeStateArgument;
template <typename Class, typename State>
struct ChangeStateArgument<bool (Class::*)(State)> {
  using type = State;
};
// The template machine's form with its optional sender.
template <typename Class, typename State>
struct ChangeStateArgument<bool (Class::*)(State, const char*)> {
  using type = State;
};

template <typename Machine>
uint32_t currentStateOf(const Machine& machine) {
  if constexpr (requires { machine.current(); })
    return static_cast<uint32_t>(machine.current());
  else
    return static_cast<uint32_t>(machine.state());
}

// For every (from, to) of count x count states: a fresh machine from make()
// walked to from, then changeState(to) must match the list, log the right
// line at the right level, and leave the state where it should be.
template <typename Make>
void checkTransitionTableOf(Make make, size_t count, uint32_t initial, const std::set<Pair>& allowed,
                            const std::string& prefix, const std::vector<std::string>& texts) {
  using Machine = std::remove_cvref_t<decltype(*make())>;
  using State = typename ChangeStateArgument<decltype(&Machine::changeState)>::type;
  LogCapture capture;
  for (uint32_t from = 0; from < count; ++from) {
    for (uint32_t to = 0; to < count; ++to) {
      SCOPED_TRACE(texts[from] + " -> " + texts[to]);
      auto machine = make();
      for (uint32_t step : pathTo(from, initial, allowed)) ASSERT_TRUE(machine->changeState(static_cast<State>(step)));
      ASSERT_EQ(currentStateOf(*machine), from) << "state not reachable";
      const bool expected = allowed.count({from, to}) > 0;
      EXPECT_EQ(machine->isTransitionAllowed(static_cast<State>(from), static_cast<State>(to)), expected);
      LogCapture::clear();
      EXPECT_EQ(machine->changeState(static_cast<State>(to)), expected);
      EXPECT_EQ(currentStateOf(*machine), expected ? to : from);
      const std::string line =
          prefix + (expected ? "state change from " : "INVALID state change from ") + texts[from] + " to " + texts[to];
      EXPECT_EQ(LogCapture::count(line, expected ? mervo::kLogInfo : mervo::kLogError), 1) << line;
    }
  }
}

template <typename Machine>
void checkTransitionTable(size_t count, uint32_t initial, const std::set<Pair>& allowed, const std::string& prefix,
                          const std::vector<std::string>& texts) {
  checkTransitionTableOf([] { return std::make_unique<Machine>(); }, count, initial, allowed, prefix, texts);
}

}  // namespace mervo::state_testing
