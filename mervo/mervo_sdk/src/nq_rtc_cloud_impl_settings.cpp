// The version, log and parameter settings, on the caller's thread, and the
// random order of resolved addresses.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/mervo_sdk/src/log_bridge.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"
#include "mervo/mervo_sdk/src/sdk_random.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/core/room/room_manager.h"

#include <nlohmann/json.hpp>

namespace mervo {
namespace {

// The public kinds differ from the room core's switches: 0 (video) becomes 2, while 1 (audio)
// stays 1. setDecodeEnable translates between them, so a kind must not be passed through as it is.
constexpr int32_t kDecodeKindAudio = 1;
constexpr int32_t kDecodeKindVideo = 0;
// The switches of setDecodeEnable as the room core numbers them.
constexpr int32_t kRoomDecodeAudio = 1;
constexpr int32_t kRoomDecodeVideo = 2;
// Far beyond any engine setting, far below what a thread's stack can serialise.
constexpr int kMaxParameterDepth = 256;

}  // namespace

// The text is built once, on the first call, as SDK version, hyphen, engine version. Later calls
// return the same pointer, which belongs to this object and must not be freed or used after it.
const char* NqRTCCloudImpl::getSDKVersion() {
  std::call_once(m_versionOnce, [this] { m_versionText = std::string(kSdkVersion) + "-" + getMediaEngineVersion(); });
  return m_versionText.c_str();
}

void NqRTCCloudImpl::setLogLevel(int32_t level) { applySdkLogLevel(level); }

void NqRTCCloudImpl::reserved4() {}

void NqRTCCloudImpl::setLogDirPath(const char* path) {
  if (!path) return;
  LogController::getInstance().setLogDir(std::string(path));
}

void NqRTCCloudImpl::setLogCallback(NqRTCLogCallback* callback) {
  NqRTCLogCallBackProvider::getInstance().setCallback(callback);
  // Logged after the callback is registered. The call to getSDKVersion may be the one that first
  // builds the version text.
  MERVO_LOG_INFO("mervo-version:%s;git-hash:%s compile-time:%s full-version:%s max-tag:%s branch:%s", kSdkVersion,
                 xlogSourceRevision(), xlogBuildTime().c_str(), getSDKVersion(), kSdkVersion, xlogBranchName());
  initMediaEngineLog(std::string(), 0, true);
}

void NqRTCCloudImpl::setDecodeEnable(int32_t kind, bool enable) {
  if (kind == kDecodeKindAudio) {
    // The qualifier is needed: inside this member the plain name finds the member itself, not the
    // room core's free function. A kind other than 0 or 1 changes nothing and logs nothing.
    mervo::setDecodeEnable(kRoomDecodeAudio, enable);
    MERVO_LOG_INFO("mervo_sdk: set audioDecodeEnable(%d)", enable ? 1 : 0);
  } else if (kind == kDecodeKindVideo) {
    mervo::setDecodeEnable(kRoomDecodeVideo, enable);
    MERVO_LOG_INFO("mervo_sdk: set videoDecodeEnable(%d)", enable ? 1 : 0);
  }
}

// Returns the "iRTCEngine" value as compact JSON text: {"iRTCEngine":{"a":1}} gives {"a":1}. Null
// input, malformed text, a top level that is no object or a missing key give nullopt.
std::optional<std::string> NqRTCCloudImpl::engineParameters(const char* json) {
  if (!json) return std::nullopt;
  // Serialising recurses once per level: a hostile nesting would overflow
  // the caller's stack, so such a text counts as no settings at all.
  bool tooDeep = false;
  const nlohmann::json::parser_callback_t depthGuard = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                                   nlohmann::json&) {
    const bool opens =
        event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
    // The outermost bracket arrives with depth 0, so 256 nested levels pass and the 257th sets the
    // flag. Returning false only discards values and does not stop the parser, hence the separate
    // flag.
    if (opens && depth >= kMaxParameterDepth) tooDeep = true;
    return !tooDeep;
  };
  // The last argument turns exceptions off: malformed text yields a discarded value, which the
  // is_object test then rejects.
  const nlohmann::json parsed = nlohmann::json::parse(json, depthGuard, false);
  if (tooDeep || !parsed.is_object()) return std::nullopt;
  const auto engine = parsed.find("iRTCEngine");
  if (engine == parsed.end()) return std::nullopt;
  // UTF-8 kept as it is; what is not UTF-8 is replaced rather than thrown on.
  return engine->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void NqRTCCloudImpl::setParameters(const char* json) {
  if (std::optional<std::string> engine = engineParameters(json)) setMediaEngineParameters(*engine);
}

void NqRTCCloudImpl::SetMediaEngineAudioRenderMute(bool mute) {
  MERVO_LOG_INFO("======SetMediaEngineAudioRenderMute %d", mute ? 1 : 0);
  const std::string roomId = getRoomId();
  std::shared_ptr<IRoomManager> room = currentRoomInstance();
  // The mute is dropped when there is no room id or no room; nothing here remembers it for a later
  // entry.
  if (!roomId.empty() && room) room->SetMediaEngineAudioRenderMute(roomId, mute);
}

void NqRTCCloudImpl::setCustomeSignatureCallback(MERVOCustomeSignatureCallback* callback) {
  std::string roomId;
  std::string userId;
  {
    // Both ids are copied under one lock so that they belong together, and the lock is released
    // before logging and the call into NqRTCHttplib.
    std::lock_guard<std::mutex> lock(m_entryMutex);
    roomId = m_roomId;
    userId = m_userId;
  }
  MERVO_LOG_INFO("=======setCustomeSignatureCallback %p %s %s %p", static_cast<void*>(this), roomId.c_str(),
                 userId.c_str(), static_cast<void*>(callback));
  if (!roomId.empty() && !userId.empty()) {
    NqRTCHttplib::setSignatureCallback(roomId, userId, callback);
    return;
  }
  std::lock_guard<std::mutex> lock(m_entryMutex);
  // Without both ids there is nothing to register the callback under, so it is kept in the member
  // instead.
  m_customSignatureCallback = callback;
}

// Moves every address to the end of output and leaves input empty; what output already held stays
// in front. With a, b, c and draws 1, 1, 0 the order becomes b, c, a.
void NqRTCCloudImpl::randomizeAddressOrder(std::vector<std::string>& input, std::vector<std::string>& output) {
  while (!input.empty()) {
    const size_t index = SdkRandom::index(input.size());
    output.push_back(std::move(input[index]));
    // Removes the moved-from string, so that no later draw can pick it again and the loop ends
    // after one pass per address.
    input.erase(input.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

}  // namespace mervo
