#pragma once

#include "mervo/common/foundation/log/log_mask.h"

#include <string>
#include <string_view>

namespace mervo::sdp {

// A copy of SDP text fit for logs (which are uploaded): the values of ICE
// password and DTLS fingerprint lines are replaced by kMaskedValue up to the
// end of their line, whatever line ending the text uses. The SDK's one masker,
// so signalling bodies that carry an SDP are masked the same way.
inline std::string MaskSdpSecrets(std::string_view text) { return maskSdpSecrets(text); }

inline constexpr std::string_view kMaskedValue = kLogMask;

}  // namespace mervo::sdp
