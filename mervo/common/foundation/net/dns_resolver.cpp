/*
 * Resolves host names with getaddrinfo, either on a pool thread with the answer posted to an event
 * loop, or directly in the calling thread. A callback query copies what it needs into a pool task;
 * the task runs the lookup and passes the list to the loop, where the user's callback runs. The
 * task and the resolver share a liveness record, whose mutex keeps destruction and the hand-over
 * from a worker apart. Failed and empty lookups both reach the callback as success == false with
 * an empty list.
 */
#include "mervo/common/foundation/net/dns_resolver.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/thread_pool.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

// Lines of this class carry its own name as sender, not the file's.
#undef MERVO_LOG_FILE_SENDER
#define MERVO_LOG_FILE_SENDER "DnsResolver"

namespace mervo::net {

namespace {

// getaddrinfo failures other than a system error map to the generic failure.
StatusCode statusFromGai(int gaiError) {
  // errno holds the cause only for EAI_SYSTEM, and only until another call changes it, so this
  // must run straight after getaddrinfo.
  if (gaiError == EAI_SYSTEM) return statusFromErrno(errno);
  return kStatusUnknown;
}

}  // namespace

// The shared pool is created only if some resolver is built without a pool of its own, because
// sharedPool is called in that branch alone.
DnsResolver::DnsResolver(EventLoop* loop, std::string dnsServer, ResolveFunction resolve,
                         std::shared_ptr<ThreadPool> pool)
    : loop_(loop),
      dnsServer_(std::move(dnsServer)),
      resolve_(resolve ? std::move(resolve) : ResolveFunction(&DnsResolver::systemResolve)),
      pool_(pool ? std::move(pool) : sharedPool()) {}

// Waits for a worker that is just handing over its answer; a worker that takes the lock later
// finds alive false and drops its answer. The record itself outlives the resolver through the
// tasks' references.
DnsResolver::~DnsResolver() {
  std::lock_guard<std::mutex> lock(liveness_->mutex);
  liveness_->alive = false;
}

std::shared_ptr<ThreadPool> DnsResolver::sharedPool() {
  // Initialisation of a function-local static is thread-safe and happens once, so the threads are
  // started before any caller sees the pool.
  static const std::shared_ptr<ThreadPool> pool = [] {
    auto created = std::make_shared<ThreadPool>(kSharedPoolName);
    created->start(kSharedPoolThreads);
    return created;
  }();
  return pool;
}

StatusCode DnsResolver::systemResolve(const std::string& host, std::vector<Endpoint>* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would return the same address once per type and use up the
  // result limit with duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) return statusFromGai(rc);
  // The limit counts the entries already in the list; entries of other families are skipped and do
  // not count.
  for (addrinfo* entry = result; entry != nullptr && static_cast<int>(addresses->size()) < kMaxResults;
       entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      addresses->push_back(Endpoint(*entry->ai_addr));
    }
  }
  ::freeaddrinfo(result);
  return kStatusSuccess;
}

bool DnsResolver::lookup(const std::string& host, const ResolveFunction& resolve, std::vector<std::string>* ips) {
  std::vector<Endpoint> addresses;
  addresses.reserve(kMaxResults);
  const StatusCode status = resolve(host, &addresses);
  if (status != kStatusSuccess) {
    MERVO_NET_LOG_WARN("DnsResolver::queryName pj_getaddrinfo error: %d", status);
    return false;
  }
  // A supplied resolve function need not respect the limit, so it is applied again here: ten
  // addresses become the first eight.
  if (static_cast<int>(addresses.size()) > kMaxResults) addresses.resize(kMaxResults);
  for (const Endpoint& address : addresses) ips->push_back(address.toIp(true));
  return true;
}

void DnsResolver::queryName(const std::string& host, ResultCallback callback) {
  queryNameWithType(host, std::move(callback), 0);
}

void DnsResolver::queryNameWithType(const std::string& host, ResultCallback callback, int32_t /*type*/) {
  MERVO_NET_LOG_INFO("DnsResolver::queryName start");
  MERVO_NET_LOG_INFO("DnsResolver::queryName %s", host.c_str());
  EventLoop* loop = loop_;
  // std::function copies its target, so the callback is kept behind a shared pointer: the copies
  // of deliver in the task and in the refusal path below all refer to one callback.
  auto shared = std::make_shared<ResultCallback>(std::move(callback));
  auto deliver = [loop, host, shared](std::vector<std::string> ips) {
    // Taken before the list is moved into the loop task.
    const bool success = !ips.empty();
    loop->runInLoop([success, host, ips = std::move(ips), shared]() mutable {
      if (*shared) (*shared)(success, host, std::move(ips));
    });
  };
  // Captures copies and the liveness record but not this, since the resolver may be destroyed
  // while the lookup runs. deliver is copied too, because it is still needed if the pool refuses
  // the task.
  auto task = [loop, resolve = resolve_, host, deliver, liveness = liveness_] {
    std::vector<std::string> ips;
    // A failed lookup has said so in its warning; only an answer is listed.
    if (lookup(host, resolve, &ips)) {
      MERVO_NET_LOG_INFO("get ips by pj_getaddrinfo ");
      for (const std::string& ip : ips) MERVO_NET_LOG_INFO(" %s", ip.c_str());
      if (ips.empty()) MERVO_NET_LOG_INFO("DnsResolver::queryNameWithType local file find empty");
    }
    // Remembered now because ips is moved away before the closing log line.
    const bool found = !ips.empty();
    if (loop->isInLoopThread()) {
      // A pool without threads ran the lookup inside queryName: the resolver
      // is there, and the callback runs at once, so no lock around it.
      deliver(std::move(ips));
    } else {
      // From a worker, runInLoop only queues, so the callback never runs
      // (nor destroys the resolver) under this lock.
      std::lock_guard<std::mutex> lock(liveness->mutex);
      if (!liveness->alive) return;
      deliver(std::move(ips));
    }
    if (found) MERVO_NET_LOG_INFO("DnsResolver::queryName end (by pj_getaddrinfo)");
  };
  // A stopped pool refuses the task; the caller still hears of the failure.
  if (!pool_->run(std::move(task))) {
    MERVO_NET_LOG_ERROR("DnsResolver::queryName worker pool refused the lookup");
    // Goes through the loop like any answer, so the callback sees success == false and no
    // addresses.
    deliver({});
  }
}

void DnsResolver::queryNameSync(const std::string& host, std::vector<std::string>& ipv4,
                                std::vector<std::string>& ipv6) {
  queryNameSync(host, ipv4, ipv6, &DnsResolver::systemResolve);
}

// On failure both lists stay as they were. The result limit is applied here as well, before the
// split, so it covers both families together.
void DnsResolver::queryNameSync(const std::string& host, std::vector<std::string>& ipv4,
                                std::vector<std::string>& ipv6, const ResolveFunction& resolve) {
  MERVO_NET_LOG_INFO("DnsResolver::queryNameSync %s", host.c_str());
  std::vector<Endpoint> addresses;
  const StatusCode status = resolve(host, &addresses);
  if (status != kStatusSuccess) {
    MERVO_NET_LOG_WARN("DnsResolver::queryName pj_getaddrinfo error: %d", status);
    return;
  }
  if (static_cast<int>(addresses.size()) > kMaxResults) addresses.resize(kMaxResults);
  // The lists may hold earlier entries. The old sizes mark where this lookup's own begin, so a
  // list that held one entry is logged from index 1.
  const size_t v4Before = ipv4.size();
  const size_t v6Before = ipv6.size();
  for (const Endpoint& address : addresses) {
    if (address.family() == AF_INET) {
      ipv4.push_back(address.toIp(false));
    } else if (address.family() == AF_INET6) {
      ipv6.push_back(address.toIp(true));
    }
  }
  MERVO_NET_LOG_INFO("get ipv4  by pj_getaddrinfo ");
  for (size_t i = v4Before; i < ipv4.size(); ++i) MERVO_NET_LOG_INFO(" %s", ipv4[i].c_str());
  MERVO_NET_LOG_INFO("get ipv6  by pj_getaddrinfo ");
  for (size_t i = v6Before; i < ipv6.size(); ++i) MERVO_NET_LOG_INFO(" %s", ipv6[i].c_str());
  if (ipv4.size() == v4Before && ipv6.size() == v6Before) {
    MERVO_NET_LOG_INFO("DnsResolver::queryName local file find empty");
  } else {
    MERVO_NET_LOG_INFO("DnsResolver::queryName end (by pj_getaddrinfo)");
  }
}

}  // namespace mervo::net
