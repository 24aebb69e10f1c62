#pragma once

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/mervo_sdk/include/mervo_custom_signature.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace httplib {
class ClientImpl;
class SSLClient;
}  // namespace httplib

namespace mervo {

// A query name or value: letters, digits and "-", "_", "." and "~" stay
// (RFC 3986's unreserved set), every other byte becomes %XX. Each value is
// encoded on its own before the query is joined, so "&" and "=" inside an
// id stay inside it; a joined URL is never encoded again.
std::string percentEncode(std::string_view value);
// Appends "name=value", both encoded, behind "?" or "&" as the URL needs.
void appendQueryEntry(std::string& url, std::string_view name, std::string_view value);
// A URL fit for a log line: everything behind "?" masked, since the query
// can carry signature entries.
std::string maskUrlQuery(const std::string& url);

// The SDK's HTTP(S) client: one instance per request, built, used and
// dropped on the caller's thread; only cancel may come from another.
class NqRTCHttplib : Noncopyable {
 public:
  static constexpr int32_t kDefaultPort = 80;
  static constexpr int32_t kDefaultSecurePort = 443;
  static constexpr int32_t kLibraryReadTimeoutSeconds = 5;
  // An HTTPS URL without a port reads with a shorter bound.
  static constexpr int32_t kSecureDefaultPortReadTimeoutSeconds = 1;
  static constexpr int32_t kGoodStatus = 200;
  static constexpr int32_t kGoodCode = 200;
  static constexpr int32_t kNoCode = -100;
  // Replies are short JSON texts: a longer body ends the request, a deeper
  // one is refused before anything recursive reads it.
  static constexpr size_t kMaxBodyBytes = 1024 * 1024;
  static constexpr size_t kMaxJsonDepth = 64;
  // Error texts quote at most this much of a reply body.
  static constexpr size_t kMaxErrorBodyBytes = 1024;
  // A signature is a short JSON text: a longer reported length is refused
  // before any buffer is made for it.
  static constexpr uint32_t kMaxSignatureBytes = 64 * 1024;

  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  // The client the constructor chose for its URL.
  struct ClientSettings {
    bool secure = false;
    std::string host;
    int32_t port = 0;
    int32_t connectTimeoutSeconds = 0;
    int32_t readTimeoutSeconds = 0;
  };

  // Scheme, host and port from the URL; the room's cached headers are copied
  // in. userId is not used.
  NqRTCHttplib(const std::string& url, const std::string& userId, const std::string& roomId, int32_t timeoutSeconds);
  // No client: only for parseUrl and the envelope checks; a request on it
  // fails as one without a reply.
  NqRTCHttplib();
  // A plain client for the server; no URL, no host override, no room headers.
  NqRTCHttplib(const std::string& domain, int32_t port, int32_t timeoutSeconds);
  ~NqRTCHttplib();

  // 0, or -1 when the URL is not http(s) or its authority is malformed
  // (a port outside 1-65535 included).
  static int32_t parseUrl(const std::string& url, std::string& host, int32_t& port);

  // Adds or replaces one request header. Names and values that hold line
  // breaks or NUL are refused: they would split the request.
  void setHeader(const std::string& name, const std::string& value);
  void storeFlag(bool flag);
  bool loadFlag(bool& flag) const;
  void SetAuthentication(const std::string& token, const std::string& appKey);

  // GET of the URL's path (query included), `query` appended behind "?"
  // when not empty. The body of any reply comes back; true only for a reply
  // that passes parseResponse. No reply: false, "http request has timeout!";
  // a body beyond kMaxBodyBytes: false, "http reply body is too large!".
  bool get(const std::string& url, const std::string& query, std::string& body, std::string& error);

  // Multipart POST of one part "file" (application/zip) to the URL's path,
  // with the upload headers; results as for get.
  bool postFile(const std::string& fileName, const std::string& url, const std::string& content, std::string& body,
                std::string& error);

  // The headers of a get and of a postFile, in the order they are added.
  HeaderList buildJsonHeaders() const;
  HeaderList buildUploadHeaders() const;
  const ClientSettings& clientSettings() const { return settings_; }
  const std::string& tip() const { return tip_; }
  int32_t lastCode() const { return last_code_; }

  // Safe from any thread: ends a get in flight on its socket (a connect
  // still in progress runs to its time-out) and makes later gets fail at
  // once, as a get without a reply does.
  void cancel();

  // The service's envelope check ("code", "data", "tip").
  bool parseResponse(int32_t status, std::string& body, std::string& error);
  // The same envelope on a body alone: "data" into out on "code" 200, else
  // a "parase error: ..." text there. Always 0.
  int32_t parseResponseBody(const std::string& body, std::string& out);

  // The application's signature for a room and user, from the process-wide
  // cache; the outputs change only on success.
  static void getCustomSignature(const std::string& roomId, const std::string& userId,
                                 std::map<std::string, std::string>& entries, int32_t& authType);
  static int32_t setSignatureCallback(const std::string& roomId, const std::string& userId,
                                      MERVOCustomeSignatureCallback* callback);
  static void setRoomHeaders(const std::string& roomId, const std::map<std::string, std::string>& headers);
  static void getRoomHeaders(const std::string& roomId, std::map<std::string, std::string>& headers);
  // For a server address resolved from a domain name: the domain for the
  // "Host" header and the certificate's name.
  static void setDomainForAddress(const std::string& address, const std::string& domain);

 private:
  HeaderList buildHeaders(bool json) const;

  ClientSettings settings_;
  std::string domain_;
  int32_t port_ = kDefaultPort;
  std::shared_ptr<httplib::ClientImpl> client_;
  std::shared_ptr<httplib::SSLClient> secure_client_;
  std::atomic<bool> custom_signature_flag_{false};
  std::atomic<bool> cancelled_{false};
  int32_t last_code_ = kNoCode;
  std::string tip_;
  std::string host_override_;
  std::string token_;
  std::string app_key_;
  std::string url_;
  std::map<std::string, std::string> extra_headers_;
  int32_t url_port_ = 0;
  std::string url_host_;
  bool https_ = false;
};

// The process-wide table of the application's signature callbacks per room
// and user, and of extra request headers per room.
class NqRTCSignatureCache : Noncopyable {
 public:
  static NqRTCSignatureCache& instance();

  void setCallback(const std::string& roomId, const std::string& userId, MERVOCustomeSignatureCallback* callback);
  void getCustomSignature(const std::string& roomId, const std::string& userId,
                          std::map<std::string, std::string>& entries, int32_t& authType);
  void setRoomHeaders(const std::string& roomId, const std::map<std::string, std::string>& headers);
  void getRoomHeaders(const std::string& roomId, std::map<std::string, std::string>& headers);

  // Tests start from an empty cache.
  void clearForTesting();

 private:
  NqRTCSignatureCache() = default;

  std::mutex callback_mutex_;
  std::unordered_map<std::string, std::map<std::string, MERVOCustomeSignatureCallback*>> callbacks_;
  std::mutex header_mutex_;
  std::unordered_map<std::string, std::map<std::string, std::string>> room_headers_;
};

}  // namespace mervo
