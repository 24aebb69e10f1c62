// Renders of the transcript's parts outside its panel: detail cells with
// search hits and the current hit, with in-progress text and with a
// translation, at the panel's width; the speaker filter popover with three
// and with five speakers, one of them ticked.
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/subtitles/qvim_filter_attendee_pop_menu.h"
#include "app/ui/subtitles/qvim_subtitle_data_model.h"
#include "app/ui/subtitles/qvim_subtitle_detail_cell.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/popover.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QPalette>
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace transcript_parts_snapshots {
namespace {

constexpr int kPanelWidth = 360;

void idle() {
  QCoreApplication::processEvents();
  platform::dispatch::runMainQueueUntilIdle();
}

// The panel's white page.
class Page final : public QWidget {
 public:
  Page(int width, int height) {
    resize(width, height);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
  }
};

// The text of one cell and the state it is drawn in. An empty sure, center, translation or search
// switches that part off, and currentHit is read only when search is set.
struct Sample {
  const char* name;
  const char* speaker;
  const char* letters;
  const char* colour;
  const char* sure;
  const char* center;
  const char* translation;
  const char* search;
  int64_t currentHit;
  const char* startTime;
};

// Builds the entry from the sure text as type 0, or from the center text as type 1 when there is
// no sure text. With both, as in the interim sample, the entry starts from the sure text and the
// center string is added afterwards.
std::shared_ptr<QvIMSubtitleDataModel> entryOf(const Sample& sample) {
  nlohmann::json record = {{"original", *sample.sure ? sample.sure : sample.center},
                           {"type", *sample.sure ? "0" : "1"}};
  if (*sample.translation) record["translation"] = nlohmann::json::array({{{"content", sample.translation}}});
  auto entry = QvIMSubtitleDataModel::initWithDic(record);
  if (*sample.sure && *sample.center) entry->setCenterString(sample.center);
  entry->setAid(std::string("snap-") + sample.speaker);
  entry->setStartTime(sample.startTime);
  // Name and avatar are written straight into the entry's attendee, as this group adds no
  // participants to the meeting.
  const auto& speaker = entry->subtitleAttendee();
  speaker->attendeeName = sample.speaker;
  speaker->avatarLetter = sample.letters;
  speaker->avatarColorStr = sample.colour;
  if (*sample.search) {
    // The hits sample contains budget three times and passes 1 as its current hit.
    entry->setSearchText(sample.search);
    entry->setSearchIndex(sample.currentHit);
  }
  return entry;
}

const std::vector<Sample>& samples() {
  // 2025-12-31 06:00:00 UTC and a few seconds on; shown in the local zone.
  static const std::vector<Sample> rows = {
      {"transcript_cell_hits_current", "Tom Baker", "TB", "1e64ff",
       "the budget for the budget review: the budget is fine, but the review date moves", "", "", "budget", 1,
       "1767160800000"},
      {"transcript_cell_interim", "王小明", "小明", "ff7700", "下午三点的评审改到四点，", "会议室不变，请大家相互", "", "", -1,
       "1767160812000"},
      {"transcript_cell_translation", "Li Na", "LN", "22aa66", "我们下周再讨论预算的细节。", "",
       "We will discuss the details of the budget next week.", "", -1, "1767160830000"},
  };
  return rows;
}

struct Shown {
  std::shared_ptr<QvIMSubtitleDataModel> entry;
  int height;
};

// Draws each sample alone on a page of its own height, then all of them again in one list. The
// entries and their heights are kept from the first pass, so both show the same rows.
void saveCells(snapshots::Snapshots& shots) {
  std::vector<Shown> shown;
  for (const Sample& sample : samples()) {
    auto entry = entryOf(sample);
    // Rounded up so the last line is not cut: a height of 61.2 gives a row of 62.
    const int height = static_cast<int>(std::ceil(entry->currentHeight()));
    Page page(kPanelWidth, height);
    // The page owns the cell and deletes it at the end of the round, after the picture is saved.
    auto* cell = new QvIMSubtitleDetailCell(&page);
    cell->setGeometry(0, 0, kPanelWidth, height);
    cell->setDataModel(entry);
    page.show();
    idle();
    shots.save(&page, sample.name);
    std::printf("%s: row %d high, text %.0f high, translation gap %d, name %d wide, time \"%s\"\n", sample.name, height,
                entry->originHeight(), cell->translateGap(), cell->nameLab()->width(),
                qPrintable(cell->timeLab()->text()));
    shown.push_back({entry, height});
  }
  // The three as the list stacks them.
  int total = 0;
  for (const Shown& row : shown) total += row.height;
  Page list(kPanelWidth, total);
  // Each row starts where the one before ends: rows of 60 and 84 put the third at 144.
  int y = 0;
  for (const Shown& row : shown) {
    auto* cell = new QvIMSubtitleDetailCell(&list);
    cell->setGeometry(0, y, kPanelWidth, row.height);
    cell->setDataModel(row.entry);
    y += row.height;
  }
  list.show();
  idle();
  shots.save(&list, "transcript_cells_list");
}

// Makes n entries, of which the one at index ticked is selected; an index outside 0 to n - 1
// selects none.
QvIMFilterAttendeePopMenuItems speakers(int n, int ticked) {
  struct Person {
    const char* name;
    const char* letters;
    const char* colour;
    uint64_t role;
  };
  static const std::vector<Person> people = {
      {"张主持", "主持", "1e64ff", 2 | 4},        {"李四", "李四", "ff7700", 4},
      {"Tom Baker", "TB", "22aa66", 8},           {"一个名字特别特别长的参会人员二十个字", "参会", "aa3377", 8},
      {"Planner", "PL", "3574ff", 1 | 2},
  };
  QvIMFilterAttendeePopMenuItems items;
  for (int i = 0; i < n; ++i) {
    // Starts over after the fifth person, so n may exceed the list. Entry 5 would show the first
    // person again, under the id snap-filter-5.
    const Person& person = people[static_cast<size_t>(i) % people.size()];
    auto attendee = std::make_shared<QvIMSubtitleAttendeeModel>();
    attendee->accountID = "snap-filter-" + std::to_string(i);
    attendee->attendeeName = person.name;
    attendee->avatarLetter = person.letters;
    attendee->avatarColorStr = person.colour;
    attendee->role = person.role;
    items.push_back(QvIMFilterAttendeePopMenuItem::initWithAttendee(attendee, i == ticked));
  }
  return items;
}

// Opens the filter at the anchor, saves its frame and logs the measured sizes, then closes it
// again. The anchor must belong to a window that is already shown.
void saveFilter(snapshots::Snapshots& shots, QWidget* anchor, int n, int ticked, const char* name) {
  // Each speaker adds 40 to a base of 70, up to a limit of 230. Three speakers give 190; five
  // would give 270 and are held at 230, so the log sets the visible list height against the full
  // one.
  const QSizeF size(200, std::min(40.0 * n + 70, 230.0));
  auto menu = QvIMFilterAttendeePopMenuVC::initWithDatasource(speakers(n, ticked), QStringLiteral("按参会人筛选"), size,
                                                              [](std::vector<std::string>) {});
  menu->displayFromSourceView(anchor);
  idle();
  auto popover = menu->popover();
  // Without a popover or its frame view no picture is written. The log says so, but no failure is
  // counted.
  if (popover && popover->frameView()) {
    shots.save(popover->frameView(), name);
    std::printf("%s: content %.0f x %.0f, list %d high of %d, scroller %s, reset %s\n", name,
                popover->contentSize().width(), popover->contentSize().height(), menu->mainScroll()->height(),
                menu->listTable()->height(), menu->mainScroll()->hasVerticalScroller() ? "shown" : "none",
                menu->resetBtn()->isEnabled() ? "enabled" : "disabled");
  } else {
    std::printf("not shown: %s\n", name);
  }
  // Dismissed, released and drained in this order, so the first filter is gone before the second
  // opens on the same anchor.
  menu->dismissSelf();
  menu.reset();
  idle();
}

}  // namespace
}  // namespace transcript_parts_snapshots

CORANDEL_SNAPSHOT_GROUP(transcriptParts) {
  using namespace transcript_parts_snapshots;
  auto& shots = context.shots;
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  const double subtitleWidth = room.subtitleWidth();
  // The width is shared state: set to the 360 the cells are drawn at before any entry is measured,
  // and put back as soon as they are saved.
  room.setSubtitleWidth(kPanelWidth);
  saveCells(shots);
  room.setSubtitleWidth(subtitleWidth);

  QWidget anchorWindow;
  anchorWindow.setGeometry(300, 500, 360, 60);
  auto* anchor = new QWidget(&anchorWindow);
  // Lies inside the 360 by 60 window: it ends at 316 + 28 = 344 across and at 12 + 28 = 40 down.
  anchor->setGeometry(316, 12, 28, 28);
  anchorWindow.show();
  idle();
  saveFilter(shots, anchor, 3, 1, "transcript_filter_3_speakers");
  saveFilter(shots, anchor, 5, 0, "transcript_filter_5_speakers");
  idle();
}
