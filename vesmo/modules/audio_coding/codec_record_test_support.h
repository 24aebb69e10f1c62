// A codec record written out field by field, for the coding module's tests.
#ifndef VESMO_MODULES_AUDIO_CODING_CODEC_RECORD_TEST_SUPPORT_H_
#define VESMO_MODULES_AUDIO_CODING_CODEC_RECORD_TEST_SUPPORT_H_

#include <cstddef>
#include <cstring>

#include "vesmo/branch/modules/include/common_types.h"

namespace vesmo {
namespace test {

inline CodecInst Record(const char* name, int pltype, int plfreq, int pacsize, size_t channels, int rate,
                        int pactime = 0) {
  CodecInst ci;
  std::strncpy(ci.plname, name, sizeof(ci.plname) - 1);
  ci.pltype = pltype;
  ci.plfreq = plfreq;
  ci.pacsize = pacsize;
  ci.channels = channels;
  ci.rate = rate;
  ci.pactime = pactime;
  return ci;
}

}  // namespace test
}  // namespace vesmo

#endif  // VESMO_MODULES_AUDIO_CODING_CODEC_RECORD_TEST_SUPPORT_H_
