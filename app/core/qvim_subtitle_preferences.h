#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {
class Window;
}

// A speaking language the subtitle service offers.
struct QvIMAISpeakLangModel {
  std::string key;    // the language code the service takes
  std::string value;  // the display name
  std::string enValue;
  std::string translateLang;
};

// A translation language the subtitle service offers.
struct QvIMAITranslateLangModel {
  std::string key;
  std::string value;
};

// The subtitle languages the user chose, as the meeting socket sends them in
// its handshake, and the languages on offer. The choices are read from the
// user settings on every call; the offered lists live on the main thread.
class QvIMSubtitleManager {
 public:
  static constexpr const char* kSpeakLanguageKey = "SubtitleSpeak";
  static constexpr const char* kTransportLanguageKey = "SubtitleTransport";
  static constexpr const char* kSubtitleStatusKey = "SubtitleStatus";
  static constexpr const char* kDoubleLanguageKey = "SubtitleDoubleLanguage";
  static constexpr const char* kFontSizeKey = "SubtitleFontSize";
  static constexpr const char* kNoTranslation = "不翻译";

  static QvIMSubtitleManager& shared();
  QvIMSubtitleManager(const QvIMSubtitleManager&) = delete;
  QvIMSubtitleManager& operator=(const QvIMSubtitleManager&) = delete;

  std::optional<std::string> getSubtitleSpeakLanguage();
  void setSubtitleSpeakLanguage(const std::string& name);
  std::optional<std::string> getSubtitleTransportLanguage();
  void setSubtitleTransportLanguage(const std::string& name);
  // Subtitles were on when the user last used them.
  bool getSubtitleStatus();
  void setSubtitleStatus(bool on);
  // After an update: forgets the languages, the bilingual flag and the font
  // size the user chose; whether subtitles were on stays.
  void clearLastCathe();

  // None until the service's list has been fetched.
  const std::optional<std::vector<QvIMAISpeakLangModel>>& speakLangArray() const { return speakLangArray_; }
  void setSpeakLangArray(std::optional<std::vector<QvIMAISpeakLangModel>> list) { speakLangArray_ = std::move(list); }
  const std::optional<std::vector<QvIMAITranslateLangModel>>& translateLangArray() const { return translateLangArray_; }
  void setTranslateLangArray(std::optional<std::vector<QvIMAITranslateLangModel>> list) {
    translateLangArray_ = std::move(list);
  }
  // The code of a display name from the offered lists; a name that is not
  // listed (a code stored as it is) answers itself.
  std::string getLangFromName(const std::string& name) const;

  // The floating subtitle window against a meeting window: whether its frame
  // lies inside the window's, and attaching it as a child window (true) or
  // floating it above the others again (false). Nothing without a subtitle window.
  bool judgeSubtitleContainInWindow(const std::shared_ptr<platform::ui::Window>& window) const;
  void switchSubtitleWindowToMainWindow(const std::shared_ptr<platform::ui::Window>& window, bool isChild);

 private:
  QvIMSubtitleManager() = default;

  std::optional<std::vector<QvIMAISpeakLangModel>> speakLangArray_;
  std::optional<std::vector<QvIMAITranslateLangModel>> translateLangArray_;
};
