#pragma once

// What publishers and subscribers set up alike on their media transport: the
// DTLS-SRTP stream with its events, and the transport part of an offer.

#include "mervo/modules/transport/mixed_ice_transport.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace mervo {

namespace net {
class EventLoop;
}
namespace sdp {
struct MediaParams;
}
class DtlsStream;

// Media security kinds of the service configuration.
inline constexpr int32_t kSecureTypeOpenssl = 1;
inline constexpr int32_t kSecureTypeGmssl = 2;

// The media server always takes the DTLS server side.
inline constexpr const char* kRemoteDtlsRole = "server";

struct DtlsStreamEvents {
  std::function<void()> connected;
  std::function<void()> failed;
  std::function<void()> closed;
  std::function<void(const uint8_t* data, int32_t length)> sendData;
};

// A DTLS stream on the ICE loop that keys SRTP, its events set.
std::shared_ptr<DtlsStream> makeDtlsSrtpStream(net::EventLoop* iceLoop, DtlsStreamEvents events);

// ICE credentials, candidates ("0.0.0.0"/"::" port "0" for the TCP-first
// policies, the gathered addresses otherwise) and the fingerprint: the
// certificate's with media security, the given stand-in without.
void fillOfferTransport(const IceMixedTransportClient& transport, MediaTransportMode policy, bool mediaSecurity,
                        const char* placeholderFingerprint, sdp::MediaParams* media);

}  // namespace mervo
