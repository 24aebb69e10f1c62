/*
 * Tests the subtitle manager's language lookups, JSON records, stored preferences and window
 * rules, mostly through tables of rows whose text names the case that failed. The manager is one
 * shared instance and the preferences are shared too, so the fixture resets both after each test.
 * The containment test reads its results back from the flow-log files by counting lines before and
 * after a call. The window tests work on real Window objects.
 */
#include "app/ui/subtitles/qvim_subtitle_manager.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/foundation/json_mapper.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::foundation::UserDefaults;
using platform::ui::Window;

// How often `line` stands in this run's flow-log files so far.
int subtitleFlowLogCount(const std::string& line) {
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();
  // Lines still waiting to be written would be missed by the file reads below.
  log.flushForTesting();
  int count = 0;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened gives an empty range instead of
  // an exception, and the count stays 0.
  for (const auto& entry : std::filesystem::directory_iterator(log.basePath(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(WdSDKFlowLogManager::kLogFilePrefix, 0) != 0 || entry.path().extension() == ".zip") continue;
    std::ifstream in(entry.path());
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    // Each step jumps past the match just found, so matches do not overlap. The line must not be
    // empty, or the search would stay in place for ever.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
  }
  return count;
}

class SubtitleManagerTest : public testing::Test {
 protected:
  // The lists go back to nullopt, the state before any fetch. The keys are removed one by one
  // because clearLastCathe would leave the subtitle status behind for the next test.
  void TearDown() override {
    subtitles.setSpeakLangArray(std::nullopt);
    subtitles.setTranslateLangArray(std::nullopt);
    for (const char* key : {QvIMSubtitleManager::kSpeakLanguageKey, QvIMSubtitleManager::kTransportLanguageKey,
                            QvIMSubtitleManager::kDoubleLanguageKey, QvIMSubtitleManager::kFontSizeKey,
                            QvIMSubtitleManager::kSubtitleStatusKey})
      UserDefaults::standard().removeObjectForKey(key);
  }
  // As the service offers them: its speaking names differ from the fixed table's.
  void offerLanguages() {
    // The speaking list says "英文" where the fixed table says "英语", which lets a test tell the
    // source that answered. "fr" stands in the translation list alone.
    subtitles.setSpeakLangArray(std::vector<QvIMAISpeakLangModel>{{"cn", "中文"}, {"en", "英文"}});
    subtitles.setTranslateLangArray(std::vector<QvIMAITranslateLangModel>{{"cn", "中文"}, {"fr", "法语"}});
  }

  QvIMSubtitleManager& subtitles = QvIMSubtitleManager::shared();
};

// Each row sets or clears the speaking list itself, so the rows do not depend on their order.
TEST_F(SubtitleManagerTest, CodesAndNamesConvertThroughTheOfferedListsThenTheFixedTable) {
  struct Row {
    const char* proves;
    bool offered;
    const char* code;
    const char* name;
  };
  // "fr" comes out as "中文" although the translation list knows it, because getNameFromLang reads
  // the speaking list and the fixed table only.
  const Row toName[] = {
      {"a listed code gives the service's name", true, "en", "英文"},
      {"a code the list lacks falls back to the fixed table", true, "ko", "韩语"},
      {"no list yet: the fixed table", false, "en", "英语"},
      {"the fixed table's Japanese", false, "ja", "日语"},
      {"a code nobody knows is Chinese", true, "fr", "中文"},
      {"an empty code is Chinese", false, "", "中文"},
  };
  for (const Row& row : toName) {
    SCOPED_TRACE(row.proves);
    if (row.offered) offerLanguages();
    else subtitles.setSpeakLangArray(std::nullopt);
    EXPECT_EQ(subtitles.getNameFromLang(row.code), row.name);
  }
  // With the list offered, both "英文" and "英语" lead to "en": the first through the list, the second
  // through the fixed table after the list has no match.
  const Row toCode[] = {
      {"a listed name gives its code", true, "en", "英文"},
      {"the fixed table's name without a list", false, "ko", "韩语"},
      {"the fixed table's name the list lacks", true, "en", "英语"},
      {"a name nobody knows is cn", true, "cn", "火星语"},
      {"the speaking menu's own title is cn", true, "cn", "发言语种: 中文"},
      {"a translation-only name is not a speaking language", true, "cn", "法语"},
  };
  for (const Row& row : toCode) {
    SCOPED_TRACE(row.proves);
    if (row.offered) offerLanguages();
    else subtitles.setSpeakLangArray(std::nullopt);
    EXPECT_EQ(subtitles.getLangFromName(row.name), row.code);
  }
}

// The mirror of the speaking lookup: "法语" gives "fr" from the translation list, while "英文", known
// to the speaking list alone, ends at "cn".
TEST_F(SubtitleManagerTest, TranslationNamesConvertThroughTheTranslationList) {
  struct Row {
    const char* proves;
    bool offered;
    const char* name;
    const char* code;
  } rows[] = {
      {"a language only the translation list holds keeps its code", true, "法语", "fr"},
      {"a name in both lists", true, "中文", "cn"},
      {"the speaking list's name is not looked up here", true, "英文", "cn"},
      {"no list yet: the fixed table", false, "日语", "ja"},
      {"unknown", false, "法语", "cn"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Here it is the translation list that has to be cleared. Clearing the speaking list would
    // leave these lookups unchanged.
    if (row.offered) offerLanguages();
    else subtitles.setTranslateLangArray(std::nullopt);
    EXPECT_EQ(subtitles.getTranslateLangFromName(row.name), row.code);
  }
}

TEST_F(SubtitleManagerTest, LanguageRecordsMapFromTheServicesConfiguration) {
  // The sample holds a string among the translation objects and an unknown "extra" field. Neither
  // may stop the mapping, so the first record keeps two translations and "ja" moves up to index 1.
  const auto config = nlohmann::json::parse(R"({
    "lang": [{"key": "cn", "value": "中文", "enValue": "Chinese",
              "translateLang": [{"key": "en", "value": "英语"}, "not an object", {"key": "ja", "value": "日语"}]},
             {"key": "en", "value": "英语", "extra": 1}],
    "translateLang": [{"key": "ko", "value": "韩语"}]})");
  std::vector<QvIMAISpeakLangModel> speak;
  for (const auto& item : config["lang"])
    speak.push_back(platform::foundation::modelFromJson<QvIMAISpeakLangModel>(item));
  // A fatal check, because the lines after it index into the vector.
  ASSERT_EQ(speak.size(), 2u);
  EXPECT_EQ(speak[0].key, "cn");
  EXPECT_EQ(speak[0].value, "中文");
  EXPECT_EQ(speak[0].enValue, "Chinese");
  ASSERT_EQ(speak[0].translateLang.size(), 2u) << "elements that are not objects are skipped";
  EXPECT_EQ(speak[0].translateLang[1].key, "ja");
  EXPECT_TRUE(speak[1].translateLang.empty());
  const auto translate =
      platform::foundation::modelFromJson<QvIMAITranslateLangModel>(config["translateLang"][0]);
  EXPECT_EQ(translate.key, "ko");
  EXPECT_EQ(translate.value, "韩语");
}

TEST_F(SubtitleManagerTest, PreferencesReadAsAbsentUntilWrittenAndClearingKeepsOnlyTheStatus) {
  EXPECT_FALSE(subtitles.getSubtitleSpeakLanguage());
  EXPECT_FALSE(subtitles.getSubtitleTransportLanguage());
  EXPECT_EQ(subtitles.getSubtitleFontSize(), 0);
  EXPECT_FALSE(subtitles.getSubtitleHideDoubleLanguage());
  EXPECT_FALSE(subtitles.getSubtitleStatus());

  subtitles.setSubtitleSpeakLanguage("英语");
  subtitles.setSubtitleTransportLanguage(QvIMSubtitleManager::kNoTranslation);
  subtitles.setSubtitleHideDoubleLanguage(true);
  subtitles.setSubtitleFontSize(32);
  subtitles.setSubtitleStatus(true);
  // Comparing the optional directly is fine when it is empty: it is then unequal to the text, and
  // the check fails without reading a missing value.
  EXPECT_EQ(subtitles.getSubtitleSpeakLanguage(), "英语");
  EXPECT_EQ(subtitles.getSubtitleTransportLanguage(), "不翻译");
  EXPECT_TRUE(subtitles.getSubtitleHideDoubleLanguage());
  EXPECT_EQ(subtitles.getSubtitleFontSize(), 32);

  subtitles.clearLastCathe();
  EXPECT_FALSE(subtitles.getSubtitleSpeakLanguage());
  EXPECT_FALSE(subtitles.getSubtitleTransportLanguage());
  EXPECT_EQ(subtitles.getSubtitleFontSize(), 0);
  EXPECT_FALSE(subtitles.getSubtitleHideDoubleLanguage());
  EXPECT_TRUE(subtitles.getSubtitleStatus()) << "whether subtitles were on stays";
  subtitles.clearLastCathe();  // nothing left to clear: no harm
  EXPECT_TRUE(subtitles.getSubtitleStatus());
}

// Frames are bottom-left screen rects; the meeting window is 100,100 800x600.
TEST_F(SubtitleManagerTest, ContainmentLogsTheFirstSideFoundOutside) {
  // The counts below come from the log files, so logging has to run before the first of them.
  WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  const QRectF meeting(100, 100, 800, 600);
  struct Row {
    const char* proves;
    QRectF subtitle;
    const char* logged;  // none: inside
  } rows[] = {
      {"inside", QRectF(200, 150, 560, 106), nullptr},
      {"touching every edge is still inside", QRectF(100, 100, 800, 600), nullptr},
      {"out on the left and at the top: the left alone", QRectF(50, 650, 560, 106), QvIMSubtitleManager::kLogLeftOutside},
      {"below", QRectF(200, 90, 560, 106), QvIMSubtitleManager::kLogBottomOutside},
      {"out on the right and at the top: the right alone", QRectF(400, 650, 560, 106),
       QvIMSubtitleManager::kLogRightOutside},
      {"above", QRectF(200, 600, 560, 106), QvIMSubtitleManager::kLogTopOutside},
  };
  const char* sides[] = {QvIMSubtitleManager::kLogLeftOutside, QvIMSubtitleManager::kLogBottomOutside,
                         QvIMSubtitleManager::kLogRightOutside, QvIMSubtitleManager::kLogTopOutside};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The files may already hold these words from earlier rows, so only the difference counts. All
    // four sides are compared, which also proves that no second side was logged.
    std::vector<int> before;
    for (const char* side : sides) before.push_back(subtitleFlowLogCount(side));
    EXPECT_EQ(QvIMSubtitleManager::subtitleFrameContainedIn(row.subtitle, meeting), row.logged == nullptr);
    for (size_t i = 0; i < std::size(sides); ++i)
      EXPECT_EQ(subtitleFlowLogCount(sides[i]), before[i] + (row.logged && std::string(row.logged) == sides[i]))
          << sides[i];
  }

  // No live subtitle window: a zero frame, outside any meeting window right of x 0.
  auto window = Window::create(Window::kTitled);
  window->setFrame(meeting);
  const int left = subtitleFlowLogCount(QvIMSubtitleManager::kLogLeftOutside);
  // The zero frame starts at x 0, left of the window's 100, so the left side is the one logged.
  EXPECT_FALSE(subtitles.judgeSubtitleContainInWindow(window));
  EXPECT_EQ(subtitleFlowLogCount(QvIMSubtitleManager::kLogLeftOutside), left + 1);
  subtitles.switchSubtitleWindowToMainWindow(window, true);
  EXPECT_TRUE(window->childWindows().empty()) << "nothing to attach without a subtitle controller";
}

// Covers both directions from both starting states. A window floated without having been attached
// keeps the normal level, since attachOrFloat raises the level only when it detaches.
TEST_F(SubtitleManagerTest, AttachOrFloat) {
  struct Row {
    const char* proves;
    bool attachedBefore;
    bool isChild;
    bool attachedAfter;
    int level;
  } rows[] = {
      {"attach a floating window", false, true, true, Window::kNormalLevel},
      {"attach an attached window: unchanged", true, true, true, Window::kNormalLevel},
      {"float an attached window: detached at level 21", true, false, false, QvIMSubtitleManager::kFloatingSubtitleLevel},
      {"float a floating window: only ordered to the front", false, false, false, Window::kNormalLevel},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    auto meeting = Window::create(Window::kTitled);
    meeting->setFrame(QRectF(100, 100, 800, 600));
    meeting->makeKeyAndOrderFront();
    auto subtitle = Window::create(Window::kBorderless);
    subtitle->setFrame(QRectF(200, 150, 560, 106));
    if (row.attachedBefore) meeting->addChildWindow(subtitle);
    QvIMSubtitleManager::attachOrFloat(subtitle, meeting, row.isChild);
    EXPECT_EQ(subtitle->parentWindow() == meeting, row.attachedAfter);
    EXPECT_EQ(subtitle->level(), row.level);
    // In the attaching rows attachOrFloat returns before orderFront, so this also checks that
    // attachment alone leaves the window visible.
    EXPECT_TRUE(subtitle->isVisible());
    // Moving the meeting window from x 100 to 150 tells a real attachment from a mere parent
    // pointer: an attached subtitle goes from 200 to 250, a floating one stays at 200.
    meeting->setFrame(QRectF(150, 100, 800, 600));
    EXPECT_EQ(subtitle->frame().x(), row.attachedAfter ? 250 : 200) << "an attached window moves with the meeting window";
    subtitle->close();
    meeting->close();
  }
}

}  // namespace
