#pragma once

#include "mervo_custom_signature.h"

#include <cstdint>
#include <string>

namespace mervo {

// The custom signature of the launch record's authorisation list
// (`customAuthJson`: [{"location", "key", "value"}, ...]) for the SDK's
// signalling address. The SDK asks for the length, then the content, one
// right after the other on its message loop; the first call stores both.
class QvMSignatureCallback : public MERVOCustomeSignatureCallback {
 public:
  static constexpr const char* kQueryLocation = "query";

  QvMSignatureCallback() = default;
  QvMSignatureCallback(const QvMSignatureCallback&) = delete;
  QvMSignatureCallback& operator=(const QvMSignatureCallback&) = delete;

  // The byte length of the pairs as a sorted compact JSON object; "{}" for
  // a missing or malformed list, 0 when the pairs cannot be written.
  void GetCustomSignatureConfigLength(uint32_t* length) override;
  // The auth type (1 for a first location "query" in any case, else 0; an
  // empty list keeps the last one) and the text, cut to the buffer and
  // always terminated.
  void GetCustomSignatureConfigContent(MERVOCustomSignatureConfig* config) override;

  // The pairs of an authorisation list and the auth type it asks for.
  struct Signature {
    bool hasAuthType = false;  // false for an empty list
    int32_t authType = 0;
    bool written = false;  // false when the pairs cannot be written
    std::string content;
  };
  static Signature signatureForAuthJson(const std::string& authJson);

 private:
  int32_t authType_ = 0;
  bool hasContent_ = false;
  std::string content_;
};

}  // namespace mervo
