#include "platform/crash/dsn.h"

#include <charconv>

namespace platform::crash {
namespace {

constexpr int kMaxPort = 65535;

bool isProjectIdChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

}  // namespace

std::optional<Dsn> Dsn::parse(std::string_view text) {
  Dsn dsn;
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  dsn.scheme = std::string(text.substr(0, schemeEnd));
  if (dsn.scheme != "http" && dsn.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(schemeEnd + 3);

  const size_t at = rest.find('@');
  const size_t slash = rest.find('/');
  if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) return std::nullopt;
  std::string_view key = rest.substr(0, at);
  // A "key:secret" pair keeps only the public part.
  key = key.substr(0, key.find(':'));
  if (key.empty()) return std::nullopt;
  dsn.publicKey = std::string(key);

  std::string_view hostPort = rest.substr(at + 1, slash - at - 1);
  std::string_view portText;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    dsn.host = std::string(hostPort.substr(1, close - 1));
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    const size_t colon = hostPort.find(':');
    dsn.host = std::string(hostPort.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = hostPort.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    }
  }
  if (dsn.host.empty()) return std::nullopt;
  dsn.port = dsn.isHttps() ? kDefaultHttpsPort : kDefaultHttpPort;
  if (!portText.empty()) {
    int port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port <= 0 || port > kMaxPort) {
      return std::nullopt;
    }
    dsn.port = port;
  }

  std::string_view project = rest.substr(slash + 1);
  if (!project.empty() && project.back() == '/') project.remove_suffix(1);
  if (project.empty()) return std::nullopt;
  for (char c : project) {
    if (!isProjectIdChar(c)) return std::nullopt;
  }
  dsn.projectId = std::string(project);
  return dsn;
}

std::string Dsn::storePath() const { return "/api/" + projectId + "/store/"; }

std::string Dsn::hostHeader() const {
  std::string header = host.find(':') != std::string::npos ? '[' + host + ']' : host;
  const int schemePort = isHttps() ? kDefaultHttpsPort : kDefaultHttpPort;
  if (port != schemePort) header += ':' + std::to_string(port);
  return header;
}

}  // namespace platform::crash
