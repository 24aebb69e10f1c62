// Records of the audio send and receive paths shared by the coding and RTP
// modules.
#ifndef VESMO_BRANCH_MODULES_INCLUDE_COMMON_TYPES_H_
#define VESMO_BRANCH_MODULES_INCLUDE_COMMON_TYPES_H_

#include <cstddef>

namespace vesmo {

// One audio codec as it is registered for sending or receiving. The packet
// size is in samples per channel at the clock rate.
struct CodecInst {
  int pltype = -1;         // RTP payload type
  char plname[32] = {};    // codec name, terminated
  int plfreq = 0;          // RTP clock rate, Hz
  int pacsize = 0;         // samples per packet
  size_t channels = 0;
  int rate = 0;            // bits per second
  int pactime = 0;         // packet time, ms
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_INCLUDE_COMMON_TYPES_H_
