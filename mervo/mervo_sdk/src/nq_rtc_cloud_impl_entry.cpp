// Room entry and leaving: the entry's checks, its preparation on "http_mgr",
// the options of its extra JSON, the signalling URLs and the room manager's
// entry; the enter result; both roads out of the room; the role switch, the
// receive modes and the sub-instances.

#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_entry.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_dispatch.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/src/nq_rtc_entry_extra.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_signal_url.h"
#include "mervo/mervo_sdk/src/nq_sorvane_sdk.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/sink/rtmp/rtmp_sink_config.h"
#include "mervo/modules/sink/rtmp/rtmp_sink_manager.h"
#include "mervo/modules/sink/sink.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <regex>
#include <utility>

namespace mervo {

using Self = NqRTCCloudImpl;

namespace {

// Only in the live scene does the audience role keep a user from publishing, and only there does
// switchRoleInLoop act. In another scene a user with role 21 still enters with the right to
// publish.
constexpr int32_t kSceneLive = 1;
constexpr int32_t kRoleAnchor = 20;
constexpr int32_t kRoleAudience = 21;
constexpr const char* kDefaultMediaTransport = "udp_tcp";
constexpr const char* kDefaultSecureType = "openssl";
constexpr int32_t kErrorNotIdle = -3301;
constexpr int32_t kErrorRoomId = -3318;
constexpr int32_t kErrorUserId = -3319;
constexpr int32_t kErrorServerAddress = -3001;
constexpr int32_t kErrorCustomSignature = -3320;
constexpr int32_t kErrorPrepare = -3391;

// Borrows the string's buffer: the pointer is good only while the string lives unchanged, so the
// record built from it must not outlast the entry's params.
const char* cText(const std::string& text) { return text.c_str(); }

// Takes the host by value because it is lowered and stripped in place. Brackets around an IPv6
// literal go first, so "[::1]" compares equal to "::1"; the size check keeps front() and back()
// off an empty string.
bool loopbackHost(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

// Tells whether the address uses plain http to a host that loopbackHost does not recognise. The
// host is cut out step by step: scheme, then path, then user info, then port. After the scheme,
// "me@LocalHost:8080/api" becomes "me@LocalHost:8080", "LocalHost:8080" and "LocalHost", which
// loopbackHost lowers and accepts, so the answer is false.
bool sendsSignatureInClear(const std::string& serverAddress) {
  static constexpr char kPlain[] = "http://";
  std::string lower = serverAddress;
  // The cast to unsigned char matters: tolower on a negative char value is undefined, and bytes
  // above 127 may be negative as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.rfind(kPlain, 0) != 0) return false;
  // sizeof counts the closing zero, so 8 - 1 = 7 characters of scheme are dropped.
  std::string rest = serverAddress.substr(sizeof(kPlain) - 1);
  // The path, query and fragment go before the search for '@'; otherwise an '@' in a path would be
  // taken for the end of the user info and the wrong host would be tested.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  std::string host = rest;
  // An IPv6 literal holds colons of its own, so it is cut at the closing bracket, not at the first
  // colon: "[::1]:8080" gives "[::1]". With no closing bracket the whole rest is used as the host.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    host = close == std::string::npos ? rest : rest.substr(0, close + 1);
  } else if (rest.find(':') != std::string::npos) {
    host = rest.substr(0, rest.find(':'));
  }
  return !loopbackHost(host);
}

// Where the preparation's errors go: the hub and the log report held for the
// preparation's life, so a late report after release reaches nothing freed.
class NqRTCCloudImpl::PrepareReporter final : public NqRTCRoomPrepare::Reporter {
 public:
  // Takes shared ownership of both targets. Either may be null, in which case its reports are
  // dropped; hasCoreCallback lets the preparation ask about the hub beforehand.
  PrepareReporter(std::shared_ptr<NqRTCCoreCallback> hub, std::shared_ptr<NqRTCLogReport> logReport)
      : hub_(std::move(hub)), logReport_(std::move(logReport)) {}
  bool hasCoreCallback() const override { return hub_ != nullptr; }
  void reportError(int32_t code, const std::string& message) override {
    if (hub_) hub_->onError(code, message, nullptr);
  }
  void reportLogError(int32_t code) override {
    if (logReport_) logReport_->onError(code, "", nullptr);
  }

 private:
  std::shared_ptr<NqRTCCoreCallback> hub_;
  std::shared_ptr<NqRTCLogReport> logReport_;
};

// ---- Errors of the entry ----

void Self::reportEntryError(int32_t code, const char* message, bool toLogReport) {
  // The hub is told in both cases; toLogReport only decides whether the log report hears of it
  // too. The local shared_ptr keeps the hub alive through the call even if the callback is
  // replaced meanwhile.
  if (toLogReport && m_logReport) m_logReport->onError(code, message, nullptr);
  if (std::shared_ptr<NqRTCCoreCallback> hub = coreCallback()) hub->onError(code, message, nullptr);
}

// ---- The preparation ----

bool Self::runPreparation(const EnterRoomParams& params, int32_t authType,
                          const std::map<std::string, std::string>& signature, NqRTCRoomPrepareResult& result) {
  // Runs the preparation on m_httpLoop and blocks the calling thread until it ends or the wait
  // bound passes. It must therefore not be called on m_httpLoop's own thread, which has to run the
  // queued task. The job is shared, so a task that outlives the wait still has valid memory to
  // write to.
  auto job = std::make_shared<NqRTCRoomPrepareJob>();
  job->params.serverAddress = params.serverAddress;
  job->params.backupServers = params.backupServers;
  // The text form of the application id wins over the number, which is used only when the text is
  // empty. enterRoomInLoop derives its own appId by the same rule, so the two must change
  // together.
  job->params.appId = params.strSdkAppId.empty() ? std::to_string(params.sdkAppId) : params.strSdkAppId;
  job->params.roomId = params.strRoomId;
  job->params.userId = params.userId;
  job->params.userSig = params.userSig;
  job->params.hasSignatureCallback = params.signatureCallback != nullptr || pendingSignatureCallback() != nullptr;
  job->params.authType = authType;
  job->params.signature = signature;
  job->resolvedAddresses = m_resolvedAddresses;
  job->failedAddresses = m_failedAddresses;
  // The service's settings travel both ways: the job starts from what the last finished
  // preparation left in the members, and the same reference is read back after the wait.
  NqRTCServerConfig& config = job->serverConfig;
  config.hasHardEncode = m_hasServerHardEncode;
  config.hardEncode = m_serverHardEncode;
  config.hasHardDecode = m_hasServerHardDecode;
  config.hardDecode = m_serverHardDecode;
  config.hasMediaSecure = m_hasServerMediaSecure;
  config.mediaSecure = m_serverMediaSecure;
  config.aiOff = m_serverAiOff;
  config.aiValue = m_serverAiValue;
  config.secureType = m_secureType;
  config.classicApmDevices = m_classicApmDevices;
  // A pointer and not a copy, so a change of the flag made while the preparation runs can be seen
  // from the job.
  job->exitRequested = &m_exitRequested;

  auto reporter = std::make_shared<PrepareReporter>(coreCallback(), m_logReport);
  // The hooks are copied here and captured by value below, so the task does not read
  // entryServices() from the other thread.
  NqRTCRoomPrepare::Hooks hooks = entryServices().prepareHooks;
  net::EventLoop* loop = m_httpLoop;
  if (loop == nullptr) return false;
  entryServices().job = job;
  // Queued rather than a zero-delay timer: the loop's timers wait at least
  // one poll tick (1 ms), which every entry would pay. A task left queued
  // when the wait gives up finds the job abandoned and reports nothing.
  loop->queueInLoop([job, reporter, hooks] {
    NqRTCRoomPrepare prepare(*reporter, hooks);
    prepare.prepare(*job);
  });
  const bool done = job->waitDone(entryServices().waitBound);
  entryServices().job.reset();
  // Resolved addresses serve one preparation only. They are dropped even when the wait gave up, so
  // the next entry does not start from old ones.
  m_resolvedAddresses.clear();
  // Returns before the copying below, because the late task may still be writing to the job:
  // reading its settings now would be a data race.
  if (!done) {
    // Whatever the late preparation still learns stays with it.
    job->abandon();
    MERVO_LOG_ERROR("prepare enter room did not end within %lld ms, given up.",
                    static_cast<long long>(entryServices().waitBound.count()));
    return false;
  }
  // From here the job is finished and can be read. The settings and failed addresses are copied
  // back even when the preparation did not succeed, so the next entry starts from them.
  m_failedAddresses = job->failedAddresses;
  m_hasServerHardEncode = config.hasHardEncode;
  m_serverHardEncode = config.hardEncode;
  m_hasServerHardDecode = config.hasHardDecode;
  m_serverHardDecode = config.hardDecode;
  m_hasServerMediaSecure = config.hasMediaSecure;
  m_serverMediaSecure = config.mediaSecure;
  m_serverAiOff = config.aiOff;
  m_serverAiValue = config.aiValue;
  m_secureType = config.secureType;
  m_classicApmDevices = config.classicApmDevices;
  result = job->result;
  // Kept only after a success, for endRoomLogAndSignature, which waits on this job for the log
  // recording's start before it stops the recording.
  if (job->result.success) entryServices().loggingJob = job;
  return job->result.success;
}

// ---- Entry ----

void Self::enterRoomInLoop(const EnterRoomParams& given, MERVOAppScene scene) {
  // Checks the parameters, runs the preparation, settles the room options and finally asks the
  // room manager to enter; the result comes later through onEnterRoom. Each early return lies
  // before the change to kRoomStateEntering, so after a refused entry the room state is still idle
  // and the application can try again.
  MERVO_LOG_INFO("enterRoomInLoop In");
  if (m_logReport) m_logReport->onError(0, "", nullptr);
  // A local copy, as the room id and the server address may be filled in below. Pointers into it
  // end with this method.
  EnterRoomParams params = given;
  // The text room id wins and the number is only a fallback: an empty text with roomId 1234 gives
  // "1234", while an empty text with 0 stays empty and is refused below.
  if (params.strRoomId.empty() && params.roomId != 0) params.strRoomId = std::to_string(params.roomId);
  const std::string appId = params.strSdkAppId.empty() ? std::to_string(params.sdkAppId) : params.strSdkAppId;

  if (!isRoomState(kRoomStateIdle)) {
    if (coreCallback()) {
      reportEntryError(kErrorNotIdle, "mervo_sdk: callback is empry, enter room fail, please call addCallback", true);
    }
    return;
  }
  m_signallingConnected.store(true);

  if (params.strRoomId.empty()) {
    reportEntryError(kErrorRoomId, "strroomid is empty or roomid is 0 in params ", true);
    return;
  }
  // Built once and kept, since compiling a regex is costly. One or more letters, digits, '-' or
  // '_' pass; "room 1" fails because of the space.
  static const std::regex kRoomIdPattern("^[0-9a-zA-Z\\-_]+$");
  if (!std::regex_match(params.strRoomId, kRoomIdPattern)) {
    reportEntryError(kErrorRoomId, "roomid is invalid.", true);
    return;
  }
  if (params.userId.empty()) {
    reportEntryError(kErrorUserId, "user id is empty", true);
    return;
  }
  // The address given with the entry wins; the SDK-wide one is used only when none was given. The
  // second check catches both being empty.
  if (params.serverAddress.empty()) params.serverAddress = NqSorvaneSDK::serverAddress();
  if (params.serverAddress.empty()) {
    reportEntryError(kErrorServerAddress, "server address is empty", true);
    return;
  }
  // This only warns. The entry goes on with the address as given.
  if (sendsSignatureInClear(params.serverAddress)) {
    MERVO_LOG_WARN("the service address is plain http to a host that is not loopback: the user signature "
                   "travels unprotected");
  }

  // The custom signature, kept for later entries.
  int32_t authType = -1;
  std::map<std::string, std::string> signature;
  // The callback in the parameters wins over the stored one. Whichever is chosen is stored again,
  // so an entry that brings no callback can still use the one from an earlier entry.
  MERVOCustomeSignatureCallback* stored = pendingSignatureCallback();
  if (params.signatureCallback != nullptr || stored != nullptr) {
    MERVO_LOG_INFO("call custom signature callback(%p)", static_cast<void*>(params.signatureCallback));
    MERVOCustomeSignatureCallback* callback = params.signatureCallback != nullptr ? params.signatureCallback : stored;
    {
      // The lock covers only the assignment. It is released before getCustomSignature, so the
      // fetching of the signature does not run under m_entryMutex.
      std::lock_guard<std::mutex> lock(m_entryMutex);
      m_customSignatureCallback = callback;
    }
    // Registered under this room and user, so it must be in place before the fetch on the next
    // line. endRoomLogAndSignature removes it under the same pair of ids.
    NqRTCHttplib::setSignatureCallback(params.strRoomId, params.userId, callback);
    NqRTCHttplib::getCustomSignature(params.strRoomId, params.userId, signature, authType);
    // Their names are the application's: only the values tell a line holds them.
    for (const auto& entry : signature) addLogSecretValue(entry.second);
    if (signature.empty()) {
      reportEntryError(kErrorCustomSignature, "mervo_sdk: custom user signature is empty, enter room fail", true);
      return;
    }
  }

  const NqRTCEntryExtra extra = readEntryExtra(params.extraJson);
  const std::optional<std::string>& location = extra.location;
  // The headers are set before the preparation starts, and not at all when neither value was
  // given.
  std::map<std::string, std::string> headers;
  if (!params.privateKey.empty()) headers["privateKey"] = params.privateKey;
  if (location) headers["location"] = *location;
  if (!headers.empty()) NqRTCHttplib::setRoomHeaders(params.strRoomId, headers);

  // A failed preparation is told to the hub alone, hence the false: during the preparation the
  // PrepareReporter has its own way to the log report.
  NqRTCRoomPrepareResult prepared;
  if (!runPreparation(params, authType, signature, prepared)) {
    reportEntryError(kErrorPrepare, "prepare enter room failed.", false);
    return;
  }

  // The options are layered and the order counts: first the preparation's values, then the
  // service's media security, then the application's extra JSON, and last the defaults for what is
  // still empty.
  RoomManager::Options options;
  options.sdkType = prepared.clientType;
  options.sdkVersion = prepared.sdkVersion;
  options.osName = prepared.osName;
  options.osVersion = prepared.osVersion;
  options.netType = prepared.netType;
  // Media is protected unless the service or the application turns it off.
  options.enableMediaSecure = true;
  if (m_hasServerMediaSecure) {
    options.enableMediaSecure = m_serverMediaSecure;
    options.secureType = m_secureType;
    MERVO_LOG_INFO("enableMediaSecure is [%d], type is: %s", options.enableMediaSecure ? 1 : 0,
                   options.secureType.c_str());
  }

  MERVO_LOG_INFO("local extra is: %s", params.extraJson.c_str());
  std::string userData;
  bool internalUser = false;
  if (!params.extraJson.empty()) {
    userData = extra.userData;
    MERVO_LOG_INFO("userData is [%s]", userData.c_str());
    internalUser = extra.internalUser;
    if (location) {
      options.location = *location;
      MERVO_LOG_INFO("location is [%s]", location->c_str());
    }
    if (extra.rtmp) {
      const NqRTCEntryExtra::Rtmp& asked = *extra.rtmp;
      // Without a dispatch URI the relay's URL is just the server address.
      const std::string uri = asked.dispatchUri.value_or(std::string());
      RtmpSinkConfig relay;
      relay.dispatch_url = params.serverAddress + uri;
      relay.app_key = appId;
      relay.token = params.userSig;
      relay.room_id = params.strRoomId;
      relay.local_user_id = params.userId;
      if (asked.debugServerIp) relay.debug_server_ip = *asked.debugServerIp;
      relay.debug_server_port = asked.debugServerPort;
      // The relay settings are always filled in, but a manager is made only when the relay is
      // enabled; dispatchEnabled has no effect here beyond its log line.
      if (asked.enabled) {
        MERVO_LOG_INFO("mervo to rtmp stream enabled, debug server ip:%s port:%d, dispatch_uri:%s",
                       relay.debug_server_ip.c_str(), relay.debug_server_port, uri.c_str());
        m_rtmpSinkManager = std::make_shared<RtmpSinkManager>(relay);
      }
      if (asked.dispatchEnabled) {
        MERVO_LOG_INFO("rtmp stream puller dispatch enabled. dispatch_uri:%s", uri.c_str());
      }
    }
    if (extra.sdkType) options.sdkType = *extra.sdkType;
    if (extra.sdkVersion) options.sdkVersion = *extra.sdkVersion;
    if (extra.osName) options.osName = *extra.osName;
    if (extra.netType) options.netType = *extra.netType;
    if (extra.osVersion) options.osVersion = *extra.osVersion;
    // A codec section in the extra JSON takes the whole decision. If it names only hardEncode, the
    // service's hardDecode is not applied in its place.
    if (extra.hasCodec) {
      if (extra.hardEncode) {
        RoomManager::enableHardEncode(*extra.hardEncode);
        MERVO_LOG_INFO("enableHardEncode is [%d]", *extra.hardEncode ? 1 : 0);
      }
      if (extra.hardDecode) {
        RoomManager::enableHardDecode(*extra.hardDecode);
        MERVO_LOG_INFO("enableHardDecode is [%d]", *extra.hardDecode ? 1 : 0);
      }
    } else {
      if (m_hasServerHardEncode) {
        RoomManager::enableHardEncode(m_serverHardEncode);
        MERVO_LOG_INFO("enableHardEncode is [%d]", m_serverHardEncode ? 1 : 0);
      }
      if (m_hasServerHardDecode) {
        RoomManager::enableHardDecode(m_serverHardDecode);
        MERVO_LOG_INFO("enableHardDecode is [%d]", m_serverHardDecode ? 1 : 0);
      }
    }
    // The application's choice replaces the service's: with the service on and the extra JSON off,
    // media goes out unencrypted and the warning further down is logged.
    if (extra.enableMediaSecure) {
      options.enableMediaSecure = *extra.enableMediaSecure;
      MERVO_LOG_INFO("local enableMediaSecure is [%d]", *extra.enableMediaSecure ? 1 : 0);
    } else {
      MERVO_LOG_INFO("remote enableMediaSecure is [%d]", options.enableMediaSecure ? 1 : 0);
    }
    if (options.enableMediaSecure) {
      if (extra.hasSecureType) {
        options.secureType = kDefaultSecureType;
        MERVO_LOG_INFO("default Secure type is [%s]", options.secureType.c_str());
      } else {
        options.secureType = m_secureType;
        MERVO_LOG_INFO("remote Secure type is [%s]", options.secureType.c_str());
      }
    }
    if (extra.mediaTransport) {
      options.mediaTransport = *extra.mediaTransport;
      MERVO_LOG_INFO("user setting media transport mode is [%s]", options.mediaTransport.c_str());
    } else {
      options.mediaTransport = kDefaultMediaTransport;
      MERVO_LOG_INFO("default media transport mode is [%s]", options.mediaTransport.c_str());
    }
    if (extra.opensslAlgorithm) {
      // Only the first choice of the process counts.
      DtlsTransport::SetSrtpCryptoSuite(*extra.opensslAlgorithm == "AES_128" ? SrtpSession::AEAD_AES_128_GCM
                                                                             : SrtpSession::AEAD_AES_256_GCM);
    }
  }
  if (!DtlsTransport::Init()) MERVO_LOG_ERROR("DTLS init failed!");
  if (!SrtpSession::ClassInit()) MERVO_LOG_ERROR("SRTP init failed!");
  // "macVirtualAudioDeviceUid" goes to the loopback capture, which the
  // system audio loopback makes; without it the built-in default stays.
  if (extra.macVirtualAudioDeviceUid) {
    MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid(*extra.macVirtualAudioDeviceUid);
  }

  // Brings the options into a consistent state whichever branches ran. With an empty extra JSON
  // and no word from the service, encryption is on with an empty type, which becomes "openssl"
  // here, and the transport becomes "udp_tcp". With encryption off the type is emptied, so no
  // leftover type goes along.
  if (options.enableMediaSecure && options.secureType.empty()) options.secureType = kDefaultSecureType;
  if (!options.enableMediaSecure) options.secureType.clear();
  if (options.mediaTransport.empty()) {
    options.mediaTransport = kDefaultMediaTransport;
    MERVO_LOG_INFO("default media transport mode is [%s]", options.mediaTransport.c_str());
  }
  // Reset at each entry, so the flag speaks of the current one only.
  entryServices().unprotectedMediaWarned = false;
  if (!options.enableMediaSecure) {
    entryServices().unprotectedMediaWarned = true;
    MERVO_LOG_WARN("media of room %s goes out unprotected: media encryption is off", params.strRoomId.c_str());
  }

  for (const std::string& server : prepared.signalServers) {
    MERVO_LOG_INFO("mervo_sdk: enter room params: roomid: %s, userId: %s, serverAddress: %s",
                   params.strRoomId.c_str(), params.userId.c_str(), server.c_str());
  }

  m_appScene = scene;
  m_role = params.role;
  // An internal user enters as a live audience whatever scene and role were asked for, and so
  // never gets the right to publish here.
  if (internalUser) {
    m_appScene = kSceneLive;
    m_role = kRoleAudience;
  }
  // Scene 1 with role 21 gives false, scene 1 with role 20 gives true, and any other scene gives
  // true for both roles unless the user is internal.
  const bool publishing = !internalUser && !(m_appScene == kSceneLive && m_role == kRoleAudience);
  Permission permission;
  permission.publishAudio = publishing;
  permission.publishVideo = publishing;
  permission.subscribeAudio = true;
  permission.subscribeVideo = true;
  permission.control = publishing;
  if (m_logReport) {
    // The record only borrows the texts of params, which is enough for the call below. It carries
    // the role as given, not the one forced on an internal user.
    MERVOParamsExt record;
    record.sdkAppId = params.sdkAppId;
    record.strSdkAppId = cText(params.strSdkAppId);
    record.userId = cText(params.userId);
    record.roomId = params.roomId;
    record.strRoomId = cText(params.strRoomId);
    record.role = params.role;
    m_logReport->enterRoom(record);
  }

  // Must come before the room manager's enterRoom: onEnterRoom drops any result that arrives in
  // another state.
  setRoomState(kRoomStateEntering);
  m_multiAudioSinkReady.store(false);

  options.appId = appId;
  std::shared_ptr<IRoomManager> room;
  bool initialise = false;
  {
    // The lock makes creating the manager and claiming its initialisation one step, so two callers
    // cannot both run init. The call to init itself comes after the lock is released, on the local
    // shared_ptr.
    std::lock_guard<std::mutex> lock(m_entryMutex);
    if (!m_roomInstance && m_roomManagerFactory) {
      // The options reach the room manager only when it is made.
      entryServices().roomOptions = options;
      m_roomInstance = m_roomManagerFactory();
    }
    room = m_roomInstance;
    initialise = room && !entryServices().roomInitialised;
    if (initialise) entryServices().roomInitialised = true;
  }
  if (initialise) {
    MERVO_LOG_INFO("[request] call init func in enterRoomInLoop");
    room->init();
  }

  NqRTCSignalUrlParams query;
  query.roomId = params.strRoomId;
  query.userId = params.userId;
  query.appId = appId;
  query.userSig = params.userSig;
  query.authType = authType;
  query.signature = signature;
  query.privateKey = params.privateKey;
  if (location) query.location = *location;
  std::vector<std::string> urls;
  for (const std::string& server : prepared.signalServers) {
    // The log gets the text of forLog and not the URL from build, whose query includes the user
    // signature.
    MERVO_LOG_INFO("sinalling_server_addr:%s", NqRTCSignalUrl::forLog(server, query).c_str());
    urls.push_back(NqRTCSignalUrl::build(server, query));
  }

  // Settles the microphone processing for the stay: the application's record when it enabled one,
  // otherwise the five flags below are switched off.
  if (params.enableApmConfig != 0) {
    m_micApmConfig = params.apmConfig;
    // The record holds a bare pointer, and params ends with this method. The text is therefore
    // moved to entryServices() first and the pointer taken from that copy; pointing into params
    // would leave it dangling.
    entryServices().micModelPath = params.apmModelPath;
    m_micApmConfig.modelPath = params.apmModelPath.empty() ? nullptr : entryServices().micModelPath.c_str();
    // The service can override the AI processing. If either AI flag was asked for, classic noise
    // suppression and echo cancelling are both switched on before the AI flags are overwritten.
    // The order matters: after the overwrite the application's wish would be lost. With
    // enableAIANS asked and m_serverAiValue false, ANS and AEC end up true and both AI flags
    // false.
    if (m_serverAiOff) {
      if (m_micApmConfig.enableAIANS || m_micApmConfig.enableAIAECNS) {
        m_micApmConfig.enableANS = true;
        m_micApmConfig.enableAEC = true;
      }
      m_micApmConfig.enableAIANS = m_serverAiValue;
      m_micApmConfig.enableAIAECNS = m_serverAiValue;
    }
    m_aiProcessingEnabled = m_micApmConfig.enableAIAECNS;
  } else {
    m_micApmConfig.enableANS = false;
    m_micApmConfig.enableAGC = false;
    m_micApmConfig.enableAEC = false;
    m_micApmConfig.enableAIANS = false;
    m_micApmConfig.enableAIAECNS = false;
    m_aiProcessingEnabled = false;
  }
  m_autoCaptureVolumeChange = m_micApmConfig.enableAGC;

  // The ids first: the room may answer before enterRoom returns, and the
  // hub reads them for the result.
  setEntryIds(params.userId, params.strRoomId);
  m_enableAutoPlayer = params.enableAutoPlayer != 0;
  if (room) {
    MERVO_LOG_INFO("[request] call enterRoom func in enterRoomInLoop");
    // The room gets only a weak reference, so it does not keep the hub alive; the shared owners
    // elsewhere must.
    std::weak_ptr<RoomCallback> callback = std::static_pointer_cast<RoomCallback>(coreCallback());
    room->enterRoom(params.userId, params.strRoomId, std::string(), urls, permission, userData, internalUser ? 1 : 0,
                    callback);
  }
  MERVO_LOG_INFO("enterRoomInLoop Out");
}

// ---- Enter result and resolution results ----

void Self::onEnterRoom(int32_t result) {
  // Takes the room's answer to the entry. The ids are read first because the failure branch clears
  // them after using them for the log recording and the signature callback.
  const std::string roomId = getRoomId();
  const std::string userId = getUserId();
  MERVO_LOG_INFO("enter mervo::NqRTCCloudImpl::onEnterRoom In, room: %s, user: %s", roomId.c_str(), userId.c_str());
  // Only an entry still in progress may be answered. A repeated result, or one that arrives after
  // exitRoomInLoop has set the state back to idle, is dropped and changes nothing.
  const RoomState state = getRoomState();
  if (state != kRoomStateEntering) {
    MERVO_LOG_INFO("enter mervo::NqRTCCloudImpl::onEnterRoom state error current state %d", static_cast<int>(state));
    return;
  }
  if (result < 0) {
    setRoomState(kRoomStateIdle);
    MERVO_LOG_INFO("mervo_sdk: enter room fail, result(%d)", result);
    // The preparation started the stay's recording; no exit will stop it.
    endRoomLogAndSignature(userId, roomId);
    setEntryIds(std::string(), std::string());
    MERVO_LOG_INFO("enter mervo::NqRTCCloudImpl::onEnterRoom Out");
    return;
  }
  // Set before the publishing steps, so they run with the state already at in-room.
  setRoomState(kRoomStateInRoom);
  MERVO_LOG_INFO("mervo_sdk: enter room success");
  // Microphone, screen audio, then camera: each publishes once, when its
  // source was started before the entry.
  publishMicOnEntry();
  publishScreenAudioOnEntry();
  publishCameraOnEntry();

  std::shared_ptr<IRoomManager> room = currentRoomInstance();
  {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the deferral
    // ends only after m_conferenceMutex is released. The same order is kept in both ways out of
    // the room.
    const RecordEventDeferral deferral;
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    // A conference left from before is ended first, with its recording closed while its streams
    // are still there, so two conferences never share the member.
    if (m_conferenceInstance) {
      endLocalRecordLocked();
      m_conferenceInstance->removeAllStream();
      m_conferenceInstance.reset();
    }
    m_conferenceInstance = std::make_shared<NqRTCConference>(room, userId, std::string());
    m_conferenceInstance->enableAutoPlayer(m_enableAutoPlayer);
    m_conferenceInstance->setCurrentRoomId(roomId);
    m_conferenceInstance->enableWatermark(m_remoteScreenWatermark, m_remoteScreenWatermarkText);
    // Read once, when the conference is made. m_multiAudioSinkReady was set to false at entry and
    // turns true only after the sink call.
    if (m_autoRecvAudio) {
      m_conferenceInstance->doMultiAudioSink();
      m_multiAudioSinkReady.store(true);
    }
  }
  // Called after the conference lock is released; m_conferenceMutex is not recursive, so holding
  // it across other methods risks a deadlock.
  applyPendingRemoteRenderCallbacks();
  applyAudioFrameSinkOnEntry();
  MERVO_LOG_INFO("enter mervo::NqRTCCloudImpl::onEnterRoom Out");
}

void Self::onDnsResolved(bool success, const NqRTCDnsResolvedAddress* addresses, uint32_t count,
                         const char* /*error*/) {
  // Collects the addresses for the next runPreparation, which hands them to its job and then
  // empties the list.
  NqRTCRoomPrepare::appendResolved(success, addresses, count, m_resolvedAddresses);
}

// ---- Leaving ----

void Self::endRoomLogAndSignature(const std::string& userId, const std::string& roomId) {
  // A stop before its start would leave the recording running.
  if (std::shared_ptr<NqRTCRoomPrepareJob> started = std::exchange(entryServices().loggingJob, nullptr)) {
    if (!started->waitLogStarted(entryServices().waitBound)) MERVO_LOG_ERROR("log recording did not start in time");
  }
  if (entryServices().stopLogRecording) entryServices().stopLogRecording(userId, roomId);
  MERVO_LOG_INFO("=======setCustomeSignatureCallback %p %s %s %p", static_cast<void*>(this), roomId.c_str(),
                 userId.c_str(), nullptr);
  NqRTCHttplib::setSignatureCallback(roomId, userId, nullptr);
}

namespace {

void quietSpeakerSink() {
  // The sink is stopped before its data callback is replaced by an empty one, so the source of the
  // room being left is no longer held by the speaker.
  if (std::shared_ptr<AudioSink> speaker = MediaRegistry::GetInstance().getSpeakerSink()) {
    speaker->Stop();
    speaker->SetPullDataCb(AudioPullCallback());
  }
}

}  // namespace

void Self::exitRoomInLoop() {
  MERVO_LOG_INFO("exitRoomInLoop In");
  // Leaves the room at the user's wish: local sources stop first, then the conference goes, then
  // the room manager is told. Volume evaluation is switched off before the state check, so that
  // happens even when there is no room to leave.
  enableAudioVolumeEvaluation(0);
  // Recursive, so a method called below may take the room lock again on this thread. It is held to
  // the end, which keeps onExitRoom on another thread waiting until the clean-up is done.
  std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
  const RoomState state = getRoomState();
  if (state != kRoomStateInRoom && state != kRoomStateEntering) {
    MERVO_LOG_INFO("mervo_sdk: exitRoom, not in room");
    return;
  }
  // Marks the exit before any source stops, so a late enter result is dropped by onEnterRoom from
  // here on.
  setRoomState(kRoomStateExiting);
  quietSpeakerSink();
  {
    // Held only for this call. The lock is released before the stop calls that follow and taken
    // again to end the conference.
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      m_conferenceInstance->setRemoteAudioSinkCallback(nullptr);
    } else {
      MERVO_LOG_ERROR("m_conferenceInstance is null.");
    }
  }
  stopLocalAudio();
  stopSystemAudioLoopback();
  stopAllMusicOnExit();
  stopLocalPreviewImp(false);
  stopScreenCapture();
  {
    const RecordEventDeferral deferral;
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      // The recording ends before the streams it may draw on are removed, and both happen before
      // the conference is released.
      endLocalRecordLocked();
      forgetLocalRecording();
      m_conferenceInstance->removeAllStream();
      m_conferenceInstance.reset();
    } else {
      MERVO_LOG_ERROR("m_conferenceInstance is null.");
    }
  }
  if (m_customImageCapture) enableCustomImageCapture(false);
  if (m_logReport) m_logReport->exitRoom();
  // Read now because the ids are cleared at the end, while the room's exit and
  // endRoomLogAndSignature still need them.
  const std::string roomId = getRoomId();
  const std::string userId = getUserId();
  if (std::shared_ptr<IRoomManager> room = currentRoomInstance()) {
    MERVO_LOG_INFO("[request] call unmixSubAudio func in exitRoomInLoop");
    room->unmixSubAudio(roomId, m_localAudioPublicationId, SubAudioSource::kMusic);
    MERVO_LOG_INFO("[request] call exitRoom func in exitRoomInLoop");
    room->exitRoom(roomId);
    // Counts the exit whose answer is still to come. onExitRoom uses it to tell that answer from
    // the end of a newer stay.
    ++entryServices().pendingUserExits;
  }
  MERVO_LOG_INFO("exitRoomInLoop Out");
  // Requests parked for this room are bound to it: the next room's link
  // recovery must not replay them over its own publications.
  m_pendingPublishRequests.clear();
  m_pendingMuteRequests.clear();
  // -1 means no publication; the unpublishing code tests for it before it calls the room.
  m_localAudioPublicationId = -1;
  m_localVideoPublicationId = -1;
  m_localScreenPublicationId = -1;
  m_mixAudioSubscribed.store(false);
  setRoomState(kRoomStateIdle);
  endRoomLogAndSignature(userId, roomId);
  setEntryIds(std::string(), std::string());
}

void Self::onExitRoom(int32_t reason) {
  MERVO_LOG_INFO("onExitRoom In");
  // Handles the room's word that a stay has ended. A reason other than 0 means the full tear-down
  // must be done here, since exitRoomInLoop may not have run; with reason 0 only the flags and ids
  // are reset.
  std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
  // Example: the user leaves room A, which makes the count 1, and at once enters room B. When A's
  // answer arrives, the count drops to 0 and the state is entering or in-room, so the method
  // returns without touching B.
  if (reason == 0 && entryServices().pendingUserExits > 0) {
    --entryServices().pendingUserExits;
    // The end of a room already left: an entry begun since stays as it is.
    if (isRoomState(kRoomStateEntering) || isRoomState(kRoomStateInRoom)) {
      MERVO_LOG_INFO("mervo_sdk: onExitRoom of a room already left, the current stay goes on");
      return;
    }
  }
  setRoomState(kRoomStateIdle);
  MERVO_LOG_INFO("mervo_sdk: onExitRoom, reason(%d)", reason);
  if (reason != 0) {
    {
      // The streams are removed first and the lock is given up for the stop calls; the recording
      // and the conference itself are ended under a second lock below.
      std::lock_guard<std::mutex> lock(m_conferenceMutex);
      if (m_conferenceInstance) {
        m_conferenceInstance->removeAllStream();
      } else {
        MERVO_LOG_ERROR("m_conferenceInstance is null.");
      }
    }
    stopLocalAudio();
    stopSystemAudioLoopback();
    stopLocalPreviewImp(false);
    stopScreenCapture();
    enableAudioVolumeEvaluation(0);
    quietSpeakerSink();
    if (m_customImageCapture) enableCustomImageCapture(false);
    const RecordEventDeferral deferral;
    std::lock_guard<std::mutex> lock(m_conferenceMutex);
    if (m_conferenceInstance) {
      endLocalRecordLocked();
      forgetLocalRecording();
      m_conferenceInstance.reset();
    } else {
      MERVO_LOG_ERROR("m_conferenceInstance is null.");
    }
  }
  // Cleared so the next entry does not take a source for published. After a user's own exit part
  // of this repeats work already done, which is harmless because only fixed values are set.
  m_cameraVideoPublished = false;
  m_micAudioPublished = false;
  m_screenAudioPublished = false;
  m_screenVideoPublished = false;
  m_pendingPublishRequests.clear();
  m_pendingMuteRequests.clear();
  m_localAudioPublicationId = -1;
  m_localVideoPublicationId = -1;
  m_localScreenAudioPublicationId = -1;
  m_localScreenPublicationId = -1;
  m_mixAudioSubscribed.store(false);
  MERVO_LOG_INFO("onExitRoom Out");
  const std::string roomId = getRoomId();
  const std::string userId = getUserId();
  // After exitRoomInLoop the ids are already empty, so the log recording is not stopped a second
  // time.
  if (!userId.empty() && !roomId.empty()) {
    endRoomLogAndSignature(userId, roomId);
    setEntryIds(std::string(), std::string());
  }
}

// ---- Role switch and receive modes ----

void Self::switchRoleInLoop(MERVORoleType role) {
  MERVO_LOG_INFO("switchRoleInLoop In");
  // The room lock keeps an exit on another thread from changing the state between the check and
  // the permission switch.
  std::lock_guard<std::recursive_mutex> roomLock(m_roomMutex);
  if (!isRoomState(kRoomStateInRoom)) {
    MERVO_LOG_INFO("mervo_sdk: switchRole, not in room");
    return;
  }
  if (m_appScene != kSceneLive) {
    MERVO_LOG_INFO("mervo_sdk: switchRole, not live scene");
    return;
  }
  if (m_logReport) m_logReport->switchRole(role);
  std::shared_ptr<IRoomManager> room = currentRoomInstance();
  const std::string roomId = getRoomId();
  // For the audience the publications are withdrawn first and the permission after them, so
  // nothing is still published when the right to publish goes. A role other than these two changes
  // nothing in the room.
  if (room && role == kRoleAudience) {
    m_isAnchor.store(false);
    unpublishForAudience(*room, roomId);
    MERVO_LOG_INFO("[request] call switchPermission func in switchRoleInLoop");
    room->switchPermission(roomId, Permission{false, false, true, true, false});
  } else if (room && role == kRoleAnchor) {
    m_isAnchor.store(true);
    MERVO_LOG_INFO("[request] call switchPermission func in switchRoleInLoop");
    room->switchPermission(roomId, Permission{true, true, true, true, true});
  }
  MERVO_LOG_INFO("switchRoleInLoop Out");
}

// Withdraws the camera, microphone, screen sound and screen. Each mutex is released before the
// next step begins, so the video and microphone locks are never held together here.
void Self::unpublishForAudience(IRoomManager& room, const std::string& roomId) {
  {
    std::lock_guard<std::mutex> lock(m_videoPublicationMutex);
    // Needs both a consumer and a real id, so a camera that was never published is skipped. The
    // flag and the id are reset together; a leftover id would be unpublished again at the next
    // switch.
    if (m_videoPublication.videoConsumer && m_localVideoPublicationId != -1) {
      MERVO_LOG_INFO("[request] call unpublishVideo func in switchRoleInLoop");
      room.unpublishVideo(roomId, m_localVideoPublicationId);
      m_videoPublication.published = kPublishNone;
      m_cameraVideoPublished = false;
      m_localVideoPublicationId = -1;
    }
  }
  {
    std::lock_guard<std::mutex> micLock(m_micAudioMutex);
    if (m_micAudioPublication.audioConsumer && m_localAudioPublicationId != -1) {
      MERVO_LOG_INFO("[request] call unpublishAudio func with mic audio in switchRoleInLoop");
      room.unpublishAudio(roomId, m_localAudioPublicationId);
      m_micAudioPublication.published = kPublishNone;
      m_micAudioPublished = false;
      m_localAudioPublicationId = -1;
      // The recording's acquisition went with the publication.
      m_recordMicAcquisition = false;
    }
    // The shared screen's sound goes with the microphone; the loopback runs on.
    if (m_screenAudioPublication.audioConsumer && m_localScreenAudioPublicationId != -1) {
      MERVO_LOG_INFO("[request] call unpublishAudio func with screen audio in switchRoleInLoop");
      room.unpublishAudio(roomId, m_localScreenAudioPublicationId);
      m_screenAudioPublication.published = kPublishNone;
      m_screenAudioPublished = false;
      m_localScreenAudioPublicationId = -1;
      m_recordScreenAudioAcquisition = false;
    }
  }
  unpublishScreenForAudience(room, roomId);
}

void Self::setDefaultStreamRecvModeInLoop(bool autoRecvAudio, bool autoRecvVideo) {
  MERVO_LOG_INFO("setDefaultStreamRecvModeInLoop In");
  // Stores the modes without touching a running conference. onEnterRoom reads the audio mode when
  // it makes the conference, so set it before the entry for it to count there.
  m_autoRecvAudio = autoRecvAudio;
  m_autoRecvVideo = autoRecvVideo;
  MERVO_LOG_INFO("setDefaultStreamRecvModeInLoop Out");
}

}  // namespace mervo
