/*
 * Keeps the subtitle text of one record and plays its translation out piece by piece. Incoming
 * records are merged by appendDataWithModel: original text goes straight into the strings, while a
 * final translation is cut into tokens and queued. A main-queue timer, faster the longer the
 * queue, moves one token per tick into the visible text and has the attached cell redraw. The
 * model must be owned by a shared_ptr, because both the timer's handler and the redraw reach it
 * through weak_from_this() and do nothing without an owner.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/subtitles/qvim_ai_subtitle_table_cell.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"

#include <QString>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qvim_ai_subtitle_model {

constexpr const char* kLogEmptyContent = "[mac-rtc][mac-mervo] 当前content为空-return";
constexpr const char* kLogRateChange = "[mac-rtc][mac-mervo] 出字频率变更:%.2lf";

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Bytes of the UTF-8 sequence starting at text[at]; a stray byte counts alone.
size_t sequenceLength(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if (lead >= 0xF0 && lead < 0xF8) length = 4;
  else if (lead >= 0xE0) length = 3;
  else if (lead >= 0xC0) length = 2;
  // A sequence cut off by the end of the text counts as one byte, so the caller never reads past
  // the end and still moves on.
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  return length;
}

// Text from UTF-16 index `from` on; an index inside a surrogate pair moves past it.
QString utf16From(const QString& text, qsizetype from) {
  // For an emoji followed by "b", three units long, index 1 is the emoji's second half; it moves
  // to 2 and the result is "b" instead of a broken character.
  if (from > 0 && from < text.size() && text.at(from).isLowSurrogate()) ++from;
  return text.mid(from);
}

}  // namespace qvim_ai_subtitle_model

namespace ai_model_ns = qvim_ai_subtitle_model;

std::shared_ptr<QvIMAISubtitleModel> QvIMAISubtitleModel::createWithDic(const nlohmann::json& dic) {
  auto model = std::make_shared<QvIMAISubtitleModel>();
  model->original_ = wdsdk_safe_StringFroKey(dic, "original");
  model->nextSegment_ = wdsdk_integerOfNumber(wdsdk_safe_NumberFroKey(dic, "nextSegment"));
  model->type_ = wdsdk_safe_StringFroKey(dic, "type");
  model->translation_ = wdsdk_safe_ArrayFroKey(dic, "translation");
  model->aid_ = wdsdk_safe_StringFroKey(dic, "aid");
  // -1 means that no token of an unfinished translation has been shown; timerCount adds one for
  // each it shows.
  model->transCenterIndex_ = -1;
  return model;
}

QvIMAISubtitleModel::QvIMAISubtitleModel() = default;

QvIMAISubtitleModel::~QvIMAISubtitleModel() { stopTimer(); }

void QvIMAISubtitleModel::setTranslation(const nlohmann::json& translation) {
  // Anything but an array becomes an empty one, so the code that asks for empty() and back() can
  // count on an array.
  translation_ = translation.is_array() ? translation : nlohmann::json::array();
}

QvIMAISubtitleSingleTableCell* QvIMAISubtitleModel::singleCell() const { return singleCell_.data(); }
void QvIMAISubtitleModel::setSingleCell(QvIMAISubtitleSingleTableCell* cell) { singleCell_ = cell; }
QvIMAISubtitleCoupleTableCell* QvIMAISubtitleModel::coupleCell() const { return coupleCell_.data(); }
void QvIMAISubtitleModel::setCoupleCell(QvIMAISubtitleCoupleTableCell* cell) { coupleCell_ = cell; }

bool QvIMAISubtitleModel::needDealWithTranslate() {
  const auto language = QvIMSubtitleManager::shared().getSubtitleTransportLanguage();
  // With no language stored, translations are handled; only the explicit choice not to translate
  // turns them off.
  return !language || *language != QvIMSubtitleManager::kNoTranslation;
}

// Decides how a translation is cut: at spaces when true, by character for Korean, Japanese and
// Chinese. tokenise and timerCount must agree on it, since one drops the spaces and the other puts
// them back.
bool QvIMAISubtitleModel::isSmallLanguage() {
  const auto language = QvIMSubtitleManager::shared().getSubtitleTransportLanguage();
  if (!language) return true;
  return *language != "韩语" && *language != "日语" && *language != "中文";
}

void QvIMAISubtitleModel::appendDataWithModel(const QvIMAISubtitleModel& model) {
  if (needDealWithTranslate() && !model.translation_.empty()) {
    const std::string text = wdsdk_safe_StringFroKey(model.translation_.back(), "content");
    if (model.type_ == kInProgressType) {
      // Kept only: the translation line changes when a final translation comes.
      transOriginCenterString_ = text;
    } else {
      if (WdSDKCommonTool::isNULL(text)) {
        WdSDKFlowLogManager::sharedInstance().insertInfoLog(ai_model_ns::kLogEmptyContent);
        return;
      }
      mergeTranslation(model);
    }
  }
  // Unfinished text replaces the previous guess, final text is added for good. After "hel" and
  // "hello wor", a final "hello world." adds that sentence to sureString_ and empties
  // centerString_.
  if (model.type_ == kInProgressType) {
    centerString_ = model.original_;
  } else {
    sureString_ += model.original_;
    centerString_.clear();
  }
}

void QvIMAISubtitleModel::mergeTranslation(const QvIMAISubtitleModel& model) {
  const QString text = QString::fromStdString(wdsdk_safe_StringFroKey(model.translation_.back(), "content"));
  const QString shown = QString::fromStdString(centerStringT_);
  qsizetype lead = 0;
  while (lead < text.size() && lead < shown.size() && text.at(lead) == shown.at(lead)) ++lead;
  // Never cut a surrogate pair in two.
  if (lead > 0 && text.at(lead - 1).isHighSurrogate()) --lead;
  QString rest = text;
  // Only a true part of the text is split off; with nothing in common, or when the whole text
  // matches, all of it is queued.
  if (lead > 0 && lead < text.size()) {
    sureStringT_ += text.left(lead).toStdString();
    rest = text.mid(lead);
  }
  transCenterIndex_ = -1;
  transCenterArray_.clear();
  centerStringT_.clear();
  transOriginString_ = rest.toStdString();
  const size_t before = transResultArray_.size();
  // New tokens go behind those still waiting, so an earlier sentence finishes first. The pace is
  // worked out again only if something was added.
  tokenise(transOriginString_, transResultArray_);
  if (transResultArray_.size() > before) recomputePace();
}

void QvIMAISubtitleModel::tokenise(const std::string& text, std::vector<std::string>& into) {
  // Cuts at each single space and keeps empty pieces: "a  b" gives "a", "" and "b". As timerCount
  // adds a space after each token, the double space comes out again.
  if (isSmallLanguage()) {
    size_t start = 0;
    while (true) {
      const size_t space = text.find(' ', start);
      if (space == std::string::npos) {
        into.push_back(text.substr(start));
        return;
      }
      into.push_back(text.substr(start, space - start));
      start = space + 1;
    }
  }
  size_t at = 0;
  while (at < text.size()) {
    // A run of ASCII letters and digits stays together, any other character stands alone: "用GPT4吧"
    // becomes "用", "GPT4", "吧".
    if (ai_model_ns::isAsciiAlnum(static_cast<unsigned char>(text[at]))) {
      size_t end = at;
      while (end < text.size() && ai_model_ns::isAsciiAlnum(static_cast<unsigned char>(text[end]))) ++end;
      into.push_back(text.substr(at, end - at));
      at = end;
    } else {
      const size_t length = ai_model_ns::sequenceLength(text, at);
      into.push_back(text.substr(at, length));
      at += length;
    }
  }
}

// Seconds between tokens. Below kPaceStepTokens x is 1 and its logarithm 0, giving 1 / 10 = 0.1 s;
// with three steps' worth waiting it is 1 / ((1.10 + 1) * 10), about 0.048 s. The lower limit of 1
// keeps log() away from 0.
double QvIMAISubtitleModel::paceForWaitingTokens(int64_t waiting) {
  const int64_t x = waiting >= kPaceStepTokens ? waiting / kPaceStepTokens : 1;
  return 1.0 / ((std::log(static_cast<double>(x)) + 1.0) * 10.0);
}

void QvIMAISubtitleModel::recomputePace() {
  namespace dispatch = platform::dispatch;
  const double interval =
      paceForWaitingTokens(static_cast<int64_t>(transResultArray_.size() + transCenterArray_.size()));
  // Comparing doubles exactly works here, because the same x gives the same result each time.
  // Without this check every merge would restart the timer and delay the next token.
  if (interval == lastRate_) return;
  // The old timer has to stop first, or two would draw from the same queue.
  if (timer_) timer_->cancel();
  char line[96];
  std::snprintf(line, sizeof line, ai_model_ns::kLogRateChange, interval);
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(line);
  // A main-queue timer keeps firing inside the nested loops of drags and menus.
  timer_ = dispatch::createTimerSource(dispatch::mainQueue());
  // Held weakly: a record let go without stopTimer ends its timer itself.
  std::weak_ptr<QvIMAISubtitleModel> weak = weak_from_this();
  timer_->setEventHandler([weak] {
    if (auto self = weak.lock()) {
      // Counts every tick, including those that find nothing to show.
      ++self->pacingWakeUps_;
      self->timerCount();
    }
  });
  const auto period = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(interval));
  // The first token comes one full period after the start, not at once.
  timer_->setTimer(period, period, dispatch::Duration::zero());
  timer_->resume();
  lastRate_ = interval;
}

void QvIMAISubtitleModel::stopTimer() {
  if (!timer_) return;
  timer_->cancel();
  timer_.reset();
}

void QvIMAISubtitleModel::timerCount() {
  const bool spaced = isSmallLanguage();
  // One token per tick, final ones before unfinished ones.
  if (!transResultArray_.empty()) {
    sureStringT_ += transResultArray_.front();
    if (spaced) sureStringT_ += ' ';
    transResultArray_.erase(transResultArray_.begin());
  } else if (!transCenterArray_.empty()) {
    centerStringT_ += transCenterArray_.front();
    if (spaced) centerStringT_ += ' ';
    transCenterArray_.erase(transCenterArray_.begin());
    ++transCenterIndex_;
  } else {
    // With both queues empty the tick ends here, so an idle timer causes no redraw.
    return;
  }
  callDisplayHook();
}

void QvIMAISubtitleModel::callDisplayHook() {
  auto self = weak_from_this().lock();
  if (!self) return;
  // The single cell has priority; the couple cell is refreshed only when there is no single one.
  if (auto* single = singleCell()) {
    single->refreshTranslateTextWithModel(self);
  } else if (auto* couple = coupleCell()) {
    couple->refreshTranslateTextWithModel(self);
  }
}

// Drops the older half of the final text, counted in UTF-16 units: "abcde" has five, 5 / 2 = 2, so
// "cde" remains. The unfinished text is not touched.
void QvIMAISubtitleModel::needDealWithOriginText() {
  const QString text = QString::fromStdString(sureString_);
  sureString_ = ai_model_ns::utf16From(text, text.size() / 2).toStdString();
}

// Halves only what has already been played out; tokens still in the queue are added after it
// later.
void QvIMAISubtitleModel::needDealWithTranslateText() {
  const QString text = QString::fromStdString(sureStringT_);
  sureStringT_ = ai_model_ns::utf16From(text, text.size() / 2).toStdString();
}

// Built on the first call and kept, so the user lookup is not repeated for each redraw.
QvIMAISubtitleAttendee& QvIMAISubtitleModel::subtitleAttendee() {
  if (!subtitleAttendee_) {
    subtitleAttendee_ = std::make_unique<QvIMAISubtitleAttendee>();
    subtitleAttendee_->accountId = aid_;
    // Stands if the user is not found; the letter and the name then keep their initial values.
    subtitleAttendee_->avatarColorStr = QvIMAISubtitleAttendee::kUnknownColor;
    if (const auto user = QvMeetingManager::shared().userForId(aid_)) {
      subtitleAttendee_->avatarLetter = user->avatarLetter();
      subtitleAttendee_->avatarColorStr = user->avatarColorStr();
      subtitleAttendee_->attendeeName = user->name();
    }
  }
  return *subtitleAttendee_;
}
