// Room entry and leaving through the public API: the SDK client program
// enters a room of the reference RTC service over https and wss, hears the
// enter result and the stay's unique id, leaves or is removed, and the
// service's records show what it was sent.

#include "tests/support/packet_capture.h"
#include "tests/support/private_network.h"
#include "tests/support/program.h"
#include "tests/support/reference_server.h"
#include "tests/sdk/sdk_secure_service.h"
#include "tests/support/rtc_http_service.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

// The run's output without the log files' names, which carry the app id by
// the upload's naming ("normal[#]mac[#]<app id>[#]<user>[#]...").
std::string withoutLogFileNames(std::string text, const std::string& appId) {
  const std::string named = "[#]" + appId + "[#]";
  for (size_t at = text.find(named); at != std::string::npos; at = text.find(named, at)) text.replace(at, named.size(), "[#]");
  return text;
}
using testsupport::RtcHttpService;
using testsupport::SdkClientLines;

// The secrets of the run: none may reach a line of the program's output.
constexpr const char* kUserSig = "us-room-5e21a9";
constexpr const char* kAppId = "ak-room-77c3";
constexpr const char* kPrivateKey = "pk-room-3b90d2";
constexpr const char* kRoom = "room-85";
constexpr const char* kSignatureValue = "sv-room-4c7e10";
constexpr const char* kUser = "u1";

class SdkClientRoomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    secure_ = new testsupport::SdkSecureService("sdk-room-", {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, kAppId, kUserSig);
    service_ = secure_->service();
  }
  static void TearDownTestSuite() {
    delete secure_;
    secure_ = nullptr;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->server().call("POST", "reset", json::object());
    ASSERT_FALSE(temporary_.path().empty());
    folder_ = temporary_.path();
  }
  void TearDown() override {
    if (program_) program_->stop();
    program_.reset();
  }

  static json enterParams(const std::string& userId = kUser, const std::string& extra = "") {
    json params = {{"strSdkAppId", kAppId}, {"serverAddress", service_->BaseUrl()}, {"userId", userId},
                   {"userSig", kUserSig},   {"strRoomId", kRoom}};
    if (!extra.empty()) params["extraJson"] = extra;
    return params;
  }
  static std::string line(const json& command) { return command.dump() + "\n"; }

  // The script's own addCallback registers the program's callback.
  void start(const std::string& script) {
    const std::filesystem::path file = folder_ / "script.jsonl";
    std::ofstream(file) << script;
    program_ = testsupport::BackgroundProgram::start(
        {CORANDEL_SDK_CLIENT, "--callback", "by-script", "--script", file.string()}, output());
    ASSERT_NE(program_, nullptr);
  }
  // The script's start: the callback, the SDK's lines, the entry.
  static std::string entering(const json& params) {
    return line({{"cmd", "setLogCallback"}}) + line({{"cmd", "addCallback"}}) +
           line({{"cmd", "enterRoom"}, {"params", params}, {"scene", 0}});
  }
  std::filesystem::path output() const { return folder_ / "client.log"; }
  std::string outputText() const { return testsupport::readFileBytes(output()); }

  // The program's callbacks of one name, their args.
  static std::vector<json> callbacks(SdkClientLines& lines, const std::string& name) {
    std::vector<json> found;
    for (const json& l : lines.ofType("callback")) {
      if (SdkClientLines::text(l, "name") == name) found.push_back(SdkClientLines::member(l, "args"));
    }
    return found;
  }
  // The service's upgrades on "/crovik".
  static std::vector<json> upgrades() {
    std::vector<json> found;
    for (const json& request : service_->server().requests()) {
      if (request.value("path", std::string()).find("/crovik") != std::string::npos) found.push_back(request);
    }
    return found;
  }

  static testsupport::SdkSecureService* secure_;
  static RtcHttpService* service_;

  testsupport::TemporaryFolder temporary_{"corandel-sdk-room"};
  std::filesystem::path folder_;
  std::unique_ptr<testsupport::BackgroundProgram> program_;
};

testsupport::SdkSecureService* SdkClientRoomTest::secure_ = nullptr;
RtcHttpService* SdkClientRoomTest::service_ = nullptr;

TEST_F(SdkClientRoomTest, EntersOverHttpsAndWssHearsTheResultAndTheStayThenLeavesWithReasonZero) {
  std::string why;
  std::unique_ptr<testsupport::PacketCapture> capture =
      testsupport::PacketCapture::start("lo", "tcp port " + std::to_string(service_->Port()), &why);
  start(entering(enterParams()) + line({{"cmd", "wait_for"}, {"name", "onEnterRoom"}}) +
        line({{"cmd", "wait_for"}, {"name", "onRoomUniqueId"}}) + line({{"cmd", "exitRoom"}}) +
        line({{"cmd", "wait_for"}, {"name", "onExitRoom"}}) + line({{"cmd", "quit"}}));
  SdkClientLines lines(output());
  ASSERT_TRUE(lines.waitForType("end").has_value()) << outputText();

  // Read before the test's own control requests, which go in clear.
  if (!capture) {
    std::printf("[ skipped  ] no capture on lo: %s\n", why.c_str());
  } else {
  const std::vector<std::string> decode = {"-d", "tcp.port==" + std::to_string(service_->Port()) + ",tls"};
  auto with = [&](const std::string& filter) {
    std::vector<std::string> arguments = decode;
    arguments.insert(arguments.end(), {"-Y", filter});
    return arguments;
  };
  const size_t tls = capture->readAtLeast(1, with("tls.record")).size();
  capture->stop();
  // A segment that carries part of a TLS record reassembled later, or a
  // retransmission on a loaded machine, shows no TLS layer of its own.
  const std::vector<std::string> clearPackets = capture->read(
      with("tcp.len > 0 && !tls && !tcp.reassembled_in && !tcp.analysis.retransmission && "
           "!tcp.analysis.spurious_retransmission"));
  const size_t clear = clearPackets.size();
  for (const std::string& packet : clearPackets) std::printf("[ clear    ] %s\n", packet.c_str());

  const size_t http = capture->read(with("http || websocket")).size();
  std::printf("[ figures  ] on lo: %zu TLS packets, %zu clear payloads, %zu HTTP or WebSocket\n", tls, clear, http);
  EXPECT_GT(tls, 0u);
  EXPECT_EQ(clear, 0u);
  EXPECT_EQ(http, 0u);
  }

  const std::vector<json> entered = callbacks(lines, "onEnterRoom");
  ASSERT_EQ(entered.size(), 1u) << outputText();
  const int64_t elapsed = SdkClientLines::integer(entered[0], "result").value_or(-1);
  EXPECT_GE(elapsed, 0) << outputText();
  std::printf("[ figures  ] enterRoom to onEnterRoom reported %lld ms\n", static_cast<long long>(elapsed));
  const std::vector<json> stays = callbacks(lines, "onRoomUniqueId");
  ASSERT_EQ(stays.size(), 1u) << outputText();
  EXPECT_FALSE(SdkClientLines::text(stays[0], "uniqueId").empty());
  const std::vector<json> exits = callbacks(lines, "onExitRoom");
  ASSERT_EQ(exits.size(), 1u) << outputText();
  EXPECT_EQ(SdkClientLines::integer(exits[0], "reason"), 0);
  EXPECT_TRUE(callbacks(lines, "onError").empty()) << outputText();

  // The configuration and dispatch GETs, then the upgrade, all without a violation.
  std::vector<std::string> endpoints;
  for (const json& request : service_->Requests()) {
    endpoints.push_back(request.value("endpoint", std::string()));
    EXPECT_EQ(request.value("violations", json::array()), json::array()) << request.dump();
  }
  ASSERT_GE(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0], "config");
  EXPECT_EQ(endpoints[1], "dispatch");
  const std::vector<json> upgraded = upgrades();
  ASSERT_EQ(upgraded.size(), 1u) << service_->server().requests().dump();
  EXPECT_EQ(upgraded[0].value("violations", json::array()), json::array()) << upgraded[0].dump();
  EXPECT_EQ(upgraded[0].value("tls", false), true);
  EXPECT_EQ(upgraded[0].value("outcome", 0), 101);
  const json& query = upgraded[0]["query"];
  EXPECT_EQ(query.value("roomNum", ""), kRoom);
  EXPECT_EQ(query.value("userId", ""), kUser);
  EXPECT_EQ(query.value("appKey", ""), kAppId);
  EXPECT_EQ(query.value("Authorization", ""), std::string("Bearer ") + kUserSig);

  // The stay's log files, zipped, arrive at the service after the exit,
  // the report's events in their order.
  std::map<std::string, json> uploads;
  for (int round = 0; round < SdkClientLines::kSafetyLimitMs / SdkClientLines::kPollMs; ++round) {
    uploads.clear();
    for (const json& upload : service_->Uploads()) {
      const std::string name = upload.value("file_name", std::string());
      if (name.find(std::string("[#]") + kRoom + "[#]") == std::string::npos) continue;
      uploads[name.substr(0, name.find("[#]"))] = upload;
    }
    if (uploads.count("normal") != 0 && uploads.count("point") != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(SdkClientLines::kPollMs));
  }
  ASSERT_EQ(uploads.count("normal"), 1u) << service_->Uploads().dump();
  ASSERT_EQ(uploads.count("point"), 1u) << service_->Uploads().dump();
  for (const auto& [kind, upload] : uploads) {
    EXPECT_EQ(upload["entries"], json::array({"mervo.log"})) << kind;
    EXPECT_EQ(upload["methods"], json::array({8})) << kind;
  }
  std::vector<int64_t> codes;
  std::istringstream points(uploads["point"].value("mervo_log", std::string()));
  for (std::string record; std::getline(points, record);) {
    const json event = json::parse(record, nullptr, false);
    if (event.is_object() && event.contains("c") && event["c"].is_number_integer()) codes.push_back(event["c"].get<int64_t>());
  }
  // Entry started, its parameters, entered, the exit's first step turning
  // the volume evaluation off (interval 0), left; the room core's exit
  // report comes once the recording has ended.
  EXPECT_EQ(codes, (std::vector<int64_t>{8001, 1001, 1103, 1086, 1002})) << uploads["point"].dump();
  std::printf("[ figures  ] point file events:");
  for (int64_t code : codes) std::printf(" %lld", static_cast<long long>(code));
  std::printf("\n");
  const std::string normal = uploads["normal"].value("mervo_log", std::string());
  EXPECT_NE(normal.find("enterRoomInLoop In"), std::string::npos);
  EXPECT_LT(normal.find("enterRoomInLoop In"), normal.find("exitRoomInLoop In"));

  // No secret in any line of the run: callbacks, SDK lines, commands.
  const std::string text = withoutLogFileNames(outputText(), kAppId);
  for (const char* secret : {kUserSig, kAppId}) {
    const size_t at = text.find(secret);
    EXPECT_EQ(at, std::string::npos) << secret << " in: " << (at == std::string::npos ? "" : text.substr(at > 300 ? at - 300 : 0, 400));
  }

}

TEST_F(SdkClientRoomTest, ARemovalByTheServiceEndsTheStayWithItsReason) {
  struct Row {
    const char* name;
    const char* cause;
    int64_t reason;
  };
  const Row rows[] = {
      {"Kicked", "kicked", 1},
      {"Disbanded", "disbanded", 2},
      {"LoggedInElsewhere", "repeatlogin", 3},
      {"AnyOtherCauseCountsAsKicked", "maintenance", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->server().call("POST", "reset", json::object());
    start(entering(enterParams()) + line({{"cmd", "wait_for"}, {"name", "onEnterRoom"}}) +
          line({{"cmd", "wait_for"}, {"name", "onExitRoom"}}) +
          // Idle again: a new entry is taken, and refused only by its own checks.
          line({{"cmd", "enterRoom"}, {"params", enterParams("")}, {"scene", 0}}) +
          line({{"cmd", "wait_for"}, {"name", "onError"}}) + line({{"cmd", "quit"}}));
    SdkClientLines lines(output());
    ASSERT_TRUE(lines.waitForCallback("onEnterRoom").has_value()) << outputText();
    service_->server().call("POST", "push", {{"drop", row.cause}});
    ASSERT_TRUE(lines.waitForType("end").has_value()) << outputText();
    const std::vector<json> exits = callbacks(lines, "onExitRoom");
    ASSERT_EQ(exits.size(), 1u) << outputText();
    EXPECT_EQ(SdkClientLines::integer(exits[0], "reason"), row.reason);
    const std::vector<json> errors = callbacks(lines, "onError");
    ASSERT_EQ(errors.size(), 1u) << outputText();
    EXPECT_EQ(SdkClientLines::integer(errors[0], "errCode"), -3319) << "the state was idle again";
    program_->stop();
    program_.reset();
    std::filesystem::remove(output());
  }
}

TEST_F(SdkClientRoomTest, EntryErrorsAndTheQueryReachTheServiceAsTheApplicationGaveThem) {
  struct Row {
    const char* name;
    json params;
    json configure;    // of the HTTP side, before the entry
    json rule;         // a scripted answer of the HTTP side
    int64_t error;     // 0: the entry succeeds
    json query;        // members the upgrade's decoded query must hold
  };
  json noRoom = enterParams();
  noRoom.erase("strRoomId");
  json badRoom = enterParams();
  badRoom["strRoomId"] = "room 85";
  json noServer = enterParams();
  noServer["serverAddress"] = "";
  json withKey = enterParams(kUser, R"({"location":"eu-1","userData":{"b":1,"a":"x"}})");
  withKey["privateKey"] = kPrivateKey;
  const Row rows[] = {
      {"NoRoomId", noRoom, nullptr, nullptr, -3318, nullptr},
      {"ARoomIdWithABlank", badRoom, nullptr, nullptr, -3318, nullptr},
      {"NoUserId", enterParams(""), nullptr, nullptr, -3319, nullptr},
      {"NoServerAddress", noServer, nullptr, nullptr, -3001, nullptr},
      {"AConfigurationReplyThatIsNotJson", enterParams(), nullptr,
       json::parse(R"({"path":"config","reply":{"status":200,"text":"not json"}})"), -3391, nullptr},
      {"ADispatchWithPortZero", enterParams(), nullptr,
       json::parse(R"({"path":"dispatch","reply":{"json":{"code":200,"tip":"ok",
                    "data":{"addr":{"sslHosts":["127.0.0.1:0"]}}}}})"),
       -3391, nullptr},
      {"AUserIdWithQueryCharactersArrivesIntact", enterParams("a&b=c#d+e f"), nullptr, nullptr, 0,
       {{"userId", "a&b=c#d+e f"}}},
      {"PrivateKeyAndLocationFollowTheCredential", withKey,
       {{"room_headers", {{"privateKey", kPrivateKey}, {"location", "eu-1"}}}}, nullptr, 0,
       {{"privateKey", kPrivateKey}, {"location", "eu-1"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->server().call("POST", "reset", json::object());
    if (!row.configure.is_null()) service_->Configure(row.configure);
    if (!row.rule.is_null()) service_->Script(row.rule);
    const std::string waited = row.error == 0 ? "onEnterRoom" : "onError";
    start(entering(row.params) + line({{"cmd", "wait_for"}, {"name", waited}}) + line({{"cmd", "sleep_ms"}, {"ms", 200}}) +
          line({{"cmd", "quit"}}));
    SdkClientLines lines(output());
    ASSERT_TRUE(lines.waitForType("end").has_value()) << outputText();
    const std::vector<json> errors = callbacks(lines, "onError");
    if (row.error != 0) {
      ASSERT_FALSE(errors.empty()) << outputText();
      EXPECT_EQ(SdkClientLines::integer(errors.back(), "errCode"), row.error) << outputText();
      EXPECT_TRUE(callbacks(lines, "onEnterRoom").empty());
      EXPECT_TRUE(upgrades().empty());
    } else {
      EXPECT_TRUE(errors.empty()) << outputText();
      ASSERT_EQ(callbacks(lines, "onEnterRoom").size(), 1u) << outputText();
      const std::vector<json> upgraded = upgrades();
      ASSERT_EQ(upgraded.size(), 1u);
      EXPECT_EQ(upgraded[0].value("violations", json::array()), json::array()) << upgraded[0].dump();
      for (const auto& [key, value] : row.query.items()) EXPECT_EQ(upgraded[0]["query"][key], value) << key;
    }
    const std::string text = withoutLogFileNames(outputText(), kAppId);
    for (const char* secret : {kUserSig, kAppId, kPrivateKey}) {
      const size_t at = text.find(secret);
      EXPECT_EQ(at, std::string::npos) << secret << " in: " << (at == std::string::npos ? "" : text.substr(at > 300 ? at - 300 : 0, 400));
    }
    program_->stop();
    program_.reset();
    std::filesystem::remove(output());
  }
}

TEST_F(SdkClientRoomTest, TheEntrysOptionsAndSignatureReachTheUpgradeAndTheLoginAsGiven) {
  struct Row {
    const char* name;
    json params;
    json signature;  // the script's setCustomeSignatureCallback, or null
    json query;      // members the upgrade's decoded query holds
    std::vector<std::string> notInQuery;
    json login;      // JSON pointers into the login's params and their values
    std::vector<std::string> sdkLines;  // texts of the SDK's own lines
  };
  const std::map<std::string, std::string> pairs = {{"sb", kSignatureValue}, {"sa", "a-1"}};
  auto signature = [&](int kind) {
    return json{{"cmd", "setCustomeSignatureCallback"}, {"authType", kind}, {"signature", json(pairs).dump()}};
  };
  const Row rows[] = {
      {"UserDataIsSentCompactAndTheMediaOptionsAreTaken",
       enterParams(kUser, R"({"userData": {"b" : 1, "a": ["x", true]}, "mediaTransport": "tcp",
                              "opensslAlgorithm": "AES_128"})"),
       nullptr, {{"Authorization", std::string("Bearer ") + kUserSig}}, {},
       {{"/userData", R"({"a":["x",true],"b":1})"}, {"/type", 0}, {"/permission/control", true}},
       {"userData is [{\"a\":[\"x\",true],\"b\":1}]", "user setting media transport mode is [tcp]"}},
      {"AnInternalUserEntersWithoutPublishingRights", enterParams(kUser, R"({"internalUserType":1})"), nullptr,
       {}, {}, {{"/type", 1}, {"/permission/publish/audio", false}, {"/permission/publish/video", false},
                {"/permission/subscribe/audio", true}, {"/permission/control", false}},
       {"default media transport mode is [udp_tcp]"}},
      {"AQuerySignatureStandsInForTheBearerInKeyOrder", enterParams(), signature(1),
       {{"sa", "a-1"}, {"sb", kSignatureValue}}, {"Authorization"}, json::object(), {}},
      {"AHeaderSignatureStandsInForTheBearerToo", enterParams(), signature(0),
       {{"sa", "a-1"}, {"sb", kSignatureValue}}, {"Authorization"}, json::object(), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->server().call("POST", "reset", json::object());
    std::string prelude;
    if (!row.signature.is_null()) {
      service_->ExpectSignature(row.signature["authType"].get<int>(), pairs);
      prelude = line(row.signature);
    }
    start(prelude + entering(row.params) + line({{"cmd", "wait_for"}, {"name", "onEnterRoom"}}) +
          line({{"cmd", "exitRoom"}}) + line({{"cmd", "wait_for"}, {"name", "onExitRoom"}}) + line({{"cmd", "quit"}}));
    SdkClientLines lines(output());
    ASSERT_TRUE(lines.waitForType("end").has_value()) << outputText();
    EXPECT_TRUE(callbacks(lines, "onError").empty()) << outputText();
    ASSERT_EQ(callbacks(lines, "onEnterRoom").size(), 1u) << outputText();
    // The entry's own requests; the log upload after leaving is the log
    // pipeline's.
    for (const json& request : service_->Requests()) {
      if (request.value("endpoint", std::string()) == "upload") continue;
      EXPECT_EQ(request.value("violations", json::array()), json::array()) << request.dump();
    }
    const std::vector<json> upgraded = upgrades();
    ASSERT_EQ(upgraded.size(), 1u);
    EXPECT_EQ(upgraded[0].value("violations", json::array()), json::array()) << upgraded[0].dump();
    for (const auto& [key, value] : row.query.items()) EXPECT_EQ(upgraded[0]["query"][key], value) << key;
    for (const std::string& key : row.notInQuery) EXPECT_FALSE(upgraded[0]["query"].contains(key)) << key;
    json login;
    for (const json& message : service_->server().call("GET", "messages")) {
      if (message.value("method", std::string()) == "login") login = message["json"]["params"];
    }
    ASSERT_TRUE(login.is_object()) << service_->server().call("GET", "messages").dump();
    for (const auto& [pointer, value] : row.login.items()) {
      json seen = login.value(json::json_pointer(pointer), json());
      // The user data may travel as its text or as the object itself.
      if (pointer == "/userData" && seen.is_object()) seen = seen.dump();
      EXPECT_EQ(seen, value) << pointer << " in " << login.dump();
    }
    std::string sdkLines;
    for (const json& l : callbacks(lines, "onLog")) sdkLines += SdkClientLines::text(l, "log");
    for (const std::string& text : row.sdkLines) EXPECT_NE(sdkLines.find(text), std::string::npos) << text;
    const std::string text = withoutLogFileNames(outputText(), kAppId);
    for (const char* secret : {kUserSig, kAppId, kSignatureValue}) {
      const size_t at = text.find(secret);
      EXPECT_EQ(at, std::string::npos) << secret << " in: " << (at == std::string::npos ? "" : text.substr(at > 300 ? at - 300 : 0, 400));
    }
    program_->stop();
    program_.reset();
    std::filesystem::remove(output());
  }
}

TEST_F(SdkClientRoomTest, AnAddressWithABrokenConfigurationIsLeftAfter200msAndItsServerComesLast) {
  json params = enterParams();
  params["backupServers"] = {service_->BaseUrl("127.0.0.2"), service_->BaseUrl("127.0.0.3")};
  service_->Script(json::parse(R"({"path":"config","times":1,"reply":{"status":200,"text":"not json"}})"));
  start(entering(params) + line({{"cmd", "wait_for"}, {"name", "onEnterRoom"}}) + line({{"cmd", "exitRoom"}}) +
        line({{"cmd", "wait_for"}, {"name", "onExitRoom"}}) + line({{"cmd", "quit"}}));
  SdkClientLines lines(output());
  ASSERT_TRUE(lines.waitForType("end").has_value()) << outputText();
  ASSERT_EQ(callbacks(lines, "onEnterRoom").size(), 1u) << outputText();
  // With another address to try, the broken reply is not the application's error.
  EXPECT_TRUE(callbacks(lines, "onError").empty()) << outputText();

  std::vector<json> configs;
  for (const json& request : service_->Requests()) {
    if (request.value("endpoint", std::string()) == "config") configs.push_back(request);
  }
  ASSERT_EQ(configs.size(), 2u);
  const std::string port = ":" + std::to_string(service_->Port());
  EXPECT_EQ(configs[0]["headers"].value("Host", ""), "127.0.0.1" + port) << "the service address comes first";
  EXPECT_NE(configs[1]["headers"].value("Host", ""), "127.0.0.1" + port);
  EXPECT_GE(configs[1].value("time_ms", 0.0) - configs[0].value("time_ms", 0.0), 200.0);
  // The dispatch names all three; the failed address's server goes last, so
  // the signalling goes elsewhere first.
  const std::vector<json> upgraded = upgrades();
  ASSERT_EQ(upgraded.size(), 1u);
  EXPECT_EQ(upgraded[0].value("violations", json::array()), json::array()) << upgraded[0].dump();
  EXPECT_EQ(upgraded[0]["headers"].value("Host", ""), "127.0.0.2" + port);
}

TEST_F(SdkClientRoomTest, AnEntryNeedsACallbackAndAnIdleFacadeAndAnExitCutsItsPreparationShort) {
  struct Row {
    const char* name;
    std::string script;
    json rule;  // a scripted answer of the HTTP side
    // The error codes the application hears, in order.
    std::vector<int64_t> errors;
    size_t entered;
    size_t upgrades;
  };
  const std::string enter = line({{"cmd", "enterRoom"}, {"params", enterParams()}, {"scene", 0}});
  const std::string idleProbe = line({{"cmd", "enterRoom"}, {"params", enterParams("")}, {"scene", 0}}) +
                                line({{"cmd", "wait_for"}, {"name", "onError"}, {"contains", "user id is empty"}});
  const Row rows[] = {
      // Then nothing could hear the refusal either.
      {"WithoutACallbackNothingIsAskedNorHeard",
       line({{"cmd", "setLogCallback"}}) + enter + line({{"cmd", "sleep_ms"}, {"ms", 500}}) +
           line({{"cmd", "addCallback"}}) + line({{"cmd", "sleep_ms"}, {"ms", 200}}),
       nullptr, {}, 0, 0},
      {"ASecondEntryInTheRoomIsRefused",
       entering(enterParams()) + line({{"cmd", "wait_for"}, {"name", "onEnterRoom"}}) + enter +
           line({{"cmd", "wait_for"}, {"name", "onError"}}),
       nullptr, {-3301}, 1, 1},
      {"AnExitDuringThePreparationEndsTheEntryAndLeavesTheFacadeIdle",
       entering(enterParams()) + line({{"cmd", "sleep_ms"}, {"ms", 300}}) + line({{"cmd", "exitRoom"}}) +
           line({{"cmd", "wait_for"}, {"name", "onError"}, {"contains", "prepare enter room failed."}}) + idleProbe,
       json::parse(R"({"path":"config","hold":true})"), {-3391, -3391, -3319}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->server().call("POST", "reset", json::object());
    if (!row.rule.is_null()) service_->Script(row.rule);
    start(row.script + line({{"cmd", "quit"}}));
    SdkClientLines lines(output());
    ASSERT_TRUE(lines.waitForType("end").has_value()) << outputText();
    std::vector<int64_t> errors;
    for (const json& error : callbacks(lines, "onError")) errors.push_back(SdkClientLines::integer(error, "errCode").value_or(0));
    EXPECT_EQ(errors, row.errors) << outputText();
    EXPECT_EQ(callbacks(lines, "onEnterRoom").size(), row.entered);
    EXPECT_EQ(upgrades().size(), row.upgrades);
    EXPECT_TRUE(lines.ofType("error").empty()) << outputText();
    if (!row.rule.is_null()) service_->Release();
    program_->stop();
    program_.reset();
    std::filesystem::remove(output());
  }
}

// A service address of plain http on a host that is not loopback still
// works, as deployments may rely on it, with one warning that the user
// signature travels unprotected. The host end of a veth pair into a
// namespace of the test's own is such an address of this machine.
TEST_F(SdkClientRoomTest, PlainHttpToAHostThatIsNotLoopbackEntersWithOneWarning) {
  std::string skip;
  std::unique_ptr<testsupport::PrivateNetwork> network = testsupport::PrivateNetwork::make(folder_, &skip);
  if (!network) GTEST_SKIP() << skip;
  RtcHttpService::Settings settings;
  settings.token = kUserSig;
  settings.appKey = kAppId;
  settings.userSig = kUserSig;
  // The veth end first: the dispatch names it first, so the signalling goes
  // there too; loopback carries the test's control requests.
  settings.listen = {network->hostAddress(), "127.0.0.1"};
  settings.uploadDir = folder_ / "plain-uploads";
  std::unique_ptr<RtcHttpService> plain = RtcHttpService::Start(settings);
  json params = enterParams();
  params["serverAddress"] = plain->BaseUrl();
  ASSERT_EQ(params["serverAddress"], "http://" + network->hostAddress() + ":" + std::to_string(plain->Port()));

  start(entering(params) + line({{"cmd", "wait_for"}, {"name", "onEnterRoom"}}) + line({{"cmd", "exitRoom"}}) +
        line({{"cmd", "wait_for"}, {"name", "onExitRoom"}}) + line({{"cmd", "quit"}}));
  SdkClientLines lines(output());
  ASSERT_TRUE(lines.waitForType("end").has_value()) << outputText();
  ASSERT_EQ(callbacks(lines, "onEnterRoom").size(), 1u) << outputText();
  EXPECT_TRUE(callbacks(lines, "onError").empty()) << outputText();
  const std::vector<json> exits = callbacks(lines, "onExitRoom");
  ASSERT_EQ(exits.size(), 1u) << outputText();
  EXPECT_EQ(SdkClientLines::integer(exits[0], "reason"), 0);

  size_t warnings = 0;
  for (const json& l : callbacks(lines, "onLog")) {
    if (SdkClientLines::text(l, "log").find("the user signature travels unprotected") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << outputText();

  std::vector<json> upgraded;
  for (const json& request : plain->server().requests()) {
    if (request.value("path", std::string()).find("/crovik") != std::string::npos) upgraded.push_back(request);
  }
  ASSERT_EQ(upgraded.size(), 1u) << plain->server().requests().dump();
  EXPECT_EQ(upgraded[0].value("violations", json::array()), json::array()) << upgraded[0].dump();
  EXPECT_EQ(upgraded[0].value("tls", true), false);
  EXPECT_EQ(upgraded[0]["headers"].value("Host", ""), network->hostAddress() + ":" + std::to_string(plain->Port()));
  for (const json& request : plain->Requests()) {
    if (request.value("endpoint", std::string()) == "upload") continue;
    EXPECT_EQ(request.value("violations", json::array()), json::array()) << request.dump();
  }
  // Unprotected on the wire, but never in a line of the run.
  const std::string text = withoutLogFileNames(outputText(), kAppId);
  EXPECT_EQ(text.find(kUserSig), std::string::npos);
}

}  // namespace
