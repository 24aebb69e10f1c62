/*
 * Builds the signature the SDK asks for from the configured authorisation list. The length call
 * parses the list and stores the result; the content call only copies what was stored, so it must
 * come second.
 */
#include "app/rtc_bridge/qvm_signature_callback.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_safe_value.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace mervo {

namespace {

bool isQueryLocation(const nlohmann::json& location) {
  if (!location.is_string()) return false;
  std::string text = location.get<std::string>();
  // Folds ASCII letters only, independent of the locale: 'Q' becomes 'q', other bytes stay.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text == QvMSignatureCallback::kQueryLocation;
}

}  // namespace

QvMSignatureCallback::Signature QvMSignatureCallback::signatureForAuthJson(const std::string& authJson) {
  Signature signature;
  nlohmann::json list = nlohmann::json::array();
  if (auto parsed = wdsdk_objectFromJSONString(authJson); parsed && parsed->is_array()) {
    const bool allObjects = std::all_of(parsed->begin(), parsed->end(), [](const nlohmann::json& e) { return e.is_object(); });
    // One element that is not an object discards the whole list.
    if (allObjects) list = std::move(*parsed);
  }
  if (!list.empty()) {
    signature.hasAuthType = true;
    const nlohmann::json& first = list.front();
    const auto location = first.find("location");
    // Only the first element decides, even if its pair is skipped below.
    signature.authType = location != first.end() && isQueryLocation(*location) ? MERVOCustomSignAuthType_QUERY
                                                                             : MERVOCustomSignAuthType_HEADER;
  }
  // An object keeps its keys sorted; a later key replaces an earlier one.
  nlohmann::json pairs = nlohmann::json::object();
  for (const nlohmann::json& element : list) {
    const auto key = element.find("key");
    const auto value = element.find("value");
    // An unsuitable pair is skipped alone; the others are kept.
    if (key == element.end() || value == element.end() || !key->is_string() || !value->is_string()) continue;
    pairs[key->get<std::string>()] = *value;
  }
  // dump() throws on text that is not valid UTF-8.
  try {
    signature.content = pairs.dump();
    signature.written = true;
  } catch (const nlohmann::json::exception&) {
    signature.content.clear();
  }
  return signature;
}

void QvMSignatureCallback::GetCustomSignatureConfigLength(uint32_t* length) {
  const Signature signature = signatureForAuthJson(QvMeetingSdkConfig::shared().customAuthJson());
  if (signature.hasAuthType) authType_ = signature.authType;
  hasContent_ = signature.written;
  content_ = signature.content;
  // Counts bytes without the terminator.
  if (length) *length = static_cast<uint32_t>(content_.size());
}

void QvMSignatureCallback::GetCustomSignatureConfigContent(MERVOCustomSignatureConfig* config) {
  if (!config) return;
  config->authType = static_cast<MERVOCustomSignAuthType>(authType_);
  // The auth type is already set; the buffer stays untouched.
  if (!hasContent_ || !config->content || config->length == 0) return;
  // One byte is reserved for the terminator: a buffer of 3 holds all of "{}".
  const size_t copied = std::min<size_t>(content_.size(), config->length - 1);
  std::memcpy(config->content, content_.data(), copied);
  config->content[copied] = 0;
}

}  // namespace mervo
