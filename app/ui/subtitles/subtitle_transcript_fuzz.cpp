// Transcription messages come from the meeting service. An input that parses
// as JSON is one message (an object) or several (an array); any other input
// is read as a program of message records built from its bytes, with odd
// types, missing keys and ill-formed text. Every message goes through the
// transcript's intake into one list; then the list is searched and its rows
// measured, as the panel does on a keystroke and a reload, and the list's
// rules are checked.
#include "app/core/wdsdk_safe_value.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/subtitles/qvim_subtitle_data_model.h"
#include "platform/dispatch/main_queue.h"

#include <QApplication>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace {

using json = nlohmann::json;

void check(bool condition) {
  if (!condition) std::abort();
}

// Reads bytes from the input; zeros once it is used up.
struct Reader {
  std::string_view data;
  size_t at = 0;
  bool done() const { return at >= data.size(); }
  uint8_t byte() { return done() ? 0 : static_cast<uint8_t>(data[at++]); }
  std::string bytes(size_t n) {
    const std::string_view out = data.substr(std::min(at, data.size()), n);
    at += out.size();
    return std::string(out);
  }
};

// One message: a header byte chooses the speaker and the forms of "type",
// "nextSegment" and "translation"; a length byte and that many bytes give
// "original".
json messageFrom(Reader& in) {
  const uint8_t h = in.byte();
  const std::string original = in.bytes(in.byte() % 24);
  json record = json::object();
  record["original"] = original;
  switch ((h >> 2) & 3) {
    case 0: record["type"] = "1"; break;
    case 1: record["type"] = "0"; break;
    case 2: record["type"] = 1; break;
    default: break;
  }
  switch ((h >> 4) & 3) {
    case 0: record["nextSegment"] = 1; break;
    case 1: record["nextSegment"] = 0; break;
    case 2: record["nextSegment"] = "1"; break;
    default: break;
  }
  switch ((h >> 6) & 3) {
    case 0: break;
    case 1: record["translation"] = json::array({{{"content", std::string(original.rbegin(), original.rend())}}}); break;
    case 2: record["translation"] = json::array({json::object(), "x"}); break;
    default: record["translation"] = {{"content", "not an array"}}; break;
  }
  json body = {{"trans_result", record}};
  switch (h & 3) {
    case 0: body["aid"] = "A"; break;
    case 1: body["aid"] = "B"; break;
    case 2: body["aid"] = "C"; break;
    default: body["aid"] = 7; break;
  }
  return {{"command", "MESSAGE"}, {"body", body}, {"timestamp", 1767132000000 + in.at}, {"name", "n"}};
}

// The list's rules after any sequence of messages.
void checkList(const QvIMSubtitleEntries& list) {
  std::map<std::string, size_t> latest;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& entry = list[i];
    check(entry != nullptr);
    if (entry->finishAppend()) check(entry->centerString().empty());
    latest[entry->aid()] = i;
  }
  // Only a speaker's latest entry may still grow.
  for (size_t i = 0; i < list.size(); ++i) {
    if (latest[list[i]->aid()] != i) check(list[i]->finishAppend());
  }
}

void checkHits(const QvIMSubtitleDataModel& entry, const std::string& search) {
  const QString shown = QString::fromStdString(entry.sureString());
  const QString pattern = QString::fromStdString(search);
  int64_t end = 0;
  for (const QvIMSubtitleTextRange& hit : entry.searchArray()) {
    check(hit.location >= end);
    check(hit.length == pattern.size());
    check(hit.location + hit.length <= shown.size());
    check(shown.mid(hit.location, hit.length) == pattern);
    end = hit.location + hit.length;
  }
}

void searchAndMeasure(const QvIMSubtitleEntries& list, const std::string& search, double width) {
  // A keystroke: every entry gets the text, the first with hits its first hit.
  bool first = true;
  for (const auto& entry : list) {
    entry->setSearchText(search);
    checkHits(*entry, search);
    if (!entry->searchArray().empty() && first) {
      entry->setSearchIndex(0);
      first = false;
    }
  }
  // A reload at the panel's width, then a second one that finished rows answer from their cache.
  QvMeetingCrtRoomInfoMgr::shared().setSubtitleWidth(width);
  for (const auto& entry : list) {
    const double height = entry->currentHeight();
    check(std::isfinite(height) && height >= QvIMSubtitleDataModel::kFixedHeight);
    check(std::isfinite(entry->originHeight()));
    const uint64_t measured = entry->measureCount();
    check(entry->currentHeight() == height);
    if (entry->finishAppend()) check(entry->measureCount() == measured);
  }
  for (const auto& entry : list) entry->setSearchText({});
}

}  // namespace

// Fontconfig keeps what it finds for a script's fallback font beyond reach of
// anything; a new script in an input is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static int qtArgc = 1;
  static char* qtArgv[] = {(*argv)[0], nullptr};
  (void)argc;
  new QApplication(qtArgc, qtArgv);
  // One speaker the meeting knows, so both ways of making a speaker run.
  QvMeetingManager::shared().addUser("B", R"({"userName":"参会者 B"})");
  platform::dispatch::runMainQueueUntilIdle();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  QvIMSubtitleEntries list;
  std::string search;
  double width = 0;
  if (const auto parsed = wdsdk_objectFromJSONString(text)) {
    if (parsed->is_array()) {
      for (const json& message : *parsed) takeTranscriptionMessage(list, message);
    } else {
      takeTranscriptionMessage(list, *parsed);
    }
    // A piece of some entry's text, so that searches find something.
    if (!list.empty()) {
      const std::string& sure = list[size % list.size()]->sureString();
      if (!sure.empty()) search = sure.substr(size % sure.size(), 1 + size % 3);
    }
    width = 200 + static_cast<double>(size % 400);
  } else {
    Reader in{text};
    width = 40 + in.byte() * 3;
    const size_t searchLength = in.byte() % 8;
    const std::string_view program = text.substr(std::min<size_t>(2, size), size > 2 + searchLength ? size - 2 - searchLength : 0);
    search = std::string(text.substr(size - std::min(size, searchLength)));
    Reader messages{program};
    while (!messages.done()) takeTranscriptionMessage(list, messageFrom(messages));
  }
  checkList(list);
  searchAndMeasure(list, search, width);
  return 0;
}
