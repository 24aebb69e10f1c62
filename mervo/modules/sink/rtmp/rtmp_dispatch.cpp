#include "mervo/modules/sink/rtmp/rtmp_dispatch.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"

#include <nlohmann/json.hpp>

#include <array>

namespace mervo::rtmp {

namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::array<std::string_view, 2> kPublishSchemes = {"rtmp://", "rtmps://"};
constexpr char kUrlMember[] = "rtmpUrl";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

std::string percentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string maskRtmpUrl(std::string_view url) {
  std::string out;
  const size_t query = url.find('?');
  std::string_view head = url.substr(0, query);
  const size_t scheme = head.find(kSchemeSeparator);
  if (scheme != std::string_view::npos) {
    const size_t authorityAt = scheme + kSchemeSeparator.size();
    const size_t authorityEnd = std::min(head.find('/', authorityAt), head.size());
    const size_t at = head.substr(0, authorityEnd).rfind('@');
    if (at != std::string_view::npos && at >= authorityAt) {
      out.append(head.substr(0, authorityAt));
      out.append(kLogMask);
      head.remove_prefix(at);
    }
  }
  out.append(head);
  if (query != std::string_view::npos) {
    out += '?';
    out.append(kLogMask);
  }
  return out;
}

std::string maskDispatchBody(std::string_view body) {
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded()) return maskSecretText(body);
  nlohmann::json masked = maskJsonSecrets(reply);
  if (reply.is_object()) {
    const auto url = reply.find(kUrlMember);
    if (url != reply.end() && url->is_string()) masked[kUrlMember] = maskRtmpUrl(url->get<std::string>());
  }
  return masked.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded()) {
    MERVO_LOG_ERROR("<RTMPLOG>Get  RTMP dispatch address failed! maybe not json format! server is %s",
                    requestUrl.c_str());
  }
  const bool hasUrl = !reply.is_discarded() && reply.is_object() && reply.contains(kUrlMember) &&
                      reply[kUrlMember].is_string();
  if (!hasUrl) {
    MERVO_LOG_ERROR("<RTMPLOG>Get  RTMP dispatch address failed! json parse rtmpUrl field failed! server is %s",
                    requestUrl.c_str());
    return {};
  }
  std::string url = reply[kUrlMember].get<std::string>();
  if (!isPublishableUrl(url)) {
    MERVO_LOG_ERROR("<RTMPLOG>Get  RTMP dispatch address failed! rtmpUrl is not an rtmp or rtmps address! server is %s",
                    requestUrl.c_str());
    return {};
  }
  return url;
}

}  // namespace mervo::rtmp
