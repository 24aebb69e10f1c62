#include "mervo/modules/core/room/room_state.h"

#include "mervo/common/foundation/state/state_table_checker.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace mervo {
namespace {

using S = RoomState;
using state_testing::LogCapture;

const std::vector<std::string> kTexts = {"Created", "Entering", "EnterFailed", "EnterTimeout",
                                         "Entered", "Exiting",  "Exited",      "kDestroyed"};

TEST(RoomStateTest, TableAllowsExactlyTheRoomLifecycle) {
  const std::set<state_testing::Pair> allowed = {
      {S::Created, S::Entering},      {S::Created, S::kDestroyed},   {S::Entering, S::EnterFailed},
      {S::Entering, S::EnterTimeout}, {S::Entering, S::Entered},     {S::Entering, S::Exiting},
      {S::Entering, S::kDestroyed},   {S::EnterFailed, S::kDestroyed}, {S::EnterTimeout, S::kDestroyed},
      {S::Entered, S::Exiting},       {S::Entered, S::Exited},       {S::Entered, S::kDestroyed},
      {S::Exiting, S::Exited},        {S::Exiting, S::kDestroyed},   {S::Exited, S::kDestroyed},
  };
  ASSERT_EQ(allowed.size(), 15u);
  state_testing::checkTransitionTable<RoomState>(S::kStateCount, S::Created, allowed, "Room : ", kTexts);
}

TEST(RoomStateTest, LifetimeLinesNameTheStateOfTheMoment) {
  LogCapture capture;
  auto state = std::make_unique<RoomState>();
  char ctor[96];
  std::snprintf(ctor, sizeof ctor, "RoomState ctor[%p] currrent_state: Created", static_cast<void*>(state.get()));
  EXPECT_EQ(LogCapture::count(ctor, kLogInfo), 1);
  EXPECT_EQ(state->state(), RoomStates::Created);
  ASSERT_TRUE(state->changeState(S::Entering));
  ASSERT_TRUE(state->changeState(S::EnterFailed));
  // Nothing but the destruction leaves a failed room.
  EXPECT_FALSE(state->changeState(S::Exiting));
  EXPECT_EQ(state->state(), RoomStates::EnterFailed);
  char dtor[96];
  std::snprintf(dtor, sizeof dtor, "RoomState dtor[%p] currrent_state: EnterFailed", static_cast<void*>(state.get()));
  state.reset();
  EXPECT_EQ(LogCapture::count(dtor, kLogInfo), 1);
}

TEST(RoomStateTest, QueriesAndTableResetChangeNothing) {
  LogCapture capture;
  RoomState state;
  ASSERT_TRUE(state.changeState(S::Entering));
  LogCapture::clear();
  EXPECT_TRUE(state.isValidChange(S::Entered, S::Exited));
  EXPECT_FALSE(state.isValidChange(S::kDestroyed, S::kDestroyed));
  state.initTable();
  EXPECT_EQ(state.state(), RoomStates::Entering);
  EXPECT_TRUE(LogCapture::snapshot().empty());
}

}  // namespace
}  // namespace mervo
