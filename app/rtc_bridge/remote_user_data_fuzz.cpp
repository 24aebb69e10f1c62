// A remote participant's user data comes from the other client: its mapping,
// the name, the avatar text and the ordering key must take anything.
#include "app/rtc_bridge/qvim_user_info_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto user = std::make_shared<QvMUserModel>();
  user->setUserId("fuzz");
  user->setUserInfoJson(text);
  user->setUserInfoModel(QvIMUserInfoModel::fromUserData(text));
  user->setName(user->userName());
  (void)user->avatarLetter();
  user->setSortHelper(QvIMAttendeeSortHelper::initWithUser(user));
  // The raw text as a name too: any bytes may reach the initial and the avatar.
  user->setName(text);
  (void)user->avatarLetter();
  if (user->sortHelper()->Value() < 0) __builtin_trap();
  return 0;
}
