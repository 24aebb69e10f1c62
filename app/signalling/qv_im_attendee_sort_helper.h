#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QvMUserModel;

// A participant's place in the attendee list packed into one number; a larger
// value sorts first. Bits: 0-5 name initial (position in kAlphabet), 6-23
// kTimeLimit minus the join time, 24-41 last device operation, 42 video,
// 43 audio, 44 co-host, 45 focus, 46 screen share, 47 host, 48 local user;
// 49-63 stay 0, so a key is never negative.
class QvIMAttendeeSortHelper {
 public:
  static constexpr int32_t kTimeLimit = 172800;  // 48 hours on the meeting clock
  static constexpr const char* kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The widest value the 18-bit time fields hold (a little under 73 hours).
  static constexpr int64_t kTimeFieldMax = (int64_t{1} << 18) - 1;

  QvIMAttendeeSortHelper() = default;
  // A key for this participant: the initial of its name's first composed
  // character (so a rename to the same name keeps it), its join rank from
  // joinTime truncated to whole seconds, then its audio, video, co-host,
  // focus, screen-share, host and local-user flags. Holds the model weakly.
  static std::shared_ptr<QvIMAttendeeSortHelper> initWithUser(const std::shared_ptr<QvMUserModel>& user);

  // Orders two keys as the participant lists do: true when `first` goes
  // before `second`, that is when its key is larger. Equal keys report the
  // first as after the second.
  static bool ordersBefore(int64_t first, int64_t second) { return first > second; }

  std::shared_ptr<QvMUserModel> attendee() const { return attendee_.lock(); }
  int32_t timeLimit() const { return kTimeLimit; }
  const char* alphabet() const { return kAlphabet; }
  QvIMAttendeeSortHelper(const QvIMAttendeeSortHelper&) = delete;
  QvIMAttendeeSortHelper& operator=(const QvIMAttendeeSortHelper&) = delete;

  int64_t Value() const { return value_; }
  int64_t value() const { return value_; }
  void setValue(int64_t value) { value_ = value; }

  // An all-Chinese text is transliterated first (张三 -> zhangsan); an empty
  // text or a first character outside kAlphabet leaves the initial as it was.
  void setFirstName(const std::string& text);
  std::string firstName() const;
  // Both time setters clamp to their 18-bit field, so a join after 48 hours
  // ranks last among joins and a late device change ranks as the latest,
  // never spilling into the flags above.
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

  // Mandarin to Latin letters without tone marks, white space removed; the
  // empty text when the transform fails.
  static std::string pinYinWithString(const std::string& text);

 private:
  static constexpr int kNameStart = 0, kNameEnd = 5;
  static constexpr int kJoinStart = 6, kJoinEnd = 23;
  static constexpr int kOperationStart = 24, kOperationEnd = 41;
  static constexpr int kVideoBit = 42, kAudioBit = 43, kCoHostBit = 44, kFocusBit = 45;
  static constexpr int kSubstreamBit = 46, kHostBit = 47, kSelfBit = 48;

  int64_t value_ = 0;
  std::weak_ptr<QvMUserModel> attendee_;
};
