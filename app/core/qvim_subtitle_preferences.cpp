#include "app/core/qvim_subtitle_preferences.h"

#include "platform/foundation/user_defaults.h"

QvIMSubtitleManager& QvIMSubtitleManager::shared() {
  static QvIMSubtitleManager instance;
  return instance;
}

std::optional<std::string> QvIMSubtitleManager::getSubtitleSpeakLanguage() {
  return platform::foundation::UserDefaults::standard().stringForKey(kSpeakLanguageKey);
}

void QvIMSubtitleManager::setSubtitleSpeakLanguage(const std::string& name) {
  platform::foundation::UserDefaults::standard().setString(kSpeakLanguageKey, name);
}

std::optional<std::string> QvIMSubtitleManager::getSubtitleTransportLanguage() {
  return platform::foundation::UserDefaults::standard().stringForKey(kTransportLanguageKey);
}

void QvIMSubtitleManager::setSubtitleTransportLanguage(const std::string& name) {
  platform::foundation::UserDefaults::standard().setString(kTransportLanguageKey, name);
}

bool QvIMSubtitleManager::getSubtitleStatus() {
  return platform::foundation::UserDefaults::standard().boolForKey(kSubtitleStatusKey);
}

void QvIMSubtitleManager::setSubtitleStatus(bool on) {
  auto& defaults = platform::foundation::UserDefaults::standard();
  defaults.setBool(kSubtitleStatusKey, on);
  defaults.synchronize();
}

void QvIMSubtitleManager::clearLastCathe() {
  auto& defaults = platform::foundation::UserDefaults::standard();
  for (const char* key : {kSpeakLanguageKey, kTransportLanguageKey, kDoubleLanguageKey, kFontSizeKey})
    defaults.removeObjectForKey(key);
  defaults.synchronize();
}

std::string QvIMSubtitleManager::getLangFromName(const std::string& name) const {
  if (speakLangArray_)
    for (const auto& lang : *speakLangArray_)
      if (lang.value == name) return lang.key;
  if (translateLangArray_)
    for (const auto& lang : *translateLangArray_)
      if (lang.value == name) return lang.key;
  return name;
}

// There is no subtitle window yet: nothing lies inside, nothing moves.
bool QvIMSubtitleManager::judgeSubtitleContainInWindow(const std::shared_ptr<platform::ui::Window>&) const {
  return false;
}

void QvIMSubtitleManager::switchSubtitleWindowToMainWindow(const std::shared_ptr<platform::ui::Window>&, bool) {}
