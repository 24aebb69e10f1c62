/*
 * Turns SDP text into one session section followed by media sections, and back. Each section's
 * Parse hands over the text it did not consume, so the sections are read in one pass; a view that
 * did not move means failure. SelectCandidate reads the first media section through Media, which
 * covers a missing section too.
 */
#include "mervo/modules/sdp/session_description.h"

#include "mervo/common/foundation/base/string_util.h"

#include <limits>

namespace mervo::sdp {

namespace {

constexpr const char* kSessionParseError = "sdp session section parse error";
constexpr const char* kMediaParseError = "sdp media section parse error";

// Piece 2 of a candidate value is its transport.
constexpr size_t kTransportPiece = 2;

bool hasTransport(const std::vector<std::string>& pieces) { return pieces.size() > kTransportPiece; }

}  // namespace

SessionDescription::SessionDescription(int descriptionType) : type(descriptionType) {}

Status SessionDescription::Deserialize(TextView text) {
  session = std::make_unique<SessionSection>();
  TextView rest = session->Parse(text);
  // Empty text ends here too, as there is no line to move past.
  if (rest.sameStart(text)) return Status(kSdpParseError, kSessionParseError);
  while (!rest.empty()) {
    auto section = std::make_unique<MediaSection>();
    const TextView next = section->Parse(rest);
    if (next.sameStart(rest)) return Status(kSdpParseError, kMediaParseError);
    media.push_back(std::move(section));
    rest = next;
  }
  return Status::OK();
}

Status SessionDescription::Deserialize(std::string_view text) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    // Keeps session non-null after a refusal, as it is after a parse failure.
    session = std::make_unique<SessionSection>();
    return Status(kSdpParseError, kSessionParseError);
  }
  return Deserialize(TextView(text.data(), static_cast<uint32_t>(text.size())));
}

void SessionDescription::Serialize(std::string* out) const {
  session->Serialize(out);
  for (const auto& section : media) section->Serialize(out);
}

const MediaSection& SessionDescription::Media(int index) const {
  // Built once and not destroyed, so a reference to it stays valid until the program ends,
  // whichever description it came from.
  static const MediaSection* const empty = new MediaSection();
  if (index < 0 || static_cast<size_t>(index) >= media.size()) return *empty;
  return *media[static_cast<size_t>(index)];
}

bool SessionDescription::SelectCandidate() const { return SelectCandidate(SystemNetworkProbe()); }

bool SessionDescription::SelectCandidate(const NetworkProbe& probe) const {
  std::vector<std::vector<std::string>> candidates;
  for (const auto& attribute : Media(0).GetAttributesByName("candidate"))
    candidates.push_back(splitString(attribute->value, " "));
  // A value of "1 1 udp 1 h 1 typ host" has udp as piece 2. With IPv4 up it is enough for true;
  // with IPv6 alone only a tcp candidate counts. Values with fewer than three pieces are passed
  // over.
  if (probe.isIpv4Available()) {
    for (const auto& pieces : candidates)
      if (hasTransport(pieces) && pieces[kTransportPiece].find("tcp") == std::string::npos) return true;
  }
  if (probe.isIpv6Available()) {
    for (const auto& pieces : candidates)
      if (hasTransport(pieces) && pieces[kTransportPiece].find("tcp") != std::string::npos) return true;
  }
  return false;
}

}  // namespace mervo::sdp
