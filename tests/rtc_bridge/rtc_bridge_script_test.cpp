// The bridge program's script lines: what each command takes, and every way
// a line is refused.

#include "tests/rtc_bridge/rtc_bridge_script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rtcbridge::BridgeCommandKind;
using rtcbridge::parseBridgeLine;
using rtcbridge::ParsedBridgeLine;

// Covers the room, audio and role commands. The expected values include the members a command does
// not set, so a value landing in the wrong member fails as well.
TEST(RtcBridgeScriptTest, EachCommandIsReadWithItsArguments) {
  struct Row {
    const char* name;
    std::string line;
    BridgeCommandKind kind;
    uint64_t role;
    std::string accountId;
    bool refuse;
  };
  // The widest role is 2^64 - 1, which survives only if it is read as unsigned. "RoleZeroIsARole"
  // also puts "cmd" last, since the order of members does not matter, and the last row has spaces
  // around the object, which the parser skips.
  const Row rows[] = {
      {"EnterTakesNothing", R"({"cmd":"enterRoom"})", BridgeCommandKind::EnterRoom, 0, "", false},
      {"ExitTakesNothing", R"({"cmd":"exitRoom"})", BridgeCommandKind::ExitRoom, 0, "", false},
      {"MicrophoneOn", R"({"cmd":"startMyAudio"})", BridgeCommandKind::StartMyAudio, 0, "", false},
      {"MicrophoneOff", R"({"cmd":"stopMyAudio"})", BridgeCommandKind::StopMyAudio, 0, "", false},
      {"RoleAndAccountKeptAsGiven", R"({"cmd":"changeRole","role":6,"accountId":"张 三"})",
       BridgeCommandKind::ChangeRole, 6, "张 三", false},
      {"RoleZeroIsARole", R"({"accountId":"b","role":0,"cmd":"changeRole"})", BridgeCommandKind::ChangeRole, 0, "b",
       false},
      {"TheWidestRoleBitSet", R"({"cmd":"changeRole","role":18446744073709551615,"accountId":"b"})",
       BridgeCommandKind::ChangeRole, UINT64_MAX, "b", false},
      {"RefuseAudio", R"({"cmd":"refuseReceiveAudio","refuse":true})", BridgeCommandKind::RefuseReceiveAudio, 0, "",
       true},
      {"AcceptAudioAgain", R"(  {"cmd":"refuseReceiveAudio","refuse":false}  )", BridgeCommandKind::RefuseReceiveAudio,
       0, "", false},
  };
  for (const Row& row : rows) {
    // Adds the row's name to failure messages, as the rows share the same checks.
    SCOPED_TRACE(row.name);
    const ParsedBridgeLine parsed = parseBridgeLine(row.line);
    // An assertion and not an expectation, because the lines below dereference the command. A
    // refused line ends the test here and prints the reason and the member.
    ASSERT_TRUE(parsed.command.has_value()) << parsed.error << " " << parsed.field;
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_EQ(parsed.command->kind, row.kind);
    EXPECT_EQ(parsed.command->role, row.role);
    EXPECT_EQ(parsed.command->accountId, row.accountId);
    EXPECT_EQ(parsed.command->refuse, row.refuse);
    // Compared as parsed JSON, so spacing and member order do not count. The echo keeps "cmd"
    // along with the arguments.
    EXPECT_EQ(parsed.command->echo, nlohmann::json::parse(row.line));
  }
}

// Covers commands for video, gallery and sharing, with one set of columns for all of them; a
// column that a command does not use holds the default.
TEST(RtcBridgeScriptTest, VideoAndShareCommandsTakeTheirArguments) {
  struct Row {
    const char* name;
    std::string line;
    BridgeCommandKind kind;
    std::string userId;
    bool flag;
    int64_t page, oldPage, pageSize;
    std::string file;
    uint64_t sourceId;
  };
  // The shared source 4294967297 is 2^32 + 1 and would become 1 if it passed through 32 bits. The
  // user id "a+sub" must come through unchanged, and page 0 is a valid page.
  const Row rows[] = {
      {"Visible", R"({"cmd":"setVisible","userId":"a+sub","visible":true})", BridgeCommandKind::SetVisible, "a+sub",
       true, 0, 0, 0, "", 0},
      {"Hidden", R"({"cmd":"setVisible","userId":"a","visible":false})", BridgeCommandKind::SetVisible, "a", false, 0,
       0, 0, "", 0},
      {"BigStream", R"({"cmd":"switchBigStream","userId":"a","big":true})", BridgeCommandKind::SwitchBigStream, "a",
       true, 0, 0, 0, "", 0},
      {"Start", R"({"cmd":"startVideo","userId":"a"})", BridgeCommandKind::StartVideo, "a", false, 0, 0, 0, "", 0},
      {"Page", R"({"cmd":"galleryPage","page":0,"oldPage":1,"pageSize":1})", BridgeCommandKind::GalleryPage, "", false,
       0, 1, 1, "", 0},
      {"Grab", R"({"cmd":"grabView","userId":"a","file":"/tmp/v.png"})", BridgeCommandKind::GrabView, "a", false, 0, 0,
       0, "/tmp/v.png", 0},
      {"Share", R"({"cmd":"startScreenShare","sourceId":4294967297})", BridgeCommandKind::StartScreenShare, "", false,
       0, 0, 0, "", 4294967297u},
      {"Sources", R"({"cmd":"screenSources"})", BridgeCommandKind::ScreenSources, "", false, 0, 0, 0, "", 0},
      {"GrabGallery", R"({"cmd":"grabGallery","userId":"a","file":"/tmp/g.png"})", BridgeCommandKind::GrabGallery,
       "a", false, 0, 0, 0, "/tmp/g.png", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ParsedBridgeLine parsed = parseBridgeLine(row.line);
    ASSERT_TRUE(parsed.command.has_value()) << parsed.error << " " << parsed.field;
    EXPECT_EQ(parsed.command->kind, row.kind);
    EXPECT_EQ(parsed.command->userId, row.userId);
    // For startVideo and the other commands without a flag this checks that it stays false.
    EXPECT_EQ(parsed.command->flag, row.flag);
    EXPECT_EQ(parsed.command->page, row.page);
    EXPECT_EQ(parsed.command->oldPage, row.oldPage);
    EXPECT_EQ(parsed.command->pageSize, row.pageSize);
    EXPECT_EQ(parsed.command->file, row.file);
    EXPECT_EQ(parsed.command->sourceId, row.sourceId);
  }
  // Tested apart from the table, whose rows have no size columns. Width and height differ, so
  // exchanging them would be noticed.
  const ParsedBridgeLine gallery = parseBridgeLine(R"({"cmd":"showGallery","width":1280,"height":720})");
  ASSERT_TRUE(gallery.command.has_value()) << gallery.error;
  EXPECT_EQ(gallery.command->kind, BridgeCommandKind::ShowGallery);
  EXPECT_EQ(gallery.command->width, 1280);
  EXPECT_EQ(gallery.command->height, 720);
}

// Goes through the refusals in the order the parser makes them: syntax, object, command name, set
// of members, then types and ranges.
TEST(RtcBridgeScriptTest, ABadLineIsRefusedWithItsReasonAndNeverThrows) {
  struct Row {
    const char* name;
    std::string line;
    std::string error;
    // Empty when the line is refused before a command name could be read as text, as for
    // {"cmd":7}. An unknown command is still reported by the name it gave.
    std::string command;
    // Empty when the fault lies with the line or the command and not with one member.
    std::string field;
  };
  // A raw line feed inside a JSON string is a syntax error, so that row never reaches the command
  // lookup. An accountId of null counts as present: it passes the check for missing members and
  // fails on its type. The role 2.5 is a wrong type, while -2 is an integer and so out of range.
  // In "APageTooWide" page is good and oldPage is 2^63, one more than int64_t holds, so the
  // refusal names oldPage.
  const Row rows[] = {
      {"NotJson", "{\"cmd\":", "bad JSON", "", ""},
      {"ALineFeedInsideAText", "{\"cmd\":\"exit\nRoom\"}", "bad JSON", "", ""},
      {"AnArray", R"(["enterRoom"])", "not an object", "", ""},
      {"AText", R"("enterRoom")", "not an object", "", ""},
      {"NoCmd", R"({"role":2})", "missing cmd", "", ""},
      {"ACmdThatIsNoText", R"({"cmd":7})", "wrong type", "", "cmd"},
      {"AnUnknownCommand", R"({"cmd":"enterRoomWithPreModuleInfo"})", "unknown command", "enterRoomWithPreModuleInfo",
       ""},
      {"CommandNamesAreCaseSensitive", R"({"cmd":"EnterRoom"})", "unknown command", "EnterRoom", ""},
      {"AMemberTheCommandDoesNotTake", R"({"cmd":"enterRoom","roomId":"r"})", "unknown field", "enterRoom", "roomId"},
      {"NoRole", R"({"cmd":"changeRole","accountId":"b"})", "missing field", "changeRole", "role"},
      {"NoAccount", R"({"cmd":"changeRole","role":2})", "missing field", "changeRole", "accountId"},
      {"ARoleAsText", R"({"cmd":"changeRole","role":"2","accountId":"b"})", "wrong type", "changeRole", "role"},
      {"AFractionalRole", R"({"cmd":"changeRole","role":2.5,"accountId":"b"})", "wrong type", "changeRole", "role"},
      {"ANegativeRole", R"({"cmd":"changeRole","role":-2,"accountId":"b"})", "out of range", "changeRole", "role"},
      {"AnAccountThatIsNoText", R"({"cmd":"changeRole","role":2,"accountId":null})", "wrong type", "changeRole",
       "accountId"},
      {"RefuseAsNumber", R"({"cmd":"refuseReceiveAudio","refuse":1})", "wrong type", "refuseReceiveAudio", "refuse"},
      {"RefuseMissing", R"({"cmd":"refuseReceiveAudio"})", "missing field", "refuseReceiveAudio", "refuse"},
      {"VisibleAsText", R"({"cmd":"setVisible","userId":"a","visible":"yes"})", "wrong type", "setVisible", "visible"},
      {"AUserThatIsNoText", R"({"cmd":"startVideo","userId":7})", "wrong type", "startVideo", "userId"},
      {"APageAsFraction", R"({"cmd":"galleryPage","page":0.5,"oldPage":1,"pageSize":1})", "wrong type",
       "galleryPage", "page"},
      {"APageTooWide", R"({"cmd":"galleryPage","page":0,"oldPage":9223372036854775808,"pageSize":1})",
       "out of range", "galleryPage", "oldPage"},
      {"ANegativeSource", R"({"cmd":"startScreenShare","sourceId":-1})", "out of range", "startScreenShare",
       "sourceId"},
      {"GrabWithoutFile", R"({"cmd":"grabView","userId":"a"})", "missing field", "grabView", "file"},
      {"AGalleryWithoutHeight", R"({"cmd":"showGallery","width":1280})", "missing field", "showGallery", "height"},
      {"AnEmptyGallery", R"({"cmd":"showGallery","width":0,"height":720})", "out of range", "showGallery", "width"},
      {"AGalleryOfFractions", R"({"cmd":"showGallery","width":1280,"height":7.5})", "wrong type", "showGallery",
       "height"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared outside the macro, so the result is still in scope for the checks that follow.
    ParsedBridgeLine parsed;
    // If the parser throws, the test stops here, because parsed would hold no answer for this
    // line.
    ASSERT_NO_THROW(parsed = parseBridgeLine(row.line));
    // A refused line must carry no command, not even a partly filled one, and must not pass for a
    // blank line, which would hide the error.
    EXPECT_FALSE(parsed.command.has_value());
    EXPECT_FALSE(parsed.blank);
    // The exact texts matter, since the reason, the command and the member are what the report of
    // a refused line is made of.
    EXPECT_EQ(parsed.error, row.error);
    EXPECT_EQ(parsed.name, row.command);
    EXPECT_EQ(parsed.field, row.field);
  }
}

// A blank line is a third outcome beside a command and a refusal, so a caller has to look at blank
// before it takes a missing command for an error.
TEST(RtcBridgeScriptTest, ABlankLineIsNeitherACommandNorAnError) {
  // The empty text has no character to test and still counts as blank. The carriage return stands
  // for what remains of an empty line that ends in CR LF once the line feed is taken off.
  for (const std::string line : {"", " ", "\t \r"}) {
    const ParsedBridgeLine parsed = parseBridgeLine(line);
    EXPECT_TRUE(parsed.blank);
    EXPECT_FALSE(parsed.command.has_value());
    EXPECT_TRUE(parsed.error.empty());
  }
}

}  // namespace
