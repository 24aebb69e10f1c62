// Arbitrary reply bodies and statuses through the service's envelope check:
// a verdict, never a crash or a throw (deep, large and malformed bodies
// included); an error text quotes at most a bounded, masked piece of the
// body, and the body is never left larger than it came.

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void discard(int, const char*, int) {}

// The fixed prefix, the numbers and a parser message beside a masked body
// that masking may have grown by a few bytes per member.
constexpr size_t kMaxErrorBytes = 3 * mervo::NqRTCHttplib::kMaxErrorBodyBytes + 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    mervo::logSetWriter(&discard);
    return true;
  }();
  (void)quiet;
  // The first byte picks the status: mostly 200, so the envelope is read.
  const int32_t status = size > 0 && data[0] < 16 ? 200 + data[0] : 200;
  const std::string input = size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
  static mervo::NqRTCHttplib client("http://127.0.0.1:1/", "", "", 1);
  std::string body = input;
  std::string error;
  const bool accepted = client.parseResponse(status, body, error);
  if (accepted && !error.empty()) __builtin_trap();
  if (accepted && status != 200) __builtin_trap();
  // Only a "code" 200 reply without a string "tip" fails with its body
  // replaced by its "data".
  if (!accepted && body != input && error.rfind("cannot parase response 200", 0) != 0) __builtin_trap();
  if (body.size() > input.size()) __builtin_trap();
  if (!accepted && error.empty()) __builtin_trap();
  if (error.size() > kMaxErrorBytes) __builtin_trap();
  return 0;
}
