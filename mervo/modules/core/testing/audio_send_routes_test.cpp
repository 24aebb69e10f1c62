#include "mervo/modules/core/testing/audio_send_routes.h"

#include "mervo/common/foundation/log/log_core.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {
namespace {

// Stands in for a publication: what reached it, and on which thread.
class FakePublication {
 public:
  explicit FakePublication(std::string name) : name_(std::move(name)) {}

  void sendRtp(AudioSourceType type, const uint8_t* packet, size_t length) {
    record("rtp" + std::to_string(static_cast<int>(type)), packet, length);
  }
  void sendRtcpPacket(const uint8_t* packet, size_t length) { record("rtcp", packet, length); }

  std::vector<std::string> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<std::string> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  void record(const std::string& kind, const uint8_t* packet, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(kind + ":" + std::string(reinterpret_cast<const char*>(packet), length));
    threads_.push_back(logThreadName());
  }

  const std::string name_;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::string> threads_;
};

using Routes = AudioSendRoutes<FakePublication>;

struct Member {
  int64_t publishId;
  AudioSourceType type;
};

struct RouteCase {
  const char* name;
  std::vector<Member> members;  // in creation order
  std::vector<int64_t> removed;
  int64_t rtpTo;  // the one publish id that gets the RTP packet, 0 for none
};

class AudioSendRoutesTest : public ::testing::TestWithParam<RouteCase> {
 protected:
  ime::fake::FakeAudioStream& heldStream() {
    return *dynamic_cast<ime::fake::FakeAudioStream*>(engine_->heldAudioStream().get());
  }

  std::shared_ptr<MediaEngine> engine_ = std::make_shared<MediaEngine>();
};

TEST_P(AudioSendRoutesTest, RtpGoesToTheFirstMicrophoneAndRtcpToEveryPublication) {
  const RouteCase& c = GetParam();
  auto routes = std::make_shared<Routes>();
  Routes::attach(*engine_, routes);
  std::map<int64_t, std::shared_ptr<FakePublication>> publications;
  for (const Member& m : c.members) {
    publications[m.publishId] = std::make_shared<FakePublication>(std::to_string(m.publishId));
    ASSERT_TRUE(routes->add(m.publishId, m.type, publications[m.publishId]));
  }
  for (int64_t id : c.removed) EXPECT_EQ(routes->remove(id), publications[id]);

  ASSERT_EQ(heldStream().EmitRtpFromEngineThread({'a', 'b'}), 0);
  ASSERT_EQ(heldStream().EmitRtcpFromEngineThread({'c'}), 0);

  for (const auto& [id, publication] : publications) {
    SCOPED_TRACE("publication " + std::to_string(id));
    const bool present = std::find(c.removed.begin(), c.removed.end(), id) == c.removed.end();
    std::vector<std::string> expected;
    if (id == c.rtpTo) expected.push_back("rtp0:ab");
    if (present) expected.push_back("rtcp:c");
    EXPECT_EQ(publication->received(), expected);
    for (const std::string& thread : publication->threads()) EXPECT_EQ(thread.rfind("mtid", 0), 0u) << thread;
  }
}

constexpr AudioSourceType kMic = AudioSourceType::kMic;
constexpr AudioSourceType kScreen = AudioSourceType::kScreen;

const RouteCase kRouteCases[] = {
    {"NoPublication", {}, {}, 0},
    {"OneMicrophone", {{7, kMic}}, {}, 7},
    {"ScreenAudioOnly", {{7, kScreen}}, {}, 0},
    {"ScreenAudioBeforeTheMicrophone", {{7, kScreen}, {8, kMic}}, {}, 8},
    {"TwoMicrophonesTheEarlierWins", {{9, kMic}, {3, kMic}}, {}, 9},
    {"TheNextMicrophoneAfterTheFirstLeft", {{9, kMic}, {4, kScreen}, {3, kMic}}, {9}, 3},
    {"TheMicrophoneLeftTheScreenAudioStays", {{9, kMic}, {4, kScreen}}, {9}, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, AudioSendRoutesTest, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioSendRoutesTableTest, OneEntryPerPublishIdAndNothingOnceTheRoutesAreGone) {
  auto engine = std::make_shared<MediaEngine>();
  auto routes = std::make_shared<Routes>();
  Routes::attach(*engine, routes);
  auto publication = std::make_shared<FakePublication>("1");
  EXPECT_TRUE(routes->add(1, kMic, publication));
  EXPECT_FALSE(routes->add(1, kScreen, std::make_shared<FakePublication>("again")));
  EXPECT_EQ(routes->find(1), publication);
  EXPECT_EQ(routes->remove(2), nullptr);

  routes.reset();
  auto* held = dynamic_cast<ime::fake::FakeAudioStream*>(engine->heldAudioStream().get());
  EXPECT_EQ(held->EmitRtpFromEngineThread({'x'}), 0);
  EXPECT_EQ(held->EmitRtcpFromEngineThread({'y'}), 0);
  EXPECT_TRUE(publication->received().empty());
}

TEST(AudioSendRoutesTableTest, SubscriptionsGetEveryRtcpPacketAndNoRtp) {
  auto engine = std::make_shared<MediaEngine>();
  auto routes = std::make_shared<Routes>();
  Routes::attach(*engine, routes);
  auto publication = std::make_shared<FakePublication>("p");
  auto kept = std::make_shared<FakePublication>("kept");
  auto gone = std::make_shared<FakePublication>("gone");
  ASSERT_TRUE(routes->add(1, kMic, publication));
  ASSERT_TRUE(routes->addSubscription(2, kept));
  ASSERT_TRUE(routes->addSubscription(3, gone));
  EXPECT_FALSE(routes->addSubscription(2, gone));
  EXPECT_EQ(routes->removeSubscription(3), gone);
  EXPECT_EQ(routes->findSubscription(2), kept);

  auto* held = dynamic_cast<ime::fake::FakeAudioStream*>(engine->heldAudioStream().get());
  ASSERT_EQ(held->EmitRtpFromEngineThread({'a'}), 0);
  ASSERT_EQ(held->EmitRtcpFromEngineThread({'c'}), 0);
  EXPECT_EQ(publication->received(), (std::vector<std::string>{"rtp0:a", "rtcp:c"}));
  EXPECT_EQ(kept->received(), std::vector<std::string>{"rtcp:c"});
  for (const std::string& thread : kept->threads()) EXPECT_EQ(thread.rfind("mtid", 0), 0u) << thread;
  EXPECT_TRUE(gone->received().empty());
  EXPECT_EQ(routes->takeAllSubscriptions().size(), 1u);
  EXPECT_EQ(routes->findSubscription(2), nullptr);
}

}  // namespace
}  // namespace mervo::testing
