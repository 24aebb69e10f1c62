// Kernel replies are outside input to the parser: it must stop quietly on
// anything truncated or malformed.
#include "platform/net/route_table.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::net::NetlinkBatch batch;
  platform::net::parseNetlinkMessages(data, size, batch);
  return 0;
}
