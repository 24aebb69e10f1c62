#pragma once

// The preparation of a room entry, run on "http_mgr" while the entry waits:
// the service address and its backups resolved, then per candidate address
// the app configuration and the signalling dispatch, until one candidate
// answers or fails for good.

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_dns_resolver_callback.h"
#include "mervo/mervo_sdk/logforupload/src/log_identity.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {

// What the service's configuration replies told; the facade keeps one for
// its life, so a later reply adds to what an earlier one set.
struct NqRTCServerConfig {
  bool hasHardEncode = false;
  bool hardEncode = false;
  bool hasHardDecode = false;
  bool hardDecode = false;
  bool hasMediaSecure = false;
  bool mediaSecure = false;
  // The server's AI ban: set by "enableAIANS" false, never cleared here.
  bool aiOff = false;
  bool aiValue = false;
  std::string secureType;  // empty until the first reply
  // Upper-case device names that run the classic processors; the facade
  // puts its defaults in first.
  std::vector<std::string> classicApmDevices;

  // One reply's "data": keys of another type are ignored; empty device
  // names and names already listed are not added.
  void apply(const nlohmann::json& data);
  // The reply text read without exceptions and applied; false, changing
  // nothing, for text that is not JSON.
  bool applyReply(const std::string& text);
};

// The entry's own texts, as the entry derived them.
struct NqRTCRoomPrepareParams {
  std::string serverAddress;  // the service URL; each candidate in turn once prepared
  std::vector<std::string> backupServers;
  std::string appId;   // the app id text
  std::string roomId;  // the room id text
  std::string userId;
  std::string userSig;
  bool hasSignatureCallback = false;  // the entry's or the facade's
  int32_t authType = -1;              // of the custom signature: 0 headers, 1 query, else none
  std::map<std::string, std::string> signature;
};

// What one successful preparation learned.
struct NqRTCRoomPrepareResult {
  bool success = false;
  // Signalling server parts ("wss://host:port/crovik"), in the dispatch's
  // order with the servers of failed addresses last.
  std::vector<std::string> signalServers;
  std::string configReply;  // the configuration "data" text: the log controller's configuration
  // The room options' system fields.
  std::string clientType;
  std::string sdkVersion;
  std::string osName;
  std::string osVersion;
  std::string netType;
};

// One preparation's data, shared by the waiting entry and "http_mgr": an
// entry that stops waiting (abandon) leaves a late preparation writing
// only here, and the entry takes nothing from it.
class NqRTCRoomPrepareJob : Noncopyable {
 public:
  NqRTCRoomPrepareParams params;
  NqRTCRoomPrepareResult result;
  // In: the facade's; out: with this entry's. Resolved addresses are the
  // entry's own and empty at the start.
  std::vector<std::string> resolvedAddresses;
  std::vector<std::string> failedAddresses;
  NqRTCServerConfig serverConfig;
  // The facade's exit request (it outlives "http_mgr"); may be null.
  const std::atomic<bool>* exitRequested = nullptr;

  // Called by the preparation when it ends, from "http_mgr".
  void markDone();
  // The entry's wait: true once done, false when the bound passed first.
  bool waitDone(std::chrono::milliseconds bound);
  // The entry gave up waiting: the preparation stops before its next attempt
  // and reports nothing more. Waits for a report or set-up in progress.
  void abandon();
  bool stopRequested() const;
  // Runs one of the preparation's effects outside the job (an error report,
  // the log recording's set-up) unless the entry gave up; false then.
  bool unlessAbandoned(const std::function<void()>& effect);
  // After a successful preparation, once the log recording's workers were
  // started (or the entry had given up): the stay's end waits for it.
  void markLogStarted();
  bool waitLogStarted(std::chrono::milliseconds bound);

 private:
  std::mutex effectsMutex_;  // abandon against an effect in progress
  std::mutex mutex_;
  std::condition_variable cond_;
  std::atomic<bool> done_{false};
  std::atomic<bool> abandoned_{false};
  bool logStarted_ = false;  // under mutex_
};

class NqRTCRoomPrepare : Noncopyable {
 public:
  static constexpr int64_t kRetryDelayMs = 200;
  static constexpr int32_t kRequestTimeoutSeconds = 2;
  // How long room entry waits for the preparation before it fails with -3391.
  static constexpr std::chrono::milliseconds kEntryWaitBound{30000};
  static constexpr size_t kMaxOsVersionLength = 35;
  static constexpr const char* kClientType = "Native SDK";
  static constexpr const char* kSdkVersion = "5.2024.6.0_00_hotfix3";
  static constexpr const char* kNetType = "unknown";
  static constexpr const char* kConfigPath = "/api/v1/app/config/get";
  static constexpr const char* kDispatchPath = "/api/v1/dispatch/get-can-use";
  static constexpr int32_t kErrorEnterRoom = -3301;
  static constexpr int32_t kErrorConfig = -3391;
  static constexpr int32_t kErrorHostPort = -3392;

  // Where the preparation's errors go: the core callback's error entry and
  // the log report's.
  class Reporter {
   public:
    virtual ~Reporter() = default;
    virtual bool hasCoreCallback() const = 0;
    virtual void reportError(int32_t code, const std::string& message) = 0;
    virtual void reportLogError(int32_t code) = 0;
  };

  struct SystemName {
    std::string sysname;
    std::string release;
  };
  using HeaderMap = std::map<std::string, std::string>;
  using Resolve = std::function<void(const NqRTCDnsResolveRequest&, NqRTCDnsResolverCallback*)>;
  // One service GET: true with the reply's data, false with the error text.
  using Request = std::function<bool(const std::string& url, const std::string& userId, const std::string& appId,
                                     const std::string& userSig, const HeaderMap& headers,
                                     const std::string& roomId, std::string& reply)>;
  using Sleep = std::function<void(int64_t ms)>;
  using Uname = std::function<bool(SystemName&)>;
  // The user's log recording: initRecord and setConfig, before the entry is
  // told the preparation is over, so that the stay's first lines and events
  // find their recording.
  using SetUpLog = std::function<void(const std::string& userId, const std::string& roomId,
                                      const LogIdentity& identity, const std::string& config)>;
  // Then startUpload and startRecord, once the entry was told: starting the
  // two workers does not hold up the entry's wake.
  using StartLog = std::function<void(const std::string& userId, const std::string& roomId)>;
  // removeRecord, for a set-up no stay will end: the attempt failed after
  // it, or the entry gave up waiting. Left behind, it would take the lines
  // of later stays.
  using DropLog = std::function<void(const std::string& userId, const std::string& roomId)>;

  struct Hooks {
    Resolve resolve;
    Request request;
    Sleep sleep;
    Uname uname;
    SetUpLog setUpLog;
    StartLog startLog;
    DropLog dropLog;
  };
  // NqRTCCloudImpl::resolveDomains, requestService, a thread sleep, uname(2)
  // and the process-wide log controller.
  static Hooks defaultHooks();

  NqRTCRoomPrepare(Reporter& reporter, Hooks hooks);

  // The whole preparation; marks the job done when it ends.
  void prepare(NqRTCRoomPrepareJob& job);
  // One attempt with job.params.serverAddress; retry tells whether the
  // next candidate may be tried.
  bool requestRoomConfig(NqRTCRoomPrepareJob& job, bool& retry);
  // startLog for a successful preparation, after the entry was told.
  void startLogRecording(NqRTCRoomPrepareJob& job);

  // One GET through NqRTCHttplib with the signature as token and the app id
  // as app key.
  static bool requestService(const std::string& url, const std::string& userId, const std::string& appId,
                             const std::string& userSig, const HeaderMap& headers, const std::string& roomId,
                             std::string& reply);
  // A resolution's report appended to a candidate list.
  static void appendResolved(bool success, const NqRTCDnsResolvedAddress* addresses, uint32_t count,
                             std::vector<std::string>& list);
  // Whether a failed candidate address names the host and port of a
  // dispatched server (IPv6 with or without brackets).
  static bool sameEndpoint(const std::string& failedAddress, const std::string& host, int32_t port);

 private:
  void resolve(NqRTCRoomPrepareJob& job);
  // A failure of steps that may pass the attempt on to the next candidate.
  void failOrRetry(NqRTCRoomPrepareJob& job, int32_t code, const std::string& message, bool& retry);

  Reporter& reporter_;
  Hooks hooks_;
};

}  // namespace mervo
