#pragma once

#include <cstdint>
#include <iterator>
#include <set>

namespace vesmo {

// A given percentile of a changing multiset of values (e.g. the 95th
// percentile of the decode times of a recent window): the element at index
// floor(percentile * (size - 1)) in ascending order. Insert and Erase are
// O(log n), GetPercentileValue O(1).
template <typename T>
class PercentileFilter {
 public:
  // percentile in [0, 1]
  explicit PercentileFilter(float percentile) : percentile_(percentile) {}

  void Insert(const T& value) {
    set_.insert(value);
    if (set_.size() == 1) {
      it_ = set_.begin();
      index_ = 0;
    } else if (value < *it_) {
      // Equal values go behind the current element, smaller ones before it.
      ++index_;
    }
    UpdateIterator();
  }

  // Removes one element equal to value; false when there is none.
  bool Erase(const T& value) {
    auto found = set_.find(value);
    if (found == set_.end()) return false;
    if (set_.size() == 1) {
      set_.clear();
      index_ = 0;
      return true;
    }
    if (value == *it_) {
      // Any element equal to the current one may go: take the current one.
      it_ = set_.erase(it_);
      if (it_ == set_.end()) {
        --it_;
        --index_;
      }
    } else {
      if (value < *it_) --index_;
      set_.erase(found);
    }
    UpdateIterator();
    return true;
  }

  // The default value of T for an empty filter.
  T GetPercentileValue() const { return set_.empty() ? T() : *it_; }

  void Reset() {
    set_.clear();
    index_ = 0;
  }

  size_t size() const { return set_.size(); }

 private:
  void UpdateIterator() {
    if (set_.empty()) return;
    const int64_t target = static_cast<int64_t>(percentile_ * static_cast<float>(set_.size() - 1));
    std::advance(it_, target - index_);
    index_ = target;
  }

  const float percentile_;
  std::multiset<T> set_;
  typename std::multiset<T>::iterator it_;
  int64_t index_ = 0;
};

}  // namespace vesmo
