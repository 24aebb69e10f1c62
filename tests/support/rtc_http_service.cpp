#include "tests/support/rtc_http_service.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace testsupport {
namespace {

constexpr const char* kService = "rtc_signalling_service.py";

std::string quotedPath(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

TestCa makeTestCa(const std::filesystem::path& dir, const std::vector<std::string>& subjectAltNames) {
  std::filesystem::create_directories(dir);
  TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  std::string sans;
  for (const std::string& name : subjectAltNames) sans += (sans.empty() ? "" : ",") + name;
  const std::filesystem::path caKey = dir / "ca.key";
  const std::filesystem::path csr = dir / "server.csr";
  const std::filesystem::path ext = dir / "server.ext";
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=corandel-test-ca -keyout " + quotedPath(caKey) +
      " -out " + quotedPath(ca.caCert) + " >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -subj /CN=rtc-test -keyout " +
      quotedPath(ca.serverKey) + " -out " + quotedPath(csr) + " >/dev/null 2>&1 && printf 'subjectAltName=%s\\n' '" + sans +
      "' > " + quotedPath(ext) + " && openssl x509 -req -in " + quotedPath(csr) + " -CA " + quotedPath(ca.caCert) + " -CAkey " +
      quotedPath(caKey) + " -CAcreateserial -days 2 -extfile " + quotedPath(ext) + " -out " + quotedPath(ca.serverCert) +
      " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make the test CA in " + dir.string());
  return ca;
}

std::unique_ptr<RtcHttpService> RtcHttpService::Start(const Settings& settings) {
  std::vector<std::string> args = {"--http-token", settings.token, "--http-app-key", settings.appKey};
  for (const std::string& address : settings.listen) {
    args.push_back("--listen");
    args.push_back(address);
  }
  if (!settings.tlsCert.empty()) {
    args.insert(args.end(), {"--tls-cert", settings.tlsCert.string(), "--tls-key", settings.tlsKey.string()});
  }
  if (!settings.uploadDir.empty()) args.insert(args.end(), {"--upload-dir", settings.uploadDir.string()});
  if (!settings.userSig.empty()) args.insert(args.end(), {"--user-sig", settings.userSig});
  auto server = ReferenceServer::start(kService, args);
  return std::unique_ptr<RtcHttpService>(new RtcHttpService(std::move(server), settings));
}

RtcHttpService::RtcHttpService(std::unique_ptr<ReferenceServer> server, Settings settings)
    : server_(std::move(server)), settings_(std::move(settings)) {}

std::string RtcHttpService::BaseUrl(const std::string& address) const {
  std::string host = !address.empty() ? address : settings_.listen.empty() ? "127.0.0.1" : settings_.listen.front();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return (settings_.tlsCert.empty() ? "http://" : "https://") + host + ":" + std::to_string(Port());
}

void RtcHttpService::Configure(const nlohmann::json& config) { server_->call("POST", "http/config", config); }

void RtcHttpService::ExpectSignature(int kind, const std::map<std::string, std::string>& pairs) {
  Configure({{"signature", {{"kind", kind}, {"pairs", pairs}}}});
}

void RtcHttpService::Script(const nlohmann::json& rule) { server_->call("POST", "http/script", rule); }

int RtcHttpService::Release(int count) {
  const nlohmann::json body = count > 0 ? nlohmann::json{{"count", count}} : nlohmann::json::object();
  return server_->call("POST", "http/release", body).at("released").get<int>();
}

int RtcHttpService::HeldCount() { return server_->call("GET", "http/held").at("held").get<int>(); }

void RtcHttpService::Reset() { server_->call("POST", "http/reset", nlohmann::json::object()); }

nlohmann::json RtcHttpService::Requests() { return server_->call("GET", "http/requests"); }

nlohmann::json RtcHttpService::Uploads() { return server_->call("GET", "http/uploads"); }

UploadServiceHome::Folder::Folder(std::filesystem::path where) : path(std::move(where)) {
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path / "home");
}

UploadServiceHome::Folder::~Folder() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

namespace {
RtcHttpService::Settings uploadSettings(const TestCa& ca, const std::filesystem::path& dir, const std::string& token,
                                        const std::string& appKey) {
  RtcHttpService::Settings settings;
  settings.token = token;
  settings.appKey = appKey;
  settings.tlsCert = ca.serverCert;
  settings.tlsKey = ca.serverKey;
  settings.uploadDir = dir / "stored";
  return settings;
}
}  // namespace

UploadServiceHome::UploadServiceHome(std::filesystem::path folder, const std::string& token,
                                     const std::string& appKey)
    : folder_(std::move(folder)),
      ca_(makeTestCa(folder_.path, {"IP:127.0.0.1"})),
      cert_("SSL_CERT_FILE", ca_.caCert),
      home_("HOME", (folder_.path / "home").string()),
      service_(RtcHttpService::Start(uploadSettings(ca_, folder_.path, token, appKey))) {}

}  // namespace testsupport
