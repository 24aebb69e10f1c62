// Any local process can listen on the host link's port and send any text:
// each input goes as one frame to a real host link and through its text
// handler (depth cap, JSON parse, the receive log, the null filter, the
// command dispatch).
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/loopback_text_peer.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct HostLink {
  testsupport::LoopbackTextPeer peer;
  QvPreMeetingSocketMgr* link = nullptr;

  HostLink() {
    QvPreMeetingSocketMgr::setHostUrlForTesting(peer.url());
    QvPreSocketObj::setProcessListForTesting([] { return QvPreSocketObj::ProcessList{}; });
    link = new QvPreMeetingSocketMgr();
    link->setOnNotifyQuitMeeting([] {});
    link->setOnNotifyActiveMeeting([] {});
    link->open([](bool) {});
    if (!peer.waitForClient()) std::abort();
  }

  void drain() {
    link->wsObj()->serialQueue()->sync([] {});
    platform::dispatch::runMainQueueUntilIdle();
  }
};

HostLink* host = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static int qtArgc = 1;
  static char* qtArgv[] = {(*argv)[0], nullptr};
  (void)argc;
  new QCoreApplication(qtArgc, qtArgv);
  host = new HostLink();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (!host->peer.deliver(text, [] { host->drain(); })) std::abort();
  host->drain();
  return 0;
}
