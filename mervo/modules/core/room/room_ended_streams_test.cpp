// A publication or subscription that ends on its own (a republish or
// resubscribe with no new media path, DTLS that cannot start) leaves the
// room: the application's next publish or subscribe of the same source goes
// out, and its late unpublish or unsubscribe of the ended id is that of an
// unknown id.

#include "mervo/modules/core/room/room.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/testing/room_loop_fixture.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_access.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

using Json = nlohmann::json;
using testing::EnteredRoom;
using testing::RecordedCall;
using testing::RecordingRoomCallback;
using testing::waitFor;

constexpr const char* kUserId = "ending-user";
constexpr const char* kRemoteUserId = "remote-user";
constexpr const char* kRemoteStreamId = "remote-mic";

std::string subscribeAnswer() {
  return testing::sendonlyAnswer("m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2",
                                 "a=ssrc:5001 cname:janus");
}

enum class Stream { kPublication, kSubscription };
enum class Ending { kRefusedAgain, kNoDtlsContext };

struct EndingRow {
  const char* name;
  Stream stream;
  Ending ending;
  int32_t reported;
};

class RoomEndedStreamsTest : public testing::ServiceRoomsTest {
 protected:
  RoomEndedStreamsTest() : ServiceRoomsTest("app-ending") {}

  void SetUp() override {
    ServiceRoomsTest::SetUp();
    // As the room manager does before any room.
    ASSERT_TRUE(DtlsTransport::Init() && SrtpSession::ClassInit());
  }
  void TearDown() override {
    ServiceRoomsTest::TearDown();
    DtlsTransport::Init();
  }

  EnteredRoom enterRoom(const std::string& roomId) {
    auto callback = std::make_shared<RecordingRoomCallback>();
    RoomParams params;
    params.userId = kUserId;
    params.roomId = roomId;
    params.serverUrls = {testing::serviceUrl(*server_)};
    params.permission = {true, true, true, true, false};
    params.enableMediaSecure = true;
    params.secureType = "openssl";
    params.mediaTransport = "udp_tcp";
    params.stackClient = client_;
    params.callback = callback;
    EnteredRoom made = createRoom(roomId, callback, params, true);
    EXPECT_TRUE(waitFor([&] { return made.callback->count("onRoomUniqueId") == 1; }));
    made.callback->clear();
    return made;
  }

  // The signalling client subscribes only to streams of members it knows.
  bool announceRemoteStream(const EnteredRoom& entered) {
    const std::string known = std::string("RemoteUser ") + kRemoteUserId + " add stream: " + kRemoteStreamId;
    const size_t knownBefore = logs_.count(known);
    const Json to = {{"roomId", entered.roomId}, {"userId", kUserId}};
    Json join = to;
    join["method"] = "participant";
    join["params"] = {{"type", "join"}, {"userId", kRemoteUserId}};
    server_->call("POST", "push", join);
    Json add = to;
    add["method"] = "stream";
    add["params"] = {
        {"type", "add"},
        {"userId", kRemoteUserId},
        {"streamId", kRemoteStreamId},
        {"data",
         {{"type", "forward"},
          {"media", {{"info", {{"audio", {{"source", "mic"}, {"muted", false}, {"floor", false}}}}}}}}}};
    server_->call("POST", "push", add);
    return waitFor([&] { return logs_.count(known) == knownBefore + 1; });
  }

  void scriptAnswer(Stream stream) {
    if (stream == Stream::kPublication) {
      server_->call("POST", "script",
                    {{"method", "publish"},
                     {"times", 1},
                     {"result", {{"streamId", "srv-pub-" + std::to_string(++served_)}, {"sdp", testing::recvonlyOpusAnswer()}}}});
    } else {
      server_->call("POST", "script",
                    {{"method", "subscribe"},
                     {"times", 1},
                     {"result",
                      {{"subscriptionId", "srv-sub-" + std::to_string(++served_)}, {"sdp", subscribeAnswer()}}}});
    }
  }

  // The application's publish or subscribe of the one microphone stream.
  void start(const EnteredRoom& entered, Stream stream, int64_t id) {
    onRoomLoop([&] {
      if (stream == Stream::kPublication)
        entered.room->publishAudio(id, nullptr, AudioSourceType::kMic, AudioEncParam{0, 32000, ""}, false,
                                   AudioProcessConfig{});
      else
        entered.room->subscribeAudio(id, kRemoteUserId, kRemoteStreamId, AudioSourceType::kMic);
    });
  }
  void stop(const EnteredRoom& entered, Stream stream, int64_t id) {
    onRoomLoop([&] {
      if (stream == Stream::kPublication)
        entered.room->unpublishAudio(id);
      else
        entered.room->unsubscribeAudio(id);
    });
  }

  static const char* reportName(Stream stream) {
    return stream == Stream::kPublication ? "onPublish" : "onSubscribe";
  }
  static std::vector<RecordedCall> reportsOf(const EnteredRoom& entered, Stream stream, int64_t id) {
    std::vector<RecordedCall> found;
    for (const RecordedCall& call : entered.callback->calls(reportName(stream)))
      if (!call.numbers.empty() && call.numbers.front() == id) found.push_back(call);
    return found;
  }

  // The service's id of the stream: what its unpublish or unsubscribe names.
  std::string serviceIdOf(const EnteredRoom& entered, Stream stream, int64_t id) {
    std::string serviceId;
    onRoomLoop([&] {
      if (stream == Stream::kPublication) {
        if (const auto publisher = entered.room->audioPublicationForTesting(id))
          serviceId = testing::AudioPublisherTestAccess::streamId(*publisher);
      } else if (const auto subscriber = entered.room->audioSubscriptionForTesting(id)) {
        serviceId = testing::AudioSubscriberTestAccess::subscriptionId(*subscriber);
      }
    });
    return serviceId;
  }

  void endOnItsOwn(const EnteredRoom& entered, const EndingRow& row, int64_t id, const std::string& serviceId) {
    if (row.ending == Ending::kRefusedAgain) {
      // A code the signalling client does not retry.
      server_->call("POST", "script",
                    {{"method", row.stream == Stream::kPublication ? "publish" : "subscribe"},
                     {"times", 1},
                     {"error", {{"code", row.stream == Stream::kPublication ? -60014 : -60015}}}});
      // What the stream's transport tells signalling when ICE or DTLS is lost.
      if (row.stream == Stream::kPublication)
        client_->onPubMediaTransportDisconnected(entered.roomId, serviceId, id, "");
      else
        client_->onSubMediaTransportDisconnected(entered.roomId, serviceId, id, "");
      return;
    }
    // As in a process whose DTLS initialisation failed; twice, as a second
    // media path would fail.
    DtlsTransport::Uninit();
    std::shared_ptr<AudioPublisher> publisher;
    std::shared_ptr<AudioSubscriber> subscriber;
    onRoomLoop([&] {
      publisher = entered.room->audioPublicationForTesting(id);
      subscriber = entered.room->audioSubscriptionForTesting(id);
    });
    for (int i = 0; i < 2; ++i) {
      if (publisher) testing::AudioPublisherTestAccess::dtlsFailed(*publisher);
      if (subscriber) testing::AudioSubscriberTestAccess::dtlsFailed(*subscriber);
    }
    // The streams go on the room loop, as the room's own references do.
    onRoomLoop([&] {
      publisher.reset();
      subscriber.reset();
    });
  }

  // The ends of streams the room or the streams asked the signalling
  // client for (its own steps and retries are not counted).
  size_t endsAsked(Stream stream) {
    return logs_.count(stream == Stream::kPublication ? "CrovikStackClient unpublishStream: "
                                                      : "CrovikStackClient unsubscribeStream: ");
  }

  size_t countOf(const EnteredRoom& entered, Stream stream) {
    return entered.room->streamCountsForTesting().at(stream == Stream::kPublication ? 0 : 3);
  }

  net::loop_test::LogCapture logs_{kLogInfo};
  int served_ = 0;
};

TEST_F(RoomEndedStreamsTest, AStreamEndedOnItsOwnLeavesTheRoomForTheNextOneOfItsSource) {
  const EndingRow rows[] = {
      {"publication whose republish is refused", Stream::kPublication, Ending::kRefusedAgain, -110016},
      {"publication whose DTLS cannot start", Stream::kPublication, Ending::kNoDtlsContext, kStatusDtlsUnavailable},
      {"subscription whose resubscribe is refused", Stream::kSubscription, Ending::kRefusedAgain, -110042},
      {"subscription whose DTLS cannot start", Stream::kSubscription, Ending::kNoDtlsContext,
       kStatusDtlsUnavailable},
  };
  int64_t nextId = 500;
  int index = 0;
  for (const EndingRow& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(DtlsTransport::Init());
    const EnteredRoom entered = enterRoom("ending-" + std::to_string(index++));
    if (row.stream == Stream::kSubscription) { ASSERT_TRUE(announceRemoteStream(entered)); }
    const int64_t first = ++nextId;
    scriptAnswer(row.stream);
    start(entered, row.stream, first);
    ASSERT_TRUE(waitFor([&] { return reportsOf(entered, row.stream, first).size() == 1; }));
    ASSERT_TRUE(reportsOf(entered, row.stream, first)[0].status->ok());
    const std::string serviceId = serviceIdOf(entered, row.stream, first);
    ASSERT_FALSE(serviceId.empty());
    const size_t endsBefore = endsAsked(row.stream);

    endOnItsOwn(entered, row, first, serviceId);
    // Reported once with its code, and let go at the service.
    ASSERT_TRUE(waitFor([&] { return reportsOf(entered, row.stream, first).size() == 2; }))
        << "the application heard nothing of the end";
    ASSERT_TRUE(waitFor([&] { return endsAsked(row.stream) == endsBefore + 1; }));
    EXPECT_EQ(reportsOf(entered, row.stream, first)[1].status->code(), row.reported);
    EXPECT_EQ(countOf(entered, row.stream), 0u) << "the room still holds the ended stream";

    // The application's next one of the same source goes out and succeeds.
    ASSERT_TRUE(DtlsTransport::Init());
    const int64_t again = ++nextId;
    scriptAnswer(row.stream);
    start(entered, row.stream, again);
    ASSERT_TRUE(waitFor([&] { return !reportsOf(entered, row.stream, again).empty(); }));
    const RecordedCall report = reportsOf(entered, row.stream, again)[0];
    EXPECT_TRUE(report.status->ok()) << report;
    EXPECT_EQ(countOf(entered, row.stream), 1u);

    // The application's late end of the ended id is that of an unknown id:
    // nothing sent, nothing reported; only a subscription logs its warning.
    const std::string notFound = "room(" + entered.roomId + ") unsub audio failed, not found subscription";
    const size_t warnings = logs_.countAt(kLogWarn, notFound);
    stop(entered, row.stream, first);
    EXPECT_EQ(logs_.countAt(kLogWarn, notFound), warnings + (row.stream == Stream::kSubscription ? 1 : 0));
    EXPECT_EQ(countOf(entered, row.stream), 1u) << "the running one was ended instead";
    EXPECT_EQ(endsAsked(row.stream), endsBefore + 1) << "ended twice at the service";
    // The running one still ends as usual.
    stop(entered, row.stream, again);
    EXPECT_EQ(endsAsked(row.stream), endsBefore + 2);
    EXPECT_EQ(countOf(entered, row.stream), 0u);
    (void)callbackWorker(entered);  // every report posted so far has run
    EXPECT_EQ(reportsOf(entered, row.stream, first).size(), 2u) << "reported twice";
  }
}

}  // namespace
}  // namespace mervo
