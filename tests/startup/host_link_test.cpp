// Black-box tests of the host link: the real Corandel binary, installed
// inside a host layout, linked to the host peer; the peer's interpreter also
// lies inside that layout, so the client takes it for the host process.
#include "tests/support/child_process.h"
#include "tests/support/reference_server.h"
#include "tests/support/rtc_http_service.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace blackbox;
using nlohmann::json;

constexpr const char* kSystemPython = "/usr/bin/python3";
// What the client writes as the RTC entry's user sig (its signature
// callback has no pairs here, so the bearer carries it).
constexpr const char* kRtcUserSig = "corandel-signature-callback";
constexpr const char* kRtcAppId = "host-link-app";
// The launch record's authorisation pair, which the room is entered with.
constexpr const char* kRtcSignatureKey = "hs";
constexpr const char* kRtcSignatureValue = "hv-host-link-2c8d";
constexpr const char* kClientPathInHost = "Resources/corandel/Meeting/linux/bin/Corandel";
// Base64 turns 3 bytes into 4 characters: 384 / 3 * 4 = 512. A note of this length alone makes the
// launch argument longer than 512 characters, whatever the other fields hold.
constexpr size_t kBytesFor512Characters = 384;

// These texts are searched for literally in the client's flow log, so a change of wording in the
// client has to be made here too.
constexpr const char* kMeetingWindowShown = "[mac-rtc][mac-ui] 会中窗口已显示";
// The stored process id follows directly after this text; a test appends "-1" to it to rule out a
// host that was not found.
constexpr const char* kHostPidStored = "[mac-rtc] 入会存储会前应用 pid : ";
constexpr const char* kHostGone = "[mac-rtc] 收到会前 ws close, 找不到会前应用 - 杀进程";
constexpr const char* kQuitLogged = "[mac-rtc] 会前模型 onNotifyQuitMeeting";
constexpr const char* kActiveLogged = "[mac-rtc] 会前模型 onNotifyActiveMeeting";
constexpr const char* kWaitWindowShown = "[mac-rtc][mac-wait] 等候室窗口已显示";
// The number tells the two endings of the waiting room apart: -1 for admission, 1 for a host that
// went away. Neither text is contained in the other, so a search for one can't hit the other.
constexpr const char* kAdmitted = "[mac-rtc][mac-wait] releaseSourceAndClose: -1 ";
constexpr const char* kEndedByHostGone = "[mac-rtc][mac-wait] releaseSourceAndClose: 1 ";
constexpr const char* kEnteringMeeting = "[mac-rtc][mac-wait] 回调 - 准备入会";
constexpr const char* kKillingItself = "[mac-rtc][mac-wait] 回调 - 杀掉进程";

constexpr const char* kAccountId = "acc-host-1";
// The password, token and session id go into the launch record through meetingRecord() and are
// what expectNoSecrets() looks for. They must be distinctive enough not to turn up in a log by
// chance.
constexpr const char* kPassword = "pw-secret-host-3";
constexpr const char* kToken = "tok-secret-host-3";
constexpr const char* kSessionId = "sid-secret-host-3";

// One HTTP/1.0 exchange on loopback; the body of the answer, empty on failure.
std::string httpExchange(int port, const std::string& method, const std::string& path, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a write to a peer that has gone into an error instead of a SIGPIPE that
    // would end the test program. A partial send counts as a failure and leaves the answer empty.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Under HTTP/1.0 the server closes the connection after its answer, so reading until recv
      // returns 0 collects the whole of it without looking at Content-Length.
      ssize_t got = 0;
      while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  // The first blank line ends the headers. The status line is not examined, so an error answer's
  // body is returned like any other.
  const size_t bodyAt = answer.find("\r\n\r\n");
  return bodyAt == std::string::npos ? std::string() : answer.substr(bodyAt + 4);
}

// Counts without overlap: "aa" is found twice in "aaaa", because the search resumes after each
// hit. The part must not be empty, or the position would never advance.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The host layout in a temporary folder: the client binary at its place
// inside the host, the host peer run by an interpreter copied into the host.
class HostLinkBlackBoxTest : public ::testing::Test {
 protected:
  // Starts both services once for the suite; SetUp() then resets the meeting service before each
  // test.
  static void SetUpTestSuite() {
    meeting_ = testsupport::ReferenceServer::start("meeting_service.py", {"--lenient"});
    // The meeting socket opens once the RTC room is entered: the RTC
    // service over TLS with a CA of the suite's, without media.
    rtcFolder_ = std::make_unique<testsupport::TemporaryFolder>("corandel-host-link-rtc");
    testsupport::RtcHttpService::Settings settings;
    const testsupport::TestCa ca = testsupport::makeTestCa(rtcFolder_->path(), {"IP:127.0.0.1"});
    settings.token = kRtcUserSig;
    settings.userSig = kRtcUserSig;
    settings.appKey = kRtcAppId;
    settings.tlsCert = ca.serverCert;
    settings.tlsKey = ca.serverKey;
    settings.uploadDir = rtcFolder_->path() / "uploads";
    // Set in the test's own environment and passed on by startClient(), so it has to be in place
    // before a client starts.
    trustRtc_ = std::make_unique<testsupport::ScopedEnvironment>("SSL_CERT_FILE", ca.caCert.string());
    rtc_ = testsupport::RtcHttpService::Start(settings);
    // The same pair goes into the launch record's zdRtcInfo in argument(); the two places have to
    // agree, or the client's entry into the room won't match.
    rtc_->ExpectSignature(testsupport::RtcHttpService::kSignatureQuery, {{kRtcSignatureKey, kRtcSignatureValue}});
  }
  static void TearDownTestSuite() {
    // The service goes before the folder that holds its certificate, key and uploads.
    rtc_.reset();
    trustRtc_.reset();
    rtcFolder_.reset();
    meeting_.reset();
  }

  void SetUp() override {
    // mkdtemp replaces the X's in place, which is why it gets the string's own writable buffer;
    // afterwards the pattern holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "corandel-host-link-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    host_ = folder_ / "host";
    client_ = host_ / kClientPathInHost;
    fs::create_directories(client_.parent_path());
    // Copies and not symbolic links, for client and interpreter alike: the system reports a
    // running program by its resolved path, which for a link would lie outside the host layout.
    fs::copy_file(CORANDEL_BINARY, client_);
    python_ = host_ / "python3";
    fs::copy_file(kSystemPython, python_);
    fs::permissions(client_, fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(python_, fs::perms::owner_all, fs::perm_options::add);
    for (const char* sub : {"config", "data", "cache", "home"}) fs::create_directories(folder_ / sub);
    // Clears what the test before left behind, so the tests can count this client's sockets from
    // index 0.
    meeting_->reset();

    // A copied interpreter may not find its library on every system.
    const pid_t probe = spawnProcess(python_.string(), {"-B", "-E", "-s", "-c", "import aiohttp"}, inheritedEnvironment(), -1,
                              folder_ / "probe.log");
    int status = 0;
    ::waitpid(probe, &status, 0);
    // Covers both an interpreter that could not run and one that ran but failed to import aiohttp.
    // The skip returns from SetUp(), so no peer is started and TearDown() finds peerStdin_ still
    // at -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "a copy of " << kSystemPython << " does not run here: " << readFile(folder_ / "probe.log");
    }
    startPeer();
  }

  void TearDown() override {
    // The client is dropped before the peer, because a client that loses its host ends itself.
    client_process_.reset();
    peer_.reset();
    if (peerStdin_ >= 0) ::close(peerStdin_);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown().
    fs::remove_all(folder_, ignored);
  }

  void startPeer() {
    int fds[2];
    // O_CLOEXEC keeps the write end out of the processes started later. A client that inherited it
    // would hold the pipe open, and closing peerStdin_ would no longer stop the peer.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // With port 0 the system picks a free port, and the peer reports through this file which one
    // it got.
    const fs::path portFile = folder_ / "peer.port";
    // -B writes no bytecode into the source tree; -E and -s keep Python variables and the user's
    // own packages from changing what the peer loads.
    peer_ = std::make_unique<Child>(spawnProcess(python_.string(),
                                          {"-B", "-E", "-s", std::string(CORANDEL_SOURCE_DIR) + "/tools/servers/host_link_peer.py",
                                           "--port", "0", "--port-file", portFile.string()},
                                          inheritedEnvironment(), fds[0], folder_ / "peer.log"));
    ::close(fds[0]);
    peerStdin_ = fds[1];  // the peer also stops when this closes
    // The second condition ends the wait early when the peer dies at start; the next assertion
    // then tells the two outcomes apart.
    ASSERT_TRUE(pollUntil([&] { return fs::exists(portFile) || peer_->reap(); })) << readFile(folder_ / "peer.log");
    ASSERT_TRUE(fs::exists(portFile)) << "the peer did not come up: " << readFile(folder_ / "peer.log");
    peerPort_ = std::stoi(readFile(portFile));
  }

  // Starts the copied binary with one argument, the encoded launch record. Settings, data, cache
  // and home all lie in the test's folder, so runs don't see each other's files or the user's, and
  // flowLog() knows where to read.
  void startClient(const json& overrides = json::object()) {
    std::vector<std::string> env = inheritedEnvironment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
    env.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (folder_ / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + folder_.string());
    env.push_back("HOME=" + (folder_ / "home").string());
    env.push_back("CORANDEL_ASSUME_NETWORK=1");
    // The port is known only after startPeer(), so the peer has to be up before the client is
    // started.
    env.push_back("CORANDEL_HOST_LINK_URL=ws://localhost:" + std::to_string(peerPort_));
    client_process_ =
        std::make_unique<Child>(spawnProcess(client_.string(), {argument(overrides)}, env, -1, folder_ / "console.log"));
  }

  // Builds the launch record as JSON and encodes it in Base64, which lets quotes and Chinese text
  // pass as one plain argument.
  static std::string argument(const json& overrides) {
    json value = {{"accountId", kAccountId},
                  {"name", "会前链接测试"},
                  {"pmi", "8800445566"},
                  {"meetingId", "m-host-1"},
                  {"serverUrl", meeting_->baseUrl()},
                  {"webUrl", meeting_->baseUrl() + "/web"},
                  {"url", "ws://127.0.0.1:" + std::to_string(meeting_->port()) + "/meeting/ws?X-BIZ-VER=1.9.0009"},
                  {"sdkRtcUrl", rtc_->BaseUrl()},
                  {"sdkAppId", kRtcAppId},
                  {"zdRtcInfo",
                   json::array({{{"location", "query"}, {"key", kRtcSignatureKey}, {"value", kRtcSignatureValue}}})},
                  {"XClientAgent", "corandel-host-link-test"},
                  {"joinWaitingRoom", false},
                  {"startup", std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()},
                  {"note", std::string(kBytesFor512Characters, 'n')}};
    // Replaces or adds whole top-level keys. With meetingRecord(true), url and joinWaitingRoom are
    // replaced while password, token and sessionId are added; the remaining defaults stay.
    value.update(overrides);
    return QByteArray::fromStdString(value.dump()).toBase64().toStdString();
  }

  // A record pointing at the reference service's meeting socket; the address
  // carries the service version, as the host gives it.
  static json meetingRecord(bool joinWaitingRoom) {
    return {{"url", "ws://127.0.0.1:" + std::to_string(meeting_->port()) + "/meeting/ws?X-BIZ-VER=1.9.0009"},
            {"joinWaitingRoom", joinWaitingRoom},
            {"password", kPassword},
            {"token", kToken},
            {"sessionId", kSessionId}};
  }

  json meetingSockets() { return meeting_->call("GET", "ws/connections"); }

  // Count is at least 1, since count - 1 serves as an index. Just the socket at that place has to
  // be open: with 2, the waiting room's socket may already have closed. A client that ends stops
  // the wait early.
  bool waitForMeetingSockets(size_t count) {
    return pollUntil([&] {
      const json sockets = meetingSockets();
      return (sockets.size() >= count && sockets[count - 1]["open"] == true) || client_process_->reap();
    }) && meetingSockets().size() >= count;
  }

  // Looks only at what has been written so far, so it belongs at the end of a test. The checks are
  // EXPECTs, so one leak doesn't hide the next.
  void expectNoSecrets() {
    const std::string log = flowLog();
    const std::string console = readFile(folder_ / "console.log");
    for (const char* secret : {kPassword, kToken, kSessionId, kRtcSignatureValue}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " reached the flow log";
      EXPECT_EQ(console.find(secret), std::string::npos) << secret << " reached the console";
    }
  }

  std::string flowLog() const { return readFlowLog(folder_ / "data"); }

  // The wait also ends when the client does, so the log is read once more: a line written just
  // before the end still counts, and an end without the line returns false.
  bool waitForFlowLog(const std::string& text) {
    return pollUntil([&] { return flowLog().find(text) != std::string::npos || client_process_->reap(); }) &&
           flowLog().find(text) != std::string::npos;
  }

  json peerControl(const std::string& method, const std::string& action, const json& body = nullptr) {
    // A null body is sent as no body at all, not as the JSON text "null".
    const std::string answer =
        httpExchange(peerPort_, method, "/__control/" + action, body.is_null() ? std::string() : body.dump());
    // With exceptions off, an empty or broken answer becomes a discarded value. It is not an
    // array, so waitForPeerConnection() simply polls again.
    return json::parse(answer, nullptr, false);
  }

  bool waitForPeerConnection() {
    return pollUntil([&] {
      const json connections = peerControl("GET", "connections");
      return connections.is_array() && !connections.empty();
    });
  }

  std::string diagnostics() const {
    return "\n--- flow log ---\n" + flowLog() + "\n--- console ---\n" + readFile(folder_ / "console.log") +
           "\n--- peer ---\n" + readFile(folder_ / "peer.log");
  }

  static std::unique_ptr<testsupport::ReferenceServer> meeting_;
  static std::unique_ptr<testsupport::TemporaryFolder> rtcFolder_;
  static std::unique_ptr<testsupport::ScopedEnvironment> trustRtc_;
  static std::unique_ptr<testsupport::RtcHttpService> rtc_;
  fs::path folder_, host_, client_, python_;
  std::unique_ptr<Child> peer_;
  std::unique_ptr<Child> client_process_;
  // -1 stands for no pipe, so TearDown() has nothing to close when startPeer() was never reached.
  int peerStdin_ = -1;
  int peerPort_ = 0;
};

std::unique_ptr<testsupport::ReferenceServer> HostLinkBlackBoxTest::meeting_;
std::unique_ptr<testsupport::TemporaryFolder> HostLinkBlackBoxTest::rtcFolder_;
std::unique_ptr<testsupport::ScopedEnvironment> HostLinkBlackBoxTest::trustRtc_;
std::unique_ptr<testsupport::RtcHttpService> HostLinkBlackBoxTest::rtc_;

TEST_F(HostLinkBlackBoxTest, HostGoneEndsTheClientByItself) {
  startClient();
  ASSERT_TRUE(waitForPeerConnection()) << diagnostics();
  // The peer is killed only after the client has stored its process id, so that the loss is judged
  // against a host it knew.
  ASSERT_TRUE(waitForFlowLog(kHostPidStored)) << diagnostics();
  const json connection = peerControl("GET", "connections")[0];
  EXPECT_EQ(connection["protocols"], json::array({"lan_communication"})) << connection.dump();

  peer_->kill();
  ASSERT_TRUE(pollUntil([&] { return client_process_->reap(); })) << "the client outlived its host" << diagnostics();
  EXPECT_NE(flowLog().find(kHostGone), std::string::npos) << diagnostics();
  // The status is there to read because reap() has succeeded. It is the raw wait status, which the
  // macros have to take apart.
  const int status = *client_process_->status();
  // The test itself has sent the client no signal by now, so a SIGKILL points to the client's own
  // doing and not to a normal exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ends through its own kill, status " << status;
}

TEST_F(HostLinkBlackBoxTest, HostCommandsReachTheRootController) {
  startClient();
  ASSERT_TRUE(waitForFlowLog(kMeetingWindowShown)) << diagnostics();
  ASSERT_TRUE(waitForPeerConnection()) << diagnostics();
  // The link counts as open for sending once the client stored the host.
  ASSERT_TRUE(waitForFlowLog(kHostPidStored)) << diagnostics();

  // The "ok" is the peer's answer about sending; that the client acted on the command shows only
  // in its flow log.
  EXPECT_EQ(peerControl("POST", "send", {{"command", "Active_Meeting"}}).value("ok", false), true);
  ASSERT_TRUE(waitForFlowLog(kActiveLogged)) << diagnostics();
  EXPECT_FALSE(client_process_->reap()) << "bringing the meeting to the front keeps it running";

  // Quit comes last, since no further command can be tried on a client that has ended.
  EXPECT_EQ(peerControl("POST", "send", {{"command", "Quit_Meeting"}}).value("ok", false), true);
  EXPECT_TRUE(waitForFlowLog(kQuitLogged)) << diagnostics();
  EXPECT_TRUE(pollUntil([&] { return client_process_->reap(); })) << "the client did not quit" << diagnostics();
}

// Any process on the machine can reach the host link's port: a message whose
// "command" is no text neither ends the meeting nor stops the link.
TEST_F(HostLinkBlackBoxTest, ACommandThatIsNoTextLeavesTheClientRunning) {
  startClient();
  ASSERT_TRUE(waitForFlowLog(kMeetingWindowShown)) << diagnostics();
  ASSERT_TRUE(waitForPeerConnection()) << diagnostics();
  ASSERT_TRUE(waitForFlowLog(kHostPidStored)) << diagnostics();
  struct Row {
    const char* proves;
    const char* text;
  };
  // Sent as raw text through send_text. The array row holds a real command's name, so a client
  // that unwrapped it would quit and be caught.
  const Row rows[] = {
      {"an object, as the fuzzer found", R"({"command":{"token":"t","list":[1,2.5,null,true]}})"},
      {"an array naming a host command", R"({"command":["Quit_Meeting"]})"},
      {"a number", R"({"command":7})"},
      {"null", R"({"command":null})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The log grows over all the rows, so each one compares with its own starting count: 0 to 1 in
    // the first row, 1 to 2 in the second.
    const size_t before = occurrences(flowLog(), kActiveLogged);
    ASSERT_EQ(peerControl("POST", "send_text", {{"text", row.text}}).value("ok", false), true);
    // The link still answers: the next command arrives after the odd one.
    ASSERT_EQ(peerControl("POST", "send", {{"command", "Active_Meeting"}}).value("ok", false), true)
        << "the link is gone" << diagnostics();
    // A WebSocket keeps its messages in order, so once this command is logged the odd message
    // before it has arrived as well.
    ASSERT_TRUE(pollUntil([&] { return occurrences(flowLog(), kActiveLogged) > before || client_process_->reap(); }))
        << diagnostics();
    ASSERT_FALSE(client_process_->reap()) << "the client ended" << diagnostics();
    // Exactly one more: the odd message was not itself taken for an Active_Meeting.
    EXPECT_EQ(occurrences(flowLog(), kActiveLogged), before + 1);
  }
  EXPECT_EQ(flowLog().find(kQuitLogged), std::string::npos) << "nothing made the client quit";
  EXPECT_EQ(peerControl("GET", "connections").size(), 1u) << "the link never dropped";
}

TEST_F(HostLinkBlackBoxTest, WaitingRoomAdmittedByTheServiceEntersTheMeeting) {
  startClient(meetingRecord(true));
  ASSERT_TRUE(waitForFlowLog(kWaitWindowShown)) << diagnostics();
  ASSERT_TRUE(waitForMeetingSockets(1)) << diagnostics();
  const json waiting = meetingSockets()[0];
  EXPECT_TRUE(waiting["raw_path"].get<std::string>().ends_with("&joinWaitingRoom=true")) << waiting["raw_path"];
  EXPECT_TRUE(waiting["violations"].empty()) << waiting["violations"].dump();
  // Checked before the admission is pushed, since the window is expected right after it.
  EXPECT_EQ(flowLog().find(kMeetingWindowShown), std::string::npos) << "no meeting window while waiting";

  // The targetAccountId is the accountId of the launch record, so the admission is addressed to
  // this client.
  const json admission = {{"command", "NOTIFY_WAITING_ROOM_ENTER_MEETING"},
                          {"data", {{"meetingId", "m-host-1"}, {"operatorAid", "acc-host-9"}, {"targetAccountId", kAccountId}}}};
  ASSERT_EQ(meeting_->call("POST", "ws/push", {{"message", admission}}).value("ok", false), true);

  // Waits for the last of the three steps, so that one reading of the log holds them all and their
  // positions can be compared.
  ASSERT_TRUE(waitForFlowLog(kMeetingWindowShown)) << diagnostics();
  const std::string log = flowLog();
  const size_t admitted = log.find(kAdmitted);
  ASSERT_NE(admitted, std::string::npos) << diagnostics();
  // A missing kEnteringMeeting gives npos, the largest value: this line would pass, but the next
  // one would fail, so the pair also proves that the step was logged.
  EXPECT_LT(admitted, log.find(kEnteringMeeting));
  EXPECT_LT(log.find(kEnteringMeeting), log.find(kMeetingWindowShown));
  // The waiting room's socket is at index 0 and the meeting's at index 1; the meeting's address
  // must come without the joinWaitingRoom parameter.
  ASSERT_TRUE(waitForMeetingSockets(2)) << "the meeting opens a socket of its own" << diagnostics();
  const json sockets = meetingSockets();
  const std::string meetingPath = sockets[1]["raw_path"];
  EXPECT_EQ(meetingPath.find("joinWaitingRoom"), std::string::npos) << meetingPath;
  EXPECT_TRUE(sockets[1]["violations"].empty()) << sockets[1]["violations"].dump();
  // The old socket may close some time after the new one opens, hence the polling. The check after
  // it makes sure that the client closed it and not the service.
  EXPECT_TRUE(pollUntil([&] { return meetingSockets()[0]["open"] == false; })) << "the waiting room let its socket go";
  EXPECT_EQ(meetingSockets()[0]["ended_by"], "client");
  EXPECT_FALSE(client_process_->reap()) << "admitted, the client runs on" << diagnostics();
  expectNoSecrets();
}

TEST_F(HostLinkBlackBoxTest, HostGoneWhileWaitingEndsTheClient) {
  startClient(meetingRecord(true));
  ASSERT_TRUE(waitForFlowLog(kWaitWindowShown)) << diagnostics();
  ASSERT_TRUE(waitForPeerConnection()) << diagnostics();
  ASSERT_TRUE(waitForFlowLog(kHostPidStored)) << diagnostics();
  // A stored id of -1 would mean the host was not recognised, and the kill below would then say
  // nothing about losing a known host.
  ASSERT_EQ(flowLog().find(std::string(kHostPidStored) + "-1"), std::string::npos) << "the host was found" << diagnostics();

  peer_->kill();
  ASSERT_TRUE(pollUntil([&] { return client_process_->reap(); })) << "the waiting room outlived its host" << diagnostics();
  const std::string log = flowLog();
  EXPECT_NE(log.find(kHostGone), std::string::npos) << diagnostics();
  // The waiting room has to close with the host-gone result before the client sets about killing
  // itself.
  EXPECT_LT(log.find(kEndedByHostGone), log.find(kKillingItself)) << diagnostics();
  // The waiting room's end must not be taken for an admission on the way out.
  EXPECT_EQ(log.find(kMeetingWindowShown), std::string::npos);
  const int status = *client_process_->status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ends through its own kill, status " << status;
  expectNoSecrets();
}

TEST_F(HostLinkBlackBoxTest, MeetingClientAnswersACommandPushedOverItsSocket) {
  // With joinWaitingRoom false the client goes straight to the meeting, so the meeting's socket is
  // the one at index 0.
  startClient(meetingRecord(false));
  ASSERT_TRUE(waitForFlowLog(kMeetingWindowShown)) << diagnostics();
  ASSERT_TRUE(waitForMeetingSockets(1)) << diagnostics();
  const json socket = meetingSockets()[0];
  EXPECT_EQ(socket["raw_path"].get<std::string>().find("joinWaitingRoom"), std::string::npos);
  EXPECT_TRUE(socket["violations"].empty()) << socket["violations"].dump();

  // A layout notice the command layer follows up with a query of its own.
  const json notice = {{"command", "NOTIFY_SET_SINGLE_GLOBAL_PERSPECTIVE_LAYOUT"},
                       {"data", {{"status", 1}, {"globalPerspectiveUserid", "u-7"}, {"operatorRole", 2}}}};
  ASSERT_EQ(meeting_->call("POST", "ws/push", {{"message", notice}}).value("ok", false), true);
  // Searches what the service recorded from the client on that socket. The empty default lets
  // messages without a "command" pass by instead of throwing.
  const auto asked = [&] {
    const json sockets = meetingSockets();
    for (const json& message : sockets[0]["messages"])
      if (message["json"].value("command", "") == "QUERY_MEETING_CUSTOM_LAYOUT") return true;
    return false;
  };
  // The query follows the notice in its own time, so the record is read until it turns up.
  EXPECT_TRUE(pollUntil(asked)) << meetingSockets().dump(2) << diagnostics();
  // Matches only the fixed start of the line. Received messages are logged, which makes the search
  // for secrets below worthwhile here too.
  EXPECT_NE(flowLog().find("[mac-websocket] 收到消息 - "), std::string::npos);
  EXPECT_FALSE(client_process_->reap());
  expectNoSecrets();
}

}  // namespace
