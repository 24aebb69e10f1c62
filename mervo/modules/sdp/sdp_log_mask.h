#pragma once

#include <string>
#include <string_view>

namespace mervo::sdp {

// A copy of SDP text fit for logs (which are uploaded): the values of ICE
// password and DTLS fingerprint lines are replaced by kMaskedValue up to the
// end of their line, whatever line ending the text uses.
std::string MaskSdpSecrets(std::string_view text);

inline constexpr std::string_view kMaskedValue = "******";

}  // namespace mervo::sdp
