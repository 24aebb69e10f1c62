#pragma once

#include "mervo/common/foundation/net/buffer.h"

#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace mervo::net {

// TLS 1.2 client side of one secure TCP connection. Every result is
// OpenSSL's own, so the connection can tell a step to repeat on the next
// socket event (getError 2 or 3) from a real failure. Used only on the
// owning connection's loop thread.
class TlsWrapper : public TlsReadable {
 public:
  static constexpr int kResultOk = 0;
  static constexpr int kResultFailed = 70001;
  static constexpr size_t kErrorStringSize = 1024;

  TlsWrapper();
  ~TlsWrapper() override;
  TlsWrapper(const TlsWrapper&) = delete;
  TlsWrapper& operator=(const TlsWrapper&) = delete;

  // Creates the context and connection; a non-empty name is sent as SNI
  // (host names only) and the certificate must match it (as an address when
  // the name is an IP text). Returns 0 or 70001.
  int init(const std::string& serverName);
  // Returns 0 or 70001; without a connection returns 0.
  int setFd(int32_t fd);
  // One handshake step: SSL_connect's result, 0 without a connection.
  int connect();
  int read(void* buffer, int length) override;
  int write(const void* data, int length);
  // SSL_get_error of a result; 0 without a connection.
  int getError(int result) override;
  static std::string errorString(unsigned long code);
  // Frees the connection, then the context. Always 0.
  int release();

  // PEM file of trusted roots used by the next init instead of the system's
  // default ones; empty restores the defaults.
  void setCaFile(std::string path) { caFile_ = std::move(path); }
  bool hasSsl() const { return ssl_ != nullptr; }

 private:
  SSL* ssl_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::string caFile_;
};

}  // namespace mervo::net
