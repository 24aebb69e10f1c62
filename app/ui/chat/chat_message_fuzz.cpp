// Chat messages come from the meeting service: each input is a flag byte (the
// chat tab showing, the chat width) and then the data of one
// "NOTIFY_BROADCAST_MESSAGE_ZD" command. It goes through the command layer's
// dispatch to its handler; the handler's arguments become a message record as
// the meeting window makes them, whose row height is measured and with which
// both message cells are filled, as the chat list would show it.
#include "app/core/wdsdk_safe_value.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/ui/chat/qvim_right_chat_cells.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/kit/ns_label.h"
#include "platform/dispatch/main_queue.h"

#include <QApplication>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr const char* kLocalId = "me";
// 0 reads as the room's default chat width; 100 leaves the text no room.
constexpr double kChatWidths[] = {0, 100, 320, 560};

// The command layer's connection: inputs arrive through its message block.
class Link final : public QvMeetingCommandLink {
 public:
  bool isOpen() const override { return true; }
  bool netAvailable() const override { return true; }
  void sendData(const nlohmann::json&) override {}
  void setWsMsgBlk(QvIMSocketConnectionObject::WsMsgBlk block) override { block_ = std::move(block); }
  void deliver(const nlohmann::json& message) const {
    if (block_) block_(message);
  }

 private:
  QvIMSocketConnectionObject::WsMsgBlk block_;
};

struct Chat {
  std::shared_ptr<Link> link = std::make_shared<Link>();
  std::shared_ptr<QvMeetingSocketCommandMgr> commands = QvMeetingSocketCommandMgr::initWithLink(link);
  QvIMRightChatLeftCell* left = new QvIMRightChatLeftCell;
  QvIMRightChatRightCell* right = new QvIMRightChatRightCell;
  bool chatOpen = false;
  std::shared_ptr<QvIMRightChatModel> record;
};

Chat* chat = nullptr;

// The record of a message, as the meeting window makes it from the handler's
// arguments: only for a sender who is a participant.
std::shared_ptr<QvIMRightChatModel> recordFor(const std::string& msg, const std::string& fromAccountId,
                                              const std::string& targetAccountId, const std::string& fromAccountName,
                                              double timeStamp) {
  QvMeetingManager& manager = QvMeetingManager::shared();
  const auto sender = manager.userForId(fromAccountId);
  if (!sender) return nullptr;
  auto record = std::make_shared<QvIMRightChatModel>();
  record->setMsg(msg);
  record->setFromAccountId(fromAccountId);
  record->setFromAccountName(fromAccountName);
  record->setTargetAccountId(targetAccountId);
  record->setTs(timeStamp);
  record->setIsRead(false);
  record->setIsOpen(chat->chatOpen);
  const std::string& localId = manager.myself()->accountId();
  record->setType(fromAccountId == localId ? QvIMRightChatModel::kTypeOwn : QvIMRightChatModel::kTypeReceived);
  if (fromAccountId != localId) {
    record->setFromAccountName(sender->name());
    record->setAvatarLetter(sender->avatarLetter());
    record->setAvatarColorStr(sender->avatarColorStr());
  }
  if (targetAccountId != localId) {
    if (const auto target = manager.userForId(targetAccountId)) record->setTargetAccountName(target->name());
  }
  return record;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// Both cells show the record; their private mark follows the one emptiness
// test, and the text view's lines fit the row the record measured.
void showInCells(const std::shared_ptr<QvIMRightChatModel>& record) {
  const double width = QvMeetingCrtRoomInfoMgr::shared().chatWidth();
  const double height = record->cellHeight();
  check(std::isfinite(height) && height >= QvIMRightChatModel::kMessageRowMinHeight);
  check(record->cellHeight() == height);
  const bool isPrivate = record->isPrivateMessage();
  chat->left->resize(static_cast<int>(width), static_cast<int>(std::ceil(height)));
  chat->right->resize(static_cast<int>(width), static_cast<int>(std::ceil(height)));
  chat->left->setModel(record);
  chat->right->setModel(record);
  for (QvIMChatMessageCellBase* cell : {static_cast<QvIMChatMessageCellBase*>(chat->left),
                                        static_cast<QvIMChatMessageCellBase*>(chat->right)}) {
    check(cell->privateChatLabel()->isHidden() == !isPrivate);
    (void)cell->userNameLabel()->text();
  }
  // In the cell of its kind, a last line the measure missed would be cut off
  // below the bubble.
  QvIMChatMessageCellBase* own = record->type() == QvIMRightChatModel::kTypeOwn
                                     ? static_cast<QvIMChatMessageCellBase*>(chat->right)
                                     : static_cast<QvIMChatMessageCellBase*>(chat->left);
  if (own->msgLabel()->width() > 0) check(own->msgLabel()->linesHeight() <= own->textHeight() + 0.5);
  const QString name = chat->left->userNameLabel()->text();
  check(name.size() <= QvIMChatMessageCellBase::kNameCutLength + 3);
}

}  // namespace

// Fontconfig keeps what it finds for a script's fallback font beyond reach of
// anything; a new script in an input is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static int qtArgc = 1;
  static char* qtArgv[] = {(*argv)[0], nullptr};
  (void)argc;
  new QApplication(qtArgc, qtArgv);
  QvMeetingManager& manager = QvMeetingManager::shared();
  manager.myself()->setAccountId(kLocalId);
  manager.addUser(kLocalId, R"({"userName":"我自己"})");
  manager.addUser("u1", R"({"userName":"Tom Baker"})");
  manager.addUser("u2", R"({"userName":"一个非常非常长的会议参会者名字超过十六"})");
  manager.addUser("null", R"({"userName":"null"})");
  platform::dispatch::runMainQueueUntilIdle();
  chat = new Chat();
  chat->commands->setOnChatMessage([](const std::string& msg, const std::string& fromAccountId,
                                      const std::string& targetAccountId, const std::string& fromAccountName,
                                      double timeStamp) {
    chat->record = recordFor(msg, fromAccountId, targetAccountId, fromAccountName, timeStamp);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  chat->chatOpen = (data[0] & 1) != 0;
  QvMeetingCrtRoomInfoMgr::shared().setChatWidth(kChatWidths[(data[0] >> 1) % 4]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The socket hands on only what parsed as JSON.
  const auto parsed = wdsdk_objectFromJSONString(text);
  if (!parsed) return 0;
  const nlohmann::json message = {{"command", "NOTIFY_BROADCAST_MESSAGE_ZD"}, {"data", *parsed}};
  chat->link->deliver(message);
  platform::dispatch::runMainQueueUntilIdle();
  if (auto record = std::move(chat->record)) {
    showInCells(record);
    // A resize of the panel measures the row again at the new width.
    QvMeetingCrtRoomInfoMgr::shared().setChatWidth(kChatWidths[((data[0] >> 1) + 1) % 4]);
    showInCells(record);
  }
  return 0;
}
