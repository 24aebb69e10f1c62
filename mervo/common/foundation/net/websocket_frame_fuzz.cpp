#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/buffer.h"
#include "mervo/common/foundation/net/websocket_frame.h"

#include <cstddef>
#include <cstdint>

namespace {
void quiet(int, const char*, int) {}
}  // namespace

// The first byte splits the input in two deliveries, so frames cut across
// reads are exercised as well as whole ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mervo::logSetWriter(&quiet);
  if (size == 0) return 0;
  const size_t cut = data[0] % size;
  ++data;
  --size;
  mervo::net::Buffer input;
  mervo::net::WebSocketFrameDecoder decoder;
  size_t delivered = 0;
  decoder.setMessageCallback([&](const std::string& m) { delivered += m.size(); });
  decoder.setPingCallback([](const std::string& p) { (void)mervo::net::WebSocketFrame::encode(10, p); });
  input.append(data, cut);
  if (decoder.decode(&input) == mervo::net::WebSocketFrameDecoder::Result::kInvalidLength) return 0;
  input.append(data + cut, size - cut);
  decoder.decode(&input);
  if (delivered > size) __builtin_trap();
  return 0;
}
