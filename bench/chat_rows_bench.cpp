// The chat list's row heights: 10 000 message records made and appended as
// messages arrive and measured at one chat width, then all measured again
// after the panel is resized, beside Qt's text layout alone laying out the
// same texts at the same widths, in one run. Both sides must reach the same
// row height for every message at both widths. The ratio is the counter
// "x_qt_layout".
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "platform/ui/fonts.h"

#include <benchmark/benchmark.h>

#include <QFontMetricsF>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace chat_rows_bench {
namespace {

constexpr int kMessages = 10000;
constexpr double kFirstWidth = 360;
constexpr double kSecondWidth = 560;

struct Message {
  std::string text;
  bool own = false;
};

// Short and long, Latin and Chinese, emoji, letters from a fallback font,
// several lines: what a meeting's chat holds, the same every run.
const std::vector<Message>& messages() {
  static const std::vector<Message> list = [] {
    const char* const pieces[] = {"好的", "收到，我马上看一下", "ok", "hello everyone", "👍",
                                  "下午三点的评审改到四点，会议室不变", "can you share the deck again?",
                                  "The numbers for March look fine to me, but April still needs a second pass", "😀😀",
                                  "第三季度预算", "https://example.com/docs/q3-budget-review", "𝑨𝑩𝑪 = 𝑫"};
    std::mt19937 random(11);
    std::vector<Message> out;
    out.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
      Message m;
      const int parts = 1 + static_cast<int>(random() % 6);
      for (int p = 0; p < parts; ++p) {
        if (p > 0) m.text += random() % 5 == 0 ? "\n" : " ";
        m.text += pieces[random() % std::size(pieces)];
      }
      m.own = random() % 3 == 0;
      out.push_back(std::move(m));
    }
    return out;
  }();
  return list;
}

// What the meeting window makes from an arriving message.
std::shared_ptr<QvIMRightChatModel> recordFor(const Message& m, int index) {
  auto record = std::make_shared<QvIMRightChatModel>();
  record->setMsg(m.text);
  record->setFromAccountId(m.own ? "me" : "u" + std::to_string(index % 40));
  record->setFromAccountName(m.own ? "我自己" : "参会者 " + std::to_string(index % 40));
  record->setType(m.own ? QvIMRightChatModel::kTypeOwn : QvIMRightChatModel::kTypeReceived);
  record->setTs(1767132000000.0 + index * 1000.0);
  return record;
}

// Our side: records appended and measured, then measured again at the new width.
struct Ours {
  std::vector<std::shared_ptr<QvIMRightChatModel>> rows;
  std::vector<double> first;
  std::vector<double> second;

  void run() {
    QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
    room.setChatWidth(kFirstWidth);
    rows.clear();
    first.clear();
    second.clear();
    const auto& list = messages();
    for (int i = 0; i < kMessages; ++i) {
      rows.push_back(recordFor(list[static_cast<size_t>(i)], i));
      first.push_back(rows.back()->cellHeight());
    }
    room.setChatWidth(kSecondWidth);
    for (const auto& row : rows) second.push_back(row->cellHeight());
  }
};

// The reference: each text laid out by QTextLayout alone in the 14-point
// font at the width its bubble leaves it, one layout per paragraph as the
// text view's document makes them, each line at least the font's height and
// taller where its own ascent, descent and leading are, stacked 6 points
// apart, and the row rule applied.
struct Reference {
  QFont font = platform::ui::systemFont(QvIMRightChatModel::kTextPointSize);
  double lineHeight = 0;
  std::vector<double> first;
  std::vector<double> second;

  Reference() {
    const QFontMetricsF metrics(font);
    lineHeight = std::ceil(metrics.ascent() + metrics.descent() + std::max<qreal>(metrics.leading(), 0));
  }

  double rowHeight(const std::string& utf8, double chatWidth, bool own) const {
    if (utf8.empty()) return QvIMRightChatModel::kMessageRowMinHeight;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const double width = std::max(chatWidth - (own ? 116.0 : 124.0), 0.0);
    int lines = 0;
    double height = 0;
    for (const QString& paragraph : QString::fromStdString(utf8).split(QChar('\n'))) {
      QTextLayout layout(paragraph, font);
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
        height += std::max(lineHeight, std::ceil(line.ascent() + line.descent() + line.leading()));
      }
      layout.endLayout();
    }
    height += (lines - 1) * QvIMRightChatModel::kTextLineSpacing;
    return height < 20 ? 72 : 52 + height;
  }

  void run() {
    first.clear();
    second.clear();
    for (const Message& m : messages()) first.push_back(rowHeight(m.text, kFirstWidth, m.own));
    for (const Message& m : messages()) second.push_back(rowHeight(m.text, kSecondWidth, m.own));
  }
};

bool sameWork(const Ours& ours, const Reference& reference, std::string& why) {
  if (ours.first.size() != static_cast<size_t>(kMessages) || ours.second.size() != static_cast<size_t>(kMessages)) {
    why = "not every message was measured";
    return false;
  }
  for (size_t i = 0; i < ours.first.size(); ++i) {
    if (ours.first[i] != reference.first[i] || ours.second[i] != reference.second[i]) {
      why = "message " + std::to_string(i) + " measured " + std::to_string(ours.first[i]) + "/" +
            std::to_string(ours.second[i]) + " against Qt's " + std::to_string(reference.first[i]) + "/" +
            std::to_string(reference.second[i]);
      return false;
    }
  }
  // A resize that measured nothing again would show the first heights.
  if (ours.first == ours.second) {
    why = "the second width changed no row";
    return false;
  }
  return true;
}

void BM_ChatRowsAppendMeasureAndResize(benchmark::State& state) {
  Ours ours;
  Reference reference;
  ours.run();
  reference.run();
  std::string why;
  if (!sameWork(ours, reference, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  double oursNs = 0;
  double qtNs = 0;
  bool oursFirst = true;
  const auto timed = [](auto& side) {
    const auto start = std::chrono::steady_clock::now();
    side.run();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    // Alternating which side goes first evens out cache and frequency effects.
    if (oursFirst) {
      oursNs += timed(ours);
      qtNs += timed(reference);
    } else {
      qtNs += timed(reference);
      oursNs += timed(ours);
    }
    oursFirst = !oursFirst;
    benchmark::DoNotOptimize(ours.second.data());
    benchmark::DoNotOptimize(reference.second.data());
  }
  if (!sameWork(ours, reference, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ms_ours"] = oursNs / iterations / 1e6;
  state.counters["ms_qt_layout"] = qtNs / iterations / 1e6;
  state.counters["x_qt_layout"] = qtNs > 0 ? oursNs / qtNs : 0;
  state.SetItemsProcessed(state.iterations() * 2 * kMessages);
}
BENCHMARK(BM_ChatRowsAppendMeasureAndResize)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace chat_rows_bench
