// Shares the send-side estimate among the streams that send: each observer
// gets a share inside its own [min, max] range.
#ifndef VESMO_BRANCH_CALL_BITRATE_ALLOCATOR_H_
#define VESMO_BRANCH_CALL_BITRATE_ALLOCATOR_H_

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

class BitrateAllocatorObserver {
 public:
  // The observer's share, with the loss (0-255) and RTT of the estimate.
  virtual void OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) = 0;

 protected:
  virtual ~BitrateAllocatorObserver() = default;
};

class BitrateAllocator {
 public:
  // The target shared before the first estimate arrives.
  static constexpr uint32_t kDefaultStartBitrateBps = 300000;

  BitrateAllocator();
  BitrateAllocator(const BitrateAllocator&) = delete;
  BitrateAllocator& operator=(const BitrateAllocator&) = delete;

  // Shares the target among the observers (each is told its share, outside
  // the allocator's lock) and returns the sum of the shares, which the
  // minimums can put above the target.
  uint32_t OnNetworkChanged(uint32_t target_bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms);

  // Adds the observer, or changes its range when it is there already; once
  // an estimate came, every observer, the new one too, is told its share.
  // Returns the observer's own share of the last target (of
  // kDefaultStartBitrateBps before one came).
  // max_bitrate_bps 0: no maximum.
  int AddObserver(BitrateAllocatorObserver* observer, uint32_t min_bitrate_bps, uint32_t max_bitrate_bps);
  // Once it returns the observer is not called again.
  void RemoveObserver(BitrateAllocatorObserver* observer);

  // With it (the default) every observer keeps its minimum however low the
  // target; without it, minimums are given in order while the target lasts
  // and the rest get 0.
  void EnforceMinBitrate(bool enforce_min_bitrate);

 private:
  struct ObserverConfig {
    BitrateAllocatorObserver* observer;
    uint32_t min_bitrate_bps;
    uint32_t max_bitrate_bps;
  };
  using ObserverAllocation = std::map<BitrateAllocatorObserver*, uint32_t>;

  ObserverAllocation AllocateBitratesLocked(uint32_t bitrate_bps) const;
  ObserverAllocation NormalRateAllocationLocked(uint32_t bitrate_bps, uint32_t sum_min_bitrates) const;
  ObserverAllocation LowRateAllocationLocked(uint32_t bitrate_bps) const;

  CriticalSection crit_;
  // Notifications leave in the order their allocations were made.
  CriticalSection notify_crit_;
  std::vector<ObserverConfig> bitrate_observers_;
  bool enforce_min_bitrate_ = true;
  uint32_t last_bitrate_bps_ = kDefaultStartBitrateBps;
  bool has_estimate_ = false;
  uint8_t last_fraction_loss_ = 0;
  int64_t last_rtt_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_CALL_BITRATE_ALLOCATOR_H_
