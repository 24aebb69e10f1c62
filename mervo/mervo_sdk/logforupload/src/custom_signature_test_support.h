#pragma once

// Test support: the application's custom signature as a fixed JSON text of
// one kind.

#include "mervo/mervo_sdk/include/mervo_custom_signature.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace mervo::testing {

class FixedSignature : public MERVOCustomeSignatureCallback {
 public:
  FixedSignature(std::string text, int32_t authType) : text_(std::move(text)), auth_type_(authType) {}
  void GetCustomSignatureConfigLength(uint32_t* length) override { *length = static_cast<uint32_t>(text_.size()); }
  void GetCustomSignatureConfigContent(MERVOCustomSignatureConfig* config) override {
    config->authType = static_cast<MERVOCustomSignAuthType>(auth_type_);
    std::memcpy(config->content, text_.data(), std::min<size_t>(text_.size(), config->length));
  }

 private:
  std::string text_;
  int32_t auth_type_;
};

}  // namespace mervo::testing
