#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QWebSocket>

#include <unistd.h>

#include <cctype>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/reference_server.h"
#include "tests/support/rtc_http_service.h"

namespace testsupport {
namespace rtc_signalling_service_test {

using nlohmann::json;

constexpr const char* kServer = "rtc_signalling_service.py";
constexpr const char* kClientKey = "pR7tVw2KcN9xLb4MzQe6Hg==";
constexpr const char* kAcceptForClientKey = "GeG0hBEvHpCAprTMjvn0mSM57x8=";
constexpr const char* kRoom = "room-1";
// Only against a hang; never a measured duration.
constexpr int kSafetyLimitMs = 20000;

bool waitUntil(const std::function<bool()>& done) {
  QDeadlineTimer guard(kSafetyLimitMs);
  while (!done() && !guard.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) QThread::msleep(1);
  }
  return done();
}

// The upgrade request exactly as the client writes it.
std::string clientUpgrade(int port) {
  return "GET /crovik HTTP/1.1\r\n"
         "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Key: " + std::string(kClientKey) + "\r\n"
         "Sec-WebSocket-Version: 13\r\n"
         "\r\n";
}

// Sends a raw upgrade request; returns the reply's header block.
std::string rawUpgrade(int port, const std::string& request) {
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", static_cast<quint16>(port));
  if (!socket.waitForConnected(kSafetyLimitMs)) return {};
  socket.write(request.data(), static_cast<qint64>(request.size()));
  QByteArray reply;
  QDeadlineTimer guard(kSafetyLimitMs);
  while (!reply.contains("\r\n\r\n") && !guard.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
    if (socket.waitForReadyRead(static_cast<int>(guard.remainingTime()))) reply += socket.readAll();
  }
  reply += socket.readAll();
  return reply.toStdString();
}

// The same over TLS, trusting only the test's CA.
std::string tlsUpgrade(int port, const std::string& request, const std::filesystem::path& caCert) {
  QSslSocket socket;
  QSslConfiguration config = socket.sslConfiguration();
  config.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(caCert.string())));
  socket.setSslConfiguration(config);
  socket.connectToHostEncrypted("127.0.0.1", static_cast<quint16>(port));
  if (!socket.waitForEncrypted(kSafetyLimitMs)) return "no TLS: " + socket.errorString().toStdString();
  socket.write(request.data(), static_cast<qint64>(request.size()));
  QByteArray reply;
  QDeadlineTimer guard(kSafetyLimitMs);
  while (!reply.contains("\r\n\r\n") && !guard.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
    if (socket.waitForReadyRead(static_cast<int>(guard.remainingTime()))) reply += socket.readAll();
  }
  reply += socket.readAll();
  return reply.toStdString();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

json permission() {
  return {{"publish", {{"audio", true}, {"video", true}}},
          {"subscribe", {{"audio", true}, {"video", true}}},
          {"control", false}};
}

json loginParams(const std::string& user) {
  return {{"userId", user},
          {"type", 0},
          {"roomId", kRoom},
          {"appId", "app-1"},
          {"permission", permission()},
          {"userAgent",
           {{"sdk", {{"type", "mac"}, {"version", "1.0"}}},
            {"device", {{"osName", "linux"}, {"osVersion", "6"}, {"netType", "wifi"}}},
            {"capabilities",
             {{"isp", ""}, {"location", ""}, {"trikleIce", true}, {"secure", true}, {"secureType", "dtls"}}}}},
          {"userData", {{"nick", "小明"}}},
          {"protocol", "1.0"}};
}

json audioPublish(const std::string& streamId) {
  return {{"type", "forward"},
          {"streamId", streamId},
          {"media", {{"audio", {{"source", "mic"}, {"muted", false}, {"floor", false}}}}},
          {"sdp", "offer"}};
}

json audioSubscribe(const std::string& publisher, const std::string& streamId, const std::string& subscriptionId) {
  return {{"userId", publisher},
          {"subscriptionId", subscriptionId},
          {"media", {{"audio", {{"has", true}, {"streamId", streamId}}}, {"video", {{"has", false}}}}},
          {"sdp", "offer"}};
}

// One signalling link seen from the client's side: every text received is kept in arrival order.
class Peer {
 public:
  Peer(int port, std::string user, const std::string& query = {}) : user_(std::move(user)) {
    QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { inbox_.push_back(json::parse(text.toStdString(), nullptr, false)); });
    QObject::connect(&socket_, &QWebSocket::disconnected, [this] { disconnected_ = true; });
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/crovik" + (query.empty() ? "" : "?" + query);
    socket_.open(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    connected_ = waitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState || disconnected_; }) &&
                 !disconnected_;
  }

  bool connected() const { return connected_; }
  bool disconnected() const { return disconnected_; }
  bool waitForDisconnect() { return waitUntil([this] { return disconnected_; }); }

  void sendText(const std::string& text) { socket_.sendTextMessage(QString::fromStdString(text)); }

  // Sends a request as the client writes it and returns its id.
  std::string send(const std::string& method, const json& params) {
    const std::string id = user_ + "_1700000000000_" + std::to_string(++sequence_);
    sendText(json{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump());
    return id;
  }

  // The reply to a fresh request (the message carrying its id), or null when none came.
  json call(const std::string& method, const json& params) {
    return next([id = send(method, params)](const json& m) { return m.contains("id") && m["id"] == id; });
  }

  void ping() { sendText(R"({"jsonrpc":"2.0","method":"ping"})"); }

  // Takes the first message that matches out of the inbox, waiting for it if needed.
  json next(const std::function<bool(const json&)>& wanted) {
    std::optional<json> found;
    waitUntil([&] {
      if (found) return true;
      for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
        if (wanted(*it)) {
          found = *it;
          inbox_.erase(it);
          return true;
        }
      }
      return disconnected_;
    });
    return found.value_or(json());
  }

  json nextNotification(const std::string& method) {
    return next([method](const json& m) { return !m.contains("id") && m.value("method", "") == method; });
  }

  // The first message still in the inbox, waiting for one if needed.
  json first() {
    return next([](const json&) { return true; });
  }

 private:
  QWebSocket socket_;
  std::string user_;
  std::deque<json> inbox_;
  int sequence_ = 0;
  bool connected_ = false;
  bool disconnected_ = false;
};

bool isPong(const json& m) { return m == json{{"jsonrpc", "2.0"}, {"method", "pong"}}; }

class RtcSignallingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = ReferenceServer::start(kServer); }

  // Qt's WebSocket writes its own key and headers, which the upgrade check would refuse.
  std::unique_ptr<Peer> peer(const std::string& user) {
    server_->call("POST", "lenient", {{"upgrade", true}});
    auto result = std::make_unique<Peer>(server_->port(), user);
    EXPECT_TRUE(result->connected()) << user;
    return result;
  }

  std::unique_ptr<Peer> loggedIn(const std::string& user) {
    auto result = peer(user);
    EXPECT_TRUE(result->call("login", loginParams(user)).contains("result")) << user;
    return result;
  }

  std::unique_ptr<ReferenceServer> server_;
};

TEST_F(RtcSignallingServiceTest, UpgradeAsTheClientWritesItIsAccepted) {
  const std::string reply = rawUpgrade(server_->port(), clientUpgrade(server_->port()));

  EXPECT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;
  EXPECT_NE(reply.find(kAcceptForClientKey), std::string::npos) << reply;
  json record = server_->call("GET", "requests");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0]["violations"], json::array());
  EXPECT_EQ(record[0]["outcome"], 101);
}

TEST_F(RtcSignallingServiceTest, UpgradeIsCheckedAgainstTheClientsFormWithAnyFreshKey) {
  const std::string good = clientUpgrade(server_->port());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"another fresh key", replaced(good, kClientKey, "dGhlIHNhbXBsZSBub25jZQ=="), "101"},
      {"key of the wrong length", replaced(good, kClientKey, "c2hvcnQ="), "400"},
      {"key not base64", replaced(good, kClientKey, "not a base64 key!!!!!!!"), "400"},
      {"another version", replaced(good, "Version: 13", "Version: 8"), "400"},
      {"no upgrade header", replaced(good, "Upgrade: websocket\r\n", ""), "400"},
      {"an extra header", replaced(good, "Upgrade: websocket\r\n", "Upgrade: websocket\r\nOrigin: x\r\n"), "400"},
      {"headers out of order", replaced(replaced(good, host, ""), "Version: 13\r\n", "Version: 13\r\n" + host), "400"},
      {"host without port", replaced(good, host, "Host: 127.0.0.1\r\n"), "400"},
      {"another path", replaced(good, "GET /crovik", "GET /other"), "404"},
  };
  for (const Case& c : cases) {
    const std::string reply = rawUpgrade(server_->port(), c.request);
    EXPECT_EQ(reply.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.name << "\n" << reply;
  }
  for (const json& entry : server_->call("GET", "requests")) {
    if (entry["outcome"] == 400) {
      EXPECT_FALSE(entry["violations"].empty()) << entry.dump();
    }
  }
  EXPECT_EQ(server_->call("GET", "connections").size(), 1u) << "only the accepted upgrade opens a link";
}

// Percent-encoding of one query value: RFC 3986's unreserved characters stay.
std::string encoded(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

constexpr const char* kAppId = "app-1";
constexpr const char* kUserSig = "s1g+/=";

std::string withQuery(int port, const std::string& query) {
  return replaced(clientUpgrade(port), "GET /crovik ", "GET /crovik" + (query.empty() ? "" : "?" + query) + " ");
}

std::string bearerQuery(const std::string& user, const std::string& tail = {}) {
  return "roomNum=" + std::string(kRoom) + "&userId=" + encoded(user) + "&appKey=" + kAppId +
         "&Authorization=" + encoded(std::string("Bearer ") + kUserSig) + tail;
}

TEST_F(RtcSignallingServiceTest, UpgradeQueryIsCheckedAsTheClientBuildsItWithEachValueDecodedOnce) {
  const std::string bearer = "&Authorization=" + encoded(std::string("Bearer ") + kUserSig);
  const std::string lead = "roomNum=" + std::string(kRoom) + "&userId=u1&appKey=" + kAppId;
  const json signature = {{"kind", 1}, {"pairs", {{"b", "2"}, {"a", "1/"}}}};
  const json headerSignature = {{"kind", 0}, {"pairs", {{"b", "2"}, {"a", "1/"}}}};
  const json roomHeaders = {{"privateKey", "pk/1"}, {"location", "sh&a"}};
  struct Case {
    const char* name;
    json httpConfig;
    std::string query;
    const char* status;
    const char* violation;  // part of one recorded violation; empty: none
  };
  const Case cases[] = {
      {"the client's query with the bearer", {}, lead + bearer, "101", ""},
      {"a user id with & = # + and a blank, encoded on its own", {}, bearerQuery("u&x=1#f+ g"), "101", ""},
      {"the joined URL encoded as a whole: the user id's & and = split it", {},
       "roomNum=room-1&userId=u&x=1%23f%2B%20g&appKey=app-1" + bearer, "400", "query keys"},
      {"every value encoded twice", {},
       lead + "&Authorization=" + encoded(encoded(std::string("Bearer ") + kUserSig)), "401", "Authorization malformed"},
      {"another user signature", {}, lead + "&Authorization=" + encoded("Bearer other"), "401", "another user signature"},
      {"no query while a user signature is configured", {}, "", "401", "Authorization missing"},
      {"a + sent as itself", {}, lead + "&Authorization=Bearer%20s1g+%2F%3D", "400", "not percent-encoded"},
      {"keys out of order", {}, "userId=u1&roomNum=room-1&appKey=app-1" + bearer, "400", "query keys"},
      {"a room id with a full stop", {}, "roomNum=room.1&userId=u1&appKey=app-1" + bearer, "400", "roomNum"},
      {"a room id ending in a line feed", {}, "roomNum=room-1%0A&userId=u1&appKey=app-1" + bearer, "400", "roomNum"},
      {"another app id", {}, "roomNum=room-1&userId=u1&appKey=app-2" + bearer, "400", "appKey differs"},
      {"query signature entries in key order, no bearer", {{"signature", signature}}, lead + "&a=1%2F&b=2", "101", ""},
      {"header signature entries go to the query too", {{"signature", headerSignature}}, lead + "&a=1%2F&b=2", "101",
       ""},
      {"the bearer beside a custom signature", {{"signature", signature}}, lead + "&a=1%2F&b=2" + bearer, "400",
       "query keys"},
      {"signature entries not in key order", {{"signature", signature}}, lead + "&b=2&a=1%2F", "400", "query keys"},
      {"a signature entry of another value", {{"signature", signature}}, lead + "&a=1&b=2", "401",
       "signature entry a differs"},
      {"privateKey and location of the room, last", {{"room_headers", roomHeaders}},
       lead + bearer + "&privateKey=pk%2F1&location=sh%26a", "101", ""},
      {"the room's location left out", {{"room_headers", roomHeaders}}, lead + bearer + "&privateKey=pk%2F1", "400",
       "query keys"},
      {"a privateKey the room does not have", {}, lead + bearer + "&privateKey=pk", "400", "query keys"},
  };
  for (const Case& c : cases) {
    server_->call("POST", "reset");
    server_->call("POST", "http/config", json(c.httpConfig).is_null() ? json::object() : c.httpConfig);
    server_->call("POST", "http/config", {{"app_key", kAppId}});
    server_->call("POST", "upgrade", {{"user_sig", kUserSig}});

    const std::string reply = rawUpgrade(server_->port(), withQuery(server_->port(), c.query));

    EXPECT_EQ(reply.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.name << "\n" << reply;
    const json record = server_->call("GET", "requests");
    ASSERT_EQ(record.size(), 1u) << c.name;
    const json& violations = record[0]["violations"];
    if (*c.violation == '\0') {
      EXPECT_EQ(violations, json::array()) << c.name;
    } else {
      bool found = false;
      for (const json& v : violations) found = found || v.get<std::string>().find(c.violation) != std::string::npos;
      EXPECT_TRUE(found) << c.name << ": " << violations.dump();
    }
  }
}

TEST_F(RtcSignallingServiceTest, QueryIsRecordedDecodedAndNotCheckedWithoutAConfiguredSignature) {
  server_->call("POST", "http/config", {{"app_key", kAppId}});
  const std::string user = "u&x=1#f+ g/\xe5\xb0\x8f";
  ASSERT_EQ(rawUpgrade(server_->port(), withQuery(server_->port(), bearerQuery(user))).rfind("HTTP/1.1 101", 0), 0u);
  ASSERT_EQ(rawUpgrade(server_->port(), clientUpgrade(server_->port())).rfind("HTTP/1.1 101", 0), 0u)
      << "room-core tests dial a bare /crovik";
  ASSERT_EQ(rawUpgrade(server_->port(), withQuery(server_->port(), "token=abc")).rfind("HTTP/1.1 101", 0), 0u)
      << "media tests dial with a query of their own";

  const json record = server_->call("GET", "requests");
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[0]["query"]["userId"], user);
  EXPECT_EQ(record[0]["query"]["Authorization"], std::string("Bearer ") + kUserSig);
  EXPECT_EQ(record[0]["query_pairs"][0], (json{"roomNum", kRoom}));
  EXPECT_EQ(record[0]["tls"], false);
  for (const json& entry : record) EXPECT_EQ(entry["violations"], json::array()) << entry.dump();
}

// The upgrade alone cannot tell a user id decoded into another text: the
// login on that link names the user and room the client was given.
TEST_F(RtcSignallingServiceTest, LoginMustNameTheUserAndRoomOfTheCheckedUpgradeQuery) {
  struct Case {
    const char* name;
    std::string user;  // the login's
    std::string query;
    bool refused;
  };
  const std::string bearer = "&appKey=" + std::string(kAppId) + "&Authorization=" + encoded(std::string("Bearer ") + kUserSig);
  const Case cases[] = {
      {"a user id with & encoded once", "u&x", bearerQuery("u&x"), false},
      {"the user id encoded twice", "u&x", "roomNum=room-1&userId=" + encoded(encoded("u&x")) + bearer, true},
      {"a user id with % encoded once", "u%26x", bearerQuery("u%26x"), false},
      {"the login's room is not the query's", "u1", "roomNum=room-2&userId=u1" + bearer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->call("POST", "reset");
    server_->call("POST", "http/config", {{"app_key", kAppId}});
    server_->call("POST", "upgrade", {{"user_sig", kUserSig}});
    server_->call("POST", "lenient", {{"upgrade", true}});
    Peer client(server_->port(), c.user, c.query);
    ASSERT_TRUE(client.connected());

    const json reply = client.call("login", loginParams(c.user));

    EXPECT_EQ(reply.contains("error"), c.refused) << reply.dump();
    const std::string violations = server_->call("GET", "messages")[0]["violations"].dump();
    EXPECT_EQ(violations.find("is not the upgrade query's") != std::string::npos, c.refused) << violations;
  }
}

TEST(RtcSignallingServiceTlsTest, WssUpgradeWithTheConfiguredSignatureIsAcceptedAndPlainWsIsNot) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("rtc-upgrade-tls-" + std::to_string(::getpid()));
  const TestCa ca = makeTestCa(dir, {"IP:127.0.0.1"});
  auto server = ReferenceServer::start(kServer, {"--tls-cert", ca.serverCert.string(), "--tls-key",
                                                 ca.serverKey.string(), "--user-sig", kUserSig,
                                                 "--http-app-key", kAppId});
  const int port = server->port();

  const std::string overTls = tlsUpgrade(port, withQuery(port, bearerQuery("u1")), ca.caCert);
  const std::string plain = rawUpgrade(port, withQuery(port, bearerQuery("u1")));
  const std::string bare = tlsUpgrade(port, clientUpgrade(port), ca.caCert);

  EXPECT_EQ(overTls.rfind("HTTP/1.1 101", 0), 0u) << overTls;
  EXPECT_EQ(plain.rfind("HTTP/1.1 400", 0), 0u) << plain;
  EXPECT_EQ(bare.rfind("HTTP/1.1 401", 0), 0u) << "the option asks every upgrade for the signature\n" << bare;
  const json record = server->call("GET", "requests");
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[0]["tls"], true);
  EXPECT_EQ(record[0]["violations"], json::array());
  EXPECT_NE(record[1]["violations"].dump().find("plain ws"), std::string::npos) << record[1].dump();
  server.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(RtcSignallingServiceTest, PushedDropRemovesTheUserAndTellsTheOthers) {
  auto alice = loggedIn("alice");
  auto bob = loggedIn("bob");
  auto carol = loggedIn("carol");
  bob->call("publish", audioPublish("s-b"));

  server_->call("POST", "push", {{"roomId", kRoom}, {"userId", "bob"}, {"drop", "kicked"}});

  EXPECT_EQ(bob->nextNotification("drop"), (json{{"jsonrpc", "2.0"}, {"method", "drop"}, {"params", {{"cause", "kicked"}}}}));
  for (auto* other : {alice.get(), carol.get()}) {
    json removed = other->next([](const json& m) {
      return m.value("method", "") == "stream" && m["params"].value("type", "") == "remove";
    });
    EXPECT_EQ(removed["params"]["userId"], "bob");
    json left = other->next([](const json& m) {
      return m.value("method", "") == "participant" && m["params"].value("type", "") == "leave";
    });
    EXPECT_EQ(left["params"]["userId"], "bob") << "the stream goes first, then the user";
  }
  EXPECT_FALSE(bob->disconnected()) << "the link stays for the client to close";

  server_->call("POST", "push", {{"roomId", kRoom}, {"drop", "disbanded"}});
  EXPECT_EQ(alice->nextNotification("drop")["params"], (json{{"cause", "disbanded"}}));
  EXPECT_EQ(carol->nextNotification("drop")["params"], (json{{"cause", "disbanded"}}));
  EXPECT_EQ(server_->call("GET", "rooms"), json::array()) << "a disbanded room is gone";
}

TEST_F(RtcSignallingServiceTest, LoginAnswersTheRoomRecordAndTellsTheOthers) {
  auto alice = peer("alice");
  json first = alice->call("login", loginParams("alice"));
  auto bob = peer("bob");
  json second = bob->call("login", loginParams("bob"));

  ASSERT_TRUE(first.contains("result")) << first.dump();
  ASSERT_TRUE(second.contains("result")) << second.dump();
  EXPECT_EQ(first["jsonrpc"], "2.0");
  const json& room = second["result"]["room"];
  EXPECT_EQ(room["roomId"], kRoom);
  EXPECT_EQ(room["participants"], (json::array({{{"userId", "alice"}, {"userData", {{"nick", "小明"}}}},
                                                 {{"userId", "bob"}, {"userData", {{"nick", "小明"}}}}})));
  EXPECT_EQ(room["streams"], json::array());
  EXPECT_FALSE(second["result"]["roomUniqueId"].get<std::string>().empty());
  EXPECT_EQ(second["result"]["roomUniqueId"], first["result"]["roomUniqueId"]) << "one room, one unique id";
  EXPECT_EQ(second["result"]["sessionTimeout"], false);

  EXPECT_EQ(alice->nextNotification("participant")["params"],
            (json{{"type", "join"}, {"userId", "bob"}, {"userData", {{"nick", "小明"}}}}));
  bob->ping();
  EXPECT_TRUE(isPong(bob->first())) << "bob hears nothing of his own join";
}

TEST_F(RtcSignallingServiceTest, MembersSeeEachOthersStreamsComeAndGo) {
  auto alice = loggedIn("alice");
  auto bob = loggedIn("bob");
  alice->nextNotification("participant");

  json published = alice->call("publish", audioPublish("s-1"));
  ASSERT_TRUE(published.contains("result")) << published.dump();
  EXPECT_EQ(published["result"]["streamId"], "s-1");
  EXPECT_TRUE(published["result"]["sdp"].is_string());
  EXPECT_EQ(bob->nextNotification("stream")["params"],
            (json{{"type", "add"},
                  {"userId", "alice"},
                  {"streamId", "s-1"},
                  {"data",
                   {{"type", "forward"},
                    {"media", {{"info", {{"audio", {{"source", "mic"}, {"muted", false}, {"floor", false}}}}}}}}}}));

  auto carol = loggedIn("carol");
  alice->nextNotification("participant");
  json subscribed = carol->call("subscribe", audioSubscribe("alice", "s-1", "sub-1"));
  EXPECT_EQ(subscribed["result"]["subscriptionId"], "sub-1") << subscribed.dump();
  EXPECT_TRUE(subscribed["result"]["sdp"].is_string());

  EXPECT_TRUE(alice->call("unpublish", {{"id", "s-1"}}).contains("result"));
  EXPECT_EQ(bob->nextNotification("stream")["params"],
            (json{{"type", "remove"}, {"userId", "alice"}, {"streamId", "s-1"}}));
  EXPECT_TRUE(alice->call("logout", nullptr).contains("result"));
  json leave = bob->next([](const json& m) {
    return m.value("method", "") == "participant" && m["params"]["type"] == "leave";
  });
  EXPECT_EQ(leave["params"], (json{{"type", "leave"}, {"userId", "alice"}, {"reason", 0}}));

  alice->ping();
  json afterAll = alice->first();
  EXPECT_TRUE(isPong(afterAll)) << "alice hears nothing of her own streams: " << afterAll.dump();
  for (const json& entry : server_->call("GET", "messages")) {
    EXPECT_EQ(entry["violations"], json::array()) << "requests written as the client writes them pass: " << entry.dump();
  }
}

TEST_F(RtcSignallingServiceTest, AStreamGivenByControlIsAnnouncedSubscribableAndRemovedByTheLogout) {
  auto alice = loggedIn("alice");
  auto bob = loggedIn("bob");
  alice->nextNotification("participant");
  json stream = audioPublish("s-9");
  stream.erase("sdp");

  EXPECT_THROW(server_->call("POST", "stream", {{"roomId", kRoom}, {"userId", "nobody"}, {"stream", stream}}),
               std::runtime_error) << "only a participant has streams";
  EXPECT_THROW(server_->call("POST", "stream", {{"roomId", kRoom}, {"userId", "alice"}, {"stream", {{"streamId", 1}}}}),
               std::runtime_error) << "a stream is checked as a publish";
  server_->call("POST", "stream", {{"roomId", kRoom}, {"userId", "alice"}, {"stream", stream}});
  EXPECT_EQ(bob->nextNotification("stream")["params"],
            (json{{"type", "add"},
                  {"userId", "alice"},
                  {"streamId", "s-9"},
                  {"data",
                   {{"type", "forward"},
                    {"media", {{"info", {{"audio", {{"source", "mic"}, {"muted", false}, {"floor", false}}}}}}}}}}));
  json subscribed = bob->call("subscribe", audioSubscribe("alice", "s-9", "sub-9"));
  EXPECT_EQ(subscribed["result"]["subscriptionId"], "sub-9") << subscribed.dump();
  EXPECT_TRUE(subscribed["result"]["sdp"].is_string());

  EXPECT_TRUE(alice->call("logout", nullptr).contains("result"));
  EXPECT_EQ(bob->nextNotification("stream")["params"],
            (json{{"type", "remove"}, {"userId", "alice"}, {"streamId", "s-9"}}));
}

TEST_F(RtcSignallingServiceTest, MuteOfOwnStreamReachesTheOthersAsStreamUpdate) {
  auto alice = loggedIn("alice");
  auto bob = loggedIn("bob");
  alice->call("publish", audioPublish("s-1"));
  bob->nextNotification("stream");

  EXPECT_TRUE(alice->call("controlCommand", {{"type", "mute"}, {"streamId", "s-1"}, {"member", "alice"}})
                  .contains("result"));

  EXPECT_EQ(bob->nextNotification("stream")["params"],
            (json{{"type", "update"},
                  {"userId", "alice"},
                  {"streamId", "s-1"},
                  {"data", {{"liveStatus", {{"audio", {{"muted", true}, {"floor", false}, {"paused", false}}}}}}}}));
}

TEST_F(RtcSignallingServiceTest, ControlAndCommandMethodsAnswerForWhatTheRoomHas) {
  struct Case {
    const char* name;
    const char* method;
    json params;
    std::optional<int> errorCode;
  };
  const json layers = json::array({{{"rid", "h"}, {"maxWidth", 1280}, {"maxHeight", 720}}});
  const Case cases[] = {
      {"simulcast of an own stream", "publishControl",
       {{"type", "simulcast"}, {"streamId", "s-1"}, {"simulcast", layers}}, std::nullopt},
      {"simulcast of an unknown stream", "publishControl",
       {{"type", "simulcast"}, {"streamId", "nope"}, {"simulcast", layers}}, -32602},
      {"layer choice of a subscription", "subscribeControl",
       {{"subscriptionId", "sub-1"}, {"type", "simulcast"}, {"rid", "l"}}, std::nullopt},
      {"layer choice of an unknown subscription", "subscribeControl",
       {{"subscriptionId", "nope"}, {"type", "simulcast"}, {"rid", "l"}}, -32602},
      {"permission switch", "switchPermission", {{"permission", permission()}}, std::nullopt},
      {"floor command", "controlCommand", {{"type", "floor"}, {"streamId", "s-1"}, {"member", "bob"}}, std::nullopt},
      {"kick command without stream id", "controlCommand", {{"type", "kick"}, {"member", "bob"}}, std::nullopt},
      {"subscribe to a stream the room lacks", "subscribe", audioSubscribe("alice", "nope", "sub-2"), -90001},
      {"unsubscribe", "unsubscribe", {{"id", "sub-1"}}, std::nullopt},
      {"unsubscribe twice", "unsubscribe", {{"id", "sub-1"}}, -32602},
      {"unpublish of an unknown stream", "unpublish", {{"id", "nope"}}, -32602},
  };
  auto alice = loggedIn("alice");
  alice->call("publish", audioPublish("s-1"));
  alice->call("subscribe", audioSubscribe("alice", "s-1", "sub-1"));
  for (const Case& c : cases) {
    json reply = alice->call(c.method, c.params);

    if (c.errorCode) {
      EXPECT_EQ(reply["error"]["code"], *c.errorCode) << c.name << ": " << reply.dump();
    } else {
      EXPECT_EQ(reply["result"], json::object()) << c.name << ": " << reply.dump();
    }
  }
  for (const json& entry : server_->call("GET", "messages")) {
    EXPECT_EQ(entry["violations"], json::array()) << entry.dump();
  }
}

TEST_F(RtcSignallingServiceTest, SecondLoginOfTheSameUserDropsTheFirstLink) {
  auto first = loggedIn("alice");
  auto second = loggedIn("alice");

  EXPECT_EQ(first->nextNotification("drop")["params"], (json{{"cause", "repeatlogin"}}));
  EXPECT_EQ(server_->call("GET", "rooms")[0]["participants"].size(), 1u);
}

TEST_F(RtcSignallingServiceTest, LoginReplyListsTheStreamsAlreadyPublished) {
  auto alice = loggedIn("alice");
  alice->call("publish", audioPublish("s-1"));
  auto bob = peer("bob");

  json streams = bob->call("login", loginParams("bob"))["result"]["room"]["streams"];

  EXPECT_EQ(streams, (json::array({{{"streamId", "s-1"},
                                    {"userId", "alice"},
                                    {"type", "forward"},
                                    {"info",
                                     {{"audio",
                                       {{"source", "mic"}, {"muted", false}, {"floor", false}, {"paused", false}}}}}}})));
}

TEST_F(RtcSignallingServiceTest, ScriptedErrorCodeComesBackAsTheJsonRpcError) {
  struct Case {
    const char* name;
    const char* method;
    int code;
  };
  const Case cases[] = {
      {"login refused", "login", -60002},         {"login retried by the client", "login", -30002},
      {"relogin retried", "relogin", -30000},      {"publish final", "publish", -60014},
      {"publish retried", "publish", -90002},      {"subscribe final", "subscribe", -60012},
      {"subscribe retried", "subscribe", -90001},
  };
  auto alice = loggedIn("alice");
  const json paramsFor = {{"login", loginParams("alice")},
                          {"relogin", loginParams("alice")},
                          {"publish", audioPublish("s-2")},
                          {"subscribe", audioSubscribe("alice", "s-2", "sub-1")}};
  for (const Case& c : cases) {
    server_->script({{"method", c.method}, {"times", 1}, {"error", {{"code", c.code}}}});

    json reply = alice->call(c.method, paramsFor[c.method]);

    ASSERT_TRUE(reply.contains("error")) << c.name << ": " << reply.dump();
    EXPECT_FALSE(reply.contains("result")) << c.name;
    EXPECT_EQ(reply["jsonrpc"], "2.0") << c.name;
    EXPECT_EQ(reply["error"]["code"], c.code) << c.name;
    EXPECT_TRUE(reply["error"]["message"].is_string()) << c.name;
    EXPECT_TRUE(alice->call(c.method, paramsFor[c.method]).contains("result")) << c.name << ": one use only";
  }
  EXPECT_EQ(server_->call("GET", "scripts"), json::array());
}

TEST_F(RtcSignallingServiceTest, PingIsAnsweredWithPongUnlessSilent) {
  auto alice = peer("alice");
  alice->ping();
  EXPECT_TRUE(isPong(alice->first()));

  server_->call("POST", "silent", {{"silent", true}});
  alice->ping();
  alice->send("login", loginParams("alice"));
  ASSERT_TRUE(waitUntil([this] {
    return server_->call("GET", "connections")[0]["pings"] == 2 && server_->call("GET", "messages").size() == 1;
  })) << "the server got both while silent";
  server_->call("POST", "silent", {{"silent", false}});
  alice->ping();

  EXPECT_TRUE(isPong(alice->first())) << "neither the silent ping nor the silent login got an answer";
  json link = server_->call("GET", "connections")[0];
  EXPECT_EQ(link["pings"], 3);
  EXPECT_EQ(link["pongs"], 2);
  EXPECT_EQ(server_->call("GET", "messages")[0]["outcome"], "silent");
}

TEST_F(RtcSignallingServiceTest, MalformedJsonRpcGetsTheJsonRpcError) {
  struct Case {
    const char* name;
    std::string text;
    int code;
    json id;
  };
  const Case cases[] = {
      {"not JSON", "{\"jsonrpc\":", -32700, nullptr},
      {"not an object", "[1,2]", -32600, nullptr},
      {"wrong version", R"({"id":"x_1_1","jsonrpc":"1.0","method":"login","params":{}})", -32600, "x_1_1"},
      {"id not a string", R"({"id":7,"jsonrpc":"2.0","method":"login","params":{}})", -32600, nullptr},
      {"unknown method", R"({"id":"x_1_2","jsonrpc":"2.0","method":"fly","params":{}})", -32601, "x_1_2"},
      {"params of the wrong shape", R"({"id":"x_1_3","jsonrpc":"2.0","method":"unpublish","params":{"id":5}})",
       -32602, "x_1_3"},
      {"request before login", R"({"id":"x_1_4","jsonrpc":"2.0","method":"unpublish","params":{"id":"s"}})",
       -32600, "x_1_4"},
  };
  auto peerLink = peer("x");
  for (const Case& c : cases) {
    peerLink->sendText(c.text);

    json reply = peerLink->first();

    ASSERT_TRUE(reply.contains("error")) << c.name << ": " << reply.dump();
    EXPECT_EQ(reply["jsonrpc"], "2.0") << c.name;
    EXPECT_EQ(reply["error"]["code"], c.code) << c.name;
    EXPECT_EQ(reply["id"], c.id) << c.name;
  }
}

TEST_F(RtcSignallingServiceTest, ControlPushesNotificationsAndDropsLinks) {
  auto alice = loggedIn("alice");
  auto bob = loggedIn("bob");

  server_->call("POST", "push", {{"userId", "bob"}, {"method", "drop"}, {"params", {{"cause", "kicked"}}}});
  server_->call("POST", "push",
                {{"roomId", kRoom},
                 {"method", "permission"},
                 {"params", {{"userId", "carol"}, {"control", true}}}});

  EXPECT_EQ(bob->nextNotification("drop"), (json{{"jsonrpc", "2.0"}, {"method", "drop"}, {"params", {{"cause", "kicked"}}}}));
  EXPECT_EQ(bob->nextNotification("permission")["params"], (json{{"userId", "carol"}, {"control", true}}));
  EXPECT_EQ(alice->nextNotification("permission")["params"], (json{{"userId", "carol"}, {"control", true}}));

  server_->call("POST", "drop", {{"userId", "bob"}});
  EXPECT_TRUE(bob->waitForDisconnect());
  server_->script({{"method", "publish"}, {"drop", true}});
  alice->send("publish", audioPublish("s-1"));
  EXPECT_TRUE(alice->waitForDisconnect()) << "a scripted drop ends the link instead of answering";
}

TEST_F(RtcSignallingServiceTest, ReloginKeepsTheSessionUntilItExpires) {
  auto alice = loggedIn("alice");
  auto bob = loggedIn("bob");
  bob->call("publish", audioPublish("s-b"));
  server_->call("POST", "drop", {{"userId", "bob"}});
  ASSERT_TRUE(bob->waitForDisconnect());

  auto again = peer("bob");
  json kept = again->call("relogin", loginParams("bob"));
  EXPECT_EQ(kept["result"]["sessionTimeout"], false) << kept.dump();
  EXPECT_EQ(kept["result"]["room"]["streams"].size(), 1u) << "the session's streams outlive the link";

  server_->call("POST", "expire", {{"roomId", kRoom}, {"userId", "bob"}});
  json expired = again->call("relogin", loginParams("bob"));
  EXPECT_EQ(expired["result"]["sessionTimeout"], true) << expired.dump();
  EXPECT_EQ(expired["result"]["room"]["streams"], json::array());
  json heard = json::array();
  for (int i = 0; i < 5; ++i) {
    json m = alice->next([](const json& n) { return !n.contains("id"); });
    heard.push_back(m.value("method", "") + " " + m.value("params", json::object()).value("type", ""));
  }
  EXPECT_EQ(heard, (json{"participant join", "stream add", "stream remove", "participant leave", "participant join"}))
      << "a lost link alone tells alice nothing; the expiry removes bob's stream, then bob; the relogin brings him back";
}

}  // namespace rtc_signalling_service_test
}  // namespace testsupport
