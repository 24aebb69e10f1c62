#include "mervo/modules/transport/crypto.h"

#include "mervo/common/foundation/log/xlog.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace mervo {

// Frees what an owner did not Destroy; quietly, since the owner's Destroy is
// the one that logs.
Crypto::~Crypto() {
  EVP_MAC_CTX_free(context_);
  EVP_MAC_free(mac_);
}

void Crypto::Init() {
  MERVO_LOG_INFO("Crypto::Init");
  if (context_ != nullptr) return;
  mac_ = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (mac_ != nullptr) context_ = EVP_MAC_CTX_new(mac_);
}

void Crypto::Destroy() {
  MERVO_LOG_INFO("Crypto::Destroy");
  EVP_MAC_CTX_free(context_);
  context_ = nullptr;
  EVP_MAC_free(mac_);
  mac_ = nullptr;
}

const uint8_t* Crypto::ComputeHmacSha1(const std::string& key, const uint8_t* data, int32_t length) {
  if (context_ == nullptr) Init();
  if (context_ == nullptr || length < 0) return nullptr;
  char digestName[] = "SHA1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end(),
  };
  // A null key would mean "keep the previous one", so an empty key still
  // needs a real pointer.
  static constexpr uint8_t kEmptyKey = 0;
  const auto* keyBytes = key.empty() ? &kEmptyKey : reinterpret_cast<const uint8_t*>(key.data());
  size_t written = 0;
  if (EVP_MAC_init(context_, keyBytes, key.size(), params) != 1 ||
      EVP_MAC_update(context_, data, static_cast<size_t>(length)) != 1 ||
      EVP_MAC_final(context_, digest_, &written, sizeof(digest_)) != 1 || written != sizeof(digest_)) {
    MERVO_LOG_ERROR("Crypto::ComputeHmacSha1 failed");
    return nullptr;
  }
  return digest_;
}

}  // namespace mervo
