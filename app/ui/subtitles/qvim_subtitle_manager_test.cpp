#include "app/ui/subtitles/qvim_subtitle_manager.h"

#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

namespace {

using platform::foundation::UserDefaults;

TEST(SubtitlePreferencesTest, ClearingAfterAnUpdateForgetsTheChoicesButKeepsWhetherSubtitlesWereOn) {
  auto& defaults = UserDefaults::standard();
  QvIMSubtitleManager& subtitles = QvIMSubtitleManager::shared();
  subtitles.setSubtitleSpeakLanguage("英文");
  subtitles.setSubtitleTransportLanguage("中文");
  defaults.setBool(QvIMSubtitleManager::kDoubleLanguageKey, true);
  defaults.setInteger(QvIMSubtitleManager::kFontSizeKey, 18);
  subtitles.setSubtitleStatus(true);

  subtitles.clearLastCathe();

  for (const char* key : {QvIMSubtitleManager::kSpeakLanguageKey, QvIMSubtitleManager::kTransportLanguageKey,
                          QvIMSubtitleManager::kDoubleLanguageKey, QvIMSubtitleManager::kFontSizeKey})
    EXPECT_TRUE(defaults.objectForKey(key).is_null()) << key;
  EXPECT_TRUE(subtitles.getSubtitleStatus());
  subtitles.clearLastCathe();  // nothing left to clear: no harm
  EXPECT_TRUE(subtitles.getSubtitleStatus());
  defaults.removeObjectForKey(QvIMSubtitleManager::kSubtitleStatusKey);
}

}  // namespace
