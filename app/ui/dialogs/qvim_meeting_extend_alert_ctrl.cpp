/*
 * Shows a card with a title, a text, an optional list of choices and a cancel and confirm button,
 * and hands the chosen number of seconds to a callback. The factory stores the inputs and then
 * builds the views, because building reads them. A refresh discards the card and builds a new one
 * from new data, but keeps the button bar, title and callback. One item at a time is selected,
 * starting with the first. Confirm passes its value on and leaves the dialog open, while cancel
 * passes 0 and closes it.
 */
#include "app/ui/dialogs/qvim_meeting_extend_alert_ctrl.h"

#include "app/ui/dialogs/qvim_extend_cell.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {


}  // namespace

std::shared_ptr<QvIMMeetingExtendAlertCtrl> QvIMMeetingExtendAlertCtrl::createWithDatasource(
    const QvIMExtendItem::List& datasource, const QSizeF& displaySize, const QString& title, const QString& content,
    const QString& time, const QString& mark, const QString& sureText, const QColor& sureColor,
    SubmitAction action) {
  std::shared_ptr<QvIMMeetingExtendAlertCtrl> alert(new QvIMMeetingExtendAlertCtrl);
  alert->datasource_ = datasource;
  alert->setDisplaySize(displaySize);
  alert->titleStr_ = title;
  alert->contentStr_ = content;
  alert->timeStr_ = time;
  alert->markStr_ = mark;
  alert->sureStr_ = sureText;
  alert->sureColor_ = sureColor;
  alert->submitAction_ = std::move(action);
  // Has to come last: building reads the strings and items stored above, and it calls
  // shared_from_this(), which needs a shared pointer that already owns the object.
  alert->setupSubviews();
  return alert;
}

// A bar that has a parent is deleted with that parent. Only one left detached, as it is for a
// moment during a refresh, has to be deleted by hand.
QvIMMeetingExtendAlertCtrl::~QvIMMeetingExtendAlertCtrl() {
  // The button bar outlives the cards; it must not outlive the dialog.
  if (submitView_ && !submitView_->parentWidget()) delete submitView_;
  qInfo().noquote() << QStringLiteral("延长会议 弹框释放");
}

QWidget* QvIMMeetingExtendAlertCtrl::loadView() {
  auto* root = new QWidget;
  root->resize(kRootWidth, kRootHeight);
  return root;
}

// Runs at creation and again on each refresh, so it must work both with and without an existing
// button bar.
void QvIMMeetingExtendAlertCtrl::setupSubviews() {
  // In its own window the dialog shows no mask; a rebuild keeps it so.
  if (!presentWindow()) layoutParentSubview();
  QWidget* root = view();
  contentView_ = new platform::ui::Box(root);
  contentView_->setFillColor(Qt::white);
  contentView_->setCornerRadius(kCardRadius);
  contentView_->setClipsToBounds(true);

  titleLbl_ = new platform::ui::TextField(contentView_);
  titleLbl_->setAlignment(Qt::AlignHCenter);
  contentLab_ = new platform::ui::TextField(contentView_);
  contentLab_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  contentLab_->setMaximumNumberOfLines(kContentMaxLines);
  makeSubmitView();
  // setParent() hides a widget even if it was visible before, so the kept bar needs the show()
  // that follows.
  submitView_->setParent(contentView_);
  submitView_->show();
  // The old list went away with the old card. With no items none is made, and layoutCard relies on
  // the null to skip it.
  listView_ = nullptr;
  updateWithDatasource();

  // A child added to a parent that is already on screen stays hidden until shown, which is the
  // case after a refresh.
  contentView_->show();
  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(contentView_, root, [this, guard] {
    if (guard) layoutCard();
  });
}

void QvIMMeetingExtendAlertCtrl::makeSubmitView() {
  // The bar is made once. Later calls return here, so its buttons and their actions survive a
  // refresh.
  if (submitView_) return;
  submitView_ = new QWidget;
  auto makeButton = [this](platform::ui::Box** area, platform::ui::Button** button) {
    *area = new platform::ui::Box(submitView_);
    (*area)->setCornerRadius(kButtonRadius);
    (*area)->setClipsToBounds(true);
    *button = new platform::ui::Button(*area);
  };
  // The helper writes through the addresses of the members. The box supplies the rounded, clipped
  // shape, and the button inside it takes the clicks.
  makeButton(&cancelArea_, &cancelBtn_);
  cancelArea_->setBorder(1, QvIMColor::_blackAlpha(kCancelBorderAlpha));
  cancelBtn_->setAttributedTitle(
      AttributedString(QStringLiteral("取消"), systemFont(kFontSize), QvIMColor::_blackAlpha(kTitleAlpha), Qt::AlignHCenter));
  cancelBtn_->setAction([this] { cancelAction(); });
  makeButton(&sureArea_, &sureBtn_);
  // Always the brand blue: the colour passed in is only kept.
  sureArea_->setFillColor(QvIMColor::_1e64ff());
  sureBtn_->setAction([this] { sureAction(); });
}

void QvIMMeetingExtendAlertCtrl::updateWithDatasource() {
  titleLbl_->setAttributedStringValue(
      AttributedString(titleStr_, systemFont(kFontSize, QFont::Medium), QvIMColor::_blackAlpha(kTitleAlpha), Qt::AlignHCenter));
  contentLab_->setAttributedStringValue(
      AttributedString(contentStr_, systemFont(kFontSize), QvIMColor::_black066(), Qt::AlignHCenter));
  sureBtn_->setAttributedTitle(AttributedString(sureStr_, systemFont(kFontSize), Qt::white, Qt::AlignHCenter));
  if (datasource_.empty()) return;

  listView_ = new platform::ui::Box(contentView_);
  listView_->setFillColor(QvIMColor::_blackAlpha(kListAlpha));
  listView_->setCornerRadius(kListRadius);
  listView_->setClipsToBounds(true);
  // The alert holds the items, and their rows hold this action. A strong pointer here could keep
  // the alert alive through its own rows.
  std::weak_ptr<QvIMMeetingExtendAlertCtrl> weak =
      std::static_pointer_cast<QvIMMeetingExtendAlertCtrl>(shared_from_this());
  int top = 0;
  for (const auto& item : datasource_) {
    QvIMExtendCell* row = item->cell();
    row->setParent(listView_);
    // The first item is checked before updateCell(), so its row is drawn as selected right away
    // and confirm has a value without any click.
    if (item == datasource_.front()) {
      item->setChecked(true);
      selectItem_ = item;
    }
    item->updateCell();
    row->setGeometry(0, top, QvIMExtendCell::kWidth, QvIMExtendCell::kHeight);
    row->show();
    // Rows advance by kRowHeight, and layoutCard makes the list kRowHeight times the item count
    // high; both must use the same step.
    top += kRowHeight;
    row->setAction([weak](const std::shared_ptr<QvIMExtendItem>& clicked) {
      if (auto self = weak.lock()) self->select(clicked);
    });
  }
}

// The card's size comes from displaySize() and not from its content, so the caller has to allow
// for the number of rows. Text and list are placed from the top, the button bar from the bottom.
void QvIMMeetingExtendAlertCtrl::layoutCard() {
  QWidget* root = view();
  const QSize card = displaySize().toSize();
  contentView_->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                            card.height());
  titleLbl_->setGeometry(0, kTitleTop, card.width(), kTitleHeight);
  const int contentTop = kTitleTop + kTitleHeight + kContentGap;
  // Two lines of this font need a little more than the nominal height; the
  // gap below takes it, so the second line is not cut.
  const int contentWidth = card.width() - 2 * kSideInset;
  contentLab_->setGeometry(kSideInset, contentTop, contentWidth,
                           std::max(kContentHeight, int(std::ceil(contentLab_->fittingHeight(contentWidth)))));
  if (listView_) {
    listView_->setGeometry(kSideInset, contentTop + kContentHeight + kListGap, card.width() - 2 * kSideInset,
                           kRowHeight * int(datasource_.size()));
  }
  submitView_->setGeometry(0, card.height() - kBarBottomInset - kBarHeight, card.width(), kBarHeight);
  // The buttons sit on either side of the centre, kHalfGap away from it each, so the space between
  // them is twice kHalfGap at any card width.
  const int centre = card.width() / 2;
  cancelArea_->setGeometry(centre - kHalfGap - kButtonWidth, 0, kButtonWidth, kBarHeight);
  sureArea_->setGeometry(centre + kHalfGap, 0, kButtonWidth, kBarHeight);
  cancelBtn_->setGeometry(cancelArea_->rect());
  sureBtn_->setGeometry(sureArea_->rect());
}

// The old item is cleared before the new one is set. In this order a click on the item already
// selected leaves it checked; the other way round it would end up unchecked.
void QvIMMeetingExtendAlertCtrl::select(const std::shared_ptr<QvIMExtendItem>& item) {
  if (selectItem_) {
    selectItem_->setChecked(false);
    selectItem_->updateCell();
  }
  item->setChecked(true);
  item->updateCell();
  selectItem_ = item;
}

// The controller passed in is ignored; the dialog presents itself.
void QvIMMeetingExtendAlertCtrl::showAlertOnVC(const std::shared_ptr<platform::ui::ViewController>& /*controller*/) {
  presentSelfAsSheet();
}

void QvIMMeetingExtendAlertCtrl::dismissSelf() { dismissSheet(); }

// Wraps the typed arguments and passes them to the QVariant overload, so both ways of refreshing
// share one path.
void QvIMMeetingExtendAlertCtrl::refreshWithDataSource(const QvIMExtendItem::List& datasource,
                                                       const QSizeF& displaySize, const QString& content) {
  refreshWithDataSource(QVariant::fromValue(datasource), displaySize, QVariant(content));
}

void QvIMMeetingExtendAlertCtrl::refreshWithDataSource(const QVariant& dataSource, const QSizeF& displaySize,
                                                       const QVariant& content) {
  QvIMParentViewController::refreshWithDataSource(dataSource, displaySize, content);
  // The bar is kept; only the card and what it shows are made anew.
  submitView_->setParent(nullptr);
  platform::ui::removeFromSuperview(contentView_);
  contentView_ = nullptr;
  // A caller may pass the same items again. Without this, the earlier choice would stay checked
  // beside the first row, which the rebuild selects.
  if (selectItem_) selectItem_->setChecked(false);
  selectItem_.reset();
  setDisplaySize(displaySize);
  // A QVariant holding another type gives an empty list here; the card then has no choices and
  // confirm falls back to kDefaultSeconds.
  datasource_ = dataSource.value<QvIMExtendItem::List>();
  contentStr_ = content.toString();
  // Comes after the new size, items and text are stored, since the rebuild reads all three.
  setupSubviews();
}

void QvIMMeetingExtendAlertCtrl::sureAction() {
  // Nothing is selected when the list was empty, and the default stands in for the choice.
  const long seconds = selectItem_ ? selectItem_->value() : kDefaultSeconds;
  if (submitAction_) submitAction_(seconds);
}

void QvIMMeetingExtendAlertCtrl::cancelAction() {
  // The callback or the dismissal may drop the last outside reference, so this one keeps the
  // dialog alive to the end of the method.
  auto keep = shared_from_this();
  // Zero tells the receiver that the user cancelled, and it is sent before the sheet closes.
  if (submitAction_) submitAction_(0);
  dismissSelf();
}
