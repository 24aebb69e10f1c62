/*
 * Keeps the chat rows in dataArr_ and shows them in a table, with bubbles that count unread
 * messages and an input area at the bottom. addNewMessageWithChatModel appends rows and chooses
 * between scrolling to the end and counting unread messages, from whether the model is open and
 * where the list stands. Scrolling, bubble clicks and the page's disappearing clear that state
 * again. upIndex_ and upHeight_ hold where a batch of unread messages begins, as a row and as a
 * height. Row views are built from the models, so a changed name is written to the models first
 * and the table reloaded after.
 */
#include "app/ui/chat/qvim_chat_view_controller.h"

#include <QDateTime>
#include <QResizeEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/core/qvim_format.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/chat/qvim_chat_send_view.h"
#include "app/ui/chat/qvim_right_chat_cells.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/chat/qvim_right_chat_popover.h"
#include "app/ui/chat/qvim_right_private_chat_popover.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_page_view_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"

namespace qvim_chat_panel {
namespace {

constexpr double kBubbleNarrow = 106;
constexpr double kBubbleMiddle = 112;
constexpr double kBubbleWide = 118;
constexpr double kArrowLeft = 12;
constexpr double kArrowTop = 9;
constexpr double kArrowWidth = 9;
constexpr double kArrowHeight = 6;
constexpr double kArrowOverlap = 2;
constexpr double kCountGap = 10;
constexpr double kCountRight = 12;
constexpr double kCountHeight = 16;
constexpr double kLabelFont = 12;
constexpr double kForbiddenFont = 14;
constexpr double kForbiddenHeight = 18;


int px(double points) { return static_cast<int>(std::lround(points)); }

double textWidth(const QString& text, double size) {
  return std::ceil(platform::ui::TextField::textWidth(platform::ui::AttributedString(text, platform::ui::systemFont(size), Qt::black)));
}

NSLabel* makeLabel(QWidget* parent, double size, const QColor& color) {
  auto* label = new NSLabel(parent);
  label->setFont(platform::ui::systemFont(size));
  label->setTextColor(color);
  label->setDrawsBackground(false);
  return label;
}

}  // namespace
}  // namespace qvim_chat_panel

using namespace qvim_chat_panel;

QvIMChatViewController::QvIMChatViewController()
    : currentTimeMillis_([] { return static_cast<int64_t>(QDateTime::currentMSecsSinceEpoch()); }) {}

// Views and the chooser may still be alive when the controller goes, so the callbacks, delegates
// and event filter that point back at it are taken off here. The QPointers are null for widgets
// already destroyed with their view, hence the checks.
QvIMChatViewController::~QvIMChatViewController() {
  if (auto chooser = chatCustomPopover_.lock()) chooser->setOnDidClose(nullptr);
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
  if (chatScroll_) chatScroll_->setOnVisibleRectChange(nullptr);
  if (viewEvents_) viewEvents_->detach();
  if (inputTextField_) {
    inputTextField_->setDelegate(nullptr);
    QObject::disconnect(inputTextField_, nullptr, inputTextField_, nullptr);
    inputTextField_->removeEventFilter(inputTextField_->findChild<QObject*>(QStringLiteral("qvimReturnKey")));
  }
  // Not yet placed in the page: the controller still owns it.
  if (inputScroll_ && !inputScroll_->parent()) delete inputScroll_;
  else if (!inputScroll_ && inputTextField_ && !inputTextField_->parent()) delete inputTextField_;
  if (!inputScroll_ && placeHoldLabel_ && !placeHoldLabel_->parent()) delete placeHoldLabel_;
}

QWidget* QvIMChatViewController::loadView() {
  auto* root = new platform::ui::Box;
  root->setFillColor(WdSDKCommonTool::colorFromString("F3F3F3"));
  root->resize(px(kTableWidth), 600);
  return root;
}

void QvIMChatViewController::viewDidLoad() {
  // Made before setupUI, which hands the new table to it, and so before the page's widgets exist:
  // its callbacks can find them null.
  viewEvents_ = new QvIMPageViewEvents(view(), {[this] { viewWillAppear(); }, [this] { viewWillDisappear(); },
                                                [this] { viewFrameDidChange(); }, [this] { reloadList(); }});
  setupUI();
  setupLayout();
  // The width every row measures at, before the first resize reports one.
  QvMeetingCrtRoomInfoMgr::shared().setChatWidth(view()->width());
  reloadList();
  privateChatLabel_->hide();
  statuInfoLabel_->hide();
  setupPermission();
}

// --- Views ---

platform::ui::Box* QvIMChatViewController::makeBubble(const QString& arrowImage, NSLabel** label) {
  auto* bubble = new platform::ui::Box(view());
  bubble->setFillColor(Qt::white);
  bubble->setCornerRadius(kBubbleHeight / 2);
  bubble->setShadow(QvIMColor::_black016(), QPointF(), 8);
  // Two copies of the arrow, one below the other: tops at 9 and 13 with a height of 6, so they
  // overlap by 2.
  for (int i = 0; i < 2; ++i) {
    auto* arrow = new platform::ui::ImageView(bubble);
    qvim_chrome::showImageNamed(arrow, arrowImage);
    arrow->setGeometry(px(kArrowLeft), px(kArrowTop + i * (kArrowHeight - kArrowOverlap)), px(kArrowWidth),
                       px(kArrowHeight));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  *label = makeLabel(bubble, kLabelFont, WdSDKCommonTool::colorFromString("1E64FF"));
  (*label)->setAttribute(Qt::WA_TransparentForMouseEvents);
  bubble->hide();
  return bubble;
}

void QvIMChatViewController::setupUI() {
  QWidget* root = view();
  chatScroll_ = new platform::ui::ScrollView(root);
  // The clip view paints nothing: the F3F3F3 of the page behind it shows.
  QPalette palette = chatScroll_->palette();
  palette.setColor(QPalette::Window, WdSDKCommonTool::colorFromString("F3F3F3"));
  chatScroll_->setPalette(palette);
  tableView_ = new platform::ui::TableView;
  tableView_->setObjectName(QStringLiteral("QvIMRightChatCell"));
  tableView_->resize(px(kTableWidth), 0);
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  chatScroll_->setDocumentView(tableView_);
  if (viewEvents_) viewEvents_->watchList(tableView_);
  chatScroll_->setOnVisibleRectChange([this] { boundsDidChangeNotification(); });

  NSLabel* upCount = nullptr;
  upToNewMessageView_ = makeBubble(QStringLiteral("qvim_chat_up"), &upCount);
  upCountLab_ = upCount;
  upToNewMessageView_->setOnClick([this] { upToNewMessageAction(); });
  NSLabel* downCount = nullptr;
  downToNewMessageView_ = makeBubble(QStringLiteral("qvim_chat_down"), &downCount);
  downCountLab_ = downCount;
  downToNewMessageView_->setOnClick([this] { downToNewMessageAction(); });

  bottomView_ = new platform::ui::Box(root);
  bottomView_->setFillColor(WdSDKCommonTool::colorFromString("F3F3F3"));
  bottomTopView_ = new platform::ui::Box(bottomView_);
  bottomTopView_->setFillColor(QvIMColor::_black008());
  sendToLabel_ = makeLabel(bottomView_, kLabelFont, QvIMColor::_blackAlpha(0.66));
  sendToLabel_->setText(QString::fromUtf8(kSendToText));
  sendView_ = new QvIMChatSendView(bottomView_);
  sendView_->setClickAction([this](QWidget* sender) { sendViewDidClick(sender); });
  privateChatLabel_ = makeLabel(bottomView_, kLabelFont, WdSDKCommonTool::colorFromString("FF7700"));
  privateChatLabel_->setText(QStringLiteral("(私聊)"));
  statuInfoLabel_ = makeLabel(bottomView_, kLabelFont, WdSDKCommonTool::colorFromString("FF4754"));
  chatListBtn_ = new platform::ui::Button(bottomView_);
  chatListBtn_->setImage(platform::ui::imageNamed(QStringLiteral("qvim_chat_msgList")));
  chatListBtn_->setProperty(qvim_chrome::kImageNameProperty, QStringLiteral("qvim_chat_msgList"));
  chatListBtn_->setAction([this] { chatListDidClick(chatListBtn_); });
  inputScroll()->setParent(bottomView_);
  // setParent hides a widget, so it has to be shown again. With a parent the input belongs to the
  // page, and the destructor's delete for an unplaced scroll area no longer applies.
  inputScroll_->show();

  forbidChatView_ = new platform::ui::Box(root);
  forbidChatView_->setFillColor(WdSDKCommonTool::colorFromString("F3F3F3"));
  auto* forbidLine = new platform::ui::Box(forbidChatView_);
  forbidLine->setObjectName(QStringLiteral("forbidLine"));
  forbidLine->setFillColor(QvIMColor::_black016());
  auto* forbidLabel = makeLabel(forbidChatView_, kForbiddenFont, QvIMColor::_black046());
  forbidLabel->setObjectName(QStringLiteral("forbidLabel"));
  forbidLabel->setText(QString::fromUtf8(kForbiddenText));
  forbidLabel->setTextAlignment(Qt::AlignCenter);
  forbidChatView_->hide();

  // Typing Return is the send command, not a new line.
  class ReturnKey final : public QObject {
   public:
    explicit ReturnKey(QvIMChatViewController* page, QObject* parent) : QObject(parent), page_(page) {
      setObjectName(QStringLiteral("qvimReturnKey"));
    }
    // False passes the key on to the input. Return and the keypad's Enter without a held modifier
    // go to the page instead, and reach the input only if the page does not handle the command.
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() != QEvent::KeyPress) return false;
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
      // Return with a modifier (Shift-Return: a line break) stays the input's.
      const auto held = key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
      if (held != Qt::NoModifier) return false;
      return page_->textViewDoCommandBySelector(static_cast<QvIMChatInputTextView*>(watched), "insertNewline:");
    }

   private:
    // Not owned. The page's destructor finds this filter by its object name and removes it, since
    // the input may live on.
    QvIMChatViewController* page_;
  };
  inputTextField()->installEventFilter(new ReturnKey(this, inputTextField_));
  // The order counts: raising the list puts it over the bubbles, so they are raised after it, and
  // forbidChatView_ comes last to cover bottomView_, whose frame it shares.
  chatScroll_->raise();
  upToNewMessageView_->raise();
  downToNewMessageView_->raise();
  forbidChatView_->raise();
}

// Places the page's views from the root's current size, so it has to run again after a resize. A
// root of 328 by 600 gives a list 476 high, the up bubble at 8, the down bubble at 440 and the
// bottom area from 476.
void QvIMChatViewController::setupLayout() {
  QWidget* root = view();
  const int w = root->width();
  const int h = root->height();
  const int listHeight = std::max(0, h - px(kBottomAreaHeight));
  chatScroll_->setGeometry(0, 0, w, listHeight);
  const auto placeBubble = [&](platform::ui::Box* bubble, int top) {
    bubble->move(px((w - bubble->width()) / 2.0), top);
  };
  placeBubble(upToNewMessageView_, px(kBubbleInset));
  placeBubble(downToNewMessageView_, listHeight - px(kBubbleInset + kBubbleHeight));

  bottomView_->setGeometry(0, listHeight, w, px(kBottomAreaHeight));
  bottomTopView_->setGeometry(0, 0, w, 1);
  const int rowTop = 1;
  const int rowHeight = px(kBottomRowHeight);
  const auto centred = [&](int height) { return rowTop + (rowHeight - height) / 2; };
  const int labelHeight = px(kCountHeight);
  const int sendToWidth = px(textWidth(sendToLabel_->text(), kLabelFont));
  sendToLabel_->setGeometry(px(kInputInset), centred(labelHeight), sendToWidth, labelHeight);
  const int barLeft = px(kInputInset) + sendToWidth;
  sendView_->move(barLeft, centred(sendView_->height()));
  const int buttonSide = px(kPermissionButtonSize);
  const int buttonLeft = w - px(kInputInset) - buttonSide;
  chatListBtn_->setGeometry(buttonLeft, centred(buttonSide), buttonSide, buttonSide);
  // The labels follow the bar's right edge, so they move with a new recipient name only when the
  // layout runs again. Both share one frame.
  const int markLeft = barLeft + sendView_->width();
  const int markWidth = std::max(0, buttonLeft - markLeft);
  privateChatLabel_->setGeometry(markLeft, centred(labelHeight), markWidth, labelHeight);
  statuInfoLabel_->setGeometry(markLeft, centred(labelHeight), markWidth, labelHeight);
  // With 1 for the line and 36 for the row the input starts at 37, which leaves 124 - 37 - 16 = 71
  // for its height.
  const int inputTop = rowTop + rowHeight;
  inputScroll_->setGeometry(px(kInputInset), inputTop, std::max(0, w - 2 * px(kInputInset)),
                            std::max(0, px(kBottomAreaHeight) - inputTop - px(kInputInset)));

  forbidChatView_->setGeometry(bottomView_->geometry());
  forbidChatView_->findChild<platform::ui::Box*>(QStringLiteral("forbidLine"))->setGeometry(0, 0, w, 1);
  forbidChatView_->findChild<NSLabel*>(QStringLiteral("forbidLabel"))
      ->setGeometry(0, (px(kBottomAreaHeight) - px(kForbiddenHeight)) / 2, w, px(kForbiddenHeight));
}

QString QvIMChatViewController::bubbleText(int64_t count) {
  if (count >= 100) return QStringLiteral("99+条新消息");
  return QStringLiteral("%1条新消息").arg(count);
}

// The width changes only with the number of digits, not with each message: 9 gives 106, 10 gives
// 112, and 100 gives 118 to go with the 99+ text.
double QvIMChatViewController::bubbleWidth(int64_t count) {
  if (count >= 100) return kBubbleWide;
  return count < 10 ? kBubbleNarrow : kBubbleMiddle;
}

void QvIMChatViewController::setBubbleCount(platform::ui::Box* bubble, NSLabel* label, int64_t count) {
  label->setText(bubbleText(count));
  const int width = px(bubbleWidth(count));
  bubble->resize(width, px(kBubbleHeight));
  // The text starts after the arrow, at 12 + 9 + 10 = 31. A count of 5 gives a bubble of 106 and
  // leaves 106 - 31 - 12 = 63 for the label.
  const int left = px(kArrowLeft + kArrowWidth + kCountGap);
  label->setGeometry(left, px((kBubbleHeight - kCountHeight) / 2), std::max(0, width - left - px(kCountRight)),
                     px(kCountHeight));
  bubble->move(px((view()->width() - width) / 2.0), bubble->y());
}

// --- The list ---

int64_t QvIMChatViewController::numberOfRowsInTableView(platform::ui::TableView&) {
  return static_cast<int64_t>(dataArr_.size());
}

double QvIMChatViewController::tableViewHeightOfRow(platform::ui::TableView&, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(dataArr_.size())) return 0;
  const ChatModelPtr& model = dataArr_[static_cast<size_t>(row)];
  switch (model->type()) {
    case QvIMRightChatModel::kTypeNewMessageMarker: return QvIMRightChatModel::kNewMessageRowHeight;
    case QvIMRightChatModel::kTypeTime: return QvIMRightChatModel::kTimeRowHeight;
    default: return model->cellHeight();
  }
}

QWidget* QvIMChatViewController::tableViewViewForRow(platform::ui::TableView& table, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(dataArr_.size())) return nullptr;
  const ChatModelPtr& model = dataArr_[static_cast<size_t>(row)];
  // Made inside the table, so the cells measure their text with the fonts
  // they are drawn with.
  auto* rowView = new QvIMChatRowView(&table);
  const int width = table.width();
  const int height = px(tableViewHeightOfRow(table, row));
  rowView->resize(width, height);
  // Cells lay out their text for the width they have when filled.
  const QRect frame(0, 0, width, height);
  switch (model->type()) {
    case QvIMRightChatModel::kTypeOwn: {
      auto* own = new QvIMRightChatRightCell(rowView);
      own->setGeometry(frame);
      own->setModel(model);
      break;
    }
    case QvIMRightChatModel::kTypeReceived: {
      auto* other = new QvIMRightChatLeftCell(rowView);
      other->setGeometry(frame);
      other->setModel(model);
      break;
    }
    case QvIMRightChatModel::kTypeNewMessageMarker: (new QvIMChatNewMessageCell(rowView))->setGeometry(frame); break;
    default: {
      auto* time = new QvIMChatTimeCell(rowView);
      time->setGeometry(frame);
      time->setTimeString(QString::fromStdString(returnHMTimeString(std::to_string(model->ts()))));
      break;
    }
  }
  return rowView;
}

void QvIMChatViewController::reloadList() {
  if (tableView_) tableView_->reloadData();
}

void QvIMChatViewController::scrollToLastRow() {
  if (tableView_ && !dataArr_.empty()) tableView_->scrollRowToVisible(static_cast<int64_t>(dataArr_.size()) - 1);
}

// Checks the type as well as the range, because upIndex_ is first the index of an unread message
// and points at a marker only after upToNewMessageAction has inserted one. Erasing on the index
// alone would lose a message.
bool QvIMChatViewController::markerAt(int64_t index) const {
  return index >= 0 && index < static_cast<int64_t>(dataArr_.size()) &&
         dataArr_[static_cast<size_t>(index)]->type() == QvIMRightChatModel::kTypeNewMessageMarker;
}

void QvIMChatViewController::removeMarkerAtUpIndex() {
  if (markerAt(upIndex_)) dataArr_.erase(dataArr_.begin() + upIndex_);
}

// With a table of 1000 and a list of 476 the end is at 524: an offset of 510 counts as scrolled up
// (520 < 524), 514 as at the end. A negative offset counts as not scrolled up.
bool QvIMChatViewController::dealMessageStatu() const {
  if (!chatScroll_) return false;
  const double y = chatScroll_->scrollOffset().y();
  if (y < 0) return false;
  const double tableHeight = tableView_->height();
  const double scrollHeight = chatScroll_->height();
  return y + kAtBottomSlack < tableHeight - scrollHeight && tableHeight > scrollHeight;
}

void QvIMChatViewController::addNewMessageWithChatModel(const std::shared_ptr<QvIMRightChatModel>& model) {
  if (!model) return;
  // Loads the view if needed: the code below uses the table and the bubbles without null checks.
  view();
  // Private texts never reach the uploaded log: the ids and the length only.
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(
      "[mac-rtc] chat - 新增消息 (" + model->fromAccountId() + ")->(" + model->targetAccountId() + ") 长度:" +
      std::to_string(QString::fromStdString(model->msg()).size()));
  const int64_t now = currentTimeMillis_();
  // Measured from the previous message, not from the last separator, since lastTime_ moves with
  // each message: 300 s apart adds none, 301 s adds one. lastTime_ starts at 0, so with the
  // default clock the first message gets a separator.
  if (now - lastTime_ >= kSeparatorGapMs) {
    auto separator = QvIMRightChatModel::timeModel();
    separator->setTs(static_cast<double>(now));
    dataArr_.push_back(separator);
  }
  lastTime_ = now;

  if (model->isOpen() && model->type() == QvIMRightChatModel::kTypeReceived) {
    // Asked before the reload, while the table still has its old height; afterwards the new row
    // itself could make a reader at the end look scrolled up. Someone reading further up is not
    // moved and gets the down bubble.
    if (dealMessageStatu()) {
      ++downUnreadCount_;
      setBubbleCount(downToNewMessageView_, downCountLab_, downUnreadCount_);
      downToNewMessageView_->show();
      dataArr_.push_back(model);
      reloadList();
      return;
    }
    downUnreadCount_ = 0;
    downToNewMessageView_->hide();
    // isHidden reports the bubble's own flag, where isVisible would also be false while a parent
    // is hidden. With no up bubble the marker is removed; otherwise the message joins the bubble's
    // count.
    if (upToNewMessageView_->isHidden()) {
      removeMarkerAtUpIndex();
    } else {
      ++upUnreadCount_;
      setBubbleCount(upToNewMessageView_, upCountLab_, upUnreadCount_);
    }
    dataArr_.push_back(model);
    reloadList();
    scrollToLastRow();
    return;
  }
  if (model->isOpen()) {
    downUnreadCount_ = 0;
    downToNewMessageView_->hide();
    removeMarkerAtUpIndex();
    dataArr_.push_back(model);
    reloadList();
    scrollToLastRow();
    return;
  }
  dataArr_.push_back(model);
  reloadList();
  // The first message of a batch that arrives while not open fixes where the batch begins. The
  // reload above has already added its row, so that height is taken off: a table of 900 with a new
  // row of 60 gives an upHeight_ of 840.
  if (!markUnRead_) {
    markUnRead_ = true;
    upUnreadCount_ = 0;
    upHeight_ = tableView_->height() - model->cellHeight();
    upIndex_ = static_cast<int64_t>(dataArr_.size()) - 1;
  }
  scrollToLastRow();
  ++upUnreadCount_;
  if (upToNewMessageView_->isHidden()) {
    // The bubble appears once the batch is taller than the list. With upHeight_ at 840 and 476
    // visible, that takes a table above 1316; until then the count runs on without being shown.
    const double unreadHeight = tableView_->height() - upHeight_;
    const double visibleHeight = view()->height() - kBottomAreaHeight;
    if (unreadHeight > visibleHeight) {
      setBubbleCount(upToNewMessageView_, upCountLab_, upUnreadCount_);
      upToNewMessageView_->show();
    }
  } else {
    setBubbleCount(upToNewMessageView_, upCountLab_, upUnreadCount_);
  }
}

void QvIMChatViewController::boundsDidChangeNotification() {
  const double y = chatScroll_->scrollOffset().y();
  const double scrollHeight = chatScroll_->height();
  const double tableHeight = tableView_->height();
  if (y < 0 || scrollHeight == 0 || tableHeight <= scrollHeight) return;
  // Above upHeight_ the reader has gone back past the start of the unread batch, so the up bubble
  // is no longer needed. At the end, judged with the same slack as in dealMessageStatu, the down
  // count is cleared.
  if (y < upHeight_) {
    if (!upToNewMessageView_->isHidden()) {
      upUnreadCount_ = 0;
      upToNewMessageView_->hide();
    }
  } else if (y + kAtBottomSlack >= tableHeight - scrollHeight) {
    downUnreadCount_ = 0;
    downToNewMessageView_->hide();
  }
}

void QvIMChatViewController::upToNewMessageAction() {
  upToNewMessageView_->hide();
  if (upIndex_ > static_cast<int64_t>(dataArr_.size())) return;
  // A time separator just before the unread message stays with it, so the marker goes above both:
  // with the time at 8 and the message at 9, the marker lands at 8 and they move to 9 and 10.
  // upIndex_ then points at the marker, which removeMarkerAtUpIndex needs.
  if (upIndex_ > 0 && dataArr_[static_cast<size_t>(upIndex_ - 1)]->type() == QvIMRightChatModel::kTypeTime) --upIndex_;
  dataArr_.insert(dataArr_.begin() + upIndex_, QvIMRightChatModel::noticeNewMsgModel());
  reloadList();
  tableView_->scrollRowToVisible(upIndex_);
}

void QvIMChatViewController::downToNewMessageAction() {
  downToNewMessageView_->hide();
  downUnreadCount_ = 0;
  scrollToLastRow();
}

void QvIMChatViewController::viewWillDisappear() {
  isVisible_ = false;
  if (!isViewLoaded() || !upToNewMessageView_) return;
  // Ends the batch; the next message that arrives while not open starts a new one with its own
  // upIndex_ and upHeight_.
  if (markUnRead_) {
    upToNewMessageView_->hide();
    markUnRead_ = false;
    upUnreadCount_ = 0;
  }
  if (markerAt(upIndex_)) {
    removeMarkerAtUpIndex();
    reloadList();
  }
  // A showing bubble means unread messages below, so the list moves to the end now and not when
  // the page appears again.
  if (!downToNewMessageView_->isHidden()) {
    downToNewMessageView_->hide();
    downUnreadCount_ = 0;
    scrollToLastRow();
  }
}

void QvIMChatViewController::viewWillAppear() {
  isVisible_ = true;
  // Name changes made while the page was away only set the flag, so several of them cost one
  // reload.
  if (needReload_) {
    reloadList();
    needReload_ = false;
  }
}

void QvIMChatViewController::viewFrameDidChange() {
  QvMeetingCrtRoomInfoMgr::shared().setChatWidth(view()->width());
  // viewEvents_ exists before setupUI has run, so a frame change can come while there is no list.
  if (!chatScroll_) return;
  setupLayout();
  reloadList();
}

// --- Participants ---

QString QvIMChatViewController::cutName(const std::string& name, int units) {
  const QString text = QString::fromStdString(name);
  // Compares UTF-16 units, not the bytes of name: three Chinese characters are 9 bytes in UTF-8
  // but 3 units. The dots come on top of the limit, so a cut at 16 gives up to 19 units.
  if (text.size() <= units) return text;
  // Counted in UTF-16 units, but never half an emoji or a letter without its marks.
  return QString::fromStdString(
             WdSDKCommonTool::cutName(name, static_cast<size_t>(units), WdSDKCommonTool::NameUnit::kUtf16Units)) +
         QStringLiteral("...");
}

void QvIMChatViewController::updateTableWithNameChanged(const std::string& accountId) {
  view();
  const auto user = QvMeetingManager::shared().userForId(accountId);
  if (!user) return;
  const std::string name = user->name();
  if (chatModel_ && chatModel_->accountId() == accountId) {
    // Only the shown name is cut; the model keeps the full one. The leave state is passed back as
    // it stands, so a rename does not change it.
    showRecipientName(cutName(name, kRecipientNameCut), sendView_->leaveStatu());
    chatModel_->setUserName(name);
  }
  for (const ChatModelPtr& row : dataArr_) {
    if (row->type() == QvIMRightChatModel::kTypeReceived) {
      if (row->fromAccountId() == accountId) {
        row->setFromAccountName(name);
        row->setAvatarLetter(user->avatarLetter());
      }
    } else if (row->type() == QvIMRightChatModel::kTypeOwn) {
      // An own row is matched by its target first; the sender's name is changed only when the
      // target is someone else.
      if (row->targetAccountId() == accountId) row->setTargetAccountName(name);
      else if (row->fromAccountId() == accountId) row->setFromAccountName(name);
    }
  }
  if (isVisible_) reloadList();
  else needReload_ = true;
}

void QvIMChatViewController::rtcUserRemovedWithUser(const std::shared_ptr<QvMUserModel>& user) {
  view();
  if (user && chatModel_ && chatModel_->accountId() == user->userId()) {
    // Read before the reset below drops the controller's hold on the model that has the name.
    const QString name = cutName(chatModel_->userName(), kLeaverNameCut);
    chatModel_.reset();
    showRecipientName(QString::fromUtf8(kChooseText), true);
    privateChatLabel_->hide();
    showNotice(QString::fromUtf8(kLeftFormat).arg(name));
  }
  rtcUserJoinOrExitMeet();
}

void QvIMChatViewController::rtcUserJoinOrExitMeet() { closeChooser(); }
