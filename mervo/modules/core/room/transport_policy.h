#pragma once

// How a room reads its transport policy text and its first signalling URL,
// for every publication and subscription it makes.

#include "mervo/modules/transport/mixed_ice_transport.h"

#include <string>

namespace mervo {

// "udp" 0, "tcp" 1, "udp_tcp" 2, "tcp_udp" 3; any other text (case counts,
// the empty one too) is udp_tcp.
MediaTransportMode transportPolicyFromString(const std::string& text);

// False only when the host part (after the ws:// or wss:// scheme, up to
// the first '/') holds two or more ':', as an IPv6 literal does.
bool isIpv4ServerUrl(const std::string& url);

}  // namespace mervo
