#pragma once

// What the relay makes of the dispatch service's texts: the reply check, and the forms in which URLs and replies may reach
// a log line.

#include <cstddef>
#include <string>
#include <string_view>

namespace mervo::rtmp {

// A reply is a short JSON object: anything larger or deeper is refused
// before it is parsed or shown.
inline constexpr size_t kMaxReplyBytes = 64 * 1024;
inline constexpr size_t kMaxReplyDepth = 64;

// Free text with every URL-looking part ("scheme:" and two slashes, plain or
// JSON-escaped) cut to its host and path: user information, query and
// whatever else cannot be a plain host or path are masked to the URL's end.
std::string maskUrlsInText(std::string_view text);

// An RTMP URL fit for a log line: user information, query and
// fragment (where stream keys travel) masked.
std::string maskRtmpUrl(std::string_view url);

// A dispatch request URL fit for a log line: user information masked, and
// every query value but "roomId" and "userId".
std::string maskDispatchRequestUrl(std::string_view url);

// A dispatch reply fit for a log line: "rtmpUrl" masked as above, other
// secret members masked, and every URL in it, at any depth, masked as in
// maskUrlsInText; a body that is not JSON is masked as free text, and one
// that is too large is not shown.
std::string maskDispatchBody(std::string_view body);

// Only "rtmp://" and "rtmps://" URLs without blanks or control characters
// are published to: the reply is outside input, and FFmpeg would as gladly
// write a file: URL.
bool isPublishableUrl(std::string_view url);

// The reply check: the publish URL from a non-empty dispatch reply body, or
// empty after the failure lines (which name the request URL, masked).
std::string checkDispatchReply(const std::string& body, const std::string& requestUrl);

}  // namespace mervo::rtmp
