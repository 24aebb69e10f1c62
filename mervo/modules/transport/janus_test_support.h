#pragma once

// Test support for the tests against Janus in a network namespace: whether
// this machine can run them, starting the server that hosts Janus, and
// reading Janus's answer as the SDK does.

#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/transport/ice_binding.h"

#include "tests/support/reference_server.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mervo::testing_support {

inline constexpr const char* kFingerprintAlgorithm = "sha-256";
// What the servers print when they cannot make a namespace (not root, no `ip netns`).
inline constexpr const char* kNoNetnsMarker = "no private network namespace";

inline bool janusInstalled() {
  return ::access("/usr/bin/janus", X_OK) == 0 || std::system("command -v janus >/dev/null 2>&1") == 0;
}

// Why this machine cannot run the tests against Janus; empty when it may try.
inline std::string janusSkipReason() {
  if (!janusInstalled()) return "janus is not installed (Debian package janus)";
  if (::geteuid() != 0) return "network namespaces need root";
  return {};
}

// A reference server that puts Janus in a namespace of its own; null with
// `skip` filled when this machine cannot make one.
inline std::unique_ptr<testsupport::ReferenceServer> startInNamespace(const std::string& script,
                                                                      const std::vector<std::string>& args,
                                                                      std::string* skip) {
  try {
    return testsupport::ReferenceServer::start(script, args);
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    if (what.find(kNoNetnsMarker) == std::string::npos) throw;
    *skip = what;
    return nullptr;
  }
}

inline std::string localFingerprint() {
  std::string fingerprint;
  DtlsTransport::GetLocalFingerprint(fingerprint, kFingerprintAlgorithm);
  return fingerprint;
}

// Janus gives its UDP and TCP candidates ports of their own, while the SDK
// takes one address and port for both: keeps the candidates of the protocol in
// use (and, for TCP, only those we can connect to).
inline std::string keepCandidates(const std::string& sdp, int32_t protocol) {
  std::stringstream lines(sdp);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("a=candidate:", 0) == 0) {
      const bool udp = line.find(" udp ") != std::string::npos;
      const bool passive = line.find("tcptype passive") != std::string::npos;
      if (protocol == kIceProtocolUdp ? !udp : (udp || !passive)) continue;
    }
    out += line + "\n";
  }
  return out;
}

// Janus's answer, with the candidates of `protocol` only, read into
// `description` (an answer) and then as the SDK reads it; nullopt when it does not parse.
inline std::optional<sdp::RemoteMediaInfo> readJanusAnswer(const std::string& answer, int32_t protocol,
                                                           sdp::SessionDescription& description) {
  const std::string text = keepCandidates(answer, protocol);
  if (!description.Deserialize(std::string_view(text)).ok()) return std::nullopt;
  return sdp::GetRemoteMediaInfo(description, true);
}

}  // namespace mervo::testing_support
