#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// Log lines are uploaded: credentials in them are masked first. One set of
// rules for the whole SDK, so a URL, an SDP and a signalling body that carry
// the same secret are masked alike.
namespace mervo {

// What a masked value reads as.
inline constexpr std::string_view kLogMask = "***";

// A URL query key or JSON member name whose value is a credential: tokens,
// passwords, keys, signatures, authorisations, session ids.
bool isSecretLogKey(std::string_view key);

// SDP text with the values of ICE password and DTLS fingerprint lines masked
// up to the end of their line, whatever line ending the text uses. The names
// are matched anywhere, not only at line starts, so a malformed line cannot
// leak.
std::string maskSdpSecrets(std::string_view text);

// Free text: SDP secrets as above, "Bearer" credentials, and in text that
// looks like JSON (a body that did not parse, JSON held in a string) the
// values of secret members.
std::string maskSecretText(std::string_view text);

// A log line as it leaves the process: maskSecretText, then the values of
// secret names in "name=value", "name: value" and quoted forms (URL queries,
// free text). A line holding no marker any rule acts on is returned as it is
// after one pass.
std::string maskLogLine(std::string_view line);

// A credential whose name says nothing (the entries of an application's
// custom signature travel under names of its choosing): from now on
// maskLogLine masks the value wherever it appears. Values shorter than
// kMinLogSecretValueLength are not taken, so common short texts stay
// readable; the most recent kMaxLogSecretValues are kept.
inline constexpr size_t kMinLogSecretValueLength = 6;
inline constexpr size_t kMaxLogSecretValues = 64;
void addLogSecretValue(std::string_view value);

// A JSON parser's error message fit for a log line: the input it quotes
// after "last read: '" may be any piece of the text, a credential cut short
// among them, so the quote is masked to the end of the message; the position
// and the reason before it stay.
std::string maskJsonParseError(std::string_view message);

// Whether brackets outside JSON strings nest no deeper than maxDepth: a scan
// of the text that works on any text and never recurses, for replies that
// must not reach recursive JSON code (copies, dumps) too deep.
bool jsonNestsWithin(std::string_view text, size_t maxDepth);

// A copy of a JSON value fit for a log line: the values of secret members are
// replaced (true, false and null are no secrets and stay), and every string
// goes through maskSecretText, so an "sdp" member loses its ICE password and
// fingerprints wherever it sits.
nlohmann::json maskJsonSecrets(const nlohmann::json& value);

}  // namespace mervo
