// The launch argument comes from outside: decoding, the JSON mapping, the
// null filter and the URL built from the record must take anything.
#include "app/core/app_delegate.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/wdsdk_common_tool.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

void mapRecord(std::string_view text) {
  const std::optional<nlohmann::json> parsed = AppDelegate::launchRecordObject(text, "launch record");
  if (!parsed) return;
  (void)WdSDKCommonTool::exceptionalDataFilter(*parsed);
  const QvMeetingPreModuleModel record = QvMeetingPreModuleModel::fromJson(*parsed);
  (void)record.wsurl();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The input as the record itself and as its base64 form.
  mapRecord(text);
  if (const auto decoded = AppDelegate::decodeBase64IgnoringUnknown(text)) mapRecord(*decoded);
  return 0;
}
