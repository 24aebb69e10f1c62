/*
 * Pairs the check for a missing process-wide DTLS context, which a null stream always passes, with
 * the status reporting it.
 */
#include "mervo/modules/core/common/media_security.h"

#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/srtp/dtls_transport.h"

namespace mervo {

bool dtlsCannotStart(const DtlsStream* stream) { return stream != nullptr && DtlsTransport::SslCtx() == nullptr; }

Status dtlsUnavailableStatus() { return Status(kStatusDtlsUnavailable, kStatusDtlsUnavailableText); }

}  // namespace mervo
