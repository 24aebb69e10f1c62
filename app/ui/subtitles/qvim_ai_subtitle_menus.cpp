#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"

// The header's close button and the closing of its menus; the two menus
// themselves are not built yet.

void QvIMAISubtitleController::headerClosedAction() {
  if (closeCallback_) closeCallback_();
}

void QvIMAISubtitleController::moreSetAction(QAbstractButton*) {}

void QvIMAISubtitleController::languageSetAction(QAbstractButton*) {}

void QvIMAISubtitleController::menuDidClose(QvIMPopMenuView* menu) {
  if (menu && menu == morePopMenu_ && moreBtn_)
    moreBtn_->setStyleSheet("QPushButton{border:none;border-radius:4px;background:transparent;}");
  else if (menu && menu == languagePopMenu_ && languageBtn_)
    languageBtn_->setStyleSheet("QPushButton{border:none;border-radius:4px;background:transparent;}");
}
