#include "app/ui/video_layout/qv_meeting_focus_cell.h"

#include <QString>

#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/dialogs/qvim_progress_indicator.h"
#include "app/ui/kit/ns_label.h"

namespace {
constexpr int kLoadingSize = 24;
constexpr int kNameHeight = 18;
constexpr int kNameInset = 6;
}  // namespace

QvMeetingFocusCell::QvMeetingFocusCell(const QRect& frame, QWidget* parent) : platform::ui::Box(parent) {
  setGeometry(frame);
  showView_ = new QWidget(this);
  nameLabel_ = new NSLabel(this);
  loading_ = new QvIMProgressIndicator(this);
  loading_->hide();
  placeSubviews();
}

void QvMeetingFocusCell::setModel(const QvMUserModel* model) {
  model_ = model;
  nameLabel_->setText(model ? QString::fromStdString(model->name()) : QString());
}

void QvMeetingFocusCell::showLoadingView(bool show) {
  if (show) {
    loading_->show();
    loading_->raise();
    loading_->startAnimation();
    nameLabel_->hide();
    return;
  }
  loading_->stopAnimation();
  loading_->hide();
}

bool QvMeetingFocusCell::isLoadingShown() const { return !loading_->isHidden(); }

void QvMeetingFocusCell::hideUserView(bool /*hide*/) {
  const QvMUserModel* model = model_.load();
  nameLabel_->setHidden(model != nullptr && model->isShowing());
}

void QvMeetingFocusCell::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  placeSubviews();
}

void QvMeetingFocusCell::placeSubviews() {
  showView_->setGeometry(rect());
  nameLabel_->setGeometry(kNameInset, height() - kNameHeight - kNameInset, width() - 2 * kNameInset, kNameHeight);
  loading_->setGeometry((width() - kLoadingSize) / 2, (height() - kLoadingSize) / 2, kLoadingSize, kLoadingSize);
}
