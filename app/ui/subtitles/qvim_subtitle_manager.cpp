/*
 * Stores the user's subtitle choices in the user defaults, turns language codes into display names
 * and back, and places the live subtitle window. A lookup tries the offered list first, then a
 * small fixed table, and ends at Chinese, so it gives an answer even before a list has been set.
 * The window methods reach the live window through the weakly held controller and pass it to two
 * static rules, one that tests containment and one that attaches or floats.
 */
#include "app/ui/subtitles/qvim_subtitle_manager.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/window.h"

#include <array>
#include <utility>

namespace {

struct SubtitleFixedLanguage {
  const char* code;
  const char* name;
};

// Used when the service's list does not hold the code or name.
constexpr std::array<SubtitleFixedLanguage, 3> kSubtitleFixedLanguages{{{"ko", "韩语"}, {"en", "英语"}, {"ja", "日语"}}};

// Compares the whole text, so "日语" gives "ja" while "火星语" falls through to "cn". "中文" has no row
// in the table either and gets its "cn" from the same default.
std::string subtitleFixedCodeForName(const std::string& name) {
  for (const auto& lang : kSubtitleFixedLanguages)
    if (name == lang.name) return lang.code;
  return QvIMSubtitleManager::kDefaultLanguageCode;
}

platform::foundation::UserDefaults& subtitleDefaults() { return platform::foundation::UserDefaults::standard(); }

}  // namespace

const platform::foundation::JsonMapper<QvIMAITranslateLangModel>& QvIMAITranslateLangModel::jsonMapper() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const auto mapper = platform::foundation::JsonMapper<QvIMAITranslateLangModel>()
                                 .property("key", &QvIMAITranslateLangModel::setKey)
                                 .property("value", &QvIMAITranslateLangModel::setValue);
  return mapper;
}

const platform::foundation::JsonMapper<QvIMAISpeakLangModel>& QvIMAISpeakLangModel::jsonMapper() {
  static const auto mapper = platform::foundation::JsonMapper<QvIMAISpeakLangModel>()
                                 .property("key", &QvIMAISpeakLangModel::setKey)
                                 .property("value", &QvIMAISpeakLangModel::setValue)
                                 .property("enValue", &QvIMAISpeakLangModel::setEnValue)
                                 .arrayOf("translateLang", &QvIMAISpeakLangModel::setTranslateLang);
  return mapper;
}

QvIMSubtitleManager& QvIMSubtitleManager::shared() {
  static QvIMSubtitleManager instance;
  return instance;
}

std::string QvIMSubtitleManager::getNameFromLang(const std::string& code) const {
  // A listed name wins over the table's: with "en" listed as "英文" the answer is "英文", not "英语". If
  // a code were listed twice, the first entry would answer.
  if (speakLangArray_)
    for (const auto& lang : *speakLangArray_)
      if (lang.key == code) return lang.value;
  for (const auto& lang : kSubtitleFixedLanguages)
    if (code == lang.code) return lang.name;
  return kDefaultLanguageName;
}

std::string QvIMSubtitleManager::getLangFromName(const std::string& name) const {
  if (speakLangArray_)
    for (const auto& lang : *speakLangArray_)
      if (lang.value == name) return lang.key;
  return subtitleFixedCodeForName(name);
}

// Translation-only languages are not in the speaking list; looking them up
// there would send "cn" for them.
std::string QvIMSubtitleManager::getTranslateLangFromName(const std::string& name) const {
  if (translateLangArray_)
    for (const auto& lang : *translateLangArray_)
      if (lang.value == name) return lang.key;
  return subtitleFixedCodeForName(name);
}

std::optional<std::string> QvIMSubtitleManager::getSubtitleSpeakLanguage() {
  return subtitleDefaults().stringForKey(kSpeakLanguageKey);
}

void QvIMSubtitleManager::setSubtitleSpeakLanguage(const std::string& name) {
  // The stored value is the display name, not the code, so it has to go through getLangFromName
  // when a code is needed.
  subtitleDefaults().setString(kSpeakLanguageKey, name);
  subtitleDefaults().synchronize();
}

std::optional<std::string> QvIMSubtitleManager::getSubtitleTransportLanguage() {
  return subtitleDefaults().stringForKey(kTransportLanguageKey);
}

void QvIMSubtitleManager::setSubtitleTransportLanguage(const std::string& name) {
  subtitleDefaults().setString(kTransportLanguageKey, name);
  subtitleDefaults().synchronize();
}

bool QvIMSubtitleManager::getSubtitleHideDoubleLanguage() { return subtitleDefaults().boolForKey(kDoubleLanguageKey); }

void QvIMSubtitleManager::setSubtitleHideDoubleLanguage(bool hide) {
  subtitleDefaults().setBool(kDoubleLanguageKey, hide);
  subtitleDefaults().synchronize();
}

long QvIMSubtitleManager::getSubtitleFontSize() {
  return static_cast<long>(subtitleDefaults().integerForKey(kFontSizeKey));
}

void QvIMSubtitleManager::setSubtitleFontSize(long size) {
  subtitleDefaults().setInteger(kFontSizeKey, size);
  subtitleDefaults().synchronize();
}

bool QvIMSubtitleManager::getSubtitleStatus() { return subtitleDefaults().boolForKey(kSubtitleStatusKey); }

void QvIMSubtitleManager::setSubtitleStatus(bool on) {
  subtitleDefaults().setBool(kSubtitleStatusKey, on);
  subtitleDefaults().synchronize();
}

void QvIMSubtitleManager::clearLastCathe() {
  auto& defaults = subtitleDefaults();
  // The keys are removed rather than overwritten, so the getters read as if nothing had been
  // chosen: no language, false and 0. kSubtitleStatusKey is left out on purpose, and a new
  // preference that should be forgotten has to be added here.
  for (const char* key : {kSpeakLanguageKey, kTransportLanguageKey, kDoubleLanguageKey, kFontSizeKey})
    defaults.removeObjectForKey(key);
  defaults.synchronize();
}

std::shared_ptr<platform::ui::Window> QvIMSubtitleManager::liveSubtitleWindow() const {
  // The locked pointer keeps the controller alive until its window has been fetched. Once the
  // controller is gone the result is null, which callers must expect.
  const std::shared_ptr<QvIMAISubtitleController> ctrl = subtitleCtrl();
  return ctrl ? ctrl->subtitleWindow() : nullptr;
}

bool QvIMSubtitleManager::subtitleFrameContainedIn(const QRectF& subtitle, const QRectF& window) {
  const char* outside = nullptr;
  // The comparisons are strict, so a shared edge counts as inside, and y grows upwards. In a
  // window at 100,100 of 800x600, a subtitle at 400,650 of 560x106 ends at x 960 and y 756. Both
  // pass the limits of 900 and 700, but the right is tested earlier and is the side logged.
  if (window.x() > subtitle.x()) outside = kLogLeftOutside;
  else if (subtitle.y() < window.y()) outside = kLogBottomOutside;
  else if (subtitle.x() + subtitle.width() > window.x() + window.width()) outside = kLogRightOutside;
  else if (subtitle.y() + subtitle.height() > window.y() + window.height()) outside = kLogTopOutside;
  if (!outside) return true;
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(outside);
  return false;
}

bool QvIMSubtitleManager::judgeSubtitleContainInWindow(const std::shared_ptr<platform::ui::Window>& window) const {
  const std::shared_ptr<platform::ui::Window> subtitle = liveSubtitleWindow();
  // A missing window counts as a zero rect at the origin. If both are missing, the two equal rects
  // touch on every side and the answer is true.
  return subtitleFrameContainedIn(subtitle ? subtitle->frame() : QRectF(), window ? window->frame() : QRectF());
}

void QvIMSubtitleManager::attachOrFloat(const std::shared_ptr<platform::ui::Window>& subtitleWindow,
                                        const std::shared_ptr<platform::ui::Window>& window, bool isChild) {
  if (!subtitleWindow) return;
  const std::shared_ptr<platform::ui::Window> parent = subtitleWindow->parentWindow();
  if (isChild) {
    // A window that already has a parent is left as it is, so repeated calls do not add it twice.
    if (!parent && window) window->addChildWindow(subtitleWindow);
    return;
  }
  // The level changes only on the way from attached to floating. A window without a parent keeps
  // its level and is just brought to the front.
  if (parent) {
    if (window) window->removeChildWindow(subtitleWindow);
    subtitleWindow->setLevel(kFloatingSubtitleLevel);
  }
  subtitleWindow->orderFront();
}

void QvIMSubtitleManager::switchSubtitleWindowToMainWindow(const std::shared_ptr<platform::ui::Window>& window,
                                                           bool isChild) {
  if (!subtitleCtrl()) return;
  attachOrFloat(liveSubtitleWindow(), window, isChild);
}
