#include "app/ui/subtitles/qvim_subtitle_data_model.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/ui/fonts.h"

#include <QFontMetricsF>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

// Named, not anonymous: the library is built in unity batches.
namespace transcript_model_ns {
namespace {

// An integer key: a number's value or a numeric text's (the getter reads
// texts as numbers), saturated; anything else 0.
int64_t integerForKey(const nlohmann::json& dict, std::string_view key) {
  return wdsdk_integerOfNumber(wdsdk_safe_NumberFroKey(dict, key));
}

// The translation a record carries: the "content" of its last object.
std::string lastTranslation(const nlohmann::json& translation) {
  if (!translation.is_array() || translation.empty()) return {};
  return wdsdk_safe_StringFroKey(translation.back(), "content");
}

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if (!isContinuationByte(static_cast<unsigned char>(text[i + k]))) return false;
    }
    i += extra + 1;
  }
  return true;
}

// UTF-16 code units of a well-formed UTF-8 stretch: one per character, two
// for a character beyond the basic plane.
int64_t utf16Units(std::string_view text) {
  int64_t units = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!isContinuationByte(c)) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

bool startsWithByteOrderMark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// The shown text drops a leading byte-order mark, so those texts take the decoding path too.
bool byteSearchable(std::string_view text) { return isValidUtf8(text) && !startsWithByteOrderMark(text); }

// Hits in UTF-16 units of the text as the cells show it (QString::fromStdString).
std::vector<QvIMSubtitleTextRange> hitsOf(const std::string& needle, const std::string& haystack,
                                          bool haystackByteSearchable) {
  std::vector<QvIMSubtitleTextRange> hits;
  if (needle.empty()) return hits;
  if (haystackByteSearchable && byteSearchable(needle)) {
    // Byte matches of well-formed texts are exactly their UTF-16 matches; the
    // offsets are counted only over the stretch since the previous hit.
    const int64_t length = utf16Units(needle);
    size_t counted = 0;
    int64_t units = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
      units += utf16Units(std::string_view(haystack).substr(counted, at - counted));
      hits.push_back({units, length});
      units += length;
      counted = at + needle.size();
    }
    return hits;
  }
  // Otherwise match in the text as the cells decode it.
  const QString text = QString::fromStdString(haystack);
  const QString pattern = QString::fromStdString(needle);
  if (pattern.isEmpty()) return hits;
  for (qsizetype at = text.indexOf(pattern, 0, Qt::CaseSensitive); at >= 0;
       at = text.indexOf(pattern, at + pattern.size(), Qt::CaseSensitive)) {
    hits.push_back({static_cast<int64_t>(at), static_cast<int64_t>(pattern.size())});
  }
  return hits;
}

// The paragraphs a text's typesetter makes: a line feed, a carriage return
// (a CR LF pair is one break) and the paragraph separator end one. A break
// at the very end opens no further line.
QStringList paragraphsOf(const QString& text) {
  QStringList paragraphs;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t ch = text.at(i).unicode();
    if (ch != u'\n' && ch != u'\r' && ch != QChar::ParagraphSeparator) continue;
    paragraphs.push_back(text.mid(start, i - start));
    if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) paragraphs.push_back(text.mid(start));
  return paragraphs;
}

}  // namespace
}  // namespace transcript_model_ns

std::shared_ptr<QvIMSubtitleDataModel> QvIMSubtitleDataModel::initWithDic(const nlohmann::json& record) {
  auto model = std::make_shared<QvIMSubtitleDataModel>();
  model->original_ = wdsdk_safe_StringFroKey(record, "original");
  model->nextSegment_ = transcript_model_ns::integerForKey(record, "nextSegment");
  model->startTime_ = wdsdk_safe_StringFroKey(record, "startTime");
  model->endTime_ = wdsdk_safe_StringFroKey(record, "endTime");
  model->language_ = wdsdk_safe_StringFroKey(record, "language");
  model->type_ = wdsdk_safe_StringFroKey(record, "type");
  model->featureId_ = wdsdk_safe_StringFroKey(record, "featureId");
  model->featureName_ = wdsdk_safe_StringFroKey(record, "featureName");
  model->translation_ = wdsdk_safe_ArrayFroKey(record, "translation");
  model->segmentCount_ = transcript_model_ns::integerForKey(record, "segmentCount");
  model->aid_ = wdsdk_safe_StringFroKey(record, "aid");
  if (model->type_ == kInProgressType) {
    model->centerString_ = model->original_;
  } else {
    model->sureString_ = model->original_;
    if (!model->translation_.empty()) model->sureStringT_ = transcript_model_ns::lastTranslation(model->translation_);
  }
  model->setSearchText({});
  return model;
}

void QvIMSubtitleDataModel::appendDataWithModel(const QvIMSubtitleDataModel& model) {
  if (model.type_ == kInProgressType) {
    centerString_ = model.original_;
    return;
  }
  sureString_ += model.original_;
  sureStringForm_ = kFormUnknown;
  centerString_.clear();
  if (!model.translation_.empty()) sureStringT_ += transcript_model_ns::lastTranslation(model.translation_);
}

void QvIMSubtitleDataModel::setSearchText(const std::string& text) {
  searchText_ = text;
  if (WdSDKCommonTool::isNULL(text)) {
    searchArray_.clear();
    searchIndex_ = -1;
    return;
  }
  searchArray_ = transcript_model_ns::hitsOf(text, sureString_, sureStringByteSearchable());
}

bool QvIMSubtitleDataModel::sureStringByteSearchable() {
  if (sureStringForm_ == kFormUnknown) sureStringForm_ = transcript_model_ns::byteSearchable(sureString_) ? 1 : 0;
  return sureStringForm_ == 1;
}

const std::shared_ptr<QvIMSubtitleAttendeeModel>& QvIMSubtitleDataModel::subtitleAttendee() {
  if (!subtitleAttendee_) {
    auto attendee = std::make_shared<QvIMSubtitleAttendeeModel>();
    attendee->accountID = aid_;
    if (const auto user = QvMeetingManager::shared().userForId(aid_)) {
      attendee->avatarLetter = user->avatarLetter();
      attendee->avatarColorStr = user->avatarColorStr();
      attendee->attendeeName = user->name();
      attendee->role = user->role();
    }
    subtitleAttendee_ = std::move(attendee);
  }
  return subtitleAttendee_;
}

double QvIMSubtitleDataModel::originHeight() {
  const double width = QvMeetingCrtRoomInfoMgr::shared().subtitleWidth();
  if (finishAppend_ && lastWidth_ == width) return originHeight_;
  originHeight_ = measureCounted(sureString_ + centerString_, width - kTextInset);
  return originHeight_;
}

double QvIMSubtitleDataModel::currentHeight() {
  const double width = QvMeetingCrtRoomInfoMgr::shared().subtitleWidth();
  if (finishAppend_ && lastWidth_ == width) return currentHeight_;
  if (sureStringT_.empty()) {
    currentHeight_ = originHeight() + kFixedHeight;
  } else {
    currentHeight_ = originHeight() + measureCounted(sureStringT_, width - kTextInset) + kFixedHeightWithTranslation;
  }
  if (finishAppend_) lastWidth_ = width;
  return currentHeight_;
}

double QvIMSubtitleDataModel::measureCounted(const std::string& text, double width) {
  ++measureCount_;
  return measureTextHeight(text, width);
}

double QvIMSubtitleDataModel::measureTextHeight(const std::string& text, double width) {
  if (text.empty()) return 0;
  static const QFont font = platform::ui::systemFont(kTextPointSize);
  static const double fontLineHeight = [] {
    const QFontMetricsF metrics(font);
    return metrics.ascent() + metrics.descent() + std::max<qreal>(metrics.leading(), 0);
  }();
  // Lines wrap at words, and inside a word wider than the box; each line is
  // as tall as the font's, or taller where a fallback font's glyphs are.
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const double boxWidth = std::max(width, 0.0);
  double height = 0;
  for (const QString& paragraph : transcript_model_ns::paragraphsOf(QString::fromStdString(text))) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(boxWidth);
      height += std::max(fontLineHeight, line.ascent() + line.descent() + std::max<qreal>(line.leading(), 0));
    }
    layout.endLayout();
  }
  // Whole points, so the row never clips the last line.
  return std::ceil(height);
}

QvIMSubtitleIntake takeTranscriptionMessage(QvIMSubtitleEntries& list, const nlohmann::json& message) {
  const nlohmann::json body = wdsdk_safe_DictionaryFroKey(message, "body");
  auto entry = QvIMSubtitleDataModel::initWithDic(wdsdk_safe_DictionaryFroKey(body, "trans_result"));
  if (WdSDKCommonTool::isNULL(entry->original())) return {};
  entry->setAid(wdsdk_safe_StringFroKey(body, "aid"));
  entry->setStartTime(wdsdk_safe_StringFroKey(message, "timestamp"));
  entry->setFeatureName(wdsdk_safe_StringFroKey(message, "name"));

  if (list.empty()) {
    list.push_back(entry);
    return {QvIMSubtitleIntake::Kind::First, entry};
  }
  const auto latest = std::find_if(list.rbegin(), list.rend(),
                                   [&](const std::shared_ptr<QvIMSubtitleDataModel>& e) { return e->aid() == entry->aid(); });
  if (entry->nextSegment() == 1) {
    if (latest != list.rend()) {
      QvIMSubtitleDataModel& previous = **latest;
      if (WdSDKCommonTool::isNULL(previous.sureString())) {
        // A segment that never received final text leaves no entry.
        list.erase(std::next(latest).base());
      } else {
        previous.setCenterString({});
        previous.setFinishAppend(true);
      }
    }
    list.push_back(entry);
    return {QvIMSubtitleIntake::Kind::Opened, entry};
  }
  if (latest == list.rend()) return {};
  (*latest)->appendDataWithModel(*entry);
  return {QvIMSubtitleIntake::Kind::Grown, *latest};
}
