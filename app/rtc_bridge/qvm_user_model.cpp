/*
 * Holds the state of one participant, passes changes that matter for the attendee order on to an
 * attached ordering key, and owns the participant's video tile. Values arrive one at a time
 * through the setters or together through updateWithWsModel, which uses those same setters. The
 * tile is made on the first request to be visible and gets a raw pointer to the model, so the
 * destructor has to part the two. Avatar text and colour are worked out here too, from the name
 * and a colour index.
 */
#include "app/rtc_bridge/qvm_user_model.h"

#include "app/core/qvim_format.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvim_user_info_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"

#include <QDebug>
#include <QString>
#include <QThread>

#include <array>
#include <vector>

namespace {

constexpr std::array<const char*, QvMUserModel::kColorCount> kUserColors = {
    "DA6363", "E28256", "17A164", "435C72", "2F95C4", "454A99", "CA72B5"};
constexpr size_t kAvatarUnits = 2;
constexpr size_t kAvatarChineseCharacters = 2;
constexpr int kCellWidth = 160;
constexpr int kCellHeight = 98;
const std::string kSpace = " ";

}  // namespace

QvMUserModel::~QvMUserModel() {
  // Other threads hold copies of the list, so the last reference may go
  // there; a view is only ever deleted on its own thread.
  if (QvMeetingFocusCell* cell = focusCell_.data()) {
    // The tile was given this raw pointer by setModel, and on the deleteLater path it outlives the
    // model until its own thread's event loop runs. The link therefore has to go before either
    // kind of deletion.
    cell->detachModel();
    if (QThread::currentThread() == cell->thread()) {
      delete cell;
    } else {
      cell->deleteLater();
    }
  }
  qInfo().noquote() << QStringLiteral("QvMUserModel dealloc - userId:%1").arg(QString::fromStdString(userId_));
}

// Returns a reference to a member, so it holds only while the model lives and that string is not
// set again. With all three empty the result is the empty account id.
const std::string& QvMUserModel::name() const {
  if (!name_.empty()) return name_;
  if (!userId_.empty()) return userId_;
  return accountId_;
}

void QvMUserModel::setAccountId(const std::string& value) {
  accountId_ = value;
  accountIdIsNull_ = WdSDKCommonTool::isNULL(accountId_);
}

void QvMUserModel::setName(const std::string& value) {
  name_ = value;
  // Nothing is lost while no key is attached: initWithUser reads the current name when it builds
  // one.
  if (sortHelper_) {
    sortHelper_->setFirstName(WdSDKCommonTool::cutName(value, 1, WdSDKCommonTool::NameUnit::kComposedCharacters));
  }
}

std::string QvMUserModel::userName() const { return userInfoModel_ ? userInfoModel_->userName() : std::string(); }

void QvMUserModel::setVideoAvailable(bool value) {
  videoAvailable_ = value;
  if (sortHelper_) sortHelper_->setVideoAvaiable(value);
}

void QvMUserModel::setAudioAvailable(bool value) {
  audioAvailable_ = value;
  if (sortHelper_) sortHelper_->setAudioAvaiable(value);
}

void QvMUserModel::setFocusVideoStatus(bool value) {
  focusVideoStatus_ = value;
  if (sortHelper_) sortHelper_->setIsFocus(value);
}

void QvMUserModel::setIsScreenSharing(bool value) {
  isScreenSharing_ = value;
  if (sortHelper_) sortHelper_->setSubstreamAvailable(value);
}

void QvMUserModel::setDeviceOperationTime(int64_t value) {
  deviceOperationTime_ = value;
  if (sortHelper_) sortHelper_->setDeviceOperationTime(value);
}

void QvMUserModel::setRole(uint64_t value) {
  role_ = value;
  if (!sortHelper_) return;
  // The role is a set of bits, so each one is tested by itself: 6 marks both host and co-host,
  // while 3 (creator and host) marks the host only.
  sortHelper_->setIsInitiator((value & kRoleHost) != 0);
  sortHelper_->setIsCoinitiator((value & kRoleCoHost) != 0);
}

void QvMUserModel::setColorIndex(int64_t value) {
  if (value == kLocalColorIndex) {
    avatarColorStr_ = kLocalColor;
    return;
  }
  // Other negatives leave index and colour as they were. They must not reach the modulo, which
  // keeps the sign in C++ and would index outside the table; 9, by contrast, stores 2 and gives
  // 17A164.
  if (value < 0) return;
  colorIndex_ = value % kColorCount;
  avatarColorStr_ = kUserColors[static_cast<size_t>(colorIndex_)];
}

std::string QvMUserModel::avatarLetter() const {
  const std::string& text = name();
  // Counted in UTF-16 units, so "ab" comes back unchanged, and so does a single emoji that takes a
  // surrogate pair.
  if (static_cast<size_t>(QString::fromStdString(text).size()) <= kAvatarUnits) return text;
  if (validateContainsChinese(text)) {
    std::string compact;
    for (char c : text) {
      if (c != ' ') compact.push_back(c);
    }
    const std::vector<std::string> characters = safeCharacters(compact);
    // Needed before the loop below: with fewer than two characters the unsigned size() - 2 would
    // wrap round. For longer names the last two characters are taken, so "王 小明" gives "小明".
    if (characters.size() <= 1) return compact;
    std::string last;
    for (size_t i = characters.size() - kAvatarChineseCharacters; i < characters.size(); ++i) last += characters[i];
    return last;
  }
  if (text.find(' ') != std::string::npos) {
    const std::vector<std::string> characters = safeCharacters(text);
    std::string letters = characters.empty() ? std::string() : characters.front();
    bool afterSpace = !characters.empty() && characters.front() == kSpace;
    for (size_t i = 1; i < characters.size(); ++i) {
      if (characters[i] == kSpace) {
        afterSpace = true;
      } else if (afterSpace) {
        letters += characters[i];
      }
    }
    return letters;
  }
  return WdSDKCommonTool::cutName(text, kAvatarUnits, WdSDKCommonTool::NameUnit::kUtf16Units);
}

bool QvMUserModel::isSelf() const { return QvMeetingManager::shared().isMyself(this); }

// Going through the setters lets an attached ordering key take the new name, role and focus state
// in the same call; phone and join time are only stored.
void QvMUserModel::updateWithWsModel(const QvMeetingSocketModel_Attendee& attendee) {
  setName(attendee.name());
  setRole(attendee.role());
  setPhone(attendee.phone());
  setFocusVideoStatus(attendee.focusVideoStatus());
  setJoinTime(attendee.joinTime());
}

void QvMUserModel::setIsVisible(bool value) {
  isVisible_ = value;
  // Hiding leaves the tile in place, so showing the participant again reuses it.
  if (value) setupCell();
}

bool QvMUserModel::setupCell() {
  // The QPointer turns null by itself when a parent widget destroys the tile, so a later call can
  // make a new one instead of using a dangling pointer.
  if (focusCell_) return false;
  focusCell_ = new QvMeetingFocusCell(QRect(0, 0, kCellWidth, kCellHeight));
  focusCell_->setModel(this);
  return true;
}

void QvMUserModel::refreshUi() {
  if (focusCell_) focusCell_->setModel(this);
}

QvMeetingFocusCell* QvMUserModel::focusCell() const { return focusCell_.data(); }

QWidget* QvMUserModel::videoView() const { return focusCell_ ? focusCell_->showView() : nullptr; }
