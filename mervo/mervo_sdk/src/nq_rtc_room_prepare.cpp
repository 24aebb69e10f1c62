/*
 * Turns a room entry's service address and backups into a list of candidate addresses and tries
 * them in order until one delivers both a configuration and a list of signalling servers.
 * NqRTCRoomPrepare does the work on its own thread and leaves what it learns in the job. The
 * waiting entry is woken by markDone, so the result has to be complete before that call. What goes
 * outside the job, error reports and the log recording's set-up and start, passes through
 * unlessAbandoned, so an entry that gave up sees none of it.
 */
#include "mervo/mervo_sdk/src/nq_rtc_room_prepare.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/mervo_sdk/src/nq_rtc_signal_url.h"
#include "mervo/mervo_sdk/src/nq_sorvane_sdk.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <thread>
#include <utility>

namespace mervo {

namespace {

constexpr char kPrepareSecureScheme[] = "https://";
constexpr char kPreparePlainScheme[] = "http://";
constexpr char kDefaultSecureType[] = "openssl";
// Begins with a space because it is appended to the reply text, as kHostOrPortMissing is; the
// other messages are sent on their own.
constexpr char kConfigDiscarded[] = " get room config error, json is discarded!";
constexpr char kHostPortUnreadable[] = "Get host port error, please check server config";
constexpr char kHostOrPortMissing[] =
    " mervo_sdk: host is empty or port is zero when get config from server, enter room fail";
constexpr char kAppIdOrSigMissing[] = "mervo_sdk: appid or usersig is empty, enter room fail";
constexpr char kResolveFailed[] = "resolve domain failed.";
constexpr size_t kMaxReplyDepth = 64;

// Converts byte by byte. The unsigned char parameter matters: a negative char passed to
// std::toupper is undefined behaviour.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string withoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Compares text, ignoring case and enclosing brackets: "[::1]" equals "::1", but another spelling
// of the same IPv6 address does not. The sizes are compared first because this form of std::equal
// reads as many characters from y as x has.
bool sameHost(const std::string& a, const std::string& b) {
  const std::string x = withoutBrackets(a);
  const std::string y = withoutBrackets(b);
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](unsigned char l, unsigned char r) {
           return std::tolower(l) == std::tolower(r);
         });
}

// The configuration and dispatch URLs: the path, its own keys, then a query
// signature's entries in key order, each value encoded on its own.
std::string serviceUrl(const NqRTCRoomPrepareParams& p, const char* path,
                       const std::vector<std::pair<std::string, std::string>>& own) {
  std::string url = p.serverAddress + path;
  for (const auto& [name, value] : own) appendQueryEntry(url, name, value);
  if (p.authType == 1) {
    for (const auto& [name, value] : p.signature) appendQueryEntry(url, name, value);
  }
  return url;
}

// Whether the host part of a candidate address is IPv4 or a name: its first
// ":" is also its last.
bool hostPartIsNotIPv6(const std::string& address) {
  size_t start = 0;
  if (address.find(kPrepareSecureScheme) != std::string::npos) {
    // sizeof counts the terminating null, hence the minus one. Starting behind the scheme keeps
    // its colon out of the count and its slashes out of the search for the path.
    start = address.find(kPrepareSecureScheme) + sizeof(kPrepareSecureScheme) - 1;
  } else if (address.find(kPreparePlainScheme) != std::string::npos) {
    start = address.find(kPreparePlainScheme) + sizeof(kPreparePlainScheme) - 1;
  }
  const size_t end = address.find('/', start);
  const std::string host = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return host.find(':') == host.rfind(':');
}

// Collects a resolution's reports into the job's candidates.
class Collector : public NqRTCDnsResolverCallback {
 public:
  explicit Collector(std::vector<std::string>& list) : list_(list) {}
  void onDnsResolved(bool success, const NqRTCDnsResolvedAddress* addresses, uint32_t count, const char*) override {
    NqRTCRoomPrepare::appendResolved(success, addresses, count, list_);
  }

 private:
  std::vector<std::string>& list_;
};

}  // namespace

void NqRTCServerConfig::apply(const nlohmann::json& data) {
  if (!data.is_object()) return;
  // The separate has flag lets a reader tell an explicit false from a key that no reply carried.
  auto boolean = [&](const char* key, bool& has, bool& value) {
    const auto it = data.find(key);
    if (it != data.end() && it->is_boolean()) {
      has = true;
      value = it->get<bool>();
    }
  };
  boolean("hardEncode", hasHardEncode, hardEncode);
  boolean("hardDecode", hasHardDecode, hardDecode);
  boolean("enableMediaSecure", hasMediaSecure, mediaSecure);
  const auto ai = data.find("enableAIANS");
  if (ai != data.end() && ai->is_boolean() && !ai->get<bool>()) {
    aiOff = true;
    aiValue = false;
    MERVO_LOG_INFO("server turn off AI_AEC_ANS");
  }
  const auto list = data.find("AIEMCBList");
  if (list != data.end() && list->is_array()) {
    // The list is taken whole or not at all: ["A",7] adds nothing, not even "A". The check also
    // keeps get<std::string>() below from throwing on an entry of another type.
    const bool readable = std::all_of(list->begin(), list->end(), [](const nlohmann::json& e) { return e.is_string(); });
    if (!readable) {
      MERVO_LOG_ERROR("AIEMCBList key can not parse!!!");
    } else {
      for (const nlohmann::json& entry : *list) {
        // Upper-cased before the search, so "Dongle X" and "dongle x" make one entry. The match is
        // exact, so names put into the list elsewhere must be upper case too.
        std::string name = upper(entry.get<std::string>());
        if (name.empty()) continue;
        if (std::find(classicApmDevices.begin(), classicApmDevices.end(), name) != classicApmDevices.end()) continue;
        classicApmDevices.push_back(std::move(name));
      }
    }
  }
  const auto type = data.find("secureType");
  // Unlike the other fields, this one is set anew by each object reply: after "gm", a reply
  // without the key brings back "openssl".
  secureType = type != data.end() && type->is_string() ? type->get<std::string>() : kDefaultSecureType;
}

bool NqRTCServerConfig::applyReply(const std::string& text) {
  // From outside: no nesting deep enough to exhaust the parser's stack.
  if (!jsonNestsWithin(text, kMaxReplyDepth)) return false;
  // The last argument turns exceptions off; bad text comes back as a discarded value, tested next.
  // Valid JSON that is not an object still returns true, although apply takes nothing from it.
  const nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
  if (data.is_discarded()) return false;
  apply(data);
  return true;
}

// Taking the mutex between the store and the notification closes a gap: a waiter that has just
// seen done_ false still holds the mutex until it sleeps, so the notification cannot slip in
// before its wait.
void NqRTCRoomPrepareJob::markDone() {
  done_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  cond_.notify_all();
}

// The predicate is tested before sleeping, so a finished job returns true at once, even with a
// bound of zero.
bool NqRTCRoomPrepareJob::waitDone(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_for(lock, bound, [this] { return done_.load(); });
}

// Sets the flag under the mutex that unlessAbandoned holds for the whole effect. Once this
// returns, no effect is running and none will start.
void NqRTCRoomPrepareJob::abandon() {
  std::lock_guard<std::mutex> lock(effectsMutex_);
  abandoned_.store(true);
}

// The effect runs with effectsMutex_ held, so it must not call abandon or unlessAbandoned on the
// same job: the mutex is not recursive.
bool NqRTCRoomPrepareJob::unlessAbandoned(const std::function<void()>& effect) {
  std::lock_guard<std::mutex> lock(effectsMutex_);
  if (abandoned_.load()) return false;
  effect();
  return true;
}

// Shares cond_ with markDone, so notify_all may wake a waiter for the other event; each wait
// checks its own flag again and goes back to sleep.
void NqRTCRoomPrepareJob::markLogStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  logStarted_ = true;
  cond_.notify_all();
}

bool NqRTCRoomPrepareJob::waitLogStarted(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_for(lock, bound, [this] { return logStarted_; });
}

// Polled between attempts, so a request or pause already under way runs to its end first. A null
// exitRequested counts as no exit request.
bool NqRTCRoomPrepareJob::stopRequested() const {
  return abandoned_.load() || (exitRequested != nullptr && exitRequested->load());
}

NqRTCRoomPrepare::Hooks NqRTCRoomPrepare::defaultHooks() {
  Hooks hooks;
  hooks.resolve = &NqRTCCloudImpl::resolveDomains;
  hooks.request = &NqRTCRoomPrepare::requestService;
  hooks.sleep = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  hooks.uname = [](SystemName& name) {
    struct utsname info {};
    if (::uname(&info) != 0) return false;
    name.sysname = info.sysname;
    name.release = info.release;
    return true;
  };
  hooks.setUpLog = [](const std::string& userId, const std::string& roomId, const LogIdentity& identity,
                      const std::string& config) {
    LogController& controller = LogController::getInstance();
    controller.initRecord(userId, roomId, identity);
    controller.setConfig(userId, roomId, config);
  };
  hooks.startLog = [](const std::string& userId, const std::string& roomId) {
    LogController& controller = LogController::getInstance();
    controller.startUpload(userId, roomId);
    controller.startRecord();
  };
  hooks.dropLog = [](const std::string& userId, const std::string& roomId) {
    LogController::getInstance().removeRecord(userId, roomId);
  };
  return hooks;
}

// Keeps a reference to the reporter, which must outlive this object.
NqRTCRoomPrepare::NqRTCRoomPrepare(Reporter& reporter, Hooks hooks) : reporter_(reporter), hooks_(std::move(hooks)) {}

void NqRTCRoomPrepare::appendResolved(bool success, const NqRTCDnsResolvedAddress* addresses, uint32_t count,
                                      std::vector<std::string>& list) {
  if (!success) {
    MERVO_LOG_INFO("resolve domain name innner failed!");
    return;
  }
  // A null array yields nothing whatever the count says, and entries without an address are
  // skipped. The texts are copied, so the caller's array need not outlive the call.
  for (uint32_t i = 0; addresses != nullptr && i < count; ++i) {
    if (addresses[i].address != nullptr) list.emplace_back(addresses[i].address);
  }
}

bool NqRTCRoomPrepare::sameEndpoint(const std::string& failedAddress, const std::string& host, int32_t port) {
  std::string failedHost;
  int32_t failedPort = 0;
  // An address that cannot be parsed matches no server, so it never pushes one to the end of the
  // list.
  if (NqRTCHttplib::parseUrl(failedAddress, failedHost, failedPort) != 0 || failedHost.empty()) return false;
  if (failedPort == 0) {
    failedPort = failedAddress.rfind(kPrepareSecureScheme, 0) == 0 ? NqRTCHttplib::kDefaultSecurePort
                                                             : NqRTCHttplib::kDefaultPort;
  }
  return failedPort == port && sameHost(failedHost, host);
}

bool NqRTCRoomPrepare::requestService(const std::string& url, const std::string& userId, const std::string& appId,
                                      const std::string& userSig, const HeaderMap& headers,
                                      const std::string& roomId, std::string& reply) {
  NqRTCHttplib client(url, userId, roomId, kRequestTimeoutSeconds);
  client.SetAuthentication(userSig, appId);
  client.storeFlag(!headers.empty());
  for (const auto& [name, value] : headers) client.setHeader(name, value);
  std::string body;
  std::string error;
  if (client.get(url, {}, body, error)) {
    reply = std::move(body);
    MERVO_LOG_INFO("Http request response: %s", reply.c_str());
    return true;
  }
  // The error text takes the reply's place. requestRoomConfig does not look at the returned bool:
  // text such as "http request has timeout!" is not JSON and fails there as an unreadable reply.
  reply = std::move(error);
  MERVO_LOG_INFO("Http request errmsg: %s", reply.c_str());
  return false;
}

void NqRTCRoomPrepare::resolve(NqRTCRoomPrepareJob& job) {
  // Lives on this stack frame, so the resolve hook has to deliver its reports before it returns.
  // Both requests append to the same list, which puts the service's own addresses ahead of the
  // backups' in the order of attempts.
  Collector collector(job.resolvedAddresses);
  const char* service[] = {job.params.serverAddress.c_str()};
  NqRTCDnsResolveRequest alone;
  alone.domains = service;
  alone.count = 1;
  alone.isSort = true;
  hooks_.resolve(alone, &collector);
  if (job.params.backupServers.empty()) return;
  std::vector<const char*> backups;
  for (const std::string& backup : job.params.backupServers) backups.push_back(backup.c_str());
  NqRTCDnsResolveRequest together;
  together.domains = backups.data();
  together.count = static_cast<uint32_t>(backups.size());
  together.isCross = true;
  hooks_.resolve(together, &collector);
}

// Each way out calls markDone exactly once; without it the entry would wait until its bound runs
// out. Resolution is skipped when the job already holds addresses.
void NqRTCRoomPrepare::prepare(NqRTCRoomPrepareJob& job) {
  if (job.resolvedAddresses.empty()) resolve(job);
  if (job.resolvedAddresses.empty()) {
    // Reported before the entry wakes, so this error comes ahead of the entry's own.
    job.unlessAbandoned([this] {
      if (reporter_.hasCoreCallback()) reporter_.reportError(kErrorEnterRoom, kResolveFailed);
    });
    job.markDone();
    MERVO_LOG_INFO("notify signal when no domain ips.");
    return;
  }
  const std::vector<std::string> candidates = job.resolvedAddresses;
  for (size_t i = 0; i < candidates.size(); ++i) {
    MERVO_LOG_INFO("new url (%s).", candidates[i].c_str());
    // Set before the attempt because both service URLs and the log identity are built from this
    // field.
    job.params.serverAddress = candidates[i];
    if (job.stopRequested()) {
      job.markDone();
      MERVO_LOG_INFO("notify signal when request exit room.");
      return;
    }
    bool retry = false;
    job.result.success = requestRoomConfig(job, retry);
    // A failure with retry still false is final, whatever candidates remain.
    if (job.result.success || !retry) {
      job.markDone();
      MERVO_LOG_INFO("notify signal when attempted once over.");
      // The entry may be reading the result from markDone on, so nothing after it writes there.
      if (job.result.success) startLogRecording(job);
      return;
    }
    // Kept for requestRoomConfig, which moves dispatched servers at these addresses to the end of
    // its list.
    job.failedAddresses.push_back(candidates[i]);
    MERVO_LOG_INFO("invalid domain ip:%s", candidates[i].c_str());
    if (i + 1 == candidates.size()) {
      job.markDone();
      MERVO_LOG_INFO("notify signal when traversing completely.");
      return;
    }
    hooks_.sleep(kRetryDelayMs);
  }
}

// The effect lock is held while recording starts, so abandon comes either before it, and the
// set-up is dropped, or after it. The log is marked started in both cases, since a caller of
// waitLogStarted would otherwise sit out its whole bound.
void NqRTCRoomPrepare::startLogRecording(NqRTCRoomPrepareJob& job) {
  // Only this thread writes the job's params; the entry reads its result.
  const NqRTCRoomPrepareParams& p = job.params;
  const bool going = job.unlessAbandoned([&] {
    if (hooks_.startLog) hooks_.startLog(p.userId, p.roomId);
  });
  if (!going && hooks_.dropLog) hooks_.dropLog(p.userId, p.roomId);
  job.markLogStarted();
}

void NqRTCRoomPrepare::failOrRetry(NqRTCRoomPrepareJob& job, int32_t code, const std::string& message, bool& retry) {
  // Counts all resolved addresses, not those still untried. With two, the failure of the second
  // also sets retry and reaches just the log report; prepare then ends at its own check for the
  // last candidate.
  const bool another = job.resolvedAddresses.size() >= 2;
  if (another) retry = true;
  job.unlessAbandoned([&] {
    reporter_.reportLogError(code);
    if (!another) reporter_.reportError(code, message);
  });
}

bool NqRTCRoomPrepare::requestRoomConfig(NqRTCRoomPrepareJob& job, bool& retry) {
  const NqRTCRoomPrepareParams& p = job.params;
  if (p.appId.empty() || (!p.hasSignatureCallback && p.userSig.empty())) {
    // retry stays false here, because another address would not supply the missing app id or
    // signature.
    job.unlessAbandoned([this] {
      if (!reporter_.hasCoreCallback()) return;
      reporter_.reportLogError(kErrorEnterRoom);
      reporter_.reportError(kErrorEnterRoom, kAppIdOrSigMissing);
    });
    return false;
  }
  const HeaderMap headers = p.authType == 0 ? p.signature : HeaderMap{};

  const std::string configUrl = serviceUrl(p, kConfigPath, {{"appId", p.appId}, {"model", "PC"}});
  const std::string masked = maskUrlQuery(configUrl);
  if (p.authType == 0) {
    MERVO_LOG_INFO("1mervo_sdk: enter room get config edit path : %s", masked.c_str());
  } else if (p.authType == 1) {
    MERVO_LOG_INFO("2mervo_sdk: enter room get config edit path : %s", masked.c_str());
  } else {
    MERVO_LOG_INFO("3mervo_sdk: enter room get config edit path : %s", masked.c_str());
  }
  std::string config;
  hooks_.request(configUrl, p.userId, p.appId, p.userSig, headers, p.roomId, config);
  MERVO_LOG_INFO("http config:%s", config.c_str());

  // What is applied stays in the job even if the dispatch below fails, and the next candidate's
  // reply is then applied on top.
  if (!job.serverConfig.applyReply(config)) {
    // Returns with retry false, so without a core callback the first such failure ends the whole
    // preparation.
    if (!reporter_.hasCoreCallback()) return false;
    failOrRetry(job, kErrorConfig, config + kConfigDiscarded, retry);
    return false;
  }

  const std::string dispatchUrl = serviceUrl(p, kDispatchPath, {{"mucNum", p.roomId}});
  MERVO_LOG_INFO("mervo_sdk: enter room net params input path : %s", maskUrlQuery(dispatchUrl).c_str());
  std::string dispatch;
  hooks_.request(dispatchUrl, p.roomId, p.appId, p.userSig, headers, p.roomId, dispatch);

  bool secure = p.serverAddress.find(kPrepareSecureScheme) != std::string::npos;
  std::vector<ServerEndpoint> servers;
  // The parser leaves out servers without a usable host or port; one it
  // left out fails the dispatch as a server with an empty host or port 0.
  size_t rejected = 0;
  const int32_t parsed = NqSorvaneSDK::parseServerList(dispatch, servers, secure, hostPartIsNotIPv6(p.serverAddress),
                                                       NqSorvaneSDK::AddressFamilies::probe(), &rejected);
  // One bad server fails the whole dispatch, even beside good ones. This is tested ahead of
  // parsed, so a dispatch that fails both ways reports -3392 and not -3301.
  const bool hostOrPortMissing =
      rejected > 0 || std::any_of(servers.begin(), servers.end(),
                                  [](const ServerEndpoint& s) { return s.host.empty() || s.port == 0; });
  if (hostOrPortMissing) {
    if (!reporter_.hasCoreCallback()) return false;
    failOrRetry(job, kErrorHostPort, dispatch + kHostOrPortMissing, retry);
    return false;
  }
  if (parsed != 0) {
    if (!reporter_.hasCoreCallback()) return false;
    failOrRetry(job, kErrorEnterRoom, kHostPortUnreadable, retry);
    return false;
  }
  // Two lists keep the dispatch's order within each group. Servers that failed before are still
  // offered, so a dispatch naming nothing else does not leave the entry empty-handed.
  std::vector<std::string> signalServers;
  std::vector<std::string> deferred;
  for (const ServerEndpoint& server : servers) {
    std::string part = NqRTCSignalUrl::serverPart(server.host, server.port, secure);
    const bool failedBefore = std::any_of(job.failedAddresses.begin(), job.failedAddresses.end(),
                                          [&](const std::string& failed) {
                                            return sameEndpoint(failed, server.host, server.port);
                                          });
    if (failedBefore) {
      MERVO_LOG_INFO("invalid signal server addr:%s", part.c_str());
      deferred.push_back(std::move(part));
    } else {
      signalServers.push_back(std::move(part));
    }
  }
  signalServers.insert(signalServers.end(), deferred.begin(), deferred.end());
  job.result.signalServers = std::move(signalServers);
  job.result.configReply = config;

  const LogIdentity identity{p.roomId, p.userId, "", kSdkVersion, p.appId, p.userSig, p.serverAddress};
  // A recording for a room the application was told it did not enter would
  // never be stopped.
  if (!job.unlessAbandoned([&] { hooks_.setUpLog(p.userId, p.roomId, identity, config); })) return false;

  SystemName system;
  if (!hooks_.uname(system)) {
    MERVO_LOG_ERROR("get system info failed!");
    // The recording was set up just above and this attempt will not reach startLogRecording, so it
    // is taken down here.
    if (hooks_.dropLog) hooks_.dropLog(p.userId, p.roomId);
    return false;
  }
  job.result.clientType = kClientType;
  job.result.sdkVersion = kSdkVersion;
  job.result.osName = system.sysname;
  job.result.osVersion = system.release.substr(0, kMaxOsVersionLength);
  job.result.netType = kNetType;
  MERVO_LOG_INFO("osName(%s),osVersion(%s)", job.result.osName.c_str(), job.result.osVersion.c_str());
  return true;
}

}  // namespace mervo
