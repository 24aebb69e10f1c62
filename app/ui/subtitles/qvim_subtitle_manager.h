#pragma once

#include "platform/foundation/json_mapper.h"

#include <QRectF>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {
class Window;
}

class QvIMAISubtitleController;

// A translation language the subtitle service offers.
struct QvIMAITranslateLangModel {
  std::string key;    // the language code the service takes
  std::string value;  // the display name

  void setKey(std::string k) { key = std::move(k); }
  void setValue(std::string v) { value = std::move(v); }
  static const platform::foundation::JsonMapper<QvIMAITranslateLangModel>& jsonMapper();
};

// A speaking language the subtitle service offers.
struct QvIMAISpeakLangModel {
  std::string key;
  std::string value;
  std::string enValue;
  // Carried as the service sends it; the client reads none of these.
  std::vector<QvIMAITranslateLangModel> translateLang;

  void setKey(std::string k) { key = std::move(k); }
  void setValue(std::string v) { value = std::move(v); }
  void setEnValue(std::string v) { enValue = std::move(v); }
  void setTranslateLang(std::vector<QvIMAITranslateLangModel> list) { translateLang = std::move(list); }
  static const platform::foundation::JsonMapper<QvIMAISpeakLangModel>& jsonMapper();
};

// Everything about live subtitles that outlives one subtitle window: the
// user's choices in the user settings (read on every call, synchronised after
// every write), the languages the service offers, code <-> name, the live
// window's controller (held weakly) and whether its window rides on the
// meeting window. Main thread only.
class QvIMSubtitleManager {
 public:
  static constexpr const char* kSpeakLanguageKey = "SubtitleSpeak";
  static constexpr const char* kTransportLanguageKey = "SubtitleTransport";
  static constexpr const char* kSubtitleStatusKey = "SubtitleStatus";
  // True hides the bilingual display.
  static constexpr const char* kDoubleLanguageKey = "SubtitleDoubleLanguage";
  static constexpr const char* kFontSizeKey = "SubtitleFontSize";
  static constexpr const char* kNoTranslation = "不翻译";
  // Shown for a language nothing is stored for, and the answer for unknown codes.
  static constexpr const char* kDefaultLanguageName = "中文";
  static constexpr const char* kDefaultLanguageCode = "cn";
  // A floating subtitle window stays above the others at this level.
  static constexpr int kFloatingSubtitleLevel = 21;

  static constexpr const char* kLogLeftOutside = "左不在";
  static constexpr const char* kLogBottomOutside = "底不在";
  static constexpr const char* kLogRightOutside = "右不在";
  static constexpr const char* kLogTopOutside = "上不在";

  static QvIMSubtitleManager& shared();
  QvIMSubtitleManager(const QvIMSubtitleManager&) = delete;
  QvIMSubtitleManager& operator=(const QvIMSubtitleManager&) = delete;

  // The display name of a code: the speaking list, then the fixed table, else "中文".
  std::string getNameFromLang(const std::string& code) const;
  // The code of a speaking-language name: the speaking list, then the fixed table, else "cn".
  std::string getLangFromName(const std::string& name) const;
  // The code of a translation-language name: the translation list, then the
  // fixed table, else "cn".
  std::string getTranslateLangFromName(const std::string& name) const;

  std::optional<std::string> getSubtitleSpeakLanguage();
  void setSubtitleSpeakLanguage(const std::string& name);
  std::optional<std::string> getSubtitleTransportLanguage();
  void setSubtitleTransportLanguage(const std::string& name);
  // True: one text per speaker.
  bool getSubtitleHideDoubleLanguage();
  void setSubtitleHideDoubleLanguage(bool hide);
  // 0 while nothing is stored.
  long getSubtitleFontSize();
  void setSubtitleFontSize(long size);
  // Subtitles were on when the user last used them.
  bool getSubtitleStatus();
  void setSubtitleStatus(bool on);
  // After an update: forgets the languages, the bilingual flag and the font
  // size the user chose; whether subtitles were on stays.
  void clearLastCathe();

  // The live subtitle window's controller, while somebody else holds it.
  std::shared_ptr<QvIMAISubtitleController> subtitleCtrl() const { return subtitleCtrl_.lock(); }
  void setSubtitleCtrl(const std::shared_ptr<QvIMAISubtitleController>& ctrl) { subtitleCtrl_ = ctrl; }

  // None until the service's list has been fetched.
  const std::optional<std::vector<QvIMAISpeakLangModel>>& speakLangArray() const { return speakLangArray_; }
  void setSpeakLangArray(std::optional<std::vector<QvIMAISpeakLangModel>> list) { speakLangArray_ = std::move(list); }
  const std::optional<std::vector<QvIMAITranslateLangModel>>& translateLangArray() const { return translateLangArray_; }
  void setTranslateLangArray(std::optional<std::vector<QvIMAITranslateLangModel>> list) {
    translateLangArray_ = std::move(list);
  }

  // Whether the live subtitle window's frame lies inside the meeting window's
  // (a zero frame without one); the first side found outside is logged.
  bool judgeSubtitleContainInWindow(const std::shared_ptr<platform::ui::Window>& window) const;
  // Attaches the live subtitle window to the meeting window as a child
  // (isChild) or floats it above the others again. Nothing without a live
  // subtitle controller.
  void switchSubtitleWindowToMainWindow(const std::shared_ptr<platform::ui::Window>& window, bool isChild);

  // The two rules for a given subtitle window, for callers that hold one.
  static bool subtitleFrameContainedIn(const QRectF& subtitle, const QRectF& window);
  static void attachOrFloat(const std::shared_ptr<platform::ui::Window>& subtitleWindow,
                            const std::shared_ptr<platform::ui::Window>& window, bool isChild);

 private:
  QvIMSubtitleManager() = default;
  std::shared_ptr<platform::ui::Window> liveSubtitleWindow() const;

  std::weak_ptr<QvIMAISubtitleController> subtitleCtrl_;
  std::optional<std::vector<QvIMAISpeakLangModel>> speakLangArray_;
  std::optional<std::vector<QvIMAITranslateLangModel>> translateLangArray_;
};
