#include "mervo/modules/crovik/stack/publish/publication.h"

#include "mervo/modules/crovik/stack/room/signalling_service_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace crovik {
namespace {

using nlohmann::json;

constexpr const char* kUser = "alice";
constexpr const char* kFirstStreamId = "first-stream";
constexpr int kIdLength = 32;

class PublicationServiceTest : public testing::SignallingServiceFixture {
 protected:
  void SetUp() override {
    SignallingServiceFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(logIn(kUser));
    onLoop([this] {
      auto stream = std::make_shared<mervo::Stream>();
      stream->userId = kUser;
      stream->streamId = kFirstStreamId;
      stream->hasMediaInfo = true;
      stream->hasAudio = true;
      stream->hasVideo = true;
      publication_ = std::make_shared<Publication>(
          Publication::Options{kRoom, 1, stream, "v=0", rpc_.get(), runner_->loop()});
      publication_->publishResultCallback = testing::resultRecorder(results_, false);
      publication_->republishResultCallback = testing::resultRecorder(results_, true);
    });
  }
  void releaseOnLoop() override { publication_.reset(); }

  std::string streamId() {
    return onLoop([this] { return publication_->stream()->streamId; });
  }
  std::optional<testing::ReportedResult> waitForResult() {
    if (!waitUntil([this] { return !results_.empty(); })) return std::nullopt;
    return onLoop([this] { return results_.front(); });
  }

  const testing::TrailKeys keys_ = {
      {"login", "userId"}, {"publish", "streamId"}, {"unpublish", "id"}, {"controlCommand", "type"}};
  std::shared_ptr<Publication> publication_;
  std::vector<testing::ReportedResult> results_;
};

TEST_F(PublicationServiceTest, LackOfResourceIsRetriedAtGrowingDelaysUnderFreshIds) {
  server_->script({{"method", "publish"}, {"times", 3}, {"error", {{"code", -90002}}}});
  onLoop([this] { publication_->publish(); });
  const std::vector<std::string> ids = driveRetries(3, Publication::kRetryDelayStepMs,
                                                    "Server report: Vornel does not enough of resource!",
                                                    [this] { return publication_->stream()->streamId; });
  ASSERT_EQ(ids.size(), 4u);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i].size(), static_cast<size_t>(kIdLength)) << ids[i];

  const std::optional<testing::ReportedResult> result = waitForResult();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->repeat);
  EXPECT_EQ(result->code, 0);
  EXPECT_EQ(result->id, ids.back()) << "the service answers with the id it was sent";
  EXPECT_FALSE(result->sdp.empty());

  // Each retry first drops the old id on the service (which never stored it,
  // hence its refusal), then publishes under the new one.
  std::vector<std::string> expected = {std::string("login ") + kUser + " result"};
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    expected.push_back("publish " + ids[i] + " error -90002");
    expected.push_back("unpublish " + ids[i] + " error -32602");
  }
  expected.push_back("publish " + ids.back() + " result");
  EXPECT_EQ(receivedTrail(keys_, expected.size()), expected);
  expectNoViolations();
  const std::string rooms = server_->call("GET", "rooms").dump();
  EXPECT_NE(rooms.find(ids.back()), std::string::npos) << rooms;
  EXPECT_EQ(rooms.find(ids[0]), std::string::npos) << rooms;
}

TEST_F(PublicationServiceTest, MuteDuringThePublishGoesOutOnceAfterItsSuccess) {
  // In one loop step, so the mute certainly meets the publish in flight.
  onLoop([this] {
    publication_->publish();
    publication_->muteAudio();
  });
  const std::optional<testing::ReportedResult> result = waitForResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, 0);
  const std::vector<std::string> afterMute = receivedTrail(keys_, 3);
  ASSERT_EQ(afterMute.size(), 3u);
  EXPECT_EQ(afterMute[2], "controlCommand mute result");
  const json mute = receivedRequests()[2]["json"]["params"];
  EXPECT_EQ(mute["streamId"], kFirstStreamId);
  EXPECT_EQ(mute["member"], kUser);
  // The unpublish is a fence: a second mute would have reached the service before it.
  onLoop([this] { publication_->unpublish(); });
  EXPECT_EQ(receivedTrail(keys_, 4),
            (std::vector<std::string>{std::string("login ") + kUser + " result",
                                      std::string("publish ") + kFirstStreamId + " result",
                                      "controlCommand mute result",
                                      std::string("unpublish ") + kFirstStreamId + " result"}));
  expectNoViolations();
}

}  // namespace
}  // namespace crovik
