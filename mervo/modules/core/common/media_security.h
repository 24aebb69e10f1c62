#pragma once

#include "mervo/common/foundation/base/status.h"

namespace mervo {

class DtlsStream;

// A stream that runs DTLS in a process without a DTLS context: every
// handshake fails the same way, so a new media path cannot help.
bool dtlsCannotStart(const DtlsStream* stream);
// What the application hears when its stream ends for that reason.
Status dtlsUnavailableStatus();

}  // namespace mervo
