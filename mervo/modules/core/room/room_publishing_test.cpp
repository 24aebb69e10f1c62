// The room's publishing side against the reference RTC service: refusals
// and their reports, the records new publishers are built from, the layers
// and volumes the room remembers for publications made later.

#include "mervo/modules/core/room/room.h"

#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/screen_publisher_test_access.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/publish/video_publisher_test_access.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/testing/room_loop_fixture.h"
#include "mervo/modules/core/room/transport_policy.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "tests/support/reference_server.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using Json = nlohmann::json;
using testing::RecordedCall;
using testing::EnteredRoom;
using testing::RecordingRoomCallback;
using testing::waitFor;

// Rooms are entered as this user, and permission pushes are addressed to it, so the id in the room
// params and the one in the pushes must stay the same.
constexpr const char* kUserId = "publisher-user";
// Each replacement restarts the search at the front of the text, so roomId must not contain "%R"
// itself, or the loop would not end. A text without the marker comes back unchanged, which is how
// a row can give a log line that names no room.
std::string withRoomId(std::string text, const std::string& roomId) {
  for (size_t at = text.find("%R"); at != std::string::npos; at = text.find("%R")) text.replace(at, 2, roomId);
  return text;
}

// ---- The two readings of the room's settings.

TEST(RoomTransportPolicyTest, TextsGiveTheirPolicyExactly) {
  // The match is on the whole text with its case. "TCP", the empty text, "tcp " with its trailing
  // space and "udp-tcp" are all unknown, and each expects the fallback udp_tcp rather than an
  // error.
  const struct {
    const char* text;
    MediaTransportMode policy;
  } rows[] = {{"udp", udp_only},     {"tcp", tcp_only}, {"udp_tcp", udp_tcp}, {"tcp_udp", tcp_udp},
              {"TCP", udp_tcp},      {"", udp_tcp},     {"tcp ", udp_tcp},    {"udp-tcp", udp_tcp}};
  for (const auto& row : rows) EXPECT_EQ(transportPolicyFromString(row.text), row.policy) << '"' << row.text << '"';
}

TEST(RoomTransportPolicyTest, ServerUrlIsIpv4UnlessItsHostHoldsTwoColons) {
  const struct {
    const char* name;
    const char* url;
    bool ipv4;
  } rows[] = {
      {"wss with an IPv4 address, a port and a path", "wss://10.1.2.3:8443/crovik/v1?a=b:c", true},
      {"ws with a host name and no port", "ws://rtc.example.org/crovik", true},
      {"ws with a bracketed IPv6 literal", "ws://[::1]:8080/crovik", false},
      {"wss with a bracketed IPv6 literal and no port", "wss://[fe80::1]/crovik", false},
      {"no scheme: judged up to the first '/'", "10.0.0.1:80/path:with:colons", true},
      {"no scheme, IPv6 before the first '/'", "[2001:db8::2]:443/crovik", false},
      {"no scheme, no '/'", "::1", false},
      {"empty", "", true},
  };
  for (const auto& row : rows) EXPECT_EQ(isIpv4ServerUrl(row.url), row.ipv4) << row.name;
}

// ---- Against the service.

enum Kind { kMic, kScreenAudio, kFileAudio, kVideo, kScreen };

// Adds to the service fixture what the publishing tests share: room params with usable defaults,
// publishing by kind on the room loop, and ways to read the outcome from the callback's reports,
// the service's recorded requests and the log. A test normally makes a room, publishes, then
// compares those three with the room's own counts.
class RoomPublishingTest : public testing::ServiceRoomsTest {
 protected:
  RoomPublishingTest() : ServiceRoomsTest("app-publishing") {}

  RoomParams paramsFor(const std::string& roomId, const std::shared_ptr<RecordingRoomCallback>& callback) {
    RoomParams params;
    params.userId = kUserId;
    params.roomId = roomId;
    params.serverUrls = {testing::serviceUrl(*server_)};
    // The first two flags are the audio and video publishing permissions, in that order. The
    // refusal test turns them off one at a time with the same positional layout, so the order here
    // and there must agree.
    params.permission = {true, true, true, true, false};
    params.secureType = "openssl";
    params.mediaTransport = "udp_tcp";
    params.stackClient = client_;
    params.callback = callback;
    return params;
  }

  // Made on the room loop and, unless `enter` is false, entered at the
  // service; the enter reports are waited for and cleared.
  EnteredRoom makeRoom(const std::string& roomId, const std::function<void(RoomParams&)>& adjust = {},
                       bool enter = true) {
    auto callback = std::make_shared<RecordingRoomCallback>();
    RoomParams params = paramsFor(roomId, callback);
    // Runs after the defaults are filled in and before the room is created, so a test can override
    // single fields such as the permission or the transport text and leave the rest as they are.
    if (adjust) adjust(params);
    EnteredRoom made = createRoom(roomId, callback, params, enter);
    if (enter) {
      // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
      // function returns a room. After a timeout the test therefore goes on, with the recorded
      // calls printed. Clearing afterwards means that what a test later finds in the callback came
      // after entering.
      EXPECT_TRUE(waitFor([&] { return made.callback->count("onRoomUniqueId") == 1; }))
          << ::testing::PrintToString(made.callback->descriptions());
      made.callback->clear();
    }
    return made;
  }

  // The lambda captures its arguments by reference, so this relies on onRoomLoop returning only
  // once the task has run. Callers rely on it too: they read the publication counts straight after
  // a call. The encode param matters to video and screen alone; the audio kinds ignore it.
  void publish(const EnteredRoom& entered, Kind kind, int64_t id, const VideoEncodeParam& param = {}) {
    onRoomLoop([&] {
      Room& room = *entered.room;
      switch (kind) {
        case kMic:
        case kScreenAudio:
        case kFileAudio: {
          // The three audio kinds go through the same publishAudio call and differ just in source
          // type, which is what lets a test hold microphone and screen audio side by side in one
          // room.
          const AudioSourceType type = kind == kMic           ? AudioSourceType::kMic
                                       : kind == kScreenAudio ? AudioSourceType::kScreen
                                                              : AudioSourceType::kFile;
          room.publishAudio(id, nullptr, type, AudioEncParam{0, 32000, ""}, false, AudioProcessConfig{});
          break;
        }
        case kVideo:
          room.publishVideo(id, nullptr, param, false);
          break;
        case kScreen:
          room.publishScreen(id, nullptr, param, false);
          break;
      }
    });
  }

  // The room returns six counts. The first three are audio, video and screen publications, in that
  // order, and the rest are cut off here. The test for a room that has left compares all six.
  std::vector<size_t> publicationCounts(const EnteredRoom& entered) {
    std::vector<size_t> counts = entered.room->streamCountsForTesting();
    counts.resize(3);
    return counts;
  }

  // The first refusal (-110013 to -110011) reported for that publish id,
  // once it has come; a publication of the same id may report on its own.
  std::optional<RecordedCall> refusalReport(const EnteredRoom& entered, int64_t id) {
    // Stays empty when no refusal arrives in time, since the result of waitFor is dropped. Callers
    // have to check for a value before they use it.
    std::optional<RecordedCall> found;
    waitFor([&] {
      // The publish id is the last number of an onPublish call. The code range covers the room's
      // three refusals: -110011 not entered, -110012 repeated, -110013 no permission. Without the
      // range, a row that probes with an id already published could pick up the accepted
      // publication's own report instead of the refusal.
      for (const RecordedCall& call : entered.callback->calls("onPublish"))
        if (!call.numbers.empty() && call.numbers.back() == id && call.status && call.status->code() >= -110013 &&
            call.status->code() <= -110011) {
          found = call;
          return true;
        }
      return false;
    });
    return found;
  }

  // The params of every request of that method the room sent.
  std::vector<Json> requestsOf(const EnteredRoom& entered, const std::string& method) {
    std::vector<Json> found;
    // The service's messages are fetched anew on each call and are not narrowed to one room, so
    // the list also holds requests from rooms made earlier in the same test. A test with several
    // rooms has to compare against a count taken beforehand.
    for (const Json& message : server_->call("GET", "messages")) {
      // value() with a default lets a message without a kind or method be skipped instead of
      // throwing.
      if (message.value("kind", "") != "request" || message.value("method", "") != method) continue;
      // Publish requests carry no room id: the tests that read them use one room.
      (void)entered;
      found.push_back(message["json"]["params"]);
    }
    return found;
  }

  // This just asks the service to send the push; the room handles it later on its own. Callers
  // have to wait until the room's permission has changed before they depend on it.
  void pushPermission(const EnteredRoom& entered, const Json& params) {
    server_->call("POST", "push",
                  {{"roomId", entered.roomId}, {"userId", kUserId}, {"method", "permission"}, {"params", params}});
  }


  // Captures from info level up. gtest builds a new fixture for each test, but within one test the
  // lines of all its rooms pile up, so checks either compare a count before and after or look for
  // a line naming an id used once.
  net::loop_test::LogCapture logs_{kLogInfo};
};

// One refusal case, played in field order: make the room, publish everything in `before`, push the
// permission change if there is one, then send the probe and compare its report and its log line.
struct RefusalRow {
  const char* name;
  bool entered;
  Permission permission;
  // Accepted first, all of them.
  std::vector<std::pair<Kind, int64_t>> before;
  // Pushed for the local user after those, when not null.
  Json permissionPush;
  Kind probe;
  int64_t probeId;
  int32_t code;
  // Compared as a whole, so the leading space in the "repeatedly" messages is part of what is
  // expected.
  const char* message;
  // %R is the room id.
  const char* line;
};

// Pins the order of the checks: entered first, then repeated, then permission. Two rows break two
// rules at once to show it. An unentered room without permissions reports -110011, and a second
// video after the permission was taken away reports -110012, not -110013.
TEST_F(RoomPublishingTest, RefusalsAreTestedInOrderAndReportedWithTheirCodes) {
  const Permission all = {true, true, true, true, false};
  const Permission none = {false, false, true, true, false};
  const Permission audioOnly = {true, false, true, true, false};
  const Permission videoOnly = {false, true, true, true, false};
  // Pushed after the first publications were accepted. A room that lacked the permission from the
  // start would have refused those, so a push is how one request can be both repeated and not
  // permitted.
  const Json takePublishing = {{"userId", kUserId}, {"publish", {{"audio", false}, {"video", false}}}};
  const std::vector<RefusalRow> rows = {
      {"audio before entering", false, all, {}, nullptr, kMic, 901, -110011, "room not entered",
       "room: %R have not entered, can not publish audio[901] now!"},
      {"video before entering", false, all, {}, nullptr, kVideo, 902, -110011, "room not entered",
       "room: %R have not entered, can not publish video[902] now!"},
      {"screen before entering is reported like audio and video", false, all, {}, nullptr, kScreen, 903, -110011,
       "room not entered", "room: %R have not entered, can not publish screen[903] now!"},
      {"not entered decides before no permission", false, none, {}, nullptr, kVideo, 904, -110011,
       "room not entered", "can not publish video[904] now!"},
      {"audio with an id already published", true, all, {{kMic, 1}}, nullptr, kScreenAudio, 1, -110012,
       " publish audio repeatedly", "room: %R cannot publish audio repeatedly, pub size: 1!"},
      {"a second microphone publication", true, all, {{kMic, 1}}, nullptr, kMic, 2, -110012,
       " publish audio repeatedly", "room: %R cannot publish audio repeatedly, pub size: 1!"},
      {"a third audio publication after microphone and screen audio", true, all, {{kMic, 1}, {kScreenAudio, 2}},
       nullptr, kFileAudio, 3, -110012, " publish audio repeatedly",
       "room: %R cannot publish audio repeatedly, pub size: 2!"},
      {"a second video publication with a new id", true, all, {{kVideo, 1}}, nullptr, kVideo, 2, -110012,
       " publish video repeatedly", "room: %R cannot publish video repeatedly!"},
      {"a second screen publication is reported", true, all, {{kScreen, 1}}, nullptr, kScreen, 2, -110012,
       " publish screen repeatedly", "room: %R cannot publish screen repeatedly!"},
      {"audio without the audio permission", true, videoOnly, {}, nullptr, kMic, 5, -110013,
       "no permission publish audio", "room: %R does not has the permission to pushlish audio[5]"},
      {"video without the video permission", true, audioOnly, {}, nullptr, kVideo, 6, -110013,
       "no permission publish video", "room: %R does not has the permission to pushlish video[6]"},
      {"the screen takes the video permission: audio's is not enough", true, audioOnly, {}, nullptr, kScreen, 7,
       -110013, "no permission publish screen", "room: %R does not has the permission to pushlish screen[7]"},
      {"repeated decides before a permission taken later", true, all, {{kMic, 1}, {kVideo, 2}}, takePublishing,
       kVideo, 3, -110012, " publish video repeatedly", "room: %R cannot publish video repeatedly!"},
      {"a permission taken later refuses a new source type", true, all, {{kMic, 1}}, takePublishing, kScreenAudio,
       2, -110013, "no permission publish audio", "room: %R does not has the permission to pushlish audio[2]"},
  };

  int index = 0;
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a room of its own, with the index in its id, so publications and permissions
    // from one row cannot affect the next, and a log line that names the room belongs to one row.
    const EnteredRoom entered =
        makeRoom("refusal-" + std::to_string(index++), [&](RoomParams& p) { p.permission = row.permission; },
                 row.entered);
    std::vector<size_t> accepted(3, 0);
    for (const auto& [kind, id] : row.before) {
      publish(entered, kind, id);
      // Depends on the order of the Kind enumerators: the three audio kinds come first and share
      // slot 0, video is slot 1 and screen slot 2. For example, a microphone and a video in
      // `before` give {1, 1, 0}.
      ++accepted[kind <= kFileAudio ? 0 : kind == kVideo ? 1 : 2];
    }
    // Makes sure the setup was really accepted before the probe is sent; otherwise a refusal could
    // come from the wrong cause. Rows with an unentered room have nothing in `before` and expect
    // three zeros.
    ASSERT_EQ(publicationCounts(entered), accepted);
    if (!row.permissionPush.is_null()) {
      pushPermission(entered, row.permissionPush);
      // Waiting for the audio flag is enough, because the push takes audio and video away in one
      // message.
      ASSERT_TRUE(waitFor([&] { return !permissionOf(entered).publishAudio; }));
    }
    const size_t lines = logs_.countAt(kLogWarn, withRoomId(row.line, entered.roomId));

    publish(entered, row.probe, row.probeId);
    const std::optional<RecordedCall> report = refusalReport(entered, row.probeId);
    ASSERT_TRUE(report.has_value()) << ::testing::PrintToString(entered.callback->descriptions());
    ASSERT_TRUE(report->status.has_value());
    EXPECT_EQ(report->status->code(), row.code);
    EXPECT_EQ(report->status->message(), row.message);
    // The refusal has to arrive on the callback's worker thread, not on the thread that made the
    // request, so an application's handler does not run inside the room loop's task.
    EXPECT_EQ(report->thread, callbackWorker(entered));
    EXPECT_EQ(logs_.countAt(kLogWarn, withRoomId(row.line, entered.roomId)), lines + 1);
    // At least one and not exactly one: this line carries the publish id but no room, and several
    // rows probe with the same id, such as 2 or 3, so earlier rows may have written it already.
    EXPECT_GE(logs_.countAt(kLogInfo, "pub[" + std::to_string(row.probeId) + "] error in threadloop"), 1u);
    // Nothing of the refused request stays.
    EXPECT_EQ(publicationCounts(entered), accepted);
  }
}

// Requests without an audio section are passed over. One that has the section but no source yields
// "?", which makes the comparison fail visibly instead of shortening the list.
std::vector<std::string> audioSourcesOf(const std::vector<Json>& publishes) {
  std::vector<std::string> sources;
  for (const Json& params : publishes)
    if (params.contains("media") && params["media"].contains("audio"))
      sources.push_back(params["media"]["audio"].value("source", "?"));
  return sources;
}

// The limit is one publication per audio source type, not one audio publication per room: ids 11
// and 13 are accepted, while 12 and 14 repeat a type and are refused although their ids are new.
TEST_F(RoomPublishingTest, MicrophoneAndScreenAudioEachGetOnePublication) {
  const EnteredRoom entered = makeRoom("audio-sources");
  publish(entered, kMic, 11);
  publish(entered, kMic, 12);
  publish(entered, kScreenAudio, 13);
  publish(entered, kScreenAudio, 14);
  const std::optional<RecordedCall> secondMic = refusalReport(entered, 12);
  const std::optional<RecordedCall> secondScreenAudio = refusalReport(entered, 14);
  ASSERT_TRUE(secondMic && secondScreenAudio);
  EXPECT_EQ(secondMic->status->code(), -110012);
  EXPECT_EQ(secondScreenAudio->status->code(), -110012);
  EXPECT_EQ(publicationCounts(entered), (std::vector<size_t>{2, 0, 0}));

  // Only the two accepted ones asked the service.
  std::vector<std::string> sources;
  // The assignment inside the predicate keeps the list from the last poll, so the checks below
  // look at the same answer that ended the wait.
  ASSERT_TRUE(waitFor([&] { return (sources = audioSourcesOf(requestsOf(entered, "publish"))).size() >= 2; }));
  // The order in which the two requests are listed is not part of what is tested, so sorting keeps
  // it out of the comparison.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{"mic", "screen"}));
  // The microphone publication is the one the room's RTP reaches: it sends
  // from the adapter's held stream; screen audio has a stream of its own.
  onRoomLoop([&] {
    const auto mic = entered.room->audioPublicationForTesting(11);
    const auto screenAudio = entered.room->audioPublicationForTesting(13);
    // An ASSERT inside the lambda returns from the lambda and not from the test. It protects the
    // dereferences that follow it here, while code after onRoomLoop would still run.
    ASSERT_TRUE(mic && screenAudio);
    EXPECT_EQ(testing::AudioPublisherTestAccess::audioStream(*mic)->engineStream(),
              entered.room->mediaEngine()->heldAudioStream());
    EXPECT_NE(testing::AudioPublisherTestAccess::audioStream(*screenAudio)->engineStream(),
              entered.room->mediaEngine()->heldAudioStream());
  });
}

// The transport text has to reach all three kinds of publisher through the same fallback as the
// policy test: "TCP" and the empty text both end as udp_tcp. The ids 1 to 3 can repeat from row to
// row because every row makes its own room.
TEST_F(RoomPublishingTest, PublishersTakeTheRoomsTransportPolicyAndSecureMode) {
  const struct {
    const char* transport;
    MediaTransportMode mode;
  } rows[] = {{"tcp", tcp_only}, {"udp", udp_only}, {"tcp_udp", tcp_udp}, {"TCP", udp_tcp}, {"", udp_tcp}};
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("transport \"") + row.transport + "\"");
    const EnteredRoom entered =
        makeRoom("transport-" + std::to_string(index++), [&](RoomParams& p) { p.mediaTransport = row.transport; });
    publish(entered, kMic, 1);
    publish(entered, kVideo, 2);
    publish(entered, kScreen, 3);
    // Read right after publishing, without waiting for the service's answer: the publisher must
    // already have its transport mode when the publish call has returned.
    onRoomLoop([&] {
      const auto audio = entered.room->audioPublicationForTesting(1);
      const auto video = entered.room->videoPublicationForTesting(2);
      const auto screen = entered.room->screenPublicationForTesting(3);
      ASSERT_TRUE(audio && video && screen);
      EXPECT_EQ(testing::AudioPublisherTestAccess::iceTransport(*audio)->mode(), row.mode);
      EXPECT_EQ(testing::VideoPublisherTestAccess::iceTransport(*video)->mode(), row.mode);
      EXPECT_EQ(testing::ScreenPublisherTestAccess::iceTransport(*screen)->mode(), row.mode);
    });
  }

  // Media security with a kind this build cannot run reaches every kind of
  // publisher, which refuses on its own.
  const EnteredRoom secure = makeRoom("secure-gmssl", [](RoomParams& p) {
    p.enableMediaSecure = true;
    p.secureType = "gmssl";
  });
  publish(secure, kMic, 21);
  publish(secure, kVideo, 22);
  publish(secure, kScreen, 23);
  for (int64_t id : {21, 22, 23}) {
    SCOPED_TRACE(id);
    std::optional<RecordedCall> report;
    // refusalReport cannot be used here, since -110017 lies outside the range it looks for. The
    // loop does not stop at a match, so if an id has several reports the latest one is compared.
    ASSERT_TRUE(waitFor([&] {
      for (const RecordedCall& call : secure.callback->calls("onPublish"))
        if (call.numbers.back() == id) report = call;
      return report.has_value();
    }));
    EXPECT_EQ(report->status->code(), -110017);
  }
}

// `before` prepares the room, and the other fields describe the publication that follows: the
// simulcast rids expected in its publish request, whether the middle layer is on, and the small
// layer's resolution.
struct LayerRow {
  const char* name;
  // Run on the room loop before the publication, with no video published.
  std::function<void(Room&)> before;
  // In the order the request lists them. "h" is there in every row, even with no extra layer; "m"
  // goes with the middle layer and "l" with the small one.
  std::vector<std::string> rids;
  // A flag is enough because each row that enables the middle layer uses resolution 108, which the
  // test checks directly.
  bool middle;
  // The small layer's resolution code, 0 when it has none.
  int small;
};

// Layers enabled while no video is published must be kept by the room and handed to the next video
// publication. The publisher's layers are numbered 1 for big, 2 for middle and 3 for small in the
// test accessors.
TEST_F(RoomPublishingTest, LayersSetWithoutAVideoPublicationGoToTheNextOne) {
  auto param = [](int resolution) {
    VideoEncodeParam p;
    p.resolution = resolution;
    return p;
  };
  const std::vector<LayerRow> rows = {
      {"the small layer alone", [&](Room& room) { room.enableSmallVideo(0, param(102), nullptr); }, {"h", "l"},
       false, 102},
      {"both layers, small enabled first: the publication gets the middle one first",
       [&](Room& room) {
         room.enableSmallVideo(0, param(102), nullptr);
         room.enableMiddleVideo(0, param(108), nullptr);
       },
       {"h", "m", "l"},
       true,
       102},
      {"the small layer enabled, then disabled",
       [&](Room& room) {
         // Disabling before any publication has to drop the kept layer altogether, so the next
         // publication offers "h" alone.
         room.enableSmallVideo(0, param(102), nullptr);
         room.disableSmallVideo(0);
       },
       {"h"},
       false,
       0},
      {"disabled, then enabled again: the later parameters replace the kept ones",
       [&](Room& room) {
         // Traced: 102 is kept, then disabled, then 104 is enabled. The publication must show 104,
         // so a room that merely switched the old entry back on would fail here.
         room.enableSmallVideo(0, param(102), nullptr);
         room.disableSmallVideo(0);
         room.enableSmallVideo(0, param(104), nullptr);
       },
       {"h", "l"},
       false,
       104},
      {"the middle layer disabled, the small one kept",
       [&](Room& room) {
         room.enableMiddleVideo(0, param(108), nullptr);
         room.enableSmallVideo(0, param(102), nullptr);
         room.disableMiddleVideo(0);
       },
       {"h", "l"},
       false,
       102},
  };
  for (size_t index = 0; index < rows.size(); ++index) {
    const LayerRow& row = rows[index];
    SCOPED_TRACE(row.name);
    const EnteredRoom entered = makeRoom("layers-" + std::to_string(index));
    // Ids 50, 51 and so on differ between rows because the log is shared by all of them. Searching
    // for "video[51]" then finds the lines of this row's publisher and no other's.
    const int64_t id = 50 + static_cast<int64_t>(index);
    // Taken before publishing, since the service still lists the publish requests of earlier rows.
    // The wait below ends once there is one more than this, and the last entry is then this row's.
    const size_t earlier = requestsOf(entered, "publish").size();
    onRoomLoop([&] { row.before(*entered.room); });
    publish(entered, kVideo, id);
    onRoomLoop([&] {
      const auto video = entered.room->videoPublicationForTesting(id);
      ASSERT_TRUE(video);
      EXPECT_EQ(testing::VideoPublisherTestAccess::enabled(*video, 2), row.middle);
      EXPECT_EQ(testing::VideoPublisherTestAccess::enabled(*video, 3), row.small != 0);
      if (row.middle) { EXPECT_EQ(testing::VideoPublisherTestAccess::encodeParam(*video, 2).resolution, 108); }
      if (row.small != 0) {
        EXPECT_EQ(testing::VideoPublisherTestAccess::encodeParam(*video, 3).resolution, row.small);
      }
    });
    // The publisher's own lines show the order it was given the layers in.
    std::vector<std::string> given;
    for (const std::string& line : logs_.matching(" video for video[" + std::to_string(id) + "]"))
      for (const char* layer : {"enable middle", "enable small"})
        if (line.find(layer) != std::string::npos) given.push_back(layer);
    // Middle comes before small whatever order the row enabled them in, so the row that enables
    // small first still expects middle first.
    std::vector<std::string> expectedOrder;
    if (row.middle) expectedOrder.push_back("enable middle");
    if (row.small != 0) expectedOrder.push_back("enable small");
    EXPECT_EQ(given, expectedOrder);

    std::vector<Json> publishes;
    ASSERT_TRUE(waitFor([&] { return (publishes = requestsOf(entered, "publish")).size() > earlier; }));
    std::vector<std::string> rids;
    // A request without a simulcast list gives no rids at all and fails the comparison, because
    // each row expects at least "h".
    for (const Json& layer : publishes.back()["media"]["video"].value("simulcast", Json::array()))
      rids.push_back(layer.value("rid", "?"));
    EXPECT_EQ(rids, row.rids) << publishes.back().dump();
  }
}

// Follows the values from one publication to the next. Middle goes 108 to 106 and small 102 to
// 100, and both carry over to publication 2. Big was changed to 104 on publication 1, yet
// publication 2 starts with its own 112.
TEST_F(RoomPublishingTest, EncodeParamsAreRememberedForTheMiddleAndSmallLayersOnly) {
  const EnteredRoom entered = makeRoom("encode-params");
  auto param = [](int resolution) {
    VideoEncodeParam p;
    p.resolution = resolution;
    return p;
  };
  publish(entered, kVideo, 1);
  onRoomLoop([&] {
    Room& room = *entered.room;
    room.enableMiddleVideo(1, param(108), nullptr);
    room.enableSmallVideo(1, param(102), nullptr);
    room.updateVideoEncodeParam(1, param(106), SimulcastType::kMiddle);
    room.updateVideoEncodeParam(1, param(100), SimulcastType::kSmall);
    // The big layer changes the publication and nothing remembered.
    room.updateVideoEncodeParam(1, param(104), SimulcastType::kBig);
    const auto video = room.videoPublicationForTesting(1);
    EXPECT_EQ(testing::VideoPublisherTestAccess::encodeParam(*video, 1).resolution, 104);
    EXPECT_EQ(testing::VideoPublisherTestAccess::encodeParam(*video, 2).resolution, 106);
    // An absent id: its line, nothing handed on, nothing remembered.
    room.updateVideoEncodeParam(77, param(110), SimulcastType::kSmall);
    // Needed before the next publish, because a second video would be refused as repeated while
    // this one is still in the room.
    room.unpublishVideo(1);
  });
  EXPECT_EQ(logs_.countAt(kLogInfo, "can not update video codec info, not found publish[77]"), 1u);
  EXPECT_EQ(logs_.countAt(kLogInfo, "update video simulcast: 1 codec info"), 1u);

  publish(entered, kVideo, 2, param(112));
  onRoomLoop([&] {
    const auto video = entered.room->videoPublicationForTesting(2);
    ASSERT_TRUE(video);
    // 112 comes from the publish call itself; 104 here would mean the big layer's update had been
    // remembered. Likewise, 110 for the small layer would mean the update for the absent id 77 had
    // been kept.
    EXPECT_EQ(testing::VideoPublisherTestAccess::encodeParam(*video, 1).resolution, 112);
    EXPECT_EQ(testing::VideoPublisherTestAccess::encodeParam(*video, 2).resolution, 106);
    EXPECT_EQ(testing::VideoPublisherTestAccess::encodeParam(*video, 3).resolution, 100);
  });

  // The screen's parameters go to its publication; an absent id only logs.
  publish(entered, kScreen, 3, param(112));
  onRoomLoop([&] {
    entered.room->updateScreenEncodeParam(3, param(104));
    entered.room->updateScreenEncodeParam(78, param(110));
    EXPECT_EQ(testing::ScreenPublisherTestAccess::encodeParam(*entered.room->screenPublicationForTesting(3)).resolution,
              104);
  });
  // The text "update screen codec info" is also part of the "can not" line, so the next check
  // subtracts one count from the other. The calls for 3 and 78 give two plain lines plus one "can
  // not" line: 3 - 1 = 2.
  EXPECT_EQ(logs_.countAt(kLogInfo, "can not update screen codec info, not found publish[78]"), 1u);
  // One line per call, the absent one's beside it.
  EXPECT_EQ(logs_.count("update screen codec info") - logs_.count("can not update screen codec info"), 2u);
}

// The engine's send threads read the publication maps under their locks
// while the room loop inserts and erases; run under ThreadSanitizer too.
TEST_F(RoomPublishingTest, PublicationsComeAndGoWhileTheEngineHooksReadTheMaps) {
  constexpr int kRounds = 25;
  const EnteredRoom entered = makeRoom("hooks");
  std::atomic<bool> stop{false};
  std::atomic<int> sends{0};
  // The thread uses stop, sends and the room by reference, so it has to be joined before they go
  // out of scope. Until the join, the test uses EXPECT and no ASSERT: an early return would
  // destroy a joinable std::thread, which ends the process.
  std::thread engine([&] {
    const std::vector<uint8_t> rtp = {0x80, 111, 0, 1, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0};
    const std::vector<uint8_t> rtcp = {0x80, 200, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const MediaEngine& hooks = *entered.room->mediaEngine();
    // The media engine has one send function for RTP per media kind but a list for RTCP, so each
    // RTCP packet is handed to all the registered functions. sends grows once per full pass over
    // the hooks.
    while (!stop.load()) {
      hooks.audioRtpSendFunction(rtp.data(), rtp.size());
      for (const auto& send : hooks.audioRtcpSendFunctions) send(rtcp.data(), rtcp.size());
      hooks.videoRtpSendFunction(rtp.data(), rtp.size());
      for (const auto& send : hooks.videoRtcpSendFunctions) send(rtcp.data(), rtcp.size());
      sends.fetch_add(1);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    // Rounds are ten ids apart: round 0 uses 1000 to 1003 and round 24 uses 1240 to 1243, so no id
    // comes up twice.
    const int64_t base = 1000 + 10 * round;
    publish(entered, kMic, base);
    publish(entered, kScreenAudio, base + 1);
    publish(entered, kVideo, base + 2);
    publish(entered, kScreen, base + 3);
    // All four are removed before the next round publishes. If one stayed, the next publication of
    // its kind would be refused as repeated and the maps would stop changing.
    onRoomLoop([&] {
      entered.room->unpublishAudio(base);
      entered.room->unpublishAudio(base + 1);
      entered.room->unpublishVideo(base + 2);
      entered.room->unpublishScreen(base + 3);
    });
  }
  // Read after the last round, so a higher value later shows that the engine thread still gets
  // through the hooks and is not stuck on a lock.
  const int before = sends.load();
  EXPECT_TRUE(waitFor([&] { return sends.load() > before; }));
  stop.store(true);
  engine.join();
  EXPECT_EQ(publicationCounts(entered), (std::vector<size_t>{0, 0, 0}));
}

TEST_F(RoomPublishingTest, UnpublishingAnAbsentIdErasesAndSendsNothing) {
  // The signalling client's own line for each unpublish it is asked for,
  // naming the publish id (its retries send requests of the same method;
  // a publisher refusing the service's answer asks for one itself).
  const std::string asked = "CrovikStackClient unpublishStream: ";
  // Callers pass the id with its brackets, so "[1]" does not also match a line about id 11.
  const auto askedFor = [&](const std::string& id) {
    size_t named = 0;
    for (const std::string& line : logs_.matching(asked)) named += line.find(id) != std::string::npos ? 1 : 0;
    return named;
  };
  const EnteredRoom entered = makeRoom("unpublish");
  publish(entered, kMic, 1);
  publish(entered, kVideo, 2);
  publish(entered, kScreen, 3);
  onRoomLoop([&] {
    entered.room->unpublishAudio(9);
    entered.room->unpublishVideo(9);
    entered.room->unpublishScreen(9);
  });
  // Id 9 exists in none of the three maps, so each unpublish has to leave the one publication of
  // its kind in place.
  EXPECT_EQ(publicationCounts(entered), (std::vector<size_t>{1, 1, 1}));
  EXPECT_EQ(askedFor("[9]"), 0u);
  // Each present one asks the service and leaves its map.
  onRoomLoop([&] {
    entered.room->unpublishAudio(1);
    entered.room->unpublishVideo(2);
    entered.room->unpublishScreen(3);
  });
  EXPECT_EQ(publicationCounts(entered), (std::vector<size_t>{0, 0, 0}));
  // At least one, because a publisher may also ask for its own unpublish, which writes the same
  // line again.
  for (const char* id : {"[1]", "[2]", "[3]"}) EXPECT_GE(askedFor(id), 1u) << id;
  EXPECT_EQ(askedFor("[9]"), 0u);
  EXPECT_TRUE(waitFor([&] { return requestsOf(entered, "unpublish").size() >= 3; }));
}

// Each row first calls with two ids that must miss, 99 and the id of the other media kind, and
// expects no new line. Then it calls with the right id and expects exactly one. A lookup by id
// that ignored the media kind would fail on the second miss.
TEST_F(RoomPublishingTest, LaterRequestsReachThePublicationOfTheirIdAndAnAbsentIdIsIgnored) {
  const EnteredRoom entered = makeRoom("routing");
  publish(entered, kMic, 1);
  publish(entered, kVideo, 2);
  const std::string r = entered.roomId;
  // Each row's effect is a line its publisher writes when it gets the request.
  const struct {
    const char* name;
    std::function<void(Room&, int64_t)> call;
    int64_t present;
    // Several of these are the line a publisher writes when it turns the request down, such as for
    // an empty consumer. That still proves the request reached it, without needing a real
    // consumer.
    std::string effect;
  } rows[] = {
      {"audio consumer", [](Room& room, int64_t id) { room.updateAudioConsumer(id, nullptr); }, 1,
       "change audio consumer failed(consumer is empty)"},
      {"video consumer", [](Room& room, int64_t id) { room.updateVideoConsumer(id, nullptr); }, 2,
       "change video consumer failed(consumer is empty)"},
      {"processed frames", [](Room& room, int64_t id) { room.enableAudioProcessedFrameAcquisition(id, true); }, 1,
       " AudioPublisher::enableAudioProcessedFrameAcquisition 1"},
      {"mixing", [](Room& room, int64_t id) { room.mixSubAudio(id, SubAudioSource::kScreenAudio, nullptr); }, 1,
       "room: " + r + " mix sub audio into audio[1]"},
      {"unmixing", [](Room& room, int64_t id) { room.unmixSubAudio(id, SubAudioSource::kScreenAudio); }, 1,
       "room(" + r + ") unmix screen audio not support!"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = logs_.count(row.effect);
    // The video publication's id to an audio request, and the reverse, are absent too.
    onRoomLoop([&] {
      row.call(*entered.room, 99);
      // Swaps between the two publications in the room: audio rows use the video's id 2, video
      // rows the audio's id 1.
      row.call(*entered.room, row.present == 1 ? 2 : 1);
    });
    EXPECT_EQ(logs_.count(row.effect), before);
    onRoomLoop([&] { row.call(*entered.room, row.present); });
    EXPECT_EQ(logs_.count(row.effect), before + 1);
  }
  bool wanted = false;
  onRoomLoop([&] {
    wanted = testing::AudioPublisherTestAccess::processedFrameWanted(*entered.room->audioPublicationForTesting(1));
  });
  EXPECT_TRUE(wanted);
  EXPECT_EQ(publicationCounts(entered), (std::vector<size_t>{1, 1, 0}));
}

// The calls use ids that are really published, so a call that does nothing must be stopped by the
// room's state and not by a failed lookup. After exit() has been called, each gives one warning
// and touches no publication.
TEST_F(RoomPublishingTest, RequestsOnceTheRoomHasLeftEnteredAreOnlyLogged) {
  const EnteredRoom entered = makeRoom("leaving");
  publish(entered, kMic, 1);
  publish(entered, kVideo, 2);
  publish(entered, kScreen, 3);
  ASSERT_TRUE(waitFor([&] { return requestsOf(entered, "publish").size() == 3; }));
  const struct {
    const char* line;
    std::function<void(Room&)> call;
  } rows[] = {
      {"room: %R have not entered, can not unpublish audio!", [](Room& r) { r.unpublishAudio(1); }},
      {"room: %R have not entered, can not unpublish video!", [](Room& r) { r.unpublishVideo(2); }},
      {"room: %R have not entered, can not unpublish screen!", [](Room& r) { r.unpublishScreen(3); }},
      {"room: %R have not entered, can not update audio vonsumer!", [](Room& r) { r.updateAudioConsumer(1, nullptr); }},
      {"room: %R have not entered, can not update video vonsumer!", [](Room& r) { r.updateVideoConsumer(2, nullptr); }},
      {"room: %R have not entered, can not mix sub audio!",
       [](Room& r) { r.mixSubAudio(1, SubAudioSource::kMusic, nullptr); }},
  };
  std::vector<size_t> before;
  for (const auto& row : rows) before.push_back(logs_.countAt(kLogWarn, withRoomId(row.line, entered.roomId)));
  // Exiting, in the same loop task: the exit's result cannot come between.
  std::vector<size_t> counts;
  std::vector<StreamPublisherState> states;
  onRoomLoop([&] {
    Room& room = *entered.room;
    // Taken just before exit() and compared at the end of the same loop task, so a difference
    // could come only from exit() or from the calls in the rows.
    const std::vector<StreamPublisherState> published = {room.audioPublicationForTesting(1)->state(),
                                                         room.videoPublicationForTesting(2)->state(),
                                                         room.screenPublicationForTesting(3)->state()};
    room.exit({});
    for (const auto& row : rows) row.call(room);
    // Read inside the loop task, while the three publications are still in their maps; leaving the
    // entered state does not by itself empty them at this point.
    counts = room.streamCountsForTesting();
    states = {room.audioPublicationForTesting(1)->state(), room.videoPublicationForTesting(2)->state(),
              room.screenPublicationForTesting(3)->state()};
    EXPECT_EQ(states, published);
  });
  EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 1, 0, 0, 0}));
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(logs_.countAt(kLogWarn, withRoomId(rows[i].line, entered.roomId)), before[i] + 1) << rows[i].line;
}

struct Scalings {
  float input;
  float mixRatio;
  float auxiliaryInput;
};

// The getters write through reference parameters. Starting from zeros gives a fixed value, not
// garbage, for a getter that writes nothing.
Scalings scalingsOf(ime::IMediaEngineAudioStream& stream) {
  Scalings scalings{};
  stream.GetChannelInputVolumeScaling(scalings.input);
  stream.GetChannelAuxiliaryMixVolumeRatio(scalings.mixRatio);
  stream.GetChannelAuxiliaryInputVolumeScaling(scalings.auxiliaryInput);
  return scalings;
}

struct VolumeStep {
  const char* name;
  std::function<void(Room&)> call;
  // Written once by the step; empty for none.
  std::string line;
  // The adapter's held stream afterwards.
  Scalings held;
};

// Covers the three volume settings in two stages. With nothing published, accepted values go to
// the media engine's held stream and are remembered; then a screen audio publication with its own
// stream must start with them.
TEST_F(RoomPublishingTest, VolumesAreCheckedRememberedAndGivenToTheNextPublication) {
  const EnteredRoom entered = makeRoom("volumes");
  ime::IMediaEngineAudioStream& held = *entered.room->mediaEngine()->heldAudioStream();
  // Read from the stream and not written as numbers, so each step names just the values it changes
  // and the others are expected to stay as the engine set them.
  const Scalings defaults = scalingsOf(held);
  // No publication yet: every accepted value goes to the adapter.
  const std::vector<VolumeStep> steps = {
      {"main volume 1.6 with none remembered", [](Room& r) { r.setLocalMainAudioVolume(1, 1.6f); },
       "set local audio volume failed,valid value is 0 ~ 1.5,not set is -1.00", defaults},
      {"main volume 1.5 accepted", [](Room& r) { r.setLocalMainAudioVolume(1, 1.5f); }, "",
       {1.5f, defaults.mixRatio, defaults.auxiliaryInput}},
      {"main volume 1.6 refused: the warning shows the one in force",
       [](Room& r) { r.setLocalMainAudioVolume(1, 1.6f); },
       "set local audio volume failed,valid value is 0 ~ 1.5,not set is 1.50",
       {1.5f, defaults.mixRatio, defaults.auxiliaryInput}},
      {"main volume below 0 refused", [](Room& r) { r.setLocalMainAudioVolume(1, -0.1f); },
       "set local audio volume failed,valid value is 0 ~ 1.5,not set is 1.50",
       {1.5f, defaults.mixRatio, defaults.auxiliaryInput}},
      {"mix ratio 1.01 refused with the given value", [](Room& r) { r.SetSubAudioMixVolumeRatio(1, 1.01f); },
       "SetSubAudioMixVolumeRatio failed,valid range value is 0~1.0, but input value is 1.01",
       {1.5f, defaults.mixRatio, defaults.auxiliaryInput}},
      {"mix ratio 1.0 accepted", [](Room& r) { r.SetSubAudioMixVolumeRatio(1, 1.0f); },
       "SetSubAudioMixVolumeRatio value is 1.00", {1.5f, 1.0f, defaults.auxiliaryInput}},
      {"sub volume 1.6 refused with the given value", [](Room& r) { r.SetSubAudioVolume(1, 1.6f); },
       "SetSubAudioVolume failed,valid range value is 0~1.5, but input value is 1.60",
       {1.5f, 1.0f, defaults.auxiliaryInput}},
      {"sub volume 0.8 accepted", [](Room& r) { r.SetSubAudioVolume(1, 0.8f); }, "SetSubAudioVolume value is 0.80",
       {1.5f, 1.0f, 0.8f}},
  };
  // The steps build on each other and have to run in this order. The first refusal reports -1.00
  // because nothing is remembered yet; after 1.5 is accepted the same refusal reports 1.50. The
  // upper bounds themselves are accepted: 1.5 for the main volume and 1.0 for the mix ratio.
  for (const VolumeStep& step : steps) {
    SCOPED_TRACE(step.name);
    // Refusals warn; accepted values are info.
    const int level = step.line.find("failed") != std::string::npos ? kLogWarn : kLogInfo;
    // A step with an empty line, such as the accepted main volume, checks the stream's values
    // alone and makes no claim about the log.
    const size_t before = step.line.empty() ? 0 : logs_.countAt(level, step.line);
    onRoomLoop([&] { step.call(*entered.room); });
    if (!step.line.empty()) { EXPECT_EQ(logs_.countAt(level, step.line), before + 1); }
    const Scalings now = scalingsOf(held);
    EXPECT_FLOAT_EQ(now.input, step.held.input);
    EXPECT_FLOAT_EQ(now.mixRatio, step.held.mixRatio);
    EXPECT_FLOAT_EQ(now.auxiliaryInput, step.held.auxiliaryInput);
  }

  // Screen audio sends from a stream of its own: what it holds came from
  // the remembered values.
  publish(entered, kScreenAudio, 5);
  std::shared_ptr<ime::IMediaEngineAudioStream> own;
  onRoomLoop([&] {
    // Copying the shared pointer keeps the stream alive, so it can be read and changed from the
    // test thread after the loop task has ended.
    own = testing::AudioPublisherTestAccess::audioStream(*entered.room->audioPublicationForTesting(5))->engineStream();
  });
  ASSERT_TRUE(own);
  // If this were the held stream, it would already have the values from the steps above, and the
  // checks below would prove nothing about what the room remembers.
  ASSERT_NE(own, entered.room->mediaEngine()->heldAudioStream());
  Scalings applied = scalingsOf(*own);
  EXPECT_FLOAT_EQ(applied.input, 1.5f);
  EXPECT_FLOAT_EQ(applied.mixRatio, 1.0f);
  EXPECT_FLOAT_EQ(applied.auxiliaryInput, 0.8f);

  // Mixing re-applies a remembered ratio and volume above 0 only.
  const struct {
    const char* name;
    float remembered;
    float afterMix;
  } mixes[] = {{"a ratio of 0 is not re-applied", 0.0f, 0.7f}, {"a ratio of 0.4 is re-applied", 0.4f, 0.4f}};
  for (const auto& mix : mixes) {
    SCOPED_TRACE(mix.name);
    // The publication exists now, so the ratio reaches its stream at once, even when it is 0. The
    // next check confirms that before the stream is changed by hand.
    onRoomLoop([&] { entered.room->SetSubAudioMixVolumeRatio(5, mix.remembered); });
    EXPECT_FLOAT_EQ(scalingsOf(*own).mixRatio, mix.remembered);
    // These values are set on the stream behind the room's back, so that a re-apply shows. With 0
    // remembered, the ratio stays at 0.7 after mixing; with 0.4 it goes back to 0.4. The volume
    // returns from 0.3 to the remembered 0.8 in both rows.
    own->SetChannelAuxiliaryMixVolumeRatio(0.7f);
    own->SetChannelAuxiliaryInputVolumeScaling(0.3f);
    onRoomLoop([&] { entered.room->mixSubAudio(5, SubAudioSource::kMusic, nullptr); });
    applied = scalingsOf(*own);
    EXPECT_FLOAT_EQ(applied.mixRatio, mix.afterMix);
    EXPECT_FLOAT_EQ(applied.auxiliaryInput, 0.8f);
  }
}

}  // namespace
}  // namespace mervo
