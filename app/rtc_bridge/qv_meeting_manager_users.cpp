// The participant registry of the meeting manager.
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvim_user_info_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <cstdio>

namespace {

void usersLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-rtc][mac-mervo] " + text); }

std::string flag(bool value) { return value ? "1" : "0"; }

// A user without a sort helper gets key 0. Users with equal keys keep their order in users_, since
// the sort is stable.
int64_t keyValue(const std::shared_ptr<QvMUserModel>& user) {
  return user->sortHelper() ? user->sortHelper()->Value() : 0;
}

// The screen-share entry has no account id.
bool hasNullAccountId(const QvMUserModel& user) { return user.accountIdIsNull(); }

// Compares pointers, not ids, so another model with the same user id does not match. Returns -1 if
// the user is not in the list.
int64_t indexIn(const QvMeetingManager::UserList& list, const std::shared_ptr<QvMUserModel>& user) {
  const auto found = std::find(list.begin(), list.end(), user);
  return found == list.end() ? -1 : static_cast<int64_t>(found - list.begin());
}

}  // namespace

// An instance apart from shared(), so a test starts with its own lists and delegates.
std::unique_ptr<QvMeetingManager> QvMeetingManager::createForTesting() {
  return std::unique_ptr<QvMeetingManager>(new QvMeetingManager());
}

// Returns a copy of the list made under the lock, so callers can iterate while the main queue
// changes the original. The models themselves are shared, not copied.
QvMeetingManager::UserList QvMeetingManager::users() const {
  std::lock_guard<std::mutex> lock(usersMutex_);
  return users_;
}

// The sorted view as the last sortUsersSet() left it. A change to users_ shows here only after the
// next sort.
QvMeetingManager::UserList QvMeetingManager::userSet() const {
  std::lock_guard<std::mutex> lock(usersMutex_);
  return userSet_;
}

void QvMeetingManager::resetUsersForRoomEntry() {
  auto me = myself();
  {
    // The lock covers only the assignment. sortUsersSet() takes the same mutex, which is not
    // recursive, so calling it inside this block would deadlock.
    std::lock_guard<std::mutex> lock(usersMutex_);
    users_ = {me};
  }
  sortUsersSet();
}

// Searches a copy of users_ from the front and returns the first match or null. It locks
// usersMutex_ through users(), so it must not be called with that mutex held.
std::shared_ptr<QvMUserModel> QvMeetingManager::userForId(const std::string& userId) const {
  for (const auto& user : users()) {
    if (user->userId() == userId) return user;
  }
  return nullptr;
}

// The positions refer to users_, not to the sorted list, which stays as it is until the next sort.
// If either one is out of range, nothing changes and the result is false.
bool QvMeetingManager::exchangeUsers(size_t first, size_t second) {
  std::lock_guard<std::mutex> lock(usersMutex_);
  if (first >= users_.size() || second >= users_.size()) return false;
  std::swap(users_[first], users_[second]);
  return true;
}

void QvMeetingManager::setUserStateDelegate(const std::shared_ptr<QvMeetingManager_user_state_delegete>& delegate) {
  userStateDelegate_ = delegate;
}

// Gives the matching account the new role and takes the host bit from the others if that role
// includes it, so there is one host at a time. It walks userSet(), so a share entry left out of
// that list is not touched.
void QvMeetingManager::changeRole(uint64_t role, const std::string& accountId) {
  for (const auto& user : userSet()) {
    if (user->accountId() == accountId) {
      // The creator bit survives a role change; the other old bits are replaced. A creator and
      // co-host who becomes host ends as creator and host.
      user->setRole((user->role() & QvMUserModel::kRoleCreator) | role);
      continue;
    }
    uint64_t kept = user->role();
    // A former host who is also the creator keeps the creator bit. One who had only the host bit
    // drops to zero and becomes an ordinary attendee on the next line.
    if ((role & QvMUserModel::kRoleHost) != 0) kept &= ~QvMUserModel::kRoleHost;
    if (kept == 0) kept = QvMUserModel::kRoleAttendee;
    if (kept != user->role()) user->setRole(kept);
  }
  sortUsersSet();
}

// Rebuilds userSet_ from users_ and leaves the order of users_ alone. The keys are read once,
// before sorting, so a key that changes meanwhile cannot upset the comparison.
void QvMeetingManager::sortUsersSet() {
  // Main thread: the only writer of the lists, so it reads users_ in place.
  std::vector<std::pair<int64_t, const std::shared_ptr<QvMUserModel>*>> keyed;
  {
    // The entries gathered here point into users_, so the list must not change until they are
    // copied out under the second lock below.
    std::lock_guard<std::mutex> lock(usersMutex_);
    keyed.reserve(users_.size());
    // Only the first entry without an account id is left out; a further one would be sorted along
    // with the rest.
    bool subSkipped = false;
    for (const auto& user : users_) {
      if (!subSkipped && hasNullAccountId(*user)) {
        subSkipped = true;
        continue;
      }
      keyed.emplace_back(keyValue(user), &user);
    }
  }
  usersLog("user排序 当前成员数量：" + std::to_string(keyed.size()));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return QvIMAttendeeSortHelper::ordersBefore(a.first, b.first);
  });
  // Each model once, where it first stands. A model seen twice has one key,
  // so only the run of equal keys before it can hold it.
  size_t kept = 0;
  // Example: keys 5, 5, 5, 3 for models A, B, A, C. The second A is found in the run that starts
  // at 0 and is dropped. C has a new key, so its run starts at 2, and A, B, C remain.
  size_t runStart = 0;
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (kept == 0 || keyed[kept - 1].first != keyed[i].first) runStart = kept;
    bool seen = false;
    for (size_t j = runStart; j < kept && !seen; ++j) seen = keyed[j].second->get() == keyed[i].second->get();
    // kept never exceeds i, so writing here cannot overwrite an entry that has not been read yet.
    if (!seen) keyed[kept++] = keyed[i];
  }
  keyed.resize(kept);
  UserList sorted;
  sorted.reserve(keyed.size());
  // The new list is swapped in under the lock, so a reader on another thread gets either the old
  // order or the new one, never a half-filled list.
  std::lock_guard<std::mutex> lock(usersMutex_);
  for (const auto& entry : keyed) sorted.push_back(*entry.second);
  userSet_ = std::move(sorted);
}

// Posts the work to the main queue, which keeps the order of the SDK events. ignoreCmds() is asked
// when the work runs, not when it is posted, so events already waiting are dropped as well. The
// manager has to outlive what it has queued.
void QvMeetingManager::onMain(std::function<void()> body) {
  platform::dispatch::mainQueue()->async([this, body = std::move(body)] {
    if (ignoreCmds()) return;
    body();
  });
}

void QvMeetingManager::addUser(const std::string& userId, const std::string& userData) {
  // The strings are captured by value because the work runs after the SDK's callback has returned.
  onMain([this, userId, userData] { addUserOnMain(userId, userData); });
}

// Builds the model completely before it enters users_, since other threads can read that list at
// once. The delegate is told last, when the sorted list already holds the user. A repeated add for
// a known id changes nothing and is not reported.
void QvMeetingManager::addUserOnMain(const std::string& userId, const std::string& userData) {
  usersLog("add user : " + userId);
  if (userForId(userId)) {
    usersLog("add user : " + userId + " - 发现已经加过,返回");
    return;
  }
  auto user = std::make_shared<QvMUserModel>();
  // The account id is the same as the user id, so lookups by either one find this participant.
  user->setAccountId(userId);
  user->setUserId(userId);
  user->setUserInfoJson(userData);
  user->setStreamType(QvMUserModel::kStreamRemoteSmall);
  user->setUserInfoModel(QvIMUserInfoModel::fromUserData(userData));
  user->setName(user->userName());
  size_t before = 0;
  {
    std::lock_guard<std::mutex> lock(usersMutex_);
    // Counts the entries already there, myself and share entries included. With only myself in the
    // list it is 1, which becomes the new user's colour index.
    before = users_.size();
  }
  if (before < kInitiallyVisibleUsers) user->setIsVisible(true);
  {
    std::lock_guard<std::mutex> lock(usersMutex_);
    users_.push_back(user);
  }
  usersLog("上次数量：" + std::to_string(before) + " 当前数量：" + std::to_string(before + 1));
  user->setColorIndex(static_cast<int64_t>(before));
  sortUsersSet();
  if (auto delegate = userStateDelegate()) delegate->onRtcUserAdded(user);
}

void QvMeetingManager::removeUser(const std::string& userId) {
  onMain([this, userId] { removeUserOnMain(userId); });
}

// Stops the user's video if it is still shown, then removes him at once or, if his share is still
// shown, together with the share after a delay.
void QvMeetingManager::removeUserOnMain(const std::string& userId) {
  usersLog("remove user : " + userId);
  auto user = userForId(userId);
  if (!user) {
    usersLog("remove user : " + userId + " - 没有找到");
    return;
  }
  // Taken before anything is erased, because the delegate is told the position the user had in
  // users_.
  const int64_t index = indexIn(users(), user);
  if (user->isShowing()) {
    usersLog("remove user : " + userId + " - 发现该用户没有停止拉流");
    stopVideoForUser(user);
  }
  auto sub = userForId(userId + kSubStreamSuffix);
  if (sub && sub->isShowing()) {
    usersLog("remove user : " + userId + " - 发现该用户对应辅流没有停止");
    // The owner stays in users_ until the delayed removal, which also reports him to the delegate.
    // Going on from here would remove and report him too early.
    stopAndRemoveSubStream(sub, user, index);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(usersMutex_);
    users_.erase(std::find(users_.begin(), users_.end(), user));
  }
  sortUsersSet();
  if (auto delegate = userStateDelegate()) delegate->onRtcUserRemoved(user, index);
}

void QvMeetingManager::userAudioFirstFrame(const std::string& userId) {
  usersLog("user audio first frame - userId:" + userId);
}

void QvMeetingManager::userVideoFirstFrameType(const std::string& userId, int64_t streamType, int32_t width,
                                               int32_t height) {
  const std::string sizes = " width:" + std::to_string(width) + ", height:" + std::to_string(height) +
                            ", type:" + std::to_string(streamType);
  onMain([this, userId, streamType, sizes] {
    // An empty user id stands for the local participant's own share, which has no tile to update
    // and is only logged.
    if (userId.empty()) {
      usersLog("收到自己共享的第一帧 - userId:" + userId + sizes);
      return;
    }
    usersLog("user video first frame - userId:" + userId + sizes);
    // A share has an entry of its own under the user id plus the suffix, so the first frame of a
    // sub stream must clear the loading view of that tile, not of the camera tile.
    auto user = userForId(streamType == kVideoStreamTypeSub ? userId + kSubStreamSuffix : userId);
    if (QvMeetingFocusCell* cell = user ? user->focusCell() : nullptr) cell->showLoadingView(false);
  });
}

void QvMeetingManager::onSendFirstLocalVideoFrame(int32_t streamType) {
  usersLog("发出本地视频第一帧 - type:" + std::to_string(streamType));
}

void QvMeetingManager::userVideoAvailable(const std::string& userId, bool available) {
  onMain([this, userId, available] { userVideoAvailableOnMain(userId, available); });
}

void QvMeetingManager::userVideoAvailableOnMain(const std::string& userId, bool available) {
  const std::string line = userId + " video available: " + flag(available);
  usersLog(line);
  auto user = userForId(userId);
  if (!user) {
    usersLog(line + " - 没找到用户");
    return;
  }
  // Set before the sort and the callbacks, so that they see the new state.
  user->setVideoAvailable(available);
  sortUsersSet();
  if (available) {
    startVideoForUser(user);
  } else {
    stopVideoForUser(user);
  }
  if (QvMeetingFocusCell* cell = user->focusCell()) cell->hideUserView(!available);
  if (auto delegate = userStateDelegate()) delegate->onRtcUserVideoChanged(user);
}

void QvMeetingManager::userAudioAvailable(const std::string& userId, bool available) {
  onMain([this, userId, available] { userAudioAvailableOnMain(userId, available); });
}

// Unlike video, audio needs no stream to be started or stopped here: only the state, the order and
// the delegate are brought up to date.
void QvMeetingManager::userAudioAvailableOnMain(const std::string& userId, bool available) {
  const std::string line = userId + " audio available: " + flag(available);
  usersLog(line);
  auto user = userForId(userId);
  if (!user) {
    usersLog(line + " - 没找到用户");
    return;
  }
  user->setAudioAvailable(available);
  sortUsersSet();
  if (auto delegate = userStateDelegate()) delegate->onRtcUserAudioChanged(user);
}

void QvMeetingManager::userSubstreamAvailable(const std::string& userId, bool available) {
  onMain([this, userId, available] { userSubstreamAvailableOnMain(userId, available); });
}

// Shows a share as a second participant model next to its owner. A start adds the entry now and
// its video after a delay; a stop ends the video now and removes the entry after the same delay.
void QvMeetingManager::userSubstreamAvailableOnMain(const std::string& userId, bool available) {
  const std::string line = userId + " sub stream available: " + flag(available);
  usersLog(line);
  const std::string subId = userId + kSubStreamSuffix;
  if (available) {
    auto owner = userForId(userId);
    if (!owner) {
      usersLog(line + " - 没找到用户");
      return;
    }
    // A second entry for one share would be a tile no removal finds again.
    auto existing = userForId(subId);
    // An entry waiting for its delayed removal has this flag cleared already, so a share that
    // restarts within the delay gets a new entry instead of being refused.
    if (existing && existing->substreamAvailable()) {
      usersLog(line + " - 共享成员已存在，不再添加");
      return;
    }
    owner->setIsScreenSharing(true);
    sortUsersSet();
    // Name, audio state and user info are copied from the owner at this moment; later changes to
    // the owner are not carried over here.
    auto sub = std::make_shared<QvMUserModel>();
    sub->setUserId(subId);
    sub->setAccountId(std::string());
    sub->setUserInfoJson(owner->userInfoJson());
    sub->setUserInfoModel(QvIMUserInfoModel::fromUserData(owner->userInfoJson()));
    sub->setStreamType(QvMUserModel::kStreamScreenShare);
    sub->setAudioAvailable(owner->audioAvailable());
    sub->setName(owner->name());
    sub->setSubstreamAvailable(true);
    {
      std::lock_guard<std::mutex> lock(usersMutex_);
      // At the front, so userForId() finds this entry before an older one with the same id that
      // still waits for removal.
      users_.insert(users_.begin(), sub);
    }
    otherScreenShareState_ = 1;
    if (auto delegate = userStateDelegate()) delegate->onRtcUserSubstreamChanged(sub);
    // The block holds the model by shared pointer, so it stays valid even if the entry leaves the
    // list during the delay.
    platform::dispatch::mainQueue()->after(kSubStreamDelay, [this, sub] {
      startVideoForUserRecheck(sub, true);
      if (QvMeetingFocusCell* cell = sub->focusCell()) cell->hideUserView(true);
    });
    return;
  }
  auto sub = userForId(subId);
  if (!sub) {
    usersLog(line + " - 没找到用户");
    return;
  }
  // The owner may have left already; his share is removed all the same.
  if (auto owner = userForId(userId)) {
    owner->setIsScreenSharing(false);
    sortUsersSet();
  }
  // No owner is passed, because only the share ends and the owner stays in the meeting.
  stopAndRemoveSubStreamForSub(sub, nullptr);
}

void QvMeetingManager::stopAndRemoveSubStreamForSub(const std::shared_ptr<QvMUserModel>& subUser,
                                                    const std::shared_ptr<QvMUserModel>& owner) {
  // The owner's position is read now, because the list may have changed by the time the delayed
  // removal reports it.
  stopAndRemoveSubStream(subUser, owner, owner ? indexIn(users(), owner) : -1);
}

void QvMeetingManager::stopAndRemoveSubStream(const std::shared_ptr<QvMUserModel>& subUser,
                                              const std::shared_ptr<QvMUserModel>& owner, int64_t ownerIndex) {
  if (!subUser) return;
  usersLog("停止拉取共享流流: " + subUser->userId());
  if (!subUser->substreamAvailable()) {
    usersLog("取消（原因：已经停止）");
    return;
  }
  // Cleared before the delay, so a second stop for the same entry ends at the check above and does
  // not queue another removal.
  subUser->setSubstreamAvailable(false);
  stopVideoForUser(subUser);
  platform::dispatch::mainQueue()->after(kSubStreamDelay, [this, subUser, owner, ownerIndex] {
    removeSubStreamOnMain(subUser, owner, ownerIndex);
  });
}

// Second half of stopping a share: takes the share, and the owner if one was given, out of users_,
// sorts once for both and only then tells the delegate.
void QvMeetingManager::removeSubStreamOnMain(const std::shared_ptr<QvMUserModel>& subUser,
                                             const std::shared_ptr<QvMUserModel>& owner, int64_t ownerIndex) {
  usersLog("移除共享流成员: " + subUser->userId());
  bool found = false;
  bool spareRemoved = false;
  {
    std::lock_guard<std::mutex> lock(usersMutex_);
    const auto at = std::find(users_.begin(), users_.end(), subUser);
    found = at != users_.end();
    if (found) {
      users_.erase(at);
    } else {
      // If this entry is gone already, the first one without an account id is removed in its
      // place, one at most.
      const auto spare = std::find_if(users_.begin(), users_.end(), [](const std::shared_ptr<QvMUserModel>& user) {
        return WdSDKCommonTool::isNULL(user->accountId());
      });
      spareRemoved = spare != users_.end();
      if (spareRemoved) users_.erase(spare);
    }
  }
  if (!found) {
    usersLog("移除共享成员发生错误，users中不包含sub: " + subUser->userId());
    if (spareRemoved) usersLog("容错处理，从users中移除sub: " + subUser->userId());
  }
  bool ownerRemoved = false;
  if (owner) {
    usersLog("移除成员: " + owner->userId());
    // This lock ends with the enclosing block, before sortUsersSet() takes the same mutex.
    std::lock_guard<std::mutex> lock(usersMutex_);
    const auto found = std::find(users_.begin(), users_.end(), owner);
    if (found != users_.end()) {
      users_.erase(found);
      // Set only if the owner was really erased here, so an owner who had already left the list is
      // not reported as removed.
      ownerRemoved = true;
    }
  }
  sortUsersSet();
  otherScreenShareState_ = 0;
  auto delegate = userStateDelegate();
  // The same callback reports the start and the end of a share; substreamAvailable() is true at
  // the start and false here.
  if (delegate) delegate->onRtcUserSubstreamChanged(subUser);
  // The owner left with his share shown: the root controller still has to
  // drop his focus, chat recipient and counts.
  if (delegate && ownerRemoved) delegate->onRtcUserRemoved(owner, ownerIndex);
}

// Hands the command manager functions instead of the lists. They refer to this manager, so it has
// to outlive their use.
void QvMeetingManager::connectSocketCommandMgr(QvMeetingSocketCommandMgr& commands) {
  commands.setParticipantForId([this](const std::string& userId) { return userForId(userId); });
  commands.setParticipantAccountIds([this] {
    QvMeetingSocketCommandMgr::StringList ids;
    // The ids come in the sorted order of the last sort, without the share entry that the sort
    // leaves out.
    for (const auto& user : userSet()) ids.push_back(user->accountId());
    return ids;
  });
  commands.setParticipantUpdate([this](const QvMeetingSocketCommandMgr::AttendeePtr& attendee) {
    // The attendee's account id is looked up as a user id, which works because addUserOnMain()
    // gives a participant the same value for both. A missing attendee or an unknown id returns
    // false.
    auto user = attendee ? userForId(attendee->accountId()) : nullptr;
    if (!user) return false;
    user->updateWithWsModel(*attendee);
    return true;
  });
  // Updates above do not sort, so several attendees can be updated first and sorted once
  // afterwards.
  commands.setParticipantsResort([this] { sortUsersSet(); });
}
