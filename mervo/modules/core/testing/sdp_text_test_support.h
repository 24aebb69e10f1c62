#pragma once

// Session descriptions as text in the publishers' and subscribers' tests:
// the media server's credentials, the lines of an answer's session part,
// and line lists to and from CRLF text.

#include <string>
#include <vector>

namespace mervo::testing {

inline constexpr const char* kServerUfrag = "srvU";
inline constexpr const char* kServerPassword = "srvIcePassword0123456789";
inline constexpr const char* kServerFingerprint =
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9";

inline std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

inline std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : linesOf(text))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// An ice-lite answer's session part with one bundled section; the
// fingerprint line is left out when empty.
inline std::vector<std::string> answerSessionLines(
    const std::string& fingerprint = std::string("a=fingerprint:sha-256 ") + kServerFingerprint) {
  std::vector<std::string> lines = {"v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0", "a=ice-lite"};
  if (!fingerprint.empty()) lines.push_back(fingerprint);
  return lines;
}

// The media server's sendonly answer with one codec and one source, its
// only candidate on 127.0.0.1:40000.
inline std::string sendonlyAnswer(const std::string& mediaLine, const std::string& rtpmap, const std::string& ssrc) {
  std::vector<std::string> lines = answerSessionLines();
  lines.insert(lines.end(), {mediaLine, "c=IN IP4 127.0.0.1", "a=sendonly", "a=mid:0", "a=rtcp-mux",
                             std::string("a=ice-ufrag:") + kServerUfrag, std::string("a=ice-pwd:") + kServerPassword,
                             "a=setup:passive", rtpmap, ssrc, "a=candidate:1 1 udp 2015363327 127.0.0.1 40000 typ host"});
  return crlf(lines);
}

// The media server's answer to a microphone offer: recvonly Opus, its only
// candidate on 127.0.0.1:40000.
inline std::string recvonlyOpusAnswer() {
  std::vector<std::string> lines = answerSessionLines();
  lines.insert(lines.end(), {"m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 127.0.0.1", "a=recvonly", "a=mid:0",
                             "a=rtcp-mux", std::string("a=ice-ufrag:") + kServerUfrag,
                             std::string("a=ice-pwd:") + kServerPassword, "a=setup:passive", "a=rtpmap:111 opus/48000/2",
                             "a=candidate:1 1 udp 2015363327 127.0.0.1 40000 typ host"});
  return crlf(lines);
}

}  // namespace mervo::testing
