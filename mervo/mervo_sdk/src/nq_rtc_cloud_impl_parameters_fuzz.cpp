// Arbitrary application parameter texts through the facade's parameter
// reader: never a throw; what it hands the engine is one line of JSON.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> engine = mervo::NqRTCCloudImpl::engineParameters(text.c_str());
  if (engine) {
    if (engine->find('\n') != std::string::npos) std::abort();
    if (nlohmann::json::parse(*engine, nullptr, false).is_discarded()) std::abort();
  }
  return 0;
}
