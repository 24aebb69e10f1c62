#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/sdp/media_section.h"
#include "mervo/modules/sdp/network_probe.h"
#include "mervo/modules/sdp/session_section.h"
#include "mervo/modules/sdp/text_view.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mervo::sdp {

// Status code of malformed SDP text.
inline constexpr int32_t kSdpParseError = 70004;

class SessionDescription {
 public:
  static constexpr int kTypeOffer = 1;
  static constexpr int kTypeAnswer = 2;

  explicit SessionDescription(int descriptionType);
  virtual ~SessionDescription() = default;
  SessionDescription(const SessionDescription&) = delete;
  SessionDescription& operator=(const SessionDescription&) = delete;

  // Fills the description from SDP text; 70004 when a section fails. Media
  // sections parsed before a failure stay.
  Status Deserialize(TextView text);
  // Text longer than a text view can hold is refused, never cut.
  Status Deserialize(std::string_view text);
  // Appends the whole description; requires a session section.
  void Serialize(std::string* out) const;

  // The section at index, or a shared empty section.
  const MediaSection& Media(int index) const;

  // From the first media section's candidates and the local families: true
  // for a UDP candidate with IPv4 available, else for a TCP one with IPv6.
  bool SelectCandidate() const;
  bool SelectCandidate(const NetworkProbe& probe) const;

  int type;
  std::unique_ptr<SessionSection> session;
  std::vector<std::unique_ptr<MediaSection>> media;
};

}  // namespace mervo::sdp
