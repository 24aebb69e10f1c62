#include "mervo/common/foundation/net/tls_wrapper.h"

#include "mervo/common/foundation/log/xlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace mervo::net {
namespace {

constexpr const char* kSender = "TlsWrapper";

#define TLS_LOG_WARN(...)                                                                  \
  do {                                                                                     \
    if (::mervo::kLogWarn <= ::mervo::logLevel()) ::mervo::logWrite(::mervo::kLogWarn, kSender, __VA_ARGS__); \
  } while (0)

bool isIpAddressText(const std::string& text) {
  in6_addr scratch{};
  return inet_pton(AF_INET, text.c_str(), &scratch) == 1 || inet_pton(AF_INET6, text.c_str(), &scratch) == 1;
}

}  // namespace

TlsWrapper::TlsWrapper() = default;

TlsWrapper::~TlsWrapper() { release(); }

int TlsWrapper::init(const std::string& serverName) {
  // A second init must not leak the first session.
  release();
  if (OPENSSL_init_ssl(0, nullptr) != 1) {
    TLS_LOG_WARN("SSL_library_init error");
    return kResultFailed;
  }
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

  // The generic client method pinned to one version: only TLS 1.2 is offered
  // or accepted.
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION) != 1) {
    TLS_LOG_WARN("SSL_CTX_new error");
    return kResultFailed;
  }
  // The connection retries a blocked write from its output buffer, not from
  // the caller's memory, and takes partial writes of a large send.
  SSL_CTX_set_mode(ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);

  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  if (caFile_.empty()) {
    SSL_CTX_set_default_verify_paths(ctx_);
  } else if (SSL_CTX_load_verify_locations(ctx_, caFile_.c_str(), nullptr) != 1) {
    TLS_LOG_WARN("SSL_CTX_load_verify_locations error");
    return kResultFailed;
  }

  ssl_ = SSL_new(ctx_);
  if (!ssl_) {
    TLS_LOG_WARN("SSL_new error");
    return kResultFailed;
  }

  if (!serverName.empty()) {
    if (isIpAddressText(serverName)) {
      // Literal addresses are not allowed in SNI; they match IP SAN entries.
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), serverName.c_str()) != 1) {
        TLS_LOG_WARN("X509_VERIFY_PARAM_set1_ip_asc error");
        return kResultFailed;
      }
    } else {
      SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set_tlsext_host_name(ssl_, serverName.c_str()) != 1 || SSL_set1_host(ssl_, serverName.c_str()) != 1) {
        TLS_LOG_WARN("SSL_set1_host error");
        return kResultFailed;
      }
    }
  }
  return kResultOk;
}

int TlsWrapper::setFd(int32_t fd) {
  if (!ssl_) return kResultOk;
  const int result = SSL_set_fd(ssl_, fd);
  if (result >= 1) return kResultOk;
  TLS_LOG_WARN("SSL_set_fd error: %d", SSL_get_error(ssl_, result));
  return kResultFailed;
}

// Stale entries in the thread's error queue would make SSL_get_error report
// a failure for a step that only has to wait, so each call starts clean.
int TlsWrapper::connect() {
  if (!ssl_) return 0;
  ERR_clear_error();
  const int result = SSL_connect(ssl_);
  if (result < 1) TLS_LOG_WARN("SSL_connect error: %d", SSL_get_error(ssl_, result));
  return result;
}

int TlsWrapper::read(void* buffer, int length) {
  if (!ssl_) return 0;
  ERR_clear_error();
  return SSL_read(ssl_, buffer, length);
}

int TlsWrapper::write(const void* data, int length) {
  if (!ssl_) return 0;
  ERR_clear_error();
  return SSL_write(ssl_, data, length);
}

int TlsWrapper::getError(int result) {
  if (!ssl_) return 0;
  return SSL_get_error(ssl_, result);
}

std::string TlsWrapper::errorString(unsigned long code) {
  char text[kErrorStringSize] = {};
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

int TlsWrapper::release() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ctx_) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  return kResultOk;
}

}  // namespace mervo::net
