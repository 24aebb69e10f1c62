/*
 * Maps a policy word to its transport mode and judges a signalling URL by its colons, both without
 * state or errors.
 */
#include "mervo/modules/core/room/transport_policy.h"

namespace mervo {

MediaTransportMode transportPolicyFromString(const std::string& text) {
  if (text == "udp") return udp_only;
  if (text == "tcp") return tcp_only;
  if (text == "udp_tcp") return udp_tcp;
  if (text == "tcp_udp") return tcp_udp;
  return udp_tcp;
}

bool isIpv4ServerUrl(const std::string& url) {
  std::string rest = url;
  size_t scheme = rest.find("ws://");
  if (scheme != std::string::npos) {
    rest = rest.substr(scheme + 5);
  } else if ((scheme = rest.find("wss://")) != std::string::npos) {
    rest = rest.substr(scheme + 6);
  }
  rest = rest.substr(0, rest.find('/'));
  return rest.find(':') == rest.rfind(':');
}

}  // namespace mervo
