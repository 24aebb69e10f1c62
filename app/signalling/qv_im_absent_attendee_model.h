#pragma once

#include <QColor>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QvIMAbsentAttendeeSocketModel;

// One row of the invited-but-absent list: the service's record plus the
// row's call action. Main thread only.
class QvIMAbsentAttendeeModel final {
 public:
  // Call states of an invited person.
  static constexpr uint64_t kCallStatusRejected = 3;
  static constexpr uint64_t kCallStatusBusy = 4;
  static constexpr uint64_t kCallStatusCalling = 5;
  static constexpr uint64_t kCallStatusLeft = 6;

  using Action = std::function<void(int64_t action)>;

  QvIMAbsentAttendeeModel() = default;
  QvIMAbsentAttendeeModel(const QvIMAbsentAttendeeModel&) = delete;
  QvIMAbsentAttendeeModel& operator=(const QvIMAbsentAttendeeModel&) = delete;

  bool canMakeCall() const;
  // The host is never removed from the list.
  bool canBeRemoved() const;
  std::string avatarStr() const;
  std::string callStatusStr() const;
  QColor callStatusColor() const;

  // Same record aid; an item without an aid equals nothing. Every item
  // hashes alike, so sets compare by aid alone.
  bool isEqual(const QvIMAbsentAttendeeModel& other) const;
  size_t hash() const { return 0; }

  const std::shared_ptr<QvIMAbsentAttendeeSocketModel>& socketModel() const { return socketModel_; }
  void setSocketModel(std::shared_ptr<QvIMAbsentAttendeeSocketModel> value) { socketModel_ = std::move(value); }
  const Action& action() const { return action_; }
  void setAction(Action value) { action_ = std::move(value); }
  int64_t colorIndex() const { return colorIndex_; }
  void setColorIndex(int64_t value);
  const std::string& avatarColorStr() const { return avatarColorStr_; }
  void setAvatarColorStr(const std::string& value) { avatarColorStr_ = value; }

 private:
  std::shared_ptr<QvIMAbsentAttendeeSocketModel> socketModel_;
  Action action_;
  int64_t colorIndex_ = 0;
  std::string avatarColorStr_;
};
