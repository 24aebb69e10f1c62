#pragma once

#include <cstdint>
#include <string>

typedef struct evp_mac_st EVP_MAC;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace mervo {

// HMAC-SHA1 for MESSAGE-INTEGRITY. Each ICE client owns one and lends it to
// the packets it builds and parses; it is used by one thread at a time.
class Crypto {
 public:
  static constexpr int kSha1DigestLength = 20;

  Crypto() = default;
  ~Crypto();
  Crypto(const Crypto&) = delete;
  Crypto& operator=(const Crypto&) = delete;

  void Init();
  void Destroy();
  // The digest stays valid until the next computation on this object; null
  // when OpenSSL failed.
  const uint8_t* ComputeHmacSha1(const std::string& key, const uint8_t* data, int32_t length);

 private:
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* context_ = nullptr;
  uint8_t digest_[kSha1DigestLength] = {};
};

}  // namespace mervo
