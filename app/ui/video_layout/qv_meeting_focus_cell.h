#pragma once

#include <QRect>

#include <atomic>

#include "platform/ui/box.h"

class NSLabel;
class QvIMProgressIndicator;
class QvMUserModel;

// A participant's video tile: the view the RTC stack renders into
// (`showView`), the name label, and the loading indicator shown between a
// view's start and its first frame.
class QvMeetingFocusCell : public platform::ui::Box {
 public:
  explicit QvMeetingFocusCell(const QRect& frame, QWidget* parent = nullptr);

  // The view handed to the RTC stack; it fills the tile.
  QWidget* showView() const { return showView_; }
  // Binds the model and refreshes the tile from it.
  void setModel(const QvMUserModel* model);
  const QvMUserModel* model() const { return model_.load(); }
  // The model is going; any thread.
  void detachModel() { model_.store(nullptr); }

  // YES shows the loading indicator and hides the name label; NO hides the indicator.
  void showLoadingView(bool show);
  bool isLoadingShown() const;
  // Hides the name label while the model shows video and shows it
  // otherwise; the argument is not read.
  void hideUserView(bool hide);
  NSLabel* nameLabel() const { return nameLabel_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeSubviews();

  QWidget* showView_ = nullptr;
  NSLabel* nameLabel_ = nullptr;
  QvIMProgressIndicator* loading_ = nullptr;
  // The model owns its tile and detaches itself when it goes.
  std::atomic<const QvMUserModel*> model_{nullptr};
};
