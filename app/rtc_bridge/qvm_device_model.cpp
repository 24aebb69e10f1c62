/*
 * Decides whether a listed device must be left out, by looking its id up among the audio devices,
 * and logs the findings when it must.
 */
#include "app/rtc_bridge/qvm_device_model.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/settings/audio_device_trans_type.h"

#include <optional>

bool QvMDeviceModel::canUse() const {
  std::optional<AudioDeviceTransType::Error> error;
  // Cameras and speakers both pass false here, as only microphones are told apart.
  const bool beVirtual = AudioDeviceTransType().ensureTheAudioDevice(pid_, type_ == kTypeMicrophone, &error);
  if (!error && !beVirtual && !WdSDKCommonTool::isNULL(name_)) return false;
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(
      "[mac-rtc][mac-mervo] 设备不可用 error:" + (error ? error->description() : std::string("(null)")) +
      ",虚拟设备：" + (beVirtual ? "1" : "0") + ",名称：" + name_);
  return true;
}
