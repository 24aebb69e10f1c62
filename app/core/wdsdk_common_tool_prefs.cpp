// The toolbox's thread helper and preference flags.
#include "app/core/wdsdk_common_tool.h"

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

namespace {

using platform::foundation::UserDefaults;

bool readFlag(const char* key) { return UserDefaults::standard().boolForKey(key); }

// Every setter reaches the disk at once.
void writeFlag(const char* key, bool value) {
  UserDefaults& defaults = UserDefaults::standard();
  defaults.setBool(key, value);
  // Must follow setBool, so that the new value is part of what is flushed.
  defaults.synchronize();
}

}  // namespace

void WdSDKCommonTool::performOnMainThread(const std::function<void()>& handler) {
  // Calling an empty std::function throws, so it is dropped here and not left to fail later on the
  // main queue.
  if (!handler) return;
  // From another thread the handler may run after the caller has returned, so whatever it captures
  // by reference must live that long.
  platform::dispatch::performOnMain(handler);
}

bool WdSDKCommonTool::getScreenShareNeedFull() { return readFlag(kShareNeedFullKey); }
void WdSDKCommonTool::setScreenShareNeedFull(bool value) { writeFlag(kShareNeedFullKey, value); }
bool WdSDKCommonTool::getProfessionalAudio() { return readFlag(kProfessionalAudioKey); }
void WdSDKCommonTool::setProfessionalAudio(bool value) { writeFlag(kProfessionalAudioKey, value); }
bool WdSDKCommonTool::getBackNoiseLevelLow() { return readFlag(kBackNoiseLevelLowKey); }
void WdSDKCommonTool::setBackNoiseLevelLow(bool value) { writeFlag(kBackNoiseLevelLowKey, value); }
bool WdSDKCommonTool::getRefuseAudioGain() { return readFlag(kRefuseAudioGainKey); }
void WdSDKCommonTool::setRefuseAudioGain(bool value) { writeFlag(kRefuseAudioGainKey, value); }
bool WdSDKCommonTool::getRefuseReceiveAudio() { return readFlag(kRefuseReceiveAudioKey); }
void WdSDKCommonTool::setRefuseReceiveAudio(bool value) { writeFlag(kRefuseReceiveAudioKey, value); }

void WdSDKCommonTool::cleanAudioCathe() {
  UserDefaults& defaults = UserDefaults::standard();
  // The list is kept by hand: a new audio flag survives the clean-up until its key is added here.
  for (const char* key : {kProfessionalAudioKey, kBackNoiseLevelLowKey, kRefuseAudioGainKey, kRefuseReceiveAudioKey}) {
    defaults.removeObjectForKey(key);
  }
  // One flush after the loop covers all four removals. The getters then read false, just as they
  // do for a flag never set.
  defaults.synchronize();
}
