// The bridge program's delegate lines: each call of the meeting manager's
// two delegates is one JSON line naming the method, with its arguments.

#include "tests/rtc_bridge/rtc_bridge_delegates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/rtc_bridge/qvim_user_info_model.h"
#include "app/rtc_bridge/qvm_user_model.h"

namespace rtc_bridge_delegates_test {
namespace {

using nlohmann::json;

// Builds a user with the same value as user id and account id. The user data must be set before
// setName, because the name is copied from userName(), which this function sets only through that
// data.
std::shared_ptr<QvMUserModel> participant(const std::string& id, const std::string& userData, int64_t volume) {
  auto user = std::make_shared<QvMUserModel>();
  user->setUserId(id);
  user->setAccountId(id);
  user->setUserInfoJson(userData);
  user->setUserInfoModel(QvIMUserInfoModel::fromUserData(userData));
  user->setName(user->userName());
  user->setStreamType(2);
  user->setRole(8);
  user->setCurrentVolume(volume);
  user->setAudioAvailable(true);
  return user;
}

// The lines the delegates wrote into a file of their own.
class DelegateLines {
 public:
  // file_ is declared before out_ and so is initialised first, which fileno(file_) in the second
  // initialiser depends on.
  DelegateLines() : file_(std::tmpfile()), out_(fileno(file_)) {}
  ~DelegateLines() { std::fclose(file_); }
  sdkclient::LineWriter& out() { return out_; }
  std::vector<json> read() {
    std::string text;
    ::lseek(fileno(file_), 0, SEEK_SET);
    char buffer[4096];
    // Reading stops at end of file or on an error. Chunks are joined before any parsing, so a line
    // or a multi-byte character may straddle two of them.
    for (ssize_t n; (n = ::read(fileno(file_), buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    std::vector<json> lines;
    std::istringstream in(text);
    // A line that is not valid JSON makes parse throw, which fails the test.
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

 private:
  std::FILE* file_;
  sdkclient::LineWriter out_;
};

// Runs a table of calls against both delegates over one writer, then compares the written lines
// with the table by position. The hooks stay unset, so this covers the lines alone.
TEST(RtcBridgeDelegatesTest, EveryDelegateCallIsOneLineWithItsArguments) {
  const auto bob = participant("bob", R"({"userName":"鲍 勃","clientType":"11"})", 37);
  // The false values are never set by participant(), so they also pin the defaults of a new user
  // model.
  const json bobJson = {{"userId", "bob"},          {"accountId", "bob"},     {"name", "鲍 勃"},
                        {"userName", "鲍 勃"},      {"streamType", 2},        {"role", 8},
                        {"currentVolume", 37},      {"audioAvailable", true}, {"videoAvailable", false},
                        {"isScreenSharing", false}, {"substreamAvailable", false}, {"isSelf", false}};
  // A removal prints the same participant with the index added beside its fields.
  json removed = bobJson;
  removed["index"] = 3;

  DelegateLines lines;
  rtcbridge::RecordingMeetingState meeting(lines.out());
  rtcbridge::RecordingUserState users(lines.out());
  struct Row {
    const char* name;
    std::function<void()> call;
    json args;
  };
  // The order of the rows is the order of the calls and so of the lines expected; a new row needs
  // nothing else. Null users and an empty list are among the rows because they print differently.
  const Row rows[] = {
      {"onRtcEnterRoom", [&] { meeting.onRtcEnterRoom(812); }, {{"result", 812}}},
      {"onRtcEnterRoom", [&] { meeting.onRtcEnterRoom(-3320); }, {{"result", -3320}}},
      {"onRtcExitRoom", [&] { meeting.onRtcExitRoom(2); }, {{"reason", 2}}},
      {"onRtcCleaningStateComplete", [&] { meeting.onRtcCleaningStateComplete(); }, json::object()},
      {"onRtcUserVolume", [&] { meeting.onRtcUserVolume(bob); }, bobJson},
      {"onRtcUserVolume", [&] { meeting.onRtcUserVolume(nullptr); }, {{"userId", nullptr}}},
      {"onRtcLocalMicVolume", [&] { meeting.onRtcLocalMicVolume(64); }, {{"volume", 64}}},
      {"onRtcUserInputVolume",
       [&] {
         meeting.onRtcUserInputVolume({bob, bob});
       },
       {{"users", json::array({bobJson, bobJson})}}},
      {"onRtcUserInputVolume", [&] { meeting.onRtcUserInputVolume({}); }, {{"users", json::array()}}},
      {"onNetworkQualityWithUserId",
       [&] { meeting.onNetworkQualityWithUserId("bob", 6); },
       {{"userId", "bob"}, {"netQualityType", 6}}},
      {"onRtcError",
       [&] { meeting.onRtcError("-1302", "mic \"busy\""); },
       {{"code", "-1302"}, {"msg", "mic \"busy\""}}},
      {"onRtcReconnectSuccess", [&] { meeting.onRtcReconnectSuccess(); }, json::object()},
      {"onRtcReconnectStart", [&] { meeting.onRtcReconnectStart(); }, json::object()},
      {"onRtcConnectLost", [&] { meeting.onRtcConnectLost(); }, json::object()},
      {"onRtcSendFirstLocalAudioFrame", [&] { meeting.onRtcSendFirstLocalAudioFrame(); }, json::object()},
      {"onRtcMyScreenShareStarted", [&] { meeting.onRtcMyScreenShareStarted(); }, json::object()},
      {"onRtcMyScreenShareStopped", [&] { meeting.onRtcMyScreenShareStopped(1); }, {{"reason", 1}}},
      {"onRtcOtherScreenSharePaused", [&] { meeting.onRtcOtherScreenSharePaused(); }, json::object()},
      {"onRtcUserAdded", [&] { users.onRtcUserAdded(bob); }, bobJson},
      {"onRtcUserRemoved", [&] { users.onRtcUserRemoved(bob, 3); }, removed},
      {"onRtcUserVideoChanged", [&] { users.onRtcUserVideoChanged(bob); }, bobJson},
      {"onRtcUserAudioChanged", [&] { users.onRtcUserAudioChanged(bob); }, bobJson},
      {"onRtcUserSubstreamChanged", [&] { users.onRtcUserSubstreamChanged(nullptr); }, {{"userId", nullptr}}},
  };
  for (const Row& row : rows) row.call();

  const std::vector<json> written = lines.read();
  // This has to be an ASSERT: the loop below indexes rows by the line number, so surplus lines
  // would read past the table.
  ASSERT_EQ(written.size(), std::size(rows));
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    // The defaults turn a missing key into a mismatch instead of an exception.
    EXPECT_EQ(written[i].value("type", ""), "callback");
    EXPECT_EQ(written[i].value("name", ""), rows[i].name);
    EXPECT_EQ(written[i]["args"], rows[i].args);
    // print puts no thread into its object, so the key has to come from the line writer. Only its
    // presence is checked, as its value depends on the run.
    EXPECT_TRUE(written[i].contains("thread"));
  }
}

}  // namespace
}  // namespace rtc_bridge_delegates_test
