#pragma once

#include <cstddef>
#include <vector>

namespace mervo {

// The entries of a many-producer, one-consumer queue, kept under the
// owner's lock. Producers fill the next slot in place; the consumer takes
// every filled slot at once and hands its previous batch back, so in the
// steady state the slots (and the storage of the strings in them) go back
// and forth between two vectors and neither side allocates.
template <typename Entry>
class ReusedSlots {
 public:
  // The next slot, holding whatever an earlier use left in it: the filler
  // sets every field it reads later.
  Entry& append() {
    if (count_ == slots_.size()) slots_.emplace_back();
    return slots_[count_++];
  }

  // The filled slots become the first `count` entries of `batch`; the
  // slots that were in `batch` come back for reuse.
  void takeAll(std::vector<Entry>& batch, size_t& count) {
    batch.swap(slots_);
    count = count_;
    count_ = 0;
  }

  // Lets go of the unfilled slots beyond the first `keep`.
  void trim(size_t keep) {
    if (slots_.size() <= keep) return;
    slots_.resize(count_ > keep ? count_ : keep);
    slots_.shrink_to_fit();
  }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Slots held, filled or not (not named slots(): Qt defines that word away).
  size_t held() const { return slots_.size(); }

 private:
  std::vector<Entry> slots_;  // the first count_ are filled, in append order
  size_t count_ = 0;
};

}  // namespace mervo
