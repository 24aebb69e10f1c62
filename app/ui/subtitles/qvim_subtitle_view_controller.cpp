/*
 * Shows the running transcript as a table with a search box, a speaker filter and a button back to
 * the bottom. Messages go into listArray_, the speaker filter narrows that to tableArray_, and the
 * table reads its rows from tableArray_ alone. The search keeps the positions of the hit rows in
 * searchArray_, so those positions and tableArray_ have to change together. While the page is
 * hidden, messages are still collected, and the rows are brought up to date when it appears. Views
 * reach the controller through weak pointers, and the destructor takes back the raw ones.
 */
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"

#include <QDebug>
#include <QEvent>
#include <QLineEdit>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_attendee_row_view.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_page_view_events.h"
#include "app/ui/subtitles/qvim_filter_attendee_pop_menu.h"
#include "app/ui/subtitles/qvim_subtitle_detail_cell.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"

namespace qvim_transcript_panel {
namespace {


// Rounds to the nearest whole pixel, with halves going away from zero: 2.5 becomes 3.
int px(double points) { return static_cast<int>(std::lround(points)); }

void console(const QString& line) { qInfo().noquote() << line; }

bool allowTranscribe() {
  const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  // Without meeting information the answer is no, so the page starts in its empty state.
  return info && info->allowTranscribe();
}

NSLabel* makeLabel(QWidget* parent, double size, const QColor& color) {
  auto* label = new NSLabel(parent);
  label->setFont(platform::ui::systemFont(size));
  label->setTextColor(color);
  label->setDrawsBackground(false);
  return label;
}

}  // namespace
}  // namespace qvim_transcript_panel

using namespace qvim_transcript_panel;

QvIMSubtitleViewController::QvIMSubtitleViewController() = default;

// The views may outlive the controller, and the table holds it as a raw data source and delegate.
// Those links have to be cut here, or a later reload would call into a destroyed object.
QvIMSubtitleViewController::~QvIMSubtitleViewController() {
  if (auto menu = filterPopVc_.lock()) menu->dismissSelf();
  if (mainScroll_) mainScroll_->setOnVisibleRectChange(nullptr);
  if (listTable_) {
    listTable_->setDataSource(nullptr);
    listTable_->setDelegate(nullptr);
  }
  if (viewEvents_) viewEvents_->detach();
  // The edit handler was connected with the field itself as context, so this removes exactly the
  // connections the field has to itself.
  if (searchText_) QObject::disconnect(searchText_, nullptr, searchText_, nullptr);
  // Cells out of every row belong to nobody else.
  for (const QPointer<QvIMSubtitleDetailCell>& cell : freeCells_)
    if (cell && !cell->parent()) delete cell.data();
}

QWidget* QvIMSubtitleViewController::loadView() {
  auto* root = new platform::ui::Box;
  root->setFillColor(Qt::white);
  root->resize(px(QvMeetingCrtRoomInfoMgr::kDefaultPanelWidth), 600);
  return root;
}

void QvIMSubtitleViewController::viewDidLoad() {
  // Has to exist before setupUI, which asks it to watch the list and skips that step when it is
  // null.
  viewEvents_ = new QvIMPageViewEvents(view(), {[this] { viewWillAppear(); }, [this] { viewWillDisappear(); },
                                                [this] { viewFrameDidChange(); }, [this] { reloadTable(); }});
  setupUI();
  setupLayout();
  // The width every row measures at, before the first resize reports one.
  QvMeetingCrtRoomInfoMgr::shared().setSubtitleWidth(view()->width());
  const bool allowed = allowTranscribe();
  // The list and the empty state share one frame, so exactly one of them is shown.
  mainScroll_->setHidden(!allowed);
  emptyView_->setHidden(allowed);
}

// --- Views ---

void QvIMSubtitleViewController::setButtonImage(platform::ui::Button* button, const char* name) {
  button->setImage(platform::ui::imageNamed(QString::fromLatin1(name)));
  // The name is stored beside the picture, so that the image a button currently shows can be read
  // back from it.
  button->setProperty(qvim_chrome::kImageNameProperty, QString::fromLatin1(name));
}

void QvIMSubtitleViewController::setupUI() {
  QWidget* root = view();
  // The handlers below live in views that this controller refers to, so they hold it weakly and do
  // nothing once it is gone. The controller must already be owned by a shared_ptr here, because
  // shared_from_this depends on it.
  const auto weak = std::weak_ptr<QvIMSubtitleViewController>(
      std::static_pointer_cast<QvIMSubtitleViewController>(shared_from_this()));

  filterBtn_ = new platform::ui::Button(root);
  filterBtn_->setObjectName(QStringLiteral("transcriptFilter"));
  setButtonImage(filterBtn_, kFilterImage);
  {
    // The border and corners come from a box over the image button.
    auto* frame = new platform::ui::Box(filterBtn_);
    frame->setCornerRadius(kCornerRadius);
    frame->setBorder(1, QvIMColor::_blackAlpha(kBorderAlpha));
    // The frame lies on top of the button and would otherwise take its clicks.
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    frame->setGeometry(0, 0, kFilterSize, kFilterSize);
  }
  filterBtn_->setAction([weak] {
    if (auto self = weak.lock()) self->clickFilterAction(self->filterBtn_);
  });

  searchBox_ = new platform::ui::Box(root);
  searchBox_->setCornerRadius(kCornerRadius);
  searchBox_->setBorder(1, QvIMColor::_blackAlpha(kBorderAlpha));
  searchIcon_ = new platform::ui::ImageView(searchBox_);
  qvim_chrome::showImageNamed(searchIcon_, QString::fromLatin1(kSearchImage));
  searchText_ = new QLineEdit(searchBox_);
  searchText_->setObjectName(QStringLiteral("transcriptSearch"));
  searchText_->setFrame(false);
  searchText_->setAttribute(Qt::WA_MacShowFocusRect, false);
  searchText_->setPlaceholderText(QString::fromUtf8(kSearchPlaceholder));
  searchText_->setFont(platform::ui::systemFont(kSearchFont));
  searchText_->setTextMargins(0, 0, 0, 0);
  {
    QPalette palette = searchText_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, QvIMColor::_black086());
    searchText_->setPalette(palette);
    searchText_->setAutoFillBackground(false);
  }
  // Only the user's edits: the page's own changes of the text are not a search.
  QObject::connect(searchText_, &QLineEdit::textEdited, searchText_, [weak](const QString&) {
    if (auto self = weak.lock()) self->controlTextDidChange();
  });

  editView_ = new platform::ui::Box(searchBox_);
  // Stays hidden until a search has hits. reloadCurrentTableArray shows it.
  editView_->hide();
  countLab_ = makeLabel(editView_, kCountFont, QvIMColor::_black086());
  countLab_->setObjectName(QStringLiteral("transcriptCount"));
  const auto makeEditButton = [&](const char* name, const char* image) {
    auto* button = new platform::ui::Button(editView_);
    button->setObjectName(QString::fromLatin1(name));
    setButtonImage(button, image);
    return button;
  };
  upBtn_ = makeEditButton("transcriptUp", kUpImage);
  downBtn_ = makeEditButton("transcriptDown", kDownImage);
  deleteBtn_ = makeEditButton("transcriptClear", kClearImage);
  upBtn_->setAction([weak] {
    if (auto self = weak.lock()) self->clickUpAction();
  });
  downBtn_->setAction([weak] {
    if (auto self = weak.lock()) self->clickDownAction();
  });
  deleteBtn_->setAction([weak] {
    if (auto self = weak.lock()) self->clickDeleteAction();
  });
  for (platform::ui::Button* button : {upBtn_.data(), downBtn_.data()}) {
    auto* area = new platform::ui::TrackingArea(button);
    area->setOnEnter([weak, button] {
      if (auto self = weak.lock()) self->mouseEntered(button);
    });
    area->setOnExit([weak, button] {
      if (auto self = weak.lock()) self->mouseExited(button);
    });
  }
  // setupLayout places these by index 0 to 2, so the number here and the layout have to agree.
  for (int i = 0; i < 3; ++i) {
    auto* separator = new platform::ui::Box(editView_);
    separator->setFillColor(QvIMColor::_blackAlpha(kSeparatorAlpha));
    separators_.emplace_back(separator);
  }

  mainScroll_ = new platform::ui::ScrollView(root);
  listTable_ = new platform::ui::TableView;
  listTable_->setObjectName(QStringLiteral("transcriptList"));
  listTable_->setDataSource(this);
  listTable_->setDelegate(this);
  mainScroll_->setDocumentView(listTable_);
  if (viewEvents_) viewEvents_->watchList(listTable_);
  // The clip view's bounds only: a list that grows or shrinks under an
  // unmoved clip view is no bounds change.
  mainScroll_->setOnVisibleRectChange([weak] {
    const auto self = weak.lock();
    if (!self) return;
    // Offset and size together stand for the visible part. If the list grows from 1000 to 1060
    // points while the offset stays, nothing is reported and the bottom button stays hidden.
    // dealWithNewDic relies on that to see that the user was at the bottom and should follow the
    // new text.
    const QRectF bounds(self->mainScroll_->scrollOffset(), QSizeF(self->mainScroll_->size()));
    if (bounds == self->clipBounds_) return;
    self->clipBounds_ = bounds;
    self->boundsDidChangeNotification();
  });

  returnBottomView_ = new platform::ui::Box(root);
  returnBottomView_->setObjectName(QStringLiteral("transcriptBottom"));
  returnBottomView_->setFillColor(Qt::white);
  returnBottomView_->setCornerRadius(kBottomHeight / 2.0);
  returnBottomView_->setBorder(1, QvIMColor::_blackAlpha(kBottomBorderAlpha));
  bottomImage_ = new platform::ui::ImageView(returnBottomView_);
  qvim_chrome::showImageNamed(bottomImage_, QString::fromLatin1(kBottomImage));
  // The picture and the label let clicks through, so the whole box reacts as one button.
  bottomImage_->setAttribute(Qt::WA_TransparentForMouseEvents);
  bottomLabel_ = makeLabel(returnBottomView_, kSearchFont, WdSDKCommonTool::colorFromString(kCurrentColor));
  bottomLabel_->setText(QString::fromUtf8(kBottomTitle));
  bottomLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  returnBottomView_->setOnClick([weak] {
    if (auto self = weak.lock()) self->toBottomAction();
  });
  returnBottomView_->hide();

  emptyView_ = new platform::ui::Box(root);
  emptyView_->setObjectName(QStringLiteral("transcriptEmpty"));
  emptyView_->setFillColor(Qt::white);
  emptyInfoLab_ = makeLabel(emptyView_, kEmptyFont, QvIMColor::_black046());
  emptyInfoLab_->setObjectName(QStringLiteral("transcriptEmptyText"));
  emptyInfoLab_->setTextAlignment(Qt::AlignHCenter);
  // Chosen once, for the role the local user has when the page is built.
  const auto me = QvMeetingManager::shared().myself();
  // An unknown local user gets the host's text.
  emptyInfoLab_->setText(QString::fromUtf8(me && me->isAttendee() ? kEmptyForAttendee : kEmptyForHost));
}

void QvIMSubtitleViewController::setupLayout() {
  // A frame change can arrive before setupUI has made the views.
  if (!mainScroll_) return;
  QWidget* root = view();
  const int w = root->width();
  const int h = root->height();
  filterBtn_->setGeometry(w - kBarInset - kFilterSize, kBarTop, kFilterSize, kFilterSize);
  // Three insets are taken off: left of the box, between box and filter button, and right of the
  // filter button. A very narrow page gives width 0 rather than a negative one.
  const int boxWidth = std::max(0, w - kBarInset - kFilterSize - kBarInset - kBarInset);
  searchBox_->setGeometry(kBarInset, kBarTop, boxWidth, kBarHeight);
  searchIcon_->setGeometry(kSearchIconLeft, (kBarHeight - kSearchIconSize) / 2, kSearchIconSize, kSearchIconSize);
  const int editLeft = boxWidth - kEditWidth;
  editView_->setGeometry(editLeft, 0, kEditWidth, kBarHeight);
  const int fieldLeft = kSearchIconLeft + kSearchIconSize + kSearchFieldGap;
  searchText_->setGeometry(fieldLeft, (kBarHeight - kSearchFieldHeight) / 2,
                           std::max(0, editLeft - kSearchFieldRight - fieldLeft), kSearchFieldHeight);

  // Right to left: clear, separator, down, separator, up, separator, counter.
  const int buttonTop = (kBarHeight - kEditButtonSize) / 2;
  const int separatorTop = (kBarHeight - kSeparatorHeight) / 2;
  // A running right edge inside editView_. Each placement moves it left by the item's own width
  // and one gap, so the order of the calls below is the order on screen.
  int right = kEditWidth - kClearRight;
  const auto placeButton = [&](QWidget* button) {
    right -= kEditButtonSize;
    button->setGeometry(right, buttonTop, kEditButtonSize, kEditButtonSize);
    right -= kEditGap;
  };
  const auto placeSeparator = [&](QWidget* separator) {
    right -= 1;
    separator->setGeometry(right, separatorTop, 1, kSeparatorHeight);
    right -= kEditGap;
  };
  placeButton(deleteBtn_);
  placeSeparator(separators_[0]);
  placeButton(downBtn_);
  placeSeparator(separators_[1]);
  placeButton(upBtn_);
  placeSeparator(separators_[2]);
  // What is left of the running edge is the counter's right side. The counter grows to the left
  // with countWidth_, and the buttons do not move when the numbers get longer.
  countLab_->setGeometry(right - countWidth_, (kBarHeight - kCountHeight) / 2, countWidth_, kCountHeight);

  const int listTop = kBarTop + kBarHeight + kListGap;
  const QRect listFrame(0, listTop, w, std::max(0, h - listTop));
  mainScroll_->setGeometry(listFrame);
  emptyView_->setGeometry(listFrame);
  emptyInfoLab_->setGeometry(0, kEmptyLabelTop, w, kEmptyLabelHeight);

  returnBottomView_->setGeometry(w - kBottomRight - kBottomWidth, h - kBottomBottom - kBottomHeight, kBottomWidth,
                                 kBottomHeight);
  bottomImage_->setGeometry(kBottomImageLeft, (kBottomHeight - kBottomImageHeight) / 2, kBottomImageWidth,
                            kBottomImageHeight);
  const int labelLeft = kBottomImageLeft + kBottomImageWidth + kBottomLabelGap;
  bottomLabel_->setGeometry(labelLeft, (kBottomHeight - kBottomLabelHeight) / 2,
                            std::max(0, kBottomWidth - kBottomLabelRight - labelLeft), kBottomLabelHeight);
  // The empty state covers the list and everything floating over it.
  returnBottomView_->raise();
  emptyView_->raise();
}

void QvIMSubtitleViewController::viewFrameDidChange() {
  const QRect frame = view()->geometry();
  console(QStringLiteral("{{%1, %2}, {%3, %4}}").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
  // The new width has to be stored before the rows are reloaded, since their heights are measured
  // against it.
  QvMeetingCrtRoomInfoMgr::shared().setSubtitleWidth(frame.width());
  setupLayout();
  reloadTableWithNewModel();
}

// --- Visibility ---

void QvIMSubtitleViewController::viewWillAppear() {
  // Set first, because reloadTableWithNewModel returns at once while the page counts as hidden.
  isVisible_ = true;
  reloadTableWithNewModel();
  // Records taken while hidden grew the list under an unmoved clip view: a
  // user who left it at the bottom sees the newest text again.
  if (returnBottomView_ && returnBottomView_->isHidden()) scrollToBottom();
}

void QvIMSubtitleViewController::viewWillDisappear() { isVisible_ = false; }

// --- Messages ---

void QvIMSubtitleViewController::dealWithNewDic(const nlohmann::json& message) {
  // The intake changes listArray_ itself and reports what happened. A dropped message returns
  // here, so it causes neither a reload nor a scroll.
  const QvIMSubtitleIntake intake = takeTranscriptionMessage(listArray_, message);
  switch (intake.kind) {
    case QvIMSubtitleIntake::Kind::Dropped:
      return;
    case QvIMSubtitleIntake::Kind::First:
      existNewAttendee(intake.entry);
      reloadTableWithNewModel();
      break;
    case QvIMSubtitleIntake::Kind::Opened:
      console(QStringLiteral("换行开始"));
      // A pop-up listing the speakers before this one would be stale.
      if (existNewAttendee(intake.entry)) closeFilter();
      reloadTableWithNewModel();
      break;
    case QvIMSubtitleIntake::Kind::Grown:
      // More text for an entry already in the list brings no new speaker, so an open filter menu
      // can stay.
      reloadTableWithNewModel();
      break;
  }
  // The hidden button is the sign that the user is at the bottom. Someone who has scrolled up sees
  // the button and keeps the place. This runs after the reload, so that the scroll uses the new
  // list height.
  if (returnBottomView_ && returnBottomView_->isHidden()) scrollToBottom();
}

// Does more than ask: a speaker whose account id is not known yet is added to the filter's list,
// and true means that this happened. A null entry changes nothing and gives false.
bool QvIMSubtitleViewController::existNewAttendee(const EntryPtr& entry) {
  if (!entry) return false;
  const std::string& aid = entry->aid();
  const bool known = std::any_of(allAttendeeArray_.begin(), allAttendeeArray_.end(),
                                 [&](const AttendeePtr& speaker) { return speaker->accountID == aid; });
  if (known) return false;
  allAttendeeArray_.push_back(entry->subtitleAttendee());
  return true;
}

QvIMSubtitleEntries QvIMSubtitleViewController::narrowedRows() const {
  // An empty choice means no filter, not an empty table. With rows from A, B, A and the choice
  // {B}, one row remains.
  if (currentAttendeeIDArray_.empty()) return listArray_;
  QvIMSubtitleEntries rows;
  for (const EntryPtr& entry : listArray_) {
    if (std::find(currentAttendeeIDArray_.begin(), currentAttendeeIDArray_.end(), entry->aid()) !=
        currentAttendeeIDArray_.end())
      rows.push_back(entry);
  }
  return rows;
}

void QvIMSubtitleViewController::reloadTableWithNewModel() {
  // With no entries the shown rows stay as they are. While hidden nothing is rebuilt, and
  // viewWillAppear catches up.
  if (!isVisible_ || listArray_.empty()) return;
  QvIMSubtitleEntries rows = narrowedRows();
  // The hit rows are kept as positions in the shown rows: a speaker's
  // interim-only entry that went moves every row after it up by one.
  std::vector<std::string> positions;
  // The old positions index the old tableArray_, so they are translated before it is replaced.
  // With hits at "1" and "3" and row 0 gone, they become "0" and "2". Rows are matched by pointer,
  // so two entries with equal text are not confused.
  for (const std::string& position : searchArray_) {
    const EntryPtr row = [&]() -> EntryPtr {
      const int64_t at = std::stoll(position);
      return at >= 0 && at < static_cast<int64_t>(tableArray_.size()) ? tableArray_[static_cast<size_t>(at)] : nullptr;
    }();
    const auto found = std::find(rows.begin(), rows.end(), row);
    if (row && found != rows.end()) positions.push_back(std::to_string(found - rows.begin()));
  }
  // The new positions are taken over only if every hit row was found again.
  if (positions.size() == searchArray_.size()) searchArray_ = std::move(positions);
  tableArray_ = std::move(rows);
  reloadTable();
}

void QvIMSubtitleViewController::reloadTable() {
  // The page events can ask for a reload before the table has been made.
  if (!listTable_) return;
  listTable_->reloadData();
  // Rows that shrank under an unmoved clip view (a narrowing filter) may
  // leave nothing below it: the button must not outlive that.
  if (returnBottomView_ && !returnBottomView_->isHidden()) boundsDidChangeNotification();
}

void QvIMSubtitleViewController::scrollToBottom() {
  if (!mainScroll_ || !listTable_) return;
  // With a list of 1000 points in a view of 400 the target offset is 600, which puts the last row
  // at the lower edge.
  mainScroll_->scrollToPoint(QPointF(0, listTable_->height() - mainScroll_->height()));
}

// --- Search ---

void QvIMSubtitleViewController::controlTextDidChange() {
  if (!searchText_) return;
  const QString text = searchText_->text();
  console(text);
  console(QString::number(text.size()));
  // The limit counts UTF-16 units, as QString does, so a character outside the basic plane uses
  // two. setText does not emit textEdited, so the correction does not start this handler again.
  if (text.size() > kSearchLimit) {
    // Never half of a character made of several units.
    const std::string cut =
        WdSDKCommonTool::cutName(text.toStdString(), kSearchLimit, WdSDKCommonTool::NameUnit::kUtf16Units);
    searchText_->setText(QString::fromStdString(cut).left(kSearchLimit));
  }
  // The list is hidden while transcription is off, and there is then nothing to search.
  if (mainScroll_->isHidden()) return;
  reloadCurrentTableArray();
}

void QvIMSubtitleViewController::reloadCurrentTableArray() {
  // Runs for a changed search text as well as a changed filter, so the hits always belong to the
  // rows the filter lets through.
  if (listArray_.empty()) return;
  QvIMSubtitleEntries rows = narrowedRows();
  const std::string text = searchText_ ? searchText_->text().toStdString() : std::string();
  if (WdSDKCommonTool::isNULL(text)) {
    if (editView_) editView_->hide();
    clearLastSearch();
    reloadTableWithNewModel();
    return;
  }
  // Must run while tableArray_ still holds the previous rows. A row that the filter now leaves out
  // would otherwise keep its old search text and show its marks when it returns.
  clearLastSearch();
  int64_t total = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const EntryPtr& row = rows[i];
    row->setSearchText(text);
    // -1 means that the current hit is not in this row. The first row with hits gets 0 below, so
    // one hit in the whole table is current.
    row->setSearchIndex(-1);
    const auto hits = static_cast<int64_t>(row->searchArray().size());
    if (hits == 0) continue;
    if (searchArray_.empty()) row->setSearchIndex(0);
    // Holds rows, not hits. Rows with 2, 0 and 3 hits give {"0", "2"} and a total of 5, and the
    // counter starts at "1/5".
    searchArray_.push_back(std::to_string(i));
    total += hits;
  }
  tableArray_ = std::move(rows);
  if (total > 0) {
    editView_->show();
    // Both numbers have to be set before the next two calls, which derive the arrows and the
    // counter text from them.
    currentMarkNum_ = 1;
    allMarkNum_ = total;
    changeButtonStatu();
    returnAttributeString();
    reloadTable();
    scrollCurrentHitIntoView();
  } else {
    editView_->hide();
    reloadTable();
  }
}

void QvIMSubtitleViewController::clearLastSearch() {
  searchArray_.clear();
  searchIndex_ = 0;
  // Goes through the shown rows only, so callers that replace tableArray_ clear first.
  for (const EntryPtr& row : tableArray_) row->setSearchText(std::string());
  currentMarkNum_ = 0;
  allMarkNum_ = 0;
}

void QvIMSubtitleViewController::clickDeleteAction() {
  if (!searchText_) return;
  // Clearing from code does not emit textEdited, so the steps of an emptied search are done here
  // by hand.
  searchText_->clear();
  editView_->hide();
  clearLastSearch();
  reloadTableWithNewModel();
}

void QvIMSubtitleViewController::returnAttributeString() {
  if (!countLab_) return;
  const QString current = QString::number(currentMarkNum_);
  const QString rest = QStringLiteral("/%1").arg(allMarkNum_);
  const QFont font = platform::ui::systemFont(kCountFont);
  platform::ui::AttributedString text;
  text.runs.push_back({current, font, WdSDKCommonTool::colorFromString(kCurrentColor)});
  text.runs.push_back({rest, font, QvIMColor::_black086()});
  countLab_->setAttributedStringValue(text);
  // The width is rounded up so that the last digit is not cut off. The layout has to run again
  // because the counter's left edge depends on it.
  countWidth_ = px(std::ceil(platform::ui::TextField::textWidth(text))) + kCountPadding;
  setupLayout();
}

void QvIMSubtitleViewController::changeButtonStatu() {
  if (!upBtn_) return;
  // Both arrows start enabled and are then switched off at the ends. At "1/1" both conditions hold
  // and both arrows are off.
  upBtn_->setEnabled(true);
  setButtonImage(upBtn_, kUpImage);
  downBtn_->setEnabled(true);
  setButtonImage(downBtn_, kDownImage);
  if (currentMarkNum_ == 1) {
    upBtn_->setEnabled(false);
    setButtonImage(upBtn_, kUpDisabledImage);
  }
  if (currentMarkNum_ == allMarkNum_) {
    downBtn_->setEnabled(false);
    setButtonImage(downBtn_, kDownDisabledImage);
  }
}

// Takes a position in searchArray_, not a table row: with {"0", "2"}, index 1 gives row 2. An
// index or a stored row outside its range gives null, which the callers check.
QvIMSubtitleViewController::EntryPtr QvIMSubtitleViewController::hitRow(int64_t index) const {
  if (index < 0 || index >= static_cast<int64_t>(searchArray_.size())) return nullptr;
  const int64_t row = std::stoll(searchArray_[static_cast<size_t>(index)]);
  if (row < 0 || row >= static_cast<int64_t>(tableArray_.size())) return nullptr;
  return tableArray_[static_cast<size_t>(row)];
}

void QvIMSubtitleViewController::scrollCurrentHitIntoView() {
  if (!listTable_ || searchIndex_ < 0 || searchIndex_ >= static_cast<int64_t>(searchArray_.size())) return;
  listTable_->scrollRowToVisible(std::stoll(searchArray_[static_cast<size_t>(searchIndex_)]));
}

void QvIMSubtitleViewController::clickUpAction() {
  // Three counters move together: currentMarkNum_ counts hits from 1 over the whole table,
  // searchIndex_ picks the hit row, and the row's own index picks the hit inside it. With rows of
  // 2 and 3 hits, going up from mark 3 takes the current hit off the second row and puts it on
  // index 1 of the first, at mark 2.
  if (currentMarkNum_ <= 1) return;
  const EntryPtr row = hitRow(searchIndex_);
  if (!row) return;
  --currentMarkNum_;
  changeButtonStatu();
  returnAttributeString();
  if (row->searchIndex() > 0) {
    row->setSearchIndex(row->searchIndex() - 1);
  } else {
    row->setSearchIndex(-1);
    --searchIndex_;
    if (const EntryPtr previous = hitRow(searchIndex_))
      previous->setSearchIndex(static_cast<int64_t>(previous->searchArray().size()) - 1);
  }
  reloadTable();
  scrollCurrentHitIntoView();
}

void QvIMSubtitleViewController::clickDownAction() {
  // The reverse of clickUpAction. With rows of 2 and 3 hits, mark 2 is index 1 of the first row.
  // As 1 + 1 is not below 2, that row goes to -1, the next one starts at 0, and the mark becomes
  // 3.
  if (currentMarkNum_ >= allMarkNum_) return;
  const EntryPtr row = hitRow(searchIndex_);
  if (!row) return;
  ++currentMarkNum_;
  changeButtonStatu();
  returnAttributeString();
  if (row->searchIndex() + 1 < static_cast<int64_t>(row->searchArray().size())) {
    row->setSearchIndex(row->searchIndex() + 1);
  } else {
    row->setSearchIndex(-1);
    ++searchIndex_;
    if (const EntryPtr next = hitRow(searchIndex_)) next->setSearchIndex(0);
  }
  reloadTable();
  scrollCurrentHitIntoView();
}

void QvIMSubtitleViewController::mouseEntered(platform::ui::Button* button) {
  // A disabled arrow keeps the normal cursor. Leaving resets it without asking, because a click
  // may have disabled the button while the pointer was over it.
  if (button && button->isEnabled()) platform::ui::setCursor(button, platform::ui::Cursor::kPointingHand);
}

void QvIMSubtitleViewController::mouseExited(platform::ui::Button* button) {
  console(QStringLiteral("i am exit"));
  if (button) platform::ui::setCursor(button, platform::ui::Cursor::kArrow);
}

// --- Filter ---

QSizeF QvIMSubtitleViewController::filterDisplaySize(size_t speakers) {
  // The height grows by one row for each speaker and stops at kFilterMaxHeight.
  return QSizeF(kFilterWidth,
                std::min(kFilterRowHeight * static_cast<double>(speakers) + kFilterExtraHeight, kFilterMaxHeight));
}

std::vector<std::shared_ptr<QvIMFilterAttendeePopMenuItem>> QvIMSubtitleViewController::returnCurrentAttendeeArray()
    const {
  std::vector<std::shared_ptr<QvIMFilterAttendeePopMenuItem>> items;
  for (const AttendeePtr& speaker : allAttendeeArray_) {
    // With no filter in force no speaker is marked as chosen, although all of them are shown.
    const bool chosen = !currentAttendeeIDArray_.empty() &&
                        std::find(currentAttendeeIDArray_.begin(), currentAttendeeIDArray_.end(),
                                  speaker->accountID) != currentAttendeeIDArray_.end();
    items.push_back(QvIMFilterAttendeePopMenuItem::initWithAttendee(speaker, chosen));
  }
  return items;
}

void QvIMSubtitleViewController::clickFilterAction(QWidget* sender) {
  if (listArray_.empty()) {
    WdSDKCommonTool::showSuccessToastOnly(kNoMessageToast);
    return;
  }
  // While a menu is on screen a second click opens no other one.
  if (filterPopVc()) return;
  const auto items = returnCurrentAttendeeArray();
  const auto weak = std::weak_ptr<QvIMSubtitleViewController>(
      std::static_pointer_cast<QvIMSubtitleViewController>(shared_from_this()));
  const auto menu = QvIMFilterAttendeePopMenuVC::initWithDatasource(
      items, QString::fromUtf8(kFilterTitle), filterDisplaySize(items.size()),
      [weak](const std::vector<std::string>& ids) {
        const auto self = weak.lock();
        if (!self) return;
        // An empty list of ids lifts the filter. The search is then run again, because hits and
        // their positions depend on the rows that remain.
        self->currentAttendeeIDArray_ = ids;
        self->reloadCurrentTableArray();
      });
  // This member does not own the menu. The local pointer keeps it alive until it has been
  // displayed.
  filterPopVc_ = menu;
  menu->displayFromSourceView(sender);
}

void QvIMSubtitleViewController::closeFilter() {
  if (auto menu = filterPopVc()) menu->dismissSelf();
}

std::shared_ptr<QvIMFilterAttendeePopMenuVC> QvIMSubtitleViewController::filterPopVc() const {
  const auto menu = filterPopVc_.lock();
  // A menu that still exists but is no longer shown counts as none, so the filter button can open
  // a new one.
  return menu && menu->isShown() ? menu : nullptr;
}

// --- Back to bottom ---

void QvIMSubtitleViewController::boundsDidChangeNotification() {
  if (!mainScroll_ || !listTable_) return;
  const double y = mainScroll_->scrollOffset().y();
  console(QStringLiteral("当前偏移>>>>>%1<<<").arg(y, 0, 'f', 6));
  // A negative offset means the list is pulled past its top, and the button keeps its state
  // meanwhile.
  if (y < 0) return;
  const double tableHeight = listTable_->height();
  const double scrollHeight = mainScroll_->height();
  // A list of 1000 points in a view of 400 can scroll 600, so the button shows while 600 is
  // greater than y + kBottomSlack. A list that fits the view never shows it.
  const bool below = tableHeight > scrollHeight && tableHeight - scrollHeight > y + kBottomSlack;
  returnBottomView_->setHidden(!below);
}

void QvIMSubtitleViewController::toBottomAction() { scrollToBottom(); }

// --- Speakers ---

void QvIMSubtitleViewController::attendeeRoleDidChange() {
  // An open menu was built from the old roles, so it is closed before they change.
  closeFilter();
  QvMeetingManager& manager = QvMeetingManager::shared();
  for (const AttendeePtr& speaker : allAttendeeArray_) {
    // Speakers still in the meeting take their current role. One who has left keeps the last known
    // role, except for a former host.
    if (const auto user = manager.userForId(speaker->accountID)) {
      speaker->role = user->role();
    } else if (speaker->role == QvMUserModel::kRoleHost) {
      // A host who left holds the role no more.
      speaker->role = QvMUserModel::kRoleAttendee;
    }
  }
}

void QvIMSubtitleViewController::attendeeNameDidChange(const std::string& accountId) {
  closeFilter();
  const auto user = QvMeetingManager::shared().userForId(accountId);
  if (!user) return;
  const auto speaker = std::find_if(allAttendeeArray_.begin(), allAttendeeArray_.end(),
                                    [&](const AttendeePtr& one) { return one->accountID == accountId; });
  // Somebody who has not spoken yet has no entry to rename.
  if (speaker == allAttendeeArray_.end()) return;
  (*speaker)->attendeeName = user->name();
  // The speaker list feeds the filter and the entries feed the rows, so both get the new name. Ids
  // do not change, so the filter stays valid and reloading the table is enough.
  for (const EntryPtr& entry : listArray_) {
    if (entry->aid() != accountId) continue;
    entry->subtitleAttendee()->attendeeName = user->name();
    entry->subtitleAttendee()->avatarLetter = user->avatarLetter();
  }
  reloadTable();
}

// --- Transcription switch ---

void QvIMSubtitleViewController::showSubtitleAction() {
  if (!isViewLoaded()) return;  // the page applies the switch when it is built
  if (allowTranscribe()) {
    mainScroll_->show();
    emptyView_->hide();
    return;
  }
  // Clearing the field does not trigger a search, so the edit controls and the old hits are reset
  // by the following steps. The collected entries stay and are shown again when transcription is
  // allowed.
  searchText_->clear();
  editView_->hide();
  // The emptied field searches nothing: no row keeps the old hits.
  clearLastSearch();
  reloadTable();
  mainScroll_->hide();
  emptyView_->show();
}

// --- The table ---

int64_t QvIMSubtitleViewController::numberOfRowsInTableView(platform::ui::TableView&) {
  // Counts the narrowed rows. Height and view lookups use the same array, so all three agree on
  // what a row number means.
  return static_cast<int64_t>(tableArray_.size());
}

double QvIMSubtitleViewController::tableViewHeightOfRow(platform::ui::TableView&, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(tableArray_.size())) return 0;
  return tableArray_[static_cast<size_t>(row)]->currentHeight();
}

QWidget* QvIMSubtitleViewController::tableViewViewForRow(platform::ui::TableView& table, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(tableArray_.size())) return nullptr;
  // Made inside the table, so the cell lays its text out with the fonts it
  // is drawn with.
  auto* rowView = new QvIMAttendeeRowView(&table);
  const int width = table.width();
  const int height = px(tableViewHeightOfRow(table, row));
  rowView->resize(width, height);
  QvIMSubtitleDetailCell* cell = nullptr;
  // A parked cell may have been deleted in the meantime and then reads as null. The loop drops
  // such slots until it finds a living cell or the pool is empty.
  while (!cell && !freeCells_.empty()) {
    cell = freeCells_.back().data();
    freeCells_.pop_back();
  }
  if (!cell) {
    cell = new QvIMSubtitleDetailCell(rowView);
    cell->setObjectName(QString::fromLatin1(QvIMSubtitleDetailCell::kIdentifier));
  }
  cell->setParent(rowView);
  // The row view stretches the cell over the whole row.
  cell->setGeometry(0, 0, width, height);
  cell->setDataModel(tableArray_[static_cast<size_t>(row)]);
  // Needed for a reused cell, which was hidden when it was parked, and Qt also hides a widget
  // whose parent changes.
  cell->show();
  return rowView;
}

void QvIMSubtitleViewController::tableViewDidRemoveRowView(platform::ui::TableView&, QWidget* rowView, int64_t) {
  if (!rowView) return;
  auto* cell = rowView->findChild<QvIMSubtitleDetailCell*>(QString(), Qt::FindDirectChildrenOnly);
  if (!cell) return;
  cell->hide();
  // Taken out of the row view so that it is not deleted along with it. From here on the cell
  // belongs to freeCells_ until a row uses it again or the destructor deletes it.
  cell->setParent(nullptr);
  freeCells_.emplace_back(cell);
}

QvIMSubtitleDetailCell* QvIMSubtitleViewController::cellAtRow(int64_t row) const {
  if (!listTable_) return nullptr;
  QWidget* rowView = listTable_->viewAtRow(row);
  // Gives null when the table has no view for the row, so callers have to check the result.
  return rowView ? rowView->findChild<QvIMSubtitleDetailCell*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
