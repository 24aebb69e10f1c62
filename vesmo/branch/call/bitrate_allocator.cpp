/*
 * Divides a target bitrate among registered observers and tells them their shares.
 * OnNetworkChanged and AddObserver compute a map of shares under crit_, release it, and then make
 * the callbacks while still holding notify_crit_. The allocation takes one of two routes,
 * depending on whether the target exceeds the sum of the minimums. Where both locks are needed,
 * notify_crit_ is taken first; reversing that order in one method could deadlock.
 */
#include "vesmo/branch/call/bitrate_allocator.h"

#include <algorithm>
#include <limits>

namespace vesmo {

namespace {

// Turns the "no maximum" value 0 into 4294967295, so the arithmetic on room needs no special case.
uint32_t MaxOrUnlimited(uint32_t max_bitrate_bps) {
  return max_bitrate_bps > 0 ? max_bitrate_bps : std::numeric_limits<uint32_t>::max();
}

}  // namespace

BitrateAllocator::BitrateAllocator() = default;

uint32_t BitrateAllocator::OnNetworkChanged(uint32_t target_bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) {
  // Held through the callbacks, so a second call cannot deliver newer shares before the older ones
  // have gone out.
  CritScope notify(&notify_crit_);
  ObserverAllocation allocation;
  {
    CritScope lock(&crit_);
    // Kept for AddObserver, which shares the same target again when the set of observers changes
    // between estimates.
    last_bitrate_bps_ = target_bitrate_bps;
    has_estimate_ = true;
    last_fraction_loss_ = fraction_loss;
    last_rtt_ = rtt_ms;
    allocation = AllocateBitratesLocked(target_bitrate_bps);
  }
  uint64_t allocated_bps = 0;
  for (const auto& [observer, bitrate_bps] : allocation) {
    observer->OnBitrateUpdated(bitrate_bps, fraction_loss, rtt_ms);
    allocated_bps += bitrate_bps;
  }
  // The sum is kept in 64 bits because enforced minimums can exceed 32: two of 3,000,000,000 add
  // up to 6,000,000,000, returned as 4294967295.
  return static_cast<uint32_t>(std::min<uint64_t>(allocated_bps, std::numeric_limits<uint32_t>::max()));
}

int BitrateAllocator::AddObserver(BitrateAllocatorObserver* observer, uint32_t min_bitrate_bps,
                                  uint32_t max_bitrate_bps) {
  CritScope notify(&notify_crit_);
  ObserverAllocation allocation;
  uint8_t fraction_loss = 0;
  int64_t rtt_ms = 0;
  bool tell = false;
  {
    CritScope lock(&crit_);
    auto it = std::find_if(bitrate_observers_.begin(), bitrate_observers_.end(),
                           [observer](const ObserverConfig& config) { return config.observer == observer; });
    if (it != bitrate_observers_.end()) {
      // Updated in place, so the observer keeps its position, which decides who is served first at
      // low rates.
      it->min_bitrate_bps = min_bitrate_bps;
      it->max_bitrate_bps = max_bitrate_bps;
    } else {
      bitrate_observers_.push_back(ObserverConfig{observer, min_bitrate_bps, max_bitrate_bps});
    }
    allocation = AllocateBitratesLocked(last_bitrate_bps_);
    // Before the first estimate nobody has been told a share yet; after it
    // the new observer hears its own with the others, or it would act on
    // whatever it assumed until the estimate next changes.
    tell = has_estimate_;
    fraction_loss = last_fraction_loss_;
    rtt_ms = last_rtt_;
  }
  // The observer was listed above and both allocation routes give every listed observer an entry,
  // so this lookup inserts nothing.
  const uint32_t own = allocation[observer];
  if (tell) {
    for (const auto& [each, bitrate_bps] : allocation) each->OnBitrateUpdated(bitrate_bps, fraction_loss, rtt_ms);
  }
  // An observer without a maximum can get a share above the int range; it is capped at 2147483647
  // and does not turn negative.
  return static_cast<int>(std::min<uint32_t>(own, std::numeric_limits<int>::max()));
}

void BitrateAllocator::RemoveObserver(BitrateAllocatorObserver* observer) {
  // Waits for a notification in progress: the caller may delete the
  // observer as soon as this returns.
  CritScope notify(&notify_crit_);
  CritScope lock(&crit_);
  bitrate_observers_.erase(
      std::remove_if(bitrate_observers_.begin(), bitrate_observers_.end(),
                     [observer](const ObserverConfig& config) { return config.observer == observer; }),
      bitrate_observers_.end());
}

void BitrateAllocator::EnforceMinBitrate(bool enforce_min_bitrate) {
  // Changes the rule for the next allocation; nothing is recomputed and no observer is called
  // here.
  CritScope lock(&crit_);
  enforce_min_bitrate_ = enforce_min_bitrate;
}

BitrateAllocator::ObserverAllocation BitrateAllocator::AllocateBitratesLocked(uint32_t bitrate_bps) const {
  if (bitrate_observers_.empty()) return {};
  uint64_t sum_min_bitrates = 0;
  for (const ObserverConfig& config : bitrate_observers_) sum_min_bitrates += config.min_bitrate_bps;
  // A target equal to the sum also goes this way, and everyone gets exactly the minimum with
  // either setting. Past this line the sum is below a 32-bit target, so the cast loses nothing.
  if (bitrate_bps <= sum_min_bitrates) return LowRateAllocationLocked(bitrate_bps);
  return NormalRateAllocationLocked(bitrate_bps, static_cast<uint32_t>(sum_min_bitrates));
}

BitrateAllocator::ObserverAllocation BitrateAllocator::NormalRateAllocationLocked(uint32_t bitrate_bps,
                                                                                  uint32_t sum_min_bitrates) const {
  // Above the minimums, equal parts; an observer whose maximum is reached
  // leaves its rest to those with room, smallest room first.
  std::vector<const ObserverConfig*> by_room;
  for (const ObserverConfig& config : bitrate_observers_) by_room.push_back(&config);
  std::stable_sort(by_room.begin(), by_room.end(), [](const ObserverConfig* a, const ObserverConfig* b) {
    return MaxOrUnlimited(a->max_bitrate_bps) - a->min_bitrate_bps <
           MaxOrUnlimited(b->max_bitrate_bps) - b->min_bitrate_bps;
  });
  uint64_t remaining = bitrate_bps - sum_min_bitrates;
  size_t left = by_room.size();
  ObserverAllocation allocation;
  for (const ObserverConfig* config : by_room) {
    const uint64_t room = MaxOrUnlimited(config->max_bitrate_bps) - std::min(config->min_bitrate_bps,
                                                                             MaxOrUnlimited(config->max_bitrate_bps));
    // With ranges 100k-300k and 100k-2M and a target of 1.5M, 1.3M remains above the minimums. The
    // first observer is offered 650k but has room for 200k and ends at 300k. The second is offered
    // the remaining 1.1M and ends at 1.2M. Dividing anew at each step also passes rounding
    // remainders on to later observers.
    const uint64_t part = std::min<uint64_t>(remaining / left, room);
    allocation[config->observer] = static_cast<uint32_t>(config->min_bitrate_bps + part);
    remaining -= part;
    --left;
  }
  return allocation;
}

BitrateAllocator::ObserverAllocation BitrateAllocator::LowRateAllocationLocked(uint32_t bitrate_bps) const {
  ObserverAllocation allocation;
  if (enforce_min_bitrate_) {
    for (const ObserverConfig& config : bitrate_observers_) allocation[config.observer] = config.min_bitrate_bps;
    return allocation;
  }
  uint64_t remaining = bitrate_bps;
  for (const ObserverConfig& config : bitrate_observers_) {
    // All or nothing, in the order of registration. With 150k and minimums of 100k, 100k and 50k,
    // the shares are 100k, 0 and 50k: the loop goes on after a refusal, so a smaller minimum can
    // still fit.
    const uint32_t share = remaining >= config.min_bitrate_bps ? config.min_bitrate_bps : 0;
    allocation[config.observer] = share;
    remaining -= share;
  }
  return allocation;
}

}  // namespace vesmo
