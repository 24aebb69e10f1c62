// What the parts of the receive-side estimate hand each other.
#ifndef VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_BWE_DEFINES_H_
#define VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_BWE_DEFINES_H_

#include <cstdint>
#include <optional>

namespace vesmo {

// Ordered: over-use outweighs under-use, which outweighs normal.
enum BandwidthUsage {
  kBwNormal = 0,
  kBwUnderusing = 1,
  kBwOverusing = 2,
};

enum RateControlState { kRcHold, kRcIncrease, kRcDecrease };

// Where the estimate stands against the largest rate seen to pass: near it
// the rate grows slowly, elsewhere multiplicatively.
enum RateControlRegion { kRcNearMax, kRcAboveMax, kRcMaxUnknown };

struct RateControlInput {
  RateControlInput(BandwidthUsage bw_state, std::optional<uint32_t> incoming_bitrate, double noise_var)
      : bw_state(bw_state), incoming_bitrate(incoming_bitrate), noise_var(noise_var) {}

  BandwidthUsage bw_state;
  std::optional<uint32_t> incoming_bitrate;  // bits per second received over the last second
  double noise_var;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_BWE_DEFINES_H_
