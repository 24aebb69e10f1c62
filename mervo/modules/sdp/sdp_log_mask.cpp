/*
 * Copies text while swapping each secret value for the mask, one round per secret: find the
 * earliest name, copy through it, mask to the end of the line, resume there.
 */
#include "mervo/modules/sdp/sdp_log_mask.h"

#include <array>

namespace mervo::sdp {

namespace {

// Matched anywhere, not only at line starts, so a malformed line cannot leak.
constexpr std::array<std::string_view, 2> kSecretNames = {"ice-pwd:", "fingerprint:"};

}  // namespace

std::string MaskSdpSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t hit = std::string_view::npos;
    size_t hitLength = 0;
    for (std::string_view name : kSecretNames) {
      const size_t at = text.find(name, pos);
      if (at < hit) {
        hit = at;
        hitLength = name.size();
      }
    }
    if (hit == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    const size_t valueStart = hit + hitLength;
    out.append(text.substr(pos, valueStart - pos));
    size_t lineEnd = text.find_first_of("\r\n", valueStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    // An empty value gets no mask. The line ending is left for the next round to copy, so
    // a=ice-pwd:abc CR LF keeps its CR LF after the mask.
    if (lineEnd > valueStart) out.append(kMaskedValue);
    pos = lineEnd;
  }
  return out;
}

}  // namespace mervo::sdp
