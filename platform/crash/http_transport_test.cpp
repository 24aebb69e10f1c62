/*
 * Tests HttpTransport over real loopback connections, with the collector script answering plain
 * HTTP and an in-process TLS server answering https. Each test builds its address from a port
 * known only once the server is up, sends one event, then compares the boolean result with what
 * the server recorded. In the TLS cases the order matters: the server creates its certificate, the
 * trust file is pointed at it or at nothing, the event is sent, and the server thread is joined
 * before its recorded request is read.
 */
#include "platform/crash/transport.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace platform::crash {
namespace {

using json = nlohmann::json;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr int kCertDays = 1;

std::string validEvent() {
  return json({{"event_id", "00112233445566778899aabbccddeeff"},
               {"timestamp", "2024-05-06T06:03:09.000Z"},
               {"level", "warning"},
               {"platform", "native"},
               {"message", {{"formatted", "time cost @total:[level:FAST]"}}}})
      .dump();
}

TEST(HttpTransportTest, CollectorStoresEventWithKeyFromAddress) {
  auto collector = testsupport::ReferenceServer::start("crash_collector.py", {"--key", kKey, "--project", "3"});
  // The key and project are taken from the address alone, so the path and key checked below show
  // that the transport derived them from it.
  const auto dsn = Dsn::parse("http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(collector->port()) + "/3");
  ASSERT_TRUE(dsn);

  HttpTransport transport;
  EXPECT_TRUE(transport.send(*dsn, validEvent()));

  const json requests = collector->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/3/store/");
  EXPECT_EQ(requests[0]["violations"], json::array());
  EXPECT_EQ(requests[0]["json"]["message"]["formatted"], "time cost @total:[level:FAST]");
  EXPECT_EQ(requests[0]["auth"]["key"], kKey);
}

TEST(HttpTransportTest, RefusedEventReportsFailure) {
  auto collector = testsupport::ReferenceServer::start("crash_collector.py", {"--key", kKey});
  // The address carries a key other than the one the collector was started with. The collector
  // still records the request, with outcome 400, and send() must turn that answer into false.
  const auto dsn = Dsn::parse("http://otherkey@127.0.0.1:" + std::to_string(collector->port()) + "/3");
  ASSERT_TRUE(dsn);
  HttpTransport transport;
  EXPECT_FALSE(transport.send(*dsn, validEvent()));
  EXPECT_EQ(collector->requests().at(0)["outcome"], 400);
}

TEST(HttpTransportTest, NoListenerReportsFailure) {
  // Port 9 (discard) has no listener on loopback in the test environment.
  const auto dsn = Dsn::parse("http://k@127.0.0.1:9/3");
  HttpTransport transport;
  EXPECT_FALSE(transport.send(*dsn, validEvent()));
}

// A one-connection TLS server on loopback with a self-signed certificate for 127.0.0.1.
class TlsServer {
 public:
  // Everything serveOne() uses is ready before the thread starts. The socket is already listening
  // by then, so a client that connects before accept() runs waits in the backlog instead of being
  // refused.
  TlsServer() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    cert_ = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 60L * 60 * 24 * kCertDays);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, which makes the certificate its own root: trusting
    // this one file is enough to complete the chain.
    X509_set_issuer_name(cert_, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    // A client that connects by IP address is matched against this entry. The host "localhost"
    // matches neither it nor the common name, and the name mismatch case depends on that.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert_, san, -1);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_EXTENSION_free(san);
    // The signature covers all the fields set above, so signing has to come last.
    X509_sign(cert_, key_, EVP_sha256());

    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);

    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel for a free one; getsockname
    // below reads back which port it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serveOne(); });
  }
  // Shutting the listener down wakes a thread still blocked in accept, so the join ends even if no
  // client ever connected. The descriptor and the TLS context are released only after the join
  // because serveOne() uses both.
  ~TlsServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  int port() const { return port_; }
  // Writes the certificate as PEM; pointing SSL_CERT_FILE at it makes the client trust it.
  void writeCertificate(const std::string& path) const {
    FILE* out = std::fopen(path.c_str(), "w");
    PEM_write_X509(out, cert_);
    std::fclose(out);
  }
  // Stops accepting and answers what the one connection sent.
  std::string finishAndTakeRequest() {
    ::shutdown(listener_, SHUT_RDWR);
    // Already joined when finishAndTakeRequest() ran before the destructor; joining a second time
    // would throw.
    if (thread_.joinable()) thread_.join();
    // The server thread is the only writer of request_ and has ended by now, so no lock is needed.
    return request_;
  }

 private:
  void serveOne() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    // Accept fails when the listener is shut down before a client arrives; request_ then stays
    // empty.
    if (fd < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate breaks off the handshake, so nothing is read and
    // request_ stays empty. The refused cases rely on this.
    if (SSL_accept(ssl) == 1) {
      char buffer[4096];
      size_t got = 0;
      // Stops at the blank line that ends the headers, or when the client closes. The body may be
      // cut short, which is enough for a test that looks only at the request line.
      while (request_.find("\r\n\r\n") == std::string::npos && SSL_read_ex(ssl, buffer, sizeof buffer, &got) == 1) {
        request_.append(buffer, got);
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      size_t written = 0;
      SSL_write_ex(ssl, reply.data(), reply.size(), &written);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

// Points the client's trust store at one file for the test's duration.
class TrustedCertificateFile {
 public:
  explicit TrustedCertificateFile(const TlsServer* server) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) previous_ = old;
    if (server) {
      path_ = dir_.path().toStdString() + "/trusted.pem";
      server->writeCertificate(path_);
    } else {
      // This file is never created, so the self-signed certificate has no root to chain to.
      path_ = dir_.path().toStdString() + "/none.pem";
    }
    ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  ~TrustedCertificateFile() {
    if (previous_.empty()) {
      ::unsetenv("SSL_CERT_FILE");
    } else {
      ::setenv("SSL_CERT_FILE", previous_.c_str(), 1);
    }
  }

 private:
  // Removed with its contents after the destructor body has restored the variable.
  QTemporaryDir dir_;
  std::string path_;
  std::string previous_;
};

struct TlsCase {
  const char* name;
  bool trustServer;
  const char* host;  // the address's host; the certificate names 127.0.0.1
  // Expected both as the result of send() and as whether the request reached the server.
  bool delivered;
};

class HttpsTransport : public ::testing::TestWithParam<TlsCase> {};

TEST_P(HttpsTransport, VerifiesChainAndName) {
  const TlsCase& c = GetParam();
  TlsServer server;
  // Must exist before send() so that the variable is in place when the client verifies the server.
  TrustedCertificateFile trust(c.trustServer ? &server : nullptr);
  const auto dsn = Dsn::parse(std::string("https://") + kKey + "@" + c.host + ":" + std::to_string(server.port()) + "/3");
  ASSERT_TRUE(dsn);

  HttpTransport transport;
  EXPECT_EQ(transport.send(*dsn, validEvent()), c.delivered);
  const std::string request = server.finishAndTakeRequest();
  // rfind with position 0 tests for a prefix. In the refused cases the request is empty, so the
  // left side is false and equals delivered.
  EXPECT_EQ(request.rfind("POST /api/3/store/ HTTP/1.1\r\n", 0) == 0, c.delivered) << request;
}

// The third case trusts the certificate and changes only the host, so the chain is good and the
// name check alone can refuse it.
INSTANTIATE_TEST_SUITE_P(Table, HttpsTransport,
                         ::testing::Values(TlsCase{"TrustedCertificateDelivers", true, "127.0.0.1", true},
                                           TlsCase{"UntrustedCertificateIsRefused", false, "127.0.0.1", false},
                                           TlsCase{"NameMismatchIsRefused", true, "localhost", false}),
                         [](const ::testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform::crash
