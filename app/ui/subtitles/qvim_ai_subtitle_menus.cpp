/*
 * Opens the header's two pop-up menus for the subtitle controller and carries out what is chosen
 * in them. An opening builds the handlers, makes a new menu as a child of the header, remembers it
 * as the current one, and pops it up over its button. Choices either refresh the window or go on
 * to the callbacks, which are looked up when the choice is made. When a menu hides, it clears its
 * button's highlight through menuDidClose if the controller still exists, then deletes itself.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "app/ui/subtitles/qvim_ai_subtitle_menu_models.h"

#include <QMenu>
#include <QObject>

namespace {

constexpr const char* kSubtitleMenuButtonClear = "QPushButton{border:none;border-radius:4px;background:transparent;}";

}  // namespace

void QvIMAISubtitleController::headerClosedAction() {
  if (closeCallback_) closeCallback_();
}

// The menus live only while open; the header owns them until then.
void QvIMAISubtitleController::moreSetAction(QAbstractButton* button) {
  if (!headView_) return;
  QvIMAISubtitleMenus::MoreHandlers handlers;
  handlers.fontSizeChanged = [this](long size) {
    // Raised before the refresh it is meant for; the bilingual choice runs the same refresh
    // without it.
    fromFontChange_ = true;
    refreshWhenConfigChange();
    refreshInfoFont(static_cast<double>(size));
  };
  handlers.attendeeCallback = [this](const std::string& title) {
    if (attendeeCallback_) attendeeCallback_(title);
  };
  auto* menu = new QvIMPopMenuView(QvIMAISubtitleMenus::moreMenuModels(std::move(handlers)), headView_);
  morePopMenu_ = menu;
  // The menu itself is the connection's context, so the clean-up still runs after the controller
  // has gone.
  QObject::connect(menu, &QMenu::aboutToHide, menu, [weak = weak_from_this(), this, menu] {
    // The controller may have gone while its menu stayed open.
    if (weak.lock()) menuDidClose(menu);
    // Deferred, because the menu is still in the middle of emitting this signal.
    menu->deleteLater();
  });
  QvIMAISubtitleMenus::popUp(menu, button, headView_);
}

void QvIMAISubtitleController::languageSetAction(QAbstractButton* button) {
  if (!headView_) return;
  QvIMAISubtitleMenus::LanguageHandlers handlers;
  handlers.clearMouseIn = [this] { mouseIn_ = false; };
  handlers.speakCallback = [this](const std::string& name) {
    if (speakCallback_) speakCallback_(name);
  };
  handlers.translateCallback = [this](const std::string& name) {
    if (translateCallback_) translateCallback_(name);
  };
  handlers.bilingualChanged = [this] { refreshWhenConfigChange(); };
  auto* menu = new QvIMPopMenuView(QvIMAISubtitleMenus::languageMenuModels(std::move(handlers)), headView_);
  languagePopMenu_ = menu;
  QObject::connect(menu, &QMenu::aboutToHide, menu, [weak = weak_from_this(), this, menu] {
    // The controller may have gone while its menu stayed open.
    if (weak.lock()) menuDidClose(menu);
    menu->deleteLater();
  });
  QvIMAISubtitleMenus::popUp(menu, button, headView_);
}

void QvIMAISubtitleController::menuDidClose(QvIMPopMenuView* menu) {
  if (!menu) return;
  // A menu replaced by a later opening matches neither pointer, so its closing leaves the newer
  // one's highlight alone.
  if (menu == morePopMenu_ && moreBtn_) moreBtn_->setStyleSheet(kSubtitleMenuButtonClear);
  else if (menu == languagePopMenu_ && languageBtn_) languageBtn_->setStyleSheet(kSubtitleMenuButtonClear);
}
