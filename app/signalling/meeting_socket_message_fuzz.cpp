// The meeting service's text frames come from outside: each input goes as one
// frame to a real meeting socket and runs the whole way in (JSON parse, depth
// cap, log masker, null filter, the command layer's dispatch and room-state
// work, the handlers' hop to the main queue).
#include "app/core/network_ability.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/loopback_text_peer.h"

#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Meeting {
  testsupport::LoopbackTextPeer peer;
  std::shared_ptr<QvIMSocketConnectionObject> socket = QvIMSocketConnectionObject::create();
  std::shared_ptr<QvMeetingSocketCommandMgr> commands = QvMeetingSocketCommandMgr::initWithSocketObj(socket);

  Meeting() {
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingSocket(socket);
    socket->connectWithUrl(peer.url() + "/meeting/ws?pmi=1&token=t");
    if (!peer.waitForClient()) std::abort();
  }

  void drain() {
    socket->serialQueueReceive()->sync([] {});
    platform::dispatch::runMainQueueUntilIdle();
  }
};

Meeting* meeting = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static int qtArgc = 1;
  static char* qtArgv[] = {(*argv)[0], nullptr};
  (void)argc;
  new QApplication(qtArgc, qtArgv);
  meeting = new Meeting();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // A lost link would make every later input a no-op.
  if (!meeting->peer.deliver(text, [] { meeting->drain(); })) std::abort();
  meeting->drain();
  return 0;
}
