/*
 * Runs a tabbed side panel that moves one set of buttons and pages in and out of a strip and a
 * content area. collectionArray_ lists the tabs now in the strip and topIndex_ holds the selected
 * type; strip layout and page visibility are worked out again from these two. Opening goes from
 * reloadTopStackWithType through installPage to dealWithTapIndex, which rebuilds the strip and
 * then switches pages; singlePopAction undoes this and selects a remaining tab. Buttons and pages
 * stay in members after their tab leaves, so reopening finds the same objects. The bar exists only
 * once the view is loaded, which is why several methods begin with a bare view() call.
 */
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/attendees/qvim_attendee_view_controller.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"
#include "app/ui/video_layout/menus/qvim_icon_pop_menu.h"
#include "app/ui/window_chrome/qvim_community_top_button.h"
#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/scroll_view.h"

#include <QDebug>
#include <QEvent>

#include <algorithm>

namespace qvim_right_community {
namespace {

// The attendee page refreshes only while it is on screen: its view showing
// or hiding (in the panel or in a window of its own) tells it.
class PageAppearance final : public QObject {
 public:
  // The view is the QObject parent, so the filter is deleted with it. The page is held weakly, so
  // the filter never keeps it alive.
  PageAppearance(QWidget* view, std::weak_ptr<QvIMAttendeeViewController> page)
      : QObject(view), page_(std::move(page)) {
    view->installEventFilter(this);
  }

 protected:
  // Returns false on every path, so the view still handles its own show and hide events after the
  // page has been told.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
    // The view can outlive its controller, for instance while a window still holds it; then there
    // is no one to tell.
    if (auto page = page_.lock()) {
      if (event->type() == QEvent::Show) {
        page->viewWillAppear();
      } else {
        page->viewWillDisappear();
      }
    }
    return false;
  }

 private:
  std::weak_ptr<QvIMAttendeeViewController> page_;
};

void log(const char* text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// Logs the start and the end of a forwarding.
class LoggedForward {
 public:
  // Logs from the constructor and the destructor, so the end line is written on every way out of
  // the forwarding method, early returns included.
  explicit LoggedForward(const char* name) : name_(name) {
    log(("[mac-rtc] 右侧社区 - " + name_ + " 开始").c_str());
  }
  ~LoggedForward() { log(("[mac-rtc] 右侧社区 - " + name_ + " 结束").c_str()); }
  // A copy would log a second end line for a single start.
  LoggedForward(const LoggedForward&) = delete;
  LoggedForward& operator=(const LoggedForward&) = delete;

 private:
  std::string name_;
};

}  // namespace
}  // namespace qvim_right_community

namespace rc = qvim_right_community;

// The constructor is protected, so std::make_shared cannot reach it. Going through here also puts
// the object in a shared_ptr from the start, which weakSelf() and singlePopAction() rely on.
std::shared_ptr<QvIMRightCommunityViewController> QvIMRightCommunityViewController::create() {
  return std::shared_ptr<QvIMRightCommunityViewController>(new QvIMRightCommunityViewController);
}

QvIMRightCommunityViewController::QvIMRightCommunityViewController() = default;

QvIMRightCommunityViewController::~QvIMRightCommunityViewController() {
  // The collection view holds this object as data source and delegate by raw pointer, so both are
  // cleared before the object is gone. The pointer is null when the view was never loaded.
  if (topCollection_) {
    topCollection_->setDataSource(nullptr);
    topCollection_->setDelegate(nullptr);
  }
  // An open menu is held by its popover and not by the panel, so it has to be dismissed explicitly
  // here.
  if (auto menu = topPopCtrl_.lock()) menu->dismissSelf();
  qInfo().noquote() << QString::fromLatin1(kLogDealloc);
}

// shared_from_this() gives the base controller type, hence the cast. It needs a live shared owner,
// so don't call this from the constructor or the destructor.
std::weak_ptr<QvIMRightCommunityViewController> QvIMRightCommunityViewController::weakSelf() {
  return std::static_pointer_cast<QvIMRightCommunityViewController>(shared_from_this());
}

QWidget* QvIMRightCommunityViewController::loadView() {
  auto* root = new platform::ui::Box;
  root->setFillColor(Qt::white);
  return root;
}

void QvIMRightCommunityViewController::viewDidLoad() {
  QWidget* root = view();

  topView_ = new platform::ui::Box(root);
  topView_->setFillColor(Qt::white);
  topView_->setShadow(QColor::fromRgbF(0, 0, 0, kTopShadowAlpha), QPointF(0, 0), kTopShadowBlur);
  // The layout callbacks capture a QPointer, which turns null when the box is deleted, so a late
  // resize does not touch a dead widget.
  QPointer<QWidget> bar = topView_;
  platform::ui::followSuperview(topView_, root, [bar, root] {
    if (bar) bar->setGeometry(0, 0, root->width(), kTopHeight);
  });

  topScroll_ = new platform::ui::ScrollView(topView_);
  platform::ui::pinToEdges(topScroll_, topView_);
  topCollection_ = new platform::ui::CollectionView;
  topCollection_->setMinimumLineSpacing(0);
  topCollection_->setMinimumInteritemSpacing(0);
  topCollection_->setSectionInset(QMarginsF());
  topCollection_->setAutoFillBackground(false);
  topCollection_->registerItemClass(QString::fromLatin1(QvIMRightTopCollectionItem::kIdentifier),
                                    [] { return std::make_shared<QvIMRightTopCollectionItem>(); });
  topCollection_->resize(kPanelWidth, kTopHeight);
  topScroll_->setDocumentView(topCollection_);
  // Data source and delegate are set only after the item class is registered, so a request for
  // items can already be served.
  topCollection_->setDataSource(this);
  topCollection_->setDelegate(this);

  auto* line = new platform::ui::Box(topView_);
  line->setFillColor(WdSDKCommonTool::colorFromString(kTopLineColor));
  QPointer<QWidget> lineView = line;
  platform::ui::followSuperview(line, topView_, [lineView, bar] {
    if (lineView && bar) lineView->setGeometry(0, 0, bar->width(), 1);
  });
  topLine_ = line;

  auto* slide = new platform::ui::Box(topView_);
  slide->setFillColor(WdSDKCommonTool::colorFromString(kSlideColor));
  // Sits on the bottom row of the bar, y = 32 - 1 = 31, with zero width until dealWithTapIndex
  // gives it the size of a tab.
  slide->setGeometry(0, kTopHeight - kSlideHeight, 0, kSlideHeight);
  slide->hide();
  slideView_ = slide;
}

// --- Pages and tabs, made on first use ---

std::shared_ptr<QvIMSubtitleViewController> QvIMRightCommunityViewController::subtitleCtrl() {
  if (!subtitleCtrl_) subtitleCtrl_ = std::make_shared<QvIMSubtitleViewController>();
  return subtitleCtrl_;
}

std::shared_ptr<QvIMAttendeeViewController> QvIMRightCommunityViewController::attendeeCtrl() {
  if (!attendeeCtrl_) {
    attendeeCtrl_ = QvIMAttendeeViewController::create();
    // The actions are bound before the view is asked for on the next line, so the page already has
    // its handlers when its view is built.
    bindAttendeeActions(*attendeeCtrl_);
    // Not a leak: the filter makes itself a child of the page's view. The view() call here also
    // loads that view as soon as the controller is made.
    new rc::PageAppearance(attendeeCtrl_->view(), attendeeCtrl_);
  }
  return attendeeCtrl_;
}

// Virtual so that a subclass can supply another chat page; chatCtrl() calls it once and keeps the
// result.
std::shared_ptr<QvIMChatViewController> QvIMRightCommunityViewController::makeChatCtrl() {
  return std::make_shared<QvIMChatViewController>();
}

std::shared_ptr<QvIMChatViewController> QvIMRightCommunityViewController::chatCtrl() {
  if (!chatCtrl_) chatCtrl_ = makeChatCtrl();
  return chatCtrl_;
}

QvIMCommunityTopButton* QvIMRightCommunityViewController::subtitleBtn() {
  // The member is a QPointer, so a button deleted together with the bar reads as null and is made
  // again here. The divider flag is only a starting value, since the strip sets it by position on
  // each reload.
  if (!subtitleBtn_) subtitleBtn_ = makeTopButton(kTypeSubtitle, QString::fromUtf8(kSubtitleTitle), false);
  return subtitleBtn_;
}

QvIMCommunityTopButton* QvIMRightCommunityViewController::attendeeBtn() {
  if (!attendeeBtn_) attendeeBtn_ = makeTopButton(kTypeAttendee, attendeeTitle(), false);
  return attendeeBtn_;
}

QvIMCommunityTopButton* QvIMRightCommunityViewController::chatBtn() {
  if (!chatBtn_) chatBtn_ = makeTopButton(kTypeChat, QString::fromUtf8(kChatTitle), true);
  return chatBtn_;
}

QString QvIMRightCommunityViewController::attendeeTitle() const {
  // Reads the size of the user set at the moment of the call, so 5 users give "成员·5". The button
  // does not follow later changes; attendeeCountChangeAction sets the title again.
  return QString::fromUtf8(kAttendeeTitleFormat).arg(static_cast<qulonglong>(QvMeetingManager::shared().userSet().size()));
}

QvIMCommunityTopButton* QvIMRightCommunityViewController::makeTopButton(uint64_t type, const QString& title,
                                                                        bool showLine) {
  // Tabs out of the bar wait, hidden, in the bar's view, which they die with.
  view();
  auto* button = new QvIMCommunityTopButton(showLine, topView_);
  button->hide();
  button->setTitle(title);
  button->setType(static_cast<int64_t>(type));
  // The button belongs to the panel's own view, so a strong pointer in its actions would make the
  // panel keep itself alive.
  const std::weak_ptr<QvIMRightCommunityViewController> weak = weakSelf();
  button->setTapAction([weak, type] {
    if (auto self = weak.lock()) self->dealWithTapIndex(type);
  });
  button->setShowPopViewAction([weak, type](QWidget* anchor) {
    if (auto self = weak.lock()) self->dealWithPopAction(type, anchor);
  });
  return button;
}

// Looks up without creating: null means the tab was never made or has been deleted. The closing
// paths depend on this, so that closing a tab cannot build one.
QvIMCommunityTopButton* QvIMRightCommunityViewController::buttonOfType(uint64_t type) const {
  switch (type) {
    case kTypeSubtitle:
      return subtitleBtn_;
    case kTypeAttendee:
      return attendeeBtn_;
    case kTypeChat:
      return chatBtn_;
    default:
      return nullptr;
  }
}

// The lookup counterpart of pageOfTypeMaking: returns null for a page not made yet. Use it
// wherever a page must not come into being as a side effect.
platform::ui::ViewController* QvIMRightCommunityViewController::pageOfType(uint64_t type) const {
  switch (type) {
    case kTypeSubtitle:
      return subtitleCtrl_.get();
    case kTypeAttendee:
      return attendeeCtrl_.get();
    case kTypeChat:
      return chatCtrl_.get();
    default:
      return nullptr;
  }
}

std::shared_ptr<platform::ui::ViewController> QvIMRightCommunityViewController::pageOfTypeMaking(uint64_t type) {
  switch (type) {
    case kTypeSubtitle:
      return subtitleCtrl();
    case kTypeAttendee:
      return attendeeCtrl();
    case kTypeChat:
      return chatCtrl();
    default:
      return nullptr;
  }
}

// Accepts null, so callers can pass the button members directly before the tabs are made.
bool QvIMRightCommunityViewController::inBar(const QvIMCommunityTopButton* button) const {
  return button && std::find(collectionArray_.begin(), collectionArray_.end(), button) != collectionArray_.end();
}

bool QvIMRightCommunityViewController::pageShown(const platform::ui::ViewController* page) const {
  // isHidden() reports the page's own hidden flag and not that of its parents, so a selected page
  // still counts as shown while the whole panel is hidden. The casts are there because view() is
  // not const.
  return page && const_cast<platform::ui::ViewController*>(page)->view() &&
         !const_cast<platform::ui::ViewController*>(page)->view()->isHidden();
}

bool QvIMRightCommunityViewController::checkSubtitleIsExistTop() const { return inBar(subtitleBtn_); }

bool QvIMRightCommunityViewController::checkChatIsOpen() const { return inBar(chatBtn_) && pageShown(chatCtrl_.get()); }

bool QvIMRightCommunityViewController::checkAttendeeIsOpen() const {
  return inBar(attendeeBtn_) && pageShown(attendeeCtrl_.get());
}

bool QvIMRightCommunityViewController::isShowWaitRoom() const {
  return attendeeCtrl_ && attendeeCtrl_->waitSelectIdx() == QvIMAttendeeViewController::kTabWaitRoom;
}

// --- Opening, selecting, closing ---

void QvIMRightCommunityViewController::reloadTopStackWithType(uint64_t type) {
  // Only the three pages exist; anything else would select in an empty bar.
  if (type > kTypeChat) return;
  view();
  QvIMCommunityTopButton* button = nullptr;
  switch (type) {
    case kTypeChat:
      // Chat is last in the order, so appending is enough.
      button = chatBtn();
      if (!inBar(button)) collectionArray_.push_back(button);
      break;
    case kTypeAttendee:
      button = attendeeBtn();
      if (!inBar(button)) {
        // The attendee tab goes right after the transcript tab, or first without it. With
        // transcript and chat in the bar it is inserted at 1, giving transcript, attendees, chat.
        const auto at = collectionArray_.begin() + (inBar(subtitleBtn_) ? 1 : 0);
        collectionArray_.insert(at, button);
      }
      break;
    default:
      button = subtitleBtn();
      if (!inBar(button)) collectionArray_.insert(collectionArray_.begin(), button);
      break;
  }
  // The page must be made and installed before the selection: dealWithTapIndex only looks pages
  // up, and setParent() inside installPage leaves the view hidden until it is selected.
  installPage(pageOfTypeMaking(type));
  dealWithTapIndex(type);
}

void QvIMRightCommunityViewController::installPage(const std::shared_ptr<platform::ui::ViewController>& page) {
  QWidget* root = view();
  QWidget* pageView = page->view();
  // Already in place, so a repeated open only selects. Both checks matter: a page popped out
  // earlier may have kept its controller link or its view parent, but not both.
  if (pageView->parentWidget() == root && page->parentViewController() == this) return;
  addChildViewController(page);
  platform::ui::detachFromSuperview(pageView);
  pageView->setParent(root);
  // Keeps the page below the bar in stacking order, so the bar's shadow falls on it. stackUnder()
  // works only between siblings, so setParent() has to come first.
  pageView->stackUnder(topView_);
  QPointer<QWidget> shown = pageView;
  platform::ui::followSuperview(pageView, root, [shown, root] {
    // The page fills what the bar leaves: a root 600 high gives it 568. A root lower than 32 gives
    // height 0 instead of a negative one.
    if (shown) shown->setGeometry(0, kTopHeight, root->width(), std::max(0, root->height() - kTopHeight));
  });
}

void QvIMRightCommunityViewController::uninstallPage(platform::ui::ViewController* page) {
  if (!page) return;
  // Checking isViewLoaded() first avoids building a view only to remove it. A view that now sits
  // in another window has a different parent and is left there.
  if (page->isViewLoaded() && page->view()->parentWidget() == view()) platform::ui::detachFromSuperview(page->view());
  if (page->parentViewController() == this) page->removeFromParentViewController();
}

void QvIMRightCommunityViewController::dealWithTapIndex(uint64_t type) {
  view();
  const size_t n = collectionArray_.size();
  // Nothing to select, and no width to share out.
  if (n == 0) return;
  // The marker under the selected tab is only useful with two or more tabs.
  slideView_->setHidden(n < 2);
  size_t index = 0;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<uint64_t>(collectionArray_[i]->type()) == type) {
      index = i;
      break;
    }
  }
  // Tabs share the width equally, and the marker follows the position in the bar, not the type
  // number. With only attendees and chat, width is 360 / 2 = 180 and chat, type 2, is at position
  // 1, so the marker starts at x = 180.
  const int width = kPanelWidth / static_cast<int>(n);
  slideView_->setGeometry(static_cast<int>(index) * width, kTopHeight - kSlideHeight, width, kSlideHeight);
  // Has to be set before the strip reloads, because collectionViewItemForIndexPath compares each
  // button's type with it to mark the selected one.
  topIndex_ = type;
  reloadTopStrip();
  configThreeViewWithIndex(type);
}

void QvIMRightCommunityViewController::reloadTopStrip() {
  view();
  // The reload lets go of the old items' views: the tabs wait in the bar
  // meanwhile, so none goes with them.
  for (QvIMCommunityTopButton* button : {subtitleBtn_.data(), attendeeBtn_.data(), chatBtn_.data()}) {
    if (!button || button->parentWidget() == topView_) continue;
    // Also drops the edges it kept to its old item.
    platform::ui::detachFromSuperview(button);
    // setParent() also hides the button. Tabs still in the bar are shown again when the reload
    // asks for their items; one that was taken out stays hidden here.
    button->setParent(topView_);
  }
  const size_t n = collectionArray_.size();
  // Skipped for an empty bar to avoid dividing by zero. The reload below still runs, so the last
  // tab disappears from the strip.
  if (n > 0) topCollection_->setItemSize(QSizeF(kPanelWidth / static_cast<int>(n), kTopHeight));
  topCollection_->reloadData();
  // The tabs take their own clicks (title and menu button).
  for (size_t i = 0; i < n; ++i) {
    if (auto* item = topCollection_->itemAtIndexPath({0, static_cast<int64_t>(i)})) {
      // While this attribute is set, Qt withholds mouse events from the holder's children as well,
      // so the button inside would get no clicks.
      item->view()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
  }
}

int64_t QvIMRightCommunityViewController::collectionViewNumberOfItemsInSection(platform::ui::CollectionView&, int64_t) {
  return static_cast<int64_t>(collectionArray_.size());
}

std::shared_ptr<platform::ui::CollectionViewItem> QvIMRightCommunityViewController::collectionViewItemForIndexPath(
    platform::ui::CollectionView& strip, const platform::ui::IndexPath& path) {
  auto item = strip.makeItemWithIdentifier(QString::fromLatin1(QvIMRightTopCollectionItem::kIdentifier), path);
  if (!item || path.item < 0 || path.item >= static_cast<int64_t>(collectionArray_.size())) return item;
  QWidget* holder = item->view();
  // Clears what a reused holder may still contain. reloadTopStrip has moved the tabs to the bar
  // beforehand, so they are not among these children.
  for (QWidget* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    platform::ui::removeFromSuperview(child);
  }
  QvIMCommunityTopButton* button = collectionArray_[static_cast<size_t>(path.item)];
  button->setIsSelect(static_cast<uint64_t>(button->type()) == topIndex_);
  // The divider stands between tabs, so the first one has none whatever its type. This overrides
  // the value given when the button was made.
  button->setShowLine(path.item > 0);
  button->setParent(holder);
  platform::ui::pinToEdges(button, holder);
  // Needed after setParent(), which leaves a widget hidden.
  button->show();
  return item;
}

void QvIMRightCommunityViewController::configThreeViewWithIndex(uint64_t type) {
  struct Page {
    uint64_t type;
    QvIMCommunityTopButton* button;
    platform::ui::ViewController* page;
  };
  const Page pages[] = {{kTypeSubtitle, subtitleBtn_, subtitleCtrl_.get()},
                        {kTypeAttendee, attendeeBtn_, attendeeCtrl_.get()},
                        {kTypeChat, chatBtn_, chatCtrl_.get()}};
  if (type > kTypeChat) return;
  for (const Page& one : pages) {
    // Pages whose tab is not in the bar are skipped, because such a page may be showing in a
    // window of its own and must not be hidden by a selection here.
    if (one.type == type || !inBar(one.button) || !one.page) continue;
    one.page->view()->hide();
  }
  // Selecting chat counts as reading it: the badge is cleared first and the owner's callback runs
  // last, when the page is already showing.
  if (type == kTypeChat) chatBtn()->setNoReadNum(0);
  if (platform::ui::ViewController* chosen = pageOfType(type)) chosen->view()->show();
  if (type == kTypeChat && clearNoReadMsgBlock_) {
    // Calls a copy, so the callback may replace or clear the stored one while it runs.
    auto block = clearNoReadMsgBlock_;
    block();
  }
}

bool QvIMRightCommunityViewController::takeOutTab(QvIMCommunityTopButton* button) {
  const auto at = std::find(collectionArray_.begin(), collectionArray_.end(), button);
  if (at == collectionArray_.end()) return false;
  collectionArray_.erase(at);
  // slideView_ exists by now: a button can only be in the bar after makeTopButton has loaded the
  // view.
  if (collectionArray_.size() < 2) slideView_->hide();
  return true;
}

void QvIMRightCommunityViewController::singlePopAction(uint64_t type, bool show) {
  QvIMCommunityTopButton* button = buttonOfType(type);
  platform::ui::ViewController* page = pageOfType(type);
  // A type whose tab or page was never made has nothing to close. Unknown types end here too, as
  // both lookups give null.
  if (!button || !page) return;
  // The delegate may let go of the panel.
  const auto keep = shared_from_this();
  // Tab and page leave before anything else is selected, so the new selection sees only the
  // remaining tabs and does not touch the departing page.
  takeOutTab(button);
  uninstallPage(page);
  if (!collectionArray_.empty()) {
    // Closing the selected tab selects the last one left; closing another keeps the selection and
    // only lays the strip out again. With all three open and attendees selected, closing attendees
    // selects chat, while closing the transcript keeps attendees and widens the tabs from 120 to
    // 180.
    dealWithTapIndex(type == topIndex_ ? static_cast<uint64_t>(collectionArray_.back()->type()) : topIndex_);
  } else {
    // dealWithTapIndex returns early on an empty bar, so the strip has to be emptied here.
    reloadTopStrip();
    hideRightCtrl();
  }
  if (show) {
    // Told last, when the page has no parent view or controller in the panel, so the owner can
    // place it elsewhere at once. The page stays alive through the panel's member, which the local
    // pointer above protects.
    if (auto delegate = communityDelegate_.lock()) delegate->qvInMeetingCtrlSingleWith(page->shared_from_this(), type);
  }
}

void QvIMRightCommunityViewController::closeTopButtonWithType(uint64_t type) { singlePopAction(type, false); }

void QvIMRightCommunityViewController::removeTopButtonWithType(uint64_t type) {
  if (type > kTypeChat) return;
  view();
  if (QvIMCommunityTopButton* button = buttonOfType(type)) {
    // The bar shows what is left; nothing is selected anew.
    if (takeOutTab(button)) reloadTopStrip();
  }
  // Runs even when the tab was not in the bar; uninstallPage ignores null and anything not
  // attached to this panel. topIndex_ keeps its value.
  uninstallPage(pageOfType(type));
}

void QvIMRightCommunityViewController::hideRightCtrl() {
  if (auto delegate = communityDelegate_.lock()) delegate->qvInMeetingCtrlHideRightCtrl();
}

// --- Tab menu ---

void QvIMRightCommunityViewController::dealWithPopAction(uint64_t type, QWidget* anchor) {
  // The weak pointer locks as long as a menu is alive, so a second request is ignored until the
  // first menu is gone.
  if (topPopCtrl_.lock()) return;
  // The order is fixed: the select action below tells the entries apart by row number, 0 to close
  // and 1 to pop out.
  QvIMRightPopMenuItems items{
      std::make_shared<QvIMRightPopMenuItem>(QString::fromUtf8(kMenuClose), QString::fromLatin1(kMenuCloseImage)),
      std::make_shared<QvIMRightPopMenuItem>(QString::fromUtf8(kMenuSingle), QString::fromLatin1(kMenuSingleImage))};
  // Height follows the number of entries: 2 * 32 + 16 = 80 for these two.
  const QSizeF size(kMenuWidth, static_cast<double>(items.size()) * kMenuRowHeight + kMenuInsets);
  auto menu = std::make_shared<QvIMRightTopPopCtrl>(items, size);
  const std::weak_ptr<QvIMRightCommunityViewController> weak = weakSelf();
  menu->setSelectItemAction([weak, type](long row) {
    auto self = weak.lock();
    if (!self) return;
    if (row == 0) {
      self->singlePopAction(type, false);
    } else if (row == 1) {
      // A page behind an unselected tab was hidden by configThreeViewWithIndex, so it is shown
      // before it leaves the panel. The lookup creates nothing.
      if (platform::ui::ViewController* page = self->pageOfType(type)) {
        // Only inside the panel: a page already taken out (its tab closed
        // while the menu stayed up) would show as a window of its own.
        QWidget* pageView = page->view();
        if (pageView->isHidden() && pageView->parentWidget() == self->view()) pageView->show();
      }
      self->singlePopAction(type, true);
    }
  });
  menu->displayFromSourceView(anchor);
  // The popover holds the menu while it is open.
  topPopCtrl_ = menu;
}

// --- Chat count ---

void QvIMRightCommunityViewController::updateChatWithModel(const std::shared_ptr<QvIMRightChatModel>& model) {
  if (!model) return;
  // chatBtn() makes the button if needed without putting it in the bar, so messages are counted
  // even before the chat tab is first opened.
  QvIMCommunityTopButton* button = chatBtn();
  const bool unread = model->type() == QvIMRightChatModel::kTypeReceived && !model->isOpen();
  // A received message that is not marked open adds one, so 3 becomes 4. Any other message resets
  // the count to 0.
  button->setNoReadNum(unread ? button->noReadNum() + 1 : 0);
  // Unlike the event methods below, this makes the chat page if needed, so messages that arrive
  // before its first opening are still delivered.
  chatCtrl()->addNewMessageWithChatModel(model);
}

// --- Forwarding ---

void QvIMRightCommunityViewController::reconnectMeetingUploadAction() {
  // Must be a named local: an unnamed temporary would log the end before the forwarding starts.
  // The pages are then reached through the members and not the getters, so an event does not
  // create a page.
  rc::LoggedForward logged("reconnectMeetingUploadAction");
  if (attendeeCtrl_) attendeeCtrl_->reloadForAttendee();
  if (chatCtrl_) chatCtrl_->updateChatMsgListButton();
  if (attendeeCtrl_) attendeeCtrl_->reloadForRoleChange();
}

void QvIMRightCommunityViewController::joinMeetingUploadAction(const std::shared_ptr<QvMUserModel>&) {
  rc::LoggedForward logged("joinMeetingUploadAction:");
  if (attendeeCtrl_) attendeeCtrl_->reloadForAttendee();
  if (chatCtrl_) chatCtrl_->updateChatMsgListButton();
}

void QvIMRightCommunityViewController::attendeeCountChangeAction() {
  rc::LoggedForward logged("attendeeCountChangeAction");
  // Updated whether or not the tab is in the bar, so a tab put back later shows the current count.
  if (attendeeBtn_) attendeeBtn_->setTitle(attendeeTitle());
  if (attendeeCtrl_) attendeeCtrl_->reloadForAttendee();
  if (chatCtrl_) chatCtrl_->rtcUserJoinOrExitMeet();
}

void QvIMRightCommunityViewController::attendeeInfoChangeAction(const std::shared_ptr<QvMUserModel>& user,
                                                                uint64_t kind) {
  rc::LoggedForward logged("attendeeInfoChangeAction:andType:");
  // The attendee list reloads for every kind. The chat page needs the account id for a name
  // change, so it is skipped when the user is null.
  if (kind == 1) {
    if (chatCtrl_ && user) chatCtrl_->updateTableWithNameChanged(user->accountId());
    if (attendeeCtrl_) attendeeCtrl_->reloadForAttendee();
  } else if (kind == 0) {
    if (attendeeCtrl_) attendeeCtrl_->reloadForAttendee();
    if (chatCtrl_) chatCtrl_->updateChatMsgListButton();
    // The extra role reload runs only when the change concerns the initiator or the local user;
    // for anyone else the list reload above is all that happens.
    if (attendeeCtrl_ && user && (user->isInitiator() || user->isSelf())) attendeeCtrl_->reloadForRoleChange();
  } else {
    if (attendeeCtrl_) attendeeCtrl_->reloadForAttendee();
  }
}

void QvIMRightCommunityViewController::chatRangeChangeAction() {
  rc::LoggedForward logged("chatRangeChangeAction");
  if (chatCtrl_) chatCtrl_->chatRangeDidChage();
  if (attendeeCtrl_) attendeeCtrl_->reloadForAttendee();
}

void QvIMRightCommunityViewController::attendeeLiveRoomInChat(const std::shared_ptr<QvMUserModel>& user) {
  if (chatCtrl_) chatCtrl_->rtcUserRemovedWithUser(user);
}

void QvIMRightCommunityViewController::meetSetChange() {
  if (attendeeCtrl_) attendeeCtrl_->meetSettingChange();
}

void QvIMRightCommunityViewController::waitRoomCountChange() {
  if (attendeeCtrl_) attendeeCtrl_->waitRoomCountChange();
}

void QvIMRightCommunityViewController::waitRoomToVisiable() {
  // Switches the list inside the attendee page only. It neither opens nor selects the attendee
  // tab.
  if (attendeeCtrl_) attendeeCtrl_->switchToWaitRoom();
}

void QvIMRightCommunityViewController::waitRoomUpdateBottomStatu() {
  if (attendeeCtrl_) attendeeCtrl_->checkBottomViewStatu();
}

// --- Attendee actions to the delegate ---

void QvIMRightCommunityViewController::bindAttendeeActions(QvIMAttendeeViewController& page) {
  using Delegate = RightCommunityDelegate;
  using UserPtr = Delegate::UserPtr;
  using WaitPtr = Delegate::WaitPtr;
  // The panel owns the page, and the page stores these actions; a strong pointer here would form a
  // cycle and neither would be freed.
  const std::weak_ptr<QvIMRightCommunityViewController> weak = weakSelf();
  // Each action reaches the delegate only while the panel and the delegate live.
  const auto toDelegate = [weak](auto call) {
    // Wraps a call into a handler that takes whatever arguments the page passes. Both pointers are
    // locked on each invocation, so a delegate set or replaced after binding is used, and panel
    // and delegate stay alive until the call returns.
    return [weak, call](auto&&... args) {
      auto self = weak.lock();
      if (!self) return;
      if (auto delegate = self->communityDelegate_.lock()) call(*delegate, args...);
    };
  };
  page.setMuteWhenJoinAction(toDelegate([](Delegate& d, bool on) { d.qvInMeetingAttendeeMuteWhenJoin(on); }));
  page.setLockMeetingAction(toDelegate([](Delegate& d, bool on) { d.qvInMeetingAttendeeLockMeeting(on); }));
  page.setOpenWaitRoomAction(toDelegate([](Delegate& d, bool on) { d.qvInWaitingOpenWaitRoom(on); }));
  page.setCancelMuteAction(toDelegate([](Delegate& d, const UserPtr& u) { d.qvInMeetingAttendeeAskMicrophone(u); }));
  page.setOpenCameraAction(toDelegate([](Delegate& d, const UserPtr& u) { d.qvInMeetingAttendeeAskCamera(u); }));
  page.setChatAction(toDelegate([](Delegate& d, const UserPtr& u) { d.qvInMeetingAttendeeChatWithAttendee(u); }));
  // The page names the participant first, the delegate the new name.
  page.setChangeNameAction(toDelegate(
      [](Delegate& d, const UserPtr& u, const std::string& name) { d.qvInMeetingAttendeeChangeName(name, u); }));
  page.setSetInitiatorAction(toDelegate([](Delegate& d, const UserPtr& u) { d.qvInMeetingAttendeeSetInitiator(u); }));
  page.setSetCoinitiatorAction(
      toDelegate([](Delegate& d, const UserPtr& u) { d.qvInMeetingAttendeeSetCoinitiator(u); }));
  // Setting and cancelling focus are two actions on the page but one delegate method, told apart
  // by the flag.
  page.setSetFocusAction(toDelegate([](Delegate& d, const UserPtr& u) { d.qvInMeetingAttendeeFocus(true, u); }));
  page.setCancelFocusAction(toDelegate([](Delegate& d, const UserPtr& u) { d.qvInMeetingAttendeeFocus(false, u); }));
  page.setDeleteMemberAction(toDelegate([](Delegate& d, const UserPtr& u) { d.qvInMeetingAttendeeKick(u); }));
  page.setCallAction(toDelegate([](Delegate& d, const WaitPtr& w) { d.qvInWaitingCallAttendee(w); }));
  page.setDeleteAction(toDelegate([](Delegate& d, const WaitPtr& w) { d.qvInWaitingDeleteAttendee(w); }));
  page.setAllMuteAction(toDelegate([](Delegate& d) { d.qvInMeetingAttendeeMuteAll(); }));
  page.setCancelAllMuteAction(toDelegate([](Delegate& d) { d.qvInMeetingAttendeeUnmuteAll(); }));
  page.setTakeBackInitiatorRightAction(toDelegate([](Delegate& d) { d.qvInMeetingAttendeeRegainInitiator(); }));
  page.setDeleteAllAction(toDelegate([](Delegate& d) { d.qvInWaitingAllRemove(); }));
  page.setCallAllAction(toDelegate([](Delegate& d) { d.qvInWaitingAllEnterMeeting(); }));
  // RightCommunityDelegate has no counterpart for this action or the next, so both get handlers
  // that do nothing.
  page.setCameraFirstAction([](bool) {});
  page.setLockWindowAction([](const UserPtr&) {});
  // Goes to the panel's own callback and not to the delegate. The member is read when the action
  // fires, so a callback set after the page was made still works; it is copied so that it may
  // replace itself while running.
  page.setWaitRoomVisiableCallback([weak] {
    auto self = weak.lock();
    if (!self || !self->waitRoomVisiableCallback_) return;
    auto callback = self->waitRoomVisiableCallback_;
    callback();
  });
}
