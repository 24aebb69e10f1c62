/*
 * Reads the extra JSON of a room entry into a flat struct without throwing on malformed text.
 * readEntryExtra bounds the nesting, parses, and then picks out members through small typed
 * readers that return nothing when a member is missing or has another type. One bad member
 * therefore costs only itself, while text that is not a JSON object yields the defaults
 * throughout.
 */
#include "mervo/mervo_sdk/src/nq_rtc_entry_extra.h"

#include "mervo/common/foundation/log/log_mask.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace mervo {

namespace {

// Checked on the raw text before parsing, so that deeper text never becomes a value for dump to
// recurse through.
constexpr size_t kMaxExtraJsonDepth = 64;

// The pointer leads into object and holds only as long as that value does.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// JSON null is not a string, so it reads as absent; an empty string is present.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->get_ptr<const std::string*>();
}

std::optional<bool> boolMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return *value->get_ptr<const bool*>();
}

const nlohmann::json* objectMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

// A whole number within int32_t.
std::optional<int32_t> numberMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_float()) {
    // 5.0 is accepted as 5. The range is tested before the cast, because converting a double that
    // does not fit is undefined.
    const double number = value->get<double>();
    // A fraction is no whole number: 1.5 is not the internal user type 1.
    if (!(number >= -2147483648.0 && number <= 2147483647.0) || number != std::trunc(number)) return std::nullopt;
    return static_cast<int32_t>(number);
  }
  // Tested as unsigned first: 18446744073709551615 read as int64_t would turn into -1 and pass the
  // range check below.
  if (value->is_number_unsigned()) {
    const uint64_t number = value->get<uint64_t>();
    if (number > 2147483647u) return std::nullopt;
    return static_cast<int32_t>(number);
  }
  const int64_t number = value->get<int64_t>();
  if (number < -2147483648LL || number > 2147483647LL) return std::nullopt;
  return static_cast<int32_t>(number);
}

}  // namespace

NqRTCEntryExtra readEntryExtra(const std::string& text) {
  NqRTCEntryExtra extra;
  if (text.empty() || !jsonNestsWithin(text, kMaxExtraJsonDepth)) return extra;
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return extra;

  if (const nlohmann::json* data = objectMember(value, "userData")) {
    // Parsed text is valid UTF-8; replacing keeps a dump from ever throwing.
    extra.userData = data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  const std::optional<int32_t> userType = numberMember(value, "internalUserType");
  extra.internalUser = userType.has_value() && *userType == 1;
  extra.location = textMember(value, "location");
  // An empty "rtmp" object still sets the relay, with the default port and both switches off.
  if (const nlohmann::json* rtmp = objectMember(value, "rtmp")) {
    NqRTCEntryExtra::Rtmp relay;
    relay.dispatchUri = textMember(*rtmp, "dispatch_uri");
    relay.debugServerIp = textMember(*rtmp, "debug_server_ip");
    // A port given as the text "1935" or as 1935.5 is no whole number and falls back to the
    // default.
    relay.debugServerPort = numberMember(*rtmp, "debug_server_port").value_or(NqRTCEntryExtra::kDefaultRtmpPort);
    relay.enabled = boolMember(*rtmp, "enable_mervo_to_rtmp").value_or(false);
    relay.dispatchEnabled = boolMember(*rtmp, "dispatch_enable").value_or(false);
    extra.rtmp = std::move(relay);
  }
  if (const nlohmann::json* sdk = objectMember(value, "sdk")) {
    extra.sdkType = textMember(*sdk, "type");
    extra.sdkVersion = textMember(*sdk, "version");
  }
  if (const nlohmann::json* device = objectMember(value, "device")) {
    extra.osName = textMember(*device, "osName");
    extra.netType = textMember(*device, "netType");
    extra.osVersion = textMember(*device, "osVersion");
  }
  // An empty "codec" object sets hasCodec and leaves both choices unset, which differs from a
  // false.
  if (const nlohmann::json* codec = objectMember(value, "codec")) {
    extra.hasCodec = true;
    extra.hardEncode = boolMember(*codec, "hardEncode");
    extra.hardDecode = boolMember(*codec, "hardDecode");
  }
  extra.enableMediaSecure = boolMember(value, "enableMediaSecure");
  // Only the fact that it is text is kept, not the text.
  extra.hasSecureType = textMember(value, "secureType").has_value();
  extra.mediaTransport = textMember(value, "mediaTransport");
  extra.opensslAlgorithm = textMember(value, "opensslAlgorithm");
  extra.macVirtualAudioDeviceUid = textMember(value, "macVirtualAudioDeviceUid");
  return extra;
}

}  // namespace mervo
