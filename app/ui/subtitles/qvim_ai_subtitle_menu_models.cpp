/*
 * Builds the entries of the subtitle window's two pop-up menus and works out where a menu is
 * placed. Both builders read the settings when called, mark the matching choices and capture what
 * the click callbacks need, so a menu is a snapshot and must be built again to show a changed
 * setting. A click on a font size or the bilingual switch is stored here before the handler runs,
 * while language and attendee choices are only passed to their handlers.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_menu_models.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"

#include <QWidget>

#include <utility>

namespace {

// Replaces each "%@" by plain text substitution, so percent signs inside the value stay as they
// are.
QString subtitleMenuTitle(const char* format, const std::string& value) {
  return QString::fromUtf8(format).replace(QStringLiteral("%@"), QString::fromStdString(value));
}

std::shared_ptr<QvIMPopMenuModel> subtitleMenuEntry(const QString& title, bool mark,
                                                    QvIMPopMenuModelList subMenu = {},
                                                    QvIMPopMenuModel::ClickBlock callBack = {}) {
  return QvIMPopMenuModel::create(title, QString(), mark, std::move(subMenu), std::move(callBack));
}

// An entry whose choices are its sub-entries: without any, its own item
// would hand over the entry's title as if it were a choice.
QvIMPopMenuModel::ClickBlock subtitleChoiceCallback(const QvIMPopMenuModelList& subMenu,
                                                    QvIMPopMenuModel::ClickBlock callBack) {
  if (subMenu.empty()) return {};
  return callBack;
}

// Without a local user the answer is false, and the attendee entry is left out of the menu.
bool subtitleLocalIsHost() {
  const auto myself = QvMeetingManager::shared().myself();
  return myself && myself->isInitiator();
}

// Until meeting info exists the entry appears unmarked.
bool subtitleAttendeesAllowed() {
  const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  return info && info->attendeeSubtitlesStatus();
}

}  // namespace

QvIMPopMenuModelList QvIMAISubtitleMenus::moreMenuModels(MoreHandlers handlers) {
  QvIMSubtitleManager& subtitles = QvIMSubtitleManager::shared();
  const long stored = subtitles.getSubtitleFontSize();
  QvIMPopMenuModelList sizes;
  for (long size : kFontSizes) sizes.push_back(subtitleMenuEntry(QString::number(size), stored == size));
  // A stored 0 counts as no size, and the title then shows kDefaultFontSizeText.
  const std::string current = stored == 0 ? std::string(kDefaultFontSizeText) : std::to_string(stored);

  auto fontChanged = std::move(handlers.fontSizeChanged);
  QvIMPopMenuModel::ClickBlock chooseSize = [current, fontChanged](const QString& title) {
    // Choosing the size already named in the title neither stores anything nor calls the handler.
    // The comparison uses the text captured when the menu was built.
    if (title.toStdString() == current) return;
    const long size = title.toLong();
    // Stored before the handler runs, so a handler that computes sizes from the manager sees the
    // new font. The number parses back because the titles were made from kFontSizes.
    QvIMSubtitleManager::shared().setSubtitleFontSize(size);
    if (fontChanged) fontChanged(size);
  };
  QvIMPopMenuModelList menus;
  menus.push_back(subtitleMenuEntry(subtitleMenuTitle(kFontSizeTitle, current), false, sizes,
                                    subtitleChoiceCallback(sizes, std::move(chooseSize))));
  if (subtitleLocalIsHost()) {
    auto attendee = std::move(handlers.attendeeCallback);
    menus.push_back(subtitleMenuEntry(QString::fromUtf8(kAttendeeTitle), subtitleAttendeesAllowed(), {},
                                      [attendee](const QString& title) {
                                        if (attendee) attendee(title.toStdString());
                                      }));
  }
  return menus;
}

QvIMPopMenuModelList QvIMAISubtitleMenus::languageMenuModels(LanguageHandlers handlers) {
  QvIMSubtitleManager& subtitles = QvIMSubtitleManager::shared();
  // An unset language marks no entry, and the title falls back to kDefaultLanguageName.
  const std::optional<std::string> speak = subtitles.getSubtitleSpeakLanguage();
  const std::optional<std::string> translate = subtitles.getSubtitleTransportLanguage();
  const bool hideDouble = subtitles.getSubtitleHideDoubleLanguage();

  QvIMPopMenuModelList speakItems;
  if (const auto& list = subtitles.speakLangArray())
    for (const auto& lang : *list)
      speakItems.push_back(subtitleMenuEntry(QString::fromStdString(lang.value), speak && *speak == lang.value));
  auto speakCallback = std::move(handlers.speakCallback);
  QvIMPopMenuModel::ClickBlock chooseSpeak = [speakCallback](const QString& title) {
    if (speakCallback) speakCallback(title.toStdString());
  };

  QvIMPopMenuModelList translateItems;
  // Added whether or not a language list is there, so translateItems is never empty and keeps its
  // callback. An empty speakItems loses its callback in subtitleChoiceCallback.
  translateItems.push_back(subtitleMenuEntry(QString::fromUtf8(QvIMSubtitleManager::kNoTranslation),
                                             translate && *translate == QvIMSubtitleManager::kNoTranslation));
  if (const auto& list = subtitles.translateLangArray())
    for (const auto& lang : *list)
      translateItems.push_back(
          subtitleMenuEntry(QString::fromStdString(lang.value), translate && *translate == lang.value));
  // Copied rather than moved, because the translation and the bilingual callbacks both need it.
  auto clearMouseIn = handlers.clearMouseIn;
  auto translateCallback = std::move(handlers.translateCallback);
  QvIMPopMenuModel::ClickBlock chooseTranslate = [clearMouseIn, translateCallback](const QString& title) {
    if (clearMouseIn) clearMouseIn();
    if (translateCallback) translateCallback(title.toStdString());
  };

  auto bilingualChanged = std::move(handlers.bilingualChanged);
  // Flips the value read when the menu was built: with hideDouble false the entry is marked, and a
  // click stores true. The handler runs last so that it reads the new setting.
  QvIMPopMenuModel::ClickBlock toggleBilingual = [clearMouseIn, bilingualChanged, hideDouble](const QString&) {
    if (clearMouseIn) clearMouseIn();
    QvIMSubtitleManager::shared().setSubtitleHideDoubleLanguage(!hideDouble);
    if (bilingualChanged) bilingualChanged();
  };

  const std::string fallback = QvIMSubtitleManager::kDefaultLanguageName;
  QvIMPopMenuModelList menus;
  menus.push_back(subtitleMenuEntry(subtitleMenuTitle(kSpeakTitle, speak.value_or(fallback)), false, speakItems,
                                    subtitleChoiceCallback(speakItems, std::move(chooseSpeak))));
  menus.push_back(subtitleMenuEntry(subtitleMenuTitle(kTranslateTitle, translate.value_or(fallback)), false,
                                    translateItems, subtitleChoiceCallback(translateItems, std::move(chooseTranslate))));
  menus.push_back(subtitleMenuEntry(QString::fromUtf8(kBilingualTitle), !hideDouble, {}, std::move(toggleBilingual)));
  return menus;
}

// Centres the menu on the button, in the header's coordinates. A button at x 500 and 20 wide with
// a 120 x 80 menu gives x = 500 + 10 - 60 = 450; under a header height of 28, y is 108 plus
// kMenuGap. Nothing is clamped, so a button near the left edge can give a negative x.
QPointF QvIMAISubtitleMenus::menuLocation(const QRectF& buttonFrame, double headerHeight, const QSizeF& menuSize) {
  return QPointF(buttonFrame.x() + buttonFrame.width() * 0.5 - menuSize.width() * 0.5,
                 headerHeight + menuSize.height() + kMenuGap);
}

// The header must be an ancestor of the button, as QWidget::mapTo requires. The menu's size hint
// is used because its actual size need not be settled before it is shown.
void QvIMAISubtitleMenus::popUp(QvIMPopMenuView* menu, QWidget* button, QWidget* header) {
  if (!menu || !button || !header) return;
  menu->popUpAtLocation(
      menuLocation(QRectF(QPointF(button->mapTo(header, QPoint())), QSizeF(button->size())), header->height(), QSizeF(menu->sizeHint())), header);
}
