/*
 * Holds the chat records' logic: how tall a message row must be, and what the room's chat range
 * lets a participant do. A row height comes from splitting the text into paragraphs, laying them
 * out at the bubble's text width and adding the fixed parts of the row; the result is kept until
 * the chat width changes. The range functions share one normalising step and return either a
 * refusal text, empty when chatting is allowed, or a description of what the chooser and the
 * permission menu show.
 */
#include "app/ui/chat/qvim_right_chat_model.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/ui/fonts.h"

#include <QFontMetricsF>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

std::shared_ptr<QvIMRightChatModel> QvIMRightChatModel::noticeNewMsgModel() {
  auto model = std::make_shared<QvIMRightChatModel>();
  model->setType(kTypeNewMessageMarker);
  model->setInsertRow(-1);
  return model;
}

std::shared_ptr<QvIMRightChatModel> QvIMRightChatModel::timeModel() {
  auto model = std::make_shared<QvIMRightChatModel>();
  model->setType(kTypeTime);
  return model;
}

double QvIMRightChatModel::cellHeight() {
  const double width = QvMeetingCrtRoomInfoMgr::shared().chatWidth();
  // Only the width is compared here, so a repeated call at the same width skips the text layout.
  if (lastWidth_ == width) return cellHeight_;
  // The inset must match the cell that draws the message. At a chat width of 360 a received text
  // is measured at 236 and an own text at 244.
  const double textHeight = measureTextHeight(msg_, width - (type_ == kTypeReceived ? kMeasureInsetReceived : kMeasureInset));
  cellHeight_ = rowHeightForTextHeight(textHeight);
  lastWidth_ = width;
  return cellHeight_;
}

double QvIMRightChatModel::rowHeightForTextHeight(double textHeight) {
  // At the threshold both branches give the same height, so rows grow from the minimum without a
  // jump.
  return textHeight < kMessageRowMinHeight - kMessageRowChrome ? kMessageRowMinHeight : kMessageRowChrome + textHeight;
}

// Besides an empty id, spellings such as "null", "<null>" and "(NULL)" count as no target.
bool QvIMRightChatModel::isPrivateMessage() const { return !WdSDKCommonTool::isNULL(targetAccountId_); }

namespace {

// The paragraphs the bubble's text view makes of a plain text: a line feed,
// a carriage return (a CR LF pair is one break), a paragraph separator and
// the document's frame marks each end one.
QStringList paragraphsOf(const QString& text) {
  // The result has one entry more than there are breaks, so empty paragraphs survive: "a\n\nb"
  // gives "a", "" and "b". A line separator (U+2028) is not split here, because QTextLayout breaks
  // the line at it by itself.
  QStringList paragraphs;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t ch = text.at(i).unicode();
    if (ch != u'\n' && ch != u'\r' && ch != QChar::ParagraphSeparator && ch != 0xFDD0 && ch != 0xFDD1) continue;
    paragraphs.push_back(text.mid(start, i - start));
    // Skips the line feed of a pair: in "a\r\nb" the index moves from 1 to 2 and the next
    // paragraph starts at 3. Without this an empty paragraph would appear between them.
    if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  paragraphs.push_back(text.mid(start));
  return paragraphs;
}

}  // namespace

double QvIMRightChatModel::measureTextHeight(const std::string& text, double width) {
  // Built on the first call and kept, so a QGuiApplication must exist by then.
  static const QFont font = platform::ui::systemFont(kTextPointSize);
  static const QFontMetricsF metrics(font);
  // Lines as the bubble's text view stacks them: each line its height plus
  // its leading in whole points, the spacing between lines. A line is never
  // shorter than the font's, and characters drawn from a fallback font with
  // a taller ascent, descent or leading make their line taller.
  static const double fontLineHeight =
      std::ceil(metrics.ascent() + metrics.descent() + std::max<qreal>(metrics.leading(), 0));
  // A chat narrower than the inset would give a negative width.
  const double boxWidth = std::max(width, 0.0);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // No text, no line: an empty message keeps the one-line row.
  if (text.empty()) return 0;
  int lines = 0;
  double height = 0;
  for (const QString& paragraph : paragraphsOf(QString::fromStdString(text))) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // The line has no content or usable metrics until its width is set, so this must come before
      // the height is read.
      line.setLineWidth(boxWidth);
      ++lines;
      // An empty paragraph still yields one line and so adds a full line height.
      height += std::max(fontLineHeight, std::ceil(line.ascent() + line.descent() + line.leading()));
    }
    layout.endLayout();
  }
  if (lines == 0) return 0;
  // Three lines have two gaps; the spacing after the last line is left out, as in the text view's
  // linesHeight().
  return height + (lines - 1) * kTextLineSpacing;
}

std::shared_ptr<QvChatSendModel> QvChatSendModel::everyone() {
  // No account id is set, and that absence is what isEveryone() tests.
  auto model = std::make_shared<QvChatSendModel>();
  model->setUserName(kEveryoneName);
  return model;
}

bool QvChatSendModel::isEveryone() const { return WdSDKCommonTool::isNULL(accountId_); }

namespace QvIMChatRange {

uint64_t effective(uint64_t range) { return range == kNotSet ? kFree : range; }

std::string privateChatRefusal(bool localPrivileged, bool targetPrivileged, uint64_t range) {
  if (localPrivileged) return {};
  const uint64_t rule = effective(range);
  // A privileged target can be reached under the hosts-only and public-only rules. The comparison
  // relies on the constants' numeric order and also refuses values above kAllMuted.
  if (targetPrivileged) return rule >= kAllMuted ? kRefusalMuted : "";
  switch (rule) {
    case kFree:
      return {};
    case kPublicOnly:
      return kTitlePublicOnly;
    case kPrivateWithHostsOnly:
      return kTitlePrivateWithHostsOnly;
    default:
      return kRefusalMuted;
  }
}

std::string publicChatRefusal(bool localPrivileged, uint64_t range) {
  if (localPrivileged) return {};
  const uint64_t rule = effective(range);
  if (rule == kFree || rule == kPublicOnly) return {};
  return rule == kPrivateWithHostsOnly ? kTitlePrivateWithHostsOnly : kRefusalMuted;
}

ChooserContent chooserContent(bool localPrivileged, uint64_t range) {
  ChooserContent content;
  // Privileged users get the full chooser whatever the range is.
  const uint64_t rule = localPrivileged ? kFree : effective(range);
  switch (rule) {
    case kFree:
      content.everyoneRow = true;
      content.attendeesTaken = true;
      content.hostsTaken = true;
      content.top = ChooserContent::Top::kSearchBar;
      break;
    case kPublicOnly:
      content.everyoneRow = true;
      content.hostsTaken = true;
      content.top = ChooserContent::Top::kPublicOnlyBanner;
      content.shrinksToRows = true;
      break;
    case kPrivateWithHostsOnly:
      content.hostsTaken = true;
      content.top = ChooserContent::Top::kHostsOnlyBanner;
      break;
    // When muted or given an unknown range, the content stays as constructed.
    default:
      break;
  }
  return content;
}

std::vector<QvIMRightChatDownTitleModel> permissionEntries(uint64_t currentRange) {
  // An unset range marks the free entry; a value matching none of the four marks nothing.
  const uint64_t selected = effective(currentRange);
  std::vector<QvIMRightChatDownTitleModel> entries;
  for (const auto& [title, range] : {std::pair{kTitleFree, kFree}, std::pair{kTitlePublicOnly, kPublicOnly},
                                     std::pair{kTitlePrivateWithHostsOnly, kPrivateWithHostsOnly},
                                     std::pair{kTitleAllMuted, kAllMuted}}) {
    entries.emplace_back(title, range == selected, range);
  }
  return entries;
}

}  // namespace QvIMChatRange
