/*
 * Builds the popover in which the local user picks who a chat message goes to, and the rows it
 * lists. The constructor first turns the participants, the local role and the chat range into two
 * lists and a height, then builds the views from them. Showing it copies the full list into
 * tableArray_, the one array the table reads; a search replaces that array and reloads. A click
 * runs from the row's button through the row's action to the popover's action, after which the
 * popover closes. The recipient to check must be set before showing, because rows read it while
 * they are built.
 */
#include "app/ui/chat/qvim_right_private_chat_popover.h"

#include <QLineEdit>
#include <QPalette>

#include <algorithm>

#include "app/core/qvim_format.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/chat/qvim_chat_input_text_view.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/tracking_area.h"

namespace {

constexpr double kChooserHoverAlpha = 0.08;
constexpr const char* kHostRole = "(主持人)";
constexpr const char* kCoHostRole = "(联席主持人)";

QColor chooserHoverColor() {
  QColor color(Qt::black);
  color.setAlphaF(kChooserHoverAlpha);
  return color;
}

NSLabel* makeLabel(QWidget* parent, const QString& text, double size, const QColor& color) {
  auto* label = new NSLabel(parent);
  label->setText(text);
  label->setFont(platform::ui::systemFont(size));
  label->setTextColor(color);
  label->setDrawsBackground(false);
  return label;
}

// The banner starts without a parent; setupView() gives it one and places it. The label is centred
// by hand: 18 high in a bar of 36 gives y = 9.
QWidget* makeBanner(const char* background, const char* text, const char* textColor) {
  auto* banner = new platform::ui::Box;
  banner->setFillColor(WdSDKCommonTool::colorFromString(background));
  banner->resize(QvIMRightPrivateChatPopover::kContentWidth, QvIMRightPrivateChatPopover::kTopHeight);
  NSLabel* label = makeLabel(banner, QString::fromUtf8(text), 14, WdSDKCommonTool::colorFromString(textColor));
  label->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  label->setGeometry(0, (QvIMRightPrivateChatPopover::kTopHeight - 18) / 2, QvIMRightPrivateChatPopover::kContentWidth, 18);
  return banner;
}

// Splits a text into the units likeMatch() compares, so "?" covers one entry of safeCharacters()
// and not one UTF-16 unit of the QString.
std::vector<QString> characters(const QString& text) {
  std::vector<QString> out;
  for (const std::string& c : safeCharacters(text.toStdString())) out.push_back(QString::fromStdString(c));
  return out;
}

}  // namespace

// --- Row ---

QvIMRightPrivateChatPopoverCell::QvIMRightPrivateChatPopoverCell(QWidget* parent) : QWidget(parent) {
  // The children do not exist yet, and setupLayout() uses them. That is fine here, since Qt holds
  // back the resize event of a widget that is not visible until it is about to be shown.
  resize(kWidth, kHeight);
  setupView();
  trackingArea_ = new platform::ui::TrackingArea(this, QRectF(0, 0, kWidth, kHeight));
  trackingArea_->setOnEnter([this] { mouseEntered(); });
  trackingArea_->setOnExit([this] { mouseExited(); });
}

void QvIMRightPrivateChatPopoverCell::setupView() {
  setupUI();
  setupLayout();
}

void QvIMRightPrivateChatPopoverCell::setupUI() {
  // The other views are children of this box, so the hover tint set on it lies behind them and
  // needs no repainting of the labels.
  bgView_ = new platform::ui::Box(this);
  bgView_->setFillColor(Qt::transparent);
  selectImgIcon_ = new platform::ui::ImageView(bgView_);
  qvim_chrome::showImageNamed(selectImgIcon_, QStringLiteral("qvim_chat_permission_blue"));
  selectImgIcon_->hide();
  auto* avatar = new qvim_chrome::LayerButton(bgView_);
  // Half the side as radius makes the avatar a circle: 24 gives 12.
  avatar->setCornerRadius(kAvatarSize / 2.0);
  userSureNameLabel_ = avatar;
  titleLabel_ = makeLabel(bgView_, QString(), 14, WdSDKCommonTool::colorFromString("000000", 0.86));
  roleLabel_ = makeLabel(bgView_, QString(), 12, QvIMColor::_black046());
  // Created last, so it stacks above its siblings; setupLayout() stretches it over the whole row,
  // which makes the avatar and the labels clickable too.
  clickBtn_ = new platform::ui::Button(bgView_);
  clickBtn_->setAction([this] { privateChatPopoverDidClick(); });
}

// Works from the right edge inwards, since the role mark keeps its full width and the name gets
// what is left. It must run again after a change of text, inset or size.
void QvIMRightPrivateChatPopoverCell::setupLayout() {
  bgView_->setGeometry(rect());
  const int h = height();
  selectImgIcon_->setGeometry(12, (h - 16) / 2, 16, 16);
  userSureNameLabel_->setGeometry(avatarInset_, (h - kAvatarSize) / 2, kAvatarSize, kAvatarSize);
  // Without a role the width is 0, so in a plain row the title runs from 64 to 240 - 12 - 4 = 224,
  // 160 wide. A role mark 80 wide would leave it 80. The clamp below keeps a very wide mark from
  // giving a negative width.
  const int roleWidth = roleLabel_->isHidden() || roleLabel_->text().isEmpty() ? 0 : roleLabel_->sizeHint().width();
  const int roleRight = width() - 12;
  roleLabel_->setGeometry(roleRight - roleWidth, (h - 16) / 2, roleWidth, 16);
  const int titleRight = roleRight - roleWidth - 4;
  titleLabel_->setGeometry(titleInset_, (h - 18) / 2, std::max(0, titleRight - titleInset_), 18);
  clickBtn_->setGeometry(rect());
}

void QvIMRightPrivateChatPopoverCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps the row at the left edge with its fixed width whatever its container does; only the
  // height may vary. The setGeometry() call can bring a nested resize event, which ends there
  // because the width then matches.
  if (pos() != QPoint(0, 0) || width() != kWidth) setGeometry(0, 0, kWidth, height());
  setupLayout();
}

// Fills the row from its model. A null model is stored but leaves the labels as they were.
// isSearchState_ must already be set, since the title inset is chosen from it here.
void QvIMRightPrivateChatPopoverCell::setSendModel(const std::shared_ptr<QvChatSendModel>& model) {
  sendModel_ = model;
  if (!model) return;
  // A model without an account id stands for everyone: it has no avatar, so its title starts at 36
  // instead of 64.
  if (WdSDKCommonTool::isNULL(model->accountId())) {
    titleLabel_->setText(QStringLiteral("所有人"));
    titleInset_ = kEveryoneTitleInset;
    userSureNameLabel_->hide();
  } else {
    // Letter, colour and name come from the live participant, not from the model. If the
    // participant cannot be found, the avatar and name stay blank while the role mark, which the
    // model carries, is still shown.
    if (auto user = QvMeetingManager::shared().userForId(model->accountId())) {
      userSureNameLabel_->setAttributedTitle(platform::ui::AttributedString(
          QString::fromStdString(user->avatarLetter()), platform::ui::systemFont(9), Qt::white, Qt::AlignCenter));
      qvim_chrome::setLayerBackground(userSureNameLabel_, WdSDKCommonTool::colorFromString(user->avatarColorStr()));
      titleLabel_->setText(QString::fromStdString(user->name()));
      titleInset_ = isSearchState_ ? kSearchTitleInset : kTitleInset;
      userSureNameLabel_->show();
    }
    if (WdSDKCommonTool::isNULL(model->roleString())) {
      roleLabel_->setText(QString());
      roleLabel_->hide();
    } else {
      roleLabel_->setText(QString::fromStdString(model->roleString()));
      roleLabel_->show();
    }
  }
  setupLayout();
}

void QvIMRightPrivateChatPopoverCell::setIsSelect(bool select) {
  if (select == isSelect_) return;
  isSelect_ = select;
  selectImgIcon_->setVisible(select);
}

// Moves the avatar to the left edge, where the check mark otherwise stands. The title does not
// follow from here: its inset is picked in setSendModel(), so call this one first.
void QvIMRightPrivateChatPopoverCell::setIsSearchState(bool search) {
  if (search == isSearchState_) return;
  isSearchState_ = search;
  selectImgIcon_->setVisible(!search);
  avatarInset_ = search ? kSearchAvatarInset : kAvatarInset;
  setupLayout();
}

void QvIMRightPrivateChatPopoverCell::privateChatPopoverDidClick() {
  if (privateChatDidSelectAction_) privateChatDidSelectAction_(sendModel_);
}

void QvIMRightPrivateChatPopoverCell::mouseEntered() {
  bgView_->setFillColor(chooserHoverColor());
  platform::ui::setCursor(this, platform::ui::Cursor::kPointingHand);
  // The button lies over the whole row, so it is given the cursor as well as the cell.
  platform::ui::setCursor(clickBtn_, platform::ui::Cursor::kPointingHand);
}

void QvIMRightPrivateChatPopoverCell::mouseExited() {
  bgView_->setFillColor(Qt::transparent);
  platform::ui::setCursor(this, platform::ui::Cursor::kArrow);
  platform::ui::setCursor(clickBtn_, platform::ui::Cursor::kArrow);
}

// --- Chooser ---

std::shared_ptr<QvIMRightPrivateChatPopover> QvIMRightPrivateChatPopover::create() {
  // The constructor is private, which rules out make_shared. The shared owner is required:
  // tableViewViewForRow() calls shared_from_this().
  return std::shared_ptr<QvIMRightPrivateChatPopover>(new QvIMRightPrivateChatPopover());
}

QvIMRightPrivateChatPopover::QvIMRightPrivateChatPopover() {
  setShouldHideAnchor(true);
  // Must come before setupView(), which reads content_ for the top area and currentHeight_ for the
  // sizes.
  configSendListWithMeetingInfo();
  setupView();
}

QvIMRightPrivateChatPopover::~QvIMRightPrivateChatPopover() {
  // The table holds bare pointers to this object as data source and delegate. Both are cleared
  // before the object goes, so that the table cannot call back into it.
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

void QvIMRightPrivateChatPopover::configSendListWithMeetingInfo() {
  currentHeight_ = kMaxHeight;
  QvMeetingManager& manager = QvMeetingManager::shared();
  const auto me = manager.myself();
  // An unknown local user counts as an attendee, so missing data gives the narrower choice.
  // Missing room info is passed on as range 0.
  const bool privileged = me && !me->isAttendee();
  const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  content_ = QvIMChatRange::chooserContent(privileged, info ? info->chatRange() : 0);
  QvChatSendModels full;
  QvChatSendModels search;
  const std::string localId = manager.localUserId();
  for (const auto& user : manager.userSet()) {
    if (!user || user->isSelf() || user->userId() == localId) continue;
    const bool host = user->isInitiator();
    const bool coHost = !host && user->isCoinitiator();
    // Hosts and co-hosts are admitted by one flag, all other participants by the second. Under a
    // range that takes only hosts, a co-host therefore stays in the list and a plain attendee is
    // skipped.
    if ((host || coHost) ? !content_.hostsTaken : !content_.attendeesTaken) continue;
    auto model = std::make_shared<QvChatSendModel>();
    model->setAccountId(user->accountId());
    model->setUserName(user->name());
    if (host) {
      model->setRoleString(kHostRole);
      // A host met later stands before one met earlier.
      full.insert(full.begin(), model);
      search.insert(search.begin(), model);
    } else {
      // A co-host gets a role mark but keeps its place in the participant order; only hosts move
      // to the front.
      if (coHost) model->setRoleString(kCoHostRole);
      full.push_back(model);
      search.push_back(model);
    }
  }
  // Added after the loop, so it ends up above the hosts, which were also inserted at the front. It
  // goes into the full list alone, so a search cannot return it.
  if (content_.everyoneRow) {
    auto everyone = std::make_shared<QvChatSendModel>();
    full.insert(full.begin(), everyone);
  }
  // The list area plus one row height per entry, capped at 240: three rows give 36 * 3 + 44 = 152,
  // six would give 260 and are cut to 240. It has to be computed before full is moved from below.
  if (content_.shrinksToRows)
    currentHeight_ = std::min(static_cast<double>(kRowHeight) * static_cast<double>(full.size()) + kListTop, kMaxHeight);
  originArray_ = std::move(full);
  searchOriginArray_ = std::move(search);
}

void QvIMRightPrivateChatPopover::setupView() {
  auto* content = new platform::ui::Box();
  const int height = static_cast<int>(currentHeight_);
  content->resize(kContentWidth, height);
  content->setFillColor(Qt::white);
  setContentView(content);
  setContentSize(QSizeF(kContentWidth, currentHeight_));
  QWidget* top = nullptr;
  switch (content_.top) {
    case QvIMChatRange::ChooserContent::Top::kSearchBar: top = topSearchView(); break;
    case QvIMChatRange::ChooserContent::Top::kPublicOnlyBanner: top = chatToAllView(); break;
    case QvIMChatRange::ChooserContent::Top::kHostsOnlyBanner: top = chatToHostView(); break;
    case QvIMChatRange::ChooserContent::Top::kNothing: break;
  }
  // At most one top view is attached. With none, the list still starts at kListTop.
  if (top) {
    top->setParent(content);
    top->setGeometry(0, 0, kContentWidth, kTopHeight);
  }
  privateChatScroll()->setParent(content);
  layoutDocument();
  // Only a chooser with a search bar gets the empty view. It covers the area below the bar and is
  // hidden explicitly, so that it does not appear together with its parent.
  if (content_.top == QvIMChatRange::ChooserContent::Top::kSearchBar) {
    emptyView()->setParent(content);
    emptyView_->setGeometry(0, kListTop, kContentWidth, std::max(0, height - kListTop));
    emptyView_->raise();
    emptyView_->hide();
  }
  setBehavior(Behavior::kTransient);
  setLightAppearance(true);
}

// The header, when there is one, heads the list as a table header does: the
// rows scroll below it.
void QvIMRightPrivateChatPopover::layoutDocument() {
  // With a header the rows start at 44 + 22 = 66, which leaves 174 of 240; without one they start
  // at 44 and have 196.
  const int height = static_cast<int>(currentHeight_);
  int listTop = kListTop;
  if (tableHeaderView_) {
    tableHeaderView_->setParent(contentView());
    tableHeaderView_->setGeometry(0, kListTop, kContentWidth, kHeaderHeight);
    // Needed on each pass: Qt hides a widget when its parent changes, and setTableHeaderView()
    // hides a header it takes away.
    tableHeaderView_->show();
    listTop += kHeaderHeight;
  }
  privateChatScroll()->setGeometry(0, listTop, kContentWidth, std::max(0, height - listTop));
}

// The old header is only hidden, since headView() hands out the same widget for the next search.
// Rows take their layout from tableHeaderView_ while they are built, so callers reload the table
// after this.
void QvIMRightPrivateChatPopover::setTableHeaderView(QWidget* header) {
  if (header == tableHeaderView_) return;
  if (tableHeaderView_) tableHeaderView_->hide();
  tableHeaderView_ = header;
  layoutDocument();
}

QWidget* QvIMRightPrivateChatPopover::topSearchView() {
  if (!topSearchView_) {
    auto* bar = new platform::ui::Box;
    bar->resize(kContentWidth, kTopHeight);
    auto* icon = new platform::ui::ImageView(bar);
    qvim_chrome::showImageNamed(icon, QStringLiteral("qvim_right_search"));
    icon->setGeometry(12, (kTopHeight - 12) / 2, 12, 12);
    searchDelBtn()->setParent(bar);
    // Placed before the text field, whose width is derived from this x: 240 - 8 - 28 = 204, so the
    // field runs from 28 for 204 - 8 - 28 = 168.
    searchDelBtn_->setGeometry(kContentWidth - 8 - 28, (kTopHeight - 28) / 2, 28, 28);
    searchDelBtn_->hide();
    searchTextField()->setParent(bar);
    const int fieldX = 12 + 12 + 4;
    searchTextField_->setGeometry(fieldX, (kTopHeight - 16) / 2, searchDelBtn_->x() - 8 - fieldX, 16);
    auto* line = new platform::ui::Box(bar);
    line->setFillColor(WdSDKCommonTool::colorFromString("000000", 0.08));
    line->setGeometry(0, kTopHeight - 1, kContentWidth, 1);
    topSearchView_ = bar;
  }
  return topSearchView_;
}

QLineEdit* QvIMRightPrivateChatPopover::searchTextField() {
  if (!searchTextField_) {
    searchTextField_ = new QLineEdit;
    searchTextField_->setPlaceholderText(QStringLiteral("搜索成员"));
    searchTextField_->setFrame(false);
    searchTextField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    searchTextField_->setFont(platform::ui::systemFont(12));
    QPalette palette = searchTextField_->palette();
    palette.setColor(QPalette::Text, WdSDKCommonTool::colorFromString("000000", 0.6));
    palette.setColor(QPalette::Base, Qt::transparent);
    searchTextField_->setPalette(palette);
    // textEdited fires for the user's typing but not for setText(), so code that sets the text can
    // do so without re-entering the handler and has to run the filter itself.
    QObject::connect(searchTextField_, &QLineEdit::textEdited, searchTextField_, [this] { controlTextDidChange(); });
  }
  return searchTextField_;
}

platform::ui::Button* QvIMRightPrivateChatPopover::searchDelBtn() {
  if (!searchDelBtn_) {
    searchDelBtn_ = new platform::ui::Button;
    searchDelBtn_->setImage(platform::ui::imageNamed(QStringLiteral("qvim_search_delete")));
    searchDelBtn_->setProperty(qvim_chrome::kImageNameProperty, QStringLiteral("qvim_search_delete"));
    searchDelBtn_->setAction([this] { searchDelDidClick(); });
  }
  return searchDelBtn_;
}

QWidget* QvIMRightPrivateChatPopover::chatToAllView() {
  if (!chatToAllView_) chatToAllView_ = makeBanner("E8EFFF", "仅允许 公开聊天", "1E64FF");
  return chatToAllView_;
}

QWidget* QvIMRightPrivateChatPopover::chatToHostView() {
  if (!chatToHostView_) chatToHostView_ = makeBanner("FFF1E5", "仅允许 私聊主持人", "FF7700");
  return chatToHostView_;
}

platform::ui::ScrollView* QvIMRightPrivateChatPopover::privateChatScroll() {
  if (!privateChatScroll_) {
    privateChatScroll_ = new platform::ui::ScrollView;
    privateChatScroll_->setDocumentView(tableView());
  }
  return privateChatScroll_;
}

platform::ui::TableView* QvIMRightPrivateChatPopover::tableView() {
  if (!tableView_) {
    tableView_ = new platform::ui::TableView;
    tableView_->setRowHeight(kRowHeight);
    // This may run inside the constructor, before a shared owner exists. tableArray_ is still
    // empty then, so no row is built and shared_from_this() is not reached.
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
  }
  return tableView_;
}

QWidget* QvIMRightPrivateChatPopover::headView() {
  if (!headView_) {
    headView_ = new QWidget;
    headView_->resize(kContentWidth, kHeaderHeight);
    NSLabel* label = makeLabel(headView_, QStringLiteral("搜索结果"), 12, QvIMColor::_black046());
    label->setGeometry(12, kHeaderHeight - 14, kContentWidth - 12, 14);
  }
  return headView_;
}

QWidget* QvIMRightPrivateChatPopover::emptyView() {
  if (!emptyView_) {
    auto* view = new platform::ui::Box;
    view->setFillColor(Qt::white);
    NSLabel* label = makeLabel(view, QStringLiteral("未搜索到相关成员"), 14, QvIMColor::_black046());
    label->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setGeometry(0, 40, kContentWidth, 18);
    emptyView_ = view;
  }
  return emptyView_;
}

std::vector<QvIMRightPrivateChatPopoverCell*> QvIMRightPrivateChatPopover::rowViews() const {
  std::vector<QvIMRightPrivateChatPopoverCell*> cells;
  // Reads the member and not tableView(), so asking for the rows does not create a table.
  if (!tableView_) return cells;
  for (int64_t row = 0; row < tableView_->numberOfRows(); ++row) {
    QWidget* view = tableView_->viewAtRow(row);
    // viewAtRow() yields the plain container made in tableViewViewForRow(), with the cell as its
    // child. Rows without a view are left out, so an index here need not be the table's row
    // number.
    if (auto* cell = view ? view->findChild<QvIMRightPrivateChatPopoverCell*>() : nullptr) cells.push_back(cell);
  }
  return cells;
}

int64_t QvIMRightPrivateChatPopover::numberOfRowsInTableView(platform::ui::TableView&) {
  return static_cast<int64_t>(tableArray_.size());
}

QWidget* QvIMRightPrivateChatPopover::tableViewViewForRow(platform::ui::TableView&, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(tableArray_.size())) return nullptr;
  const auto& model = tableArray_[static_cast<size_t>(row)];
  auto* rowView = new QWidget;
  rowView->resize(kContentWidth, kRowHeight);
  auto* cell = new QvIMRightPrivateChatPopoverCell(rowView);
  cell->setObjectName(QStringLiteral("QvIMRightPrivateChatPopoverCell"));
  // A weak reference, because the popover's own rows hold this action and a strong one could keep
  // it alive in a cycle. Locking it keeps the popover alive through the callback and close(), even
  // if the callback drops the last outside owner.
  std::weak_ptr<Popover> weak = shared_from_this();
  cell->setPrivateChatDidSelectAction([this, weak](const std::shared_ptr<QvChatSendModel>& chosen) {
    auto self = weak.lock();
    if (!self) return;
    if (didSelectPrivateAttendeeAction_) didSelectPrivateAttendeeAction_(chosen);
    close();
  });
  // Set before the model, as setSendModel() picks the title inset by it. A header on display is
  // what marks the rows as search results.
  cell->setIsSearchState(tableHeaderView_ != nullptr);
  // Compared by account id, so a different model object for the same recipient is checked as well.
  // Without a current model no row is checked.
  cell->setIsSelect(currentModel_ && model->accountId() == currentModel_->accountId());
  cell->setSendModel(model);
  return rowView;
}

void QvIMRightPrivateChatPopover::showWithView(QWidget* view) {
  // An empty list means the user may write to nobody, so nothing opens. Otherwise the full list is
  // restored and loaded before the popover appears.
  if (originArray_.empty()) return;
  tableArray_ = originArray_;
  tableView()->reloadData();
  showRelativeToRect(QRectF(), view, platform::ui::RectEdge::kMinY);
}

void QvIMRightPrivateChatPopover::controlTextDidChange() {
  QLineEdit* field = searchTextField();
  // The limit counts UTF-16 units, as QString::size() does. Writing the shortened text back does
  // not emit textEdited, so this handler is not called again.
  if (field->text().size() > kSearchMaxLength) {
    field->setText(QvIMChatInputTextView::leadingCharacters(field->text(), kSearchMaxLength));
  }
  // Trimmed for the filter only; the field keeps the spaces. Typing "  an " searches for "an", and
  // spaces alone leave the clear button hidden and the full list in place.
  const QString trimmed = field->text().trimmed();
  searchDelBtn()->setVisible(!WdSDKCommonTool::isNULL(trimmed.toStdString()));
  filterTableWithText(trimmed);
}

void QvIMRightPrivateChatPopover::filterTableWithText(const QString& text) {
  if (WdSDKCommonTool::isNULL(text.toStdString())) {
    setTableHeaderView(nullptr);
    tableArray_ = originArray_;
  } else {
    // Makes it a search for a part of the name: "an" becomes "*an*". Wildcards typed by the user
    // keep working inside, so "*" becomes "***" and still finds every participant.
    const QString pattern = QStringLiteral("*") + text + QStringLiteral("*");
    QvChatSendModels found;
    for (const auto& model : searchOriginArray_) {
      if (likeMatch(QString::fromStdString(model->userName()), pattern)) found.push_back(model);
    }
    tableArray_ = std::move(found);
    // A search without matches leaves the header as it is, shown or not. The header has to be
    // settled before reloadData() below, since the new rows ask for it.
    if (!tableArray_.empty()) setTableHeaderView(headView());
  }
  // The member is tested directly because choosers without a search bar have no empty view and
  // should not create one here.
  if (emptyView_) emptyView_->setVisible(tableArray_.empty());
  tableView()->reloadData();
}

void QvIMRightPrivateChatPopover::searchDelDidClick() {
  // Does not emit textEdited, hence the explicit filter call at the end, which puts the full list
  // back and reloads.
  searchTextField()->setText(QString());
  setTableHeaderView(nullptr);
  searchDelBtn()->hide();
  filterTableWithText(QString());
}

bool QvIMRightPrivateChatPopover::likeMatch(const QString& text, const QString& pattern) {
  const std::vector<QString> s = characters(text);
  const std::vector<QString> p = characters(pattern);
  // Iterative wildcard match with one backtrack point for the last "*".
  size_t si = 0, pi = 0, star = std::string::npos, mark = 0;
  // For "Banana" and "*an*": the star first covers nothing, "a" fails against "B", so the star
  // takes "B" and "an" matches at index 1. The last star then takes the rest, and both ends are
  // reached.
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == QLatin1String("?") || p[pi] == s[si])) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == QLatin1String("*")) {
      // Remembers the star and where its share of the text begins; it starts by covering nothing.
      // An earlier star can be forgotten, because letting it take more could not make a match that
      // the later one misses.
      star = pi++;
      mark = si;
    } else if (star != std::string::npos) {
      // Mismatch after a star: let the star cover one more character and try the rest of the
      // pattern again from there. mark grows each time, so the loop ends.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == QLatin1String("*")) ++pi;
  // The text is used up, so it matches only if nothing but stars was left in the pattern; an empty
  // text thus matches a pattern of stars.
  return pi == p.size();
}
