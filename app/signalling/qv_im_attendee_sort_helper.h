#pragma once

#include <cstdint>
#include <string>

// A participant's place in the attendee list packed into one number; a larger
// value sorts first. Bits: 0-5 name initial (position in kAlphabet), 6-23
// kTimeLimit minus the join time, 24-41 last device operation, 42 video,
// 43 audio, 44 co-host, 45 focus, 46 screen share, 47 host, 48 local user.
class QvIMAttendeeSortHelper {
 public:
  static constexpr int32_t kTimeLimit = 172800;  // 48 hours on the meeting clock
  static constexpr const char* kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

  QvIMAttendeeSortHelper() = default;
  QvIMAttendeeSortHelper(const QvIMAttendeeSortHelper&) = delete;
  QvIMAttendeeSortHelper& operator=(const QvIMAttendeeSortHelper&) = delete;

  int64_t Value() const { return value_; }
  int64_t value() const { return value_; }
  void setValue(int64_t value) { value_ = value; }

  // A first character outside kAlphabet leaves the initial as it was.
  // Chinese names are not transliterated here yet, so they keep it too.
  void setFirstName(const std::string& text);
  std::string firstName() const;
  void setJoinTime(int64_t seconds);
  int64_t joinTime() const;
  void setDeviceOperationTime(int64_t seconds);
  int64_t deviceOperationTime() const;

  void setVideoAvaiable(bool on) { setBit(kVideoBit, on); }
  bool videoAvaiable() const { return getBit(kVideoBit); }
  void setAudioAvaiable(bool on) { setBit(kAudioBit, on); }
  bool audioAvaiable() const { return getBit(kAudioBit); }
  void setIsCoinitiator(bool on) { setBit(kCoHostBit, on); }
  bool isCoinitiator() const { return getBit(kCoHostBit); }
  void setIsFocus(bool on) { setBit(kFocusBit, on); }
  bool isFocus() const { return getBit(kFocusBit); }
  void setSubstreamAvailable(bool on) { setBit(kSubstreamBit, on); }
  bool substreamAvailable() const { return getBit(kSubstreamBit); }
  void setIsInitiator(bool on) { setBit(kHostBit, on); }
  bool isInitiator() const { return getBit(kHostBit); }
  void setIsSelf(bool on) { setBit(kSelfBit, on); }
  bool isSelf() const { return getBit(kSelfBit); }

  void setBit(int bit, bool on);
  bool getBit(int bit) const;
  // Clears bits start..end (inclusive) and stores the value shifted to start;
  // the caller keeps the value within the range.
  void setBitsInRangeStart(int start, int end, uint64_t value);
  uint64_t getBitsInRangeStart(int start, int end) const;

 private:
  static constexpr int kNameStart = 0, kNameEnd = 5;
  static constexpr int kJoinStart = 6, kJoinEnd = 23;
  static constexpr int kOperationStart = 24, kOperationEnd = 41;
  static constexpr int kVideoBit = 42, kAudioBit = 43, kCoHostBit = 44, kFocusBit = 45;
  static constexpr int kSubstreamBit = 46, kHostBit = 47, kSelfBit = 48;

  int64_t value_ = 0;
};
