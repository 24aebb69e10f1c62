/*
 * Feeds JSON text to the notification readers and checks the resulting records, then the errors
 * for malformed input, then cloning. Valid input goes through read, where an exception fails the
 * test; malformed input goes through tryFromJson, which is expected to return false and fill an
 * error text. Tables of named cases cover the variations, and SCOPED_TRACE puts the case name into
 * a failure message.
 */
#include "mervo/modules/crovik/stack/protocol/notifications.h"

#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace crovik {
namespace {

using nlohmann::json;

// T must be default-constructible and have a from_json overload. An exception from the parser or
// the reader is not caught here, so it fails the calling test.
template <typename T>
T read(const char* text) {
  T notification;
  from_json(json::parse(text), notification);
  return notification;
}

TEST(NotificationReadersTest, ParticipantJoinAndLeave) {
  const auto join = read<ParticipantJoin>(
      R"({"type": "join", "userId": "u1", "previousRoomId": "r0", "userData": {"b": "王", "a": [true, null]}})");
  ASSERT_TRUE(join.participant);
  EXPECT_EQ(join.participant->userId, "u1");
  EXPECT_EQ(join.participant->previousRoomId, "r0");
  // userData is the re-serialised value, not the source text: keys come out sorted and the spaces
  // are gone, while the non-ASCII text stays as it is instead of turning into escapes.
  EXPECT_EQ(join.participant->userData, R"({"a":[true,null],"b":"王"})");
  // Without userData the text stays empty, which differs from the text "null" that a JSON null
  // would leave.
  EXPECT_TRUE(read<ParticipantJoin>(R"({"type": "join", "userId": "u2"})").participant->userData.empty());

  struct Case {
    const char* name;
    const char* text;
    int32_t reason;
  };
  // The rows reach the three branches of the number reader: 3 parses as unsigned, -2147483648 as
  // signed, and 2.7 and -2.7 as floating. -2.7 gives -2, where rounding down would give -3, and
  // INT32_MIN itself is still in range.
  const Case leaves[] = {
      {"integer reason", R"({"type": "leave", "userId": "u", "reason": 3})", 3},
      {"floating reason truncated", R"({"type": "leave", "userId": "u", "reason": 2.7})", 2},
      {"negative floating toward zero", R"({"type": "leave", "userId": "u", "reason": -2.7})", -2},
      {"lowest 32-bit", R"({"type": "leave", "userId": "u", "reason": -2147483648})", INT32_MIN},
  };
  for (const auto& c : leaves) {
    SCOPED_TRACE(c.name);
    const auto leave = read<ParticipantLeave>(c.text);
    EXPECT_EQ(leave.userId, "u");
    EXPECT_EQ(leave.reason, c.reason);
  }
}

TEST(NotificationReadersTest, StreamAddShapes) {
  const auto bare = read<StreamAdd>(R"({"type": "add", "userId": "u", "streamId": "s",
      "data": {"type": "forward", "media": {}}})");
  ASSERT_TRUE(bare.stream);
  EXPECT_EQ(bare.stream->userId, "u");
  EXPECT_EQ(bare.stream->streamId, "s");
  EXPECT_EQ(bare.stream->type, mervo::StreamType::kForward);
  EXPECT_FALSE(bare.stream->hasMediaInfo || bare.stream->hasAudio || bare.stream->hasVideo);

  struct Case {
    const char* name;
    const char* data;
    mervo::StreamType type;
  };
  // Both rows also use a media value that is no object, which the reader takes as no media info
  // instead of throwing.
  const Case types[] = {
      {"mixed text", R"({"type": "mixed", "media": 1})", mervo::StreamType::kMixed},
      {"number as type", R"({"type": 0, "media": null})", mervo::StreamType::kMixed},
  };
  for (const auto& c : types) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(R"({"userId": "u", "streamId": "s", "data": )") + c.data + "}";
    EXPECT_EQ(read<StreamAdd>(text.c_str()).stream->type, c.type);
  }

  const auto full = read<StreamAdd>(R"({"type": "add", "userId": "u", "streamId": "s",
      "data": {"type": "mixed", "media": {"info": {
        "audio": {"muted": true, "floor": true, "source": "file", "paused": true},
        "video": {"muted": false, "floor": true, "source": "camera",
                  "simulcast": [{"rid": "l", "maxWidth": 160, "maxHeight": 90}]}}}}})");
  const mervo::Stream& s = *full.stream;
  EXPECT_TRUE(s.hasMediaInfo && s.hasAudio && s.hasVideo && s.hasSimulcast);
  EXPECT_EQ(s.audioSource, mervo::AudioSourceType::kFile);
  EXPECT_TRUE(s.audioMuted && s.audioFloor);
  EXPECT_FALSE(s.audioPaused);  // the add notification carries no paused state
  EXPECT_EQ(s.videoSource, mervo::VideoSourceType::kCamera);
  // The wire text "l" maps to kLow; comparing the whole list also proves that exactly one layer
  // was appended.
  EXPECT_EQ(s.simulcastLayers, (SimulcastLayerList{{SimulcastRid::kLow, 160, 90}}));
}

TEST(NotificationReadersTest, StreamUpdateAndRemove) {
  // Just the video half of liveStatus is sent: its absent paused reads as false, and hasAudio
  // staying false shows that audio was not mentioned.
  const auto video = read<StreamUpdate>(R"({"type": "update", "userId": "u", "streamId": "s",
      "data": {"liveStatus": {"video": {"muted": true, "floor": false}}}})");
  EXPECT_TRUE(video.hasLiveStatus && video.hasVideo && video.videoMuted);
  EXPECT_FALSE(video.videoFloor || video.videoPaused || video.hasAudio || video.hasSimulcast);

  // An empty array reads as no simulcast, so hasSimulcast is false although the key is present.
  const auto emptyLayers = read<StreamUpdate>(R"({"userId": "u", "streamId": "s", "data": {"simulcast": []}})");
  EXPECT_FALSE(emptyLayers.hasSimulcast || emptyLayers.hasLiveStatus);
  EXPECT_TRUE(emptyLayers.simulcastLayers.empty());

  // muted and floor have opposite values, so swapping them in the reader would fail the check
  // below.
  const auto full = read<StreamUpdate>(R"({"userId": "u", "streamId": "s", "data": {
      "simulcast": [{"rid": "h", "maxWidth": 1920, "maxHeight": 1080}],
      "liveStatus": {"audio": {"muted": false, "floor": true, "paused": true}}}})");
  EXPECT_TRUE(full.hasSimulcast && full.hasAudio && full.audioFloor && full.audioPaused && !full.audioMuted);
  EXPECT_EQ(full.simulcastLayers, (SimulcastLayerList{{SimulcastRid::kHigh, 1920, 1080}}));

  const auto remove = read<StreamRemove>(R"({"type": "remove", "userId": "u", "streamId": "s"})");
  EXPECT_EQ(remove.userId, "u");
  EXPECT_EQ(remove.streamId, "s");
}

TEST(NotificationReadersTest, DropCauses) {
  struct Case {
    const char* cause;
    DropCause expected;
  };
  // The last row is a cause the reader has no name for; it ends up as kKicked, not as an error.
  const Case cases[] = {{"kicked", DropCause::kKicked},
                        {"repeatlogin", DropCause::kRepeatLogin},
                        {"disbanded", DropCause::kDisbanded},
                        {"something else", DropCause::kKicked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(read<DropByServer>(json({{"cause", c.cause}}).dump().c_str()).cause, c.expected);
  }
}

TEST(NotificationReadersTest, PermissionChangeCarriesOnlyWhatChanged) {
  // control is false yet hasControl is true: the pair tells an explicit false from an absent
  // member.
  const auto control = read<PermissionChange>(R"({"userId": "u", "control": false})");
  EXPECT_EQ(control.userId, "u");
  EXPECT_TRUE(control.hasControl);
  EXPECT_FALSE(control.control || control.hasPublish || control.hasSubscribe || control.publishAudio);

  // The two groups have opposite values, so a mix-up of publish with subscribe or of audio with
  // video would fail here.
  const auto groups = read<PermissionChange>(
      R"({"userId": "u", "publish": {"audio": true, "video": false}, "subscribe": {"audio": false, "video": true}})");
  EXPECT_TRUE(groups.hasPublish && groups.publishAudio && !groups.publishVideo);
  EXPECT_TRUE(groups.hasSubscribe && !groups.subscribeAudio && groups.subscribeVideo);
  EXPECT_FALSE(groups.hasControl);
}

TEST(NotificationReadersTest, MalformedNotificationsAreRefused) {
  using Reader = std::function<bool(const json&, std::string*)>;
  // Makes a type-erased reader for the type of tag, so that one table can hold different
  // notification types. The value of tag is unused, and decltype needs no capture.
  auto reader = [](auto tag) -> Reader {
    return [](const json& j, std::string* error) {
      decltype(tag) n;
      return tryFromJson(j, n, error);
    };
  };
  const Reader join = reader(ParticipantJoin{}), leave = reader(ParticipantLeave{}), add = reader(StreamAdd{}),
               update = reader(StreamUpdate{}), remove = reader(StreamRemove{}), drop = reader(DropByServer{}),
               permission = reader(PermissionChange{});
  struct Case {
    const char* name;
    // Refers to one of the readers above, which must outlive the table.
    const Reader& reader;
    const char* text;
    const char* error;
  };
  // A wrong type gives type_error: 304 where an object was needed, 302 for other values. A missing
  // member gives out_of_range 403, and a number beyond int32_t gives 406. 2147483648 is one past
  // INT32_MAX and takes the unsigned branch, while -3e9 takes the floating one.
  const Case cases[] = {
      {"params not an object", join, "[]", "type_error.304"},
      {"join without user id", join, R"({"type": "join"})", "out_of_range.403"},
      {"join previous room a number", join, R"({"userId": "u", "previousRoomId": 1})", "type_error.302"},
      {"leave reason as text", leave, R"({"userId": "u", "reason": "2"})", "type_error.302"},
      {"leave reason as boolean", leave, R"({"userId": "u", "reason": true})", "type_error.302"},
      {"leave reason missing", leave, R"({"userId": "u"})", "out_of_range.403"},
      {"leave reason past 32 bits", leave, R"({"userId": "u", "reason": 2147483648})", "out_of_range.406"},
      {"leave floating reason past 32 bits", leave, R"({"userId": "u", "reason": -3e9})", "out_of_range.406"},
      {"add without data type", add, R"({"userId": "u", "streamId": "s", "data": {"media": {}}})", "out_of_range.403"},
      {"add without media", add, R"({"userId": "u", "streamId": "s", "data": {"type": "forward"}})", "out_of_range.403"},
      {"add data not an object", add, R"({"userId": "u", "streamId": "s", "data": "x"})", "type_error.304"},
      {"add info not an object", add,
       R"({"userId": "u", "streamId": "s", "data": {"type": "forward", "media": {"info": 1}}})", "type_error.304"},
      {"add audio without source", add,
       R"({"userId": "u", "streamId": "s", "data": {"type": "forward", "media": {"info": {"audio": {"muted": true, "floor": true}}}}})",
       "out_of_range.403"},
      {"add bad layer", add,
       R"({"userId": "u", "streamId": "s", "data": {"type": "forward", "media": {"info": {"video":
           {"muted": true, "floor": true, "source": "camera", "simulcast": [{"rid": 1, "maxWidth": 1, "maxHeight": 1}]}}}}})",
       "type_error.302"},
      {"update without data", update, R"({"userId": "u", "streamId": "s"})", "out_of_range.403"},
      {"update live status not an object", update, R"({"userId": "u", "streamId": "s", "data": {"liveStatus": []}})",
       "type_error.304"},
      {"update medium without floor", update,
       R"({"userId": "u", "streamId": "s", "data": {"liveStatus": {"audio": {"muted": true}}}})", "out_of_range.403"},
      {"update paused as number", update,
       R"({"userId": "u", "streamId": "s", "data": {"liveStatus": {"video": {"muted": true, "floor": true, "paused": 1}}}})",
       "type_error.302"},
      {"update simulcast an object", update, R"({"userId": "u", "streamId": "s", "data": {"simulcast": {}}})",
       "type_error.302"},
      {"remove without stream id", remove, R"({"userId": "u"})", "out_of_range.403"},
      {"drop cause a number", drop, R"({"cause": 1})", "type_error.302"},
      {"drop without cause", drop, R"({})", "out_of_range.403"},
      {"permission publish without video", permission, R"({"userId": "u", "publish": {"audio": true}})",
       "out_of_range.403"},
      {"permission control as number", permission, R"({"userId": "u", "control": 0})", "type_error.302"},
      {"permission subscribe not an object", permission, R"({"userId": "u", "subscribe": true})", "type_error.304"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // json::parse runs outside the reader, so the row's text must be well-formed JSON; a syntax
    // error would throw here instead of returning false.
    EXPECT_FALSE(c.reader(json::parse(c.text), &error));
    // The library puts the exception name and id into its message, as in
    // [json.exception.type_error.304], so a substring is enough and the wording after it does not
    // matter.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(NotificationCloneTest, ClonesShareRecordsAndCopyValues) {
  auto original = std::make_unique<StreamAdd>(
      read<StreamAdd>(R"({"userId": "u", "streamId": "s", "data": {"type": "forward", "media": {}}})"));
  // Kept for comparing addresses; the record stays alive after original is gone because the clone
  // shares it.
  const mervo::Stream* record = original->stream.get();
  std::unique_ptr<Notification> copy = original->clone();
  original.reset();
  // clone returns the base type, so the cast checks that the dynamic type was kept and not sliced.
  const auto* add = dynamic_cast<const StreamAdd*>(copy.get());
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->stream.get(), record);
  EXPECT_EQ(add->stream->streamId, "s");

  StreamUpdate update;
  update.simulcastLayers = {{SimulcastRid::kHigh, 1, 2}};
  std::unique_ptr<Notification> updateCopy = update.clone();
  // simulcastLayers is held by value, so clearing the source must leave the clone's one layer in
  // place.
  update.simulcastLayers.clear();
  EXPECT_EQ(dynamic_cast<const StreamUpdate&>(*updateCopy).simulcastLayers.size(), 1u);
}

}  // namespace
}  // namespace crovik
