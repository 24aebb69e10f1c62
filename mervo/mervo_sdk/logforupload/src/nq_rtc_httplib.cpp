/*
 * Sends GET requests and zip uploads over http or https and reduces the JSON reply to a payload or
 * an error text. An object made from a URL parses it, picks one of two clients and copies the
 * headers stored for its room; get and postFile then build the header list, send, and pass the
 * reply to parseResponse. cancel may come from another thread and works through an atomic flag
 * plus a stop of the client's socket. Two process-wide stores, the address-to-domain table and the
 * signature cache, are guarded by their own mutexes. The URL constructor reads domains and room
 * headers once, so both must be set before the object is made.
 */
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace mervo {

namespace {

constexpr char kSchemeSeparator[] = "://";
constexpr char kJsonContentType[] = "application/json; charset=utf-8";
constexpr char kRequestedWith[] = "XMLHttpRequest";
constexpr char kTimeoutError[] = "http request has timeout!";
constexpr char kTooLargeError[] = "http reply body is too large!";
constexpr char kUploadContentType[] = "application/zip";
constexpr char kUploadPartName[] = "file";
constexpr uint32_t kMaxPort = 65535;
// Five digits keep the value at 99,999 or less, so readPort's arithmetic cannot overflow.
constexpr size_t kMaxPortDigits = 5;
// A signature config whose authType still has this value is refused by getCustomSignature.
constexpr int32_t kNoAuthType = -1;

// Header values that may appear in clear in a log line.
bool isPlainLogHeader(const std::string& name) {
  // Header names are compared without regard to case, as HTTP does. A name not listed here is
  // logged with its value masked, so new headers are hidden by default.
  return strcasecmp(name.c_str(), "Content-Type") == 0 || strcasecmp(name.c_str(), "x-requested-with") == 0 ||
         strcasecmp(name.c_str(), "Host") == 0;
}


// Writes port only on success, so a caller's earlier value survives bad input. "8080" is read as
// 8, 80, 808, 8080; an empty text, "0", "65536", "80a" and a text of six digits are refused.
bool readPort(std::string_view text, int32_t& port) {
  if (text.empty() || text.size() > kMaxPortDigits) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > kMaxPort) return false;
  port = static_cast<int32_t>(value);
  return true;
}

// Path and query of a URL: behind "://", from the first "/" on. A URL with
// nothing behind its authority asks for the root.
std::string requestPath(const std::string& url) {
  std::string_view rest(url);
  const size_t scheme = rest.find(kSchemeSeparator);
  if (scheme != std::string_view::npos) rest.remove_prefix(scheme + std::strlen(kSchemeSeparator));
  const size_t slash = rest.find('/');
  return slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
}

// A JSON number as a whole 32-bit number; out of range reads as the nearest bound.
int32_t wholeNumber(const nlohmann::json& number) {
  // Both bounds are exact as doubles, so after the clamp the cast cannot overflow: 5,000,000,000
  // becomes 2,147,483,647, and 7.9 is cut to 7.
  constexpr double kLow = static_cast<double>(std::numeric_limits<int32_t>::min());
  constexpr double kHigh = static_cast<double>(std::numeric_limits<int32_t>::max());
  double value = 0;
  // Unsigned has to be tested first, because the library's is_number_integer is true for unsigned
  // numbers too, and a value above the signed 64-bit range would come out negative.
  if (number.is_number_unsigned()) {
    value = static_cast<double>(number.get<uint64_t>());
  } else if (number.is_number_integer()) {
    value = static_cast<double>(number.get<int64_t>());
  } else {
    value = number.get<double>();
  }
  // A NaN passes through clamp unchanged, and casting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(value, kLow, kHigh));
}

// A text's length as "%.*s" takes it; a log line is cut far below the bound.
int printLength(std::string_view text) {
  // The precision argument of "%.*s" must be an int, while a size is wider. Views need this form
  // because they do not end in a zero byte.
  return static_cast<int>(std::min<size_t>(text.size(), std::numeric_limits<int>::max()));
}

bool isHeaderSafe(const std::string& text) {
  // A carriage return or line feed would end the header line and turn the rest of the text into
  // further headers. The explicit length 3 keeps the zero byte in the set; without it the string
  // would stop after "\r\n".
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::mutex& domainMutex() {
  // Allocated once and never freed, so threads still running while the process exits do not meet a
  // destroyed mutex. The language makes the first call safe from several threads.
  static auto* mutex = new std::mutex;
  return *mutex;
}
// Hands out a bare reference, so a caller must hold domainMutex for as long as it uses the table.
std::unordered_map<std::string, std::string>& domainTable() {
  static auto* table = new std::unordered_map<std::string, std::string>;
  return *table;
}

// A reply body as error texts quote it: cut short and masked, since the
// texts reach log lines.
std::string bodyForError(const std::string& body) {
  return maskSecretText(std::string_view(body).substr(0, NqRTCHttplib::kMaxErrorBodyBytes));
}

// A JSON parser's message as error texts quote it, its quoted input masked.
std::string parserMessageForError(const std::string& message) { return maskJsonParseError(message); }

void logHeaders(const httplib::Headers& headers) {
  size_t length = 0;
  // Sums an upper bound: both the value and the mask are counted though only one is written, plus
  // two spaces. The text then grows without reallocating.
  for (const auto& [name, value] : headers) length += name.size() + value.size() + kLogMask.size() + 2;
  std::string text;
  text.reserve(length);
  for (const auto& [name, value] : headers) {
    text += name;
    text += ' ';
    if (isPlainLogHeader(name)) {
      text += value;
    } else {
      text += kLogMask;
    }
    text += ' ';
  }
  MERVO_LOG_INFO("Head content is : %s", text.c_str());
}

bool isUnreserved(unsigned char c) {
  // The ranges are written out because isalnum depends on the locale. These are the characters
  // that a URL may carry unescaped in any position.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

std::string percentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Where char is signed, a byte such as 0xC3 is negative, and the shift below would index
    // before the start of kHex. As unsigned it gives "%C3"; likewise "a b" gives "a%20b".
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Cuts at the first '?', since query values can hold secrets: "/a?t=1" becomes "/a?" and the mask.
// A URL without a query comes back unchanged.
std::string maskUrlQuery(const std::string& url) {
  const size_t query = url.find('?');
  if (query == std::string::npos) return url;
  return url.substr(0, query + 1) + std::string(kLogMask);
}

// Starting from "/a", two calls give "/a?x=1" and then "/a?x=1&y=2". Name and value must be passed
// raw: a text that is already encoded would have its '%' turned into "%25".
void appendQueryEntry(std::string& url, std::string_view name, std::string_view value) {
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += percentEncode(name);
  url += '=';
  url += percentEncode(value);
}

NqRTCHttplib::NqRTCHttplib(const std::string& url, const std::string& /*userId*/, const std::string& roomId,
                           int32_t timeoutSeconds)
    : url_(url), https_(url.rfind("https:", 0) == 0) {
  // Leaves url_port_ unchanged when the URL names no port. The code below takes 0 to mean that and
  // falls back to a default port.
  parseUrl(url_, url_host_, url_port_);
  MERVO_LOG_INFO("NqRTCHttplib: the input domain is : %s , port is : %d, timeout: %d", url_host_.c_str(),
                 static_cast<int>(url_port_), timeoutSeconds);

  std::string domain;
  {
    std::lock_guard<std::mutex> lock(domainMutex());
    // The key is the host as parseUrl leaves it, so an IPv6 address must have been registered
    // without its brackets.
    const auto found = domainTable().find(url_host_);
    if (found != domainTable().end()) domain = found->second;
  }
  // When the URL names a bare address, the server still needs the domain to pick its site, so it
  // goes into the Host header. The port is added only if the URL gave one: "a.example" with 8443
  // becomes "a.example:8443".
  if (!domain.empty()) host_override_ = url_port_ != 0 ? domain + ":" + std::to_string(url_port_) : domain;

  settings_.secure = https_;
  settings_.host = domain.empty() ? url_host_ : domain;
  settings_.connectTimeoutSeconds = timeoutSeconds;
  if (https_) {
    settings_.port = url_port_ != 0 ? url_port_ : kDefaultSecurePort;
    // The read timeout depends on the port: an explicit one, even if equal to the default, gets
    // the library's value, and a URL without one gets the value for the default secure port.
    settings_.readTimeoutSeconds = url_port_ != 0 ? kLibraryReadTimeoutSeconds : kSecureDefaultPortReadTimeoutSeconds;
    // The certificate is checked against the domain when the URL names an
    // address resolved from one: the client is made for the domain and
    // connects to the address.
    secure_client_ = std::make_shared<httplib::SSLClient>(settings_.host, settings_.port);
    if (!domain.empty()) secure_client_->set_hostname_addr_map({{domain, url_host_}});
    secure_client_->enable_server_certificate_verification(true);
    secure_client_->set_connection_timeout(timeoutSeconds, 0);
    secure_client_->set_read_timeout(settings_.readTimeoutSeconds, 0);
  } else {
    // Plain http has no certificate to match, so the client is made for the address itself and
    // only the Host header names the domain. This overwrites the domain set above, so that
    // settings_ shows what is really connected to.
    settings_.host = url_host_;
    settings_.port = url_port_ != 0 ? url_port_ : kDefaultPort;
    settings_.readTimeoutSeconds = kLibraryReadTimeoutSeconds;
    client_ = std::make_shared<httplib::ClientImpl>(url_host_, settings_.port);
    client_->set_connection_timeout(timeoutSeconds, 0);
    client_->set_read_timeout(kLibraryReadTimeoutSeconds, 0);
  }

  std::map<std::string, std::string> roomHeaders;
  getRoomHeaders(roomId, roomHeaders);
  // Goes through setHeader so that the room's headers pass the same line break check as the
  // others.
  for (const auto& [name, value] : roomHeaders) setHeader(name, value);
}

// Makes no client, so get and postFile end with the timeout error, while the reply parsers and the
// cache calls work as usual.
NqRTCHttplib::NqRTCHttplib() = default;

// Takes host and port as they are: no URL parsing, no domain lookup and no room headers.
NqRTCHttplib::NqRTCHttplib(const std::string& domain, int32_t port, int32_t timeoutSeconds)
    : domain_(domain), port_(port) {
  settings_.host = domain;
  settings_.port = port;
  settings_.connectTimeoutSeconds = timeoutSeconds;
  // Only recorded, not set on the client, which keeps the library's own read timeout.
  settings_.readTimeoutSeconds = kLibraryReadTimeoutSeconds;
  client_ = std::make_shared<httplib::ClientImpl>(domain, port);
  client_->set_connection_timeout(timeoutSeconds, 0);
}

NqRTCHttplib::~NqRTCHttplib() = default;

int32_t NqRTCHttplib::parseUrl(const std::string& url, std::string& host, int32_t& port) {
  if (url.rfind("http", 0) != 0) {
    MERVO_LOG_ERROR("url scheme error, not http or https!");
    return -1;
  }
  const std::string_view whole(url);
  const size_t scheme = whole.find(kSchemeSeparator);
  // Without "://" the authority starts behind "http" (the rest of the scheme
  // word included); the request then fails at connect time.
  const std::string_view rest = scheme == std::string_view::npos
                                    ? whole.substr(std::strlen("http"))
                                    : whole.substr(scheme + std::strlen(kSchemeSeparator));
  // If there is no slash, find returns npos and substr takes the whole rest.
  const std::string_view authority = rest.substr(0, rest.find('/'));
  MERVO_LOG_INFO("url_withoutscheme %.*s", printLength(authority), authority.data());

  if (authority.find('[') == std::string_view::npos) {
    const size_t colon = authority.find(':');
    // One colon separates a port. Two or more without brackets can only belong to an IPv6 address,
    // where a port could not be told apart from the last group.
    if (colon == std::string_view::npos || authority.find(':', colon + 1) != std::string_view::npos) {
      host.assign(authority);  // no port, or a bare IPv6 address
      return 0;
    }
    // The port is read before the host is written: host may be url itself.
    const bool portRead = readPort(authority.substr(colon + 1), port);
    host.assign(authority.substr(0, colon));
    if (!portRead) {
      MERVO_LOG_ERROR("port is invalid");
      return -1;
    }
    return 0;
  }
  const size_t open = authority.find('[');
  const size_t close = authority.find(']', open);
  if (close == std::string_view::npos) {
    MERVO_LOG_ERROR("ipv6 not contain ], invalid format!");
    return -1;
  }
  // The last colon marks a port only if it lies behind the bracket. In "[::1]" nothing follows the
  // bracket, so there is no port to read; in "[::1]x" the last colon is inside, and the text is
  // refused as a bad port.
  const size_t colon = authority.rfind(':');
  const bool portRead =
      close + 1 >= authority.size() || (colon > close && readPort(authority.substr(colon + 1), port));
  host.assign(authority.substr(open + 1, close - open - 1));
  if (!portRead) {
    MERVO_LOG_ERROR("port is invalid");
    return -1;
  }
  return 0;
}

void NqRTCHttplib::setHeader(const std::string& name, const std::string& value) {
  // Every entry of extra_headers_ is checked here, which is why buildHeaders adds them without a
  // second look. An empty value is allowed.
  if (name.empty() || !isHeaderSafe(name) || !isHeaderSafe(value)) {
    MERVO_LOG_ERROR("refused a request header that holds a line break");
    return;
  }
  // A second call with the same name replaces the first value.
  extra_headers_[name] = value;
}

// The flag says that the extra headers carry a custom signature in place of the token;
// buildHeaders acts on it. The release here pairs with the acquire on reading, so a thread that
// sees the flag also sees what was written before it.
void NqRTCHttplib::storeFlag(bool flag) { custom_signature_flag_.store(flag, std::memory_order_release); }

bool NqRTCHttplib::loadFlag(bool& flag) const {
  // The value is handed back twice, through the argument and as the result. The result is the
  // flag, not a sign of success.
  flag = custom_signature_flag_.load(std::memory_order_acquire);
  return flag;
}

void NqRTCHttplib::SetAuthentication(const std::string& token, const std::string& appKey) {
  MERVO_LOG_INFO("SetAuthentication token: %s, SetAuthentication appkey: %s", std::string(kLogMask).c_str(),
                 std::string(kLogMask).c_str());
  // Stored unchecked; buildHeaders leaves out a token or key that holds a line break. No lock
  // guards these members, so set them before a request starts on another thread.
  token_ = token;
  app_key_ = appKey;
}

void NqRTCHttplib::cancel() {
  // The flag goes first: a request that the stop breaks off must already find it set, and one that
  // has not begun returns before sending.
  cancelled_.store(true, std::memory_order_release);
  // stop() shuts the socket of a request in flight; it is thread-safe.
  if (secure_client_ != nullptr) secure_client_->stop();
  if (client_ != nullptr) client_->stop();
}

// On false, error holds the reason. body is touched only once a whole reply is in. The query is
// joined with '?' exactly as given, so it must be encoded already and url should carry none of its
// own.
bool NqRTCHttplib::get(const std::string& url, const std::string& query, std::string& body, std::string& error) {
  if (url.empty()) {
    error = "http request path is empty!";
    return false;
  }
  if (cancelled_.load(std::memory_order_acquire)) {
    error = kTimeoutError;
    return false;
  }
  MERVO_LOG_INFO("http get request url: %s", maskUrlQuery(url).c_str());
  std::string path = requestPath(url);
  if (!query.empty()) path += "?" + query;
  MERVO_LOG_INFO("http get request path: %s", maskUrlQuery(path).c_str());

  httplib::Headers headers;
  for (auto& [name, value] : buildJsonHeaders()) headers.emplace(std::move(name), std::move(value));
  logHeaders(headers);

  std::string received;
  bool tooLarge = false;
  // The reply is taken in pieces so that the size limit holds before memory is used. Returning
  // false makes the library give up the request, and it also lets cancel take effect between two
  // pieces.
  const httplib::ContentReceiver receive = [&](const char* data, size_t length) {
    if (cancelled_.load(std::memory_order_acquire)) return false;
    if (received.size() + length > kMaxBodyBytes) {
      tooLarge = true;
      return false;  // ends the request
    }
    received.append(data, length);
    return true;
  };
  // An object without a client for its scheme reports the same error as a failed connection.
  if (https_ ? secure_client_ == nullptr : client_ == nullptr) {
    error = kTimeoutError;
    return false;
  }
  httplib::Result result =
      https_ ? secure_client_->Get(path.c_str(), headers, receive) : client_->Get(path.c_str(), headers, receive);
  // Must come before the test of result: stopping the receiver also makes the result a failure,
  // and the size error would be reported as a timeout.
  if (tooLarge) {
    error = kTooLargeError;
    return false;
  }
  // A reply that completed just as cancel was called is dropped too. Every transport failure
  // shares this one text, whatever its cause.
  if (!result || cancelled_.load(std::memory_order_acquire)) {
    error = kTimeoutError;
    return false;
  }
  body = std::move(received);
  return parseResponse(result->status, body, error);
}

// content is the file's data, already in memory. fileName is not opened here; it only names the
// part in the form and appears in the log line.
bool NqRTCHttplib::postFile(const std::string& fileName, const std::string& url, const std::string& content,
                            std::string& body, std::string& error) {
  if (url.empty() || fileName.empty()) {
    error = "path is empty or filename is empty!";
    return false;
  }
  if (cancelled_.load(std::memory_order_acquire)) {
    error = kTimeoutError;
    return false;
  }
  MERVO_LOG_INFO("post for file url: %s, filepath: %s", maskUrlQuery(url).c_str(), fileName.c_str());
  const std::string path = requestPath(url);
  httplib::Headers headers;
  for (auto& [name, value] : buildUploadHeaders()) headers.emplace(std::move(name), std::move(value));
  logHeaders(headers);

  if (https_ ? secure_client_ == nullptr : client_ == nullptr) {
    error = kTimeoutError;
    return false;
  }
  // The order is field name, data, file name, content type. All four are strings, so swapping two
  // would still compile.
  const httplib::MultipartFormDataItems items = {{kUploadPartName, content, fileName, kUploadContentType}};
  httplib::Result result =
      https_ ? secure_client_->Post(path.c_str(), headers, items) : client_->Post(path.c_str(), headers, items);
  if (!result || cancelled_.load(std::memory_order_acquire)) {
    error = kTimeoutError;
    return false;
  }
  // Post has already buffered the reply at this point, so the limit keeps an oversized one from
  // being parsed.
  if (result->body.size() > kMaxBodyBytes) {
    error = kTooLargeError;
    return false;
  }
  body = std::move(result->body);
  return parseResponse(result->status, body, error);
}

NqRTCHttplib::HeaderList NqRTCHttplib::buildJsonHeaders() const { return buildHeaders(true); }

NqRTCHttplib::HeaderList NqRTCHttplib::buildUploadHeaders() const { return buildHeaders(false); }

// JSON requests and uploads differ in two ways: only JSON sets a content type, and only JSON puts
// "Bearer " before the token, while an upload sends the bare token.
NqRTCHttplib::HeaderList NqRTCHttplib::buildHeaders(bool json) const {
  constexpr size_t kFixedHeaders = 5;  // content type, app key, requested-with, host, authorization
  HeaderList headers;
  headers.reserve(kFixedHeaders + extra_headers_.size());
  // The multipart encoder sets the upload's own content type.
  if (json) headers.emplace_back("Content-Type", kJsonContentType);
  // A key with a line break is left out without an error; an empty key is still sent as an empty
  // header.
  if (isHeaderSafe(app_key_)) headers.emplace_back("appKey", app_key_);
  headers.emplace_back("x-requested-with", kRequestedWith);
  if (!host_override_.empty()) headers.emplace_back("Host", host_override_);
  for (const auto& [name, value] : extra_headers_) headers.emplace_back(name, value);
  // Both conditions are needed: with the flag set but no extra headers there is nothing to replace
  // the token, so Authorization is still sent.
  const bool signatureStandsIn = !extra_headers_.empty() && custom_signature_flag_.load(std::memory_order_acquire);
  if (!signatureStandsIn && isHeaderSafe(token_)) headers.emplace_back("Authorization", json ? "Bearer " + token_ : token_);
  return headers;
}

// body is input and output. A reply {"code":kGoodCode,"data":{"id":7},"tip":"ok"} leaves {"id":7}
// in body and "ok" in tip_. If data is missing or neither object nor string, body stays the full
// reply.
bool NqRTCHttplib::parseResponse(int32_t status, std::string& body, std::string& error) {
  const std::string statusText = std::to_string(status);
  if (status != kGoodStatus) {
    error = "http status: " + statusText + bodyForError(body);
    return false;
  }
  if (body.empty()) {
    error = "http request body is empty status is: " + statusText;
    return false;
  }
  // Checked on the raw text, before a tree is built: writing out a nested value recurses once per
  // level, so the depth decides how much stack it takes.
  if (!jsonNestsWithin(body, kMaxJsonDepth)) {
    error = "json nests too deep " + statusText;
    return false;
  }
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    error = parserMessageForError(e.what()) + statusText + bodyForError(body);
    return false;
  }
  if (!reply.is_object()) {
    error = "json parse error, is not json object " + statusText + bodyForError(body);
    return false;
  }
  const auto code = reply.find("code");
  if (code == reply.end() || !code->is_number()) {
    error = "cannot parase response " + statusText + bodyForError(body);
    return false;
  }
  // Stored before the comparison, so the service's code can still be read after a refusal.
  last_code_ = wholeNumber(*code);
  if (last_code_ != kGoodCode) {
    error = "parase error, status is: " + std::to_string(last_code_) + bodyForError(body);
    return false;
  }
  const auto data = reply.find("data");
  if (data != reply.end() && data->is_object()) {
    // With the library's default handler, dump throws on invalid UTF-8, and this line is outside
    // the try block. The replace handler substitutes such bytes instead. An indent of -1 writes
    // one compact line.
    body = data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if (data != reply.end() && data->is_string()) {
    body = data->get<std::string>();
  }
  const auto tip = reply.find("tip");
  // The tip is required even when code and data are good. By now body may already hold only the
  // data, and then the error quotes that.
  if (tip == reply.end() || !tip->is_string()) {
    error = "cannot parase response " + statusText + bodyForError(body);
    return false;
  }
  tip_ = tip->get<std::string>();
  return true;
}

// Every path returns 0, so the result tells nothing: out holds either the payload or an error
// text, and last_code_ changes only once a numeric code was read.
int32_t NqRTCHttplib::parseResponseBody(const std::string& body, std::string& out) {
  constexpr char kRequestError[] = "parase error: request error ";
  if (body.empty()) {
    out = "parase error: http get request timeout ";
    return 0;
  }
  if (body.size() > kMaxBodyBytes || !jsonNestsWithin(body, kMaxJsonDepth)) {
    out = "json nests too deep or is too large";
    return 0;
  }
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    out = parserMessageForError(e.what());
    return 0;
  }
  if (!reply.is_object()) {
    out = "parase error: json parse error, is not json object ";
    return 0;
  }
  const auto code = reply.find("code");
  if (code == reply.end() || !code->is_number()) {
    out = kRequestError;
    return 0;
  }
  last_code_ = wholeNumber(*code);
  if (last_code_ != kGoodCode) {
    out = kRequestError + std::to_string(last_code_);
    return 0;
  }
  // Unlike parseResponse, the tip is checked before the data is taken, so a reply without one
  // never puts its data into out.
  const auto tip = reply.find("tip");
  if (tip == reply.end() || !tip->is_string()) {
    out = kRequestError;
    return 0;
  }
  tip_ = tip->get<std::string>();
  const auto data = reply.find("data");
  // If data is missing or of another type, out keeps whatever the caller passed in.
  if (data != reply.end() && data->is_object()) {
    out = data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if (data != reply.end() && data->is_string()) {
    out = data->get<std::string>();
  }
  return 0;
}

void NqRTCHttplib::getCustomSignature(const std::string& roomId, const std::string& userId,
                                      std::map<std::string, std::string>& entries, int32_t& authType) {
  NqRTCSignatureCache::instance().getCustomSignature(roomId, userId, entries, authType);
}

int32_t NqRTCHttplib::setSignatureCallback(const std::string& roomId, const std::string& userId,
                                           MERVOCustomeSignatureCallback* callback) {
  // Refused input also returns 0, so only the log line shows it. A null callback is accepted and
  // works as a removal.
  if (roomId.empty() || userId.empty()) {
    MERVO_LOG_ERROR("invalid input param,roomId(%s),userId(%s),cb(%p)", roomId.c_str(), userId.c_str(),
                    static_cast<void*>(callback));
    return 0;
  }
  MERVO_LOG_INFO("set signature callback roomId(%s),userId(%s),cb(%p)", roomId.c_str(), userId.c_str(),
                 static_cast<void*>(callback));
  NqRTCSignatureCache::instance().setCallback(roomId, userId, callback);
  return 0;
}

void NqRTCHttplib::setRoomHeaders(const std::string& roomId, const std::map<std::string, std::string>& headers) {
  NqRTCSignatureCache::instance().setRoomHeaders(roomId, headers);
}

void NqRTCHttplib::getRoomHeaders(const std::string& roomId, std::map<std::string, std::string>& headers) {
  NqRTCSignatureCache::instance().getRoomHeaders(roomId, headers);
}

void NqRTCHttplib::setDomainForAddress(const std::string& address, const std::string& domain) {
  std::lock_guard<std::mutex> lock(domainMutex());
  // Replaces an earlier domain for the address. An empty domain counts as none, because the
  // constructor tests for an empty text.
  domainTable()[address] = domain;
}

NqRTCSignatureCache& NqRTCSignatureCache::instance() {
  // Never destroyed: request threads may still run while the process exits.
  static auto* cache = new NqRTCSignatureCache;
  return *cache;
}

void NqRTCSignatureCache::setCallback(const std::string& roomId, const std::string& userId,
                                      MERVOCustomeSignatureCallback* callback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  // The pointer is kept, not owned, so the callback must live until it is replaced. Calls into it
  // run under this mutex: once a replacement by null returns, no call made by getCustomSignature
  // is still inside the old callback.
  callbacks_[roomId][userId] = callback;
}

// Asks the callback for the length, then for the text, and parses it as an object of strings.
// Results gather in locals, and entries and authType are written only at the very end, so each
// failure leaves the caller's values as they were.
void NqRTCSignatureCache::getCustomSignature(const std::string& roomId, const std::string& userId,
                                             std::map<std::string, std::string>& entries, int32_t& authType) {
  std::map<std::string, std::string> found;
  MERVOCustomSignatureConfig config;
  {
    // Held while the application's callback runs, so that it cannot be replaced in the middle. The
    // mutex is not recursive: the callback must not register or request a signature on the same
    // thread.
    std::lock_guard<std::mutex> lock(callback_mutex_);
    if (callbacks_.empty()) {
      MERVO_LOG_WARN("signature callback cache is empty.");
      return;
    }
    const auto room = callbacks_.find(roomId);
    if (room == callbacks_.end()) {
      MERVO_LOG_WARN("can not find the custome signature callback with room id");
      return;
    }
    const auto user = room->second.find(userId);
    if (user == room->second.end()) {
      MERVO_LOG_WARN("custome signature callback corresponding to the room id(%s) user id(%s) object is empty.",
                     roomId.c_str(), userId.c_str());
      return;
    }
    MERVOCustomeSignatureCallback* callback = user->second;
    if (callback == nullptr) {
      MERVO_LOG_WARN("custome signature callback corresponding to the room id(%s) user id(%s) callback is null.",
                     roomId.c_str(), userId.c_str());
      return;
    }
    // Starts at zero, so a callback that sets nothing counts as having no signature.
    uint32_t length = 0;
    callback->GetCustomSignatureConfigLength(&length);
    if (length == 0) {
      MERVO_LOG_INFO("get custom signature config length error,length:%u", length);
      return;
    }
    // Bounds the allocation by a number that the application supplies, and keeps length + 1 from
    // wrapping to zero.
    if (length > NqRTCHttplib::kMaxSignatureBytes) {
      MERVO_LOG_ERROR("custom signature config length too large,length:%u", length);
      return;
    }
    // One extra zeroed byte leaves room for the end mark: a length of 10 gives 11 bytes, and
    // config.length says 11.
    std::vector<uint8_t> buffer(static_cast<size_t>(length) + 1, 0);
    config.content = buffer.data();
    config.length = length + 1;
    MERVO_LOG_INFO("Before GetCustomSignatureConfigContent");
    callback->GetCustomSignatureConfigContent(&config);
    MERVO_LOG_INFO("After GetCustomSignatureConfigContent");
    buffer.back() = 0;  // whatever the application wrote, the text ends inside the buffer
    // Reads up to the first zero byte, so a text shorter than announced is fine and the unused
    // rest is ignored.
    const std::string text(reinterpret_cast<const char*>(buffer.data()));
    if (!text.empty()) {
      try {
        const nlohmann::json parsed = nlohmann::json::parse(text);
        // Thrown inside the try block, so a wrong shape ends in the same handler as a syntax
        // error.
        if (!parsed.is_object()) throw std::runtime_error("the signature is not a JSON object");
        for (const auto& [name, value] : parsed.items()) {
          if (!value.is_string()) throw std::runtime_error("a signature member is not a string");
          found[name] = value.get<std::string>();
        }
      } catch (const std::exception& e) {
        // The parser quotes the input, which is the secret itself.
        MERVO_LOG_ERROR("parse json string failed,err(%s)", maskJsonParseError(e.what()).c_str());
        // Members read before the bad one are dropped: with {"a":"1","b":2}, "a" is already stored
        // when "b" fails, and half a signature must not be used.
        found.clear();
      }
    }
    // The config outlives the buffer, which is freed at the end of this block, so the pointer is
    // cleared first. authType is still read below.
    config.content = nullptr;
  }
  // An empty text, an empty object and a parse failure all end here.
  if (found.empty()) {
    MERVO_LOG_ERROR("get custom signature failed.");
    return;
  }
  if (static_cast<int32_t>(config.authType) == kNoAuthType) {
    MERVO_LOG_ERROR("invalid custome signature auth type.");
    return;
  }
  entries = std::move(found);
  authType = static_cast<int32_t>(config.authType);
}

void NqRTCSignatureCache::setRoomHeaders(const std::string& roomId, const std::map<std::string, std::string>& headers) {
  std::lock_guard<std::mutex> lock(header_mutex_);
  // Replaces the room's whole set; headers from an earlier call are not merged in.
  room_headers_[roomId] = headers;
}

void NqRTCSignatureCache::getRoomHeaders(const std::string& roomId, std::map<std::string, std::string>& headers) {
  std::lock_guard<std::mutex> lock(header_mutex_);
  const auto found = room_headers_.find(roomId);
  if (found == room_headers_.end()) {
    // An unknown room empties the caller's map, so entries from an earlier lookup cannot pass for
    // this room's headers.
    headers.clear();
  } else {
    headers = found->second;
  }
}

void NqRTCSignatureCache::clearForTesting() {
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callbacks_.clear();
  }
  // Taken after the first lock is released. The two mutexes are never held together here, so no
  // lock order has to be kept.
  std::lock_guard<std::mutex> lock(header_mutex_);
  room_headers_.clear();
}

}  // namespace mervo
