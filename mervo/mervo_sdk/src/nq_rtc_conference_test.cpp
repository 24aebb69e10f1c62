#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference_test_support.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mervo {
namespace {

using Info = NqRTCConference::ParticipantStreamInfo;
using testing::cameraStream;
using testing::audioStream;
using testing::screenStream;
using testing::MediaLogCapture;

class ConferenceSubscribeTest : public testing::ConferenceFixture {};

TEST_F(ConferenceSubscribeTest, CameraLayerIsChosenAmongTheOfferedOnesWithItsFallBacks) {
  struct Row {
    const char* name;
    std::vector<int32_t> layers;
    const char* asked;
    int32_t result;
    const char* call;  // empty: nothing reaches the room manager
    const char* chosen;
  };
  const Row rows[] = {
      {"h is taken as asked, even when only small is sent", {3}, "h", 0,
       "subscribeVideo(\"room-1\", \"u\", \"cam\", 1, 0)", "h"},
      {"m offered", {1, 2, 3}, "m", 0, "subscribeVideo(\"room-1\", \"u\", \"cam\", 2, 0)", "m"},
      {"m missing falls to small", {1, 3}, "m", 0, "subscribeVideo(\"room-1\", \"u\", \"cam\", 3, 0)", "l"},
      {"m missing, no small, falls to big", {1}, "m", 0, "subscribeVideo(\"room-1\", \"u\", \"cam\", 1, 0)", "h"},
      {"m on no layers subscribes without a layer", {}, "m", 0, "subscribeVideo(\"room-1\", \"u\", \"cam\", 0, 0)",
       ""},
      {"l offered", {1, 2, 3}, "l", 0, "subscribeVideo(\"room-1\", \"u\", \"cam\", 3, 0)", "l"},
      {"l missing falls to middle", {1, 2}, "l", 0, "subscribeVideo(\"room-1\", \"u\", \"cam\", 2, 0)", "m"},
      {"l missing, no middle, falls to big", {1}, "l", 0, "subscribeVideo(\"room-1\", \"u\", \"cam\", 1, 0)", "h"},
      {"h on no layers subscribes without a layer", {}, "h", 0, "subscribeVideo(\"room-1\", \"u\", \"cam\", 0, 0)",
       ""},
      {"upper case is refused", {1, 2, 3}, "H", -1, "", "<none>"},
      {"two letters are refused", {1, 2, 3}, "hh", -1, "", "<none>"},
      {"an unknown letter is refused", {1, 2, 3}, "x", -1, "", "<none>"},
      {"an empty rid is refused", {1, 2, 3}, "", -1, "", "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    offerCamera("u", "cam", row.layers);
    EXPECT_EQ(conference->subscribeVideo("u", row.asked), row.result);
    const std::vector<std::string> made = calls();
    if (*row.call) {
      EXPECT_EQ(made, std::vector<std::string>{row.call});
      EXPECT_EQ(state("u", &Info::video), 1);
      ASSERT_EQ(conference->subscriptions().size(), 1u);
      EXPECT_EQ(conference->subscriptions().begin()->second.stype, manager->calls()[0].numbers[0]);
    } else {
      EXPECT_TRUE(made.empty());
      EXPECT_EQ(state("u", &Info::video), 0);
    }
    EXPECT_EQ(rid("u"), row.chosen);
    TearDown();
  }
}

TEST_F(ConferenceSubscribeTest, RepeatedCameraRequestSwitchesTheLayerAndNeverSubscribesTwice) {
  struct Row {
    const char* name;
    std::vector<int32_t> layers;
    const char* first;
    std::function<void(NqRTCConference&)> between;
    const char* second;
    int32_t result;
    std::vector<std::string> then;  // calls after the first subscribe
    const char* rid;
  };
  const Row rows[] = {
      {"the same layer again sends nothing", {1, 2, 3}, "m", nullptr, "m", 0, {}, "m"},
      {"another offered layer is a switch", {1, 2, 3}, "h", nullptr, "l", 0,
       {"switchSimulcast(\"room-1\", 0, 3)"}, "l"},
      {"a switch whose choice falls back to no layer asks for big", {1}, "h",
       [](NqRTCConference& c) { c.addOrUpdateParticipantStream(cameraStream("u", "cam", {}, false)); },
       "m", 0, {"switchSimulcast(\"room-1\", 0, 1)"}, ""},
      {"a switch without a subscription id fails and keeps the layer", {1, 2, 3}, "h",
       [](NqRTCConference& c) { c.eraseSubId(c.subscriptions().begin()->first); },
       "l", -1, {}, "h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    offerCamera("u", "cam", row.layers);
    ASSERT_EQ(conference->subscribeVideo("u", row.first), 0);
    const int64_t subId = manager->calls()[0].result;
    if (row.between) row.between(*conference);
    manager->clear();
    EXPECT_EQ(conference->subscribeVideo("u", row.second), row.result);
    std::vector<std::string> expected;
    for (std::string text : row.then) {
      // The id is the one the first subscribe was given.
      const auto at = text.find(", 0,");
      if (at != std::string::npos) text.replace(at, 4, ", " + std::to_string(subId) + ",");
      expected.push_back(text);
    }
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(rid("u"), row.rid);
    EXPECT_EQ(state("u", &Info::video), 1);
    TearDown();
  }
}

TEST_F(ConferenceSubscribeTest, LayerUpdateOfAShownCameraSwitchesToTheRuleTarget) {
  struct Row {
    const char* name;
    const char* subscribed;
    std::vector<int32_t> update;
    std::vector<std::string> operations;
    int32_t switchType;
    const char* rid;
  };
  const Row rows[] = {
      {"m gone, small offered: small", "m", {1, 3}, {"switchSimulcast"}, 3, "l"},
      {"m gone, no small: the first layer", "m", {1}, {"switchSimulcast"}, 1, "h"},
      {"l gone, middle offered: middle", "l", {2, 1}, {"switchSimulcast"}, 2, "m"},
      {"h gone: the first layer", "h", {3, 2}, {"switchSimulcast"}, 3, "l"},
      {"the subscribed layer still offered: nothing", "m", {2, 3}, {}, 0, "m"},
      {"no layers left: camera unsubscribed", "m", {}, {"unsubscribeVideo"}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    offerCamera("u", "cam", {1, 2, 3});
    int view = 0;
    conference->startRemoteVideoSink("u", &view, false);
    ASSERT_EQ(conference->subscribeVideo("u", row.subscribed), 0);
    manager->clear();
    Simulcast layers;
    for (int32_t type : row.update) layers.push_back(testing::layer(type));
    conference->updateStream("u", "cam", layers);
    EXPECT_EQ(operations(), row.operations);
    if (row.switchType) {
      EXPECT_EQ(manager->calls()[0].numbers.back(), row.switchType);
    }
    if (row.operations.empty() || row.switchType) {
      EXPECT_EQ(rid("u"), row.rid);
    }
    if (row.update.empty()) {
      // The view is reset with the subscription.
      EXPECT_EQ(state("u", &Info::video), 0);
      EXPECT_EQ(conference->remoteVideoStream("u")->viewSink, nullptr);
      EXPECT_EQ(conference->remoteVideoStream("u")->viewConsumer, nullptr);
    }
    ASSERT_EQ(conference->participantStreamInfo("u")->videoSimulcast.size(), row.update.size());
    TearDown();
  }
}

TEST_F(ConferenceSubscribeTest, LayerUpdateOfAnotherStreamOrAnUnshownCameraOnlyKeepsTheList) {
  offerCamera("u", "cam", {1, 2, 3});
  conference->updateStream("u", "other", {testing::layer(1)});
  EXPECT_EQ(conference->participantStreamInfo("u")->videoSimulcast.size(), 3u);
  conference->updateStream("u", "cam", {});
  EXPECT_TRUE(conference->participantStreamInfo("u")->videoSimulcast.empty());
  EXPECT_TRUE(calls().empty());
}

TEST_F(ConferenceSubscribeTest, ScreenAndAudioRequestsHandOverOnceWithTheirMapKinds) {
  offerScreen("u", "scr");
  conference->addOrUpdateParticipantStream(audioStream("u", "mic"));
  conference->addOrUpdateParticipantStream(audioStream("u", "sha", AudioSourceType::kScreen));
  EXPECT_EQ(conference->subscribeScreen("u"), 0);
  EXPECT_EQ(conference->subscribeScreen("u"), 0);
  EXPECT_EQ(conference->subscribeAudio("u", "mic"), 0);
  EXPECT_EQ(conference->subscribeAudio("u", ""), 0);
  EXPECT_EQ(conference->subscribeAudio("u", "elsewhere"), -1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"subscribeScreen(\"room-1\", \"u\", \"scr\", 0)",
                                               "subscribeAudio(\"room-1\", \"u\", \"mic\", 0)",
                                               "subscribeAudio(\"room-1\", \"u\", \"sha\", 1)"}));
  std::vector<NqRTCConference::SubscriptionEntry> entries;
  ASSERT_TRUE(conference->getStreamsOfUser("u", entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].mediaType, 4);
  EXPECT_EQ(entries[1].mediaType, 2);
  EXPECT_EQ(entries[2].mediaType, 8);
  for (const auto& entry : entries) {
    NqRTCConference::SubscriptionInfo info;
    ASSERT_TRUE(conference->getUserIdBySubId(entry.subId, info));
    EXPECT_EQ(info.streamId, entry.streamId);
  }
}

// The room core registers a stream's remote source only once it works on the
// subscription, so the first wiring of a screen usually finds none.
TEST_F(ConferenceSubscribeTest, ScreenSubscribedBeforeItsSourceExistsIsSubscribedOnceAndCanBeStopped) {
  struct Row {
    const char* name;
    std::function<void(NqRTCConference&)> stop;
  };
  const Row rows[] = {
      {"the application stops it", [](NqRTCConference& c) { c.unsubscribeScreen("u"); }},
      {"the publisher stops sharing", [](NqRTCConference& c) { c.streamUnavailable("u", "scr", 4); }},
      {"the user leaves", [](NqRTCConference& c) { c.removeAllStreamByUserId("u"); }},
      {"the room is left", [](NqRTCConference& c) { c.removeAllStream(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    conference->addOrUpdateParticipantStream(screenStream("u", "scr"));
    EXPECT_EQ(conference->subscribeScreen("u"), -1);
    EXPECT_EQ(conference->subscribeScreen("u"), -1);
    EXPECT_EQ(operations(), std::vector<std::string>{"subscribeScreen"});
    manager->clear();
    row.stop(*conference);
    EXPECT_EQ(operations(), std::vector<std::string>{"unsubscribeScreen"});
    EXPECT_TRUE(conference->subscriptions().empty());
    TearDown();
  }
}

TEST_F(ConferenceSubscribeTest, RequestsThatFailTheirChecksChangeNothing) {
  struct Row {
    const char* name;
    std::function<int32_t(NqRTCConference&)> request;
  };
  const Row rows[] = {
      {"unknown user", [](NqRTCConference& c) { return c.subscribeVideo("nobody", "h"); }},
      {"muted camera", [](NqRTCConference& c) { return c.subscribeVideo("muted", "h"); }},
      {"user without a screen", [](NqRTCConference& c) { return c.subscribeScreen("muted"); }},
      {"muted microphone named", [](NqRTCConference& c) { return c.subscribeAudio("muted", "m-mic"); }},
  };
  Stream muted = cameraStream("muted", "m-cam", {1});
  muted.videoMuted = true;
  conference->addOrUpdateParticipantStream(muted);
  Stream mutedMic = audioStream("muted", "m-mic");
  mutedMic.audioMuted = true;
  conference->addOrUpdateParticipantStream(mutedMic);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.request(*conference), -1);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(conference->cachedRequests().empty());
  std::vector<NqRTCConference::SubscriptionEntry> entries;
  EXPECT_FALSE(conference->getStreamsOfUser("nobody", entries));
  EXPECT_EQ(state("muted", &Info::video), 0);
  // Media types the core does not know run only its prologue.
  EXPECT_EQ(conference->subscribeStream("muted", "", 3, ""), 0);
  EXPECT_EQ(conference->subscribeStream("muted", "", 8, ""), 0);
}

TEST_F(ConferenceSubscribeTest, DecodeTypeFollowsTheRenderCallbackFormatThatApplies) {
  testing::CountingRenderCallback callback;
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, int32_t>> registrations;  // user (or all), pixel format
    int32_t decodeType;
  };
  const Row rows[] = {
      {"no render callback", {}, 0},
      {"all asks for 100", {{"all", 100}}, 1},
      {"all asks for I420", {{"all", 1}}, 0},
      {"the user's own 99", {{"u", 99}}, 1},
      {"the user's own 102", {{"u", 102}}, 1},
      {"the user's own I420 before all's 100", {{"all", 100}, {"u", 1}}, 0},
      {"the user's own 101 before all's I420", {{"all", 1}, {"u", 101}}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    offerCamera("u", "cam", {1});
    offerScreen("u", "scr");
    for (const auto& [who, format] : row.registrations)
      conference->setRemoteVideoRenderCallback(who, format, 1, 0, &callback);
    ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
    ASSERT_EQ(conference->subscribeScreen("u"), 0);
    EXPECT_EQ(manager->calls("subscribeVideo").at(0).numbers.back(), row.decodeType);
    EXPECT_EQ(manager->calls("subscribeScreen").at(0).numbers.back(), row.decodeType);
    TearDown();
  }
}

// ---- Parking while disconnected, cancelling and replay.

class ConferenceCacheTest : public testing::ConferenceFixture {
 protected:
  void SetUp() override {
    ConferenceFixture::SetUp();
    offerCamera("u", "cam", {1, 2, 3});
    offerScreen("u", "scr");
    conference->addOrUpdateParticipantStream(audioStream("u", "mic"));
  }
};

TEST_F(ConferenceCacheTest, RequestsWhileDisconnectedAreParkedCancelledAndReplayed) {
  using Step = std::function<void(NqRTCConference&)>;
  const Step lose = [](NqRTCConference& c) { c.doCacheSubscribeRequests(false); };
  const Step video = [](NqRTCConference& c) { c.subscribeVideo("u", "m"); };
  const Step stopVideo = [](NqRTCConference& c) { c.unsubscribeVideo("u"); };
  const Step audio = [](NqRTCConference& c) { c.subscribeAudio("u", "mic"); };
  const Step stopAudio = [](NqRTCConference& c) { c.unsubscribeAudio("u", "mic"); };
  const Step screen = [](NqRTCConference& c) { c.subscribeScreen("u"); };
  const Step leave = [](NqRTCConference& c) { c.removeAllStreamByUserId("u"); };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> parked;       // stream ids in the cache before recovery
    std::vector<std::string> onRecovery;   // room manager operations at recovery
    int32_t videoState;                    // after recovery
  };
  const Row rows[] = {
      {"a subscribe is parked and replayed", {lose, video}, {"cam"}, {"subscribeVideo"}, 1},
      {"two screen subscribes park one record", {lose, screen, screen}, {"scr"}, {"subscribeScreen"}, 0},
      {"an unsubscribe of a subscribed stream is parked and replayed", {video, lose, stopVideo}, {"cam"},
       {"unsubscribeVideo"}, 0},
      {"a subscribe cancels a parked unsubscribe", {video, lose, stopVideo, video}, {}, {}, 1},
      {"stopped, resumed and stopped again while disconnected parks one unsubscribe", {video, lose, stopVideo, video, stopVideo},
       {"cam"}, {"unsubscribeVideo"}, 0},
      {"an unsubscribe cancels a subscribe that was only parked", {lose, video, stopVideo}, {}, {}, 0},
      {"an unsubscribe cancels a parked audio subscribe", {lose, audio, stopAudio}, {}, {}, 0},
      {"two unsubscribes park one", {video, lose, stopVideo, stopVideo}, {"cam"}, {"unsubscribeVideo"}, 0},
      {"a repeated loss notice keeps what was parked", {lose, video, lose}, {"cam"}, {"subscribeVideo"}, 1},
      {"records replay in stream id order", {lose, video, screen, audio}, {"cam", "mic", "scr"},
       {"subscribeVideo", "subscribeAudio", "subscribeScreen"}, 1},
      {"a user leaving drops the subscribes it had only parked", {lose, video, screen, audio, leave}, {}, {}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    for (const Step& step : row.steps) step(*conference);
    std::vector<std::string> parked;
    for (const auto& [streamId, request] : conference->cachedRequests()) parked.push_back(streamId);
    EXPECT_EQ(parked, row.parked);
    manager->clear();
    conference->doCacheSubscribeRequests(true);
    EXPECT_EQ(operations(), row.onRecovery);
    EXPECT_TRUE(conference->cachedRequests().empty());
    EXPECT_EQ(state("u", &Info::video), row.videoState);
    TearDown();
  }
}

TEST_F(ConferenceCacheTest, ParkedCameraSubscribeIsReplayedWithTheRidTheCallerGave) {
  MediaLogCapture logs(kLogInfo);
  conference->doCacheSubscribeRequests(false);
  conference->addOrUpdateParticipantStream(cameraStream("u", "cam", {1, 3}));
  ASSERT_EQ(conference->subscribeVideo("u", "m"), 0);
  EXPECT_EQ(state("u", &Info::video), 1);
  EXPECT_EQ(rid("u"), "l");
  EXPECT_TRUE(conference->subscriptions().empty());
  const auto parked = conference->cachedRequests();
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_TRUE(parked.at("cam").pendingSubscribeVideo);
  EXPECT_FALSE(parked.at("cam").pendingSubscribeAudio || parked.at("cam").pendingSubscribeScreen ||
               parked.at("cam").pendingUnsubscribe);
  EXPECT_EQ(MediaLogCapture::matching("cache subscribe video request,stream id:cam").size(), 1u);
  // The publisher adds the middle layer during the outage: the replay asks
  // for "m" again and gets it.
  conference->addOrUpdateParticipantStream(cameraStream("u", "cam", {1, 2, 3}));
  conference->doCacheSubscribeRequests(true);
  EXPECT_EQ(calls(), std::vector<std::string>{"subscribeVideo(\"room-1\", \"u\", \"cam\", 2, 0)"});
  EXPECT_EQ(rid("u"), "m");
  EXPECT_EQ(conference->subscriptions().size(), 1u);
}

TEST_F(ConferenceCacheTest, LayerAskedAgainWhileTheSubscribeIsParkedIsTheOneReplayed) {
  conference->doCacheSubscribeRequests(false);
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  EXPECT_EQ(conference->subscribeVideo("u", "l"), 0);
  EXPECT_EQ(rid("u"), "l");
  EXPECT_EQ(conference->cachedRequests().size(), 1u);
  conference->doCacheSubscribeRequests(true);
  EXPECT_EQ(calls(), std::vector<std::string>{"subscribeVideo(\"room-1\", \"u\", \"cam\", 3, 0)"});
  EXPECT_EQ(rid("u"), "l");
}

TEST_F(ConferenceCacheTest, LayerAskedWhenResumingAStoppedCameraReachesItsLiveSubscription) {
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  const int64_t subId = manager->calls()[0].result;
  conference->doCacheSubscribeRequests(false);
  conference->unsubscribeVideo("u");
  manager->clear();
  // Resuming cancels the parked unsubscribe: the subscription lives on and
  // is switched to the layer now asked.
  ASSERT_EQ(conference->subscribeVideo("u", "l"), 0);
  EXPECT_TRUE(conference->cachedRequests().empty());
  conference->doCacheSubscribeRequests(true);
  EXPECT_EQ(calls(), std::vector<std::string>{"switchSimulcast(\"room-1\", " + std::to_string(subId) + ", 3)"});
  EXPECT_EQ(rid("u"), "l");
}

TEST_F(ConferenceCacheTest, UserWhoLeftDuringAnOutageIsUnsubscribedOnRecovery) {
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  ASSERT_EQ(conference->subscribeScreen("u"), 0);
  ASSERT_EQ(conference->subscribeAudio("u", "mic"), 0);
  conference->doCacheSubscribeRequests(false);
  conference->removeAllStreamByUserId("u");
  EXPECT_EQ(conference->cachedRequests().size(), 3u);
  manager->clear();
  conference->doCacheSubscribeRequests(true);
  EXPECT_EQ(operations(), (std::vector<std::string>{"unsubscribeVideo", "unsubscribeAudio", "unsubscribeScreen"}));
  EXPECT_TRUE(conference->subscriptions().empty());
}

TEST_F(ConferenceCacheTest, SubscribeResultsMoveOnlyRequestedSlots) {
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  ASSERT_EQ(conference->subscribeAudio("u", "mic"), 0);
  conference->onSubscribeResult(-1, "u", "cam", 1);
  EXPECT_EQ(state("u", &Info::video), 1);
  conference->onSubscribeResult(0, "u", "mic", 8);
  EXPECT_EQ(state("u", &Info::micAudio), 1);
  conference->onSubscribeResult(0, "u", "other", 2);
  EXPECT_EQ(state("u", &Info::micAudio), 1);
  conference->onSubscribeResult(0, "u", "mic", 2);
  EXPECT_EQ(state("u", &Info::micAudio), 2);
  conference->onSubscribeResult(0, "u", "", 1);
  EXPECT_EQ(state("u", &Info::video), 2);
  // The screen was never requested.
  conference->onSubscribeResult(0, "u", "scr", 4);
  EXPECT_EQ(state("u", &Info::screen), 0);
  conference->onSubscribeResult(0, "nobody", "x", 7);
}

TEST_F(ConferenceCacheTest, UnsubscribeByStreamUserAndAll) {
  offerCamera("v", "cam-v", {1});
  offerScreen("v", "scr-v");
  for (const char* user : {"u", "v"}) {
    ASSERT_EQ(conference->subscribeVideo(user, "h"), 0);
    ASSERT_EQ(conference->subscribeScreen(user), 0);
  }
  ASSERT_EQ(conference->subscribeAudio("u", ""), 0);
  manager->clear();
  conference->unsubscribeAll(5, {"u", "", "v"}, {"v", "", "u"});
  EXPECT_EQ(operations(), (std::vector<std::string>{"unsubscribeScreen", "unsubscribeScreen", "unsubscribeVideo",
                                                    "unsubscribeVideo"}));
  EXPECT_EQ(state("u", &Info::micAudio), 1);
  // Only the audio subscription is left in the id maps.
  ASSERT_EQ(conference->subscriptions().size(), 1u);
  EXPECT_EQ(conference->subscriptions().begin()->second.mediaType, 2);

  manager->clear();
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  conference->removeAllStreamByUserId("u");
  EXPECT_EQ(operations(), (std::vector<std::string>{"subscribeVideo", "unsubscribeAudio", "unsubscribeVideo"}));
  EXPECT_FALSE(conference->participantStreamInfo("u").has_value());
  EXPECT_TRUE(conference->subscriptions().empty());
}

TEST_F(ConferenceCacheTest, UnsubscribingAnUnsubscribedSlotSendsNothing) {
  conference->unsubscribeVideo("u");
  conference->unsubscribeAudio("u", "mic");
  conference->unsubscribeAudio("u", "nothing");
  conference->unsubscribeStream("nobody", "", 7);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(conference->cachedRequests().empty());
}

TEST_F(ConferenceCacheTest, StreamBookkeepingFollowsStatusAndUnavailability) {
  conference->addOrUpdateParticipantStream(audioStream("u", "sha", AudioSourceType::kScreen));
  Stream mixed = audioStream("x", "mix");
  mixed.type = StreamType::kMixed;
  conference->addOrUpdateParticipantStream(mixed);
  EXPECT_FALSE(conference->participantStreamInfo("x").has_value());
  Stream file = audioStream("f", "file", AudioSourceType::kFile);
  file.hasVideo = true;
  file.videoSource = VideoSourceType::kFile;
  conference->addOrUpdateParticipantStream(file);
  EXPECT_EQ(conference->participantStreamInfo("f")->micAudio.streamId, "file");
  EXPECT_TRUE(conference->participantStreamInfo("f")->video.streamId.empty());

  EXPECT_EQ(conference->getStreamMediaTypes("u", "cam"), 1);
  EXPECT_EQ(conference->getStreamMediaTypes("u", "sha"), 2);
  EXPECT_EQ(conference->getStreamMediaTypes("u", ""), 0);

  struct Row {
    const char* name;
    const char* stream;
    LiveStatus status;
    uint8_t changed;
  };
  LiveStatus videoMuted;
  videoMuted.hasVideo = true;
  videoMuted.videoMuted = true;
  LiveStatus audioMuted;
  audioMuted.hasAudio = true;
  audioMuted.audioMuted = true;
  LiveStatus noAudio;
  noAudio.audioMuted = true;
  LiveStatus screenMuted;
  screenMuted.videoMuted = true;
  const Row rows[] = {
      {"camera muted", "cam", videoMuted, 1},
      {"muted again: no change", "cam", videoMuted, 0},
      {"microphone muted", "mic", audioMuted, 2},
      {"a status without audio leaves audio alone", "sha", noAudio, 0},
      {"screen muted without the video flag", "scr", screenMuted, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t changed = 0;
    conference->userStatusUpdate("u", row.stream, row.status, changed);
    EXPECT_EQ(changed, row.changed);
  }
  EXPECT_FALSE(conference->participantStreamInfo("u")->micAudio.available);
  EXPECT_TRUE(conference->participantStreamInfo("u")->screenAudio.available);

  conference->streamUnavailable("u", "", 2);
  EXPECT_TRUE(conference->participantStreamInfo("u")->micAudio.streamId.empty());
  EXPECT_TRUE(conference->participantStreamInfo("u")->screenAudio.streamId.empty());
  conference->streamUnavailable("u", "whatever", 1);
  EXPECT_TRUE(conference->participantStreamInfo("u")->video.streamId.empty());
  EXPECT_TRUE(conference->participantStreamInfo("u")->videoSimulcast.empty());
  EXPECT_EQ(conference->participantStreamInfo("u")->screen.streamId, "scr");
}

TEST_F(ConferenceCacheTest, ErasingIdsKeepsBothMapsInStep) {
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  ASSERT_EQ(conference->subscribeScreen("u"), 0);
  ASSERT_EQ(conference->subscribeAudio("u", "mic"), 0);
  EXPECT_FALSE(conference->eraseSubId(-5));
  const int64_t first = conference->subscriptions().begin()->first;
  EXPECT_TRUE(conference->eraseSubId(first));
  std::vector<NqRTCConference::SubscriptionEntry> entries;
  ASSERT_TRUE(conference->getStreamsOfUser("u", entries));
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_TRUE(conference->eraseUserId("u"));
  EXPECT_TRUE(conference->subscriptions().empty());
  EXPECT_FALSE(conference->getStreamsOfUser("u", entries));
  EXPECT_FALSE(conference->eraseUserId("u"));
}

}  // namespace
}  // namespace mervo
