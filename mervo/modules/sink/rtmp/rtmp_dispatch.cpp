/*
 * Checks replies of the dispatch service and produces the masked texts that go into log lines.
 * checkDispatchReply tests size, nesting, JSON form, the URL member and its scheme in that order,
 * and passes the request URL through maskDispatchRequestUrl for each failure line.
 * maskDispatchBody applies the same size and depth limits, masks by JSON member first and then
 * runs maskUrlsInText over the serialized result. The functions share no state, and malformed JSON
 * is handled without exceptions.
 */
#include "mervo/modules/sink/rtmp/rtmp_dispatch.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace mervo::rtmp {

namespace {

constexpr std::string_view kSchemeSeparator = "://";
// Compared byte for byte, so an upper-case scheme is refused.
constexpr std::array<std::string_view, 2> kPublishSchemes = {"rtmp://", "rtmps://"};
constexpr char kUrlMember[] = "rtmpUrl";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Where a URL in free text or in a JSON string ends.
bool endsUrl(char ch) {
  // Where char is signed, UTF-8 bytes are negative and would compare as <= ' ', ending the URL too
  // early; hence the cast.
  const auto c = static_cast<unsigned char>(ch);
  return c <= ' ' || c == 0x7F || ch == '"' || ch == '\'' || ch == '<' || ch == '>' || ch == '`';
}

// Besides names this admits a port and a bracketed IPv6 address, such as [::1]:1935.
bool isHostChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return isUnreserved(c) || ch == ':' || ch == '[' || ch == ']';
}

bool isPathChar(char ch) { return isUnreserved(static_cast<unsigned char>(ch)) || ch == '%' || ch == '@'; }

// Length of a slash at pos: "/", JSON's "\/" or "\u002f"; 0 when none.
size_t slashAt(std::string_view text, size_t pos) {
  // Callers may ask for a position just past the text.
  if (pos >= text.size()) return 0;
  if (text[pos] == '/') return 1;
  if (text.substr(pos, 2) == "\\/") return 2;
  // The length test comes first because the two direct index reads below need all six characters.
  if (text.size() - pos >= 6 && text.substr(pos, 4) == "\\u00" && text[pos + 4] == '2' &&
      (text[pos + 5] == 'f' || text[pos + 5] == 'F')) {
    return 6;
  }
  return 0;
}

// Past the URL's end from pos; a backslash takes the next character with it,
// so an escaped quote inside a JSON string does not end the URL.
size_t urlEnd(std::string_view text, size_t pos) {
  while (pos < text.size() && !endsUrl(text[pos])) pos += text[pos] == '\\' ? 2 : 1;
  // A backslash as the last character moves pos one past the end: for a two-character text ending
  // in one, pos goes from 1 to 3 and is cut back to 2.
  return std::min(pos, text.size());
}

}  // namespace

std::string maskRtmpUrl(std::string_view url) {
  std::string out;
  // A fragment may carry a key as well as a query does.
  const size_t query = url.find_first_of("?#");
  std::string_view head = url.substr(0, query);
  const size_t scheme = head.find(kSchemeSeparator);
  if (scheme != std::string_view::npos) {
    const size_t authorityAt = scheme + kSchemeSeparator.size();
    // Without a path the search gives npos, and the authority runs to the end of head.
    const size_t authorityEnd = std::min(head.find('/', authorityAt), head.size());
    const size_t at = head.substr(0, authorityEnd).rfind('@');
    if (at != std::string_view::npos && at >= authorityAt) {
      out.append(head.substr(0, authorityAt));
      out.append(kLogMask);
      // The '@' stays at the front of head and is written out with the host.
      head.remove_prefix(at);
    }
  }
  out.append(head);
  if (query != std::string_view::npos) {
    // The '?' or '#' is kept to show that something followed.
    out += url[query];
    out.append(kLogMask);
  }
  return out;
}

std::string maskDispatchRequestUrl(std::string_view url) {
  const size_t queryAt = url.find_first_of("?#");
  // The authority part is masked as for a publish address.
  std::string out = maskRtmpUrl(url.substr(0, queryAt));
  if (queryAt == std::string_view::npos) return out;
  // A '#' that comes first means there is no query, even if a '?' follows it.
  if (url[queryAt] == '#') return out + "#" + std::string(kLogMask);
  const size_t fragmentAt = url.find('#', queryAt);
  std::string_view query = url.substr(queryAt + 1, fragmentAt == std::string_view::npos ? std::string_view::npos
                                                                                       : fragmentAt - queryAt - 1);
  out += '?';
  // The room and user ids are not secret and help reading a log; any other
  // value may come from a configured dispatch address and carry a key.
  bool first = true;
  while (true) {
    const size_t amp = query.find('&');
    // For the last pair amp is npos, which takes all that remains.
    const std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      // A part without '=' could itself be a key, so it is masked whole; an empty part stays
      // empty. Thus roomId=R&token=abc&x becomes roomId=R&token=***&***.
      out.append(pair.empty() ? std::string_view() : kLogMask);
    } else {
      const std::string_view key = pair.substr(0, eq);
      out.append(key);
      out += '=';
      // Names must match exactly, case included, or the value is masked. The value starts after
      // the first '=', so further ones belong to it.
      out.append(key == "roomId" || key == "userId" ? pair.substr(eq + 1) : kLogMask);
    }
    // Has to precede remove_prefix: npos + 1 wraps to 0, and the loop would handle the same pair
    // forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (fragmentAt != std::string_view::npos) out += "#" + std::string(kLogMask);
  return out;
}

std::string maskUrlsInText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;  // copied up to here
  // Where the search for the next colon goes on; it can run ahead of pos.
  size_t at = 0;
  while ((at = text.find(':', at)) != std::string_view::npos) {
    const size_t first = slashAt(text, at + 1);
    const size_t second = first == 0 ? 0 : slashAt(text, at + 1 + first);
    if (second == 0) {
      // An ordinary colon, as in 12:30, is passed over. pos stays put, so the text is copied with
      // the next append.
      ++at;
      continue;
    }
    const size_t authorityAt = at + 1 + first + second;
    out.append(text.substr(pos, authorityAt - pos));
    size_t end = authorityAt;
    // slashAt is asked before a backslash is skipped as an escape, so a JSON "\/" ends the
    // authority.
    while (end < text.size() && !endsUrl(text[end]) && slashAt(text, end) == 0 && text[end] != '?' &&
           text[end] != '#') {
      end += text[end] == '\\' ? 2 : 1;
    }
    end = std::min(end, text.size());
    const std::string_view authority = text.substr(authorityAt, end - authorityAt);
    const size_t userEnd = authority.rfind('@');
    const std::string_view host = userEnd == std::string_view::npos ? authority : authority.substr(userEnd + 1);
    if (userEnd != std::string_view::npos) {
      out.append(kLogMask);
      out += '@';
    }
    if (std::all_of(host.begin(), host.end(), isHostChar)) {
      out.append(host);
    } else {
      out.append(kLogMask);
    }
    // The path as long as it is plain; from anything else on (query,
    // fragment, escapes) the rest of the URL is masked.
    while (end < text.size() && !endsUrl(text[end])) {
      if (const size_t slash = slashAt(text, end); slash != 0) {
        // Copied in the form it had, which keeps escaped JSON text valid.
        out.append(text.substr(end, slash));
        end += slash;
      } else if (isPathChar(text[end])) {
        out += text[end++];
      } else {
        if (text[end] == '?') out += '?';
        out.append(kLogMask);
        // Skips to the URL's end by the escape rule, so the closing quote of a JSON string is
        // still copied.
        end = urlEnd(text, end);
        break;
      }
    }
    // Moving both past the URL means that masked text is neither copied later nor searched for
    // further URLs.
    pos = at = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string maskDispatchBody(std::string_view body) {
  if (body.size() > kMaxReplyBytes) return "(" + std::to_string(body.size()) + " bytes, not shown)";
  // Too deep and unparsable bodies both end up as a discarded value and share the free text path
  // below.
  const nlohmann::json reply =
      jsonNestsWithin(body, kMaxReplyDepth) ? nlohmann::json::parse(body, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
  if (reply.is_discarded()) return maskUrlsInText(maskSecretText(body));
  nlohmann::json masked = maskJsonSecrets(reply);
  if (reply.is_object()) {
    const auto url = reply.find(kUrlMember);
    // Taken from the unmasked reply, so the result does not depend on what maskJsonSecrets made of
    // this member.
    if (url != reply.end() && url->is_string()) masked[kUrlMember] = maskRtmpUrl(url->get<std::string>());
  }
  // The replace handler substitutes invalid UTF-8, where the default one would throw. This last
  // pass reaches URLs in all other members.
  return maskUrlsInText(masked.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool isPublishableUrl(std::string_view url) {
  bool schemeOk = false;
  for (std::string_view scheme : kPublishSchemes) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme) schemeOk = true;
  }
  if (!schemeOk) return false;
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7F) return false;
  }
  return true;
}

std::string checkDispatchReply(const std::string& body, const std::string& requestUrl) {
  if (body.size() > kMaxReplyBytes) {
    MERVO_LOG_ERROR("<RTMPLOG>Get  RTMP dispatch address failed! reply of %zu bytes is too large! server is %s",
                    body.size(), maskDispatchRequestUrl(requestUrl).c_str());
    return {};
  }
  // Too deep a reply is taken as not JSON: nothing recursive ever sees it.
  const nlohmann::json reply = jsonNestsWithin(body, kMaxReplyDepth) ? nlohmann::json::parse(body, nullptr, false)
                                                                 : nlohmann::json(nlohmann::json::value_t::discarded);
  // No return here: hasUrl is then false, so a body that is not JSON logs this line and the next
  // one.
  if (reply.is_discarded()) {
    MERVO_LOG_ERROR("<RTMPLOG>Get  RTMP dispatch address failed! maybe not json format! server is %s",
                    maskDispatchRequestUrl(requestUrl).c_str());
  }
  // The order matters: operator[] on a const value needs an object that has the member, which the
  // earlier terms establish.
  const bool hasUrl = !reply.is_discarded() && reply.is_object() && reply.contains(kUrlMember) &&
                      reply[kUrlMember].is_string();
  if (!hasUrl) {
    MERVO_LOG_ERROR("<RTMPLOG>Get  RTMP dispatch address failed! json parse rtmpUrl field failed! server is %s",
                    maskDispatchRequestUrl(requestUrl).c_str());
    return {};
  }
  std::string url = reply[kUrlMember].get<std::string>();
  if (!isPublishableUrl(url)) {
    MERVO_LOG_ERROR("<RTMPLOG>Get  RTMP dispatch address failed! rtmpUrl is not an rtmp or rtmps address! server is %s",
                    maskDispatchRequestUrl(requestUrl).c_str());
    return {};
  }
  return url;
}

}  // namespace mervo::rtmp
