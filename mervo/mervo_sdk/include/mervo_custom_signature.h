#pragma once

#include <cstdint>

namespace mervo {

// Where the entries of an application's custom signature go.
enum MERVOCustomSignAuthType : int32_t {
  MERVOCustomSignAuthType_HEADER = 0,  // request headers
  MERVOCustomSignAuthType_QUERY = 1,   // query parameters of the request URL
};

// Filled by the application. The SDK owns `content` and presets `authType`
// to -1 (not set); `length` is the buffer's size, room for a closing zero.
struct MERVOCustomSignatureConfig {
  MERVOCustomSignAuthType authType = static_cast<MERVOCustomSignAuthType>(-1);
  uint8_t* content = nullptr;
  uint32_t length = 0;
};

// The application's source of a custom signature: a UTF-8 JSON object whose
// members are all strings, each one entry (name, value). Called with the
// SDK's signature cache locked: it must not call back into the cache.
class MERVOCustomeSignatureCallback {
 public:
  virtual ~MERVOCustomeSignatureCallback() = default;
  // The length in bytes of the signature text.
  virtual void GetCustomSignatureConfigLength(uint32_t* length) = 0;
  virtual void GetCustomSignatureConfigContent(MERVOCustomSignatureConfig* config) = 0;
};

}  // namespace mervo
