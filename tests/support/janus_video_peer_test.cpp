// Black-box proof of the participant's video and of the service's videoroom
// mode for video, without our SDK: GStreamer's SMPTE picture as H.264 from a
// webrtcbin publisher, through the service's relay and Janus, decoded by an
// independent webrtcbin subscriber of the Janus feed and measured against
// videotestsrc's own picture; and what a room that takes VP8 only does with
// an H.264 offer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/i420_frame_file.h"
#include "tests/support/program.h"
#include "tests/support/reference_server.h"
#include "tests/support/smpte_reference.h"
#include "tests/support/videoroom_service.h"

namespace testsupport {
namespace {

using nlohmann::json;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;
// Ten seconds of video: 10 * 15 = 150 pictures.
constexpr int kWantedFrames = 10 * kFps;
// Share of decoded to expected frames. With 150 decoded, 157 expected gives 0.955 and passes,
// while 158 gives 0.949 and fails.
constexpr double kMinDecodedShare = 0.95;
// In decibels. The long H.264 proof holds its mean to this; the offering subscriber's test holds a
// single picture to it.
constexpr double kMinPsnr = 32.0;
// Only against hangs; nothing here is a measured duration.
constexpr auto kSafetyBound = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(100);

// Polls the condition until it holds or the safety bound has passed. The condition is tried before
// the clock is looked at, so one that already holds returns without sleeping. The steady clock
// keeps the bound independent of changes to the system time.
bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Parses without exceptions: text that is not complete JSON gives a discarded value. That value is
// not an object, so text() returns "" and number() returns -1, and a waitFor condition can keep
// polling until a usable status is there.
json readJson(const std::filesystem::path& path) { return json::parse(readFileBytes(path), nullptr, false); }

// An absent key, another type and an empty string all give "", so a caller cannot tell them apart.
std::string text(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

// The -1 for an absent or non-numeric value lies below the thresholds used here, so a ">=" or ">"
// condition stays false until a real count appears.
int64_t number(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_number() ? object[key].get<int64_t>() : -1;
}

// A member of an object, or an empty object for anything else (Janus leaves sections null until they exist).
json member(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && !object[key].is_null() ? object[key] : json::object();
}

// Returns the first reason why the suite cannot run here, or an empty string when the checks pass.
// The fixture shows the reason as its skip message.
std::string missingTool() {
  if (findOnPath("janus").empty() && ::access("/usr/bin/janus", X_OK) != 0) return "janus is not installed";
  if (::geteuid() != 0) return "network namespaces need root";
  if (findOnPath("gst-launch-1.0").empty()) return "gst-launch-1.0 is not installed";
  for (const char* element : {"webrtcbin", "nicesrc", "x264enc", "avdec_h264", "vp8enc", "vp8dec"}) {
    // Starting at -1 makes a run that reports no exit code count as a missing element.
    int code = -1;
    programOutput({"gst-inspect-1.0", element}, &code);
    if (code != 0) return std::string("GStreamer element ") + element + " is missing";
  }
  return {};
}

// Cuts the video section out of an SDP, from its m-line up to the next m-line or the end. The
// result begins with "m=video", which lets callers test the port with a prefix match, and
// attributes of an audio section cannot be mistaken for video ones.
std::string videoSection(const std::string& sdp) {
  const size_t at = sdp.find("m=video");
  if (at == std::string::npos) return {};
  const size_t end = sdp.find("\nm=", at);
  return sdp.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Keeps one service, one reference picture and one directory for a whole suite. Participants run
// as separate programs, and the tests follow them through files in that directory: "<name>.log",
// "<name>.json" and, for subscribers, "<name>.yuv". Names therefore have to differ between the
// programs of a suite.
class JanusVideoPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Holds the reason for skipping. The later setup steps get the same string to fill, so
    // whichever step stops the setup, service_ stays null and SetUp shows that step's reason.
    skip_ = new std::string(missingTool());
    if (!skip_->empty()) return;
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("corandel-video-peer-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    std::optional<SmpteReference> reference = SmpteReference::make(*dir_, kWidth, kHeight, skip_);
    if (!reference) return;
    // Moves the reference out of the local optional into a static that outlives this function;
    // TearDownTestSuite deletes it.
    reference_ = new SmpteReference(std::move(*reference));
    service_ = startVideoRoomService(skip_).release();
  }
  static void TearDownTestSuite() {
    // The service is deleted before the directory is removed. The pointers go back to null because
    // several suites derive from this fixture and share its static members; a suite whose setup
    // stops early must not find old ones.
    delete service_;
    service_ = nullptr;
    if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
    delete reference_;
    reference_ = nullptr;
    delete skip_;
    skip_ = nullptr;
  }
  void SetUp() override {
    if (service_ == nullptr) GTEST_SKIP() << *skip_;
    // Runs before each test, so room settings made by one test, such as its codec list, do not
    // carry over to the next.
    resetVideoRoomService(*service_);
  }

  static std::filesystem::path file(const std::string& name) { return *dir_ / name; }
  static std::string logs(const std::string& name) { return readFileBytes(file(name + ".log")); }
  static json status(const std::string& name) { return readJson(file(name + ".json")); }

  // Records a failure when the program does not start but still returns the null pointer, because
  // a fatal assertion cannot be used in a function that returns a value. Callers assert on the
  // result to stop the test.
  std::unique_ptr<BackgroundProgram> participant(const std::vector<std::string>& args, const std::string& name) {
    auto program = startParticipant(*dir_, args, name);
    EXPECT_TRUE(program) << name;
    return program;
  }

  // Derives the user id as "user-" plus the stream id. The offering subscribers build the same
  // text for their publisher id, so both places have to change together. The stream id also names
  // the program's status and log files.
  std::unique_ptr<BackgroundProgram> publishVideo(const std::string& room, const std::string& codec,
                                                  const std::string& streamId) {
    return participant({"publish", "--service", "ws://127.0.0.1:" + std::to_string(service_->port()) + "/crovik",
                        "--room-id", room, "--user-id", "user-" + streamId, "--stream-id", streamId, "--video",
                        codec},
                       streamId);
  }

  // Subscribes at Janus directly, by the room and feed numbers the service lists for the stream.
  // The feed has to be listed already: the list is read once, and a missing stream is a recorded
  // failure and a null result.
  std::unique_ptr<BackgroundProgram> subscribeVideo(const std::string& streamId, const std::string& name) {
    const json feeds = service_->call("GET", "media/feeds");
    for (const json& feed : feeds.at("feeds")) {
      if (text(feed, "streamId") != streamId) continue;
      // Removes pictures left under this name, so only those of the new program can be counted.
      std::filesystem::remove(file(name + ".yuv"));
      return participant({"subscribe", "--janus", feeds.at("janus").at("http_url").get<std::string>(), "--room",
                          std::to_string(feed.at("room").get<int64_t>()), "--feed",
                          std::to_string(feed.at("feed").get<int64_t>()), "--video-out",
                          file(name + ".yuv").string()},
                         name);
    }
    ADD_FAILURE() << "no feed for " << streamId << ": " << feeds.dump();
    return nullptr;
  }

  // Looks the stream up once, without waiting, and returns a default Feed when it is not listed.
  // It records no failure itself, so tests wait for the publisher to be connected before they call
  // it.
  GstFeedSubscriber::Feed feedOf(const std::string& streamId) {
    const json feeds = service_->call("GET", "media/feeds");
    for (const json& feed : feeds.at("feeds")) {
      if (text(feed, "streamId") == streamId) {
        return {feeds.at("janus").at("http_url").get<std::string>(), feed.at("room").get<int64_t>(),
                feed.at("feed").get<int64_t>()};
      }
    }
    return {};
  }

  json answerEntry(const std::string& id) { return mediaAnswerOf(*service_, id); }

  static ReferenceServer* service_;
  static std::string* skip_;
  static std::filesystem::path* dir_;
  static SmpteReference* reference_;
};

ReferenceServer* JanusVideoPeerTest::service_ = nullptr;
std::string* JanusVideoPeerTest::skip_ = nullptr;
std::filesystem::path* JanusVideoPeerTest::dir_ = nullptr;
SmpteReference* JanusVideoPeerTest::reference_ = nullptr;

TEST_F(JanusVideoPeerTest, H264OfAnIndependentPublisherIsDecodedWholeByAnIndependentSubscriber) {
  auto publisher = publishVideo("room-1", "h264", "smpte-h264");
  ASSERT_TRUE(publisher);
  // The feed is looked up right after this, so the publisher has to be connected first.
  ASSERT_TRUE(waitFor([&] { return text(status("smpte-h264"), "connection_state") == "connected"; }))
      << logs("smpte-h264");
  EXPECT_EQ(text(status("smpte-h264"), "video_answer"), "H264");
  // The wrapper later proofs use, with video.
  std::string why;
  const std::unique_ptr<GstFeedSubscriber> subscriber =
      GstFeedSubscriber::start(feedOf("smpte-h264"), *dir_, "smpte-sub", &why, {.video = true, .substream = {}});
  ASSERT_TRUE(subscriber) << why;
  // Waits for a number of pictures and not for a length of time, so a slow machine takes longer
  // but is measured on as many pictures.
  ASSERT_TRUE(subscriber->waitForVideoFrames(kWantedFrames, kSafetyBound)) << subscriber->log();
  EXPECT_EQ(text(subscriber->status(), "video_codec"), "H264");

  const std::optional<I420FrameFile> frames = subscriber->pictures(&why);
  ASSERT_TRUE(frames.has_value()) << why;
  ASSERT_GE(frames->size(), static_cast<size_t>(kWantedFrames));
  // The decoder gives nothing before the first key frame nor in place of a
  // picture it would have to conceal; the presentation times follow the RTP
  // timestamps, so their gaps are the frames that were lost.
  const FrameSpan span = frameSpan(frames->entries(), 0, kFps);
  EXPECT_GE(span.ratio(), kMinDecodedShare) << span.decoded << " of " << span.expected;
  double sum = 0;
  // Infinity is above any finite value, so the first measured picture replaces it.
  double worst = INFINITY;
  for (size_t i = 0; i < frames->size(); ++i) {
    // The reference exists in this one size, so both dimensions are asserted before the planes are
    // compared with it. A picture of another size ends the test here.
    ASSERT_EQ(frames->entries()[i].width, kWidth);
    ASSERT_EQ(frames->entries()[i].height, kHeight);
    const double psnr = reference_->psnr(frames->read(i));
    sum += psnr;
    worst = std::min(worst, psnr);
  }
  // The size was asserted to be at least 150 above, so the divisor is not zero.
  const double mean = sum / static_cast<double>(frames->size());
  // Only the mean has a limit. The worst picture is recorded as a test property but cannot fail
  // the test.
  EXPECT_GE(mean, kMinPsnr);
  RecordProperty("decoded_share", std::to_string(span.ratio()));
  RecordProperty("mean_psnr_db", std::to_string(mean));
  RecordProperty("worst_psnr_db", std::to_string(worst));
  // Janus's handle took it as video from the relay.
  const json relay = service_->call("GET", "media/feeds").at("feeds").at(0).at("relay");
  // Passing pictures on through the relay takes at least one packet each, so a working relay has
  // to count more than the 150 pictures waited for.
  EXPECT_GT(relay.at("udp").at("to_janus").get<int64_t>(), kWantedFrames) << relay.dump();

  // The subscriber stops first, while its publisher is still sending; both have to exit with 0.
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  EXPECT_EQ(publisher->stop(), 0) << logs("smpte-h264");
}

struct CodecCase {
  const char* name;
  const char* roomCodec;  // the Janus room's videocodec list
  const char* sent;       // what the publisher encodes
  const char* answered;   // the participant's video_answer
};

class JanusVideoPeerCodecTest : public JanusVideoPeerTest, public ::testing::WithParamInterface<CodecCase> {};

// The service answers what Janus answers: a video section Janus's room does
// not take comes back refused (port 0, a=inactive), the request itself succeeds.
TEST_P(JanusVideoPeerCodecTest, ARoomAnswersOnlyTheVideoCodecsItTakes) {
  const std::string room = std::string("room-") + GetParam().name;
  const std::string streamId = std::string("codec-") + GetParam().name;
  // The codec list is set before the publisher starts, so its offer already meets the room's
  // restriction.
  service_->call("POST", "media/codecs", {{"roomId", room}, {"videocodec", GetParam().roomCodec}});
  auto publisher = publishVideo(room, GetParam().sent, streamId);
  ASSERT_TRUE(publisher);
  // Waits for the video answer and not for a connection, because "refused" is one of the expected
  // outcomes and also arrives as an answer.
  ASSERT_TRUE(waitFor([&] { return !text(status(streamId), "video_answer").empty(); })) << logs(streamId);
  EXPECT_EQ(text(status(streamId), "video_answer"), GetParam().answered);
  const json entry = answerEntry(streamId);
  ASSERT_TRUE(entry.contains("answer")) << entry.dump();
  const std::string video = videoSection(text(entry, "answer"));
  // Both checks below compare a found-or-not result with this flag, so they test each direction: a
  // refused section must have port 0 and a=inactive, and an accepted one must have neither.
  const bool refused = std::string(GetParam().answered) == "refused";
  EXPECT_EQ(video.rfind("m=video 9 UDP/TLS/RTP/SAVPF 0", 0) == 0, refused) << video;
  EXPECT_EQ(video.find("a=inactive") != std::string::npos, refused) << video;
  if (!refused) {
    // Taken: an independent subscriber decodes it at the camera's size.
    auto subscriber = subscribeVideo(streamId, streamId + "-sub");
    ASSERT_TRUE(subscriber);
    // Two seconds of pictures, 2 * 15 = 30. Until the subscriber reports a count, number() gives
    // -1 and the wait goes on.
    ASSERT_TRUE(waitFor([&] { return number(status(streamId + "-sub"), "video_frames") >= 2 * kFps; }))
        << logs(streamId + "-sub");
    EXPECT_EQ(text(status(streamId + "-sub"), "video_codec"), GetParam().answered);
    EXPECT_EQ(number(status(streamId + "-sub"), "video_width"), kWidth);
    EXPECT_EQ(number(status(streamId + "-sub"), "video_height"), kHeight);
    EXPECT_EQ(subscriber->stop(), 0) << logs(streamId + "-sub");
  }
  EXPECT_EQ(publisher->stop(), 0) << logs(streamId);
}

// Each mismatched pair has to be refused, in both directions. The matching VP8 pair shows that the
// VP8 room turns H.264 down for its codec and does not refuse video in general.
INSTANTIATE_TEST_SUITE_P(Rooms, JanusVideoPeerCodecTest,
                         ::testing::Values(CodecCase{"Vp8RoomH264Offer", "vp8", "h264", "refused"},
                                           CodecCase{"Vp8RoomVp8Offer", "vp8", "vp8", "VP8"},
                                           CodecCase{"H264RoomVp8Offer", "h264", "vp8", "refused"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OfferCase {
  const char* name;
  const char* roomCodec;
  const char* sent;
  const char* answered;  // the codec of the video section the offering subscriber gets
};

class JanusVideoPeerOfferTest : public JanusVideoPeerTest, public ::testing::WithParamInterface<OfferCase> {};

// A subscriber that offers H.264 only, as our SDK does, gets the codec of
// Janus's own offer in its answer: for a VP8 feed that is VP8, a codec it did
// not offer, which is for the client to refuse.
TEST_P(JanusVideoPeerOfferTest, AnOfferingSubscriberIsAnsweredWithTheFeedsCodec) {
  const std::string room = std::string("room-offer-") + GetParam().name;
  const std::string streamId = std::string("offer-") + GetParam().name;
  const std::string name = streamId + "-sub";
  service_->call("POST", "media/codecs", {{"roomId", room}, {"videocodec", GetParam().roomCodec}});
  auto publisher = publishVideo(room, GetParam().sent, streamId);
  ASSERT_TRUE(publisher);
  // The publisher has to be connected before the viewer asks for its stream.
  ASSERT_TRUE(waitFor([&] { return text(status(streamId), "connection_state") == "connected"; })) << logs(streamId);
  std::filesystem::remove(file(name + ".yuv"));
  // Unlike subscribeVideo, this viewer goes through the service's signalling: it sends an offer of
  // its own and names the publisher and stream by their ids instead of Janus's room and feed
  // numbers.
  auto subscriber = participant({"offer-subscribe", "--service",
                                 "ws://127.0.0.1:" + std::to_string(service_->port()) + "/crovik", "--room-id", room,
                                 "--user-id", "viewer-" + streamId, "--publisher-id", "user-" + streamId,
                                 "--stream-id", streamId, "--subscription-id", "sub-" + streamId, "--video-out",
                                 file(name + ".yuv").string()},
                                name);
  ASSERT_TRUE(subscriber);
  ASSERT_TRUE(waitFor([&] { return number(status(name), "video_frames") >= 2 * kFps; })) << logs(name);
  // The service files the exchange under the subscription id, not the stream id, which belongs to
  // the publisher's own exchange.
  const json entry = answerEntry("sub-" + streamId);
  const std::string video = videoSection(text(entry, "answer"));
  // Looks for the codec in an rtpmap line, such as "a=rtpmap:<number> VP8/90000". The leading
  // space ties the match to the start of the codec name, and 90000 is the RTP clock rate of video.
  EXPECT_NE(video.find(std::string(" ") + GetParam().answered + "/90000"), std::string::npos) << video;
  // Confirms that H.264 was in the viewer's offer, so in the Vp8Feed case the VP8 answer really
  // follows the feed and not the offer.
  EXPECT_NE(videoSection(text(entry, "offer")).find("H264/90000"), std::string::npos);
  EXPECT_EQ(text(status(name), "video_codec"), GetParam().answered);
  std::string why;
  const std::optional<I420FrameFile> frames = I420FrameFile::open(file(name + ".yuv"), &why);
  ASSERT_TRUE(frames.has_value()) << why;
  const std::vector<uint8_t> last = frames->read(frames->size() - 1);
  // A whole I420 picture has 640 * 360 * 3 / 2 = 345600 bytes. An unreadable one comes back empty
  // and stops the test here, before it is compared with the reference.
  ASSERT_EQ(last.size(), static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  EXPECT_GE(reference_->psnr(last), kMinPsnr);
  EXPECT_EQ(subscriber->stop(), 0) << logs(name);
  EXPECT_EQ(publisher->stop(), 0) << logs(streamId);
}

INSTANTIATE_TEST_SUITE_P(Feeds, JanusVideoPeerOfferTest,
                         ::testing::Values(OfferCase{"H264Feed", "h264", "h264", "H264"},
                                           OfferCase{"Vp8Feed", "vp8", "vp8", "VP8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ties one layer's rid to Janus's substream number and to the size a decoded picture must have.
struct LayerCase {
  const char* name;
  const char* rid;
  int substream;  // Janus's number of the layer
  int width;
  int height;
};

class JanusVideoPeerLayerTest : public JanusVideoPeerTest, public ::testing::WithParamInterface<LayerCase> {};

// Real simulcast: webrtcbin sends three H.264 layers told apart by their rid
// (the offer's a=rid lines), Janus takes them as three substreams, and an
// offering subscriber's "subscribeControl" picks the layer it then decodes,
// as Janus's own substream choice does for a subscriber of the feed.
TEST_P(JanusVideoPeerLayerTest, SubscribeControlOrTheSubstreamBringsThatLayer) {
  const std::string streamId = std::string("layers-") + GetParam().name;
  auto publisher = participant({"publish", "--service",
                                "ws://127.0.0.1:" + std::to_string(service_->port()) + "/crovik", "--room-id",
                                "room-1", "--user-id", "user-" + streamId, "--stream-id", streamId, "--video", "h264",
                                "--simulcast"},
                               streamId);
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(waitFor([&] { return text(status(streamId), "connection_state") == "connected"; })) << logs(streamId);
  // Janus's own view of the publisher's handle: three layers, each with packets.
  ASSERT_TRUE(waitFor([&] {
    // The list is fetched anew at each poll, and handles of other streams, such as subscribers,
    // are passed over.
    for (const json& handle : service_->call("GET", "media/handles")) {
      if (text(handle, "streamId") != streamId) continue;
      // member() gives an empty object for a section that is still null, so the chain can be
      // followed before media exists; the loop then has nothing to visit and the wait goes on.
      const json media = member(member(handle, "webrtc"), "media");
      for (const auto& [mid, medium] : media.items()) {
        const json in = member(member(medium, "stats"), "in");
        // The rids have to be listed in exactly this order, highest layer first, the reverse of
        // the substream numbers, where "l" is 0 and "h" is 2. The "in" counter and both simulcast
        // counters have to be above zero, so no layer is still silent when the subscribers start.
        if (member(member(medium, "rid-simulcast"), "rid") == json({"h", "m", "l"}) && number(in, "packets") > 0 &&
            number(member(in, "video-simulcast-1"), "packets") > 0 &&
            number(member(in, "video-simulcast-2"), "packets") > 0) {
          return true;
        }
      }
    }
    return false;
  })) << service_->call("GET", "media/handles").dump();

  const std::string name = streamId + "-sub";
  std::filesystem::remove(file(name + ".yuv"));
  auto subscriber = participant({"offer-subscribe", "--service",
                                 "ws://127.0.0.1:" + std::to_string(service_->port()) + "/crovik", "--room-id",
                                 "room-1", "--user-id", "viewer-" + streamId, "--publisher-id", "user-" + streamId,
                                 "--stream-id", streamId, "--subscription-id", "sub-" + streamId, "--video-out",
                                 file(name + ".yuv").string(), "--rid", GetParam().rid},
                                name);
  ASSERT_TRUE(subscriber);
  // Beside it, a subscriber of Janus's own that asks for the substream itself.
  std::string why;
  // Gives the same layer by its number, while the viewer above asks by rid. If only one of the two
  // receives the wrong size, that tells which way of choosing failed.
  const std::unique_ptr<GstFeedSubscriber> direct = GstFeedSubscriber::start(
      feedOf(streamId), *dir_, name + "-direct", &why, {.video = true, .substream = GetParam().substream});
  ASSERT_TRUE(direct) << why;
  // Waits for 4 * 15 = 60 pictures although only the last 30 are checked, which leaves the first
  // 30 for the switch between layers.
  ASSERT_TRUE(waitFor([&] { return number(status(name), "video_frames") >= 4 * kFps; })) << logs(name);
  ASSERT_TRUE(direct->waitForVideoFrames(4 * kFps, kSafetyBound)) << direct->log();
  std::vector<I420FrameFile> received;
  // Both files are opened only after their waits, so each index already lists pictures; the same
  // size checks then serve both subscribers.
  for (const std::filesystem::path& path : {file(name + ".yuv"), direct->videoPath()}) {
    std::optional<I420FrameFile> frames = I420FrameFile::open(path, &why);
    ASSERT_TRUE(frames.has_value()) << why;
    received.push_back(std::move(*frames));
  }
  for (const I420FrameFile& frames : received) {
    // Janus may send a picture or two of another layer before the switch; the last two seconds are the layer's.
    ASSERT_GE(frames.size(), static_cast<size_t>(2 * kFps));
    // With 60 pictures this visits 30 to 59. The assertion above has to come first: with fewer
    // than 30 the unsigned subtraction would wrap round to a huge number.
    for (size_t i = frames.size() - 2 * kFps; i < frames.size(); ++i) {
      EXPECT_EQ(frames.entries()[i].width, GetParam().width) << "picture " << i;
      EXPECT_EQ(frames.entries()[i].height, GetParam().height) << "picture " << i;
    }
  }
  // A status without "substream" gives null, which equals no number, so a missing report fails as
  // a wrong one does.
  EXPECT_EQ(direct->status().value("substream", json()), json(GetParam().substream));
  EXPECT_EQ(direct->stop(), 0) << direct->log();
  EXPECT_EQ(subscriber->stop(), 0) << logs(name);
  EXPECT_EQ(publisher->stop(), 0) << logs(streamId);
}

// The sizes are one half, three quarters and all of 640x360. They differ in both dimensions, so
// the size alone identifies the layer that was decoded.
INSTANTIATE_TEST_SUITE_P(Layers, JanusVideoPeerLayerTest,
                         ::testing::Values(LayerCase{"Small", "l", 0, 320, 180},
                                           LayerCase{"Middle", "m", 1, 480, 270},
                                           LayerCase{"Big", "h", 2, 640, 360}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
