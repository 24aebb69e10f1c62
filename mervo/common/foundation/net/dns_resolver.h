#pragma once

#include "mervo/common/foundation/base/status_code.h"
#include "mervo/common/foundation/net/endpoint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
class ThreadPool;
}

namespace mervo::net {

class EventLoop;

// Name lookup whose blocking part runs on a worker thread; results come back
// on the resolver's loop, so a loop thread never waits for the system resolver.
// A lookup that ends after the resolver is gone is dropped: its owner, and
// possibly the loop, no longer exist.
class DnsResolver : public std::enable_shared_from_this<DnsResolver> {
 public:
  using ResultCallback = std::function<void(bool success, const std::string& host, std::vector<std::string> ips)>;
  // One lookup: fills addresses (at most kMaxResults kept) and returns a
  // status code, 0 on success.
  using ResolveFunction = std::function<StatusCode(const std::string& host, std::vector<Endpoint>* addresses)>;

  static constexpr int kMaxResults = 8;
  static constexpr int kSharedPoolThreads = 2;
  static constexpr const char* kSharedPoolName = "DnsResolver";

  DnsResolver(EventLoop* loop, std::string dnsServer, ResolveFunction resolve = {},
              std::shared_ptr<ThreadPool> pool = {});
  ~DnsResolver();
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;

  void queryName(const std::string& host, ResultCallback callback);
  // The type does not change the lookup (both families are asked for).
  void queryNameWithType(const std::string& host, ResultCallback callback, int32_t type);

  // Blocks the calling thread; appends to the lists without clearing them.
  static void queryNameSync(const std::string& host, std::vector<std::string>& ipv4, std::vector<std::string>& ipv6);
  static void queryNameSync(const std::string& host, std::vector<std::string>& ipv4, std::vector<std::string>& ipv6,
                            const ResolveFunction& resolve);

  // getaddrinfo, both families, at most kMaxResults addresses.
  static StatusCode systemResolve(const std::string& host, std::vector<Endpoint>* addresses);
  static std::shared_ptr<ThreadPool> sharedPool();

  const std::string& dnsServer() const { return dnsServer_; }

 private:
  // False when the lookup itself failed; an answer may still be empty.
  static bool lookup(const std::string& host, const ResolveFunction& resolve, std::vector<std::string>* ips);

  // Shared with the lookups in flight; the hand-over to the loop and the
  // resolver's destruction exclude each other.
  struct Liveness {
    std::mutex mutex;
    bool alive = true;
  };

  EventLoop* const loop_;
  const std::string dnsServer_;
  const ResolveFunction resolve_;
  const std::shared_ptr<ThreadPool> pool_;
  const std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
};

}  // namespace mervo::net
