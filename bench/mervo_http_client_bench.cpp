// The SDK's HTTP client against bare cpp-httplib: configuration GETs to an
// in-process cpp-httplib server on loopback, one client object (and so one
// connection) per request on both sides, as the SDK makes one per request.
// Both sides send the same headers and read the same reply; ours also
// checks its envelope and writes its log lines (formatted and masked, then
// dropped, so the console does not time the run).

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr char kHttpGet[] = "http get per client (req/s)";
constexpr char kPath[] = "/api/v1/app/config/get";
constexpr char kQuery[] = "appId=bench-app&model=PC";
constexpr char kReply[] =
    R"({"code":200,"data":{"hardEncode":true,"hardDecode":true,"enableLog":true,"logPeriod":60},"tip":"ok"})";
constexpr int kRounds = 8;
constexpr int kBatch = 50;

// The figure is a rate, so the target is a lower bound: at least 0.90 of the reference.
const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(40, kHttpGet, "httplib", ">= 0.90");
  return true;
}();

void dropLine(int, const char*, int) {}

// Answers each GET of kPath with the same reply and counts it, so the benchmark can check the
// clients' totals against the server's.
class ConfigServer {
 public:
  ConfigServer() {
    server_.Get(kPath, [this](const httplib::Request&, httplib::Response& response) {
      // Handlers run on the server's worker threads, so the counter is atomic.
      ++served_;
      response.set_content(kReply, "application/json");
    });
    // Binding here, before the thread starts, makes the port known to the constructor;
    // listen_after_bind then blocks in its own thread until stop().
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ConfigServer() {
    // Must come before the join, which would otherwise wait for a listen call that does not
    // return.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  long served() const { return served_.load(); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<long> served_{0};
};

void BM_HttpGetPerClient(benchmark::State& state) {
  const mervo::XlogFunc savedWriter = mervo::logGetWriter();
  mervo::logSetWriter(&dropLine);
  // Created before the bench thread is pinned, because on Linux the server's threads would inherit
  // that single CPU.
  ConfigServer server;
  const mervo_bench::PinnedScope feeder(mervo_bench::kFeederCpu);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + kPath;
  const std::string target = std::string(kPath) + "?" + kQuery;
  // The body expected from our client is the envelope's data object alone, with its keys in
  // alphabetical order, unlike in kReply. Change the two together.
  const std::string data = R"({"enableLog":true,"hardDecode":true,"hardEncode":true,"logPeriod":60})";
  long oursDone = 0;
  long referenceDone = 0;

  const auto ours = [&] {
    mervo::NqRTCHttplib client(url, "user", "room", 2);
    client.SetAuthentication("bench-token", "bench-app");
    std::string body;
    std::string error;
    const bool ok = client.get(url, kQuery, body, error) && body == data;
    oursDone += ok ? 1 : 0;
    return ok;
  };
  const auto reference = [&] {
    // Built inside the timed call, so each request pays for its own connection, as on our side.
    httplib::Client client("127.0.0.1", server.port());
    client.set_connection_timeout(2, 0);
    const httplib::Headers headers = {{"Content-Type", "application/json; charset=utf-8"},
                                      {"appKey", "bench-app"},
                                      {"x-requested-with", "XMLHttpRequest"},
                                      {"Authorization", "Bearer bench-token"}};
    const httplib::Result result = client.Get(target.c_str(), headers);
    const bool ok = result && result->status == 200 && result->body == kReply;
    referenceDone += ok ? 1 : 0;
    return ok;
  };
  // Both callables have the same shape, so swapping them would still compile but exchange the two
  // results. The reference comes first.
  const mervo_bench::AlternatingBatches times =
      mervo_bench::TimeBatchesInAlternatingOrder(state, kRounds, kBatch, reference, ours);
  // Restored before the checks, so the early returns below leave the writer as it was found.
  mervo::logSetWriter(savedWriter);
  if (!times.ok) {
    mervo_bench::DifferentWork(state, kHttpGet, "a request failed");
    return;
  }
  // Besides equal replies, the server's count must match the sum: with 400 good replies a side it
  // must have served 800, so a hidden retry would show.
  if (!mervo_bench::SameWork(state, kHttpGet,
                             {{"replies", static_cast<double>(oursDone), static_cast<double>(referenceDone)},
                              {"requests served", static_cast<double>(oursDone + referenceDone),
                               static_cast<double>(server.served())}})) {
    return;
  }
  // Nanoseconds per request turned into requests per second: 250,000 ns give 4000 req/s.
  const double oursRate = 1e9 / times.ours_ns;
  const double referenceRate = 1e9 / times.reference_ns;
  mervo_bench::FigureTable::instance().addOurs(kHttpGet, oursRate);
  mervo_bench::FigureTable::instance().addReference(kHttpGet, referenceRate);
  state.counters["mervo req/s"] = oursRate;
  state.counters["httplib req/s"] = referenceRate;
}
// One iteration is enough, since the alternating rounds take place inside the timing helper.
BENCHMARK(BM_HttpGetPerClient)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

}  // namespace
