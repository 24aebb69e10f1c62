/*
 * Supplies the DTLS stream and the transport fields of an SDP offer that the setup of a media
 * transport needs. The stream comes back configured but not started, with its callbacks already
 * moved in, so no event can precede its handler. The offer part reads the ICE client behind the
 * transport and writes straight into the caller's media parameters, which must not be null.
 */
#include "mervo/modules/core/common/transport_setup.h"

#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/transport/ice_client.h"

#include <string>
#include <utility>

namespace mervo {

namespace {

constexpr const char* kFingerprintAlgorithm = "sha-256";
constexpr const char* kAnyIpv4 = "0.0.0.0";
constexpr const char* kAnyIpv6 = "::";
constexpr const char* kAnyPort = "0";

}  // namespace

std::shared_ptr<DtlsStream> makeDtlsSrtpStream(net::EventLoop* iceLoop, DtlsStreamEvents events) {
  auto stream = std::make_shared<DtlsStream>(iceLoop);
  stream->SetDtlsSrtp(true);
  stream->SetConnectedCallback(std::move(events.connected));
  stream->SetFailedCallback(std::move(events.failed));
  stream->SetClosedCallback(std::move(events.closed));
  stream->SetSendDataCallback(std::move(events.sendData));
  return stream;
}

void fillOfferTransport(const IceMixedTransportClient& transport, MediaTransportMode policy, bool mediaSecurity,
                        const char* placeholderFingerprint, sdp::MediaParams* media) {
  const std::shared_ptr<IceClient> client = transport.iceClient();
  media->iceUfrag = client->getLocalUfrag();
  media->icePwd = client->getLocalPassword();
  if (policy == tcp_only || policy == tcp_udp) {
    media->candidates = {{kAnyIpv4, kAnyPort}, {kAnyIpv6, kAnyPort}};
  } else {
    const IceClient::LocalAddr v4 = client->getLocalV4Addr();
    const IceClient::LocalAddr v6 = client->getLocalV6Addr();
    media->candidates = {{v4.ip, std::to_string(v4.port)}, {v6.ip, std::to_string(v6.port)}};
  }
  media->fingerprintAlgorithm = kFingerprintAlgorithm;
  // The placeholder goes in first and stays when media security is off. With it on,
  // GetLocalFingerprint gets the same string as its output, so this order must hold.
  media->fingerprintValue = placeholderFingerprint;
  if (mediaSecurity) DtlsTransport::GetLocalFingerprint(media->fingerprintValue, kFingerprintAlgorithm);
}

}  // namespace mervo
