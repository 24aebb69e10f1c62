#include "tests/support/rtmp_dispatch_service.h"

#include <chrono>
#include <thread>

namespace testsupport {
namespace {

constexpr const char* kRtmpDispatchService = "rtc_signalling_service.py";
constexpr auto kDispatchPollInterval = std::chrono::milliseconds(10);

}  // namespace

std::unique_ptr<RtmpDispatchService> RtmpDispatchService::Start(const Settings& settings) {
  auto server = ReferenceServer::start(kRtmpDispatchService, {"--rtmp-token", settings.token, "--rtmp-app-key", settings.appKey,
                                                  "--rtmp-port", std::to_string(settings.rtmpPort)});
  return std::unique_ptr<RtmpDispatchService>(new RtmpDispatchService(std::move(server), settings));
}

RtmpDispatchService::RtmpDispatchService(std::unique_ptr<ReferenceServer> server, Settings settings)
    : server_(std::move(server)), settings_(std::move(settings)) {}

std::string RtmpDispatchService::DispatchUrl() const { return server_->baseUrl() + kPath; }

void RtmpDispatchService::Configure(const nlohmann::json& config) { server_->call("POST", "rtmp/config", config); }

void RtmpDispatchService::SetRtmpPort(int port) {
  settings_.rtmpPort = port;
  Configure({{"rtmp_port", port}});
}

void RtmpDispatchService::ExpectSignature(int kind, const std::map<std::string, std::string>& pairs) {
  const nlohmann::json signature = {{"kind", kind}, {"pairs", pairs}};
  Configure({{"signature", signature}});
  signature_ = signature;
}

void RtmpDispatchService::ExpectNoSignature() {
  signature_ = nullptr;
  Configure({{"signature", nullptr}});
}

void RtmpDispatchService::SetLenient(bool lenient) {
  lenient_ = lenient;
  Configure({{"lenient", lenient}});
}

void RtmpDispatchService::AddRule(nlohmann::json rule, int times) {
  if (times > 0) rule["times"] = times;
  Script(rule);
}

void RtmpDispatchService::ReplyText(const std::string& body, int times, int status) {
  AddRule({{"reply", {{"status", status}, {"text", body}}}}, times);
}

void RtmpDispatchService::ReplyJson(const nlohmann::json& value, int times, int status) {
  AddRule({{"reply", {{"status", status}, {"json", value}}}}, times);
}

void RtmpDispatchService::Hold(int times) { AddRule({{"hold", true}}, times); }

int RtmpDispatchService::Release(int count) {
  const nlohmann::json body = count > 0 ? nlohmann::json{{"count", count}} : nlohmann::json::object();
  return server_->call("POST", "rtmp/release", body).at("released").get<int>();
}

int RtmpDispatchService::HeldCount() { return server_->call("GET", "rtmp/held").at("held").get<int>(); }

void RtmpDispatchService::Script(const nlohmann::json& rule) { server_->call("POST", "rtmp/script", rule); }

void RtmpDispatchService::Reset() {
  server_->call("POST", "rtmp/reset", nlohmann::json::object());
  Configure({{"token", settings_.token},
             {"app_key", settings_.appKey},
             {"rtmp_port", settings_.rtmpPort},
             {"signature", signature_},
             {"lenient", lenient_}});
}

nlohmann::json RtmpDispatchService::Requests() { return server_->call("GET", "rtmp/requests"); }

bool RtmpDispatchService::WaitForRequests(size_t count, int boundMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (Requests().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kDispatchPollInterval);
  }
  return true;
}

std::string RtmpDispatchService::ExpectedRtmpUrl(const std::string& room, const std::string& stream) const {
  return "rtmp://127.0.0.1:" + std::to_string(settings_.rtmpPort) + "/live/" + room + "-" + stream;
}

}  // namespace testsupport
