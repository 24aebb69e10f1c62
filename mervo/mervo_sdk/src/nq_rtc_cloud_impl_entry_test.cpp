#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_entry.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using testing::RecordingRoomManager;
using testing::RoomManagerCall;
using Texts = std::vector<std::string>;

// Only against a hang, never a measured duration.
constexpr std::chrono::seconds kSafetyLimit{20};
const std::string kGoodDispatch = R"({"addr":{"sslHosts":["10.0.0.9:8443","10.0.0.8:8443"]}})";

// The room manager's calls and the log recording's ends in one journal.
class TeardownRecorder : public RecordingRoomManager {
 public:
  void note(const std::string& operation) {
    RoomManagerCall call;
    call.operation = operation;
    append(call);
  }
};

using EnterTuple = std::tuple<std::string, std::string, std::string, std::vector<std::string>, Permission, UserData,
                              UserType, std::weak_ptr<RoomCallback>>;

// What the application heard, in order.
class Application : public NqRTCCloudCallback {
 public:
  void onError(MERVOAVError code, const char* message, void*) override {
    add("error " + std::to_string(code) + " " + (message ? message : ""));
  }
  void onEnterRoom(int32_t result) override { add("enter " + std::to_string(result)); }
  void onExitRoom(int32_t reason) override { add("exit " + std::to_string(reason)); }
  void onRoomUniqueId(const char* uniqueId) override { add(std::string("unique ") + uniqueId); }

  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, kSafetyLimit, [&] { return events_.size() >= count; });
  }
  Texts events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    cond_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  Texts events_;
};

// The application's custom signature: a JSON object of texts.
class Signature : public MERVOCustomeSignatureCallback {
 public:
  Signature(std::string json, MERVOCustomSignAuthType type) : json_(std::move(json)), type_(type) {}
  void GetCustomSignatureConfigLength(uint32_t* length) override { *length = static_cast<uint32_t>(json_.size()); }
  void GetCustomSignatureConfigContent(MERVOCustomSignatureConfig* config) override {
    config->authType = type_;
    std::memcpy(config->content, json_.data(), std::min<size_t>(json_.size(), config->length));
  }

 private:
  std::string json_;
  MERVOCustomSignAuthType type_;
};

// The service as the preparation's hooks see it.
struct Service {
  std::vector<std::string> addresses{"https://10.0.0.1:443"};
  std::string config = "{}";
  std::string dispatch = kGoodDispatch;
  // Runs inside each request, on "http_mgr".
  std::function<void()> onRequest;
  std::mutex mutex;
  Texts urls;
};

class EntryFacade : public NqRTCCloudImpl {
 public:
  EntryFacade(std::shared_ptr<TeardownRecorder> room, Service& service)
      : NqRTCCloudImpl([room] { return room; }), room_(std::move(room)) {
    EntryServices& services = entryServices();
    services.prepareHooks.resolve = [&service](const NqRTCDnsResolveRequest& request,
                                               NqRTCDnsResolverCallback* callback) {
      if (!request.isSort) return;  // no backups in these entries
      std::vector<NqRTCDnsResolvedAddress> pairs;
      for (const std::string& address : service.addresses) pairs.push_back({address.c_str(), "rtc.example"});
      callback->onDnsResolved(!pairs.empty(), pairs.data(), static_cast<uint32_t>(pairs.size()), nullptr);
    };
    services.prepareHooks.request = [&service](const std::string& url, const std::string&, const std::string&,
                                               const std::string&, const NqRTCRoomPrepare::HeaderMap&,
                                               const std::string&, std::string& reply) {
      std::function<void()> onRequest;
      {
        std::lock_guard<std::mutex> lock(service.mutex);
        service.urls.push_back(url);
        onRequest = service.onRequest;
      }
      if (onRequest) onRequest();
      reply = url.find(NqRTCRoomPrepare::kConfigPath) != std::string::npos ? service.config : service.dispatch;
      return true;
    };
    services.prepareHooks.sleep = [](int64_t) {};
    services.prepareHooks.uname = [](NqRTCRoomPrepare::SystemName& name) {
      name = {"Linux", "6.1.0-test"};
      return true;
    };
    services.prepareHooks.setUpLog = [room = room_](const std::string&, const std::string&, const LogIdentity&,
                                                    const std::string&) { room->note("setUpLog"); };
    // On "http_mgr" while the entry goes on: not among the ordered operations.
    // The hook may still run while the base tears down, past this part's end.
    services.prepareHooks.startLog = [hook = startLogHook_](const std::string&, const std::string&) {
      if (*hook) (*hook)();
    };
    // Also called by the facade's own teardown, after this part is gone.
    services.stopLogRecording = [room = room_](const std::string&, const std::string&) {
      room->note("stopRecord");
      room->note("removeRecord");
      room->note("stopUpload");
    };
  }
  ~EntryFacade() override = default;

 private:
  std::shared_ptr<std::function<void()>> startLogHook_ = std::make_shared<std::function<void()>>();

 public:
  // Runs as the log recording's workers are started; set before the entry.
  std::function<void()>& onStartLog = *startLogHook_;

  using NqRTCCloudImpl::coreCallback;
  using NqRTCCloudImpl::entryServices;
  using NqRTCCloudImpl::msgLoop;

  void drainLoop() {
    ASSERT_TRUE(mervo::testing::runOnLoopAndWait(*msgLoop(), [] {}, kSafetyLimit));
  }
  // The room callback the facade handed the room manager.
  std::shared_ptr<RoomCallback> roomCallback() {
    for (const RoomManagerCall& call : room_->calls()) {
      if (call.operation == "enterRoom") return std::get<7>(std::any_cast<EnterTuple>(call.tuple)).lock();
    }
    return nullptr;
  }
  EnterTuple enterCall() {
    for (const RoomManagerCall& call : room_->calls()) {
      if (call.operation == "enterRoom") return std::any_cast<EnterTuple>(call.tuple);
    }
    ADD_FAILURE() << "no enterRoom";
    return {};
  }

 private:
  std::shared_ptr<TeardownRecorder> room_;
};

// The texts of one entry, kept alive for the record that points into them.
struct Entry {
  std::string appId = "app-1";
  std::string server = "https://rtc.example";
  std::string userId = "u1";
  std::string userSig = "sig-secret";
  std::string roomText = "r1";
  uint32_t roomId = 0;
  std::string privateKey;
  std::string extra;
  MERVORoleType role = MERVORoleType_ANCHOR;
  MERVOCustomeSignatureCallback* signature = nullptr;

  MERVOParamsExt params() const {
    MERVOParamsExt p;
    p.strSdkAppId = appId.c_str();
    p.serverAddress = server.c_str();
    p.userId = userId.c_str();
    p.userSig = userSig.c_str();
    p.roomId = roomId;
    p.strRoomId = roomText.c_str();
    p.privateKey = privateKey.c_str();
    p.extraJson = extra.c_str();
    p.role = role;
    p.signatureCallback = signature;
    return p;
  }
};

class NqRTCCloudImplEntryTest : public testing::FacadeDevicesTest {
 protected:
  void SetUp() override {
    FacadeDevicesTest::SetUp();
    NqRTCSignatureCache::instance().clearForTesting();
    room_ = std::make_shared<TeardownRecorder>();
    facade_ = std::make_unique<EntryFacade>(room_, service_);
    facade_->addCallback(&application_);
  }
  void TearDown() override {
    facade_.reset();
    FacadeDevicesTest::TearDown();
  }

  void enter(const Entry& entry, MERVOAppScene scene = MERVOAppScene_DEFAULT) {
    facade_->enterRoom(entry.params(), scene);
    facade_->drainLoop();
  }
  // Enters and has the room core report success.
  void enterAndSucceed(const Entry& entry, MERVOAppScene scene = MERVOAppScene_DEFAULT) {
    enter(entry, scene);
    std::shared_ptr<RoomCallback> callback = facade_->roomCallback();
    ASSERT_TRUE(callback);
    callback->onEnterRoom(Status::OK(), "stay-1", 120);
    ASSERT_TRUE(application_.waitFor(1));
    facade_->drainLoop();
  }
  Texts operations() {
    Texts out;
    for (const RoomManagerCall& call : room_->calls()) out.push_back(call.operation);
    return out;
  }

  Service service_;
  Application application_;
  std::shared_ptr<TeardownRecorder> room_;
  std::unique_ptr<EntryFacade> facade_;
};

Texts messagesWith(const std::string& text) {
  Texts found;
  for (const auto& line : MediaLogCapture::lines()) {
    if (line.message.find(text) != std::string::npos) found.push_back(line.message);
  }
  return found;
}

// ---- Refusals before the room manager is asked.

TEST_F(NqRTCCloudImplEntryTest, EachRefusalReachesTheApplicationAsItsCodeAndLeavesTheStateIdle) {
  Signature empty("{}", MERVOCustomSignAuthType_QUERY);
  struct Row {
    const char* name;
    std::function<void(Entry&, Service&)> change;
    const char* error;  // the last one the application hears
    size_t errors = 1;  // a failed preparation reports its own first
  };
  const Row rows[] = {
      {"NoRoomIdText",
       [](Entry& e, Service&) { e.roomText.clear(); }, "error -3318 strroomid is empty or roomid is 0 in params "},
      {"ARoomIdWithAFullStop", [](Entry& e, Service&) { e.roomText = "r.1"; }, "error -3318 roomid is invalid."},
      {"ARoomIdWithABlank", [](Entry& e, Service&) { e.roomText = "r 1"; }, "error -3318 roomid is invalid."},
      {"NoUserId", [](Entry& e, Service&) { e.userId.clear(); }, "error -3319 user id is empty"},
      {"NoServerAddress", [](Entry& e, Service&) { e.server.clear(); }, "error -3001 server address is empty"},
      {"AConfigurationReplyThatIsNotJson", [](Entry&, Service& s) { s.config = "not json"; },
       "error -3391 prepare enter room failed.", 2},
      {"ADispatchedServerWithPortZero",
       [](Entry&, Service& s) { s.dispatch = R"({"addr":{"sslHosts":["10.0.0.9:0"]}})"; },
       "error -3391 prepare enter room failed.", 2},
      // Last: the facade keeps the signature callback for later entries.
      {"AnEmptyCustomSignature", [&empty](Entry& e, Service&) { e.signature = &empty; },
       "error -3320 mervo_sdk: custom user signature is empty, enter room fail"},
  };
  size_t seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Entry entry;
    row.change(entry, service_);
    enter(entry);
    ASSERT_TRUE(application_.waitFor(seen + row.errors));
    const Texts events = application_.events();
    EXPECT_EQ(events.size(), seen + row.errors);
    EXPECT_EQ(events.back(), row.error);
    seen = events.size();
    EXPECT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateIdle);
    EXPECT_EQ(operations(), Texts{}) << "the room manager is neither made ready nor asked";
    service_.config = "{}";
    service_.dispatch = kGoodDispatch;
  }
}

TEST_F(NqRTCCloudImplEntryTest, ASecondEntryWhileEnteringIsRefusedAndTheFirstGoesOn) {
  Entry entry;
  enter(entry);
  EXPECT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateEntering);
  enter(entry);
  ASSERT_TRUE(application_.waitFor(1));
  EXPECT_EQ(application_.events(),
            Texts{"error -3301 mervo_sdk: callback is empry, enter room fail, please call addCallback"});
  EXPECT_EQ(operations(), (Texts{"setUpLog", "init", "enterRoom"}));
}

// The recording's workers start once the entry went on, so their start
// does not hold up the entry; the stay's end waits for that start, and so
// never stops a recording before it runs.
TEST_F(NqRTCCloudImplEntryTest, TheRecordingStartsAfterTheEntryWentOnAndTheStaysEndWaitsForIt) {
  std::mutex mutex;
  std::condition_variable cond;
  bool released = false;
  facade_->onStartLog = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait_for(lock, kSafetyLimit, [&] { return released; });
    room_->note("startLog");
  };
  enter(Entry{});
  EXPECT_EQ(operations(), (Texts{"setUpLog", "init", "enterRoom"})) << "the entry did not wait for the start";
  facade_->exitRoom();
  const auto end = std::chrono::steady_clock::now() + kSafetyLimit;
  auto asked = [&] {
    const Texts ops = operations();
    return std::find(ops.begin(), ops.end(), "exitRoom") != ops.end();
  };
  while (!asked() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  cond.notify_all();
  facade_->drainLoop();
  EXPECT_EQ(operations(), (Texts{"setUpLog", "init", "enterRoom", "unmixSubAudio", "exitRoom", "startLog",
                                 "stopRecord", "removeRecord", "stopUpload"}));
}

TEST_F(NqRTCCloudImplEntryTest, APreparationPastTheBoundFailsTheEntryAndWhatItLearnsLaterIsDropped) {
  std::mutex mutex;
  std::condition_variable cond;
  bool released = false;
  service_.onRequest = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait_for(lock, kSafetyLimit, [&] { return released; });
  };
  facade_->entryServices().waitBound = std::chrono::milliseconds(0);
  enter(Entry{});
  ASSERT_TRUE(application_.waitFor(1));
  EXPECT_EQ(application_.events(), Texts{"error -3391 prepare enter room failed."});
  EXPECT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateIdle);
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  cond.notify_all();
  // The late preparation ends on "http_mgr" without setting up the log
  // recording of a room that was never entered.
  facade_.reset();
  EXPECT_EQ(operations(), Texts{});
}

TEST_F(NqRTCCloudImplEntryTest, ExitDuringThePreparationEndsItBeforeTheNextAddressAndTheStateStaysIdle) {
  service_.addresses = {"https://10.0.0.1:443", "https://10.0.0.2:443"};
  service_.config = "not json";  // the first address fails and may be retried
  service_.onRequest = [this] {
    service_.onRequest = nullptr;
    // From another thread, as the application would.
    std::thread([this] { facade_->exitRoom(); }).join();
  };
  enter(Entry{});
  ASSERT_TRUE(application_.waitFor(1));
  EXPECT_EQ(application_.events(), Texts{"error -3391 prepare enter room failed."});
  std::lock_guard<std::mutex> lock(service_.mutex);
  EXPECT_EQ(service_.urls.size(), 1u) << "the second address is never asked";
  EXPECT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateIdle);
}

// ---- What the room manager is given.

TEST_F(NqRTCCloudImplEntryTest, TheExtraJsonAndTheSignatureShapeTheOptionsRightsAndSignallingUrls) {
  Signature query(R"({"b":"2","a":"1"})", MERVOCustomSignAuthType_QUERY);
  Signature header(R"({"x-sig":"s v"})", MERVOCustomSignAuthType_HEADER);
  struct Row {
    const char* name;
    std::function<void(Entry&)> change;
    MERVOAppScene scene;
    // The first signalling URL, whole.
    std::string url;
    std::string userData;
    std::string mediaTransport;
    std::string location;
    bool mediaSecure;
    std::string secureType;
    Permission permission;
    UserType userType;
  };
  const Permission all{true, true, true, true, true};
  const Permission audience{false, false, true, true, false};
  const std::string server = "wss://10.0.0.9:8443/crovik";
  const Row rows[] = {
      {"PlainEntry", [](Entry&) {}, MERVOAppScene_DEFAULT,
       server + "?roomNum=r1&userId=u1&appKey=app-1&Authorization=Bearer%20sig-secret", "", "udp_tcp", "", true,
       "openssl", all, 0},
      {"RoomIdFromTheNumberAndAUserIdThatCannotBreakTheQuery",
       [](Entry& e) {
         e.roomText.clear();
         e.roomId = 42;
         e.userId = "a&b=c#d+e f";
       },
       MERVOAppScene_DEFAULT,
       server + "?roomNum=42&userId=a%26b%3Dc%23d%2Be%20f&appKey=app-1&Authorization=Bearer%20sig-secret", "",
       "udp_tcp", "", true, "openssl", all, 0},
      {"UserDataCompactLocationTransportAndPrivateKey",
       [](Entry& e) {
         e.privateKey = "pk-secret";
         e.extra = R"({"userData": {"name" : "Ann", "n": [1, 2]}, "location":"eu-1", "mediaTransport":"tcp",
                      "enableMediaSecure": false})";
       },
       MERVOAppScene_DEFAULT,
       server + "?roomNum=r1&userId=u1&appKey=app-1&Authorization=Bearer%20sig-secret&privateKey=pk-secret"
                "&location=eu-1",
       R"({"n":[1,2],"name":"Ann"})", "tcp", "eu-1", false, "", all, 0},
      {"KeysOfTheWrongTypeCountForNothing",
       [](Entry& e) { e.extra = R"({"userData":"text","location":7,"mediaTransport":false,"enableMediaSecure":1})"; },
       MERVOAppScene_DEFAULT, server + "?roomNum=r1&userId=u1&appKey=app-1&Authorization=Bearer%20sig-secret", "",
       "udp_tcp", "", true, "openssl", all, 0},
      {"TextThatIsNotJsonIsAnEmptyObject", [](Entry& e) { e.extra = "{not json"; }, MERVOAppScene_DEFAULT,
       server + "?roomNum=r1&userId=u1&appKey=app-1&Authorization=Bearer%20sig-secret", "", "udp_tcp", "", true,
       "openssl", all, 0},
      {"AQuerySignatureInKeyOrderInPlaceOfTheBearer", [&query](Entry& e) { e.signature = &query; },
       MERVOAppScene_DEFAULT, server + "?roomNum=r1&userId=u1&appKey=app-1&a=1&b=2", "", "udp_tcp", "", true,
       "openssl", all, 0},
      {"AHeaderSignatureAlsoReplacesTheBearer", [&header](Entry& e) { e.signature = &header; },
       MERVOAppScene_DEFAULT, server + "?roomNum=r1&userId=u1&appKey=app-1&x-sig=s%20v", "", "udp_tcp", "", true,
       "openssl", all, 0},
      {"AnAudienceMemberOfALiveRoomNeitherPublishesNorControls",
       [](Entry& e) { e.role = MERVORoleType_AUDIENCE; }, MERVOAppScene_LIVE,
       server + "?roomNum=r1&userId=u1&appKey=app-1&Authorization=Bearer%20sig-secret", "", "udp_tcp", "", true,
       "openssl", audience, 0},
      {"AnAudienceRoleOutsideTheLiveSceneKeepsAllRights", [](Entry& e) { e.role = MERVORoleType_AUDIENCE; },
       MERVOAppScene_DEFAULT, server + "?roomNum=r1&userId=u1&appKey=app-1&Authorization=Bearer%20sig-secret", "",
       "udp_tcp", "", true, "openssl", all, 0},
      {"AnInternalUserIsAnAudienceMemberWithTheUserTypeFlag",
       [](Entry& e) { e.extra = R"({"internalUserType":1})"; }, MERVOAppScene_DEFAULT,
       server + "?roomNum=r1&userId=u1&appKey=app-1&Authorization=Bearer%20sig-secret", "", "udp_tcp", "", true,
       "openssl", audience, 1},
      {"AFractionalInternalUserTypeIsNotOne", [](Entry& e) { e.extra = R"({"internalUserType":1.5})"; },
       MERVOAppScene_DEFAULT, server + "?roomNum=r1&userId=u1&appKey=app-1&Authorization=Bearer%20sig-secret", "",
       "udp_tcp", "", true, "openssl", all, 0},
      {"AnInternalUserTypeWrittenAsAWholeFloatIsOne", [](Entry& e) { e.extra = R"({"internalUserType":1.0})"; },
       MERVOAppScene_DEFAULT, server + "?roomNum=r1&userId=u1&appKey=app-1&Authorization=Bearer%20sig-secret", "",
       "udp_tcp", "", true, "openssl", audience, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto room = std::make_shared<TeardownRecorder>();
    Service service;
    auto facade = std::make_unique<EntryFacade>(room, service);
    Application application;
    facade->addCallback(&application);
    Entry entry;
    row.change(entry);
    facade->enterRoom(entry.params(), row.scene);
    facade->drainLoop();
    ASSERT_EQ(facade->getRoomState(), NqRTCCloudImpl::kRoomStateEntering) << ::testing::PrintToString(application.events());
    const EnterTuple call = facade->enterCall();
    const std::vector<std::string>& urls = std::get<3>(call);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], row.url);
    EXPECT_EQ(urls[1].rfind("wss://10.0.0.8:8443/crovik?", 0), 0u);
    EXPECT_EQ(std::get<5>(call), row.userData);
    EXPECT_EQ(std::get<6>(call), row.userType);
    const Permission& p = std::get<4>(call);
    EXPECT_EQ(std::make_tuple(p.publishAudio, p.publishVideo, p.subscribeAudio, p.subscribeVideo, p.control),
              std::make_tuple(row.permission.publishAudio, row.permission.publishVideo, row.permission.subscribeAudio,
                              row.permission.subscribeVideo, row.permission.control));
    const RoomManager::Options& options = facade->entryServices().roomOptions;
    EXPECT_EQ(options.appId, "app-1");
    EXPECT_EQ(options.sdkType, "Native SDK");
    EXPECT_EQ(options.osName, "Linux");
    EXPECT_EQ(options.mediaTransport, row.mediaTransport);
    EXPECT_EQ(options.location, row.location);
    EXPECT_EQ(options.enableMediaSecure, row.mediaSecure);
    EXPECT_EQ(options.secureType, row.secureType);
    facade.reset();
  }
}

TEST_F(NqRTCCloudImplEntryTest, TheRoomManagerIsMadeReadyOnceAndKeepsTheOptionsOfTheFirstEntry) {
  Entry first;
  first.extra = R"({"mediaTransport":"tcp"})";
  enterAndSucceed(first);
  facade_->exitRoom();
  facade_->drainLoop();
  Entry second;
  second.extra = R"({"mediaTransport":"udp"})";
  enter(second);
  Texts ops = operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "init"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "enterRoom"), 2);
  EXPECT_EQ(facade_->entryServices().roomOptions.mediaTransport, "tcp");
}

TEST_F(NqRTCCloudImplEntryTest, PlainHttpToAnotherHostAndUnprotectedMediaEachWarnOnceWithoutTheSignature) {
  struct Row {
    const char* name;
    std::string server;
    std::string extra;
    size_t signatureWarnings;
    size_t mediaWarnings;
  };
  const Row rows[] = {
      {"HttpsWarnsOfNothing", "https://rtc.example", "", 0, 0},
      {"PlainHttpToLoopbackIsQuiet", "http://127.0.0.1:8080", "", 0, 0},
      {"PlainHttpToLocalhostIsQuiet", "http://localhost:8080", "", 0, 0},
      {"PlainHttpToAnotherHostWarnsOnce", "http://10.1.2.3:8080", "", 1, 0},
      {"MediaEncryptionTurnedOffWarnsOnce", "https://rtc.example", R"({"enableMediaSecure":false})", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto room = std::make_shared<TeardownRecorder>();
    Service service;
    auto facade = std::make_unique<EntryFacade>(room, service);
    Application application;
    facade->addCallback(&application);
    MediaLogCapture capture(kLogInfo);
    Entry entry;
    entry.server = row.server;
    entry.extra = row.extra;
    facade->enterRoom(entry.params(), MERVOAppScene_DEFAULT);
    facade->drainLoop();
    EXPECT_EQ(facade->getRoomState(), NqRTCCloudImpl::kRoomStateEntering);
    EXPECT_EQ(messagesWith("the user signature travels unprotected").size(), row.signatureWarnings);
    EXPECT_EQ(messagesWith("goes out unprotected").size(), row.mediaWarnings);
    EXPECT_TRUE(messagesWith("sig-secret").empty());
    facade.reset();
  }
}

TEST_F(NqRTCCloudImplEntryTest, TheRtmpKeyMakesTheRelayOnlyWhenEnabledWithTheDefaultPort) {
  struct Row {
    const char* name;
    std::string extra;
    Texts lines;  // the relay's lines
  };
  const Row rows[] = {
      {"EnabledWithoutAPort",
       R"({"rtmp":{"enable_mervo_to_rtmp":true,"debug_server_ip":"10.0.0.5","dispatch_uri":"/rtmp/dispatch"}})",
       {"mervo to rtmp stream enabled, debug server ip:10.0.0.5 port:1935, dispatch_uri:/rtmp/dispatch"}},
      {"EnabledWithItsPortAndThePullerSwitch",
       R"({"rtmp":{"enable_mervo_to_rtmp":true,"debug_server_port":19350,"dispatch_enable":true,"dispatch_uri":"/d"}})",
       {"mervo to rtmp stream enabled, debug server ip: port:19350, dispatch_uri:/d",
        "rtmp stream puller dispatch enabled. dispatch_uri:/d"}},
      {"NotEnabledMakesNothing", R"({"rtmp":{"enable_mervo_to_rtmp":"yes","debug_server_port":19350}})", {}},
      // Cut to 32 bits it would be port 1; out of range, it is no port at all.
      {"APortBeyond32BitsIsTheDefault", R"({"rtmp":{"enable_mervo_to_rtmp":true,"debug_server_port":-4294967295}})",
       {"mervo to rtmp stream enabled, debug server ip: port:1935, dispatch_uri:"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto room = std::make_shared<TeardownRecorder>();
    Service service;
    auto facade = std::make_unique<EntryFacade>(room, service);
    Application application;
    facade->addCallback(&application);
    MediaLogCapture capture(kLogInfo);
    Entry entry;
    entry.extra = row.extra;
    facade->enterRoom(entry.params(), MERVOAppScene_DEFAULT);
    facade->drainLoop();
    EXPECT_EQ(facade->getRoomState(), NqRTCCloudImpl::kRoomStateEntering);
    Texts seen = messagesWith("rtmp stream");
    EXPECT_EQ(seen, row.lines);
    facade.reset();
  }
}

// ---- The enter result.

TEST_F(NqRTCCloudImplEntryTest, AFailedEnterResultReturnsToIdleAndForgetsTheStaysIdsAndSignature) {
  Signature query(R"({"a":"1"})", MERVOCustomSignAuthType_QUERY);
  Entry entry;
  entry.signature = &query;
  enter(entry);
  facade_->roomCallback()->onEnterRoom(Status(-100020, "enter room timeout"), "", 0);
  ASSERT_TRUE(application_.waitFor(1));
  EXPECT_EQ(application_.events(), Texts{"enter -3308"});
  EXPECT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateIdle);
  EXPECT_EQ(facade_->getUserId(), "");
  EXPECT_EQ(facade_->getRoomId(), "");
  std::map<std::string, std::string> entries;
  int32_t type = -1;
  NqRTCHttplib::getCustomSignature("r1", "u1", entries, type);
  EXPECT_TRUE(entries.empty()) << "the stay's signature callback is unregistered";

  // A later entry sets both ids again.
  enter(Entry{});
  EXPECT_EQ(facade_->getUserId(), "u1");
  EXPECT_EQ(facade_->getRoomId(), "r1");
}

TEST_F(NqRTCCloudImplEntryTest, ASuccessfulEnterResultEntersTheRoomBeforeTheApplicationHears) {
  NqRTCCloudImpl::RoomState seen = NqRTCCloudImpl::kRoomStateCreated;
  class StateProbe : public NqRTCCloudCallback {
   public:
    StateProbe(NqRTCCloudImpl& facade, NqRTCCloudImpl::RoomState& seen) : facade_(facade), seen_(seen) {}
    void onEnterRoom(int32_t) override { seen_ = facade_.getRoomState(); }

   private:
    NqRTCCloudImpl& facade_;
    NqRTCCloudImpl::RoomState& seen_;
  } probe(*facade_, seen);
  facade_->addCallback(&probe);
  enterAndSucceed(Entry{});
  facade_->removeCallback(&probe);
  EXPECT_EQ(application_.events(), Texts{"enter 120"});
  EXPECT_EQ(seen, NqRTCCloudImpl::kRoomStateInRoom);
  facade_->roomCallback()->onRoomUniqueId("stay-1");
  ASSERT_TRUE(application_.waitFor(2));
  EXPECT_EQ(application_.events().back(), "unique stay-1");
}

// ---- Leaving.

TEST_F(NqRTCCloudImplEntryTest, BothRoadsOutTearTheRoomDownInOrderAndEndTheLogRecordingLast) {
  struct Row {
    const char* name;
    bool entered;             // the enter result came before leaving
    std::function<void(EntryFacade&)> leave;
    Texts teardown;           // the room manager's and the log recording's steps after entering
    size_t events;            // what the application heard in all
    std::string application;  // the last of it
  };
  auto byUser = [](EntryFacade& f) {
    f.exitRoom();
    f.drainLoop();
  };
  auto removed = [](int32_t reason) {
    return [reason](EntryFacade& f) {
      f.roomCallback()->onExitRoom(reason);
      f.drainLoop();
    };
  };
  const Texts userExit{"unmixSubAudio", "exitRoom", "stopRecord", "removeRecord", "stopUpload"};
  const Texts removal{"stopRecord", "removeRecord", "stopUpload"};
  const Row rows[] = {
      {"ExitInTheRoom", true, byUser, userExit, 1, "enter 120"},
      {"ExitWhileStillEntering", false, byUser, userExit, 0, ""},
      {"KickedByTheService", true, removed(kExitRoomKicked), removal, 2, "exit 1"},
      {"RoomDissolved", true, removed(kExitRoomDisbanded), removal, 2, "exit 2"},
      {"LoggedInElsewhere", true, removed(kExitRoomRepeatLogin), removal, 2, "exit 3"},
      {"TheRoomCoresOwnExitAfterTheUsersDoesNothingTwice", true,
       [&byUser, &removed](EntryFacade& f) {
         byUser(f);
         removed(kExitRoomByUser)(f);
       },
       userExit, 2, "exit 0"},
      // The preparation started the recording: a refused entry is a stay's end too.
      {"AFailedEnterResult", false,
       [](EntryFacade& f) {
         f.roomCallback()->onEnterRoom(Status(-100020, "enter room timeout"), "", 0);
         f.drainLoop();
       },
       removal, 1, "enter -3308"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto room = std::make_shared<TeardownRecorder>();
    Service service;
    auto facade = std::make_unique<EntryFacade>(room, service);
    Application application;
    facade->addCallback(&application);
    facade->enterRoom(Entry{}.params(), MERVOAppScene_DEFAULT);
    facade->drainLoop();
    if (row.entered) {
      facade->roomCallback()->onEnterRoom(Status::OK(), "stay-1", 120);
      ASSERT_TRUE(application.waitFor(1));
      facade->drainLoop();
    }
    const size_t before = room->calls().size();
    row.leave(*facade);
    ASSERT_TRUE(application.waitFor(row.events));
    EXPECT_EQ(application.events().size(), row.events);
    Texts after;
    const auto calls = room->calls();
    for (size_t i = before; i < calls.size(); ++i) after.push_back(calls[i].operation);
    EXPECT_EQ(after, row.teardown);
    EXPECT_EQ(facade->getRoomState(), NqRTCCloudImpl::kRoomStateIdle);
    EXPECT_EQ(facade->getUserId(), "");
    EXPECT_EQ(facade->getRoomId(), "");
    if (!row.application.empty()) {
      EXPECT_EQ(application.events().back(), row.application);
    }
    facade.reset();
  }
}

TEST_F(NqRTCCloudImplEntryTest, TheLateEndOfALeftRoomDoesNotEndTheNextEntry) {
  enterAndSucceed(Entry{});
  facade_->exitRoom();
  facade_->drainLoop();
  Entry next;
  next.roomText = "r2";
  enter(next);
  ASSERT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateEntering);
  const size_t before = room_->calls().size();

  // The room core confirms the first room's exit only now.
  facade_->roomCallback()->onExitRoom(kExitRoomByUser);
  ASSERT_TRUE(application_.waitFor(2));
  facade_->drainLoop();
  EXPECT_EQ(application_.events().back(), "exit 0");
  EXPECT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateEntering);
  EXPECT_EQ(facade_->getUserId(), "u1");
  EXPECT_EQ(facade_->getRoomId(), "r2");
  EXPECT_EQ(room_->calls().size(), before) << "the new stay's log recording goes on";

  facade_->roomCallback()->onEnterRoom(Status::OK(), "stay-2", 90);
  ASSERT_TRUE(application_.waitFor(3));
  facade_->drainLoop();
  EXPECT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateInRoom);

  // A removal from the new room still takes the facade out.
  facade_->roomCallback()->onExitRoom(kExitRoomKicked);
  ASSERT_TRUE(application_.waitFor(4));
  facade_->drainLoop();
  EXPECT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateIdle);
  EXPECT_EQ(facade_->getRoomId(), "");
}

TEST_F(NqRTCCloudImplEntryTest, ExitWhileIdleOnlyStopsTheVolumeEvaluationAndTouchesNoId) {
  MediaLogCapture capture(kLogInfo);
  facade_->exitRoom();
  facade_->drainLoop();
  EXPECT_EQ(messagesWith("mervo_sdk: exitRoom, not in room").size(), 1u);
  EXPECT_EQ(messagesWith("enableAudioVolumeEvaluation In").size(), 1u);
  EXPECT_EQ(operations(), Texts{});
  EXPECT_EQ(facade_->getRoomState(), NqRTCCloudImpl::kRoomStateIdle);
}

// ---- Role switch.

TEST_F(NqRTCCloudImplEntryTest, TheRoleSwitchChangesThePermissionOnlyInALiveRoom) {
  struct Row {
    const char* name;
    MERVOAppScene scene;
    bool entered;
    MERVORoleType role;
    std::vector<std::tuple<bool, bool, bool, bool, bool>> permissions;
  };
  const Row rows[] = {
      {"ToAudienceInALiveRoom", MERVOAppScene_LIVE, true, MERVORoleType_AUDIENCE, {{false, false, true, true, false}}},
      {"ToAnchorInALiveRoom", MERVOAppScene_LIVE, true, MERVORoleType_ANCHOR, {{true, true, true, true, true}}},
      {"AnyOtherRoleChangesNothing", MERVOAppScene_LIVE, true, static_cast<MERVORoleType>(7), {}},
      {"NotALiveRoom", MERVOAppScene_DEFAULT, true, MERVORoleType_AUDIENCE, {}},
      {"NotInTheRoomYet", MERVOAppScene_LIVE, false, MERVORoleType_AUDIENCE, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto room = std::make_shared<TeardownRecorder>();
    Service service;
    auto facade = std::make_unique<EntryFacade>(room, service);
    Application application;
    facade->addCallback(&application);
    facade->enterRoom(Entry{}.params(), row.scene);
    facade->drainLoop();
    if (row.entered) {
      facade->roomCallback()->onEnterRoom(Status::OK(), "stay-1", 120);
      ASSERT_TRUE(application.waitFor(1));
      facade->drainLoop();
    }
    facade->switchRole(row.role);
    facade->drainLoop();
    std::vector<std::tuple<bool, bool, bool, bool, bool>> sent;
    for (const RoomManagerCall& call : room->calls()) {
      if (call.operation != "switchPermission") continue;
      const auto& [roomId, p] = std::any_cast<std::tuple<std::string, Permission>>(call.tuple);
      EXPECT_EQ(roomId, "r1");
      sent.emplace_back(p.publishAudio, p.publishVideo, p.subscribeAudio, p.subscribeVideo, p.control);
    }
    EXPECT_EQ(sent, row.permissions);
    facade.reset();
  }
}

// ---- Sub-instances.

TEST_F(NqRTCCloudImplEntryTest, ASubInstanceIsAnotherFacadeAndANullOneIsIgnored) {
  NqRTCCloud* sub = facade_->createSubInstance();
  ASSERT_NE(sub, nullptr);
  EXPECT_NE(sub, static_cast<NqRTCCloud*>(facade_.get()));
  facade_->destroySubInstance(sub);
  facade_->destroySubInstance(nullptr);
}

}  // namespace
}  // namespace mervo
