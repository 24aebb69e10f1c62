#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mervo {

// The allowed-change matrix of a state machine: row = from, column = to.
// Values outside the table are never allowed.
template <size_t N>
class TransitionTable {
 public:
  struct Transition {
    uint32_t from;
    uint32_t to;
  };

  template <size_t M>
  void assign(const std::array<Transition, M>& allowed) {
    cells_ = {};
    for (const Transition& t : allowed) cells_[t.from][t.to] = true;
  }

  bool allowed(uint32_t from, uint32_t to) const { return from < N && to < N && cells_[from][to]; }

 private:
  std::array<std::array<bool, N>, N> cells_{};
};

}  // namespace mervo
