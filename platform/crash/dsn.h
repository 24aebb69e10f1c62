#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::crash {

// A report address: "scheme://publicKey@host[:port]/projectId". The key is a
// credential: never print a Dsn or its text.
struct Dsn {
  static constexpr int kDefaultHttpPort = 80;
  static constexpr int kDefaultHttpsPort = 443;

  std::string scheme;  // "http" or "https"
  std::string publicKey;
  std::string host;  // without brackets for IPv6
  int port = 0;      // the scheme's port when the address names none
  std::string projectId;

  // None for anything that is not such an address (other scheme, no key,
  // no host, a bad port, a project id that is not one path segment).
  static std::optional<Dsn> parse(std::string_view text);

  bool isHttps() const { return scheme == "https"; }
  // "/api/<projectId>/store/".
  std::string storePath() const;
  // The Host header: the host, bracketed for IPv6, with ":port" unless it is the scheme's own.
  std::string hostHeader() const;
};

}  // namespace platform::crash
