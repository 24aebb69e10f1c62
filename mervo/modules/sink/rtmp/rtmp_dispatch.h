#pragma once

// What the relay makes of the dispatch service's texts: the request's query
// values, the reply check, and the forms in which URLs and replies may reach
// a log line.

#include <string>
#include <string_view>

namespace mervo::rtmp {

// A query value: letters, digits and "-", "_", "." and "~" stay, every other
// byte becomes %XX.
std::string percentEncode(std::string_view value);

// An RTMP URL fit for a log line: user information and query (where stream
// keys travel) masked.
std::string maskRtmpUrl(std::string_view url);

// A dispatch reply fit for a log line: "rtmpUrl" masked as above and other
// secret members masked; a body that is not JSON is masked as free text.
std::string maskDispatchBody(std::string_view body);

// Only "rtmp://" and "rtmps://" URLs without blanks or control characters
// are published to: the reply is outside input, and FFmpeg would as gladly
// write a file: URL.
bool isPublishableUrl(std::string_view url);

// The reply check: the publish URL from a non-empty dispatch reply body, or
// empty after the failure lines (which name the request URL, masked).
std::string checkDispatchReply(const std::string& body, const std::string& requestUrl);

}  // namespace mervo::rtmp
