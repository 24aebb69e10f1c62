// REST reply bodies come from outside: the reply handler (UTF-8 check, depth
// cap, the cut and full log lines with the masker, the exchange record, the
// null filter) and the result-code reader must take any bytes.
#include "app/core/wdsdk_log_masker.h"
#include "app/core/wdsdk_user_authentication.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static int qtArgc = 1;
  static char* qtArgv[] = {(*argv)[0], nullptr};
  (void)argc;
  new QCoreApplication(qtArgc, qtArgv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // An exchange that is kept in the file, with secrets in its address and parameters.
  const nlohmann::json reply = WdSDKUserAuthentication::replyFromBody(
      "http://127.0.0.1:9/L1_mtp/app/getToken?mid=1&token=t", {{"password", "p"}, {"mid", "1"}}, body);
  (void)WdSDKUserAuthentication::resultCode(reply);
  (void)WdSDKLogMasker::maskedText(body.toStdString());
  return 0;
}
