#pragma once

#include "platform/crash/dsn.h"

#include <memory>
#include <string>

namespace platform::crash {

// Delivers one event body to the address's store endpoint. Called only on the
// reporter's own thread, one event at a time, so it may block.
class Transport {
 public:
  // The header carrying the public key; the collector reads the same name.
  static constexpr const char* kAuthHeader = "X-Report-Auth";
  static constexpr const char* kClientName = "corandel-crash/1.0";

  virtual ~Transport() = default;
  // True when the endpoint accepted the event (a 2xx answer).
  virtual bool send(const Dsn& dsn, const std::string& body) = 0;

  // "Report version=1, client=<client>, key=<public key>".
  static std::string authValue(const Dsn& dsn);
};

// HTTP/1.1 POST over a socket of its own per event; https verifies the
// server's certificate chain against the system's roots and its name
// against the address's host.
class HttpTransport final : public Transport {
 public:
  static constexpr int kConnectTimeoutMs = 5000;
  static constexpr int kIoTimeoutMs = 10000;

  bool send(const Dsn& dsn, const std::string& body) override;
};

}  // namespace platform::crash
