#pragma once

#include <QPointer>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::dispatch {
class TimerSource;
}

class QvIMAISubtitleSingleTableCell;
class QvIMAISubtitleCoupleTableCell;

// The avatar of a live speaker: letter, colour and name. Plain values.
struct QvIMAISubtitleAttendee {
  static constexpr const char* kUnknownColor = "454A99";

  std::string accountId;
  std::string avatarColorStr;  // six hex digits, no prefix
  std::string avatarLetter;
  std::string attendeeName;
};

// One recognition fragment ("trans_result" of a transcription message) and,
// once the subtitle window keeps it, a speaker's record: every later fragment
// of the same speaker is merged into it. The record joins confirmed and
// in-progress recognised text and releases the translation one token per tick
// of its own repeating timer, faster when a backlog builds. Main thread only.
//
// Records are shared (the cells hold them); make them with createWithDic.
class QvIMAISubtitleModel : public std::enable_shared_from_this<QvIMAISubtitleModel> {
 public:
  static constexpr const char* kInProgressType = "1";
  // Backlog steps of the pace.
  static constexpr int64_t kPaceStepTokens = 20;
  static constexpr const char* kTokenPattern = "([a-zA-Z0-9]+|[^a-zA-Z0-9])";

  // Reads "original", "nextSegment", "type", "translation" and "aid" from a
  // fragment record; a missing or mistyped value reads as empty or 0.
  static std::shared_ptr<QvIMAISubtitleModel> createWithDic(const nlohmann::json& dic);
  QvIMAISubtitleModel();
  ~QvIMAISubtitleModel();
  QvIMAISubtitleModel(const QvIMAISubtitleModel&) = delete;
  QvIMAISubtitleModel& operator=(const QvIMAISubtitleModel&) = delete;

  // Merges a fragment of this speaker (the record itself for a new speaker).
  void appendDataWithModel(const QvIMAISubtitleModel& model);
  // Drops the pacing timer; the pace is remembered.
  void stopTimer();
  // One pacing tick: releases at most one token.
  void timerCount();
  // Keep the second half of the confirmed text (UTF-16 units), for the cells.
  void needDealWithOriginText();
  void needDealWithTranslateText();

  // Made on first read from the participant with this aid, else defaults.
  QvIMAISubtitleAttendee& subtitleAttendee();

  // The translation language separates words with spaces.
  static bool isSmallLanguage();
  static bool needDealWithTranslate();

  // Fragment fields.
  const std::string& aid() const { return aid_; }
  void setAid(const std::string& aid) { aid_ = aid; }
  const std::string& original() const { return original_; }
  void setOriginal(const std::string& original) { original_ = original; }
  int64_t nextSegment() const { return nextSegment_; }
  void setNextSegment(int64_t value) { nextSegment_ = value; }
  // Array of records, each with its text under "content".
  const nlohmann::json& translation() const { return translation_; }
  void setTranslation(const nlohmann::json& translation);
  const std::string& type() const { return type_; }
  void setType(const std::string& type) { type_ = type; }

  // Speaker texts. Shown: recognised = sure + center, translation = sureT + centerT.
  const std::string& sureString() const { return sureString_; }
  void setSureString(const std::string& text) { sureString_ = text; }
  const std::string& centerString() const { return centerString_; }
  void setCenterString(const std::string& text) { centerString_ = text; }
  const std::string& sureStringT() const { return sureStringT_; }
  void setSureStringT(const std::string& text) { sureStringT_ = text; }
  const std::string& centerStringT() const { return centerStringT_; }
  void setCenterStringT(const std::string& text) { centerStringT_ = text; }
  std::string recognisedText() const { return sureString_ + centerString_; }
  std::string translatedText() const { return sureStringT_ + centerStringT_; }
  int64_t numberOfLine() const { return numberOfLine_; }
  void setNumberOfLine(int64_t value) { numberOfLine_ = value; }

  // The window's tick count at the speaker's last fragment.
  int64_t lastRefreshTime() const { return lastRefreshTime_; }
  void setLastRefreshTime(int64_t value) { lastRefreshTime_ = value; }
  // The cell that shows the speaker, held weakly; the single cell wins.
  QvIMAISubtitleSingleTableCell* singleCell() const;
  void setSingleCell(QvIMAISubtitleSingleTableCell* cell);
  QvIMAISubtitleCoupleTableCell* coupleCell() const;
  void setCoupleCell(QvIMAISubtitleCoupleTableCell* cell);

  // Pacing state.
  const std::vector<std::string>& transResultArray() const { return transResultArray_; }
  const std::vector<std::string>& transCenterArray() const { return transCenterArray_; }
  const std::string& transOriginString() const { return transOriginString_; }
  const std::string& transOriginCenterString() const { return transOriginCenterString_; }
  int64_t transCenterIndex() const { return transCenterIndex_; }
  // Seconds between ticks of the running (or last) timer; 0 before any.
  double lastRate() const { return lastRate_; }
  bool isTimerRunning() const { return timer_ != nullptr; }
  // Pacing-timer wake-ups so far, whether they released a token or not.
  uint64_t pacingWakeUps() const { return pacingWakeUps_; }
  int64_t chunk() const { return chunk_; }

  // 1 / ((ln x + 1) × 10) s with x = max(1, n / 20) for n waiting tokens.
  static double paceForWaitingTokens(int64_t waiting);

 private:
  void mergeTranslation(const QvIMAISubtitleModel& model);
  void tokenise(const std::string& text, std::vector<std::string>& into);
  void recomputePace();
  void callDisplayHook();

  std::string aid_;
  std::string original_;
  int64_t nextSegment_ = 0;
  nlohmann::json translation_ = nlohmann::json::array();
  std::string type_;
  std::string sureString_;
  std::string centerString_;
  std::string sureStringT_;
  std::string centerStringT_;
  int64_t numberOfLine_ = 0;
  std::unique_ptr<QvIMAISubtitleAttendee> subtitleAttendee_;
  int64_t lastRefreshTime_ = 0;
  QPointer<QvIMAISubtitleSingleTableCell> singleCell_;
  QPointer<QvIMAISubtitleCoupleTableCell> coupleCell_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  int64_t chunk_ = 0;
  std::vector<std::string> transResultArray_;
  std::vector<std::string> transCenterArray_;
  std::string transOriginString_;
  std::string transOriginCenterString_;
  int64_t transCenterIndex_ = -1;
  double lastRate_ = 0;
  uint64_t pacingWakeUps_ = 0;
};
