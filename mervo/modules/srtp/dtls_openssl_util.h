#pragma once

namespace mervo::dtls_detail {

// One error line per queued OpenSSL error (or one with the description
// alone), then an empty queue.
void LogOpenSslError(const char* description);
// A broken precondition: logged, and the caller goes on.
void LogCheck(const char* message, const char* condition);

}  // namespace mervo::dtls_detail
