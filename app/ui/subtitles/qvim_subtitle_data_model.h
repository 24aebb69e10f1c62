#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The speaker of a transcript entry, and an element of the transcript's
// speaker list. Plain values.
struct QvIMSubtitleAttendeeModel {
  static constexpr const char* kUnknownColor = "000000";
  static constexpr uint64_t kAttendeeRole = 8;

  std::string accountID;
  std::string avatarColorStr = kUnknownColor;  // six hex digits, no prefix
  std::string avatarLetter;
  std::string attendeeName;
  uint64_t role = kAttendeeRole;  // 1 creator, 2 host, 4 co-host, 8 attendee
};

// One hit of a search in an entry's final text, in UTF-16 code units.
struct QvIMSubtitleTextRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const QvIMSubtitleTextRange&) const = default;
};

// One transcript entry: one continuous utterance of one speaker, with its
// final and in-progress text, translation, search hits and measured heights.
// Main thread only. Entries are shared: the transcript list owns them, the
// cells hold them weakly.
class QvIMSubtitleDataModel {
 public:
  static constexpr const char* kInProgressType = "1";
  // The cell's fixed parts around the recognised text; a translation adds
  // its 8-point gap.
  static constexpr double kFixedHeight = 44;
  static constexpr double kFixedHeightWithTranslation = 52;
  // Text is laid out at the panel width less the cell's side margins.
  static constexpr double kTextInset = 32;
  static constexpr double kTextPointSize = 14;

  // Every key of a "trans_result" record, read with the null-safe getters:
  // a missing or mistyped value never fails.
  static std::shared_ptr<QvIMSubtitleDataModel> initWithDic(const nlohmann::json& record);

  // Merges a later record of the same speaker (built by initWithDic).
  void appendDataWithModel(const QvIMSubtitleDataModel& model);

  // Stores the text and finds its hits in the final text (literal,
  // case-sensitive, non-overlapping). The empty text clears the hits and the
  // current index.
  void setSearchText(const std::string& text);
  const std::string& searchText() const { return searchText_; }
  const std::vector<QvIMSubtitleTextRange>& searchArray() const { return searchArray_; }
  // The current hit of the list-wide search in this entry, -1 for none.
  int64_t searchIndex() const { return searchIndex_; }
  void setSearchIndex(int64_t index) { searchIndex_ = index; }

  // Made on first use from the participant with this aid, else defaults.
  // Shared: the transcript's speaker list holds the first entry's record.
  const std::shared_ptr<QvIMSubtitleAttendeeModel>& subtitleAttendee();

  // Heights at the room's subtitle width; a finished entry keeps them per width.
  double originHeight();
  double currentHeight();
  double lastWidth() const { return lastWidth_; }
  // Text measuring at `width` points, system font 14, unbounded height.
  static double measureTextHeight(const std::string& text, double width);
  // How many times this entry has measured text; for the height cache's tests.
  uint64_t measureCount() const { return measureCount_; }

  bool finishAppend() const { return finishAppend_; }
  void setFinishAppend(bool value) { finishAppend_ = value; }
  const std::string& sureString() const { return sureString_; }
  void setSureString(const std::string& text) {
    sureString_ = text;
    sureStringForm_ = kFormUnknown;
  }
  const std::string& centerString() const { return centerString_; }
  void setCenterString(const std::string& text) { centerString_ = text; }
  const std::string& sureStringT() const { return sureStringT_; }
  void setSureStringT(const std::string& text) { sureStringT_ = text; }

  // The record the entry was built from.
  const std::string& aid() const { return aid_; }
  void setAid(const std::string& aid) { aid_ = aid; }
  const std::string& original() const { return original_; }
  int64_t nextSegment() const { return nextSegment_; }
  const nlohmann::json& translation() const { return translation_; }
  const std::string& startTime() const { return startTime_; }
  void setStartTime(const std::string& value) { startTime_ = value; }
  const std::string& endTime() const { return endTime_; }
  const std::string& language() const { return language_; }
  const std::string& type() const { return type_; }
  const std::string& featureId() const { return featureId_; }
  const std::string& featureName() const { return featureName_; }
  void setFeatureName(const std::string& value) { featureName_ = value; }
  int64_t segmentCount() const { return segmentCount_; }

 private:
  double measureCounted(const std::string& text, double width);
  // Whether the final text can be searched byte-wise (well-formed UTF-8, no
  // leading byte-order mark), found out once per change of the text.
  bool sureStringByteSearchable();

  static constexpr int8_t kFormUnknown = -1;

  bool finishAppend_ = false;
  std::string sureString_;
  int8_t sureStringForm_ = kFormUnknown;
  std::string centerString_;
  std::string sureStringT_;
  double originHeight_ = 0;
  double currentHeight_ = 0;
  std::string searchText_;
  std::vector<QvIMSubtitleTextRange> searchArray_;
  int64_t searchIndex_ = -1;
  std::shared_ptr<QvIMSubtitleAttendeeModel> subtitleAttendee_;
  std::string aid_;
  std::string original_;
  int64_t nextSegment_ = 0;
  nlohmann::json translation_ = nlohmann::json::array();
  std::string startTime_;
  std::string endTime_;
  std::string language_;
  std::string type_;
  std::string featureId_;
  std::string featureName_;
  int64_t segmentCount_ = 0;
  double lastWidth_ = 0;
  uint64_t measureCount_ = 0;
};

using QvIMSubtitleEntries = std::vector<std::shared_ptr<QvIMSubtitleDataModel>>;

// What taking one transcription message did to the transcript list.
struct QvIMSubtitleIntake {
  enum class Kind {
    Dropped,  // empty text, or a continuation of a speaker without an entry
    First,    // the first entry of an empty list
    Opened,   // a new segment appended (the speaker's previous one ended or went)
    Grown,    // merged into the speaker's current entry, wherever it stands
  };
  Kind kind = Kind::Dropped;
  std::shared_ptr<QvIMSubtitleDataModel> entry;  // the appended or grown entry
};

// Takes one "MESSAGE" transcription message into `list` (arrival order):
// builds the entry from body "trans_result", stamps body "aid", the
// message's "timestamp" and "name", then opens, grows or drops.
QvIMSubtitleIntake takeTranscriptionMessage(QvIMSubtitleEntries& list, const nlohmann::json& message);
