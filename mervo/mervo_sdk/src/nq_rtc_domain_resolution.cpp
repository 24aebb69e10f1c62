/*
 * Turns service URLs into address URLs that can be contacted without another lookup, and reports
 * them to a callback before returning. A URL passes through candidatesOf, which parses it,
 * resolves its host and registers the addresses under that host with NqRTCHttplib.
 * resolveServiceDomains then orders what was found: isSort shuffles per domain with one report for
 * each, isCross interleaves the domains in a single report. If nothing was found, or neither mode
 * is set, the callback gets one failure with a text.
 */
#include "mervo/mervo_sdk/src/nq_rtc_domain_resolution.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/mervo_sdk/src/sdk_random.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace mervo {

namespace {

// The slashes are part of the prefix, so "httpb.test/x" does not pass as an http URL.
constexpr char kPlainScheme[] = "http://";
constexpr char kSecureScheme[] = "https://";
constexpr char kNoCandidate[] = "resolve domain name error.";
constexpr char kNoMode[] = "must set is_sort or is_cross true.";

// The host as the URL names it, without scheme or port, and its address URLs in lookup order. An
// empty candidate list makes the caller skip the URL.
struct DomainCandidates {
  std::string domain;
  std::vector<std::string> candidates;
};

// Searching backwards from position 0 compares at the start alone, without scanning the rest of
// the text. Case matters.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The candidates of one URL, or none with its warning.
DomainCandidates candidatesOf(const std::string& url, const net::DnsResolver::ResolveFunction& lookup) {
  DomainCandidates result;
  std::string host;
  int32_t port = 0;
  // A rejected URL (port 0 or above 65535 among them) gives no candidate
  // rather than one on the scheme's default port.
  if (NqRTCHttplib::parseUrl(url, host, port) != 0 || host.empty()) {
    MERVO_LOG_WARN("invalid domain:%s", maskUrlQuery(url).c_str());
    return result;
  }
  const char* scheme = startsWith(url, kPlainScheme) ? kPlainScheme : startsWith(url, kSecureScheme) ? kSecureScheme : nullptr;
  if (scheme == nullptr) {
    MERVO_LOG_WARN("invalid domain url:%s", maskUrlQuery(url).c_str());
    return result;
  }
  if (port == 0) port = scheme == kPlainScheme ? NqRTCHttplib::kDefaultPort : NqRTCHttplib::kDefaultSecurePort;

  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6;
  if (lookup) {
    net::DnsResolver::queryNameSync(host, ipv4, ipv6, lookup);
  } else {
    net::DnsResolver::queryNameSync(host, ipv4, ipv6);
  }
  // IPv4 goes in first, so it also leads in the candidates, whatever order the lookup answered in.
  std::vector<std::pair<std::string, bool>> addresses;
  for (const std::string& address : ipv4) addresses.emplace_back(address, false);
  for (const std::string& address : ipv6) addresses.emplace_back(address, true);
  for (const auto& [address, v6] : addresses) {
    // The table is keyed by the host a URL names (an IPv6 address without
    // brackets); the candidate holds IPv6 in brackets, so that it parses back
    // to its address and port.
    const bool inBrackets = address.size() >= 2 && address.front() == '[' && address.back() == ']';
    const std::string bare = inBrackets ? address.substr(1, address.size() - 2) : address;
    // A client built later for the bare address finds the host name here and sends it as "Host".
    NqRTCHttplib::setDomainForAddress(bare, host);
    const std::string candidate = std::string(scheme) + (v6 ? "[" + bare + "]" : bare) + ":" + std::to_string(port);
    // A lookup may answer the same address twice; the first one keeps its place.
    if (std::find(result.candidates.begin(), result.candidates.end(), candidate) == result.candidates.end()) {
      result.candidates.push_back(candidate);
    }
  }
  result.domain = host;
  return result;
}

// The array borrows its texts from pairs, so the pointers hold only during the call. A callback
// has to copy what it keeps.
void report(NqRTCDnsResolverCallback* callback, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (callback == nullptr) return;
  std::vector<NqRTCDnsResolvedAddress> array;
  array.reserve(pairs.size());
  for (const auto& [address, domain] : pairs) array.push_back({address.c_str(), domain.c_str()});
  callback->onDnsResolved(true, array.data(), static_cast<uint32_t>(array.size()), nullptr);
}

void fail(NqRTCDnsResolverCallback* callback, const char* error) {
  MERVO_LOG_ERROR("%s", error);
  if (callback != nullptr) callback->onDnsResolved(false, nullptr, 0, error);
}

}  // namespace

// isSort wins when both flags are set. The lookups come before the mode is looked at, so a request
// with neither flag still registers its addresses before it fails.
void resolveServiceDomains(const NqRTCDnsResolveRequest& request, NqRTCDnsResolverCallback* callback,
                           const net::DnsResolver::ResolveFunction& lookup) {
  std::vector<DomainCandidates> results;
  for (uint32_t i = 0; i < request.count && request.domains != nullptr; ++i) {
    if (request.domains[i] == nullptr) continue;
    DomainCandidates found = candidatesOf(request.domains[i], lookup);
    if (!found.candidates.empty()) results.push_back(std::move(found));
  }
  if (results.empty()) {
    fail(callback, kNoCandidate);
    return;
  }
  if (request.isSort) {
    for (DomainCandidates& entry : results) {
      std::vector<std::pair<std::string, std::string>> pairs;
      std::vector<std::string>& left = entry.candidates;
      // Drawing without putting back gives a random order, not a sorted one. The log line comes
      // before the move, which empties the text, and the erase removes the emptied slot.
      while (!left.empty()) {
        const size_t pick = SdkRandom::index(left.size());
        MERVO_LOG_INFO("ip_sort:%s,domain_name:%s", left[pick].c_str(), entry.domain.c_str());
        pairs.emplace_back(std::move(left[pick]), entry.domain);
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
      }
      report(callback, pairs);
    }
    return;
  }
  if (request.isCross) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t longest = 0;
    for (const DomainCandidates& entry : results) longest = std::max(longest, entry.candidates.size());
    // Takes the first candidate of each domain, then the second, and so on; shorter lists drop
    // out. With a1, a2 and b1 the order is a1, b1, a2.
    for (size_t position = 0; position < longest; ++position) {
      for (const DomainCandidates& entry : results) {
        if (position >= entry.candidates.size()) continue;
        MERVO_LOG_INFO("ip_cross:%s,domain_name:%s", entry.candidates[position].c_str(), entry.domain.c_str());
        pairs.emplace_back(entry.candidates[position], entry.domain);
      }
    }
    report(callback, pairs);
    return;
  }
  fail(callback, kNoMode);
}

void NqRTCCloudImpl::resolveDomains(const NqRTCDnsResolveRequest& request, NqRTCDnsResolverCallback* callback) {
  resolveServiceDomains(request, callback, {});
}

}  // namespace mervo
