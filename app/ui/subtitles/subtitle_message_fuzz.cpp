// Transcription messages come from the meeting service: each input is a
// translation-language choice (its first byte) and then lines, each one
// "MESSAGE" object. Every line takes the live subtitles' way in (body, fragment
// record, null test, speaker record merge, tokenising, pacing ticks) and the
// rows redraw and halve the texts, as the window would have them do.
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_ai_subtitle_table_cell.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/dispatch/main_queue.h"

#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxSpeakers = 4;
constexpr int kTicksPerLine = 8;
constexpr const char* kLanguages[] = {"英语", "中文", "不翻译", "日语"};

QvIMAISubtitleSingleTableCell* singleCell = nullptr;
QvIMAISubtitleCoupleTableCell* coupleCell = nullptr;
std::string chosenLanguage;

void chooseLanguage(uint8_t byte) {
  const std::string language = kLanguages[byte % 4];
  if (language == chosenLanguage) return;
  chosenLanguage = language;
  QvIMSubtitleManager::shared().setSubtitleTransportLanguage(language);
}

void takeLine(std::string_view line, std::map<std::string, std::shared_ptr<QvIMAISubtitleModel>>& speakers) {
  const auto message = wdsdk_objectFromJSONString(line);
  if (!message) return;
  const nlohmann::json body = wdsdk_safe_DictionaryFroKey(*message, "body");
  auto fragment = QvIMAISubtitleModel::createWithDic(wdsdk_safe_DictionaryFroKey(body, "trans_result"));
  if (WdSDKCommonTool::isNULL(fragment->original())) return;
  fragment->setAid(wdsdk_safe_StringFroKey(body, "aid"));

  auto known = speakers.find(fragment->aid());
  if (known == speakers.end()) {
    if (speakers.size() >= kMaxSpeakers) return;
    known = speakers.emplace(fragment->aid(), fragment).first;
    // The first two speakers are shown, one in each kind of row.
    if (speakers.size() == 1) fragment->setSingleCell(singleCell);
    if (speakers.size() == 2) fragment->setCoupleCell(coupleCell);
    fragment->appendDataWithModel(*fragment);
  } else {
    known->second->appendDataWithModel(*fragment);
  }
  const auto& record = known->second;
  if (record->singleCell() == singleCell && singleCell) singleCell->refreshWhenModelUpdate(record);
  else if (record->coupleCell() == coupleCell && coupleCell) coupleCell->refreshWhenModelUpdate(record);
  for (int i = 0; i < kTicksPerLine; ++i) record->timerCount();
  (void)record->subtitleAttendee();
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
  singleCell = new QvIMAISubtitleSingleTableCell;
  coupleCell = new QvIMAISubtitleCoupleTableCell;
  singleCell->resize(560, 100);
  coupleCell->resize(560, 60);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  chooseLanguage(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::map<std::string, std::shared_ptr<QvIMAISubtitleModel>> speakers;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    takeLine(text.substr(start, end - start), speakers);
    start = end + 1;
  }
  // Rows are rebuilt from the records, as a table reload does.
  for (const auto& [aid, record] : speakers) {
    if (record->singleCell()) singleCell->setModel(record);
    else if (record->coupleCell()) coupleCell->setModel(record);
    record->stopTimer();
  }
  singleCell->setModel(nullptr);
  coupleCell->setModel(nullptr);
  platform::dispatch::runMainQueueUntilIdle();
  return 0;
}
