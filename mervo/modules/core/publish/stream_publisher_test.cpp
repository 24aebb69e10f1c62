/*
 * Checks the publisher state machine on its own, then the handling of a lost media path through a
 * complete audio publisher. The first group drives a bare StreamPublisher subclass that has no
 * loops, signalling or callbacks, and reads its state and captured log lines. The second group
 * scripts replies on a test server, lets a publication succeed, then breaks it by a reported
 * transport loss or a DTLS failure. Those tests wait for asynchronous effects with waitUntil, and
 * read publisher state on the room loop. An outcome is judged from both sides: the reports the
 * application received and the requests the server recorded.
 */
#include "mervo/modules/core/publish/stream_publisher.h"

#include "mervo/common/foundation/state/state_table_checker.h"
#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/srtp/dtls_transport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

using state_testing::LogCapture;
using state_testing::Pair;
using S = StreamPublisherState;

// Makes the base class constructible with null loops, client and callback pool, which is enough
// for tests that only change state. The accessors open up inherited members for the identity
// checks.
class BarePublisher : public StreamPublisher {
 public:
  BarePublisher() : StreamPublisher(nullptr, nullptr, "room-1", "user-1", 42, {}, nullptr, nullptr, true) {}

  const std::string& roomId() const { return roomId_; }
  const std::string& userId() const { return userId_; }
  int64_t publishId() const { return publishId_; }
  bool serverAddressIsIpv4() const { return serverAddressIsIpv4_; }
  const std::string& streamId() const { return streamId_; }
  bool hasTransport() const { return iceTransport_ != nullptr; }
};

// The table checker works on plain numbers, so states are converted before they are put into
// pairs.
constexpr uint32_t n(S state) { return static_cast<uint32_t>(state); }

// Formats a pointer with %p, so that the text can be compared with an address inside a captured
// log line.
std::string addressOf(const void* object) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", object);
  return text;
}

// Ten of the 36 ordered pairs are allowed. Each state except Destroy can go straight to Destroy,
// and nothing leads out of Destroy. A state to itself is not in the set, nor is Published back to
// Publishing.
TEST(StreamPublisherTest, EveryPairOfStatesFollowsTheTable) {
  const std::set<Pair> allowed = {
      {n(S::Create), n(S::Publishing)},       {n(S::Create), n(S::Destroy)},
      {n(S::Publishing), n(S::Published)},    {n(S::Publishing), n(S::Unpublishing)},
      {n(S::Publishing), n(S::Destroy)},      {n(S::Published), n(S::Unpublishing)},
      {n(S::Published), n(S::Destroy)},       {n(S::Unpublishing), n(S::Unpublished)},
      {n(S::Unpublishing), n(S::Destroy)},    {n(S::Unpublished), n(S::Destroy)},
  };
  // The factory builds a new publisher on each call, so one check need not inherit the state left
  // by another. The names are listed in state order, starting with Create, because the log texts
  // are matched by name.
  state_testing::checkTransitionTableOf([] { return std::make_unique<BarePublisher>(); }, 6, n(S::Create), allowed,
                                        "StreamPublisher : ",
                                        {"Create", "Publishing", "Published", "Unpublishing", "Unpublished",
                                         "Destroy"});
}

TEST(StreamPublisherTest, CreateCannotJumpToPublished) {
  LogCapture logs;
  BarePublisher publisher;
  // A refused change must leave the state untouched and the object usable: the publisher then
  // still takes the regular path through Publishing to Published.
  EXPECT_FALSE(publisher.changeState(S::Published));
  EXPECT_EQ(publisher.state(), S::Create);
  EXPECT_EQ(LogCapture::count("StreamPublisher : INVALID state change from Create to Published", kLogError), 1);
  EXPECT_TRUE(publisher.changeState(S::Publishing));
  EXPECT_TRUE(publisher.changeState(S::Published));
  EXPECT_EQ(LogCapture::count("StreamPublisher : state change from Publishing to Published", kLogInfo), 1);
}

// The change lines carry the publisher's own file, as its other lines do.
TEST(StreamPublisherTest, StateChangeLinesNameThePublishersSourceFile) {
  LogCapture logs;
  BarePublisher publisher;
  ASSERT_TRUE(publisher.changeState(S::Publishing));
  ASSERT_FALSE(publisher.changeState(S::Create));
  int found = 0;
  for (const state_testing::LogLine& line : LogCapture::snapshot()) {
    // This text occurs in the accepted line as well as in the INVALID one, so the loop examines
    // both kinds.
    if (line.text.find("state change from") == std::string::npos) continue;
    ++found;
    EXPECT_NE(line.text.find("stream_publisher.cpp:"), std::string::npos) << line.text;
  }
  // One accepted and one refused change give two lines. Without this count the test would also
  // pass if no line had matched at all.
  EXPECT_EQ(found, 2);
}

TEST(StreamPublisherTest, ConstructionAndDestructionLogTheStateUnderThePublishersAddress) {
  LogCapture logs;
  auto publisher = std::make_shared<BarePublisher>();
  // The lines looked for are those of the base class, so the address is taken from the base
  // pointer, which need not equal the derived one in every layout.
  const std::string address = addressOf(static_cast<StreamPublisher*>(publisher.get()));
  EXPECT_EQ(LogCapture::count("StreamPublisher ctor[" + address + "] currrent_state: Create", kLogInfo), 1);
  ASSERT_TRUE(publisher->changeState(S::Publishing));
  // The destructor line prints the current state, so the publisher is moved to Destroy before the
  // last reference goes.
  ASSERT_TRUE(publisher->changeState(S::Destroy));
  publisher.reset();
  EXPECT_EQ(LogCapture::count("StreamPublisher dtor[" + address + "] currrent_state: Destroy", kLogInfo), 1);
}

TEST(StreamPublisherTest, KeepsItsIdentityAndStartsWithoutStreamIdOrTransport) {
  BarePublisher publisher;
  EXPECT_EQ(publisher.roomId(), "room-1");
  EXPECT_EQ(publisher.userId(), "user-1");
  EXPECT_EQ(publisher.publishId(), 42);
  EXPECT_TRUE(publisher.serverAddressIsIpv4());
  EXPECT_TRUE(publisher.streamId().empty());
  EXPECT_FALSE(publisher.hasTransport());
}


// A publication whose media path was lost and whose republish gets no new
// path through the service ends, and the application hears why.
TEST(StreamPublisherRepublishTest, ARepublishWithoutANewMediaPathIsReportedWithItsCodeAndEndsThePublication) {
  using testing::AudioPublisherFixture;
  using Access = testing::AudioPublisherTestAccess;
  // Used for the first publish in each row, so that the publication is established before its
  // republish is made to fail.
  const std::string goodAnswer = testing::recvonlyOpusAnswer();
  struct Row {
    const char* name;
    nlohmann::json republishReply;  // one scripted rule for the republish
    int32_t reported;               // 0: any failure
  };
  // The first row expects the scripted code -60014 to reach the application as -110016. The second
  // leaves the expected code at 0, so only the fact of a failure is checked.
  const Row rows[] = {
      {"refused with a code that is not retried", {{"error", {{"code", -60014}}}}, -110016},
      {"answered with an SDP that cannot be read", {{"result", {{"streamId", "srv-a"}, {"sdp", "broken"}}}}, 0},
  };
  // Incremented before use, so the rows publish as 71 and 72 and a report can be matched to its
  // own row.
  int64_t publishId = 70;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioPublisherFixture fixture(kLogWarn);
    ASSERT_TRUE(fixture.enterSignallingRoom());
    fixture.server().script(
        {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-a"}, {"sdp", goodAnswer}}}});
    AudioPublisherConfig config = fixture.config();
    config.publishId = ++publishId;
    auto publisher = fixture.create(config);
    fixture.publish(publisher);
    ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture.callback().count("onPublish") == 1; }));
    // The state is read on the room loop, where the publisher does its work, and not directly from
    // the test thread.
    ASSERT_EQ(fixture.readOnRoomLoop([&] { return publisher->state(); }), S::Published);

    // Merges the row's error or result into a rule for one publish request. It is added only now,
    // after the first publish has been answered.
    nlohmann::json rule = {{"method", "publish"}, {"times", 1}};
    rule.update(row.republishReply);
    fixture.server().script(rule);
    // What the publication's transport tells signalling when ICE or DTLS is lost.
    const std::string streamId = fixture.readOnRoomLoop([&] { return Access::streamId(*publisher); });
    fixture.signalling()->onPubMediaTransportDisconnected(AudioPublisherFixture::kRoomId, streamId, publishId, "");

    ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture.callback().count("onPublish") == 2; }))
        << "the application heard nothing of the failed republish";
    // Waiting for two reports would not reveal a third, so pending reports are drained before the
    // exact count is checked.
    fixture.drainReports();
    const auto reports = fixture.callback().calls("onPublish");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].status->ok());
    if (row.reported != 0) { EXPECT_EQ(reports[1].status->code(), row.reported); }
    EXPECT_EQ(reports[1].numbers, std::vector<int64_t>{publishId});
    EXPECT_NE(fixture.readOnRoomLoop([&] { return publisher->state(); }), S::Published) << "dead but looks alive";
    // The republish replaces the old publication at the service first; the
    // end of this one is told after the republish.
    const auto unpublishedAfterRepublish = [&] {
      // Only an unpublish recorded after the second publish counts. The sequence publish, publish,
      // unpublish returns true, while publish, unpublish, publish returns false.
      bool republished = false;
      int publishes = 0;
      for (const nlohmann::json& m : fixture.server().call("GET", "messages")) {
        if (m.value("kind", "") != "request") continue;
        const std::string method = m.value("method", "");
        if (method == "publish") republished = ++publishes == 2;
        if (republished && method == "unpublish") return true;
      }
      return false;
    };
    EXPECT_TRUE(net::loop_test::waitUntil(unpublishedAfterRepublish)) << "the service still holds the publication";
    fixture.drop(publisher);
  }
}

// Without a DTLS context every republish would fail the same way.
TEST(StreamPublisherDtlsTest, APublicationWhoseDtlsCannotStartReportsOnceAndWaitsForTheNextPublish) {
  using testing::AudioPublisherFixture;
  using Access = testing::AudioPublisherTestAccess;
  AudioPublisherFixture fixture(kLogWarn);
  ASSERT_TRUE(fixture.enterSignallingRoom());
  // As in a process whose DTLS initialisation failed; restored for the tests after.
  DtlsTransport::Uninit();
  // A failed ASSERT returns from the test at once. The destructor still runs then, so DTLS is
  // initialised again for later tests.
  struct Restore {
    ~Restore() { DtlsTransport::Init(); }
  } restore;
  fixture.server().script(
      {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-a"}, {"sdp", testing::recvonlyOpusAnswer()}}}});
  AudioPublisherConfig config = fixture.config();
  config.mediaSecurity = true;
  auto publisher = fixture.create(config);
  fixture.publish(publisher);
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture.callback().count("onPublish") == 1; }));
  // Signalling succeeds although DTLS is down. The failure comes afterwards, from the media side,
  // and therefore as a second report.
  ASSERT_TRUE(fixture.callback().calls("onPublish")[0].status->ok());

  // The DTLS stream fails each time it would start; twice, as a second
  // media path would.
  for (int i = 0; i < 2; ++i) {
    // Reported on the ICE loop, with reports drained after each failure, so the second one meets a
    // publisher that has already handled the first.
    fixture.onIceLoop([&] { Access::dtlsFailed(*publisher); });
    fixture.drainReports();
  }
  // Accepts two or more here, so that a duplicate report is caught by the exact count below
  // instead of ending in a timeout.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture.callback().count("onPublish") >= 2; }))
      << "the failure never reached the application";
  fixture.drainReports();
  auto reports = fixture.callback().calls("onPublish");
  ASSERT_EQ(reports.size(), 2u) << "reported once";
  EXPECT_EQ(reports[1].status->code(), kStatusDtlsUnavailable);
  EXPECT_EQ(reports[1].numbers, std::vector<int64_t>{AudioPublisherFixture::kPublishId});
  EXPECT_NE(fixture.readOnRoomLoop([&] { return publisher->state(); }), S::Published);
  // Let go at the service, and not published again.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture.requestsOf("unpublish").size() == 1; }));
  // The count is still one after the unpublish was seen, so the failure led to no automatic
  // republish.
  EXPECT_EQ(fixture.requestsOf("publish").size(), 1u);
  fixture.drop(publisher);

  // The application's next publish goes out once DTLS can run.
  ASSERT_TRUE(DtlsTransport::Init());
  fixture.server().script(
      {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-b"}, {"sdp", testing::recvonlyOpusAnswer()}}}});
  // A new publisher with its own id is used, as the failed one has been dropped. Its success is
  // the third report, at index 2.
  config.publishId = AudioPublisherFixture::kPublishId + 1;
  auto again = fixture.create(config);
  fixture.publish(again);
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture.callback().count("onPublish") == 3; }));
  EXPECT_TRUE(fixture.callback().calls("onPublish")[2].status->ok());
  EXPECT_EQ(fixture.requestsOf("publish").size(), 2u);
  fixture.drop(again);
}

}  // namespace
}  // namespace mervo
