#include "app/core/qvim_subtitle_preferences.h"

#include "platform/foundation/user_defaults.h"

QvIMSubtitleManager& QvIMSubtitleManager::shared() {
  static QvIMSubtitleManager instance;
  return instance;
}

std::optional<std::string> QvIMSubtitleManager::getSubtitleSpeakLanguage() {
  return platform::foundation::UserDefaults::standard().stringForKey(kSpeakLanguageKey);
}

std::optional<std::string> QvIMSubtitleManager::getSubtitleTransportLanguage() {
  return platform::foundation::UserDefaults::standard().stringForKey(kTransportLanguageKey);
}

bool QvIMSubtitleManager::getSubtitleStatus() {
  return platform::foundation::UserDefaults::standard().boolForKey(kStatusKey);
}
